// What the start-up hands to the world and the script engine, seen from a
// game: the header's identity in game_id, game_display_name,
// game_project_name and debug_mode; the game's folder in working_directory;
// the frame loop's rate and measurements in room_speed, fps and delta_time;
// the event and object in a runtime error's report; "-trace" and "-oldexec";
// "@@GetInstance@@"; instance references read back by json_parse; the
// collision-pair table asked for by the header; the window, display, GUI and
// mouse built-ins over the offscreen window; the object and script built-ins
// over the loaded tables; the audio status event and the started modules at
// start-up. Each game is written by the test writer and run by the vantor
// program.
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"
#include "Files/Host/Main/Modules.h"
#include "Files/World/Room.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class StartupSeams : public VantorGameTest {};

// Prints a built-in variable's value on a line of its own.
#define PRINT(name) "    push.v builtin.$" name "$\n    call.i show_debug_message(1)\n    popz.v\n"

// Code that pushes one argument value.
std::string Num(int n) { return KvlText_PushInt(n); }
std::string Str(const std::string& s) { return "    push.s \"" + s + "\"\n    conv.s.v\n"; }
// A call leaving its result on the stack (arguments pushed last first).
std::string Call(const std::string& function, const std::vector<std::string>& args = {})
{
    std::string code;
    for (auto a = args.rbegin(); a != args.rend(); ++a) code += *a;
    return code + "    call.i " + function + "(" + std::to_string(args.size()) + ")\n";
}
// A call whose result is dropped.
std::string Do(const std::string& function, const std::vector<std::string>& args = {})
{
    return Call(function, args) + "    popz.v\n";
}
// Prints the value the code pushed on a line of its own.
std::string Print(const std::string& value) { return value + "    call.i show_debug_message(1)\n    popz.v\n"; }
// Prints "label value" for the value the code pushed.
std::string Show(const std::string& label, const std::string& value)
{
    return value + Str(label + " {0}") + "    call.i show_debug_message(2)\n    popz.v\n";
}

TEST_F(StartupSeams, HeaderIdentityReachesTheBuiltInVariables)
{
    // Bit 0 of the header's first word: set for a game built without debugging.
    for (const uint8_t debugFlag : {uint8_t(1), uint8_t(0)}) {
        CGameWriter w;
        w.header.gameId = 1;
        w.header.displayName = "kit_motion";
        w.header.projectName = "kit_motion_project";
        w.header.debugFlag = debugFlag;
        Vantor_AddInit(w, ".code kvl_Script_init\n" PRINT("game_id") PRINT("game_display_name") PRINT("game_project_name")
                       PRINT("debug_mode") "    exit.i\n");
        const VantorRunResult r = runGame(w, {"-headless"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::string expected = std::string("\n1\nkit_motion\nkit_motion_project\n") + (debugFlag ? "0" : "1") + "\n";
        EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
    }
}

TEST_F(StartupSeams, WorkingDirectoryIsTheGamesFolder)
{
    CGameWriter w;
    Vantor_AddInit(w, ".code kvl_Script_init\n" PRINT("working_directory") "    exit.i\n");
    const VantorRunResult r = runGame(w, {"-headless"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\n" + dir + "/\n"), std::string::npos) << r.output;
}

TEST_F(StartupSeams, RoomSpeedIsTheFrameLoopsRate)
{
    CGameWriter w;
    w.header.frameRate = 45.0f;
    Vantor_AddInit(w, ".code kvl_Script_init\n" PRINT("room_speed")
               "    push.i.e 20\n    conv.i.v\n    pop.v.v builtin.$room_speed$\n" PRINT("room_speed") "    exit.i\n");
    const VantorRunResult r = runGame(w, {"-headless"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\n45\n20\n"), std::string::npos) << r.output;
}

TEST_F(StartupSeams, FpsAndDeltaTimeAreMeasuredByTheFrameLoop)
{
    // The Step event counts frames; after more than a second of frames at 60
    // per second it prints what the frame loop measured and ends the game.
    CGameWriter w;
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("frames"));
    // Prints whether the built-in variable is above 0.
    auto printPositive = [](const char* name) {
        return KvlText_Op("push.v", std::string("builtin.$") + name + "$") + KvlText_Op("push.i.e", "0") +
               KvlText_Op("set.i.v", "GT") + KvlText_Op("conv.b.v") + KvlText_Op("call.i", "show_debug_message(1)") +
               KvlText_Op("popz.v");
    };
    const int step = Vantor_AddCode(w,
                                    ".code counter_step\n" + KvlText_CountTo("global.$frames$", 75, "report") +
                                        KvlText_Op("exit.i") + "report:\n" + printPositive("fps") +
                                        printPositive("delta_time") + KvlText_GameEnd(0) + KvlText_Op("exit.i"),
                                    false);
    WriterObject counter;
    counter.name = "o_counter";
    counter.events = {{3, 0, step}};
    Vantor_AddOneRoom(w, {counter});
    const VantorRunResult r = runGame(w, {});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Both comparisons true: fps and delta_time above 0.
    EXPECT_NE(r.output.find("\n1\n1\n"), std::string::npos) << r.output;
}

TEST_F(StartupSeams, RuntimeErrorReportNamesTheEventAndTheObject)
{
    const VantorRunResult r = runCreateEvent("o_broken", R"(
.code broken_create
    push.v     self.$never_set$
    call.i     show_debug_message(1)
    popz.v
    exit.i
)");
    EXPECT_NE(r.output.find("ERROR in action number 1\nof Create Event for object o_broken:"), std::string::npos)
        << r.output;
}

TEST_F(StartupSeams, TraceListsScriptsAndOldExecRunsNoCode)
{
    CGameWriter w;
    Vantor_AddInit(w, KvlText_SayEntry("kvl_Script_init", "ran"));
    const VantorRunResult traced = runGame(w, {"-headless", "-trace"});
    EXPECT_EQ(traced.exitCode, 0) << traced.output;
    EXPECT_NE(traced.output.find("script = kvl_Script_init\n"), std::string::npos) << traced.output;
    EXPECT_NE(traced.output.find("\nran\n"), std::string::npos) << traced.output;
    const VantorRunResult old = runGame(w, {"-headless", "-oldexec"});
    EXPECT_EQ(old.exitCode, 0) << old.output;
    EXPECT_EQ(old.output.find("\nran\n"), std::string::npos) << old.output;
    EXPECT_NE(old.output.find("Entering main loop."), std::string::npos) << old.output;
}

TEST_F(StartupSeams, GetInstanceFindsTheInstanceThroughTheWorld)
{
    const VantorRunResult r = runCreateEvent(
        "o_finder", ".code finder_create\n" + Print(Call("@@GetInstance@@", {Num(100005)}) + "    push.v stacktop.$id$\n") +
                        "    exit.i\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\nref instance 100005\n"), std::string::npos) << r.output;
}

TEST_F(StartupSeams, JsonInstanceReferencesNameIdsHandedOut)
{
    // The instance 100005 exists; 999999999 was never handed out and reads back as -4.
    const VantorRunResult r = runCreateEvent(
        "o_reader", ".code reader_create\n" + Print(Call("json_parse", {Str("\\\"@ref instance(100005)\\\"")})) +
                        Print(Call("json_parse", {Str("\\\"@ref instance(999999999)\\\"")})) + "    exit.i\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\nref instance 100005\nref instance -4\n"), std::string::npos) << r.output;
}

TEST_F(StartupSeams, HeaderFeatureBit57AsksForTheCollisionPairTable)
{
    // A collision event of o_a with o_b: one pair when the header asks for
    // the table, none otherwise.
    for (const bool bit57 : {false, true}) {
        CGameWriter w;
        w.header.featureMask = bit57 ? (1ull << 57) : 0;
        const int code = Vantor_AddCode(w, ".code a_collides\n    exit.i\n", false);
        WriterObject a, b;
        a.name = "o_a";
        a.events = {{4, 1, code}};
        b.name = "o_b";
        Vantor_AddOneRoom(w, {a, b});
        const VantorRunResult r = runGame(w, {"-headless"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(bit57 ? "final size 1\n" : "final size 0\n"), std::string::npos) << r.output;
    }
}

// The window built-ins act on the offscreen window and read back what they
// set; the display's size is what the video driver reports; the mouse moved
// by window_mouse_set reaches mouse_x and mouse_y through the room (no view
// is drawn, so the window scales to the room).
TEST_F(StartupSeams, WindowBuiltInsActOnTheWindowAndTheMouseReachesTheRoom)
{
    CGameWriter w;
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("ticks"));
    const std::string create = ".code window_create\n" +
        Do("window_set_caption", {Str("Kit motion")}) + Show("caption", Call("window_get_caption")) +
        Do("window_set_cursor", {Num(-20)}) + Show("cursor", Call("window_get_cursor")) +
        Do("window_set_size", {Num(400), Num(300)}) + Do("window_set_size", {Num(0), Num(50)}) +
        Show("width", Call("window_get_width")) + Show("height", Call("window_get_height")) +
        Show("display", Call("display_get_width")) + Show("display_h", Call("display_get_height")) +
        Show("dpi", Call("display_get_dpi_x")) + Show("dpi_y", Call("display_get_dpi_y")) +
        Do("window_set_fullscreen", {Num(1)}) + Show("fullscreen", Call("window_get_fullscreen")) +
        Do("window_set_fullscreen", {Num(0)}) + Show("windowed", Call("window_get_fullscreen")) +
        Do("window_set_showborder", {Num(0)}) + Show("border_off", Call("window_get_showborder")) +
        Do("window_set_showborder", {Num(1)}) + Show("border_on", Call("window_get_showborder")) +
        Show("gui", Call("display_get_gui_width")) +
        Do("display_set_gui_size", {Num(320), Num(200)}) + Show("gui_set", Call("display_get_gui_width")) +
        Show("gui_set_h", Call("display_get_gui_height")) +
        Do("display_set_gui_maximise", {Num(2), Num(2)}) + Show("gui_max", Call("display_get_gui_height")) +
        Do("window_mouse_set", {Num(100), Num(50)}) + "    exit.i\n";
    // On the third step, once the window has reported the move.
    const std::string step = ".code window_step\n" + KvlText_AddOne("global.$ticks$") + KvlText_Unless("global.$ticks$", "EQ", 3, "done") +
        Show("window_mouse", Call("window_mouse_get_x")) + Show("window_mouse_y", Call("window_mouse_get_y")) +
        Show("raw", Call("device_mouse_raw_x", {Num(0)})) + Show("room_mouse", "    push.v builtin.$mouse_x$\n") +
        Show("room_mouse_y", "    push.v builtin.$mouse_y$\n") + Show("device", Call("device_mouse_y", {Num(0)})) +
        Show("device_10", Call("device_mouse_x", {Num(10)})) + Show("views", Call("window_views_mouse_get_x")) +
        Do("game_end", {Num(0)}) + "done:\n    exit.i\n";
    // A room larger than the window, so that the mouse scales into it.
    CWorldWriter world;
    world.objects = {Vantor_CreateStepObject(w, "o_window", create + step)};
    WriterRoom room;
    room.name = "r_only";
    room.width = 1280;
    room.height = 960;
    room.instances = {WriterInstance{}};
    room.instances[0].id = 100005;
    Vantor_AddRoom(w, world, room);
    const VantorRunResult r = runGame(w, {});
    EXPECT_EQ(r.exitCode, 0) << r.output;

    // The display as the offscreen video driver reports it to any program.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0) << SDL_GetError();
    // Dots per inch as the driver gives them, 96 where it gives none.
    float dpiX = 0, dpiY = 0;
    if (SDL_GetDisplayDPI(0, nullptr, &dpiX, &dpiY) != 0) dpiX = dpiY = 0;
    const int expectDpiX = dpiX >= 1 ? int(dpiX) : 96, expectDpiY = dpiY >= 1 ? int(dpiY) : 96;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ASSERT_GT(bounds.w, 0);

    const std::vector<std::string> lines = {
        "caption Kit motion", "cursor -20",   // remembered though no cursor shows it
        "width 400", "height 300",            // a size below 1 changes nothing
        "display " + std::to_string(bounds.w), "display_h " + std::to_string(bounds.h),
        "dpi " + std::to_string(expectDpiX), "dpi_y " + std::to_string(expectDpiY),
        "fullscreen 1", "windowed 0", "border_off 0", "border_on 1",
        "gui 640",                            // the application surface's width
        "gui_set 320", "gui_set_h 200",
        "gui_max 240",                        // the back buffer's 480 over the scale 2
        "window_mouse 100", "window_mouse_y 50", "raw 100",
        "room_mouse 320", "room_mouse_y 160", // 100 x 1280 / 400, 50 x 960 / 300
        "device 160", "device_10 0", "views 320"};
    for (const std::string& line : lines) EXPECT_NE(r.output.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.output;
}

// With views drawn, a window position becomes a room position through the
// view under it and its camera: view 0 shows 320 x 240 of the room from
// (200, 100) in a 640 x 480 port, so the window's (100, 50) is the room's
// (250, 125). View 1 is not visible: no record, the values stay as they were.
TEST_F(StartupSeams, TheMouseReachesTheRoomThroughTheDrawnViewAndItsCamera)
{
    CGameWriter w;
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("ticks"));
    const std::string create = ".code view_create\n" + Do("window_set_size", {Num(640), Num(480)}) +
        Do("window_mouse_set", {Num(100), Num(50)}) + "    exit.i\n";
    const std::string step = ".code view_step\n" + KvlText_AddOne("global.$ticks$") + KvlText_Unless("global.$ticks$", "EQ", 3, "done") +
        Show("view_x", Call("window_view_mouse_get_x", {Num(0)})) + Show("view_y", Call("window_view_mouse_get_y", {Num(0)})) +
        Show("hidden_view", Call("window_view_mouse_get_x", {Num(1)})) + Show("views_x", Call("window_views_mouse_get_x")) +
        Show("room_mouse", "    push.v builtin.$mouse_x$\n") + Show("room_mouse_y", "    push.v builtin.$mouse_y$\n") +
        Do("game_end", {Num(0)}) + "done:\n    exit.i\n";
    CWorldWriter world;
    world.objects = {Vantor_CreateStepObject(w, "o_view", create + step)};
    WriterRoom room;
    room.name = "r_views";
    room.width = 1280;
    room.height = 960;
    room.flags = 1;   // views on
    WriterView view;
    view.x = 200;
    view.y = 100;
    view.w = 320;
    view.h = 240;
    WriterView hidden = view;
    hidden.visible = false;
    room.views = {view, hidden};
    room.instances = {WriterInstance{}};
    room.instances[0].id = 100005;
    Vantor_AddRoom(w, world, room);
    const VantorRunResult r = runGame(w, {});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* line : {"view_x 250", "view_y 125", "hidden_view 0", "views_x 250", "room_mouse 250",
                                    "room_mouse_y 125"})
        EXPECT_NE(r.output.find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n" << r.output;
}

// The object built-ins over the OBJT table: ancestry, flags, names, the
// setters; the script built-ins over the script table.
TEST_F(StartupSeams, ObjectAndScriptBuiltInsReadTheLoadedTables)
{
    CGameWriter w;
    WriterObject base, mid, leaf;
    base.name = "o_base";
    mid.name = "o_mid";
    mid.parent = 0;
    mid.solid = true;
    leaf.name = "o_leaf";
    leaf.parent = 1;
    leaf.sprite = 4;
    const std::string init = ".code kvl_Script_init\n" +
        Show("exists", Call("object_exists", {Num(2)})) + Show("exists_hidden_next", Call("object_exists", {Num(4)})) +
        Show("exists_negative", Call("object_exists", {Num(-1)})) +
        Show("name", Call("object_get_name", {Num(2)})) + Show("name_past", Call("object_get_name", {Num(99)})) +
        Show("ancestor_grand", Call("object_is_ancestor", {Num(2), Num(0)})) +
        Show("ancestor_self", Call("object_is_ancestor", {Num(2), Num(2)})) +
        Show("ancestor_down", Call("object_is_ancestor", {Num(0), Num(1)})) +
        Show("parent", Call("object_get_parent", {Num(2)})) + Show("parent_none", Call("object_get_parent", {Num(0)})) +
        Show("sprite", Call("object_get_sprite", {Num(2)})) +
        Show("solid", Call("object_get_solid", {Num(1)})) + Do("object_set_solid", {Num(1), Num(0)}) +
        Show("solid_cleared", Call("object_get_solid", {Num(1)})) +
        Do("object_set_sprite", {Num(0), Num(9)}) + Show("sprite_set", Call("object_get_sprite", {Num(0)})) +
        Show("script", Call("script_exists", {Num(0)})) + Show("script_past", Call("script_exists", {Num(7)})) +
        Show("script_name", Call("script_get_name", {Num(100000)})) + "    exit.i\n";
    Vantor_AddInit(w, init);
    Vantor_AddOneRoom(w, {base, mid, leaf});
    const VantorRunResult r = runGame(w, {"-headless"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The hidden object takes index 3, after the declared ones.
    const std::vector<std::string> lines = {
        "exists 1", "exists_hidden_next 0", "exists_negative 0", "name o_leaf", "name_past <undefined>",
        "ancestor_grand 1", "ancestor_self 0", "ancestor_down 0",
        "parent ref object o_mid", "parent_none ref object -1", "sprite ref sprite 4",
        "solid 1", "solid_cleared 0", "sprite_set ref sprite 9",
        "script 1", "script_past 0", "script_name init"};
    for (const std::string& line : lines) EXPECT_NE(r.output.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.output;
}

// At the first frame every instance hears whether audio is available: it is
// when the library runs, it is not under "-noaudio", and either way nothing
// warns of an uninitialised library. The start-up log names the started modules.
TEST_F(StartupSeams, FirstFrameHearsTheAudioStatusAndTheLogNamesTheModules)
{
    for (const bool noAudio : {false, true}) {
        CGameWriter w;
        const std::string other = ".code status_event\n" +
            Show("event", Call("ds_map_find_value", {"    push.v builtin.$async_load$\n", Str("event_type")})) +
            Show("status", Call("ds_map_find_value", {"    push.v builtin.$async_load$\n", Str("status")})) +
            Do("game_end", {Num(0)}) + "    exit.i\n";
        const int c = Vantor_AddCode(w, other, false);
        WriterObject o;
        o.name = "o_listener";
        o.events = {{EVENT_OTHER, 75, c}};
        Vantor_AddOneRoom(w, {o});
        std::vector<std::string> args = {"-debugoutput", dir + "/debug.log"};
        if (noAudio) args.push_back("-noaudio");
        const VantorRunResult r = runGame(w, args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::string status = noAudio ? "unavailable" : "available";
        EXPECT_NE(r.output.find("\nevent audio_system_status\nstatus " + status + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Prevented call into an uninitialised qval"), std::string::npos) << r.output;
        // Every module of the list starts in a windowed run, in list order.
        std::string started = "Modules started:";
        for (int i = 0; i < Modules_Count(); ++i) started += std::string(" ") + Modules_Get(i).name;
        EXPECT_NE(r.output.find(started + "\n"), std::string::npos) << r.output;
    }
}

} // namespace
