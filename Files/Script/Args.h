// Typed access to a built-in's arguments.
//
// Each accessor converts the kinds that make sense for its type and otherwise
// raises a runtime error naming the running built-in, the argument number and
// the kind it got, then returns a neutral value (seen only when errors are
// suppressed or only shown). Arguments are numbered from 1 in "%s argument %d"
// texts and from 0 in the "%s :: argument %d" texts.
#pragma once
#include "Files/Script/Functions.h"

double         Arg_GetReal(const RValue* args, int index);
float          Arg_GetFloat(const RValue* args, int index);
int32_t        Arg_GetInt32(const RValue* args, int index);
uint32_t       Arg_GetUInt32(const RValue* args, int index);
int64_t        Arg_GetInt64(const RValue* args, int index);
int64_t        Arg_GetPtrOrInt(const RValue* args, int index);
void*          Arg_GetPointer(const RValue* args, int index);
bool           Arg_GetBool(const RValue* args, int index);
const char*    Arg_GetString(const RValue* args, int index);
CScriptObject* Arg_GetStruct(const RValue* args, int index);
ScriptArray*   Arg_GetArray(const RValue* args, int index, bool forWriting = false);
RValue*        Arg_GetCallable(const RValue* args, int index, CInstance* self, CInstance* other);
int32_t        Arg_GetRefIndex(const RValue* args, int index, int tag, bool silent = false);
int32_t        Arg_GetRefIndexChecked(const RValue* args, int index, int tag, int max,
                                      void* const* table = nullptr, bool noCheck = false, bool silent = false);
// The invalid-reference error of Arg_GetRefIndexChecked, for tables that
// test their entries themselves: argument index (from 0) asked for entry
// requested of the tag's family, which has max entries.
void           Arg_RaiseInvalidRef(int index, int tag, int32_t requested, int max);


// Scratch arena: texts made for one call, freed at the start of each frame.
char* ScratchArena_Alloc(int n);
void  ScratchArena_Lock();
void  ScratchArena_Unlock();
void  ScratchArena_FreeAll();   // the frame loop, at the start of each frame
