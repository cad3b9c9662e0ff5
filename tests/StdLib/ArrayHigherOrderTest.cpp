// Array built-ins that call functions: find, any, all, foreach, reduce,
// filter, map, copy_while, create_ext and sort with a comparison function.
// The functions are native methods recording their calls; some raise, some
// change the array they are walking.
#include "BuiltinFixture.h"

#include "Files/Script/Method.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the array built-ins that take a function through native callbacks and checks the results,
// the order of the calls and their exact arguments. Most callbacks append their arguments to this
// shared list, so a test can tell which elements were visited and where the walk stopped. SetUp
// empties the list before each test, but a test that checks it again later has to clear it itself.
// The callbacks that change an array work on g_victim, which a test must set before it passes one
// of them.
std::vector<std::vector<double>> g_calls;   // the numeric arguments of each call
ScriptArray* g_victim = nullptr;            // the array a meddling callback changes

std::vector<double> NumericArgs(int argc, RValue* args)
{
    std::vector<double> v;
    // Anything that is not a number is recorded as -999, so each argument keeps its position in
    // the list and a string or undefined still shows up.
    for (int i = 0; i < argc; ++i) v.push_back(args[i].Kind() == VALUE_NUMBER ? args[i].real : -999);
    return v;
}

void IsEven(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    g_calls.push_back(NumericArgs(argc, args));
    // The kind is tested first, so a string or undefined gives false without its number being
    // read. The cast drops the fraction before the remainder is taken.
    r = RValue_Bool(args[0].Kind() == VALUE_NUMBER && (long)args[0].real % 2 == 0);
}
void IsSix(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    g_calls.push_back(NumericArgs(argc, args));
    // Answers with the number 1 or 0 instead of a bool, so the search has to accept a number as a
    // truth value.
    r = RValue_Number(args[0].real == 6 ? 1 : 0);
}
void LessThan3(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    g_calls.push_back(NumericArgs(argc, args));
    r = RValue_Bool(args[0].real < 3);
}
void Add(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    g_calls.push_back(NumericArgs(argc, args));
    r = RValue_Number(args[0].real + args[1].real);
}
void Twice(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    g_calls.push_back(NumericArgs(argc, args));
    r = RValue_Number(args[0].real * 2);
}
void Fails(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    g_calls.push_back(NumericArgs(argc, args));
    // The call is recorded before the error is raised, and the result is never written.
    Error_Raise("callback failed");
}
void GivesArray(RValue& r, CInstance*, CInstance*, int, RValue*)
{
    RValue_InitArray(&r);
}
// Undefined counts as false: array_copy_while stops at the first element and gives an empty array.
void GivesUndefined(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    g_calls.push_back(NumericArgs(argc, args));
    r = RValue_Undefined();
}
void PushesWhileWalking(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    g_calls.push_back(NumericArgs(argc, args));
    RValue more = RValue_Number(100);
    for (int i = 0; i < 50; ++i) Array_Push(g_victim, &more);   // the storage moves
    r = RValue_Bool(true);
}
void EmptiesWhileWalking(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    g_calls.push_back(NumericArgs(argc, args));
    ArrayBuiltins_SetLength(g_victim, 0);
    r = RValue_Bool(true);
}
// A positive result puts the first argument after the second: for 3 and 5 this gives 2, so 5 comes
// first. Ascending has the opposite sign.
void Descending(RValue& r, CInstance*, CInstance*, int, RValue* args) { r = RValue_Number(args[1].real - args[0].real); }
void Ascending(RValue& r, CInstance*, CInstance*, int, RValue* args) { r = RValue_Number(args[0].real - args[1].real); }
void Half(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_Number(0.5); }
void ComparesThenFails(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    g_calls.push_back({});
    // The list serves as a call counter: five comparisons answer normally and the sixth raises, in
    // the middle of the sort. This needs a list that is empty when the sort starts.
    if (g_calls.size() > 5) Error_Raise("comparison failed");
    r = RValue_Number(args[0].real - args[1].real);
}
void ResizesWhileSorting(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    ArrayBuiltins_SetLength(g_victim, 2);
    r = RValue_Number(args[0].real - args[1].real);
}
BuiltinHandler g_sortHandler;
void SortsInside(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    // A comparison that itself sorts (with a comparison function of its own).
    RValue inner[2];
    // The handler is called directly, so the argument array is built by hand: the array to sort,
    // then the comparison method.
    RValue_InitArray(&inner[0]);
    for (double d : {3.0, 1.0, 2.0}) {
        RValue e = RValue_Number(d);
        Array_Push(inner[0].arr, &e);
    }
    inner[1].kind = VALUE_OBJECT;
    inner[1].flags = 0;
    inner[1].obj = Function_CreateNative(Ascending, 2);
    RValue ignored = RValue_Undefined();
    g_sortHandler(ignored, nullptr, nullptr, 2, inner);
    // The sorted numbers are copied out here because the next line gives up the inner array.
    g_calls.push_back({inner[0].arr->elements[0].real, inner[0].arr->elements[1].real, inner[0].arr->elements[2].real});
    ValueFree(&inner[0]);
    r = RValue_Number(args[0].real - args[1].real);
}

class ArrayHigherOrder : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        g_calls.clear();
        g_victim = nullptr;
        int index = -1;
        Function_FindIndex("array_sort", &index);
        // Kept so that SortsInside can enter the sort again from within a comparison.
        g_sortHandler = g_Functions[index].handler;
    }
    // Wraps a native handler in a method value that can be passed to a built-in. The argument
    // count defaults to 2, for element and index or for the two sides of a comparison; reduce
    // callbacks use 3 and array_create_ext callbacks 1.
    static RValue Fn(BuiltinHandler handler, int argc = 2)
    {
        RValue v;
        v.kind = VALUE_OBJECT;
        v.flags = 0;
        v.obj = Function_CreateNative(handler, argc);
        return v;
    }
    using V = std::vector<double>;
    using Calls = std::vector<std::vector<double>>;
};

TEST_F(ArrayHigherOrder, SearchAndTest)
{
    RValue a = A({5, 6, 7});
    EXPECT_EQ(Real(Call("array_find_index", {a, Fn(IsSix)})), 1);
    // Each call gets the element and its index. The search ends at the hit, so 7 is never visited.
    EXPECT_EQ(g_calls, (Calls{{5, 0}, {6, 1}}));
    g_calls.clear();
    // An offset of -1 starts at the last element and a negative length walks backwards: 7 at index
    // 2, then 6 at index 1. The result is the position in the array, not the number of steps
    // taken.
    EXPECT_EQ(Real(Call("array_find_index", {a, Fn(IsSix), N(-1), N(-3)})), 1);
    EXPECT_EQ(g_calls, (Calls{{7, 2}, {6, 1}}));
    g_calls.clear();
    EXPECT_EQ(Real(Call("array_find_index", {a, Fn(IsEven), N(2)})), -1);
    // With three elements the last valid offset is 2, so an offset equal to the length is already
    // outside.
    EXPECT_EQ(Warning("array_find_index", {a, Fn(IsEven), N(3)}), "array_find_index :: index is not within the array bounds.\n");

    g_calls.clear();
    // On an empty array "any" is false and "all" is true, and the callback is not called.
    EXPECT_FALSE(Real(Call("array_any", {A({}), Fn(IsEven)})));
    EXPECT_TRUE(Real(Call("array_all", {A({}), Fn(IsEven)})));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(Real(Call("array_any", {a, Fn(IsEven)})));
    EXPECT_EQ(g_calls.size(), 2u);   // stops at 6
    g_calls.clear();
    EXPECT_FALSE(Real(Call("array_all", {a, Fn(IsEven)})));
    EXPECT_EQ(g_calls.size(), 1u);   // stops at 5
    g_calls.clear();
    EXPECT_TRUE(Real(Call("array_all", {A({2, 4}), Fn(IsEven)})));
    // Counting back four from the end of three elements lands before the first one.
    EXPECT_EQ(Warning("array_any", {a, Fn(IsEven), N(-4)}), "array_any :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_all", {a, Fn(IsEven), N(9)}), "array_all :: index is not within the array bounds.\n");

    g_calls.clear();
    EXPECT_EQ(Call("array_foreach", {a, Fn(IsEven), N(1)}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(g_calls, (Calls{{6, 1}, {7, 2}}));
    // The warning spells the name array_for_each, unlike the built-in's own name, and the text
    // must match exactly.
    EXPECT_EQ(Warning("array_foreach", {a, Fn(IsEven), N(3)}), "array_for_each :: index is not within the array bounds.\n");
    EXPECT_EQ(Error("array_any", {a, S("f")}), "array_any :: argument 1 is neither a method or a function");
    EXPECT_EQ(Error("array_filter", {a, Fn(GivesArray)}), "bool argument is array");
}

TEST_F(ArrayHigherOrder, Reduce)
{
    // Without an initial value the first element becomes the accumulator and the walk starts at
    // index 1, so three elements need two calls: 1+2=3, then 3+3=6.
    EXPECT_EQ(Real(Call("array_reduce", {A({1, 2, 3}), Fn(Add, 3)})), 6);
    EXPECT_EQ(g_calls, (Calls{{1, 2, 1}, {3, 3, 2}}));   // (accumulator, element, index)
    EXPECT_EQ(Real(Call("array_reduce", {A({}), Fn(Add, 3), N(10)})), 10);
    EXPECT_EQ(Real(Call("array_reduce", {A({5}), Fn(Add, 3)})), 5);
    g_calls.clear();
    // Starts at the last element and takes two going backwards: 100+3=103, then 103+2=105. The
    // element 1 is not reached.
    EXPECT_EQ(Real(Call("array_reduce", {A({1, 2, 3}), Fn(Add, 3), N(100), N(-1), N(-2)})), 105);
    EXPECT_EQ(g_calls, (Calls{{100, 3, 2}, {103, 2, 1}}));
    EXPECT_EQ(Error("array_reduce", {A({}), Fn(Add, 3)}), "array_reduce :: called with both empty array and no initial value");
    // Out of bounds: reported on the debug console, not as a warning; undefined.
    g_ScriptState.errorOnWarning = true;
    EXPECT_EQ(Call("array_reduce", {A({1}), Fn(Add, 3), N(0), N(5)}).Kind(), VALUE_UNDEFINED);
    // The flag is global state, so it is put back before the calls that follow.
    g_ScriptState.errorOnWarning = false;
    // A counted initial value comes back as a reference of its own.
    RValue s = S("x");
    const int before = s.str->refCount;
    RValue kept = Call("array_reduce", {A({}), Fn(Add, 3), s});
    ASSERT_EQ(kept.Kind(), VALUE_STRING);
    // The very same string comes back, not a copy of its text; the one extra count belongs to the
    // returned value.
    EXPECT_EQ(kept.str, s.str);
    EXPECT_EQ(s.str->refCount, before + 1);
}

TEST_F(ArrayHigherOrder, BuildersAndInPlace)
{
    EXPECT_EQ(Numbers(Call("array_filter", {A({1, 2, 3, 4}), Fn(IsEven)})), (V{2, 4}));
    // The result follows the order of the walk: 4, 3, 2, 1 are visited, so 4 is kept before 2.
    EXPECT_EQ(Numbers(Call("array_filter", {A({1, 2, 3, 4}), Fn(IsEven), N(-1), N(-4)})), (V{4, 2}));
    EXPECT_EQ(Numbers(Call("array_filter", {A({}), Fn(IsEven)})), V{});
    EXPECT_EQ(Numbers(Call("array_filter", {A({1}), Fn(IsEven), N(2)})), V{});   // default: a new empty array
    EXPECT_EQ(Numbers(Call("array_map", {A({1, 2, 3}), Fn(Twice)})), (V{2, 4, 6}));
    EXPECT_EQ(Numbers(Call("array_map", {A({1, 2, 3}), Fn(Twice), N(-1), N(-2)})), (V{6, 4}));
    EXPECT_EQ(Error("array_map", {A({1})}), "array_map : requires at least 2 arguments");
    g_calls.clear();
    EXPECT_EQ(Numbers(Call("array_copy_while", {A({1, 2, 5, 1}), Fn(LessThan3)})), (V{1, 2}));
    // The third call, for 5, ends the copy. The last 1 would pass the test but is never asked
    // about.
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(Numbers(Call("array_copy_while", {A({1, 2}), Fn(GivesUndefined)})), V{});

    RValue f = A({1, 2, 3, 4});
    // Kept elements are packed at the front and their count is returned. The array is not
    // shortened, so the old 3 and 4 remain behind the two results.
    EXPECT_EQ(Real(Call("array_filter_ext", {f, Fn(IsEven)})), 2);
    EXPECT_EQ(Numbers(f), (V{2, 4, 3, 4}));
    RValue fb = A({1, 2, 3, 4});
    // The walk visits 4, 3, 2, 1. The kept 4 is written to index 3 and the kept 2 to index 2,
    // while indexes 0 and 1 keep their old values.
    EXPECT_EQ(Real(Call("array_filter_ext", {fb, Fn(IsEven), N(-1), N(-4)})), 2);
    EXPECT_EQ(Numbers(fb), (V{1, 2, 2, 4}));   // written backwards from the start of the range
    RValue m = A({1, 2, 3});
    // Returns how many elements were mapped, here the two from index 1 on; element 0 stays as it
    // was.
    EXPECT_EQ(Real(Call("array_map_ext", {m, Fn(Twice), N(1)})), 2);
    EXPECT_EQ(Numbers(m), (V{1, 4, 6}));
    EXPECT_EQ(Warning("array_map_ext", {m, Fn(Twice), N(-9)}), "array_map_ext :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_filter_ext", {m, Fn(Twice), N(3)}), "array_filter_ext :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_copy_while", {m, Fn(Twice), N(3)}), "array_copy_while :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_map", {m, Fn(Twice), N(3)}), "array_map :: index is not within the array bounds.\n");
    EXPECT_EQ(Warning("array_filter", {m, Fn(Twice), N(3)}), "array_filter :: index is not within the array bounds.\n");

    g_calls.clear();
    EXPECT_EQ(Numbers(Call("array_create_ext", {N(3), Fn(Twice, 1)})), (V{0, 2, 4}));
    // The callback gets just the index, with no element beside it.
    EXPECT_EQ(g_calls, (Calls{{0}, {1}, {2}}));
    // A negative size gives an empty array, not an error.
    EXPECT_EQ(Numbers(Call("array_create_ext", {N(-1), Fn(Twice, 1)})), V{});
}

// A function that raises ends the built-in with its error; nothing the
// built-in held is leaked or released twice, and element counts stay exact.
TEST_F(ArrayHigherOrder, RaisingFunctionsUnwindCleanly)
{
    const char* walkers[] = {"array_find_index", "array_any", "array_all", "array_foreach", "array_reduce",
                             "array_filter", "array_filter_ext", "array_map", "array_map_ext", "array_copy_while",
                             "array_sort"};
    for (const char* name : walkers) {
        SCOPED_TRACE(name);
        g_calls.clear();
        RValue s1 = S("one"), s2 = S("two"), s3 = S("three");
        RValue a = A({s1, s2, s3});
        // Taken after the array is built, so the baseline already includes the array's own
        // reference. A higher count afterwards would be a leak, a lower one a double release.
        const int before = s1.str->refCount;
        EXPECT_EQ(Error(name, {a, Fn(Fails, 3)}), "callback failed");
        EXPECT_EQ(s1.str->refCount, before);
        EXPECT_EQ(a.arr->length, 3);
        EXPECT_EQ(Text(a.arr->elements[2]), "three");
    }
    g_calls.clear();
    // Tested apart from the loop because it takes a size where the others take an array.
    EXPECT_EQ(Error("array_create_ext", {N(5), Fn(Fails, 1)}), "callback failed");
}

TEST_F(ArrayHigherOrder, FunctionsThatChangeTheArray)
{
    // The count of elements is fixed when the walk starts; the storage is
    // looked up afresh at every step.
    RValue grow = A({1, 2, 3});
    g_victim = grow.arr;
    RValue kept = Call("array_filter", {grow, Fn(PushesWhileWalking)});
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(Numbers(kept), (V{1, 2, 3}));
    // Three calls push 50 elements each onto the original three: 3 + 150 = 153. The pushed
    // elements are not visited.
    EXPECT_EQ(grow.arr->length, 153);

    g_calls.clear();
    RValue shrink = A({1, 2, 3});
    g_victim = shrink.arr;
    RValue mapped = Call("array_map", {shrink, Fn(EmptiesWhileWalking)});
    // The first call empties the array, yet the walk still makes all three calls and the result
    // keeps three elements.
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[1][0], -999);   // past the new length: undefined
    EXPECT_EQ(mapped.arr->length, 3);
    g_calls.clear();
    RValue shrink2 = A({1, 2, 3, 4});
    g_victim = shrink2.arr;
    // The result counts the elements the callback accepted, all four, even though the array ends
    // up empty; writing them back must not make it grow again.
    EXPECT_EQ(Real(Call("array_filter_ext", {shrink2, Fn(EmptiesWhileWalking)})), 4);
    EXPECT_EQ(shrink2.arr->length, 0);
}

TEST_F(ArrayHigherOrder, SortWithComparisonFunction)
{
    RValue a = A({3, 1, 2, 5, 4});
    Call("array_sort", {a, Fn(Descending)});
    EXPECT_EQ(Numbers(a), (V{5, 4, 3, 2, 1}));
    Call("array_sort", {a, Fn(Ascending)});
    EXPECT_EQ(Numbers(a), (V{1, 2, 3, 4, 5}));
    // 0.5 truncates to 0: every pair is equal, nothing moves.
    RValue b = A({3, 1, 2});
    Call("array_sort", {b, Fn(Half)});
    EXPECT_EQ(Numbers(b), (V{3, 1, 2}));
    // A number names a function index.
    Function_Add("test_descending", Descending, 2);
    int index = -1;
    ASSERT_TRUE(Function_FindIndex("test_descending", &index));
    RValue c = A({1, 3, 2});
    // The index stands in for a method value and leads to the same Descending handler.
    Call("array_sort", {c, N(index)});
    EXPECT_EQ(Numbers(c), (V{3, 2, 1}));
    // A comparison that raises leaves the array as it was.
    RValue big = A({9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
    // Ten elements need at least nine comparisons to be sorted, so the sixth is sure to be
    // reached.
    EXPECT_EQ(Error("array_sort", {big, Fn(ComparesThenFails)}), "comparison failed");
    EXPECT_EQ(Numbers(big), (V{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    // A comparison may sort another array itself.
    g_calls.clear();
    RValue outer = A({2, 1});
    Call("array_sort", {outer, Fn(SortsInside)});
    EXPECT_EQ(Numbers(outer), (V{1, 2}));
    ASSERT_FALSE(g_calls.empty());
    // The first record is the inner sort's result, 3, 1, 2 put in order. The outer sort must then
    // carry on with its own comparison function, as the sorted pair above shows.
    EXPECT_EQ(g_calls[0], (V{1, 2, 3}));
    // A comparison that shrinks the array being sorted.
    RValue d = A({5, 3, 9, 1, 7});
    g_victim = d.arr;
    Call("array_sort", {d, Fn(ResizesWhileSorting)});
    // All five values are still sorted, to 1, 3, 5, 7, 9, but the array now has length 2, so just
    // the first two end up in it.
    EXPECT_EQ(Numbers(d), (V{1, 3}));
    // Strings keep exact counts through a sort by function.
    RValue sx = S("x"), sy = S("y");
    RValue e = A({sx, sy, sx});
    // The array holds this string twice, and both references are part of the baseline.
    const int before = sx.str->refCount;
    Call("array_sort", {e, Fn(Half)});
    EXPECT_EQ(sx.str->refCount, before);
}

}  // namespace
