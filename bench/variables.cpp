// Variable access by slot id (instance members, built-in fields, globals) and
// NameMap lookups by name, each beside std::unordered_map doing the same job
// in the same run. Prints the ratio ours / std for each pair (below 1 = faster).
#include "Files/Script/Error.h"
#include "Files/Script/NameMap.h"
#include "Files/Script/Object.h"
#include "Files/Script/VariableAccess.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/Instance.h"
#include "Files/World/ObjectType.h"
#include "Files/World/VariableTargets.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kVars = 64;    // user variables per instance
constexpr int kNames = 400;  // names in the name maps (about a game's variable count)

struct World {
    CInstance* inst = nullptr;
    std::vector<int> slots;
    std::vector<std::string> names;        // long: "some_variable_name_N"
    std::vector<std::string> shortNames;   // identifiers of typical length: "hp3", "speed17"
    NameMap* map = nullptr;
    NameMap* shortMap = nullptr;
    World()
    {
        // Runtime setup comes first because the rest of the constructor already creates slots,
        // objects and an instance. It runs on the thread that first calls W().
        Script_SetMainThread();
        Error_Init();
        BuiltinVariables_Init();
        VarNames_Init(0, kNames + 8);
        VariableTargets_InitWorldHooks();
        ObjectTable_Init();
        ObjectTable_Insert(0, new CObjectType(0));
        inst = new CInstance(0, 0, 100001, 0, true);
        for (int i = 0; i < kVars; ++i) {
            // The ids returned for "v0" to "v63" serve three times: for the instance members, for
            // the globals and as keys of the std maps, so both sides of a pair look up the same
            // numbers.
            slots.push_back(Variable_GetOrAddSlot(("v" + std::to_string(i)).c_str()));
            RValue v = RValue_Number(i);
            VariableAccess_SetVariable(inst, slots.back(), ARRAY_INDEX_NONE, &v);
        }
        // The global object has to exist before the Variable_SetGlobal calls below store into it.
        g_GlobalInstance = CScriptObject::Alloc(kVars);
        for (int i = 0; i < kVars; ++i) {
            RValue v = RValue_Number(i);
            Variable_SetGlobal(slots[size_t(i)], ARRAY_INDEX_NONE, &v);
        }
        map = NameMap_Create(8);
        // The names share a 19-character prefix and differ only in the number, so comparing two of
        // them passes over the prefix first. For i = 3 the name ends in 23757; the largest
        // product, 399 * 7919 = 3,159,681, fits an int.
        for (int i = 0; i < kNames; ++i) names.push_back("some_variable_name_" + std::to_string(i * 7919));
        // Inserting starts only once the vector is complete. A push_back after a c_str() call
        // could reallocate the vector and move the characters of short strings stored inside the
        // string objects.
        for (int i = 0; i < kNames; ++i) NameMap_Insert(map, names[size_t(i)].c_str(), i);
        static const char* const stems[] = {"hp", "speed", "target", "state", "timer", "dir", "owner", "count"};
        shortMap = NameMap_Create(8);
        // The appended i keeps names distinct although the stems repeat every 8: i = 17 picks
        // stems[1] and gives "speed17", i = 9 gives "speed9".
        for (int i = 0; i < kNames; ++i) shortNames.push_back(stems[i % 8] + std::to_string(i));
        for (int i = 0; i < kNames; ++i) NameMap_Insert(shortMap, shortNames[size_t(i)].c_str(), i);
    }
};
World& W()
{
    // Built on the first call, which comes from the first benchmark that runs, before its timed
    // loop begins. Later benchmarks share the same world, including values that earlier ones
    // wrote.
    static World w;
    return w;
}

// ---- instance members by slot id --------------------------------------

void Ours_InstanceGet(benchmark::State& state)
{
    World& w = W();
    RValue out = RValue_Undefined();
    double sum = 0;
    for (auto _ : state) {
        for (int s : w.slots) {
            // Members start as 0 to 63, but Ours_InstanceSet writes to the same instance, so sum
            // depends on which benchmarks ran before. It only keeps the reads alive and is not
            // checked.
            VariableAccess_GetVariable(w.inst, s, ARRAY_INDEX_NONE, &out, false, false);
            sum += out.real;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kVars);
}
void Std_InstanceGet(benchmark::State& state)
{
    World& w = W();
    std::unordered_map<int, RValue> members;
    // Filled before timing with the same slot ids, so each find in the loop succeeds. The map is
    // local and is rebuilt whenever the library calls the function again to settle the iteration
    // count.
    for (int i = 0; i < kVars; ++i) members[w.slots[size_t(i)]] = RValue_Number(i);
    RValue out = RValue_Undefined();
    double sum = 0;
    for (auto _ : state) {
        for (int s : w.slots) {
            auto it = members.find(s);
            if (it != members.end()) ValueCopy(&out, &it->second);
            sum += out.real;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kVars);
}

void Ours_InstanceSet(benchmark::State& state)
{
    World& w = W();
    RValue v = RValue_Number(1);
    for (auto _ : state) {
        for (int s : w.slots) {
            // Changing v before each store gives each slot a new value: the first pass writes 2 to
            // the first slot and 65 to the last.
            v.real += 1;
            VariableAccess_SetVariable(w.inst, s, ARRAY_INDEX_NONE, &v);
        }
    }
    state.SetItemsProcessed(state.iterations() * kVars);
}
void Std_InstanceSet(benchmark::State& state)
{
    World& w = W();
    std::unordered_map<int, RValue> members;
    for (int i = 0; i < kVars; ++i) members[w.slots[size_t(i)]] = RValue_Number(i);
    RValue v = RValue_Number(1);
    for (auto _ : state) {
        for (int s : w.slots) {
            v.real += 1;
            // operator[] would insert a missing key, but the ids were all added above, so the loop
            // measures lookup and copy without allocating nodes.
            ValueCopy(&members[s], &v);
        }
    }
    benchmark::DoNotOptimize(members);
    state.SetItemsProcessed(state.iterations() * kVars);
}

// ---- built-in instance variable (x) by slot id ---------------------------

void Ours_BuiltinGet(benchmark::State& state)
{
    World& w = W();
    RValue out = RValue_Undefined();
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kVars; ++i) {
            // Slot id 0 is read 64 times per pass, so the item count matches the benchmarks that
            // walk the slots.
            VariableAccess_GetVariable(w.inst, 0, ARRAY_INDEX_NONE, &out, false, false);
            sum += out.real;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kVars);
}
void Std_BuiltinGet(benchmark::State& state)
{
    World& w = W();
    // The map holds pointers into the shared instance, so a lookup ends in a load from the live
    // field, which RValue_Number then widens from float to double. Key 0 is present, so the loop
    // can dereference find(0) unchecked.
    std::unordered_map<int, float*> fields{{0, &w.inst->x}, {1, &w.inst->y}};
    RValue out = RValue_Undefined();
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kVars; ++i) {
            out = RValue_Number(*fields.find(0)->second);
            sum += out.real;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kVars);
}

// ---- globals by slot id ------------------------------------------------

void Ours_GlobalGet(benchmark::State& state)
{
    World& w = W();
    RValue out = RValue_Undefined();
    double sum = 0;
    for (auto _ : state) {
        for (int s : w.slots) {
            Variable_GetGlobal(s, ARRAY_INDEX_NONE, &out, false, false);
            sum += out.real;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kVars);
}
void Ours_GlobalSet(benchmark::State& state)
{
    World& w = W();
    RValue v = RValue_Number(1);
    for (auto _ : state) {
        for (int s : w.slots) {
            v.real += 1;
            Variable_SetGlobal(s, ARRAY_INDEX_NONE, &v);
        }
    }
    state.SetItemsProcessed(state.iterations() * kVars);
}

// ---- names ---------------------------------------------------------------

struct StringHash {
    using is_transparent = void;
    // is_transparent here, together with std::equal_to<>, lets find take a string_view directly.
    // Without both, a lookup would have to build a std::string key first.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

void Ours_NameFind(benchmark::State& state)
{
    World& w = W();
    long sum = 0;
    // The result of NameMap_Find is dereferenced unchecked, which holds because World inserted
    // each of these names. Values are the indices, so a pass adds 79,800 to sum.
    for (auto _ : state)
        for (const std::string& n : w.names) sum += NameMap_Find(w.map, n.c_str())->value;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kNames);
}
void Std_NameFind(benchmark::State& state)
{
    World& w = W();
    std::unordered_map<std::string, int, StringHash, std::equal_to<>> map;
    for (int i = 0; i < kNames; ++i) map.emplace(w.names[size_t(i)], i);
    long sum = 0;
    // Building the view from c_str() discards the known length and measures it again, so the std
    // lookup starts from a bare C string just as NameMap_Find does.
    for (auto _ : state)
        for (const std::string& n : w.names) sum += map.find(std::string_view(n.c_str()))->second;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kNames);
}

void Ours_ShortNameFind(benchmark::State& state)
{
    World& w = W();
    long sum = 0;
    for (auto _ : state)
        for (const std::string& n : w.shortNames) sum += NameMap_Find(w.shortMap, n.c_str())->value;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kNames);
}
void Std_ShortNameFind(benchmark::State& state)
{
    World& w = W();
    std::unordered_map<std::string, int, StringHash, std::equal_to<>> map;
    for (int i = 0; i < kNames; ++i) map.emplace(w.shortNames[size_t(i)], i);
    long sum = 0;
    for (auto _ : state)
        for (const std::string& n : w.shortNames) sum += map.find(std::string_view(n.c_str()))->second;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kNames);
}

BENCHMARK(Ours_InstanceGet);
BENCHMARK(Std_InstanceGet);
BENCHMARK(Ours_InstanceSet);
BENCHMARK(Std_InstanceSet);
BENCHMARK(Ours_BuiltinGet);
BENCHMARK(Std_BuiltinGet);
BENCHMARK(Ours_GlobalGet);
// Registered a second time under another name, so that Finalize finds a peer for Ours_GlobalGet:
// the std side of a global read is the same int-keyed map lookup.
BENCHMARK(Std_InstanceGet)->Name("Std_GlobalGet");
BENCHMARK(Ours_GlobalSet);
BENCHMARK(Std_InstanceSet)->Name("Std_GlobalSet");
BENCHMARK(Ours_NameFind);
BENCHMARK(Std_NameFind);
BENCHMARK(Ours_ShortNameFind);
BENCHMARK(Std_ShortNameFind);

// Collects the time per iteration of every run and prints ours / std.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Times are per iteration, not per element. The ratio still holds because both members of
        // a pair process the same number of items per iteration. Runs with the same name overwrite
        // each other.
        for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    // Ratios wait until here because both halves of a pair are known only after the last run.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nratio ours / std::unordered_map (below 1 = ours faster)\n");
        for (const auto& [name, t] : times) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (name.rfind("Ours_", 0) != 0) continue;
            // Dropping the five characters of "Ours_" turns "Ours_NameFind" into "Std_NameFind".
            // Pairing rests on the names alone, so a renamed benchmark without its twin silently
            // loses its ratio line.
            auto peer = times.find("Std_" + name.substr(5));
            if (peer != times.end() && peer->second > 0)
                std::printf("  %-16s %6.2f\n", name.substr(5).c_str(), t / peer->second);
        }
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The world is not set up in main; the first benchmark body to call W() does it, so a run that
    // executes no benchmark never starts the runtime.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
