// Voices: choosing, stealing, configuring and starting them; stop, pause,
// resume, gain, pitch, positions, listener masks and loops.
#include "QVAL/src/DecodingTasks.h"
#include "QVAL/src/Engine.h"
#include "QVAL/src/LibraryState.h"
#include "QVAL/src/SyncGroup.h"

#include <algorithm>
#include <cfloat>
#include <optional>

namespace {
// The lowest float, given as priority to a voice that is fading out, so that a new sound in need
// of a voice takes that one before those still in normal use.
constexpr float kFading = -3.4028235e38f;
int queueNoLoop() { return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Audio queues do not support looping operations\n"); }

// The tracker may be null, so callers test the pointer before they use it.
EndOfPlaybackTracker* tracker() { return Engine().playbackEvents.load(); }

int32_t sourceState(const AudioNoise* v)
{
    int32_t state = 0;
    qvalGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
    return state;
}

// Matches on the asset id alone. A released record keeps its assetId, so f also sees idle and
// fading voices and has to filter them itself.
template <class F> void forVoicesOf(int32_t assetId, F f)
{
    for (AudioNoise* v : Engine().voices)
        if (v->assetId == assetId) f(v);
}

// Kinds used here are 0 for the loop state, 1 for the loop start, 2 for the loop end, 3 for a seek
// and 4 when the voice stops. The command is addressed by voiceId, so it must go out before Setup
// gives the voice a new id.
void sendTask(const AudioNoise* v, int32_t kind, double value)
{
    LibraryState_SendDecoderCommand(v->voiceId, DecodingTaskMessage{kind, value});
}
} // namespace

uint32_t Audio_SourceName(int32_t sourceIndex)
{
    EngineState& e = Engine();
    // A missing table or an index out of range yields 0, which is no valid source name in OpenAL.
    if (!e.sourceNames || sourceIndex < 0 || sourceIndex >= e.sourceCount) return 0;
    return e.sourceNames[sourceIndex];
}

uint32_t AudioNoise::Source() const { return Audio_SourceName(sourceIndex); }

uint32_t Audio_CheckALError(const char* step, const char* function, int line)
{
    const uint32_t code = qvalGetError();
    if (code != 0)
        QVAL_Log(2, "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: %d\n",
                 int(code), qvalErrorString(code), step, "QVAL/src/Audio_Main", function, line);
    return code;
}

int32_t Audio_GetFalloffModelAL(uint32_t model)
{
    // Models 1 to 8 map onto 0xD000 plus the model: 2 becomes 0xD002, which is
    // AL_INVERSE_DISTANCE_CLAMPED in OpenAL. 0 stays 0, no distance model, and 9 or more is logged
    // and gives -1.
    if (model == 0) return 0;
    if (model <= 8) return int32_t(0xD000 + model);
    QVAL_Log(2, "Audio falloff is an unknown model\n");
    return -1;
}

AudioNoise* Audio_FindVoice(uint32_t voiceId)
{
    // A voice that has begun to fade is no longer found, so its id goes dead for callers at the
    // moment of the stop and not when the sound falls silent.
    for (AudioNoise* v : Engine().voices)
        if (v->active && !v->stopping && v->voiceId == voiceId) return v;
    return nullptr;
}

// ---- play requests ----
void PlayRequest::Init(int32_t id, int32_t emitterIdx, double prio, uint8_t lp)
{
    assetId = id;
    asset = Audio_FindAsset(id);
    emitterIndex = emitterIdx;
    emitter = emitterIdx == -1 ? nullptr : Audio_FindEmitter(emitterIdx);
    loop = lp;
    gain = 1.0f;
    // -1 means that no offset was asked for; GetStartOffset then falls back to the start position
    // of the asset.
    offset = -1.0f;
    pitch = 1.0f;
    priority = float(prio);
    listenerMask = emitter ? emitter->listenerMask : 1;
}

void PlayRequest::FromParams(const AudioPlayParams& p)
{
    falloffMax = falloffFactor = 1.0f;
    x = y = z = falloffRef = 0;
    emitterIndex = -1;
    kind = p.mode;
    // Init resets gain, offset, pitch and listener mask to defaults, so the caller's values have
    // to be copied after it. The mask passed in therefore also replaces the one taken from the
    // emitter.
    Init(p.sound, p.emitter, p.priority, p.loop);
    gain = float(p.gain);
    offset = float(p.offset);
    pitch = float(p.pitch);
    listenerMask = uint32_t(p.listenerMask);
    x = p.x, y = p.y, z = p.z;
    falloffRef = p.falloffRef;
    falloffMax = p.falloffMax;
    falloffFactor = p.falloffFactor;
}

void PlayRequest::ForAsset(int32_t id, double prio, uint8_t lp)
{
    kind = 0;
    x = y = z = falloffRef = 0;
    falloffMax = falloffFactor = 1.0f;
    Init(id, -1, prio, lp);
}

// Returns true when the request must be refused, so callers bail out on true. A missing asset is
// refused without a log line; the other refusals are logged.
bool PlayRequest::Validate() const
{
    if (!asset) return true;
    if (!Engine().groups.IsLoaded(asset->groupId)) {
        const char* name = nullptr;
        QVAL_AudioGetName(assetId, &name);
        QVAL_Log(2, "Error: Audio group for %s (%d) is not loaded\n", name ? name : "(null)", int(asset->groupId));
        return true;
    }
    if (kind == 2) {
        // The index is checked against the list before the list is indexed below. Kinds other than
        // 2 skip these checks.
        if (emitterIndex < 0 || size_t(emitterIndex) >= Engine().emitters.size()) {
            QVAL_Log(2, "Error: No emitter found for index %d\n", int(emitterIndex));
            return true;
        }
        if (!Engine().emitters[size_t(emitterIndex)]->active) {
            QVAL_Log(2, "Error: Emitter %d is inactive\n", int(emitterIndex));
            return true;
        }
    }
    return false;
}

// Returns the new voice id, or -1 when nothing started. The order matters: the voice is chosen,
// detached from a queue it used to serve, set up for this request and only then started.
int32_t PlayRequest::Play()
{
    if (Validate()) return -1;
    AudioNoise* voice = Audio_GetSoundSourceToPlay(assetId, priority);
    if (!voice) return -1;
    // The chosen voice may have belonged to a queue. Its asset must drop the pointer, or it would
    // go on referring to a voice that now carries another sound. This has to happen before Setup
    // overwrites assetId.
    if (Audio_IsQueueId(voice->assetId) && voice->assetId != assetId) {
        SoundAsset* q = Audio_FindAsset(voice->assetId);
        if (q && q->queueVoice == voice) q->queueVoice = nullptr;
    }
    voice->Setup(*this);
    // The source starts and its record is noted under one hold of the
    // context's lock: a sound shorter than a block could otherwise end on the
    // output thread, and be reported, before its record existed, and its
    // record would never leave.
    std::optional<HostLock> sourcesHeld;
    // The optional stays empty when there is no current context; otherwise the lock is held until
    // the function returns, which covers both the start and the note.
    if (AudioContext* c = Context_GetCurrent()) sourcesHeld.emplace(c->sourceLock);
    if (!Audio_StartSoundNoise(asset, voice)) return -1;
    if (!asset->isQueue)
        if (EndOfPlaybackTracker* t = tracker()) t->NoteStarted(voice->sourceIndex, voice->voiceId, assetId);
    return int32_t(voice->voiceId);
}

// ---- the voice record ----
void AudioNoise::Setup(const PlayRequest& r)
{
    stopping = 0;
    // A fresh id for each use makes ids from earlier sounds on this record invalid, and lets a
    // sync group notice that its voice has moved on to something else.
    voiceId = Engine().nextVoiceId++;
    assetId = r.assetId;
    priority = r.priority;
    // A queue does not loop, whatever the request says.
    looping = r.loop && !(r.asset && r.asset->isQueue);
    GainRamp_Set(&gainRamp, r.gain, 0);
    startOffset = r.offset;
    pitch = r.pitch;
    listenerMask = r.listenerMask;
    emitter = r.emitter;
    // The loop points are copied from the asset at this moment. Later changes to the asset reach a
    // voice through setLoopPoint, which passes them on.
    loopStart = r.asset ? r.asset->loopStart : 0.0;
    loopEnd = r.asset ? r.asset->loopEnd : 0.0;
    // The pitch limit of the configuration follows the sound about to play.
    if (r.asset) taskDecoded = r.asset->streamed || r.asset->compressed;
    if (r.kind == 2 && emitter) emitter->AddVoice(this);
    // Has to come last, since it reads gain, pitch, start offset and bus through getters that
    // depend on the fields set above.
    ConfigureSource(r);
}

// Writes the settings for one of three sources: decoded in pieces, fed from a queue, or holding
// one whole buffer. Sources are reused, so values left by the previous sound have to be
// overwritten here.
void AudioNoise::ConfigureSource(const PlayRequest& r)
{
    const uint32_t s = Source();
    SoundAsset* a = r.asset;
    uint32_t notify = 0;
    if (a && (a->streamed || a->compressed)) {
        qvalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
        QVAL_AL_CHECK("Setting source type");
        // Source looping stays off for decoded sounds, as the decoding task does the looping;
        // SetLoopState sends it the flag instead.
        qvalSourcei(s, AL_LOOPING, 0);
        QVAL_AL_CHECK("Setting source loop state");
        // Buffer 0 detaches what the source still held from an earlier sound, so that the decoded
        // blocks start from an empty source.
        qvalSourcei(s, AL_BUFFER, 0);
        QVAL_AL_CHECK("Setting source buffer");
    } else if (a && a->isQueue) {
        qvalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
        QVAL_AL_CHECK("Setting source type");
        notify = 1;
    } else {
        qvalSourcei(s, AL_SOURCE_TYPE, AL_STATIC);
        QVAL_AL_CHECK("Setting source type");
        // A missing asset or a negative buffer number becomes 0, which means no buffer; a negative
        // value must not be cast to a huge unsigned name.
        qvalSourcei(s, AL_BUFFER, a ? uint32_t(std::max(a->buffer, 0)) : 0);
        QVAL_AL_CHECK("Setting source buffer");
        qvalSourcef(s, AL_SEC_OFFSET, GetStartOffset());
        QVAL_AL_CHECK("Setting source offset");
        qvalSourcei(s, AL_LOOPING, looping);
        QVAL_AL_CHECK("Setting source loop state");
        qvalSourced(s, AL_BUFFER_LOOP_START, loopStart);
        QVAL_AL_CHECK("Setting source loop start");
        qvalSourced(s, AL_BUFFER_LOOP_END, loopEnd);
        QVAL_AL_CHECK("Setting source loop end");
    }
    // Written for non-queue sounds as well, so that a source which served a queue before stops
    // sending notifications when it is reused.
    qvalSourcei(s, AL_SOURCE_NOTIFY_PROCESSED, notify);
    QVAL_AL_CHECK("Setting buffer notifications");
    qvalSourcef(s, AL_GAIN, GetGain());
    QVAL_AL_CHECK("Setting source gain");
    qvalSourcef(s, AL_PITCH, GetPitch());
    QVAL_AL_CHECK("Setting source pitch");
    qvalSourcep(s, AL_SOURCE_BUS, GetBus());
    QVAL_AL_CHECK("Setting source bus");
    // This call names no source, so the mask is set again before a queue starts and before a voice
    // is resumed, when another voice may have changed it.
    Context_SetPlayMask(listenerMask);
    // Shared by sounds at a fixed point and sounds on an emitter. They differ only in where the
    // distances, position and velocity come from: the request or the emitter.
    auto positioned = [&](float maxDist, const float* pos, const float* vel, float ref, float roll) {
        qvalSourcef(s, AL_MAX_DISTANCE, maxDist);
        QVAL_AL_CHECK("Setting source max distance");
        qvalSourcei(s, AL_SOURCE_RELATIVE, 0);
        QVAL_AL_CHECK("Setting source relativity");
        qvalSource3f(s, AL_POSITION, pos[0], pos[1], pos[2]);
        QVAL_AL_CHECK("Setting source position");
        qvalSource3f(s, AL_VELOCITY, vel[0], vel[1], vel[2]);
        QVAL_AL_CHECK("Setting source velocity");
        qvalSourcef(s, AL_REFERENCE_DISTANCE, ref);
        QVAL_AL_CHECK("Setting source reference distance");
        qvalSourcef(s, AL_ROLLOFF_FACTOR, roll);
        QVAL_AL_CHECK("Setting source rolloff factor");
        const int32_t model = Audio_GetFalloffModelAL(Engine().falloffModel);
        qvalSourcei(s, AL_DISTANCE_MODEL, uint32_t(model));
        QVAL_AL_CHECK("Setting source distance model");
    };
    const float zero[3] = {0, 0, 0};
    // Kind 0 has no place in the world: a relative position of zero puts the source at the
    // listener, so it stays there when the listener moves.
    if (r.kind == 0) {
        qvalSourcef(s, AL_MAX_DISTANCE, 100000.0f);
        QVAL_AL_CHECK("Setting source max distance");
        qvalSourcei(s, AL_SOURCE_RELATIVE, 1);
        QVAL_AL_CHECK("Setting source relativity");
        qvalSource3f(s, AL_POSITION, 0, 0, 0);
        QVAL_AL_CHECK("Setting source position");
        qvalSource3f(s, AL_VELOCITY, 0, 0, 0);
        QVAL_AL_CHECK("Setting source velocity");
    } else if (r.kind == 1) {
        const float pos[3] = {r.x, r.y, r.z};
        positioned(r.falloffMax, pos, zero, r.falloffRef, r.falloffFactor);
    } else if (r.kind == 2 && r.emitter) {
        AudioEmitter* em = r.emitter;
        positioned(em->falloffMax, em->position, em->velocity, em->falloffReference, em->falloffFactor);
    }
}

// The gain a source gets is the product of voice, asset, emitter and group gain. A voice at 0.5,
// an asset at 0.8, no emitter and a group at 0.5 give 0.2. Without an asset its own and the
// group's factor drop out.
float AudioNoise::GetGain() const
{
    float g = GainRamp_Get(&gainRamp);
    SoundAsset* a = Audio_FindAsset(assetId);
    if (a) g *= GainRamp_Get(&a->gain);
    if (emitter) g *= GainRamp_Get(&emitter->gain);
    if (a)
        if (AudioGroup* group = Engine().groups.Find(a->groupId)) g *= GainRamp_Get(&group->gainRamp);
    return g;
}

float AudioNoise::GetPitch() const
{
    SoundAsset* a = Audio_FindAsset(assetId);
    const float p = (a ? a->pitch : 1.0f) * pitch * (emitter ? emitter->pitch : 1.0f);
    // Decoded sounds are limited to 4, buffered ones to 256, and the lower bound is 1/256 for
    // both. An asset pitch of 2 with a voice pitch of 3 makes 6: a buffered sound keeps it, a
    // decoded one gets 4 and a warning.
    const float upper = taskDecoded ? 4.0f : 256.0f;
    float result = p;
    if (result <= 0.00390625f) result = 0.00390625f;
    if (result > upper) result = upper;
    if (result != p) {
        QVAL_Log(3, "Warning: Source pitch was clipped to %f\n", double(result));
        if (taskDecoded && result == 4.0f)
            QVAL_Log(4, "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");
    }
    return result;
}

float AudioNoise::GetStartOffset() const
{
    // Just -1 counts as unset. An offset of 0 is a real request and plays from the beginning, even
    // if the asset has a later start position.
    if (startOffset != -1.0f) return startOffset;
    SoundAsset* a = Audio_FindAsset(assetId);
    return a ? a->startPosition : 0.0f;
}

MixerBus* AudioNoise::GetBus() const
{
    // The emitter's bus wins over the main bus. With neither an emitter nor a mixer the result is
    // null.
    if (emitter) return emitter->bus;
    AudioMixer* m = AudioMixer_Get();
    return m ? m->GetMainBus() : nullptr;
}

double AudioNoise::GetEffectiveLoopEnd() const
{
    if (!HasSource()) return 0.0;
    // A loop end of 0 stands for the end of the sound, so the duration is returned: for a sound of
    // 12 seconds, 0 gives 12. A duration that can't be read counts as 0.
    if (loopEnd > 0) return loopEnd;
    float d = 0;
    return QVAL_AudioGetDuration(assetId, &d) == QVAL_OK ? double(d) : 0.0;
}

void AudioNoise::SetLoopStart(double x)
{
    if (!HasSource()) return;
    // Keeps the start between 0 and the effective loop end: with a loop end of 8, a start of 10
    // becomes 8 and a start of -1 becomes 0, each with a warning.
    double a = std::max(x, 0.0);
    if (a != x) {
        QVAL_Log(3, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, x);
    } else {
        const double e = GetEffectiveLoopEnd();
        a = std::min(e, a);
        if (a != x)
            QVAL_Log(3, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n",
                     x, a, e);
    }
    loopStart = a;
    // The point goes where the looping is done: to the decoding task for a decoded sound, to the
    // source for a buffered one. The loop end and loop state follow the same split.
    if (taskDecoded) {
        sendTask(this, 1, a);
    } else {
        qvalSourced(Source(), AL_BUFFER_LOOP_START, a);
        QVAL_AL_CHECK("Setting source loop start");
    }
}

void AudioNoise::SetLoopEnd(double x)
{
    if (!HasSource()) return;
    // Zero or less is measured against 0 and not against the loop start, so that 0 can still be
    // stored as "up to the end". With a loop start of 3 and a duration of 12, 0 stays 0, 2 becomes
    // 3 and 20 becomes 12.
    const double lower = x <= 0 ? 0.0 : loopStart;
    float df = 0;
    const double d = QVAL_AudioGetDuration(assetId, &df) == QVAL_OK ? double(df) : 0.0;
    double c = std::max(x, lower);
    if (c != x) {
        QVAL_Log(3, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n", x, c,
                 lower);
    } else {
        c = std::min(d, x);
        if (c != x)
            QVAL_Log(3, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", x, c);
    }
    loopEnd = c;
    if (taskDecoded) {
        sendTask(this, 2, c);
    } else {
        qvalSourced(Source(), AL_BUFFER_LOOP_END, c);
        QVAL_AL_CHECK("Setting source loop end");
    }
}

void AudioNoise::SetLoopState(uint8_t flag)
{
    if (!HasSource()) return;
    looping = flag;
    if (taskDecoded) {
        sendTask(this, 0, flag ? 1.0 : 0.0);
    } else {
        qvalSourcei(Source(), AL_LOOPING, flag ? 1 : 0);
        QVAL_AL_CHECK("Setting source loop state");
    }
}

// ---- choosing, starting and stopping ----
AudioNoise* Audio_GetSoundSourceToPlay(int32_t assetId, float priority)
{
    // Looks for a voice in a fixed order: the queue's own voice, an idle one, a new one while the
    // limits allow, and last a voice stolen from a sound of lower priority. Null means the sound
    // can't play.
    SoundAsset* asset = Audio_FindAsset(assetId);
    if (!asset) return nullptr;
    const bool decoded = asset->streamed || asset->compressed;
    EngineState& e = Engine();
    if (asset->isQueue) {
        for (AudioNoise* v : e.voices) {
            // A queue goes back to the voice it already has, because its buffers are queued on
            // that voice's source. A second start while it plays is refused.
            if (v->assetId == assetId && !v->stopping) {
                if (!Audio_NoiseIsPlaying(v)) return v;
                QVAL_Log(2, "Error: Can only play one instance of each audio queue\n");
                return nullptr;
            }
        }
    }
    for (AudioNoise* v : e.voices) {
        // A queue's voice can be inactive while buffers wait on its source. Handing it out as idle
        // would lose them, so it is passed over until the source is empty.
        if (Audio_IsQueueId(v->assetId)) {
            int32_t queued = 0;
            qvalGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
            QVAL_AL_CHECK("Getting buffers queued");
            if (queued > 0) continue;
        }
        if (!v->active && !v->stopping) return v;
    }
    // Both the configured number of voices and the number of sources limit growth. The new record
    // takes the source whose index equals its place in the list, so the order of the list must not
    // change.
    if (int64_t(e.voices.size()) < LibraryState_GetNumVoices() && int32_t(e.voices.size()) < e.sourceCount) {
        auto* v = new AudioNoise;
        GainRamp_Init(&v->gainRamp, 1.0f);
        v->listenerMask = e.globalListenerMask;
        v->sourceIndex = int32_t(e.voices.size());
        e.voices.push_back(v);
        return v;
    }
    if (e.voices.empty()) return nullptr;
    AudioNoise* taken = nullptr;
    float threshold = priority;
    for (AudioNoise* v : e.voices) {
        // The threshold sinks to the lowest priority found. Equal priorities don't qualify, and
        // the first of a tie stays chosen: a request of 5 against voices of 5, 3 and 3 takes the
        // second. A decoded voice is given up only to another decoded sound.
        if (threshold > v->priority && (!v->taskDecoded || decoded)) {
            taken = v;
            threshold = v->priority;
        }
    }
    if (!taken) return nullptr;
    // A fade would keep the source busy while the caller sets it up for the new sound, so the old
    // one is cut off at once.
    Audio_StopSoundNoise(taken, true);
    return taken;
}

bool Audio_StartSoundNoise(SoundAsset* asset, AudioNoise* voice)
{
    const uint32_t s = voice->Source();
    bool started = false;
    if (asset->isQueue) {
        int32_t queued = 0, processed = 0;
        qvalGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
        qvalGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
        // Buffers already played still count as queued. With 4 queued and 4 processed there is
        // nothing left to hear, and the start is refused.
        if (queued - processed > 0) {
            Context_SetPlayMask(voice->listenerMask);
            qvalSourcePlay(s);
            QVAL_AL_CHECK("Playing source");
            started = true;
        } else {
            QVAL_Log(2, "Error: Audio queue has no queued buffers\n");
        }
    } else if (asset->streamed || asset->compressed) {
        std::unique_ptr<DecodingTask> task = DecodingTask::Create(asset, voice);
        if (task) {
            // release() hands the task over to the library state, so the pointer must not be used
            // here afterwards. The task is registered before the source starts, since it supplies
            // the blocks to play.
            LibraryState_AddDecodingTask(task.release());
            qvalSourcePlay(s);
            QVAL_AL_CHECK("Playing source");
            started = true;
        }
    } else if (asset->buffer > 0) {
        qvalBufferSetName(uint32_t(asset->buffer), asset->name.c_str());
        QVAL_AL_CHECK("Setting source buffer name");
        qvalSourcePlay(s);
        QVAL_AL_CHECK("Playing source");
        started = true;
    }
    // The voice counts as active only after a successful start. On failure it stays free for the
    // next request, and the emitter that Setup added it to drops it again.
    if (started) {
        voice->taskDecoded = asset->streamed || asset->compressed;
        voice->active = 1;
    } else if (voice->emitter) {
        voice->emitter->RemoveVoice(voice);
    }
    return started;
}

// Returns the record to the pool without touching the source, which callers have to stop
// themselves. The id and asset stay in the record, but with active at 0 the id is no longer found.
void Audio_ReleaseVoice(AudioNoise* v)
{
    v->active = 0;
    v->stopping = 0;
    if (v->emitter) v->emitter->RemoveVoice(v);
    v->emitter = nullptr;
}

void Audio_StopSoundNoise(AudioNoise* v, bool immediate)
{
    if (!v) return;
    const bool queueVoice = Audio_IsQueueId(v->assetId);
    // A queue's voice goes on even when inactive, because its source may still hold buffers that
    // the stop should clear.
    if (!v->active && !queueVoice) return;
    // A second fade request is ignored, while an immediate stop still cuts a running fade short.
    if (!immediate && v->stopping) return;
    // The tracker and the decoding task are told once, when the stop begins; cutting off a fade
    // later does not repeat it.
    if (!v->stopping) {
        if (!queueVoice)
            if (EndOfPlaybackTracker* t = tracker()) t->NoteStopped(v->sourceIndex);
        if (v->taskDecoded) sendTask(v, 4, 1.0);
    }
    if (immediate) {
        qvalSourceStop(v->Source());
        QVAL_AL_CHECK("Stopping source");
        Audio_ReleaseVoice(v);
        return;
    }
    uint8_t stoppedAtOnce = 0;
    qvalSourceStopFade(v->Source(), &stoppedAtOnce);
    QVAL_AL_CHECK("Fading source");
    if (stoppedAtOnce) {
        Audio_ReleaseVoice(v);
    } else {
        // The voice stays active while it fades, so the idle search passes it by, but its low
        // priority makes it the first choice for stealing.
        v->stopping = 1;
        v->priority = kFading;
    }
}

bool Audio_NoiseIsPaused(const AudioNoise* v)
{
    // Null is accepted, so callers may pass the result of Audio_FindVoice straight in.
    if (!v || !v->active) return false;
    const int32_t state = sourceState(v);
    if (state == int32_t(AL_PAUSED)) return true;
    // A pending source has a change of state under way, so the state it is heading for decides
    // whether it counts as paused.
    if (state == int32_t(AL_PENDING)) {
        int32_t next = 0;
        qvalGetSourcei(v->Source(), AL_PENDING_STATE, &next);
        return next == int32_t(AL_PAUSED);
    }
    return false;
}

bool Audio_NoiseIsPlaying(const AudioNoise* v)
{
    if (!v || !v->active) return false;
    const int32_t state = sourceState(v);
    // Paused and pending sources count as playing too: the question is whether the sound is still
    // under way, not whether it can be heard now.
    return state == int32_t(AL_PLAYING) || state == int32_t(AL_PAUSED) || state == int32_t(AL_PENDING);
}

namespace {
void pauseVoice(AudioNoise* v)
{
    // Idle records are skipped, and so are fading ones, which must be left to run out.
    if (!v->active || v->stopping) return;
    qvalSourcePause(v->Source());
    QVAL_AL_CHECK("Pausing source");
}
void resumeVoice(AudioNoise* v)
{
    if (!v->active || v->stopping) return;
    Context_SetPlayMask(v->listenerMask);
    qvalSourcePlay(v->Source());
    QVAL_AL_CHECK("Getting source state");
}

// The one dispatch of the calls that take a voice or an asset: a voice id
// (400000 and up) runs onVoice with its voice, any other id onAsset with
// its asset; an id that names neither fails with its kind's text.
template <class OnVoice, class OnAsset>
int forVoiceOrAsset(int32_t id, OnVoice onVoice, OnAsset onAsset)
{
    if (id >= QVAL_VOICE_BASE) {
        AudioNoise* v = Audio_FindVoice(uint32_t(id));
        if (!v) return Qval_NoVoice();
        return onVoice(v);
    }
    SoundAsset* a = Audio_FindAsset(id);
    if (!a) return Qval_NoAsset();
    return onAsset(a);
}

// A value read from a voice or from an asset into out.
template <class T, class FromVoice, class FromAsset>
int readVoiceOrAsset(int32_t id, T* out, FromVoice fromVoice, FromAsset fromAsset)
{
    if (!out) return Qval_Missing();
    return forVoiceOrAsset(
        id,
        [&](AudioNoise* v) {
            *out = fromVoice(v);
            return QVAL_OK;
        },
        [&](SoundAsset* a) {
            *out = fromAsset(a);
            return QVAL_OK;
        });
}

// The same for calls that act on every voice of an asset: a voice id acts
// on that voice (failing without one), any other id on each of its voices.
template <class OnVoice>
int forVoiceOrVoicesOf(int32_t id, OnVoice onVoice)
{
    if (id >= QVAL_VOICE_BASE) {
        AudioNoise* v = Audio_FindVoice(uint32_t(id));
        if (!v) return Qval_NoVoice();
        onVoice(v);
        return QVAL_OK;
    }
    // An asset without voices, or an id that names no asset, matches nothing and still returns
    // QVAL_OK.
    forVoicesOf(id, onVoice);
    return QVAL_OK;
}
} // namespace

// ---- the voice calls ----
int QVAL_AudioPlay(const AudioPlayParams* params, uint32_t* voiceId)
{
    if (!params || !voiceId) return Qval_Missing();
    PlayRequest request;
    // QVAL_OK is returned even when nothing starts; the -1 from Play then reaches the caller as
    // voice id 4294967295.
    request.FromParams(*params);
    *voiceId = uint32_t(request.Play());
    return QVAL_OK;
}

int QVAL_AudioStop(int32_t id)
{
    // Stops with a fade. An id without a live voice does nothing and still succeeds, as
    // Audio_StopSoundNoise accepts null.
    if (id >= QVAL_VOICE_BASE) Audio_StopSoundNoise(Audio_FindVoice(uint32_t(id)), false);
    else forVoicesOf(id, [](AudioNoise* v) { Audio_StopSoundNoise(v, false); });
    return QVAL_OK;
}

int QVAL_AudioStopAll(uint8_t immediate)
{
    for (AudioNoise* v : Engine().voices) Audio_StopSoundNoise(v, immediate != 0);
    return QVAL_OK;
}

int QVAL_AudioPause(int32_t id) { return forVoiceOrVoicesOf(id, pauseVoice); }

int QVAL_AudioResume(int32_t id) { return forVoiceOrVoicesOf(id, resumeVoice); }

int QVAL_AudioPauseAll()
{
    // Groups go first so that their own state follows their sources. If only the voices were
    // paused, a group would still believe it is playing and refuse Resume.
    if (auto* groups = SyncGroups_List())
        for (SyncGroup* g : *groups)
            if (g && g->GetState() == 1) g->Pause();
    for (AudioNoise* v : Engine().voices)
        if (v->active) pauseVoice(v);
    return QVAL_OK;
}

int QVAL_AudioResumeAll()
{
    if (auto* groups = SyncGroups_List())
        for (SyncGroup* g : *groups)
            if (g && g->GetState() == 2) g->Resume();
    for (AudioNoise* v : Engine().voices)
        if (v->active) resumeVoice(v);
    return QVAL_OK;
}

int QVAL_AudioIsPlaying(int32_t id, uint8_t* out)
{
    if (!out) return Qval_Missing();
    *out = 0;
    // An unknown voice id answers 0 with QVAL_OK, unlike QVAL_AudioIsPaused, which fails for it.
    if (id >= QVAL_VOICE_BASE) {
        *out = Audio_NoiseIsPlaying(Audio_FindVoice(uint32_t(id)));
    } else {
        forVoicesOf(id, [&](AudioNoise* v) {
            if (!v->stopping && Audio_NoiseIsPlaying(v)) *out = 1;
        });
    }
    return QVAL_OK;
}

int QVAL_AudioIsPaused(int32_t id, uint8_t* out)
{
    if (!out) return Qval_Missing();
    if (id >= QVAL_VOICE_BASE) {
        AudioNoise* v = Audio_FindVoice(uint32_t(id));
        if (!v) return Qval_NoVoice();
        *out = Audio_NoiseIsPaused(v);
        return QVAL_OK;
    }
    *out = 0;
    forVoicesOf(id, [&](AudioNoise* v) {
        if (!v->stopping && Audio_NoiseIsPaused(v)) *out = 1;
    });
    return QVAL_OK;
}

int QVAL_AudioExists(int32_t id, uint8_t* out)
{
    if (!out) return Qval_Missing();
    // An asset id exists as long as the asset is found, a voice id as long as its sound is playing
    // or paused.
    if (id < QVAL_VOICE_BASE) *out = Audio_FindAsset(id) != nullptr;
    else *out = Audio_NoiseIsPlaying(Audio_FindVoice(uint32_t(id)));
    return QVAL_OK;
}

int QVAL_AudioGetIdFromVoice(int32_t voiceId, uint32_t* assetId)
{
    if (!assetId) return Qval_Missing();
    AudioNoise* v = Audio_FindVoice(uint32_t(voiceId));
    if (!v) return Qval_NoVoice();
    *assetId = uint32_t(v->assetId);
    return QVAL_OK;
}

int QVAL_AudioSetGain(int32_t id, float gain, int32_t ms)
{
    // Negative gains become 0. With ms at 0 the sources are updated at once; otherwise just the
    // ramp is set here and the source gain is not written.
    gain = std::max(gain, 0.0f);
    auto apply = [](AudioNoise* v) {
        if (!v->HasSource()) return;
        // The source gets the full product from GetGain, not the value passed in: a new voice gain
        // of 0.5 in a group at 0.5 is sent as 0.25.
        qvalSourcef(v->Source(), AL_GAIN, v->GetGain());
        QVAL_AL_CHECK("Setting source gain");
    };
    return forVoiceOrAsset(
        id,
        [&](AudioNoise* v) {
            GainRamp_Set(&v->gainRamp, gain, ms);
            if (ms == 0) apply(v);
            return QVAL_OK;
        },
        [&](SoundAsset* a) {
            GainRamp_Set(&a->gain, gain, ms);
            if (ms == 0) forVoicesOf(id, apply);
            return QVAL_OK;
        });
}

int QVAL_AudioGetGain(int32_t id, float* gain)
{
    return readVoiceOrAsset(
        id, gain, [](AudioNoise* v) { return GainRamp_Get(&v->gainRamp); }, [](SoundAsset* a) { return GainRamp_Get(&a->gain); });
}

int QVAL_AudioSetPitch(int32_t id, float pitch)
{
    // Keeps the stored pitch above zero. The playable range is enforced in GetPitch, so a pitch of
    // 10 on a decoded voice reads back as 10 while its source runs at 4.
    pitch = std::max(pitch, 1.1754944e-38f);
    auto apply = [](AudioNoise* v) {
        if (!v->active || v->stopping) return;
        qvalSourcef(v->Source(), AL_PITCH, v->GetPitch());
        QVAL_AL_CHECK("Setting source pitch");
    };
    return forVoiceOrAsset(
        id,
        [&](AudioNoise* v) {
            v->pitch = pitch;
            apply(v);
            return QVAL_OK;
        },
        [&](SoundAsset* a) {
            a->pitch = pitch;
            forVoicesOf(id, apply);
            return QVAL_OK;
        });
}

int QVAL_AudioGetPitch(int32_t id, float* pitch)
{
    return readVoiceOrAsset(id, pitch, [](AudioNoise* v) { return v->pitch; }, [](SoundAsset* a) { return a->pitch; });
}

int QVAL_AudioSetPlaybackPosition(int32_t id, float seconds)
{
    seconds = std::max(seconds, 0.0f);
    if (id < QVAL_VOICE_BASE && Audio_IsQueueId(id))
        return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Audio queues do not support seek operations\n");
    return forVoiceOrAsset(
        id,
        [&](AudioNoise* v) {
            SoundAsset* a = Audio_FindAsset(v->assetId);
            if (!a) return Qval_AssetGone();
            // Kept in the record so that QVAL_AudioGetPlaybackPosition can give this position
            // while the source is still pending.
            v->startOffset = seconds;
            if (a->streamed || a->compressed) {
                // The blocks already on the source were decoded for the old position. They are
                // thrown out first, then the task is told where to continue.
                qvalSourceFlush(v->Source());
                QVAL_AL_CHECK("Invalidating source buffers");
                sendTask(v, 3, double(seconds));
            } else {
                qvalSourcef(v->Source(), AL_SEC_OFFSET, seconds);
                QVAL_AL_CHECK("Setting source offset");
            }
            return int(QVAL_OK);
        },
        [&](SoundAsset* a) {
            float duration = -1.0f;
            if (QVAL_AudioGetDuration(id, &duration) != QVAL_OK) duration = -1.0f;
            // A position equal to the duration is refused as well. A duration that can't be read
            // is -1, which no position from 0 up can be below, so the seek fails then too.
            if (!(duration > seconds))
                return QVAL_SetLastError(QVAL_OUT_OF_RANGE, "Audio playback position cannot be greater than its duration\n");
            // Affects later plays without an offset of their own; voices already playing are not
            // moved.
            a->startPosition = seconds;
            return int(QVAL_OK);
        });
}

int QVAL_AudioGetPlaybackPosition(int32_t id, float* seconds)
{
    if (!seconds) return Qval_Missing();
    AudioNoise* v = nullptr;
    if (id >= QVAL_VOICE_BASE) {
        v = Audio_FindVoice(uint32_t(id));
    } else if (Audio_IsQueueId(id)) {
        // A queue is asked by its asset id and answered from the voice that plays it, while an
        // ordinary asset id gives the stored start position.
        for (AudioNoise* q : Engine().voices)
            if (q->assetId == id && !q->stopping) {
                v = q;
                break;
            }
    } else if (id >= 0) {
        SoundAsset* a = Audio_FindAsset(id);
        if (!a) return Qval_NoAsset();
        *seconds = a->startPosition;
        return QVAL_OK;
    }
    if (!v) return Qval_NoVoice();
    SoundAsset* a = Audio_FindAsset(v->assetId);
    if (!a) return Qval_AssetGone();
    const int32_t state = sourceState(v);
    QVAL_AL_CHECK("Getting source state");
    // While the source is pending its own offset is not used; the answer is the position it was
    // told to start from.
    if (state != int32_t(AL_PENDING)) {
        qvalGetSourcef(v->Source(), AL_SEC_OFFSET, seconds);
        QVAL_AL_CHECK("Getting source offset");
    } else {
        *seconds = v->startOffset != -1.0f ? v->startOffset : a->startPosition;
    }
    return QVAL_OK;
}

int QVAL_AudioSetListenerMask(int32_t voiceId, int32_t mask)
{
    AudioNoise* v = voiceId >= QVAL_VOICE_BASE ? Audio_FindVoice(uint32_t(voiceId)) : nullptr;
    if (!v) return Qval_NoVoice();
    // The mask is stored as well as sent, because a resume takes it from the record.
    v->listenerMask = uint32_t(mask);
    qvalSourceSetListenerMask(v->Source(), uint32_t(mask));
    QVAL_AL_CHECK("Setting source listener mask");
    return QVAL_OK;
}

int QVAL_AudioGetListenerMask(int32_t id, int32_t* mask)
{
    if (!mask) return Qval_Missing();
    if (id < QVAL_VOICE_BASE) return QVAL_OK;
    AudioNoise* v = Audio_FindVoice(uint32_t(id));
    if (!v) return Qval_NoVoice();
    *mask = int32_t(v->listenerMask);
    return QVAL_OK;
}

int QVAL_LoopSetState(int32_t voiceId, uint8_t loop)
{
    AudioNoise* v = voiceId >= QVAL_VOICE_BASE ? Audio_FindVoice(uint32_t(voiceId)) : nullptr;
    if (!v) return Qval_NoVoice();
    if (!Audio_FindAsset(v->assetId)) return Qval_AssetGone();
    if (Audio_IsQueueId(v->assetId)) return queueNoLoop();
    v->SetLoopState(loop);
    return QVAL_OK;
}

int QVAL_LoopGetState(int32_t voiceId, uint8_t* loop)
{
    if (!loop) return Qval_Missing();
    AudioNoise* v = voiceId >= QVAL_VOICE_BASE ? Audio_FindVoice(uint32_t(voiceId)) : nullptr;
    if (!v) return Qval_NoVoice();
    *loop = v->HasSource() ? v->looping : 0;
    return QVAL_OK;
}

namespace {
void clipLoopStart(SoundAsset* a, double x)
{
    if (x < 0) {
        a->loopStart = 0;
        QVAL_Log(3, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, x);
        return;
    }
    // A loop end of 0 stands for the whole duration: in a sound of 12 seconds with no loop end, a
    // start of 15 is clipped to 12.
    const double end = a->duration < 0 ? 0.0 : a->loopEnd > 0 ? a->loopEnd : a->duration;
    if (x > end) {
        a->loopStart = end;
        QVAL_Log(3, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n", x,
                 end, end);
        return;
    }
    a->loopStart = x;
}

void clipLoopEnd(SoundAsset* a, double x)
{
    // As in AudioNoise::SetLoopEnd, 0 is accepted below the loop start because it means "up to the
    // end".
    const double lower = x <= 0 ? 0.0 : a->loopStart;
    const double limit = a->duration > 0 ? a->duration : 0.0;
    if (a->duration < 0) QVAL_Log(3, "Warning: Asset duration is not currently known - using %f\n", 0.0);
    if (x < lower) {
        a->loopEnd = lower;
        QVAL_Log(3, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n", x,
                 lower, lower);
    } else if (x > limit) {
        a->loopEnd = limit;
        QVAL_Log(3, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", x, limit);
    } else {
        a->loopEnd = x;
    }
}

int setLoopPoint(int32_t id, double seconds, bool start)
{
    auto setOn = [&](AudioNoise* v, double at) {
        if (start) v->SetLoopStart(at);
        else v->SetLoopEnd(at);
    };
    return forVoiceOrAsset(
        id,
        [&](AudioNoise* v) {
            if (!Audio_FindAsset(v->assetId)) return Qval_AssetGone();
            if (Audio_IsQueueId(v->assetId)) return queueNoLoop();
            setOn(v, seconds);
            return int(QVAL_OK);
        },
        [&](SoundAsset* a) {
            if (a->isQueue) return queueNoLoop();
            if (a->duration <= 0) return QVAL_SetLastError(QVAL_FAILED, "Audio asset did not have a valid duration\n");
            if (start) clipLoopStart(a, seconds);
            else clipLoopEnd(a, seconds);
            // Voices get the clipped value the asset kept, not the caller's. Each voice then clips
            // it once more against its own loop points, which may differ from the asset's.
            const double stored = start ? a->loopStart : a->loopEnd;
            forVoicesOf(id, [&](AudioNoise* v) { setOn(v, stored); });
            return int(QVAL_OK);
        });
}

int getLoopPoint(int32_t id, double* seconds, bool start)
{
    return readVoiceOrAsset(
        id, seconds, [&](AudioNoise* v) { return v->HasSource() ? (start ? v->loopStart : v->loopEnd) : 0.0; },
        [&](SoundAsset* a) { return start ? a->loopStart : a->loopEnd; });
}
} // namespace

// Each point is clipped against the other, so the order matters when a region moves. To go from
// 2-4 to 6-8, set the end first: a start of 6 would otherwise be cut to 4.
int QVAL_LoopSetStart(int32_t id, double seconds) { return setLoopPoint(id, seconds, true); }
int QVAL_LoopSetEnd(int32_t id, double seconds) { return setLoopPoint(id, seconds, false); }
int QVAL_LoopGetStart(int32_t id, double* seconds) { return getLoopPoint(id, seconds, true); }
int QVAL_LoopGetEnd(int32_t id, double* seconds) { return getLoopPoint(id, seconds, false); }

int QVAL_PopEndOfPlaybackEvent(QVAL_EndOfPlaybackRecord* out)
{
    if (!out) return Qval_Missing();
    EndOfPlaybackTracker* t = tracker();
    // A missing tracker and an empty list both answer QVAL_NOTHING, so a caller can pop until that
    // value appears.
    if (!t || !t->Pop(out)) return QVAL_NOTHING;
    return QVAL_OK;
}
