// A small growable little-endian byte stream, apart from the buffer class.
//
// The data-structure text form writes a structure into one and renders it as
// upper-case hex text, or parses such text back and reads the values out.
// Writing appends at the position (which is then also the length written);
// reading takes bytes between the position and the capacity, which for a
// stream being read is the end of the readable data. Reads past the end give
// 0 and leave the position where it is.
#pragma once
#include <cstdint>
#include <cstring>

class CMemoryStream {
public:
    explicit CMemoryStream(int64_t capacity = 0);
    ~CMemoryStream();
    CMemoryStream(const CMemoryStream&) = delete;
    CMemoryStream& operator=(const CMemoryStream&) = delete;

    // Releases the data unless it is borrowed; the position is left.
    void FreeData();
    // Room for n more bytes at the position: the capacity becomes the larger
    // of twice the capacity and what is needed. n, or 0 when it could not grow.
    int64_t Reserve(int64_t n);
    // Appends n bytes; n, or 0 (nothing written) for n <= 0, no bytes or no room.
    int64_t Write(const void* bytes, int64_t n);
    void WriteInt32(int32_t value) { WriteLE(uint64_t(uint32_t(value)), 4); }
    void WriteInt64(int64_t value) { WriteLE(uint64_t(value), 8); }
    void WriteDouble(double value)
    {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        WriteLE(bits, 8);
    }

    int32_t ReadInt32() { return int32_t(uint32_t(ReadLE(4))); }
    int64_t ReadInt64() { return int64_t(ReadLE(8)); }
    double ReadDouble()
    {
        uint64_t bits = ReadLE(8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    // A count (int32) and that many bytes, as a new NUL-terminated text the
    // caller frees with MemoryManager_Free. A count of 0 or -1 gives null. The
    // count takes what is left when fewer than 4 bytes remain; a count beyond
    // the bytes left copies only those (the block never exceeds the data), and
    // any other negative count gives null and leaves the rest unread.
    char* ReadString();

    // Upper-case hex of bytes 0 .. position - 1, two digits per byte, high
    // nibble first; null when nothing was written. Caller frees (memory manager).
    char* ToHex() const;
    // Replaces the contents with the bytes of the leading run of hex digit
    // pairs of text (either case); the capacity becomes their count and the
    // position 0. An empty or null text changes nothing.
    void FromHex(const char* text);

    // Inflates the zlib data from the position to the capacity, appending the
    // output at the destination's position: 0, or -3 (damaged or cut short),
    // -4 (memory) or -1 (the destination could not grow).
    int Inflate(CMemoryStream* destination);

    // Bytes between the position and the capacity (0 when past it).
    int64_t Remaining() const { return position < capacity ? capacity - position : 0; }

    bool     borrowed = false;   // the data belongs to someone else: never released or grown
    int64_t  capacity = 0;
    int64_t  position = 0;
    uint8_t* data = nullptr;

private:
    void WriteLE(uint64_t value, int bytes)
    {
        Reserve(bytes);
        if (position + bytes > capacity) return;   // could not grow
        for (int i = 0; i < bytes; ++i) data[position + i] = uint8_t(value >> (8 * i));
        position += bytes;
    }
    uint64_t ReadLE(int bytes)
    {
        if (position >= capacity) return 0;
        // A value cut short by the end of the data: the missing high bytes are 0.
        int64_t n = capacity - position < bytes ? capacity - position : bytes;
        uint64_t v = 0;
        for (int64_t i = 0; i < n; ++i) v |= uint64_t(data[position + i]) << (8 * i);
        position += n;
        return v;
    }
};

// A 32-bit length L and L bytes of zlib data at the source's position (the
// whole source from its start when L is 0) inflated into a new stream at
// position 0, or null when they do not inflate.
CMemoryStream* ZDecompressStream(CMemoryStream* source);
