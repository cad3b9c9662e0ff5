// What the start-up hands to the world and the script engine, seen from a
// game: the header's identity in game_id, game_display_name,
// game_project_name and debug_mode; the game's folder in working_directory;
// the frame loop's rate and measurements in room_speed, fps and delta_time;
// the event and object in a runtime error's report; "-trace" and "-oldexec";
// "@@GetInstance@@"; the collision-pair table asked for by the header. Each
// game is written by the test writer and run by the vantor program.
#include "tests/support/GameWriter.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/VantorRun.h"
#include "Files/World/Room.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class StartupSeams : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char pattern[] = "/tmp/vantor-seams-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Adds the module's code entries (not as scripts); the first one's index.
    static int addCode(CGameWriter& w, const char* source, bool asScripts)
    {
        AssemblerOptions options = GameWriter_AssemblerOptions();
        const AssembledModule m = Assembler_Assemble(source, &options);
        EXPECT_TRUE(m.ok) << m.error;
        return GameWriter_AddModule(w, m, asScripts);
    }
    // A game whose global initialiser is the source's first entry.
    static void addInit(CGameWriter& w, const char* source) { w.AddGlobalInit(addCode(w, source, true)); }
    // One room holding one instance (id 100005) of each object, in order.
    static void addRoom(CGameWriter& w, const std::vector<WriterObject>& objects)
    {
        CWorldWriter world;
        world.objects = objects;
        WriterRoom room;
        room.name = "r_only";
        for (size_t i = 0; i < objects.size(); ++i) {
            room.instances.push_back(WriterInstance{});
            room.instances.back().object = int32_t(i);
            room.instances.back().id = 100005 + int32_t(i);
        }
        world.rooms = {room};
        w.header.roomOrder = {0};
        w.header.lastInstanceId = 100100;
        world.WriteTo(w);
    }
    VantorRunResult run(CGameWriter& w, std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-game", Vantor_WriteFile(dir, "game.win", w.Build())});
        return Vantor_Run(dir, args);
    }
};

// Prints a built-in variable's value on a line of its own.
#define PRINT(name) "    push.v builtin.$" name "$\n    call.i show_debug_message(1)\n    popz.v\n"

TEST_F(StartupSeams, HeaderIdentityReachesTheBuiltInVariables)
{
    // Bit 0 of the header's first word: set for a game built without debugging.
    for (const uint8_t debugFlag : {uint8_t(1), uint8_t(0)}) {
        CGameWriter w;
        w.header.gameId = 1;
        w.header.displayName = "kit_motion";
        w.header.projectName = "kit_motion_project";
        w.header.debugFlag = debugFlag;
        addInit(w, ".code kvl_Script_init\n" PRINT("game_id") PRINT("game_display_name") PRINT("game_project_name")
                       PRINT("debug_mode") "    exit.i\n");
        const VantorRunResult r = run(w, {"-headless"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::string expected = std::string("\n1\nkit_motion\nkit_motion_project\n") + (debugFlag ? "0" : "1") + "\n";
        EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
    }
}

TEST_F(StartupSeams, WorkingDirectoryIsTheGamesFolder)
{
    CGameWriter w;
    addInit(w, ".code kvl_Script_init\n" PRINT("working_directory") "    exit.i\n");
    const VantorRunResult r = run(w, {"-headless"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\n" + dir + "/\n"), std::string::npos) << r.output;
}

TEST_F(StartupSeams, RoomSpeedIsTheFrameLoopsRate)
{
    CGameWriter w;
    w.header.frameRate = 45.0f;
    addInit(w, ".code kvl_Script_init\n" PRINT("room_speed")
               "    push.i.e 20\n    conv.i.v\n    pop.v.v builtin.$room_speed$\n" PRINT("room_speed") "    exit.i\n");
    const VantorRunResult r = run(w, {"-headless"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\n45\n20\n"), std::string::npos) << r.output;
}

TEST_F(StartupSeams, FpsAndDeltaTimeAreMeasuredByTheFrameLoop)
{
    // The Step event counts frames; after more than a second of frames at 60
    // per second it prints what the frame loop measured and ends the game.
    CGameWriter w;
    addInit(w, ".code kvl_Script_init\n    push.i.e 0\n    conv.i.v\n    pop.v.v global.$frames$\n    exit.i\n");
    const int step = addCode(w, R"(
.code counter_step
    push.v     global.$frames$
    push.i.e   1
    add.i.v
    pop.v.v    global.$frames$
    push.v     global.$frames$
    push.i.e   75
    set.i.v    LT
    bf         report
    exit.i
report:
    push.v     builtin.$fps$
    push.i.e   0
    set.i.v    GT
    conv.b.v
    call.i     show_debug_message(1)
    popz.v
    push.v     builtin.$delta_time$
    push.i.e   0
    set.i.v    GT
    conv.b.v
    call.i     show_debug_message(1)
    popz.v
    push.i.e   0
    conv.i.v
    call.i     game_end(1)
    popz.v
    exit.i
)", false);
    WriterObject counter;
    counter.name = "o_counter";
    counter.events = {{3, 0, step}};
    addRoom(w, {counter});
    const VantorRunResult r = run(w, {});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Both comparisons true: fps and delta_time above 0.
    EXPECT_NE(r.output.find("\n1\n1\n"), std::string::npos) << r.output;
}

TEST_F(StartupSeams, RuntimeErrorReportNamesTheEventAndTheObject)
{
    CGameWriter w;
    const int create = addCode(w, R"(
.code broken_create
    push.v     self.$never_set$
    call.i     show_debug_message(1)
    popz.v
    exit.i
)", false);
    WriterObject broken;
    broken.name = "o_broken";
    broken.events = {{EVENT_CREATE, 0, create}};
    addRoom(w, {broken});
    const VantorRunResult r = run(w, {"-headless"});
    EXPECT_NE(r.output.find("ERROR in action number 1\nof Create Event for object o_broken:"), std::string::npos)
        << r.output;
}

TEST_F(StartupSeams, TraceListsScriptsAndOldExecRunsNoCode)
{
    CGameWriter w;
    addInit(w, ".code kvl_Script_init\n    push.s \"ran\"\n    conv.s.v\n    call.i show_debug_message(1)\n"
               "    popz.v\n    exit.i\n");
    const VantorRunResult traced = run(w, {"-headless", "-trace"});
    EXPECT_EQ(traced.exitCode, 0) << traced.output;
    EXPECT_NE(traced.output.find("script = kvl_Script_init\n"), std::string::npos) << traced.output;
    EXPECT_NE(traced.output.find("\nran\n"), std::string::npos) << traced.output;
    const VantorRunResult old = run(w, {"-headless", "-oldexec"});
    EXPECT_EQ(old.exitCode, 0) << old.output;
    EXPECT_EQ(old.output.find("\nran\n"), std::string::npos) << old.output;
    EXPECT_NE(old.output.find("Entering main loop."), std::string::npos) << old.output;
}

TEST_F(StartupSeams, GetInstanceFindsTheInstanceThroughTheWorld)
{
    CGameWriter w;
    const int create = addCode(w, R"(
.code finder_create
    push.i     100005
    conv.i.v
    call.i     @@GetInstance@@(1)
    push.v     stacktop.$id$
    call.i     show_debug_message(1)
    popz.v
    exit.i
)", false);
    WriterObject finder;
    finder.name = "o_finder";
    finder.events = {{EVENT_CREATE, 0, create}};
    addRoom(w, {finder});
    const VantorRunResult r = run(w, {"-headless"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\nref instance 100005\n"), std::string::npos) << r.output;
}

TEST_F(StartupSeams, HeaderFeatureBit57AsksForTheCollisionPairTable)
{
    // A collision event of o_a with o_b: one pair when the header asks for
    // the table, none otherwise.
    for (const bool bit57 : {false, true}) {
        CGameWriter w;
        w.header.featureMask = bit57 ? (1ull << 57) : 0;
        const int code = addCode(w, ".code a_collides\n    exit.i\n", false);
        WriterObject a, b;
        a.name = "o_a";
        a.events = {{4, 1, code}};
        b.name = "o_b";
        addRoom(w, {a, b});
        const VantorRunResult r = run(w, {"-headless"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(bit57 ? "final size 1\n" : "final size 0\n"), std::string::npos) << r.output;
    }
}

} // namespace
