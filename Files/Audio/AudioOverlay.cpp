// What the debug overlay's Audio window reads from the audio library: its
// debug mode, the last block of the final mix and the voice records, each
// through the guarded facade.
#include "Files/Audio/AudioInternal.h"

#include "Files/Debug/DebugTools.h"

namespace {
void debugModeOn() { Audio_CheckResult(QVAL_EngineSetDebugMode(1)); }

bool acquireSignal(const float** samples, int32_t* frames, int32_t* channels)
{
    *samples = nullptr;
    *frames = *channels = 0;
    QVAL_DebugSignal signal{};
    if (!Audio_EngineAcquireDebugSignal(&signal) || !signal.samples) return false;
    *samples = signal.samples;
    *frames = signal.frames;
    *channels = signal.channels;
    return true;
}

std::vector<OverlayVoice> voices()
{
    int32_t count = 0;
    QVAL_DebugRecord* records = Audio_EngineGetDebugInfo(&count);
    std::vector<OverlayVoice> out(size_t(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i) {
        const QVAL_DebugRecord& r = records[i];
        OverlayVoice& v = out[size_t(i)];
        v.source = r.source;
        v.buffer = r.buffer;
        // The library's record carries the voice's bus where a sync source
        // would stand.
        v.syncSource = r.bus;
        v.queued = r.queued;
        v.gain = r.gain;
        v.position = r.position;
        v.state = r.state;
        v.name = r.bufferName ? r.bufferName : "";
    }
    delete[] records;
    return out;
}
} // namespace

const OverlayAudioOps& Audio_OverlayOps()
{
    static const OverlayAudioOps ops{debugModeOn, acquireSignal, Audio_EngineReleaseDebugSignal, voices};
    return ops;
}
