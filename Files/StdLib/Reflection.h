// Variables by name and slot id (globals, instance variables, struct
// members), statics, struct_foreach, and deep copies of values
// (variable_clone and the member copy objects use when one takes over
// another's members).
#pragma once

// Registers the reflection built-ins.
void Reflection_InitFunctions();
// Registers variable_clone and installs the deep member copy of objects.
void Clone_InitFunctions();
