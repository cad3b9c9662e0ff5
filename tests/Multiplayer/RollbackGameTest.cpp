// Rollback games run by the vantor program: a 3-player sync test whose
// managed players read their packed input, draw random numbers, hold a
// struct twice, a struct holding itself, an array, a bound method and an
// animation curve whose point they move every frame, count alarms and make
// managed bullets that destroy themselves (deferred); it must
// simulate 600 frames twice each without a report, across a room change at
// frame 200, while two players follow a path and another tries to
// reseed the simulation's stream from its Step event. The same game with a
// global counter added to one position (or to the curve's point) at frame
// 300 must report that frame once, with the comparison naming the field.
#include "tests/Physics/PhysicsScriptText.h"
#include "tests/support/InputSnapshotWriter.h"
#include "tests/support/KvlText.h"
#include "tests/support/RollbackTestGame.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <regex>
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
    // Before any game: no confirmed frame, not running, nothing to sync.
    std::string create = ".code ctrl_create\n" +
                         KvlText_Show("confirmed before", Op("push.v", "builtin.$rollback_confirmed_frame$")) +
                         KvlText_Show("running before", Op("push.v", "builtin.$rollback_game_running$")) +
                         KvlText_Show("sync before", Op("call.i", "rollback_sync_on_frame(0)")) + Int(1) +
                         Op("call.i", "rollback_define_player(1)") + Op("popz.v");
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

// Where the nondeterminism goes in at frame 300: nowhere, the player's x,
// or a point of its curve.
enum class Inject { None, X, CurvePoint };

// The player (managed).
std::string Player(Inject inject, bool roomChangeAt200)
{
    std::string create = ".code player_create locals=2\n" +
        KvlText_New(100001, Int(3)) + Op("pop.v.v", "self.$data$") +
        Op("push.v", "self.$data$") + Op("pop.v.v", "self.$same$") +
        KvlText_New(100001, Int(0)) + Op("pop.v.v", "self.$loopy$") +
        Op("push.v", "self.$loopy$") + Op("push.v", "self.$loopy$") + Op("pop.v.v", "stacktop.$v$") +
        Int(4) + Op("call.i", "array_create(1)") + Op("pop.v.v", "self.$arr$") +
        Int(100001) + Op("push.v", "self.$data$") + Op("call.i", "method(2)") + Op("pop.v.v", "self.$m$") +
        Int(0) + Op("pop.v.v", "self.$ticks$") +
        // An animation curve of one channel with three points.
        Op("call.i", "animcurve_create(0)") + Op("pop.v.v", "self.$curve$") +
        Op("call.i", "animcurve_channel_new(0)") + Op("pop.v.v", "local.$ch$") +
        Int(0) + Op("call.i", "array_create(1)") + Op("pop.v.v", "local.$pts$") +
        KvlText_Call("array_push", {Op("push.l.v", "local.$pts$"), Op("call.i", "animcurve_point_new(0)")}) + Op("popz.v") +
        KvlText_Call("array_push", {Op("push.l.v", "local.$pts$"), Op("call.i", "animcurve_point_new(0)")}) + Op("popz.v") +
        KvlText_Call("array_push", {Op("push.l.v", "local.$pts$"), Op("call.i", "animcurve_point_new(0)")}) + Op("popz.v") +
        Op("push.l.v", "local.$pts$") + Op("push.l.v", "local.$ch$") + Op("pop.v.v", "stacktop.$points$") +
        KvlText_Call("array_create", {Int(1), Op("push.l.v", "local.$ch$")}) + Op("push.v", "self.$curve$") +
        Op("pop.v.v", "stacktop.$channels$") +
        Int(15) + Int(0) + Op("call.i", "alarm_set(2)") + Op("popz.v") +
        // Players 1 and 2 go along the game's path, one pixel a step,
        // restarting at its end (player 0's x stays its own).
        Op("push.v", "self.$player_id$") + Int(0) + Op("set.v.v", "EQ") + Op("bt", "nopath") +
        KvlText_Call("path_start", {Int(0), Int(1), Int(1), Int(0)}) + Op("popz.v") + "nopath:\n" +
        // The player's record: name, kind and the avatar's size, and the name
        // rollback_get_info gives.
        KvlText_Show("name", Op("push.v", "self.$player_name$")) + KvlText_Show("type", Op("push.v", "self.$player_type$")) +
        KvlText_Show("avatar", KvlText_Call("sprite_get_width", {Op("push.v", "self.$player_avatar_sprite$")})) +
        KvlText_Show("avatar height", KvlText_Call("sprite_get_height", {Op("push.v", "self.$player_avatar_sprite$")})) +
        KvlText_Show("info", KvlText_Call("rollback_get_info", {Op("push.v", "self.$player_id$")}) +
                                 Op("push.v", "stacktop.$player_name$")) +
        Op("exit.i");
    std::string step = ".code player_step locals=3\n" +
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
        // The curve's third point: value += 1, shown by player 0 at frame 300.
        KvlText_Call("array_get", {KvlText_Call("animcurve_get_channel", {Op("push.v", "self.$curve$"), Int(0)}) +
                                       Op("push.v", "stacktop.$points$"),
                                   Int(2)}) +
        Op("pop.v.v", "local.$pt$") + KvlText_AddOneToMember("local.$pt$", "value") +
        Op("push.v", "builtin.$rollback_current_frame$") + Op("push.i", "300") + Op("set.i.v", "EQ") +
        Op("bf", "nocurve") + Op("push.v", "self.$player_id$") + Int(0) + Op("set.v.v", "EQ") + Op("bf", "nocurve") +
        KvlText_Show("curve point", Op("push.l.v", "local.$pt$") + Op("push.v", "stacktop.$value$")) + "nocurve:\n" +
        // Player 1's path position at frame 300.
        Op("push.v", "builtin.$rollback_current_frame$") + Op("push.i", "300") + Op("set.i.v", "EQ") +
        Op("bf", "nopathshown") + Op("push.v", "self.$player_id$") + Int(1) + Op("set.v.v", "EQ") +
        Op("bf", "nopathshown") + KvlText_Show("path position", Op("push.v", "self.$path_position$")) +
        "nopathshown:\n" +
        KvlText_Say("player step") +
        // At frame 5 player 0 tries to reseed: the simulation's seed is
        // read-only, and the error is caught.
        Op("push.v", "builtin.$rollback_current_frame$") + Op("push.i", "5") + Op("set.i.v", "EQ") + Op("bf", "noseed") +
        Op("push.v", "self.$player_id$") + Int(0) + Op("set.v.v", "EQ") + Op("bf", "noseed") +
        physics_text::TryCatch(Op("call.i", "randomize(0)") + Op("popz.v") + KvlText_Say("step randomize done"), "seed",
                               "global.$refused$",
                               physics_text::Show("step randomize refused: {0}", {physics_text::Message("global.$refused$")})) +
        "noseed:\n" +
        // Every 20 frames a bullet.
        Op("push.v", "builtin.$rollback_current_frame$") + Int(20) + Op("mod.v.v") + Int(0) + Op("set.v.v", "EQ") +
        Op("bf", "nobullet") + Int(2) + Int(0) + Op("push.v", "self.$y$") + Op("push.v", "self.$x$") +
        Op("call.i", "instance_create_depth(4)") + Op("popz.v") + "nobullet:\n";
    if (roomChangeAt200)
        step += Op("push.v", "builtin.$rollback_current_frame$") + Op("push.i", "200") + Op("set.i.v", "EQ") +
                Op("bf", "stay") + Op("push.v", "self.$player_id$") + Int(0) + Op("set.v.v", "EQ") + Op("bf", "stay") +
                Int(1) + Op("call.i", "room_goto(1)") + Op("popz.v") + "stay:\n";
    if (inject != Inject::None) {
        step += Op("push.v", "builtin.$rollback_current_frame$") + Op("push.i", "300") + Op("set.i.v", "EQ") +
                Op("bf", "clean") + Op("push.v", "self.$player_id$") + Int(0) + Op("set.v.v", "EQ") + Op("bf", "clean");
        if (inject == Inject::X)
            step += Op("push.v", "self.$x$") + Op("push.v", "global.$counter$") + Op("add.v.v") + Op("pop.v.v", "self.$x$");
        else
            step += Op("push.l.v", "local.$pt$") + Op("push.v", "stacktop.$value$") + Op("push.v", "global.$counter$") +
                    Op("add.v.v") + Op("push.l.v", "local.$pt$") + Op("pop.v.v", "stacktop.$value$");
        step += "clean:\n";
    }
    step += Op("exit.i");
    const std::string alarm = ".code player_alarm\n" + KvlText_AddOne("self.$ticks$") + Int(15) + Int(0) +
                              Op("call.i", "alarm_set(2)") + Op("popz.v") + Op("exit.i");
    // Drawing draws random numbers and reseeds: the simulation's numbers
    // stay its own, and the seed may change outside the simulation.
    const std::string draw = ".code player_draw\n" + Int(10) + Op("call.i", "random(1)") + Op("popz.v") +
                             Op("call.i", "randomize(0)") + Op("popz.v") + KvlText_Say("player drawn") + Op("exit.i");
    return create + step + alarm + draw;
}

std::string Bullet()
{
    return ".code bullet_create\n" + Int(7) + Int(0) + Op("call.i", "alarm_set(2)") + Op("popz.v") + Op("exit.i") +
           ".code bullet_alarm\n" + Op("call.i", "instance_destroy(0)") + Op("popz.v") + Op("exit.i");
}

// The players' path: three points, open.
WriterPath Path()
{
    WriterPath path;
    path.name = "p_walk";
    path.points = {{0, 0, 100}, {40, 0, 100}, {40, 30, 100}};
    return path;
}

class RollbackGame : public VantorGameTest {
protected:
    CGameWriter Game(int frames, Inject inject, bool syncTest = true, bool randomInput = true, bool roomChange = false)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, Scripts());
        const int ctrl = Vantor_AddCode(writer, Controller(frames, syncTest, randomInput), false);
        const int player = Vantor_AddCode(writer, Player(inject, roomChange), false);
        const int bullet = Vantor_AddCode(writer, Bullet(), false);
        WriterObject c = RollbackTestGame_Object("o_ctrl", false,
                                                 {{EVENT_CREATE, 0, ctrl}, {EVENT_STEP, 0, ctrl + 1}, {EVENT_OTHER, 77, ctrl + 2}});
        c.persistent = true;
        RollbackTestGame_WriteWorld(
            writer,
            {c,
             RollbackTestGame_Object("o_player", true,
                                     {{EVENT_CREATE, 0, player}, {EVENT_STEP, 0, player + 1}, {EVENT_ALARM, 0, player + 2},
                                      {EVENT_DRAW, 0, player + 3}}),
             RollbackTestGame_Object("o_bullet", true, {{EVENT_CREATE, 0, bullet}, {EVENT_ALARM, 0, bullet + 1}})},
            1000, true, {Path()});
        return writer;
    }
};

TEST_F(RollbackGame, SyncTestOfSixHundredFramesReportsNothing)
{
    CGameWriter writer = Game(600, Inject::None, true, true, true);
    const VantorRunResult r = run({"-game", saveGame(writer)}, 240, {{"rollback_log", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_TRUE(Vantor_InOrder(r.output, {"confirmed before -1\n", "running before 0\n", "sync before 0\n",
                                          "Starting in local synctest mode, all events will fire twice.\n",
                                          "api https://rollback.invalid\n",
                                          "Game is running! You are player 0.\n", "Creating 3 player objects in room.\n",
                                          "Success sync_on_frame: 200, change room to 1.\n",
                                          "Creating 3 player objects in room.\n", "=== Saved frame info 600 ",
                                          "ending\n"}));
    EXPECT_EQ(Vantor_Count(r.output, "Checksum for frame"), 0);
    EXPECT_EQ(Vantor_Count(r.output, "Frame number"), 0);
    // Records "player 0" (a user) to "player 2" (guests), each with its own
    // 64 x 64 avatar.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"name player 0\n", "type User\n", "avatar 64\n", "avatar height 64\n",
                                          "info player 0\n", "name player 1\n", "type Guest\n", "avatar 64\n",
                                          "info player 1\n", "name player 2\n", "type Guest\n", "avatar 64\n",
                                          "info player 2\n"}));
    EXPECT_EQ(Vantor_Count(r.output, "Diff"), 0);
    EXPECT_EQ(Vantor_Count(r.output, "Failed sync_on_frame"), 0);
    // Draw reseeds every frame without an error; the Step's reseed at frame
    // 5 is refused in both of that frame's simulations and nothing else is.
    EXPECT_GE(Vantor_Count(r.output, "player drawn\n"), 3 * 600);
    EXPECT_EQ(Vantor_Count(r.output, "step randomize refused: The random number seed is set to be read-only"), 2);
    EXPECT_EQ(Vantor_Count(r.output, "read-only"), 2);
    EXPECT_EQ(Vantor_Count(r.output, "step randomize done"), 0);
    // Frame 300 ran twice, both times from the curve as frame 300 left it:
    // the players made again in the second room have stepped their curve
    // once a frame since frame 201, and player 1's path position (shown to
    // two places) is the same both times.
    EXPECT_EQ(Vantor_Count(r.output, "curve point 100\n"), 2);
    EXPECT_EQ(Vantor_Count(r.output, "path position 0.41\n"), 2);
    EXPECT_EQ(Vantor_Count(r.output, "curve point"), 2);
    // Three players' Step events, twice for each of the 600 frames (once
    // more for the frame that ends the game), except the first frame and
    // the two frames of the room change, which are simulated once, and the
    // two players that come after player 0 in the frame it changes the room.
    const int steps = Vantor_Count(r.output, "player step\n");
    EXPECT_GE(steps, 3 * (2 * 600 - 1) - 3 * 2 - 2);
    EXPECT_LE(steps, 3 * 2 * 601 + 3);
}

TEST_F(RollbackGame, ARoomChangeSyncsAndMakesThePlayersAgain)
{
    const struct {
        bool syncTest;
        const char* players;
    } rows[] = {{true, "Creating 3 player objects in room.\n"}, {false, "Creating 1 player objects in room.\n"}};
    for (const auto& row : rows) {
        CGameWriter writer = Game(400, Inject::None, row.syncTest, true, true);
        const VantorRunResult r = run({"-game", saveGame(writer)}, 240);
        ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        EXPECT_TRUE(Vantor_InOrder(r.output, {"game start 1\n", row.players, "Success sync_on_frame: 200, change room to 1.\n",
                                              row.players, "game start 0\n", "ending\n"}))
            << row.syncTest;
        EXPECT_EQ(Vantor_Count(r.output, "Checksum for frame"), 0);
        EXPECT_EQ(Vantor_Count(r.output, "Failed sync_on_frame"), 0);
    }
}

// The lines of a state's bytes that hold 32 of them ("%02x " each).
int FullByteLines(const std::string& output)
{
    static const std::regex bytes("([0-9a-f]{2} ){32}");
    int n = 0;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        if (std::regex_match(output.begin() + (ptrdiff_t)at, output.begin() + (ptrdiff_t)end, bytes)) ++n;
        at = end + 1;
    }
    return n;
}

TEST_F(RollbackGame, NondeterminismIsReportedOnceWithTheField)
{
    const struct {
        Inject inject;
        const char* line;
    } rows[] = {
        {Inject::X, "Instance 0 (o_player) diff in i_x: "},
        {Inject::CurvePoint, "Instance 0 (o_player) diff in varMap.curve.channels[0].points[2]: "},
    };
    for (const auto& row : rows) {
        CGameWriter writer = Game(320, row.inject);
        const VantorRunResult r = run({"-game", saveGame(writer)}, 240);
        ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        EXPECT_EQ(Vantor_Count(r.output, "Checksum for frame"), 1) << r.output.substr(0, 2000);
        EXPECT_EQ(Vantor_Count(r.output, "Checksum for frame 301 does not match saved ("), 1);
        EXPECT_TRUE(Vantor_InOrder(r.output, {"============= Diff =============\n", row.line,
                                              "=========== End Diff ===========\n",
                                              "Checksum for frame 301 does not match saved ("}))
            << row.line;
        // The field is named once: only the injected value differs in it.
        EXPECT_EQ(Vantor_Count(r.output, row.line), 1) << row.line;
        // Both states were logged, 32 bytes to a line.
        EXPECT_GE(Vantor_Count(r.output, "** state summary **\n"), 2);
        EXPECT_EQ(Vantor_Count(r.output, "number of instances: "), 2);
        EXPECT_GE(FullByteLines(r.output), 2) << row.line;
    }
}

TEST_F(RollbackGame, SinglePlayerGameSimulatesOncePerFrame)
{
    CGameWriter writer = Game(100, Inject::None, false);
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

// The leaving game: at frame 30 its controller leaves the game and destroys
// the players (no force) in the same Step; five ordinary frames later the
// game ends. The players say when their Destroy event runs.
CGameWriter LeavingGame(bool syncTest)
{
    CGameWriter writer;
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("left"));
    const std::string game = syncTest ? Int(3) + Op("call.i", "rollback_create_game(1)")
                                      : Int(0) + Int(1) + Op("call.i", "rollback_create_game(2)");
    const std::string ctrl =
        ".code ctrl_create\n" + Int(1) + Op("call.i", "rollback_define_player(1)") + Op("popz.v") + game + Op("popz.v") +
        Op("exit.i") + ".code ctrl_step\n" + KvlText_Unless("global.$left$", "EQ", 0, "counting") +
        KvlText_Unless("builtin.$rollback_current_frame$", "EQ", 30, "done") + KvlText_Say("leaving") +
        Op("call.i", "rollback_leave_game(0)") + Op("popz.v") + Int(1) + Op("call.i", "instance_destroy(1)") +
        Op("popz.v") + KvlText_Say("destroy asked") + KvlText_SetInt("global.$left$", 1) + Op("b", "done") +
        "counting:\n" + KvlText_CountTo("global.$left$", 6, "finish") + Op("b", "done") + "finish:\n" +
        KvlText_Say("ending") + KvlText_GameEnd(0) + "done:\n" + Op("exit.i");
    const std::string player = ".code player_destroy\n" + KvlText_Show("player destroyed", Op("push.v", "self.$player_id$")) +
                               Op("exit.i");
    const int c = Vantor_AddCode(writer, ctrl, false);
    const int p = Vantor_AddCode(writer, player, false);
    WriterObject controller = RollbackTestGame_Object("o_ctrl", false, {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}});
    controller.persistent = true;
    RollbackTestGame_WriteWorld(writer, {controller, RollbackTestGame_Object("o_player", true, {{EVENT_DESTROY, 0, p}})},
                                1000);
    return writer;
}

// A sync-test game keeps a managed destruction asked for after it left the
// session until the game is torn down; a single-player game destroys at once.
TEST_F(RollbackGame, ASyncTestDefersDestructionUntilTheGameIsTornDown)
{
    const struct {
        bool syncTest;
        std::vector<std::string> order;
        int players;
    } rows[] = {
        {true,
         {"leaving\n", "destroy asked\n", "Resetting the game state\n", "player destroyed 0\n", "ending\n"},
         3},
        {false,
         {"leaving\n", "player destroyed 0\n", "destroy asked\n", "Resetting the game state\n", "ending\n"},
         1},
    };
    for (const auto& row : rows) {
        CGameWriter writer = LeavingGame(row.syncTest);
        const VantorRunResult r = run({"-game", saveGame(writer)}, 120);
        ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        EXPECT_TRUE(Vantor_InOrder(r.output, row.order)) << row.syncTest << "\n" << r.output.substr(0, 3000);
        EXPECT_EQ(Vantor_Count(r.output, "player destroyed "), row.players) << row.syncTest;
        if (row.syncTest) {
            // Nothing destroyed before the tear-down.
            const size_t reset = r.output.find("Resetting the game state\n");
            EXPECT_EQ(r.output.rfind("player destroyed", reset), std::string::npos);
        }
    }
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
    CGameWriter writer = Game(600, Inject::None, true, false);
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
