/*
 * Sends lines through the release, debug and start-up channels and checks where each one lands:
 * standard output, standard error, a file or the capture hook. The channel settings are shared by
 * the whole process, so the fixture resets them before and after each test and gives each test a
 * directory of its own. A test sets its files first, then captures a descriptor, writes, and calls
 * Finish for the text before comparing. The last tests cover the memory figures, the error box and
 * the unlimited printf.
 */
#include "Files/Host/Log.h"
#include "Platform/MemoryManager.h"
#include "tests/support/StreamCapture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace log_test {
namespace {

// Binary mode keeps CR and LF as written. A file that cannot be opened reads as empty text.
std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> g_hooked;
// Makes a string of its own from the line, so nothing here depends on the caller's buffer after
// the call.
void RecordLine(const char* line) { g_hooked.emplace_back(line); }

class LogChannels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep runs side by side out of each other's files.
        m_dir = fs::temp_directory_path() / ("vantor_log_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        // The folder name has letters outside ASCII, in UTF-8, to show that such paths reach the
        // file system intact.
        fs::create_directories(m_dir / "d\xC3\xA9j\xC3\xA0");
        Reset();
        g_hooked.clear();
    }
    void TearDown() override
    {
        // The channels let go of their files before the directory is removed.
        Reset();
        fs::remove_all(m_dir);
    }
    static void Reset()
    {
        Log_SetReleaseFile(nullptr);
        Log_SetDebugFile(nullptr);
        Log_EnableStartupLog(false);
        Log_SetDebugString(false);
        LogCapture_Set(nullptr);
    }
    fs::path m_dir;
};

TEST_F(LogChannels, WithoutOptionsStartupIsSilentAndTheOthersReachStandardOutput)
{
    StreamCapture out(1, m_dir / "stdout");
    ReleaseConsole.Output("release %d\n", 1);
    DebugConsole.Output("debug %s\n", "two");
    StartupLog->Output("startup\n");
    // The start-up line is missing here: with no log file set and the option off, that channel is
    // silent.
    EXPECT_EQ(out.Finish(), "release 1\ndebug two\n");
}

TEST_F(LogChannels, FilesReceiveTheirChannelsAndStartupFollowsRelease)
{
    const fs::path rel = m_dir / "d\xC3\xA9j\xC3\xA0" / "release.txt", dbg = m_dir / "debug.txt";
    Log_SetReleaseFile(rel.c_str());
    Log_SetDebugFile(dbg.c_str());   // also makes the start-up log audible
    StreamCapture out(1, m_dir / "stdout");
    StartupLog->Output("Code_Load()\n");
    ReleaseConsole.Output("release\n");
    DebugConsole.Output("debug\n");
    EXPECT_EQ(out.Finish(), "Code_Load()\nrelease\ndebug\n");
    EXPECT_EQ(ReadFile(rel), "Code_Load()\nrelease\n");
    EXPECT_EQ(ReadFile(dbg), "debug\n");
}

TEST_F(LogChannels, OnlyADebugFileLeavesStartupLinesOnStandardOutput)
{
    const fs::path dbg = m_dir / "debug.txt";
    Log_SetDebugFile(dbg.c_str());
    StreamCapture out(1, m_dir / "stdout");
    StartupLog->Output("GR_D3D_Init()\n");
    EXPECT_EQ(out.Finish(), "GR_D3D_Init()\n");
    EXPECT_FALSE(fs::exists(dbg)) << "start-up lines go where release lines go";
}

TEST_F(LogChannels, LineEndsAreFoldedOnStandardOutputOnly)
{
    const fs::path rel = m_dir / "release.txt";
    Log_SetReleaseFile(rel.c_str());
    LogCapture_Set(RecordLine);
    struct Case { const char* in; const char* out; };
    // Pairs are folded in one pass from the left, and the result is not folded again. In the
    // second row the first CR stays, the CR LF after it becomes LF, and the CR LF this leaves in
    // the output stands.
    const Case cases[] = {
        {"a\r\nb\n\r", "a\nb\n"},
        {"\r\r\n\n\n", "\r\n\n\n"},
        {"x\n\r\n", "x\n\n"},        // LF CR is folded first, the LF after it stays
        {"lone\rcr\n", "lone\rcr\n"},
    };
    std::string all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        StreamCapture out(1, m_dir / "stdout");
        ReleaseConsole.Output("%s", c.in);
        EXPECT_EQ(out.Finish(), c.out);
        // The file is not cleared between rows, so it must hold all the inputs joined together.
        all += c.in;
    }
    EXPECT_EQ(ReadFile(rel), all) << "the file gets the line unchanged";
    ASSERT_EQ(g_hooked.size(), std::size(cases));
    EXPECT_EQ(g_hooked[0], cases[0].in) << "so does the hook";
}

TEST_F(LogChannels, LongLinesAreCutAt4095BytesEverywhere)
{
    const fs::path rel = m_dir / "release.txt";
    Log_SetReleaseFile(rel.c_str());
    LogCapture_Set(RecordLine);
    Log_SetDebugString(true);
    // 905 bytes more than a line may hold, so a missing cut shows in every output.
    const std::string text(5000, 'q');
    StreamCapture out(1, m_dir / "stdout");
    StreamCapture err(2, m_dir / "stderr");
    ReleaseConsole.Output("%s", text.c_str());
    const std::string cut = text.substr(0, 4095);
    EXPECT_EQ(out.Finish(), cut);
    EXPECT_EQ(err.Finish(), cut) << "the debug-string output";
    EXPECT_EQ(ReadFile(rel), cut);
    ASSERT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(g_hooked[0], cut);
}

TEST_F(LogChannels, LogFilesAreAppendedToNeverRewritten)
{
    const fs::path rel = m_dir / "release.txt";
    { std::ofstream(rel) << "from the last run\n"; }
    Log_SetReleaseFile(rel.c_str());
    StreamCapture out(1, m_dir / "stdout");
    ReleaseConsole.Output("first\n");
    ReleaseConsole.Output("second\n");
    // Called to end the capture; this test looks only at the file.
    out.Finish();
    EXPECT_EQ(ReadFile(rel), "from the last run\nfirst\nsecond\n");
}

TEST_F(LogChannels, AFileThatCannotBeOpenedOnlyMissesTheLine)
{
    // The parent folders do not exist, so opening the file cannot create it.
    Log_SetReleaseFile((m_dir / "no" / "such" / "dir" / "log.txt").c_str());
    Log_SetDebugFile(m_dir.c_str());   // a directory
    StreamCapture out(1, m_dir / "stdout");
    ReleaseConsole.Output("still here\n");
    DebugConsole.Output("and here\n");
    EXPECT_EQ(out.Finish(), "still here\nand here\n");
}

TEST_F(LogChannels, LinesFromManyThreadsStayWhole)
{
    const fs::path rel = m_dir / "release.txt";
    Log_SetReleaseFile(rel.c_str());
    StreamCapture out(1, m_dir / "stdout");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread fills its lines with its own letter, so a piece of another thread's line
            // would show up in the comparison.
            for (int i = 0; i < 50; ++i) ReleaseConsole.Output("thread %d line %03d %s\n", t, i, std::string(100, char('a' + t)).c_str());
        });
    for (auto& th : threads) th.join();
    const std::string printed = out.Finish();
    for (const std::string& text : {printed, ReadFile(rel)}) {
        std::istringstream lines(text);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            ++count;
            int t = -1, i = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
            // The whole line is rebuilt from the two numbers read, with the padding of %03d put
            // back: 7 becomes 007. The order between threads is left open.
            EXPECT_EQ(line, "thread " + std::to_string(t) + " line " + (i < 10 ? "00" : i < 100 ? "0" : "") +
                                std::to_string(i) + " " + std::string(100, char('a' + t)));
        }
        // Four threads with 50 lines each; a lost or split line changes the count.
        EXPECT_EQ(count, 200);
    }
}

TEST_F(LogChannels, MemoryFiguresGoToTheReleaseChannel)
{
    // No set-up: linking the channels routes the memory manager through them.
    const fs::path rel = m_dir / "release.txt";
    Log_SetReleaseFile(rel.c_str());
    void* keep = MemoryManager_AllocRaw(50000);
    StreamCapture out(1, m_dir / "stdout");
    MemoryManager_DumpUsage(nullptr, nullptr, false);
    const std::string printed = out.Finish();
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the text.
    EXPECT_EQ(printed.rfind("Total memory used = ", 0), 0u) << printed;
    EXPECT_NE(printed.find("Peak memory used = "), std::string::npos);
    EXPECT_EQ(ReadFile(rel), printed);
    MemoryManager_Free(keep);
}

TEST_F(LogChannels, WithoutADisplayTheErrorBoxWritesToStandardError)
{
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // Works on a copy of the current hooks, so that only the caption changes.
    LogHooks hooks = Log_GetHooks();
    hooks.caption = []() -> const char* { return "My Game"; };
    Log_SetHooks(&hooks);
    StreamCapture err(2, m_dir / "stderr");
    EXPECT_EQ(ShowErrorMessageBox("INTERNAL ERROR: Adding too many variables"), 1);
    EXPECT_EQ(err.Finish(), "My Game: INTERNAL ERROR: Adding too many variables\n");
    // Takes the caption away again, so that later tests do not see this one's title.
    hooks.caption = nullptr;
    Log_SetHooks(&hooks);
}

TEST(ConsolePrintfTest, FormatsWithoutALineLimit)
{
    const fs::path file = fs::temp_directory_path() / ("vantor_printf_" + std::to_string(::getpid()));
    // Longer than the 4095 bytes at which the log channels cut a line.
    std::string text(6000, 'z');
    {
        StreamCapture out(1, file);
        ConsolePrintf("%s|%d\n", text.c_str(), 42);
        // The text may still sit in the stdio buffer, and would miss the capture if it were not
        // flushed first.
        std::fflush(stdout);
        EXPECT_EQ(out.Finish(), text + "|42\n");
    }
    fs::remove(file);
}

} // namespace
} // namespace log_test
