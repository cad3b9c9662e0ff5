// Distance-field text in a game run by vantor on the CPU Vulkan device. The
// game file's "__qv_sdf_shader" is a test program whose pixel stage paints
// its tw_SDF_Dist_UV uniform as red and green, so the frame shows that the
// shader was found after the chunks were read, applied for the SDF font's
// text with the uniform set (spread 8: texture size x 0.05), and left again
// afterwards. Without the shaders the same text draws with the built-in
// shader.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/DxbcAssembler.h"
#include "tests/support/FontWriter.h"
#include "tests/support/KvlText.h"
#include "tests/support/ShaderRecordWriter.h"
#include "Files/Graphics/FontInternal.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

// The vertex stage of the texturing tests, placing with the
// world-view-projection matrix: the last of the tw_Matrices block.
std::string WvpVS()
{
    std::string text = kDxbcTexcoordVS;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"cb0[4]", "cb0[20]"}, {"cb0[0]", "cb0[16]"}, {"cb0[1]", "cb0[17]"}, {"cb0[2]", "cb0[18]"}, {"cb0[3]", "cb0[19]"}}) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// The pixel stage paints (tw_SDF_Dist_UV, 0, 1).
const char kDistUvPS[] = R"(ps_4_0
.isgn SV_Position 0 v0 xyzw sv=1 used=
.isgn COLOR 0 v1 xyzw used=
.isgn TEXCOORD 0 v2 xy used=
.osgn SV_Target 0 o0 xyzw
dcl_globalFlags refactoringAllowed
dcl_constantbuffer cb0[1], immediateIndexed
dcl_output o0.xyzw
mov o0.xy, cb0[0].xyxx
mov o0.zw, l(0.0, 0.0, 0.0, 1.0)
ret
)";

WriterShader SdfShader()
{
    ShaderRecordSpec vs;
    vs.cbuffers = {{"$Globals", 0, 320}};
    vs.uniforms = {{"tw_Matrices", 0, 0, 320, 5, 4, 4, 5}};
    vs.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    vs.byteCode = Dxbc_AssembleOrDie(WvpVS());
    ShaderRecordSpec ps;
    ps.cbuffers = {{"$Globals", 0, 16}};
    ps.uniforms = {{"tw_SDF_Dist_UV", 0, 0, 8, 5, 2, 1, 0}};
    ps.byteCode = Dxbc_AssembleOrDie(kDistUvPS);
    WriterShader s;
    s.name = "__qv_sdf_shader";
    s.vertex = ShaderRecord_Write(vs);
    s.pixel = ShaderRecord_Write(ps);
    s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    return s;
}

std::string Call(const std::string& name, const std::vector<std::string>& args)
{
    std::string out;
    for (size_t i = args.size(); i-- > 0;) {
        if (!args[i].empty() && args[i][0] == '"') out += "    push.s " + args[i] + "\n    conv.s.v\n";
        else out += "    push.d " + args[i] + "\n    conv.d.v\n";
    }
    return out + "    call.i " + name + "(" + std::to_string(args.size()) + ")\n    popz.v\n";
}

class SdfTextGameTest : public VantorGameTest {
protected:
    PresentedFrame frame;

    // A box font of spread 8 on a 16 x 8 sheet (glyphs 4 x 4) draws "a" at
    // (100, 100), then a white rectangle; with or without the SDF shader.
    void Run(bool withShader)
    {
        CGameWriter writer;
        WriterFontSheet sheet;
        WriterFont box = FontWriter_BoxFont(u" a", 4, 4, 6, sheet);
        box.name = "fnt_sdf";
        box.spread = 8;
        FontWriter_Write(writer, {box}, {sheet});
        if (withShader) ShaderWriter_Write(writer, {SdfShader()});
        const std::string drawing = Call("draw_clear", {"0"}) + Call("draw_set_colour", {"16777215"}) + Call("draw_set_font", {"0"}) +
                                    Call("draw_text", {"100", "100", "\"a\""}) +
                                    Call("draw_rectangle", {"200", "100", "209", "109", "0"});
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        Vantor_AddOneRoom(writer, {Vantor_CreateGuiPainter(writer, "o_painter", drawing)});
        const std::string frames = dir + "/frames";
        ASSERT_EQ(std::system(("rm -rf '" + frames + "' && mkdir -p '" + frames + "'").c_str()), 0);
        const VantorRunResult r =
            run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(frame.Read(frames, 1)) << r.output;
    }
};

// Red and green within 1 of the expected bytes, blue 0, opaque.
bool Near(uint32_t pixel, int red, int green)
{
    const int r = int(pixel & 0xFF), g = int((pixel >> 8) & 0xFF), b = int((pixel >> 16) & 0xFF), a = int(pixel >> 24);
    return std::abs(r - red) <= 1 && std::abs(g - green) <= 1 && b == 0 && a == 255;
}

TEST_F(SdfTextGameTest, TheSdfShaderDrawsWithItsUniformsAndIsLeftAfterwards)
{
    ASSERT_NO_FATAL_FAILURE(Run(true));
    // The glyph's quad (its image grown by the spread's margin) is painted
    // (16 x 0.05, 8 x 0.05) = (0.8, 0.4): inside the box and around it.
    EXPECT_TRUE(Near(frame.At(94, 94), 204, 102)) << std::hex << frame.At(94, 94);
    EXPECT_TRUE(Near(frame.At(91, 91), 204, 102)) << std::hex << frame.At(91, 91);
    EXPECT_EQ(frame.At(87, 94), kBlack);   // outside the quad
    // The rectangle after it draws with the built-in shader again.
    EXPECT_EQ(frame.At(204, 104), kWhite);
}

TEST_F(SdfTextGameTest, WithoutTheShadersSdfTextDrawsWithTheCurrentShader)
{
    ASSERT_NO_FATAL_FAILURE(Run(false));
    EXPECT_EQ(frame.At(94, 94), kWhite);   // the box's texels
    EXPECT_EQ(frame.At(91, 91), kBlack);   // the quad's clear border
    EXPECT_EQ(frame.At(204, 104), kWhite);
}

// The uniform values of the effect parameters: thresholds are limited to
// 0.001 .. 0.9999 (the blur's upper bound is not), colours are 0..1 with
// the alpha given, and a spread below 1 counts as 1.
TEST(SdfUniforms, ThresholdsColoursAndDistances)
{
    FontEffectParams e;   // thickness 0, glow 0 .. 32, outline distance 1
    e.coreColour = 0xFF0000FF;
    e.coreAlpha = 0.5f;
    e.dropShadowSoftness = 4;
    SdfUniforms u = Font_SDFUniforms(e, 8, 512, 256);
    EXPECT_FLOAT_EQ(u.distUV[0], 25.6f);   // 512 x 0.05
    EXPECT_FLOAT_EQ(u.distUV[1], 12.8f);
    EXPECT_FLOAT_EQ(u.coreThreshold, 0.5f);
    EXPECT_FLOAT_EQ(u.outlineThreshold, 0.4375f);   // 1 - (1/16 + 0.5)
    EXPECT_FLOAT_EQ(u.glowMinMax[0], 0.001f);       // 1 - (2 + 0.5), limited
    EXPECT_FLOAT_EQ(u.glowMinMax[1], 0.5f);
    EXPECT_FLOAT_EQ(u.blurMinMax[0], 0.375f);
    EXPECT_FLOAT_EQ(u.blurMinMax[1], 0.625f);
    EXPECT_EQ(std::vector<float>(u.coreColour, u.coreColour + 4), (std::vector<float>{1, 0, 0, 0.5f}));
    e.thickness = -32;
    e.dropShadowSoftness = 0;
    u = Font_SDFUniforms(e, 8, 512, 256);
    EXPECT_FLOAT_EQ(u.coreThreshold, 0.9999f);   // 1 - (-2 + 0.5), limited
    EXPECT_FLOAT_EQ(u.blurMinMax[1], 2.5f);      // not limited
    EXPECT_FLOAT_EQ(Font_SDFUniforms(e, 0, 10, 10).distUV[0], 4.0f);
}

} // namespace
