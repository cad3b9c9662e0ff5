// Surfaces: off-screen render targets named by small ids, each a colour
// texture and (unless depth buffers are off) a depth texture of the texture
// table; the surface stack that redirects drawing into them and restores the
// view state afterwards; the table of operations buffers use to move pixels
// between surfaces and memory.
#include "Files/Graphics_API/DirectX11/Cameras.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace {
// The state one stage-0 target change saved.
struct SurfaceStackEntry {
    int32_t viewport[4];
    float viewArea[5];
    Matrix view, projection;
    float cull[4];
    int32_t camera;
    int32_t pointed;   // the camera the change pointed at the surface (-1: none)
    int32_t colour[4];
    int32_t depth;
};

constexpr int kSurfaceStackSize = 17;

struct SurfaceState {
    std::unordered_map<int32_t, CSurface> table;
    // Ids only grow: a script's stale id never names a later surface.
    int32_t nextId = 0;
    bool depthBuffers = true;
    int32_t colour[4] = {-1, -1, -1, -1};
    int32_t depth = -1;
    SurfaceStackEntry stack[kSurfaceStackSize];
    int stackDepth = 0;
};
SurfaceState s_s;

// Releases a surface's textures; the record stays.
void releaseTextures(CSurface& s)
{
    Texture_Free(s.colour);
    Texture_Free(s.depth);
    s.colour = s.depth = -1;
}

bool isCurrent(int32_t id)
{
    if (id == s_s.depth) return true;
    for (int32_t c : s_s.colour)
        if (c == id) return true;
    return false;
}

// The texture's needs-clear flag, dropped when it was set.
bool takeNeedsClear(GPUTexture* t)
{
    if (!t || !(t->flags & kTextureNeedsClear)) return false;
    t->flags &= ~kTextureNeedsClear;
    return true;
}
} // namespace

bool Surface_IsFormatValid(int32_t format) { return format == 6 || (format >= 9 && format <= 15); }

const char* Surface_FormatName(int32_t format)
{
    static const char* const names[] = {"surface_rgba8unorm", nullptr, nullptr, "surface_r16float", "surface_r32float", "surface_rgba4unorm",
                                        "surface_r8unorm", "surface_rg8unorm", "surface_rgba16float", "surface_rgba32float"};
    return Surface_IsFormatValid(format) ? names[format - 6] : "surface_unknown";
}

bool Surface_FormatIsSupported(int32_t format) { return Surface_IsFormatValid(format) && GPUTexture_TargetFormatSupported(format); }

CSurface* Surface_Find(int32_t id)
{
    auto it = s_s.table.find(id);
    return it == s_s.table.end() ? nullptr : &it->second;
}

bool Surface_Exists(int32_t id) { return Surface_Find(id) != nullptr; }

int32_t Surface_Count() { return int32_t(s_s.table.size()); }

std::vector<std::pair<int32_t, int32_t>> Surface_List()
{
    std::vector<std::pair<int32_t, int32_t>> out;
    out.reserve(s_s.table.size());
    for (const auto& [id, s] : s_s.table) out.emplace_back(id, s.colour);
    return out;
}

int32_t Surface_Create(int32_t width, int32_t height, int32_t format)
{
    while (Surface_Exists(s_s.nextId)) ++s_s.nextId;
    const int32_t id = s_s.nextId;
    const int colour = Texture_CreateRenderTarget(width, height, false, format);
    if (colour < 0) return -1;
    int depth = -1;
    if (s_s.depthBuffers) {
        depth = Texture_CreateRenderTarget(width, height, true, 8);
        if (depth < 0) {
            Texture_Free(colour);
            return -1;
        }
    }
    s_s.nextId = id + 1;
    s_s.table[id] = CSurface{id, colour, depth, width, height};
    return id;
}

bool Surface_IsTargeted(int32_t id)
{
    if (id < 0) return false;
    if (isCurrent(id)) return true;
    for (int i = 0; i < s_s.stackDepth; ++i) {
        const SurfaceStackEntry& e = s_s.stack[i];
        if (e.depth == id) return true;
        for (int32_t c : e.colour)
            if (c == id) return true;
    }
    return false;
}

void Surface_Free(int32_t id)
{
    CSurface* s = Surface_Find(id);
    if (!s) return;
    if (isCurrent(id)) Surface_ResetTarget();
    releaseTextures(*s);
    s_s.table.erase(id);
}

bool Surface_Resize(int32_t id, int32_t width, int32_t height)
{
    if (Surface_IsTargeted(id)) {
        Error_Raise("Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface stack.");
        return false;
    }
    CSurface* s = Surface_Find(id);
    if (!s) return false;
    const int32_t format = Surface_GetFormat(id);
    Graphics_FlushBatch();
    // The new targets are made before the old ones go, so a size the device
    // refuses leaves the surface as it was instead of dropping it.
    const int colour = Texture_CreateRenderTarget(width, height, false, format);
    if (colour < 0) return false;
    int depth = -1;
    if (s->depth >= 0) {
        depth = Texture_CreateRenderTarget(width, height, true, 8);
        if (depth < 0) {
            Texture_Free(colour);
            return false;
        }
    }
    releaseTextures(*s);
    *s = CSurface{id, colour, depth, width, height};
    return true;
}

void Surface_FreeAll()
{
    for (auto& entry : s_s.table) {
        if (isCurrent(entry.first)) Surface_ResetTarget();
        releaseTextures(entry.second);
    }
    s_s.table.clear();
}

int Surface_StackDepth() { return s_s.stackDepth; }

void Surface_SetDepthBuffers(bool on) { s_s.depthBuffers = on; }
bool Surface_DepthBuffers() { return s_s.depthBuffers; }

int32_t Surface_GetWidth(int32_t id)
{
    const CSurface* s = Surface_Find(id);
    return s ? s->width : -1;
}

int32_t Surface_GetHeight(int32_t id)
{
    const CSurface* s = Surface_Find(id);
    return s ? s->height : -1;
}

GPUTexture* Surface_ColourTexture(int32_t id)
{
    const CSurface* s = Surface_Find(id);
    return s ? Texture_Get(s->colour) : nullptr;
}

int32_t Surface_GetFormat(int32_t id)
{
    const GPUTexture* t = Surface_ColourTexture(id);
    return t ? t->format : 0;
}

int32_t Surface_GetTarget(int32_t stage) { return stage >= 0 && stage < 4 ? s_s.colour[stage] : -1; }
int32_t Surface_GetTargetDepth() { return s_s.depth; }

bool Surface_SetTarget(int32_t stage, int32_t colourId, int32_t depthId)
{
    if (stage != 0 && uint32_t(stage) - 1 > 2) {
        DebugConsole.Output("surface_set_target failing as stage not valid %d %d\n", stage, s_s.stackDepth);
        return false;
    }
    if (stage == 0 && depthId == -1) depthId = colourId;
    const bool changes = colourId != s_s.colour[stage] || (stage == 0 && depthId != s_s.depth);
    if (changes) {
        if (!Graphics_HasDevice()) {
            DebugConsole.Output("surface_set_target failing as graphics are not valid %d\n", s_s.stackDepth);
            return false;
        }
        Graphics_FlushBatch();
    }
    const CSurface* colour = Surface_Find(colourId);
    if (!colour) {
        Error_Raise("Trying to set a surface target that does not exist.");
        return false;
    }
    GPUTexture* depthTexture = nullptr;
    if (depthId != -1) {
        const CSurface* depth = Surface_Find(depthId);
        if (!depth) {
            Error_Raise("Trying to use a depth buffer of a surface target that does not exist.");
            return false;
        }
        depthTexture = Texture_Get(depth->depth);
    }
    GPUTexture* colourTexture = Texture_Get(colour->colour);
    if (!colourTexture) {
        DebugConsole.Output("surface_set_target failing as texture is NULL\n");
        return false;
    }
    if (s_s.stackDepth >= kSurfaceStackSize) {
        Error_Raise("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (stage != 0) {
        if (!changes) return true;
        s_s.colour[stage] = colourId;
        // A new image starts zeroed, which is the clear the flag asks for;
        // clearing here would clear the other stages' targets too.
        takeNeedsClear(colourTexture);
        return RenderTargets_Set(stage, colourTexture, nullptr);
    }

    SurfaceStackEntry& e = s_s.stack[s_s.stackDepth++];
    Graphics_GetViewport(e.viewport);
    // The current camera's rectangle, else the view area's.
    const CCamera* camera = CameraManager::Active();
    if (camera) {
        const float area[5] = {camera->x, camera->y, camera->width, camera->height, camera->angle};
        std::copy(area, area + 5, e.viewArea);
    } else {
        Graphics_GetViewArea(e.viewArea);
    }
    e.view = Graphics_GetMatrix(kMatrixView);
    e.projection = Graphics_GetMatrix(kMatrixProjection);
    Graphics_GetCullRect(e.cull);
    e.camera = camera ? camera->id : -1;
    e.pointed = -1;
    for (int i = 0; i < 4; ++i) e.colour[i] = s_s.colour[i];
    e.depth = s_s.depth;
    if (!changes) return true;

    if (!RenderTargets_Push()) {
        Error_Raise("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    RenderTargets_Set(0, colourTexture, depthTexture);
    Graphics_SetViewport(0, 0, colour->width, colour->height);
    // The default camera looks at the whole surface, and is current while
    // the surface is the target.
    CameraManager::SetDefaultView(0, 0, float(colour->width), float(colour->height), 0);
    if (const CCamera* pointed = CameraManager::Active()) e.pointed = pointed->id;
    const uint32_t clear = (takeNeedsClear(colourTexture) ? 1u : 0u) | (takeNeedsClear(depthTexture) ? 6u : 0u);
    if (clear) Graphics_Clear(0, 1.0f, 0, clear);
    s_s.colour[0] = colourId;
    s_s.depth = depthId;
    return true;
}

bool Surface_ResetTarget()
{
    if (s_s.stackDepth == 0) {
        Error_Raise("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const SurfaceStackEntry& e = s_s.stack[s_s.stackDepth - 1];
    bool changed = e.depth != s_s.depth;
    for (int stage = 3; stage >= 0; --stage) changed = changed || e.colour[stage] != s_s.colour[stage];
    if (changed) {
        if (!Graphics_HasDevice()) {
            DebugConsole.Output("surface_reset_target failing as graphics not valid %d\n", s_s.stackDepth);
            return false;
        }
        Graphics_FlushBatch();
        RenderTargets_Pop();
    }
    --s_s.stackDepth;
    for (int i = 0; i < 4; ++i) s_s.colour[i] = e.colour[i];
    s_s.depth = e.depth;
    // Back on the window in the GUI passes: their projection (for the GUI
    // size in force now), nothing else.
    if (s_s.stackDepth == 0 && Render_DrawingGui()) {
        Render_SetDefaultProjection();
        return true;
    }
    if (!changed) return true;
    Graphics_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
    // The camera current before is current again. When it is the one the
    // change pointed at the surface, or there was none, the camera the change
    // pointed (not whichever is current now: drawing in between may have made
    // a game's own camera current) looks at the rectangle in force before.
    CCamera* camera = e.camera >= 0 ? CameraManager::GetCamera(e.camera) : nullptr;
    if (camera) CameraManager::Active() = camera;
    CCamera* pointed = e.pointed >= 0 ? CameraManager::GetCamera(e.pointed) : nullptr;
    if (!camera || camera == pointed) {
        if (pointed) CCamera::SetViewRect(e.viewArea[0], e.viewArea[1], e.viewArea[2], e.viewArea[3], e.viewArea[4], pointed);
        else Graphics_SetViewArea(e.viewArea[0], e.viewArea[1], e.viewArea[2], e.viewArea[3], e.viewArea[4]);
    }
    // Then the matrices and the cull rectangle in force before, which a
    // camera may have set otherwise.
    Graphics_SetMatrix(kMatrixView, e.view.m);
    Graphics_SetMatrix(kMatrixProjection, e.projection.m);
    Graphics_SetCullBounds(e.cull[0], e.cull[1], e.cull[2], e.cull[3]);
    return true;
}

// ---- what buffers ask of surfaces ---------------------------------------------------
namespace {
bool bufferSurfaceInfo(int id, BufferSurfaceInfo* out)
{
    const CSurface* s = Surface_Find(id);
    if (!s) return false;
    GPUTexture* colour = Texture_Get(s->colour);
    GPUTexture* depth = Texture_Get(s->depth);
    out->width = s->width;
    out->height = s->height;
    out->colour = colour;
    out->depth = depth;
    if (colour) out->colourBytesPerPixel = Surface_FormatBytesPerPixel(colour->format);
    out->depthBytesPerPixel = 4;
    return true;
}

uint8_t* bufferReadPixels(void* texture, bool depth, int width, int height)
{
    GPUTexture* t = static_cast<GPUTexture*>(texture);
    if (depth) return reinterpret_cast<uint8_t*>(GPUTexture_ReadDepthPixels(t));
    return GPUTexture_ReadPixels(t, 0, 0, width, height);
}

bool bufferWritePixels(void* texture, bool depth, const uint8_t* pixels, int width, int height)
{
    GPUTexture* t = static_cast<GPUTexture*>(texture);
    if (!t) return false;
    if (depth) return GPUTexture_WriteDepthPixels(pixels, t);
    GPUTexture_WritePixels(pixels, t, width, height);
    return true;
}

void bufferClearFirstUse(void* texture) { takeNeedsClear(static_cast<GPUTexture*>(texture)); }

const BufferGraphicsOps s_bufferOps = {bufferSurfaceInfo, bufferReadPixels, bufferWritePixels, bufferClearFirstUse, VertexBuffer_TransferInfo};

void surfacesInit(const RuntimeSettings&) { Buffer_SetGraphicsOps(&s_bufferOps); }

void surfacesShutdown()
{
    Surface_DropGifs();
    Buffer_SetGraphicsOps(nullptr);
}
} // namespace

// Surfaces themselves go with the device (Surface_FreeAll), which outlives
// every module; what the record keeps is the buffers' access to them and
// the GIFs a game left open.
const ModuleRecord& Surface_Module()
{
    static const ModuleRecord record = {"Surfaces", kRungFrame, surfacesInit, nullptr, nullptr, Surface_DropGifs, surfacesShutdown};
    return record;
}
