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
#include "Files/Script/Code.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Script.h"
#include "Files/Script/Object.h"
#include "bench/BenchWorld.h"
#include "bench/KvlPrograms.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The loops as the compiler writes them: small integers pushed as push.i.i.
KvlTextLoop Loop(const std::string& bound) { return Bench_Loop(bound, "push.i.i"); }

const std::string kKvl = Assembler_FibSource("fib", "push.i.i") + R"(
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
)" + KvlText_Loop(Loop(KvlText_Op("push.i", "10000000")), R"(
    push.l.v   local.$s$
    push.l.v   local.$i$
    push.d     0.5
    mul.d.v
    add.v.v
    push.i.i   2
    sub.i.v
    pop.v.v    local.$s$
)") + R"(
    push.l.v   local.$s$
    pop.v.v    global.$result$
    exit.i

; var a = []; for (var i = 0; i < 1000000; i++) a[i] = i;
; var s = 0; for (i = 0; i < 1000000; i++) s = s + a[i]; self.result = s
.code kvl_Object_oBench_Other_11 locals=3
)" + Bench_FillAndSumSource(KvlText_Op("call.i", "@@NewKVLArray@@(0)"), "1000000", "push.i.i") + R"(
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
)" + KvlText_Loop(Loop(KvlText_Op("push.i", "5000000")), KvlText_AddOneToMember("local.$o$", "x", "push.i.i")) + R"(
    push.l.v   local.$o$
    push.v     stacktop.$x$
    pop.v.v    self.$result$
    exit.i

; var s = ""; for (var i = 0; i < 20000; i++) s = s + "abc"; self.result = string_length(s)
.code kvl_Object_oBench_Other_13 locals=2
    push.s     ""
    conv.s.v
    pop.v.v    local.$s$
)" + KvlText_Loop(Loop(KvlText_Op("push.i.i", "20000")), R"(
    push.l.v   local.$s$
    push.s     "abc"
    add.s.v
    pop.v.v    local.$s$
)") + R"(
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

struct World : BenchWorld {
    CInstance* inst = nullptr;
};
World* g_World = nullptr;

World& Env()
{
    if (g_World) return *g_World;
    g_World = new World;
    BenchWorld_Init();
    // The global object as the loader makes it: with a member-count hint.
    g_GlobalInstance = CScriptObject::Alloc(64, VALUE_UNSET, OBJKIND_STRUCT);
    g_World->program = Bench_LoadKvl(kKvl);
    auto* t = new CObjectType(0);
    ObjectTable_Insert(0, t);
    for (int ev : {kEventFib, kEventArray, kEventMember, kEventString}) {
        std::string name = "kvl_Object_oBench_Other_" + std::to_string(ev);
        t->AddEvent(EVENT_OTHER, ev, new CEvent{g_World->program->Find(name), 0});
    }
    BenchWorld_EnterRoom(g_World->room);
    g_World->inst = Room_AddNewInstance(&g_World->room, 100, 100, 0);
    g_World->inst->flags |= INSTANCE_CREATED;
    g_World->L = Bench_OpenLua(kLua);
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

double RunLua(const char* fn) { return Bench_CallLua(Env().L, fn); }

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

BENCH_KVL_AND_LUA(fib32, kMillisecond);
BENCH_KVL_AND_LUA(loop, kMillisecond);
BENCH_KVL_AND_LUA(array, kMillisecond);
BENCH_KVL_AND_LUA(member, kMillisecond);
BENCH_KVL_AND_LUA(string, kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (const char* run = Bench_RunName(argc, argv)) {
        const std::string name = run;
        double r = name == "fib32" ? RunEvent(kEventFib) : name == "loop" ? RunCreationCode()
                 : name == "array" ? RunEvent(kEventArray) : name == "member" ? RunEvent(kEventMember)
                 : name == "string" ? RunEvent(kEventString) : -1.0;
        printf("%s = %.17g\n", name.c_str(), r);
        return 0;
    }
    // The results must agree before the times mean anything. With
    // "--check-only" the programs run once each (for profilers) and the
    // benchmarks are skipped.
    const bool agree = Bench_ResultsAgree({
        {"fib32", RunEvent(kEventFib), RunLua("fib32")},
        {"loop", RunCreationCode(), RunLua("loop")},
        {"array", RunEvent(kEventArray), RunLua("array")},
        {"member", RunEvent(kEventMember), RunLua("member")},
        {"string", RunEvent(kEventString), RunLua("str")},
    });
    if (!agree) return 1;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--check-only") == 0) return 0;

    Bench_RunAndPrintRatios(&argc, argv, "Compiler-shaped programs: KVL / Lua 5.4 time ratio (target: at most 1.0)",
                            {"fib32", "loop", "array", "member", "string"});
    return 0;
}
