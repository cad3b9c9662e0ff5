// Start-up and shutdown of the world module's process-wide tables.
#pragma once
#include "Files/Host/Module.h"

// The world's record: init and shutdown below, the collision tables at the
// game's start, the rooms' end at the game's end.
const ModuleRecord& World_Module();

// Start-up (each pass of the restart loop): the built-in variable table is
// filled again under the same row numbers, and the world's target
// operations are registered with the script engine's variable access.
void World_InitRuntime();
// Shutdown: every instance is deleted (the id map owns them), then the
// object types, the pending lists and the built-in variable table.
void World_ShutdownRuntime();
