// Checked little-endian reads of the game-file image for the chunk readers
// of this module: has() says whether a range lies inside the file, and the
// reads are used only after it said so.
#pragma once
#include <cstdint>
#include <cstring>

struct FileView {
    const uint8_t* image;
    uint64_t size;
    bool has(uint64_t at, uint64_t bytes) const { return at <= size && bytes <= size - at; }
    uint32_t u32(uint64_t at) const { uint32_t v; std::memcpy(&v, image + at, 4); return v; }
    int32_t s32(uint64_t at) const { int32_t v; std::memcpy(&v, image + at, 4); return v; }
    int16_t s16(uint64_t at) const { int16_t v; std::memcpy(&v, image + at, 2); return v; }
    uint16_t u16(uint64_t at) const { uint16_t v; std::memcpy(&v, image + at, 2); return v; }
    float f32(uint64_t at) const { float v; std::memcpy(&v, image + at, 4); return v; }
};
