// The network_* built-ins in games run by vantor, against python3 peers of
// the standard library and against each other on the loopback: the
// handshake, framing, servers and their clients, datagrams, reliable
// datagrams and networking event 68 with its maps.
#include "tests/support/KvlExpr.h"
#include "tests/support/KvlText.h"
#include "tests/support/NetPeer.h"
#include "tests/support/VantorRun.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace socket_game_test {
namespace {

using namespace KvlExpr;

class SocketGame : public VantorGameTest {
protected:
    // A game of one object: Create, Step (which ends the game after
    // maxSteps frames) and the networking event 68. Every event 68 prints
    // its map as "ev <json>" and, for data, "data <text of the buffer>";
    // a data message "END" ends the game with 7.
    CGameWriter Game(const std::string& create, const std::string& onEvent = "", const std::string& step = "", int maxSteps = 1800,
                     bool endOnEnd = true)
    {
        const std::string load = "push.v builtin.$async_load$\n";
        const std::string async = Print("ev", Call("json_encode", {load})) + SetGlobal("t", Call("ds_map_find_value", {load, Str("type")})) +
                                  KeysInTheirOrder() + KvlText_Unless("global.$t$", "EQ", 3, "notdata") +
                                  SetGlobal("sz", Call("ds_map_find_value", {load, Str("size")})) +
                                  KvlText_Unless("global.$sz$", "GT", 0, "notdata") +
                                  SetGlobal("d", Call("buffer_read", {Call("ds_map_find_value", {load, Str("buffer")}), Num(13)})) +
                                  Print("data", Global("d")) + SetGlobal("e", Call("string_pos", {Str("END"), Global("d")})) +
                                  KvlText_Unless("global.$e$", "EQ", endOnEnd ? 1 : -1, "notdata") + KvlText_GameEnd(7) + "notdata:\n" +
                                  onEvent;
        const std::string steps = step + KvlText_CountTo("global.$steps$", maxSteps, "ending") + KvlText_Op("exit.i") + "ending:\n" +
                                  KvlText_Say("out of time") + KvlText_GameEnd(9) + KvlText_Op("exit.i");
        CGameWriter writer;
        const int code = Vantor_AddCode(writer,
                                        ".code n_create locals=2\n" + KvlText_SetInt("global.$steps$", 0) + create + KvlText_Op("exit.i") +
                                            ".code n_async locals=2\n" + async + KvlText_Op("exit.i") + ".code n_step locals=2\n" + steps,
                                        false);
        WriterObject o;
        o.name = "o_net";
        o.events = {{EVENT_CREATE, 0, code}, {EVENT_OTHER, 68, code + 1}, {EVENT_STEP, 0, code + 2}};
        Vantor_AddOneRoom(writer, {o});
        return writer;
    }
    // The event's map copied key by key into a new map in the order each
    // type's keys are added (a "?" key only when the event has it); says
    // "keys as added" when the copy encodes as the event does, else "keys
    // differ" with the copy's text. Missing, extra or retyped keys differ.
    static std::string KeysInTheirOrder()
    {
        const std::string load = "push.v builtin.$async_load$\n";
        const std::vector<std::pair<int, std::vector<std::string>>> orders = {
            {1, {"type", "id", "socket", "port", "other_port", "ip"}},
            {2, {"type", "id", "socket", "port", "other_port", "ip"}},
            {3, {"type", "id", "size", "server?", "buffer", "ip", "port", "message_type?"}},
            {4, {"type", "socket", "id", "succeeded", "ip", "port"}},
        };
        std::string out = SetGlobal("km", Call("ds_map_create"));
        int label = 0;
        for (const auto& [type, keys] : orders) {
            const std::string next = "keysnot" + std::to_string(type);
            out += KvlText_Unless("global.$t$", "EQ", type, next);
            for (std::string key : keys) {
                const bool optional = key.back() == '?';
                if (optional) key.pop_back();
                const std::string skip = "keyskip" + std::to_string(label++);
                if (optional)
                    out += SetGlobal("kh", Call("ds_map_exists", {load, Str(key)})) + KvlText_Unless("global.$kh$", "EQ", 1, skip);
                out += Do(Call("ds_map_add", {Global("km"), Str(key), Call("ds_map_find_value", {load, Str(key)})})) + skip + ":\n";
            }
            out += next + ":\n";
        }
        out += SetGlobal("kj", Call("json_encode", {Global("km")})) + Do(Call("ds_map_destroy", {Global("km")})) +
               KvlText_Op("push.v", "global.$kj$") + Call("json_encode", {load}) + KvlText_Op("set.v.v", "EQ") + KvlText_Op("bf", "keysdiffer") +
               KvlText_Say("keys as added") + KvlText_Op("b", "keysdone") + "keysdiffer:\n" + Print("keys differ", Global("kj")) + "keysdone:\n";
        return out;
    }
    // Every event of the output passed the check above.
    static void ExpectKeysInTheirOrder(const std::string& output)
    {
        EXPECT_EQ(Vantor_Count(output, "keys differ"), 0) << output;
        EXPECT_EQ(Vantor_Count(output, "keys as added\n"), Vantor_Count(output, "\nev {")) << output;
        EXPECT_GT(Vantor_Count(output, "\nev {"), 0) << output;
    }
    static std::string Buffer(const std::string& global, const std::string& text)
    {
        return SetGlobal(global, Call("buffer_create", {Num(16), Num(1), Num(1)})) +
               Do(Call("buffer_write", {Global(global), Num(13), Str(text)}));
    }
    // code runs in the Step event of frame k only.
    static std::string AtStep(int k, const std::string& code)
    {
        const std::string label = "notstep" + std::to_string(k);
        return KvlText_Unless("global.$steps$", "EQ", k, label) + code + label + ":\n";
    }
    // Sends the text as a framed message on the socket; prints the result.
    static std::string SendText(const std::string& label, const std::string& socket, const std::string& text)
    {
        return Buffer("sendbuf", text) + Print(label, Call("network_send_packet", {socket, Global("sendbuf"), Num(double(text.size()))})) +
               Do(Call("buffer_delete", {Global("sendbuf")}));
    }
    // value, or "caught <message>" when it raises; k names the labels.
    static std::string Try(int k, const std::string& label, const std::string& value)
    {
        const std::string n = std::to_string(k);
        const std::string unhook = KvlText_Op("call.i", "@@try_unhook@@(0)") + KvlText_Op("popz.v");
        return KvlText_PushInt(-1) + KvlText_Op("push.i", "@catch" + n) + KvlText_Op("conv.i.v") + KvlText_Op("call.i", "@@try_hook@@(2)") +
               KvlText_Op("popz.v") + Print(label, value) + unhook + KvlText_Op("b", "after" + n) + "catch" + n + ":\n" +
               KvlText_Op("pop.v.v", "local.$e$") + unhook + KvlText_Op("call.i", "@@finish_catch@@(0)") + KvlText_Op("popz.v") +
               Print(label + " caught", Call("struct_get", {"push.l.v local.$e$\n", Str("message")})) + "after" + n + ":\n";
    }
};

// Framed messages from a python peer: cut from one write, joined over two,
// the oversized one skipped, raw bytes dropped, an empty one; datagrams
// raw and framed; a client answering with wrong tags dropped unseen.
TEST_F(SocketGame, FramingAgainstAPythonPeer)
{
    const int udpPort = NetPeer_FreePort(SOCK_DGRAM);
    const int serverPort = NetPeer_FreePort(), limitedPort = NetPeer_FreePort();
    NetPeer peer(dir, {"framing", std::to_string(udpPort), std::to_string(serverPort), std::to_string(limitedPort)});
    ASSERT_GT(peer.Port(), 0) << peer.Output();
    const std::string create = SetGlobal("s", Call("network_create_socket", {Num(0)})) +
                               Print("limit", Call("network_set_config", {Num(8), Global("s"), Num(100)})) +
                               Print("connect", Call("network_connect", {Global("s"), Str("127.0.0.1"), Num(peer.Port())})) +
                               SetGlobal("u", Call("network_create_socket_ext", {Num(1), Num(udpPort)})) + Print("udp", Global("u")) +
                               SetGlobal("srv", Call("network_create_server", {Num(0), Num(serverPort), Num(4)})) +
                               Print("server", Global("srv")) +
                               Print("limited", Call("network_create_server", {Num(0), Num(limitedPort), Num(1)})) + Buffer("b", "hello") +
                               Print("sent", Call("network_send_packet", {Global("s"), Global("b"), Num(5)}));
    CGameWriter writer = Game(create);
    const VantorRunResult r = runGame(writer);
    const std::string seen = peer.Wait();
    ASSERT_EQ(r.exitCode, 7) << r.output << seen;
    EXPECT_TRUE(Vantor_InOrder(seen, {"answer True\n", "got hello\n", "greeting True\n", "wrong tags closed True\n"})) << seen;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"connect 0\n", "udp 1\n", "server 2\n", "limited 3\n", "sent 17\n"})) << r.output;
    // The server of one client: a client dropped for its answer (with more
    // bytes behind it in the same read) and one whose greeting could not be
    // sent (it reset first) each free their place and their slot, so the
    // next client is greeted in the same slot; the one after it is refused
    // with the six bytes and no event.
    EXPECT_TRUE(Vantor_InOrder(seen, {"limited greeting True\n", "wrong tags with more closed True\n", "reset before it was accepted True\n",
                                      "first greeted True\n",
                                      "second got b'TW:BYE'\n"}))
        << seen;
    EXPECT_EQ(Vantor_Count(r.output, "ERROR: login failed\n"), 2) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "send error\n"), 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Client Refused: ::ffff:127.0.0.1\n"), 1) << r.output;
    const std::regex connected("Client\\(([0-9]+)\\) Connected: ");
    std::vector<std::string> slots;
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), connected), end; it != end; ++it) slots.push_back((*it)[1]);
    // The wrong-tags client of the first server, then those of the limited
    // one (a reset tried again adds one), all in the slot each left.
    ASSERT_GE(slots.size(), 4u) << r.output;
    EXPECT_EQ(std::count(slots.begin(), slots.end(), slots[0]), int(slots.size())) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"data one\n", "data two\n", "data split\n",
                                          "WARNING: Discarding 101 byte message on socket 0 - use network_set_config() to increase "
                                          "message size limit\n",
                                          "data after\n",
                                          "WARNING: Discarding malformed data on socket 0 - are you mixing raw/non-raw network APIs?\n",
                                          "data fresh\n", "\"size\":0.0", "data 12345\n", "data udp\n", "ERROR: login failed\n", "data END\n"}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "data split\n"), 1) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\"type\":1.0"), 0) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\"type\":3.0"), 9) << r.output;
    ExpectKeysInTheirOrder(r.output);
}

const std::string kNetLoad = "push.v builtin.$async_load$\n";
std::string NetField(const char* key) { return Call("ds_map_find_value", {kNetLoad, Str(key)}); }

// The events a game printed as "ev <json of async_load>", in order: each
// key with its value as printed (numbers as "3.0", texts without quotes).
using NetEvent = std::map<std::string, std::string>;
std::vector<NetEvent> Events(const std::string& output)
{
    std::vector<NetEvent> out;
    const std::regex pair("\"([a-z_]+)\":(\"([^\"]*)\"|[-0-9.]+)");
    for (size_t at = output.find("\nev {"); at != std::string::npos; at = output.find("\nev {", at + 1)) {
        const std::string line = output.substr(at + 4, output.find('\n', at + 1) - at - 4);
        NetEvent e;
        for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it)
            e[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
        out.push_back(e);
    }
    return out;
}
int Number(const NetEvent& e, const std::string& key) { return e.count(key) ? int(std::stod(e.at(key))) : -1000; }
std::vector<NetEvent> OfType(const std::vector<NetEvent>& events, int type)
{
    std::vector<NetEvent> out;
    for (const NetEvent& e : events)
        if (Number(e, "type") == type) out.push_back(e);
    return out;
}

// A server game and a client game: the handshake, then type 1 with the
// client's address and both ports; framed messages both ways in order; the
// client leaving gives type 2 with the same values.
TEST_F(SocketGame, TwoGamesConnectTalkAndPart)
{
    const int port = NetPeer_FreePort();
    const std::string echo = KvlText_Unless("global.$t$", "EQ", 3, "noecho") +
                             Print("echo", Call("network_send_packet", {NetField("id"), NetField("buffer"), NetField("size")})) + "noecho:\n" +
                             KvlText_Unless("global.$t$", "EQ", 2, "nobye") + KvlText_GameEnd(7) + "nobye:\n";
    CGameWriter server = Game(Print("server", Call("network_create_server", {Num(0), Num(port), Num(4)})), echo, "", 1800, false);
    const std::string serverFile = saveGame(server, "server.win");
    const std::string serverDir = dir + "/server";
    ASSERT_EQ(mkdir(serverDir.c_str(), 0777), 0);
    const pid_t serverPid = Vantor_Start(serverDir, {"-game", serverFile});
    const std::string client = SetGlobal("s", Call("network_create_socket", {Num(0)})) + KvlText_SetInt("global.$done$", 0);
    // The server may still be starting: one connect a frame until it answers.
    const std::string connect = KvlText_Unless("global.$done$", "EQ", 0, "connected") +
                                SetGlobal("c", Call("network_connect", {Global("s"), Str("127.0.0.1"), Num(port)})) +
                                KvlText_Unless("global.$c$", "EQ", 0, "connected") + KvlText_SetInt("global.$done$", 1) +
                                Print("connect", Global("c")) + SendText("sent", Global("s"), "c1") + SendText("sent", Global("s"), "c2") +
                                SendText("sent", Global("s"), "END") + "connected:\n";
    CGameWriter clientGame = Game(client + Do(Call("network_set_config", {Num(0), Num(5000)})), "", connect);
    const VantorRunResult c = runGame(clientGame);
    int status = 0;
    waitpid(serverPid, &status, 0);
    const VantorRunResult s = Vantor_Result(serverDir, status);
    ASSERT_EQ(c.exitCode, 7) << c.output << s.output;
    ASSERT_EQ(s.exitCode, 7) << s.output << c.output;
    EXPECT_TRUE(Vantor_InOrder(c.output, {"connect 0\n", "sent 14\n", "sent 14\n", "sent 15\n", "data c1\n", "data c2\n", "data END\n"}))
        << c.output;
    EXPECT_TRUE(Vantor_InOrder(s.output, {"server 0\n", "\"type\":1.0", "data c1\n", "echo 14\n", "data c2\n", "echo 14\n", "data END\n",
                                          "echo 15\n", "\"type\":2.0"}))
        << s.output;
    const std::vector<NetEvent> events = Events(s.output);
    const std::vector<NetEvent> joined = OfType(events, 1), left = OfType(events, 2);
    ASSERT_EQ(joined.size(), 1u) << s.output;
    ASSERT_EQ(left.size(), 1u) << s.output;
    for (const NetEvent& e : {joined[0], left[0]}) {
        EXPECT_EQ(Number(e, "port"), port) << s.output;
        EXPECT_EQ(Number(e, "id"), 0) << s.output;
        EXPECT_EQ(Number(e, "socket"), 1) << s.output;
        EXPECT_EQ(e.at("ip"), "::ffff:127.0.0.1") << s.output;
    }
    ExpectKeysInTheirOrder(s.output);
    ExpectKeysInTheirOrder(c.output);
    EXPECT_GT(Number(joined[0], "other_port"), 0) << s.output;
    EXPECT_EQ(Number(left[0], "other_port"), Number(joined[0], "other_port")) << s.output;
}

// Every (id, socket) of the type-1 events in the output.
std::vector<std::pair<int, int>> Connections(const std::string& output)
{
    std::vector<std::pair<int, int>> out;
    for (const NetEvent& e : OfType(Events(output), 1)) out.push_back({Number(e, "id"), Number(e, "socket")});
    return out;
}

// Servers and clients in one game: a raw server with a raw client; a framed
// client of a raw server failing after the time-out; a limit of 2 refusing
// the third client until one leaves; connects to a closed port, synchronous
// and not; a destroyed server freeing its slot and its clients'.
TEST_F(SocketGame, ServersAndClientsInOneGame)
{
    const int rawPort = NetPeer_FreePort(), limitedPort = NetPeer_FreePort(), closedPort = NetPeer_FreePort(),
              threePort = NetPeer_FreePort();
    auto connect = [](const std::string& label, const std::string& global, const std::string& how, int port) {
        return SetGlobal(global, Call("network_create_socket", {Num(0)})) + Print(label + " id", Global(global)) +
               Print(label, Call(how, {Global(global), Str("127.0.0.1"), Num(port)}));
    };
    const std::string create =
        Do(Call("network_set_config", {Num(0), Num(1000)})) +
        SetGlobal("R", Call("network_create_server_raw", {Num(0), Num(rawPort), Num(8)})) + Print("raw server", Global("R")) +
        connect("raw client", "c", "network_connect_raw", rawPort) + Buffer("hi", "hi") +
        Print("raw sent", Call("network_send_raw", {Global("c"), Global("hi"), Num(2)})) +
        connect("framed to raw", "f", "network_connect", rawPort) +
        SetGlobal("L", Call("network_create_server", {Num(0), Num(limitedPort), Num(2)})) + Print("limited server", Global("L")) +
        connect("a1", "a1", "network_connect", limitedPort) + connect("a2", "a2", "network_connect", limitedPort) +
        connect("a3", "a3", "network_connect", limitedPort) + connect("closed sync", "d", "network_connect", closedPort) +
        connect("closed async", "x", "network_connect_async", closedPort);
    std::string three = SetGlobal("T", Call("network_create_server_raw", {Num(0), Num(threePort), Num(8)})) + Print("three server", Global("T"));
    for (int i = 1; i <= 3; ++i) three += connect("t" + std::to_string(i), "t" + std::to_string(i), "network_connect_raw", threePort);
    std::string after = Do(Call("network_destroy", {Global("T")}));
    for (int i = 1; i <= 5; ++i) after += Print("new", Call("network_create_socket", {Num(0)}));
    // Two datagram sockets: the higher one's datagram is sent first; the
    // lower slot is read first.
    const int lowPort = NetPeer_FreePort(SOCK_DGRAM), highPort = NetPeer_FreePort(SOCK_DGRAM), datagramServerPort = NetPeer_FreePort(SOCK_DGRAM);
    const std::string datagrams = SetGlobal("u1", Call("network_create_socket_ext", {Num(1), Num(lowPort)})) +
                                  SetGlobal("u2", Call("network_create_socket_ext", {Num(1), Num(highPort)})) + Buffer("first", "first") +
                                  Buffer("second", "second") +
                                  Do(Call("network_send_udp_raw", {Global("u1"), Str("127.0.0.1"), Num(highPort), Global("second"), Num(6)})) +
                                  Do(Call("network_send_udp_raw", {Global("u2"), Str("127.0.0.1"), Num(lowPort), Global("first"), Num(5)})) +
                                  // Empty datagrams to a socket and to a datagram server are
                                  // taken off their queues without an event; what follows arrives.
                                  Print("udp empty", Call("network_send_udp_raw", {Global("u1"), Str("127.0.0.1"), Num(highPort), Global("second"), Num(0)})) +
                                  SetGlobal("D", Call("network_create_server", {Num(1), Num(datagramServerPort), Num(4)})) +
                                  Print("server empty", Call("network_send_udp_raw", {Global("u2"), Str("127.0.0.1"), Num(datagramServerPort), Global("second"), Num(0)})) +
                                  Buffer("behind", "behind") +
                                  Do(Call("network_send_udp_raw", {Global("u2"), Str("127.0.0.1"), Num(datagramServerPort), Global("behind"), Num(6)})) +
                                  // Sizes past the buffer's 16 bytes are cut to them; a negative one sends nothing.
                                  Buffer("cut", "cut") +
                                  Print("udp raw cut", Call("network_send_udp_raw", {Global("u1"), Str("127.0.0.1"), Num(highPort), Global("cut"), Num(1000)})) +
                                  Print("udp framed cut", Call("network_send_udp", {Global("u1"), Str("127.0.0.1"), Num(highPort), Global("cut"), Num(1000)})) +
                                  Print("udp negative", Call("network_send_udp_raw", {Global("u1"), Str("127.0.0.1"), Num(highPort), Global("cut"), Num(-5)})) +
                                  Print("udp framed negative", Call("network_send_udp", {Global("u1"), Str("127.0.0.1"), Num(highPort), Global("cut"), Num(-5)}));
    // The same cut on the stream sends: a framed client of the limited
    // server and the raw client.
    const std::string streams = Print("packet cut", Call("network_send_packet", {Global("a2"), Global("hi"), Num(1000)})) +
                                Print("packet negative", Call("network_send_packet", {Global("a2"), Global("hi"), Num(-1)})) +
                                Print("raw cut", Call("network_send_raw", {Global("c"), Global("hi"), Num(1000)}));
    const std::string step = AtStep(5, Do(Call("network_destroy", {Global("a1")}))) + AtStep(30, datagrams + streams) +
                             AtStep(45, Do(Call("network_destroy", {Global("u1")})) + Do(Call("network_destroy", {Global("u2")})) +
                                       Do(Call("network_destroy", {Global("D")}))) +
                             AtStep(15, connect("a4", "a4", "network_connect_async", limitedPort)) + AtStep(60, three) +
                             AtStep(70, after) + AtStep(75, KvlText_GameEnd(7));
    CGameWriter writer = Game(create, "", step);
    const VantorRunResult r = runGame(writer);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"raw server 0\n", "raw client id 1\n", "raw client 0\n", "raw sent 2\n", "framed to raw id 2\n",
                                          "Socket(2): Handshake step 1 timed out", "framed to raw -1\n", "a1 0\n", "a2 0\n",
                                          "Client Refused: ::ffff:127.0.0.1\n", "a3 -1\n", "closed sync -1\n"}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Client Refused: "), 1) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"data first\n", "data second\n"})) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"udp raw cut 16\n", "udp framed cut 28\n", "udp negative -1\n", "udp framed negative -1\n",
                                          "data second\n", "data cut\n", "data cut\n"}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "data cut\n"), 2) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"packet cut 28\n", "packet negative -1\n", "raw cut 16\n"})) << r.output;
    int cutAtServers = 0;
    for (const NetEvent& e : OfType(Events(r.output), 3)) cutAtServers += e.count("server") && Number(e, "size") == 16;
    EXPECT_EQ(cutAtServers, 2) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"udp empty 0\n", "server empty 0\n", "data behind\n"})) << r.output;
    std::vector<int> atServer;
    for (const NetEvent& e : OfType(Events(r.output), 3))
        if (Number(e, "port") == highPort) atServer.push_back(Number(e, "size"));
    // What u1 read ("first") and what the datagram server read ("behind"), both from the higher socket.
    EXPECT_EQ(atServer, (std::vector<int>{5, 6})) << r.output;
    // What the higher socket read from the lower one: "second", then the two cut sends.
    std::vector<int> fromLow;
    for (const NetEvent& e : OfType(Events(r.output), 3))
        if (Number(e, "port") == lowPort) fromLow.push_back(Number(e, "size"));
    EXPECT_EQ(fromLow, (std::vector<int>{6, 16, 16})) << r.output;
    ExpectKeysInTheirOrder(r.output);
    // Only a server's clients name their server; only WebSocket data has a
    // message type.
    EXPECT_EQ(Vantor_Count(r.output, "\"server\":"), Vantor_Count(r.output, "data hi\n")) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "\"message_type\":"), 0) << r.output;
    // Type 4: succeeded, the target's address as SocketAddress_ToText writes it.
    const std::vector<NetEvent> results = OfType(Events(r.output), 4);
    ASSERT_EQ(results.size(), 2u) << r.output;
    EXPECT_EQ(Number(results[0], "succeeded"), 0) << r.output;
    EXPECT_EQ(Number(results[0], "port"), closedPort) << r.output;
    EXPECT_EQ(Number(results[1], "succeeded"), 1) << r.output;
    EXPECT_EQ(Number(results[1], "port"), limitedPort) << r.output;
    for (const NetEvent& e : results) {
        EXPECT_EQ(e.at("ip"), "127.0.0.1") << r.output;
        EXPECT_EQ(Number(e, "socket"), Number(e, "id")) << r.output;
    }
    // The raw client's bytes reach the raw server's client, tagged with the server.
    EXPECT_NE(r.output.find("\"server\":0.0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("data hi\n"), std::string::npos) << r.output;
    // Synchronous connects post nothing; the asynchronous ones post type 4.
    const std::vector<std::pair<int, int>> connections = Connections(r.output);
    std::vector<int> three_ids, limited;
    const int threeServer = std::atoi(r.output.c_str() + r.output.find("three server ") + 13);
    const int limitedServer = std::atoi(r.output.c_str() + r.output.find("limited server ") + 15);
    for (const auto& [server, socket] : connections) {
        if (server == threeServer) three_ids.push_back(socket);
        if (server == limitedServer) limited.push_back(socket);
    }
    // a1 and a2, then a4 after a1 left; the refused a3 never.
    EXPECT_EQ(limited.size(), 3u) << r.output;
    ASSERT_EQ(three_ids.size(), 3u) << r.output;
    three_ids.push_back(threeServer);
    std::sort(three_ids.begin(), three_ids.end());
    std::vector<int> created;
    for (size_t at = r.output.find("\nnew "); at != std::string::npos; at = r.output.find("\nnew ", at + 1))
        created.push_back(std::atoi(r.output.c_str() + at + 5));
    ASSERT_EQ(created.size(), 5u) << r.output;
    EXPECT_EQ(std::vector<int>(created.begin(), created.begin() + 4), three_ids) << r.output;
}

// The built-ins' checks and texts, one game: wrong kinds for a send, the
// options of network_send_raw, network_set_config, the connect built-ins'
// socket ids, the table's 1024 slots, freeing out of range, resolving.
TEST_F(SocketGame, BuiltinChecksAndTexts)
{
    const int serverPort = NetPeer_FreePort();
    int k = 0;
    auto attempt = [&](const std::string& label, const std::string& value) { return Try(k++, label, value); };
    std::string create = SetGlobal("srv", Call("network_create_server", {Num(0), Num(serverPort), Num(2)})) +
                         SetGlobal("tcp", Call("network_create_socket", {Num(0)})) +
                         SetGlobal("udp", Call("network_create_socket", {Num(1)})) + Buffer("b", "bytes");
    create += attempt("packet on server", Call("network_send_packet", {Global("srv"), Global("b"), Num(5)}));
    create += attempt("raw 3", Call("network_send_raw", {Global("tcp"), Global("b"), Num(5), Num(3)}));
    create += attempt("raw 4", Call("network_send_raw", {Global("tcp"), Global("b"), Num(5), Num(4)}));
    create += attempt("raw -4", Call("network_send_raw", {Global("tcp"), Global("b"), Num(5), Num(-4)}));
    create += attempt("raw text on tcp", Call("network_send_raw", {Global("tcp"), Global("b"), Num(5), Num(2)}));
    create += attempt("raw binary on tcp", Call("network_send_raw", {Global("tcp"), Global("b"), Num(5), Num(1)}));
    create += attempt("raw negative size", Call("network_send_raw", {Global("tcp"), Global("b"), Num(-5)}));
    create += attempt("udp on tcp", Call("network_send_udp", {Global("tcp"), Str("127.0.0.1"), Num(9), Global("b"), Num(5)}));
    create += attempt("udp no buffer", Call("network_send_udp", {Global("udp"), Str("127.0.0.1"), Num(9), Num(999), Num(5)}));
    create += attempt("config 2 server", Call("network_set_config", {Num(2), Global("srv")}));
    create += attempt("config 3 server", Call("network_set_config", {Num(3), Global("srv")}));
    create += attempt("config 5 server", Call("network_set_config", {Num(5), Global("srv"), Str("p")}));
    create += attempt("config 9", Call("network_set_config", {Num(9), Num(0)}));
    create += attempt("config 2 out of range", Call("network_set_config", {Num(2), Num(5000)}));
    create += attempt("connect 1024", Call("network_connect", {Num(1024), Str("127.0.0.1"), Num(1)}));
    create += attempt("connect free", Call("network_connect_raw", {Num(900), Str("127.0.0.1"), Num(1)}));
    create += attempt("connect server", Call("network_connect_async", {Global("srv"), Str("127.0.0.1"), Num(1)}));
    create += attempt("connect negative", Call("network_connect_raw_async", {Num(-1), Str("127.0.0.1"), Num(1)}));
    create += attempt("connect two arguments", Call("network_connect", {Global("tcp"), Str("127.0.0.1")}));
    create += attempt("server limit 1015", Call("network_create_server", {Num(0), Num(serverPort + 1), Num(1015)}));
    create += attempt("server limit 0", Call("network_create_server", {Num(0), Num(serverPort + 1), Num(0)}));
    create += attempt("bluetooth", Call("network_create_socket", {Num(2)}));
    create += attempt("broadcast no buffer", Call("network_send_broadcast", {Global("udp"), Num(9), Num(999), Num(5)}));
    create += attempt("broadcast on tcp", Call("network_send_broadcast", {Global("tcp"), Num(9), Global("b"), Num(5)}));
    create += attempt("resolve unknown", Call("network_resolve", {Str("no-such-host.invalid")}));
    create += attempt("resolve localhost", Call("network_resolve", {Str("localhost")}));
    create += Do(Call("network_destroy", {Num(1024)}));
    create += Do(Call("network_destroy", {Num(700)}));
    // The table: three slots are taken; 1021 more fill it.
    KvlTextLoop fill;
    fill.counter = "local.$i$";
    fill.bound = KvlText_PushInt(1021);
    fill.compare = "set.v.v";
    create += KvlText_Loop(fill, SetGlobal("last", Call("network_create_socket", {Num(0)})));
    create += Print("last", Global("last"));
    create += attempt("1025th", Call("network_create_socket", {Num(0)}));
    create += attempt("1025th server", Call("network_create_server", {Num(0), Num(serverPort + 2), Num(2)}));
    create += Do(Call("network_destroy", {Num(500)})) + attempt("reused", Call("network_create_socket", {Num(0)}));
    create += KvlText_GameEnd(7);
    CGameWriter writer = Game(create);
    const VantorRunResult r = runGame(writer);
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_TRUE(Vantor_InOrder(
        r.output,
        {"network_send_packet() - can only be used on TCP sockets (not servers)\n", "packet on server -1\n",
         "raw 3 caught network_send_raw() - Invalid combined use of network_send_binary and network_send_text\n",
         "raw 4 caught network_send_raw() - Invalid 'options' parameter\n", "raw -4 caught network_send_raw() - Invalid 'options' parameter\n",
         "raw text on tcp caught network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket\n",
         "raw binary on tcp caught network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket\n",
         "raw negative size -1\n", "network_send_udp() - can only send UDP on UDP sockets\n", "udp on tcp -1\n", "udp no buffer -1\n",
         "config 2 server caught unable to enable reliable UDP on a server it must be a socket\n",
         "config 3 server caught unable to disable reliable UDP on a server it must be a socket\n",
         "config 5 server caught unable to set WS Protocol on a server it must be a socket\n",
         "config 9 caught network_set_config : unknown parameter\n", "config 2 out of range 0\n", "connect 1024 caught Illegal socket index\n",
         "connect free caught Illegal socket index\n", "connect server caught Illegal socket index\n",
         "connect negative caught Illegal socket index\n", "connect two arguments caught Illegal argument count\n",
         "server limit 1015 caught Maximum number of clients for server must be less than 1014 on this platform\n",
         "server limit 0 caught Maximum number of clients for server cannot be less than 1\n",
         "bluetooth caught Error: Bluetooth not yet implemented\n", "broadcast no buffer caught Illegal Buffer ID\n",
         "network_send_broadcast - can only send broadcast on UDP sockets\n", "broadcast on tcp -1\n", "resolve unknown \n",
         "resolve localhost 127.0.0.1\n", "FreeSocket: Specified socket 1024 invalid\n", "last 1023\n",
         "1025th caught Cannot allocate any more sockets\n", "1025th server caught Cannot allocate anymore sockets\n", "reused 500\n"}))
        << r.output;
}

// A peer that writes the moment it accepts: the bytes wait in the socket
// until the asynchronous connect has been reported, so a game sees its
// type-4 event before any data of that socket.
TEST_F(SocketGame, AConnectingSocketIsReadOnlyAfterItsConnectEvent)
{
    NetPeer peer(dir, {"early"});
    ASSERT_GT(peer.Port(), 0) << peer.Output();
    const std::string create = SetGlobal("s", Call("network_create_socket", {Num(0)})) +
                               Print("connecting", Call("network_connect_raw_async", {Global("s"), Str("127.0.0.1"), Num(peer.Port())}));
    CGameWriter writer = Game(create);
    const VantorRunResult r = runGame(writer);
    const std::string seen = peer.Wait();
    ASSERT_EQ(r.exitCode, 7) << r.output << seen;
    EXPECT_NE(seen.find("sent early\n"), std::string::npos) << seen;
    const std::vector<NetEvent> events = Events(r.output);
    ASSERT_GE(events.size(), 2u) << r.output;
    EXPECT_EQ(Number(events[0], "type"), 4) << r.output;
    EXPECT_EQ(Number(events[0], "succeeded"), 1) << r.output;
    EXPECT_EQ(Number(events[1], "type"), 3) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"connecting ", "\"type\":4.0", "data END early\n"})) << r.output;
}

// In a live wallpaper each network_* built-in raises.
TEST_F(SocketGame, EachBuiltinRaisesInALiveWallpaper)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> calls = {
        {"network_create_socket", {Num(0)}},
        {"network_create_socket_ext", {Num(0), Num(0)}},
        {"network_create_server", {Num(0), Num(0), Num(1)}},
        {"network_create_server_raw", {Num(0), Num(0), Num(1)}},
        {"network_connect", {Num(0), Str("127.0.0.1"), Num(1)}},
        {"network_connect_raw", {Num(0), Str("127.0.0.1"), Num(1)}},
        {"network_connect_async", {Num(0), Str("127.0.0.1"), Num(1)}},
        {"network_connect_raw_async", {Num(0), Str("127.0.0.1"), Num(1)}},
        {"network_send_packet", {Num(0), Num(0), Num(1)}},
        {"network_send_raw", {Num(0), Num(0), Num(1)}},
        {"network_send_broadcast", {Num(0), Num(1), Num(0), Num(1)}},
        {"network_send_udp", {Num(0), Str("127.0.0.1"), Num(1), Num(0), Num(1)}},
        {"network_send_udp_raw", {Num(0), Str("127.0.0.1"), Num(1), Num(0), Num(1)}},
        {"network_resolve", {Str("localhost")}},
        {"network_destroy", {Num(0)}},
        {"network_set_timeout", {Num(0), Num(1), Num(1)}},
        {"network_set_config", {Num(0), Num(1)}},
    };
    std::string body;
    std::vector<std::string> want;
    for (size_t i = 0; i < calls.size(); ++i) {
        body += Try(int(i), calls[i].first, Call(calls[i].first, calls[i].second));
        want.push_back(calls[i].first + " caught Error :: " + calls[i].first + " invalid in a Live Wallpaper\n");
    }
    CGameWriter writer = Game(body + KvlText_GameEnd(7));
    const VantorRunResult r = runGame(writer, {"-wallpaper"});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, want)) << r.output;
}

// WebSocket servers of type 6 against python3 clients: the upgrade (the
// sample key of RFC 6455, a request in two writes, a refused Upgrade
// value); on a raw server a fragmented text message, a binary one, a ping
// and a close; on a framed server the handshake as binary messages.
TEST_F(SocketGame, WebSocketServersAgainstPythonClients)
{
    const int rawPort = NetPeer_FreePort(), framedPort = NetPeer_FreePort();
    const std::string create = SetGlobal("W", Call("network_create_server_raw", {Num(6), Num(rawPort), Num(8)})) +
                               SetGlobal("F", Call("network_create_server", {Num(6), Num(framedPort), Num(8)})) +
                               Print("servers", Call("string", {Global("F")})) +
                               // A client of this game's own raw server, through a ws URL.
                               SetGlobal("k", Call("network_create_socket", {Num(6)})) +
                               Print("ws client", Call("network_connect_raw_async", {Global("k"), Str("ws://127.0.0.1:" + std::to_string(rawPort) + "/"), Num(0)}));
    const std::string echo = KvlText_Unless("global.$t$", "EQ", 4, "notconnected") + Buffer("lb", "loop") +
                             Print("ws client sent", Call("network_send_raw", {Global("k"), Global("lb"), Num(4), Num(2)})) + "notconnected:\n" +
                             KvlText_Unless("global.$t$", "EQ", 3, "noecho") + SetGlobal("hs", Call("ds_map_exists", {kNetLoad, Str("server")})) +
                             KvlText_Unless("global.$hs$", "EQ", 1, "noecho") + SetGlobal("sv", NetField("server")) +
                             KvlText_Op("push.v", "global.$sv$") + KvlText_Op("push.v", "global.$W$") + KvlText_Op("set.v.v", "EQ") +
                             KvlText_Op("bf", "framedecho") +
                             Print("raw echo", Call("network_send_raw", {NetField("id"), NetField("buffer"), NetField("size"), NetField("message_type")})) +
                             KvlText_Op("b", "noecho") + "framedecho:\n" +
                             Print("framed echo", Call("network_send_packet", {NetField("id"), NetField("buffer"), NetField("size")})) + "noecho:\n";
    CGameWriter writer = Game(create, echo);
    const pid_t game = Vantor_Start(dir, {"-game", saveGame(writer)});
    usleep(500 * 1000);
    NetPeer peer(dir, {"ws", std::to_string(rawPort), std::to_string(framedPort)});
    const std::string seen = peer.Wait();
    int status = 0;
    waitpid(game, &status, 0);
    const VantorRunResult r = Vantor_Result(dir, status);
    ASSERT_EQ(r.exitCode, 7) << r.output << seen;
    EXPECT_TRUE(Vantor_InOrder(seen, {"sample accepted True\n", "capital refused True\n", "echo 'abcdef'\n", "echo b'bin'\n", "pong True\n",
                                      "greeting True\n", "reply True\n", "framed echo b'framed'\n", "closed in time True\n"}))
        << seen << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"WebSocket handshake completed, switching to WS protocol.\n",
                                          "WS handshake failed ('Upgrade' is not 'websocket').\n", "data abcdef\n", "raw echo 6\n",
                                          "data bin\n", "raw echo 3\n", "data framed\n", "framed echo 6\n",
                                          "Connection closed, error code 4001.\n", "data END\n"}))
        << r.output << seen;
    // The game's own ws client: connected (type 4), its text message
    // echoed by the raw server back to it.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"ws client 2\n", "\"succeeded\":1.0", "ws client sent 4\n",
                                          "data loop\n", "raw echo 4\n", "data loop\n"}))
        << r.output;
    EXPECT_NE(r.output.find("\"message_type\":2.0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"message_type\":1.0"), std::string::npos) << r.output;
    ExpectKeysInTheirOrder(r.output);
    // The request is answered when its blank line ends within 8192 bytes,
    // refused when it does not; frames longer than 2^31 - 1 bytes close the
    // connection with 1009 and deliver nothing.
    const std::string close1009 = " closed with b'\\x88\\x02\\x03\\xf1'\n";
    EXPECT_TRUE(Vantor_InOrder(seen, {"capital refused True\n", "8192 byte request answered True\n", "8193 byte request answered False\n",
                                      "request without its blank line answered False\n", "frame of 2147483648 bytes" + close1009,
                                      "frame of 4294967301 bytes" + close1009, "echo 'abcdef'\n"}))
        << seen;
    EXPECT_EQ(Vantor_Count(r.output, "WS handshake failed (request longer than 8192 bytes).\n"), 2) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"WARNING: Discarding 2147483648 byte message on socket ",
                                          "WARNING: Discarding 4294967301 byte message on socket "}))
        << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "wrap!"), 0) << r.output;
}

// Reliable datagrams against a python3 peer: a repeated number delivered
// once, a changed byte refused, unsequenced data delivered, two sockets
// with their own peer records; the game's data resent every 3 s until
// acknowledged; acknowledgements once a second; reliable mode off sends
// plain datagrams again.
TEST_F(SocketGame, ReliableDatagramsAgainstAPythonPeer)
{
    const int first = NetPeer_FreePort(SOCK_DGRAM), second = NetPeer_FreePort(SOCK_DGRAM);
    const std::string create = SetGlobal("u", Call("network_create_socket_ext", {Num(1), Num(first)})) +
                               SetGlobal("v", Call("network_create_socket_ext", {Num(1), Num(second)})) +
                               Do(Call("network_set_config", {Num(2), Global("u")})) + Do(Call("network_set_config", {Num(2), Global("v")})) +
                               KvlText_SetInt("global.$replied$", 0) + Print("sockets", Global("v"));
    KvlTextLoop nineteen;
    nineteen.bound = KvlText_PushInt(19);
    nineteen.compare = "set.v.v";
    const std::string onData =
        KvlText_Unless("global.$t$", "EQ", 3, "nodata") + KvlText_Unless("global.$replied$", "EQ", 0, "replied") +
        KvlText_SetInt("global.$replied$", 1) + SetGlobal("pip", NetField("ip")) + SetGlobal("pport", NetField("port")) + Buffer("r", "reply") +
        Print("reliable sent", Call("network_send_udp", {Global("u"), Global("pip"), Global("pport"), Global("r"), Num(5)})) +
        // Nineteen more in the same frame: due for resending in one frame too.
        KvlText_Loop(nineteen, Do(Call("network_send_udp", {Global("u"), Global("pip"), Global("pport"), Global("r"), Num(4)}))) + "replied:\n" +
        SetGlobal("o", Call("string_pos", {Str("OFF"), Global("d")})) + KvlText_Unless("global.$o$", "EQ", 1, "nodata") +
        Do(Call("network_set_config", {Num(3), Global("u")})) + Buffer("p", "plainly") +
        Print("plain sent", Call("network_send_udp", {Global("u"), Global("pip"), Global("pport"), Global("p"), Num(7)})) + "nodata:\n";
    CGameWriter writer = Game(create, onData);
    const pid_t game = Vantor_Start(dir, {"-game", saveGame(writer)});
    usleep(500 * 1000);
    NetPeer peer(dir, {"reliable", std::to_string(first), std::to_string(second)});
    const std::string seen = peer.Wait();
    int status = 0;
    waitpid(game, &status, 0);
    const VantorRunResult r = Vantor_Result(dir, status);
    ASSERT_EQ(r.exitCode, 7) << r.output << seen;
    const size_t at = seen.find("udp port ");
    ASSERT_NE(at, std::string::npos) << seen;
    const std::string from = "127.0.0.1:" + std::to_string(std::atoi(seen.c_str() + at + 9));
    // The pass logs what it drops before the frame's events run.
    EXPECT_TRUE(Vantor_InOrder(r.output, {"sockets 1\n", "data probe\n", "reliable sent 5\n", "Already received packet 7 from " + from + "\n",
                                          "RELY: crc on incoming packet from " + from + " does not match, discarding!\n", "data seven\n",
                                          "data plain\n", "data seven\n", "data OFF\n", "plain sent 19\n", "data END\n"}))
        << r.output << seen;
    EXPECT_EQ(Vantor_Count(r.output, "data seven\n"), 2) << r.output;
    EXPECT_EQ(Vantor_Count(r.output, "Already received packet 7 from "), 1) << r.output;
    // The reply, sent once and resent about every 3 s with its number.
    const std::regex data("data crc True number ([0-9]+) payload reply at ([0-9]+)");
    std::vector<std::pair<int, int>> sends;
    for (std::sregex_iterator it(seen.begin(), seen.end(), data), end; it != end; ++it)
        sends.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
    ASSERT_GE(sends.size(), 2u) << seen;
    for (size_t i = 1; i < sends.size(); ++i) {
        EXPECT_EQ(sends[i].first, sends[0].first) << seen;
        EXPECT_GE(sends[i].second - sends[i - 1].second, 2) << seen;
        EXPECT_LE(sends[i].second - sends[i - 1].second, 4) << seen;
    }
    EXPECT_NE(seen.find("ack crc True acked 7"), std::string::npos) << seen;
    // Datagrams shorter than their headers are dropped with the malformed line.
    EXPECT_EQ(Vantor_Count(r.output, "RELY: malformed packet from " + from + " (too short).  discarding!\n"), 3) << r.output;
    // 300 new numbers from one peer within a second: the acknowledgement
    // pass runs at once when 254 wait, so no number is lost from the ring.
    EXPECT_NE(seen.find("burst all acknowledged True, first acknowledgement of 254 numbers\n"), std::string::npos) << seen;
    // Twenty datagrams due in the same frame are resent one a frame (60
    // frames a second): 19 frames, about 317 ms, from the first to the
    // last; two a frame would take half that. The peer times each datagram
    // by when the kernel took it in.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seen, m, std::regex("first resends ([0-9]+) over ([0-9]+) ms"))) << seen;
    EXPECT_EQ(std::stoi(m[1]), 20) << seen;
    EXPECT_GE(std::stoi(m[2]), 220) << seen;
    // Acknowledgements to one peer: one a second while it keeps sending.
    ASSERT_TRUE(std::regex_search(seen, m, std::regex("acknowledgement gaps ([0-9,]*) ms"))) << seen;
    std::vector<int> gaps;
    const std::string list = m[1];
    for (size_t at = 0; at < list.size(); at = list.find(',', at) == std::string::npos ? list.size() : list.find(',', at) + 1)
        gaps.push_back(std::atoi(list.c_str() + at));
    EXPECT_GE(gaps.size(), 4u) << seen;
    for (int gap : gaps) {
        EXPECT_GE(gap, 950) << seen;
        EXPECT_LE(gap, 2000) << seen;
    }
    ExpectKeysInTheirOrder(r.output);
    EXPECT_NE(seen.find("plain b'plainly'\n"), std::string::npos) << seen;
}

// In a user and network namespace of its own with a veth pair (two
// interfaces with IPv6 link-local addresses, an IPv4 default route): a
// broadcast without multicast is one datagram; with it, the IPv4 broadcast
// and FF02::1 on both interfaces, both groups joined (the kernel's member
// count of FF02::1 goes from 1 to 2 on each); off leaves both; an interface
// losing its link-local address is left at the next frame, one gaining it
// joined. The shell around the game reads /proc/net/igmp6 and changes the
// addresses when the game says which phase it is in; the game goes on when
// the file the shell touches appears.
TEST_F(SocketGame, BroadcastAndMulticastInANamespace)
{
    if (std::system("unshare -rn true 2>/dev/null") != 0) GTEST_SKIP() << "user and network namespaces are refused here";
    const int port = 47000 + int(getpid() % 1000);
    auto phase = [](int n, const std::string& wait, const std::string& code, const std::string& say) {
        const std::string label = "phase" + std::to_string(n);
        std::string out = KvlText_Unless("global.$phase$", "EQ", n, label);
        if (!wait.empty()) {
            out += SetGlobal("go", Call("file_exists", {Str(wait)})) + KvlText_Unless("global.$go$", "EQ", 1, label);
        }
        return out + code + KvlText_SetInt("global.$phase$", n + 1) + KvlText_Say(say) + label + ":\n";
    };
    auto send = [&](const std::string& label) {
        return Print(label, Call("network_send_broadcast", {Global("u"), Num(port), Global("b"), Num(4)}));
    };
    const std::string received = Print("received", Global("n")) + KvlText_SetInt("global.$n$", 0);
    const std::string create = SetGlobal("u", Call("network_create_socket_ext", {Num(1), Num(port)})) + Buffer("b", "ping") +
                               KvlText_SetInt("global.$n$", 0) + KvlText_SetInt("global.$phase$", 0) + send("sent off");
    const std::string step =
        KvlText_Unless("global.$steps$", "GT", 30, "early") +
        phase(0, "", received + Do(Call("network_set_config", {Num(6), Global("u")})) + send("sent on"), "phase on") +
        phase(1, "go1", received + Do(Call("network_set_config", {Num(7), Global("u")})) + send("sent off"), "phase off") +
        phase(2, "go2", received + Do(Call("network_set_config", {Num(6), Global("u")})), "phase again") +
        phase(3, "go3", "", "waiting a frame") + phase(4, "", "", "phase flushed") + phase(5, "go4", "", "waiting a frame") +
        phase(6, "", "", "phase added") + phase(7, "go5", KvlText_GameEnd(7), "ending") + "early:\n";
    const std::string count = KvlText_Unless("global.$t$", "EQ", 3, "nocount") + KvlText_AddOne("global.$n$") + "nocount:\n";
    CGameWriter writer = Game(create, count, step, 3000);
    const std::string game = saveGame(writer);
    const std::string script =
        "ip link add v0 type veth peer name v1 && ip link set lo up && ip link set v0 up && ip link set v1 up && "
        "ip addr add 10.9.0.1/24 dev v0 && ip route add default dev v0 || exit 3\n"
        // The links' IPv6 addresses stay tentative until duplicate detection
        // ends; a multicast send before then has no source address.
        "sleep 1; while ip -6 addr show tentative | grep -q inet6; do sleep 0.05; done\n"
        "\"$0\" \"$@\" &\n"
        "game=$!\n"
        "wait_for() { while ! grep -q \"$1\" vantor-output.txt; do sleep 0.05; done; }\n"
        "users() { awk '$3==\"ff020000000000000000000000000001\" && ($2==\"v0\"||$2==\"v1\") {printf \" %s=%s\", $2, $4}' "
        "/proc/net/igmp6 | tr ' ' '\\n' | sort | tr '\\n' ' '; }\n"
        "wait_for 'phase on'; sleep 0.3; echo \"igmp on$(users)\"; touch go1\n"
        "wait_for 'phase off'; sleep 0.3; echo \"igmp off$(users)\"; touch go2\n"
        "wait_for 'phase again'; echo \"igmp again$(users)\"; ip -6 addr flush dev v1; touch go3\n"
        "wait_for 'phase flushed'; echo \"igmp flushed$(users)\"; ip -6 addr add fe80::99/64 dev v1; touch go4\n"
        "wait_for 'phase added'; echo \"igmp added$(users)\"; touch go5\n"
        "wait $game\n";
    const VantorRunResult r = run({"-game", game}, 60, {}, {"unshare", "-rn", "sh", "-c", script});
    ASSERT_EQ(r.exitCode, 7) << r.output;
    EXPECT_TRUE(Vantor_InOrder(r.output, {"sent off 4\n", "received 1\n", "sent on 4\n", "igmp on v0=2 v1=2 \n", "received 5\n",
                                          "sent off 4\n", "igmp off v0=1 v1=1 \n", "received 1\n", "igmp again v0=2 v1=2 \n",
                                          "igmp flushed v0=2 v1=1 \n", "igmp added v0=2 v1=2 \n"}))
        << r.output;
}

} // namespace
} // namespace socket_game_test
