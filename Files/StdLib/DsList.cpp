// Lists, stacks, queues and priority queues.
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/Compare.h"
#include "Files/StdLib/DsSort.h"
#include "Files/StdLib/Random.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include "Files/StdLib/StdLibState.h"
#include <cstring>

// ---------------------------------------------------------------------------
// Shared helpers.

// Resizes a value array to newCap slots; slots beyond the old capacity read as
// the number 0 (all-zero bytes). Null when the allocation failed (the memory
// manager has reported it); the old array is then untouched.
static RValue* ResizeValues(RValue* values, int64_t oldCap, int64_t newCap)
{
    // The limit keeps every slot index and the int32 capacity fields in range; the size is
    // computed in 64 bits, so the product cannot wrap before it is reported.
    if (newCap > INT32_MAX) {
        Error_OutOfMemory((unsigned long long)(uint64_t(newCap) * sizeof(RValue)));
        return nullptr;
    }
    // Shrinking to nothing frees the array, so null here means success. Callers tell it from a
    // failed allocation by checking the size they asked for.
    if (newCap <= 0) {
        MemMgr_Free(values);
        return nullptr;
    }
    RValue* p = static_cast<RValue*>(MemMgr_Realloc(values, uint64_t(newCap) * sizeof(RValue)));
    if (p && newCap > oldCap)
        std::memset(static_cast<void*>(p + oldCap), 0, size_t(newCap - oldCap) * sizeof(RValue));
    return p;
}

// Room for a value at slot `at`: a full array grows to `step` slots past it.
// False when it could not grow (the memory manager has reported it).
static inline bool MakeRoom(RValue*& values, int32_t& capacity, int64_t at, int64_t step = 16)
{
    // `at` may equal the capacity, as it does when appending to a full array: with at 16, capacity
    // 16 and the default step the array becomes 32 slots. The 64-bit arguments keep at + step from
    // overflowing, and the cast below is exact because ResizeValues refuses anything above
    // INT32_MAX.
    if (at < capacity) return true;
    RValue* p = ResizeValues(values, capacity, at + step);
    if (!p) return false;
    values = p;
    capacity = int32_t(at + step);
    return true;
}

// Overwrites without releasing, so it fits slots whose reference has moved elsewhere or that hold
// none. Used on a slot that still owns a string or array, it would leak that reference; Discard is
// for those.
static inline void SetZero(RValue* v) { std::memset(static_cast<void*>(v), 0, sizeof(RValue)); }

static inline void Discard(RValue* v)
{
    ValueRelease(v);
    SetZero(v);
}

// A value that lives inside the array about to be reallocated is copied out first.
struct StableValue {
    // Stays uninitialized unless the constructor fills it, which is why ValueInitCopy is used and
    // the destructor releases it only when p points here.
    RValue copy;
    // Read the value through this pointer after growing or shifting the array; the original
    // argument may then point to freed memory or to a different element.
    const RValue* p;
    StableValue(const RValue* v, const RValue* base, int32_t cap) : p(v)
    {
        if (base && v >= base && v < base + cap) {
            ValueInitCopy(&copy, v);
            p = &copy;
        }
    }
    ~StableValue() { if (p == &copy) ValueRelease(&copy); }
};

// Copies a source array of cap slots over this one (shared by the copies of
// list, stack and queue): slots cut off by a smaller capacity are released.
static bool CopyValues(RValue*& values, int32_t& capacity, int32_t liveEnd, const RValue* src, int32_t srcCap,
                       CScriptObject*& proxy, CScriptObject* srcProxy, int32_t kind, void* record)
{
    // Must run before the resize, since the references in the cut-off slots could no longer be
    // reached afterwards. With srcCap 16 and liveEnd 20, slots 16 to 19 are released.
    for (int32_t i = srcCap; i < liveEnd && i < capacity; ++i) Discard(&values[i]);
    RValue* p = values;
    if (srcCap != capacity) {
        p = ResizeValues(values, capacity, srcCap);
        // A null array is an error only if slots were wanted; a source of capacity 0 legitimately
        // leaves this record with no array. On failure the caller keeps its old count and array,
        // with the cut-off slots reading as 0.
        if (!p && srcCap > 0) return false;
    }
    values = p;
    capacity = srcCap;
    // A source without a proxy has nothing the collector must follow, so none is made here. The
    // proxy has to exist before the loop, as it is the owner pushed while the values are copied.
    if (srcProxy && !proxy) proxy = DsProxy_Create(kind, record);
    OwnerStack_Push(proxy);
    // Runs over the whole capacity, not just the live part, so old values past the source's count
    // are replaced by the source's unused slots.
    for (int32_t i = 0; i < srcCap; ++i) ValueCopy(&values[i], &src[i]);
    OwnerStack_Pop();
    return true;
}

// ---------------------------------------------------------------------------
// List

CDsList::~CDsList()
{
    Clear();
    // Clear keeps the array for reuse, so it is freed separately here.
    MemMgr_Free(values);
}

void CDsList::Add(const RValue* value)
{
    StableValue v(value, values, capacity);
    // Growth is an eighth of the capacity but at least 16 slots, so long lists reallocate less
    // often: capacity 128 grows by 16, capacity 800 by 100.
    if (!MakeRoom(values, capacity, count, capacity / 8 > 16 ? capacity / 8 : 16)) return;
    DsProxy_Store(&values[count], v.p, proxy, DSKIND_LIST, this);
    ++count;
}

void CDsList::Insert(int index, const RValue* value)
{
    // An index equal to count appends; anything outside 0 to count is ignored without an error.
    if (index < 0 || index > count) return;
    // Needed even when nothing is reallocated, because the shift below moves the element that
    // value may point to.
    StableValue v(value, values, capacity);
    if (!MakeRoom(values, capacity, count)) return;
    std::memmove(static_cast<void*>(&values[index + 1]), &values[index], size_t(count - index) * sizeof(RValue));
    SetZero(&values[index]);   // its old bits now live one slot up
    DsProxy_Store(&values[index], v.p, proxy, DSKIND_LIST, this);
    ++count;
}

void CDsList::Set(int index, const RValue* value, RValue* previous)
{
    if (index < 0) {
        Error_Raise("DS_LIST index is negative (%d)\n", index);
        return;
    }
    StableValue v(value, values, capacity);
    // Writing past the end extends the list, and the skipped slots read as 0 because slots beyond
    // count are kept zeroed. With count 2 and index 5 the new count is 6 and slots 2 to 4 become
    // 0. The 64-bit sum keeps index INT32_MAX from wrapping.
    int64_t newCount = index >= count ? int64_t(index) + 1 : count;
    if (!MakeRoom(values, capacity, newCount)) return;
    count = int32_t(newCount);
    // Has to come before the store, which overwrites the old value. For an index past the old end,
    // previous receives 0.
    if (previous) ValueCopy(previous, &values[index]);
    DsProxy_Store(&values[index], v.p, proxy, DSKIND_LIST, this);
}

void CDsList::Replace(int index, const RValue* value)
{
    if (index < 0 || index >= count) {
        Error_Raise("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
        return;
    }
    // No StableValue is needed: the array is neither resized nor shifted here.
    DsProxy_Store(&values[index], value, proxy, DSKIND_LIST, this);
}

void CDsList::Delete(int index)
{
    if (index < 0 || index >= count) return;
    ValueFree(&values[index]);
    std::memmove(static_cast<void*>(&values[index]), &values[index + 1], size_t(count - index - 1) * sizeof(RValue));
    // After the shift the last two slots hold the same bits, one reference between them. Zeroing
    // without releasing leaves it with the moved element and keeps unused slots at 0.
    SetZero(&values[count - 1]);
    --count;
}

int CDsList::FindIndex(const RValue* value) const
{
    // Linear search; with duplicates the lowest index wins, and numbers match within the shared
    // epsilon.
    for (int32_t i = 0; i < count; ++i)
        if (Compare_Values(&values[i], value, g_StdLibState.dsEpsilon) == 0) return i;
    return -1;
}

void CDsList::Sort(bool ascending)
{
    // The direction is kept in shared library state as well as passed on, so each sort overwrites
    // the one before.
    g_StdLibState.dsSortDirection = ascending ? 1 : -1;
    DsSort_Values(values, count, g_StdLibState.dsSortDirection);
}

void CDsList::Shuffle()
{
    // Also guards the modulo below against a count of zero.
    if (count <= 0) return;
    // Eight swaps per element with two draws each: a list of 10 makes 80 swaps and takes 160
    // random numbers. Changing the number or order of draws changes the result for a given seed
    // and everything drawn later.
    int64_t rounds = int64_t(count) * 8;
    for (int64_t r = 0; r < rounds; ++r) {
        uint32_t i = Random_Next() % uint32_t(count);
        uint32_t j = Random_Next() % uint32_t(count);
        // Raw bits are swapped, so no reference count changes; i equal to j does no harm.
        RValue t = values[i];
        values[i] = values[j];
        values[j] = t;
    }
}

void CDsList::Copy(const CDsList* source)
{
    if (!source) { Clear(); return; }
    if (source == this) return;
    if (CopyValues(values, capacity, count, source->values, source->capacity, proxy, source->proxy, DSKIND_LIST, this))
        count = source->count;
}

void CDsList::Clear()
{
    DsLockGuard lock;
    // Destroying a nested structure can lead back to this list through a cycle of marked ids; the
    // inner call then returns and leaves the work to the outer one. The lock is recursive, so the
    // same thread can take it again.
    if (clearing) return;
    clearing = true;
    for (int32_t i = 0; i < count; ++i) {
        DS_DestroyNested(&values[i]);
        // The nested structure is gone by now, so the mark naming it is dropped before the value
        // itself is freed.
        values[i].kind &= ~DS_MARKS;
        ValueFree(&values[i]);
    }
    // Clears the full capacity because Set relies on unused slots reading as 0 when it extends the
    // list.
    if (values) std::memset(static_cast<void*>(values), 0, size_t(capacity) * sizeof(RValue));
    count = 0;
    clearing = false;
    DsProxy_LetGo(proxy);
}

// ---------------------------------------------------------------------------
// Stack

CDsStack::~CDsStack()
{
    Clear();
}

void CDsStack::Push(const RValue* value)
{
    StableValue v(value, values, capacity);
    if (!MakeRoom(values, capacity, count)) return;
    DsProxy_Store(&values[count], v.p, proxy, DSKIND_STACK, this);
    ++count;
}

bool CDsStack::Pop(RValue* result)
{
    if (count <= 0) { ValueFree(result); return false; }
    ValueRelease(result);
    *result = values[count - 1];   // the reference moves to the result
    // The result now owns the reference, so the slot is zeroed, not released.
    SetZero(&values[count - 1]);
    --count;
    return true;
}

bool CDsStack::Top(RValue* result) const
{
    if (count <= 0) { ValueFree(result); return false; }
    // Unlike Pop, this makes a copy, and the stack keeps its own reference.
    ValueCopy(result, &values[count - 1]);
    return true;
}

void CDsStack::Copy(const CDsStack* source)
{
    if (!source) { Clear(); return; }
    if (source == this) return;
    if (CopyValues(values, capacity, count, source->values, source->capacity, proxy, source->proxy, DSKIND_STACK, this))
        count = source->count;
}

void CDsStack::Clear()
{
    for (int32_t i = 0; i < count; ++i) Discard(&values[i]);
    count = 0;
    capacity = 0;
    MemMgr_Free(values);
    values = nullptr;
    DsProxy_LetGo(proxy);
}

// ---------------------------------------------------------------------------
// Queue

CDsQueue::~CDsQueue()
{
    Clear();
    MemMgr_Free(values);
}

void CDsQueue::Enqueue(const RValue* value)
{
    StableValue v(value, values, capacity);
    // Growth is measured from tail, so slots freed at the front are not reused until Dequeue
    // compacts the array.
    if (!MakeRoom(values, capacity, tail)) return;
    DsProxy_Store(&values[tail], v.p, proxy, DSKIND_QUEUE, this);
    ++tail;
}

RValue* CDsQueue::Dequeue()
{
    // The returned pointer refers to a slot inside the array that still owns its value. Use it
    // before the next call that changes the queue; DequeueInto moves the value out and zeroes the
    // slot.
    if (head == tail) return nullptr;
    int32_t r = head;
    ++head;
    // Compaction waits until more than 16 slots, and more than half of those up to tail, are used
    // up. With head 16 and tail 32, head becomes 17 and passes both tests: the 15 values in slots
    // 17 to 31 move to 0 to 14, and slot 16 is returned.
    if (head <= 16 || head <= tail / 2) return &values[r];
    // Compact: the live values move to the front. Since head > tail / 2 the
    // moved values never reach slot r, which the caller still reads.
    int32_t live = tail - head;
    for (int32_t i = 0; i < live; ++i) {
        values[i] = values[head + i];
        SetZero(&values[head + i]);
    }
    tail = live;
    head = 0;
    return &values[r];
}

bool CDsQueue::DequeueInto(RValue* result)
{
    RValue* slot = Dequeue();
    if (!slot) { ValueFree(result); return false; }
    ValueRelease(result);
    *result = *slot;
    SetZero(slot);
    return true;
}

bool CDsQueue::Head(RValue* result) const
{
    if (head == tail) { ValueFree(result); return false; }
    ValueCopy(result, &values[head]);
    return true;
}

bool CDsQueue::Tail(RValue* result) const
{
    if (head == tail) { ValueFree(result); return false; }
    ValueCopy(result, &values[tail - 1]);
    return true;
}

void CDsQueue::Copy(const CDsQueue* source)
{
    if (!source) { Clear(); return; }
    if (source == this) return;
    // The full capacity is passed as the live end because slots outside head to tail can still
    // hold a value handed out by Dequeue.
    if (CopyValues(values, capacity, capacity, source->values, source->capacity, proxy, source->proxy, DSKIND_QUEUE,
                   this)) {
        tail = source->tail;
        head = source->head;
    }
}

void CDsQueue::Clear()
{
    tail = head = 0;
    // Covers every slot, not only head to tail, for values that Dequeue returned but nobody moved
    // out.
    for (int32_t i = 0; i < capacity; ++i) Discard(&values[i]);
    // The array is kept for the next growth; capacity 0 makes that growth
    // reallocate it.
    capacity = 0;
    DsProxy_LetGo(proxy);
}

// ---------------------------------------------------------------------------
// Priority queue

CDsPriority::~CDsPriority()
{
    Clear();
}

void CDsPriority::Add(const RValue* value, const RValue* priority)
{
    StableValue v(value, values, valueCapacity);
    StableValue pr(priority, priorities, priorityCapacity);
    // Both arrays are indexed by the same entry number, so both need room. Each capacity is
    // updated right after its own resize; if the second resize fails, the first array is still
    // described correctly and the next Add tries again.
    if (count >= valueCapacity || count >= priorityCapacity) {
        int64_t cap = int64_t(count) + 16;
        RValue* nv = ResizeValues(values, valueCapacity, cap);
        if (!nv) return;
        values = nv;
        valueCapacity = int32_t(cap);
        RValue* np = ResizeValues(priorities, priorityCapacity, cap);
        if (!np) return;
        priorities = np;
        priorityCapacity = int32_t(cap);
    }
    // One proxy serves both arrays, so either a value or a priority can be the reason to make it.
    if ((DsValueNeedsProxy(v.p) || DsValueNeedsProxy(pr.p)) && !proxy) proxy = DsProxy_Create(DSKIND_PRIORITY, this);
    DsProxy_Store(&values[count], v.p, proxy, DSKIND_PRIORITY, this);
    DsProxy_Store(&priorities[count], pr.p, proxy, DSKIND_PRIORITY, this);
    ++count;
}

int CDsPriority::FindValue(const RValue* value) const
{
    for (int32_t i = 0; i < count; ++i)
        if (Compare_Values(&values[i], value, g_StdLibState.dsEpsilon) == 0) return i;
    return -1;
}

void CDsPriority::ChangePriority(const RValue* value, const RValue* priority)
{
    // With duplicate values only the first match changes; a value that is not present is ignored.
    int i = FindValue(value);
    if (i < 0) return;
    DsProxy_Store(&priorities[i], priority, proxy, DSKIND_PRIORITY, this);
}

// Removes entry i: the last entry moves into its place.
static void RemoveEntry(CDsPriority* q, int i)
{
    // The caller must already have released or moved out both references of entry i, as they are
    // overwritten here. Order is not kept: removing B from A, B, C, D leaves A, D, C.
    int last = q->count - 1;
    if (i != last) {
        q->values[i] = q->values[last];
        q->priorities[i] = q->priorities[last];
    }
    SetZero(&q->values[last]);
    SetZero(&q->priorities[last]);
    --q->count;
}

void CDsPriority::DeleteValue(const RValue* value)
{
    int i = FindValue(value);
    if (i < 0) return;
    ValueRelease(&values[i]);
    ValueRelease(&priorities[i]);
    RemoveEntry(this, i);
}

int CDsPriority::FindMin() const
{
    if (count <= 0) return -1;
    int m = 0;
    // A -2 result (NaN or undefined involved) counts as smaller too.
    for (int32_t i = 1; i < count; ++i)
        if (Compare_Values(&priorities[i], &priorities[m], g_StdLibState.dsEpsilon) < 0) m = i;
    return m;
}

int CDsPriority::FindMax() const
{
    if (count <= 0) return -1;
    int m = 0;
    // A -2 result is not above 0, so here an unordered priority is passed over, and one at index 0
    // stays the answer.
    for (int32_t i = 1; i < count; ++i)
        if (Compare_Values(&priorities[i], &priorities[m], g_StdLibState.dsEpsilon) > 0) m = i;
    return m;
}

static void TakeEntry(CDsPriority* q, int m, RValue* result)
{
    // Result is set to the number 0 first, so an empty queue, where m is -1, yields 0.
    ValueRelease(result);
    *result = RValue_Number(0);
    if (m < 0) return;
    *result = q->values[m];   // the value's reference moves to the result
    ValueRelease(&q->priorities[m]);
    RemoveEntry(q, m);
}

void CDsPriority::DeleteMin(RValue* result) { TakeEntry(this, FindMin(), result); }
void CDsPriority::DeleteMax(RValue* result) { TakeEntry(this, FindMax(), result); }

void CDsPriority::Copy(const CDsPriority* source)
{
    if (!source) { Clear(); return; }
    if (source == this) return;
    if (!CopyValues(values, valueCapacity, count, source->values, source->valueCapacity, proxy, source->proxy,
                    DSKIND_PRIORITY, this))
        return;
    if (!CopyValues(priorities, priorityCapacity, count, source->priorities, source->priorityCapacity, proxy,
                    source->proxy, DSKIND_PRIORITY, this))
        return;
    // Set last, once both arrays hold the source's entries.
    count = source->count;
}

void CDsPriority::Clear()
{
    count = 0;
    for (int32_t i = 0; i < valueCapacity; ++i) Discard(&values[i]);
    valueCapacity = 0;
    MemMgr_Free(values);
    values = nullptr;
    // Uses its own capacity, since the two arrays can differ in size after a failed growth.
    for (int32_t i = 0; i < priorityCapacity; ++i) Discard(&priorities[i]);
    priorityCapacity = 0;
    MemMgr_Free(priorities);
    priorities = nullptr;
    DsProxy_LetGo(proxy);
}
