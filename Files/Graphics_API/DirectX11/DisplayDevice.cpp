// The device and its swap chain: creation (a GPU first, else the CPU
// device), swap-chain creation and resizing, re-creation after loss, the
// device objects, failure reports, and the table of operations a device is.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Files/Host/Host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


namespace {
// Owns the one GPU device the renderer draws with and rebuilds what depends on it when it must be
// replaced. Start-up makes the device, then the swap chain, then the device objects, because each
// step needs the one before; teardown frees surfaces, then device objects, then the GPU itself.
// The steps share s_display, which remembers sizes, screen flags and the sync setting so that a
// replaced device comes back with the same ones. The window, the message box and the shared sizes
// are reached through s_host, and failures are shown by ReportHResult.
GraphicsHost s_host;
DisplayState s_display;
int32_t s_dummyInt = 0;
uint8_t s_dummyByte = 0;
bool s_dummyBool = false;

// Result codes the reports show: the system's codes for device removal and
// invalid calls, and a failure code carrying Vulkan's words.
constexpr int32_t kDeviceRemoved = int32_t(0x887A0005);
constexpr int32_t kFailed = int32_t(0x80004005);
} // namespace

// The two size pointers fall back to the window size in s_display rather than to a dummy, so
// readers of the shared size still get real numbers. The window and the callbacks stay as given,
// which is why their users test them for null.
void Graphics_SetHost(const GraphicsHost& host)
{
    s_host = host;
    // Fields the host did not give point at scratch, so readers need no checks.
    if (!s_host.sharedWidth) s_host.sharedWidth = &s_display.windowWidth;
    if (!s_host.sharedHeight) s_host.sharedHeight = &s_display.windowHeight;
    if (!s_host.focus) s_host.focus = &s_dummyByte;
    if (!s_host.fullscreenWanted) s_host.fullscreenWanted = &s_dummyByte;
    if (!s_host.fullscreenActive) s_host.fullscreenActive = &s_dummyByte;
    if (!s_host.windowedFullscreen) s_host.windowedFullscreen = &s_dummyByte;
    if (!s_host.framesShown) s_host.framesShown = &s_dummyInt;
    if (!s_host.activationDebug) s_host.activationDebug = &s_dummyBool;
}

GraphicsHost& Graphics_Host()
{
    // Graphics_SetHost never leaves sharedWidth null, so null here means no host was set yet and
    // the scratch pointers still have to be put in. This lets logging and reports run before the
    // host is registered.
    if (!s_host.sharedWidth) Graphics_SetHost(s_host);
    return s_host;
}

DisplayState& Display_State() { return s_display; }

void Graphics_RequestReset(int32_t multisample, bool vsync)
{
    // A sample count survives only when it shares a bit with the device's mask: with a mask of 6,
    // a request for 4 stays 4 and a request for 8 becomes 0. createDevice fills the mask.
    s_display.multisample = multisample != 0 && (uint32_t(multisample) & s_display.msaaMask) != 0 ? multisample : 0;
    Graphics_Pacing().verticalSync = vsync;
    // The call only records the wish and raises this flag; the device is not touched here.
    Graphics_FrameState().resetRequest = 1;
}

void Graphics_RequestRecentre() { s_display.recentre = true; }
bool Graphics_HasDevice() { return s_display.device; }
// Goes up by one with each device successfully made, so code that stored the number can tell that
// its GPU objects belong to an earlier device.
int Graphics_DeviceGeneration() { return s_display.generation; }
int Graphics_MaxTextureSize() { return s_display.maxTextureSize; }
const char* Graphics_LastError() { return s_display.lastError; }

void Graphics_Log(bool diagnostic, const char* format, ...)
{
    if (diagnostic && !*Graphics_Host().activationDebug) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text is passed as an argument, so a percent sign in it is not read as a format
    // a second time. vsnprintf has already cut it to 1023 characters.
    DebugConsole.Output("%s", text);
}

void ReportHResult(int32_t result, const char* call, const char* file, int line)
{
    // Negative results are failures. After a lost device has been reported, further failures stay
    // silent until createDevice clears the flag, so one loss does not bring a flood of messages.
    if (result >= 0 || s_display.removedReported) return;
    const char* name = file ? file : "";
    const char* cut = std::strrchr(name, '/');
    if (cut) name = cut;
    char text[1024];
    if (s_display.lastError[0])
        std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x - %s\n\nCall: %s at line %d in file %s", unsigned(result),
                      s_display.lastError, call ? call : "", line, name);
    else
        std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s", unsigned(result), call ? call : "",
                      line, name);
    if (result == kDeviceRemoved) {
        // A lost device goes to the console only; the other failures also open the host's message
        // box.
        s_display.removedReported = true;
        DebugConsole.Output("%s\nDevice lost - reason: 0x%x\n", text, unsigned(result));
        return;
    }
    DebugConsole.Output("%s\n", text);
    if (Graphics_Host().messageBox) Graphics_Host().messageBox(text);
}

namespace {
// The vsync switch lives with the pacing settings: the frame loop's sync
// interval and the swap chain's present mode both follow it.
bool vsyncWanted() { return Graphics_Pacing().verticalSync != 0; }

bool createDevice(int width, int height)
{
    // Both are cleared before the attempt, otherwise an earlier loss would silence the report of
    // this failure, or an old error text would be shown with it.
    s_display.removedReported = false;
    s_display.lastError[0] = 0;
    GraphicsHost& host = Graphics_Host();
    GpuInitDesc desc;
    // An offscreen host, or one without a window, passes null, and the device is made without a
    // window to show in.
    desc.sdlWindow = host.nativeWindow && host.window && !host.offscreen ? host.nativeWindow(host.window) : nullptr;
    desc.width = width;
    desc.height = height;
    desc.vsync = vsyncWanted();
    std::string error;
    if (!Gpu_Init(desc, &error)) {
        std::snprintf(s_display.lastError, sizeof s_display.lastError, "%s", error.c_str());
        ReportHResult(kFailed, "", __FILE__, __LINE__);
        s_display.device = false;
        return false;
    }
    ++s_display.generation;
    s_display.device = true;
    DebugConsole.Output(Gpu_Info().hardware ? "DirectX11: Using hardware device\n" : "DirectX11: Using warp device\n");
    s_display.maxTextureSize = Gpu_Info().maxTextureSize;
    s_display.msaaMask = Gpu_Info().msaaMask;
    // Read back rather than taken from the arguments, since the size the swap chain got may differ
    // from the one asked for.
    s_display.swapWidth = Gpu_SwapChainWidth();
    s_display.swapHeight = Gpu_SwapChainHeight();
    s_display.syncAtCreation = vsyncWanted();
    s_display.created = true;
    return true;
}
} // namespace

bool Graphics_CreateSwapChain(int width, int height, uint32_t screenFlags)
{
    s_display.screenFlags = screenFlags;
    if (width < 1 || height < 1) {
        Graphics_Log(false, "Not recreating swapchain as requested dimensions (%d) by (%d) are invalid\n", width, height);
        return false;
    }
    // The sizes are stored before the device check, so a call made without a device still leaves
    // them for a later Graphics_RecreateDevice.
    s_display.windowWidth = width;
    s_display.windowHeight = height;
    s_display.swapWidth = width;
    s_display.swapHeight = height;
    if (!s_display.device) return false;
    // The three branches differ only in the message they log; the swap chain is resized in each
    // case.
    if (s_display.created && s_display.syncAtCreation != vsyncWanted())
        Graphics_Log(false, "VSync setting changed (was: %d, want: %d) - need to recreate swap chain\n", int(s_display.syncAtCreation), int(vsyncWanted()));
    else if (s_display.created && s_display.flagsAtCreation != screenFlags)
        Graphics_Log(false, "Screen flags changed (was: 0x%08X, want: 0x%08X) - need to recreate swap chain\n", s_display.flagsAtCreation, screenFlags);
    else
        Graphics_Log(true, "Resizing swap chain to %d by %d...\n", width, height);
    // Batched vertices must be drawn while their target is still bound, and the back buffer must
    // be unbound before the swap chain replaces it.
    Graphics_FlushBatch();
    RenderTargets_Set(0, nullptr, nullptr);
    Gpu_SetTargets(nullptr, 0, nullptr);
    if (!Gpu_SwapChainResize(width, height, vsyncWanted())) {
        ReportHResult(kFailed, "", __FILE__, __LINE__);
        return false;
    }
    // Stored only after success, so after a failed resize the next call still compares with the
    // settings last in force.
    s_display.syncAtCreation = vsyncWanted();
    s_display.flagsAtCreation = screenFlags;
    s_display.swapWidth = Gpu_SwapChainWidth();
    s_display.swapHeight = Gpu_SwapChainHeight();
    Graphics_Log(true, "Setting viewport to %d by %d\n\n", s_display.swapWidth, s_display.swapHeight);
    Gpu_SetViewport(0, 0, float(s_display.swapWidth), float(s_display.swapHeight), 0, 1);
    Gpu_SetScissor(0, 0, s_display.swapWidth, s_display.swapHeight);
    const float black[4] = {0, 0, 0, 1};
    Gpu_Clear(1, black, 1.0f, 0);
    Graphics_SetPendingSize(-1, -1);
    return true;
}

void Graphics_CreateDeviceObjects()
{
    Graphics_CreateFallbackTexture();
    // Every stage starts empty, sampling the fallback: a draw with no texture
    // before the first frame begins reads white, as it does afterwards.
    Graphics_UnbindTextures();
    Graphics_CreateBackBuffer();
    Graphics_CreateBuiltinShaders();
    ShaderM_RecreatePrograms();
    s_display.objectsPresent = true;
    // All state bits are marked dirty because the new device knows none of the state the cache
    // believes is set.
    RenderStateCache_MarkDirty(0xFFFFFFFF);
}

namespace {
std::vector<void (*)()> s_releaseHooks;
} // namespace

void Graphics_AddDeviceReleaseHook(void (*hook)())
{
    // Null and repeated hooks are ignored, so a module may register at each start and its hook
    // still runs once per release.
    if (hook && std::find(s_releaseHooks.begin(), s_releaseHooks.end(), hook) == s_releaseHooks.end()) s_releaseHooks.push_back(hook);
}

void Graphics_ReleaseDeviceObjects()
{
    Graphics_FlushBatch();
    // Hooks run in the order they were added, while vertex buffers, textures and shaders still
    // exist. A hook must not add another from here, because growing the vector would invalidate
    // this loop.
    for (void (*hook)() : s_releaseHooks) hook();
    GPUVertexBuffer_FreeAll();
    Textures_ReleaseAll();
    Graphics_ReleaseBuiltinShaders();
    ShaderM_ReleasePrograms();
    StateManagerM_ReleaseStates();
    s_display.objectsPresent = false;
}

void Graphics_RecreateDevice()
{
    Surface_FreeAll();
    Graphics_ReleaseDeviceObjects();
    Gpu_Shutdown();
    s_display.device = false;
    s_display.created = false;
    // The last swap-chain size wins, and the window size stands in for a side that is not
    // positive: with a stored width of 0 and a window 1280 wide, 1280 is used. On failure the
    // function ends with no device and no device objects.
    if (!createDevice(s_display.swapWidth > 0 ? s_display.swapWidth : s_display.windowWidth, s_display.swapHeight > 0 ? s_display.swapHeight : s_display.windowHeight))
        return;
    Graphics_CreateSwapChain(s_display.swapWidth, s_display.swapHeight, s_display.screenFlags);
    Graphics_CreateDeviceObjects();
    // The frame's render state is sent again to the new device.
    RenderStateManager::MarkAllDirty();
    RenderStateManager::Flush();
    // Graphics_CreateSwapChain has just set the GPU viewport to the whole swap chain, so the
    // renderer's own viewport and its three matrices are sent again.
    int vp[4];
    Graphics_GetViewport(vp);
    Graphics_SetViewportScissor(vp[0], vp[1], vp[2], vp[3]);
    for (int i = 0; i < 3; ++i) Graphics_SetMatrix(i, Graphics_GetMatrix(i).m);
}

// Graphics_InitDevice: full screen is not offered by the offscreen window;
// the vsync switch comes from the screen flags.
static bool initDevice(uint32_t screenFlags, int width, int height)
{
    // Must come before createDevice, which reads the switch through vsyncWanted. Flags of 0x12
    // turn sync on, 0x10 leave it off.
    Graphics_Pacing().verticalSync = (screenFlags & 0x2) != 0;
    if (!createDevice(width, height)) return false;
    // Stored first so that the swap-chain call below does not take the initial flags for a change.
    s_display.flagsAtCreation = screenFlags;
    Graphics_CreateSwapChain(width, height, screenFlags);
    Graphics_CreateDeviceObjects();
    GraphicsResetM();
    return true;
}

bool Graphics_InitDeviceVulkan(uint32_t screenFlags, int width, int height) { return initDevice(screenFlags, width, height); }

void Graphics_ShutdownDevice()
{
    // Without a device there is nothing to free, so a second call does no harm.
    if (!s_display.device) return;
    // Queued draws may still use surfaces and textures, so they are sent before either is freed.
    Graphics_FlushBatch();
    Surface_FreeAll();
    Graphics_ReleaseDeviceObjects();
    Gpu_Shutdown();
    s_display.device = false;
    s_display.created = false;
}
