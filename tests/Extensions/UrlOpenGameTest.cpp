// url_open and its variants seen from games run by the vantor program: the
// address reaches the browser opener (xdg-open, here a stand-in first on
// PATH) as one untouched argument, files as file addresses, refused
// schemes as script errors; the cloud and store names answer at once; and
// the clipboard's round trip.
#include "tests/Extensions/ExtensionGameText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace url_open_game_test {
namespace {

using namespace ext_game;

// Opening addresses through the browser opener: a stand-in xdg-open first
// on PATH writes each argument it gets on a line of its own, in brackets.
class UrlOpenGame : public VantorGameTest {
protected:
    std::string bin;
    void SetUp() override
    {
        // The base fixture is set up first, as the paths below are built from dir.
        VantorGameTest::SetUp();
        bin = dir + "/bin";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        // The shell's printf repeats its format for each argument, so an address split in two
        // would show as two bracketed lines. Output is appended, which lets several opener runs in
        // one game add up in opened.txt. The argument is recorded before the exit status is
        // chosen, so an address containing "fail" still leaves its line and then exits with 3.
        const std::string script = "#!/bin/sh\nprintf '[%s]\\n' \"$@\" >> \"" + dir + "/opened.txt\"\ncase \"$1\" in *fail*) exit 3;; esac\nexit 0\n";
        Vantor_WriteFile(bin, "xdg-open", std::vector<uint8_t>(script.begin(), script.end()));
        ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    }
    // Runs create in a Create event; the game ends 30 frames later.
    VantorRunResult runUrls(const std::string& create, const std::string& path)
    {
        CGameWriter writer;
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("frames"));
        // Both code entries are in one text: o_create runs the test's calls once, and o_step
        // counts global.frames and jumps to "wait" until the count is reached. The frames in
        // between give the openers time to run and their exit status time to be reported.
        const int code = Vantor_AddCode(writer, ".code o_create locals=1\n" + create + KvlText_Op("exit.i") + ".code o_step\n" +
                                                    KvlText_CountTo("global.$frames$", 30, "wait") + KvlText_GameEnd(0) + "wait:\n" +
                                                    KvlText_Op("exit.i"),
                                        false);
        WriterObject o;
        o.name = "o_url";
        // The returned index is used for the first entry, o_create, and the next one for o_step;
        // the order of the .code blocks above must match this.
        o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 1}};
        Vantor_AddOneRoom(writer, {o});
        // The given path replaces PATH for the game, so it alone decides which xdg-open can be
        // found.
        return run({"-game", saveGame(writer)}, 60, {{"PATH", path}});
    }
};

TEST_F(UrlOpenGame, AddressesReachTheOpenerWhole)
{
    // The file must exist before the game starts, since url_open turns a name without a scheme
    // into a file address only when it finds the file. The space in the name makes the encoding
    // visible.
    std::filesystem::create_directories(dir + "/data/Game");
    Vantor_WriteFile(dir + "/data/Game", "my note.txt", {'h', 'i'});
    // The accepted addresses come first, then the refused ones, each in its own Try so that one
    // script error does not stop the rest. The popz.v drops the result in case the call does
    // return. Refusal ignores letter case (JavaScript:, FILE:) and also covers schemes that do not
    // begin with a letter (-x:y, 1http:y). The first cloud call's result is kept in global.c1 and
    // compared with what later cloud calls answer.
    const std::string create =
        Show("plain", Call("url_open", {Str("https://example.org/a b;$(x)")})) +
        Show("saved", Call("url_open", {Str("my note.txt")})) +
        Show("slashes", Call("url_open", {Str("https:\\\\\\\\example.org//a//b")})) +
        Show("ext", Call("url_open_ext", {Str("mailto:someone@example.org"), Str("_blank")})) +
        Show("full", Call("url_open_full", {Str("https://example.org/full"), Str("_self"), Str("post=1")})) +
        Show("failing", Call("url_open", {Str("https://fail.example.org/")})) +
        Try("script", Call("url_open", {Str("javascript:alert(1)")}) + KvlText_Op("popz.v")) +
        Try("script_case", Call("url_open", {Str("JavaScript:alert(1)")}) + KvlText_Op("popz.v")) +
        Try("file", Call("url_open", {Str("FILE:/x")}) + KvlText_Op("popz.v")) +
        Try("dash", Call("url_open", {Str("-x:y")}) + KvlText_Op("popz.v")) +
        Try("digit", Call("url_open", {Str("1http:y")}) + KvlText_Op("popz.v")) +
        Try("missing", Call("url_open", {Str("no such file")}) + KvlText_Op("popz.v")) +
        Try("number", Call("url_open", {Num(3)}) + KvlText_Op("popz.v")) +
        Show("domain", Call("url_get_domain", {Str("https://example.org/")})) +
        SetGlobal("c1", Call("cloud_string_save", {Str("data"), Str("desc")})) +
        Show("cloud_same", Call("cloud_synchronise") + Global("c1") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("conv.b.v")) +
        // The cloud saves want one text among their two arguments.
        Try("cloud_numbers", Call("cloud_string_save", {Num(1), Num(2)}) + KvlText_Op("popz.v")) +
        Try("cloud_one_text", Call("cloud_string_save", {Num(1), Str("desc")}) + KvlText_Op("popz.v")) +
        Try("cloud_file_numbers", Call("cloud_file_save", {Num(1), Num(2)}) + KvlText_Op("popz.v")) +
        Show("cloud_file", Call("cloud_file_save", {Str("my note.txt"), Str("desc")}) + Global("c1") + KvlText_Op("set.v.v", "EQ") +
                               KvlText_Op("conv.b.v")) +
        Show("cloud_file_missing", Call("cloud_file_save", {Str("absent.txt"), Str("desc")}));
    const VantorRunResult r = runUrls(create, bin + ":" + std::getenv("PATH"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // "failing 0" shows that the answer tells only whether the opener started: its exit status of
    // 3 does not change it. cloud_one_text passes with a number and a text, while two numbers are
    // an argument error.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"plain 0\n", "saved 0\n", "slashes 0\n", "ext 0\n", "full 0\n", "failing 0\n",
                                          "caught script Requested URI protocol is not supported.",
                                          "caught script_case Requested URI protocol is not supported.",
                                          "caught file Requested URI protocol is not supported.",
                                          "caught dash Requested URI protocol is not supported.",
                                          "caught digit Requested URI protocol is not supported.",
                                          "caught missing Protocol missing from URL. Should start with http, https, mailto etc or "
                                          "reference a saved or included file.",
                                          "caught number Illegal argument type", "domain localhost\n", "cloud_same 1\n",
                                          "caught cloud_numbers Illegal argument type", "no error cloud_one_text",
                                          "caught cloud_file_numbers Illegal argument type", "cloud_file 1\n",
                                          "ERROR!!! :: Failed to open file: absent.txt\n", "cloud_file_missing 0\n"}));
    // Searched for apart from the ordered list, because the report may come anywhere among the
    // script's own lines.
    EXPECT_NE(r.output.find("OpenURL: xdg-open exited with 3"), std::string::npos) << r.output;
    // Each opener run got one argument, the address untouched by any shell.
    const std::string opened = Vantor_ReadFile(dir + "/opened.txt");
    // Only the space is written encoded here, so the comparison relies on dir holding no character
    // that a file address would encode.
    const std::string saved = "[file://" + dir + "/data/Game/my%20note.txt]\n";
    // Counted without regard to order, as separate opener processes need not write in the order of
    // the calls. The slashes case arrives with its backslashes turned into slashes and the doubled
    // ones in its path made single.
    for (const std::string& line : {std::string("[https://example.org/a b;$(x)]\n"), saved, std::string("[https://example.org/a/b]\n"),
                                     std::string("[mailto:someone@example.org]\n"), std::string("[https://example.org/full]\n"),
                                     std::string("[https://fail.example.org/]\n")})
        EXPECT_EQ(Vantor_Count(opened, line), 1) << line << opened;
    // Six accepted calls give six lines. A refused address that got through, or a target such as
    // _blank passed on as a second argument, would make a seventh.
    EXPECT_EQ(Vantor_Count(opened, "\n"), 6) << opened;
}

TEST_F(UrlOpenGame, NoOpenerGivesOne)
{
    // The search for xdg-open fails in a directory that does not exist, so the call answers 1
    // where a started opener gives 0.
    const VantorRunResult r = runUrls(Show("opened", Call("url_open", {Str("https://example.org/")})), "/nonexistent");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"OpenURL: xdg-open could not be started (No such file or directory)", "opened 1\n"}));
}

// The clipboard: a round trip inside the game on the offscreen driver.
class ClipboardGame : public VantorGameTest {
protected:
    // Kept in the fixture because the test saves the game after build has filled it; a test may
    // also fill it without build.
    CGameWriter writer;
    // The step text runs ahead of the frame count. The limit of 600 frames ends the game with 0 as
    // well, so a test has to check the printed lines and not just the exit code.
    void build(const std::string& create, const std::string& step)
    {
        Vantor_AddInit(writer, KvlText_ZeroGlobalInit("frames"));
        const int code = Vantor_AddCode(writer, ".code o_create locals=1\n" + create + KvlText_Op("exit.i") + ".code o_step\n" + step +
                                                    KvlText_CountTo("global.$frames$", 600, "wait") + KvlText_GameEnd(0) + "wait:\n" +
                                                    KvlText_Op("exit.i"),
                                        false);
        WriterObject o;
        o.name = "o_clip";
        o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 1}};
        Vantor_AddOneRoom(writer, {o});
    }
};

TEST_F(ClipboardGame, RoundTripOffscreen)
{
    build(Call("clipboard_set_text", {Str("round trip \u00fc")}) + KvlText_Op("popz.v") + Show("has", Call("clipboard_has_text")) +
              Show("text", Call("clipboard_get_text")) + KvlText_GameEnd(0),
          "");
    const VantorRunResult r = run({"-game", saveGame(writer)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"has 1\n", "text round trip \u00fc\n"}));
}

// The clipboard against another X client: on a virtual X server, xclip
// puts a text on the clipboard that the game reads; the game's own text is
// then read back by xclip, which answers "peer done" through the clipboard
// again, and the game ends when it sees it.
TEST_F(ClipboardGame, XclipIsThePeerOnAnXServer)
{
    const std::string missing = Vantor_MissingTools({"xvfb-run", "xclip"});
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    // The peer's text is read before the game sets its own, which would replace it. The start time
    // is stored here because Step measures its limit from it.
    const std::string create = Call("get_timer") + KvlText_Op("pop.v.v", "global.$start$") + Show("got", Call("clipboard_get_text")) +
                               Call("clipboard_set_text", {Str("from game \u00fc")}) + KvlText_Op("popz.v");
    // Each step polls the clipboard and has two ways to end the game: 7 once "peer done" is read,
    // 9 when time runs out. An elapsed 5,000,000 is less than 20,000,000, so the step just exits;
    // at 20,000,000 the comparison fails and bf jumps to "late".
    const std::string step = Call("clipboard_get_text") + Str("peer done") + KvlText_Op("set.v.v", "EQ") + KvlText_Op("bf", "not_yet") +
                             KvlText_Say("saw peer done") + KvlText_GameEnd(7) + KvlText_Op("exit.i") + "not_yet:\n" +
                             Call("get_timer") + KvlText_Op("push.v", "global.$start$") + KvlText_Op("sub.v.v") +
                             KvlText_Op("push.i", "20000000") + KvlText_Op("set.i.v", "LT") + KvlText_Op("bf", "late") + KvlText_Op("exit.i") +
                             "late:\n" + KvlText_Say("out of time") + KvlText_GameEnd(9);
    // Written out instead of using build, whose frame limit could end the game with 0 before the
    // peer has answered.
    const int code = Vantor_AddCode(writer, ".code c_create locals=1\n" + create + KvlText_Op("exit.i") + ".code c_step\n" + step +
                                                KvlText_Op("exit.i"),
                                    false);
    WriterObject o;
    o.name = "o_clip";
    o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 1}};
    Vantor_AddOneRoom(writer, {o});
    const std::string game = saveGame(writer);
    // xclip -i keeps serving its text from the background until another
    // client takes the clipboard.
    const std::string script =
        "printf 'from peer \\303\\251' | xclip -selection clipboard -i\n"
        "\"$0\" \"$@\" &\n"
        "game=$!\n"
        "n=0; t=\"\"; while [ \"$t\" != \"from game \u00fc\" ] && [ $n -lt 400 ]; do n=$((n+1)); sleep 0.05;\n"
        "  t=$(xclip -selection clipboard -o 2>/dev/null); done\n"
        "echo \"peer read [$t]\"\n"
        "printf 'peer done' | xclip -selection clipboard -i\n"
        "wait $game\n";
    // In the script, "$0" "$@" is the game's command, started in the background after xclip has
    // offered the first text. The loop reads the clipboard up to 400 times, 0.05 seconds apart,
    // and only then offers "peer done"; doing so earlier could replace the game's text before it
    // was read. The closing wait makes the game's exit code the script's own.
    const VantorRunResult r = runOnXServer({"-game", game}, script);
    // 7 comes only from the branch that saw "peer done", which sets it apart from the timeout's 9.
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"got from peer \u00e9\n", "peer read [from game \u00fc]\n", "saw peer done\n"})) << r.output;
}

} // namespace
} // namespace url_open_game_test
