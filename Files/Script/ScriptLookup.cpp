// The script table and running scripts and built-ins by function index.
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/Code.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Error.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>


namespace {

// Owns the CScript records; g_ScriptState.scriptTable points into this vector's storage.
std::vector<CScript*> g_Scripts;
// Indexed like g_Scripts, with the names from Script_AddName after them. Add the scripts first: a
// later Script_Add writes its name at its own index, over any name already there.
std::vector<const char*> g_ScriptNames;
// Lookup results filled on demand, with null stored for a miss.
std::unordered_map<int, CScript*> g_ByCode;
std::unordered_map<const void*, CScript*> g_ByFunction;

// The function-table hook: index is the whole function index, 100000 + n.
bool ScriptExists(int index)
{
    return index >= FUNCTION_INDEX_SCRIPT && index < FUNCTION_INDEX_EXTENSION
        && Script_Get(index - FUNCTION_INDEX_SCRIPT) != nullptr;
}

} // namespace

int Script_Add(const char* name, CCodeEntry* code, ScriptNativeDesc* native)
{
    // The record keeps the name pointer without copying the text, so the name must outlive the
    // table.
    auto* s = new CScript{name, code, native, nullptr};
    g_Scripts.push_back(s);
    int index = (int)g_Scripts.size() - 1;
    if (g_ScriptNames.size() < g_Scripts.size()) g_ScriptNames.resize(g_Scripts.size(), nullptr);
    g_ScriptNames[(size_t)index] = name;
    // A remembered miss may match the new script, so both caches start over.
    g_ByCode.clear();
    g_ByFunction.clear();
    // push_back may have moved the array, so the shared pointer is taken again after each
    // addition.
    g_ScriptState.scriptTable = g_Scripts.data();
    g_ScriptState.scriptTableCount = (int)g_Scripts.size();
    return index;
}

void Script_AddName(const char* name) { g_ScriptNames.push_back(name); }


const char* Script_GetName(int n)
{
    CScript* s = Script_Get(n);
    return s ? s->name : nullptr;
}

void Script_Clear()
{
    // Every CScript pointer handed out earlier is dead after this.
    for (CScript* s : g_Scripts) delete s;
    g_Scripts.clear();
    g_ScriptState.scriptTable = nullptr;
    g_ScriptState.scriptTableCount = 0;
    g_ScriptNames.clear();
    g_ByCode.clear();
    g_ByFunction.clear();
}

int Script_FindByName(const char* name)
{
    if (!name) return -1;
    char prefixed[1024];
    snprintf(prefixed, sizeof prefixed, "kvl_Script_%s", name);
    // Searching from the end lets the latest of several equal names win. "foo" matches a stored
    // "kvl_Script_foo" or "foo"; found at position 3, it returns 100003.
    for (int i = (int)g_ScriptNames.size() - 1; i >= 0; --i) {
        const char* n = g_ScriptNames[(size_t)i];
        if (n && (strcmp(n, prefixed) == 0 || strcmp(n, name) == 0)) return 100000 + i;
    }
    return -1;
}

CScript* Script_FindByCode(int codeIndex)
{
    auto it = g_ByCode.find(codeIndex);
    if (it != g_ByCode.end()) return it->second;
    CScript* found = nullptr;
    for (CScript* s : g_Scripts)
        if (s->code && s->code->index == codeIndex) { found = s; break; }
    // Misses are kept too, so a code index assigned to an entry later is not noticed until
    // Script_Add or Script_Clear empties the cache.
    g_ByCode.emplace(codeIndex, found);
    return found;
}

CScript* Script_FindByFunction(ScriptNativeFunc function)
{
    auto it = g_ByFunction.find((const void*)function);
    if (it != g_ByFunction.end()) return it->second;
    CScript* found = nullptr;
    for (CScript* s : g_Scripts)
        if (s->native && s->native->function == function) { found = s; break; }
    g_ByFunction.emplace((const void*)function, found);
    return found;
}

bool Script_Execute(int index, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args)
{
    RValue* savedArgs = g_ScriptState.currentArgs;
    int savedArgc = g_ScriptState.currentArgc;
    g_ScriptState.currentArgs = args;
    g_ScriptState.currentArgc = argc;
    // The destructor puts the caller's arguments back on every way out, including the early
    // returns and an exception.
    struct Restore {
        RValue* a; int c;
        ~Restore() { g_ScriptState.currentArgs = a; g_ScriptState.currentArgc = c; }
    } restore{savedArgs, savedArgc};

    if (index >= 100000) {
        CScript* s = Script_Get(index - 100000);
        if (!s) return false;
        if (s->code) {
            CCodeEntry* code = s->code;
            // Code marked compiled or without a body counts as success, and result is left
            // untouched.
            if (code->compiled || !code->body || code->body->length <= 0) return true;
            // Code_Run reads the arguments of the running call.
            RValue* vmArgs = g_VMArgs;
            int vmArgc = g_VMArgc;
            g_VMArgs = args;
            g_VMArgc = argc;
            bool ok;
            // The interpreter's argument globals are restored by hand on both paths, so an
            // exception from Code_Run leaves the outer call's arguments in place.
            try {
                ok = Code_Run(self, other, code, result, self != nullptr ? 1 : 0);
            } catch (...) {
                g_VMArgs = vmArgs;
                g_VMArgc = vmArgc;
                throw;
            }
            g_VMArgs = vmArgs;
            g_VMArgc = vmArgc;
            if (!ok) {
                if (result) RValue_SetString(result, "ERROR");
                return false;
            }
            return true;
        }
        if (s->native && s->native->function) {
            RValue* ptrs[64];
            // Native scripts take an array of pointers to the arguments; up to 64 fit on the
            // stack, more use a heap block freed after the call.
            RValue** argp = argc <= 64 ? ptrs : (RValue**)MemMgr_Alloc((uint64_t)argc * sizeof(RValue*));
            for (int i = 0; i < argc; ++i) argp[i] = &args[i];
            s->native->function(self, other, result, argc, argp);
            if (argp != ptrs) MemMgr_Free(argp);
        }
        // A record with neither code nor a native function also ends here and reports success.
        return true;
    }
    const BuiltinFunction* fn = Function_Get(index);
    if (!fn || !fn->handler) return false;
    const BuiltinFunction* saved = g_CurrentFunction;
    g_CurrentFunction = fn;
    RValue scratch = RValue_Undefined();
    fn->handler(result ? *result : scratch, self, other, argc, args);
    g_CurrentFunction = saved;
    if (!result) ValueRelease(&scratch);
    return true;
}

// Names added only by Script_AddName have no record, so this is false for an index beyond the
// table even when Script_FindByName returned it.
bool Script_FunctionExists(int functionIndex) { return ScriptExists(functionIndex); }
