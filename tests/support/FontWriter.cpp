/*
 * Turns font descriptions into a FONT chunk body for CGameWriter. Places that need a file offset
 * are written as zero and listed as fixes, because offsets are known only once the writer lays out
 * its chunks. FontWriter_Write then makes one page and one entry for each sheet, so a font's sheet
 * number is also its entry and page number. The glyph and box font helpers only fill structures,
 * which the caller passes on to be written.
 */
#include "tests/support/FontWriter.h"
#include "tests/support/BytePut.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TextureImageWriter.h"
#include <cstring>


std::vector<uint8_t> FontWriter_Body(int version, const std::vector<WriterFont>& fonts, size_t entryCount,
                                     std::vector<CGameWriter::ChunkFix>& fixes)
{
    std::vector<uint8_t> b;
    Put32(b, uint32_t(fonts.size()));
    const size_t list = b.size();
    for (size_t i = 0; i < fonts.size(); ++i) Put32(b, 0);
    for (size_t i = 0; i < fonts.size(); ++i) {
        const WriterFont& f = fonts[i];
        if (f.empty) continue;
        // The list starts at 4, so the slot of font 1 is at 8. An empty font gets no fix, and its
        // slot stays 0.
        fixes.push_back({uint32_t(list + 4 * i), false, "", uint32_t(b.size())});
        fixes.push_back({uint32_t(b.size()), true, f.name, 0});
        Put32(b, 0);
        fixes.push_back({uint32_t(b.size()), true, f.face, 0});
        Put32(b, 0);
        // Before version 17 the fraction is cut off: 12.5 is written as 12.
        if (version >= 17) PutF(b, f.size);
        else Put32(b, uint32_t(int32_t(f.size)));
        Put32(b, f.bold);
        Put32(b, f.italic);
        Put32(b, f.range);
        Put32(b, uint32_t(f.last));
        // With a negative sheet there is no fix and the word stays 0. The tag makes the offset
        // count from the TPAG body instead of this one.
        if (f.sheet >= 0)
            fixes.push_back({uint32_t(b.size()), false, "", uint32_t(SpriteWriter_TpagEntryAt(entryCount, size_t(f.sheet))), "TPAG"});
        Put32(b, 0);
        PutF(b, f.scaleX);
        PutF(b, f.scaleY);
        if (version >= 17)
            for (int32_t v : {f.ascenderOffset, f.ascender, f.spread, f.lineHeight}) Put32(b, uint32_t(v));
        // A given glyphCount changes only this number. The offset list still has glyphs.size()
        // slots, so the two can be made to disagree.
        Put32(b, uint32_t(f.glyphCount.value_or(int32_t(f.glyphs.size()))));
        const size_t glyphList = b.size();
        for (size_t g = 0; g < f.glyphs.size(); ++g) Put32(b, 0);
        for (size_t g = 0; g < f.glyphs.size(); ++g) {
            const WriterGlyph& w = f.glyphs[g];
            if (w.missing) continue;
            fixes.push_back({uint32_t(glyphList + 4 * g), false, "", uint32_t(b.size())});
            Put16(b, int16_t(w.character));
            for (int16_t v : {w.x, w.y, w.width, w.height, w.shift, w.offset, w.yOffset}) Put16(b, v);
            Put16(b, w.kernCount.value_or(int16_t(w.kerns.size())));
            for (const auto& [previous, amount] : w.kerns) {
                Put16(b, previous);
                Put16(b, amount);
            }
        }
    }
    return b;
}

void FontWriter_Write(CGameWriter& writer, const std::vector<WriterFont>& fonts, const std::vector<WriterFontSheet>& sheets,
                      const std::vector<WriterPageEntry>& moreEntries, const std::vector<WriterTexturePage>& morePages)
{
    std::vector<CGameWriter::ChunkFix> fixes;
    // The count must match the table put together below, sheets first and then moreEntries, since
    // the sheet offsets are worked out from it.
    std::vector<uint8_t> body = FontWriter_Body(writer.version, fonts, sheets.size() + moreEntries.size(), fixes);
    writer.SetChunkWithFixes("FONT", std::move(body), std::move(fixes));
    if (sheets.empty()) return;
    std::vector<WriterPageEntry> entries;
    std::vector<WriterTexturePage> pages;
    for (size_t k = 0; k < sheets.size(); ++k) {
        const WriterFontSheet& s = sheets[k];
        WriterPageEntry e;
        e.width = e.cropWidth = e.fullWidth = int16_t(s.width);
        e.height = e.cropHeight = e.fullHeight = int16_t(s.height);
        e.texture = int16_t(k);
        entries.push_back(e);
        WriterTexturePage p;
        p.image = TextureImage_WriteRawPixels(uint32_t(s.width), uint32_t(s.height), s.pixels.data());
        p.width = s.width;
        p.height = s.height;
        pages.push_back(std::move(p));
    }
    // Appending keeps sheet k at index k in both lists.
    entries.insert(entries.end(), moreEntries.begin(), moreEntries.end());
    pages.insert(pages.end(), morePages.begin(), morePages.end());
    SpriteWriter_WritePages(writer, entries, pages);
}

WriterGlyph FontWriter_Glyph(uint16_t c, int16_t w, int16_t h, int16_t shift)
{
    WriterGlyph g;
    g.character = c;
    g.width = w;
    g.height = h;
    g.shift = shift;
    return g;
}

WriterFont FontWriter_BoxFont(const std::u16string& characters, int16_t w, int16_t h, int16_t advance, WriterFontSheet& sheet)
{
    WriterFont font;
    // Each cell is w + 4 wide. Three characters with w = 8 give a sheet 36 wide, with glyphs at x
    // = 2, 14 and 26.
    sheet.width = int32_t(characters.size()) * (w + 4);
    sheet.height = h + 4;
    // The background is white with alpha 0, so glyph and border pixels differ only in alpha.
    sheet.pixels.assign(size_t(sheet.width) * size_t(sheet.height), 0x00FFFFFFu);
    for (size_t i = 0; i < characters.size(); ++i) {
        WriterGlyph g;
        g.character = characters[i];
        g.x = int16_t(2 + int(i) * (w + 4));
        g.y = 2;
        g.width = w;
        g.height = h;
        g.shift = advance;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) sheet.pixels[size_t(g.y + y) * size_t(sheet.width) + size_t(g.x + x)] = 0xFFFFFFFFu;
        font.glyphs.push_back(g);
    }
    // This fits a sheet that is first in the list given to FontWriter_Write; for another position
    // the caller has to change it.
    font.sheet = 0;
    return font;
}
