// Raw and DDS images for tests. See TextureImageWriter.h.
#include "tests/support/TextureImageWriter.h"

#include <cstring>

namespace {
// Overwrites four bytes in the machine's byte order and never grows v, so v must already hold at +
// 4 bytes.
void Put(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); }
} // namespace

std::vector<uint8_t> TextureImage_WriteRaw(uint32_t width, uint32_t height, uint32_t pixelKind)
{
    // Widened first, so that the product is not cut to 32 bits.
    const uint64_t bytes = uint64_t(width) * height * (pixelKind == 1 ? 2 : 4);
    std::vector<uint8_t> out(16 + bytes);
    std::memcpy(out.data(), "RAW ", 4);
    Put(out, 4, width);
    Put(out, 8, height);
    Put(out, 12, pixelKind);
    for (uint64_t i = 0; i < bytes; ++i) out[16 + i] = uint8_t(i * 7 + 3);
    return out;
}

std::vector<uint8_t> TextureImage_WriteRawPixels(uint32_t width, uint32_t height, const uint32_t* pixels)
{
    // Kind 0 reserves 4 bytes per pixel, exactly what the copy below overwrites; pixels must hold
    // width * height words.
    std::vector<uint8_t> out = TextureImage_WriteRaw(width, height, 0);
    std::memcpy(out.data() + 16, pixels, size_t(width) * height * 4);
    return out;
}

// 4 bytes of magic and a 124-byte header make 128; the DX10 extension adds 20.
uint32_t TextureImage_DdsDataOffset(uint32_t dxgiFormat) { return dxgiFormat ? 148 : 128; }

std::vector<uint8_t> TextureImage_WriteDds(uint32_t width, uint32_t height, uint32_t levels, uint32_t dxgiFormat)
{
    const bool blocks = dxgiFormat == 0 || dxgiFormat == 98;
    std::vector<uint8_t> out(TextureImage_DdsDataOffset(dxgiFormat));
    std::memcpy(out.data(), "DDS ", 4);
    Put(out, 4, 124);
    // Caps, height, width, pitch-or-linear-size, pixel format, mip count.
    Put(out, 8, 0x1 | 0x2 | 0x4 | 0x1000 | (levels > 1 ? 0x20000 : 0) | 0x80000);
    Put(out, 12, height);
    Put(out, 16, width);
    // Size of the first level only. A 5 x 5 block image rounds up to 2 x 2 blocks, 64 bytes.
    Put(out, 20, blocks ? ((width + 3) / 4) * ((height + 3) / 4) * 16 : width * height * 4);
    Put(out, 28, levels);
    Put(out, 76, 32);
    Put(out, 80, 4);  // four-CC
    std::memcpy(out.data() + 84, dxgiFormat ? "DX10" : "DXT5", 4);
    Put(out, 108, 0x1000 | (levels > 1 ? 0x400008 : 0));
    if (dxgiFormat) {
        Put(out, 128, dxgiFormat);
        Put(out, 132, 3);  // 2-D texture
        Put(out, 140, 1);  // array size
    }
    uint32_t w = width, h = height;
    for (uint32_t l = 0; l < levels; ++l) {
        const uint64_t bytes = blocks ? uint64_t((w + 3) / 4) * ((h + 3) / 4) * 16 : uint64_t(w) * h * 4;
        const size_t at = out.size();
        out.resize(at + bytes);
        // The start value differs by level, so neighbouring levels can be told apart.
        for (uint64_t i = 0; i < bytes; ++i) out[at + i] = uint8_t(l * 31 + i);
        // Rounding up gives 5, 3, 2, 1 and then stays at 1, so no level becomes empty however many
        // are asked for.
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return out;
}
