// The overlay's Audio and Texture Groups windows in a game run by vantor on
// the CPU Vulkan device, its sound on SDL's disk driver: audio_debug opens
// the Audio window, whose plot draws the final mix of a looping sine, and
// closes the overlay; texturegroup_set_mode's debug switch opens the
// Texture Groups window, whose check boxes show the load manager's
// settings, and closes it again.
#include "tests/Debug/OverlayPainterGame.h"
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SoundWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace overlay_assets_game {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint32_t kGrey = 0xFF808080;
constexpr uint32_t kMenuBar = 0xFF242424;
const std::string kSteps = kOverlayPainterSteps;

// At step n: the lines.
std::string At(int n, const std::string& lines) { return OverlayPainter_At(n, lines); }

int Red(uint32_t c) { return int(c & 0xFF); }
int Green(uint32_t c) { return int(c >> 8 & 0xFF); }
int Blue(uint32_t c) { return int(c >> 16 & 0xFF); }

// Pixels of the area for which the test holds, with the rows they span.
struct Found {
    int count = 0, top = PresentedFrame::H, bottom = -1;
};
Found Where(const PresentedFrame& f, int x0, int y0, int x1, int y1, const std::function<bool(uint32_t)>& test)
{
    Found out;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (test(f.At(x, y))) {
                ++out.count;
                out.top = std::min(out.top, y);
                out.bottom = std::max(out.bottom, y);
            }
    return out;
}

// The channels' lines over the plot's grey: the first blue (0xB0724C), the
// second orange (0x5284DD), drawn over the first where the mix is the same
// on both; the window's title and header blues lie above the plot.
bool Line(uint32_t c)
{
    return (Blue(c) - Red(c) > 60 && Green(c) - Red(c) > 20) || (Red(c) - Blue(c) > 60 && Green(c) - Blue(c) > 20);
}
// Dear ImGui's check mark (0.26, 0.59, 0.98).
bool CheckMark(uint32_t c) { return Blue(c) > 200 && Red(c) < 120; }

class OverlayAssetsGame : public VantorGameTest {};

TEST_F(OverlayAssetsGame, AudioAndTextureGroupWindowsOpenFromTheirBuiltins)
{
    CGameWriter writer;
    std::vector<WriterSound> sounds(1);
    sounds[0].name = "snd_sine";
    SoundWriter_Write(writer, sounds, {WriterAudioGroup{}},
                      {WavWriter_Pcm16(1, 48000, SoundWriter_Sine(220, 0.5, 48000, 1.0))});
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
    std::string step = ".code painter_step\n" + KvlText_AddOne(kSteps);
    step += At(2, Do(Call("audio_play_sound", {Num(0), Num(0), Num(1)})));
    step += At(4, Do(Call("audio_debug", {Num(1)})));
    step += At(20, Do(Call("audio_debug", {Num(0)})));
    // Automatic loading on, then off; both with the debug switch on.
    step += At(26, Do(Call("texturegroup_set_mode", {Num(0), Num(1)})));
    step += At(32, Do(Call("texturegroup_set_mode", {Num(1), Num(1)})));
    // The switch off closes the window and leaves the overlay shown.
    step += At(38, Do(Call("texturegroup_set_mode", {Num(1), Num(0)})));
    step += At(44, KvlText_GameEnd(7));
    step += KvlText_Op("exit.i");
    OverlayPainter_AddRoom(writer, step);
    const std::string frames = OverlayPainter_Frames(dir);
    ASSERT_FALSE(frames.empty());
    const VantorRunResult result =
        run({"-game", saveGame(writer)}, 180,
            {{"VK_DRIVER_FILES", kLavapipe}, {"VANTOR_TEST_FRAME_DIR", frames}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir + "/out.raw"}});
    ASSERT_EQ(result.exitCode, 7) << result.output;

    // Before audio_debug: the game's own pixels.
    PresentedFrame before;
    ASSERT_TRUE(before.Read(frames, 2));
    EXPECT_EQ(before.Count(kGrey), PresentedFrame::W * PresentedFrame::H);

    // The Audio window at (20, 40), 520 x 400, over the grey; its plot
    // (below the title and the "Main Mix" header) draws the sine, whose
    // limits put half of the range above and below it: the line spans
    // about half of the plot's 188 rows.
    PresentedFrame audio;
    ASSERT_TRUE(audio.Read(frames, 16));
    EXPECT_NE(audio.At(30, 430), kGrey);
    EXPECT_NE(audio.At(530, 50), kGrey);
    EXPECT_EQ(audio.At(560, 300), kGrey);
    EXPECT_EQ(audio.At(30, 460), kGrey);
    const Found line = Where(audio, 40, 95, 400, 290, Line);
    EXPECT_GT(line.count, 200);
    EXPECT_GE(line.bottom - line.top, 80) << line.top << " " << line.bottom;
    EXPECT_LE(line.bottom - line.top, 110) << line.top << " " << line.bottom;

    // audio_debug(false) closes the overlay: the game's pixels again.
    PresentedFrame closed;
    ASSERT_TRUE(closed.Read(frames, 23));
    EXPECT_EQ(closed.Count(kGrey), PresentedFrame::W * PresentedFrame::H);

    // The Texture Groups window at ImGui's first-use place (60, 60), 500 x
    // 400: both settings on show two check marks, automatic loading off
    // one.
    PresentedFrame both, one;
    ASSERT_TRUE(both.Read(frames, 30));
    ASSERT_TRUE(one.Read(frames, 36));
    for (const PresentedFrame* f : {&both, &one}) {
        EXPECT_NE(f->At(70, 450), kGrey);
        EXPECT_NE(f->At(550, 70), kGrey);
        EXPECT_EQ(f->At(600, 300), kGrey);
        EXPECT_EQ(f->At(40, 300), kGrey);
    }
    const int two = Where(both, 60, 60, 560, 460, CheckMark).count;
    const int single = Where(one, 60, 60, 560, 460, CheckMark).count;
    EXPECT_GT(single, 5);
    EXPECT_NEAR(two, 2 * single, single / 3) << two << " " << single;

    // Switched off: the menu bar stays, the window is gone.
    PresentedFrame menu;
    ASSERT_TRUE(menu.Read(frames, 42));
    EXPECT_EQ(menu.At(630, 5), kMenuBar);
    EXPECT_EQ(menu.At(300, 300), kGrey);
    EXPECT_EQ(menu.At(70, 450), kGrey);
}

} // namespace overlay_assets_game
