// Dialogs in a game run by vantor on a virtual X server, answered by typing
// into them as a player would (with xdotool, or through the server's test
// extension): the login dialog's answer
// arrives as event 63; the modal question and input queries hold the game
// until answered and return their answers.
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace async_dialog_game_test {
namespace {

using namespace KvlExpr;

class AsyncDialogGame : public VantorGameTest {};

// Commands in order, each a word and its value: "focus WINDOW" gives a
// window (its X id) the keyboard and the pointer; "key NAME" presses and
// releases the key of that key symbol name; "type TEXT" types its letters
// and digits one by one.
const char kKeys[] = R"(import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
t = ctypes.CDLL("libXtst.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
def key(name):
    code = x.XKeysymToKeycode(d, x.XStringToKeysym(name.encode()))
    for down in (1, 0):
        t.XTestFakeKeyEvent(d, code, down, 0)
        x.XSync(d, 0)
        time.sleep(0.01)
x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_int] * 2
for command, value in zip(sys.argv[1::2], sys.argv[2::2]):
    if command == "focus":
        w = int(value, 16)
        x.XWarpPointer(d, 0, w, 0, 0, 0, 0, 5, 5)
        x.XSetInputFocus(d, w, 2, 0)
        x.XSync(d, 0)
        time.sleep(0.1)
    else:
        for n in [value] if command == "key" else list(value):
            key(n)
x.XCloseDisplay(d)
)";
std::vector<uint8_t> Bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

TEST_F(AsyncDialogGame, ALoginTypedOnAnXServerArrivesAsEvent63)
{
    const std::string missing = Vantor_MissingTools({"xvfb-run", "xdotool", "xwininfo"});
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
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
    const VantorRunResult r = runOnXServer({"-game", game}, script);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_NE(r.output.find("asked "), std::string::npos) << r.output;
    const size_t answer = r.output.find("answer {");
    ASSERT_NE(answer, std::string::npos) << r.output;
    const std::string map = r.output.substr(answer, r.output.find('\n', answer) - answer);
    EXPECT_NE(map.find("\"username\":\"ab\""), std::string::npos) << map;
    EXPECT_NE(map.find("\"password\":\"pw\""), std::string::npos) << map;
    EXPECT_NE(map.find("\"status\":3"), std::string::npos) << map;
}

// Modal dialogs, one after another in a Create event, while an
// asynchronous login dialog stays on screen: each returns its own answer
// (typed text, nothing, Escape, Yes and No), and the login, answered last,
// still gets its own.
TEST_F(AsyncDialogGame, ModalDialogsReturnTheirAnswersWhileALoginWaits)
{
    const std::string missing = Vantor_MissingTools({"xvfb-run", "xwininfo"});
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    struct Case {
        const char* label;
        std::string call;
        std::vector<std::string> actions;   // "key NAME" or "type TEXT", one each
        const char* printed;
    };
    const Case cases[] = {
        {"string_typed", Call("get_string", {Str("Name?"), Str("bob")}), {"key BackSpace", "type x", "key Return"}, "box"},
        {"string_escape", Call("get_string", {Str("Name?"), Str("bob")}), {"type q", "key Escape"}, ""},
        {"integer_typed", Call("get_integer", {Str("Age?"), KvlText_PushInt(5)}), {"key BackSpace", "type 12ab", "key Return"}, "12"},
        {"integer_empty", Call("get_integer", {Str("Age?"), KvlText_PushInt(5)}), {"key BackSpace", "key Return"}, "0"},
        {"integer_cancel", Call("get_integer", {Str("Age?"), KvlText_PushInt(5)}), {"type 3", "key Escape"}, "undefined"},
        {"question_yes", Call("show_question", {Str("Go on?")}), {"key Escape", "key Return"}, "1"},
        {"question_no", Call("show_question", {Str("Go on?")}), {"key Tab", "key Return"}, "0"},
    };
    std::string create = KvlText_SetInt("global.$steps$", 0) + Print("login", Call("get_login_async", {Str("me"), Str("pw")}));
    // Each modal dialog is a new window named by the game's caption ("Game",
    // as the main window is; the dialogs are the short ones), answered once
    // it is on screen.
    std::string script =
        "\"$0\" \"$@\" &\n"
        "game=$!\n"
        "answered=' '\n"
        "look() { xwininfo -root -tree | awk -v name=\"\\\"$1\\\":\" -v skip=\"$answered\" "
        "'$2 == name { for (i = 3; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\\+/) { split($i, g, /[x+]/); "
        "if (g[2] < 300 && index(skip, \" \" $1 \" \") == 0) { print $1; exit } } }'; }\n"
        "next() { n=0; w=''; while [ -z \"$w\" ] && [ $n -lt 200 ]; do n=$((n+1)); sleep 0.05;\n"
        "  w=$(look \"$1\"); [ -n \"$w\" ] && ! xwininfo -id \"$w\" | grep -q IsViewable && w=''; done\n"
        "  [ -n \"$w\" ] || { echo \"no dialog window $1\"; kill $game; exit 5; }\n"
        "  answered=\"$answered$w \"; }\n";
    std::vector<std::string> expected = {"login "};
    for (const Case& c : cases) {
        create += Print(c.label, c.call);
        script += "next Game\n/usr/bin/python3 keys.py focus \"$w\"";
        for (const std::string& a : c.actions) script += " " + a;
        script += "\n";
        expected.push_back(std::string(c.label) + " " + c.printed + "\n");
    }
    script += "next Login\n/usr/bin/python3 keys.py focus \"$w\" key Return\nwait $game\n";
    const std::string load = "push.v builtin.$async_load$\n";
    const std::string on63 = Print("answer", Call("json_encode", {load})) + KvlText_GameEnd(7);
    const std::string step = KvlText_CountTo("global.$steps$", 1200, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                             KvlText_Say("out of time") + KvlText_GameEnd(9);
    CGameWriter writer;
    const int code = Vantor_AddCode(writer,
                                    ".code m_create\n" + create + KvlText_Op("exit.i") + ".code m_63\n" + on63 + KvlText_Op("exit.i") +
                                        ".code m_step\n" + step + KvlText_Op("exit.i"),
                                    false);
    WriterObject o;
    o.name = "o_modal";
    o.events = {{EVENT_CREATE, 0, code}, {EVENT_OTHER, 63, code + 1}, {EVENT_STEP, 0, code + 2}};
    Vantor_AddOneRoom(writer, {o});
    // Keys go to the focused window through the server's test extension: a
    // key that closes its dialog as it goes down still has a window to be
    // released in.
    Vantor_WriteFile(dir, "keys.py", Bytes(kKeys));
    const VantorRunResult r = runOnXServer({"-game", saveGame(writer)}, script, 90);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, expected)) << r.output;
    const size_t answer = r.output.find("answer {");
    ASSERT_NE(answer, std::string::npos) << r.output;
    const std::string map = r.output.substr(answer, r.output.find('\n', answer) - answer);
    EXPECT_NE(map.find("\"username\":\"me\""), std::string::npos) << map;
    EXPECT_NE(map.find("\"password\":\"pw\""), std::string::npos) << map;
    EXPECT_NE(map.find("\"status\":3"), std::string::npos) << map;
}

} // namespace
} // namespace async_dialog_game_test
