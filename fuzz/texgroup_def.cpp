// Texture-group definitions over arbitrary text: the input is the JSON
// definition of a group added with texturegroup_add (its one page a buffer,
// never loaded here). Every sprite made is probed through its masks and
// entries; deleting the group must then leave none of them behind.
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/IO/Buffer.h"
#include "Files/Script/Script.h"
#include "fuzz/CallBuiltin.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    Script_Module().init(RuntimeSettings{.headless = true});
    g_Errors.suppressed = false;
    TextureGroup_InitAddFunctions();
    int32_t buffer = -1;
    Buffer_Create(4, 0, 1, &buffer);
    const std::string text(reinterpret_cast<const char*>(data), size);
    RValue args[3] = {RValue_Undefined(), RValue_Ref(REFTAG_BUFFER, buffer), RValue_Undefined()};
    RValue_SetString(&args[0], "fuzz");
    RValue_SetString(&args[2], text.c_str());
    RValue r = Fuzz_CallBuiltin("texturegroup_add", 3, args);
    ValueFree(&r);
    std::vector<int32_t> sprites;
    if (const TextureGroup* g = TextureGroup_Get(TextureGroup_Find("fuzz"))) sprites = g->sprites;
    for (const int32_t i : sprites) {
        const CSprite* s = Sprite_Get(i);
        if (!s) continue;
        for (int32_t frame = -1; frame < 3; ++frame) {
            const uint8_t* mask = s->GetCollisionMask(frame);
            for (int y = -1; y <= 8; ++y)
                for (int x = -1; x <= 8; ++x) s->MaskCollision(float(s->bbox[0] + x), float(s->bbox[1] + y), mask, 1, 1, false);
            if (const TexturePageEntry* e = s->GetFrameEntry(frame)) (void)Texture_Get(e->Get(TexturePageEntry::TEXTURE));
        }
    }
    RValue name = RValue_Undefined();
    RValue_SetString(&name, "fuzz");
    RValue deleted = Fuzz_CallBuiltin("texturegroup_delete", 1, &name);
    if (!RValue_ToBool(&deleted) || Buffer_Get(buffer)->m_refCount.load() != 0) std::abort();
    for (const int32_t i : sprites)
        if (i >= 0 && Sprite_Get(i)) std::abort();
    ValueFree(&name);
    ValueFree(&args[0]);
    ValueFree(&args[2]);
    TextureGroups_Reset();
    Buffer_FreeAll();
    Sprites_FreeAll();
    Texture_FreeAll();
    Function_ClearAll();
    Object_ShutdownAll();
    VarNames_Free();
    return 0;
}
