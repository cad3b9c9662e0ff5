// The rollback session engine's contract: status codes, the event record,
// the callbacks a host implements and the session base class. Nothing here
// knows the game; a host drives a session and answers its callbacks.
#pragma once
#include <cstdint>

// Status codes answered by session operations.
enum : int32_t {
    SESSION_OK = 0,
    SESSION_PLAYER_OUT_OF_RANGE = 3,
    SESSION_UNSUPPORTED = 5,
    SESSION_NOT_RUNNING = 6,
    SESSION_REFUSED = 11,
    SESSION_PREFS_TOO_LONG = 14,
};

// Event codes of SessionEvent::code.
enum : int32_t {
    SESSION_EVENT_CONNECTED = 1000,
    SESSION_EVENT_SYNCHRONIZING = 1001,
    SESSION_EVENT_SYNCHRONIZED = 1002,
    SESSION_EVENT_RUNNING = 1003,
    SESSION_EVENT_DISCONNECTED = 1004,
    SESSION_EVENT_TIMESYNC = 1005,
    SESSION_EVENT_INTERRUPTED = 1006,
    SESSION_EVENT_RESUMED = 1007,
    SESSION_EVENT_GAME_FULL = 1008,
    SESSION_EVENT_PLAYER_ASSIGNED = 1009,
    SESSION_EVENT_CLIENT_UNSUPPORTED = 1010,
    SESSION_EVENT_PROTOCOL_UNSUPPORTED = 1011,
    SESSION_EVENT_GAME_ENDED = 1012,
    SESSION_EVENT_CHAT = 1013,
    SESSION_EVENT_PREFS_SET = 1014,
    SESSION_EVENT_LATENCY_TOO_HIGH = 1015,
    SESSION_EVENT_PLAYER_JOINED = 1016,
};

constexpr int32_t kSessionPayloadBytes = 800;
constexpr int32_t kSessionChatBytes = 128;

struct SessionEvent {
    int32_t code = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    uint8_t payload[kSessionPayloadBytes] = {};
};
static_assert(sizeof(SessionEvent) == 812, "event record is 812 bytes");

struct SessionPlayer {
    int32_t type = 0;     // 0 for the first player, 1 for the others
    int32_t number = 1;   // counting from 1
};

// Statistics the session holder hands to UpdateStats every step.
struct SessionStats {
    uint8_t bytes[48] = {};
};

// What a session asks of its host. Blocks come from AllocateBlock and go
// back through FreeBlock.
class SessionCallbacks {
public:
    virtual bool SaveState(uint8_t** state, int32_t* stateLen, uint8_t** ids, int32_t* idsLen) = 0;
    virtual bool LoadState(const uint8_t* state, int32_t stateLen, const uint8_t* ids, int32_t idsLen) = 0;
    virtual bool LogState(const char* name, const uint8_t* state, int32_t len) = 0;
    virtual bool CompareStates(const uint8_t* a, int32_t aLen, const uint8_t* b, int32_t bLen) = 0;
    virtual uint8_t* AllocateBlock(int32_t size) = 0;
    virtual void FreeBlock(uint8_t* block) = 0;
    virtual bool AdvanceFrame() = 0;
    virtual bool OnEvent(const SessionEvent& event) = 0;

protected:
    ~SessionCallbacks() = default;
};

// The base of every session; the defaults are what a session that does not
// offer an operation answers.
class RollbackSession {
public:
    virtual ~RollbackSession() = default;
    virtual int32_t Poll() { return SESSION_OK; }
    virtual int32_t AddPlayer(const SessionPlayer& player, int32_t* handle) = 0;
    virtual int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t count) = 0;
    virtual int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) = 0;
    virtual int32_t AdvanceFrame() { return SESSION_OK; }
    virtual int32_t SetInputFrameDelay(int32_t) { return SESSION_UNSUPPORTED; }
    virtual int32_t SetRandomInput(bool) { return SESSION_UNSUPPORTED; }
    virtual int32_t SyncOnFrame(bool /*fromRoomChange*/) { return SESSION_UNSUPPORTED; }
    virtual int32_t StartRollbackGame() { return SESSION_UNSUPPORTED; }
    virtual int32_t SetPlayerPrefsFor(const uint8_t*, int32_t, int32_t /*player*/) { return SESSION_UNSUPPORTED; }
    virtual int32_t SetLocalPlayerPrefs(const uint8_t*, int32_t) { return SESSION_UNSUPPORTED; }
    virtual int32_t SetExtraNetworkLatency(int32_t) { return SESSION_UNSUPPORTED; }
    virtual int32_t GetConfirmedFrame() { return -1; }
    virtual void UpdateStats(SessionStats*) {}
};
