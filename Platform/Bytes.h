// Numbers read from and written to byte images (the game file, its chunks,
// shader blobs) at any alignment, in the byte order of the file formats,
// which is the host's own: little-endian.
#pragma once
#include <cstdint>
#include <cstring>

inline uint32_t Rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline int32_t  RdS32(const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline uint16_t Rd16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline int16_t  RdS16(const uint8_t* p) { int16_t v; std::memcpy(&v, p, 2); return v; }
inline float    RdF32(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }
inline void     Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
