// Array built-ins that search, call a function on elements, or build arrays
// from sets of elements.
#include "Files/StdLib/ArrayCommon.h"

#include "Files/Script/Script.h"
#include "Files/Host/Host.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// A resolved walk over argument 0: the array, the range, and whether the
// built-in should give its default result right away.
struct Walk {
    // Set as soon as argument 0 yields an array, even when the selection turns out empty or out of
    // bounds, so a handler tests it first and gives up when it is null.
    ScriptArray* array = nullptr;
    // The default count of 0 makes a loop over an unresolved walk run no rounds. The k-th visited
    // index is start + step * k: start 4, step -1 and count 3 visit 4, 3 and 2.
    ArrayRange range{0, 1, 0};
    // True only when at least one element is selected. An empty array, a zero count and an
    // out-of-bounds offset all leave it false.
    bool ok = false;
    // Tells a bad offset apart from a merely empty selection; array_reduce needs the difference
    // because only the empty case can raise its error.
    bool outOfBounds = false;
};

// Resolves argument 0 and the optional offset and length arguments. Prints
// the built-in's bounds warning (through Error_Warn, or on the debug console
// for array_reduce) when the offset is out of bounds.
Walk ResolveWalk(RValue* args, int argc, int offsetArg, const char* warnName, bool writable,
                 bool warnOnDebugConsole = false)
{
    Walk w;
    if (writable) {
        w.array = Arg_GetArray(args, 0, true);
    } else {
        w.array = ArrayCommon_ArgArray(args, 0);
    }
    if (!w.array) return w;
    // argc is the caller's own count, not the padded one, so an omitted offset becomes 0 here
    // instead of being read from an undefined filler value.
    double offset = argc > offsetArg ? Arg_GetReal(args, offsetArg) : 0.0;
    double length = argc > offsetArg + 1 ? Arg_GetReal(args, offsetArg + 1) : (double)w.array->length;
    // With checkZero false an offset of 0 skips the bounds test, so a call that omits the offset
    // never gets the warning.
    ArrayRangeStatus status = ArrayRange_Resolve(w.array->length, offset, length, false, &w.range);
    if (status == ARRAY_RANGE_OUT_OF_BOUNDS) {
        if (warnOnDebugConsole) DebugConsole.Output("%s :: index is not within the array bounds.\n", warnName);
        else Error_Warn("%s :: index is not within the array bounds.\n", warnName);
        w.outOfBounds = true;
        return w;
    }
    // A range can resolve correctly and still hold nothing, for instance with a NaN length, hence
    // the extra count test.
    w.ok = status == ARRAY_RANGE_OK && w.range.count > 0;
    return w;
}

// Position of the k-th visited element.
inline int64_t At(const Walk& w, int32_t k) { return w.range.start + (int64_t)w.range.step * k; }

// A copy of element i as it is now; the storage is looked up afresh each time
// because a called function may have grown, shrunk or replaced it. Elements
// past the current length read as undefined.
void ElementCopy(const ScriptArray* array, int64_t i, RValue* out)
{
    // The copy is counted, so the caller owns it and must free it.
    if (i >= 0 && i < array->length) ValueInitCopy(out, &array->elements[i]);
    else *out = RValue_Undefined();
}

// Owns one value and releases it at the end of the scope, including when an error unwinds out of a
// called function.
struct Held {
    RValue v;
    // Starting from undefined gives the destructor a valid value to free even if the call that
    // should fill it never completes.
    Held() : v(RValue_Undefined()) {}
    ~Held() { ValueFree(&v); }
    // Copying is ruled out because two holders of the same value would each free it.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// f(element, index): the element passed as a copy, the index as a real.
void CallOnElement(CInstance* self, CInstance* other, RValue* function, const Walk& w, int32_t k, RValue* result)
{
    RValue argv[2];
    // The function gets its own reference, so the element stays alive during the call even if the
    // function overwrites or removes it in the array.
    ElementCopy(w.array, At(w, k), &argv[0]);
    argv[1] = RValue_Number((double)At(w, k));
    struct Cleanup {
        RValue* v;
        // Only argv[0] needs freeing; argv[1] is a plain real that owns nothing.
        ~Cleanup() { ValueFree(&v[0]); }
    } cleanup{argv};
    ArrayCommon_Call(self, other, function, result, 2, argv);
}

// Runs the function on the k-th visited element and reduces its return value to a bool; the value
// itself is released before returning.
bool CallTruth(CInstance* self, CInstance* other, RValue* function, const Walk& w, int32_t k)
{
    Held r;
    CallOnElement(self, other, function, w, k, &r.v);
    return RValue_ToBool(&r.v);
}

// Vector of counted copies released on every exit.
struct HeldValues {
    std::vector<RValue> v;
    ~HeldValues()
    {
        for (RValue& x : v) ValueFree(&x);
    }
    // Takes a counted copy, so the kept value survives when the array slot it came from is
    // overwritten later.
    void Add(const RValue* value)
    {
        v.emplace_back();
        ValueInitCopy(&v.back(), value);
    }
};

}  // namespace

// ---- search and test --------------------------------------------------------------------------

static void F_ArrayFindIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Padding to two values makes a.v[1] readable when the caller passed only the array.
    ArrayArgs a(args, argc, 2);
    // The default goes in first, so each early return below, and a search that finds nothing,
    // leaves -1.
    ArrayCommon_SetReal(result, -1);
    Walk w = ResolveWalk(a.v, argc, 2, "array_find_index", false);
    if (!w.array) return;
    // The callable is fetched before w.ok is looked at, so argument 1 is examined even when the
    // selection is empty.
    RValue* f = Arg_GetCallable(a.v, 1, self, other);
    if (!f || !w.ok) return;
    // The range was fixed before the first call. If the function shrinks the array, the remaining
    // rounds receive undefined for the missing elements, and elements it adds do not extend the
    // walk.
    for (int32_t k = 0; k < w.range.count; ++k)
        if (CallTruth(self, other, f, w, k)) {
            // Reports the position in the array, not the round number: with start 4 and step -1, a
            // match in round k = 1 gives 3.
            ArrayCommon_SetReal(result, (double)At(w, k));
            return;
        }
}

// Index of the first visited element equal to value, -1 when none.
static int64_t FindValue(const Walk& w, const RValue* value)
{
    // "First" means first in walking order. For 5 in [5, 7, 5], a forward walk gives 0 and a
    // backward walk from index 2 gives 2.
    for (int32_t k = 0; k < w.range.count; ++k) {
        int64_t i = At(w, k);
        if (i < w.array->length && ArrayCommon_Equal(&w.array->elements[i], value)) return i;
    }
    return -1;
}

static void F_ArrayGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    ArrayCommon_SetReal(result, -1);
    Walk w = ResolveWalk(a.v, argc, 2, "array_get_index", false);
    // FindValue's -1 for no match is passed on unchanged. With the value argument omitted, a.v[1]
    // is undefined and that is what gets searched for.
    if (w.ok) ArrayCommon_SetReal(result, (double)FindValue(w, &a.v[1]));
}

static void F_ArrayContains(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    ArrayCommon_SetBool(result, false);
    Walk w = ResolveWalk(a.v, argc, 2, "array_contains", false);
    // Index 0 is a valid match, so the test is >= 0 and not a plain truth test.
    if (w.ok) ArrayCommon_SetBool(result, FindValue(w, &a.v[1]) >= 0);
}

static void F_ArrayContainsExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    ArrayCommon_SetBool(result, false);
    if (!ArrayCommon_IsArray(&a.v[0])) {
        // Called only for the error it reports; its return value is not needed.
        ArrayCommon_ArgArray(a.v, 0);
        return;
    }
    if (!ArrayCommon_IsArray(&a.v[1])) {
        ArrayCommon_ArgArray(a.v, 1);
        return;
    }
    bool all = argc > 2 && Arg_GetBool(a.v, 2);
    // Argument 2 is the all flag, which moves offset and length to arguments 3 and 4.
    Walk w = ResolveWalk(a.v, argc, 3, "array_contains_ext", false);
    if (!w.ok) return;
    const ScriptArray* values = a.v[1].arr;
    const int32_t nValues = values ? values->length : 0;
    // An empty list of values counts as contained, but this is reached only when w.ok holds: an
    // empty or out-of-bounds selection has already returned false.
    if (nValues == 0) {
        ArrayCommon_SetBool(result, true);
        return;
    }
    // Without all, a single matching pair of element and value settles the answer.
    if (!all) {
        for (int32_t k = 0; k < w.range.count; ++k) {
            int64_t i = At(w, k);
            for (int32_t j = 0; j < values->length; ++j)
                if (ArrayCommon_Equal(&w.array->elements[i], &values->elements[j])) {
                    ArrayCommon_SetBool(result, true);
                    return;
                }
        }
        return;
    }
    // With all: true when every one of the values equals some visited element
    // (duplicates among the elements or the values make no difference).
    std::vector<bool> found((size_t)nValues, false);
    // Counts the values not matched yet, so the walk can stop early. Elements [1, 2, 2] with
    // values [2, 2, 1]: element 1 leaves 2 remaining, the first 2 matches both equal values and
    // leaves 0, and the last element is never compared.
    int32_t remaining = nValues;
    for (int32_t k = 0; k < w.range.count && remaining > 0; ++k) {
        int64_t i = At(w, k);
        for (int32_t j = 0; j < nValues; ++j)
            if (!found[(size_t)j] && ArrayCommon_Equal(&w.array->elements[i], &values->elements[j])) {
                // Marking the value keeps a later equal element from lowering remaining a second
                // time for it.
                found[(size_t)j] = true;
                --remaining;
            }
    }
    ArrayCommon_SetBool(result, remaining == 0);
}

static void F_ArrayAny(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    // An empty selection stays false, as no element can satisfy the function.
    ArrayCommon_SetBool(result, false);
    Walk w = ResolveWalk(a.v, argc, 2, "array_any", false);
    if (!w.array) return;
    RValue* f = Arg_GetCallable(a.v, 1, self, other);
    if (!f || !w.ok) return;
    for (int32_t k = 0; k < w.range.count; ++k)
        if (CallTruth(self, other, f, w, k)) {
            ArrayCommon_SetBool(result, true);
            return;
        }
}

static void F_ArrayAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    // The starting answer is the reverse of array_any's: an empty or out-of-bounds selection gives
    // true, and only a failing element turns it to false.
    ArrayCommon_SetBool(result, true);
    Walk w = ResolveWalk(a.v, argc, 2, "array_all", false);
    if (!w.array) return;
    RValue* f = Arg_GetCallable(a.v, 1, self, other);
    if (!f || !w.ok) return;
    for (int32_t k = 0; k < w.range.count; ++k)
        if (!CallTruth(self, other, f, w, k)) {
            ArrayCommon_SetBool(result, false);
            return;
        }
}

static void F_ArrayForeach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    ArrayCommon_SetUndefined(result);
    Walk w = ResolveWalk(a.v, argc, 2, "array_for_each", false);
    if (!w.array) return;
    RValue* f = Arg_GetCallable(a.v, 1, self, other);
    if (!f || !w.ok) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        // Declared inside the loop so that each call's unused return value is released before the
        // next call.
        Held r;
        CallOnElement(self, other, f, w, k, &r.v);
    }
}

static void F_ArrayReduce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    ArrayCommon_SetUndefined(result);
    // Argument 2 is the initial value, so offset and length are arguments 3 and 4 here.
    Walk w = ResolveWalk(a.v, argc, 3, "array_reduce", false, true);
    if (!w.array) return;
    RValue* f = Arg_GetCallable(a.v, 1, self, other);
    if (!f) return;
    // An out-of-bounds offset was reported on the debug console: undefined.
    if (w.outOfBounds) return;
    Held acc;
    int32_t k = 0;
    // The argument count decides, not the value, so an undefined passed explicitly still serves as
    // the initial value.
    if (argc >= 3) {
        ValueInitCopy(&acc.v, &a.v[2]);
    } else {
        if (!w.ok) {
            Error_Raise("array_reduce :: called with both empty array and no initial value");
            return;
        }
        // Without an initial value the first visited element becomes the accumulator and the calls
        // begin at the second. Summing [1, 2, 3] calls f(1, 2, 1) and then f(3, 3, 2), giving 6.
        ElementCopy(w.array, At(w, 0), &acc.v);
        k = 1;
    }
    // With an initial value and nothing selected, the loop is skipped and the initial value is the
    // result.
    if (w.ok) {
        for (; k < w.range.count; ++k) {
            RValue argv[3];
            argv[0] = acc.v;   // handed over; the call's result replaces it
            // The reference now belongs to argv[0], which the cleanup frees. Leaving it in acc.v
            // as well would release it twice if the call raised an error.
            acc.v = RValue_Undefined();
            ElementCopy(w.array, At(w, k), &argv[1]);
            argv[2] = RValue_Number((double)At(w, k));
            struct Cleanup {
                RValue* v;
                ~Cleanup()
                {
                    ValueFree(&v[0]);
                    ValueFree(&v[1]);
                }
            } cleanup{argv};
            ArrayCommon_Call(self, other, f, &acc.v, 3, argv);
        }
    }
    // The result takes its own copy, since acc releases its reference when the function returns.
    ArrayCommon_SetResult(result, acc.v);
}

// ---- building new arrays --------------------------------------------------------------------------

static void F_ArrayFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    Walk w = ResolveWalk(a.v, argc, 2, "array_filter", false);
    if (!w.array) return;
    RValue* f = Arg_GetCallable(a.v, 1, self, other);
    if (!f) return;
    // Created even when nothing is selected, so the caller gets an empty array. The count is only
    // reserved capacity; the length grows with each append.
    ScriptArray* out = ArrayCommon_NewResult(result, w.ok ? w.range.count : 0);
    if (!out || !w.ok) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        if (!CallTruth(self, other, f, w, k)) continue;
        Held e;
        // Read after the call, so if the function changed this element in the array, the changed
        // value is what gets collected.
        ElementCopy(w.array, At(w, k), &e.v);
        ArrayCommon_Append(out, &e.v);
    }
}

static void F_ArrayMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // The count is checked here, so the handler can read args[1] directly without padded
    // arguments.
    if (argc < 2) {
        Error_Raise("array_map : requires at least 2 arguments");
        return;
    }
    Walk w = ResolveWalk(args, argc, 2, "array_map", false);
    if (!w.array) return;
    RValue* f = Arg_GetCallable(args, 1, self, other);
    if (!f) return;
    ScriptArray* out = ArrayCommon_NewResult(result, w.ok ? w.range.count : 0);
    if (!out || !w.ok) return;
    out->length = w.range.count;   // zero-filled: the real 0 until written
    for (int32_t k = 0; k < w.range.count; ++k) {
        Held r;
        CallOnElement(self, other, f, w, k, &r.v);
        // Results land in walking order, not at the source index: doubling [1, 2, 3] backwards
        // gives [6, 4, 2]. The length is tested again because script code has run since it was
        // set.
        if (k < out->length) ArrayCommon_Store(out, k, &r.v);
    }
}

static void F_ArrayCopyWhile(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    Walk w = ResolveWalk(a.v, argc, 2, "array_copy_while", false);
    if (!w.array) return;
    RValue* f = Arg_GetCallable(a.v, 1, self, other);
    if (!f) return;
    ScriptArray* out = ArrayCommon_NewResult(result, w.ok ? w.range.count : 0);
    if (!out || !w.ok) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        Held r;
        CallOnElement(self, other, f, w, k, &r.v);
        // Undefined is tested first, so it ends the copy without being converted to a bool. The
        // break also sets this apart from array_filter: for [1, 2, 9, 3] and "less than 5" it
        // gives [1, 2], where the filter gives [1, 2, 3].
        if ((r.v.kind & VALUE_KIND_MASK) == VALUE_UNDEFINED || !RValue_ToBool(&r.v)) break;
        Held e;
        ElementCopy(w.array, At(w, k), &e.v);
        ArrayCommon_Append(out, &e.v);
    }
}

static void F_ArrayUnique(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    Walk w = ResolveWalk(a.v, argc, 1, "array_unique", false);
    if (!w.array) return;
    ScriptArray* out = ArrayCommon_NewResult(result, 0);
    if (!out || !w.ok) return;
    std::unordered_set<int64_t> seen;
    for (int32_t k = 0; k < w.range.count; ++k) {
        const RValue* e = &w.array->elements[At(w, k)];
        // Sameness is decided by the RValue_ToHash key, not by the epsilon comparison the search
        // built-ins use. insert reports true only for a key's first appearance, so first
        // occurrences stay in walking order.
        if (seen.insert(RValue_ToHash(e)).second) ArrayCommon_Append(out, e);
    }
}

static void F_ArrayReverse(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    Walk w = ResolveWalk(a.v, argc, 1, "array_reverse", false);
    if (!w.array) return;
    ScriptArray* out = ArrayCommon_NewResult(result, w.ok ? w.range.count : 0);
    if (!out || !w.ok) return;
    // The length is set before filling because the elements are stored from the last slot down.
    out->length = w.range.count;
    for (int32_t k = 0; k < w.range.count; ++k)
        ArrayCommon_Store(out, w.range.count - 1 - k, &w.array->elements[At(w, k)]);
}

// The set built-ins take two or more arguments; false after raising the error.
static bool AtLeastTwo(const char* name, int argc)
{
    if (argc >= 2) return true;
    Error_Raise("%s :: needs at least 2 arguments to operate on", name);
    return false;
}

// Two or more arguments, every one an array; false after raising the error.
static bool ArraysToCombine(const char* name, int argc, RValue* args)
{
    if (!AtLeastTwo(name, argc)) return false;
    // Every argument is checked before the callers create a result, so a bad later argument leaves
    // no partly combined array.
    for (int i = 0; i < argc; ++i)
        if (!ArrayCommon_IsArray(&args[i])) {
            ArrayCommon_ArgArray(args, i);
            return false;
        }
    return true;
}

static void F_ArrayConcat(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!AtLeastTwo("array_concat", argc)) return;
    // Summed in 64 bits so that the total cannot wrap before it is compared with the limit.
    int64_t total = 0;
    for (int i = 0; i < argc; ++i) {
        if (!ArrayCommon_IsArray(&args[i])) {
            ArrayCommon_ArgArray(args, i);
            return;
        }
        // One array value without a record makes the whole result an empty array, whatever the
        // other arguments hold.
        if (!args[i].arr) {
            ArrayCommon_NewResult(result, 0);
            return;
        }
        total += args[i].arr->length;
    }
    // Must come before the casts to int32_t below, which rely on the total fitting.
    if (total > ARRAY_MAX_LENGTH) {
        ArrayCommon_ReportAllocation((uint64_t)total * sizeof(RValue));
        return;
    }
    ScriptArray* out = ArrayCommon_NewResult(result, (int32_t)total);
    if (!out) return;
    out->length = (int32_t)total;
    // o starts one past the end and is lowered before each store. For [1, 2] and [3], the 3 goes
    // to slot 2, then 2 to slot 1 and 1 to slot 0.
    int64_t o = total;
    for (int i = argc - 1; i >= 0; --i) {
        const ScriptArray* in = args[i].arr;
        for (int32_t j = in->length - 1; j >= 0; --j) ArrayCommon_Store(out, (int32_t)--o, &in->elements[j]);
    }
}

static void F_ArrayUnion(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!ArraysToCombine("array_union", argc, args)) return;
    ScriptArray* out = ArrayCommon_NewResult(result, 0);
    if (!out) return;
    // One set serves all arguments, so repeats are dropped within an array and between arrays: [1,
    // 2, 2] and [2, 3] give [1, 2, 3].
    std::unordered_set<int64_t> seen;
    for (int i = 0; i < argc; ++i) {
        const ScriptArray* in = args[i].arr;
        // An array value without a record adds nothing, and the remaining arguments are still
        // combined.
        if (!in) continue;
        for (int32_t j = 0; j < in->length; ++j)
            if (seen.insert(RValue_ToHash(&in->elements[j])).second) ArrayCommon_Append(out, &in->elements[j]);
    }
}

static void F_ArrayIntersection(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (!ArraysToCombine("array_intersection", argc, args)) return;
    ScriptArray* out = ArrayCommon_NewResult(result, 0);
    if (!out) return;
    // Anything intersected with a missing record is empty, and the empty result is already in
    // place. The loops below can then use every arr without a test.
    for (int i = 0; i < argc; ++i)
        if (!args[i].arr) return;
    // counter[key] = k after argument k held the key and every argument
    // before it did too; a key found in all the others ends at argc - 1.
    std::unordered_map<int64_t, int> counter;
    // Argument 0 is left out of the counting because it is looked up against the finished table at
    // the end.
    for (int k = 1; k < argc; ++k) {
        const ScriptArray* in = args[k].arr;
        for (int32_t j = 0; j < in->length; ++j) {
            int64_t key = RValue_ToHash(&in->elements[j]);
            if (k == 1) counter[key] = 1;
            else {
                auto it = counter.find(key);
                // Requiring exactly k - 1 drops keys that an earlier argument lacked, and a repeat
                // within the same argument finds k already there and changes nothing. For [3, 1,
                // 3, 2], [1, 3] and [3, 3, 2], key 3 reaches 2, key 1 stays at 1 and key 2 is
                // never entered, so the result is [3].
                if (it != counter.end() && it->second == k - 1) it->second = k;
            }
        }
    }
    // Walking the first argument gives the result its order and its actual values.
    const ScriptArray* first = args[0].arr;
    for (int32_t j = 0; j < first->length; ++j) {
        auto it = counter.find(RValue_ToHash(&first->elements[j]));
        if (it != counter.end() && it->second == argc - 1) {
            ArrayCommon_Append(out, &first->elements[j]);
            it->second = -1;   // each key once
        }
    }
}

// ---- in place ------------------------------------------------------------------------------------

static void F_ArrayFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    ArrayCommon_SetReal(result, 0);
    Walk w = ResolveWalk(a.v, argc, 2, "array_filter_ext", true);
    if (!w.array) return;
    RValue* f = Arg_GetCallable(a.v, 1, self, other);
    if (!f || !w.ok) return;
    // Survivors are collected first and written only after the last call, so this built-in does
    // not alter the array while the function can still see it.
    HeldValues kept;
    for (int32_t k = 0; k < w.range.count; ++k) {
        if (!CallTruth(self, other, f, w, k)) continue;
        Held e;
        ElementCopy(w.array, At(w, k), &e.v);
        kept.Add(&e.v);
    }
    // Survivors move to the first visited positions; the other slots and the length stay as they
    // were. [5, 1, 6, 2] filtered by "greater than 4" becomes [5, 6, 6, 2] and returns 2, which
    // tells the caller how many entries count.
    for (size_t k = 0; k < kept.v.size(); ++k) {
        int64_t i = At(w, (int32_t)k);
        // The function may have shrunk the array, so positions that no longer exist are skipped.
        if (i < w.array->length) ArrayCommon_Store(w.array, (int32_t)i, &kept.v[k]);
    }
    ArrayCommon_SetReal(result, (double)kept.v.size());
}

static void F_ArrayMapExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    ArrayCommon_SetReal(result, 0);
    Walk w = ResolveWalk(a.v, argc, 2, "array_map_ext", true);
    if (!w.array) return;
    RValue* f = Arg_GetCallable(a.v, 1, self, other);
    if (!f || !w.ok) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        Held r;
        CallOnElement(self, other, f, w, k, &r.v);
        int64_t i = At(w, k);
        // Each result is stored before the next call, so later calls can see the elements already
        // mapped. The length test covers a function that shrinks the array.
        if (i < w.array->length) ArrayCommon_Store(w.array, (int32_t)i, &r.v);
    }
    ArrayCommon_SetReal(result, w.range.count);
}

static void F_ArrayUniqueExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    ArrayCommon_SetReal(result, 0);
    Walk w = ResolveWalk(a.v, argc, 1, "array_unique_ext", true);
    if (!w.array || !w.ok) return;
    std::unordered_set<int64_t> seen;
    // Holding copies keeps the values alive while the slots they came from are overwritten.
    HeldValues firsts;
    for (int32_t k = 0; k < w.range.count; ++k) {
        const RValue* e = &w.array->elements[At(w, k)];
        if (seen.insert(RValue_ToHash(e)).second) firsts.Add(e);
    }
    // First occurrences are packed into the first visited positions without changing the length:
    // [2, 2, 3, 2] becomes [2, 3, 3, 2] and the result is 2.
    for (size_t k = 0; k < firsts.v.size(); ++k) ArrayCommon_Store(w.array, (int32_t)At(w, (int32_t)k), &firsts.v[k]);
    ArrayCommon_SetReal(result, (double)firsts.v.size());
}

static void F_ArrayReverseExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    ArrayCommon_SetReal(result, 0);
    Walk w = ResolveWalk(a.v, argc, 1, "array_reverse_ext", true);
    if (!w.array || !w.ok) return;
    // Swaps pairs from both ends inward, so half the count is enough and the middle of an odd
    // count stays put: 5 elements swap rounds 0 with 4 and 1 with 3.
    for (int32_t k = 0; k < w.range.count / 2; ++k) {
        RValue* x = &w.array->elements[At(w, k)];
        RValue* y = &w.array->elements[At(w, w.range.count - 1 - k)];
        // A plain exchange needs no counted copies, as both values stay in the same array and only
        // trade slots.
        RValue t = *x;
        *x = *y;
        *y = t;
    }
    ArrayCommon_SetReal(result, w.range.count);
}

BuiltinRows ArraySearch_Rows()
{
    // Static, so the table outlives the call that hands it out. A new handler in this file becomes
    // reachable by its script name only through a row here.
    static const BuiltinFunction kBuiltins[] = {
        {"array_find_index", F_ArrayFindIndex, -1},
        {"array_get_index", F_ArrayGetIndex, -1},
        {"array_contains", F_ArrayContains, -1},
        {"array_contains_ext", F_ArrayContainsExt, -1},
        {"array_any", F_ArrayAny, -1},
        {"array_all", F_ArrayAll, -1},
        {"array_foreach", F_ArrayForeach, -1},
        {"array_reduce", F_ArrayReduce, -1},
        {"array_filter", F_ArrayFilter, -1},
        {"array_filter_ext", F_ArrayFilterExt, -1},
        {"array_map", F_ArrayMap, -1},
        {"array_map_ext", F_ArrayMapExt, -1},
        {"array_copy_while", F_ArrayCopyWhile, -1},
        {"array_unique", F_ArrayUnique, -1},
        {"array_unique_ext", F_ArrayUniqueExt, -1},
        {"array_reverse", F_ArrayReverse, -1},
        {"array_reverse_ext", F_ArrayReverseExt, -1},
        {"array_concat", F_ArrayConcat, -1},
        {"array_union", F_ArrayUnion, -1},
        {"array_intersection", F_ArrayIntersection, -1},
    };
    return kBuiltins;
}
