// The shader built-ins that name the selection, fill uniforms from buffers
// and arrays, and mark quad corners, run by vantor on the CPU Vulkan device:
// what a game shader then draws is read back from a surface.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/DxbcAssembler.h"
#include "tests/support/ShaderRecordWriter.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace shader_builtins_game_test {
namespace {

// A pixel stage giving what sampler slot 1 ("u_second") holds at the
// texture coordinate, whatever stage 0 holds.
const char* const kSecondStagePS = R"(ps_4_0
.isgn SV_Position 0 v0 xyzw sv=1 used=
.isgn COLOR 0 v1 xyzw used=
.isgn TEXCOORD 0 v2 xy
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_sampler s1, mode_default
dcl_resource_texture2d (float,float,float,float) t1
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t1.xyzw, s1
mov o0.xyzw, r0.xyzw
ret
)";

// A pixel stage writing the interpolated colour to target 0 and the same
// colour with red and blue swapped to target 1.
const char* const kTwoTargetPS = R"(ps_4_0
.isgn SV_Position 0 v0 xyzw sv=1 used=
.isgn COLOR 0 v1 xyzw
.osgn SV_Target 0 o0 xyzw
.osgn SV_Target 1 o1 xyzw
dcl_globalFlags refactoringAllowed
dcl_input_ps linear v1.xyzw
dcl_output o0.xyzw
dcl_output o1.xyzw
mov o0.xyzw, v1.xyzw
mov o1.xyzw, v1.zyxw
ret
)";

// Shader 0: the matrix vertex stage (its own u_matrix, which the runtime
// never writes) with the uniform-colour pixel stage; shader 1: the same
// vertex stage with the texturing pixel stage; with `second`, shader 2: the
// texture-coordinate vertex stage with the second-stage pixel stage, and
// shader 3: the matrix vertex stage with the two-target pixel stage.
void AddShadersTo(CGameWriter& w, bool second)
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
    std::vector<WriterShader> shaders = {colour, textured};
    if (second) {
        WriterShader staged;
        staged.name = "sh_second";
        staged.extended = true;
        staged.vertex = ShaderRecord_Write(ShaderRecord_TexcoordVS());
        ShaderRecordSpec ps;
        ps.samplers = {{"sampler__u_second", 1}};
        ps.byteCode = Dxbc_AssembleOrDie(kSecondStagePS);
        staged.pixel = ShaderRecord_Write(ps);
        shaders.push_back(staged);
        WriterShader twoTargets;
        twoTargets.name = "sh_two_targets";
        twoTargets.vertex = ShaderRecord_Write(ShaderRecord_MatrixVS());
        ShaderRecordSpec out;
        out.byteCode = Dxbc_AssembleOrDie(kTwoTargetPS);
        twoTargets.pixel = ShaderRecord_Write(out);
        twoTargets.attributes = {"in_Position", "in_Colour"};
        shaders.push_back(twoTargets);
    }
    std::vector<CGameWriter::ChunkFix> fixes;
    const std::vector<uint8_t> body = ShaderWriter_Body(shaders, fixes);
    w.SetChunkWithFixes("SHDR", body, fixes);
}

void AddShaders(CGameWriter& w) { AddShadersTo(w, false); }

// u_matrix of the current shader (uniform $um) mapping the pixels of a 4 x 4
// target to clip space, as rows of a row-major matrix; 31 numbers hold one
// whole matrix, the rest is left out.
Script& PixelMatrix4(Script& s)
{
    s.Set("m", "array_create", {"31", "0"});
    const std::vector<std::pair<int, std::string>> cells = {{0, "0.5"}, {5, "-0.5"}, {10, "1"}, {12, "-1"}, {13, "1"}, {15, "1"},
                                                            {16, "99"}};
    for (const auto& [at, value] : cells) s.Do("array_set", {"$m", std::to_string(at), value});
    return s.Do("shader_set_uniform_matrix_array", {"$um", "$m"});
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
    PixelMatrix4(s)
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
    const std::vector<Case> cases = {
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
    // One game runs them all (RunRefusals); the shader set by a case is
    // reset after it.
    std::vector<Refusal> refusals;
    for (const Case& c : cases)
        refusals.push_back({c.text,
                            [c](Script& s) {
                                s.Do("shader_set", {"0"});
                                c.calls(s);
                            },
                            c.text});
    RunRefusals(refusals, {[](Script& s) { s.Do("shader_reset", {}); }}, AddShaders);
}

// sprite_get_texture hands out texture-page entries: vertex_submit draws
// with such an entry's page, and texture_set_stage binds it to a game
// shader's second sampler (read back blue where the sprites drawn are red).
// A made-up handle binds nothing and fails vertex_submit.
TEST_F(ShaderBuiltinsGame, TexturePageEntriesBindThroughVertexSubmitAndTextureSetStage)
{
    Script s;
    // $blue: an 8 x 4 sprite, blue but for two marked pixels; $red: all red.
    FillSurface(s, "src").Set("blue", "sprite_create_from_surface", {"$src", "0", "0", "8", "4", "0", "0", "0", "0"});
    s.Set("rs", "surface_create", {"8", "4"}).Do("surface_set_target", {"$rs"}).Do("draw_clear", {"255"}).Do("surface_reset_target", {});
    s.Set("red", "sprite_create_from_surface", {"$rs", "0", "0", "8", "4", "0", "0", "0", "0"});
    s.Set("tex", "sprite_get_texture", {"$blue", "0"});
    // A textured quad over an 8 x 4 target, submitted with the entry.
    s.Do("vertex_format_begin", {}).Do("vertex_format_add_position", {}).Do("vertex_format_add_colour", {}).Do("vertex_format_add_texcoord", {});
    s.Set("fmt", "vertex_format_end", {}).Set("vb", "vertex_create_buffer", {}).Do("vertex_begin", {"$vb", "$fmt"});
    const char* const quad[6][4] = {{"0", "0", "0", "0"}, {"8", "0", "1", "0"}, {"8", "4", "1", "1"},
                                    {"0", "0", "0", "0"}, {"8", "4", "1", "1"}, {"0", "4", "0", "1"}};
    for (const auto& v : quad)
        s.Do("vertex_position", {"$vb", v[0], v[1]}).Do("vertex_colour", {"$vb", "16777215", "1"}).Do("vertex_texcoord", {"$vb", v[2], v[3]});
    s.Do("vertex_end", {"$vb"});
    s.Set("t", "surface_create", {"8", "4"}).Do("surface_set_target", {"$t"}).Do("draw_clear", {"0"});
    s.Do("vertex_submit", {"$vb", "4", "$tex"}).Do("surface_reset_target", {}).Print("submitted", "surface_getpixel", {"$t", "3", "1"});
    // The red sprite drawn by the second-stage shader shows the blue page.
    const auto staged = [&s](const std::string& name, const std::vector<std::string>& values) {
        s.Set(name, "surface_create", {"4", "4"}).Do("surface_set_target", {"$" + name}).Do("draw_clear", {"0"});
        s.Do("shader_set", {"2"}).Set("um", "shader_get_uniform", {"2", "'u_matrix'"});
        PixelMatrix4(s).Set("si", "shader_get_sampler_index", {"2", "'u_second'"});
        for (const std::string& value : values) s.Do("texture_set_stage", {"$si", value});
        s.Do("draw_sprite_stretched", {"$red", "0", "0", "0", "4", "4"}).Do("shader_reset", {}).Do("surface_reset_target", {});
        s.Print(name, "surface_getpixel", {"$" + name, "2", "2"});
    };
    staged("staged", {"$tex"});
    // Unbound by -1, the stage stays unbound after the made-up handle.
    staged("unknown", {"-1", "123456789"});
    s.Print("sampler", "shader_get_sampler_index", {"2", "'u_second'"});
    s.Do("vertex_submit", {"$vb", "4", "123456789"});
    Run(s, [](CGameWriter& w) { AddShadersTo(w, true); });
    EXPECT_EQ(printed["sampler"], "1") << result.output;
    // Colours as surface_getpixel gives them: blue << 16 | green << 8 | red.
    EXPECT_EQ(printed["submitted"], std::to_string(0xFF0000)) << result.output;
    EXPECT_EQ(printed["staged"], std::to_string(0xFF0000)) << result.output;
    EXPECT_NE(printed["unknown"], std::to_string(0xFF0000)) << result.output;
    EXPECT_NE(result.output.find("vertex_submit: trying to use a texture that does not exist"), std::string::npos) << result.output;
}

// surface_set_target_ext: a shader's second output reaches the surface set
// at stage 1 in the same draw; after surface_reset_target a draw reaches
// stage 0's surface only.
TEST_F(ShaderBuiltinsGame, ASecondShaderOutputDrawsIntoTheStageOneSurface)
{
    Script s;
    s.Set("a", "surface_create", {"4", "4"}).Set("b", "surface_create", {"4", "4"});
    for (const char* name : {"$a", "$b"}) s.Do("surface_set_target", {name}).Do("draw_clear", {"0"}).Do("surface_reset_target", {});
    s.Print("set0", "surface_set_target_ext", {"0", "$a"}).Print("set1", "surface_set_target_ext", {"1", "$b"});
    s.Do("shader_set", {"3"}).Set("um", "shader_get_uniform", {"3", "'u_matrix'"});
    // Red, drawn over the targets' top-left 2 x 2 pixels.
    PixelMatrix4(s).Do("draw_set_colour", {"255"}).Do("draw_rectangle", {"0", "0", "1", "1", "0"});
    s.Do("shader_reset", {}).Do("surface_reset_target", {});
    s.Print("a_drawn", "surface_getpixel", {"$a", "1", "1"}).Print("b_drawn", "surface_getpixel", {"$b", "1", "1"});
    s.Print("b_outside", "surface_getpixel", {"$b", "3", "3"});
    // Stage 1 is gone after the reset: the same draw into $a alone.
    s.Do("surface_set_target", {"$a"}).Do("shader_set", {"3"});
    PixelMatrix4(s).Do("draw_set_colour", {"65280"}).Do("draw_rectangle", {"2", "2", "3", "3", "0"});
    s.Do("shader_reset", {}).Do("surface_reset_target", {});
    s.Print("a_later", "surface_getpixel", {"$a", "3", "3"}).Print("b_later", "surface_getpixel", {"$b", "3", "3"});
    Run(s, [](CGameWriter& w) { AddShadersTo(w, true); });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Colours as surface_getpixel gives them: blue << 16 | green << 8 | red.
    const std::map<std::string, std::string> want = {{"set0", "1"},
                                                     {"set1", "1"},
                                                     {"a_drawn", std::to_string(0x0000FF)},
                                                     {"b_drawn", std::to_string(0xFF0000)},
                                                     {"b_outside", "0"},
                                                     {"a_later", std::to_string(0x00FF00)},
                                                     {"b_later", "0"}};
    for (const auto& [label, value] : want) EXPECT_EQ(printed[label], value) << label << "\n" << result.output;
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
} // namespace shader_builtins_game_test
