// Crash handling as a game sees it: the test build's crash_test_fault
// built-in faults in a game run by vantor (a null write, a division by zero,
// a stack overflow, abort(), a fault on a worker thread, a fault while another
// thread allocates, a fault inside the handler). Without a crash option the
// process dies by the signal; with one it prints the script stack, writes a
// report named by a version-4 UUID (python3's uuid reads it) and exits with
// code 1.
#include "tests/support/Command.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace crash_report_test {
namespace {

// The sanitizers (address or thread, whichever the build has) leave the fatal
// signals to the program.
const VantorEnv kSignalsToProgram{{"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0"},
                                  {"TSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0"}};

class CrashReport : public VantorGameTest {
protected:
    // A game whose one instance's Step event calls crash_test_fault(kind),
    // inside a script try block whose catch says "caught" when underTry.
    std::string faultingGame(int kind, bool underTry = false)
    {
        CGameWriter writer;
        WriterObject object;
        object.name = "o_crash";
        const std::string fault = KvlText_PushInt(kind) + KvlText_Op("call.i", "crash_test_fault(1)") + KvlText_Op("popz.v");
        const std::string unhook = KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v");
        const std::string body =
            underTry ? KvlText_PushInt(-1) + KvlText_Op("push.i", "@catch") + KvlText_Op("conv.i.v") +
                           KvlText_Op("call.i", "@@try_hook@@(2)") + KvlText_Op("popz.v") + fault + unhook +
                           KvlText_GameEnd(0) + KvlText_Op("exit.i") + "catch:\n" + KvlText_Op("pop.v.v", "local.$e$") + unhook +
                           KvlText_Op("call.i", "@@finish_catch@@(0)") + KvlText_Op("popz.v") + KvlText_Say("caught")
                     : fault;
        const int code = Vantor_AddCode(writer,
                                        std::string(".code crash_step") + (underTry ? " locals=1" : "") + "\n" + body +
                                            KvlText_GameEnd(0) + KvlText_Op("exit.i"),
                                        false);
        object.events = {{EVENT_STEP, 0, code}};
        Vantor_AddOneRoom(writer, {object});
        return saveGame(writer);
    }
    // The report files under folder, one path a line.
    std::vector<std::string> reports(const std::string& folder)
    {
        std::vector<std::string> paths;
        const std::string found = Command_Output("find '" + folder + "' -name '*.dmp' 2>/dev/null | sort");
        size_t at = 0;
        while (at < found.size()) {
            const size_t end = found.find('\n', at);
            paths.push_back(found.substr(at, end - at));
            at = end + 1;
        }
        return paths;
    }
};

TEST_F(CrashReport, WithoutAnOptionTheSignalEndsTheProcess)
{
    const VantorRunResult r = run({"-game", faultingGame(0)}, 60, kSignalsToProgram);
    EXPECT_TRUE(r.signalled) << r.output;
    EXPECT_EQ(r.exitCode, 1000 + SIGSEGV) << r.output;
    EXPECT_EQ(r.output.find("Exception detected"), std::string::npos) << r.output;
    EXPECT_TRUE(reports(dir).empty());
}

// Each fault: its signal in the printed line and the report, the script
// stack on the main thread only, the report in the save area.
TEST_F(CrashReport, EachFaultIsReportedInTheSaveAreaAndEndsWithCodeOne)
{
    const struct {
        int kind;
        int signal;
        bool mainThread;
    } kCases[] = {{0, SIGSEGV, true}, {1, SIGFPE, true}, {2, SIGSEGV, true}, {3, SIGABRT, true}, {4, SIGSEGV, false}, {5, SIGSEGV, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(std::system(("rm -rf '" + dir + "/data'").c_str()), 0);
        const auto start = std::chrono::steady_clock::now();
        const VantorRunResult r = run({"-game", faultingGame(c.kind), "-minidump"}, 60, kSignalsToProgram);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_FALSE(r.signalled) << r.output;
        EXPECT_EQ(r.exitCode, 1) << r.output;
        char code[16];
        std::snprintf(code, sizeof code, "%08x", c.signal);
        EXPECT_TRUE(Vantor_InOrder(r.output, {"\nException detected during headless!\nKVL stack frame is!\n", "CreateMiniDump called...\n",
                                              "minidump - ", "Minidump created.\n", "Minidump filepath is ",
                                              std::string("Exception happened code=") + code + " address=0x"}))
            << r.output;
        EXPECT_EQ(r.output.find("crash_step\nFailing function is\n") != std::string::npos, c.mainThread) << r.output;
        const std::vector<std::string> found = reports(dir + "/data");
        ASSERT_EQ(found.size(), 1u) << r.output;
        EXPECT_NE(r.output.find("Minidump filepath is " + found[0] + ".\n"), std::string::npos) << r.output;
        const std::string report = Vantor_ReadFile(found[0]);
        EXPECT_EQ(report.rfind("signal " + std::to_string(c.signal) + "\ncode ", 0), 0u) << report;
        EXPECT_TRUE(Vantor_InOrder(report, {"\naddress 0x", "\nregisters\n", "\nbacktrace\n", "\nmodules\n", "/vantor\n"}))
            << report;
        // A normal report has no full mapping list.
        EXPECT_EQ(report.find("\nmappings\n"), std::string::npos);
    }
}

// A kept dump folder, given with and without a trailing separator: a full
// report there, the path without a doubled separator. Two crashes leave two
// version-4 names.
TEST_F(CrashReport, FullReportsGoToTheDumpFolderUnderTwoNames)
{
    const std::string game = faultingGame(0);
    for (const std::string& folder : {dir + "/dumps", dir + "/dumps/"}) {
        const VantorRunResult r = run({"-game", game, "-fullminidump", "-minidumpdir", folder}, 60, kSignalsToProgram);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output.find("dumps//"), std::string::npos) << r.output;
    }
    const std::vector<std::string> found = reports(dir + "/dumps");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(reports(dir + "/data").empty());
    EXPECT_NE(found[0], found[1]);
    const std::string versions = Command_Output(
        "/usr/bin/python3 -c \"import sys, os, uuid; "
        "print(*[uuid.UUID(os.path.basename(p)[:-4]).version for p in sys.argv[1:]])\" '" + found[0] + "' '" + found[1] + "'");
    EXPECT_EQ(versions, "4 4\n");
    const std::string report = Vantor_ReadFile(found[0]);
    EXPECT_TRUE(Vantor_InOrder(report, {"\nmodules\n", "\nmappings\n", "[stack]", "\nthreads\n"})) << report;
}

// A fault inside a script try block ends the process all the same: the
// handler never throws into the script.
TEST_F(CrashReport, AFaultUnderAScriptTryBlockStillEndsTheProcess)
{
    const VantorRunResult r = run({"-game", faultingGame(0, true), "-minidump"}, 60, kSignalsToProgram);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Exception happened code=0000000b"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("caught"), std::string::npos) << r.output;
}

// A fault inside the handler (here while the script stack is written) ends
// the process with code 1 at once: the handler is not entered in a loop and
// the signal does not kill the process.
TEST_F(CrashReport, AFaultInsideTheHandlerEndsTheProcessWithoutALoop)
{
    const auto start = std::chrono::steady_clock::now();
    const VantorRunResult r = run({"-game", faultingGame(6), "-minidump"}, 60, kSignalsToProgram);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(r.signalled) << r.output;
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Exception detected during headless!"), 1) << r.output;
    // The report the first fault began is never finished.
    EXPECT_EQ(r.output.find("Exception happened"), std::string::npos) << r.output;
    EXPECT_TRUE(reports(dir + "/data").empty());
}

// A folder that cannot be made (below a file) or a path beyond PATH_MAX:
// the failure line, still exit code 1.
TEST_F(CrashReport, AFolderThatCannotBeMadeIsReportedAndTheExitCodeStaysOne)
{
    Vantor_WriteFile(dir, "file", {1});
    const VantorRunResult r =
        run({"-game", faultingGame(0), "-minidump", "-minidumpdir", dir + "/file/deeper"}, 60, kSignalsToProgram);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"CreateFile " + dir + "/file/deeper/", ".dmp failed. Error: 20 \n", "Exception happened"}))
        << r.output;
    const VantorRunResult tooLong =
        run({"-game", faultingGame(0), "-minidump", "-minidumpdir", dir + "/" + std::string(5000, 'd')}, 60, kSignalsToProgram);
    EXPECT_EQ(tooLong.exitCode, 1) << tooLong.output;
    EXPECT_NE(tooLong.output.find(" failed. Error: 36 \n"), std::string::npos) << tooLong.output;
}

} // namespace
} // namespace crash_report_test
