// Variable names and slot ids, and the built-in variable table.
//
// Every variable bytecode names is a slot id fixed at load time:
//   0 .. global mark - 1          instance built-in variable (row of the table)
//   global mark .. count - 1      global built-in variable
//   count .. 99999                no variable
//   100000 + i                    user variable named by variable-name entry i
// Only ids 0..9999 ever reach a built-in accessor.
//
// The table itself lives here so the interpreter can index it; the world
// module fills it with its accessors at start-up (BuiltinVariables_Init).
#pragma once
#include "Files/Script/NameMap.h"
#include <cstdint>

class CInstance;
struct RValue;

constexpr int VARIABLE_USER_BASE       = 100000;
constexpr int VARIABLE_BUILTIN_LIMIT   = 10000;       // ids dispatched to accessors: 0..9999
constexpr int BUILTIN_VARIABLE_MAX     = 500;

// Accessors: self is the instance whose variable is read (null for global
// variables read outside an instance); index is the element index or
// ARRAY_INDEX_NONE (0x80000000). A getter fills out and returns true; a setter returns
// false only after reporting an error.
typedef bool (*BuiltinGetter)(CInstance* self, int index, RValue* out);
typedef bool (*BuiltinSetter)(CInstance* self, int index, RValue* value);

struct BuiltinVariable {
    char*         name;       // owned copy
    BuiltinGetter getter;
    BuiltinSetter setter;     // null = read-only
    bool          settable;
};

// Appends one row; the 501st is refused with "INTERNAL ERROR: Adding too many
// variables". The name map keeps the caller's text as key (a constant).
void VarNames_AddBuiltin(const char* name, BuiltinGetter getter, BuiltinSetter setter);
// Empties the table (all 500 rows), creates a new built-in name map of size 8.
void VarNames_ResetBuiltins();
// The rows added from now on are global variables.
void VarNames_BeginGlobalBuiltins();
// Shutdown: frees the names, clears the rows, count 0, global flags length 0.
void VarNames_FreeBuiltins();

// ---- Name side ----------------------------------------------------------

struct NameArray {
    int    capacity;
    int    length;
    char** names;
};

struct ByteArray {
    uint8_t* data;
    int      length;
};

// The built-in table and the user variables' names, one record.
struct VarNamesState {
    BuiltinVariable builtins[BUILTIN_VARIABLE_MAX];
    int       builtinCount = 0;
    int       builtinGlobalMark = 0;
    NameMap*  builtinNameMap = nullptr;
    NameArray table{};          // entry i names slot 100000 + i (owned copies)
    NameArray declared{};       // names of the game's variable chunk, filled by the loader
    NameMap*  map = nullptr;    // user variable name -> slot id
    NameArray loaded{};         // old code format: names in load order (capacity unused)
    bool      newFormat = true; // the game file's code uses the variable-name table
    ByteArray globalFlags{};    // one byte per user variable: 1 = lives in the global object
};
extern VarNamesState g_VarNames;

inline bool VarNames_IsGlobalBuiltinId(int id)
{
    return id >= g_VarNames.builtinGlobalMark && id < VARIABLE_BUILTIN_LIMIT;
}
// The old-format names list emptied (each load starts it afresh).
void VarNames_ClearLoaded();
void VarNames_SetNewFormat(bool newFormat);

void NameArray_SetLength(NameArray* array, int n);   // sets the capacity; 0 frees names and array
int  VarName_Add(char* ownedName);                   // appends, grows (cap*3+2)/2; returns index
void ByteArray_SetLength(ByteArray* array, int n);   // zero-fills new bytes; 0 frees

void VarNames_Init(int declaredCapacity, int tableCapacity);
void VarNames_Free();
int  VarNames_FindInstanceName(const char* name);
int  Variable_FindSlot(const char* name);
int  Variable_GetOrAddSlot(const char* name);
int  Variable_GetSlotForKind(const char* name, int kind);
int  Variable_LookupName(const char* name);
NameMapEntry* VarNameMap_Find(const char* name);
const char* Variable_GetName(int id);

inline bool Variable_IsGlobalSlot(int id)
{
    unsigned i = unsigned(id - VARIABLE_USER_BASE);
    return id >= VARIABLE_USER_BASE && i < unsigned(g_VarNames.globalFlags.length) &&
           g_VarNames.globalFlags.data[i] == 1;
}
