// The profiler, the debugger link and the debug overlay as the host's frame
// loop reaches them: one table of operations, chosen at start-up.
// DebugTools_None() stands for none: the profiler never runs, no debugger
// is linked and the overlay records nothing. A game file that allows
// debugging gets the debugger link's table.
#pragma once
#include "Files/Host/Host.h"
#include <cstdint>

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
    void (*overlayUpdate)();
    void (*overlayBeginTiming)(uint32_t colourArgb, const char* name);
    void (*overlayEndTiming)();
    // Opens the overlay's views of the word: bit 30 shows the overlay, bit 4
    // is its audio view, bit 7 the texture-group view; 0 closes them.
    void (*overlaySetViews)(uint32_t views);
};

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
