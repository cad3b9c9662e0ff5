// Fonts added from TrueType files, checked against FreeType's own answers on
// DejaVu Sans: kerning amounts, advances and line height; the system font
// folders reached with a bare name only; missing files.
#include "Files/Graphics/FontInternal.h"
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <string>

namespace free_type_font_test {
namespace {

class FreeTypeFontTest : public ::testing::Test {
protected:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    void SetUp() override
    {
        Font_InitFreeType();
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face), 0);
        ASSERT_EQ(FT_Set_Char_Size(face, 0, 16 * 64, 96, 96), 0);
    }
    void TearDown() override
    {
        Fonts_FreeAll();
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    // FreeType's kerning of the pair in whole pixels.
    int32_t PeerKern(uint32_t left, uint32_t right)
    {
        FT_Vector k;
        EXPECT_EQ(FT_Get_Kerning(face, FT_Get_Char_Index(face, left), FT_Get_Char_Index(face, right), FT_KERNING_DEFAULT, &k), 0);
        return int32_t(k.x >> 6);
    }
};

TEST_F(FreeTypeFontTest, KerningAndMetricsMatchFreeType)
{
    // A bare name is found in the system font folders with ".ttf" added.
    const int32_t index = Font_Add("DejaVuSans", 16, false, false, 32, 127);
    ASSERT_GE(index, 0);
    CFont* font = Font_Get(index);
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(font->IsAdded());
    EXPECT_EQ(font->name, "DejaVuSans");
    EXPECT_EQ(font->lineHeight, int32_t((face->size->metrics.height + 63) >> 6));
    EXPECT_GT(font->last, 0x2000);   // the highest character below U+10000, not the argument
    EXPECT_EQ(font->texelInset, 0.0f);

    const FontGlyph* a = font->FindGlyph('A', false);
    const FontGlyph* v = font->FindGlyph('V', false);
    ASSERT_TRUE(a && v);
    EXPECT_EQ(FontGlyph_Kern(*v, 'A'), -1);   // "AV" at 16 points
    EXPECT_EQ(font->GetKernedAdvance('A', 'V'), v->shift - 1);

    // Every printable pair against FreeType's own kerning.
    int kerned = 0;
    for (uint32_t left = 32; left < 127; ++left)
        for (uint32_t right = 32; right < 127; ++right) {
            const FontGlyph* g = font->FindGlyph(right, false);
            ASSERT_NE(g, nullptr);
            const int32_t ours = FontGlyph_Kern(*g, left);
            ASSERT_EQ(ours, PeerKern(left, right)) << char(left) << char(right);
            kerned += ours != 0;
        }
    EXPECT_GT(kerned, 50);
    // Advances are FreeType's rounded up.
    for (uint32_t c : {'A', 'g', 'W', ' ', '1'}) {
        ASSERT_EQ(FT_Load_Char(face, c, FT_LOAD_DEFAULT), 0);
        EXPECT_EQ(font->FindGlyph(c, false)->shift, int16_t((face->glyph->metrics.horiAdvance + 63) >> 6)) << char(c);
    }
    // Glyphs start uncached.
    EXPECT_EQ(a->x, -1);
    EXPECT_EQ(a->y, -1);
}

TEST_F(FreeTypeFontTest, OnlyBareNamesTakeTheSystemFolders)
{
    const int32_t before = Font_Count();
    for (const char* name : {"dejavu/DejaVuSans.ttf", "truetype/dejavu/DejaVuSans", "../DejaVuSans", "..DejaVuSans", "",
                             "NoSuchFontAnywhere", "DejaVuSans.ttf.missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Font_Add(name, 12, false, false, 32, 127), -1);
    }
    // A failed add leaves no slot behind.
    EXPECT_EQ(Font_Count(), before);
    EXPECT_GE(Font_Add("DejaVuSans.ttf", 12, false, false, 32, 127), 0);
    EXPECT_GE(Font_Add("DejaVuSansMono", 12, false, false, 32, 127), 0);
    EXPECT_EQ(Font_Count(), before + 2);
}

TEST_F(FreeTypeFontTest, BrokenKernTablesLoad)
{
    // The fuzz seeds: a DejaVu Sans subset with its kern table, and patches
    // of it. A walk that cannot go on keeps the pairs read so far.
    const struct { const char* file; int32_t av; } cases[] = {
        {"subset_dejavusans.ttf", -1},         {"broken_kern_pairs_past_end", -1}, {"broken_kern_two_tables", -1},
        {"broken_kern_length_zero", 0},        {"broken_kern_length_short", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name = std::string("test-") + c.file;
        std::filesystem::copy_file(std::string(VANTOR_SOURCE_DIR) + "/fuzz/corpus/truetype/" + c.file, name,
                                   std::filesystem::copy_options::overwrite_existing);
        const int32_t index = Font_Add(name.c_str(), 16, false, false, 32, 127);
        std::filesystem::remove(name);
        ASSERT_GE(index, 0);
        const FontGlyph* v = Font_Get(index)->FindGlyph('V', false);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(FontGlyph_Kern(*v, 'A'), c.av);
    }
}

} // namespace
} // namespace free_type_font_test
