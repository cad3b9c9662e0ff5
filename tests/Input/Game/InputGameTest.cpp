// Games that read the keyboard and the mouse, run by the vantor program with
// their input played from a "-playback" file of frame snapshots: the key and
// button checks with their neutral codes, the variables, input cleared by a
// message box, the headless dialog answers; and a "-record" file read back by
// python3's struct and played again.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/Command.h"
#include "tests/support/InputSnapshotWriter.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <SDL2/SDL.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {
// Assembly pieces: each value helper leaves one value on the stack.
std::string Int(int n) { return KvlText_PushInt(n); }
std::string Str(const std::string& text) { return KvlText_Op("push.s", "\"" + text + "\"") + KvlText_Op("conv.s.v"); }
std::string Var(const std::string& name) { return KvlText_Op("push.v", "builtin.$" + name + "$"); }
std::string Call(const std::string& function, const std::vector<std::string>& args = {})
{
    std::string s;
    for (auto a = args.rbegin(); a != args.rend(); ++a) s += *a;   // the last argument is pushed first
    return s + KvlText_Op("call.i", function + "(" + std::to_string(args.size()) + ")");
}
std::string Do(const std::string& value) { return value + KvlText_Op("popz.v"); }
// show_debug_message(format, values...): one line.
std::string Print(const std::string& format, const std::vector<std::string>& values)
{
    std::vector<std::string> args{Str(format)};
    args.insert(args.end(), values.begin(), values.end());
    return Do(Call("show_debug_message", args));
}

class InputGame : public VantorGameTest {
protected:
    // One room holding one instance whose Step event runs step and, after
    // frames steps, ends the game; written by writer, saved, its path.
    std::string stepGame(CGameWriter& writer, const std::string& step, int frames)
    {
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("frames"));
        WriterObject object;
        object.name = "o_input";
        const int code = Vantor_AddCode(writer,
                                        ".code o_step\n" + step + KvlText_CountTo("global.$frames$", frames, "ending") +
                                            KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(0) + KvlText_Op("exit.i"),
                                        false);
        object.events = {{EVENT_STEP, 0, code}};
        Vantor_AddOneRoom(writer, {object});
        return saveGame(writer);
    }
    VantorRunResult runSteps(const std::string& step, int frames, std::vector<std::string> args, const VantorEnv& env = {})
    {
        CGameWriter writer;
        args.insert(args.begin(), {"-game", stepGame(writer, step, frames)});
        return run(args, 60, env);
    }
    // The stepGame game run under a virtual X server (its own SDL video
    // driver, the CPU Vulkan device), through the program wrapped in front
    // of vantor if any.
    VantorRunResult runUnderXServer(CGameWriter& writer, const std::string& step, int frames, const std::string& script = "")
    {
        return runOnXServer({"-game", stepGame(writer, step, frames)}, script, 120);
    }
    std::string playbackFile(const std::vector<InputSnapshot>& frames)
    {
        return Vantor_WriteFile(dir, "input.bin", InputSnapshot_File(frames));
    }
    // A game of one instance whose Create event runs create, whose gesture
    // events (subtypes from firstSubtype on) each run one of shown, and
    // whose Step event ends the game after frames steps.
    std::string gestureGame(const std::string& create, const std::vector<std::string>& shown, int firstSubtype, int frames)
    {
        std::string code = ".code gesture_create\n" + create + KvlText_Op("exit.i");
        for (size_t i = 0; i < shown.size(); ++i) code += ".code gesture_" + std::to_string(i) + "\n" + shown[i] + KvlText_Op("exit.i");
        code += ".code gesture_step\n" + KvlText_CountTo("global.$frames$", frames, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                KvlText_GameEnd(0) + KvlText_Op("exit.i");
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("frames"));
        WriterObject object;
        object.name = "o_gestures";
        const int c = Vantor_AddCode(writer, code, false);
        const int n = int(shown.size());
        object.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1 + n}};
        for (int i = 0; i < n; ++i) object.events.push_back({13, firstSubtype + i, c + 1 + i});
        Vantor_AddOneRoom(writer, {object});
        return saveGame(writer);
    }
};
} // namespace

TEST_F(InputGame, KeyAndButtonChecksReadThePlayedFrames)
{
    std::vector<InputSnapshot> frames(4);
    frames[1].keysDown = {65};
    frames[1].keysPressed = {65};
    frames[1].currentKey = frames[1].lastKey = 65;
    frames[1].buttonsDown = {{0, 1}};
    frames[1].buttonsPressed = {{0, 1}};
    frames[1].mouseX = 40;
    frames[1].mouseY = 30;
    frames[2].keysDown = {65};
    frames[2].currentKey = frames[2].lastKey = 65;
    frames[2].buttonsReleased = {{0, 1}};
    frames[2].buttonsDown = {{3, 2}};
    frames[2].wheelUp[0] = 1;
    frames[2].mouseX = 41;
    frames[3].keysReleased = {65};
    frames[3].lastKey = 65;
    frames[3].text = U"hi\u00e9";
    const std::string step =
        Print("K {0} {1} {2} | {3} {4} {5} {6} {7} | {8} {9} {10}",
              {Call("keyboard_check", {Int(65)}), Call("keyboard_check_pressed", {Int(65)}),
               Call("keyboard_check_released", {Int(65)}), Call("keyboard_check", {Int(0)}), Call("keyboard_check", {Int(1)}),
               Call("keyboard_check", {Int(300)}), Call("keyboard_check", {Int(-5)}), Call("keyboard_get_map", {Int(300)}),
               Var("keyboard_key"), Var("keyboard_lastkey"), Var("keyboard_string")}) +
        Print("M {0} {1} {2} {3} {4} | {5} {6} {7} | {8} {9}",
              {Call("mouse_check_button", {Int(1)}), Call("mouse_check_button_pressed", {Int(1)}),
               Call("mouse_check_button_released", {Int(1)}), Call("mouse_check_button", {Int(0)}),
               Call("mouse_check_button", {Int(-1)}), Call("device_mouse_check_button", {Int(12), Int(0)}),
               Call("device_mouse_check_button", {Int(3), Int(2)}), Call("mouse_wheel_up"), Call("window_mouse_get_x"),
               Call("window_mouse_get_y")});
    const VantorRunResult r = runSteps(step, 4, {"-playback", playbackFile(frames)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"K 0 0 0 | 1 0 0 0 300 | 0 0 \n", "M 0 0 0 1 0 | 1 0 0 | 0 0\n",
                                          "K 1 1 0 | 0 1 0 0 300 | 65 65 \n", "M 1 1 0 0 1 | 1 0 0 | 40 30\n",
                                          "K 1 0 0 | 0 1 0 0 300 | 65 65 \n", "M 0 0 1 1 0 | 1 1 1 | 41 0\n",
                                          "K 0 0 1 | 1 0 0 0 300 | 0 65 hi\u00e9\n", "M 0 0 0 1 0 | 1 0 0 | 0 0\n"}));
}

TEST_F(InputGame, MessageBoxClearsInputAndDialogsAnswerHeadless)
{
    std::vector<InputSnapshot> frames(1);
    frames[0].keysDown = {65};
    frames[0].buttonsDown = {{0, 1}};
    const std::string step =
        Print("before {0} {1}", {Call("keyboard_check", {Int(65)}), Call("mouse_check_button", {Int(1)})}) +
        Do(Call("window_set_caption", {Str("My Game")})) + Do(Call("show_message", {Str("hello there")})) +
        Print("after {0} {1}", {Call("keyboard_check", {Int(65)}), Call("mouse_check_button", {Int(1)})}) +
        Print("question {0}", {Call("show_question", {Str("go on?")})}) +
        Print("string [{0}]", {Call("get_string", {Str("name?"), Str("bob")})}) +
        Print("integer {0}", {Call("get_integer", {Str("age?"), Int(5)})}) +
        Print("file [{0}]", {Call("get_open_filename", {Str("Text|*.txt"), Str("a.txt")})}) +
        Print("map {0} {1}", {Call("keyboard_get_map", {Int(65)}), Call("keyboard_get_map", {Int(-1)})});
    const VantorRunResult r = runSteps(step, 1, {"-playback", playbackFile(frames)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The box carries the window's caption (without a display it is written
    // to standard error as "caption: text").
    EXPECT_TRUE(Vantor_InOrder(r.output, {"before 1 1\n", "My Game: hello there", "after 0 0\n", "go on?", "question 0\n", "name?",
                                          "string []\n", "age?", "integer undefined\n", "file []\n", "map 65 -1\n"}));
}

// "-record" writes one snapshot per frame of what the frame holds; played
// back, the same game sees the same input frame by frame.
TEST_F(InputGame, RecordedFramesReadBackAndPlayAgain)
{
    // Each step shows keyboard_string, then appends an x: the snapshot of
    // frame n, taken before the step, holds n - 1 x's.
    const std::string step = Print("text [{0}] {1}", {Var("keyboard_string"), Var("keyboard_lastkey")}) +
                             Str("x") + Var("keyboard_string") + KvlText_Op("add.v.v") +
                             KvlText_Op("pop.v.v", "builtin.$keyboard_string$") + Int(70) +
                             KvlText_Op("pop.v.v", "builtin.$keyboard_lastkey$");
    const std::string file = dir + "/rec.bin";
    const VantorRunResult recorded = runSteps(step, 5, {"-record", file});
    EXPECT_EQ(recorded.exitCode, 0) << recorded.output;
    const std::string bytes = Vantor_ReadFile(file);
    ASSERT_EQ(bytes.size() % kInputSnapshotBytes, 0u);
    ASSERT_GE(bytes.size() / kInputSnapshotBytes, 5u) << recorded.output;

    // python3 reads each record's text and last key.
    const std::string script = dir + "/read.py";
    Vantor_WriteFile(dir, "read.py",
                     [] {
                         const std::string py = "import struct, sys\n"
                                                "data = open(sys.argv[1], 'rb').read()\n"
                                                "for at in range(0, len(data), 5138):\n"
                                                "    text = struct.unpack_from('<1025I', data, at + 4)\n"
                                                "    s = ''.join(chr(c) for c in text[:text.index(0)])\n"
                                                "    last, = struct.unpack_from('<i', data, at + 4104)\n"
                                                "    x, y = struct.unpack_from('<ii', data, at + 5130)\n"
                                                "    print(s, last, x, y)\n";
                         return std::vector<uint8_t>(py.begin(), py.end());
                     }());
    FILE* p = popen(("python3 '" + script + "' '" + file + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string lines;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) lines += buffer;
    pclose(p);
    const std::string firstFour = " 0 0 0\nx 70 0 0\nxx 70 0 0\nxxx 70 0 0\n";
    EXPECT_EQ(lines.substr(0, firstFour.size()), firstFour) << lines;

    const VantorRunResult played = runSteps(step, 5, {"-playback", file});
    EXPECT_EQ(played.exitCode, 0) << played.output;
    const std::vector<std::string> expected{"text [] 0\n", "text [x] 70\n", "text [xx] 70\n", "text [xxx] 70\n",
                                            "text [xxxx] 70\n"};
    EXPECT_TRUE(Vantor_InOrder(recorded.output, expected));
    EXPECT_TRUE(Vantor_InOrder(played.output, expected));

    // With both switches only playback runs: the file is read, not rewritten.
    const VantorRunResult both = runSteps(step, 3, {"-record", file, "-playback", file});
    EXPECT_EQ(both.exitCode, 0) << both.output;
    EXPECT_EQ(Vantor_ReadFile(file), bytes);
    EXPECT_TRUE(Vantor_InOrder(both.output, {"text [] 0\n", "text [x] 70\n", "text [xx] 70\n"}));
}

// The gamepad table and the mapping list as a game sees them: 12 slots (4
// with -nodirectinput), standard slots without a GUID, the mappings with
// the environment's line before the file's before the built-in ones, and a
// mapping tried on a slot.
TEST_F(InputGame, GamepadSlotsAndMappingPrecedence)
{
    Vantor_WriteFile(dir, "gamecontrollerdb.txt",
                     [] {
                         const std::string db = "# pads\r\n03000000aaaa00000000000000000000,FromFile,a:b1,platform:Linux\r\n";
                         return std::vector<uint8_t>(db.begin(), db.end());
                     }());
    const std::string step =
        Print("pads {0} [{1}] [{2}] [{3}] {4}",
              {Call("gamepad_get_device_count"), Call("gamepad_get_guid", {Int(-1)}), Call("gamepad_get_guid", {Int(0)}),
               Call("gamepad_get_mapping", {Int(0)}), Call("gamepad_is_connected", {Int(0)})}) +
        Do(Call("gamepad_set_button_threshold", {Int(0), Int(1)})) +
        Print("threshold {0} {1}", {Call("gamepad_get_button_threshold", {Int(0)}), Call("gamepad_get_button_threshold", {Int(40)})}) +
        Print("mappings {0}", {Call("gamepad_get_hardware_mappings")}) +
        Do(Call("gamepad_test_mapping", {Int(4), Str("03000000cccc00000000000000000000,Tested,x:b3,platform:Linux")})) +
        Print("tested [{0}]", {Call("gamepad_get_mapping", {Int(4)})}) + Do(Call("gamepad_remove_mapping", {Int(4)})) +
        Print("removed [{0}]", {Call("gamepad_get_mapping", {Int(4)})});
    const VantorEnv env{{"SDL_GAMECONTROLLERCONFIG", "03000000bbbb00000000000000000000,FromEnv,b:b2,platform:Linux"}};
    const VantorRunResult r = runSteps(step, 1, {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("pads 12 [device index out of range] [none] [no mapping] 0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("threshold 1 0\n"), std::string::npos) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"mappings 03000000bbbb00000000000000000000,FromEnv,platform:linux,b:b2,\n",
                                          "03000000aaaa00000000000000000000,FromFile,platform:linux,a:b1,\n",
                                          "xinput,XInput Controller,platform:Windows,a:b0,"}));
    // A slot's own mapping, tried and removed, reads back as written.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"tested [03000000cccc00000000000000000000,Tested,platform:linux,x:b3,]\n",
                                          "removed [no mapping]\n"}));
    const VantorRunResult without = runSteps(step, 1, {"-nodirectinput"}, env);
    EXPECT_NE(without.output.find("pads 4 "), std::string::npos) << without.output;
}

// A controller attached by the test switch, as a game sees it in the first
// of the other slots: connected, named and mapped by the mapping file's line
// for its GUID, which SDL itself gives the same virtual controller in this
// process. The game ends, and shutdown closes the device.
TEST_F(InputGame, AttachedControllerIsConnectedNamedAndMapped)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);

    const std::string line = std::string(guid) + ",Test Pad,a:b0,b:b1,leftx:a0,platform:Linux\r\n";
    Vantor_WriteFile(dir, "gamecontrollerdb.txt", std::vector<uint8_t>(line.begin(), line.end()));
    const std::string step =
        Print("pad {0} [{1}] [{2}] [{3}] {4}",
              {Call("gamepad_is_connected", {Int(4)}), Call("gamepad_get_description", {Int(4)}),
               Call("gamepad_get_guid", {Int(4)}), Call("gamepad_get_mapping", {Int(4)}), Call("gamepad_is_connected", {Int(5)})}) +
        Print("mappings {0}", {Call("gamepad_get_hardware_mappings")});
    const VantorRunResult r = runSteps(step, 1, {}, {{"VANTOR_TEST_JOYSTICK", "1"}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string mapping = std::string(guid) + ",Test Pad,platform:linux,a:b0,b:b1,leftx:a0,";
    EXPECT_NE(r.output.find("pad 1 [Test Pad] [" + std::string(guid) + "] [" + mapping + "] 0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(mapping + "\n"), std::string::npos) << r.output;

    // Without the switch no controller is there.
    const VantorRunResult without = runSteps(step, 1, {});
    EXPECT_NE(without.output.find("pad 0 [] [none] [no mapping] 0\n"), std::string::npos) << without.output;
}

// Num lock as set and read back; the on-screen keyboard shown, hidden and
// shown again (the text input follows from the first hide on) and placed.
TEST_F(InputGame, NumLockAndOnScreenKeyboard)
{
    const std::string step =
        Do(Call("keyboard_set_numlock", {Int(1)})) + Print("lock {0}", {Call("keyboard_get_numlock")}) +
        Do(Call("keyboard_set_numlock", {Int(0)})) + Print("lock {0}", {Call("keyboard_get_numlock")}) +
        Do(Call("keyboard_set_numlock", {Int(1)})) + Print("lock {0}", {Call("keyboard_get_numlock")}) +
        Do(Call("keyboard_virtual_show", {Int(0), Int(0), Int(0), Int(0)})) + Print("shown {0}", {Call("keyboard_virtual_status")}) +
        Do(Call("keyboard_virtual_hide")) + Print("hidden {0}", {Call("keyboard_virtual_status")}) +
        Do(Call("keyboard_virtual_show", {Int(0), Int(0), Int(0), Int(0)})) +
        Do(Call("keyboard_virtual_set_position", {Int(10), Int(20)})) +
        Print("again {0} {1}", {Call("keyboard_virtual_status"), Call("keyboard_virtual_height")});
    const VantorRunResult r = runSteps(step, 1, {});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"lock 1\n", "lock 0\n", "lock 1\n", "shown 1\n", "hidden 0\n", "again 1 0\n"}))
        << r.output;
}

// Under an X server (a virtual one) the window has the pointer once the
// game moves it there, and a game that polls the cursor reads it from the
// system each frame.
TEST_F(InputGame, UnderAnXServerThePolledCursorIsWhereTheGamePutIt)
{
    if (std::system("command -v xvfb-run > /dev/null") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    CGameWriter writer;
    writer.options.bits |= 1ull << 36;   // poll the cursor
    const std::string step = KvlText_Unless("global.$frames$", "EQ", 0, "placed") +
                             Do(Call("window_mouse_set", {Int(30), Int(40)})) + "placed:\n" +
                             Print("at {0} {1}", {Call("window_mouse_get_x"), Call("window_mouse_get_y")});
    const VantorRunResult r = runUnderXServer(writer, step, 4);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"at 30 40\n", "at 30 40\n"})) << r.output;
}

// Real wheel clicks sent to the X server over the window (buttons 6 and 7,
// sideways, then 4, away from the user, then 5, towards): the sideways
// ones show as nothing, the others as wheel up and wheel down, each in one
// frame. The game ends at its first wheel down.
TEST_F(InputGame, UnderAnXServerWheelClicksShowByTheirDirection)
{
    if (std::system("command -v xvfb-run > /dev/null && command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    const std::string step = Call("mouse_wheel_up") + Call("mouse_wheel_down") + KvlText_Op("add.v.v") +
                             KvlText_Op("push.i.e", "0") + KvlText_Op("set.i.v", "EQ") + KvlText_Op("bt", "still") +
                             Print("wheel {0} {1}", {Call("mouse_wheel_up"), Call("mouse_wheel_down")}) + "still:\n" +
                             Call("mouse_wheel_down") + KvlText_Op("push.i.e", "0") + KvlText_Op("set.i.v", "NE") +
                             KvlText_Op("bt", "ending");
    // The game runs in the background of the X server's wrapper; once its
    // window shows, the pointer goes over it and the clicks follow.
    const std::string clicks = "\"$0\" \"$@\" & game=$!\n"
                               "w=$(timeout 30 xdotool search --sync --onlyvisible --pid $game | head -n 1)\n"
                               "[ -n \"$w\" ] && xdotool mousemove --window $w 20 20 sleep 0.5 click 6 click 7 sleep 0.5 "
                               "click 4 sleep 0.5 click 5\n"
                               "wait $game\n";
    CGameWriter writer;
    const VantorRunResult r = runUnderXServer(writer, step, 600, clicks);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"wheel 1 0\n", "wheel 0 1\n"})) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "wheel "), 2) << r.output;
}

// The virtual key built-ins as a game sees them (a call's last argument is
// evaluated first): handles 1 to 128, -1 once
// all are in use, a deleted record taken again, every key gone after the
// room ends, and handles outside 1..128 refused (128 itself is not).
TEST_F(InputGame, VirtualKeyHandlesAndTheirLimits)
{
    std::string fill;
    for (int i = 3; i <= 128; ++i) fill += Do(Call("virtual_key_add", {Int(i), Int(0), Int(4), Int(4), Int(65)}));
    const std::string add = Call("virtual_key_add", {Int(0), Int(0), Int(8), Int(8), Int(70)});
    for (const int bad : {0, 129}) {
        const std::string step =
            KvlText_Unless("global.$frames$", "EQ", 0, "later") +
            Print("first {0} {1}", {add, Call("virtual_key_add", {Int(-5), Int(-5), Int(1), Int(1), Int(300)})}) + fill +
            Print("full {0}", {add}) + Do(Call("virtual_key_delete", {Int(128)})) + Do(Call("virtual_key_show", {Int(40)})) +
            Do(Call("virtual_key_hide", {Int(40)})) + Print("again {0} {1}", {add, add}) + Do(Call("room_restart")) +
            KvlText_Op("b", "counted") + "later:\n" + Print("after room end {0}", {add}) +
            Do(Call("virtual_key_delete", {Int(bad)})) + Print("not reached", {}) + "counted:\n";
        const VantorRunResult r = runSteps(step, 3, {});
        EXPECT_TRUE(Vantor_InOrder(r.output, {"first 2 1\n", "full -1\n", "again -1 128\n", "after room end 1\n",
                                              "Illegal virtual key handle"}))
            << bad << "\n" << r.output;
        EXPECT_EQ(r.output.find("not reached"), std::string::npos) << r.output;
    }
}

// Shown virtual keys are drawn over the frame as opaque white rectangles
// (the GUI is the window here); hidden ones are not. The game runs on the
// CPU Vulkan device and its second presented frame is read back.
TEST_F(InputGame, ShownVirtualKeysAreDrawnOverTheFrame)
{
    const std::string step = KvlText_Unless("global.$frames$", "EQ", 0, "drawn") +
                             Do(Call("virtual_key_show", {Call("virtual_key_add", {Int(100), Int(50), Int(40), Int(20), Int(65)})})) +
                             Do(Call("virtual_key_add", {Int(300), Int(200), Int(30), Int(30), Int(66)})) + "drawn:\n";
    const std::string frames = dir + "/frames";
    ASSERT_EQ(std::system(("mkdir -p '" + frames + "'").c_str()), 0);
    const VantorRunResult r = runSteps(step, 3, {},
                                       {{"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"},
                                        {"VANTOR_TEST_FRAME_DIR", frames}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    PresentedFrame frame;
    ASSERT_TRUE(frame.Read(frames, 1)) << r.output;
    const uint32_t white = 0xFFFFFFFFu;
    EXPECT_EQ(frame.Bounds(white), (std::vector<int>{100, 50, 140, 70}));
    EXPECT_EQ(frame.CountIn(white, 100, 50, 140, 70), 40 * 20);
}

// Gestures of device 0's contact, played from snapshot frames, as the
// global gesture events of a game see them in event_data (the drag and
// double-tap times are set to 10 seconds, so that only distances decide):
// a tap, a second tap close by (tap count 2 and a double tap), a fast drag
// ending in a flick and a slow one that does not.
TEST_F(InputGame, GestureEventsCarryTheirDataMaps)
{
    const char* names[] = {"tap", "double tap", "drag start", "dragging", "drag end", "flick"};
    const std::string data = KvlText_Op("push.v", "builtin.$event_data$");
    const char* extra[] = {"tapcount", "tapcount", "isflick", "isflick", "isflick", "isflick"};
    std::vector<std::string> shown;
    for (int kind = 0; kind < 6; ++kind)
        shown.push_back(Print("{0} {1} {2} {3} {4} {5}",
                              {Str(names[kind]), Call("ds_map_size", {data}), Call("ds_map_find_value", {data, Str("rawposX")}),
                               Call("ds_map_find_value", {data, Str("rawdiffX")}), Call("ds_map_find_value", {data, Str("touch")}),
                               Call("ds_map_find_value", {data, Str(extra[kind])})}));
    const std::string game = gestureGame(Do(Call("gesture_double_tap_time", {Int(10)})) + Do(Call("gesture_drag_time", {Int(10)})),
                                         shown, 64, 20);

    std::vector<InputSnapshot> frames(18);
    const auto contact = [&](int frame, int x, int y, bool down) {
        frames[size_t(frame)].mouseX = x;
        frames[size_t(frame)].mouseY = y;
        if (down) frames[size_t(frame)].buttonsDown = {{0, 1}};
    };
    contact(2, 100, 50, true);    // tap
    contact(3, 100, 50, false);
    contact(4, 101, 50, true);    // tap again close by
    contact(5, 101, 50, false);
    contact(7, 400, 300, true);   // far away: the tap is over; a fast drag
    contact(8, 440, 300, true);
    contact(9, 640, 300, true);
    contact(10, 640, 300, false);
    contact(12, 100, 400, true);  // a slow drag
    contact(13, 300, 400, true);
    contact(14, 300, 400, true);
    contact(15, 300, 400, false);
    const VantorRunResult r = run({"-game", game, "-playback", playbackFile(frames)}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Single-touch maps hold 20 keys, taps and drag ends one more; a tap
    // reports its previous point as 0, 0 until it has sampled one.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"tap 21 100 100 0 1\n", "tap 21 101 1 0 2\n", "double tap 20 101 0 0 undefined\n",
                                          "drag start 20 400 0 0 undefined\n", "dragging 20 640 200 0 undefined\n",
                                          "drag end 21 640 200 0 1\n", "flick 20 640 200 0 undefined\n",
                                          "drag start 20 100 0 0 undefined\n", "drag end 21 300 0 0 0\n"}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "flick 20"), 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "dragging"), 1) << r.output;
}

// Two contacts: device 0 turns around device 1 (which playback keeps at
// 0, 0) across the zero direction, then moves away from it and back. The
// rotation needs no time (gesture_rotate_time 0); angles are shown rounded
// to degrees, scales in hundredths.
TEST_F(InputGame, PinchAndRotateEventsOfTwoContacts)
{
    const char* names[] = {"pinch start", "pinch in", "pinch out", "pinch end", "rotate start", "rotating", "rotate end"};
    const std::string data = KvlText_Op("push.v", "builtin.$event_data$");
    const auto scaled = [&](const char* key, int by) {
        return Call("round", {Call("ds_map_find_value", {data, Str(key)}) + KvlText_PushInt(by) + KvlText_Op("mul.v.v")});
    };
    std::vector<std::string> shown;
    for (int i = 0; i < 7; ++i) {
        const bool pinch = i < 4;
        shown.push_back(Print("{0} {1} {2} {3} {4} {5}",
                              {Str(names[i]), Call("ds_map_size", {data}), Call("ds_map_find_value", {data, Str("touch1")}),
                               Call("ds_map_find_value", {data, Str("touch2")}),
                               pinch ? scaled("relativescale", 100) : scaled("relativeangle", 1),
                               pinch ? scaled("absolutescale", 100) : scaled("absoluteangle", 1)}));
    }
    const std::string game = gestureGame(Do(Call("gesture_rotate_time", {Int(0)})), shown, 64 + 6, 18);

    std::vector<InputSnapshot> frames(16);
    const auto contacts = [&](int frame, int x, int y, bool first) {
        frames[size_t(frame)].mouseX = x;
        frames[size_t(frame)].mouseY = y;
        frames[size_t(frame)].buttonsDown = {{1, 1}};
        if (first) frames[size_t(frame)].buttonsDown.push_back({0, 1});
    };
    contacts(2, 40, -100, true);    // just below a full turn from straight down, turning
    contacts(3, 20, -100, true);
    contacts(4, 10, -100, true);
    contacts(5, -10, -100, true);   // just past the zero direction
    contacts(6, -10, -100, false);
    contacts(7, 0, 0, false);
    contacts(8, 100, 0, true);      // away from device 1 ...
    contacts(9, 200, 0, true);
    contacts(10, 300, 0, true);
    contacts(11, 600, 0, true);
    contacts(12, 450, 0, true);     // ... and back a little
    contacts(13, 450, 0, false);
    const VantorRunResult r = run({"-game", game, "-playback", playbackFile(frames)}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"rotate start 23 0 1 0 0\n", "rotating 23 0 1 11 11\n", "rotate end 23 0 1 0 11\n",
                                          "pinch start 23 1 0 100 100\n", "pinch out 23 1 0 200 200\n",
                                          "pinch in 23 1 0 75 150\n", "pinch end 23 1 0 100 100\n"}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "rotating"), 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "pinch start"), 1) << r.output;
}

// A debug recording of the keyboard: made while a key is pressed by the
// program (refusing a save before it and a playback or a second recording
// during it), saved compressed (python3's zlib and struct read its version,
// frame count and flags), then played by a second run, which draws the same
// random number after loading it, sees the recorded key frame by frame and
// gets the end of playback as an asynchronous system event.
TEST_F(InputGame, DebugRecordingSavedAndPlayedBack)
{
    const auto game = [&](const std::string& step) {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("frames"));
        WriterObject object;
        object.name = "o_recorder";
        const int c = Vantor_AddCode(
            writer,
            ".code recorder_step\n" + step + KvlText_CountTo("global.$frames$", 6, "ending") + KvlText_Op("exit.i") +
                "ending:\n" + KvlText_GameEnd(0) + KvlText_Op("exit.i") + ".code recorder_async\n" +
                Print("async {0}", {Call("ds_map_find_value", {KvlText_Op("push.v", "builtin.$async_load$"), Str("event_type")})}) +
                KvlText_Op("exit.i"),
            false);
        object.events = {{EVENT_STEP, 0, c}, {EVENT_OTHER, 75, c + 1}};
        Vantor_AddOneRoom(writer, {object});
        return saveGame(writer);
    };
    const auto onFrame = [](int frame, const std::string& code) {
        const std::string skip = "not" + std::to_string(frame);
        return KvlText_Unless("global.$frames$", "EQ", frame, skip) + code + skip + ":\n";
    };
    const std::string file = "rec.bin";   // in the save area
    const std::string shown = Print("key {0}", {Call("keyboard_check", {Int(65)})});
    const std::string record = onFrame(0, Do(Call("debug_input_save", {Str(file)})) + Do(Call("debug_input_record", {Int(4)})) +
                                              Print("random {0}", {Call("irandom", {Int(1000000)})}) +
                                              Do(Call("keyboard_key_press", {Int(65)}))) +
                               onFrame(1, shown + Do(Call("keyboard_key_release", {Int(65)})) +
                                              Do(Call("debug_input_playback", {Str(file)})) + Do(Call("debug_input_record", {Int(4)}))) +
                               onFrame(2, shown) +
                               onFrame(3, shown + Do(Call("debug_input_save", {Str(file)})));
    const VantorRunResult recorded = run({"-game", game(record)}, 60);
    EXPECT_EQ(recorded.exitCode, 0) << recorded.output;
    // Saving before recording and playing or recording again while recording
    // are refused with a line each.
    EXPECT_TRUE(Vantor_InOrder(recorded.output, {"Unable to find RecordBuffer, can't save recording", "key 1\n",
                                                 "Input already recording, can't playback",
                                                 "Input already recording, can't record", "key 0\n", "key 0\n"}))
        << recorded.output;
    std::string saved = Command_Output("find '" + dir + "/data' -name " + file);
    if (!saved.empty()) saved.pop_back();
    const std::string header = Command_Output(
        "/usr/bin/python3 -c \"import sys, zlib, struct; d = zlib.decompress(open(sys.argv[1], 'rb').read()); "
        "print(*struct.unpack_from('<i', d, 0), *struct.unpack_from('<ii', d, 80), len(d))\" '" + saved + "'");
    // Version, 3 frames of the keyboard, each 16 + 256 x 12 + 12 bytes
    // after the 89-byte header (an empty name).
    EXPECT_EQ(header, "20833 3 4 " + std::to_string(89 + 3 * 3100) + "\n");

    const size_t at = recorded.output.find("random ");
    ASSERT_NE(at, std::string::npos) << recorded.output;
    const std::string random = recorded.output.substr(at, recorded.output.find('\n', at) - at + 1);
    const std::string play = onFrame(0, Do(Call("debug_input_playback", {Str(file)})) +
                                            Print("random {0}", {Call("irandom", {Int(1000000)})})) +
                             onFrame(1, shown) + onFrame(2, shown) + onFrame(3, shown);
    const VantorRunResult played = run({"-game", game(play)}, 60);
    EXPECT_EQ(played.exitCode, 0) << played.output;
    EXPECT_TRUE(Vantor_InOrder(played.output, {"Found input playback of 3 frames", random, "key 1\n", "key 0\n", "key 0\n",
                                               "Ending playback", "async debug_input_playback_stopped\n"}))
        << played.output;
}
