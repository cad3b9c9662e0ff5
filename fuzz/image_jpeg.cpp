// JPEG decoding over arbitrary bytes.
#include "Files/IO/Image.h"
#include "Platform/MemoryManager.h"
#include "fuzz/ReadPixels.h"
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t w, h;
    uint8_t* px = ReadJPEG(data, int64_t(size), &w, &h);
    // w and h start out unset, so they are passed on only when the decoder returned a pixel
    // buffer.
    if (px) Fuzz_ReadPixels(px, w, h);
    MemoryManager_Free(px);
    return 0;
}
