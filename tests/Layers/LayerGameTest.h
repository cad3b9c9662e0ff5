// Shared by the game-level layer tests: a game of one room run by vantor on
// the CPU Vulkan device, its presented frames written into the test's
// folder and read back, and the pieces those rooms share.
#pragma once
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/FontWriter.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"
#include <cstdlib>
#include <string>
#include <vector>

class LayerGameTest : public VantorGameTest {
protected:
    static constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    PresentedFrame frame;

    // Reads presented frame `index` of the last RunRoom into frame.
    bool ReadFrame(int index) { return frame.Read(dir + "/frames", index); }

    // KVL text of a Step event (entry "step") that ends the game in step
    // `last` (the frames of the steps before it are drawn), counting in a
    // global AddStepCounter sets to 0.
    static std::string StepThenEnd(int last = 2)
    {
        return ".code step\n" + KvlText_CountTo("global.$steps$", last, "ending") + KvlText_Op("exit.i") + "ending:\n" +
               KvlText_GameEnd(0) + KvlText_Op("exit.i");
    }
    static void AddStepCounter(CGameWriter& writer) { Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps")); }

    // An 8 x 4 page: red on the left half, blue on the right, made by PIL.
    std::vector<uint8_t> RedBluePage()
    {
        const std::string png = dir + "/page.png";
        const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (8, 4), (255, 0, 0, 255))\n"
                                "for x in range(4, 8):\n    for y in range(4):\n        im.putpixel((x, y), (0, 0, 255, 255))\n"
                                "im.save('" + png + "')\"";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        const std::string bytes = Vantor_ReadFile(png);
        return {bytes.begin(), bytes.end()};
    }

    // Sprites s_red (page x 0) and s_blue (page x 4), 4 x 4, and s_both
    // (the whole page, 8 x 4), origin 0.
    void Sprites(CGameWriter& writer) { SpritesAndFont(writer, nullptr, nullptr); }
    // The same sprites and a font whose glyphs are on the sheet: the sheet's
    // page and entry come first, the sprites' after them, in one TPAG and
    // one TXTR.
    void SpritesAndFont(CGameWriter& writer, const WriterFont* font, const WriterFontSheet* sheet)
    {
        const size_t sheets = font ? 1 : 0;
        std::vector<WriterSprite> sprites;
        std::vector<WriterPageEntry> entries;
        for (int i = 0; i < 3; ++i) {
            const int w = i == 2 ? 8 : 4;
            WriterPageEntry e;
            e.x = int16_t(i == 1 ? 4 : 0);
            e.width = e.cropWidth = e.fullWidth = int16_t(w);
            e.height = e.cropHeight = e.fullHeight = 4;
            entries.push_back(e);
            WriterSprite s;
            s.name = i == 2 ? "s_both" : i ? "s_blue" : "s_red";
            s.width = w;
            s.height = 4;
            s.right = w - 1;
            s.bottom = 3;
            WriterPageEntry first;
            first.tpagAt = SpriteWriter_TpagEntryAt(sheets + 3, sheets + size_t(i));
            s.frames = {first};
            sprites.push_back(s);
        }
        SpriteWriter_Write(writer, sprites);
        WriterTexturePage page;
        page.image = RedBluePage();
        if (!font) {
            SpriteWriter_WritePages(writer, entries, {page});
            return;
        }
        for (WriterPageEntry& e : entries) e.texture = 1;
        FontWriter_Write(writer, {*font}, {*sheet}, entries, {page});
    }

    // A background layer without a sprite: it fills the view in its colour.
    static WriterLayer ColourLayer(int32_t id, int32_t depth, uint32_t colour)
    {
        WriterLayer l;
        l.name = "Background";
        l.id = id;
        l.kind = 1;
        l.depth = depth;
        l.background.colour = colour;
        return l;
    }

    // Writes the world (its first room first in the room order) and runs
    // the game; the frames it presents go to dir/frames.
    VantorRunResult RunRoom(CGameWriter& writer, const CWorldWriter& world)
    {
        writer.header.roomOrder = {0};
        writer.header.lastInstanceId = 100100;
        world.WriteTo(writer);
        const std::string frames = dir + "/frames";
        EXPECT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    }
};
