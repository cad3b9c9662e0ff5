// Cameras and views reached from games run by the vantor program: the camera
// built-ins, the room's view cameras made from the game file at room start,
// the view built-ins beside the view variables, and a view camera following
// an instance and running its scripts around the view it draws.
#include "tests/support/KvlExpr.h"
#include "tests/support/VantorRun.h"

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace camera_game_test {
namespace {

using namespace KvlExpr;

// global.<name> := an array of the given numbers.
std::string SetArray(const std::string& name, const std::vector<double>& values)
{
    std::string s = SetGlobal(name, Call("array_create", {Num(double(values.size())), Num(0)}));
    for (size_t i = 0; i < values.size(); ++i) s += Num(values[i]) + "push.i.e " + std::to_string(i) + "\npop.v.v global.$" + name + "$[]\n";
    return s;
}

// The numbers in the line that starts with "<label> " (the first such line):
// the words of the line, commas and brackets aside, that read as numbers.
std::vector<double> Numbers(const std::string& output, const std::string& label)
{
    const size_t at = output.find("\n" + label + " ");
    if (at == std::string::npos) return {};
    const size_t end = output.find('\n', at + 1);
    std::string line = output.substr(at + label.size() + 2, end - at - label.size() - 2);
    for (char& ch : line)
        if (ch == ',' || ch == '[' || ch == ']') ch = ' ';
    std::istringstream in(line);
    std::vector<double> out;
    for (std::string word; in >> word;) {
        char* rest = nullptr;
        const double d = std::strtod(word.c_str(), &rest);
        if (*rest == '\0') out.push_back(d);
    }
    return out;
}

class CameraGame : public VantorGameTest {
protected:
    // One room of 1000 x 800 with views enabled: view 0 shows (100, 50,
    // 200 x 150) and follows o_thing; view 1 shows (0, 0, 640 x 480) in the
    // right half of the window; views 2..7 are hidden. An o_thing at
    // (990, 700) runs `create` and, each frame, `step`; `scripts` are the
    // game's scripts (indices 0, 1, ... in order).
    std::string WriteGame(const std::string& create, const std::string& step = "", const std::string& scripts = "")
    {
        CGameWriter writer;
        if (!scripts.empty()) Vantor_AddCode(writer, scripts, true);
        CWorldWriter world;
        world.objects = {Vantor_CreateStepObject(
            writer, "o_thing", ".code thing_create\n" + create + "exit.i\n.code thing_step\n" + step + "exit.i\n")};
        WriterRoom room;
        room.name = "r_views";
        room.width = 1000;
        room.height = 800;
        room.flags = 1;
        room.views.resize(8);
        for (size_t v = 2; v < 8; ++v) room.views[v].visible = false;
        room.views[0] = {true, 100, 50, 200, 150, 0, 0, 320, 240, 0};
        room.views[1] = {true, 0, 0, 640, 480, 320, 0, 320, 240, -1};
        WriterInstance i;
        i.object = 0;
        i.x = 990;
        i.y = 700;
        i.id = 100001;
        room.instances = {i};
        Vantor_AddRoom(writer, world, room);
        return saveGame(writer);
    }
    VantorRunResult RunHeadless(const std::string& create) { return run({"-headless", "-game", WriteGame(create + Do(Call("game_end")))}); }
};

const std::string kEnd = Do(Call("game_end"));

// The camera built-ins give back what they were given; matrices are rebuilt
// from the view rectangle when read; ids of destroyed cameras are reused.
TEST_F(CameraGame, CameraBuiltinsKeepWhatTheyAreGiven)
{
    const std::string v = Global("v"), w = Global("w");
    auto all = [&](const std::string& label, const std::string& camera) {
        std::string s;
        for (const char* f : {"x", "y", "width", "height", "speed_x", "speed_y", "border_x", "border_y", "angle", "target"})
            s += Print(label + "." + f, Call(std::string("camera_get_view_") + f, {camera}));
        return s;
    };
    std::string code = SetGlobal("v", Call("camera_create_view", {Num(10), Num(20), Num(100), Num(50)})) + all("four", v);
    code += SetGlobal("w", Call("camera_create_view", {Num(1), Num(2), Num(3), Num(4), Num(30), Num(100001), Num(5), Num(6), Num(7), Num(8)}));
    code += all("ten", w);
    code += Do(Call("camera_set_view_pos", {w, Num(40), Num(60)})) + Do(Call("camera_set_view_size", {w, Num(200), Num(100)}));
    code += Do(Call("camera_set_view_speed", {w, Num(3), Num(4)})) + Do(Call("camera_set_view_border", {w, Num(9), Num(10)}));
    code += Do(Call("camera_set_view_angle", {w, Num(45)})) + Do(Call("camera_set_view_target", {w, Num(-1)}));
    code += all("set", w);
    // Rebuilt at the new place: eye over the view's centre (60, 45), 16000 back.
    code += Do(Call("camera_set_view_pos", {v, Num(-40), Num(-5)})) + Do(Call("camera_set_view_size", {v, Num(200), Num(100)}));
    code += Print("viewmat", Call("camera_get_view_mat", {v}));
    code += SetArray("m", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    code += Do(Call("camera_set_proj_mat", {v, Global("m")})) + Print("projmat", Call("camera_get_proj_mat", {v}));
    code += Do(Call("camera_set_view_mat", {w, Global("m")})) + Print("setviewmat", Call("camera_get_view_mat", {w}));
    // Copying the transforms takes the rectangle and the matrices.
    code += Do(Call("camera_copy_transforms", {w, v})) + all("copied", w) + Print("copiedproj", Call("camera_get_proj_mat", {w}));
    // Active and default cameras, and what destroying them leaves.
    code += Do(Call("camera_apply", {v})) + Print("active", Call("camera_get_active")) + Print("v", v);
    code += Do(Call("camera_set_default", {w})) + Print("default", Call("camera_get_default")) + Print("w", w);
    code += Do(Call("camera_set_default", {Num(99999)})) + Print("default kept", Call("camera_get_default"));
    code += Do(Call("camera_destroy", {v})) + Print("active after", Call("camera_get_active"));
    code += Do(Call("camera_destroy", {w})) + Print("default after", Call("camera_get_default"));
    code += SetGlobal("a", Call("camera_create")) + Print("reused", Global("a"));
    code += Print("missing", Call("camera_get_view_x", {Num(99999)}));
    const VantorRunResult r = RunHeadless(code);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    struct Case { const char* label; std::vector<double> expected; } cases[] = {
        {"four.x", {10}}, {"four.y", {20}}, {"four.width", {100}}, {"four.height", {50}}, {"four.speed_x", {-1}}, {"four.speed_y", {-1}},
        {"four.border_x", {0}}, {"four.border_y", {0}}, {"four.angle", {0}}, {"four.target", {-1}},
        {"ten.x", {1}}, {"ten.y", {2}}, {"ten.width", {3}}, {"ten.height", {4}}, {"ten.speed_x", {5}}, {"ten.speed_y", {6}},
        {"ten.border_x", {7}}, {"ten.border_y", {8}}, {"ten.angle", {30}}, {"ten.target", {100001}},
        {"set.x", {40}}, {"set.y", {60}}, {"set.width", {200}}, {"set.height", {100}}, {"set.speed_x", {3}}, {"set.speed_y", {4}},
        {"set.border_x", {9}}, {"set.border_y", {10}}, {"set.angle", {45}}, {"set.target", {-1}},
        {"viewmat", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -60, -45, 16000, 1}},
        // The projection as the device uses it: its second column negated.
        {"projmat", {1, -2, 3, 4, 5, -6, 7, 8, 9, -10, 11, 12, 13, -14, 15, 16}},
        {"setviewmat", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"copied.x", {-40}}, {"copied.y", {-5}}, {"copied.width", {200}}, {"copied.height", {100}}, {"copied.speed_x", {-1}},
        {"copied.border_x", {0}}, {"copied.angle", {0}}, {"copied.target", {-1}},
        {"copiedproj", {1, -2, 3, 4, 5, -6, 7, 8, 9, -10, 11, 12, 13, -14, 15, 16}},
        {"default kept", Numbers(r.output, "w")}, {"active after", {-1}}, {"default after", {-1}}, {"missing", {-1}},
        {"active", Numbers(r.output, "v")}, {"default", Numbers(r.output, "w")}, {"reused", Numbers(r.output, "v")},
    };
    for (const Case& c : cases) EXPECT_EQ(Numbers(r.output, c.label), c.expected) << c.label << "\n" << r.output;
    // The target of camera_create_view is an instance reference.
    EXPECT_NE(r.output.find("\nten.target "), std::string::npos);
    EXPECT_EQ(r.output.find("\nten.target 100001\n"), std::string::npos) << "a reference, not a number: " << r.output;
}

// Wrong calls raise their runtime errors.
TEST_F(CameraGame, WrongCallsRaiseTheirErrors)
{
    const std::string c = Global("c"), made = SetGlobal("c", Call("camera_create"));
    struct Case { std::string code, error; } cases[] = {
        {Do(Call("camera_create", {Num(1)})), "camera_create() - doesn't take any arguments"},
        {Do(Call("camera_create_view", {Num(1), Num(2), Num(3)})), "camera_create_view() - must have at least 4 arguments"},
        {made + Do(Call("camera_set_view_mat", {c, Num(5)})), "camera_set_view_mat() - array invalid (has it been created properly?)"},
        {made + SetArray("m", {1, 2, 3}) + Do(Call("camera_set_view_mat", {c, Global("m")})), "camera_set_view_mat() - must be 16 entries in array"},
        {made + SetArray("m", {1, 2, 3}) + Do(Call("camera_set_proj_mat", {c, Global("m")})), "camera_set_proj_mat() - must be 16 entries in array"},
        {made + Do(Call("camera_copy_transforms", {c, c})), "camera_copy_transforms() - source and destination cameras are the same"},
        {made + Do(Call("camera_copy_transforms", {c, Num(99999)})), "camera_copy_transforms() - camera to copy from doesn't exist"},
        {made + Do(Call("camera_copy_transforms", {Num(99999), c})), "camera_copy_transforms() - camera to copy to doesn't exist"},
        {made + Do(Call("camera_set_begin_script", {c, Str("text")})), "camera_set_begin_script :: invalid script reference"},
    };
    // One game runs them all, each inside a try block that prints the message
    // of the error it raised ("error<i> <message>"); then the first case once
    // more outside any, whose error goes unhandled to the player's error
    // report and ends the game.
    const std::string unhook = KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v");
    std::string code;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        code += KvlText_PushInt(-1) + KvlText_Op("push.i", "@catch" + n) + KvlText_Op("conv.i.v") + KvlText_Op("call.i", "@@try_hook@@(2)") +
                KvlText_Op("popz.v") + cases[i].code + unhook + KvlText_Op("b", "after" + n) + "catch" + n + ":\n" +
                KvlText_Op("pop.v.v", "global.$caught$") + unhook + KvlText_Op("call.i", "@@finish_catch@@(0)") + KvlText_Op("popz.v") +
                Print("error" + n, Call("struct_get", {Global("caught"), Str("message")})) + "after" + n + ":\n";
    }
    code += Print("cases", Str("all run")) + cases[0].code + Print("unhandled", Str("went on"));
    const VantorRunResult r = RunHeadless(code);
    EXPECT_FALSE(r.signalled) << r.output;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string label = "\nerror" + std::to_string(i) + " ";
        const size_t at = r.output.find(label);
        ASSERT_NE(at, std::string::npos) << cases[i].error << "\n" << r.output;
        const std::string line = r.output.substr(at + label.size(), r.output.find('\n', at + 1) - at - label.size());
        EXPECT_NE(line.find(cases[i].error), std::string::npos) << cases[i].error << ": " << line;
    }
    EXPECT_TRUE(Vantor_InOrder(r.output, {"\ncases all run\n", "ERROR!!! :: ", cases[0].error})) << r.output;
    EXPECT_EQ(r.output.find("unhandled went on"), std::string::npos) << r.output;
    EXPECT_NE(r.exitCode, 0) << r.output;
}

// The room's views come from the game file: each view has a camera showing
// the view's rectangle, and the view built-ins read and change the same
// values as the view variables (any index outside 0..7 meaning view 0).
TEST_F(CameraGame, TheRoomsViewsComeFromTheGameFile)
{
    std::string code;
    for (int v : {0, 1}) {
        const std::string cam = View("view_camera", v), n = std::to_string(v);
        for (const char* f : {"x", "y", "width", "height"}) code += Print("view" + n + "." + f, Call(std::string("camera_get_view_") + f, {cam}));
        code += Print("port" + n, Call("view_get_wport", {Num(v)}));
        code += Print("same camera" + n, Call("view_get_camera", {Num(v)}));
        code += Print("variable camera" + n, cam);
    }
    code += Print("enabled", "push.v builtin.$view_enabled$\n");
    code += Print("xport9", Call("view_get_xport", {Num(9)})) + Print("xport0", View("view_xport", 0));
    code += Do(Call("view_set_xport", {Num(0), Num(7.5)})) + Print("xport set", View("view_xport", 0));
    code += SetView("view_hport", 1, Num(99)) + Print("hport set", Call("view_get_hport", {Num(1)}));
    code += Do(Call("view_set_visible", {Num(1), Num(0)})) + Print("visible1", View("view_visible", 1)) + Print("visible0", Call("view_get_visible", {Num(0)}));
    const VantorRunResult r = RunHeadless(code);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    struct Case { const char* label; std::vector<double> expected; } cases[] = {
        {"view0.x", {100}}, {"view0.y", {50}}, {"view0.width", {200}}, {"view0.height", {150}}, {"port0", {320}},
        {"view1.x", {0}}, {"view1.y", {0}}, {"view1.width", {640}}, {"view1.height", {480}}, {"port1", {320}},
        {"enabled", {1}}, {"xport9", {0}}, {"xport0", {0}}, {"xport set", {8}}, {"hport set", {99}}, {"visible1", {0}}, {"visible0", {1}},
        {"same camera0", Numbers(r.output, "variable camera0")}, {"same camera1", Numbers(r.output, "variable camera1")},
    };
    for (const Case& c : cases) EXPECT_EQ(Numbers(r.output, c.label), c.expected) << c.label << "\n" << r.output;
    EXPECT_NE(Numbers(r.output, "variable camera0"), Numbers(r.output, "variable camera1")) << r.output;
}

// Drawn on the CPU Vulkan driver: view 0's camera follows the instance
// inside its border and the room (to x 800, y 582); view 1's camera runs its
// update, begin and end scripts with view_current 1, and its update script
// stands in for following. sphere_is_visible tests against the view in
// force.
TEST_F(CameraGame, ViewCamerasFollowAndRunTheirScriptsWhenDrawn)
{
    const std::string scripts = ".code scr_update\n" + Print("update", "push.v builtin.$view_current$\n") + "exit.i\n" +
                                ".code scr_begin\n" + Print("begin", "push.v builtin.$view_current$\n") + "exit.i\n" +
                                ".code scr_end\n" + Print("end", "push.v builtin.$view_current$\n") + "exit.i\n";
    const std::string cam1 = View("view_camera", 1), cam0 = View("view_camera", 0);
    std::string create = SetGlobal("steps", Num(0));
    create += Do(Call("camera_set_update_script", {cam1, Num(0)})) + Do(Call("camera_set_begin_script", {cam1, Num(1)}));
    create += Do(Call("camera_set_end_script", {cam1, Num(2)})) + Do(Call("camera_set_view_target", {cam1, Num(100001)}));
    create += Print("scripts", Call("camera_get_update_script", {cam1})) + Print("begin script", Call("camera_get_begin_script", {cam1}));
    std::string step = SetGlobal("steps", Global("steps") + Num(1) + "add.v.v\n");
    step += Print("step", Global("steps"));
    step += Print("follow", Call("camera_get_view_x", {cam0})) + Print("follow y", Call("camera_get_view_y", {cam0}));
    step += Print("unmoved", Call("camera_get_view_x", {cam1}));
    // The view in force shows (0, 0, 640 x 480): view 1 as drawn, and the
    // window the frame is composited into.
    step += Print("sphere inside", Call("sphere_is_visible", {Num(320), Num(240), Num(0), Num(1)}));
    step += Print("sphere outside", Call("sphere_is_visible", {Num(2000), Num(240), Num(0), Num(1)}));
    step += Print("sphere reaching in", Call("sphere_is_visible", {Num(2000), Num(240), Num(0), Num(1500)}));
    step += Print("sphere above", Call("sphere_is_visible", {Num(320), Num(-30), Num(0), Num(20)}));
    step += Global("steps") + Num(3) + "set.v.v EQ\nbf more\n" + kEnd + "more:\n";
    const VantorRunResult r =
        run({"-game", WriteGame(create, step, scripts)}, 120, {{"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_NE(r.output.find("Using warp device"), std::string::npos) << r.output;
    EXPECT_EQ(Numbers(r.output, "scripts"), std::vector<double>{0}) << r.output;
    EXPECT_EQ(Numbers(r.output, "begin script"), std::vector<double>{1}) << r.output;
    // Before the first frame is drawn the camera has not moved; after it, it
    // has followed the instance at once (no speed limit).
    const size_t second = r.output.find("\nstep 2\n");
    ASSERT_NE(second, std::string::npos) << r.output;
    EXPECT_EQ(Numbers(r.output, "follow"), std::vector<double>{100}) << r.output;
    EXPECT_EQ(Numbers(r.output.substr(second), "follow"), std::vector<double>{800}) << r.output;
    EXPECT_EQ(Numbers(r.output.substr(second), "follow y"), std::vector<double>{582}) << r.output;
    EXPECT_EQ(Numbers(r.output.substr(second), "unmoved"), std::vector<double>{0}) << r.output;
    EXPECT_EQ(Numbers(r.output.substr(second), "sphere inside"), std::vector<double>{1}) << r.output;
    EXPECT_EQ(Numbers(r.output.substr(second), "sphere outside"), std::vector<double>{0}) << r.output;
    EXPECT_EQ(Numbers(r.output.substr(second), "sphere reaching in"), std::vector<double>{1}) << r.output;
    EXPECT_EQ(Numbers(r.output.substr(second), "sphere above"), std::vector<double>{0}) << r.output;
    // Each drawn frame: update, begin and end of view 1, in that order.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"\nupdate 1\n", "begin 1\n", "end 1\n", "update 1\n", "begin 1\n", "end 1\n"}));
    EXPECT_EQ(r.output.find("\nbegin 0\n"), std::string::npos) << r.output;
}

} // namespace
} // namespace camera_game_test
