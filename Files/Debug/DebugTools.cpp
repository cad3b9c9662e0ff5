// The table of debugging tools the host chose, and the one that stands for
// no tools at all.
#include "Files/Debug/DebugTools.h"
#include "Files/Debug/Overlay.h"

namespace {
// Keeps one pointer to the table of debugging operations in use, and a fallback table for runs
// without a profiler or debugger link. In the fallback those entries lead to small stubs that do
// nothing or answer false, so a caller can call through the selected table without testing for
// null.
bool never() { return false; }
void nothing() {}
void noNotice(uint16_t, const char*) {}
void noStart(const char*, int) {}
void noSection(int) {}
bool noHold(const char*) { return false; }

// Entries follow the member order of DebugTools, as designated initialisers must. A member left
// out here would be a null pointer, and calling it would crash.
const DebugTools s_none = {.profilerRunning = never,
                           .profilerStart = noStart,
                           .profilerBeginFrame = never,
                           .profilerEnter = noSection,
                           .profilerExit = nothing,
                           .profilerEndFrame = nothing,
                           .profilerDump = nothing,
                           .debuggerService = nothing,
                           .debuggerPaused = never,
                           .debuggerNotice = noNotice,
                           .debuggerHoldError = noHold,
                           .debuggerConnected = never,
                           .debuggerPollStart = nothing,
                           .debuggerPollStop = nothing,
                           .overlayUpdate = DebugOverlay_Update,
                           .overlayBeginTiming = DebugOverlay_BeginTiming,
                           .overlayEndTiming = DebugOverlay_EndTiming,
                           .overlaySetViews = DebugOverlay_SetViews,
                           .overlayRender = DebugOverlay_Render,
                           .overlayCharacter = DebugOverlay_Character,
                           .overlayFrameRate = DebugOverlay_FrameRate,
                           .overlayCapture = DebugOverlay_Capture};
const DebugTools* s_selected = &s_none;
} // namespace

const DebugTools* DebugTools_None() { return &s_none; }

// Keeps the pointer, not a copy, so the table must outlive its selection; null goes back to the
// fallback.
void DebugTools_Select(const DebugTools* tools) { s_selected = tools ? tools : &s_none; }

const DebugTools& DebugTools_Selected() { return *s_selected; }

