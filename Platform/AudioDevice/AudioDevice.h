// The audio output and capture devices over SDL2's audio: open the default
// output with a callback that fills float blocks, list and open capture
// inputs that are drained by polling, and learn when a device goes away.
#pragma once
#include <cstdint>

struct AudioDeviceFormat {
    int frequency = 0;   // Hz
    int channels = 0;
    int samples = 0;     // frames per callback
};

// Fills `bytes` bytes of interleaved 32-bit floats.
typedef void (*AudioDeviceFill)(void* user, uint8_t* stream, int bytes);

// Opens the default output for 32-bit float samples. A field of `wanted`
// is left to SDL (passed as 0) when SDL's own variable for it is set:
// SDL_AUDIO_FREQUENCY, SDL_AUDIO_CHANNELS, SDL_AUDIO_SAMPLES. Rate and
// channel count may differ from the request unless `fixedChannels`.
// Returns the device id, 0 on failure with the reason in `error`.
uint32_t AudioDevice_OpenOutput(const AudioDeviceFormat& wanted, bool fixedChannels, AudioDeviceFill fill, void* user,
                                AudioDeviceFormat* obtained, const char** error);
// Starts (or pauses) the device's callback thread.
void AudioDevice_Resume(uint32_t id);
// Stops the callback thread (waiting for a running callback) and closes.
void AudioDevice_Close(uint32_t id);

// Capture inputs, by their UTF-8 names.
int AudioDevice_CaptureCount();
const char* AudioDevice_CaptureName(int index);
// Opens a named input for 32-bit floats (rate and channel count may differ)
// and starts it; 0 on failure with the reason in `error`.
uint32_t AudioDevice_OpenCapture(const char* name, const AudioDeviceFormat& wanted, AudioDeviceFormat* obtained,
                                 const char** error);
// Takes up to `bytes` captured bytes; returns how many were taken.
uint32_t AudioDevice_Dequeue(uint32_t id, void* data, uint32_t bytes);

// Told when an open device is removed (from the window's event pump).
typedef void (*AudioDeviceRemoved)(uint32_t id, bool capture);
void AudioDevice_SetRemovedListener(AudioDeviceRemoved listener);
void AudioDevice_OnRemoved(uint32_t id, bool capture);
