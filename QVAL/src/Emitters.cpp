// Gain ramps with their process-wide list of running ramps, and the 3-D
// emitters voices play from.
#include "QVAL/src/Engine.h"

#include <algorithm>

namespace {
// Nodes are owned by the list, but the ramp they point to is not: it sits inside another object,
// so that object must call GainRamp_Cancel before its memory goes.
struct RampNode {
    RampNode* next;
    GainRamp* ramp;
};
// Running ramps, newest first. Main thread only.
RampNode* s_activeRamps = nullptr;
} // namespace

// Fills the fields without looking at the running list, so it is for a ramp that is not running.
// With endTime at 0, a later update takes the finished branch and keeps the value.
void GainRamp_Init(GainRamp* ramp, float value)
{
    ramp->current = ramp->start = ramp->target = value;
    ramp->delta = 0.0f;
    ramp->startTime = ramp->endTime = 0;
    ramp->inverseDuration = 0.0f;
}

float GainRamp_Get(const GainRamp* ramp) { return ramp->current; }

// Walks with a pointer to the link rather than to the node, so the head and the inner nodes come
// out by the same assignment. A ramp that is not listed passes through unchanged.
void GainRamp_Cancel(GainRamp* ramp)
{
    RampNode** link = &s_activeRamps;
    while (*link) {
        if ((*link)->ramp == ramp) {
            // The successor is read before the node is deleted. The link then already points at
            // the next node, so it must not advance on this branch.
            RampNode* dead = *link;
            *link = dead->next;
            delete dead;
        } else {
            link = &(*link)->next;
        }
    }
}

// Fades from the present value to the target, or jumps there when the length is zero or negative.
// Going from 1.0 to 0.0 in 500 ms gives delta -1.0 and an end 500,000,000 ns after now.
void GainRamp_SetAt(GainRamp* ramp, float target, int64_t milliseconds, int64_t now)
{
    // An earlier fade is taken off first, so a ramp never has two nodes and a jump leaves none
    // behind.
    GainRamp_Cancel(ramp);
    ramp->target = target;
    if (milliseconds > 0) {
        // Starting from the present value avoids a step when a fade is interrupted: stopped at
        // 0.75 and sent to 1.0, it runs on with delta 0.25.
        ramp->start = ramp->current;
        ramp->delta = target - ramp->current;
        ramp->startTime = now;
        // The clock counts nanoseconds. The product needs 64 bits, since 5000 ms is already
        // 5,000,000,000.
        ramp->endTime = now + milliseconds * 1000000;
        ramp->inverseDuration = 1.0f / float(milliseconds * 1000000);
        s_activeRamps = new RampNode{s_activeRamps, ramp};
    } else {
        // No node is needed here. The old start and delta no longer matter, because an update from
        // now on finds endTime reached and takes the target.
        ramp->current = target;
        ramp->endTime = now;
    }
}

void GainRamp_Set(GainRamp* ramp, float target, int64_t milliseconds)
{
    GainRamp_SetAt(ramp, target, milliseconds, QVAL_NowNs());
}

// Returns true while the fade still runs. The value is worked out from the start each time, not
// added up, so uneven or repeated calls do no harm: 125 ms into a 500 ms fade from 1.0 to 0.0, t
// is 0.25 and the result 0.75.
bool GainRamp_UpdateAt(GainRamp* ramp, int64_t now)
{
    // The end assigns the target itself, so no rounding from the interpolation remains.
    if (now >= ramp->endTime) {
        ramp->current = ramp->target;
        return false;
    }
    float t = float(now - ramp->startTime) * ramp->inverseDuration;
    // A reading before startTime would give a negative t, and float rounding could pass 1; both
    // are held to the ends of the fade.
    t = std::clamp(t, 0.0f, 1.0f);
    ramp->current = t * ramp->delta + ramp->start;
    return true;
}

bool GainRamp_Update(GainRamp* ramp) { return GainRamp_UpdateAt(ramp, QVAL_NowNs()); }

int GainRamp_ActiveNodes(const GainRamp* ramp)
{
    int n = 0;
    for (RampNode* node = s_activeRamps; node; node = node->next) n += node->ramp == ramp;
    return n;
}

// Steps the listed ramps and drops those that report they are finished, so the list holds only
// fades still under way. It calls through the stored pointers, which is why owners must cancel
// before they go.
void GainRamp_UpdateAll()
{
    RampNode** link = &s_activeRamps;
    while (*link) {
        if (!GainRamp_Update((*link)->ramp)) {
            RampNode* done = *link;
            *link = done->next;
            delete done;
        } else {
            link = &(*link)->next;
        }
    }
}

// ---- emitters ----
AudioEmitter::AudioEmitter()
{
    // The ramp gets its value before Reset, which sets it again through GainRamp_Set.
    GainRamp_Init(&gain, 1.0f);
    Reset();
}

AudioEmitter::~AudioEmitter()
{
    // The running list and the bus both hold raw addresses into this object, so both must let go
    // before it is freed.
    GainRamp_Cancel(&gain);
    if (bus) bus->RemoveEmitter(this);
}

// Brings a new or recycled emitter to its defaults and leaves it inactive; QVAL_EmitterCreate
// switches it on afterwards. Without a mixer, bus keeps the value it had.
void AudioEmitter::Reset()
{
    std::fill(position, position + 3, 0.0f);
    std::fill(velocity, velocity + 3, 0.0f);
    active = false;
    falloffReference = 100.0f;
    falloffMax = 100000.0f;
    falloffFactor = 1.0f;
    // A length of zero also takes a fade left from the previous use off the running list.
    GainRamp_Set(&gain, 1.0f, 0);
    pitch = 1.0f;
    listenerMask = Engine().globalListenerMask;
    voices.clear();
    if (AudioMixer* mixer = AudioMixer_Get()) mixer->SetEmitterMainBus(this);
}

// Reuses the first slot that is empty or whose voice has ended, so the list grows only when its
// entries are all in use. The voice's own emitter pointer is not set here.
void AudioEmitter::AddVoice(AudioNoise* voice)
{
    for (AudioNoise*& entry : voices) {
        if (!entry || !entry->active) {
            entry = voice;
            return;
        }
    }
    voices.push_back(voice);
}

void AudioEmitter::RemoveVoice(AudioNoise* voice)
{
    for (AudioNoise*& entry : voices) {
        if (entry == voice) {
            // The slot is emptied, not erased, so the other entries keep their places. Whoever
            // walks the list must therefore expect null.
            entry = nullptr;
            voice->emitter = nullptr;
            return;
        }
    }
}

// Records the bus and redirects the sources already playing; voices without a source are passed
// over.
void AudioEmitter::SetBus(MixerBus* newBus)
{
    bus = newBus;
    for (AudioNoise* v : voices) {
        if (v && v->sourceIndex >= 0 && Engine().sourceNames) {
            qvalSourcep(Audio_SourceName(v->sourceIndex), AL_SOURCE_BUS, bus);
            QVAL_AL_CHECK("Setting source bus");
        }
    }
}

// Turns a caller's index into an emitter. Negative, too large and freed indices give null, so a
// freed slot stays unreachable until it is created again.
AudioEmitter* Audio_FindEmitter(int32_t index)
{
    EngineState& e = Engine();
    if (index < 0 || size_t(index) >= e.emitters.size()) return nullptr;
    AudioEmitter* em = e.emitters[size_t(index)];
    return em && em->active ? em : nullptr;
}

// ---- the emitter calls ----
namespace {
int noEmitter() { return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index did not map to an existing audio emitter\n"); }
// Applies f to the voices that hold a source and are not stopping, skipping the null slots
// RemoveVoice leaves.
template <class F> void forLiveVoices(AudioEmitter* em, F f)
{
    for (AudioNoise* v : em->voices)
        if (v && v->HasSource()) f(v);
}
} // namespace

int QVAL_EmitterCreate(int32_t* index)
{
    if (!index) return Qval_Missing();
    EngineState& e = Engine();
    // The lowest free slot is taken first: with 0 and 2 in use and 1 freed, the new index is 1.
    // Reset comes first because freeing leaves the old settings in place.
    for (size_t i = 0; i < e.emitters.size(); ++i) {
        if (!e.emitters[i]->active) {
            e.emitters[i]->Reset();
            e.emitters[i]->active = true;
            *index = int32_t(i);
            return QVAL_OK;
        }
    }
    auto* em = new AudioEmitter;
    em->active = true;
    e.emitters.push_back(em);
    *index = int32_t(e.emitters.size() - 1);
    return QVAL_OK;
}

int QVAL_EmitterExists(int32_t index, uint8_t* out)
{
    if (!out) return Qval_Missing();
    *out = Audio_FindEmitter(index) ? 1 : 0;
    return QVAL_OK;
}

int QVAL_EmitterFree(int32_t index)
{
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    // Walks a copy, so the loop does not depend on the emitter's list staying unchanged while
    // voices are stopped.
    for (AudioNoise* v : std::vector<AudioNoise*>(em->voices))
        if (v && v->HasSource()) Audio_StopSoundNoise(v, true);
    if (AudioMixer* mixer = AudioMixer_Get()) mixer->SetEmitterMainBus(em);
    // The object stays in the table for reuse, which keeps the indices of the other emitters
    // valid.
    em->active = false;
    return QVAL_OK;
}

int QVAL_EmitterGetBus(int32_t index, int32_t* bus)
{
    if (!bus) return Qval_Missing();
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    if (!em->bus) return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Handle did not map to an existing audio bus\n");
    *bus = em->bus->GetId();
    return QVAL_OK;
}

// During a fade this gives the value of the last update, not the target.
int QVAL_EmitterGetGain(int32_t index, float* gain)
{
    if (!gain) return Qval_Missing();
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    *gain = GainRamp_Get(&em->gain);
    return QVAL_OK;
}

int QVAL_EmitterGetPitch(int32_t index, float* pitch)
{
    if (!pitch) return Qval_Missing();
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    *pitch = em->pitch;
    return QVAL_OK;
}

int QVAL_EmitterGetListenerMask(int32_t index, int32_t* mask)
{
    if (!mask) return Qval_Missing();
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    *mask = int32_t(em->listenerMask);
    return QVAL_OK;
}

int QVAL_EmitterGetPosition(int32_t index, float* xyz)
{
    if (!xyz) return Qval_Missing();
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    std::copy(em->position, em->position + 3, xyz);
    return QVAL_OK;
}

int QVAL_EmitterGetVelocity(int32_t index, float* xyz)
{
    if (!xyz) return Qval_Missing();
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    std::copy(em->velocity, em->velocity + 3, xyz);
    return QVAL_OK;
}

int QVAL_EmitterSetPosition(int32_t index, double x, double y, double z)
{
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    em->position[0] = float(x), em->position[1] = float(y), em->position[2] = float(z);
    return QVAL_OK;
}

int QVAL_EmitterSetVelocity(int32_t index, double x, double y, double z)
{
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    em->velocity[0] = float(x), em->velocity[1] = float(y), em->velocity[2] = float(z);
    return QVAL_OK;
}

// The bus is resolved before the emitter, so when both are wrong the bus is the one reported.
int QVAL_EmitterSetBus(int32_t index, int32_t busHandle)
{
    AudioMixer* mixer = AudioMixer_Get();
    if (!mixer) return QVAL_SetLastError(QVAL_NOT_INITIALISED, "Audio mixer has not been initialised\n");
    MixerBus* bus = mixer->FindBus(busHandle);
    if (!bus) return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Handle did not map to an existing audio bus\n");
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    mixer->SetEmitterBus(em, bus);
    return QVAL_OK;
}

int QVAL_EmitterSetFalloff(int32_t index, double reference, double maximum, double factor)
{
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    em->falloffReference = float(reference);
    em->falloffMax = float(maximum);
    em->falloffFactor = float(factor);
    // The settings are kept in the emitter and also sent to sources already playing, which would
    // otherwise keep their old falloff.
    forLiveVoices(em, [&](AudioNoise* v) {
        const uint32_t s = v->Source();
        qvalSourcef(s, AL_REFERENCE_DISTANCE, em->falloffReference);
        QVAL_AL_CHECK("Setting source reference distance");
        qvalSourcef(s, AL_MAX_DISTANCE, em->falloffMax);
        QVAL_AL_CHECK("Setting source max distance");
        qvalSourcef(s, AL_ROLLOFF_FACTOR, em->falloffFactor);
        QVAL_AL_CHECK("Setting source rolloff factor");
    });
    return QVAL_OK;
}

int QVAL_EmitterSetGain(int32_t index, double gain, int32_t milliseconds)
{
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    // A negative gain becomes 0 and a negative time becomes an immediate change.
    GainRamp_Set(&em->gain, float(std::max(gain, 0.0)), std::max(milliseconds, 0));
    forLiveVoices(em, [&](AudioNoise* v) {
        qvalSourcef(v->Source(), AL_GAIN, v->GetGain());
        QVAL_AL_CHECK("Setting source gain");
    });
    return QVAL_OK;
}

int QVAL_EmitterSetListenerMask(int32_t index, int32_t mask)
{
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    em->listenerMask = uint32_t(mask);
    forLiveVoices(em, [&](AudioNoise* v) {
        // The voice keeps its own copy of the mask, so it is updated together with the source.
        v->listenerMask = uint32_t(mask);
        qvalSourceSetListenerMask(v->Source(), uint32_t(mask));
        QVAL_AL_CHECK("Setting source listener mask");
    });
    return QVAL_OK;
}

int QVAL_EmitterSetPitch(int32_t index, double pitch)
{
    AudioEmitter* em = Audio_FindEmitter(index);
    if (!em) return noEmitter();
    em->pitch = float(std::max(pitch, 2.2250738585072014e-308));
    forLiveVoices(em, [&](AudioNoise* v) {
        qvalSourcef(v->Source(), AL_PITCH, v->GetPitch());
        QVAL_AL_CHECK("Setting source pitch");
    });
    return QVAL_OK;
}
