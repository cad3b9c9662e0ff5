// Native extension libraries: where a library named by the game may be
// loaded from (only the game file's folder), loading with the alternative
// names and the diagnosis of a failed load, the table of defined library
// functions, calls with converted arguments and results, and the
// external_define, external_call and external_free built-ins.
#pragma once
#include "Files/Script/Script.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct RuntimeSettings;

// Switches the libraries obey: "-wallpaper" loads nothing, "-ext" makes
// calls of plain and decorated library functions return 0 unentered.
struct ExtensionLibrarySwitches {
    bool wallpaper = false;
    bool callsOff = false;
};
void ExtensionLibraries_SetSwitches(const ExtensionLibrarySwitches& switches);

// Loads a library by name, trying the alternative names; the path resolved
// for the name as given goes to *path. Null (logged) when nothing loads.
void* Extension_LoadDll(const char* name, std::string* path);
// The diagnosis of a library file that failed to load; empty when it looks
// loadable.
std::string Dll_Inspect(const char* path);
// The same for bytes already read (size: the file's whole size).
std::string Dll_InspectBytes(const uint8_t* bytes, size_t size);

// Defines a library function: the dispatch index, -1 when it cannot be.
// kinds: 0 number, 1 text per argument (null: none given).
int Extension_DefineFunction(void* module, const char* path, const char* name, int convention, int argCount,
                             const int* kinds, bool resultIsText);
// Calls the function at the dispatch index with the script's arguments;
// the result is the number 0 when the call cannot be made.
void Extension_CallDllFunction(CInstance* self, CInstance* other, int index, int argc, RValue* args, RValue* result);
// The address of a defined function (null for an unknown index).
void* Extension_FunctionAddress(int index);
// Forgets the defined functions (end of a pass); the libraries stay loaded.
void ExtensionLibraries_Clear();

// external_define, external_call and external_free, unless "-steam".
void ExternalBuiltins_Init(const RuntimeSettings& settings);
