// The http_* built-ins in a game run by vantor against a python3 peer on
// 127.0.0.1: every request answers at once with its id and ends in
// asynchronous event 62 with its result map; a body still downloading gives
// a progress map every frame; what is over a limit, unreachable or not
// http fails as the result map's status -1.
#include "tests/support/Command.h"
#include "tests/support/HttpServerPeer.h"
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace http_game_test {
namespace {

using namespace KvlExpr;

class HttpGame : public VantorGameTest {};

std::string Field(const char* key) { return Call("ds_map_find_value", {"push.v builtin.$async_load$\n", Str(key)}); }

// One object in a room of its own whose Create, asynchronous (62) and Step
// events are the three sources.
void AddHttpObject(CGameWriter& writer, const std::string& create, const std::string& async, const std::string& step)
{
    const int code = Vantor_AddCode(writer,
                                    ".code a_create\n" + create + KvlText_Op("exit.i") + ".code a_async\n" + async + KvlText_Op("exit.i") +
                                        ".code a_step\n" + step,
                                    false);
    WriterObject o;
    o.name = "o_http";
    o.events = {{EVENT_CREATE, 0, code}, {EVENT_STEP, 0, code + 2}, {EVENT_OTHER, 62, code + 1}};
    Vantor_AddOneRoom(writer, {o});
}

// A self-signed certificate for 127.0.0.1 and its key, made now in the
// folder as cert.pem and key.pem; false when openssl fails.
bool MakeCertificate(const std::string& dir)
{
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/key.pem' -out '" + dir +
                             "/cert.pem' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
    return std::system(make.c_str()) == 0;
}

TEST_F(HttpGame, RequestsEndInEvent62WithTheirResultMaps)
{
    const std::string www = dir + "/www";
    ASSERT_EQ(mkdir(www.c_str(), 0777), 0);
    std::ofstream(www + "/hello.txt", std::ios::binary) << "hello";
    // A body larger than the first response buffer, and one holding a zero byte.
    std::string big(200000, 'b');
    big.replace(big.size() - 3, 3, "end");
    std::ofstream(www + "/big.txt", std::ios::binary) << big;
    std::ofstream(www + "/zero.bin", std::ios::binary) << std::string("before\0after", 12);
    auto peer = HttpServerPeer::Special(www);
    ASSERT_GT(peer->Port(), 0);
    // Request k's id goes to global gk; "ftp" must start nothing.
    const std::vector<std::string> gets = {"hello.txt", "dup",          "nolength",   "http://127.0.0.1:1/",
                                           "slow",      "redirect/3",   "redirect/21", "bigheaders",
                                           "huge"};
    std::string create;
    int k = 0;
    for (const std::string& g : gets) {
        const std::string url = g.rfind("http", 0) == 0 ? g : peer->Url(g);
        create += SetGlobal("g" + std::to_string(k++), Call("http_get", {Str(url)}));
    }
    create += Print("ftp", Call("http_get", {Str("ftp://127.0.0.1/x")}));
    create += SetGlobal("g9", Call("http_post_string", {Str(peer->Url("echo")), Str("a=1&b=2")}));
    create += SetGlobal("g10", Call("http_get_file", {Str(peer->Url("hello.txt")), Str("dl/sub/hello.txt")}));
    // A header map asking for 10 of the buffer's 100 bytes; an empty
    // buffer as the target of the response.
    create += SetGlobal("m", Call("ds_map_create")) + Do(Call("ds_map_add", {Global("m"), Str("content-length"), Str("10")})) +
              Do(Call("ds_map_add", {Global("m"), Str("X-Test"), Str("yes")})) +
              SetGlobal("b", Call("buffer_create", {Num(100), Num(0), Num(1)})) +
              Do(Call("buffer_write", {Global("b"), Num(13), Str(std::string(100, 'x'))})) +
              SetGlobal("g11", Call("http_request", {Str(peer->Url("echo")), Str("POST"), Global("m"), Global("b")})) +
              SetGlobal("t", Call("buffer_create", {Num(16), Num(1), Num(1)})) +
              SetGlobal("g12", Call("http_request", {Str(peer->Url("hello.txt")), Str("GET"), Num(-1), Global("t")}));
    // A download that fails on the network writes no file.
    create += SetGlobal("g13", Call("http_get_file", {Str("http://127.0.0.1:1/"), Str("never/there.txt")}));
    create += SetGlobal("g14", Call("http_get", {Str(peer->Url("big.txt"))})) +
              SetGlobal("g15", Call("http_get", {Str(peer->Url("zero.bin"))}));
    // A negative Content-Length is ignored (the buffer's 20 bytes go), and
    // an entry holding a line break is left out.
    create += SetGlobal("m2", Call("ds_map_create")) + Do(Call("ds_map_add", {Global("m2"), Str("Content-Length"), Str("-5")})) +
              Do(Call("ds_map_add", {Global("m2"), Str("X-Test"), Str("yes")})) +
              Do(Call("ds_map_add", {Global("m2"), Str("X-Evil"), Str("a\\r\\nX-Injected: 1")})) +
              SetGlobal("b2", Call("buffer_create", {Num(20), Num(0), Num(1)})) +
              Do(Call("buffer_write", {Global("b2"), Num(13), Str(std::string(20, 'y'))})) +
              SetGlobal("g16", Call("http_request", {Str(peer->Url("echo")), Str("POST"), Global("m2"), Global("b2")}));
    for (int i = 0; i <= 16; ++i) create += Print("id" + std::to_string(i), Global("g" + std::to_string(i)));
    create += DoNums("http_set_connect_timeout", {0}) + Print("timeout_low", Call("http_get_connect_timeout")) +
              DoNums("http_set_connect_timeout", {1000000}) + Print("timeout_high", Call("http_get_connect_timeout")) +
              Print("crossorigin", Call("string_length", {Call("http_get_request_crossorigin")}));
    create += KvlText_SetInt("global.$done$", 0) + KvlText_SetInt("global.$steps$", 0);

    const std::string async =
        SetGlobal("st", Field("status")) + KvlText_Unless("global.$st$", "EQ", 1, "final") +
        Do(Call("show_debug_message", {Str("progress {0} {1} {2}"), Field("id"), Field("contentLength"), Field("url")})) +
        KvlText_Op("exit.i") + "final:\n" +
        Do(Call("show_debug_message", {Str("event {0} {1} {2} {3}"), Field("id"), Field("status"), Field("http_status"),
                                       Call("string_copy", {Call("string", {Field("result")}), Num(1), Num(40)})})) +
        Do(Call("show_debug_message", {Str("hdr {0} {1} {2} {3}"), Field("id"),
                                       Call("ds_map_find_value", {Field("response_headers"), Str("X-Dup")}),
                                       Call("ds_map_find_value", {Field("response_headers"), Str("X-Got-x-test")}),
                                       Call("ds_map_find_value", {Field("response_headers"), Str("X-Got-x-injected")})})) +
        Do(Call("show_debug_message", {Str("text {0} {1} {2}"), Field("id"), Call("string_length", {Call("string", {Field("result")})}),
                                       Call("string_copy", {Call("string", {Field("result")}), Num(199998), Num(3)})})) +
        KvlText_AddOne("global.$done$");
    const std::string step = KvlText_CountTo("global.$steps$", 3000, "ending") + KvlText_Unless("global.$done$", "LT", 17, "ending") +
                             KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(7) + KvlText_Op("exit.i");
    CGameWriter writer;
    AddHttpObject(writer, create, async, step);
    const VantorRunResult r = runGame(writer);
    ASSERT_EQ(r.exitCode, 7) << r.output;

    // Ids: consecutive, read back from the lines "id<k> <id>".
    std::vector<int> ids;
    for (int i = 0; i <= 16; ++i) {
        const std::string label = "id" + std::to_string(i) + " ";
        const size_t at = r.output.find("\n" + label);
        ASSERT_NE(at, std::string::npos) << label << r.output;
        ids.push_back(std::atoi(r.output.c_str() + at + 1 + label.size()));
        if (i > 0) {
            EXPECT_EQ(ids[i], ids[i - 1] + 1) << r.output;
        }
    }
    auto id = [&](int i) { return std::to_string(ids[size_t(i)]); };
    struct Row {
        int request;
        std::string line;   // the event line after "event <id> "
    };
    const std::vector<Row> rows = {
        {0, "0 200 hello"},
        {1, "0 200 dup"},
        {2, "0 200 " + std::string(40, 'n')},
        {3, "-1 200 "},
        {4, "0 200 " + std::string(40, 's')},
        {5, "0 200 arrived"},
        {6, "-1 302 "},
        {7, "-1 200 "},
        {8, "-1 200 "},
        {9, "0 200 POST 7 a=1&b=2"},
        {11, "0 200 POST 10 xxxxxxxxxx"},
        {12, "0 200 5"},
        {14, "0 200 " + std::string(40, 'b')},
        {15, "0 200 before"},
        {16, "0 200 POST 20 " + std::string(20, 'y')},
    };
    for (const Row& row : rows) EXPECT_EQ(Vantor_Count(r.output, "\nevent " + id(row.request) + " " + row.line + "\n"), 1) << row.line << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\nevent "), 17) << r.output;
    // The large body arrives whole; a text stops at the body's first zero byte.
    EXPECT_EQ(Vantor_Count(r.output, "\ntext " + id(14) + " 200000 end\n"), 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\ntext " + id(15) + " 6 \n"), 1) << r.output;
    // The repeated header keeps its first value; the request's own headers
    // reached the server.
    EXPECT_NE(r.output.find("\nhdr " + id(1) + " first undefined undefined\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nhdr " + id(11) + " undefined yes undefined\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nhdr " + id(16) + " undefined yes undefined\n"), std::string::npos) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "http_request: 1 header entries holding a line break left out"), 1) << r.output;
    // Bodies still downloading report every frame: announced, and not.
    EXPECT_GE(Vantor_Count(r.output, "\nprogress " + id(4) + " 30000 " + peer->Url("slow") + "\n"), 1) << r.output;
    EXPECT_GE(Vantor_Count(r.output, "\nprogress " + id(2) + " -1 " + peer->Url("nolength") + "\n"), 1) << r.output;
    // The file went into the save area, two new folder levels deep.
    EXPECT_EQ(Vantor_Count(r.output, "\nevent " + id(10) + " 0 200 "), 1) << r.output;
    const std::string found = Command_Output("find '" + dir + "' -path '*/dl/sub/hello.txt'");
    ASSERT_FALSE(found.empty()) << r.output;
    EXPECT_EQ(Vantor_ReadFile(found.substr(0, found.find('\n'))), "hello");
    // The failed download's result is still its path; no file is written.
    EXPECT_EQ(Vantor_Count(r.output, "\nevent " + id(13) + " -1 200 "), 1) << r.output;
    EXPECT_TRUE(Command_Output("find '" + dir + "' -name there.txt").empty());
    EXPECT_EQ(Vantor_Count(r.output, "\nHttpError:InternetConnect: "), 2) << r.output;
    EXPECT_NE(r.output.find("\nftp -1\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\ntimeout_low 1\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\ntimeout_high 600000\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\ncrossorigin 0\n"), std::string::npos) << r.output;
}

// https against a peer whose certificate was made now: refused while it is
// not trusted (TLS is verified by default), accepted once VANTOR_CA_FILE
// names it.
TEST_F(HttpGame, ASelfSignedCertificateIsRefusedUntilTrusted)
{
    const std::string www = dir + "/www";
    ASSERT_EQ(mkdir(www.c_str(), 0777), 0);
    std::ofstream(www + "/hello.txt", std::ios::binary) << "hello";
    // A body larger than the first response buffer, and one holding a zero byte.
    std::string big(200000, 'b');
    big.replace(big.size() - 3, 3, "end");
    std::ofstream(www + "/big.txt", std::ios::binary) << big;
    std::ofstream(www + "/zero.bin", std::ios::binary) << std::string("before\0after", 12);
    ASSERT_TRUE(MakeCertificate(dir));
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    auto peer = HttpServerPeer::Special(www, cert, key);
    ASSERT_GT(peer->Port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(peer->Port()) + "/hello.txt";
    CGameWriter writer;
    // Progress maps (status 1) are passed over; the result ends the game.
    const std::string async = SetGlobal("st", Field("status")) + KvlText_Unless("global.$st$", "EQ", 1, "final") + KvlText_Op("exit.i") +
                              "final:\n" +
                              Do(Call("show_debug_message", {Str("event {0} {1} {2}"), Field("status"), Field("http_status"),
                                                             Field("result")})) +
                              KvlText_GameEnd(7);
    const std::string step = KvlText_CountTo("global.$steps$", 1200, "ending") + KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(3);
    AddHttpObject(writer, KvlText_SetInt("global.$steps$", 0) + Do(Call("http_get", {Str(url)})), async, step);
    const std::string game = saveGame(writer);
    const VantorRunResult refused = run({"-game", game});
    ASSERT_EQ(refused.exitCode, 7) << refused.output;
    EXPECT_NE(refused.output.find("\nevent -1 200 \n"), std::string::npos) << refused.output;
    EXPECT_EQ(Vantor_Count(refused.output, "\nHttpError:HttpSendRequest: "), 1) << refused.output;
    const VantorRunResult trusted = run({"-game", game}, 60, {{"VANTOR_CA_FILE", cert}});
    ASSERT_EQ(trusted.exitCode, 7) << trusted.output;
    EXPECT_NE(trusted.output.find("\nevent 0 200 hello\n"), std::string::npos) << trusted.output;
    EXPECT_EQ(Vantor_Count(trusted.output, "HttpError:"), 0) << trusted.output;
}

// Port 443 speaks TLS whatever the scheme says: in a network namespace of
// its own (where the port may be taken) a TLS peer on 127.0.0.1:443 answers
// "http://127.0.0.1:443/" and "https://127.0.0.1/" once its certificate is
// trusted; plain HTTP would get no answer from it. Untrusted, both are
// refused for the certificate.
TEST_F(HttpGame, Port443SpeaksTls)
{
    if (std::system("unshare -rn true 2>/dev/null") != 0) GTEST_SKIP() << "user and network namespaces are refused here";
    const std::string www = dir + "/www";
    ASSERT_EQ(mkdir(www.c_str(), 0777), 0);
    std::ofstream(www + "/hello.txt", std::ios::binary) << "hello";
    ASSERT_TRUE(MakeCertificate(dir));
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    CGameWriter writer;
    // Each final result prints its line; the second ends the game.
    const std::string async = SetGlobal("st", Field("status")) + KvlText_Unless("global.$st$", "EQ", 1, "final") + KvlText_Op("exit.i") +
                              "final:\n" +
                              Do(Call("show_debug_message", {Str("event {0} {1} {2} {3}"), Field("id"), Field("status"),
                                                             Field("http_status"), Field("result")})) +
                              KvlText_AddOne("global.$done$") + KvlText_Unless("global.$done$", "EQ", 2, "more") + KvlText_GameEnd(7) +
                              "more:\n";
    const std::string step = KvlText_CountTo("global.$steps$", 1200, "ending") + KvlText_Op("exit.i") + "ending:\n" + KvlText_GameEnd(3);
    const std::string create = KvlText_SetInt("global.$steps$", 0) + KvlText_SetInt("global.$done$", 0) +
                               Print("plain443", Call("http_get", {Str("http://127.0.0.1:443/hello.txt")})) +
                               Print("https", Call("http_get", {Str("https://127.0.0.1/hello.txt")}));
    AddHttpObject(writer, create, async, step);
    const std::string game = saveGame(writer);
    // The log is emptied before the peer starts: the second run finds the
    // first run's line in it otherwise, before its own peer's shell has
    // opened (and emptied) the file, and connects to nobody.
    const std::string script = "ip link set lo up || exit 3\n"
                               ": > peer.log\n"
                               "python3 -u " VANTOR_SOURCE_DIR "/tests/support/http_peer.py '" + www + "' '" + cert + "' '" + key +
                               "' 443 > peer.log 2>&1 &\n"
                               "peer=$!\n"
                               "n=0; while ! grep -q ' port 443 ' peer.log; do n=$((n+1)); [ $n -gt 200 ] && exit 4; sleep 0.05; done\n"
                               "\"$0\" \"$@\"\ncode=$?\nkill $peer\nwait $peer\nexit $code\n";
    const std::vector<std::string> prefix = {"unshare", "-rn", "sh", "-c", script};
    const VantorRunResult refused = run({"-game", game}, 60, {}, prefix);
    ASSERT_EQ(refused.exitCode, 7) << refused.output;
    const std::string first = refused.output.substr(refused.output.find("\nplain443 ") + 10);
    const int plainId = std::atoi(first.c_str());
    EXPECT_NE(refused.output.find("\nhttps " + std::to_string(plainId + 1) + "\n"), std::string::npos) << refused.output;
    for (int id : {plainId, plainId + 1})
        EXPECT_NE(refused.output.find("\nevent " + std::to_string(id) + " -1 200 \n"), std::string::npos) << refused.output;
    EXPECT_EQ(Vantor_Count(refused.output, "\nHttpError:HttpSendRequest: SSL certificate problem"), 2) << refused.output;
    const VantorRunResult trusted = run({"-game", game}, 60, {{"VANTOR_CA_FILE", cert}}, prefix);
    ASSERT_EQ(trusted.exitCode, 7) << trusted.output;
    for (int id : {plainId, plainId + 1})
        EXPECT_NE(trusted.output.find("\nevent " + std::to_string(id) + " 0 200 hello\n"), std::string::npos) << trusted.output;
    EXPECT_EQ(Vantor_Count(trusted.output, "HttpError:"), 0) << trusted.output;
}

// In a live wallpaper every http_* built-in raises its error and starts
// nothing.
TEST_F(HttpGame, EachBuiltinRaisesInALiveWallpaper)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> calls = {
        {"http_get", {Str("http://127.0.0.1:1/")}},
        {"http_post_string", {Str("http://127.0.0.1:1/"), Str("a")}},
        {"http_get_file", {Str("http://127.0.0.1:1/"), Str("f.txt")}},
        {"http_request", {Str("http://127.0.0.1:1/"), Str("GET"), Num(-1), Str("")}},
        {"http_get_request_crossorigin", {}},
        {"http_set_request_crossorigin", {Num(0)}},
        {"http_get_connect_timeout", {}},
        {"http_set_connect_timeout", {Num(5)}},
    };
    const std::string unhook = KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v");
    std::string body;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string k = std::to_string(i);
        body += KvlText_PushInt(-1) + KvlText_Op("push.i", "@catch" + k) + KvlText_Op("conv.i.v") + KvlText_Op("call.i", "@@try_hook@@(2)") +
                KvlText_Op("popz.v") + Do(Call(calls[i].first, calls[i].second)) + unhook + KvlText_Say("no error " + calls[i].first) +
                KvlText_Op("b", "after" + k) + "catch" + k + ":\n" + KvlText_Op("pop.v.v", "local.$e$") + unhook +
                KvlText_Op("call.i", "@@finish_catch@@(0)") + KvlText_Op("popz.v") +
                Print("caught", Call("struct_get", {"push.l.v local.$e$\n", Str("message")})) + "after" + k + ":\n";
    }
    CGameWriter writer;
    const int code = Vantor_AddCode(writer, ".code w_create locals=1\n" + body + KvlText_GameEnd(7) + KvlText_Op("exit.i"), false);
    WriterObject o;
    o.name = "o_wallpaper";
    o.events = {{EVENT_CREATE, 0, code}};
    Vantor_AddOneRoom(writer, {o});
    const VantorRunResult r = runGame(writer, {"-wallpaper"});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    std::vector<std::string> want;
    for (const auto& c : calls) want.push_back("caught Error :: " + c.first + " invalid in a Live Wallpaper");
    EXPECT_TRUE(Vantor_InOrder(r.output, want)) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "no error "), 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "HttpError:"), 0) << r.output;
}

} // namespace
} // namespace http_game_test
