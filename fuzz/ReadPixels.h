// What the image fuzz targets do with a decoded picture: every pixel is
// written by a decoder that succeeds, so reading them (every 61st byte of w x
// h RGBA) shows uninitialised memory under MSan and bounds under ASan.
#pragma once
#include <cstdint>

inline void Fuzz_ReadPixels(const uint8_t* px, int32_t w, int32_t h)
{
    volatile uint8_t sink = 0;
    for (int64_t i = 0; i < int64_t(w) * h * 4; i += 61) sink = sink + px[i];
}
