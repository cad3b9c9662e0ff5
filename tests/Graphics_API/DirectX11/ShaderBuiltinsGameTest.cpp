// The shader built-ins that name the selection, fill uniforms from buffers
// and arrays, and mark quad corners, run by vantor on the CPU Vulkan device:
// what a game shader then draws is read back from a surface.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/ShaderRecordWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Shader 0: the matrix vertex stage (its own u_matrix, which the runtime
// never writes) with the uniform-colour pixel stage; shader 1: the same
// vertex stage with the texturing pixel stage.
void AddShaders(CGameWriter& w)
{
    WriterShader colour;
    colour.name = "sh_colour";
    colour.vertex = ShaderRecord_Write(ShaderRecord_MatrixVS());
    colour.pixel = ShaderRecord_Write(ShaderRecord_UniformColourPS());
    colour.attributes = {"in_Position", "in_Colour"};
    WriterShader textured;
    textured.name = "sh_textured";
    textured.extended = true;
    textured.vertex = ShaderRecord_Write(ShaderRecord_MatrixVS());
    textured.pixel = ShaderRecord_Write(ShaderRecord_ColourTexturePS());
    std::vector<CGameWriter::ChunkFix> fixes;
    const std::vector<uint8_t> body = ShaderWriter_Body({colour, textured}, fixes);
    w.SetChunkWithFixes("SHDR", body, fixes);
}

// Four f32 values poked into a new 16-byte buffer $b.
Script& FloatBuffer(Script& s, const std::vector<std::string>& values)
{
    s.Set("b", "buffer_create", {"16", kFixed, "1"});
    for (size_t i = 0; i < values.size(); ++i) s.Do("buffer_poke", {"$b", std::to_string(4 * i), kF32, values[i]});
    return s;
}

class ShaderBuiltinsGame : public ScriptedGame {};

TEST_F(ShaderBuiltinsGame, TheSelectionIsNamedAndUniformsComeFromBuffersAndMatrixArrays)
{
    Script s;
    s.Print("none", "shader_current", {})
        .Do("shader_set", {"1"})
        .Set("cur", "shader_current", {})
        .Print("name", "shader_get_name", {"$cur"})
        .Print("first", "shader_get_name", {"0"})
        .Print("supported", "shaders_are_supported", {});
    // A 4 x 4 surface cleared before any game shader draws.
    s.Set("t", "surface_create", {"4", "4"}).Do("surface_set_target", {"$t"}).Do("draw_clear", {"0"});
    s.Do("shader_set", {"0"})
        .Set("um", "shader_get_uniform", {"0", "'u_matrix'"})
        .Set("uc", "shader_get_uniform", {"0", "'u_colour'"});
    // Blue from the buffer, read to its very end.
    FloatBuffer(s, {"0", "0", "1", "1"}).Do("shader_set_uniform_f_buffer", {"$uc", "$b", "0", "4"});
    // Pixels to clip space for the 4 x 4 target, as rows of a row-major
    // matrix; 31 numbers hold one whole matrix, the rest is left out.
    s.Set("m", "array_create", {"31", "0"});
    const std::vector<std::pair<int, std::string>> cells = {{0, "0.5"}, {5, "-0.5"}, {10, "1"}, {12, "-1"}, {13, "1"}, {15, "1"},
                                                            {16, "99"}};
    for (const auto& [at, value] : cells) s.Do("array_set", {"$m", std::to_string(at), value});
    s.Do("shader_set_uniform_matrix_array", {"$um", "$m"})
        .Do("draw_rectangle", {"0", "0", "1", "1", "0"})
        .Do("shader_reset", {})
        .Do("surface_reset_target", {})
        .Print("drawn", "surface_getpixel", {"$t", "0", "0"})
        .Print("outside", "surface_getpixel", {"$t", "3", "3"});
    Run(s, AddShaders);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(printed["none"], "-1") << result.output;
    EXPECT_EQ(printed["name"], "sh_textured") << result.output;
    EXPECT_EQ(printed["first"], "sh_colour") << result.output;
    EXPECT_EQ(printed["supported"], "1") << result.output;
    // Without the uploaded matrix every vertex would sit at w = 0 and nothing
    // would be drawn.
    EXPECT_EQ(printed["drawn"], std::to_string(0xFF0000)) << result.output;
    EXPECT_EQ(printed["outside"], "0") << result.output;
}

TEST_F(ShaderBuiltinsGame, BadNamesBuffersAndArraysRaise)
{
    struct Case {
        std::function<void(Script&)> calls;
        const char* text;
    };
    const auto fBuffer = [](const std::string& id, const std::string& offset, const std::string& count) {
        return [=](Script& s) {
            FloatBuffer(s, {"1", "1", "1", "1"}).Do("shader_set_uniform_f_buffer", {"1", id, offset, count});
        };
    };
    const Case cases[] = {
        {[](Script& s) { s.Do("shader_get_name", {"2"}); }, "shader_get_name argument 1 invalid reference to (shader) - requested 2 max is 2"},
        {fBuffer("99", "0", "4"), "Illegal Buffer Index 99"},
        {fBuffer("$b", "-4", "1"), "Illegal Buffer Offset -4"},
        {fBuffer("$b", "0", "5"), "Illegal Buffer Count 5. Trying to read outside of the buffer."},
        {fBuffer("$b", "4", "4"), "Illegal Buffer Count 4. Trying to read outside of the buffer."},
        {fBuffer("$b", "0", "0"), "Illegal Buffer Count 0. Trying to read outside of the buffer."},
        {[](Script& s) { s.Do("shader_set_uniform_matrix_array", {"0", "16"}); }, "Illegal argument type"},
        {[](Script& s) { s.Set("m", "array_create", {"15", "0"}).Do("shader_set_uniform_matrix_array", {"0", "$m"}); },
         "Illegal array count"},
    };
    for (const Case& c : cases) {
        Script s;
        s.Do("shader_set", {"0"});
        c.calls(s);
        Run(s, AddShaders);
        EXPECT_NE(result.output.find(c.text), std::string::npos) << c.text << "\n" << result.output;
    }
}

// A white texture stretched over 256 x 256 pixels: with corner ids on, red's
// and blue's lowest bits count the corners (top-left 0, top-right 1,
// bottom-right 2, bottom-left 3), so the corner pixels differ in those bits;
// off, every corner is white.
TEST_F(ShaderBuiltinsGame, CornerIdsMarkTheLowestBitsOfEachQuadCorner)
{
    Script s;
    s.Set("w", "surface_create", {"2", "2"}).Do("surface_set_target", {"$w"}).Do("draw_clear", {"16777215"}).Do("surface_reset_target", {});
    const std::vector<std::pair<std::string, std::string>> corners = {{"tl", "0 0"}, {"tr", "255 0"}, {"br", "255 255"}, {"bl", "0 255"}};
    const auto draw = [&](const std::string& name, bool ids, bool general) {
        s.Set(name, "surface_create", {"256", "256"}).Do("surface_set_target", {"$" + name}).Do("draw_clear", {"0"});
        s.Do("shader_enable_corner_id", {ids ? "1" : "0"});
        if (general)
            s.Do("draw_surface_general",
                 {"$w", "0", "0", "2", "2", "0", "0", "128", "128", "0", "16777215", "16777215", "16777215", "16777215", "1"});
        else
            s.Do("draw_surface_stretched", {"$w", "0", "0", "256", "256"});
        s.Do("shader_enable_corner_id", {"0"}).Do("surface_reset_target", {});
        for (const auto& [corner, xy] : corners)
            s.Print(name + "_" + corner, "surface_getpixel", {"$" + name, xy.substr(0, xy.find(' ')), xy.substr(xy.find(' ') + 1)});
    };
    draw("ext", true, false);
    draw("general", true, true);
    draw("plain", false, false);
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Colours as surface_getpixel gives them: blue << 16 | green << 8 | red.
    const std::map<std::string, int> marked = {{"tl", 0xFEFFFE}, {"tr", 0xFEFFFF}, {"br", 0xFFFFFE}, {"bl", 0xFFFFFF}};
    for (const auto& [corner, colour] : marked) {
        EXPECT_EQ(printed["ext_" + corner], std::to_string(colour)) << corner << "\n" << result.output;
        EXPECT_EQ(printed["general_" + corner], std::to_string(colour)) << corner << "\n" << result.output;
        EXPECT_EQ(printed["plain_" + corner], std::to_string(0xFFFFFF)) << corner << "\n" << result.output;
    }
}

} // namespace
