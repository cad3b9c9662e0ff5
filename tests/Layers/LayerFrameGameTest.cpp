// The room frame as a game run by vantor on the CPU Vulkan device sees it:
// every draw event of instances on layers at several depths, with two
// views, logged in the order the frame runs them; a room whose views are
// all hidden still runs its pre-draw, post-draw and GUI passes; and
// instances deactivated on a room layer or a view layer are left out
// without ending the rest of their layer's drawing.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/KvlExpr.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace layer_frame_game_test {
namespace {

using namespace KvlExpr;

constexpr int kPre = 76, kBegin = 72, kDraw = 0, kEnd = 73, kPost = 77, kGuiBegin = 74, kGui = 64, kGuiEnd = 75;
constexpr int kSubtypes[] = {kPre, kBegin, kDraw, kEnd, kPost, kGuiBegin, kGui, kGuiEnd};

// A Draw event of any subtype that prints "d<depth> <subtype> v<view_current>".
std::string TraceEntry(const std::string& name)
{
    return ".code " + name + "\n" +
           Do(Call("show_debug_message", {Str("d{0} {1} v{2}"), std::string("push.v self.$depth$\n"),
                                          std::string("push.v builtin.$event_number$\n"),
                                          std::string("push.v builtin.$view_current$\n")})) +
           KvlText_Op("exit.i");
}

// The eight draw event subtypes, all running code index c.
std::vector<WriterEvent> TraceEvents(int c)
{
    std::vector<WriterEvent> events;
    for (int s : kSubtypes) events.push_back({8, s, c});
    return events;
}

std::string Line(int depth, int subtype, int view)
{
    return "d" + std::to_string(depth) + " " + std::to_string(subtype) + " v" + std::to_string(view) + "\n";
}

class LayerFrameGameTest : public LayerGameTest {};

TEST_F(LayerFrameGameTest, TheDrawTraceFollowsThePassesViewsAndDepths)
{
    // Instances on room layers at depths 300, 200, 175 and 0 (each of an
    // object of that depth, so that its depth names it), and one on a GUI
    // layer (-100) that the one at 200 makes. Two views side by side. The
    // one at 200 sets its depth to 150 in its second Step, which moves it to
    // a new layer at 150; the third Step ends the game, so two frames are
    // drawn.
    CGameWriter writer;
    AddStepCounter(writer);
    const int depths[] = {300, 200, 175, 0};
    const std::string make = Do(Call("instance_create_layer", {Num(0), Num(0), Call("layer_create", {Num(-100), Str("my_gui_gui_layer")}),
                                                               Num(4)}));
    const std::string step = KvlText_AddOne("global.$steps$") + Print("step", Global("steps")) +
                             KvlText_Unless("global.$steps$", "EQ", 2, "kept") + Num(150) + "pop.v.v self.$depth$\n" + "kept:\n" +
                             KvlText_Unless("global.$steps$", "LT", 3, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                             KvlText_GameEnd(0) + KvlText_Op("exit.i");
    const int c = Vantor_AddCode(writer, TraceEntry("trace") + ".code make\n" + make + KvlText_Op("exit.i") + ".code step\n" + step, false);
    CWorldWriter world;
    for (int d : {300, 200, 175, 0, -100}) {
        WriterObject o;
        o.name = "o_at" + std::to_string(d);
        o.depth = d;
        o.events = TraceEvents(c);
        world.objects.push_back(o);
    }
    world.objects[1].name = "o_mover";
    world.objects[1].events.push_back({0, 0, c + 1});
    world.objects[1].events.push_back({3, 0, c + 2});
    WriterRoom room;
    room.name = "r_trace";
    room.flags = 1;   // views on
    WriterView left, right;
    left.w = left.pw = right.w = right.pw = 320;
    right.x = right.px = 320;
    room.views = {left, right};
    for (int i = 0; i < 4; ++i) {
        WriterInstance inst;
        inst.object = i;
        inst.id = 100001 + i;
        room.instances.push_back(inst);
        WriterLayer l = WriterLayers_Instances("Instances" + std::to_string(i), i + 1, {inst.id});
        l.depth = depths[i];
        room.layers.push_back(l);
    }
    world.rooms = {room};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // The golden log of both frames, built from the frame's order: the
    // pre-draw pass over every layer type; per view its draw begin, the
    // layer walk (draw) and draw end over the room and view layers; the
    // post-draw pass; then the GUI passes, the GUI layer's instance only in
    // those that visit GUI layers. Layers run deepest first. The move to 150
    // is applied after the Step that asks for it: that Step's frame already
    // draws the instance on a layer at 150. view_current reads the view
    // being drawn, stays at the last one for post-draw and the GUI, and is 0
    // again when the next frame begins.
    std::string golden;
    for (int frame = 1; frame <= 2; ++frame) {
        const std::vector<int> room = frame == 1 ? std::vector<int>{300, 200, 175, 0} : std::vector<int>{300, 175, 150, 0};
        auto pass = [&](const std::vector<int>& ds, int subtype, int view) {
            for (int d : ds) golden += Line(d, subtype, view);
        };
        golden += "step " + std::to_string(frame) + "\n";
        std::vector<int> every = {-100};   // the GUI layer: a layer type other than 1 comes first, drawn last
        every.insert(every.begin(), room.begin(), room.end());
        pass(every, kPre, 0);
        for (int view : {0, 1})
            for (int s : {kBegin, kDraw, kEnd}) pass(room, s, view);
        pass(room, kPost, 1);
        pass({-100}, kBegin, 1);
        pass(room, kGuiBegin, 1);
        pass({-100}, kDraw, 1);
        pass(room, kGui, 1);
        pass({-100}, kEnd, 1);
        pass(room, kGuiEnd, 1);
    }
    golden += "step 3\n";
    std::string got;
    for (size_t at = 0; at < r.output.size();) {
        const size_t end = r.output.find('\n', at);
        const std::string line = r.output.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line.rfind("d", 0) == 0 || line.rfind("step ", 0) == 0) got += line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    EXPECT_EQ(got, golden) << r.output;
}

TEST_F(LayerFrameGameTest, ARoomWithNoVisibleViewStillRunsItsPreDrawPostDrawAndGuiPasses)
{
    // Views on, the only view hidden: no view pass and no room content (the
    // green background never shows), but pre-draw, post-draw and the GUI
    // passes run every frame.
    CGameWriter writer;
    AddStepCounter(writer);
    const int c = Vantor_AddCode(writer, TraceEntry("trace") + StepThenEnd(), false);
    CWorldWriter world;
    WriterObject trace;
    trace.name = "o_trace";
    trace.depth = 10;
    trace.events = TraceEvents(c);
    trace.events.push_back({3, 0, c + 1});
    world.objects = {trace};
    WriterRoom room;
    room.name = "r_hidden";
    room.flags = 1;
    WriterView hidden;
    hidden.visible = false;
    room.views = {hidden};
    WriterInstance inst;
    inst.id = 100001;
    room.instances = {inst};
    WriterLayer l = WriterLayers_Instances("Instances", 2, {inst.id});
    l.depth = 10;
    room.layers = {ColourLayer(1, 1000, 0xFF00FF00), l};
    world.rooms = {room};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {Line(10, kPre, 0), Line(10, kPost, 0), Line(10, kGuiBegin, 0), Line(10, kGui, 0),
                                          Line(10, kGuiEnd, 0)}))
        << r.output;
    for (int s : {kBegin, kDraw, kEnd}) EXPECT_EQ(Vantor_Count(r.output, " " + std::to_string(s) + " v"), 0) << s << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.CountIn(0xFF00FF00, 0, 0, PresentedFrame::W, PresentedFrame::H), 0);
}

TEST_F(LayerFrameGameTest, DeactivatedInstancesAreLeftOutAndTheRestOfTheirLayerStillDraws)
{
    // Room layer "Instances": o_stop, o_late and o_after, each printing its
    // name when drawn; o_stop's Draw event deactivates o_late. The
    // deactivation is only requested while the layer is walked: o_late is
    // skipped that frame and o_after still draws; from the next frame o_late
    // is deactivated and sits at the layer's tail.
    // View layer "my_gui_layer" (depth 50): three o_view instances made in
    // order, the second deactivated at once; the first and third draw every
    // frame.
    CGameWriter writer;
    AddStepCounter(writer);
    const std::string make = SetGlobal("gui", Call("layer_create", {Num(50), Str("my_gui_layer")})) +
                             SetGlobal("v1", Call("instance_create_layer", {Num(0), Num(0), Global("gui"), Num(3)})) +
                             SetGlobal("v2", Call("instance_create_layer", {Num(0), Num(0), Global("gui"), Num(3)})) +
                             SetGlobal("v3", Call("instance_create_layer", {Num(0), Num(0), Global("gui"), Num(3)})) +
                             Do(Call("instance_deactivate_object", {Global("v2")}));
    const std::string viewDraw = Do(Call("show_debug_message", {Str("view {0}"), std::string("push.v self.$id$\n")}));
    const std::string code = ".code stop_draw\n" + Do(Call("instance_deactivate_object", {Num(1)})) + KvlText_Say("stop") +
                             KvlText_Op("exit.i") + KvlText_SayEntry("late_draw", "late") + KvlText_SayEntry("after_draw", "after") +
                             ".code view_draw\n" + viewDraw + KvlText_Op("exit.i") + ".code make\n" + make + KvlText_Op("exit.i") +
                             ".code frame\n" + Print("frame", Global("steps")) + KvlText_Op("exit.i") + StepThenEnd(3);
    const int c = Vantor_AddCode(writer, code, false);
    CWorldWriter world;
    WriterObject stop, late, after, view;
    stop.name = "o_stop";
    stop.events = {{8, 0, c}, {0, 0, c + 4}, {8, kPre, c + 5}, {3, 0, c + 6}};
    late.name = "o_late";
    late.events = {{8, 0, c + 1}};
    after.name = "o_after";
    after.events = {{8, 0, c + 2}};
    view.name = "o_view";
    view.events = {{8, 0, c + 3}};
    world.objects = {stop, late, after, view};
    WriterRoom room;
    room.name = "r_deactivate";
    for (int i = 0; i < 3; ++i) {
        WriterInstance inst;
        inst.object = i;
        inst.id = 100001 + i;
        room.instances.push_back(inst);
    }
    room.layers = {WriterLayers_Instances("Instances", 1, {100001, 100002, 100003})};
    world.rooms = {room};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The made instances take the ids after the file's last one.
    const std::string v1 = "view ref instance 100101\n", v3 = "view ref instance 100103\n";
    // The view layer was made as a room layer at 50 and then given its type,
    // which leaves it where it went: deeper than the room layer at 0, so
    // drawn first.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"frame 1\n", v1, v3, "stop\n", "after\n", "frame 2\n", v1, v3, "stop\n", "after\n"}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "late\n"), 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "view ref instance 100102"), 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "after\n"), 2) << r.output;
}

TEST_F(LayerFrameGameTest, AnInstanceOnACarriedLayerGoesOnlyWhenItIsPersistent)
{
    // r_one makes a view layer holding an instance of o_view (persistent or
    // not) and goes on to r_two, which draws two frames. The layer is
    // carried into r_two; an instance that is not persistent stayed with
    // r_one and is gone with it, so its element leaves the layer and nothing
    // of it is drawn; a persistent one comes along and draws there.
    for (const bool persistent : {false, true}) {
        CGameWriter writer;
        AddStepCounter(writer);
        const std::string make = Do(Call("instance_create_layer", {Num(0), Num(0), Call("layer_create", {Num(-10), Str("my_gui_layer")}),
                                                                   Num(1)})) +
                                 Do(Call("room_goto_next"));
        const std::string code = ".code make\n" + make + KvlText_Op("exit.i") + ".code view_draw\n" +
                                 Print("view drawn in", std::string("push.v builtin.$room$\n")) + KvlText_Op("exit.i") +
                                 ".code ender_create\n" +
                                 Print("carried", Call("layer_exists", {Str("my_gui_layer")})) + KvlText_Op("exit.i") + StepThenEnd(3);
        const int c = Vantor_AddCode(writer, code, false);
        CWorldWriter world;
        WriterObject maker, view, ender;
        maker.name = "o_maker";
        maker.events = {{0, 0, c}};
        view.name = "o_view";
        view.persistent = persistent;
        view.events = {{8, 0, c + 1}};
        ender.name = "o_ender";
        ender.events = {{0, 0, c + 2}, {3, 0, c + 3}};
        world.objects = {maker, view, ender};
        WriterRoom one, two;
        one.name = "r_one";
        WriterInstance m;
        m.id = 100001;
        one.instances = {m};
        one.layers = {WriterLayers_Instances("Instances", 1, {100001})};
        two.name = "r_two";
        WriterInstance e;
        e.object = 2;
        e.id = 100002;
        two.instances = {e};
        two.layers = {WriterLayers_Instances("Instances", 2, {100002})};
        world.rooms = {one, two};
        writer.header.roomOrder = {0, 1};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        const VantorRunResult r = run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}});
        ASSERT_EQ(r.exitCode, 0) << persistent << r.output;
        EXPECT_NE(r.output.find("carried 1\n"), std::string::npos) << r.output;
        EXPECT_EQ(Vantor_Count(r.output, "view drawn in ref room r_two\n"), persistent ? 2 : 0) << persistent << r.output;
        EXPECT_EQ(Vantor_Count(r.output, "view drawn in"), persistent ? 2 : 0) << persistent << r.output;
    }
}

} // namespace
} // namespace layer_frame_game_test
