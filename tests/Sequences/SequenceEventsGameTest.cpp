// A sequence's messages, moments and event methods through a game run by
// vantor: the frame loop steps the room's sequence elements, each message of
// a crossed message-event keyframe becomes a Broadcast Message event (the
// sequence's event_broadcast_message method first, then the objects, with
// event_data describing it), crossed moments call their functions on the
// SequenceInstance, and the event methods named in the file run at their
// places in the frame.
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SequenceWriter.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sequence_events_game_test {
namespace {

using namespace KvlExpr;

std::string EventData(const std::string& key)
{
    return Call("ds_map_find_value", {KvlText_Op("push.v", "builtin.$event_data$"), Str(key)});
}
std::string MapExists(const std::string& id) { return Call("ds_exists", {id, Num(1)}); }
std::string Element(int n) { return Call("array_get", {Call("layer_get_all_elements", {Str("Seqs")}), Num(n)}); }
std::string Undefined() { return Call("layer_get_flexpanel_node", {Str("Seqs")}); }
// Whether the value is the playing element's SequenceInstance (global.inst).
std::string IsInstance(const std::string& value) { return value + Global("inst") + "set.v.v EQ\nconv.b.v\n"; }
std::string MethodOf(const std::string& entry)
{
    return Call("method", {Undefined(), KvlText_Op("push.i", "&" + entry) + KvlText_Op("conv.i.v")});
}

// The values printed after "label " on each line of a run's output.
std::vector<std::string> Printed(const std::string& output, const std::string& label)
{
    std::vector<std::string> values;
    const std::string key = label + " ";
    for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1))
        values.push_back(output.substr(at + key.size(), output.find('\n', at) - at - key.size()));
    return values;
}

// The lines of a step's Step event followed by those of the Broadcast
// Message event of the message "flip" that the element with the id sent as
// a sprite event, before the next step's.
std::vector<std::string> FlipAfterStep(int step, const std::string& id)
{
    return {"step " + std::to_string(step) + "\n", "message flip\n", "type sprite event\n", "from " + id + "\n",
            "step " + std::to_string(step + 1) + "\n"};
}

class SequenceEventsGameTest : public VantorGameTest {
protected:
    // Runs a game of one instance of o_ctl (id 100001, with the sprite given)
    // on the layer "Instances", followed by the layers given. Sprite 0,
    // s_flip (8 images), carries a looping sequence of length 20 at one frame
    // a step: stretched sprite-frames keyframes at 0 (image 0) and 10 (image
    // 5) and the message "flip" at 3. The object's events run the entries of
    // code in order (code numbers counted from its first entry), and its
    // Broadcast Message event prints the message, its type and its element.
    VantorRunResult RunFlipGame(const std::string& code, std::vector<WriterEvent> events, int32_t sprite, std::vector<WriterLayer> more)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        WriterSprite flip = SpriteWriter_Frames("s_flip", 4, 8, LAYOUT_V2);
        flip.sequence = true;
        flip.ownSequence.length = 20;
        flip.ownSequence.loopmode = 1;
        flip.ownSequence.playbackSpeed = 1;
        flip.ownSequence.playbackSpeedType = 1;
        WriterTrack frames = SequenceWriter_Track("SpriteFramesTrack", "frames", {{0, 1}, {10, 1}});
        for (WriterKeyframe& k : frames.keys) k.stretch = true;
        frames.keys[1].value = 5;
        flip.ownSequence.tracks = {frames};
        flip.ownSequence.messageKeys = {{3, 0, false, {{0, {"flip"}}}}};
        SpriteWriter_Write(writer, {flip});
        const std::string message = ".code ctl_message\n" + Print("message", EventData("message")) +
                                    Print("type", EventData("event_type")) + Print("from", EventData("element_id")) + KvlText_Op("exit.i");
        const int c = Vantor_AddCode(writer, code + message, false);
        for (WriterEvent& e : events) e.code += c;
        events.push_back({7, 76, c + int(events.size())});
        CWorldWriter world;
        WriterObject ctl;
        ctl.name = "o_ctl";
        ctl.sprite = sprite;
        ctl.events = events;
        world.objects = {ctl};
        WriterRoom room;
        room.name = "r_sprites";
        WriterInstance i;
        i.object = 0;
        i.id = 100001;
        room.instances = {i};
        WriterLayer instances = WriterLayer_Make("Instances", 3, 2, 0);
        instances.instances = {100001};
        room.layers = {instances};
        room.layers.insert(room.layers.end(), more.begin(), more.end());
        world.rooms = {room};
        writer.header.roomOrder = {0};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        return run({"-game", saveGame(writer)});
    }
};

TEST_F(SequenceEventsGameTest, MessagesMomentsAndEventMethodsRunAtTheirPlacesInTheFrame)
{
    CGameWriter writer;
    // Scripts: the event methods the file names, the moment's function and
    // the broadcast method a script sets.
    const std::string scripts =
        KvlText_ZeroGlobalInit("steps") + KvlText_SayEntry("on_step_begin", "method begin") + KvlText_SayEntry("on_step", "method step") +
        KvlText_SayEntry("on_step_end", "method end") + ".code on_moment\n" + Print("moment self", IsInstance(Call("@@This@@"))) +
        Print("moment other", IsInstance(Call("@@Other@@"))) + KvlText_Op("exit.i") + ".code on_broadcast\n" +
        Print("method", EventData("message")) + Print("method type", EventData("event_type")) +
        Print("method self", IsInstance(Call("@@This@@"))) + SetGlobal("lastmap", KvlText_Op("push.v", "builtin.$event_data$")) +
        Print("map inside", MapExists(Global("lastmap"))) + KvlText_Op("exit.i");
    Vantor_AddInit(writer, scripts);
    WriterSequence msg, loop;
    msg.name = "seq_msg";
    msg.playbackSpeed = 1;
    msg.playbackSpeedType = 1;
    msg.length = 60;
    msg.messageKeys = {{10, 0, false, {{0, {"a", "b"}}}}};
    msg.moments = {{12, 0, {{0, "on_moment"}}}, {13, 0, {{0, "no_such_function"}}}};
    // A later name for event 3 that names no script leaves on_step bound.
    msg.eventFunctions = {{4, "on_step_begin"}, {3, "on_step"}, {5, "on_step_end"}, {2, "no_such_function"}, {3, "no_such_function"}};
    // s_talk: two frames, its own sequence of four frames looping, a
    // message at 2; seq_msg shows it on a graphic track.
    WriterSprite talk = SpriteWriter_Frames("s_talk", 4, 2, LAYOUT_V2);
    talk.sequence = true;
    talk.ownSequence.length = 4;
    talk.ownSequence.loopmode = 1;
    talk.ownSequence.playbackSpeed = 1;
    talk.ownSequence.playbackSpeedType = 1;
    talk.ownSequence.tracks = {SequenceWriter_Track("SpriteFramesTrack", "frames", {{0, 1}, {1, 1}, {2, 1}, {3, 1}})};
    talk.ownSequence.messageKeys = {{2, 0, false, {{0, {"tick"}}}}};
    SpriteWriter_Write(writer, {talk});
    WriterTrack shows = SequenceWriter_Track("GraphicTrack", "talk", {{0, 60}});
    shows.keys[0].value = 0;
    msg.tracks = {shows};
    loop = msg;
    loop.name = "seq_loop";
    loop.loopmode = 1;
    loop.tracks.clear();
    loop.moments.clear();
    loop.eventFunctions.clear();
    loop.messageKeys = {{0, 0, false, {{0, {"zero"}}}}, {59.8f, 0, false, {{0, {"late"}}}}};
    SequenceWriter_Write(writer, {msg, loop});

    // o_ctl: its Create event binds the broadcast method and pauses the
    // third element; its step events say their names (the game ends in
    // step 14); its Broadcast Message event says the message and, in the
    // step leaving 10, makes an o_late, whose own Broadcast Message event
    // says what it gets.
    const std::string code =
        ".code ctl_create\n" + SetGlobal("inst", Call("layer_sequence_get_instance", {Element(0)})) + Print("id playing", Element(0)) + Print("id loop", Element(1)) +
        SetGlobal("lastmap", Num(-1)) + SetGlobal("seq", Call("layer_sequence_get_sequence", {Element(0)})) +
        Print("unbound clean_up", Global("seq") + "push.v stacktop.$event_clean_up$\n") +
        Print("unbound destroy", Global("seq") + "push.v stacktop.$event_destroy$\n") + MethodOf("on_broadcast") + Global("seq") +
        "pop.v.v stacktop.$event_broadcast_message$\n" + Do(Call("layer_sequence_pause", {Element(2)})) + KvlText_Op("exit.i") +
        ".code ctl_begin\n" + KvlText_Say("object begin") + KvlText_Op("exit.i") + ".code ctl_step\n" + KvlText_Say("object step") + Print("map after", MapExists(Global("lastmap"))) +
        Print("data after", KvlText_Op("push.v", "builtin.$event_data$")) +
        KvlText_CountTo("global.$steps$", 14, "ending") + KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(0) + KvlText_Op("exit.i") +
        ".code ctl_end\n" + KvlText_Say("object end") + KvlText_Op("exit.i") + ".code ctl_message\n" + Print("object", EventData("message")) +
        Print("object type", EventData("event_type")) + Print("object element", EventData("element_id")) +
        KvlText_Unless("global.$steps$", "EQ", 10, "done") + SetGlobal("late", Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)})) +
        "done:\n" + KvlText_Op("exit.i") + ".code late_message\n" + Print("late", EventData("message")) +
        KvlText_Op("exit.i");
    const int c = Vantor_AddCode(writer, code, false);
    CWorldWriter world;
    WriterObject ctl, late;
    ctl.name = "o_ctl";
    ctl.events = {{0, 0, c}, {3, 1, c + 1}, {3, 0, c + 2}, {3, 2, c + 3}, {7, 76, c + 4}};
    late.name = "o_late";
    late.events = {{7, 76, c + 5}};
    world.objects = {ctl, late};
    WriterRoom room;
    room.name = "r_events";
    WriterInstance i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    WriterLayer seqs = WriterLayer_Make("Seqs", 2, 3, 100);
    WriterLayerSequence playing, looping, paused;
    playing.name = "sq_playing";
    looping.name = "sq_loop";
    looping.sequence = 1;
    looping.headPosition = 59.5f;
    paused.name = "sq_paused";
    seqs.sequences = {playing, looping, paused};
    WriterLayer instances = WriterLayer_Make("Instances", 3, 2, 0);
    instances.instances = {100001};
    room.layers = {instances, seqs};
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
    const VantorRunResult r = run({"-game", saveGame(writer)});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    auto idOf = [&r](const std::string& label) {
        const size_t at = r.output.find(label + " ");
        return at == std::string::npos ? std::string("?") : r.output.substr(at + label.size() + 1, r.output.find('\n', at) - at - label.size() - 1);
    };
    const std::string playingId = idOf("id playing"), loopId = idOf("id loop");
    // Step 1: the looping element wraps from 59.5 to 0.5, crossing 59.8
    // before 0.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"method begin\n", "object begin\n", "object late\n", "object type sequence event\n",
                                          "object element " + loopId + "\n", "object zero\n", "method step\n", "object step\n",
                                          "method end\n", "object end\n"}))
        << r.output;
    // The step leaving 10: "a" then "b", each to the method first, then to
    // the objects; o_late, made while "a" is handled, gets only "b".
    EXPECT_TRUE(Vantor_InOrder(r.output, {"method a\n", "method type sequence event\n", "method self 1\n", "object a\n",
                                          "object element " + playingId + "\n", "method b\n", "object b\n", "late b\n", "method step\n",
                                          "object step\n", "moment self 1\n", "moment other 1\n"}))
        << r.output;
    EXPECT_EQ(r.output.find("late a\n"), std::string::npos) << r.output;
    // The sprite's own sequence crosses its message at 2 in step 3, after
    // the Step events.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"object step\n", "object step\n", "object step\n", "object tick\n", "object type sprite event\n",
                                          "method end\n", "object end\n"}))
        << r.output;
    EXPECT_LT(r.output.find("object tick\n"), r.output.find("object a\n")) << r.output;
    // The paused element sends nothing: each message arrives once.
    EXPECT_EQ(r.output.find("object a\n"), r.output.rfind("object a\n")) << r.output;
    EXPECT_EQ(r.output.find("moment self"), r.output.rfind("moment self")) << r.output;
    // The event function named "no_such_function" binds nothing: its member
    // stays -1, as does one the file does not name.
    EXPECT_NE(r.output.find("unbound clean_up -1\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("unbound destroy -1\n"), std::string::npos) << r.output;
    // Each message's event_data map lives while it is handled and is gone
    // by the Step event, event_data then reading the map reference -1.
    EXPECT_NE(r.output.find("map inside 1\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("map inside 0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("map after 0\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("map after 1\n"), std::string::npos) << r.output;
    size_t steps = 0;
    for (size_t at = r.output.find("data after "); at != std::string::npos; at = r.output.find("data after ", at + 1)) {
        EXPECT_EQ(r.output.compare(at, 25, "data after ref ds_map -1\n"), 0) << r.output.substr(at, 30);
        ++steps;
    }
    EXPECT_EQ(steps, 14u) << r.output;
}

// A sprite element of a sprite that carries its own sequence plays it: the
// element's head moves one frame a step (speed type 1), its image index is
// the frame the sprite-frames track shows there (stretched keyframes at 0,
// image 0, and 10, image 5: 2.5 at head 5, 7 at head 12, past the last
// keyframe one image per frame of its length), and the message at 3 goes
// out as a sprite event with the element's id on the step leaving 3, after
// the Step events.
TEST_F(SequenceEventsGameTest, SpriteElementsPlayTheSequenceTheirSpriteCarries)
{
    const std::string code =
        ".code ctl_create\n" + SetGlobal("el", Call("layer_sprite_create", {Str("Sprites"), Num(0), Num(0), Num(0)})) +
        Print("element", Global("el")) + KvlText_Op("exit.i") + ".code ctl_step\n" + KvlText_AddOne("global.$steps$") +
        Print("step", Global("steps")) + Print("index", Call("layer_sprite_get_index", {Global("el")})) +
        KvlText_Unless("global.$steps$", "LT", 12, "ending") + KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(0) +
        KvlText_Op("exit.i");
    const VantorRunResult r = RunFlipGame(code, {{0, 0, 0}, {3, 0, 1}}, -1, {WriterLayer_Make("Sprites", 4, 2, 50)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::string> indices = Printed(r.output, "index");
    ASSERT_EQ(indices.size(), 12u) << r.output;
    EXPECT_EQ(indices[0], "0.50") << r.output;
    EXPECT_EQ(indices[4], "2.50") << r.output;
    EXPECT_EQ(indices[9], "5") << r.output;
    EXPECT_EQ(indices[11], "7") << r.output;
    const std::vector<std::string> id = Printed(r.output, "element");
    ASSERT_FALSE(id.empty()) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, FlipAfterStep(4, id[0]))) << r.output;
    EXPECT_EQ(r.output.find("message flip\n"), r.output.rfind("message flip\n")) << r.output;
}

// An instance whose sprite carries its own sequence plays it: each step the
// sequence frame moves one frame (speed type 1) and image_index is the image
// the sprite-frames track shows there (stretched keyframes at 0, image 0, and
// 10, image 5, of a looping sequence of length 20; the sprite has 8 images).
// A script that sets image_index to 6 at frame 4 moves the frame to match it:
// 6 of 8 images is three quarters, which among the 2 keyframes is halfway
// into the second, frame 10 + 0.5 of its length 1; the next step's frame
// 11.5 shows 6.5. Crossing the end wraps the frame (20.5 to 0.5) with an
// Animation End event; the message at 3 goes out as a sprite event with the
// instance's layer element as its element, when frame 3 is left and again
// after the wrap, but not when the re-sync jumped over it.
TEST_F(SequenceEventsGameTest, InstancesPlayTheSequenceTheirSpriteCarries)
{
    const std::string code =
        ".code ctl_step\n" + KvlText_AddOne("global.$steps$") + Print("step", Global("steps")) +
        Print("index", "push.v self.$image_index$\n") + KvlText_Unless("global.$steps$", "EQ", 1, "resync") +
        Print("element", Call("array_get", {Call("layer_get_all_elements", {Str("Instances")}), Num(0)})) + "resync:\n" +
        KvlText_Unless("global.$steps$", "EQ", 4, "going") + Num(6) + "pop.v.v self.$image_index$\n" + "going:\n" +
        KvlText_Unless("global.$steps$", "LT", 18, "ending") + KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(0) +
        KvlText_Op("exit.i") + ".code ctl_end\n" + Print("animation end", Global("steps")) + KvlText_Op("exit.i");
    const VantorRunResult r = RunFlipGame(code, {{3, 0, 0}, {7, 7, 1}}, 0, {});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::string> indices = Printed(r.output, "index");
    const std::vector<std::string> want = {"0.50", "1",    "1.50", "2",     "6.50", "7.50", "8.50", "9.50", "10.50",
                                           "11.50", "12.50", "13.50", "14.50", "0.25", "0.75", "1.25", "1.75", "2.25"};
    EXPECT_EQ(indices, want) << r.output;
    const std::vector<std::string> id = Printed(r.output, "element");
    ASSERT_FALSE(id.empty()) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, FlipAfterStep(4, id[0]))) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, FlipAfterStep(17, id[0]))) << r.output;
    // Nothing between: the re-sync at step 5 jumped over frame 3 silently.
    const size_t from = r.output.find("step 5\n"), to = r.output.find("step 17\n");
    ASSERT_LT(from, to) << r.output;
    EXPECT_EQ(r.output.substr(from, to - from).find("message flip"), std::string::npos) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"step 13\n", "animation end 13\n", "step 14\n"})) << r.output;
    EXPECT_EQ(r.output.find("animation end"), r.output.rfind("animation end")) << r.output;
}

} // namespace
} // namespace sequence_events_game_test
