// The entry's process-wide state: run flags, frame timing and the window
// flags the entry keeps, in one record.
#pragma once
#include "Files/Host/Main/WindowCoords.h"
#include <cstdint>

struct HostMainState {
    // Run flags (main thread only).
    uint8_t runState = 0;          // 1 while the main loop is to keep running
    uint8_t quitRequested = 0;     // set with WM_QUIT
    uint8_t skipMainLoop = 0;      // "-headless"
    uint8_t sleeping = 0;          // live wallpaper asleep: the loop waits instead of running frames
    uint8_t timerDrivenFrames = 0; // live wallpaper following the desktop mouse: frames run when the frame timer fires
    int32_t exitCode = 0;
    // The saved game a script asked to load; loaded between frames.
    char* queuedSaveFile = nullptr;

    // Frame timing.
    uint64_t frameCounter = 0;
    int32_t  fps = 0;
    int64_t  deltaTime = 0;        // µs (delta_time)
    int32_t  frameRateUsed = 60;
    uint8_t  frameRateControlInEffect = 0;
    uint64_t drawnFrames = 0;
    int64_t  frameStart = 0;       // start of the frame (µs), read by frame statistics
    int64_t  previousFrameStart = 0;

    // The main window.
    // True when the shared block came from the process that started this one:
    // the window is made at the block's place, size and styles.
    bool sharedBlockInherited = false;
    bool pauseEventPending = false;  // a window deactivation since the last step (read by the input poll)
    bool activationDebug = false;    // debug_event("DebugActivation"): the activation messages are logged
    // A script sized the window: size changes of the window no longer resize
    // the canvas. (The pending size and the reset request are the graphics
    // device's: Graphics_SetPendingSize, Graphics_FrameState().)
    bool userSizedWindow = false;
    DisplayGeometry displayGeometry{};
    bool    mouseLocked = false;
    int32_t savedWindowX = 0, savedWindowY = 0;
};
extern HostMainState g_HostMain;
