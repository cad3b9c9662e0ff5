// Collision categories, pausing and a stopped world, overlap tests and
// debug drawing in one physics room run by vantor: object types collide
// only with the partners of their collision events (a child with as many
// partners as its parent shares its category), fixtures of one positive
// collision group collide without categories (a template's group 70000 is
// its low 16 bits, 4464), a paused world and one of
// update speed 0 move nothing, and the world's debug picture has the
// library's colours with the drawing colour restored after it.
#include "tests/Physics/PhysicsScriptText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace categories_test {

using physics_text::Call, physics_text::Drop, physics_text::Fixed, physics_text::Int, physics_text::Print, physics_text::Show,
    physics_text::Str, physics_text::Text, physics_text::Var;
std::string YOf(int id) { return Fixed(Call("variable_instance_get", {Int(id), Text("y")}), 3); }

// Instance ids: floor, a, b, c, child, controller, rail.
constexpr int kFloor = 100001, kA = 100002, kB = 100003, kC = 100004, kChild = 100005;
// The rail (object 6) at (320, 60): a chain of two edges at y 60, x 20..120
// then x 120..620, bound as a fixture in its Create event.
constexpr int kRailObject = 6;
// Object 7, without physics: the holders of the grouped fixtures the rail's
// Create event binds right of the floor, a platform of group 70000 at
// (800, 150) and two boxes above it of groups 4464 and 4465.
constexpr int kHolderObject = 7;
constexpr int kSettle = 120;

// Code that makes an instance of the holder object at (x, y), kept in
// global.name, and binds it a box template of the given half size, density
// and collision group.
std::string Grouped(const std::string& name, int halfWidth, int halfHeight, int density, int group, int x, int y)
{
    const std::string t = Var("global.$t$"), holder = "global.$" + name + "$";
    return Call("physics_fixture_create", {}) + KvlText_Op("pop.v.v", "global.$t$") +
           Drop(Call("physics_fixture_set_box_shape", {t, Int(halfWidth), Int(halfHeight)})) +
           Drop(Call("physics_fixture_set_density", {t, Int(density)})) +
           Drop(Call("physics_fixture_set_collision_group", {t, Int(group)})) +
           Call("instance_create_depth", {Int(x), Int(y), Int(0), Int(kHolderObject)}) + KvlText_Op("pop.v.v", holder) +
           Drop(Call("physics_fixture_bind", {t, Var(holder)})) + Drop(Call("physics_fixture_delete", {t}));
}

class PhysicsCategoriesGame : public VantorGameTest {};

TEST_F(PhysicsCategoriesGame, PartnersCollidePausedAndStoppedWorldsStayAndTheDebugPictureHasTheLibraryColours)
{
    CGameWriter writer;
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("spr", 16, 8)});
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$f$", 0) +
                               Drop(Call("game_set_speed", {Int(600), Int(0)})) + KvlText_Op("exit.i"));
    const int nothing = Vantor_AddCode(writer, ".code nothing\n" + KvlText_Op("exit.i"), false);
    // obj_a's step: its overlap tests once the world stopped.
    const std::string aStep =
        ".code a_step\n" + KvlText_Unless("global.$f$", "EQ", kSettle + 10, "later") +
        Print("overlapSelf", Call("physics_test_overlap", {KvlText_Op("push.v", "self.$x$"), KvlText_Op("push.v", "self.$y$"),
                                                            KvlText_Op("push.v", "self.$phy_rotation$"), Int(-1)})) +
        Print("overlapFloorBelow", Call("physics_test_overlap", {KvlText_Op("push.v", "self.$x$"), Int(145), Int(0), Int(0)})) +
        Print("overlapFloorFar", Call("physics_test_overlap", {KvlText_Op("push.v", "self.$x$"), Int(400), Int(0), Int(0)})) +
        Print("overlapRotated", Call("physics_test_overlap", {Int(320), Int(128), Int(45), Int(0)})) +
        Print("overlapUnrotated", Call("physics_test_overlap", {Int(320), Int(128), Int(0), Int(0)})) +
        Print("overlapChainFirst", Call("physics_test_overlap", {Int(70), Int(60), Int(0), Int(kRailObject)})) +
        Print("overlapChainSecond", Call("physics_test_overlap", {Int(500), Int(60), Int(0), Int(kRailObject)})) +
        "later:\n" + KvlText_Op("exit.i");
    const int aCode = Vantor_AddCode(writer, aStep, false);
    // The controller: positions at kSettle, paused for 5 frames, then
    // stopped (update speed 0) for 5, then the debug picture.
    auto ys = [](const std::string& tag) {
        std::string code;
        const std::pair<const char*, int> ids[] = {{"a", kA}, {"b", kB}, {"c", kC}, {"child", kChild}};
        for (const auto& [name, id] : ids) code += Print(tag + name, YOf(id));
        for (const char* name : {"grouped", "otherGroup"})
            code += Print(tag + name, Fixed(Call("variable_instance_get", {Var(std::string("global.$") + name + "$"), Text("y")}), 3));
        return code;
    };
    const std::string ctl =
        ".code ctl_step\n" + KvlText_AddOne("global.$f$") + KvlText_Unless("global.$f$", "EQ", kSettle, "notSettled") + ys("y_") +
        Print("rotationC", Fixed(Call("variable_instance_get", {Int(kC), Text("phy_rotation")}))) +
        Print("angleC", Fixed(Call("variable_instance_get", {Int(kC), Text("image_angle")}))) +
        Drop(Call("physics_pause_enable", {Int(1)})) + "notSettled:\n" + KvlText_Unless("global.$f$", "EQ", kSettle + 5, "notPaused") +
        ys("paused_") + Drop(Call("physics_pause_enable", {Int(0)})) + Drop(Call("physics_world_update_speed", {Int(0)})) +
        "notPaused:\n" + KvlText_Unless("global.$f$", "EQ", kSettle + 10, "notStopped") + ys("stopped_") +
        Drop(Call("draw_set_colour", {Int(0x123456)})) + KvlText_Call("surface_create", {Int(640), Int(200)}) +
        KvlText_Op("pop.v.v", "global.$s$") + Drop(Call("surface_set_target", {KvlText_Op("push.v", "global.$s$")})) +
        Drop(Call("draw_clear", {Int(0)})) + Drop(Call("physics_world_draw_debug", {Int(1)})) +
        Drop(Call("surface_reset_target", {})) + Print("colourAfter", Call("draw_get_colour", {})) +
        Print("floorPixel", Call("surface_getpixel", {KvlText_Op("push.v", "global.$s$"), Int(320), Int(145)})) +
        Print("outsidePixel", Call("surface_getpixel", {KvlText_Op("push.v", "global.$s$"), Int(600), Int(20)})) +
        "notStopped:\n" + KvlText_Unless("global.$f$", "EQ", kSettle + 11, "running") + KvlText_GameEnd(0) + "running:\n" +
        KvlText_Op("exit.i");
    const int ctlCode = Vantor_AddCode(writer, ctl, false);
    const std::string fix = Var("self.$fix$");
    const std::string railCreate =
        ".code rail_create\n" + Call("physics_fixture_create", {}) + KvlText_Op("pop.v.v", "self.$fix$") +
        Drop(Call("physics_fixture_set_chain_shape", {fix, Int(0)})) + Drop(Call("physics_fixture_add_point", {fix, Int(-300), Int(0)})) +
        Drop(Call("physics_fixture_add_point", {fix, Int(-200), Int(0)})) + Drop(Call("physics_fixture_add_point", {fix, Int(300), Int(0)})) +
        Drop(Call("physics_fixture_bind", {fix, Var("self.$id$")})) +
        Drop(Call("variable_instance_set", {Int(kC), Text("phy_rotation"), Int(30)})) +
        Grouped("platform", 40, 5, 0, 70000, 800, 150) + Grouped("grouped", 5, 5, 1, 4464, 790, 100) +
        Grouped("otherGroup", 5, 5, 1, 4465, 810, 100) + KvlText_Op("exit.i");
    const int railCode = Vantor_AddCode(writer, railCreate, false);

    CWorldWriter world;
    auto body = [&](const char* name, float density, int half, std::vector<WriterEvent> events, int parent = -1) {
        WriterObject o;
        o.name = name;
        o.sprite = 0;
        o.usesPhysics = true;
        o.density = density;
        o.parent = parent;
        o.shape = {{float(-half), -10}, {float(half), -10}, {float(half), 10}, {float(-half), 10}};
        o.events = std::move(events);
        return o;
    };
    world.objects = {
        body("obj_floor", 0, 300, {{EVENT_COLLIDE, 1, nothing}}),
        body("obj_a", 1, 10, {{EVENT_COLLIDE, 0, nothing}, {EVENT_STEP, 0, aCode}}),
        body("obj_b", 1, 10, {{EVENT_COLLIDE, 1, nothing}}),
        body("obj_c", 1, 10, {}),
        body("obj_child", 1, 10, {}, 1),
    };
    WriterObject controller;
    controller.name = "obj_ctl";
    controller.events = {{EVENT_STEP, 0, ctlCode}};
    world.objects.push_back(controller);
    WriterObject rail = body("obj_rail", 0, 2, {{EVENT_CREATE, 0, railCode}});
    rail.shape = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
    world.objects.push_back(rail);
    WriterObject holder;
    holder.name = "obj_holder";
    holder.sprite = 0;
    world.objects.push_back(holder);
    WriterRoom room = WriterRoom_Physics("r_categories", 6, 1000, 0.1f);
    WriterRoom_Place(room, {{0, 320, 150}, {1, 100, 100}, {2, 200, 100}, {3, 400, 100}, {4, 500, 100}, {5, 0, 0}, {kRailObject, 320, 60}}, kFloor);
    Vantor_AddRoom(writer, world, room);
    const VantorRunResult result = runGame(writer);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> printed = Vantor_PrintedValues(result.output);
    auto y = [&](const std::string& label) { return physics_text::PrintedNumber(result.output, printed, label); };
    // The floor's top is at 140; a box of half height 10 rests 0.2 pixels
    // above it (two skins of 0.01 m).
    EXPECT_NEAR(y("y_a"), 129.8, 0.1) << "a collides with the floor, its partner";
    EXPECT_NEAR(y("y_child"), 129.8, 0.1) << "a child with as many partners shares its parent's category";
    EXPECT_GT(y("y_b"), 200) << "b's only partner is a: it passes through the floor";
    EXPECT_GT(y("y_c"), 200) << "without partners c passes through everything";
    EXPECT_NEAR(y("y_grouped"), 139.8, 0.1) << "group 4464 rests on the platform of group 70000";
    EXPECT_GT(y("y_otherGroup"), 200) << "group 4465 passes through it";
    for (const char* name : {"a", "b", "c", "child", "grouped", "otherGroup"}) {
        EXPECT_EQ(printed[std::string("paused_") + name], printed[std::string("y_") + name]) << name << " moved while paused";
        EXPECT_EQ(printed[std::string("stopped_") + name], printed[std::string("y_") + name]) << name << " moved at update speed 0";
    }
    EXPECT_EQ(printed["overlapSelf"], "1") << result.output;
    EXPECT_EQ(printed["overlapFloorBelow"], "1");
    EXPECT_EQ(printed["overlapFloorFar"], "0");
    EXPECT_EQ(printed["overlapRotated"], "1") << "a box turned by 45 degrees reaches 14 pixels down";
    EXPECT_EQ(printed["overlapUnrotated"], "0");
    EXPECT_EQ(printed["overlapChainFirst"], "1") << "the chain's first edge";
    // c, turned to phy_rotation 30 as the rail was made, falls without
    // turning: the drawing angle has the opposite sign.
    EXPECT_EQ(printed["rotationC"], "30.0000") << result.output;
    EXPECT_EQ(printed["angleC"], "-30.0000");
    EXPECT_EQ(printed["overlapChainSecond"], "0") << "a chain is tested by its first edge only";
    // The static floor in the library's static colour (0.5, 0.9, 0.5) as bytes
    // of trunc(v x 256); nothing outside; the drawing colour kept.
    EXPECT_EQ(printed["floorPixel"], std::to_string(128 | 230 << 8 | 128 << 16)) << result.output;
    EXPECT_EQ(printed["outsidePixel"], "0");
    EXPECT_EQ(printed["colourAfter"], std::to_string(0x123456));
}

} // namespace categories_test
