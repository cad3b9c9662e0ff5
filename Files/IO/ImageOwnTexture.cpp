// The own compressed texture format: a 12-byte header ("fioq", u16 width,
// u16 height, u32 stream length) and a stream of pixel operations, or ("2zoq")
// the same file as a whole inside one bzip2 stream, whose decompressed size
// the outer header gives at offset 8.
#include "Files/IO/Image.h"
#include "Files/IO/ImageInternal.h"
#include "Platform/MemoryManager.h"
#include <bzlib.h>
#include <cstring>

namespace {

constexpr uint32_t kPlainMagic = 0x716F6966u;  // "fioq"
constexpr uint32_t kBzipMagic  = 0x716F7A32u;  // "2zoq"
// The longest operation (a literal of all four channels) takes 5 bytes per
// pixel; an inner file longer than that for its size is refused.
constexpr int64_t kMaxBytesPerPixel = 5;

uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Sign extension of an n-bit field.
inline int Signed(unsigned value, int bits) { return int(value << (32 - bits)) >> (32 - bits); }

// Runs the operation stream into out (count pixels); false when the stream
// ends first.
bool DecodeStream(const uint8_t* in, const uint8_t* end, uint32_t* out, int64_t count)
{
    uint32_t cache[64] = {};
    uint8_t r = 0, g = 0, b = 0, a = 255;
    int64_t done = 0;
    auto pixel = [&] { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24; };
    while (done < count) {
        if (in >= end) return false;
        const unsigned op = *in++;
        if (op < 0x40) {
            const uint32_t p = cache[op];
            r = uint8_t(p);
            g = uint8_t(p >> 8);
            b = uint8_t(p >> 16);
            a = uint8_t(p >> 24);
            out[done++] = p;
            continue;
        }
        if (op < 0x80) {
            int64_t run;
            if (op < 0x60) {
                run = 1 + (op & 0x1F);
            } else {
                if (in >= end) return false;
                run = 1 + ((int64_t(op & 0x1F) << 8) | *in++) + 32;
            }
            if (run > count - done) run = count - done;
            const uint32_t p = pixel();
            for (int64_t i = 0; i < run; ++i) out[done + i] = p;
            done += run;
            continue;
        }
        if (op < 0xC0) {
            r = uint8_t(r + Signed((op >> 4) & 3, 2));
            g = uint8_t(g + Signed((op >> 2) & 3, 2));
            b = uint8_t(b + Signed(op & 3, 2));
        } else if (op < 0xE0) {
            if (end - in < 1) return false;
            const unsigned b1 = *in++;
            r = uint8_t(r + Signed(op & 0x1F, 5));
            g = uint8_t(g + Signed(b1 >> 4, 4));
            b = uint8_t(b + Signed(b1 & 15, 4));
        } else if (op < 0xF0) {
            if (end - in < 2) return false;
            const unsigned b1 = in[0], b2 = in[1];
            in += 2;
            r = uint8_t(r + Signed(((op & 15) << 1) | (b1 >> 7), 5));
            g = uint8_t(g + Signed((b1 >> 2) & 31, 5));
            b = uint8_t(b + Signed(((b1 & 3) << 3) | (b2 >> 5), 5));
            a = uint8_t(a + Signed(b2 & 31, 5));
        } else {
            const int need = ((op >> 3) & 1) + ((op >> 2) & 1) + ((op >> 1) & 1) + (op & 1);
            if (end - in < need) return false;
            if (op & 8) r = *in++;
            if (op & 4) g = *in++;
            if (op & 2) b = *in++;
            if (op & 1) a = *in++;
        }
        const uint32_t p = pixel();
        cache[(r ^ g ^ b ^ a) & 63] = p;
        out[done++] = p;
    }
    return true;
}

// A plain-form file image: the pixels, or null.
uint8_t* DecodePlain(const uint8_t* file, int64_t size, int32_t* outWidth, int32_t* outHeight)
{
    if (size < 12 || ReadU32(file) != kPlainMagic) return nullptr;
    const int64_t w = ReadU16(file + 4), h = ReadU16(file + 6);
    if (!Image_SizeAllowed(w, h)) return nullptr;
    // A run op of 2 bytes covers at most 8224 pixels.
    if (w * h > (size - 12) * OWNTEX_MAX_PER_BYTE) return nullptr;
    uint8_t* pixels = Image_AllocPixels(w, h);
    if (!pixels) return nullptr;
    if (!DecodeStream(file + 12, file + size, reinterpret_cast<uint32_t*>(pixels), w * h)) {
        MemoryManager_Free(pixels);
        return nullptr;
    }
    *outWidth = int32_t(w);
    *outHeight = int32_t(h);
    return pixels;
}

} // namespace

uint8_t* Image_DecodeQoi(const void* data, int64_t size, int32_t* outWidth, int32_t* outHeight)
{
    const uint8_t* file = static_cast<const uint8_t*>(data);
    if (!file || size < 12) return nullptr;
    const uint32_t magic = ReadU32(file);
    if (magic == kPlainMagic) return DecodePlain(file, size, outWidth, outHeight);
    if (magic != kBzipMagic) return nullptr;
    if (!Image_SizeAllowed(ReadU16(file + 4), ReadU16(file + 6))) return nullptr;

    // The inner file is decompressed in two steps: its header first, which
    // sizes everything that follows, then the rest into a block no larger
    // than that size allows (the declared length is capped by it).
    const uint64_t declared = ReadU32(file + 8);
    bz_stream bz;
    memset(&bz, 0, sizeof bz);
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return nullptr;
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(file + 12));
    bz.avail_in = unsigned(size - 12 > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : size - 12);
    uint8_t header[12];
    bz.next_out = reinterpret_cast<char*>(header);
    bz.avail_out = 12;
    int status = BZ_OK;
    while (bz.avail_out > 0 && status == BZ_OK) {
        const unsigned before = bz.avail_in + bz.avail_out;
        status = BZ2_bzDecompress(&bz);
        if (status == BZ_OK && bz.avail_in + bz.avail_out == before) break;  // needs more input than there is
    }
    if (bz.avail_out != 0 || ReadU32(header) != kPlainMagic) {
        BZ2_bzDecompressEnd(&bz);
        return nullptr;
    }
    const int64_t iw = ReadU16(header + 4), ih = ReadU16(header + 6);
    if (!Image_SizeAllowed(iw, ih)) {
        BZ2_bzDecompressEnd(&bz);
        return nullptr;
    }
    uint64_t capacity = declared;
    const uint64_t limit = 12 + uint64_t(iw * ih) * kMaxBytesPerPixel;
    if (capacity > limit) capacity = limit;
    if (capacity < 12) capacity = 12;
    uint8_t* inner = static_cast<uint8_t*>(MemoryManager_Alloc(capacity, __FILE__, __LINE__, false));
    if (!inner) {
        BZ2_bzDecompressEnd(&bz);
        return nullptr;
    }
    memcpy(inner, header, 12);
    bz.next_out = reinterpret_cast<char*>(inner + 12);
    bz.avail_out = unsigned(capacity - 12);
    while (status == BZ_OK) {
        const unsigned before = bz.avail_in + bz.avail_out;
        status = BZ2_bzDecompress(&bz);
        if (status == BZ_OK && bz.avail_in + bz.avail_out == before) break;
    }
    const uint64_t length = 12 + (capacity - 12 - bz.avail_out);
    BZ2_bzDecompressEnd(&bz);
    uint8_t* pixels = nullptr;
    // Only a stream that ended inside the block is a whole file.
    if (status == BZ_STREAM_END) pixels = DecodePlain(inner, int64_t(length), outWidth, outHeight);
    MemoryManager_Free(inner);
    return pixels;
}

uint8_t* ReadQoiTexture(const void* data, int64_t size, int32_t* width, int32_t* height)
{
    return Image_DecodeQoi(data, size, width, height);
}
