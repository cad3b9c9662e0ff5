// The audio context, the device base with its layouts and panning table,
// format queries and the opening of the output device.
#include "QVAL/src/QVOpenAL/QVOpenAL.h"
#include "QVAL/src/QVOpenAL/Devices.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

// An unknown code gives 0 here and in Format_BytesPerSample, so a frame size computed as their
// product becomes 0. The case groups match those in layoutOf; a new format has to be added to all
// three switches.
int Format_Channels(uint32_t format)
{
    switch (format) {
    case 0x1100: case 0x1101: case 0x10010: case 0x10012: return 1;
    case 0x1102: case 0x1103: case 0x10011: case 0x10013: return 2;
    case 0x1204: case 0x1205: case 0x1206: case 0x10004: case 0x10005: return 4;
    case 0x120A: case 0x120B: case 0x120C: return 6;
    case 0x120D: case 0x120E: case 0x120F: return 7;
    case 0x1210: case 0x1211: case 0x1212: return 8;
    default: return 0;
    }
}

// The size is for one channel's sample: 0x120C has 4 bytes and 6 channels, so one frame takes 24
// bytes.
int Format_BytesPerSample(uint32_t format)
{
    switch (format) {
    case 0x1100: case 0x1102: case 0x1204: case 0x120A: case 0x120D: case 0x1210: case 0x10004: return 1;
    case 0x1101: case 0x1103: case 0x1205: case 0x120B: case 0x120E: case 0x1211: case 0x10005: return 2;
    case 0x10010: case 0x10011: case 0x1206: case 0x120C: case 0x120F: case 0x1212: return 4;
    case 0x10012: case 0x10013: return 8;
    default: return 0;
    }
}

// ---- context ----
namespace {
// The output device's thread runs before the context is made and reads this
// pointer at every block: the release store publishes the whole context
// (its lock and lists) to the thread that loads it.
std::atomic<AudioContext*> s_current{nullptr};
} // namespace

// The context borrows the device. Context_Destroy frees sources and buffers but leaves the device
// to qvalcCloseDevice.
AudioContext* Context_Create(ALCdevice_struct* device)
{
    auto* c = new AudioContext;
    c->device = device;
    return c;
}

void Context_Destroy(AudioContext* context)
{
    if (!context) return;
    for (ALsource* s : context->allSources) delete s;
    for (ALsource* s = context->freeSources; s;) {
        // The link lives inside the source, so it must be read before the delete. The buffer loop
        // below does the same.
        ALsource* next = s->freeNext;
        delete s;
        s = next;
    }
    for (ALbuffer* b = context->buffersHead; b;) {
        ALbuffer* next = b->next;
        // Sample data is freed just when the buffer owns it; otherwise the memory belongs to
        // someone else and must outlive the buffer. The name goes through std::free, so it has to
        // come from the malloc family.
        if (b->ownsData) QVAL_Free(const_cast<uint8_t*>(b->data));
        std::free(b->name);
        delete b;
        b = next;
    }
    delete context;
}

// Null is accepted and leaves no current context; Device_GetCurrentInfo then returns a default
// DeviceInfo and Context_SetPlayMask does nothing.
bool Context_MakeCurrent(AudioContext* context)
{
    s_current.store(context, std::memory_order_release);
    return true;
}
AudioContext* Context_GetCurrent() { return s_current.load(std::memory_order_acquire); }
ALCdevice_struct* Context_GetDevice(AudioContext* context) { return context ? context->device : nullptr; }
void Context_SetDevice(AudioContext* context, ALCdevice_struct* device)
{
    if (context) context->device = device;
}
void Context_SetPlayMask(uint32_t mask)
{
    if (AudioContext* c = Context_GetCurrent()) c->playMask = mask;
}

DeviceInfo Device_GetCurrentInfo()
{
    ALCdevice_struct* d = Context_GetDevice(Context_GetCurrent());
    if (!d) return {};
    return {int32_t(d->sampleRate), int32_t(d->outputChannels)};
}

// ---- device base and layouts ----
ALCdevice_struct::ALCdevice_struct()
{
    // A device made after a default-device change first skips its sources
    // over the time nothing was mixed.
    catchUp = QVAL_IsFirstDevice() ? 0 : 1;
}

namespace {
// ids and degrees run in parallel and must rise by angle, because Device_InitPanning searches for
// neighbouring pairs. order lists the channels as they are interleaved in the output, and it may
// be longer than ids.
struct Layout {
    int speakers;
    int ids[8];
    float degrees[8];
    int outputChannels;
    int order[8];
};
const Layout kMono = {1, {kChannelFrontCenter}, {0}, 1, {kChannelFrontCenter}};
const Layout kStereo = {2, {kChannelFrontLeft, kChannelFrontRight}, {-90, 90}, 2, {kChannelFrontLeft, kChannelFrontRight}};
const Layout kQuad = {4,
                      {kChannelBackLeft, kChannelFrontLeft, kChannelFrontRight, kChannelBackRight},
                      {-135, -45, 45, 135},
                      4,
                      {kChannelFrontLeft, kChannelFrontRight, kChannelBackLeft, kChannelBackRight}};
// Five speakers but six outputs: the low-frequency channel has no angle, so it gets no gain from
// the panning table and its column stays 0.
const Layout k51 = {5,
                    {kChannelBackLeft, kChannelFrontLeft, kChannelFrontCenter, kChannelFrontRight, kChannelBackRight},
                    {-110, -30, 0, 30, 110},
                    6,
                    {kChannelFrontLeft, kChannelFrontRight, kChannelFrontCenter, kChannelLowFrequency, kChannelBackLeft,
                     kChannelBackRight}};
// The back centre sits at 180 degrees and must stay last. The arc from it to the side left at -90
// is closed by the wrap-around branch of Device_InitPanning.
const Layout k61 = {6,
                    {kChannelSideLeft, kChannelFrontLeft, kChannelFrontCenter, kChannelFrontRight, kChannelSideRight,
                     kChannelBackCenter},
                    {-90, -30, 0, 30, 90, 180},
                    7,
                    {kChannelFrontLeft, kChannelFrontRight, kChannelFrontCenter, kChannelLowFrequency,
                     kChannelBackCenter, kChannelSideLeft, kChannelSideRight}};
const Layout k71 = {7,
                    {kChannelBackLeft, kChannelSideLeft, kChannelFrontLeft, kChannelFrontCenter, kChannelFrontRight,
                     kChannelSideRight, kChannelBackRight},
                    {-150, -90, -30, 0, 30, 90, 150},
                    8,
                    {kChannelFrontLeft, kChannelFrontRight, kChannelFrontCenter, kChannelLowFrequency, kChannelBackLeft,
                     kChannelBackRight, kChannelSideLeft, kChannelSideRight}};

const Layout* layoutOf(uint32_t format)
{
    switch (format) {
    case 0x1100: case 0x1101: case 0x10010: case 0x10012: return &kMono;
    case 0x1102: case 0x1103: case 0x10011: case 0x10013: return &kStereo;
    case 0x1204: case 0x1205: case 0x1206: case 0x10004: case 0x10005: return &kQuad;
    case 0x120A: case 0x120B: case 0x120C: return &k51;
    case 0x120D: case 0x120E: case 0x120F: return &k61;
    case 0x1210: case 0x1211: case 0x1212: return &k71;
    default: return nullptr;
    }
}
} // namespace

// Replaces the speaker order that Device_InitPanning wrote with the output order, so it has to run
// after that loop. An unknown format leaves channelOrder as it was.
void ALCdevice_struct::SetChannelOrder()
{
    const Layout* l = layoutOf(format);
    // Mono and stereo keep the speaker order, which already is their output order.
    if (!l || l == &kMono || l == &kStereo) return;
    for (int i = 0; i < l->outputChannels; ++i) channelOrder[i] = l->order[i];
}

// Fills 512 rows, one per direction, with a gain for each channel. The device's format must
// already be set, so Open comes first. With an unknown format the table stays silent and the
// channel count is not touched.
void Device_InitPanning(ALCdevice_struct* d)
{
    std::memset(d->panning, 0, sizeof d->panning);
    const Layout* l = layoutOf(d->format);
    if (l) {
        d->outputChannels = uint32_t(l->outputChannels);
        d->pannedSpeakers = l->speakers;
        for (int i = 0; i < l->speakers; ++i) {
            d->channelOrder[i] = l->ids[i];
            d->speakerAngles[i] = l->degrees[i] * 3.1415927f / 180.0f;
        }
        const int n = l->speakers;
        const float* angle = d->speakerAngles;
        const int* id = l->ids;
        const float halfPi = 1.5707964f, pi = 3.1415927f, twoPi = 6.2831855f;
        for (int k = 0; k < 512; ++k) {
            float* row = d->panning[k];
            // One speaker has no neighbour to share with, so it takes full gain in every
            // direction.
            if (n == 1) {
                row[id[0]] = 1.0f;
                continue;
            }
            float theta;
            // Each run of 128 rows covers a quarter turn: 0 to 90 degrees, 90 to 180, -180 to -90,
            // then -90 to 0. Row 64 gives atan(64/64), 45 degrees, and row 320 gives 45 - 180 =
            // -135. The divisor is at least 1, since k stays below the end of its quarter.
            if (k < 128) theta = std::atan(float(k) / float(128 - k));
            else if (k < 256) theta = halfPi + std::atan(float(k - 128) / float(256 - k));
            else if (k < 384) theta = std::atan(float(k - 256) / float(384 - k)) - pi;
            else theta = std::atan(float(k - 384) / float(512 - k)) - halfPi;
            bool placed = false;
            for (int i = 0; i + 1 < n; ++i) {
                if (angle[i] <= theta && theta < angle[i + 1]) {
                    // The position between two speakers is stretched to a quarter turn, so the
                    // squares of the two gains add up to 1 and loudness stays even. In stereo, row
                    // 0 has theta 0 between -90 and 90: t is 45 degrees and both gains are about
                    // 0.707.
                    const float t = (theta - angle[i]) * halfPi / (angle[i + 1] - angle[i]);
                    row[id[i]] = std::cos(t);
                    row[id[i + 1]] = std::sin(t);
                    placed = true;
                    break;
                }
            }
            // The direction lies in the arc from the last speaker round to the first. In stereo,
            // row 320 is -135 degrees, which becomes 225; t is (225 - 90) * 90 / 180 = 67.5
            // degrees, so the right speaker gets about 0.38 and the left about 0.92.
            if (!placed) {
                if (theta < angle[0]) theta += twoPi;
                const float t = (theta - angle[n - 1]) * halfPi / (angle[0] + twoPi - angle[n - 1]);
                row[id[n - 1]] = std::cos(t);
                row[id[0]] = std::sin(t);
            }
        }
    }
    d->SetChannelOrder();
}

// ---- opening and queries ----
ALCdevice_struct* Device_OpenOutput()
{
    ALCdevice_struct* d = Device_CreateSystemOutput();
    bool ok = true;
    // The order matters: Open sets the format that the panning table is built from, and the table
    // must be complete before Start lets blocks be mixed. Failures are reported through
    // qvalGetError, and the first one skips the remaining steps.
    d->Open("null");
    if (qvalGetError() != 0) ok = false;
    if (ok) {
        Device_InitPanning(d);
        if (qvalGetError() != 0) ok = false;
    }
    if (ok) {
        d->Reset();
        if (qvalGetError() != 0) ok = false;
    }
    if (ok) {
        d->Start();
        if (qvalGetError() != 0) ok = false;
    }
    if (ok) return d;
    delete d;
    QVAL_Log(3, "Warning: Could not initialize audio output device. Falling back to dummy device.\n");
    QVAL_Log(3, "Note: No audio will be heard.\n");
    // The silent device goes through the same sequence without error checks, so callers get a
    // running clock for their sources even when no output can be opened.
    ALCdevice_struct* null = new ALCdevice_null;
    null->Open("null");
    Device_InitPanning(null);
    null->Reset();
    null->Start();
    return null;
}

bool qvalcCloseDevice(ALCdevice_struct* device)
{
    if (!device) return true;
    // Stop ends the mixing first, so that no block is being filled while the device is closed and
    // deleted. A null device counts as closed.
    device->Stop();
    device->Close();
    delete device;
    return true;
}

void qvalcGetIntegerv(ALCdevice_struct* device, uint32_t parameter, int size, int* out)
{
    if (parameter == ALC_CAPTURE_SAMPLES) {
        // The count is in 16-bit samples, not bytes. With no device, no room or no pointer, the
        // output value is left unchanged.
        if (out && size > 0 && device) *out = device->CaptureAvailable();
        return;
    }
    QVAL_Log(1, "QVOpenAl qvalcGetIntegerv currently does not support parameter %d\n", int(parameter));
}

const char* qvalcGetString(ALCdevice_struct* device, uint32_t parameter)
{
    if (parameter == ALC_CAPTURE_DEVICE_SPECIFIER) {
        // The result is a run of zero-terminated names closed by an empty one. It points to a
        // static buffer that the next listing overwrites.
        if (!device) return CaptureDevice_List();
        QVAL_Log(1, "QVOpenAl qvalcGetString currently does not support getting the name of a device\n");
        return nullptr;
    }
    if (parameter == ALC_DEVICE_SPECIFIER) return device ? "QVOpenAL Device" : nullptr;
    QVAL_Log(1, "QVOpenAl qvalcGetString currently does not support parameter %d\n", int(parameter));
    return nullptr;
}

// The name is looked up among those of the latest listing, so qvalcGetString must have been asked
// for the capture list beforehand.
ALCdevice_struct* qvalcCaptureOpenDevice(const char* name) { return CaptureDevice_OpenByName(name); }
void qvalcCaptureStart(ALCdevice_struct* device)
{
    if (device) device->StartCapture();
}
// The number of samples actually read is dropped here. Query ALC_CAPTURE_SAMPLES first: when fewer
// are waiting, the rest of the buffer is not written.
void qvalcCaptureSamples(ALCdevice_struct* device, void* buffer, int samples)
{
    if (device) device->ReadCapture(buffer, samples);
}
bool qvalcCaptureCloseDevice(ALCdevice_struct* device)
{
    if (!device) return true;
    device->StopCapture();
    // This joins the polling thread before closing the SDL device that the thread dequeues from.
    device->CloseCapture();
    return true;
}
