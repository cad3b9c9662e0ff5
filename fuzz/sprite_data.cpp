// Sprite loading from image bytes, as sprite_add and the downloads feed it:
// the input is chosen by its first bytes (GIF, PNG and JPEG decoded and cut
// into one to four frames; ASTC and DDS files taken as one frame of blocks;
// anything else refused); then the same bytes arrive as
// the base64 payload of a "data:" URL. Every sprite that loads is probed
// through its masks and frame entries.
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void Probe(const CSprite* s)
{
    for (int32_t frame = -1; frame <= s->numFrames; ++frame) {
        const uint8_t* mask = s->GetCollisionMask(frame);
        for (int y = -1; y <= 4; ++y)
            for (int x = -1; x <= 4; ++x) s->MaskCollision(float(s->bbox[0] + x), float(s->bbox[1] + y), mask, 1, 1, false);
        if (const TexturePageEntry* e = s->GetFrameEntry(frame)) (void)Texture_Get(e->Get(TexturePageEntry::TEXTURE));
    }
}

void Load(const uint8_t* data, size_t size, int32_t frames)
{
    CSprite* s = Sprite_Get(Sprite_CreateNew(nullptr));
    if (s->LoadFromImageData(data, int64_t(size), frames, (frames & 1) != 0, frames == 3, frames == 4, 1, 2)) Probe(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    Script_Module().init(RuntimeSettings{.headless = true});
    // The frame count (1 .. 4) comes from the last byte.
    const int32_t frames = size ? int32_t(data[size - 1] % 4) + 1 : 1;
    Load(data, size, frames);
    std::string url = "data:image/png;base64,";
    std::vector<unsigned char> text(4 * ((size + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(text.data(), data, int(size));
    url.append(reinterpret_cast<const char*>(text.data()), size_t(n > 0 ? n : 0));
    int64_t decodedSize = 0;
    uint8_t* decoded = Sprite_ReadSource(url.c_str(), &decodedSize);
    if (decoded) {
        if (decodedSize != int64_t(size)) std::abort();   // base64 of the input must give the input back
        Load(decoded, size_t(decodedSize), frames);
        MemoryManager_Free(decoded);
    }
    Sprites_FreeAll();
    Texture_FreeAll();
    Object_ShutdownAll();
    VarNames_Free();
    return 0;
}
