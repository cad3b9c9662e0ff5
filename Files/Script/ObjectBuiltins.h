// Built-ins that compiled code calls for language constructs ("@@new@@",
// struct and array literals, typeof, instanceof, statics ...).
#pragma once
#include "Files/Script/Value.h"

class CCodeEntry;

// "@@GetInstance@@" asks the world for the first instance of a target (the
// variable hooks' firstTargetInstance).

// The static struct of a code entry, made on first use; named: its class
// name becomes the code's name and the script record points at it.
CScriptObject* StaticStruct_Create(CCodeEntry* code, bool named);
// Has-instance hook of native functions.
int Function_HasInstance(CScriptObject* method, const RValue* value);

void ScriptObjects_InitFunctions();
