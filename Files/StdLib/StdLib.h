// The standard library's public face to the modules above it: its module
// record (the data structures are released with it).
#pragma once
#include "Files/Host/Host.h"

// The module's public header: other modules include this one, and through it
// what they use of the module's own headers below.
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/Date.h"
#include "Files/StdLib/Digest.h"
#include "Files/StdLib/DigestBuiltins.h"
#include "Files/StdLib/DsBuiltins.h"
#include "Files/StdLib/Json.h"
#include "Files/StdLib/Random.h"
#include "Files/StdLib/Reflection.h"
#include "Files/StdLib/StringFormat.h"
#include "Files/StdLib/Utf8.h"

const ModuleRecord& StdLib_Module();

// Registers the core built-ins (types, methods, arrays, random numbers,
// maths, strings, vectors, weak references) in their fixed order: the
// second group of the start-up registration.
void Math_InitFunctions();
