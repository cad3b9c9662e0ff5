// Pointer sets, the root holder and native struct prototypes.
#include "Files/Script/Roots.h"
#include "Files/Script/GC.h"
#include "Files/Script/Property.h"
#include "Files/Script/VarNames.h"
#include "Platform/MemoryManager.h"
#include <cstring>

// ---------------------------------------------------------------------------
// Pointer sets.
static inline int32_t ProbeDistance(const PointerSet* s, int i, int32_t hash)
{
    // Counts the slots from an entry's home slot (hash & mask) to slot i, wrapping at the end of
    // the array. Adding capacity first keeps the difference from going negative: with capacity 8,
    // home 6 and i 1, (8 + 1 - 6) & 7 gives 3.
    return (s->capacity + i - (hash & s->mask)) & s->mask;
}

void RootSet_Alloc(PointerSet* set)
{
    // The mask works only for a power of two, so a capacity below 1 becomes 8. The previous array
    // is not freed here; PointerSet_Rebuild holds on to it until its entries are moved.
    if (set->capacity < 1) set->capacity = 8;
    set->entries = (PointerSetEntry*)MemMgr_Alloc((uint64_t)set->capacity * sizeof(PointerSetEntry));
    if (set->entries) std::memset(set->entries, 0, (size_t)set->capacity * sizeof(PointerSetEntry));
    set->count = 0;
    set->mask = set->capacity - 1;
    // Both limits are cut to whole numbers: capacity 8 gives threshold 4 and shrinkThreshold 3.
    set->threshold = (int32_t)(set->capacity * 0.6);
    set->shrinkThreshold = (int32_t)(set->capacity * 0.4);
    set->longestProbe = 0;
}

void PointerSet_Init(PointerSet* set, int capacity)
{
    // This clears the hook as well, so a hook has to be assigned after the set is initialised.
    std::memset(set, 0, sizeof(*set));
    set->capacity = capacity;
    RootSet_Alloc(set);
}

void PointerSet_Free(PointerSet* set)
{
    MemMgr_Free(set->entries);
    // With entries null, RootSet_Find returns -1 and a later RootSet_Insert allocates a new array
    // at the capacity still stored.
    set->entries = nullptr;
    set->count = 0;
}

// Robin Hood walk of one entry; returns the steps taken.
static int Place(PointerSet* set, PointerSetEntry walker)
{
    // The walk ends only at an empty slot or at the same key, so a caller must leave at least one
    // slot free.
    int i = walker.hash & set->mask;
    int d = 0;
    for (int steps = 0;; ++steps) {
        PointerSetEntry& e = set->entries[i];
        if (e.hash <= 0) { e = walker; return steps; }
        // The caller has already counted this entry, so replacing an existing key takes that count
        // back.
        if (e.hash == walker.hash && e.key == walker.key) {
            if (set->hook) set->hook(&e.key, &e);
            e = walker;
            --set->count;
            return steps;
        }
        const int ed = ProbeDistance(set, i, e.hash);
        // An entry nearer its home than the walker gives up its slot, and the walk goes on with
        // the displaced entry at its own distance. This ordering is what lets RootSet_Find stop
        // early.
        if (ed < d) {
            PointerSetEntry t = e;
            e = walker;
            walker = t;
            d = ed;
        }
        i = (i + 1) & set->mask;
        ++d;
    }
}

void PointerSet_Rebuild(PointerSet* set, int newCapacity)
{
    PointerSetEntry* old = set->entries;
    const int oldCapacity = set->capacity;
    set->capacity = newCapacity;
    RootSet_Alloc(set);
    if (!set->entries) {   // keep the old array: the failure was reported
        set->entries = old;
        set->capacity = oldCapacity;
        set->mask = oldCapacity - 1;
        set->threshold = (int32_t)(oldCapacity * 0.6);
        set->shrinkThreshold = (int32_t)(oldCapacity * 0.4);
        return;
    }
    for (int i = 0; i < oldCapacity; ++i) {
        if (old[i].hash <= 0) continue;
        // The hook runs for moved entries too, with the old slot's address, before the entry is
        // copied into the new array.
        if (set->hook) set->hook(&old[i].key, &old[i]);
        ++set->count;
        const int steps = Place(set, old[i]);
        if (steps > set->longestProbe) set->longestProbe = steps;
    }
    MemMgr_Free(old);
}

void RootSet_Insert(PointerSet* set, void* key, void* value)
{
    if (!set->entries) RootSet_Alloc(set);
    if (!set->entries) return;
    // The check comes before the key is looked up, so adding a key already present can also grow
    // the set. At capacity 8 the sixth insert sees count 5 above threshold 4 and doubles to 16.
    // Probes longer than 16 cause growth earlier, once count passes shrinkThreshold.
    if (set->count > set->threshold || (set->longestProbe > 16 && set->count > set->shrinkThreshold))
        PointerSet_Rebuild(set, set->capacity * 2);
    if (set->count >= set->capacity - 1) return;   // could not grow
    ++set->count;
    const int steps = Place(set, PointerSetEntry{value, key, (int32_t)PointerSet_Hash(key)});
    if (steps > set->longestProbe) set->longestProbe = steps;
}

int RootSet_Find(const PointerSet* set, const void* key)
{
    if (!set->entries || set->count == 0) return -1;
    const int32_t h = (int32_t)PointerSet_Hash(key);
    int i = h & set->mask;
    for (int d = 0; d <= set->capacity; ++d) {
        const PointerSetEntry& e = set->entries[i];
        // Had the key been stored, it would have displaced an entry closer to its home than d, so
        // meeting one proves the key absent without walking on to an empty slot.
        if (e.hash <= 0 || ProbeDistance(set, i, e.hash) < d) return -1;
        if (e.hash == h && e.key == key) return i;
        i = (i + 1) & set->mask;
    }
    return -1;
}

bool GenSet_Remove(PointerSet* set, void* key)
{
    int i = RootSet_Find(set, key);
    if (i < 0) return false;
    if (set->hook) set->hook(&set->entries[i].key, &set->entries[i]);
    // Later entries of the run move back one slot, so no hole cuts off a lookup. With homes 2, 2,
    // 3 in slots 2, 3, 4, removing slot 2 moves the other two to slots 2 and 3 and clears slot 4.
    // An entry already at home ends the run, since moving it would put it before its home.
    for (;;) {
        const int n = (i + 1) & set->mask;
        PointerSetEntry& ne = set->entries[n];
        if (ne.hash <= 0 || ProbeDistance(set, n, ne.hash) == 0) break;
        set->entries[i] = ne;
        i = n;
    }
    set->entries[i] = PointerSetEntry{nullptr, nullptr, 0};
    --set->count;
    return true;
}

void PointerSet_Clear(PointerSet* set)
{
    if (!set->entries) return;
    for (int i = 0; i < set->capacity; ++i)
        if (set->entries[i].hash > 0 && set->hook) set->hook(&set->entries[i].key, &set->entries[i]);
    std::memset(set->entries, 0, (size_t)set->capacity * sizeof(PointerSetEntry));
    set->count = 0;
    set->longestProbe = 0;
}

// ---------------------------------------------------------------------------
// Root holder.

GCRootHolder::GCRootHolder() { PointerSet_Init(&m_roots, 8); }

GCRootHolder::~GCRootHolder()
{
    // The global pointer is dropped only if it names this holder, so destroying another one leaves
    // the current holder registered.
    if (g_ScriptState.gcRootHolder == this) g_ScriptState.gcRootHolder = nullptr;
    PointerSet_Free(&m_roots);
}

bool GCRootHolder::Mark(uint32_t* bitmap, int capacity)
{
    // Rooted objects are queued only when the base Mark returns true.
    if (!CScriptObject::Mark(bitmap, capacity)) return false;
    for (int i = 0; i < m_roots.capacity; ++i)
        if (m_roots.entries[i].hash > 0) GC_QueueMark((CScriptObject*)m_roots.entries[i].key, false);
    return true;
}

void GCRootHolder::Free(bool keepSmallMap)
{
    // The variables go first, while the object is still whole; the destructor then unregisters the
    // holder and frees the set. The caller must not touch the object afterwards.
    FreeVariables(keepSmallMap, nullptr);
    delete this;
}

void GCRootHolder::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

GCRootHolder* GCRoots_Init()
{
    // An existing holder is returned at once and the member below is not set again, so the global
    // object should exist before the first call.
    if (g_ScriptState.gcRootHolder) return g_ScriptState.gcRootHolder;
    GCRootHolder* h = new GCRootHolder();
    h->InitAllocated(0, VALUE_UNSET, OBJKIND_NATIVE);
    h->m_className = "@@ObjectContainer@@";
    g_ScriptState.gcRootHolder = h;
    if (g_GlobalInstance) g_GlobalInstance->SetMemberObject("@@ObjectContainer@@", h, 0);
    return h;
}

void GCRoots_Add(CScriptObject* object)
{
    if (!object) return;
    GCRootHolder* h = g_ScriptState.gcRootHolder ? g_ScriptState.gcRootHolder : GCRoots_Init();
    // Roots are not counted: adding an object twice leaves one entry, and a single GCRoots_Remove
    // unpins it.
    RootSet_Insert(&h->m_roots, object, object);
    GC_WriteBarrier(h, object);
}

bool GCRoots_Contains(const CScriptObject* object)
{
    return g_ScriptState.gcRootHolder && RootSet_Find(&g_ScriptState.gcRootHolder->m_roots, object) >= 0;
}

void GCRoots_Remove(CScriptObject* object)
{
    if (!g_ScriptState.gcRootHolder || !object) return;
    PointerSet* s = &g_ScriptState.gcRootHolder->m_roots;
    if (!GenSet_Remove(s, object)) return;
    // Shrinks below a quarter full, never under 8 slots. With 15 left of 64, need is 24, want
    // becomes 32 and the set is rebuilt at that size, with room before it must grow again.
    if (s->count * 4 < s->capacity) {
        int want = 8;
        const int need = (int)(s->count * 1.6666666);
        while (want < need) want *= 2;
        if (want < s->capacity) PointerSet_Rebuild(s, want);
    }
}

void GCRoots_Release(CScriptObject* object)
{
    if (!object) return;
    if (g_ScriptState.gcRootHolder) GCRoots_Remove(object);
}

// ---------------------------------------------------------------------------
// Native struct prototypes.
void NativeStructSetup(CScriptObject* object, CScriptObject** cache, const char* className,
                       const char* prototypeName, const NativeStructMember* table, int count)
{
    if (!object) return;
    object->m_flags |= OBJFLAG_EXTENSIBLE;
    object->m_getOwn = g_ScriptState.plainStructGetOwn;
    object->m_deleteProperty = g_ScriptState.plainStructDelete;
    object->m_defineOwn = g_ScriptState.plainStructDefineOwn;
    object->m_className = className;
    if (!cache) return;
    // The table is read only while the cache is empty; later calls share the prototype built then,
    // so each class needs its own cache. If Alloc fails, the cache stays null and the next call
    // tries again.
    if (!*cache) {
        CScriptObject* root = StructPrototype_Create();
        CScriptObject* proto = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_PROTOTYPE);
        if (!proto) return;
        proto->m_flags |= OBJFLAG_EXTENSIBLE;
        proto->m_prototype = root;
        GC_WriteBarrier(proto, root);
        proto->m_className = prototypeName;
        proto->m_getOwn = g_ScriptState.plainStructGetOwn;
        for (int i = 0; i < count; ++i) {
            int slot = Variable_FindSlot(table[i].name);
            if (slot < 0) slot = Variable_GetOrAddSlot(table[i].name);
            RValue* cell = proto->GetOrAddSlot(slot);
            if (!cell) continue;
            // Releases whatever the slot holds before the accessor is stored in it.
            ValueFree(cell);
            CScriptObject* accessor = Property_Create(nullptr, table[i].getter, table[i].setter);
            proto->SetSlotObject(slot, accessor, 0);
        }
        // The cache keeps it for good: a root even before the game file made
        // the root holder (prototypes are not roots by their kind).
        GCRoots_Add(proto);
        *cache = proto;
    }
    object->m_prototype = *cache;
    // The prototype is assigned straight to the field, so the collector has to be told of the new
    // reference here, as for proto and root above.
    GC_WriteBarrier(object, *cache);
}
