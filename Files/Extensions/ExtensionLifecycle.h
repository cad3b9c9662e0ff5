// The extensions over a run: binding once the EXTN chunk is read, the
// initialisation and finalisation functions at the game's start and end,
// and the calls of extension function ids.
#pragma once
#include "Files/Script/Script.h"

// Loads every library of the bound extensions, defines their functions
// and builds the per-id call tables.
void Extension_BindLibraries();
// Hands a loaded library's initialise export, when it has one, the
// interface table (built for the call).
void ExtensionInterface_Hand(void* module, const char* path);
// Frees the texts the table handed out (end of a pass).
void ExtensionInterface_Clear();
// Forgets the per-id call tables.
void Extension_Unbind();
// Every file's initialisation (finalisation) function; false after the
// script error a missing or failing one raised.
bool Extension_Initialize();
bool Extension_Finalize();
// A call of extension function id: false when nothing was dispatched.
bool Extension_CallFunction(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result);
// The id of the extension function a script names so (by its
// script-visible name); -1 when none or for an empty name.
int Extension_FindFunctionId(const char* name);
// Whether an id names a function of a bound extension.
bool Extension_IdExists(int id);
