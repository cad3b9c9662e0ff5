// Built-ins called from a benchmark as the interpreter calls them: the
// handler found in the built-in table by name, run on an argument array of
// script values.
#pragma once
#include "Files/Script/Script.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// The handler of a registered built-in; a missing one ends the program.
inline BuiltinHandler Builtin(const char* name)
{
    int index = -1;
    if (!Function_FindIndex(name, &index)) {
        std::fprintf(stderr, "no built-in %s\n", name);
        std::abort();
    }
    return g_Functions[index].handler;
}

inline RValue CallBuiltin(BuiltinHandler handler, std::vector<RValue> args)
{
    RValue result = RValue_Undefined();
    handler(result, nullptr, nullptr, int(args.size()), args.data());
    return result;
}

} // namespace bench
