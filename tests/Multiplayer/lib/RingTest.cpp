/*
 * Exercises the saved-frame ring, the input record, the checksum and the session log with FakeGame
 * standing behind the callbacks. Frames are saved and reloaded by setting the ring's counter by
 * hand, without a session. The checksum is compared with a Python model run as a separate program.
 * Log switches come from the environment, so the test binary starts itself again as a child and
 * its output or log file is examined.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "FakeGame.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/sync.h"

namespace {
using testing::HasSubstr;

// The ring calls back into the game and returns its blocks to it when destroyed, so the game has
// to be declared before the ring and outlive it.
SavedFrameRingConfig ConfigFor(FakeGame& game)
{
    SavedFrameRingConfig c;
    c.callbacks = &game;
    return c;
}

TEST(SavedFrameRing, KeepsTheLast22Frames)
{
    FakeGame game;
    {
        SavedFrameRing ring;
        ring.Init(ConfigFor(game));
        // This makes 23 saves for 22 slots: frame 22 lands in slot 0 and pushes out frame 0,
        // leaving frame 1 as the oldest.
        for (int32_t f = 0; f <= 22; ++f) {
            game.frame = f;
            game.value = uint32_t(1000 + f);
            // A save is numbered by the ring's own counter, which nothing else advances here.
            ring.frameCount = f;
            ring.SaveCurrentFrame();
            EXPECT_EQ(ring.lastSavedFrame, f);
        }
        EXPECT_EQ(ring.EntryOf(0).frame, 22);
        // Each slot owns a state block and an ids block, 22 * 2 = 44. Without freeing the pair of
        // frame 0 on overwrite the count would be 46.
        EXPECT_EQ(game.liveBlocks, 44);
        // Loading also rewinds the ring: both its counter and its last saved frame go back to 1.
        ring.LoadFrame(1);
        EXPECT_EQ(game.frame, 1);
        EXPECT_EQ(game.value, 1001u);
        EXPECT_EQ(ring.frameCount, 1);
        EXPECT_EQ(ring.lastSavedFrame, 1);
        EXPECT_EQ(ring.EntryOf(1).checksum, Fletcher32_Checksum(ring.EntryOf(1).state, 8));
        // Slot 0 now carries frame 22, so asking for frame 0 fails the frame check. The exit
        // happens in a child process, and this test carries on.
        EXPECT_EXIT(ring.LoadFrame(0), testing::ExitedWithCode(1),
                    "Assertion: state->frame == frame @ .*sync.cpp:[0-9]+ \\(pid:[0-9]+\\)");
    }
    EXPECT_EQ(game.liveBlocks, 0);
}

TEST(SavedFrameRing, AssertionStops)
{
    FakeGame game;
    SavedFrameRing ring;
    ring.Init(ConfigFor(game));
    // The save callback now returns false without setting a block, yet the slot still gets its
    // frame number. Loading frame 0 therefore passes the frame check and stops at the missing
    // state, while frame 5 was never saved and stops at the frame check.
    game.saveWritesNothing = true;
    ring.SaveCurrentFrame();
    EXPECT_EQ(ring.EntryOf(0).checksum, 0xFFFFFFFFu);
    EXPECT_EXIT(ring.LoadFrame(0), testing::ExitedWithCode(1), "Assertion: state->state && state->state_size @");
    EXPECT_EXIT(ring.LoadFrame(5), testing::ExitedWithCode(1), "Assertion: state->frame == frame @");
    GameInputRecord r;
    EXPECT_EXIT(r.Init(nullptr, 0), testing::ExitedWithCode(1), "Assertion: new_size @");
    EXPECT_EXIT(r.Init(nullptr, 31), testing::ExitedWithCode(1),
                "Assertion: new_size <= GAMEINPUT_MAX_BYTES \\* GAMEINPUT_MAX_PLAYERS @");
    uint8_t bytes[30];
    for (int i = 0; i < 30; ++i) bytes[i] = uint8_t(i + 1);
    r.Init(bytes, 30);
    EXPECT_EQ(r.frame, -1);
    EXPECT_EQ(r.bits[29], 30);
    // A shorter second Init must wipe what the longer one left: byte 3 held 4 and has to read 0.
    r.Init(bytes, 3);
    EXPECT_EQ(r.bits[2], 3);
    EXPECT_EQ(r.bits[3], 0);
}

TEST(SavedFrameRing, QueuesPerConfiguredPlayer)
{
    FakeGame game;
    SavedFrameRing ring;
    SavedFrameRingConfig c = ConfigFor(game);
    c.players = 3;
    c.inputBytes = 5;
    ring.Init(c);
    ASSERT_EQ(ring.queues.size(), 3u);
    EXPECT_EQ(ring.queues[2]->id, 2);
    // The last element of the queue is checked, because the input size must be set across the
    // whole array before any input arrives.
    EXPECT_EQ(ring.queues[2]->inputs[127].size, 5);
    EXPECT_EQ(ring.queues[2]->prediction.frame, -1);
    c.players = 0;
    c.inputBytes = 0;
    // A second Init on the same ring replaces the three queues; with no players none remain.
    ring.Init(c);
    EXPECT_TRUE(ring.queues.empty());
}

std::string HexOf(const std::vector<uint8_t>& v)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

TEST(Fletcher32, MatchesThePythonModel)
{
    // The fixed seed gives the same blocks on every run, so a mismatch can be reproduced from its
    // index.
    std::mt19937 rng(63);
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t len : {0, 1, 2, 3, 7, 8, 719, 720, 721, 722, 1441, 4096, 10001}) {
        std::vector<uint8_t> b(len);
        for (auto& x : b) x = uint8_t(rng());
        blocks.push_back(b);
    }
    blocks.push_back(std::vector<uint8_t>(3001, 0xFF));   // every word -1
    blocks.push_back(std::vector<uint8_t>(3000, 0x80));   // every word -32640
    blocks.push_back(std::vector<uint8_t>(5, 0x7F));
    blocks.push_back({0xAB});

    std::string dir = testing::TempDir();
    std::string in = dir + "/fletcher_in.txt", out = dir + "/fletcher_out.txt";
    {
        // The inner scope closes the file, which flushes it before the model reads it. An empty
        // block becomes an empty line, keeping one line per block.
        std::ofstream f(in);
        for (const auto& b : blocks) f << HexOf(b) << "\n";
    }
    std::string cmd = "python3 " VANTOR_SOURCE_DIR "/tests/support/fletcher32_model.py < " + in + " > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(f, line)) << i;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", Fletcher32_Checksum(blocks[i].data(), int32_t(blocks[i].size())));
        EXPECT_EQ(line, hex) << "block " << i << " of " << blocks[i].size() << " bytes";
    }
    EXPECT_EQ(Fletcher32_Checksum(nullptr, 0), 0xFFFFFFFFu);
    // One byte: no word; sum1 = 0xFFFF + b, sum2 = 0xFFFF + sum1, both folded.
    uint8_t one = 0xAB;
    uint32_t s1 = 0xFFFF + 0xAB, s2 = 0xFFFF + s1;
    // Worked through: s1 is 0x100AA and folds to 0xAB, s2 is 0x200A9 and folds to 0xAB as well, so
    // the checksum is 0x00AB00AB.
    s1 = (s1 & 0xFFFF) + (s1 >> 16);
    s2 = (s2 & 0xFFFF) + (s2 >> 16);
    EXPECT_EQ(Fletcher32_Checksum(&one, 1), (s2 << 16) | s1);
}

TEST(SessionLog, Switches)
{
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"TRUE", true}, {"true", true}, {"TrUe", true}, {"1", true}, {"2", true}, {"-1", true},
                 {"0", false},   {"", false},    {"yes", false}, {"on", false}, {nullptr, false}};
    // A switch is on for "true" in any letter case or for a nonzero number, negative ones
    // included; other words, empty text and an unset variable leave it off.
    for (const Case& c : cases) EXPECT_EQ(SessionLog_SwitchOn(c.value), c.on) << (c.value ? c.value : "(unset)");
}

// Run in a child process started by SessionLog.Environment with the
// variables set: saves two frames of a ring, so the log has its lines.
TEST(SessionLogProbe, SaveTwoFrames)
{
    // In an ordinary run the variable is unset and this test skips itself; only the child started
    // by RunProbe gets past this line.
    if (!std::getenv("VANTOR_SESSION_LOG_PROBE")) GTEST_SKIP() << "run by SessionLog.Environment";
    FakeGame game;
    SavedFrameRing ring;
    ring.Init(ConfigFor(game));
    ring.SaveCurrentFrame();
    ring.frameCount = 1;
    ring.SaveCurrentFrame();
    // The parent finds the log file by this process id.
    std::printf("probe pid %d\n", int(getpid()));
}

struct ProbeResult {
    std::string out;
    // Stays 0 when the probe line never appeared, which the caller treats as a failed run.
    int pid = 0;
};

ProbeResult RunProbe(const char* logValue, const char* fileValue, const std::string& cwd)
{
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        // The child leaves with _exit so that it neither flushes output buffers copied from the
        // parent nor runs its exit handlers. Status 3 means the directory change failed, 4 that
        // the exec did.
        if (chdir(cwd.c_str()) != 0) _exit(3);
        setenv("VANTOR_SESSION_LOG_PROBE", "1", 1);
        // Unsetting matters as much as setting: a value inherited from the tester's shell would
        // otherwise decide the case.
        if (logValue) setenv("rollback_log", logValue, 1); else unsetenv("rollback_log");
        if (fileValue) setenv("rollback_log_file", fileValue, 1); else unsetenv("rollback_log_file");
        execl("/proc/self/exe", "probe", "--gtest_filter=SessionLogProbe.SaveTwoFrames", static_cast<char*>(nullptr));
        _exit(4);
    }
    // The parent has to close its write end, or the read loop would never see the end of the pipe.
    close(pipefd[1]);
    ProbeResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    // Waiting comes after draining the pipe, since a child blocked on a full pipe would never
    // exit.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.out;
    std::string::size_type at = r.out.find("probe pid ");
    // The offset 10 is the length of "probe pid ".
    if (at != std::string::npos) r.pid = std::atoi(r.out.c_str() + at + 10);
    return r;
}

TEST(SessionLog, Environment)
{
    std::string cwd = testing::TempDir() + "/session_log_" + std::to_string(getpid());
    std::filesystem::create_directories(cwd);
    // The file switch counts only when logging is on: "maybe" with "1" writes nothing, and "1"
    // with "0" logs to standard output.
    struct Case {
        const char* log;
        const char* file;
        bool logs;
        bool toFile;
    } cases[] = {
        {"TRUE", nullptr, true, false}, {"1", "0", true, false},     {"0", nullptr, false, false},
        {"", nullptr, false, false},    {"maybe", "1", false, false}, {nullptr, nullptr, false, false},
        {"true", "TRUE", true, true},
    };
    const testing::Matcher<std::string> savedLine =
        testing::ContainsRegex("[0-9]+\\.[0-9][0-9][0-9] : === Saved frame info 1 \\(size: 8  checksum: [0-9a-f]{8}\\)\\.");
    for (const Case& c : cases) {
        const char* name = c.log ? c.log : "(unset)";
        ProbeResult r = RunProbe(c.log, c.file, cwd);
        ASSERT_NE(r.pid, 0) << r.out;
        std::string logPath = cwd + "/log-" + std::to_string(r.pid) + ".log";
        bool fileExists = std::filesystem::exists(logPath);
        EXPECT_EQ(fileExists, c.toFile) << name;
        std::string text = r.out;
        if (fileExists) {
            std::stringstream ss;
            ss << std::ifstream(logPath).rdbuf();
            text = ss.str();
            // With a log file in use, the lines must be missing from standard output, not written
            // to both.
            EXPECT_THAT(r.out, testing::Not(HasSubstr("=== Saved"))) << name;
            std::filesystem::remove(logPath);
        }
        if (c.logs) {
            EXPECT_THAT(text, savedLine) << name;
            EXPECT_THAT(text, HasSubstr("=== Saved frame info 0 (size: 8  checksum: ")) << name;
        } else {
            EXPECT_THAT(text, testing::Not(HasSubstr("=== Saved"))) << name;
        }
    }
    std::filesystem::remove_all(cwd);
}



}  // namespace
