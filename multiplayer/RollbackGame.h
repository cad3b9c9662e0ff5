// The rollback game's own state and the operations its files share: the
// session and its callbacks, the frame step that replaces the frame loop's,
// the input definition and the per-player input buffers.
#pragma once
#include "multiplayer/Multiplayer.h"
#include "multiplayer/RollbackState.h"
#include "multiplayer/lib/input_definition.h"
#include "multiplayer/lib/session.h"
#include "Files/StdLib/StdLib.h"
#include <map>
#include <memory>
#include <string>
#include <vector>

enum : int32_t {
    ROLLBACK_SINGLE_PLAYER = 0,
    ROLLBACK_SYNC_TEST = 1,
    ROLLBACK_NETWORKED = 2,
    ROLLBACK_NO_SESSION = 3,
};

// The inputs of every player and the definition they are packed by.
struct RollbackInputs {
    InputDefinition definition;
    std::map<int32_t, std::vector<InputEntry>> mocks;
    int32_t slots = 0;
    std::vector<uint8_t> local;
    std::vector<std::vector<uint8_t>> current, previous;
    std::vector<uint8_t> sync, previousSync;
};

// What the game knows of a player: name, avatar (a sprite of its own) and
// the kind of account.
struct RollbackPlayerRecord {
    std::string name;
    std::string avatarUrl;
    int32_t avatarSprite = -1;
    bool guest = false;
    std::string userId;
};

struct RollbackGameState {
    std::unique_ptr<RollbackSession> session;
    int32_t sessionType = ROLLBACK_NO_SESSION;
    int32_t players = 0;
    int32_t localPlayer = -1;
    int64_t frame = 0;
    int64_t eventId = 0;
    CScriptObject* eventParam = nullptr;
    bool createOrJoinCalled = false;
    bool leaveRequested = false;
    bool running = false;
    bool startEventPosted = false;
    bool playerObjectsPending = true;
    bool localPlayerAssigned = false;
    bool lateJoin = false;
    int32_t seed = 0;
    int32_t playerObject = -1;
    std::string playerLayer;
    std::map<int32_t, int32_t> playerInstances;
    std::map<int32_t, RollbackPlayerRecord> playerRecords;
    int64_t timeSyncDeadline = 0;
    RandomStateRecord simulation = {};
    int32_t sectionBytes = 0;
    int32_t sectionInstances = 0;

    // Settings that stay across games.
    bool manualStart = false;
    bool lateJoinSetting = false;
    bool randomInput = true;
    bool displayEvents = true;
    int32_t frameDelay = -1;
    int32_t extraLatency = 0;

    // Preferences, for the game.
    bool prefsInUse = false;
    PlayerPrefsRecord defaultPrefs;
    std::map<int32_t, PlayerPrefsRecord> prefs;

    RollbackInputs inputs;
    const RollbackHostOps* host = nullptr;
};
RollbackGameState& Rollback_Game();
SessionCallbacks* Rollback_Callbacks();

void Rollback_StepHook(uint8_t* flag);
bool Rollback_AdvanceFrame();
void Rollback_TearDown();

// Input (RollbackInput.cpp).
void RollbackInput_Define(CScriptObject* definition);
void RollbackInput_DefineMock(int32_t player, CScriptObject* definition);
void RollbackInput_SetDefaultDefinition();
void RollbackInput_AllocateBuffers(int32_t players);
const std::vector<uint8_t>& RollbackInput_PackLocal();
void RollbackInput_GetPlayerInput(RValue* out, int32_t player, bool syncTest);
void RollbackInput_Reset();

// Player records: a player's record named "player <index>" with a 64 x 64
// placeholder avatar; a player's record as the struct rollback_get_info
// gives (errors raised for a player out of range or without a record in a
// networked game).
void Rollback_AddPlayerInfo(int32_t player, bool guest);
void Rollback_GetPlayerInfoStruct(RValue* out, int32_t player);

// A new plain struct for the values the game hands to scripts.
CScriptObject* Rollback_NewStruct();
