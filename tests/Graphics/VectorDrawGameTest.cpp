// Vector sprites as a game draws them: a game file run by vantor on the CPU
// Vulkan device draws SWF-form and SVG-form sprites made by the vector writer
// from a Draw event; the presented frame, decoded by PIL, is compared with
// PIL's own polygon fill and with colours worked out by hand.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vector_draw_game_test {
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

// The star is large beside its outline: PIL's fill paints the pixels its
// outline touches, about half a pixel beyond a pixel-centre fill all round,
// so only a shape whose outline holds a small share of its pixels can agree
// on 98 % of them.
const std::vector<float> kStar = VectorWriter_Star(160, 160, 160, 64, 5);
const std::vector<float> kSquare8 = {0, 0, 8, 0, 8, 8, 0, 8};
const std::vector<float> kSquare10 = {0, 0, 10, 0, 10, 10, 0, 10};
const std::vector<float> kSquare20 = {0, 0, 20, 0, 20, 20, 0, 20};
const std::vector<float> kSquare40 = {0, 0, 40, 0, 40, 40, 0, 40};

WriterVectorObject Placed(int32_t item, int32_t depth, int32_t clipDepth, float dxPixels, float dyPixels)
{
    WriterVectorObject o;
    o.item = item;
    o.depth = depth;
    o.clipDepth = clipDepth;
    o.matrix[2] = dxPixels * 20;
    o.matrix[5] = dyPixels * 20;
    return o;
}

// An SVG sprite of one shape whose subshape holds a gradient filled through
// `colours` vertex colours (all green) over a 20 x 20 square, then a red
// 10 x 10 square at (30, 0) in a solid fill.
WriterSVG VertexColoured(size_t colours)
{
    WriterVectorShape shape = VectorWriter_SolidShape({0, 0, 40, 0, 40, 20, 0, 20}, 0xFF0000FF);
    WriterVectorSubshape& sub = shape.subshapes[0];
    WriterVectorFill gradient;
    gradient.kind = 2;
    gradient.stops = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
    sub.fills = {gradient, sub.fills[0]};
    WriterVectorMesh coloured = VectorWriter_Polygon(kSquare20, 0);
    coloured.vertexColours.assign(colours, 0xFF00FF00);
    WriterVectorMesh plain = VectorWriter_Polygon({30, 0, 40, 0, 40, 10, 30, 10}, 1);
    sub.meshes = {coloured, plain};
    WriterSVG svg;
    svg.shapes = {shape};
    svg.frameShapes = {0};
    return svg;
}

// Sprites, by index:
enum {
    kStarSprite,      // the star (SWF), green
    kRedSprite,       // a red 20 x 20 square (SVG)
    kClipSprite,      // a clip layer (20 x 20) over a blue 40 x 40 square, reaching past the last object (SWF)
    kTransformed,     // a grey 20 x 20 square under a colour transform (SWF)
    kNested,          // two nested clip layers over a blue square, then a green square past both (SWF)
    kFourFrames,      // frame k: a white 10 x 10 square 20 k pixels to the right (SWF)
    kColours65536,    // VertexColoured(65536)
    kColours65537,    // VertexColoured(65537)
    kNoSize,          // a blue 20 x 20 square whose timeline bounds are empty: width and height 0 (SWF)
    kTile,            // a red 8 x 8 square in a 32 x 32 tile (SVG)
};

std::vector<WriterSprite> Sprites()
{
    WriterSWF star = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kStar, 0xFF00FF00));
    WriterSVG red;
    red.shapes = {VectorWriter_SolidShape(kSquare20, 0xFF0000FF)};
    red.frameShapes = {0};
    // The clip layer (a 20 x 20 square, depth 1 up to 3) masks the blue 40 x
    // 40 square at depth 2; the layer reaches past the last object.
    WriterSWF clip = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare20, 0xFFFFFFFF));
    WriterSWF blue = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare40, 0xFFFF0000));
    clip.items.push_back(blue.items[0]);
    clip.items[1].id = 2;
    clip.frames[0].objects = {Placed(0, 1, 3, 0, 0), Placed(1, 2, 0, 0, 0)};
    for (int i = 0; i < 4; ++i) clip.bounds[i] = blue.bounds[i];
    // Grey 0x80 with red x 2, green - 300, blue + 10.
    WriterSWF transformed = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare20, 0xFF808080));
    WriterVectorObject& o = transformed.frames[0].objects[0];
    o.multiply[0] = 512;
    o.add[1] = -300;
    o.add[2] = 10;
    // Two clip layers up to depth 4: the square at (0, 0) and the one at
    // (10, 10); the blue square at depth 3 shows only where both lie. The
    // green square at depth 5 comes after both have ended, 50 pixels right.
    WriterSWF nested = clip;
    WriterSWF green = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare40, 0xFF00FF00));
    nested.items.push_back(green.items[0]);
    nested.items[2].id = 3;
    nested.frames[0].objects = {Placed(0, 1, 4, 0, 0), Placed(0, 2, 4, 10, 10), Placed(1, 3, 0, 0, 0), Placed(2, 5, 0, 50, 0)};
    nested.bounds[1] = 90 * 20;
    WriterSWF four = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare10, 0xFFFFFFFF), 4);
    for (int k = 0; k < 4; ++k) four.frames[size_t(k)].objects[0] = Placed(0, 1, 0, 20.0f * float(k), 0);
    four.bounds[1] = 70 * 20;
    WriterSWF noSize = VectorWriter_OneShapeSWF(VectorWriter_SolidShape(kSquare20, 0xFFFF0000));
    noSize.bounds[1] = noSize.bounds[3] = 0;
    WriterSVG tile;
    tile.shapes = {VectorWriter_SolidShape(kSquare8, 0xFF0000FF)};
    tile.shapes[0].bounds[1] = tile.shapes[0].bounds[3] = 32;
    tile.frameShapes = {0};
    const WriterSVG colours65536 = VertexColoured(65536), colours65537 = VertexColoured(65537);
    return {Vector("s_star", 1, 8, VectorWriter_SWF(star), 320),
            Vector("s_red", 3, uint32_t(red.version), VectorWriter_SVG(red), 20),
            Vector("s_clip", 1, 8, VectorWriter_SWF(clip), 40),
            Vector("s_transformed", 1, 8, VectorWriter_SWF(transformed), 20),
            Vector("s_nested", 1, 8, VectorWriter_SWF(nested), 90),
            Vector("s_four", 1, 8, VectorWriter_SWF(four), 70),
            Vector("s_colours65536", 3, uint32_t(colours65536.version), VectorWriter_SVG(colours65536), 40),
            Vector("s_colours65537", 3, uint32_t(colours65537.version), VectorWriter_SVG(colours65537), 40),
            Vector("s_nosize", 1, 8, VectorWriter_SWF(noSize), 20),
            Vector("s_tile", 3, uint32_t(tile.version), VectorWriter_SVG(tile), 32)};
}

// Distance from (x, y) to the closed outline.
double OutlineDistance(const std::vector<float>& p, double x, double y)
{
    double best = 1e30;
    const size_t n = p.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const double x1 = p[2 * i], y1 = p[2 * i + 1], x2 = p[2 * ((i + 1) % n)], y2 = p[2 * ((i + 1) % n) + 1];
        const double dx = x2 - x1, dy = y2 - y1;
        const double t = std::clamp(((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        best = std::min(best, std::hypot(x - x1 - t * dx, y - y1 - t * dy));
    }
    return best;
}

class VectorDrawGameTest : public VantorGameTest {
protected:
    VantorRunResult RunGame(const std::string& drawing)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const std::string events = ".code painter_step\n" + KvlText_CountTo("global.$steps$", 3, "ending") + KvlText_Op("exit.i") +
                                   "ending:\n" + KvlText_GameEnd(7) + KvlText_Op("exit.i") + ".code painter_draw\n" + drawing +
                                   KvlText_Op("exit.i");
        const int c = Vantor_AddCode(writer, events, false);
        WriterObject painter;
        painter.name = "o_painter";
        painter.events = {{EVENT_STEP, 0, c}, {EVENT_DRAW, 0, c + 1}};
        Vantor_AddOneRoom(writer, {painter});
        SpriteWriter_Write(writer, Sprites());
        const std::string frames = dir + "/frames";
        EXPECT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    }
    // PIL's fill of the polygon moved by (dx, dy): 1 per covered pixel.
    std::vector<uint8_t> PilPolygon(const std::vector<float>& points, float dx, float dy)
    {
        std::ostringstream list;
        for (size_t i = 0; i + 1 < points.size(); i += 2) list << "(" << points[i] + dx << "," << points[i + 1] + dy << "),";
        const std::string raw = dir + "/polygon.raw";
        const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image, ImageDraw\nim = Image.new('L', (640, 480), 0)\n"
                                "ImageDraw.Draw(im).polygon([" + list.str() + "], fill=1)\nopen('" + raw + "', 'wb').write(im.tobytes())\"";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string bytes = Vantor_ReadFile(raw);
        return {bytes.begin(), bytes.end()};
    }
};

// Without fringes the star's pixels are PIL's polygon fill up to edge
// pixels: they agree on 98 % of the pixels either covers, and every pixel
// where they differ lies within a pixel of the outline. The colour
// transforms come out as worked by hand; clip layers mask what they cover,
// nested ones intersect, and end before an object past their depth.
TEST_F(VectorDrawGameTest, ShapesFillTheirOutlinesInTheirColours)
{
    const VantorRunResult r = RunGame(Draw("draw_sprite", {kStarSprite, 0, 10, 10}) +
                                      Draw("draw_sprite_ext", {kRedSprite, 0, 360, 20, 1, 1, 0, 0x808080, 1}) +
                                      Draw("draw_sprite", {kClipSprite, 0, 400, 20}) + Draw("draw_sprite", {kTransformed, 0, 440, 20}) +
                                      Draw("draw_sprite", {kNested, 0, 360, 80}) + Draw("draw_sprite", {kFourFrames, 7, 360, 160}) +
                                      Draw("draw_sprite", {kColours65536, 0, 360, 220}) + Draw("draw_sprite", {kColours65537, 0, 360, 260}));
    ASSERT_EQ(r.exitCode, 7) << r.output;
    PresentedFrame f;
    ASSERT_TRUE(f.Read(dir + "/frames", 1));
    const std::vector<uint8_t> pil = PilPolygon(kStar, 10, 10);
    ASSERT_EQ(pil.size(), size_t(640 * 480));
    const uint32_t green = 0xFF00FF00;
    int both = 0, either = 0, farApart = 0;
    for (int y = 0; y < 340; ++y)
        for (int x = 0; x < 340; ++x) {
            const bool ours = f.At(x, y) == green, theirs = pil[size_t(y * 640 + x)] != 0;
            both += ours && theirs;
            either += ours || theirs;
            if (ours != theirs && OutlineDistance(kStar, x + 0.5 - 10, y + 0.5 - 10) > 1.0) ++farApart;
        }
    ASSERT_GT(either, 20000);
    EXPECT_GE(double(both) / either, 0.98) << both << " of " << either;
    EXPECT_EQ(farApart, 0);

    // Red 255 under blend 0x80: ((0x80 + 1) x 256) >> 8 = 129, 255 x 129 / 256 = 128.
    const uint32_t darkRed = 0xFF000080;
    EXPECT_EQ(f.Bounds(darkRed, 340, 0, 400, 60), (std::vector<int>{360, 20, 380, 40}));
    EXPECT_EQ(f.CountIn(darkRed, 360, 20, 380, 40), 400);
    // Only the clip layer's 20 x 20 of the blue 40 x 40 shows; the layer itself draws no colour.
    const uint32_t blue = 0xFFFF0000;
    EXPECT_EQ(f.Bounds(blue, 390, 0, 440, 70), (std::vector<int>{400, 20, 420, 40}));
    EXPECT_EQ(f.CountIn(blue, 400, 20, 420, 40), 400);
    // 0x80 x 512 / 256 clamps to 255; -300 + 128 clamps to 0; 128 + 10 = 138.
    const uint32_t transformed = 0xFF000000u | (138u << 16) | 255u;
    EXPECT_EQ(f.CountIn(transformed, 440, 20, 460, 20 + 20), 400);
    // Nested layers at (0, 0) and (10, 10): the blue square shows in their
    // 10 x 10 overlap; the green square after both is whole.
    EXPECT_EQ(f.Bounds(blue, 350, 70, 460, 130), (std::vector<int>{370, 90, 380, 100}));
    EXPECT_EQ(f.CountIn(blue, 350, 70, 460, 130), 100);
    EXPECT_EQ(f.Bounds(green, 350, 70, 460, 130), (std::vector<int>{410, 80, 450, 120}));
    EXPECT_EQ(f.CountIn(green, 350, 70, 460, 130), 1600);
    // Frame 7 of four is frame 3 (a negative frame from an instance means
    // the instance's own frame): the square 60 pixels right; no clip layer
    // drew white anywhere.
    const uint32_t white = 0xFFFFFFFF;
    EXPECT_EQ(f.Bounds(white), (std::vector<int>{420, 160, 430, 170}));
    EXPECT_EQ(f.Count(white), 100);
    // 65,536 vertex colours draw; 65,537 leave the mesh out with the debug
    // line, and the next mesh is drawn.
    const uint32_t red = 0xFF0000FF;
    EXPECT_EQ(f.Bounds(green, 350, 210, 420, 250), (std::vector<int>{360, 220, 380, 240}));
    EXPECT_EQ(f.CountIn(green, 350, 250, 420, 290), 0);
    EXPECT_EQ(f.Bounds(red, 350, 210, 420, 250), (std::vector<int>{390, 220, 400, 230}));
    EXPECT_EQ(f.Bounds(red, 350, 250, 420, 290), (std::vector<int>{390, 260, 400, 270}));
    EXPECT_NE(r.output.find("SWF/Vector subshape has too many verts!!"), std::string::npos) << r.output;
}

// Tiling covers the room from the tile the position falls in, one copy per
// tile across and down; a sprite of width and height 0 draws no tiles (and
// does not stall), though it draws untiled.
TEST_F(VectorDrawGameTest, TilesCoverTheRoomAndASpriteOfNoSizeDrawsNone)
{
    const VantorRunResult r = RunGame(Draw("draw_sprite_tiled", {kNoSize, 0, 5, 5}) + Draw("draw_sprite_tiled", {kTile, 0, 4, 4}) +
                                      Draw("draw_sprite", {kNoSize, 0, 300, 300}));
    ASSERT_EQ(r.exitCode, 7) << r.output;
    PresentedFrame f;
    ASSERT_TRUE(f.Read(dir + "/frames", 1));
    // Tiles at 4 + 32 k: 20 columns and 15 rows of 8 x 8 red squares in view.
    const uint32_t red = 0xFF0000FF, blue = 0xFFFF0000;
    EXPECT_EQ(f.Count(red), 20 * 15 * 64);
    EXPECT_EQ(f.Bounds(red), (std::vector<int>{4, 4, 620, 460}));
    for (int row = 0; row < 15; ++row)
        for (int col = 0; col < 20; ++col) ASSERT_EQ(f.CountIn(red, 4 + 32 * col, 4 + 32 * row, 12 + 32 * col, 12 + 32 * row), 64) << col << " " << row;
    EXPECT_EQ(f.Bounds(blue), (std::vector<int>{300, 300, 320, 320}));
    EXPECT_EQ(f.Count(blue), 400);
}

// With fringes on, the red square's edge fades to transparent over one
// screen pixel at scale 1 and at scale 4 alike: the row just outside the top
// edge is partly red, the row beyond it untouched, the row inside whole red.
TEST_F(VectorDrawGameTest, FringesAreOneScreenPixelWideAtAnyScale)
{
    const VantorRunResult r = RunGame(Do(Call("draw_enable_svg_aa", {Num(1)})) + Draw("draw_sprite_ext", {kRedSprite, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1}) +
                                      Draw("draw_sprite_ext", {kRedSprite, 0, 300, 100, 4, 4, 0, 0xFFFFFF, 1}));
    ASSERT_EQ(r.exitCode, 7) << r.output;
    PresentedFrame f;
    ASSERT_TRUE(f.Read(dir + "/frames", 1));
    for (int x0 : {100, 300}) {
        SCOPED_TRACE(x0);
        const int mid = x0 + 10;
        const uint32_t inside = f.At(mid, 100), band = f.At(mid, 99), beyond = f.At(mid, 97);
        EXPECT_EQ(inside, 0xFF0000FFu);
        const uint32_t red = band & 0xFF;
        EXPECT_GT(red, 40u) << std::hex << band;
        EXPECT_LT(red, 215u) << std::hex << band;
        EXPECT_EQ(beyond & 0xFFFFFF, 0u) << std::hex << beyond;
    }
}

// The anti-aliasing built-ins as a game calls them: levels are clamped to
// 0..1, each form keeps its own.
TEST_F(VectorDrawGameTest, AntiAliasLevelsAreClampedPerForm)
{
    const auto set = [](const char* builtin, const std::string& value) { return Do(Call(builtin, {value})); };
    const auto show = [](const char* builtin) { return Do(Call("show_debug_message", {Call(builtin)})); };
    const std::string source = ".code painter_create\n" + set("draw_set_svg_aa_level", Num(5)) + show("draw_get_svg_aa_level") +
                               set("draw_set_svg_aa_level", Num(-1)) + show("draw_get_svg_aa_level") +
                               set("draw_set_swf_aa_level", Num(0.25)) + show("draw_get_swf_aa_level") +
                               show("draw_get_svg_aa_level") + set("draw_enable_swf_aa", Num(1)) + set("draw_enable_svg_aa", Num(0)) +
                               KvlText_GameEnd(7) + KvlText_Op("exit.i");
    const VantorRunResult r = runCreateEvent("o_painter", source);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_NE(r.output.find("1\n0\n0.25\n0\n"), std::string::npos) << r.output;
}

} // namespace
} // namespace vector_draw_game_test
