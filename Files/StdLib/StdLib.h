// The standard library's public face to the modules above it: its module
// record (the data structures are released with it).
#pragma once
#include "Files/Host/Module.h"

const ModuleRecord& StdLib_Module();

// Registers the core built-ins (types, methods, arrays, random numbers,
// maths, strings, vectors, weak references) in their fixed order: the
// second group of the start-up registration.
void Math_InitFunctions();
