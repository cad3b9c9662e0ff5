// Text as a game draws it: a game file with a box font (white rectangles 6
// wide and 15 high advancing 10, on a TPAG/TXTR sheet) run by vantor on the
// CPU Vulkan device draws from its Draw GUI event; the presented frame, read back
// through PIL, shows each glyph on the pixels its alignment, angle and scale
// give. What the font built-ins answer is printed by the game.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/FontWriter.h"
#include "tests/support/KvlText.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace font_game_test {
namespace {

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

// One call: arguments pushed last first (a leading quote makes a string),
// the result dropped, or printed after a label.
std::string Call(const std::string& name, const std::vector<std::string>& args, const char* label = nullptr)
{
    std::ostringstream out;
    for (size_t i = args.size(); i-- > 0;) {
        if (!args[i].empty() && args[i][0] == '"') out << "    push.s " << args[i] << "\n    conv.s.v\n";
        else out << "    push.d " << args[i] << "\n    conv.d.v\n";
    }
    out << "    call.i " << name << "(" << args.size() << ")\n";
    if (label) out << "    push.s \"" << label << " {0}\"\n    conv.s.v\n    call.i show_debug_message(2)\n";
    out << "    popz.v\n";
    return out.str();
}

class FontGameTest : public VantorGameTest {
protected:
    PresentedFrame frame;
    VantorRunResult result;

    // Runs the drawing with the box font as font 0 and the sprite
    // spr_glyphs (10 x 15), whose two frames are the box font's "a" and "b"
    // images, as sprite 0.
    void RunDrawing(const std::string& drawing)
    {
        CGameWriter writer;
        WriterFontSheet sheet;
        WriterFont box = FontWriter_BoxFont(u" abAV01<>nody", 6, 15, 10, sheet);
        box.name = "fnt_box";
        box.glyphs[4].kerns = {{'A', -4}};
        WriterSprite sprite;
        sprite.name = "spr_glyphs";
        sprite.width = 10;
        sprite.height = 15;
        std::vector<WriterPageEntry> frameEntries;
        for (int k = 1; k <= 2; ++k) {
            WriterPageEntry e;
            e.x = box.glyphs[size_t(k)].x;
            e.y = 2;
            e.width = e.cropWidth = 6;
            e.height = e.cropHeight = e.fullHeight = 15;
            e.fullWidth = 10;
            frameEntries.push_back(e);
            WriterPageEntry frame;
            frame.tpagAt = SpriteWriter_TpagEntryAt(3, size_t(k));
            sprite.frames.push_back(frame);
        }
        SpriteWriter_Write(writer, {sprite});
        FontWriter_Write(writer, {box}, {sheet}, frameEntries);
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const std::string cleared = Call("draw_clear", {"0"}) + Call("draw_set_colour", {"16777215"});
        Vantor_AddOneRoom(writer, {Vantor_CreateGuiPainter(writer, "o_painter", cleared + drawing)});
        const std::string frames = dir + "/frames";
        ASSERT_EQ(std::system(("mkdir -p '" + frames + "'").c_str()), 0);
        result = run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        ASSERT_TRUE(frame.Read(frames, 1)) << result.output;
    }
    // The white pixels' box inside an area.
    std::vector<int> Ink(int x0, int y0, int x1, int y1) const { return frame.Bounds(kWhite, x0, y0, x1, y1); }
};

TEST_F(FontGameTest, AlignmentPlacesBoxGlyphsOnExactPixels)
{
    std::string d = Call("draw_set_font", {"0"});
    d += Call("draw_text", {"20", "20", "\"ab\""});
    d += Call("draw_set_halign", {"1"}) + Call("draw_text", {"200", "20", "\"ab\""});
    d += Call("draw_set_halign", {"2"}) + Call("draw_text", {"300", "20", "\"ab\""});
    d += Call("draw_set_halign", {"0"});
    // Three lines, separation 20, line height 15: middle moves up 7 + 20,
    // bottom 15 + 40; the colour form moves up 20 x 3 / 2.
    d += Call("draw_set_valign", {"1"}) + Call("draw_text_ext", {"400", "100", "\"a\\na\\na\"", "20", "-1"});
    d += Call("draw_set_valign", {"2"}) + Call("draw_text_ext", {"500", "100", "\"a\\na\\na\"", "20", "-1"});
    d += Call("draw_set_valign", {"1"}) +
         Call("draw_text_ext_colour", {"20", "300", "\"a\\na\\na\"", "20", "-1", "16777215", "16777215", "16777215", "16777215", "1"});
    d += Call("draw_set_valign", {"0"});
    // Kerning: V after A starts 4 pixels earlier.
    d += Call("draw_text", {"100", "200", "\"AV\""});
    ASSERT_NO_FATAL_FAILURE(RunDrawing(d));

    EXPECT_EQ(Ink(0, 0, 120, 60), (std::vector<int>{20, 20, 36, 35}));
    EXPECT_EQ(frame.CountIn(kWhite, 0, 0, 120, 60), 2 * 6 * 15);
    EXPECT_EQ(frame.At(26, 25), kBlack);   // between the glyphs
    EXPECT_EQ(Ink(150, 0, 250, 60), (std::vector<int>{190, 20, 206, 35}));
    EXPECT_EQ(Ink(250, 0, 350, 60), (std::vector<int>{280, 20, 296, 35}));
    EXPECT_EQ(Ink(380, 40, 460, 160), (std::vector<int>{400, 73, 406, 128}));
    EXPECT_EQ(frame.CountIn(kWhite, 380, 40, 460, 160), 3 * 6 * 15);
    EXPECT_EQ(Ink(480, 0, 560, 160), (std::vector<int>{500, 45, 506, 100}));
    EXPECT_EQ(Ink(0, 240, 100, 360), (std::vector<int>{20, 270, 26, 325}));
    EXPECT_EQ(frame.CountIn(kWhite, 0, 240, 100, 360), 3 * 6 * 15);
    EXPECT_EQ(Ink(80, 180, 160, 240), (std::vector<int>{100, 200, 112, 215}));
    EXPECT_EQ(frame.At(106, 207), kWhite);   // the second box starts at 106
}

TEST_F(FontGameTest, RotatedAndScaledTextKeepsItsPixels)
{
    std::string d = Call("draw_set_font", {"0"});
    // At 90 degrees the glyphs' x axis points up the screen.
    d += Call("draw_text_transformed", {"100", "400", "\"ab\"", "1", "1", "90"});
    d += Call("draw_text_transformed", {"300", "400", "\"a\"", "2", "2", "0"});
    ASSERT_NO_FATAL_FAILURE(RunDrawing(d));
    EXPECT_EQ(Ink(60, 340, 160, 440), (std::vector<int>{100, 384, 115, 400}));
    EXPECT_EQ(frame.CountIn(kWhite, 60, 340, 160, 440), 2 * 6 * 15);
    EXPECT_EQ(frame.At(105, 392), kBlack);   // between the glyphs
    EXPECT_EQ(Ink(250, 350, 400, 470), (std::vector<int>{300, 400, 312, 430}));
    EXPECT_EQ(frame.CountIn(kWhite, 250, 350, 400, 470), 12 * 30);
}

TEST_F(FontGameTest, ColourFormsBlendAcrossTheLineAndTakeTheirAlpha)
{
    std::string d = Call("draw_set_font", {"0"});
    // Red on the left end, blue on the right, over ten glyphs.
    d += Call("draw_text_colour", {"20", "20", "\"aaaaaaaaaa\"", "255", "16711680", "16711680", "255", "1"});
    d += Call("draw_text_colour", {"20", "100", "\"a\"", "65280", "65280", "65280", "65280", "0.5"});
    ASSERT_NO_FATAL_FAILURE(RunDrawing(d));
    auto near = [](uint32_t got, uint32_t want, int tolerance) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = int((got >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
            if (a - b > tolerance || b - a > tolerance) return false;
        }
        return true;
    };
    // The end pixels sit a little inside the corner colours' quads.
    EXPECT_PRED3(near, frame.At(20, 27), 0xFF0000FFu, 6) << std::hex << frame.At(20, 27);
    EXPECT_PRED3(near, frame.At(115, 27), 0xFFFF0000u, 6) << std::hex << frame.At(115, 27);
    // Green at alpha 0.5 over black.
    const uint32_t g = (frame.At(22, 105) >> 8) & 0xFF;
    EXPECT_TRUE(g == 127 || g == 128) << g;
}

TEST_F(FontGameTest, HighscoreTableDrawsNamesAtTheLeftAndScoresRightAligned)
{
    // Rows (210 - 10) / 10 = 20 apart: "ab" 10 and "b" 1 added to a cleared
    // table, then eight "<nobody>" places of 0.
    std::string d = Call("draw_set_font", {"0"}) + Call("highscore_clear", {});
    d += Call("highscore_add", {"\"ab\"", "10"}) + Call("highscore_add", {"\"b\"", "1"});
    d += Call("draw_highscore", {"10", "10", "300", "210"});
    ASSERT_NO_FATAL_FAILURE(RunDrawing(d));
    struct Row { const char* name; const char* score; };
    const Row rows[] = {{"ab", "10"}, {"b", "1"}, {"<nobody>", "0"}, {"<nobody>", "0"}, {"<nobody>", "0"},
                        {"<nobody>", "0"}, {"<nobody>", "0"}, {"<nobody>", "0"}, {"<nobody>", "0"}, {"<nobody>", "0"}};
    for (int k = 0; k < 10; ++k) {
        const int y = 10 + 20 * k, names = int(std::strlen(rows[k].name)), digits = int(std::strlen(rows[k].score));
        EXPECT_EQ(Ink(0, y, 150, y + 20), (std::vector<int>{10, y, 10 + 10 * (names - 1) + 6, y + 15})) << "name of place " << k + 1;
        EXPECT_EQ(frame.CountIn(kWhite, 0, y, 150, y + 20), names * 6 * 15) << "name of place " << k + 1;
        EXPECT_EQ(Ink(150, y, 640, y + 20), (std::vector<int>{300 - 10 * digits, y, 296, y + 15})) << "score of place " << k + 1;
        EXPECT_EQ(frame.CountIn(kWhite, 150, y, 640, y + 20), digits * 6 * 15) << "score of place " << k + 1;
    }
    EXPECT_EQ(frame.CountIn(kWhite, 0, 210, 640, 480), 0);
}

TEST_F(FontGameTest, SpriteFontSpacesOnlyAdvance)
{
    // Not proportional, separation 2: every glyph, the added space too,
    // advances 12; the frames are drawn where the glyphs sit.
    std::string d = "    push.d 2\n    conv.d.v\n    push.d 0\n    conv.d.v\n    push.s \"ab\"\n    conv.s.v\n"
                    "    push.d 0\n    conv.d.v\n    call.i font_add_sprite_ext(4)\n    call.i draw_set_font(1)\n    popz.v\n";
    d += Call("draw_text", {"100", "100", "\"a b\""});
    ASSERT_NO_FATAL_FAILURE(RunDrawing(d));
    EXPECT_EQ(Ink(60, 60, 200, 160), (std::vector<int>{100, 100, 130, 115}));
    EXPECT_EQ(frame.CountIn(kWhite, 60, 60, 200, 160), 2 * 6 * 15);
    EXPECT_EQ(frame.CountIn(kWhite, 106, 60, 124, 160), 0);
}

TEST_F(FontGameTest, BuiltinsAnswerAndADeletedFontFallsBackToTheDefault)
{
    std::string d = Call("draw_set_font", {"0"});
    d += Call("string_width", {"\"ab\""}, "width") + Call("string_height", {"\"a\\na\""}, "height");
    d += Call("string_width_ext", {"\"ab ab\"", "0", "25"}, "wrapped") + Call("string_height_ext", {"\"ab ab\"", "20", "25"}, "wrapped");
    d += Call("font_exists", {"0"}, "exists") + Call("font_get_name", {"0"}, "name");
    d += Call("draw_set_halign", {"5"}) + Call("draw_get_halign", {}, "halign");
    d += Call("font_delete", {"0"}, "deleted") + Call("font_exists", {"0"}, "exists") + Call("font_get_name", {"0"}, "name");
    d += Call("draw_set_font", {"0"}) + Call("string_width", {"\"ab\""}, "width");
    d += Call("draw_text", {"20", "20", "\"AB\""});
    ASSERT_NO_FATAL_FAILURE(RunDrawing(d));
    const std::string expected = "width 20\nheight 30\nwrapped 20\nwrapped 35\nexists 1\nname fnt_box\nhalign 0\ndeleted 1\n"
                                 "exists 0\nname <undefined>\nwidth 18\n";
    EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
    // The default font draws: its glyphs' ink lies within two 9-pixel cells
    // of a 21-pixel line.
    const std::vector<int> ink = Ink(0, 0, 100, 80);
    EXPECT_GE(ink[0], 20);
    EXPECT_LE(ink[2], 38);
    EXPECT_GE(ink[1], 20);
    EXPECT_LE(ink[3], 41);
    EXPECT_GT(frame.CountIn(kWhite, 0, 0, 100, 80), 10);
}

// What FreeType itself draws for a line of text at (x, y): each glyph's
// FT_Render_Glyph bitmap at its pen position (kerned, advanced by the rounded
// advance), composed over black as the blend does.
struct PeerText {
    std::vector<int> coverage = std::vector<int>(size_t(PresentedFrame::W * PresentedFrame::H), 0);
    void Draw(const char* file, int points, int x, int y, const std::u32string& text)
    {
        FT_Library library;
        FT_Face face;
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, file, 0, &face), 0);
        ASSERT_EQ(FT_Set_Char_Size(face, 0, points * 64, 96, 96), 0);
        const FT_Pos ascender = face->size->metrics.ascender;
        FT_UInt previous = 0;
        for (char32_t c : text) {
            const FT_UInt index = FT_Get_Char_Index(face, c);
            if (previous) {
                FT_Vector k;
                FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &k);
                x += int(k.x >> 6);
            }
            previous = index;
            ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_DEFAULT), 0);
            ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
            const FT_Bitmap& b = face->glyph->bitmap;
            const int left = x + int((face->glyph->metrics.horiBearingX + 63) >> 6);
            const int top = y + int((ascender - face->glyph->metrics.horiBearingY + 63) >> 6);
            for (unsigned r = 0; r < b.rows; ++r)
                for (unsigned col = 0; col < b.width; ++col) {
                    int& v = coverage[size_t((top + int(r)) * PresentedFrame::W + left + int(col))];
                    const int a = b.buffer[int(r) * b.pitch + int(col)];
                    v = v + (a * (255 - v) + 127) / 255;
                }
            x += int((face->glyph->metrics.horiAdvance + 63) >> 6);
        }
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    // The largest difference from the frame's red channel over the area.
    int MaxDifference(const PresentedFrame& f, int x0, int y0, int x1, int y1) const
    {
        int worst = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                worst = std::max(worst, std::abs(int(f.At(x, y) & 0xFF) - coverage[size_t(y * PresentedFrame::W + x)]));
        return worst;
    }
};

const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string SetPageSize(int size)
{
    return "    push.i.e " + std::to_string(size) + "\n    conv.i.v\n    pop.v.v builtin.$font_texture_page_size$\n";
}

std::string AddDejaVu()
{
    return "    push.d 127\n    conv.d.v\n    push.d 32\n    conv.d.v\n    push.d 0\n    conv.d.v\n    push.d 0\n    conv.d.v\n"
           "    push.d 16\n    conv.d.v\n    push.s \"DejaVuSans\"\n    conv.s.v\n    call.i font_add(6)\n"
           "    call.i draw_set_font(1)\n    popz.v\n";
}

TEST_F(FontGameTest, AddedFontGlyphsAreFreeTypesOwnBitmaps)
{
    // The second line has more distinct glyphs than a 64 x 64 cache has
    // cells: cells used this frame are recycled, each after a flush.
    std::string d = AddDejaVu() + Call("draw_text", {"20", "20", "\"AVWag, fly!\""});
    d += SetPageSize(64) + AddDejaVu() + Call("draw_text", {"20", "100", "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\""});
    // A cache smaller than one glyph: logged, nothing drawn.
    d += SetPageSize(8) + AddDejaVu() + Call("draw_text", {"20", "200", "\"AB\""});
    // Above U+FFFF: the U+25AF glyph.
    d += SetPageSize(1024) + AddDejaVu() + Call("draw_text", {"20", "300", "\"\xf0\x9f\x98\x80\""});
    ASSERT_NO_FATAL_FAILURE(RunDrawing(d));
    PeerText peer;
    peer.Draw(kDejaVuSans, 16, 20, 20, U"AVWag, fly!");
    peer.Draw(kDejaVuSans, 16, 20, 100, U"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    peer.Draw(kDejaVuSans, 16, 20, 300, U"\u25AF");
    EXPECT_LE(peer.MaxDifference(frame, 0, 0, 640, 480), 1);
    EXPECT_GT(frame.CountIn(kWhite, 0, 90, 640, 140), 100);
    EXPECT_EQ(frame.CountIn(kBlack, 0, 190, 640, 240), 640 * 50);
    EXPECT_NE(result.output.find("ERROR: Font cache too small for font glyph - cache size is 8x8"), std::string::npos)
        << result.output;
}

} // namespace
} // namespace font_game_test
