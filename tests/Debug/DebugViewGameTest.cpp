// A game's own debug view under a virtual X server: the game builds a view
// with a stepped slider on a global and two buttons in its Create event,
// which opens the overlay; xdotool clicks the controls. A button's script
// runs at the frame's asynchronous pass with the global object as self;
// the slider writes the step the pointer chose; the section's Copy puts its
// values on the clipboard as JSON and Paste writes the clipboard's values
// back through the references. A sprite control shows the frame its
// reference names, wrapped into the sprite's frames, and a sprite button's
// call runs later in the frame.
#include "tests/Graphics/PresentedFrame.h"
#include "tests/support/Command.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace debug_view_game_test {
namespace {

using namespace KvlExpr;

class DebugViewGameTest : public VantorGameTest {};

// One room of one object whose Create event is `create` (".code o_create"
// and its lines); a game left alone ends after 40 s.
void AddViewsRoom(CGameWriter& writer, const std::string& create)
{
    const std::string step = ".code o_step\n" + KvlText_CountTo("global.$frames$", 2400, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                             KvlText_GameEnd(0) + KvlText_Op("exit.i");
    WriterObject object;
    object.name = "o_views";
    const int c = Vantor_AddCode(writer, create + step, false);
    object.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}};
    Vantor_AddOneRoom(writer, {object});
}

TEST_F(DebugViewGameTest, ControlsWriteThroughReferencesAndButtonsCallLater)
{
    if (std::system("command -v xvfb-run > /dev/null && command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    CGameWriter writer;
    // s_press reads speed through its self (the global object), shows what
    // the clipboard holds and puts {"speed": 8} there for Paste.
    Vantor_AddInit(writer, ".code init\n" + SetGlobal("speed", Num(5)) + SetGlobal("frames", Num(0)) + KvlText_Op("exit.i") +
                               ".code s_press\n" + Print("pressed", "push.v self.$speed$\n") +
                               Print("clip", Call("clipboard_get_text")) +
                               Do(Call("clipboard_set_text", {Str("{\\\"speed\\\": 8}")})) + KvlText_Op("exit.i") + ".code s_end\n" +
                               KvlText_GameEnd(5) + KvlText_Op("exit.i"));
    const std::string undefined = "push.v builtin.$undefined$\n";
    const std::string create =
        ".code o_create\n" + SetGlobal("r", Call("ref_create", {Num(-5), Str("speed")})) +
        Do(Call("dbg_view", {Str("Tuning"), Num(1), Num(0), Num(40), Num(400), Num(300)})) + Do(Call("dbg_section", {Str("S")})) +
        Do(Call("dbg_slider", {Global("r"), Num(0), Num(10), undefined, Num(2)})) +
        Do(Call("dbg_button", {Str("Go"), "push.i &s_press\nconv.i.v\n", Num(380), Num(40)})) +
        Do(Call("dbg_button", {Str("End"), "push.i &s_end\nconv.i.v\n", Num(380), Num(40)})) +
        Print("open", Call("is_debug_overlay_open")) + KvlText_Op("exit.i");
    AddViewsRoom(writer, create);
    // The view stands at (0, 40), 400 wide: its section's header and the
    // Copy and Paste buttons at y 67 to 87 (Copy from x 270, Paste from
    // 332), the slider's row below it with the slider in the right-hand
    // column (from x 200), then the two buttons of 40 pixels each, across
    // the section. Each click is held so that a frame sees it down, and
    // the next waits for the frame that runs the call.
    const std::string script = R"(
"$0" "$@" & game=$!
w=$(timeout 30 xdotool search --sync --onlyvisible --pid $game | head -n 1)
click() { xdotool mousemove --window $w "$1" "$2" sleep 0.4 mousedown 1 sleep 0.4 mouseup 1 sleep 0.8; }
if [ -n "$w" ]; then
  sleep 1
  click 100 134
  click 214 100
  click 300 77
  click 100 134
  click 362 77
  click 100 134
  click 100 178
fi
wait $game
)";
    const VantorRunResult r = runOnXServer({"-game", saveGame(writer)}, script, 120);
    ASSERT_EQ(r.exitCode, 5) << r.output;
    // 5 at the start; the slider's first step writes 0; Copy puts
    // {"speed": 0} on the clipboard (json-c's pretty form); Paste writes
    // the 8 the script put there.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"open 1\n", "pressed 5\n", "pressed 0\n", "clip {\n  \"speed\":0.0\n}\n", "pressed 8\n"}))
        << r.output;
}

// A sprite of four 16 x 16 frames, red, green, blue and yellow, on one page.
void AddColumnsSprite(CGameWriter& writer)
{
    WriterSprite sprite;
    sprite.name = "s_cols";
    sprite.width = sprite.height = 16;
    std::vector<WriterPageEntry> entries(4);
    for (int k = 0; k < 4; ++k) {
        WriterPageEntry& e = entries[size_t(k)];
        e.x = int16_t(16 * k);
        e.width = e.cropWidth = e.fullWidth = 16;
        e.height = e.cropHeight = e.fullHeight = 16;
        WriterPageEntry frame;
        frame.tpagAt = SpriteWriter_TpagEntryAt(4, size_t(k));
        sprite.frames.push_back(frame);
    }
    SpriteWriter_Write(writer, {sprite});
    const std::string hex = Command_Output(
        "/usr/bin/python3 -c \"from PIL import Image\nimport io\nim = Image.new('RGBA', (64, 16))\n"
        "for k, c in enumerate([(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255)]):\n"
        "    im.paste(c, (16 * k, 0, 16 * k + 16, 16))\nb = io.BytesIO()\nim.save(b, 'PNG')\nprint(b.getvalue().hex())\"");
    WriterTexturePage page;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) page.image.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    SpriteWriter_WritePages(writer, entries, {page});
}

// Frame 10 of the four shows frame 2 (blue) at the 64 x 64 asked for; the
// button on frame -1 shows the last frame (yellow) at 48 x 48. The script
// finds the yellow button in a presented frame and clicks it; its call then
// runs with the global object as self and ends the game.
TEST_F(DebugViewGameTest, SpriteControlsShowTheirFrameAndTheButtonCallsLater)
{
    const std::string missing = Vantor_MissingTools({"xvfb-run", "xdotool"});
    if (!missing.empty()) GTEST_SKIP() << missing << "not installed";
    CGameWriter writer;
    AddColumnsSprite(writer);
    Vantor_AddInit(writer, ".code init\n" + SetGlobal("spr", Num(0)) + SetGlobal("fr", Num(10)) + SetGlobal("fr2", Num(-1)) +
                               SetGlobal("frames", Num(0)) + KvlText_Op("exit.i") + ".code s_press\n" +
                               Print("pressed", "push.v self.$fr2$\n") + KvlText_GameEnd(6) + KvlText_Op("exit.i"));
    const std::string undefined = "push.v builtin.$undefined$\n";
    auto ref = [](const char* name) { return Call("ref_create", {Num(-5), Str(name)}); };
    const std::string create =
        ".code o_create\n" + SetGlobal("r_spr", ref("spr")) + SetGlobal("r_fr", ref("fr")) + SetGlobal("r_fr2", ref("fr2")) +
        Do(Call("dbg_view", {Str("Sprites"), Num(1), Num(0), Num(40), Num(400), Num(300)})) + Do(Call("dbg_section", {Str("S")})) +
        Do(Call("dbg_sprite", {Global("r_spr"), Global("r_fr"), undefined, Num(64), Num(64)})) +
        Do(Call("dbg_sprite_button", {"push.i &s_press\nconv.i.v\n", Global("r_spr"), Global("r_fr2"), Num(48), Num(48)})) +
        KvlText_Op("exit.i");
    AddViewsRoom(writer, create);
    const std::string frames = dir + "/frames";
    ASSERT_EQ(std::system(("rm -rf '" + frames + "' && mkdir '" + frames + "'").c_str()), 0);
    // The window's pixels, grabbed from the X server, until the yellow
    // button shows; the grab is kept as frame 0 of the folder, and its
    // button's middle is clicked (held, so that a frame sees it down).
    const std::string script = R"(
"$0" "$@" & game=$!
w=$(timeout 30 xdotool search --sync --onlyvisible --pid $game | head -n 1)
n=0
while [ -n "$w" ] && [ $n -lt 60 ] && kill -0 $game 2>/dev/null; do
  n=$((n + 1))
  sleep 0.5
  eval $(xdotool getwindowgeometry --shell $w)
  xy=$(/usr/bin/python3 -c "
import sys
from PIL import ImageGrab
x, y, w, h = (int(a) for a in sys.argv[1:5])
im = ImageGrab.grab(bbox=(x, y, x + w, y + h)).convert('RGB')
xs, ys = [], []
for j in range(im.height):
    for i in range(im.width):
        if im.getpixel((i, j)) == (255, 255, 0):
            xs.append(i); ys.append(j)
if len(xs) > 400:
    im.save(sys.argv[5])
    print((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
" $X $Y $WIDTH $HEIGHT "$SHOTS/frame-000000.png")
  if [ -n "$xy" ]; then
    xdotool mousemove --window $w $xy sleep 0.4 mousedown 1 sleep 0.4 mouseup 1
    break
  fi
done
wait $game
)";
    const VantorRunResult r = runOnXServer({"-game", saveGame(writer)}, script, 120, {{"SHOTS", frames}});
    ASSERT_EQ(r.exitCode, 6) << r.output;
    EXPECT_NE(r.output.find("pressed -1\n"), std::string::npos) << r.output;
    PresentedFrame f;
    ASSERT_TRUE(f.Read(frames, 0));
    // The frames' page is sampled between texels at their edges: the inner
    // pixels hold the frame's colour exactly.
    constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kYellow = 0xFF00FFFF;
    const std::vector<int> blue = f.Bounds(kBlue), yellow = f.Bounds(kYellow);
    EXPECT_NEAR(blue[2] - blue[0], 63, 1.5);
    EXPECT_NEAR(blue[3] - blue[1], 63, 1.5);
    EXPECT_GE(f.Count(kBlue), 62 * 62);
    EXPECT_NEAR(yellow[2] - yellow[0], 47, 1.5);
    EXPECT_NEAR(yellow[3] - yellow[1], 47, 1.5);
    EXPECT_GE(f.Count(kYellow), 46 * 46);
    // The other frames show nowhere; the button stands below the sprite.
    EXPECT_EQ(f.Count(kRed), 0);
    EXPECT_EQ(f.Count(kGreen), 0);
    EXPECT_GT(yellow[1], blue[3]);
}

} // namespace
} // namespace debug_view_game_test
