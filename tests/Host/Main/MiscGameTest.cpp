// Games shaped like real ones, run by the vantor program: Create events that
// chain up the parents with event_inherited, a user event, an alarm set in
// Create that fires three frames later, the keyboard played from a
// "-playback" file moving a player against a wall, an instance made on a
// layer and visited with a with block, drawing and game_end; and the
// names "-steam" leaves out.
#include "tests/support/InputSnapshotWriter.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace misc_game_test {
namespace {

std::string Int(int n) { return KvlText_PushInt(n); }
std::string Var(const std::string& variable) { return KvlText_Op("push.v", variable); }
std::string Call(const std::string& function, const std::vector<std::string>& args = {})
{
    return KvlText_Call(function, args);
}
std::string Do(const std::string& function, const std::vector<std::string>& args = {})
{
    return Call(function, args) + KvlText_Op("popz.v");
}
// show_debug_message(format, values...).
std::string Print(const std::string& format, const std::vector<std::string>& values = {})
{
    std::vector<std::string> args{KvlText_PushText(format)};
    args.insert(args.end(), values.begin(), values.end());
    return Do("show_debug_message", args);
}

// The lines the game printed with the "| " mark, in order.
std::vector<std::string> MarkedLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("| ", 0) == 0) lines.push_back(line);
    return lines;
}

class MiscGame : public VantorGameTest {};

// Objects: o_root, o_base (child of o_root), o_player (child of o_base),
// o_wall (solid), o_spark. The player starts at (40, 100), the wall at
// (80, 100), both 16 pixels square, on the layer "Instances".
TEST_F(MiscGame, ARealShapedGameRunsItsEventsAlarmsInputAndCollisions)
{
    const int vkRight = 39, oWall = 3, oSpark = 4;
    const std::string code =
        ".code root_create\n" + Print("| root create") + KvlText_Op("exit.i") +
        ".code base_create\n" + Do("event_inherited") + Print("| base create") + KvlText_Op("exit.i") +
        ".code player_create\n" + Do("event_inherited") + Print("| player create") + Do("event_user", {Int(0)}) +
        Do("alarm_set", {Int(0), Int(3)}) + Print("| alarm set to {0}", {Call("alarm_get", {Int(0)})}) +
        KvlText_Op("exit.i") +
        ".code player_user0\n" + Print("| user event 0 of {0}", {Var("builtin.$object_index$")}) + KvlText_Op("exit.i") +
        ".code player_alarm0\n" +
        Print("| alarm 0 fired after step {0}, reads {1}", {Var("global.$steps$"), Call("alarm_get", {Int(0)})}) +
        Call("instance_create_layer", {Var("self.$x$"), Var("self.$y$"), KvlText_PushText("Instances"), Int(oSpark)}) +
        KvlText_Op("pop.v.v", "global.$spark$") +
        // with (o_spark) show_debug_message(...)
        KvlText_Op("push.i.e", std::to_string(oSpark)) + KvlText_Op("pushenv", "wdone") + "wtop:\n" +
        Print("| with spark {0} at {1}", {Var("self.$id$"), Var("self.$x$")}) + "wdone:\n" + KvlText_Op("popenv", "wtop") +
        KvlText_Op("exit.i") +
        ".code player_step\n" + KvlText_AddOne("global.$steps$") +
        Call("keyboard_check", {Int(vkRight)}) + KvlText_Op("conv.v.b") + KvlText_Op("bf", "still") +
        Var("self.$x$") + KvlText_Op("push.i.e", "8") + KvlText_Op("add.i.v") + KvlText_Op("pop.v.v", "self.$x$") +
        "still:\n" +
        Print("| step {0} x {1} wall ahead {2} alarm {3}",
              {Var("global.$steps$"), Var("self.$x$"),
               Call("place_meeting", {Var("self.$x$") + KvlText_Op("push.i.e", "8") + KvlText_Op("add.i.v"), Var("self.$y$"),
                                      Int(oWall)}),
               Call("alarm_get", {Int(0)})}) +
        KvlText_Unless("global.$steps$", "EQ", 6, "going") + KvlText_GameEnd(0) + "going:\n" + KvlText_Op("exit.i") +
        ".code player_draw\n" + Do("draw_self") + Print("| drawn at step {0}", {Var("global.$steps$")}) + KvlText_Op("exit.i") +
        ".code spark_create\n" + Print("| spark create") + KvlText_Op("exit.i");

    CGameWriter writer;
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    const int c = Vantor_AddCode(writer, code, false);
    CWorldWriter world;
    WriterObject root, base, player, wall, spark;
    root.name = "o_root";
    root.events = {{EVENT_CREATE, 0, c}};
    base.name = "o_base";
    base.parent = 0;
    base.events = {{EVENT_CREATE, 0, c + 1}};
    player.name = "o_player";
    player.parent = 1;
    player.sprite = 0;
    player.events = {{EVENT_CREATE, 0, c + 2}, {EVENT_OTHER, 10, c + 3}, {EVENT_ALARM, 0, c + 4},
                     {EVENT_STEP, 0, c + 5}, {EVENT_DRAW, 0, c + 6}};
    wall.name = "o_wall";
    wall.sprite = 0;
    wall.solid = true;
    spark.name = "o_spark";
    spark.events = {{EVENT_CREATE, 0, c + 7}};
    world.objects = {root, base, player, wall, spark};
    WriterRoom room;
    room.name = "r_level";
    room.instances = {WriterInstance{.x = 40, .y = 100, .object = 2, .id = 100001},
                      WriterInstance{.x = 80, .y = 100, .object = oWall, .id = 100002}};
    WriterLayer layer;
    layer.name = "Instances";
    layer.id = 7;
    layer.kind = 2;
    layer.instances = {100001, 100002};
    room.layers = {layer};
    Vantor_AddRoom(writer, world, room);
    SpriteWriter_Write(writer, {SpriteWriter_SolidBox("s_block", 16)});

    // The right arrow is held in frames 2 to 4 of the recording.
    std::vector<InputSnapshot> frames(8);
    for (int f = 1; f <= 3; ++f) frames[size_t(f)].keysDown = {vkRight};
    const std::string input = Vantor_WriteFile(dir, "input.bin", InputSnapshot_File(frames));

    const VantorRunResult r = runGame(writer, {"-playback", input});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::string> expected = {
        "| root create",
        "| base create",
        "| player create",
        "| user event 0 of ref object o_player",
        "| alarm set to 3",
        "| step 1 x 40 wall ahead 0 alarm 2",
        "| drawn at step 1",
        "| step 2 x 48 wall ahead 0 alarm 1",
        "| drawn at step 2",
        // The third frame's alarm phase, before its Step: the player has
        // not moved yet this frame. The alarm reads 0 until the next
        // frame's count-down turns it off.
        "| alarm 0 fired after step 2, reads 0",
        "| spark create",
        "| with spark ref instance 100101 at 48",
        "| step 3 x 56 wall ahead 0 alarm 0",
        "| drawn at step 3",
        "| step 4 x 64 wall ahead 1 alarm -1",
        "| drawn at step 4",
        "| step 5 x 64 wall ahead 1 alarm -1",
        "| drawn at step 5",
        "| step 6 x 64 wall ahead 1 alarm -1",
    };
    EXPECT_EQ(MarkedLines(r.output), expected) << r.output;
}

// game_set_speed takes any speed. One ten-thousandth of a microsecond a
// frame is beyond what a whole frame rate holds: the game runs flat out,
// where a wrapped rate would pace it at one frame a second.
TEST_F(MiscGame, GameSpeedBeyondTheWholeRangeRunsFlatOut)
{
    const std::string code =
        ".code pace_create\n" + Do("game_set_speed", {KvlText_Op("push.d", "0.0001") + KvlText_Op("conv.d.v"), Int(1)}) +
        Print("| speed {0} frames a second", {Call("game_get_speed", {Int(0)})}) + KvlText_Op("exit.i") +
        ".code pace_step\n" + KvlText_AddOne("global.$steps$") + KvlText_Unless("global.$steps$", "EQ", 1, "later") +
        Call("get_timer") + KvlText_Op("pop.v.v", "global.$start$") + "later:\n" +
        KvlText_Unless("global.$steps$", "EQ", 4, "going") +
        // Three frames in under a second.
        Print("| three frames within a second {0}",
              {Call("get_timer") + Var("global.$start$") + KvlText_Op("sub.v.v") + Int(1000000) + KvlText_Op("set.v.v", "LT") +
               KvlText_Op("conv.b.v")}) +
        KvlText_GameEnd(0) + "going:\n" + KvlText_Op("exit.i");
    CGameWriter writer;
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    WriterObject pacer = Vantor_CreateStepObject(writer, "o_pace", code);
    Vantor_AddOneRoom(writer, {pacer});
    const VantorRunResult r = runGame(writer);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::string> expected = {"| speed 10000000000 frames a second", "| three frames within a second 1"};
    EXPECT_EQ(MarkedLines(r.output), expected) << r.output;
}

// external_define, external_call and external_free are left out under
// "-steam": a game calling one names a function the runtime does not know,
// and its load is refused.
TEST_F(MiscGame, SteamLeavesTheNativeCallNamesOut)
{
    CGameWriter writer;
    WriterObject object;
    object.name = "o_native";
    object.events = {{EVENT_CREATE, 0,
                      Vantor_AddCode(writer,
                                     ".code native_create\n" +
                                         Do("external_define", {KvlText_PushText("lib.so"), KvlText_PushText("f"), Int(0),
                                                                Int(0), Int(0)}) +
                                         KvlText_GameEnd(0) + KvlText_Op("exit.i"),
                                     false)}};
    Vantor_AddOneRoom(writer, {object});
    const VantorRunResult r = runGame(writer, {"-headless", "-steam"});
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Unable to find function external_define"), std::string::npos) << r.output;
}

} // namespace
} // namespace misc_game_test
