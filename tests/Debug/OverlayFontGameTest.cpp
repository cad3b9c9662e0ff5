// Fonts a game adds to the overlay, as a game sees them: vantor on the CPU
// Vulkan device (offscreen, so that its presented frames are written out)
// runs a game whose debug view
// shows a line of Cyrillic letters above a line of question marks (the
// font's fallback glyph). Before the game adds its font file's Cyrillic
// glyphs both lines draw the same pixels; afterwards the Cyrillic line
// draws its own glyphs while the other line stays as it was. A damaged
// file and a missing one, asked for first, change nothing.
#include "tests/Debug/OverlayPainterGame.h"
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace overlay_font_game_test {
namespace {

using namespace KvlExpr;

const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class OverlayFontGameTest : public VantorGameTest {};

// A line of text in the view: its top row and its bright (text) pixels,
// as offsets from its top left.
struct TextLine {
    int top = -1;
    std::vector<std::pair<int, int>> pixels;
};

bool Bright(uint32_t c) { return (c & 0xFF) >= 0xC0 && (c >> 8 & 0xFF) >= 0xC0 && (c >> 16 & 0xFF) >= 0xC0; }

// The lines of bright pixels in x 0 .. 300 below the section's header
// (y from 92), top to bottom; a line ends at two rows without any (a
// question mark's dot stands one row below its body).
std::vector<TextLine> Lines(const PresentedFrame& f)
{
    std::vector<TextLine> lines;
    int blank = 2;
    for (int y = 92; y < 240; ++y) {
        std::vector<int> bright;
        for (int x = 0; x < 300; ++x)
            if (Bright(f.At(x, y))) bright.push_back(x);
        if (bright.empty()) {
            ++blank;
            continue;
        }
        if (blank >= 2) lines.push_back(TextLine{y, {}});
        blank = 0;
        for (int x : bright) lines.back().pixels.push_back({x, y - lines.back().top});
    }
    return lines;
}

TEST_F(OverlayFontGameTest, AddedGlyphsDrawInAControlAndRefusedFilesChangeNothing)
{
    ASSERT_EQ(std::system(("cp " + std::string(kDejaVuSans) + " '" + dir + "/cyrillic.ttf' && head -c 1000 " + kDejaVuSans + " > '" +
                           dir + "/broken.ttf'")
                              .c_str()),
              0);
    CGameWriter writer;
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    std::string step = ".code painter_step\n" + KvlText_AddOne(kOverlayPainterSteps) + Print("step", "push.v " + kOverlayPainterSteps + "\n");
    step += OverlayPainter_At(1, Do(Call("dbg_view", {Str("Fonts"), Num(1), Num(0), Num(40), Num(400), Num(200)})) +
                                     Do(Call("dbg_section", {Str("S")})) + Do(Call("dbg_text", {Str("ЖЖЖЖЖЖ")})) +
                                     Do(Call("dbg_text", {Str("??????")})));
    step += OverlayPainter_At(8, Do(Call("dbg_add_font_glyphs", {Str("broken.ttf"), Num(13), Num(5)})) +
                                     Do(Call("dbg_add_font_glyphs", {Str("missing.ttf"), Num(13), Num(5)})) + Print("asked", Num(1)));
    step += OverlayPainter_At(12, Do(Call("dbg_add_font_glyphs", {Str("cyrillic.ttf"), Num(13), Num(5)})) + Print("added", Num(1)));
    step += OverlayPainter_At(24, KvlText_GameEnd(7));
    step += KvlText_Op("exit.i");
    OverlayPainter_AddRoom(writer, step);
    const std::string frames = OverlayPainter_Frames(dir);
    ASSERT_FALSE(frames.empty());
    const VantorRunResult r = run({"-game", saveGame(writer)}, 180,
                                  {{"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}, {"VANTOR_TEST_FRAME_DIR", frames}});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"step 8\n", "dbg_add_font_glyphs: broken.ttf is not a usable font\n", "asked 1\n",
                                          "step 12\n", "added 1\n", "step 24\n"}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "dbg_add_font_glyphs"), 1) << r.output;

    // Frames 4 to 10 are drawn before the font is asked for; from frame 16
    // on it is merged.
    PresentedFrame before, refused, after;
    ASSERT_TRUE(before.Read(frames, 5));
    ASSERT_TRUE(refused.Read(frames, 10));
    ASSERT_TRUE(after.Read(frames, 18));
    const std::vector<TextLine> b = Lines(before), d = Lines(refused), a = Lines(after);
    ASSERT_GE(b.size(), 2u);
    ASSERT_GE(a.size(), 2u);
    // Both lines draw the fallback glyph six times: the same pixels.
    EXPECT_FALSE(b[0].pixels.empty());
    EXPECT_EQ(b[0].pixels, b[1].pixels);
    // The damaged file changed nothing.
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[0].pixels, b[0].pixels);
    EXPECT_EQ(d[1].pixels, b[1].pixels);
    // The added glyphs: the Cyrillic line now differs from the fallback's,
    // the question marks are the same glyphs as before.
    EXPECT_NE(a[0].pixels, a[1].pixels);
    EXPECT_NE(a[0].pixels, b[0].pixels);
    EXPECT_EQ(a[1].pixels, b[1].pixels);
    // Six Zhe letters are wider than six question marks.
    int widthBefore = 0, widthAfter = 0;
    for (const auto& p : b[0].pixels) widthBefore = std::max(widthBefore, p.first);
    for (const auto& p : a[0].pixels) widthAfter = std::max(widthAfter, p.first);
    EXPECT_GT(widthAfter, widthBefore);
}

} // namespace
} // namespace overlay_font_game_test
