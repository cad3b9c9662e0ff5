// Process entry and frame loop: the '@' file moves, paced frames with empty
// phases, the end of the loop on a quit, the restart pass of "-exit", the
// message pump, the timer resolution and the argument splitter.
#include "Files/GameData/GameData.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Jobs.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/MainWindow.h"
#include "Files/Host/Main/Startup.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Host/Timing.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Platform/Window/Window.h"
#include "tests/support/GameWriter.h"
#include "tests/support/TestFolder.h"
#include "Files/Host/Main/HostMainState.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
bool exists(const std::string& p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

void touch(const std::string& p) { std::ofstream(p) << "x"; }

class HostMainTest : public ::testing::Test {
protected:
    std::string root, oldCwd;

    void SetUp() override
    {
        oldCwd = TestFolder_Cwd();
        ASSERT_FALSE(oldCwd.empty());
        root = TestFolder_Make("hostmain");
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(chdir(root.c_str()), 0);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        s_frames = 0;
        s_frameTimes.clear();
        s_passNames.clear();
        s_endAfter = 5;
        s_onFrame = nullptr;
        s_framesThisPass = 0;
        // Switches a previous test in this process may have left set.
        CommandLine_Switches().headless = false;
        CommandLine_Switches().noSplash = false;
        Message_ClearQueue();
    }

    void TearDown() override
    {
        MainLoop_SetStepHook(nullptr);
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
        ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    }

    std::string writeGame(const std::string& file, const std::string& name, float frameRate)
    {
        CGameWriter writer;
        writer.header.name = name;
        writer.header.frameRate = frameRate;
        const std::vector<uint8_t> bytes = writer.Build();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return root + "/" + file;
    }

    static int runWinMain(std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return WinMain(int(args.size()), argv.data());
    }

    // The step hook stands in for a game: it counts frames, notes the time
    // and the game of the pass, and ends the game after s_endAfter frames.
    static int s_frames;
    static int s_endAfter;
    static std::vector<int64_t> s_frameTimes;
    static std::vector<std::string> s_passNames;
    static void (*s_onFrame)(int frame);
    static int s_framesThisPass;

    static void stepHook(uint8_t*)
    {
        ++s_frames;
        ++s_framesThisPass;
        s_frameTimes.push_back(Timing_Now());
        if (s_framesThisPass == 1) s_passNames.push_back(g_GameHeader.gameName ? g_GameHeader.gameName : "?");
        if (s_onFrame) s_onFrame(s_framesThisPass);
        if (s_framesThisPass >= s_endAfter) {
            s_framesThisPass = 0;
            Room_SetPending(ROOM_PENDING_GAME_END);
        }
    }
};
int HostMainTest::s_frames;
int HostMainTest::s_endAfter;
int HostMainTest::s_framesThisPass;
std::vector<int64_t> HostMainTest::s_frameTimes;
std::vector<std::string> HostMainTest::s_passNames;
void (*HostMainTest::s_onFrame)(int);
} // namespace

TEST_F(HostMainTest, AtNamesMoveIntoCreatedFoldersOthersStay)
{
    touch("A@B@c.txt");
    touch("solo@f.bin");
    touch(".hidden@x");
    touch("ro@y");
    ASSERT_EQ(chmod("ro@y", 0444), 0);
    touch("a@@b");
    touch("x@..@y");
    touch("tail@");
    touch("p@q\\r");
    touch("plain.txt");
    ASSERT_EQ(mkdir("dir@x", 0777), 0);
    ASSERT_EQ(mkdir("taken", 0777), 0);
    touch("taken/f");
    std::ofstream("taken@f") << "new";
    ASSERT_EQ(symlink("/tmp", "lnk"), 0);
    touch("lnk@escape");

    EXPECT_EQ(WinMain_MoveAtFiles("."), 2);
    EXPECT_TRUE(exists("A/B/c.txt"));
    EXPECT_FALSE(exists("A@B@c.txt"));
    EXPECT_TRUE(exists("solo/f.bin"));
    const char* stay[] = {".hidden@x", "ro@y", "a@@b", "x@..@y", "tail@", "p@q\\r", "plain.txt", "dir@x", "taken@f", "lnk@escape"};
    for (const char* name : stay) EXPECT_TRUE(exists(name)) << name;
    EXPECT_FALSE(exists("/tmp/escape"));
    EXPECT_FALSE(exists("ro/y"));
    std::ifstream kept("taken/f");
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "x");   // an existing file is never replaced
}

TEST_F(HostMainTest, AtFilesAreMovedBeforeTheGameStarts)
{
    const std::string game = writeGame("game.win", "Mover", 60);
    touch("saves@slot1.dat");
    static bool movedAtFirstFrame;
    movedAtFirstFrame = false;
    s_onFrame = [](int frame) {
        if (frame == 1) movedAtFirstFrame = exists("saves/slot1.dat") && !exists("saves@slot1.dat");
    };
    s_endAfter = 1;
    MainLoop_SetStepHook(stepHook);
    EXPECT_EQ(runWinMain({"vantor", "-game", game}), 0);
    EXPECT_EQ(s_frames, 1);
    EXPECT_TRUE(movedAtFirstFrame);
}

TEST_F(HostMainTest, FramesRunPacedAtTheGamesRateUntilTheGameEnds)
{
    const std::string game = writeGame("paced.win", "Paced", 50);
    s_endAfter = 26;
    MainLoop_SetStepHook(stepHook);
    EXPECT_EQ(runWinMain({"vantor", "-game", game}), 0);
    ASSERT_EQ(s_frames, 26);
    EXPECT_EQ(g_HostMain.runState, 0);
    EXPECT_DOUBLE_EQ(FrameRate_Get(), 50.0);
    // 25 intervals of 20 ms; generous bounds for a loaded machine. A frame
    // can only come late, never early, but the step hook of the first frame
    // can itself come late (as for the shortest interval below), which
    // shortens the measured total by that much.
    const int64_t total = s_frameTimes.back() - s_frameTimes.front();
    EXPECT_GE(total, 25 * 20000 - 10000);
    EXPECT_LE(total, 25 * 20000 * 3);
    // Each frame waits for its own period, so no two frames come close
    // together as a catch-up burst would. The step hook runs some way into
    // the frame, and a busy machine can delay one hook by a few ms and not
    // the next, so one interval may look short by that much.
    int64_t shortest = INT64_MAX;
    for (size_t i = 1; i < s_frameTimes.size(); ++i) shortest = std::min(shortest, s_frameTimes[i] - s_frameTimes[i - 1]);
    EXPECT_GE(shortest, 10000);
}

TEST_F(HostMainTest, QuitMessageEndsTheLoopAtTheNextPump)
{
    const std::string game = writeGame("quit.win", "Quit", 60);
    s_endAfter = 1000;
    s_onFrame = [](int frame) {
        if (frame == 3) Message_PostQuit(0);
    };
    MainLoop_SetStepHook(stepHook);
    EXPECT_EQ(runWinMain({"vantor", "-game", game}), 0);
    EXPECT_EQ(s_frames, 3);
    EXPECT_EQ(g_HostMain.quitRequested, 1);
}

TEST_F(HostMainTest, ClosingTheWindowEndsTheLoop)
{
    const std::string game = writeGame("close.win", "Close", 60);
    s_endAfter = 1000;
    s_onFrame = [](int frame) {
        if (frame != 4) return;
        // What the window system delivers when the user closes the window.
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(Window_NativeHandle(MainWindow_Get())));
        SDL_PushEvent(&e);
    };
    MainLoop_SetStepHook(stepHook);
    ASSERT_EQ(runWinMain({"vantor", "-game", game}), 0);
    EXPECT_EQ(s_frames, 4);
    EXPECT_EQ(g_HostMain.quitRequested, 1);
    EXPECT_TRUE(Window_IsOffscreen());   // tests run without a display
}

TEST_F(HostMainTest, ExitGameRunsASecondPassInTheSameProcess)
{
    const std::string first = writeGame("first.win", "First", 60);
    const std::string second = writeGame("second dir.win", "Second", 60);
    s_endAfter = 2;
    s_framesThisPass = 0;
    MainLoop_SetStepHook(stepHook);
    EXPECT_EQ(runWinMain({"vantor", "-game", first, "-exit", second}), 0);
    ASSERT_EQ(s_passNames.size(), 2u);
    EXPECT_EQ(s_passNames[0], "First");
    EXPECT_EQ(s_passNames[1], "Second");
    EXPECT_EQ(s_frames, 4);
    EXPECT_EQ(CommandLine_Switches().exitGameName, nullptr);
    CommandLine_Parse();   // the kept line is the second pass's
    ASSERT_EQ(CommandLine_ParameterCount(), 2);
    EXPECT_STREQ(CommandLine_Parameter(0), "-game");
    EXPECT_EQ(std::string(CommandLine_Parameter(1)), second);
}

TEST_F(HostMainTest, HeadlessSkipsTheMainLoop)
{
    const std::string game = writeGame("headless.win", "Headless", 60);
    MainLoop_SetStepHook(stepHook);
    EXPECT_EQ(runWinMain({"vantor", "-headless", "-game", game}), 0);
    EXPECT_EQ(s_frames, 0);
}

TEST_F(HostMainTest, WithoutAGameFileTheProcessEndsCleanly)
{
    MainLoop_SetStepHook(stepHook);
    EXPECT_EQ(runWinMain({"vantor"}), 0);
    EXPECT_EQ(s_frames, 0);
    EXPECT_EQ(g_HostMain.runState, 0);
}

TEST_F(HostMainTest, PumpStopsAtQuitAndLeavesLaterMessagesQueued)
{
    Message_ClearQueue();
    Host_MarkMainThread();
    g_HostMain.runState = 1;
    Message_PostThread(WM_USER, 1, 2);
    Message_PostQuit(0);
    Message_PostThread(WM_USER + 1, 3, 4);
    // Another thread may not pump.
    std::thread([] { ProcessMessages(); }).join();
    EXPECT_EQ(g_HostMain.runState, 1);
    ProcessMessages();
    EXPECT_EQ(g_HostMain.runState, 0);
    WindowMessage m;
    ASSERT_TRUE(Message_Peek(&m));
    EXPECT_EQ(m.message, uint32_t(WM_USER + 1));
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(Message_Peek(&m));
}

TEST_F(HostMainTest, SchedulerResolutionClampsAndRestoresTheSleepMargin)
{
    Timing_SetSleepMargin(10);
    SetSchedulerResolution(4);
    EXPECT_EQ(SchedulerResolution_Current(), 4);
    EXPECT_EQ(Timing_GetSleepMargin(), 4);
    SetSchedulerResolution(0);
    EXPECT_EQ(SchedulerResolution_Current(), 0);
    EXPECT_EQ(Timing_GetSleepMargin(), 10);
    SetSchedulerResolution(5000000);
    EXPECT_EQ(SchedulerResolution_Current(), 1000000);
    EXPECT_EQ(Timing_GetSleepMargin(), 10);
    SetSchedulerResolution(-1);
    EXPECT_EQ(SchedulerResolution_Current(), 0);
}

TEST_F(HostMainTest, ArgumentsSplitOnBlanksOutsideQuotes)
{
    const struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"-game \"C:\\My Games\\demo.win\"", {"-game", "C:\\My Games\\demo.win"}},
        {"ab\"c d\"e", {"abc de"}},
        {"  spaced\t\targs  ", {"spaced", "args"}},
        {"caf\xc3\xa9/\xe6\x97\xa5.win", {"caf\xc3\xa9/\xe6\x97\xa5.win"}},
        {"\"\"", {""}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        int32_t pos = 0;
        while (c.line[pos]) {
            const int32_t before = CommandLine_ParameterCount();
            pos = CommandLine_NextArg(pos, c.line);
            if (CommandLine_ParameterCount() > before) got.push_back(CommandLine_Parameter(before));
        }
        EXPECT_EQ(got, c.args) << c.line;
    }
}

TEST_F(HostMainTest, KeptCommandLineQuotesArgumentsWithBlanks)
{
    std::string a0 = "vantor", a1 = "-game", a2 = "/tmp/my game.win";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    CommandLine_Keep(3, argv);
    CommandLine_Parse();
    EXPECT_STREQ(CommandLine_Switches().gameFileName, "/tmp/my game.win");
    ASSERT_EQ(CommandLine_ParameterCount(), 3);
    EXPECT_STREQ(CommandLine_Parameter(2), "/tmp/my game.win");   // one argument: the blank was quoted
}

TEST_F(HostMainTest, WithoutADisplayTheWindowIsOffscreenAndTakesMessages)
{
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(Window_InitVideo());
    EXPECT_TRUE(Window_IsOffscreen());
    static int closes;
    closes = 0;
    WindowHandle w = Window_Create("t", 320, 200, [](WindowHandle, uint32_t m, uint64_t, int64_t) -> int64_t {
        if (m == WM_CLOSE) ++closes;
        return 0;
    }, true);
    ASSERT_NE(w, nullptr);
    int width = 0, height = 0;
    Window_GetClientSize(w, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    Message_Post(w, WM_CLOSE, 0, 0);
    WindowMessage m;
    ASSERT_TRUE(Message_Peek(&m));
    Message_Dispatch(m);
    EXPECT_EQ(closes, 1);
    Window_Destroy(w);
}

// With a vertical-blank wait the present paces the frame: the sync interval
// is the refresh rate over the game's rate, and the sleep only takes over
// for rates at a fifth of the refresh rate or less.
TEST_F(HostMainTest, VerticalBlankPacingChoosesTheSyncInterval)
{
    GraphicsPacing& pacing = Graphics_Pacing();
    const GraphicsPacing saved = pacing;
    pacing.vblankWaitUnavailable = 0;
    pacing.verticalSync = 1;
    pacing.timingMethod = 1;
    pacing.refreshRate = 60.0f;
    Host_MarkMainThread();
    Timing_Init();
    g_HostMain.runState = 1;
    MainLoop_SetStepHook([](uint8_t*) {});
    const struct { double rate; int32_t interval; bool sleeps; } cases[] = {{60, 1, false}, {30, 2, false}, {10, 1, true}};
    for (auto c : cases) {
        // The shortest of three frames: a frame the machine's load delays
        // says nothing of the sleep, which every one of them would take.
        int64_t took = INT64_MAX;
        for (int run = 0; run < (c.sleeps ? 1 : 3); ++run) {
            FrameRate_SetOverride(c.rate);
            MainLoop_PrepareFirstFrame();
            pacing.presentSyncInterval = 0;
            const int64_t start = Timing_Now();
            MainLoop_RunFrame();
            took = std::min(took, Timing_Now() - start);
            EXPECT_EQ(pacing.presentSyncInterval, c.interval) << c.rate;
        }
        if (c.sleeps)
            EXPECT_GE(took, 90000) << c.rate;   // most of a 100 ms frame is slept
        else
            EXPECT_LT(took, 15000) << c.rate;   // nothing is slept
    }
    g_HostMain.runState = 0;
    pacing = saved;
}

TEST_F(HostMainTest, WithoutAGameSpeedTheFirstFrameRunsAt30)
{
    Host_MarkMainThread();
    Timing_Init();
    g_HostMain.runState = 1;
    MainLoop_SetStepHook([](uint8_t*) {});
    FrameRate_SetOverride(0);
    MainLoop_PrepareFirstFrame();
    MainLoop_RunFrame();
    EXPECT_EQ(g_HostMain.frameRateUsed, 30);
    EXPECT_DOUBLE_EQ(FrameRate_Get(), 30.0);
    // From the second frame on the rate follows the measured interval (the
    // frame starts' distance, within 2 ms of the clock ticks the record
    // takes). The first frame's wait holds it near 33 ms, shorter only by
    // time lost between the preparation and the first frame.
    MainLoop_RunFrame();
    const int64_t interval = g_HostMain.frameStart - g_HostMain.previousFrameStart;
    ASSERT_GT(interval, 2000);
    EXPECT_GE(g_HostMain.frameRateUsed, std::lround(1e6 / double(interval + 2000))) << interval;
    EXPECT_LE(g_HostMain.frameRateUsed, std::lround(1e6 / double(interval - 2000))) << interval;
    g_HostMain.runState = 0;
}

TEST_F(HostMainTest, EachFrameFeedsTheRealTimeRootsWithTheElapsedTime)
{
    Host_MarkMainThread();
    Timing_Init();
    TimeSources_Init();
    g_HostMain.runState = 1;
    MainLoop_SetStepHook([](uint8_t*) {});   // no update: the roots only collect
    FrameRate_SetOverride(0);
    MainLoop_PrepareFirstFrame();
    MainLoop_RunFrame();
    const int64_t firstStart = g_HostMain.frameStart;
    const int64_t collectedBefore = TimeSource_Root(TIMESOURCE_ROOT_REAL)->delta;
    for (int i = 0; i < 3; ++i) MainLoop_RunFrame();
    const int64_t elapsed = g_HostMain.frameStart - firstStart;
    EXPECT_GT(elapsed, 0);
    EXPECT_EQ(TimeSource_Root(TIMESOURCE_ROOT_REAL)->delta - collectedBefore, elapsed);
    EXPECT_EQ(TimeSource_Root(TIMESOURCE_ROOT_CALLLATER)->delta - collectedBefore, elapsed);
    // Game time comes from the update's delta time, not from here.
    EXPECT_EQ(TimeSource_Root(TIMESOURCE_ROOT_GAME)->delta, 0);
    g_HostMain.runState = 0;
    TimeSources_Shutdown();
}

TEST_F(HostMainTest, PacingWaitRunsMainThreadJobsUnlessTimingMethodTwo)
{
    Host_MarkMainThread();
    Timing_Init();
    JobManager jm;
    jm.Init(1);
    g_pJobManager = &jm;
    g_HostMain.runState = 1;
    MainLoop_SetStepHook([](uint8_t*) {});
    FrameRate_SetOverride(60);
    static int ran;
    ran = 0;
    GraphicsPacing& pacing = Graphics_Pacing();
    const int32_t savedMethod = pacing.timingMethod;
    pacing.timingMethod = 2;
    jm.AddJob([](void*) { ++ran; }, nullptr, -1, nullptr, 0, true);
    MainLoop_RunFrame();
    EXPECT_EQ(ran, 0);
    pacing.timingMethod = 1;
    MainLoop_RunFrame();
    EXPECT_EQ(ran, 1);
    pacing.timingMethod = savedMethod;
    g_pJobManager = nullptr;
    g_HostMain.runState = 0;
}

TEST_F(HostMainTest, FailedDeviceStartUpSkipsTheMainLoop)
{
    const std::string game = writeGame("nodevice.win", "NoDevice", 60);
    MainLoop_SetStepHook(stepHook);
    // No Vulkan driver: the device start-up fails as on a machine without one.
    setenv("VK_DRIVER_FILES", "/nonexistent/icd.json", 1);
    EXPECT_EQ(runWinMain({"vantor", "-game", game}), 0);
    unsetenv("VK_DRIVER_FILES");
    EXPECT_EQ(s_frames, 0);
    EXPECT_EQ(g_HostMain.runState, 0);
}
