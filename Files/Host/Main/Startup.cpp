// Start-up and shutdown in their fixed order. Each step is logged to the
// start-up log (audible with "-debugoutput") or the channel it names; steps of
// modules that are not built yet keep their log line and do nothing.
#include "Files/Host/Main/Startup.h"
#include "Files/Audio/Audio.h"
#include "Files/Debug/DebugTools.h"
#include "Files/Extensions/Misc.h"

#include "Files/Host/Main/Assets.h"

#include "Files/GameData/GameData.h"
#include "Files/World/World.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Host/TimeSource/TimeSource.h"
#include "Files/Host/Main/Builtins.h"
#include "Files/Host/Main/CommandLine.h"
#include "Files/Network/Network.h"
#include "Files/Host/Main/FramePhases.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/IO/Files.h"
#include "Files/Layers/Layers.h"
#include "Files/Host/Main/MainLoop.h"
#include "multiplayer/Multiplayer.h"
#include "Files/Host/Main/GameChange.h"
#include "Files/Host/Main/MainWindow.h"
#include "Files/Host/Main/Modules.h"
#include "Files/Host/Main/WinMain.h"
#include "Files/Host/Main/WindowCoords.h"
#include "Files/Input/Input.h"
#include "Files/Script/Script.h"
#include "Files/Particles/Particles.h"
#include "Files/Sequences/Sequences.h"
#include "Files/StdLib/StdLib.h"
#include "Platform/MemoryManager.h"
#include "Files/Host/Main/HostMainState.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {
bool s_deviceReady = false;

void raiseJobError(const char* text) { Error_Raise("%s", text); }

// Header values the host services keep (the pre-pass gives the names, the
// chunk pass the whole header): the game's frame rate, the save
// area's folder and data folder, the sandbox switch.
constexpr uint32_t kHeaderRoamingSaveArea = 0x2000;
void applyGameHeader()
{
    if (!g_GameHeader.record) return;
    if (g_GameHeader.bytecodeVersion >= 14 && g_GameHeader.gameSpeed > 0) FrameRate_SetOverride(g_GameHeader.gameSpeed);
    SaveArea_SetUseRoaming((g_GameHeader.windowFlags & kHeaderRoamingSaveArea) != 0);
    SaveArea_SetFolderName(g_GameHeader.gameName);
    SaveArea_SetSandbox(!g_GameOptions.sandboxOff);
    SaveArea_SetWallpaperMode(CommandLine_Switches().wallpaperMode);
    // game_id, debug_mode, game_display_name and game_project_name. Bit 0 of
    // the header's first word set means a game built without debugging.
    GlobalVariables_SetGame(g_GameHeader.gameId, (g_GameHeader.debugFlag & 1) == 0, g_GameHeader.displayName,
                            g_GameHeader.projectName);
    // Feature bit 57 asks for the collision-pair table.
    CollisionPairs_SetWanted((g_GameHeader.featureMask >> 57) & 1);
}

// A shown error asks for abort: the game ends after the frame.
void errorQuit()
{
    Room_SetPending(ROOM_PENDING_GAME_END_AFTER_ERROR);
    Runtime_Quit();
}
void errorClearInput() { Input_Clear(); }
void errorPump() { ProcessMessages(); }
// The pre-pass stops the load when the game names an unknown function; the
// process ends with the loader's exit code.
void loaderExit(int code) { g_HostMain.exitCode = code; }
// A load the loader refused ends the process with exit code 1 after its
// message, as its fatal errors do, so that a launcher or a script can tell a
// broken file from a game that ran.
void loadFailed() { g_HostMain.exitCode = 1; }
bool prepareGameEnded() { return Room_Pending() == ROOM_PENDING_GAME_END; }

// An asynchronous event: the Other event of that number runs on every
// instance that has it, in the event lists' order, with the map as
// async_load; instances made during the walk are passed over.
void performAsyncEvent(int eventNumber, int mapId)
{
    const int32_t saved = BuiltinVariables_AsyncLoadMap();
    BuiltinVariables_SetAsyncLoadMap(mapId);
    struct Restore {
        int32_t saved;
        ~Restore() { BuiltinVariables_SetAsyncLoadMap(saved); }
    } restore{saved};
    // Sequence instances hear the asynchronous events before objects (their
    // event_async_system method answers the system event, 75); the list
    // performs only the numbers they take.
    SequenceInstances_RunEvent(EVENT_OTHER, eventNumber);
    Events_PerformWalk(EVENT_OTHER, eventNumber);
}

int asyncMapCreate() { return DsMap_CreateFromPairList(0, nullptr); }
// Deferred calls keep their callables here until the pass calls them; the
// collector sees them as roots meanwhile.
std::vector<RValue*>& heldCallables()
{
    static std::vector<RValue*>& held = *new std::vector<RValue*>;
    return held;
}
void markHeldCallables()
{
    for (const RValue* v : heldCallables()) GC_MarkRootValue(v);
}
void* asyncHoldCallable(const RValue* callable)
{
    RValue* held = new RValue(RValue_Undefined());
    ValueCopy(held, callable);
    heldCallables().push_back(held);
    GC_AddRootScanner(markHeldCallables);
    return held;
}
// Called with the global object as self and other and the number 0; the
// result and the callable are let go also when the call throws.
void asyncCallHeld(void* pointer)
{
    struct Call {
        RValue* callable;
        RValue result = RValue_Undefined();
        ~Call()
        {
            ValueFree(&result);
            ValueFree(callable);
            delete callable;
        }
    } call{static_cast<RValue*>(pointer)};
    std::vector<RValue*>& held = heldCallables();
    held.erase(std::remove(held.begin(), held.end(), call.callable), held.end());
    CInstance* global = reinterpret_cast<CInstance*>(g_GlobalInstance);
    RValue zero = RValue_Number(0.0);
    RValue* args[1] = {&zero};
    Callable_Invoke(global, global, &call.result, 1, call.callable, args);
}
bool asyncMapDestroy(int mapId) { return DsMap_Destroy(mapId); }
int asyncProgressMap(int id, const char* url, int contentLength, int sizeDownloaded)
{
    return DsMap_CreateFromPairs(5, "id", double(id), (const char*)nullptr, "status", 1.0, (const char*)nullptr, "url", 0.0, url,
                                 "contentLength", double(contentLength), (const char*)nullptr, "sizeDownloaded", double(sizeDownloaded),
                                 (const char*)nullptr);
}
// The game hears at its first frame whether audio is available (an
// asynchronous system event); under "-noaudio" it is not.
void postAudioStatus()
{
    // Under "-noaudio" the facade answers false without a word.
    const bool available = Audio_EngineIsAvailable();
    constexpr int kSystemEvent = 75;
    AsyncEvent_Post(DsMap_CreateFromPairs(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                          available ? "available" : "unavailable"),
                    kSystemEvent);
}

constexpr int kNoEventForReport = -3;
// Where a runtime error happened, for its report: the event being run, its
// object, the current room and time line.
void errorEvent(int* type, int* number, int* object, int* action)
{
    // The world's -1 means no event is running; in a report -1 means a shader
    // compilation, which only the shader module reports.
    *type = Shader_RaisingName(nullptr) ? -1 : Event_Current.type == -1 ? kNoEventForReport : Event_Current.type;
    *number = Event_Current.number;
    *object = Event_Current.object;
    *action = 0;
}
const char* errorRoomName() { return Room_Current ? Room_GetName(Room_CurrentIndex) : nullptr; }
bool scriptTraceOn() { return CommandLine_Switches().scriptTrace; }
int32_t hostFps() { return g_HostMain.fps; }
int64_t hostDeltaTime() { return g_HostMain.deltaTime; }

int64_t gcFrameStart() { return g_HostMain.frameStart; }
double gcFrameRate() { return FrameRate_Get(); }
bool gcRateOverride() { return g_HostMain.frameRateControlInEffect != 0; }
bool gcGameRunning() { return g_HostMain.runState == 1; }

// One line naming the started modules in the order they started.
void logStartedModules()
{
    std::string names;
    for (int i = 0; i < Modules_Count(); ++i) {
        if (!Modules_IsStarted(i)) continue;
        names += ' ';
        names += Modules_Get(i).name;
    }
    StartupLog->Output("Modules started:%s\n", names.c_str());
}

// What the window's coordinate conversions read of the running room.
bool roomExists() { return Room_Current != nullptr; }
void roomSize(float* width, float* height)
{
    *width = float(Room_Current->width);
    *height = float(Room_Current->height);
}
bool roomView(int index, bool* visible, int32_t* surface)
{
    if (!Room_Current || index < 0 || index >= 8) return false;
    *visible = Room_Current->views[index].visible;
    *surface = Room_Current->views[index].surface;
    return true;
}

bool inputClientSize(int* width, int* height)
{
    if (!MainWindow_Get()) return false;
    Window_GetClientSize(MainWindow_Get(), width, height);
    return true;
}
void inputMouseSet(int x, int y) { Window_WarpCursor(MainWindow_Get(), x, y); }
bool inputMouseLocked() { return g_HostMain.mouseLocked; }
bool inputCursor(int* x, int* y) { return MainWindow_IsActive() && Window_GetCursor(MainWindow_Get(), x, y); }
bool inputCursorPolling() { return g_GameOptions.cursorPolling; }
bool inputSystemKeyDown(int code) { return Window_KeyDownNow(uint32_t(code)); }
bool inputDialogsOff() { return CommandLine_Switches().noMessageBoxes; }
// The game file's header flag silences the debugger's notices.
// A modal dialog waits: a connected IDE hears of it (unless the header
// silences the notices) and is served by the link's poll thread meanwhile.
bool inputModalBegin(bool notice)
{
    const DebugTools& tools = DebugTools_Selected();
    if (!tools.debuggerConnected()) return false;
    if (notice && !g_GameHeader.debugFlag) tools.debuggerNotice(1, "Show modal dialog");
    tools.debuggerPollStart();
    return true;
}
void inputModalEnd() { DebugTools_Selected().debuggerPollStop(); }
void inputWindowToRoom(int x, int y, int* roomX, int* roomY) { WindowCoords_MouseToRoom(x, y, roomX, roomY, true); }
void rollbackMouseToRoom(int x, int y, int* roomX, int* roomY)
{
    int ignored = 0;
    WindowCoords_MouseToRoom(x, 0, roomX, &ignored, true);
    WindowCoords_MouseToRoom(0, y, &ignored, roomY, true);
}

} // namespace

namespace {
// The host entry's registrations with the modules below it: what the frame
// loop, the window, the command line and the host's error handling give
// them.
void hostEntryInit(const RuntimeSettings&)
{
    static const GCFrameHooks gcHooks{gcFrameStart, gcFrameRate, gcRateOverride, gcGameRunning};
    GC_SetFrameHooks(&gcHooks);
    static const WallpaperHostOps wallpaperOps{.followDesktopMouse = DesktopMouse_Follow};
    LiveWallpaper_SetHostOps(&wallpaperOps);
    static const JobManagerHooks jobHooks{.error = raiseJobError};
    JobManager_SetHooks(&jobHooks);
    static const AsyncHooks asyncHooks{.perform = performAsyncEvent,
                                       .mapCreate = asyncMapCreate,
                                       .progressMap = asyncProgressMap,
                                       .mapDestroy = asyncMapDestroy,
                                       .bufferFree = Buffer_Free,
                                       .holdCallable = asyncHoldCallable,
                                       .callHeld = asyncCallHeld};
    AsyncEvents_SetHooks(&asyncHooks);
    static const FileParameterSource parameters{.count = CommandLine_ParameterCount, .parameter = CommandLine_Parameter};
    File_SetParameterSource(&parameters);
    // Message boxes carry the main window's caption.
    LogHooks logHooks = Log_GetHooks();
    logHooks.caption = WindowCoords_GetCaption;
    Log_SetHooks(&logHooks);
    static const ErrorHooks hooks{.getEvent = errorEvent,
                                  .eventName = Event_GetCurrentName,
                                  .objectName = ObjectType_GetName,
                                  .roomName = errorRoomName,
                                  .timelineName = Timeline_GetName,
                                  .shaderName = Shader_RaisingName,
                                  .clearInput = errorClearInput,
                                  .quit = errorQuit,
                                  .debuggerPause = [](const char* text) { return DebugTools_Selected().debuggerHoldError(text); },
                                  .pumpMessages = errorPump};
    Error_SetHooks(&hooks);
    // The interpreter keeps the window answering during long loops and
    // traces calls under "-trace"; "-oldexec" runs no code at all.
    static const VMHooks vmHooks{.processMessages = ProcessMessages, .traceOn = scriptTraceOn};
    VM_SetHooks(&vmHooks);
    Code_SetOldExec(!CommandLine_Switches().newExecution);
    // Values of the frame loop that built-in variables read (room_speed, fps,
    // delta_time; the particle step and the legacy effects read the last two
    // here too).
    static const BuiltinHostHooks builtinHooks{.frameRateGet = FrameRate_Get,
                                               .frameRateSetOverride = FrameRate_SetOverride,
                                               .fps = hostFps,
                                               .fpsReal = [] { return DebugTools_Selected().overlayFrameRate(); },
                                               .deltaTime = hostDeltaTime,
                                               .applicationSurface = MainLoop_ApplicationSurface,
                                               .viewCurrent = Cameras_CurrentView,
                                               .mousePosition = WindowCoords_MousePosition,
                                               .inputState = Input_BuiltinState,
                                               .audioBusMain = Audio_MainBus};
    BuiltinVariables_SetHostHooks(&builtinHooks);
    // The input's view of the main window: size, cursor, keys down now.
    static const InputHostHooks inputHooks{.processMessages = ProcessMessages,
                                           .clientSize = inputClientSize,
                                           .mouseSet = inputMouseSet,
                                           .mouseLocked = inputMouseLocked,
                                           .cursorClient = inputCursor,
                                           .cursorPolling = inputCursorPolling,
                                           .systemKeyDown = inputSystemKeyDown,
                                           .dialogsOff = inputDialogsOff,
                                           .modalBegin = inputModalBegin,
                                           .modalEnd = inputModalEnd,
                                           .windowActive = MainWindow_IsActive,
                                           .guiTransform = WindowCoords_GuiTransform,
                                           .windowToRoom = inputWindowToRoom};
    Input_SetHostHooks(&inputHooks);
    WindowCoords_SetRoomSource(RoomViewSource{.hasRoom = roomExists, .roomSize = roomSize, .view = roomView});
    // The room frame's GUI placement and custom cursor; the layers'
    // between-phases step is the frame loop's.
    Room_SetDrawHooks(RoomDrawHooks{.mouseWindow = MainLoop_MouseWindow, .deferredStep = FramePhases_SubStep});
    // Asset names and references (asset_get_index, "ref sprite s_name").
    Assets_BindLookups();
    // The loader registers every module's built-ins after the header
    // pre-pass, ends the process on a fatal error through the host and
    // stops preparing once the game ended.
    // (The layers' room builder and the audio start-up are theirs.)
    GameDataHostOps gameData = GameData_HostOps();
    gameData.registerBuiltins = Builtins_RegisterAll;
    gameData.exit = loaderExit;
    // Libraries an options file starts before the window exists (the
    // extensions' own module starts with the frame subsystems, too late).
    gameData.preGraphics = [](const char* files, const char* argument) {
        Extension_PreGraphicsInitialise(files, argument, Startup_Settings().wallpaper);
    };
    gameData.prepare.gameEnded = prepareGameEnded;
    gameData.prepare.gpuStatePush = GpuState_Push;
    // Sprites that carry a sequence of their own get it once every chunk is read.
    gameData.prepare.sequencesPrepare = Sequences_Prepare;
    GameData_SetHostOps(gameData);
    GraphicsBuiltins_SetHooks(GraphicsBuiltinHooks{WindowCoords_PointToView, WindowCoords_LetterboxOffsets});
    // A rollback game's step is made of the frame loop's phases.
    static const RollbackHostOps rollbackOps{.resetState = MainLoop_ResetState,
                                             .pollInput = MainLoop_PollInput,
                                             .update = MainLoop_Update,
                                             .draw = MainLoop_Draw,
                                             .collectGarbage = MainLoop_CollectGarbage,
                                             .handleStateChange = MainLoop_HandleStateChange,
                                             .setStepHook = MainLoop_SetStepHook,
                                             .frameRate = FrameRate_Get,
                                             .mouseToRoom = rollbackMouseToRoom,
                                             .argumentCount = CommandLine_ParameterCount,
                                             .argument = CommandLine_Parameter};
    Rollback_RegisterHost(&rollbackOps);
}
} // namespace

namespace {
// A run that ends while frames follow the timer leaves no timer behind.
void hostEntryShutdown()
{
    if (g_HostMain.timerDrivenFrames) DesktopMouse_Follow(false);
    // Callables of deferred calls not made yet go with the game (the list
    // forgets their calls when the files close).
    for (RValue* v : heldCallables()) {
        ValueFree(v);
        delete v;
    }
    heldCallables().clear();
}
} // namespace

const ModuleRecord& HostEntry_Module()
{
    static const ModuleRecord record{"HostEntry", kRungHostEntry, hostEntryInit, nullptr, nullptr, nullptr, hostEntryShutdown};
    return record;
}

RuntimeSettings Startup_Settings()
{
    const CommandLineSwitches& sw = CommandLine_Switches();
    RuntimeSettings s;
    s.headless = sw.headless;
    s.noAudio = sw.audioOff;
    s.inAWindow = sw.inAWindow;
    s.steam = sw.steamMode;
    s.wallpaper = sw.wallpaperMode;
    s.externalCallsOff = sw.externalCallsOff;
    s.manualVsyncGiven = sw.manualVsyncSwitch;
    s.sleepMarginGiven = sw.sleepMarginGiven;
    s.noSplash = sw.noSplash;
    s.inputRecord = sw.inputRecording;
    s.inputPlayback = sw.inputPlayback;
    s.inputFileName = sw.inputFileName ? sw.inputFileName : "";
    s.noDirectInput = sw.noDirectInput;
    s.debugOverlayWindows = sw.debugOverlayFlags;
    s.debugOverlayCollapsed = sw.debugOverlayFlags2;
    return s;
}

namespace {
void* graphicsNativeWindow(void* window) { return Window_NativeHandle(static_cast<WindowHandle>(window)); }
void graphicsClientSize(void* window, int* width, int* height) { Window_GetClientSize(static_cast<WindowHandle>(window), width, height); }
void graphicsSetClientSize(void* window, int width, int height)
{
    SDL_SetWindowSize(static_cast<SDL_Window*>(Window_NativeHandle(static_cast<WindowHandle>(window))), width, height);
}
void graphicsShow(void* window) { Window_Show(static_cast<WindowHandle>(window)); }
void graphicsCentreWindow(void*) { WindowCoords_Centre(); }
void graphicsRaise(const char* text) { Error_Raise("%s", text); }

// The device table of this pass: -headless takes the null device (no Vulkan
// at all), anything else the Vulkan device.
const GraphicsDeviceOps* chosenDevice()
{
    return CommandLine_Switches().headless ? Graphics_NullDevice() : Graphics_VulkanDevice();
}

// The GUI's place in the window for the graphics code's view bounds: the
// window coordinates give window-to-GUI scales and the letterbox offset; the
// graphics code wants GUI-to-window scales and offsets from the centre.
void guiToWindow(int width, int height, float* sx, float* sy, float* ox, float* oy)
{
    // The surface and back-buffer sizes this frame draws with.
    MainLoop_SyncDisplayGeometry();
    float scaleX = 0, scaleY = 0, offsetX = 0, offsetY = 0;
    WindowCoords_GuiTransform(&scaleX, &scaleY, &offsetX, &offsetY);
    // A picture of no size keeps the graphics code's own default.
    if (scaleX <= 0.0f || scaleY <= 0.0f) return;
    *sx = 1.0f / scaleX;
    *sy = 1.0f / scaleY;
    *ox = offsetX - float(width) / 2;
    *oy = offsetY - float(height) / 2;
}

// The graphics device reads the window-state block and the header through
// the table it is given, and gets the device table of the pass.
void startGraphicsDevice(int width, int height)
{
    GraphicsHost host;
    host.window = MainWindow_Get();
    host.nativeWindow = graphicsNativeWindow;
    host.offscreen = Window_IsOffscreen();
    host.sharedWidth = &g_SharedBlock->clientWidth;
    host.sharedHeight = &g_SharedBlock->clientHeight;
    host.focus = &g_SharedBlock->focus;
    host.fullscreenWanted = &g_SharedBlock->fullscreen;
    host.fullscreenActive = &g_SharedBlock->exclusiveFullscreen;
    host.windowedFullscreen = &g_SharedBlock->borderlessFullscreen;
    host.framesShown = &g_SharedBlock->presentCounter;
    host.activationDebug = &g_HostMain.activationDebug;
    host.getClientSize = graphicsClientSize;
    host.setClientSize = graphicsSetClientSize;
    host.showWindow = graphicsShow;
    host.centreWindow = graphicsCentreWindow;
    host.processMessages = ProcessMessages;
    host.messageBox = ShowErrorMessageBox;
    host.raise = graphicsRaise;
    host.guiToWindow = guiToWindow;
    host.guiOffsets = WindowCoords_GuiOffsets;
    host.gameWidth = width > 0 ? width : 640;
    host.gameHeight = height > 0 ? height : 480;
    host.screenFlags = g_GameHeader.windowFlags;
    Graphics_SetHost(host);
    Graphics_SelectDevice(chosenDevice());
}
} // namespace

void Startup_ResetRunState()
{
    g_HostMain.runState = 0;
    g_HostMain.quitRequested = 0;
    g_HostMain.drawnFrames = 0;
    MainLoop_EnableDrawEvents(true);
    Room_SetPending(ROOM_PENDING_NONE);
}

bool InitRuntime()
{
    SharedBlock_Init();
    try {
        // Characters as UTF-8, numbers always with a point.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        std::setlocale(LC_NUMERIC, "C");
        std::setlocale(LC_TIME, "");
    } catch (const QVKVLException& e) {
        Exception_Unhandled(&e.Value());
    }
    Startup_ResetRunState();
    // The application surface is enabled and drawn; none exists yet.
    AppSurface_Reset();
    // The OS variables join the built-in variable table the world fills.
    BuiltinVariables_AddRegistrar(BuiltinVariables_InitOS);
    BuiltinVariables_AddRegistrar(LiveWallpaper_InitVariables);
    BuiltinVariables_AddRegistrar(Rollback_RegisterVariables);
    // Every module below the frame subsystems: they need no game file.
    Modules_Init(kRungHostServices, kRungGame, Startup_Settings());
    ProcessMessages();
    return true;
}

void Startup_Init()
{
    const CommandLineSwitches& sw = CommandLine_Switches();
    // The host entry registers what it gives the modules below it.
    Modules_Init(kRungHostEntry, kRungHostEntry, Startup_Settings());
    StartupLog->Output("Create Error Form\n");

    MemoryManager_EnablePools();
    StringLock_Init();

    if (!sw.gameFileName || !*sw.gameFileName) {
        ReleaseConsole.Output("No game file found: no data.win beside the program and no -game given\n");
        // Headless there is nobody to ask for a file.
        if (sw.headless) g_HostMain.exitCode = 1;
        return;
    }
    static_cast<RuntimeSettings&>(g_GameLoadSettings) = Startup_Settings();
    // The game's folder is known before the options file is read: the
    // libraries it starts before the window are loaded from there.
    FileSystem_SetGameFile(sw.gameFileName);
    if (!VantorLoadGame(sw.gameFileName)) {
        ReleaseConsole.Output("Couldn't read the game file '%s'\n", sw.gameFileName);
        loadFailed();
        return;
    }
    FileSystem_SetProgramDirectory(FileSystem_GameDirectory());

    StartupLog->Output("Get Resolution\n");
    if (!Game_PreLoad()) {
        ReleaseConsole.Output("%s\n", GameFile_LastError());
        loadFailed();
        return;
    }
    applyGameHeader();

    StartupLog->Output("Create Window\n");
    int width = 0, height = 0;
    Game_GetWindowSize(&width, &height);
    MainWindow_Create(width, height);

    StartupLog->Output("Init Graphics\n");
    StartupLog->Output("GR_D3D_Init()\n");
    startGraphicsDevice(width, height);
    s_deviceReady = GR_D3D_Init();
    if (!s_deviceReady) {
        if (Graphics_LastError()[0])
            ReleaseConsole.Output("Graphics device could not start: %s\n", Graphics_LastError());
        return;
    }

    StartupLog->Output("Tileset_InitTextures()\n");
    StartupLog->Output("Sprite_InitTextures()\n");
    StartupLog->Output("IO Init\n");
    // The frame subsystems start once the window and the device exist.
    Modules_Init(kRungFrame, kRungFrame, Startup_Settings());
    logStartedModules();
    StartupLog->Output("Process Messages\n");
    ProcessMessages();

    StartupLog->Output("Splash!\n");
    if (!sw.noSplash && SplashScreen_Available()) {
        for (int pass = 0; pass < 5; ++pass) {
            SplashScreen_Show(pass);
            ProcessMessages();
        }
        SplashScreen_Show(-1);
    }
    StartupLog->Output("Start Frame\n");
    StartupLog->Output("Part Create Textures\n");
    if (sw.wallpaperMode) {
        StartupLog->Output("Wallpaper Network\n");
        LiveWallpaper_Start();
    }
    StartupLog->Output("Debug Init Remote Interface\n");
    StartupLog->Output("VM Init\n");

    StartupLog->Output("Create Load Form\n");
    StartupLog->Output("Do The Work\n");
    LoadGameData();
}

bool LoadGameData()
{
    std::srand(unsigned(std::time(nullptr)));
    Crc32_BuildTable();
    StartupLog->Output("LoadGameData()\n");
    try {
        if (!Game_LoadChunks()) {
            DebugConsole.Output("Failed to load the game\n");
            ReleaseConsole.Output("%s\n", GameFile_LastError());
            loadFailed();
            return false;
        }
        applyGameHeader();
        DebugTools_Selected().profilerStart(CommandLine_Switches().profileDumpFile, CommandLine_Switches().profileDumpCount);
        ReleaseConsole.Output("Variable_Global_Init()\n");
        ReleaseConsole.Output("PrepareGame()\n");
        if (!PrepareGame()) {
            loadFailed();
            return false;
        }
        ReleaseConsole.Output("Run_Start\n");
        if (g_HostMain.runState == 0) {
            g_HostMain.runState = 1;
            StartGame(false);
        }
    } catch (const QVKVLException& e) {
        // A script exception of the global initialisers or the first room.
        Exception_Unhandled(&e.Value());
        return false;
    }
    MainLoop_PrepareFirstFrame();
    ProcessMessages();
    ReleaseConsole.Output("**********************************.\n");
    ReleaseConsole.Output("Entering main loop.\n");
    ReleaseConsole.Output("**********************************.\n");
    MainLoop_PrepareFirstFrame();
    postAudioStatus();
    return true;
}

void ShutdownRuntime()
{
    try {
        // A run stopped without its game end still frees its layer effects'
        // placeholder instance while the object table exists (nothing when
        // the game end did it).
        g_EffectsManager.Shutdown();
        Modules_Shutdown();
        // The device and the window outlive every module: script objects
        // released by the script engine's last collections may hold device
        // resources.
        if (s_deviceReady) Graphics_Shutdown();
        s_deviceReady = false;
        MainWindow_Destroy();
    } catch (const QVKVLException& e) {
        Exception_Unhandled(&e.Value());
    }
}
