// The library's engine state behind the flat QVAL_ interface: gain ramps,
// emitters, sound assets, voices, the end-of-playback tracker, the listener,
// audio groups and the process-wide tables that join them.
#pragma once
#include "QVAL/src/AudioMixer.h"
#include "QVAL/src/QVAL.h"
#include "QVAL/src/QVALApi.h"
#include "QVAL/src/QVOpenAL/QVOpenAL.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// Shared failure texts of the calls.
inline int Qval_Missing() { return QVAL_SetLastError(QVAL_MISSING_PARAMETER, "A given parameter was nullptr\n"); }
// These helpers pass on the code that QVAL_SetLastError returns, so a call can record the text and
// leave in one return statement.
inline int Qval_NoAsset() { return QVAL_SetLastError(QVAL_INVALID_HANDLE, "Index did not map to an existing audio asset\n"); }
inline int Qval_NoVoice() { return QVAL_SetLastError(QVAL_NOT_SOUND, "Sound instance did not map to a valid voice\n"); }
inline int Qval_AssetGone() { return QVAL_SetLastError(QVAL_FAILED, "Sound instance did not map to a valid audio asset\n"); }

// ---- gain ramps ----
struct GainRamp {
    // A linear fade of one value. Whoever embeds it must keep its address fixed and cancel it
    // before being freed, since the running list stores a pointer to it while a fade is under way.
    float current = 1.0f;
    float start = 1.0f;
    float target = 1.0f;
    float delta = 0.0f;
    // Both times are in nanoseconds of the QVAL_NowNs clock, and inverseDuration is one over their
    // difference, which spares a division at each update.
    int64_t startTime = 0;
    int64_t endTime = 0;
    float inverseDuration = 0.0f;
};
void GainRamp_Init(GainRamp* ramp, float value);
float GainRamp_Get(const GainRamp* ramp);
// A length of zero or less sets the value at once and ends a running fade.
void GainRamp_Set(GainRamp* ramp, float target, int64_t milliseconds);
bool GainRamp_Update(GainRamp* ramp);
// The same two with the clock's reading given.
void GainRamp_SetAt(GainRamp* ramp, float target, int64_t milliseconds, int64_t now);
// Returns false once the end is reached; GainRamp_UpdateAll uses that to drop the node.
bool GainRamp_UpdateAt(GainRamp* ramp, int64_t now);
// Takes every node of the ramp off the running list.
void GainRamp_Cancel(GainRamp* ramp);
// The running list: nodes holding the ramp, and the whole length.
int GainRamp_ActiveNodes(const GainRamp* ramp);
// One pass over the running list (the tick's step).
void GainRamp_UpdateAll();

// Emitters, assets and voices point at one another, so these names are declared before their
// definitions.
struct AudioNoise;
struct SoundAsset;

// ---- emitters ----
struct AudioEmitter {
    AudioEmitter();
    ~AudioEmitter();
    // Not copyable, because the running ramp list and the bus refer to the emitter by address.
    AudioEmitter(const AudioEmitter&) = delete;
    AudioEmitter& operator=(const AudioEmitter&) = delete;
    // Restores the defaults, empties the voice list and moves the emitter to the main bus if there
    // is a mixer. It leaves active false.
    void Reset();
    void AddVoice(AudioNoise* voice);
    void RemoveVoice(AudioNoise* voice);
    MixerBus* GetBus() const { return bus; }
    // With the mixer's lock held.
    void SetBus(MixerBus* newBus);

    float position[3] = {};
    float velocity[3] = {};
    // False marks a slot that QVAL_EmitterCreate may hand out again, and Audio_FindEmitter treats
    // it as not existing.
    bool active = false;
    float falloffReference = 100.0f;
    float falloffMax = 100000.0f;
    float falloffFactor = 1.0f;
    GainRamp gain;
    float pitch = 1.0f;
    // The constructor replaces this default through Reset with the engine's global mask of that
    // moment.
    uint32_t listenerMask = 1;
    // Not owned. Entries can be null, or can point at voices that have ended, until AddVoice
    // reuses the slot.
    std::vector<AudioNoise*> voices;
    // Null until a mixer has placed the emitter on a bus, so test it before use.
    MixerBus* bus = nullptr;
};

// ---- sound assets ----
struct SoundAsset {
    std::string name;
    // Like every embedded ramp, it must be off the running list before the asset is deleted.
    GainRamp gain;
    float pitch = 1.0f;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    const uint8_t* data = nullptr;
    uint64_t dataAvailable = 0;   // bytes the caller vouches for at `data`
    int32_t hostBufferId = -1;
    // Separate from groupId below, which is the field the group calls compare with a group's id.
    int32_t groupIndex = 0;
    int32_t buffer = -1;
    uint8_t streamed = 0;
    uint8_t compressed = 0;
    uint8_t decodeOnLoad = 0;
    uint8_t excluded = 0;
    const uint8_t* compressedData = nullptr;
    int32_t compressedLength = 0;
    std::string streamPath;
    double duration = -1.0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    float startPosition = 0.0f;
    int32_t groupId = 0;
    int32_t queueFormat = 0;
    int32_t queueChannels = 0;
    AudioNoise* queueVoice = nullptr;
    uint8_t isQueue = 0;
    uint8_t queueReportsBuffers = 0;
};
SoundAsset* Audio_FindAsset(int32_t id);
bool Audio_IsQueueId(int32_t id);
void Prepare(SoundAsset* asset);
void FreeALBuffer(SoundAsset* asset);
uint32_t DecodeMemoryStream(SoundAsset* asset);
void SoundAsset_ReadInfo(SoundAsset* asset);
void SoundAsset_Destroy(SoundAsset* asset);
void Audio_PrepareGroupAssets(int32_t groupId);
bool Audio_GroupHasNoVoices(int32_t groupId);

// ---- voices ----
struct PlayRequest {
    int32_t kind = 0;
    float x = 0, y = 0, z = 0;
    float falloffRef = 0, falloffMax = 1.0f, falloffFactor = 1.0f;
    SoundAsset* asset = nullptr;
    int32_t assetId = -1;
    AudioEmitter* emitter = nullptr;
    // The default of -1 is an index that Audio_FindEmitter turns down, so an unset request cannot
    // reach an emitter by accident.
    int32_t emitterIndex = -1;
    float priority = 0;
    uint8_t loop = 0;
    float gain = 1.0f;
    float offset = -1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;

    void Init(int32_t assetId, int32_t emitterIndex, double priority, uint8_t loop);
    void FromParams(const AudioPlayParams& params);
    void ForAsset(int32_t assetId, double priority, uint8_t loop);
    bool Validate() const;
    int32_t Play();
};

struct AudioNoise {
    uint8_t active = 0;
    uint8_t stopping = 0;
    uint8_t taskDecoded = 0;
    int32_t sourceIndex = -1;
    uint32_t voiceId = 0;
    // An id rather than a pointer: QVAL_GroupStopAll looks the asset up each time and passes over
    // the voice if there is none.
    int32_t assetId = 0;
    float priority = 1.0f;
    uint8_t looping = 0;
    GainRamp gainRamp;
    float startOffset = 0.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    // Not owned. AudioEmitter::RemoveVoice sets it to null when the emitter lets the voice go.
    AudioEmitter* emitter = nullptr;
    double loopStart = 0.0;
    double loopEnd = 0.0;

    // Tells whether source calls may be made for this voice. A voice that is stopping counts as
    // having none even while sourceIndex is still set, so changes to its emitter no longer reach
    // it.
    bool HasSource() const { return active && !stopping && sourceIndex != -1; }
    uint32_t Source() const;
    void Setup(const PlayRequest& request);
    void ConfigureSource(const PlayRequest& request);
    float GetGain() const;
    float GetPitch() const;
    float GetStartOffset() const;
    MixerBus* GetBus() const;
    double GetEffectiveLoopEnd() const;
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    void SetLoopState(uint8_t flag);
    // Needed before a voice's memory goes, since a running fade is listed by the address of
    // gainRamp.
    void CancelRamps() { GainRamp_Cancel(&gainRamp); }
};
AudioNoise* Audio_FindVoice(uint32_t voiceId);
AudioNoise* Audio_GetSoundSourceToPlay(int32_t assetId, float priority);
bool Audio_StartSoundNoise(SoundAsset* asset, AudioNoise* voice);
// Unloading a group passes false for immediate, and freeing an emitter passes true.
void Audio_StopSoundNoise(AudioNoise* voice, bool immediate);
void Audio_ReleaseVoice(AudioNoise* voice);
bool Audio_NoiseIsPlaying(const AudioNoise* voice);
bool Audio_NoiseIsPaused(const AudioNoise* voice);
int32_t Audio_GetFalloffModelAL(uint32_t model);
AudioEmitter* Audio_FindEmitter(int32_t index);
void Audio_ProcessQueueBuffers(AudioNoise* voice, int32_t queueId, uint8_t shutdown);

// Reads and clears the source layer's error and logs it (never fails a call).
uint32_t Audio_CheckALError(const char* step, const char* function, int line);
// A macro, so that the function and line are those of the place of use. Inside a lambda __func__
// names the lambda's call operator, so the step text has to say which call it was.
#define QVAL_AL_CHECK(step) Audio_CheckALError(step, __func__, __LINE__)

// ---- end of playback ----
class EndOfPlaybackTracker {
public:
    void NoteStarted(int32_t sourceIndex, uint32_t voiceId, int32_t assetId);
    void NoteStopped(int32_t sourceIndex);
    void NoteFinished(std::vector<uint32_t>& sourceIds);
    void Tick();
    void Flush();
    bool Pop(QVAL_EndOfPlaybackRecord* out);
    // A record of the voice already finished but not yet handed out becomes
    // stopped (a failed decoding task whose source the mixer stopped first).
    void MarkFinishedStopped(uint32_t voiceId);
    size_t PendingCount();

private:
    size_t dueCount(int32_t id) const;
    std::map<int32_t, std::deque<QVAL_EndOfPlaybackRecord>> m_perSource;
    std::deque<int32_t> m_due;
    std::deque<QVAL_EndOfPlaybackRecord> m_finished;
    HostMutex m_lock;
};

// ---- listener ----
struct AudioListener {
    float position[3] = {};
    float velocity[3] = {};
    float at[3] = {0, 0, -1};
    float up[3] = {0, 0, 1};
    float gain = 1.0f;
    void SetPosition(float x, float y, float z);
    void SetVelocity(float x, float y, float z);
    void SetOrientation(float ax, float ay, float az, float ux, float uy, float uz);
    void SetGain(float g);
    void Update();
};

// ---- audio groups ----
struct AudioGroup {
    // 0 is unloaded, 1 loading, 2 loaded and 3 unloading, and a group passes through them in that
    // order and back to 0. The loader thread does not write it.
    int32_t state = 0;
    uint32_t id = 0;
    uint32_t loadCounter = 0;
    std::atomic<uint32_t> loadProgress{0};
    uint8_t loaderStarted = 0;
    // The loader thread sets this as its last act, and AudioGroupManager::Tick reads it to move
    // the group to state 2. It is atomic because the two run on different threads.
    std::atomic<uint8_t> loaded{0};
    // The caller's block, held but not copied. It must stay valid until QVAL_GroupPopFreedData
    // hands it back.
    const uint8_t* data = nullptr;
    std::string name;
    std::string path;
    HostThread loader;
    std::vector<SoundAsset*> assets;
    GainRamp gainRamp;

    void AddAsset(SoundAsset* asset);
    void SetState(int32_t s);
    void Destroy();
};
// Owns the groups and moves them between states. Load and Unload only begin a change; Tick
// completes it, so it has to be called regularly, and the results are collected through the two
// Pop methods.
class AudioGroupManager {
public:
    AudioGroup* Create(const char* name, const char* path);
    AudioGroup* Find(int32_t id);
    double GetLoadProgress(int32_t id);
    bool IsLoaded(int32_t id);
    bool Load(int32_t id, const uint8_t* data);
    bool Unload(int32_t id);
    void Tick();
    int32_t PopLoaded();
    const uint8_t* PopFreedData();
    size_t Count() const { return m_groups.size(); }
    void DestroyAll();

private:
    std::unordered_map<int32_t, AudioGroup*> m_groups;
    // Counts up from 0 and starts again only in DestroyAll, so an id is not given out twice in
    // between.
    int32_t m_nextGroupId = 0;
    std::deque<int32_t> m_loadedIds;
    // Blocks the engine has finished with, oldest first, waiting for the host to take them.
    std::deque<const uint8_t*> m_freedData;
    // AudioGroup::SetState and AudioGroup::Destroy add to the two queues above.
    friend struct AudioGroup;
};

// ---- the engine state ----

struct EngineState {
    // An asset's id is its position here. Entries can be null, so the group calls test them.
    std::vector<SoundAsset*> assets;
    std::vector<std::string> assetNames;
    std::unordered_map<std::string, int32_t> assetIndex;
    std::vector<SoundAsset*> bufferSounds;
    std::vector<SoundAsset*> queues;
    std::vector<SoundAsset*> streams;
    std::vector<AudioNoise*> voices;
    // An emitter's index is its position here. Freed emitters stay as inactive entries, so the
    // table does not shrink when one is freed.
    std::vector<AudioEmitter*> emitters;
    AudioGroupManager groups;
    std::deque<QVAL_QueueEvent> queueEvents;
    // Can be null, so AudioEmitter::SetBus tests it before it asks for a source's name.
    uint32_t* sourceNames = nullptr;
    int32_t sourceCount = 0;
    AudioListener* listener = nullptr;
    std::atomic<EndOfPlaybackTracker*> playbackEvents{nullptr};
    uint32_t falloffModel = 0;
    // Copied into an emitter when it is reset; emitters already in use keep the mask they have.
    uint32_t globalListenerMask = 1;
    uint32_t nextVoiceId = 400001;
    bool initialised = false;
};
EngineState& Engine();
// Stops every capturing input and forgets them all (shut-down).
void Inputs_StopAll();
uint32_t Audio_SourceName(int32_t sourceIndex);
