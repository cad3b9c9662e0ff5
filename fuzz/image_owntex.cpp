// The own compressed texture format over arbitrary bytes, plain and bzip2.
#include "Files/IO/Image.h"
#include "Platform/MemoryManager.h"
#include "fuzz/ReadPixels.h"
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t w = -1, h = -1;
    uint8_t* px = ReadQoiTexture(data, int64_t(size), &w, &h);
    if (px) Fuzz_ReadPixels(px, w, h);
    MemoryManager_Free(px);
    return 0;
}
