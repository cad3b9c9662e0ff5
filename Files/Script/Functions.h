// The built-in function table and the typed-reference names.
//
// Every built-in that scripts can call is one entry {name, handler, argc} of a
// process-wide table, filled at start-up by each module's Module_InitFunctions
// through Function_Add and found by name through a hash map. A function index
// names a callable thing everywhere in the script engine:
//   0 .. count-1   built-in table entry
//   100000 + n     script n
//   500000 + n     extension function n
//   -1             none
#pragma once
#include <vector>
#include <span>
#include "Files/Script/Value.h"

typedef void (*BuiltinHandler)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

struct BuiltinFunction {
    const char*    name;      // the registering module's constant text (not copied)
    BuiltinHandler handler;
    int32_t        argc;      // -1: variable count
};

// A module's built-ins as rows, for a registration that adds them in an
// order of its own.
using BuiltinRows = std::span<const BuiltinFunction>;

constexpr int FUNCTION_INDEX_SCRIPT    = 100000;
constexpr int FUNCTION_INDEX_EXTENSION = 500000;

extern BuiltinFunction* g_Functions;        // the table, indexed by function index
extern int32_t          g_FunctionCount;
// The built-in being run, set by the interpreter before it calls a handler;
// argument errors name it ("Unknown Function" when null).
extern const BuiltinFunction* g_CurrentFunction;

void Function_Add(const char* name, BuiltinHandler handler, int argc);
// A module's built-ins from one table of {name, handler, argc}, added in the
// table's order through Function_Add (a name already added raises as there).
void Function_AddTable(const BuiltinFunction* rows, int count);
template <int N>
void Function_AddTable(const BuiltinFunction (&rows)[N]) { Function_AddTable(rows, N); }
// The same for built-ins that another module may already provide: a row
// whose name Function_FindIndex finds is left out.
void Function_AddMissing(const BuiltinFunction* rows, int count);
template <int N>
void Function_AddMissing(const BuiltinFunction (&rows)[N]) { Function_AddMissing(rows, N); }
void Function_Rebind(const char* name, BuiltinHandler handler);
bool Function_FindIndex(const char* name, int* index);
// Table entry of a built-in index, or null outside the table.
inline const BuiltinFunction* Function_Get(int index)
{
    return (index >= 0 && index < g_FunctionCount) ? &g_Functions[index] : nullptr;
}
// Empties the table and the name map (tests, restart).
void Function_ClearAll();

// Function_FindIndex asks the script table first (Script_FindByName, a whole
// function index: 100000 + n for script n, or -1); Function_IndexExists asks
// it of indices from 100000 (Script_FunctionExists).
// True when index names an existing built-in, script or extension function.
bool Function_IndexExists(int index);

// The game's extension functions, called by index 500000 + id, as the
// extensions' module registers them: a call (false when nothing was
// dispatched, the result then left as the call left it), the id of a
// function named so (-1 when none), and whether an id names a function.
struct ExtensionCallOps {
    bool (*call)(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result) = nullptr;
    int  (*find)(const char* name) = nullptr;
    bool (*exists)(int id) = nullptr;
};
// Null puts back none (every extension index then unknown).
void Function_SetExtensionOps(const ExtensionCallOps* ops);
// Calls extension function id through the registered operations; the
// result is the number 0 when nothing was dispatched.
bool Function_CallExtension(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result);

// ---------------------------------------------------------------------------
// Typed references: payload (tag << 32) | index.
enum : int32_t {
    REFTAG_INSTANCE                 = 0x4000001,
    REFTAG_DS_LIST                  = 0x2000001,
    REFTAG_DS_MAP                   = 0x2000002,
    REFTAG_DS_GRID                  = 0x2000004,
    REFTAG_DS_QUEUE                 = 0x2000008,
    REFTAG_DS_STACK                 = 0x2000010,
    REFTAG_DS_PRIORITY              = 0x2000020,
    REFTAG_OBJECT                   = 0x1000000,
    REFTAG_SPRITE                   = 0x1000001,
    REFTAG_SOUND                    = 0x1000002,
    REFTAG_ROOM                     = 0x1000003,
    REFTAG_PATH                     = 0x1000004,
    REFTAG_SCRIPT                   = 0x1000005,
    REFTAG_FONT                     = 0x1000006,
    REFTAG_TIMELINE                 = 0x1000007,
    REFTAG_SHADER                   = 0x1000008,
    REFTAG_SEQUENCE                 = 0x1000009,
    REFTAG_ANIMCURVE                = 0x100000A,
    REFTAG_PARTICLE_SYSTEM_RESOURCE = 0x100000B,
    REFTAG_DBGREF                   = 0x4000002,
    REFTAG_PARTICLE_SYSTEM_INSTANCE = 0x4000004,
    REFTAG_PARTICLE_EMITTER         = 0x4000008,
    REFTAG_PARTICLE_TYPE            = 0x4000010,
    REFTAG_BUFFER                   = 0x8000001,
    REFTAG_VERTEX_BUFFER            = 0x8000002,
    REFTAG_VERTEX_FORMAT            = 0x8000003,
    REFTAG_SURFACE                  = 0x8000004,
    REFTAG_TIME_SOURCE              = 0x8000005,
    REFTAG_LAYER                    = 0x8000006,
    REFTAG_FLEXPANEL                = 0x8000007,
    REFTAG_TILEMAP                  = 0x100000C,
    REFTAG_TILESET                  = 0x100000D,
};
constexpr int32_t REFTAG_ASSET_BASE = 0x1000000;   // + asset kind
// A tag of the asset family (REFTAG_ASSET_BASE + kind).
inline bool RefTag_IsAsset(int32_t tag) { return (uint32_t(tag) >> 24) == (uint32_t(REFTAG_ASSET_BASE) >> 24); }

struct RefTypeRow { const char* name; int32_t tag; };
extern const RefTypeRow RefTypeTable[32];

const char* RefType_GetName(int tag);      // "unknown" when no row has the tag
int         RefType_FromName(const char* name);   // -1 when no row has the name

// Asset lookups over the game's asset tables, registered by the host entry
// (which knows every asset kind): by name gives the index and asset kind
// (true when found); by kind and index gives the name (null when unknown);
// the ids of every asset of a kind, in the order asset_get_ids lists them.
// An unset lookup finds nothing; null puts back none.
struct AssetLookups {
    bool        (*find)(const char* name, int* index, int* assetKind) = nullptr;
    const char* (*name)(int assetKind, int index) = nullptr;
    void        (*ids)(int assetKind, std::vector<int32_t>* ids) = nullptr;
};
void Function_SetAssetLookups(const AssetLookups* lookups);
const char* Asset_GetNameForRef(int assetKind, int index);
void Asset_MakeRef(const char* name, RValue* out);
// asset_get_index, asset_get_type, asset_get_ids.
void Asset_InitFunctions();
void CheckScriptReference(const RValue* value, const char* builtinName);
