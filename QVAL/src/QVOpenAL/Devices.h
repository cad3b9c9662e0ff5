// The concrete output and capture devices: SDL's default output, the
// silent fallback, SDL capture inputs and their byte ring.
#pragma once
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <atomic>


// The device the output opens first: SDL's default output.
ALCdevice_struct* Device_CreateSystemOutput();
// The capture inputs' names, each ended by a zero byte, the list by an
// empty name (1024 bytes at most).
const char* CaptureDevice_List();
ALCdevice_struct* CaptureDevice_OpenByName(const char* name);
// Routes SDL's device-removed notices for our output to the device-change flag.
void Devices_WatchRemovals();

// The format code of a float device with this many channels.
uint32_t Device_FloatFormatFor(int channels);

struct ALCdevice_sdl : ALCdevice_struct {
    ~ALCdevice_sdl() override;
    void Open(const char* name) override;
    void Start() override;
    void Stop() override;

    uint32_t deviceId = 0;
    uint32_t blockFrames = 0;
};

// Bytes from one writer thread to one reader, dropping what does not fit.
class CaptureRing {
public:
    explicit CaptureRing(uint64_t capacity);
    ~CaptureRing();
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;
    uint64_t Available();
    uint64_t Read(void* destination, uint64_t bytes);
    uint64_t Write(const void* source, uint64_t bytes);

private:
    HostMutex m_lock;
    uint8_t* m_data;
    uint64_t m_capacity;
    int32_t m_read = 0;
    int32_t m_write = 0;
};

// Converts one packet of float frames to 16-bit mono at 16000 Hz. Returns
// the samples written (at most maxSamples; a packet that needs more gives 0).
int Capture_ConvertPacket(const float* input, int frames, int channels, int rate, int16_t* output, int maxSamples);

struct ALCdevice_capture_sdl : ALCdevice_struct {
    ~ALCdevice_capture_sdl() override;
    void OpenCapture(int sampleRate, int bufferBytes) override;
    void CloseCapture() override;
    void StartCapture() override { recording.store(true); }
    void StopCapture() override { recording.store(false); }
    int ReadCapture(void* buffer, int samples) override;
    int CaptureAvailable() override;

    char name[1024] = {};
    HostThread thread;
    CaptureRing* ring = nullptr;
    uint32_t deviceId = 0;
    int32_t captureRate = 16000;
    int32_t captureChannels = 0;
    int32_t captureBits = 0;
    std::atomic<bool> recording{false};
    float floatStaging[2048] = {};
    int16_t sampleStaging[2048] = {};
};
