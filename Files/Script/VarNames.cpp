/*
 * Translates variable names to integer ids and back, with all state in g_VarNames. Built-in ids
 * are row positions in a fixed table, while user ids are VARIABLE_USER_BASE plus a position in a
 * growing list of owned strings. Built-ins are registered with their accessors, VarNames_Init
 * prepares the user side, and the lookups then consult the name maps, some of them adding a
 * missing name. The user map borrows its keys from the name table, so it has to be destroyed
 * before that table is emptied. Turning an id back into a name depends on the format flag, which
 * selects the loaded list or the table.
 */
#include "Files/Script/VarNames.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"
#include <cstring>

VarNamesState g_VarNames;

void VarNames_ClearLoaded()
{
    for (int i = 0; i < g_VarNames.loaded.length; ++i) MemMgr_Free(g_VarNames.loaded.names[i]);
    MemMgr_Free(g_VarNames.loaded.names);
    g_VarNames.loaded = NameArray{};
}
void VarNames_SetNewFormat(bool newFormat) { g_VarNames.newFormat = newFormat; }

// ---- Built-in table ----------------------------------------------------

void VarNames_AddBuiltin(const char* name, BuiltinGetter getter, BuiltinSetter setter)
{
    // A full table reports the error and leaves the name unregistered; the existing rows are
    // untouched.
    if (g_VarNames.builtinCount == BUILTIN_VARIABLE_MAX) {
        ShowErrorMessageBox("INTERNAL ERROR: Adding too many variables");
        return;
    }
    BuiltinVariable& row = g_VarNames.builtins[g_VarNames.builtinCount];
    if (row.name) {
        MemMgr_Free(row.name);
        row.name = nullptr;
    }
    row.name = MemoryManager_StrDup(name);
    row.getter = getter;
    row.setter = setter;
    // A null setter is what marks a built-in as read-only.
    row.settable = setter != nullptr;
    if (!g_VarNames.builtinNameMap) g_VarNames.builtinNameMap = NameMap_Create(8);
    // The map is given the caller's pointer, not the row's copy, and the row position as the
    // value, which is also the variable's id.
    NameMap_Insert(g_VarNames.builtinNameMap, name, g_VarNames.builtinCount);
    g_VarNames.builtinCount += 1;
}

static void VarNames_ClearBuiltinRows()
{
    // Walks the whole fixed table, not just the first builtinCount rows, so nothing is left in a
    // row beyond the count.
    for (BuiltinVariable& row : g_VarNames.builtins) {
        if (row.name) MemMgr_Free(row.name);
        row = BuiltinVariable{};
    }
    g_VarNames.builtinCount = 0;
    g_VarNames.builtinGlobalMark = 0;
}

// Leaves an empty map ready for new registrations, where VarNames_FreeBuiltins leaves null. The
// rows can be freed before the map because its keys are not their copies.
void VarNames_ResetBuiltins()
{
    VarNames_ClearBuiltinRows();
    NameMap_Destroy(g_VarNames.builtinNameMap);
    g_VarNames.builtinNameMap = NameMap_Create(8);
}

// Rows registered from here on have positions at or above the mark: with 10 rows present, the mark
// is 10 and the next built-in gets row 10.
void VarNames_BeginGlobalBuiltins() { g_VarNames.builtinGlobalMark = g_VarNames.builtinCount; }

void VarNames_FreeBuiltins()
{
    VarNames_ClearBuiltinRows();
    NameMap_Destroy(g_VarNames.builtinNameMap);
    g_VarNames.builtinNameMap = nullptr;
    ByteArray_SetLength(&g_VarNames.globalFlags, 0);
}

// ---- Containers --------------------------------------------------------

void NameArray_SetLength(NameArray* array, int n)
{
    // This sets the capacity; the length is only ever lowered to fit. Each slot up to the capacity
    // must hold null or an owned string, because the freeing loops run to the capacity and not to
    // the length.
    if (n <= 0) {
        for (int i = 0; i < array->capacity; ++i) MemMgr_Free(array->names[i]);
        MemMgr_Free(array->names);
        *array = NameArray{};
        return;
    }
    for (int i = n; i < array->capacity; ++i) MemMgr_Free(array->names[i]);
    char** names = static_cast<char**>(MemMgr_Realloc(array->names, uint64_t(n) * sizeof(char*)));
    if (!names) return;
    // New slots are cleared so that later freeing, and Variable_GetName's null test, never meet an
    // uninitialised pointer.
    for (int i = array->capacity; i < n; ++i) names[i] = nullptr;
    array->names = names;
    array->capacity = n;
    if (array->length > n) array->length = n;
}

static int NameArray_Append(NameArray* array, char* owned)
{
    if (array->length >= array->capacity) {
        // Grows by about half, rounded up: capacities run 0, 1, 2, 4, 7, 11. The next line
        // guarantees room for at least one more name.
        int grown = (array->capacity * 3 + 2) / 2;
        if (grown <= array->length) grown = array->length + 1;
        NameArray_SetLength(array, grown);
        // NameArray_SetLength returns nothing, so a failed growth shows only in the unchanged
        // capacity. On -1 the string still belongs to the caller.
        if (array->capacity <= array->length) return -1;
    }
    array->names[array->length] = owned;
    return array->length++;
}

// Returns the bare table position, without VARIABLE_USER_BASE, and does not touch the map. A name
// added only this way is not found by VarNameMap_Find.
int VarName_Add(char* ownedName) { return NameArray_Append(&g_VarNames.table, ownedName); }

void ByteArray_SetLength(ByteArray* array, int n)
{
    if (n <= 0) {
        MemMgr_Free(array->data);
        *array = ByteArray{};
        return;
    }
    uint8_t* data = static_cast<uint8_t*>(MemMgr_Realloc(array->data, uint64_t(n)));
    if (!data) return;
    // Only the added bytes are zeroed: going from 3 to 5 clears bytes 3 and 4 and keeps the first
    // three. If the allocation fails, the old data and length stay.
    if (n > array->length) std::memset(data + array->length, 0, size_t(n - array->length));
    array->data = data;
    array->length = n;
}

// ---- Name side ---------------------------------------------------------

void VarNames_Init(int declaredCapacity, int tableCapacity)
{
    // The map's keys are the table's own copies, so the map goes first.
    NameMap_Destroy(g_VarNames.map);
    // Emptying both arrays first frees the old names and resets the lengths, so the sizing below
    // only reserves null slots. The loaded list is not affected.
    NameArray_SetLength(&g_VarNames.declared, 0);
    NameArray_SetLength(&g_VarNames.table, 0);
    NameArray_SetLength(&g_VarNames.declared, declaredCapacity);
    NameArray_SetLength(&g_VarNames.table, tableCapacity);
    g_VarNames.map = NameMap_Create(8);
}

// Frees the declared, table and loaded names, but leaves the built-ins, which
// VarNames_FreeBuiltins handles.
void VarNames_Free()
{
    NameMap_Destroy(g_VarNames.map);
    g_VarNames.map = nullptr;
    NameArray_SetLength(&g_VarNames.declared, 0);
    NameArray_SetLength(&g_VarNames.table, 0);
    for (int i = 0; i < g_VarNames.loaded.length; ++i) MemMgr_Free(g_VarNames.loaded.names[i]);
    MemMgr_Free(g_VarNames.loaded.names);
    g_VarNames.loaded = NameArray{};
}

NameMapEntry* VarNameMap_Find(const char* name) { return NameMap_Find(g_VarNames.map, name); }

static int BuiltinName_Find(const char* name)
{
    NameMapEntry* e = NameMap_Find(g_VarNames.builtinNameMap, name);
    return e ? e->value : -1;
}

// A new user variable: its name is appended to the table and the map keyed by
// the table's copy.
static int VarNames_AddUser(const char* name)
{
    // One copy serves as both the table entry and the map key. If the table cannot take it, it is
    // freed here and no map entry is made.
    char* copy = MemoryManager_StrDup(name);
    int index = VarName_Add(copy);
    if (index < 0) {
        MemMgr_Free(copy);
        return -1;
    }
    if (!g_VarNames.map) g_VarNames.map = NameMap_Create(8);
    NameMap_Insert(g_VarNames.map, copy, VARIABLE_USER_BASE + index);
    return VARIABLE_USER_BASE + index;
}

int VarNames_FindInstanceName(const char* name)
{
    // Declared names win over user and built-in names, and give their bare position in the
    // declared list. Slots may be null, hence the test before the comparison.
    for (int i = 0; i < g_VarNames.declared.length; ++i) {
        const char* n = g_VarNames.declared.names[i];
        if (n && std::strcmp(n, name) == 0) return i;
    }
    if (NameMapEntry* e = VarNameMap_Find(name); e && e->value >= 0) return e->value;
    if (int b = BuiltinName_Find(name); b >= 0) return b;
    // The table normally has room (VarNames_Init sized it); a full one grows
    // rather than losing the name.
    return VarNames_AddUser(name);
}

// A pure lookup that never adds. User names are tried before built-ins, the reverse of
// Variable_GetSlotForKind.
int Variable_FindSlot(const char* name)
{
    if (NameMapEntry* e = VarNameMap_Find(name); e && e->value >= 0) return e->value;
    if (NameMapEntry* e = NameMap_Find(g_VarNames.builtinNameMap, name)) return e->value;
    return -1;
}

int Variable_GetOrAddSlot(const char* name)
{
    // Unlike Variable_FindSlot, an entry found here is returned even when its value is negative.
    if (NameMapEntry* e = VarNameMap_Find(name)) return e->value;
    if (NameMapEntry* e = NameMap_Find(g_VarNames.builtinNameMap, name)) return e->value;
    return VarNames_AddUser(name);
}

int Variable_GetSlotForKind(const char* name, int kind)
{
    if (int b = BuiltinName_Find(name); b >= 0) return b;
    // Built-ins are found for any kind, but user names only for these four; other kinds give -1.
    if (kind == 0 || kind == 1 || kind == 2 || kind == 4) {
        NameMapEntry* e = VarNameMap_Find(name);
        return e ? e->value : -1;
    }
    return -1;
}

int Variable_LookupName(const char* name)
{
    if (int b = BuiltinName_Find(name); b >= 0) return b;
    // The loaded list has no map, so each lookup of a user name is a linear scan.
    for (int i = 0; i < g_VarNames.loaded.length; ++i)
        if (std::strcmp(g_VarNames.loaded.names[i], name) == 0) return VARIABLE_USER_BASE + i;
    char** names = static_cast<char**>(
        MemMgr_Realloc(g_VarNames.loaded.names, uint64_t(g_VarNames.loaded.length + 1) * sizeof(char*)));
    if (!names) return -1;
    // Stored at once, since the reallocation may have moved the block and left the old pointer
    // invalid.
    g_VarNames.loaded.names = names;
    names[g_VarNames.loaded.length] = MemoryManager_StrDup(name);
    // The id uses the length before the increment: with 5 names loaded, the new one gets
    // VARIABLE_USER_BASE + 5 and the length becomes 6.
    return VARIABLE_USER_BASE + g_VarNames.loaded.length++;
}

// The returned text is a literal or still belongs to the tables, so callers must not free it or
// keep it past a clear.
const char* Variable_GetName(int id)
{
    if (id < VARIABLE_USER_BASE) {
        if (id >= 0 && id < g_VarNames.builtinCount) return g_VarNames.builtins[id].name;
        return "<unknown built-in variable>";
    }
    // Cannot be negative, as smaller ids returned above, so only the upper bound is checked below.
    int i = id - VARIABLE_USER_BASE;
    if (!g_VarNames.newFormat) {
        if (i < g_VarNames.loaded.length) return g_VarNames.loaded.names[i];
    } else {
        // An entry inside the table but never named reads as unknown too:
        // callers format the name into messages.
        if (i < g_VarNames.table.length && g_VarNames.table.names[i]) return g_VarNames.table.names[i];
    }
    return "<unknown variable>";
}
