// The drawing built-ins as a game uses them: a game file run by vantor on the
// CPU Vulkan device draws shapes from its Draw GUI event; the presented frame,
// written as PNG and read back through PIL, shows each shape where its
// arguments put it, moved by the game's primitive offset. What the built-ins
// answer (merged colours, pixels read back, circle precision) and what the
// GPU state stack logs are printed by the game.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace draw_builtins_game_test {
namespace {

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr int W = 640, H = 480;

// One call of a built-in: its arguments pushed last first, its result
// dropped, or printed after a label when label is given.
std::string Call(const std::string& name, const std::vector<double>& args, const char* label = nullptr)
{
    std::ostringstream out;
    out.precision(17);
    for (size_t i = args.size(); i-- > 0;) out << "    push.d " << args[i] << "\n    conv.d.v\n";
    out << "    call.i " << name << "(" << args.size() << ")\n";
    if (label) out << "    push.s \"" << label << " {0}\"\n    conv.s.v\n    call.i show_debug_message(2)\n";
    out << "    popz.v\n";
    return out.str();
}

// Colours as scripts write them: red in the low byte.
constexpr double kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kMagenta = 0xFF00FF, kYellow = 0x00FFFF,
                 kCyan = 0xFFFF00, kOrange = 0x0080FF, kGrey = 0x202020, kWhite = 0xFFFFFF;
// Red and green merged half and half: 127.5 rounds to the even 128.
constexpr double kRedGreen = 0x008080;

// The shapes, drawn on the second step (the first frame has set up the
// room's view, one room pixel to one window pixel).
std::string Shapes()
{
    std::string s = Call("draw_clear", {0});
    auto colour = [](double c) { return Call("draw_set_colour", {c}); };
    s += colour(kRed) + Call("draw_rectangle", {10, 10, 29, 19, 0});
    s += colour(kGreen) + Call("draw_rectangle", {39.5, 9.5, 58.5, 18.5, 1});
    s += colour(kBlue) + Call("draw_triangle", {100, 10, 120, 10, 100, 20, 0});
    s += Call("draw_triangle_colour", {130, 10, 150, 10, 130, 20, kMagenta, kMagenta, kMagenta, 0});
    // Rounded rectangles: corners 10 x 10, then 4 x 4; the coloured forms
    // side by side with the plain ones.
    s += colour(kYellow) + Call("draw_roundrect", {10, 40, 49, 69, 0});
    s += Call("draw_roundrect_colour", {60, 40, 99, 69, kYellow, kYellow, 0});
    s += Call("draw_roundrect_ext", {110, 40, 149, 69, 4, 4, 0});
    s += Call("draw_roundrect_colour_ext", {160, 40, 199, 69, 4, 4, kYellow, kYellow, 0});
    // An ellipse of the start-up precision (24 sides), then one of 4: a diamond.
    s += colour(kOrange) + Call("draw_ellipse", {10, 100, 50, 130, 0});
    s += Call("draw_set_circle_precision", {4}) + Call("draw_ellipse", {60, 100, 100, 130, 0});
    s += Call("draw_set_circle_precision", {30}) + Call("draw_get_circle_precision", {}, "precision");
    s += colour(kWhite) + Call("draw_line", {9.5, 199.5, 99.5, 199.5});
    // Health bars: half full in the merged middle colour over its back; 150
    // is full, in the high colour, filled from the bottom.
    s += Call("draw_healthbar", {10, 300, 109, 309, 50, kGrey, kRed, kGreen, 0, 1, 0});
    s += Call("draw_healthbar", {120, 300, 139, 339, 150, kGrey, kRed, kCyan, 3, 0, 0});
    s += Call("merge_colour", {0, kWhite, 0.5}, "merged") + Call("merge_color", {kRed, kGreen, 0.5}, "merged");
    s += Call("draw_getpixel", {15, 15}, "pixel") + Call("draw_getpixel_ext", {15, 15}, "pixel_ext");
    return s;
}

// The stack holds what preparation pushed: the first pop returns to the
// bottom, the second logs. From the bottom, 31 pushes fit and the 32nd logs.
std::string StateStack()
{
    std::string s = Call("gpu_pop_state", {}) + Call("gpu_pop_state", {});
    for (int i = 0; i < 32; ++i) s += Call("gpu_push_state", {});
    for (int i = 0; i < 31; ++i) s += Call("gpu_pop_state", {});
    return s;
}

using Frame = PresentedFrame;

uint32_t Opaque(double colour) { return 0xFF000000u | uint32_t(colour); }

class DrawBuiltinsGameTest : public VantorGameTest {
protected:
    // The game with or without the option of a primitive offset of 1, and a
    // default draw colour.
    VantorRunResult RunGame(bool offsetOption)
    {
        CGameWriter writer;
        if (!offsetOption) writer.options.bits &= ~(1ull << 35);
        writer.options.constants = {{"@@DrawColour", "4278255360"}};   // 0xFF00FF00
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const std::string create = Call("draw_get_colour", {}, "colour") + Call("draw_get_color", {}, "colour") + StateStack();
        Vantor_AddOneRoom(writer, {Vantor_CreateGuiPainter(writer, "o_painter", Shapes(), create)});
        const std::string frames = dir + "/frames";
        EXPECT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    }

    // The second presented frame, decoded by PIL.
    bool ReadFrame(Frame* frame) { return frame->Read(dir + "/frames", 1); }
};

// Pixel centres inside a filled shape: test(cx, cy) for each pixel centre.
template <typename Inside>
int Covered(Inside inside)
{
    int n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) n += inside(x + 0.5f, y + 0.5f);
    return n;
}

// A rectangle's far corner moves by the offset, and by a hundredth of it
// more when it lands on a whole number.
float FarEdge(float v, float offset)
{
    v += offset;
    return std::floor(v) == v ? v + offset * 0.01f : v;
}

TEST_F(DrawBuiltinsGameTest, ShapesLandWhereTheirArgumentsAndTheGamesPrimitiveOffsetPutThem)
{
    for (const bool offsetOption : {true, false}) {
        SCOPED_TRACE(offsetOption ? "primitive offset 1" : "primitive offset 0");
        const float o = offsetOption ? 1.0f : 0.0f;
        const VantorRunResult r = RunGame(offsetOption);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_NE(r.output.find("Using warp device"), std::string::npos) << r.output;
        Frame f;
        ASSERT_TRUE(ReadFrame(&f)) << r.output;

        // Filled rectangle: the near corner as given, the far one moved.
        const float right = FarEdge(29, o), bottom = FarEdge(19, o);
        const int rect = Covered([&](float x, float y) { return x >= 10 && x < right && y >= 10 && y < bottom; });
        EXPECT_EQ(f.Count(Opaque(kRed)), rect);
        EXPECT_EQ(f.Bounds(Opaque(kRed)), (std::vector<int>{10, 10, int(std::ceil(right - 0.5f)), int(std::ceil(bottom - 0.5f))}));

        // Outline through pixel centres: every pixel of its border, none inside.
        const int ox = int(o);
        EXPECT_EQ(f.Bounds(Opaque(kGreen)), (std::vector<int>{39, 9, 59 + ox, 19 + ox}));
        EXPECT_EQ(f.Count(Opaque(kGreen)), 2 * (20 + ox) + 2 * (10 + ox) - 4);
        EXPECT_EQ(f.At(48, 14), 0xFF000000u);

        // Triangles: every corner moved; pixel centres strictly inside (no
        // edge passes through one).
        for (const auto& [x0, colour] : {std::pair<float, double>{100, kBlue}, {130, kMagenta}}) {
            const float X = x0 + o, Y = 10 + o;
            const int n = Covered([&](float x, float y) { return x > X && y > Y && (x - X) + 2 * (y - Y) < 20; });
            EXPECT_EQ(f.Count(Opaque(colour)), n) << "triangle at " << x0;
        }

        // Rounded rectangles: the coloured forms draw what the plain ones
        // draw; smaller corners cover more; the corner pixel stays clear.
        const uint32_t yellow = Opaque(kYellow);
        const int round10 = f.CountIn(yellow, 0, 30, 55, 80), round4 = f.CountIn(yellow, 105, 30, 155, 80);
        for (int y = 30; y < 80; ++y)
            for (int x = 0; x < 50; ++x) {
                ASSERT_EQ(f.At(x, y), f.At(x + 50, y)) << "roundrect_colour at " << x + 50 << "," << y;
                ASSERT_EQ(f.At(x + 110, y), f.At(x + 160, y)) << "roundrect_colour_ext at " << x + 160 << "," << y;
            }
        EXPECT_GT(round4, round10);
        EXPECT_GT(round10, 30 * 20);
        EXPECT_EQ(f.At(10, 40), 0xFF000000u);
        EXPECT_EQ(f.At(30, 55), yellow);
        // The rounded forms move their whole box by the offset, and a whole far
        // edge by a hundredth of it more.
        EXPECT_EQ(f.Bounds(yellow), (std::vector<int>{10 + ox, 40 + ox, 199 + ox, 69 + ox}));

        // Ellipses: 24 sides come close to the ellipse's area (20 x 15 x pi
        // less the polygon's shortfall); 4 sides make a diamond of half its
        // box.
        const uint32_t orange = Opaque(kOrange);
        const double polygon24 = 12 * std::sin(2 * std::numbers::pi / 24) * 20 * 15;
        EXPECT_NEAR(f.CountIn(orange, 0, 90, 55, 140), polygon24, 40);
        EXPECT_NEAR(f.CountIn(orange, 55, 90, 110, 140), 2 * 20 * 15, 40);
        EXPECT_EQ(f.At(int(30 + o), int(115 + o)), orange);
        EXPECT_EQ(f.At(int(61 + o), int(101 + o)), 0xFF000000u);   // outside the diamond, inside its box

        // A line through pixel centres: 90 pixels, the last one left out.
        EXPECT_EQ(f.Bounds(Opaque(kWhite)), (std::vector<int>{9 + ox, 199 + ox, 99 + ox, 200 + ox}));
        EXPECT_EQ(f.Count(Opaque(kWhite)), 90);

        // Health bars. Amount 50: the left half in red and green merged, the
        // rest shows the back. 150: full, in cyan.
        const uint32_t middle = Opaque(kRedGreen);
        const float barRight = FarEdge(109, o), barBottom = FarEdge(309, o), fillRight = 10 + 0.5f * 99 + o;
        const int bar = Covered([&](float x, float y) { return x >= 10 && x < barRight && y >= 300 && y < barBottom; });
        const int filled = Covered([&](float x, float y) { return x >= 10 && x < fillRight && y >= 300 && y < barBottom; });
        EXPECT_EQ(f.Count(middle), filled);
        EXPECT_EQ(f.Count(Opaque(kGrey)), bar - filled);
        const int full = Covered([&](float x, float y) { return x >= 120 && x < FarEdge(139, o) && y >= 300 && y < FarEdge(339, o); });
        EXPECT_EQ(f.Count(Opaque(kCyan)), full);

        // What the built-ins answered.
        EXPECT_NE(r.output.find("precision 28\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("merged 8421504\nmerged 32896\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("pixel 255\npixel_ext 4278190335\n"), std::string::npos) << r.output;
    }
}

TEST_F(DrawBuiltinsGameTest, TheGamesDrawColourAndTheGpuStateStackFromAScript)
{
    const VantorRunResult r = RunGame(true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The default draw colour of the game's options, without its alpha.
    EXPECT_NE(r.output.find("colour 65280\ncolour 65280\n"), std::string::npos) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Attempting to drop below bottom of GPU state stack"), 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "GPU state stack has run out of space"), 1) << r.output;
}

} // namespace
} // namespace draw_builtins_game_test
