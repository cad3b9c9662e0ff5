// Start-up, per-frame tick and shut-down of the library, the engine
// settings and debug queries, and the end-of-playback tracker.
#include "QVAL/src/QVAL.h"

#include "QVAL/src/AudioMixer.h"
#include "QVAL/src/DecodingTasks.h"
#include "QVAL/src/Engine.h"
#include "QVAL/src/LibraryState.h"
#include "QVAL/src/QVOpenAL/Devices.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <cmath>
#include <cstring>

namespace {
// Time of the latest tick, or of QVAL_Init before the first one.
int64_t s_tickTime = 0;

void createSources(int32_t count)
{
    EngineState& e = Engine();
    const int32_t n = count < 0 ? 0 : count;
    // Four bytes per name and four spare, so 128 sources take 516 bytes and a count of 0 still
    // asks for a real block. That matters because a null array means there are no sources at all,
    // for example to EndOfPlaybackTracker.
    e.sourceNames = static_cast<uint32_t*>(QVAL_Alloc(uint64_t(n) * 4 + 4));
    // If the allocation fails, the count is 0, so it never promises names that don't exist.
    e.sourceCount = e.sourceNames ? n : 0;
    if (e.sourceNames && n > 0) qvalGenSources(n, e.sourceNames);
    QVAL_AL_CHECK("Generating sources");
}

void deleteSources()
{
    EngineState& e = Engine();
    if (!e.sourceNames) return;
    qvalDeleteSources(e.sourceCount, e.sourceNames);
    QVAL_AL_CHECK("Deleting sources");
    QVAL_Free(e.sourceNames);
    e.sourceNames = nullptr;
    e.sourceCount = 0;
}

void destroyVoices()
{
    EngineState& e = Engine();
    for (AudioNoise* v : e.voices) {
        // A ramp must not be left to change the gain of a voice that is about to be deleted.
        v->CancelRamps();
        delete v;
    }
    e.voices.clear();
    // The queues point to voices that are now gone; clearing the pointers keeps them from being
    // followed.
    for (SoundAsset* q : e.queues)
        if (q) q->queueVoice = nullptr;
}

// Finds voices whose source has ended by itself and marks them idle. The voice object stays in the
// list, and its emitter lets go of it.
void releaseStopped()
{
    for (AudioNoise* v : Engine().voices) {
        if (!v->active) continue;
        int32_t state = 0;
        qvalGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
        if (state == int32_t(AL_STOPPED)) {
            v->active = 0;
            v->stopping = 0;
            if (v->emitter) v->emitter->RemoveVoice(v);
        }
    }
}

// Collects the tasks that are done; each is freed when the local list goes out of scope, and only
// failed ones need more work. The failed voice's end can already be in the finished list or still
// be waiting, so both places are handled.
void handleFailedTasks()
{
    DecoderManager* m = LibraryState_DecoderManager();
    if (!m) return;
    std::list<std::unique_ptr<DecodingTask>> done;
    m->CollectFinished(done);
    for (auto& task : done) {
        if (task->State() != kTaskFailed) continue;
        QVAL_Log(2, "Error: %s", task->ErrorText());
        if (EndOfPlaybackTracker* t = Engine().playbackEvents.load()) t->MarkFinishedStopped(task->VoiceId());
        for (AudioNoise* v : Engine().voices) {
            if (v->active && !v->stopping && v->voiceId == task->VoiceId()) {
                // Noted before the source is stopped, so the record is already due and marked as
                // stopped. If the source's end is then reported as well, NoteFinished finds the
                // record spoken for and adds nothing.
                if (EndOfPlaybackTracker* t = Engine().playbackEvents.load()) t->NoteStopped(v->sourceIndex);
                qvalSourceStop(v->Source());
                Audio_CheckALError("Stopping source", "HandleFailedDecodingTask", __LINE__);
                Audio_ReleaseVoice(v);
                break;
            }
        }
    }
}
} // namespace

// Built on first use, so calls made before QVAL_Init already find it.
EngineState& Engine()
{
    static EngineState state;
    return state;
}

bool QVAL_IsInitialised() { return Engine().initialised; }
int64_t QVAL_TickTime() { return s_tickTime; }

int QVAL_Init()
{
    EngineState& e = Engine();
    if (e.initialised) return QVAL_SetLastError(QVAL_INVALID_STATE, "Audio library is already initialised\n");
    s_tickTime = QVAL_NowNs();
    Devices_WatchRemovals();
    // Device, context and making the context current come first, because the sources, distance
    // model and listener set up below act on the current context.
    ALCdevice_struct* device = Device_OpenOutput();
    AudioContext* context = Context_Create(device);
    Context_MakeCurrent(context);
    LibraryState_Create();
    // Made after the device runs: its first blocks find no mixer and write silence.
    if (!AudioMixer_Get()) AudioMixer_Set(new AudioMixer);
    if (!e.listener) e.listener = new AudioListener;
    // Needs the library state, which supplies the number of voices; without it the count would be
    // 0.
    createSources(int32_t(LibraryState_GetNumVoices()));
    qvalDistanceModel(AL_INVERSE_DISTANCE);
    QVAL_AL_CHECK("Setting distance model");
    e.listener->SetPosition(0, 0, 0);
    e.listener->SetOrientation(0, 0, 1, 0, 1, 0);
    // The context takes this listener now, not at the first tick: until then
    // it would place sounds by its own default orientation, which faces the
    // other way and swaps left and right.
    e.listener->Update();
    // Group 0 may have received assets before start-up; they are prepared now that a context
    // exists, and only then does its state change.
    if (AudioGroup* g0 = e.groups.Find(0)) {
        for (SoundAsset* a : g0->assets) Prepare(a);
        g0->SetState(2);
    }
    if (!e.playbackEvents.load()) e.playbackEvents.store(new EndOfPlaybackTracker);
    // Set last, so QVAL_Tick and QVAL_Quit refuse to run until everything above is in place.
    e.initialised = true;
    return QVAL_OK;
}

int QVAL_EngineIsAvailable(uint8_t* available)
{
    if (!available) return Qval_Missing();
    *available = 1;
    return QVAL_OK;
}

int QVAL_Tick()
{
    EngineState& e = Engine();
    if (!e.initialised) return QVAL_SetLastError(QVAL_NOT_INITIALISED, "Audio library has not been initialised\n");
    // A halted library reports success but updates nothing.
    if (LibraryState_IsHalted()) return QVAL_OK;
    AudioContext* context = Context_GetCurrent();
    // Taking the change clears it, so one change leads to one reopening. The old device is closed
    // and detached before the new one is opened, and the mixer then learns the new device's
    // properties.
    if (QVAL_TakeDeviceChange() && context && Context_GetDevice(context)) {
        qvalcCloseDevice(Context_GetDevice(context));
        Context_SetDevice(context, nullptr);
        Context_SetDevice(context, Device_OpenOutput());
        if (AudioMixer* mixer = AudioMixer_Get()) mixer->OnDeviceChange(Device_GetCurrentInfo());
    }
    // Ends reported since the last tick become available to Pop here.
    if (EndOfPlaybackTracker* t = e.playbackEvents.load()) t->Tick();
    releaseStopped();
    SyncGroups_Update();
    const int64_t now = QVAL_NowNs();
    int64_t noMixYet = 0;
    // Fills in the mix time only while it is still 0. The exchange is conditional so that a time
    // already stored by the mixing side isn't overwritten.
    Mixer_Clock().lastMixTime.compare_exchange_strong(noMixYet, now, std::memory_order_relaxed);
    // Set before the groups are ticked, so whatever asks for QVAL_TickTime during their update
    // gets this tick's time.
    s_tickTime = now;
    e.groups.Tick();
    if (e.listener) e.listener->Update();
    handleFailedTasks();
    // Ramps move before the gains are sent just below, so sources get this tick's values and not
    // the last one's.
    GainRamp_UpdateAll();
    for (AudioNoise* v : e.voices) {
        // A stopping voice is left out, so its gain isn't set again from here.
        if (!v->active || v->stopping) continue;
        qvalSourcef(v->Source(), AL_GAIN, v->GetGain());
        QVAL_AL_CHECK("Setting source gain");
    }
    for (AudioEmitter* em : e.emitters) {
        if (!em->active) continue;
        for (AudioNoise* v : em->voices) {
            // An emitter's list can have empty slots.
            if (!v) continue;
            qvalSource3f(v->Source(), AL_POSITION, em->position[0], em->position[1], em->position[2]);
            QVAL_AL_CHECK("Setting source position");
            qvalSource3f(v->Source(), AL_VELOCITY, em->velocity[0], em->velocity[1], em->velocity[2]);
            QVAL_AL_CHECK("Setting source velocity");
        }
    }
    // A queue's id is the base plus its index. The first voice found playing it that isn't
    // stopping has its buffers processed, and the search ends there, so each queue is served at
    // most once per tick.
    for (size_t i = 0; i < e.queues.size(); ++i) {
        if (!e.queues[i]) continue;
        const int32_t id = QVAL_QUEUE_BASE + int32_t(i);
        for (AudioNoise* v : e.voices) {
            if (v->assetId == id && !v->stopping) {
                Audio_ProcessQueueBuffers(v, id, 0);
                break;
            }
        }
    }
    return QVAL_OK;
}

int QVAL_SubTick() { return QVAL_OK; }

// The order matters throughout. Sounds and inputs stop first, then the device closes so that
// nothing mixes while the objects behind the mix are deleted. The context goes last because the
// records deleted before it refer to its buffers.
int QVAL_Quit()
{
    EngineState& e = Engine();
    if (!e.initialised) return QVAL_SetLastError(QVAL_NOT_INITIALISED, "Audio library has not been initialised\n");
    QVAL_AudioStopAll(1);
    Inputs_StopAll();
    AudioContext* context = Context_GetCurrent();
    if (context) {
        qvalcCloseDevice(Context_GetDevice(context));
        Context_SetDevice(context, nullptr);
    }
    // The device thread has ended: nothing mixes any more. The sync groups
    // and decoding tasks go before the sources they name.
    LibraryState_Destroy();
    deleteSources();
    delete e.listener;
    e.listener = nullptr;
    e.groups.DestroyAll();
    for (AudioEmitter* em : e.emitters) delete em;
    e.emitters.clear();
    // Each table owns its assets, so every one is destroyed before the table is emptied.
    for (auto* table : {&e.assets, &e.bufferSounds, &e.queues, &e.streams}) {
        for (SoundAsset* a : *table) SoundAsset_Destroy(a);
        table->clear();
    }
    e.assetNames.clear();
    e.assetIndex.clear();
    e.queueEvents.clear();
    // The queue table is empty by now, so no queue is left pointing to a voice.
    destroyVoices();
    delete AudioMixer_Get();
    AudioMixer_Set(nullptr);
    // The pointer is taken out before the tracker is deleted, so EndOfPlayback_AddStopped finds
    // null from then on and just clears its list.
    delete e.playbackEvents.exchange(nullptr);
    // Buffers go with the context, after every record that names them.
    if (context) {
        Context_MakeCurrent(nullptr);
        Context_Destroy(context);
    }
    e.falloffModel = 0;
    e.globalListenerMask = 1;
    // Cleared last; after this QVAL_Init can be called again.
    e.initialised = false;
    return QVAL_OK;
}

// ---- engine settings ----
int QVAL_EngineGetSampleRate(int32_t* rate)
{
    if (!rate) return Qval_Missing();
    AudioContext* c = Context_GetCurrent();
    if (!c || !Context_GetDevice(c))
        return QVAL_SetLastError(QVAL_NOT_INITIALISED, "Audio output device has not been initialised\n");
    *rate = int32_t(Context_GetDevice(c)->sampleRate);
    return QVAL_OK;
}

int QVAL_EngineSetFalloffModel(uint32_t model)
{
    if (model > 8) return QVAL_SetLastError(QVAL_OUT_OF_RANGE, "Value does not map to an audio falloff model\n");
    if (Context_GetCurrent()) {
        // OpenAL's distance models are numbered from 0xD001, so model 1 becomes
        // AL_INVERSE_DISTANCE and 2 becomes 0xD002; 0 is passed as it is and turns distance
        // attenuation off.
        qvalDistanceModel(model == 0 ? 0 : 0xD000 + model);
        QVAL_AL_CHECK("Setting distance model");
    }
    Engine().falloffModel = model;
    return QVAL_OK;
}

int QVAL_EngineGetFalloffModel(uint32_t* model)
{
    if (!model) return Qval_Missing();
    *model = Engine().falloffModel;
    return QVAL_OK;
}

int QVAL_EngineSetNumVoices(int32_t count)
{
    const int32_t n = count < 0 ? 0 : count;
    // Asking for the current count returns here without interrupting any sound. A real change
    // stops everything, because sources and voices are all made anew.
    if (n == LibraryState_GetNumVoices()) return QVAL_OK;
    QVAL_Log(4, "Setting audio channel count to %d\n", int(n));
    QVAL_AudioStopAll(1);
    LibraryState_SetNumVoices(n);
    deleteSources();
    destroyVoices();
    // The old sources are gone and can't report their ends any more. Flush passes their open
    // records on as stopped, before new sources exist to add their own.
    if (EndOfPlaybackTracker* t = Engine().playbackEvents.load()) t->Flush();
    createSources(n);
    return QVAL_OK;
}

int QVAL_EngineGetNumVoices(int32_t* count)
{
    if (!count) return Qval_Missing();
    *count = int32_t(LibraryState_GetNumVoices());
    return QVAL_OK;
}

int QVAL_EngineSetDebugMode(uint8_t on)
{
    LibraryState_SetDebugMode(on != 0);
    return QVAL_OK;
}

// The samples aren't copied: the pointer leads into the acquired buffer and holds until
// QVAL_EngineReleaseDebugSignal. Each acquire needs a release, or the writer keeps overwriting one
// buffer and no newer signal appears.
int QVAL_EngineAcquireDebugSignal(QVAL_DebugSignal* out)
{
    if (!out) return Qval_Missing();
    if (!LibraryState_GetDebugMode()) return QVAL_SetLastError(QVAL_INVALID_STATE, "Debug mode is not enabled\n");
    AudioBuffer* b = DebugSignal_Acquire();
    out->samples = b->GetData();
    out->channels = b->GetChannels();
    out->frames = b->GetFrames();
    return QVAL_OK;
}

int QVAL_EngineReleaseDebugSignal()
{
    // Release comes before debug mode is switched off, since with it off the call is refused and
    // the reader's hold stays.
    if (!LibraryState_GetDebugMode()) return QVAL_SetLastError(QVAL_INVALID_STATE, "Debug mode is not enabled\n");
    DebugSignal_Release();
    return QVAL_OK;
}

int QVAL_EngineGetDebugInfoCount(int32_t* count)
{
    if (!count) return Qval_Missing();
    AudioContext* c = Context_GetCurrent();
    if (!c) return QVAL_SetLastError(QVAL_NOT_INITIALISED, "Audio context has not been initialised\n");
    // The lock keeps the source list from changing while it is counted.
    HostLock lock(c->sourceLock);
    *count = int32_t(c->allSources.size());
    return QVAL_OK;
}

// Writes one record for every source, and no size is passed in, so the caller's array must have
// room for as many as QVAL_EngineGetDebugInfoCount reports.
int QVAL_EngineGetDebugInfo(QVAL_DebugRecord* out)
{
    if (!out) return Qval_Missing();
    AudioContext* c = Context_GetCurrent();
    if (!c) return QVAL_SetLastError(QVAL_NOT_INITIALISED, "The audio context has not been initialised\n");
    HostLock lock(c->sourceLock);
    for (ALsource* s : c->allSources) {
        QVAL_DebugRecord& r = *out++;
        ALbuffer* b = s->currentBuffer;
        r.source = int32_t(s->id);
        r.buffer = b ? int32_t(b->id) : -1;
        // The name isn't copied, so it lasts only as long as the buffer's own. A missing or empty
        // name is given as "none".
        r.bufferName = b && b->name && b->name[0] ? b->name : "none";
        r.bus = s->bus ? s->bus->GetId() : -1;
        r.queued = s->queuedCount;
        // Gain as an integer on a scale where 1.0 is 65535, so 0.5 becomes 32767.
        r.gain = int32_t(s->gain * 65535.0f);
        r.position = int32_t(s->sampleOffset);
        // Share of the current buffer already played: 22050 of 44100 gives 0.5. No buffer or a
        // length of 0 gives 0 and avoids a division by zero.
        r.progress = b && b->length ? float(s->sampleOffset) / float(b->length) : 0.0f;
        switch (s->state) {
        case AL_INITIAL: r.state = 0; break;
        case AL_PENDING: r.state = 1; break;
        case AL_PLAYING: r.state = 2; break;
        case AL_PAUSED: r.state = 3; break;
        case AL_STOPPING: r.state = 4; break;
        case AL_STOPPED: r.state = 5; break;
        default: break;
        }
    }
    return QVAL_OK;
}

// An empty table gives a last index of -1 and a size of 0. The size includes idle emitters; the
// active count is built by adding up their flags.
int QVAL_EngineGetNumEmitters(int32_t* lastIndex, int32_t* tableSize, int32_t* activeCount)
{
    if (!lastIndex || !tableSize || !activeCount) return Qval_Missing();
    EngineState& e = Engine();
    *lastIndex = int32_t(e.emitters.size()) - 1;
    *tableSize = int32_t(e.emitters.size());
    int32_t n = 0;
    for (AudioEmitter* em : e.emitters) n += em->active;
    *activeCount = n;
    return QVAL_OK;
}

// An amplitude ratio, hence the 20: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
int QVAL_DbToLin(double decibels, double* out)
{
    if (!out) return Qval_Missing();
    *out = std::pow(10.0, decibels / 20.0);
    return QVAL_OK;
}

// The inverse of QVAL_DbToLin: 0.1 gives -20. A linear value of 0 gives negative infinity, and a
// negative one gives NaN.
int QVAL_LinToDb(double linear, double* out)
{
    if (!out) return Qval_Missing();
    *out = 20.0 * std::log10(linear);
    return QVAL_OK;
}

// ---- end of playback ----
size_t EndOfPlaybackTracker::dueCount(int32_t id) const
{
    // Counts the ends already reported for this source but not yet handled by Tick. The callers
    // hold the lock.
    size_t n = 0;
    for (int32_t d : m_due) n += d == id;
    return n;
}

void EndOfPlaybackTracker::NoteStarted(int32_t sourceIndex, uint32_t voiceId, int32_t assetId)
{
    if (!Engine().sourceNames) return;
    const int32_t id = int32_t(Audio_SourceName(sourceIndex));
    HostLock lock(m_lock);
    // Records are queued per source because a source can start again before Tick has handled its
    // previous end. The oldest start is at the front.
    m_perSource[id].push_back({int32_t(voiceId), assetId, 0});
}

void EndOfPlaybackTracker::NoteStopped(int32_t sourceIndex)
{
    if (!Engine().sourceNames) return;
    const int32_t id = int32_t(Audio_SourceName(sourceIndex));
    HostLock lock(m_lock);
    auto it = m_perSource.find(id);
    // Each due entry stands for one record in the source's queue. Once there are as many as
    // records, every end is accounted for: with one start and one due entry, a second report is
    // ignored.
    if (it == m_perSource.end() || dueCount(id) >= it->second.size()) return;
    // The stop concerns the latest start, which is the last record.
    it->second.back().wasStopped = 1;
    m_due.push_back(id);
}

void EndOfPlaybackTracker::NoteFinished(std::vector<uint32_t>& ids)
{
    HostLock lock(m_lock);
    for (uint32_t raw : ids) {
        const int32_t id = int32_t(raw);
        auto it = m_perSource.find(id);
        // The same limit as in NoteStopped, but the record isn't marked, so a sound that ended by
        // itself keeps wasStopped at 0.
        if (it != m_perSource.end() && dueCount(id) < it->second.size()) m_due.push_back(id);
    }
    ids.clear();
}

// Turns each due entry into a finished record by moving the oldest one of that source. With two
// starts on source 7 and one due entry, the first start is reported and the second stays open.
void EndOfPlaybackTracker::Tick()
{
    HostLock lock(m_lock);
    for (int32_t id : m_due) {
        auto& q = m_perSource[id];
        if (q.empty()) continue;
        m_finished.push_back(q.front());
        q.pop_front();
    }
    m_due.clear();
}

void EndOfPlaybackTracker::Flush()
{
    HostLock lock(m_lock);
    for (auto& [id, q] : m_perSource)
        for (QVAL_EndOfPlaybackRecord r : q) {
            r.wasStopped = 1;
            m_finished.push_back(r);
        }
    m_perSource.clear();
    // These entries refer to the records just moved and would otherwise be matched to later
    // starts.
    m_due.clear();
}

// Looks only at records that Tick or Flush has already moved to the finished list; one that is
// still open is marked through NoteStopped.
void EndOfPlaybackTracker::MarkFinishedStopped(uint32_t voiceId)
{
    HostLock lock(m_lock);
    for (QVAL_EndOfPlaybackRecord& r : m_finished)
        if (r.voiceId == int32_t(voiceId)) r.wasStopped = 1;
}

// Gives the oldest record first. When there is none it returns false and leaves the output
// untouched.
bool EndOfPlaybackTracker::Pop(QVAL_EndOfPlaybackRecord* out)
{
    if (m_finished.empty()) return false;
    *out = m_finished.front();
    m_finished.pop_front();
    return true;
}

// Counts records not yet moved to the finished list, including those already due; finished ones
// waiting for Pop don't count.
size_t EndOfPlaybackTracker::PendingCount()
{
    HostLock lock(m_lock);
    size_t n = 0;
    for (auto& [id, q] : m_perSource) n += q.size();
    return n;
}

void EndOfPlayback_AddStopped(std::vector<uint32_t>& stoppedIds)
{
    // The list comes back empty with or without a tracker, so the caller can go on filling the
    // same one.
    if (EndOfPlaybackTracker* t = Engine().playbackEvents.load()) t->NoteFinished(stoppedIds);
    else stoppedIds.clear();
}

// ---- listener ----
void AudioListener::SetPosition(float x, float y, float z) { position[0] = x, position[1] = y, position[2] = z; }
// Only stored here, like position and orientation; the context receives them at the next Update.
void AudioListener::SetVelocity(float x, float y, float z) { velocity[0] = x, velocity[1] = y, velocity[2] = z; }
void AudioListener::SetOrientation(float ax, float ay, float az, float ux, float uy, float uz)
{
    at[0] = ax, at[1] = ay, at[2] = az;
    up[0] = ux, up[1] = uy, up[2] = uz;
}
// Unlike the position and orientation, the gain goes to the context at once and isn't part of
// Update.
void AudioListener::SetGain(float g)
{
    gain = g;
    if (!Context_GetCurrent()) return;
    qvalListenerf(AL_GAIN, g);
    QVAL_AL_CHECK("Setting listener gain");
}
void AudioListener::Update()
{
    if (!Context_GetCurrent()) return;
    qvalListener3f(AL_POSITION, position[0], position[1], position[2]);
    QVAL_AL_CHECK("Setting listener position");
    qvalListener3f(AL_VELOCITY, velocity[0], velocity[1], velocity[2]);
    QVAL_AL_CHECK("Setting listener velocity");
    // OpenAL expects six values in one array, the facing direction first and then the up
    // direction.
    const float orientation[6] = {at[0], at[1], at[2], up[0], up[1], up[2]};
    qvalListenerfv(AL_ORIENTATION, orientation);
    QVAL_AL_CHECK("Setting listener orientation");
}
