// What the host's frame loop needs from the profiler, the debugger link and
// the debug overlay.
#pragma once
#include <cstdint>

bool Profiler_IsRunning();
void Profiler_EndFrame();
void Profiler_DumpToFile();
void Debugger_Service();
bool Debugger_IsPaused();
// Queues a notice of the kind for the debugger's next status reply; with no
// debugger linked it goes nowhere.
void Debugger_QueueMessage(uint16_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DebugOverlay_Update();
void DebugOverlay_BeginTiming(uint32_t colourArgb, const char* name);
void DebugOverlay_EndTiming();
