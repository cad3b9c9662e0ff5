// A game's own debug view under a virtual X server: the game builds a view
// with a stepped slider on a global and two buttons in its Create event,
// which opens the overlay; xdotool clicks the controls. A button's script
// runs at the frame's asynchronous pass with the global object as self;
// the slider writes the step the pointer chose; the section's Copy puts its
// values on the clipboard as JSON and Paste writes the clipboard's values
// back through the references.
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

namespace debug_view_game_test {
namespace {

using namespace KvlExpr;

class DebugViewGameTest : public VantorGameTest {};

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
    // A game left alone ends after 40 s.
    const std::string step = ".code o_step\n" + KvlText_CountTo("global.$frames$", 2400, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                             KvlText_GameEnd(0) + KvlText_Op("exit.i");
    WriterObject object;
    object.name = "o_views";
    const int c = Vantor_AddCode(writer, create + step, false);
    object.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}};
    Vantor_AddOneRoom(writer, {object});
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

} // namespace
} // namespace debug_view_game_test
