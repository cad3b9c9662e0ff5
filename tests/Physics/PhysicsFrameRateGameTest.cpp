// A physics room whose world does not advance, run by vantor: the game
// file's frame rate is 0, so the room's world starts with update speed 0 and
// its bodies stay while a static body on a path still follows the path;
// after physics_world_update_speed the world runs, and in a frame whose frame
// rate reads 0 (game_set_speed below 1 between the Step and End Step
// events) neither the bodies nor the path move.
#include "tests/Physics/PhysicsScriptText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace frame_rate_test {

using physics_text::Body, physics_text::Call, physics_text::Drop, physics_text::Fixed, physics_text::Int, physics_text::Print,
    physics_text::Text;

// Instance ids: the falling box, the rail on its path, the controller.
constexpr int kBox = 100001, kRail = 100002;
// Frames of the controller: the world is started in the Step event of
// kStart, the frame rate reads 0 in frame kStill, the game ends after the
// frame after it.
constexpr int kStart = 3, kStill = 10;

std::string Value(int id, const char* variable) { return Fixed(Call("variable_instance_get", {Int(id), Text(variable)}), 4); }

// Prints the box's y, the rail's x and its body's x under the tag.
std::string Positions(const std::string& tag)
{
    return Print(tag + "boxY", Value(kBox, "y")) + Print(tag + "boxBodyY", Value(kBox, "phy_position_y")) +
           Print(tag + "railX", Value(kRail, "x")) + Print(tag + "railBodyX", Value(kRail, "phy_position_x"));
}

std::string SetSpeed(const std::string& fps) { return Drop(Call("game_set_speed", {KvlText_Op("push.d", fps) + KvlText_Op("conv.d.v"), Int(0)})); }

class PhysicsFrameRateGame : public VantorGameTest {};

TEST_F(PhysicsFrameRateGame, AStoppedWorldAndAFrameRateOfZeroAdvanceNothing)
{
    CGameWriter writer;
    writer.header.frameRate = 0;   // the world of the room gets update speed 0
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$f$", 0) + SetSpeed("600") + KvlText_Op("exit.i"));
    const std::string step =
        ".code ctl_step\n" + KvlText_AddOne("global.$f$") + KvlText_Unless("global.$f$", "EQ", kStart, "notStart") +
        Positions("stopped_") + Drop(Call("physics_world_update_speed", {Int(600)})) + "notStart:\n" +
        KvlText_Unless("global.$f$", "EQ", kStill, "notStill") + Positions("before_") + SetSpeed("0.5") +
        Print("rate", Call("game_get_speed", {Int(0)})) + "notStill:\n" + KvlText_Op("exit.i");
    const std::string endStep = ".code ctl_end_step\n" + KvlText_Unless("global.$f$", "EQ", kStill, "notStill") +
                                Positions("still_") + SetSpeed("600") + "notStill:\n" +
                                KvlText_Unless("global.$f$", "EQ", kStill + 1, "running") + Positions("after_") +
                                KvlText_GameEnd(0) + "running:\n" + KvlText_Op("exit.i");
    const int ctl = Vantor_AddCode(writer, step + endStep, false);
    // The rail starts along p_line (30 right, 40 down) at 2 pixels a frame,
    // relative to where it stands, and stops at the end.
    const int railCreate = Vantor_AddCode(
        writer, ".code rail_create\n" + Drop(Call("path_start", {Int(0), Int(2), Int(0), Int(0)})) + KvlText_Op("exit.i"), false);

    CWorldWriter world;
    WriterPath line;
    line.name = "p_line";
    line.points = {{0, 0, 100}, {30, 40, 100}};
    world.paths = {line};
    WriterObject box = Body("obj_box", 1, {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}});
    WriterObject rail = Body("obj_rail", 0, {{-20, -2}, {20, -2}, {20, 2}, {-20, 2}});
    rail.events = {{EVENT_CREATE, 0, railCreate}};
    WriterObject controller;
    controller.name = "obj_ctl";
    controller.events = {{EVENT_STEP, STEP_NORMAL, ctl}, {EVENT_STEP, STEP_END, ctl + 1}};
    world.objects = {box, rail, controller};
    // Gravity 1000 metres a second squared: a fall the printed decimals
    // show within a few frames of 1/600 second.
    WriterRoom room = WriterRoom_Physics("r_still", 6, 1000, 0.1f);
    WriterRoom_Place(room, {{0, 100, 100}, {1, 300, 100}, {2, 0, 0}}, kBox);
    Vantor_AddRoom(writer, world, room);

    const VantorRunResult result = runGame(writer);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> printed = Vantor_PrintedValues(result.output);
    auto number = [&](const std::string& label) { return physics_text::PrintedNumber(result.output, printed, label); };
    // Update speed 0: the box stays where the room put it; the static rail
    // went along its path for the two frames before, its body with it.
    EXPECT_EQ(printed["stopped_boxY"], "100.0000") << result.output;
    EXPECT_EQ(printed["stopped_boxBodyY"], "100.0000");
    EXPECT_GT(number("stopped_railX"), 300.5) << "paths go on while the world does not advance";
    EXPECT_NEAR(number("stopped_railBodyX"), number("stopped_railX"), 1e-3) << "the static body follows its instance";
    // Running: the box fell, the rail went on.
    EXPECT_GT(number("before_boxY"), 100.1);
    EXPECT_GT(number("before_railX"), number("stopped_railX"));
    // The frame whose rate reads 0 moved nothing, the path included.
    EXPECT_EQ(number("rate"), 0.5) << "the frame rate in effect";
    for (const char* name : {"boxY", "boxBodyY", "railX", "railBodyX"})
        EXPECT_EQ(printed[std::string("still_") + name], printed[std::string("before_") + name]) << name;
    // The next frame, at 600 frames a second again, moved both.
    EXPECT_GT(number("after_boxY"), number("still_boxY"));
    EXPECT_GT(number("after_railX"), number("still_railX"));
    EXPECT_NEAR(number("after_railBodyX"), number("after_railX"), 1e-3);
}

} // namespace frame_rate_test
