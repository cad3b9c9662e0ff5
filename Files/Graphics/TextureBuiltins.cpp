// Texture built-ins that scripts call with a texture value: a texture index,
// or the handle of a texture-page entry as font_get_texture gives it (taken
// only once the runtime finds the entry among those it holds).
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"

namespace {

// The texture a value names: an index of the table, else a known entry's
// texture. Null for -1, an empty slot or a value that names nothing.
GPUTexture* TextureOf(int64_t value, const TexturePageEntry** entry = nullptr)
{
    if (entry) *entry = nullptr;
    if (value == -1) return nullptr;
    if (value >= 0 && value < Texture_Count()) return Texture_Get(int(value));
    const TexturePageEntry* e = TextureHandle_Entry(value);
    if (!e) return nullptr;
    if (entry) *entry = e;
    return Texture_Get(e->Get(TexturePageEntry::TEXTURE));
}

// texture_get_width / _height: the part of the GPU texture the slot uses.
// A slot's texture is exactly its size here, so that is always the whole
// (1); the look-up still makes the texture resident, as the query does.
void F_TextureGetSize(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    TextureOf(Arg_GetPtrOrInt(args, 0));
    result = RValue_Number(1);
}

// texture_get_texel_width / _height: 1 / the texture's width or height.
template <bool Width>
void F_TextureGetTexelSize(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(1);
    const GPUTexture* t = TextureOf(Arg_GetPtrOrInt(args, 0));
    const int32_t size = !t ? 0 : Width ? t->width : t->height;
    if (size > 0) result = RValue_Number(1.0 / size);
}

// texture_get_uvs: a known entry's UVs on its page; the whole texture for
// anything else.
void F_TextureGetUvs(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const TexturePageEntry* e = nullptr;
    TextureOf(Arg_GetPtrOrInt(args, 0), &e);
    TexturePageEntry_Uvs(result, e, 8);
}

// texture_preload: the texture's GPU image is made now rather than at its
// first draw.
void F_TexturePreload(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    const int64_t value = Arg_GetPtrOrInt(args, 0);
    if (value < 0 || value >= Texture_Count()) return;
    if (GPUTexture* t = Texture_Get(int(value))) GPUTexture_Validate(t, false, -1);
}

// texture_set_priority: the priority is read and has no use here.
void F_TextureSetPriority(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    (void)Arg_GetInt32(args, 1);
    const int64_t value = Arg_GetPtrOrInt(args, 0);
    if (value >= 0 && value < Texture_Count()) Texture_Get(int(value));
}

} // namespace

void Texture_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"texture_get_width", F_TextureGetSize, 1},
        {"texture_get_height", F_TextureGetSize, 1},
        {"texture_get_texel_width", F_TextureGetTexelSize<true>, 1},
        {"texture_get_texel_height", F_TextureGetTexelSize<false>, 1},
        {"texture_preload", F_TexturePreload, 1},
        {"texture_set_priority", F_TextureSetPriority, 2},
        {"texture_get_uvs", F_TextureGetUvs, 1},
    };
    Function_AddTable(kBuiltins);
}
