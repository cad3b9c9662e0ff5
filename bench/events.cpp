// Event dispatch at scale, side by side with Lua 5.4: the whole update of a
// step (every phase, with the between-phases points) over 10,000 instances
// whose object has an empty Step event, against a Lua loop calling an empty
// step method on 10,000 objects; and a with-block over 10,000 instances that
// writes a member of each, against a Lua loop writing a field of 10,000
// tables. Prints µs per instance and the ratios. Target: the update of
// 10,000 instances under 2 ms on one core.
#include "Files/Script/Script.h"
#include "Files/Host/Main/FramePhases.h"
#include "Files/Host/Main/GameFlow.h"
#include "Files/Script/Code.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VarNames.h"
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
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kInstances = 10000;

const char* kKvl = R"(
.code step_event
    exit.i
; with (object 1) hp = hp + 1
.code with_all
    push.i.e   1
    pushenv    done
top:
    push.v     self.$hp$
    push.i.e   1
    add.i.v
    pop.v.v    self.$hp$
done:
    popenv     top
    exit.i
)";

const char* kLua = R"(
objs = {}
local function step(self) end
for i = 1, 10000 do objs[i] = { step = step, hp = 0 } end
function update() for i = 1, #objs do local o = objs[i] o:step() end end
function with_all() for i = 1, #objs do local o = objs[i] o.hp = o.hp + 1 end end
)";

struct World {
    CRoom room{};
    std::unique_ptr<LoadedProgram> program;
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
    VariableTargets_InitWorldHooks();
    VM_SetWithTargets(World_WithTargets);
    World_SetEventDispatch(Instance_PerformEvent);
    g_GlobalInstance = Struct_New();
    ObjectTable_Init();
    AssembledModule m = Assembler_Assemble(kKvl);
    if (!m.ok) { fprintf(stderr, "%s\n", m.error.c_str()); abort(); }
    g_World->program = Assembler_Load(m);
    // Object 0 has nothing; object 1 has an empty Step event (its code ends
    // at once); the instances all belong to object 1.
    ObjectTable_Insert(0, new CObjectType(0));
    auto* t = new CObjectType(1);
    ObjectTable_Insert(1, t);
    t->AddEvent(EVENT_STEP, STEP_NORMAL, new CEvent{g_World->program->Find("step_event"), 1});
    ObjectType_FinishLoad();
    EventLists_BuildCollisionTables();
    Room_Current = &g_World->room;
    Instance_IdCounter = 100000;
    for (int i = 0; i < kInstances; ++i) {
        CInstance* inst = Room_AddNewInstance(&g_World->room, 100, 100, 1);
        inst->flags |= INSTANCE_CREATED;
        inst->SetMemberReal("hp", 0);
    }
    g_World->room.width = g_World->room.height = 1000;
    g_World->L = luaL_newstate();
    luaL_openlibs(g_World->L);
    if (luaL_dostring(g_World->L, kLua) != LUA_OK) { fprintf(stderr, "%s\n", lua_tostring(g_World->L, -1)); abort(); }
    return *g_World;
}

void LuaCall(const char* fn)
{
    lua_getglobal(Env().L, fn);
    lua_call(Env().L, 0, 0);
}

void BM_KVL_update(benchmark::State& st)
{
    Env();
    for (auto _ : st) MainLoop_Update();
    st.counters["us_per_instance"] =
        benchmark::Counter(double(kInstances), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_Lua_update(benchmark::State& st)
{
    Env();
    for (auto _ : st) LuaCall("update");
}
void BM_KVL_with(benchmark::State& st)
{
    World& w = Env();
    CCodeEntry* code = w.program->Find("with_all");
    CInstance* self = w.room.activeFirst;
    for (auto _ : st) VM_Execute(code, self, self, nullptr, nullptr, 0, nullptr);
}
void BM_Lua_with(benchmark::State& st)
{
    Env();
    for (auto _ : st) LuaCall("with_all");
}

BENCHMARK(BM_KVL_update)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lua_update)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KVL_with)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lua_with)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;   // µs per iteration
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Both sides must have done the same work before the times mean anything:
    // one with-block adds 1 to hp of every instance.
    World& w = Env();
    VM_Execute(w.program->Find("with_all"), w.room.activeFirst, w.room.activeFirst, nullptr, nullptr, 0, nullptr);
    int touched = 0;
    for (CInstance* i = w.room.activeFirst; i; i = i->roomNext) {
        RValue* hp = i->FindMember("hp");
        if (hp && hp->real == 1.0) ++touched;
    }
    if (touched != kInstances) {
        fprintf(stderr, "with-block reached %d of %d instances\n", touched, kInstances);
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n%d instances; KVL / Lua 5.4 time ratio\n", kInstances);
    for (const char* name : {"update", "with"}) {
        auto k = reporter.times.find(std::string("BM_KVL_") + name);
        auto l = reporter.times.find(std::string("BM_Lua_") + name);
        if (k == reporter.times.end() || l == reporter.times.end()) continue;
        printf("  %-8s %6.2f   (KVL %.1f us = %.3f us per instance, Lua %.1f us)\n", name, k->second / l->second,
               k->second, k->second / kInstances, l->second);
    }
    auto u = reporter.times.find("BM_KVL_update");
    if (u != reporter.times.end())
        printf("  update of %d instances: %.3f ms (target under 2 ms: %s)\n", kInstances, u->second / 1000.0,
               u->second < 2000.0 ? "met" : "not met");
    return 0;
}
