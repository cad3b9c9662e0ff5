// The guarded facade: every call the runtime makes into the audio library
// passes the guard, and its result code goes through Audio_CheckResult. The
// per-frame tick turns the library's records (ended voices, finished queue
// blocks, loaded groups, recorded bytes) into asynchronous events; the
// group data files read by audio_group_load are checked and handed over.
#include "Files/Audio/AudioInternal.h"

#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {
// Spelled low byte first: on a little-endian machine the file bytes 41 55 44 4F, "AUDO", read as
// one word give 0x4F445541.
constexpr uint32_t kAudoTag = 0x4F445541;   // "AUDO"

void postEndOfPlayback(const QVAL_EndOfPlaybackRecord& r)
{
    // Each entry is a key, a number and a text, and the leading 3 counts entries, not arguments.
    // The bool goes in as 1 or 0 because the number slot is a double.
    const int map = DsMap_CreateFromPairs(3, "sound_id", double(r.voiceId), kNoText, "asset_id", double(r.assetId), kNoText,
                                          "was_stopped", double(r.wasStopped ? 1 : 0), kNoText);
    AsyncEvent_Post(map, 80);
}

// A buffer's count goes down; below zero is reported and still kept.
void releaseBuffer(int32_t id)
{
    // A queue event can name a buffer that no longer exists. The lookup comes first so that such
    // an id is skipped here, while the caller still posts its event.
    if (id < 0 || !Buffer_Get(id)) return;
    Buffer_Release(id);
}

void tickGroups()
{
    if (!Audio_Guard("Audio_TickGroups")) return;
    // Waiting files are handed over before the loaded events are popped below.
    // Audio_QueueGroupData makes the same call, so this pass picks up records that were not yet in
    // state 2 then.
    Audio_HandOverGroupData();
    int32_t id = -1;
    while (QVAL_GroupPopLoadedEvent(&id) == QVAL_OK) {
        // The first pair carries a text, so its number is just a filler 0.0; the second is a plain
        // number and has no text.
        const int map = DsMap_CreateFromPairs(2, "type", 0.0, "audiogroup_load", "group_id", double(id), kNoText);
        AsyncEvent_Post(map, 72);
    }
    const void* data = nullptr;
    // The library held these group file blocks since QVAL_GroupLoad accepted them in
    // Audio_HandOverGroupData. Once popped here they belong to the host again and go back to the
    // memory manager.
    while (QVAL_GroupPopFreedData(&data) == QVAL_OK) {
        if (data) MemMgr_Free(const_cast<void*>(data));
        // Cleared for the next round, so a pop that succeeds without writing a pointer cannot free
        // the previous block twice.
        data = nullptr;
    }
}

void tickInputs()
{
    if (!Audio_Guard("Audio_TickInputs")) return;
    int32_t n = 0;
    if (Audio_CheckResult(QVAL_InputGetNumActive(&n)) != QVAL_OK) return;
    for (int32_t i = 0; i < n; ++i) {
        int32_t bytes = 0;
        // An input with nothing recorded, or one whose query fails, is passed over without an
        // event; the other inputs still get their turn.
        if (QVAL_InputGetAvailableBytes(i, &bytes) != QVAL_OK || bytes <= 0) continue;
        // A new buffer for each input and tick, exactly as large as the bytes on offer. Its id
        // travels with the event.
        CBuffer* buffer = new CFastBuffer(bytes, 1);
        const int id = Buffer_Add(buffer);
        if (id < 0) return;
        if (QVAL_InputRead(i, buffer->Data(), bytes) != QVAL_OK) {
            DebugConsole.Output("Error: Failed to fetch data for audio input handle %d\n", i);
            // The buffer is already registered, so it is freed by id. The pass ends here, and the
            // inputs after this one wait for the next tick.
            Buffer_Free(id);
            return;
        }
        // The library wrote straight through Data(), past the buffer's own write calls, so the
        // used size has to be noted by hand. Audio_QueueBuffer, for one, rejects a buffer whose
        // used size is 0.
        buffer->NoteUsed(bytes);
        const int map = DsMap_CreateFromPairs(3, "buffer_id", double(id), kNoText, "channel_index", double(i), kNoText,
                                              "data_len", double(bytes), kNoText);
        AsyncEvent_PostBuffer(map, id, 73);
    }
}

// A struct member by name, the prototypes' included (null when absent).
RValue* memberOf(CScriptObject* s, const char* name)
{
    // The struct's own member is tried first and then each prototype in turn, so the nearest
    // definition wins.
    for (CScriptObject* o = s; o; o = o->m_prototype)
        if (RValue* v = o->FindMember(name)) return v;
    return nullptr;
}
} // namespace

// ---- tick and quit ----

void Audio_Tick()
{
    if (!Audio_Guard("Audio_Tick")) return;
    Audio_CheckResult(QVAL_Tick());
    // The guard is asked again under this name so that a warning names the step that was held
    // back. The drain then runs until the library has no record left, one event per ended voice.
    if (Audio_Guard("Audio_GenerateEndOfPlaybackEvents")) {
        QVAL_EndOfPlaybackRecord r{};
        while (QVAL_PopEndOfPlaybackEvent(&r) == QVAL_OK) postEndOfPlayback(r);
    }
    Audio_GenerateQueueEvents();
    tickGroups();
    tickInputs();
}

// Runs the library's sub-tick alone. No events are collected here; that is left to Audio_Tick.
void Audio_SubTick()
{
    if (!Audio_Guard("Audio_SubTick")) return;
    Audio_CheckResult(QVAL_SubTick());
}

void Audio_Quit()
{
    AudioModuleState& a = Audio_Record();
    // Makes a second quit harmless: after the first one, state 2 returns here without a warning
    // from the guard.
    if (a.noAudio || a.state == 2) return;
    if (!Audio_Guard("Audio_Quit")) return;
    Audio_CheckResult(QVAL_Quit());
    // Set whatever QVAL_Quit returned. From here on the module counts as stopped, so the drain
    // below calls the library directly and does not ask the guard.
    a.state = 2;
    // The group data files the library held come back with its quit.
    const void* data = nullptr;
    while (QVAL_GroupPopFreedData(&data) == QVAL_OK) {
        if (data) MemMgr_Free(const_cast<void*>(data));
        data = nullptr;
    }
}

// ---- play parameters and play ----

AudioPlayParams AudioPlayParams_Start()
{
    // The base for every play: a caller changes just the fields it needs, as videoPlay does. The
    // -1 in sound, emitter and offset stands for "not given", and mode 0 is a play with neither
    // position nor emitter.
    AudioPlayParams p;
    p.mode = 0;
    p.sound = -1;
    p.priority = 0;
    p.loop = 0;
    p.gain = 1;
    p.offset = -1;
    p.pitch = 1;
    p.listenerMask = 1;
    p.x = p.y = p.z = 0;
    p.falloffRef = 0;
    p.falloffMax = 0;
    p.falloffFactor = 1;
    p.emitter = -1;
    return p;
}

AudioPlayParams AudioPlayParams_FromStruct(CScriptObject* s)
{
    // Starts from the defaults and overwrites only members the struct or its prototypes hold. A
    // null struct therefore gives plain defaults, with sound still -1.
    AudioPlayParams p = AudioPlayParams_Start();
    if (!s) return p;
    if (RValue* v = memberOf(s, "sound")) p.sound = RValue_ToInt32(v);
    if (RValue* v = memberOf(s, "priority")) p.priority = RValue_ToReal(v);
    if (RValue* v = memberOf(s, "loop")) p.loop = RValue_ToBool(v) ? 1 : 0;
    if (RValue* v = memberOf(s, "gain")) {
        const double g = RValue_ToReal(v);
        // A negative gain becomes 0, so -0.5 plays as 0 while 1.5 is kept.
        p.gain = g < 0 ? 0 : g;
    }
    if (RValue* v = memberOf(s, "offset")) {
        const double o = RValue_ToReal(v);
        // Exactly -1 survives as the "not given" mark, and other negatives become 0: -1 stays -1,
        // -0.5 becomes 0, 2.5 stays 2.5.
        p.offset = o == -1 ? -1 : (o >= 0 ? o : 0);
    }
    if (RValue* v = memberOf(s, "pitch")) {
        const double q = RValue_ToReal(v);
        // Keeps the pitch above zero: 0, negatives and NaN (for which the comparison is false) all
        // end at kSmallestPitch.
        p.pitch = q > kSmallestPitch ? q : kSmallestPitch;
    }
    if (RValue* v = memberOf(s, "emitter")) {
        // An emitter takes precedence: when both members are present, "position" is not read at
        // all.
        p.mode = 2;
        p.emitter = RValue_ToInt32(v);
        // The emitter's own mask replaces the default of 1. If the emitter does not exist the mask
        // stays as it was, and the id is still passed on.
        if (Audio_EmitterExists(p.emitter)) p.listenerMask = int32_t(Audio_EmitterGetListenerMask(p.emitter));
    } else if (RValue* v = memberOf(s, "position")) {
        // The mode is set before the value is looked at, so a "position" that is not a struct
        // still selects mode 1, with the default coordinates and falloff.
        p.mode = 1;
        if ((v->kind & VALUE_KIND_MASK) == VALUE_OBJECT && v->obj) {
            CScriptObject* pos = v->obj;
            auto read = [&](const char* name, float* out) {
                // A missing coordinate or falloff member leaves its default in place. Values are
                // narrowed from double to float here.
                if (RValue* m = memberOf(pos, name)) *out = float(RValue_ToReal(m));
            };
            read("x", &p.x);
            read("y", &p.y);
            read("z", &p.z);
            read("falloff_ref", &p.falloffRef);
            read("falloff_max", &p.falloffMax);
            read("falloff_fac", &p.falloffFactor);
        }
    }
    // Read last on purpose of order: an explicit "listener_mask" must override the one taken from
    // the emitter above.
    if (RValue* v = memberOf(s, "listener_mask")) p.listenerMask = RValue_ToInt32(v);
    return p;
}

int32_t Audio_SoundPlay(const AudioPlayParams& params)
{
    if (!Audio_Guard("Audio_SoundPlay")) return -1;
    AudioModuleState& a = Audio_Record();
    // Stays null or empty for a sound that is not streamed, and the file check below is then
    // skipped.
    const char* path = nullptr;
    Audio_CheckResult(QVAL_AudioGetStreamPath(params.sound, &path));
    // The file is looked up until it has been found once; then the sound's id is remembered and
    // later plays skip the disk. A missing file is not remembered, so the next play looks again.
    if (path && path[0] && !a.checkedStreams.count(params.sound)) {
        char full[kFilePathCapacity];
        FileSystem_FullPath(full, path);
        if (full[0] && FileSystem_Exists(full)) {
            a.checkedStreams.insert(params.sound);
        } else {
            Audio_ReportError("Failed to find streamed sound with path '%s'\n", path);
            return -1;
        }
    }
    // The library's ids are unsigned and the runtime's signed. The start value 0xFFFFFFFF converts
    // to -1, the runtime's "no voice".
    uint32_t voice = uint32_t(-1);
    if (Audio_CheckResult(QVAL_AudioPlay(&params, &voice)) != QVAL_OK) return -1;
    return int32_t(voice);
}

void Audio_SoundStop(int32_t id)
{
    if (Audio_Guard("Audio_SoundStop")) Audio_CheckResult(QVAL_AudioStop(id));
}
void Audio_SoundPause(int32_t id)
{
    if (Audio_Guard("Audio_SoundPause")) Audio_CheckResult(QVAL_AudioPause(id));
}
void Audio_SoundResume(int32_t id)
{
    if (Audio_Guard("Audio_SoundResume")) Audio_CheckResult(QVAL_AudioResume(id));
}
bool Audio_SoundIsPaused(int32_t id)
{
    uint8_t out = 0;
    // The output is read only after the call has succeeded, so a blocked or failed call answers
    // false. The two queries below work the same way.
    return AUDIO_CALL("Audio_SoundIsPaused", QVAL_AudioIsPaused(id, &out)) && out;
}
bool Audio_SoundIsPlaying(int32_t id)
{
    uint8_t out = 0;
    return AUDIO_CALL("Audio_SoundIsPlaying", QVAL_AudioIsPlaying(id, &out)) && out;
}
bool Audio_SoundExists(int32_t id)
{
    uint8_t out = 0;
    return AUDIO_CALL("Audio_SoundExists", QVAL_AudioExists(id, &out)) && out;
}
const char* Audio_SoundGetName(int32_t id)
{
    const char* name = nullptr;
    // Callers get a printable name in every case: a held-back call, a failed call and a null name
    // all give the same text.
    if (!AUDIO_CALL("Audio_SoundGetName", QVAL_AudioGetName(id, &name)) || !name) return "<undefined>";
    return name;
}

// ---- emitters ----

int32_t Audio_EmitterCreate()
{
    int32_t index = -1;
    // The index is used only on success; otherwise the caller sees -1.
    return AUDIO_CALL("Audio_EmitterCreate", QVAL_EmitterCreate(&index)) ? index : -1;
}
bool Audio_EmitterExists(int32_t emitter)
{
    uint8_t out = 0;
    return AUDIO_CALL("Audio_EmitterExists", QVAL_EmitterExists(emitter, &out)) && out;
}
void Audio_EmitterFree(int32_t emitter)
{
    if (Audio_Guard("Audio_EmitterFree")) Audio_CheckResult(QVAL_EmitterFree(emitter));
}
uint32_t Audio_EmitterGetListenerMask(int32_t emitter)
{
    int32_t mask = 1;
    // The library fills a signed word that is passed on as a bit mask. Failure gives 1, the same
    // mask a play starts with in AudioPlayParams_Start.
    return AUDIO_CALL("Audio_EmitterGetListenerMask", QVAL_EmitterGetListenerMask(emitter, &mask)) ? uint32_t(mask) : 1u;
}
void Audio_EmitterSetBus(int32_t emitter, CScriptObject* bus)
{
    AudioBusStruct* b = AudioBus_FromObject(bus);
    // An object that yields no bus struct leaves the emitter's current bus unchanged.
    if (b && Audio_Guard("Audio_EmitterSetBus")) Audio_CheckResult(QVAL_EmitterSetBus(emitter, b->busHandle));
}
CScriptObject* Audio_EmitterGetBus(int32_t emitter)
{
    int32_t handle = -1;
    if (!AUDIO_CALL("Audio_EmitterGetBus", QVAL_EmitterGetBus(emitter, &handle))) return nullptr;
    AudioModuleState& a = Audio_Record();
    // The main bus is not entered in busMap by Audio_BusCreate, so it has its own path, which may
    // construct its struct on this very call.
    if (handle == 0) return Audio_MainBus();
    const auto it = a.busMap.find(handle);
    // A handle without a registered struct gives null, for example after Audio_BusDestroy has
    // erased its entry.
    return it == a.busMap.end() ? nullptr : it->second;
}
void Audio_EmitterSetGain(int32_t emitter, double gain, int32_t milliseconds)
{
    // Gain and time go to the library as given. The clamping in AudioPlayParams_FromStruct covers
    // play parameters, not these emitter calls.
    if (Audio_Guard("Audio_EmitterSetGain")) Audio_CheckResult(QVAL_EmitterSetGain(emitter, gain, milliseconds));
}
void Audio_EmitterSetPitch(int32_t emitter, double pitch)
{
    if (Audio_Guard("Audio_EmitterSetPitch")) Audio_CheckResult(QVAL_EmitterSetPitch(emitter, pitch));
}
void Audio_EmitterSetFalloff(int32_t emitter, double reference, double maximum, double factor)
{
    if (Audio_Guard("Audio_EmitterSetFalloff"))
        Audio_CheckResult(QVAL_EmitterSetFalloff(emitter, reference, maximum, factor));
}
void Audio_EmitterSetPosition(int32_t emitter, double x, double y, double z)
{
    if (Audio_Guard("Audio_EmitterSetPosition")) Audio_CheckResult(QVAL_EmitterSetPosition(emitter, x, y, z));
}

// ---- buses ----

// The main bus's struct, kept by the root set for the run. It is made on
// first need once the library runs: its class names no variables before a
// game asks for it.
CScriptObject* Audio_MainBus()
{
    AudioModuleState& a = Audio_Record();
    // Nothing is constructed before the start, after the quit or under "-noaudio"; callers must
    // then expect null unless the struct was made earlier.
    if (!a.mainBus && !a.noAudio && a.state == 1) {
        a.mainBus = AudioBus_Construct(0);
        if (a.mainBus) GCRoots_Add(a.mainBus);
    }
    return a.mainBus;
}

CScriptObject* Audio_BusCreate()
{
    int32_t handle = -1;
    if (!AUDIO_CALL("Audio_BusCreate", QVAL_BusCreate(&handle))) return nullptr;
    AudioBusStruct* bus = AudioBus_Construct(handle);
    if (!bus) {
        // The library bus exists already, so it is taken down again when no struct could be made;
        // otherwise nothing would hold its handle.
        QVAL_BusDestroy(handle);
        return nullptr;
    }
    // Lets Audio_EmitterGetBus get from a handle back to this struct. The map holds a plain
    // pointer, so the entry has to go before the struct does.
    Audio_Record().busMap[handle] = bus;
    return bus;
}

void Audio_BusDestroy(CScriptObject* object)
{
    AudioBusStruct* bus = AudioBus_FromObject(object);
    AudioModuleState& a = Audio_Record();
    // Handle 0 is the main bus's, which lives as long as the library.
    if (!bus || bus == a.mainBus || bus->busHandle == 0) return;
    const auto it = a.busMap.find(bus->busHandle);
    // Erased only while the entry still points to this struct, so another struct registered under
    // the same handle keeps its place.
    if (it != a.busMap.end() && it->second == bus) a.busMap.erase(it);
    // Tested after the registry is cleaned, so the entry goes even when there is no library to
    // call. Returning here also spares the guard's warning after a quit.
    if (a.noAudio || a.state == 2) return;
    if (Audio_Guard("Audio_BusDestroy")) Audio_CheckResult(QVAL_BusDestroy(bus->busHandle));
}

std::vector<int32_t> Audio_BusGetEmitterIds(CScriptObject* object)
{
    std::vector<int32_t> ids;
    AudioBusStruct* bus = AudioBus_FromObject(object);
    if (!bus) return ids;
    int32_t n = 0;
    if (!AUDIO_CALL("Audio_BusGetEmitterIds", QVAL_BusGetNumEmitters(bus->busHandle, &n)) || n <= 0) return ids;
    // The fill call is given no size, so the vector must be sized from the count first. If the
    // fill fails the list is emptied, so callers do not see half-written or zero ids.
    ids.resize(size_t(n));
    if (Audio_CheckResult(QVAL_BusGetEmitterIds(bus->busHandle, ids.data())) != QVAL_OK) ids.clear();
    return ids;
}

void Audio_BusClearEmitters(CScriptObject* object)
{
    AudioBusStruct* bus = AudioBus_FromObject(object);
    if (bus && Audio_Guard("Audio_BusClearEmitters")) Audio_CheckResult(QVAL_BusClearEmitters(bus->busHandle));
}

// ---- groups ----

std::vector<int32_t> Audio_GroupGetAssetIds(int32_t group)
{
    std::vector<int32_t> ids;
    int32_t n = 0;
    // Same two steps as for a bus: ask for the count, then fill. A group with no assets and a
    // failed call both give an empty list.
    if (!AUDIO_CALL("Audio_GroupGetAssetIds", QVAL_GroupGetNumAssets(group, &n)) || n <= 0) return ids;
    ids.resize(size_t(n));
    if (Audio_CheckResult(QVAL_GroupGetAssetIds(group, ids.data())) != QVAL_OK) ids.clear();
    return ids;
}

void Audio_QueueGroupData(int32_t group, const char* path, uint8_t* data, uint32_t size)
{
    AudioModuleState& a = Audio_Record();
    AudioGroupLoadRecord r;
    r.group = group;
    r.path = path ? path : "";
    // The record takes over the block. It is freed on a format error or a refused load; after an
    // accepted load the library holds it until QVAL_GroupPopFreedData returns it.
    r.data = data;
    r.size = size;
    // Put in front to keep the list newest first. The record's state defaults to 2, so the call
    // below already treats it as ready.
    a.groupLoads.insert(a.groupLoads.begin(), r);
    Audio_HandOverGroupData();
}

// Every word read from the file lies inside it: the table, each offset and
// each entry's length word and data. A bad entry gets no data.
void Audio_HandOverGroupData()
{
    AudioModuleState& a = Audio_Record();
    std::vector<AudioGroupLoadRecord> keep;
    std::vector<AudioGroupLoadRecord> ready;
    // Only records in state 2 are handed over; the rest stay for a later tick. The list is
    // replaced before any library call, so each ready record is dealt with once.
    for (AudioGroupLoadRecord& r : a.groupLoads) (r.state == 2 ? ready : keep).push_back(r);
    a.groupLoads = std::move(keep);
    for (AudioGroupLoadRecord& r : ready) {
        // Reads a word at a byte position and gives 0 when it would run past the end. This lets
        // the header be read before the size is tested.
        auto word = [&](uint64_t at) {
            uint32_t w = 0;
            if (at + 4 <= r.size) std::memcpy(&w, r.data + at, 4);
            return w;
        };
        const uint32_t tag = word(8), length = word(12);
        // The chunk's tag is at 8, its length at 12, the entry count at 16 and the offset table
        // from 20, so a file under 20 bytes cannot hold the header.
        if (r.size < 20 || tag != kAudoTag || length == 0) {
            ConsolePrintf("Format error loading %s, id=%08x, size=%08x\n", r.path.c_str(), tag, length);
            MemMgr_Free(r.data);
            continue;
        }
        const uint32_t count = word(16);
        // Summed in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass the
        // test. With 3 entries the table ends at 32.
        const uint64_t tableEnd = 20 + uint64_t(count) * 4;
        if (tableEnd > r.size) {
            ConsolePrintf("Format error loading %s, id=%08x, size=%08x\n", r.path.c_str(), tag, length);
            MemMgr_Free(r.data);
            continue;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t offset = word(20 + uint64_t(i) * 4);
            const uint8_t* data = nullptr;
            uint64_t available = 0;
            if (offset != 0) {
                const uint32_t entryLength = word(offset);
                // An offset outside the file gave length 0 above, so the offset itself is tested
                // too. In a file of 100 bytes, offset 90 with length 10 ends at 104 and is
                // rejected.
                if (uint64_t(offset) + 4 > r.size || uint64_t(offset) + 4 + entryLength > r.size) {
                    ConsolePrintf("Format error loading %s, id=%08x, size=%08x\n", r.path.c_str(), offset, entryLength);
                } else {
                    // Points at the entry's length word, not at the sound bytes behind it, as
                    // Audio_ReadDataChunk does for the default group.
                    data = r.data + offset;
                    // Counts from the length word to the end of the file, not to the end of the
                    // entry: offset 60 in a file of 100 bytes gives 40.
                    available = r.size - uint64_t(offset);
                }
            }
            // Also called with null for an empty or bad entry. The index i is the entry's place in
            // the table, so one bad entry does not shift the others.
            Audio_CheckResult(QVAL_AudioSetData(r.group, int32_t(i), data, available));
        }
        // Comes after the entries are set, since this call passes the whole block over. On success
        // it must not be freed here, because the entries point into it.
        if (Audio_CheckResult(QVAL_GroupLoad(r.group, r.data)) != QVAL_OK) {
            // Refused: no sound keeps pointing into the block.
            for (uint32_t i = 0; i < count; ++i) QVAL_AudioSetData(r.group, int32_t(i), nullptr, 0);
            // Must follow the loop above: the block may go only once the entries no longer point
            // to it.
            MemMgr_Free(r.data);
        }
    }
}

// ---- engine ----

QVAL_DebugRecord* Audio_EngineGetDebugInfo(int32_t* count)
{
    // Zeroed first, so every early return leaves the caller with a count of 0 beside the null
    // pointer.
    if (count) *count = 0;
    int32_t n = 0;
    if (!AUDIO_CALL("Audio_EngineGetDebugInfo", QVAL_EngineGetDebugInfoCount(&n)) || n <= 0) return nullptr;
    QVAL_DebugRecord* records = new QVAL_DebugRecord[size_t(n)];
    if (Audio_CheckResult(QVAL_EngineGetDebugInfo(records)) != QVAL_OK) {
        delete[] records;
        return nullptr;
    }
    if (count) *count = n;
    // The array passes to the caller, who releases it with delete[].
    return records;
}

bool Audio_EngineAcquireDebugSignal(QVAL_DebugSignal* out)
{
    // A true result has its counterpart in Audio_EngineReleaseDebugSignal; on false the contents
    // of out should not be relied on.
    return AUDIO_CALL("Audio_EngineAcquireDebugSignal", QVAL_EngineAcquireDebugSignal(out));
}
void Audio_EngineReleaseDebugSignal()
{
    if (Audio_Guard("Audio_EngineReleaseDebugSignal")) Audio_CheckResult(QVAL_EngineReleaseDebugSignal());
}

double Audio_DbToLin(double decibels)
{
    double out = 0.0;
    return AUDIO_CALL("Audio_DbToLin", QVAL_DbToLin(decibels, &out)) ? out : 0.0;
}

// ---- play queues ----

int32_t Audio_QueueCreate(int32_t format, int32_t rate, int32_t channels, bool reportsBuffers)
{
    // The cast folds two tests into one: -1 becomes 4294967295 and is rejected with 3 and above,
    // leaving 0, 1 and 2.
    if (uint32_t(channels) >= 3) {
        Audio_ReportError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d\n");
        return -1;
    }
    if (rate < 8000 || rate > 48000) {
        Audio_ReportError("audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
        return -1;
    }
    if (format != 1 && format != 4) {
        Audio_ReportError("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)\n");
        return -1;
    }
    int32_t id = -1;
    // Translates the script's format code for the library: 1 stays 1, and 4, the other value let
    // through above, becomes 2.
    if (!AUDIO_CALL("Audio_QueueCreate", QVAL_QueueCreate(format == 1 ? 1 : 2, rate, channels, reportsBuffers ? 1 : 0, &id)))
        return -1;
    return id;
}

int32_t Audio_QueueBuffer(int32_t queue, int32_t bufferId, int32_t offset, int32_t length)
{
    CBuffer* buffer = Buffer_Get(bufferId);
    if (!buffer) {
        Audio_ReportError("audio_queue_sound: invalid buffer id: %d\n", bufferId);
        return -1;
    }
    // The library is handed the raw Data() pointer below, and a buffer that grows may move its
    // block.
    if (buffer->Type() == BUFFER_KIND_GROW) {
        Audio_ReportError("audio_queue_sound: unsupported buffer type (buffer_grow)\n");
        return -1;
    }
    if (buffer->Used() == 0) {
        Audio_ReportError("audio_queue_sound: buffer with index %d is empty\n", bufferId);
        return -1;
    }
    if (offset < 0) {
        Audio_ReportError("audio_queue_sound: offset cannot be a negative value\n");
        return -1;
    }
    // In 64 bits: a sum past 2^31 must not wrap into range.
    if (int64_t(buffer->Used()) < int64_t(offset) + int64_t(length)) {
        Audio_ReportError("audio_queue_sound: not enough data in buffer to queue sound with offset %d and length %d\n", offset,
                          length);
        return -1;
    }
    // A negative length gets past the range test above: with 10 bytes used, offset 4 and length
    // -1, the sum is 3. It is caught here, before the library sees it.
    if (length <= 0) {
        Audio_ReportError("audio_queue_sound: length must be greater than zero\n");
        return -1;
    }
    uint32_t voice = uint32_t(-1);
    if (!AUDIO_CALL("Audio_QueueBuffer", QVAL_QueueBuffer(queue, buffer->Data(), bufferId, offset, length, &voice)))
        return -1;
    // A call can succeed and still yield no voice. It returns before the reference is taken, so
    // the buffer's count stays balanced.
    if (int32_t(voice) == -1) return -1;
    // One reference per queued block, dropped by Audio_GenerateQueueEvents when the block's event
    // arrives. A buffer queued twice therefore needs two events before both are gone.
    Buffer_AddRef(bufferId);
    return int32_t(voice);
}

void Audio_GenerateQueueEvents()
{
    if (!Audio_Guard("Audio_GenerateQueueEvents")) return;
    int32_t n = 0;
    if (Audio_CheckResult(QVAL_QueueGetNumEvents(&n)) != QVAL_OK || n <= 0) return;
    // Sized from the count just read, because the fill call takes no capacity.
    std::vector<QVAL_QueueEvent> events(static_cast<size_t>(n));
    if (Audio_CheckResult(QVAL_QueueGetEvents(events.data())) != QVAL_OK) return;
    for (const QVAL_QueueEvent& e : events) {
        // Gives back the reference from Audio_QueueBuffer before the event is posted, so this hold
        // is gone by the time a script hears of the block.
        releaseBuffer(e.hostBufferId);
        const int map = DsMap_CreateFromPairs(3, "queue_id", double(e.queueId), kNoText, "buffer_id", double(e.hostBufferId),
                                              kNoText, "queue_shutdown", double(e.shutdown ? 1 : 0), kNoText);
        AsyncEvent_Post(map, 74);
    }
}

// ---- a video's sound ----
// The video player feeds its decoded sound through a play queue of its own;
// these are the facade's calls it is given, guarded as the same calls are
// for scripts.
namespace {
int32_t videoQueueCreate(int32_t rate, int32_t channels)
{
    // Asked before Audio_QueueCreate tests its arguments, so with audio off a video gets -1
    // without an error about its sample rate.
    if (!Audio_Guard("Audio_QueueCreate")) return -1;
    // Maps the player's channel count to the queue's layout code: 1 channel gives 0, and anything
    // else gives 1. Samples are in format 4, and the queue does not report its buffers.
    return Audio_QueueCreate(4, rate, channels == 1 ? 0 : 1, false);
}
int32_t videoQueuedBlocks(int32_t queue)
{
    int32_t count = 16;
    // A failed query answers 16 blocks rather than 0, so the player does not take it for an empty
    // queue.
    if (!AUDIO_CALL("Audio_QueueGetNumBuffers", QVAL_QueueGetNumBuffers(queue, &count))) return 16;
    return count;
}
void videoQueueBuffer(int32_t queue, int32_t buffer, int32_t length)
{
    if (Audio_Guard("Audio_QueueBuffer")) Audio_QueueBuffer(queue, buffer, 0, length);
}
void videoQueueFree(int32_t queue)
{
    // The events are collected at once and not at the next tick, so references to blocks reported
    // by the freed queue are dropped here. Events waiting from other queues go out in the same
    // pass.
    if (AUDIO_CALL("Audio_QueueFree", QVAL_QueueFree(queue))) Audio_GenerateQueueEvents();
}
int32_t videoPlay(int32_t queue, double gain)
{
    AudioPlayParams params = AudioPlayParams_Start();
    // A queue's id stands in for a sound's, so a queue starts through the same Audio_SoundPlay as
    // an asset.
    params.sound = queue;
    params.priority = 100;
    params.gain = gain;
    params.loop = 0;
    return Audio_SoundPlay(params);
}
void videoSetGain(int32_t voice, double gain)
{
    if (Audio_Guard("Audio_SoundSetGain")) Audio_CheckResult(QVAL_AudioSetGain(voice, gain, 0));
}
} // namespace

const VideoSoundOps& Audio_VideoSoundOps()
{
    // Filled by position, so the order must match the members of VideoSoundOps. Being static, the
    // table outlives the call and the returned reference stays valid.
    static const VideoSoundOps ops{videoQueueCreate, videoQueuedBlocks, videoQueueBuffer, videoQueueFree,
                                   videoPlay,        Audio_SoundIsPlaying, videoSetGain,   Audio_SoundStop};
    return ops;
}
