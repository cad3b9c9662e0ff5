/*
 * Drives the mixer for sound output and gathers recorded sound for the game to read. SDL pulls
 * output blocks through a callback, while the silent device paces the same mixing against a clock
 * on its own thread. Recorded packets are polled by another thread, turned into 16-bit mono at 16
 * kHz and put into a locked ring that the reader drains. Open has to precede Start, since it sets
 * the format, rate and channel count that mixing relies on. A capture device can be opened once a
 * listing has recorded its name.
 */
#include "QVAL/src/QVOpenAL/Devices.h"

#include "Platform/AudioDevice/AudioDevice.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Counts without a case fall back to mono. ALCdevice_sdl::Open asks again for stereo when it is
// given 3 or 5 channels, so that those do not end up here.
uint32_t Device_FloatFormatFor(int channels)
{
    switch (channels) {
    case 2: return AL_FORMAT_STEREO_FLOAT32;
    case 4: return AL_FORMAT_QUAD32;
    case 6: return AL_FORMAT_51CHN32;
    case 7: return AL_FORMAT_61CHN32;
    case 8: return AL_FORMAT_71CHN32;
    default: return AL_FORMAT_MONO_FLOAT32;
    }
}

// ---- the silent device ----
namespace {
// Time is measured in frames since t0. Each mixed block moves t0 forward by one period, so frames
// short of a full block carry over to the next pass. A failed allocation ends the thread before
// anything is mixed.
int nullDeviceMain(void* argument)
{
    auto* d = static_cast<ALCdevice_null*>(argument);
    const uint64_t bytes = uint64_t(Format_BytesPerSample(d->format)) * Format_Channels(d->format) * d->updateSize;
    d->blockBuffer = static_cast<uint8_t*>(QVAL_Alloc(bytes));
    if (!d->blockBuffer) return 1;
    int64_t t0 = QVAL_NowNs();
    const double period = double(d->updateSize) / double(d->sampleRate);
    // The period is cut to whole microseconds: 1024 frames at 48000 Hz last 21333.3 microseconds,
    // which gives a step of 21333000 ns.
    const int64_t step = int64_t(period * 1e6) * 1000;
    while (!d->thread.StopRequested()) {
        int64_t due = int64_t(double(QVAL_NowNs() - t0) / 1e9 * d->sampleRate);
        if (due < int64_t(d->updateSize)) {
            HostThread::Sleep(1);
            continue;
        }
        // A late thread mixes the missed blocks back to back.
        while (due >= int64_t(d->updateSize) && !d->thread.StopRequested()) {
            Mixer_MixBlock(d, d->blockBuffer, int(d->updateSize), true);
            Mixer_AdvanceSources(d, int(d->updateSize));
            t0 += step;
            // With 2500 frames due and blocks of 1024, two blocks are mixed and 452 frames stay
            // pending.
            due -= d->updateSize;
        }
    }
    return 0;
}
} // namespace

ALCdevice_null::~ALCdevice_null()
{
    // The thread writes to blockBuffer, so it must have ended before the buffer is freed.
    thread.Join();
    QVAL_Free(blockBuffer);
}

void ALCdevice_null::Start()
{
    // A second Start while the thread exists does nothing, so there is one mixing thread per
    // device.
    if (thread.Empty()) thread.Create(nullDeviceMain, this);
}

void ALCdevice_null::Stop() { thread.Join(); }

// ---- SDL's default output ----
namespace {
// Id of the started output, or 0 when there is none; onRemoved compares against it to ignore other
// devices.
std::atomic<uint32_t> s_outputId{0};

void fillBlock(void* user, uint8_t* stream, int bytes)
{
    auto* d = static_cast<ALCdevice_sdl*>(user);
    // Output samples are 32-bit floats, so a stereo frame has 8 bytes and an 8192-byte request is
    // 1024 frames. With no whole frame to mix, the stream is zeroed, because SDL plays whatever is
    // left in it.
    const int frameBytes = int(d->outputChannels) * 4;
    const int frames = frameBytes > 0 ? bytes / frameBytes : 0;
    if (frames <= 0) {
        std::memset(stream, 0, size_t(bytes));
        return;
    }
    // Sources are first moved over the time nothing was mixed, then mixed from their current
    // positions, and advanced by the same frame count last. Advancing before the mix would skip
    // this block's sound.
    Mixer_CatchUp(d, frames);
    Mixer_MixBlock(d, stream, frames, true);
    Mixer_AdvanceSources(d, frames);
}

void onRemoved(uint32_t id, bool capture)
{
    // Our output went away: the next tick reopens the default device.
    if (!capture && id != 0 && id == s_outputId.load()) QVAL_NotifyDeviceChanged();
}
} // namespace

ALCdevice_struct* Device_CreateSystemOutput() { return new ALCdevice_sdl; }

void Devices_WatchRemovals() { AudioDevice_SetRemovedListener(onRemoved); }

ALCdevice_sdl::~ALCdevice_sdl() { Stop(); }

// The name is ignored and the default output is opened. Failure is reported through qvalSetError,
// which Device_OpenOutput checks right after the call.
void ALCdevice_sdl::Open(const char*)
{
    const AudioDeviceFormat wanted{48000, 2, 1024};
    AudioDeviceFormat have;
    const char* error = "";
    uint32_t id = AudioDevice_OpenOutput(wanted, false, fillBlock, this, &have, &error);
    if (id && (have.channels == 3 || have.channels == 5)) {
        // No layout for these: take stereo and let SDL spread it.
        AudioDevice_Close(id);
        id = AudioDevice_OpenOutput(AudioDeviceFormat{wanted.frequency, 2, wanted.samples}, true, fillBlock, this, &have,
                                    &error);
    }
    if (!id) {
        QVAL_Log(2, "Error: Could not open the audio output device: %s\n", error ? error : "");
        qvalSetError(AL_INVALID_VALUE);
        return;
    }
    deviceId = id;
    // These come from what the device granted, not from what was asked for, so mixing matches the
    // real rate and channel count.
    sampleRate = uint32_t(have.frequency);
    updateCount = 1;
    outputChannels = uint32_t(have.channels);
    format = Device_FloatFormatFor(have.channels);
    blockFrames = uint32_t(have.samples);
    QVAL_Log(4, "Audio output: %d Hz, %d channel(s), format 0x%X, %d frames per block\n", have.frequency,
             have.channels, unsigned(format), have.samples);
}

void ALCdevice_sdl::Start()
{
    if (!deviceId) return;
    // The id is stored before playback resumes, so a removal reported straight after the start is
    // already recognised.
    s_outputId.store(deviceId);
    AudioDevice_Resume(deviceId);
}

void ALCdevice_sdl::Stop()
{
    if (!deviceId) return;
    uint32_t expected = deviceId;
    // The id is cleared just when it is still this device's, so stopping an old device does not
    // wipe the id of a newer one. Doing it before the close keeps our own closing from looking
    // like a lost output.
    s_outputId.compare_exchange_strong(expected, 0);
    AudioDevice_Close(deviceId);
    // Makes a further Stop harmless, such as the one from the destructor.
    deviceId = 0;
}

// ---- capture ----
CaptureRing::CaptureRing(uint64_t capacity)
    : m_data(static_cast<uint8_t*>(QVAL_Alloc(capacity))), m_capacity(m_data ? capacity : 0)
{
}

CaptureRing::~CaptureRing() { QVAL_Free(m_data); }

// Equal positions mean an empty ring. Adding the capacity keeps the subtraction from going below
// zero: with capacity 64000, write at 100 and read at 63900, 200 bytes are waiting.
uint64_t CaptureRing::Available()
{
    HostLock lock(m_lock);
    if (!m_capacity) return 0;
    return (m_capacity + uint64_t(m_write) - uint64_t(m_read)) % m_capacity;
}

uint64_t CaptureRing::Write(const void* source, uint64_t bytes)
{
    uint64_t n;
    {
        HostLock lock(m_lock);
        if (!m_capacity) return 0;
        // One byte stays unused, because a completely full ring would look the same as an empty
        // one. An empty ring of 8 bytes accepts 7. Whatever does not fit is dropped and the
        // accepted count returned.
        const uint64_t freeBytes = (m_capacity + uint64_t(m_read) - uint64_t(m_write) - 1) % m_capacity;
        n = bytes < freeBytes ? bytes : freeBytes;
    }
    HostLock lock(m_lock);
    const auto* in = static_cast<const uint8_t*>(source);
    // The copy is split where the ring ends: 20 bytes written 10 before the end put 10 there and
    // 10 at the front. Without a wrap the second copy has length 0.
    const uint64_t first = std::min<uint64_t>(n, m_capacity - uint64_t(m_write));
    std::memcpy(m_data + m_write, in, first);
    std::memcpy(m_data, in + first, n - first);
    m_write = int32_t((uint64_t(m_write) + n) % m_capacity);
    return n;
}

// Returns fewer bytes than asked for when less is waiting, and leaves the rest of the destination
// untouched.
uint64_t CaptureRing::Read(void* destination, uint64_t bytes)
{
    uint64_t n;
    {
        HostLock lock(m_lock);
        if (!m_capacity) return 0;
        const uint64_t available = (m_capacity + uint64_t(m_write) - uint64_t(m_read)) % m_capacity;
        n = bytes < available ? bytes : available;
    }
    HostLock lock(m_lock);
    auto* out = static_cast<uint8_t*>(destination);
    const uint64_t first = std::min<uint64_t>(n, m_capacity - uint64_t(m_read));
    std::memcpy(out, m_data + m_read, first);
    std::memcpy(out + first, m_data, n - first);
    m_read = int32_t((uint64_t(m_read) + n) % m_capacity);
    return n;
}

int Capture_ConvertPacket(const float* input, int frames, int channels, int rate, int16_t* output, int maxSamples)
{
    // Input frames per output sample in fixed point with 14 fraction bits. 48000 Hz gives 3 *
    // 16384 = 49152, which takes every third frame.
    const uint32_t step = uint32_t(float(rate) / 16000.0f * 16384.0f);
    if (step == 0) return 0;
    // Every output sample whose input frame lies in the packet counts.
    const int64_t needed = (int64_t(frames) * 16384 + step - 1) / step;
    // The loop below has no bound on its output, so this check protects the buffer; a packet that
    // does not fit is dropped whole. At 48000 Hz, 1024 frames need 342 samples.
    if (needed > maxSamples) return 0;
    int count = 0;
    uint32_t fraction = 0;
    for (int p = 0; p < frames;) {
        if (channels == 1) {
            output[count++] = int16_t(input[p] * 32767.0f);
        } else {
            const float left = input[size_t(p) * 2], right = input[size_t(p) * 2 + 1];
            output[count++] = int16_t((right * 32767.0f + left * 32767.0f) * 0.5f);
        }
        // The whole part moves the input position and the remainder carries on. At 44100 Hz the
        // step is 45158: the first move is 2 frames with 12390 left, the next 3 frames. At 8000 Hz
        // each frame is used twice.
        fraction += step;
        p += int(fraction >> 14);
        fraction &= 16383;
    }
    return count;
}

namespace {
std::vector<std::string>* s_captureNames = nullptr;
char s_captureList[1024];

int captureMain(void* argument)
{
    auto* d = static_cast<ALCdevice_capture_sdl*>(argument);
    const int frameBytes = d->captureChannels * 4;
    while (!d->thread.StopRequested()) {
        for (;;) {
            // Rounded down to whole frames, so a dequeue does not ask for part of one.
            const uint32_t want = uint32_t(sizeof d->floatStaging / frameBytes * frameBytes);
            const uint32_t got = AudioDevice_Dequeue(d->deviceId, d->floatStaging, want);
            if (got == 0) break;
            const int frames = int(got) / frameBytes;
            // While not recording the ring still fills, with silence.
            if (!d->recording.load()) std::memset(d->floatStaging, 0, got);
            if (d->captureChannels != 1 && d->captureChannels != 2) {
                QVAL_Log(2, "Unhandled input format : %d channels, %d bits per sample\n", d->captureChannels,
                         d->captureBits);
                // The packet has already been taken off the queue, so skipping it discards the
                // sound but keeps the queue draining.
                continue;
            }
            const int n = Capture_ConvertPacket(d->floatStaging, frames, d->captureChannels, d->captureRate,
                                                d->sampleStaging, 2048);
            // Two bytes per sample. When the ring is full the newest sound is lost and the older,
            // unread sound stays.
            d->ring->Write(d->sampleStaging, uint64_t(n) * 2);
        }
        HostThread::Sleep(10);
    }
    return 0;
}
} // namespace

const char* CaptureDevice_List()
{
    // The zeros left between and after the names serve as their terminators: "Mic" at offset 0
    // puts the next name at offset 4.
    std::memset(s_captureList, 0, sizeof s_captureList);
    if (!s_captureNames) s_captureNames = new std::vector<std::string>;
    s_captureNames->clear();
    const int count = AudioDevice_CaptureCount();
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = AudioDevice_CaptureName(i);
        if (!name) continue;
        const size_t len = std::strlen(name);
        // Room for the name's zero byte and the list's closing empty name.
        if (used + len + 2 > sizeof s_captureList) {
            QVAL_Log(2, "out of space for device string %d\n", i);
            break;
        }
        std::memcpy(s_captureList + used, name, len);
        used += len + 1;
        // Names are kept just when they fit in the list, so opening by name accepts the same set
        // that the caller was given.
        s_captureNames->push_back(name);
    }
    return s_captureList;
}

ALCdevice_struct* CaptureDevice_OpenByName(const char* name)
{
    if (!name || !s_captureNames) {
        QVAL_Log(2, "could not find device %s\n", name ? name : "");
        return nullptr;
    }
    bool found = false;
    for (const std::string& n : *s_captureNames)
        if (n == name) found = true;
    if (!found) {
        QVAL_Log(2, "could not find device %s\n", name);
        return nullptr;
    }
    auto* d = new ALCdevice_capture_sdl;
    std::strncpy(d->name, name, sizeof d->name - 1);
    // 32000 bytes hold one second of 16-bit mono at 16000 Hz; OpenCapture doubles that for the
    // ring, which gives two seconds.
    d->OpenCapture(16000, 32000);
    // OpenCapture returns nothing, so a zero deviceId is the sign of failure. In that case neither
    // the ring nor the thread was made.
    if (!d->deviceId) {
        delete d;
        return nullptr;
    }
    return d;
}

ALCdevice_capture_sdl::~ALCdevice_capture_sdl()
{
    // The thread uses both the SDL device and the ring, so it has to end before either goes away.
    thread.Join();
    if (deviceId) AudioDevice_Close(deviceId);
    delete ring;
}

void ALCdevice_capture_sdl::OpenCapture(int rate, int bufferBytes)
{
    AudioDeviceFormat have;
    const char* error = "";
    const uint32_t id = AudioDevice_OpenCapture(name, AudioDeviceFormat{rate, 1, 1024}, &have, &error);
    if (!id) {
        QVAL_Log(2, "Error: Could not open the audio input device: %s\n", error ? error : "");
        return;
    }
    deviceId = id;
    captureRate = have.frequency;
    captureChannels = have.channels;
    captureBits = 32;
    QVAL_Log(4, "Using audio input with stream format: %d Hz - %d channel(s) - %d bits/sample\n", captureRate,
             captureChannels, captureBits);
    // The ring must exist before the thread starts, because captureMain writes to it without a
    // null check.
    ring = new CaptureRing(uint64_t(bufferBytes) * 2);
    thread.Create(captureMain, this);
}

void ALCdevice_capture_sdl::CloseCapture()
{
    thread.Join();
    if (deviceId) AudioDevice_Close(deviceId);
    // Keeps the destructor from closing the device twice. The ring stays, so sound captured before
    // the close can still be read.
    deviceId = 0;
}

int ALCdevice_capture_sdl::ReadCapture(void* buffer, int samples)
{
    if (!ring || samples <= 0) return 0;
    return int(ring->Read(buffer, uint64_t(samples) * 2));
}

int ALCdevice_capture_sdl::CaptureAvailable() { return ring ? int(ring->Available() / 2) : 0; }
