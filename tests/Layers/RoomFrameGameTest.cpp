// The room frame with the application surface, as a game run by vantor on
// the CPU Vulkan device shows it: the render size the surface takes from
// the visible views' ports (or the room), the picture letterboxed into the
// 640 x 480 window when the game keeps its aspect ratio, post-draw drawing
// into the window before the picture covers it, and the report of a
// surface a script set and never reset. Then the application-surface
// built-ins, the GUI size and the pointer in GUI coordinates; the view a room
// without views, a type 2 layer and a surface target are drawn through; a
// script resizing and freeing the application surface.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/KvlExpr.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace room_frame_game_test {
namespace {

using namespace KvlExpr;

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;
constexpr uint32_t kKeepAspect = 0x10;   // the header's window flag

struct Port {
    int32_t x, y, w, h;
    bool visible = true;
};

class RoomFrameGameTest : public LayerGameTest {
protected:
    // The last line of the output that starts with the prefix ("" when none).
    static std::string LastLine(const std::string& output, const std::string& prefix)
    {
        const size_t at = output.rfind("\n" + prefix);
        if (at == std::string::npos) return std::string();
        const size_t end = output.find('\n', at + 1);
        return output.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    }

    // A room of the size with views on when ports are given (each view as
    // large as its port), a green background, and one instance of an object
    // with the events given (type, subtype, entry offset) over code c.
    static WriterRoom Room(int32_t width, int32_t height, const std::vector<Port>& ports)
    {
        WriterRoom room;
        room.name = "r_frame";
        room.width = width;
        room.height = height;
        room.flags = ports.empty() ? 0 : 1;
        for (const Port& p : ports) {
            WriterView v;
            v.visible = p.visible;
            v.x = 0, v.y = 0, v.w = p.w, v.h = p.h;
            v.px = p.x, v.py = p.y, v.pw = p.w, v.ph = p.h;
            room.views.push_back(v);
        }
        WriterInstance inst;
        inst.id = 100001;
        room.instances = {inst};
        WriterLayer l = WriterLayers_Instances("Instances", 2, {inst.id});
        room.layers = {ColourLayer(1, 1000, kGreen), l};
        return room;
    }

    // Runs the room with one object whose events run the given code
    // entries (all of them in one source, entry c + i for event i).
    // The game ends in step `last`.
    VantorRunResult Run(CGameWriter& writer, WriterRoom room, const std::string& source,
                        const std::vector<std::pair<int, int>>& events, int last = 2)
    {
        AddStepCounter(writer);
        writer.options.windowColour = 0x0000FF;   // red bars where nothing covers the window
        const int c = Vantor_AddCode(writer, source + StepThenEnd(last), false);
        WriterObject o;
        o.name = "o_frame";
        for (size_t i = 0; i < events.size(); ++i) o.events.push_back({events[i].first, events[i].second, c + int(i)});
        o.events.push_back({3, 0, c + int(events.size())});
        CWorldWriter world;
        world.objects = {o};
        world.rooms = {room};
        return RunRoom(writer, world);
    }
};

TEST_F(RoomFrameGameTest, TheApplicationSurfaceTakesTheRenderSizeOfThePortsOrTheRoom)
{
    // The Draw GUI event prints the size of application_surface each frame.
    const std::string gui = ".code gui\n" +
                            Do(Call("show_debug_message",
                                    {Str("size {0} {1}"),
                                     Call("surface_get_width", {std::string("push.v builtin.$application_surface$\n")}),
                                     Call("surface_get_height", {std::string("push.v builtin.$application_surface$\n")})})) +
                            KvlText_Op("exit.i");
    const struct {
        const char* what;
        int32_t roomWidth, roomHeight;
        std::vector<Port> ports;
        const char* size;
    } kCases[] = {
        {"two ports reaching x 1024 and y 600", 2000, 2000, {{0, 0, 512, 600}, {512, 0, 512, 300}}, "size 1024 600"},
        {"views off: the room's own size", 800, 500, {}, "size 800 500"},
        {"a hidden view's port counts for nothing", 640, 480, {{0, 0, 320, 240}, {0, 0, 2000, 2000, false}}, "size 320 240"},
        {"a tiny port still makes 8 x 8", 640, 480, {{0, 0, 4, 2}}, "size 8 8"},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.what);
        CGameWriter writer;
        const VantorRunResult r = Run(writer, Room(k.roomWidth, k.roomHeight, k.ports), gui, {{8, 64}});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // Every frame drawn (one before the game ends) reports the size.
        EXPECT_EQ(Vantor_Count(r.output, "\n" + std::string(k.size) + "\n"), 1) << r.output;
        EXPECT_EQ(Vantor_Count(r.output, "\nsize "), 1) << r.output;
    }
}

TEST_F(RoomFrameGameTest, KeepingTheAspectRatioLetterboxesThePictureIntoTheWindow)
{
    // One port of the size given: the green picture lands in the box, the
    // red window colour shows in the bars (the room clears the display).
    const struct {
        int32_t width, height;
        bool keepAspect;
        std::vector<int> box;   // left, top, right, bottom (exclusive)
    } kCases[] = {
        {1024, 600, true, {0, 52, 640, 427}},    // wider than the window: bars top and bottom (52.5 rounds to 52)
        {1280, 480, true, {0, 120, 640, 360}},
        {320, 480, true, {160, 0, 480, 480}},    // narrower: bars left and right
        {800, 600, true, {0, 0, 640, 480}},      // the window's own aspect: no bars
        {1024, 600, false, {0, 0, 640, 480}},    // the option off: stretched over the window
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(std::to_string(k.width) + " x " + std::to_string(k.height) + (k.keepAspect ? " kept" : " stretched"));
        CGameWriter writer;
        writer.header.flags = k.keepAspect ? kKeepAspect : 0;
        const VantorRunResult r = Run(writer, Room(k.width, k.height, {{0, 0, k.width, k.height}}), "", {});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(ReadFrame(1)) << r.output;
        EXPECT_EQ(frame.Bounds(kGreen), k.box);
        const int boxArea = (k.box[2] - k.box[0]) * (k.box[3] - k.box[1]);
        EXPECT_EQ(frame.Count(kGreen), boxArea);
        EXPECT_EQ(frame.Count(kRed), PresentedFrame::W * PresentedFrame::H - boxArea);
    }
}

TEST_F(RoomFrameGameTest, PostDrawDrawsIntoTheWindowBeforeThePictureIsCopiedOverIt)
{
    // Post-draw fills everything blue; the green picture (1024 x 600, kept
    // aspect) is copied over it afterwards, so blue is left only in the bars.
    const std::string post = ".code post\n" + Do(Call("draw_set_colour", {Num(0xFF0000)})) +
                             Do(Call("draw_rectangle", {Num(-10000), Num(-10000), Num(10000), Num(10000), Num(0)})) + KvlText_Op("exit.i");
    CGameWriter writer;
    writer.header.flags = kKeepAspect;
    const VantorRunResult r = Run(writer, Room(1024, 600, {{0, 0, 1024, 600}}), post, {{8, 77}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.Bounds(kGreen), (std::vector<int>{0, 52, 640, 427}));
    EXPECT_EQ(frame.CountIn(kBlue, 0, 0, 640, 52), 640 * 52);
    EXPECT_EQ(frame.CountIn(kBlue, 0, 427, 640, 480), 640 * 53);
    EXPECT_EQ(frame.Count(kRed), 0);
}

TEST_F(RoomFrameGameTest, ASurfaceLeftSetAtTheEndOfTheFrameIsReported)
{
    // The Draw event sets a surface and never resets it.
    const std::string draw = ".code draw\n" + Do(Call("surface_set_target", {Call("surface_create", {Num(16), Num(16)})})) +
                             KvlText_Op("exit.i");
    CGameWriter writer;
    const VantorRunResult r = Run(writer, Room(640, 480, {}), draw, {{8, 0}});
    EXPECT_NE(r.output.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {1}"), std::string::npos)
        << r.output;
}

TEST_F(RoomFrameGameTest, ApplicationGetPositionGivesWhereThePictureLandsInTheWindow)
{
    const std::string gui = ".code gui\n" + Print("position", Call("application_get_position")) + KvlText_Op("exit.i");
    const struct {
        int32_t windowWidth, windowHeight, width, height;
        bool keepAspect;
        const char* position;
    } kCases[] = {
        {480, 480, 1024, 576, true, "[ 0,105,480,375 ]"},   // 16:9 in a square: 270 rows high, bars top and bottom
        {480, 480, 1024, 576, false, "[ 0,0,480,480 ]"},    // the option off: the whole back buffer
        {640, 480, 320, 480, true, "[ 160,0,480,480 ]"},    // narrower than the window: bars left and right
        {640, 480, 1024, 600, true, "[ 0,52,640,427 ]"},    // 52.5 rounds to even
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.position);
        CGameWriter writer;
        writer.header.width = k.windowWidth;
        writer.header.height = k.windowHeight;
        writer.header.flags = k.keepAspect ? kKeepAspect : 0;
        const VantorRunResult r = Run(writer, Room(k.width, k.height, {{0, 0, k.width, k.height}}), gui, {{8, 64}});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(std::string("\nposition ") + k.position + "\n"), std::string::npos) << r.output;
    }
}

TEST_F(RoomFrameGameTest, TheSurfaceSwitchedOffAndOnAgainComesBackAtItsEarlierSizeAtTheNextDrawing)
{
    // End Step of frame 2 switches the surface off, that of frame 3 on again;
    // each frame's Draw GUI prints the frame, the enabled flag, the surface's
    // size and where the picture lands (the game keeps its aspect ratio).
    const std::string app = "push.v builtin.$application_surface$\n";
    const std::string endStep = ".code end_step\n" + KvlText_Unless("global.$steps$", "EQ", 2, "second") +
                                Do(Call("application_surface_enable", {Num(0)})) + "second:\n" +
                                KvlText_Unless("global.$steps$", "EQ", 3, "done") + Do(Call("application_surface_enable", {Num(1)})) +
                                "done:\n" + KvlText_Op("exit.i");
    const std::string gui = ".code gui\n" +
                            Do(Call("show_debug_message", {Str("frame {0} {1} {2} {3} {4}"), Global("steps"),
                                                           Call("application_surface_is_enabled"), Call("surface_get_width", {app}),
                                                           Call("surface_get_height", {app}), Call("application_get_position")})) +
                            KvlText_Op("exit.i");
    CGameWriter writer;
    writer.header.flags = kKeepAspect;
    const VantorRunResult r = Run(writer, Room(1024, 600, {{0, 0, 1024, 600}}), endStep + gui, {{3, 2}, {8, 64}}, 4);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"\nframe 1 1 1024 600 [ 0,52,640,427 ]", "\nframe 2 0 -1 -1 [ 0,0,640,480 ]",
                                          "\nframe 3 1 1024 600 [ 0,52,640,427 ]\n"}))
        << r.output;
    // Without the surface the room is drawn straight into the window; the
    // last frame shows the picture letterboxed again.
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.Count(kGreen), PresentedFrame::W * PresentedFrame::H);
    ASSERT_TRUE(ReadFrame(2)) << r.output;
    EXPECT_EQ(frame.Bounds(kGreen), (std::vector<int>{0, 52, 640, 427}));
}

TEST_F(RoomFrameGameTest, WithItsDrawingOffThePictureNeverReachesTheWindow)
{
    const std::string create = ".code create\n" + Do(Call("application_surface_draw_enable", {Num(0)})) + KvlText_Op("exit.i");
    const std::string gui = ".code gui\n" + Print("drawn", Call("application_surface_is_draw_enabled")) + KvlText_Op("exit.i");
    CGameWriter writer;
    const VantorRunResult r = Run(writer, Room(640, 480, {}), create + gui, {{0, 0}, {8, 64}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\ndrawn 0\n"), std::string::npos) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.Count(kGreen), 0);
    EXPECT_EQ(frame.Count(kRed), PresentedFrame::W * PresentedFrame::H);
}

TEST_F(RoomFrameGameTest, ThePointerInGuiCoordinatesFollowsTheLetterboxTheGuiSizeAndTheMaximiseSettings)
{
    // The pointer is moved in the window at the start; by frame 3 the window
    // has reported the move, and Draw GUI prints it in GUI coordinates (and
    // for device 10, which has none), and the GUI width.
    const std::string none;
    const struct {
        const char* what;
        int32_t windowWidth, windowHeight, width, height;
        bool keepAspect, views;
        std::string setup;
        int pointerX, pointerY;
        const char* line;
    } kCases[] = {
        // The 1024 x 600 picture sits in rows 52..427 of the window: 1.6 GUI
        // units a pixel across, 600 / 376 down, from the picture's top.
        {"letterboxed, the GUI the surface's size", 640, 480, 1024, 600, true, true, none, 100, 50, "pointer 160 -4 undefined 0 gui 1024"},
        {"letterboxed, a GUI of 320 x 200", 640, 480, 1024, 600, true, true, Do(Call("display_set_gui_size", {Num(320), Num(200)})), 100,
         50, "pointer 50 -2 undefined 0 gui 320"},
        {"a GUI of 640 x 360 in a 1280 x 720 window", 1280, 720, 1280, 720, false, false,
         Do(Call("display_set_gui_size", {Num(640), Num(360)})), 640, 360, "pointer 320 180 undefined 0 gui 640"},
        {"maximised at scale 2 in a 1280 x 720 window", 1280, 720, 1280, 720, false, false,
         Do(Call("display_set_gui_maximise", {Num(2), Num(2)})), 640, 360, "pointer 320 180 undefined 0 gui 640"},
        {"maximised with -1, -1: scale 1", 1280, 720, 1280, 720, false, false,
         Do(Call("display_set_gui_maximise", {Num(-1), Num(-1)})), 640, 360, "pointer 640 360 undefined 0 gui 1280"},
        {"maximised at scale 2 from the offsets (100, 50)", 1280, 720, 1280, 720, false, false,
         Do(Call("display_set_gui_maximise", {Num(2), Num(2), Num(100), Num(50)})), 300, 250, "pointer 100 100 undefined 0 gui 640"},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.what);
        const std::string create = ".code create\n" + Do(Call("window_mouse_set", {Num(k.pointerX), Num(k.pointerY)})) + k.setup +
                                   KvlText_Op("exit.i");
        const std::string gui = ".code gui\n" +
                                Do(Call("show_debug_message", {Str("pointer {0} {1} {2} {3} gui {4}"), Call("device_mouse_x_to_gui", {Num(0)}),
                                                               Call("device_mouse_y_to_gui", {Num(0)}), Call("device_mouse_x_to_gui", {Num(10)}),
                                                               Call("device_mouse_raw_x", {Num(10)}), Call("display_get_gui_width")})) +
                                KvlText_Op("exit.i");
        CGameWriter writer;
        writer.header.width = k.windowWidth;
        writer.header.height = k.windowHeight;
        writer.header.flags = k.keepAspect ? kKeepAspect : 0;
        std::vector<Port> ports;
        if (k.views) ports.push_back({0, 0, k.width, k.height});
        const VantorRunResult r = Run(writer, Room(k.width, k.height, ports), create + gui, {{0, 0}, {8, 64}}, 4);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The last frame drawn shows the moved pointer.
        EXPECT_EQ(LastLine(r.output, "pointer "), k.line) << r.output;
    }
}

TEST_F(RoomFrameGameTest, AGuiSizeSetDuringTheGuiPassAppliesToWhatItDrawsNext)
{
    // Each End Step sets the GUI to the window's 640 x 480; Draw GUI then
    // changes it and draws a blue square, and reads the pointer (moved to
    // the window's (300, 250) at the start) in the new GUI coordinates.
    const struct {
        const char* what;
        std::string change;
        double left, top, right, bottom;   // the square, in GUI units
        std::vector<int> bounds;           // in window pixels
        const char* pointer;
    } kCases[] = {
        {"a GUI of 320 x 240: twice as large", Do(Call("display_set_gui_size", {Num(320), Num(240)})), 10, 10, 29, 29, {20, 20, 60, 60},
         "pointer 150 125"},
        {"maximised at scale 2 from (100, 50)", Do(Call("display_set_gui_maximise", {Num(2), Num(2), Num(100), Num(50)})), 0, 0, 9, 9,
         {100, 50, 120, 70}, "pointer 100 100"},
        {"maximised at scale 2, no offsets", Do(Call("display_set_gui_maximise", {Num(2), Num(2)})), 10, 10, 29, 29, {20, 20, 60, 60},
         "pointer 150 125"},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.what);
        const std::string create = ".code create\n" + Do(Call("window_mouse_set", {Num(300), Num(250)})) + KvlText_Op("exit.i");
        const std::string endStep = ".code end_step\n" + Do(Call("display_set_gui_size", {Num(640), Num(480)})) + KvlText_Op("exit.i");
        const std::string gui = ".code gui\n" + k.change + Do(Call("draw_set_colour", {Num(0xFF0000)})) +
                                Do(Call("draw_rectangle", {Num(k.left), Num(k.top), Num(k.right), Num(k.bottom), Num(0)})) +
                                Do(Call("show_debug_message", {Str("pointer {0} {1}"), Call("device_mouse_x_to_gui", {Num(0)}),
                                                               Call("device_mouse_y_to_gui", {Num(0)})})) +
                                KvlText_Op("exit.i");
        CGameWriter writer;
        const VantorRunResult r = Run(writer, Room(640, 480, {}), create + endStep + gui, {{0, 0}, {3, 2}, {8, 64}}, 4);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(LastLine(r.output, "pointer "), k.pointer) << r.output;
        ASSERT_TRUE(ReadFrame(2)) << r.output;
        EXPECT_EQ(frame.Bounds(kBlue), k.bounds);
        EXPECT_EQ(frame.Count(kBlue), (k.bounds[2] - k.bounds[0]) * (k.bounds[3] - k.bounds[1]));
    }
}


TEST_F(RoomFrameGameTest, ARoomWithoutViewsIsDrawnWholeThroughTheDefaultView)
{
    // A camera the game made looks at 100 x 100 of the room; with views off
    // the room is still drawn whole, through the default view: the blue
    // square at the room's (600, 400) lands on the same window pixels, and
    // the current camera shows the whole room while it draws.
    const std::string create = ".code create\n" + SetGlobal("cam", Call("camera_create_view", {Num(0), Num(0), Num(100), Num(100)})) +
                               KvlText_Op("exit.i");
    const std::string draw = ".code draw\n" + Do(Call("draw_set_colour", {Num(0xFF0000)})) +
                             Do(Call("draw_rectangle", {Num(600), Num(400), Num(619), Num(419), Num(0)})) +
                             Print("active", Call("camera_get_view_width", {Call("camera_get_active")})) +
                             Print("made", Call("camera_get_view_width", {Global("cam")})) + KvlText_Op("exit.i");
    CGameWriter writer;
    const VantorRunResult r = Run(writer, Room(640, 480, {}), create + draw, {{0, 0}, {8, 0}}, 3);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\nactive 640\n"), 2) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\nactive "), 2) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\nmade 100\n"), 2) << r.output;
    for (int f : {0, 1}) {
        ASSERT_TRUE(ReadFrame(f)) << r.output;
        EXPECT_EQ(frame.Bounds(kBlue), (std::vector<int>{600, 400, 620, 420})) << "frame " << f;
        EXPECT_EQ(frame.Count(kBlue), 20 * 20) << "frame " << f;
    }
}

TEST_F(RoomFrameGameTest, AViewLayerDrawsThroughTheViewCameraPointedAtTheViewsOwnSize)
{
    // View 0 shows 320 x 240 of the room from (200, 100) in a 640 x 480
    // port. The instance, moved onto a type 2 layer, draws a 20 x 20 square
    // at (10, 10): in view coordinates, so twice as large from the window's
    // (20, 20). Meanwhile the view's camera looks at (0, 0); Draw GUI sees
    // it back at (200, 100).
    const std::string create = ".code create\n" +
                               Do(Call("layer_add_instance", {Call("layer_create", {Num(-10), Str("my_gui_layer")}), Num(100001)})) +
                               KvlText_Op("exit.i");
    const std::string camera = "push.i.e 0\npush.v builtin.$view_camera$[]\n";
    const std::string draw = ".code draw\n" + Do(Call("draw_set_colour", {Num(0xFF0000)})) +
                             Do(Call("draw_rectangle", {Num(10), Num(10), Num(29), Num(29), Num(0)})) +
                             Do(Call("show_debug_message", {Str("inside {0} {1} {2}"), Call("camera_get_view_x", {camera}),
                                                            Call("camera_get_view_y", {camera}), Call("camera_get_view_width", {camera})})) +
                             KvlText_Op("exit.i");
    const std::string gui = ".code gui\n" +
                            Do(Call("show_debug_message", {Str("after {0} {1}"), Call("camera_get_view_x", {camera}),
                                                           Call("camera_get_view_y", {camera})})) +
                            KvlText_Op("exit.i");
    CGameWriter writer;
    WriterRoom room = Room(640, 480, {{0, 0, 640, 480}});
    room.views[0].x = 200, room.views[0].y = 100, room.views[0].w = 320, room.views[0].h = 240;
    const VantorRunResult r = Run(writer, room, create + draw + gui, {{0, 0}, {8, 0}, {8, 64}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"\ninside 0 0 320\n", "after 200 100\n"})) << r.output;
    ASSERT_TRUE(ReadFrame(0)) << r.output;
    EXPECT_EQ(frame.Bounds(kBlue), (std::vector<int>{20, 20, 60, 60}));
    EXPECT_EQ(frame.Count(kBlue), 40 * 40);
}

TEST_F(RoomFrameGameTest, ASurfaceTargetIsSeenThroughTheDefaultCameraAndTheViewComesBackAfterIt)
{
    // The Draw event (views off) sets a 64 x 48 surface, reads the current
    // camera's view size, resets, reads it again and draws a blue square at
    // the room's (600, 400), which lands where the room view puts it.
    const std::string active = Call("camera_get_active");
    const std::string draw = ".code draw\n" + SetGlobal("s", Call("surface_create", {Num(64), Num(48)})) +
                             Do(Call("surface_set_target", {Global("s")})) +
                             Do(Call("show_debug_message", {Str("inside {0} {1}"), Call("camera_get_view_width", {active}),
                                                            Call("camera_get_view_height", {active})})) +
                             Do(Call("surface_reset_target")) +
                             Do(Call("show_debug_message", {Str("after {0} {1}"), Call("camera_get_view_width", {active}),
                                                            Call("camera_get_view_height", {active})})) +
                             Do(Call("surface_free", {Global("s")})) + Do(Call("draw_set_colour", {Num(0xFF0000)})) +
                             Do(Call("draw_rectangle", {Num(600), Num(400), Num(619), Num(419), Num(0)})) + KvlText_Op("exit.i");
    CGameWriter writer;
    const VantorRunResult r = Run(writer, Room(640, 480, {}), draw, {{8, 0}}, 3);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\ninside 64 48\n"), 2) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\nafter 640 480\n"), 2) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.Bounds(kBlue), (std::vector<int>{600, 400, 620, 420}));
    EXPECT_EQ(frame.Count(kBlue), 20 * 20);
}

TEST_F(RoomFrameGameTest, ResettingTheLastSurfaceInDrawGuiBringsBackTheGuiProjectionOfTheGuiSizeInForce)
{
    // Each End Step sets the GUI to the window's 640 x 480. Draw GUI sets a
    // surface, halves the GUI size while the surface is the target, resets
    // it and draws a blue square: at the new GUI size, twice as large.
    const std::string endStep = ".code end_step\n" + Do(Call("display_set_gui_size", {Num(640), Num(480)})) + KvlText_Op("exit.i");
    const std::string gui = ".code gui\n" + SetGlobal("s", Call("surface_create", {Num(64), Num(48)})) +
                            Do(Call("surface_set_target", {Global("s")})) + Do(Call("display_set_gui_size", {Num(320), Num(240)})) +
                            Do(Call("surface_reset_target")) + Do(Call("surface_free", {Global("s")})) +
                            Do(Call("draw_set_colour", {Num(0xFF0000)})) +
                            Do(Call("draw_rectangle", {Num(10), Num(10), Num(29), Num(29), Num(0)})) + KvlText_Op("exit.i");
    CGameWriter writer;
    const VantorRunResult r = Run(writer, Room(640, 480, {}), endStep + gui, {{3, 2}, {8, 64}}, 3);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (int f : {0, 1}) {
        ASSERT_TRUE(ReadFrame(f)) << r.output;
        EXPECT_EQ(frame.Bounds(kBlue), (std::vector<int>{20, 20, 60, 60})) << "frame " << f;
        EXPECT_EQ(frame.Count(kBlue), 40 * 40) << "frame " << f;
    }
}


TEST_F(RoomFrameGameTest, TheApplicationSurfaceResizesAtTheNextDrawingAndIsNeverFreedByAScript)
{
    // Draw GUI of frame 1 resizes application_surface to 640 x 240 and
    // frees it; each frame prints its size and where the picture lands (the
    // game keeps its aspect ratio).
    const std::string app = "push.v builtin.$application_surface$\n";
    const std::string gui = ".code gui\n" + KvlText_Unless("global.$steps$", "EQ", 1, "shown") +
                            Do(Call("show_debug_message", {Str("resize {0} {1} {2}"), Call("surface_resize", {app, Num(640), Num(240)}),
                                                           Call("surface_get_width", {app}), Call("surface_get_height", {app})})) +
                            Do(Call("surface_free", {app})) + Print("kept", Call("surface_exists", {app})) + "shown:\n" +
                            Do(Call("show_debug_message", {Str("frame {0} {1} {2} {3}"), Global("steps"), Call("surface_get_width", {app}),
                                                           Call("surface_get_height", {app}), Call("application_get_position")})) +
                            KvlText_Op("exit.i");
    CGameWriter writer;
    writer.header.flags = kKeepAspect;
    const VantorRunResult r = Run(writer, Room(640, 480, {}), gui, {{8, 64}}, 3);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"\nresize 1 640 480\n", "kept 1\n", "frame 1 640 480 [ 0,0,640,480 ]\n",
                                          "frame 2 640 240 [ 0,120,640,360 ]\n"}))
        << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.Bounds(kGreen), (std::vector<int>{0, 120, 640, 360}));
    EXPECT_EQ(frame.Count(kRed), 640 * 240);
}

} // namespace
} // namespace room_frame_game_test
