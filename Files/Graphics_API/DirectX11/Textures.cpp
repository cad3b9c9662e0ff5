// GPU textures: records that keep their source (pixel copy or encoded image)
// and make their device images lazily; binding to the eight stages; the
// render-target stack; moving pixels between textures and memory.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Graphics_API/DirectX11/TextureImage.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
struct TargetLevel {
    GPUTexture* colour[4] = {};
    GPUTexture* depth = nullptr;
};
struct TextureState {
    GPUTexture* head = nullptr;
    GPUTexture* bound[8] = {};
    // The stage's device slot holds the fallback's current image (a stage
    // with no texture samples white). A flush of the fallback releases that
    // image, so the slots let go of it and the next bind of no texture binds
    // the new one.
    bool white[8] = {};
    GPUTexture* fallback = nullptr;
    GPUTexture* backBuffer = nullptr;
    TargetLevel levels[8];
    int top = 0;
};
TextureState s_t;

GpuFormat gpuFormat(int format)
{
    switch (format) {
    case 1: case 2: return GpuFormat::BC1;
    case 3: case 4: return GpuFormat::BC2;
    case 5: return GpuFormat::BC3;
    case 6: return GpuFormat::RGBA8;
    case 8: return GpuFormat::Depth;
    case 9: return GpuFormat::R16F;
    case 10: return GpuFormat::R32F;
    case 11: return GpuFormat::A4R4G4B4;
    case 12: return GpuFormat::R8;
    case 13: return GpuFormat::RG8;
    case 14: return GpuFormat::RGBA16F;
    case 15: return GpuFormat::RGBA32F;
    case 16: return GpuFormat::BC7;
    default: return GpuFormat::Unknown;
    }
}

// Bytes of one level of the format; 0 for an empty size, -1 when it does not
// fit 63 bits.
int64_t levelBytes(int format, int64_t width, int64_t height)
{
    const uint64_t bytes = TextureImage_LevelBytes(format, width, height);
    return bytes > uint64_t(INT64_MAX) ? -1 : int64_t(bytes);
}

// A stage left with no texture samples the white fallback, made first when
// it has no image (after draw_texture_flush); without a device there is none,
// and the stage gets it when the device objects are made again.
void bindNone(int stage)
{
    s_t.bound[stage] = nullptr;
    GpuImage* image = Textures_Fallback();
    Gpu_SetTexture(stage, image);
    s_t.white[stage] = image != nullptr;
}

// Stages bound to the texture sample the fallback instead (it is going, or
// what it samples changes).
void unbindStages(const GPUTexture* t)
{
    for (int stage = 0; stage < 8; ++stage)
        if (s_t.bound[stage] == t) {
            if (t == s_t.fallback) {
                // Its image is the one going: no image until the next bind.
                s_t.bound[stage] = nullptr;
                Gpu_SetTexture(stage, nullptr);
                s_t.white[stage] = false;
            } else {
                bindNone(stage);
            }
        }
}

// Borrowers of a texture whose image goes: unbound, and dropped as well
// when the texture itself goes.
void releaseBorrowers(GPUTexture* lender, bool drop)
{
    if (lender->borrowers <= 0) return;
    for (GPUTexture* t = s_t.head; t; t = t->next) {
        if (t->lent != lender) continue;
        if (VertexBatch_Uses(t)) Graphics_FlushBatch();
        unbindStages(t);
        if (drop) {
            t->lent = nullptr;
            --lender->borrowers;
        }
    }
}

void releaseResources(GPUTextureResources* r)
{
    if (!r) return;
    GpuImage_Release(r->texture);
    GpuImage_Release(r->multisampled);
    delete r;
}

bool isColourTarget(GPUTexture* t, int upTo)
{
    for (int l = 0; l <= upTo; ++l)
        for (GPUTexture* c : s_t.levels[l].colour)
            if (c == t) return true;
    return false;
}

// On any level of the stack up to the top, as colour or depth.
bool isTarget(GPUTexture* t)
{
    for (int l = 0; l <= s_t.top; ++l) {
        for (GPUTexture* c : s_t.levels[l].colour)
            if (c == t) return true;
        if (s_t.levels[l].depth == t) return true;
    }
    return false;
}

void removeFromStack(GPUTexture* t)
{
    for (TargetLevel& level : s_t.levels) {
        for (GPUTexture*& c : level.colour)
            if (c == t) c = nullptr;
        if (level.depth == t) level.depth = nullptr;
    }
}

// Box-filters an R8G8B8A8 level into the next (integer means, truncated).
void halve(const uint8_t* src, int w, int h, uint8_t* dst, int nw, int nh)
{
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
            for (int c = 0; c < 4; ++c) {
                if (w == 1 || h == 1) {
                    const int i0 = w == 1 ? (2 * y) * w : 2 * x;
                    const int i1 = w == 1 ? std::min(2 * y + 1, h - 1) * w : std::min(2 * x + 1, w - 1);
                    dst[(y * nw + x) * 4 + c] = uint8_t((src[i0 * 4 + c] + src[i1 * 4 + c]) / 2);
                } else {
                    const int x0 = 2 * x, y0 = 2 * y, x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
                    const int sum = src[(y0 * w + x0) * 4 + c] + src[(y0 * w + x1) * 4 + c] + src[(y1 * w + x0) * 4 + c] + src[(y1 * w + x1) * 4 + c];
                    dst[(y * nw + x) * 4 + c] = uint8_t(sum / 4);
                }
            }
}

// The upload source of an encoded image: raw and DDS levels lie in the image
// itself; the other kinds are decoded into a block of RGBA pixels.
struct ImageSource {
    const uint8_t* pixels = nullptr;
    uint8_t* decoded = nullptr;        // owned (memory manager), or null
    int width = 0, height = 0, format = 6;
    TextureImagePixels stored;         // levels of a raw or DDS image
    bool hasLevels = false;
    bool png = false;                  // the pixels belong to the PNG decoder slot
    ~ImageSource()
    {
        if (png) PNG_FreeDecoder();
        else MemoryManager_Free(decoded);
    }
};

// The one zeroed texel of an image whose base level is short.
const uint8_t kZeroTexel[16] = {};

bool readImage(const GPUTexture* t, ImageSource* out)
{
    const uint8_t* b = t->image;
    const int64_t n = t->imageLength;
    if (TextureImage_GetPixels(b, uint64_t(n), &out->stored)) {
        out->hasLevels = true;
        out->width = out->stored.width;
        out->height = out->stored.height;
        out->format = out->stored.format;
        out->pixels = out->stored.error ? kZeroTexel : b + out->stored.levels[0].offset;
        return true;
    }
    TextureImageInfo info;
    if (!TextureImage_ReadHeader(b, uint64_t(n), &info)) return false;
    int32_t w = -1, h = -1;
    switch (info.kind) {
    case TEXTURE_IMAGE_GIF: out->decoded = ReadGIF(b, n, &w, &h, false); break;
    case TEXTURE_IMAGE_PNG:
        out->decoded = ReadPNGToRGBA(b, n, &w, &h, !(t->flags & kTextureNoScale));
        out->png = true;
        break;
    case TEXTURE_IMAGE_OWN: out->decoded = ReadQoiTexture(b, n, &w, &h); break;
    case TEXTURE_IMAGE_JPEG: out->decoded = ReadJPEG(b, n, &w, &h); break;
    default: return false;
    }
    if (!out->decoded) return false;
    out->pixels = out->decoded;
    out->width = w;
    out->height = h;
    out->format = 6;
    return true;
}
} // namespace

GPUTexture* GPUTexture_CreateFromImage(const uint8_t* bytes, int64_t length, bool scalingAllowed)
{
    TextureImageInfo header;
    if (!bytes || length <= 0 || !TextureImage_ReadHeader(bytes, uint64_t(length), &header)) return nullptr;
    // A bare record: the pixels come from the image when the texture is first prepared.
    GPUTexture* t = GPUTexture_Create(0, 0, 0, 0, header.format);
    t->width = header.width;
    t->height = header.height;
    t->image = bytes;
    t->imageLength = length;
    if (header.mipLevels > 1) {
        t->flags |= 0x400;
        t->mipLimit = header.mipLevels;
    }
    if (!scalingAllowed) t->flags |= kTextureNoScale;
    return t;
}

GPUTexture* Graphics_BackBuffer() { return s_t.backBuffer; }
GpuImage* Textures_Fallback() { return s_t.fallback ? GPUTexture_SampleImage(s_t.fallback, -1) : nullptr; }

int Texture_DXGIFormat(int format)
{
    static const int dxgi[] = {0, 71, 71, 74, 74, 77, 28, 0, 44, 54, 41, 115, 61, 49, 10, 2, 98};
    return format >= 0 && format <= 16 ? dxgi[format] : 0;
}

GPUTexture* GPUTexture_Create(int width, int height, int mipLimit, uint32_t creationFlags, int format)
{
    GPUTexture* t = new GPUTexture;
    t->format = format;
    if (width != 0 && height != 0) {
        const int max = Graphics_MaxTextureSize();
        if (!(creationFlags & 6)) {
            width = std::min(width, max);
            height = std::min(height, max);
        } else {
            mipLimit = 0;
        }
        t->width = width;
        t->height = height;
        t->mipLimit = mipLimit;
        if (!(creationFlags & 2)) {
            if (creationFlags & 4) {
                t->flags |= 0x200;
            } else {
                const int64_t bytes = levelBytes(format, width, height);
                t->pixels = bytes > 0 ? static_cast<uint8_t*>(std::malloc(size_t(bytes))) : nullptr;
                if (bytes > 0 && !t->pixels) {
                    DebugConsole.Output("GPUTexture_Create: out of memory for %d x %d\n", width, height);
                    delete t;
                    return nullptr;
                }
            }
        }
    }
    if (creationFlags & 0x20) t->flags |= 0x10;
    if (creationFlags & 0x40) t->flags |= 0x100;
    t->next = s_t.head;
    s_t.head = t;
    return t;
}

GPUTexture* GPUTexture_CreateFromPixels(const void* pixels, int64_t byteCount, int width, int height, GPUTextureInfo* info, int format, uint32_t creationFlags)
{
    if (info) {
        info->width = std::min(width, Graphics_MaxTextureSize());
        info->height = std::min(height, Graphics_MaxTextureSize());
        info->bitsPerPixel = 8 * Surface_FormatBytesPerPixel(format);
        info->mipLevels = 0;
        info->format = format;
    }
    GPUTexture* t = GPUTexture_Create(width, height, 0, creationFlags, format);
    if (!t) return nullptr;
    if (creationFlags & 0x80) {
        const int64_t bytes = levelBytes(format, t->width, t->height);
        if (t->pixels && pixels && bytes > 0) std::memcpy(t->pixels, pixels, size_t(std::min(bytes, byteCount)));
    } else {
        Graphics_CopySurface(t, width, height, pixels, byteCount, format);
    }
    return t;
}

bool Graphics_CopySurface(GPUTexture* t, int w, int h, const void* pixels, int64_t byteCount, int format)
{
    if (!t) return false;
    const int W = t->width, H = t->height;
    if (W == 0 || H == 0 || w == 0 || h == 0) return true;
    if (format != t->format) {
        DebugConsole.Output("Graphics::CopySurface - source buffer does not match format of destination texture\n");
        return false;
    }
    const int bpp = Surface_FormatBytesPerPixel(format);
    const int n = std::min(H, h);
    if (!pixels || w < 0 || h < 0 || byteCount < int64_t(bpp) * n * w) {
        DebugConsole.Output("Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
        return false;
    }
    if (!t->pixels) return false;
    // Draws already reserved with this texture keep the texels they were given.
    if (VertexBatch_Uses(t)) Graphics_FlushBatch();
    const int cols = std::min(W, w);
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    for (int y = 0; y < n; ++y) {
        uint8_t* row = t->pixels + int64_t(y) * W * bpp;
        std::memcpy(row, src + int64_t(y) * w * bpp, size_t(cols) * bpp);
        // Filtering at the image's edge repeats it.
        if (w < W) std::memcpy(row + int64_t(w) * bpp, row + int64_t(w - 1) * bpp, size_t(bpp));
    }
    if (h < H) {
        std::memcpy(t->pixels + int64_t(h) * W * bpp, t->pixels + int64_t(h - 1) * W * bpp, size_t(cols) * bpp);
        if (w < W) std::memcpy(t->pixels + (int64_t(h) * W + w) * bpp, t->pixels + (int64_t(h - 1) * W + w - 1) * bpp, size_t(bpp));
    }
    if (t->resources && t->resources->texture) {
        GpuImage_Upload(t->resources->texture, 0, 0, 0, W, H, t->pixels, uint32_t(W * bpp));
    }
    return true;
}

void SetupD3DTexture(GPUTexture* t, int use, const void* pixels, int width, int height)
{
    // A page with nothing loaded has a size but nothing to show.
    if (!t || !Graphics_HasDevice() || (t->flags & kTextureUnloadedPage)) return;
    t->flags &= ~0x20u;
    // The source: the pixel copy, explicit pixels, the encoded image, or none
    // (a render target).
    ImageSource image;
    const uint8_t* source = nullptr;
    int sw = t->width, sh = t->height, format = t->format;
    bool renderTarget = false;
    if (!t->image) {
        source = t->pixels;
        renderTarget = !source && !(t->flags & 0x200);
    } else if (pixels) {
        source = static_cast<const uint8_t*>(pixels);
        sw = width;
        sh = height;
    } else if (readImage(t, &image)) {
        source = image.pixels;
        sw = image.width;
        sh = image.height;
        format = image.format;
    } else {
        return;
    }
    if (sw <= 0 || sh <= 0) return;
    if (sw > 0x4000 || sh > 0x4000) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the maximum allowable dimension (%d)\n",
                      t->width, t->height, 16384);
        if (Graphics_Host().messageBox) Graphics_Host().messageBox(text);
        else DebugConsole.Output("%s", text);
        return;
    }
    GPUTextureResources* r = new GPUTextureResources;
    r->generation = Graphics_DeviceGeneration();
    if (format == 6 && source) t->flags |= 0x40;
    int levels = 1;
    if (((t->flags & 0x40) && use == 1) || (use == 2 && (t->flags & 0x10))) {
        for (int m = std::max(sw, sh); m > 1; m >>= 1) ++levels;
        if (t->mipLimit > 0) levels = std::min(levels, t->mipLimit + 1);
    }
    if (t->flags & 0x400) {
        // Stored levels, never more than the source's size has (a damaged
        // image gives a 1 x 1 source).
        int chain = 1;
        for (int m = std::max(sw, sh); m > 1; m >>= 1) ++chain;
        levels = std::min(std::max(t->mipLimit, 1), chain);
    }
    const GpuFormat gf = gpuFormat(format);
    if (t->flags & 0x200) {
        // A depth texture pairs with colour targets made now: with their
        // sample count, or it could not be bound beside them. A multisampled
        // one is not sampled (nor read or written back).
        const int samples = Display_State().multisample;
        if (samples > 1 && Gpu_SamplesSupported(GpuFormat::Depth, samples)) {
            t->sampleCount = samples;
            r->texture = GpuImage_Create(GpuFormat::Depth, sw, sh, 1, samples, kGpuImageDepth);
            r->flags |= 2;
        } else {
            t->sampleCount = 1;
            r->texture = GpuImage_Create(GpuFormat::Depth, sw, sh, 1, 1, kGpuImageDepth | kGpuImageSampled);
        }
    } else if (renderTarget) {
        const int samples = Display_State().multisample;
        if (samples > 1 && Gpu_SamplesSupported(gf, samples)) {
            t->sampleCount = samples;
            r->multisampled = GpuImage_Create(gf, sw, sh, 1, samples, kGpuImageTarget);
            r->flags |= 2;
        }
        r->texture = GpuImage_Create(gf, sw, sh, 1, 1, kGpuImageTarget | kGpuImageSampled);
    } else {
        r->texture = GpuImage_Create(gf, sw, sh, levels, 1, kGpuImageSampled);
        if (r->texture && source) {
            GpuImage_Upload(r->texture, 0, 0, 0, sw, sh, source, uint32_t(TextureImage_RowBytes(format, sw)));
            if (levels > 1 && (t->flags & 0x400)) {
                // Stored levels (those that lie whole inside the image).
                for (int l = 1; l < levels && image.hasLevels && l < image.stored.levelCount; ++l) {
                    const TextureImageLevel& level = image.stored.levels[l];
                    GpuImage_Upload(r->texture, l, 0, 0, level.width, level.height, t->image + level.offset, level.rowPitch);
                }
                t->flags |= 0x20;
            } else if (levels > 1 && format == 6) {
                std::vector<uint8_t> a(size_t(std::max(sw / 2, 1)) * std::max(sh / 2, 1) * 4), b(a.size());
                const uint8_t* prev = source;
                int w = sw, h = sh;
                std::vector<uint8_t>* out = &a;
                for (int l = 1; l < levels && (w > 1 || h > 1); ++l) {
                    const int nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
                    halve(prev, w, h, out->data(), nw, nh);
                    GpuImage_Upload(r->texture, l, 0, 0, nw, nh, out->data(), uint32_t(nw * 4));
                    prev = out->data();
                    out = out == &a ? &b : &a;
                    w = nw;
                    h = nh;
                }
                t->flags |= 0x20;
            }
        }
    }
    if (!r->texture) {
        ReportHResult(int32_t(0x80070057), "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
        releaseResources(r);
        return;
    }
    r->levels = GpuImage_Format(r->texture) == GpuFormat::Unknown ? 1 : levels;
    t->resources = r;
    t->flags |= 0x80;
}

bool GPUTexture_Validate(GPUTexture* t, bool resolve, int use)
{
    if (!t) return false;
    bool recreate = !t->resources || t->resources->generation != Graphics_DeviceGeneration();
    if (!recreate && use == 0 && (t->flags & 0x20)) recreate = true;
    if (!recreate && use == 1 && (t->flags & 0x40) && !(t->flags & 0x20)) recreate = true;
    if (!recreate && use == 2 && (((t->flags & 0x10) && !(t->flags & 0x20)) || ((t->flags & 0x20) && !(t->flags & 0x10) && !(t->flags & 0x400))))
        recreate = true;
    if (recreate) {
        GPUTexture_Flush(t);
        SetupD3DTexture(t, use, nullptr, 0, 0);
    }
    if (resolve && t->resources && (t->resources->flags & 3) == 3) {
        GpuImage_Resolve(t->resources->multisampled, t->resources->texture);
        t->resources->flags &= ~1u;
    }
    return t->resources != nullptr;
}

GpuImage* GPUTexture_SampleImage(GPUTexture* t, int use)
{
    if (!t || !GPUTexture_Validate(t, true, use)) return nullptr;
    // A multisampled depth texture has no view to sample through.
    if ((t->flags & 0x200) && t->sampleCount > 1) return nullptr;
    return t->resources->texture;
}

GpuImage* GPUTexture_TargetImage(GPUTexture* t)
{
    if (!t || (t->flags & 0x200) || !GPUTexture_Validate(t, false, -1)) return nullptr;
    GPUTextureResources* r = t->resources;
    if (r->multisampled) {
        r->flags |= 1;
        return r->multisampled;
    }
    return r->texture;
}

GpuImage* GPUTexture_DepthImage(GPUTexture* t)
{
    if (!t || !(t->flags & 0x200) || !GPUTexture_Validate(t, false, -1)) return nullptr;
    return t->resources->texture;
}

bool GPUTexture_TargetFormatSupported(int format) { return Gpu_TargetFormatSupported(gpuFormat(format)); }

void GPUTexture_Flush(GPUTexture* t)
{
    if (!t || !t->resources) return;
    t->flags &= ~0x80u;
    // A stage left empty samples the white fallback, as it does after any
    // bind of no texture (a later bind of none finds the stage empty already
    // and binds nothing). While the device objects go the fallback may have
    // no image: the stage gets it back when they are made again. Stages
    // sampling the image through a borrower let go of it too.
    unbindStages(t);
    if (t == s_t.fallback)
        for (int stage = 0; stage < 8; ++stage)
            if (s_t.white[stage]) {
                Gpu_SetTexture(stage, nullptr);
                s_t.white[stage] = false;
            }
    releaseBorrowers(t, false);
    releaseResources(t->resources);
    t->resources = nullptr;
}

void GPUTexture_FlushAll()
{
    for (GPUTexture* t = s_t.head; t; t = t->next) {
        // The back buffer's own textures stay; so do the targets on the
        // stack: releasing a surface that is being drawn to would lose what
        // was drawn and leave the stack pointing at nothing.
        if ((t->flags & 0x100) || t == s_t.backBuffer || isTarget(t)) continue;
        GPUTexture_Flush(t);
    }
    // The fallback went with the rest: the stages with no texture sample its
    // new image (shaders read stages that no draw binds again).
    for (int stage = 0; stage < 8; ++stage)
        if (!s_t.bound[stage] && !s_t.white[stage] && Graphics_HasDevice()) bindNone(stage);
}

bool GPUTexture_Free(GPUTexture* t)
{
    if (!t) return true;
    RenderStateManager::ForgetTexture(t);
    VertexBatch_ForgetTexture(t);
    // Levels above the top are cleared when dropped, so 0..top is the stack.
    if (t != s_t.backBuffer && isColourTarget(t, s_t.top)) {
        if (Graphics_Host().raise) Graphics_Host().raise("Cannot free this surface - call surface_reset_target before calling surface_free\n");
        else DebugConsole.Output("Cannot free this surface - call surface_reset_target before calling surface_free\n");
        return false;
    }
    removeFromStack(t);
    for (int stage = 0; stage < 8; ++stage)
        if (s_t.bound[stage] == t) RenderStateManager::BindStageTexture(stage, nullptr, true);
    // Slots borrowing this texture as their placeholder drop it.
    releaseBorrowers(t, true);
    GPUTexture_Lend(t, nullptr);
    GPUTexture_Flush(t);
    std::free(t->pixels);
    for (GPUTexture** p = &s_t.head; *p; p = &(*p)->next)
        if (*p == t) {
            *p = t->next;
            break;
        }
    if (s_t.backBuffer == t) s_t.backBuffer = nullptr;
    if (s_t.fallback == t) s_t.fallback = nullptr;
    delete t;
    return true;
}

void GPUTexture_Lend(GPUTexture* borrower, GPUTexture* lender)
{
    if (!borrower || borrower->lent == lender || lender == borrower) return;
    if (VertexBatch_Uses(borrower)) Graphics_FlushBatch();
    unbindStages(borrower);
    if (borrower->lent) --borrower->lent->borrowers;
    borrower->lent = lender;
    if (lender) ++lender->borrowers;
}

void Graphics_SetTexture(int stage, GPUTexture* texture, bool forced)
{
    if (stage < 0 || stage > 7) return;
    if (!forced) {
        // No texture again: nothing to do while the slot still holds white.
        if (s_t.bound[stage] == texture && (texture || s_t.white[stage])) return;
        if (texture && s_t.top > 0) {
            const TargetLevel& level = s_t.levels[s_t.top];
            if (level.depth == texture) {
                DebugConsole.Output("Trying to set texture that is also bound as depth buffer - bailing...\n");
                return;
            }
            for (GPUTexture* c : level.colour)
                if (c == texture) {
                    DebugConsole.Output("Trying to set texture that is also bound as surface - bailing...\n");
                    return;
                }
        }
    }
    if (!Graphics_HasDevice()) return;
    if (!s_t.bound[stage] && texture) RenderStateCache_MarkDirty(0x10u << stage);
    s_t.bound[stage] = texture;
    GpuImage* image = nullptr;
    if (texture) {
        // A page not loaded samples the placeholder it borrows.
        GPUTexture* sampled = texture->lent ? texture->lent : texture;
        image = GPUTexture_SampleImage(sampled, RenderStateManager::GetSamplerState(stage, 9));
        if (!image) s_t.bound[stage] = nullptr;
    }
    s_t.white[stage] = false;
    if (!image) {
        image = Textures_Fallback();
        s_t.white[stage] = image != nullptr && !s_t.bound[stage];
    }
    Gpu_SetTexture(stage, image);
}

void Graphics_UnbindTextures()
{
    GpuImage* fallback = Textures_Fallback();
    for (int stage = 0; stage < 8; ++stage) {
        s_t.bound[stage] = nullptr;
        Gpu_SetTexture(stage, fallback);
        s_t.white[stage] = fallback != nullptr;
    }
}

bool RenderTargets_Push()
{
    if (s_t.top >= 7) return false;
    s_t.levels[s_t.top + 1] = s_t.levels[s_t.top];
    ++s_t.top;
    return true;
}

bool RenderTargets_Pop()
{
    if (s_t.top <= 0) return false;
    Graphics_FlushBatch();
    s_t.levels[s_t.top] = TargetLevel{};
    --s_t.top;
    Graphics_ApplyRenderTargets();
    return true;
}

bool RenderTargets_Set(int slot, GPUTexture* colour, GPUTexture* depth)
{
    Graphics_FlushBatch();
    if (slot < 0 || slot > 3) return false;
    TargetLevel& level = s_t.levels[s_t.top];
    level.colour[slot] = colour;
    if (slot == 0) level.depth = depth ? depth : colour;
    Graphics_ApplyRenderTargets();
    return true;
}

int RenderTargets_Top() { return s_t.top; }
GPUTexture* RenderTargets_Colour(int level, int slot) { return level >= 0 && level < 8 && slot >= 0 && slot < 4 ? s_t.levels[level].colour[slot] : nullptr; }

void Graphics_ApplyRenderTargets()
{
    if (!Graphics_HasDevice()) return;
    const TargetLevel& level = s_t.levels[s_t.top];
    GpuImage* colour[4] = {};
    int n = 0;
    for (GPUTexture* c : level.colour) {
        if (!c) continue;
        GpuImage* image = GPUTexture_TargetImage(c);
        if (!image) continue;
        colour[n++] = image;
        // No texture is read and written at once.
        for (int stage = 0; stage < 8; ++stage)
            if (s_t.bound[stage] == c) Graphics_SetTexture(stage, nullptr, true);
    }
    GpuImage* depth = GPUTexture_DepthImage(level.depth);
    Gpu_SetTargets(colour, n, depth);
}

uint8_t* GPUTexture_ReadPixels(GPUTexture* t, int x, int y, int w, int h)
{
    Graphics_FlushBatch();
    if (!t || w <= 0 || h <= 0) return nullptr;
    const int W = t->width, H = t->height;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int64_t cw = int64_t(x) + w > W ? int64_t(W) - x0 : int64_t(w) + std::min(x, 0);
    const int64_t ch = int64_t(y) + h > H ? int64_t(H) - y0 : int64_t(h) + std::min(y, 0);
    if (cw <= 0 || ch <= 0) return nullptr;
    GpuImage* image = GPUTexture_SampleImage(t, -1);
    if (!image) return nullptr;
    const int bpp = Surface_FormatBytesPerPixel(t->format);
    const int64_t bytes = int64_t(w) * h * bpp;
    if (bytes <= 0 || bytes > (int64_t(1) << 34)) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
    if (!out) return nullptr;
    // The staging copy holds only the clipped region.
    std::vector<uint8_t> region(size_t(cw * ch * bpp));
    if (!GpuImage_Read(image, x0, y0, int(cw), int(ch), region.data(), uint32_t(cw * bpp))) {
        std::free(out);
        return nullptr;
    }
    const int dx = x < 0 ? -x : 0, dy = y < 0 ? -y : 0;
    for (int64_t r = 0; r < ch; ++r)
        std::memcpy(out + ((r + dy) * w + dx) * bpp, region.data() + r * cw * bpp, size_t(cw * bpp));
    return out;
}

float* GPUTexture_ReadDepthPixels(GPUTexture* t)
{
    if (!t || t->sampleCount > 1 || !(t->flags & 0x200)) return nullptr;
    Graphics_FlushBatch();
    GpuImage* image = GPUTexture_DepthImage(t);
    if (!image) return nullptr;
    std::vector<uint32_t> raw(size_t(t->width) * t->height);
    if (!GpuImage_Read(image, 0, 0, t->width, t->height, raw.data(), uint32_t(t->width * 4))) return nullptr;
    float* out = static_cast<float*>(std::malloc(raw.size() * sizeof(float)));
    if (!out) return nullptr;
    for (size_t i = 0; i < raw.size(); ++i) {
        // 24-bit depth in the low bits, or a 32-bit float depth.
        float f;
        std::memcpy(&f, &raw[i], 4);
        out[i] = Gpu_DepthIsFloat() ? f : float(raw[i] & 0xFFFFFF) / 16777215.0f;
    }
    return out;
}

bool GPUTexture_WriteDepthPixels(const void* depths, GPUTexture* t)
{
    if (!t || !depths || t->sampleCount > 1 || !(t->flags & 0x200)) return false;
    Graphics_FlushBatch();
    GpuImage* image = GPUTexture_DepthImage(t);
    if (!image) return false;
    std::vector<uint32_t> raw(size_t(t->width) * t->height);
    const bool asFloat = Gpu_DepthIsFloat();
    for (size_t i = 0; i < raw.size(); ++i) {
        float f;
        std::memcpy(&f, static_cast<const uint8_t*>(depths) + i * 4, 4);
        f = f > 0.0f ? std::min(f, 1.0f) : 0.0f;   // NaN too becomes 0
        if (asFloat) std::memcpy(&raw[i], &f, 4);
        else raw[i] = uint32_t(f * 16777215.0f);
    }
    GpuImage_Upload(image, 0, 0, 0, t->width, t->height, raw.data(), uint32_t(t->width * 4));
    return true;
}

void GPUTexture_WritePixels(const void* pixels, GPUTexture* t, int w, int h)
{
    Graphics_FlushBatch();
    if (!t || !pixels) return;
    const int cw = std::min(t->width, w), ch = std::min(t->height, h);
    if (cw <= 0 || ch <= 0) return;
    GpuImage* image = GPUTexture_SampleImage(t, -1);
    if (!image) return;
    const int bpp = Surface_FormatBytesPerPixel(t->format);
    GpuImage_Upload(image, 0, 0, 0, cw, ch, pixels, uint32_t(w * bpp));
}

void GPUTexture_UpdateRegion(GPUTexture* t, int x, int y, int w, int h, const void* pixels, uint32_t rowPitch)
{
    if (!t || !pixels) return;
    if (GpuImage* image = GPUTexture_SampleImage(t, -1)) GpuImage_Upload(image, 0, x, y, w, h, pixels, rowPitch);
}

void GPUTexture_CopyRect(GPUTexture* destination, int x, int y, GPUTexture* source, int sx, int sy, int w, int h)
{
    if (!destination || !source || source->width <= 0 || source->height <= 0) return;
    Graphics_FlushBatch();
    const Matrix saved[3] = {Graphics_GetMatrix(0), Graphics_GetMatrix(1), Graphics_GetMatrix(2)};
    int vp[4];
    Graphics_GetAppliedViewport(vp);
    const float W = float(destination->width), H = float(destination->height);
    Matrix view, projection;
    Matrix_LookAt(&view, MatrixVec3{W / 2, H / 2, -16000.0f}, MatrixVec3{W / 2, H / 2, 0.0f}, MatrixVec3{0, 1, 0});
    Matrix_Ortho(&projection, W, -H, 1.0f, 32000.0f);
    Graphics_SetMatrix(0, view.m);
    Graphics_SetMatrix(1, projection.m);
    const float xy[8] = {float(x), float(y), float(x + w), float(y), float(x + w), float(y + h), float(x), float(y + h)};
    const float SW = float(source->width), SH = float(source->height);
    const float uv[8] = {sx / SW, sy / SH, (sx + w) / SW, sy / SH, (sx + w) / SW, (sy + h) / SH, sx / SW, (sy + h) / SH};
    const uint32_t white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    Draw_TexturedQuad(source, xy, uv, white);
    Graphics_FlushBatch();
    for (int i = 0; i < 3; ++i) Graphics_SetMatrix(i, saved[i].m);
    Graphics_SetViewportScissor(vp[0], vp[1], vp[2], vp[3]);
}

void Graphics_CreateBackBuffer()
{
    if (s_t.backBuffer) GPUTexture_Free(s_t.backBuffer);
    s_t.backBuffer = nullptr;
    int w = Gpu_SwapChainWidth(), h = Gpu_SwapChainHeight();
    if (w <= 0 || h <= 0) w = h = 1;
    GPUTexture* t = GPUTexture_Create(w, h, 0, 0x46, 6);
    s_t.backBuffer = t;
    GPUTexture_Validate(t, false, -1);
}

void Graphics_CreateFallbackTexture()
{
    if (s_t.fallback) GPUTexture_Free(s_t.fallback);
    GPUTexture* t = GPUTexture_Create(16, 16, 0, 0, 6);
    if (!t) return;
    std::vector<uint8_t> white(16 * 16 * 4, 0xFF);
    Graphics_CopySurface(t, 16, 16, white.data(), int64_t(white.size()), 6);
    s_t.fallback = t;
}

void Textures_ReleaseAll()
{
    if (s_t.fallback) GPUTexture_Free(s_t.fallback);
    s_t.fallback = nullptr;
    if (s_t.backBuffer) {
        GPUTexture* b = s_t.backBuffer;
        removeFromStack(b);
        s_t.backBuffer = nullptr;
        GPUTexture_Free(b);
    }
    for (int stage = 0; stage < 8; ++stage) s_t.bound[stage] = nullptr, s_t.white[stage] = false;
    for (GPUTexture* t = s_t.head; t; t = t->next) {
        VertexBatch_ForgetTexture(t);
        GPUTexture_Flush(t);
    }
}
