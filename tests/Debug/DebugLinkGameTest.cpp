// The debugger link of a game run by vantor, against the python3 client of
// this folder speaking the IDE's side: the start-up wait, the handshake, a
// second client refused, the packets' replies, malformed packets (each
// ends with the game running and a new client welcome), the pings to a
// configured IDE address and the port rule.
#include "tests/Debug/DebugClientGame.h"
#include "tests/support/DebugFileWriter.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/UILayerWriter.h"
#include "tests/support/VantorRun.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace debug_link_game_test {
namespace {

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A socket of the kind bound to 127.0.0.1 on a port the system chose.
int BoundSocket(int type, int* port)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

int FreePort()
{
    int port = 0;
    const int fd = BoundSocket(SOCK_STREAM, &port);
    close(fd);
    return port;
}

class DebugLinkGame : public DebugClientGame {
protected:
    // One object whose Step event counts frames and ends the game once
    // `frames` ran; the header allows debugging on the port.
    CGameWriter Game(int port, int frames)
    {
        CGameWriter writer;
        writer.header.debugFlag = 0;
        writer.header.debuggerPort = port;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        // Data structures to inspect: a list of 120 numbers (i * 2), a
        // destroyed list (their ids printed for the client), grids 0 (20 x
        // 20) and 1 (21 x 20).
        using namespace KvlExpr;
        KvlTextLoop loop;
        loop.bound = KvlText_PushInt(120);
        loop.compare = "set.v.v";
        const std::string fill = Do(Call("ds_list_add", {Global("list"), "push.l.v local.$i$\n" + Num(2) + "mul.v.v\n"}));
        const std::string create = SetGlobal("list", Call("ds_list_create")) + KvlText_Loop(loop, fill) +
                                   SetGlobal("gone", Call("ds_list_create")) + Do(Call("ds_list_destroy", {Global("gone")})) +
                                   Print("ids list", Global("list")) + Print("ids gone", Global("gone")) +
                                   Do(Call("ds_grid_create", {Num(20), Num(20)})) + Do(Call("ds_grid_create", {Num(21), Num(20)})) +
                                   Call("json_parse", {Str("{\\\"hp\\\":5}")}) + "pop.v.v self.$st$\n" +
                                   Call("json_parse", {Str("[1,2,3]")}) + "pop.v.v self.$arr$\n" +
                                   Call("ref_create", {Num(-1), Str("steps")}) + "pop.v.v self.$dr$\n" +
                                   // A 4 x 4 surface cleared red, the draw colour and alpha, a render state.
                                   SetGlobal("surf", Call("surface_create", {Num(4), Num(4)})) + Print("ids surface", Global("surf")) +
                                   Do(Call("surface_set_target", {Global("surf")})) + Do(Call("draw_clear", {Num(0xFF)})) +
                                   Do(Call("surface_reset_target")) + Do(Call("draw_set_colour", {Num(0x123456)})) +
                                   Do(Call("draw_set_alpha", {Num(0.5)})) + Do(Call("gpu_set_alphatestenable", {Num(1)})) +
                                   // A flex-panel node.
                                   SetGlobal("node", Call("flexpanel_create_node",
                                                          {Call("json_parse", {Str("{\\\"name\\\":\\\"panel\\\",\\\"width\\\":100}")})})) +
                                   Print("ids node", Global("node"));
        const std::string events = ".code o_dbg_create locals=1\n" + create + KvlText_Op("exit.i") + ".code o_dbg_step\n" +
                                   KvlText_CountTo("global.$steps$", frames, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                                   KvlText_Say("game over") + KvlText_GameEnd(0) + KvlText_Op("exit.i");
        Vantor_AddCode(writer, ".code add_one args=1 locals=1\n" + KvlText_Op("push.v", "arg.$argument0$") + KvlText_Op("push.i.e", "1") +
                                   KvlText_Op("add.i.v") + KvlText_Op("ret.v"), true);
        CWorldWriter world;
        WriterObject idle;
        idle.name = "o_idle";
        world.objects = {Vantor_CreateStepObject(writer, "o_dbg", events), idle};
        const int creation = Vantor_AddCode(writer, ".code ic_first\n" + KvlText_Op("exit.i"), false);
        WriterRoom room;
        room.name = "r_only";
        room.instances.resize(2);
        room.instances[0].id = 100005;
        room.instances[0].creationCode = creation;
        room.instances[1].id = 100006;
        room.instances[1].object = 1;
        Vantor_AddRoom(writer, world, room);
        return writer;
    }

    // One instance (id 100005) whose Create event runs `create`; its Step
    // event ends the game, saying "game over", once `frames` ran.
    CGameWriter ModalGame(const std::string& create, int frames)
    {
        CGameWriter writer;
        writer.header.debugFlag = 0;
        writer.header.debuggerPort = FreePort();
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const std::string events = ".code o_create\n" + create + KvlText_Op("exit.i") + ".code o_step\n" +
                                   KvlText_CountTo("global.$steps$", frames, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                                   KvlText_Say("game over") + KvlText_GameEnd(0) + KvlText_Op("exit.i");
        CWorldWriter world;
        world.objects = {Vantor_CreateStepObject(writer, "o_modal", events)};
        WriterRoom room;
        room.name = "r_only";
        room.instances.resize(1);
        room.instances[0].id = 100005;
        Vantor_AddRoom(writer, world, room);
        return writer;
    }
};


TEST_F(DebugLinkGame, PacketsRepliesAndMalformedInput)
{
    CGameWriter writer = Game(FreePort(), 120);
    const pid_t pid = Vantor_Start(dir, {"-game", saveGame(writer)}, 90);
    const std::string client = Client("link");
    const VantorRunResult r = Finish(pid);
    EXPECT_EQ(r.exitCode, 0) << r.output << client;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Start debug server2\n", "Creating Debugger server port:", "[DbgServer]",
                                          "Waiting for debugger to connect...\n", "Debugger connected\n", "game over"}))
        << client;
    EXPECT_NE(client.find("handshake ok"), std::string::npos) << client;
    EXPECT_NE(client.find("second client TW:BYE"), std::string::npos) << client;
    EXPECT_NE(client.find("paused 1 echo 0x1234 log '' profile None"), std::string::npos) << client;
    EXPECT_NE(client.find("second status messages 0 samples 0"), std::string::npos) << client;
    EXPECT_NE(client.find("picked 15 0xffffffff"), std::string::npos) << client;
    // No debug file: the reply is the magic, its length 12 and a zero word.
    EXPECT_NE(client.find("debug data 12 0"), std::string::npos) << client;
    EXPECT_NE(client.find("empty list 19 16 0"), std::string::npos) << client;
    // The list stops at the unknown command, counted, nothing after it.
    EXPECT_NE(client.find("list with unknown 2 1 0x7 99 left 0"), std::string::npos) << client;
    EXPECT_EQ(Vantor_Count(r.output, "Debug_ReadCommand: unknown command 99"), 1) << r.output;
    struct Case {
        const char* name;
        bool stays;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"bad magic", false, "bad magic 0xdeadbeef"},
        {"second word", false, "second word 45 is not 44"},
        {"negative length", false, "length -20 does not match"},
        {"short header", false, "length 12 does not match"},
        {"too long", true, "WARNING: Discarding 4194368 byte message on socket"},
        {"count past end", false, "(kind 19): command count of 1000 runs past the packet's end"},
        {"text past end", false, "(kind 17): "},
        {"text without zero", false, "has no terminating zero"},
        {"breakpoint condition past end", false, "(kind 9): condition needs 64 bytes"},
        {"status without flags", false, "(kind 1): status flags needs 4 bytes"},
        {"pixel items past end", false, "(kind 18): texture count of 100 runs past the packet's end"},
        {"negative pixel count", false, "(kind 18): texture count is negative (-1)"},
        {"kind 5", true, "ProcessDebugPacket called with unknown command 5\n"},
        {"kind 22", true, "ProcessDebugPacket called with unknown command 22\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expect = std::string("case ") + c.name + (c.stays ? " open 0x77" : " closed");
        EXPECT_NE(client.find(expect), std::string::npos) << client;
        EXPECT_NE(r.output.find(c.log), std::string::npos) << r.output;
    }
    EXPECT_EQ(Vantor_Count(r.output, " - link closed\n"), 11) << r.output;
    // The dump: the tags in order, the script's index and first
    // instruction, the object's events, the instance creation code named
    // "<null>" without a debug file.
    for (const char* line : {"dump tags VER_ CODE OBJ_ SCRT FUNC CCOD UICC TMLN version 22 left 0",
                             "dump object o_dbg events 0/0:o_dbg_create 3/0:o_dbg_step", "dump room r_only instances <null>=100005\n",
                             "dump functions", "has show_debug_message True", "dump variable steps True",
                             "dump code names add_one ic_first o_dbg_create o_dbg_step"})
        EXPECT_NE(client.find(line), std::string::npos) << line << "\n" << client;
    EXPECT_TRUE(std::regex_search(client, std::regex("dump script add_one index \\d+ first-offset 0"))) << client;
    // Instances, structs and arrays: the record of the instance (no path or
    // timeline: -1 and the defaults), its struct and array through the
    // handles it gave, handles that are no live object refused.
    for (const char* line : {"instance 100005: found 1 object 0 path -1 pathscale 1.0 timeline -1 tspeed -1.0 layer-tag 0x8000006",
                             "instance 999999: found 0", "instance vars arr:2 dr:15 st:6", "debug reference tag 0x4000002 handle 0", "struct members hp=5.0", "struct bogus: 0",
                             "array values 1.0 2.0 3.0", "array bogus: 0"})
        EXPECT_NE(client.find(line), std::string::npos) << line << "\n" << client;
    // Data structures: pages of 50 at most, all of a small one only.
    for (const char* line : {"list 120 from 100: size 120 count 20 first 200.0 last 238.0", "list 120 from -1: size 120 count 0",
                             "list 120 from 130: size 120 count 0", "grid 20x20 from -1: 20 20 columns 20 cells 400",
                             "grid 21x20 from -1: 21 20 columns 0 cells 0", "grid 20x20 from 19: 20 20 columns 1 cells 20",
                             "grid 20x20 from 20: 20 20 columns 0 cells 0", "destroyed list: 0xffffffff",
                             "set on destroyed list: 0", "set list 5: 1 reads ('hello',)", "set list 120: 0",
                             "set grid 3 4: 1 reads (7.5,)"})
        EXPECT_NE(client.find(line), std::string::npos) << line << "\n" << client;
    // The paused VM state's graphics words and texture list, and the
    // surface's pixels by its id and by its texture.
    for (const char* line : {"state graphics 40 alphatest 1 colour 0x123456 alpha 127", "state surface listed 1 texture used 1",
                             "pixels by surface 4x4 bytes 64 red 16", "pixels by texture 4x4 bytes 64 same 1",
                             "flex node 1 name panel width 100.0", "flex bogus node 0", "pixels unknown surface -1", "pixels unknown texture -1", "state without graphics 0 textures 0 0"})
        EXPECT_NE(client.find(line), std::string::npos) << line << "\n" << client;
    EXPECT_NE(client.find("resumed 0"), std::string::npos) << client;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Got Debugger quit command\n", "Debugger disconnected\n", "Killing debug server\n"}));
}

// A linked debugger hears of the game's modal dialogs: show_message and
// show_question each queue the notice "Show modal dialog" (kind 1) for the
// next status reply; get_string does not. Without a display the dialogs
// answer at once (the link's poll thread is started and stopped around each).
TEST_F(DebugLinkGame, ModalDialogsTellTheDebugger)
{
    using namespace KvlExpr;
    CGameWriter writer = ModalGame(Do(Call("show_message", {Str("hello")})) + Print("string", Call("get_string", {Str("Name?"), Str("x")})) +
                                       Print("question", Call("show_question", {Str("Go on?")})),
                                   240);
    const pid_t pid = Vantor_Start(dir, {"-game", saveGame(writer)}, 90);
    const std::string client = Client("modal");
    const VantorRunResult r = Finish(pid);
    EXPECT_EQ(r.exitCode, 0) << r.output << client;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"string \n", "question 0\n"})) << r.output;
    EXPECT_NE(client.find("notices [(1, 'Show modal dialog'), (1, 'Show modal dialog')]\n"), std::string::npos) << client;
}

// With "debugIP" naming a loopback IDE the link still listens on loopback
// only, and pings the IDE every 500 ms until the handshake; a busy header
// port makes the server open on the next one.
TEST_F(DebugLinkGame, PingsTheIdeAndTakesTheNextFreePort)
{
    int udpPort = 0, busyPort = 0;
    const int udp = BoundSocket(SOCK_DGRAM, &udpPort);
    const int busy = BoundSocket(SOCK_STREAM, &busyPort);
    ASSERT_GE(udp, 0);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(listen(busy, 1), 0);
    CGameWriter writer = Game(busyPort, 30);
    const std::string ini = "[DEFAULT]\ndebugIP=127.0.0.1:" + std::to_string(udpPort) + "\n";
    Vantor_WriteFile(dir, "options.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
    // A debug file beside the game names the instance with creation code.
    DebugFileWriter debug;
    debug.instanceNames = {"inst_first"};
    Vantor_WriteFile(dir, "game.qvdebug", debug.Bytes());
    const pid_t pid = Vantor_Start(dir, {"-game", saveGame(writer)}, 90);
    // Pings arrive while nobody connects.
    std::vector<std::vector<uint8_t>> pings;
    std::vector<int64_t> times;
    const int64_t start = NowUs();
    while (pings.size() < 3 && NowUs() - start < 20000000) {
        pollfd p{udp, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        uint8_t b[64];
        const ssize_t n = recv(udp, b, sizeof b, 0);
        if (n > 0) {
            pings.emplace_back(b, b + n);
            times.push_back(NowUs());
        }
    }
    const std::string client = Client("ping");
    const VantorRunResult r = Finish(pid);
    close(udp);
    close(busy);
    EXPECT_EQ(r.exitCode, 0) << r.output << client;
    ASSERT_EQ(pings.size(), 3u) << r.output;
    const std::vector<uint8_t> expect = {0xDE, 0xC0, 0xAD, 0xDE, 12, 0, 0, 0, 8, 0, 0, 0, 'T', 'W', 'S', ':', 'P', 'i', 'n', 'g'};
    for (const auto& p : pings) EXPECT_EQ(p, expect);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i] - times[i - 1], 300000);
        EXPECT_LT(times[i] - times[i - 1], 1500000);
    }
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Creating Debugger server port:" + std::to_string(busyPort) + "\n",
                                          "Creating Debugger server port:" + std::to_string(busyPort + 1) + "\n",
                                          "[DbgServer]" + std::to_string(busyPort + 1) + "\n", "DebuggerCreateIPSocket\n",
                                          "PingIP 127.0.0.1 Port:" + std::to_string(udpPort), "DebuggerDestroyIPSocket",
                                          "Debugger connected\n"}));
    EXPECT_EQ(r.output.find("listening on all interfaces"), std::string::npos);
    EXPECT_NE(client.find("connected on " + std::to_string(busyPort + 1)), std::string::npos) << client;
    EXPECT_NE(client.find("dump room r_only instances inst_first=100005\n"), std::string::npos) << client;
}

// The dump's UI-layer section: the instance elements of the game's UI
// layer that have creation code, walked in stored order through a panel,
// named by the debug file's instance names after the room's instance; an
// element of no object and one without creation code are left out.
TEST_F(DebugLinkGame, DumpListsTheUILayersInstanceCreationCode)
{
    CGameWriter writer;
    writer.header.debugFlag = 0;
    writer.header.debuggerPort = FreePort();
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    const int roomCode = Vantor_AddCode(writer, ".code ic_room\n" + KvlText_Op("exit.i"), false);
    const int uiCode = Vantor_AddCode(writer, ".code ui_one\n" + KvlText_Say("ui one ran") + KvlText_Op("exit.i"), false);
    const std::string events = ".code o_create\n" + KvlText_Op("exit.i") + ".code o_step\n" +
                               KvlText_CountTo("global.$steps$", 30, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                               KvlText_Say("game over") + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    CWorldWriter world;
    WriterObject element;
    element.name = "o_element";
    world.objects = {Vantor_CreateStepObject(writer, "o_step", events), element};
    WriterRoom room;
    room.name = "r_only";
    room.instances.resize(1);
    room.instances[0].id = 100005;
    room.instances[0].creationCode = roomCode;
    Vantor_AddRoom(writer, world, room);
    auto instance = [](int32_t object, int32_t code) {
        WriterUIElement e;
        e.type = 3;
        e.asset = object;
        e.creationCode = code;
        return UIWriter_Element(e);
    };
    WriterUINode panel;
    panel.name = "inner";
    panel.children = {instance(1, roomCode)};
    WriterUINode hud;
    hud.name = "HUD";
    hud.children = {instance(1, uiCode), instance(-1, uiCode), UIWriter_Panel(panel), instance(1, -1)};
    UILayerWriter_Write(writer, {hud});
    DebugFileWriter debug;
    debug.instanceNames = {"inst_room", "inst_ui_one", "inst_ui_inner"};
    Vantor_WriteFile(dir, "game.qvdebug", debug.Bytes());
    const pid_t pid = Vantor_Start(dir, {"-game", saveGame(writer)}, 90);
    const std::string client = Client("uicc");
    const VantorRunResult r = Finish(pid);
    EXPECT_EQ(r.exitCode, 0) << r.output << client;
    EXPECT_EQ(Vantor_Count(r.output, "ui one ran\n"), 1) << r.output;
    for (const char* line : {"uicc tags VER_ CODE OBJ_ SCRT FUNC CCOD UICC TMLN left 0\n", "uicc room r_only inst_room=100005\n",
                             "uicc entries 2\n", "uicc entry 0 ui_one inst_ui_one object 1 address own\n",
                             "uicc entry 1 ic_room inst_ui_inner object 1 address room's\n"})
        EXPECT_NE(client.find(line), std::string::npos) << line << "\n" << client;
}

// While the IDE holds the game, a press of the left button over an
// instance picks it (packet 15 and command 15 answer its id), a press
// beside it picks none; under a virtual X server, the client pressing the
// pointer with xdotool.
TEST_F(DebugLinkGame, PressingThePointerWhilePausedPicksTheInstanceUnderIt)
{
    if (std::system("command -v xvfb-run > /dev/null && command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    CGameWriter writer;
    writer.header.debugFlag = 0;
    writer.header.debuggerPort = FreePort();
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    const int c = Vantor_AddCode(writer, ".code o_step\n" + KvlText_CountTo("global.$steps$", 60, "ending") + KvlText_Op("exit.i") +
                                             "ending:\n" + KvlText_GameEnd(0) + KvlText_Op("exit.i"),
                                 false);
    CWorldWriter world;
    WriterObject target;
    target.name = "o_target";
    target.sprite = 0;
    target.events = {{EVENT_STEP, 0, c}};
    world.objects = {target};
    WriterRoom room;
    room.name = "r_only";
    WriterInstance at;
    at.object = 0;
    at.x = 100;
    at.y = 100;
    at.id = 100001;
    room.instances = {at};
    Vantor_AddRoom(writer, world, room);
    // A 16 x 16 sprite whose mask is solid in its left half.
    WriterSprite s;
    s.name = "s_half";
    s.width = s.height = 16;
    s.right = s.bottom = 15;
    WriterPageEntry p;
    p.width = p.cropWidth = p.fullWidth = 16;
    p.height = p.cropHeight = p.fullHeight = 16;
    s.frames = {p};
    std::vector<std::vector<bool>> grid(16, std::vector<bool>(16, false));
    for (auto& row : grid)
        for (int x = 0; x < 8; ++x) row[size_t(x)] = true;
    s.masks = {grid};
    SpriteWriter_Write(writer, {s});
    const std::string out = dir + "/client-pick.txt";
    const std::string script = "\"$@\" & game=$!\nVANTOR_GAME_PID=$game /usr/bin/python3 -u " VANTOR_SOURCE_DIR
                               "/tests/Debug/debug_client.py '" + dir + "/vantor-output.txt' pick > '" + out + "' 2>&1\nwait $game\n";
    std::vector<std::string> prefix = Vantor_XServerPrefix();
    prefix.insert(prefix.end(), {"sh", "-c", script, "sh"});
    const VantorRunResult r = run({"-game", saveGame(writer)}, 120,
                                  {{"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"}}, prefix);
    const std::string client = Vantor_ReadFile(out);
    EXPECT_EQ(r.exitCode, 0) << r.output << client;
    for (const char* line : {"pick paused 1", "pick on the instance 100001", "pick beside it -1", "pick on its right half -1",
                             "pick on it again 100001", "pick in a list 100001", "pick resumed 0", "done"})
        EXPECT_NE(client.find(line), std::string::npos) << line << "\n" << client;
}

// Under a virtual X server a question holds the game's main thread while
// the IDE is still served from the link's poll thread: the status reply
// carries the dialog's notice, a pick, the dump and an instance of the room
// are answered, and the thread is there. The client leaves (the poll
// thread sees it go), the question is answered and the game goes on to a
// second question, asked with no IDE connected: no poll thread then. A
// client that fails ends the game.
TEST_F(DebugLinkGame, TheLinkIsServedWhileAModalDialogWaits)
{
    const std::string missing = Vantor_MissingTools({"xvfb-run", "xdotool", "xwininfo"});
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    using namespace KvlExpr;
    CGameWriter writer = ModalGame(Num(5) + "pop.v.v self.$hp$\n" + KvlText_Say("asking first") +
                                       Print("first answer", Call("show_question", {Str("Go on?")})) + KvlText_Say("asking second") +
                                       Print("second answer", Call("show_question", {Str("Still there?")})),
                                   30);
    const std::string out = dir + "/client-modalpoll.txt";
    const std::string script = "\"$0\" \"$@\" & game=$!\nVANTOR_GAME_PID=$game /usr/bin/python3 -u " VANTOR_SOURCE_DIR
                               "/tests/Debug/debug_client.py '" + dir + "/vantor-output.txt' modalpoll > '" + out +
                               "' 2>&1 || kill $game\nwait $game\n";
    // No sound: the game makes none.
    const VantorRunResult r = runOnXServer({"-game", saveGame(writer), "-noaudio"}, script, 120);
    const std::string client = Vantor_ReadFile(out);
    EXPECT_EQ(r.exitCode, 0) << r.output << client;
    for (const char* line : {"waiting notices [(1, 'Show modal dialog')] answered False", "waiting picked 15 -1",
                             "waiting instance 100005 1 hp 5.0", "waiting poll threads 1", "second poll threads 0", "done"})
        EXPECT_NE(client.find(line), std::string::npos) << line << "\n" << client;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Debugger connected\n", "asking first\n", "Debugger disconnected\n", "first answer 1\n",
                                          "asking second\n", "second answer 1\n", "game over"}))
        << r.output << client;
}

} // namespace
} // namespace debug_link_game_test
