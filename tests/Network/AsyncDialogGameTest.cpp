// An asynchronous dialog in a game run by vantor on a virtual X server,
// answered by typing into it with xdotool as a player would: the login
// dialog's answer arrives as event 63.
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace async_dialog_game_test {
namespace {

using namespace KvlExpr;

class AsyncDialogGame : public VantorGameTest {};

TEST_F(AsyncDialogGame, ALoginTypedOnAnXServerArrivesAsEvent63)
{
    if (std::system("command -v xvfb-run >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "xvfb-run or xdotool is missing";
    const std::string load = "push.v builtin.$async_load$\n";
    const std::string create = KvlText_SetInt("global.$steps$", 0) + Print("asked", Call("get_login_async", {Str(""), Str("")}));
    const std::string on63 = Print("answer", Call("json_encode", {load})) + KvlText_GameEnd(7);
    const std::string step = KvlText_CountTo("global.$steps$", 1200, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                             KvlText_Say("out of time") + KvlText_GameEnd(9);
    CGameWriter writer;
    const int code = Vantor_AddCode(writer,
                                    ".code d_create\n" + create + KvlText_Op("exit.i") + ".code d_63\n" + on63 + KvlText_Op("exit.i") +
                                        ".code d_step\n" + step + KvlText_Op("exit.i"),
                                    false);
    WriterObject o;
    o.name = "o_dialog";
    o.events = {{EVENT_CREATE, 0, code}, {EVENT_OTHER, 63, code + 1}, {EVENT_STEP, 0, code + 2}};
    Vantor_AddOneRoom(writer, {o});
    const std::string game = saveGame(writer);
    // The dialog is the window named "Login" in the server's window tree;
    // with no window manager the keyboard goes to the window given the focus.
    const std::string script =
        "\"$0\" \"$@\" &\n"
        "game=$!\n"
        "n=0; w=\"\"; while [ -z \"$w\" ] && [ $n -lt 200 ]; do n=$((n+1)); sleep 0.05;\n"
        "  w=$(xwininfo -root -tree | awk '/ \"Login\": / {print $1; exit}'); done\n"
        "[ -n \"$w\" ] || { echo 'no dialog window'; kill $game; exit 5; }\n"
        "xdotool windowfocus --sync \"$w\" mousemove --window \"$w\" 5 5\n"
        "sleep 0.3\n"
        "xdotool type --delay 50 ab\n"
        "xdotool key Tab\n"
        "xdotool type --delay 50 pw\n"
        "xdotool key Return\n"
        "wait $game\n";
    // The X client libraries keep allocations to the end of the process.
    std::vector<std::string> prefix = Vantor_XServerPrefix();
    prefix.insert(prefix.end(), {"sh", "-c", script});
    const VantorRunResult r = run({"-game", game}, 60,
                                  {{"SDL_VIDEODRIVER", "x11"},
                                   {"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"},
                                   {"ASAN_OPTIONS", "detect_leaks=0"}},
                                  prefix);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_NE(r.output.find("asked "), std::string::npos) << r.output;
    const size_t answer = r.output.find("answer {");
    ASSERT_NE(answer, std::string::npos) << r.output;
    const std::string map = r.output.substr(answer, r.output.find('\n', answer) - answer);
    EXPECT_NE(map.find("\"username\":\"ab\""), std::string::npos) << map;
    EXPECT_NE(map.find("\"password\":\"pw\""), std::string::npos) << map;
    EXPECT_NE(map.find("\"status\":3"), std::string::npos) << map;
}

} // namespace
} // namespace async_dialog_game_test
