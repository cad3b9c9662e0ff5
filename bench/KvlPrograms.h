// Pieces of the KVL programs that more than one interpreter benchmark runs,
// as assembly text; pushSmall is how they push small integers ("push.i.i"
// is the compiler's short form, "push.i.e" the hand-written one).
#pragma once
#include "tests/support/KvlText.h"

#include <string>

// A loop of counter i from 0 while below the bound (a KvlText_Op line).
inline KvlTextLoop Bench_Loop(const std::string& bound, const std::string& pushSmall)
{
    return {.bound = bound, .pushZero = pushSmall, .pushOne = pushSmall};
}

// local.$a$ = the array newArray (a call line) makes; a[i] = i for i below
// n; local.$s$ = the sum of the elements.
inline std::string Bench_FillAndSumSource(const std::string& newArray, const std::string& n, const std::string& pushSmall)
{
    KvlTextLoop fill = Bench_Loop(KvlText_Op("push.i", n), pushSmall);
    fill.top = "fill";
    fill.done = "filled";
    KvlTextLoop sum = Bench_Loop(KvlText_Op("push.i", n), pushSmall);
    sum.top = "sum";
    return newArray + KvlText_Op("pop.v.v", "local.$a$") + KvlText_Loop(fill, R"(
    push.l.v   local.$i$
    push.l.v   local.$i$
    conv.v.i
    pop.v.v    local.$a$[]
)") + KvlText_Op(pushSmall, "0") + KvlText_Op("conv.i.v") + KvlText_Op("pop.v.v", "local.$s$") +
           KvlText_Loop(sum, KvlText_AddElement("local.$s$", "local.$a$", "local.$i$"));
}
