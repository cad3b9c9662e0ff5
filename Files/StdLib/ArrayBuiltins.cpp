// Array built-ins for access and mutation (creation, copying, comparison,
// resizing, push/pop/shift/insert/delete, sort, shuffle, and the element
// access forms compiled code calls).
#include "Files/StdLib/ArrayBuiltins.h"
#include "Files/StdLib/ArrayCommon.h"

#include "Files/Script/Script.h"
#include "Files/StdLib/Compare.h"
#include "Files/StdLib/DsSort.h"
#include "Files/StdLib/Maths.h"
#include "Files/StdLib/Random.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

// ---- shared helpers (ArrayCommon.h) ---------------------------------------------------

const char* ArrayCommon_Name()
{
    // The fallback keeps the "%s" in error messages printable when no function is running or the
    // running one has no name.
    return (g_CurrentFunction && g_CurrentFunction->name) ? g_CurrentFunction->name : "Unknown Function";
}

void ArrayCommon_SetResult(RValue& result, const RValue& value)
{
    // The old contents go first, so value must not be something that only result keeps alive. The
    // copy then treats the slot as empty.
    ValueFree(&result);
    ValueInitCopy(&result, &value);
}

void ArrayCommon_SetReal(RValue& result, double d)
{
    ValueFree(&result);
    result = RValue_Number(d);
}

void ArrayCommon_SetBool(RValue& result, bool b)
{
    ValueFree(&result);
    result = RValue_Bool(b);
}

// Nothing is written after the release: this relies on ValueFree leaving the slot undefined.
// Array_pop, array_shift and the first/last lookups answer with it for an empty array.
void ArrayCommon_SetUndefined(RValue& result) { ValueFree(&result); }

void ArrayCommon_ReportAllocation(uint64_t bytes)
{
    // Usage is dumped before the error is raised, while the state that led to the failed request
    // is still there. Callers still return at once afterwards and do not count on the error call
    // ending the function.
    MemoryManager_DumpUsage(nullptr, nullptr, false);
    Error_OutOfMemory((unsigned long long)bytes);
}

// Clears result, puts a new array in it and reserves room for capacity elements. The length is
// left for the caller to raise once the slots may be read. Null means the failure has already been
// reported.
ScriptArray* ArrayCommon_NewResult(RValue& result, int32_t capacity)
{
    ValueFree(&result);
    ScriptArray* array = Array_Create();
    if (!array) {
        ArrayCommon_ReportAllocation(sizeof(ScriptArray));
        return nullptr;
    }
    // The array is stamped with the current owner token, the same one that writes are checked
    // under for copy-on-write.
    array->owner = g_Arrays.ownerToken;
    result.kind = VALUE_ARRAY;
    result.flags = 0;
    // The array is attached to result before storage is reserved, so if the reservation fails
    // result still holds it and it is not lost.
    result.arr = array;
    if (capacity > 0 && !Array_Reserve(array, capacity)) {
        ArrayCommon_ReportAllocation((uint64_t)capacity * sizeof(RValue));
        return nullptr;
    }
    return array;
}

// The capacity is 64-bit so that callers can pass sums and doublings without overflow. It is
// compared with ARRAY_MAX_LENGTH before it is narrowed to int.
bool ArrayCommon_Reserve(ScriptArray* array, int64_t capacity)
{
    if (capacity <= array->capacity) return true;
    if (capacity > ARRAY_MAX_LENGTH || !Array_Reserve(array, (int)capacity)) {
        ArrayCommon_ReportAllocation((uint64_t)capacity * sizeof(RValue));
        return false;
    }
    return true;
}

// Replaces a slot that already holds a value, under the array's own holder. The index is not
// checked and may lie at or past length, as in an append, but it must be below capacity.
void ArrayCommon_Store(ScriptArray* array, int32_t index, const RValue* value)
{
    OwnerStack_Push(array->holder);
    ValueCopy(&array->elements[index], value);
    OwnerStack_Pop();
}

void ArrayCommon_Append(ScriptArray* array, const RValue* value)
{
    // Doubling keeps repeated appends cheap: capacity 0 or 3 becomes 4, and 5 becomes 10. If the
    // room cannot be had, the array is left as it was and the value is not added.
    if (array->length >= array->capacity &&
        !ArrayCommon_Reserve(array, array->capacity < 4 ? 4 : (int64_t)array->capacity * 2))
        return;
    ArrayCommon_Store(array, array->length, value);
    ++array->length;
}

RValue* ArrayCommon_Follow(RValue* arg)
{
    // A pointer is followed only when it is a variable reference the
    // interpreter made (its flags word carries the reference marker): a
    // pointer from ptr() or from native code never leads into memory here.
    if ((arg->kind & VALUE_KIND_MASK) == VALUE_PTR && arg->ptr && arg->flags == g_Arrays.elementRefMarker)
        return (RValue*)arg->ptr;
    // Any other value comes back unchanged, so the caller still has to test whether the result is
    // an array.
    return arg;
}

// Masking leaves only the type part of kind, so extra bits set in it do not hide an array.
bool ArrayCommon_IsArray(const RValue* v) { return (v->kind & VALUE_KIND_MASK) == VALUE_ARRAY; }

ScriptArray* ArrayCommon_ArgArray(RValue* args, int index)
{
    // Null is returned after the error, but an array value whose arr is null also gives null,
    // without an error.
    if (!ArrayCommon_IsArray(&args[index])) {
        Error_Raise("%s :: argument %d is not an array", ArrayCommon_Name(), index);
        return nullptr;
    }
    return args[index].arr;
}

ArrayArgs::ArrayArgs(RValue* args, int argc, int need) : v(args)
{
    // With enough arguments v stays the caller's own list, and a handler may index it up to argc -
    // 1. With too few, for example one given and two needed, v becomes pad holding the first
    // argument and undefined. A need larger than pad is not padded.
    if (argc >= need || need > (int)(sizeof pad / sizeof pad[0])) return;
    // Missing arguments read as undefined rather than as whatever lies
    // beyond the caller's arguments.
    for (int i = 0; i < need; ++i) pad[i] = i < argc ? args[i] : RValue_Undefined();
    v = pad;
}

// The old token is saved before the new one is set, and the destructor puts it back on every way
// out of the block, so scopes can nest.
OwnerTokenScope::OwnerTokenScope(intptr_t token) : saved(g_Arrays.ownerToken) { Value_SetCurrentOwnerToken(token); }
OwnerTokenScope::~OwnerTokenScope() { Value_SetCurrentOwnerToken(saved); }

bool ArrayCommon_TakeIndexError(int32_t* index, int32_t* length) { return Array_TakeIndexError(index, length); }

bool ArrayCommon_Equal(const RValue* a, const RValue* b)
{
    // Equality is the zero answer of the ordering comparison, taken with the epsilon in force at
    // the time of the call.
    return ArrayCommon_Compare(a, b, Maths_GetEpsilon()) == 0;
}

// Turns a script's offset and count into a start index, a step of 1 or -1 and a number of elements
// that stay inside the array. A negative offset counts from the end and a negative count walks
// backwards. With length 5, offset -2 and count -3 give start 3, step -1, count 3: elements 3, 2,
// 1. The outputs are preset, so a failed or empty result reads as zero elements.
ArrayRangeStatus ArrayRange_Resolve(int32_t length, double offset, double count, bool checkZero, ArrayRange* out)
{
    out->start = 0;
    out->step = 1;
    out->count = 0;
    // The work is done in doubles so that huge or infinite arguments are cut to the range before
    // any conversion to int32_t.
    const double L = length;
    if (std::isnan(offset)) offset = 0.0;
    // An offset of 0 is let through unless checkZero is set. This matters only for an empty array,
    // where 0 is already past the end: checkZero makes that out of bounds, otherwise it is
    // reported as empty.
    if ((offset != 0.0 || checkZero) && (offset < -L || offset >= L)) return ARRAY_RANGE_OUT_OF_BOUNDS;
    if (length == 0) return ARRAY_RANGE_EMPTY;
    // Fractions can pass the bounds test above, so the ends are clamped as well: with length 5,
    // 4.5 becomes 4, and -0.5 becomes 4.5, which the cast cuts to 4.
    double start = offset >= 0.0 ? std::fmin(offset, L - 1.0) : std::fmax(offset + L, 0.0);
    out->start = (int32_t)start;   // within [0, L - 1]
    double remain;
    if (std::isnan(count)) return ARRAY_RANGE_OK;   // selects nothing
    if (count >= 0.0) {
        out->step = 1;
        remain = L - out->start;
    } else {
        out->step = -1;
        // Walking down from start reaches index 0, so start + 1 elements are available: from 3
        // these are 3, 2, 1 and 0.
        remain = out->start + 1.0;
        count = -count;
    }
    // A count beyond what remains is shortened and a fraction is dropped: with length 5 and start
    // 3, a count of 10 gives 2, and 1.7 gives 1.
    out->count = (int32_t)std::fmin(count, remain);
    return ARRAY_RANGE_OK;
}

// ---- resizing and equality -----------------------------------------------------------

bool ArrayBuiltins_SetLength(ScriptArray* array, int32_t n)
{
    // A missing array counts as success, and false is returned only when storage could not be
    // reserved. Negative lengths are treated as 0.
    if (!array) return true;
    if (n < 0) n = 0;
    if (n < array->length) {
        // Released slots are zeroed (the real 0), so growing again reads 0.
        for (int32_t i = n; i < array->length; ++i) ValueFree(&array->elements[i]);
        // Clearing must follow the release loop, since it wipes the references that ValueFree
        // needs. Capacity is not reduced.
        std::memset((void*)(array->elements + n), 0, (size_t)(array->length - n) * sizeof(RValue));
    } else if (n > array->capacity) {
        if (!Array_Reserve(array, n)) {
            ArrayCommon_ReportAllocation((uint64_t)n * sizeof(RValue));
            return false;
        }
    }
    // Growing within capacity only moves the length, so slots between length and capacity must
    // already read as 0. Pop, shift and delete keep to this by zeroing the slots they give up.
    array->length = n;
    return true;
}

namespace {
struct PairHash {
    size_t operator()(const std::pair<const void*, const void*>& p) const
    {
        // One side is multiplied before the two are combined, so that (a, b) and (b, a) usually
        // hash apart and a pair of equal pointers does not cancel to 0.
        return std::hash<const void*>()(p.first) * 31u ^ std::hash<const void*>()(p.second);
    }
};
}  // namespace

bool ArrayBuiltins_Equals(const ScriptArray* a, const ScriptArray* b)
{
    // Pairs of arrays are compared with an explicit stack, and each pair only
    // once: any difference ends the whole comparison, so a pair met again
    // (through sharing or a cycle) has either been found equal or is still
    // being compared, and counting it equal is right in both cases.
    std::vector<std::pair<const ScriptArray*, const ScriptArray*>> work;
    // Pairs are marked when they are queued, not when they are taken off, so the same pair is
    // never waiting twice and a cyclic array ends the loop.
    std::unordered_set<std::pair<const void*, const void*>, PairHash> seen;
    work.emplace_back(a, b);
    seen.insert({a, b});
    while (!work.empty()) {
        // The pair is copied out before pop_back destroys it, and pushes inside the loop may move
        // the vector's storage.
        auto [x, y] = work.back();
        work.pop_back();
        // A null array has length 0 here, so it equals an empty one.
        int32_t lx = x ? x->length : 0, ly = y ? y->length : 0;
        if (lx != ly) return false;
        for (int32_t i = 0; i < lx; ++i) {
            const RValue* ex = &x->elements[i];
            const RValue* ey = &y->elements[i];
            if (ArrayCommon_IsArray(ex) && ArrayCommon_IsArray(ey)) {
                // Shared storage is equal to itself without looking at its elements, which also
                // means they are never passed to the comparison.
                if (ex->arr == ey->arr) continue;
                if (seen.insert({ex->arr, ey->arr}).second) work.emplace_back(ex->arr, ey->arr);
                continue;
            }
            // Reached when at least one side is not an array, so the element comparison is never
            // asked to descend into two arrays.
            if (!ArrayCommon_Equal(ex, ey)) return false;
        }
    }
    return true;
}

// ---- length and element access ------------------------------------------------------

static void F_ArrayLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    const RValue& v = a.v[0];
    // Anything that is not an array has length 0 here; no error is raised.
    ArrayCommon_SetReal(result, (v.kind == VALUE_ARRAY && v.arr) ? v.arr->length : 0);
}

static void F_ArrayLength2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    const RValue& v = a.v[0];
    double n = 0;
    if (ArrayCommon_IsArray(&v) && v.arr) {
        // The index is converted only once the first argument is known to be an array. A bad index
        // or a row that is not an array leaves the answer at 0.
        int32_t i = Arg_GetInt32(a.v, 1);
        if (i >= 0 && i < v.arr->length) {
            const RValue& e = v.arr->elements[i];
            if (ArrayCommon_IsArray(&e) && e.arr) n = e.arr->length;
        }
    }
    ArrayCommon_SetReal(result, n);
}

static void F_ArrayHeight2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    double n = 0;
    if (argc == 1 && ArrayCommon_IsArray(&args[0]) && args[0].arr) n = args[0].arr->length;
    ArrayCommon_SetReal(result, n);
}

// Reads element index of target into result; the messages name the caller.
static void ArrayGet(RValue& result, CInstance* self, RValue* target, int32_t index, bool byReference)
{
    if (!ArrayCommon_IsArray(target)) {
        Error_Raise("array_get :: argument 0 is not an array %d(%08x)", (int)target->kind, target->kind);
        return;
    }
    if (!target->arr) {
        Error_Raise("array_get :: takes 2 arguments");
        return;
    }
    // Element access records an index error on the side instead of returning it. An error left by
    // earlier work is cleared first, so that the check after the read sees only this read's own.
    Array_ClearIndexError();
    RValue_ArrayGet(&result, target, self, index, byReference, false);
    int32_t i, l;
    if (ArrayCommon_TakeIndexError(&i, &l)) Error_Raise("array_get :: Index [%d] out of range [%d]", i, l);
}

static void F_ArrayGetCompiled(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    RValue* target = ArrayCommon_Follow(&a.v[0]);
    // The mask drops the sign bit, so a negative index arrives as a very large one: -1 becomes
    // 2147483647 and -5 becomes 2147483643. An error message shows that masked number.
    int32_t index = Arg_GetInt32(a.v, 1) & 0x7FFFFFFF;
    // Only two arguments are padded, so the third is looked at only when it was really passed.
    bool byReference = argc > 2 && Arg_GetBool(a.v, 2);
    ArrayGet(result, self, target, index, byReference);
}

static void F_ArrayGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    // Unlike the compiled form, this one does not follow an element reference: the first argument
    // has to be the array itself.
    ArrayGet(result, self, &a.v[0], Arg_GetInt32(a.v, 1) & 0x7FFFFFFF, false);
}

// Writes value at index of the array value target, reporting an index error
// with the caller's words. Index 0x7FFFFFFF would need a length past the
// largest one and is refused as the allocation it would take.
static void WriteElement(RValue* target, const RValue* value, CInstance* self, int32_t index, const char* errorFormat)
{
    // The length would be index + 1, or 0x80000000, which does not fit in int32_t. The check comes
    // before the write so that this sum is never formed.
    if (index == 0x7FFFFFFF) {
        ArrayCommon_ReportAllocation((uint64_t)0x80000000u * sizeof(RValue));
        return;
    }
    Array_ClearIndexError();
    RValue_ArrayWrite(target, value, self, index);
    int32_t i, l;
    // The format is supplied by the caller and must hold exactly two %d, index first and length
    // second.
    if (ArrayCommon_TakeIndexError(&i, &l)) Error_Raise(errorFormat, i, l);
}

static void ArraySet(RValue& result, CInstance* self, int argc, RValue* args, const char* name, bool giveValue)
{
    ArrayArgs a(args, argc, 3);
    // Noted before the reference is followed, because it only picks the message: an array passed
    // directly gets the argument count text, anything else the "not an array" text.
    const bool wasArray = ArrayCommon_IsArray(&a.v[0]);
    RValue* target = ArrayCommon_Follow(&a.v[0]);
    if (argc != 3 || !ArrayCommon_IsArray(target) || !target->arr) {
        if (wasArray) Error_Raise("%s :: takes 3 arguments", name);
        else Error_Raise("%s :: argument 0 is not an array", name);
        return;
    }
    int32_t index = Arg_GetInt32(a.v, 1);
    char format[96];
    // The doubled percent signs survive this pass as %d, so the name is filled in now and the
    // index and length later, giving "array_set :: variable Index [%d] out of range [%d]".
    std::snprintf(format, sizeof format, "%s :: variable Index [%%d] out of range [%%d]", name);
    // The value may live in the array being written: copy it first.
    RValue value;
    ValueInitCopy(&value, &a.v[2]);
    WriteElement(target, &value, self, index, format);
    if (giveValue) ArrayCommon_SetResult(result, value);
    ValueFree(&value);
}

static void F_ArraySet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    ArraySet(result, self, argc, args, "array_set", false);
}

static void F_ArraySetPre(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    ArraySet(result, self, argc, args, "array_set_pre", true);
}

static void F_ArraySetPost(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 3);
    RValue* target = ArrayCommon_Follow(&a.v[0]);
    int32_t index = Arg_GetInt32(a.v, 1);
    RValue value;
    ValueInitCopy(&value, &a.v[2]);
    Array_ClearIndexError();
    // The old element goes into result before the write replaces it. If this read reports an index
    // error, the call ends there and nothing is written.
    RValue_ArrayGet(&result, target, self, index & 0x7FFFFFFF, false, false);
    int32_t i, l;
    if (ArrayCommon_TakeIndexError(&i, &l)) {
        ValueFree(&value);
        Error_Raise("array_set_post :: variable Index [%d] out of range [%d]", i, l);
        return;
    }
    if (ArrayCommon_IsArray(target) && target->arr)
        WriteElement(target, &value, self, index, "array_set_post :: variable Index [%d] out of range [%d]");
    ValueFree(&value);
}

// A row read for the 2-D forms: a pointer row refers to an element and is
// not released (its flags word is the reference marker, not ownership).
static void ReleaseRow(RValue* row)
{
    if ((row->kind & VALUE_KIND_MASK) == VALUE_PTR) *row = RValue_Undefined();
    else ValueFree(row);
}

static void F_ArrayGet2D(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (argc != 3) {
        Error_Raise("array_get_2D :: takes 3 arguments");
        return;
    }
    RValue* target = ArrayCommon_Follow(&args[0]);
    if (!ArrayCommon_IsArray(target) || !target->arr) {
        Error_Raise("array_get_2D :: argument 0 is not an array");
        return;
    }
    int32_t i = Arg_GetInt32(args, 1), j = Arg_GetInt32(args, 2);
    // The row starts as undefined so that ReleaseRow can run on it even when the read fails.
    RValue row = RValue_Undefined();
    Array_ClearIndexError();
    {
        // Only the row is read under the outer array's owner token. The closing brace restores the
        // caller's token before the inner element is read.
        OwnerTokenScope token(target->arr->owner);
        RValue_ArrayGet(&row, target, self, i, false, false);
    }
    int32_t ei, el;
    if (ArrayCommon_TakeIndexError(&ei, &el)) {
        ReleaseRow(&row);
        Error_Raise("array_get_2d :: variable Index [%d] out of range [%d]", ei, el);
        return;
    }
    // The row may come back as an array value or as a reference to the slot holding it; following
    // it brings both to the same form.
    RValue* rowValue = ArrayCommon_Follow(&row);
    if (!ArrayCommon_IsArray(rowValue) || !rowValue->arr) {
        ReleaseRow(&row);
        Error_Raise("array_get_2D :: first referenced entry is not an array");
        return;
    }
    RValue_ArrayGet(&result, rowValue, self, j, false, false);
    // The row must stay alive until the inner read has filled result. It is released before the
    // error check, so a raised error does not leave it held.
    ReleaseRow(&row);
    if (ArrayCommon_TakeIndexError(&ei, &el)) Error_Raise("array_get_2d :: variable Index [%d] out of range [%d]", ei, el);
}

// array_set_2D and its pre and post forms. mode 0: no result; 1: the value;
// 2: the old element.
static void ArraySet2D(RValue& result, CInstance* self, int argc, RValue* args, int mode)
{
    // Both name tables are indexed by mode and have to keep the same order as the modes.
    static const char* const lower[] = {"array_set_2d", "array_set_2d_pre", "array_set_2d_post"};
    static const char* const upper[] = {"array_set_2D", "array_set_2D_pre", "array_set_2D_post"};
    if (argc != 4) {
        Error_Raise("%s :: takes 4 arguments", lower[mode]);
        return;
    }
    RValue* target = ArrayCommon_Follow(&args[0]);
    if (!ArrayCommon_IsArray(target)) {
        Error_Raise("%s :: argument 0 is not an array", lower[mode]);
        return;
    }
    if (!target->arr) {
        // With an array value that has no storage, the plain form returns silently, while the pre
        // and post forms raise an error.
        if (mode != 0) Error_Raise("%s :: takes 4 arguments", lower[mode]);
        return;
    }
    int32_t i = Arg_GetInt32(args, 1), j = Arg_GetInt32(args, 2);
    char format[96];
    std::snprintf(format, sizeof format, "%s :: variable Index [%%d] out of range [%%d]", lower[mode]);
    RValue value;
    ValueInitCopy(&value, &args[3]);
    // This token stays in force until the function returns, so it covers both the row lookup and
    // the inner write.
    OwnerTokenScope token(target->arr->owner);
    RValue row = RValue_Undefined();
    Array_ClearIndexError();
    if (i == 0x7FFFFFFF) {
        ValueFree(&value);
        ArrayCommon_ReportAllocation((uint64_t)0x80000000u * sizeof(RValue));
        return;
    }
    // The row is asked for by reference, because the write below has to land in the slot of the
    // outer array. An array read by value could be cloned on write and the change would miss the
    // outer array.
    RValue_ArrayGet(&row, target, self, i, true, true);
    int32_t ei, el;
    if (ArrayCommon_TakeIndexError(&ei, &el)) {
        ValueFree(&value);
        Error_Raise(format, ei, el);
        return;
    }
    RValue* rowValue = ((row.kind & VALUE_KIND_MASK) == VALUE_PTR) ? (RValue*)row.ptr : nullptr;
    if (!rowValue || !ArrayCommon_IsArray(rowValue)) {
        ValueFree(&value);
        Error_Raise("%s :: first referenced entry is not an array", upper[mode]);
        return;
    }
    if (mode == 2) {
        // The old element must be fetched before the write. When j is outside the row there is no
        // old element and the answer is 0, not an error, since the write that follows may extend
        // the row.
        if (rowValue->arr && j >= 0 && j < rowValue->arr->length) ArrayCommon_SetResult(result, rowValue->arr->elements[j]);
        else ArrayCommon_SetReal(result, 0.0);
    }
    if (j == 0x7FFFFFFF) {
        ValueFree(&value);
        ArrayCommon_ReportAllocation((uint64_t)0x80000000u * sizeof(RValue));
        return;
    }
    RValue_ArraySet(rowValue, &value, self, j);
    if (ArrayCommon_TakeIndexError(&ei, &el)) {
        ValueFree(&value);
        Error_Raise(format, ei, el);
        return;
    }
    if (mode == 1) ArrayCommon_SetResult(result, value);
    ValueFree(&value);
}

static void F_ArraySet2D(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    ArraySet2D(result, self, argc, args, 0);
}

static void F_ArraySet2DPre(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    ArraySet2D(result, self, argc, args, 1);
}

static void F_ArraySet2DPost(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    ArraySet2D(result, self, argc, args, 2);
}

static void F_ArraySetOwner(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    // No scope restores this token: it stays current for later calls until something sets it
    // again.
    Value_SetCurrentOwnerToken((intptr_t)Arg_GetInt64(a.v, 0));
}

// ---- creation, copying, comparison, resizing -----------------------------------------

static void F_ArrayCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    int32_t n = argc > 0 ? Arg_GetInt32(args, 0) : 0;
    RValue value = RValue_Number(0.0);
    // The fill value is copied before the new array is built, because building it clears result,
    // which might be holding the same value.
    if (argc > 1) ValueInitCopy(&value, &args[1]);
    ScriptArray* array = ArrayCommon_NewResult(result, n > 0 ? n : 0);
    if (array && n > 0) {
        // Given only a size, no slot is written, so the elements are whatever Array_Reserve leaves
        // there; as in ArrayBuiltins_SetLength, that has to be the number 0. A size of zero or
        // less gives an empty array.
        array->length = n;
        if (argc > 1) {
            // From the last index down: the storage is already at its size.
            OwnerStack_Push(array->holder);
            for (int32_t i = n - 1; i >= 0; --i) ValueInitCopy(&array->elements[i], &value);
            OwnerStack_Pop();
        }
    }
    ValueFree(&value);
}

static void F_ArrayCopy(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (argc != 5) {
        Error_Raise("array_copy :: takes 5 arguments");
        return;
    }
    ScriptArray* dest = Arg_GetArray(args, 0, true);
    if (!dest) return;
    if (!ArrayCommon_IsArray(&args[2])) {
        Error_Raise("%s :: argument %d is not an array", ArrayCommon_Name(), 2);
        return;
    }
    ScriptArray* src = args[2].arr;
    int32_t destIndex = Arg_GetInt32(args, 1);
    double srcIndex = Arg_GetReal(args, 3), length = Arg_GetReal(args, 4);
    if (!src || src->length == 0) return;
    ArrayRange range;
    // No bounds warning here: an offset beyond the end is clamped.
    if (srcIndex >= src->length) srcIndex = src->length - 1;
    if (srcIndex < -(double)src->length) srcIndex = 0;
    if (ArrayRange_Resolve(src->length, srcIndex, length, false, &range) != ARRAY_RANGE_OK) return;
    int64_t d0 = destIndex;
    if (d0 < 0) {
        // A negative destination counts from the end and stops at the front: with length 5, -2
        // becomes 3 and -9 becomes 0. A destination past the end is kept, and the writes extend
        // the array.
        d0 += dest->length;
        if (d0 < 0) d0 = 0;
    }
    const int32_t n = range.count;
    if (n <= 0) return;
    // d0 + n - 1 is the last index to be written. It is computed in 64 bits and checked here, so
    // the cast to int in the loop cannot overflow.
    if (d0 + n - 1 >= ARRAY_MAX_LENGTH) {
        ArrayCommon_ReportAllocation((uint64_t)(d0 + n) * sizeof(RValue));
        return;
    }
    // Back to front so the destination grows once; each source element is
    // fetched again, so copying within one array survives its storage moving.
    int64_t p = range.start + (int64_t)range.step * (n - 1);
    // Source and destination are paired from their last positions. With start 3, step -1, n 3 and
    // d0 0, source 1 goes to 2, source 2 to 1 and source 3 to 0, so the destination reads 3, 2, 1
    // from the front.
    int64_t d = d0 + n - 1;
    for (int32_t k = 0; k < n && d >= 0; ++k, p -= range.step, --d) {
        if (!ArrayCommon_IsArray(&args[2]) || !args[2].arr) {
            Error_Raise("ARRAY argument is unset");
            return;
        }
        // The length is read afresh for each element, and positions no longer inside the source
        // are skipped.
        if (p < 0 || p >= args[2].arr->length) continue;
        RValue element;
        // A counted copy is held across the write, which may move or replace the storage the
        // element was read from.
        ValueInitCopy(&element, &args[2].arr->elements[p]);
        Array_ClearIndexError();
        RValue_ArrayWrite(&args[0], &element, self, (int)d);
        ValueFree(&element);
    }
    // Index errors recorded by the writes are dropped here instead of being raised, so that a
    // later access does not report them as its own.
    Array_ClearIndexError();
}

static void F_ArrayEquals(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 2) {
        Error_Raise("array_equals :: takes 2 arguments");
        return;
    }
    for (int i = 0; i < 2; ++i)
        if (!ArrayCommon_IsArray(&args[i])) {
            // Called only for its error message, which names the running function and the argument
            // that is not an array.
            ArrayCommon_ArgArray(args, i);
            return;
        }
    ArrayCommon_SetBool(result, ArrayBuiltins_Equals(args[0].arr, args[1].arr));
}

static void F_ArrayResize(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    ScriptArray* array = Arg_GetArray(a.v, 0, true);
    if (!array) return;
    // Negative sizes end up as 0, and a failed allocation has been reported by the callee, so its
    // answer is not needed here.
    ArrayBuiltins_SetLength(array, Arg_GetInt32(a.v, 1));
}

// The first or last element; undefined for an empty array.
static void EndElement(RValue& result, int argc, RValue* args, bool last)
{
    ArrayArgs a(args, argc, 1);
    if (!ArrayCommon_IsArray(&a.v[0])) {
        ArrayCommon_ArgArray(a.v, 0);
        return;
    }
    ScriptArray* array = a.v[0].arr;
    if (!array || array->length == 0) ArrayCommon_SetUndefined(result);
    else ArrayCommon_SetResult(result, array->elements[last ? array->length - 1 : 0]);
}

static void F_ArrayFirst(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    EndElement(result, argc, args, false);
}

static void F_ArrayLast(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    EndElement(result, argc, args, true);
}

// ---- adding and removing -----------------------------------------------------------------

static void F_ArrayPush(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    // Only the array is padded. Once argc is at least 2 the list is the caller's own, which is why
    // the loop below may read up to a.v[argc - 1].
    ArrayArgs a(args, argc, 1);
    ScriptArray* array = Arg_GetArray(a.v, 0, true);
    if (!array || argc < 2) return;
    // Marks an array that is being pushed onto; array_insert reads this flag to decide whether to
    // reserve spare room.
    array->flags |= ARRAY_FLAG_GROW;
    const int64_t L = array->length;
    if (L + argc - 1 > ARRAY_MAX_LENGTH) {
        ArrayCommon_ReportAllocation((uint64_t)(L + argc - 1) * sizeof(RValue));
        return;
    }
    // Writing as the array's own owner keeps copy-on-write from cloning the
    // array being pushed onto; the last value first, so storage grows once.
    OwnerTokenScope token(array->owner);
    // L is the length before the push, so value k lands at L + k - 1: with length 5 and two
    // values, the second goes to 6 first and the first to 5.
    for (int k = argc - 1; k >= 1; --k) RValue_ArraySet(&a.v[0], &a.v[k], self, (int)(L + k - 1));
}

static void F_ArrayPop(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    ScriptArray* array = Arg_GetArray(a.v, 0, true);
    if (!array) return;
    if (array->length == 0) {
        ArrayCommon_SetUndefined(result);
        return;
    }
    RValue* last = &array->elements[array->length - 1];
    // The result takes its own copy before the slot gives up its reference. The slot is then set
    // to 0 before the length drops, as growing the array later expects.
    ArrayCommon_SetResult(result, *last);
    ValueFree(last);
    *last = RValue_Number(0.0);
    --array->length;
}

static void F_ArrayShift(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    ScriptArray* array = Arg_GetArray(a.v, 0, true);
    if (!array) return;
    if (array->length == 0) {
        ArrayCommon_SetUndefined(result);
        return;
    }
    // An array without an owner is adopted by the current one before it is changed.
    if (array->owner == 0) array->owner = g_Arrays.ownerToken;
    ArrayCommon_SetResult(result, array->elements[0]);
    ValueFree(&array->elements[0]);
    // The elements are moved as raw bytes, so no references are counted. That is sound because
    // slot 0 has just been released and each remaining value ends up in one live slot.
    std::memmove((void*)array->elements, (const void*)(array->elements + 1),
                 (size_t)(array->length - 1) * sizeof(RValue));
    // After the move this slot still holds the bytes of its left neighbour. It is overwritten, not
    // freed, because freeing it would release the neighbour's reference.
    array->elements[array->length - 1] = RValue_Number(0.0);
    --array->length;
}

static void F_ArrayInsert(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    ScriptArray* array = Arg_GetArray(a.v, 0, true);
    if (!array) return;
    if (argc < 3) {
        Error_Raise("array_insert :: takes at least 3 arguments.");
        return;
    }
    const int64_t L = array->length;
    int64_t index = Arg_GetInt32(args, 1);
    // Counts from the end and stops at the front: with length 4, -1 becomes 3, which inserts
    // before the last element, and -9 becomes 0.
    if (index < -L) index = -L;
    if (index < 0) index += L;
    const int64_t k = argc - 2;
    // Past the end the final length is index + k, otherwise L + k. With length 4, index 6 and two
    // values need 8.
    if ((index > L ? index : L) + k > ARRAY_MAX_LENGTH) {
        ArrayCommon_ReportAllocation((uint64_t)((index > L ? index : L) + k) * sizeof(RValue));
        return;
    }
    // An index past the end opens no gap here; the writes below extend the array instead.
    if (index <= L) {
        int64_t capacity = L + k;
        if (capacity > array->capacity && (array->flags & ARRAY_FLAG_GROW)) {
            // Arrays that are pushed onto get half as much again, so repeated inserts do not
            // reallocate each time: a full array of 10 taking one more value reserves 15, not 11.
            int64_t wider = (int64_t)array->capacity * 3 / 2;
            if (wider > capacity) capacity = wider < ARRAY_MAX_LENGTH ? wider : ARRAY_MAX_LENGTH;
        }
        if (!ArrayCommon_Reserve(array, capacity)) return;
        std::memmove((void*)(array->elements + index + k), (const void*)(array->elements + index),
                     (size_t)(L - index) * sizeof(RValue));
        // The opened slots still hold the bytes of values that have moved up. They must be zeroed
        // before the writes, which would otherwise release those values as the old contents.
        std::memset((void*)(array->elements + index), 0, (size_t)k * sizeof(RValue));
        array->length = (int32_t)(L + k);
    }
    // Values may be elements of this array (moved just now): take copies of
    // them before they are written.
    std::vector<RValue> values((size_t)k);
    for (int64_t i = 0; i < k; ++i) ValueInitCopy(&values[(size_t)i], &args[2 + i]);
    {
        OwnerTokenScope token(array->owner);
        // The last value is written first, so an insert past the end reaches its full length on
        // the first write. The array's own token keeps the writes on this array instead of a
        // clone.
        for (int64_t i = k - 1; i >= 0; --i) RValue_ArraySet(&args[0], &values[(size_t)i], self, (int)(index + i));
    }
    for (RValue& v : values) ValueFree(&v);
}

// The range must lie inside the array, as nothing is checked here. Removing 2 elements from index
// 1 of [a, b, c, d, e] leaves [a, d, e], with two zeroed slots beyond the new length.
static void DeleteRange(ScriptArray* array, int32_t from, int32_t n)
{
    for (int32_t i = from; i < from + n; ++i) ValueFree(&array->elements[i]);
    std::memmove((void*)(array->elements + from), (const void*)(array->elements + from + n),
                 (size_t)(array->length - from - n) * sizeof(RValue));
    // These slots are either released or duplicated by the move, so they are cleared as bytes and
    // not freed.
    std::memset((void*)(array->elements + array->length - n), 0, (size_t)n * sizeof(RValue));
    array->length -= n;
}

static void F_ArrayDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    ScriptArray* array = Arg_GetArray(a.v, 0, true);
    if (!array) return;
    if (argc < 3) {
        Error_Raise("array_delete :: takes 3 arguments.");
        return;
    }
    ArrayRange range;
    ArrayRangeStatus status =
        ArrayRange_Resolve(array->length, Arg_GetReal(args, 1), Arg_GetReal(args, 2), true, &range);
    if (status == ARRAY_RANGE_OUT_OF_BOUNDS) {
        Error_Warn("array_delete :: index is not within the array bounds.\n");
        return;
    }
    if (status != ARRAY_RANGE_OK || range.count <= 0) return;
    // A backward range starts at its highest index, so its lowest is worked out: start 3 with
    // count 2 removes 2 and 3. The order of removal makes no difference.
    int32_t from = range.step > 0 ? range.start : range.start - range.count + 1;
    DeleteRange(array, from, range.count);
}

// ---- sorting ---------------------------------------------------------------------------------

namespace {

// A stack of comparison contexts, so a comparison function may itself sort.
struct SortContext {
    RValue*    function;
    CInstance* self;
    CInstance* other;
};
std::vector<SortContext> g_sortContexts;

struct SortContextScope {
    SortContextScope(RValue* f, CInstance* s, CInstance* o) { g_sortContexts.push_back({f, s, o}); }
    // Popping in the destructor keeps the stack matched when a comparison leaves by an exception.
    // The storage is given back once the outermost sort ends.
    ~SortContextScope()
    {
        g_sortContexts.pop_back();
        if (g_sortContexts.empty()) g_sortContexts.shrink_to_fit();
    }
};

}  // namespace

static void F_ArraySort(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    ScriptArray* array = Arg_GetArray(a.v, 0, true);
    if (!array) return;
    // A boolean second argument chooses the built-in order, true for ascending and false for
    // descending. Anything else has to be callable, and this is checked before the length, so a
    // bad argument is noticed even for a short array.
    const bool byFlag = a.v[1].kind == VALUE_BOOL;
    RValue* function = nullptr;
    if (!byFlag) {
        function = Arg_GetCallable(a.v, 1, self, other);
        if (!function) return;
    }
    const size_t n = (size_t)array->length;
    if (n < 2) return;
    const double eps = Maths_GetEpsilon();
    if (byFlag) {
        // Plain numbers hold no references and their comparison cannot
        // raise: they are sorted where they are.
        bool numbers = true;
        for (size_t i = 0; i < n && numbers; ++i) numbers = (array->elements[i].kind & VALUE_KIND_MASK) == VALUE_NUMBER;
        if (numbers) {
            // The scratch buffer needs no release, because the sort moves plain numbers and no
            // references.
            std::vector<RValue> scratch(n);
            const int direction = a.v[1].real != 0.0 ? 1 : -1;
            // Multiplying by -1 turns the comparison round for descending order. Values that
            // compare as 0 are "not less" in both directions.
            DsMergeSort(array->elements, (int)n, scratch.data(), [eps, direction](const RValue& x, const RValue& y) {
                return Compare_Numbers(x.real, y.real, eps) * direction < 0;
            });
            return;
        }
    }
    // Sort counted copies, then store them back: if a comparison raises, or
    // changes the array it is sorting, the array's own references stay sound.
    // The merge sort's indices never leave the buffers whatever the
    // comparison answers.
    std::vector<RValue> items(n), scratch(n);
    for (size_t i = 0; i < n; ++i) ValueInitCopy(&items[i], &array->elements[i]);
    // Only items is released, on every way out. The scratch buffer just receives moved bytes, and
    // freeing it too would release the same references twice.
    struct Release {
        std::vector<RValue>& v;
        ~Release()
        {
            for (RValue& x : v) ValueFree(&x);
        }
    } release{items};
    if (byFlag) {
        const int direction = a.v[1].real != 0.0 ? 1 : -1;
        DsMergeSort(items.data(), (int)n, scratch.data(), [eps, direction](const RValue& x, const RValue& y) {
            return ArrayCommon_Compare(&x, &y, eps) * direction < 0;
        });
    } else {
        SortContextScope scope(function, self, other);
        auto less = [](const RValue& x, const RValue& y) {
            // The context is taken from the top of the stack because the lambda captures nothing.
            // It must not be used after the call below: a nested sort pushes onto the same vector
            // and may move its storage.
            const SortContext& c = g_sortContexts.back();
            RValue pair[2];
            // The function gets counted copies, so whatever it does to its arguments cannot
            // disturb the buffers being sorted. Cleanup releases them and the answer even if the
            // call leaves by an exception.
            ValueInitCopy(&pair[0], &x);
            ValueInitCopy(&pair[1], &y);
            RValue r = RValue_Undefined();
            struct Cleanup {
                RValue* p;
                RValue* r;
                ~Cleanup()
                {
                    ValueFree(&p[0]);
                    ValueFree(&p[1]);
                    ValueFree(r);
                }
            } cleanup{pair, &r};
            ArrayCommon_Call(c.self, c.other, c.function, &r, 2, pair);
            // Negative puts x first; a real result is truncated (0.5 counts as equal).
            return RValue_ToInt32(&r) < 0;
        };
        DsMergeSort(items.data(), (int)n, scratch.data(), less);
    }
    // The comparison may have resized the array: store what still fits.
    ScriptArray* target = (ArrayCommon_IsArray(&a.v[0]) && a.v[0].arr) ? a.v[0].arr : nullptr;
    if (!target) return;
    // If ten elements were sorted and the array now has six, the first six in sorted order are
    // stored. Elements added meanwhile keep their places after the sorted ones.
    size_t m = (size_t)target->length < n ? (size_t)target->length : n;
    for (size_t i = 0; i < m; ++i) ArrayCommon_Store(target, (int32_t)i, &items[i]);
}

// ---- shuffling ---------------------------------------------------------------------------------

// 8n swaps of positions drawn from the generator, two draws per swap, so a
// shuffle of n elements takes exactly 16n numbers and seeded runs repeat.
static void ShuffleRange(ScriptArray* array, int32_t start, int32_t step, int32_t n)
{
    // This also keeps the remainders below from dividing by zero.
    if (n <= 0) return;
    for (int64_t k = 0; k < 8 * (int64_t)n; ++k) {
        uint32_t i = Random_Next() % (uint32_t)n;
        uint32_t j = Random_Next() % (uint32_t)n;
        // The 64-bit cast matters when step is -1: multiplied as 32-bit values, the unsigned draw
        // would wrap instead of going negative. Start 4 with draw 2 gives position 2.
        RValue* x = &array->elements[start + (int64_t)step * i];
        RValue* y = &array->elements[start + (int64_t)step * j];
        // Whole values change places, so the number of references stays the same; drawing the same
        // position twice changes nothing.
        RValue t = *x;
        *x = *y;
        *y = t;
    }
}

static void F_ArrayShuffle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    if (!ArrayCommon_IsArray(&a.v[0])) {
        ArrayCommon_ArgArray(a.v, 0);
        return;
    }
    ScriptArray* array = a.v[0].arr;
    if (!array) return;
    double offset = argc > 1 ? Arg_GetReal(a.v, 1) : 0.0;
    double length = argc > 2 ? Arg_GetReal(a.v, 2) : (double)array->length;
    ArrayRange range;
    ArrayRangeStatus status = ArrayRange_Resolve(array->length, offset, length, false, &range);
    if (status == ARRAY_RANGE_OUT_OF_BOUNDS) {
        Error_Warn("array_shuffle :: index is not within the array bounds.\n");
        return;
    }
    if (status != ARRAY_RANGE_OK) return;
    // The copy is filled in ascending order even for a backward range, so start 4 with count 3
    // takes elements 2, 3 and 4. Only the selected part is returned and the source is not changed.
    int32_t lowest = range.step > 0 ? range.start : range.start - range.count + 1;
    ScriptArray* copy = ArrayCommon_NewResult(result, range.count);
    if (!copy) return;
    copy->length = range.count;
    OwnerStack_Push(copy->holder);
    // The slots of the new array hold nothing yet, so they are initialised instead of replaced.
    // Each copy holds its own reference.
    for (int32_t i = 0; i < range.count; ++i) ValueInitCopy(&copy->elements[i], &array->elements[lowest + i]);
    OwnerStack_Pop();
    ShuffleRange(copy, 0, 1, range.count);
}

static void F_ArrayShuffleExt(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 1);
    ScriptArray* array = Arg_GetArray(a.v, 0, true);
    if (!array) return;
    double offset = argc > 1 ? Arg_GetReal(a.v, 1) : 0.0;
    double length = argc > 2 ? Arg_GetReal(a.v, 2) : (double)array->length;
    ArrayRange range;
    ArrayRangeStatus status = ArrayRange_Resolve(array->length, offset, length, false, &range);
    if (status == ARRAY_RANGE_OUT_OF_BOUNDS) {
        Error_Warn("array_shuffle_ext :: index is not within the array bounds.\n");
        return;
    }
    // Works on the array itself and leaves elements outside the range alone. A backward range
    // keeps its step of -1, so draws count down from the start.
    if (status == ARRAY_RANGE_OK) ShuffleRange(array, range.start, range.step, range.count);
}

// ---- array_create_ext ------------------------------------------------------------------------

static void F_ArrayCreateExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ArrayArgs a(args, argc, 2);
    int32_t n = Arg_GetInt32(a.v, 0);
    RValue* function = Arg_GetCallable(a.v, 1, self, other);
    if (!function) return;
    // The array sits in result while the function runs, so it is reachable from there. A size of
    // zero or less gives an empty array and no calls.
    ScriptArray* array = ArrayCommon_NewResult(result, n > 0 ? n : 0);
    if (!array) return;
    for (int32_t i = 0; i < n; ++i) {
        RValue index = RValue_Number(i);
        RValue r = RValue_Undefined();
        ArrayCommon_Call(self, other, function, &r, 1, &index);
        // The function may have replaced the result; write only to our array.
        if (i < array->capacity) {
            ArrayCommon_Store(array, i, &r);
            // The length follows the elements one by one, so if the function raises an error part
            // way, the array holds only finished elements.
            if (array->length < i + 1) array->length = i + 1;
        }
        ValueFree(&r);
    }
}

// ---- registration ------------------------------------------------------------------------------

BuiltinRows ArrayBuiltins_Rows()
{
    // The last column is the argument count, with -1 for handlers that sort out a varying number
    // themselves. The table is static because the rows handed back must outlast this call.
    static const BuiltinFunction kBuiltins[] = {
        {"array_length", F_ArrayLength, 1},
        {"array_length_1d", F_ArrayLength, 1},
        {"array_length_2d", F_ArrayLength2D, 2},
        {"array_height_2d", F_ArrayHeight2D, 1},
        {"@@array_get@@", F_ArrayGetCompiled, 2},
        {"array_get", F_ArrayGet, 2},
        {"array_set", F_ArraySet, 3},
        {"array_set_pre", F_ArraySetPre, 3},
        {"array_set_post", F_ArraySetPost, 3},
        // The 2-D forms are stored with one less than the count their handlers need.
        {"@@array_get_2D@@", F_ArrayGet2D, 2},
        {"array_set_2D", F_ArraySet2D, 3},
        {"array_set_2D_pre", F_ArraySet2DPre, 3},
        {"array_set_2D_post", F_ArraySet2DPost, 3},
        {"array_equals", F_ArrayEquals, 2},
        {"array_create", F_ArrayCreate, -1},
        {"array_copy", F_ArrayCopy, 5},
        {"array_resize", F_ArrayResize, 2},
        {"array_push", F_ArrayPush, -1},
        {"array_pop", F_ArrayPop, 1},
        {"array_shift", F_ArrayShift, 1},
        {"array_insert", F_ArrayInsert, -1},
        {"array_delete", F_ArrayDelete, 3},
        {"array_sort", F_ArraySort, 2},
        {"array_shuffle", F_ArrayShuffle, -1},
        {"array_shuffle_ext", F_ArrayShuffleExt, -1},
        {"array_first", F_ArrayFirst, 1},
        {"array_last", F_ArrayLast, 1},
        {"array_create_ext", F_ArrayCreateExt, 2},
        {"@@array_set_owner@@", F_ArraySetOwner, 1},
    };
    return kBuiltins;
}
