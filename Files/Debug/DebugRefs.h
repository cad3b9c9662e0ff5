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
// How many handles the table holds room for; handles at or past it are
// refused by the debug-view built-ins, those between the count and it are
// not yet made.
int32_t DbgRef_Capacity();
// A root reference, without an index, to the variable of the slot in the
// owner, under the name.
int32_t DbgRef_CreateRoot(const char* name, CScriptObject* owner, int32_t slot);
// The name controls show and sections copy values under.
const char* DbgRef_Name(const DbgRef* ref);

// True when the place exists: *out then holds a copy of its value (the
// caller frees it).
bool DbgRef_Evaluate(const DbgRef* ref, RValue* out);
// Writes the value to the place; false when there is no place to write.
bool DbgRef_Assign(const DbgRef* ref, RValue* value);

