// The framing reader on its own: bytes cut into messages for each kind of
// socket and each way the bytes may arrive (one piece, byte by byte), with
// the limit's skip, the malformed-data recovery and debugger packets.
#include "Files/Network/Sockets.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace socket_framing_test {
namespace {

// The log hook is a plain function with no user argument, so captured lines reach the running test
// through this pointer. It is null outside a test, and lines logged then are dropped.
std::vector<std::string>* g_socketLines = nullptr;
void CaptureSocketLine(const char* line)
{
    if (g_socketLines) g_socketLines->push_back(line);
}

// Puts a 12-byte header of three 32-bit words in host byte order before the payload. The third
// word counts the payload alone: Framed("one") is 15 bytes long and carries 3.
std::string Framed(const std::string& payload)
{
    std::string out(12, '\0');
    const uint32_t words[3] = {kPacketMagic, 12, uint32_t(payload.size())};
    std::memcpy(out.data(), words, 12);
    return out + payload;
}

// Here the third word counts the whole packet, header included, so 14 goes with the two bytes
// "ab". It is not checked against the real size, which lets a test claim a wrong total.
std::string DebugPacket(uint32_t total, const std::string& rest)
{
    std::string out(12, '\0');
    const uint32_t words[3] = {kDebugPacketMagic, kDebugPacketWord, total};
    std::memcpy(out.data(), words, 12);
    return out + rest;
}

// Every message the socket yields when the pieces arrive in turn.
std::vector<std::string> Cut(NetSocket* s, const std::vector<std::string>& pieces)
{
    std::vector<std::string> out;
    for (const std::string& p : pieces) {
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(p.data());
        const uint8_t* end = begin + p.size();
        const uint8_t* data;
        int size;
        while (UnpackTWS(s, &begin, &end, &data, &size)) {
            out.emplace_back(reinterpret_cast<const char*>(data), size_t(size));
            // A piece given to a datagram socket yields at most one message. A stream piece may
            // hold several, so the loop goes on until UnpackTWS returns false.
            if (!SocketType_IsStream(s->type)) break;
        }
    }
    return out;
}

std::vector<std::string> Bytewise(const std::string& all)
{
    std::vector<std::string> out;
    // The count-and-character constructor keeps zero bytes, which the headers contain.
    for (char c : all) out.emplace_back(1, c);
    return out;
}

class SocketFraming : public ::testing::Test {
protected:
    std::vector<std::string> lines;
    void SetUp() override
    {
        g_socketLines = &lines;
        LogCapture_Set(CaptureSocketLine);
    }
    void TearDown() override
    {
        // The hook is removed before the pointer is cleared, the reverse of SetUp; the pointer
        // must not outlive the fixture, which owns the lines.
        LogCapture_Set(nullptr);
        g_socketLines = nullptr;
    }
};

TEST_F(SocketFraming, StreamsAndDatagramsInEveryChunking)
{
    // The rows run with a limit of 14, which this 15-byte payload passes by one. The logged size
    // leaves out the 12 header bytes.
    const std::string discard = "WARNING: Discarding 15 byte message on socket 4 - use network_set_config() to increase message size limit\n";
    const std::string malformed = "WARNING: Discarding malformed data on socket 4 - are you mixing raw/non-raw network APIs?\n";
    struct Row {
        const char* name;
        int type;
        bool raw;
        std::string bytes;
        std::vector<std::string> messages;   // whole, and byte by byte for streams
        std::vector<std::string> logged;
    };
    // A framed message comes out as its payload alone, while a debugger packet comes out with its
    // header still in front.
    const std::vector<Row> rows = {
        {"two in one", SOCKET_TCP, false, Framed("one") + Framed("two"), {"one", "two"}, {}},
        {"empty payload", SOCKET_TCP, false, Framed("") + Framed("z"), {"", "z"}, {}},
        {"over the limit, then the next", SOCKET_TCP, false, Framed("0123456789ABCDE") + Framed("next"), {"next"}, {discard}},
        {"debugger packet whole", SOCKET_TCP, false, DebugPacket(14, "ab") + Framed("x"), {DebugPacket(14, "ab"), "x"}, {}},
        {"raw stream", SOCKET_TCP, true, "abc", {"abc"}, {}},
        {"datagram unframed", SOCKET_UDP, false, "12345", {"12345"}, {}},
        {"datagram framed", SOCKET_UDP, false, Framed("udp"), {"udp"}, {}},
        {"datagram over the limit", SOCKET_UDP, false, Framed("0123456789ABCDE"), {}, {discard}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Only framed streams are run byte by byte as well, since their messages must not depend
        // on how the bytes are split. For a datagram the piece itself is the boundary.
        for (int bytewise = 0; bytewise < (SocketType_IsStream(r.type) && !r.raw ? 2 : 1); ++bytewise) {
            // A new socket for each pass keeps leftover bytes or a pending skip from reaching the
            // next one.
            NetSocket s;
            Socket_Init(&s, r.type, 14);
            s.id = 4;
            s.raw = r.raw;
            lines.clear();
            EXPECT_EQ(Cut(&s, bytewise ? Bytewise(r.bytes) : std::vector<std::string>{r.bytes}), r.messages) << bytewise;
            EXPECT_EQ(lines, r.logged) << bytewise;
            EXPECT_TRUE(s.leftover.empty());
            EXPECT_EQ(s.skip, 0);
        }
    }
}

TEST_F(SocketFraming, MalformedBytesAreDroppedAndAHeaderLaterIsReadAgain)
{
    NetSocket s;
    Socket_Init(&s, SOCKET_TCP, 100);
    s.id = 4;
    // A debugger packet claiming fewer than 12 bytes is malformed too.
    EXPECT_TRUE(Cut(&s, {"raw bytes, no header", DebugPacket(4, ""), Framed("fresh")}) == std::vector<std::string>{"fresh"});
    // One warning for each of the first two pieces; the third is read from its own start, so
    // nothing of the dropped bytes may stay in front of it.
    EXPECT_EQ(lines, std::vector<std::string>(2, "WARNING: Discarding malformed data on socket 4 - are you mixing raw/non-raw network APIs?\n"));
}

// Header lengths near the top of 32 bits: one whose total with the header
// passes 2^31 - 1 is an oversized message (skipped on a stream, its total
// counted in 64 bits), one with the top bit set is malformed.
TEST_F(SocketFraming, LengthsNearTheTopOfThirtyTwoBits)
{
    // Unlike Framed, this takes the length separately from the bytes, so a header can announce 2
    // GB while only "abc" follows.
    auto header = [](uint32_t length, const std::string& rest) {
        std::string out(12, '\0');
        const uint32_t words[3] = {kPacketMagic, 12, length};
        std::memcpy(out.data(), words, 12);
        return out + rest;
    };
    const std::string malformed = "WARNING: Discarding malformed data on socket 4 - are you mixing raw/non-raw network APIs?\n";
    struct Row {
        const char* name;
        int type;
        uint32_t length;
        std::vector<std::string> logged;
        // Bytes still to be skipped after the 15 that arrive (12 of header, 3 of payload). For
        // 0x7FFFFFF4 the total is 2147483636 + 12 = 2^31, which leaves 2^31 - 15. A datagram
        // leaves nothing to skip, as its remainder cannot come in a later piece.
        int64_t skip;
    };
    const std::vector<Row> rows = {
        {"total 2^31 on a stream", SOCKET_TCP, 0x7FFFFFF4u,
         {"WARNING: Discarding 2147483636 byte message on socket 4 - use network_set_config() to increase message size limit\n"},
         (int64_t(1) << 31) - 15},
        {"largest length on a stream", SOCKET_TCP, 0x7FFFFFFFu,
         {"WARNING: Discarding 2147483647 byte message on socket 4 - use network_set_config() to increase message size limit\n"},
         (int64_t(1) << 31) + 11 - 15},
        {"total 2^31 in a datagram", SOCKET_UDP, 0x7FFFFFF4u,
         {"WARNING: Discarding 2147483636 byte message on socket 4 - use network_set_config() to increase message size limit\n"}, 0},
        {"top bit set on a stream", SOCKET_TCP, 0xFFFFFFF8u, {malformed}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NetSocket s;
        Socket_Init(&s, r.type, 14);
        s.id = 4;
        lines.clear();
        EXPECT_TRUE(Cut(&s, {header(r.length, "abc")}).empty());
        EXPECT_EQ(lines, r.logged);
        EXPECT_EQ(s.skip, r.skip);
        EXPECT_TRUE(s.leftover.empty());
    }
}

TEST_F(SocketFraming, AnOversizedMessageIsSkippedAsItsBytesArrive)
{
    NetSocket s;
    Socket_Init(&s, SOCKET_TCP, 4);
    s.id = 4;
    const std::string big = Framed("0123456789");
    // The header and 3 payload bytes, then the rest with the next message.
    EXPECT_TRUE(Cut(&s, {big.substr(0, 15)}).empty());
    // The framed message is 12 + 10 = 22 bytes, of which 15 have arrived.
    EXPECT_EQ(s.skip, 7);
    // The skip must end exactly after 7 bytes, in the middle of this piece, or the header of "ok"
    // would be misread.
    EXPECT_EQ(Cut(&s, {big.substr(15) + Framed("ok")}), std::vector<std::string>{"ok"});
    EXPECT_EQ(s.skip, 0);
}

TEST_F(SocketFraming, AServersClientTakesItsAnswerAndItsUpgradeRequestWhole)
{
    NetServer server;
    NetSocket s;
    Socket_Init(&s, SOCKET_TCP, 100);
    s.owner = &server;
    s.state = SOCKSTATE_ANSWER_AWAITED;
    const std::string answer(16, 'a');
    // In this state the socket expects 16 bytes without a header; 10 of them yield nothing and are
    // held until the other 6 come.
    EXPECT_TRUE(Cut(&s, {answer.substr(0, 10)}).empty());
    EXPECT_EQ(Cut(&s, {answer.substr(10) + "rest"}).front(), answer);
    // Drops whatever is kept of "rest", which would otherwise come before the upgrade request.
    s.leftover.clear();
    s.state = SOCKSTATE_UPGRADE_AWAITED;
    // The request has neither a frame header nor a closing blank line, and is still expected as
    // one message.
    EXPECT_EQ(Cut(&s, {"GET / HTTP/1.1\r\n"}), std::vector<std::string>{"GET / HTTP/1.1\r\n"});
}

} // namespace
} // namespace socket_framing_test
