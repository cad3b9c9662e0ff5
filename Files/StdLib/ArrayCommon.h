// Internal to the array built-ins (ArrayBuiltins.cpp, ArraySearch.cpp):
// argument, result and call helpers they share.
#pragma once
#include "Files/StdLib/ArrayBuiltins.h"
#include "Files/Script/Script.h"

// Largest length an array may reach: index 0x7FFFFFFE is the last one, as a
// length must fit a signed 32-bit number.
constexpr int64_t ARRAY_MAX_LENGTH = 0x7FFFFFFF;

// The running built-in's name, "Unknown Function" when none.
const char* ArrayCommon_Name();
void ArrayCommon_SetResult(RValue& result, const RValue& value);   // a copy
void ArrayCommon_SetReal(RValue& result, double d);
void ArrayCommon_SetBool(RValue& result, bool b);
void ArrayCommon_SetUndefined(RValue& result);
void ArrayCommon_ReportAllocation(uint64_t bytes);
// Makes result a new array (current owner token) with room for capacity
// elements; null after a reported failure.
ScriptArray* ArrayCommon_NewResult(RValue& result, int32_t capacity);
bool ArrayCommon_Reserve(ScriptArray* array, int64_t capacity);
// Copies value into element index (< capacity) with the array as the owner
// of the write barrier.
void ArrayCommon_Store(ScriptArray* array, int32_t index, const RValue* value);
void ArrayCommon_Append(ScriptArray* array, const RValue* value);
// The variable a reference argument stands for, else the argument itself.
RValue* ArrayCommon_Follow(RValue* arg);
bool ArrayCommon_IsArray(const RValue* v);
// The array of argument index, or null after "%s :: argument %d is not an array"
// (an array value without a record also gives null, without an error).
ScriptArray* ArrayCommon_ArgArray(RValue* args, int index);
// Takes and clears the pending index error.
bool ArrayCommon_TakeIndexError(int32_t* index, int32_t* length);
// Three-way value comparison (negative, 0 for equal, positive) under epsilon.
int ArrayCommon_Compare(const RValue* a, const RValue* b, double epsilon);
// Element equality of the search built-ins: value comparison under the math epsilon.
bool ArrayCommon_Equal(const RValue* a, const RValue* b);
// Calls a callable value (a method from Arg_GetCallable) with argc values.
void ArrayCommon_Call(CInstance* self, CInstance* other, RValue* function, RValue* result, int argc, RValue* args);

// Arguments padded with undefined up to need, so that a handler called with
// fewer arguments than it reads never reads past the caller's values.
struct ArrayArgs {
    ArrayArgs(RValue* args, int argc, int need);
    RValue* v;
    RValue pad[8];
};

// Sets the current owner token for a scope and restores it, also when an
// error unwinds.
struct OwnerTokenScope {
    explicit OwnerTokenScope(intptr_t token);
    ~OwnerTokenScope();
    intptr_t saved;
};

// The searching and higher-order array built-ins, for the core registration.
BuiltinRows ArraySearch_Rows();
