// Calls a registered built-in by name as a script call would, with self and
// other; a raised error ends the call and gives an unset value.
#pragma once
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"

#include <cstdlib>
#include <vector>

inline RValue Fuzz_CallBuiltin(const char* name, int argc, RValue* args, CInstance* self = nullptr)
{
    int index = -1;
    if (!Function_FindIndex(name, &index)) std::abort();
    RValue result = RValue_Undefined();
    g_CurrentFunction = &g_Functions[index];
    try {
        g_Functions[index].handler(result, self, self, argc, args);
    } catch (const QVKVLException&) {
        ValueFree(&result);
        result = RValue_Undefined();
        result.kind = VALUE_UNSET;   // marks a raised error
    }
    g_CurrentFunction = nullptr;
    return result;
}

// A string value of text; the caller frees it.
inline RValue Fuzz_Text(const char* text)
{
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text);
    return v;
}

// Calls the built-in for its effects: its result and the arguments are freed.
inline void Fuzz_Ask(const char* name, std::vector<RValue> args)
{
    RValue result = Fuzz_CallBuiltin(name, int(args.size()), args.data());
    ValueFree(&result);
    for (RValue& a : args) ValueFree(&a);
}
