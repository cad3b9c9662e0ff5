// The session events a networked peer would send, delivered to a rollback
// game started in this process as the program starts it: a peer session
// wraps the game's own sync-test session and hands its events to the game's
// callbacks from its Poll, inside the game's step. The game shows what its
// Other event 78 receives (rollback_event_id and the param as JSON), and
// its players say when they are made and destroyed.
#include "Files/Host/Log.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Timing.h"
#include "Files/World/Instance.h"
#include "Files/World/Room.h"
#include "Files/World/WorldState.h"
#include "multiplayer/RollbackGame.h"
#include "tests/support/BuiltinInvoke.h"
#include "tests/support/KvlText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RollbackTestGame.h"
#include "tests/support/SavedGameInProcess.h"
#include "tests/support/VantorRun.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace rollback_events_game_test {
namespace {

std::string s_log;
void KeepLine(const char* line) { s_log += line; }

// The peer's side: the events it sends at the next Poll, and what the game
// asked of it.
class PeerSession final : public RollbackSession {
public:
    explicit PeerSession(std::unique_ptr<RollbackSession> inner) : m_inner(std::move(inner)) {}
    std::deque<SessionEvent> pending;
    int32_t frameDelay = -2, latency = -2;
    // The peer refuses the local input (a session not ready for it).
    bool refuseInput = false;

    int32_t Poll() override
    {
        const int32_t status = m_inner->Poll();
        while (!pending.empty()) {
            const SessionEvent e = pending.front();
            pending.pop_front();
            Rollback_Callbacks()->OnEvent(e);
        }
        return status;
    }
    int32_t AddPlayer(const SessionPlayer& p, int32_t* handle) override { return m_inner->AddPlayer(p, handle); }
    int32_t AddLocalInput(int32_t h, const uint8_t* b, int32_t n) override
    {
        return refuseInput ? SESSION_NOT_RUNNING : m_inner->AddLocalInput(h, b, n);
    }
    int32_t SyncInput(uint8_t* out, int32_t size, int32_t* flags) override { return m_inner->SyncInput(out, size, flags); }
    int32_t AdvanceFrame() override { return m_inner->AdvanceFrame(); }
    int32_t SetInputFrameDelay(int32_t frames) override { frameDelay = frames; return m_inner->SetInputFrameDelay(frames); }
    int32_t SyncOnFrame(bool fromRoomChange) override { return m_inner->SyncOnFrame(fromRoomChange); }
    int32_t SetExtraNetworkLatency(int32_t ms) override { latency = ms; return m_inner->SetExtraNetworkLatency(ms); }
    int32_t GetConfirmedFrame() override { return m_inner->GetConfirmedFrame(); }

private:
    std::unique_ptr<RollbackSession> m_inner;
};

SessionEvent Event(int32_t code, int32_t p1 = 0, int32_t p2 = 0, int32_t payloadInt = 0)
{
    SessionEvent e;
    e.code = code;
    e.param1 = p1;
    e.param2 = p2;
    std::memcpy(e.payload, &payloadInt, sizeof payloadInt);
    return e;
}

// A text in the record from byte `at` on (the error texts of 1011 and 1012).
SessionEvent TextEvent(int32_t code, size_t at, const char* text)
{
    SessionEvent e;
    e.code = code;
    std::memcpy(reinterpret_cast<char*>(&e) + at, text, std::strlen(text) + 1);
    return e;
}

std::string Op(const std::string& op, const std::string& operand = "") { return KvlText_Op(op, operand); }

// The controller: a 3-player sync test (or a single-player game, or one
// waiting for its manual start) with o_player as the players; its Other 78
// shows the event and its param, Other 77 the start, its Step that it ran.
std::string Controller(bool singlePlayer, bool manualStart)
{
    const std::string manual = manualStart ? Op("call.i", "rollback_use_manual_start(0)") + Op("popz.v") : "";
    const std::string game = manual + (singlePlayer ? KvlText_PushInt(0) + KvlText_PushInt(1) + Op("call.i", "rollback_create_game(2)")
                                          : KvlText_PushInt(3) + Op("call.i", "rollback_create_game(1)"));
    const std::string create = ".code ctrl_create\n" + KvlText_PushInt(1) + Op("call.i", "rollback_define_player(1)") +
                               Op("popz.v") + game + Op("popz.v") + Op("exit.i");
    const std::string event = ".code ctrl_event\n" +
                              KvlText_Show("event", Op("push.v", "builtin.$rollback_event_id$")) +
                              KvlText_Show("frame", Op("push.v", "builtin.$rollback_current_frame$")) +
                              KvlText_Show("param", KvlText_Call("json_stringify", {Op("push.v", "builtin.$rollback_event_param$")})) +
                              Op("exit.i");
    const std::string start = ".code ctrl_start\n" + KvlText_Say("game start") + Op("exit.i");
    const std::string step = ".code ctrl_step\n" + KvlText_Say("ctrl stepped") + Op("exit.i");
    return create + event + start + step;
}

std::string Player()
{
    return ".code player_create\n" + KvlText_Show("player made", Op("push.v", "self.$player_id$")) + Op("exit.i") +
           ".code player_destroy\n" + KvlText_Show("player destroyed", Op("push.v", "self.$player_id$")) + Op("exit.i");
}

class RollbackEvents : public ::testing::Test {
protected:
    std::vector<uint8_t> image;
    PeerSession* peer = nullptr;
    bool singlePlayer = false;
    bool manualStart = false;

    void SetUp() override
    {
        CGameWriter writer;
        const int ctrl = Vantor_AddCode(writer, Controller(singlePlayer, manualStart), false);
        const int player = Vantor_AddCode(writer, Player(), false);
        RollbackTestGame_WriteWorld(
            writer,
            {RollbackTestGame_Object("o_ctrl", false,
                                     {{EVENT_CREATE, 0, ctrl}, {EVENT_OTHER, 78, ctrl + 1}, {EVENT_OTHER, 77, ctrl + 2},
                                      {EVENT_STEP, 0, ctrl + 3}}),
             RollbackTestGame_Object("o_player", true, {{EVENT_CREATE, 0, player}, {EVENT_DESTROY, 0, player + 1}})},
            60);
        image = writer.Build();
        s_log.clear();
        LogCapture_Set(KeepLine);
        ASSERT_TRUE(SavedGame_StartInProcess(image));
        ASSERT_NE(Rollback_Game().session, nullptr);
        Steps(3);
        if (manualStart) return;
        ASSERT_TRUE(Rollback_Game().running) << s_log;
        Wrap();
    }
    // The game's session, wrapped by the peer.
    void Wrap()
    {
        auto wrapped = std::make_unique<PeerSession>(std::move(Rollback_Game().session));
        peer = wrapped.get();
        Rollback_Game().session = std::move(wrapped);
    }
    void TearDown() override
    {
        // A game left running is torn down as the game's end does, before
        // the runtime goes.
        if (Rollback_Game().session) Rollback_TearDown();
        SavedGame_StopInProcess();
        LogCapture_Set(nullptr);
    }
    static void Steps(int n)
    {
        for (int k = 0; k < n; ++k) MainLoop_Step();
    }
    // Leaves the game and destroys the local player's object (no force) in
    // the same step, before the game is torn down: the instance's flags.
    static uint32_t DestroyAfterLeaving()
    {
        CInstance* inst = Instance_Find(Rollback_Game().playerInstances[0]);
        EXPECT_NE(inst, nullptr);
        if (!inst) return 0;
        RValue ignored;
        std::vector<RValue> none;
        EXPECT_EQ(Builtin_Invoke("rollback_leave_game", none, &ignored), "");
        EXPECT_FALSE(g_WorldState.rollbackRunning);
        Instance_DestroyTargets(inst, inst, inst->id, true, false);
        return inst->flags;
    }
    // Sends the event at the next step and gives what the step logged.
    std::string Deliver(const SessionEvent& e)
    {
        peer->pending.push_back(e);
        s_log.clear();
        Steps(1);
        return s_log;
    }
};

TEST_F(RollbackEvents, EachEventReachesTheGameWithItsMembers)
{
    ASSERT_NE(s_log.find("player made 2"), std::string::npos);
    const struct {
        SessionEvent event;
        std::vector<std::string> shown;   // in order
        const char* absent;
    } rows[] = {
        {Event(1000, 1), {"Connected to player 1.\n", "event 1000\n", "\"player_id\":1"}, nullptr},
        {Event(1001, 2, 1, 4), {"Synchronizing with player 2, progress: 25%\n", "event 1001\n", "\"total\":4"}, nullptr},
        // A total of 0 gives no percentage, and no division.
        {Event(1001, 2, 1, 0), {"event 1001\n", "\"count\":1"}, "progress"},
        {Event(1001, 2, 3, 4), {"event 1001\n", "\"count\":3"}, "progress"},
        {Event(1002, 1), {"Synchronized with player 1.\n", "event 1002\n"}, nullptr},
        {Event(1006, 1, 7), {"Connection to player 1 interrupted, timeout: 7\n", "event 1006\n", "\"timeout\":7"}, nullptr},
        {Event(1007, 1), {"Connection to player 1 resumed.\n", "event 1007\n"}, nullptr},
        {Event(1013, 1, -1), {"Received chat message from player 1 to everyone: \"\".\n", "event 1013\n", "\"to\":-1"}, nullptr},
        {Event(1016, 3), {"Player 3 joined the game.\n", "Creating player object for player 3.\n", "player made 3\n",
                          "event 1016\n"}, nullptr},
        // A code the game does not know still reaches the scripts, with an empty param.
        {Event(1099, 5), {"event 1099\n", "param {}\n"}, nullptr},
    };
    for (const auto& row : rows) {
        const std::string log = Deliver(row.event);
        EXPECT_TRUE(Vantor_InOrder(log, row.shown)) << row.event.code << ":\n" << log;
        if (row.absent) {
            EXPECT_EQ(log.find(row.absent), std::string::npos) << row.event.code << ":\n" << log;
        }
        EXPECT_TRUE(Rollback_Game().running) << row.event.code;
    }
    EXPECT_EQ(Rollback_Game().playerInstances.count(3), 1u);
}

// A single-player game: no re-simulation brings the object back.
class RollbackEventsSinglePlayer : public RollbackEvents {
protected:
    RollbackEventsSinglePlayer() { singlePlayer = true; }
};

TEST_F(RollbackEventsSinglePlayer, ADisconnectedPlayersObjectIsDestroyedOnceItsFrameIsConfirmed)
{
    ASSERT_EQ(Rollback_Game().playerInstances.count(0), 1u);
    const std::string log = Deliver(Event(1004, 0));
    EXPECT_TRUE(Vantor_InOrder(log, {"Disconnected from player 0.\n", "event 1004\n"})) << log;
    EXPECT_EQ(Rollback_Game().playerInstances.count(0), 0u);
    // A managed destruction waits for the purge of a confirmed frame.
    EXPECT_EQ(log.find("player destroyed"), std::string::npos);
    s_log.clear();
    Steps(3);
    EXPECT_EQ(Vantor_Count(s_log, "player destroyed 0\n"), 1) << s_log;
    // A player the game has no object for is only logged.
    EXPECT_TRUE(Vantor_InOrder(Deliver(Event(1004, 2)), {"Disconnected from player 2.\n", "event 1004\n"}));
}

// The running event of a late-joining game: no Other event, the seed and
// the managed instances' image_index left alone; otherwise both reset.
TEST_F(RollbackEventsSinglePlayer, ARunningEventResetsSeedAndImagesUnlessJoiningLate)
{
    RollbackGameState& g = Rollback_Game();
    const struct { bool lateJoin; } rows[] = {{true}, {false}};
    for (const auto& row : rows) {
        g.lateJoin = row.lateJoin;
        g.seed = 1234;
        // The simulation's stream away from the game's seed.
        const RandomStateRecord saved = Random_SaveState();
        Random_SetSeed(99);
        const RandomStateRecord away = Random_SaveState();
        Random_SetSeed(1234);
        const RandomStateRecord seeded = Random_SaveState();
        Random_RestoreState(saved);
        g.simulation = away;
        CInstance* player = Instance_Find(g.playerInstances[0]);
        ASSERT_NE(player, nullptr);
        // Held still: the frame's update would advance it.
        player->imageSpeed = 0;
        player->imageIndex = 5;
        // The event arrives inside the step's simulation; nothing in this
        // game draws from the stream, and a single-player game never loads
        // an earlier state.
        const std::string log = Deliver(Event(1003));
        EXPECT_NE(log.find("Game is running! You are player 0.\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("event 1003"), std::string::npos) << log;
        const RandomStateRecord expected = row.lateJoin ? away : seeded;
        EXPECT_EQ(std::memcmp(g.simulation.state, expected.state, sizeof expected.state), 0) << row.lateJoin;
        EXPECT_EQ(g.simulation.index, expected.index) << row.lateJoin;
        EXPECT_EQ(player->imageIndex, row.lateJoin ? 5.0f : 0.0f) << row.lateJoin;
    }
}

TEST_F(RollbackEventsSinglePlayer, LeavingEndsTheDeferralAtOnce)
{
    EXPECT_FALSE(g_WorldState.syncTestDeferral);
    const uint32_t flags = DestroyAfterLeaving();
    EXPECT_TRUE(flags & INSTANCE_DESTROYED);
    EXPECT_FALSE(flags & INSTANCE_DELAYED_DESTROY);
}

// A sync-test game defers managed destructions until it is torn down, even
// after the session-active state ended; a single-player game then destroys
// at once (above).
TEST_F(RollbackEvents, ASyncTestDefersDestructionUntilTornDown)
{
    const uint32_t flags = DestroyAfterLeaving();
    EXPECT_TRUE(flags & INSTANCE_DELAYED_DESTROY);
    EXPECT_FALSE(flags & INSTANCE_DESTROYED);
    EXPECT_TRUE(g_WorldState.syncTestDeferral);
    Steps(1);
    EXPECT_EQ(Rollback_Game().session, nullptr);
    EXPECT_FALSE(g_WorldState.syncTestDeferral);
}

TEST_F(RollbackEvents, TimeSyncWaitsWithoutAnEventForTheScripts)
{
    const struct { int32_t ahead; int64_t micros; } rows[] = {{3, 50000}, {6, 100000}};
    for (const auto& row : rows) {
        const int64_t frame = Rollback_Game().frame;
        const uint64_t drawn = g_HostMain.drawnFrames;
        const int64_t before = Timing_Now();
        const std::string log = Deliver(Event(1005, row.ahead));
        const int64_t after = Timing_Now();
        // Frames ahead at 60 per second.
        EXPECT_GE(Rollback_Game().timeSyncDeadline - before, row.micros);
        EXPECT_LE(Rollback_Game().timeSyncDeadline - after, row.micros);
        EXPECT_EQ(log.find("event 1005"), std::string::npos) << log;
        // Inside the deadline a step neither simulates nor draws nor runs
        // the game's Step events.
        EXPECT_EQ(Rollback_Game().frame, frame) << row.ahead;
        EXPECT_EQ(g_HostMain.drawnFrames, drawn) << row.ahead;
        EXPECT_EQ(log.find("ctrl stepped"), std::string::npos) << log;
        // Past the deadline the game goes on.
        Rollback_Game().timeSyncDeadline = Timing_Now() - 1;
        Steps(1);
        EXPECT_EQ(Rollback_Game().frame, frame + 1) << row.ahead;
        EXPECT_EQ(g_HostMain.drawnFrames, drawn + 1) << row.ahead;
    }
}

// A session that refuses the local input: the step draws, the frame stays.
TEST_F(RollbackEvents, ARefusedInputDrawsWithoutSimulating)
{
    const int64_t frame = Rollback_Game().frame;
    const uint64_t drawn = g_HostMain.drawnFrames;
    peer->refuseInput = true;
    s_log.clear();
    Steps(2);
    EXPECT_EQ(Rollback_Game().frame, frame);
    EXPECT_EQ(g_HostMain.drawnFrames, drawn + 2);
    EXPECT_EQ(s_log.find("ctrl stepped"), std::string::npos) << s_log;
    peer->refuseInput = false;
    s_log.clear();
    Steps(1);
    EXPECT_GT(Rollback_Game().frame, frame);
    EXPECT_NE(s_log.find("ctrl stepped"), std::string::npos) << s_log;
}

// Leaving ends the game at the next step; the input definition and the
// player object stay for the next game, the mock lists go.
TEST_F(RollbackEvents, LeavingAndCreatingAgainKeepsTheDefinitionAndThePlayerObject)
{
    RollbackGameState& g = Rollback_Game();
    const size_t entries = g.inputs.definition.Entries().size();
    ASSERT_GT(entries, 0u);
    const int32_t playerObject = g.playerObject;
    ASSERT_GE(playerObject, 0);
    CScriptObject* mock = Struct_New();
    const RValue fire = RValue_Number(32);
    mock->SetMember("fire", &fire, 0);
    RollbackInput_DefineMock(1, mock);
    ASSERT_EQ(g.inputs.mocks.size(), 1u);
    RValue ignored;
    std::vector<RValue> none;
    ASSERT_EQ(Builtin_Invoke("rollback_leave_game", none, &ignored), "");
    Steps(1);
    ASSERT_EQ(g.session, nullptr);
    EXPECT_TRUE(g.inputs.mocks.empty());
    EXPECT_EQ(g.inputs.definition.Entries().size(), entries);
    EXPECT_EQ(g.playerObject, playerObject);

    s_log.clear();
    std::vector<RValue> three = {RValue_Number(3)};
    ASSERT_EQ(Builtin_Invoke("rollback_create_game", three, &ignored), "");
    Steps(3);
    EXPECT_TRUE(g.running);
    EXPECT_TRUE(Vantor_InOrder(s_log, {"Creating 3 player objects in room.\n", "player made 0\n", "player made 1\n",
                                       "player made 2\n"}))
        << s_log;
    EXPECT_EQ(g.inputs.definition.Entries().size(), entries);
}

// A game waiting for its manual start: its steps run Update and Draw, the
// frame stays; rollback_start_game lets it run.
class RollbackEventsManualStart : public RollbackEvents {
protected:
    RollbackEventsManualStart() { manualStart = true; }
    void TearDown() override
    {
        RollbackEvents::TearDown();
        // The setting stays across games of one run.
        Rollback_Game().manualStart = false;
    }
};

TEST_F(RollbackEventsManualStart, BeforeRunningUpdateAndDrawRunAndTheFrameStays)
{
    RollbackGameState& g = Rollback_Game();
    ASSERT_FALSE(g.running);
    const uint64_t drawn = g_HostMain.drawnFrames;
    s_log.clear();
    Steps(3);
    EXPECT_FALSE(g.running);
    EXPECT_EQ(g.frame, 0);
    EXPECT_EQ(g_HostMain.drawnFrames, drawn + 3);
    EXPECT_EQ(Vantor_Count(s_log, "ctrl stepped\n"), 3) << s_log;
    EXPECT_EQ(s_log.find("Game is running!"), std::string::npos) << s_log;

    RValue ignored;
    std::vector<RValue> none;
    ASSERT_EQ(Builtin_Invoke("rollback_start_game", none, &ignored), "");
    Steps(3);
    EXPECT_TRUE(g.running);
    EXPECT_GT(g.frame, 0);
    EXPECT_NE(s_log.find("Game is running! You are player 0.\n"), std::string::npos) << s_log;
}

TEST_F(RollbackEvents, PlayerAssignedSetsTheLocalPlayerAndTheLateJoinFrame)
{
    // A late-join frame of -1 is no late join: the game starts at frame 0.
    const struct { int32_t lateFrame; const char* frame; bool lateJoin; } rows[] = {
        {-1, "frame 0\n", false},
        {40, "frame 40\n", true},
    };
    for (const auto& row : rows) {
        const std::string log = Deliver(Event(1009, 1, 3, row.lateFrame));
        EXPECT_TRUE(Vantor_InOrder(log, {"Server says you are player 1 of total 3 players.\n", "event 1009\n",
                                         row.frame, "\"num_players\":3"})) << log;
        EXPECT_EQ(Rollback_Game().localPlayer, 1);
        EXPECT_TRUE(Rollback_Game().localPlayerAssigned);
        EXPECT_EQ(Rollback_Game().lateJoin, row.lateJoin);
        // The frame delay and the extra latency went to the session.
        EXPECT_EQ(peer->frameDelay, -1);
        EXPECT_EQ(peer->latency, 0);
    }
}

// The counts of an assignment come from the peer: out of range, they change
// nothing (the input buffers are sized by the count).
TEST_F(RollbackEvents, PlayerAssignmentsOutOfRangeAreRefused)
{
    const int32_t players = Rollback_Game().players, local = Rollback_Game().localPlayer;
    const struct { int32_t player, total; } rows[] = {{0, 9}, {3, 3}, {-1, 2}, {0, 0}, {0, -5}};
    for (const auto& row : rows) {
        const std::string log = Deliver(Event(1009, row.player, row.total, -1));
        const std::string refused = "Player assignment refused: player " + std::to_string(row.player) + " of " +
                                    std::to_string(row.total) + " players.\n";
        EXPECT_NE(log.find(refused), std::string::npos) << log;
        EXPECT_EQ(log.find("Server says you are player"), std::string::npos) << log;
        EXPECT_EQ(Rollback_Game().players, players);
        EXPECT_EQ(Rollback_Game().localPlayer, local);
    }
}

TEST_F(RollbackEvents, EventsThatEndTheGameTearItDownAtTheNextStep)
{
    const struct {
        SessionEvent event;
        const char* line;
        bool endsSession;
    } rows[] = {
        {Event(1008), "Game is full!\n", false},
        {Event(1010), "Client version unsupported\n", false},
        {TextEvent(1011, 5, "needs 7"), "Unsupported protocol version. Error: needs 7\n", false},
        {TextEvent(1012, 4, "host left"), "The game has ended. Error: host left\n", true},
        {Event(1015), "Latency too high, not allowed to join game.\n", false},
    };
    for (const auto& row : rows) {
        if (!peer) {
            // A new game after the last one was torn down.
            RValue ignored;
            std::vector<RValue> args = {RValue_Number(3)};
            ASSERT_EQ(Builtin_Invoke("rollback_create_game", args, &ignored), "");
            Steps(2);
            ASSERT_TRUE(Rollback_Game().running);
            Wrap();
        }
        const std::string log = Deliver(row.event);
        EXPECT_TRUE(Vantor_InOrder(log, {row.line, "event " + std::to_string(row.event.code) + "\n"})) << log;
        EXPECT_FALSE(Rollback_Game().running) << row.event.code;
        EXPECT_TRUE(Rollback_Game().leaveRequested) << row.event.code;
        EXPECT_EQ(g_WorldState.rollbackRunning, !row.endsSession) << row.event.code;
        s_log.clear();
        Steps(1);
        EXPECT_NE(s_log.find("Resetting the game state\n"), std::string::npos) << row.event.code;
        EXPECT_EQ(Rollback_Game().session, nullptr);
        peer = nullptr;
    }
}

} // namespace
} // namespace rollback_events_game_test
