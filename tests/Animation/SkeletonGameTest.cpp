// Skeleton sprites through a game file run by vantor: a kind-2 SPRT entry
// whose texts the writer stores plain loads, its instance is posed at its
// image_index when it draws, and the skeleton built-ins read the pose, the
// track-0 animation, its length as image_number, and the bounding polygon;
// animation events reach the instance as Other event 59 with event_data.
// Entries that cannot load are reported with the sprite named.
#include "tests/Animation/SkeletonSampleSprite.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SkeletonWriter.h"
#include "tests/support/ScriptText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include <algorithm>
#include <cstdlib>
#include <map>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace KvlExpr;

class SkeletonGameTest : public VantorGameTest {
protected:
    static WriterSprite SkeletonSprite(const std::string& json, int version = 3)
    {
        WriterSprite s = SkeletonSample_Sprite(json);
        s.skeletonVersion = version;
        s.skeletonPageImage = {0x89, 'P', 'N', 'G'};
        return s;
    }

    std::string WriteGame(const WriterSprite& sprite)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const int c = Vantor_AddCode(writer, Events(), false);
        CWorldWriter world;
        WriterObject o;
        o.name = "o_skel";
        o.sprite = 0;
        o.events = {{0, 0, c + 0}, {3, 0, c + 1}, {7, 59, c + 2}};
        world.objects = {o};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance i;
        i.object = 0;
        i.x = 100;
        i.y = 100;
        i.id = 100001;
        room.instances = {i};
        Vantor_AddRoom(writer, world, room);
        SpriteWriter_Write(writer, {sprite});
        return saveGame(writer);
    }

    static std::string Bone(const char* key) { return Call("ds_map_find_value", {Global("bone"), Str(key)}); }

    // Create: the animation, frames and image_number. Each step prints the
    // arm's state as the last draw posed it, then moves image_index on by
    // 15 frames; the fifth step ends the game.
    static std::string Events()
    {
        const std::string create = ".code o_create\n" + SetGlobal("bone", Call("ds_map_create")) +
                                   Print("animation", Call("skeleton_animation_get")) +
                                   Print("frames", Call("skeleton_animation_get_frames", {Str("wave")})) +
                                   Print("missing", Call("skeleton_animation_get_frames", {Str("nothing")})) +
                                   Print("number", "push.v self.$image_number$\n") + KvlText_Op("exit.i");
        const std::string step =
            ".code o_step\n" + Print("state", Call("skeleton_bone_state_get", {Str("arm"), Global("bone")})) +
            Print("angle", Bone("angle")) + Print("worldX", Bone("worldX")) + Print("worldY", Bone("worldY")) +
            Print("worldAngleX", Bone("worldAngleX")) + Print("parent", Bone("parent")) +
            Print("bounds", Call("skeleton_get_num_bounds")) + Print("polygon", Call("skeleton_get_bounds", {KvlText_PushInt(0)})) +
            "push.v global.$steps$\npush.i 15\nmul.i.v\npop.v.v self.$image_index$\n" +
            KvlText_CountTo("global.$steps$", 5, "ending") + KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(7) +
            KvlText_Op("exit.i");
        const std::string event = ".code o_event\n" +
                                  Print("event", Call("ds_map_find_value", {"push.v builtin.$event_data$\n", Str("name")})) +
                                  Print("event int", Call("ds_map_find_value", {"push.v builtin.$event_data$\n", Str("integer")})) +
                                  Print("event string", Call("ds_map_find_value", {"push.v builtin.$event_data$\n", Str("string")})) +
                                  KvlText_Op("exit.i");
        return create + step + event;
    }
};

TEST_F(SkeletonGameTest, ASkeletonSpriteLoadsAndAnimatesByImageIndex)
{
    const VantorRunResult r = run({"-game", WriteGame(SkeletonSprite(SkeletonSample_Json()))});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_EQ(r.output.find("Spine Error"), std::string::npos) << r.output;
    // "wave" lasts 1 s: 60 frames at 60 frames per second.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"animation wave", "frames 60", "missing 0", "number 60"})) << r.output;
    EXPECT_NE(r.output.find("WARNING: Could not find animation \"nothing\""), std::string::npos) << r.output;
    // The arm (setup rotation 30, at (10, 20) on the root) turns by 90
    // degrees over the second; poses drawn at frames 0, 15, 30 and 45.
    // y grows down: the arm sits 20 above the instance and its world angle
    // is the local one mirrored.
    // (The first step comes before any draw, but the room's start took the
    // instance's bounding box from its polygons, which posed it at frame 0.)
    EXPECT_TRUE(Vantor_InOrder(r.output, {"state 1", "angle 30", "worldX 110.00", "state 1", "angle 30", "worldX 110.00", "worldY 80",
                                          "worldAngleX -30.00", "parent root", "bounds 1",
                                          "polygon [ 4,\"hitbox\",90,110,110,110,110,90,90,90 ]", "angle 52.50", "angle 75",
                                          "angle 97.50"}))
        << r.output;
    // The event key at 0.5 s (frame 30) reaches Other event 59 once, with
    // the event's own values (its string the default).
    EXPECT_EQ(Vantor_Count(r.output, "event step"), 1) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"event step", "event int 3", "event string left"})) << r.output;
}

TEST_F(SkeletonGameTest, EntriesThatCannotLoadNameTheSprite)
{
    struct Case {
        const char* what;
        WriterSprite sprite;
        const char* expect;
    };
    WriterSprite scrambled = SkeletonSprite(SkeletonSample_Json());
    scrambled.skeletonJson[0] = char(0xA7);
    std::string badJson = SkeletonSample_Json();
    badJson.replace(badJson.find("\"parent\":\"root\""), 15, "\"parent\":\"nope\"");
    WriterSprite badParent = SkeletonSprite(badJson);
    WriterSprite oldVersion = SkeletonSprite(SkeletonWriter().Version("3.8.99").Bone("root", "").Json());
    const Case cases[] = {
        {"scrambled", scrambled, "Spine Error Detected: s_skel - skeleton text is stored scrambled"},
        {"unknown parent", badParent, "Spine Error Detected: s_skel - bone \"arm\": parent bone \"nope\" not found before it"},
        {"other version", oldVersion, "Spine Error Detected: s_skel - skeleton version \"3.8.99\" is not 4.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VantorRunResult r = run({"-game", WriteGame(c.sprite)});
        EXPECT_EQ(r.exitCode, 7) << r.output;
        EXPECT_NE(r.output.find(c.expect), std::string::npos) << r.output;
        // Without data the instance has no skeleton state.
        EXPECT_NE(r.output.find("state -1"), std::string::npos) << r.output;
    }
}

TEST_F(SkeletonGameTest, ShortBodiesFailTheLoadWithTheirOffset)
{
    // Texts claimed longer than the file: checked before anything is read.
    WriterSprite s = SkeletonSprite(SkeletonSample_Json());
    CGameWriter writer;
    std::vector<CGameWriter::ChunkFix> fixes;
    std::vector<uint8_t> body = SpriteWriter_Body({s}, fixes);
    const std::string json = s.skeletonJson;
    const auto at = std::search(body.begin(), body.end(), json.begin(), json.begin() + 8) - body.begin();
    ASSERT_GT(at, 24);
    // The JSON length word: 12 bytes before the text (then the atlas length
    // and the page count).
    body[size_t(at) - 12 + 3] = 0x7F;
    writer.SetChunkWithFixes("SPRT", body, fixes);
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    CWorldWriter world;
    WriterRoom room;
    room.name = "r_only";
    world.rooms = {room};
    writer.header.roomOrder = {0};
    world.WriteTo(writer);
    const VantorRunResult r = run({"-game", saveGame(writer)});
    EXPECT_NE(r.output.find("Error: SPRT chunk at offset 0x"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("run past the file"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Failed to load the game"), std::string::npos) << r.output;
}

// image_index driving the pose step by step. "loop" lasts 30 frames (0.5 s
// at 60 per second) and turns the arm by 90 degrees; its event keys sit at
// frames 0.5, 2 and 29. "once" lasts a second. Each script of `steps` runs in
// the Step event of its step (counted from 1), the default draw poses the
// skeleton after it, and Other event 59 prints "event <name> at <step>".
class SkeletonFrameSteps : public VantorGameTest {
protected:
    static std::string Json()
    {
        SkeletonWriter w;
        w.Bone("root", "").Bone("arm", "root", 10, 20, 30, 1, 1, 0, 0, "", 40);
        w.Event("e05").Event("e2").Event("e29");
        w.BoneTimeline("loop", "arm", "rotate", {{0, {0}, "", {}}, {0.5f, {90}, "", {}}});
        w.EventKey("loop", 0.5f / 60, "e05").EventKey("loop", 2.0f / 60, "e2").EventKey("loop", 29.0f / 60, "e29");
        w.BoneTimeline("once", "arm", "rotate", {{0, {0}, "", {}}, {1, {60}, "", {}}});
        return w.Json();
    }

    static std::string SetImageIndex(double index)
    {
        return "    push.d " + std::to_string(index) + "\n    conv.d.v\n    pop.v.v self.$image_index$\n";
    }

    static std::string PrintImageIndex(const std::string& label)
    {
        return "    push.v self.$image_index$\n    push.s \"" + label +
               "={0}\"\n    conv.s.v\n    call.i show_debug_message(2)\n    popz.v\n";
    }

    void Run(const Script& create, const std::vector<Script>& steps)
    {
        Script step;
        step.Raw(KvlText_AddOne("global.$steps$"));
        for (size_t k = 0; k < steps.size(); ++k) {
            const std::string skip = "not" + std::to_string(k + 1);
            step.Raw(KvlText_Unless("global.$steps$", "EQ", int(k + 1), skip)).Append(steps[k]);
            step.Raw(KvlText_Op("exit.i") + skip + ":\n");
        }
        const std::string event = ".code o_event\n    push.v global.$steps$\n    push.s \"name\"\n    conv.s.v\n"
                                  "    push.v builtin.$event_data$\n    call.i ds_map_find_value(2)\n"
                                  "    push.s \"event {0} at {1}\"\n    conv.s.v\n    call.i show_debug_message(3)\n    popz.v\n" +
                                  KvlText_Op("exit.i");
        CGameWriter writer;
        SpriteWriter_Write(writer, {SkeletonSample_Sprite(Json())});
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const int c = Vantor_AddCode(writer, create.EventText("o_create", false) + step.EventText("o_step") + event, false);
        WriterObject o;
        o.name = "o_skel";
        o.sprite = 0;
        o.events = {{0, 0, c + 0}, {3, 0, c + 1}, {7, 59, c + 2}};
        Vantor_AddOneRoom(writer, {o});
        result = run({"-game", saveGame(writer)});
        for (const auto& [label, value] : Vantor_PrintedValues(result.output)) printed[label] = value;
    }

    double Number(const std::string& label)
    {
        EXPECT_EQ(printed.count(label), 1u) << label << "\n" << result.output;
        return std::atof(printed[label].c_str());
    }

    VantorRunResult result;
    std::map<std::string, std::string> printed;
};

TEST_F(SkeletonFrameSteps, SeamsRewindsMixesAndFractionalFrameRates)
{
    Script create;
    create.Raw("    push.d 0\n    conv.d.v\n    pop.v.v self.$image_speed$\n").Do("skeleton_animation_set", {"'loop'"});
    std::vector<Script> steps(9);
    // Forward by 10 frames at a time (less than half the loop), then 28 to
    // 1: three frames forward across the seam, not 27 back. That last move
    // is longer than half the loop, so it leaves no direction behind.
    steps[0].Raw(SetImageIndex(10));
    steps[1].Raw(SetImageIndex(20));
    steps[2].Raw(SetImageIndex(28));
    steps[3].Raw(SetImageIndex(1));
    steps[4].Print("seam_frame", "skeleton_animation_get_frame", {"0"});
    steps[4].Set("bone", "ds_map_create", {}).Do("skeleton_bone_state_get", {"'arm'", "$bone"});
    steps[4].Print("seam_angle", "ds_map_find_value", {"$bone", "'angle'"});
    // A switch with no mix time starts "once" at frame 0, image_index too.
    // At 59.94 frames per second the drawing then moves 30 frames of
    // 1/59.94 s, and frames are counted at 59 a second.
    steps[4].Do("game_set_speed", {"59.94", "0"}).Do("skeleton_animation_set", {"'once'", "0"}).Raw(PrintImageIndex("reset_index"));
    steps[4].Raw(SetImageIndex(30));
    steps[5].Print("fractional_frame", "skeleton_animation_get_frame", {"0"});
    steps[5].Print("fractional_frames", "skeleton_animation_get_frames", {"'once'"});
    // Back at 60: a jump of more than half the animation leaves no
    // direction; then the track time is moved to 0.02 s and image_index goes
    // back from 10 to 8: the time cannot go below the start of an animation
    // that does not loop.
    steps[5].Do("game_set_speed", {"60", "0"}).Raw(SetImageIndex(45));
    steps[6].Raw(SetImageIndex(10));
    steps[7].Do("skeleton_animation_set_frame", {"0", "1.2"}).Raw(SetImageIndex(8));
    steps[8].Print("rewound_frame", "skeleton_animation_get_frame", {"0"});
    // With a mix time the switch leaves image_index where it was.
    steps[8].Do("skeleton_animation_mix", {"'once'", "'loop'", "0.25"}).Raw(SetImageIndex(5));
    steps[8].Do("skeleton_animation_set", {"'loop'"}).Raw(PrintImageIndex("mixed_index"));
    Run(create, steps);

    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The first pass reaches the keys at 0.5 and 2; 28 to 1 crosses 29 and
    // 0.5 once each and stops before 2.
    EXPECT_TRUE(Vantor_InOrder(result.output, {"event e05 at 1", "event e2 at 1", "event e29 at 4", "event e05 at 4"}))
        << result.output;
    EXPECT_EQ(Vantor_Count(result.output, "event e29"), 1) << result.output;
    EXPECT_EQ(Vantor_Count(result.output, "event e05"), 2) << result.output;
    EXPECT_EQ(Vantor_Count(result.output, "event e2 "), 1) << result.output;
    EXPECT_NEAR(Number("seam_frame"), 1, 1e-3);
    // One frame into the loop: 30 + 90 / 30.
    EXPECT_NEAR(Number("seam_angle"), 33, 1e-2);
    EXPECT_EQ(printed["reset_index"], "0");
    EXPECT_NEAR(Number("rewound_frame"), 0, 1e-4);
    EXPECT_EQ(printed["mixed_index"], "5");
    EXPECT_NEAR(Number("fractional_frame"), 59 * 30 / 59.94, 0.01) << result.output;
    EXPECT_EQ(printed["fractional_frames"], "59");
}

} // namespace
