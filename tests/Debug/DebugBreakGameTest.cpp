// Breakpoints, stepping, watches and held errors of a game run by vantor,
// driven by the python3 client of this folder: the game's code carries a
// debug file (source lines), the client reads the places from the state
// dump and the offsets of each source line from the test.
#include "tests/Debug/DebugClientGame.h"
#include "tests/support/DebugFileWriter.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"
#include "tests/support/WatchCodeWriter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace debug_break_game {

int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// The first line of a statement marked as starting source line n.
std::string Line(int n, const std::string& code)
{
    const size_t end = code.find('\n');
    return code.substr(0, end) + " ; @" + std::to_string(n) + code.substr(end);
}

AssembledModule Assemble(const std::string& text)
{
    AssemblerOptions options = GameWriter_AssemblerOptions();
    AssembledModule m = Assembler_Assemble(text, &options);
    EXPECT_TRUE(m.ok) << m.error;
    return m;
}

WatchCode Watch(const std::string& text, const std::string& code)
{
    AssemblerOptions options;
    options.function = [](const std::string&) { return 0; };
    options.variable = [](const std::string&) { return 0; };
    const AssembledModule m = Assembler_Assemble(".code watch\n" + code, &options);
    EXPECT_TRUE(m.ok) << m.error;
    return WatchCode::FromAssembly(text, m);
}

const char* const kAddOneSource = "function add_one(a) {\n    var x = a;\n    x = x + 1;\n    return x;\n}\n";
const char* const kWhereSource = "function where() {\n    show_debug_message(debug_get_callstack());\n"
                                 "    show_debug_message(debug_get_callstack(1));\n}\n";
const char* const kCreateSource = "global.grid = ds_grid_create(4, 4);\nsum = 0;\nwhere();\n";
const char* const kStepSource =
    "total = add_one(steps);\nsteps += 1;\nmode = ds_grid_get(0, 0, 0);\nfor (var i = 0; i < 10; i++)\n    sum += i;\n"
    "if (mode == 1) show_error(\"boom\", false);\nif (mode == 2) game_end(0);\n";

class DebugBreakGame : public DebugClientGame {
protected:
    // An object whose Step event calls add_one, loops ten times and, by the
    // grid cell (0, 0) the client sets, raises an error (1) or ends the game
    // (2); source lines from a debug file beside the game. With physics its
    // room has a physics world, which the frame's motion phase steps.
    CGameWriter Game(int port, bool physics = false)
    {
        using namespace KvlExpr;
        CGameWriter writer;
        writer.header.debugFlag = 0;
        writer.header.debuggerPort = port;
        Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$steps$", 0) + KvlText_Op("exit.i"));
        DebugFileWriter debug;

        const std::string addOne = ".code add_one args=1 locals=1\n" + Line(2, KvlText_Op("push.v", "arg.$argument0$")) +
                                   KvlText_Op("pop.v.v", "local.$x$") + Line(3, KvlText_Op("push.v", "local.$x$")) +
                                   KvlText_Op("push.i.e", "1") + KvlText_Op("add.i.v") + KvlText_Op("pop.v.v", "local.$x$") +
                                   Line(4, KvlText_Op("push.v", "local.$x$")) + KvlText_Op("ret.v");
        // where(): the call chain as the game sees it, whole and cut to one.
        const std::string where = ".code where\n" + Line(2, Do(Call("show_debug_message", {Call("debug_get_callstack")}))) +
                                  Line(3, Do(Call("show_debug_message", {Call("debug_get_callstack", {Num(1)})}))) +
                                  KvlText_Op("exit.i");
        const AssembledModule scripts = Assemble(addOne + where);
        const int addOneCode = GameWriter_AddModule(writer, scripts, true);
        debug.Add(addOneCode, scripts, scripts.codes[0], kAddOneSource);
        debug.Add(addOneCode + 1, scripts, scripts.codes[1], kWhereSource);

        KvlTextLoop loop;
        loop.bound = KvlText_PushInt(10);
        loop.compare = "set.v.v";
        const std::string body = Line(5, KvlText_Op("push.v", "self.$sum$")) + KvlText_Op("push.l.v", "local.$i$") +
                                 KvlText_Op("add.v.v") + KvlText_Op("pop.v.v", "self.$sum$");
        std::string loopText = KvlText_Loop(loop, body);
        loopText = Line(4, loopText);
        const std::string create = ".code o_dbg_create\n" + SetGlobal("grid", Call("ds_grid_create", {Num(4), Num(4)})) +
                                   KvlText_SetInt("self.$sum$", 0) + Line(3, Do(Call("where"))) + KvlText_Op("exit.i");
        const std::string step =
            ".code o_dbg_step locals=1\n" + Line(1, Global("steps")) + "call.i add_one(1)\npop.v.v self.$total$\n" +
            Line(2, KvlText_AddOne("global.$steps$")) + Line(3, SetGlobalSelf("mode", Call("ds_grid_get", {Num(0), Num(0), Num(0)}))) +
            loopText + Line(6, KvlText_Unless("self.$mode$", "EQ", 1, "no_error")) +
            Do(Call("show_error", {Str("boom"), Num(0)})) + "no_error:\n" + Line(7, KvlText_Unless("self.$mode$", "EQ", 2, "going")) +
            KvlText_GameEnd(0) + "going:\n" + KvlText_Op("exit.i");
        const AssembledModule events = Assemble(create + step);
        const int createCode = GameWriter_AddModule(writer, events, false);
        debug.Add(createCode, events, events.codes[0], kCreateSource);
        debug.Add(createCode + 1, events, events.codes[1], kStepSource);

        CWorldWriter world;
        WriterObject o;
        o.name = "o_dbg";
        o.events = {{EVENT_CREATE, 0, createCode}, {EVENT_STEP, 0, createCode + 1}};
        world.objects = {o};
        WriterRoom room;
        room.physics = physics;
        room.name = "r_only";
        room.instances.resize(1);
        room.instances[0].id = 100005;
        Vantor_AddRoom(writer, world, room);
        Vantor_WriteFile(dir, "game.qvdebug", debug.Bytes());

        auto starts = [](const AssembledModule& m, const AssembledCode& c, int line) {
            std::string s;
            for (const auto& [l, offset] : DebugFileWriter::LineStarts(m, c))
                if (l == line) s += (s.empty() ? "" : ",") + std::to_string(offset);
            return s;
        };
        setup["add_one_line3"] = starts(scripts, scripts.codes[0], 3);
        setup["step_line1"] = starts(events, events.codes[1], 1);
        setup["step_line2"] = starts(events, events.codes[1], 2);
        setup["step_line5"] = starts(events, events.codes[1], 5);
        setup["watch_x_plus_1"] = Watch("x + 1", "push.v local.$x$\npush.i.e 1\nadd.i.v\nret.v\n").Hex();
        setup["watch_missing"] = Watch("nope + 1", "push.v local.$nope_at_all$\npush.i.e 1\nadd.i.v\nret.v\n").Hex();
        setup["watch_div_zero"] = Watch("1 div 0", "push.i.e 1\npush.i.e 0\ndiv.i.i\nconv.i.v\nret.v\n").Hex();
        setup["condition_i_gt_5"] = Watch("i > 5", "push.v local.$i$\npush.i.e 5\nset.i.v GT\nconv.b.v\nret.v\n").Hex();
        return writer;
    }

    static std::string SetGlobalSelf(const std::string& name, const std::string& value) { return value + "pop.v.v self.$" + name + "$\n"; }
};

bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST_F(DebugBreakGame, StopsStepsEvaluatesAndRestarts)
{
    CGameWriter writer = Game(FreePort());
    const pid_t pid = Vantor_Start(dir, {"-game", saveGame(writer)}, 120);
    const std::string client = Client("break");
    const VantorRunResult r = Finish(pid);
    EXPECT_EQ(r.exitCode, 0) << r.output << client;
    // The breakpoint on line 3 of add_one, called from the Step event: the
    // state names that place, the local, self, and the caller with the
    // argument it passed.
    for (const std::string& line : std::vector<std::string>{"break paused 1", "break at add_one offset " + setup["add_one_line3"], "break self 100005", "break other 100005",
          "break args 1", "break records 1 first o_dbg_step", "break local x matches arg True"})
        EXPECT_TRUE(Has(client, line)) << line << "\n" << client;
    // Watches: the value, a missing variable and a division by zero.
    EXPECT_TRUE(Has(client, "watch 1 number True x+1 True")) << client;
    EXPECT_TRUE(Has(client, "watch 2 'Unable to evaluate'")) << client;
    EXPECT_TRUE(Has(client, "watch 3 'Unable to evaluate'")) << client;
    EXPECT_TRUE(Has(client, "after watches local x unchanged True")) << client;
    EXPECT_TRUE(Has(client, "watch memory small True")) << client;
    // Stepping from the line of the Step event that calls add_one.
    EXPECT_TRUE(Has(client, "at o_dbg_step offset " + setup["step_line1"])) << client;
    EXPECT_TRUE(Has(client, "over o_dbg_step line2 True")) << client;
    EXPECT_TRUE(Has(client, "into add_one")) << client;
    EXPECT_TRUE(Has(client, "out o_dbg_step")) << client;
    // A condition on the loop's body stops on the passes where it holds.
    EXPECT_TRUE(Has(client, "condition stops i 6.0 7.0 8.0 9.0 6.0")) << client;
    // A refused address, a restart hitting the breakpoint again, and the
    // IDE leaving while the game stands.
    EXPECT_TRUE(Has(client, "inside instruction refused paused 0")) << client;
    EXPECT_TRUE(Has(r.output, "Debugger: breakpoint at 0x")) << r.output;
    EXPECT_TRUE(Has(client, "restart hit again add_one")) << client;
    EXPECT_TRUE(Has(client, "after disconnect paused 0")) << client;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Debugger connected\n", "Debugger disconnected\n", "Debugger connected\n"})) << r.output;
    // debug_get_callstack inside a script the Create event called: the
    // script's place, the event's, then 0; with 1, the script's alone.
    EXPECT_TRUE(Has(r.output, "[ \"where:2\",\"o_dbg_create:3\",0 ]\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "[ \"where:3\",0 ]\n")) << r.output;
}

TEST_F(DebugBreakGame, RuntimeErrorHoldsTheGameForTheIde)
{
    CGameWriter writer = Game(FreePort());
    const pid_t pid = Vantor_Start(dir, {"-game", saveGame(writer)}, 90);
    const std::string client = Client("error");
    const VantorRunResult r = Finish(pid);
    // The error ends the game once the IDE let it go.
    EXPECT_NE(r.exitCode, 0) << r.output << client;
    EXPECT_TRUE(Has(client, "error paused 1")) << client;
    EXPECT_TRUE(Has(client, "error text has boom True")) << client;
    EXPECT_TRUE(Has(client, "error text again ''")) << client;
    EXPECT_TRUE(Has(r.output, "boom")) << r.output;
}

TEST_F(DebugBreakGame, ProfilesForTheIdeAndWritesTheReport)
{
    CGameWriter writer = Game(FreePort(), true);
    const std::string report = dir + "/report.txt";
    const pid_t pid = Vantor_Start(dir, {"-game", saveGame(writer), "-profiledump", report, "1"}, 90);
    const std::string client = Client("profile");
    const VantorRunResult r = Finish(pid);
    EXPECT_EQ(r.exitCode, 0) << r.output << client;
    // The block: frames, the Step event's code, a built-in it calls, the
    // frame loop's pacing wait and step.
    EXPECT_FALSE(Has(client, "profile frames 0")) << client;
    EXPECT_TRUE(Has(client, "profile step code True")) << client;
    EXPECT_TRUE(Has(client, "profile builtin True")) << client;
    EXPECT_TRUE(Has(client, "profile sections True True")) << client;
    // The physics world's update, a section of its own.
    EXPECT_TRUE(Has(client, "profile physics True")) << client;
    EXPECT_TRUE(Has(client, "profile next status None")) << client;
    // The report, written every second and at shutdown.
    const std::string text = Vantor_ReadFile(report);
    EXPECT_TRUE(Has(text, "(Linux)\n")) << text;
    EXPECT_TRUE(Has(text, "Frame Count:")) << text;
    EXPECT_TRUE(Has(text, "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME\n")) << text;
    EXPECT_TRUE(Has(text, "[DoAStep]")) << text;
    EXPECT_TRUE(Has(text, "[PhysicsWorldUpdate]")) << text;
    EXPECT_TRUE(Has(text, "o_dbg_step")) << text;
    EXPECT_TRUE(Has(text, "ds_grid_get")) << text;
    EXPECT_TRUE(Has(r.output, "Dumping profile data to " + report)) << r.output;
}

} // namespace debug_break_game
