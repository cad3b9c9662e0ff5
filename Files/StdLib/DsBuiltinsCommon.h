// Helpers shared by the data-structure handlers (not part of the module's
// interface): reading and checking structure arguments, results, the text
// form built-ins.
#pragma once
#include "Files/StdLib/DsBuiltins.h"
#include "Files/StdLib/DataStructures.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <new>

// The structure named by argument index (0-based) of the kind's tag; raises
// the incorrect-type or invalid-reference error and gives null otherwise.
template <typename T>
inline T* DsArg(const RValue* args, int index, int tag, const DataStructurePool<T>& pool, int* id = nullptr)
{
    int i = Arg_GetRefIndexChecked(args, index, tag, pool.count, reinterpret_cast<void* const*>(pool.slots));
    if (i < 0) return nullptr;
    if (id) *id = i;
    return pool.slots[i];
}

// A new record in the first free slot of the pool; the reference goes to result.
template <typename T>
inline bool DsCreate(RValue& result, DataStructurePool<T>& pool, int tag)
{
    T* record = new (std::nothrow) T();
    int id = record ? pool.Add(record) : -1;
    if (id < 0) {
        delete record;
        MemoryManager_DumpUsage(nullptr, nullptr, false);
        Error_OutOfMemory((unsigned long long)sizeof(T));
        return false;
    }
    result = RValue_Ref(tag, id);
    return true;
}

template <typename T>
inline void DsDestroy(DataStructurePool<T>& pool, int id)
{
    T* record = pool.slots[id];
    pool.slots[id] = nullptr;
    delete record;
}

inline void DsSetNumber(RValue& result, double d)
{
    ValueRelease(&result);
    result = RValue_Number(d);
}

// A copy of a stored value without the nested-structure marks.
inline void DsCopyUnmarked(RValue& result, const RValue* stored)
{
    ValueCopy(&result, stored);
    result.kind &= VALUE_KIND_MASK;
}

// Hands a text written by WriteToString to the result as a string.
inline void DsSetText(RValue& result, char* text)
{
    RValue_SetString(&result, text ? text : "");
    MemMgr_Free(text);
}

// The legacy flag of ds_*_read: a third argument above 0.
inline bool DsLegacyFlag(int argc, const RValue* args)
{
    return argc >= 3 && Arg_GetInt32(args, 2) > 0;
}
