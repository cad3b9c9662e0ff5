/*
 * Wraps SDL2 audio devices behind integer ids: an output that pulls float blocks through the
 * caller's callback, and capture inputs whose samples SDL queues until they are dequeued. Opening
 * a device or counting the inputs brings SDL's audio subsystem up on first use, so callers need no
 * init call of their own. An output comes back paused and stays silent until it is resumed, while
 * a capture device is started as it is opened. Removal notices go to one process-wide listener.
 */
#include "Platform/AudioDevice/AudioDevice.h"

#include <SDL2/SDL.h>
#include <atomic>
#include <cstdlib>

namespace {
// Atomic, so the listener may be set on one thread while another reports a removal; null means
// nobody is told.
std::atomic<AudioDeviceRemoved> s_removed{nullptr};

bool initAudio(const char** error)
{
    if (SDL_WasInit(SDL_INIT_AUDIO)) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    return true;
}

int orEnvironment(const char* variable, int value) { return std::getenv(variable) ? 0 : value; }
} // namespace

uint32_t AudioDevice_OpenOutput(const AudioDeviceFormat& wanted, bool fixedChannels, AudioDeviceFill fill, void* user,
                                AudioDeviceFormat* obtained, const char** error)
{
    if (!initAudio(error)) return 0;
    SDL_AudioSpec want{}, have{};
    want.freq = orEnvironment("SDL_AUDIO_FREQUENCY", wanted.frequency);
    // A fixed channel count ignores SDL_AUDIO_CHANNELS, and the flag left out of `allowed` below
    // makes SDL convert to that count.
    want.channels = Uint8(fixedChannels ? wanted.channels : orEnvironment("SDL_AUDIO_CHANNELS", wanted.channels));
    want.samples = Uint16(orEnvironment("SDL_AUDIO_SAMPLES", wanted.samples));
    want.format = AUDIO_F32SYS;
    want.callback = fill;
    want.userdata = user;
    const int allowed = fixedChannels ? SDL_AUDIO_ALLOW_FREQUENCY_CHANGE
                                      : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, allowed);
    if (id == 0) {
        if (error) *error = SDL_GetError();
        return 0;
    }
    if (obtained) *obtained = AudioDeviceFormat{have.freq, have.channels, have.samples};
    return id;
}

void AudioDevice_Resume(uint32_t id) { SDL_PauseAudioDevice(id, 0); }

void AudioDevice_Close(uint32_t id)
{
    if (id) SDL_CloseAudioDevice(id);
}

int AudioDevice_CaptureCount()
{
    if (!initAudio(nullptr)) return 0;
    const int n = SDL_GetNumAudioDevices(1);
    // SDL answers -1 when it cannot tell the number of devices.
    return n < 0 ? 0 : n;
}

const char* AudioDevice_CaptureName(int index) { return SDL_GetAudioDeviceName(index, 1); }

uint32_t AudioDevice_OpenCapture(const char* name, const AudioDeviceFormat& wanted, AudioDeviceFormat* obtained,
                                 const char** error)
{
    if (!initAudio(error)) return 0;
    SDL_AudioSpec want{}, have{};
    want.freq = wanted.frequency;
    want.channels = Uint8(wanted.channels);
    want.samples = Uint16(wanted.samples);
    want.format = AUDIO_F32SYS;
    // With no callback in `want`, SDL queues what it records, which is what SDL_DequeueAudio
    // reads.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 1, &want, &have,
                                                     SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (id == 0) {
        if (error) *error = SDL_GetError();
        return 0;
    }
    if (obtained) *obtained = AudioDeviceFormat{have.freq, have.channels, have.samples};
    SDL_PauseAudioDevice(id, 0);
    return id;
}

uint32_t AudioDevice_Dequeue(uint32_t id, void* data, uint32_t bytes) { return SDL_DequeueAudio(id, data, bytes); }

void AudioDevice_SetRemovedListener(AudioDeviceRemoved listener) { s_removed.store(listener); }

void AudioDevice_OnRemoved(uint32_t id, bool capture)
{
    // Loaded once, so a listener cleared between the test and the call cannot lead to a call
    // through null.
    if (AudioDeviceRemoved f = s_removed.load()) f(id, capture);
}
