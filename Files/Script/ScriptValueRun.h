// Running a script value that something stores (a camera's or a layer's
// begin and end scripts).
#pragma once
#include "Files/Script/Value.h"

class CInstance;

// Runs a stored script value (camera and layer scripts) with no arguments.
// A method runs with its bound self, else with methodSelf, as self and
// other; a number or script reference names a script (indices below 100000
// are script assets) run on indexSelf(). Returns false without a call when
// the value names nothing (undefined, unset, -1). The value is copied
// first, so the script may replace or free where it came from.
bool ScriptValue_Run(const RValue& value, CInstance* methodSelf, CInstance* (*indexSelf)(void* context), void* context);
