// The built-in function table, typed-reference names and script references.
#include "Files/Script/Functions.h"
#include "Files/Script/Args.h"
#include "Files/Script/Object.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/Error.h"
#include "Platform/MemoryManager.h"
#include <cassert>
#include <cstring>

// Gives script-callable things one integer index space and answers name and index queries over it.
// Registration appends a row to a growing table and enters its name in a hash map that stores row
// numbers, so a lookup goes from name to slot to row. Name queries try scripts, then built-ins,
// then extension functions; the last are reached through operations that another module registers.
// The second half maps typed-reference tags to names and serves the asset built-ins through
// lookups registered the same way. All of it is process-wide state without locking.
BuiltinFunction*       g_Functions = nullptr;
int32_t                g_FunctionCount = 0;
const BuiltinFunction* g_CurrentFunction = nullptr;

// Names to indices: open addressing over the names' own pointers (each
// row of g_Functions keeps the pointer it was registered with), so the
// 2,900 registrations of a start allocate nothing per name.
namespace {
struct NameSlot {
    // The pointer is borrowed from the registration, so the text must stay alive and unchanged
    // until Function_ClearAll.
    const char* name;   // null: empty
    uint32_t hash;
    int32_t index;
};
NameSlot* s_names = nullptr;
uint32_t s_nameMask = 0;     // capacity - 1; the capacity is a power of two
uint32_t s_nameCount = 0;

uint32_t hashName(const char* name)
{
    uint32_t h = 2166136261u;   // FNV-1a
    // Reading bytes as unsigned gives names with bytes above 127 the same hash whether or not
    // plain char is signed.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

// The slot holding name, or the empty slot where it would go.
NameSlot* findSlot(const char* name, uint32_t hash)
{
    // Linear probing that wraps through the mask. It ends only because reserveName keeps empty
    // slots in the table, and it needs s_names to be allocated. The stored hash is compared first,
    // which spares most string comparisons.
    for (uint32_t i = hash & s_nameMask;; i = (i + 1) & s_nameMask) {
        NameSlot& slot = s_names[i];
        if (!slot.name || (slot.hash == hash && std::strcmp(slot.name, name) == 0)) return &slot;
    }
}

// Room for one more name, the table kept at most half full; false when the
// table cannot grow.
bool reserveName()
{
    // With 4096 slots the 2048th name still fits (2048 * 2 = 4096); the 2049th needs 4098 and
    // doubles the table to 8192.
    if (s_names && (s_nameCount + 1) * 2 <= s_nameMask + 1) return true;
    const uint32_t capacity = s_names ? (s_nameMask + 1) * 2 : 4096;
    auto* grown = static_cast<NameSlot*>(MemMgr_Alloc(uint64_t(capacity) * sizeof(NameSlot)));
    if (!grown) return false;
    NameSlot* old = s_names;
    const uint32_t oldCapacity = s_names ? s_nameMask + 1 : 0;
    // The new table and mask go in before the rehash, because findSlot works on these globals.
    // Stored hashes are reused, but each position is computed again under the wider mask.
    s_names = grown;
    s_nameMask = capacity - 1;
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i].name) *findSlot(old[i].name, old[i].hash) = old[i];
    MemMgr_Free(old);
    return true;
}

NameSlot* lookupName(const char* name)
{
    // Before the first registration, and after Function_ClearAll, there is no table to probe.
    if (!s_names) return nullptr;
    NameSlot* slot = findSlot(name, hashName(name));
    return slot->name ? slot : nullptr;
}
} // namespace

void Function_Add(const char* name, BuiltinHandler handler, int argc)
{
    assert(name);
    if (g_FunctionCount == g_ScriptState.functionCapacity) {
        // Grown in steps of 500: about 2,900 built-ins register at start-up.
        const int capacity = g_ScriptState.functionCapacity + 500;
        void* grown = MemMgr_Realloc(g_Functions, (uint64_t)capacity * sizeof(BuiltinFunction));
        // The old table and capacity stay in force when growth fails; this registration is dropped
        // and later ones try again.
        if (!grown) return;
        g_Functions = (BuiltinFunction*)grown;
        g_ScriptState.functionCapacity = capacity;
    }
    const int index = g_FunctionCount++;
    g_Functions[index] = BuiltinFunction{name, handler, argc};
    // The row already exists here, so when the name map cannot grow the built-in can still be
    // called by index but is not found by name.
    if (!name || !reserveName()) return;
    const uint32_t hash = hashName(name);
    NameSlot* slot = findSlot(name, hash);
    if (slot->name) {
        Error_Raise("Function_Add being called twice for the same function name %s", name);
        // When the raise returns, the name designates the newest entry; the
        // older entry keeps its index.
        slot->index = index;
        return;
    }
    *slot = NameSlot{name, hash, index};
    ++s_nameCount;
}

void Function_AddTable(const BuiltinFunction* rows, int count)
{
    for (int i = 0; i < count; ++i) Function_Add(rows[i].name, rows[i].handler, rows[i].argc);
}

void Function_AddMissing(const BuiltinFunction* rows, int count)
{
    for (int i = 0; i < count; ++i) {
        int index = -1;
        // The test runs just before each add, so a name repeated within the rows is added once. A
        // script or extension function of that name also keeps the row out.
        if (!Function_FindIndex(rows[i].name, &index)) Function_Add(rows[i].name, rows[i].handler, rows[i].argc);
    }
}

// Swaps the handler in place: index and argc stay, so indices resolved earlier reach the new
// handler. Only built-in names are searched, and an unknown name is ignored.
void Function_Rebind(const char* name, BuiltinHandler handler)
{
    if (!name) return;
    if (NameSlot* slot = lookupName(name)) g_Functions[slot->index].handler = handler;
}

namespace {
struct ExtensionCallState {
    ExtensionCallOps ops;
};
ExtensionCallState s_extensionCalls;
} // namespace

// The operations are copied, so the caller's struct need not outlive the call.
void Function_SetExtensionOps(const ExtensionCallOps* ops) { s_extensionCalls.ops = ops ? *ops : ExtensionCallOps{}; }

bool Function_CallExtension(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result)
{
    if (s_extensionCalls.ops.call && s_extensionCalls.ops.call(self, other, id, argc, args, result)) return true;
    // The attempted call may have left a value in the result, so it is released before being
    // overwritten.
    ValueRelease(result);
    *result = RValue_Number(0);
    return false;
}

bool Function_FindIndex(const char* name, int* index)
{
    *index = -1;
    if (!name || !*name) return false;
    // Scripts come first, so a script hides a built-in or extension function of the same name.
    const int found = Script_FindByName(name);
    if (found >= 0) { *index = found; return true; }
    if (NameSlot* slot = lookupName(name)) {
        *index = slot->index;
        return true;
    }
    if (s_extensionCalls.ops.find) {
        const int id = s_extensionCalls.ops.find(name);
        if (id >= 0) {
            *index = FUNCTION_INDEX_EXTENSION + id;
            return true;
        }
    }
    return false;
}

// The index range picks who is asked: 100012 goes to the script table, 500012 asks the extension
// operations about id 12, and -1 fails every test.
bool Function_IndexExists(int index)
{
    if (index >= 0 && index < g_FunctionCount) return true;
    if (index >= FUNCTION_INDEX_SCRIPT && index < FUNCTION_INDEX_EXTENSION)
        return Script_FunctionExists(index);
    if (index >= FUNCTION_INDEX_EXTENSION && s_extensionCalls.ops.exists)
        return s_extensionCalls.ops.exists(index - FUNCTION_INDEX_EXTENSION);
    return false;
}

// Capacity returns to zero with the count, so the next Function_Add allocates afresh.
// g_CurrentFunction is cleared because it may point into the freed table. Registered extension
// operations and asset lookups stay.
void Function_ClearAll()
{
    MemMgr_Free(g_Functions);
    g_Functions = nullptr;
    g_FunctionCount = g_ScriptState.functionCapacity = 0;
    MemMgr_Free(s_names);
    s_names = nullptr;
    s_nameMask = s_nameCount = 0;
    g_CurrentFunction = nullptr;
}

// ---------------------------------------------------------------------------
const RefTypeRow RefTypeTable[32] = {
    {"instance", REFTAG_INSTANCE},
    {"ds_list", REFTAG_DS_LIST},
    {"ds_map", REFTAG_DS_MAP},
    {"ds_grid", REFTAG_DS_GRID},
    {"ds_queue", REFTAG_DS_QUEUE},
    {"ds_stack", REFTAG_DS_STACK},
    {"ds_priority", REFTAG_DS_PRIORITY},
    {"object", REFTAG_OBJECT},
    {"sprite", REFTAG_SPRITE},
    {"sound", REFTAG_SOUND},
    {"room", REFTAG_ROOM},
    {"path", REFTAG_PATH},
    {"script", REFTAG_SCRIPT},
    {"font", REFTAG_FONT},
    {"timeline", REFTAG_TIMELINE},
    {"shader", REFTAG_SHADER},
    {"sequence", REFTAG_SEQUENCE},
    {"animcurve", REFTAG_ANIMCURVE},
    {"particle_system_resource", REFTAG_PARTICLE_SYSTEM_RESOURCE},
    {"dbgref", REFTAG_DBGREF},
    {"particle_system_instance", REFTAG_PARTICLE_SYSTEM_INSTANCE},
    {"particle_emitter", REFTAG_PARTICLE_EMITTER},
    {"particle_type", REFTAG_PARTICLE_TYPE},
    {"buffer", REFTAG_BUFFER},
    {"vertex_buffer", REFTAG_VERTEX_BUFFER},
    {"vertex_format", REFTAG_VERTEX_FORMAT},
    {"surface", REFTAG_SURFACE},
    {"time_source", REFTAG_TIME_SOURCE},
    {"layer", REFTAG_LAYER},
    {"flexpanel", REFTAG_FLEXPANEL},
    {"tilemap", REFTAG_TILEMAP},
    {"tileset", REFTAG_TILESET},
};

const char* RefType_GetName(int tag)
{
    for (const RefTypeRow& row : RefTypeTable)
        if (row.tag == tag) return row.name;
    return "unknown";
}

// The match is exact and case-sensitive. No row has the tag -1, so that result cannot be mistaken
// for a type.
int RefType_FromName(const char* name)
{
    if (!name) return -1;
    for (const RefTypeRow& row : RefTypeTable)
        if (std::strcmp(row.name, name) == 0) return row.tag;
    return -1;
}

static AssetLookups s_assets;
void Function_SetAssetLookups(const AssetLookups* lookups) { s_assets = lookups ? *lookups : AssetLookups{}; }

const char* Asset_GetNameForRef(int assetKind, int index)
{
    return s_assets.name ? s_assets.name(assetKind, index) : nullptr;
}

// The output is set to -1 first and replaced only on a find. Kind 1 with index 5 gives tag
// 0x1000001, a sprite reference to index 5.
void Asset_MakeRef(const char* name, RValue* out)
{
    *out = RValue_Number(-1.0);
    int index = -1, kind = -1;
    if (name && s_assets.find && s_assets.find(name, &index, &kind))
        *out = RValue_Ref(REFTAG_ASSET_BASE + kind, index);
}

namespace {
// asset_get_index: an asset reference gives its index as a number; a name
// gives the reference of the asset bearing it; anything else -1.
void F_AssetGetIndex(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if ((args[0].kind & VALUE_KIND_MASK) == VALUE_REF) {
        // The unsigned conversion keeps every asset index non-negative, so -1 can only mean a
        // reference that is not an asset.
        result = RValue_Number(RefTag_IsAsset(RValue_RefTag(&args[0])) ? double(uint32_t(RValue_RefIndex(&args[0]))) : -1.0);
        return;
    }
    Asset_MakeRef(Arg_GetString(args, 0), &result);
}

// asset_get_type: the asset kind of a reference or of the asset bearing a name.
void F_AssetGetType(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    if ((args[0].kind & VALUE_KIND_MASK) == VALUE_REF) {
        const int32_t tag = RValue_RefTag(&args[0]);
        // A room reference, tag 0x1000003, gives kind 3.
        result = RValue_Number(RefTag_IsAsset(tag) ? double(tag - REFTAG_ASSET_BASE) : -1.0);
        return;
    }
    int index = -1, kind = -1;
    const char* name = Arg_GetString(args, 0);
    // The lookup may have written a kind although it found nothing, so a failure resets it.
    if (!(name && s_assets.find && s_assets.find(name, &index, &kind))) kind = -1;
    result = RValue_Number(kind);
}

// asset_get_ids: a reference to every asset of the kind; an empty array for
// a kind without a table.
void F_AssetGetIds(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const int32_t kind = Arg_GetInt32(args, 0);
    std::vector<int32_t> ids;
    if (s_assets.ids) s_assets.ids(kind, &ids);
    RValue_InitArray(&result);
    // Room for the whole list is reserved once, before the pushes; an empty list skips this and
    // returns the fresh array.
    if (!ids.empty() && !Array_Reserve(result.arr, int(ids.size())))
        Error_Raise("Memory allocation failed: Attempting to allocate %llu bytes\n",
                    (unsigned long long)(ids.size() * sizeof(RValue)));
    for (int32_t id : ids) {
        const RValue ref = RValue_Ref(REFTAG_ASSET_BASE + kind, id);
        Array_Push(result.arr, &ref);
    }
}
} // namespace

// The handlers read the asset lookups when they run, so these may be registered before or after
// this call.
void Asset_InitFunctions()
{
    Function_Add("asset_get_index", F_AssetGetIndex, 1);
    Function_Add("asset_get_type", F_AssetGetType, 1);
    Function_Add("asset_get_ids", F_AssetGetIds, 1);
}

// Checks only the type of the value: a number passes even if no function has that index, which
// Function_IndexExists can tell. An object must be a method, and a null object pointer raises like
// any other mismatch.
void CheckScriptReference(const RValue* value, const char* builtinName)
{
    switch (value->kind & VALUE_KIND_MASK) {
    case VALUE_NUMBER: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL:
        return;
    case VALUE_OBJECT:
        if (value->obj && value->obj->m_kind == OBJKIND_METHOD) return;
        break;
    case VALUE_REF:
        if (RValue_RefTag(value) == REFTAG_SCRIPT) return;
        break;
    default:
        break;
    }
    Error_Raise("%s :: invalid script reference", builtinName ? builtinName : "");
}
