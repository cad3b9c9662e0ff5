// Texture values given back by scripts. A value that is no texture index is
// the address of a texture-page entry handed out earlier (font_get_texture
// and its like); it is only taken once it is found among the entries the
// runtime holds, so a made-up number is refused instead of read.
#include "Files/Graphics/Font.h"
#include "Files/Graphics/Sprite.h"

const TexturePageEntry* TextureHandle_Entry(int64_t value)
{
    if (value <= 0) return nullptr;
    const auto* entry = reinterpret_cast<const TexturePageEntry*>(uintptr_t(value));
    if (TexturePages_HoldsEntry(entry)) return entry;
    for (int32_t i = 0; i < Font_Count(); ++i)
        if (const CFont* f = Font_Get(i); f && f->page == entry) return entry;
    for (int32_t i = 0; i < Sprite_Count(); ++i) {
        const CSprite* s = Sprite_Get(i);
        if (!s || s->ownedEntries.empty()) continue;
        const TexturePageEntry* first = s->ownedEntries.data();
        // Compared as integers: the value need not point into the vector.
        const uintptr_t at = uintptr_t(value), begin = uintptr_t(first), end = uintptr_t(first + s->ownedEntries.size());
        if (at >= begin && at < end && (at - begin) % sizeof(TexturePageEntry) == 0) return entry;
    }
    return nullptr;
}

RValue TextureHandle_Value(const TexturePageEntry* entry, int32_t textureIndex)
{
    return entry ? RValue_Ptr(const_cast<TexturePageEntry*>(entry)) : RValue_Ptr(reinterpret_cast<void*>(intptr_t(textureIndex)));
}
