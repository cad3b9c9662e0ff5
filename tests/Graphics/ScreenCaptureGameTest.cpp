// screen_save and screen_save_part in a game run by the vantor program on
// lavapipe: the PNG files, checked by pngcheck and read by PIL, hold the back
// buffer upright and opaque, a rectangle cut to the window, and nothing for
// a rectangle off the window or a name outside the save area.
#include "tests/Graphics_API/DirectX11/PeerTools.h"
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace screen_capture_game_test {
namespace {

constexpr int W = 640, H = 480;   // the test game's window

std::string Call(const std::string& name, const std::vector<std::string>& args)
{
    std::string s;
    for (size_t i = args.size(); i-- > 0;) {
        if (args[i][0] == '\'') s += "    push.s \"" + args[i].substr(1, args[i].size() - 2) + "\"\n    conv.s.v\n";
        else s += "    push.d " + args[i] + "\n    conv.d.v\n";
    }
    return s + "    call.i " + name + "(" + std::to_string(args.size()) + ")\n    popz.v\n";
}

// The second step draws a red 20 x 20 square at (10, 10) over a transparent
// clear and saves; the third ends the game.
std::string Events()
{
    const std::string steps = "global.$steps$";
    auto stepIs = [&](int n, const std::string& otherwise) {
        return KvlText_Op("push.v", steps) + KvlText_Op("push.i.e", std::to_string(n)) + KvlText_Op("set.i.v", "EQ") + KvlText_Op("bf", otherwise);
    };
    const std::string saves = Call("draw_clear_alpha", {"0", "0"}) + Call("draw_set_colour", {"255"}) +
                              Call("draw_rectangle", {"10", "10", "30", "30", "0"}) + Call("screen_save", {"'shot.png'"}) +
                              Call("screen_save_part", {"'part.png'", "-10", "-10", "50", "50"}) +
                              Call("screen_save_part", {"'edge.png'", "630", "470", "50", "50"}) +
                              Call("screen_save_part", {"'off.png'", std::to_string(W), "0", "10", "10"}) +
                              Call("screen_save_part", {"'wrap.png'", "-2147483648", "0", "10", "10"}) +
                              Call("screen_save", {"'../outside.png'"}) + Call("screen_save", {"'/tmp/vantor-outside-shot.png'"});
    return ".code o_shot_create\n" + KvlText_Op("exit.i") + ".code o_shot_step\n" + KvlText_AddOne(steps) + stepIs(2, "later") + saves +
           KvlText_Op("exit.i") + "later:\n" + stepIs(3, "done") + KvlText_GameEnd(0) + "done:\n" + KvlText_Op("exit.i");
}

// Width, height and the pixels (RGBA hex, 8 digits each) PIL reads.
struct Png {
    int w = 0, h = 0;
    std::string hex;
    std::string At(int x, int y) const { return hex.substr(size_t(y * w + x) * 8, 8); }
};
Png ReadPng(const std::string& path)
{
    Png p;
    std::string mode;
    std::istringstream out(Peer_Run(kPeer + " png '" + path + "'").output);
    if (!(out >> p.w >> p.h >> mode >> p.hex) || mode != "RGBA" || p.hex.size() != size_t(p.w) * size_t(p.h) * 8) return Png{};
    return p;
}

class ScreenCaptureGame : public ScriptedGame {};

TEST_F(ScreenCaptureGame, SavesTheBackBufferUprightOpaqueAndCutToTheWindow)
{
    std::filesystem::remove("/tmp/vantor-outside-shot.png");
    CGameWriter w;
    w.options.bits &= ~(1ull << 35);   // primitive offset 0: the square covers exactly 10..29
    Vantor_AddInit(w, KvlText_ZeroGlobalInit("steps"));
    Vantor_AddOneRoom(w, {Vantor_CreateStepObject(w, "o_shot", Events())});
    result = runGame(w);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const std::string red = "ff0000ff", black = "000000ff";
    struct Saved {
        const char* name;
        int w, h;
        int redX, redY;   // where the square's top left lands
    } saved[] = {{"shot.png", W, H, 10, 10}, {"part.png", 40, 40, 10, 10}, {"edge.png", 10, 10, -100, -100}};
    for (const Saved& s : saved) {
        const std::string path = Written(s.name);
        ASSERT_FALSE(path.empty()) << s.name << "\n" << result.output;
        const PeerResult check = Peer_Run("pngcheck '" + path + "'");
        EXPECT_EQ(check.status, 0) << check.output;
        const Png p = ReadPng(path);
        ASSERT_EQ(p.w, s.w) << s.name;
        ASSERT_EQ(p.h, s.h) << s.name;
        int reds = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const bool inSquare = x >= s.redX && x < s.redX + 20 && y >= s.redY && y < s.redY + 20;
                ASSERT_EQ(p.At(x, y), inSquare ? red : black) << s.name << " at " << x << "," << y;
                reds += inSquare;
            }
        if (s.redX >= 0) { EXPECT_EQ(reds, 400) << s.name; }
    }
    // Off the window, or past it after the 64-bit sum: no file.
    for (const char* name : {"off.png", "wrap.png"}) EXPECT_EQ(Written(name), "") << name;
    // A name leading out of the save area writes nothing there: the sandbox
    // keeps it inside (or refuses it).
    const std::string area = std::filesystem::path(Written("shot.png")).parent_path().string() + "/";
    const std::string outside = Written("outside.png");
    EXPECT_TRUE(outside.empty() || outside.rfind(area, 0) == 0) << outside;
    EXPECT_FALSE(std::filesystem::exists("/tmp/vantor-outside-shot.png"));
}

} // namespace
} // namespace screen_capture_game_test
