// Checked little-endian reads of the game-file image for the chunk readers
// of this module: has() says whether a range lies inside the file, and the
// reads are used only after it said so.
#pragma once
#include "Platform/Bytes.h"
#include <cstdint>

struct FileView {
    const uint8_t* image;
    uint64_t size;
    bool has(uint64_t at, uint64_t bytes) const { return at <= size && bytes <= size - at; }
    uint32_t u32(uint64_t at) const { return Rd32(image + at); }
    int32_t s32(uint64_t at) const { return RdS32(image + at); }
    int16_t s16(uint64_t at) const { return RdS16(image + at); }
    uint16_t u16(uint64_t at) const { return Rd16(image + at); }
    float f32(uint64_t at) const { return RdF32(image + at); }
};
