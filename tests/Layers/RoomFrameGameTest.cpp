// The room frame with the application surface, as a game run by vantor on
// the CPU Vulkan device shows it: the render size the surface takes from
// the visible views' ports (or the room), the picture letterboxed into the
// 640 x 480 window when the game keeps its aspect ratio, post-draw drawing
// into the window before the picture covers it, and the report of a
// surface a script set and never reset.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/KvlExpr.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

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
    VantorRunResult Run(CGameWriter& writer, WriterRoom room, const std::string& source,
                        const std::vector<std::pair<int, int>>& events)
    {
        AddStepCounter(writer);
        writer.options.windowColour = 0x0000FF;   // red bars where nothing covers the window
        const int c = Vantor_AddCode(writer, source + StepThenEnd(), false);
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

} // namespace
