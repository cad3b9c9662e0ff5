// Rooms drawn layer by layer in a game run by vantor on the CPU Vulkan
// device: a sprite-less background fills the view, a sprite element and an
// instance's sprite are drawn deepest first, a hidden layer draws nothing,
// the Draw event passes run in their order each frame, and a damaged layer
// list stops the load naming ROOM.
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Pixels as read back (R in the low byte, A in the top one).
constexpr uint32_t kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kRed = 0xFF0000FF, kWhite = 0xFFFFFFFF;

class LayerDrawGameTest : public LayerGameTest {
protected:
    // An 8 x 4 page: red on the left half, blue on the right, made by PIL.
    std::vector<uint8_t> Page()
    {
        const std::string png = dir + "/page.png";
        const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (8, 4), (255, 0, 0, 255))\n"
                                "for x in range(4, 8):\n    for y in range(4):\n        im.putpixel((x, y), (0, 0, 255, 255))\n"
                                "im.save('" + png + "')\"";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        const std::string bytes = Vantor_ReadFile(png);
        return {bytes.begin(), bytes.end()};
    }

    // Sprites s_red (page x 0) and s_blue (page x 4), 4 x 4, origin 0.
    void Sprites(CGameWriter& writer)
    {
        std::vector<WriterSprite> sprites;
        std::vector<WriterPageEntry> entries;
        for (int i = 0; i < 2; ++i) {
            WriterPageEntry e;
            e.x = int16_t(4 * i);
            e.width = e.cropWidth = e.fullWidth = 4;
            e.height = e.cropHeight = e.fullHeight = 4;
            entries.push_back(e);
            WriterSprite s;
            s.name = i ? "s_blue" : "s_red";
            s.width = s.height = 4;
            s.right = s.bottom = 3;
            WriterPageEntry first;
            first.tpagAt = SpriteWriter_TpagEntryAt(2, i);
            s.frames = {first};
            sprites.push_back(s);
        }
        SpriteWriter_Write(writer, sprites);
        WriterTexturePage page;
        page.image = Page();
        SpriteWriter_WritePages(writer, entries, {page});
    }

    // The room: a green background at 1000, a blue sprite element (40 x 40
    // at 100, 100) at 500, and instances at 0: o_red (sprite s_red scaled
    // 10 at 120, 120, no Draw event) and o_logger, whose draw events print
    // their names and whose Step ends the game after two frames.
    VantorRunResult RunGame(const std::vector<WriterLayer>& extra = {})
    {
        CGameWriter writer;
        AddStepCounter(writer);
        const char* names[] = {"pre", "begin", "draw", "end", "post", "guibegin", "gui", "guiend"};
        std::string code;
        for (const char* n : names) code += KvlText_SayEntry(std::string("log_") + n, n);
        code += StepThenEnd();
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
