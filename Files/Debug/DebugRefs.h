// Debug references: named places in the running game (a variable of an
// instance or struct, an element of an array, a member of a struct, or an
// element whose index is read from another reference) that debug views read
// and write. References live in one table for the whole run; a script holds
// one as a typed reference (tag "dbgref") whose index is its handle.
#pragma once
#include "Files/Script/Script.h"

#include <cstdint>

struct DbgRef;

// The reference of a handle; null for a number that names none.
const DbgRef* DbgRef_Get(int32_t handle);
// How many references were made (handles run from 0 to this less 1).
int32_t DbgRef_Count();

// True when the place exists: *out then holds a copy of its value (the
// caller frees it).
bool DbgRef_Evaluate(const DbgRef* ref, RValue* out);

