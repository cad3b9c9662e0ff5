// The wire constants of the runtime's sockets, shared by both sides of a
// connection, the debugger link and the tests.
#pragma once
#include <cstdint>

// The 12-byte header in front of every framed message: magic, header size,
// payload length (little-endian).
constexpr uint32_t kPacketMagic = 0xDEADC0DEu;
constexpr uint32_t kPacketHeaderSize = 12;
// The debugger link's packets: magic, 44, total length with the header.
constexpr uint32_t kDebugPacketMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugPacketWord = 44;

// The connection handshake: the server greets, the client answers with the
// two answer tags and 16, the server replies with the two reply tags and 12.
// A full server refuses with the six bytes "TW:BYE" instead of greeting.
constexpr char kHandshakeGreeting[18] = "TW:Morvel-Connect";   // with its zero byte
constexpr char kHandshakeRefusal[6] = {'T', 'W', ':', 'B', 'Y', 'E'};
constexpr uint32_t kHandshakeAnswerTagA = 0x7A3C91E5u;
constexpr uint32_t kHandshakeAnswerTagB = 0x1F64D2B8u;
constexpr uint32_t kHandshakeReplyTagA = 0xC58E07A4u;
constexpr uint32_t kHandshakeReplyTagB = 0x39B1F6D2u;

// Little-endian words of the wire formats.
inline uint32_t NetRead32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void NetWrite32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
