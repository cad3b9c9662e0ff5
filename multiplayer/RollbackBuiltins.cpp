// The rollback built-ins and the six read-only rollback variables.
#include "multiplayer/RollbackGame.h"

#include "multiplayer/lib/sessions.h"
#include <cstring>

namespace {

// The API server's host: a name that resolves nowhere; nothing connects.
// "api_env=<host>" on the command line names another.
std::string s_apiServerHost = "rollback.invalid";

// Returns a reference to the single game state, so assignments through G() persist and the session
// callbacks and step hook work on the same data.
RollbackGameState& G() { return Rollback_Game(); }

// Returns true when it is too late to change a setting, with the error already raised, so a caller
// returns or skips its write on true. The settings it guards feed the setup in F_CreateGame, and a
// later change would not reach a session built from the old values.
bool AfterCreateOrJoin(const char* name)
{
    if (!G().createOrJoinCalled) return false;
    Error_Raise("%s must be called before rollback_create_game and rollback_join_game.", name);
    return true;
}

// Shared by create and join. Once it has run, AfterCreateOrJoin rejects further setup calls, and
// scripts can no longer reseed the random generator, whose sequence has to repeat when frames are
// simulated again.
void EnterSession()
{
    World_SetRollbackSession(true);
    G().createOrJoinCalled = true;
    Random_SetSeedReadOnly(true);
}

// The player a built-in reads: its argument, else the caller's player_id.
bool PlayerOf(CInstance* self, int argc, RValue* args, const char* builtin, int32_t* player)
{
    // An explicit argument wins; the instance's player_id is not consulted then, so the call also
    // works without a self.
    if (argc > 0) {
        *player = Arg_GetInt32(args, 0);
        return true;
    }
    // The slot is negative when no variable of that name is known, and self may be null; both
    // cases end in the error below rather than in a lookup.
    const int slot = Variable_FindSlot("player_id");
    const RValue* v = slot >= 0 && self ? self->FindOwnSlot(slot) : nullptr;
    // A variable that exists but holds undefined counts as missing, so it is not converted to a
    // player number.
    if (!v || v->Kind() == VALUE_UNSET || v->Kind() == VALUE_UNDEFINED) {
        Error_Raise("Could not find player_id on this instance, you need to pass it in to %s().", builtin);
        return false;
    }
    *player = (int32_t)RValue_ToInt64(v);
    return true;
}

// The flag is passed to the constructor of either session type in F_CreateGame, which is why it
// has to be set before that call.
void F_UseManualStart(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    if (!AfterCreateOrJoin("rollback_use_manual_start")) G().manualStart = true;
}

void F_UseLateJoin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    if (!AfterCreateOrJoin("rollback_use_late_join")) G().lateJoinSetting = true;
}

// Reads its arguments and drops them: nothing is sent or stored, and the result is undefined.
void F_Chat(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    (void)Arg_GetString(args, 0);
    if (argc >= 2) (void)Arg_GetInt32(args, 1);
}

// Turns preferences on and optionally sets the record that F_CreateGame hands to the players. The
// switch is set before the argument is looked at, so it stays on even when serialising fails.
void F_UsePlayerPrefs(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (AfterCreateOrJoin("rollback_use_player_prefs")) return;
    G().prefsInUse = true;
    if (argc >= 1) {
        // Serialised into a local record first, so a value that cannot be stored leaves the
        // earlier defaults as they were.
        PlayerPrefsRecord record;
        if (!RollbackValue_Serialise(&record, &args[0])) {
            Error_Raise("rollback_use_player_prefs failed to set the preferences.");
            return;
        }
        G().defaultPrefs = record;
    }
}

// Needs rollback_use_player_prefs first and a game that is not yet running. Between those two
// points the target depends on whether a session exists.
void F_SetPlayerPrefs(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (!G().prefsInUse) {
        Error_Raise("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
        return;
    }
    if (G().running) {
        Error_Raise("rollback_set_player_prefs has to be called before rollback_start_game.");
        return;
    }
    PlayerPrefsRecord record;
    if (!RollbackValue_Serialise(&record, &args[0])) {
        Error_Raise("rollback_set_player_prefs failed to set the preferences.");
        return;
    }
    // With a session the record goes straight to the local player. Without one it becomes the
    // default, which F_CreateGame later gives to all players in a sync test or to the one player
    // of a single player game.
    if (G().session) {
        if (G().session->SetLocalPlayerPrefs(record.data, record.length) != SESSION_OK)
            Error_Raise("rollback_set_player_prefs failed to set the preferences.");
    } else {
        G().defaultPrefs = record;
    }
}

void F_GetPlayerPrefs(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (!G().prefsInUse) {
        Error_Raise("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
        return;
    }
    // Without an argument this reads the local player, unlike rollback_get_input and
    // rollback_get_info, which fall back to the caller's player_id.
    const int32_t player = argc >= 1 ? Arg_GetInt32(args, 0) : G().localPlayer;
    auto found = G().prefs.find(player);
    // A player with no entry, or with an entry not yet set, gives undefined and raises no error.
    if (found != G().prefs.end() && found->second.set) RollbackValue_Deserialise(&found->second, &result);
}

void F_DefinePlayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    const int32_t object = Arg_GetInt32(args, 0);
    // Naming the same object again after creation is accepted, so code that repeats its definition
    // does not fail. With object 5 defined, a later call with 5 passes and one with 6 raises the
    // error.
    if (G().createOrJoinCalled && object != G().playerObject) {
        Error_Raise("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    // The layer changes only when a string is given; otherwise the earlier layer stays. A string
    // without text is stored as empty.
    if (argc >= 2 && args[1].Kind() == VALUE_STRING) G().playerLayer = RValue_StringText(&args[1]) ? RValue_StringText(&args[1]) : "";
    G().playerObject = object;
}

// Anything but a struct is ignored without an error, and the previous definition stays in force.
void F_DefineInput(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    if (AfterCreateOrJoin("rollback_define_input")) return;
    if (args[0].Kind() == VALUE_OBJECT && args[0].obj) RollbackInput_Define(args[0].obj);
}

void F_DefineMockInput(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (AfterCreateOrJoin("rollback_define_mock_input")) return;
    if (argc >= 2 && args[1].Kind() == VALUE_OBJECT && args[1].obj)
        RollbackInput_DefineMock((int32_t)Arg_GetReal(args, 0), args[1].obj);
}

// Allowed before and after creation: the value is kept in the state and, if a session exists,
// applied to it at once.
void F_DefineInputFrameDelay(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    G().frameDelay = Arg_GetInt32(args, 0);
    if (G().session) G().session->SetInputFrameDelay(G().frameDelay);
}

void F_DefineExtraNetworkLatency(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    G().extraLatency = Arg_GetInt32(args, 0);
    if (G().session) G().session->SetExtraNetworkLatency(G().extraLatency);
}

// Validates the call, picks the session type, then builds the session and adds its players. The
// input definition must be settled before the buffers are allocated and the byte count is read,
// since both depend on it.
void F_CreateGame(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    RollbackGameState& g = G();
    // Runs ahead of the checks below, so a call that fails on its player count still locks the
    // setup functions.
    EnterSession();
    // Only a warning: creation carries on. Managed instances are the ones saved and restored on a
    // rollback, so the state of an unmanaged caller is not rewound.
    if (self && self->m_kind == OBJKIND_INSTANCE && !(self->flags & INSTANCE_MANAGED))
        DebugConsole.Output("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    g.players = Arg_GetInt32(args, 0);
    if (g.players < 1 || g.players > 4) {
        Error_Raise("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", g.players);
        return;
    }
    const std::string apiEnv = CommandLine_GetOptionValue("api_env");
    if (!apiEnv.empty()) s_apiServerHost = apiEnv;
    // The sync test is the default when the second argument is left out. For example (2) gives a
    // sync test, (1, false) a single player game, and (2, false) the networked type that is
    // refused below.
    const bool syncTest = argc < 2 || Arg_GetBool(args, 1);
    g.sessionType = syncTest ? ROLLBACK_SYNC_TEST : (g.players == 1 ? ROLLBACK_SINGLE_PLAYER : ROLLBACK_NETWORKED);
    if (argc >= 3) (void)Arg_GetString(args, 2);
    RollbackInput_SetDefaultDefinition();
    // Returns before the step hook is installed and before a session is made, so the frame loop
    // keeps its normal step.
    if (g.sessionType == ROLLBACK_NETWORKED) {
        Error_Raise("Multiplayer rollback is only supported in the sorvelkq target.");
        return;
    }
    if (g.host && g.host->setStepHook) g.host->setStepHook(Rollback_StepHook);
    g.localPlayer = 0;
    // The buffers the first saved state holds exist before the game runs.
    RollbackInput_AllocateBuffers(g.players);
    // Read after the default definition call above, so the session gets the packed size of the
    // definition actually in use.
    const int32_t bytes = g.inputs.definition.BytesPerPlayer();
    if (syncTest) {
        DebugConsole.Output("Starting in local synctest mode, all events will fire twice.\n");
        // The random input choice may have been made before a session existed, so it is applied
        // here while the session is being built.
        auto session = std::make_unique<SyncTestSession>(Rollback_Callbacks(), g.players, bytes, g.manualStart,
                                                         g.prefsInUse);
        session->SetRandomInput(g.randomInput);
        g.session = std::move(session);
        World_SetSyncTestDeferral(true);
        // Player 0 is the local one and the rest are marked otherwise. Three players are added as
        // {0, 1}, {1, 2} and {1, 3}: the second number counts from one, while the index used for
        // player info and preferences counts from zero.
        for (int32_t i = 0; i < g.players; ++i) {
            Rollback_AddPlayerInfo(i, i != 0);
            g.session->AddPlayer({i != 0 ? 1 : 0, i + 1}, nullptr);
            // One machine plays all sides of a sync test, so the defaults go to each player by
            // index. A failure stops the loop, leaving the later players unadded.
            if (g.defaultPrefs.set &&
                g.session->SetPlayerPrefsFor(g.defaultPrefs.data, g.defaultPrefs.length, i) != SESSION_OK) {
                Error_Raise("rollback_create_game failed to set the default player preferences.");
                return;
            }
        }
    } else {
        DebugConsole.Output("Starting in single player mode.\n");
        g.session = std::make_unique<LocalSession>(Rollback_Callbacks(), g.manualStart, g.prefsInUse);
        Rollback_AddPlayerInfo(0, false);
        g.session->AddPlayer({0, 1}, nullptr);
        if (g.defaultPrefs.set && g.session->SetLocalPlayerPrefs(g.defaultPrefs.data, g.defaultPrefs.length) != SESSION_OK)
            Error_Raise("rollback_create_game failed to set the default player preferences.");
    }
}

// Enters the session state as creation does, so setup functions are rejected afterwards, but makes
// no session and returns false.
void F_JoinGame(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    EnterSession();
    DebugConsole.Output("Warning: You can only join multiplayer games in the sorvelkq target.\n");
    result = RValue_Bool(false);
}

// Does nothing without a session or when the game already runs, so repeated calls are harmless.
// The running flag is not set here but left to the start of the session.
void F_StartGame(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    if (G().session && !G().running) G().session->StartRollbackGame();
}

// Only flags change here. The session object stays in place after this call, so code that tests
// G().session still finds it.
void F_LeaveGame(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    World_SetRollbackSession(false);
    G().leaveRequested = true;
    G().running = false;
}

// The running check comes first, so the error about the start is raised even when the player could
// not be resolved either. The last argument to the input lookup tells it whether this is a sync
// test.
void F_GetInput(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (!G().running) {
        Error_Raise("Do not read player input before the game has started. Call to rollback_get_input().");
        return;
    }
    int32_t player = 0;
    if (!PlayerOf(self, argc, args, "rollback_get_input", &player)) return;
    RollbackInput_GetPlayerInput(&result, player, G().sessionType == ROLLBACK_SYNC_TEST);
}

void F_GetInfo(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (!G().running) {
        Error_Raise("Do not read player info before the game has started. Call to rollback_get_info().");
        return;
    }
    int32_t player = 0;
    if (!PlayerOf(self, argc, args, "rollback_get_info", &player)) return;
    Rollback_GetPlayerInfoStruct(&result, player);
}

void F_UseRandomInput(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    G().randomInput = Arg_GetBool(args, 0);
    if (G().session) G().session->SetRandomInput(G().randomInput);
}

// Called without an argument it switches the display on; passing false switches it off.
void F_DisplayEvents(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    G().displayEvents = argc < 1 || Arg_GetBool(args, 0);
}

// The result is false without a session and true only when the session reports SESSION_OK.
void F_SyncOnFrame(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Bool(false);
    if (!G().session) return;
    result = RValue_Bool(G().session->SyncOnFrame(false) == SESSION_OK);
}

bool GV_CurrentFrame(CInstance*, int, RValue* out)
{
    *out = RValue_Int64(G().frame);
    return true;
}
// Gives -1 when there is no session, which keeps it apart from frame 0.
bool GV_ConfirmedFrame(CInstance*, int, RValue* out)
{
    *out = RValue_Int64(G().session ? G().session->GetConfirmedFrame() : -1);
    return true;
}
bool GV_EventId(CInstance*, int, RValue* out)
{
    *out = RValue_Int64(G().eventId);
    return true;
}
// Undefined when no parameter is set. Otherwise the value is filled in by hand and refers to the
// same object as the state does, not to a copy.
bool GV_EventParam(CInstance*, int, RValue* out)
{
    if (!G().eventParam) {
        *out = RValue_Undefined();
        return true;
    }
    out->obj = G().eventParam;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}
bool GV_GameRunning(CInstance*, int, RValue* out)
{
    *out = RValue_Bool(G().running);
    return true;
}
// The command line is read again on each access and wins over the stored host, so the variable is
// right even before rollback_create_game has stored the option.
bool GV_ApiServer(CInstance*, int, RValue* out)
{
    out->flags = 0;
    out->kind = VALUE_UNDEFINED;
    const std::string option = CommandLine_GetOptionValue("api_env");
    RValue_InitString(out, ("https://" + (option.empty() ? s_apiServerHost : option)).c_str());
    return true;
}

} // namespace

// The name is matched as a prefix, and an argument without '=' is passed over in favour of a later
// one. The value starts after the first '=', so "api_env=a=b" gives "a=b". An empty value cannot
// be told from a missing option.
std::string CommandLine_GetOptionValue(const char* name)
{
    const RollbackHostOps* host = Rollback_Game().host;
    if (!host || !host->argumentCount || !host->argument || !name) return "";
    const size_t length = std::strlen(name);
    for (int32_t n = 1; n < host->argumentCount(); ++n) {
        const char* a = host->argument(n);
        if (!a || std::strlen(a) < length || std::strncmp(a, name, length) != 0) continue;
        if (const char* equals = std::strchr(a, '=')) return equals + 1;
    }
    return "";
}

void Rollback_InitFunctions()
{
    Function_Add("rollback_use_manual_start", F_UseManualStart, 0);
    Function_Add("rollback_use_late_join", F_UseLateJoin, 0);
    Function_Add("rollback_chat", F_Chat, 2);
    Function_Add("rollback_use_player_prefs", F_UsePlayerPrefs, 1);
    Function_Add("rollback_set_player_prefs", F_SetPlayerPrefs, 1);
    Function_Add("rollback_get_player_prefs", F_GetPlayerPrefs, 1);
    Function_Add("rollback_define_player", F_DefinePlayer, 1);
    Function_Add("rollback_define_input", F_DefineInput, 1);
    Function_Add("rollback_define_mock_input", F_DefineMockInput, 1);
    Function_Add("rollback_define_input_frame_delay", F_DefineInputFrameDelay, 1);
    Function_Add("rollback_define_extra_network_latency", F_DefineExtraNetworkLatency, 1);
    Function_Add("rollback_create_game", F_CreateGame, 1);
    Function_Add("rollback_join_game", F_JoinGame, 1);
    Function_Add("rollback_start_game", F_StartGame, 1);
    Function_Add("rollback_leave_game", F_LeaveGame, 1);
    Function_Add("rollback_get_input", F_GetInput, 1);
    Function_Add("rollback_get_info", F_GetInfo, 1);
    Function_Add("rollback_use_random_input", F_UseRandomInput, 1);
    Function_Add("rollback_display_events", F_DisplayEvents, 1);
    Function_Add("rollback_sync_on_frame", F_SyncOnFrame, 1);
}

// Each variable has a getter and a null in the last place, since scripts may only read them.
void Rollback_RegisterVariables()
{
    VarNames_AddBuiltin("rollback_current_frame", GV_CurrentFrame, nullptr);
    VarNames_AddBuiltin("rollback_confirmed_frame", GV_ConfirmedFrame, nullptr);
    VarNames_AddBuiltin("rollback_event_id", GV_EventId, nullptr);
    VarNames_AddBuiltin("rollback_event_param", GV_EventParam, nullptr);
    VarNames_AddBuiltin("rollback_game_running", GV_GameRunning, nullptr);
    VarNames_AddBuiltin("rollback_api_server", GV_ApiServer, nullptr);
}
