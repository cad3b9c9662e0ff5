// Game changes as a game makes them: vantor started by the test, which is a
// subreaper so that the child the game starts comes back to it when the
// starting process ends. The window-state block reaches the child (client
// size, place, styles, full-screen flag), the starting process waits for the
// child's first frame (cheaply) and ends with code 0, or with code 1 when
// the child ends first; a start that fails is logged and the game goes on.
// The block a process inherits through "TARNWICK_VANTOR_BLOCK_HANDLE" is
// checked before it is used.
#include "Files/Host/Main/MainWindow.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include "tests/support/VectorWriter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace game_change_test {
namespace {

using Clock = std::chrono::steady_clock;

// Prints the window's client size, place, full-screen flag and border, each
// line prefixed with who.
std::string showWindow(const std::string& who)
{
    std::string code;
    for (const char* f : {"window_get_width", "window_get_height", "window_get_x", "window_get_y", "window_get_fullscreen",
                          "window_get_showborder"})
        code += KvlText_Show(who + " " + f, KvlText_Call(f));
    return code;
}

// User and system time the process used so far, in clock ticks.
long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

class GameChange : public VantorGameTest {
protected:
    // A one-room game whose one object's Create event is the code.
    std::string createEventGame(const std::string& code)
    {
        CGameWriter writer;
        WriterObject object;
        object.name = "o_game";
        object.events = {{EVENT_CREATE, 0, Vantor_AddCode(writer, ".code o_game_create\n" + code + KvlText_Op("exit.i"), false)}};
        Vantor_AddOneRoom(writer, {object});
        return saveGame(writer);
    }

    // The starting game: setup runs on its second step; on its sixth it
    // shows its window and calls game_change(folder, parameters); when that
    // returns it says so and ends.
    std::string changingGame(const std::string& setup, const std::string& folder, const std::string& parameters)
    {
        const std::string step = KvlText_AddOne("self.$n$") + KvlText_Unless("self.$n$", "EQ", 2, "notSetup") + setup +
                                 "notSetup:\n" + KvlText_Unless("self.$n$", "EQ", 6, "done") + showWindow("parent") +
                                 KvlText_Call("game_change", {KvlText_PushText(folder), KvlText_PushText(parameters)}) +
                                 KvlText_Op("popz.v") + KvlText_Say("the game goes on") + KvlText_GameEnd(0) + "done:\n";
        CGameWriter writer;
        Vantor_AddOneRoom(writer, {Vantor_CreateStepObject(writer, "o_game",
                                                           ".code o_game_create\n" + KvlText_SetInt("self.$n$", 0) +
                                                               KvlText_Op("exit.i") + ".code o_game_step\n" + step +
                                                               KvlText_Op("exit.i"))});
        return saveGame(writer);
    }

    // The child game (in dir/sub): its Create event shows the window, says it
    // started and sleeps 1.5 s before the first frame; its Step ends it.
    void writeChildGame()
    {
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
        CGameWriter writer;
        Vantor_AddOneRoom(writer, {Vantor_CreateStepObject(writer, "o_child",
                                                           ".code o_child_create\n" + showWindow("child") +
                                                               KvlText_Say("child started") +
                                                               KvlText_Call("sleep", {KvlText_PushInt(1500)}) +
                                                               KvlText_Op("popz.v") + KvlText_Op("exit.i") +
                                                               ".code o_child_step\n" + KvlText_Say("child stepped") +
                                                               KvlText_GameEnd(0) + KvlText_Op("exit.i"))});
        Vantor_WriteFile(dir + "/sub", "child game.win", writer.Build());
    }

    struct ChangeRun {
        VantorRunResult parent;
        int childStatus = -1;          // -1: no child ended
        Clock::time_point parentEnd, childEnd, childStarted;
        // The start of the last look at the output that did not find the
        // child's start yet: the child started after it, and at or before
        // childStarted (which a slow look under load puts late).
        Clock::time_point childNotYet;
        long waitTicks = -1;           // the parent's processor time over one second of its wait
    };

    // Runs the starting game with the test as subreaper; collects the
    // parent and the child it leaves behind.
    ChangeRun runChange(const VantorEnv& env = {})
    {
        EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ChangeRun r;
        const pid_t parent = Vantor_Start(dir, {"-game", dir + "/game.win"}, 60, env);
        bool parentDone = false, childDone = false, sawStart = false;
        long ticksAtStart = -1;
        int parentStatus = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while ((!parentDone || !childDone) && Clock::now() < deadline) {
            int status = 0;
            const pid_t ended = waitpid(-1, &status, WNOHANG);
            if (ended == parent) {
                parentDone = true;
                parentStatus = status;
                r.parentEnd = Clock::now();
            } else if (ended > 0) {
                childDone = true;
                r.childStatus = status;
                r.childEnd = Clock::now();
            } else if (ended < 0) {
                break;   // no children left (the parent ended without starting one)
            }
            if (!sawStart) {
                const Clock::time_point look = Clock::now();
                if (Vantor_ReadFile(dir + "/vantor-output.txt").find("child started") == std::string::npos) {
                    r.childNotYet = look;
                } else {
                    sawStart = true;
                    r.childStarted = Clock::now();
                    ticksAtStart = parentDone ? -1 : cpuTicks(parent);
                }
            }
            if (sawStart && r.waitTicks < 0 && ticksAtStart >= 0 && !parentDone &&
                Clock::now() - r.childStarted >= std::chrono::seconds(1))
                r.waitTicks = cpuTicks(parent) - ticksAtStart;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.parent = Vantor_Result(dir, parentStatus);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        return r;
    }
};

// Client size, place and styles (no border) go to the child, which runs
// the game the parameters name (its quoted name holds a blank) in the folder
// joined to the current one; only 0-2 and the block are open in it at start;
// the parent waits for its first frame at little cost and ends with code 0.
TEST_F(GameChange, TheChildTakesOverTheWindowAndTheParentEndsAfterItsFirstFrame)
{
    writeChildGame();
    // (The assembly text escapes the quotes.)
    changingGame(KvlText_Call("window_set_position", {KvlText_PushInt(40), KvlText_PushInt(50)}) + KvlText_Op("popz.v") +
                     KvlText_Call("window_set_showborder", {KvlText_PushInt(0)}) + KvlText_Op("popz.v") +
                     KvlText_Call("window_set_size", {KvlText_PushInt(320), KvlText_PushInt(240)}) + KvlText_Op("popz.v"),
                 "/sub", "-game \\\"child game.win\\\"");
    const ChangeRun r = runChange({{"VANTOR_TEST_DESCRIPTORS", dir + "/descriptors.txt"}});
    const std::string& out = r.parent.output;
    EXPECT_EQ(r.parent.exitCode, 0) << out;
    ASSERT_TRUE(WIFEXITED(r.childStatus)) << out;
    EXPECT_EQ(WEXITSTATUS(r.childStatus), 0) << out;
    EXPECT_NE(out.find("Setting workingdir to " + dir + "/sub\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("the game goes on"), std::string::npos) << out;
    EXPECT_TRUE(Vantor_InOrder(out, {"parent window_get_width 320\n", "parent window_get_height 240\n",
                                     "parent window_get_x 40\n", "parent window_get_y 50\n", "child window_get_width 320\n",
                                     "child window_get_height 240\n", "child window_get_x 40\n", "child window_get_y 50\n",
                                     "child started\n", "child stepped\n"}))
        << out;
    EXPECT_TRUE(Vantor_InOrder(out, {"parent window_get_fullscreen 0\n", "parent window_get_showborder 0\n",
                                     "child window_get_fullscreen 0\n", "child window_get_showborder 0\n"}))
        << out;
    // The parent outlived the child's 1.5 s before its first frame.
    EXPECT_GE(r.parentEnd - r.childNotYet, std::chrono::milliseconds(1400));
    // A waiting parent costs milliseconds a second (6 ticks of 100 seen on a
    // loaded two-core machine); one that spins would take most of a core,
    // and still well over a fifth of one while sharing two cores with others.
    ASSERT_GE(r.waitTicks, 0);
    EXPECT_LT(double(r.waitTicks) / double(sysconf(_SC_CLK_TCK)), 0.2) << r.waitTicks << " ticks in one second";
    std::string fds = Vantor_ReadFile(dir + "/descriptors.txt");
    EXPECT_EQ(fds, "0\n1\n2\n3\n");
}

// A vector sprite drawn from the render cache before the change: the cache's
// buffers go before the device does, so the validation layer sees no object
// outlive the device when the parent shuts it down for the child.
TEST_F(GameChange, TheRenderCacheGoesBeforeTheDevice)
{
    writeChildGame();
    WriterSVG red;
    red.shapes = {VectorWriter_SolidShape({0, 0, 20, 0, 20, 20, 0, 20}, 0xFF0000FF)};
    red.frameShapes = {0};
    const std::string step = KvlText_AddOne("self.$n$") + KvlText_Unless("self.$n$", "EQ", 4, "done") +
                             KvlText_Show("cache used", KvlText_Call("vector_sprite_cache_get_used")) +
                             KvlText_Call("game_change", {KvlText_PushText("/sub"), KvlText_PushText("-game \\\"child game.win\\\"")}) +
                             KvlText_Op("popz.v") + KvlText_Say("the game goes on") + KvlText_GameEnd(0) + "done:\n";
    const std::string draw = KvlText_Call("draw_sprite", {KvlText_PushInt(0), KvlText_PushInt(0), KvlText_PushInt(10), KvlText_PushInt(10)}) +
                             KvlText_Op("popz.v");
    CGameWriter writer;
    const int code = Vantor_AddCode(writer,
                                    ".code o_game_create\n" + KvlText_SetInt("self.$n$", 0) + KvlText_Op("exit.i") + ".code o_game_step\n" +
                                        step + KvlText_Op("exit.i") + ".code o_game_draw\n" + draw + KvlText_Op("exit.i"),
                                    false);
    WriterObject object;
    object.name = "o_game";
    object.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 1}, {EVENT_DRAW, 0, code + 2}};
    Vantor_AddOneRoom(writer, {object});
    SpriteWriter_Write(writer, {SpriteWriter_Vector("s_red", 3, uint32_t(red.version), VectorWriter_SVG(red), 20)});
    saveGame(writer);
    const ChangeRun r = runChange({{"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}, {"VANTOR_TEST_VALIDATION", "1"}});
    const std::string& out = r.parent.output;
    EXPECT_EQ(r.parent.exitCode, 0) << out;
    ASSERT_TRUE(WIFEXITED(r.childStatus)) << out;
    EXPECT_EQ(WEXITSTATUS(r.childStatus), 0) << out;
    // Three draws of the one square: one entry of 6 vertices of 16 bytes, plus 72.
    EXPECT_TRUE(Vantor_InOrder(out, {"cache used 168\n", "child started\n", "child stepped\n"})) << out;
    EXPECT_EQ(out.find("Vulkan validation: "), std::string::npos) << out;
}

// Full screen is handed on as well. A looping buffer sound plays from a
// script buffer on SDL's disk driver while the game changes: the parent
// stops audio before it frees its buffers, so no voice reads freed memory
// while it waits for the child.
TEST_F(GameChange, TheFullScreenFlagReachesTheChild)
{
    writeChildGame();
    std::vector<uint8_t> tone(96000);
    for (size_t i = 0; i < tone.size(); i += 2) tone[i + 1] = uint8_t(i % 200 < 100 ? 0x20 : 0xE0);
    Vantor_WriteFile(dir, "tone.raw", tone);
    const std::string sound =
        KvlText_Call("buffer_create", {KvlText_PushInt(96000), KvlText_PushInt(0), KvlText_PushInt(1)}) +
        KvlText_Op("pop.v.v", "global.$b$") +
        KvlText_Call("buffer_load_ext", {KvlText_Op("push.v", "global.$b$"), KvlText_PushText("tone.raw"), KvlText_PushInt(0)}) +
        KvlText_Op("popz.v") +
        KvlText_Call("audio_create_buffer_sound", {KvlText_Op("push.v", "global.$b$"), KvlText_PushInt(4), KvlText_PushInt(48000),
                                                   KvlText_PushInt(0), KvlText_PushInt(96000), KvlText_PushInt(0)}) +
        KvlText_Op("pop.v.v", "global.$s$") +
        KvlText_Call("audio_play_sound", {KvlText_Op("push.v", "global.$s$"), KvlText_PushInt(0), KvlText_PushInt(1)}) +
        KvlText_Op("pop.v.v", "global.$v$") +
        KvlText_Show("parent playing", KvlText_Call("audio_is_playing", {KvlText_Op("push.v", "global.$v$")}));
    changingGame(KvlText_Call("window_set_fullscreen", {KvlText_PushInt(1)}) + KvlText_Op("popz.v") + sound, "/sub",
                 "-game \\\"child game.win\\\"");
    const ChangeRun r = runChange({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/out.raw"}});
    EXPECT_EQ(r.parent.exitCode, 0) << r.parent.output;
    EXPECT_TRUE(Vantor_InOrder(r.parent.output, {"parent playing 1\n", "parent window_get_fullscreen 1\n",
                                                 "child window_get_fullscreen 1\n"}))
        << r.parent.output;
    EXPECT_EQ(r.parent.output.find("AddressSanitizer"), std::string::npos) << r.parent.output;
}

// A child that ends before it shows a frame (by a fault in its Create
// event): the parent ends with code 1 within 2 s of it.
TEST_F(GameChange, TheParentEndsWithCodeOneWhenTheChildDiesFirst)
{
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    CGameWriter writer;
    Vantor_AddOneRoom(writer, {Vantor_CreateStepObject(writer, "o_child",
                                                       ".code o_child_create\n" + KvlText_Say("child started") +
                                                           KvlText_Call("crash_test_fault", {KvlText_PushInt(0)}) +
                                                           KvlText_Op("popz.v") + KvlText_Op("exit.i") +
                                                           ".code o_child_step\n" + KvlText_Op("exit.i"))});
    Vantor_WriteFile(dir + "/sub", "child.win", writer.Build());
    changingGame("", "/sub", "-game child.win");
    // The fault kills the child by its signal.
    const ChangeRun r = runChange({{"ASAN_OPTIONS", "handle_segv=0"}});
    EXPECT_EQ(r.parent.exitCode, 1) << r.parent.output;
    EXPECT_NE(r.parent.output.find("child started"), std::string::npos) << r.parent.output;
    EXPECT_LT(r.parentEnd - r.childStarted, std::chrono::seconds(2));
}

// The folder text is joined to the current folder as it is, without a
// separator; a start that fails (no such folder) is logged and the game
// goes on.
TEST_F(GameChange, AFailedStartIsLoggedAndTheGameGoesOn)
{
    changingGame("", "sub-missing", "-game game.win");
    const VantorRunResult r = run({"-game", dir + "/game.win"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Setting workingdir to " + dir + "sub-missing\n",
                                          "CreateProcess() failed with error code: 0x2\n", "the game goes on\n"}))
        << r.output;
}

// What "TARNWICK_VANTOR_BLOCK_HANDLE" names is checked before it is mapped:
// a fresh block without it, the inherited block for an open object of 136
// bytes, and exit code 1 with the message otherwise (never SIGBUS).
TEST_F(GameChange, AnInheritedBlockIsCheckedBeforeItIsMapped)
{
    createEventGame(KvlText_Show("width", KvlText_Call("window_get_width")) +
                     KvlText_Show("height", KvlText_Call("window_get_height")) + KvlText_GameEnd(0));
    // Descriptors without close-on-exec, so that vantor inherits them.
    const auto object = [](off_t size, int number) {
        const int fd = memfd_create("block", 0);
        EXPECT_EQ(ftruncate(fd, size), 0);
        EXPECT_EQ(dup2(fd, number), number);
        close(fd);
        return number;
    };
    const int valid = object(136, 0x1A);
    auto* block = static_cast<SharedVantorBlock*>(mmap(nullptr, 136, PROT_READ | PROT_WRITE, MAP_SHARED, valid, 0));
    ASSERT_NE(block, MAP_FAILED);
    std::memset(block, 0, sizeof *block);
    block->clientWidth = 333;
    block->clientHeight = 222;
    block->windowedStyle = block->borderedStyle = kStyleFixed;
    block->borderlessStyle = kStyleBorderless;
    block->createStyle = kStyleFixed;
    const int large = object(4096, 0x1B);
    const std::string tenBytes = Vantor_WriteFile(dir, "ten", std::vector<uint8_t>(10, 0));
    const int file = open(tenBytes.c_str(), O_RDWR);
    ASSERT_EQ(dup2(file, 0x1C), 0x1C);
    close(file);
    const struct {
        const char* value;
        int exitCode;
        const char* says;
    } kCases[] = {
        {"", 0, "width "},
        {"1A", 0, "width 333\nheight 222\n"},
        {"zz", 1, "Unable to map inherited SharedVantorBlock (error 9)!\n"},
        {"3F", 1, "Unable to map inherited SharedVantorBlock (error 9)!\n"},
        {"1C", 1, "Unable to map inherited SharedVantorBlock (error 22)!\n"},
        {"1B", 1, "Unable to map inherited SharedVantorBlock (error 22)!\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        const VantorRunResult r = run({"-game", dir + "/game.win"}, 60, {{"TARNWICK_VANTOR_BLOCK_HANDLE", c.value}});
        EXPECT_FALSE(r.signalled) << r.output;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        if (!*c.value) {
            EXPECT_EQ(r.output.find("width 333"), std::string::npos) << r.output;
        }
    }
    munmap(block, 136);
    for (int fd : {valid, large, 0x1C}) close(fd);
}
} // namespace
} // namespace game_change_test
