// Frames: the scene begins before the game's step and ends after it; Flip
// draws the back-buffer texture onto the swap chain image and presents; the
// waits pace frames by sleeping (no display output is offered to wait on).
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
struct FrameGlobals {
    bool inScene = false;
    int64_t scene = 1;
    bool shownCounted = false;   // the first present went into the shared counter
    bool firstShow = true;
    bool vblankLineLogged = false;
    bool outputLineLogged = false;
    bool statsLines = false;  // VANTOR_TEST_FRAME_STATS
    int64_t slowRing[60] = {};
};
FrameGlobals s_f;
GraphicsFrameState s_state;
GraphicsPacing s_pacing;

void sleepFor(int64_t us)
{
    if (s_state.sleep) s_state.sleep(us);
    else Timing_Sleep(us, true);
}
// One line of the scene's counters: the batch's vertices and draws this
// scene, its ring of buffers and how often it took one again, the pipelines
// and blend states the device and the state cache have built, and the
// vertices reserved this scene with the largest single reservation, and the
// device's images alive (textures, surfaces and the swap chain's).
void logFrameStats()
{
    const VertexBatchStats& b = VertexBatch_Stats();
    const VertexBatchCounts c = Graphics_BatchCounts();
    DebugConsole.Output("Frame stats: scene %lld vertices %lld draws %lld ring buffers %d ring restarts %d pipelines %llu blend states %llu "
                        "reserved %lld largest reservation %lld images %llu\n",
                        static_cast<long long>(s_f.scene), static_cast<long long>(c.vertices), static_cast<long long>(c.batches),
                        int(b.ringBuffers), int(b.ringRestarts), static_cast<unsigned long long>(Gpu_Stats().pipelinesCreated),
                        static_cast<unsigned long long>(StateManagerM_Stats().blendBuilt), static_cast<long long>(c.reservedVertices),
                        static_cast<long long>(c.largestReservation), static_cast<unsigned long long>(Gpu_Stats().imagesAlive));
}
} // namespace

GraphicsPacing& Graphics_Pacing() { return s_pacing; }
GraphicsFrameState& Graphics_FrameState() { return s_state; }
int64_t Graphics_Now() { return s_state.now ? s_state.now() : Timing_Now(); }
int64_t Graphics_SceneNumber() { return s_f.scene; }

void Graphics_BeginScene()
{
    if (s_f.inScene || !Graphics_HasDevice()) return;
    Graphics_UnbindTextures();
    Graphics_FlushBatch();
    RenderTargets_Set(0, Graphics_BackBuffer(), nullptr);
    s_f.inScene = true;
}

void Graphics_EndScene()
{
    if (!s_f.inScene) return;
    if (Graphics_HasDevice()) {
        Graphics_FlushBatch();
        if (s_f.statsLines) logFrameStats();
        ++s_f.scene;
        VertexBatch_EndFrame();
    }
    s_f.inScene = false;
}

bool Graphics_StartFrameVulkan()
{
    if (!Graphics_HasDevice()) return false;
    Graphics_BeginScene();
    return true;
}

bool Graphics_EndFrameVulkan(bool present)
{
    if (!Graphics_HasDevice()) return false;
    Graphics_EndScene();
    if (present) {
        Flip();
    } else {
        // No present (a room change is pending): the frame's work still goes
        // to the device, and the wait paces.
        HandleDeviceLost(Gpu_Submit(false));
        Graphics_WaitFrame();
    }
    return true;
}

bool Flip()
{
    Graphics_Composite();
    Graphics_Present();
    GraphicsHost& host = Graphics_Host();
    if (s_f.firstShow) {
        const int times = (Graphics_Host().screenFlags & 0x4000) ? 1 : 10;
        for (int i = 0; i < times; ++i) {
            if (host.showWindow && host.window) host.showWindow(host.window);
            if (host.processMessages) host.processMessages();
        }
        s_f.firstShow = false;
        Frame_CountFirstPresent();
    }
    return true;
}

void Graphics_Composite()
{
    if (!Graphics_HasDevice()) return;
    // With no game shader, fog or alpha test in force, the textured quad below
    // gives the back buffer's own pixels; one of the window's size and layout
    // is then copied as it is, at less cost.
    Graphics_FlushBatch();
    if (!Shader_GetCurrent() && RenderStateCache_PlainPixels() && Gpu_SwapChainCopyFrom(GPUTexture_SampleImage(Graphics_BackBuffer(), -1)))
        return;
    const bool pushed = RenderTargets_Push();
    for (int slot = 0; slot < 4; ++slot) {
        Graphics_FlushBatch();
        RenderTargets_Set(slot, nullptr, nullptr);
    }
    const Matrix saved[3] = {Graphics_GetMatrix(0), Graphics_GetMatrix(1), Graphics_GetMatrix(2)};
    Matrix identity;
    Matrix_Identity(&identity);
    Graphics_SetMatrix(kMatrixWorld, identity.m);
    Graphics_SetMatrix(kMatrixView, identity.m);
    Graphics_SetMatrix(kMatrixProjection, identity.m);
    RenderStateCache_Apply(12, 0);
    const RenderStateCacheSnapshot cache = RenderStateCache_Save();
    RenderStateCache_Apply(24, 0xF);
    RenderStateCache_Apply(5, 0);
    RenderStateCache_Apply(8, 0);
    RenderStateCache_Apply(1, 0);
    RenderStateCache_MarkDirty(0x2 | 0x4 | 0x8 | 0x1000);
    // The composite samples texel centres at pixel centres, point-sampled, so
    // the presented image equals the back buffer bit for bit.
    RenderStateCache_SetSampler(0, 0, 0);
    RenderStateCache_SetSampler(0, 1, 0);
    RenderStateCache_SetSampler(0, 4, 0);
    RenderStateCache_MarkDirty(0x10);
    Graphics_SetViewportScissor(0, 0, Gpu_SwapChainWidth(), Gpu_SwapChainHeight());
    using V24 = TexturedVertex;
    V24* v = static_cast<V24*>(Graphics_AllocVerts(5, Graphics_BackBuffer(), 24, 4));
    if (v) {
        v[0] = {0, 1, 0xFFFFFFFF, -1, -1, 0};
        v[1] = {0, 0, 0xFFFFFFFF, -1, 1, 0};
        v[2] = {1, 1, 0xFFFFFFFF, 1, -1, 0};
        v[3] = {1, 0, 0xFFFFFFFF, 1, 1, 0};
    }
    Graphics_FlushBatch();
    Graphics_SetMatrix(kMatrixWorld, saved[2].m);
    Graphics_SetMatrix(kMatrixView, saved[0].m);
    Graphics_SetMatrix(kMatrixProjection, saved[1].m);
    RenderStateCache_Restore(cache);
    for (int stage = 0; stage < 8; ++stage)
        for (int state = 0; state < 9; ++state) RenderStateCache_SetSampler(stage, state, RenderStateManager::GetSamplerState(stage, state));
    RenderStateCache_Apply(12, 1);
    Graphics_SetViewportScissor(0, 0, Display_State().windowWidth, Display_State().windowHeight);
    Graphics_FlushBatch();
    // With the stack full nothing was pushed: the game's top level is put
    // back instead of being left cleared.
    if (pushed) RenderTargets_Pop();
    else RenderTargets_Set(0, Graphics_BackBuffer(), nullptr);
    Graphics_ApplyRenderTargets();
}

void Graphics_Present()
{
    s_state.presentWait = 0;
    if (s_state.resetRequest == 1) {
        // No present, but the recorded work still reaches the device.
        HandleDeviceLost(Gpu_Submit(false));
        return;
    }
    const int method = s_pacing.timingMethod;
    if (method == 2 && s_pacing.verticalSync && !s_f.outputLineLogged) {
        // There is no display output to wait on; said once.
        DebugConsole.Output("Failed to get containing output\n");
        s_f.outputLineLogged = true;
    }
    if ((method == 1 || method == 3) && !s_state.vblankTimingFailed && !s_pacing.vblankWaitUnavailable) {
        const int64_t start = Graphics_Now();
        Graphics_WaitFrame();
        s_state.presentWait = Graphics_Now() - start;
    }
    const int result = Gpu_Present();
    HandleDeviceLost(result);
}

void HandleDeviceLost(int result)
{
    if (result == kGpuDeviceLost) {
        ReportHResult(int32_t(0x887A0005), "", __FILE__, __LINE__);
        Graphics_RecreateDevice();
    } else if (result == kGpuOutOfDate) {
        GraphicsHost& host = Graphics_Host();
        Graphics_Log(true, "HandleDeviceLost calling to CreateSwapChain at size %d %d focus %d\n", Gpu_SwapChainWidth(), Gpu_SwapChainHeight(),
                     int(*host.focus));
        Graphics_CreateSwapChain(Display_State().swapWidth, Display_State().swapHeight, Display_State().screenFlags);
        Graphics_CreateBackBuffer();
    }
}

bool Graphics_WaitFrame()
{
    if (s_pacing.timingMethod == 2) return true;
    if (s_pacing.timingMethod == 3) return Graphics_WaitFrameSynced();
    s_state.frameStart = s_state.lastFrameTime;
    const int64_t now = Graphics_Now();
    if (s_state.lastFrameTime == -1) s_state.lastFrameTime = now;
    double rate = s_state.targetFrameRate;
    if (std::fabs(rate - s_state.compositionRate) < 1.0) rate = s_state.compositionRate;
    const double period = 1000000.0 / rate;
    const int64_t whole = int64_t(period);
    // Before the first frame the start is -1: that frame waits a whole period.
    const int64_t deadline = s_state.frameStart + s_state.drift + whole;
    bool result;
    if (s_state.resetRequest == 1) {
        result = false;
    } else if (!s_state.paceSwitch) {
        result = true;
    } else if (now >= deadline) {
        ++s_state.frameWaits;
        result = true;
    } else {
        sleepFor(deadline - Graphics_Now());
        ++s_state.frameWaits;
        result = false;
    }
    s_state.fraction += period - double(whole);
    if (s_state.fraction >= 1.0) {
        s_state.fraction -= 1.0;
        s_state.drift += 1;
    }
    s_state.lastFrameTime = Graphics_Now();
    if (s_state.frameStart != -1) {
        const int64_t limit = int64_t(1000000.0f / s_pacing.refreshRate);
        int64_t drift = s_state.frameStart + s_state.drift + whole - s_state.lastFrameTime;
        drift = drift > limit ? limit : drift < -limit ? -limit : drift;
        s_state.drift = drift;
    }
    return result;
}

bool Graphics_WaitFrameSynced()
{
    if (s_pacing.timingMethod == 2) return true;
    const double refresh = 1000000.0f / s_pacing.refreshRate;
    const int64_t now = Graphics_Now();
    if (s_state.lastFrameTime == -1) s_state.lastFrameTime = now;
    s_state.frameStart = s_state.lastFrameTime;
    const int64_t whole = int64_t(1000000.0f / float(s_state.targetFrameRate));
    int64_t deadline = s_state.drift + s_state.frameStart + whole;
    int64_t nudge = 0;
    int64_t blank = 0;
    if (s_pacing.presentSyncInterval > 0 && s_state.vblankReference >= 0 && refresh > 0) {
        const int64_t d = deadline - s_state.vblankReference;
        const int64_t n = int64_t(double(d) / refresh);
        blank = s_state.vblankReference + int64_t(double(n) * refresh);
        const double rest = double(d) - double(n) * refresh;
        nudge = int64_t((refresh * 0.5 - rest) * 0.125);
        deadline += nudge;
    }
    bool result;
    if (s_state.resetRequest == 1) {
        result = false;
    } else if (!s_state.paceSwitch) {
        result = true;
    } else {
        const int64_t margin = int64_t(refresh * 0.1);
        int64_t count = refresh > 0 ? int64_t(double(deadline - margin - now) / refresh) : 0;
        if (count == 0 && blank > 0 && now < blank - margin) count = 1;
        Graphics_WaitForVBlank(int(count));
        const int64_t t = Graphics_Now();
        if (t < deadline) {
            sleepFor(deadline - t);
            result = false;
        } else {
            result = true;
        }
        ++s_state.frameWaits;
    }
    s_state.lastFrameTime = Graphics_Now();
    if (s_state.frameStart != -1) {
        int64_t drift = s_state.frameStart + s_state.drift + nudge + whole - s_state.lastFrameTime;
        drift = drift > whole ? whole : drift < -whole ? -whole : drift;
        s_state.drift = drift;
    }
    return result;
}

bool Graphics_WaitForVBlank(int count)
{
    if (count <= 0) return true;
    // No display output can be waited on: sleep-based timing from now on.
    if (!s_f.vblankLineLogged) {
        DebugConsole.Output("Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
        s_f.vblankLineLogged = true;
    }
    s_state.slowWaits = s_state.ringWrite = s_state.ringRead = 0;
    s_state.vblankTimingFailed = true;
    return true;
}

void Frame_ResetFirstShow()
{
    s_f.firstShow = true;
    s_f.shownCounted = false;
}

void Frame_CountFirstPresent()
{
    if (s_f.shownCounted) return;
    s_f.shownCounted = true;
    // A process that started this one may be polling the counter.
    if (int32_t* shown = Graphics_Host().framesShown) __atomic_add_fetch(shown, 1, __ATOMIC_RELEASE);
}

void Frame_ReadTestSettings()
{
    // The test settings of a run (docs/test-switches.md).
    const char* stats = std::getenv("VANTOR_TEST_FRAME_STATS");
    s_f.statsLines = stats && std::strcmp(stats, "1") == 0;
}
