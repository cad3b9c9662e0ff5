// Value copies and array element access, side by side with the same work on
// Lua 5.4 tables driven from C and on std::vector<double>. Each benchmark
// moves 1024 elements per iteration; the table at the end gives the ratios.
#include "Files/Script/Error.h"
#include "Files/Script/Object.h"
#include "Files/Script/Value.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <lua.hpp>
#include <map>
#include <string>
#include <vector>

// ReportRuns divides each time by N as well, so a benchmark that moved another number of elements
// per iteration would show a wrong ns/elt figure.
static constexpr int N = 1024;

// --- RValue copy and release ------------------------------------------------
static void RValue_CopyNumber(benchmark::State& state)
{
    std::vector<RValue> src(N), dst(N);
    // dst holds plain numbers before timing starts, so the timed copies overwrite a number with a
    // number and have no string to release.
    for (int i = 0; i < N; ++i) { src[i] = RValue_Number(i); dst[i] = RValue_Number(0); }
    for (auto _ : state) {
        for (int i = 0; i < N; ++i) ValueCopy(&dst[i], &src[i]);
        // Handing out the data pointer makes the buffer visible to the outside; the clobber then
        // makes the compiler treat its contents as read, so the copies cannot be dropped as dead
        // stores.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // iterations() holds the full count once the loop has ended: 1000 iterations report 1,024,000
    // items.
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(RValue_CopyNumber);

static void RValue_CopyString(benchmark::State& state)
{
    std::vector<RValue> src(N), dst(N);
    for (int i = 0; i < N; ++i) {
        src[i].flags = 0;
        RValue_InitString(&src[i], ("s" + std::to_string(i)).c_str());
        ValueInitCopy(&dst[i], &src[(i + 1) % N]);
    }
    for (auto _ : state) {
        // Each copy releases the string it overwrites and adds a reference.
        for (int i = 0; i < N; ++i) ValueCopy(&dst[i], &src[(i + state.iterations()) % N]);
        benchmark::ClobberMemory();
    }
    // A dst slot holds its own reference besides the one in src, so both vectors are released,
    // after the timed loop has ended.
    for (auto& v : src) ValueFree(&v);
    for (auto& v : dst) ValueFree(&v);
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(RValue_CopyString);

static void Lua_CopyNumber(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    // The two tables land at stack indices 1 (source) and 2 (destination), which the raw calls
    // below use. Both are presized for N array entries, so filling them needs no growth.
    lua_createtable(L, N, 0);
    lua_createtable(L, N, 0);
    for (int i = 1; i <= N; ++i) { lua_pushnumber(L, i); lua_rawseti(L, 1, i); lua_pushnumber(L, 0); lua_rawseti(L, 2, i); }
    for (auto _ : state) {
        // lua_rawgeti pushes one value and lua_rawseti pops it, so the stack stays at the two
        // tables however long the loop runs. Raw access skips metamethods, and indices start at 1
        // to stay in the array part.
        for (int i = 1; i <= N; ++i) { lua_rawgeti(L, 1, i); lua_rawseti(L, 2, i); }
        benchmark::ClobberMemory();
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(Lua_CopyNumber);

static void Lua_CopyString(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    lua_createtable(L, N, 0);
    lua_createtable(L, N, 0);
    for (int i = 1; i <= N; ++i) {
        // Lua makes its own copy of the text, so the temporary std::string may die at the end of
        // the statement. Strings this short are interned, and copying one later moves a reference
        // with no count to update.
        lua_pushstring(L, ("s" + std::to_string(i)).c_str()); lua_rawseti(L, 1, i);
        lua_pushstring(L, "x"); lua_rawseti(L, 2, i);
    }
    for (auto _ : state) {
        for (int i = 1; i <= N; ++i) { lua_rawgeti(L, 1, i); lua_rawseti(L, 2, i); }
        benchmark::ClobberMemory();
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(Lua_CopyString);

static void Vector_CopyNumber(benchmark::State& state)
{
    std::vector<double> src(N), dst(N);
    for (int i = 0; i < N; ++i) src[i] = i;
    for (auto _ : state) {
        // The barrier runs once per element, not once per pass as in the RValue and Lua loops;
        // without it a compiler may turn the loop into a single block copy.
        for (int i = 0; i < N; ++i) { dst[i] = src[i]; benchmark::ClobberMemory(); }
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(Vector_CopyNumber);

// --- Array element read and write -------------------------------------------
static void RValue_ArrayRead(benchmark::State& state)
{
    RValue arr;
    RValue_InitArray(&arr);
    // Filled before timing, so the timed reads find existing elements. Element i holds i, which
    // makes one pass add 0 + 1 + ... + 1023 = 523,776 to sum.
    for (int i = 0; i < N; ++i) { RValue n = RValue_Number(i); RValue_ArraySet(&arr, &n, nullptr, i); }
    RValue r = RValue_Number(0);
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < N; ++i) { RValue_ArrayGet(&r, &arr, nullptr, i, false, false); sum += r.real; }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(RValue_ArrayRead);

static void RValue_ArrayWrite(benchmark::State& state)
{
    RValue arr;
    RValue_InitArray(&arr);
    for (auto _ : state) {
        // The array starts empty and is not filled beforehand, so the first pass creates the
        // elements inside the timed loop and later passes overwrite them.
        for (int i = 0; i < N; ++i) { RValue n = RValue_Number(i); RValue_ArraySet(&arr, &n, nullptr, i); }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(RValue_ArrayWrite);

static void Lua_TableRead(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    lua_createtable(L, N, 0);
    for (int i = 1; i <= N; ++i) { lua_pushnumber(L, i); lua_rawseti(L, 1, i); }
    double sum = 0;
    for (auto _ : state) {
        // The pop balances the push of lua_rawgeti. Without it 1024 values would pile up in one
        // pass, far beyond the 20 free slots Lua guarantees.
        for (int i = 1; i <= N; ++i) { lua_rawgeti(L, 1, i); sum += lua_tonumber(L, -1); lua_pop(L, 1); }
        benchmark::DoNotOptimize(sum);
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(Lua_TableRead);

static void Lua_TableWrite(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    // Created with no reserved space, unlike the tables above, so growth falls into the first
    // timed pass as it does in RValue_ArrayWrite.
    lua_createtable(L, 0, 0);
    for (auto _ : state) {
        for (int i = 1; i <= N; ++i) { lua_pushnumber(L, i); lua_rawseti(L, 1, i); }
        benchmark::ClobberMemory();
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(Lua_TableWrite);

static void Vector_Read(benchmark::State& state)
{
    std::vector<double> v(N);
    for (int i = 0; i < N; ++i) v[i] = i;
    double sum = 0;
    for (auto _ : state) {
        // Making sum observable after each addition forces every partial sum to be produced, so
        // the reads cannot be folded together.
        for (int i = 0; i < N; ++i) { sum += v[i]; benchmark::DoNotOptimize(sum); }
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(Vector_Read);

static void Vector_Write(benchmark::State& state)
{
    std::vector<double> v(N);
    for (auto _ : state) {
        for (int i = 0; i < N; ++i) { v[i] = i; benchmark::ClobberMemory(); }
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(Vector_Write);

// --- Ratios -----------------------------------------------------------------
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;   // per element
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the mean stands for the benchmark.
        for (const Run& r : runs) {
            // Single runs are stored too, but with repetitions the mean is reported after them and
            // overwrites their entry. Median, deviation and other aggregates are skipped.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
            // The adjusted time is per iteration, in nanoseconds by default: 2048 ns becomes 2.00
            // ns per element. The function name carries no suffix for options, so it matches the
            // names passed to row.
            if (r.iterations > 0) ns[r.run_name.function_name] = r.GetAdjustedCPUTime() / N;
        }
    }
};

int main(int argc, char** argv)
{
    Script_SetMainThread();
    Error_Init();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto row = [&](const char* what, const char* ours, const char* lua, const char* vec) {
        // A benchmark left out by a command-line filter has no entry, and its row is dropped. A
        // missing peer instead prints 0.00x, which means not measured. Otherwise 3 ns against 6 ns
        // prints 0.50x.
        if (!reporter.ns.count(ours)) return;
        const double o = reporter.ns[ours];
        std::printf("%-26s %7.2f ns/elt   vs Lua 5.4: %5.2fx   vs std::vector<double>: %5.2fx\n", what, o,
                    reporter.ns.count(lua) ? o / reporter.ns[lua] : 0.0, reporter.ns.count(vec) ? o / reporter.ns[vec] : 0.0);
    };
    std::printf("\nRatios (time of ours / time of peer; below 1 is faster):\n");
    row("copy number", "RValue_CopyNumber", "Lua_CopyNumber", "Vector_CopyNumber");
    // No vector benchmark copies strings, so the last column sets a counted string copy against a
    // plain double copy.
    row("copy string (ref-counted)", "RValue_CopyString", "Lua_CopyString", "Vector_CopyNumber");
    row("array element read", "RValue_ArrayRead", "Lua_TableRead", "Vector_Read");
    row("array element write", "RValue_ArrayWrite", "Lua_TableWrite", "Vector_Write");
    Object_ShutdownAll();
    return 0;
}
