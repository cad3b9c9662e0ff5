// The debugger link's wire encoding: little-endian words, texts as a byte
// count (with the terminating zero) and the bytes. The reader checks every
// read against the bytes present and throws DebugMalformed instead of
// reading past them; the writer appends to a growable reply.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A request that cannot be read: what was wrong, for the log line that
// closes the link.
struct DebugMalformed {
    std::string why;
};

class DebugReader {
public:
    DebugReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Remaining() const { return m_size - m_at; }
    size_t Position() const { return m_at; }

    [[noreturn]] static void Fail(const std::string& why) { throw DebugMalformed{why}; }

    const uint8_t* Bytes(size_t n, const char* what)
    {
        if (n > Remaining())
            Fail(std::string(what) + " needs " + std::to_string(n) + " bytes, " + std::to_string(Remaining()) + " left");
        const uint8_t* p = m_data + m_at;
        m_at += n;
        return p;
    }
    uint32_t U32(const char* what)
    {
        const uint8_t* p = Bytes(4, what);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    int32_t S32(const char* what) { return int32_t(U32(what)); }
    uint64_t U64(const char* what)
    {
        const uint64_t lo = U32(what);
        return lo | uint64_t(U32(what)) << 32;
    }
    double F64(const char* what)
    {
        const uint64_t bits = U64(what);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    // A count of items of at least itemBytes each: more than the bytes left
    // could hold is malformed (nothing is sized from it before this check).
    uint32_t Count(const char* what, size_t itemBytes)
    {
        const int32_t n = S32(what);
        if (n < 0) Fail(std::string(what) + " is negative (" + std::to_string(n) + ")");
        if (itemBytes && uint64_t(n) * itemBytes > Remaining())
            Fail(std::string(what) + " of " + std::to_string(n) + " runs past the packet's end");
        return uint32_t(n);
    }
    // A text: false for a count of 0 (no text). The bytes must end in their
    // zero byte.
    bool Text(std::string* out, const char* what)
    {
        const uint32_t n = U32(what);
        if (n == 0) {
            out->clear();
            return false;
        }
        if (n > Remaining())
            Fail(std::string(what) + " of " + std::to_string(n) + " bytes runs past the packet's end");
        const uint8_t* p = Bytes(n, what);
        if (p[n - 1] != 0) Fail(std::string(what) + " has no terminating zero");
        out->assign(reinterpret_cast<const char*>(p), n - 1);
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

class DebugWriter {
public:
    explicit DebugWriter(std::vector<uint8_t>* out) : m_out(out) {}

    size_t Position() const { return m_out->size(); }
    // The reply itself, for writers that append to it.
    std::vector<uint8_t>* Packet() const { return m_out; }
    void U8(uint8_t v) { m_out->push_back(v); }
    void U16(uint16_t v)
    {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) m_out->push_back(uint8_t(v >> (8 * i)));
    }
    void S32(int32_t v) { U32(uint32_t(v)); }
    void U64(uint64_t v)
    {
        U32(uint32_t(v));
        U32(uint32_t(v >> 32));
    }
    void F32(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    void F64(double d)
    {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        U64(bits);
    }
    void Bytes(const void* data, size_t n)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_out->insert(m_out->end(), p, p + n);
    }
    // A text; null writes "<null>".
    void Text(const char* text)
    {
        if (!text) text = "<null>";
        const size_t n = std::strlen(text) + 1;
        U32(uint32_t(n));
        Bytes(text, n);
    }
    void Patch32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) (*m_out)[at + size_t(i)] = uint8_t(v >> (8 * i));
    }

private:
    std::vector<uint8_t>* m_out;
};
