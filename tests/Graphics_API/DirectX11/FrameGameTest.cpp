// Presented frames of a game run by vantor on the CPU Vulkan device, each
// written as PNG (VANTOR_TEST_FRAME_DIR): one file per frame drawn, and what
// the test settings that fail one present do: a lost device is reported
// once, comes back drawing the same frames and has lost the surfaces; an
// out-of-date swap chain is rebuilt alone, the surfaces kept.
#include "tests/support/Command.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace frame_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr int kSteps = 8;

// The object's third code entry as its Draw GUI event: what it draws lands
// in the window over the picture the room drawing copied there.
WriterObject WithGuiDrawing(WriterObject object)
{
    object.events.push_back({EVENT_DRAW, 64, object.events[1].code + 1});
    return object;
}

class FrameGame : public VantorGameTest {
protected:
    // One object: its Create event fills an 8 x 8 surface with green; each
    // Draw GUI draws a red rectangle and triangle; each Step prints "drawn",
    // prints whether the surface exists and, when it does,
    // its pixel (1, 1), and ends the game after kSteps.
    std::string WriteGame()
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const std::string s = Global("s");
        std::string create = SetGlobal("s", Call("surface_create", {Num(8), Num(8)}));
        create += Do(Call("surface_set_target", {s})) + Do(Call("draw_clear", {Num(65280)})) + Do(Call("surface_reset_target"));
        std::string gui = Do(Call("draw_set_colour", {Num(255)}));
        gui += Do(Call("draw_rectangle", {Num(4), Num(4), Num(20), Num(12), Num(0)}));
        gui += Do(Call("draw_triangle", {Num(30), Num(5), Num(50), Num(5), Num(40), Num(40), Num(0)}));
        std::string step = Print("drawn", Global("steps"));
        step += Print("surface", Call("surface_exists", {s}));
        step += Call("surface_exists", {s}) + "push.i.e 1\nset.i.v EQ\nbf gone\n";
        step += Print("pixel", Call("surface_getpixel", {s, Num(1), Num(1)}));
        step += "gone:\n" + KvlText_CountTo("global.$steps$", kSteps, "ending") + "exit.i\nending:\n" + KvlText_GameEnd(0);
        Vantor_AddOneRoom(writer, {WithGuiDrawing(Vantor_CreateStepObject(writer, "o_frames",
                                                                          ".code o_create\n" + create + "exit.i\n.code o_step\n" + step +
                                                                              "exit.i\n.code o_gui\n" + gui + "exit.i\n"))});
        return saveGame(writer);
    }

    // A 64 x 48 game whose object runs the script of each step (1 on) in
    // turn and prints "window <width> <height> <full screen>"; its Draw GUI
    // clears the frame to red; the game ends after kSteps.
    std::string WriteWindowGame(const std::vector<std::string>& steps)
    {
        CGameWriter writer;
        writer.header.width = 64;
        writer.header.height = 48;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        std::string step = KvlText_AddOne("global.$steps$");
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::string skip = "skip" + std::to_string(i);
            step += KvlText_Unless("global.$steps$", "EQ", int(i) + 1, skip) + steps[i] + skip + ":\n";
        }
        step += Do(Call("show_debug_message", {Str("window {0} {1} {2}"), Call("window_get_width"), Call("window_get_height"),
                                               Call("window_get_fullscreen")}));
        step += KvlText_Unless("global.$steps$", "LT", kSteps, "ending") + "exit.i\nending:\n" + KvlText_GameEnd(0);
        const std::string gui = Do(Call("draw_clear", {Num(255)}));
        Vantor_AddOneRoom(writer, {WithGuiDrawing(Vantor_CreateStepObject(
                                      writer, "o_window",
                                      ".code o_create\nexit.i\n.code o_step\n" + step + "exit.i\n.code o_gui\n" + gui + "exit.i\n"))});
        return saveGame(writer);
    }

    // Each presented frame's size and its count of pixels that are not
    // opaque red, read by PIL: "<w> <h> <others>" per frame.
    std::vector<std::string> FrameSizes(const std::string& name)
    {
        std::vector<std::string> out;
        for (size_t n = 0; n < Frames(name).size(); ++n) {
            char file[64];
            std::snprintf(file, sizeof file, "/frame-%06zu.png", n);
            out.push_back(Command_Output("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
                                         "print(im.size[0], im.size[1], im.size[0] * im.size[1] - list(im.getdata()).count((255, 0, 0, 255)))\" '" +
                                         dir + "/" + name + file + "'"));
        }
        return out;
    }

    // Runs the game (WriteGame's unless given) with its frames written to
    // dir/<name>/ and the further test settings; the validation layer must
    // stay silent.
    VantorRunResult Run(const std::string& name, VantorEnv settings = {}, const std::string& game = "")
    {
        const std::string frames = dir + "/" + name;
        std::filesystem::create_directory(frames);
        settings.insert(settings.end(), {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}, {"VANTOR_TEST_VALIDATION", "1"}});
        VantorRunResult r = run({"-game", game.empty() ? WriteGame() : game}, 120, settings);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("Vulkan validation: "), std::string::npos) << r.output;
        return r;
    }

    // Runs the game plainly, then with the setting failing the third
    // present: that frame is not shown, and every frame shown equals those
    // of the plain run. The second run's result.
    VantorRunResult RunFailingThirdPresent(const std::string& name, const std::string& setting)
    {
        Run("plain");
        const std::vector<std::string> plain = Frames("plain");
        EXPECT_FALSE(plain.empty());
        const VantorRunResult r = Run(name, {{setting, "3"}});
        const std::vector<std::string> frames = Frames(name);
        EXPECT_EQ(frames.size() + 1, plain.size());
        for (size_t i = 0; i < frames.size() && !plain.empty(); ++i) EXPECT_EQ(frames[i], plain[0]) << "frame " << i;
        return r;
    }

    // The bytes of each frame file of the run, in order.
    std::vector<std::string> Frames(const std::string& name)
    {
        std::vector<std::string> out;
        for (int n = 0;; ++n) {
            char file[64];
            std::snprintf(file, sizeof file, "/frame-%06d.png", n);
            const std::string path = dir + "/" + name + file;
            if (!std::filesystem::exists(path)) return out;
            out.push_back(Vantor_ReadFile(path));
        }
    }

    // How many pixels of the frame file, read by PIL, are opaque red.
    int RedPixels(const std::string& name)
    {
        const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                "print(list(Image.open(sys.argv[1]).convert('RGBA').getdata()).count((255, 0, 0, 255)))\" '"
                                + dir + "/" + name + "/frame-000000.png'";
        const std::string out = Command_Output(cmd);
        return out.empty() ? -1 : std::atoi(out.c_str());
    }
};

TEST_F(FrameGame, EachFrameDrawnIsPresentedOnce)
{
    const VantorRunResult r = Run("plain");
    const std::vector<std::string> frames = Frames("plain");
    ASSERT_GE(frames.size(), size_t(kSteps - 1)) << r.output;
    EXPECT_EQ(int(frames.size()), Vantor_Count(r.output, "drawn ")) << r.output;
    EXPECT_GT(RedPixels("plain"), 100);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[0]) << "frame " << i;
    EXPECT_EQ(Vantor_Count(r.output, "surface 1"), kSteps) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "pixel 65280"), kSteps) << r.output;
}

TEST_F(FrameGame, ALostDeviceIsReportedOnceAndDrawsTheSameFramesWithoutItsSurfaces)
{
    const VantorRunResult r = RunFailingThirdPresent("lost", "VANTOR_TEST_DEVICE_LOST");
    EXPECT_EQ(Vantor_Count(r.output, "Device lost"), 1) << r.output;
    // Surfaces are gone with the device.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"surface 1", "pixel 65280", "Device lost", "surface 0"}));
    EXPECT_EQ(Vantor_Count(r.output, "surface 1") + Vantor_Count(r.output, "surface 0"), kSteps) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "surface 1"), 3) << r.output;
}

TEST_F(FrameGame, AnOutOfDateSwapChainIsRebuiltAloneAndKeepsTheSurfaces)
{
    const VantorRunResult r = RunFailingThirdPresent("outofdate", "VANTOR_TEST_OUT_OF_DATE");
    EXPECT_EQ(r.output.find("Device lost"), std::string::npos) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "surface 1"), kSteps) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "pixel 65280"), kSteps) << r.output;
}

TEST_F(FrameGame, WindowSetSizeBringsSwapChainBackBufferAndDefaultViewToTheNewSize)
{
    // Sized in the first step: that frame is not presented (the reset is
    // pending), every later one is 100 x 80 and red to its corners, which a
    // default view left at 64 x 48 would not clear.
    const VantorRunResult r = Run("sized", {}, WriteWindowGame({Do(Call("window_set_size", {Num(100), Num(80)}))}));
    EXPECT_TRUE(Vantor_InOrder(r.output, {"window 100 80 0", "window 100 80 0"})) << r.output;
    EXPECT_EQ(r.output.find("window 64 48"), std::string::npos) << r.output;
    const std::vector<std::string> sizes = FrameSizes("sized");
    EXPECT_EQ(int(sizes.size()), kSteps - 1) << r.output;
    for (const std::string& size : sizes) EXPECT_EQ(size, "100 80 0\n");
}

TEST_F(FrameGame, WindowBuiltinsSetLimitsCaptionColourMarginAndLockThatTheGameReadsBack)
{
    // The limits clamp the size asked for in the first step (300 x 40 to
    // 100 x 90), and the device follows: every later frame is 100 x 90. The
    // switches that do nothing leave their fixed answers.
    const std::string set = Do(Call("window_set_max_width", {Num(100)})) + Do(Call("window_set_min_height", {Num(90)})) +
                            Do(Call("window_set_size", {Num(300), Num(40)})) +
                            Do(Call("window_set_caption", {Str("shown caption")})) +
                            Do(Call("window_set_colour", {Num(0x123456)})) + Do(Call("display_set_sleep_margin", {Num(4)})) +
                            Do(Call("window_mouse_set_locked", {Num(1)})) + Do(Call("window_set_sizeable", {Num(1)})) +
                            Do(Call("window_set_visible", {Num(0)}));
    const std::string read = Print("caption", Call("window_get_caption")) + Print("colour", Call("window_get_colour")) +
                             Print("margin", Call("display_get_sleep_margin")) + Print("locked", Call("window_mouse_get_locked")) +
                             Print("rects", Call("array_length", {Call("window_get_visible_rects", {Num(0), Num(0), Num(10), Num(10)})})) +
                             Print("visible", Call("window_get_visible")) + Print("sizeable", Call("window_get_sizeable"));
    const VantorRunResult r = Run("limits", {}, WriteWindowGame({set, read}));
    EXPECT_TRUE(Vantor_InOrder(r.output, {"window 100 90 0", "caption shown caption\n", "colour 1193046\n", "margin 4\n",
                                          "locked 1\n", "rects 8\n", "visible 1\n", "sizeable 0\n", "window 100 90 0"}))
        << r.output;
    const std::vector<std::string> sizes = FrameSizes("limits");
    EXPECT_EQ(int(sizes.size()), kSteps - 1) << r.output;
    for (const std::string& size : sizes) EXPECT_EQ(size, "100 90 0\n");
}

// The GUI passes draw in GUI space mapped onto the window: with a GUI half
// the window's size, a GUI rectangle of 16 x 12 covers 32 x 24 window pixels.
TEST_F(FrameGame, TheGuiPassDrawsInGuiSpaceScaledOntoTheWindow)
{
    CGameWriter writer;
    writer.header.width = 64;
    writer.header.height = 48;
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    const std::string create = Do(Call("display_set_gui_size", {Num(32), Num(24)}));
    const std::string gui = Do(Call("draw_set_colour", {Num(255)})) +
                            Do(Call("draw_rectangle", {Num(0), Num(0), Num(15), Num(11), Num(0)}));
    const std::string step = KvlText_CountTo("global.$steps$", 2, "ending") + "exit.i\nending:\n" + KvlText_GameEnd(0);
    const int c = Vantor_AddCode(writer, ".code o_create\n" + create + "exit.i\n.code o_step\n" + step + "exit.i\n.code o_gui\n" + gui + "exit.i\n", false);
    WriterObject object;
    object.name = "o_gui";
    object.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}, {EVENT_DRAW, 64, c + 2}};
    Vantor_AddOneRoom(writer, {object});
    Run("gui", {}, saveGame(writer));
    EXPECT_EQ(RedPixels("gui"), 32 * 24);
}

// display_reset's level is taken by the reset it asks for: from then on the
// frame is drawn multisampled, and the slanted edges of a white triangle on
// black get grey pixels that a single sample never gives. Its vsync switch
// rebuilds the swap chain. The validation layer stays silent: the depth
// buffers follow the colour targets' sample count.
TEST_F(FrameGame, DisplayResetDrawsMultisampledFromTheResetOnAndTakesTheVsyncSwitch)
{
    const auto game = [&](int aa, const std::string& name) {
        CGameWriter writer;
        writer.header.width = 64;
        writer.header.height = 48;
        Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$steps$", 0) + KvlText_SetInt("global.$s$", 0) +
                                   KvlText_Op("exit.i"));
        std::string step = KvlText_AddOne("global.$steps$") + KvlText_Unless("global.$steps$", "EQ", 1, "drawing") +
                           Do(Call("display_reset", {Num(aa), Num(1)})) + "drawing:\n";
        // A surface made after the reset: its colour and depth targets are
        // bound together, so their sample counts must agree.
        step += KvlText_Unless("global.$steps$", "EQ", 2, "made") + SetGlobal("s", Call("surface_create", {Num(16), Num(16)})) + "made:\n";
        step += Print("drawn", Global("steps"));
        step += KvlText_Unless("global.$steps$", "LT", kSteps, "ending") + "exit.i\nending:\n" + KvlText_GameEnd(0);
        // The drawing, in Draw GUI over the picture; the GUI takes the
        // window's size, so its coordinates are window pixels (by default it
        // is the room's size, ten times the window's here).
        std::string gui = Do(Call("display_set_gui_size", {Num(64), Num(48)})) + Do(Call("draw_clear", {Num(0)})) +
                          Do(Call("draw_set_colour", {Num(0xFFFFFF)}));
        gui += Do(Call("draw_triangle", {Num(2), Num(2), Num(61), Num(20), Num(5), Num(45), Num(0)}));
        gui += KvlText_Unless("global.$steps$", "GT", 1, "shown");
        gui += Do(Call("surface_set_target", {Global("s")})) + Do(Call("draw_clear", {Num(0)})) +
               Do(Call("draw_triangle", {Num(0), Num(0), Num(15), Num(4), Num(2), Num(15), Num(0)})) + Do(Call("surface_reset_target")) +
               Do(Call("draw_surface", {Global("s"), Num(44), Num(28)})) + "shown:\n";
        Vantor_AddOneRoom(writer, {WithGuiDrawing(Vantor_CreateStepObject(writer, "o_aa",
                                                                          ".code o_create\nexit.i\n.code o_step\n" + step +
                                                                              "exit.i\n.code o_gui\n" + gui + "exit.i\n"))});
        return saveGame(writer, name + ".win");
    };
    // Pixels of the last frame that are neither black nor white.
    const auto partial = [&](const std::string& name) {
        char file[64];
        std::snprintf(file, sizeof file, "/frame-%06zu.png", Frames(name).size() - 1);
        const std::string out = Command_Output("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                               "print(sum(1 for p in Image.open(sys.argv[1]).convert('RGB').getdata() if p not in ((0, 0, 0), (255, 255, 255))))\" '" +
                                               dir + "/" + name + file + "'");
        return out.empty() ? -1 : std::atoi(out.c_str());
    };
    const VantorRunResult single = Run("single", {}, game(0, "single"));
    ASSERT_GE(Frames("single").size(), size_t(2)) << single.output;
    EXPECT_EQ(partial("single"), 0);
    // The game's header leaves vsync off; the reset turns it on.
    EXPECT_NE(single.output.find("VSync setting changed (was: 0, want: 1)"), std::string::npos) << single.output;

    const VantorRunResult four = Run("four", {}, game(4, "four"));
    ASSERT_GE(Frames("four").size(), size_t(2)) << four.output;
    EXPECT_GT(partial("four"), 20) << four.output;
    // 3 holds the supported level 2 but is no sample count: kept as asked,
    // it makes nothing multisampled.
    const VantorRunResult three = Run("three", {}, game(3, "three"));
    ASSERT_GE(Frames("three").size(), size_t(2)) << three.output;
    EXPECT_EQ(partial("three"), 0);
}

// window_center while a reset waits (the size was just set) asks that reset
// to centre the window again; without a pending reset it only moves it.
TEST_F(FrameGame, WindowCenterWithAResetPendingRecentresAfterTheReset)
{
    const std::string sized = Do(Call("window_set_size", {Num(100), Num(80)})) + Do(Call("window_center"));
    const std::string again = Do(Call("window_center")) + Print("x", Call("window_get_x")) + Print("y", Call("window_get_y")) +
                              Print("display", Call("display_get_width"));
    const VantorRunResult r = Run("centre", {}, WriteWindowGame({sized, again}));
    EXPECT_EQ(Vantor_Count(r.output, "Resizing window...\n"), 1) << r.output;
    const size_t at = r.output.find("display ");
    ASSERT_NE(at, std::string::npos) << r.output;
    const int displayWidth = std::atoi(r.output.c_str() + at + 8);
    EXPECT_NE(r.output.find("x " + std::to_string((displayWidth - 100) / 2) + "\n"), std::string::npos) << r.output;
}

TEST_F(FrameGame, WindowSizesBelowOneChangeNothing)
{
    const VantorRunResult r = Run("unsized", {},
                                  WriteWindowGame({Do(Call("window_set_size", {Num(0), Num(80)})),
                                                   Do(Call("window_set_size", {Num(100), Num(-1)})),
                                                   Do(Call("window_set_size", {Num(-5), Num(-5)}))}));
    EXPECT_EQ(Vantor_Count(r.output, "window 64 48 0"), kSteps) << r.output;
    const std::vector<std::string> sizes = FrameSizes("unsized");
    EXPECT_EQ(int(sizes.size()), kSteps) << r.output;
    for (const std::string& size : sizes) EXPECT_EQ(size, "64 48 0\n");
}

TEST_F(FrameGame, FullScreenChangesResetTheDeviceAndASizeAskedMeanwhileLandsOnLeaving)
{
    // Offscreen there is no display to fill: full screen is recorded and the
    // device reset, the frames keep their size; a size asked for in full
    // screen waits and is taken on the way back to windowed mode.
    const VantorRunResult r =
        Run("fullscreen", {},
            WriteWindowGame({Do(Call("window_set_fullscreen", {Num(1)})), Do(Call("window_set_size", {Num(100), Num(80)})),
                             Do(Call("window_set_fullscreen", {Num(0)}))}));
    EXPECT_TRUE(Vantor_InOrder(r.output, {"window 64 48 1", "window 64 48 1", "window 64 48 0", "window 100 80 0"})) << r.output;
    const std::vector<std::string> sizes = FrameSizes("fullscreen");
    ASSERT_EQ(int(sizes.size()), kSteps - 2) << r.output;
    EXPECT_EQ(sizes.front(), "64 48 0\n");
    EXPECT_EQ(sizes.back(), "100 80 0\n");
}

TEST_F(FrameGame, TimingMethodsZeroToThreeAreTakenAndOthersIgnored)
{
    std::string calls = Print("method", Call("display_get_timing_method"));
    for (int method : {7, 2, 0, -1, 3, 4}) {
        calls += Do(Call("display_set_timing_method", {Num(method)}));
        calls += Print("method", Call("display_get_timing_method"));
    }
    const VantorRunResult r = Run("timing", {}, WriteWindowGame({calls}));
    EXPECT_TRUE(Vantor_InOrder(r.output, {"method 1\n", "method 1\n", "method 2\n", "method 0\n", "method 0\n", "method 3\n", "method 3\n"}))
        << r.output;
    // The free-running method 2 and the paced ones all present every frame.
    EXPECT_EQ(int(Frames("timing").size()), kSteps) << r.output;
}

} // namespace
} // namespace frame_game_test
