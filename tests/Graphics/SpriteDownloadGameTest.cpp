// Sprites loaded after the call, run by vantor on the CPU Vulkan device:
// sprite_add, sprite_replace and sprite_add_ext of URLs served by python3's
// http.server (a PNG strip (200), a missing file (404 with its HTML body), an
// empty file, a text file), and sprite_add_ext of files beside the game
// (read on a job worker) and in the save area (read at once), each decoded
// and cut into frames on a job worker. Every load answers at once and
// reports through asynchronous event 60; the sprites fill in later frames,
// and a sprite deleted meanwhile is never written to.
#include "tests/support/Command.h"
#include "tests/support/HttpServerPeer.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace sprite_download_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

class SpriteDownloadGame : public VantorGameTest {
protected:
    // A game of one instance: `create` runs in its Create event; each
    // asynchronous event 60 prints "event <id> <status> <http_status>
    // <filename>"; once `events` of them came (or after 900 frames) its Step
    // event runs `ending` and ends the game with exit code 7.
    VantorRunResult RunImageEvents(const std::string& create, int events, const std::string& ending)
    {
        const std::string loaded = "    push.v builtin.$async_load$\n";
        auto field = [&](const char* key) { return Call("ds_map_find_value", {loaded, Str(key)}); };
        const std::string async = Do(Call("show_debug_message", {Str("event {0} {1} {2} {3}"), field("id"), field("status"),
                                                                 field("http_status"), field("filename")})) +
                                  KvlText_AddOne("global.$events$");
        const std::string step = KvlText_CountTo("global.$steps$", 900, "ending") + KvlText_Unless("global.$events$", "LT", events, "ending") +
                                 KvlText_Op("exit.i") + "ending:\n" + ending + KvlText_GameEnd(7) + KvlText_Op("exit.i");
        CGameWriter writer;
        Vantor_AddInit(writer, ".code kvl_Script_init\n    exit.i\n");
        const int code = Vantor_AddCode(writer,
                                        ".code a_create\n" + create + KvlText_SetInt("global.$events$", 0) + KvlText_SetInt("global.$steps$", 0) +
                                            KvlText_Op("exit.i") + ".code a_async\n" + async + KvlText_Op("exit.i") + ".code a_step\n" + step,
                                        false);
        WriterObject o;
        o.name = "o_a";
        o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 2}, {EVENT_OTHER, 60, code + 1}};
        Vantor_AddOneRoom(writer, {o});
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}});
    }
};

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
        Do(Call("sprite_delete", {Global("f")}));
    const std::string ending = Print("a_frames", Call("sprite_get_number", {Global("a")})) +
                               Print("a_width", Call("sprite_get_width", {Global("a")})) +
                               Print("a_yoffset", Call("sprite_get_yoffset", {Global("a")})) +
                               Print("m_frames", Call("sprite_get_number", {Global("m")})) +
                               Print("m_xoffset", Call("sprite_get_xoffset", {Global("m")})) +
                               Print("x_frames", Call("sprite_get_number", {Global("x")})) +
                               Print("x_width", Call("sprite_get_width", {Global("x")})) +
                               Print("d_exists", Call("sprite_exists", {Global("d")}));
    const VantorRunResult r = RunImageEvents(create, 10, ending);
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

// sprite_add_ext of files: beside the game (read on a job worker) and in the
// save area (read at once), decoded and cut into frames on a worker. Each
// frame keeps the part of the strip its pixels of non-zero alpha cover (a
// frame with none a 1 x 1 crop at its top left), the box spans them all, and
// drawn back the frames give the strip again. A sprite deleted before its
// image is loaded ends with status -2 and its slot stays empty.
TEST_F(SpriteDownloadGame, FilesAreReadAndCutOnTheWorkersIntoCroppedFrames)
{
    const std::string save = dir + "/data/Game";
    ASSERT_EQ(std::system(("mkdir -p '" + save + "'").c_str()), 0);
    // Four 20 x 8 frames: frame 0 opaque at columns 2..6, rows 1..3; frame 1
    // at columns 10..19, rows 2..5; frame 2 empty; frame 3 one pixel at (5, 1).
    const std::string make = "/usr/bin/python3 -c \"from PIL import Image\nim = Image.new('RGBA', (80, 8), (0, 0, 0, 0))\n"
                             "for x0, x1, y0, y1, c in ((2, 6, 1, 3, (200, 10, 10)), (30, 39, 2, 5, (10, 200, 10)), (65, 65, 1, 1, (10, 10, 200))):\n"
                             "    for y in range(y0, y1 + 1):\n        for x in range(x0, x1 + 1):\n"
                             "            im.putpixel((x, y), c + (255,))\n"
                             "im.save('" + dir + "/strip.png')\nImage.new('RGBA', (3, 2), (1, 2, 3, 255)).save('" + save + "/saved.png')\"";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string create =
        SetGlobal("s", Call("sprite_add_ext", {Str("strip.png"), Num(4), Num(3), Num(2), Num(0)})) +
        Print("s_at_once", Call("sprite_get_number", {Global("s")})) +
        SetGlobal("v", Call("sprite_add_ext", {Str("saved.png"), Num(0), Num(0), Num(0), Num(1)})) +
        SetGlobal("d", Call("sprite_add_ext", {Str("strip.png"), Num(4), Num(0), Num(0), Num(0)})) + Do(Call("sprite_delete", {Global("d")}));
    std::string ending;
    for (const char* f : {"number", "width", "height", "xoffset", "yoffset", "bbox_left", "bbox_top", "bbox_right", "bbox_bottom"})
        ending += Print(std::string("s_") + f, Call(std::string("sprite_get_") + f, {Global("s")}));
    auto frame = [](int k) {
        return Call("array_get", {Call("struct_get", {Call("sprite_get_info", {Global("s")}), Str("frames")}), Num(k)});
    };
    for (int k = 0; k < 4; ++k) {
        std::string line = "frame " + std::to_string(k);
        std::vector<std::string> values;
        for (const char* m : {"x", "y", "w", "h", "x_offset", "y_offset", "crop_width", "crop_height", "original_width", "original_height"})
            values.push_back(Call("struct_get", {frame(k), Str(m)}));
        for (size_t i = 0; i < values.size(); ++i) line += " {" + std::to_string(i) + "}";
        values.insert(values.begin(), Str(line));
        ending += Do(Call("show_debug_message", values));
    }
    ending += SetGlobal("surf", Call("surface_create", {Num(80), Num(8)})) + Do(Call("surface_set_target", {Global("surf")})) +
              Do(Call("draw_clear_alpha", {Num(0), Num(0)}));
    for (int k = 0; k < 4; ++k) ending += Do(Call("draw_sprite", {Global("s"), Num(k), Num(20 * k + 3), Num(2)}));
    ending += Do(Call("surface_reset_target")) + Do(Call("surface_save", {Global("surf"), Str("drawn.png")}));
    ending += Print("v_frames", Call("sprite_get_number", {Global("v")})) + Print("v_width", Call("sprite_get_width", {Global("v")})) +
              Print("d_exists", Call("sprite_exists", {Global("d")}));
    const VantorRunResult r = RunImageEvents(create, 3, ending);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    for (const char* e : {"event 0 0 200 strip.png\n", "event 1 0 200 saved.png\n", "event 2 -2 200 strip.png\n"})
        EXPECT_NE(r.output.find(e), std::string::npos) << e << "\n" << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"s_at_once 0\n", "s_number 4\n", "s_width 20\n", "s_height 8\n", "s_xoffset 3\n",
                                          "s_yoffset 2\n", "s_bbox_left 2\n", "s_bbox_top 1\n", "s_bbox_right 19\n", "s_bbox_bottom 5\n",
                                          // x, y, w, h on the strip; offsets, crop and full size in the frame.
                                          "frame 0 2 1 5 3 2 1 5 3 20 8\n", "frame 1 30 2 10 4 10 2 10 4 20 8\n",
                                          "frame 2 40 0 1 1 0 0 1 1 20 8\n", "frame 3 65 1 1 1 5 1 1 1 20 8\n", "v_frames 1\n",
                                          "v_width 3\n", "d_exists 0\n"}))
        << r.output;
    const std::string rows = "/usr/bin/python3 " VANTOR_SOURCE_DIR "/tests/Graphics/png_rows.py ";
    const std::string drawn = Command_Output(rows + "'" + save + "/drawn.png'");
    EXPECT_EQ(drawn.substr(0, 5), "80 8\n") << drawn;
    EXPECT_EQ(drawn, Command_Output(rows + "'" + dir + "/strip.png'"));
}

// How each sprite_add_ext ends, one row a case: the event-60 map's "id",
// "status" and "http_status" (no event for vector data that loads, which is
// loaded at once), and whether the call made a slot. Refusals at the call
// (-3 no such file, -4 vector data that does not load) answer -1 with no
// slot; the others fail in later frames and leave their sprite empty: -2
// deleted meanwhile, -4 nothing read, -5 no decoder for the bytes or a
// decode that fails on the worker, -6 more frames than the strip has
// columns.
TEST_F(SpriteDownloadGame, EveryEndOfAnImageRequestHasItsStatus)
{
    const std::string make = "/usr/bin/python3 -c \"from PIL import Image\nImage.new('RGBA', (4, 2), (9, 8, 7, 255)).save('" + dir +
                             "/deleted.png')\nImage.new('RGBA', (3, 2), (9, 8, 7, 255)).save('" + dir + "/thin.png')\"";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string png = Vantor_ReadFile(dir + "/deleted.png");
    ASSERT_GT(png.size(), 33u);
    const std::vector<uint8_t> vector = VectorWriter_SWF(VectorWriter_OneShapeSWF(VectorWriter_SolidShape({2, 3, 40, 3, 40, 25}, 0xFFFFFFFF), 2));
    const std::string blob(vector.begin(), vector.end());
    // Where a row's file comes from: its bytes written beside the game, PIL
    // (above), or nowhere.
    enum Source { WRITTEN, MADE, ABSENT };
    struct Row {
        const char* what;
        std::string file, bytes;
        Source source;
        int frames;
        bool deleteAtOnce, slot, event;
        int status, http;
    };
    const std::vector<Row> rows = {
        {"vector data", "star.qvs", blob, WRITTEN, 1, false, true, false, 0, 0},
        {"deleted meanwhile", "deleted.png", "", MADE, 1, true, true, true, -2, 200},
        {"no such file", "missing.png", "", ABSENT, 1, false, false, true, -3, 0},
        {"vector data that does not load", "cut.qvs", blob.substr(0, blob.size() / 2), WRITTEN, 1, false, false, true, -4, 0},
        {"an empty file", "empty.png", "", WRITTEN, 1, false, true, true, -4, 200},
        {"no decoder for the bytes", "text.png", "not an image", WRITTEN, 1, false, true, true, -5, 200},
        {"DDS, which this path does not decode", "tex.dds", "DDS " + std::string(124, '\0') + std::string(64, '\x7f'), WRITTEN, 1, false, true,
         true, -5, 200},
        {"a PNG cut after its header", "cut.png", png.substr(0, 33), WRITTEN, 1, false, true, true, -5, 200},
        {"more frames than columns", "thin.png", "", MADE, 4, false, true, true, -6, 200},
    };
    std::string create, ending;
    int slots = 0, events = 0;
    std::vector<std::string> want;
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& row = rows[k];
        if (row.source == WRITTEN) std::ofstream(dir + "/" + row.file, std::ios::binary) << row.bytes;
        const std::string g = "r" + std::to_string(k);
        create += SetGlobal(g, Call("sprite_add_ext", {Str(row.file), Num(row.frames), Num(0), Num(0), Num(0)})) +
                  Print(g + "_exists", Call("sprite_exists", {Global(g)}));
        if (row.slot) create += Print(g + "_frames", Call("sprite_get_number", {Global(g)}));
        if (row.deleteAtOnce) create += Do(Call("sprite_delete", {Global(g)}));
        if (row.slot && !row.deleteAtOnce) ending += Print(g + "_frames_then", Call("sprite_get_number", {Global(g)}));
        const int id = row.slot ? slots++ : -1;
        if (row.event) {
            ++events;
            want.push_back("event " + std::to_string(id) + " " + std::to_string(row.status) + " " + std::to_string(row.http) + " " + row.file +
                           "\n");
        }
    }
    const VantorRunResult r = RunImageEvents(create, events, ending);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& row = rows[k];
        const std::string g = "r" + std::to_string(k);
        const bool loaded = row.status == 0;
        EXPECT_NE(r.output.find(g + "_exists " + (row.slot ? "1" : "0") + "\n"), std::string::npos) << row.what << "\n" << r.output;
        if (!row.slot) continue;
        // Only vector data has its frames at once; every failure leaves its sprite empty.
        EXPECT_NE(r.output.find(g + "_frames " + (loaded ? "2" : "0") + "\n"), std::string::npos) << row.what << "\n" << r.output;
        if (!row.deleteAtOnce) {
            EXPECT_NE(r.output.find(g + "_frames_then " + (loaded ? "2" : "0") + "\n"), std::string::npos) << row.what << "\n" << r.output;
        }
    }
    for (const std::string& e : want) EXPECT_EQ(Vantor_Count(r.output, e), 1) << e << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\nevent "), events) << r.output;
}

} // namespace
} // namespace sprite_download_game_test
