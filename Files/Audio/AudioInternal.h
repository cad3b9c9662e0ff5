// The audio module's own record and what its files share: the guard of
// every library call, the bus and effect struct classes and the registries
// that find them.
#pragma once
#include "Files/Audio/Audio.h"
#include "Files/Script/Script.h"
#include "QVAL/src/Effects.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

constexpr int kAudioBusSlots = 8;
constexpr int32_t kSoundRefTag = 0x1000002;
// The smallest positive normal double: the lowest pitch a play takes.
constexpr double kSmallestPitch = 2.2250738585072014e-308;
// The text of a number pair in DsMap_CreateFromPairs.
constexpr const char* kNoText = nullptr;

// A mixer bus as scripts see it (object kind 26).
class AudioBusStruct : public CScriptObject {
public:
    explicit AudioBusStruct(int32_t handle);
    ~AudioBusStruct() override;
    bool Mark(uint32_t* bitmap, int capacity) override;
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    // On the main thread, before the collector hands the struct to the free
    // thread: the library bus goes here.
    void PreFree() override;
    void ReleaseAudio();

    bool released = false;
    int32_t busHandle = 0;
    CScriptObject* effectSlots[kAudioBusSlots] = {};
};

// An effect description and its values (object kind 27); each bus slot it
// occupies holds one library effect made from it.
class AudioEffectStruct : public CScriptObject {
public:
    AudioEffectStruct(int32_t kind);
    ~AudioEffectStruct() override;
    bool Mark(uint32_t* bitmap, int capacity) override;
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    // On the main thread, before the collector hands the struct to the free
    // thread: the library effects go here.
    void PreFree() override;
    void ReleaseAudio();

    bool released = false;
    // A new library effect with the current values (-1 on failure).
    int32_t CreateInstance();
    void SetParam(int index, double value);
    const ParameterDescriptor* ParamInfo(int* count) const { return Effect_GetParameters(kind, count); }

    int32_t kind = 0;
    std::vector<double> params;
    std::vector<int32_t> instances;
    // The EQ's eight component structs (null for the other kinds).
    CScriptObject* components[8] = {};
};

// A group data file read and waiting to be handed to the library.
struct AudioGroupLoadRecord {
    int32_t group = -1;
    std::string path;
    int32_t state = 2;
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

struct AudioModuleState {
    int state = 0;              // 0 not started, 1 running, 2 quit
    bool noAudio = false;
    bool throwOnError = false;
    bool wallpaper = false;
    AudioBusStruct* mainBus = nullptr;
    std::unordered_map<int32_t, AudioBusStruct*> busMap;
    std::unordered_set<int32_t> checkedStreams;
    std::vector<AudioEffectStruct*> effectStructs;
    std::vector<AudioGroupLoadRecord> groupLoads;   // newest first
};
AudioModuleState& Audio_Record();

// The guard: false when the call must not reach the library (silently under
// "-noaudio", with the warning naming the call while it is not running).
bool Audio_Guard(const char* name);
// Guard, call, check: true when the call ran and succeeded.
#define AUDIO_CALL(name, call) (Audio_Guard(name) && Audio_CheckResult(call) == QVAL_OK)

// The calls a video's sound is played through (registered with the video
// player while the module runs).
struct VideoSoundOps;
const VideoSoundOps& Audio_VideoSoundOps();
// What the debug overlay's Audio window reads (registered with the overlay
// while the module runs).
struct OverlayAudioOps;
const OverlayAudioOps& Audio_OverlayOps();

AudioBusStruct* AudioBus_FromObject(CScriptObject* object);
AudioEffectStruct* AudioEffect_FromObject(CScriptObject* object);

// The struct value of a bus or effect; undefined for null.
inline RValue Audio_StructValue(CScriptObject* o)
{
    if (!o) return RValue_Undefined();
    RValue v;
    v.obj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}
// The bus struct for a handle (the main bus included), or null.
AudioBusStruct* AudioBus_Construct(int32_t handle);
// Drops the registries' structs; the collector frees them. With release
// set the main bus leaves the root set (end of a pass).
void AudioStructs_Reset(bool release);
