// Line splitting and measuring on a box font: every glyph advances 10
// pixels (U+25AF 12), lines are 15 pixels high, "V" after "A" is kerned by
// -3. Tables of texts with their lines, widths and heights.
#include "Files/Graphics/Font.h"
#include <gtest/gtest.h>
#include <cmath>
#include <algorithm>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace text_layout_test {
namespace {

// Checks line splitting, measuring and block layout on a font small enough to work out every
// expected number by hand. SetUp builds the font, puts it in the font table and makes its index
// the current one; the helpers Lines and Layout select it again, run a splitter and copy the
// resulting lines out for comparison. The simple path goes through Text_SplitForDraw,
// Text_GetWidth and Text_GetHeight, the block path through Text_SplitLines and the two block
// measures. The tests share the global Text_State, so TearDown frees the fonts and resets that
// state after each one.
class TextLayoutTest : public ::testing::Test {
protected:
    // The fixture never deletes this pointer: Font_Insert hands the font to the table, and
    // Fonts_FreeAll clears it. Tests use it to change scales or look up glyphs.
    CFont* font = nullptr;
    void SetUp() override
    {
        font = new CFont;
        // Besides the space and the letters there is one character of two UTF-8 bytes and one of
        // three, so decoding them must find real glyphs of advance 10.
        const std::u16string chars = u" ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\u00e9\u20ac";
        for (char16_t c : chars) {
            FontGlyph g;
            g.character = c;
            g.width = 8;
            g.height = 15;
            g.shift = 10;
            font->glyphs.push_back(g);
        }
        // The fallback box advances 12 instead of 10, so a width alone shows whether a character
        // was found or replaced.
        FontGlyph box;
        box.character = 0x25AF;
        box.width = 10;
        box.height = 15;
        box.shift = 12;
        font->glyphs.push_back(box);
        // The list is already ascending as written, up to U+20AC and then U+25AF; the sort keeps
        // it ordered by character if chars is ever changed.
        std::sort(font->glyphs.begin(), font->glyphs.end(), [](const FontGlyph& a, const FontGlyph& b) { return a.character < b.character; });
        // The kerning pair sits on the right-hand glyph and names the character before it. "AV"
        // therefore measures 10 + 10 - 3 = 17, while "VA" stays 20.
        for (FontGlyph& g : font->glyphs)
            if (g.character == 'V') g.kerns = {{'A', -3}};
        font->lineHeight = 15;
        Text_State().fontIndex = Font_Insert(font);
        // With the pointer cleared, the index alone says which font is current, and
        // Text_SetCurrentFont has to find it from there.
        Text_State().font = nullptr;
    }
    void TearDown() override
    {
        // The state is reset as well as the table, so no index or pointer to a freed font reaches
        // the next test.
        Fonts_FreeAll();
        Text_State() = TextState();
    }
    std::vector<std::u32string> Lines(const char* text, int32_t wrap)
    {
        // Text_SplitForDraw takes no font argument, so the current font must be selected before
        // the call.
        Text_SetCurrentFont();
        TextLineList list;
        Text_SplitForDraw(text, wrap, list);
        std::vector<std::u32string> out;
        // Each line is read as 32-bit code points up to a zero, and copied because the list ends
        // with this function. A blank line gives an empty string, which still counts as a line.
        for (size_t i = 0; i < list.Count(); ++i) out.emplace_back(reinterpret_cast<const char32_t*>(list.Line(i)));
        return out;
    }
};

TEST_F(TextLayoutTest, LineBreaksAndWrapping)
{
    // A wrap of -1 turns wrapping off. CR and LF in either order make one break, while the same
    // character twice makes two and leaves a blank line between. A line may fill the width
    // exactly: "ab cd" is 5 x 10 = 50 and fits in 50.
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
    // The width is that of the widest line. Spacing goes between characters and not after the
    // last: "abc" with spacing 2 is 30 + 2 x 2 = 34. Wrapped at 60, "abcd efgh" becomes two lines
    // of 40.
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
    // The separation is the step from line to line, and the last line adds its own height: three
    // lines at 20 give 2 x 20 + 15 = 55, one line gives 15. A negative separation stands for the
    // line height, so three lines give 45.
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
    // The scale covers kerning as well as advances: "AV" becomes (20 - 3) x 2 = 34. Changing the
    // font in place is enough, as the measures read its scale on each call.
    font->scaleX = 2;
    font->scaleY = 2;
    EXPECT_EQ(Text_GetWidth("abc", -1, 0), 60);
    EXPECT_EQ(Text_GetWidth("AV", -1, 0), 34);
    EXPECT_EQ(Text_GetHeight("a\nb", -1, -1), 60);
    // Scales from a damaged game file: measures saturate, NaN measures 0.
    font->scaleX = font->scaleY = 1e30f;
    EXPECT_EQ(Text_GetWidth("abc", -1, 0), INT_MAX);
    // The largest spacing on top of a width that is already saturated must not wrap round to a
    // negative number.
    EXPECT_EQ(Text_GetWidth("abc", -1, INT_MAX), INT_MAX);
    EXPECT_EQ(Text_GetHeight("a", -1, -1), INT_MAX);
    font->scaleX = font->scaleY = -1e30f;
    EXPECT_EQ(Text_GetWidth("abc", -1, 0), 0);   // the widest of no positive width
    // NaN compares false with every number, so a clamp made only of less-than and greater-than
    // tests would let it through to the integer conversion.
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
        // A code point uses up at least one byte, so more code points than bytes would mean the
        // decoder had read past the end.
        EXPECT_LE(cps.size(), std::string(text).size());
        int32_t expected = 0;
        // The expected width is built from the decoder's own output. The test thus leaves open
        // which code points a broken sequence yields, and requires only that measuring agrees with
        // decoding.
        for (uint32_t c : cps) expected += font->FindGlyph(c, false)->shift;
        EXPECT_EQ(Text_GetWidth(text, -1, 0), expected);
        // A word is not cut at the wrap width, so even four fallback glyphs, 4 x 12 = 48, stay on
        // one line at 40.
        EXPECT_EQ(Lines(text, 40).size(), 1u);
    }
}

// A line of the block layout, as the test compares it.
struct BlockLine {
    std::u32string text;
    // The gap is the extra room given to each space of a justified line, and width leaves it out:
    // "a b c" in a frame of 60 has width 50 and gap 5.
    float x, y, gap, width;
    // In wrapped layout this marks the end of every paragraph; in unwrapped layout only the final
    // line has it, and words stays 0.
    bool last;
    int32_t words;
    // Floats are compared exactly. That works because the metrics are small whole numbers and the
    // shares taken of them come out even.
    bool operator==(const BlockLine&) const = default;
};

// GoogleTest finds this function by its name and namespace and uses it in failure messages. Code
// points from 128 up print as a question mark, which keeps the output plain ASCII.
void PrintTo(const BlockLine& l, std::ostream* os)
{
    *os << "{\"";
    for (char32_t c : l.text) *os << (c < 128 ? char(c) : '?');
    *os << "\" x " << l.x << " y " << l.y << " gap " << l.gap << " w " << l.width << (l.last ? " last" : "") << " words "
        << l.words << "}";
}

struct Block {
    // The test tables fill these fields by position, so their order matters: {50} sets only the
    // frame width, and {60, 1000, justify} the first three.
    int32_t frameWidth = 1000, frameHeight = 1000, alignment = 0;
    bool wrap = true, breakLongWords = false;
    float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
};

struct BlockResult {
    std::vector<BlockLine> lines;
    // Starting at -1, which no case expects, shows up a layout that never writes its measures.
    float width = -1, height = -1;
};

BlockResult Layout(const char* text, const Block& b)
{
    Text_SetCurrentFont();
    TextLineList list;
    BlockResult r;
    Text_SplitLines(text, list, b.frameWidth, b.frameHeight, b.alignment, b.wrap, b.breakLongWords, b.charSpacing,
                    b.lineSpacing, b.paragraphSpacing, r.width, r.height);
    // The positions come from list.lines[i] and the text from list.Line(i); both use the same
    // index.
    for (size_t i = 0; i < list.Count(); ++i) {
        const TextLine& l = list.lines[i];
        r.lines.push_back({reinterpret_cast<const char32_t*>(list.Line(i)), l.x, l.y, l.gap, l.width, l.lastOfParagraph, l.words});
    }
    return r;
}

// Every glyph advances 10, a line is 15 high: the expected numbers follow
// from the metrics.
TEST_F(TextLayoutTest, BlockLayout)
{
    // Justifying divides a line's slack by its spaces: "a b c" leaves 60 - 50 = 10 for two spaces,
    // 5 each. A line of one word has no space to stretch, and a paragraph's last line keeps gap 0.
    const int32_t justify = TextAlignment(TEXT_ALIGN_JUSTIFY, 0);
    // With character spacing 2, "ab cd" is 5 x 10 + 4 x 2 = 58, so it fits a frame of 58 but
    // breaks at 57. Bottom alignment with line spacing 5 and paragraph spacing 3 makes a block of
    // 15 + 5 + 3 + 15 = 38, which starts at 100 - 38 = 62 and has its second line at 62 + 23 = 85.
    // In the middle, two plain lines start at (100 - 30) / 2 = 35.
    const struct {
        const char* what;
        const char* text;
        Block block;
        std::vector<BlockLine> lines;
        float width, height;
    } cases[] = {
        {"words fill the frame", "ab cd ef", {50},
         {{U"ab cd", 0, 0, 0, 50, false, 2}, {U"ef", 0, 15, 0, 20, true, 1}}, 50, 30},
        {"justify gaps: the slack shared by the gaps of a full line", "a b c dddddd", {60, 1000, justify},
         {{U"a b c", 0, 0, 5, 50, false, 3}, {U"dddddd", 0, 15, 0, 60, true, 1}}, 60, 30},
        {"justify: a paragraph's last line is not stretched", "ab cd\nef gh ij", {70, 1000, justify},
         {{U"ab cd", 0, 0, 0, 50, true, 2}, {U"ef gh", 0, 15, 20, 50, false, 2}, {U"ij", 0, 30, 0, 20, true, 1}}, 50, 45},
        {"character spacing counts on both sides of a space", "ab cd ef", {58, 1000, justify, true, false, 2},
         {{U"ab cd", 0, 0, 0, 58, false, 2}, {U"ef", 0, 15, 0, 22, true, 1}}, 58, 30},
        {"a line never outgrows its frame by the spacing", "ab cd ef", {57, 1000, justify, true, false, 2},
         {{U"ab", 0, 0, 0, 22, false, 1}, {U"cd", 0, 15, 0, 22, false, 1}, {U"ef", 0, 30, 0, 22, true, 1}}, 22, 45},
        {"cut long words into pieces that fit", "ab abcdefgh", {30, 1000, 0, true, true},
         {{U"ab", 0, 0, 0, 20, false, 1}, {U"abc", 0, 15, 0, 30, false, 1}, {U"def", 0, 30, 0, 30, false, 1},
          {U"gh", 0, 45, 0, 20, true, 1}}, 30, 60},
        {"the last piece takes the next word", "abcdefg i", {50, 1000, 0, true, true},
         {{U"abcde", 0, 0, 0, 50, false, 1}, {U"fg i", 0, 15, 0, 40, true, 2}}, 50, 30},
        {"uncut, a long word has a line of its own", "ab abcdefgh cd", {30},
         {{U"ab", 0, 0, 0, 20, false, 1}, {U"abcdefgh", 0, 15, 0, 80, false, 1}, {U"cd", 0, 30, 0, 20, true, 1}}, 80, 45},
        {"no empty line after a long word standing alone", "abcdefgh  ", {30}, {{U"abcdefgh", 0, 0, 0, 80, true, 1}}, 80, 15},
        {"spaces collapse; leading ones go, a trailing one stays", "  ab    cd  ", {1000},
         {{U"ab cd ", 0, 0, 0, 60, true, 2}}, 60, 15},
        {"collapsed spaces at a break", "ab    cd", {30},
         {{U"ab", 0, 0, 0, 20, false, 1}, {U"cd", 0, 15, 0, 20, true, 1}}, 20, 30},
        {"middle: the free height halved", "ab\ncd", {100, 100, TextAlignment(TEXT_ALIGN_LEFT, TEXT_VALIGN_MIDDLE)},
         {{U"ab", 0, 35, 0, 20, true, 1}, {U"cd", 0, 50, 0, 20, true, 1}}, 20, 30},
        {"bottom, with line and paragraph spacing", "ab\ncd",
         {100, 100, TextAlignment(TEXT_ALIGN_LEFT, TEXT_VALIGN_BOTTOM), true, false, 0, 5, 3},
         {{U"ab", 0, 62, 0, 20, true, 1}, {U"cd", 0, 85, 0, 20, true, 1}}, 20, 38},
        {"right and centre in the frame", "abcd ef", {40, 1000, TextAlignment(TEXT_ALIGN_RIGHT, 0)},
         {{U"abcd", 0, 0, 0, 40, false, 1}, {U"ef", 20, 15, 0, 20, true, 1}}, 40, 30},
        {"centre", "ab", {100, 1000, TextAlignment(TEXT_ALIGN_CENTRE, TEXT_VALIGN_TOP)},
         {{U"ab", 40, 0, 0, 20, true, 1}}, 20, 15},
        {"paragraphs: CR LF once, then LF; a blank paragraph keeps its height", "a\r\n\nb", {100},
         {{U"a", 0, 0, 0, 10, true, 1}, {U"b", 0, 30, 0, 10, true, 1}}, 10, 45},
        {"LF CR is one break; a trailing break adds nothing", "a\n\rb\n", {100},
         {{U"a", 0, 0, 0, 10, true, 1}, {U"b", 0, 15, 0, 10, true, 1}}, 10, 30},
        {"kerned words", "AV AV", {30},
         {{U"AV", 0, 0, 0, 17, false, 1}, {U"AV", 0, 15, 0, 17, true, 1}}, 17, 30},
        {"unwrapped: lines as they are, centred on the widest; no vertical alignment", "ab\ncd  e",
         {10, 10, TextAlignment(TEXT_ALIGN_CENTRE, TEXT_VALIGN_BOTTOM), false, false, 0, 0, 7},
         {{U"ab", 15, 0, 0, 20, false, 0}, {U"cd  e", 0, 15, 0, 50, true, 0}}, 50, 30},
        {"unwrapped, character spacing", "ab cd", {10, 10, 0, false, false, 2}, {{U"ab cd", 0, 0, 0, 58, true, 0}}, 58, 15},
        {"unwrapped blank line", "a\n\nb", {10, 10, 0, false}, 
         {{U"a", 0, 0, 0, 10, false, 0}, {U"", 0, 15, 0, 0, false, 0}, {U"b", 0, 30, 0, 10, true, 0}}, 10, 45},
        {"empty text", "", {100}, {}, 0, 0},
        {"spaces only", "   ", {100}, {}, 0, 15},
    };
    // Width and height describe the text and not the frame. A blank paragraph in wrapped layout
    // produces no line but still takes 15 of height, and so does a text of spaces only. Unwrapped
    // text ignores the paragraph spacing and centres on its widest line: (50 - 20) / 2 = 15.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BlockResult r = Layout(c.text, c.block);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
    }
}

// Broken UTF-8 in the block layout: every byte sequence is within the text,
// and the lines hold exactly the decoded code points.
TEST_F(TextLayoutTest, BlockLayoutOfBrokenUtf8)
{
    for (const char* text : {"\x80\x80\x80\x80", "a\xe2\x82", "\xf0\x9f", "\x80\x80 x\xbf\xc3", "\xbf\xbf\xbf\xbf\xbf\xbf \xe2"}) {
        SCOPED_TRACE(text);
        const std::vector<uint32_t> cps = Text_Decode(text);
        std::u32string all(cps.begin(), cps.end());
        float widthOfAll = 0;
        for (uint32_t c : cps) widthOfAll += float(font->FindGlyph(c, false)->shift);
        // Without wrapping the whole text is one line, spaces included, so it can be compared with
        // the decoded code points directly.
        const BlockResult one = Layout(text, {1000, 1000, 0, false});
        ASSERT_EQ(one.lines.size(), 1u);
        EXPECT_EQ(one.lines[0].text, all);
        EXPECT_EQ(one.width, widthOfAll);
        // Cut to pieces of at most two glyphs: the pieces and words joined
        // again give the text back.
        const BlockResult cut = Layout(text, {24, 1000, 0, true, true});
        std::u32string joined;
        for (const BlockLine& l : cut.lines) {
            // The frame of 24 holds exactly two fallback glyphs of 12.
            EXPECT_LE(l.width, 24.0f);
            joined += l.text;
        }
        // Wrapping drops spaces at breaks and collapses runs of them, so both sides lose their
        // spaces before the comparison. This has to come after the unwrapped check, which needs
        // them.
        joined.erase(std::remove(joined.begin(), joined.end(), U' '), joined.end());
        all.erase(std::remove(all.begin(), all.end(), U' '), all.end());
        EXPECT_EQ(joined, all);
    }
}

// The block measures run with the font asked for and leave the current font
// index as it was, or -1 when it no longer names a font.
TEST_F(TextLayoutTest, BlockMeasuresWithAnotherFont)
{
    // Advance and line height both differ from the fixture's font, so each result tells which font
    // did the measuring.
    CFont* wide = new CFont;
    FontGlyph g;
    g.character = 'a';
    g.shift = 25;
    wide->glyphs.push_back(g);
    wide->lineHeight = 40;
    const int32_t wideIndex = Font_Insert(wide);
    const int32_t mine = Text_State().fontIndex;
    // The widest line is "aaa" and there are two lines: 3 x 25 = 75 by 2 x 40 = 80 in the wide
    // font, 3 x 10 = 30 by 2 x 15 = 30 in the fixture's.
    const struct { int32_t font; float width, height; } cases[] = {{wideIndex, 75, 80}, {mine, 30, 30}};
    for (const auto& c : cases) {
        float w = -1, h = -1;
        Text_MeasureWithFont("aaa\na", c.font, 0, 0, 0, w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(Text_State().fontIndex, mine);
        // Selecting again must return the fixture's font, so the font really in use has to follow
        // the restored index.
        EXPECT_EQ(Text_SetCurrentFont(), font);
        // The frame is one pixel narrower than "aaa". With cutting off, that word stays whole on
        // its own line and "a" moves to the next, which gives the same size as the text with a
        // line break.
        Text_MeasureBlock("aaa a", c.font, int32_t(c.width) - 1, true, false, 0, 0, 0, w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(Text_State().fontIndex, mine);
    }
    // The current index now names a font that is deleted before the measure runs. Putting it back
    // afterwards would leave a stale index, so the result must be -1.
    Text_State().fontIndex = wideIndex;
    ASSERT_TRUE(Font_Delete(wideIndex));
    float w = -1, h = -1;
    Text_MeasureWithFont("a", mine, 0, 0, 0, w, h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(Text_State().fontIndex, -1);
}

TEST_F(TextLayoutTest, BreakSpaces)
{
    // The values probe both sides of U+2007, a no-break space that must not break a line, and the
    // last one accepted, U+200D. Zero counts as a break space too. U+1FFF and U+200E lie just
    // outside the range.
    for (uint32_t c : {0u, 9u, 10u, 11u, 12u, 13u, 32u, 0x85u, 0x1680u, 0x180Eu, 0x2000u, 0x2006u, 0x2008u, 0x200Du, 0x2028u,
                       0x2029u, 0x205Fu, 0x3000u})
        EXPECT_TRUE(Text_IsBreakSpace(c)) << c;
    for (uint32_t c : {0x2007u, 0xA0u, uint32_t('a'), 0x200Eu, 0x1FFFu}) EXPECT_FALSE(Text_IsBreakSpace(c)) << c;
}

} // namespace
} // namespace text_layout_test
