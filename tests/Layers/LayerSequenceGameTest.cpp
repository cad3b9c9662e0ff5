// Sequence elements through a game run by vantor: the game file's sequences
// (SEQN) are found by struct, name and reference; a sequence element placed
// in the room data plays from its head at room start; the sequence element
// built-ins move its head, turn it, pause it, scale its speed and change its
// transform; the sequence's event methods run on destroy and on clean-up;
// the raised texts end the game with their message.
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SequenceWriter.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace layer_sequence_game_test {
namespace {

using namespace KvlExpr;

std::string G(const std::string& name) { return Global(name); }
std::string Set(const std::string& name, const std::string& value) { return SetGlobal(name, value); }
// The undefined value (a UI-less layer's flex panel node).
std::string Undefined() { return Call("layer_get_flexpanel_node", {Str("Seqs")}); }
// A method of the script entry `entry`, unbound.
std::string MethodOf(const std::string& entry)
{
    return Call("method", {Undefined(), KvlText_Op("push.i", "&" + entry) + KvlText_Op("conv.i.v")});
}
// struct.member = value, the struct held in a global.
std::string SetMember(const std::string& global, const std::string& member, const std::string& value)
{
    return value + G(global) + "pop.v.v stacktop.$" + member + "$\n";
}

class LayerSequenceGameTest : public VantorGameTest {
protected:
    // The game's sequences: 0 "seq_walk" (60 frames), slot 1 empty, 2
    // "seq_idle" (30 frames). Room r_first: layer "Instances" holding o_a,
    // asset layer "Seqs" holding the sequence element "sq_walk" (sequence 0
    // at 10, 20, speed scale 2, head 5) and a tile element; room r_other has
    // a layer "Far". o_a runs `create` in its Create event and `later` in
    // its second Step, then the game ends with code 0. The script entries
    // "destroyed" and "cleaned" say their names.
    VantorRunResult RunGame(const std::string& create, const std::string& later = "")
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps") + KvlText_SayEntry("destroyed", "destroyed") +
                                   KvlText_SayEntry("cleaned", "cleaned"));
        WriterSequence walk, gap, idle;
        walk.name = "seq_walk";
        gap.empty = true;
        idle.name = "seq_idle";
        idle.length = 30;
        SequenceWriter_Write(writer, {walk, gap, idle});
        const std::string code = ".code a_create\n" + create + KvlText_Op("exit.i") + ".code a_step\n" +
                                 KvlText_CountTo("global.$steps$", 2, "ending") + KvlText_Op("exit.i") + "ending:\n" + later +
                                 KvlText_GameEnd(0) + KvlText_Op("exit.i");
        const int c = Vantor_AddCode(writer, code, false);
        CWorldWriter world;
        WriterObject a;
        a.name = "o_a";
        a.events = {{0, 0, c}, {3, 0, c + 1}};
        world.objects = {a};
        WriterRoom first;
        first.name = "r_first";
        WriterInstance ia;
        ia.object = 0;
        ia.id = 100001;
        first.instances = {ia};
        WriterLayer instances = WriterLayer_Make("Instances", 3, 2, 0);
        instances.instances = {100001};
        WriterLayer seqs = WriterLayer_Make("Seqs", 2, 3, 100);
        WriterLayerSequence walking;
        walking.name = "sq_walk";
        walking.sequence = 0;
        walking.x = 10;
        walking.y = 20;
        walking.speedScale = 2;
        walking.headPosition = 5;
        seqs.sequences = {walking};
        first.layers = {instances, seqs};
        WriterRoom other;
        other.name = "r_other";
        other.layers = {WriterLayer_Make("Far", 7, 2, 10)};
        world.rooms = {first, other};
        writer.header.roomOrder = {0, 1};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        return run({"-game", saveGame(writer)});
    }
    // Sprites of four frames: s_plain; s_keyed, whose own sequence (origin
    // 5, 6) starts with a sprite-frames track of keyframes at 0, 2, 5 and 9;
    // s_graphic, whose own sequence starts with a graphic track. One room
    // with the layer "Sprites"; `create` runs in o_a's Create event, then the
    // game ends. A damaged game gives s_keyed's keyframe -1 channels.
    VantorRunResult RunSpriteGame(const std::string& create, bool damaged = false)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const int c = Vantor_AddCode(writer, ".code a_create\n" + create + KvlText_GameEnd(0) + KvlText_Op("exit.i"), false);
        const WriterSprite plain = SpriteWriter_Frames("s_plain", 4, 4, LAYOUT_V2);
        WriterSprite keyed = plain;
        keyed.name = "s_keyed";
        keyed.sequence = true;
        keyed.ownSequence.xorigin = 5;
        keyed.ownSequence.yorigin = 6;
        WriterTrack frames = SequenceWriter_Track("SpriteFramesTrack", "frames", {{0, 1}, {2, 1}, {5, 1}, {9, 1}});
        if (damaged) frames.keys[2].channels = -1;
        keyed.ownSequence.tracks = {frames};
        WriterSprite graphic = keyed;
        graphic.name = "s_graphic";
        WriterTrack graphicTrack = frames;
        graphicTrack.type = "TWGraphicTrack";
        graphicTrack.keys.resize(1);
        graphic.ownSequence.tracks = {frames, graphicTrack};
        SpriteWriter_Write(writer, {plain, keyed, graphic});
        CWorldWriter world;
        WriterObject a;
        a.name = "o_a";
        a.events = {{0, 0, c}};
        world.objects = {a};
        WriterRoom room;
        room.name = "r_sprites";
        WriterInstance ia;
        ia.object = 0;
        ia.id = 100001;
        room.instances = {ia};
        WriterLayer instances = WriterLayer_Make("Instances", 3, 2, 0);
        instances.instances = {100001};
        room.layers = {instances, WriterLayer_Make("Sprites", 4, 2, 50)};
        world.rooms = {room};
        writer.header.roomOrder = {0};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        return run({"-game", saveGame(writer)});
    }
    // The room data's sequence element, the first element of "Seqs".
    static std::string FindWalk() { return Set("el", Call("array_get", {Call("layer_get_all_elements", {Str("Seqs")}), Num(0)})); }
};

TEST_F(LayerSequenceGameTest, RoomDataElementsPlayFromTheirHeadAndTheBuiltInsSteerThem)
{
    const std::string el = G("el");
    const std::string create =
        FindWalk() + Print("exists", Call("layer_sequence_exists", {Str("Seqs"), el})) +
        Print("exists undefined", Call("layer_sequence_exists", {Str("Seqs"), Undefined()})) +
        Print("x", Call("layer_sequence_get_x", {el})) + Print("y", Call("layer_sequence_get_y", {el})) +
        // The instance starts at the element's head with its speed scale.
        Print("head", Call("layer_sequence_get_headpos", {el})) + Print("speed", Call("layer_sequence_get_speedscale", {el})) +
        Print("dir", Call("layer_sequence_get_headdir", {el})) + Print("length", Call("layer_sequence_get_length", {el})) +
        Print("paused", Call("layer_sequence_is_paused", {el})) + Print("finished", Call("layer_sequence_is_finished", {el})) +
        Print("plays walk", Call("sequence_instance_exists", {Num(0)})) +
        Print("plays idle", Call("sequence_instance_exists", {Num(2)})) +
        // The head stays within 0..length.
        Do(Call("layer_sequence_headpos", {el, Num(-5)})) + Print("head low", Call("layer_sequence_get_headpos", {el})) +
        Do(Call("layer_sequence_headpos", {el, Num(1000)})) + Print("head high", Call("layer_sequence_get_headpos", {el})) +
        Do(Call("layer_sequence_headpos", {el, Num(12.5)})) + Print("head set", Call("layer_sequence_get_headpos", {el})) +
        // Only the sign turns the head; 0 keeps the direction.
        Do(Call("layer_sequence_headdir", {el, Num(-0.1)})) + Print("dir back", Call("layer_sequence_get_headdir", {el})) +
        Do(Call("layer_sequence_headdir", {el, Num(0)})) + Print("dir kept", Call("layer_sequence_get_headdir", {el})) +
        Do(Call("layer_sequence_headdir", {el, Num(0.5)})) + Print("dir on", Call("layer_sequence_get_headdir", {el})) +
        Do(Call("layer_sequence_pause", {el})) + Print("paused now", Call("layer_sequence_is_paused", {el})) +
        Do(Call("layer_sequence_play", {el})) + Print("playing", Call("layer_sequence_is_paused", {el})) +
        Do(Call("layer_sequence_speedscale", {el, Num(0.5)})) + Print("speed set", Call("layer_sequence_get_speedscale", {el})) +
        Do(Call("layer_sequence_x", {el, Num(-3)})) + Do(Call("layer_sequence_y", {el, Num(4)})) +
        Do(Call("layer_sequence_angle", {el, Num(90)})) + Do(Call("layer_sequence_xscale", {el, Num(2)})) +
        Do(Call("layer_sequence_yscale", {el, Num(3)})) +
        Print("moved", Call("layer_sequence_get_x", {el})) + Print("moved y", Call("layer_sequence_get_y", {el})) +
        Print("angle", Call("layer_sequence_get_angle", {el})) + Print("xscale", Call("layer_sequence_get_xscale", {el})) +
        Print("yscale", Call("layer_sequence_get_yscale", {el})) +
        Print("yscale", Call("layer_sequence_get_yscale", {el}));
    const VantorRunResult r = RunGame(create);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"exists 1\n", "exists undefined 0\n", "x 10\n", "y 20\n", "head 5\n", "speed 2\n",
                                          "dir 1\n", "length 60\n", "paused 0\n", "finished 0\n", "plays walk 1\n",
                                          "plays idle 0\n", "head low 0\n", "head high 60\n", "head set 12.50\n",
                                          "dir back -1\n", "dir kept -1\n", "dir on 1\n", "paused now 1\n", "playing 0\n",
                                          "speed set 0.50\n", "moved -3\n", "moved y 4\n", "angle 90\n", "xscale 2\n",
                                          "yscale 3\n"}))
        << r.output;
}

// Sequences are named by their struct, their name or a reference; an element
// made in a room that is not running has no instance until it runs; ids of
// other kinds and absent ids give the defaults.
TEST_F(LayerSequenceGameTest, SequencesAreFoundByStructNameAndReference)
{
    const std::string el = G("el");
    const std::string create =
        FindWalk() + Set("walk", Call("layer_sequence_get_sequence", {el})) + SetMember("walk", "mark", Num(7)) +
        Set("by_struct", Call("layer_sequence_create", {Str("Seqs"), Num(1), Num(2), G("walk")})) +
        Set("by_name", Call("layer_sequence_create", {Str("Seqs"), Num(3), Num(4), Str("seq_idle")})) +
        Set("by_ref", Call("layer_sequence_create", {Str("Seqs"), Num(5), Num(6), Num(2)})) +
        Print("struct length", Call("layer_sequence_get_length", {G("by_struct")})) +
        Print("same struct", Call("layer_sequence_get_sequence", {G("by_struct")}) + "push.v stacktop.$mark$\n") +
        Print("name length", Call("layer_sequence_get_length", {G("by_name")})) +
        Print("ref length", Call("layer_sequence_get_length", {G("by_ref")})) +
        Print("made at", Call("layer_sequence_get_x", {G("by_name")})) +
        Print("is struct", Call("is_struct", {Call("layer_sequence_get_instance", {G("by_name")})})) +
        Print("plays idle", Call("sequence_instance_exists", {Num(2)})) +
        // An instance element's id: the setters warn or stay silent, the
        // getters give their defaults.
        Set("inst", Call("array_get", {Call("layer_get_all_elements", {Str("Instances")}), Num(0)})) +
        Do(Call("layer_sequence_x", {G("inst"), Num(1)})) + Do(Call("layer_sequence_headpos", {G("inst"), Num(1)})) +
        Print("other kind exists", Call("layer_sequence_exists", {Str("Instances"), G("inst")})) +
        Print("absent dir", Call("layer_sequence_get_headdir", {Num(99999)})) +
        Print("absent x", Call("layer_sequence_get_x", {Num(99999)})) +
        // Another room: the element waits for its room to start.
        Do(Call("layer_set_target_room", {Num(1)})) +
        Set("far", Call("layer_sequence_create", {Str("Far"), Num(0), Num(0), Str("seq_walk")})) +
        Print("far instance", Call("layer_sequence_get_instance", {G("far")})) +
        Print("far paused", Call("layer_sequence_is_paused", {G("far")})) +
        Print("far x", Call("layer_sequence_get_x", {G("far")})) + Do(Call("layer_reset_target_room"));
    const VantorRunResult r = RunGame(create);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"struct length 60\n", "same struct 7\n", "name length 30\n", "ref length 30\n",
                                          "made at 3\n", "is struct 1\n", "plays idle 1\n",
                                          "layer_sequence_x() - invalid sequence element specified", "other kind exists 0\n",
                                          "absent dir 1\n", "absent x -1\n", "far instance -1\n", "far paused -1\n", "far x 0\n"}))
        << r.output;
    EXPECT_EQ(r.output.find("layer_sequence_headpos() - invalid"), std::string::npos) << r.output;
}

// The sequence's event methods run on its instances: destroy when the
// element is destroyed, clean-up when the queued element goes at the frame's
// deferred step. Until then the queued element still plays its sequence.
TEST_F(LayerSequenceGameTest, EventMethodsRunOnDestroyAndCleanUp)
{
    const std::string el = G("el");
    const std::string create = FindWalk() + Set("walk", Call("layer_sequence_get_sequence", {el})) +
                               SetMember("walk", "event_destroy", MethodOf("destroyed")) +
                               SetMember("walk", "event_clean_up", MethodOf("cleaned")) + KvlText_Say("destroying") +
                               Do(Call("layer_sequence_destroy", {el})) +
                               Print("queued exists", Call("layer_sequence_exists", {Str("Seqs"), el})) +
                               Print("queued plays", Call("sequence_instance_exists", {Num(0)}));
    const std::string later = Print("gone plays", Call("sequence_instance_exists", {Num(0)})) +
                              Print("gone elements", Call("array_length", {Call("layer_get_all_elements", {Str("Seqs")})}));
    const VantorRunResult r = RunGame(create, later);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"destroying\n", "destroyed\n", "queued exists 0\n", "queued plays 1\n", "cleaned\n",
                                          "gone plays 0\n", "gone elements 0\n"}))
        << r.output;
    const size_t first = r.output.find("cleaned\n");
    EXPECT_EQ(r.output.find("cleaned\n", first + 1), std::string::npos) << r.output;
}

TEST_F(LayerSequenceGameTest, RaisedTextsEndTheGameWithTheirMessage)
{
    struct Row { std::string script, message; };
    const std::vector<Row> rows = {
        {Do(Call("layer_sequence_create", {Str("Nowhere"), Num(0), Num(0), Num(0)})),
         "layer_sequence_create() - could not find specified layer in current room"},
        {Do(Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), Num(1)})),
         "layer_sequence_create() - couldn't find specified sequence"},
        {Do(Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), Str("seq_none")})),
         "layer_sequence_create() - couldn't find specified sequence"},
        {Do(Call("layer_sequence_create", {Str("Seqs"), Num(0), Num(0), Num(5)})),
         "layer_sequence_create argument 1 invalid reference to (sequence) - requested 5 max is 3"},
        {Do(Call("layer_sequence_headpos", {Num(0)})), "layer_sequence_headpos() - wrong number of arguments"},
        {Do(Call("sequence_instance_exists")), "sequence_instance_exists() - wrong number of arguments"},
    };
    for (const Row& row : rows) {
        const VantorRunResult r = RunGame(row.script + KvlText_Say("not reached"));
        EXPECT_NE(r.output.find(row.message), std::string::npos) << row.message << "\n" << r.output;
        EXPECT_EQ(r.output.find("not reached"), std::string::npos) << row.message << "\n" << r.output;
    }
}

} // namespace
} // namespace layer_sequence_game_test

namespace layer_sequence_game_test {
namespace {

// A sprite whose frames come from its own sequence: layer_sprite_index wraps
// over that track's keyframes; other sprites keep the index as given. The
// sequence's origin is the sprite's.
TEST_F(LayerSequenceGameTest, SpriteIndexWrapsOverTheKeyframesOfTheSpritesOwnSequence)
{
    std::string create;
    for (const char* sprite : {"s_plain", "s_keyed", "s_graphic"}) {
        const std::string el = std::string("el_") + sprite;
        create += Set(el, Call("layer_sprite_create", {Str("Sprites"), Num(0), Num(0), Call("asset_get_index", {Str(sprite)})}));
        for (double index : {7.0, -0.5}) {
            create += Do(Call("layer_sprite_index", {G(el), Num(index)})) +
                      Print(std::string(sprite) + " " + (index > 0 ? "7" : "-0.5"), Call("layer_sprite_get_index", {G(el)}));
        }
    }
    create += Print("origin", Call("sprite_get_xoffset", {Call("asset_get_index", {Str("s_keyed")})})) +
              Print("plain origin", Call("sprite_get_xoffset", {Call("asset_get_index", {Str("s_plain")})}));
    const VantorRunResult r = RunSpriteGame(create);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"s_plain 7 7\n", "s_plain -0.5 -0.50\n", "s_keyed 7 3\n", "s_keyed -0.5 3.50\n",
                                          "s_graphic 7 7\n", "s_graphic -0.5 -0.50\n", "origin 5\n", "plain origin 0\n"}))
        << r.output;
}

TEST_F(LayerSequenceGameTest, ADamagedSpriteSequenceFailsTheLoadNamingItsOffset)
{
    const VantorRunResult r = RunSpriteGame(Print("ran", Num(1)), true);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("SPRT chunk at offset 0x"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("the sequence of sprite 1: keyframe 2 has -1 channels"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ran 1"), std::string::npos) << r.output;
}

} // namespace
} // namespace layer_sequence_game_test
