// Sprite drawing as a game uses it: a game file run by vantor on the CPU
// Vulkan device draws sprites of one texture page from Draw events
// (draw_sprite, draw_sprite_ext, draw_sprite_stretched, draw_self, a
// subimage of -1 from an instance) and through the instances' default draw;
// the presented frame, decoded by PIL, shows each frame where the call put
// it.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace sprite_draw_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// A 16 x 8 page: its left 8 x 8 opaque red, its right 8 x 8 opaque green.
std::vector<uint8_t> MakePage(const std::string& dir)
{
    const std::string path = dir + "/page.png";
    const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (16, 8), (255, 0, 0, 255))\n"
                            "im.paste((0, 255, 0, 255), (8, 0, 16, 8))\nim.save('" + path + "')\"";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string bytes = Vantor_ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

WriterSprite EightByEight(const char* name, std::vector<int> entries)
{
    WriterSprite s;
    s.name = name;
    s.width = s.height = 8;
    s.right = s.bottom = 7;
    s.xOrigin = s.yOrigin = 4;
    s.collisionKind = 0;
    for (int e : entries) {
        WriterPageEntry f;
        f.tpagAt = SpriteWriter_TpagEntryAt(2, size_t(e));
        s.frames.push_back(f);
    }
    return s;
}

// Sprites: 0 s_red, 1 s_green, 2 s_two (red then green).
enum { kRed = 0, kGreen = 1, kTwo = 2 };

std::string Draw(const std::string& name, const std::vector<double>& args)
{
    std::vector<std::string> pushed;
    for (double a : args) pushed.push_back(Num(a));
    return Do(Call(name, pushed));
}

class SpriteDrawGameTest : public VantorGameTest {
protected:
    VantorRunResult RunGame()
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        // The painter draws from its Draw event; s_self draws itself; the
        // third instance has no Draw event (the default draw).
        const std::string events =
            ".code painter_step\n" + KvlText_CountTo("global.$steps$", 3, "ending") + KvlText_Op("exit.i") + "ending:\n" +
            KvlText_GameEnd(7) + KvlText_Op("exit.i") + ".code painter_draw\n" +
            Draw("draw_sprite", {kTwo, 0, 100, 100}) + Draw("draw_sprite_ext", {kTwo, 1, 200, 100, 2, 1, 0, 0x808080, 1}) +
            Draw("draw_sprite_stretched", {kRed, 0, 300, 96, 16, 4}) + KvlText_Op("exit.i") + ".code self_create\n" + Num(1) +
            "pop.v.v self.$image_single$\n" + KvlText_Op("exit.i") + ".code self_draw\n" + Do(Call("draw_self")) +
            Draw("draw_sprite", {kTwo, -1, 200, 200}) + KvlText_Op("exit.i");
        const int c = Vantor_AddCode(writer, events, false);
        CWorldWriter world;
        WriterObject painter, self, plain;
        painter.name = "o_painter";
        painter.events = {{EVENT_STEP, 0, c}, {EVENT_DRAW, 0, c + 1}};
        self.name = "o_self";
        self.sprite = kTwo;
        self.events = {{EVENT_CREATE, 0, c + 2}, {EVENT_DRAW, 0, c + 3}};
        plain.name = "o_plain";
        plain.sprite = kRed;
        world.objects = {painter, self, plain};
        WriterRoom room;
        room.name = "r_only";
        const int place[3][2] = {{0, 0}, {100, 200}, {300, 200}};
        for (int i = 0; i < 3; ++i) {
            WriterInstance inst;
            inst.object = i;
            inst.id = 100001 + i;
            inst.x = place[i][0];
            inst.y = place[i][1];
            room.instances.push_back(inst);
        }
        Vantor_AddRoom(writer, world, room);
        SpriteWriter_Write(writer, {EightByEight("s_red", {0}), EightByEight("s_green", {1}), EightByEight("s_two", {0, 1})});
        std::vector<WriterPageEntry> entries(2);
        for (int k = 0; k < 2; ++k) {
            entries[size_t(k)].x = int16_t(8 * k);
            entries[size_t(k)].width = entries[size_t(k)].cropWidth = entries[size_t(k)].fullWidth = 8;
            entries[size_t(k)].height = entries[size_t(k)].cropHeight = entries[size_t(k)].fullHeight = 8;
        }
        WriterTexturePage page;
        page.image = MakePage(dir);
        SpriteWriter_WritePages(writer, entries, {page});
        const std::string frames = dir + "/frames";
        EXPECT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    }
};

TEST_F(SpriteDrawGameTest, FramesLandWhereTheDrawCallsPutThem)
{
    const VantorRunResult r = RunGame();
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_EQ(r.output.find("Error attempting to draw sprite"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("is not loaded"), std::string::npos) << r.output;
    PresentedFrame f;
    ASSERT_TRUE(f.Read(dir + "/frames", 1));
    const uint32_t red = 0xFF0000FF, green = 0xFF00FF00, darkGreen = 0xFF008000;
    struct Case {
        const char* what;
        uint32_t colour;
        std::vector<int> box;
    } cases[] = {
        // Origin (4, 4) at the position: an 8 x 8 frame from (x - 4, y - 4).
        {"draw_sprite, frame 0", red, {96, 96, 104, 104}},
        {"draw_sprite_ext, frame 1 scaled 2 x 1 in a grey blend", darkGreen, {192, 96, 208, 104}},
        {"draw_sprite_stretched, its top left at (x, y)", red, {300, 96, 316, 100}},
        {"draw_self, image_single 1", green, {96, 196, 104, 204}},
        {"draw_sprite subimage -1 from the instance: its frame 1", green, {196, 196, 204, 204}},
        {"the default draw", red, {296, 196, 304, 204}},
    };
    for (const Case& c : cases) {
        const std::vector<int>& b = c.box;
        // The colour fills its box and stops at its edges.
        EXPECT_EQ(f.Bounds(c.colour, b[0] - 4, b[1] - 4, b[2] + 4, b[3] + 4), b) << c.what;
        EXPECT_EQ(f.CountIn(c.colour, b[0], b[1], b[2], b[3]), (b[2] - b[0]) * (b[3] - b[1])) << c.what;
    }
    // Nothing else was drawn.
    EXPECT_EQ(f.Count(red) + f.Count(green) + f.Count(darkGreen), 64 + 128 + 64 + 64 + 64 + 64);
}

} // namespace
} // namespace sprite_draw_game_test
