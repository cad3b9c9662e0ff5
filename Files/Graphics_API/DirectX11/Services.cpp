// The least the drawing modules need of texture slots until their own module
// exists.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"

#include <vector>

namespace {
std::vector<GPUTexture*> s_textures;
// Slots made for pages of the game file: freeing one unloads the page and
// keeps the slot (an unloaded page holds a texture with no image).
std::vector<bool> s_pageSlots;

void markPage(int index, bool page)
{
    if (size_t(index) >= s_pageSlots.size()) s_pageSlots.resize(size_t(index) + 1, false);
    s_pageSlots[size_t(index)] = page;
}

TextureHooks s_hooks;

// The record of a page with nothing loaded, of the given size.
GPUTexture* bareRecord(int width, int height, bool scalingAllowed)
{
    GPUTexture* t = GPUTexture_Create(0, 0, 0, 0, 6);
    t->width = width > 0 ? width : 0;
    t->height = height > 0 ? height : 0;
    t->flags |= kTextureUnloadedPage;
    // Kept for the image loaded later (Texture_LoadPage).
    if (!scalingAllowed) t->flags |= kTextureNoScale;
    return t;
}

bool isPage(int index) { return index >= 0 && size_t(index) < s_pageSlots.size() && s_pageSlots[size_t(index)]; }

// Puts a texture into the first free slot; its index.
int addToTable(GPUTexture* t)
{
    for (size_t i = 0; i < s_textures.size(); ++i)
        if (!s_textures[i]) {
            s_textures[i] = t;
            t->textureIndex = int(i);
            return int(i);
        }
    s_textures.push_back(t);
    t->textureIndex = int(s_textures.size() - 1);
    markPage(t->textureIndex, false);
    return t->textureIndex;
}
} // namespace

int Texture_CreateFromData(int width, int height, const void* pixels, int64_t byteCount, int format, uint32_t flags)
{
    GPUTexture* t = GPUTexture_CreateFromPixels(pixels, byteCount, width, height, nullptr, format, flags);
    return t ? addToTable(t) : -1;
}

int Texture_CreateFromTXTR(const uint8_t* data, int64_t length, uint32_t flags, int32_t mipLimit, int32_t width, int32_t height)
{
    // A page outside the file is a bare record with nothing to upload: it
    // has the size its entry announces until it is loaded.
    GPUTexture* t = data ? GPUTexture_CreateFromImage(data, length, (flags & 1) != 0) : bareRecord(width, height, (flags & 1) != 0);
    if (!t) return -1;
    if (mipLimit != 0) {
        t->flags |= 0x10;
        t->mipLimit = mipLimit;
    }
    // Every page is resident from the start: decoded and uploaded now.
    GPUTexture_Validate(t, false, Texture_MipEnabled());
    const int index = addToTable(t);
    markPage(index, true);
    return index;
}

bool Texture_PageLoaded(int index)
{
    const GPUTexture* t = Texture_GetSlot(index);
    return t && !(t->flags & kTextureUnloadedPage);
}

bool Texture_ScalingAllowed(int index)
{
    const GPUTexture* t = Texture_GetSlot(index);
    return t && !(t->flags & kTextureNoScale);
}

bool Texture_LoadPage(int index, const uint8_t* data, int64_t length)
{
    GPUTexture* old = Texture_GetSlot(index);
    if (!old || !isPage(index)) return false;
    GPUTexture* t = GPUTexture_CreateFromImage(data, length, (old->flags & kTextureNoScale) == 0);
    if (!t) return false;
    if (old->flags & 0x10) {
        t->flags |= 0x10;
        t->mipLimit = old->mipLimit;
    }
    if (!GPUTexture_Free(old)) {
        GPUTexture_Free(t);
        return false;
    }
    s_textures[size_t(index)] = t;
    t->textureIndex = index;
    return true;
}

void Texture_Discard(int index)
{
    GPUTexture* t = Texture_GetSlot(index);
    if (!t || !GPUTexture_Free(t)) return;
    s_textures[size_t(index)] = nullptr;
    markPage(index, false);
}

int Texture_CreateRenderTarget(int width, int height, bool depth, int format)
{
    if (!Graphics_HasDevice() || width <= 0 || height <= 0) return -1;
    // Creation flag 2 keeps no pixel copy (a colour target), 4 makes a depth
    // buffer; the device images are made when first used.
    GPUTexture* t = GPUTexture_Create(width, height, 0, depth ? 4u : 2u, depth ? 8 : format);
    if (!t) return -1;
    t->flags |= kTextureNeedsClear;
    return addToTable(t);
}

int32_t Texture_MipEnabled() { return RenderStateManager::GetSamplerState(0, 9); }

GPUTexture* Texture_GetSlot(int index) { return index >= 0 && size_t(index) < s_textures.size() ? s_textures[size_t(index)] : nullptr; }

GPUTexture* Texture_Get(int index)
{
    GPUTexture* t = Texture_GetSlot(index);
    if (t && s_hooks.residency && isPage(index)) {
        // The hook may load the page (a new record) or lend it a placeholder.
        s_hooks.residency(index);
        t = Texture_GetSlot(index);
    }
    return t && (!(t->flags & kTextureUnloadedPage) || t->lent) ? t : nullptr;
}

void Texture_SetHooks(const TextureHooks* hooks) { s_hooks = hooks ? *hooks : TextureHooks{}; }
const TextureGroupOps* Texture_GroupOps() { return s_hooks.groups; }

bool Texture_Borrow(int index, int lender)
{
    GPUTexture* t = Texture_GetSlot(index);
    if (!t || !(t->flags & kTextureUnloadedPage)) return false;
    GPUTexture* from = lender != index ? Texture_GetSlot(lender) : nullptr;
    if (from && (from->flags & kTextureUnloadedPage)) from = nullptr;
    GPUTexture_Lend(t, from);
    return t->lent != nullptr;
}

void Texture_Free(int index)
{
    GPUTexture* t = Texture_GetSlot(index);
    if (!t) return;
    if (!isPage(index)) {
        if (GPUTexture_Free(t)) s_textures[size_t(index)] = nullptr;
        return;
    }
    // A page slot stays, unloaded, and can be loaded again; it keeps the
    // size it had. A placeholder it borrows is left alone.
    if (!Texture_PageLoaded(index)) return;
    GPUTexture* bare = bareRecord(t->width, t->height, true);
    bare->flags |= t->flags & (0x10u | kTextureNoScale);
    bare->mipLimit = t->mipLimit;
    if (!GPUTexture_Free(t)) {
        GPUTexture_Free(bare);
        return;
    }
    s_textures[size_t(index)] = bare;
    bare->textureIndex = index;
}

void Texture_FreeAll()
{
    for (size_t i = 0; i < s_textures.size(); ++i)
        if (s_textures[i] && GPUTexture_Free(s_textures[i])) s_textures[i] = nullptr;
    s_textures.clear();
    s_pageSlots.clear();
}


int Texture_Count() { return int(s_textures.size()); }

int32_t Texture_IndexOfValue(int64_t value)
{
    if (value >= 0 && value < Texture_Count()) return int32_t(value);
    return value == -1 || !s_hooks.entryIndex ? -1 : s_hooks.entryIndex(value);
}
