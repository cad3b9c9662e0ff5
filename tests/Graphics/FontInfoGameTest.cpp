// font_get_info run by vantor: a font of the game file described as a
// struct (its properties, effect parameters and glyphs by character, the
// glyph of character 0 under "NP" and its position, kerning pairs), and the
// reference error for an index past the table.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/FontWriter.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace font_info_game_test {
namespace {

class FontInfoGame : public ScriptedGame {};

// fnt_info: glyphs for characters 0, 'a' (kerning after ' ' and 'b') and
// U+00E9, on a sheet of its own.
void AddFont(CGameWriter& w)
{
    WriterFont f;
    f.name = "fnt_info";
    f.size = 14;
    f.italic = true;
    f.ascenderOffset = 3;
    f.ascender = 11;
    f.sheet = 0;
    WriterGlyph zero = FontWriter_Glyph(0, 3, 4, 5);
    zero.x = 1;
    zero.y = 2;
    zero.offset = 1;
    zero.yOffset = 2;
    WriterGlyph a = FontWriter_Glyph(u'a', 6, 7, 8);
    a.x = 8;
    a.kerns = {{u' ', 3}, {u'b', -2}};
    WriterGlyph e = FontWriter_Glyph(0xE9, 5, 7, 6);
    e.x = 16;
    f.glyphs = {zero, a, e};
    WriterFontSheet sheet;
    sheet.width = 32;
    sheet.height = 16;
    sheet.pixels.assign(size_t(sheet.width * sheet.height), 0xFFFFFFFFu);
    FontWriter_Write(w, {f}, {sheet});
}

TEST_F(FontInfoGame, AFontIsDescribedWithItsGlyphsByCharacter)
{
    Script s;
    s.Set("info", "font_get_info", {"0"}).Set("glyphs", "struct_get", {"$info", "'glyphs'"});
    for (const char* member : {"name", "size", "ascenderOffset", "ascender", "italic", "bold", "freetype", "sdfEnabled"})
        s.Print(member, "struct_get", {"$info", "'" + std::string(member) + "'"});
    s.Set("effects", "struct_get", {"$info", "'effectParams'"})
        .Print("glowEnd", "struct_get", {"$effects", "'glowEnd'"})
        .Print("coreColour", "struct_get", {"$effects", "'coreColour'"});
    s.Set("np0", "struct_get", {"$glyphs", "'NP0'"}).Set("ga", "struct_get", {"$glyphs", "'a'"}).Set("ge", "struct_get", {"$glyphs", "'\u00e9'"});
    for (const char* member : {"char", "x", "y", "w", "h", "shift", "offset", "yoffset"}) s.Print(std::string("np0_") + member, "struct_get", {"$np0", "'" + std::string(member) + "'"});
    s.Print("a_char", "struct_get", {"$ga", "'char'"})
        .Print("a_x", "struct_get", {"$ga", "'x'"})
        .Print("a_kerning", "struct_get", {"$ga", "'kerning'"})
        .Print("e_char", "struct_get", {"$ge", "'char'"})
        .Print("e_w", "struct_get", {"$ge", "'w'"})
        .Print("bad", "font_get_info", {"1"});
    Run(s, AddFont);
    const std::map<std::string, std::string> want = {
        // "name" is the face name the font was made from; flags print as 1 and 0.
        {"name", "Box"}, {"size", "14"}, {"ascenderOffset", "3"}, {"ascender", "11"}, {"italic", "1"}, {"bold", "0"},
        {"freetype", "0"}, {"sdfEnabled", "0"}, {"glowEnd", "32"}, {"coreColour", "4294967295"},
        {"np0_char", "0"}, {"np0_x", "1"}, {"np0_y", "2"}, {"np0_w", "3"}, {"np0_h", "4"}, {"np0_shift", "5"}, {"np0_offset", "1"},
        {"np0_yoffset", "2"}, {"a_char", "97"}, {"a_x", "8"}, {"a_kerning", "[ 32,3,98,-2 ]"}, {"e_char", "233"}, {"e_w", "5"}};
    for (const auto& [label, value] : want) EXPECT_EQ(printed[label], value) << label << "\n" << result.output;
    EXPECT_EQ(printed.count("bad"), 0u) << result.output;
    EXPECT_NE(result.output.find("font_get_info argument 1 invalid reference to (font) - requested 1 max is 1"), std::string::npos)
        << result.output;
}

} // namespace
} // namespace font_info_game_test
