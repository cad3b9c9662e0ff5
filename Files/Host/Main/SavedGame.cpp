// Saved games. The layout, in order: the header (a tag, the game's score,
// lives, health and captions, the room and the pending room code), the
// global variables, the camera slots, the live-room table with each room's
// block (layers and instances, Files/World/RoomState.cpp), and the input
// section. Every field is a typed buffer value, little-endian.
#include "Files/Host/Main/SavedGame.h"

#include "Files/Debug/DebugTools.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Input/Input.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"
#include "Files/Host/Main/HostMainState.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kSaveTag = 854;
constexpr int kSaveFileStartSize = 131072;
constexpr int kCameraWords = int(kCameraRecordBytes / 4);

// The queued load: the buffer to load (by id, looked up when the load runs,
// so a buffer deleted meanwhile is noticed) and the buffer a file load made
// for itself (freed once the load has run).
struct LoadQueue {
    int buffer = -1;
    int temporary = -1;
};
LoadQueue s_queue;

bool IsUserSlot(int32_t slot) { return slot >= VARIABLE_USER_BASE && slot - VARIABLE_USER_BASE < g_VarNames.table.length; }

int LiveMembers(const CScriptObject* o)
{
    int n = 0;
    if (o && o->m_members)
        for (int i = 0; i < o->m_members->capacity; ++i)
            if (o->m_members->entries[i].hash != 0 && o->m_members->entries[i].cell) ++n;
    return n;
}

// ---- What a load reads before it changes anything -------------------------

struct StagedGame {
    ScoreValues values;
    char* captions[3] = {};
    int32_t room = -1, pending = ROOM_PENDING_NONE, drawnFrames = 0;
    std::vector<uint8_t> globalFlags;
    std::vector<std::pair<int32_t, RValue>> globals;
    std::vector<CCamera*> cameras;      // by slot; null for an empty slot
    std::vector<CRoom*> rooms;          // by room index; null for no running copy
    int32_t idCounter = 0, secondId = 0;
    VirtualKey keys[kVirtualKeys] = {};

    StagedGame() = default;
    StagedGame(const StagedGame&) = delete;
    StagedGame& operator=(const StagedGame&) = delete;
    ~StagedGame()
    {
        for (char* c : captions) MemMgr_Free(c);
        for (auto& g : globals) ValueFree(&g.second);
        for (CCamera* c : cameras) delete c;
        for (CRoom* r : rooms) Room_DiscardSaved(r);
    }
};

// ---- Header ------------------------------------------------------------------

void WriteHeader(CBufferBase* b)
{
    const ScoreValues v = GlobalVariables_GetScoreValues();
    SaveWrite_S32(b, kSaveTag);
    SaveWrite_S32(b, v.gameId);
    SaveWrite_S32(b, Room_CurrentIndex);
    SaveWrite_S32(b, Room_Pending());
    SaveWrite_S32(b, v.transitionKind);
    SaveWrite_S32(b, v.score);
    SaveWrite_S32(b, v.showScore ? 1 : 0);
    SaveWrite_S32(b, v.showScoreSet ? 1 : 0);
    b->WriteString(v.captions[0] ? v.captions[0] : "");
    SaveWrite_S32(b, v.lives);
    SaveWrite_S32(b, v.showLives ? 1 : 0);
    b->WriteString(v.captions[1] ? v.captions[1] : "");
    b->WriteNumber(BUFFER_F64, v.health);
    SaveWrite_S32(b, v.showHealth ? 1 : 0);
    b->WriteString(v.captions[2] ? v.captions[2] : "");
    SaveWrite_S32(b, v.cursorSprite);
    SaveWrite_S32(b, int32_t(g_HostMain.drawnFrames));
    SaveWrite_S32(b, 1);   // draw events are always on
}

bool ReadHeader(SaveReader& in, StagedGame& s)
{
    if (in.S32() != kSaveTag || !in.Ok()) return false;
    ScoreValues& v = s.values;
    v.gameId = in.S32();
    s.room = in.S32();
    s.pending = in.S32();
    v.transitionKind = in.S32();
    v.score = in.S32();
    v.showScore = in.Flag();
    v.showScoreSet = in.Flag();
    s.captions[0] = in.Text();
    v.lives = in.S32();
    v.showLives = in.Flag();
    s.captions[1] = in.Text();
    v.health = in.F64();
    v.showHealth = in.Flag();
    s.captions[2] = in.Text();
    v.cursorSprite = in.S32();
    s.drawnFrames = in.S32();
    in.S32();   // the draw-event switch
    for (int i = 0; i < 3; ++i) v.captions[i] = s.captions[i];
    return in.Ok();
}

// ---- Global variables -----------------------------------------------------------

bool GlobalVariables_Read(SaveReader& in, StagedGame& s)
{
    const int32_t count = in.S32();
    if (in.Ok() && uint32_t(count) != g_VariableCounts.globals) {
        DebugConsole.Output("Save game format has changed\n");
        return false;
    }
    const int32_t flags = in.Count(4);
    s.globalFlags.resize(size_t(flags));
    for (uint8_t& f : s.globalFlags) f = uint8_t(in.S32());
    const int32_t members = in.Count(8);
    if (in.Ok() && members != LiveMembers(g_GlobalInstance)) {
        DebugConsole.Output("Save game format has changed\n");
        return false;
    }
    for (int32_t n = 0; n < members && in.Ok(); ++n) {
        const int32_t slot = in.S32();
        if (!IsUserSlot(slot)) in.Fail();
        RValue value;
        bool carriesNothing = false;
        if (!in.Value(&value, &carriesNothing)) break;
        // A struct, method or accessor record holds no object: the global
        // keeps what it has.
        if (carriesNothing) continue;
        s.globals.emplace_back(slot, value);
    }
    return in.Ok();
}

// ---- Cameras ------------------------------------------------------------------------

void WriteCameras(CBufferBase* b)
{
    const int32_t slots = CameraManager::Capacity();
    SaveWrite_S32(b, slots);
    std::vector<uint8_t> record;
    for (int32_t i = 0; i < slots; ++i) {
        const CCamera* c = CameraManager::Slot(i);
        SaveWrite_S32(b, c ? 1 : 0);
        if (!c) continue;
        record.clear();
        c->Serialise(record);
        for (size_t at = 0; at + 4 <= record.size(); at += 4)
            b->WriteNumber(BUFFER_U32, double(uint32_t(record[at]) | uint32_t(record[at + 1]) << 8 |
                                              uint32_t(record[at + 2]) << 16 | uint32_t(record[at + 3]) << 24));
    }
}

bool ReadCameras(SaveReader& in, StagedGame& s)
{
    const int32_t slots = in.Count(4);
    std::vector<uint8_t> record(kCameraRecordBytes);
    for (int32_t i = 0; i < slots && in.Ok(); ++i) {
        if (!in.Flag()) {
            s.cameras.push_back(nullptr);
            continue;
        }
        for (int w = 0; w < kCameraWords; ++w) {
            const uint32_t word = in.U32();
            for (int k = 0; k < 4; ++k) record[size_t(w * 4 + k)] = uint8_t(word >> (8 * k));
        }
        if (!in.Ok()) break;
        auto* c = new CCamera();
        s.cameras.push_back(c);
        // A camera must come back under an id a game can reach.
        if (!c->Deserialise(record.data(), record.size(), nullptr) || c->id < 0 || c->id > kCameraMaxId) in.Fail();
    }
    return in.Ok();
}

// ---- Rooms ----------------------------------------------------------------------------

void WriteRooms(CBufferBase* b)
{
    const std::vector<CRoom*>& running = Room_RunningTable();
    SaveWrite_S32(b, int32_t(running.size()));
    SaveWrite_S32(b, Instance_IdCounter);
    SaveWrite_S32(b, g_GameHeader.secondId);
    for (CRoom* r : running) {
        SaveWrite_S32(b, r ? 1 : 0);
        if (r) Room_WriteState(r, b);
    }
}

bool ReadRooms(SaveReader& in, StagedGame& s)
{
    const int32_t count = in.Count(4);
    s.idCounter = in.S32();
    s.secondId = in.S32();
    s.rooms.assign(size_t(count), nullptr);
    for (int32_t i = 0; i < count && in.Ok(); ++i)
        if (in.Flag()) s.rooms[size_t(i)] = Room_ReadState(in);
    return in.Ok();
}

// The current room must be one of the saved rooms, and the pending code a
// code or a room of the game.
bool CheckRooms(const StagedGame& s)
{
    if (s.room < 0 || size_t(s.room) >= s.rooms.size() || !s.rooms[size_t(s.room)]) return false;
    switch (s.pending) {
    case ROOM_PENDING_NONE: case ROOM_PENDING_GAME_END: case ROOM_PENDING_RESTART: case ROOM_PENDING_LOAD:
    case ROOM_PENDING_GAME_END_AFTER_ERROR:
        return true;
    default:
        return Room_Exists(s.pending);
    }
}

// Reads the whole save; false at the first section that does not read
// through. Values that cannot be read raise no script error here: the load
// is refused as a whole.
bool ReadSave(CBufferBase* b, StagedGame& s)
{
    bool ok;
    SaveReader in(b);
    {
        ErrorSuppression quiet;
        ok = ReadHeader(in, s) && GlobalVariables_Read(in, s) && ReadCameras(in, s) && ReadRooms(in, s) &&
             CheckRooms(s) && VirtualKeys_LoadState(in, s.keys);
    }
    Error_ClearRaised();
    return ok && in.Ok();
}

// Puts a save that read through in place of the running game.
void ApplySave(StagedGame& s)
{
    GlobalVariables_SetScoreValues(s.values);
    Room_SetPending(s.pending);
    g_HostMain.drawnFrames = uint64_t(uint32_t(s.drawnFrames));

    ByteArray_SetLength(&g_VarNames.globalFlags, int(s.globalFlags.size()));
    std::copy(s.globalFlags.begin(), s.globalFlags.end(), g_VarNames.globalFlags.data);
    for (auto& [slot, value] : s.globals)
        if (g_GlobalInstance) g_GlobalInstance->SetSlot(slot, &value);

    for (int32_t i = CameraManager::Capacity() - 1; i >= 0; --i)
        if (CCamera* c = CameraManager::Slot(i)) CameraManager::DestroyCamera(c->id);
    for (CCamera*& c : s.cameras)
        if (c) {
            CameraManager::AddCamera(c, c->id);
            c = nullptr;
        }

    Room_InstallSaved(s.rooms.data(), int(s.rooms.size()), s.room);
    // Ids of instances alive now are never handed out again.
    Instance_SetIdCounter(std::max(s.idCounter, Room_HighestInstanceId(s.rooms.data(), int(s.rooms.size()))));
    GameHeader_SetSecondId(s.secondId);
    std::fill(s.rooms.begin(), s.rooms.end(), nullptr);

    VirtualKeys_ApplyState(s.keys);
}

void FreeTemporary()
{
    if (s_queue.temporary < 0) return;
    Buffer_Free(s_queue.temporary);
    s_queue.temporary = -1;
}

} // namespace

bool SavedGame_Save(int bufferId)
{
    CBuffer* b = Buffer_Get(bufferId);
    if (!b) return false;
    WriteHeader(b);

    // Global variables: the counts a load checks against this game, then
    // each live member of the global instance by its slot.
    SaveWrite_S32(b, g_VariableCounts.globals);
    SaveWrite_S32(b, g_VarNames.globalFlags.length);
    for (int i = 0; i < g_VarNames.globalFlags.length; ++i) SaveWrite_S32(b, g_VarNames.globalFlags.data[i]);
    const CScriptObject* g = g_GlobalInstance;
    SaveWrite_S32(b, LiveMembers(g));
    if (g && g->m_members)
        for (int i = 0; i < g->m_members->capacity; ++i) {
            const SlotMapEntry& e = g->m_members->entries[i];
            if (e.hash == 0 || !e.cell) continue;
            SaveWrite_S32(b, e.id);
            RValue_Serialise(e.cell, b);
        }

    WriteCameras(b);
    WriteRooms(b);
    VirtualKeys_SaveState(b);
    if (!g_GameHeader.debugFlag) DebugTools_Selected().debuggerNotice(2, "Save game");
    return true;
}

bool SavedGame_QueueLoadBuffer(int bufferId)
{
    if (s_queue.temporary >= 0) {
        DebugConsole.Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(bufferId)) {
        DebugConsole.Output("WARNING: No buffer available for %d\n", bufferId);
        return false;
    }
    s_queue.buffer = bufferId;
    if (!g_GameHeader.debugFlag) DebugTools_Selected().debuggerNotice(2, "Load game");
    return true;
}

void SavedGame_Load(const char* name)
{
    if (!name) {
        DebugConsole.Output("WARNING: Game load failed, null filename passed\n");
        return;
    }
    // The save area first, then the game's folder: the name resolves to the
    // very path game_save wrote, and that path is tested as it is (it may lie
    // outside the working directory and the game's folder).
    char path[kFilePathCapacity] = {};
    uint32_t size = 0;
    char* data = File_LookupRead(name, path, sizeof path) ? FileSystem_ReadAll(path, &size) : nullptr;
    if (!data) {
        DebugConsole.Output("WARNING: Game load failed, %s not found\n", name);
        return;
    }
    int id = -1;
    CBuffer* b = Buffer_Create(int(std::min<uint32_t>(std::max<uint32_t>(size, 1), uint32_t(kBufferMaxSize))),
                               BUFFER_KIND_GROW, 1, &id);
    if (b) {
        b->WriteBytes(data, 1, int(size));
        b->Seek(BUFFER_SEEK_START, 0);
    }
    MemMgr_Free(data);
    if (!b) return;
    // A second file load while one is pending is refused; its buffer goes.
    if (!SavedGame_QueueLoadBuffer(id)) {
        Buffer_Free(id);
        return;
    }
    s_queue.temporary = id;
}

bool SavedGame_PerformQueuedLoad()
{
    if (s_queue.buffer < 0) return false;
    const int id = s_queue.buffer;
    s_queue.buffer = -1;
    CBuffer* b = Buffer_Get(id);
    bool loaded = false;
    if (!b) {
        DebugConsole.Output("WARNING: No buffer available for %d\n", id);
    } else {
        b->Seek(BUFFER_SEEK_START, 0);
        StagedGame staged;
        if (ReadSave(b, staged)) {
            ApplySave(staged);
            loaded = true;
        } else {
            DebugConsole.Output("Load game failed: the saved game is damaged or not one of this game's\n");
        }
    }
    FreeTemporary();
    return loaded;
}

void SavedGame_ClearQueuedLoad()
{
    s_queue.buffer = -1;
    FreeTemporary();
}

// ---- Built-ins ----------------------------------------------------------------------

void F_GameSave(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const char* name = Arg_GetString(args, 0);
    int id = -1;
    CBuffer* b = Buffer_Create(kSaveFileStartSize, BUFFER_KIND_GROW, 1, &id);
    if (!b) return;
    // The physics error ends the save: the buffer goes and no file is written.
    struct FreeOnExit {
        int id;
        ~FreeOnExit() { Buffer_Free(id); }
    } guard{id};
    SavedGame_Save(id);
    if (!name || !FileSystem_WriteAll(name, b->Data(), size_t(b->Used())))
        DebugConsole.Output("WARNING: game_save could not write %s\n", name ? name : "(null)");
}

void F_GameLoad(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    SavedGame_Load(Arg_GetString(args, 0));
}

void F_GameSaveBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Bool(SavedGame_Save(Arg_GetRefIndex(args, 0, REFTAG_BUFFER, true)));
}

void F_GameLoadBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Bool(SavedGame_QueueLoadBuffer(Arg_GetRefIndex(args, 0, REFTAG_BUFFER, true)));
}
