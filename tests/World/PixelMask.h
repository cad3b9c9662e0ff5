// A one-frame sprite mask that is solid where solid(x, y) says; its box is
// the whole image.
#pragma once

#include "Files/World/SpriteMask.h"

#include <cstddef>
#include <cstdint>
#include <vector>

template <class F>
SpriteMask PixelMask(int w, int h, int ox, int oy, int mode, F solid)
{
    SpriteMask m;
    m.width = w; m.height = h; m.originX = ox; m.originY = oy;
    m.left = 0; m.top = 0; m.right = w - 1; m.bottom = h - 1;
    m.collisionMode = mode;
    m.frameCount = 1;
    std::vector<uint8_t> bits(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bits[size_t(y * w + x)] = solid(x, y) ? 1 : 0;
    m.masks.assign(1, bits);
    return m;
}
