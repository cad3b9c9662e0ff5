// Collisions with a skeleton's bounding polygons through a game run by
// vantor: an instance of a skeleton sprite whose bounding box is a concave
// U stands at (100, 50); a probe asks collision_point, collision_line,
// collision_ellipse, collision_rectangle and place_meeting (with its own
// 2 x 2 box) about points inside the arms and inside the notch, and the
// instance's bbox variables give the polygon's box.
#include "tests/Animation/SkeletonSampleSprite.h"
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/SkeletonWriter.h"
#include "tests/support/SpriteWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace skeleton_collision_game_test {
namespace {

// The U in screen space about the instance: x -20..20, y -20..20 with the
// notch x -10..10, y -20..10 open at the top. Bone space has y up.
std::string Json()
{
    SkeletonWriter w;
    w.Bone("root", "");
    w.Slot("shape", "root", "u");
    // The outline is walked as x, y pairs from the top of the left arm, down into the notch and
    // round the outside. With y up, bone y 20 lands at screen y 50 - 20 = 30 and the notch floor
    // at -10 lands at 60, so about (100, 50) the arms cover x 80..90 and 110..120 and the bottom
    // bar y 60..70.
    w.BoundingBox("default", "shape", "u", 8, {-20, 20, -10, 20, -10, -10, 10, -10, 10, 20, 20, 20, 20, -20, -20, -20});
    // Two equal keys give the skeleton an animation that never turns the polygon.
    w.BoneTimeline("still", "root", "rotate", {{0, {0}, "", {}}, {1, {0}, "", {}}});
    return w.Json();
}

// Assembly text that prints "name=value" for a variable of the running instance. Arguments go on
// the stack last one first, so the value is pushed before the format string, and popz drops the
// call's unused result.
std::string PrintVariable(const std::string& variable)
{
    return "    push.v self.$" + variable + "$\n    push.s \"" + variable + "={0}\"\n    conv.s.v\n    call.i show_debug_message(2)\n"
           "    popz.v\n";
}

// The label is both what the game prints and the key looked up afterwards, so two queries must not
// share one.
struct Query {
    const char* label;
    const char* fn;
    std::vector<std::string> args;
    bool hit;
};

class SkeletonCollisionGame : public ScriptedGame {};

TEST_F(SkeletonCollisionGame, ConcavePolygonInsideAndOutside)
{
    // Object 0 is o_skel, the first entry of world.objects. The precise flag matters: (100, 40)
    // lies in the notch but within the 80..120 by 30..70 box, so a box test alone would report a
    // hit.
    const std::string o = "0", prec = "1", notme = "1";
    // line_inside_arm crosses no edge, so it hits only if containment counts as well. The
    // zero-width ellipses shrink to vertical lines: the one at x 100 reaches y 65, past the notch
    // floor at 60, while the one at x 95 stops at 55.
    const std::vector<Query> queries = {
        {"point_left_arm", "collision_point", {"85", "40", o, prec, notme}, true},
        {"point_notch", "collision_point", {"100", "40", o, prec, notme}, false},
        {"point_notch_low", "collision_point", {"100", "55", o, prec, notme}, false},
        {"point_bottom", "collision_point", {"100", "65", o, prec, notme}, true},
        {"point_right_arm", "collision_point", {"115", "35", o, prec, notme}, true},
        {"point_outside", "collision_point", {"125", "50", o, prec, notme}, false},
        {"line_in_notch", "collision_line", {"95", "35", "105", "35", o, prec, notme}, false},
        {"line_across_arms", "collision_line", {"85", "35", "115", "35", o, prec, notme}, true},
        {"line_down_to_bottom", "collision_line", {"100", "40", "100", "65", o, prec, notme}, true},
        {"line_inside_arm", "collision_line", {"83", "40", "87", "45", o, prec, notme}, true},
        {"ellipse_in_notch", "collision_ellipse", {"92", "35", "108", "55", o, prec, notme}, false},
        {"ellipse_to_bottom", "collision_ellipse", {"92", "35", "108", "65", o, prec, notme}, true},
        {"ellipse_zero_width_hit", "collision_ellipse", {"100", "35", "100", "65", o, prec, notme}, true},
        {"ellipse_zero_width_miss", "collision_ellipse", {"95", "35", "95", "55", o, prec, notme}, false},
        {"rect_in_notch", "collision_rectangle", {"95", "35", "105", "55", o, prec, notme}, false},
        {"rect_to_bottom", "collision_rectangle", {"95", "35", "105", "62", o, prec, notme}, true},
        {"place_arm", "place_meeting", {"84", "40", o}, true},
        {"place_notch", "place_meeting", {"99", "40", o}, false},
        {"place_bottom", "place_meeting", {"99", "61", o}, true},
    };
    Script probe;
    for (const Query& q : queries) probe.Print(q.label, q.fn, q.args);
    CGameWriter w;
    const WriterSprite s = SkeletonSample_Sprite(Json());
    // The order sets the sprite indices used below: 0 for the skeleton, 1 for the probe's box.
    SpriteWriter_Write(w, {s, SpriteWriter_SolidBox("s_probe", 2)});
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("steps"));
    const std::string skelCreate = ".code o_skel_create\n" + PrintVariable("bbox_left") + PrintVariable("bbox_top") +
                                   PrintVariable("bbox_right") + PrintVariable("bbox_bottom") + KvlText_Op("exit.i");
    WriterObject skel;
    skel.name = "o_skel";
    skel.sprite = 0;
    skel.events = {{EVENT_CREATE, 0, Vantor_AddCode(w, skelCreate, false)}};
    WriterObject prober;
    prober.name = "o_probe";
    prober.sprite = 1;
    prober.events = {{EVENT_CREATE, 0, Vantor_AddCode(w, probe.EventText("o_probe_create"), false)}};
    CWorldWriter world;
    world.objects = {skel, prober};
    WriterRoom room;
    room.name = "r_only";
    WriterInstance a;
    a.object = 0;
    a.x = 100;
    a.y = 50;
    a.id = 100005;
    // The probe's own position is left at its default because every query passes its coordinates.
    WriterInstance b;
    b.object = 1;
    b.id = 100006;
    room.instances = {a, b};
    Vantor_AddRoom(w, world, room);
    result = runGame(w, {"-headless"});
    for (const auto& [label, value] : Vantor_PrintedValues(result.output)) printed[label] = value;
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The instance's position plus or minus 20 on each axis; right and bottom are the polygon's
    // edges themselves, 120 and 70, not one pixel less.
    EXPECT_EQ(printed["bbox_left"], "80") << result.output;
    EXPECT_EQ(printed["bbox_top"], "30");
    EXPECT_EQ(printed["bbox_right"], "120");
    EXPECT_EQ(printed["bbox_bottom"], "70");
    for (const Query& q : queries) {
        // Checked before the lookup, since operator[] would insert an empty string for a label the
        // game never printed.
        ASSERT_EQ(printed.count(q.label), 1u) << q.label << "\n" << result.output;
        const std::string& got = printed[q.label];
        // place_meeting answers with a boolean, the collision functions with the instance found,
        // or -4 for none. The std::string makes this compare text rather than pointers.
        if (std::string(q.fn) == "place_meeting") EXPECT_EQ(got, q.hit ? "1" : "0") << q.label;
        else EXPECT_EQ(got, q.hit ? "ref instance 100005" : "ref instance -4") << q.label;
    }
}

} // namespace
} // namespace skeleton_collision_game_test
