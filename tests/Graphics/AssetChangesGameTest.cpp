// Sprite boxes and masks, sprite and font reloads and tile-set textures as a
// game run by vantor uses them: the game file's sprite takes a new manual box
// (and the instance using it moves its box), a sprite added from a "data:"
// URL gets a diamond mask, is saved as a PNG of the save area and reloaded
// from it, a font is rebuilt from that sprite, and a tile set answers its
// page's texture coordinates.
#include "tests/support/BackgroundWriter.h"
#include "tests/support/FontWriter.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace asset_changes_game_test {
namespace {

using namespace KvlExpr;

// The output of a command, its last line breaks dropped.
std::string Output(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (!pipe) return out;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The output of a python3 program (PIL makes the images).
std::string Python(const std::string& program) { return Output("/usr/bin/python3 -c \"" + program + "\""); }

class AssetChangesGame : public VantorGameTest {
protected:
    VantorRunResult RunGame(const std::string& create)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, ".code kvl_Script_init\n    exit.i\n");
        // s_a: 16 x 8, origin (2, 3), a manual box (1, 1)-(10, 6), drawn from
        // the left half of a 32 x 16 page; the tile set ts_a from its right half.
        WriterSprite s;
        s.name = "s_a";
        s.width = 16;
        s.height = 8;
        s.xOrigin = 2;
        s.yOrigin = 3;
        s.bboxMode = 2;
        s.collisionKind = 0;
        s.left = s.top = 1;
        s.right = 10;
        s.bottom = 6;
        WriterPageEntry frame;
        frame.tpagAt = SpriteWriter_TpagEntryAt(2, 0);
        s.frames = {frame};
        SpriteWriter_Write(writer, {s});
        std::vector<WriterPageEntry> entries(2);
        entries[0].width = entries[0].cropWidth = entries[0].fullWidth = 16;
        entries[0].height = entries[0].cropHeight = entries[0].fullHeight = 8;
        entries[1].x = 16;
        entries[1].width = entries[1].cropWidth = entries[1].fullWidth = 16;
        entries[1].height = entries[1].cropHeight = entries[1].fullHeight = 16;
        WriterTexturePage page;
        const std::string png = Python("from PIL import Image\nimport sys\nb = __import__('io').BytesIO()\n"
                                       "Image.new('RGBA', (32, 16), (0, 0, 255, 255)).save(b, 'PNG')\nprint(b.getvalue().hex())");
        for (size_t i = 0; i + 1 < png.size(); i += 2) page.image.push_back(uint8_t(std::stoi(png.substr(i, 2), nullptr, 16)));
        SpriteWriter_WritePages(writer, entries, {page});
        WriterBackgroundAsset tiles = BackgroundWriter_TileSet("ts_a", 8, 2, -1, {0, 1, 2, 3});
        tiles.tpagAt = SpriteWriter_TpagEntryAt(2, 1);
        BackgroundWriter_Write(writer, {tiles});
        WriterFont f;
        f.name = "fnt_a";
        FontWriter_Write(writer, {f});
        const int code = Vantor_AddCode(writer, ".code a_create\n" + create + KvlText_GameEnd(0), false);
        WriterObject o;
        o.name = "o_a";
        o.sprite = 0;
        o.events = {{EVENT_CREATE, 0, code}};
        CWorldWriter world;
        world.objects = {o};
        WriterRoom room;
        room.name = "r_only";
        WriterInstance i;
        i.x = i.y = 100;
        i.id = 100001;
        room.instances = {i};
        Vantor_AddRoom(writer, world, room);
        return run({"-game", saveGame(writer), "-headless"});
    }
};

std::string Self(const std::string& variable) { return KvlText_Op("push.v", "self.$" + variable + "$"); }

TEST_F(AssetChangesGame, BoxesMasksReloadsAndTileSetTextures)
{
    // Two 4 x 4 frames side by side, a red pixel at (1, 2) of the second.
    const std::string url = Python("from PIL import Image\nimport io, base64\nim = Image.new('RGBA', (8, 4), (0, 0, 0, 0))\n"
                                   "im.putpixel((5, 2), (255, 0, 0, 255))\nb = io.BytesIO()\nim.save(b, 'PNG')\n"
                                   "print('data:image/png;base64,' + base64.b64encode(b.getvalue()).decode())");
    ASSERT_FALSE(url.empty());
    const std::string create =
        Print("left", Self("bbox_left")) + Do(Call("sprite_set_bbox", {Num(0), Num(4), Num(2), Num(12), Num(7)})) +
        Print("left_set", Self("bbox_left")) + Print("bottom_set", Self("bbox_bottom")) +
        SetGlobal("spr", Call("sprite_add", {Str(url), Num(2), Num(0), Num(0), Num(0), Num(0)})) +
        Do(Call("sprite_collision_mask", {Global("spr"), Num(1), Num(2), Num(0), Num(3), Num(2), Num(1), Num(3), Num(0)})) +
        Print("mask_box", Call("sprite_get_bbox_top", {Global("spr")})) + Print("mask_bottom", Call("sprite_get_bbox_bottom", {Global("spr")})) +
        Print("tpe", Call("sprite_get_tpe", {Global("spr"), Num(0)})) +
        Do(Call("sprite_save", {Global("spr"), Num(1), Str("frame.png")})) +
        Print("replaced", Call("real", {Call("sprite_replace", {Global("spr"), Str("frame.png"), Num(1), Num(0), Num(0), Num(1), Num(1)})})) +
        Print("frames", Call("sprite_get_number", {Global("spr")})) + Print("xoffset", Call("sprite_get_xoffset", {Global("spr")})) +
        Print("box_after", Call("sprite_get_bbox_left", {Global("spr")})) +
        Print("missing", Call("real", {Call("sprite_replace", {Global("spr"), Str("none.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})})) +
        Print("font", Call("font_replace_sprite_ext", {Num(0), Global("spr"), Str("AB"), Num(1), Num(0)})) +
        Print("font_name", Call("font_get_name", {Num(0)})) + Print("uvs", Call("tileset_get_uvs", {Num(0)})) +
        Print("texture_is_entry", Call("is_ptr", {Call("tileset_get_texture", {Num(0)})})) +
        Do(Call("tileset_get_texture", {Num(5)}));
    const VantorRunResult r = RunGame(create);
    EXPECT_TRUE(Vantor_InOrder(r.output, {
        // The instance at (100, 100) with origin (2, 3): its box follows
        // s_a's (the bottom edge one past the last row).
        "left 99\n", "left_set 102\n", "bottom_set 105\n",
        // The diamond's box as given, top and bottom swapped.
        "mask_box 1\n", "mask_bottom 3\n", "tpe 0\n",
        // Frame 1 saved and loaded back: one 4 x 4 frame, its pixel at (1, 2).
        "replaced 1\n", "frames 1\n", "xoffset 1\n", "box_after 1\n", "missing 0\n",
        "font 1\n", "font_name fnt_a\n", "uvs [ 0.50,0,1,1,0,0,1,1 ]\n", "texture_is_entry 1\n",
        "Trying to get texture from non-existing tileset."}))
        << r.output;
    EXPECT_NE(r.exitCode, 0) << r.output;
}

// sprite_add_ext fills its sprite in a later frame and reports it with
// asynchronous event 60; a missing file is reported at once. sprite_save
// and sprite_save_strip write PNGs of the save area that a zlib/struct
// reader gives back pixel for pixel; "../x.png" stays inside the save
// area.
TEST_F(AssetChangesGame, AddedLaterSavedAndReadBack)
{
    // Two 3 x 2 frames: frame 1 has a half-transparent orange pixel at (2, 1).
    const std::string url = Python("from PIL import Image\nimport io, base64\nim = Image.new('RGBA', (6, 2), (1, 2, 3, 255))\n"
                                   "im.putpixel((5, 1), (250, 128, 7, 128))\nb = io.BytesIO()\nim.save(b, 'PNG')\n"
                                   "print('data:image/png;base64,' + base64.b64encode(b.getvalue()).decode())");
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image\nImage.new('RGBA', (6, 4), (9, 9, 9, 255)).save('" + dir +
                           "/strip.png')\"").c_str()),
              0);
    const std::string create =
        SetGlobal("added", Call("sprite_add_ext", {Str("strip.png"), Num(0), Num(1), Num(2), Num(1)})) +
        Print("frames_at_once", Call("sprite_get_number", {Global("added")})) +
        Print("missing", Call("sprite_exists", {Call("sprite_add_ext", {Str("none.png"), Num(1), Num(0), Num(0), Num(0)})})) +
        SetGlobal("d", Call("sprite_add", {Str(url), Num(2), Num(0), Num(0), Num(0), Num(0)})) +
        Do(Call("sprite_save", {Global("d"), Num(1), Str("one.png")})) + Do(Call("sprite_save_strip", {Global("d"), Str("strip_out.png")})) +
        Do(Call("sprite_save", {Global("d"), Num(0), Str("../x.png")})) + KvlText_SetInt("global.$steps$", 0) +
        KvlText_SetInt("global.$seen$", 0) + KvlText_SetInt("global.$waited$", 0);
    const std::string loaded = "    push.v builtin.$async_load$\n";
    CGameWriter writer;
    Vantor_AddInit(writer, ".code kvl_Script_init\n    exit.i\n");
    const int code = Vantor_AddCode(
        writer,
        ".code a_create\n" + create + KvlText_Op("exit.i") + ".code a_async\n" +
            Print("event_id", Call("ds_map_find_value", {loaded, Str("id")})) +
            Print("event_status", Call("ds_map_find_value", {loaded, Str("status")})) +
            Print("event_file", Call("ds_map_find_value", {loaded, Str("filename")})) + KvlText_AddOne("global.$seen$") +
            KvlText_Op("exit.i") + ".code a_step\n" +
            // Four steps after both events (the load takes a worker longer
            // on a loaded machine), or at the latest after 1,200 steps.
            KvlText_Unless("global.$seen$", "LT", 2, "counting") + KvlText_CountTo("global.$waited$", 1200, "ending") +
            KvlText_Op("exit.i") + "counting:\n" + KvlText_CountTo("global.$steps$", 4, "ending") + KvlText_Op("exit.i") + "ending:\n" +
            Print("frames", Call("sprite_get_number", {Global("added")})) + Print("width", Call("sprite_get_width", {Global("added")})) +
            Print("xoffset", Call("sprite_get_xoffset", {Global("added")})) + KvlText_GameEnd(0) + KvlText_Op("exit.i"),
        false);
    WriterObject o;
    o.name = "o_a";
    o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 2}, {EVENT_OTHER, 60, code + 1}};
    Vantor_AddOneRoom(writer, {o});
    // The frames run on the CPU Vulkan device (-headless runs no frames).
    const VantorRunResult r = run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"frames_at_once 0\n", "missing 0\n", "event_id -1\n", "event_status -3\n",
                                          "event_file none.png\n", "event_id 0\n", "event_status 0\n", "event_file strip.png\n",
                                          "frames 1\n", "width 6\n", "xoffset 1\n"}))
        << r.output;
    // The saved files, found in the save area and read back.
    const std::string found = Python("import glob\nprint('\\n'.join(sorted(glob.glob('" + dir + "/**/*.png', recursive=True))))");
    const std::string save = dir + "/data/";
    auto rows = [&](const std::string& name) {
        const std::string at = Python("import glob\nprint((glob.glob('" + save + "**/" + name + "', recursive=True) + [''])[0])");
        return at.empty() ? std::string("missing") : Output("/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/Graphics/png_rows.py '" + at + "'");
    };
    EXPECT_EQ(rows("one.png"), "3 2\n010203ff 010203ff 010203ff\n010203ff 010203ff fa800780") << found;
    EXPECT_EQ(rows("strip_out.png"), "6 2\n010203ff 010203ff 010203ff 010203ff 010203ff 010203ff\n"
                                     "010203ff 010203ff 010203ff 010203ff 010203ff fa800780")
        << found;
    // "../x.png" lands inside the save area, like every name written.
    for (size_t at = found.find("x.png"); at != std::string::npos; at = found.find("x.png", at + 1))
        EXPECT_EQ(found.rfind(dir + "/data/Game/", at), found.rfind('\n', at) + 1) << found;
    EXPECT_NE(found.find(dir + "/data/Game/data/x.png"), std::string::npos) << found;
}

} // namespace
} // namespace asset_changes_game_test
