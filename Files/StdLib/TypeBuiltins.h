// What a value is and methods made of functions: the is_* tests, typeof,
// instanceof, is_instanceof, method, method_get_index, method_get_self and
// method_call.
#pragma once
#include "Files/Script/Script.h"

// The type and method built-ins, for the core registration.
BuiltinRows TypeBuiltins_Rows();
