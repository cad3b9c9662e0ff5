// ds_map insert and find with string and number keys, side by side with
// std::unordered_map and Lua 5.4 tables (driven through the C API), and the
// list sort of 10^6 numbers against std::sort, in one run. Prints the ratios
// (ours / peer; below 1 means faster) after the Google Benchmark table.
#include "Files/Script/Value.h"
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/DsSort.h"
#include "bench/MallocAllocator.h"
#include "bench/RatioReporter.h"
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <string_view>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using PeerString = std::basic_string<char, std::char_traits<char>, MallocAllocator<char>>;
// The standard library's string hashes do not have to cover a string with a custom allocator, so
// the characters are hashed through a string_view. This yields the value std::hash gives a
// std::string with the same text, so the peer is measured with the library's own string hash.
struct PeerStringHash {
    size_t operator()(const PeerString& s) const { return std::hash<std::string_view>()(std::string_view(s)); }
};
using StrMap = std::unordered_map<PeerString, double, PeerStringHash, std::equal_to<PeerString>,
                                  MallocAllocator<std::pair<const PeerString, double>>>;
using NumMap = std::unordered_map<double, double, std::hash<double>, std::equal_to<double>,
                                  MallocAllocator<std::pair<const double, double>>>;

// The same keys for every implementation: "key<n>" texts and scattered doubles.
struct Keys {
    std::vector<std::string> text;
    std::vector<double> number;
    // Built once with the keys, so the ds_map benchmarks time no string creation. The fill and
    // find loops take values from here without releasing them; the destructor does that.
    std::vector<RValue> textValues;    // string values for the ds_map
    explicit Keys(int n)
    {
        // A fixed non-zero seed gives the same keys on every run. Zero would be fatal to this
        // shift-and-xor generator, because it could never leave that state.
        uint64_t x = 88172645463325252ull;
        for (int i = 0; i < n; ++i) {
            x ^= x << 13; x ^= x >> 7; x ^= x << 17;
            // The index after the underscore makes each text unique even when two remainders
            // agree, so n insertions give n entries. At the largest size a key has at most 3 + 11
            // + 1 + 6 = 21 characters.
            text.push_back("key" + std::to_string(x % 100000000000ull) + "_" + std::to_string(i));
            // The shift leaves 53 bits, which a double holds exactly. Scaling by 2^-20 puts the
            // number below 2^33 with a fractional part, so the keys do not form a run of small
            // integers that a Lua table could keep in its array part.
            number.push_back(double(x >> 11) * 0x1.0p-20 + i);
        }
        for (const std::string& s : text) {
            RValue v;
            v.flags = 0;
            RValue_InitString(&v, s.c_str());
            textValues.push_back(v);
        }
    }
    ~Keys() { for (RValue& v : textValues) ValueRelease(&v); }
};

// Builds the keys for a size on the first request and keeps them until the process ends, so
// returned references stay valid. main asks for every size before the benchmarks run, which keeps
// key generation out of their times. The cache has no lock, so calls must come from one thread.
const Keys& KeysFor(int n)
{
    static std::map<int, Keys*> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, new Keys(n)).first;
    return *it->second;
}

// ---------------------------------------------------------------------------
void FillDs(CDsMap& m, const Keys& k, int n, bool text)
{
    for (int i = 0; i < n; ++i) {
        RValue key = text ? k.textValues[size_t(i)] : RValue_Number(k.number[size_t(i)]);
        RValue value = RValue_Number(i);
        m.Add(&key, &value);
    }
}

// The timed part covers constructing an empty map and growing it to n entries. The map is on the
// heap so that its destruction can be placed inside the paused section.
void DsInsert(benchmark::State& st, bool text)
{
    int n = int(st.range(0));
    const Keys& k = KeysFor(n);
    for (auto _ : st) {
        CDsMap* m = new CDsMap();
        FillDs(*m, k, n, text);
        st.PauseTiming();
        delete m;
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * n);
}

// The map is filled once, outside the timed loop, and each lookup is for a key that was inserted,
// in insertion order. Misses are not measured.
void DsFind(benchmark::State& st, bool text)
{
    int n = int(st.range(0));
    const Keys& k = KeysFor(n);
    CDsMap m;
    FillDs(m, k, n, text);
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            RValue key = text ? k.textValues[size_t(i)] : RValue_Number(k.number[size_t(i)]);
            // The result is dereferenced unchecked, which relies on FillDs having inserted this
            // same key.
            sum += m.Find(&key)->value.real;
        }
        // Without a visible use of the sum the compiler could drop the lookups.
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * n);
}

// Needs at least range(0) elements in keys. Nothing is reserved beforehand, so rehashing while the
// map grows is part of the time, as is the copy emplace makes of each key.
template <typename Map, typename Key>
void StdInsert(benchmark::State& st, const std::vector<Key>& keys)
{
    int n = int(st.range(0));
    for (auto _ : st) {
        Map* m = new Map();
        for (int i = 0; i < n; ++i) m->emplace(keys[size_t(i)], double(i));
        st.PauseTiming();
        delete m;
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * n);
}

template <typename Map, typename Key>
void StdFind(benchmark::State& st, const std::vector<Key>& keys)
{
    int n = int(st.range(0));
    Map m;
    for (int i = 0; i < n; ++i) m.emplace(keys[size_t(i)], double(i));
    for (auto _ : st) {
        double sum = 0;
        // Dereferencing the iterator is valid only because all n keys were inserted above; a
        // missing key would give end().
        for (int i = 0; i < n; ++i) sum += m.find(keys[size_t(i)])->second;
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * n);
}

// Lua: one table in the registry-free stack slot 1; keys pushed as a script
// would index the table (strings are interned by lua_pushlstring).
void LuaPushKey(lua_State* L, const Keys& k, int i, bool text)
{
    if (text) lua_pushlstring(L, k.text[size_t(i)].data(), k.text[size_t(i)].size());
    else lua_pushnumber(L, k.number[size_t(i)]);
}

// One Lua state serves all iterations, and each iteration fills a fresh table without
// preallocating it.
void LuaInsert(benchmark::State& st, bool text)
{
    int n = int(st.range(0));
    const Keys& k = KeysFor(n);
    lua_State* L = luaL_newstate();
    for (auto _ : st) {
        lua_newtable(L);
        for (int i = 0; i < n; ++i) {
            LuaPushKey(L, k, i, text);
            lua_pushnumber(L, i);
            // With key and value pushed, the table sits at -3. The call pops both, so the stack is
            // back to the table alone for the next key, and being raw it looks up no metamethods.
            lua_rawset(L, -3);
        }
        st.PauseTiming();
        lua_pop(L, 1);
        // Popping only drops the reference. The full collection frees the table and its key
        // strings while the clock is stopped, so the next iteration does not inherit them.
        lua_gc(L, LUA_GCCOLLECT, 0);
        st.ResumeTiming();
    }
    lua_close(L);
    st.SetItemsProcessed(st.iterations() * n);
}

// The table stays on the stack throughout, which keeps it and its keys alive. Pushing a text key
// therefore finds the string already interned, but hashing it again is still part of each timed
// lookup.
void LuaFind(benchmark::State& st, bool text)
{
    int n = int(st.range(0));
    const Keys& k = KeysFor(n);
    lua_State* L = luaL_newstate();
    lua_newtable(L);
    for (int i = 0; i < n; ++i) {
        LuaPushKey(L, k, i, text);
        lua_pushnumber(L, i);
        lua_rawset(L, -3);
    }
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            LuaPushKey(L, k, i, text);
            // The key on top is replaced by its value, with the table just below. The pop that
            // follows restores the stack; without it the loop would run past the slots Lua
            // guarantees.
            lua_rawget(L, -2);
            sum += lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        benchmark::DoNotOptimize(sum);
    }
    lua_close(L);
    st.SetItemsProcessed(st.iterations() * n);
}

// ---------------------------------------------------------------------------
// Sorting 10^6 numbers: the list sort (stable merge sort over 16-byte values
// with the epsilon comparison) against std::sort and std::stable_sort of doubles.
const std::vector<double>& SortInput()
{
    static std::vector<double> v = [] {
        std::vector<double> r;
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 1000000; ++i) {
            x ^= x << 13; x ^= x >> 7; x ^= x << 17;
            // 53 random bits scaled by 2^-40 give values from 0 up to 2^13 = 8192, so a million of
            // them lie about 0.008 apart on average.
            r.push_back(double(x >> 11) * 0x1.0p-40);
        }
        return r;
    }();
    return v;
}

void SortDsList(benchmark::State& st)
{
    const std::vector<double>& in = SortInput();
    std::vector<RValue> values(in.size());
    for (auto _ : st) {
        st.PauseTiming();
        // The sort works in place, so the unsorted input is restored before each iteration with
        // the clock stopped. Otherwise every iteration after the first would sort sorted data.
        for (size_t i = 0; i < in.size(); ++i) values[i] = RValue_Number(in[i]);
        st.ResumeTiming();
        DsSort_Values(values.data(), int(values.size()), 1);
        benchmark::DoNotOptimize(values.data());
    }
}

void SortDsListMixed(benchmark::State& st)   // one string among the numbers: the general comparison
{
    const std::vector<double>& in = SortInput();
    std::vector<RValue> values(in.size());
    RValue text;
    text.flags = 0;
    RValue_InitString(&text, "text");
    for (auto _ : st) {
        st.PauseTiming();
        for (size_t i = 0; i < in.size(); ++i) values[i] = RValue_Number(in[i]);
        // The string replaces the middle number, at index 500000, so the element count stays at
        // 10^6. The same value is put back each iteration and released once after the loop.
        values[in.size() / 2] = text;
        st.ResumeTiming();
        DsSort_Values(values.data(), int(values.size()), 1);
        benchmark::DoNotOptimize(values.data());
    }
    ValueRelease(&text);
}

void SortStd(benchmark::State& st)
{
    const std::vector<double>& in = SortInput();
    std::vector<double> v;
    for (auto _ : st) {
        st.PauseTiming();
        v = in;
        st.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}

// The closer peer for the list sort, since both keep equal elements in order.
void SortStdStable(benchmark::State& st)
{
    const std::vector<double>& in = SortInput();
    std::vector<double> v;
    for (auto _ : st) {
        st.PauseTiming();
        v = in;
        st.ResumeTiming();
        std::stable_sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes = { 1000, 10000, 100000, 1000000 };
    // Static storage lets the benchmark lambdas use these two maps without capturing them.
    static std::map<int, std::vector<PeerString>> textKeys;
    static std::map<int, std::vector<double>> numberKeys;
    for (int n : sizes) {
        for (const std::string& t : KeysFor(n).text) textKeys[n].push_back(PeerString(t.data(), t.size()));
        numberKeys[n] = KeysFor(n).number;
    }
    for (const char* op : { "insert", "find" }) {
        bool find = op[0] == 'f';
        for (int kt = 0; kt < 2; ++kt) {
            bool text = kt == 0;
            const char* kn = text ? "string" : "number";
            for (int n : sizes) {
                std::string tail = std::string("/") + op + "/" + kn;
                // Captures are by value because the lambdas run only after these loops have ended.
                auto* b1 = benchmark::RegisterBenchmark(("ds_map" + tail).c_str(), [find, text](benchmark::State& s) {
                    find ? DsFind(s, text) : DsInsert(s, text);
                });
                auto* b2 = benchmark::RegisterBenchmark(("unordered_map" + tail).c_str(), [find, text, n](benchmark::State& s) {
                    if (text) find ? StdFind<StrMap>(s, textKeys[n]) : StdInsert<StrMap>(s, textKeys[n]);
                    else find ? StdFind<NumMap>(s, numberKeys[n]) : StdInsert<NumMap>(s, numberKeys[n]);
                });
                auto* b3 = benchmark::RegisterBenchmark(("lua_table" + tail).c_str(), [find, text](benchmark::State& s) {
                    find ? LuaFind(s, text) : LuaInsert(s, text);
                });
                // Arg(n) reaches the functions as range(0) and appends the size to the name, as in
                // "ds_map/insert/string/1000", the form the ratio table looks up.
                for (auto* b : { b1, b2, b3 }) b->Arg(n)->Unit(benchmark::kMicrosecond)->MinTime(0.2);
            }
        }
    }
    using SortFn = void (*)(benchmark::State&);
    const std::pair<const char*, SortFn> sorts[] = { { "sort/ds_list", SortDsList },
                                                     { "sort/ds_list_mixed", SortDsListMixed },
                                                     { "sort/std_sort", SortStd },
                                                     { "sort/std_stable_sort", SortStdStable } };
    for (const auto& [name, fn] : sorts) benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->MinTime(0.5);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios (time of ours / time of peer; below 1.00 is faster)\n");
    std::printf("%-24s %10s %16s %12s\n", "case", "keys", "vs unordered_map", "vs Lua 5.4");
    for (const char* op : { "insert", "find" })
        for (const char* kn : { "string", "number" })
            for (int n : sizes) {
                std::string tail = std::string("/") + op + "/" + kn + "/" + std::to_string(n);
                // Gives 0 for a benchmark with no recorded time, for example one excluded by a
                // command-line filter. The row is then skipped instead of dividing by zero.
                auto get = [&](const char* impl) {
                    auto it = reporter.times.find(impl + tail);
                    return it == reporter.times.end() ? 0.0 : it->second;
                };
                double ds = get("ds_map"), st = get("unordered_map"), lua = get("lua_table");
                if (ds <= 0 || st <= 0 || lua <= 0) continue;
                std::printf("%-24s %10d %16.2f %12.2f\n", (std::string(op) + " " + kn).c_str(), n, ds / st, ds / lua);
            }
    // The count check comes first because operator[] would insert an entry for an absent name.
    auto t = [&](const char* k) { return reporter.times.count(k) ? reporter.times[k] : 0.0; };
    if (t("sort/std_sort") > 0) {
        std::printf("sort 10^6 numbers: ds_list / std::sort %.2f, ds_list / std::stable_sort %.2f, "
                    "mixed ds_list / std::sort %.2f\n",
                    t("sort/ds_list") / t("sort/std_sort"), t("sort/ds_list") / t("sort/std_stable_sort"),
                    t("sort/ds_list_mixed") / t("sort/std_sort"));
    }
    benchmark::Shutdown();
    return 0;
}
