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
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include <algorithm>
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

} // namespace
