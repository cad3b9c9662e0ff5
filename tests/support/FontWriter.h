// The FONT chunk for the game-file writer: both entry layouts (before and
// from bytecode version 17, chosen by the writer's version), glyphs with
// kerning pairs, glyph sheets on TPAG/TXTR pages, and the "box font" whose
// glyphs are solid white rectangles, so measures and pixels are exact.
#pragma once
#include "tests/support/GameWriter.h"
#include "tests/support/SpriteWriter.h"
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct WriterGlyph {
    bool missing = false;    // an offset of 0 in the glyph list
    uint16_t character = 0;
    int16_t x = 0, y = 0, width = 0, height = 0, shift = 0, offset = 0, yOffset = 0;
    std::vector<std::pair<int16_t, int16_t>> kerns;   // {preceding character, amount}
    std::optional<int16_t> kernCount;                 // written count (none: kerns.size())
};

struct WriterFont {
    bool empty = false;          // an offset of 0 in the font list
    std::string name = "fnt_test", face = "Box";
    float size = 12;             // an int32 before version 17
    bool bold = false, italic = false;
    uint32_t range = 32;         // first character | charset << 16 | (antialias + 1) << 24
    int32_t last = 127;
    int32_t sheet = -1;          // index of its sheet (TPAG entry and TXTR page), -1 none
    float scaleX = 1, scaleY = 1;
    int32_t ascenderOffset = 0, ascender = 0, spread = 0, lineHeight = 0;   // version 17 on
    std::vector<WriterGlyph> glyphs;
    std::optional<int32_t> glyphCount;   // written count (none: glyphs.size())
};

// A glyph sheet: width x height RGBA pixels (red in the low byte).
struct WriterFontSheet {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// The body alone and its fixes (for hand-damaged variants); sheet k is TPAG
// entry k of entryCount.
std::vector<uint8_t> FontWriter_Body(int version, const std::vector<WriterFont>& fonts, size_t entryCount,
                                     std::vector<CGameWriter::ChunkFix>& fixes);
// Sets FONT, and TPAG and TXTR with one page and one whole-page entry per
// sheet; further TPAG entries (sprite frames) follow the sheets' entries,
// further pages the sheets' pages (an entry's texture counts the sheets'
// pages first). TPAG and TXTR are set whole: a game whose sprites have
// pages of their own gives their entries and pages here, since writing
// them apart replaces one set of pages by the other.
void FontWriter_Write(CGameWriter& writer, const std::vector<WriterFont>& fonts,
                      const std::vector<WriterFontSheet>& sheets = {}, const std::vector<WriterPageEntry>& moreEntries = {},
                      const std::vector<WriterTexturePage>& morePages = {});

// A glyph of the given size and advance at the sheet's origin.
WriterGlyph FontWriter_Glyph(uint16_t c, int16_t w, int16_t h, int16_t shift);
// A box font of the characters listed: every glyph a white w x h rectangle
// with the given advance, laid out left to right on `sheet` with 2
// transparent pixels around each. Line height 0 (the tallest glyph).
WriterFont FontWriter_BoxFont(const std::u16string& characters, int16_t w, int16_t h, int16_t advance,
                              WriterFontSheet& sheet);
