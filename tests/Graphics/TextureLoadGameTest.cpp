// Pages loaded by drawing them, as a game sees it, run by vantor on the CPU
// Vulkan device. The file holds two 8 x 8 pages, red (the sprite s_red) and
// green (the texture-page entry of the embedded image "fallbacktexture"),
// and a third page kept outside it, "<group>_0.png" beside the game, blue
// (the sprite s_blue). A Draw event draws s_blue twice every frame from the
// first on. The presented frames show what each draw used: while the page
// is not loaded the default sprite's page (texturegroup_set_mode's third
// argument), else the fallback texture's; once loaded, the page itself. In
// explicit mode drawing loads nothing, except pages of a "__QV__" group.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TextureGroupWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace texture_load_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
const uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;
constexpr int kFrames = 20;

struct Case {
    const char* group;
    int32_t loadType;
    bool explicitMode, defaultSprite;
    uint32_t first, last;   // the colour of the draws in the first and last frames
};

class TextureLoadGameTest : public VantorGameTest {
protected:
    std::vector<uint8_t> Png(const std::string& path, int r, int g, int b)
    {
        const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image\nImage.new('RGBA', (8, 8), (" + std::to_string(r) + ", " +
                                std::to_string(g) + ", " + std::to_string(b) + ", 255)).save('" + path + "')\"";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string bytes = Vantor_ReadFile(path);
        return {bytes.begin(), bytes.end()};
    }

    VantorRunResult RunGame(const Case& c, const std::string& frames)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const std::string code =
            ".code d_create\n" + Do(Call("texturegroup_set_mode", {Num(c.explicitMode), Num(0), Num(c.defaultSprite ? 0 : -1)})) +
            Do(Call("texture_debug_messages", {Num(1)})) + KvlText_Op("exit.i") + ".code d_step\n" +
            KvlText_CountTo("global.$steps$", kFrames, "ending") + KvlText_Op("exit.i") + "ending:\n" +
            Print("status", Call("texturegroup_get_status", {Str(c.group)})) + KvlText_GameEnd(7) + KvlText_Op("exit.i") +
            ".code d_draw\n" + DoNums("draw_sprite", {1, 0, 100, 100}) + DoNums("draw_sprite", {1, 0, 200, 100}) + KvlText_Op("exit.i");
        const int first = Vantor_AddCode(writer, code, false);
        CWorldWriter world;
        WriterObject drawer;
        drawer.name = "o_drawer";
        drawer.events = {{EVENT_CREATE, 0, first}, {EVENT_STEP, 0, first + 1}, {EVENT_DRAW, 0, first + 2}};
        world.objects = {drawer};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance inst;
        inst.id = 100001;
        room.instances = {inst};
        Vantor_AddRoom(writer, world, room);

        // Entries: 0 s_red (page 0), 1 the fallback (page 1), 2 s_blue (page 2).
        std::vector<WriterPageEntry> entries(3);
        for (int k = 0; k < 3; ++k) {
            WriterPageEntry& e = entries[size_t(k)];
            e.width = e.cropWidth = e.fullWidth = e.height = e.cropHeight = e.fullHeight = 8;
            e.texture = int16_t(k);
        }
        std::vector<WriterSprite> sprites;
        for (const char* name : {"s_red", "s_blue"}) {
            WriterSprite s;
            s.name = name;
            s.width = s.height = 8;
            s.right = s.bottom = 7;
            s.collisionKind = 0;
            WriterPageEntry f;
            f.tpagAt = SpriteWriter_TpagEntryAt(3, sprites.empty() ? 0 : 2);
            s.frames = {f};
            sprites.push_back(s);
        }
        SpriteWriter_Write(writer, sprites);
        WriterTexturePage red, green, external;
        red.image = Png(dir + "/red.png", 255, 0, 0);
        green.image = Png(dir + "/green.png", 0, 255, 0);
        external.external = true;
        external.width = external.height = 8;
        Png(dir + "/" + c.group + "_0.png", 0, 0, 255);
        SpriteWriter_WritePages(writer, entries, {red, green, external});
        WriterTextureGroup ui, pages;
        ui.name = "ui";
        ui.textures = {0, 1};
        ui.sprites = {0};
        pages.name = c.group;
        pages.loadType = c.loadType;
        pages.textures = {2};
        pages.sprites = {1};
        TextureGroupWriter_Write(writer, {ui, pages});
        // The embedded image "fallbacktexture" names entry 1 of TPAG.
        std::vector<uint8_t> embi(16, 0);
        embi[0] = embi[4] = 1;
        writer.SetChunkWithFixes("EMBI", embi,
                                 {{8, true, "fallbacktexture", 0}, {12, false, "", uint32_t(SpriteWriter_TpagEntryAt(3, 1)), "TPAG"}});
        EXPECT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    }
};

TEST_F(TextureLoadGameTest, DrawingAPageLoadsItAndDrawsAPlaceholderMeanwhile)
{
    const Case cases[] = {
        {"Level", 2, false, true, kRed, kBlue},
        {"Level", 1, false, false, kGreen, kBlue},
        {"Level", 2, true, true, kRed, kRed},
        {"__QV__level", 2, true, false, kGreen, kBlue},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.group) + " type " + std::to_string(c.loadType) + (c.explicitMode ? " explicit" : " implicit") +
                                 (c.defaultSprite ? ", default sprite s_red" : "");
        SCOPED_TRACE(what);
        const std::string frames = dir + "/frames";
        const VantorRunResult r = RunGame(c, frames);
        ASSERT_EQ(r.exitCode, 7) << r.output;
        const bool loads = c.last == kBlue;
        // One load, announced with its file, however often the page was drawn.
        const std::string loaded = "Loaded texture - " + std::string(c.group) + "_0.png - ";
        size_t lines = 0;
        for (size_t at = r.output.find(loaded); at != std::string::npos; at = r.output.find(loaded, at + 1)) ++lines;
        EXPECT_EQ(lines, loads ? 1u : 0u) << r.output;
        EXPECT_NE(r.output.find(loads ? "status 3\n" : "status 0\n"), std::string::npos) << r.output;
        for (const auto& [index, colour] : {std::pair<int, uint32_t>{0, c.first}, {kFrames - 2, c.last}}) {
            PresentedFrame f;
            ASSERT_TRUE(f.Read(frames, index)) << index;
            for (int x : {100, 200}) {
                EXPECT_EQ(f.CountIn(colour, x, 100, x + 8, 108), 64) << "frame " << index << " x " << x;
                EXPECT_EQ(f.Bounds(colour, x - 4, 96, x + 12, 112), (std::vector<int>{x, 100, x + 8, 108})) << "frame " << index;
            }
            // Nothing else shows a page's colour.
            EXPECT_EQ(f.Count(kRed) + f.Count(kGreen) + f.Count(kBlue), 128) << "frame " << index;
        }
    }
}

} // namespace
} // namespace texture_load_game_test
