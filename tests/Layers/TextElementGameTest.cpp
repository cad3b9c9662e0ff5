// Room text elements in a game run by vantor on the CPU Vulkan device: a box
// font (white rectangles 6 wide and 15 high, advancing 10, line height 15,
// ascender offset 5) draws each element's block on the pixels its layout,
// anchor, scale and angle give, read back from the presented frame.
#include "tests/Layers/LayerGameTest.h"
#include "Files/Graphics/Graphics.h"
#include "tests/support/FontWriter.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace text_element_game_test {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u, kRed = 0xFF0000FFu;

class TextElementGameTest : public LayerGameTest {
protected:
    // The texts on one layer; those of `above` on a layer drawn after it.
    void RunTexts(const std::vector<WriterLayerText>& texts, const std::vector<WriterLayerText>& above = {})
    {
        CGameWriter writer;
        AddStepCounter(writer);
        WriterFontSheet sheet;
        WriterFont box = FontWriter_BoxFont(u" abcd", 6, 15, 10, sheet);
        box.name = "fnt_box";
        // Text elements draw from the line top: the ascender offset moves
        // only baseline-placed runs.
        box.ascenderOffset = 5;
        FontWriter_Write(writer, {box}, {sheet});
        CWorldWriter world;
        WriterObject ender;
        ender.name = "o_end";
        ender.events = {{3, 0, Vantor_AddCode(writer, StepThenEnd(), false)}};
        world.objects = {ender};
        WriterRoom room;
        room.name = "r_texts";
        WriterInstance i;
        i.id = 100001;
        room.instances = {i};
        WriterLayer assets;
        assets.name = "Assets";
        assets.id = 2;
        assets.kind = 3;
        assets.depth = 100;
        assets.texts = texts;
        room.layers = {ColourLayer(1, 1000, kBlack), assets, WriterLayers_Instances("Instances", 3, {100001})};
        if (!above.empty()) {
            WriterLayer top = assets;
            top.name = "Above";
            top.id = 4;
            top.depth = 50;
            top.texts = above;
            room.layers.push_back(top);
        }
        world.rooms = {room};
        const VantorRunResult r = RunRoom(writer, world);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(ReadFrame(1)) << r.output;
    }
    std::vector<int> Ink(int x0, int y0, int x1, int y1, uint32_t c = kWhite) const { return frame.Bounds(c, x0, y0, x1, y1); }
};

WriterLayerText Text(const std::string& text, int x, int y)
{
    WriterLayerText t;
    t.name = "txt";
    t.text = text;
    t.x = x;
    t.y = y;
    t.font = 0;
    return t;
}

WriterLayerText Framed(WriterLayerText t, float w, float h, int32_t alignment, int32_t wrapMode = 0)
{
    t.frameWidth = w;
    t.frameHeight = h;
    t.wrap = true;
    t.alignment = alignment;
    t.wrapMode = wrapMode;
    return t;
}

TEST_F(TextElementGameTest, BlocksDrawOnTheirLayoutsPixels)
{
    WriterLayerText rotated = Text("ab", 300, 300);
    rotated.angle = 90;
    WriterLayerText scaled = Text("ab", 100, 300);
    scaled.xScale = scaled.yScale = 2;
    WriterLayerText anchored = Text("ab", 500, 300);
    anchored.origin = 8;   // right, bottom
    WriterLayerText red = Text("a", 20, 400);
    red.colour = kRed;
    ASSERT_NO_FATAL_FAILURE(RunTexts({
        Text("ab", 20, 20),
        // Justified: "a b c" fills 60 with a gap of 5 after each space.
        Framed(Text("a b c abcabc", 100, 20), 60, 100, TextAlignment(TEXT_ALIGN_JUSTIFY, 0)),
        Framed(Text("ab", 300, 20), 100, 100, TextAlignment(TEXT_ALIGN_RIGHT, TEXT_VALIGN_BOTTOM)),
        // Cut into pieces of three glyphs.
        Framed(Text("abcdabcd", 450, 20), 30, 100, 0, 1),
        rotated,
        scaled,
        anchored,
        red,
    }));

    const struct { const char* what; int x0, y0, x1, y1; std::vector<int> ink; int glyphs; } areas[] = {
        {"plain, from the line top", 0, 0, 90, 90, {20, 20, 36, 35}, 2},
        {"justified (its spaces are boxes too)", 90, 0, 200, 90, {100, 20, 156, 50}, 11},
        {"right and bottom in the frame", 290, 0, 440, 200, {380, 105, 396, 120}, 2},
        {"cut words", 440, 0, 600, 200, {450, 20, 476, 65}, 8},
        {"turned a quarter", 250, 240, 350, 340, {300, 284, 315, 300}, 2},
        {"scaled", 50, 240, 250, 360, {100, 300, 132, 330}, 8},
        {"anchored right bottom", 400, 240, 600, 360, {480, 285, 496, 300}, 2},
    };
    for (const auto& a : areas) {
        SCOPED_TRACE(a.what);
        EXPECT_EQ(Ink(a.x0, a.y0, a.x1, a.y1), a.ink);
        EXPECT_EQ(frame.CountIn(kWhite, a.x0, a.y0, a.x1, a.y1), a.glyphs * 6 * 15);
    }
    // The justified line's "c" stands after two gaps of 5; unjustified it
    // would start at 140.
    EXPECT_EQ(frame.At(152, 27), kWhite);
    EXPECT_EQ(frame.At(142, 27), kBlack);
    // Cut lines: "abc", "dab", "cd".
    EXPECT_EQ(Ink(440, 50, 600, 65), (std::vector<int>{450, 50, 466, 65}));
    EXPECT_EQ(Ink(0, 380, 90, 440, kRed), (std::vector<int>{20, 400, 26, 415}));
}

// A wrapped block more than 2 pixels taller or wider than its frame shows
// only inside the frame grown by 1 pixel: (0, 0) .. (width + 1, height + 1)
// from the element's place; a frame without width shows nothing. Lines are
// 15 high, glyphs 6 wide.
TEST_F(TextElementGameTest, WrappedTextOverflowingItsFrameIsClippedToIt)
{
    const struct {
        const char* what;
        const char* text;
        float w, h;
        bool wrap;
        int x;
        std::vector<int> ink;   // from (x, 20); empty: no ink
        int pixels;
    } cases[] = {
        // Four lines of "ab" (60 high) in 20: rows 0..20.
        {"taller by far", "ab ab ab ab", 40, 20, true, 20, {0, 0, 16, 21}, 2 * 6 * 15 + 2 * 6 * 6},
        // A line of 15 in a frame of 13 is within 2: not clipped.
        {"taller by 2", "ab", 100, 13, true, 120, {0, 0, 16, 15}, 2 * 6 * 15},
        {"taller by 3", "ab", 100, 12, true, 220, {0, 0, 16, 13}, 2 * 6 * 13},
        // A word too wide for the frame (40 in 22), not cut: columns 0..22,
        // the "c" cut after 3 columns.
        {"wider", "abcd", 22, 100, true, 320, {0, 0, 23, 15}, (6 + 6 + 3) * 15},
        // Without wrap the frame does not clip.
        {"not wrapped", "ab\nab\nab", 40, 20, false, 420, {0, 0, 16, 45}, 2 * 6 * 45},
        // Not the one column the grown frame would hold.
        {"no width", "ab", 0, 100, true, 520, {}, 0},
    };
    std::vector<WriterLayerText> texts;
    for (const auto& c : cases) {
        WriterLayerText t = Framed(Text(c.text, c.x, 20), c.w, c.h, 0);
        t.wrap = c.wrap;
        texts.push_back(t);
    }
    ASSERT_NO_FATAL_FAILURE(RunTexts(texts));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> ink = c.ink.empty() ? std::vector<int>{PresentedFrame::W, PresentedFrame::H, 0, 0}
                                                   : std::vector<int>{c.x + c.ink[0], 20 + c.ink[1], c.x + c.ink[2], 20 + c.ink[3]};
        EXPECT_EQ(Ink(c.x - 10, 0, c.x + 90, 200), ink);
        EXPECT_EQ(frame.CountIn(kWhite, c.x - 10, 0, c.x + 90, 200), c.pixels);
    }
}

// A clipped block leaves no marks behind: the glyphs of the white block
// raise the marks of its frame above 1, and a red clipped block drawn later,
// whose lines run on through the white block's frame, still shows only in
// its own frame.
TEST_F(TextElementGameTest, AClippedBlockLeavesNoMarksForTheNextOne)
{
    WriterLayerText red = Framed(Text("ab ab ab ab ab ab", 100, 260), 40, 20, 0);
    red.colour = kRed;
    ASSERT_NO_FATAL_FAILURE(RunTexts({Framed(Text("ab ab ab ab", 100, 300), 40, 20, 0)}, {red}));
    // Red lines at 260, 275 (cut at row 280) and, unclipped, 290 .. 335.
    EXPECT_EQ(Ink(0, 0, 640, 480, kRed), (std::vector<int>{100, 260, 116, 281}));
    EXPECT_EQ(frame.Count(kRed), 2 * 6 * 15 + 2 * 6 * 6);
    EXPECT_EQ(Ink(0, 290, 640, 480), (std::vector<int>{100, 300, 116, 321}));
    EXPECT_EQ(frame.Count(kWhite), 2 * 6 * 15 + 2 * 6 * 6);
}

} // namespace
} // namespace text_element_game_test
