// The script engine's public face to the modules above it: its module
// record. Start-up, game end and shutdown of the values, interpreter,
// built-in table and collector go through it.
#pragma once
#include "Files/Host/Module.h"

const ModuleRecord& Script_Module();
