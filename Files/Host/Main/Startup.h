// Start-up and shutdown of one pass of the restart loop.
#pragma once
#include "Files/Host/Host.h"

// Process-wide services that need no game file; always true.
bool InitRuntime();
// Managers, the game file's pre-pass, window, graphics device, splash, then
// LoadGameData. Returns early (run state 0) when no graphics device can be made.
void Startup_Init();
// The chunk pass, preparation and the start of the game. False when the game
// cannot be loaded or prepared.
bool LoadGameData();
// Every module released, in a fixed order, back to its state before InitRuntime.
void ShutdownRuntime();
// The host entry's record, last in the module list: its start registers
// what the host gives the modules below it (the first step of
// Startup_Init).
const ModuleRecord& HostEntry_Module();
// The switches of the parsed command line that every module's init receives.
RuntimeSettings Startup_Settings();
// The start-up reset of the run state and the game values the host keeps.
void Startup_ResetRunState();
