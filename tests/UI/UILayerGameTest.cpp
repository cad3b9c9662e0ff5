// UI layers of the game file, seen from a game run by the vantor program:
// the UILR chunk's layers and panels as flex-panel trees that
// layer_get_flexpanel_node reaches, styled from the chunk and laid out by
// flexpanel_calculate_layout, their elements numbered 10, 20, 30 per layer;
// and damaged chunks, which stop the load with the offset named.
#include "tests/UI/FlexPanelGame.h"
#include "tests/support/FontWriter.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/SequenceWriter.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/UILayerWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ui_layer_game_test {
namespace {

WriterUIElement Sprite(int x = 0)
{
    WriterUIElement e;
    e.type = 5;
    e.name = "spr";
    e.x = x;
    return e;
}

WriterUIElement Text(const std::string& text)
{
    WriterUIElement e;
    e.type = 6;
    e.name = "txt";
    e.text = text;
    return e;
}

WriterUIElement Instance(int object)
{
    WriterUIElement e;
    e.type = 3;
    e.asset = object;
    return e;
}

WriterUIValue Points(float v) { return {v, 1}; }
WriterUIValue Percent(float v) { return {v, 2}; }

WriterUINode Panel(const std::string& name, std::vector<WriterUIChild> children)
{
    WriterUINode p;
    p.type = 1;
    p.name = name;
    p.children = std::move(children);
    return p;
}

// The HUD: a row with padding 5 of a fixed panel (60 x 20), a growing panel
// holding a nested panel, and elements met in this order: a sprite (10), the
// first panel's text (20), the nested panel's instance (30), an unknown
// child type (no number), a sprite (40).
WriterUINode Hud()
{
    WriterUINode hud;
    hud.name = "HUD";
    hud.kind = 1;
    hud.container.flexDirection = 2;
    hud.container.padding[0] = Points(5);
    hud.container.padding[2] = Points(5);
    hud.container.alignItems = 1;
    WriterUINode fixed = Panel("fixed", {UIWriter_Element(Text("score"))});
    fixed.width = Points(60);
    fixed.height = Points(20);
    fixed.clip = true;
    WriterUINode nested = Panel("nested", {UIWriter_Element(Instance(0))});
    nested.height = Percent(50);
    nested.margin[0] = Points(3);
    WriterUINode grow = Panel("grow", {UIWriter_Panel(nested)});
    grow.grow = 1;
    grow.height = Points(40);
    WriterUIElement unknown;
    unknown.type = 2;
    hud.children = {UIWriter_Element(Sprite()), UIWriter_Panel(fixed), UIWriter_Panel(grow), UIWriter_Element(unknown),
                    UIWriter_Element(Sprite(7))};
    return hud;
}

// A layer of that kind (1 GUI, 2 view, others a room layer's) holding the
// children.
WriterUINode Layer(const std::string& name, int32_t kind, std::vector<WriterUIChild> children)
{
    WriterUINode layer;
    layer.name = name;
    layer.kind = kind;
    layer.children = std::move(children);
    return layer;
}

WriterUINode ViewLayer()
{
    WriterUINode v;
    v.name = "Panels";
    v.kind = 2;
    v.visible = false;
    v.children = {UIWriter_Element(Sprite()), UIWriter_Element(Text("b"))};
    return v;
}

class UILayerGame : public FlexPanelGame {
protected:
    static void SolidSprite(CGameWriter& w) { SpriteWriter_Write(w, {SpriteWriter_SolidBox("spr", 16, 0)}); }

    // A room whose one instance runs the script in its Create event, with
    // the UI layers and the assets the game also needs (a 16-pixel sprite
    // unless told otherwise).
    void RunCreate(const Script& s, const std::vector<WriterUINode>& layers,
                   const std::function<void(CGameWriter&)>& assets = SolidSprite)
    {
        WriterObject ctl;
        ctl.name = "ctl";
        CGameWriter w;
        Vantor_AddInit(w, KvlText_SayEntry("kvl_Script_init", "started"));
        ctl.events = {WriterEvent{0, 0, Vantor_AddCode(w, s.EventText("ev_ctl_create"), false)}};
        UILayerWriter_Write(w, layers);
        assets(w);
        Vantor_AddOneRoom(w, {ctl});
        RunGame(w);
    }

    void RunWith(const std::vector<WriterUINode>& layers, const Script& s)
    {
        WriterObject o;
        o.name = "obj_ui";
        objects = {o};
        CGameWriter w;
        Vantor_AddInit(w, s.Text());
        UILayerWriter_Write(w, layers);
        Vantor_AddOneRoom(w, objects);
        RunGame(w);
    }
};

TEST_F(UILayerGame, LayersBecomeNodeTrees)
{
    WriterUINode stray = Panel("stray", {});   // a top-level panel: no layer
    WriterUINode skipped;
    skipped.empty = true;
    Script s;
    s.Set("hud", "layer_get_flexpanel_node", {"'HUD'"});
    s.Print("hud_name", "flexpanel_node_get_name", {"$hud"});
    s.Print("hud_kids", "flexpanel_node_get_num_children", {"$hud"});
    s.Print("lower", "layer_get_flexpanel_node", {"'hud'"});
    s.Print("stray", "layer_get_flexpanel_node", {"'stray'"});
    s.Print("missing", "layer_get_flexpanel_node", {"'nothing'"});
    s.Set("view", "layer_get_flexpanel_node", {"'Panels'"}).Print("view_name", "flexpanel_node_get_name", {"$view"});
    // The styles the chunk gave.
    s.Print("direction", "flexpanel_node_style_get_flex_direction", {"$hud"});
    s.Set("v", "flexpanel_node_style_get_padding", {"$hud", "0"}).Member("pad_left", "$v", "value");
    s.Set("fixed", "flexpanel_node_get_child", {"$hud", "'fixed'"});
    s.Set("v", "flexpanel_node_style_get_width", {"$fixed"}).Member("fixed_w", "$v", "value");
    s.Set("grow", "flexpanel_node_get_child", {"$hud", "'grow'"});
    s.Print("grow_grow", "flexpanel_node_style_get_flex_grow", {"$grow"});
    s.Set("nested", "flexpanel_node_get_child", {"$hud", "'nested'"});
    s.Set("v", "flexpanel_node_style_get_height", {"$nested"}).Member("nested_h_unit", "$v", "unit");
    s.Set("v", "flexpanel_node_style_get_margin", {"$nested", "0"}).Member("nested_margin", "$v", "value");
    // Laid out as the chunk says: a row in 200 x 100.
    s.Do("flexpanel_calculate_layout", {"$hud", "200", "100", "1"});
    s.Set("p", "flexpanel_node_layout_get_position", {"$fixed"}).Member("fixed_left", "$p", "left").Member("fixed_top", "$p", "top");
    s.Set("p", "flexpanel_node_layout_get_position", {"$grow"}).Member("grow_left", "$p", "left").Member("grow_w", "$p", "width");
    s.Set("p", "flexpanel_node_layout_get_position", {"$nested", "0"}).Member("nested_abs_left", "$p", "left");
    s.Member("nested_h", "$p", "height");
    // Element orders: 10 at the root, 20 and 30 in the panels, 40 at the root.
    s.Set("st", "flexpanel_node_get_struct", {"$hud"});
    s.Set("els", "variable_struct_get", {"$st", "'layerElements'"}).Print("root_elements", "array_length", {"$els"});
    s.Set("e", "array_get", {"$els", "0"}).Member("order0", "$e", "elementOrder").Member("type0", "$e", "type");
    s.Set("e", "array_get", {"$els", "1"}).Member("order1", "$e", "elementOrder").Member("offset1", "$e", "spriteOffsetX");
    s.Set("fs", "flexpanel_node_get_struct", {"$fixed"}).Member("fixed_clip", "$fs", "clipContent");
    s.Set("els", "variable_struct_get", {"$fs", "'layerElements'"}).Set("e", "array_get", {"$els", "0"});
    s.Member("order_text", "$e", "elementOrder").Member("text", "$e", "textText");
    s.Set("ns", "flexpanel_node_get_struct", {"$nested"});
    s.Set("els", "variable_struct_get", {"$ns", "'layerElements'"}).Set("e", "array_get", {"$els", "0"});
    s.Member("order_instance", "$e", "elementOrder").Member("instance_object", "$e", "instanceObjectIndex");
    s.Set("vs", "flexpanel_node_get_struct", {"$view"});
    s.Set("els", "variable_struct_get", {"$vs", "'layerElements'"}).Set("e", "array_get", {"$els", "1"});
    s.Member("view_order", "$e", "elementOrder");
    // The root of a UI layer stays; an inner node may go.
    s.Try([](Script& t) { t.Do("flexpanel_delete_node", {"$hud"}); }, "delete_root");
    s.Try([](Script& t) { t.Do("flexpanel_delete_node", {"$hud", "1"}); }, "delete_root_recursive");
    s.Do("flexpanel_delete_node", {"$fixed"});
    s.Print("after_delete", "flexpanel_node_get_num_children", {"$hud"});
    RunWith({skipped, Hud(), UIWriter_Panel(stray).panel[0], ViewLayer()}, s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"hud_name", "HUD"},
            {"hud_kids", "2"},
            {"lower", "undefined"},
            {"stray", "undefined"},
            {"missing", "undefined"},
            {"view_name", "Panels"},
            {"direction", "2"},
            {"pad_left", "5"},
            {"fixed_w", "60"},
            {"grow_grow", "1"},
            {"nested_h_unit", "2"},
            {"nested_margin", "3"},
            {"fixed_left", "5"},
            {"fixed_top", "5"},
            {"grow_left", "65"},
            {"grow_w", "135"},
            {"nested_abs_left", "68"},
            {"nested_h", "20"},
            {"root_elements", "2"},
            {"order0", "10"},
            {"type0", "Sprite"},
            {"order1", "40"},
            {"offset1", "7"},
            {"fixed_clip", "1"},
            {"order_text", "20"},
            {"text", "score"},
            {"order_instance", "30"},
            {"instance_object", "ref object obj_ui"},
            {"view_order", "20"},
            {"delete_root", "The root node of a UI layer cannot be deleted"},
            {"delete_root_recursive", "The root node of a UI layer cannot be deleted"},
            {"after_delete", "1"}});
    EXPECT_EQ(Vantor_Count(result.output, "Unexpected node type 2 in UILR chunk\n"), 1) << result.output;
}

TEST_F(UILayerGame, NoLayersAndOutOfRangeWords)
{
    WriterUINode odd;
    odd.name = "Odd";
    odd.container.flexDirection = 9;   // no such direction: left as column
    odd.container.justify = 2;
    WriterUIElement e = Sprite();
    e.flex.anchor = 12;                // read as TopLeft
    odd.children = {UIWriter_Element(e)};
    Script s;
    s.Set("odd", "layer_get_flexpanel_node", {"'Odd'"});
    s.Print("odd_direction", "flexpanel_node_style_get_flex_direction", {"$odd"});
    s.Print("odd_justify", "flexpanel_node_style_get_justify_content", {"$odd"});
    s.Set("st", "flexpanel_node_get_struct", {"$odd"});
    s.Set("els", "variable_struct_get", {"$st", "'layerElements'"}).Set("el", "array_get", {"$els", "0"});
    s.Member("anchor", "$el", "flexAnchor");
    RunWith({odd}, s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"odd_direction", "0"}, {"odd_justify", "2"}, {"anchor", "TopLeft"}});
    EXPECT_NE(result.output.find("UILR chunk: flex direction value 9 is out of range, ignored\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("UILR chunk: anchor 12 is out of range, read as 0\n"), std::string::npos) << result.output;

    Script none;
    none.Print("none", "layer_get_flexpanel_node", {"'Odd'"});
    printed.clear();
    RunWith({}, none);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"none", "undefined"}});
}

// Damaged chunks: the load stops with the chunk and offset named, and the
// game's code never runs.
struct Damage {
    std::string name;
    std::vector<WriterUINode> layers;
    // Changes the built image; body is the chunk body's file offset.
    std::function<void(std::vector<uint8_t>&, uint32_t body)> patch;
};

uint32_t At(const std::vector<uint8_t>& image, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, image.data() + offset, 4);
    return v;
}
void Put(std::vector<uint8_t>& image, uint32_t offset, uint32_t v) { std::memcpy(image.data() + offset, &v, 4); }

TEST_F(UILayerGame, DamagedChunksStopTheLoad)
{
    WriterUINode deep = Panel("p0", {});
    for (int i = 1; i < 300; ++i) deep = Panel("p" + std::to_string(i), {UIWriter_Panel(deep)});
    WriterUINode deepLayer;
    deepLayer.name = "Deep";
    deepLayer.children = {UIWriter_Panel(deep)};
    WriterUINode one;
    one.name = "One";
    one.children = {UIWriter_Panel(Panel("inner", {UIWriter_Element(Text("t"))}))};
    const std::vector<Damage> cases = {
        {"layer offset past the end", {one}, [](std::vector<uint8_t>& im, uint32_t body) { Put(im, body + 4, uint32_t(im.size()) + 8); }},
        {"count past the chunk", {one}, [](std::vector<uint8_t>& im, uint32_t body) { Put(im, body, 100000); }},
        {"data record past the end", {one},
         [](std::vector<uint8_t>& im, uint32_t body) { Put(im, At(im, body + 4) + 4, uint32_t(im.size()) - 10); }},
        {"child list past the end", {one}, [](std::vector<uint8_t>& im, uint32_t body) { Put(im, At(im, body + 4) + 8, 0x40000000); }},
        {"panel met twice", {one},
         [](std::vector<uint8_t>& im, uint32_t body) {
             const uint32_t layer = At(im, body + 4);
             const uint32_t panel = At(im, layer + 12);
             // The panel's one child (the text) becomes the panel itself.
             Put(im, panel + 12, panel);
         }},
        {"text offset naming no string", {one},
         [](std::vector<uint8_t>& im, uint32_t body) {
             const uint32_t layer = At(im, body + 4);
             const uint32_t panel = At(im, layer + 12);
             const uint32_t text = At(im, panel + 12);
             Put(im, text + 52, 3);
         }},
        {"nested deeper than 256", {deepLayer}, nullptr},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        CGameWriter w;
        Vantor_AddInit(w, KvlText_SayEntry("kvl_Script_init", "started"));
        UILayerWriter_Write(w, c.layers);
        Vantor_AddOneRoom(w, {});
        std::vector<uint8_t> image = w.Build();
        if (c.patch) c.patch(image, uint32_t(w.chunkOffsets.at("UILR") + 8));
        const VantorRunResult r = run({"-game", Vantor_WriteFile(dir, "game.win", image), "-headless"});
        EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("UILR chunk at offset"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("started"), std::string::npos) << r.output;
    }
}

// A view layer in the room: a box at (10, 20) of 100 x 48 holding sprites
// (a 16-pixel square) anchored in the middle, anchored by a custom offset,
// stretched across, and stretched keeping their aspect; a leaf panel
// measured by its sprite at scale 2, and one 64 wide of automatic height
// whose sprite stretches across keeping its aspect; two more layers for
// the depths.
TEST_F(UILayerGame, ElementsArePlacedInTheRoom)
{
    auto sprite = [](int anchor, bool stretchW, bool stretchH, bool keep, float scale = 1, int x = 0, int y = 0) {
        WriterUIElement e = Sprite(x);
        e.y = y;
        e.flex.anchor = anchor;
        e.flex.stretchWidth = stretchW;
        e.flex.stretchHeight = stretchH;
        e.flex.keepAspect = keep;
        e.scaleX = e.scaleY = scale;
        return UIWriter_Element(e);
    };
    WriterUINode box = Panel("box", {sprite(4, false, false, false), sprite(9, false, false, false, 1, 5, 5),
                                     sprite(0, true, false, false, 2), sprite(0, true, true, true)});
    box.positionType = 2;
    box.left = Points(10);
    box.top = Points(20);
    box.width = Points(100);
    box.height = Points(48);
    WriterUINode leaf = Panel("leaf", {sprite(0, false, false, false, 2)});
    leaf.positionType = 2;
    leaf.left = Points(200);
    WriterUINode keep = Panel("keep", {sprite(0, true, false, true, 2)});
    keep.positionType = 2;
    keep.left = Points(300);
    keep.width = Points(64);
    keep.height = {0, 3};
    WriterUINode view;
    view.name = "Panels";
    view.kind = 2;
    view.children = {UIWriter_Panel(box), UIWriter_Panel(leaf), UIWriter_Panel(keep)};
    WriterUINode second = view;
    second.name = "Second";
    second.children.clear();
    WriterUINode third = second;
    third.name = "Third";
    third.kind = 7;

    Script s;
    s.Set("box", "layer_get_flexpanel_node", {"'Panels'"}).Set("box", "flexpanel_node_get_child", {"$box", "'box'"});
    s.Set("st", "flexpanel_node_get_struct", {"$box"}).Set("els", "variable_struct_get", {"$st", "'layerElements'"});
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        s.Set("e", "array_get", {"$els", n}).Set("id", "variable_struct_get", {"$e", "'elementId'"});
        s.Print("x" + n, "layer_sprite_get_x", {"$id"}).Print("y" + n, "layer_sprite_get_y", {"$id"});
        s.Print("xs" + n, "layer_sprite_get_xscale", {"$id"}).Print("ys" + n, "layer_sprite_get_yscale", {"$id"});
    }
    s.Set("leaf", "layer_get_flexpanel_node", {"'Panels'"}).Set("leaf", "flexpanel_node_get_child", {"$leaf", "'leaf'"});
    s.Set("p", "flexpanel_node_layout_get_position", {"$leaf"}).Member("leaf_w", "$p", "width").Member("leaf_h", "$p", "height");
    s.Set("keep", "layer_get_flexpanel_node", {"'Panels'"}).Set("keep", "flexpanel_node_get_child", {"$keep", "'keep'"});
    s.Set("p", "flexpanel_node_layout_get_position", {"$keep"}).Member("keep_w", "$p", "width").Member("keep_h", "$p", "height");
    s.Print("depth_panels", "layer_get_depth", {"'Panels'"});
    s.Print("depth_second", "layer_get_depth", {"'Second'"});
    s.Print("depth_third", "layer_get_depth", {"'Third'"});
    RunCreate(s, {view, second, third});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({// The middle of the box (10, 20)-(109, 67).
            {"x0", "60"}, {"y0", "44"}, {"xs0", "1"}, {"ys0", "1"},
            // Custom: the offset alone.
            {"x1", "5"}, {"y1", "5"},
            // Stretched across: 100 / 16 whatever its own scale of 2.
            {"x2", "10"}, {"y2", "20"}, {"xs2", "6.25"}, {"ys2", "2"},
            // Kept aspect in 100 x 48: 48 / 16 both ways.
            {"xs3", "3"}, {"ys3", "3"},
            // Measured by its sprite at scale 2.
            {"leaf_w", "32"}, {"leaf_h", "32"},
            // The 32-pixel square keeps its aspect across 64: 64 high.
            {"keep_w", "64"}, {"keep_h", "64"},
            {"depth_panels", "1"}, {"depth_second", "2"}, {"depth_third", "3"}});
}

// Scripts move a view layer's layout and its elements through the room
// layer: layer_x and layer_y move the whole layout by the UI layer's
// offsets, read back by layer_get_x and layer_get_y; layer_sprite_x/_y and
// layer_text_x lay the layer out again as it last was (now with the
// offsets) and shift the element's own offset by its distance from the
// value, so the element gets there at the next layout, as a text's scale
// set by layer_text_xscale does; a hidden layer is
// not laid out until layer_set_visible shows it again. A "gui_layer" layer
// without a UI layer has no offsets to move; an ordinary layer keeps its
// own.
TEST_F(UILayerGame, ScriptsMoveALayoutAndItsElements)
{
    WriterUINode box = Panel("box", {UIWriter_Element(Sprite())});
    box.positionType = 2;
    box.left = Points(10);
    box.top = Points(20);
    box.width = Points(100);
    box.height = Points(48);
    WriterUINode tbox = Panel("tbox", {UIWriter_Element(Text("t"))});
    tbox.positionType = 2;
    tbox.left = Points(150);
    tbox.top = Points(60);
    tbox.width = Points(60);
    tbox.height = Points(20);
    WriterUINode view;
    view.name = "Panels";
    view.kind = 2;
    view.children = {UIWriter_Panel(box), UIWriter_Panel(tbox)};

    Script s;
    auto elementOf = [&](const std::string& var, const std::string& panel) {
        s.Set("p", "layer_get_flexpanel_node", {"'Panels'"}).Set("p", "flexpanel_node_get_child", {"$p", "'" + panel + "'"});
        s.Set("st", "flexpanel_node_get_struct", {"$p"}).Set("els", "variable_struct_get", {"$st", "'layerElements'"});
        s.Set("e", "array_get", {"$els", "0"}).Set(var, "variable_struct_get", {"$e", "'elementId'"});
    };
    auto sprite = [&](const std::string& n) {
        s.Print("x" + n, "layer_sprite_get_x", {"$sid"}).Print("y" + n, "layer_sprite_get_y", {"$sid"});
    };
    elementOf("sid", "box");
    elementOf("tid", "tbox");
    sprite("0");
    s.Print("tx0", "layer_text_get_x", {"$tid"}).Print("ty0", "layer_text_get_y", {"$tid"});
    s.Do("layer_x", {"'Panels'", "30"}).Do("layer_y", {"'Panels'", "7"});
    s.Print("gx", "layer_get_x", {"'Panels'"}).Print("gy", "layer_get_y", {"'Panels'"});
    sprite("1");
    s.Do("layer_sprite_x", {"$sid", "15"});
    sprite("2");
    s.Do("layer_sprite_y", {"$sid", "20"});
    sprite("3");
    s.Do("layer_text_xscale", {"$tid", "2"}).Print("txs0", "layer_text_get_xscale", {"$tid"});
    s.Do("layer_text_x", {"$tid", "100"});
    s.Print("tx1", "layer_text_get_x", {"$tid"}).Print("ty1", "layer_text_get_y", {"$tid"});
    s.Print("txs1", "layer_text_get_xscale", {"$tid"}).Print("tys1", "layer_text_get_yscale", {"$tid"});
    sprite("4");
    s.Do("layer_set_visible", {"'Panels'", "0"}).Do("layer_x", {"'Panels'", "50"});
    s.Do("layer_sprite_x", {"$sid", "15"});
    sprite("5");
    s.Do("layer_set_visible", {"'Panels'", "1"});
    sprite("6");
    s.Print("tx2", "layer_text_get_x", {"$tid"});
    s.Set("g", "layer_create", {"0", "'my_gui_layer'"}).Do("layer_x", {"$g", "5"}).Print("gux", "layer_get_x", {"$g"});
    s.Set("r", "layer_create", {"5", "'plain'"}).Do("layer_x", {"$r", "9"}).Print("rx", "layer_get_x", {"$r"});
    RunCreate(s, {view});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({// Laid out at room start: the boxes' corners.
            {"x0", "10"}, {"y0", "20"}, {"tx0", "150"}, {"ty0", "60"},
            // The offsets are the UI layer's; nothing is laid out yet.
            {"gx", "30"}, {"gy", "7"}, {"x1", "10"}, {"y1", "20"},
            // Laid out again with the offsets; the sprite's own x offset
            // becomes 15 - 40.
            {"x2", "40"}, {"y2", "27"},
            // Laid out again: x 10 + 30 - 25; its y offset becomes 20 - 27.
            {"x3", "15"}, {"y3", "27"},
            // The text's turn: its new scale waits for the layout, which
            // places it with the layer's offsets and the sprite with its own.
            {"txs0", "1"}, {"tx1", "180"}, {"ty1", "67"}, {"txs1", "2"}, {"tys1", "1"}, {"x4", "15"}, {"y4", "20"},
            // Hidden: no layout, and the sprite is already at 15.
            {"x5", "15"}, {"y5", "20"},
            // Shown: laid out at once with x offset 50.
            {"x6", "35"}, {"y6", "20"}, {"tx2", "120"},
            {"gux", "0"}, {"rx", "9"}});
}

// A GUI layer's column of width 100 that does not stretch its children,
// holding a leaf box with a sprite of 32 x 32: the leaf is measured at most
// 100 wide and takes its sprite's 32. Once the game gives the leaf a script
// measure function answering 20 x 10, the next layout of the GUI asks it
// first and measures the sprite within its answer: at most 20 wide and, in
// the layer's bounded height, at most 10 high.
TEST_F(UILayerGame, AScriptMeasureFunctionSizesALeafBoxFirst)
{
    WriterUIElement sprite = Sprite();
    sprite.scaleX = sprite.scaleY = 2;
    WriterUINode column = Panel("column", {UIWriter_Panel(Panel("fit", {UIWriter_Element(sprite)}))});
    column.width = Points(100);
    column.container.alignItems = 1;
    WriterUINode gui;
    gui.name = "Gui";
    gui.kind = 1;
    gui.children = {UIWriter_Panel(column)};

    Script create;
    create.Set("fit", "layer_get_flexpanel_node", {"'Gui'"}).Set("fit", "flexpanel_node_get_child", {"$fit", "'fit'"});
    create.Set("p", "flexpanel_node_layout_get_position", {"$fit"}).Member("before_w", "$p", "width");
    create.Do("flexpanel_node_set_measure_function", {"$fit", "$mf"});
    Script draw;
    draw.Set("p", "flexpanel_node_layout_get_position", {"$fit"}).Member("after_w", "$p", "width").Member("after_h", "$p", "height");
    draw.Print("asked", "variable_global_get", {"'asked'"});
    // The initialiser binds the measure script as a method in global $mf$.
    const std::string init = R"(.code kvl_Script_init
    push.s "{}"
    conv.s.v
    call.i json_parse(1)
    pop.v.v global.$bound$
    push.i &fit_measure
    conv.i.v
    push.v global.$bound$
    call.i method(2)
    pop.v.v global.$mf$
    exit.i
.code fit_measure args=4 locals=0
    push.d 1
    conv.d.v
    pop.v.v global.$asked$
    push.s "{\"width\":20,\"height\":10}"
    conv.s.v
    call.i json_parse(1)
    ret.v
)";
    WriterObject ctl;
    ctl.name = "ctl";
    CGameWriter w;
    Vantor_AddInit(w, init);
    ctl.events = {WriterEvent{0, 0, Vantor_AddCode(w, create.EventText("ev_ctl_create", false), false)},
                  WriterEvent{8, 64, Vantor_AddCode(w, draw.EventText("ev_ctl_draw_gui"), false)}};
    UILayerWriter_Write(w, {gui});
    SpriteWriter_Write(w, {SpriteWriter_SolidBox("spr", 16, 0)});
    Vantor_AddOneRoom(w, {ctl});
    // Frames run: the GUI is laid out again before its Draw GUI event.
    RunGame(w, false);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"before_w", "32"}, {"asked", "1"}, {"after_w", "20"}, {"after_h", "10"}});
}

// Instance and sequence elements of a view layer: in a box at (10, 20) of
// 100 x 48, an instance of a 16-pixel sprite anchored in the middle (its
// own id from the chunk, with creation code), one stretched keeping its
// aspect (a new id), and a 40 x 20 sequence stretched across; leaf panels
// measured by a sequence and by an instance at scale 2. The room start's
// creation pass gives each instance its Create event once, and its
// creation code; a subtree a script inserts below the layer makes its
// instance at once, Create event included.
TEST_F(UILayerGame, InstanceAndSequenceElementsLiveOnTheLayer)
{
    CGameWriter w;
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("made"));
    const int creation = Vantor_AddCode(w, ".code box_code\n" + KvlText_SetInt("self.$coded$", 7) + KvlText_Op("exit.i"), false);
    auto instance = [&](int anchor, bool stretch, int id, int code, float scale = 1) {
        WriterUIElement e = Instance(1);
        e.flex.anchor = anchor;
        e.flex.stretchWidth = e.flex.stretchHeight = e.flex.keepAspect = stretch;
        e.instanceId = id;
        e.creationCode = code;
        e.scaleX = e.scaleY = scale;
        return UIWriter_Element(e);
    };
    auto sequence = [](bool stretch) {
        WriterUIElement e;
        e.type = 4;
        e.name = "seq";
        e.flex.stretchWidth = stretch;
        return UIWriter_Element(e);
    };
    auto at = [](WriterUINode p, float left, float top, float width, float height) {
        p.positionType = 2;
        p.left = Points(left);
        p.top = Points(top);
        if (width > 0) p.width = Points(width);
        if (height > 0) p.height = Points(height);
        return UIWriter_Panel(p);
    };
    WriterUINode view;
    view.name = "Panels";
    view.kind = 2;
    view.children = {at(Panel("box", {instance(4, false, 100500, creation), instance(0, true, -1, -1), sequence(true)}), 10, 20, 100, 48),
                     at(Panel("sleaf", {sequence(false)}), 200, 0, 0, 0), at(Panel("ileaf", {instance(0, false, -1, -1, 2)}), 300, 0, 0, 0)};

    Script s;
    s.Print("count", "instance_number", {"1"}).Print("made", "variable_global_get", {"'made'"});
    s.Print("a_x", "variable_instance_get", {"100500", "'x'"}).Print("a_y", "variable_instance_get", {"100500", "'y'"});
    s.Print("a_coded", "variable_instance_get", {"100500", "'coded'"});
    s.Print("a_on_layer", "variable_instance_get", {"100500", "'layer'"}).Print("layer", "layer_get_id", {"'Panels'"});
    s.Print("b_x", "variable_instance_get", {"100101", "'x'"}).Print("b_y", "variable_instance_get", {"100101", "'y'"});
    s.Print("b_scale", "variable_instance_get", {"100101", "'image_xscale'"});
    s.Print("b_coded", "variable_instance_exists", {"100101", "'coded'"});
    s.Set("box", "layer_get_flexpanel_node", {"'Panels'"}).Set("box", "flexpanel_node_get_child", {"$box", "'box'"});
    s.Set("st", "flexpanel_node_get_struct", {"$box"}).Set("els", "variable_struct_get", {"$st", "'layerElements'"});
    s.Set("e", "array_get", {"$els", "0"}).Member("a_id", "$e", "instanceId");
    s.Set("e", "array_get", {"$els", "2"}).Set("sid", "variable_struct_get", {"$e", "'elementId'"});
    s.Print("s_x", "layer_sequence_get_x", {"$sid"}).Print("s_y", "layer_sequence_get_y", {"$sid"});
    s.Print("s_xs", "layer_sequence_get_xscale", {"$sid"}).Print("s_ys", "layer_sequence_get_yscale", {"$sid"});
    s.Print("s_playing", "layer_sequence_is_finished", {"$sid"});
    s.Set("root", "layer_get_flexpanel_node", {"'Panels'"});
    s.Set("p", "flexpanel_node_get_child", {"$root", "'sleaf'"}).Set("p", "flexpanel_node_layout_get_position", {"$p"});
    s.Member("sleaf_w", "$p", "width").Member("sleaf_h", "$p", "height");
    s.Set("leaf", "flexpanel_node_get_child", {"$root", "'ileaf'"}).Set("p", "flexpanel_node_layout_get_position", {"$leaf"});
    s.Member("ileaf_w", "$p", "width").Member("ileaf_h", "$p", "height");
    // The leaf's description made again and inserted below the layer.
    s.Set("copy", "flexpanel_node_get_struct", {"$leaf"}).Set("copy", "flexpanel_create_node", {"$copy"});
    s.Do("flexpanel_node_insert_child", {"$root", "$copy", "0"});
    s.Print("count_inserted", "instance_number", {"1"}).Print("made_inserted", "variable_global_get", {"'made'"});
    s.Set("st", "flexpanel_node_get_struct", {"$copy"}).Set("els", "variable_struct_get", {"$st", "'layerElements'"});
    s.Set("e", "array_get", {"$els", "0"}).Set("iid", "variable_struct_get", {"$e", "'instanceId'"});
    s.Print("inserted_layer", "variable_instance_get", {"$iid", "'layer'"});
    WriterObject ctl;
    ctl.name = "ctl";
    ctl.events = {WriterEvent{7, 4, Vantor_AddCode(w, s.EventText("ev_ctl_room_start"), false)}};
    WriterObject box;
    box.name = "obj_box";
    box.sprite = 0;
    box.events = {WriterEvent{0, 0, Vantor_AddCode(w, ".code ev_box_create\n" + KvlText_AddOne("global.$made$") + KvlText_Op("exit.i"), false)}};
    UILayerWriter_Write(w, {view});
    SpriteWriter_Write(w, {SpriteWriter_SolidBox("spr", 16, 0)});
    WriterSequence q;
    q.name = "seq";
    q.width = 40;
    q.height = 20;
    SequenceWriter_Write(w, {q});
    Vantor_AddOneRoom(w, {ctl, box});
    RunGame(w);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string layer = printed["layer"];
    Expect({// The room's own obj_box and the three of the layer, each created once.
            {"count", "4"}, {"made", "4"},
            // In the middle of (10, 20)-(109, 67), with its creation code run.
            {"a_x", "60"}, {"a_y", "44"}, {"a_coded", "7"}, {"a_on_layer", layer}, {"a_id", "ref instance 100500"},
            // 48 / 16 both ways, centred across the box's 100: 10 + 26.
            {"b_x", "36"}, {"b_y", "20"}, {"b_scale", "3"}, {"b_coded", "0"},
            // 100 / 40 across, its own 20 high.
            {"s_x", "10"}, {"s_y", "20"}, {"s_xs", "2.50"}, {"s_ys", "1"}, {"s_playing", "0"},
            {"sleaf_w", "40"}, {"sleaf_h", "20"}, {"ileaf_w", "32"}, {"ileaf_h", "32"},
            {"count_inserted", "5"}, {"made_inserted", "5"}, {"inserted_layer", layer}});
}

// A box at (10, 20) holding a sprite, on a GUI layer and on a view layer.
// display_set_gui_maximise's x and y offsets move both layouts by that much
// from the rectangle they are laid out in
// when layer_set_visible shows them again (hidden, then shown: they are laid
// out at once); display_set_gui_size takes
// the offsets back, as a maximise without offsets gives none.
TEST_F(UILayerGame, GuiMaximiseOffsetsMoveTheLayouts)
{
    auto layer = [](const std::string& name, int kind) {
        WriterUINode box = Panel("box", {UIWriter_Element(Sprite())});
        box.positionType = 2;
        box.left = Points(10);
        box.top = Points(20);
        WriterUINode l;
        l.name = name;
        l.kind = kind;
        l.children = {UIWriter_Panel(box)};
        return l;
    };
    Script s;
    for (const char* name : {"HUD", "Panels"}) {
        s.Set("p", "layer_get_flexpanel_node", {std::string("'") + name + "'"}).Set("p", "flexpanel_node_get_child", {"$p", "'box'"});
        s.Set("st", "flexpanel_node_get_struct", {"$p"}).Set("els", "variable_struct_get", {"$st", "'layerElements'"});
        s.Set("e", "array_get", {"$els", "0"}).Set(name[0] == 'H' ? "gid" : "vid", "variable_struct_get", {"$e", "'elementId'"});
    }
    auto show = [&](const std::string& n) {
        s.Do("layer_set_visible", {"'HUD'", "0"}).Do("layer_set_visible", {"'HUD'", "1"});
        s.Do("layer_set_visible", {"'Panels'", "0"}).Do("layer_set_visible", {"'Panels'", "1"});
        s.Print("gx" + n, "layer_sprite_get_x", {"$gid"}).Print("gy" + n, "layer_sprite_get_y", {"$gid"});
        s.Print("vx" + n, "layer_sprite_get_x", {"$vid"}).Print("vy" + n, "layer_sprite_get_y", {"$vid"});
    };
    show("0");
    s.Do("display_set_gui_maximise", {"1", "1", "30", "40"});
    show("1");
    s.Do("display_set_gui_size", {"-1", "-1"});
    show("2");
    s.Do("display_set_gui_maximise", {"1", "1"});
    show("3");
    RunCreate(s, {layer("HUD", 1), layer("Panels", 2)});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"gx0", "10"}, {"gy0", "20"}, {"vx0", "10"}, {"vy0", "20"},
            // The GUI's visible rectangle now starts at (-30, -40) in GUI
            // units: moved by the offsets, the GUI layer keeps its place in
            // the GUI, (40, 60) in the window; the view layer moves.
            {"gx1", "10"}, {"gy1", "20"}, {"vx1", "40"}, {"vy1", "60"},
            {"gx2", "10"}, {"gy2", "20"}, {"vx2", "10"}, {"vy2", "20"},
            {"gx3", "10"}, {"gy3", "20"}, {"vx3", "10"}, {"vy3", "20"}});
}

// A subtree inserted by a script takes element orders just under the
// nearest node above it that holds elements: its own elements move so that
// the largest order in the subtree is one below that node's largest, its
// descendants keep theirs. Below nodes that hold no elements nothing moves.
// The layer's boxes: "box" holding sprites 10 and 20; "src" holding a
// panel with sprite 30 and its own sprite 40.
TEST_F(UILayerGame, InsertedSubtreesOrderBelowTheirNewParent)
{
    WriterUINode box = Panel("box", {UIWriter_Element(Sprite()), UIWriter_Element(Sprite())});
    WriterUINode src = Panel("src", {UIWriter_Panel(Panel("inner", {UIWriter_Element(Sprite())})), UIWriter_Element(Sprite())});
    WriterUINode view;
    view.name = "Panels";
    view.kind = 2;
    view.children = {UIWriter_Panel(box), UIWriter_Panel(src)};
    Script s;
    auto orders = [&](const std::string& n, const std::string& node) {
        s.Set("st", "flexpanel_node_get_struct", {node}).Set("els", "variable_struct_get", {"$st", "'layerElements'"});
        s.Set("e", "array_get", {"$els", "0"}).Member("own" + n, "$e", "elementOrder");
        s.Set("c", "flexpanel_node_get_child", {node, "'inner'"}).Set("st", "flexpanel_node_get_struct", {"$c"});
        s.Set("els", "variable_struct_get", {"$st", "'layerElements'"});
        s.Set("e", "array_get", {"$els", "0"}).Member("inner" + n, "$e", "elementOrder");
    };
    s.Set("root", "layer_get_flexpanel_node", {"'Panels'"}).Set("box", "flexpanel_node_get_child", {"$root", "'box'"});
    s.Set("src", "flexpanel_node_get_child", {"$root", "'src'"}).Set("desc", "flexpanel_node_get_struct", {"$src"});
    orders("0", "$src");
    s.Set("copy", "flexpanel_create_node", {"$desc"}).Do("flexpanel_node_insert_child", {"$box", "$copy", "0"});
    orders("1", "$copy");
    s.Set("bare", "flexpanel_create_node", {FlexJson("{}")}).Set("copy", "flexpanel_create_node", {"$desc"});
    s.Do("flexpanel_node_insert_child", {"$bare", "$copy", "0"});
    orders("2", "$copy");
    // Orders at both ends of 32 bits: the move of 20 - (2^31 - 1) - 1 takes
    // the largest to 19 and the smallest below -2^31, where it stops.
    s.Set("far", "flexpanel_create_node",
          {FlexJson("{\"layerElements\": [{\"type\": \"Sprite\", \"spriteIndex\": 0, \"elementOrder\": 2147483647}, "
                    "{\"type\": \"Sprite\", \"spriteIndex\": 0, \"elementOrder\": -2147483648}]}")});
    s.Do("flexpanel_node_insert_child", {"$box", "$far", "0"});
    s.Set("st", "flexpanel_node_get_struct", {"$far"}).Set("els", "variable_struct_get", {"$st", "'layerElements'"});
    s.Set("e", "array_get", {"$els", "0"}).Member("far_top", "$e", "elementOrder");
    s.Set("e", "array_get", {"$els", "1"}).Member("far_bottom", "$e", "elementOrder");
    RunCreate(s, {view});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"own0", "40"}, {"inner0", "30"},
            // Under box's 20: 40 moves by 20 - 40 - 1.
            {"own1", "19"}, {"inner1", "30"},
            {"own2", "40"}, {"inner2", "30"},
            {"far_top", "19"}, {"far_bottom", "-2147483648"}});
}

// game_restart ends the game and builds the UI layers again from the
// chunk: the first run restyles a panel and inserts a copy of a subtree
// (with a second instance); the run after the restart finds the chunk's tree,
// styles and element orders from 10 again, and one instance element (with
// the room's own obj_box, two). The first run's nodes were freed as its
// game ended: their handles are dead.
// The view layer: a sprite (10), panel "fixed" 60 wide with a text (20),
// panel "holder" with an instance of obj_box (30), a sprite (40).
TEST_F(UILayerGame, RestartRebuildsTheLayersWithOrdersFromTen)
{
    WriterUINode fixed = Panel("fixed", {UIWriter_Element(Text("score"))});
    fixed.width = Points(60);
    WriterUINode view;
    view.name = "Panels";
    view.kind = 2;
    view.children = {UIWriter_Element(Sprite()), UIWriter_Panel(fixed), UIWriter_Panel(Panel("holder", {UIWriter_Element(Instance(1))})),
                     UIWriter_Element(Sprite())};
    auto look = [](Script& s, const std::string& n) {
        s.Set("root", "layer_get_flexpanel_node", {"'Panels'"});
        s.Print(n + "kids", "flexpanel_node_get_num_children", {"$root"});
        s.Set("fixed", "flexpanel_node_get_child", {"$root", "'fixed'"});
        s.Set("v", "flexpanel_node_style_get_width", {"$fixed"}).Member(n + "fixed_w", "$v", "value");
        s.Set("st", "flexpanel_node_get_struct", {"$root"}).Set("els", "variable_struct_get", {"$st", "'layerElements'"});
        s.Set("e", "array_get", {"$els", "0"}).Member(n + "order0", "$e", "elementOrder");
        s.Set("e", "array_get", {"$els", "1"}).Member(n + "order1", "$e", "elementOrder");
        s.Set("st", "flexpanel_node_get_struct", {"$fixed"}).Set("els", "variable_struct_get", {"$st", "'layerElements'"});
        s.Set("e", "array_get", {"$els", "0"}).Member(n + "order_text", "$e", "elementOrder");
        s.Set("h", "flexpanel_node_get_child", {"$root", "'holder'"});
        s.Set("st", "flexpanel_node_get_struct", {"$h"}).Set("els", "variable_struct_get", {"$st", "'layerElements'"});
        s.Set("e", "array_get", {"$els", "0"}).Member(n + "order_instance", "$e", "elementOrder");
        s.Print(n + "boxes", "instance_number", {"1"});
    };
    // The Room Start event of ctl, run once in each run of the game.
    Script s;
    s.Raw(KvlText_Unless("global.$restarted$", "EQ", 0, "again") + KvlText_SetInt("global.$restarted$", 1));
    look(s, "a_");
    s.Do("flexpanel_node_style_set_width", {"$fixed", "90", "1"});
    s.Set("copy", "flexpanel_node_get_struct", {"$h"}).Set("copy", "flexpanel_create_node", {"$copy"});
    s.Do("flexpanel_node_insert_child", {"$root", "$copy", "0"});
    s.Print("a_kids_changed", "flexpanel_node_get_num_children", {"$root"});
    s.Print("a_boxes_changed", "instance_number", {"1"});
    s.Raw(KvlText_Op("call.i", "game_restart(0)") + KvlText_Op("popz.v") + KvlText_Op("exit.i") + "again:\n");
    look(s, "b_");
    // The first run's layer root (the first node made) went with its game.
    s.Try([](Script& t) { t.Do("flexpanel_delete_node", {"0"}); }, "b_first_root");
    const std::string start = s.EventText("ev_ctl_room_start");
    WriterObject ctl;
    ctl.name = "ctl";
    WriterObject box;
    box.name = "obj_box";
    CGameWriter w;
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("restarted"));
    ctl.events = {WriterEvent{7, 4, Vantor_AddCode(w, start, false)}};
    UILayerWriter_Write(w, {view});
    SolidSprite(w);
    Vantor_AddOneRoom(w, {ctl, box});
    RunGame(w, false);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"a_kids", "2"}, {"a_fixed_w", "60"}, {"a_order0", "10"}, {"a_order1", "40"}, {"a_order_text", "20"},
            {"a_order_instance", "30"}, {"a_boxes", "2"}, {"a_kids_changed", "3"}, {"a_boxes_changed", "3"},
            {"b_kids", "2"}, {"b_fixed_w", "60"}, {"b_order0", "10"}, {"b_order1", "40"}, {"b_order_text", "20"},
            {"b_order_instance", "30"}, {"b_boxes", "2"}, {"b_first_root", "Flexpanel node has already been deleted"}});
}

// A position read before any layout lays the layer out first (here in the
// game's initialiser, before the room starts): the GUI layer in the active
// camera's view size or the application surface's, the others in the back
// buffer's, all the window's 640 x 480 before the first drawing. The
// HUD's row gives its fixed panel (5, 5) and 60 x 20 and its growing panel
// the rest of the width; a room layer's box held 10 wide against its right
// edge sits at 630. A node of no layer stays unlaid.
TEST_F(UILayerGame, APositionReadBeforeAnyLayoutLaysTheLayerOut)
{
    WriterUINode edge = Panel("edge", {});
    edge.positionType = 2;
    edge.right = Points(0);
    edge.width = edge.height = Points(10);
    const WriterUINode floor = Layer("Floor", 0, {UIWriter_Panel(edge)});
    Script s;
    s.Set("hud", "layer_get_flexpanel_node", {"'HUD'"}).Set("fixed", "flexpanel_node_get_child", {"$hud", "'fixed'"});
    s.Set("p", "flexpanel_node_layout_get_position", {"$fixed"});
    s.Member("fixed_left", "$p", "left").Member("fixed_top", "$p", "top").Member("fixed_w", "$p", "width").Member("fixed_h", "$p", "height");
    s.Set("grow", "flexpanel_node_get_child", {"$hud", "'grow'"});
    s.Set("p", "flexpanel_node_layout_get_position", {"$grow"}).Member("grow_w", "$p", "width");
    s.Set("floor", "layer_get_flexpanel_node", {"'Floor'"}).Set("edge", "flexpanel_node_get_child", {"$floor", "'edge'"});
    s.Set("p", "flexpanel_node_layout_get_position", {"$edge"}).Member("edge_left", "$p", "left");
    s.Set("plain", "flexpanel_create_node", {FlexJson("{\"width\": 10}")});
    s.Set("p", "flexpanel_node_layout_get_position", {"$plain"}).Member("plain_w", "$p", "width");
    RunWith({Hud(), floor}, s);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"fixed_left", "5"}, {"fixed_top", "5"}, {"fixed_w", "60"}, {"fixed_h", "20"}, {"grow_w", "575"},
            {"edge_left", "630"}, {"plain_w", "NaN"}});
}

// A UI layer of a kind other than GUI or view ("Floor", kind 0) belongs to
// its room: each room start makes its room layer anew, at its depth, with
// fresh room elements (its sprite, and its instance of obj_box with the
// Create event), while the GUI layer travels with the game and keeps its
// room layer. The first room goes on to the second at its start.
TEST_F(UILayerGame, ALayerOfAnotherKindJoinsEachRoomAnew)
{
    const WriterUINode floor =
        Layer("Floor", 0, {UIWriter_Element(Sprite()), UIWriter_Panel(Panel("holder", {UIWriter_Element(Instance(1))}))});
    const WriterUINode hud = Layer("HUD", 1, {});
    auto look = [](Script& s, const std::string& n) {
        s.Print(n + "floor", "layer_get_id", {"'Floor'"}).Print(n + "hud", "layer_get_id", {"'HUD'"});
        s.Print(n + "depth", "layer_get_depth", {"'Floor'"});
        s.Set("all", "layer_get_all_elements", {"'Floor'"}).Print(n + "elements", "array_length", {"$all"});
        s.Set("root", "layer_get_flexpanel_node", {"'Floor'"}).Set("st", "flexpanel_node_get_struct", {"$root"});
        s.Set("els", "variable_struct_get", {"$st", "'layerElements'"}).Set("e", "array_get", {"$els", "0"});
        s.Set("id", "variable_struct_get", {"$e", "'elementId'"}).Print(n + "sprite", "layer_sprite_exists", {"'Floor'", "$id"});
        s.Print(n + "boxes", "instance_number", {"1"}).Print(n + "created", "variable_global_get", {"'created'"});
    };
    Script s;
    s.Raw(KvlText_Unless("global.$rooms$", "EQ", 0, "second") + KvlText_SetInt("global.$rooms$", 1));
    look(s, "a_");
    s.Do("room_goto_next", {});
    s.Raw(KvlText_Op("exit.i") + "second:\n");
    look(s, "b_");
    WriterObject ctl;
    ctl.name = "ctl";
    WriterObject box;
    box.name = "obj_box";
    CGameWriter w;
    Vantor_AddInit(w, ".code kvl_Script_init\n" + KvlText_SetInt("global.$rooms$", 0) + KvlText_SetInt("global.$created$", 0) +
                          KvlText_Op("exit.i"));
    ctl.events = {WriterEvent{7, 4, Vantor_AddCode(w, s.EventText("ev_ctl_room_start"), false)}};
    box.events = {WriterEvent{0, 0, Vantor_AddCode(w, ".code ev_box_create\n" + KvlText_AddOne("global.$created$") + KvlText_Op("exit.i"), false)}};
    UILayerWriter_Write(w, {floor, hud});
    SolidSprite(w);
    CWorldWriter world;
    world.objects = {ctl, box};
    for (const char* name : {"r_one", "r_two"}) {
        WriterRoom room;
        room.name = name;
        WriterInstance i;
        i.object = 0;
        i.id = room.name == "r_one" ? 100005 : 100006;
        room.instances = {i};
        world.rooms.push_back(room);
    }
    w.header.roomOrder = {0, 1};
    w.header.lastInstanceId = 100100;
    world.WriteTo(w);
    RunGame(w);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"a_depth", "1"}, {"a_elements", "2"}, {"a_sprite", "1"}, {"a_boxes", "1"}, {"a_created", "1"},
            {"b_depth", "1"}, {"b_elements", "2"}, {"b_sprite", "1"}, {"b_boxes", "1"}, {"b_created", "2"}});
    EXPECT_NE(printed["a_floor"], printed["b_floor"]);
    EXPECT_EQ(printed["a_hud"], printed["b_hud"]);
}

// A text of ten two-letter words in a box font (glyphs 15 high, 10 apart)
// wraps in a leaf panel 120 wide: four words fit on a line (110), so the
// panel is measured three lines high; unwrapped, the same text is one line
// 290 wide.
TEST_F(UILayerGame, AWrappedTextTakesALineForEachWidthOfItsPanel)
{
    auto text = [](bool wrap) {
        WriterUIElement e = Text("ab ab ab ab ab ab ab ab ab ab");
        e.asset = 0;
        e.wrap = wrap;
        e.flex.stretchWidth = wrap;
        return UIWriter_Element(e);
    };
    WriterUINode wrapped = Panel("wrapped", {text(true)});
    wrapped.width = Points(120);
    WriterUINode line = Panel("line", {text(false)});
    WriterUINode view;
    view.name = "Panels";
    view.kind = 2;
    view.container.alignItems = 1;
    view.children = {UIWriter_Panel(wrapped), UIWriter_Panel(line)};
    Script s;
    s.Set("root", "layer_get_flexpanel_node", {"'Panels'"});
    for (const char* name : {"wrapped", "line"}) {
        s.Set("p", "flexpanel_node_get_child", {"$root", std::string("'") + name + "'"});
        s.Set("p", "flexpanel_node_layout_get_position", {"$p"});
        s.Member(std::string(name) + "_w", "$p", "width").Member(std::string(name) + "_h", "$p", "height");
    }
    RunCreate(s, {view}, [](CGameWriter& w) {
        WriterFontSheet sheet;
        const WriterFont font = FontWriter_BoxFont(u" ab", 6, 15, 10, sheet);
        FontWriter_Write(w, {font}, {sheet});
    });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Expect({{"wrapped_w", "120"}, {"wrapped_h", "45"}, {"line_w", "290"}, {"line_h", "15"}});
}

std::vector<uint8_t> Image(const std::vector<WriterUINode>& layers)
{
    CGameWriter w;
    Vantor_AddInit(w, KvlText_SayEntry("kvl_Script_init", "started"));
    UILayerWriter_Write(w, layers);
    Vantor_AddOneRoom(w, {});
    return w.Build();
}

TEST(UILayerFuzzSeeds, MadeByTheWriter)
{
    WriterUIElement tiled = Sprite(3);
    tiled.flex.tileHorizontal = true;
    tiled.flex.anchor = 4;
    tiled.flex.stretchWidth = true;
    WriterUINode clip = Panel("clip", {UIWriter_Element(tiled), UIWriter_Element(Instance(0))});
    clip.clip = true;
    clip.width = Percent(50);
    WriterUINode layer;
    layer.name = "Seed";
    layer.children = {UIWriter_Panel(clip), UIWriter_Element(Text("seed"))};
    FuzzSeeds_CheckOrWrite("uilr_chunk", {{"layers", Image({Hud(), ViewLayer()})}, {"clipped", Image({layer})}, {"none", Image({})}});
}

} // namespace
} // namespace ui_layer_game_test
