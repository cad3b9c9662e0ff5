// The harness of the benchmarks that run a program as KVL through the
// interpreter and as Lua 5.4 embedded in the process, side by side in one
// run: loading both sides, calling a Lua function, checking that both sides
// computed the same before timing them, and the table of time ratios.
#pragma once
#include "Files/Script/Code.h"
#include "tests/support/Assembler.h"

#include <benchmark/benchmark.h>
#include <lua5.4/lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Registers BM_KVL_<name> and BM_Lua_<name>, timed in unit.
#define BENCH_KVL_AND_LUA(name, unit)               \
    BENCHMARK(BM_KVL_##name)->Unit(benchmark::unit); \
    BENCHMARK(BM_Lua_##name)->Unit(benchmark::unit)

// The <name> of a "--run=<name>" argument (run one KVL program once and
// print its result, for profilers and instruction counts); null when none.
inline const char* Bench_RunName(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--run=", 6) == 0) return argv[i] + 6;
    return nullptr;
}

// The KVL side's program; a source the assembler refuses ends the run.
inline std::unique_ptr<LoadedProgram> Bench_LoadKvl(const std::string& source)
{
    AssembledModule m = Assembler_Assemble(source);
    if (!m.ok) { fprintf(stderr, "%s\n", m.error.c_str()); abort(); }
    return Assembler_Load(m);
}

// A Lua state with the standard libraries that has run the source.
inline lua_State* Bench_OpenLua(const char* source)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, source) != LUA_OK) { fprintf(stderr, "%s\n", lua_tostring(L, -1)); abort(); }
    return L;
}

// Calls the global Lua function without arguments; its number result.
inline double Bench_CallLua(lua_State* L, const char* fn)
{
    lua_getglobal(L, fn);
    lua_call(L, 0, 1);
    const double d = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return d;
}

// One program's result on each side.
struct BenchCheck { const char* name; double kvl, lua; };

// Whether every program gave the same result on both sides (the times mean
// nothing otherwise); names the first that did not.
inline bool Bench_ResultsAgree(std::initializer_list<BenchCheck> checks)
{
    for (const BenchCheck& ch : checks) {
        if (ch.kvl != ch.lua) {
            fprintf(stderr, "%s: KVL gives %.17g, Lua %.17g\n", ch.name, ch.kvl, ch.lua);
            return false;
        }
    }
    return true;
}

// Collects each benchmark's time (plain runs, or the median when repetitions
// are asked for) so the ratios can be printed after the run: the clock's,
// and the processor time, which leaves out what a loaded host gave to other
// processes.
class BenchRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times, cpuTimes;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") {
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
                cpuTimes[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Calls print with the times of BM_KVL_<name> and BM_Lua_<name> for each
    // name whose both sides ran (from cpuTimes when cpu is set).
    void ForEachPair(std::initializer_list<const char*> names,
                     const std::function<void(const char* name, double kvl, double lua)>& print, bool cpu = false) const
    {
        const std::map<std::string, double>& from = cpu ? cpuTimes : times;
        for (const char* name : names) {
            auto k = from.find(std::string("BM_KVL_") + name);
            auto l = from.find(std::string("BM_Lua_") + name);
            if (k != from.end() && l != from.end()) print(name, k->second, l->second);
        }
    }
};

// Runs the benchmarks asked for on the command line and prints the heading
// and each program's KVL / Lua time ratio with both times in milliseconds.
inline void Bench_RunAndPrintRatios(int* argc, char** argv, const char* heading, std::initializer_list<const char*> names)
{
    benchmark::Initialize(argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto line = [](const char* name, double kvl, double lua) {
        printf("  %-10s %6.2f   (KVL %.2f ms, Lua %.2f ms)\n", name, kvl / lua, kvl, lua);
    };
    printf("\n%s\n", heading);
    reporter.ForEachPair(names, line);
    printf("The same by processor time\n");
    reporter.ForEachPair(names, line, true);
}
