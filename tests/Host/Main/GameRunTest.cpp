// The vantor program run as a player or developer runs it, on games built by
// the test writer: the start-up log in its order, the exit code of game_end, a
// script error's report, "-headless", and "-exit" starting a second game in
// the same process.
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"
#include "Files/World/Room.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
class GameRunTest : public VantorGameTest {
protected:
    // A game whose global initialiser is the first code entry of the source.
    std::string writeGame(const std::string& name, const std::string& source, const std::string& gameName = "Game")
    {
        CGameWriter writer;
        writer.header.name = gameName;
        Vantor_AddInit(writer, source);
        return saveGame(writer, name);
    }
};

const char kQuietInit[] = R"(
.code kvl_Script_init
    exit.i
)";
} // namespace

TEST_F(GameRunTest, StartUpLogsItsStepsInOrder)
{
    const std::string game = writeGame("game.win", kQuietInit);
    const VantorRunResult r = run({"-headless", "-game", game, "-debugoutput", dir + "/debug.log"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {
        "Vantor version", "Create Error Form", "Get Resolution", "Get Header Information", "InitKVLFunctions",
        "Game..Math..Graphic..File..Resource..Interaction..3D..Particle..Misc..Time..DS..Sound..Physics..Gamepad..Buffers..Networking..Shaders..Pellu..Multiplayer..Fini",
        "Code_Load()", "Create Window", "Init Graphics", "GR_D3D_Init()", "Tileset_InitTextures()", "Sprite_InitTextures()",
        "IO Init", "Process Messages", "Splash!", "Start Frame", "Part Create Textures", "Debug Init Remote Interface",
        "VM Init", "Create Load Form", "Do The Work", "LoadGameData()", "Variable_Global_Init()", "PrepareGame()",
        "Run_Start", "Done g_EffectsManager.Init()", "Done RenderStateManager", "Done ObjectLists", "Done Extension_Initialize",
        "About to startroom", "Entering main loop."}));
    // Without "-debugoutput" the start-up log is silent.
    const VantorRunResult quiet = run({"-headless", "-game", game});
    EXPECT_EQ(quiet.output.find("Create Error Form"), std::string::npos);
    EXPECT_NE(quiet.output.find("Entering main loop."), std::string::npos);
}

TEST_F(GameRunTest, BuiltinsOfEveryGroupAnswerScripts)
{
    // A maths, a string, a data-structure and a collector built-in, and the debug output.
    const std::string game = writeGame("game.win", R"(
.code kvl_Script_init
    push.i.e   9
    conv.i.v
    call.i     sqrt(1)
    call.i     show_debug_message(1)
    popz.v
    push.s     "shout"
    conv.s.v
    call.i     string_upper(1)
    call.i     show_debug_message(1)
    popz.v
    call.i     ds_list_create(0)
    call.i     ds_list_size(1)
    call.i     show_debug_message(1)
    popz.v
    call.i     gc_is_enabled(0)
    call.i     show_debug_message(1)
    popz.v
    push.i.e   3
    conv.i.v
    push.i.e   2
    conv.i.v
    push.s     "{0}+{1}={{2}} {2}"
    conv.s.v
    call.i     show_debug_message(3)
    popz.v
    exit.i
)");
    const VantorRunResult r = run({"-game", game, "-headless"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Headless runs switch the collector off.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"\n3\nSHOUT\n0\n0\n2+3={2} {2}\n", "Entering main loop."})) << r.output;
}

// A dropped struct with a dispose method: the collection that finds it dead
// calls the method while the game runs (the main loop's run state is 1),
// and the method runs once.
TEST_F(GameRunTest, DisposeMethodsAnswerWhileTheGameRuns)
{
    CGameWriter w;
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("frames") + KvlText_SayEntry("disposer", "disposed"));
    // Create: a struct whose "@@Dispose@@" member (stored by member name, as
    // the runtime's own code does; the variable built-ins refuse the name) is
    // the disposer, dropped at once, and a collection asked for. Step: the
    // game ends at the tenth frame.
    const std::string withDisposer =
        KvlText_Op("call.i", "@@NewKVLObject@@(0)") + KvlText_Op("pop.v.v", "local.$s$") +
        KvlText_Call("method", {KvlText_PushInt(-1), KvlText_Op("push.i", "&disposer") + KvlText_Op("conv.i.v")}) +
        KvlText_Op("push.l.v", "local.$s$") + KvlText_Op("pop.v.v", "stacktop.$@@Dispose@@$") + KvlText_SetInt("local.$s$", 0);
    const std::string events = ".code thing_create locals=1\n" + withDisposer + KvlText_Call("gc_collect") +
                               KvlText_Op("popz.v") + KvlText_Say("dropped") + KvlText_Op("exit.i") + ".code thing_step\n" +
                               KvlText_CountTo("global.$frames$", 10, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                               KvlText_Say("ending") + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    Vantor_AddOneRoom(w, {Vantor_CreateStepObject(w, "o_thing", events)});
    const VantorRunResult r = runGame(w);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"dropped\n", "disposed\n", "ending\n"})) << r.output;
    const size_t first = r.output.find("disposed\n");
    EXPECT_EQ(r.output.find("disposed\n", first + 1), std::string::npos) << r.output;
}

// draw_enable_drawevent(false) in the Create event: no Draw event runs until
// the third step turns them on again; the start-up reset has them on.
TEST_F(GameRunTest, DrawEventsRunOnlyWhileEnabled)
{
    CGameWriter w;
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("frames"));
    auto enable = [](int on) { return KvlText_Call("draw_enable_drawevent", {KvlText_PushInt(on)}) + KvlText_Op("popz.v"); };
    const std::string events = ".code thing_create\n" + enable(0) + KvlText_Op("exit.i") + ".code thing_step\n" +
                               KvlText_CountTo("global.$frames$", 3, "later") + KvlText_Op("exit.i") + "later:\n" +
                               KvlText_Unless("global.$frames$", "EQ", 3, "check") + KvlText_Say("enabling") + enable(1) +
                               "check:\n" + KvlText_Unless("global.$frames$", "GE", 5, "done") + KvlText_GameEnd(0) +
                               "done:\n" + KvlText_Op("exit.i") + ".code thing_draw\n" +
                               KvlText_Show("drawn", KvlText_Op("push.v", "global.$frames$")) + KvlText_Op("exit.i");
    WriterObject thing = Vantor_CreateStepObject(w, "o_thing", events);
    thing.events.push_back({EVENT_DRAW, 0, thing.events[1].code + 1});
    Vantor_AddOneRoom(w, {thing});
    const VantorRunResult r = runGame(w);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"enabling\n", "drawn 3\n", "drawn 4\n"})) << r.output;
    EXPECT_EQ(r.output.find("drawn 1\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("drawn 2\n"), std::string::npos) << r.output;
}

TEST_F(GameRunTest, GameEndSetsTheExitCode)
{
    const std::string game =
        writeGame("game.win", ".code kvl_Script_init\n" + KvlText_Say("ending") + KvlText_GameEnd(7) + KvlText_Op("exit.i"));
    const VantorRunResult r = run({"-game", game});
    EXPECT_EQ(r.exitCode, 7) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"ending", "###game_end###7", "Game ended before loading first room"})) << r.output;
    // No room was started and the main loop never ran.
    EXPECT_EQ(r.output.find("About to startroom"), std::string::npos);
}

TEST_F(GameRunTest, ScriptErrorEndsTheGameWithItsReport)
{
    const std::string game = writeGame("game.win", R"(
.code kvl_Script_init
    push.s     "before"
    conv.s.v
    call.i     show_debug_message(1)
    popz.v
    push.s     "not a number"
    conv.s.v
    call.i     sqrt(1)
    popz.v
    push.s     "after"
    conv.s.v
    call.i     show_debug_message(1)
    popz.v
    exit.i
)");
    const VantorRunResult r = run({"-game", game});
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"before", "ERROR!!! :: ", "sqrt"})) << r.output;
    EXPECT_EQ(r.output.find("after\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Entering main loop."), std::string::npos) << r.output;
}

TEST_F(GameRunTest, ExitRelaunchesASecondGameInTheSameProcess)
{
    const std::string first = writeGame("first.win", KvlText_SayEntry("kvl_Script_init", "first game"), "First");
    const std::string second = writeGame(
        "second game.win", ".code kvl_Script_init\n" + KvlText_Say("second game") + KvlText_GameEnd(4) + KvlText_Op("exit.i"),
        "Second");
    const VantorRunResult r = run({"-headless", "-game", first, "-exit", second});
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Vantor version", "first game", "Entering main loop.", "Vantor version", "second game",
                                   "###game_end###4"})) << r.output;
}

TEST_F(GameRunTest, WithoutAGraphicsDeviceStartUpStopsAndTheProcessEnds)
{
    const std::string game = writeGame("game.win", kQuietInit);
    // No Vulkan driver: no device can be made.
    const VantorRunResult r =
        run({"-game", game, "-debugoutput", dir + "/debug.log"}, 60, {{"VK_DRIVER_FILES", "/nonexistent/icd.json"}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Create Window", "GR_D3D_Init()"})) << r.output;
    EXPECT_EQ(r.output.find("Tileset_InitTextures()"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Entering main loop."), std::string::npos) << r.output;
}

namespace {
// Three rooms in order; a persistent keeper walks through them by its Step
// event and ends the game in the last; every room has a local instance.
// Each event says what it is.
const std::string kRoomEvents =
    KvlText_SayEntry("local_create", "local create") + KvlText_SayEntry("local_room_start", "local room start") +
    KvlText_SayEntry("local_room_end", "local room end") + KvlText_SayEntry("local_cleanup", "local cleanup") +
    KvlText_SayEntry("keeper_create", "keeper create") + KvlText_SayEntry("keeper_game_start", "keeper game start") +
    KvlText_SayEntry("keeper_room_start", "keeper room start") + KvlText_SayEntry("keeper_room_end", "keeper room end") +
    KvlText_SayEntry("keeper_game_end", "keeper game end") + KvlText_SayEntry("keeper_cleanup", "keeper cleanup") +
    ".code keeper_step\n" + KvlText_Say("keeper step") + KvlText_CountTo("global.$steps$", 3, "ending") + R"(
    call.i     room_goto_next(0)
    popz.v
    exit.i
ending:
)" + KvlText_GameEnd(5) + KvlText_Op("exit.i");

const std::string kStepsInit = KvlText_ZeroGlobalInit("steps");
} // namespace

class RoomGameTest : public GameRunTest {
protected:
    std::string writeRoomGame()
    {
        CGameWriter writer;
        Vantor_AddInit(writer, kStepsInit);
        const int c = Vantor_AddCode(writer, kRoomEvents, false);
        CWorldWriter world;
        WriterObject local;
        local.name = "o_local";
        local.events = {{EVENT_CREATE, 0, c + 0}, {EVENT_OTHER, OTHER_ROOM_START, c + 1}, {EVENT_OTHER, OTHER_ROOM_END, c + 2},
                        {EVENT_CLEANUP, 0, c + 3}};
        WriterObject keeper;
        keeper.name = "o_keeper";
        keeper.persistent = true;
        keeper.events = {{EVENT_CREATE, 0, c + 4}, {EVENT_OTHER, OTHER_GAME_START, c + 5}, {EVENT_OTHER, OTHER_ROOM_START, c + 6},
                         {EVENT_OTHER, OTHER_ROOM_END, c + 7}, {EVENT_OTHER, OTHER_GAME_END, c + 8}, {EVENT_CLEANUP, 0, c + 9},
                         {3, 0, c + 10}};
        world.objects = {local, keeper};
        const char* names[] = {"r_first", "r_second", "r_third"};
        for (int r = 0; r < 3; ++r) {
            WriterRoom room;
            room.name = names[r];
            room.instances.push_back(WriterInstance{});
            room.instances.back().object = 0;
            room.instances.back().id = 100010 + 10 * r;
            if (r == 0) {
                room.instances.push_back(WriterInstance{});
                room.instances.back().object = 1;
                room.instances.back().id = 100011;
            }
            world.rooms.push_back(room);
        }
        writer.header.roomOrder = {0, 1, 2};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        return saveGame(writer, "rooms.win");
    }
};

TEST_F(RoomGameTest, ThreeRoomsWithAPersistentInstanceInEventOrder)
{
    const VantorRunResult r = run({"-game", writeRoomGame()});
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {
        "local create", "keeper create", "keeper game start", "local room start", "keeper room start",
        "Entering main loop.",
        "keeper step", "Room switch from r_first to r_second", "local room end", "keeper room end", "local cleanup",
        "local create", "keeper room start", "local room start",
        // The carried keeper is at the head of the room's list from here on.
        "keeper step", "Room switch from r_second to r_third", "keeper room end", "local room end", "local cleanup",
        "local create", "keeper room start", "local room start",
        "keeper step", "###game_end###5",
        "keeper room end", "local room end", "keeper game end", "keeper cleanup", "local cleanup"})) << r.output;
    // The persistent instance is made once and carried; each room's own instance is new.
    EXPECT_EQ(Vantor_Count(r.output, "keeper create"), 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "local create"), 3) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "keeper game start"), 1) << r.output;
}

TEST_F(RoomGameTest, HeadlessRunsTheFirstRoomsCreationAndShutsDown)
{
    const VantorRunResult r = run({"-headless", "-game", writeRoomGame()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"local create", "keeper create", "keeper game start", "local room start",
                                   "keeper room start", "Entering main loop.", "keeper room end", "keeper game end",
                                   "keeper cleanup"})) << r.output;
    // No frame ran.
    EXPECT_EQ(r.output.find("keeper step"), std::string::npos) << r.output;
}

// The bundled demo (packed beside the program) as make run starts it without a display.
TEST_F(GameRunTest, DemoGameEndsItselfOffscreenWithAutoquit)
{
    const VantorRunResult r = run({"autoquit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"Demo: Vantor Demo starts (autoquit 1)", "Demo: host created", "Entering main loop.",
                                   "Demo: 1 second(s)", "Room switch from r_title to r_play", "Demo: scorer created",
                                   "Demo: 3 second(s)", "Demo: three seconds are up, ending", "###game_end###0",
                                   "Demo: game over with score", "Demo: scorer cleaned up"})) << r.output;
}

// game_restart ends the game (Game End, the rooms dropped) and starts it
// again from the first room; globals keep their values.
TEST_F(RoomGameTest, RestartEndsAndStartsTheGameAgain)
{
    CGameWriter writer;
    Vantor_AddInit(writer, kStepsInit);
    const int c = Vantor_AddCode(writer, KvlText_SayEntry("thing_create", "thing create") +
                                             KvlText_SayEntry("thing_game_end", "thing game end") +
                                             ".code thing_step\n" + KvlText_AddOne("global.$steps$") + R"(
    push.v     global.$steps$
    push.s     "thing step {0}"
    conv.s.v
    call.i     show_debug_message(2)
    popz.v
    push.v     global.$steps$
    push.i.e   1
    set.i.v    EQ
    bf         second
    call.i     game_restart(0)
    popz.v
    exit.i
second:
)" + KvlText_GameEnd(2) + KvlText_Op("exit.i"), false);
    WriterObject thing;
    thing.name = "o_thing";
    thing.events = {{EVENT_CREATE, 0, c}, {EVENT_OTHER, OTHER_GAME_END, c + 1}, {3, 0, c + 2}};
    Vantor_AddOneRoom(writer, {thing});
    const std::string path = saveGame(writer, "restart.win");

    const VantorRunResult r = run({"-game", path});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"thing create", "Entering main loop.", "thing step 1", "thing game end", "thing create",
                                   "thing step 2", "###game_end###2", "thing game end"})) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "thing create"), 2) << r.output;
}

// game_restart puts the script lights back to their start: a light and an
// ambient colour defined before the restart are gone after it.
TEST_F(RoomGameTest, RestartPutsTheScriptLightsBack)
{
    CGameWriter writer;
    Vantor_AddInit(writer, kStepsInit);
    // "label={0}" with the value on top of the stack.
    auto print = [](const std::string& label) {
        return "    push.s     \"" + label + "={0}\"\n    conv.s.v\n    call.i     show_debug_message(2)\n    popz.v\n";
    };
    const int c = Vantor_AddCode(writer, ".code thing_step\n" + KvlText_AddOne("global.$steps$") + R"(
    push.v     global.$steps$
    push.i.e   1
    set.i.v    EQ
    bf         second
    push.d     0
    conv.d.v
    call.i     draw_light_get(1)
)" + print("fresh light") + R"(
    push.d     2105376
    conv.d.v
    call.i     draw_light_define_ambient(1)
    popz.v
    push.d     255
    conv.d.v
    push.d     2
    conv.d.v
    push.d     0
    conv.d.v
    push.d     0
    conv.d.v
    push.d     0
    conv.d.v
    call.i     draw_light_define_direction(5)
    popz.v
    push.d     1
    conv.d.v
    push.d     0
    conv.d.v
    call.i     draw_light_enable(2)
    popz.v
    push.d     0
    conv.d.v
    call.i     draw_light_get(1)
)" + print("defined light") + R"(    call.i     draw_light_get_ambient(0)
)" + print("defined ambient") + R"(    call.i     game_restart(0)
    popz.v
    exit.i
second:
    push.d     0
    conv.d.v
    call.i     draw_light_get(1)
)" + print("restarted light") + R"(    call.i     draw_light_get_ambient(0)
)" + print("restarted ambient") + KvlText_GameEnd(0) + KvlText_Op("exit.i"), false);
    WriterObject thing;
    thing.name = "o_thing";
    thing.events = {{3, 0, c}};
    Vantor_AddOneRoom(writer, {thing});
    const std::string path = saveGame(writer, "restart_lights.win");

    const VantorRunResult r = run({"-game", path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto value = [&](const std::string& label) {
        const size_t at = r.output.find(label + "=");
        if (at == std::string::npos) return std::string("<none>");
        return r.output.substr(at + label.size() + 1, r.output.find('\n', at) - at - label.size() - 1);
    };
    EXPECT_NE(value("defined light"), value("fresh light")) << r.output;
    EXPECT_NE(value("defined ambient"), value("restarted ambient")) << r.output;
    EXPECT_EQ(value("restarted light"), value("fresh light")) << r.output;
    EXPECT_EQ(value("restarted ambient"), "4278190080") << r.output;
}

// The game's end walks the modules downwards: the rooms end first (their
// Game End events run), then the call_later sources go, so a call_later made
// by a Game End event does not reach the restarted game. One made by a
// Create event of the restarted game fires there.
TEST_F(RoomGameTest, RestartDropsCallLaterSourcesMadeByTheGameEnd)
{
    CGameWriter writer;
    // Scripts in order: 0 the initialiser, 1 late, 2 early.
    Vantor_AddInit(writer, kStepsInit + KvlText_SayEntry("late", "late call") + KvlText_SayEntry("early", "early call"));
    // call_later(1, frames, the script, false)
    auto callLater = [](int script) {
        return KvlText_PushInt(0) + KvlText_PushInt(script) + KvlText_PushInt(1) + KvlText_PushInt(1) +
               KvlText_Op("call.i", "call_later(4)") + KvlText_Op("popz.v");
    };
    const int c = Vantor_AddCode(writer,
                                 ".code thing_create\n" + KvlText_Say("thing create") + callLater(100002) +
                                     KvlText_Op("exit.i") + ".code thing_game_end\n" + KvlText_Say("thing game end") +
                                     callLater(100001) + KvlText_Op("exit.i") + ".code thing_step\n" +
                                     KvlText_AddOne("global.$steps$") + R"(
    push.v     global.$steps$
    push.i.e   1
    set.i.v    EQ
    bf         later
    call.i     game_restart(0)
    popz.v
    exit.i
later:
    push.v     global.$steps$
    push.i.e   6
    set.i.v    EQ
    bf         done
)" + KvlText_GameEnd(2) + "done:\n" + KvlText_Op("exit.i"), false);
    WriterObject thing;
    thing.name = "o_thing";
    thing.events = {{EVENT_CREATE, 0, c}, {EVENT_OTHER, OTHER_GAME_END, c + 1}, {EVENT_STEP, 0, c + 2}};
    Vantor_AddOneRoom(writer, {thing});
    const std::string path = saveGame(writer, "restart-calllater.win");

    const VantorRunResult r = run({"-game", path});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"thing create", "Entering main loop.", "thing game end", "thing create", "early call",
                                   "###game_end###2", "thing game end"})) << r.output;
    EXPECT_EQ(r.output.find("late call"), std::string::npos) << r.output;
}

// Objects held only outside the object graph survive the collections of a
// running game: a struct held by a static, a struct in a ds_map, a method
// given to call_later (which keeps firing), with gc_collect asked every frame.
TEST_F(RoomGameTest, StaticsDataStructuresAndCallLaterSurviveCollections)
{
    CGameWriter writer;
    // Scripts in order: 0 the initialiser, 1 Held, 2 Tick, 3 keeper.
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$frames$", 0) +
                               KvlText_SetInt("global.$ticks$", 0) + R"(
    call.i     keeper(0)
    popz.v
    ; new Tick() leaves global.Tick, a method for the script
    push.i     100002
    conv.i.v
    call.i     @@NewKVLObject@@(1)
    popz.v
    call.i     ds_map_create(0)
    pop.v.v    global.$map$
    push.i.e   9
    conv.i.v
    push.i     100001
    conv.i.v
    call.i     @@NewKVLObject@@(2)
    push.s     "k"
    conv.s.v
    push.v     global.$map$
    call.i     ds_map_add(3)
    popz.v
    ; call_later(2, frames, global.Tick, loop)
    push.i.e   1
    conv.i.v
    push.v     global.$Tick$
    push.i.e   1
    conv.i.v
    push.i.e   2
    conv.i.v
    call.i     call_later(4)
    popz.v
    exit.i
)" + KvlText_HeldConstructor() + ".code Tick constructor\n" + KvlText_AddOne("global.$ticks$") + KvlText_Op("exit.i") +
                               KvlText_StaticKeeper(100001));
    const int c = Vantor_AddCode(writer, R"(
.code survivor_step
    call.i     gc_collect(0)
    popz.v
)" + KvlText_CountTo("global.$frames$", 40, "check") + R"(
    exit.i
check:
    push.v     global.$ticks$
    push.s     "k"
    conv.s.v
    push.v     global.$map$
    call.i     ds_map_find_value(2)
    push.v     stacktop.$v$
    call.i     keeper(0)
    push.v     stacktop.$v$
    push.s     "survived static {0} map {1} ticks {2}"
    conv.s.v
    call.i     show_debug_message(4)
    popz.v
)" + KvlText_GameEnd(3) + KvlText_Op("exit.i"), false);
    WriterObject survivor;
    survivor.name = "o_survivor";
    survivor.events = {{3, 0, c}};
    Vantor_AddOneRoom(writer, {survivor});
    const std::string path = saveGame(writer, "survivors.win");

    const VantorRunResult r = run({"-game", path});
    EXPECT_EQ(r.exitCode, 3) << r.output;
    const size_t at = r.output.find("survived static 7 map 9 ticks ");
    ASSERT_NE(at, std::string::npos) << r.output;
    // Forty frames with a two-frame loop: the callback fired many times.
    EXPECT_GE(std::atoi(r.output.c_str() + at + std::strlen("survived static 7 map 9 ticks ")), 15) << r.output;
}

namespace {
// A game of one room whose thing counts its steps and ends the game after
// the fifth.
const std::string kFiveFrames = ".code thing_step\n" + KvlText_AddOne("global.$steps$") + R"(
    push.v     global.$steps$
    push.i.e   5
    set.i.v    EQ
    bf         more
)" + KvlText_GameEnd(0) + "more:\n" + KvlText_Op("exit.i");
const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
} // namespace

class GraphicsGameTest : public RoomGameTest {
protected:
    std::string writeFiveFrameGame()
    {
        CGameWriter writer;
        Vantor_AddInit(writer, kStepsInit);
        const int c = Vantor_AddCode(writer, kFiveFrames, false);
        WriterObject thing;
        thing.name = "o_thing";
        thing.events = {{3, 0, c}};
        Vantor_AddOneRoom(writer, {thing});
        return saveGame(writer, "frames.win");
    }
};

// The device on the machine's Vulkan driver: a broken install cannot pass
// on the null device. Presented frames are written as PNG files (a test
// switch of the offscreen swap chain) that pngcheck accepts.
TEST_F(GraphicsGameTest, AGameRunsOnTheCpuVulkanDeviceAndPresentsItsFrames)
{
    const std::string game = writeFiveFrameGame();
    const std::string frames = dir + "/frames";
    ASSERT_EQ(mkdir(frames.c_str(), 0755), 0);
    const VantorRunResult r = run({"-game", game}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"DirectX11: Using warp device", "Entering main loop.", "###game_end###0"})) << r.output;
    EXPECT_EQ(r.output.find("null device"), std::string::npos) << r.output;
    // One frame presented for each of the five steps.
    const std::string first = frames + "/frame-000000.png";
    EXPECT_EQ(std::system(("pngcheck -q " + first + " " + frames + "/frame-000004.png > /dev/null").c_str()), 0);
    EXPECT_NE(std::system(("test -f " + frames + "/frame-000005.png").c_str()), 0);
    // The picture has the window's size.
    const std::string size = "/usr/bin/python3 -c \"from PIL import Image; import sys; sys.exit(0 if Image.open('" + first +
                             "').size == (640, 480) else 1)\"";
    EXPECT_EQ(std::system(size.c_str()), 0);
}

TEST_F(GraphicsGameTest, HeadlessTakesTheNullDeviceWithoutVulkan)
{
    const VantorRunResult r = run({"-headless", "-game", writeFiveFrameGame()}, 60, {{"VK_DRIVER_FILES", "/nonexistent/icd.json"}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Graphics: null device (frames run, nothing is drawn)"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Using warp device"), std::string::npos) << r.output;
}

// Without any Vulkan driver start-up reports what Vulkan said and stops.
TEST_F(GraphicsGameTest, WithoutAVulkanDriverStartUpReportsVulkansWordsAndStops)
{
    const VantorRunResult r = run({"-game", writeFiveFrameGame()}, 60, {{"VK_DRIVER_FILES", "/nonexistent/icd.json"}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Win32 function failed: HRESULT: 0x80004005 - vk"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Graphics device could not start: vk"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Entering main loop."), std::string::npos) << r.output;
}

// With a display (a virtual X server) the frames go to the window's Vulkan
// surface swap chain.
TEST_F(GraphicsGameTest, UnderAnXServerFramesGoToTheWindowSurface)
{
    if (std::system("command -v xvfb-run > /dev/null") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const std::string frames = dir + "/frames";
    ASSERT_EQ(mkdir(frames.c_str(), 0755), 0);
    const VantorRunResult r = run({"-game", writeFiveFrameGame(), "-debugoutput", dir + "/debug.log"}, 120,
                            // The X client libraries keep allocations to the end of
                            // the process; leaks are checked by the offscreen runs.
                            {{"VK_DRIVER_FILES", kLavapipe}, {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"},
                             {"VANTOR_TEST_FRAME_DIR", frames}},
                            Vantor_XServerPrefix());
    // Only the offscreen swap chain writes frames: these went to the window.
    EXPECT_NE(std::system(("test -f " + frames + "/frame-000000.png").c_str()), 0);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"DirectX11: Using warp device", "Entering main loop.", "###game_end###0"})) << r.output;
    EXPECT_EQ(r.output.find("Graphics device could not start"), std::string::npos) << r.output;
}

namespace {
// A struct kept in a global holds a method bound to an instance that is then
// destroyed: the collections of the next frames still mark the struct, and
// the method, called after the instance is gone, runs unbound.
TEST_F(GameRunTest, AMethodOutlivesTheInstanceItWasBoundTo)
{
    CGameWriter w;
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("frames") + KvlText_SayEntry("sayer", "said"));
    const std::string member = KvlText_Op("push.v", "global.$s$") + KvlText_Op("push.v", "stacktop.$f$");
    const std::string victim =
        ".code victim_create\n" + KvlText_Op("call.i", "@@NewKVLObject@@(0)") + KvlText_Op("pop.v.v", "global.$s$") +
        KvlText_Call("method", {KvlText_PushInt(-1), KvlText_Op("push.i", "&sayer") + KvlText_Op("conv.i.v")}) +
        KvlText_Op("push.v", "global.$s$") + KvlText_Op("pop.v.v", "stacktop.$f$") +
        KvlText_Show("bound", KvlText_Call("is_undefined", {KvlText_Call("method_get_self", {member})})) +
        KvlText_Call("instance_destroy") + KvlText_Op("popz.v") + KvlText_Op("exit.i") + ".code victim_step\n" + KvlText_Op("exit.i");
    const std::string keeper =
        ".code keeper_create\n" + KvlText_Op("exit.i") + ".code keeper_step\n" + KvlText_Call("gc_collect") + KvlText_Op("popz.v") +
        KvlText_CountTo("global.$frames$", 5, "ending") + KvlText_Op("exit.i") + "ending:\n" +
        KvlText_Show("gone", KvlText_Call("is_undefined", {KvlText_Call("method_get_self", {member})})) +
        KvlText_Call("method_call", {member}) + KvlText_Op("popz.v") + KvlText_Say("ending") + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    Vantor_AddOneRoom(w, {Vantor_CreateStepObject(w, "o_victim", victim), Vantor_CreateStepObject(w, "o_keeper", keeper)});
    const VantorRunResult r = runGame(w);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"bound 0\n", "gone 1\n", "said\n", "ending\n"})) << r.output;
}
} // namespace
