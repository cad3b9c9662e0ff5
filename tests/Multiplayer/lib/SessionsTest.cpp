/*
 * Drives the local session and the sync-test session through FakeGame, checking status codes,
 * events and the inputs each simulation receives. A step polls, hands over input and simulates, in
 * that order, because input is refused until a poll has set the session running. The sync-test
 * session then reloads the frame it started from, simulates it again and compares checksums. The
 * tests observe this from outside, through the loads, simulations and reports the game counts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeGame.h"
#include "multiplayer/lib/sessions.h"

namespace {

using testing::HasSubstr;

// Members are destroyed in reverse order, so the session goes first and can still free its blocks
// through the game. The struct is held by pointer because game and session keep each other's
// address, which must not change.
struct Sessions {
    FakeGame game;
    std::unique_ptr<RollbackSession> session;
};

std::unique_ptr<Sessions> MakeSyncTest(int32_t players, int32_t bytes, bool manual = false, bool prefs = false)
{
    auto s = std::make_unique<Sessions>();
    s->game.players = players;
    s->game.inputBytes = bytes;
    s->session = std::make_unique<SyncTestSession>(&s->game, players, bytes, manual, prefs);
    // Game and session need each other: the session takes the callbacks when built, and the game
    // gets its pointer back only afterwards, before anything is simulated.
    s->game.session = s->session.get();
    return s;
}

std::unique_ptr<Sessions> MakeLocal(bool manual = false, bool prefs = false)
{
    auto s = std::make_unique<Sessions>();
    // The game keeps its defaults of one player and one input byte, which suit the single local
    // player.
    s->session = std::make_unique<LocalSession>(&s->game, manual, prefs);
    s->game.session = s->session.get();
    return s;
}

// One host step: poll, hand the local input, simulate when accepted.
void Step(Sessions& s, uint8_t input)
{
    // On an automatic session the first poll starts the game; without it AddLocalInput returns 6
    // and this step would simulate nothing.
    s.session->Poll();
    // One byte is handed over whatever the input size, so with two-byte inputs the second byte of
    // player 0 stays zero.
    if (s.session->AddLocalInput(0, &input, 1) == 0) s.game.AdvanceFrame();
}

TEST(SessionsAddPlayer, HandlesAndRanges)
{
    // Numbers count from 1 and handles from 0: number 3 of 3 gives handle 2. Outside 1 to the
    // player count the status is 3 and the handle is still -1.
    struct Case {
        bool syncTest;
        int32_t players;
        int32_t number;
        int32_t status;
        int32_t handle;
    } cases[] = {
        {false, 1, 1, 0, 0},
        {false, 1, 2, 3, -1},
        {false, 1, 0, 3, -1},
        {true, 3, 1, 0, 0},
        {true, 3, 3, 0, 2},
        {true, 3, 4, 3, -1},
        {true, 3, 0, 3, -1},
    };
    for (const Case& c : cases) {
        auto s = c.syncTest ? MakeSyncTest(c.players, 1) : MakeLocal();
        int32_t handle = -1;
        SessionPlayer p;
        p.number = c.number;
        EXPECT_EQ(s->session->AddPlayer(p, &handle), c.status) << c.syncTest << " " << c.number;
        EXPECT_EQ(handle, c.handle) << c.syncTest << " " << c.number;
    }
}

TEST(SessionsStart, RunningEventRules)
{
    struct Case {
        const char* name;
        bool manual, prefs;
        int32_t prefBytes;          // -1: no preferences set
        int32_t prefStatus;
        int32_t startStatus;        // -2: no start requested
        int32_t runningAfterStart;  // events 1003 after the start and a poll
    } cases[] = {
        {"automatic", false, false, -1, 0, -2, 1},
        {"manual, started", true, false, -1, 0, 0, 1},
        {"manual, not started", true, false, -1, 0, -2, 0},
        {"prefs, start before prefs", false, true, -1, 0, 11, 0},
        {"prefs set, started", false, true, 800, 0, 0, 1},
        {"prefs over 800 bytes", false, true, 801, 14, 11, 0},
    };
    // Both session kinds have to follow the same table.
    for (bool syncTest : {false, true}) {
        for (const Case& c : cases) {
            auto s = syncTest ? MakeSyncTest(2, 1, c.manual, c.prefs) : MakeLocal(c.manual, c.prefs);
            // This poll comes before any preferences or start request, so an automatic session
            // reports running here while the others must stay silent.
            s->session->Poll();
            if (c.manual || c.prefs) {
                EXPECT_EQ(s->game.CountEvents(SESSION_EVENT_RUNNING), 0) << c.name;
            }
            std::vector<uint8_t> prefs(c.prefBytes > 0 ? size_t(c.prefBytes) : 0, 0x5A);
            if (c.prefBytes >= 0) {
                EXPECT_EQ(s->session->SetLocalPlayerPrefs(prefs.data(), c.prefBytes), c.prefStatus) << c.name;
            }
            if (c.startStatus != -2) {
                EXPECT_EQ(s->session->StartRollbackGame(), c.startStatus) << c.name;
            }
            s->session->Poll();
            // The second poll checks that running is reported once, not on every poll.
            s->session->Poll();
            EXPECT_EQ(s->game.CountEvents(SESSION_EVENT_RUNNING), c.runningAfterStart) << c.name << " sync " << syncTest;
            // A 1014 carries the player, the count and the bytes, only when accepted.
            int32_t prefEvents = s->game.CountEvents(SESSION_EVENT_PREFS_SET);
            EXPECT_EQ(prefEvents, c.prefBytes >= 0 && c.prefStatus == 0 ? 1 : 0) << c.name;
            for (const SessionEvent& e : s->game.events)
                if (e.code == SESSION_EVENT_PREFS_SET) {
                    EXPECT_EQ(e.param1, 0);
                    EXPECT_EQ(e.param2, c.prefBytes);
                    // Reading the last byte shows that the payload reaches its full length; only
                    // the accepted 800 bytes get this far.
                    EXPECT_EQ(e.payload[c.prefBytes - 1], 0x5A);
                }
        }
    }
}

TEST(SessionsPrefs, RefusedWhenNotInUseOrRunning)
{
    uint8_t b[4] = {1, 2, 3, 4};
    // Built without preferences, the session refuses them with 11, the same status it gives once
    // the game is running.
    auto notInUse = MakeSyncTest(2, 1);
    EXPECT_EQ(notInUse->session->SetLocalPlayerPrefs(b, 4), 11);
    EXPECT_EQ(notInUse->session->SetPlayerPrefsFor(b, 4, 1), 11);

    auto running = MakeSyncTest(2, 1, false, true);
    EXPECT_EQ(running->session->SetPlayerPrefsFor(b, 4, 1), 0);
    EXPECT_EQ(running->game.events.back().param1, 1);
    EXPECT_EQ(running->session->StartRollbackGame(), 0);
    running->session->Poll();
    EXPECT_EQ(running->session->SetLocalPlayerPrefs(b, 4), 11);

    auto local = MakeLocal(false, true);
    // The local session answers 5 for preferences set on behalf of a numbered player, even though
    // preferences are in use.
    EXPECT_EQ(local->session->SetPlayerPrefsFor(b, 4, 0), 5);
}

TEST(SessionsInput, BeforeRunningAndLocalOr)
{
    auto s = MakeLocal();
    uint8_t in[2] = {0x01, 0x80};
    EXPECT_EQ(s->session->AddLocalInput(0, in, 2), 6);
    s->session->Poll();
    EXPECT_EQ(s->session->AddLocalInput(0, in, 2), 0);
    uint8_t more[2] = {0x02, 0x00};
    // Input added twice within a frame is combined with OR: 0x01 and 0x02 give 0x03, while 0x80
    // and 0x00 keep 0x80.
    EXPECT_EQ(s->session->AddLocalInput(0, more, 2), 0);
    // The third byte is a guard; it must still be 9 after two bytes are asked for.
    uint8_t out[3] = {9, 9, 9};
    int32_t flags = -1;
    EXPECT_EQ(s->session->SyncInput(out, 2, &flags), 0);
    EXPECT_EQ(out[0], 0x03);
    EXPECT_EQ(out[1], 0x80);
    EXPECT_EQ(out[2], 9);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(s->session->GetConfirmedFrame(), -1);
    EXPECT_EQ(s->session->AdvanceFrame(), 0);
    EXPECT_EQ(s->session->GetConfirmedFrame(), 0);
    // Advancing emptied the collected input, so the next frame starts from zero instead of
    // repeating the old keys.
    s->session->SyncInput(out, 2, &flags);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(s->session->SetRandomInput(true), 5);
    EXPECT_EQ(s->session->SyncOnFrame(true), 0);
}

TEST(SessionsSyncTest, RandomInputOnlyForOtherPlayers)
{
    for (int32_t players : {1, 2, 3}) {
        auto s = MakeSyncTest(players, 2);
        for (int i = 0; i < 20; ++i) Step(*s, 0x21);
        bool otherNonZero = false;
        for (const auto& in : s->game.syncedInputs) {
            EXPECT_EQ(in[0], 0x21);
            EXPECT_EQ(in[1], 0x00);
            // Inputs lie one player after another, two bytes each, so index 2 onward belongs to
            // the other players. With a single player the loop has nothing to look at.
            for (size_t b = 2; b < in.size(); ++b) otherNonZero |= in[b] != 0;
        }
        EXPECT_EQ(otherNonZero, players >= 2) << players;
    }
    auto off = MakeSyncTest(3, 2);
    // With random input off, the other players must read as zero on every simulation.
    off->session->SetRandomInput(false);
    for (int i = 0; i < 10; ++i) Step(*off, 0x01);
    for (const auto& in : off->game.syncedInputs)
        for (size_t b = 2; b < in.size(); ++b) EXPECT_EQ(in[b], 0);
}

TEST(SessionsSyncTest, ConfirmedFrameAndTwiceSimulated)
{
    auto s = MakeSyncTest(3, 1);
    auto* st = static_cast<SyncTestSession*>(s->session.get());
    // Before any step this session already answers 0, where the local session answers -1.
    EXPECT_EQ(st->GetConfirmedFrame(), 0);
    for (int i = 0; i < 5; ++i) Step(*s, uint8_t(i));
    EXPECT_EQ(st->FrameCount(), 5);
    EXPECT_EQ(st->GetConfirmedFrame(), 4);
    // The first advance (from frame 0, the mark -1 plus one) is not
    // compared; every later frame is simulated twice.
    EXPECT_EQ(s->game.simulations, 9);
    // The steps from frames 1 to 4 each reload their starting frame and run it again: 5 first runs
    // and 4 repeats make 9 simulations. In the recorded inputs, index 0 stands alone and the pairs
    // are 1 and 2, 3 and 4, and so on.
    EXPECT_EQ(s->game.loadedFrames, (std::vector<int32_t>{1, 2, 3, 4}));
    // Both runs of a frame see the same inputs, random bytes included.
    for (size_t i = 1; i + 1 < s->game.syncedInputs.size(); i += 2)
        EXPECT_EQ(s->game.syncedInputs[i], s->game.syncedInputs[i + 1]) << i;
}

TEST(SessionsSyncTest, SyncOnFrameSkipsTwoComparisons)
{
    auto s = MakeSyncTest(2, 1);
    auto* st = static_cast<SyncTestSession*>(s->session.get());
    for (int i = 0; i < 10; ++i) Step(*s, 1);
    ASSERT_EQ(st->FrameCount(), 10);
    EXPECT_EQ(st->SyncOnFrame(true), 0);
    // Dropping the loads of the first ten steps lets the checks below see only what follows the
    // SyncOnFrame call.
    s->game.loadedFrames.clear();
    Step(*s, 1);   // 10 -> 11: not compared
    Step(*s, 1);   // 11 -> 12: not compared
    EXPECT_TRUE(s->game.loadedFrames.empty());
    Step(*s, 1);   // 12 -> 13: reloads 12
    EXPECT_EQ(s->game.loadedFrames, (std::vector<int32_t>{12}));
}

TEST(SessionsSyncTest, DeterministicRunReportsNothing)
{
    auto s = MakeSyncTest(3, 2);
    testing::internal::CaptureStdout();
    // The cast wraps larger products, for example 37 * 7 = 259 becomes 3, so the input keeps
    // varying over the run.
    for (int i = 0; i < 100; ++i) Step(*s, uint8_t(i * 7));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Checksum for frame"), std::string::npos) << out;
    EXPECT_EQ(out.find("Frame number"), std::string::npos) << out;
    EXPECT_EQ(s->game.compares, 0);
    // The first of the 100 steps runs once and the other 99 twice: 1 + 2 * 99 = 199.
    EXPECT_EQ(s->game.simulations, 199);
}

TEST(SessionsSyncTest, NondeterminismReportedOnceAndCarriesOn)
{
    auto s = MakeSyncTest(3, 2);
    // The first run of frame 30 adds 1 to the value and the repeat adds 2, so the states reached
    // at frame 31 differ.
    s->game.nondeterministicAt = 30;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 60; ++i) Step(*s, uint8_t(i));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s->game.compares, 1);
    // One mismatch logs two states but asks for a single comparison.
    EXPECT_EQ(s->game.logStates, 2);
    std::string::size_type at = out.find("Checksum for frame 31 does not match saved (");
    ASSERT_NE(at, std::string::npos) << out;
    // No second report may follow: frame 30 is not simulated again, and later frames repeat
    // exactly from their saved state.
    EXPECT_EQ(out.find("Checksum for frame", at + 1), std::string::npos) << out;
    EXPECT_EQ(static_cast<SyncTestSession*>(s->session.get())->FrameCount(), 60);
}

TEST(SessionsSyncTest, BlocksFreedWithTheSession)
{
    auto s = MakeSyncTest(2, 1);
    // Forty steps go well past the ring's capacity, so old frames have been overwritten and their
    // blocks must have been returned.
    for (int i = 0; i < 40; ++i) Step(*s, 1);
    // The ring holds 22 frames of two blocks each.
    EXPECT_EQ(s->game.liveBlocks, 44);
    // Only the session is destroyed here; the game stays alive to receive the blocks and to be
    // asked for its count.
    s->session.reset();
    EXPECT_EQ(s->game.liveBlocks, 0);
}

}  // namespace
