// The seed corpora of the FONT chunk and text layout fuzz targets are the
// writers' output. This test checks that the committed seeds still equal
// what the writers make; with VANTOR_WRITE_FUZZ_SEEDS=1 it writes them anew.
#include "tests/support/FontWriter.h"
#include "tests/support/FuzzSeeds.h"

#include <gtest/gtest.h>
#include <string>

namespace font_fuzz_seed_test {
namespace {

using Seeds = FuzzSeedMap;

// Byte 0 the bytecode version, then the game file.
std::vector<uint8_t> Image(int version, const std::vector<WriterFont>& fonts, const std::vector<WriterFontSheet>& sheets = {})
{
    CGameWriter writer(version);
    FontWriter_Write(writer, fonts, sheets);
    std::vector<uint8_t> out = {uint8_t(version)};
    const std::vector<uint8_t> file = writer.Build();
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

Seeds FontChunkSeeds()
{
    Seeds s;
    for (int version : {16, 17}) {
        WriterFont gap;
        gap.empty = true;
        WriterFont f;
        f.name = "fnt_main";
        f.size = version >= 17 ? -12.0f : 12.0f;
        f.range = 0x03010020;
        f.ascenderOffset = 3;
        f.spread = 4;
        WriterGlyph v = FontWriter_Glyph('V', 8, 10, 9);
        v.kerns = {{'A', -2}, {'T', -1}};
        WriterGlyph missing;
        missing.missing = true;
        f.glyphs = {FontWriter_Glyph('A', 5, 9, 6), v, missing, FontWriter_Glyph(0x25AF, 4, 4, 5)};
        s["writer_v" + std::to_string(version) + "_kerned"] = Image(version, {gap, f});
    }
    WriterFontSheet sheet;
    WriterFont box = FontWriter_BoxFont(u" abAV", 6, 15, 10, sheet);
    box.glyphs[4].kerns = {{'A', -4}};
    s["writer_v17_box_sheet"] = Image(17, {box}, {sheet});
    return s;
}

// Wrapping width, separation and scale bytes, then the text.
std::vector<uint8_t> Layout(uint8_t wrap, uint8_t separation, uint8_t scale, const std::string& text)
{
    std::vector<uint8_t> out = {wrap, separation, scale};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Seeds TextLayoutSeeds()
{
    Seeds s;
    s["lines_cr_lf"] = Layout(255, 255, 3, "a\r\n\nb\n");
    s["wrap_long_word"] = Layout(40, 84, 3, "one two threefourfivesix seven");
    s["utf8_widths"] = Layout(255, 255, 7, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xe2\x82");
    s["stray_continuations"] = Layout(20, 255, 3, "\x80\x80\x80\x80 x\xbf");
    s["huge_separation"] = Layout(255, 0x7f, 3, "a\nb\nc");
    // Block layout: cut long words, justified, bottom-aligned.
    s["block_cut_justify"] = Layout(30, 0x86, 0x80 | 0x60 | 0x10 | 3, "ab  abcdefgh\r\n\n  cd ef\x80\x80\x80 g");
    s["block_centre_unwrapped"] = Layout(255, 0x84, 0x20 | 3, "ab\ncd  e\n\xe2\x82");
    return s;
}

TEST(FontFuzzSeeds, FontChunkSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("font_chunk", FontChunkSeeds()); }
TEST(FontFuzzSeeds, TextLayoutSeedsAreTheWritersOutput) { FuzzSeeds_CheckOrWrite("text_layout", TextLayoutSeeds()); }

} // namespace
} // namespace font_fuzz_seed_test
