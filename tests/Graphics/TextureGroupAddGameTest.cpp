// Texture groups added by a game, run by vantor on the CPU Vulkan device:
// the game adds "byjson" from the PNG "sheet.png" beside it with a JSON
// definition, and "bystruct" from the same file read into a buffer with the
// same definition built as a struct by its code. Both sprites measure alike;
// the pages load when asked; the sprite drawn shows the page's right half;
// deleting the groups takes their sprites and lets the buffer go.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace texture_group_add_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// A new struct in a global, and one member of it set.
std::string NewStruct(const std::string& global) { return KvlText_Op("call.i", "@@NewKVLObject@@(0)") + KvlText_Op("pop.v.v", "global.$" + global + "$"); }
std::string SetMember(const std::string& global, const std::string& member, const std::string& value)
{
    return value + Global(global) + "pop.v.v stacktop.$" + member + "$\n";
}
std::string Array(const std::vector<std::string>& elements) { return Call("@@NewKVLArray@@", elements); }

// The measures printed for a sprite named by its text.
std::string Measures(const std::string& label, const std::string& sprite)
{
    const std::string s = Call("asset_get_index", {Str(sprite)});
    std::string out;
    for (const char* f : {"sprite_get_width", "sprite_get_height", "sprite_get_xoffset", "sprite_get_yoffset", "sprite_get_number",
                          "sprite_get_bbox_left", "sprite_get_bbox_right", "sprite_get_bbox_top", "sprite_get_bbox_bottom"})
        out += Print(label + " " + f, Call(f, {s}));
    return out;
}

class TextureGroupAddGame : public VantorGameTest {};

TEST_F(TextureGroupAddGame, AGameAddsDrawsAndDeletesGroups)
{
    const std::string make = "/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (16, 8), (255, 0, 0, 255))\n"
                             "im.paste((0, 0, 255, 255), (8, 0, 16, 8))\nim.save('" + dir + "/sheet.png')\"";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string json =
        R"({\"sprites\": {\"s_json\": {\"width\": 8, \"height\": 8, \"xoffset\": 2, \"yoffset\": 3, \"bbox_left\": 6, \"bbox_right\": 1,)"
        R"( \"frames\": [{\"x\": 8}, {\"x\": 0}]}}})";
    const std::string create =
        Do(Call("texturegroup_add", {Str("byjson"), Str("sheet.png"), Str(json)})) +
        NewStruct("f0") + SetMember("f0", "x", Num(8)) + NewStruct("f1") + SetMember("f1", "x", Num(0)) + NewStruct("sp") +
        SetMember("sp", "frames", Array({Global("f0"), Global("f1")})) + SetMember("sp", "bbox_right", Num(1)) +
        SetMember("sp", "bbox_left", Num(6)) + SetMember("sp", "yoffset", Num(3)) + SetMember("sp", "xoffset", Num(2)) +
        SetMember("sp", "height", Num(8)) + SetMember("sp", "width", Num(8)) + NewStruct("all") + SetMember("all", "s_struct", Global("sp")) +
        NewStruct("def") + SetMember("def", "sprites", Global("all")) +
        Do(Call("texturegroup_add", {Str("bystruct"), Array({Call("buffer_load", {Str("sheet.png")})}), Global("def")})) +
        Measures("json", "s_json") + Measures("struct", "s_struct") +
        Print("status", Call("texturegroup_get_status", {Str("byjson")})) + Print("load", Call("texturegroup_load", {Str("byjson")})) +
        Print("load", Call("texturegroup_load", {Str("bystruct")})) + KvlText_Op("exit.i");
    const std::string step = KvlText_CountTo("global.$steps$", 8, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                             Print("status", Call("texturegroup_get_status", {Str("byjson")})) +
                             Print("status", Call("texturegroup_get_status", {Str("bystruct")})) + KvlText_Op("exit.i");
    // Drawn from frame 0 (the page's blue right half), the origin at (20, 20).
    const std::string draw = Do(Call("draw_sprite_ext", {Call("asset_get_index", {Str("s_json")}), Num(0), Num(20), Num(20), Num(4), Num(4),
                                                         Num(0), Num(0xFFFFFF), Num(1)})) +
                             KvlText_Unless("global.$steps$", "LT", 10, "last") + KvlText_Op("exit.i") + "last:\n" +
                             Print("delete", Call("texturegroup_delete", {Str("BYJSON")})) +
                             Print("delete", Call("texturegroup_delete", {Str("byjson")})) +
                             Print("delete", Call("texturegroup_delete", {Str("bystruct")})) +
                             Print("exists", Call("sprite_exists", {Call("asset_get_index", {Str("s_struct")})})) +
                             Print("groups", Call("array_length", {Call("texturegroup_get_names")})) + KvlText_GameEnd(7) +
                             KvlText_Op("exit.i");
    CGameWriter writer;
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    const int code =
        Vantor_AddCode(writer, ".code g_create\n" + create + ".code g_step\n" + step + ".code g_draw\n" + draw, false);
    CWorldWriter world;
    WriterObject o;
    o.name = "o_groups";
    o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 1}, {EVENT_DRAW, 0, code + 2}};
    world.objects = {o};
    WriterRoom room;
    room.name = "r_only";
    WriterInstance inst;
    inst.id = 100001;
    room.instances = {inst};
    Vantor_AddRoom(writer, world, room);
    const std::string frames = dir + "/frames";
    ASSERT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
    const VantorRunResult r = run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    std::vector<std::string> expected;
    for (const char* who : {"json", "struct"})
        for (const char* line : {" sprite_get_width 8\n", " sprite_get_height 8\n", " sprite_get_xoffset 2\n", " sprite_get_yoffset 3\n",
                                 " sprite_get_number 2\n", " sprite_get_bbox_left 1\n", " sprite_get_bbox_right 6\n",
                                 " sprite_get_bbox_top 0\n", " sprite_get_bbox_bottom 7\n"})
            expected.push_back(who + std::string(line));
    for (const char* line : {"status 0\n", "load 0\n", "load 0\n", "status 3\n", "status 3\n", "delete 1\n", "delete 0\n", "delete 1\n",
                             "exists 0\n", "groups 0\n"})
        expected.push_back(line);
    EXPECT_TRUE(Vantor_InOrder(r.output, expected)) << r.output;
    // Once loaded, frame 0 of s_json is the page's blue half: scaled 4 times
    // with its origin (2, 3) on (20, 20).
    PresentedFrame f;
    ASSERT_TRUE(f.Read(frames, 8));
    EXPECT_EQ(f.Bounds(0xFFFF0000u, 0, 0, 100, 100), (std::vector<int>{12, 8, 44, 40}));
    EXPECT_EQ(f.Count(0xFF0000FFu), 0) << "nothing of the red half";
}

} // namespace
} // namespace texture_group_add_game_test
