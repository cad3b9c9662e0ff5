// screen_save while the game keeps its aspect ratio, in a game run by vantor
// on lavapipe: a 1024 x 768 picture letterboxed into a 1920 x 1080 window is
// saved without the bars, 1440 x 1080 from x = 240; with the option off the
// picture is stretched and the whole window is saved. The PNG passes
// pngcheck and is read by PIL.
#include "tests/Graphics_API/DirectX11/PeerTools.h"
#include "tests/support/GameWriterRooms.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace screen_capture_aspect_game_test {
namespace {

using namespace KvlExpr;

const char kLavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint32_t kKeepAspect = 0x10;   // the header's window flag

class ScreenCaptureAspectGame : public VantorGameTest {
protected:
    // A 1920 x 1080 window over a 1024 x 768 room seen through one view of
    // that size, a green background; Post-Draw paints the whole window blue
    // (what the bars show), Draw GUI saves the screen.
    VantorRunResult RunGame(bool keepAspect)
    {
        CGameWriter writer;
        writer.header.width = 1920;
        writer.header.height = 1080;
        writer.header.flags = keepAspect ? kKeepAspect : 0;
        writer.header.roomOrder = {0};
        writer.header.lastInstanceId = 100100;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("steps"));
        const std::string source = ".code post\n" + Do(Call("draw_set_colour", {Num(0xFF0000)})) +
                                   Do(Call("draw_rectangle", {Num(-10000), Num(-10000), Num(10000), Num(10000), Num(0)})) +
                                   KvlText_Op("exit.i") + ".code gui\n" + Do(Call("screen_save", {Str("aspect.png")})) +
                                   KvlText_Op("exit.i") + ".code step\n" + KvlText_CountTo("global.$steps$", 3, "ending") +
                                   KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(0) + KvlText_Op("exit.i");
        const int c = Vantor_AddCode(writer, source, false);
        WriterObject o;
        o.name = "o_shot";
        o.events = {{8, 77, c}, {8, 64, c + 1}, {3, 0, c + 2}};
        WriterRoom room;
        room.name = "r_shot";
        room.width = 1024;
        room.height = 768;
        room.flags = 1;
        WriterView v;
        v.visible = true;
        v.x = v.y = 0, v.w = 1024, v.h = 768;
        v.px = v.py = 0, v.pw = 1024, v.ph = 768;
        room.views = {v};
        WriterInstance inst;
        inst.id = 100001;
        room.instances = {inst};
        WriterLayer background;
        background.name = "Background";
        background.id = 1;
        background.kind = 1;
        background.depth = 1000;
        background.background.colour = 0xFF00FF00;
        room.layers = {background, WriterLayers_Instances("Instances", 2, {inst.id})};
        CWorldWriter world;
        world.objects = {o};
        world.rooms = {room};
        world.WriteTo(writer);
        return run({"-game", saveGame(writer)}, 120, {{"VK_DRIVER_FILES", kLavapipe}});
    }
    std::string Written(const std::string& name)
    {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.path().filename() == name) return e.path().string();
        return "";
    }
};

TEST_F(ScreenCaptureAspectGame, KeepingTheAspectRatioSavesThePictureWithoutTheBars)
{
    const struct {
        bool keepAspect;
        int width, height;
    } kCases[] = {
        {true, 1440, 1080},    // bars of (1920 - 1080 x 4 / 3) / 2 = 240 left and right
        {false, 1920, 1080},   // stretched over the window
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.keepAspect ? "kept" : "stretched");
        const VantorRunResult r = RunGame(k.keepAspect);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string path = Written("aspect.png");
        ASSERT_FALSE(path.empty()) << r.output;
        const PeerResult check = Peer_Run("pngcheck '" + path + "'");
        EXPECT_EQ(check.status, 0) << check.output;
        // Size, then the counts of green (picture) and blue (bar) pixels, and
        // of any other colour.
        const PeerResult read = Peer_Run("/usr/bin/python3 -c \"from PIL import Image\nim = Image.open('" + path +
                                         "').convert('RGBA')\nd = list(im.getdata())\ng = d.count((0, 255, 0, 255))\n"
                                         "b = d.count((0, 0, 255, 255))\nprint(im.size[0], im.size[1], g, b, len(d) - g - b)\"");
        ASSERT_EQ(read.status, 0) << read.output;
        std::istringstream out(read.output);
        int w = 0, h = 0;
        long green = -1, blue = -1, other = -1;
        ASSERT_TRUE(out >> w >> h >> green >> blue >> other) << read.output;
        EXPECT_EQ(w, k.width);
        EXPECT_EQ(h, k.height);
        // All picture: a column of a bar (blue), or a cut one column off,
        // would show.
        EXPECT_EQ(green, long(k.width) * k.height);
        EXPECT_EQ(blue, 0);
        EXPECT_EQ(other, 0);
        std::filesystem::remove(path);
    }
}

} // namespace
} // namespace screen_capture_aspect_game_test
