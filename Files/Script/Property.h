// The named-property protocol of script objects: attribute bits, the three
// hooks of plain structs (get own, delete, define own), generic get / put
// along the prototype chain, conversions of objects to primitives, numbers and
// texts, Error structs, the text form of a struct and the root struct
// prototype.
#pragma once
#include "Files/Script/Object.h"

// Results of the conversions: done, failed, or a script exception unwinds.
enum : int { CONVERT_DONE = 0, CONVERT_FAILED = 1, CONVERT_UNWINDING = 2 };

// Root struct prototype (class "struct", kind 29, member toString).
CScriptObject* StructPrototype_Create();
// result becomes a new plain struct under the root prototype.
void Struct_Create(RValue* result);

int StructHook_GetOwn(CScriptObject* object, RValue* out, const char* name);
int StructHook_Delete(CScriptObject* object, RValue* out, const char* name, bool strict);
int StructHook_DefineOwn(CScriptObject* object, const char* name, RValue* descriptor, bool throwOnRefuse);

void Object_GetProperty(CScriptObject* object, RValue* out, const char* name);
bool Object_HasProperty(CScriptObject* object, const char* name);
bool Object_CanPut(CScriptObject* object, const char* name);
void Object_Put(CScriptObject* object, const RValue* value, const char* name);
void Object_Get(CScriptObject* object, RValue* out, const char* name);

bool RValue_SameValue(const RValue* a, const RValue* b);
int  F_JS_ToPrimitive(RValue* out, const RValue* value, int hint);
int  Object_DefaultValue(CScriptObject* object, RValue* out, int hint);
int  RValue_ParseNumber(RValue* out, const RValue* value, bool int64Mode);
int  ValueToString(RValue* out, const RValue* value);
bool IsUnicodeWhiteSpace(uint32_t codePoint);

// The Arguments object of a call: "length", the element store (member 1)
// and "callee"; digit names read and write the elements.
void Arguments_Create(RValue* result, CScriptObject* method, int argc, const RValue* args);
int  ArgumentsHook_GetOwn(CScriptObject* object, RValue* out, const char* name);
void Arguments_Put(CScriptObject* object, const RValue* descriptor, const char* name);

// Error structs and the ReferenceError throw (never returns).
void ErrorObject_Create(const char* name, RValue* result, const RValue* message);
[[noreturn]] void ReferenceError(const char* message);

// The root prototype's toString: "{ name : value, ... }".
void Struct_ToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Registers the plain-struct hooks and the struct text.
void Property_Init();
// A struct's toString method called for its text (RValue_ToText): on the
// method's bound struct when it has one, else on the struct; result out.
void Property_CallToString(RValue* result, CScriptObject* method, CScriptObject* object);
// Forgets the root struct prototype once the root set that held it is
// dropped (game end, tests): the next struct, weak reference or native
// struct class makes a new one.
void StructPrototype_Forget();
