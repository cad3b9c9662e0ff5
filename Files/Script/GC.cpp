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
#include "Files/Host/Log.h"
#include "Files/Host/Timing.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cstring>
#include <thread>

bool    g_GCEnabled = true;
int64_t g_GCTargetFrameTime = 100;
bool    g_GCFreeThreadRequested = true;
bool    g_GCInstancesAreRoots = true;
#ifdef NDEBUG
bool    g_GCAssertMainThread = false;
#else
bool    g_GCAssertMainThread = true;
#endif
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
    assert(!g_GCAssertMainThread && "script objects used off the main thread");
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
    int32_t   lastLive = -1;
    float     workEstimate = 0;
    int32_t   disposeSlot = -1;
    int64_t   prevCallTime = 0, prevStartOffset = 0;
    bool      freeThreadActive = true;
    GreyEntry* grey = nullptr;
    int32_t   greyCount = 0, greyCapacity = 0;
    uint32_t* bitmap = nullptr;
    int32_t   bitmapWords = 0;
    CScriptObject* extra[3] = {};
    GCRoomCurrentFunc roomCurrent = nullptr;
    GCRootScanner scanners[kMaxScanners] = {};
    int32_t   scannerCount = 0;
    GCFrameHooks frame = {};
    // Dead list of the sweep (objects, and their former indices for compaction).
    CScriptObject** dead = nullptr;
    int32_t   deadCount = 0, deadCapacity = 0;
};
Collector C;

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
    C.freeThreadActive = g_GCFreeThreadRequested;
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
    if (!object || (object->m_flags & OBJFLAG_GREY) || object->m_markEpoch == g_GCEpoch) return;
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

void AbandonCollection()
{
    for (int32_t i = 0; i < C.greyCount; ++i)
        if (!C.grey[i].isValue) ((CScriptObject*)C.grey[i].ptr)->m_flags &= ~OBJFLAG_GREY;
    C.greyCount = 0;
    C.state = GCSTATE_IDLE;
    g_GCMarking = false;
    g_GCMarkLimit = 4;
    C.rangeLow = C.rangeHigh = 0;
}

// Fixed roots: the objects the collector keeps whatever the graph says, until
// GC_ReleaseRoots forgets them.
void PushFixedRoots(int G)
{
    CScriptObject* fixed[2] = {g_GlobalInstance, g_GCRootHolder};
    for (CScriptObject* o : fixed)
        if (o && o->m_generation <= G) PushRoot(o);
}

// Until the world keeps its instances in the root set (or marks them through
// a scanner), every instance and prototype of the swept range is a root: the
// world deletes instances itself and prototypes live for the whole game.
void PushInstancesAndPrototypes()
{
    const int32_t high = std::min(C.rangeHigh, g_GCObjects.capacity);
    for (int32_t i = C.rangeLow; i < high; ++i) {
        CScriptObject* o = g_GCObjects.objects[i];
        if (o && (o->m_kind == OBJKIND_INSTANCE || o->m_kind == OBJKIND_PROTOTYPE)) PushRoot(o);
    }
}

void PushStepRoots()
{
    bool room = C.roomCurrent ? C.roomCurrent() : true;
    if (room)
        for (CScriptObject* o : C.extra) PushRoot(o);
    for (int32_t i = 0; i < C.scannerCount; ++i) C.scanners[i]();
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

void RemoveFromSetsLocked(CScriptObject* o)
{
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
    int64_t budget = g_GCTargetFrameTime;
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

void ShrinkSet(PointerSet* s)
{
    if (s->capacity <= 16 || s->count >= s->capacity / 16) return;
    int want = 16;
    const int need = std::max(16, (int)(s->count * 1.6666666));
    while (want < need) want *= 2;
    if (want < s->capacity) PointerSet_Rebuild(s, want);
}

void RotateSets(int G)
{
    GCGeneration* gen = g_GCGenerations;
    PointerSet old = gen[G - 2].remembered;
    for (int i = 0; i < old.capacity; ++i)
        if (old.entries[i].hash > 0) GenSet_Insert(&gen[G - 1].remembered, old.entries[i].key);
    for (int g = G - 3; g >= 0; --g) gen[g + 1].remembered = gen[g].remembered;
    gen[0].remembered = old;
    PointerSet_Clear(&gen[0].remembered);
}

void Compact(int G, int32_t survivors, int32_t firstDeadIndex)
{
    (void)survivors;
    const int L = G >= 2 ? G - 2 : G;
    if (G >= 2) RotateSets(G);
    int32_t low = INT_MAX, high = -1;
    for (int g = 0; g <= L; ++g) {
        low = std::min(low, g_GCGenerationRange[g].lowest);
        high = std::max(high, g_GCGenerationRange[g].highest);
        g_GCGenerationRange[g] = {INT_MAX, -1};
    }
    if (firstDeadIndex >= 0 && firstDeadIndex < low) low = firstDeadIndex;
    if (high < 0 || low == INT_MAX) return;
    high = std::min(high, g_GCObjects.capacity - 1);
    int32_t cursor = low;
    for (int32_t i = low; i <= high; ++i) {
        CScriptObject* o = g_GCObjects.objects[i];
        if (!o) continue;
        if (cursor < i) GCObjects_Move(i, cursor);
        if (o->m_generation < G - 1) ++o->m_generation;
        GCGenerationRange& r = g_GCGenerationRange[std::clamp(o->m_generation, 0, 4)];
        if (cursor < r.lowest) r.lowest = cursor;
        if (cursor > r.highest) r.highest = cursor;
        ++cursor;
    }
    // Allocation continues from the compaction cursor upwards.
    if (g_GCObjects.rangeCapacity < 1) {
        auto* r = (int32_t*)MemMgr_Realloc(g_GCObjects.ranges, 64 * 8);
        if (!r) return;
        g_GCObjects.ranges = r;
        g_GCObjects.rangeCapacity = 64;
    }
    g_GCObjects.rangeCount = 0;
    if (cursor <= g_GCObjects.capacity - 1) {
        g_GCObjects.ranges[0] = cursor;
        g_GCObjects.ranges[1] = g_GCObjects.capacity - 1;
        g_GCObjects.rangeCount = 1;
    }
    g_GCObjects.lowestFree = std::min(g_GCObjects.lowestFree, cursor);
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

int32_t s_lastAge = 0;
int32_t s_lastFreed = 0;

// One collector call (Part of GC_Collect). Returns nothing; C.state tells.
void Run(int G, int32_t count, bool nonIncremental)
{
    const int64_t start = Timing_Now();
    EnsureInit();
    ResizeBitmap();
    if (C.state == GCSTATE_IDLE) {
        if (G > 4) {
            C.prevCallTime = Timing_Now() - start;
            C.prevStartOffset = start - FrameStart();
            return;
        }
        ++g_GCEpoch;
        C.collected = G;
        GCGeneration& rec = g_GCGenerations[G];
        rec.prevTime = rec.time;
        rec.time = 0;
        if (C.bitmap) std::memset(C.bitmap, 0, (size_t)C.bitmapWords * 4);
        int32_t low = INT_MAX, high = -1;
        for (int g = 0; g <= G; ++g) {
            low = std::min(low, g_GCGenerationRange[g].lowest);
            high = std::max(high, g_GCGenerationRange[g].highest);
        }
        C.rangeLow = high < 0 ? 0 : low;
        C.rangeHigh = high < 0 ? 0 : high + 1;
        for (int32_t i = 0; i < C.greyCount; ++i)
            if (!C.grey[i].isValue) ((CScriptObject*)C.grey[i].ptr)->m_flags &= ~OBJFLAG_GREY;
        C.greyCount = 0;
        C.state = GCSTATE_MARKING;
        g_GCMarking = true;
        C.markedCount = 0;
        g_GCMarkLimit = G;
        s_lastAge = 0;
        PointerSet& rs = rec.remembered;
        for (int i = 0; i < rs.capacity; ++i) {
            if (rs.entries[i].hash <= 0) continue;
            auto* o = (CScriptObject*)rs.entries[i].key;
            PushRoot(o);
            if (o->m_generation == G) s_lastAge = std::max(s_lastAge, g_GCEpoch - o->m_allocEpoch);
        }
        PushFixedRoots(G);
        if (g_GCInstancesAreRoots) PushInstancesAndPrototypes();
    }
    GCGeneration& rec = g_GCGenerations[C.collected];
    const int64_t budget = Budget(start);
    rec.extraCount = 0;
    PushStepRoots();

    // Minimum work before the clock is read: tracks the allocation rate.
    const int32_t live = g_GCObjects.live;
    if (C.lastLive >= 0)
        C.workEstimate = (float)(std::max(0, live - C.lastLive) * 3 * 0.02 + C.workEstimate * 0.98);
    const int32_t minWork = (int32_t)C.workEstimate;
    C.lastLive = live;

    // Marking.
    int32_t processed = 0;
    const int cap = C.bitmapWords * 32;
    while (C.greyCount > 0) {
        const GreyEntry e = C.grey[--C.greyCount];
        if (e.isValue) {
            const RValue* v = (const RValue*)e.ptr;
            const uint32_t k = v->kind & VALUE_KIND_MASK;
            if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->obj) GC_QueueMark(v->obj, false);
            else if (k == VALUE_ARRAY && v->arr) GC_QueueMark(v->arr->holder, false);
        } else {
            auto* o = (CScriptObject*)e.ptr;
            o->m_flags &= ~OBJFLAG_GREY;
            if (e.forced) g_GCForceMark = true;
            if (o->Mark(C.bitmap, cap)) ++C.markedCount;
            g_GCForceMark = false;
        }
        ++processed;
        if (!nonIncremental && processed > minWork && (processed & 31) == 0 && Timing_Now() > start + budget) {
            rec.time += Timing_Now() - start;
            C.prevCallTime = Timing_Now() - start;
            return;
        }
    }

    // Leave the sweep for the next call when the last collection of this
    // generation suggests that it would overrun the budget.
    if (processed > 0 && !nonIncremental && rec.prevTime > 0) {
        const int64_t now = Timing_Now();
        const int64_t soFar = rec.time + (now - start);
        if (start + budget < now + (rec.prevTime - soFar)) {
            rec.time += now - start;
            C.prevCallTime = now - start;
            return;
        }
    }

    if (C.freeThreadActive) {
        if (FreeThread_Pending()) {
            if (!nonIncremental) {
                rec.time += Timing_Now() - start;
                C.prevCallTime = Timing_Now() - start;
                return;
            }
            FreeThread_Wait();
        }
        GC_RunDisposers();
        GC_MergeFreeLists();
    }
    C.freeThreadActive = g_GCFreeThreadRequested;

    // Sweep: every registered, unmarked slot of the range is a candidate.
    g_GCMarkLimit = 5;
    C.deadCount = 0;
    int32_t survivors = 0;
    const int32_t high = std::min(C.rangeHigh, g_GCObjects.capacity);
    for (int32_t i = C.rangeLow; i < high;) {
        const int32_t w = i >> 5;
        uint32_t used = g_GCObjects.bitmap[w];
        uint32_t marked = w < C.bitmapWords ? C.bitmap[w] : 0;
        // Only the bits of this word inside [i, high).
        uint32_t mask = ~0u << (i & 31);
        const int32_t wordEnd = (w + 1) << 5;
        if (wordEnd > high) mask &= (high & 31) ? ((1u << (high & 31)) - 1) : ~0u;
        used &= mask;
        survivors += __builtin_popcount(used & marked);
        uint32_t deadBits = used & ~marked;
        while (deadBits) {
            const int b = __builtin_ctz(deadBits);
            deadBits &= deadBits - 1;
            AddDead(g_GCObjects.objects[(w << 5) + b]);
        }
        i = wordEnd;
    }

    // Finalisers: dispose methods of dead objects, once each.
    if (C.disposeSlot < 0) C.disposeSlot = Variable_FindSlot("@@Dispose@@");
    if (C.disposeSlot >= 0 && g_GameRunning) {
        bool ran = false;
        bool thrown = false;
        QVKVLException first;
        for (int32_t i = 0; i < C.deadCount; ++i) {
            CScriptObject* o = C.dead[i];
            if (o->m_generation > G || o->m_allocEpoch == g_GCEpoch || (o->m_flags & OBJFLAG_FINALISED)) continue;
            if (!o->m_members || !SlotMap_Find(o->m_members, C.disposeSlot)) continue;
            RValue* method = o->GetDisposeMethod();
            if (!method) continue;
            const RValue callee = *method;
            RValue result = RValue_Undefined();
            o->m_flags |= OBJFLAG_FINALISED;
            ran = true;
            try {
                Method_CallValue((CInstance*)o, (CInstance*)o, &result, &callee, 0, nullptr);
            } catch (const QVKVLException& e) {
                if (!thrown) { first = e; thrown = true; }
            }
            ValueFree(&result);
        }
        if (ran) {
            // Nothing is freed: the finalisers may have made objects reachable.
            C.state = GCSTATE_RESTART;
            g_GCMarking = false;
            C.rangeLow = C.rangeHigh = 0;
            C.deadCount = 0;
            rec.time += Timing_Now() - start;
            C.prevCallTime = Timing_Now() - start;
            if (thrown) throw first;
            return;
        }
    }

    // Freeing, last to first.
    const bool toThread = C.freeThreadActive && !nonIncremental;
    int32_t freed = 0;
    int32_t firstDeadIndex = -1;
    for (int32_t i = C.deadCount - 1; i >= 0; --i) {
        CScriptObject* o = C.dead[i];
        if (o->m_allocEpoch == g_GCEpoch || o->m_generation > G) continue;
        if (o->m_flags & (OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER)) RemoveFromSetsLocked(o);
        if (firstDeadIndex < 0 || o->m_tableIndex < firstDeadIndex) firstDeadIndex = o->m_tableIndex;
        if (!toThread) {
            // Weak references lose their target before anything is freed
            // (an array holder's own Free skips PreFree).
            o->PreFree();
            o->Release(false);
        } else {
            o->PreFree();
            GCObjects_FreeSlot(o->m_tableIndex);
            o->m_tableIndex = -1;
            o->m_generation = 0;
            o->m_className = nullptr;
            o->m_flags = OBJFLAG_EXTENSIBLE;
            FreeThread_AddDead(o);
        }
        ++freed;
    }
    C.deadCount = 0;
    if (toThread) {
        if (!FreeThread_HandOver()) FreeThread_SetWorkTime(0);
    } else {
        FreeThread_SetWorkTime(0);
    }

    // Promotion and compaction.
    const int64_t span = (int64_t)C.rangeHigh - C.rangeLow;
    if (G >= 2 || (span > 0 && (survivors == 0 || span / survivors > 2))) Compact(G, survivors, firstDeadIndex);

    RecordStatistics(rec, G, count, C.markedCount, freed, s_lastAge);
    s_lastFreed = freed;
    C.state = GCSTATE_IDLE;
    g_GCMarking = false;
    g_GCMarkLimit = 4;
    C.rangeLow = C.rangeHigh = 0;
    C.collectedThisFrame = true;
    rec.time += Timing_Now() - start;
    C.prevCallTime = Timing_Now() - start;
    C.prevStartOffset = start - FrameStart();
}

int NextGeneration(int g)
{
    GCGeneration& r = g_GCGenerations[g];
    if (r.marked <= 200 && r.time <= 500) return 0;
    bool up = false;
    const int32_t d = r.refMarked - r.refFreed;
    if (d >= 1 && (double)(r.marked - r.freed) / d > 2) up = true;
    if (g < 3 && r.marked > 0) {
        if (r.refRatio == 0) up = true;
        else if (r.refRatio > 0) {
            const float f = (float)r.freed / (float)r.marked;
            if (f < 4 && f / r.refRatio < 0.5f) up = true;
            r.refRatio *= 1.1f;
        }
    }
    if ((g == 1 || g == 2) && g_GCGenerations[g - 1].time >= 1 && (double)r.time / g_GCGenerations[g - 1].time > 2) up = true;
    return up ? g + 1 : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points the object model calls.

void GC_PushGrey(CScriptObject* object, bool forced) { PushGrey(object, forced); }

void GC_BarrierRemember(CScriptObject* owner, CScriptObject* child)
{
    LockScope lock;
    EnsureInit();
    const int32_t epoch = g_GCEpoch;
    bool queued = false;
    const bool marking = C.state == GCSTATE_MARKING;
    auto white = [&](CScriptObject* o) {
        return o->m_allocEpoch != epoch && o->m_markEpoch != epoch && o->m_generation <= C.collected;
    };
    if (marking && white(child) && (owner->m_markEpoch == epoch || owner->m_allocEpoch == epoch)) {
        if (!(child->m_flags & OBJFLAG_GREY)) PushGrey(child, false);
        queued = true;
    }
    const int cg = std::clamp(child->m_generation, 0, 4);
    const int og = std::clamp(owner->m_generation, 0, 4);
    if (cg >= og) return;
    // The old owner is remembered, not the child: a collection of the child's
    // generation rescans the owner's members, so a young object that the owner
    // drops again dies in the next young collection instead of being pinned
    // until its remembered entry ages out.
    if (marking && !queued && white(child) && !(child->m_flags & OBJFLAG_GREY)) PushGrey(child, false);
    owner->m_flags |= OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER;
    for (int g = cg; g < og; ++g) GenSet_Insert(&g_GCGenerations[g].remembered, owner);
}

void GC_RemoveFromRememberedSets(CScriptObject* object)
{
    if (!object) return;
    LockScope lock;
    if (object->m_flags & OBJFLAG_GREY) {
        // Released while queued: take it off the grey stack.
        int32_t j = 0;
        for (int32_t i = 0; i < C.greyCount; ++i)
            if (C.grey[i].isValue || C.grey[i].ptr != object) C.grey[j++] = C.grey[i];
        C.greyCount = j;
        object->m_flags &= ~OBJFLAG_GREY;
    }
    if (object->m_flags & (OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER)) RemoveFromSetsLocked(object);
}

// ---------------------------------------------------------------------------
// Public operations.

void GC_Collect(int requested)
{
    LockScope lock;
    EnsureInit();
    C.collectedThisFrame = false;
    if (!g_GCEnabled && !C.requestFlag) return;
    const bool nonIncremental = requested >= 0 || C.requestFlag;
    if (nonIncremental) {
        if (C.state != GCSTATE_IDLE) AbandonCollection();
        C.requestFlag = false;
    }
    if (C.state == GCSTATE_IDLE) {
        if (requested < 0) {
            const int hint = std::min(g_GCDroppedGeneration + 1, 3);
            C.requested = std::max(C.requested, hint);
            g_GCDroppedGeneration = -1;
        } else {
            C.requested = requested;
        }
        for (int g = 0; g < std::min(C.requested, 5); ++g) ShrinkSet(&g_GCGenerations[g].remembered);
    }
    Run(C.requested, C.collectionCount, nonIncremental);
    if (C.state == GCSTATE_MARKING) return;
    if (C.state == GCSTATE_RESTART) {
        C.lastCollected = C.requested;
        C.state = GCSTATE_IDLE;
        ++C.collectionCount;
        return;
    }
    if (!C.collectedThisFrame) return;   // generation above 4: nothing ran
    const int g = C.collected;
    C.lastCollected = g;
    int next = NextGeneration(g);
    if (next >= 4) {
        next = 3;
        g_GCGenerations[3].refMarked = g_GCGenerations[3].marked;
    }
    C.requested = next;
    ++C.collectionCount;
}

void GC_CollectFull()
{
    if (Script_Headless()) return;
    const bool enabled = g_GCEnabled;
    g_GCEnabled = true;
    GC_Collect(4);
    if (C.freeThreadActive) {
        FreeThread_Wait();
        GC_RunDisposers();
        GC_MergeFreeLists();
    }
    g_GCEnabled = enabled;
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
    AbandonCollection();
    C.requested = 0;
    C.collectionCount = 0;
    for (int i = 0; i < 5; ++i) {
        GCGeneration& g = g_GCGenerations[i];
        g.extraCount = 0;
        for (int e = 0; e < g.remembered.capacity; ++e)
            if (g.remembered.entries[e].hash > 0)
                ((CScriptObject*)g.remembered.entries[e].key)->m_flags &= ~(OBJFLAG_REMEMBERED | OBJFLAG_OLD_OWNER);
        PointerSet_Clear(&g.remembered);
        g_GCGenerationRange[i] = {INT_MAX, -1};
        g.lastCollection = -1;
        g.refMarked = g.refFreed = g.marked = g.freed = 0;
        g.refRatio = 4096.0f;
        g.prevAge = g.age = g.refGeneration = 0;
    }
    // The ranges must still cover every registered object.
    for (int32_t i = 0; i < g_GCObjects.capacity; ++i) {
        CScriptObject* o = g_GCObjects.objects[i];
        if (!o) continue;
        GCGenerationRange& r = g_GCGenerationRange[std::clamp(o->m_generation, 0, 4)];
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
    g_GCRootHolder = nullptr;
    NativeStruct_ForgetRootPrototype();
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
    return s;
}

int32_t GC_CountGeneration(int generation)
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_GCObjects.capacity; ++i)
        if (g_GCObjects.objects[i] && g_GCObjects.objects[i]->m_generation == generation) ++n;
    return n;
}

void GC_SetExtraRoot(int which, CScriptObject* object)
{
    if (which >= 0 && which < 3) C.extra[which] = object;
}
void GC_SetRoomCurrentHook(GCRoomCurrentFunc func) { C.roomCurrent = func; }

void GC_AddRootScanner(GCRootScanner scanner)
{
    for (int32_t i = 0; i < C.scannerCount; ++i)
        if (C.scanners[i] == scanner) return;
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

void GC_MarkRootValue(const RValue* value)
{
    const uint32_t k = value->kind & VALUE_KIND_MASK;
    if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && value->obj) PushRoot(value->obj);
    else if (k == VALUE_ARRAY && value->arr) PushRoot(value->arr->holder);
}

void GC_SetFrameHooks(const GCFrameHooks* hooks) { C.frame = hooks ? *hooks : GCFrameHooks{}; }
double GC_FrameRate() { return C.frame.frameRate ? C.frame.frameRate() : 60.0; }

void GC_ShutdownState()
{
    LockScope lock;
    for (int32_t i = 0; i < C.greyCount; ++i)
        if (!C.grey[i].isValue) ((CScriptObject*)C.grey[i].ptr)->m_flags &= ~OBJFLAG_GREY;
    MemMgr_Free(C.grey);
    MemMgr_Free(C.bitmap);
    MemMgr_Free(C.dead);
    if (C.initialised)
        for (auto& g : g_GCGenerations) {
            PointerSet_Free(&g.remembered);
            MemMgr_Free(g.extraRoots);
            std::memset(&g, 0, sizeof(g));
        }
    const GCRoomCurrentFunc room = C.roomCurrent;
    const GCFrameHooks frame = C.frame;
    GCRootScanner scanners[kMaxScanners];
    const int32_t scannerCount = C.scannerCount;
    std::memcpy(scanners, C.scanners, sizeof(scanners));
    C = Collector{};
    // Hooks registered by higher rungs survive a reset of the object layer.
    C.roomCurrent = room;
    C.frame = frame;
    std::memcpy(C.scanners, scanners, sizeof(scanners));
    C.scannerCount = scannerCount;
    g_GCMarking = false;
    g_GCMarkLimit = 4;
    g_GCDroppedGeneration = -1;
    g_GCRootHolder = nullptr;
    NativeStruct_ForgetRootPrototype();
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
    g_GCEnabled = Arg_GetBool(args, 0);
}

static void F_GcIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Number(g_GCEnabled ? 1.0 : 0.0);
}

static void F_GcTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue_Undefined();
    g_GCTargetFrameTime = Arg_GetInt64(args, 0);
}

static void F_GcGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Int64(g_GCTargetFrameTime);
}

static void F_GcGetStats(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    CScriptObject* s = Struct_New();
    result = RValue_Undefined();
    if (!s) return;
    const int g = std::clamp(C.lastCollected, 0, 4);
    const GCGeneration& r = g_GCGenerations[g];
    s->SetMemberInt("objects_touched", r.marked);
    s->SetMemberInt("objects_collected", r.freed);
    s->SetMemberInt64("traversal_time", r.time);
    s->SetMemberInt64("collection_time", C.prevCallTime + FreeThread_WorkTime());
    s->SetMemberInt("gc_frame", C.collectionCount);
    s->SetMemberInt("generation_collected", C.lastCollected);
    s->SetMemberInt("num_generations", 5);
    s->SetMemberInt("num_objects_in_generation", GC_CountGeneration(g));
    result.obj = s;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void GC_InitFunctions()
{
    Function_Add("gc_collect", F_GcCollect, 0);
    Function_Add("gc_enable", F_GcEnable, 1);
    Function_Add("gc_is_enabled", F_GcIsEnabled, 0);
    Function_Add("gc_target_frame_time", F_GcTargetFrameTime, 1);
    Function_Add("gc_get_target_frame_time", F_GcGetTargetFrameTime, 0);
    Function_Add("gc_get_stats", F_GcGetStats, 0);
}
