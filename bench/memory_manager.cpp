// Allocation throughput of the memory manager side by side with glibc's
// malloc and with mimalloc, in one run. mimalloc's shared library defines
// malloc and free itself, so linking it would quietly replace glibc's
// allocator in the whole process; it is loaded with dlopen (RTLD_LOCAL)
// instead and called through mi_malloc/mi_free only. "pair" allocates one block, touches it
// and frees it; "batch" allocates 64 blocks and frees them oldest first, so
// the free lists actually turn over. The table at the end gives throughput
// ratios: above 1 means the memory manager moves more blocks per second.
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Vantor {
    static void* Alloc(size_t n) { return MemoryManager_Alloc(n, nullptr, 0, false); }
    static void Free(void* p) { MemoryManager_Free(p); }
};
struct Glibc {
    static void* Alloc(size_t n) { return std::malloc(n); }
    static void Free(void* p) { std::free(p); }
};
void* (*g_miMalloc)(size_t);
void (*g_miFree)(void*);
struct Mimalloc {
    static void* Alloc(size_t n) { return g_miMalloc(n); }
    static void Free(void* p) { g_miFree(p); }
};

template <class A>
void Pair(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        void* p = A::Alloc(n);
        static_cast<char*>(p)[0] = 1;
        benchmark::DoNotOptimize(p);
        A::Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

template <class A>
void Batch(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    void* blocks[64];
    for (auto _ : state) {
        for (void*& p : blocks) {
            p = A::Alloc(n);
            static_cast<char*>(p)[0] = 1;
        }
        benchmark::DoNotOptimize(blocks);
        for (void* p : blocks) A::Free(p);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

const int kSizes[] = {8, 32, 128, 512, 16384};
const char* const kAllocators[] = {"vantor", "glibc", "mimalloc"};

// Registered interleaved (the three allocators one after another for each
// case) and repeated, the median counting, so that drift of a shared machine
// hits all three alike.
void RegisterAll()
{
    using Fn = void (*)(benchmark::State&);
    struct Peer { const char* name; Fn pair, batch; };
    const Peer peers[] = {
        {"vantor", Pair<Vantor>, Batch<Vantor>},
        {"glibc", Pair<Glibc>, Batch<Glibc>},
        {"mimalloc", Pair<Mimalloc>, Batch<Mimalloc>},
    };
    for (const char* kind : {"pair", "batch"})
        for (int threads : {1, 4})
            for (int size : kSizes)
                for (const Peer& p : peers) {
                    if (p.pair == Pair<Mimalloc> && !g_miMalloc) continue;
                    const std::string name = std::string(kind) + "/" + p.name + "/" + std::to_string(size);
                    benchmark::RegisterBenchmark(name.c_str(), kind[0] == 'p' ? p.pair : p.batch)
                        ->Arg(size)->Threads(threads)->UseRealTime()
                        ->MinTime(0.1)->Repetitions(5)->ReportAggregatesOnly(true);
                }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // (kind, allocator, size, threads) -> blocks per second, all threads together
    std::map<std::tuple<std::string, std::string, int, int>, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.iterations == 0 || r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) continue;
            char kind[16], alloc[16];
            int size = 0;
            if (std::sscanf(r.run_name.function_name.c_str(), "%15[^/]/%15[^/]/%d", kind, alloc, &size) != 3) continue;
            rate[{kind, alloc, size, int(r.threads)}] = it->second.value;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    MemoryManager_EnablePools();
    if (void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL)) {
        g_miMalloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "mi_malloc"));
        g_miFree = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
        if (!g_miFree) g_miMalloc = nullptr;
    }
    if (!g_miMalloc) std::printf("mimalloc not found (libmimalloc.so.2): its column stays empty\n");
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nThroughput ratios, memory manager / peer (above 1: the memory manager is faster)\n");
    std::printf("%-6s %7s %8s %14s %14s %14s %10s %10s\n", "kind", "threads", "size", "vantor M/s", "glibc M/s",
                "mimalloc M/s", "vs glibc", "vs mimalloc");
    for (const char* kind : {"pair", "batch"})
        for (int threads : {1, 4})
            for (int size : kSizes) {
                auto get = [&](const char* a) {
                    auto it = reporter.rate.find({kind, a, size, threads});
                    return it == reporter.rate.end() ? 0.0 : it->second;
                };
                double v = get(kAllocators[0]), g = get(kAllocators[1]), m = get(kAllocators[2]);
                if (v == 0) continue;
                std::printf("%-6s %7d %8d %14.1f %14.1f %14.1f %9.2fx %9.2fx\n", kind, threads, size, v / 1e6, g / 1e6,
                            m / 1e6, g ? v / g : 0.0, m ? v / m : 0.0);
            }
    benchmark::Shutdown();
    return 0;
}
