// The rollback game: the callbacks the session engine calls (save, load,
// log and compare the state, simulate a frame again, events), the step that
// replaces the frame loop's while a game exists, and the tear-down.
#include "multiplayer/RollbackGame.h"

#include "Files/Graphics/Graphics.h"
#include "Files/Layers/Structure/LayerStructure.h"
#include "multiplayer/lib/sessions.h"
#include "multiplayer/lib/sync.h"
#include "Platform/MemoryManager.h"
#include <SDL.h>
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <functional>
#include <unordered_set>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the one rollback game that the code below shares, and ties a session engine to the frame
// loop. Rollback_StepHook runs a step: it polls the session, which reports events through
// Callbacks::OnEvent, then hands over the local input and calls Rollback_AdvanceFrame. The engine
// can call Rollback_AdvanceFrame too, after LoadState has put an older state back, so what a frame
// depends on has to be in the block SaveState writes. Callbacks that end the game only set flags
// here; the next step sees leaveRequested and calls Rollback_TearDown, which puts the per-game
// fields back to their starting values.
RollbackGameState s_game;

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    DebugConsole.OutputV(format, ap);
    va_end(ap);
}

// The line goes in as an argument and not as the format, so a percent sign inside it is printed as
// it stands.
void ReportToConsole(const char* line) { DebugConsole.Output("%s", line); }

void SetNumber(CScriptObject* o, const char* name, double d)
{
    const RValue v = RValue_Number(d);
    o->SetMember(name, &v, 0);
}
void SetBool(CScriptObject* o, const char* name, bool b)
{
    const RValue v = RValue_Bool(b);
    o->SetMember(name, &v, 0);
}
void SetText(CScriptObject* o, const char* name, const char* text)
{
    RValue v = RValue_Undefined();
    RValue_InitString(&v, text);
    o->SetMember(name, &v, 0);
    // Unlike the number and bool setters, this one builds a string value, so the local is released
    // once the member is set.
    ValueFree(&v);
}

// The event param the game holds for scripts stays alive while it is held.
void MarkHeld()
{
    // Registered as a root scanner by MultiplayerInit. Without the mark, a collection could free
    // the struct while eventParam still points to it.
    if (s_game.eventParam) GC_MarkRoot(s_game.eventParam);
}

// The live generator and the simulation's stream change places.
struct RandomStreams {
    RandomStateRecord drawing = {};
    // Enter and Leave have to alternate: a second Enter without a Leave would save the
    // simulation's stream over the drawing one. Between steps the simulation's stream rests in
    // s_game.simulation, so random numbers drawn outside the simulation don't move it.
    void EnterSimulation()
    {
        drawing = Random_SaveState();
        Random_RestoreState(s_game.simulation);
        Random_SetSeedReadOnly(true);
    }
    // The drawing stream's record carries the read-only flag as it was when
    // the simulation began: the flag is cleared after it is put back.
    void LeaveSimulation()
    {
        s_game.simulation = Random_SaveState();
        Random_RestoreState(drawing);
        Random_SetSeedReadOnly(false);
    }
};

// The int32 at byte 12 of an event record (the first of its payload).
int32_t PayloadInt(const SessionEvent& e)
{
    int32_t v = 0;
    // Copied by bytes, so the read doesn't depend on the payload's alignment.
    std::memcpy(&v, e.payload, sizeof v);
    return v;
}

// The text an event record holds from byte `at` on; a record without its
// terminating zero ends the text at the record's end.
std::string RecordText(const SessionEvent& e, size_t at)
{
    // `at` counts from the start of the whole record, not from the payload.
    const char* bytes = reinterpret_cast<const char*>(&e);
    return std::string(bytes + at, strnlen(bytes + at, sizeof(SessionEvent) - at));
}

// A session event that ends the game: torn down at the next step.
void EndGame()
{
    // Only flags are set, because this runs inside a callback of the session: destroying the
    // session here would pull it away from under its own call. Rollback_StepHook does the
    // tear-down at the start of its next step.
    s_game.leaveRequested = true;
    s_game.running = false;
}

// Called once with firstStart true, when the running game takes its first step, and again with
// false after each room change made by Rollback_AdvanceFrame. A late joiner therefore sees
// late_join true in the first of these events and false in the later ones.
void BroadcastGameStart(bool firstStart)
{
    CScriptObject* param = Rollback_NewStruct();
    SetNumber(param, "num_players", s_game.players);
    SetNumber(param, "player_id", s_game.localPlayer);
    SetBool(param, "first_start", firstStart);
    SetBool(param, "late_join", firstStart && s_game.lateJoin);
    s_game.eventId = 0;
    // Set before the broadcast, so the struct is already marked for the collector while scripts
    // handle the event.
    s_game.eventParam = param;
    Room_BroadcastEvent(EVENT_OTHER, 77);
}

// Warns about instance references that a persistent managed instance carries into a room where
// their target is not a live managed instance. It only logs and changes no value. Example: if
// variable `targets` holds an array with a reference to id 100012, and that id isn't in `ids`, the
// warning names `targets`, the outermost variable, however deep the reference lies.
void CheckManagedReferences()
{
    CRoom* room = Room_Current;
    if (!room) return;
    std::unordered_set<int32_t> ids;
    for (CInstance* i = room->activeFirst; i; i = i->roomNext)
        if ((i->flags & INSTANCE_MANAGED) && !(i->flags & (INSTANCE_DESTROYED | INSTANCE_DELAYED_DESTROY)))
            ids.insert(i->id);
    // Arrays and structs already visited. Script values can refer to themselves, and without this
    // set the walk would recurse forever on a cycle.
    std::unordered_set<const void*> seen;
    std::function<void(const char*, const RValue*)> walk = [&](const char* top, const RValue* v) {
        switch (v->Kind()) {
        case VALUE_REF:
            if (!ids.count(RValue_RefIndex(v)))
                Log("Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by "
                    "creating the object in a different room. This reference will be replaced with 'undefined' in "
                    "Rollback state.\n", top);
            break;
        case VALUE_ARRAY:
            if (v->arr && seen.insert(v->arr).second)
                for (int32_t k = 0; k < v->arr->length; ++k) walk(top, &v->arr->elements[k]);
            break;
        case VALUE_OBJECT:
            // Instances met as objects are not entered; those in the room that are persistent and
            // managed get their own pass in the loop below.
            if (v->obj && v->obj->m_kind != OBJKIND_INSTANCE && v->obj->m_members && seen.insert(v->obj).second) {
                const SlotMap* m = v->obj->m_members;
                // The map is walked over its whole capacity, so slots without a hash or a cell are
                // passed over as empty.
                for (int32_t k = 0; k < m->capacity; ++k)
                    if (m->entries[k].hash && m->entries[k].cell) walk(top, m->entries[k].cell);
            }
            break;
        default:
            break;
        }
    };
    for (CInstance* i = room->activeFirst; i; i = i->roomNext) {
        // `ids` holds just the live managed instances, so this test also drops destroyed and
        // unmanaged ones.
        if (!(i->flags & INSTANCE_PERSISTENT) || !ids.count(i->id) || !i->m_members) continue;
        const SlotMap* m = i->m_members;
        for (int32_t k = 0; k < m->capacity; ++k)
            if (m->entries[k].hash && m->entries[k].cell) walk(Variable_GetName(m->entries[k].id), m->entries[k].cell);
    }
}

// A player's record; a player without one is "local player <id>" with
// nothing else in single-player and sync-test games, and an error (null)
// in a networked game.
const RollbackPlayerRecord* RecordOf(int32_t player)
{
    auto found = s_game.playerRecords.find(player);
    if (found != s_game.playerRecords.end()) return &found->second;
    if (s_game.sessionType == ROLLBACK_NETWORKED) {
        Error_Raise("Failed to get user info for player_id %d.", player);
        return nullptr;
    }
    // One static record serves every fallback, so the returned pointer is good only until the next
    // fallback call overwrites it. Player 0 becomes "local player 0" and counts as a user; player
    // 1 becomes "local player 1" and counts as a guest.
    static RollbackPlayerRecord local;
    local = RollbackPlayerRecord();
    local.name = "local player " + std::to_string(player);
    local.guest = player != 0;
    return &local;
}

// Uses the layer named by the game, or "Instances" when no name was given. If the room has no such
// layer, the error is raised and null returned, so callers have to test the result.
CLayer* FindPlayerLayer()
{
    const char* name = s_game.playerLayer.empty() ? "Instances" : s_game.playerLayer.c_str();
    CLayer* layer = RoomFindLayerByName(Room_Current, name);
    if (!layer)
        Error_Raise("Could not get the layer to create players. You should pass layer name to the "
                    "rollback_define_player function or create Instances layer.");
    return layer;
}

// Makes one player's instance, fills in its player_ variables and then runs its creation events.
// When it returns before an instance exists, the player's entry in playerInstances is left as it
// was.
void CreatePlayerObject(CLayer* layer, int32_t player)
{
    Log("Creating player object for player %d.\n", player);
    // The value -1 means that no player object was defined, and creation is left to the game's own
    // scripts.
    if (s_game.playerObject == -1) {
        Log("If player objects are created manually, make sure they are managed or multiplayer may not work "
            "correctly.\n");
        return;
    }
    if (!ObjectType_Find(s_game.playerObject)) {
        Log("Could not find the provided player object: %d.\n", s_game.playerObject);
        return;
    }
    CInstance* inst = Instance_CreateOnLayer(0, 0, layer, s_game.playerObject);
    if (!inst) return;
    if (!(inst->flags & INSTANCE_MANAGED)) {
        Error_Raise("Player objects must be managed when running multiplayer games.");
        return;
    }
    // Replaces the -1 that stood for "no instance yet", so the disconnect event can find the
    // instance to destroy.
    s_game.playerInstances[player] = inst->id;
    const RollbackPlayerRecord* record = RecordOf(player);
    if (!record) return;
    SetText(inst, "player_name", record->name.c_str());
    SetNumber(inst, "player_id", player);
    SetBool(inst, "player_local", player == s_game.localPlayer);
    SetText(inst, "player_avatar_url", record->avatarUrl.c_str());
    SetNumber(inst, "player_avatar_sprite", record->avatarSprite);
    SetText(inst, "player_type", record->guest ? "Guest" : "User");
    SetText(inst, "player_user_id", record->userId.c_str());
    // Stays undefined unless a preferences event has stored a set record for this player.
    RValue prefs = RValue_Undefined();
    auto found = s_game.prefs.find(player);
    if (found != s_game.prefs.end() && found->second.set) RollbackValue_Deserialise(&found->second, &prefs);
    inst->SetMember("player_prefs", &prefs, 0);
    ValueFree(&prefs);
    // The events run after the members are set, so the object's own Pre-Create and Create code can
    // already read player_id, player_local and the rest. The created flag goes on between the two.
    Instance_PerformEvent(inst, inst, EVENT_PRECREATE, 0);
    inst->flags |= INSTANCE_CREATED;
    Instance_PerformEvent(inst, inst, EVENT_CREATE, 0);
}

void CreatePlayerObjects()
{
    Log("Creating %d player objects in room.\n", (int)s_game.playerInstances.size());
    CLayer* layer = FindPlayerLayer();
    if (!layer) return;
    // The keys are copied first because CreatePlayerObject writes to the map and runs script
    // events, which shouldn't happen while the map itself is being iterated.
    std::vector<int32_t> players;
    for (const auto& [player, id] : s_game.playerInstances) players.push_back(player);
    for (int32_t player : players) CreatePlayerObject(layer, player);
}

// The state summary of LogState.
void PrintStateSummary(const uint8_t* block, int32_t length)
{
    StateIn in(block, length > 0 ? (size_t)length : 0);
    uint64_t frame = 0;
    int32_t room = 0;
    if (!in.U64(&frame) || !in.S32(&room)) return;
    DebugConsole.Output("** state summary **\n");
    DebugConsole.Output("current frame: %d, current room: %d\n", (int)frame, room);
    DebugConsole.Output("size: %d bytes\n\n", length);
    std::vector<CInstance*> instances;
    if (RollbackState_ReadDetachedInstances(in, &instances)) {
        DebugConsole.Output("number of instances: %d\n", (int)instances.size());
        for (CInstance* i : instances)
            DebugConsole.Output("- %s, x: %4f, y: %4f\n", ObjectType_GetName(i->objectIndex), (double)i->x, (double)i->y);
        DebugConsole.Output("\n");
        // The block doesn't store the input's length; it is taken from the current buffer, which
        // must have the size it had when the state was saved.
        const size_t inputBytes = s_game.inputs.previousSync.size();
        std::vector<uint8_t> input(inputBytes);
        if (in.Take(input.data(), inputBytes)) {
            std::string line = "\ninput data:\n";
            char hex[4];
            for (uint8_t b : input) {
                std::snprintf(hex, sizeof hex, "%02x ", b);
                line += hex;
            }
            DebugConsole.Output("%s\n", line.c_str());
            // The 72 bytes at the block's end: 16 words of generator state, then the index in word
            // 16 and the seed in word 17.
            uint32_t words[18];
            if (in.Take(words, sizeof words)) {
                std::string state;
                char word[16];
                for (int k = 0; k < 16; ++k) {
                    std::snprintf(word, sizeof word, "%04x ", words[k]);
                    state += word;
                }
                DebugConsole.Output("random state:\nseed: %d\nindex: %d\nstate: %s\n", (int)words[17], (int)words[16],
                                    state.c_str());
            }
        }
    }
    // Reached whether or not the reads above succeeded, so instances built before a failed read
    // are released too.
    RollbackState_FreeDetached(&instances);
}

class Callbacks final : public SessionCallbacks {
public:
    // Writes frame (8 bytes), room (4), the instance section, the previous input and the random
    // state (72). With 100 bytes of instances and 8 of input the block has 12 + 100 + 8 + 72 = 192
    // bytes. The order is a contract with LoadState and PrintStateSummary: a change here needs the
    // same change in both.
    bool SaveState(uint8_t** state, int32_t* stateLen, uint8_t** ids, int32_t* idsLen) override
    {
        // One growing buffer serves every frame's save.
        StateOut& out = m_out;
        // Clearing leaves the buffer's capacity in place, so later saves seldom have to allocate
        // for it.
        out.bytes.clear();
        out.U64((uint64_t)s_game.frame);
        out.S32(Room_CurrentIndex);
        const size_t sectionStart = out.Size();
        int32_t count = 0;
        uint8_t* idBlock = nullptr;
        int32_t idBlockLen = 0;
        if (!RollbackState_WriteInstances(out, &idBlock, &idBlockLen, &count)) {
            // The out parameters aren't set yet, so the caller can't know of this block and it has
            // to be freed here.
            MemMgr_Free(idBlock);
            return false;
        }
        s_game.sectionBytes = (int32_t)(out.Size() - sectionStart);
        s_game.sectionInstances = count;
        // Only the previous input is saved. The current one is fetched again from the session when
        // the frame is simulated, and the per-player buffers are cut from these two.
        const std::vector<uint8_t>& prev = s_game.inputs.previousSync;
        if (!prev.empty()) out.Put(prev.data(), prev.size());
        const RandomStateRecord random = Random_SaveState();
        out.Put(random.state, sizeof random.state);
        out.U32(random.index);
        out.U32(random.seed);
        // The engine gets a block of its own, since m_out is overwritten by the next save.
        uint8_t* block = AllocateBlock((int32_t)out.Size());
        std::memcpy(block, out.bytes.data(), out.Size());
        *state = block;
        *stateLen = (int32_t)out.Size();
        *ids = idBlock;
        *idsLen = idBlockLen;
        return true;
    }
    // Restores a block in SaveState's order. Returns false as soon as a read falls short, so a
    // caller mustn't treat the game as restored after a failure.
    bool LoadState(const uint8_t* state, int32_t stateLen, const uint8_t* ids, int32_t idsLen) override
    {
        StateIn in(state, stateLen > 0 ? (size_t)stateLen : 0);
        uint64_t frame = 0;
        int32_t room = 0;
        if (!in.U64(&frame) || !in.S32(&room)) return false;
        s_game.frame = (int64_t)frame;
        // The room gets the restored frame number before the instances are read. Without a
        // session, -1 stands in for the confirmed frame.
        Room_SetRollbackFrames(s_game.frame, s_game.session ? s_game.session->GetConfirmedFrame() : -1);
        if (!RollbackState_ReadInstances(in, ids, idsLen)) return false;
        std::vector<uint8_t>& prev = s_game.inputs.previousSync;
        if (!prev.empty() && !in.Take(prev.data(), prev.size())) return false;
        // Starts from the live record, so fields that the block doesn't carry, such as the
        // read-only flag, keep their present value. The index must be 0 to 15 because it selects
        // one of the 16 state words.
        RandomStateRecord r = Random_SaveState();
        if (!in.Take(r.state, sizeof r.state) || !in.U32(&r.index) || !in.U32(&r.seed) || r.index > 15) return false;
        Random_RestoreState(r);
        return true;
    }
    bool LogState(const char*, const uint8_t* state, int32_t len) override
    {
        DebugConsole.Output("--------------------------\n");
        PrintStateSummary(state, len);
        DebugConsole.Output("\n");
        std::string line;
        char hex[4];
        for (int32_t k = 0; k < len; ++k) {
            std::snprintf(hex, sizeof hex, "%02x ", state[k]);
            line += hex;
            // Breaks the dump after every 32 bytes. A state of 70 bytes gives two full lines, and
            // the remaining 6 bytes are printed after the loop.
            if ((k + 1) % 32 == 0) {
                DebugConsole.Output("%s\n", line.c_str());
                line.clear();
            }
        }
        DebugConsole.Output("%s\n--------------------------\n", line.c_str());
        return false;
    }
    bool CompareStates(const uint8_t* a, int32_t aLen, const uint8_t* b, int32_t bLen) override
    {
        StateDiff(ReportToConsole).Compare(a, aLen, b, bLen);
        return true;
    }
    // Uses the same allocator as the id block from SaveState, so FreeBlock can release either
    // kind.
    uint8_t* AllocateBlock(int32_t size) override { return static_cast<uint8_t*>(MemMgr_Alloc((size_t)size)); }
    void FreeBlock(uint8_t* block) override { MemMgr_Free(block); }
    bool AdvanceFrame() override { return Rollback_AdvanceFrame(); }
    // Turns a session event into changes of the game's state and, for most codes, a script event.
    // A case that ends in `break` goes on to the broadcast at the bottom with whatever it put into
    // `p`; one that returns, like the running and time-sync cases, tells the scripts nothing.
    bool OnEvent(const SessionEvent& e) override
    {
        CScriptObject* p = Rollback_NewStruct();
        switch (e.code) {
        case SESSION_EVENT_RUNNING: {
            Log("Game is running! You are player %u.\n", (unsigned)s_game.localPlayer);
            // An entry of -1 marks a player who takes part but has no instance yet;
            // CreatePlayerObjects makes one object per entry. A sync-test game has no remote peers
            // to announce the others, so every player is entered here.
            if (!s_game.lateJoin) {
                s_game.playerInstances[s_game.localPlayer] = -1;
                if (s_game.sessionType == ROLLBACK_SYNC_TEST)
                    for (int32_t i = 0; i < s_game.players; ++i) s_game.playerInstances[i] = -1;
            }
            RollbackInput_AllocateBuffers(s_game.players);
            s_game.running = true;
            Room_SetRollbackFrames(s_game.frame, s_game.session ? s_game.session->GetConfirmedFrame() : -1);
            // A late joiner enters a game already under way, so neither the seed nor the image
            // indices are set back. In a fresh game both give the first frame the same start,
            // whatever ran while the game was waiting.
            if (!s_game.lateJoin) {
                Random_SetSeed((uint32_t)s_game.seed);
                if (CRoom* room = Room_Current)
                    for (CInstance* i = room->activeFirst; i; i = i->roomNext)
                        if ((i->flags & INSTANCE_MANAGED) && !(i->flags & (INSTANCE_DESTROYED | INSTANCE_DELAYED_DESTROY)))
                            i->imageIndex = 0;
            }
            return true;
        }
        case SESSION_EVENT_CONNECTED:
            Log("Connected to player %d.\n", e.param1);
            s_game.playerInstances[e.param1] = -1;
            SetNumber(p, "player_id", e.param1);
            break;
        case SESSION_EVENT_SYNCHRONIZING: {
            const int32_t total = PayloadInt(e);
            // A producer's total of 0 gives no percentage.
            if (e.param2 == 1 && total != 0)
                Log("Synchronizing with player %d, progress: %d%%\n", e.param1, 100 / total);
            SetNumber(p, "player_id", e.param1);
            SetNumber(p, "count", e.param2);
            SetNumber(p, "total", total);
            break;
        }
        case SESSION_EVENT_SYNCHRONIZED:
            Log("Synchronized with player %d.\n", e.param1);
            SetNumber(p, "player_id", e.param1);
            break;
        // The player's instance goes first and the entry after it, because the entry holds the id
        // needed to find the instance. An entry still at -1 has nothing to destroy.
        case SESSION_EVENT_DISCONNECTED: {
            Log("Disconnected from player %u.\n", (unsigned)e.param1);
            auto found = s_game.playerInstances.find(e.param1);
            if (found != s_game.playerInstances.end()) {
                // Not forced: a sync-test game defers it like any managed destruction.
                if (CInstance* inst = found->second != -1 ? Instance_Find(found->second) : nullptr)
                    Instance_DestroyTargets(inst, inst, inst->id, true, false);
                s_game.playerInstances.erase(found);
            }
            SetNumber(p, "player_id", e.param1);
            break;
        }
        case SESSION_EVENT_TIMESYNC: {
            const double rate = s_game.host && s_game.host->frameRate ? s_game.host->frameRate() : 60.0;
            // Turns a number of frames into a time to wait. With 3 frames at 60 frames per second
            // the deadline is 3 * 1000000 / 60 = 50000 units of Timing_Now ahead, and until then
            // Rollback_StepHook simulates nothing.
            if (rate > 0) s_game.timeSyncDeadline = Timing_Now() + (int64_t)((double)e.param1 * 1000000.0 / rate);
            return true;
        }
        case SESSION_EVENT_INTERRUPTED:
            Log("Connection to player %u interrupted, timeout: %d\n", (unsigned)e.param1, e.param2);
            SetNumber(p, "player_id", e.param1);
            SetNumber(p, "timeout", e.param2);
            break;
        case SESSION_EVENT_RESUMED:
            Log("Connection to player %u resumed.\n", (unsigned)e.param1);
            SetNumber(p, "player_id", e.param1);
            break;
        case SESSION_EVENT_GAME_FULL:
            Log("Game is full!\n");
            EndGame();
            break;
        case SESSION_EVENT_PLAYER_ASSIGNED: {
            // The counts come from the peer: a game has 1 to 4 players, and
            // the input buffers are sized by the count.
            if (e.param2 < 1 || e.param2 > 4 || e.param1 < 0 || e.param1 >= e.param2) {
                Log("Player assignment refused: player %d of %d players.\n", e.param1, e.param2);
                break;
            }
            Log("Server says you are player %d of total %d players.\n", e.param1, e.param2);
            Random_SetSeed((uint32_t)s_game.seed);
            // The payload carries the frame to join at. A value of 0 or more makes this a late
            // join that starts counting there; a negative one means an ordinary start from frame
            // 0.
            const int32_t lateFrame = PayloadInt(e);
            s_game.frame = lateFrame >= 0 ? lateFrame : 0;
            if (lateFrame >= 0) s_game.lateJoin = true;
            s_game.localPlayer = e.param1;
            s_game.players = e.param2;
            s_game.localPlayerAssigned = true;
            if (s_game.session) {
                s_game.session->SetInputFrameDelay(s_game.frameDelay);
                s_game.session->SetExtraNetworkLatency(s_game.extraLatency);
                if (s_game.prefsInUse && s_game.defaultPrefs.set)
                    s_game.session->SetLocalPlayerPrefs(s_game.defaultPrefs.data, s_game.defaultPrefs.length);
            }
            // Sized again by the assigned count, after `players` has been updated.
            RollbackInput_AllocateBuffers(s_game.players);
            SetNumber(p, "player_id", e.param1);
            SetNumber(p, "num_players", e.param2);
            break;
        }
        case SESSION_EVENT_CLIENT_UNSUPPORTED:
            Log("Client version unsupported\n");
            EndGame();
            break;
        case SESSION_EVENT_PROTOCOL_UNSUPPORTED:
            // The message display of this system shows nothing.
            Log("Unsupported protocol version. Error: %s\n", RecordText(e, 5).c_str());
            EndGame();
            break;
        case SESSION_EVENT_GAME_ENDED:
            Log("The game has ended. Error: %s\n", RecordText(e, 4).c_str());
            World_SetRollbackSession(false);
            EndGame();
            break;
        case SESSION_EVENT_CHAT: {
            // A text of the whole chat field has no terminating zero.
            const char* payload = reinterpret_cast<const char*>(e.payload);
            const std::string message(payload, strnlen(payload, kSessionChatBytes));
            const char* text = message.c_str();
            if (e.param2 == -1) Log("Received chat message from player %d to everyone: \"%s\".\n", e.param1, text);
            else Log("Received chat message from player %d to %d: \"%s\".\n", e.param1, e.param2, text);
            SetText(p, "message", text);
            SetNumber(p, "from", e.param1);
            SetNumber(p, "to", e.param2);
            break;
        }
        case SESSION_EVENT_PREFS_SET: {
            Log("Preferences set for player %d.\n", e.param1);
            PlayerPrefsRecord r;
            r.set = 1;
            // The length arrives with the event and sets the size of the copy below, so it is held
            // between 0 and the record's capacity.
            r.length = std::clamp(e.param2, 0, kPlayerPrefsBytes);
            std::memcpy(r.data, e.payload, (size_t)r.length);
            RValue v = RValue_Undefined();
            RollbackValue_Deserialise(&r, &v);
            p->SetMember("preferences", &v, 0);
            ValueFree(&v);
            SetNumber(p, "player_id", e.param1);
            // Kept for CreatePlayerObject, which gives the preferences to the player's instance
            // when that is made.
            s_game.prefs[e.param1] = r;
            break;
        }
        case SESSION_EVENT_LATENCY_TOO_HIGH:
            Log("Latency too high, not allowed to join game.\n");
            EndGame();
            break;
        case SESSION_EVENT_PLAYER_JOINED:
            Log("Player %d joined the game.\n", e.param1);
            // The room is already running when someone joins, so the object is made at once and
            // not left to CreatePlayerObjects.
            if (CLayer* layer = FindPlayerLayer()) CreatePlayerObject(layer, e.param1);
            break;
        default:
            break;
        }
        // Scripts tell the session events apart by this id, since they all arrive as the same
        // event, 78. The start event uses 77 with id 0.
        s_game.eventId = e.code;
        s_game.eventParam = p;
        Room_BroadcastEvent(EVENT_OTHER, 78);
        return true;
    }

private:
    StateOut m_out;
};
// Never destroyed: a session still held when the process ends (a game ended
// by an error) frees its saved blocks through it.
Callbacks& s_callbacks = *new Callbacks();

// Shows a message box only if a display is present and dialogs are on. With the offscreen or dummy
// video driver, an empty DISPLAY, or a box that SDL fails to show, the text goes to stderr, so it
// isn't lost.
void ShowAssertion(const char* text)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const bool offscreen = driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy"));
    const char* x11 = std::getenv("DISPLAY");
    const bool display = !offscreen && x11 && *x11;
    if (display && g_Errors.showDialogs &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Rollback Assertion Failed", text, nullptr) == 0)
        return;
    std::fprintf(stderr, "%s\n", text);
}

const SessionHostOps kSessionHost = {ShowAssertion, ReportToConsole};

void MultiplayerInit(const RuntimeSettings&)
{
    SessionHost_Register(&kSessionHost);
    GC_AddRootScanner(MarkHeld);
}
void MultiplayerGameEnd()
{
    // A game that was created or joined but has no session yet has changed state too, so either
    // sign is enough for a tear-down.
    if (s_game.session || s_game.createOrJoinCalled) Rollback_TearDown();
}
void MultiplayerShutdown()
{
    GC_RemoveRootScanner(MarkHeld);
    // With the scanner removed nothing marks this struct any more, so the pointer is dropped and
    // can't outlive it.
    s_game.eventParam = nullptr;
    SessionHost_Register(nullptr);
}

} // namespace

RollbackGameState& Rollback_Game() { return s_game; }
SessionCallbacks* Rollback_Callbacks() { return &s_callbacks; }
// Keeps the pointer and not a copy, so the table must live as long as the game can use it.
void Rollback_RegisterHost(const RollbackHostOps* ops) { s_game.host = ops; }

const ModuleRecord& Multiplayer_Module()
{
    static const ModuleRecord record{"Multiplayer", kRungFrame, MultiplayerInit, nullptr, nullptr, MultiplayerGameEnd,
                                     MultiplayerShutdown};
    return record;
}

void Rollback_AddPlayerInfo(int32_t player, bool guest)
{
    RollbackPlayerRecord record;
    record.name = "player " + std::to_string(player);
    record.guest = guest;
    record.avatarSprite = Sprite_CreateNew(nullptr);
    Sprite_SetPlaceholderImage(record.avatarSprite);
    s_game.playerRecords[player] = record;
}

void Rollback_GetPlayerInfoStruct(RValue* out, int32_t player)
{
    // The result is made an object before the checks, so a caller gets a struct without members
    // after an error. Valid ids run from 0 to players - 1: with 2 players, 2 is refused.
    CScriptObject* info = CScriptObject::Alloc();
    info->m_flags |= OBJFLAG_EXTENSIBLE;
    out->obj = info;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    if (player < 0 || player >= s_game.players) {
        Error_Raise("Info player_id %d is out of range.", player);
        return;
    }
    const RollbackPlayerRecord* record = RecordOf(player);
    if (!record) return;
    SetText(info, "player_name", record->name.c_str());
    SetText(info, "player_avatar_url", record->avatarUrl.c_str());
    SetNumber(info, "player_avatar_sprite", record->avatarSprite);
    SetText(info, "player_type", record->guest ? "Guest" : "User");
    SetText(info, "player_user_id", record->userId.c_str());
}

CScriptObject* Rollback_NewStruct()
{
    CScriptObject* o = Struct_New();
    o->m_className = "Object";
    return o;
}

// Simulates one frame, both for the step hook and for the engine's callback. Returns false when
// the frame wasn't completed: no session, input not available, the game is leaving, or a room
// change that couldn't go ahead. In those cases the session isn't told that the frame advanced.
bool Rollback_AdvanceFrame()
{
    RollbackGameState& g = s_game;
    if (!g.session) return false;
    RollbackInputs& in = g.inputs;
    int32_t disconnect = 0;
    if (g.session->SyncInput(in.sync.data(), (int32_t)in.sync.size(), &disconnect) != SESSION_OK) return false;
    const size_t per = (size_t)in.definition.BytesPerPlayer();
    for (int32_t p = 0; p < in.slots; ++p) {
        // Cuts the joined buffers into one piece per player. With 4 bytes per player, slot 1 takes
        // bytes 4 to 7.
        std::memcpy(in.previous[(size_t)p].data(), in.previousSync.data() + per * (size_t)p, per);
        std::memcpy(in.current[(size_t)p].data(), in.sync.data() + per * (size_t)p, per);
    }
    // Must follow the loop, which still needs the last frame's input. SaveState stores this
    // buffer, so after a load the next call rebuilds `previous` from it.
    in.previousSync = in.sync;
    if (g.host && g.host->update) g.host->update();
    // The update runs game code, which can ask to leave the game; the frame is then dropped before
    // it is counted.
    if (g.leaveRequested) return false;
    const int32_t pending = Room_Pending();
    // A move to a numbered room goes ahead only if the session can synchronise on this frame.
    // Otherwise the request is withdrawn and the frame stays uncounted, so that it can be run
    // again. Other negative requests skip this test.
    if (pending != ROOM_PENDING_NONE && pending >= 0) {
        if (!g.session || g.session->SyncOnFrame(true) != SESSION_OK) {
            Log("Failed sync_on_frame: %" PRId64 ", skip changing rooms to %d and rerun the frame.\n", g.frame, pending);
            Room_SetPending(ROOM_PENDING_NONE);
            return false;
        }
        Log("Success sync_on_frame: %" PRId64 ", change room to %d.\n", g.frame, pending);
    }
    ++g.frame;
    Room_SetRollbackFrames(g.frame, g.session->GetConfirmedFrame());
    if (Room_Pending() != ROOM_PENDING_NONE) {
        // Performs the pending change. True from the host ends the frame here; otherwise the new
        // room gets its reference check, its player objects and a start event, in that order.
        if (g.host && g.host->handleStateChange && g.host->handleStateChange()) return false;
        CheckManagedReferences();
        CreatePlayerObjects();
        BroadcastGameStart(false);
    }
    g.session->AdvanceFrame();
    return true;
}

// One pass of the loop while a game exists: poll, simulate if allowed, draw, collect. The
// simulation parts run on the simulation's random stream and the drawing on the other, so what a
// draw event consumes can't change the outcome of later frames.
void Rollback_StepHook(uint8_t*)
{
    RollbackGameState& g = s_game;
    if (g.leaveRequested) {
        Rollback_TearDown();
        return;
    }
    if (!g.session) return;
    const RollbackHostOps* host = g.host;
    RandomStreams streams;
    streams.EnterSimulation();
    if (host && host->resetState) host->resetState();
    // Polling comes before the time-sync wait, so the session is still served in steps that
    // simulate nothing.
    g.session->Poll();
    SessionStats stats;
    g.session->UpdateStats(&stats);
    if (g.timeSyncDeadline > 0) {
        if (Timing_Now() < g.timeSyncDeadline) {
            if (host && host->collectGarbage) host->collectGarbage();
            // This early exit must swap the streams back too, or the next Enter would save the
            // simulation's stream as the drawing one.
            streams.LeaveSimulation();
            return;
        }
        g.timeSyncDeadline = 0;
    }
    if (host && host->pollInput) host->pollInput();
    bool protectedUpdate = false;
    if (!g.running) {
        // Before the start the room still updates, but managed instances are locked. This
        // protection lasts through the draw below, and protectedUpdate remembers to end it.
        VariableAccess_ProtectManaged("Managed object can't be changed before the game has started");
        protectedUpdate = true;
        if (host && host->update) host->update();
    } else {
        bool simulate = true;
        if (!g.startEventPosted) {
            g.startEventPosted = true;
            BroadcastGameStart(true);
            // A start event may ask for another room. This step then simulates nothing, and the
            // player objects wait for a later step.
            simulate = Room_Pending() == ROOM_PENDING_NONE;
        }
        if (simulate) {
            if (g.playerObjectsPending) {
                g.playerObjectsPending = false;
                CheckManagedReferences();
                // A late joiner makes no objects here.
                if (!g.lateJoin) CreatePlayerObjects();
            }
            // Without a local player there is no input to add, so the frame advances on the
            // session's inputs alone.
            if (g.localPlayer == -1) {
                Rollback_AdvanceFrame();
            } else {
                const std::vector<uint8_t>& packed = RollbackInput_PackLocal();
                // If the session doesn't accept the input, the frame isn't simulated in this step;
                // drawing still goes on.
                if (g.session &&
                    g.session->AddLocalInput(g.localPlayer, packed.data(), (int32_t)packed.size()) == SESSION_OK)
                    Rollback_AdvanceFrame();
            }
        }
    }
    streams.LeaveSimulation();
    VariableAccess_ProtectManaged("Managed object can't be changed during the draw event");
    if (host && host->draw) host->draw();
    VariableAccess_EndManagedProtection();
    // Each protection begun needs its own end, so a step before the start ends two and a running
    // one ends one.
    if (protectedUpdate) VariableAccess_EndManagedProtection();
    streams.EnterSimulation();
    if (host && host->collectGarbage) host->collectGarbage();
    streams.LeaveSimulation();
}

// Returns to the state before a game was created. Settings such as frameDelay, manualStart and the
// player object stay as they are for the next game. It destroys the session, so it mustn't be
// called from within one of the session's callbacks.
void Rollback_TearDown()
{
    RollbackGameState& g = s_game;
    Log("Resetting the game state\n");
    // Goes first, while the game's state is still whole, because the session frees its saved
    // blocks through the callbacks as it is destroyed.
    g.session.reset();
    g.playerObjectsPending = true;
    g.startEventPosted = g.createOrJoinCalled = g.leaveRequested = g.running = g.lateJoin =
        g.localPlayerAssigned = false;
    g.players = 0;
    g.playerInstances.clear();
    g.playerRecords.clear();
    g.localPlayer = -1;
    g.seed = 0;
    g.sessionType = ROLLBACK_NO_SESSION;
    g.frame = 0;
    g.eventId = 0;
    g.eventParam = nullptr;
    g.prefsInUse = false;
    g.defaultPrefs = PlayerPrefsRecord();
    g.prefs.clear();
    g.timeSyncDeadline = 0;
    // Takes the hook out, so the frame loop runs its own step again.
    if (g.host && g.host->setStepHook) g.host->setStepHook(nullptr);
    World_SetRollbackSession(false);
    World_SetSyncTestDeferral(false);
    // Puts the confirmed frame at the largest value, so no frame number lies beyond it once the
    // game is gone.
    Room_SetRollbackFrames(0, INT64_MAX);
    Random_SetSeedReadOnly(false);
    RollbackInput_Reset();
}
