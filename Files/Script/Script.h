// The script engine's public face to the modules above it: its module
// record. Start-up, game end and shutdown of the values, interpreter,
// built-in table and collector go through it.
#pragma once
#include "Files/Host/Module.h"

const ModuleRecord& Script_Module();

// "-headless" as the settings handed to init gave it: errors show no
// dialog and the full collection is skipped. False before init and after
// shutdown.
bool Script_Headless();
