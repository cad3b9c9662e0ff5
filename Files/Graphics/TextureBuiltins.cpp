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

// texture_get_width / _height: the part of the GPU texture the slot uses,
// its size times its texel size (1 where a slot's texture is exactly its
// size); 1 without a texture.
template <bool Width>
void F_TextureGetSize(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Number(1);
    const GPUTexture* t = TextureOf(Arg_GetPtrOrInt(args, 0));
    const int32_t size = !t ? 0 : Width ? t->width : t->height;
    if (size > 0) result = RValue_Number(double(size) * (1.0 / double(size)));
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

// texture_get_uvs: an entry's rectangle on its page as fractions of the
// page, its offset in the frame and the cropped part of the frame; the whole
// texture for anything else.
void F_TextureGetUvs(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const TexturePageEntry* e = nullptr;
    const GPUTexture* t = TextureOf(Arg_GetPtrOrInt(args, 0), &e);
    if (!e || !t || t->width <= 0 || t->height <= 0) {
        Array_CreateNumbers(&result, 8, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
        return;
    }
    using F = TexturePageEntry;
    const double w = t->width, h = t->height;
    const double x = e->Get(F::X), y = e->Get(F::Y);
    const double fullW = e->Get(F::FULL_WIDTH), fullH = e->Get(F::FULL_HEIGHT);
    Array_CreateNumbers(&result, 8, x / w, y / h, (x + e->Get(F::WIDTH)) / w, (y + e->Get(F::HEIGHT)) / h, double(e->Get(F::X_OFFSET)),
                        double(e->Get(F::Y_OFFSET)), fullW > 0 ? e->Get(F::CROP_WIDTH) / fullW : 1.0,
                        fullH > 0 ? e->Get(F::CROP_HEIGHT) / fullH : 1.0);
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
        {"texture_get_width", F_TextureGetSize<true>, 1},
        {"texture_get_height", F_TextureGetSize<false>, 1},
        {"texture_get_texel_width", F_TextureGetTexelSize<true>, 1},
        {"texture_get_texel_height", F_TextureGetTexelSize<false>, 1},
        {"texture_preload", F_TexturePreload, 1},
        {"texture_set_priority", F_TextureSetPriority, 2},
        {"texture_get_uvs", F_TextureGetUvs, 1},
    };
    Function_AddTable(kBuiltins);
}
