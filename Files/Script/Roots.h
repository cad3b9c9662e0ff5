// The pointer-keyed hash set behind the root set and the collector's
// remembered sets, the root holder that pins objects for good, and the
// shared prototypes of native struct classes.
#pragma once
#include "Files/Script/Object.h"
#include "Files/Script/Functions.h"

// Robin Hood set of object pointers. The value equals the key in every use.
struct PointerSetEntry {
    void*   value;
    void*   key;
    int32_t hash;        // ((p >> 6) * 7 + 1) & 0x7FFFFFFF; 0 = empty
};
typedef void (*PointerSetHook)(void** keyField, PointerSetEntry* entry);
struct PointerSet {
    int32_t          capacity;      // power of two
    int32_t          count;
    int32_t          mask;
    int32_t          threshold;     // capacity * 0.6
    PointerSetEntry* entries;
    PointerSetHook   hook;          // called when an entry is replaced or removed
    int32_t          longestProbe;  // since the last rebuild
    int32_t          shrinkThreshold;   // capacity * 0.4
};
void PointerSet_Init(PointerSet* set, int capacity);
void PointerSet_Free(PointerSet* set);
// (Re)creates the entry array for the set's capacity: zeroed hashes, count 0.
void RootSet_Alloc(PointerSet* set);
inline void GenSet_Alloc(PointerSet* set) { RootSet_Alloc(set); }
void RootSet_Insert(PointerSet* set, void* key, void* value);
inline void GenSet_Insert(PointerSet* set, void* key) { RootSet_Insert(set, key, key); }
bool GenSet_Remove(PointerSet* set, void* key);
int  RootSet_Find(const PointerSet* set, const void* key);   // entry index or -1
// Rebuilds at newCapacity (a power of two), re-inserting the live entries.
void PointerSet_Rebuild(PointerSet* set, int newCapacity);
// Empties the set (hook called for each live entry) keeping its capacity.
void PointerSet_Clear(PointerSet* set);
inline uint32_t PointerSet_Hash(const void* p)
{
    return (uint32_t)(((((uintptr_t)p >> 6) * 7) + 1) & 0x7FFFFFFF);
}

// ---------------------------------------------------------------------------
// The root holder: one collected object whose marking marks every rooted object.
class GCRootHolder : public CScriptObject {
public:
    GCRootHolder();
    ~GCRootHolder() override;
    bool Mark(uint32_t* bitmap, int capacity) override;
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;
    PointerSet m_roots;
};

// Creates the root holder (in the current allocation generation) and stores
// it in the global object's "@@ObjectContainer@@" member when there is one.
// The game-file loader calls it after making the global object; GCRoots_Add
// makes it on first use when nobody did.
GCRootHolder* GCRoots_Init();
void GCRoots_Add(CScriptObject* object);
void GCRoots_Remove(CScriptObject* object);
void GCRoots_Release(CScriptObject* object);
bool GCRoots_Contains(const CScriptObject* object);

// ---------------------------------------------------------------------------
// Native struct classes: an engine record shown to scripts as a struct whose
// members are accessors of a shared class prototype.
struct NativeStructMember {
    const char*  name;
    PropertyFunc getter;
    PropertyFunc setter;       // null: read-only
};
void NativeStructSetup(CScriptObject* object, CScriptObject** prototypeCache, const char* className,
                       const char* prototypeName, const NativeStructMember* table, int count);
