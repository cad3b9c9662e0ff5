// Texture groups as a game sees them, run by vantor on the CPU Vulkan
// device: the file's TGIN names the group "ui" (its page inside the file,
// drawing the sprite s_red) and the dynamic group "Level", whose page is the
// PNG "Level_0.png" beside the game. The sprite's page is released and made
// ready again; the dynamic group loads while the frames run (status 0, 1,
// then 2) and is fetched (3) and unloaded (0) by script.
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TextureGroupWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace texture_groups_game_test {
namespace {

using namespace KvlExpr;

// Builds a complete game file out of script text, runs it, and judges the run by its exit code and
// printed lines. RunGame turns the two script bodies into the create and step events of one
// object, places that object in the only room, and adds one page embedded in the file and one left
// on disk. The script keeps its progress between frames in global.$steps$. The path below reaches
// the run as VK_DRIVER_FILES, so the Vulkan loader uses that driver.
const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

class TextureGroupsGame : public VantorGameTest {
protected:
    std::vector<uint8_t> Png(const std::string& path, int w, int h)
    {
        // The newline is a real one inside the shell's double quotes, so Python gets two
        // statements. The path stands in single quotes within them and must contain neither kind
        // of quote.
        const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image\nImage.new('RGBA', (" + std::to_string(w) + ", " +
                                std::to_string(h) + "), (255, 0, 0, 255)).save('" + path + "')\"";
        // EXPECT, because ASSERT's bare return does not compile in a function that returns a
        // value.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string bytes = Vantor_ReadFile(path);
        return {bytes.begin(), bytes.end()};
    }

    VantorRunResult RunGame(const std::string& create, const std::string& step)
    {
        CGameWriter writer;
        // The counter is set before the events run, since the step event reads it on its first
        // frame.
        Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$steps$", 0) + KvlText_Op("exit.i"));
        // Both entries are added in one call, so g_step is code + 1 below. Only create gets its
        // exit here; step branches to a label and brings its own exits.
        const int code = Vantor_AddCode(writer, ".code g_create\n" + create + KvlText_Op("exit.i") + ".code g_step\n" + step, false);
        CWorldWriter world;
        WriterObject o;
        o.name = "o_groups";
        o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 1}};
        world.objects = {o};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance inst;
        inst.id = 100001;
        room.instances = {inst};
        Vantor_AddRoom(writer, world, room);
        WriterSprite red;
        red.name = "s_red";
        red.width = red.height = 8;
        // The edges are inclusive: 8 pixels end at 7.
        red.right = red.bottom = 7;
        red.collisionKind = 0;
        WriterPageEntry f;
        f.tpagAt = SpriteWriter_TpagEntryAt(1, 0);
        red.frames = {f};
        SpriteWriter_Write(writer, {red});
        std::vector<WriterPageEntry> entries(1);
        entries[0].width = entries[0].cropWidth = entries[0].fullWidth = 8;
        entries[0].height = entries[0].cropHeight = entries[0].fullHeight = 8;
        WriterTexturePage inFile;
        inFile.image = Png(dir + "/page.png", 8, 8);
        WriterTexturePage external;
        external.external = true;
        external.width = external.height = 16;
        // Only the file on disk matters here, so the bytes are dropped. The 0 is the page's
        // position within its group, not its index 1 in the file.
        Png(dir + "/Level_0.png", 16, 16);
        // This order gives the page indices the groups use: 0 embedded, 1 external.
        SpriteWriter_WritePages(writer, entries, {inFile, external});
        WriterTextureGroup ui, level;
        ui.name = "ui";
        ui.textures = {0};
        ui.sprites = {0};
        level.name = "Level";
        level.loadType = 1;
        level.textures = {1};
        TextureGroupWriter_Write(writer, {ui, level});
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}});
    }
};

TEST_F(TextureGroupsGame, PagesAreReleasedFetchedLoadedAndUnloaded)
{
    // The status is already 1 right after the load, within the same event: the request is only
    // queued.
    const std::string create =
        Print("ready", Call("texture_is_ready", {Str("UI")})) + Print("flush", Call("sprite_flush", {Num(0)})) +
        Print("flushed", Call("texture_is_ready", {Str("ui")})) + Print("prefetch", Call("sprite_prefetch", {Num(0)})) +
        Print("prefetched", Call("texture_is_ready", {Str("Ui")})) + Print("status", Call("texturegroup_get_status", {Str("level")})) +
        Print("load", Call("texturegroup_load", {Str("LEVEL"), Num(0)})) + Print("status", Call("texturegroup_get_status", {Str("Level")})) +
        Print("sprites", Call("array_length", {Call("texturegroup_get_sprites", {Str("uI")})}));
    // The status is printed before the count is tested, so the last step reports it too.
    const std::string step = Print("status", Call("texturegroup_get_status", {Str("level")})) + KvlText_CountTo("global.$steps$", 6, "ending") +
                             KvlText_Op("exit.i") + "ending:\n" + Do(Call("texture_prefetch", {Str("Level")})) +
                             Print("fetched", Call("texturegroup_get_status", {Str("level")})) +
                             Print("unload", Call("texturegroup_unload", {Str("level")})) +
                             Print("unloaded", Call("texturegroup_get_status", {Str("level")})) + KvlText_GameEnd(7) + KvlText_Op("exit.i");
    const VantorRunResult r = RunGame(create, step);
    // The script ends the game with 7 only at its ending label, so this code proves it got there.
    ASSERT_EQ(r.exitCode, 7) << r.output;
    // The second "status 1" must come from a step, so the load has to outlast the create event.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"ready 1\n", "flush 0\n", "flushed 0\n", "prefetch 0\n", "prefetched 1\n", "status 0\n",
                                          "load 0\n", "status 1\n", "sprites 1\n", "status 1\n", "status 2\n", "fetched 3\n",
                                          "unload 0\n", "unloaded 0\n"}))
        << r.output;
}

} // namespace
} // namespace texture_groups_game_test
