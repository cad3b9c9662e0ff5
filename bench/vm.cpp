// The interpreter against Lua 5.4 on the same programs, side by side in one
// run: recursive fib(30), a 10^7-iteration numeric loop, a 1 MB string built
// by concatenation, filling and summing a 10^6-element array, and reading and
// writing a struct member in a loop. KVL programs go through the test
// assembler; Lua runs embedded in this process. Prints KVL/Lua time ratios.
#include "Files/Script/Script.h"
#include "Files/Script/Args.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VarNames.h"
#include "tests/support/Assembler.h"

#include <benchmark/benchmark.h>
#include <lua5.4/lua.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

const std::string kKvl = Assembler_FibSource("fib") + R"(
.code fib30
    push.i.e   30
    conv.i.v
    call.i     fib(1)
    ret.v

; var s = 0; for (var i = 0; i < 10000000; i++) s += i;
.code loop locals=2
    push.i.e   0
    conv.i.v
    pop.v.v    local.$s$
    push.i.e   0
    conv.i.v
    pop.v.v    local.$i$
top:
    push.l.v   local.$i$
    push.i     10000000
    set.i.v    LT
    bf         done
    push.l.v   local.$s$
    push.l.v   local.$i$
    add.v.v
    pop.v.v    local.$s$
    push.l.v   local.$i$
    push.i.e   1
    add.i.v
    pop.v.v    local.$i$
    b          top
done:
    push.l.v   local.$s$
    ret.v

; var c = <1024 x's>; var s = ""; repeat (1024) s += c; return string_length
.code concat locals=3
    push.s     ""
    conv.s.v
    pop.v.v    local.$str$
    push.i.e   0
    conv.i.v
    pop.v.v    local.$n$
top:
    push.l.v   local.$n$
    push.i.e   1024
    set.i.v    LT
    bf         done
    push.l.v   local.$str$
    push.v     arg.$argument0$
    add.v.v
    pop.v.v    local.$str$
    push.l.v   local.$n$
    push.i.e   1
    add.i.v
    pop.v.v    local.$n$
    b          top
done:
    push.l.v   local.$str$
    ret.v

; var a = []; for (i = 0; i < n; i++) a[i] = i; s = 0; for (i = 0; i < n; i++) s += a[i];
; (the array grows by half its capacity when full, as Lua's tables double)
.code array locals=3
    call.i     bench_growing_array(0)
    pop.v.v    local.$a$
    push.i.e   0
    conv.i.v
    pop.v.v    local.$i$
fill:
    push.l.v   local.$i$
    push.i     1000000
    set.i.v    LT
    bf         filled
    push.l.v   local.$i$
    push.l.v   local.$i$
    conv.v.i
    pop.v.v    local.$a$[]
    push.l.v   local.$i$
    push.i.e   1
    add.i.v
    pop.v.v    local.$i$
    b          fill
filled:
    push.i.e   0
    conv.i.v
    pop.v.v    local.$s$
    push.i.e   0
    conv.i.v
    pop.v.v    local.$i$
sum:
    push.l.v   local.$i$
    push.i     1000000
    set.i.v    LT
    bf         done
    push.l.v   local.$s$
    push.l.v   local.$i$
    conv.v.i
    push.v     local.$a$[]
    add.v.v
    pop.v.v    local.$s$
    push.l.v   local.$i$
    push.i.e   1
    add.i.v
    pop.v.v    local.$i$
    b          sum
done:
    push.l.v   local.$s$
    ret.v

; with self a struct: repeat (10^6) { self.x = self.x + 1 }
.code member locals=1
    push.i.e   0
    conv.i.v
    pop.v.v    self.$x$
    push.i.e   0
    conv.i.v
    pop.v.v    local.$i$
top:
    push.l.v   local.$i$
    push.i     1000000
    set.i.v    LT
    bf         done
    push.v     self.$x$
    push.i.e   1
    add.i.v
    pop.v.v    self.$x$
    push.l.v   local.$i$
    push.i.e   1
    add.i.v
    pop.v.v    local.$i$
    b          top
done:
    push.v     self.$x$
    ret.v
)";

const char* kLua = R"(
function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function fib30() return fib(30) end
function loop() local s = 0 local i = 0 while i < 10000000 do s = s + i i = i + 1 end return s end
function concat(c) local s = "" local n = 0 while n < 1024 do s = s .. c n = n + 1 end return s end
function array() local a = {} local i = 0 while i < 1000000 do a[i + 1] = i i = i + 1 end
  local s = 0 i = 0 while i < 1000000 do s = s + a[i + 1] i = i + 1 end return s end
function member(o) o.x = 0 local i = 0 while i < 1000000 do o.x = o.x + 1 i = i + 1 end return o.x end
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
    Variable_GetOrAddSlot("__bench__");
    Interpreter_InitFunctions();
    Function_Add("bench_growing_array", F_GrowingArray, 0);
    g_GlobalInstance = Struct_New();
    AssembledModule m = Assembler_Assemble(kKvl);
    if (!m.ok) { fprintf(stderr, "%s\n", m.error.c_str()); abort(); }
    g_Vm->program = Assembler_Load(m);
    g_Vm->self = Struct_New();
    g_Vm->L = luaL_newstate();
    luaL_openlibs(g_Vm->L);
    if (luaL_dostring(g_Vm->L, kLua) != LUA_OK) { fprintf(stderr, "%s\n", lua_tostring(g_Vm->L, -1)); abort(); }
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

BENCHMARK(BM_KVL_fib30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_fib30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KVL_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KVL_concat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_concat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KVL_array)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_array)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KVL_member)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_member)->Unit(benchmark::kMillisecond);

// Collects the times so the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Plain runs, or the median when repetitions are asked for.
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration) times[r.run_name.function_name] = r.GetAdjustedRealTime();
            else if (r.aggregate_name == "median") times[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // "--run=<name>" runs one KVL program once and prints its result (for
    // profilers and instruction counts).
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--run=", 6) != 0) continue;
        const std::string name = argv[i] + 6;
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
    struct { const char* name; double kvl, lua; } checks[] = {
        {"fib30", RunKvl("fib30"), RunLua("fib30")},
        {"loop", RunKvl("loop"), RunLua("loop")},
        {"concat", RunKvl("concat", &c), RunLua("concat", true)},
        {"array", RunKvl("array"), RunLua("array")},
        {"member", RunKvl("member", nullptr, Env().self), RunLua("member", false, true)},
    };
    ValueFree(&c);
    for (auto& ch : checks) {
        if (ch.kvl != ch.lua) {
            fprintf(stderr, "%s: KVL gives %.17g, Lua %.17g\n", ch.name, ch.kvl, ch.lua);
            return 1;
        }
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nKVL / Lua 5.4 time ratio (target: at most 1.0)\n");
    for (const char* name : {"fib30", "loop", "concat", "array", "member"}) {
        auto k = reporter.times.find(std::string("BM_KVL_") + name);
        auto l = reporter.times.find(std::string("BM_Lua_") + name);
        if (k == reporter.times.end() || l == reporter.times.end()) continue;
        printf("  %-8s %6.2f   (KVL %.2f ms, Lua %.2f ms)\n", name, k->second / l->second, k->second, l->second);
    }
    return 0;
}
