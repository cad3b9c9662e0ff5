// The colour built-ins and the primitives a script builds vertex by vertex,
// run by the vantor program on lavapipe: colour arithmetic and the draw
// alpha as the game reads them back, primitives drawn into surfaces and read
// back pixel by pixel (PIL for a whole saved surface), and the texture
// values draw_primitive_begin_texture refuses.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/Graphics_API/DirectX11/PeerTools.h"
#include "tests/support/FontWriter.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TextureImageWriter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace primitive_builtins_game_test {
namespace {

class PrimitiveBuiltinsGame : public ScriptedGame {};

TEST_F(PrimitiveBuiltinsGame, ColourArithmeticAndTheDrawAlpha)
{
    struct Case {
        const char* label;
        const char* function;
        std::vector<std::string> args;
        double expected;
    } cases[] = {
        // Channels are not clamped: 300 runs into green.
        {"rgb300", "make_colour_rgb", {"300", "0", "0"}, 300},
        {"red300", "colour_get_red", {"300"}, 44},
        // The sum passes 2^31 and wraps as an int32, without overflowing.
        {"rgbmax", "make_color_rgb", {"2147483647", "1", "0"}, -2147483393.0},
        {"hsvwhite", "make_colour_hsv", {"0", "0", "255"}, 0xFFFFFF},
        {"hsvred", "make_colour_hsv", {"0", "255", "255"}, 255},
        {"hsvgreen", "make_color_hsv", {"85", "255", "255"}, 0x00FF00},
        {"huered", "colour_get_hue", {"255"}, 0},
        {"hueblue", "color_get_hue", {"16711680"}, 170},
        {"valueblack", "colour_get_value", {"0"}, 0},
        {"satblack", "colour_get_saturation", {"0"}, 0},
        {"merged", "merge_colour", {"0", "16777215", "0.5"}, 0x808080},
    };
    Script s;
    for (const Case& c : cases) s.Print(c.label, c.function, c.args);
    // The draw alpha: clamped to 0..1, NaN as 0, truncated to a byte.
    const std::pair<const char*, const char*> alphas[] = {{"alpha2", "2"}, {"alphaneg", "-1"}, {"alphanan", "nan"}, {"alphahalf", "0.5"}};
    for (const auto& [label, value] : alphas) s.Do("draw_set_alpha", {value}).Print(label, "draw_get_alpha", {});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const Case& c : cases) {
        ASSERT_TRUE(printed.count(c.label)) << c.label << "\n" << result.output;
        EXPECT_EQ(std::stod(printed[c.label]), c.expected) << c.label;
    }
    const double expectedAlpha[] = {1, 0, 0, 127.0 / 255};
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(printed.count(alphas[i].first)) << alphas[i].first << "\n" << result.output;
        EXPECT_NEAR(std::stod(printed[alphas[i].first]), expectedAlpha[i], 0.005) << alphas[i].first;
    }
}

// Pixels of a 16 x 16 surface cleared to opaque blue: a red triangle of
// draw_vertex_colour, a green one whose alpha is NaN (so 0: nothing shows),
// a white fan in the draw colour, and a quad sampling another surface by
// its texture index, coordinates unmapped.
TEST_F(PrimitiveBuiltinsGame, PrimitivesDrawIntoSurfaces)
{
    Script s;
    s.Set("src", "surface_create", {"4", "4"})
        .Do("surface_set_target", {"$src"})
        .Do("draw_clear", {"65535"})   // red and green: the texels sampled
        .Do("surface_reset_target", {})
        .Set("t", "surface_get_texture", {"$src"})
        .Set("s", "surface_create", {"16", "16"})
        .Do("surface_set_target", {"$s"})
        .Do("draw_clear", {"16711680"})
        .Do("draw_primitive_begin", {"4"})
        .Do("draw_vertex_colour", {"0", "0", "255", "1"})
        .Do("draw_vertex_colour", {"8", "0", "255", "1"})
        .Do("draw_vertex_color", {"0", "8", "255", "1"})
        .Do("draw_primitive_end", {})
        .Do("draw_primitive_begin", {"4"})
        .Do("draw_vertex_colour", {"8", "8", "65280", "nan"})
        .Do("draw_vertex_colour", {"16", "8", "65280", "nan"})
        .Do("draw_vertex_colour", {"8", "16", "65280", "nan"})
        .Do("draw_primitive_end", {})
        .Do("draw_set_colour", {"16777215"})
        .Do("draw_primitive_begin", {"6"})
        .Do("draw_vertex", {"8", "0"})
        .Do("draw_vertex", {"16", "0"})
        .Do("draw_vertex", {"16", "4"})
        .Do("draw_vertex", {"8", "4"})
        .Do("draw_primitive_end", {})
        .Do("draw_primitive_begin_texture", {"5", "$t"})
        .Do("draw_vertex_texture", {"0", "12", "0", "0"})
        .Do("draw_vertex_texture", {"4", "12", "1", "0"})
        .Do("draw_vertex_texture_colour", {"0", "16", "0", "1", "16777215", "1"})
        .Do("draw_vertex_texture_color", {"4", "16", "1", "1", "16777215", "1"})
        .Do("draw_primitive_end", {})
        .Do("surface_reset_target", {})
        .Print("red", "surface_getpixel_ext", {"$s", "1", "1"})
        .Print("nan", "surface_getpixel_ext", {"$s", "9", "9"})
        .Print("white", "surface_getpixel_ext", {"$s", "12", "2"})
        .Print("sampled", "surface_getpixel_ext", {"$s", "1", "13"})
        .Print("blue", "surface_getpixel_ext", {"$s", "6", "13"});
    Run(s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(printed["red"], std::to_string(0xFF0000FFu)) << result.output;
    EXPECT_EQ(printed["nan"], std::to_string(0xFFFF0000u)) << result.output;
    EXPECT_EQ(printed["white"], std::to_string(0xFFFFFFFFu)) << result.output;
    EXPECT_EQ(printed["sampled"], std::to_string(0xFF00FFFFu)) << result.output;
    EXPECT_EQ(printed["blue"], std::to_string(0xFFFF0000u)) << result.output;
}

// A font whose page entry is the 8 x 4 rectangle at (4, 2) of a 16 x 8
// page: font_get_texture hands out the entry, and a primitive drawn with it
// samples that rectangle only. The surface is saved and read by PIL.
TEST_F(PrimitiveBuiltinsGame, APageEntryTextureSamplesItsRectangle)
{
    const int pw = 16, ph = 8;
    std::vector<uint32_t> page(size_t(pw * ph));
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) page[size_t(y * pw + x)] = 0xFF800000u | uint32_t(y * 30) << 8 | uint32_t(x * 15);
    auto prepare = [&](CGameWriter& w) {
        WriterFont font;
        font.name = "fnt_page";
        font.glyphs = {FontWriter_Glyph('a', 2, 2, 2)};
        font.sheet = 0;
        std::vector<CGameWriter::ChunkFix> fixes;
        std::vector<uint8_t> body = FontWriter_Body(w.version, {font}, 1, fixes);
        w.SetChunkWithFixes("FONT", std::move(body), std::move(fixes));
        WriterPageEntry e;
        e.x = 4;
        e.y = 2;
        e.width = e.cropWidth = e.fullWidth = 8;
        e.height = e.cropHeight = e.fullHeight = 4;
        WriterTexturePage p;
        p.image = TextureImage_WriteRawPixels(uint32_t(pw), uint32_t(ph), page.data());
        p.width = pw;
        p.height = ph;
        SpriteWriter_WritePages(w, {e}, {p});
    };
    Script s;
    s.Set("t", "font_get_texture", {"0"})
        .Set("s", "surface_create", {"8", "4"})
        .Do("surface_set_target", {"$s"})
        .Do("draw_clear_alpha", {"0", "0"})
        .Do("draw_primitive_begin_texture", {"6", "$t"})
        .Do("draw_vertex_texture", {"0", "0", "0", "0"})
        .Do("draw_vertex_texture", {"8", "0", "1", "0"})
        .Do("draw_vertex_texture", {"8", "4", "1", "1"})
        .Do("draw_vertex_texture", {"0", "4", "0", "1"})
        .Do("draw_primitive_end", {})
        .Do("surface_reset_target", {})
        .Do("surface_save", {"$s", "'entry.png'"});
    Run(s, prepare);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string png = Written("entry.png");
    ASSERT_FALSE(png.empty()) << result.output;
    std::string hex = "8 4 RGBA\n";
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint32_t c = page[size_t((y + 2) * pw + x + 4)];
            char b[9];
            std::snprintf(b, sizeof b, "%02x%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
            hex += b;
        }
    EXPECT_EQ(Peer_Run(kPeer + " png '" + png + "'").output, hex + "\n");
}

// Only textures the runtime holds are taken: a freed texture index and a
// number that is no entry it handed out raise the error, and nothing is read.
TEST_F(PrimitiveBuiltinsGame, TexturesTheRuntimeDoesNotHoldAreRefused)
{
    struct Case {
        const char* name;
        Script script;
    };
    std::vector<Case> cases;
    cases.push_back({"freed texture index", Script()
                                                .Set("s", "surface_create", {"4", "4"})
                                                .Set("t", "surface_get_texture", {"$s"})
                                                .Do("surface_free", {"$s"})
                                                .Do("draw_primitive_begin_texture", {"4", "$t"})});
    cases.push_back({"a number past the table", Script().Do("draw_primitive_begin_texture", {"4", "123456"})});
    cases.push_back({"a small free index", Script().Do("draw_primitive_begin_texture", {"4", "16000"})});
    cases.push_back({"a pointer to nothing", Script().Set("p", "ptr", {"123456"}).Do("draw_primitive_begin_texture", {"4", "$p"})});
    for (const Case& c : cases) {
        Run(c.script);
        EXPECT_NE(result.output.find("Illegal texture supplied."), std::string::npos) << c.name << "\n" << result.output;
        EXPECT_FALSE(result.signalled) << c.name;
    }
    // -1 is no texture and no error.
    Run(Script().Do("draw_primitive_begin_texture", {"4", "-1"}).Do("draw_primitive_end", {}));
    EXPECT_EQ(result.output.find("Illegal texture supplied."), std::string::npos) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace primitive_builtins_game_test
