// A handler that reads its first N arguments without looking at argc, made
// safe for calls that pass fewer (through a function value): the missing ones
// read as undefined (and raise the accessors' incorrect-type errors) instead
// of running off the arguments.
#pragma once
#include "Files/Script/Functions.h"

template <BuiltinHandler H, int N>
void Builtin_Padded(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc >= N) {
        H(result, self, other, argc, args);
        return;
    }
    RValue pad[N > 0 ? N : 1];
    for (int i = 0; i < N; ++i) pad[i] = i < argc ? args[i] : RValue_Undefined();
    H(result, self, other, argc, pad);
}
