// PNG decoding over arbitrary bytes: the header read alone, the full decode
// through the decoder slot, and the decode with shrinking by the global scale.
#include "Files/IO/Image.h"
#include "Platform/MemoryManager.h"
#include "fuzz/ReadPixels.h"
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t w, h;
    const bool info = ReadPNGInfo(data, int64_t(size), &w, &h);
    uint8_t* px = ReadPNGToRGBA(data, int64_t(size), &w, &h, false);
    if (px && !info) __builtin_trap();   // a decodable file has a readable header
    if (px) Fuzz_ReadPixels(px, w, h);
    PNG_FreeDecoder();
    TextureGlobalScale_Set(4);
    px = ReadPNGToRGBA(data, int64_t(size), &w, &h, true);
    PNG_FreeDecoder();
    TextureGlobalScale_Set(1);
    return 0;
}
