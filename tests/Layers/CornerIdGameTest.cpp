// Corner ids on the quads room layers draw, in a game run by vantor on the
// CPU Vulkan device: the tilemap's cells (on a whole page entry, written
// straight into the batch; on a trimmed one, drawn as parts of the tile
// set's image) and the quad a background layer without a sprite fills the
// view with carry the corner number in the lowest bits of red and blue.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/BackgroundWriter.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace corner_id_game_test {
namespace {

constexpr int T = 64;                  // tile size
constexpr int kLeft = 100, kTop = 80;  // the tiles layer's offsets

class CornerIdGameTest : public LayerGameTest {
protected:
    // A white background layer under a tiles layer of one white 64 x 64
    // cell at (100, 80); the room's creation code turns corner ids on when
    // asked.
    VantorRunResult RunGame(bool trimmed, bool ids)
    {
        using namespace KvlExpr;
        const std::string png = dir + "/tiles.png";
        const std::string make = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                 "Image.new('RGBA', (128, 64), (255, 255, 255, 255)).save(sys.argv[1])\" '" + png + "'";
        EXPECT_EQ(std::system(make.c_str()), 0);
        const std::string bytes = Vantor_ReadFile(png);
        CGameWriter writer;
        AddStepCounter(writer);
        const int step = Vantor_AddCode(writer, StepThenEnd(), false);
        WriterPageEntry entry;
        entry.width = entry.cropWidth = entry.fullWidth = 128;
        entry.height = entry.cropHeight = entry.fullHeight = 64;
        // Trimmed: a transparent row below the image left out of the page.
        if (trimmed) entry.fullHeight = 65;
        WriterTexturePage page;
        page.image = {bytes.begin(), bytes.end()};
        SpriteWriter_WritePages(writer, {entry}, {page});
        WriterBackgroundAsset set = BackgroundWriter_TileSet("ts_white", T, 2, -1, {0, 1});
        set.tpagAt = SpriteWriter_TpagEntryAt(1, 0);
        BackgroundWriter_Write(writer, {set});

        CWorldWriter world;
        WriterObject ender;
        ender.name = "o_end";
        ender.events = {{3, 0, step}};
        world.objects = {ender};
        WriterRoom room;
        room.name = "r_corners";
        WriterInstance i;
        i.id = 100001;
        room.instances = {i};
        WriterLayer tiles = WriterLayers_Tilemap("Tiles", 2, 0, 1, 1, {1});
        tiles.depth = 100;
        tiles.x = kLeft;
        tiles.y = kTop;
        room.layers = {ColourLayer(1, 1000, 0xFFFFFFFF), tiles, WriterLayers_Instances("Instances", 3, {100001})};
        room.creationCode = Vantor_AddCode(
            writer, ".code corners\n" + Do(Call("shader_enable_corner_id", {Num(ids ? 1 : 0)})) + KvlText_Op("exit.i"), false);
        world.rooms = {room};
        return RunRoom(writer, world);
    }
};

// Corner k (top-left 0, top-right 1, bottom-right 2, bottom-left 3) has k & 1
// in red's lowest bit and k >> 1 in blue's; each corner pixel of a quad takes
// its corner's colour (the 64- and 640-pixel spans interpolate by less than
// half a step there). Colour words have red in the low byte.
TEST_F(CornerIdGameTest, TileCellsAndTheBackgroundQuadCarryCornerIds)
{
    const uint32_t marked[4] = {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    const uint32_t white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const int W = PresentedFrame::W, H = PresentedFrame::H;
    const int cell[4][2] = {{kLeft, kTop}, {kLeft + T - 1, kTop}, {kLeft + T - 1, kTop + T - 1}, {kLeft, kTop + T - 1}};
    const int view[4][2] = {{0, 0}, {W - 1, 0}, {W - 1, H - 1}, {0, H - 1}};
    const struct {
        const char* what;
        bool trimmed, ids;
        const uint32_t* expected;
    } cases[] = {
        {"whole page entry, ids on", false, true, marked},
        {"trimmed page entry, ids on", true, true, marked},
        {"ids off", false, false, white},
    };
    for (const auto& c : cases) {
        const VantorRunResult r = RunGame(c.trimmed, c.ids);
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
        ASSERT_TRUE(ReadFrame(1)) << c.what << "\n" << r.output;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(frame.At(cell[k][0], cell[k][1]), c.expected[k]) << c.what << ": cell corner " << k;
            EXPECT_EQ(frame.At(view[k][0], view[k][1]), c.expected[k]) << c.what << ": background corner " << k;
        }
        // Away from the corners nothing but white and its one-step neighbours.
        EXPECT_EQ(frame.CountIn(0xFFFFFFFF, 0, 0, W, H) + frame.CountIn(0xFFFEFFFE, 0, 0, W, H) +
                      frame.CountIn(0xFFFEFFFF, 0, 0, W, H) + frame.CountIn(0xFFFFFFFE, 0, 0, W, H),
                  W * H)
            << c.what;
    }
}

} // namespace
} // namespace corner_id_game_test
