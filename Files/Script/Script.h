// The script engine's public face to the modules above it: its module
// record. Start-up, game end and shutdown of the values, interpreter,
// built-in table and collector go through it.
#pragma once
#include "Files/Host/Module.h"

const ModuleRecord& Script_Module();

// One collector step; generation -1 lets the collector choose (the frame
// loop, once a frame).
void GC_Collect(int generation);
// Collects every generation and returns once the free thread's batch is
// merged (game end, the end of a pass); nothing in headless mode.
void GC_CollectFull();

// "-headless" as the settings handed to init gave it: errors show no
// dialog and the full collection is skipped. False before init and after
// shutdown.
bool Script_Headless();
