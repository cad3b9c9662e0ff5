// The matrix built-ins as a game uses them, run by vantor on the CPU Vulkan
// device: a world matrix set by the script moves what it draws, the matrix
// stack composes a scale and a move for it, and matrix_get reads back what
// was set. Pixels are read back from the device.
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace matrix_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

std::string Nums(std::vector<double> values, const std::string& name)
{
    std::vector<std::string> args;
    for (double v : values) args.push_back(Num(v));
    return Do(Call(name, args));
}
std::string Build(std::vector<double> values)
{
    std::vector<std::string> args;
    for (double v : values) args.push_back(Num(v));
    return Call("matrix_build", args);
}

// Matrix type 2 is the world matrix.
// Step 2: a white square drawn with the world matrix moving it 100 to the
// right; a red one drawn after the world is back to the identity; a green
// one through the stack: pushed move (200, 0) then pushed scale 2, so its
// corners are doubled first and then moved.
std::string Drawing()
{
    std::string s = Nums({0}, "draw_clear");
    s += Nums({0xFFFFFF}, "draw_set_colour");
    s += Do(Call("matrix_set", {Num(2), Build({100, 0, 0, 0, 0, 0, 1, 1, 1})}));
    s += Print("world_x", Call("array_get", {Call("matrix_get", {Num(2)}), Num(12)}));
    s += Nums({10, 10, 29, 29, 0}, "draw_rectangle");
    s += Do(Call("matrix_set", {Num(2), Call("matrix_build_identity")}));
    s += Nums({0x0000FF}, "draw_set_colour") + Nums({10, 40, 29, 59, 0}, "draw_rectangle");
    s += Do(Call("matrix_stack_push", {Build({200, 0, 0, 0, 0, 0, 1, 1, 1})}));
    s += Do(Call("matrix_stack_push", {Build({0, 0, 0, 0, 0, 0, 2, 2, 1})}));
    s += Do(Call("matrix_set", {Num(2), Call("matrix_stack_top")}));
    s += Nums({0x00FF00}, "draw_set_colour") + Nums({10, 10, 19, 19, 0}, "draw_rectangle");
    s += Do(Call("matrix_set", {Num(2), Call("matrix_build_identity")}));
    s += Do(Call("matrix_stack_clear"));
    s += Print("stack_empty", Call("matrix_stack_is_empty"));
    s += Do(Call("draw_flush"));
    s += Print("origin", Call("draw_getpixel", {Num(15), Num(15)}));
    s += Print("moved", Call("draw_getpixel", {Num(115), Num(15)}));
    s += Print("unmoved", Call("draw_getpixel", {Num(15), Num(45)}));
    s += Print("stacked", Call("draw_getpixel", {Num(235), Num(35)}));
    s += Print("stacked_unscaled", Call("draw_getpixel", {Num(215), Num(15)}));
    s += Print("stacked_beyond", Call("draw_getpixel", {Num(245), Num(45)}));
    return s;
}

class MatrixGameTest : public VantorGameTest {
protected:
    VantorRunResult RunGame()
    {
        const std::string steps = "global.$steps$";
        const std::string events = ".code painter_create\n" + KvlText_Op("exit.i") + ".code painter_step\n" + KvlText_AddOne(steps) + KvlText_Unless(steps, "EQ", 2, "later") + Drawing() +
                                   KvlText_Op("exit.i") + "later:\n" + KvlText_Unless(steps, "EQ", 3, "done") + KvlText_GameEnd(0) +
                                   "done:\n" + KvlText_Op("exit.i");
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        Vantor_AddOneRoom(writer, {Vantor_CreateStepObject(writer, "o_painter", events)});
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}});
    }
};

TEST_F(MatrixGameTest, TheWorldMatrixAScriptSetsMovesWhatItDraws)
{
    const VantorRunResult r = RunGame();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::string> expected = {
        "world_x 100\n", "stack_empty 1\n",
        // Pixels as draw_getpixel gives them: red in the low byte.
        "origin 0\n", "moved 16777215\n", "unmoved 255\n", "stacked 65280\n", "stacked_unscaled 0\n", "stacked_beyond 0\n",
    };
    EXPECT_TRUE(Vantor_InOrder(r.output, expected)) << r.output;
}

} // namespace
} // namespace matrix_game_test
