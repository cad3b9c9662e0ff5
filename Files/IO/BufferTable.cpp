// The buffer table: ids, the table lock, reference counts.
//
// Worker jobs (unzip, zip) create buffers while the main thread looks ids up
// without the lock. Growth therefore never frees the array it replaces: the
// old arrays stay until Buffer_FreeAll, so a lookup that loaded the old array
// pointer still reads valid memory, and entries are atomic pointers.
#include "Files/IO/Buffer.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {
struct Table {
    int32_t count;
    std::atomic<CBuffer*>* entries;
};

std::mutex s_lock;
std::atomic<Table*> s_table{nullptr};
std::vector<Table*> s_retired;   // guarded by s_lock
std::atomic<int32_t> s_jobsInFlight{0};

Table* NewTable(int32_t count, const Table* from)
{
    Table* t = new (std::nothrow) Table;
    if (!t) return nullptr;
    t->entries = new (std::nothrow) std::atomic<CBuffer*>[count];
    if (!t->entries) { delete t; return nullptr; }
    t->count = count;
    for (int32_t i = 0; i < count; ++i)
        t->entries[i].store(from && i < from->count ? from->entries[i].load(std::memory_order_relaxed) : nullptr,
                            std::memory_order_relaxed);
    return t;
}

// Under s_lock: stores b at the lowest free entry, growing the table when
// none is free; -1 (with the entry count it wanted) when it cannot grow.
int AddLocked(CBuffer* b, int32_t* wanted)
{
    Table* t = s_table.load(std::memory_order_relaxed);
    if (t) {
        for (int32_t i = 0; i < t->count; ++i) {
            if (!t->entries[i].load(std::memory_order_relaxed)) {
                t->entries[i].store(b, std::memory_order_release);
                return i;
            }
        }
    }
    const int32_t old = t ? t->count : 0;
    const int32_t grown = old ? old * 2 : 32;
    Table* n = NewTable(grown, t);
    if (!n) {
        *wanted = grown;
        return -1;
    }
    n->entries[old].store(b, std::memory_order_relaxed);
    s_table.store(n, std::memory_order_release);
    if (t) s_retired.push_back(t);
    return old;
}
} // namespace

int Buffer_Add(CBuffer* buffer)
{
    int32_t wanted = 0;
    int id;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        id = AddLocked(buffer, &wanted);
    }
    if (id >= 0) return id;
    delete buffer;
    MemoryManager_DumpUsage(nullptr, nullptr, false);
    Error_OutOfMemory((unsigned long long)wanted * sizeof(void*));
    return -1;
}

CBuffer* Buffer_Get(int id)
{
    Table* t = s_table.load(std::memory_order_acquire);
    if (!t || id < 0 || id >= t->count) return nullptr;
    return t->entries[id].load(std::memory_order_acquire);
}

int Buffer_TableCount()
{
    Table* t = s_table.load(std::memory_order_acquire);
    return t ? t->count : 0;
}

CBuffer* Buffer_Create(int size, int type, int alignment, int* outId)
{
    if (outId) *outId = -1;
    if (type < BUFFER_KIND_FIXED || type > BUFFER_KIND_VBUFFER) {
        Error_Raise("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
        return nullptr;
    }
    CBuffer* b = type == BUFFER_KIND_FAST ? new CFastBuffer(size, alignment) : new CBuffer(size, type, alignment);
    const int id = Buffer_Add(b);
    if (id < 0) return nullptr;
    if (outId) *outId = id;
    return b;
}

int Buffer_CreateFromMemory(void* memory, int size, bool owner, int type, int alignment)
{
    CBuffer* b;
    if (type == BUFFER_KIND_FAST) {
        b = new CFastBuffer(size, alignment);
        b->WriteBlock(BUFFER_U8, memory, size);
        if (owner) MemMgr_Free(memory);
    } else {
        b = new CBuffer(0, type, alignment);
        b->InitFromMemory(memory, size, type, alignment, owner);
    }
    b->m_used = b->m_size;
    return Buffer_Add(b);
}

void Buffer_Free(int id)
{
    CBuffer* b = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        Table* t = s_table.load(std::memory_order_relaxed);
        if (!t || id < 0 || id >= t->count) return;
        b = t->entries[id].exchange(nullptr, std::memory_order_acq_rel);
    }
    delete b;
}

void Buffer_DeleteChecked(int id)
{
    CBuffer* b = nullptr;
    {
        std::unique_lock<std::mutex> lock(s_lock);
        Table* t = s_table.load(std::memory_order_relaxed);
        if (!t || id < 0 || id >= t->count) return;
        b = t->entries[id].load(std::memory_order_relaxed);
        if (!b) return;
        const int32_t refs = b->m_refCount.load();
        if (refs > 0) {
            lock.unlock();
            Error_Raise("Cannot delete buffer, it's in use by %d others", refs);
            return;
        }
        t->entries[id].store(nullptr, std::memory_order_release);
    }
    delete b;
}

void Buffer_FreeAll()
{
    // Zip and unzip jobs hold buffers of the table: let them finish first.
    while (s_jobsInFlight.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(s_lock);
    // The table itself goes too: a game started again begins with the
    // initial 32 entries, as the first one did.
    Table* t = s_table.exchange(nullptr, std::memory_order_acq_rel);
    for (int32_t i = 0; t && i < t->count; ++i) delete t->entries[i].exchange(nullptr, std::memory_order_relaxed);
    if (t) s_retired.push_back(t);
    for (Table* old : s_retired) {
        delete[] old->entries;
        delete old;
    }
    s_retired.clear();
}

void Buffer_AddRef(int id)
{
    if (CBuffer* b = Buffer_Get(id)) b->m_refCount.fetch_add(1);
}

void Buffer_Release(int id)
{
    CBuffer* b = Buffer_Get(id);
    if (!b) return;
    if (b->m_refCount.fetch_sub(1) - 1 < 0) DebugConsole.Output("Decrementing buffer ref count to less than zero\n");
}

void Buffer_JobBegin() { s_jobsInFlight.fetch_add(1); }
void Buffer_JobEnd() { s_jobsInFlight.fetch_sub(1); }
