// Script objects: the object base, member maps, value cells, the object table
// and per-kind recycling.
#include "Files/Script/Object.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/VarNames.h"
#include "Files/Script/VariableAccess.h"
#include "Files/Script/GC.h"
#include "Files/Script/Property.h"
#include "Files/Script/FreeThread.h"
#include "Platform/MemoryManager.h"
#include <atomic>
#include <typeinfo>
#include <cstring>


void GC_PushGrey(CScriptObject* object, bool forced);   // the collector
// Queues an object for marking unless it is null, already grey or already marked in this epoch.
// Without forced, objects of a generation above the mark limit are passed over as well, which is
// how a partial collection leaves older objects alone.
void GC_QueueMark(CScriptObject* object, bool forced)
{
    if (!object) return;
    if (object->m_flags & OBJFLAG_GREY) return;
    if (object->m_markEpoch == g_GC.epoch) return;
    if (!forced && object->m_generation > g_GC.markLimit) return;
    GC_PushGrey(object, forced);
}


// Gives 0 when the world has installed no hook for instance ids.
int32_t Object_InstanceId(const CScriptObject* instance)
{
    const auto idOf = VariableAccess_WorldHooks().instanceIdOf;
    return idOf ? idOf(instance) : 0;
}

static StructCopyDeepFunc s_copyDeep;
void Object_SetCopyDeep(StructCopyDeepFunc func) { s_copyDeep = func; }

// Arrays and objects are not released here, because what they point to may be dying in the same
// pass. The cell ends as undefined with a zero payload, so going over it again releases nothing.
void Value_ReleaseDying(RValue* value)
{
    const uint32_t k = value->kind & VALUE_KIND_MASK;
    if (k == VALUE_STRING || (k == VALUE_PTR && RValue_FlagsOwn(value->flags))) ValueRelease(value);
    value->i64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Value cells: 16-byte cells carved from blocks of 0x100020 bytes; free cells
// are chained through their payload word.
static constexpr size_t CELL_BLOCK_BYTES = 0x100020;
// The block has room for 65536 cells behind 32 bytes of header, but rounding the first cell up to
// 16 can cost 15 bytes. With 65535 cells the worst case is 32 + 15 + 65535 * 16 = 1048607 bytes,
// one less than the block.
static constexpr int    CELLS_PER_BLOCK = 65535;
// Used without a lock, so only the main thread may allocate from it, free to it or splice into it.
static RValue*  s_mainCells = nullptr;        // main-thread free list
static int64_t  s_mainCellCount = 0;
// Guards the shared list and the block list, both of which are touched when the main list is
// empty.
static std::atomic_flag s_poolLock = ATOMIC_FLAG_INIT;
static RValue*  s_poolCells = nullptr;
static int64_t  s_poolFree = 0;
// Cells taken from either list and not yet given back.
static int64_t  s_poolHandedOut = 0;
static void**   s_poolBlocks = nullptr;       // block list (first word links)

// The link overwrites the payload, so a value has to be released before its cell goes on a list.
static inline RValue*& NextCell(RValue* cell) { return *reinterpret_cast<RValue**>(&cell->ptr); }

// Takes a cell from the main list when it has one, else from the shared list under the lock,
// carving a new block when that is empty too. The cell comes back uninitialised: its payload is an
// old link and its kind and flags are leftovers, so the caller must set all three.
RValue* RValuePool_Alloc()
{
    if (s_mainCells) {
        RValue* c = s_mainCells;
        s_mainCells = NextCell(c);
        // Freed cells come back scattered: start the next one's load now.
        __builtin_prefetch(s_mainCells);
        --s_mainCellCount;
        ++s_poolHandedOut;
        return c;
    }
    while (s_poolLock.test_and_set(std::memory_order_acquire)) {}
    if (!s_poolCells) {
        unsigned char* block = (unsigned char*)MemoryManager_Alloc(CELL_BLOCK_BYTES, __FILE__, __LINE__, false);
        if (!block) {
            // The lock is dropped before the report, so that anything the error path does with
            // cells cannot spin on a lock this thread holds.
            s_poolLock.clear(std::memory_order_release);
            MemoryManager_DumpUsage(nullptr, nullptr, false);
            Error_OutOfMemory((unsigned long long)CELL_BLOCK_BYTES);
            // Errors suppressed: nothing to hand out. Callers treat null as a failed add.
            return nullptr;
        }
        std::memset(block + 16, 0x78, CELL_BLOCK_BYTES - 16);
        *(void**)block = s_poolBlocks;
        // The first word of a block links it to the previous one; RValuePool_FreeAll follows these
        // links, so no cell may overlap it.
        s_poolBlocks = (void**)block;
        // Skips the header and rounds up to 16. A block at 0x1008 gives 0x1028, rounded to 0x1030.
        uintptr_t first = ((uintptr_t)block + 32 + 15) & ~(uintptr_t)15;
        RValue* cells = (RValue*)first;
        // Going backwards leaves the lowest cell at the head, so a new block is handed out in
        // rising address order.
        for (int i = CELLS_PER_BLOCK - 1; i >= 0; --i) {
            NextCell(&cells[i]) = s_poolCells;
            s_poolCells = &cells[i];
        }
        s_poolFree += CELLS_PER_BLOCK;
    }
    RValue* c = s_poolCells;
    s_poolCells = NextCell(c);
    --s_poolFree;
    ++s_poolHandedOut;
    s_poolLock.clear(std::memory_order_release);
    return c;
}

// Puts the cell at the head of the main list, whichever list it came from, so it is the next one
// handed out. The value in it must have been released already. Null is ignored.
void RValuePool_Free(RValue* cell)
{
    if (!cell) return;
    NextCell(cell) = s_mainCells;
    s_mainCells = cell;
    ++s_mainCellCount;
    --s_poolHandedOut;
}

int64_t RValuePool_CellsInUse() { return s_poolHandedOut; }
int64_t RValuePool_MainFreeCount() { return s_mainCellCount; }

// Takes over a whole chain in constant time. The cells must already be linked from head to tail
// and count must be their exact number, because the chain is not walked and both counters rely on
// it.
void RValuePool_SpliceMain(RValue* head, RValue* tail, int32_t count)
{
    if (!head || !tail || count <= 0) return;
    NextCell(tail) = s_mainCells;
    s_mainCells = head;
    s_mainCellCount += count;
    s_poolHandedOut -= count;
}

// Gives back whole blocks without looking at the cells. Both free lists point into those blocks,
// so they are emptied as well, and any cell still held elsewhere is invalid afterwards.
static void RValuePool_FreeAll()
{
    while (s_poolBlocks) {
        // The link lies inside the block, so it has to be read before the block is freed.
        void** next = (void**)*s_poolBlocks;
        MemoryManager_Free(s_poolBlocks);
        s_poolBlocks = next;
    }
    s_poolCells = nullptr;
    s_mainCells = nullptr;
    s_poolFree = s_mainCellCount = s_poolHandedOut = 0;
}

// ---------------------------------------------------------------------------
// Member maps (Robin Hood).
static inline int32_t SlotHash(int id) { return (int32_t)(((uint32_t)id + 1) & 0x7FFFFFFF); }

// The first entries live in the map's own block, right behind it: making a
// map is one allocation. A map that grows moves its entries to a block of
// their own.
static inline SlotMapEntry* InlineEntries(SlotMap* map) { return reinterpret_cast<SlotMapEntry*>(map + 1); }
static_assert(sizeof(SlotMap) % alignof(SlotMapEntry) == 0, "entries behind the map stay aligned");

// Capacity must be a power of two, since the mask is capacity - 1. A map of 8 gets threshold 4.
// The entries are not cleared here, so the block has to arrive zeroed for them to read as empty.
SlotMap* SlotMap_Alloc(int capacity)
{
    SlotMap* map = (SlotMap*)MemMgr_Alloc(sizeof(SlotMap) + (uint64_t)capacity * sizeof(SlotMapEntry));
    if (!map) return nullptr;
    map->entries = InlineEntries(map);
    map->capacity = capacity;
    map->mask = capacity - 1;
    map->used = 0;
    map->threshold = (int32_t)(capacity * 0.6);
    return map;
}

// Frees the map's memory only: the cells its entries point to must have been released or handed on
// first. Entries are a separate block only after the map has grown.
void SlotMap_Free(SlotMap* map)
{
    if (!map) return;
    if (map->entries != InlineEntries(map)) MemMgr_Free(map->entries);
    MemMgr_Free(map);
}

// Steps from the home slot of the hash to slot i, counting across the end of the array. With
// capacity 8, an entry whose home is 7 and which sits in slot 1 has distance (8 + 1 - 7) & 7 = 2.
static inline int ProbeDistance(const SlotMap* map, int i, int32_t hash)
{
    return (map->capacity + i - (hash & map->mask)) & map->mask;
}

// Looks up the cell of a member id, or null. Comparing the hash is enough: it is the id plus 1, so
// ids from 0 to 0x7FFFFFFE each have their own and none of them gives the 0 of an empty entry.
RValue* SlotMap_Find(const SlotMap* map, int id)
{
    const int32_t h = SlotHash(id);
    int i = h & map->mask;
    for (int d = 0;; ++d) {
        const SlotMapEntry& e = map->entries[i];
        if (e.hash == h) return e.cell;
        // An insert would have pushed out an entry nearer its home than d, so meeting one proves
        // the id is not in the map.
        if (e.hash <= 0 || ProbeDistance(map, i, e.hash) < d) return nullptr;
        i = (i + 1) & map->mask;
        if (d > map->capacity) return nullptr;
    }
}

// Same walk as SlotMap_Find, giving the entry's position or -1. The position holds only until the
// next insert or removal, since both can move entries.
int SlotMap_FindIndex(const SlotMap* map, int id)
{
    const int32_t h = SlotHash(id);
    int i = h & map->mask;
    for (int d = 0;; ++d) {
        const SlotMapEntry& e = map->entries[i];
        if (e.hash == h) return i;
        if (e.hash <= 0 || ProbeDistance(map, i, e.hash) < d) return -1;
        i = (i + 1) & map->mask;
        if (d > map->capacity) return -1;
    }
}

// Places an entry without checking for room: the map must have an empty slot, or the loop may not
// end. The caller counts a new entry in used beforehand; the rehash in SlotMap_Insert does not,
// because its entries are counted already.
static void InsertEntry(SlotMap* map, SlotMapEntry walker)
{
    int i = walker.hash & map->mask;
    int d = 0;
    for (;;) {
        SlotMapEntry& e = map->entries[i];
        if (e.hash <= 0) { e = walker; return; }
        if (e.hash == walker.hash && e.id == walker.id) {
            // Only the pointer is replaced and the previous cell is not freed. GetOrAddSlot looks
            // the id up first, so it does not come here with an id the map holds.
            e.cell = walker.cell;
            --map->used;   // replaced, not added
            return;
        }
        int ed = ProbeDistance(map, i, e.hash);
        // The resident is nearer its home than the walker, so they change places and the walk goes
        // on for the resident, from its own distance.
        if (ed < d) {
            SlotMapEntry tmp = e;
            e = walker;
            walker = tmp;
            d = ed;
        }
        i = (i + 1) & map->mask;
        ++d;
    }
}

// Adds an id with its cell, doubling the entries first when used is above the threshold. At
// capacity 8 the sixth insert sees used 5 against threshold 4, and the map goes to 16 with
// threshold 9. There is no result, so a caller who must know looks the id up afterwards.
void SlotMap_Insert(SlotMap* map, int id, RValue* cell)
{
    if (map->used > map->threshold) {
        SlotMapEntry* old = map->entries;
        const int oldCapacity = map->capacity;
        SlotMapEntry* grown = (SlotMapEntry*)MemMgr_Alloc((uint64_t)oldCapacity * 2 * sizeof(SlotMapEntry));
        if (grown) {
            map->entries = grown;
            map->capacity = oldCapacity * 2;
            map->mask = map->capacity - 1;
            map->threshold = (int32_t)(map->capacity * 0.6);
            for (int i = 0; i < oldCapacity; ++i)
                if (old[i].hash > 0) InsertEntry(map, old[i]);
            // The first entries are part of the map's own block and are freed only with it.
            if (old != InlineEntries(map)) MemMgr_Free(old);
        } else if (map->used >= map->capacity - 1) {
            return;   // full and cannot grow: the failure was reported
        }
    }
    ++map->used;
    InsertEntry(map, SlotMapEntry{cell, id, SlotHash(id)});
}

// Takes the id out and returns its cell, which then belongs to the caller, or null when the id is
// absent.
RValue* SlotMap_Remove(SlotMap* map, int id)
{
    const int32_t h = SlotHash(id);
    int i = h & map->mask;
    for (int d = 0; d <= map->capacity; ++d) {
        SlotMapEntry& e = map->entries[i];
        if (e.hash <= 0 || ProbeDistance(map, i, e.hash) < d) return nullptr;
        if (e.hash == h && e.id == id) {
            RValue* cell = e.cell;
            // Back-shift the entries behind it so lookups keep working.
            int j = i;
            for (;;) {
                // Entries move back one slot until an empty slot or an entry already at home,
                // which must not move in front of its home. With homes 3, 3 and 4 in slots 3, 4
                // and 5, removing slot 3 moves the other two to 3 and 4 and clears 5.
                int n = (j + 1) & map->mask;
                SlotMapEntry& ne = map->entries[n];
                if (ne.hash <= 0 || ProbeDistance(map, n, ne.hash) == 0) break;
                map->entries[j] = ne;
                j = n;
            }
            map->entries[j] = SlotMapEntry{nullptr, 0, 0};
            --map->used;
            return cell;
        }
        i = (i + 1) & map->mask;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Object table.
GCObjectTableState g_GCObjects = {};

// Makes the table about half as large again: 0, 128, 193, 291. Each pointer is stored as soon as
// its block has moved, and capacity is raised only once objects, bitmap and young all have room,
// so a failure halfway leaves a table that still works at its old size.
static bool GrowTable()
{
    int32_t oldCap = g_GCObjects.capacity;
    int32_t newCap = oldCap == 0 ? 128 : (int32_t)(((int64_t)oldCap * 3 + 3) / 2);
    CScriptObject** objs = (CScriptObject**)MemMgr_Realloc(g_GCObjects.objects, (uint64_t)newCap * sizeof(void*));
    if (!objs) return false;
    std::memset(objs + oldCap, 0, (size_t)(newCap - oldCap) * sizeof(void*));
    g_GCObjects.objects = objs;
    // One bit per slot, rounded up to whole words: 128 slots need 4 words and 193 need 7. Only the
    // added words are cleared.
    int32_t oldWords = (oldCap + 31) / 32, newWords = (newCap + 31) / 32;
    uint32_t* bits = (uint32_t*)MemMgr_Realloc(g_GCObjects.bitmap, (uint64_t)newWords * 4);
    if (!bits) return false;
    std::memset(bits + oldWords, 0, (size_t)(newWords - oldWords) * 4);
    g_GCObjects.bitmap = bits;
    bits = (uint32_t*)MemMgr_Realloc(g_GCObjects.young, (uint64_t)newWords * 4);
    if (!bits) return false;
    std::memset(bits + oldWords, 0, (size_t)(newWords - oldWords) * 4);
    g_GCObjects.young = bits;
    g_GCObjects.capacity = newCap;
    if (g_GCObjects.rangeCount == g_GCObjects.rangeCapacity) {
        int32_t rc = g_GCObjects.rangeCapacity ? g_GCObjects.rangeCapacity * 2 : 64;
        int32_t* r = (int32_t*)MemMgr_Realloc(g_GCObjects.ranges, (uint64_t)rc * 8);
        if (!r) return false;
        g_GCObjects.ranges = r;
        g_GCObjects.rangeCapacity = rc;
    }
    // The new slots go on the stack of free ranges with both ends included, for example 0 to 127
    // and then 128 to 192.
    g_GCObjects.ranges[g_GCObjects.rangeCount * 2] = oldCap;
    g_GCObjects.ranges[g_GCObjects.rangeCount * 2 + 1] = newCap - 1;
    ++g_GCObjects.rangeCount;
    return true;
}

static int RegisterLocked(CScriptObject* object);

// Enters the object in the table and returns its index, or -1 when there is no room. InitAllocated
// already holds the lock when it calls this, so the lock has to allow the same thread to enter
// twice.
int GCObjects_Register(CScriptObject* object)
{
    GC_CheckThread("You are allocating a struct/array on a thread - this can also be caused by putting an object/array into a data structure (i.e. a ds_map) on a thread");
    // The lock keeps a registration from another thread (a fault the check
    // reports) from corrupting the table; on the main thread it costs one
    // uncontended atomic.
    GCLock_Enter();
    int index = RegisterLocked(object);
    GCLock_Leave();
    return index;
}

// Picks a slot from the newest free range, so recently freed slots are used again first. When the
// ranges run out it scans the table. The caller must hold the lock.
static int RegisterLocked(CScriptObject* object)
{
    if (g_GCObjects.live == g_GCObjects.capacity && !GrowTable()) return -1;
    int32_t index = -1;
    while (g_GCObjects.rangeCount > 0 && index < 0) {
        int32_t* r = &g_GCObjects.ranges[(g_GCObjects.rangeCount - 1) * 2];
        int32_t candidate = r[0];
        // Slot 128 taken from the range 128 to 192 leaves 129 to 192; a range of one slot is
        // dropped.
        if (r[0] >= r[1]) --g_GCObjects.rangeCount;
        else ++r[0];
        // A range can be out of date, because GCObjects_Move and the scan below fill slots without
        // touching the ranges. A taken slot is skipped and the next candidate tried.
        if (candidate < g_GCObjects.capacity && !g_GCObjects.objects[candidate]) index = candidate;
    }
    if (index < 0) {
        // Just a place to start: after a registration it holds the slot that was taken, so the
        // scan tests each slot and wraps round the end.
        int32_t start = g_GCObjects.lowestFree;
        if (start < 0 || start >= g_GCObjects.capacity) start = 0;
        for (int32_t n = 0; n < g_GCObjects.capacity; ++n) {
            int32_t i = (start + n) % g_GCObjects.capacity;
            if (!g_GCObjects.objects[i]) { index = i; break; }
        }
        if (index < 0) return -1;
    }
    g_GCObjects.objects[index] = object;
    g_GCObjects.lowestFree = index;
    g_GCObjects.bitmap[index >> 5] |= 1u << (index & 31);
    // Both registering callers give the object g_GC.allocGeneration.
    if (g_GC.allocGeneration == 0) g_GCObjects.young[index >> 5] |= 1u << (index & 31);
    else g_GCObjects.young[index >> 5] &= ~(1u << (index & 31));
    ++g_GCObjects.live;
    ++g_GCObjects.made;
    return index;
}

static void FreeSlotLocked(int index);

void GCObjects_FreeSlot(int index)
{
    GCLock_Enter();
    FreeSlotLocked(index);
    GCLock_Leave();
}

// Moves an object to another slot, with its young bit, and tells it its new index. The target slot
// must be empty, as its pointer is overwritten. The live count stays the same, the ranges are not
// updated and no lock is taken here.
void GCObjects_Move(int from, int to)
{
    CScriptObject* o = g_GCObjects.objects[from];
    g_GCObjects.objects[to] = o;
    g_GCObjects.objects[from] = nullptr;
    g_GCObjects.bitmap[to >> 5] |= 1u << (to & 31);
    g_GCObjects.bitmap[from >> 5] &= ~(1u << (from & 31));
    const uint32_t young = (g_GCObjects.young[from >> 5] >> (from & 31)) & 1u;
    g_GCObjects.young[to >> 5] = (g_GCObjects.young[to >> 5] & ~(1u << (to & 31))) | (young << (to & 31));
    g_GCObjects.young[from >> 5] &= ~(1u << (from & 31));
    if (o) o->m_tableIndex = to;
}

// Empties a slot without touching the object, whose own index the caller resets. An index out of
// range or an empty slot is ignored, so a second call does not spoil the live count. The caller
// must hold the lock.
static void FreeSlotLocked(int index)
{
    if (index < 0 || index >= g_GCObjects.capacity || !g_GCObjects.objects[index]) return;
    g_GCObjects.objects[index] = nullptr;
    if (g_GCObjects.rangeCount == g_GCObjects.rangeCapacity) {
        int32_t rc = g_GCObjects.rangeCapacity ? g_GCObjects.rangeCapacity * 2 : 64;
        int32_t* r = (int32_t*)MemMgr_Realloc(g_GCObjects.ranges, (uint64_t)rc * 8);
        if (r) { g_GCObjects.ranges = r; g_GCObjects.rangeCapacity = rc; }
    }
    // If the range list could not grow, the slot goes unrecorded; the scan in RegisterLocked can
    // still find it.
    if (g_GCObjects.rangeCount < g_GCObjects.rangeCapacity) {
        g_GCObjects.ranges[g_GCObjects.rangeCount * 2] = index;
        g_GCObjects.ranges[g_GCObjects.rangeCount * 2 + 1] = index;
        ++g_GCObjects.rangeCount;
    }
    if (index < g_GCObjects.lowestFree) g_GCObjects.lowestFree = index;
    g_GCObjects.bitmap[index >> 5] &= ~(1u << (index & 31));
    g_GCObjects.young[index >> 5] &= ~(1u << (index & 31));
    --g_GCObjects.live;
}

// ---------------------------------------------------------------------------
// Objects.
static CScriptObject* s_freeLists[OBJKIND_COUNT];

CScriptObject* Object_FreeListHead(int kind) { return (kind >= 0 && kind < OBJKIND_COUNT) ? s_freeLists[kind] : nullptr; }

// Puts a ready chain in front of a kind's free list. Head to tail must already be linked through
// m_next, since only the two ends are changed here.
void Object_SpliceFreeList(int kind, CScriptObject* head, CScriptObject* tail)
{
    if (kind < 0 || kind >= OBJKIND_COUNT || !head || !tail) return;
    tail->m_next = s_freeLists[kind];
    if (s_freeLists[kind]) s_freeLists[kind]->m_prev = tail;
    head->m_prev = nullptr;
    s_freeLists[kind] = head;
}

void* CScriptObject::operator new(size_t size)
{
    return MemoryManager_AllocFlag(size, __FILE__, __LINE__, true);
}
void CScriptObject::operator delete(void* block) { MemoryManager_Free(block); }

// A constructed object is in no table yet, which index -1 shows. InitAllocated registers it and
// gives it its kind and generation.
CScriptObject::CScriptObject()
{
    m_members = nullptr;
    m_next = m_prev = m_prototype = nullptr;
    m_className = nullptr;
    m_getOwn = nullptr;
    m_deleteProperty = nullptr;
    m_defineOwn = nullptr;
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
    m_hint = m_largestHint = 0;
    m_flags = OBJFLAG_EXTENSIBLE;
    m_reserved0 = m_reserved1 = 0;
    m_markEpoch = 0;
    m_generation = 0;
    m_allocEpoch = g_GC.epoch;
    m_tableIndex = -1;
    m_kind = OBJKIND_STRUCT;
    m_defaultKind = VALUE_UNSET;
}

// Releases members at once and returns their cells to the main list, so it belongs on the main
// thread. FreeVariables is the form that can work with a batch.
static void FreeMembers(CScriptObject* o)
{
    if (!o->m_members) return;
    SlotMap* map = o->m_members;
    for (int i = 0; i < map->capacity; ++i) {
        if (map->entries[i].hash > 0) {
            Value_ReleaseDying(map->entries[i].cell);
            RValuePool_Free(map->entries[i].cell);
        }
    }
    SlotMap_Free(map);
    o->m_members = nullptr;
}

// Clears the target of every weak reference to o and frees o's list.
static void ForgetWeakRefs(CScriptObject* o)
{
    for (uint32_t i = 0; i < o->m_weakRefCount; ++i)
        if (o->m_weakRefs[i]) o->m_weakRefs[i]->m_target = nullptr;
    if (o->m_weakRefs) MemMgr_Free(o->m_weakRefs);
    o->m_weakRefs = nullptr;
    o->m_weakRefCount = 0;
}

CScriptObject::~CScriptObject()
{
    // An object deleted outside the collector must not stay behind in a
    // remembered set or on the grey stack.
    if (m_flags & (OBJFLAG_GREY | OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER)) GC_RemoveFromRememberedSets(this);
    // A recycled object can still own the small empty map that FreeVariables kept for reuse; it is
    // freed here.
    FreeMembers(this);
    // The world deletes its instances itself: their weak references must
    // read gone, not keep pointing at the freed object.
    ForgetWeakRefs(this);
    m_prototype = nullptr;
    m_hint = 0;
}

// Prepares a new or recycled object. No constructor runs for a recycled one, so links, flags, kind
// and generation are set again here. If the table has no room the object keeps index -1 and does
// not widen its generation's range.
void CScriptObject::InitAllocated(uint32_t hint, uint32_t defaultKind, int32_t kind)
{
    if (hint > m_largestHint) m_largestHint = hint;
    m_defaultKind = defaultKind;
    m_kind = kind;
    m_hint = hint;
    m_next = m_prev = m_prototype = nullptr;
    GCLock_Enter();   // the generation ranges belong to the table
    m_tableIndex = GCObjects_Register(this);
    m_generation = g_GC.allocGeneration;
    m_allocEpoch = g_GC.epoch;
    m_flags = OBJFLAG_EXTENSIBLE;
    if (m_tableIndex >= 0) {
        // The range covers the lowest to the highest slot in which this generation has had an
        // object registered, so it is only ever widened here.
        GCGenerationRange& r = g_GC.generationRange[m_generation];
        if (m_tableIndex < r.lowest) r.lowest = m_tableIndex;
        if (m_tableIndex > r.highest) r.highest = m_tableIndex;
    }
    // The assist countdown is the main thread's: an object made on another
    // thread (a fault the registration reports) pays no assist.
    const bool assist = Script_OnMainThread() && --g_GC.assistCountdown <= 0;
    GCLock_Leave();
    // Runs after the lock is released and the fields are set.
    if (assist) GC_Assist();
}

// Reuses a freed object of the same kind when there is one, which may bring along its empty map of
// 8 entries. Otherwise it makes a plain CScriptObject whatever the kind, so subclasses have to be
// constructed by their own code.
CScriptObject* CScriptObject::Alloc(uint32_t hint, uint32_t defaultKind, int32_t kind)
{
    CScriptObject* o = nullptr;
    if (kind >= 0 && kind < OBJKIND_COUNT && s_freeLists[kind]) {
        o = s_freeLists[kind];
        s_freeLists[kind] = o->m_next;
        if (s_freeLists[kind]) s_freeLists[kind]->m_prev = nullptr;
    } else {
        o = new CScriptObject();
        if (!o) return nullptr;
        o->m_largestHint = hint;
    }
    o->InitAllocated(hint, defaultKind, kind);
    return o;
}

// Disposes of an object on the main thread: it leaves the collector's sets and the table, then is
// either deleted or emptied and put on its kind's free list. Callers must treat the pointer as
// gone in both cases.
void CScriptObject::Release(bool keepSmallMap)
{
    if (m_flags & (OBJFLAG_GREY | OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER)) GC_RemoveFromRememberedSets(this);
    // Methods do not go through Free here. The slot is given up, PreFree clears the weak
    // references to the method, and the destructor does the rest.
    if (m_kind == OBJKIND_METHOD) {
        GCObjects_FreeSlot(m_tableIndex);
        m_tableIndex = -1;
        PreFree();
        delete this;
        return;
    }
    if (m_tableIndex >= 0) {
        GCObjects_FreeSlot(m_tableIndex);
        m_tableIndex = -1;
        m_generation = 0;
    }
    m_className = nullptr;
    m_prototype = nullptr;
    m_flags = OBJFLAG_EXTENSIBLE;
    const int32_t kind = m_kind;
    if (kind != OBJKIND_STRUCT && kind != OBJKIND_NEWPROPERTY && kind != OBJKIND_ACCESSOR) {
        // Subclasses delete themselves in Free; a plain object of another kind
        // (prototypes, engine structs made by Alloc) is deleted here.
        const bool plain = typeid(*this) == typeid(CScriptObject);
        // The type had to be read before this call: a subclass deletes itself in Free, and asking
        // afterwards would read freed memory.
        Free(keepSmallMap);
        if (plain) delete this;
        return;
    }
    // These kinds survive Free as empty shells, so they can be linked into the free list.
    Free(keepSmallMap);
    m_prev = nullptr;
    m_next = s_freeLists[kind];
    if (m_next) m_next->m_prev = this;
    s_freeLists[kind] = this;
}

// Starts with 8 entries, the size FreeVariables is willing to keep. It does not look at an
// existing map, so callers make sure there is none.
void CScriptObject::CreateSlotMap()
{
    m_reserved1 = 0;
    m_members = SlotMap_Alloc(8);
}

// Returns the object's own cell for the id, adding one if needed; prototypes are not consulted. A
// new cell has a zero payload and the object's default kind. Null means that memory ran out.
RValue* CScriptObject::GetOrAddSlot(int slotId)
{
    if (!m_members) {
        CreateSlotMap();
        if (!m_members) return nullptr;
    }
    RValue* cell = SlotMap_Find(m_members, slotId);
    if (cell) return cell;
    cell = RValuePool_Alloc();
    if (!cell) return nullptr;
    cell->i64 = 0;
    cell->flags = 0;
    cell->kind = m_defaultKind;
    SlotMap_Insert(m_members, slotId, cell);
    // SlotMap_Insert gives no result when a full map cannot grow, so the id is looked up again and
    // the unused cell returned to the pool.
    if (SlotMap_Find(m_members, slotId) != cell) { RValuePool_Free(cell); return nullptr; }
    return cell;
}

// Searches the object and then its prototypes, and adds the member to the object itself when none
// has it, so even a read can create a cell. A cell found on a prototype is the shared one: writing
// to it changes the value for the other objects using that prototype.
RValue* CScriptObject::FindSlot(int slotId)
{
    RValue* cell = nullptr;
    for (CScriptObject* o = this; o && !cell; o = o->m_prototype)
        if (o->m_members) cell = SlotMap_Find(o->m_members, slotId);
    if (!cell) return GetOrAddSlot(slotId);
    if (RValue_IsAccessorObject(cell)) {
        RValue* scratch = (RValue*)ScratchArena_Alloc(sizeof(RValue));
        if (!scratch) return cell;
        *scratch = RValue_Undefined();
        // The getter runs with this object as self, even if the property was found on a prototype.
        // Its result lands in a scratch cell, so writing to the returned cell does not change the
        // property.
        RValue_ArrayGet(scratch, cell, (CInstance*)this, ARRAY_INDEX_NONE, false, false);
        return scratch;
    }
    return cell;
}

RValue* CScriptObject::GetOrAddOwnSlot(int slotId) { return GetOrAddSlot(slotId); }

// Marks the object and queues what it refers to. False means it was marked before or its
// generation is above the limit; subclasses then skip their own references too.
bool CScriptObject::Mark(uint32_t* bitmap, int capacity)
{
    if (!g_GC.forceMark && m_generation > g_GC.markLimit) return false;
    // The force counts for one object only. What it refers to is queued unforced and faces the
    // generation limit again.
    g_GC.forceMark = false;
    if (m_markEpoch == g_GC.epoch) return false;
    m_flags &= ~OBJFLAG_FINALISED;
    m_markEpoch = g_GC.epoch;
    if (bitmap && m_tableIndex >= 0 && m_tableIndex < capacity) bitmap[m_tableIndex >> 5] |= 1u << (m_tableIndex & 31);
    GC_QueueMark(m_prototype, false);
    if (m_members) {
        // A large map (a struct used as a table) reads its cells ahead, and
        // the objects they hold a little less far ahead, so that their misses
        // overlap; the first entries of a small map were read ahead by the
        // collector's queue already.
        const SlotMapEntry* entries = m_members->entries;
        const int capacity = m_members->capacity;
        constexpr int kCellsAhead = 16, kObjectsAhead = 8;
        const bool ahead = capacity > kCellsAhead;
        for (int i = 0; i < capacity; ++i) {
            if (ahead) {
                if (i + kCellsAhead < capacity && entries[i + kCellsAhead].hash > 0)
                    __builtin_prefetch(entries[i + kCellsAhead].cell);
                if (i + kObjectsAhead < capacity && entries[i + kObjectsAhead].hash > 0) {
                    const RValue* c = entries[i + kObjectsAhead].cell;
                    if ((c->kind & VALUE_KIND_MASK) == VALUE_OBJECT) __builtin_prefetch(c->obj);
                }
            }
            const SlotMapEntry& e = entries[i];
            if (e.hash <= 0) continue;
            const uint32_t k = e.cell->kind & VALUE_KIND_MASK;
            // An array is kept alive through its holder, which is the object the table knows.
            if (k == VALUE_ARRAY && e.cell->arr) GC_QueueMark(e.cell->arr->holder, false);
            else if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR)) GC_QueueMark(e.cell->obj, false);
        }
    }
    // A target keeps its weak reference objects alive, since its list points at them and
    // ForgetWeakRefs writes through those pointers.
    for (uint32_t i = 0; i < m_weakRefCount; ++i) GC_QueueMark(m_weakRefs[i], false);
    return true;
}

// Marks this one object with no look at its generation and without queueing anything.
void CScriptObject::MarkOnly(uint32_t* bitmap, int capacity)
{
    if (m_markEpoch == g_GC.epoch) return;
    m_markEpoch = g_GC.epoch;
    if (bitmap && m_tableIndex >= 0 && m_tableIndex < capacity) bitmap[m_tableIndex >> 5] |= 1u << (m_tableIndex & 31);
}

// Marks the prototype and the objects held directly in members, one level deep. Array members are
// passed over.
void CScriptObject::MarkChildrenOnly(uint32_t* bitmap, int capacity)
{
    if (m_prototype) m_prototype->MarkOnly(bitmap, capacity);
    if (!m_members) return;
    for (int i = 0; i < m_members->capacity; ++i) {
        const SlotMapEntry& e = m_members->entries[i];
        if (e.hash <= 0) continue;
        const uint32_t k = e.cell->kind & VALUE_KIND_MASK;
        if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && e.cell->obj) e.cell->obj->MarkOnly(bitmap, capacity);
    }
}

// Empties the object. Without a batch, values are released and cells returned at once. With one,
// strings and arrays are deferred and the other cells are chained in the batch, so that the main
// thread's cell list is not touched from here.
void CScriptObject::FreeVariables(bool keepSmallMap, GCFreeBatch* batch)
{
    if (m_members) {
        SlotMap* map = m_members;
        for (int i = 0; i < map->capacity; ++i) {
            SlotMapEntry& e = map->entries[i];
            if (e.hash <= 0) continue;
            const uint32_t k = e.cell->kind & VALUE_KIND_MASK;
            if (batch && (k == VALUE_STRING || k == VALUE_ARRAY)) {
                // Mark 1 goes with member cells from the pool; ArrayHolder::ThreadFree passes 0
                // for elements, which lie in the array's own block.
                GCFreeBatch_AddDeferred(batch, e.cell, 1);
            } else {
                Value_ReleaseDying(e.cell);
                if (batch) GCFreeBatch_AddCell(batch, e.cell);
                else RValuePool_Free(e.cell);
            }
            // A kept map must be empty for its next owner, so each entry is cleared as it is
            // handled. Maps that have grown past 8 are freed even when small ones are kept.
            if (keepSmallMap) { e = SlotMapEntry{nullptr, 0, 0}; --map->used; }
        }
        if (!keepSmallMap || map->capacity > 8) { SlotMap_Free(map); m_members = nullptr; }
    }
    m_prototype = nullptr;
}

// PreFree comes first, so that weak references read gone before the contents go.
void CScriptObject::Free(bool keepSmallMap)
{
    PreFree();
    FreeVariables(keepSmallMap, nullptr);
    m_prototype = nullptr;
}

// Unlike Free, this does not call PreFree, so for the recycled kinds the weak references must be
// cleared before the object is handed over.
void CScriptObject::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    // Kinds 0, 2 and 4 go back to their free list; every other object that
    // does not replace this slot (prototypes, engine structs, proxies) is
    // deleted here, as Release deletes it on the main thread.
    if (m_kind != OBJKIND_STRUCT && m_kind != OBJKIND_NEWPROPERTY && m_kind != OBJKIND_ACCESSOR) delete this;
}

void CScriptObject::PreFree() { ForgetWeakRefs(this); }

// Returns the object's dispose member when it holds an object, else null. It is null as well while
// no game is running or when no variable of that name has been registered.
RValue* CScriptObject::GetDisposeMethod()
{
    if (!GC_GameRunning()) return nullptr;
    int slot = Variable_FindSlot("@@Dispose@@");
    if (slot < 0) return nullptr;
    RValue* cell = FindOwnSlot(slot);
    return (cell && (cell->kind & VALUE_KIND_MASK) == VALUE_OBJECT) ? cell : nullptr;
}

// Looks at own members only. An unset cell counts as absent, while a member holding undefined
// counts as present.
bool CScriptObject::HasMember(const char* name) const
{
    if (!m_members) return false;
    int slot = Variable_FindSlot(name);
    if (slot < 0) return false;
    RValue* cell = SlotMap_Find(m_members, slot);
    return cell && (cell->kind & VALUE_KIND_MASK) != VALUE_UNSET;
}

// Differs from HasMember in that it also returns a cell that is still unset. It neither searches
// prototypes nor adds the member.
RValue* CScriptObject::FindMember(const char* name) const
{
    if (!m_members) return nullptr;
    int slot = Variable_FindSlot(name);
    return slot < 0 ? nullptr : SlotMap_Find(m_members, slot);
}

// Without merge, the object's own members are dropped first. A source that has no member map
// changes nothing, so the old members stay even then.
void CScriptObject::CopyFrom(CScriptObject* source, bool merge)
{
    if (!source || !source->m_members) return;
    if (!merge || !m_members) {
        FreeMembers(this);
        CreateSlotMap();
    }
    // The deep copier, once set, does the whole copy; the loop below is the fallback and copies
    // cell by cell through SetSlot.
    if (s_copyDeep) { s_copyDeep(this, source); return; }
    for (int i = 0; i < source->m_members->capacity; ++i) {
        const SlotMapEntry& e = source->m_members->entries[i];
        if (e.hash > 0) SetSlot(e.id, e.cell);
    }
}

// ---------------------------------------------------------------------------
// Member setters.
static inline RValue* SetterCell(CScriptObject* o, int slot)
{
    // Refused before a cell is made, so a failed write leaves no empty member behind.
    if (!(o->m_flags & OBJFLAG_EXTENSIBLE) || slot < 0) return nullptr;
    RValue* cell = o->GetOrAddSlot(slot);
    // The old value gives up its reference here, which leaves the cell stale until the caller
    // stores payload, flags and kind.
    if (cell && RValue_IsCounted(cell->kind)) ValueRelease(cell);
    return cell;
}

RValue* CScriptObject::SetSlotObject(int slot, CScriptObject* object, uint32_t flags)
{
    RValue* cell = SetterCell(this, slot);
    if (!cell) return nullptr;
    cell->obj = object;
    cell->flags = flags;
    cell->kind = VALUE_OBJECT;
    // The barrier tells the collector about the new reference. Without it, a partial collection
    // could miss a young object held only by an old one.
    GC_WriteBarrierSlot(this, object, slot);
    return cell;
}
RValue* CScriptObject::SetMemberObject(const char* name, CScriptObject* object, uint32_t flags)
{
    // Checked before the name lookup, so that a refused write does not register a new variable
    // name. The other setters by name do the same.
    if (!(m_flags & OBJFLAG_EXTENSIBLE)) return nullptr;
    return SetSlotObject(Variable_GetOrAddSlot(name), object, flags);
}

// Stores raw payload bits. No write barrier is needed, because the kinds stored this way hold no
// pointer to a collected object.
static RValue* StoreSimple(CScriptObject* o, int slot, uint64_t bits, uint32_t kind, uint32_t flags)
{
    RValue* cell = SetterCell(o, slot);
    if (!cell) return nullptr;
    cell->i64 = (int64_t)bits;
    cell->flags = flags;
    cell->kind = kind;
    return cell;
}
static inline uint64_t Bits(double d) { uint64_t b; std::memcpy(&b, &d, 8); return b; }

// Booleans are kept as the doubles 1.0 and 0.0, so their payload reads like a number's.
RValue* CScriptObject::SetSlotBool(int slot, bool value) { return StoreSimple(this, slot, Bits(value ? 1.0 : 0.0), VALUE_BOOL, 0); }
RValue* CScriptObject::SetMemberBool(const char* name, bool value)
{
    if (!(m_flags & OBJFLAG_EXTENSIBLE)) return nullptr;
    return SetSlotBool(Variable_GetOrAddSlot(name), value);
}
// The integer is stored as a double of the number kind: 5 becomes 5.0. Only SetMemberInt64 keeps
// integer bits.
RValue* CScriptObject::SetSlotInt(int slot, int32_t value, uint32_t flags) { return StoreSimple(this, slot, Bits((double)value), VALUE_NUMBER, flags); }
RValue* CScriptObject::SetMemberInt(const char* name, int32_t value)
{
    if (!(m_flags & OBJFLAG_EXTENSIBLE)) return nullptr;
    return SetSlotInt(Variable_GetOrAddSlot(name), value, 0);
}
RValue* CScriptObject::SetSlotReal(int slot, double value) { return StoreSimple(this, slot, Bits(value), VALUE_NUMBER, 0); }
RValue* CScriptObject::SetMemberReal(const char* name, double value)
{
    if (!(m_flags & OBJFLAG_EXTENSIBLE)) return nullptr;
    return SetSlotReal(Variable_GetOrAddSlot(name), value);
}
RValue* CScriptObject::SetMemberInt64(const char* name, int64_t value)
{
    if (!(m_flags & OBJFLAG_EXTENSIBLE)) return nullptr;
    return StoreSimple(this, Variable_GetOrAddSlot(name), (uint64_t)value, VALUE_INT64, 0);
}
RValue* CScriptObject::SetSlotRef(int slot, int64_t ref) { return StoreSimple(this, slot, (uint64_t)ref, VALUE_REF, 0); }
RValue* CScriptObject::SetSlotString(int slot, const char* text)
{
    RValue* cell = SetterCell(this, slot);
    if (!cell) return nullptr;
    cell->flags = 0;
    RValue_InitString(cell, text);
    return cell;
}
RValue* CScriptObject::SetMemberString(const char* name, const char* text)
{
    if (!(m_flags & OBJFLAG_EXTENSIBLE)) return nullptr;
    return SetSlotString(Variable_GetOrAddSlot(name), text);
}

// Copies a value into a member, taking a reference for counted kinds and copying the payload for
// the rest. Null means a refused write or no memory for the cell.
static RValue* CopyInto(CScriptObject* o, int slot, const RValue* value, uint32_t flags)
{
    if (!(o->m_flags & OBJFLAG_EXTENSIBLE) || slot < 0) return nullptr;
    RValue* cell = o->GetOrAddSlot(slot);
    if (!cell) return nullptr;
    // Copying a cell onto itself must stop here: the release further down would destroy the very
    // value being copied.
    if (cell == value) { cell->flags = flags; return cell; }
    // Each push needs its pop, so nothing between the two may return early.
    OwnerStack_Push(o, slot);
    // A plain copy of the bits that holds no reference. It serves only to see what was
    // overwritten.
    const RValue old = *cell;
    if (RValue_IsCounted(cell->kind)) ValueRelease(cell);
    cell->kind = value->kind;
    cell->flags = value->flags;
    if (RValue_IsCounted(value->kind)) {
        ValueAddRef(cell, value);
    } else {
        cell->i64 = value->i64;
        if ((value->kind & VALUE_KIND_MASK) == VALUE_UNDEFINED) {
            const uint32_t k = old.kind & VALUE_KIND_MASK;
            // Writing undefined over an array or object tells the collector what was let go;
            // overwriting with another kind of value does not.
            if (k == VALUE_ARRAY && old.arr) GC_NoteDropped(old.arr->holder);
            else if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && old.obj) GC_NoteDropped(old.obj);
        }
    }
    // The caller's flags win over those copied from the value.
    cell->flags = flags;
    OwnerStack_Pop();
    return cell;
}
RValue* CScriptObject::SetMember(const char* name, const RValue* value, uint32_t flags)
{
    if (!(m_flags & OBJFLAG_EXTENSIBLE)) return nullptr;
    return CopyInto(this, Variable_GetOrAddSlot(name), value, flags);
}
RValue* CScriptObject::SetSlot(int slot, const RValue* value) { return CopyInto(this, slot, value, 0); }

// ---------------------------------------------------------------------------
// Subclasses.
ArrayHolder::~ArrayHolder()
{
    Array_FreeRecord(m_array);
    m_array = nullptr;
}

bool ArrayHolder::Mark(uint32_t* bitmap, int capacity)
{
    // When the base reports the holder as already marked or too old, its elements are not visited
    // either.
    if (!CScriptObject::Mark(bitmap, capacity)) return false;
    if (m_array) {
        for (int i = 0; i < m_array->length; ++i) {
            const RValue& e = m_array->elements[i];
            const uint32_t k = e.kind & VALUE_KIND_MASK;
            if (k == VALUE_ARRAY && e.arr) GC_QueueMark(e.arr->holder, false);
            else if (k == VALUE_OBJECT || k == VALUE_ACCESSOR) GC_QueueMark(e.obj, false);
        }
    }
    return true;
}

// PreFree is not called, because the base destructor clears the weak references. The destructor
// also frees the array record, and nothing may touch the holder after the delete.
void ArrayHolder::Free(bool keepSmallMap)
{
    FreeVariables(keepSmallMap, nullptr);
    delete this;
}

// Leaves the target's list first. Otherwise the target, when it dies, would write through a
// pointer to this freed object. The base call then handles weak references to this one.
void WeakRef::PreFree()
{
    if (m_target) Object_RemoveWeakRef(m_target, this);
    m_target = nullptr;
    CScriptObject::PreFree();
}

void WeakRef::Free(bool keepSmallMap)
{
    // The base Free calls PreFree virtually, so the link to the target is undone before the
    // delete.
    CScriptObject::Free(keepSmallMap);
    delete this;
}

// The target is not touched here, so PreFree must have undone the link beforehand.
void WeakRef::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    delete this;
}

// Leaves the old target's list but does not join the new one. Object_AddWeakRef does both for a
// new target; this suits clearing the link.
void WeakRef::SetTarget(CScriptObject* target)
{
    if (m_target && m_target != target) Object_RemoveWeakRef(m_target, this);
    m_target = target;
}

void ArrayHolder::ThreadFree(bool keepSmallMap, GCFreeBatch* batch)
{
    FreeVariables(keepSmallMap, batch);
    if (m_array && m_array->elements) {
        for (int i = 0; i < m_array->length; ++i) {
            RValue* e = &m_array->elements[i];
            const uint32_t k = e->kind & VALUE_KIND_MASK;
            if (batch && (k == VALUE_STRING || k == VALUE_ARRAY)) {
                // The batch now points into the array's block, so that block must outlive the
                // deferred release.
                GCFreeBatch_AddDeferred(batch, e, 0);
            } else {
                Value_ReleaseDying(e);
            }
        }
    }
    // Each element has been released or passed to the batch, so the record must not offer them for
    // release again.
    if (m_array) m_array->length = 0;
    // With a batch the holder is deleted later, since its destructor frees the block the deferred
    // elements lie in.
    if (batch) GCFreeBatch_AddDeleteLater(batch, this);
    else delete this;
}

// The list grows by doubling: it is reallocated when its count is 0 or a
// power of two, so its room is always at least the next power of two (the
// count only falls between additions, and the room never shrinks).
void Object_AddWeakRef(CScriptObject* target, WeakRef* ref)
{
    const uint32_t count = target->m_weakRefCount;
    // True for counts 0, 1, 2, 4 and 8, which ask for room for 1, 2, 4, 8 and 16. After a drop
    // from 5 to 4, the next addition asks for the 8 it already has.
    if ((count & (count - 1)) == 0) {
        const uint64_t room = count ? uint64_t(count) * 2 : 1;
        WeakRef** grown = (WeakRef**)MemMgr_Realloc(target->m_weakRefs, room * sizeof(void*));
        // On failure the reference is not linked and its target is left as it was.
        if (!grown) return;
        target->m_weakRefs = grown;
    }
    target->m_weakRefs[target->m_weakRefCount++] = ref;
    ref->m_target = target;
}

void Object_RemoveWeakRef(CScriptObject* target, WeakRef* ref)
{
    for (uint32_t i = 0; i < target->m_weakRefCount; ++i) {
        if (target->m_weakRefs[i] == ref) {
            // The last reference fills the gap, so the order of the list is not kept.
            target->m_weakRefs[i] = target->m_weakRefs[--target->m_weakRefCount];
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Free batches.
void GCFreeBatch_AddCell(GCFreeBatch* batch, RValue* cell)
{
    // The payload becomes the link, so the value must be released before this. The chain stays
    // null-terminated, with the head, tail and count that RValuePool_SpliceMain takes.
    NextCell(cell) = nullptr;
    if (batch->cellTail) NextCell(batch->cellTail) = cell;
    else batch->cellHead = cell;
    batch->cellTail = cell;
    ++batch->cellCount;
}

// Records a value whose release has to wait, with its mark at the same index of a second array.
// Capacity is raised only when both arrays have grown, 64 entries first and then doubling. On
// failure the value is not recorded.
void GCFreeBatch_AddDeferred(GCFreeBatch* batch, RValue* value, uint8_t mark)
{
    if (batch->deferredCount == batch->deferredCapacity) {
        int32_t cap = batch->deferredCapacity ? batch->deferredCapacity * 2 : 64;
        RValue** v = (RValue**)MemMgr_Realloc(batch->deferred, (uint64_t)cap * sizeof(void*));
        if (!v) return;
        batch->deferred = v;
        uint8_t* m = (uint8_t*)MemMgr_Realloc(batch->deferredMarks, (uint64_t)cap);
        if (!m) return;
        batch->deferredMarks = m;
        batch->deferredCapacity = cap;
    }
    batch->deferred[batch->deferredCount] = value;
    batch->deferredMarks[batch->deferredCount] = mark;
    ++batch->deferredCount;
}

void GCFreeBatch_AddDeleteLater(GCFreeBatch* batch, CScriptObject* object)
{
    if (batch->deleteCount == batch->deleteCapacity) {
        int32_t cap = batch->deleteCapacity ? batch->deleteCapacity * 2 : 16;
        CScriptObject** d = (CScriptObject**)MemMgr_Realloc(batch->deleteLater, (uint64_t)cap * sizeof(void*));
        // The failure was reported. The holder is left alive rather than
        // freeing an element block the batch still points into.
        if (!d) return;
        batch->deleteLater = d;
        batch->deleteCapacity = cap;
    }
    batch->deleteLater[batch->deleteCount++] = object;
}

CScriptObject* Struct_New()
{
    // The root prototype first: made on first need, it is an allocation too.
    CScriptObject* proto = StructPrototype_Create();
    CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_STRUCT);
    if (!o) return nullptr;
    // No barrier: the root prototype is in the root set for good.
    o->m_prototype = proto;
    o->m_flags |= OBJFLAG_EXTENSIBLE;
    o->m_className = "struct";
    // A recycled struct still carries the three hooks of its last use, since Release does not
    // clear them, so they are set each time.
    o->m_getOwn = g_ScriptState.plainStructGetOwn;
    o->m_deleteProperty = g_ScriptState.plainStructDelete;
    o->m_defineOwn = g_ScriptState.plainStructDefineOwn;
    return o;
}

// ---------------------------------------------------------------------------
void GCObjects_ReleaseAll()
{
    // Dying objects release only strings and owned pointers of their members
    // and elements (Value_ReleaseDying), so the order does not matter.
    for (int32_t i = 0; i < g_GCObjects.capacity; ++i) {
        CScriptObject* o = g_GCObjects.objects[i];
        // Objects of the recycled kinds only move to their free lists here; Object_ShutdownAll
        // deletes them afterwards.
        if (o) o->Release(false);
    }
}

// Tears everything down in dependency order: the free thread, the collector's sets, the objects,
// the table's arrays and finally the cell pool.
void Object_ShutdownAll()
{
    // A batch still on the free thread holds objects that left the table.
    FreeThread_Stop();
    // The collector's sets and grey stack go first: every object dies here,
    // so nothing needs taking out of them one by one.
    GC_ShutdownState();
    GCObjects_ReleaseAll();
    for (int k = 0; k < OBJKIND_COUNT; ++k) {
        while (s_freeLists[k]) {
            CScriptObject* o = s_freeLists[k];
            s_freeLists[k] = o->m_next;
            // Deletes the shells that ReleaseAll recycled, along with those that were already
            // waiting.
            delete o;
        }
    }
    MemMgr_Free(g_GCObjects.objects);
    MemMgr_Free(g_GCObjects.bitmap);
    MemMgr_Free(g_GCObjects.young);
    MemMgr_Free(g_GCObjects.ranges);
    // With capacity back at 0, the next registration starts a fresh table of 128 slots.
    g_GCObjects = GCObjectTableState{};
    GC_ShutdownState();
    // Comes after the last delete, because dying objects still return their cells to the pool.
    RValuePool_FreeAll();
    OwnerStack_Reset();
    // Every object is gone: the collector's shared state starts again. The
    // epoch keeps growing, so that a mark left on an object made outside the
    // table cannot pass for one of the next collection.
    g_GC = GCShared{.epoch = g_GC.epoch};
    // The global object and the root struct prototype went with the rest.
    g_GlobalInstance = nullptr;
    // Drops the pointer to the deleted root prototype, so that the next struct does not pick it
    // up.
    StructPrototype_Forget();
}
