// Video playback seen from a game run by vantor on lavapipe: a lossless
// clip made at test time by ffmpeg from PNG frames PIL wrote (each frame a
// flat colour of its own), opened, drawn into the video surface at a seek
// position, paused, played to its end, and the events 70 it posts.
#include "tests/support/Command.h"
#include "tests/support/DiskAudio.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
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
    // Ten 64 x 48 frames at 10 per second, by default FFV1 in Matroska
    // (lossless); sound is more ffmpeg input arguments and its codec.
    bool makeClip(const std::string& file = "clip.mkv", const std::string& codecs = "-c:v ffv1 -pix_fmt bgr0",
                  const std::string& sound = "")
    {
        const std::string script = "from PIL import Image\nfor i in range(10):\n"
                                   "    Image.new('RGB', (64, 48), (20 * i, 255 - 20 * i, 100)).save('" + dir + "/f%02d.png' % i)\n";
        Vantor_WriteFile(dir, "frames.py", std::vector<uint8_t>(script.begin(), script.end()));
        if (std::system(("/usr/bin/python3 '" + dir + "/frames.py'").c_str()) != 0) return false;
        const std::string ffmpeg = "ffmpeg -loglevel error -y -framerate 10 -i '" + dir + "/f%02d.png' " + sound + " " + codecs +
                                   " '" + dir + "/" + file + "'";
        return std::system(ffmpeg.c_str()) == 0;
    }

    // A game of one object: step is its Step event and on70, when given, its
    // asynchronous event 70; global.g, global.ended and global.closed
    // start at 0. The sound goes to SDL's disk driver (out.raw).
    VantorRunResult runGame(const std::string& step, const std::string& on70 = "")
    {
        CGameWriter writer;
        Vantor_AddInit(writer, ".code kvl_Script_init\n" + KvlText_SetInt("global.$g$", 0) + KvlText_SetInt("global.$ended$", 0) +
                                   KvlText_SetInt("global.$closed$", 0) + KvlText_Op("exit.i"));
        const int code = Vantor_AddCode(writer, ".code v_step\n" + step + KvlText_Op("exit.i") + ".code v_70\n" + on70 + KvlText_Op("exit.i"), false);
        WriterObject o;
        o.name = "o_video";
        o.events = {{EVENT_STEP, 0, code}};
        if (!on70.empty()) o.events.push_back({EVENT_OTHER, 70, code + 1});
        Vantor_AddOneRoom(writer, {o});
        return run({"-game", saveGame(writer)}, 120,
                   {{"VK_DRIVER_FILES", kLavapipe}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/out.raw"}});
    }
};

// The event 70 handler that prints the event's type and sets global.ended
// on "video_end".
std::string EndedOn70()
{
    const std::string type = Call("ds_map_find_value", {"push.v builtin.$async_load$\n", Str("type")});
    return Print("event", type) + type + Str("video_end") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("bf", "not_end") +
           KvlText_SetInt("global.$ended$", 1) + "not_end:\n";
}

// A 1 kHz sine of amplitude 0.25 on both channels, one second at the rate.
std::string Sine(int rate)
{
    return "-f lavfi -i 'aevalsrc=0.25*sin(2*PI*1000*t)|0.25*sin(2*PI*1000*t):s=" + std::to_string(rate) + ":d=1' -shortest";
}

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
    const VantorRunResult result = runGame(step, EndedOn70());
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
    const VantorRunResult result = runGame(step, on70);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(Vantor_InOrder(result.output, {"looping 1\n", "start 1000\n", "event video_start\n", "wrapped_status 2\n",
                                               "event video_end\n", "reopened_looping 1\n"}))
        << result.output;
    EXPECT_EQ(Vantor_Count(result.output, "event video_end\n"), 1) << result.output;
}

// The sound of a clip reaches the audio output (SDL's disk driver) through
// the player's play queue: a sine of amplitude 0.25 (RMS 0.177, each channel
// mixed at 0.707 as a centred sound) at volume 1, then at half the level
// once the game sets the volume to 0.5. Its packets hold 4800 samples
// (19,200 bytes), more than one of the player's 4096-byte buffers: the
// whole second is heard, without gaps. video_get_volume answers 0 until
// the sound's voice starts, then its gain.
TEST_F(VideoGame, SoundReachesTheOutputAtTheVolumeSet)
{
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    ASSERT_TRUE(makeClip("sound.mkv", "-c:v ffv1 -pix_fmt bgr0 -af asetnsamples=n=4800 -c:a pcm_s16le", Sine(48000)));
    const std::string step =
        KvlText_AddOne("global.$g$") + KvlText_Unless("global.$g$", "EQ", 1, "not1") + Do(Call("video_open", {Str("sound.mkv")})) +
        Print("opened_volume", Call("video_get_volume")) + "not1:\n" + KvlText_Unless("global.$ended$", "EQ", 0, "ending") +
        Do(Call("video_draw")) + KvlText_Unless("global.$g$", "EQ", 20, "not20") + Print("volume", Call("video_get_volume")) +
        "not20:\n" + KvlText_Unless("global.$g$", "EQ", 36, "not36") + Do(Call("video_set_volume", {Num(0.5)})) +
        Print("half_volume", Call("video_get_volume")) + "not36:\n" + KvlText_Unless("global.$g$", "GT", 20000, "wait") +
        KvlText_Say("out of time") + KvlText_GameEnd(9) + "wait:\n" + KvlText_Op("exit.i") + "ending:\n" +
        KvlText_AddOne("global.$ended$") + KvlText_Unless("global.$ended$", "EQ", 5, "wait2") +
        Print("closed_volume", Call("video_get_volume")) + KvlText_GameEnd(0) + "wait2:\n";
    const VantorRunResult result = runGame(step, EndedOn70());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(Vantor_InOrder(result.output, {"opened_volume 0\n", "event video_start\n", "volume 1\n", "half_volume 0.50\n",
                                               "event video_end\n", "closed_volume 1\n"}))
        << result.output;
    // 20 ms windows of the left channel: the first loud ones at the sine's
    // level, after them windows at half of it, and together most of the
    // second the clip lasts (50 windows, less the end the close cuts off,
    // more of it on a loaded machine; the first 4096 bytes of each packet
    // alone would leave about 10).
    const DiskOutput out = ReadDiskOutput(dir + "/out.raw", result.output);
    ASSERT_GT(out.rate, 0) << result.output;
    const size_t window = size_t(out.rate) / 50;
    std::vector<double> levels;
    for (size_t start = 0; start + window <= out.Frames(); start += window) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i) sum += double(out.samples[i * size_t(out.channels)]) * out.samples[i * size_t(out.channels)];
        levels.push_back(std::sqrt(sum / double(window)));
    }
    const double full = 0.25 / std::sqrt(2.0) * std::sqrt(0.5);
    size_t loud = levels.size(), fulls = 0, half = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (std::fabs(levels[i] - full) < 0.1 * full) {
            if (loud == levels.size()) loud = i;
            ++fulls;
        }
        if (loud < i && std::fabs(levels[i] - full / 2) < 0.1 * full / 2) ++half;
    }
    std::string all;
    for (double l : levels) all += std::to_string(l) + " ";
    ASSERT_LT(loud, levels.size()) << "no window at the sine's level: " << all;
    EXPECT_GE(half, 5u) << "no windows at half the level after the volume change: " << all;
    EXPECT_GE(fulls + half, 30u) << all;
    for (double l : levels) EXPECT_LT(l, 1.1 * full);
}

// H.264 and VP9 show the frame due within 3 steps of its colour in each
// channel (the seek goes to the middle of frame 5: a container may start
// its frames a few milliseconds late, as WebM with Opus sound does). A
// sound at 96 kHz is refused by the audio layer's rate check, once, and
// the Theora video plays on without it (Ogg puts that clip's sound after
// all its frames, so the game plays past the clip's end to reach it; its
// seek lands on the first page after the target, so no pixel is checked).
TEST_F(VideoGame, LossyCodecsShowTheirFramesAndA96kHzSoundIsRefused)
{
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    const char kRefused[] = "audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)";
    struct Case {
        const char* file;
        const char* codecs;
        int rate;
        bool pixel;
    } cases[] = {
        {"clip.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", 48000, true},
        {"clip.webm", "-c:v libvpx-vp9 -pix_fmt yuv420p -c:a libopus", 48000, true},
        {"clip.ogv", "-c:v libtheora -pix_fmt yuv420p -c:a libvorbis", 96000, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(makeClip(c.file, c.codecs, Sine(c.rate))) << c.file;
        const std::string r = Global("r");
        const std::string step =
            KvlText_AddOne("global.$g$") + KvlText_Unless("global.$g$", "EQ", 1, "not1") + Do(Call("video_open", {Str(c.file)})) +
            Do(Call("video_seek_to", {Num(550)})) + SetGlobal("r", Call("video_draw")) +
            Print("pixel", Call("surface_getpixel", {Call("array_get", {r, Num(1)}), Num(3), Num(3)})) +
            Print("status", Call("video_get_status")) + KvlText_Op("exit.i") + "not1:\n" + Do(Call("video_draw")) +
            KvlText_Unless("global.$g$", "EQ", 2, "not2") + Print("playing", Call("video_get_status")) + "not2:\n" +
            KvlText_Unless("global.$g$", "EQ", 60, "wait") + KvlText_GameEnd(0) + "wait:\n";
        const VantorRunResult result = runGame(step);
        ASSERT_EQ(result.exitCode, 0) << c.file << "\n" << result.output;
        EXPECT_TRUE(Vantor_InOrder(result.output, {"status 2\n", "playing 2\n"})) << c.file << "\n" << result.output;
        const size_t at = result.output.find("pixel ");
        ASSERT_NE(at, std::string::npos) << c.file << "\n" << result.output;
        const long pixel = std::atol(result.output.c_str() + at + 6), want = FramePixel(5);
        for (int shift : c.pixel ? std::vector<int>{0, 8, 16} : std::vector<int>{})
            EXPECT_LE(std::abs(int((pixel >> shift) & 255) - int((want >> shift) & 255)), 3) << c.file << " channel at bit " << shift << "\n" << result.output;
        EXPECT_EQ(Vantor_Count(result.output, kRefused), c.rate > 48000 ? 1 : 0) << c.file << "\n" << result.output;
    }
}

// A name that is not an http or https address opens as a file and nothing
// else: FFmpeg's other protocols (a part of a file, files joined) are
// refused, and the clip itself still opens.
TEST_F(VideoGame, OnlyFilesAndWebAddressesOpen)
{
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    ASSERT_TRUE(makeClip());
    const std::string whole = dir + "/clip.mkv";
    const std::string step =
        Do(Call("video_open", {Str("subfile,,start,0,end,0,,:" + whole)})) + Print("subfile", Call("video_get_status")) +
        Do(Call("video_open", {Str("concat:" + whole + "|" + whole)})) + Print("concat", Call("video_get_status")) +
        Do(Call("video_open", {Str("clip.mkv")})) + Print("file", Call("video_get_status")) + KvlText_GameEnd(0);
    const VantorRunResult result = runGame(step);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(Vantor_InOrder(result.output, {"Video: avformat_open_input failed (", "subfile 0\n", "Video: avformat_open_input failed (",
                                               "concat 0\n", "file 2\n"}))
        << result.output;
}

// The libraries are loaded when a video first opens (the tests above play
// some): the program itself starts without them, as they cost most of a
// start-up in the dynamic loader.
TEST(VideoLibraries, TheProgramStartsWithoutThem)
{
    int status = -1;
    const std::string linked = Command_Output("ldd '" VANTOR_BINARY_DIR "/vantor'", &status);
    ASSERT_EQ(status, 0) << linked;
    ASSERT_NE(linked.find("libSDL2"), std::string::npos) << linked;
    for (const char* name : {"libavformat", "libavcodec", "libswscale", "libswresample", "libavutil"})
        EXPECT_EQ(linked.find(name), std::string::npos) << name << "\n" << linked;
}

} // namespace
} // namespace video_game_test
