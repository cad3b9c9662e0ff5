/*
 * Converts packed colours to and from hue, saturation and value, blends them, hashes bytes, and
 * grows text and byte blocks. The colour and hash routines keep no state. Text grows in two steps:
 * TextBuilder_Reserve makes room and returns the write position, then the caller writes there and
 * adds to length itself, as StringBuilder_AppendInt does. Text blocks and the skeleton kit's
 * blocks go through the memory manager, while byte blocks use malloc and free, so a block must be
 * released by its own family.
 */
#include "Files/Host/Helpers.h"

#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
inline float Clamp255(float v) { return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v); }
inline int ClampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
} // namespace

// All arithmetic in single precision: the script-visible results depend on it.
HSVColour Colour_ToHSV(uint32_t colour)
{
    const float r = float(colour & 0xFF) / 255.0f;
    const float g = float((colour >> 8) & 0xFF) / 255.0f;
    const float b = float((colour >> 16) & 0xFF) / 255.0f;
    const float max = std::fmax(r, std::fmax(g, b));
    const float min = std::fmin(r, std::fmin(g, b));
    const float delta = max - min;
    float h = 0.0f, s = 0.0f;
    // Black (max 0) and greys (delta 0) skip the divisions below and keep hue 0.
    if (max != 0.0f) {
        s = delta / max;
        if (s != 0.0f) {
            if (r == max) h = (g - b) * 60.0f / delta;
            else if (g == max) h = (b - r) * 60.0f / delta + 120.0f;
            else h = (r - g) * 60.0f / delta + 240.0f;
            // When red leads and blue exceeds green the angle is negative: red 255, green 0, blue
            // 128 gives about -30 degrees, stored as 330.
            if (h < 0.0f) h += 360.0f;
        }
    }
    return HSVColour{Clamp255(h * 255.0f / 360.0f), Clamp255(s * 255.0f), Clamp255(max * 255.0f)};
}

uint32_t Colour_FromHSV(HSVColour hsv)
{
    float h = hsv.hue * 360.0f / 255.0f;
    // 360 degrees is red again. Left alone it would give sector 6, and the default case would turn
    // full red into magenta.
    if (h == 360.0f) h = 0.0f;
    const float s = hsv.saturation / 255.0f;
    const float v = hsv.value / 255.0f;
    float r, g, b;
    if (s == 0.0f) {
        r = g = b = v;
    } else {
        h /= 60.0f;
        // The sector number picks which channel holds v, which holds p and which ramps. Hue 85 is
        // 120 degrees, so i is 2 and f is 0, which at full saturation gives pure green.
        const int i = int(h);
        const float f = h - float(i);
        const float p = (1.0f - s) * v;
        const float q = (1.0f - f * s) * v;
        const float t = (1.0f - (1.0f - f) * s) * v;
        switch (i) {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        default: r = v; g = p; b = q; break;
        }
    }
    // Adding 0.5 before the cast rounds to nearest: 127.5 becomes 128. The clamp catches inputs
    // outside 0..255.
    const int ri = ClampByte(int(r * 255.0f + 0.5f));
    const int gi = ClampByte(int(g * 255.0f + 0.5f));
    const int bi = ClampByte(int(b * 255.0f + 0.5f));
    return uint32_t(bi) << 16 | uint32_t(gi) << 8 | uint32_t(ri);
}

uint32_t Colour_Merge(uint32_t a, uint32_t b, float amount)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float ca = float((a >> shift) & 0xFF);
        const float cb = float((b >> shift) & 0xFF);
        // Amount 0 gives a and 1 gives b. Amount 2 with channels 100 and 200 gives 300, which the
        // mask below stores as 44.
        const float mixed = cb * amount + ca * (1.0f - amount);
        // Widened to double and rounded to nearest, ties to even (the default
        // rounding mode); only the low byte is kept, so out-of-range amounts wrap.
        const long rounded = std::lrint(double(mixed));
        out |= uint32_t(uint64_t(rounded) & 0xFF) << shift;
    }
    return out;
}

uint32_t Murmur3_x86_32(const void* data, size_t length, uint32_t seed)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
    uint32_t h = seed;
    const size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; ++i) {
        const unsigned char* p = bytes + i * 4;
        // Built byte by byte, low byte first, so neither the data's alignment nor the machine's
        // byte order changes the hash.
        uint32_t k = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        k *= c1;
        k = (k << 15) | (k >> 17);
        k *= c2;
        h ^= k;
        h = (h << 13) | (h >> 19);
        h = h * 5 + 0xE6546B64u;
    }
    const unsigned char* tail = bytes + blocks * 4;
    uint32_t k = 0;
    // The one to three bytes left over: a length of 7 is one block plus case 3. A multiple of 4
    // matches no case.
    switch (length & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = (k << 15) | (k >> 17);
        k *= c2;
        h ^= k;
    }
    h ^= uint32_t(length);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

uint32_t Helpers_HashMurmur3(const char* text)
{
    return text ? Murmur3_x86_32(text, std::strlen(text), 0) : 0;
}

char* TextBuilder_Reserve(TextBuilder* builder, int32_t n)
{
    // One byte beyond n stays spare, so a request that would exactly fill the block makes it grow.
    if (int64_t(builder->capacity) - builder->length - 1 < n) {
        // Grow by half again (from n for an empty builder), at least to hold
        // the new bytes with the same headroom. Sizes are worked out in 64 bits.
        int64_t cap = int64_t(builder->capacity ? builder->capacity : n) * 3 / 2;
        // With capacity 4 and length 2, a request for 3 gives 6 from the old capacity but 7 from
        // the need, so 7 is taken.
        const int64_t need = (int64_t(n) + builder->length) * 3 / 2;
        if (cap < need) cap = need;
        // Halves are cut off, so tiny sizes may gain nothing: an empty builder asked for 1 byte
        // gets 1 above and 2 here.
        if (cap <= int64_t(n) + builder->length) cap = int64_t(n) + builder->length + 1;
        if (cap > INT32_MAX) return nullptr;
        auto* text = static_cast<char*>(MemoryManager_AllocFlag(uint64_t(cap), __FILE__, __LINE__, true));
        if (!text) return nullptr;
        if (builder->text) {
            // Copies the text without its terminator, which the caller's write supplies. Pointers
            // into the old block end here.
            std::memcpy(text, builder->text, size_t(builder->length));
            MemoryManager_Free(builder->text);
        }
        builder->text = text;
        builder->capacity = int32_t(cap);
    }
    return builder->text + builder->length;
}

void TextBuilder_Free(TextBuilder* builder)
{
    MemoryManager_Free(builder->text);
    *builder = TextBuilder{nullptr, 0, 0};
}

TextBuilder* StringBuilder_AppendInt(TextBuilder* builder, int value)
{
    char scratch[256];
    const int len = std::snprintf(scratch, sizeof scratch, "%d", value);
    // The terminator is reserved and copied but left out of length, so the next append overwrites
    // it. If no room can be made, the builder comes back unchanged.
    if (char* at = TextBuilder_Reserve(builder, len + 1)) {
        std::memcpy(at, scratch, size_t(len) + 1);
        builder->length += len;
    }
    return builder;
}

bool ByteBuffer_Grow(ByteBuffer* block, int32_t extra)
{
    if (extra < 0) return false;
    const int64_t base = block->capacity ? block->capacity : extra;
    int64_t cap = base * 3 / 2;
    const int64_t need = int64_t(block->used) + extra;
    // Capacity 16, all used, with 20 extra: 24 is below the 36 needed, so the block becomes 54
    // bytes.
    if (cap < need) cap = need * 3 / 2;
    if (cap > INT32_MAX) cap = INT32_MAX;
    if (cap < need) return false;
    auto* data = static_cast<unsigned char*>(std::malloc(size_t(cap)));
    if (!data) return false;
    // Copies the whole old capacity, so bytes written past used survive too. The old block is
    // freed only after the new one exists.
    if (block->data && block->capacity > 0) std::memcpy(data, block->data, size_t(block->capacity));
    std::free(block->data);
    block->data = data;
    block->capacity = int32_t(cap);
    return true;
}

void* SkeletonKit_Allocate(size_t size) { return MemoryManager_AllocFlag(size, __FILE__, __LINE__, false); }
void  SkeletonKit_Free(void* block) { MemoryManager_Free(block); }
void* SkeletonKit_Reallocate(void* block, size_t size)
{
    return MemoryManager_Realloc(block, size, __FILE__, __LINE__, false);
}
