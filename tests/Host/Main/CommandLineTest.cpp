// Command-line options: a table of argument lines and the settings they
// produce, what a parse resets and what it keeps, parameter_string's list and
// the relaunch of an exit game.
#include "Files/Host/FileSystem.h"
#include "Files/Host/Log.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Timing.h"

#include <gtest/gtest.h>
#include <functional>
#include <string>

namespace {
std::string text(const char* s) { return s ? s : "<null>"; }

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { CommandLine_ResetAll(); }
    void TearDown() override
    {
        CommandLine_ResetAll();
        Log_SetReleaseFile(nullptr);
        Log_SetDebugFile(nullptr);
        Log_EnableStartupLog(false);
        Log_SetDebugString(false);
        Timing_SetSleepMargin(10);
    }
    static void parse(const char* line)
    {
        CommandLine_SetKept(line);
        CommandLine_Parse();
    }
};
} // namespace

TEST_F(CommandLineTest, EachOptionSetsItsSettings)
{
    struct Case {
        const char* line;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"vantor -trace", [] { EXPECT_TRUE(g_ScriptTrace); }},
        {"vantor -ext", [] { EXPECT_TRUE(g_ExternalCallsOff); }},
        {"vantor -noerrors", [] { EXPECT_FALSE(g_ShowErrorDialogs); }},
        {"vantor -oldexec", [] { EXPECT_FALSE(g_NewExecution); }},
        {"vantor -noaudio", [] { EXPECT_TRUE(g_AudioOff); }},
        {"vantor -inawindow", [] { EXPECT_TRUE(g_InAWindow); }},
        {"vantor -minidump", [] { EXPECT_TRUE(g_CrashHandling); EXPECT_FALSE(g_FullDumps); }},
        {"vantor -fullminidump", [] { EXPECT_TRUE(g_CrashHandling); EXPECT_TRUE(g_FullDumps); }},
        {"vantor -fullminidump -minidump", [] { EXPECT_TRUE(g_CrashHandling); EXPECT_FALSE(g_FullDumps); }},
        {"vantor -outputdebugstring", [] { EXPECT_TRUE(g_DebugStringOn); EXPECT_TRUE(Log_GetDebugString()); }},
        {"vantor -minidumpdir /tmp/dumps", [] { EXPECT_EQ(text(g_DumpFolder), "/tmp/dumps"); }},
        {"vantor -game a.win", [] { EXPECT_EQ(text(g_GameFileName), "a.win"); }},
        {"vantor -game a.win -game b.win", [] { EXPECT_EQ(text(g_GameFileName), "b.win"); }},
        {"vantor -game", [] { EXPECT_EQ(text(g_GameFileName), ""); }},
        {"vantor -exit next.win", [] { EXPECT_EQ(text(g_ExitGameName), "next.win"); }},
        {"vantor -dir D -qvdebugpath Q", [] { EXPECT_EQ(text(g_DirSetting), "D"); EXPECT_EQ(text(g_QvDebugPathSetting), "Q"); }},
        {"vantor -record in.rec", [] { EXPECT_TRUE(g_InputRecording); EXPECT_FALSE(g_InputPlayback); EXPECT_EQ(text(g_InputFileName), "in.rec"); }},
        {"vantor -playback in.rec", [] { EXPECT_TRUE(g_InputPlayback); EXPECT_FALSE(g_InputRecording); EXPECT_EQ(text(g_InputFileName), "in.rec"); }},
        {"vantor -steam", [] { EXPECT_TRUE(g_SteamMode); }},
        {"vantor -audiodebug", [] { EXPECT_EQ(g_DebugOverlayFlags, 0x40000010u); EXPECT_EQ(g_DebugOverlayFlags2, 0u); }},
        {"vantor -debug", [] { EXPECT_EQ(g_DebugOverlayFlags, 0x40000002u); EXPECT_EQ(g_DebugOverlayFlags2, 0x40000002u); }},
        {"vantor -debug -audiodebug", [] { EXPECT_EQ(g_DebugOverlayFlags, 0x40000012u); }},
        {"vantor -game g.win -debug", [] { EXPECT_EQ(g_DebugOverlayFlags, 0u); EXPECT_EQ(g_DebugOverlayFlags2, 0u); }},
        {"vantor -networkdebug", [] { EXPECT_TRUE(g_NetworkTrace); }},
        {"vantor -headless", [] {
             EXPECT_TRUE(g_Headless);
             EXPECT_TRUE(g_NoMessageBoxes);
             EXPECT_TRUE(g_NoSplash);
             EXPECT_TRUE(g_CrashHandling);
             EXPECT_FALSE(g_FullDumps);
             EXPECT_FALSE(g_GCEnabled);
         }},
        {"vantor -profiledump prof.txt 25", [] { EXPECT_EQ(text(g_ProfileDumpFile), "prof.txt"); EXPECT_EQ(g_ProfileDumpCount, 25); }},
        {"vantor -profiledump prof.txt", [] { EXPECT_EQ(text(g_ProfileDumpFile), "prof.txt"); EXPECT_EQ(g_ProfileDumpCount, 0); }},
        {"vantor -sleepmargin 3", [] { EXPECT_EQ(g_SleepMargin, 3); EXPECT_TRUE(g_SleepMarginGiven); EXPECT_EQ(Timing_GetSleepMargin(), 3); }},
        {"vantor -sleepmargin", [] { EXPECT_EQ(g_SleepMargin, 0); EXPECT_TRUE(g_SleepMarginGiven); }},
        {"vantor -multivb", [] { EXPECT_TRUE(g_VertexBufferSwitch); }},
        {"vantor -novb", [] { EXPECT_TRUE(g_VertexBufferSwitch); }},
        {"vantor -manualvsync", [] { EXPECT_TRUE(g_ManualVsyncSwitch); }},
        {"vantor -nodirectinput", [] { EXPECT_TRUE(g_NoDirectInput); }},
        {"vantor -wallpaper", [] { EXPECT_TRUE(g_WallpaperMode); }},
        {"vantor -monitor span", [] { EXPECT_EQ(g_MonitorChoice, 2); EXPECT_EQ(g_MonitorNumber, -1); }},
        {"vantor -monitor main", [] { EXPECT_EQ(g_MonitorChoice, 0); }},
        {"vantor -monitor 2", [] { EXPECT_EQ(g_MonitorChoice, 1); EXPECT_EQ(g_MonitorNumber, 2); }},
        // A value is the next argument whatever it looks like.
        {"vantor -game -noaudio", [] { EXPECT_EQ(text(g_GameFileName), "-noaudio"); EXPECT_FALSE(g_AudioOff); }},
        // Case matters: a capitalised option is an unknown argument.
        {"vantor -Game x.win -NOAUDIO", [] { EXPECT_EQ(g_GameFileName, nullptr); EXPECT_FALSE(g_AudioOff); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CommandLine_ResetAll();
        parse(c.line);
        c.check();
    }
}

// The options that do nothing, and arguments that name no option, leave
// every setting as it was and are still kept for parameter_string.
TEST_F(CommandLineTest, InertAndUnknownArgumentsChangeNothingButAreKept)
{
    parse("vantor -vmtrace -software -intel -vanillaGFX -compresstextures -runTest -nosteamrestart stray --game -x");
    EXPECT_EQ(g_GameFileName, nullptr);
    EXPECT_TRUE(g_NewExecution);
    EXPECT_FALSE(g_Headless);
    EXPECT_FALSE(g_AudioOff);
    EXPECT_FALSE(g_ScriptTrace);
    EXPECT_EQ(g_DebugOverlayFlags, 0u);
    EXPECT_TRUE(g_GCEnabled);
    EXPECT_EQ(g_MonitorNumber, -1);
    ASSERT_EQ(CommandLine_ParameterCount(), 11);
    EXPECT_STREQ(CommandLine_Parameter(0), "vantor");
    EXPECT_STREQ(CommandLine_Parameter(8), "stray");
    EXPECT_STREQ(CommandLine_Parameter(10), "-x");
    EXPECT_EQ(CommandLine_Parameter(11), nullptr);
    EXPECT_EQ(CommandLine_Parameter(-1), nullptr);
}

TEST_F(CommandLineTest, ParseResetsOnlyTheMarkedSettings)
{
    parse("vantor -oldexec -ext -record r -noaudio -inawindow -audiodebug -trace -headless -monitor 3 -steam");
    parse("vantor");
    // Reset by every parse.
    EXPECT_TRUE(g_NewExecution);
    EXPECT_FALSE(g_ExternalCallsOff);
    EXPECT_FALSE(g_InputRecording);
    EXPECT_FALSE(g_AudioOff);
    EXPECT_FALSE(g_InAWindow);
    EXPECT_EQ(g_DebugOverlayFlags, 0u);
    // Kept from the earlier pass.
    EXPECT_TRUE(g_ScriptTrace);
    EXPECT_TRUE(g_Headless);
    EXPECT_EQ(g_MonitorNumber, 3);
    EXPECT_TRUE(g_SteamMode);
    EXPECT_EQ(text(g_InputFileName), "r");
    EXPECT_EQ(CommandLine_ParameterCount(), 1);
}

TEST_F(CommandLineTest, ParameterListHoldsAtMostAHundredArgumentsAndOptionsBeyondStillApply)
{
    std::string line = "vantor";
    for (int i = 0; i < 120; ++i) line += " a" + std::to_string(i);
    line += " -noaudio";
    parse(line.c_str());
    EXPECT_EQ(CommandLine_ParameterCount(), 100);
    EXPECT_STREQ(CommandLine_Parameter(99), "a98");
    EXPECT_TRUE(g_AudioOff);
}

TEST_F(CommandLineTest, ExitGameBecomesTheNextPassesOnlyOption)
{
    parse("vantor -game \"/games/first one.win\" -exit \"/games/second one.win\" -headless");
    Startup_PrepareRelaunch();
    EXPECT_TRUE(g_Restart);
    EXPECT_STREQ(g_KeptCommandLine, "-game \"/games/second one.win\"");
    EXPECT_EQ(g_ExitGameName, nullptr);
    parse(g_KeptCommandLine);
    EXPECT_EQ(text(g_GameFileName), "/games/second one.win");
    EXPECT_TRUE(g_Headless);   // kept from the first pass
    // Without an exit game a pass ends the process.
    g_Restart = false;
    Startup_PrepareRelaunch();
    EXPECT_FALSE(g_Restart);
}

TEST_F(CommandLineTest, OutputOptionsOpenTheLogFiles)
{
    char pattern[] = "/tmp/vantor-cmdline-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    parse(("vantor -output " + dir + "/release.txt -debugoutput " + dir + "/debug.txt").c_str());
    EXPECT_TRUE(g_ReleaseLogFileOn);
    EXPECT_TRUE(g_DebugLogFileOn);
    ReleaseConsole.Output("release line\n");
    StartupLog->Output("startup line\n");
    Log_SetReleaseFile(nullptr);
    Log_SetDebugFile(nullptr);
    Log_EnableStartupLog(false);
    auto read = [](const std::string& p) {
        std::string all;
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
            std::fclose(f);
        }
        return all;
    };
    const std::string release = read(dir + "/release.txt");
    EXPECT_NE(release.find("release line"), std::string::npos);
    // The start-up log writes where the release channel writes.
    EXPECT_NE(release.find("startup line"), std::string::npos);
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}
