// ds_map: the value hash table, the map record and the result-map entry points.
#include "Files/StdLib/DataStructures.h"
#include "Files/StdLib/Compare.h"
#include "Files/Script/Script.h"
#include "Platform/MemoryManager.h"
#include "Files/StdLib/StdLibState.h"
#include <cstdarg>
#include <cstring>
#include <new>

// Entries come from chunks owned by the table (a chunk per doubling, up to
// kMaxChunk entries), so inserting costs no allocation most of the time,
// entries sit close together, and an entry's address never changes while it
// lives. Removed entries go on a free list.
struct CValueHashMap::Chunk {
    Chunk*     next;
    int32_t    size;
    DsMapEntry entries[1];
};
static constexpr int32_t kFirstChunk = 8;
static constexpr int32_t kMaxChunk = 8192;
static constexpr int32_t kMaxBuckets = 1 << 20;     // largest count taken from a caller
static constexpr int32_t kGrowLimit = 1 << 30;
// A map keeps the bucket count it was made with until it holds this many
// entries, so small maps iterate exactly as their count says (one bucket:
// insertion order); past it the table grows to keep chains short.
static constexpr int32_t kKeepCountUpTo = 256;

static int32_t RoundBuckets(int n)
{
    if (n <= 1) return 1;
    if (n >= kMaxBuckets) return kMaxBuckets;
    int32_t b = 1;
    while (b < n) b <<= 1;
    return b;
}

CValueHashMap::CValueHashMap(int bucketCount)
{
    int32_t n = RoundBuckets(bucketCount);
    buckets = static_cast<Bucket*>(MemMgr_Alloc(uint64_t(n) * sizeof(Bucket)));
    if (!buckets) {   // reported by the memory manager; keep a usable one-bucket table
        static_assert(sizeof(Bucket) == 16);
        buckets = static_cast<Bucket*>(MemoryManager_Alloc(sizeof(Bucket), __FILE__, __LINE__, true));
        n = 1;
    }
    mask = n - 1;
    count = 0;
}

CValueHashMap::~CValueHashMap()
{
    Clear();
    MemMgr_Free(buckets);
    while (chunks) {
        Chunk* c = chunks;
        chunks = c->next;
        MemMgr_Free(c);
    }
}

DsMapEntry* CValueHashMap::NewEntry()
{
    if (freeList) {
        DsMapEntry* e = freeList;
        freeList = e->next;
        return e;
    }
    if (!chunks || chunkUsed >= chunkSize) {
        int32_t size = chunkSize == 0 ? kFirstChunk : (chunkSize < kMaxChunk ? chunkSize * 2 : kMaxChunk);
        Chunk* c = static_cast<Chunk*>(
            MemMgr_AllocNoClear(sizeof(Chunk) + uint64_t(size - 1) * sizeof(DsMapEntry)));
        if (!c) return nullptr;
        c->next = chunks;
        c->size = size;
        chunks = c;
        chunkSize = size;
        chunkUsed = 0;
    }
    return &chunks->entries[chunkUsed++];
}

// Matching a stored key: same hash, then compare 0. Strings and plain numbers
// are settled here without the general dispatch.
static inline bool KeyMatches(const DsMapEntry* e, const RValue* key, uint32_t hash)
{
    if (e->hash != hash) return false;
    uint32_t a = e->key.kind & VALUE_KIND_MASK, b = key->kind & VALUE_KIND_MASK;
    if (a == VALUE_STRING && b == VALUE_STRING) {
        const char* x = RValue_StringText(&e->key);
        const char* y = RValue_StringText(key);
        if (x == y) return true;
        return std::strcmp(x ? x : "", y ? y : "") == 0;
    }
    if (a == VALUE_NUMBER && b == VALUE_NUMBER) return Compare_Numbers(e->key.real, key->real, g_StdLibState.dsEpsilon) == 0;
    return Compare_Values(&e->key, key, g_StdLibState.dsEpsilon) == 0;
}

DsMapEntry* CValueHashMap::FindHashed(const RValue* key, uint32_t hash) const
{
    for (DsMapEntry* e = buckets[hash & uint32_t(mask)].first; e; e = e->next)
        if (KeyMatches(e, key, hash)) return e;
    return nullptr;
}

DsMapEntry* CValueHashMap::Find(const RValue* key) const
{
    return FindHashed(key, Compare_Hash(key));
}

static inline void Append(CValueHashMap::Bucket& b, DsMapEntry* e)
{
    e->next = nullptr;
    e->prev = b.last;
    if (b.last) b.last->next = e; else b.first = e;
    b.last = e;
}

// Doubles the bucket array. Walking the old buckets in order and appending
// keeps each new chain in insertion order.
void CValueHashMap::Grow()
{
    int32_t oldCount = mask + 1;
    if (oldCount >= kGrowLimit) return;
    int32_t newCount = oldCount * 2;
    while (newCount <= count && newCount < kGrowLimit) newCount *= 2;
    Bucket* fresh = static_cast<Bucket*>(MemoryManager_Alloc(uint64_t(newCount) * sizeof(Bucket), __FILE__, __LINE__, true));
    if (!fresh) return;   // keep the longer chains rather than fail the insert
    for (int32_t i = 0; i < oldCount; ++i) {
        DsMapEntry* e = buckets[i].first;
        while (e) {
            DsMapEntry* n = e->next;
            Append(fresh[e->hash & uint32_t(newCount - 1)], e);
            e = n;
        }
    }
    MemMgr_Free(buckets);
    buckets = fresh;
    mask = newCount - 1;
}

DsMapEntry* CValueHashMap::Insert(uint32_t hash, const RValue* key, const RValue* value)
{
    DsMapEntry* e = NewEntry();
    if (!e) return nullptr;
    e->hash = hash;
    ValueInitCopy(&e->key, key);
    ValueInitCopy(&e->value, value);
    if (count >= mask + 1 && count >= kKeepCountUpTo) Grow();
    Append(buckets[hash & uint32_t(mask)], e);
    ++count;
    return e;
}

void CValueHashMap::Remove(DsMapEntry* e)
{
    Bucket& b = buckets[e->hash & uint32_t(mask)];
    if (e->prev) e->prev->next = e->next; else b.first = e->next;
    if (e->next) e->next->prev = e->prev; else b.last = e->prev;
    ValueFree(&e->key);
    ValueFree(&e->value);
    e->next = freeList;
    freeList = e;
    --count;
}

void CValueHashMap::Clear()
{
    for (int32_t i = mask; i >= 0; --i) {
        DsMapEntry* e = buckets[i].first;
        buckets[i].first = buckets[i].last = nullptr;
        while (e) {
            DsMapEntry* n = e->next;
            ValueFree(&e->key);
            ValueFree(&e->value);
            --count;
            e = n;
        }
    }
    // Every entry is free again: the chunks are reused from the start.
    freeList = nullptr;
    if (chunks) {
        // Keep only the newest (largest) chunk.
        Chunk* keep = chunks;
        Chunk* c = keep->next;
        while (c) {
            Chunk* n = c->next;
            MemMgr_Free(c);
            c = n;
        }
        keep->next = nullptr;
        chunkSize = keep->size;
    }
    chunkUsed = 0;
    count = 0;
}

DsMapEntry* CValueHashMap::First() const
{
    for (int32_t i = 0; i <= mask; ++i)
        if (buckets[i].first) return buckets[i].first;
    return nullptr;
}

DsMapEntry* CValueHashMap::Last() const
{
    for (int32_t i = mask; i >= 0; --i)
        if (buckets[i].last) return buckets[i].last;
    return nullptr;
}

DsMapEntry* CValueHashMap::Next(const DsMapEntry* e) const
{
    if (e->next) return e->next;
    for (int32_t i = int32_t(e->hash & uint32_t(mask)) + 1; i <= mask; ++i)
        if (buckets[i].first) return buckets[i].first;
    return nullptr;
}

DsMapEntry* CValueHashMap::Prev(const DsMapEntry* e) const
{
    if (e->prev) return e->prev;
    for (int32_t i = int32_t(e->hash & uint32_t(mask)) - 1; i >= 0; --i)
        if (buckets[i].last) return buckets[i].last;
    return nullptr;
}

// ---------------------------------------------------------------------------
// CDsMap

CDsMap::~CDsMap()
{
    Clear();
    DsProxy_LetGo(proxy);
}

// Inserts a new entry; the proxy is made and pushed as the write-barrier
// owner when the key or the value is an array, struct or accessor.
static DsMapEntry* InsertEntry(CDsMap* m, uint32_t hash, const RValue* key, const RValue* value)
{
    if (DsValueNeedsProxy(key) || DsValueNeedsProxy(value)) {
        if (!m->proxy) m->proxy = DsProxy_Create(DSKIND_MAP, m);
        OwnerStack_Push(m->proxy);
        DsMapEntry* e = m->table.Insert(hash, key, value);
        OwnerStack_Pop();
        return e;
    }
    return m->table.Insert(hash, key, value);
}

static void StoreEntryValue(CDsMap* m, DsMapEntry* e, const RValue* value)
{
    DsProxy_Store(&e->value, value, m->proxy, DSKIND_MAP, m);
}

bool CDsMap::Add(const RValue* key, const RValue* value)
{
    uint32_t h = Compare_Hash(key);
    if (table.FindHashed(key, h)) return false;
    return InsertEntry(this, h, key, value) != nullptr;
}

void CDsMap::Set(const RValue* key, const RValue* value, RValue* previous)
{
    uint32_t k = key->Kind();
    // number, string, array, pointer, undefined, struct, int32, int64, bool, reference
    static constexpr uint32_t kLegal = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) |
                                       (1u << 7) | (1u << 10) | (1u << 13) | (1u << 15);
    if (k > 15 || !((kLegal >> k) & 1u)) {
        Error_Raise("Illegal key type for ds_map");
        return;
    }
    uint32_t h = Compare_Hash(key);
    DsMapEntry* e = table.FindHashed(key, h);
    if (!e) {
        if (previous) ValueCopy(previous, value);
        InsertEntry(this, h, key, value);
        return;
    }
    if (previous) ValueCopy(previous, &e->value);
    if (DsValueNeedsProxy(key) && !proxy) proxy = DsProxy_Create(DSKIND_MAP, this);
    // The stored key takes the given one's kind word and payload (a key that
    // compared equal; same hash, so the entry stays in its bucket).
    if (DsValueNeedsProxy(key)) {
        OwnerStack_Push(proxy);
        ValueCopy(&e->key, key);
        OwnerStack_Pop();
    } else {
        ValueCopy(&e->key, key);
    }
    StoreEntryValue(this, e, value);
}

bool CDsMap::Replace(const RValue* key, const RValue* value)
{
    uint32_t h = Compare_Hash(key);
    DsMapEntry* e = table.FindHashed(key, h);
    if (!e) {
        InsertEntry(this, h, key, value);
        return false;
    }
    StoreEntryValue(this, e, value);
    return true;
}

bool CDsMap::Delete(const RValue* key)
{
    DsMapEntry* e = table.Find(key);
    if (!e) return false;
    table.Remove(e);
    return true;
}

bool CDsMap::AddNumberOrString(const char* key, double number, const char* text)
{
    RValue k;
    k.flags = 0;
    k.kind = VALUE_UNDEFINED;
    RValue_InitString(&k, key);
    RValue v = RValue_Number(number);
    if (text) RValue_InitString(&v, text);
    bool added = Add(&k, &v);
    ValueRelease(&k);
    ValueRelease(&v);
    return added;
}

DsMapEntry* CDsMap::FindNext(const RValue* key) const
{
    DsMapEntry* e = table.Find(key);
    return e ? table.Next(e) : nullptr;
}

DsMapEntry* CDsMap::FindPrevious(const RValue* key) const
{
    DsMapEntry* e = table.Find(key);
    return e ? table.Prev(e) : nullptr;
}

void CDsMap::Copy(const CDsMap& source)
{
    if (&source == this) return;
    table.Clear();
    if (source.proxy && !proxy) proxy = DsProxy_Create(DSKIND_MAP, this);
    OwnerStack_Push(proxy);
    for (DsMapEntry* e = source.table.First(); e; e = source.table.Next(e)) table.Insert(e->hash, &e->key, &e->value);
    OwnerStack_Pop();
}

void CDsMap::Clear()
{
    DsLockGuard lock;
    if (clearing) return;
    clearing = true;
    // Nested structures first, in iteration order; keys are never looked at.
    for (DsMapEntry* e = table.First(); e; e = table.Next(e)) {
        DS_DestroyNested(&e->value);
        e->value.kind &= ~DS_MARKS;
    }
    table.Clear();
    clearing = false;
    DsProxy_LetGo(proxy);
}

// ---------------------------------------------------------------------------
// Result maps

static int StoreNewMap(CDsMap* m)
{
    DsLockGuard lock;
    int id = g_Ds.maps.Add(m);
    if (id < 0) delete m;
    return id;
}

int DsMap_CreateFromPairList(int count, const DsMapPair* pairs)
{
    CDsMap* m = new (std::nothrow) CDsMap();
    if (!m) return -1;
    for (int i = 0; i < count; ++i) m->AddNumberOrString(pairs[i].key, pairs[i].number, pairs[i].text);
    return StoreNewMap(m);
}

int DsMap_CreateFromPairs(int count, ...)
{
    CDsMap* m = new (std::nothrow) CDsMap();
    if (!m) return -1;
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        const char* key = va_arg(ap, const char*);
        double number = va_arg(ap, double);
        const char* text = va_arg(ap, const char*);
        m->AddNumberOrString(key, number, text);
    }
    va_end(ap);
    return StoreNewMap(m);
}

CDsMap* DsMap_Get(int id)
{
    if (id < 0) return nullptr;
    DsLockGuard lock;
    return g_Ds.maps.Get(id);
}

bool DsMap_AddNumberChecked(int id, const char* key, double number)
{
    if (!key) return false;
    DsLockGuard lock;
    CDsMap* m = g_Ds.maps.Get(id);
    if (!m) return false;
    m->AddNumberOrString(key, number, nullptr);
    return true;
}

bool DsMap_AddNumber(int id, const char* key, double number)
{
    DsLockGuard lock;
    CDsMap* m = g_Ds.maps.Get(id);
    // The caller passes an id it has just made; a wrong one is refused rather
    // than followed.
    return m ? m->AddNumberOrString(key, number, nullptr) : false;
}

bool DsMap_AddString(int id, const char* key, const char* text)
{
    DsLockGuard lock;
    CDsMap* m = g_Ds.maps.Get(id);
    if (!m) return false;
    RValue k;
    k.flags = 0;
    k.kind = VALUE_UNDEFINED;
    RValue_InitString(&k, key);
    RValue v;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    RValue_InitString(&v, text);
    bool added = m->Add(&k, &v);
    ValueRelease(&k);
    ValueRelease(&v);
    return added;
}
