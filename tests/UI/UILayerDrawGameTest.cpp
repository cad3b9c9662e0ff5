// UI layers drawn by a game run by vantor on the CPU Vulkan device: the
// elements of clipping panels show only inside their panel (inside both,
// for a clipping panel within another; a text's too), and a sprite tiled
// across a box fills the box's width and no more; overlapping elements
// draw by falling element order, the first met on top; display none hides
// the elements of a subtree until display flex shows them again, except
// below a node whose own display stays none; a wrapped text takes a line
// for each width of its panel. Elements sit at the point of their box their
// anchor names; view layers are laid out in the size of each view drawn.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/FontWriter.h"
#include "tests/support/ScriptText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/UILayerWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui_layer_draw_game_test {
namespace {

// Pixels as read back (R in the low byte, A in the top one).
constexpr uint32_t kBlue = 0xFFFF0000, kRed = 0xFF0000FF, kWhite = 0xFFFFFFFF;

class UILayerDrawGameTest : public LayerGameTest {
protected:
    // A box font of " ab": white glyphs 6 x 15, 10 apart, on the sheet.
    static WriterFont BoxFont(WriterFontSheet& sheet) { return FontWriter_BoxFont(u" ab", 6, 15, 10, sheet); }
    // The game's controller, "ctl": its Step event ends the game in step 2.
    static WriterObject Controller(CGameWriter& w)
    {
        AddStepCounter(w);
        WriterObject ctl;
        ctl.name = "ctl";
        ctl.events = {{3, 0, Vantor_AddCode(w, StepThenEnd(), false)}};
        return ctl;
    }

    // A room with one instance of ctl (object 0), whose Step event the
    // caller gives it, and a view layer of that name holding the panels.
    VantorRunResult RunView(CGameWriter& w, const WriterObject& ctl, const std::string& name,
                            std::vector<WriterUIChild> panels)
    {
        WriterUINode view;
        view.name = name;
        view.kind = 2;
        view.children = std::move(panels);
        return RunLayers(w, ctl, {view}, {});
    }
    // The same room with these UI layers, and views on when given.
    VantorRunResult RunLayers(CGameWriter& w, const WriterObject& ctl, const std::vector<WriterUINode>& layers,
                              const std::vector<WriterView>& views)
    {
        UILayerWriter_Write(w, layers);
        CWorldWriter world;
        world.objects = {ctl};
        WriterRoom room;
        room.name = "r_ui";
        room.flags = views.empty() ? 0 : 1;   // views on
        room.views = views;
        WriterInstance i;
        i.object = 0;
        i.id = 100001;
        room.instances = {i};
        world.rooms = {room};
        return RunRoom(w, world);
    }
};

WriterUIChild SpriteOf(int sprite, float scale, bool tile = false, int anchor = 0)
{
    WriterUIElement e;
    e.type = 5;
    e.name = "spr";
    e.asset = sprite;
    e.scaleX = e.scaleY = scale;
    e.flex.tileHorizontal = tile;
    e.flex.anchor = anchor;
    return UIWriter_Element(e);
}

WriterUINode Box(const std::string& name, float left, float top, float width, float height, bool clip,
                 std::vector<WriterUIChild> children)
{
    WriterUINode p;
    p.type = 1;
    p.name = name;
    p.positionType = 2;
    p.left = {left, 1};
    p.top = {top, 1};
    p.width = {width, 1};
    p.height = {height, 1};
    p.clip = clip;
    p.children = std::move(children);
    return p;
}

// A view layer (views off: room coordinates are window pixels) with a
// clipping box (20, 20)-(59, 49) holding a red sprite 40 pixels square at
// (0, 0) and, inside it, a clipping box (50, 30)-(89, 69) holding a blue
// one 80 pixels square; a
// box (200, 20) 30 wide that does not clip, holding a blue sprite tiled
// across; and two boxes of three overlapping sprites numbered 10, 20, 30
// in the order met, all anchored at the box's corner. A room layer keeps
// its elements by falling order key and draws them in that order, so 30 is
// drawn first and 10 over the others: at (20, 100) red 20 square (10) over
// blue 30 square (20) over red 40 square (30); at (200, 100) blue 40 (10)
// covering red 30 (20) and blue 20 (30).
TEST_F(UILayerDrawGameTest, ClippedTiledAndOverlappingSpritesDrawInTheirPlaces)
{
    CGameWriter w;
    AddStepCounter(w);
    WriterObject ctl;
    ctl.name = "ctl";
    ctl.events = {{3, 0, Vantor_AddCode(w, StepThenEnd(), false)}};
    Sprites(w);
    WriterUINode inner = Box("inner", 30, 10, 40, 40, true, {SpriteOf(1, 20)});
    WriterUINode outer = Box("outer", 20, 20, 40, 30, true, {SpriteOf(0, 10, false, 9), UIWriter_Panel(inner)});
    WriterUINode tiled = Box("tiled", 200, 20, 30, 10, false, {SpriteOf(1, 1, true)});
    WriterUINode shrinking = Box("shrinking", 20, 100, 40, 40, false, {SpriteOf(0, 5), SpriteOf(1, 7.5f), SpriteOf(0, 10)});
    WriterUINode growing = Box("growing", 200, 100, 40, 40, false, {SpriteOf(1, 10), SpriteOf(0, 7.5f), SpriteOf(1, 5)});
    const VantorRunResult r = RunView(w, ctl, "Clips",
                                      {UIWriter_Panel(outer), UIWriter_Panel(tiled), UIWriter_Panel(shrinking),
                                       UIWriter_Panel(growing)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    // The red sprite would cover (0, 0)-(39, 39): only the outer box shows it.
    EXPECT_EQ(frame.Bounds(kRed, 0, 0, 640, 90), (std::vector<int>{20, 20, 40, 40}));
    // The blue one would cover (50, 30)-(129, 109): the two boxes' overlap.
    EXPECT_EQ(frame.Bounds(kBlue, 0, 0, 150, 90), (std::vector<int>{50, 30, 60, 50}));
    // Tiled across its box's 30 pixels, one sprite high.
    EXPECT_EQ(frame.Bounds(kBlue, 150, 0, 640, 90), (std::vector<int>{200, 20, 230, 24}));
    // Order 10's red over order 20's blue over order 30's red.
    const struct {
        int x, y;
        uint32_t colour;
    } shown[] = {{20, 100, kRed}, {39, 119, kRed}, {40, 100, kBlue}, {20, 120, kBlue}, {49, 129, kBlue},
                 {50, 100, kRed}, {20, 130, kRed}, {59, 139, kRed}, {60, 140, 0}, {60, 100, 0}, {20, 140, 0}};
    for (const auto& p : shown) EXPECT_EQ(frame.At(p.x, p.y), p.colour) << p.x << ", " << p.y;
    // Order 10's blue square over both others.
    EXPECT_EQ(frame.Bounds(kBlue, 150, 90, 640, 480), (std::vector<int>{200, 100, 240, 140}));
    EXPECT_EQ(frame.Bounds(kRed, 150, 90, 640, 480), (std::vector<int>{640, 480, 0, 0}));
}

// A view layer with box "outer" at (20, 20) holding a red sprite 20 pixels
// square and, at (30, 0) in it, box "inner" holding a blue one; and box
// "other" at (200, 20) holding a blue one. The game sets inner's display to
// none, then outer's, then outer's back to flex: the red sprite shows again,
// inner's blue one stays hidden, other's was never touched.
TEST_F(UILayerDrawGameTest, DisplayNoneHidesTheElementsOfASubtree)
{
    CGameWriter w;
    AddStepCounter(w);
    Script s;
    s.Set("root", "layer_get_flexpanel_node", {"'Shown'"}).Set("outer", "flexpanel_node_get_child", {"$root", "'outer'"});
    s.Set("inner", "flexpanel_node_get_child", {"$root", "'inner'"});
    s.Do("flexpanel_node_style_set_display", {"$inner", "1"}).Do("flexpanel_node_style_set_display", {"$outer", "1"});
    s.Do("flexpanel_node_style_set_display", {"$outer", "0"});
    WriterObject ctl;
    ctl.name = "ctl";
    ctl.events = {{0, 0, Vantor_AddCode(w, s.EventText("ev_ctl_create", false), false)}, {3, 0, Vantor_AddCode(w, StepThenEnd(), false)}};
    Sprites(w);
    WriterUINode inner = Box("inner", 30, 0, 20, 20, false, {SpriteOf(1, 5)});
    WriterUINode outer = Box("outer", 20, 20, 60, 20, false, {SpriteOf(0, 5), UIWriter_Panel(inner)});
    WriterUINode other = Box("other", 200, 20, 20, 20, false, {SpriteOf(1, 5)});
    const VantorRunResult r = RunView(w, ctl, "Shown", {UIWriter_Panel(outer), UIWriter_Panel(other)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.Bounds(kRed), (std::vector<int>{20, 20, 40, 40}));
    EXPECT_EQ(frame.Bounds(kBlue), (std::vector<int>{200, 20, 220, 40}));
}

// Ten two-letter words in a box font (white glyphs 6 x 15, 10 apart),
// wrapped in a panel 120 wide at (20, 30), in a text frame 100 high: four
// words to a line, so the white covers three lines, 45 high, and the width
// of four words, 106. The same text in a panel at (20, 300) keeps its
// frame's height of 0: its block is clipped to no height and shows nothing.
// And a clipping box (20, 200)-(52, 209) holding an unwrapped text wider
// and taller than the box: nothing outside the box is drawn.
TEST_F(UILayerDrawGameTest, TextsWrapToTheirPanelAndStayInsideAClippingOne)
{
    CGameWriter w;
    const WriterObject ctl = Controller(w);
    WriterFontSheet sheet;
    const WriterFont font = BoxFont(sheet);
    FontWriter_Write(w, {font}, {sheet});
    WriterUIElement text;
    text.type = 6;
    text.name = "txt";
    text.asset = 0;
    text.text = "ab ab ab ab ab ab ab ab ab ab";
    text.wrap = true;
    text.frameHeight = 100;
    text.flex.stretchWidth = true;
    WriterUINode panel = Box("words", 20, 30, 120, 0, false, {UIWriter_Element(text)});
    panel.height = {0, 3};
    WriterUIElement cut = text;
    cut.text = "ab ab ab";
    cut.wrap = false;
    cut.frameHeight = 0;
    cut.flex.stretchWidth = false;
    WriterUINode clip = Box("cut", 20, 200, 33, 10, true, {UIWriter_Element(cut)});
    WriterUIElement flatText = text;
    flatText.frameHeight = 0;
    WriterUINode flat = Box("flat", 20, 300, 120, 0, false, {UIWriter_Element(flatText)});
    flat.height = {0, 3};
    const VantorRunResult r = RunView(w, ctl, "Words", {UIWriter_Panel(panel), UIWriter_Panel(clip), UIWriter_Panel(flat)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.Bounds(kWhite, 0, 0, 640, 190), (std::vector<int>{20, 30, 126, 75}));
    // The first word whole but 10 high of its 15, the second's "a" cut at
    // the box's right edge (50 to 52), nothing else.
    EXPECT_EQ(frame.Bounds(kWhite, 0, 190, 640, 290), (std::vector<int>{20, 200, 53, 210}));
    EXPECT_EQ(frame.At(52, 209), kWhite);
    // The panel of no height.
    EXPECT_EQ(frame.CountIn(kWhite, 0, 290, 640, 480), 0);
}

// A box of 8 x 8 held against the bottom right of its layer by insets of
// 0, holding sprite s_red or s_blue at scale 2 (8 x 8).
WriterUINode CornerBox(const std::string& name, int sprite)
{
    WriterUINode p;
    p.type = 1;
    p.name = name;
    p.positionType = 2;
    p.right = {0, 1};
    p.bottom = {0, 1};
    p.width = {8, 1};
    p.height = {8, 1};
    p.children = {SpriteOf(sprite, 2)};
    return p;
}

// Anchors 0 to 8 put an 8 x 8 sprite's corner at the left, middle or right
// and top, middle or bottom of a 40 x 30 box, the middle half the box's size
// in (20, 15), the right and bottom its last pixel (39, 29); Custom (9) puts
// it at its offset alone, wherever its box is. A text in a box font, in the
// same game as the sprites, sits in the middle of its box the same way.
TEST_F(UILayerDrawGameTest, AnchorsPutElementsAtTheirPointOfTheBox)
{
    CGameWriter w;
    const WriterObject ctl = Controller(w);
    WriterFontSheet sheet;
    const WriterFont font = BoxFont(sheet);
    SpritesAndFont(w, &font, &sheet);
    WriterUIElement text;
    text.type = 6;
    text.name = "txt";
    text.asset = 0;
    text.text = "ab";
    text.flex.anchor = 4;
    std::vector<WriterUIChild> boxes = {UIWriter_Panel(Box("words", 300, 420, 40, 30, false, {UIWriter_Element(text)}))};
    for (int anchor = 0; anchor <= 9; ++anchor) {
        WriterUIChild sprite = SpriteOf(0, 2, false, anchor);
        if (anchor == 9) sprite.element.x = 580, sprite.element.y = 420;
        const float left = float(40 + 200 * (anchor % 3)), top = float(30 + 130 * (anchor / 3));
        boxes.push_back(UIWriter_Panel(Box("a" + std::to_string(anchor), left, top, 40, 30, false, {sprite})));
    }
    const VantorRunResult r = RunView(w, ctl, "Anchors", boxes);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    for (int anchor = 0; anchor <= 8; ++anchor) {
        const int left = 40 + 200 * (anchor % 3), top = 30 + 130 * (anchor / 3);
        const int x = left + (anchor % 3 == 0 ? 0 : anchor % 3 == 1 ? 20 : 39);
        const int y = top + (anchor / 3 == 0 ? 0 : anchor / 3 == 1 ? 15 : 29);
        EXPECT_EQ(frame.Bounds(kRed, left - 20, top - 20, left + 80, top + 60), (std::vector<int>{x, y, x + 8, y + 8}))
            << "anchor " << anchor;
    }
    // Custom: at its offset, far from its box at (40, 420).
    EXPECT_EQ(frame.Bounds(kRed, 0, 400, 640, 480), (std::vector<int>{580, 420, 588, 428}));
    // The text's two glyphs 10 apart from the box's middle (320, 435).
    EXPECT_EQ(frame.Bounds(kWhite), (std::vector<int>{320, 435, 336, 450}));
}

// A room of two views of different sizes side by side, each port the size
// of its view: 320 x 480 at the left, 320 x 240 at the top right. A view
// layer's box held against its bottom right is laid out in the size of each
// view as that view is drawn: its red sprite sits in the corner of both
// ports (in the smaller view's size it would show inside the larger one; in
// the larger one's, outside the smaller port). A GUI layer's box held the
// same way sits in the corner of the window.
TEST_F(UILayerDrawGameTest, AViewLayerIsLaidOutInTheSizeOfEachView)
{
    CGameWriter w;
    const WriterObject ctl = Controller(w);
    Sprites(w);
    WriterUINode view;
    view.name = "Corners";
    view.kind = 2;
    view.children = {UIWriter_Panel(CornerBox("corner", 0))};
    WriterUINode gui;
    gui.name = "Gui";
    gui.kind = 1;
    gui.children = {UIWriter_Panel(CornerBox("gui_corner", 1))};
    WriterView tall, small;
    tall.w = tall.pw = 320;
    small.w = small.pw = 320;
    small.h = small.ph = 240;
    small.px = 320;
    const VantorRunResult r = RunLayers(w, ctl, {view, gui}, {tall, small});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.Bounds(kRed, 0, 0, 320, 480), (std::vector<int>{312, 472, 320, 480}));
    EXPECT_EQ(frame.Bounds(kRed, 320, 0, 640, 480), (std::vector<int>{632, 232, 640, 240}));
    EXPECT_EQ(frame.Bounds(kBlue), (std::vector<int>{632, 472, 640, 480}));
}

} // namespace
} // namespace ui_layer_draw_game_test
