// Tilemaps drawn from a tile set of the BGND chunk in a game run by vantor on
// the CPU Vulkan device: the eight mirror, flip and turn combinations of a
// cell equal PIL's transposes of the tile, a tile set on a trimmed page
// entry draws the same cells as one on a whole entry, empty cells and
// frame-table zeros draw nothing, and the layer step scrolls the tiles.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/BackgroundWriter.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tilemap_game_test {
namespace {

constexpr uint32_t kGreen = 0xFF00FF00;
constexpr int T = 8;                // tile size
constexpr int kLeft = 16, kTop = 24;   // the tiles layer's offsets

// The tile set: 4 x 2 tiles of 8 x 8 seeded random opaque pixels, each with a
// border of 1 (so tile (c, r) starts at (10c + 1, 10r + 1)), and PIL's
// transposes of tile image 1 for the eight flag combinations (bit 0 mirror,
// bit 1 flip, bit 2 a quarter turn clockwise after them), as RGBA rows.
const char kScript[] = R"(import sys, random
from PIL import Image
random.seed(7)
im = Image.new('RGBA', (40, 20), (0, 0, 0, 255))
for y in range(20):
    for x in range(40):
        im.putpixel((x, y), (random.randrange(256), random.randrange(256), random.randrange(256), 255))
im.save(sys.argv[1])
tile = im.crop((11, 1, 19, 9))
out = open(sys.argv[2], 'wb')
for k in range(8):
    t = tile
    if k & 1: t = t.transpose(Image.FLIP_LEFT_RIGHT)
    if k & 2: t = t.transpose(Image.FLIP_TOP_BOTTOM)
    if k & 4: t = t.transpose(Image.ROTATE_270)
    out.write(t.tobytes())
six = im.crop((21, 11, 29, 19))
out.write(six.tobytes())
)";

class TilemapGameTest : public LayerGameTest {
protected:
    std::vector<uint32_t> expected;   // 9 tiles of 64 pixels: the 8 combinations, then image 6

    std::vector<uint8_t> TileSetImage()
    {
        const std::string script = dir + "/tiles.py", png = dir + "/tiles.png", raw = dir + "/expected.rgba";
        std::ofstream(script) << kScript;
        EXPECT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + png + "' '" + raw + "'").c_str()), 0);
        const std::string e = Vantor_ReadFile(raw);
        EXPECT_EQ(e.size(), size_t(9 * T * T * 4));
        expected.resize(e.size() / 4);
        std::memcpy(expected.data(), e.data(), e.size());
        const std::string bytes = Vantor_ReadFile(png);
        return {bytes.begin(), bytes.end()};
    }

    // One room: a green background and a tiles layer at (16, 24). Row 0
    // holds tile 1 with the eight flag combinations; row 1 an empty index
    // with every flag, tile 2 (a zero in the frame table), tile 9 (past the
    // tile count) and tile 3 (image 6).
    // The instance's Draw event runs draw when given; adjust, when given,
    // changes the world last.
    VantorRunResult RunGame(bool trimmed, float hSpeed = 0, const std::vector<WriterLayer>& extra = {},
                            const std::string& draw = "",
                            const std::function<void(CGameWriter&, CWorldWriter&)>& adjust = nullptr)
    {
        CGameWriter writer;
        AddStepCounter(writer);
        const int c = Vantor_AddCode(writer, StepThenEnd(), false);
        WriterPageEntry entry;
        entry.width = entry.cropWidth = entry.fullWidth = 40;
        entry.height = entry.cropHeight = entry.fullHeight = 20;
        // Trimmed: a transparent row below the image left out of the page.
        if (trimmed) entry.fullHeight = 21;
        WriterTexturePage page;
        page.image = TileSetImage();
        SpriteWriter_WritePages(writer, {entry}, {page});
        WriterBackgroundAsset set = BackgroundWriter_TileSet("ts_test", T, 4, -1, {0, 1, 0, 6});
        set.tpagAt = SpriteWriter_TpagEntryAt(1, 0);
        set.tileBorderX = set.tileBorderY = 1;
        BackgroundWriter_Write(writer, {set});

        CWorldWriter world;
        WriterObject ender;
        ender.name = "o_end";
        ender.events = {{3, 0, c}};
        if (!draw.empty()) ender.events.push_back({8, 0, Vantor_AddCode(writer, ".code draw\n" + draw + KvlText_Op("exit.i"), false)});
        world.objects = {ender};
        WriterRoom room;
        room.name = "r_tiles";
        WriterInstance i;
        i.id = 100001;
        room.instances = {i};
        WriterLayer back = ColourLayer(1, 1000, kGreen);
        std::vector<uint32_t> cells;
        for (uint32_t k = 0; k < 8; ++k) cells.push_back(1 | k << 28);
        for (uint32_t v : {0x70000000u, 2u, 9u, 3u, 0u, 0u, 0u, 0u}) cells.push_back(v);
        WriterLayer tiles = WriterLayers_Tilemap("Tiles", 2, 0, 8, 2, cells);
        tiles.depth = 100;
        tiles.x = kLeft;
        tiles.y = kTop;
        tiles.hSpeed = hSpeed;
        room.layers = {back, tiles, WriterLayers_Instances("Instances", 3, {100001})};
        room.layers.insert(room.layers.end(), extra.begin(), extra.end());
        world.rooms = {room};
        if (adjust) adjust(writer, world);
        return RunRoom(writer, world);
    }
    // The tiles layer at x 10.7 through a view at room x 18; the room's
    // creation code switches sprite culling off when asked.
    VantorRunResult FractionalX(bool cullingOff)
    {
        using namespace KvlExpr;
        return RunGame(false, 0, {}, "", [cullingOff](CGameWriter& writer, CWorldWriter& world) {
            WriterRoom& room = world.rooms[0];
            if (cullingOff)
                room.creationCode =
                    Vantor_AddCode(writer, ".code cull_off\n" + Do(Call("gpu_set_sprite_cull", {Num(0)})) + KvlText_Op("exit.i"), false);
            room.layers[1].x = 10.7f;
            room.flags = 1;
            WriterView view;
            view.x = 18;
            room.views = {view};
        });
    }

    // Pixels of cell (column, row) of the map, moved right by shift and down
    // by down, that differ from expected tile k.
    int TileMismatches(int column, int row, int k, int shift = 0, int down = 0) const
    {
        int bad = 0;
        for (int y = 0; y < T; ++y)
            for (int x = 0; x < T; ++x)
                bad += frame.At(kLeft + shift + column * T + x, kTop + down + row * T + y) != expected[size_t(k * T * T + y * T + x)];
        return bad;
    }

    void CheckFrame(const VantorRunResult& r)
    {
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(ReadFrame(1)) << r.output;
        for (int k = 0; k < 8; ++k) EXPECT_EQ(TileMismatches(k, 0, k), 0) << "flags " << k;
        // Nothing where a cell is empty, its frame entry is 0 or its index is
        // past the tile count; tile 3 shows image 6.
        for (int column : {0, 1, 2, 4})
            EXPECT_EQ(frame.CountIn(kGreen, kLeft + column * T, kTop + T, kLeft + column * T + T, kTop + 2 * T), T * T) << column;
        EXPECT_EQ(TileMismatches(3, 1, 8), 0);
        // The map's edges: green right outside it.
        EXPECT_EQ(frame.CountIn(kGreen, kLeft - 1, kTop, kLeft, kTop + 2 * T), 2 * T);
        EXPECT_EQ(frame.CountIn(kGreen, kLeft, kTop - 1, kLeft + 8 * T, kTop), 8 * T);
        EXPECT_EQ(frame.CountIn(kGreen, kLeft + 8 * T, kTop, kLeft + 8 * T + 1, kTop + 2 * T), 2 * T);
    }
};

TEST_F(TilemapGameTest, CellsOnAWholePageEntryMatchTheTransposedTiles) { CheckFrame(RunGame(false)); }

TEST_F(TilemapGameTest, CellsOnATrimmedPageEntryDrawTheSame) { CheckFrame(RunGame(true)); }

// A 100 x 100 map over the whole view: its visible cells are more than one
// vertex reservation holds, and every one still shows its tile, across the
// reservations' seams.
TEST_F(TilemapGameTest, AMapLargerThanOneReservationDrawsEveryCell)
{
    constexpr int columns = 100, rows = 100;
    static_assert((PresentedFrame::W / T) * (PresentedFrame::H / T) > 2730, "more visible cells than one reservation");
    std::vector<uint32_t> cells;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) cells.push_back(1 | uint32_t((c + 3 * r) % 8) << 28);
    WriterLayer big = WriterLayers_Tilemap("Big", 4, 0, columns, rows, cells);
    big.depth = 50;
    const VantorRunResult r = RunGame(false, 0, {big});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    int wrong = 0;
    for (int row = 0; row < PresentedFrame::H / T; ++row)
        for (int c = 0; c < PresentedFrame::W / T; ++c) wrong += TileMismatches(c, row, (c + 3 * row) % 8, -kLeft, -kTop) != 0;
    EXPECT_EQ(wrong, 0);
}

// The same map seen through a view scrolled to room (13, 5): the cells the
// view's four edges cut through show their visible parts, and the cells
// wholly inside the view show whole, pixel for pixel.
TEST_F(TilemapGameTest, AScrolledViewShowsTheCellsItsEdgesCutAndThoseInside)
{
    constexpr int columns = 100, rows = 100, dx = 13, dy = 5;
    std::vector<uint32_t> cells;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) cells.push_back(1 | uint32_t((c + 3 * r) % 8) << 28);
    WriterLayer big = WriterLayers_Tilemap("Big", 4, 0, columns, rows, cells);
    big.depth = 50;
    const VantorRunResult r = RunGame(false, 0, {big}, "", [](CGameWriter&, CWorldWriter& world) {
        WriterRoom& room = world.rooms[0];
        room.flags = 1;
        WriterView view;
        view.x = dx;
        view.y = dy;
        room.views = {view};
    });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    int edge = 0, inside = 0;
    for (int y = 0; y < PresentedFrame::H; ++y)
        for (int x = 0; x < PresentedFrame::W; ++x) {
            const int rx = x + dx, ry = y + dy, c = rx / T, row = ry / T;
            const bool cut = rx < (dx + T - 1) / T * T || ry < (dy + T - 1) / T * T || (c + 1) * T > dx + PresentedFrame::W ||
                             (row + 1) * T > dy + PresentedFrame::H;
            const uint32_t want = expected[size_t((c + 3 * row) % 8 * T * T + ry % T * T + rx % T)];
            (cut ? edge : inside) += frame.At(x, y) != want;
        }
    EXPECT_EQ(edge, 0) << "pixels of the cells the view's edges cut";
    EXPECT_EQ(inside, 0) << "pixels of the cells inside the view";
}

// The tiles layer at x 10.7 seen through a view whose left edge is room x
// 18: the cells are drawn at 10.7 (cell 1 covers window pixels 1 to 8, its
// tile exactly), while the visible columns are counted from x 10, so cell
// 0, whose last 0.7 pixel reaches into the view, is left out.
TEST_F(TilemapGameTest, AFractionalXDrawsThereAndCullsFromTheWholePixel)
{
    const VantorRunResult r = FractionalX(false);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    // Window pixel p shows room x p + 18; cell k of row 0 covers room x
    // 10.7 + 8k to 18.7 + 8k, the centres of window pixels 8k - 7 to 8k.
    for (int k = 1; k < 8; ++k) EXPECT_EQ(TileMismatches(k, 0, k, -7 - kLeft), 0) << "flags " << k;
    EXPECT_EQ(frame.CountIn(kGreen, 0, kTop, 1, kTop + T), T) << "cell 0 is culled";
}

// The same with sprite culling switched off by the room's creation code:
// every cell is drawn, so cell 0's last 0.7 pixel, which reaches the centres
// of window column 0, shows its tile there.
TEST_F(TilemapGameTest, WithSpriteCullingOffEveryCellIsDrawn)
{
    const VantorRunResult r = FractionalX(true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    for (int k = 1; k < 8; ++k) EXPECT_EQ(TileMismatches(k, 0, k, -7 - kLeft), 0) << "flags " << k;
    EXPECT_EQ(frame.CountIn(kGreen, 0, kTop, 1, kTop + T), 0) << "cell 0 is drawn";
}

// A tilemap between two instances by depth: the instance on the layer below
// it (200) draws a red box that the tiles cover and that shows left of the
// map; the one on the layer above it (0) draws a blue box over the tiles.
TEST_F(TilemapGameTest, ATilemapDrawsBetweenTheInstancesBelowAndAboveIt)
{
    using namespace KvlExpr;
    constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000;
    const VantorRunResult r = RunGame(false, 0, {}, "", [](CGameWriter& writer, CWorldWriter& world) {
        const std::string box = ".code box\n" + Do(Call("draw_set_colour", {std::string("push.v self.$image_blend$\n")})) +
                                Do(Call("draw_rectangle", {std::string("push.v self.$x$\n"), std::string("push.v self.$y$\n"),
                                                           Num(kLeft + 15), Num(kTop + 7), Num(0)})) +
                                KvlText_Op("exit.i");
        WriterObject o;
        o.name = "o_box";
        o.events = {{8, 0, Vantor_AddCode(writer, box, false)}};
        world.objects.push_back(o);
        WriterRoom& room = world.rooms[0];
        WriterInstance below, above;
        below.object = above.object = 1;
        below.id = 100002;
        below.x = kLeft - 8;
        below.y = kTop;
        below.colour = 0x0000FF;
        above.id = 100003;
        above.x = kLeft + 8;
        above.y = kTop;
        above.colour = 0xFF0000;
        room.instances.push_back(below);
        room.instances.push_back(above);
        WriterLayer under = WriterLayers_Instances("Below", 5, {100002}), over = WriterLayers_Instances("Above", 6, {100003});
        under.depth = 200;
        over.depth = 0;
        room.layers.push_back(under);
        room.layers.push_back(over);
    });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.CountIn(kRed, kLeft - 8, kTop, kLeft, kTop + T), T * T) << "the box below, left of the map";
    EXPECT_EQ(TileMismatches(0, 0, 0), 0) << "the tiles over the box below";
    EXPECT_EQ(frame.CountIn(kBlue, kLeft + 8, kTop, kLeft + 16, kTop + T), T * T) << "the box above, over cell 1";
    EXPECT_EQ(TileMismatches(2, 0, 2), 0);
}

// A Draw event draws the tiles layer's map again four rows lower with
// draw_tilemap, and tile 1 in each of the eight flag combinations two rows
// below that with draw_tile: the same pixels as the layer's own first row.
TEST_F(TilemapGameTest, ScriptsDrawTheMapAndSingleTiles)
{
    using namespace KvlExpr;
    std::string draw = Do(Call("draw_tilemap", {Call("layer_tilemap_get_id", {Str("Tiles")}), Num(kLeft), Num(kTop + 4 * T)}));
    for (uint32_t k = 0; k < 8; ++k)
        draw += Do(Call("draw_tile", {Num(0), Num(double(1 | k << 28)), Num(0), Num(kLeft + int(k) * T), Num(kTop + 6 * T)}));
    const VantorRunResult r = RunGame(false, 0, {}, draw);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(TileMismatches(k, 0, k, 0, 4 * T), 0) << "map, flags " << k;
        EXPECT_EQ(TileMismatches(k, 0, k, 0, 6 * T), 0) << "tile, flags " << k;
    }
    EXPECT_EQ(TileMismatches(3, 1, 8, 0, 4 * T), 0);
    EXPECT_EQ(frame.CountIn(kGreen, kLeft, kTop + 5 * T, kLeft + 3 * T, kTop + 6 * T), 3 * T * T);
}

// The layer step of every frame scrolls the tiles layer 8 pixels a step: the
// presented frame shows the whole first row a whole number of steps along.
TEST_F(TilemapGameTest, TheTilesLayerScrollsEachStep)
{
    const VantorRunResult r = RunGame(false, 8);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    int steps = 0;
    for (int n = 1; n <= 4 && !steps; ++n) {
        int bad = 0;
        for (int k = 0; k < 8; ++k) bad += TileMismatches(k, 0, k, 8 * n);
        if (bad == 0) steps = n;
    }
    EXPECT_GE(steps, 1) << r.output;
    EXPECT_EQ(frame.CountIn(kGreen, kLeft, kTop, kLeft + 8 * steps, kTop + T), 8 * steps * T);
}

} // namespace
} // namespace tilemap_game_test
