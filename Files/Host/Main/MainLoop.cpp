#include "Files/Host/Main/MainLoop.h"
#include "Files/Host/Main/Modules.h"

#include "Files/Debug/DebugTools.h"
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Host/Main/FramePhases.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Host/Main/SavedGame.h"
#include "Files/Host/Main/MainWindow.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Host/Main/WindowCoords.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/Input/Input.h"
#include "Files/Layers/Layers.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Files/Host/Main/HostMainState.h"

#include <atomic>
#include <cmath>
#include <mutex>


namespace {
// Read by the audio and job threads, hence atomic.
struct FrameRateRecord {
    std::atomic<int64_t> accumulated{0};
    std::atomic<int64_t> lastTick{0};
    std::atomic<uint8_t> paused{0};
    std::atomic<uint8_t> control{1};
    std::atomic<double> overrideRate{0.0};
    std::atomic<int64_t> measured{0};
};
FrameRateRecord s_rate;

int64_t s_waitEnd = 0;
int64_t s_lastFrameEnd = -1;
int64_t s_fpsWindowStart = 0;
int32_t s_fpsRunning = 0;
int64_t s_waitToPresent = 0;
StepHook s_stepHook = nullptr;
uint8_t s_stepHookFlag = 0;
bool s_pauseEventActive = false;
// draw_enable_drawevent: the room is drawn and the frame presented only while set.
bool s_drawEventsEnabled = true;

// Timing sections of the debug overlay's frame graph.
constexpr uint32_t kColourTimingWait = 0xFF804040;
constexpr uint32_t kColourCollector = 0xFFFF0000;
constexpr uint32_t kColourInput = 0xFF00FF00;
constexpr uint32_t kColourDraw = 0xFF00FFFF;
} // namespace

void FrameRate_SetOverride(double rate)
{
    s_rate.overrideRate.exchange(rate);
    s_rate.accumulated.exchange(0);
    s_rate.lastTick.exchange(rate > 0 ? Timing_Now() : 0);
    s_rate.measured.exchange(0);
    s_rate.paused.exchange(0);
}

namespace {
// The frame rate as a whole number. game_set_speed takes any speed (0.0001
// microseconds a frame is ten billion frames a second): past the int range
// the rate stays at its top, so such a game runs flat out rather than at
// whatever an out-of-range conversion would give.
int32_t wholeFrameRate()
{
    const double rate = FrameRate_Get();
    return rate >= double(INT32_MAX) ? INT32_MAX : int32_t(rate);
}
} // namespace

double FrameRate_Get()
{
    const double rate = s_rate.overrideRate.load();
    if (rate > 0 && s_rate.control.load()) return rate;
    const int64_t interval = s_rate.measured.load();
    if (interval > 0) return 1000000.0 / double(interval);
    return 30.0;
}

void FrameRate_SetControl(bool on) { s_rate.control.exchange(on ? 1 : 0); }

void MainLoop_SetStepHook(StepHook hook) { s_stepHook = hook; }

void MainLoop_EnableDrawEvents(bool enable) { s_drawEventsEnabled = enable; }

namespace {
void F_DrawEnableDrawEvent(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    MainLoop_EnableDrawEvents(Arg_GetBool(args, 0));
}
} // namespace

void MainLoop_InitFunctions() { Function_Add("draw_enable_drawevent", F_DrawEnableDrawEvent, 1); }

void MainLoop_PrepareFirstFrame()
{
    const int64_t now = Timing_Now();
    s_waitEnd = now;
    s_fpsWindowStart = now;
    g_HostMain.fps = 0;
    s_fpsRunning = 0;
    s_lastFrameEnd = now;
}

namespace {
int32_t runFrame();
} // namespace

int32_t MainLoop_RunFrame()
{
    // A script exception that escapes the frame is uncaught: reported, and
    // the process ends there. The frame lock is left by the unwinding.
    try {
        return runFrame();
    } catch (const QVKVLException& e) {
        Exception_Unhandled(&e.Value());
    }
    return 60;
}

namespace {
// The profiler's sections of the frame loop: the pacing wait and the step.
constexpr int kSectionRoomSpeedSync = 20;
constexpr int kSectionDoAStep = 21;

int32_t runFrame()
{
    ScratchArena_FreeAll();
    const DebugTools& tools = DebugTools_Selected();
    const bool profiled = tools.profilerBeginFrame();

    g_HostMain.previousFrameStart = g_HostMain.frameStart;
    g_HostMain.frameStart = Timing_Now();
    if (s_waitEnd > g_HostMain.frameStart) s_waitEnd = g_HostMain.frameStart;
    // The real-time and call_later roots collect the real time that passed;
    // the update's time-source phase hands it down. The first frame has no
    // previous start and collects nothing.
    if (g_HostMain.previousFrameStart > 0 && g_HostMain.frameStart > g_HostMain.previousFrameStart)
        TimeSources_CollectRealTime(g_HostMain.frameStart - g_HostMain.previousFrameStart);

    // Frame-rate record: with an override the tick advances by exactly one
    // frame period, otherwise it follows the clock.
    const double overrideRate = s_rate.overrideRate.load();
    const int64_t lastTick = s_rate.lastTick.load();
    int64_t candidate;
    if (overrideRate > 0 && s_rate.control.load())
        candidate = lastTick - int64_t((-1.0 / overrideRate) * 1000000.0);
    else
        candidate = Timing_Now();
    // A record that never ticked has no interval yet (rate 30 for this frame).
    const int64_t interval = lastTick == 0 ? 0 : candidate - lastTick;
    s_rate.measured.exchange(interval);
    if (!s_rate.paused.load()) s_rate.accumulated.fetch_add(interval);
    s_rate.lastTick.exchange(candidate);
    int32_t rate = 60;
    bool control = false;
    if (s_rate.control.load()) {
        // A measured rate is rounded: every real frame runs a little longer
        // than its period, so truncating it would lower the rate a step each
        // frame until the game crawled at 1 fps.
        const bool measured = !(overrideRate > 0);
        rate = measured ? int32_t(std::lround(FrameRate_Get())) : wholeFrameRate();
        control = true;
    }
    g_HostMain.frameRateControlInEffect = control;
    g_HostMain.frameRateUsed = rate;

    // Wait budget: one frame period less the time the last frame was busy.
    const int64_t busy = g_HostMain.frameStart - s_waitEnd;
    int64_t budget = 0;
    if (control) {
        // A measured rate below 1 would divide by zero: pace at 1 fps then.
        const float period = 1000000.0f / float(rate > 0 ? rate : 1);
        float b = period - float(busy);
        if (b < 0) b = 0;
        b = std::trunc(b);
        budget = int64_t(std::fmin(b, 1000000.0f));
    }

    GraphicsPacing& pacing = Graphics_Pacing();
    if (pacing.pacingWait && pacing.timingMethod != 2) {
        if ((pacing.timingMethod == 1 || pacing.timingMethod == 3) && !pacing.vblankWaitUnavailable) {
            pacing.presentSyncInterval = pacing.verticalSync ? 1 : 0;
            if (control) {
                const float ratio = pacing.refreshRate / float(rate > 0 ? rate : 1);
                const float whole = std::floor(ratio);
                const float frac = ratio - whole;
                const int32_t n = int32_t(frac > 1.0f - frac ? std::ceil(ratio) : whole);
                if (n < 5) {
                    // The present's vertical-blank wait paces the frame.
                    if (n > pacing.presentSyncInterval) pacing.presentSyncInterval = n;
                    budget = 0;
                }
            }
        }
        DebugTools_Selected().overlayBeginTiming(kColourTimingWait, "TimingWait");
        if (profiled) tools.profilerEnter(kSectionRoomSpeedSync);
        if (g_pJobManager) budget = g_pJobManager->RunMainThreadJobs(budget);
        Timing_Sleep(budget, true);
        if (profiled) tools.profilerExit();
        DebugTools_Selected().overlayEndTiming();
    }

    if (g_HostMain.runState == 0) {
        DebugTools_Selected().profilerEndFrame();
        return 60;
    }

    s_waitEnd = Timing_Now();
    if (s_fpsWindowStart > s_waitEnd) s_fpsWindowStart = s_waitEnd;
    if (s_waitEnd / 1000000 > s_fpsWindowStart / 1000000) {
        g_HostMain.fps = s_fpsRunning;
        s_fpsRunning = 0;
        s_fpsWindowStart = s_waitEnd;
    }
    ++s_fpsRunning;
    ++g_HostMain.frameCounter;

    std::unique_lock<std::recursive_mutex> frameLock(Threads_FrameLock());
    Modules_FrameTick();

    if (DebugTools_Selected().debuggerPaused()) {
        DebugTools_Selected().profilerEndFrame();
        DebugTools_Selected().debuggerService();
        return wholeFrameRate();
    }

    // The graphics reset request counts down, applying the pending window
    // size, and resets the device's window state at 1.
    int32_t& resetRequest = Graphics_FrameState().resetRequest;
    if (resetRequest > 1) {
        --resetRequest;
        Graphics_ApplyWindowSize();
    } else if (resetRequest == 1) {
        Graphics_Reset();
        resetRequest = 0;
    }

    Graphics_StartFrame();
    if (profiled) tools.profilerEnter(kSectionDoAStep);
    MainLoop_Step();
    if (profiled) tools.profilerExit();
    VirtualKeys_Draw();
    InputPlayback_DrawPointers();
    DebugTools_Selected().overlayRender(s_drawEventsEnabled);
    Graphics_EndFrame(Room_Pending() < 0 && s_drawEventsEnabled);
    s_waitToPresent = Timing_Now() - s_waitEnd;

    if (MainLoop_HandleStateChange()) return 60;

    DebugTools_Selected().profilerEndFrame();
    DebugTools_Selected().debuggerService();

    // Delta time from the clock (no frame statistics without a device).
    const int64_t now = Timing_Now();
    if (s_lastFrameEnd == -1)
        s_lastFrameEnd = int64_t(float(now) - 1000000.0f / float(rate > 0 ? rate : 60));
    g_HostMain.deltaTime = now - s_lastFrameEnd;
    s_lastFrameEnd = now;

    return wholeFrameRate();
}
} // namespace

void MainLoop_Step()
{
    if (s_stepHook) {
        s_stepHook(&s_stepHookFlag);
        return;
    }
    MainLoop_ResetState();
    SavedGame_PerformQueuedLoad();
    MainLoop_PollInput();
    // A game that pauses while unfocused neither updates, draws nor collects.
    if (g_GameOptions.pauseWhenInactive && !MainWindow_IsActive()) return;
    MainLoop_Update();
    MainLoop_Draw();
    MainLoop_CollectGarbage();
}

void MainLoop_CollectGarbage()
{
    if (Room_Pending() != ROOM_PENDING_NONE) return;
    DebugTools_Selected().overlayBeginTiming(kColourCollector, "Garbage Collector");
    GC_Collect(-1);
    DebugTools_Selected().overlayEndTiming();
}

void MainLoop_ResetState()
{
    DebugTools_Selected().overlayUpdate();
    DebugTools_Selected().overlayBeginTiming(kColourCollector, "Garbage Collector");
    DebugTools_Selected().overlayEndTiming();
}

void MainLoop_PollInput()
{
    DebugTools_Selected().overlayBeginTiming(kColourInput, "IO&Pellu");
    Input_Update();
    if (g_HostMain.pauseEventPending) {
        g_HostMain.pauseEventPending = false;
        DebugConsole.Output("Pause event has been registered for this frame\n");
        s_pauseEventActive = true;
    } else if (s_pauseEventActive) {
        DebugConsole.Output("Pause event has been unregistered\n");
        s_pauseEventActive = false;
    }
    DebugTools_Selected().overlayEndTiming();
}

bool MainLoop_PauseEventActive() { return s_pauseEventActive; }

void MainLoop_Draw()
{
    if (Room_Pending() != ROOM_PENDING_NONE) return;
    DebugTools_Selected().overlayBeginTiming(kColourDraw, "Draw");
    TextureLoadManager_Update();
    Room_PurgeDestroyedInstances(nullptr, 0);
    if (s_drawEventsEnabled) {
        Room_Draw();
        MainLoop_SyncDisplayGeometry();
        FramePhases_SubStep();
    }
    DebugTools_Selected().overlayEndTiming();
    VideoPlayer_Update();
    FramePhases_SubStep();
    ++g_HostMain.drawnFrames;
}

bool MainLoop_HandleStateChange()
{
    switch (Room_Pending()) {
    case ROOM_PENDING_GAME_END:
    case ROOM_PENDING_GAME_END_AFTER_ERROR:
        g_HostMain.runState = 0;
        return true;
    case ROOM_PENDING_LOAD:
        Room_SetPending(ROOM_PENDING_NONE);
        Input_Clear();
        SavedGame_Load(g_HostMain.queuedSaveFile);
        return false;
    case ROOM_PENDING_RESTART:
        EndGame();
        Gamepad_PostConnected();
        StartGame(true);
        return false;
    case ROOM_PENDING_NONE:
        return false;
    default:
        GameFlow_SwitchRoom(Room_Pending());
        return false;
    }
}

void MainLoop_SyncDisplayGeometry()
{
    if (!Graphics_HasDevice()) return;
    DisplayGeometry& g = g_HostMain.displayGeometry;
    if (const GPUTexture* b = Graphics_BackBuffer()) {
        g.displayWidth = b->width;
        g.displayHeight = b->height;
    }
    const ApplicationSurface& a = AppSurface_State();
    g.surfaceEnabled = a.active;
    const bool sized = a.active && a.width > 0 && a.height > 0;
    g.surfaceWidth = sized ? a.width : g.displayWidth;
    g.surfaceHeight = sized ? a.height : g.displayHeight;
    g.keepAspect = AppSurface_KeepAspect();
    g.scaleX = Room_ViewTable().portScaleX;
    g.scaleY = Room_ViewTable().portScaleY;
}

void MainLoop_MouseWindow(int* x, int* y)
{
    const InputState& f = Input_Frame();
    *x = f.mouseX;
    *y = f.mouseY;
}

int32_t MainLoop_ApplicationSurface() { return AppSurface_State().id; }
