// Event dispatch at scale, side by side with Lua 5.4: the whole update of a
// step (every phase, with the between-phases points) over 10,000 instances
// whose object has an empty Step event, against a Lua loop calling an empty
// step method on 10,000 objects; and a with-block over 10,000 instances that
// writes a member of each, against a Lua loop writing a field of 10,000
// tables. Prints µs per instance and the ratios. Target: the update of
// 10,000 instances under 2 ms on one core.
#include "Files/Host/Main/FramePhases.h"
#include "Files/Script/Code.h"
#include "Files/Script/Object.h"
#include "bench/BenchWorld.h"

#include <cstdio>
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

using World = BenchWorld;
World* g_World = nullptr;

World& Env()
{
    if (g_World) return *g_World;
    g_World = new World;
    BenchWorld_Init();
    g_GlobalInstance = Struct_New();
    g_World->program = Bench_LoadKvl(kKvl);
    // Object 0 has nothing; object 1 has an empty Step event (its code ends
    // at once); the instances all belong to object 1.
    ObjectTable_Insert(0, new CObjectType(0));
    auto* t = new CObjectType(1);
    ObjectTable_Insert(1, t);
    t->AddEvent(EVENT_STEP, STEP_NORMAL, new CEvent{g_World->program->Find("step_event"), 1});
    BenchWorld_EnterRoom(g_World->room);
    for (int i = 0; i < kInstances; ++i) {
        CInstance* inst = Room_AddNewInstance(&g_World->room, 100, 100, 1);
        inst->flags |= INSTANCE_CREATED;
        inst->SetMemberReal("hp", 0);
    }
    g_World->L = Bench_OpenLua(kLua);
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

BENCH_KVL_AND_LUA(update, kMicrosecond);
BENCH_KVL_AND_LUA(with, kMicrosecond);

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
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n%d instances; KVL / Lua 5.4 time ratio\n", kInstances);
    reporter.ForEachPair({"update", "with"}, [](const char* name, double kvl, double lua) {
        printf("  %-8s %6.2f   (KVL %.1f us = %.3f us per instance, Lua %.1f us)\n", name, kvl / lua, kvl,
               kvl / kInstances, lua);
    });
    auto u = reporter.times.find("BM_KVL_update");
    if (u != reporter.times.end())
        printf("  update of %d instances: %.3f ms (target under 2 ms: %s)\n", kInstances, u->second / 1000.0,
               u->second < 2000.0 ? "met" : "not met");
    return 0;
}
