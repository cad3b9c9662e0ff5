// The overlay's console under a virtual X server: the game opens the Log
// window (show_debug_log), xdotool types command lines into it, and the
// lines the console writes reach the game's log: the echoed line and the
// call's output, a completion chosen with Tab and Return, a line recalled
// with Up, an unknown word, a room's name passed as a room reference, a
// script that raises an error (the game goes on), and a script that ends
// the game. The typed keys never reach the game's key events.
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

namespace {

using namespace KvlExpr;

class OverlayConsoleGameTest : public VantorGameTest {};

TEST_F(OverlayConsoleGameTest, TypedLinesRunBuiltinsAndScripts)
{
    if (std::system("command -v xvfb-run > /dev/null && command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    CGameWriter writer;
    Vantor_AddInit(writer, KvlText_ZeroGlobalInit("frames") + ".code kvl_Script_s_done\n" + KvlText_GameEnd(5) + KvlText_Op("exit.i") +
                               ".code kvl_Script_s_throw\n" + Do(Call("real", {Str("abc")})) + KvlText_Op("exit.i"));
    // The Log window opens at the start; a game left alone ends after 40 s.
    const std::string code = ".code o_create\n" + Do(Call("show_debug_log", {Num(1)})) + KvlText_Op("exit.i") + ".code o_step\n" +
                             KvlText_CountTo("global.$frames$", 2400, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                             KvlText_GameEnd(0) + KvlText_Op("exit.i") + ".code o_key_a\n" + KvlText_Say("game key A") +
                             KvlText_Op("exit.i");
    WriterObject object;
    object.name = "o_console";
    const int c = Vantor_AddCode(writer, code, false);
    // A key press event of A: the keys typed into the console are the
    // overlay's, not the game's.
    object.events = {{EVENT_CREATE, 0, c}, {EVENT_STEP, 0, c + 1}, {EVENT_KEYPRESS, 'A', c + 2}};
    Vantor_AddOneRoom(writer, {object});
    // The pointer rests on the console's input line (ImGui's first place for
    // a window is (60, 60), the Log window 500 x 400, the line at its
    // bottom): over the console's own window, not its text, so the
    // completion popup stays open. The click waits for the main loop, so
    // the Log window is there to take it. A key is tapped, not held: a key
    // pressed and let go within a frame still counts as down in it, and a
    // key held past the repeat delay (a slow frame or a late xdotool on a
    // loaded machine) would press twice (Up twice recalls the line before).
    const std::string script = R"(
"$@" & game=$!
w=$(timeout 30 xdotool search --sync --onlyvisible --pid $game | head -n 1)
n=0; while ! grep -q 'Entering main loop' vantor-output.txt && [ $n -lt 600 ]; do n=$((n+1)); sleep 0.1; done
press() { xdotool key "$1"; sleep 0.5; }
line() { xdotool type --delay 40 "$1"; sleep 0.3; press Return; }
if [ -n "$w" ]; then
  xdotool mousemove --window $w 200 442 sleep 1 click 1 sleep 0.5
  line 'show_debug_message "a b"'
  xdotool type --delay 40 'fp'; sleep 0.3; press Tab; press Return; press Return
  press Up; press Return
  line 'nosuchword'
  line 'show_debug_message r_only'
  line 's_throw'
  line 'show_debug_message 0x1F'
  line 's_done'
fi
wait $game
)";
    std::vector<std::string> prefix = Vantor_XServerPrefix();
    prefix.insert(prefix.end(), {"sh", "-c", script, "sh"});
    const VantorRunResult r = run({"-game", saveGame(writer)}, 120,
                                  {{"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"},
                                   {"SDL_VIDEODRIVER", "x11"},
                                   {"ASAN_OPTIONS", "detect_leaks=0"}},
                                  prefix);
    ASSERT_EQ(r.exitCode, 5) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {">show_debug_message \"a b\"\n", "a b\n", ">fps\n", ">fps\n", ">nosuchword\n",
                                          "ERROR : unknown command \"nosuchword\"\n", ">show_debug_message r_only\n",
                                          "ref room r_only\n", ">s_throw\n", "ERROR : unable to convert string \"abc\" to number\n", ">show_debug_message 0x1F\n", "31\n", ">s_done\n"}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, ">fps\n"), 2) << r.output;
    EXPECT_EQ(r.output.find("game key A"), std::string::npos) << r.output;
}

} // namespace
