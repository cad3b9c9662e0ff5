// The application surface: the render target rooms are drawn into, made at
// the room's render size, freed while disabled, and copied onto the back
// buffer (letterboxed when the game keeps its aspect ratio).
#include "Files/Graphics_API/DirectX11/ApplicationSurface.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"

#include <cmath>

namespace {
ApplicationSurface s_app;
// The size asked for last (the render size); -1 until a room asks.
int32_t s_requestedWidth = -1, s_requestedHeight = -1;

void backBufferSize(int* width, int* height)
{
    const GPUTexture* b = Graphics_BackBuffer();
    *width = b ? b->width : Display_State().windowWidth;
    *height = b ? b->height : Display_State().windowHeight;
}

// A surface of the size; its id, or none when the device refused it.
int32_t make(int32_t width, int32_t height)
{
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    const int32_t id = Surface_Create(width, height, 6);
    if (id < 0) return kNoApplicationSurface;
    s_app.width = width;
    s_app.height = height;
    return id;
}
} // namespace

ApplicationSurface& AppSurface_State() { return s_app; }

void AppSurface_Reset()
{
    if (s_app.id != kNoApplicationSurface && Surface_Exists(s_app.id) && !Surface_IsTargeted(s_app.id)) Surface_Free(s_app.id);
    s_app = ApplicationSurface{};
    s_requestedWidth = s_requestedHeight = -1;
}

void AppSurface_RequestSize(int32_t width, int32_t height)
{
    s_requestedWidth = width;
    s_requestedHeight = height;
    if (width != s_app.width || height != s_app.height) {
        s_app.pendingWidth = width;
        s_app.pendingHeight = height;
    }
}

bool AppSurface_KeepAspect() { return (Graphics_Host().screenFlags & 0x10) != 0; }

bool AppSurface_Prepare()
{
    if (!Graphics_HasDevice()) return false;
    if (!s_app.enabled) {
        if (s_app.id != kNoApplicationSurface && Surface_Exists(s_app.id) && !Surface_IsTargeted(s_app.id)) Surface_Free(s_app.id);
        s_app.id = kNoApplicationSurface;
        backBufferSize(&s_app.width, &s_app.height);
        s_app.active = false;
        return false;
    }
    // Enabled again after a frame without it: the size it had before.
    if (!s_app.active && s_app.savedWidth > 0 && s_app.savedHeight > 0) {
        s_app.pendingWidth = s_app.savedWidth;
        s_app.pendingHeight = s_app.savedHeight;
    }
    const bool exists = s_app.id != kNoApplicationSurface && Surface_Exists(s_app.id);
    if (!exists) {
        int32_t w = s_app.pendingWidth, h = s_app.pendingHeight;
        if (w <= 0 || h <= 0) w = s_requestedWidth, h = s_requestedHeight;
        if (w <= 0 || h <= 0) backBufferSize(&w, &h);
        s_app.id = make(w, h);
    } else if (s_app.pendingWidth > 0 && s_app.pendingHeight > 0 &&
               (s_app.pendingWidth != s_app.width || s_app.pendingHeight != s_app.height) && !Surface_IsTargeted(s_app.id)) {
        Surface_Free(s_app.id);
        s_app.id = make(s_app.pendingWidth, s_app.pendingHeight);
    }
    s_app.pendingWidth = s_app.pendingHeight = -1;
    s_app.active = s_app.id != kNoApplicationSurface;
    return s_app.active;
}

bool AppSurface_InUse() { return s_app.active && s_app.id != kNoApplicationSurface && Surface_Exists(s_app.id); }

void AppSurface_Letterbox(int32_t backWidth, int32_t backHeight, int32_t surfaceWidth, int32_t surfaceHeight, bool keepAspect,
                          int32_t out[4])
{
    out[0] = out[1] = 0;
    out[2] = backWidth;
    out[3] = backHeight;
    if (!keepAspect || surfaceWidth <= 0 || surfaceHeight <= 0) return;
    const float bw = float(backWidth), bh = float(backHeight);
    const float a = float(surfaceWidth) / float(surfaceHeight);
    // Nearest integer, ties to even (the default rounding mode), as the
    // mouse conversion rounds the same bars.
    if (bh > bw / a) {
        const float s = (float(surfaceHeight) / float(surfaceWidth)) * bw;
        out[1] = int32_t(std::nearbyint((bh - s) * 0.5f));
        out[3] = int32_t(std::nearbyint(s + float(out[1])));
    } else {
        const float s = a * bh;
        out[0] = int32_t(std::nearbyint((bw - s) * 0.5f));
        out[2] = int32_t(std::nearbyint(s + float(out[0])));
    }
}

bool AppSurface_DrawStretched(float x, float y, float width, float height)
{
    if (!AppSurface_InUse() || !Graphics_HasDevice()) return false;
    GPUTexture* texture = Surface_ColourTexture(s_app.id);
    GPUTexture* back = Graphics_BackBuffer();
    if (!texture || !back || back->width <= 0 || back->height <= 0 || !(width > 0) || !(height > 0)) return false;
    Graphics_FlushBatch();
    // A surface the back buffer's size drawn over all of it, with no fog or
    // alpha test in force, gives its own pixels: they are copied as they are.
    if (x == 0 && y == 0 && width == float(back->width) && height == float(back->height) && texture->width == back->width &&
        texture->height == back->height && RenderStateCache_PlainPixels() &&
        GpuImage_CopyRegion(GPUTexture_TargetImage(back), 0, 0, GPUTexture_SampleImage(texture, -1), 0, 0, back->width, back->height))
        return true;
    // A plain copy: no blending, alpha test, depth or culling, every channel
    // written, the built-in shader; the caller's state comes back after.
    CShader* shader = Shader_GetCurrent();
    if (shader) Shader_SetCurrent(nullptr);
    int viewport[4], scissor[4];
    Graphics_GetAppliedViewport(viewport);
    Graphics_GetScissor(scissor);
    const Matrix saved[3] = {Graphics_GetMatrix(kMatrixView), Graphics_GetMatrix(kMatrixProjection), Graphics_GetMatrix(kMatrixWorld)};
    Matrix identity;
    Matrix_Identity(&identity);
    Graphics_SetMatrix(kMatrixWorld, identity.m);
    Graphics_SetMatrix(kMatrixView, identity.m);
    Graphics_SetMatrix(kMatrixProjection, identity.m);
    const RenderStateCacheSnapshot cache = RenderStateCache_Save();
    RenderStateCache_Apply(12, 0);
    RenderStateCache_Apply(24, 0xF);
    RenderStateCache_Apply(5, 0);
    RenderStateCache_Apply(8, 0);
    RenderStateCache_Apply(1, 0);
    RenderStateCache_MarkDirty(0x2 | 0x4 | 0x8 | 0x1000);
    Graphics_SetViewportScissor(0, 0, back->width, back->height);
    // Pixel edges to clip space (y up), texel centres on pixel centres.
    const float bw = float(back->width), bh = float(back->height);
    const float x0 = x / bw * 2 - 1, x1 = (x + width) / bw * 2 - 1;
    const float y0 = 1 - y / bh * 2, y1 = 1 - (y + height) / bh * 2;
    if (TexturedVertex* v = static_cast<TexturedVertex*>(Graphics_AllocVerts(5, texture, 24, 4))) {
        v[0] = {0, 1, 0xFFFFFFFF, x0, y1, 0};
        v[1] = {0, 0, 0xFFFFFFFF, x0, y0, 0};
        v[2] = {1, 1, 0xFFFFFFFF, x1, y1, 0};
        v[3] = {1, 0, 0xFFFFFFFF, x1, y0, 0};
    }
    Graphics_FlushBatch();
    RenderStateCache_Restore(cache);
    RenderStateCache_MarkDirty(0x2 | 0x4 | 0x8 | 0x1000);
    Graphics_SetMatrix(kMatrixWorld, saved[2].m);
    Graphics_SetMatrix(kMatrixView, saved[0].m);
    Graphics_SetMatrix(kMatrixProjection, saved[1].m);
    Graphics_SetViewportScissor(viewport[0], viewport[1], viewport[2], viewport[3]);
    Graphics_SetScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    if (shader) Shader_SetCurrent(shader);
    return true;
}

