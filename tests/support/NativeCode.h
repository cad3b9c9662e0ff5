// A code entry whose body is a native function, run through the compiled-code
// path of Code_Run: event code for tests and benchmarks that watch what the
// real dispatcher runs without assembling a program.
#pragma once
#include "Files/Script/Code.h"

// One entry per function, kept for the life of the process.
template <CompiledCodeFunc F>
inline CCodeEntry* NativeCode()
{
    static CompiledCodeRow row{"native_code", F, nullptr};
    static CCodeEntry* entry = [] {
        auto* e = new CCodeEntry(-1, nullptr, nullptr, 0, 0, 0, 0, false);
        e->compiled = &row;
        e->name = row.name;
        return e;
    }();
    return entry;
}
