// Variables by name and slot id (globals, instance variables, struct
// members), statics, struct_foreach, and deep copies of values
// (variable_clone and the member copy objects use when one takes over
// another's members).
#pragma once

#include "Files/Script/Script.h"

// Registers the reflection built-ins, variable_clone among them, and
// installs the deep member copy of objects that variable_clone uses.
void Reflection_InitFunctions();
// variable_clone(value [, depth]) and the deep member copy of objects.
void F_VariableClone(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void Clone_Init();
