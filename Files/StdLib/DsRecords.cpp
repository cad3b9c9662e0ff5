// Pools, the data-structure lock, nested destruction and teardown.
#include "Files/StdLib/DataStructures.h"
#include "Platform/MemoryManager.h"
#include <cmath>
#include <cstring>
#include <mutex>

DataStructurePools g_Ds;

// ---------------------------------------------------------------------------
// A function-local static: made on first use, so result maps built by worker
// threads during start-up find it ready, and it is never destroyed before them.
static std::recursive_mutex& DsMutex()
{
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}
void DS_LockEnter() { DsMutex().lock(); }
void DS_LockLeave() { DsMutex().unlock(); }

// ---------------------------------------------------------------------------
template <typename T>
int DataStructurePool<T>::AllocSlot()
{
    for (int32_t i = 0; i < count; ++i)
        if (!slots[i]) return i;
    if (count >= capacity) {
        if (capacity > INT32_MAX - 16) return -1;   // ids stay within the signed 32-bit range
        int32_t newCap = count + 16;
        T** grown = static_cast<T**>(MemMgr_Realloc(slots, uint64_t(newCap) * sizeof(T*)));
        if (!grown) return -1;
        std::memset(static_cast<void*>(grown + capacity), 0, size_t(newCap - capacity) * sizeof(T*));
        slots = grown;
        capacity = newCap;
    }
    return count++;
}

template <typename T>
int DataStructurePool<T>::Add(T* record)
{
    int id = AllocSlot();
    if (id >= 0) slots[id] = record;
    return id;
}

template struct DataStructurePool<CDsList>;
template struct DataStructurePool<CDsMap>;
template struct DataStructurePool<CDsGrid>;
template struct DataStructurePool<CDsQueue>;
template struct DataStructurePool<CDsStack>;
template struct DataStructurePool<CDsPriority>;

int DsList_AllocSlot()
{
    return g_Ds.lists.AllocSlot();
}

int DsMap_AllocSlot()
{
    DsLockGuard lock;
    return g_Ds.maps.AllocSlot();
}

// ---------------------------------------------------------------------------
// The id a marked value names. Only number-like kinds can name a structure;
// anything else (a mark set on a string or an array by ds_list_mark_as_map)
// names none, rather than raising a conversion error halfway through a clear.
static bool NestedId(const RValue* v, int* id)
{
    switch (v->Kind()) {
    case VALUE_NUMBER:
    case VALUE_BOOL: {
        double d = v->real;
        if (!(d > -2147483649.0 && d < 2147483648.0)) return false;   // NaN too
        *id = int(d);
        return true;
    }
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
        *id = v->i32;
        return true;
    default:
        return false;
    }
}

bool DsMap_Destroy(int id)
{
    DsLockGuard lock;
    CDsMap* m = g_Ds.maps.Get(id);
    if (!m) return false;
    g_Ds.maps.slots[id] = nullptr;
    delete m;
    return true;
}

bool DsList_Destroy(int id)
{
    DsLockGuard lock;
    CDsList* l = g_Ds.lists.Get(id);
    if (!l) return false;
    g_Ds.lists.slots[id] = nullptr;
    delete l;
    return true;
}

// A structure reached again while it is being cleared (a map holding its own
// id under the map mark, or a longer cycle of marked ids) is skipped: its
// "clearing" flag is set for the whole clear, and a destroyed structure's
// slot is emptied before its destructor runs, so no path destroys it twice.
void DS_DestroyNested(const RValue* value)
{
    uint32_t marks = value->kind & DS_MARKS;
    if (!marks) return;
    int id;
    if (!NestedId(value, &id)) return;
    DsLockGuard lock;
    if (marks & DS_MARK_MAP) {
        CDsMap* m = g_Ds.maps.Get(id);
        if (m && !m->clearing) {
            g_Ds.maps.slots[id] = nullptr;
            delete m;
        }
    } else {
        CDsList* l = g_Ds.lists.Get(id);
        if (l && !l->clearing) {
            g_Ds.lists.slots[id] = nullptr;
            delete l;
        }
    }
}

template <typename T>
static void FreePool(DataStructurePool<T>& pool)
{
    // The count is read again on every step: destroying one structure may
    // have destroyed others of the same kind already.
    for (int32_t i = 0; i < pool.count; ++i) {
        T* r = pool.slots[i];
        if (!r) continue;
        pool.slots[i] = nullptr;
        delete r;
    }
}

void DS_FreeAll()
{
    DsLockGuard lock;
    FreePool(g_Ds.maps);
    FreePool(g_Ds.lists);
    FreePool(g_Ds.stacks);
    FreePool(g_Ds.queues);
    FreePool(g_Ds.grids);
    FreePool(g_Ds.priorities);
}
