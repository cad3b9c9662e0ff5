// Rollback games run by the vantor program: a 3-player sync test whose
// managed players read their packed input, draw random numbers, hold a
// struct twice, a struct holding itself, an array and a bound method, count
// alarms and make managed bullets that destroy themselves (deferred); it must
// simulate 600 frames twice each without a report. The same game with a
// global counter added to one position at frame 300 must report that frame
// once, with the comparison naming the field.
#include "tests/support/InputSnapshotWriter.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rollback_game_test {
namespace {

std::string Op(const std::string& op, const std::string& operand = "") { return KvlText_Op(op, operand); }
std::string Int(int n) { return KvlText_PushInt(n); }

// Scripts: 0 the initialiser, 1 Held (v).
std::string Scripts()
{
    return ".code kvl_Script_init\n" + KvlText_SetInt("global.$counter$", 0) + Op("exit.i") + KvlText_HeldConstructor();
}

// The controller (unmanaged): defines the player object and the game, and
// ends the game at the frame limit.
std::string Controller(int frames, bool syncTest, bool randomInput)
{
    std::string create = ".code ctrl_create\n" + Int(1) + Op("call.i", "rollback_define_player(1)") + Op("popz.v");
    if (!randomInput) create += Int(0) + Op("call.i", "rollback_use_random_input(1)") + Op("popz.v");
    if (syncTest) create += Int(3) + Op("call.i", "rollback_create_game(1)") + Op("popz.v");
    else create += Int(0) + Int(1) + Op("call.i", "rollback_create_game(2)") + Op("popz.v");
    create += KvlText_Show("api", Op("push.v", "builtin.$rollback_api_server$")) + Op("exit.i");
    const std::string step = ".code ctrl_step\n" + Op("push.v", "builtin.$rollback_current_frame$") +
                             Op("push.i", std::to_string(frames)) + Op("set.i.v", "LT") + Op("bt", "going") +
                             KvlText_Say("ending") + KvlText_GameEnd(0) + "going:\n" + Op("exit.i");
    const std::string start = ".code ctrl_start\n" +
                              KvlText_Show("game start", Op("push.v", "builtin.$rollback_event_param$") +
                                                             Op("push.v", "stacktop.$first_start$")) +
                              Op("exit.i");
    return create + step + start;
}

// The player (managed).
std::string Player(bool injectAt300, bool roomChangeAt200)
{
    std::string create = ".code player_create\n" +
        KvlText_New(100001, Int(3)) + Op("pop.v.v", "self.$data$") +
        Op("push.v", "self.$data$") + Op("pop.v.v", "self.$same$") +
        KvlText_New(100001, Int(0)) + Op("pop.v.v", "self.$loopy$") +
        Op("push.v", "self.$loopy$") + Op("push.v", "self.$loopy$") + Op("pop.v.v", "stacktop.$v$") +
        Int(4) + Op("call.i", "array_create(1)") + Op("pop.v.v", "self.$arr$") +
        Int(100001) + Op("push.v", "self.$data$") + Op("call.i", "method(2)") + Op("pop.v.v", "self.$m$") +
        Int(0) + Op("pop.v.v", "self.$ticks$") +
        Int(15) + Int(0) + Op("call.i", "alarm_set(2)") + Op("popz.v") +
        // The player's record: name, kind and the avatar's size, and the name
        // rollback_get_info gives.
        KvlText_Show("name", Op("push.v", "self.$player_name$")) + KvlText_Show("type", Op("push.v", "self.$player_type$")) +
        KvlText_Show("avatar", KvlText_Call("sprite_get_width", {Op("push.v", "self.$player_avatar_sprite$")})) +
        KvlText_Show("avatar height", KvlText_Call("sprite_get_height", {Op("push.v", "self.$player_avatar_sprite$")})) +
        KvlText_Show("info", KvlText_Call("rollback_get_info", {Op("push.v", "self.$player_id$")}) +
                                 Op("push.v", "stacktop.$player_name$")) +
        Op("exit.i");
    std::string step = ".code player_step locals=2\n" +
        Op("call.i", "rollback_get_input(0)") + Op("pop.v.v", "local.$in$") +
        // x += in.right - in.left + random(1)
        Op("push.v", "self.$x$") + Op("push.l.v", "local.$in$") + Op("push.v", "stacktop.$right$") + Op("add.v.v") +
        Op("push.l.v", "local.$in$") + Op("push.v", "stacktop.$left$") + Op("sub.v.v") +
        Int(1) + Op("call.i", "random(1)") + Op("add.v.v") + Op("pop.v.v", "self.$x$") +
        // data.v += 1; arr[rollback_current_frame mod 4] = data.v
        Op("push.v", "self.$data$") + Op("push.v", "stacktop.$v$") + Int(1) + Op("add.v.v") + Op("push.v", "self.$data$") +
        Op("pop.v.v", "stacktop.$v$") +
        Op("push.v", "self.$data$") + Op("push.v", "stacktop.$v$") +
        Op("push.v", "builtin.$rollback_current_frame$") + Int(4) + Op("mod.v.v") + Op("pop.v.v", "local.$i$") +
        Op("push.l.v", "local.$i$") + Op("conv.v.i") + Op("pop.v.v", "self.$arr$[]") +
        KvlText_AddOne("global.$counter$") +
        KvlText_Say("player step") +
        // Every 20 frames a bullet.
        Op("push.v", "builtin.$rollback_current_frame$") + Int(20) + Op("mod.v.v") + Int(0) + Op("set.v.v", "EQ") +
        Op("bf", "nobullet") + Int(2) + Int(0) + Op("push.v", "self.$y$") + Op("push.v", "self.$x$") +
        Op("call.i", "instance_create_depth(4)") + Op("popz.v") + "nobullet:\n";
    if (roomChangeAt200)
        step += Op("push.v", "builtin.$rollback_current_frame$") + Op("push.i", "200") + Op("set.i.v", "EQ") +
                Op("bf", "stay") + Op("push.v", "self.$player_id$") + Int(0) + Op("set.v.v", "EQ") + Op("bf", "stay") +
                Int(1) + Op("call.i", "room_goto(1)") + Op("popz.v") + "stay:\n";
    if (injectAt300)
        step += Op("push.v", "builtin.$rollback_current_frame$") + Op("push.i", "300") + Op("set.i.v", "EQ") +
                Op("bf", "clean") + Op("push.v", "self.$player_id$") + Int(0) + Op("set.v.v", "EQ") +
                Op("bf", "clean") + Op("push.v", "self.$x$") + Op("push.v", "global.$counter$") + Op("add.v.v") +
                Op("pop.v.v", "self.$x$") + "clean:\n";
    step += Op("exit.i");
    const std::string alarm = ".code player_alarm\n" + KvlText_AddOne("self.$ticks$") + Int(15) + Int(0) +
                              Op("call.i", "alarm_set(2)") + Op("popz.v") + Op("exit.i");
    return create + step + alarm;
}

std::string Bullet()
{
    return ".code bullet_create\n" + Int(7) + Int(0) + Op("call.i", "alarm_set(2)") + Op("popz.v") + Op("exit.i") +
           ".code bullet_alarm\n" + Op("call.i", "instance_destroy(0)") + Op("popz.v") + Op("exit.i");
}

class RollbackGame : public VantorGameTest {
protected:
    CGameWriter Game(int frames, bool inject, bool syncTest = true, bool randomInput = true, bool roomChange = false)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, Scripts());
        const int ctrl = Vantor_AddCode(writer, Controller(frames, syncTest, randomInput), false);
        const int player = Vantor_AddCode(writer, Player(inject, roomChange), false);
        const int bullet = Vantor_AddCode(writer, Bullet(), false);
        CWorldWriter world;
        WriterObject c;
        c.name = "o_ctrl";
        c.persistent = true;
        c.events = {{EVENT_CREATE, 0, ctrl}, {EVENT_STEP, 0, ctrl + 1}, {EVENT_OTHER, 77, ctrl + 2}};
        WriterObject p;
        p.name = "o_player";
        p.managed = true;
        p.events = {{EVENT_CREATE, 0, player}, {EVENT_STEP, 0, player + 1}, {EVENT_ALARM, 0, player + 2}};
        WriterObject b;
        b.name = "o_bullet";
        b.managed = true;
        b.events = {{EVENT_CREATE, 0, bullet}, {EVENT_ALARM, 0, bullet + 1}};
        world.objects = {c, p, b};
        WriterRoom room;
        room.name = "r_game";
        room.speed = 1000;
        room.instances = {WriterInstance{}};
        room.instances[0].object = 0;
        room.instances[0].id = 100005;
        WriterLayer layer = WriterLayer_Make("Instances", 1, 2, 0);
        layer.instances = {100005};
        room.layers = {layer};
        // The second room: an Instances layer and nothing on it.
        WriterRoom second;
        second.name = "r_second";
        second.speed = 1000;
        second.layers = {WriterLayer_Make("Instances", 2, 2, 0)};
        world.rooms = {room, second};
        writer.header.roomOrder = {0, 1};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        return writer;
    }
};

TEST_F(RollbackGame, SyncTestOfSixHundredFramesReportsNothing)
{
    CGameWriter writer = Game(600, false);
    const VantorRunResult r = run({"-game", saveGame(writer)}, 240, {{"rollback_log", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Starting in local synctest mode, all events will fire twice.\n",
                                          "api https://rollback.invalid\n",
                                          "Game is running! You are player 0.\n", "Creating 3 player objects in room.\n",
                                          "=== Saved frame info 600 ", "ending\n"}));
    EXPECT_EQ(Vantor_Count(r.output, "Checksum for frame"), 0);
    EXPECT_EQ(Vantor_Count(r.output, "Frame number"), 0);
    // Records "player 0" (a user) to "player 2" (guests), each with its own
    // 64 x 64 avatar.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"name player 0\n", "type User\n", "avatar 64\n", "avatar height 64\n",
                                          "info player 0\n", "name player 1\n", "type Guest\n", "avatar 64\n",
                                          "info player 1\n", "name player 2\n", "type Guest\n", "avatar 64\n",
                                          "info player 2\n"}));
    EXPECT_EQ(Vantor_Count(r.output, "Diff"), 0);
    // Three players' Step events, twice for each of the 600 frames (once
    // more for the frame that ends the game).
    const int steps = Vantor_Count(r.output, "player step\n");
    EXPECT_GE(steps, 3 * (2 * 600 - 1));
    EXPECT_LE(steps, 3 * 2 * 601 + 3);
}

TEST_F(RollbackGame, ARoomChangeSyncsAndMakesThePlayersAgain)
{
    CGameWriter writer = Game(400, false, true, true, true);
    const VantorRunResult r = run({"-game", saveGame(writer)}, 240);
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_TRUE(Vantor_InOrder(r.output, {"game start 1\n", "Creating 3 player objects in room.\n",
                                          "Success sync_on_frame: 200, change room to 1.\n",
                                          "Creating 3 player objects in room.\n", "game start 0\n", "ending\n"}));
    EXPECT_EQ(Vantor_Count(r.output, "Checksum for frame"), 0);
    EXPECT_EQ(Vantor_Count(r.output, "Failed sync_on_frame"), 0);
}

TEST_F(RollbackGame, NondeterminismIsReportedOnceWithTheField)
{
    CGameWriter writer = Game(320, true);
    const VantorRunResult r = run({"-game", saveGame(writer)}, 240);
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(Vantor_Count(r.output, "Checksum for frame"), 1) << r.output.substr(0, 2000);
    EXPECT_EQ(Vantor_Count(r.output, "Checksum for frame 301 does not match saved ("), 1);
    EXPECT_TRUE(Vantor_InOrder(r.output, {"============= Diff =============\n", "Instance 0 (o_player) diff in i_x: ",
                                          "=========== End Diff ===========\n",
                                          "Checksum for frame 301 does not match saved ("}));
    // Both states were logged, 32 bytes to a line.
    EXPECT_GE(Vantor_Count(r.output, "** state summary **\n"), 2);
    EXPECT_EQ(Vantor_Count(r.output, "number of instances: "), 2);
}

TEST_F(RollbackGame, SinglePlayerGameSimulatesOncePerFrame)
{
    CGameWriter writer = Game(100, false, false);
    // The API server's host comes from an option api_env=<host>.
    const VantorRunResult r = run({"-game", saveGame(writer), "api_env=rollback.example.invalid"}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Starting in single player mode.\n", "api https://rollback.example.invalid\n",
                                          "Creating 1 player objects in room.\n", "name player 0\n", "type User\n",
                                          "avatar 64\n", "info player 0\n", "ending\n"}));
    const int steps = Vantor_Count(r.output, "player step\n");
    EXPECT_GE(steps, 100);
    EXPECT_LE(steps, 102);
}

// The saved-frame lines of a run without their time stamps.
std::vector<std::string> SavedFrameLines(const std::string& output)
{
    std::vector<std::string> lines;
    for (size_t at = output.find("=== Saved frame info"); at != std::string::npos;
         at = output.find("=== Saved frame info", at + 1))
        lines.push_back(output.substr(at, output.find('\n', at) - at));
    return lines;
}

TEST_F(RollbackGame, TwoProcessesPlayingOneRecordingSaveTheSameStates)
{
    // Right held on every third frame, left on every fifth.
    std::vector<uint8_t> recording;
    for (int frame = 0; frame < 700; ++frame) {
        InputSnapshot s;
        if (frame % 3 == 0) s.keysDown.push_back(39);
        if (frame % 5 == 0) s.keysDown.push_back(37);
        InputSnapshot_Append(recording, s);
    }
    const std::string input = Vantor_WriteFile(dir, "input.rec", recording);
    CGameWriter writer = Game(600, false, true, false);
    const std::string game = saveGame(writer);
    const VantorRunResult a = run({"-game", game, "-playback", input}, 240, {{"rollback_log", "1"}});
    const VantorRunResult b = run({"-game", game, "-playback", input}, 240, {{"rollback_log", "1"}});
    ASSERT_EQ(a.exitCode, 0) << a.output.substr(a.output.size() > 3000 ? a.output.size() - 3000 : 0);
    ASSERT_EQ(b.exitCode, 0);
    const std::vector<std::string> first = SavedFrameLines(a.output), second = SavedFrameLines(b.output);
    EXPECT_GE(first.size(), 2u * 600u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Vantor_Count(a.output, "Checksum for frame"), 0);
}

} // namespace
} // namespace rollback_game_test
