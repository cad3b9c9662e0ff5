// A frame the game presented, as written by VANTOR_TEST_FRAME_DIR and decoded
// by PIL: 640 x 480 pixels, red in the low byte, alpha in the top.
#pragma once
#include "tests/support/VantorRun.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct PresentedFrame {
    static constexpr int W = 640, H = 480;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y * W + x)]; }
    int Count(uint32_t c) const
    {
        int n = 0;
        for (uint32_t p : pixels) n += p == c;
        return n;
    }
    int CountIn(uint32_t c, int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += At(x, y) == c;
        return n;
    }
    // Left, top, right, bottom (exclusive) of the pixels of colour c inside
    // the area (the whole frame by default).
    std::vector<int> Bounds(uint32_t c, int x0 = 0, int y0 = 0, int x1 = W, int y1 = H) const
    {
        std::vector<int> b = {W, H, 0, 0};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (At(x, y) == c) b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1), std::max(b[3], y + 1)};
        return b;
    }
    // Frame `index` (0 the first presented) of the frames written into dir.
    bool Read(const std::string& dir, int index)
    {
        char name[64];
        std::snprintf(name, sizeof name, "/frame-%06d.png", index);
        const std::string png = dir + name, raw = dir + "/frame.rgba";
        const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
                                "assert im.size == (640, 480); open(sys.argv[2], 'wb').write(im.tobytes())\" '" +
                                png + "' '" + raw + "'";
        if (std::system(cmd.c_str()) != 0) return false;
        const std::string bytes = Vantor_ReadFile(raw);
        if (bytes.size() != size_t(W * H * 4)) return false;
        pixels.resize(size_t(W * H));
        std::memcpy(pixels.data(), bytes.data(), bytes.size());
        return true;
    }
};
