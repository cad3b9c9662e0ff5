// Per-frame collector time with 10^5 and 10^6 live structs and 10 % churn per
// frame, side by side with Lua 5.4's incremental collector on the same graph.
//
// The graph: a root holding B buckets, each bucket holding K leaf structs
// {v = number, next = the following leaf of its bucket}, a ring per bucket.
// Each frame replaces 10 % of the leaves (chosen at random) with new ones and
// points the previous leaf's `next` at the new one, so that exactly as many
// leaves die as are made and the live set stays at B x K leaves. (Without
// the relink a replaced leaf stays reachable through its predecessor and
// chains of replaced leaves pile up: the reachable set would grow to about
// 5.8 times the live set over 300 frames whatever the collector did.) The
// stores into old buckets and old leaves are the old-to-young references
// a young collection has to find. Vantor runs GC_Collect(-1) once per frame (the frame loop's call, with
// the free thread on); Lua runs its incremental collector with default
// parameters (it also steps while allocating) and one collectgarbage("step")
// per frame. Both collectors must keep
// up with the same allocation. Both the collector call and the whole frame
// (churn plus call) are timed, since Lua also collects while it allocates,
// and so is the time of Vantor's allocation assists (the collection work
// that objects made while it runs pay for) within each frame.
// The call and the frame are timed twice: by the clock, and in this thread's
// processor time, which leaves out the time a loaded host gives to other
// processes.
#include "Files/Script/Error.h"
#include "Files/Script/FreeThread.h"
#include "Files/Script/GC.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "Files/Host/Timing.h"
#include "Platform/MemoryManager.h"
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBucket = 1000;            // leaves per bucket
constexpr double kChurn = 0.10;

struct Distribution {
    std::vector<double> us;               // per-frame collector call
    std::vector<double> cpu;              // the same call in this thread's processor time (no time the host took away)
    std::vector<double> frame;            // whole frame: churn (mutator, and Lua's own steps) + collector call
    std::vector<double> frameCpu;         // the whole frame in this thread's processor time
    std::vector<double> assist;           // Vantor: the allocation assists' time within the frame
    double extra = 0;                     // live objects (Vantor) or KB (Lua) at the end / start
    double start = 0;
};
std::map<std::string, Distribution> g_Results;

double NowUs()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ThreadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

// GCBENCH_FRAMES shortens the runs (profiling under an instruction counter).
int FramesFor(int live)
{
    if (const char* f = std::getenv("GCBENCH_FRAMES")) return std::max(1, std::atoi(f));
    return live >= 1000000 ? 60 : 300;
}

// ---------------------------------------------------------------------------
void Vantor_Frames(benchmark::State& state)
{
    const int live = (int)state.range(0);
    const int64_t target = state.range(1);
    const int buckets = live / kBucket;
    Script_SetMainThread();
    Error_Init();
    MemoryManager_EnablePools();         // as start-up does before the game runs
    // A world that keeps no instances: nothing here but structs.
    static const GCWorldRoots noInstances = {[] {}};
    GC_SetWorldRoots(&noInstances);
    g_GC.freeThreadRequested = true;
    g_GC.targetFrameTime = target;
    std::vector<int> slot(kBucket);
    for (int j = 0; j < kBucket; ++j) slot[j] = Variable_GetOrAddSlot(("m" + std::to_string(j)).c_str());
    const int vSlot = Variable_GetOrAddSlot("v");
    const int nextSlot = Variable_GetOrAddSlot("next");
    g_GC.allocGeneration = 4;
    g_GlobalInstance = Struct_New();
    g_GC.allocGeneration = 0;
    std::vector<CScriptObject*> bucket(buckets);
    std::vector<CScriptObject*> leaf(live);
    auto makeLeaf = [&](int i) {
        CScriptObject* o = Struct_New();
        o->SetSlotReal(vSlot, i);
        const int b = i / kBucket;
        const int other = b * kBucket + (i + 1) % kBucket;
        if (leaf[other]) o->SetSlotObject(nextSlot, leaf[other], 0);
        bucket[b]->SetSlotObject(slot[i % kBucket], o, 0);
        const int prev = b * kBucket + (i + kBucket - 1) % kBucket;
        if (leaf[prev]) leaf[prev]->SetSlotObject(nextSlot, o, 0);
        leaf[i] = o;
    };
    for (int b = 0; b < buckets; ++b) {
        bucket[b] = Struct_New();
        g_GlobalInstance->SetSlotObject(Variable_GetOrAddSlot(("b" + std::to_string(b)).c_str()), bucket[b], 0);
    }
    for (int i = 0; i < live; ++i) makeLeaf(i);
    // Settle: the initial graph ages like a game's long-lived data.
    {
        const double t0 = NowUs();
        GC_Collect(3);
        std::printf("settle: full young collection of %d objects: %.0f us, marked %d\n", g_GCObjects.live, NowUs() - t0, GC_GetStatus().markedCount);
    }
    FreeThread_Wait();
    Distribution& d = g_Results["Vantor " + std::to_string(live) + " target " + std::to_string(target) + "us"];
    d.start = g_GCObjects.live;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pick(0, live - 1);
    const int churn = (int)(live * kChurn);
    const int frames = FramesFor(live);
    for (auto _ : state) {
        for (int f = 0; f < frames; ++f) {
            const double start = NowUs(), startCpu = ThreadCpuUs();
            const int64_t assisted = GC_GetStatus().assistTime;
            for (int c = 0; c < churn; ++c) makeLeaf(pick(rng));
            const double c0 = ThreadCpuUs();
            const double t0 = NowUs();
            GC_Collect(-1);
            const double t1 = NowUs(), c1 = ThreadCpuUs();
            d.cpu.push_back(c1 - c0);
            d.us.push_back(t1 - t0);
            d.frame.push_back(t1 - start);
            d.frameCpu.push_back(c1 - startCpu);
            d.assist.push_back((double)(GC_GetStatus().assistTime - assisted));
            if (std::getenv("GCBENCH_TRACE")) {
                const GCStatus st = GC_GetStatus();
                std::printf("frame %d: %.0f us, assists %.0f us, frame cpu %.0f us: state %d gen %d last %d count %d marked %d live %d\n",
                            f, t1 - t0, d.assist.back(), d.frameCpu.back(), st.state,
                            st.collectedGeneration, st.lastCollectedGeneration, st.collectionCount, st.markedCount,
                            g_GCObjects.live);
            }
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
        lua_rawgeti(L, -2, ((j + kBucket - 2) % kBucket) + 1);   // the previous leaf (or nil)
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, -2);
            lua_setfield(L, -2, "next");
        }
        lua_pop(L, 1);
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
            const double start = NowUs(), startCpu = ThreadCpuUs();
            for (int c = 0; c < churn; ++c) makeLeaf(pick(rng));   // Lua also collects in here
            const double c0 = ThreadCpuUs();
            const double t0 = NowUs();
            lua_gc(L, LUA_GCSTEP, 0);             // collectgarbage("step")
            const double t1 = NowUs(), c1 = ThreadCpuUs();
            d.cpu.push_back(c1 - c0);
            d.us.push_back(t1 - t0);
            d.frame.push_back(t1 - start);
            d.frameCpu.push_back(c1 - startCpu);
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

// Targets: the default 100 µs, and the frame budgets that the pause goals
// give (gc_target_frame_time(-800) at 10^5, (-1600) at 10^6: a margin under
// 1 and 2 ms for the work between two clock reads).
BENCHMARK(Vantor_Frames)->Args({100000, 100})->Args({100000, -800})->Args({1000000, 100})->Args({1000000, -1600})
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Lua_Frames)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto row = [](const char* name, const std::vector<double>& v, double start, double end, const char* unit) {
        double sum = 0;
        for (double x : v) sum += x;
        std::printf("%-40s %7zu %9.1f %9.1f %9.1f %9.1f %9.1f  %.0f -> %.0f%s\n", name, v.size(), Percentile(v, 0.5),
                    Percentile(v, 0.9), Percentile(v, 0.99), Percentile(v, 1.0), v.empty() ? 0 : sum / v.size(),
                    start, end, unit);
    };
    std::printf("\nPer-frame times (microseconds), 10%% churn per frame\n");
    std::printf("%-40s %7s %9s %9s %9s %9s %9s  %s\n", "run", "frames", "p50", "p90", "p99", "max", "mean", "size start -> end");
    for (auto& [name, d] : g_Results) {
        const char* unit = name.rfind("Lua", 0) == 0 ? " KB" : " objects";
        row((name + " collector call").c_str(), d.us, d.start, d.extra, unit);
        row((name + " call, cpu time").c_str(), d.cpu, d.start, d.extra, unit);
        row((name + " whole frame").c_str(), d.frame, d.start, d.extra, unit);
        row((name + " whole frame, cpu time").c_str(), d.frameCpu, d.start, d.extra, unit);
        if (!d.assist.empty()) row((name + " assists in the frame").c_str(), d.assist, d.start, d.extra, unit);
    }
    auto find = [](const std::string& n) -> const Distribution* {
        auto it = g_Results.find(n);
        return it == g_Results.end() ? nullptr : &it->second;
    };
    std::printf("\n%-10s %-12s %12s %12s %10s %12s %12s %14s %12s\n", "live", "target", "Vantor p99", "Lua p99", "ratio",
                "Vantor cpu", "Lua cpu", "Vantor end/live", "Lua KB end/start");
    for (auto [live, target] : {std::pair{100000, 100}, std::pair{100000, -800}, std::pair{1000000, 100}, std::pair{1000000, -1600}}) {
        const Distribution* v = find("Vantor " + std::to_string(live) + " target " + std::to_string(target) + "us");
        const Distribution* l = find("Lua 5.4 " + std::to_string(live));
        if (!v || !l) continue;
        const double pv = Percentile(v->us, 0.99), pl = Percentile(l->us, 0.99);
        std::printf("%-10d %-12d %12.1f %12.1f %10.2f %12.1f %12.1f %14.2f %12.2f\n", live, target, pv, pl,
                    pl > 0 ? pv / pl : 0, Percentile(v->cpu, 0.99), Percentile(l->cpu, 0.99), v->extra / live,
                    l->start > 0 ? l->extra / l->start : 0);
    }
    // The whole frame: the churn (with Lua's steps while it allocates and
    // Vantor's allocation assists) plus the collector call, by the clock and
    // in processor time; Vantor's assists per frame (p99) and their share of
    // all its frame time.
    std::printf("\nWhole frame (churn plus collection), microseconds\n%-10s %-12s %12s %12s %8s %12s %12s %8s %12s %12s\n",
                "live", "target", "Vantor p99", "Lua p99", "ratio", "Vantor cpu", "Lua cpu", "ratio", "assist p99",
                "assist share");
    for (auto [live, target] : {std::pair{100000, 100}, std::pair{100000, -800}, std::pair{1000000, 100}, std::pair{1000000, -1600}}) {
        const Distribution* v = find("Vantor " + std::to_string(live) + " target " + std::to_string(target) + "us");
        const Distribution* l = find("Lua 5.4 " + std::to_string(live));
        if (!v || !l) continue;
        const double pv = Percentile(v->frame, 0.99), pl = Percentile(l->frame, 0.99);
        const double cv = Percentile(v->frameCpu, 0.99), cl = Percentile(l->frameCpu, 0.99);
        double assist = 0, frame = 0;
        for (double x : v->assist) assist += x;
        for (double x : v->frame) frame += x;
        std::printf("%-10d %-12d %12.1f %12.1f %8.2f %12.1f %12.1f %8.2f %12.1f %11.1f%%\n", live, target, pv, pl,
                    pl > 0 ? pv / pl : 0, cv, cl, cl > 0 ? cv / cl : 0, Percentile(v->assist, 0.99),
                    frame > 0 ? 100 * assist / frame : 0);
    }
    return 0;
}
