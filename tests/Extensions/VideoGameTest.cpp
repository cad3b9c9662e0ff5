// Video playback seen from a game run by vantor on lavapipe: a lossless
// clip made at test time by ffmpeg from PNG frames PIL wrote (each frame a
// flat colour of its own), opened, drawn into the video surface at a seek
// position, paused, played to its end, and the events 70 it posts.
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace video_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Frame i of the clip: red 20 i, green 255 - 20 i, blue 100, as
// surface_getpixel answers it (red in the lowest byte).
int FramePixel(int i) { return 20 * i + (255 - 20 * i) * 256 + 100 * 65536; }

class VideoGame : public VantorGameTest {
protected:
    // Ten 64 x 48 frames at 10 per second: FFV1 in Matroska, lossless.
    bool makeClip()
    {
        const std::string script = "from PIL import Image\nfor i in range(10):\n"
                                   "    Image.new('RGB', (64, 48), (20 * i, 255 - 20 * i, 100)).save('" + dir + "/f%02d.png' % i)\n";
        Vantor_WriteFile(dir, "frames.py", std::vector<uint8_t>(script.begin(), script.end()));
        if (std::system(("/usr/bin/python3 '" + dir + "/frames.py'").c_str()) != 0) return false;
        const std::string ffmpeg = "ffmpeg -loglevel error -y -framerate 10 -i '" + dir + "/f%02d.png' -c:v ffv1 -pix_fmt bgr0 '" + dir + "/clip.mkv'";
        return std::system(ffmpeg.c_str()) == 0;
    }
};

TEST_F(VideoGame, OpenSeekPauseAndEnd)
{
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    ASSERT_TRUE(makeClip());
    const std::string r = Global("r"), s = Global("s");
    auto at = [&](int i) { return Call("array_get", {r, Num(i)}); };
    const std::string draw = SetGlobal("r", Call("video_draw"));
    const std::string step =
        KvlText_AddOne("global.$g$") + KvlText_Unless("global.$g$", "EQ", 1, "not1") + draw + Print("before", at(0)) +
        Print("before_surface", Call("surface_exists", {at(1)})) + Print("before_volume", Call("video_get_volume")) +
        Do(Call("video_open", {Str("clip.mkv")})) + Print("status", Call("video_get_status")) +
        Print("duration", Call("video_get_duration")) + Do(Call("video_open", {Str("clip.mkv")})) + KvlText_Op("exit.i") + "not1:\n" +
        KvlText_Unless("global.$g$", "EQ", 2, "not2") + Do(Call("video_seek_to", {Num(500)})) + draw + Do(Call("video_pause")) +
        SetGlobal("s", at(1)) + Print("drawn", at(0)) + Print("width", Call("surface_get_width", {s})) +
        Print("height", Call("surface_get_height", {s})) + Print("pixel", Call("surface_getpixel", {s, Num(3), Num(3)})) +
        Print("position", Call("video_get_position")) + Print("paused", Call("video_get_status")) + KvlText_Op("exit.i") + "not2:\n" +
        KvlText_Unless("global.$g$", "EQ", 3, "not3") + draw + Print("paused_draw", at(0)) +
        Print("paused_pixel", Call("surface_getpixel", {at(1), Num(3), Num(3)})) + Do(Call("video_resume")) +
        Do(Call("video_seek_to", {Num(900)})) + KvlText_Op("exit.i") + "not3:\n" + draw +
        KvlText_Unless("global.$ended$", "EQ", 1, "playing") + Print("after_end", at(0)) +
        Print("freed", Call("surface_exists", {s})) + Do(Call("video_open", {Str("nope.mkv")})) +
        Print("missing_status", Call("video_get_status")) + KvlText_GameEnd(0) + KvlText_Op("exit.i") + "playing:\n" +
        KvlText_Unless("global.$g$", "GT", 20000, "wait") + KvlText_Say("out of time") + KvlText_GameEnd(9) + "wait:\n";
    const std::string type = Call("ds_map_find_value", {"push.v builtin.$async_load$\n", Str("type")});
    const std::string on70 = Print("event", type) + type + Str("video_end") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("bf", "not_end") +
                             KvlText_SetInt("global.$ended$", 1) + "not_end:\n";
    CGameWriter writer;
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$g$", 0) + KvlText_SetInt("global.$ended$", 0) + KvlText_Op("exit.i"));
    const int code = Vantor_AddCode(writer, ".code v_step\n" + step + KvlText_Op("exit.i") + ".code v_70\n" + on70 + KvlText_Op("exit.i"), false);
    WriterObject o;
    o.name = "o_video";
    o.events = {{EVENT_STEP, 0, code}, {EVENT_OTHER, 70, code + 1}};
    Vantor_AddOneRoom(writer, {o});
    const VantorRunResult result = run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string frame5 = std::to_string(FramePixel(5));
    EXPECT_TRUE(Vantor_InOrder(result.output, {"before -1\n", "before_surface 0\n", "before_volume 1\n", "status 2\n", "duration 1000\n",
                                               "Please close video player before attempting to play a new one\n", "event video_start\n",
                                               "drawn 0\n", "width 64\n", "height 48\n", "pixel " + frame5 + "\n", "position 600\n",
                                               "paused 3\n", "paused_draw 0\n", "paused_pixel " + frame5 + "\n", "event video_end\n",
                                               "after_end -1\n", "freed 0\n",
                                               "Unable to find file in bundle or save area, passing to video open as-is (nope.mkv)\n",
                                               "Video: avformat_open_input failed (", "Video player being freed\n",
                                               "missing_status 0\n"}))
        << result.output;
    EXPECT_EQ(Vantor_Count(result.output, "event video_end\n"), 1) << result.output;
    EXPECT_EQ(Vantor_Count(result.output, "event video_start\n"), 1) << result.output;
}

// With the loop on, the end of the clip starts it again: the position goes
// back below where it was, the status stays "playing" and no "video_end"
// comes; the loop setting is kept for the next open of the same player.
TEST_F(VideoGame, LoopStartsAgainWithoutAnEnd)
{
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    ASSERT_TRUE(makeClip());
    const std::string step =
        KvlText_AddOne("global.$g$") + KvlText_Unless("global.$g$", "EQ", 1, "not1") + Do(Call("video_open", {Str("clip.mkv")})) +
        Do(Call("video_enable_loop", {Num(1)})) + Print("looping", Call("video_is_looping")) + Do(Call("video_seek_to", {Num(900)})) +
        Do(Call("video_draw")) + Print("start", Call("video_get_position")) + KvlText_Op("exit.i") + "not1:\n" + Do(Call("video_draw")) +
        Call("video_get_position") + Num(900) + KvlText_Op("set.v.v", "LT") + KvlText_Op("bf", "not_wrapped") +
        Print("wrapped_status", Call("video_get_status")) + Do(Call("video_close")) + KvlText_SetInt("global.$closed$", 1) +
        KvlText_Op("exit.i") + "not_wrapped:\n" + KvlText_Unless("global.$g$", "GT", 20000, "wait") + KvlText_Say("out of time") +
        KvlText_GameEnd(9) + "wait:\n";
    const std::string type = Call("ds_map_find_value", {"push.v builtin.$async_load$\n", Str("type")});
    const std::string on70 = Print("event", type) + KvlText_Unless("global.$closed$", "EQ", 1, "open") +
                             Do(Call("video_open", {Str("clip.mkv")})) + Print("reopened_looping", Call("video_is_looping")) +
                             KvlText_GameEnd(0) + "open:\n";
    CGameWriter writer;
    Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$g$", 0) + KvlText_SetInt("global.$closed$", 0) + KvlText_Op("exit.i"));
    const int code = Vantor_AddCode(writer, ".code l_step\n" + step + KvlText_Op("exit.i") + ".code l_70\n" + on70 + KvlText_Op("exit.i"), false);
    WriterObject o;
    o.name = "o_loop";
    o.events = {{EVENT_STEP, 0, code}, {EVENT_OTHER, 70, code + 1}};
    Vantor_AddOneRoom(writer, {o});
    const VantorRunResult result = run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(Vantor_InOrder(result.output, {"looping 1\n", "start 1000\n", "event video_start\n", "wrapped_status 2\n",
                                               "event video_end\n", "reopened_looping 1\n"}))
        << result.output;
    EXPECT_EQ(Vantor_Count(result.output, "event video_end\n"), 1) << result.output;
}

} // namespace
} // namespace video_game_test
