/*
 * Maps name strings to integers by open addressing, with each entry kept as near its home slot as
 * its neighbours allow. Insert grows the array when it gets crowded, then walks from the home
 * slot; growing allocates a larger array and feeds the old entries back through Insert. Find walks
 * the same path, so both must use the same hash and the same distance rule.
 */
#include "Files/Script/NameMap.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"
#include <cstring>

uint32_t NameMap_Hash(const char* key)
{
    uint32_t h = Helpers_HashMurmur3(key) & 0x7FFFFFFFu;
    return h ? h : 1;
}

void NameMap_Alloc(NameMap* map)
{
    map->mask = map->size - 1;
    // Nothing is cleared here: an empty map depends on the block arriving zeroed, since hash 0
    // marks a free entry.
    map->entries = map->size > 0
        ? static_cast<NameMapEntry*>(MemMgr_Alloc(uint64_t(map->size) * sizeof(NameMapEntry)))
        : nullptr;
    map->used = 0;
    // Size 8 gives thresholds 4 and 3, so the sixth key finds used at 5 and grows the map to 16.
    map->growThreshold = int(float(map->size) * 0.6f);
    map->probeThreshold = int(float(map->size) * 0.4f);
    map->longestProbe = 0;
}

NameMap* NameMap_Create(int size, NameMapReplaceHook hook)
{
    NameMap* map = static_cast<NameMap*>(MemMgr_Alloc(sizeof(NameMap)));
    map->size = size;
    map->replaceHook = hook;
    NameMap_Alloc(map);
    return map;
}

void NameMap_Destroy(NameMap* map)
{
    if (!map) return;
    MemMgr_Free(map->entries);
    MemMgr_Free(map);
}

static void NameMap_Grow(NameMap* map)
{
    NameMapEntry* old = map->entries;
    const int oldSize = map->size;
    map->size = oldSize ? oldSize * 2 : 8;
    NameMap_Alloc(map);
    for (int i = 0; i < oldSize; ++i)
        if (old[i].hash > 0) NameMap_Insert(map, old[i].key, old[i].value);
    MemMgr_Free(old);
}

void NameMap_Insert(NameMap* map, const char* key, int value)
{
    if (map->size == 0 || map->used > map->growThreshold ||
        (map->longestProbe > 16 && map->used > map->probeThreshold))
        NameMap_Grow(map);

    map->used += 1;
    int hash = int(NameMap_Hash(key));
    const char* carriedKey = key;
    int carriedValue = value;
    const int mask = map->mask;
    int p = hash & mask;
    int d = 0, n = 0;
    NameMapEntry* entries = map->entries;
    while (entries[p].hash != 0) {
        NameMapEntry& e = entries[p];
        if (e.hash == hash && std::strcmp(e.key, carriedKey) == 0) {
            if (map->replaceHook) map->replaceHook(&e.key, &e);
            e.value = carriedValue;
            e.key = carriedKey;
            e.hash = hash;
            map->used -= 1;
            if (n > map->longestProbe) map->longestProbe = n;
            return;
        }
        // Distance of the resident from its home slot. A nearer resident gives way and is carried
        // onward in place of the new entry.
        int own = (map->size - (mask & e.hash) + p) & mask;
        if (own < d) {
            NameMapEntry held = e;
            e.hash = hash; e.key = carriedKey; e.value = carriedValue;
            hash = held.hash; carriedKey = held.key; carriedValue = held.value;
            d = own;
        }
        d += 1;
        p = (p + 1) & mask;
        n += 1;
    }
    entries[p].value = carriedValue;
    entries[p].key = carriedKey;
    entries[p].hash = hash;
    if (n > map->longestProbe) map->longestProbe = n;
}

NameMapEntry* NameMap_Find(const NameMap* map, const char* key)
{
    if (!map || map->size == 0) return nullptr;
    const int hash = int(NameMap_Hash(key));
    const int mask = map->mask;
    int p = hash & mask;
    for (int i = 0; map->entries[p].hash != 0; ++i) {
        NameMapEntry* e = &map->entries[p];
        // Equal hashes are not enough: two names whose hashes collide are
        // two variables.
        if (e->hash == hash && std::strcmp(e->key, key) == 0) return e;
        // The key would have displaced a resident nearer home than i steps, so it cannot lie
        // further on.
        if (i > ((map->size - (mask & e->hash) + p) & mask)) break;
        p = (p + 1) & mask;
    }
    return nullptr;
}
