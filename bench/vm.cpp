// The interpreter against Lua 5.4 on the same programs, side by side in one
// run: recursive fib(30), a 10^7-iteration numeric loop, a 1 MB string built
// by concatenation, filling and summing a 10^6-element array, and reading and
// writing a struct member in a loop. KVL programs go through the test
// assembler as hand-written scripts; Lua runs embedded in this process.
// Prints KVL/Lua time ratios.
//
// The peer: Lua 5.4, the embedded language a game programmer would pick
// instead, with each program written as a Lua programmer writes it (numeric
// for loops, local functions and variables, 1-based tables indexed by t[i]):
// the same algorithm on the same data, both sides interpreting dynamically
// typed values. The loop is also timed against the while-loop form the
// peer had before (row "loop_while"), which Lua users do not write.
// bench/vm_compiled runs programs shaped as the game's compiler emits them.
#include "Files/Script/Script.h"
#include "Files/Script/Args.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VarNames.h"
#include "bench/KvlAndLua.h"
#include "bench/KvlPrograms.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

const std::string kKvl = Bench_VmCoreSource() + R"(
; var c = <1024 x's>; var s = ""; repeat (1024) s += c; return string_length
.code concat locals=3
    push.s     ""
    conv.s.v
    pop.v.v    local.$str$
)" + KvlText_Loop({.counter = "local.$n$", .bound = KvlText_Op("push.i.e", "1024")}, R"(
    push.l.v   local.$str$
    push.v     arg.$argument0$
    add.v.v
    pop.v.v    local.$str$
)") + R"(
    push.l.v   local.$str$
    ret.v
)";

const char* kLua = R"(
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function fib30() return fib(30) end
function loop() local s = 0 for i = 0, 9999999 do s = s + i end return s end
function loop_while() local s = 0 local i = 0 while i < 10000000 do s = s + i i = i + 1 end return s end
function concat(c) local s = "" for n = 1, 1024 do s = s .. c end return s end
function array() local a = {} for i = 1, 1000000 do a[i] = i - 1 end
  local s = 0 for i = 1, 1000000 do s = s + a[i] end return s end
function member(o) o.x = 0 for i = 1, 1000000 do o.x = o.x + 1 end return o.x end
)";

struct Vm {
    std::unique_ptr<LoadedProgram> program;
    CScriptObject* self = nullptr;
    lua_State* L = nullptr;
    std::string chunk = std::string(1024, 'x');
};
Vm* g_Vm = nullptr;

// An empty array that grows geometrically when written past its end.
void F_GrowingArray(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_InitArray(&result);
    if (result.arr) result.arr->flags |= ARRAY_FLAG_GROW;
}

Vm& Env()
{
    if (g_Vm) return *g_Vm;
    g_Vm = new Vm;
    Script_Module().init(RuntimeSettings{.headless = true});
    // Headless turns the collector off; the programs run with it on, as in a game.
    g_GC.enabled = true;
    Variable_GetOrAddSlot("__bench__");
    Interpreter_InitFunctions();
    Function_Add("bench_growing_array", F_GrowingArray, 0);
    g_GlobalInstance = Struct_New();
    g_Vm->program = Bench_LoadKvl(kKvl);
    g_Vm->self = Struct_New();
    g_Vm->L = Bench_OpenLua(kLua);
    return *g_Vm;
}

double RunKvl(const char* entry, RValue* arg = nullptr, CScriptObject* self = nullptr)
{
    Vm& vm = Env();
    RValue result = RValue_Undefined();
    auto* inst = reinterpret_cast<CInstance*>(self);
    VM_Execute(vm.program->Find(entry), inst, inst, &result, nullptr, arg ? 1 : 0, arg);
    double d = (result.kind & VALUE_KIND_MASK) == VALUE_STRING ? (double)strlen(RValue_StringText(&result))
                                                                 : RValue_ToReal(&result);
    ValueFree(&result);
    return d;
}

double RunLua(const char* fn, bool withArg = false, bool withTable = false)
{
    Vm& vm = Env();
    lua_State* L = vm.L;
    lua_getglobal(L, fn);
    int n = 0;
    if (withArg) { lua_pushlstring(L, vm.chunk.data(), vm.chunk.size()); n = 1; }
    if (withTable) { lua_newtable(L); n = 1; }
    lua_call(L, n, 1);
    double d = lua_isstring(L, -1) && !lua_isnumber(L, -1) ? (double)lua_rawlen(L, -1) : lua_tonumber(L, -1);
    lua_pop(L, 1);
    return d;
}

void BM_KVL_fib30(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunKvl("fib30")); }
void BM_Lua_fib30(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("fib30")); }
void BM_KVL_loop(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunKvl("loop")); }
void BM_Lua_loop(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("loop")); }
void BM_KVL_loop_while(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunKvl("loop")); }
void BM_Lua_loop_while(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("loop_while")); }
void BM_KVL_concat(benchmark::State& st)
{
    RValue c;
    c.flags = 0;
    RValue_InitString(&c, Env().chunk.c_str());
    for (auto _ : st) benchmark::DoNotOptimize(RunKvl("concat", &c));
    ValueFree(&c);
}
void BM_Lua_concat(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("concat", true)); }
void BM_KVL_array(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunKvl("array")); }
void BM_Lua_array(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("array")); }
void BM_KVL_member(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunKvl("member", nullptr, Env().self)); }
void BM_Lua_member(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("member", false, true)); }

BENCH_KVL_AND_LUA(fib30, kMillisecond);
BENCH_KVL_AND_LUA(loop, kMillisecond);
BENCH_KVL_AND_LUA(loop_while, kMillisecond);
BENCH_KVL_AND_LUA(concat, kMillisecond);
BENCH_KVL_AND_LUA(array, kMillisecond);
BENCH_KVL_AND_LUA(member, kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (const char* run = Bench_RunName(argc, argv)) {
        const std::string name = run;
        if (!Env().program->Find(name)) { fprintf(stderr, "no program %s\n", name.c_str()); return 1; }
        RValue c;
        c.flags = 0;
        RValue_InitString(&c, Env().chunk.c_str());
        double r = name == "concat" ? RunKvl("concat", &c)
                 : name == "member" ? RunKvl("member", nullptr, Env().self)
                 : RunKvl(name.c_str());
        ValueFree(&c);
        printf("%s = %.17g\n", name.c_str(), r);
        return 0;
    }
    // The results must agree before the times mean anything.
    RValue c;
    c.flags = 0;
    RValue_InitString(&c, Env().chunk.c_str());
    const bool agree = Bench_ResultsAgree({
        {"fib30", RunKvl("fib30"), RunLua("fib30")},
        {"loop", RunKvl("loop"), RunLua("loop")},
        {"loop_while", RunKvl("loop"), RunLua("loop_while")},
        {"concat", RunKvl("concat", &c), RunLua("concat", true)},
        {"array", RunKvl("array"), RunLua("array")},
        {"member", RunKvl("member", nullptr, Env().self), RunLua("member", false, true)},
    });
    ValueFree(&c);
    if (!agree) return 1;

    Bench_RunAndPrintRatios(&argc, argv, "KVL / Lua 5.4 time ratio (target: at most 1.0)",
                            {"fib30", "loop", "concat", "array", "member", "loop_while"});
    return 0;
}
