// Sprites from URLs, run by vantor on the CPU Vulkan device against
// python3's http.server: sprite_add, sprite_replace and sprite_add_ext of a
// PNG strip (200), a missing file (404 with its HTML body), an empty file and
// a text file; one sprite_add_ext whose sprite is deleted before its
// download ends, and one of a local file deleted before it is decoded. Every load answers at once and reports through
// asynchronous event 60; the sprites fill once their downloads end.
#include "tests/support/HttpServerPeer.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

class SpriteDownloadGame : public VantorGameTest {};

TEST_F(SpriteDownloadGame, UrlsFillTheirSpritesLaterAndReportEveryEnd)
{
    const std::string www = dir + "/www";
    ASSERT_EQ(mkdir(www.c_str(), 0777), 0);
    // Two 4 x 4 frames side by side.
    const std::string make = "/usr/bin/python3 -c \"from PIL import Image\nImage.new('RGBA', (8, 4), (255, 0, 0, 255)).save('" + www +
                             "/strip.png')\"";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    ASSERT_EQ(std::system(("cp '" + www + "/strip.png' '" + dir + "/local.png'").c_str()), 0);
    std::ofstream(www + "/empty.png", std::ios::binary);
    std::ofstream(www + "/text.png", std::ios::binary) << "not an image";
    HttpServerPeer server(www);
    ASSERT_GT(server.Port(), 0);
    const std::string strip = server.Url("strip.png"), missing = server.Url("missing.png"), empty = server.Url("empty.png"),
                      text = server.Url("text.png");
    auto add = [](const std::string& url) { return Call("sprite_add", {Str(url), Num(2), Num(0), Num(0), Num(1), Num(2)}); };
    auto addExt = [](const std::string& url) { return Call("sprite_add_ext", {Str(url), Num(2), Num(1), Num(1), Num(0)}); };
    const std::string create =
        SetGlobal("a", add(strip)) + Print("a_at_once", Call("sprite_get_number", {Global("a")})) + SetGlobal("m", add(missing)) +
        Do(add(empty)) + Do(add(text)) +
        Print("replace_at_once", Call("real", {Call("sprite_replace", {Global("m"), Str(strip), Num(2), Num(0), Num(0), Num(3), Num(1)})})) +
        SetGlobal("x", addExt(strip)) + Print("x_at_once", Call("sprite_get_number", {Global("x")})) + Do(addExt(missing)) +
        Do(addExt(text)) + SetGlobal("d", addExt(strip)) + Do(Call("sprite_delete", {Global("d")})) + SetGlobal("f", addExt("local.png")) +
        Do(Call("sprite_delete", {Global("f")})) + KvlText_SetInt("global.$events$", 0) +
        KvlText_SetInt("global.$steps$", 0);
    const std::string loaded = "    push.v builtin.$async_load$\n";
    auto field = [&](const char* key) { return Call("ds_map_find_value", {loaded, Str(key)}); };
    const std::string async = Do(Call("show_debug_message", {Str("event {0} {1} {2} {3}"), field("id"), field("status"),
                                                             field("http_status"), field("filename")})) +
                              KvlText_AddOne("global.$events$");
    // Ends once the ten events came (or after 900 frames).
    const std::string step = KvlText_CountTo("global.$steps$", 900, "ending") + KvlText_Unless("global.$events$", "LT", 10, "ending") +
                             KvlText_Op("exit.i") + "ending:\n" + Print("a_frames", Call("sprite_get_number", {Global("a")})) +
                             Print("a_width", Call("sprite_get_width", {Global("a")})) +
                             Print("a_yoffset", Call("sprite_get_yoffset", {Global("a")})) +
                             Print("m_frames", Call("sprite_get_number", {Global("m")})) +
                             Print("m_xoffset", Call("sprite_get_xoffset", {Global("m")})) +
                             Print("x_frames", Call("sprite_get_number", {Global("x")})) +
                             Print("x_width", Call("sprite_get_width", {Global("x")})) +
                             Print("d_exists", Call("sprite_exists", {Global("d")})) + KvlText_GameEnd(7) + KvlText_Op("exit.i");
    CGameWriter writer;
    Vantor_AddInit(writer, ".code kvl_Script_init\n    exit.i\n");
    const int code = Vantor_AddCode(writer, ".code a_create\n" + create + KvlText_Op("exit.i") + ".code a_async\n" + async +
                                                KvlText_Op("exit.i") + ".code a_step\n" + step,
                                    false);
    WriterObject o;
    o.name = "o_a";
    o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 2}, {EVENT_OTHER, 60, code + 1}};
    CWorldWriter world;
    world.objects = {o};
    WriterRoom room;
    room.name = "r_only";
    WriterInstance i;
    i.id = 100001;
    room.instances = {i};
    Vantor_AddRoom(writer, world, room);
    const VantorRunResult r = run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    // Sprites 0 .. 3 by sprite_add, 1 replaced, 4 .. 7 by sprite_add_ext (7 deleted at once).
    const std::vector<std::string> events = {
        "event 0 0 200 " + strip,   "event 1 0 404 " + missing, "event 2 -1 200 " + empty, "event 3 0 200 " + text,
        "event 1 0 200 " + strip,   "event 4 0 200 " + strip,   "event 5 -4 404 " + missing, "event 6 -5 200 " + text,
        "event 7 -2 200 " + strip,
        // A file's sprite deleted while its image waits to be decoded.
        "event 8 -2 200 local.png",
    };
    for (const std::string& e : events) EXPECT_NE(r.output.find(e + "\n"), std::string::npos) << e << "\n" << r.output;
    EXPECT_NE(r.output.find("Failed to decode data in Sprite_Add " + text + "\n"), std::string::npos) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"a_at_once 0\n", "replace_at_once 0\n", "x_at_once 0\n", "a_frames 2\n", "a_width 4\n",
                                          "a_yoffset 2\n", "m_frames 2\n", "m_xoffset 3\n", "x_frames 2\n", "x_width 4\n",
                                          "d_exists 0\n"}))
        << r.output;
}

} // namespace
