// string_replace_all over 10 MB of text (ASCII, and mixed Greek, CJK and
// emoji) against Lua 5.4's string.gsub with the same plain pattern; array_sort
// of 10^6 numbers against Lua's table.sort; and array_sort of 10^5 numbers
// with a script comparison function (assembled bytecode run by the
// interpreter) against table.sort with a Lua comparison function; side by
// side in one run, through the C API of an embedded Lua. Prints the ratios
// (ours / Lua; below 1 means faster) after the Google Benchmark table.
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Method.h"
#include "Files/Script/Object.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/Value.h"
#include "Files/Script/VarNames.h"
#include "Files/StdLib/ArrayBuiltins.h"
#include "Files/StdLib/StdLib.h"
#include "Files/StdLib/StringBuiltins.h"
#include "tests/support/Assembler.h"
#include "bench/RatioReporter.h"
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Draws its texts and numbers from one fixed-seed generator, gives the same input to a handler
// taken from the built-in table and to a Lua state, and times both under Google Benchmark. main
// sets up the script runtime first and then builds the inputs, since a failed name lookup ends the
// process and the generator's state carries over from one input to the next. The sort rows refill
// their array before each timed pass because the sort works in place. At the end main pairs the
// collected times by row name to form the ratios.
uint64_t g_rng = 0x2545F4914F6CDD1Dull;
// A 64-bit xorshift step. The state must never be zero, as zero would map to itself for good; a
// non-zero seed cannot reach it, because each of the three steps is reversible.
uint64_t Next()
{
    g_rng ^= g_rng << 13;
    g_rng ^= g_rng >> 7;
    g_rng ^= g_rng << 17;
    return g_rng;
}

// About 10 MB of words; one word in 40 is the needle.
std::string MakeText(bool multibyte)
{
    static const char* ascii[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "lorem", "ipsum"};
    static const char* mixed[] = {"\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1", "\xE4\xB8\xAD\xE6\x96\x87", "caf\xC3\xA9",
                                  "\xF0\x9F\x98\x80", "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82", "word",
                                  "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "na\xC3\xAFve"};
    std::string s;
    // 10 << 20 is 10,485,760 bytes. The loop stops at the first word that reaches this size, so
    // the text may run a few bytes past it.
    s.reserve(10u << 20);
    while (s.size() < (10u << 20)) {
        // One draw decides both questions: r = 40 gives the needle, r = 43 gives ascii[3] ("fox")
        // or mixed[3]. Multiples of 40 would otherwise land on entry 0 of either table, so that
        // word comes up a little less often than the others.
        uint64_t r = Next();
        if (r % 40 == 0) s += "needle";
        else if (multibyte) s += mixed[r % (sizeof mixed / sizeof *mixed)];
        else s += ascii[r % (sizeof ascii / sizeof *ascii)];
        s += ' ';
    }
    return s;
}

// The first call builds both texts, the ASCII one first, whichever is asked for. Later calls only
// return a reference, so the pointers taken from it stay valid for the whole run.
const std::string& Text(bool multibyte)
{
    static std::string a = MakeText(false), m = MakeText(true);
    return multibyte ? m : a;
}

// Fetches a built-in by its script name. A missing name ends the process with code 1 rather than
// skipping the row, so the runtime setup in main has to come first.
BuiltinHandler Handler(const char* name)
{
    int index = -1;
    if (!Function_FindIndex(name, &index)) {
        std::fprintf(stderr, "built-in %s is not registered\n", name);
        std::exit(1);
    }
    return g_Functions[index].handler;
}

void ReplaceOurs(benchmark::State& st, bool multibyte)
{
    BuiltinHandler replaceAll = Handler("string_replace_all");
    RValue args[3];
    for (RValue& a : args) a.flags = 0;
    RValue_InitString(&args[0], Text(multibyte).c_str());
    RValue_InitString(&args[1], "needle");
    RValue_InitString(&args[2], "pin");
    size_t out = 0;
    for (auto _ : st) {
        // A pass covers the call, the length scan and the release of the result. Freeing inside
        // the loop keeps the 10 MB results from piling up over the iterations.
        RValue result = RValue_Undefined();
        replaceAll(result, nullptr, nullptr, 3, args);
        out = std::strlen(RValue_StringText(&result));
        ValueFree(&result);
    }
    for (RValue& a : args) ValueFree(&a);
    // Both sides report this counter, so equal values show that they replaced the same matches:
    // each "needle" turned into "pin" makes the text 3 bytes shorter.
    st.counters["out_bytes"] = (double)out;
    st.SetBytesProcessed(st.iterations() * (int64_t)Text(multibyte).size());
}

// Compiles the chunk once and runs it in each pass. gsub returns the new string and a match count;
// the chunk's single local keeps the string and drops the count.
void ReplaceLua(benchmark::State& st, bool multibyte)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushlstring(L, Text(multibyte).data(), Text(multibyte).size());
    lua_setglobal(L, "text");
    // "needle" has no magic characters: the pattern is the plain text.
    luaL_loadstring(L, "local r = string.gsub(text, 'needle', 'pin') return #r");
    size_t out = 0;
    for (auto _ : st) {
        // lua_call consumes the function it calls, so a copy is pushed and the compiled chunk
        // stays at the top of the stack for the next pass. Popping the one result restores that
        // state.
        lua_pushvalue(L, -1);
        lua_call(L, 0, 1);
        out = (size_t)lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    lua_close(L);
    st.counters["out_bytes"] = (double)out;
    st.SetBytesProcessed(st.iterations() * (int64_t)Text(multibyte).size());
}

const std::vector<double>& SortInput()
{
    static std::vector<double> v = [] {
        std::vector<double> r;
        // The shift leaves 53 random bits, which a double holds exactly. Scaling by 2^-30 gives
        // values from 0 up to, but not including, 2^23 = 8,388,608, with fractions.
        for (int i = 0; i < 1000000; ++i) r.push_back(double(Next() >> 11) * 0x1.0p-30);
        return r;
    }();
    return v;
}

void SortOurs(benchmark::State& st)
{
    BuiltinHandler sort = Handler("array_sort");
    const std::vector<double>& in = SortInput();
    RValue args[2];
    RValue_InitArray(&args[0]);
    // The elements are written by index below, so the room and the length are set by hand first.
    // The refill loop then writes every slot before the sort reads it.
    Array_Reserve(args[0].arr, (int)in.size());
    args[0].arr->length = (int)in.size();
    // true asks for ascending order, which the check after the loop relies on.
    args[1] = RValue_Bool(true);
    for (auto _ : st) {
        // The sort leaves the array in order, so without a refill later passes would time sorted
        // input. The pause keeps the refill out of the measurement.
        st.PauseTiming();
        for (size_t i = 0; i < in.size(); ++i) args[0].arr->elements[i] = RValue_Number(in[i]);
        st.ResumeTiming();
        RValue result = RValue_Undefined();
        sort(result, nullptr, nullptr, 2, args);
        benchmark::DoNotOptimize(args[0].arr->elements);
    }
    // Values within the math epsilon of each other count as equal: either order is sorted.
    bool sorted = true;
    // Looks at what the last pass left. With the tolerance, 5.000005 before 5.0 passes and 5.00002
    // before 5.0 fails.
    for (int i = 1; i < args[0].arr->length; ++i)
        sorted &= args[0].arr->elements[i - 1].real <= args[0].arr->elements[i].real + 0.00001;
    if (!sorted) st.SkipWithError("array_sort left the array unsorted");
    ValueFree(&args[0]);
}

void SortLua(benchmark::State& st)
{
    const std::vector<double>& in = SortInput();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_getglobal(L, "table");
    lua_getfield(L, -1, "sort");   // stack: table library, table.sort
    lua_createtable(L, (int)in.size(), 0);   // the array, refilled each time
    for (auto _ : st) {
        st.PauseTiming();
        for (size_t i = 0; i < in.size(); ++i) {
            // lua_rawseti pops the number and stores it in the table, which sits at -2 while the
            // number is on top. Lua arrays start at 1, hence i + 1.
            lua_pushnumber(L, in[i]);
            lua_rawseti(L, -2, (lua_Integer)i + 1);
        }
        st.ResumeTiming();
        // With library, sort, array on the stack, the first push copies sort; that shifts the
        // array to -2, so the same index then copies the array. The call consumes both copies.
        lua_pushvalue(L, -2);
        lua_pushvalue(L, -2);
        lua_call(L, 1, 0);
    }
    lua_close(L);
}

// The comparison function as a script: descending(a, b) = b - a.
const char* kComparator = R"(
.code descending args=2
    push.v     arg.$argument1$
    push.v     arg.$argument0$
    sub.v.v
    ret.v
)";

void SortScriptOurs(benchmark::State& st)
{
    // Static, so the script is assembled once even though the benchmark library may call this
    // function several times while it settles on an iteration count.
    static std::unique_ptr<LoadedProgram> program = Assembler_Load(Assembler_Assemble(kComparator));
    BuiltinHandler sort = Handler("array_sort");
    const std::vector<double>& all = SortInput();
    // Whole numbers: the comparison's result is truncated to an integer, so
    // values less than 1 apart would count as equal.
    std::vector<double> in(all.begin(), all.begin() + 100000);
    for (double& d : in) d = std::floor(d);
    RValue args[2];
    RValue_InitArray(&args[0]);
    Array_Reserve(args[0].arr, (int)in.size());
    args[0].arr->length = (int)in.size();
    args[1] = RValue_Undefined();
    // The second argument is now a callable made from the script function's index, where SortOurs
    // passes a bool.
    Method_MakeForIndex(&args[1], program->FunctionIndex("descending"));
    for (auto _ : st) {
        st.PauseTiming();
        for (size_t i = 0; i < in.size(); ++i) args[0].arr->elements[i] = RValue_Number(in[i]);
        st.ResumeTiming();
        RValue result = RValue_Undefined();
        sort(result, nullptr, nullptr, 2, args);
    }
    bool sorted = true;
    // The order is descending: for a = 3 and b = 7 the script returns 7 - 3 = 4, and a positive
    // result puts b first. Whole numbers need no tolerance, and >= lets duplicates pass.
    for (int i = 1; i < args[0].arr->length; ++i)
        sorted &= args[0].arr->elements[i - 1].real >= args[0].arr->elements[i].real;
    if (!sorted) st.SkipWithError("array_sort left the array unsorted");
    ValueFree(&args[0]);
}

void SortScriptLua(benchmark::State& st)
{
    const std::vector<double>& all = SortInput();
    // Whole numbers: the comparison's result is truncated to an integer, so
    // values less than 1 apart would count as equal.
    std::vector<double> in(all.begin(), all.begin() + 100000);
    for (double& d : in) d = std::floor(d);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_getglobal(L, "table");
    lua_getfield(L, -1, "sort");
    luaL_dostring(L, "return function(a, b) return a > b end");   // stack: table, sort, comparator
    lua_createtable(L, (int)in.size(), 0);
    for (auto _ : st) {
        st.PauseTiming();
        for (size_t i = 0; i < in.size(); ++i) {
            lua_pushnumber(L, in[i]);
            lua_rawseti(L, -2, (lua_Integer)i + 1);
        }
        st.ResumeTiming();
        // The stack holds table, sort, comparator, array. Pushing sort (-3) moves the array to -2,
        // and pushing the array moves the comparator to -4, which gives the call sort(array,
        // comparator). The comparator's strict > returns false for equal values, as table.sort
        // requires.
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -2);
        lua_pushvalue(L, -4);
        lua_call(L, 2, 0);
    }
    lua_close(L);
}

}  // namespace

int main(int argc, char** argv)
{
    // The runtime and its function table are set up before any row runs, because the rows look up
    // their handlers by name.
    Script_SetMainThread();
    Error_Init();
    Variable_GetOrAddSlot("__bench__");
    Interpreter_InitFunctions();
    g_GlobalInstance = Struct_New();
    Math_InitFunctions();
    // These calls fix the order in which the inputs draw from the generator. Without them a
    // command-line filter that skips some rows would change the data of the others.
    Text(false);
    Text(true);
    SortInput();

    benchmark::RegisterBenchmark("replace_all/ascii/vantor", [](benchmark::State& s) { ReplaceOurs(s, false); });
    benchmark::RegisterBenchmark("replace_all/ascii/lua_gsub", [](benchmark::State& s) { ReplaceLua(s, false); });
    benchmark::RegisterBenchmark("replace_all/utf8/vantor", [](benchmark::State& s) { ReplaceOurs(s, true); });
    benchmark::RegisterBenchmark("replace_all/utf8/lua_gsub", [](benchmark::State& s) { ReplaceLua(s, true); });
    benchmark::RegisterBenchmark("sort_1e6/vantor", SortOurs);
    benchmark::RegisterBenchmark("sort_1e6/lua_table_sort", SortLua);
    benchmark::RegisterBenchmark("sort_1e5_script_comparator/vantor", SortScriptOurs);
    benchmark::RegisterBenchmark("sort_1e5_script_comparator/lua_table_sort", SortScriptLua);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // A row that did not run, for example because of a filter, reads as 0 here, and the loop below
    // then leaves its ratio out. Times of 20 for ours and 40 for Lua print 0.50.
    auto t = [&](const std::string& k) { return reporter.times.count(k) ? reporter.times[k] : 0.0; };
    std::printf("\nRatios (time of ours / time of Lua 5.4; below 1.00 is faster)\n");
    const char* rows[][3] = {
        {"string_replace_all, 10 MB ASCII", "replace_all/ascii/vantor", "replace_all/ascii/lua_gsub"},
        {"string_replace_all, 10 MB UTF-8", "replace_all/utf8/vantor", "replace_all/utf8/lua_gsub"},
        {"array_sort, 10^6 numbers", "sort_1e6/vantor", "sort_1e6/lua_table_sort"},
        {"array_sort, 10^5, script comparator", "sort_1e5_script_comparator/vantor",
         "sort_1e5_script_comparator/lua_table_sort"},
    };
    for (auto& r : rows)
        if (t(r[1]) > 0 && t(r[2]) > 0) std::printf("%-34s %6.2f\n", r[0], t(r[1]) / t(r[2]));
    benchmark::Shutdown();
    return 0;
}
