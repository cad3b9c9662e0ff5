// The FONT reader over chunks made by the test writer: both entry layouts,
// the range word, sizes, line heights, glyph and kerning lookups, and damaged
// chunks failing with the loader's line naming FONT and the offset.
#include "Files/Graphics/Font.h"
#include "Files/GameData/GameData.h"
#include "tests/support/FontWriter.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace font_chunk_test {
namespace {

// Holds positions inside image rather than pointers, so a copy of the struct stays valid on its
// own. The damage tests rely on this when they copy a good file and overwrite bytes in the copy.
struct Loaded {
    std::vector<uint8_t> image;
    size_t body = 0;
    uint32_t length = 0;
};

Loaded BuildFile(int version, const std::vector<WriterFont>& fonts, const std::vector<WriterFontSheet>& sheets = {})
{
    CGameWriter writer(version);
    FontWriter_Write(writer, fonts, sheets);
    Loaded l;
    l.image = writer.Build();
    // The recorded offset is that of the chunk header: four bytes of name, then four of length, so
    // the body starts 8 bytes in. at() throws if the writer made no FONT chunk.
    const size_t at = writer.chunkOffsets.at("FONT");
    l.body = at + 8;
    std::memcpy(&l.length, l.image.data() + at + 4, 4);
    return l;
}

// Loads the chunk directly, without the rest of the game loader, so it sets up the global state
// that the font reader depends on. Clearing the error first means that GameFile_LastError
// afterwards speaks of this load. The image is registered by pointer, so l has to outlive the use
// of the loaded fonts.
bool Load(Loaded& l, int version)
{
    GameFile_ClearError();
    GameFile_SetImage(l.image.data(), l.image.size(), false);
    // Fonts_Load takes no version argument; the entry layout follows this global, which must match
    // the version the file was built with.
    g_GameHeader.bytecodeVersion = version;
    return Fonts_Load(l.image.data() + l.body, l.length, l.image.data(), l.image.size());
}

class FontChunkTest : public ::testing::Test {
protected:
    // Fonts and image are global state shared by the tests. The image bytes belong to a local of
    // the test body, so their registration must not last into the next test.
    void TearDown() override
    {
        Fonts_FreeAll();
        GameFile_SetImage(nullptr, 0, false);
    }
};

TEST_F(FontChunkTest, BothLayoutsReadTheirFields)
{
    // One version on each side of the layout change. The second pass also shows that a load
    // replaces the earlier fonts, since the count is 2 again and not 4.
    for (int version : {16, 17}) {
        SCOPED_TRACE(version);
        WriterFont gap;
        gap.empty = true;
        WriterFont f;
        f.name = "fnt_main";
        f.face = "Face Name";
        f.size = version >= 17 ? -12.0f : 12.0f;
        f.bold = true;
        f.range = 0x03010020;   // first 32, charset 1, antialias 3 - 1
        f.last = 90;
        f.scaleX = 2;
        f.scaleY = 0.5f;
        f.ascenderOffset = 3;
        f.ascender = 11;
        f.spread = 4;
        f.glyphs = {FontWriter_Glyph('A', 5, 9, 6), FontWriter_Glyph('B', 4, 14, 5)};
        Loaded l = BuildFile(version, {gap, f});
        ASSERT_TRUE(Load(l, version)) << GameFile_LastError();
        EXPECT_EQ(Font_Count(), 2);
        // An empty entry still takes up an index and counts in Font_Count, so fnt_main stays font
        // 1. Its name is the same placeholder that an index off either end gets.
        EXPECT_FALSE(Font_Exists(0));
        EXPECT_STREQ(Font_GetName(0), "<undefined>");
        EXPECT_STREQ(Font_GetName(2), "<undefined>");
        EXPECT_STREQ(Font_GetName(-1), "<undefined>");
        ASSERT_TRUE(Font_Exists(1));
        EXPECT_STREQ(Font_GetName(1), "fnt_main");
        const CFont* font = Font_Get(1);
        EXPECT_EQ(font->name, "Face Name");
        EXPECT_EQ(font->size, 12.0f);
        EXPECT_TRUE(font->bold);
        EXPECT_FALSE(font->italic);
        EXPECT_EQ(font->first, 32);
        EXPECT_EQ(font->charset, 1);
        EXPECT_EQ(font->antialias, 2);
        EXPECT_EQ(font->last, 90);
        EXPECT_EQ(font->scaleX, 2.0f);
        EXPECT_EQ(font->scaleY, 0.5f);
        // BuildFile got no sheets here, so the font has neither a page nor a texture size.
        EXPECT_EQ(font->page, nullptr);
        EXPECT_EQ(font->textureWidth, 0);
        // The older layout has no ascender, spread or stored line height.
        EXPECT_EQ(font->ascenderOffset, version >= 17 ? 3 : 0);
        EXPECT_EQ(font->ascender, version >= 17 ? 11 : 0);
        // The flag needs a spread as well as the newer layout: the spread is 4 here, while
        // RangeWordSizesAndLineHeights leaves it unset at version 17 and expects false.
        EXPECT_EQ(font->sdf, version >= 17);
        EXPECT_EQ(font->lineHeight, 14);   // stored 0: the tallest glyph
        ASSERT_EQ(font->glyphs.size(), 2u);
    }
}

TEST_F(FontChunkTest, RangeWordSizesAndLineHeights)
{
    // The low 16 bits of the range are the first character, the next byte the charset, the top
    // byte the antialias level plus one. A top byte of 0 gives level 0, not -1. Only a stored line
    // height of 0 is replaced by the tallest glyph, here 7; the -3 is kept as it is.
    const struct { uint32_t range; int first, charset, antialias; int32_t lineHeight; int expectLine; float size; } cases[] = {
        {0x00000041, 65, 0, 0, 0, 7, 12.5f},     // zero upper bytes keep the defaults
        {0x01000020, 32, 0, 0, 20, 20, -8.0f},   // antialias byte 1: level 0
        {0x00FF0020, 32, 255, 0, -3, -3, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        WriterFont f;
        f.range = c.range;
        f.lineHeight = c.lineHeight;
        f.size = c.size;
        f.glyphs = {FontWriter_Glyph('x', 3, 7, 4), FontWriter_Glyph('y', 3, 2, 4)};
        Loaded l = BuildFile(17, {f});
        ASSERT_TRUE(Load(l, 17)) << GameFile_LastError();
        const CFont* font = Font_Get(0);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->first, c.first);
        EXPECT_EQ(font->charset, c.charset);
        EXPECT_EQ(font->antialias, c.antialias);
        EXPECT_EQ(font->lineHeight, c.expectLine);
        EXPECT_EQ(font->size, c.size < 0 ? -c.size : c.size);
        EXPECT_FALSE(font->sdf);
    }
}

TEST_F(FontChunkTest, GlyphsAreSortedAndLookedUpWithFallbackAndKerning)
{
    WriterFont f;
    // A kerning pair sits on the glyph being drawn and names the character before it, so {'T', -2}
    // shortens the advance of V after T. T itself need not be in the font.
    WriterGlyph v = FontWriter_Glyph('V', 8, 10, 9);
    v.kerns = {{'T', -2}, {'A', -1}};   // stored out of order
    WriterGlyph hole;
    hole.missing = true;
    f.glyphs = {FontWriter_Glyph('b', 4, 6, 5), hole, v, FontWriter_Glyph('A', 8, 10, 9), FontWriter_Glyph(0x25AF, 6, 10, 7)};
    Loaded l = BuildFile(17, {f});
    ASSERT_TRUE(Load(l, 17)) << GameFile_LastError();
    CFont* font = Font_Get(0);
    ASSERT_NE(font, nullptr);
    // The glyph at offset 0 is left out; the others come sorted.
    ASSERT_EQ(font->glyphs.size(), 4u);
    EXPECT_EQ(font->glyphs[0].character, 'A');
    EXPECT_EQ(font->glyphs[3].character, 0x25AF);
    EXPECT_EQ(font->FindGlyph('b', false)->width, 4);
    // Missing characters, and every code point above U+FFFF, take U+25AF.
    EXPECT_EQ(font->FindGlyph('z', false)->character, 0x25AF);
    // The low 16 bits of this code point are 'A', which the font has, so a lookup that cut the
    // value to 16 bits would wrongly find that glyph.
    EXPECT_EQ(font->FindGlyph(0x10000 + 'A', false)->character, 0x25AF);
    EXPECT_EQ(font->FindGlyph(0x1F600, false)->character, 0x25AF);
    // V advances 9, so it gives 9 - 1 = 8 after A and 9 - 2 = 7 after T. After b, or with -1 for
    // no previous character, it keeps 9. A has no pairs of its own, and z takes the 7 of the
    // fallback glyph.
    const struct { int64_t previous; uint32_t current; int32_t advance; } kerning[] = {
        {'A', 'V', 8}, {'T', 'V', 7}, {'b', 'V', 9}, {-1, 'V', 9}, {'V', 'A', 9}, {'A', 'z', 7},
    };
    for (const auto& k : kerning) EXPECT_EQ(font->GetKernedAdvance(k.previous, k.current), k.advance) << k.previous;

    // Without a U+25AF glyph a missing character has none.
    f.glyphs.pop_back();
    // The fallback glyph was last in the writer's list, so pop_back removed it. This load replaces
    // the font, so it is fetched again below instead of going through the earlier pointer.
    Loaded l2 = BuildFile(17, {f});
    ASSERT_TRUE(Load(l2, 17));
    EXPECT_EQ(Font_Get(0)->FindGlyph('z', false), nullptr);
    EXPECT_EQ(Font_Get(0)->GetKernedAdvance(-1, 'z'), 0);
}

TEST_F(FontChunkTest, SheetEntryGivesTextureSize)
{
    WriterFontSheet sheet;
    // Makes boxes 3 wide and 5 high that advance 4, and fills in sheet, which must go to BuildFile
    // together with the font.
    WriterFont f = FontWriter_BoxFont(u"ab", 3, 5, 4, sheet);
    for (int version : {15, 17}) {
        Loaded l = BuildFile(version, {f}, {sheet});
        ASSERT_TRUE(Load(l, version)) << GameFile_LastError();
        const CFont* font = Font_Get(0);
        ASSERT_NE(font->page, nullptr);
        // The sizes fit a margin of two pixels on each side of a box: two cells of 3 + 4 make 14,
        // the height is 5 + 4 = 9, and the second box starts at 7 + 2 = 9.
        EXPECT_EQ(font->textureWidth, 14);
        EXPECT_EQ(font->textureHeight, 9);
        EXPECT_EQ(font->lineHeight, 5);
        EXPECT_EQ(font->glyphs[1].x, 9);
    }
}

// Each damage fails the load with a line naming FONT and where it is.
TEST_F(FontChunkTest, DamagedChunksFailWithTheirOffset)
{
    WriterFont base;
    base.glyphs = {FontWriter_Glyph('a', 2, 2, 3)};
    // The damage changes only the count that is written; the records stay those of one glyph. At
    // four bytes an offset, 0x40000000 glyphs come to 2^32 bytes, which is 0 in 32-bit arithmetic,
    // so the size check has to hold against wrapping.
    const struct { const char* what; int version; void (*damage)(WriterFont&); const char* text; } cases[] = {
        {"negative glyph count", 17, [](WriterFont& f) { f.glyphCount = -1; }, "glyph count -1"},
        {"huge glyph count", 17, [](WriterFont& f) { f.glyphCount = 0x40000000; }, "glyph count 1073741824"},
        {"huge glyph count, old layout", 16, [](WriterFont& f) { f.glyphCount = 0x7FFFFFFF; }, "glyph count 2147483647"},
        {"negative kerning count", 17, [](WriterFont& f) { f.glyphs[0].kernCount = -5; }, "kerning count -5"},
        {"kerning past the end", 17, [](WriterFont& f) { f.glyphs[0].kernCount = 30000; }, "30000 kerning pairs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriterFont f = base;
        c.damage(f);
        Loaded l = BuildFile(c.version, {f});
        EXPECT_FALSE(Load(l, c.version));
        const std::string error = GameFile_LastError();
        // rfind with position 0 can match only at the start, so this checks the beginning of the
        // line.
        EXPECT_EQ(error.rfind("Error: FONT chunk at offset 0x", 0), 0u) << error;
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
        EXPECT_FALSE(Font_Exists(0));
    }

    // Offsets pointing outside the file: the font list, a glyph, the sheet entry.
    Loaded l = BuildFile(17, {base});
    // The chunk body starts with the font count, followed by the font offsets. These count from
    // the start of the file, so they index image directly.
    uint32_t fontAt, glyphAt;
    std::memcpy(&fontAt, l.image.data() + l.body + 4, 4);
    // In the version 17 entry the first glyph offset lies 60 bytes in. This and the 4 and 28 below
    // are tied to that layout and must move with it.
    const size_t glyphSlot = fontAt + 60;
    std::memcpy(&glyphAt, l.image.data() + glyphSlot, 4);
    const struct { size_t at; const char* text; } offsets[] = {
        {l.body + 4, "font 0 at 0x"}, {glyphSlot, "glyph record"}, {fontAt + 28, "texture-page entry"},
        {fontAt + 4, "face name"},
    };
    for (const auto& o : offsets) {
        SCOPED_TRACE(o.text);
        Loaded bad = l;
        const uint32_t past = uint32_t(bad.image.size() + 16);
        std::memcpy(bad.image.data() + o.at, &past, 4);
        EXPECT_FALSE(Load(bad, 17));
        EXPECT_NE(std::string(GameFile_LastError()).find(o.text), std::string::npos) << GameFile_LastError();
    }
    // A chunk too short for its own list.
    Loaded cut = l;
    // Overwrites the font count. A thousand offsets need 4000 bytes, far more than this one-font
    // chunk holds.
    const uint32_t many = 1000;
    std::memcpy(cut.image.data() + cut.body, &many, 4);
    EXPECT_FALSE(Load(cut, 17));
    EXPECT_NE(std::string(GameFile_LastError()).find("1000 font offsets run past the chunk"), std::string::npos);
}

TEST_F(FontChunkTest, DeletedSlotsStayEmptyAndNewFontsAppend)
{
    Loaded l = BuildFile(17, {WriterFont{}, WriterFont{}});
    ASSERT_TRUE(Load(l, 17));
    EXPECT_TRUE(Font_Delete(0));
    EXPECT_FALSE(Font_Delete(0));
    EXPECT_FALSE(Font_Delete(7));
    EXPECT_STREQ(Font_GetName(0), "<undefined>");
    // Slot 0 is free by now, yet the new font gets index 2, so an old index never comes to mean
    // another font. The default name is built from the new index.
    const int32_t added = Font_Insert(new CFont);
    EXPECT_EQ(added, 2);
    EXPECT_STREQ(Font_GetName(2), "__newfont2");
    EXPECT_FALSE(Font_Exists(0));
}

// The seeds of the game-file fuzz target that carry fonts (both layouts, a
// sheet, kerning, an empty slot); written where VANTOR_SEED_DIR names.
TEST_F(FontChunkTest, SeedGamesWithFontsLoad)
{
    WriterFontSheet sheet;
    WriterFont box = FontWriter_BoxFont(u" ABV\u25AF", 4, 6, 5, sheet);
    // Index 3 is V in the string above, counting the space as 0; changing the string moves it.
    box.glyphs[3].kerns = {{'A', -1}};
    WriterFont gap;
    gap.empty = true;
    for (int version : {16, 17}) {
        Loaded l = BuildFile(version, {box, gap, box}, {sheet});
        ASSERT_TRUE(Load(l, version)) << GameFile_LastError();
        EXPECT_EQ(Font_Count(), 3);
        // Without the variable the test only checks that the files load. The directory must
        // already exist, as ofstream does not create one.
        if (const char* dir = std::getenv("VANTOR_SEED_DIR")) {
            std::ofstream out(std::string(dir) + "/font_v" + std::to_string(version) + ".win", std::ios::binary);
            out.write(reinterpret_cast<const char*>(l.image.data()), std::streamsize(l.image.size()));
        }
    }
}

} // namespace
} // namespace font_chunk_test
