// ds_map_* built-ins. Worker threads build result maps, so every map built-in
// holds the data-structure lock from before it reads its first argument until
// it returns; the guard lets it go on the way out of an error as well.
#include "Files/StdLib/DsBuiltinsCommon.h"
#include "Files/StdLib/Compare.h"
#include "Files/StdLib/StdLibState.h"

#define HANDLER(name) void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

static inline CDsMap* Map(const RValue* args, int index = 0, int* id = nullptr)
{
    return DsArg(args, index, REFTAG_DS_MAP, g_Ds.maps, id);
}

HANDLER(F_DsMapCreate)
{
    DsLockGuard lock;
    int buckets = argc == 1 ? Arg_GetInt32(args, 0) : 256;
    CDsMap* m = new (std::nothrow) CDsMap(buckets);
    int id = m ? g_Ds.maps.Add(m) : -1;
    if (id < 0) {
        delete m;
        MemoryManager_DumpUsage(nullptr, nullptr, false);
        Error_OutOfMemory((unsigned long long)sizeof(CDsMap));
        return;
    }
    result = RValue_Ref(REFTAG_DS_MAP, id);
}

// Only the range of the id is an error; a map already gone only warns.
HANDLER(F_DsMapDestroy)
{
    DsLockGuard lock;
    int id = Arg_GetRefIndexChecked(args, 0, REFTAG_DS_MAP, g_Ds.maps.count);
    if (id < 0) return;
    if (!g_Ds.maps.slots[id]) {
        Error_Warn("ds_map_destroy::Attempting to destroy a dsmap that is already null at index %d\n", id);
        return;
    }
    DsMap_Destroy(id);
}

HANDLER(F_DsMapClear)
{
    DsLockGuard lock;
    if (CDsMap* m = Map(args)) m->Clear();
}

HANDLER(F_DsMapCopy)
{
    DsLockGuard lock;
    CDsMap* d = Map(args);
    if (!d) return;
    CDsMap* s = Map(args, 1);
    if (s) d->Copy(*s);
}

HANDLER(F_DsMapSize)
{
    DsLockGuard lock;
    if (CDsMap* m = Map(args)) DsSetNumber(result, m->Count());
}

HANDLER(F_DsMapEmpty)
{
    DsLockGuard lock;
    if (CDsMap* m = Map(args)) DsSetNumber(result, m->Count() == 0 ? 1 : 0);
}

HANDLER(F_DsMapAdd)
{
    DsLockGuard lock;
    DsSetNumber(result, 0);
    CDsMap* m = Map(args);
    if (!m) return;
    if (m->Add(&args[1], &args[2])) DsSetNumber(result, 1);
}

HANDLER(F_DsMapSet)
{
    DsLockGuard lock;
    if (CDsMap* m = Map(args)) m->Set(&args[1], &args[2], nullptr);
}

HANDLER(F_DsMapSetPre)
{
    DsLockGuard lock;
    CDsMap* m = Map(args);
    if (!m) return;
    RValue value;
    ValueInitCopy(&value, &args[2]);
    struct Keep { RValue* v; ~Keep() { ValueRelease(v); } } keep{&value};
    m->Set(&args[1], &args[2], nullptr);
    ValueCopy(&result, &value);
}

HANDLER(F_DsMapSetPost)
{
    DsLockGuard lock;
    if (CDsMap* m = Map(args)) m->Set(&args[1], &args[2], &result);
}

// Stores a nested list or map id under the key with its mark.
static void AddNested(RValue& result, const RValue* args, int tag, uint32_t mark)
{
    DsLockGuard lock;
    DsSetNumber(result, 0);
    CDsMap* m = Map(args);
    if (!m) return;
    bool ok = tag == REFTAG_DS_LIST ? DsArg(args, 2, tag, g_Ds.lists) != nullptr
                                    : DsArg(args, 2, tag, g_Ds.maps) != nullptr;
    if (!ok) return;
    RValue value = args[2];   // a view: Add takes its own copy
    value.kind = (value.kind & 0x0FFFFFFFu) | mark;
    if (m->Add(&args[1], &value)) DsSetNumber(result, 1);
}

HANDLER(F_DsMapAddList) { AddNested(result, args, REFTAG_DS_LIST, DS_MARK_LIST); }
HANDLER(F_DsMapAddMap) { AddNested(result, args, REFTAG_DS_MAP, DS_MARK_MAP); }

HANDLER(F_DsMapReplace)
{
    DsLockGuard lock;
    DsSetNumber(result, 0);
    CDsMap* m = Map(args);
    if (!m) return;
    if (m->Replace(&args[1], &args[2])) DsSetNumber(result, 1);
}

static void ReplaceNested(RValue& result, const RValue* args, bool isMap)
{
    DsLockGuard lock;
    DsSetNumber(result, 0);
    int mapId = -1;
    CDsMap* m = Map(args, 0, &mapId);
    if (!m) return;
    int other = Arg_GetInt32(args, 2);
    if (isMap && other == mapId) {
        Error_Raise("Unable to use same map for replace");
        return;
    }
    bool live = isMap ? g_Ds.maps.Get(other) != nullptr : g_Ds.lists.Get(other) != nullptr;
    if (!live) {
        Error_Raise(isMap ? "Invalid map index for value" : "Invalid list index for value");
        return;
    }
    RValue value = args[2];   // a view: Replace takes its own copy
    value.kind = (value.kind & 0x0FFFFFFFu) | (isMap ? DS_MARK_MAP : DS_MARK_LIST);
    if (m->Replace(&args[1], &value)) DsSetNumber(result, 1);
}

HANDLER(F_DsMapReplaceList) { ReplaceNested(result, args, false); }
HANDLER(F_DsMapReplaceMap) { ReplaceNested(result, args, true); }

// The removed value is released; a structure it named stays alive.
HANDLER(F_DsMapDelete)
{
    DsLockGuard lock;
    if (CDsMap* m = Map(args)) m->Delete(&args[1]);
}

HANDLER(F_DsMapExists)
{
    DsLockGuard lock;
    if (CDsMap* m = Map(args)) DsSetNumber(result, m->Find(&args[1]) ? 1 : 0);
}

// Keys or values appended to a given array (after its elements) or to a new one.
static void ToArray(RValue& result, CInstance* self, int argc, const RValue* args, bool keys)
{
    DsLockGuard lock;
    ValueFree(&result);
    CDsMap* m = Map(args);
    if (!m) return;
    int pos = 0;
    if (argc >= 2) {
        if (args[1].Kind() != VALUE_ARRAY) {
            Error_Raise("expected array got %s\n", RValue_KindName(&args[1]));
            return;
        }
        ValueCopy(&result, &args[1]);
        if (!result.arr) RValue_InitArray(&result);
        pos = result.arr ? result.arr->length : 0;
    } else {
        RValue_InitArray(&result);
    }
    const CValueHashMap& t = m->table;
    int end = pos + t.Count();
    bool reserved = false;
    for (DsMapEntry* e = t.First(); e; e = t.Next(e)) {
        // The first store makes the array writable for the running script
        // (a shared array of another owner is cloned); then room is made for
        // every entry at once.
        RValue_ArraySet(&result, keys ? &e->key : &e->value, self, pos++);
        if (!reserved && result.Kind() == VALUE_ARRAY && result.arr) {
            Array_Reserve(result.arr, end);
            reserved = true;
        }
    }
}

HANDLER(F_DsMapKeysToArray) { ToArray(result, self, argc, args, true); }
HANDLER(F_DsMapValuesToArray) { ToArray(result, self, argc, args, false); }

HANDLER(F_DsMapFindValue)
{
    DsLockGuard lock;
    CDsMap* m = Map(args);
    if (!m) return;
    if (DsMapEntry* e = m->Find(&args[1])) DsCopyUnmarked(result, &e->value);
}

static void MarkQuery(RValue& result, const RValue* args, uint32_t mark)
{
    DsLockGuard lock;
    CDsMap* m = Map(args);
    if (!m) return;
    if (DsMapEntry* e = m->Find(&args[1])) {
        ValueRelease(&result);
        result = RValue_Bool((e->value.kind & mark) != 0);
    }
}

HANDLER(F_DsMapIsMap) { MarkQuery(result, args, DS_MARK_MAP); }
HANDLER(F_DsMapIsList) { MarkQuery(result, args, DS_MARK_LIST); }

// The entry before the first whose key compares equal; the hash takes no part.
HANDLER(F_DsMapFindPrevious)
{
    DsLockGuard lock;
    CDsMap* m = Map(args);
    if (!m) return;
    const CValueHashMap& t = m->table;
    DsMapEntry* prev = nullptr;
    for (DsMapEntry* e = t.First(); e; prev = e, e = t.Next(e)) {
        if (Compare_Values(&args[1], &e->key, g_StdLibState.dsEpsilon) == 0) {
            if (prev) DsCopyUnmarked(result, &prev->key);
            return;
        }
    }
}

HANDLER(F_DsMapFindNext)
{
    DsLockGuard lock;
    CDsMap* m = Map(args);
    if (!m) return;
    if (DsMapEntry* e = m->FindNext(&args[1])) DsCopyUnmarked(result, &e->key);
}

HANDLER(F_DsMapFindFirst)
{
    DsLockGuard lock;
    CDsMap* m = Map(args);
    if (!m) return;
    if (DsMapEntry* e = m->table.First()) DsCopyUnmarked(result, &e->key);
}

HANDLER(F_DsMapFindLast)
{
    DsLockGuard lock;
    CDsMap* m = Map(args);
    if (!m) return;
    if (DsMapEntry* e = m->table.Last()) DsCopyUnmarked(result, &e->key);
}

HANDLER(F_DsMapWrite)
{
    DsLockGuard lock;
    if (CDsMap* m = Map(args)) DsSetText(result, m->WriteToString());
}

// The map is emptied before the text is looked at: a text that is not a
// map's leaves it empty.
HANDLER(F_DsMapRead)
{
    DsLockGuard lock;
    CDsMap* m = Map(args);
    if (!m) return;
    const char* text = Arg_GetString(args, 1);
    if (argc >= 3) Arg_GetInt32(args, 2);
    m->ReadFromString(text);
}

// ---------------------------------------------------------------------------
// Native entry points

void DsApi_MapAddList(int32_t map, const char* key, int32_t list)
{
    RValue args[3] = {RValue_Number(map), RValue_Undefined(), RValue_Number(list)};
    args[1].flags = 0;
    RValue_InitString(&args[1], key ? key : "");
    RValue result = RValue_Undefined();
    struct Release { RValue* a; RValue* r; ~Release() { ValueFree(a); ValueFree(r); } } release{&args[1], &result};
    F_DsMapAddList(result, nullptr, nullptr, 3, args);
}

void DsApi_MapClear(int32_t map)
{
    RValue args[1] = {RValue_Number(map)};
    RValue result = RValue_Undefined();
    F_DsMapClear(result, nullptr, nullptr, 1, args);
    ValueFree(&result);
}
