// Rooms drawn layer by layer in a game run by vantor on the CPU Vulkan
// device: a sprite-less background fills the view, a sprite element and an
// instance's sprite are drawn deepest first, a hidden layer draws nothing,
// the Draw event passes run in their order each frame, a view layer draws
// in the view's coordinates and is carried into the next room, a stretched
// background covers the room, layer scripts run
// around their layer in the walk and in every pass, a layer shader outside
// the table is raised as the layer draws, and a damaged layer list stops
// the load naming ROOM.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace layer_draw_game_test {
namespace {

// Pixels as read back (R in the low byte, A in the top one).
constexpr uint32_t kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kRed = 0xFF0000FF, kWhite = 0xFFFFFFFF;

class LayerDrawGameTest : public LayerGameTest {
protected:
    // The room: a green background at 1000, a blue sprite element (40 x 40
    // at 100, 100) at 500, and instances at 0: o_red (sprite s_red scaled
    // 10 at 120, 120, no Draw event) and o_logger, whose draw events print
    // their names, whose Create event runs `create` and whose Step ends the
    // game after two frames. `scripts` (KVL entries) become the scripts
    // from index 1.
    VantorRunResult RunGame(const std::vector<WriterLayer>& extra = {}, const std::string& create = "",
                            const std::string& scripts = "")
    {
        CGameWriter writer;
        AddStepCounter(writer);
        if (!scripts.empty()) Vantor_AddCode(writer, scripts, true);
        const char* names[] = {"pre", "begin", "draw", "end", "post", "guibegin", "gui", "guiend"};
        std::string code;
        for (const char* n : names) code += KvlText_SayEntry(std::string("log_") + n, n);
        code += StepThenEnd();
        code += ".code log_create\n" + create + KvlText_Op("exit.i");
        const int c = Vantor_AddCode(writer, code, false);
        Sprites(writer);
        CWorldWriter world;
        WriterObject red;
        red.name = "o_red";
        red.sprite = 0;
        WriterObject logger;
        logger.name = "o_logger";
        const int subtypes[] = {76, 72, 0, 73, 77, 74, 64, 75};
        for (int i = 0; i < 8; ++i) logger.events.push_back({8, subtypes[i], c + i});
        logger.events.push_back({3, 0, c + 8});
        logger.events.push_back({0, 0, c + 9});
        world.objects = {red, logger};
        WriterRoom room;
        room.name = "r_layers";
        WriterInstance ir;
        ir.object = 0;
        ir.id = 100001;
        ir.x = ir.y = 120;
        ir.scaleX = ir.scaleY = 10;
        WriterInstance il = ir;
        il.object = 1;
        il.id = 100002;
        il.scaleX = il.scaleY = 1;
        room.instances = {ir, il};
        WriterLayer back = ColourLayer(1, 1000, 0xFF00FF00);
        WriterLayer assets;
        assets.name = "Assets";
        assets.id = 2;
        assets.kind = 3;
        assets.depth = 500;
        WriterLayerSprite blue;
        blue.name = "blue";
        blue.sprite = 1;
        blue.x = blue.y = 100;
        blue.xScale = blue.yScale = 10;
        assets.sprites = {blue};
        room.layers = {back, assets, WriterLayers_Instances("Instances", 3, {100001, 100002})};
        room.layers.insert(room.layers.end(), extra.begin(), extra.end());
        world.rooms = {room};
        return RunRoom(writer, world);
    }

};

TEST_F(LayerDrawGameTest, LayersDrawDeepestFirstAndTheDrawPassesRunInOrder)
{
    const VantorRunResult r = RunGame();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    struct Probe { int x, y; uint32_t colour; const char* what; };
    for (const Probe p : {Probe{5, 5, kGreen, "sprite-less background fills the view"},
                          Probe{635, 475, kGreen, "to its far corner"},
                          Probe{100, 100, kBlue, "sprite element's first pixel"},
                          Probe{139, 119, kBlue, "sprite element's last pixel outside the instance"},
                          Probe{140, 105, kGreen, "right of the sprite element"},
                          Probe{120, 120, kRed, "the instance over the sprite element"},
                          Probe{159, 159, kRed, "the instance's last pixel"},
                          Probe{160, 150, kGreen, "right of the instance"}})
        EXPECT_EQ(frame.At(p.x, p.y), p.colour) << p.what << " at " << p.x << ", " << p.y;
    // The frame drawn: pre-draw, the view's passes, post-draw, the GUI passes
    // (the second step ends the game before its frame is drawn).
    EXPECT_TRUE(Vantor_InOrder(r.output, {"pre", "begin", "draw", "end", "post", "guibegin", "gui", "guiend"})) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "guiend\n"), 1) << r.output;
}

TEST_F(LayerDrawGameTest, AnInvisibleLayerAndANearerLayerChangeWhatShows)
{
    // A red column on a nearer layer shows over everything below it; a white
    // background on a hidden layer nearer still shows nowhere.
    WriterLayer top;
    top.name = "Top";
    top.id = 4;
    top.kind = 3;
    top.depth = -100;
    WriterLayerSprite red;
    red.sprite = 0;
    red.x = 130;
    red.y = 0;
    red.xScale = 1;
    red.yScale = 100;   // a red column 4 wide over the whole height
    top.sprites = {red};
    WriterLayer hidden;
    hidden.name = "Hidden";
    hidden.id = 5;
    hidden.kind = 1;
    hidden.depth = -200;
    hidden.visible = false;
    hidden.background.colour = 0xFFFFFFFF;
    const VantorRunResult r = RunGame({top, hidden});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.At(131, 10), kRed);
    EXPECT_EQ(frame.At(131, 300), kRed);
    EXPECT_EQ(frame.At(128, 150), kRed);   // the instance below it
    EXPECT_EQ(frame.At(200, 200), kGreen);
    EXPECT_NE(frame.At(300, 300), kWhite);
}

TEST_F(LayerDrawGameTest, ALayerDeeperThanTheDepthRangeDrawsAtItsFarEnd)
{
    using namespace KvlExpr;
    // A blue sprite on a layer at depth 20000 draws at depth 16000, the far
    // end of what a view shows (at 20000 it would lie beyond it). The green
    // background is hidden so that nothing nearer covers it.
    WriterLayer far;
    far.name = "Far";
    far.id = 4;
    far.kind = 3;
    far.depth = 20000;
    WriterLayerSprite blue;
    blue.sprite = 1;
    blue.x = blue.y = 300;
    blue.xScale = blue.yScale = 2;
    far.sprites = {blue};
    const VantorRunResult r = RunGame({far}, Do(Call("layer_set_visible", {Str("Background"), Num(0)})));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.CountIn(kBlue, 300, 300, 308, 308), 64);
}

TEST_F(LayerDrawGameTest, LayerScriptsRunAroundTheirLayerInTheWalkAndThePasses)
{
    using namespace KvlExpr;
    // Scripts 1..6: 5 is the begin script, given as the asset index 5; 6,
    // the end script, as the function index 100006. Both print their self
    // and the event they run in.
    auto script = [](const std::string& name, const std::string& label) {
        return ".code " + name + "\n" +
               Do(Call("show_debug_message", {Str(label + " {0} {1} {2}"), std::string("push.v self.$id$\n"),
                                               std::string("push.v builtin.$event_type$\n"),
                                               std::string("push.v builtin.$event_number$\n")})) +
               KvlText_Op("exit.i");
    };
    std::string scripts;
    for (int i = 1; i <= 4; ++i) scripts += KvlText_SayEntry("s" + std::to_string(i), "unused");
    scripts += script("s5", "layer begin") + script("s6", "layer end");
    const std::string create = Do(Call("layer_script_begin", {Str("Assets"), Num(5)})) +
                               Do(Call("layer_script_end", {Str("Assets"), Num(100006)}));
    const VantorRunResult r = RunGame({}, create, scripts);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The layer-script instance (id 0) is self; the event state reads as
    // the draw event of the pass. The asset layer (500) comes before the
    // logger's instance layer (0) in every pass over types 1 and 2.
    std::vector<std::string> order;
    auto around = [&](const char* pass, const char* event) {
        for (const char* which : {"layer begin", "layer end"}) order.push_back(std::string(which) + " ref instance 0 8 " + pass);
        order.push_back(event);
    };
    around("76", "pre");
    around("72", "begin");
    around("0", "draw");
    around("73", "end");
    around("77", "post");
    around("74", "guibegin");
    around("64", "gui");
    around("75", "guiend");
    EXPECT_TRUE(Vantor_InOrder(r.output, order)) << r.output;
    // The GUI passes visit type 4 layers only in their layer walk; the
    // subtypes 74, 64 and 75 walk types 1 and 2.
    for (const char* pass : {"8 74", "8 64", "8 75"})
        EXPECT_EQ(Vantor_Count(r.output, std::string("layer begin ref instance 0 ") + pass + "\n"), 1) << pass << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "layer begin ref instance 0 8 0\n"), 1) << r.output;
    // The asset layer still draws its sprite between its scripts.
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    EXPECT_EQ(frame.At(100, 100), kBlue);
}

TEST_F(LayerDrawGameTest, ALayerShaderOutsideTheTableIsRaisedWhenTheLayerDraws)
{
    using namespace KvlExpr;
    // The game has no shaders: setting one is kept, drawing with it raises.
    const VantorRunResult r = RunGame({}, Do(Call("layer_shader", {Str("Assets"), Num(7)})) +
                                              Print("kept", Call("real", {Call("layer_get_shader", {Str("Assets")})})));
    EXPECT_NE(r.output.find("kept 7"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Illegal shader handle"), std::string::npos) << r.output;
}

TEST_F(LayerDrawGameTest, AViewLayerDrawsInViewCoordinates)
{
    using namespace KvlExpr;
    // A view looking at x 200 of the room. A red sprite at room x 210 shows
    // at 10; a type 2 layer's blue sprite at 40 shows at 40, as it draws in
    // the coordinates of the view.
    CGameWriter writer;
    AddStepCounter(writer);
    const std::string create = SetGlobal("gui", Call("layer_create", {Num(-10), Str("my_gui_layer")})) +
                               SetGlobal("blue", Call("layer_sprite_create", {Global("gui"), Num(40), Num(10), Num(1)})) +
                               Do(Call("layer_sprite_xscale", {Global("blue"), Num(4)})) +
                               Do(Call("layer_sprite_yscale", {Global("blue"), Num(4)}));
    const int c = Vantor_AddCode(writer, ".code maker_create\n" + create + KvlText_Op("exit.i") + StepThenEnd(), false);
    Sprites(writer);
    CWorldWriter world;
    WriterObject maker;
    maker.name = "o_maker";
    maker.events = {{0, 0, c}, {3, 0, c + 1}};
    world.objects = {maker};
    WriterRoom room;
    room.name = "r_view";
    room.flags = 1;   // views on, display cleared
    WriterView view;
    view.x = 200;
    room.views = {view};
    WriterInstance i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    WriterLayer assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.kind = 3;
    assets.depth = 100;
    WriterLayerSprite red;
    red.sprite = 0;
    red.x = 210;
    red.y = 10;
    red.xScale = red.yScale = 4;
    assets.sprites = {red};
    room.layers = {assets, WriterLayers_Instances("Instances", 3, {100001})};
    world.rooms = {room};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    struct Probe { int x, y; uint32_t colour; const char* what; };
    for (const Probe p : {Probe{10, 10, kRed, "room sprite through the view"}, Probe{25, 25, kRed, "its last pixel"},
                          Probe{40, 10, kBlue, "view layer sprite at its view position"}, Probe{55, 25, kBlue, "its last pixel"}})
        EXPECT_EQ(frame.At(p.x, p.y), p.colour) << p.what << " at " << p.x << ", " << p.y;
}

TEST_F(LayerDrawGameTest, AViewLayerIsCarriedIntoTheNextRoomAndDrawnOverIt)
{
    using namespace KvlExpr;
    // r_one makes a type 2 layer holding a blue sprite and goes on to r_two.
    // There it is drawn after all of the room's own layers, over the green
    // background and over a red sprite element at depth -500, nearer than
    // its own 100.
    CGameWriter writer;
    AddStepCounter(writer);
    const std::string make = Do(Call("layer_sprite_create", {Call("layer_create", {Num(100), Str("my_gui_layer")}), Num(40),
                                                                 Num(40), Num(1)})) +
                             Do(Call("room_goto_next"));
    const std::string end = KvlText_CountTo("global.$steps$", 2, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                            KvlText_GameEnd(0) + KvlText_Op("exit.i");
    const int c = Vantor_AddCode(writer, ".code make\n" + make + KvlText_Op("exit.i") + ".code end_step\n" + end, false);
    Sprites(writer);
    CWorldWriter world;
    WriterObject maker, ender;
    maker.name = "o_maker";
    maker.events = {{0, 0, c}};
    ender.name = "o_ender";
    ender.events = {{3, 0, c + 1}};
    world.objects = {maker, ender};
    WriterRoom one, two;
    one.name = "r_one";
    WriterInstance m;
    m.object = 0;
    m.id = 100001;
    one.instances = {m};
    one.layers = {WriterLayers_Instances("Instances", 1, {100001})};
    two.name = "r_two";
    WriterInstance e = m;
    e.object = 1;
    e.id = 100002;
    two.instances = {e};
    WriterLayer near;
    near.name = "Near";
    near.id = 3;
    near.kind = 3;
    near.depth = -500;
    WriterLayerSprite red;
    red.sprite = 0;
    red.x = red.y = 42;   // over the blue sprite's last two columns and rows
    near.sprites = {red};
    two.layers = {ColourLayer(1, 1000, 0xFF00FF00), WriterLayers_Instances("Instances", 2, {100002}), near};
    world.rooms = {one, two};
    writer.header.roomOrder = {0, 1};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
    const std::string frames = dir + "/frames";
    ASSERT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
    const VantorRunResult r = run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    int last = -1;
    while (last < 8 && frame.Read(frames, last + 1)) ++last;
    ASSERT_TRUE(last >= 0 && ReadFrame(last)) << r.output;
    EXPECT_EQ(frame.At(40, 40), kBlue);
    EXPECT_EQ(frame.At(41, 41), kBlue);
    EXPECT_EQ(frame.At(43, 43), kBlue);   // over the red sprite element
    EXPECT_EQ(frame.At(44, 44), kRed);
    EXPECT_EQ(frame.At(38, 40), kGreen);
    EXPECT_EQ(frame.At(300, 300), kGreen);
}

TEST_F(LayerDrawGameTest, AStretchedBackgroundCoversTheRoom)
{
    // An 8 x 4 sprite, red then blue, stretched over a 1024 x 768 room (x
    // scale 128, y scale 192). Views are off: the room fills the window, so
    // the colours meet at its middle column and both reach the far edges.
    CGameWriter writer;
    AddStepCounter(writer);
    const int c = Vantor_AddCode(writer, StepThenEnd(), false);
    Sprites(writer);
    CWorldWriter world;
    WriterObject ender;
    ender.name = "o_ender";
    ender.events = {{3, 0, c}};
    world.objects = {ender};
    WriterRoom room;
    room.name = "r_wide";
    room.width = 1024;
    room.height = 768;
    WriterInstance i;
    i.object = 0;
    i.id = 100001;
    room.instances = {i};
    WriterLayer back = ColourLayer(1, 1000, 0xFFFFFFFF);
    back.background.sprite = 2;
    back.background.stretch = true;
    room.layers = {back, WriterLayers_Instances("Instances", 2, {100001})};
    world.rooms = {room};
    const VantorRunResult r = RunRoom(writer, world);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadFrame(1)) << r.output;
    constexpr int W = PresentedFrame::W, H = PresentedFrame::H;
    struct Probe { int x, y; uint32_t colour; };
    for (const Probe p : {Probe{0, 0, kRed}, Probe{W / 2 - 1, H - 1, kRed}, Probe{W / 2, 0, kBlue}, Probe{W - 1, H - 1, kBlue}})
        EXPECT_EQ(frame.At(p.x, p.y), p.colour) << p.x << ", " << p.y;
}

TEST_F(LayerDrawGameTest, ADamagedLayerListStopsTheLoad)
{
    WriterLayer bad;
    bad.name = "Broken";
    bad.kind = 2;
    bad.rawData = {0xFF, 0xFF, 0xFF, 0x0F};   // a count of 268435455 ids
    const VantorRunResult r = RunGame({bad});
    EXPECT_NE(r.output.find("Error: ROOM chunk at offset 0x"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("instance list of 268435455 ids does not fit in the file"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Failed to load the game"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("draw\n"), std::string::npos) << r.output;
}

} // namespace
} // namespace layer_draw_game_test
