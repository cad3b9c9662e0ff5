// The programs bench/vm_compiled runs on both sides: each one as the game's
// compiler emits it (locals through push.l.v / pop.v.v local., conv,
// comparisons by set.*, branches by bf / b, small integers by push.i.i) and
// as a Lua 5.4 programmer writes the same program (numeric for, local
// functions and variables, 1-based tables filled by t[i]).
//
// Every program is written for a size n, so that the benchmark can run it
// at two sizes in whole processes and take the marginal cost (the start-up
// of each side drops out of the difference). The KVL body leaves its result
// on the stack; the harness stores or prints it. The Lua chunk defines the
// global entry `p_<name>` that returns the result.
//
// The first five are the targets; the second set is an independent check
// written after them, so that the interpreter is tuned and not the five.
#pragma once
#include "tests/support/Assembler.h"
#include "tests/support/KvlText.h"

#include <cstdint>
#include <string>
#include <vector>

struct ShapedProgram {
    const char* name;
    bool target;          // one of the five target programs (else the independent set)
    bool roomCode;        // runs as a room's creation code (else an object event)
    int locals;           // locals of the entry
    std::string helpers;  // scripts the entry calls
    std::string (*kvl)(int64_t n);
    std::string (*lua)(int64_t n);
    std::string (*luaWhile)(int64_t n);   // the old while-loop peer, null when none
    int64_t n;                            // the size timed in process
    int64_t small, large;                 // the two sizes of the whole-process runs
    double (*work)(int64_t n);            // units of work done at size n
    const char* unit;
};

namespace shaped {

inline std::string Op(const std::string& op, const std::string& operand = "") { return KvlText_Op(op, operand); }
inline std::string N(int64_t n) { return std::to_string(n); }

// for (var counter = 0; counter < bound; counter++) body, with the compiler's
// short immediates; labels named after the counter's loop.
inline std::string For(const std::string& counter, const std::string& boundLine, const std::string& label,
                       const std::string& body)
{
    KvlTextLoop loop;
    loop.counter = "local.$" + counter + "$";
    loop.bound = boundLine;
    loop.top = label + "_top";
    loop.done = label + "_done";
    loop.pushZero = loop.pushOne = "push.i.i";
    return KvlText_Loop(loop, body);
}
// The line pushing an integer bound: the short form when it fits.
inline std::string Bound(int64_t n) { return n <= 32767 ? Op("push.i.i", N(n)) : Op("push.i", N(n)); }
inline std::string SetLocalZero(const std::string& local)
{
    return Op("push.i.i", "0") + Op("conv.i.v") + Op("pop.v.v", "local.$" + local + "$");
}
inline std::string PushLocal(const std::string& local) { return Op("push.l.v", "local.$" + local + "$"); }
inline std::string PopLocal(const std::string& local) { return Op("pop.v.v", "local.$" + local + "$"); }
inline std::string PushText(const std::string& text) { return Op("push.s", "\"" + text + "\"") + Op("conv.s.v"); }
// {name0: value0, name1: value1}: each value pushed by its lines.
inline std::string NewStruct(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string code;
    for (auto m = members.rbegin(); m != members.rend(); ++m) code += m->second + PushText(m->first);
    return code + Op("call.i", "@@NewObject@@(" + N(int64_t(2 * members.size())) + ")");
}
inline std::string PushSmall(int n) { return Op("push.i.i", N(n)) + Op("conv.i.v"); }

// Number of calls fib(n) makes.
inline double FibCalls(int64_t n)
{
    double a = 1, b = 1;   // calls of fib(0), fib(1)
    for (int64_t i = 2; i <= n; ++i) { const double c = a + b + 1; a = b; b = c; }
    return n == 0 ? 1 : b;
}

// ---------------------------------------------------------------------------
// The five targets

inline std::string FibKvl(int64_t n) { return Op("push.i.i", N(n)) + Op("conv.i.v") + Op("call.i", "fib(1)"); }
inline std::string FibLua(int64_t n)
{
    return "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
           "function p_fib32() return fib(" + N(n) + ") end\n";
}

// var s = 0; for (var i = 0; i < n; i++) s = s + i * 0.5 - 2;
inline std::string LoopKvl(int64_t n)
{
    return SetLocalZero("s") + For("i", Bound(n), "loop", PushLocal("s") + PushLocal("i") + Op("push.d", "0.5") +
                                                               Op("mul.d.v") + Op("add.v.v") + Op("push.i.i", "2") +
                                                               Op("sub.i.v") + PopLocal("s")) +
           PushLocal("s");
}
inline std::string LoopLua(int64_t n)
{
    return "function p_loop() local s = 0 for i = 0, " + N(n - 1) + " do s = s + i * 0.5 - 2 end return s end\n";
}
inline std::string LoopLuaWhile(int64_t n)
{
    return "function p_loop() local s = 0 local i = 0 while i < " + N(n) +
           " do s = s + i * 0.5 - 2 i = i + 1 end return s end\n";
}

// var a = []; for (i < n) a[i] = i; var s = 0; for (i < n) s = s + a[i];
inline std::string ArrayKvl(int64_t n)
{
    return Op("call.i", "@@NewKVLArray@@(0)") + PopLocal("a") +
           For("i", Bound(n), "fill", KvlText_SetElement("local.$a$", "local.$i$", PushLocal("i"))) +
           SetLocalZero("s") + For("i", Bound(n), "sum", KvlText_AddElement("local.$s$", "local.$a$", "local.$i$")) +
           PushLocal("s");
}
inline std::string ArrayLua(int64_t n)
{
    return "function p_array() local a = {} for i = 1, " + N(n) + " do a[i] = i - 1 end\n"
           "  local s = 0 for i = 1, " + N(n) + " do s = s + a[i] end return s end\n";
}
inline std::string ArrayLuaWhile(int64_t n)
{
    return "function p_array() local a = {} local i = 0 while i < " + N(n) + " do a[i + 1] = i i = i + 1 end\n"
           "  local s = 0 i = 0 while i < " + N(n) + " do s = s + a[i + 1] i = i + 1 end return s end\n";
}

// var o = {x: 0}; for (i < n) o.x = o.x + 1; o.x
inline std::string MemberKvl(int64_t n)
{
    return NewStruct({{"x", PushSmall(0)}}) + PopLocal("o") +
           For("i", Bound(n), "loop", KvlText_AddOneToMember("local.$o$", "x", "push.i.i")) + PushLocal("o") +
           Op("push.v", "stacktop.$x$");
}
inline std::string MemberLua(int64_t n)
{
    return "function p_member() local o = {x = 0} for i = 1, " + N(n) + " do o.x = o.x + 1 end return o.x end\n";
}
inline std::string MemberLuaWhile(int64_t n)
{
    return "function p_member() local o = {x = 0} local i = 0 while i < " + N(n) +
           " do o.x = o.x + 1 i = i + 1 end return o.x end\n";
}

// var s = ""; for (i < n) s = s + "abc"; string_length(s)
inline std::string StringKvl(int64_t n)
{
    return PushText("") + PopLocal("s") +
           For("i", Bound(n), "loop", PushLocal("s") + Op("push.s", "\"abc\"") + Op("add.s.v") + PopLocal("s")) +
           PushLocal("s") + Op("call.i", "string_length(1)");
}
inline std::string StringLua(int64_t n)
{
    return "function p_string() local s = \"\" for i = 1, " + N(n) + " do s = s .. \"abc\" end return #s end\n";
}
inline std::string StringLuaWhile(int64_t n)
{
    return "function p_string() local s = \"\" local i = 0 while i < " + N(n) +
           " do s = s .. \"abc\" i = i + 1 end return #s end\n";
}

// ---------------------------------------------------------------------------
// The independent set

// var h = 0, m = 0;
// for (i < n) for (j < 1000) { h = (h * 31 + (i ^ j)) & 16777215; m = (m + i * j) mod 1000003; }
// h + m
inline std::string NestedKvl(int64_t n)
{
    const std::string inner = PushLocal("h") + Op("push.i.i", "31") + Op("mul.i.v") + PushLocal("i") +
                              PushLocal("j") + Op("xor.v.v") + Op("add.v.v") + Op("push.i", "16777215") +
                              Op("and.i.v") + PopLocal("h") + PushLocal("m") + PushLocal("i") + PushLocal("j") +
                              Op("mul.v.v") + Op("add.v.v") + Op("push.i", "1000003") + Op("mod.i.v") + PopLocal("m");
    return SetLocalZero("h") + SetLocalZero("m") +
           For("i", Bound(n), "outer", For("j", Bound(1000), "inner", inner)) + PushLocal("h") + PushLocal("m") +
           Op("add.v.v");
}
inline std::string NestedLua(int64_t n)
{
    return "function p_nested() local h, m = 0, 0\n"
           "  for i = 0, " + N(n - 1) + " do for j = 0, 999 do\n"
           "    h = (h * 31 + (i ~ j)) & 16777215 m = (m + i * j) % 1000003\n"
           "  end end return h + m end\n";
}

// Insertion sort of n pseudo-random numbers, then sum of a[i] * i:
// var a = [], x = 1;
// for (i < n) { x = (x * 75 + 74) mod 65537; a[i] = x; }
// for (i = 1; i < n; i++) { var v = a[i], j = i - 1;
//     while (j >= 0 && a[j] > v) { a[j + 1] = a[j]; j = j - 1; } a[j + 1] = v; }
// var s = 0; for (i < n) s = s + a[i] * i;
inline std::string SortKvl(int64_t n)
{
    const std::string elem = Op("conv.v.i") + Op("push.v", "local.$a$[]");   // a[<index on the stack>]
    const std::string storeAt = Op("conv.v.i") + Op("pop.v.v", "local.$a$[]");
    const std::string jPlusOne = PushLocal("j") + Op("push.i.i", "1") + Op("add.i.v");
    std::string code = Op("call.i", "@@NewKVLArray@@(0)") + PopLocal("a") + PushSmall(1) + PopLocal("x");
    code += For("i", Bound(n), "make",
                PushLocal("x") + Op("push.i.i", "75") + Op("mul.i.v") + Op("push.i.i", "74") + Op("add.i.v") +
                    Op("push.i", "65537") + Op("mod.i.v") + PopLocal("x") +
                    KvlText_SetElement("local.$a$", "local.$i$", PushLocal("x")));
    // for (i = 1; ...): the loop of For with its start at 1.
    code += PushSmall(1) + PopLocal("i") + "sort_top:\n" + PushLocal("i") + Bound(n) + Op("set.i.v", "LT") +
            Op("bf", "sort_done") + PushLocal("i") + elem + PopLocal("v") + PushLocal("i") + Op("push.i.i", "1") +
            Op("sub.i.v") + PopLocal("j") + "shift_top:\n" + PushLocal("j") + Op("push.i.i", "0") +
            Op("set.i.v", "GE") + Op("bf", "shift_false") + PushLocal("j") + elem + PushLocal("v") +
            Op("set.v.v", "GT") + Op("b", "shift_test") + "shift_false:\n" + Op("push.e", "0") + "shift_test:\n" +
            Op("bf", "shift_done") + PushLocal("j") + elem + jPlusOne + storeAt + PushLocal("j") +
            Op("push.i.i", "1") + Op("sub.i.v") + PopLocal("j") + Op("b", "shift_top") + "shift_done:\n" +
            PushLocal("v") + jPlusOne + storeAt + PushLocal("i") + Op("push.i.i", "1") + Op("add.i.v") +
            PopLocal("i") + Op("b", "sort_top") + "sort_done:\n";
    code += SetLocalZero("s") + For("i", Bound(n), "check",
                                    PushLocal("s") + PushLocal("i") + elem + PushLocal("i") + Op("mul.v.v") +
                                        Op("add.v.v") + PopLocal("s"));
    return code + PushLocal("s");
}
inline std::string SortLua(int64_t n)
{
    return "function p_sort() local a, x = {}, 1\n"
           "  for i = 1, " + N(n) + " do x = (x * 75 + 74) % 65537 a[i] = x end\n"
           "  for i = 2, " + N(n) + " do local v = a[i] local j = i - 1\n"
           "    while j >= 1 and a[j] > v do a[j + 1] = a[j] j = j - 1 end a[j + 1] = v end\n"
           "  local s = 0 for i = 1, " + N(n) + " do s = s + a[i] * (i - 1) end return s end\n";
}
inline double SortWork(int64_t n) { return double(n) * double(n); }

// A ring of 1000 structs {v, next}, walked n steps:
// var head = {v: 0, next: 0}, prev = head;
// for (i < 999) { var node = {v: i + 1, next: 0}; prev.next = node; prev = node; }
// prev.next = head; var s = 0; node = head;
// for (k < n) { s = s + node.v; node = node.next; }
inline std::string RingKvl(int64_t n)
{
    std::string code = NewStruct({{"v", PushSmall(0)}, {"next", PushSmall(0)}}) + PopLocal("head") +
                       PushLocal("head") + PopLocal("prev");
    code += For("i", Bound(999), "build",
                NewStruct({{"v", PushLocal("i") + Op("push.i.i", "1") + Op("add.i.v")}, {"next", PushSmall(0)}}) +
                    PopLocal("node") + PushLocal("node") + PushLocal("prev") + Op("pop.v.v", "stacktop.$next$") +
                    PushLocal("node") + PopLocal("prev"));
    code += PushLocal("head") + PushLocal("prev") + Op("pop.v.v", "stacktop.$next$") + SetLocalZero("s") +
            PushLocal("head") + PopLocal("node");
    code += For("k", Bound(n), "walk",
                PushLocal("s") + PushLocal("node") + Op("push.v", "stacktop.$v$") + Op("add.v.v") + PopLocal("s") +
                    PushLocal("node") + Op("push.v", "stacktop.$next$") + PopLocal("node"));
    return code + PushLocal("s");
}
inline std::string RingLua(int64_t n)
{
    return "function p_ring() local head = {v = 0, next = false} local prev = head\n"
           "  for i = 1, 999 do local node = {v = i, next = false} prev.next = node prev = node end\n"
           "  prev.next = head local s, node = 0, head\n"
           "  for k = 1, " + N(n) + " do s = s + node.v node = node.next end return s end\n";
}

// var s = ""; for (i < n) s = s + string(i) + ","; string_length(s)
inline std::string BuildKvl(int64_t n)
{
    return PushText("") + PopLocal("s") +
           For("i", Bound(n), "loop",
               PushLocal("s") + PushLocal("i") + Op("call.i", "string(1)") + Op("add.v.v") +
                   Op("push.s", "\",\"") + Op("add.s.v") + PopLocal("s")) +
           PushLocal("s") + Op("call.i", "string_length(1)");
}
inline std::string BuildLua(int64_t n)
{
    return "function p_build() local s = \"\" for i = 0, " + N(n - 1) + " do s = s .. i .. \",\" end return #s end\n";
}

// var o = {total: 0, add: method(undefined, add_fn)}; for (i < n) o.add(i); o.total
// where add_fn(x) { total = total + x; }
const char* const kAddMethod = R"(
.code add_fn args=1
    push.v     self.$total$
    push.v     arg.$argument0$
    add.v.v
    pop.v.v    self.$total$
    exit.i
)";
inline std::string MethodKvl(int64_t n)
{
    const std::string method = Op("push.i", "&add_fn") + Op("conv.i.v") + Op("push.i.i", "-16") + Op("conv.i.v") +
                               Op("call.i", "method(2)");
    return NewStruct({{"total", PushSmall(0)}, {"add", method}}) + PopLocal("o") +
           For("i", Bound(n), "loop",
               PushLocal("i") + PushLocal("o") + Op("dup.v", "0") + Op("push.v", "stacktop.$add$") +
                   Op("call.v", "#1") + Op("popz.v")) +
           PushLocal("o") + Op("push.v", "stacktop.$total$");
}
inline std::string MethodLua(int64_t n)
{
    return "function p_method() local o = {total = 0}\n"
           "  function o:add(x) self.total = self.total + x end\n"
           "  for i = 0, " + N(n - 1) + " do o:add(i) end return o.total end\n";
}

inline double Linear(int64_t n) { return double(n); }
inline double Square(int64_t n) { return double(n) * double(n); }
inline double Fib(int64_t n) { return FibCalls(n); }
inline double Nested(int64_t n) { return double(n) * 1000.0; }

} // namespace shaped

inline const std::vector<ShapedProgram>& ShapedPrograms()
{
    using namespace shaped;
    static const std::vector<ShapedProgram> programs = {
        {"fib32", true, false, 0, Assembler_FibSource("fib", "push.i.i"), FibKvl, FibLua, nullptr, 32, 30, 32, Fib, "call"},
        {"loop", true, true, 2, "", LoopKvl, LoopLua, LoopLuaWhile, 10000000, 10000000, 40000000, Linear, "iteration"},
        {"array", true, false, 3, "", ArrayKvl, ArrayLua, ArrayLuaWhile, 1000000, 1000000, 4000000, Linear, "element"},
        {"member", true, false, 2, "", MemberKvl, MemberLua, MemberLuaWhile, 5000000, 5000000, 20000000, Linear, "update"},
        {"string", true, false, 2, "", StringKvl, StringLua, StringLuaWhile, 20000, 20000, 40000, Square, "append^2"},
        {"nested", false, false, 4, "", NestedKvl, NestedLua, nullptr, 1000, 1000, 4000, Nested, "iteration"},
        {"sort", false, false, 6, "", SortKvl, SortLua, nullptr, 2000, 2000, 4000, SortWork, "n^2"},
        {"ring", false, false, 6, "", RingKvl, RingLua, nullptr, 2000000, 2000000, 8000000, Linear, "step"},
        {"build", false, false, 2, "", BuildKvl, BuildLua, nullptr, 20000, 20000, 40000, Square, "append^2"},
        {"method", false, false, 2, kAddMethod, MethodKvl, MethodLua, nullptr, 1000000, 1000000, 4000000, Linear, "call"},
    };
    return programs;
}
