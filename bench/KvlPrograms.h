// Pieces of the KVL programs that more than one interpreter benchmark runs,
// as assembly text; pushSmall is how they push small integers ("push.i.i"
// is the compiler's short form, "push.i.e" the hand-written one).
#pragma once
#include "tests/support/Assembler.h"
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

// s = 0; for (i = 0; i < bound; i++) s += term (code lines leaving one
// value, i in local.$i$); return s. The code takes locals=2.
inline std::string Bench_SumSource(const std::string& bound, const std::string& term)
{
    return KvlText_SetInt("local.$s$", 0) + KvlText_Loop(Bench_Loop(KvlText_Op("push.i", bound), "push.i.e"), R"(
    push.l.v   local.$s$
)" + term + R"(
    add.v.v
    pop.v.v    local.$s$
)") + R"(
    push.l.v   local.$s$
    ret.v
)";
}

// The interpreter programs timed against more than one peer: fib30
// (recursive fib(30)), loop (the sum of i below 10^7), array (a 10^6-element
// array from bench_growing_array filled and summed) and member (self.x + 1
// written 10^6 times).
inline std::string Bench_VmCoreSource()
{
    return Assembler_FibSource("fib") + R"(
.code fib30
    push.i.e   30
    conv.i.v
    call.i     fib(1)
    ret.v

; var s = 0; for (var i = 0; i < 10000000; i++) s += i;
.code loop locals=2
)" + Bench_SumSource("10000000", "    push.l.v   local.$i$\n") + R"(
; var a = []; for (i = 0; i < n; i++) a[i] = i; s = 0; for (i = 0; i < n; i++) s += a[i];
; (the array grows by half its capacity when full, as Lua's tables double)
.code array locals=3
)" + Bench_FillAndSumSource(KvlText_Op("call.i", "bench_growing_array(0)"), "1000000", "push.i.e") + R"(
    push.l.v   local.$s$
    ret.v

; with self a struct: repeat (10^6) { self.x = self.x + 1 }
.code member locals=1
)" + KvlText_SetInt("self.$x$", 0) + KvlText_Loop(Bench_Loop(KvlText_Op("push.i", "1000000"), "push.i.e"),
                                                 KvlText_AddOne("self.$x$")) + R"(
    push.v     self.$x$
    ret.v
)";
}
