// The interpreter against Lua 5.4 on programs shaped the way the game's
// compiler emits them (bench/KvlShapedPrograms.h), side by side in one run.
//
// The peer: Lua 5.4, the embedded scripting language a game programmer would
// pick instead, running each program as a Lua programmer writes it (numeric
// for loops, local functions and variables, tables indexed by t[i]). Both
// sides run the same algorithm on the same data and must compute the same
// result before any time counts; both are interpreters of dynamically typed
// values, and neither is given a shortcut the other could not take. The old
// form of the Lua side (while loops counting by hand, which Lua users do not
// write) is kept as extra rows, marked "while".
//
// Two measurements:
//   in process  each program run through the event dispatch on a room
//               instance (object events) or as a room's creation code with
//               the global dummy as self, and each Lua function called in an
//               embedded state; Google Benchmark times both;
//   processes   each program in a game file played by `vantor -headless` and
//               in a script run by the `lua5.4` program, at two sizes; the
//               difference of the two times is the program's marginal cost,
//               so each side's start-up drops out (printed beside it).
// Pin the run to fixed cores (taskset -c 6,7) on a quiet machine; the load
// average is printed before and after.
//
// Options: --check-only (results only), --run=<name> (one KVL run, for
// profilers), --no-process, --process-only, --process-runs=N (default 3),
// --keep-files (the games and scripts of the process runs stay in /tmp).
#include "Files/Script/Code.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Object.h"
#include "Files/Script/Script.h"
#include "bench/BenchWorld.h"
#include "bench/KvlShapedPrograms.h"
#include "tests/support/GameWriter.h"
#include "tests/support/GameWriterAssembly.h"
#include "tests/support/GameWriterRooms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <chrono>

namespace {

constexpr int kFirstEvent = 10;   // program k runs as the Other event kFirstEvent + k

std::string EntryName(const ShapedProgram& p, int k)
{
    return p.roomCode ? std::string("kvl_RoomCC_rmBench_") + p.name
                      : "kvl_Object_oBench_Other_" + std::to_string(kFirstEvent + k);
}

// The in-process module: every program's helpers and entry; the entry
// stores its result in self.result (global.result for room code).
std::string InProcessSource()
{
    std::string src;
    const auto& programs = ShapedPrograms();
    for (size_t k = 0; k < programs.size(); ++k) {
        const ShapedProgram& p = programs[k];
        src += p.helpers;
        src += "\n.code " + EntryName(p, int(k)) + " locals=" + std::to_string(p.locals) + "\n" + p.kvl(p.n) +
               KvlText_Op("pop.v.v", p.roomCode ? "global.$result$" : "self.$result$") + KvlText_Op("exit.i");
    }
    return src;
}

std::string LuaEntry(const ShapedProgram& p) { return std::string("p_") + p.name; }
std::string LuaWhileEntry(const ShapedProgram& p) { return LuaEntry(p) + "_while"; }

// The while-loop chunk with its entry renamed.
std::string LuaWhileSource(const ShapedProgram& p, int64_t n)
{
    std::string src = p.luaWhile(n);
    const std::string from = "function " + LuaEntry(p) + "(";
    const size_t at = src.find(from);
    if (at != std::string::npos) src.replace(at, from.size(), "function " + LuaWhileEntry(p) + "(");
    return src;
}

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
    g_World->program = Bench_LoadKvl(InProcessSource());
    auto* t = new CObjectType(0);
    ObjectTable_Insert(0, t);
    const auto& programs = ShapedPrograms();
    for (size_t k = 0; k < programs.size(); ++k)
        if (!programs[k].roomCode)
            t->AddEvent(EVENT_OTHER, kFirstEvent + int(k),
                        new CEvent{g_World->program->Find(EntryName(programs[k], int(k))), 0});
    BenchWorld_EnterRoom(g_World->room);
    g_World->inst = Room_AddNewInstance(&g_World->room, 100, 100, 0);
    g_World->inst->flags |= INSTANCE_CREATED;
    std::string lua;
    for (const ShapedProgram& p : programs) {
        lua += p.lua(p.n);
        if (p.luaWhile) lua += LuaWhileSource(p, p.n);
    }
    g_World->L = Bench_OpenLua(lua.c_str());
    return *g_World;
}

double ReadResult(CScriptObject* o)
{
    RValue* r = o ? o->FindMember("result") : nullptr;
    return r ? RValue_ToReal(r) : -1.0;
}

// Each run ends with the collector's step of a frame, as a game's frame
// would (Lua collects inside its runs).
double RunKvl(size_t k)
{
    World& w = Env();
    const ShapedProgram& p = ShapedPrograms()[k];
    double r;
    if (p.roomCode) {
        CInstance* g = World_GlobalDummy();
        World_RunCode(w.program->Find(EntryName(p, int(k))), g, g);
        r = ReadResult(g_GlobalInstance);
    } else {
        Instance_PerformEvent(w.inst, w.inst, EVENT_OTHER, kFirstEvent + int(k));
        r = ReadResult(w.inst);
    }
    GC_Collect(-1);
    return r;
}

double RunLua(const std::string& entry) { return Bench_CallLua(Env().L, entry.c_str()); }

// ---------------------------------------------------------------------------
// In process

struct InProcessTimes { double real = 0, cpu = 0; };

class Reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, InProcessTimes> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                times[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
};

void RunInProcess(int* argc, char** argv)
{
    const auto& programs = ShapedPrograms();
    for (size_t k = 0; k < programs.size(); ++k) {
        const ShapedProgram& p = programs[k];
        benchmark::RegisterBenchmark((std::string("KVL_") + p.name).c_str(), [k](benchmark::State& st) {
            for (auto _ : st) benchmark::DoNotOptimize(RunKvl(k));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Lua_") + p.name).c_str(), [&p](benchmark::State& st) {
            const std::string entry = LuaEntry(p);
            for (auto _ : st) benchmark::DoNotOptimize(RunLua(entry));
        })->Unit(benchmark::kMillisecond);
        if (p.luaWhile)
            benchmark::RegisterBenchmark((std::string("Lua_") + p.name + "_while").c_str(), [&p](benchmark::State& st) {
                const std::string entry = LuaWhileEntry(p);
                for (auto _ : st) benchmark::DoNotOptimize(RunLua(entry));
            })->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\nIn process: KVL / Lua 5.4 time ratio (target: at most 1.0), by the clock and by processor time\n");
    printf("  %-14s %7s %7s   %10s %10s\n", "program", "clock", "cpu", "KVL ms", "Lua ms");
    auto row = [&](const std::string& label, const std::string& kvl, const std::string& lua) {
        auto k = reporter.times.find(kvl), l = reporter.times.find(lua);
        if (k == reporter.times.end() || l == reporter.times.end()) return;
        printf("  %-14s %7.2f %7.2f   %10.2f %10.2f\n", label.c_str(), k->second.real / l->second.real,
               k->second.cpu / l->second.cpu, k->second.real, l->second.real);
    };
    for (int target = 1; target >= 0; --target) {
        printf(target ? "  the five targets:\n" : "  the independent set:\n");
        for (const ShapedProgram& p : programs)
            if (p.target == (target == 1)) row(p.name, std::string("KVL_") + p.name, std::string("Lua_") + p.name);
    }
    printf("  against the old while-loop peer:\n");
    for (const ShapedProgram& p : programs)
        if (p.luaWhile)
            row(std::string(p.name) + " (while)", std::string("KVL_") + p.name, std::string("Lua_") + p.name + "_while");
}

// ---------------------------------------------------------------------------
// Whole processes

std::string g_Dir;
bool g_KeepFiles = false;

struct ProcessTime { double wall = 0, cpu = 0; std::string output; bool ok = false; };

// Runs the program with its output in a file; wall and processor time.
ProcessTime RunProcess(const std::vector<std::string>& args, const std::string& outPath)
{
    ProcessTime t;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::fopen(outPath.c_str(), "wb");
        if (!f) _exit(127);
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("XDG_DATA_HOME", (g_Dir + "/data").c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    std::ifstream in(outPath, std::ios::binary);
    t.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// The game of one program at size n: the entry runs as the room's creation
// code or as the Create event of the room's one instance, prints its result
// and ends the game.
std::string MakeGame(const ShapedProgram& p, int64_t n)
{
    CGameWriter writer;
    const AssemblerOptions options = GameWriter_AssemblerOptions();
    auto add = [&](const std::string& source, bool asScripts) {
        const AssembledModule m = Assembler_Assemble(source, &options);
        if (!m.ok) { fprintf(stderr, "%s: %s\n", p.name, m.error.c_str()); abort(); }
        return GameWriter_AddModule(writer, m, asScripts);
    };
    if (!p.helpers.empty()) add(p.helpers, true);
    const std::string entry = ".code " + std::string(p.roomCode ? "kvl_RoomCC_rmBench" : "kvl_Object_oBench_Create_0") +
                              " locals=" + std::to_string(p.locals) + "\n" + p.kvl(n) +
                              KvlText_Show("result", "") + KvlText_GameEnd(0) + KvlText_Op("exit.i");
    const int code = add(entry, false);
    CWorldWriter world;
    WriterRoom room;
    room.name = "rmBench";
    if (p.roomCode) {
        room.creationCode = code;
    } else {
        WriterObject object;
        object.name = "oBench";
        object.events = {{EVENT_CREATE, 0, code}};
        world.objects = {object};
        room.instances.push_back(WriterInstance{});
        room.instances.back().id = 100005;
    }
    world.rooms = {room};
    writer.header.roomOrder = {0};
    writer.header.lastInstanceId = 100100;
    world.WriteTo(writer);
    const std::vector<uint8_t> bytes = writer.Build();
    const std::string path = g_Dir + "/" + p.name + "_" + std::to_string(n) + ".win";
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

std::string MakeLua(const ShapedProgram& p, int64_t n)
{
    const std::string path = g_Dir + "/" + p.name + "_" + std::to_string(n) + ".lua";
    WriteFile(path, p.lua(n) + "print(string.format(\"result %.17g\", " + LuaEntry(p) + "()))\n");
    return path;
}

// The number printed after "result " (NaN when none).
double PrintedResult(const std::string& output)
{
    const size_t at = output.find("result ");
    return at == std::string::npos ? NAN : std::strtod(output.c_str() + at + 7, nullptr);
}

struct Side { double wall = 1e30, cpu = 1e30, result = NAN; bool ok = true; };

void Best(Side& s, const ProcessTime& t)
{
    s.ok = s.ok && t.ok;
    s.wall = std::min(s.wall, t.wall);
    s.cpu = std::min(s.cpu, t.cpu);
    s.result = PrintedResult(t.output);
}

bool SameResult(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); }

void RunProcesses(int runs)
{
    char tmpl[] = "/tmp/vantor_vm_compiled_XXXXXX";
    if (!mkdtemp(tmpl)) { perror("mkdtemp"); return; }
    g_Dir = tmpl;
    printf("\nWhole processes: vantor -headless against lua5.4, each program at two sizes, best of %d runs;\n"
           "the marginal cost is the difference of the two sizes (start-up drops out), by processor time\n", runs);
    printf("  %-8s %11s %9s %9s %7s   %7s %7s   %10s %10s\n", "program", "unit", "KVL ns", "Lua ns", "ratio",
           "(clock)", "", "KVL start", "Lua start");
    for (int target = 1; target >= 0; --target) {
        printf(target ? "  the five targets:\n" : "  the independent set:\n");
        for (const ShapedProgram& p : ShapedPrograms()) {
            if (p.target != (target == 1)) continue;
            Side kvl[2], lua[2];
            const int64_t sizes[2] = {p.small, p.large};
            std::string games[2], scripts[2];
            for (int s = 0; s < 2; ++s) { games[s] = MakeGame(p, sizes[s]); scripts[s] = MakeLua(p, sizes[s]); }
            for (int r = 0; r < runs; ++r)
                for (int s = 0; s < 2; ++s) {
                    Best(kvl[s], RunProcess({VANTOR_BINARY_DIR "/vantor", "-headless", "-game", games[s]},
                                            g_Dir + "/out.txt"));
                    Best(lua[s], RunProcess({LUA54_EXE, scripts[s]}, g_Dir + "/out.txt"));
                }
            for (int s = 0; s < 2; ++s)
                if (!kvl[s].ok || !lua[s].ok || !SameResult(kvl[s].result, lua[s].result))
                    printf("  %-8s size %lld: KVL %s %.17g, Lua %s %.17g\n", p.name, (long long)sizes[s],
                           kvl[s].ok ? "gives" : "FAILED,", kvl[s].result, lua[s].ok ? "gives" : "FAILED,", lua[s].result);
            const double dw = p.work(p.large) - p.work(p.small);
            const double kUnit = (kvl[1].cpu - kvl[0].cpu) / dw, lUnit = (lua[1].cpu - lua[0].cpu) / dw;
            const double kClock = (kvl[1].wall - kvl[0].wall) / dw, lClock = (lua[1].wall - lua[0].wall) / dw;
            const double kStart = kvl[0].cpu - kUnit * p.work(p.small), lStart = lua[0].cpu - lUnit * p.work(p.small);
            printf("  %-8s %11s %9.2f %9.2f %7.2f   %7.2f %7s   %8.1fms %8.1fms\n", p.name, p.unit, kUnit * 1e9,
                   lUnit * 1e9, kUnit / lUnit, kClock / lClock, "", kStart * 1e3, lStart * 1e3);
            fflush(stdout);
        }
    }
    if (g_KeepFiles) printf("game files and scripts kept in %s\n", g_Dir.c_str());
    else std::system(("rm -rf '" + g_Dir + "'").c_str());
}

void PrintMachine(const char* when)
{
    std::string load = "?";
    std::ifstream in("/proc/loadavg");
    std::getline(in, load);
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus += (cpus.empty() ? "" : ",") + std::to_string(c);
    printf("%s: load average %s; cores %s\n", when, load.c_str(), cpus.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const auto& programs = ShapedPrograms();
    bool checkOnly = false, process = true, inProcess = true;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check-only") == 0) checkOnly = true;
        else if (std::strcmp(argv[i], "--no-process") == 0) process = false;
        else if (std::strcmp(argv[i], "--process-only") == 0) inProcess = false;
        else if (std::strcmp(argv[i], "--keep-files") == 0) g_KeepFiles = true;
        else if (std::strncmp(argv[i], "--process-runs=", 15) == 0) runs = std::max(1, std::atoi(argv[i] + 15));
    }
    if (const char* run = Bench_RunName(argc, argv)) {
        for (size_t k = 0; k < programs.size(); ++k)
            if (programs[k].name == std::string(run)) {
                printf("%s = %.17g\n", run, RunKvl(k));
                return 0;
            }
        fprintf(stderr, "no program %s\n", run);
        return 1;
    }
    // The results must agree before the times mean anything.
    bool agree = true;
    for (size_t k = 0; k < programs.size(); ++k) {
        const ShapedProgram& p = programs[k];
        const double kvl = RunKvl(k);
        agree = Bench_ResultsAgree({{p.name, kvl, RunLua(LuaEntry(p))}}) && agree;
        if (p.luaWhile) agree = Bench_ResultsAgree({{p.name, kvl, RunLua(LuaWhileEntry(p))}}) && agree;
    }
    if (!agree) return 1;
    if (checkOnly) return 0;

    PrintMachine("before");
    if (inProcess) RunInProcess(&argc, argv);
    if (process) RunProcesses(runs);
    PrintMachine("after");
    return 0;
}
