// The TXTR chunk reader over arbitrary bytes. The input is a game-file image:
// the chunks are the first "TPAG" and "TXTR" tags with their lengths (clipped
// to the input); TXTR is the whole input when it has no tag. Offsets are file
// offsets into the input. No device: pages get their slots from the image
// headers (the decoders have targets of their own).
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "fuzz/FindChunk.h"
#include <cstdint>
#include <cstring>
#include <vector>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image(data, data + size);
    size_t body = 0, length = size, tpag = 0, tpagLength = 0;
    FindChunk(image, "TXTR", &body, &length);
    if (length == 0) return 0;   // the chunk pass reads no empty chunk
    g_GameFile.tpag = FindChunk(image, "TPAG", &tpag, &tpagLength) ? image.data() + tpag : nullptr;
    g_GameFile.tpagLength = uint32_t(tpagLength);
    GameFile_ClearError();
    TexturePages_Load(image.data() + body, uint32_t(length), image.data(), image.size());
    g_GameFile.tpag = nullptr;
    g_GameFile.tpagLength = 0;
    Texture_FreeAll();
    return 0;
}
