// The vector render cache as a game sees it, in games run by vantor on the
// CPU Vulkan device: the same sprites drawn with the cache off and on give
// the same pixels (clip layers included); the vector_sprite_cache_*
// built-ins; and the frame loop prunes an entry once it has gone unused for
// the prune age.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vector_cache_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// The SPRT word before the vector data is the blob's version: the SVG form
// reads its layout (one shape, or frames and a shape list) from it.
WriterSprite Vector(const char* name, int32_t kind, uint32_t word, std::vector<uint8_t> data, int size)
{
    return SpriteWriter_Vector(name, kind, word, std::move(data), size);
}

std::string Draw(const std::string& name, const std::vector<double>& args) { return DoNums(name, args); }
std::string Set(const char* builtin, double value) { return Do(Call(builtin, {Num(value)})); }
std::string Show(const char* builtin) { return Do(Call("show_debug_message", {Call(builtin)})); }

WriterVectorObject Placed(int32_t item, int32_t depth, int32_t clipDepth, float dx, float dy)
{
    WriterVectorObject o;
    o.item = item;
    o.depth = depth;
    o.clipDepth = clipDepth;
    o.matrix[2] = dx * 20;
    o.matrix[5] = dy * 20;
    return o;
}

const std::vector<float> kSquare20 = {0, 0, 20, 0, 20, 20, 0, 20};
const std::vector<float> kSquare40 = {0, 0, 40, 0, 40, 40, 0, 40};

enum { kStar, kRed, kNested, kTransformed };

std::vector<WriterSprite> Sprites()
{
    WriterSWF star = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(VectorWriter_Star(60, 60, 60, 24, 5), 0xFF00FF00));
    WriterSVG red;
    red.shapes = {VectorWriter_SolidShape(kSquare20, 0xFF0000FF)};
    red.frameShapes = {0};
    // Two clip layers up to depth 4 at (0, 0) and (10, 10) over a blue
    // square at depth 3; a green square at depth 5 after both, 50 right.
    WriterSWF nested = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare20, 0xFFFFFFFF));
    const WriterSWF blue = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare40, 0xFFFF0000));
    const WriterSWF green = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare40, 0xFF00FF00));
    nested.items.push_back(blue.items[0]);
    nested.items.push_back(green.items[0]);
    nested.items[1].id = 2;
    nested.items[2].id = 3;
    nested.frames[0].objects = {Placed(0, 1, 4, 0, 0), Placed(0, 2, 4, 10, 10), Placed(1, 3, 0, 0, 0), Placed(2, 5, 0, 50, 0)};
    nested.bounds[1] = 90 * 20;
    WriterSWF transformed = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare20, 0xFF808080));
    WriterVectorObject& o = transformed.frames[0].objects[0];
    o.multiply[0] = 512;
    o.add[1] = -300;
    o.add[2] = 10;
    return {Vector("s_star", 1, 8, VectorWriter_SWF(star), 120), Vector("s_red", 3, uint32_t(red.version), VectorWriter_SVG(red), 20),
            Vector("s_nested", 1, 8, VectorWriter_SWF(nested), 90), Vector("s_transformed", 1, 8, VectorWriter_SWF(transformed), 20)};
}

class VectorCacheGameTest : public VantorGameTest {
protected:
    // A game whose painter runs `first` in its first Draw event and `every`
    // in each, for `frames` frames.
    VantorRunResult RunGame(const std::string& create, const std::string& first, const std::string& every, int frames)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const std::string events = ".code painter_create\n" + create + KvlText_Op("exit.i") + ".code painter_step\n" +
                                   KvlText_CountTo("global.$steps$", frames, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                                   KvlText_GameEnd(7) + KvlText_Op("exit.i") + ".code painter_draw\n" +
                                   KvlText_Unless("global.$steps$", "EQ", 1, "later") + first + "later:\n" + every + KvlText_Op("exit.i");
        const int c = Vantor_AddCode(writer, events, false);
        WriterObject painter;
        painter.name = "o_painter";
        painter.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}, {EVENT_DRAW, 0, c + 2}};
        Vantor_AddOneRoom(writer, {painter});
        SpriteWriter_Write(writer, Sprites());
        const std::string framesDir = dir + "/frames";
        EXPECT_EQ(std::system(("rm -rf '" + framesDir + "' && mkdir '" + framesDir + "'").c_str()), 0);
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", framesDir}});
    }
};

// The left half is drawn with the cache off, the right half (320 pixels on)
// with it on: the halves agree to 1 per channel, fringes, colour transforms,
// blend colours and nested clip layers included.
TEST_F(VectorCacheGameTest, TheCacheDrawsWhatTheVertexBatchDraws)
{
    const auto drawing = [](double dx) {
        return Draw("draw_sprite", {kStar, 0, 10 + dx, 10}) + Draw("draw_sprite_ext", {kStar, 0, 150 + dx, 20, 0.7, 1.3, 25, 0xFFFFFF, 1}) +
               Draw("draw_sprite_ext", {kRed, 0, 20 + dx, 150, 2.5, 2.5, 10, 0x80C0FF, 0.8}) + Draw("draw_sprite", {kNested, 0, 120 + dx, 150}) +
               Draw("draw_sprite_ext", {kTransformed, 0, 100 + dx, 260, 3, 3, 0, 0xFFFFFF, 1});
    };
    const std::string every = Set("draw_enable_swf_aa", 1) + Set("draw_enable_svg_aa", 1) + Set("vector_sprite_cache_limit", 0) +
                              drawing(0) + Set("vector_sprite_cache_limit", 33554432) + drawing(320) +
                              Print("used", Call("vector_sprite_cache_get_used"));
    const VantorRunResult r = RunGame("", "", every, 3);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    // Entries were built and drawn from: bytes are in use after the cached half.
    EXPECT_NE(r.output.find("used "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("used 0\n"), std::string::npos) << r.output;
    PresentedFrame f;
    ASSERT_TRUE(f.Read(dir + "/frames", 1));
    // Inside shapes the halves agree to 1 per channel. Across a fringe the
    // band's edge lies where float rounding puts it on each road (shape
    // points moved by the device, or on the CPU beforehand): there a few
    // pixels may differ by 2.
    int covered = 0, fringe = 0, apart = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint32_t a = f.At(x, y), b = f.At(x + 320, y);
            covered += (a & 0xFFFFFF) != 0;
            int most = 0;
            for (int k = 0; k < 32; k += 8) most = std::max(most, std::abs(int((a >> k) & 0xFF) - int((b >> k) & 0xFF)));
            const bool band = (a >> 24) < 255 || (b >> 24) < 255;
            if (most > 1 && band && most <= 2) ++fringe;
            else if (most > 1) ADD_FAILURE() << "at " << x << "," << y << std::hex << " without cache " << a << ", with " << b;
            apart += most > 1;
        }
    EXPECT_GT(covered, 8000);
    EXPECT_LE(fringe, 10);
    EXPECT_EQ(apart, fringe);
    // The nested layers still intersect: blue only in their 10 x 10 overlap.
    EXPECT_EQ(f.CountIn(0xFFFF0000, 440, 150, 560, 210), 100);
    EXPECT_EQ(f.Bounds(0xFFFF0000, 440, 150, 560, 210), (std::vector<int>{450, 160, 460, 170}));
}

// The built-ins: defaults, clamps, the limit resetting the high-water mark
// unless unchanged, bytes counted for the vertices written, and ages. The
// red square, drawn once, is 6 vertices of 16 bytes plus 72; with a prune
// age of 5 frames and the whole limit per frame it is gone from the frame
// loop's prune 6 frames after its draw.
TEST_F(VectorCacheGameTest, BuiltinsAndTheFramePrune)
{
    const std::string create = Show("vector_sprite_cache_get_limit") + Show("vector_sprite_cache_get_prune_age") +
                               Show("vector_sprite_cache_get_used") + Show("vector_sprite_cache_get_max_used") +
                               Show("vector_sprite_cache_get_oldest_entry_age") + Set("vector_sprite_cache_prune_fraction", 2) +
                               Show("vector_sprite_cache_get_prune_fraction") + Set("vector_sprite_cache_prune_fraction", -1) +
                               Show("vector_sprite_cache_get_prune_fraction") + Set("vector_sprite_cache_prune_fraction", 1) +
                               Set("vector_sprite_cache_prune_age", 5) + Show("vector_sprite_cache_get_prune_age") +
                               Do(Call("show_debug_message", {Str("created")}));
    const std::string first = Draw("draw_sprite", {kRed, 0, 10, 10}) + Show("vector_sprite_cache_get_used") +
                              Show("vector_sprite_cache_get_max_used") + Set("vector_sprite_cache_limit", 33554432) +
                              Show("vector_sprite_cache_get_max_used") + Set("vector_sprite_cache_limit", 100000) +
                              Show("vector_sprite_cache_get_max_used") + Show("vector_sprite_cache_get_limit") +
                              Do(Call("show_debug_message", {Str("ages")}));
    const std::string every = Show("vector_sprite_cache_get_oldest_entry_age");
    const VantorRunResult r = RunGame(create, first, every, 9);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_NE(r.output.find("33554432\n1800\n0\n0\n-1\n1\n0\n5\ncreated\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n168\n168\n168\n0\n100000\nages\n0\n1\n2\n3\n4\n5\n-1\n-1\n", r.output.find("created\n")), std::string::npos)
        << r.output;
}

} // namespace
} // namespace vector_cache_game_test
