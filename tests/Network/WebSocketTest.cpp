// The WebSocket client and its framing: URLs, frame headers written and
// read, the reader's bounds, and the client against a python3 peer
// (tests/support/ws_peer.py) on loopback: echo in order with types,
// fragments, pings, closes, a refused upgrade, a wrong accept value, a
// sub-protocol, an IPv6 literal, a message over the limit.
#include "Files/Network/WebSocket.h"
#include "tests/support/HttpServerPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace web_socket_test {
namespace {

// How long a test waits for a connection to be made or refused: a bound on a
// hung handshake, not a speed check (a TLS handshake under a sanitizer on a
// loaded machine takes seconds).
constexpr int kConnectWaitMs = 30000;

TEST(WebSocketUrl, ParsesAndRefusesAsTheTableSays)
{
    struct Row {
        const char* text;
        int defaultScheme;
        bool valid;
        int scheme = 0;
        const char* host = nullptr;
        bool bracketed = false;
        int port = 0;
        const char* path = nullptr;
    };
    const std::vector<Row> rows = {
        {"ws://example.org:9000", 0, true, 0, "example.org", false, 9000, "/"},
        {"wss://example.org/chat/room", 0, true, 1, "example.org", false, 443, "/chat/room"},
        {"example.org:81/a/b", 1, true, 1, "example.org", false, 81, "/a/b"},
        {"example.org", 0, true, 0, "example.org", false, 80, "/"},
        {"ws://[::1]:8080/x", 0, true, 0, "::1", true, 8080, "/x"},
        {"ws:///x", 0, true, 0, "x", false, 80, "/"},
        {"ws://", 0, false},
        {"ws://h:70000/", 0, false},
        {"ws://h:/", 0, false},
        {"http://h/", 0, false},
        {"ws://h:80x", 0, false},
        {"", 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        WebSocketUrl url;
        if (!r.valid) {
            try {
                WebSocketUrl_Parse(&url, r.text, r.defaultScheme);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), std::string("Invalid WebSocket URL '") + r.text + "'");
            }
            continue;
        }
        WebSocketUrl_Parse(&url, r.text, r.defaultScheme);
        EXPECT_EQ(url.scheme, r.scheme);
        EXPECT_EQ(url.host, r.host);
        EXPECT_EQ(url.bracketed, r.bracketed);
        EXPECT_EQ(url.port, r.port);
        EXPECT_EQ(url.path, r.path);
    }
}

// Header sizes at the length boundaries, masked and not, read back by the
// shared header reader; the payload unmasks to itself.
TEST(WebSocketFrames, HeadersGrowAtTheLengthBoundariesAndReadBack)
{
    const uint8_t mask[4] = {1, 2, 3, 4};
    for (const size_t length : {size_t(0), size_t(125), size_t(126), size_t(65535), size_t(65536)}) {
        for (const uint8_t* key : {static_cast<const uint8_t*>(nullptr), mask}) {
            SCOPED_TRACE(length);
            std::vector<uint8_t> payload(length, 'p');
            size_t capacity = 0;
            std::vector<uint8_t> out;
            EXPECT_FALSE(WebSocket_WriteDataFrame(out.data(), &capacity, payload.data(), length, key, false));
            const size_t header = (length <= 125 ? 2 : length <= 65535 ? 4 : 10) + (key ? 4 : 0);
            EXPECT_EQ(capacity, header + length);
            out.resize(capacity);
            ASSERT_TRUE(WebSocket_WriteDataFrame(out.data(), &capacity, payload.data(), length, key, false));
            EXPECT_EQ(out[0], 0x82);
            WebSocketFrameHeader h;
            ASSERT_EQ(WebSocket_ReadFrameHeader(out.data(), out.size(), &h), 1);
            EXPECT_EQ(h.headerSize, header);
            EXPECT_EQ(h.length, length);
            EXPECT_EQ(h.masked, key != nullptr);
            EXPECT_EQ(WebSocket_ReadFrameHeader(out.data(), header - 1, &h), 0);
            WebSocketReader reader(1 << 20);
            reader.SetExpectMasked(key != nullptr);
            reader.Feed(out.data(), out.size());
            ASSERT_EQ(reader.Next(), WebSocketReader::MESSAGE);
            EXPECT_EQ(reader.Message(), payload);
        }
    }
}

// Headers no peer may send, and the reader's limit.
TEST(WebSocketFrames, ProtocolErrorsAndOversizedMessagesEndTheReading)
{
    struct Row {
        std::vector<uint8_t> bytes;
        int header;   // WebSocket_ReadFrameHeader's answer
    };
    const std::vector<Row> rows = {
        {{0xC1, 0x00}, -1},                      // reserved bit
        {{0x83, 0x00}, -1},                      // unknown opcode
        {{0x09, 0x00}, -1},                      // fragmented ping
        {{0x89, 126, 0, 126}, -1},               // control frame over 125
        {{0x82, 126, 0, 5}, -1},                 // 16-bit form of a short length
        {{0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0}, -1},   // top bit of the 64-bit length
        {{0x82, 127, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, -1},  // 64-bit form of a 16-bit length
    };
    for (const Row& r : rows) {
        WebSocketFrameHeader h;
        EXPECT_EQ(WebSocket_ReadFrameHeader(r.bytes.data(), r.bytes.size(), &h), r.header);
        WebSocketReader reader(1 << 20);
        reader.Feed(r.bytes.data(), r.bytes.size());
        EXPECT_EQ(reader.Next(), WebSocketReader::BAD_FRAME);
    }
    // A message whose fragments together pass the limit: refused at the
    // header of the fragment that passes it.
    WebSocketReader reader(10);
    const std::vector<uint8_t> bytes = {0x02, 6, 'a', 'b', 'c', 'd', 'e', 'f', 0x80, 5};
    reader.Feed(bytes.data(), bytes.size());
    EXPECT_EQ(reader.Next(), WebSocketReader::TOO_BIG);
    EXPECT_EQ(reader.RefusedSize(), 11u);
    // Three fragments, a ping between them, then a close with its code.
    WebSocketReader whole(1 << 20);
    const std::vector<uint8_t> stream = {0x01, 1, 'a', 0x89, 1, 'p', 0x00, 1, 'b', 0x80, 1, 'c', 0x88, 2, 0x03, 0xE8};
    for (uint8_t b : stream) whole.Feed(&b, 1);
    EXPECT_EQ(whole.Next(), WebSocketReader::PING);
    EXPECT_EQ(whole.Control(), std::vector<uint8_t>{'p'});
    ASSERT_EQ(whole.Next(), WebSocketReader::MESSAGE);
    EXPECT_TRUE(whole.MessageIsText());
    EXPECT_EQ(std::string(whole.Message().begin(), whole.Message().end()), "abc");
    EXPECT_EQ(whole.Next(), WebSocketReader::CLOSE);
    EXPECT_EQ(whole.CloseCode(), 1000);
}

TEST(WebSocketFrames, AcceptValueAndUpgradeAnswers)
{
    // The example key of the protocol's description.
    EXPECT_EQ(WebSocket_AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    struct Row {
        std::string head;
        int status;
        bool upgraded, missing, wrong;
        std::string protocol;
    };
    const std::vector<Row> rows = {
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
         "Sec-WebSocket-Protocol: chat\r\n\r\n",
         101, true, false, false, "chat"},
        {"HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\nsec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", 101,
         true, false, false, ""},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", 101, false, true, false, ""},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: AAAA\r\n\r\n", 101, false, false, true, ""},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\n", 404, false, false, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.head);
        WebSocketUpgradeAnswer a;
        ASSERT_TRUE(WebSocket_ReadUpgradeAnswer(r.head.data(), r.head.size(), key, &a));
        EXPECT_EQ(a.status, r.status);
        EXPECT_EQ(a.upgraded, r.upgraded);
        EXPECT_EQ(a.acceptMissing, r.missing);
        EXPECT_EQ(a.acceptWrong, r.wrong);
        EXPECT_EQ(a.protocol, r.protocol);
    }
    WebSocketUpgradeAnswer a;
    EXPECT_FALSE(WebSocket_ReadUpgradeAnswer("SSH-2.0\r\n\r\n", 11, key, &a));
}

// ---------------------------------------------------------------------------
std::vector<std::string> g_wsLines;
std::mutex g_wsLinesLock;
void CaptureWs(const char* line)
{
    std::lock_guard<std::mutex> hold(g_wsLinesLock);
    g_wsLines.push_back(line);
}
int Logged(const std::string& text)
{
    std::lock_guard<std::mutex> hold(g_wsLinesLock);
    int n = 0;
    for (const std::string& l : g_wsLines) n += l.find(text) != std::string::npos;
    return n;
}

class WebSocketPeer : public ::testing::Test {
protected:
    std::string dir;
    std::unique_ptr<HttpServerPeer> peer;
    void SetUp() override
    {
        dir = TestFolder_Make("ws");
        ASSERT_FALSE(dir.empty());
        peer = std::make_unique<HttpServerPeer>(
            dir, std::vector<std::string>{"python3", "-u", VANTOR_SOURCE_DIR "/tests/support/ws_peer.py"});
        ASSERT_GT(peer->Port(), 0);
        g_wsLines.clear();
        LogCapture_Set(CaptureWs);
    }
    void TearDown() override
    {
        LogCapture_Set(nullptr);
        peer.reset();
        (void)std::system(("rm -rf '" + dir + "'").c_str());
    }
    WebSocketUrl Url(const std::string& path)
    {
        WebSocketUrl url;
        WebSocketUrl_Parse(&url, ("ws://127.0.0.1:" + std::to_string(peer->Port()) + path).c_str(), 0);
        return url;
    }
    // The next message within five seconds ("" and false when none came).
    static bool Next(WebSocketClient& c, std::string* text, bool* isText)
    {
        for (int i = 0; i < 500; ++i) {
            const uint8_t* data;
            size_t length;
            if (c.Receive(&data, &length, isText)) {
                text->assign(reinterpret_cast<const char*>(data), length);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static bool WaitClosed(WebSocketClient& c)
    {
        for (int i = 0; i < 500 && !c.IsClosed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return c.IsClosed();
    }
};

TEST_F(WebSocketPeer, MessagesGoOutInOrderWithTheirTypesAndComeBackWhole)
{
    WebSocketClient c(7, Url("/echo"), nullptr);
    ASSERT_EQ(c.WaitConnect(kConnectWaitMs), 1);
    EXPECT_EQ(Logged("Socket(7): WebSocket connection established\n"), 1);
    const std::string big(70000, 'b');
    EXPECT_TRUE(c.Send(reinterpret_cast<const uint8_t*>("one"), 3, true));
    EXPECT_TRUE(c.Send(reinterpret_cast<const uint8_t*>("two\0x"), 5, false));
    EXPECT_TRUE(c.Send(reinterpret_cast<const uint8_t*>(big.data()), big.size(), false));
    std::string text;
    bool isText = false;
    ASSERT_TRUE(Next(c, &text, &isText));
    EXPECT_EQ(text, "one");
    EXPECT_TRUE(isText);
    ASSERT_TRUE(Next(c, &text, &isText));
    EXPECT_EQ(text, std::string("two\0x", 5));
    EXPECT_FALSE(isText);
    ASSERT_TRUE(Next(c, &text, &isText));
    EXPECT_EQ(text, big);
    EXPECT_FALSE(c.IsClosed());
}

// What the server saw of the client's frames: masked, with the header of
// the payload's size.
TEST_F(WebSocketPeer, ClientFramesAreMaskedWithHeadersOfTheirSize)
{
    WebSocketClient c(1, Url("/frames"), nullptr);
    ASSERT_EQ(c.WaitConnect(kConnectWaitMs), 1);
    const std::vector<std::pair<size_t, std::string>> rows = {{125, "6 125 1 2"}, {126, "8 126 1 2"}, {65536, "14 65536 1 2"}};
    for (const auto& [size, seen] : rows) {
        const std::vector<uint8_t> payload(size, 7);
        ASSERT_TRUE(c.Send(payload.data(), payload.size(), false));
        std::string text;
        bool isText;
        ASSERT_TRUE(Next(c, &text, &isText));
        EXPECT_EQ(text, seen);
    }
}

TEST_F(WebSocketPeer, FragmentsPingsSubprotocols)
{
    std::string text;
    bool isText;
    {
        WebSocketClient c(1, Url("/fragments"), nullptr);
        ASSERT_EQ(c.WaitConnect(kConnectWaitMs), 1);
        ASSERT_TRUE(Next(c, &text, &isText));
        EXPECT_EQ(text, "abc");
        EXPECT_TRUE(isText);
    }
    {
        WebSocketClient c(2, Url("/ping"), nullptr);
        ASSERT_EQ(c.WaitConnect(kConnectWaitMs), 1);
        ASSERT_TRUE(Next(c, &text, &isText));
        EXPECT_EQ(text, "pong p1");
    }
    {
        WebSocketClient c(3, Url("/protocol"), "chat.v2");
        ASSERT_EQ(c.WaitConnect(kConnectWaitMs), 1);
        ASSERT_TRUE(Next(c, &text, &isText));
        EXPECT_EQ(text, "protocol chat.v2");
        EXPECT_EQ(c.Protocol(), "chat.v2");
    }
}

// The server's close: the connection is lost, logged once; a send after it
// logs and fails.
TEST_F(WebSocketPeer, AfterTheServerClosesSendingFails)
{
    for (const int code : {1000, 1001, 4000}) {
        SCOPED_TRACE(code);
        g_wsLines.clear();
        WebSocketClient c(4, Url("/close/" + std::to_string(code)), nullptr);
        ASSERT_EQ(c.WaitConnect(kConnectWaitMs), 1);
        ASSERT_TRUE(WaitClosed(c));
        EXPECT_EQ(Logged("Socket(4) - Lost connection to 127.0.0.1\n"), 1);
        EXPECT_FALSE(c.Send(reinterpret_cast<const uint8_t*>("x"), 1, true));
        EXPECT_EQ(Logged("Attempted to send packet on closed WebSocket\n"), 1);
    }
}

// Upgrades that fail: every line of a refusal's body is logged; a missing
// or wrong accept value fails the upgrade; nobody listening fails the
// connection with libcurl's code and text.
TEST_F(WebSocketPeer, RefusedUpgradesFail)
{
    {
        WebSocketClient c(5, Url("/refuse"), nullptr);
        EXPECT_EQ(c.WaitConnect(kConnectWaitMs), 2);
        EXPECT_EQ(c.PollConnect(), 2);
        EXPECT_EQ(Logged("Socket(5): Bad HTTP response code from server (404)\n"), 1);
        for (const char* line : {"Socket(5): <html>\n", "Socket(5): not here\n", "Socket(5): </html>\n"}) EXPECT_EQ(Logged(line), 1) << line;
    }
    for (const char* path : {"/noaccept", "/wrongaccept"}) {
        WebSocketClient c(6, Url(path), nullptr);
        EXPECT_EQ(c.WaitConnect(kConnectWaitMs), 2) << path;
    }
    EXPECT_EQ(Logged("Socket(6): WebSocket upgrade failed (error code 0)\n"), 2);
    WebSocketUrl nobody;
    WebSocketUrl_Parse(&nobody, "ws://127.0.0.1:1/", 0);
    WebSocketClient c(8, nobody, nullptr);
    EXPECT_EQ(c.WaitConnect(kConnectWaitMs), 2);
    EXPECT_EQ(Logged("Socket(8): WebSocket connection failed (error code 7)\n"), 1);
}

TEST_F(WebSocketPeer, AMessageOverTheLimitClosesTheConnection)
{
    WebSocketClient c(9, Url("/toobig"), nullptr);
    ASSERT_EQ(c.WaitConnect(kConnectWaitMs), 1);
    ASSERT_TRUE(WaitClosed(c));
    EXPECT_EQ(Logged("WARNING: Discarding 67108865 byte message on socket 9"), 1);
}

TEST_F(WebSocketPeer, AnIpv6LiteralConnects)
{
    HttpServerPeer six(dir, {"python3", "-u", VANTOR_SOURCE_DIR "/tests/support/ws_peer.py", "", "", "::1"});
    if (six.Port() <= 0) GTEST_SKIP() << "no IPv6 loopback here";
    WebSocketUrl url;
    WebSocketUrl_Parse(&url, ("ws://[::1]:" + std::to_string(six.Port()) + "/echo").c_str(), 0);
    WebSocketClient c(10, url, nullptr);
    ASSERT_EQ(c.WaitConnect(kConnectWaitMs), 1);
    ASSERT_TRUE(c.Send(reinterpret_cast<const uint8_t*>("six"), 3, true));
    std::string text;
    bool isText;
    ASSERT_TRUE(Next(c, &text, &isText));
    EXPECT_EQ(text, "six");
}

// wss: a peer whose certificate nobody trusts is refused (libcurl's code
// 60); one whose certificate VANTOR_CA_FILE names is trusted. The trust
// file is read when libcurl is first loaded, so it is set before the first
// connection of this process (each test runs in a process of its own).
TEST_F(WebSocketPeer, WssIsRefusedUntilItsCertificateIsTrusted)
{
    auto make = [&](const std::string& name) {
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/" + name + ".key' -out '" + dir + "/" + name +
                                ".pem' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
        return std::system(cmd.c_str()) == 0;
    };
    ASSERT_TRUE(make("trusted"));
    ASSERT_TRUE(make("stranger"));
    setenv("VANTOR_CA_FILE", (dir + "/trusted.pem").c_str(), 1);
    const std::string script = VANTOR_SOURCE_DIR "/tests/support/ws_peer.py";
    HttpServerPeer stranger(dir, {"python3", "-u", script, dir + "/stranger.pem", dir + "/stranger.key"});
    HttpServerPeer trusted(dir, {"python3", "-u", script, dir + "/trusted.pem", dir + "/trusted.key"});
    ASSERT_GT(stranger.Port(), 0);
    ASSERT_GT(trusted.Port(), 0);
    WebSocketUrl url;
    WebSocketUrl_Parse(&url, ("wss://127.0.0.1:" + std::to_string(stranger.Port()) + "/echo").c_str(), 0);
    {
        WebSocketClient c(11, url, nullptr);
        EXPECT_EQ(c.WaitConnect(kConnectWaitMs), 2);
        EXPECT_EQ(Logged("Socket(11): WebSocket connection failed (error code 60)\n"), 1);
    }
    WebSocketUrl_Parse(&url, ("wss://127.0.0.1:" + std::to_string(trusted.Port()) + "/echo").c_str(), 0);
    WebSocketClient c(12, url, nullptr);
    ASSERT_EQ(c.WaitConnect(kConnectWaitMs), 1);
    ASSERT_TRUE(c.Send(reinterpret_cast<const uint8_t*>("secret"), 6, true));
    std::string text;
    bool isText;
    ASSERT_TRUE(Next(c, &text, &isText));
    EXPECT_EQ(text, "secret");
    unsetenv("VANTOR_CA_FILE");
}

// A client is freed only after its thread ended: one waiting for an upgrade
// answer that never comes, and one waiting in a TLS handshake the peer never
// answers, are deleted while their threads wait; the deletion waits for the
// thread (a thread left running would touch the freed client) and returns
// within a few of libcurl's progress calls (about one a second while a
// handshake waits).
TEST_F(WebSocketPeer, AClientIsFreedOnlyAfterItsThreadEnded)
{
    WebSocketUrl tls;
    WebSocketUrl_Parse(&tls, ("wss://127.0.0.1:" + std::to_string(peer->Port()) + "/silent").c_str(), 0);
    for (const WebSocketUrl& url : {Url("/silent"), tls}) {
        SCOPED_TRACE(url.scheme == 1 ? "in the TLS handshake" : "waiting for the upgrade answer");
        auto c = std::make_unique<WebSocketClient>(21, url, nullptr);
        EXPECT_EQ(c->WaitConnect(300), 0);
        const auto before = std::chrono::steady_clock::now();
        c.reset();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
        EXPECT_LT(took, 5000);
    }
    EXPECT_EQ(Logged("Socket(21): WebSocket connection established\n"), 0);
}

} // namespace
} // namespace web_socket_test
