// The FONT chunk reader. Entries, names, glyph records and the glyph sheet's
// texture-page entry lie anywhere in the game file; every offset and count
// is checked against the file before it is used. Glyph records are copied
// out of the file and sorted, so lookups stay binary searches whatever order
// the file lists them in; the sheet's entry is used in place (the TXTR
// reader turns its page number into a texture slot).
#include "Files/Graphics/ChunkView.h"
#include "Files/Graphics/FontInternal.h"
#include "Files/GameData/GameData.h"
#include <algorithm>
#include <cmath>

namespace {

const char kTag[] = "FONT";

// A glyph record: 18 bytes, then its kerning pairs (4 bytes each).
bool ReadGlyph(const FileView& f, uint64_t at, FontGlyph& g)
{
    if (!f.has(at, 18)) return GameFile_Fail(kTag, at, "glyph record lies outside the file");
    g.character = f.u16(at);
    g.x = f.s16(at + 2);
    g.y = f.s16(at + 4);
    g.width = f.s16(at + 6);
    g.height = f.s16(at + 8);
    g.shift = f.s16(at + 10);
    g.offset = f.s16(at + 12);
    g.yOffset = f.s16(at + 14);
    const int16_t pairs = f.s16(at + 16);
    if (pairs < 0) return GameFile_Fail(kTag, at + 16, "kerning count %d is negative", pairs);
    if (!f.has(at + 18, uint64_t(pairs) * 4))
        return GameFile_Fail(kTag, at + 16, "%d kerning pairs run past the file", pairs);
    g.kerns.resize(size_t(pairs));
    for (int i = 0; i < pairs; ++i)
        g.kerns[size_t(i)] = {f.s16(at + 18 + 4ull * i), f.s16(at + 20 + 4ull * i)};
    std::stable_sort(g.kerns.begin(), g.kerns.end(), [](const FontKern& a, const FontKern& b) { return a.previous < b.previous; });
    return true;
}

bool ReadEntry(const FileView& f, CFont* font, uint64_t e, bool newLayout)
{
    const uint64_t fixed = newLayout ? 60 : 44;
    if (!f.has(e, fixed)) return GameFile_Fail(kTag, e, "font entry lies outside the file");
    font->Clear();
    const uint32_t pageAt = f.u32(e + 28);
    if (pageAt) {
        if (!f.has(pageAt, sizeof(TexturePageEntry)))
            return GameFile_Fail(kTag, e + 28, "texture-page entry at 0x%x lies outside the file", pageAt);
        font->page = reinterpret_cast<const TexturePageEntry*>(f.image + pageAt);
        font->textureWidth = font->page->Get(TexturePageEntry::WIDTH);
        font->textureHeight = font->page->Get(TexturePageEntry::HEIGHT);
    }
    font->size = newLayout ? std::fabs(f.f32(e + 8)) : float(f.s32(e + 8));
    font->bold = f.u32(e + 12) != 0;
    font->italic = f.u32(e + 16) != 0;
    const uint32_t range = f.u32(e + 20);
    font->first = int32_t(range & 0xFFFF);
    if ((range >> 16) & 0xFF) font->charset = int32_t((range >> 16) & 0xFF);
    if (range >> 24) font->antialias = int32_t(range >> 24) - 1;
    font->last = f.s32(e + 24);
    font->scaleX = f.f32(e + 32);
    font->scaleY = f.f32(e + 36);
    uint64_t countAt = e + 40;
    if (newLayout) {
        font->ascenderOffset = f.s32(e + 40);
        font->ascender = f.s32(e + 44);
        font->sdfSpread = f.s32(e + 48);
        font->sdf = font->sdfSpread > 0;
        font->lineHeight = f.s32(e + 52);
        countAt = e + 56;
    }
    const int32_t count = f.s32(countAt);
    if (count < 0 || !f.has(countAt + 4, uint64_t(count) * 4))
        return GameFile_Fail(kTag, countAt, "glyph count %d does not fit in the file", count);
    font->glyphs.reserve(size_t(count));
    int32_t tallest = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t at = f.u32(countAt + 4 + 4ull * uint64_t(i));
        // An offset of 0 is no glyph: it is left out rather than kept as a
        // hole the lookups would step on.
        if (!at) continue;
        FontGlyph g;
        if (!ReadGlyph(f, at, g)) return false;
        tallest = std::max<int32_t>(tallest, g.height);
        font->glyphs.push_back(std::move(g));
    }
    std::stable_sort(font->glyphs.begin(), font->glyphs.end(),
                     [](const FontGlyph& a, const FontGlyph& b) { return a.character < b.character; });
    if (!newLayout || font->lineHeight == 0) font->lineHeight = tallest;
    const char* face = GameFile_String(f.u32(e + 4));
    if (f.u32(e + 4) && !face) return GameFile_Fail(kTag, e + 4, "face name is not a string inside the file");
    font->name = face ? face : "";
    return true;
}

} // namespace

bool Fonts_Load(const uint8_t* body, uint32_t length, uint8_t* image, size_t imageSize)
{
    const FileView f{image, imageSize};
    const uint64_t start = uint64_t(body - image);
    if (length < 4) return GameFile_Fail(kTag, start, "body of %u bytes is too short", length);
    const uint32_t count = f.u32(start);
    if (uint64_t(count) * 4 > length - 4) return GameFile_Fail(kTag, start, "%u font offsets run past the chunk", count);
    Fonts_FreeAll();
    const bool newLayout = g_GameHeader.bytecodeVersion >= 17;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = f.u32(start + 4 + 4ull * i);
        if (!off) {
            Font_Place(int32_t(i), nullptr, nullptr);
            continue;
        }
        if (!f.has(off, 4)) return GameFile_Fail(kTag, start + 4 + 4ull * i, "font %u at 0x%x lies outside the file", i, off);
        const char* name = GameFile_String(f.u32(off));
        if (f.u32(off) && !name) return GameFile_Fail(kTag, off, "name of font %u is not a string inside the file", i);
        // The font joins the table only once it is whole.
        CFont* font = new CFont;
        if (!ReadEntry(f, font, off, newLayout)) {
            delete font;
            Font_Place(int32_t(i), nullptr, nullptr);
            return false;
        }
        Font_Place(int32_t(i), font, name);
    }
    return true;
}

void Font_RegisterChunkReader() { GameData_SetChunkReader(kTag, {Fonts_Load, Font_InitFreeType}); }
