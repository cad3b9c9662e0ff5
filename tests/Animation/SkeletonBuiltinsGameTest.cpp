// The skeleton built-ins through a game run by vantor: an instance of a
// skeleton sprite asks, in its Create event, for animations and their
// frames, tracks, event frames, skins, attachments, slot colours, bone data
// and state, slot maps, bounds and the sprite's name lists; each answer is
// printed and checked against the skeleton the test wrote.
#include "tests/Animation/SkeletonSampleSprite.h"
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/SkeletonWriter.h"
#include "tests/support/SpriteWriter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace skeleton_builtins_game_test {
namespace {

// Root and arm; the hand slot is magenta and shows "hand"; the skin "alt"
// alone holds "fist"; "wave" lasts 1.5 s with "step" keys at 0.5 and 1 s.
std::string Json()
{
    SkeletonWriter w;
    // The arm's setup pose is x 10, y 20, angle 30 and its length is 40; the bone queries read
    // these numbers back.
    w.Bone("root", "").Bone("arm", "root", 10, 20, 30, 1, 1, 0, 0, "", 40);
    // Slot order counts: the slot lists are read by position, hand at 1 and box at 2, and later
    // slots are drawn over earlier ones, which decides the order skeleton_find_slot answers in.
    w.Slot("body", "root", "body").Slot("hand", "arm", "hand", "ff00ffff").Slot("box", "root", "hitbox");
    w.Region("default", "body", "body", 0, 0, 0, 1, 1, 20, 20).Region("default", "hand", "hand", 5, 0, 0, 1, 1, 10, 10);
    w.BoundingBox("default", "box", "hitbox", 4, {-10, -10, 10, -10, 10, 10, -10, 10});
    // alt has a hand of its own but nothing for body or box, so a test can tell a skin's own
    // attachments from those that come from default.
    w.Region("alt", "hand", "hand", 0, 0, 0, 1, 1, 10, 10).Region("alt", "hand", "fist", 0, 0, 0, 1, 1, 10, 10, "hand");
    w.Event("step", 3, 0.5f, "left");
    w.BoneTimeline("wave", "arm", "rotate", {{0, {0}, "", {}}, {1.5f, {90}, "", {}}});
    // With 60 frames to a second (wave's 1.5 s count as 90) these keys fall on frames 30 and 60.
    w.EventKey("wave", 0.5f, "step").EventKey("wave", 1, "step");
    w.BoneTimeline("idle", "arm", "rotate", {{0, {0}, "", {}}, {1, {0}, "", {}}});
    return w.Json();
}

// Writes a game with one sprite, one object and one room, runs it and collects the printed values
// by label, so a test only lists calls and compares answers. RunCreate must come before result or
// printed is read.
class SkeletonBuiltinsGame : public ScriptedGame {
protected:
    // The calls of create run in the Create event of an instance of the
    // skeleton sprite, after the calls of init in the game's initialiser
    // (outside any instance).
    void RunCreate(const Script& create, const Script& init = Script())
    {
        CGameWriter w;
        const WriterSprite s = SkeletonSample_Sprite(Json());
        // The only sprite gets index 0, which o.sprite and the scripts' sprite arguments use;
        // index 1 is already out of range.
        SpriteWriter_Write(w, {s});
        Vantor_AddInit(w, init.EventText("kvl_Script_init", false));
        WriterObject o;
        o.name = "o_skel";
        o.sprite = 0;
        o.events = {{EVENT_CREATE, 0, Vantor_AddCode(w, create.EventText("o_create"), false)}};
        Vantor_AddOneRoom(w, {o});
        result = runGame(w, {"-headless"});
        // A label printed twice keeps its last value, so labels have to be unique within a test.
        for (const auto& [label, value] : Vantor_PrintedValues(result.output)) printed[label] = value;
    }
    double Number(const std::string& label)
    {
        // operator[] below would make an empty entry for a missing label and atof would turn it
        // into 0, so the label is checked first and the game's output shown.
        EXPECT_EQ(printed.count(label), 1u) << label << "\n" << result.output;
        return std::atof(printed[label].c_str());
    }
};

// All calls act on one instance in one Create event, so their order matters: a position or frame
// set on track 0 stays until the next set, and track 1 is filled, read and then cleared.
TEST_F(SkeletonBuiltinsGame, AnimationsTracksAndEventFrames)
{
    Script s;
    s.Print("duration", "skeleton_animation_get_duration", {"'wave'"})
        .Print("frames", "skeleton_animation_get_frames", {"'wave'"})
        .Print("duration_missing", "skeleton_animation_get_duration", {"'nope'"})
        .Print("looping", "skeleton_animation_is_looping", {"0"})
        .Do("skeleton_animation_set_position", {"0", "1.25"})
        .Print("frame_125", "skeleton_animation_get_frame", {"0"})
        .Print("position_125", "skeleton_animation_get_position", {"0"})
        .Do("skeleton_animation_set_position", {"0", "-0.25"})
        .Print("frame_m025", "skeleton_animation_get_frame", {"0"})
        .Do("skeleton_animation_set_frame", {"0", "100"})
        .Print("frame_wrapped", "skeleton_animation_get_frame", {"0"})
        .Print("set_ext", "skeleton_animation_set_ext", {"'idle'", "1", "0"})
        .Print("track1", "skeleton_animation_get_ext", {"1"})
        .Print("track_negative", "skeleton_animation_get_ext", {"-1"})
        .Print("looping1", "skeleton_animation_is_looping", {"1"})
        .Print("finished1", "skeleton_animation_is_finished", {"1"})
        .Do("skeleton_animation_clear", {"1"})
        .Print("cleared", "skeleton_animation_get_ext", {"1"})
        .Print("events", "skeleton_animation_get_event_frames", {"'wave'", "'step'"})
        .Print("events_unknown", "skeleton_animation_get_event_frames", {"'wave'", "'jump'"})
        .Print("events_noanim", "skeleton_animation_get_event_frames", {"'nope'", "'step'"})
        .Print("events_none", "skeleton_animation_get_event_frames", {"'idle'", "'step'"});
    RunCreate(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NEAR(Number("duration"), 1.5, 1e-6);
    EXPECT_EQ(printed["frames"], "90");
    EXPECT_EQ(printed["duration_missing"], "0");
    EXPECT_NE(result.output.find("WARNING: Could not find animation \"nope\""), std::string::npos) << result.output;
    EXPECT_EQ(printed["looping"], "1");
    // 1.25 keeps its fraction: frame 22 of 90; -0.25 counts from the end: 67.
    EXPECT_NEAR(Number("frame_125"), 22, 1e-3);
    // Printed to two places: 0.24 (21 / 90 would print 0.23).
    EXPECT_NEAR(Number("position_125"), 22.0 / 90.0, 0.005);
    // Three quarters of 90 is 67.5, and the fraction is dropped.
    EXPECT_NEAR(Number("frame_m025"), 67, 1e-3);
    // Frame 100 wraps past the 90 frames of wave: 100 - 90 = 10.
    EXPECT_NEAR(Number("frame_wrapped"), 10, 1e-3);
    EXPECT_EQ(printed["set_ext"], "1");
    EXPECT_EQ(printed["track1"], "idle");
    EXPECT_EQ(printed["track_negative"], "");
    // Track 1 was started with loop 0, while track 0 answered 1 above. It is not finished either,
    // as it is read in the same event that started it.
    EXPECT_EQ(printed["looping1"], "0");
    EXPECT_EQ(printed["finished1"], "0");
    EXPECT_EQ(printed["cleared"], "");
    EXPECT_EQ(printed["events"], "[ 30,60 ]");
    // Nothing found is answered with an array holding a single -1, whether the event, the
    // animation or the keys are missing; the warnings below tell an unknown event from an
    // animation without events.
    EXPECT_EQ(printed["events_unknown"], "[ -1 ]");
    EXPECT_EQ(printed["events_noanim"], "[ -1 ]");
    EXPECT_EQ(printed["events_none"], "[ -1 ]");
    EXPECT_NE(result.output.find("WARNING: Could not find event with name \"jump\" in animation \"wave\""), std::string::npos);
    EXPECT_NE(result.output.find("WARNING: Could not find any events in animation \"idle\""), std::string::npos);
}

// The calls form one long sequence on a single instance. The hand's attachment is changed, cleared
// and then restored by the skin change. The map bone is filled again and again, so a value read
// from it depends on the call just before.
TEST_F(SkeletonBuiltinsGame, SkinsAttachmentsSlotsBonesBoundsAndLists)
{
    Script s;
    s.Print("skin", "skeleton_skin_get", {})
        .Print("attachment", "skeleton_attachment_get", {"'hand'"})
        // "fist" only the inactive skin "alt" defines: shown all the same.
        .Print("set_fist", "skeleton_attachment_set", {"'hand'", "'fist'"})
        .Print("fist", "skeleton_attachment_get", {"'hand'"})
        .Do("skeleton_attachment_set", {"'nope'", "'fist'"})
        .Do("skeleton_attachment_set", {"'hand'", "-1"})
        .Print("cleared", "skeleton_attachment_get", {"'hand'"})
        .Set("list", "ds_list_create", {})
        .Do("skeleton_slot_data_instance", {"$list"})
        .Set("map", "ds_list_find_value", {"$list", "1"})
        .Print("slot_name", "ds_map_find_value", {"$map", "'name'"})
        .Print("slot_bone", "ds_map_find_value", {"$map", "'bone'"})
        .Print("slot_attachment", "ds_map_find_value", {"$map", "'attachment'"})
        .Print("skin_set", "skeleton_skin_set", {"'alt'"})
        .Print("skin_alt", "skeleton_skin_get", {})
        .Print("attachment_alt", "skeleton_attachment_get", {"'hand'"})
        .Print("colour", "skeleton_slot_colour_get", {"'hand'"})
        .Print("colour_unknown", "skeleton_slot_colour_get", {"'nope'"})
        .Do("skeleton_slot_colour_set", {"'hand'", "65280", "0.5"})
        .Print("colour_set", "skeleton_slot_colour_get", {"'hand'"})
        .Print("alpha_set", "skeleton_slot_alpha_get", {"'hand'"})
        .Print("alpha_unknown", "skeleton_slot_alpha_get", {"'nope'"})
        .Set("bone", "ds_map_create", {})
        .Print("data_get", "skeleton_bone_data_get", {"'arm'", "$bone"})
        .Print("length", "ds_map_find_value", {"$bone", "'length'"})
        .Print("setup_angle", "ds_map_find_value", {"$bone", "'angle'"})
        .Print("parent", "ds_map_find_value", {"$bone", "'parent'"})
        .Do("skeleton_bone_data_get", {"'root'", "$bone"})
        .Print("root_parent", "ds_map_find_value", {"$bone", "'parent'"})
        .Set("change", "ds_map_create", {})
        .Do("ds_map_add", {"$change", "'x'", "15"})
        .Print("data_set", "skeleton_bone_data_set", {"'arm'", "$change"})
        .Do("skeleton_bone_data_get", {"'arm'", "$bone"})
        .Print("new_x", "ds_map_find_value", {"$bone", "'x'"})
        .Print("kept_y", "ds_map_find_value", {"$bone", "'y'"})
        .Set("turn", "ds_map_create", {})
        .Do("ds_map_add", {"$turn", "'angle'", "45"})
        .Print("state_set", "skeleton_bone_state_set", {"'arm'", "$turn"})
        .Do("skeleton_bone_state_get", {"'arm'", "$bone"})
        .Print("state_angle", "ds_map_find_value", {"$bone", "'angle'"})
        .Print("draw_set", "skeleton_collision_draw_set", {"1"})
        .Print("minmax", "skeleton_get_minmax", {})
        .Set("names", "ds_list_create", {})
        .Do("skeleton_animation_list", {"0", "$names"})
        .Do("skeleton_skin_list", {"0", "$names"})
        .Do("skeleton_bone_list", {"0", "$names"})
        .Do("skeleton_slot_list", {"0", "$names"})
        .Print("names_size", "ds_list_size", {"$names"});
    // Two animations, two skins, two bones and three slots make nine names in one list, as each
    // list call appends to it.
    for (int i = 0; i < 9; ++i) s.Print("name" + std::to_string(i), "ds_list_find_value", {"$names", std::to_string(i)});
    // The box (drawn last) and the body hold the instance's origin; nothing
    // is far off.
    s.Set("found", "ds_list_create", {})
        .Print("find_result", "skeleton_find_slot", {"0", "0", "$found"})
        .Print("found_size", "ds_list_size", {"$found"})
        .Print("found0", "ds_list_find_value", {"$found", "0"})
        .Print("found1", "ds_list_find_value", {"$found", "1"})
        .Do("skeleton_find_slot", {"50", "50", "$found"})
        .Print("found_far", "ds_list_size", {"$found"});
    s.Set("slots", "ds_list_create", {})
        .Do("skeleton_slot_data", {"0", "$slots"})
        .Set("boxmap", "ds_list_find_value", {"$slots", "2"})
        .Print("box_attachment", "ds_map_find_value", {"$boxmap", "'attachment'"});
    RunCreate(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(printed["skin"], "default");
    EXPECT_EQ(printed["attachment"], "hand");
    EXPECT_EQ(printed["set_fist"], "1");
    EXPECT_EQ(printed["fist"], "fist");
    EXPECT_EQ(printed["cleared"], "");
    EXPECT_EQ(printed["slot_name"], "hand");
    EXPECT_EQ(printed["slot_bone"], "arm");
    // The attachment was cleared with -1 just before the list was filled. The slot map answers
    // this word for an empty slot, where skeleton_attachment_get answers an empty string.
    EXPECT_EQ(printed["slot_attachment"], "(none)");
    EXPECT_EQ(printed["skin_set"], "1");
    EXPECT_EQ(printed["skin_alt"], "alt");
    // The new skin puts the slots back to their setup attachments.
    EXPECT_EQ(printed["attachment_alt"], "hand");
    // This is 0xFFFF00FF: alpha in the top byte, then blue, green and red, so the setup colour
    // ff00ffff comes back in another byte order.
    EXPECT_EQ(printed["colour"], "4294902015");
    EXPECT_EQ(printed["colour_unknown"], "4294967295");
    // 0xFF00FF00 is 65280 with a full top byte: the alpha of 0.5 does not show in the colour and
    // has to be read with skeleton_slot_alpha_get.
    EXPECT_EQ(printed["colour_set"], "4278255360");
    EXPECT_NEAR(Number("alpha_set"), 0.5, 1e-6);
    EXPECT_EQ(printed["alpha_unknown"], "1");
    EXPECT_EQ(printed["data_get"], "1");
    EXPECT_EQ(printed["length"], "40");
    EXPECT_EQ(printed["setup_angle"], "30");
    EXPECT_EQ(printed["parent"], "root");
    // The map still held root from the arm; the root bone has no parent and writes an empty name
    // over it.
    EXPECT_EQ(printed["root_parent"], "");
    EXPECT_EQ(printed["data_set"], "1");
    EXPECT_EQ(printed["new_x"], "15");
    // The change map had only x, so y keeps its setup value of 20.
    EXPECT_EQ(printed["kept_y"], "20");
    EXPECT_EQ(printed["state_set"], "1");
    // The angle in the state map replaces the setup angle of 30 rather than adding to it, which
    // would give 75.
    EXPECT_EQ(printed["state_angle"], "45");
    EXPECT_EQ(printed["draw_set"], "1");
    // The square that the hitbox and the body share. The hand hangs on the arm, by now at x 15, y
    // 20, outside this square, and does not widen it.
    EXPECT_EQ(printed["minmax"], "[ -10,-10,10,10 ]");
    // The order is that of the list calls (animations, skins, bones, slots) and, within each, the
    // order in which Json adds them. Reordering either one changes this list.
    const std::vector<std::string> names = {"wave", "idle", "default", "alt", "root", "arm", "body", "hand", "box"};
    EXPECT_EQ(printed["names_size"], "9");
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(printed["name" + std::to_string(i)], names[i]) << i;
    EXPECT_EQ(printed["box_attachment"], "hitbox");
    // The call returns an empty array; the slots it finds go into the list passed to it.
    EXPECT_EQ(printed["find_result"], "[  ]");
    EXPECT_EQ(printed["found_size"], "2");
    EXPECT_EQ(printed["found0"], "box");
    EXPECT_EQ(printed["found1"], "body");
    // The same list held two names before, so 0 shows that a search empties it first, unlike the
    // name lists.
    EXPECT_EQ(printed["found_far"], "0");
}

// Skins made by scripts: skeleton_skin_create joins the data's skins of the
// names given (a warning for a name that is none) into a struct that
// skeleton_skin_set shows (answering -1) and that outlives a collection
// while shown; a named skin replaces it.
TEST_F(SkeletonBuiltinsGame, SkinStructsJoinTheDataSkins)
{
    // Overwriting mix drops the script's own reference to the struct, so the first gc_collect
    // tests that the instance showing the skin keeps it alive. The second gc_collect runs after
    // the named skin has taken its place.
    Script s;
    // One name exists and one does not, so the join must keep alt and only warn about nope.
    s.Set("names", "string_split", {"'alt,nope'", "','"})
        .Set("mix", "skeleton_skin_create", {"'mix'", "$names"})
        .Print("kind", "typeof", {"$mix"})
        .Print("before", "skeleton_skin_get", {})
        .Print("set_struct", "skeleton_skin_set", {"$mix"})
        .Print("shown", "skeleton_skin_get", {})
        // "fist" is alt's; the body's setup attachment comes from the
        // default skin, as for any skin without it.
        .Print("set_fist", "skeleton_attachment_set", {"'hand'", "'fist'"})
        .Print("fist", "skeleton_attachment_get", {"'hand'"})
        .Print("body", "skeleton_attachment_get", {"'body'"})
        .Set("mix", "string", {"'dropped'"})
        .Do("gc_collect", {})
        .Print("kept", "skeleton_skin_get", {})
        .Print("kept_fist", "skeleton_attachment_get", {"'hand'"})
        .Print("set_name", "skeleton_skin_set", {"'default'"})
        .Print("named", "skeleton_skin_get", {})
        .Do("gc_collect", {});
    RunCreate(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // set_struct is -1 and set_name is 1: the answer tells a struct from a name, not failure from
    // success.
    const std::pair<const char*, const char*> expected[] = {
        {"kind", "struct"}, {"before", "default"}, {"set_struct", "-1"}, {"shown", "mix"}, {"set_fist", "1"}, {"fist", "fist"},
        {"body", "body"}, {"kept", "mix"}, {"kept_fist", "fist"}, {"set_name", "1"}, {"named", "default"},
    };
    for (const auto& [label, value] : expected) EXPECT_EQ(printed[label], value) << label;
    EXPECT_NE(result.output.find("Skin nope not found in skeleton"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Skin alt not found"), std::string::npos) << result.output;
}

// Every skeleton built-in takes its arguments through one path: outside an
// instance, with too few arguments, with a sprite reference out of range or
// with a skin list of the wrong kind, each raises its text naming the
// built-in.
TEST_F(SkeletonBuiltinsGame, ArgumentRefusalsNameTheBuiltIn)
{
    struct Case {
        std::string call;
        std::vector<std::string> args;
        std::string error;
    };
    // These have enough arguments, which leaves the missing instance as the reason for the
    // refusal.
    const std::vector<Case> outside = {
        {"skeleton_animation_get", {}, "skeleton_animation_get() must be called in an instance context"},
        {"skeleton_bone_state_get", {"'arm'", "0"}, "skeleton_bone_state_get() must be called in an instance context"},
        {"skeleton_skin_create", {"'x'", "0"}, "skeleton_skin_create() must be called in an instance context"},
    };
    // With one sprite, -1 and 1 lie just outside the range on either side. Those cases pass list 0
    // though no list was made, so the sprite has to be checked before the list. The last case
    // turns this round: a valid sprite with a list that does not exist.
    const std::vector<Case> inside = {
        {"skeleton_animation_set", {}, "skeleton_animation_set() - wrong number of arguments"},
        {"skeleton_animation_mix", {"'wave'", "'idle'"}, "skeleton_animation_mix() - wrong number of arguments"},
        {"skeleton_bone_state_get", {"'arm'"}, "skeleton_bone_state_get() - wrong number of arguments"},
        {"skeleton_slot_colour_set", {"'hand'", "255"}, "skeleton_slot_colour_set() - wrong number of arguments"},
        {"skeleton_skin_create", {"'x'"}, "skeleton_skin_create() - wrong number of arguments"},
        {"draw_skeleton_instance", {"0", "'wave'", "''", "0"}, "draw_skeleton_instance() - wrong number of arguments"},
        {"skeleton_find_slot", {"0", "0"}, "skeleton_find_slot() - wrong number of arguments"},
        {"skeleton_bone_list", {"1", "0"}, "skeleton_bone_list argument 1 invalid reference to (sprite) - requested 1 max is 1"},
        {"skeleton_slot_data", {"-1", "0"}, "skeleton_slot_data argument 1 invalid reference to (sprite) - requested -1 max is 1"},
        {"skeleton_skin_create", {"'x'", "5"}, "skeleton_skin_create argument 2 incorrect type (number) expecting an Array"},
        {"skeleton_skin_create", {"'x'", "$numbers"},
         "skeleton_skin_create argument 2 [array element 0] incorrect type (number) expecting a String"},
        {"skeleton_slot_list", {"0", "99"}, "Data structure with index does not exist."},
    };
    // Labels each call with the prefix and its row, such as inside3, which is how the loop below
    // finds a row's answer again. Try keeps an error from ending the script, so all rows can run
    // in one game.
    auto cases = [](Script& s, const std::vector<Case>& table, const std::string& prefix) {
        for (size_t i = 0; i < table.size(); ++i)
            s.Try([&](Script& t) { t.Do(table[i].call, table[i].args); }, prefix + std::to_string(i));
    };
    Script init, create;
    cases(init, outside, "outside");
    // One element holding 5: a real array, so it passes the first type check and fails on element
    // 0.
    create.Set("numbers", "array_create", {"1", "5"});
    cases(create, inside, "inside");
    RunCreate(create, init);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const auto& [table, prefix] : {std::make_pair(&outside, "outside"), std::make_pair(&inside, "inside")})
        for (size_t i = 0; i < table->size(); ++i) {
            const std::string label = prefix + std::to_string(i);
            EXPECT_EQ(printed.count(label), 1u) << label << "\n" << result.output;
            EXPECT_NE(printed[label].find((*table)[i].error), std::string::npos) << (*table)[i].call << ": " << printed[label];
        }
}

} // namespace
} // namespace skeleton_builtins_game_test
