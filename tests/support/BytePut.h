// Little-endian appends for the chunk writers.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

// Shifting makes the byte order independent of the host: 0x01020304 appends 04 03 02 01.
inline void Put32(std::vector<uint8_t>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
inline void Put16(std::vector<uint8_t>& b, int16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(uint16_t(v) >> 8)); }
// Copies the float's bit pattern; a cast would convert its value.
inline void PutF(std::vector<uint8_t>& b, float f) { uint32_t v; std::memcpy(&v, &f, 4); Put32(b, v); }
