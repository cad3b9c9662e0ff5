// NameMap: the string-keyed open-addressing map from a name to a 32-bit
// integer used by the built-in variable table, the variable-name map and the
// name lookups of other subsystems. Robin Hood displacement, MurmurHash3 of
// the key text with bit 31 cleared. Keys are not copied: the owner keeps them
// alive (and may free a replaced key through the replace hook).
#pragma once
#include <cstdint>

struct NameMapEntry {
    int         value;
    const char* key;
    int         hash;   // 0 = empty
};

// Called before an existing key's entry is overwritten, with the address of
// the entry's key field and the entry.
typedef void (*NameMapReplaceHook)(const char** keyField, NameMapEntry* entry);

struct NameMap {
    int                size;            // power of two
    int                used;
    int                mask;
    int                growThreshold;   // size * 0.6
    NameMapEntry*      entries;
    NameMapReplaceHook replaceHook;
    int                longestProbe;    // since the entries were last allocated
    int                probeThreshold;  // size * 0.4
};

// Hash of a key as the map stores it: Helpers_HashMurmur3 (x86, 32-bit, seed 0) with
// bit 31 cleared. A key whose cleared hash is 0 (the empty text is one) would
// read as an empty entry, so it is stored under hash 1 instead.
uint32_t NameMap_Hash(const char* key);

// (Re)creates the entry array for map->size; used and longest probe reset.
void          NameMap_Alloc(NameMap* map);
NameMap*      NameMap_Create(int size, NameMapReplaceHook hook = nullptr);
// Frees the entry array and the record; keys are the owner's.
void          NameMap_Destroy(NameMap* map);
void          NameMap_Insert(NameMap* map, const char* key, int value);
// The entry whose hash and key text both equal the key's, or null.
NameMapEntry* NameMap_Find(const NameMap* map, const char* key);
