// Stand-ins until the debugging tools exist: the profiler never runs, no
// debugger is linked and the overlay records nothing.
#include "Files/Debug/HostSeams.h"

bool Profiler_IsRunning() { return false; }
void Profiler_EndFrame() {}
void Profiler_DumpToFile() {}
void Debugger_Service() {}
bool Debugger_IsPaused() { return false; }
void Debugger_QueueMessage(uint16_t, const char*, ...) {}
void DebugOverlay_Update() {}
void DebugOverlay_BeginTiming(uint32_t, const char*) {}
void DebugOverlay_EndTiming() {}
