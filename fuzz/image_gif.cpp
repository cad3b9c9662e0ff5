// GIF decoding over arbitrary bytes, with and without the transparent fill.
#include "Files/IO/Image.h"
#include "Platform/MemoryManager.h"
#include "fuzz/ReadPixels.h"
#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t w, h;
    for (bool fill : {false, true}) {
        uint8_t* px = ReadGIF(data, int64_t(size), &w, &h, fill);
        if (px) Fuzz_ReadPixels(px, w, h);
        MemoryManager_Free(px);
    }
    return 0;
}
