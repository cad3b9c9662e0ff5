// The least the drawing modules need of texture slots, vertex formats,
// lights and surfaces until their own modules exist.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"

#include <vector>

namespace {
std::vector<GPUTexture*> s_textures;
LightEntry s_lights[8];
uint32_t s_ambient = 0;
} // namespace

int Texture_CreateFromData(int width, int height, const void* pixels, int64_t byteCount, int format)
{
    GPUTexture* t = GPUTexture_CreateFromPixels(pixels, byteCount, width, height, nullptr, format, 0);
    if (!t) return -1;
    for (size_t i = 0; i < s_textures.size(); ++i)
        if (!s_textures[i]) {
            s_textures[i] = t;
            t->textureIndex = int(i);
            return int(i);
        }
    s_textures.push_back(t);
    t->textureIndex = int(s_textures.size() - 1);
    return t->textureIndex;
}

GPUTexture* Texture_Get(int index) { return index >= 0 && size_t(index) < s_textures.size() ? s_textures[size_t(index)] : nullptr; }

void Texture_Free(int index)
{
    GPUTexture* t = Texture_Get(index);
    if (!t) return;
    if (GPUTexture_Free(t)) s_textures[size_t(index)] = nullptr;
}

void Texture_FreeAll()
{
    for (size_t i = 0; i < s_textures.size(); ++i)
        if (s_textures[i] && GPUTexture_Free(s_textures[i])) s_textures[i] = nullptr;
    s_textures.clear();
}

int Texture_Count() { return int(s_textures.size()); }

const VertexFormatInfo* VertexFormat_Find(uint32_t) { return nullptr; }

LightEntry* Light_Table() { return s_lights; }
uint32_t& Light_Ambient() { return s_ambient; }

void Surface_FreeAll() {}
