// The body of the first chunk with the tag in a fuzz input read as a
// game-file image: its offset and its length clipped to the image.
#pragma once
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
