// JSON against python3 in one run, on a structure of about 10 MB of text
// (an array of records with numbers, strings, bools and a nested array):
//   json_stringify  against json.dumps of the same structure; target <= 1.25x
//   json_parse      against json.loads of the same text;      target <= 1.5x
// python's times are its best of three CPU times, measured inside python so
// its start-up is not counted; ours are the best of three CPU times too (the
// spread of the three shows in the repetitions' statistics). "faults" counts
// the page faults of a call.
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/GC.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "Files/StdLib/Json.h"
#include "Platform/MemoryManager.h"

#include "bench/PythonPeer.h"

#include <cstdio>
#include <string>
#include <sys/resource.h>

namespace {

const std::string& Text()
{
    static std::string text = [] {
        std::string t = "[";
        uint64_t seed = 12345;
        auto next = [&seed] { seed = seed * 6364136223846793005ull + 1442695040888963407ull; return seed >> 33; };
        for (int i = 0; t.size() < (10u << 20); ++i) {
            char record[256];
            std::snprintf(record, sizeof record,
                          "%s{\"id\": %d, \"x\": %.3f, \"name\": \"item %llu\", \"alive\": %s, \"tags\": [%llu, %llu, \"t\"]}",
                          i ? ", " : "", i, double(next() % 100000) / 7.0, (unsigned long long)next() % 1000,
                          next() % 2 ? "true" : "false", (unsigned long long)next() % 50, (unsigned long long)next() % 50);
            t += record;
        }
        return t + "]";
    }();
    return text;
}

long MinorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

RValue Call(const char* name, RValue* arg)
{
    int index = -1;
    Function_FindIndex(name, &index);
    RValue result = RValue_Undefined();
    g_CurrentFunction = &g_Functions[index];
    g_Functions[index].handler(result, nullptr, nullptr, 1, arg);
    return result;
}

// One untimed call first: the heaps (our pools and the C heap json-c uses)
// are warm in a running game, as python's are for its best of three.
void WarmUp(const char* name, RValue* arg)
{
    RValue out = Call(name, arg);
    ValueFree(&out);
}

RValue Parsed()
{
    RValue text = RValue_Undefined();
    RValue_SetString(&text, Text().c_str());
    RValue v = Call("json_parse", &text);
    ValueFree(&text);
    return v;
}

void BM_JsonStringify(benchmark::State& st)
{
    RValue v = Parsed();
    WarmUp("json_stringify", &v);
    const long faults = MinorFaults();
    for (auto _ : st) {
        RValue out = Call("json_stringify", &v);
        ValueFree(&out);
    }
    st.counters["faults"] = benchmark::Counter(double(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
    ValueFree(&v);
}

void BM_JsonParse(benchmark::State& st)
{
    RValue text = RValue_Undefined();
    RValue_SetString(&text, Text().c_str());
    WarmUp("json_parse", &text);
    GC_CollectFull();
    const long faults = MinorFaults();
    for (auto _ : st) {
        RValue v = Call("json_parse", &text);
        ValueFree(&v);
        // The structs and arrays go back to the pools through a full
        // collection, timed: python's figure includes freeing its objects.
        GC_CollectFull();
    }
    st.counters["faults"] = benchmark::Counter(double(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
    ValueFree(&text);
}

BENCHMARK(BM_JsonStringify)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    MemoryManager_EnablePools();   // as start-up does: small blocks come from the pools
    Script_SetMainThread();
    Error_Init();
    static const GCWorldRoots noInstances = {[] {}};   // no world: nothing here but structs
    GC_SetWorldRoots(&noInstances);
    Variable_GetOrAddSlot("__bench__");
    Json_InitFunctions();
    Text();
    benchmark::Initialize(&argc, argv);
    CpuTimeRecorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    const std::vector<double> py =
        PythonPeer_BestTimes(Text().data(), Text().size(), "import json\nt=d.decode()\no=json.loads(t)",
                             {"json.dumps(o)", "json.loads(t)"});
    std::printf("\nOur CPU time / python3 json's (%.1f MB of JSON text)\n", double(Text().size()) / (1 << 20));
    PythonPeer_PrintRatios(rec, py, {{"BM_JsonStringify", 1.25}, {"BM_JsonParse", 1.5}});
    return 0;
}
