// The light uniforms a game's shader gets, run by vantor on the CPU Vulkan
// device: light 0's colour, direction and position with range, each read by
// a pixel stage that writes the uniform's first element out as its colour.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/DxbcAssembler.h"
#include "tests/support/ShaderRecordWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace shader_lights_game_test {
namespace {

// Shaders 0, 1, 2: the matrix vertex stage with the uniform-colour pixel
// stage, its uniform (the constant buffer's first four floats) named after
// the 8-element light uniform read: colour, direction, position and range.
void AddLightShaders(CGameWriter& w)
{
    std::vector<WriterShader> shaders;
    for (const char* uniform : {"tw_Lights_Colour", "tw_Lights_Direction", "tw_Lights_PosRange"}) {
        ShaderRecordSpec ps = ShaderRecord_UniformColourPS();
        ps.cbuffers[0].size = 8 * 16;
        ps.uniforms[0] = {uniform, 0, 0, 8 * 16, 5, 4, 1, 8};
        WriterShader s;
        s.name = std::string("sh_") + uniform;
        s.vertex = ShaderRecord_Write(ShaderRecord_MatrixVS());
        s.pixel = ShaderRecord_Write(ps);
        s.attributes = {"in_Position", "in_Colour"};
        shaders.push_back(s);
    }
    std::vector<CGameWriter::ChunkFix> fixes;
    const std::vector<uint8_t> body = ShaderWriter_Body(shaders, fixes);
    w.SetChunkWithFixes("SHDR", body, fixes);
}

class ShaderLightsGame : public ScriptedGame {};

// The shaders' light uniforms come from the lights as the script defined
// them (what draw_light_get reads back), not from the built-in shaders'
// table: a light never defined has colour 0, alpha included; a directional
// light's direction is the defined one negated, a point light's position
// carries its range; w of both is 0 while the light is off. Each row draws
// pixel (0, 0) of a 4 x 4 surface of its own with blending off.
TEST_F(ShaderLightsGame, GameShadersGetTheLightsTheScriptDefined)
{
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> calls;   // built-in name, then its arguments
        int shader;
        uint32_t pixel;   // as surface_getpixel_ext gives it: alpha, blue, green, red from the top
    };
    const std::vector<std::string> point = {"draw_light_define_point", "0", "0.2", "0.4", "0.6", "1", "255"};
    const std::vector<std::string> on = {"draw_light_enable", "0", "1"};
    // The first row runs before any light is defined.
    const Case cases[] = {
        {"colour of a light never defined", {}, 0, 0x00000000},
        {"colour of a point light", {{"draw_light_define_point", "0", "0.2", "0.4", "0.6", "1", "10053171"}}, 0, 0xFF996633},
        {"position and range of a point light, on", {point, on}, 2, 0xFF996633},
        {"position and range of a point light, off", {point}, 2, 0x00996633},
        {"direction of a directional light, on", {{"draw_light_define_direction", "0", "-3", "0", "0", "255"}, on}, 1, 0xFF0000FF},
        {"direction of a point light", {point, on}, 1, 0x00000000},
    };
    Script s;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string t = "t" + std::to_string(i);
        s.Do("draw_light_enable", {"0", "0"});
        for (const auto& call : c.calls) s.Do(call[0], std::vector<std::string>(call.begin() + 1, call.end()));
        s.Set(t, "surface_create", {"4", "4"}).Do("surface_set_target", {"$" + t}).Do("draw_clear_alpha", {"16777215", "1"});
        // The uniforms are uploaded as the shader becomes current; its
        // u_matrix maps the surface's pixels to clip space.
        s.Do("shader_set", {std::to_string(c.shader)}).Set("um", "shader_get_uniform", {std::to_string(c.shader), "'u_matrix'"});
        s.Set("m", "array_create", {"16", "0"});
        const std::pair<int, const char*> cells[] = {{0, "0.5"}, {5, "-0.5"}, {10, "1"}, {12, "-1"}, {13, "1"}, {15, "1"}};
        for (const auto& [at, value] : cells) s.Do("array_set", {"$m", std::to_string(at), value});
        s.Do("shader_set_uniform_matrix_array", {"$um", "$m"})
            .Do("gpu_set_blendenable", {"0"})
            .Do("draw_rectangle", {"0", "0", "1", "1", "0"})
            .Do("gpu_set_blendenable", {"1"})
            .Do("shader_reset", {})
            .Do("surface_reset_target", {})
            .Print(t, "surface_getpixel_ext", {"$" + t, "0", "0"})
            .Print(t + "_outside", "surface_getpixel_ext", {"$" + t, "3", "3"});
    }
    Run(s, AddLightShaders);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string t = "t" + std::to_string(i);
        EXPECT_EQ(printed[t], std::to_string(cases[i].pixel)) << cases[i].what << "\n" << result.output;
        // Only the rectangle's pixel was drawn.
        EXPECT_EQ(printed[t + "_outside"], std::to_string(0xFFFFFFFFu)) << cases[i].what;
    }
}

} // namespace
} // namespace shader_lights_game_test
