// A nine-slice made by a script, as a game uses it: vantor on the CPU Vulkan
// device runs a game whose Create event makes a nine-slice, sets its borders
// and turns it on through its properties, attaches it to a sprite and drops
// its own reference (so only the sprite keeps it through the collections that
// follow); the Draw event stretches that sprite and an untouched copy of the
// same frame. The presented frame, decoded by PIL, shows the one-pixel border
// kept by the nine-slice and scaled on the plain sprite.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace nine_slice_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// A 6 x 6 page: a one-pixel opaque red border round an opaque green 4 x 4.
std::vector<uint8_t> MakePage(const std::string& dir)
{
    const std::string path = dir + "/page.png";
    const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (6, 6), (255, 0, 0, 255))\n"
                            "im.paste((0, 255, 0, 255), (1, 1, 5, 5))\nim.save('" + path + "')\"";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string bytes = Vantor_ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

WriterSprite Framed(const char* name)
{
    WriterSprite s;
    s.name = name;
    s.width = s.height = 6;
    s.right = s.bottom = 5;
    s.collisionKind = 0;
    WriterPageEntry f;
    f.tpagAt = SpriteWriter_TpagEntryAt(1, 0);
    s.frames.push_back(f);
    return s;
}

enum { kSliced = 0, kPlain = 1 };

// slice.member = 1 (the slice held in global.ns).
std::string SetMember(const std::string& member) { return Num(1) + Global("ns") + "pop.v.v stacktop.$" + member + "$\n"; }
std::string Member(const std::string& of, const std::string& member) { return of + "push.v stacktop.$" + member + "$\n"; }

class NineSliceGameTest : public VantorGameTest {
protected:
    VantorRunResult RunGame()
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const std::string create =
            ".code painter_create\n" + SetGlobal("ns", Call("sprite_nineslice_create")) + SetMember("left") + SetMember("top") +
            SetMember("right") + SetMember("bottom") + SetMember("enabled") + Print("left", Member(Global("ns"), "left")) +
            Print("enabled", Member(Global("ns"), "enabled")) + Do(Call("sprite_set_nineslice", {Num(kSliced), Global("ns")})) +
            SetGlobal("ns", Num(0)) + Do(Call("gc_collect")) +
            Print("attached right", Member(Call("sprite_get_nineslice", {Num(kSliced)}), "right")) + KvlText_Op("exit.i");
        const std::string events = create + ".code painter_step\n" + Do(Call("gc_collect")) +
                                   KvlText_CountTo("global.$steps$", 4, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                                   KvlText_GameEnd(7) + KvlText_Op("exit.i") + ".code painter_draw\n" +
                                   Do(Call("draw_sprite_stretched", {Num(kSliced), Num(0), Num(100), Num(100), Num(40), Num(20)})) +
                                   Do(Call("draw_sprite_stretched", {Num(kPlain), Num(0), Num(200), Num(100), Num(40), Num(20)})) +
                                   KvlText_Op("exit.i");
        const int c = Vantor_AddCode(writer, events, false);
        CWorldWriter world;
        WriterObject painter;
        painter.name = "o_painter";
        painter.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}, {EVENT_DRAW, 0, c + 2}};
        world.objects = {painter};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance inst;
        inst.object = 0;
        inst.id = 100001;
        room.instances.push_back(inst);
        Vantor_AddRoom(writer, world, room);
        SpriteWriter_Write(writer, {Framed("s_sliced"), Framed("s_plain")});
        std::vector<WriterPageEntry> entries(1);
        entries[0].width = entries[0].cropWidth = entries[0].fullWidth = 6;
        entries[0].height = entries[0].cropHeight = entries[0].fullHeight = 6;
        WriterTexturePage page;
        page.image = MakePage(dir);
        SpriteWriter_WritePages(writer, entries, {page});
        const std::string frames = dir + "/frames";
        EXPECT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    }
};

TEST_F(NineSliceGameTest, AScriptMadeNineSliceKeepsTheBorderOfAStretchedSprite)
{
    const VantorRunResult r = RunGame();
    ASSERT_EQ(r.exitCode, 7) << r.output;
    // The properties read back through the interpreter; the sprite answers
    // the slice it was given.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"left 1", "enabled 1", "attached right 1"})) << r.output;
    PresentedFrame f;
    // A frame drawn after the collections that ran with only the sprite
    // holding the slice.
    ASSERT_TRUE(f.Read(dir + "/frames", 2));
    const uint32_t red = 0xFF0000FF, green = 0xFF00FF00;
    // Stretched 40 x 20 at (100, 100): the border stays one pixel wide.
    EXPECT_EQ(f.Bounds(red, 90, 90, 150, 130), (std::vector<int>{100, 100, 140, 120}));
    EXPECT_EQ(f.Bounds(green, 90, 90, 150, 130), (std::vector<int>{101, 101, 139, 119}));
    EXPECT_EQ(f.CountIn(green, 100, 100, 140, 120), 38 * 18);
    EXPECT_EQ(f.CountIn(red, 100, 100, 140, 120), 40 * 20 - 38 * 18);
    // The plain sprite scales its border with the rest: 40 / 6 wide.
    EXPECT_EQ(f.Bounds(red, 190, 90, 250, 130), (std::vector<int>{200, 100, 240, 120}));
    EXPECT_EQ(f.At(203, 110), red);
    EXPECT_EQ(f.At(103, 110), green);
    EXPECT_GT(f.CountIn(red, 200, 100, 240, 120), 3 * (40 * 20 - 38 * 18));
}

} // namespace
} // namespace nine_slice_game_test
