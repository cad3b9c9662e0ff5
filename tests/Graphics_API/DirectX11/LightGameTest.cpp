// The draw_light_* built-ins as a game uses them, run by vantor on the CPU
// Vulkan device: what the getters answer from the start, and vertices with
// normals drawn with lighting on, lit by a directional light the script
// defines and switches, read back from a surface.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"

#include <gtest/gtest.h>
#include <string>

namespace light_game_test {
namespace {

// A buffer of two quads of {position_3d, normal, colour, texcoord}: the left
// one (x 0..8) faces -z, towards a light shining along +z; the right one
// (x 8..16) faces away from it.
Script& LitQuads(Script& s)
{
    s.Do("vertex_format_begin", {}).Do("vertex_format_add_position_3d", {}).Do("vertex_format_add_normal", {});
    s.Do("vertex_format_add_colour", {}).Do("vertex_format_add_texcoord", {}).Set("f", "vertex_format_end", {});
    s.Set("vb", "vertex_create_buffer", {}).Do("vertex_begin", {"$vb", "$f"});
    for (int q = 0; q < 2; ++q) {
        const int x0 = 8 * q, x1 = x0 + 8;
        const int corners[6][2] = {{x0, 0}, {x1, 0}, {x1, 8}, {x1, 8}, {x0, 8}, {x0, 0}};
        for (const auto& c : corners)
            s.Do("vertex_position_3d", {"$vb", std::to_string(c[0]), std::to_string(c[1]), "0"})
                .Do("vertex_normal", {"$vb", "0", "0", q == 0 ? "-1" : "1"})
                .Do("vertex_colour", {"$vb", "16777215", "1"})
                .Do("vertex_texcoord", {"$vb", "0", "0"});
    }
    s.Do("vertex_end", {"$vb"});
    // The texture they are drawn with: white.
    return s.Set("w", "surface_create", {"2", "2"})
        .Do("surface_set_target", {"$w"})
        .Do("draw_clear", {"16777215"})
        .Do("surface_reset_target", {})
        .Set("white", "surface_get_texture", {"$w"});
}

// The quads drawn into a new 16 x 8 surface $name, cleared to black.
Script& DrawInto(Script& s, const std::string& name)
{
    return s.Set(name, "surface_create", {"16", "8"})
        .Do("surface_set_target", {"$" + name})
        .Do("draw_clear", {"0"})
        .Do("vertex_submit", {"$vb", "4", "$white"})
        .Do("surface_reset_target", {});
}

class LightGame : public ScriptedGame {};

TEST_F(LightGame, ScriptLightsLightTheVerticesTheGameDraws)
{
    Script s;
    s.Print("ambient_start", "draw_light_get_ambient", {});
    LitQuads(s);
    // Red light along +z, a dark grey ambient colour.
    s.Do("draw_light_define_ambient", {"2105376"})
        .Do("draw_light_define_direction", {"0", "0", "0", "2", "255"})
        .Do("draw_light_enable", {"0", "1"})
        .Do("draw_set_lighting", {"1"});
    DrawInto(s, "lit");
    // Switched off, the light leaves only the ambient colour.
    s.Do("draw_light_enable", {"0", "0"});
    DrawInto(s, "off");
    s.Do("draw_set_lighting", {"0"});
    DrawInto(s, "unlit");
    s.Print("lit_facing", "surface_getpixel", {"$lit", "4", "4"})
        .Print("lit_away", "surface_getpixel", {"$lit", "12", "4"})
        .Print("off_facing", "surface_getpixel", {"$off", "4", "4"})
        .Print("unlit_facing", "surface_getpixel", {"$unlit", "4", "4"})
        .Print("light0", "draw_light_get", {"0"})
        .Print("ambient", "draw_light_get_ambient", {});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Opaque black before any definition.
    EXPECT_EQ(printed["ambient_start"], "4278190080") << result.output;
    // Facing the light: red plus the ambient grey (red in the low byte).
    EXPECT_EQ(printed["lit_facing"], std::to_string(0x2020FF)) << result.output;
    EXPECT_EQ(printed["lit_away"], std::to_string(0x202020)) << result.output;
    EXPECT_EQ(printed["off_facing"], std::to_string(0x202020)) << result.output;
    EXPECT_EQ(printed["unlit_facing"], std::to_string(0xFFFFFF)) << result.output;
    EXPECT_EQ(printed["light0"], "[ 0,0,0,0,1,1,4278190335 ]") << result.output;
    EXPECT_EQ(printed["ambient"], "2105376") << result.output;
}

} // namespace
} // namespace light_game_test
