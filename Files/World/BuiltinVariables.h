// Registration of the built-in variables: the instance variables first (rows
// 0 to 92), then the global ones from the global mark on. The accessors of a
// few variables are here already; the others are registered with their final
// row, name and writability and answer "not available" (a getter returning
// false, a setter returning false) until their accessors are written.
#pragma once
#include "Files/Script/VarNames.h"

void BuiltinVariables_InitInstance();
void BuiltinVariables_InitGlobal();
// Modules above this one add further global variables (OS values, rollback,
// live wallpaper) through registrars, called in registration order at the
// end of BuiltinVariables_InitGlobal.
typedef void (*BuiltinVariableRegistrar)();
void BuiltinVariables_AddRegistrar(BuiltinVariableRegistrar registrar);
void BuiltinVariables_ClearRegistrars();
// Start-up: a fresh table and name map, then both registrations.
void BuiltinVariables_Init();

// Placeholders of accessors not written yet.
bool BuiltinVariable_GetUnavailable(CInstance* self, int index, RValue* out);
bool BuiltinVariable_SetUnavailable(CInstance* self, int index, RValue* value);

// Reference tags of the values some getters produce.
constexpr int32_t REF_TAG_OBJECT   = 0x1000000;
constexpr int32_t REF_TAG_SPRITE   = 0x1000001;
constexpr int32_t REF_TAG_INSTANCE = 0x4000001;
