// The garbage collector: grey stack, mark bitmap, generations with
// remembered sets, the write barrier, sweep, finalisers, promotion and
// compaction, and the per-frame scheduling of collections.
#include "Files/Script/GC.h"
#include "Files/Script/Script.h"
#include "Files/Script/Args.h"
#include "Files/Script/Error.h"
#include "Files/Script/FreeThread.h"
#include "Files/Script/Method.h"
#include "Files/Script/VarNames.h"
#include "Files/Host/Host.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cstring>
#include <thread>
#include <typeinfo>
#include <vector>

GCShared g_GC;

void GC_SetLoadingGame(bool loading) { g_GC.allocGeneration = loading ? 4 : 0; }
GCGeneration g_GCGenerations[5];

// ---------------------------------------------------------------------------
// Collector lock: taken on every path that changes the object table, the
// remembered sets or the grey stack, so that the fault of using them from
// another thread (reported, and asserted in debug builds) cannot corrupt them.
// Re-entrant per thread: finalisers run script code inside a collection.
namespace {
std::atomic_flag s_lock = ATOMIC_FLAG_INIT;
thread_local int t_lockDepth = 0;
}

void GCLock_Enter()
{
    if (t_lockDepth++ == 0)
        while (s_lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

void GCLock_Leave()
{
    if (--t_lockDepth == 0) s_lock.clear(std::memory_order_release);
}

namespace {
struct LockScope {
    LockScope() { GCLock_Enter(); }
    ~LockScope() { GCLock_Leave(); }
};
}

bool GC_CheckThread(const char* what)
{
    if (Script_OnMainThread()) return false;
    DebugConsole.Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n", what);
    assert(!g_ScriptState.gcAssertMainThread && "script objects used off the main thread");
    return true;
}

// ---------------------------------------------------------------------------
// Collector state.
namespace {

struct GreyEntry {
    void*   ptr;
    uint8_t isValue;
    uint8_t forced;
};

constexpr int kMaxScanners = 16;

// The member slots of one remembered owner that received a younger object
// since it was remembered: a young collection rescans these cells instead of
// the whole owner. A small open-addressing set of slot ids (id + 1, 0 empty);
// `whole` when a store arrived without its slot (arrays, generic copies) or
// the set grew past half the owner's members.
struct DirtySlots {
    CScriptObject* owner = nullptr;
    int32_t*       keys = nullptr;
    int32_t        count = 0, capacity = 0;
    bool           whole = false;
};

struct Collector {
    bool      initialised = false;
    int32_t   state = GCSTATE_IDLE;
    int32_t   requested = 0;
    int32_t   collected = 0;
    int32_t   collectionCount = 0;
    int32_t   lastCollected = 0;
    int32_t   markedCount = 0;
    bool      collectedThisFrame = false;
    bool      requestFlag = false;
    int32_t   rangeLow = 0, rangeHigh = 0;       // [low, high)
    // Allocation debt: work units owed for the objects made since the last
    // call of a collection in progress, paid before the time budget may end a call, so that a collection
    // keeps up with the mutator however small the budget is.
    uint64_t  lastMade = 0;
    int64_t   debt = 0;
    int64_t   unitsPerNew = 0;   // debt of one object made, set when a collection starts
    // Marking is most of a collection's work, and all of it comes first: at
    // the whole collection's rate it would be paid by the first objects made
    // and land in one or two frames. While it marks, a collection charges
    // each object made `markUnitsPerNew`, its expected marking work spread
    // over the first kMarkShare of its growth allowance (`markGrowth` objects
    // made since it started, from `madeAtStart`); past that, twice as much,
    // and the whole collection's rate once the allowance is spent.
    int64_t   markUnitsPerNew = 0;
    uint64_t  madeAtStart = 0;
    int64_t   growthAllowed = INT64_MAX;     // objects a collection may see made while it runs
    int64_t   markGrowth = 0;
    int64_t   markWork = 0;                 // units marking has used in the collection in progress
    int64_t   lastMarkWork[5] = {};         // and in the last completed marking of each generation
    int64_t   youngWork = 0;                // marking work of the generation-0 objects marked so far
    int64_t   youngCost = 0;                // a young collection's expected work (see ChooseNext)
    bool      batchMerged = false;          // the free thread's last batch was merged when marking ended
    bool      running = false;   // inside a collector call (finalisers allocate)
    int64_t   assistTime = 0;    // µs spent in allocation assists, in all (statistics)
    // Objects in the table when the last collection of the old generations
    // ended: the next one starts once the heap has grown by half of it.
    int32_t   oldBase = 0;
    int32_t   disposeSlot = -1;
    int64_t   prevCallTime = 0, prevStartOffset = 0;
    bool      freeThreadActive = true;
    GreyEntry* grey = nullptr;
    int32_t   greyCount = 0, greyCapacity = 0;
    uint32_t* bitmap = nullptr;
    int32_t   bitmapWords = 0;
    CScriptObject* extra[3] = {};
    GCRootScanner scanners[kMaxScanners] = {};
    int32_t   scannerCount = 0;
    GCFrameHooks frame = {};
    // Dead list of the sweep (objects, and their former indices for compaction).
    CScriptObject** dead = nullptr;
    int32_t   deadCount = 0, deadCapacity = 0;

    // Work per call: a budget in work units (one unit is roughly one object
    // or member visited), set from the frame's time budget through the
    // measured rate of units per microsecond.
    double    unitsPerUs = 20.0;
    bool      nonIncremental = false;       // the collection in progress runs to its end
    // Marking: the remembered set of the collected generation, taken whole
    // when the collection starts (an emptied set takes its place), and the
    // cursor of its scan: [0, capacity) visits the owners, [capacity,
    // 2 capacity) empties the entries in slices, so that the set can stand in
    // for the next collection's; the cursor of the walk that roots instances
    // and prototypes while no world roots are registered.
    PointerSet scan = {};
    int32_t   scanPos = 0;
    int32_t   rootWalk = -1;
    int32_t   lastAge = 0;
    // Sweep: the swept-to cursor, survivors so far; freeing: the cursor into
    // the dead list (last to first), freed count, lowest freed index.
    int32_t   sweepCursor = 0;
    int32_t   survivors = 0;
    int32_t   freeCursor = 0;
    int32_t   freed = 0;
    int32_t   firstDeadIndex = -1;
    bool      toThread = false;
    // Compaction in slices: read and write cursors over [.., compactHigh].
    int32_t   compactRead = 0, compactWrite = 0, compactHigh = -1;
    // Objects found dead whose finaliser has to run before anything is freed.
    std::vector<CScriptObject*> finalisable;
    // Changed slots of remembered owners (index + 1 in the owner's spare word).
    std::vector<DirtySlots> dirty;
    std::vector<uint32_t> dirtyFree;
    GCWorldRoots world = {};
};
Collector C;
// Marking, sweeping and freeing one object costs about this many units: the
// least debt of an object made during a collection.
constexpr int64_t kUnitsPerNewObject = 6;
// A collection's whole work (marking, sweeping, freeing and compacting) per
// object of its range, about.
constexpr int64_t kWorkPerObject = 10;
// The share of a collection's growth allowance over which its marking is spread.
constexpr int64_t kMarkShareNum = 4, kMarkShareDen = 5;
// Growth of the heap below which no old collection is started for pacing.
constexpr int32_t kOldGrowthFloor = 4096;
// Objects made between two allocation assists.
constexpr int32_t kAssistStride = 32;
// Entries of the scanned remembered set emptied per step, and entries
// visited or emptied per work unit.
constexpr int32_t kScanClearSlice = 2048;
constexpr int32_t kScanEntriesPerUnit = 16;
// Work units of one remembered owner that a scan reaches (its record, its
// members and its place in the set are each a load from far away), and of
// each changed slot read (a member look-up, the cell and the object in it).
constexpr int64_t kScanOwnerUnits = 4;

void Generation_Init(GCGeneration& g, int index)
{
    PointerSet_Free(&g.remembered);
    MemMgr_Free(g.extraRoots);
    std::memset(&g, 0, sizeof(g));
    PointerSet_Init(&g.remembered, 16);
    g.index = index;
    g.lastCollection = -1;
    g.refRatio = 4096.0f;
}

void EnsureInit()
{
    if (C.initialised) return;
    C.initialised = true;
    for (int i = 0; i < 5; ++i) {
        std::memset(&g_GCGenerations[i], 0, sizeof(GCGeneration));
        Generation_Init(g_GCGenerations[i], i);
    }
    C.freeThreadActive = g_GC.freeThreadRequested;
    PointerSet_Init(&C.scan, 16);
    C.scanPos = 2 * C.scan.capacity;
}

bool GrowGrey()
{
    int32_t cap = C.greyCapacity ? C.greyCapacity * 2 : 1024;
    auto* g = (GreyEntry*)MemMgr_Realloc(C.grey, (uint64_t)cap * sizeof(GreyEntry));
    if (!g) return false;
    C.grey = g;
    C.greyCapacity = cap;
    return true;
}

inline void PushEntry(void* ptr, bool isValue, bool forced)
{
    if (C.greyCount == C.greyCapacity && !GrowGrey()) return;
    C.grey[C.greyCount++] = GreyEntry{ptr, (uint8_t)isValue, (uint8_t)forced};
}

// The queue-mark operation the object model calls (GC_QueueMark filtered
// already: not grey, not marked in this epoch, within the limit unless forced).
void PushGrey(CScriptObject* object, bool forced)
{
    object->m_flags |= OBJFLAG_GREY;
    PushEntry(object, false, forced);
}

// A root entry: forced, unless already queued or marked.
void PushRoot(CScriptObject* object)
{
    if (!object || (object->m_flags & OBJFLAG_GREY) || object->m_markEpoch == g_GC.epoch) return;
    PushGrey(object, true);
}

void ResizeBitmap()
{
    const int32_t words = (g_GCObjects.capacity + 31) / 32;
    if (words <= C.bitmapWords) return;
    auto* b = (uint32_t*)MemMgr_Realloc(C.bitmap, (uint64_t)words * 4);
    if (!b) return;
    std::memset(b + C.bitmapWords, 0, (size_t)(words - C.bitmapWords) * 4);
    C.bitmap = b;
    C.bitmapWords = words;
}

// The time limit of one collector call. Once the call has paid its
// allocation debt (its units at or below `owed`), the clock ends it past
// start + budget; each phase reads the clock every kClockStride of its steps.
// Without one (an allocation assist, a collection run to its end) a call
// stops on its units alone.
constexpr int32_t kClockStride = 64;
struct CallClock {
    int64_t start = 0, budget = 0, owed = INT64_MIN;
    int32_t steps = 0;
    bool Expired(int64_t units)
    {
        if (units > owed || ++steps < kClockStride) return false;
        steps = 0;
        return Timing_Now() > start + budget;
    }
};

bool MarkSome(int64_t& units, CallClock& clock, bool assist = false);

// The debt of one object made now (see `markUnitsPerNew`).
int64_t UnitsPerNewNow()
{
    if (C.state != GCSTATE_MARKING) return C.unitsPerNew;
    const int64_t made = (int64_t)(g_GCObjects.made - C.madeAtStart);
    if (made < C.markGrowth) return C.markUnitsPerNew;
    // Marking costs more than expected: twice its pace, and the whole
    // collection's rate once the growth allowance is spent.
    if (made < C.growthAllowed) return std::min(C.unitsPerNew, 2 * C.markUnitsPerNew);
    return C.unitsPerNew;
}

void AbandonCollection()
{
    // Marking is finished first: objects it promoted have told the young set
    // which of their children stay young counting on the grey stack, and a
    // young collection has emptied the young set until its scan is done.
    if (C.state == GCSTATE_MARKING) {
        C.nonIncremental = true;
        int64_t units = INT64_MAX / 2;
        CallClock none;
        MarkSome(units, none);
    }
    for (int32_t i = 0; i < C.greyCount; ++i)
        if (!C.grey[i].isValue) ((CScriptObject*)C.grey[i].ptr)->m_flags &= ~OBJFLAG_GREY;
    C.greyCount = 0;
    C.state = GCSTATE_IDLE;
    g_GC.marking = false;
    g_GC.markLimit = 4;
    C.rangeLow = C.rangeHigh = 0;
    C.rootWalk = -1;
    C.finalisable.clear();
    C.deadCount = 0;
}

// Fixed roots: the objects the collector keeps whatever the graph says, until
// GC_ReleaseRoots forgets them.
void PushFixedRoots(int G)
{
    CScriptObject* fixed[2] = {g_GlobalInstance, g_ScriptState.gcRootHolder};
    for (CScriptObject* o : fixed)
        if (o && o->m_generation <= G) PushRoot(o);
}

void PushStepRoots()
{
    for (CScriptObject* o : C.extra) PushRoot(o);
    for (int32_t i = 0; i < C.scannerCount; ++i) C.scanners[i]();
    if (C.world.markInstances) C.world.markInstances();
}

void AddDead(CScriptObject* o)
{
    if (C.deadCount == C.deadCapacity) {
        int32_t cap = C.deadCapacity ? C.deadCapacity * 2 : 1024;
        auto** d = (CScriptObject**)MemMgr_Realloc(C.dead, (uint64_t)cap * sizeof(void*));
        if (!d) return;
        C.dead = d;
        C.deadCapacity = cap;
    }
    C.dead[C.deadCount++] = o;
}

void Dirty_Drop(CScriptObject* o);

// Takes an object out of the remembered sets and forgets its changed slots.
// An owner still waiting in the remembered scan loses its entry's key there
// (the hash stays, so that look-ups still probe past it).
void RemoveFromSetsLocked(CScriptObject* o)
{
    if (o->m_reserved0) Dirty_Drop(o);
    if ((o->m_flags & OBJFLAG_OLD_OWNER) && C.scanPos < C.scan.capacity) {
        const int i = RootSet_Find(&C.scan, o);
        if (i >= 0) C.scan.entries[i].key = nullptr;
    }
    if (!C.initialised) { o->m_flags &= ~(OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER); return; }
    const int gen = std::clamp(o->m_generation, 0, 4);
    if (o->m_flags & OBJFLAG_OLD_OWNER) {
        for (int g = 0; g <= gen; ++g) GenSet_Remove(&g_GCGenerations[g].remembered, o);
    } else if (o->m_flags & OBJFLAG_REMEMBERED) {
        GenSet_Remove(&g_GCGenerations[gen].remembered, o);
    }
    o->m_flags &= ~(OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER);
}

int64_t FrameStart() { return C.frame.frameStart ? C.frame.frameStart() : 0; }

int64_t Budget(int64_t callStart)
{
    int64_t budget = g_GC.targetFrameTime;
    if (budget < 0) {
        budget = -budget;
        if (C.frame.rateOverride && C.frame.rateOverride() && C.frame.frameRate) {
            const double rate = C.frame.frameRate();
            if (rate > 0) {
                const int64_t rest = (int64_t)(1000000.0 / rate) - (callStart - FrameStart()) - 2000;
                budget = std::max(budget, rest);
            }
        }
    }
    return budget;
}

// The scanned set, all visited: emptied in slices for the next collection,
// or, when it is mostly holes, replaced at once by a smaller empty set that
// still fits as many owners.
void ScanVisited()
{
    PointerSet& s = C.scan;
    if (s.capacity <= 16 || s.count >= s.capacity / 16) return;
    int want = 16;
    const int need = std::max(16, (int)(s.count * 1.6666666));
    while (want < need) want *= 2;
    PointerSet_Free(&s);
    PointerSet_Init(&s, want);
    C.scanPos = 2 * s.capacity;
}

// Compaction in slices: survivors move down into the holes below them; the
// ranges of the collected generations are rebuilt as the read cursor passes.
// Objects made meanwhile in a hole behind the write cursor stay where they are.
void CompactStart(int G)
{
    int32_t low = INT_MAX, high = -1;
    for (int g = 0; g <= G; ++g) {
        low = std::min(low, g_GC.generationRange[g].lowest);
        high = std::max(high, g_GC.generationRange[g].highest);
        g_GC.generationRange[g] = {INT_MAX, -1};
    }
    if (C.firstDeadIndex >= 0 && C.firstDeadIndex < low) low = C.firstDeadIndex;
    if (high < 0 || low == INT_MAX) { C.compactHigh = -1; C.compactRead = 0; return; }
    C.compactHigh = std::min(high, g_GCObjects.capacity - 1);
    C.compactRead = C.compactWrite = low;
}

// Returns true when the compaction is complete.
bool CompactSome(int64_t& units, CallClock& clock)
{
    while (C.compactRead <= C.compactHigh) {
        if (units <= 0 || clock.Expired(units)) return false;
        const int32_t i = C.compactRead++;
        CScriptObject* o = g_GCObjects.objects[i];
        --units;
        if (!o) continue;
        units -= 2;
        while (C.compactWrite < i && g_GCObjects.objects[C.compactWrite]) ++C.compactWrite;
        if (C.compactWrite < i) GCObjects_Move(i, C.compactWrite);
        const int32_t at = o->m_tableIndex;
        GCGenerationRange& r = g_GC.generationRange[std::clamp(o->m_generation, 0, 4)];
        if (at < r.lowest) r.lowest = at;
        if (at > r.highest) r.highest = at;
        if (C.compactWrite <= at) C.compactWrite = at + 1;
    }
    if (C.compactHigh >= 0) {
        // Allocation continues from the compaction cursor upwards.
        if (g_GCObjects.rangeCapacity < 1) {
            auto* r = (int32_t*)MemMgr_Realloc(g_GCObjects.ranges, 64 * 8);
            if (r) {
                g_GCObjects.ranges = r;
                g_GCObjects.rangeCapacity = 64;
            }
        }
        if (g_GCObjects.rangeCapacity >= 1) {
            g_GCObjects.rangeCount = 0;
            const int32_t cursor = C.compactWrite;
            if (cursor <= g_GCObjects.capacity - 1) {
                g_GCObjects.ranges[0] = cursor;
                g_GCObjects.ranges[1] = g_GCObjects.capacity - 1;
                g_GCObjects.rangeCount = 1;
            }
            g_GCObjects.lowestFree = std::min(g_GCObjects.lowestFree, cursor);
        }
    }
    C.compactHigh = -1;
    return true;
}


void RecordStatistics(GCGeneration& rec, int G, int32_t count, int32_t marked, int32_t freed, int32_t age)
{
    if (rec.lastCollection == -1) {
        rec.refMarked = marked;
        rec.refFreed = freed;
        rec.refGeneration = G;
    } else if (rec.lastCollection != count - 1) {
        rec.refGeneration = G;
        for (int g = G + 1; g < 5; ++g) {
            GCGeneration& o = g_GCGenerations[g];
            if (o.lastCollection > rec.lastCollection) {
                o.refMarked = o.marked;
                o.refRatio = o.marked ? (float)o.freed / (float)o.marked : 4096.0f;
                o.prevAge = o.age;
                o.refGeneration = g;
            }
        }
    }
    rec.age = age;
    rec.lastCollection = count;
    rec.marked = marked;
    rec.freed = freed;
}


// ---------------------------------------------------------------------------
// Dirty slots of remembered owners.
DirtySlots* DirtyOf(const CScriptObject* o)
{
    const uint32_t i = o->m_reserved0;
    return (i && i <= C.dirty.size() && C.dirty[i - 1].owner == o) ? &C.dirty[i - 1] : nullptr;
}

void Dirty_Drop(CScriptObject* o)
{
    const uint32_t i = o->m_reserved0;
    o->m_reserved0 = 0;
    if (!i || i > C.dirty.size() || C.dirty[i - 1].owner != o) return;
    MemMgr_Free(C.dirty[i - 1].keys);
    C.dirty[i - 1] = DirtySlots{};
    C.dirtyFree.push_back(i);
}

void Dirty_DropAll()
{
    for (DirtySlots& d : C.dirty) {
        if (d.owner) d.owner->m_reserved0 = 0;
        MemMgr_Free(d.keys);
    }
    C.dirty.clear();
    C.dirtyFree.clear();
}

DirtySlots* Dirty_Create(CScriptObject* o)
{
    uint32_t i;
    if (!C.dirtyFree.empty()) {
        i = C.dirtyFree.back();
        C.dirtyFree.pop_back();
    } else {
        C.dirty.emplace_back();
        i = (uint32_t)C.dirty.size();
    }
    C.dirty[i - 1] = DirtySlots{};
    C.dirty[i - 1].owner = o;
    o->m_reserved0 = i;
    return &C.dirty[i - 1];
}

inline uint32_t SlotHash(int32_t key) { return (uint32_t)key * 0x9E3779B1u; }

void Dirty_MakeWhole(DirtySlots& d)
{
    MemMgr_Free(d.keys);
    d.keys = nullptr;
    d.count = d.capacity = 0;
    d.whole = true;
}

void Dirty_Insert(DirtySlots& d, int32_t key)
{
    const uint32_t mask = (uint32_t)d.capacity - 1;
    for (uint32_t i = SlotHash(key) & mask;; i = (i + 1) & mask) {
        if (d.keys[i] == key) return;
        if (d.keys[i] == 0) {
            d.keys[i] = key;
            ++d.count;
            return;
        }
    }
}

bool Dirty_Rebuild(DirtySlots& d, int32_t capacity)
{
    auto* keys = (int32_t*)MemMgr_Alloc((uint64_t)capacity * 4);
    if (!keys) return false;
    std::memset(keys, 0, (size_t)capacity * 4);
    int32_t* old = d.keys;
    const int32_t oldCapacity = d.capacity;
    d.keys = keys;
    d.capacity = capacity;
    d.count = 0;
    for (int32_t i = 0; i < oldCapacity; ++i)
        if (old[i]) Dirty_Insert(d, old[i]);
    MemMgr_Free(old);
    return true;
}

void Dirty_Add(DirtySlots& d, int32_t slot, const CScriptObject* owner)
{
    if (d.whole) return;
    if ((d.count + 1) * 2 > d.capacity) {
        // Past half the owner's members a whole rescan costs no more.
        const int32_t members = owner->m_members ? owner->m_members->used : 0;
        if (d.count >= 16 && d.count * 2 >= members) { Dirty_MakeWhole(d); return; }
        if (!Dirty_Rebuild(d, d.capacity ? d.capacity * 2 : 8)) { Dirty_MakeWhole(d); return; }
    }
    Dirty_Insert(d, slot + 1);
}

// The collected object a member value refers to, or null.
inline CScriptObject* ChildOf(const RValue* v)
{
    const uint32_t k = v->kind & VALUE_KIND_MASK;
    if (k == VALUE_ARRAY) return v->arr ? v->arr->holder : nullptr;
    if (k == VALUE_OBJECT || k == VALUE_ACCESSOR) return v->obj;
    return nullptr;
}

// Whether a young object that a scan reaches is still young when this
// collection is over: marking ages it, and one that had survived a
// collection before is promoted.
inline bool StaysYoung(const CScriptObject* c)
{
    return c->m_generation == 0 && (c->m_markEpoch == g_GC.epoch || !(c->m_flags & OBJFLAG_SURVIVED));
}

// Calls f with each object that a plain struct or an array holder refers to
// (what its marking reaches: prototype, weak references, members, elements);
// false, without calls, for the owners whose marking reaches more.
template <class F>
bool ForEachChild(CScriptObject* o, F&& f)
{
    const bool array = typeid(*o) == typeid(ArrayHolder);
    if (!array && typeid(*o) != typeid(CScriptObject)) return false;
    if (o->m_prototype) f(o->m_prototype);
    for (uint32_t i = 0; i < o->m_weakRefCount; ++i)
        if (o->m_weakRefs[i]) f(o->m_weakRefs[i]);
    if (o->m_members)
        for (int i = 0; i < o->m_members->capacity; ++i) {
            const SlotMapEntry& e = o->m_members->entries[i];
            if (e.hash <= 0) continue;
            if (CScriptObject* c = ChildOf(e.cell)) f(c);
        }
    if (array)
        if (const ScriptArray* a = static_cast<ArrayHolder*>(o)->m_array)
            for (int i = 0; i < a->length; ++i)
                if (CScriptObject* c = ChildOf(&a->elements[i])) f(c);
    return true;
}

// Whether an owner still holds an object that stays young (owners whose
// marking reaches more than ForEachChild sees answer yes).
bool HoldsYoung(CScriptObject* o)
{
    bool young = false;
    if (!ForEachChild(o, [&](CScriptObject* c) { young = young || StaysYoung(c); })) return true;
    return young;
}

// Scans one remembered owner. For a young collection: its changed
// slots when it has a precise record, else the whole owner (a forced root).
// The collection started with an empty set in place of the one it scans;
// an owner of an older collection joins it again, a young owner joins it
// with the slots whose objects stay young, unless none does (its record is
// then dropped). Returns the work done.
int64_t ScanRemembered(CScriptObject* owner)
{
    if (owner->m_generation == C.collected) C.lastAge = std::max(C.lastAge, g_GC.epoch - owner->m_allocEpoch);
    // Older collections scan their owners whole: the records keep only the
    // slots that hold young objects.
    if (C.collected > 0) {
        PushRoot(owner);
        GenSet_Insert(&g_GCGenerations[C.collected].remembered, owner);
        return kScanOwnerUnits;
    }
    DirtySlots* d = DirtyOf(owner);
    if (!d || d->whole) {
        PushRoot(owner);
        if (HoldsYoung(owner)) {
            if (!d) Dirty_MakeWhole(*Dirty_Create(owner));
            GenSet_Insert(&g_GCGenerations[0].remembered, owner);
        } else if (d) {
            Dirty_Drop(owner);
        }
        return kScanOwnerUnits + (owner->m_members ? owner->m_members->used : 0);
    }
    int64_t work = kScanOwnerUnits;
    int32_t kept = 0;
    for (int32_t i = 0; i < d->capacity; ++i) {
        const int32_t key = d->keys[i];
        if (!key) continue;
        work += 2;
        RValue* cell = owner->m_members ? SlotMap_Find(owner->m_members, key - 1) : nullptr;
        CScriptObject* child = cell ? ChildOf(cell) : nullptr;
        if (child && child->m_generation == 0) GC_QueueMark(child, false);
        if (child && StaysYoung(child)) ++kept;
        else d->keys[i] = -1;   // dropped below
    }
    if (kept == 0) {
        Dirty_Drop(owner);
        return work;
    }
    if (kept < d->count) {
        for (int32_t i = 0; i < d->capacity; ++i)
            if (d->keys[i] == -1) d->keys[i] = 0;
        if (!Dirty_Rebuild(*d, d->capacity)) Dirty_MakeWhole(*d);
    }
    GenSet_Insert(&g_GCGenerations[0].remembered, owner);
    return work;
}

// Objects of generation 0 age as collections mark them: the second marking
// promotes them to generation 1, so that young collections mark only what
// was made since the one before last. Children of a promoted object that
// have not reached that age yet stay young behind an old owner the barrier
// never saw: the object joins the young set as a whole owner, which the next
// young collection rescans, when it holds any.
inline void Age(CScriptObject* o)
{
    if (o->m_generation != 0) return;
    if (!(o->m_flags & OBJFLAG_SURVIVED)) {
        o->m_flags |= OBJFLAG_SURVIVED;
        return;
    }
    o->m_flags &= ~OBJFLAG_SURVIVED;
    // Generation 0 to 1: the object leaves the young bitmap and widens the
    // table range generation 1 covers.
    o->m_generation = 1;
    const int32_t i = o->m_tableIndex;
    if (i >= 0) {
        if (i < g_GCObjects.capacity) g_GCObjects.young[i >> 5] &= ~(1u << (i & 31));
        GCGenerationRange& r = g_GC.generationRange[1];
        if (i < r.lowest) r.lowest = i;
        if (i > r.highest) r.highest = i;
    }
    // Its children were read just now by its marking.
    if (!HoldsYoung(o)) return;
    DirtySlots* d = DirtyOf(o);
    if (!d) {
        d = Dirty_Create(o);
        GenSet_Insert(&g_GCGenerations[0].remembered, o);
    }
    Dirty_MakeWhole(*d);
    o->m_flags |= OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER;
}

// ---------------------------------------------------------------------------
// The phases of one collection. Each takes work units from the call's budget
// and returns true when its phase is complete.

int64_t MarkCost(const CScriptObject* o)
{
    int64_t c = 1;
    if (o->m_members) c += o->m_members->used;
    if (o->m_kind == OBJKIND_ARRAYHOLDER) {
        const ScriptArray* a = static_cast<const ArrayHolder*>(o)->m_array;
        if (a) c += a->length;
    }
    return c;
}

// Marking waits on memory: the objects on the grey stack are scattered, and
// each one's members are reached through a chain of dependent loads: the
// object's first line, its member map (header and entries in one block), the
// entries' value cells, and the objects those hold (whose flags marking
// reads). An object taken off the stack is therefore not marked at once: it
// joins a short queue, and each step of the queue starts the next load of the
// objects one, two and three stages behind the head (their earlier load has
// arrived by then), so that the misses of about fifteen objects overlap
// instead of following one another. The queue lives within one
// marking slice: what is left in it when the slice ends goes back on the
// stack (its objects are still flagged grey), so between slices every grey
// object is on the stack, where a released object's removal finds it.
struct MarkQueue {
    static constexpr uint32_t kStage = 5;               // steps between two loads of one object
    static constexpr uint32_t kDepth = 3 * kStage + 1;  // objects in flight before the head is marked
    static constexpr uint32_t kSize = 32;               // power of two above kDepth
    static constexpr int32_t  kEntries = 8;             // entries of a map read ahead
    GreyEntry ring[kSize];
    uint32_t  tail = 0, head = 0;
    uint32_t  Count() const { return head - tail; }
    void Add(const GreyEntry& e)
    {
        __builtin_prefetch(e.ptr);
        ring[head++ & (kSize - 1)] = e;
    }
    const CScriptObject* Behind(uint32_t stages) const
    {
        return (const CScriptObject*)ring[(tail + stages * kStage) & (kSize - 1)].ptr;
    }
    // The head's object, with the next loads started for those behind it.
    GreyEntry Take()
    {
        const uint32_t n = Count();
        if (n > kStage) {
            // One stage behind: its cells have arrived; start the objects
            // they hold (marking reads each one's flags).
            if (const SlotMap* m = Behind(1)->m_members) {
                const int32_t c = m->capacity < kEntries ? m->capacity : kEntries;
                for (int32_t i = 0; i < c; ++i) {
                    const SlotMapEntry& e = m->entries[i];
                    if (e.hash <= 0) continue;
                    const uint32_t k = e.cell->kind & VALUE_KIND_MASK;
                    if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && e.cell->obj) __builtin_prefetch(e.cell->obj);
                }
            }
        }
        if (n > 2 * kStage) {
            // Two stages behind: its map has arrived; start its cells.
            if (const SlotMap* m = Behind(2)->m_members) {
                const int32_t c = m->capacity < kEntries ? m->capacity : kEntries;
                for (int32_t i = 0; i < c; ++i)
                    if (m->entries[i].hash > 0) __builtin_prefetch(m->entries[i].cell);
            }
        }
        if (n > 3 * kStage) {
            // Three stages behind: its first line has arrived; start its map.
            if (const SlotMap* m = Behind(3)->m_members) {
                __builtin_prefetch(m);
                __builtin_prefetch((const char*)m + 64);
                __builtin_prefetch((const char*)m + 128);
            }
        }
        return ring[tail++ & (kSize - 1)];
    }
    // The slice ends: the objects not marked yet go back on the stack, the
    // oldest on top.
    void Return()
    {
        while (head != tail) {
            const GreyEntry e = ring[--head & (kSize - 1)];
            PushEntry(e.ptr, false, e.forced);
        }
        tail = head = 0;
    }
};

// An allocation assist (`assist`) leaves the walk over the table's instances
// to the frame's call: the object being made may still be under construction.
bool MarkSome(int64_t& units, CallClock& clock, bool assist)
{
    const int cap = C.bitmapWords * 32;
    struct Tally {
        int64_t& units;
        const int64_t before;
        ~Tally() { C.markWork += before - units; }
    } tally{units, units};
    MarkQueue queue;
    struct ReturnQueue {
        MarkQueue& queue;
        ~ReturnQueue() { queue.Return(); }
    } returnQueue{queue};
    for (;;) {
        if (units <= 0 || clock.Expired(units)) return false;
        if (C.scanPos < C.scan.capacity) {
            // Empty entries cost too: the set may be mostly holes.
            if ((C.scanPos & (kScanEntriesPerUnit - 1)) == 0) --units;
            PointerSetEntry& e = C.scan.entries[C.scanPos++];
            if (e.hash > 0 && e.key) {
                auto* owner = (CScriptObject*)e.key;
                e.key = nullptr;
                units -= ScanRemembered(owner);
            }
            if (C.scanPos == C.scan.capacity) ScanVisited();
            continue;
        }
        if (C.scanPos < 2 * C.scan.capacity) {
            const int32_t from = C.scanPos - C.scan.capacity;
            const int32_t n = std::min(kScanClearSlice, C.scan.capacity - from);
            std::memset(C.scan.entries + from, 0, (size_t)n * sizeof(PointerSetEntry));
            C.scanPos += n;
            units -= n / kScanEntriesPerUnit + 1;
            if (C.scanPos == 2 * C.scan.capacity) {
                C.scan.count = 0;
                C.scan.longestProbe = 0;
            }
            continue;
        }
        if (C.greyCount > 0 || queue.Count() > 0) {
            // Keep the queue filled; values are read at once (their cell
            // is usually in an owner's line that is warm already).
            while (queue.Count() < MarkQueue::kDepth && C.greyCount > 0) {
                const GreyEntry g = C.grey[--C.greyCount];
                if (!g.isValue) {
                    queue.Add(g);
                    continue;
                }
                const RValue* v = (const RValue*)g.ptr;
                const uint32_t k = v->kind & VALUE_KIND_MASK;
                if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->obj) GC_QueueMark(v->obj, false);
                else if (k == VALUE_ARRAY && v->arr) GC_QueueMark(v->arr->holder, false);
                --units;
            }
            if (queue.Count() == 0) continue;
            const GreyEntry e = queue.Take();
            auto* o = (CScriptObject*)e.ptr;
            o->m_flags &= ~OBJFLAG_GREY;
            if (e.forced) g_GC.forceMark = true;
            const bool young = o->m_generation == 0;
            if (o->Mark(C.bitmap, cap)) {
                ++C.markedCount;
                const int64_t cost = MarkCost(o);
                units -= cost;
                if (young) C.youngWork += cost;
                Age(o);
                // An older collection reads every owner whole: one that
                // no longer holds a young object leaves the young set, so
                // that the set (and what a young collection is expected
                // to cost) follows what is young.
                if (C.collected > 0 && o->m_reserved0 && !HoldsYoung(o)) {
                    GenSet_Remove(&g_GCGenerations[0].remembered, o);
                    Dirty_Drop(o);
                }
            } else {
                --units;
            }
            g_GC.forceMark = false;
            continue;
        }
        if (C.rootWalk >= 0 && !assist) {
            // Until the world keeps its instances alive itself (its roots
            // operations, GC_SetWorldRoots), every instance and prototype of the swept range is a
            // root: the world deletes instances itself and prototypes live
            // for the whole game.
            const int32_t high = std::min(C.rangeHigh, g_GCObjects.capacity);
            const int32_t end = std::min<int64_t>(high, (int64_t)C.rootWalk + std::max<int64_t>(units, 32));
            for (int32_t i = C.rootWalk; i < end; ++i) {
                CScriptObject* o = g_GCObjects.objects[i];
                if (o && (o->m_kind == OBJKIND_INSTANCE || o->m_kind == OBJKIND_PROTOTYPE)) PushRoot(o);
            }
            units -= end - C.rootWalk;
            C.rootWalk = end >= high ? -1 : end;
            continue;
        }
        return true;
    }
}

bool SweepSome(int64_t& units, int G, CallClock& clock)
{
    const int32_t high = std::min(C.rangeHigh, g_GCObjects.capacity);
    // A young collection finds its dead among the young bits alone: the old
    // objects in its range were never marked and are not read.
    const uint32_t* young = G == 0 ? g_GCObjects.young : nullptr;
    const bool finalisers = C.disposeSlot >= 0 && GC_GameRunning();
    while (C.sweepCursor < high) {
        if (units <= 0 || clock.Expired(units)) return false;
        const int32_t i = C.sweepCursor;
        const int32_t w = i >> 5;
        uint32_t used = g_GCObjects.bitmap[w];
        const uint32_t marked = w < C.bitmapWords ? C.bitmap[w] : 0;
        // Only the bits of this word inside [i, high).
        uint32_t mask = ~0u << (i & 31);
        const int32_t wordEnd = (w + 1) << 5;
        if (wordEnd > high) mask &= (high & 31) ? ((1u << (high & 31)) - 1) : ~0u;
        used &= mask;
        C.survivors += __builtin_popcount(used);
        uint32_t deadBits = used & ~marked;
        if (young) deadBits &= young[w];
        --units;
        while (deadBits) {
            const int b = __builtin_ctz(deadBits);
            deadBits &= deadBits - 1;
            CScriptObject* o = g_GCObjects.objects[(w << 5) + b];
            // Objects made during this collection (they may sit in slots
            // freed since it started) and older ones are not candidates.
            if (o->m_allocEpoch == g_GC.epoch || o->m_generation > G) continue;
            AddDead(o);
            --C.survivors;
            --units;
            if (finalisers && !(o->m_flags & OBJFLAG_FINALISED) && o->m_members &&
                SlotMap_Find(o->m_members, C.disposeSlot))
                C.finalisable.push_back(o);
        }
        C.sweepCursor = wordEnd;
    }
    return true;
}

// Whether freeing an object touches only the object model: an allocation
// assist frees these alone (an instance leaves the world's lists, which the
// code that is allocating may be walking).
inline bool FreesInPlace(const CScriptObject* o)
{
    return o->m_kind == OBJKIND_STRUCT || o->m_kind == OBJKIND_ARRAYHOLDER || o->m_kind == OBJKIND_METHOD ||
           o->m_kind == OBJKIND_WEAKREF;
}

bool FreeSome(int64_t& units, CallClock& clock, bool assist = false)
{
    while (C.freeCursor >= 0) {
        if (units <= 0 || clock.Expired(units)) return false;
        if (assist && !FreesInPlace(C.dead[C.freeCursor])) return false;
        CScriptObject* o = C.dead[C.freeCursor--];
        units -= 3;
        if (o->m_flags & (OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER) || o->m_reserved0) RemoveFromSetsLocked(o);
        if (C.firstDeadIndex < 0 || o->m_tableIndex < C.firstDeadIndex) C.firstDeadIndex = o->m_tableIndex;
        // Weak references lose their target before anything is freed (an
        // array holder's own Free skips PreFree).
        o->PreFree();
        if (!C.toThread) {
            o->Release(false);
        } else {
            GCObjects_FreeSlot(o->m_tableIndex);
            o->m_tableIndex = -1;
            o->m_generation = 0;
            o->m_className = nullptr;
            o->m_flags = OBJFLAG_EXTENSIBLE;
            FreeThread_AddDead(o);
        }
        ++C.freed;
    }
    return true;
}

// Freeing starts (the free thread's last batch merged): the dead list is
// walked from its end, to the free thread when it runs.
void OpenFreeing()
{
    C.state = GCSTATE_FREEING;
    C.freeThreadActive = g_GC.freeThreadRequested;
    C.toThread = C.freeThreadActive && !C.nonIncremental;
    C.freeCursor = C.deadCount - 1;
    C.freed = 0;
    C.firstDeadIndex = -1;
}

void StartCollection(int G)
{
    ++g_GC.epoch;
    C.collected = G;
    GCGeneration& rec = g_GCGenerations[G];
    rec.prevTime = rec.time;
    rec.time = 0;
    if (C.bitmap) std::memset(C.bitmap, 0, (size_t)C.bitmapWords * 4);
    int32_t low = INT_MAX, high = -1;
    for (int g = 0; g <= G; ++g) {
        low = std::min(low, g_GC.generationRange[g].lowest);
        high = std::max(high, g_GC.generationRange[g].highest);
    }
    C.rangeLow = high < 0 ? 0 : low;
    C.rangeHigh = high < 0 ? 0 : high + 1;
    for (int32_t i = 0; i < C.greyCount; ++i)
        if (!C.grey[i].isValue) ((CScriptObject*)C.grey[i].ptr)->m_flags &= ~OBJFLAG_GREY;
    C.greyCount = 0;
    C.state = GCSTATE_MARKING;
    g_GC.marking = true;
    C.markedCount = 0;
    C.markWork = 0;
    C.youngWork = 0;
    C.batchMerged = false;
    g_GC.markLimit = G;
    C.lastAge = 0;
    // The remembered set is scanned in slices, its owners' ages noted as the
    // scan reaches them: the set itself becomes the scan's, and the one the
    // last scan emptied takes its place. Each owner the scan reaches joins
    // the set again (a young collection's while it holds objects that stay
    // young); owners that receive a younger object from here on join it
    // through the barrier.
    if (C.scanPos < 2 * C.scan.capacity) PointerSet_Clear(&C.scan);
    std::swap(C.scan, rec.remembered);
    C.scanPos = 0;
    PushFixedRoots(G);
    C.rootWalk = !C.world.markInstances && C.rangeHigh > C.rangeLow ? C.rangeLow : -1;
}

void FinishCollection(int G, int32_t count)
{
    GCGeneration& rec = g_GCGenerations[G];
    RecordStatistics(rec, G, count, C.markedCount, C.freed, C.lastAge);
    C.state = GCSTATE_IDLE;
    g_GC.marking = false;
    g_GC.markLimit = 4;
    C.rangeLow = C.rangeHigh = 0;
    C.collectedThisFrame = true;
}

// One collector call. Returns nothing; C.state tells.
void Run(int G, int32_t count, bool nonIncremental, int64_t start)
{
    EnsureInit();
    struct Running {
        Running() { C.running = true; }
        ~Running() { C.running = false; }
    } running;
    ResizeBitmap();
    if (C.state == GCSTATE_IDLE) {
        if (G > 4) {
            C.debt = 0;
            C.lastMade = g_GCObjects.made;
            C.prevCallTime = Timing_Now() - start;
            C.prevStartOffset = start - FrameStart();
            return;
        }
        C.nonIncremental = nonIncremental;
        StartCollection(G);
        // Objects made before the collection started are its work, not debt.
        C.debt = 0;
        C.lastMade = g_GCObjects.made;
        // The objects made meanwhile pay for the collection's whole work
        // within the growth the heap is allowed while it runs (half of its
        // range), so that it ends before the heap outgrows that.
        const int64_t span = (int64_t)C.rangeHigh - C.rangeLow;
        const int64_t growth = std::max<int64_t>(span / 3, kOldGrowthFloor);
        C.growthAllowed = growth;
        C.unitsPerNew = std::max<int64_t>(kUnitsPerNewObject, span * kWorkPerObject / growth);
        // Marking's own pace: it is expected to cost what the last marking
        // of this generation did, and at least what the last collection's
        // did (a generation not marked for a while); a few units per object
        // of the range before any marking.
        int64_t expected = std::max(C.lastMarkWork[C.collected], C.lastMarkWork[C.lastCollected]);
        if (expected <= 0) expected = span * 3;
        C.madeAtStart = g_GCObjects.made;
        C.markGrowth = growth * kMarkShareNum / kMarkShareDen;
        C.markUnitsPerNew = std::clamp<int64_t>(expected / std::max<int64_t>(C.markGrowth, 1), kUnitsPerNewObject,
                                                C.unitsPerNew);
    }
    G = C.collected;
    GCGeneration& rec = g_GCGenerations[G];
    const int64_t budget = Budget(start);
    rec.extraCount = 0;
    if (C.state == GCSTATE_MARKING) PushStepRoots();

    // Minimum work: the allocation debt, so that the collector keeps up with
    // the mutator whatever the time budget.
    if (C.lastMade) C.debt += (int64_t)(g_GCObjects.made - C.lastMade) * UnitsPerNewNow();
    C.lastMade = g_GCObjects.made;
    const int64_t minUnits = 32 + C.debt;
    const int64_t granted = C.nonIncremental ? INT64_MAX / 2
                                             : std::max<int64_t>(minUnits, (int64_t)((double)budget * C.unitsPerUs));
    int64_t units = granted;
    // The time budget is the backstop of the unit budget.
    CallClock clock;
    if (!C.nonIncremental) clock = CallClock{.start = start, .budget = budget, .owed = granted - minUnits};

    auto leave = [&] {
        const int64_t now = Timing_Now();
        const int64_t spent = now - start;
        rec.time += spent;
        C.prevCallTime = spent;
        C.prevStartOffset = start - FrameStart();
        // Calibrate units per microsecond from calls long enough to measure.
        const int64_t done = granted - units;
        C.debt = C.state == GCSTATE_IDLE ? 0 : std::max<int64_t>(0, C.debt - done);
        if (!C.nonIncremental && spent >= 20 && done >= 200) {
            const double rate = (double)done / (double)spent;
            C.unitsPerUs = std::clamp(C.unitsPerUs * 0.7 + rate * 0.3, 1.0, 1000.0);
        }
    };

    for (;;) {
        switch (C.state) {
        case GCSTATE_MARKING: {
            if (!MarkSome(units, clock)) { leave(); return; }
            C.lastMarkWork[G] = C.markWork;
            // What a young collection costs: this one's marking, or, measured
            // by an older one, the marking of its young objects and a scan
            // of the young set's owners.
            C.youngCost = G == 0 ? C.markWork
                                 : C.youngWork + (int64_t)g_GCGenerations[0].remembered.count * (kScanOwnerUnits + 2);
            // The free thread's last batch is merged now when it is done, so
            // that the allocation assists can go on from the sweep to freeing.
            C.batchMerged = false;
            if (C.freeThreadActive && !FreeThread_Pending()) {
                GC_RunDisposers();
                GC_MergeFreeLists();
                C.batchMerged = true;
            }
            if (C.disposeSlot < 0) C.disposeSlot = Variable_FindSlot("@@Dispose@@");
            C.state = GCSTATE_SWEEPING;
            g_GC.marking = false;
            g_GC.markLimit = 5;
            C.sweepCursor = C.rangeLow;
            C.survivors = 0;
            C.deadCount = 0;
            C.finalisable.clear();
            break;
        }
        case GCSTATE_SWEEPING: {
            if (!SweepSome(units, G, clock)) { leave(); return; }
            if (!C.finalisable.empty()) {
                // Finalisers: dispose methods of dead objects, once each.
                // Nothing is freed: they may make objects reachable again.
                bool thrown = false;
                QVKVLException first;
                std::vector<CScriptObject*> run;
                run.swap(C.finalisable);
                for (CScriptObject* o : run) {
                    RValue* method = o->GetDisposeMethod();
                    if (!method) continue;
                    const RValue callee = *method;
                    RValue result = RValue_Undefined();
                    o->m_flags |= OBJFLAG_FINALISED;
                    try {
                        Method_CallValue((CInstance*)o, (CInstance*)o, &result, &callee, 0, nullptr);
                    } catch (const QVKVLException& e) {
                        if (!thrown) { first = e; thrown = true; }
                    }
                    ValueFree(&result);
                }
                C.state = GCSTATE_RESTART;
                g_GC.marking = false;
                C.rangeLow = C.rangeHigh = 0;
                C.deadCount = 0;
                leave();
                if (thrown) throw first;
                return;
            }
            C.state = GCSTATE_FREEING;
            C.freeCursor = -2;   // the free thread's batch is merged first
            break;
        }
        case GCSTATE_FREEING: {
            if (C.freeCursor == -2) {
                if (C.freeThreadActive && !C.batchMerged) {
                    if (FreeThread_Pending()) {
                        if (!C.nonIncremental) { leave(); return; }
                        FreeThread_Wait();
                    }
                    GC_RunDisposers();
                    GC_MergeFreeLists();
                }
                OpenFreeing();
            }
            if (!FreeSome(units, clock)) { leave(); return; }
            C.deadCount = 0;
            C.batchMerged = false;
            if (C.toThread) {
                if (!FreeThread_HandOver()) FreeThread_SetWorkTime(0);
            } else {
                FreeThread_SetWorkTime(0);
            }
            const int64_t span = (int64_t)C.rangeHigh - C.rangeLow;
            // Compaction only once holes make up two thirds of the range.
            if (span > 0 && (C.survivors == 0 || span / C.survivors > 2)) {
                C.state = GCSTATE_COMPACTING;
                CompactStart(G);
                break;
            }
            FinishCollection(G, count);
            leave();
            return;
        }
        case GCSTATE_COMPACTING: {
            if (!CompactSome(units, clock)) { leave(); return; }
            FinishCollection(G, count);
            leave();
            return;
        }
        default:
            leave();
            return;
        }
    }
}


} // namespace

// ---------------------------------------------------------------------------
// Entry points the object model calls.

void GC_PushGrey(CScriptObject* object, bool forced) { PushGrey(object, forced); }

// The allocation debt of the objects made since the last payment, paid in
// the phase in progress. Only slices that need no root scan run here: the
// grey stack and the remembered owners while marking (marking ends in the
// frame's call, after the roots are pushed again), the swept-to cursor, and
// the dead list once the free thread's last batch is merged; the one phase
// change made here is from a finished sweep to freeing, when no finaliser
// waits and that batch was merged as marking ended. Objects made meanwhile
// carry this collection's epoch, so the sweep never takes them; the write
// barrier greys what a marked owner receives. What the phase cannot use is
// forgiven: the frame's call does the step that opens the next one.
void GC_Assist()
{
    g_GC.assistCountdown = kAssistStride;
    if (C.running || C.nonIncremental || C.lastMade == 0) return;
    if (C.state != GCSTATE_MARKING && C.state != GCSTATE_SWEEPING &&
        !(C.state == GCSTATE_FREEING && C.freeCursor >= -1))
        return;
    if (!Script_OnMainThread()) return;
    LockScope lock;
    C.running = true;
    C.debt += (int64_t)(g_GCObjects.made - C.lastMade) * UnitsPerNewNow();
    C.lastMade = g_GCObjects.made;
    int64_t units = C.debt;
    const int64_t start = Timing_Now();
    CallClock none;
    if (C.state == GCSTATE_MARKING) MarkSome(units, none, true);
    else if (C.state == GCSTATE_SWEEPING) {
        // A finished sweep goes on to freeing here when no finaliser has to
        // run and the free thread's last batch was merged when marking ended
        // (or it does not run): nothing else waits for the frame's call.
        if (SweepSome(units, C.collected, none) && C.finalisable.empty() &&
            (C.batchMerged || !C.freeThreadActive)) {
            OpenFreeing();
            FreeSome(units, none, true);
        }
    } else {
        FreeSome(units, none, true);
    }
    C.debt = 0;
    C.assistTime += Timing_Now() - start;
    C.running = false;
}

void GC_BarrierRemember(CScriptObject* owner, CScriptObject* child, int32_t slot)
{
    LockScope lock;
    EnsureInit();
    const int32_t epoch = g_GC.epoch;
    bool queued = false;
    const bool marking = C.state == GCSTATE_MARKING;
    auto white = [&](CScriptObject* o) {
        return o->m_allocEpoch != epoch && o->m_markEpoch != epoch && o->m_generation <= C.collected;
    };
    // Tri-colour invariant: a black owner (marked, or made during this
    // collection) never points at a white object; the child turns grey.
    if (marking && white(child) && (owner->m_markEpoch == epoch || owner->m_allocEpoch == epoch)) {
        if (!(child->m_flags & OBJFLAG_GREY)) PushGrey(child, false);
        queued = true;
    }
    const int cg = std::clamp(child->m_generation, 0, 4);
    const int og = std::clamp(owner->m_generation, 0, 4);
    if (cg >= og) return;
    // The old owner is remembered, not the child: a collection of the child's
    // generation rescans the owner, so a young object that the owner drops
    // again dies in the next young collection instead of being pinned until
    // its remembered entry ages out. For young children the owner keeps a
    // record of its changed slots (the whole owner when the slot is unknown),
    // which the next young collection reads instead of the whole owner; an
    // owner has a record exactly while it is in the young set.
    if (marking && !queued && white(child) && !(child->m_flags & OBJFLAG_GREY)) PushGrey(child, false);
    if (cg == 0) {
        DirtySlots* d = DirtyOf(owner);
        if (!d) {
            d = Dirty_Create(owner);
            GenSet_Insert(&g_GCGenerations[0].remembered, owner);
        }
        if (slot >= 0) Dirty_Add(*d, slot, owner);
        else Dirty_MakeWhole(*d);
    }
    owner->m_flags |= OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER;
    for (int g = std::max(cg, 1); g < og; ++g) GenSet_Insert(&g_GCGenerations[g].remembered, owner);
}

void GC_RemoveFromRememberedSets(CScriptObject* object)
{
    assert(object);
    LockScope lock;
    if (object->m_flags & OBJFLAG_GREY) {
        // Released while queued: take it off the grey stack.
        int32_t j = 0;
        for (int32_t i = 0; i < C.greyCount; ++i)
            if (C.grey[i].isValue || C.grey[i].ptr != object) C.grey[j++] = C.grey[i];
        C.greyCount = j;
        object->m_flags &= ~OBJFLAG_GREY;
    }
    if ((object->m_flags & (OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER)) || object->m_reserved0) RemoveFromSetsLocked(object);
}

// ---------------------------------------------------------------------------
// Public operations.

namespace {
// The generation of the next frame-paced collection.
void ChooseNext()
{
    // Every survivor goes to generation 1, so a dropped object of
    // generation 0 or 1 asks for nothing that a young collection or
    // the pacing below does not do; one of an older generation (made
    // while the game file loaded) raises the next collection to it.
    int hint = g_GC.droppedGeneration >= 2 ? std::min(g_GC.droppedGeneration + 1, 3) : 0;
    // Old objects die too: the old collections keep pace with
    // allocation, so that the heap settles near what survives them
    // instead of growing with every object promoted.
    if (C.oldBase > 0 && g_GCObjects.live - C.oldBase > std::max(C.oldBase / 4, kOldGrowthFloor)) hint = 3;
    // A young collection that would cost most of what an old one does (its
    // marking with the scan of the young set) saves nothing: the next
    // collection is old. Every marking measures the young cost again.
    if (C.youngCost > 0 && C.lastMarkWork[3] > 0 && C.youngCost * 4 > C.lastMarkWork[3] * 3) hint = 3;
    C.requested = std::max(C.requested, hint);
    g_GC.droppedGeneration = -1;
}

bool InProgress()
{
    return C.state == GCSTATE_MARKING || C.state == GCSTATE_SWEEPING || C.state == GCSTATE_FREEING ||
           C.state == GCSTATE_COMPACTING;
}

// A collection that must give way (a non-incremental request, a reset):
// marking and the search for the dead are dropped; once objects are being
// freed or moved, the collection is finished first.
void FinishOrAbandon()
{
    if (C.state == GCSTATE_FREEING || C.state == GCSTATE_COMPACTING) {
        C.nonIncremental = true;
        Run(C.collected, C.collectionCount, true, Timing_Now());
        if (C.collectedThisFrame) {
            C.lastCollected = C.collected;
            ++C.collectionCount;
        }
        C.collectedThisFrame = false;
    }
    if (C.state != GCSTATE_IDLE) AbandonCollection();
}
} // namespace

void GC_Collect(int requested)
{
    LockScope lock;
    EnsureInit();
    C.collectedThisFrame = false;
    if (!g_GC.enabled && !C.requestFlag) return;
    const bool nonIncremental = requested >= 0 || C.requestFlag;
    if (nonIncremental) {
        if (C.state != GCSTATE_IDLE) FinishOrAbandon();
        C.requestFlag = false;
    }
    const int64_t callStart = Timing_Now();
    if (C.state == GCSTATE_IDLE) {
        if (requested < 0) ChooseNext();
        else C.requested = requested;
    }
    Run(C.requested, C.collectionCount, nonIncremental, callStart);
    for (int pass = 0;; ++pass) {
        if (InProgress()) return;
        if (C.state == GCSTATE_RESTART) {
            C.lastCollected = C.requested;
            C.state = GCSTATE_IDLE;
            ++C.collectionCount;
            return;
        }
        if (!C.collectedThisFrame) return;   // generation above 4: nothing ran
        const int g = C.collected;
        C.lastCollected = g;
        if (g >= 3 || C.oldBase == 0) C.oldBase = g_GCObjects.live;
        // Young collections from here on, until the pacing, a dropped old
        // object or a request asks for more.
        C.requested = 0;
        ++C.collectionCount;
        // A collection during which the heap grew by more than the pacing
        // floor is followed at once by the next, within what is left of this
        // call's budget: a frame between the two would make its objects with
        // no collection to pay for them, and the heap would grow by that
        // frame. (The one started here may end within the call too.)
        if (pass > 0 || nonIncremental || (int64_t)(g_GCObjects.made - C.madeAtStart) <= kOldGrowthFloor) return;
        ChooseNext();
        Run(C.requested, C.collectionCount, false, callStart);
    }
}

void GC_CollectFull()
{
    if (Script_Headless()) return;
    const bool enabled = g_GC.enabled;
    g_GC.enabled = true;
    GC_Collect(4);
    if (C.freeThreadActive) {
        FreeThread_Wait();
        GC_RunDisposers();
        GC_MergeFreeLists();
    }
    g_GC.enabled = enabled;
}

void GC_Reset()
{
    LockScope lock;
    EnsureInit();
    if (C.freeThreadActive) {
        FreeThread_Wait();
        GC_RunDisposers();
        GC_MergeFreeLists();
    }
    FinishOrAbandon();
    Dirty_DropAll();
    C.requested = 0;
    C.collectionCount = 0;
    C.debt = 0;
    C.lastMade = 0;
    C.oldBase = 0;
    std::fill(std::begin(C.lastMarkWork), std::end(C.lastMarkWork), 0);
    C.youngCost = 0;
    for (int i = 0; i < 5; ++i) {
        GCGeneration& g = g_GCGenerations[i];
        g.extraCount = 0;
        for (int e = 0; e < g.remembered.capacity; ++e)
            if (g.remembered.entries[e].hash > 0)
                ((CScriptObject*)g.remembered.entries[e].key)->m_flags &= ~(OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER);
        PointerSet_Clear(&g.remembered);
        g_GC.generationRange[i] = {INT_MAX, -1};
        g.lastCollection = -1;
        g.refMarked = g.refFreed = g.marked = g.freed = 0;
        g.refRatio = 4096.0f;
        g.prevAge = g.age = g.refGeneration = 0;
    }
    // The ranges must still cover every registered object.
    for (int32_t i = 0; i < g_GCObjects.capacity; ++i) {
        CScriptObject* o = g_GCObjects.objects[i];
        if (!o) continue;
        GCGenerationRange& r = g_GC.generationRange[std::clamp(o->m_generation, 0, 4)];
        r.lowest = std::min(r.lowest, i);
        r.highest = std::max(r.highest, i);
    }
}

void GC_ReleaseRoots()
{
    LockScope lock;
    EnsureInit();
    if (C.freeThreadActive) {
        FreeThread_Wait();
        GC_RunDisposers();
        GC_MergeFreeLists();
    }
    if (g_GlobalInstance) RemoveFromSetsLocked(g_GlobalInstance);
    g_GlobalInstance = nullptr;
    g_ScriptState.gcRootHolder = nullptr;
    StructPrototype_Forget();
}

void GC_RequestCollect()
{
    C.requestFlag = true;
    C.requested = 3;
}

GCStatus GC_GetStatus()
{
    GCStatus s;
    s.state = C.state;
    s.requestedGeneration = C.requested;
    s.collectedGeneration = C.collected;
    s.lastCollectedGeneration = C.lastCollected;
    s.collectionCount = C.collectionCount;
    s.markedCount = C.markedCount;
    s.collectedThisFrame = C.collectedThisFrame;
    s.freeThreadActive = C.freeThreadActive;
    s.lastCallTime = C.prevCallTime;
    s.assistTime = C.assistTime;
    return s;
}

void GC_SetExtraRoot(int which, CScriptObject* object)
{
    if (which >= 0 && which < 3) C.extra[which] = object;
}

void GC_AddRootScanner(GCRootScanner scanner)
{
    for (int32_t i = 0; i < C.scannerCount; ++i)
        if (C.scanners[i] == scanner) return;
    assert(C.scannerCount < kMaxScanners && "more root scanners than the collector keeps");
    if (C.scannerCount < kMaxScanners) C.scanners[C.scannerCount++] = scanner;
}

void GC_RemoveRootScanner(GCRootScanner scanner)
{
    for (int32_t i = 0; i < C.scannerCount; ++i) {
        if (C.scanners[i] != scanner) continue;
        C.scanners[i] = C.scanners[--C.scannerCount];
        return;
    }
}

void GC_MarkRoot(CScriptObject* object) { PushRoot(object); }

void GC_SetWorldRoots(const GCWorldRoots* ops)
{
    assert((!ops || ops->markInstances) && "world roots registered without their marker");
    C.world = ops ? *ops : GCWorldRoots{};
}

bool GC_IsDoomed(const CScriptObject* object)
{
    if (!object || (C.state != GCSTATE_SWEEPING && C.state != GCSTATE_FREEING)) return false;
    return object->m_tableIndex >= C.rangeLow && object->m_tableIndex < C.rangeHigh &&
           object->m_generation <= C.collected && object->m_markEpoch != g_GC.epoch &&
           object->m_allocEpoch != g_GC.epoch;
}

void GC_MarkRootValue(const RValue* value)
{
    const uint32_t k = value->kind & VALUE_KIND_MASK;
    if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && value->obj) PushRoot(value->obj);
    else if (k == VALUE_ARRAY && value->arr) PushRoot(value->arr->holder);
}

void GC_SetFrameHooks(const GCFrameHooks* hooks) { C.frame = hooks ? *hooks : GCFrameHooks{}; }
double GC_FrameRate() { return C.frame.frameRate ? C.frame.frameRate() : 60.0; }
bool GC_GameRunning() { return C.frame.gameRunning && C.frame.gameRunning(); }

void GC_ShutdownState()
{
    LockScope lock;
    for (int32_t i = 0; i < C.greyCount; ++i)
        if (!C.grey[i].isValue) ((CScriptObject*)C.grey[i].ptr)->m_flags &= ~OBJFLAG_GREY;
    MemMgr_Free(C.grey);
    MemMgr_Free(C.bitmap);
    MemMgr_Free(C.dead);
    PointerSet_Free(&C.scan);
    Dirty_DropAll();
    const GCWorldRoots world = C.world;
    if (C.initialised)
        for (auto& g : g_GCGenerations) {
            PointerSet_Free(&g.remembered);
            MemMgr_Free(g.extraRoots);
            std::memset(&g, 0, sizeof(g));
        }
    const GCFrameHooks frame = C.frame;
    GCRootScanner scanners[kMaxScanners];
    const int32_t scannerCount = C.scannerCount;
    std::memcpy(scanners, C.scanners, sizeof(scanners));
    C = Collector{};
    // Hooks registered by higher rungs survive a reset of the object layer.
    C.frame = frame;
    std::memcpy(C.scanners, scanners, sizeof(scanners));
    C.scannerCount = scannerCount;
    C.world = world;
    g_GC.marking = false;
    g_GC.markLimit = 4;
    g_GC.droppedGeneration = -1;
    g_ScriptState.gcRootHolder = nullptr;
    StructPrototype_Forget();
}

// ---------------------------------------------------------------------------
// Built-ins.

static void F_GcCollect(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Undefined();
    GC_RequestCollect();
}

static void F_GcEnable(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    g_GC.enabled = Arg_GetBool(args, 0);
}

static void F_GcIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(g_GC.enabled ? 1.0 : 0.0);
}

static void F_GcTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    g_GC.targetFrameTime = Arg_GetInt64(args, 0);
}

static void F_GcGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Int64(g_GC.targetFrameTime);
}

// A new struct of the last collection's figures: those of the generation it
// collected (zeros before the first completed one), and the number of live
// objects in each generation.
static void F_GcGetStats(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    ValueFree(&result);
    CScriptObject* s = Struct_New();
    if (!s) return;
    result.obj = s;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    auto set = [s](const char* name, double value) {
        const RValue v = RValue_Number(value);
        s->SetMember(name, &v, 0);
    };
    const int g = C.lastCollected;
    const bool valid = C.collectionCount > 0 && g >= 0 && g < 5;
    set("objects_touched", valid ? g_GCGenerations[g].marked : 0);
    set("objects_collected", valid ? g_GCGenerations[g].freed : 0);
    set("traversal_time", valid ? double(g_GCGenerations[g].time) : 0);
    set("collection_time", double(C.prevCallTime + FreeThread_WorkTime()));
    set("gc_frame", C.collectionCount);
    set("generation_collected", g);
    set("num_generations", 5);
    // The array is made before the count, so that the counts take in every
    // object there is when the built-in returns.
    RValue array = RValue_Undefined();
    RValue_InitArray(&array);
    int32_t counts[5] = {};
    for (int32_t i = 0; i < g_GCObjects.capacity; ++i) {
        const CScriptObject* o = g_GCObjects.objects[i];
        if (o && o->m_generation >= 0 && o->m_generation < 5) ++counts[o->m_generation];
    }
    for (int32_t n : counts) {
        const RValue count = RValue_Number(n);
        Array_Push(array.arr, &count);
    }
    s->SetMember("num_objects_in_generation", &array, 0);
    ValueFree(&array);
}

void GC_InitFunctions()
{
    Function_Add("gc_collect", F_GcCollect, 0);
    Function_Add("gc_enable", F_GcEnable, 1);
    Function_Add("gc_is_enabled", F_GcIsEnabled, 0);
    Function_Add("gc_get_stats", F_GcGetStats, 0);
    Function_Add("gc_target_frame_time", F_GcTargetFrameTime, 1);
    Function_Add("gc_get_target_frame_time", F_GcGetTargetFrameTime, 1);
}
