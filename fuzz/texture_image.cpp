// Encoded texture images: the header of every kind, and the level spans of
// raw and DDS images with their mip chains. Each level a reader reports
// must lie inside the image.
#include "Files/Graphics_API/DirectX11/TextureImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the image is caught.
    std::vector<uint8_t> image(data, data + size);
    TextureImageInfo info;
    if (TextureImage_ReadHeader(image.data(), image.size(), &info)) {
        if (info.width < 1 || info.height < 1) __builtin_trap();
    }
    TextureImagePixels px;
    if (TextureImage_GetPixels(image.data(), image.size(), &px)) {
        if (px.levelCount < 1 || px.levelCount > TEXTURE_IMAGE_MAX_LEVELS) __builtin_trap();
        for (int32_t i = 0; i < px.levelCount; ++i) {
            const TextureImageLevel& l = px.levels[i];
            if (l.offset > size || l.size > size - l.offset) __builtin_trap();
            if (l.size && l.size != TextureImage_LevelBytes(px.format, l.width, l.height)) __builtin_trap();
        }
    }
    return 0;
}
