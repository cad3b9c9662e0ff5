// The live-wallpaper host link in games run by vantor "-wallpaper", against
// a python3 host (tests/support/wallpaper_host.py) on the link's fixed port,
// each in a user and network namespace of its own; and the link's frames as
// the seeds of its fuzz target.
#include "Files/Network/Network.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace wallpaper_game_test {
namespace {

using namespace KvlExpr;

// A JSON text as a string constant of the assembly.
std::string JsonText(const std::string& json)
{
    std::string escaped;
    for (char c : json) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return Str(escaped);
}
std::string Parsed(const std::string& json) { return Call("json_parse", {JsonText(json)}); }
std::string Stringified(const std::string& builtin) { return Call("json_stringify", {"push.v builtin.$" + builtin + "$\n"}); }

// value, or "<label> caught <message>" when it raises; k names the labels.
std::string Try(int k, const std::string& label, const std::string& value)
{
    const std::string n = std::to_string(k);
    const std::string unhook = KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v");
    return KvlText_PushInt(-1) + KvlText_Op("push.i", "@catch" + n) + KvlText_Op("conv.i.v") + KvlText_Op("call.i", "@@try_hook@@(2)") +
           KvlText_Op("popz.v") + Do(value) + unhook + KvlText_Op("b", "after" + n) + "catch" + n + ":\n" +
           KvlText_Op("pop.v.v", "local.$e$") + unhook + KvlText_Op("call.i", "@@finish_catch@@(0)") + KvlText_Op("popz.v") +
           Print(label + " caught", Call("struct_get", {"push.l.v local.$e$\n", Str("message")})) + "after" + n + ":\n";
}

// The number printed after label (the first such line), or -1.
double After(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + label.size());
}

// The frame printed on the line "<label><frame> <value>" (-1 when there is
// no such line).
int FrameOf(const std::string& text, const std::string& label, const std::string& value)
{
    const size_t at = text.find(" " + value + "\n");
    if (at == std::string::npos) return -1;
    const size_t line = text.rfind('\n', at) + 1;
    if (text.compare(line, label.size(), label) != 0) return -1;
    return std::atoi(text.c_str() + line + label.size());
}

const char kDefinition[] =
    R"([{"type":"section","name":"colours","children":[{"type":"range","name":"speed","value":2}]},)"
    R"({"type":"text","name":"title","value":"hello"}])";

class WallpaperGame : public VantorGameTest {
protected:
    void SetUp() override
    {
        VantorGameTest::SetUp();
        if (std::system("unshare -rn true 2>/dev/null") != 0) GTEST_SKIP() << "user and network namespaces are refused here";
    }
    // One object: create in its Create event, step in its Step event (after
    // global.$steps$ counted the frame; the game ends with 9 after
    // maxSteps), events 79 and 81 print the frame and the new value.
    CGameWriter Game(const std::string& create, const std::string& step, int maxSteps, const std::string& on81 = "")
    {
        const std::string steps = KvlText_AddOne("global.$steps$") + step + KvlText_Unless("global.$steps$", "LT", maxSteps, "ending") +
                                  KvlText_Op("exit.i") + "ending:\n" + KvlText_Say("out of time") + KvlText_GameEnd(9) +
                                  KvlText_Op("exit.i");
        const std::string ev79 = Do(Call("show_debug_message", {Str("ev79 {0} {1}"), Global("steps"), Stringified("wallpaper_config")}));
        const std::string ev81 =
            Do(Call("show_debug_message", {Str("ev81 {0} {1}"), Global("steps"), Stringified("wallpaper_subscription_data")})) + on81;
        CGameWriter writer;
        const int code = Vantor_AddCode(writer,
                                        ".code w_create locals=2\n" + KvlText_SetInt("global.$steps$", 0) + create + KvlText_Op("exit.i") +
                                            ".code w_step locals=2\n" + steps + ".code w_79 locals=2\n" + ev79 + KvlText_Op("exit.i") +
                                            ".code w_81 locals=2\n" + ev81 + KvlText_Op("exit.i"),
                                        false);
        WriterObject o;
        o.name = "o_wallpaper";
        o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 1}, {EVENT_OTHER, 79, code + 2}, {EVENT_OTHER, 81, code + 3}};
        Vantor_AddOneRoom(writer, {o});
        return writer;
    }
    // Runs the game as a live wallpaper in a namespace of its own, with the
    // python host started first when host is set.
    VantorRunResult RunInNamespace(CGameWriter& writer, bool host, const std::string& session = "")
    {
        const std::string game = saveGame(writer);
        std::string script = "ip link set lo up || exit 3\n";
        if (host) {
            script += "python3 -u " VANTOR_SOURCE_DIR "/tests/support/wallpaper_host.py " + session + " &\n" +
                      "host=$!\n"
                      "n=0; while ! grep -q 'host listening' vantor-output.txt; do n=$((n+1)); [ $n -gt 200 ] && exit 4; sleep 0.05; done\n";
        }
        script += "\"$0\" \"$@\"\ncode=$?\n";
        if (host) script += "wait $host\n";
        script += "exit $code\n";
        return run({"-game", game, "-wallpaper"}, 60, {}, {"unshare", "-rn", "sh", "-c", script});
    }
};

// A session with the host: the definition's configuration (a section's
// nested struct, a text) and its event; an unsupported value named with its
// kind; the definition, configuration and subscriptions sent after
// "connected"; an update; two messages of one write in one frame; a message
// split over frames arriving whole; a reset to the first configuration;
// "desktop_mouse" turning timer-driven frames on and the empty list turning
// paced frames back on, both at the game's speed; a length of -1 dropping the
// link until the next ping; an update whose value is a number raising.
TEST_F(WallpaperGame, SessionWithAPythonHost)
{
    const std::string create =
        Do(Call("game_set_speed", {Num(20), Num(0)})) + KvlText_SetInt("global.$n81$", 0) + KvlText_SetInt("global.$mouse$", 0) +
        Try(1, "array value", Call("wallpaper_set_config", {Parsed(R"([{"name":"bad","value":[1,2]}])")})) +
        Try(2, "not an array", Call("wallpaper_set_config", {Num(3)})) +
        Try(3, "not a struct", Call("wallpaper_set_config", {Parsed("[1]")})) +
        Try(4, "names", Call("wallpaper_set_subscriptions", {Parsed(R"(["cpu",3])")})) +
        Do(Call("wallpaper_set_config", {Parsed(kDefinition)})) + Print("config", Stringified("wallpaper_config")) +
        Do(Call("wallpaper_set_subscriptions", {Parsed(R"(["cpu"])")})) + Print("data", Stringified("wallpaper_subscription_data"));
    // Ten frames timer-driven, then ten paced, at 20 frames a second.
    const std::string step = KvlText_Unless("global.$mouse$", "GT", 0, "nomouse") + KvlText_AddOne("global.$mouse$") +
                             KvlText_Unless("global.$mouse$", "EQ", 11, "notoff") + Print("mouse off at", Call("get_timer")) +
                             Do(Call("wallpaper_set_subscriptions", {Parsed("[]")})) + "notoff:\n" +
                             KvlText_Unless("global.$mouse$", "EQ", 21, "nomouse") + Print("paced end at", Call("get_timer")) + "nomouse:\n";
    const std::string on81 = KvlText_AddOne("global.$n81$") + KvlText_Unless("global.$n81$", "EQ", 2, "nophase") +
                             Do(Call("wallpaper_set_subscriptions", {Parsed(R"(["desktop_mouse","cpu"])")})) +
                             Print("mouse on at", Call("get_timer")) + KvlText_SetInt("global.$mouse$", 1) + "nophase:\n";
    CGameWriter writer = Game(create, step, 1200, on81);
    const VantorRunResult r = RunInNamespace(writer, true);
    const std::string& out = r.output;
    EXPECT_NE(r.exitCode, 9) << out;
    EXPECT_TRUE(Vantor_InOrder(
        out, {"array value caught Error in LiveWallpaper config definition. Unsupported value of property 'bad' of kind '2'.\n",
              "not an array caught Error in LiveWallpaper config definition. Expected array.\n",
              "not a struct caught Error in LiveWallpaper config definition. Array members should be objects.\n",
              "names caught Error in LiveWallpaper subscriptions definition. Array members should be strings.\n",
              "ev79 0 {\"colours\":{\"speed\":2.0},\"title\":\"hello\"}\n",
              "config {\"colours\":{\"speed\":2.0},\"title\":\"hello\"}\n"}))
        << out;
    // The writer's member order, numbers as reals.
    const std::string definition =
        R"({"value":[{"name":"colours","children":[{"name":"speed","value":2.0,"type":"range"}],"type":"section"},)"
        R"({"name":"title","value":"hello","type":"text"}],"type":"config_definition"})";
    const std::string config = R"({"value":{"colours":{"speed":2.0},"title":"hello"},"type":"config"})";
    auto subscriptions = [](const std::string& names) {
        return R"({"value":{"subscriber":"win_vantor","subscriptions":[)" + names + R"(]},"type":"subscriptions"})";
    };
    EXPECT_TRUE(Vantor_InOrder(out, {"Connecting to localhost:38183...\n", "host sent connected\n",
                                     "host got " + definition + "\n", "host got " + config + "\n"}))
        << out;

    // The update, the pair of one write (one frame), the split message
    // (whole, once, in a later frame), the reset.
    const int updated = FrameOf(out, "ev79 ", "{\"speed\":5.0,\"title\":\"from host\"}");
    const int first = FrameOf(out, "ev79 ", "{\"n\":1.0}"), second = FrameOf(out, "ev81 ", "{\"cpu\":0.5}");
    const int split = FrameOf(out, "ev79 ", "{\"split\":\"whole\"}");
    EXPECT_GT(updated, 0) << out;
    EXPECT_GT(first, updated) << out;
    EXPECT_EQ(second, first) << "two messages of one write in two frames\n" << out;
    EXPECT_GT(split, first) << out;
    EXPECT_EQ(Vantor_Count(out, "{\"split\":\"whole\"}\n"), 1) << out;
    EXPECT_TRUE(Vantor_InOrder(out, {"host sent split\n", "host sent reset\n", "ev79 ", " {\"colours\":{\"speed\":2.0},\"title\":\"hello\"}\n",
                                     "host got " + config + "\n"}))
        << out;

    // Timer-driven frames, then paced ones, both at 20 a second: ten frames
    // take about half a second either way, never the few milliseconds of
    // frames run back to back.
    EXPECT_TRUE(Vantor_InOrder(out, {"#######!!!!!####### Hooking Mouse Input\n", "mouse on at", "mouse off at", "paced end at"})) << out;
    const double on = After(out, "mouse on at "), off = After(out, "mouse off at "), end = After(out, "paced end at ");
    EXPECT_GT(off - on, 400000) << out;
    EXPECT_LT(off - on, 2000000) << out;
    EXPECT_GT(end - off, 400000) << out;
    EXPECT_LT(end - off, 2000000) << out;
    EXPECT_TRUE(Vantor_InOrder(out, {"host got " + subscriptions("\"desktop_mouse\",\"cpu\"") + "\n",
                                     "host got " + subscriptions("") + "\n"}))
        << out;

    // The out-of-range length drops the link; the next ping makes it again
    // and "connected" brings back everything kept; a number as an update
    // raises in the frame and ends the game.
    EXPECT_TRUE(Vantor_InOrder(out, {"host sent length -1\n", "host closed\n", "host accepted again\n", "host ping\n",
                                     "host got " + definition + "\n", "host got " + config + "\n",
                                     "host got " + subscriptions("") + "\n", "host sent number\n", "Error in LiveWallpaper config update. Expected object as argument.",
                                     "host closed\n", "host done\n"}))
        << out;
}

// Messages longer than 65,536 bytes both ways: the definition and the
// configuration go out whole in frames made to fit them, and an update as
// long comes in whole.
TEST_F(WallpaperGame, MessagesLongerThan64KiBGoOutAndComeInWhole)
{
    const std::string title(100000, 'w');
    const std::string create =
        Do(Call("wallpaper_set_config", {Parsed(R"([{"type":"text","name":"title","value":")" + title + R"("}])")}));
    const std::string config = "push.v builtin.$wallpaper_config$\n";
    const std::string step = SetGlobal("got", Call("struct_exists", {config, Str("got")})) +
                             KvlText_Unless("global.$got$", "EQ", 1, "notyet") +
                             Print("got length", Call("string_length", {Call("struct_get", {config, Str("got")})})) + KvlText_GameEnd(7) +
                             "notyet:\n";
    CGameWriter writer = Game(create, step, 1200);
    const VantorRunResult r = RunInNamespace(writer, true, "long");
    const std::string& out = r.output;
    ASSERT_EQ(r.exitCode, 7) << out.substr(0, 4000);
    EXPECT_TRUE(Vantor_InOrder(out, {"host sent connected\n",
                                     R"(host got {"value":[{"value":"<100000 w>","type":"text","name":"title"}],"type":"config_definition"})"
                                     "\n",
                                     R"(host got {"value":{"title":"<100000 w>"},"type":"config"})"
                                     "\n",
                                     "host sent long update\n", "got length 100000\n", "host closed\n"}))
        << out.substr(0, 4000);
}

// Without a host the game keeps running: the connection is refused at the
// start and again at the ping ten seconds later, and nothing else.
TEST_F(WallpaperGame, NoHostRefusedAtStartAndEachPing)
{
    const std::string step = Call("get_timer") + Num(11500000) + KvlText_Op("set.v.v", "GT") + KvlText_Op("bf", "waiting") +
                             KvlText_GameEnd(7) + "waiting:\n";
    CGameWriter writer = Game("", step, 30000);
    const VantorRunResult r = RunInNamespace(writer, false);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Connecting to localhost:38183...\n"), 2) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Error connecting socket to localhost:38183. Error code: -1, errno: "), 2) << r.output;
}

// The fuzz target's seeds: host messages framed by the link's own writer,
// after the byte that seeds the sizes of the pieces they come in.
TEST(WallpaperLinkSeeds, FramedByTheLinksWriter)
{
    auto framed = [](const std::vector<std::string>& texts) {
        std::vector<uint8_t> bytes;
        for (const std::string& t : texts) {
            const std::vector<uint8_t> f = WallpaperLink_Frame(t.data(), int(t.size()));
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        return bytes;
    };
    EXPECT_EQ(framed({"ab"}), (std::vector<uint8_t>{2, 0, 0, 0, 'a', 'b'}));
    auto seed = [&](uint8_t pieces, const std::vector<std::string>& texts) {
        std::vector<uint8_t> bytes = framed(texts);
        bytes.insert(bytes.begin(), pieces);
        return bytes;
    };
    const std::string big(70000, 'x');
    const std::vector<uint8_t> f = WallpaperLink_Frame(big.data(), int(big.size()));
    EXPECT_EQ(f.size(), big.size() + 4);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 4), (std::vector<uint8_t>{0x70, 0x11, 0x01, 0x00}));
    FuzzSeeds_CheckOrWrite(
        "wallpaper_link",
        {{"connected", seed(1, {R"({"type":"connected","value":{"speed":3}})"})},
         {"updates", seed(7, {R"({"type":"config_update","value":{"colours":{"speed":4},"title":"t"}})",
                             R"({"type":"subscription_data","value":{"cpu":0.25}})", R"({"type":"config_reset"})"})},
         {"odd", seed(200, {R"({"type":"config_update","value":7})", R"([1,2])", R"({"value":1})", "{", R"({"type":"other"})"})}});
}

} // namespace
} // namespace wallpaper_game_test
