// The interpreter against Lua 5.4 on programs shaped the way the game's
// compiler emits them, side by side in one run:
//   fib      recursive fib(32): a script reading its argument through the
//            argument scope (push.v arg.argument0), short immediates
//            (push.i.i), returning through ret.v; called from an object event
//   loop     10^7 iterations of s = s + i * 0.5 - 2 in a room's creation code:
//            locals through push.l.v / pop.v.v local., a double constant
//            (push.d, mul.d.v), add.v.v with a double side, an int16 constant
//            against a number (sub.i.v), comparisons by set.i.v
//   array    filling a local array from empty (a = []) by a[i] = i with a
//            growing index, then summing it, 10^6 elements, in an object event
//   member   5 x 10^6 updates o.x = o.x + 1 of a local struct through the
//            stack-top scope (push.l.v o; push.v stacktop.x ... pop.v.v
//            stacktop.x), in an object event
//   string   s = s + "abc" 20,000 times (add.s.v), in an object event
// Object events run through the event dispatch (Instance_PerformEvent) on a
// room instance; the creation code runs as the room start runs it (the
// global dummy as self). Prints the KVL/Lua time ratios.
#include "Files/Host/Main/GameFlow.h"
#include "Files/Script/Code.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/HostSeams.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/Script.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VarNames.h"
#include "Files/StdLib/StringBuiltins.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/EventDispatch.h"
#include "Files/World/Instance.h"
#include "Files/World/ObjectType.h"
#include "Files/World/Room.h"
#include "Files/World/VariableTargets.h"
#include "tests/support/Assembler.h"

#include <benchmark/benchmark.h>
#include <lua5.4/lua.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

const char* kKvl = R"(
.code fib args=1
    push.v     arg.$argument0$
    push.i.i   2
    set.i.v    LT
    bf         recurse
    push.v     arg.$argument0$
    ret.v
recurse:
    push.v     arg.$argument0$
    push.i.i   1
    sub.i.v
    call.i     fib(1)
    push.v     arg.$argument0$
    push.i.i   2
    sub.i.v
    call.i     fib(1)
    add.v.v
    ret.v

; self.result = fib(32)
.code kvl_Object_oBench_Other_10
    push.i.i   32
    conv.i.v
    call.i     fib(1)
    pop.v.v    self.$result$
    exit.i

; var s = 0; for (var i = 0; i < 10000000; i++) s = s + i * 0.5 - 2; global.result = s
.code kvl_RoomCC_rmBench_Create locals=2
    push.i.i   0
    conv.i.v
    pop.v.v    local.$s$
    push.i.i   0
    conv.i.v
    pop.v.v    local.$i$
top:
    push.l.v   local.$i$
    push.i     10000000
    set.i.v    LT
    bf         done
    push.l.v   local.$s$
    push.l.v   local.$i$
    push.d     0.5
    mul.d.v
    add.v.v
    push.i.i   2
    sub.i.v
    pop.v.v    local.$s$
    push.l.v   local.$i$
    push.i.i   1
    add.i.v
    pop.v.v    local.$i$
    b          top
done:
    push.l.v   local.$s$
    pop.v.v    global.$result$
    exit.i

; var a = []; for (var i = 0; i < 1000000; i++) a[i] = i;
; var s = 0; for (i = 0; i < 1000000; i++) s = s + a[i]; self.result = s
.code kvl_Object_oBench_Other_11 locals=3
    call.i     @@NewKVLArray@@(0)
    pop.v.v    local.$a$
    push.i.i   0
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
    push.i.i   1
    add.i.v
    pop.v.v    local.$i$
    b          fill
filled:
    push.i.i   0
    conv.i.v
    pop.v.v    local.$s$
    push.i.i   0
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
    push.i.i   1
    add.i.v
    pop.v.v    local.$i$
    b          sum
done:
    push.l.v   local.$s$
    pop.v.v    self.$result$
    exit.i

; var o = {x: 0}; for (var i = 0; i < 5000000; i++) o.x = o.x + 1; self.result = o.x
.code kvl_Object_oBench_Other_12 locals=2
    push.i.i   0
    conv.i.v
    push.s     "x"
    conv.s.v
    call.i     @@NewObject@@(2)
    pop.v.v    local.$o$
    push.i.i   0
    conv.i.v
    pop.v.v    local.$i$
top:
    push.l.v   local.$i$
    push.i     5000000
    set.i.v    LT
    bf         done
    push.l.v   local.$o$
    push.v     stacktop.$x$
    push.i.i   1
    add.i.v
    push.l.v   local.$o$
    pop.v.v    stacktop.$x$
    push.l.v   local.$i$
    push.i.i   1
    add.i.v
    pop.v.v    local.$i$
    b          top
done:
    push.l.v   local.$o$
    push.v     stacktop.$x$
    pop.v.v    self.$result$
    exit.i

; var s = ""; for (var i = 0; i < 20000; i++) s = s + "abc"; self.result = string_length(s)
.code kvl_Object_oBench_Other_13 locals=2
    push.s     ""
    conv.s.v
    pop.v.v    local.$s$
    push.i.i   0
    conv.i.v
    pop.v.v    local.$i$
top:
    push.l.v   local.$i$
    push.i.i   20000
    set.i.v    LT
    bf         done
    push.l.v   local.$s$
    push.s     "abc"
    add.s.v
    pop.v.v    local.$s$
    push.l.v   local.$i$
    push.i.i   1
    add.i.v
    pop.v.v    local.$i$
    b          top
done:
    push.l.v   local.$s$
    call.i     string_length(1)
    pop.v.v    self.$result$
    exit.i
)";

const char* kLua = R"(
function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function fib32() return fib(32) end
function loop() local s = 0 local i = 0 while i < 10000000 do s = s + i * 0.5 - 2 i = i + 1 end return s end
function array() local a = {} local i = 0 while i < 1000000 do a[i + 1] = i i = i + 1 end
  local s = 0 i = 0 while i < 1000000 do s = s + a[i + 1] i = i + 1 end return s end
function member() local o = {x = 0} local i = 0 while i < 5000000 do o.x = o.x + 1 i = i + 1 end return o.x end
function str() local s = "" local i = 0 while i < 20000 do s = s .. "abc" i = i + 1 end return #s end
)";

constexpr int kEventFib = 10, kEventArray = 11, kEventMember = 12, kEventString = 13;

struct World {
    CRoom room{};
    std::unique_ptr<LoadedProgram> program;
    CInstance* inst = nullptr;
    lua_State* L = nullptr;
};
World* g_World = nullptr;

World& Env()
{
    if (g_World) return *g_World;
    g_World = new World;
    Script_Module().init(RuntimeSettings{.headless = true});
    BuiltinVariables_Init();
    VarNames_Init(0, 64);
    Interpreter_InitFunctions();
    StringBuiltins_InitFunctions();
    VariableTargets_InitWorldHooks();
    VM_SetWithTargets(World_WithTargets);
    Room_SetPending(ROOM_PENDING_NONE);
    World_SetEventDispatch(Instance_PerformEvent);
    // The global object as the loader makes it: with a member-count hint.
    g_GlobalInstance = CScriptObject::Alloc(64, VALUE_UNSET, OBJKIND_STRUCT);
    ObjectTable_Init();
    AssembledModule m = Assembler_Assemble(kKvl);
    if (!m.ok) { fprintf(stderr, "%s\n", m.error.c_str()); abort(); }
    g_World->program = Assembler_Load(m);
    auto* t = new CObjectType(0);
    ObjectTable_Insert(0, t);
    for (int ev : {kEventFib, kEventArray, kEventMember, kEventString}) {
        std::string name = "kvl_Object_oBench_Other_" + std::to_string(ev);
        t->AddEvent(EVENT_OTHER, ev, new CEvent{g_World->program->Find(name), 0});
    }
    ObjectType_FinishLoad();
    EventLists_BuildCollisionTables();
    Room_Current = &g_World->room;
    Instance_IdCounter = 100000;
    g_World->inst = Room_AddNewInstance(&g_World->room, 100, 100, 0);
    g_World->inst->flags |= INSTANCE_CREATED;
    g_World->room.width = g_World->room.height = 1000;
    g_World->L = luaL_newstate();
    luaL_openlibs(g_World->L);
    if (luaL_dostring(g_World->L, kLua) != LUA_OK) { fprintf(stderr, "%s\n", lua_tostring(g_World->L, -1)); abort(); }
    return *g_World;
}

double ReadResult(CScriptObject* o)
{
    RValue* r = o ? o->FindMember("result") : nullptr;
    return r ? RValue_ToReal(r) : -1.0;
}

// Each run ends with the collector's step of a frame, as a game's frame
// would (Lua collects inside its runs).
double RunEvent(int ev)
{
    World& w = Env();
    Instance_PerformEvent(w.inst, w.inst, EVENT_OTHER, ev);
    const double r = ReadResult(w.inst);
    GC_Collect(-1);
    return r;
}

double RunCreationCode()
{
    World& w = Env();
    CInstance* g = World_GlobalDummy();
    World_RunCode(w.program->Find("kvl_RoomCC_rmBench_Create"), g, g);
    const double r = ReadResult(g_GlobalInstance);
    GC_Collect(-1);
    return r;
}

double RunLua(const char* fn)
{
    lua_State* L = Env().L;
    lua_getglobal(L, fn);
    lua_call(L, 0, 1);
    double d = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return d;
}

void BM_KVL_fib32(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunEvent(kEventFib)); }
void BM_Lua_fib32(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("fib32")); }
void BM_KVL_loop(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunCreationCode()); }
void BM_Lua_loop(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("loop")); }
void BM_KVL_array(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunEvent(kEventArray)); }
void BM_Lua_array(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("array")); }
void BM_KVL_member(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunEvent(kEventMember)); }
void BM_Lua_member(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("member")); }
void BM_KVL_string(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunEvent(kEventString)); }
void BM_Lua_string(benchmark::State& st) { for (auto _ : st) benchmark::DoNotOptimize(RunLua("str")); }

BENCHMARK(BM_KVL_fib32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_fib32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KVL_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KVL_array)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_array)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KVL_member)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_member)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KVL_string)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_string)->Unit(benchmark::kMillisecond);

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
        double r = name == "fib32" ? RunEvent(kEventFib) : name == "loop" ? RunCreationCode()
                 : name == "array" ? RunEvent(kEventArray) : name == "member" ? RunEvent(kEventMember)
                 : name == "string" ? RunEvent(kEventString) : -1.0;
        printf("%s = %.17g\n", name.c_str(), r);
        return 0;
    }
    // The results must agree before the times mean anything. With
    // "--check-only" the programs run once each (for profilers) and the
    // benchmarks are skipped.
    struct { const char* name; double kvl, lua; } checks[] = {
        {"fib32", RunEvent(kEventFib), RunLua("fib32")},
        {"loop", RunCreationCode(), RunLua("loop")},
        {"array", RunEvent(kEventArray), RunLua("array")},
        {"member", RunEvent(kEventMember), RunLua("member")},
        {"string", RunEvent(kEventString), RunLua("str")},
    };
    for (auto& ch : checks) {
        if (ch.kvl != ch.lua) {
            fprintf(stderr, "%s: KVL gives %.17g, Lua %.17g\n", ch.name, ch.kvl, ch.lua);
            return 1;
        }
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--check-only") == 0) return 0;

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nCompiler-shaped programs: KVL / Lua 5.4 time ratio (target: at most 1.0)\n");
    for (const char* name : {"fib32", "loop", "array", "member", "string"}) {
        auto k = reporter.times.find(std::string("BM_KVL_") + name);
        auto l = reporter.times.find(std::string("BM_Lua_") + name);
        if (k == reporter.times.end() || l == reporter.times.end()) continue;
        printf("  %-8s %6.2f   (KVL %.2f ms, Lua %.2f ms)\n", name, k->second / l->second, k->second, l->second);
    }
    return 0;
}
