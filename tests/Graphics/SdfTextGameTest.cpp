// Distance-field text in games run by vantor on the CPU Vulkan device. The
// game files carry the three SDF shaders as small test programs:
//   - "__qv_sdf_shader" paints its tw_SDF_Dist_UV uniform as red and green;
//   - "__qv_sdf_effect_shader" samples the glyph's distance (texel alpha) and
//     paints the core colour where it reaches the core threshold, the outline
//     colour where it reaches the outline threshold with the outline on, and
//     nothing elsewhere (or, in the struct games, paints its uniforms);
//   - "__qv_sdf_blur_shader" paints the shadow colour where the distance
//     reaches the blur's lower bound.
// So the frame shows which shader drew each pixel and with what uniforms.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/DxbcAssembler.h"
#include "tests/support/FontWriter.h"
#include "tests/support/KvlText.h"
#include "tests/support/ShaderRecordWriter.h"
#include "Files/Graphics/FontInternal.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace sdf_text_game_test {
namespace {

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;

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

// A float uniform of the pixel stage's constant buffer: byte offset and
// number of floats.
struct PsUniform {
    std::string name;
    int32_t offset, floats;
};

// A game shader: the WVP vertex stage and a pixel stage made of `code`
// (after its declarations; o0 is the colour, r0..r2 free, the glyph texture
// t0/s0 as "tw_BaseTexture" when it samples).
WriterShader GameShader(const std::string& name, const std::vector<PsUniform>& uniforms, bool samples, const std::string& code)
{
    ShaderRecordSpec vs;
    vs.cbuffers = {{"$Globals", 0, 320}};
    vs.uniforms = {{"tw_Matrices", 0, 0, 320, 5, 4, 4, 5}};
    vs.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    vs.byteCode = Dxbc_AssembleOrDie(WvpVS());
    ShaderRecordSpec ps;
    int32_t size = 0;
    for (const PsUniform& u : uniforms) {
        ps.uniforms.push_back({u.name, 0, u.offset, 4 * u.floats, 5, u.floats, 1, 0});
        size = std::max(size, (u.offset + 4 * u.floats + 15) / 16 * 16);
    }
    std::string text = "ps_4_0\n.isgn SV_Position 0 v0 xyzw sv=1 used=\n.isgn COLOR 0 v1 xyzw used=\n";
    text += samples ? ".isgn TEXCOORD 0 v2 xy\n" : ".isgn TEXCOORD 0 v2 xy used=\n";
    text += ".osgn SV_Target 0 o0 xyzw\ndcl_globalFlags refactoringAllowed\n";
    if (size > 0) {
        ps.cbuffers = {{"$Globals", 0, size}};
        text += "dcl_constantbuffer cb0[" + std::to_string(size / 16) + "], immediateIndexed\n";
    }
    if (samples) {
        ps.samplers = {{"tw_BaseTexture", 0}};
        text += "dcl_sampler s0, mode_default\ndcl_resource_texture2d (float,float,float,float) t0\ndcl_input_ps linear v2.xy\n";
    }
    text += "dcl_output o0.xyzw\ndcl_temps 3\n" + code + "ret\n";
    ps.byteCode = Dxbc_AssembleOrDie(text);
    WriterShader s;
    s.name = name;
    s.vertex = ShaderRecord_Write(vs);
    s.pixel = ShaderRecord_Write(ps);
    s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    return s;
}

// Paints (tw_SDF_Dist_UV, 0, 1).
WriterShader DistUvShader()
{
    return GameShader("__qv_sdf_shader", {{"tw_SDF_Dist_UV", 0, 2}}, false,
                      "mov o0.xy, cb0[0].xyxx\nmov o0.zw, l(0.0, 0.0, 0.0, 1.0)\n");
}

// Core and outline bands of the sampled distance.
WriterShader BandsShader()
{
    return GameShader("__qv_sdf_effect_shader",
                      {{"tw_SDF_Dist_UV", 0, 2},
                       {"tw_SDF_Core_Thresh", 16, 1},
                       {"tw_SDF_Outline_Thresh", 20, 1},
                       {"tw_SDF_DrawOutline", 24, 1},
                       {"tw_SDF_Core_Col", 32, 4},
                       {"tw_SDF_Outline_Col", 48, 4}},
                      true,
                      "sample r0.xyzw, v2.xyxx, t0.xyzw, s0\n"
                      "ge r1.x, r0.w, cb0[1].x\n"
                      "ge r1.y, r0.w, cb0[1].y\n"
                      "ne r1.z, cb0[1].z, l(0.0)\n"
                      "and r1.y, r1.y, r1.z\n"
                      "movc r2.xyzw, r1.yyyy, cb0[3].xyzw, l(0.0, 0.0, 0.0, 0.0)\n"
                      "movc o0.xyzw, r1.xxxx, cb0[2].xyzw, r2.xyzw\n");
}

// The shadow colour where the distance reaches the blur's lower bound.
WriterShader BlurShader()
{
    return GameShader("__qv_sdf_blur_shader", {{"tw_SDF_Blur_MinMax", 0, 2}, {"tw_SDF_Blur_Col", 16, 4}}, true,
                      "sample r0.xyzw, v2.xyxx, t0.xyzw, s0\n"
                      "ge r1.x, r0.w, cb0[0].x\n"
                      "movc o0.xyzw, r1.xxxx, cb0[1].xyzw, l(0.0, 0.0, 0.0, 0.0)\n");
}

// Paints (tw_SDF_Core_Thresh, first of tw_SDF_Glow_MinMax, red of
// tw_SDF_Glow_Col, 1): what the effect parameters became.
WriterShader ParamsShader()
{
    return GameShader("__qv_sdf_effect_shader",
                      {{"tw_SDF_Core_Thresh", 0, 1}, {"tw_SDF_Glow_MinMax", 8, 2}, {"tw_SDF_Glow_Col", 16, 4}}, false,
                      "mov o0.x, cb0[0].x\nmov o0.y, cb0[0].z\nmov o0.z, cb0[1].x\nmov o0.w, l(1.0)\n");
}

// A game's own shader painting blue.
WriterShader BlueShader()
{
    return GameShader("sh_blue", {}, false, "mov o0.xyzw, l(0.0, 0.0, 1.0, 1.0)\n");
}

std::string Call(const std::string& name, const std::vector<std::string>& args)
{
    std::string out;
    for (size_t i = args.size(); i-- > 0;) {
        if (!args[i].empty() && args[i][0] == '"') out += "    push.s " + args[i] + "\n    conv.s.v\n";
        else if (!args[i].empty() && args[i][0] == '@') out += KvlText_Op("push.v", "global.$" + args[i].substr(1) + "$");
        else out += "    push.d " + args[i] + "\n    conv.d.v\n";
    }
    return out + "    call.i " + name + "(" + std::to_string(args.size()) + ")\n    popz.v\n";
}

// font_enable_effects(font, 1, {members}): the struct made in global.$fx$.
std::string EnableEffects(int font, const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string out = KvlText_Op("call.i", "@@NewKVLObject@@(0)") + KvlText_Op("pop.v.v", "global.$fx$");
    for (const auto& [name, value] : members) out += Call("variable_struct_set", {"@fx", "\"" + name + "\"", value});
    return out + Call("font_enable_effects", {std::to_string(font), "1", "@fx"});
}

// A distance-field font of the given spread on sheet `sheet`.
WriterFont SdfFont(const std::string& name, int32_t spread, int32_t sheet, const std::vector<WriterGlyph>& glyphs)
{
    WriterFont f;
    f.name = name;
    f.spread = spread;
    f.sheet = sheet;
    f.glyphs = glyphs;
    return f;
}

class SdfTextGameTest : public VantorGameTest {
protected:
    PresentedFrame frame;

    // Runs `drawing` in the painter's Draw GUI event (after `create` in its
    // Create event) with the fonts, sheets and shaders given.
    void Run(const std::vector<WriterFont>& fonts, const std::vector<WriterFontSheet>& sheets,
             const std::vector<WriterShader>& shaders, const std::string& create, const std::string& drawing)
    {
        CGameWriter writer;
        FontWriter_Write(writer, fonts, sheets);
        if (!shaders.empty()) ShaderWriter_Write(writer, shaders);
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const std::string cleared = Call("draw_clear", {"0"}) + Call("draw_set_colour", {"16777215"});
        Vantor_AddOneRoom(writer, {Vantor_CreateGuiPainter(writer, "o_painter", cleared + drawing, create)});
        const std::string frames = dir + "/frames";
        ASSERT_EQ(std::system(("rm -rf '" + frames + "' && mkdir -p '" + frames + "'").c_str()), 0);
        const VantorRunResult r =
            run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(frame.Read(frames, 1)) << r.output;
    }

    // A box font of spread 8 on a 16 x 8 sheet (glyphs 4 x 4) draws "a" at
    // (100, 100), then a white rectangle; with or without the SDF shader.
    void RunBox(bool withShader)
    {
        WriterFontSheet sheet;
        WriterFont box = FontWriter_BoxFont(u" a", 4, 4, 6, sheet);
        box.name = "fnt_sdf";
        box.spread = 8;
        std::vector<WriterShader> shaders;
        if (withShader) shaders.push_back(DistUvShader());
        Run({box}, {sheet}, shaders, "",
            Call("draw_set_font", {"0"}) + Call("draw_text", {"100", "100", "\"a\""}) +
                Call("draw_rectangle", {"200", "100", "209", "109", "0"}));
    }
};

// Red and green within 1 of the expected bytes, blue 0, opaque.
bool Near(uint32_t pixel, int red, int green, int blue = 0)
{
    const int r = int(pixel & 0xFF), g = int((pixel >> 8) & 0xFF), b = int((pixel >> 16) & 0xFF), a = int(pixel >> 24);
    return std::abs(r - red) <= 1 && std::abs(g - green) <= 1 && std::abs(b - blue) <= 1 && a == 255;
}

TEST_F(SdfTextGameTest, TheSdfShaderDrawsWithItsUniformsAndIsLeftAfterwards)
{
    ASSERT_NO_FATAL_FAILURE(RunBox(true));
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
    ASSERT_NO_FATAL_FAILURE(RunBox(false));
    EXPECT_EQ(frame.At(94, 94), kWhite);   // the box's texels
    EXPECT_EQ(frame.At(91, 91), kBlack);   // the quad's clear border
    EXPECT_EQ(frame.At(204, 104), kWhite);
}

// Two fonts of spreads 4 and 12 on one 8 x 6 sheet, drawn in one frame:
// each draw sets the distance uniform of its own spread, 0.4 / spread texels
// of the sheet: (0.8, 0.6) and (0.267, 0.2).
TEST_F(SdfTextGameTest, EachDrawSetsTheDistanceOfItsFontsSpread)
{
    WriterFontSheet sheet;
    WriterFont four = FontWriter_BoxFont(u"a", 4, 2, 6, sheet);
    ASSERT_EQ(sheet.width, 8);
    ASSERT_EQ(sheet.height, 6);
    four.name = "fnt_spread4";
    four.spread = 4;
    WriterFont twelve = four;
    twelve.name = "fnt_spread12";
    twelve.spread = 12;
    ASSERT_NO_FATAL_FAILURE(Run({four, twelve}, {sheet}, {DistUvShader()}, "",
                                Call("draw_set_font", {"0"}) + Call("draw_text", {"100", "100", "\"a\""}) +
                                    Call("draw_set_font", {"1"}) + Call("draw_text", {"300", "100", "\"a\""}) +
                                    Call("draw_set_font", {"0"}) + Call("draw_text", {"500", "100", "\"a\""})));
    // A quad reaches from x - spread - 1.5 over 7 x 5 pixels: the image
    // (4 x 2) grown by 1 pixel and the font's half-texel inset on each side.
    // Its edges run through pixel centres, so the left and top columns are
    // drawn and the right and bottom ones are not: 286..292 x 86..90 for
    // spread 12 at (300, 100).
    EXPECT_TRUE(Near(frame.At(97, 96), 204, 153)) << std::hex << frame.At(97, 96);
    EXPECT_TRUE(Near(frame.At(289, 88), 68, 51)) << std::hex << frame.At(289, 88);
    EXPECT_TRUE(Near(frame.At(497, 96), 204, 153)) << std::hex << frame.At(497, 96);
    EXPECT_EQ(frame.Bounds(frame.At(289, 88), 250, 50, 350, 150), (std::vector<int>{286, 86, 293, 91}));
}

// The glyph sheet of the effect games (20 x 12): "a" at (2, 2), 8 x 8, whose
// columns hold the distances 255, 255, 200, 200, 100, 100, 20, 20 (alpha;
// the core threshold 0.5 takes the first four); "b" at (12, 2), a solid
// 4 x 8 block of distance 255. Spread 8: column c of a glyph drawn at x
// lands on pixel x - 8 + c, and likewise the rows.
WriterFontSheet EffectSheet()
{
    WriterFontSheet s;
    s.width = 20;
    s.height = 12;
    s.pixels.assign(size_t(s.width * s.height), 0x00FFFFFFu);
    const uint32_t ramp[8] = {255, 255, 200, 200, 100, 100, 20, 20};
    for (int y = 2; y < 10; ++y) {
        for (int c = 0; c < 8; ++c) s.pixels[size_t(y * s.width + 2 + c)] = ramp[c] << 24 | 0xFFFFFFu;
        for (int c = 0; c < 4; ++c) s.pixels[size_t(y * s.width + 12 + c)] = 0xFFFFFFFFu;
    }
    return s;
}

std::vector<WriterGlyph> EffectGlyphs()
{
    WriterGlyph a = FontWriter_Glyph('a', 8, 8, 10), b = FontWriter_Glyph('b', 4, 8, 6);
    a.x = 2;
    a.y = 2;
    b.x = 12;
    b.y = 2;
    return {a, b};
}

// Fonts with effects draw with the effects shader, their thresholds from
// thickness and outline distance (h = 1 / 16 at spread 8): outline
// distance 4 gives the outline band the distances 100 (threshold 0.25);
// thickness 4 moves the core threshold to 0.25 and the outline's to the
// lower limit 0.001; without the outline only the core is drawn.
TEST_F(SdfTextGameTest, TheEffectsShaderDrawsCoreAndOutlineBands)
{
    const std::vector<WriterGlyph> glyphs = EffectGlyphs();
    const std::vector<WriterFont> fonts = {SdfFont("fnt_outline", 8, 0, glyphs), SdfFont("fnt_thick", 8, 0, glyphs),
                                           SdfFont("fnt_core", 8, 0, glyphs)};
    const std::string green = std::to_string(0x00FF00), blue = std::to_string(0xFF0000);
    const std::string create =
        EnableEffects(0, {{"coreColour", green}, {"outlineEnable", "1"}, {"outlineDistance", "4"}, {"outlineColour", blue}}) +
        EnableEffects(1, {{"coreColour", green}, {"thickness", "4"}, {"outlineEnable", "1"}, {"outlineDistance", "4"},
                          {"outlineColour", blue}}) +
        EnableEffects(2, {{"coreColour", green}, {"outlineDistance", "4"}, {"outlineColour", blue}});
    std::string drawing;
    for (int f = 0; f < 3; ++f)
        drawing += Call("draw_set_font", {std::to_string(f)}) + Call("draw_text", {std::to_string(100 + 100 * f), "100", "\"a\""});
    ASSERT_NO_FATAL_FAILURE(Run(fonts, {EffectSheet()}, {DistUvShader(), BandsShader(), BlurShader()}, create, drawing));

    struct Band {
        int x0, x1;   // area searched
        std::vector<int> core, outline;
    };
    const Band bands[] = {
        {50, 150, {92, 92, 96, 100}, {96, 92, 98, 100}},
        {150, 250, {192, 92, 198, 100}, {198, 92, 200, 100}},
        {250, 350, {292, 92, 296, 100}, {640, 480, 0, 0}},
    };
    for (const Band& b : bands) {
        SCOPED_TRACE(b.x0);
        EXPECT_EQ(frame.Bounds(kGreen, b.x0, 50, b.x1, 150), b.core);
        EXPECT_EQ(frame.Bounds(kBlue, b.x0, 50, b.x1, 150), b.outline);
        EXPECT_EQ(frame.CountIn(kGreen, b.x0, 50, b.x1, 150) + frame.CountIn(kBlue, b.x0, 50, b.x1, 150) +
                      frame.CountIn(kBlack, b.x0, 50, b.x1, 150),
                  (b.x1 - b.x0) * 100);
    }
}

// With a drop shadow the blur shader draws the text offset by (2, 2) first,
// in the shadow colour, and the effects shader draws the text over it: the
// shadow shows only where the core does not cover it. draw_text_transformed
// at scale 2 scales the offset with the text. A game shader set with
// shader_set draws the text itself, once: no shadow pass.
TEST_F(SdfTextGameTest, TheShadowIsDrawnFirstAndOffsetUnlessAGameShaderIsSet)
{
    const std::vector<WriterGlyph> glyphs = EffectGlyphs();
    const std::string create = EnableEffects(0, {{"coreColour", std::to_string(0x00FF00)},
                                                 {"dropShadowEnable", "1"},
                                                 {"dropShadowOffsetX", "2"},
                                                 {"dropShadowOffsetY", "2"},
                                                 {"dropShadowColour", std::to_string(0x0000FF)}});
    const std::string drawing = Call("draw_set_font", {"0"}) + Call("draw_text", {"100", "100", "\"b\""}) +
                                Call("draw_text_transformed", {"300", "100", "\"b\"", "2", "2", "0"}) +
                                Call("shader_set", {"0"}) + Call("draw_text", {"500", "100", "\"b\""}) +
                                Call("shader_set", {"-1"}) + Call("draw_rectangle", {"500", "300", "509", "309", "0"});
    ASSERT_NO_FATAL_FAILURE(Run({SdfFont("fnt_shadow", 8, 0, glyphs)}, {EffectSheet()},
                                {BlueShader(), DistUvShader(), BandsShader(), BlurShader()}, create, drawing));

    // Scale 1: the quad 90.5..97.5 x 90.5..101.5 starts on texel 10.5 of
    // the sheet, so each pixel centre samples one texel centre: the core
    // 92..95 x 92..99, the shadow's 94..97 x 94..101.
    EXPECT_EQ(frame.Bounds(kGreen, 50, 50, 150, 150), (std::vector<int>{92, 92, 96, 100}));
    EXPECT_EQ(frame.CountIn(kGreen, 50, 50, 150, 150), 4 * 8);
    EXPECT_EQ(frame.Bounds(kRed, 50, 50, 150, 150), (std::vector<int>{94, 94, 98, 102}));
    EXPECT_EQ(frame.CountIn(kRed, 50, 50, 150, 150), 2 * 6 + 4 * 2);
    // Scale 2: the quad is 281.5..294.5 x 81.5..102.5 (the image grown by
    // 1 texel, scaled, plus the unscaled inset), so 7 x 11 texels span
    // 13 x 21 pixels. The distance reaches 0.5 on columns 284..291 and rows
    // 84..99; at the four corners of that block the filtered distance is the
    // product of the two edge fractions (0.62 x 0.57 = 0.35), below 0.5. The
    // shadow is the same shape 4 pixels further on; the red left showing is
    // its 124 pixels less the 46 the core covers.
    EXPECT_EQ(frame.Bounds(kGreen, 250, 50, 350, 150), (std::vector<int>{284, 84, 292, 100}));
    EXPECT_EQ(frame.CountIn(kGreen, 250, 50, 350, 150), 8 * 16 - 4);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{284, 84}, {291, 84}, {284, 99}})
        EXPECT_EQ(frame.At(x, y), kBlack) << x << "," << y;
    EXPECT_EQ(frame.At(291, 99), kRed);   // the shadow shows in the core's corner
    EXPECT_EQ(frame.Bounds(kRed, 250, 50, 350, 150), (std::vector<int>{288, 88, 296, 104}));
    EXPECT_EQ(frame.CountIn(kRed, 250, 50, 350, 150), (8 * 16 - 4) - (4 * 12 - 2));
    // The game shader paints the glyph's whole quad (90.5..97.5 x
    // 90.5..101.5: pixels 490..496 x 90..100) blue, once.
    EXPECT_EQ(frame.Bounds(kBlue, 450, 50, 550, 150), (std::vector<int>{490, 90, 497, 101}));
    EXPECT_EQ(frame.CountIn(kBlue, 450, 50, 550, 150), 7 * 11);
    EXPECT_EQ(frame.CountIn(kRed, 450, 50, 550, 150), 0);
    EXPECT_EQ(frame.At(504, 304), kWhite);   // the built-in shader after shader_set(-1)
}

// font_enable_effects reads the struct's members with their limits; the
// effects shader paints what the uniforms became (spread 40, h = 1 / 80):
// red the core threshold 1 - (thickness / 80 + 0.5), green the glow's lower
// bound 1 - ((thickness + glow end) / 80 + 0.5), blue the glow colour's red.
TEST_F(SdfTextGameTest, EffectStructsAreReadWithTheirLimits)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> members;
        int red, green, blue;
    };
    const Case cases[] = {
        // Defaults: thickness 0, glow end 32, glow colour white.
        {"defaults", {}, 128, 26, 255},
        // 100 is stored as 32: 0.1; the glow bound (32 + 32) is at its limit.
        {"thickness 100", {{"thickness", "100"}}, 26, 0, 255},
        // -100 is stored as -32: 0.9 (not 0.9999); the glow bound 0.5.
        {"thickness -100", {{"thickness", "-100"}}, 230, 128, 255},
        // A glow end of -5 is stored as 0: 0.5 (not 0.5625).
        {"glow end -5", {{"glowEnd", "-5"}}, 128, 128, 255},
        // "glowColour" wins over "glowColor"; alone, "glowColor" is read.
        {"both colour forms", {{"glowColor", "192"}, {"glowColour", "32"}}, 128, 26, 32},
        {"american form", {{"glowColor", "192"}}, 128, 26, 192},
    };
    WriterFontSheet sheet;
    WriterFont box = FontWriter_BoxFont(u"a", 4, 4, 6, sheet);
    std::vector<WriterFont> fonts;
    std::string create, drawing;
    const int n = int(std::size(cases));
    for (int i = 0; i < n; ++i) {
        WriterFont f = box;
        f.name = "fnt_case" + std::to_string(i);
        f.spread = 40;
        fonts.push_back(f);
        create += EnableEffects(i, cases[i].members);
        drawing += Call("draw_set_font", {std::to_string(i)}) + Call("draw_text", {std::to_string(60 + 80 * i), "100", "\"a\""});
    }
    ASSERT_NO_FATAL_FAILURE(Run(fonts, {sheet}, {ParamsShader()}, create, drawing));
    for (int i = 0; i < n; ++i) {
        // Quads from x - 41.5 over 7 pixels.
        const uint32_t p = frame.At(60 + 80 * i - 38, 62);
        EXPECT_TRUE(Near(p, cases[i].red, cases[i].green, cases[i].blue)) << cases[i].what << ": " << std::hex << p;
    }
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
} // namespace sdf_text_game_test
