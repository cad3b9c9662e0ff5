// Fonts made from sprites read from a SPRT chunk: one frame per character,
// advancing by the frame's visible columns (its cropped texture-page entry)
// or the sprite's width, plus the separation; an added space as wide as the
// widest glyph; characters beyond the frames cut; slots replaced in place.
#include "Files/Graphics/FontInternal.h"
#include "Files/GameData/GameData.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>
#include <cstring>

namespace sprite_font_test {
namespace {

class SpriteFontTest : public ::testing::Test {
protected:
    std::vector<uint8_t> image;
    // Sprite 0: 20 x 10, three frames whose visible columns are 2..7, 0..19
    // and 5..8; sprite 1 has no frames.
    void SetUp() override
    {
        WriterSprite s;
        s.name = "spr_glyphs";
        s.width = 20;
        s.height = 10;
        const int16_t columns[3][2] = {{2, 6}, {0, 20}, {5, 4}};
        for (const auto& c : columns) {
            WriterPageEntry e;
            e.xOffset = c[0];
            e.width = e.cropWidth = c[1];
            e.height = e.cropHeight = 10;
            e.fullWidth = 20;
            e.fullHeight = 10;
            s.frames.push_back(e);
        }
        WriterSprite none;
        none.name = "spr_none";
        CGameWriter writer;
        SpriteWriter_Write(writer, {s, none});
        image = writer.Build();
        const size_t at = writer.chunkOffsets.at("SPRT");
        uint32_t length;
        std::memcpy(&length, image.data() + at + 4, 4);
        GameFile_SetImage(image.data(), image.size(), false);
        ASSERT_TRUE(Sprites_Load(image.data() + at + 8, length, image.data(), image.size())) << GameFile_LastError();
    }
    void TearDown() override
    {
        Fonts_FreeAll();
        Sprites_FreeAll();
        GameFile_SetImage(nullptr, 0, false);
    }
    static int16_t Shift(CFont* f, uint32_t c) { return f->FindGlyph(c, false)->shift; }
};

TEST_F(SpriteFontTest, AdvancesSpacesAndCutCharacters)
{
    const struct { const char* text; bool proportional; int32_t separation; std::vector<std::pair<char, int16_t>> shifts; } cases[] = {
        // Visible widths plus 1; the added space takes the widest.
        {"abc", true, 1, {{'a', 7}, {'b', 21}, {'c', 5}, {' ', 21}}},
        // Not proportional: the sprite's width plus the separation.
        {"abc", false, 2, {{'a', 22}, {'b', 22}, {'c', 22}, {' ', 22}}},
        // A space of the text keeps its own advance.
        {"a c", true, 0, {{'a', 6}, {' ', 20}, {'c', 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const int32_t index = Font_AddSpriteExt(0, c.text, c.proportional, c.separation);
        ASSERT_GE(index, 0);
        CFont* f = Font_Get(index);
        EXPECT_EQ(f->glyphs.size(), c.shifts.size());
        for (const auto& [ch, shift] : c.shifts) EXPECT_EQ(Shift(f, uint8_t(ch)), shift) << ch;
        EXPECT_EQ(f->lineHeight, 10);
        EXPECT_EQ(f->spriteIndex, 0);
        EXPECT_EQ(f->name, "spr_glyphs");
        EXPECT_STREQ(Font_GetName(index), ("__newfont" + std::to_string(index)).c_str());
    }
    // More characters than frames: the rest are cut (the space is added).
    CFont* cut = Font_Get(Font_AddSpriteExt(0, "abcdefg", true, 0));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->glyphs.size(), 4u);
    EXPECT_EQ(cut->FindGlyph('d', false), nullptr);
    // Consecutive characters from the first; each glyph names its frame.
    CFont* run = Font_Get(Font_AddSprite(0, 'A', true, 0));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->first, ' ');
    EXPECT_EQ(run->FindGlyph('C', false)->width, 2);
    EXPECT_EQ(run->FindGlyph('A', false)->offset, -2);
}

TEST_F(SpriteFontTest, SpritesWithoutFramesMakeNoFontAndReplacementKeepsTheSlot)
{
    const int32_t count = Font_Count();
    EXPECT_EQ(Font_AddSpriteExt(1, "abc", true, 0), -1);
    EXPECT_EQ(Font_AddSprite(7, 'a', true, 0), -1);
    EXPECT_EQ(Font_Count(), count);
    const int32_t index = Font_AddSprite(0, 'a', false, 0);
    EXPECT_FALSE(Font_ReplaceSprite(index, 1, 'a', false, 0));
    EXPECT_FALSE(Font_ReplaceSprite(index + 1, 0, 'a', false, 0));
    EXPECT_TRUE(Font_ReplaceSprite(index, 0, 'x', false, 3));
    EXPECT_EQ(Shift(Font_Get(index), 'x'), 23);
    EXPECT_EQ(Font_Get(index)->FindGlyph('a', false), nullptr);
    EXPECT_STREQ(Font_GetName(index), ("__newfont" + std::to_string(index)).c_str());
}

} // namespace
} // namespace sprite_font_test
