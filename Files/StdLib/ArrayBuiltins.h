// Array built-ins: length and element access (including the forms compiled
// code calls: @@array_get@@, @@array_get_2D@@, @@array_set_owner@@ and the
// array_set family), creation, copying, comparison, resizing, push, pop,
// shift, insert, delete, sort and shuffle; and the searching and
// higher-order ones: find, contains, any, all, foreach, reduce, filter, map,
// copy_while, unique, reverse, concat, union and intersection.
#pragma once
#include "Files/Script/Script.h"
#include <cstdint>

// An offset and a length resolved against an array of length L: count
// elements start, start + step, ... (step +1 or -1).
struct ArrayRange {
    int32_t start;
    int32_t step;
    int32_t count;
};
enum ArrayRangeStatus {
    ARRAY_RANGE_OK,
    ARRAY_RANGE_OUT_OF_BOUNDS,   // offset < -L or >= L: the built-in warns and gives its default
    ARRAY_RANGE_EMPTY,           // L is 0: the default result, without a warning
};
// offset defaults to 0 and length to L. The bounds test is made when offset
// is not 0, or always with checkZero. A NaN offset counts as 0 and a NaN
// length selects nothing, so no value can select elements outside the array.
ArrayRangeStatus ArrayRange_Resolve(int32_t length, double offset, double count, bool checkZero, ArrayRange* out);

// Sets the array's length to max(n, 0): elements beyond it are released,
// new ones read as 0 (the capacity grows to exactly n). False after a
// reported allocation failure.
bool ArrayBuiltins_SetLength(ScriptArray* array, int32_t n);

// Deep equality of two arrays (nested arrays compared element by element,
// other elements by value comparison under the math epsilon). Terminates on
// arrays that contain themselves.
bool ArrayBuiltins_Equals(const ScriptArray* a, const ScriptArray* b);

// The array built-ins but the searching and higher-order ones, for the core registration.
BuiltinRows ArrayBuiltins_Rows();
