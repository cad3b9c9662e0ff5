// The script table (the game's named top-level functions; script n has the
// function index 100000 + n), lookups by name, code index and native
// function, and running a script or a built-in by function index.
#pragma once
#include "Files/Script/Value.h"

class CCodeEntry;
class CScriptObject;

// Native script code: called with (self, other, result, argc, pointers to the arguments).
typedef void (*ScriptNativeFunc)(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);
struct ScriptNativeDesc {
    const char*      name;
    ScriptNativeFunc function;
};

struct CScript {
    const char*       name;       // as stored ("kvl_Script_" prefix or not)
    CCodeEntry*       code;       // null for a script supplied as native code
    ScriptNativeDesc* native;
    CScriptObject*    statics;    // static struct, made on first use
};

// Filled by the game-file loader (and by tests). The table owns neither the
// code entry nor the name; Script_Clear only forgets them.
int      Script_Add(const char* name, CCodeEntry* code, ScriptNativeDesc* native = nullptr);
inline int       Script_Count() { return g_ScriptState.scriptTableCount; }
inline CScript*  Script_Get(int n) { return (n >= 0 && n < g_ScriptState.scriptTableCount) ? g_ScriptState.scriptTable[n] : nullptr; }
const char* Script_GetName(int n);          // null outside the table
// Appends a name to the script-name list without a record (sub-functions).
void     Script_AddName(const char* name);
void     Script_Clear();

int      Script_FindByName(const char* name);       // 100000 + n or -1
// True when the whole function index (100000 + n) names an existing script.
bool     Script_FunctionExists(int functionIndex);
CScript* Script_FindByCode(int codeIndex);
CScript* Script_FindByFunction(ScriptNativeFunc function);
bool     Script_Execute(int index, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args);
