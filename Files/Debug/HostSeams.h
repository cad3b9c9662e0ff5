// What the host's frame loop needs from the profiler, the debugger link and
// the debug overlay.
#pragma once
#include <cstdint>

bool Profiler_IsRunning();
void Profiler_EndFrame();
void Profiler_DumpToFile();
void Debugger_Service();
bool Debugger_IsPaused();
void DebugOverlay_Update();
void DebugOverlay_BeginTiming(uint32_t colourArgb, const char* name);
void DebugOverlay_EndTiming();
