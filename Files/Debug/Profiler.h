// The profiler (private to the debugging module): the call tree of a
// frame's built-in calls, code runs and frame-loop sections, its block for
// the status reply and its text report.
#pragma once
#include "Files/Debug/DebugWire.h"

void Profiler_Start(const char* file, int intervalSeconds);
bool Profiler_Started();
// Before a frame's work: true when the frame is profiled.
bool Profiler_BeginFrame();
bool Profiler_ThisFrame();
void Profiler_Enter(int kind, int id);
void Profiler_Exit();
void Profiler_EndFrame();
// Profiling by the IDE (status flag bit 0); held while the game is paused.
void Profiler_SetEnabled(bool on);
void Profiler_SetSuspended(bool suspended);
// The status reply's profile block; the tree starts anew after it.
void Profiler_SendToDebugger(DebugWriter& out);
void Profiler_DumpToFile();
