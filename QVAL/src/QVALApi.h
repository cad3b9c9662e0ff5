// The flat QVAL_ interface of the audio engine: assets, voices and playback
// control, end-of-playback records, engine settings, emitters, buses,
// effects, the listener, audio groups, play queues, sync groups and capture
// inputs. Every call returns a QVAL_Result and leaves its failure text for
// QVAL_GetLastError.
#pragma once
#include <cstdint>

// Id spaces.
enum : int32_t {
    // The bases lie 100000 apart, so an id's range tells which space it belongs to: 300007 is 7
    // above the stream base. Up to the voices, a space has room for 100000 ids before it meets the
    // next one.
    QVAL_BUFFER_SOUND_BASE = 100000,
    QVAL_QUEUE_BASE = 200000,
    QVAL_STREAM_BASE = 300000,
    QVAL_VOICE_BASE = 400000,
};

// The request handed to QVAL_AudioPlay. The defaults describe a plain, unlooped playback at gain 1
// and pitch 1, so a caller sets just what differs. x, y and z matter for mode 1 and emitter for
// mode 2.
struct AudioPlayParams {
    int32_t mode = 0;           // 0 plain, 1 at a position, 2 on an emitter
    // -1 lies outside every id space above, so a request whose sound was not filled in names no
    // asset.
    int32_t sound = -1;
    double priority = 0.0;
    uint8_t loop = 0;
    double gain = 1.0;
    // Negative because 0.0 is itself a place to start from: -1.0 cannot be mistaken for a chosen
    // offset.
    double offset = -1.0;
    double pitch = 1.0;
    int32_t listenerMask = 1;
    float x = 0, y = 0, z = 0;
    float falloffRef = 0;
    float falloffMax = 1;
    float falloffFactor = 1;
    int32_t emitter = -1;
};

struct AudioSoundDescription {
    const char* name;
    const char* streamPath;     // null: none
    int32_t type;
    float gain;
    // groupId and groupIndex are the same pair that QVAL_AudioSetData takes, so the two calls must
    // agree on them for the data to reach this sound.
    int32_t groupId;
    int32_t groupIndex;
    float duration;
};

// assetId is part of the record, so the reader need not ask QVAL_AudioGetIdFromVoice about a voice
// that has already ended.
struct QVAL_EndOfPlaybackRecord {
    int32_t voiceId;
    int32_t assetId;
    uint8_t wasStopped;
};

struct QVAL_QueueEvent {
    int32_t queueId;
    int32_t hostBufferId;
    uint8_t shutdown;
};

struct QVAL_DebugSignal {
    float* samples;
    int32_t channels;
    int32_t frames;
};

struct QVAL_DebugRecord {
    int32_t source;
    int32_t buffer;
    const char* bufferName;
    int32_t bus;
    int32_t queued;
    // An integer here, while QVAL_AudioGetGain reports a float, so the two cannot be compared
    // without converting.
    int32_t gain;
    int32_t position;
    float progress;
    int32_t state;
};

struct QVAL_ListenerInfo {
    const char* name;
    int32_t mask;
    int32_t index;
};

// ---- engine ----
int QVAL_SubTick();
// The return value is the result code, so the answer travels through the pointer. Test for QVAL_OK
// before using what it points to.
int QVAL_EngineGetSampleRate(int32_t* rate);
int QVAL_EngineSetFalloffModel(uint32_t model);
int QVAL_EngineGetFalloffModel(uint32_t* model);
int QVAL_EngineSetNumVoices(int32_t count);
int QVAL_EngineGetNumVoices(int32_t* count);
int QVAL_EngineSetDebugMode(uint8_t on);
// Pairs with QVAL_EngineReleaseDebugSignal. The release takes no argument, so finish with the
// samples of one signal and release it before acquiring another.
int QVAL_EngineAcquireDebugSignal(QVAL_DebugSignal* out);
int QVAL_EngineReleaseDebugSignal();
// Ask for this count before calling QVAL_EngineGetDebugInfo: that call takes an array without its
// capacity, so the caller alone makes sure the array is large enough.
int QVAL_EngineGetDebugInfoCount(int32_t* count);
int QVAL_EngineGetDebugInfo(QVAL_DebugRecord* out);
// Three figures, because a table can have free slots: with emitters 0, 1 and 4 in use the last
// index is 4 while the active count is 3.
int QVAL_EngineGetNumEmitters(int32_t* lastIndex, int32_t* tableSize, int32_t* activeCount);
int QVAL_DbToLin(double decibels, double* out);
int QVAL_LinToDb(double linear, double* out);

// ---- assets ----
int QVAL_AudioAssetCreate(const AudioSoundDescription* description, int32_t* index);
// `available`: how many bytes the caller's memory holds from `data` on.
int QVAL_AudioSetData(int32_t groupId, int32_t groupIndex, const void* data, uint64_t available);
int QVAL_BufferSoundCreate(const void* samples, int32_t hostBufferId, int32_t format, int32_t rate, int32_t offset,
                           int32_t length, int32_t channels, int32_t* id);
// hostBufferId is an out parameter here and an input of QVAL_BufferSoundCreate, which lets the
// runtime match the freed sound to its own buffer.
int QVAL_BufferSoundFree(int32_t id, int32_t* hostBufferId);
int QVAL_StreamCreate(const char* path, uint8_t compressed, int32_t* id);
int QVAL_StreamFree(int32_t id);
// Sizes the array for QVAL_AudioList, which is given no capacity. Creating or freeing assets
// between the two calls makes the count stale.
int QVAL_AudioGetNumAssets(int32_t* count);
int QVAL_AudioList(int32_t* ids);
int QVAL_AudioGetDuration(int32_t id, float* seconds);
int QVAL_AudioGetStreamPath(int32_t id, const char** path);
int QVAL_AudioGetGroupId(int32_t id, int32_t* group);
int QVAL_AudioGetType(int32_t id, int32_t* type);
int QVAL_AudioGetName(int32_t id, const char** name);
int QVAL_Find(const char* name, int32_t* index);

// ---- voices ----
int QVAL_AudioPlay(const AudioPlayParams* params, uint32_t* voiceId);
int QVAL_AudioStop(int32_t id);
int QVAL_AudioStopAll(uint8_t immediate);
int QVAL_AudioPause(int32_t id);
int QVAL_AudioResume(int32_t id);
int QVAL_AudioPauseAll();
int QVAL_AudioResumeAll();
int QVAL_AudioIsPlaying(int32_t id, uint8_t* out);
int QVAL_AudioIsPaused(int32_t id, uint8_t* out);
int QVAL_AudioExists(int32_t id, uint8_t* out);
// The asset id comes back unsigned although the other calls take int32_t. The id spaces listed
// above fit both types, so a cast keeps the value.
int QVAL_AudioGetIdFromVoice(int32_t voiceId, uint32_t* assetId);
// With a time in milliseconds the change is spread out, so a gain read back soon afterwards need
// not yet equal the one asked for.
int QVAL_AudioSetGain(int32_t id, float gain, int32_t milliseconds);
int QVAL_AudioGetGain(int32_t id, float* gain);
int QVAL_AudioSetPitch(int32_t id, float pitch);
int QVAL_AudioGetPitch(int32_t id, float* pitch);
int QVAL_AudioSetPlaybackPosition(int32_t id, float seconds);
int QVAL_AudioGetPlaybackPosition(int32_t id, float* seconds);
int QVAL_AudioSetListenerMask(int32_t voiceId, int32_t mask);
int QVAL_AudioGetListenerMask(int32_t id, int32_t* mask);
int QVAL_LoopSetState(int32_t voiceId, uint8_t loop);
int QVAL_LoopGetState(int32_t voiceId, uint8_t* loop);
int QVAL_LoopSetStart(int32_t id, double seconds);
int QVAL_LoopSetEnd(int32_t id, double seconds);
int QVAL_LoopGetStart(int32_t id, double* seconds);
int QVAL_LoopGetEnd(int32_t id, double* seconds);
int QVAL_PopEndOfPlaybackEvent(QVAL_EndOfPlaybackRecord* out);

// ---- emitters ----
int QVAL_EmitterCreate(int32_t* index);
int QVAL_EmitterExists(int32_t index, uint8_t* out);
int QVAL_EmitterFree(int32_t index);
int QVAL_EmitterGetBus(int32_t index, int32_t* bus);
int QVAL_EmitterGetGain(int32_t index, float* gain);
int QVAL_EmitterGetPitch(int32_t index, float* pitch);
int QVAL_EmitterGetListenerMask(int32_t index, int32_t* mask);
// Needs room for three floats. The setter takes doubles, so a value such as 0.1 comes back rounded
// to float and should not be compared for exact equality.
int QVAL_EmitterGetPosition(int32_t index, float* xyz);
int QVAL_EmitterGetVelocity(int32_t index, float* xyz);
int QVAL_EmitterSetPosition(int32_t index, double x, double y, double z);
int QVAL_EmitterSetVelocity(int32_t index, double x, double y, double z);
int QVAL_EmitterSetBus(int32_t index, int32_t bus);
int QVAL_EmitterSetFalloff(int32_t index, double reference, double maximum, double factor);
int QVAL_EmitterSetGain(int32_t index, double gain, int32_t milliseconds);
int QVAL_EmitterSetListenerMask(int32_t index, int32_t mask);
int QVAL_EmitterSetPitch(int32_t index, double pitch);

// ---- buses and effects ----
int QVAL_BusCreate(int32_t* handle);
int QVAL_BusDestroy(int32_t handle);
int QVAL_BusGetEffect(int32_t handle, int32_t slot, int32_t* effect);
int QVAL_BusSetEffect(int32_t handle, int32_t slot, int32_t effect);
int QVAL_BusClearEffect(int32_t handle, int32_t slot);
int QVAL_BusClearEmitters(int32_t handle);
int QVAL_BusGetNumEmitters(int32_t handle, int32_t* count);
// Size the array with QVAL_BusGetNumEmitters first, since no capacity is passed.
int QVAL_BusGetEmitterIds(int32_t handle, int32_t* ids);
int QVAL_BusGetParameter(int32_t handle, int32_t parameter, double* value);
int QVAL_BusSetParameter(int32_t handle, int32_t parameter, double value);
// The record comes without a length, so it must hold as many doubles as the given kind reads.
int QVAL_EffectCreate(int32_t kind, const double* record, uint32_t* handle);
int QVAL_EffectFree(int32_t handle);
int QVAL_EffectSetParameter(int32_t handle, int32_t parameter, double value);
int QVAL_EffectSetChild(int32_t handle, int32_t component, int32_t child);

// ---- listener ----
int QVAL_ListenerGetCount(int32_t* count);
// Needs room for twelve floats, as many numbers as the setters take together: three for position,
// three for velocity and six for orientation.
int QVAL_ListenerGetData(int32_t index, float* twelve);
int QVAL_ListenerGetGain(int32_t index, float* gain);
int QVAL_ListenerGetInfo(int32_t index, QVAL_ListenerInfo* info);
int QVAL_ListenerGetGlobalMask(int32_t* mask);
int QVAL_ListenerSetGlobalMask(int32_t mask);
int QVAL_ListenerSetGain(int32_t index, float gain);
int QVAL_ListenerSetPosition(int32_t index, double x, double y, double z);
int QVAL_ListenerSetVelocity(int32_t index, double x, double y, double z);
int QVAL_ListenerSetOrientation(int32_t index, double ax, double ay, double az, double ux, double uy, double uz);

// ---- audio groups ----
int QVAL_GroupCreate(const char* name, const char* path, int32_t* id);
// Size the array with QVAL_GroupGetNumAssets for the same group first, since no capacity is
// passed.
int QVAL_GroupGetAssetIds(int32_t group, int32_t* ids);
int QVAL_GroupGetNumAssets(int32_t group, int32_t* count);
int QVAL_GroupGetNumGroups(int32_t* count);
int QVAL_GroupGetGain(int32_t group, float* gain);
int QVAL_GroupSetGain(int32_t group, float gain, int32_t milliseconds);
int QVAL_GroupGetState(int32_t group, int32_t* state);
int QVAL_GroupGetLoadProgress(int32_t group, double* progress);
int QVAL_GroupGetName(int32_t group, const char** name);
int QVAL_GroupGetPath(int32_t group, const char** path);
int QVAL_GroupLoad(int32_t group, const void* data);
int QVAL_GroupUnload(int32_t group);
// One call has room for one group, so several loads that finish together take several calls to
// collect.
int QVAL_GroupPopLoadedEvent(int32_t* group);
int QVAL_GroupPopFreedData(const void** data);
int QVAL_GroupStopAll(int32_t group);

// ---- play queues ----
int QVAL_QueueCreate(int32_t format, int32_t rate, int32_t channels, uint8_t reportsBuffers, int32_t* id);
int QVAL_QueueBuffer(int32_t queueId, const void* samples, int32_t hostBufferId, int32_t offset, int32_t length,
                     uint32_t* voiceId);
int QVAL_QueueFree(int32_t queueId);
int QVAL_QueueGetNumBuffers(int32_t id, int32_t* count);
// Counts the events over all queues, as it takes no queue id. Use it to size the array for
// QVAL_QueueGetEvents, whose records carry the queueId.
int QVAL_QueueGetNumEvents(int32_t* count);
int QVAL_QueueGetEvents(QVAL_QueueEvent* out);

// ---- sync groups ----
int QVAL_SyncGroupCreate(uint8_t looping, int32_t* index);
int QVAL_SyncGroupFree(int32_t index);
int QVAL_SyncGroupAddSound(int32_t index, int32_t assetId, int32_t* track);
int QVAL_SyncGroupPlay(int32_t index);
int QVAL_SyncGroupPause(int32_t index);
int QVAL_SyncGroupResume(int32_t index);
int QVAL_SyncGroupStop(int32_t index);
int QVAL_SyncGroupGetPlaybackPosition(int32_t index, float* seconds);
int QVAL_SyncGroupIsPlaying(int32_t index, uint8_t* out);
int QVAL_SyncGroupIsPaused(int32_t index, uint8_t* out);

// ---- capture inputs ----
int QVAL_InputGetCount(int32_t* count);
int QVAL_InputGetInfo(int32_t device, const char** name);
int QVAL_InputGetNumActive(int32_t* count);
// Takes a device index and yields a handle. The stop, byte count and read calls want that handle,
// not the index, and mixing the two addresses the wrong input.
int QVAL_InputStart(int32_t device, int32_t* handle);
int QVAL_InputStop(int32_t handle);
int QVAL_InputGetAvailableBytes(int32_t handle, int32_t* bytes);
// destination must have room for the given number of bytes; QVAL_InputGetAvailableBytes tells
// beforehand how many are waiting.
int QVAL_InputRead(int32_t handle, void* destination, int32_t bytes);
