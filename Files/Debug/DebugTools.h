// The profiler, the debugger link and the debug overlay as the host's frame
// loop reaches them: one table of operations, chosen at start-up.
// DebugTools_None() stands for no profiler and no debugger link; the debug
// overlay is in every table (it measures the frame rate fps_real reports even
// while hidden). A game file that allows debugging gets the debugger link's
// table.
#pragma once
#include "Files/Host/Host.h"
#include <cstdint>
#include <string>
#include <vector>

struct DebugTools {
    // The profiler was started (the shutdown's last report).
    bool (*profilerRunning)();
    // Once per run, at load: with a file ("-profiledump file seconds") the
    // profiler runs from the start and writes its report every interval
    // (0: only at shutdown).
    void (*profilerStart)(const char* file, int intervalSeconds);
    // Before a frame's work: true when this frame is profiled.
    bool (*profilerBeginFrame)();
    // A section of the frame loop (its number) entered and left.
    void (*profilerEnter)(int section);
    void (*profilerExit)();
    void (*profilerEndFrame)();
    void (*profilerDump)();
    // Answers the linked debugger's requests; once per frame.
    void (*debuggerService)();
    bool (*debuggerPaused)();
    // Queues a notice of the kind for the debugger's next status reply.
    void (*debuggerNotice)(uint16_t kind, const char* text);
    // A runtime error's text while an IDE is connected: the game is held
    // until the IDE lets it go (true); false shows the error dialog.
    bool (*debuggerHoldError)(const char* text);
    // An IDE is connected; while a modal dialog holds the main thread the
    // link is served from a thread of its own, started by debuggerPollStart
    // and ended (joined) by debuggerPollStop.
    bool (*debuggerConnected)();
    void (*debuggerPollStart)();
    void (*debuggerPollStop)();
    void (*overlayUpdate)();
    void (*overlayBeginTiming)(uint32_t colourArgb, const char* name);
    void (*overlayEndTiming)();
    // Opens the overlay's views of the word: bit 30 shows the overlay, bit 4
    // is its audio view, bit 7 the texture-group view; 0 closes them.
    void (*overlaySetViews)(uint32_t views);
    // At the frame's end, before it is presented: the shown overlay is drawn
    // over the frame when the game's Draw events are drawn.
    void (*overlayRender)(bool drawEvents);
    // A character the window received (one UTF-16 unit).
    void (*overlayCharacter)(uint32_t c);
    // Frames per second of the last frame's "Total" section (fps_real).
    float (*overlayFrameRate)();
    // While the overlay is shown: bit 0 it wants the mouse, bit 1 the
    // keyboard (the frame then skips those input events).
    uint32_t (*overlayCapture)();
};

// The overlay's built-ins (show_debug_overlay, is_debug_overlay_open,
// show_debug_log) and debug_event, in the Misc module's order.
void DebugOverlay_InitFunctions();

// ref_create (with the graphics built-ins) and the count that tells a live
// debug reference from a stale one.
void DbgRef_InitFunctions();
// The debug-view built-ins (dbg_view, dbg_slider ...), registered after it.
void DebugView_InitFunctions();

// The overlay's module record: its start takes the command line's window
// masks ("-debug", "-audiodebug").
const ModuleRecord& DebugOverlay_Module();

const DebugTools* DebugTools_None();

// The start-up's choice; DebugTools_None() until one is made.
void DebugTools_Select(const DebugTools* tools);
const DebugTools& DebugTools_Selected();

// The module record. Its start selects the tools of the pass: when the game
// file allows debugging (and the run is not headless) it opens the debugger link's server (on loopback,
// unless options.ini's "debugIP" names another IDE) and selects the link's
// table, else the table of none. The game's first start waits for a
// connected IDE's breakpoints; its shutdown closes the link and puts the
// table of none back.
const ModuleRecord& DebugTools_Module();

// The audio layer as the overlay's Audio window sees it. The audio module
// registers its table when it starts and takes it back at its shutdown;
// without one the window draws empty.
struct OverlayVoice {
    int32_t source = 0, buffer = 0, syncSource = 0, queued = 0, gain = 0, position = 0, state = 0;
    std::string name;
};
struct OverlayAudioOps {
    // Switches the library's debug mode on: from then on it keeps the last
    // block of its final mix.
    void (*debugModeOn)();
    // That block, interleaved by channel. Nothing is asked with audio off; a
    // library not started logs the guard's warning. False: no samples.
    bool (*acquireSignal)(const float** samples, int32_t* frames, int32_t* channels);
    void (*releaseSignal)();
    // The library's voices, in its order.
    std::vector<OverlayVoice> (*voices)();
};
void DebugOverlay_SetAudioOps(const OverlayAudioOps* ops);
