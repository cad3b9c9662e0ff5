// The instance built-ins seen from a game run by the vantor program: a game
// that creates, destroys and counts instances, asks what stands in a
// rectangle, tests a place and moves into contact loads, runs and prints
// what they answered; the registration order of the instance built-ins.
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include "Files/GameData/MotionPlanning.h"
#include "Files/Host/Main/Builtins.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/InstanceBuiltins.h"
#include <cstring>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace instance_game_test {
namespace {

class InstanceGame : public VantorGameTest {
protected:
    // Objects o_ctl (no sprite), o_wall (solid), o_ball and o_child (a child
    // of o_wall); a room with a wall at (100, 100), a ball at (40, 100) and
    // the controller, made in that order. The controller's and the ball's
    // Create events are the two entries of the source.
    // With layers the three room instances stand on "Instances" (id 7) and
    // an empty instance layer "Above" (id 9) lies at depth -100.
    VantorRunResult RunGame(const std::string& source, bool layers = false)
    {
        CGameWriter writer;
        const int code = Vantor_AddCode(writer, source, false);
        CWorldWriter world;
        WriterObject ctl, wall, ball, child;
        ctl.name = "o_ctl";
        ctl.events = {{0, 0, code}};
        wall.name = "o_wall";
        wall.sprite = 0;
        wall.solid = true;
        ball.name = "o_ball";
        ball.sprite = 0;
        ball.events = {{0, 0, code + 1}};
        child.name = "o_child";
        child.sprite = 0;
        child.parent = 1;
        world.objects = {ctl, wall, ball, child};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance c, w, b;
        c.object = 0;
        c.id = 100001;
        w.object = 1;
        w.x = 100;
        w.y = 100;
        w.id = 100002;
        b.object = 2;
        b.x = 40;
        b.y = 100;
        b.id = 100003;
        room.instances = {w, b, c};
        if (layers) {
            WriterLayer instances, above;
            instances.name = "Instances";
            instances.id = 7;
            instances.kind = 2;
            instances.instances = {100001, 100002, 100003};
            above.name = "Above";
            above.id = 9;
            above.kind = 2;
            above.depth = -100;
            room.layers = {instances, above};
        }
        world.rooms = {room};
        writer.header.roomOrder = {0};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        SpriteWriter_Write(writer, {SpriteWriter_SolidBox("s_block", 16)});
        return run({"-game", saveGame(writer)});
    }
};

std::string Num(int n) { return KvlText_PushInt(n); }
std::string Global(const std::string& name) { return KvlText_Op("push.v", "global.$" + name + "$"); }
std::string SetGlobal(const std::string& name, const std::string& value)
{
    return value + KvlText_Op("pop.v.v", "global.$" + name + "$");
}
std::string Do(const std::string& function, const std::vector<std::string>& args)
{
    return KvlText_Call(function, args) + KvlText_Op("popz.v");
}

TEST_F(InstanceGame, CreationCollisionAndMovementBuiltinsRunInAGame)
{
    const std::string controller =
        ".code ctl_create\n" +
        SetGlobal("made", KvlText_Call("instance_create_depth", {Num(200), Num(200), Num(0), Num(3)})) +
        KvlText_Show("exists after create", KvlText_Call("instance_exists", {Global("made")})) +
        KvlText_Show("walls and children", KvlText_Call("instance_number", {Num(1)})) +
        Do("instance_destroy", {Global("made")}) +
        KvlText_Show("exists after destroy", KvlText_Call("instance_exists", {Global("made")})) +
        KvlText_Show("walls after destroy", KvlText_Call("instance_number", {Num(1)})) +
        SetGlobal("list", KvlText_Call("ds_list_create")) +
        KvlText_Show("in the rectangle", KvlText_Call("collision_rectangle_list", {Num(0), Num(0), Num(300), Num(300), Num(-3),
                                                                                    Num(0), Num(0), Global("list"), Num(1)})) +
        // Ordered from the rectangle's centre (150, 150): the wall first.
        KvlText_Show("nearest first", KvlText_Call("ds_list_find_value", {Global("list"), Num(0)})) +
        KvlText_Show("point on the wall", KvlText_Call("collision_point", {Num(108), Num(108), Num(1), Num(1), Num(0)})) +
        KvlText_Show("point off the wall", KvlText_Call("collision_point", {Num(99), Num(108), Num(1), Num(1), Num(0)})) +
        KvlText_GameEnd(0) + KvlText_Op("exit.i");
    const std::string ball =
        ".code ball_create\n" +
        KvlText_Show("meets the wall at 90", KvlText_Call("place_meeting", {Num(90), Num(100), Num(1)})) +
        KvlText_Show("meets the wall at 40", KvlText_Call("place_meeting", {Num(40), Num(100), Num(1)})) +
        KvlText_Show("free at 84", KvlText_Call("place_free", {Num(84), Num(100)})) +
        Do("move_contact_solid", {Num(0), Num(100)}) + KvlText_Show("x after contact", KvlText_Op("push.v", "self.$x$")) +
        KvlText_Show("in a triangle", KvlText_Call("point_in_triangle", {Num(1), Num(1), Num(0), Num(0), Num(10), Num(0),
                                                                           Num(0), Num(10)})) +
        KvlText_Op("exit.i");
    const VantorRunResult r = RunGame(controller + ball);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"meets the wall at 90 1\n", "meets the wall at 40 0\n", "free at 84 1\n",
                                          "x after contact 84\n", "in a triangle 1\n", "exists after create 1\n", "walls and children 2\n",
                                          "exists after destroy 0\n", "walls after destroy 1\n",
                                          "in the rectangle 2\n", "nearest first ref instance 100002\n",
                                          "point on the wall ref instance 100002\n", "point off the wall ref instance -4\n"}));
}

std::string MemberOf(const std::string& global, const std::string& member)
{
    return Global(global) + KvlText_Op("push.v", "stacktop.$" + member + "$");
}

// instance_create_layer finds its layer by name (ignoring case) or by id in
// the current room; the instance takes the layer's depth and runs its events.
TEST_F(InstanceGame, CreatesOnALayerGivenByNameOrById)
{
    const std::string controller =
        ".code ctl_create\n" +
        SetGlobal("byName", KvlText_Call("instance_create_layer", {Num(10), Num(20), KvlText_PushText("aBOVE"), Num(2)})) +
        KvlText_Show("by name depth", MemberOf("byName", "depth")) +
        KvlText_Show("by name x", MemberOf("byName", "x")) +
        SetGlobal("byId", KvlText_Call("instance_create_layer", {Num(30), Num(40), Num(9), Num(3)})) +
        KvlText_Show("by id depth", MemberOf("byId", "depth")) +
        KvlText_Show("by id y", MemberOf("byId", "y")) +
        KvlText_Show("children", KvlText_Call("instance_number", {Num(3)})) +
        KvlText_GameEnd(0) + KvlText_Op("exit.i");
    const std::string ball = ".code ball_create\n" + KvlText_Say("ball created") + KvlText_Op("exit.i");
    const VantorRunResult r = RunGame(controller + ball, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The room's ball first, then the one made by name runs its Create.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"ball created\n", "ball created\n", "by name depth -100\n", "by name x 10\n",
                                          "by id depth -100\n", "by id y 40\n", "children 1\n"}))
        << r.output;
}

TEST_F(InstanceGame, CreatingOnAMissingLayerStopsWithItsName)
{
    const struct {
        std::string layer, error;
    } cases[] = {
        {KvlText_PushText("nowhere"), "instance_create_layer :: specified layer \"nowhere\" does not exist"},
        {Num(55), "instance_create_layer :: specified layer (55) does not exist"},
    };
    for (const auto& c : cases) {
        const std::string controller = ".code ctl_create\n" +
                                       Do("instance_create_layer", {Num(0), Num(0), c.layer, Num(3)}) +
                                       KvlText_Say("after") + KvlText_Op("exit.i");
        const VantorRunResult r = RunGame(controller + KvlText_SayEntry("ball_create", "ball"), true);
        EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("after"), std::string::npos) << r.output;
        EXPECT_NE(r.exitCode, 0);
    }
}

// The instance built-ins open the table, in their order with their counts;
// the motion-planning run sits after path_end once its module has handed it
// over, and is absent while it has not.
TEST(InstanceBuiltins, RegisterFirstInOrderWithTheirCounts)
{
    using Row = std::pair<const char*, int>;
    const std::vector<Row> movement = {
        {"move_random", 2}, {"place_free", 2}, {"place_empty", 2}, {"place_meeting", 3}, {"place_snapped", 2},
        {"move_snap", 2}, {"move_towards_point", 3}, {"move_contact_solid", 2}, {"move_contact_all", 2},
        {"move_outside_solid", 2}, {"move_outside_all", 2}, {"move_and_collide", 5}, {"move_bounce_solid", 1},
        {"move_bounce_all", 1}, {"move_wrap", 3}, {"motion_set", 2}, {"motion_add", 2}, {"distance_to_point", 2},
        {"distance_to_object", 1}, {"path_start", 4}, {"path_end", 0},
    };
    const std::vector<Row> planning = {
        {"mp_linear_step", 4}, {"mp_linear_path", 5}, {"mp_linear_step_object", 4}, {"mp_linear_path_object", 5},
        {"mp_potential_settings", 4}, {"mp_potential_step", 4}, {"mp_potential_path", 6},
        {"mp_potential_step_object", 4}, {"mp_potential_path_object", 6}, {"mp_grid_create", 6},
        {"mp_grid_destroy", 1}, {"mp_grid_clear_all", 1}, {"mp_grid_clear_cell", 3}, {"mp_grid_clear_rectangle", 5},
        {"mp_grid_add_cell", 3}, {"mp_grid_get_cell", 3}, {"mp_grid_add_rectangle", 5}, {"mp_grid_add_instances", 3},
        {"mp_grid_path", 7}, {"mp_grid_draw", 1}, {"mp_grid_to_ds_grid", 1},
    };
    const std::vector<Row> rest = {
        {"collision_point", 5}, {"collision_point_list", 7}, {"collision_rectangle", 7},
        {"collision_rectangle_list", 9}, {"collision_circle", 6}, {"collision_circle_list", 8},
        {"collision_ellipse", 7}, {"collision_ellipse_list", 9}, {"collision_line", 7}, {"collision_line_list", 9},
        {"instance_find", 2}, {"instance_exists", 1}, {"instance_number", 1}, {"instance_position", 3},
        {"instance_position_list", 4}, {"instance_nearest", 3}, {"instance_furthest", 3}, {"instance_place", 3},
        {"instance_place_list", 5}, {"instance_create_depth", 4}, {"instance_create_layer", 4}, {"instance_copy", 1}, {"instance_change", 2},
        {"instance_destroy", -1}, {"position_empty", 2}, {"position_meeting", 3}, {"position_destroy", 2},
        {"position_change", 4}, {"instance_id_get", 1}, {"instance_deactivate_all", 1},
        {"instance_deactivate_object", 1}, {"instance_deactivate_region", 6}, {"instance_activate_all", 0},
        {"instance_activate_object", 1}, {"instance_activate_region", 5}, {"room_goto", 1},
        {"room_goto_previous", 0}, {"room_goto_next", 0}, {"room_previous", 1}, {"room_next", 1},
        {"room_restart", 0}, {"game_end", -1}, {"game_restart", 0}, {"game_load", 1}, {"game_save", 1},
        {"game_save_buffer", 1}, {"game_load_buffer", 1}, {"game_change", 2}, {"sleep", 1},
        {"scheduler_resolution_set", 1}, {"scheduler_resolution_get", 0}, {"point_in_rectangle", 6},
        {"point_in_triangle", 8}, {"point_in_circle", 5}, {"rectangle_in_rectangle", 8},
        {"rectangle_in_triangle", 10}, {"rectangle_in_circle", 7},
    };
    auto check = [](const std::vector<Row>& expected) {
        ASSERT_GT(g_FunctionCount, int(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_STREQ(g_Functions[i].name, expected[i].first) << i;
            EXPECT_EQ(g_Functions[i].argc, expected[i].second) << expected[i].first;
        }
    };
    std::vector<Row> all = movement;
    all.insert(all.end(), rest.begin(), rest.end());
    // Another test in this process may have run start-up, which hands the
    // motion-planning rows over; take them back for this check.
    InstanceBuiltins_SetMotionPlanning(nullptr, 0);
    Function_ClearAll();
    Builtins_RegisterAll();
    check(all);
    int index = -1;
    EXPECT_FALSE(Function_FindIndex("mp_grid_create", &index));
    // Handed over, as start-up does. sphere_is_visible is the camera code's
    // and registers with it.
    MotionPlanning_Bind();
    Function_ClearAll();
    Builtins_RegisterAll();
    all.insert(all.begin() + std::ptrdiff_t(movement.size()), planning.begin(), planning.end());
    check(all);
    Function_ClearAll();
}

// Outside Room and Intersect Boundary test an instance with a shape by its
// box: o_right's 16-pixel box crosses the right edge of the 100 x 100 room
// while its origin (90, 40) is inside; o_left has no sprite, but its mask
// gives it a box that crosses the left edge from an origin outside (-10,
// 40). Each counts its events; in its fourth step it prints the counts and
// moves wholly out, in its seventh it prints them again.
TEST_F(InstanceGame, BoundaryEventsTestTheBoxOfAShapedInstance)
{
    struct Probe { std::string name; int x; int sprite, mask; int movedTo; };
    const std::vector<Probe> probes = {{"right", 90, 0, -1, 200}, {"left", -10, -1, 0, -100}};
    CGameWriter writer;
    CWorldWriter world;
    WriterRoom room;
    room.name = "r_only";
    room.width = room.height = 100;
    for (size_t i = 0; i < probes.size(); ++i) {
        const Probe& p = probes[i];
        const std::string counts = KvlText_Show(p.name + " boundary", KvlText_Op("push.v", "self.$bnd$")) +
                                   KvlText_Show(p.name + " outside", KvlText_Op("push.v", "self.$out$"));
        const std::string code =
            ".code " + p.name + "_create\n" + KvlText_SetInt("self.$bnd$", 0) + KvlText_SetInt("self.$out$", 0) +
            KvlText_SetInt("self.$steps$", 0) + KvlText_Op("exit.i") +
            ".code " + p.name + "_step\n" + KvlText_AddOne("self.$steps$") + KvlText_Unless("self.$steps$", "EQ", 4, "later") +
            counts + KvlText_SetInt("self.$x$", p.movedTo) + "later:\n" + KvlText_Unless("self.$steps$", "EQ", 7, "idle") + counts +
            "idle:\n" + KvlText_Unless("self.$steps$", "EQ", 8, "done") + KvlText_GameEnd(0) + "done:\n" + KvlText_Op("exit.i") +
            ".code " + p.name + "_outside\n" + KvlText_AddOne("self.$out$") + KvlText_Op("exit.i") +
            ".code " + p.name + "_boundary\n" + KvlText_AddOne("self.$bnd$") + KvlText_Op("exit.i");
        const int c = Vantor_AddCode(writer, code, false);
        WriterObject object;
        object.name = "o_" + p.name;
        object.sprite = p.sprite;
        object.mask = p.mask;
        object.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}, {EVENT_OTHER, OTHER_OUTSIDE, c + 2},
                         {EVENT_OTHER, OTHER_BOUNDARY, c + 3}};
        world.objects.push_back(object);
        WriterInstance inst;
        inst.object = int32_t(i);
        inst.x = p.x;
        inst.y = 40;
        inst.id = 100001 + int32_t(i);
        room.instances.push_back(inst);
    }
    Vantor_AddRoom(writer, world, room);
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("s_block", 16)});
    const VantorRunResult r = run({"-game", saveGame(writer)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        // Three steps across the edge: Intersect Boundary each step, no
        // Outside Room; then three steps wholly out: Outside Room once.
        EXPECT_TRUE(Vantor_InOrder(r.output, {p.name + " boundary 3\n", p.name + " outside 0\n", p.name + " boundary 6\n",
                                              p.name + " outside 1\n"}))
            << r.output;
    }
}

} // namespace
} // namespace instance_game_test
