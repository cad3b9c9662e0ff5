// Per-frame collector time with 10^5 and 10^6 live structs and 10 % churn per
// frame, side by side with Lua 5.4's incremental collector on the same graph.
//
// The graph: a root holding B buckets, each bucket holding K leaf structs
// {v = number, next = another leaf of its bucket}. Each frame replaces 10 %
// of the leaves (chosen at random) with new ones, so as many leaves die as are
// made. Vantor runs GC_Collect(-1) once per frame (the frame loop's call, with
// the free thread on); Lua runs with its automatic collection stopped and one
// collectgarbage("step", n) per frame, n being the kilobytes the frame
// allocated (its own measure of the debt to pay), so both collectors must keep
// up with the same allocation. Only the collector calls are timed; the
// distributions of those per-frame times are printed at the end.
#include "Files/Script/Error.h"
#include "Files/Script/FreeThread.h"
#include "Files/Script/GC.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "Files/Host/Timing.h"
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBucket = 1000;            // leaves per bucket
constexpr double kChurn = 0.10;

struct Distribution {
    std::vector<double> us;               // per-frame collector time
    double extra = 0;                     // live objects (Vantor) or KB (Lua) at the end / start
    double start = 0;
};
std::map<std::string, Distribution> g_Results;

double NowUs()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int FramesFor(int live) { return live >= 1000000 ? 60 : 300; }

// ---------------------------------------------------------------------------
void Vantor_Frames(benchmark::State& state)
{
    const int live = (int)state.range(0);
    const int64_t target = state.range(1);
    const int buckets = live / kBucket;
    Script_SetMainThread();
    Error_Init();
    g_GCInstancesAreRoots = false;       // no world here: nothing but structs
    g_GCFreeThreadRequested = true;
    g_GCTargetFrameTime = target;
    std::vector<int> slot(kBucket);
    for (int j = 0; j < kBucket; ++j) slot[j] = Variable_GetOrAddSlot(("m" + std::to_string(j)).c_str());
    const int vSlot = Variable_GetOrAddSlot("v");
    const int nextSlot = Variable_GetOrAddSlot("next");
    g_GCAllocGeneration = 4;
    g_GlobalInstance = Struct_New();
    g_GCAllocGeneration = 0;
    std::vector<CScriptObject*> bucket(buckets);
    std::vector<CScriptObject*> leaf(live);
    auto makeLeaf = [&](int i) {
        CScriptObject* o = Struct_New();
        o->SetSlotReal(vSlot, i);
        const int b = i / kBucket;
        const int other = b * kBucket + (i + 1) % kBucket;
        if (leaf[other]) o->SetSlotObject(nextSlot, leaf[other], 0);
        bucket[b]->SetSlotObject(slot[i % kBucket], o, 0);
        leaf[i] = o;
    };
    for (int b = 0; b < buckets; ++b) {
        bucket[b] = Struct_New();
        g_GlobalInstance->SetSlotObject(Variable_GetOrAddSlot(("b" + std::to_string(b)).c_str()), bucket[b], 0);
    }
    for (int i = 0; i < live; ++i) makeLeaf(i);
    // Settle: the initial graph ages like a game's long-lived data.
    GC_Collect(3);
    FreeThread_Wait();
    Distribution& d = g_Results["Vantor " + std::to_string(live) + " target " + std::to_string(target) + "us"];
    d.start = g_GCObjects.live;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pick(0, live - 1);
    const int churn = (int)(live * kChurn);
    const int frames = FramesFor(live);
    for (auto _ : state) {
        for (int f = 0; f < frames; ++f) {
            for (int c = 0; c < churn; ++c) makeLeaf(pick(rng));
            const double t0 = NowUs();
            GC_Collect(-1);
            d.us.push_back(NowUs() - t0);
        }
    }
    d.extra = g_GCObjects.live;
    state.counters["live_end"] = d.extra;
    g_GlobalInstance = nullptr;
    Object_ShutdownAll();
    VarNames_Free();
}

// ---------------------------------------------------------------------------
void Lua_Frames(benchmark::State& state)
{
    const int live = (int)state.range(0);
    const int buckets = live / kBucket;
    lua_State* L = luaL_newstate();
    lua_gc(L, LUA_GCINC, 0, 0, 0);        // the incremental collector, default parameters
    lua_gc(L, LUA_GCSTOP);
    // Stack: 1 = root table of buckets.
    lua_createtable(L, buckets, 0);
    for (int b = 1; b <= buckets; ++b) {
        lua_createtable(L, kBucket, 0);
        lua_rawseti(L, 1, b);
    }
    auto makeLeaf = [&](int i) {
        const int b = i / kBucket + 1;
        const int j = i % kBucket + 1;
        lua_rawgeti(L, 1, b);                 // bucket
        lua_createtable(L, 0, 2);             // leaf
        lua_pushnumber(L, i);
        lua_setfield(L, -2, "v");
        lua_rawgeti(L, -2, (j % kBucket) + 1);   // the neighbour leaf (or nil)
        lua_setfield(L, -2, "next");
        lua_rawseti(L, -2, j);
        lua_pop(L, 1);
    };
    for (int i = 0; i < live; ++i) makeLeaf(i);
    lua_gc(L, LUA_GCCOLLECT);
    Distribution& d = g_Results["Lua 5.4 " + std::to_string(live)];
    d.start = lua_gc(L, LUA_GCCOUNT);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pick(0, live - 1);
    const int churn = (int)(live * kChurn);
    const int frames = FramesFor(live);
    for (auto _ : state) {
        for (int f = 0; f < frames; ++f) {
            const int before = lua_gc(L, LUA_GCCOUNT);
            for (int c = 0; c < churn; ++c) makeLeaf(pick(rng));
            const int kb = std::max(1, lua_gc(L, LUA_GCCOUNT) - before);
            const double t0 = NowUs();
            lua_gc(L, LUA_GCSTEP, kb);            // collectgarbage("step", kb)
            d.us.push_back(NowUs() - t0);
        }
    }
    d.extra = lua_gc(L, LUA_GCCOUNT);
    state.counters["kb_end"] = d.extra;
    lua_close(L);
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)std::min<double>(v.size() - 1, p * (v.size() - 1) + 0.5);
    return v[i];
}

} // namespace

BENCHMARK(Vantor_Frames)->Args({100000, 100})->Args({100000, -1000})->Args({1000000, 100})->Args({1000000, -1000})
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Lua_Frames)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nPer-frame collector time (microseconds), 10%% churn per frame\n");
    std::printf("%-36s %7s %9s %9s %9s %9s %9s  %s\n", "run", "frames", "p50", "p90", "p99", "max", "mean", "size start -> end");
    for (auto& [name, d] : g_Results) {
        double sum = 0;
        for (double x : d.us) sum += x;
        std::printf("%-36s %7zu %9.1f %9.1f %9.1f %9.1f %9.1f  %.0f -> %.0f%s\n", name.c_str(), d.us.size(),
                    Percentile(d.us, 0.5), Percentile(d.us, 0.9), Percentile(d.us, 0.99),
                    Percentile(d.us, 1.0), d.us.empty() ? 0 : sum / d.us.size(), d.start, d.extra,
                    name.rfind("Lua", 0) == 0 ? " KB" : " objects");
    }
    auto p99 = [](const char* n) { auto it = g_Results.find(n); return it == g_Results.end() ? 0.0 : Percentile(it->second.us, 0.99); };
    for (int live : {100000, 1000000}) {
        const double lua = p99(("Lua 5.4 " + std::to_string(live)).c_str());
        const double v = p99(("Vantor " + std::to_string(live) + " target 100us").c_str());
        if (lua > 0 && v > 0) std::printf("p99 ratio Vantor(100us target)/Lua at %d live: %.2f\n", live, v / lua);
    }
    return 0;
}
