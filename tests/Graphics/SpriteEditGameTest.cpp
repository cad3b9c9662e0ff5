// Sprite copies and edits as a game uses them: vantor on the CPU Vulkan
// device runs a game that clears a surface blue, makes a sprite from it,
// duplicates a red sprite of the game file, merges the blue sprite into the
// copy, deletes the blue sprite and appends a smaller region of the surface
// as a third frame; the copy's frames, drawn and read back from the
// presented frame by PIL, are red, blue and blue at the sprite's size.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace sprite_edit_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

std::vector<uint8_t> RedPage(const std::string& dir)
{
    const std::string path = dir + "/page.png";
    const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image\nImage.new('RGBA', (8, 8), (255, 0, 0, 255)).save('" +
                            path + "')\"";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string bytes = Vantor_ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

class SpriteEditGameTest : public VantorGameTest {
protected:
    VantorRunResult RunGame()
    {
        CGameWriter writer;
        Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$steps$", 0) + KvlText_SetInt("global.$made$", -1) +
                                   KvlText_Op("exit.i"));
        // Made once, in the first Draw event: a blue 8 x 8 surface turned
        // into a sprite (origin 4, 4), merged into a copy of s_red.
        const std::string make =
            SetGlobal("surf", Call("surface_create", {Num(8), Num(8)})) + Do(Call("surface_set_target", {Global("surf")})) +
            Do(Call("draw_clear_alpha", {Num(0xFF0000), Num(1)})) + Do(Call("surface_reset_target")) +
            SetGlobal("made", Call("sprite_create_from_surface",
                                   {Global("surf"), Num(0), Num(0), Num(8), Num(8), Num(0), Num(0), Num(4), Num(4)})) +
            SetGlobal("dup", Call("sprite_duplicate", {Num(0)})) + Do(Call("sprite_merge", {Global("dup"), Global("made")})) +
            Print("deleted", Call("sprite_delete", {Global("made")})) +
            Do(Call("sprite_add_from_surface", {Global("dup"), Global("surf"), Num(0), Num(0), Num(4), Num(4), Num(0), Num(0)})) +
            Do(Call("surface_free", {Global("surf")})) +
            Print("frames", Call("sprite_get_number", {Global("dup")})) + Print("name", Call("sprite_get_name", {Global("dup")}));
        const std::string events =
            ".code painter_step\n" + KvlText_CountTo("global.$steps$", 4, "ending") + KvlText_Op("exit.i") + "ending:\n" +
            KvlText_GameEnd(7) + KvlText_Op("exit.i") + ".code painter_draw\n" + KvlText_Unless("global.$made$", "EQ", -1, "drawing") +
            make + "drawing:\n" + Do(Call("draw_sprite", {Global("dup"), Num(0), Num(100), Num(100)})) +
            Do(Call("draw_sprite", {Global("dup"), Num(1), Num(200), Num(100)})) +
            Do(Call("draw_sprite", {Global("dup"), Num(2), Num(300), Num(100)})) + KvlText_Op("exit.i");
        const int c = Vantor_AddCode(writer, events, false);
        CWorldWriter world;
        WriterObject painter;
        painter.name = "o_painter";
        painter.events = {{EVENT_STEP, 0, c}, {EVENT_DRAW, 0, c + 1}};
        world.objects = {painter};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance inst;
        inst.object = 0;
        inst.id = 100001;
        room.instances.push_back(inst);
        Vantor_AddRoom(writer, world, room);
        WriterSprite red;
        red.name = "s_red";
        red.width = red.height = 8;
        red.right = red.bottom = 7;
        red.xOrigin = red.yOrigin = 4;
        red.collisionKind = 0;
        WriterPageEntry f;
        f.tpagAt = SpriteWriter_TpagEntryAt(1, 0);
        red.frames.push_back(f);
        SpriteWriter_Write(writer, {red});
        std::vector<WriterPageEntry> entries(1);
        entries[0].width = entries[0].cropWidth = entries[0].fullWidth = 8;
        entries[0].height = entries[0].cropHeight = entries[0].fullHeight = 8;
        WriterTexturePage page;
        page.image = RedPage(dir);
        SpriteWriter_WritePages(writer, entries, {page});
        const std::string frames = dir + "/frames";
        EXPECT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    }
};

TEST_F(SpriteEditGameTest, AMergedCopyDrawsTheFramesOfBothSprites)
{
    const VantorRunResult r = RunGame();
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"deleted 1", "frames 3", "name __newsprite2"})) << r.output;
    PresentedFrame f;
    ASSERT_TRUE(f.Read(dir + "/frames", 2));
    const uint32_t red = 0xFF0000FF, blue = 0xFFFF0000;
    // Origin (4, 4) at each position: 8 x 8 from (x - 4, y - 4).
    EXPECT_EQ(f.Bounds(red), (std::vector<int>{96, 96, 104, 104}));
    EXPECT_EQ(f.Bounds(blue, 150, 50, 250, 150), (std::vector<int>{196, 96, 204, 104}));
    // The third frame: a 4 x 4 region of the surface, scaled to the sprite's 8 x 8.
    EXPECT_EQ(f.Bounds(blue, 250, 50, 350, 150), (std::vector<int>{296, 96, 304, 104}));
    EXPECT_EQ(f.Count(red), 64);
    EXPECT_EQ(f.Count(blue), 128);
}

} // namespace
} // namespace sprite_edit_game_test
