// What a value is and methods made of functions: the is_* tests, typeof,
// instanceof, is_instanceof, method, method_get_index, method_get_self and
// method_call.
#pragma once

void TypeBuiltins_InitFunctions();
