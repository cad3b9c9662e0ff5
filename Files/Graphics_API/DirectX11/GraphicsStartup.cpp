// Graphics start-up, reset, window size, clears and shutdown; the device
// tables (Vulkan, the null device of -headless, and no device at all).
#include "Files/Graphics_API/DirectX11/Cameras.h"
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Files/Host/Host.h"

#include <algorithm>

namespace {
// Forwards start-up, frame, window-size, reset and shutdown calls to one table of device
// functions, looked up afresh on every call and falling back to Vulkan when none was selected. The
// Vulkan entries build and tear down the device and what is drawn with it, while the null entries
// let the frame loop run without drawing. GraphicsResetM rebuilds the swap chain and back buffer,
// and Graphics_Clear fills either the whole target or just the viewport. A requested size waits in
// these two variables, with -1 for no request, until GraphicsResetM takes it and puts -1 back.
int32_t s_pendingWidth = -1, s_pendingHeight = -1;
} // namespace

// Only records the request, and a later call replaces an earlier one. A negative value on either
// side makes the readers treat it as no request.
void Graphics_SetPendingSize(int32_t width, int32_t height)
{
    s_pendingWidth = width;
    s_pendingHeight = height;
}

bool Graphics_InitDeviceVulkan(uint32_t screenFlags, int width, int height);
void Graphics_ShutdownDevice();
bool Graphics_StartFrameVulkan();
bool Graphics_EndFrameVulkan(bool present);
void Frame_ResetFirstShow();
void Frame_ReadTestSettings();
void Views_Reset();
void Services_Reset();

namespace {
// -1 means the texture has not been made. vulkanShutdown puts it back so that the next vulkanInit
// makes a new one.
int s_whiteIndex = -1;
GPUTexture* s_white = nullptr;
const GraphicsDeviceOps* s_ops = nullptr;

bool vulkanInit()
{
    GraphicsHost& host = Graphics_Host();
    // The shared size counts only when it is positive, and can shrink the game size but not
    // enlarge it: with a game width of 1280, shared 0 gives 1280, 800 gives 800 and 1920 gives
    // 1280.
    const int width = std::min(host.gameWidth, *host.sharedWidth > 0 ? *host.sharedWidth : host.gameWidth);
    const int height = std::min(host.gameHeight, *host.sharedHeight > 0 ? *host.sharedHeight : host.gameHeight);
    Views_Reset();
    Frame_ReadTestSettings();
    Display_State().windowWidth = width;
    Display_State().windowHeight = height;
    // A failure leaves before the texture table and render state are touched.
    if (!Graphics_InitDeviceVulkan(host.screenFlags, width, height)) return false;
    Matrix identity;
    Matrix_Identity(&identity);
    Graphics_SetMatrix(kMatrixWorld, identity.m);
    // Emptying the table has to come before the white texture is created below, or that texture
    // would be freed with the rest.
    Texture_FreeAll();
    RenderStateManager::ResetDefaults();
    RenderStateCache_Prime();
    Shader_SetCurrent(nullptr);
    RenderStateManager::SetRenderState(12, 1);
    RenderStateManager::BindStageTexture(0, nullptr, false);
    RenderStateManager::SetTexFilterAll(host.interpolate || (host.screenFlags & 0x8));
    Graphics_FlushBatch();
    RenderStateManager::MarkAllDirty();
    RenderStateManager::Flush();
    // 7 sets all three flag bits that Graphics_Clear tests: 1, 2 and 4.
    Graphics_Clear(0, 1.0f, 0, 7);
    Graphics_FlushBatch();
    Graphics_SetViewport(0, 0, Display_State().windowWidth, Display_State().windowHeight);
    Graphics_SetViewArea(0, 0, float(Display_State().windowWidth), float(Display_State().windowHeight), 0);
    if (s_whiteIndex == -1) {
        const uint32_t pixel = 0xFFFFFFFF;
        s_whiteIndex = Texture_CreateFromData(1, 1, &pixel, 4, 6);
        s_white = Texture_Get(s_whiteIndex);
    }
    return true;
}

void vulkanShutdown()
{
    // Forgotten before the table is freed, so Graphics_WhiteTexture gives null afterwards instead
    // of a dead texture.
    s_white = nullptr;
    s_whiteIndex = -1;
    // Surfaces first: their textures are slots of the table.
    Surface_FreeAll();
    Texture_FreeAll();
    Graphics_ShutdownDevice();
    Frame_ResetFirstShow();
}

void vulkanApplyWindowSize()
{
    GraphicsHost& host = Graphics_Host();
    // The request is read but not used up, so a later GraphicsResetM still finds it.
    if (*host.fullscreenWanted || *host.fullscreenActive || s_pendingWidth < 0 || s_pendingHeight < 0) return;
    if (host.setClientSize && host.window) host.setClientSize(host.window, s_pendingWidth, s_pendingHeight);
    Graphics_SetDefaultView(s_pendingWidth, s_pendingHeight);
}

void vulkanReset()
{
    // Render targets and depth textures read the multisample level
    // display_reset set when they are made: the surfaces freed here and the
    // back buffer made again take it.
    Surface_FreeAll();
    GraphicsResetM();
    Graphics_Clear(0, 1.0f, 0, 7);
    RenderStateManager::MarkAllDirty();
    RenderStateManager::Flush();
}

// The entries are matched by position. Shutdown, window size and reset share one signature, so
// swapping them would still compile.
const GraphicsDeviceOps s_vulkan = {"Vulkan", vulkanInit, vulkanShutdown, Graphics_StartFrameVulkan, Graphics_EndFrameVulkan,
                                    vulkanApplyWindowSize, vulkanReset};

bool nullInit()
{
    ReleaseConsole.Output("Graphics: null device (frames run, nothing is drawn)\n");
    return true;
}
void nullNothing() {}
bool nullFrame() { return false; }
// Only calls that ask to present are counted; the result is false either way.
bool nullEndFrame(bool present)
{
    if (present) Frame_CountFirstPresent();
    return false;
}
const GraphicsDeviceOps s_null = {"null", nullInit, nullNothing, nullFrame, nullEndFrame, nullNothing, nullNothing};
} // namespace

const GraphicsDeviceOps* Graphics_VulkanDevice() { return &s_vulkan; }
const GraphicsDeviceOps* Graphics_NullDevice() { return &s_null; }
// Select before GR_D3D_Init and keep the choice until Graphics_Shutdown, since a change in between
// would send the shutdown to a table that was never started.
void Graphics_SelectDevice(const GraphicsDeviceOps* ops) { s_ops = ops; }
const GraphicsDeviceOps* Graphics_SelectedDevice() { return s_ops ? s_ops : &s_vulkan; }

bool GR_D3D_Init() { return Graphics_SelectedDevice()->init(); }
void Graphics_Shutdown()
{
    CameraManager::Clear();
    VideoPlayer_Release();
    Graphics_SelectedDevice()->shutdown();
}
bool Graphics_StartFrame() { return Graphics_SelectedDevice()->startFrame(); }
bool Graphics_EndFrame(bool present) { return Graphics_SelectedDevice()->endFrame(present); }
void Graphics_ApplyWindowSize() { Graphics_SelectedDevice()->applyWindowSize(); }
void Graphics_Reset() { Graphics_SelectedDevice()->reset(); }

// Null until the Vulkan start-up has made it, after shutdown, and when only the null device has
// run.
GPUTexture* Graphics_WhiteTexture() { return s_white; }

void GraphicsResetM()
{
    Graphics_Log(true, "GraphicsResetM called with %d %d\n", s_pendingWidth, s_pendingHeight);
    Graphics_FrameState().vblankTimingFailed = false;
    GraphicsHost& host = Graphics_Host();
    // The window is never made full screen here: full screen needs a shown
    // display, and the size requests below are the windowed path.
    int width = Display_State().windowWidth, height = Display_State().windowHeight;
    // Both sides must be set; otherwise the reset keeps the current window size.
    const bool pending = s_pendingWidth >= 0 && s_pendingHeight >= 0;
    if (pending) {
        width = s_pendingWidth;
        height = s_pendingHeight;
        Graphics_Log(true, "GraphicsResetM(2) setting width to %d height to %d\n", width, height);
    }
    // A pending request goes through even when it equals the current size, so 800 x 600 on an 800
    // x 600 window is still sent to the host. A side below 1 skips the resize.
    if (width >= 1 && height >= 1 && (width != Display_State().windowWidth || height != Display_State().windowHeight || pending)) {
        *host.sharedWidth = width;
        *host.sharedHeight = height;
        Graphics_Log(true, "GraphicsResetM(3) setting width to %d height to %d\n", width, height);
        if (host.setClientSize && host.window) host.setClientSize(host.window, width, height);
    }
    Graphics_CreateSwapChain(width, height, Display_State().screenFlags);
    // window_center asked while this reset waited: the window, at its new
    // size, goes to the middle of its display again.
    if (Display_State().recentre && !*host.fullscreenWanted) {
        Graphics_Log(false, "Resizing window...\n");
        if (host.centreWindow && host.window) host.centreWindow(host.window);
    }
    Graphics_CreateBackBuffer();
    Graphics_SetDefaultView(Display_State().windowWidth, Display_State().windowHeight);
    Graphics_Clear(0, 1.0f, 0, 7);
    // The request is used once: another reset without a new one works from the window size in
    // Display_State.
    s_pendingWidth = s_pendingHeight = -1;
    Display_State().recentre = false;
}

void Graphics_Clear(uint32_t colour, float depth, int32_t stencil, uint32_t flags)
{
    if (!Graphics_HasDevice() || flags == 0) return;
    // Draws already queued must reach the target before it is cleared, or they would land on top
    // of the cleared contents.
    Graphics_FlushBatch();
    const int top = RenderTargets_Top();
    GPUTexture* targets[4];
    int n = 0;
    for (int slot = 0; slot < 4; ++slot)
        if (GPUTexture* c = RenderTargets_Colour(top, slot)) targets[n++] = c;
    Graphics_ApplyRenderTargets();
    const int tw = n ? targets[0]->width : Display_State().windowWidth;
    const int th = n ? targets[0]->height : Display_State().windowHeight;
    int vp[4];
    Graphics_GetAppliedViewport(vp);
    // A direct clear is used only when the viewport covers the target exactly. On a 640 x 480
    // target, a viewport of 0, 0, 320, 480 takes the quad path, which leaves the right half
    // untouched.
    if (vp[0] == 0 && vp[1] == 0 && vp[2] == tw && vp[3] == th) {
        // Red is the lowest byte: 0xFF0000FF becomes 1, 0, 0, 1.
        const float rgba[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f, float((colour >> 16) & 0xFF) / 255.0f,
                               float((colour >> 24) & 0xFF) / 255.0f};
        Gpu_Clear(flags, rgba, depth, uint8_t(stencil));
        return;
    }
    // Part of the target: a quad through the viewport.
    const Matrix saved[3] = {Graphics_GetMatrix(0), Graphics_GetMatrix(1), Graphics_GetMatrix(2)};
    Matrix identity;
    Matrix_Identity(&identity);
    // With all three matrices at identity, corners at -1 and 1 span the viewport exactly.
    for (int i = 0; i < 3; ++i) Graphics_SetMatrix(i, identity.m);
    const RenderStateCacheSnapshot cache = RenderStateCache_Save();
    RenderStateCache_Apply(8, 0);
    RenderStateCache_Apply(5, 0);
    RenderStateCache_Apply(12, 0);
    // The quad carries a colour and a depth whatever the flags are; the states set from here on
    // decide what it writes.
    RenderStateCache_Apply(24, (flags & 1) ? 0xF : 0);
    if (flags & 2) {
        RenderStateCache_Apply(1, 1);
        RenderStateCache_Apply(9, 8);
        RenderStateCache_Apply(4, 1);
    } else {
        RenderStateCache_Apply(1, 0);
    }
    if (flags & 4) {
        RenderStateCache_Apply(25, 1);
        RenderStateCache_Apply(29, 8);
        RenderStateCache_Apply(31, int32_t(0xFFFFFFFF));
        RenderStateCache_Apply(32, int32_t(0xFFFFFFFF));
        RenderStateCache_Apply(28, 3);
        RenderStateCache_Apply(30, stencil);
    } else {
        RenderStateCache_Apply(25, 0);
    }
    // The game's shader is set aside so that it cannot alter the quad, and is put back at the end.
    CShader* game = Shader_GetCurrent();
    Shader_SetCurrent(nullptr);
    // Three floats and one 32-bit word make the 16 bytes per vertex asked for below; the two must
    // change together.
    struct V16 {
        float x, y, z;
        uint32_t c;
    };
    V16* v = static_cast<V16*>(Graphics_AllocVerts(5, nullptr, 16, 4));
    // Without vertices nothing is drawn, but the restoring below still has to run.
    if (v) {
        v[0] = {-1, -1, depth, colour};
        v[1] = {-1, 1, depth, colour};
        v[2] = {1, -1, depth, colour};
        v[3] = {1, 1, depth, colour};
    }
    // The quad is only queued until this flush. Restoring first would draw it with the game's
    // matrices and states.
    Graphics_FlushBatch();
    for (int i = 0; i < 3; ++i) Graphics_SetMatrix(i, saved[i].m);
    RenderStateCache_Restore(cache);
    Shader_SetCurrent(game);
}

// Unlisted formats count as 1 byte, so the result is never zero. A 64 x 64 image in format 9 takes
// 64 * 64 * 2 = 8192 bytes.
int32_t Surface_FormatBytesPerPixel(int32_t format)
{
    switch (format) {
    case 6: case 8: case 10: return 4;
    case 9: case 11: case 13: return 2;
    case 12: return 1;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
    }
}

namespace {
// Rooms reach their views' cameras, the asset drawers (paths, motion grids)
// draw lines and rectangles, and the SHDR chunk fills the shader table,
// compiling each shader.
void deviceModuleInit(const RuntimeSettings&)
{
    Cameras_RegisterHooks();
    Draw_RegisterAssetHooks();
    Shaders_RegisterChunkReader();
}
} // namespace

const ModuleRecord& GraphicsDevice_Module()
{
    // Static, so the returned reference stays valid after the call. Only the init callback is
    // filled in.
    static const ModuleRecord record{"GraphicsDevice", kRungFrame, deviceModuleInit, nullptr, nullptr, nullptr, nullptr};
    return record;
}
