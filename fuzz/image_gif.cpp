// GIF decoding over arbitrary bytes, with and without the transparent fill.
#include "Files/IO/Image.h"
#include "Platform/MemoryManager.h"
#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t w, h;
    for (bool fill : {false, true}) {
        uint8_t* px = ReadGIF(data, int64_t(size), &w, &h, fill);
        if (px) {
            volatile uint8_t sink = 0;
            for (int64_t i = 0; i < int64_t(w) * h * 4; i += 61) sink = sink + px[i];
        }
        MemoryManager_Free(px);
    }
    return 0;
}
