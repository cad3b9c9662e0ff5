// Packets of the debugger link as the IDE sends them, for the link's tests
// and the fuzz target's seeds: the 16-byte header (magic, 44, total length,
// kind) and payloads built field by field.
#pragma once
#include "Files/Network/NetTags.h"
#include "tests/support/BytePut.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class DebugPacketWriter {
public:
    explicit DebugPacketWriter(uint32_t kind) { U32(kDebugPacketMagic).U32(kDebugPacketWord).U32(0).U32(kind); }

    DebugPacketWriter& U32(uint32_t v)
    {
        Put32(m_bytes, v);
        return *this;
    }
    DebugPacketWriter& S32(int32_t v) { return U32(uint32_t(v)); }
    DebugPacketWriter& U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
    DebugPacketWriter& F64(double d)
    {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return U64(bits);
    }
    // A text with its zero byte, after its byte count.
    DebugPacketWriter& Text(const std::string& t)
    {
        U32(uint32_t(t.size() + 1));
        m_bytes.insert(m_bytes.end(), t.begin(), t.end());
        m_bytes.push_back(0);
        return *this;
    }
    DebugPacketWriter& Bytes(const std::vector<uint8_t>& b)
    {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    // The packet with its length filled in.
    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> out = m_bytes;
        const uint32_t n = uint32_t(out.size());
        for (int i = 0; i < 4; ++i) out[8 + size_t(i)] = uint8_t(n >> (8 * i));
        return out;
    }

private:
    std::vector<uint8_t> m_bytes;
};

// Several packets as one stream.
inline std::vector<uint8_t> DebugPacket_Stream(const std::vector<std::vector<uint8_t>>& packets)
{
    std::vector<uint8_t> out;
    for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}
