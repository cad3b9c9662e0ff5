// The layer built-ins through a game run by vantor: a room with an instance
// layer, an asset layer and a background layer answers the general, query,
// instance, background and sprite built-ins of its Create event; queued
// removals show in the next step; another room is reached as the target
// room; the raised texts end the game with their message.
#include "tests/support/FontWriter.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace layer_builtins_game_test {
namespace {

using namespace KvlExpr;

// The layer references and element ids the scripts keep.
std::string G(const std::string& name) { return Global(name); }
// Returns script text and runs nothing itself. The tests join such pieces with + and the game
// carries them out in that order once it runs, so a global has to be set earlier in the text than
// the pieces that read it through G.
std::string Set(const std::string& name, const std::string& value) { return SetGlobal(name, value); }
// The depth variable of the instance with that id.
std::string DepthOf(int id) { return Num(id) + "push.v stacktop.$depth$\n"; }

// Each test assembles a game file, runs vantor on it and compares the printed output with the
// expected lines. A value under test therefore has to be printed by the script under a label, and
// state is handed from the Create event to the later Step through globals such as "made" or "spr".
class LayerBuiltinsGameTest : public VantorGameTest {
protected:
    // Room r_first: layer "Instances" (id 3, depth 0) holding o_a (100001)
    // and o_b (100002), "Assets" (id 2, depth 100) holding the sprite
    // element "blue", "Background" (id 1, depth 200); the room r_other
    // has one layer "Far" (id 7, depth 10). o_a runs
    // `create` in its Create event and `later` in its second Step, then the
    // game ends with code 0. The sprite s_two has two frames; with a font,
    // the box font fnt_box is font 0. With particles, "Assets" also holds the
    // particle element "ps_fire" (system handle 5, asset 2, at 12, 13).
    VantorRunResult RunGame(const std::string& create, const std::string& later = "", bool withFont = false, bool withParticles = false)
    {
        // The pieces refer to each other by index: the events need the code index, the instances
        // need the object order, the sprite elements need the sprite order. Reordering a list
        // below means changing the numbers that point into it.
        CGameWriter writer;
        // The font is optional because font checks compare against the number of fonts. Without it
        // even font 0 is refused with "max is 0"; with it font 0 is valid and font 1 is refused
        // with "max is 1".
        if (withFont) {
            WriterFontSheet sheet;
            WriterFont box = FontWriter_BoxFont(u" ab", 6, 15, 10, sheet);
            box.name = "fnt_box";
            FontWriter_Write(writer, {box}, {sheet});
        }
        // The Step code counts in this global, so it has to hold a number before the first Step
        // runs.
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        // Two code entries in one text, each closed with its own exit. The first Step brings the
        // counter to 1 and falls through to the exit; the second brings it to 2 and jumps to
        // "ending", where `later` runs and the game ends. The step in between lets the work queued
        // by `create` be carried out before `later` looks at it.
        const std::string code = ".code a_create\n" + create + KvlText_Op("exit.i") + ".code a_step\n" +
                                 KvlText_CountTo("global.$steps$", 2, "ending") + KvlText_Op("exit.i") + "ending:\n" + later +
                                 KvlText_GameEnd(0) + KvlText_Op("exit.i");
        // Gives the index of the first entry, a_create. a_step follows it as c + 1, which the
        // event table of o_a relies on, so the order of the two .code blocks matters.
        const int c = Vantor_AddCode(writer, code, false);
        // Becomes sprite 0, the index used by the "blue" element and by the sprites and
        // backgrounds the scripts make. The frame count matters too: background image indices wrap
        // by it.
        WriterSprite s;
        s.name = "s_two";
        s.width = s.height = 4;
        // The right and bottom edges are inclusive, so a side of 4 pixels ends at 3.
        s.right = s.bottom = 3;
        WriterPageEntry p;
        p.width = p.cropWidth = p.fullWidth = 4;
        p.height = p.cropHeight = p.fullHeight = 4;
        s.frames = {p, p};
        SpriteWriter_Write(writer, {s});
        CWorldWriter world;
        WriterObject a, b;
        a.name = "o_a";
        // The first entry is the Create event and the second the Step event. o_b gets no events:
        // it is there to be looked up, moved and hidden by the scripts of o_a.
        a.events = {{0, 0, c}, {3, 0, c + 1}};
        b.name = "o_b";
        world.objects = {a, b};
        WriterRoom first;
        first.name = "r_first";
        WriterInstance ia;
        ia.object = 0;
        ia.id = 100001;
        // A copy of the first instance, so the object and the id both have to be replaced; a kept
        // id would give two instances the same one.
        WriterInstance ib = ia;
        ib.object = 1;
        ib.id = 100002;
        first.instances = {ia, ib};
        // The numbers after the name are id, file kind and depth, and the first two are easily
        // swapped: "Instances" is id 3 of kind 2, while "Assets" is id 2 of kind 3. Tests that
        // print a layer's id expect these values, such as "by name 2" for "Assets".
        WriterLayer instances = WriterLayer_Make("Instances", 3, 2, 0);
        // The layer refers to the room's instances by id, so this list has to agree with the ids
        // given to ia and ib above.
        instances.instances = {100001, 100002};
        WriterLayer assets = WriterLayer_Make("Assets", 2, 3, 100);
        WriterLayerSprite blue;
        blue.name = "blue";
        blue.sprite = 0;
        // A position no script sets, so reading 30 shows that a lookup by name reached the element
        // from the file and not one made by the script.
        blue.x = 30;
        assets.sprites = {blue};
        // Left out by default because other tests count what lies on "Assets": the element test
        // expects 3, which is "blue" plus one made sprite and one made background.
        if (withParticles) {
            WriterLayerParticles fire;
            fire.name = "ps_fire";
            fire.handle = 5;
            fire.asset = 2;
            fire.x = 12;
            fire.y = 13;
            assets.particles = {fire};
        }
        const WriterLayer back = WriterLayer_Make("Background", 1, 1, 200);
        // The braces copy the layers, so their records have to be complete by now; a later change
        // to `assets` would not reach the room. The same holds for the rooms copied into
        // `world.rooms` below.
        first.layers = {instances, assets, back};
        WriterRoom other;
        other.name = "r_other";
        // Id 7 is the highest layer id in the file although it belongs to the other room. Layers
        // made at run time continue from it, which is why the first one made in r_first is
        // expected as id 8 with the name "_layer_8".
        const WriterLayer far = WriterLayer_Make("Far", 7, 2, 10);
        other.layers = {far};
        world.rooms = {first, other};
        // r_first comes first and so is the room the game starts in. r_other is room 1, the number
        // the target room test passes.
        writer.header.roomOrder = {0, 1};
        // Lies above the ids 100001 and 100002 used in the room, leaving them clear of ids handed
        // out while the game runs.
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        return run({"-game", saveGame(writer)});
    }
};

TEST_F(LayerBuiltinsGameTest, LayersAreFoundMadeNamedTypedAndChanged)
{
    // The later results depend on the earlier calls. Four layers are made before the count, so
    // "all" is 3 + 4 = 7, and the destroy comes last to keep that count. A UI type comes from the
    // name: "my_gui_layer" gives 2 and "gui_gui_layer_main" gives 4, while "GUI_LAYER" stays an
    // ordinary type 1, so this match heeds letter case although lookups by name do not. The third
    // argument of the second layer_create changes nothing.
    const std::string create =
        Set("made", Call("layer_create", {Num(-50)})) + Print("made name", Call("layer_get_name", {G("made")})) +
        Print("made id", Call("real", {G("made")})) + Print("made type", Call("layer_get_type", {G("made")})) +
        Set("view", Call("layer_create", {Num(60), Str("my_gui_layer"), Num(99)})) +
        Print("view type", Call("layer_get_type", {G("view")})) +
        Print("gui type", Call("layer_get_type", {Call("layer_create", {Num(70), Str("gui_gui_layer_main")})})) +
        Print("upper type", Call("layer_get_type", {Call("layer_create", {Num(80), Str("GUI_LAYER")})})) +
        // Names are compared ignoring case; the first in list order wins.
        Print("by name", Call("real", {Call("layer_get_id", {Str("assets")})})) +
        Print("no name", Call("real", {Call("layer_get_id", {Str("nothing")})})) +
        Print("exists", Call("layer_exists", {Str("BACKGROUND")})) + Print("exists id", Call("layer_exists", {Num(9999)})) +
        Print("depth", Call("layer_get_depth", {Str("Assets")})) +
        Do(Call("layer_x", {Str("Assets"), Num(12.5)})) + Print("x", Call("layer_get_x", {Str("Assets")})) +
        // A layer of type 2 without a UI layer keeps its offsets.
        Print("view x result", Call("layer_x", {G("view"), Num(5)})) + Print("view x", Call("layer_get_x", {G("view")})) +
        Do(Call("layer_vspeed", {G("view"), Num(-3)})) + Print("vspeed", Call("layer_get_vspeed", {G("view")})) +
        Do(Call("layer_script_begin", {Str("Assets"), Num(3)})) +
        Print("script", Call("layer_get_script_begin", {Str("Assets")})) +
        Print("shader", Call("real", {Call("layer_get_shader", {Str("Assets")})})) +
        Print("at depth", Call("array_length", {Call("layer_get_id_at_depth", {Num(100)})})) +
        Print("at empty depth", Call("real", {Call("array_get", {Call("layer_get_id_at_depth", {Num(12345)}), Num(0)})})) +
        Print("all", Call("array_length", {Call("layer_get_all")})) +
        // layer_depth moves a type 1 layer and queues its instances.
        Do(Call("layer_depth", {Str("Instances"), Num(150)})) + Print("moved depth", Call("layer_get_depth", {Str("Instances")})) +
        Print("first now", Call("real", {Call("array_get", {Call("layer_get_id_at_depth", {Num(150)}), Num(0)})})) +
        Do(Call("layer_force_draw_depth", {Num(1), Num(20000)})) + Print("forced", Call("layer_get_forced_depth")) +
        Do(Call("layer_force_draw_depth", {Num(0), Num(-20000)})) + Print("forced off", Call("layer_is_draw_depth_forced")) +
        Print("forced depth", Call("layer_get_forced_depth")) +
        Print("flexpanel", Call("layer_get_flexpanel_node", {Str("Assets")})) +
        Do(Call("layer_destroy", {Str("Background")})) + Print("destroyed", Call("layer_exists", {Str("Background")}));
    // After the deferred step the instances stay on their moved layer.
    const std::string later = Print("instance depth", DepthOf(100002)) +
                              Print("still on it", Call("layer_has_instance", {Str("Instances"), Num(100002)})) +
                              Print("layer depth", Call("layer_get_depth", {Str("Instances")}));
    // `later` runs in the second Step, after the instances queued by layer_depth have been
    // handled; their depth is read there and not in the Create event.
    const VantorRunResult r = RunGame(create, later);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The closing newline in each text keeps a longer number from passing as a shorter one. A
    // forced depth is limited to 16000 either way, so 20000 reads 16000, and -20000 reads -16000
    // even though that call turns forcing off. A depth without layers gives an array holding -1,
    // not an empty one.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"made name _layer_8\n", "made id 8\n", "made type 1\n", "view type 2\n", "gui type 4\n",
                                          "upper type 1\n", "by name 2\n", "no name -1\n", "exists 1\n", "exists id 0\n",
                                          "depth 100\n", "x 12.50\n", "view x result -1\n", "view x 0\n", "vspeed -3\n",
                                          "script 3\n", "shader -1\n", "at depth 1\n", "at empty depth -1\n", "all 7\n",
                                          "moved depth 150\n", "first now 3\n", "forced 16000\n", "forced off 0\n",
                                          "forced depth -16000\n", "flexpanel undefined\n", "destroyed 0\n",
                                          "instance depth 150\n", "still on it 1\n", "layer depth 150\n"}));
}

// Made layers take their place in the room's depth order: in front of all,
// between two, behind all, and after the layers already at their depth.
TEST_F(LayerBuiltinsGameTest, MadeLayersTakeTheirPlaceInDepthOrder)
{
    // The layers are made out of depth order on purpose, so appending them would fail the test.
    // "Same" shares depth 100 with "Assets" and has to come after it.
    std::string create = Do(Call("layer_create", {Num(150), Str("Mid")})) + Do(Call("layer_create", {Num(-10), Str("Front")})) +
                         Do(Call("layer_create", {Num(250), Str("Back")})) + Do(Call("layer_create", {Num(100), Str("Same")})) +
                         Set("all", Call("layer_get_all"));
    // The first argument is the format text and the rest fill its slots: {0} to {6} take the seven
    // layer names (three from the file, four made) and {7} takes one depth. Adding a layer means
    // changing the slots, the loop bound and the expected line together.
    std::vector<std::string> shown{Str("order {0} {1} {2} {3} {4} {5} {6} | {7}")};
    for (int i = 0; i < 7; ++i) shown.push_back(Call("layer_get_name", {Call("array_get", {G("all"), Num(i)})}));
    // Entry 4 of the sorted list is "Mid": Front -10, Instances 0, Assets 100, Same 100, then Mid
    // at 150. Reading its depth shows that the array holds usable layer references.
    shown.push_back(Call("layer_get_depth", {Call("array_get", {G("all"), Num(4)})}));
    create += Do(Call("show_debug_message", shown));
    const VantorRunResult r = RunGame(create);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // One printed line carries the whole order, so a single search checks every position at once.
    EXPECT_NE(r.output.find("order Front Instances Assets Same Mid Background Back | 150\n"), std::string::npos) << r.output;
}

TEST_F(LayerBuiltinsGameTest, ElementsAreMadeReadChangedAndQueuedForRemoval)
{
    // The order of the calls carries meaning. The index checks need the two frames of s_two, so
    // they come before the background is changed to sprite 3, a number the game has no sprite for
    // and which is kept as given. The destroy comes last, and the reads after it look at an
    // element that is queued but still on its layer.
    const std::string create =
        Set("spr", Call("layer_sprite_create", {Str("Assets"), Num(10), Num(20), Num(0)})) +
        Print("sprite x", Call("layer_sprite_get_x", {G("spr")})) + Print("sprite y", Call("layer_sprite_get_y", {G("spr")})) +
        Print("sprite blend", Call("layer_sprite_get_blend", {G("spr")})) +
        Print("sprite exists", Call("layer_sprite_exists", {Str("Assets"), G("spr")})) +
        Print("by name x", Call("layer_sprite_get_x", {Call("layer_sprite_get_id", {Str("Assets"), Str("BLUE")})})) +
        Do(Call("layer_sprite_x", {G("spr"), Num(44)})) + Do(Call("layer_sprite_angle", {G("spr"), Num(90)})) +
        Print("moved x", Call("layer_sprite_get_x", {G("spr")})) + Print("angle", Call("layer_sprite_get_angle", {G("spr")})) +
        Print("type", Call("layer_get_element_type", {G("spr")})) +
        Print("on layer", Call("layer_get_element_layer", {G("spr")})) +
        Set("bg", Call("layer_background_create", {Str("Assets"), Num(0)})) +
        Print("bg blend", Call("layer_background_get_blend", {G("bg")})) +
        Do(Call("layer_background_index", {G("bg"), Num(-1)})) + Print("wrapped", Call("layer_background_get_index", {G("bg")})) +
        Do(Call("layer_background_index", {G("bg"), Num(5.5)})) + Print("wrapped 2", Call("layer_background_get_index", {G("bg")})) +
        Do(Call("layer_background_change", {G("bg"), Num(3)})) + Print("bg sprite", Call("real", {Call("layer_background_get_sprite", {G("bg")})})) +
        Print("bg id sprite", Call("real", {Call("layer_background_get_sprite", {Call("layer_background_get_id", {Str("Assets")})})})) +
        // Another kind's id reads the getter's own default.
        Print("bg as sprite", Call("layer_sprite_get_xscale", {G("bg")})) +
        Print("sprite as bg", Call("layer_background_get_xscale", {G("spr")})) +
        Print("elements", Call("array_length", {Call("layer_get_all_elements", {Str("Assets")})})) +
        // Destroyed in the current room: queued, read as gone at once.
        Do(Call("layer_sprite_destroy", {G("spr")})) + Print("queued type", Call("layer_get_element_type", {G("spr")})) +
        Print("queued exists", Call("layer_sprite_exists", {Str("Assets"), G("spr")})) +
        Print("queued xscale", Call("layer_sprite_get_xscale", {G("spr")})) +
        Print("queued elements", Call("array_length", {Call("layer_get_all_elements", {Str("Assets")})}));
    // The globals set in the Create event still hold the element id, so the same element is asked
    // for again once the queue has been worked off.
    const std::string later = Print("removed type", Call("layer_get_element_type", {G("spr")})) +
                              Print("removed elements", Call("array_length", {Call("layer_get_all_elements", {Str("Assets")})}));
    const VantorRunResult r = RunGame(create, later);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Indices wrap by the frame count: -1 becomes 1, and 5.5 becomes 5.5 - 4 = 1.5 with its
    // fraction kept. A queued element reports its type with a high bit added, 65536 + 4 = 65540,
    // and still counts among the 3 elements; a step later the type is -1 and 2 elements are left.
    // The blend 4294967295 is 0xFFFFFFFF printed unsigned.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"sprite x 10\n", "sprite y 20\n", "sprite blend 4294967295\n", "sprite exists 1\n",
                                          "by name x 30\n", "moved x 44\n", "angle 90\n", "type 4\n", "on layer 2\n",
                                          "bg blend 4294967295\n", "wrapped 1\n", "wrapped 2 1.50\n", "bg sprite 3\n",
                                          "bg id sprite 3\n", "bg as sprite 1\n", "sprite as bg -1\n", "elements 3\n",
                                          "queued type 65540\n", "queued exists 0\n", "queued xscale 1\n",
                                          "queued elements 3\n", "removed type -1\n", "removed elements 2\n"}));
    // Asking for the type of a missing element also prints this notice, yet the game goes on and
    // ends with code 0. It is searched for separately, so its place among the other lines does not
    // matter.
    EXPECT_NE(r.output.find("layer_get_element_type() - can't find specified element"), std::string::npos) << r.output;
}

TEST_F(LayerBuiltinsGameTest, InstancesMoveBetweenLayersAndFollowTheirVisibility)
{
    // layer_has_instance takes an object index as well as an instance id, so 1 stands for o_b.
    // Adding o_b's instance to "view" takes it off "Instances", leaving one element there, and
    // gives it the depth 60. The element id is fetched after the move, from the layer that then
    // holds it.
    const std::string create =
        Set("view", Call("layer_create", {Num(60), Str("my_gui_layer")})) +
        Do(Call("layer_add_instance", {G("view"), Num(100002)})) +
        Print("has b", Call("layer_has_instance", {G("view"), Num(100002)})) +
        Print("has a", Call("layer_has_instance", {G("view"), Num(100001)})) +
        Print("has object b", Call("layer_has_instance", {G("view"), Num(1)})) +
        Print("instances left", Call("array_length", {Call("layer_get_all_elements", {Str("Instances")})})) +
        Do(Call("layer_set_visible", {G("view"), Num(0)})) + Print("visible", Call("layer_get_visible", {G("view")})) +
        Set("el", Call("array_get", {Call("layer_get_all_elements", {G("view")}), Num(0)})) +
        Print("element's instance", Call("real", {Call("layer_instance_get_instance", {G("el")})})) +
        Print("tile's instance", Call("real", {Call("layer_instance_get_instance", {Num(-77)})})) +
        // Moving the element back to a type 1 layer keeps the instance's depth.
        Do(Call("layer_element_move", {G("el"), Str("Assets")})) +
        Print("moved has", Call("layer_has_instance", {Str("Assets"), Num(100002)})) +
        Print("depth kept", DepthOf(100002));
    // The instance was hidden with the layer "view" and is expected to stay inactive after its
    // element moved to "Assets", so instance_exists gives 0 until the layer is activated. The
    // destroy call then hits o_a itself, whose Step is running this code; the game end after it
    // still has to be reached for the exit code 0.
    const std::string later = Print("b active", Call("instance_exists", {Num(100002)})) +
                              Do(Call("instance_activate_layer", {Str("Assets")})) +
                              Do(Call("layer_destroy_instances", {Str("Instances")})) +
                              Print("a after destroy", Call("instance_exists", {Num(100001)}));
    const VantorRunResult r = RunGame(create, later);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The instance keeps depth 60 from "view" although "Assets" lies at 100. An element id without
    // an instance reads -4, the language's noone.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"has b 1\n", "has a 0\n", "has object b 1\n", "instances left 1\n", "visible 0\n",
                                          "element's instance 100002\n", "tile's instance -4\n", "moved has 1\n",
                                          "depth kept 60\n", "b active 0\n"}));
}

TEST_F(LayerBuiltinsGameTest, AnotherRoomIsReachedAsTheTargetRoom)
{
    // While the target is room 1, names resolve in r_other: "Far" is found and "Assets" is not.
    // The destroyed element reads -1 within the same event, where the current room would still
    // report it as queued. A target of -5 is stored and read back as it is, but the layer calls
    // then work on the current room again; after the reset the target reads -1.
    const std::string create =
        Do(Call("layer_set_target_room", {Num(1)})) + Print("target", Call("layer_get_target_room")) +
        Print("far", Call("layer_exists", {Str("Far")})) + Print("near", Call("layer_exists", {Str("Assets")})) +
        Set("made", Call("layer_create", {Num(5), Str("Made")})) +
        Set("spr", Call("layer_sprite_create", {G("made"), Num(1), Num(2), Num(0)})) +
        Print("other sprite", Call("layer_sprite_get_y", {G("spr")})) +
        // Destroyed in another room: gone at once, with its dynamic layer.
        Do(Call("layer_sprite_destroy", {G("spr")})) + Print("gone", Call("layer_get_element_type", {G("spr")})) +
        Do(Call("layer_set_target_room", {Num(-5)})) + Print("minus five", Call("layer_exists", {Str("Assets")})) +
        Print("target now", Call("layer_get_target_room")) + Do(Call("layer_reset_target_room")) +
        Print("reset", Call("layer_get_target_room"));
    const VantorRunResult r = RunGame(create);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"target 1\n", "far 1\n", "near 0\n", "other sprite 2\n", "gone -1\n", "minus five 1\n",
                                          "target now -5\n", "reset -1\n"}));
}

TEST_F(LayerBuiltinsGameTest, APersistentRoomKeepsItsElementsAndTheirIds)
{
    // r_keep's o_go notes the file sprite element's id, makes a sprite
    // element, makes one more in r_away through the layer target room, and
    // leaves for r_away, whose o_away shows that element (a change to the
    // room asset shows on entry) and comes straight back. A persistent
    // r_keep still has the made element under its id; a non-persistent one
    // is a fresh copy of the asset: the file element has its id again and
    // the made one is gone.
    for (const bool persistent : {true, false}) {
        // Built by hand because RunGame offers neither a persistent room nor code in the second
        // room. The pass of the loop decides the one difference between the two games, the
        // persistent flag of r_keep.
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        // This is the text of a lookup, not its result. It is placed in the script twice, so the
        // id is looked up afresh in the room as it stands before leaving and after coming back.
        const std::string blue = Call("layer_sprite_get_id", {Str("Assets"), Str("blue")});
        // Globals outlive the change of room, so the counter tells the two visits apart: at 1 the
        // code makes its elements and leaves, at 2 it jumps to "back", prints what is left and
        // ends the game.
        const std::string go = ".code go_step\n" + KvlText_AddOne("global.$steps$") + KvlText_Unless("global.$steps$", "EQ", 1, "back") +
                               Print("blue", blue) + Set("made", Call("layer_sprite_create", {Str("Assets"), Num(1), Num(2), Num(0)})) +
                               Print("made", G("made")) + Do(Call("layer_set_target_room", {Num(1)})) +
                               Set("there", Call("layer_sprite_create", {Str("Instances"), Num(5), Num(6), Num(0)})) +
                               Do(Call("layer_reset_target_room")) + Do(Call("room_goto", {Num(1)})) + KvlText_Op("exit.i") + "back:\n" +
                               Print("blue again", blue) + Print("made type", Call("layer_get_element_type", {G("made")})) +
                               Print("made y", Call("layer_sprite_get_y", {G("made")})) + KvlText_GameEnd(0) + KvlText_Op("exit.i");
        // Runs in the first Step of r_away, reads the element made there from r_keep and returns
        // to room 0, so the game passes through each change of room once.
        const std::string away = ".code away_step\n" + Print("there y", Call("layer_sprite_get_y", {G("there")})) +
                                 Do(Call("room_goto", {Num(0)})) + KvlText_Op("exit.i");
        // go_step gets index c and away_step c + 1, matching the Step events of o_go and o_away
        // below.
        const int c = Vantor_AddCode(writer, go + away, false);
        WriterSprite s;
        s.name = "s_one";
        s.width = s.height = 4;
        s.right = s.bottom = 3;
        WriterPageEntry p;
        p.width = p.cropWidth = p.fullWidth = 4;
        p.height = p.cropHeight = p.fullHeight = 4;
        s.frames = {p};
        SpriteWriter_Write(writer, {s});
        CWorldWriter world;
        WriterObject o_go, o_away;
        o_go.name = "o_go";
        o_go.events = {{3, 0, c}};
        o_away.name = "o_away";
        o_away.events = {{3, 0, c + 1}};
        world.objects = {o_go, o_away};
        WriterRoom keep, awayRoom;
        keep.name = "r_keep";
        keep.persistent = persistent;
        WriterInstance ig;
        ig.id = 100001;
        keep.instances = {ig};
        WriterLayer instances = WriterLayer_Make("Instances", 3, 2, 0);
        instances.instances = {100001};
        WriterLayer assets = WriterLayer_Make("Assets", 2, 3, 100);
        WriterLayerSprite b;
        b.name = "blue";
        // Two elements from one record, the first renamed below, so "blue" is the second in the
        // file. Its lookup has to match the name and cannot succeed by taking the first element.
        assets.sprites = {b, b};
        assets.sprites[0].name = "first";
        keep.layers = {instances, assets};
        awayRoom.name = "r_away";
        WriterInstance ia;
        ia.object = 1;
        ia.id = 100002;
        awayRoom.instances = {ia};
        // Named "Instances" like the layer in r_keep. The script makes its element on a layer of
        // that name while room 1 is the target, so the target room decides which of the two is
        // meant.
        awayRoom.layers = {WriterLayers_Instances("Instances", 1, {100002})};
        world.rooms = {keep, awayRoom};
        writer.header.roomOrder = {0, 1};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        const VantorRunResult r = run({"-game", saveGame(writer)});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // Gives the rest of the line that starts with the label, or "missing". `at` is the newline
        // before the label, so the value starts label size + 2 further on: for "\nblue 12\n" with
        // `at` 0 that is 6, the line ends at 8, and 8 - 0 - 4 - 2 = 2 characters remain. The first
        // match counts, so "blue" finds its own line and not "blue again", which is printed later.
        auto after = [&](const std::string& label) {
            const size_t at = r.output.find("\n" + label + " ");
            return at == std::string::npos ? std::string("missing") : r.output.substr(at + label.size() + 2, r.output.find('\n', at + 1) - at - label.size() - 2);
        };
        // Without this check two absent lines would both give "missing", and the comparison of the
        // ids below would pass.
        EXPECT_NE(after("blue"), "missing") << r.output;
        // The element was made with y 6 before r_away was entered, and its id still finds it once
        // the room is live.
        EXPECT_EQ(after("there y"), "6") << r.output;
        EXPECT_EQ(after("blue again"), after("blue")) << persistent << r.output;
        // The lookup by name gives the same id in both cases, so it cannot tell a kept room from a
        // fresh copy. The element made by the script can: it still reads as a sprite, type 4, with
        // its y of 2, or its id finds nothing and the type is -1.
        if (persistent) {
            EXPECT_EQ(after("made type"), "4") << r.output;
            EXPECT_EQ(after("made y"), "2") << r.output;
        } else {
            EXPECT_EQ(after("made type"), "-1") << r.output;
        }
    }
}

TEST_F(LayerBuiltinsGameTest, TextElementsKeepTheirFields)
{
    // The call that raises has to stay last, since the game ends there. Before it, layer_text_font
    // gets a sprite element and a text in place of a font and answers 0 without raising, so the
    // kind of the element is checked ahead of the font argument.
    const std::string create =
        Set("txt", Call("layer_text_create", {Str("Assets"), Num(5), Num(6), Num(0), Str("hello")})) +
        Print("text", Call("layer_text_get_text", {G("txt")})) + Print("text x", Call("layer_text_get_x", {G("txt")})) +
        Print("text blend", Call("layer_text_get_blend", {G("txt")})) +
        Print("text framew", Call("layer_text_get_framew", {G("txt")})) +
        Do(Call("layer_text_halign", {G("txt"), Num(2)})) + Do(Call("layer_text_valign", {G("txt"), Num(1)})) +
        Print("halign", Call("layer_text_get_halign", {G("txt")})) + Print("valign", Call("layer_text_get_valign", {G("txt")})) +
        Do(Call("layer_text_halign", {G("txt"), Num(0x1FF)})) + Print("halign low byte", Call("layer_text_get_halign", {G("txt")})) +
        Do(Call("layer_text_text", {G("txt"), Str("first")})) + Do(Call("layer_text_text", {G("txt"), Str("second")})) +
        Print("replaced", Call("layer_text_get_text", {G("txt")})) +
        Do(Call("layer_text_blend", {G("txt"), Num(-1)})) + Print("blend back", Call("layer_text_get_blend", {G("txt")})) +
        Print("text exists", Call("layer_text_exists", {Str("Assets"), G("txt")})) +
        // Another kind's id: nothing read, the getters' defaults.
        Set("spr", Call("layer_sprite_create", {Str("Assets"), Num(0), Num(0), Num(0)})) +
        Print("font of sprite", Call("layer_text_font", {G("spr"), Str("not a font")})) +
        Print("sprite's text", Call("layer_text_get_text", {G("spr")})) +
        Print("sprite's alpha", Call("layer_text_get_alpha", {G("spr")})) +
        Do(Call("layer_text_font", {G("txt"), Num(1)})) + KvlText_Say("not reached");
    // Needs the font: without one, layer_text_create itself would raise on font 0 and none of the
    // fields would be printed.
    const VantorRunResult r = RunGame(create, "", true);
    // A new text element has the blend 16777215, or 0xFFFFFF, while setting -1 reads back as the
    // full 32 bits, 4294967295. Alignment keeps its low byte: 0x1FF becomes 0xFF, which is 255.
    // The maximum in the last message is the number of fonts, so with one font the highest valid
    // index is 0.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"text hello\n", "text x 5\n", "text blend 16777215\n", "text framew -1\n", "halign 2\n",
                                          "valign 1\n", "halign low byte 255\n", "replaced second\n", "blend back 4294967295\n",
                                          "text exists 1\n", "font of sprite 0\n", "sprite's text 0\n", "sprite's alpha 1\n",
                                          "layer_text_font argument 2 invalid reference to (font) - requested 1 max is 1"}));
    // The exit code is not compared here, because the script ends by raising. The missing line
    // shows that nothing after the failing call ran.
    EXPECT_EQ(r.output.find("not reached"), std::string::npos) << r.output;
}

TEST_F(LayerBuiltinsGameTest, ParticleElementsKeepTheirFields)
{
    // Holds the script text that reads the global, not an id, so it can be written down before the
    // script sets "ps"; each use reads the global when the game gets there.
    const std::string ps = G("ps");
    const std::string create =
        // Found by name in any letter case.
        Set("ps", Call("layer_particle_get_id", {Str("Assets"), Str("PS_Fire")})) +
        Print("x", Call("layer_particle_get_x", {ps})) + Print("y", Call("layer_particle_get_y", {ps})) +
        Print("instance", Call("layer_particle_get_instance", {ps})) + Print("system", Call("layer_particle_get_system", {ps})) +
        Do(Call("layer_particle_blend", {ps, Num(0xFF0000)})) + Print("blend", Call("layer_particle_get_blend", {ps})) +
        Do(Call("layer_particle_blend", {ps, Num(-1)})) + Print("blend back", Call("layer_particle_get_blend", {ps})) +
        Do(Call("layer_particle_xscale", {ps, Num(2)})) + Do(Call("layer_particle_yscale", {ps, Num(3)})) +
        Do(Call("layer_particle_angle", {ps, Num(30)})) + Do(Call("layer_particle_alpha", {ps, Num(0.5)})) +
        Do(Call("layer_particle_x", {ps, Num(-7)})) + Do(Call("layer_particle_y", {ps, Num(8)})) +
        Print("changed", Call("layer_particle_get_xscale", {ps})) + Print("yscale", Call("layer_particle_get_yscale", {ps})) +
        Print("angle", Call("layer_particle_get_angle", {ps})) + Print("alpha", Call("layer_particle_get_alpha", {ps})) +
        Print("moved", Call("layer_particle_get_x", {ps})) + Print("moved y", Call("layer_particle_get_y", {ps})) +
        // Another kind's id and an absent one: the getters' defaults, setters
        // leave the sprite alone.
        Set("spr", Call("layer_sprite_get_id", {Str("Assets"), Str("blue")})) +
        Do(Call("layer_particle_x", {G("spr"), Num(99)})) + Print("sprite x", Call("layer_sprite_get_x", {G("spr")})) +
        Print("sprite xscale", Call("layer_particle_get_xscale", {G("spr")})) +
        Print("sprite alpha", Call("layer_particle_get_alpha", {G("spr")})) +
        Print("absent instance", Call("layer_particle_get_instance", {Num(99999)})) +
        // The first element of that name is the sprite: no particle element.
        Print("sprite's name", Call("layer_particle_get_id", {Str("Assets"), Str("blue")})) +
        Print("no layer", Call("layer_particle_get_id", {Str("Nowhere"), Str("ps_fire")})) +
        Do(Call("layer_particle_get_x", {ps, Num(1)})) + KvlText_Say("not reached");
    // The empty `later` is never needed, as the last call of `create` raises. The final argument
    // adds "ps_fire", which the rest of the script depends on.
    const VantorRunResult r = RunGame(create, "", false, true);
    // The instance is the handle 5 from the file, while the system is expected as -1 and not as
    // the asset number 2 written there. 0xFF0000 prints as 16711680. For an element of another
    // kind the scale reads 1 but the alpha 0, unlike the text getter, whose default alpha is 1.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"x 12\n", "y 13\n", "instance ref particle_system_instance 5\n",
                                          "system ref particle_system_resource -1\n", "blend 16711680\n", "blend back 4294967295\n",
                                          "changed 2\n", "yscale 3\n", "angle 30\n", "alpha 0.50\n", "moved -7\n", "moved y 8\n",
                                          "sprite x 30\n", "sprite xscale 1\n", "sprite alpha 0\n",
                                          "absent instance ref particle_system_instance -1\n", "sprite's name -1\n", "no layer -1\n",
                                          "layer_particle_get_x() - wrong number of arguments"}))
        << r.output;
    EXPECT_EQ(r.output.find("not reached"), std::string::npos) << r.output;
}

TEST_F(LayerBuiltinsGameTest, RaisedTextsEndTheGameWithTheirMessage)
{
    // A script that has to raise, with the part of the message to look for in the output.
    struct Row { std::string script, message; };
    // The messages are compared as they are raised, and some name another function than the one
    // called: layer_background_change reports layer_background_sprite, and layer_text_create
    // reports layer_textitem_create when an argument is missing. Adjusting such a text to the
    // called name would break its row. The font row relies on RunGame adding no font by default,
    // which makes the maximum 0.
    const std::vector<Row> rows = {
        {Do(Call("layer_create")), "layer_create() - must have at least 1 argument"},
        {Do(Call("layer_depth", {Call("layer_create", {Num(1), Str("a_gui_layer")}), Num(3)})), "Can't set depth on a UI layer"},
        {Do(Call("layer_background_change", {Num(1)})), "layer_background_sprite() - wrong number of arguments"},
        {Do(Call("layer_sprite_create", {Str("nowhere"), Num(0), Num(0), Num(0)})),
         "layer_sprite_create() - could not find specified layer in current room"},
        {Do(Call("layer_add_instance", {Str("Assets"), Num(5)})), "layer_add_instance() - could not find specified instance"},
        {Do(Call("layer_script_begin", {Str("Assets"), Str("text")})), "layer_script_begin :: invalid script reference"},
        {Do(Call("layer_sprite_x", {Num(1)})), "layer_sprite_x() - wrong number of arguments"},
        {Do(Call("layer_get_id", {Str("a"), Str("b")})), "layer_get_id() - takes a single argument"},
        {Do(Call("layer_text_create", {Str("Assets"), Num(0), Num(0), Num(0), Str("no fonts")})),
         "layer_text_create argument 4 invalid reference to (font) - requested 0 max is 0"},
        {Do(Call("layer_text_create", {Str("Assets"), Num(0), Num(0), Num(0)})), "layer_textitem_create() - wrong number of arguments"},
    };
    for (const Row& row : rows) {
        // Raising ends the game, so each row needs a run of its own. The line said after the
        // script proves the point: if it appears, the call returned instead of raising.
        const VantorRunResult r = RunGame(row.script + KvlText_Say("not reached"));
        EXPECT_NE(r.output.find(row.message), std::string::npos) << row.message << "\n" << r.output;
        EXPECT_EQ(r.output.find("not reached"), std::string::npos) << row.message << "\n" << r.output;
    }
}

} // namespace
} // namespace layer_builtins_game_test
