// The body of the first chunk with the tag in a fuzz input read as a
// game-file image: its offset and its length clipped to the image.
#pragma once
#include "Files/GameData/GameData.h"

#include <cstdint>
#include <cstring>
#include <vector>

inline bool FindChunk(const std::vector<uint8_t>& image, const char* tag, size_t* body, size_t* length)
{
    for (size_t i = 0; i + 8 <= image.size(); ++i) {
        if (std::memcmp(image.data() + i, tag, 4) != 0) continue;
        uint32_t n;
        std::memcpy(&n, image.data() + i + 4, 4);
        *body = i + 8;
        *length = n < image.size() - *body ? n : image.size() - *body;
        return true;
    }
    return false;
}

// The input as the loader's game-file image while it lives: the chunk is
// the first one with the tag, or the whole image when there is none; the
// loader's error is cleared first.
struct FuzzChunkImage {
    std::vector<uint8_t> image;
    size_t body = 0, length;
    FuzzChunkImage(const uint8_t* data, size_t size, const char* tag) : image(data, data + size), length(size)
    {
        FindChunk(image, tag, &body, &length);
        GameFile_ClearError();
        GameFile_SetImage(image.data(), image.size(), false);
    }
    ~FuzzChunkImage() { GameFile_SetImage(nullptr, 0, false); }
    FuzzChunkImage(const FuzzChunkImage&) = delete;
    FuzzChunkImage& operator=(const FuzzChunkImage&) = delete;
    const uint8_t* Chunk() const { return image.data() + body; }
};
