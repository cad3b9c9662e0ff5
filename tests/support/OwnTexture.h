// An encoder of the runtime's own compressed texture format for tests: the
// plain form ("fioq", width, height, stream length at offset 8, stream) using
// every operation kind.
#pragma once
#include <cstdint>
#include <vector>

// Pixels are width x height RGBA bytes.
std::vector<uint8_t> OwnTexture_Encode(const uint8_t* pixels, int width, int height);
// Only a header and the given stream bytes (hand-written cases).
std::vector<uint8_t> OwnTexture_Raw(int width, int height, const std::vector<uint8_t>& stream);
