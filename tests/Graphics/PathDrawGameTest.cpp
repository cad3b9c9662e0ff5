// Paths and planning grids drawn by a game: a game file run by vantor on the
// CPU Vulkan device draws a path of the file where it lies and with its start
// moved to a point, a path too short to draw, and a planning grid with one
// blocked cell; the presented frame, read back through PIL, shows each.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace path_draw_game_test {
namespace {

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

std::string Num(double n) { return KvlText_Op("push.d", std::to_string(n)) + KvlText_Op("conv.d.v"); }
std::string Do(const std::string& f, const std::vector<std::string>& args) { return KvlText_Call(f, args) + KvlText_Op("popz.v"); }

// Drawn in the second frame's Draw GUI event (window pixels).
std::string Drawing()
{
    const std::string grid = "global.$grid$";
    return Do("draw_clear", {Num(0)}) + Do("draw_set_colour", {Num(0xFFFFFF)}) +
           // p_corner where it lies, then with its start on (300.5, 200.5).
           Do("draw_path", {Num(0), Num(7), Num(7), Num(1)}) + Do("draw_path", {Num(0), Num(300.5), Num(200.5), Num(0)}) +
           // p_short, 2 pixels long, draws nothing.
           Do("draw_set_colour", {Num(0x00FFFF)}) + Do("draw_path", {Num(1), Num(50), Num(50), Num(0)}) +
           Do("draw_set_alpha", {Num(1)}) +
           KvlText_Call("mp_grid_create", {Num(400), Num(300), Num(3), Num(2), Num(10), Num(10)}) + KvlText_Op("pop.v.v", grid) +
           Do("mp_grid_add_cell", {KvlText_Op("push.v", grid), Num(1), Num(0)}) + Do("mp_grid_draw", {KvlText_Op("push.v", grid)});
}

class PathDrawGameTest : public VantorGameTest {};

TEST_F(PathDrawGameTest, PathsAndGridsAppearInTheFrame)
{
    CGameWriter writer;
    writer.options.bits &= ~(1ull << 35);   // no primitive offset
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    CWorldWriter world;
    world.objects = {Vantor_CreateGuiPainter(writer, "o_painter", Drawing())};
    WriterPath corner, tiny;
    corner.name = "p_corner";
    corner.closed = 0;
    corner.points = {{100.5f, 100.5f, 100}, {140.5f, 100.5f, 100}, {140.5f, 130.5f, 100}};
    tiny.name = "p_short";
    tiny.closed = 0;
    tiny.points = {{50.5f, 50.5f, 100}, {52.5f, 50.5f, 100}};
    world.paths = {corner, tiny};
    WriterRoom room;
    room.name = "r_only";
    room.instances = {WriterInstance{}};
    room.instances[0].id = 100001;
    Vantor_AddRoom(writer, world, room);
    const std::string frames = dir + "/frames";
    ASSERT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
    const VantorRunResult r =
        run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    PresentedFrame f;
    ASSERT_TRUE(f.Read(frames, 1)) << r.output;

    // Length 70: 18 vertices, the last at 17/18 of the way, so the strip
    // ends short of the last point (y 130.5) at y 126.6, and like every
    // strip leaves out its last pixel (row 126).
    const uint32_t white = 0xFFFFFFFFu;
    EXPECT_EQ(f.Bounds(white, 0, 0, 200, 200), (std::vector<int>{100, 100, 141, 126}));
    const int drawn = f.CountIn(white, 0, 0, 200, 200);
    EXPECT_GT(drawn, 60);
    // Drawn from (300.5, 200.5): the same pixels moved by (200, 100).
    for (int y = 90; y < 140; ++y)
        for (int x = 90; x < 150; ++x) ASSERT_EQ(f.At(x, y), f.At(x + 200, y + 100)) << x << "," << y;
    EXPECT_EQ(f.Count(white), 2 * drawn);
    EXPECT_EQ(f.Count(0xFF00FFFFu), 0);   // the short path
    // The grid: cell (1, 0) red, the five others green, 10 x 10 each.
    EXPECT_EQ(f.Count(0xFF0000FFu), 100);
    EXPECT_EQ(f.Bounds(0xFF0000FFu), (std::vector<int>{410, 300, 420, 310}));
    EXPECT_EQ(f.Count(0xFF008000u), 500);
    EXPECT_EQ(f.Bounds(0xFF008000u), (std::vector<int>{400, 300, 430, 320}));
}

// A path index outside the table, or an empty slot, is an error.
TEST_F(PathDrawGameTest, DrawingAMissingPathRaises)
{
    CGameWriter writer;
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + Do("draw_path", {Num(3), Num(0), Num(0), Num(0)}) + KvlText_GameEnd(0));
    Vantor_AddOneRoom(writer, {});
    const VantorRunResult r = runGame(writer, {"-headless"});
    EXPECT_NE(r.output.find("Trying to drawn non-existing path."), std::string::npos) << r.output;
    EXPECT_NE(r.exitCode, 0);
}

} // namespace
} // namespace path_draw_game_test
