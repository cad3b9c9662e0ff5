// Sprites from compressed texture files (ASTC and DDS). Their blocks go to
// the texture as they are: nothing is decoded on the CPU, so the sprite has
// no frame pixels; its box is the whole frame and it collides by that box.
#include "Files/Graphics/Sprite.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/IO/Files.h"

#include <cstring>

namespace {

constexpr uint32_t ASTC_MAGIC = 0x5CA1AB13;
constexpr int64_t ASTC_HEADER_BYTES = 16;
constexpr int64_t DDS_HEADER_BYTES = 128;       // "DDS " and the 124-byte header
constexpr int64_t DDS_DX10_HEADER_BYTES = 148;  // and the 20-byte extension
constexpr uint32_t DXGI_FORMAT_BC7_UNORM = 98;
constexpr int64_t BLOCK_BYTES = 16;             // ASTC, BC3 and BC7 blocks alike

constexpr int32_t FORMAT_BC3 = 5;
constexpr int32_t FORMAT_BC7 = 16;
constexpr int32_t FORMAT_ASTC = 17;

// Creation flags: 0x80 the bytes are texels in the texture's format; 0x100
// they came from a DDS file.
constexpr uint32_t TEXTURE_RAW = 0x80;
constexpr uint32_t TEXTURE_FROM_DDS = 0x100;

uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t LE24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

int64_t BlocksAcross(int64_t texels, int64_t footprint) { return (texels + footprint - 1) / footprint; }

// Refills the sprite with one w x h frame whose own texture is made from the
// data in the format, and a full-frame entry on it.
bool FillFromBlocks(CSprite* s, const uint8_t* data, int64_t size, int32_t w, int32_t h, int32_t format, uint32_t flags,
                    bool precise, int32_t xOrigin, int32_t yOrigin)
{
    s->Free();
    s->numFrames = 1;
    s->width = w;
    s->height = h;
    // No pixels to take alpha from: the whole frame counts as opaque.
    s->transparent = false;
    s->smooth = false;
    s->bboxMode = BBOX_MODE_AUTOMATIC;
    s->preload = true;
    s->collisionKind = precise ? SPRITE_COLLISION_PRECISE : SPRITE_COLLISION_BOX;
    s->xOrigin = xOrigin;
    s->yOrigin = yOrigin;
    // The entry is built over a frame of the size that holds no pixels,
    // which then goes: masks and boxes have nothing to read.
    s->frameBitmaps = new FrameBitmap*[1];
    s->frameBitmaps[0] = new FrameBitmap;
    s->frameBitmaps[0]->width = w;
    s->frameBitmaps[0]->height = h;
    s->bitmapCount = 1;
    int32_t texture = Texture_CreateFromData(w, h, data, size, format, flags);
    // The sprite preloads: its device image is made now. A format the device
    // lacks fails here, reported once by the texture code, and the sprite
    // keeps no texture (it draws nothing) rather than failing at every draw.
    if (texture >= 0 && Graphics_HasDevice() && !GPUTexture_Validate(Texture_GetSlot(texture), false, Texture_MipEnabled())) {
        Texture_Free(texture);
        texture = -1;
    }
    s->textures.assign(1, texture);
    s->BuildFrameEntries();
    s->FreeFrameBitmaps();
    s->ComputeBoundingBox();
    s->RebuildMasks();
    s->PublishMask();
    return true;
}

} // namespace

bool CSprite::LoadFromImageData(const uint8_t* bytes, int64_t size, int32_t frames, bool precise, bool removeback, bool smooth,
                                int32_t xOrigin, int32_t yOrigin)
{
    if (!bytes || size < 4) return false;
    if (LE32(bytes) == ASTC_MAGIC) return LoadFromASTC(bytes, size, precise, xOrigin, yOrigin);
    if (std::memcmp(bytes, "DDS ", 4) == 0) return LoadFromDDS(bytes, size, precise, xOrigin, yOrigin);
    return Sprite_LoadFromImageData(this, bytes, size, frames, precise, removeback, smooth, xOrigin, yOrigin);
}

bool CSprite::LoadFromASTC(const uint8_t* bytes, int64_t size, bool precise, int32_t xOrigin, int32_t yOrigin)
{
    if (!bytes || size < ASTC_HEADER_BYTES || LE32(bytes) != ASTC_MAGIC) return false;
    const int64_t bx = bytes[4], by = bytes[5], bz = bytes[6];
    const int64_t w = LE24(bytes + 7), h = LE24(bytes + 10), d = LE24(bytes + 13);
    // One 2-D layer of 2-D blocks, 4 to 12 texels a side.
    if (bx < 4 || bx > 12 || by < 4 || by > 12 || bz != 1 || d != 1) return false;
    if (!Image_SizeAllowed(w, h)) return false;
    if (size - ASTC_HEADER_BYTES < BlocksAcross(w, bx) * BlocksAcross(h, by) * BLOCK_BYTES) return false;
    // The texture keeps the whole file, header included, as its data.
    return FillFromBlocks(this, bytes, size, int32_t(w), int32_t(h), FORMAT_ASTC, TEXTURE_RAW, precise, xOrigin, yOrigin);
}

bool CSprite::LoadFromDDS(const uint8_t* bytes, int64_t size, bool precise, int32_t xOrigin, int32_t yOrigin)
{
    if (!bytes || size < DDS_HEADER_BYTES || std::memcmp(bytes, "DDS ", 4) != 0) return false;
    // Header size, pixel-format size, and the four-character code present.
    if (LE32(bytes + 4) != 124 || LE32(bytes + 76) != 32 || LE32(bytes + 80) != 4) return false;
    int32_t format;
    int64_t dataOffset = DDS_HEADER_BYTES;
    if (std::memcmp(bytes + 84, "DXT5", 4) == 0) {
        format = FORMAT_BC3;
    } else if (LE32(bytes + 84) == 0xFFFFFFFFu) {
        format = FORMAT_ASTC;
    } else if (std::memcmp(bytes + 84, "DX10", 4) == 0) {
        if (size < DDS_DX10_HEADER_BYTES || LE32(bytes + 128) != DXGI_FORMAT_BC7_UNORM) return false;
        format = FORMAT_BC7;
        dataOffset = DDS_DX10_HEADER_BYTES;
    } else {
        return false;
    }
    const int64_t h = LE32(bytes + 12), w = LE32(bytes + 16);
    if (!Image_SizeAllowed(w, h)) return false;
    // The base level: 16-byte blocks of 4 x 4 texels; format 17 is sized a
    // byte a texel, as the texture table sizes it.
    const int64_t base = format == FORMAT_ASTC ? w * h : BlocksAcross(w, 4) * BlocksAcross(h, 4) * BLOCK_BYTES;
    if (size - dataOffset < base) return false;
    return FillFromBlocks(this, bytes + dataOffset, size - dataOffset, int32_t(w), int32_t(h), format, TEXTURE_RAW | TEXTURE_FROM_DDS,
                          precise, xOrigin, yOrigin);
}
