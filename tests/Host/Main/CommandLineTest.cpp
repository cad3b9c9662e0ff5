// Command-line options: a table of argument lines and the settings they
// produce, what a parse resets and what it keeps, parameter_string's list and
// the relaunch of an exit game.
#include "Files/Host/FileSystem.h"
#include "Files/Host/Log.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Host/Timing.h"
#include "tests/support/StreamCapture.h"

#include <gtest/gtest.h>
#include <functional>
#include <string>

namespace {
// Maps a null pointer to a readable marker, because building a std::string from null is undefined.
// It also keeps an option that was never given apart from one given without a value: "-game" at
// the end of the line must yield "", which would not equal "<null>".
std::string text(const char* s) { return s ? s : "<null>"; }
// What a line of the release log puts on stderr.
std::string LoggedToStderr(const char* line)
{
    // Descriptor 2 is stderr. The capture has to be in place before the line is output, and Finish
    // hands back what arrived in between.
    StreamCapture err(2, ::testing::TempDir() + "/commandline_stderr.txt");
    // The line goes through "%s" so that a percent sign in it is printed rather than read as a
    // format.
    ReleaseConsole.Output("%s", line);
    return err.Finish();
}
// Bound once at namespace scope, so the captureless lambdas in the option table can read the
// settings. The tests rely on CommandLine_Switches returning the same object that the parser
// writes to.
CommandLineSwitches& sw = CommandLine_Switches();

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { CommandLine_ResetAll(); }
    // Resetting the switches is not enough here: a parse also reaches into the log and timing
    // modules, so their state is put back by hand to keep one test from affecting the next.
    void TearDown() override
    {
        CommandLine_ResetAll();
        Log_SetReleaseFile(nullptr);
        Log_SetDebugFile(nullptr);
        Log_EnableStartupLog(false);
        Log_SetDebugString(false);
        // The "-sleepmargin" rows change the margin held by the timing module itself, which the
        // test sees through Timing_GetSleepMargin.
        Timing_SetSleepMargin(10);
    }
    // Stores the line, then parses what is stored. It does not reset anything first, which is what
    // lets a test call it twice and see which settings survive the second pass.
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
        // Reads the shared settings when called, not when the table is built, so it must run
        // straight after its own line has been parsed.
        std::function<void()> check;
    };
    // Overlay flags combine by OR: 0x40000002 from "-debug" and 0x40000010 from "-audiodebug" give
    // 0x40000012. When a game is named before "-debug", both flag words are expected to stay 0.
    // For a repeated option the last value wins.
    const Case cases[] = {
        {"vantor -trace", [] { EXPECT_TRUE(sw.scriptTrace); }},
        {"vantor -ext", [] { EXPECT_TRUE(sw.externalCallsOff); }},
        {"vantor -noerrors", [] { EXPECT_FALSE(g_Errors.showDialogs); }},
        {"vantor -oldexec", [] { EXPECT_FALSE(sw.newExecution); }},
        {"vantor -noaudio", [] { EXPECT_TRUE(sw.audioOff); }},
        {"vantor -inawindow", [] { EXPECT_TRUE(sw.inAWindow); }},
        {"vantor -minidump", [] { EXPECT_TRUE(sw.crashHandling); EXPECT_FALSE(sw.fullDumps); }},
        {"vantor -fullminidump", [] { EXPECT_TRUE(sw.crashHandling); EXPECT_TRUE(sw.fullDumps); }},
        {"vantor -fullminidump -minidump", [] { EXPECT_TRUE(sw.crashHandling); EXPECT_FALSE(sw.fullDumps); }},
        {"vantor -outputdebugstring", [] { EXPECT_TRUE(sw.debugStringOn); EXPECT_EQ(LoggedToStderr("seen\n"), "seen\n"); }},
        {"vantor -minidumpdir /tmp/dumps", [] { EXPECT_EQ(text(sw.dumpFolder), "/tmp/dumps"); }},
        {"vantor -game a.win", [] { EXPECT_EQ(text(sw.gameFileName), "a.win"); }},
        {"vantor -game a.win -game b.win", [] { EXPECT_EQ(text(sw.gameFileName), "b.win"); }},
        {"vantor -game", [] { EXPECT_EQ(text(sw.gameFileName), ""); }},
        {"vantor -exit next.win", [] { EXPECT_EQ(text(sw.exitGameName), "next.win"); }},
        {"vantor -dir D -qvdebugpath Q", [] { EXPECT_EQ(text(sw.dirSetting), "D"); EXPECT_EQ(text(sw.qvDebugPathSetting), "Q"); }},
        {"vantor -record in.rec", [] { EXPECT_TRUE(sw.inputRecording); EXPECT_FALSE(sw.inputPlayback); EXPECT_EQ(text(sw.inputFileName), "in.rec"); }},
        {"vantor -playback in.rec", [] { EXPECT_TRUE(sw.inputPlayback); EXPECT_FALSE(sw.inputRecording); EXPECT_EQ(text(sw.inputFileName), "in.rec"); }},
        {"vantor -steam", [] { EXPECT_TRUE(sw.steamMode); }},
        {"vantor -audiodebug", [] { EXPECT_EQ(sw.debugOverlayFlags, 0x40000010u); EXPECT_EQ(sw.debugOverlayFlags2, 0u); }},
        {"vantor -debug", [] { EXPECT_EQ(sw.debugOverlayFlags, 0x40000002u); EXPECT_EQ(sw.debugOverlayFlags2, 0x40000002u); }},
        {"vantor -debug -audiodebug", [] { EXPECT_EQ(sw.debugOverlayFlags, 0x40000012u); }},
        {"vantor -game g.win -debug", [] { EXPECT_EQ(sw.debugOverlayFlags, 0u); EXPECT_EQ(sw.debugOverlayFlags2, 0u); }},
        {"vantor -networkdebug", [] { EXPECT_TRUE(sw.networkTrace); }},
        {"vantor -headless", [] {
             // One option switches on several settings, so the row checks them together. Crash
             // handling comes on without "-minidump" on the line, and with the normal rather than
             // the full kind of dump.
             EXPECT_TRUE(sw.headless);
             EXPECT_TRUE(sw.noMessageBoxes);
             EXPECT_TRUE(sw.noSplash);
             EXPECT_TRUE(sw.crashHandling);
             EXPECT_FALSE(sw.fullDumps);
         }},
        {"vantor -profiledump prof.txt 25", [] { EXPECT_EQ(text(sw.profileDumpFile), "prof.txt"); EXPECT_EQ(sw.profileDumpCount, 25); }},
        {"vantor -profiledump prof.txt", [] { EXPECT_EQ(text(sw.profileDumpFile), "prof.txt"); EXPECT_EQ(sw.profileDumpCount, 0); }},
        {"vantor -sleepmargin 3", [] { EXPECT_EQ(sw.sleepMargin, 3); EXPECT_TRUE(sw.sleepMarginGiven); EXPECT_EQ(Timing_GetSleepMargin(), 3); }},
        {"vantor -sleepmargin", [] { EXPECT_EQ(sw.sleepMargin, 0); EXPECT_TRUE(sw.sleepMarginGiven); }},
        {"vantor -multivb", [] { EXPECT_TRUE(sw.vertexBufferSwitch); }},
        {"vantor -novb", [] { EXPECT_TRUE(sw.vertexBufferSwitch); }},
        {"vantor -manualvsync", [] { EXPECT_TRUE(sw.manualVsyncSwitch); }},
        {"vantor -nodirectinput", [] { EXPECT_TRUE(sw.noDirectInput); }},
        {"vantor -wallpaper", [] { EXPECT_TRUE(sw.wallpaperMode); }},
        {"vantor -monitor span", [] { EXPECT_EQ(sw.monitorChoice, 2); EXPECT_EQ(sw.monitorNumber, -1); }},
        {"vantor -monitor main", [] { EXPECT_EQ(sw.monitorChoice, 0); }},
        {"vantor -monitor 2", [] { EXPECT_EQ(sw.monitorChoice, 1); EXPECT_EQ(sw.monitorNumber, 2); }},
        // A value is the next argument whatever it looks like.
        {"vantor -game -noaudio", [] { EXPECT_EQ(text(sw.gameFileName), "-noaudio"); EXPECT_FALSE(sw.audioOff); }},
        // Case matters: a capitalised option is an unknown argument.
        {"vantor -Game x.win -NOAUDIO", [] { EXPECT_EQ(sw.gameFileName, nullptr); EXPECT_FALSE(sw.audioOff); }},
    };
    for (const Case& c : cases) {
        // Names the argument line in a failure message, since the whole table runs as a single
        // test.
        SCOPED_TRACE(c.line);
        // SetUp resets only ahead of the first row. Some settings outlive a parse, scriptTrace and
        // headless among them, so without this a later row could pass on a value left by an
        // earlier one.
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
    // Had "--game" been taken for "-game", the file name would now be "-x".
    EXPECT_EQ(sw.gameFileName, nullptr);
    EXPECT_TRUE(sw.newExecution);
    EXPECT_FALSE(sw.headless);
    EXPECT_FALSE(sw.audioOff);
    EXPECT_FALSE(sw.scriptTrace);
    EXPECT_EQ(sw.debugOverlayFlags, 0u);
    EXPECT_EQ(sw.monitorNumber, -1);
    // The program name counts as a parameter: 1 name, 7 inert options, then "stray", "--game" and
    // "-x" make 11, at indices 0 to 10.
    ASSERT_EQ(CommandLine_ParameterCount(), 11);
    EXPECT_STREQ(CommandLine_Parameter(0), "vantor");
    EXPECT_STREQ(CommandLine_Parameter(8), "stray");
    EXPECT_STREQ(CommandLine_Parameter(10), "-x");
    // An index just past the end, or a negative one, yields null instead of reading outside the
    // list.
    EXPECT_EQ(CommandLine_Parameter(11), nullptr);
    EXPECT_EQ(CommandLine_Parameter(-1), nullptr);
}

TEST_F(CommandLineTest, ParseResetsOnlyTheMarkedSettings)
{
    // "-record r" feeds both halves of the test: the recording flag is reset by the next parse,
    // while the file name stays.
    parse("vantor -oldexec -ext -record r -noaudio -inawindow -audiodebug -trace -headless -monitor 3 -steam");
    parse("vantor");
    // Reset by every parse.
    EXPECT_TRUE(sw.newExecution);
    EXPECT_FALSE(sw.externalCallsOff);
    EXPECT_FALSE(sw.inputRecording);
    EXPECT_FALSE(sw.audioOff);
    EXPECT_FALSE(sw.inAWindow);
    EXPECT_EQ(sw.debugOverlayFlags, 0u);
    // Kept from the earlier pass.
    EXPECT_TRUE(sw.scriptTrace);
    EXPECT_TRUE(sw.headless);
    EXPECT_EQ(sw.monitorNumber, 3);
    EXPECT_TRUE(sw.steamMode);
    EXPECT_EQ(text(sw.inputFileName), "r");
    // The list is rebuilt by a parse, not appended to: the first line had 13 arguments, the second
    // has 1.
    EXPECT_EQ(CommandLine_ParameterCount(), 1);
}

TEST_F(CommandLineTest, ParameterListHoldsAtMostAHundredArgumentsAndOptionsBeyondStillApply)
{
    std::string line = "vantor";
    for (int i = 0; i < 120; ++i) line += " a" + std::to_string(i);
    // Makes 122 arguments in all, with the option at index 121, well past the end of the list.
    line += " -noaudio";
    parse(line.c_str());
    EXPECT_EQ(CommandLine_ParameterCount(), 100);
    // The program name takes index 0, so index i holds "a" followed by i - 1, and the last slot,
    // 99, holds "a98".
    EXPECT_STREQ(CommandLine_Parameter(99), "a98");
    EXPECT_TRUE(sw.audioOff);
}

TEST_F(CommandLineTest, ExitGameBecomesTheNextPassesOnlyOption)
{
    // The quotes keep a path containing a space together as one argument.
    parse("vantor -game \"/games/first one.win\" -exit \"/games/second one.win\" -headless");
    Startup_PrepareRelaunch();
    EXPECT_TRUE(sw.restart);
    // The name is used up by the relaunch, so the call further down finds no exit game.
    EXPECT_EQ(sw.exitGameName, nullptr);
    CommandLine_Parse();   // the kept line is now the next pass's
    // The rewritten line carries no program name, so "-game" itself sits at index 0.
    ASSERT_EQ(CommandLine_ParameterCount(), 2);
    EXPECT_STREQ(CommandLine_Parameter(0), "-game");
    EXPECT_STREQ(CommandLine_Parameter(1), "/games/second one.win");
    EXPECT_EQ(text(sw.gameFileName), "/games/second one.win");
    EXPECT_TRUE(sw.headless);   // kept from the first pass
    // Without an exit game a pass ends the process.
    sw.restart = false;
    Startup_PrepareRelaunch();
    EXPECT_FALSE(sw.restart);
}

TEST_F(CommandLineTest, OutputOptionsOpenTheLogFiles)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vantor-cmdline-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    parse(("vantor -output " + dir + "/release.txt -debugoutput " + dir + "/debug.txt").c_str());
    EXPECT_TRUE(sw.releaseLogFileOn);
    EXPECT_TRUE(sw.debugLogFileOn);
    ReleaseConsole.Output("release line\n");
    StartupLog->Output("startup line\n");
    // The logs let go of both files before the test reads one and deletes their folder.
    Log_SetReleaseFile(nullptr);
    Log_SetDebugFile(nullptr);
    Log_EnableStartupLog(false);
    // A file that cannot be opened reads as empty, so a missing log shows up as a failed search
    // below.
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
