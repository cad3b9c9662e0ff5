// Line splitting and measuring on a box font: every glyph advances 10
// pixels (U+25AF 12), lines are 15 pixels high, "V" after "A" is kerned by
// -3. Tables of texts with their lines, widths and heights.
#include "Files/Graphics/Font.h"
#include <gtest/gtest.h>
#include <cmath>
#include <algorithm>
#include <climits>
#include <string>

namespace {

class TextLayoutTest : public ::testing::Test {
protected:
    CFont* font = nullptr;
    void SetUp() override
    {
        font = new CFont;
        const std::u16string chars = u" ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\u00e9\u20ac";
        for (char16_t c : chars) {
            FontGlyph g;
            g.character = c;
            g.width = 8;
            g.height = 15;
            g.shift = 10;
            font->glyphs.push_back(g);
        }
        FontGlyph box;
        box.character = 0x25AF;
        box.width = 10;
        box.height = 15;
        box.shift = 12;
        font->glyphs.push_back(box);
        std::sort(font->glyphs.begin(), font->glyphs.end(), [](const FontGlyph& a, const FontGlyph& b) { return a.character < b.character; });
        for (FontGlyph& g : font->glyphs)
            if (g.character == 'V') g.kerns = {{'A', -3}};
        font->lineHeight = 15;
        Text_State().fontIndex = Font_Insert(font);
        Text_State().font = nullptr;
    }
    void TearDown() override
    {
        Fonts_FreeAll();
        Text_State() = TextState();
    }
    std::vector<std::u32string> Lines(const char* text, int32_t wrap)
    {
        Text_SetCurrentFont();
        TextLineList list;
        Text_SplitForDraw(text, wrap, list);
        std::vector<std::u32string> out;
        for (size_t i = 0; i < list.Count(); ++i) out.emplace_back(reinterpret_cast<const char32_t*>(list.Line(i)));
        return out;
    }
};

TEST_F(TextLayoutTest, LineBreaksAndWrapping)
{
    const struct { const char* text; int32_t wrap; std::vector<std::u32string> lines; } cases[] = {
        {"a\r\nb", -1, {U"a", U"b"}},
        {"a\n\rb", -1, {U"a", U"b"}},
        {"a\n\nb", -1, {U"a", U"", U"b"}},
        {"a\r\rb", -1, {U"a", U"", U"b"}},
        // After CR LF the remembered break stays CR: the next LF is a pair's half too.
        {"a\r\n\nb", -1, {U"a", U"b"}},
        {"a\n", -1, {U"a"}},
        {"\nb", -1, {U"", U"b"}},
        {"", -1, {}},
        {"", 50, {}},
        {"ab\r\ncd", 100, {U"ab", U"cd"}},
        // The width holds the first word, the space and one letter: the break
        // comes after the first word and the space is dropped.
        {"abcd efgh", 60, {U"abcd", U"efgh"}},
        {"abcd efgh", 65, {U"abcd", U"efgh"}},
        {"ab cd ef", 50, {U"ab cd", U"ef"}},
        {"ab cd ef", 1000, {U"ab cd ef"}},
        // A word wider than the width stays whole on its line.
        {"abcdefgh", 30, {U"abcdefgh"}},
        {"ab abcdefgh cd", 30, {U"ab", U"abcdefgh", U"cd"}},
        // Leading spaces stay part of the line.
        {"  ab", 100, {U"  ab"}},
        // Not one character fits: nothing.
        {"ab", 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.wrap));
        EXPECT_EQ(Lines(c.text, c.wrap), c.lines);
    }
}

TEST_F(TextLayoutTest, WidthsHeightsKerningAndScale)
{
    const struct { const char* text; int32_t wrap, spacing, width; } widths[] = {
        {"abc", -1, 0, 30},
        {"abc", -1, 2, 34},
        {"AV", -1, 0, 17},         // kerned
        {"VA", -1, 0, 20},
        {"abc\n\nde", -1, 0, 30},   // a blank second line
        {"ab\nabcd", -1, 0, 40},
        {"abcd efgh", 60, 0, 40},
        {"", -1, 0, 0},
        {"\xc3\xa9", -1, 0, 10},                        // 2 bytes
        {"\xe2\x82\xac" "a", -1, 0, 20},                // 3 bytes
        {"\xf0\x9f\x98\x80", -1, 0, 12},                // 4 bytes, above U+FFFF: U+25AF
    };
    for (const auto& w : widths) {
        SCOPED_TRACE(w.text);
        EXPECT_EQ(Text_GetWidth(w.text, w.wrap, w.spacing), w.width);
    }
    const struct { const char* text; int32_t separation, wrap, height; } heights[] = {
        {"a\nb\nc", -1, -1, 45},
        {"a\nb\nc", 20, -1, 55},
        {"a", 20, -1, 15},
        {"", 20, -1, 0},
        {"abcd efgh", -1, 60, 30},
        {"a\nb\nc", INT_MAX, -1, INT_MAX},   // saturates, no overflow
        {"a\nb\nc", INT_MIN, -1, 45},      // negative: the line height
    };
    for (const auto& h : heights) {
        SCOPED_TRACE(h.text);
        EXPECT_EQ(Text_GetHeight(h.text, h.separation, h.wrap), h.height);
    }
    font->scaleX = 2;
    font->scaleY = 2;
    EXPECT_EQ(Text_GetWidth("abc", -1, 0), 60);
    EXPECT_EQ(Text_GetWidth("AV", -1, 0), 34);
    EXPECT_EQ(Text_GetHeight("a\nb", -1, -1), 60);
    // Scales from a damaged game file: measures saturate, NaN measures 0.
    font->scaleX = font->scaleY = 1e30f;
    EXPECT_EQ(Text_GetWidth("abc", -1, 0), INT_MAX);
    EXPECT_EQ(Text_GetWidth("abc", -1, INT_MAX), INT_MAX);
    EXPECT_EQ(Text_GetHeight("a", -1, -1), INT_MAX);
    font->scaleX = font->scaleY = -1e30f;
    EXPECT_EQ(Text_GetWidth("abc", -1, 0), 0);   // the widest of no positive width
    font->scaleX = font->scaleY = std::nanf("");
    EXPECT_EQ(Text_GetWidth("abc", -1, 0), 0);
    EXPECT_EQ(Text_GetHeight("a\nb", -1, -1), 0);
}

// Broken UTF-8 never reads past the terminator: every decoded code point is
// measured (as U+25AF when the font lacks it).
TEST_F(TextLayoutTest, BrokenUtf8IsMeasuredWithinTheText)
{
    for (const char* text : {"a\xe2\x82", "\x80\x80\x80\x80", "\xf0\x9f", "\xc3", "b\x80"}) {
        SCOPED_TRACE(text);
        const std::vector<uint32_t> cps = Text_Decode(text);
        ASSERT_FALSE(cps.empty());
        EXPECT_LE(cps.size(), std::string(text).size());
        int32_t expected = 0;
        for (uint32_t c : cps) expected += font->FindGlyph(c, false)->shift;
        EXPECT_EQ(Text_GetWidth(text, -1, 0), expected);
        EXPECT_EQ(Lines(text, 40).size(), 1u);
    }
}

TEST_F(TextLayoutTest, BreakSpaces)
{
    for (uint32_t c : {0u, 9u, 10u, 11u, 12u, 13u, 32u, 0x85u, 0x1680u, 0x180Eu, 0x2000u, 0x2006u, 0x2008u, 0x200Du, 0x2028u,
                       0x2029u, 0x205Fu, 0x3000u})
        EXPECT_TRUE(Text_IsBreakSpace(c)) << c;
    for (uint32_t c : {0x2007u, 0xA0u, uint32_t('a'), 0x200Eu, 0x1FFFu}) EXPECT_FALSE(Text_IsBreakSpace(c)) << c;
}

} // namespace
