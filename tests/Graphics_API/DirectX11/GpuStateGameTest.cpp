// The gpu_* built-ins as a game uses them, run by vantor on the CPU Vulkan
// device: a script sets states and prints what the getters and the state map
// answer, then draws with a colour mask and an additive blend mode and reads
// the pixels back from the device.
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace gpu_state_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

std::string Nums(std::vector<double> values, const std::string& name)
{
    std::vector<std::string> args;
    for (double v : values) args.push_back(Num(v));
    return Do(Call(name, args));
}

// Create: states set and read back through the getters and the state map.
std::string States()
{
    std::string s;
    s += Nums({4}, "gpu_set_blendmode") + Print("blendmode_min", Call("gpu_get_blendmode"));
    s += Nums({5}, "gpu_set_blendmode") + Print("blendmode_subtract", Call("gpu_get_blendmode"));
    s += Nums({2}, "gpu_set_blendequation") + Print("equation", Call("gpu_get_blendequation"));
    s += Nums({1, 255, 10, 20}, "gpu_set_fog") + Nums({0, 0, 0, 0}, "gpu_set_fog");
    s += Print("fog_colour", Call("array_get", {Call("gpu_get_fog"), Num(1)}));
    s += Print("fog_end", Call("array_get", {Call("gpu_get_fog"), Num(3)}));
    s += Print("read_mask", Call("gpu_get_stencil_read_mask"));
    s += Nums({0}, "gpu_set_sprite_cull") + Print("sprite_cull", Call("gpu_get_sprite_cull"));
    s += Nums({3, 0.25}, "gpu_set_tex_mip_bias_ext") + Print("bias3", Call("gpu_get_tex_mip_bias_ext", {Num(3)}));
    // The state map: every key, and a restore of what it recorded.
    s += SetGlobal("state", Call("gpu_get_state"));
    s += Print("keys", Call("ds_map_size", {Global("state")}));
    s += Print("maxmip7", Call("ds_map_find_value", {Global("state"), Str("maxmip7")}));
    s += Nums({0}, "gpu_set_blendmode") + Nums({9, 1}, "gpu_set_tex_mip_bias_ext");
    s += Do(Call("gpu_set_state", {Global("state")}));
    s += Print("restored_blendmode", Call("gpu_get_blendmode"));
    s += Print("restored_bias3", Call("gpu_get_tex_mip_bias_ext", {Num(3)}));
    s += Nums({1}, "gpu_set_sprite_cull") + Nums({1}, "gpu_set_blendequation") + Nums({0}, "gpu_set_blendmode");
    s += Do(Call("gpu_set_scissor", {Num(10), Num(20), Num(30), Num(40)}));
    s += Print("scissor_w", Call("variable_struct_get", {Call("gpu_get_scissor"), Str("w")}));
    return s;
}

// Step 2: a white rectangle drawn with red masked off shows cyan; a green
// rectangle added over a red one shows yellow; a blue one drawn after
// gpu_pop_state blends normally again.
std::string Drawing()
{
    std::string s = Nums({0}, "draw_clear");
    s += Nums({0, 0, 640, 480}, "gpu_set_scissor");
    s += Nums({0, 1, 1, 1}, "gpu_set_colourwriteenable") + Nums({0xFFFFFF}, "draw_set_colour");
    s += Nums({10, 10, 29, 29, 0}, "draw_rectangle") + Nums({1, 1, 1, 1}, "gpu_set_colourwriteenable");
    s += Do(Call("gpu_push_state"));
    s += Nums({0x0000FF}, "draw_set_colour") + Nums({40, 10, 59, 29, 0}, "draw_rectangle");
    s += Nums({1}, "gpu_set_blendmode") + Nums({0x00FF00}, "draw_set_colour") + Nums({40, 10, 59, 29, 0}, "draw_rectangle");
    s += Do(Call("gpu_pop_state"));
    s += Nums({0x0000FF}, "draw_set_colour") + Nums({70, 10, 89, 29, 0}, "draw_rectangle");
    s += Nums({0x00FF00}, "draw_set_colour") + Nums({70, 10, 89, 29, 0}, "draw_rectangle");
    s += Do(Call("draw_flush"));
    s += Print("masked", Call("draw_getpixel", {Num(15), Num(15)}));
    s += Print("added", Call("draw_getpixel", {Num(45), Num(15)}));
    s += Print("normal", Call("draw_getpixel", {Num(75), Num(15)}));
    return s;
}

class GpuStateGameTest : public VantorGameTest {
protected:
    VantorRunResult RunGame()
    {
        const std::string steps = "global.$steps$";
        const std::string events = ".code painter_create\n" + States() + KvlText_Op("exit.i") + ".code painter_step\n" +
                                   KvlText_AddOne(steps) + KvlText_Unless(steps, "EQ", 2, "later") + Drawing() + KvlText_Op("exit.i") +
                                   "later:\n" + KvlText_Unless(steps, "EQ", 3, "done") + KvlText_GameEnd(0) + "done:\n" + KvlText_Op("exit.i");
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        Vantor_AddOneRoom(writer, {Vantor_CreateStepObject(writer, "o_painter", events)});
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}});
    }
};

TEST_F(GpuStateGameTest, AScriptSetsReadsAndRestoresStatesAndTheyGovernItsDrawing)
{
    const VantorRunResult r = RunGame();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::string> expected = {
        "blendmode_min -1\n", "blendmode_subtract 1\n", "equation 2\n", "fog_colour 4278190335\n", "fog_end 20\n",
        "read_mask 4294967295\n", "sprite_cull 0\n", "bias3 0.25\n", "keys 106\n", "maxmip7 16\n", "restored_blendmode 1\n",
        "restored_bias3 0.25\n", "scissor_w 30\n",
        // Pixels as draw_getpixel gives them: red in the low byte.
        "masked 16776960\n", "added 65535\n", "normal 65280\n",
    };
    EXPECT_TRUE(Vantor_InOrder(r.output, expected)) << r.output;
}

} // namespace
} // namespace gpu_state_game_test
