// The process-wide allocator: size-class pools for small blocks and for the
// 16384-byte blocks, tracked C-heap blocks behind a guarded header for the
// rest, usage figures, and the program's global operator new/delete (kept in
// this file so that every executable linking the library gets them).
//
// Layout of the fast paths:
//  - A pooled block carries no header. Which pool owns an address is answered
//    by a page index (one word per 4 KiB page, read without locks); pages that
//    a chunk only partly covers fall back to the sorted chunk registry.
//  - Each thread parks freed pooled blocks in a small per-class cache and
//    allocates from it first; caches refill from and spill back to their pool
//    in batches under the pool's lock. Order within a cache stays LIFO, so a
//    freshly carved chunk still hands out its highest block first.
//  - Tracked blocks are also entered in a hash set (header address -> size)
//    under the global lock. The set decides whether an address is ours, so a
//    block with damaged guard words is still freed at its true start (and the
//    damage reported), and a block the manager never made goes to the C
//    runtime's free untouched.
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define MM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MM_ASAN 1
#endif
#endif

#ifdef MM_ASAN
#include <sanitizer/asan_interface.h>
// Free pooled blocks are poisoned so that use-after-free inside a chunk is
// still caught; the free-list link in a block's first word is read and written
// through LinkGet/LinkSet, which open those 8 bytes for the access only.
#define MM_POISON(p, n)   __asan_poison_memory_region((p), (n))
#define MM_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#define MM_IS_POISONED(p) __asan_address_is_poisoned(p)
#else
#define MM_POISON(p, n)   ((void)(p), (void)(n))
#define MM_UNPOISON(p, n) ((void)(p), (void)(n))
#define MM_IS_POISONED(p) 0
#endif

namespace {

constexpr uint32_t kGuard1 = 0xDEADC0DEu;
constexpr uint32_t kGuard2 = 0xBAADB00Bu;
constexpr uint32_t kAlignMarker = 0x1234ABCDu;
constexpr uint64_t kHeaderSize = 32;

// The 32 bytes in front of a tracked block.
struct MemoryBlockHeader {
    uint64_t reserved0;
    uint32_t size;        // low 32 bits of the requested size
    uint32_t guard1;      // 0xDEADC0DE
    uint32_t guard2;      // 0xBAADB00B
    uint32_t reserved1;   // with reserved2: a zero 64-bit word; reserved2 sits
    uint32_t reserved2;   // where an aligned block keeps its marker, so a plain
    uint32_t spare;       // tracked block never reads as an aligned one
};
static_assert(sizeof(MemoryBlockHeader) == kHeaderSize, "header is 32 bytes");

// ---------------------------------------------------------------- hooks

void DefaultPrint(const char* text) { std::fputs(text, stdout); std::fflush(stdout); }
void DefaultDebug(const char* text) { std::fputs(text, stderr); }

std::atomic<MemoryTextHook> s_printHook{nullptr};
std::atomic<MemoryTextHook> s_debugHook{nullptr};
std::atomic<MemoryTextHook> s_failureHook{nullptr};
std::atomic<MemoryTextHook> s_fatalHook{nullptr};

void PrintLine(const char* text)
{
    MemoryTextHook h = s_printHook.load(std::memory_order_acquire);
    (h ? h : DefaultPrint)(text);
}
void DebugLine(const char* text)
{
    MemoryTextHook h = s_debugHook.load(std::memory_order_acquire);
    (h ? h : DefaultDebug)(text);
}
void FailureText(const char* text)
{
    MemoryTextHook h = s_failureHook.load(std::memory_order_acquire);
    (h ? h : DefaultDebug)(text);
}

[[noreturn]] void FatalInternal(const char* text)
{
    DebugLine(text);
    if (MemoryTextHook h = s_fatalHook.load(std::memory_order_acquire)) h(text);
    std::abort();
}

// Damage to the heap is reported on the debug channel and as a runtime error.
// Called with no lock of the manager held: the failure hook may unwind.
void ReportCorruption(const char* what, const void* block)
{
    char text[256];
    std::snprintf(text, sizeof text, "Memory corruption: %s at %p\n", what, block);
    DebugLine(text);
    FailureText(text);
}

// ---------------------------------------------------------------- tracked blocks

std::mutex s_globalLock;
int64_t s_trackedBlocks, s_trackedBytes, s_peakBytes;

// Live tracked blocks by header address. An aligned block carved from a tracked
// block has an entry of its own, keyed by (aligned pointer - 32), whose `real`
// is the tracked header; the tracked entry names it in `alias`.
struct TrackedEntry {
    uintptr_t key;     // 0 = empty slot
    uintptr_t real;
    uint64_t  size;    // requested size; for an alias, the bytes from the aligned pointer on
    uintptr_t alias;
};
TrackedEntry* s_set;
size_t s_setCap, s_setCount;

inline size_t SetHome(uintptr_t key, size_t mask)
{
    uint64_t h = uint64_t(key >> 4) * 0x9E3779B97F4A7C15ull;
    return size_t(h ^ (h >> 29)) & mask;
}

long SetFind(uintptr_t key)
{
    if (!s_set) return -1;
    size_t mask = s_setCap - 1;
    for (size_t i = SetHome(key, mask);; i = (i + 1) & mask) {
        if (s_set[i].key == key) return long(i);
        if (s_set[i].key == 0) return -1;
    }
}

void SetPlace(TrackedEntry* table, size_t cap, const TrackedEntry& e)
{
    size_t mask = cap - 1;
    size_t i = SetHome(e.key, mask);
    while (table[i].key != 0) i = (i + 1) & mask;
    table[i] = e;
}

// The table lives on the C heap: it must not allocate through the manager.
bool SetInsert(const TrackedEntry& e)
{
    if ((s_setCount + 1) * 2 > s_setCap) {
        size_t cap = s_setCap ? s_setCap * 2 : 1024;
        auto* table = static_cast<TrackedEntry*>(std::calloc(cap, sizeof(TrackedEntry)));
        if (!table) return false;
        for (size_t i = 0; i < s_setCap; ++i)
            if (s_set[i].key) SetPlace(table, cap, s_set[i]);
        std::free(s_set);
        s_set = table;
        s_setCap = cap;
    }
    SetPlace(s_set, s_setCap, e);
    ++s_setCount;
    return true;
}

// Linear probing with backward-shift deletion: no tombstones to sweep.
void SetErase(size_t i)
{
    size_t mask = s_setCap - 1;
    for (size_t j = (i + 1) & mask; s_set[j].key != 0; j = (j + 1) & mask) {
        size_t home = SetHome(s_set[j].key, mask);
        if (((j - home) & mask) >= ((j - i) & mask)) {
            s_set[i] = s_set[j];
            i = j;
        }
    }
    s_set[i].key = 0;
    --s_setCount;
}

inline bool GuardsIntact(uintptr_t header)
{
    auto* h = reinterpret_cast<const MemoryBlockHeader*>(header);
    return h->guard1 == kGuard1 && h->guard2 == kGuard2;
}

// No request above the user address space (47 bits on x86-64) can succeed;
// such sizes fail here without asking the C heap. The sanitizers' allocators
// stop the process on anything above 1 TiB instead of failing, so their
// builds refuse from there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(MM_ASAN)
constexpr uint64_t kLargestRequest = uint64_t(1) << 40;
#else
constexpr uint64_t kLargestRequest = uint64_t(1) << 47;
#endif

// Blocks this large ask for 2 MB pages over the 2 MB runs they cover: the
// first touch of a fresh block then faults once per 2 MB instead of once per
// 4 KB page, which on some virtual machines costs more than filling it.
constexpr uint64_t kHugePagesFrom = uint64_t(8) << 20;
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
void AdviseHugePages(unsigned char* block, uint64_t size)
{
    if (size < kHugePagesFrom) return;
    const uintptr_t start = (uintptr_t(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (uintptr_t(block) + size) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

__attribute__((noinline)) void* TrackedAlloc(uint64_t size, bool clear)
{
    if (size > kLargestRequest) return nullptr;
    // A cleared block comes from calloc, which leaves memory the system has
    // just mapped (zero already) untouched instead of writing every page.
    auto* raw = static_cast<unsigned char*>(clear ? std::calloc(1, size_t(size + kHeaderSize))
                                                  : std::malloc(size_t(size + kHeaderSize)));
    if (!raw) return nullptr;
    AdviseHugePages(raw, size + kHeaderSize);
    auto* h = reinterpret_cast<MemoryBlockHeader*>(raw);
    h->reserved0 = 0;
    h->size = uint32_t(size);
    h->guard1 = kGuard1;
    h->guard2 = kGuard2;
    h->reserved1 = 0;
    h->reserved2 = 0;
    {
        std::lock_guard<std::mutex> g(s_globalLock);
        if (!SetInsert(TrackedEntry{uintptr_t(raw), uintptr_t(raw), size, 0})) {
            std::free(raw);
            return nullptr;
        }
        s_trackedBlocks += 1;
        s_trackedBytes += int64_t(size);
        if (s_trackedBytes > s_peakBytes) s_peakBytes = s_trackedBytes;
    }
    return raw + kHeaderSize;
}

// Enters a live block whose entry was taken out for a moment (a tracked
// resize). The entry's slot was free a moment ago, so when the table cannot
// grow it still takes the entry above its usual load, as long as a slot is
// empty: the block must stay known to the manager.
void SetReinsert(const TrackedEntry& e)
{
    if (SetInsert(e)) return;
    if (s_setCount + 1 < s_setCap) {
        SetPlace(s_set, s_setCap, e);
        ++s_setCount;
        return;
    }
    FatalInternal("Memory manager: no room to keep a resized block\n");
}

// Resizes a tracked block through the C runtime's realloc, so large blocks can
// grow where they are (glibc remaps blocks of its own mappings). The entry
// leaves the live set before the call: once realloc returns, the old address
// may already belong to another thread's allocation. On failure the old block
// is untouched and goes back in the set.
__attribute__((noinline)) void* TrackedResize(uintptr_t header, uint64_t oldSize, uint64_t size, bool clear)
{
    if (size > kLargestRequest) return nullptr;
    {
        std::lock_guard<std::mutex> g(s_globalLock);
        long i = SetFind(header);
        if (i < 0) return nullptr;       // freed meanwhile by another thread
        SetErase(size_t(i));
        s_trackedBytes -= int64_t(oldSize);
    }
    auto* raw = static_cast<unsigned char*>(std::realloc(reinterpret_cast<void*>(header), size_t(size + kHeaderSize)));
    if (!raw) {
        std::lock_guard<std::mutex> g(s_globalLock);
        SetReinsert(TrackedEntry{header, header, oldSize, 0});
        s_trackedBytes += int64_t(oldSize);
        return nullptr;
    }
    if (size > oldSize) AdviseHugePages(raw, size + kHeaderSize);
    auto* h = reinterpret_cast<MemoryBlockHeader*>(raw);
    h->size = uint32_t(size);
    h->guard1 = kGuard1;
    h->guard2 = kGuard2;
    {
        std::lock_guard<std::mutex> g(s_globalLock);
        SetReinsert(TrackedEntry{uintptr_t(raw), uintptr_t(raw), size, 0});
        s_trackedBytes += int64_t(size);
        if (s_trackedBytes > s_peakBytes) s_peakBytes = s_trackedBytes;
    }
    if (clear && size > oldSize) std::memset(raw + kHeaderSize + oldSize, 0, size_t(size - oldSize));
    return raw + kHeaderSize;
}

// ---------------------------------------------------------------- stripes

// Plain frees of tracked and foreign blocks hold the stripe of their address,
// so frees of addresses sharing a stripe are serialised. Static locks: their
// creation needs no guard.
std::mutex s_stripes[32];
inline unsigned StripeOf(const void* p)
{
    uint32_t a = uint32_t(uintptr_t(p));
    return (((a >> 8) ^ a) * 7u) % 32u;
}

void TrackedFree(void* block, bool stripeHeld)
{
    std::unique_lock<std::mutex> stripe;
    if (!stripeHeld) stripe = std::unique_lock<std::mutex>(s_stripes[StripeOf(block)]);

    enum { Foreign, Tracked, Broken } outcome = Foreign;
    uintptr_t real = 0;
    bool damaged = false;
    {
        std::lock_guard<std::mutex> g(s_globalLock);
        long i = SetFind(uintptr_t(block) - kHeaderSize);
        if (i >= 0) {
            outcome = Tracked;
            if (s_set[i].real != s_set[i].key) {      // aligned block: drop the alias first
                uintptr_t behind = s_set[i].real;
                SetErase(size_t(i));
                i = SetFind(behind);
                if (i < 0) outcome = Broken;          // the set lost its tracked block
                else s_set[i].alias = 0;
            }
            if (outcome == Tracked) {
                TrackedEntry e = s_set[i];
                real = e.real;
                damaged = !GuardsIntact(real);
                SetErase(size_t(i));
                if (e.alias) {
                    long a = SetFind(e.alias);
                    if (a >= 0) SetErase(size_t(a));
                }
                s_trackedBlocks -= 1;
                s_trackedBytes -= int64_t(e.size);
            }
        }
    }
    switch (outcome) {
    case Foreign:
        // Never handed out by the manager: straight from the C heap.
        std::free(block);
        break;
    case Tracked:
        std::free(reinterpret_cast<void*>(real));
        if (damaged) ReportCorruption("freed block has damaged guard words", block);
        break;
    case Broken:
        ReportCorruption("aligned block without its tracked block", block);
        break;
    }
}

// ---------------------------------------------------------------- pools

constexpr int kClassCount = 8;
constexpr uint32_t kClassSize[kClassCount] = {8, 16, 32, 64, 128, 256, 512, 16384};
constexpr uint32_t kClassN[kClassCount]    = {16384, 16384, 8192, 8192, 4096, 4096, 4096, 16};
// Per-thread cache limits: a thread keeps at most kCacheCap blocks of a class
// and trades kCacheCap / 2 with its pool at a time. Large blocks are taken in
// bursts (a loader's buffers, a batch of stacks), and every trade is a round
// through the pool's lock that all threads share: a cache of eight 16 KiB
// blocks sent threads there every four blocks, where they queued behind each
// other. A cache of 64 (1 MiB) keeps a burst of that size within the thread,
// and a trade moves 32 blocks for one lock round.
constexpr int32_t kCacheCap[kClassCount]   = {512, 512, 256, 256, 128, 128, 64, 64};

struct ClassTable {
    int8_t of[65];   // class of a size up to 512, indexed by (size + 7) / 8
    constexpr ClassTable() : of()
    {
        for (int i = 0; i <= 64; ++i) {
            int c = 0;
            while (kClassSize[c] < uint32_t(i * 8)) ++c;
            of[i] = int8_t(c);
        }
    }
};
constexpr ClassTable kClassOf;


inline void* LinkGet(void* block)
{
#ifdef MM_ASAN
    MM_UNPOISON(block, sizeof(void*));
    void* next = *static_cast<void**>(block);
    MM_POISON(block, sizeof(void*));
    return next;
#else
    return *static_cast<void**>(block);
#endif
}
inline void LinkSet(void* block, void* next)
{
#ifdef MM_ASAN
    MM_UNPOISON(block, sizeof(void*));
    *static_cast<void**>(block) = next;
    MM_POISON(block, sizeof(void*));
#else
    *static_cast<void**>(block) = next;
#endif
}

class SizeClassPool;

// What the page index and the registry know about one chunk.
struct ChunkInfo {
    uintptr_t first, end;     // the carved blocks: [first, end)
    uintptr_t mask;           // block size - 1 (block sizes are powers of two)
    int cls;
    SizeClassPool* pool;
    uintptr_t start, last;    // the chunk's first and last byte
    ChunkInfo* next;          // the pool's chunks, newest first
};

class SizeClassPool final : public SubAllocator {
public:
    constexpr SizeClassPool(int cls) : m_class(cls), m_size(kClassSize[cls]), m_n(kClassN[cls]) {}

    bool Validate() override;
    uint64_t BlockSize() const override { return m_size; }
    bool Free(void* block) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        LinkSet(block, m_freeHead);
        MM_POISON(block, m_size);
        m_freeHead = block;
        m_handedOut -= 1;
        m_freeCount += 1;
        return true;
    }

    // Detaches up to `want` blocks from the free lists (carving a chunk when
    // they are empty); returns their number, the list in *out.
    int32_t TakeBatch(int32_t want, void** out);
    // Returns a list of `count` blocks (head..tail, tail's link is overwritten).
    // A list that a thread cache spilled is kept whole, so that the next
    // refill takes it without walking it: a walk of a list of scattered
    // blocks waits on memory once per block, under the lock.
    void GiveBack(void* head, void* tail, int32_t count)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_handedOut -= count;
        m_freeCount += count;
        if (m_batchCount < m_batchCap || GrowBatches()) {
            LinkSet(tail, nullptr);
            m_batches[m_batchCount++] = Batch{head, count};
            return;
        }
        LinkSet(tail, m_freeHead);
        m_freeHead = head;
    }
    void Figures(int64_t* handedOut, int64_t* freeCount)
    {
        std::lock_guard<std::mutex> g(m_lock);
        *handedOut = m_handedOut;
        *freeCount = m_freeCount;
    }

    const int m_class;
    const uint32_t m_size;
    const uint32_t m_n;

private:
    bool Carve();
    void* FillFresh(uintptr_t from, int32_t count);

    // A whole list given back, its last block's link null. The lists are
    // recorded in an array of the C library's (this allocator must not call
    // itself under its lock); when it cannot grow, a list joins the free list.
    struct Batch { void* head; int32_t count; };
    bool GrowBatches()
    {
        const int32_t cap = m_batchCap ? m_batchCap * 2 : 64;
        auto* grown = static_cast<Batch*>(std::realloc(m_batches, size_t(cap) * sizeof(Batch)));
        if (!grown) return false;
        m_batches = grown;
        m_batchCap = cap;
        return true;
    }

    std::mutex m_lock;
    void* m_freeHead = nullptr;
    Batch* m_batches = nullptr;
    int32_t m_batchCount = 0;
    int32_t m_batchCap = 0;
    void* m_chunks = nullptr;       // chunk list, newest first, linked through word 0
    ChunkInfo* m_infos = nullptr;
    uintptr_t m_freshStart = 0, m_freshEnd = 0;   // the newest chunk's uncarved blocks
    int32_t m_handedOut = 0;
    int32_t m_freeCount = 0;
};

SizeClassPool s_pools[kClassCount] = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}};
std::atomic<bool> s_poolsEnabled{false};

// ---------------------------------------------------------------- registry and page index

struct RegistryEntry { uintptr_t first, last; ChunkInfo* info; };
std::mutex s_registryLock;
RegistryEntry* s_registry;
size_t s_registryCount, s_registryCap;

// Page index: one word per 4 KiB page of the 48-bit address space, in 1 GiB
// leaves made on demand. 0 = no chunk there; a ChunkInfo = a page wholly inside
// that chunk; a PageShare (tagged with bit 0) = a page that chunks only partly
// cover: its first and last page. A chunk is longer than a page, so at most
// two chunks share a page. Readers take no lock: entries only ever go from 0
// to a value, or from one PageShare to a fuller copy of it.
constexpr int kPageShift = 12;
constexpr int kLeafBits = 18;
constexpr uintptr_t kPageShareTag = 1;
constexpr uintptr_t kBeyondIndex = 1;      // an address above 48 bits: ask the registry
struct PageLeaf { std::atomic<uintptr_t> page[size_t(1) << kLeafBits]; };
std::atomic<PageLeaf*> s_pageTop[size_t(1) << (48 - kPageShift - kLeafBits)];
struct PageShare {
    ChunkInfo* info[2];
    PageShare* retired;     // replaced copies stay alive (a reader may hold one), chained here
};
PageShare* s_retiredShares;

inline uintptr_t PageLookup(const void* p)
{
    uintptr_t a = uintptr_t(p);
    if (a >> 48) return kBeyondIndex;
    PageLeaf* leaf = s_pageTop[a >> (kPageShift + kLeafBits)].load(std::memory_order_acquire);
    if (!leaf) return 0;
    return leaf->page[(a >> kPageShift) & ((uintptr_t(1) << kLeafBits) - 1)].load(std::memory_order_acquire);
}

ChunkInfo* RegistryFind(uintptr_t a)
{
    std::lock_guard<std::mutex> g(s_registryLock);
    size_t lo = 0, hi = s_registryCount;     // first entry whose start is above a
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (s_registry[mid].first <= a) lo = mid + 1; else hi = mid;
    }
    if (lo == 0) return nullptr;
    const RegistryEntry& e = s_registry[lo - 1];
    return a <= e.last ? e.info : nullptr;
}

inline ChunkInfo* ChunkOf(const void* p)
{
    const uintptr_t v = PageLookup(p);
    if ((v & kPageShareTag) == 0) return reinterpret_cast<ChunkInfo*>(v);   // null or the whole-page chunk
    if (v == kBeyondIndex) return RegistryFind(uintptr_t(p));
    const PageShare* share = reinterpret_cast<const PageShare*>(v & ~kPageShareTag);
    const uintptr_t a = uintptr_t(p);
    for (ChunkInfo* ci : share->info)
        if (ci && a >= ci->start && a <= ci->last) return ci;
    return nullptr;
}

bool RegisterSubAllocator(ChunkInfo* info)
{
    std::lock_guard<std::mutex> g(s_registryLock);
    const bool indexed = (info->last >> 48) == 0;     // beyond 48 bits the registry alone answers
    const uintptr_t firstPage = info->start >> kPageShift, lastPage = info->last >> kPageShift;
    auto entryOf = [](uintptr_t pg) -> std::atomic<uintptr_t>& {
        return s_pageTop[pg >> kLeafBits].load(std::memory_order_relaxed)->page[pg & ((uintptr_t(1) << kLeafBits) - 1)];
    };
    // Everything that can fail comes first (leaves, the two shares, registry
    // room), so a failure leaves no half-registered chunk behind.
    PageShare* shares[2] = {nullptr, nullptr};
    if (indexed) {
        for (uintptr_t pg = firstPage; pg <= lastPage; ++pg) {
            std::atomic<PageLeaf*>& slot = s_pageTop[pg >> kLeafBits];
            if (slot.load(std::memory_order_acquire)) continue;
            auto* leaf = static_cast<PageLeaf*>(std::calloc(1, sizeof(PageLeaf)));
            if (!leaf) return false;
            slot.store(leaf, std::memory_order_release);
        }
        for (int k = 0; k < 2; ++k) {
            shares[k] = static_cast<PageShare*>(std::calloc(1, sizeof(PageShare)));
            if (!shares[k]) {
                std::free(shares[0]);
                return false;
            }
        }
    }
    if (s_registryCount + 1 >= s_registryCap) {
        size_t cap = s_registryCap ? s_registryCap * 3 / 2 : 16;
        auto* grown = static_cast<RegistryEntry*>(std::realloc(s_registry, cap * sizeof(RegistryEntry)));
        if (!grown) {
            std::free(shares[0]);
            std::free(shares[1]);
            return false;
        }
        s_registry = grown;
        s_registryCap = cap;
    }
    size_t at = 0;
    while (at < s_registryCount && s_registry[at].first <= info->start) ++at;
    std::memmove(s_registry + at + 1, s_registry + at, (s_registryCount - at) * sizeof(RegistryEntry));
    s_registry[at] = RegistryEntry{info->start, info->last, info};
    ++s_registryCount;

    if (!indexed) return true;
    for (uintptr_t pg = firstPage + 1; pg < lastPage; ++pg)
        entryOf(pg).store(uintptr_t(info), std::memory_order_release);
    const uintptr_t edges[2] = {firstPage, lastPage};
    for (int k = 0; k < 2; ++k) {
        std::atomic<uintptr_t>& entry = entryOf(edges[k]);
        const uintptr_t old = entry.load(std::memory_order_relaxed);
        PageShare* share = shares[k];
        share->info[0] = info;
        if (old & kPageShareTag) {       // the neighbouring chunk's edge: keep it beside ours
            PageShare* prev = reinterpret_cast<PageShare*>(old & ~kPageShareTag);
            share->info[1] = prev->info[0];
            prev->retired = s_retiredShares;
            s_retiredShares = prev;
        }
        entry.store(uintptr_t(share) | kPageShareTag, std::memory_order_release);
    }
    return true;
}

bool SizeClassPool::Carve()
{
    const uint64_t B = m_size;
    const uint64_t chunkSize = 16 + B + uint64_t(m_n) * B;
    auto* chunk = static_cast<unsigned char*>(MemoryManager_AllocFlag(chunkSize, __FILE__, __LINE__, false));
    if (!chunk) return false;
    auto* ci = static_cast<ChunkInfo*>(std::malloc(sizeof(ChunkInfo)));
    if (!ci) { MemoryManager_Free(chunk); return false; }

    reinterpret_cast<void**>(chunk)[1] = this;
    uintptr_t start = uintptr_t(chunk);
    uintptr_t first = ((start + 16) / B + 1) * B;     // first multiple of B above start + 16
    uintptr_t end = first + uint64_t(m_n - 1) * B;
    // The blocks are neither filled nor linked here: TakeBatch carves them
    // from the top down as they are asked for, so a chunk's pages are touched
    // only when its blocks are used.
    MM_POISON(reinterpret_cast<void*>(first), end - first);

    *ci = ChunkInfo{first, end, B - 1, m_class, this, start, start + chunkSize - 1, nullptr};
    if (!RegisterSubAllocator(ci)) {
        MM_UNPOISON(reinterpret_cast<void*>(first), end - first);
        std::free(ci);
        MemoryManager_Free(chunk);
        return false;
    }

    std::lock_guard<std::mutex> g(m_lock);
    reinterpret_cast<void**>(chunk)[0] = m_chunks;
    m_chunks = chunk;
    ci->next = m_infos;
    m_infos = ci;
    m_freeCount += int32_t(m_n - 1);
    // Two threads that found the pool empty at once both carve: the older
    // chunk's uncarved rest then joins the free list as one list.
    if (m_freshEnd > m_freshStart) {
        const int32_t rest = int32_t((m_freshEnd - m_freshStart) / B);
        void* head = FillFresh(m_freshStart, rest);
        void* tail = reinterpret_cast<void*>(m_freshStart);
        if (m_batchCount < m_batchCap || GrowBatches()) {
            m_batches[m_batchCount++] = Batch{head, rest};
        } else {
            LinkSet(tail, m_freeHead);
            m_freeHead = head;
        }
    }
    m_freshStart = first;
    m_freshEnd = end;
    return true;
}

// Fills `count` uncarved blocks from `from` up with 0x78 and links them into
// one list, the highest block at its head and the lowest's link null.
void* SizeClassPool::FillFresh(uintptr_t from, int32_t count)
{
    const uint64_t B = m_size;
    const size_t bytes = size_t(count) * B;
    MM_UNPOISON(reinterpret_cast<void*>(from), bytes);
    std::memset(reinterpret_cast<void*>(from), 0x78, bytes);
    void* prev = nullptr;
    for (uintptr_t b = from, end = from + bytes; b < end; b += B) {
        *reinterpret_cast<void**>(b) = prev;
        prev = reinterpret_cast<void*>(b);
    }
    MM_POISON(reinterpret_cast<void*>(from), bytes);
    return prev;
}

int32_t SizeClassPool::TakeBatch(int32_t want, void** out)
{
    for (;;) {
        uintptr_t fresh = 0;
        int32_t freshCount = 0;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_batchCount > 0) {
                // The newest list given back (its blocks are the likeliest
                // to be in a cache still). A cache spills as many blocks as
                // it asks for, so its lists are taken whole; a longer one (a
                // departing thread's whole cache) is cut.
                Batch& b = m_batches[m_batchCount - 1];
                void* head = b.head;
                int32_t n = b.count;
                if (n > want) {
                    void* tail = head;
                    for (int32_t i = 1; i < want; ++i) tail = LinkGet(tail);
                    b.head = LinkGet(tail);
                    b.count -= want;
                    LinkSet(tail, nullptr);
                    n = want;
                } else {
                    --m_batchCount;
                }
                m_freeCount -= n;
                m_handedOut += n;
                *out = head;
                return n;
            }
            if (m_freeHead) {
                void* head = m_freeHead;
                void* tail = head;
                int32_t n = 1;
                for (void* next; n < want && (next = LinkGet(tail)) != nullptr; ++n) tail = next;
                m_freeHead = LinkGet(tail);
                LinkSet(tail, nullptr);
                m_freeCount -= n;
                m_handedOut += n;
                *out = head;
                return n;
            }
            if (m_freshEnd > m_freshStart) {
                // The top `want` uncarved blocks of the newest chunk are this
                // caller's alone once the range below them is recorded; they
                // are filled and linked outside the lock.
                freshCount = int32_t(std::min<uint64_t>(uint64_t(want), (m_freshEnd - m_freshStart) / m_size));
                m_freshEnd -= uint64_t(freshCount) * m_size;
                fresh = m_freshEnd;
                m_freeCount -= freshCount;
                m_handedOut += freshCount;
            }
        }
        if (freshCount > 0) {
            *out = FillFresh(fresh, freshCount);
            return freshCount;
        }
        // The chunk is made without the pool's lock: a failure report (which
        // reads every pool's figures) can then never wait on this lock, and the
        // global lock is never taken inside a pool lock.
        if (!Carve()) return 0;
    }
}

bool SizeClassPool::Validate()
{
    std::lock_guard<std::mutex> g(m_lock);
    auto inside = [this](void* b) {
        const uintptr_t a = uintptr_t(b);
        for (ChunkInfo* ci = m_infos; ci; ci = ci->next)
            if (a >= ci->first && a < ci->end && (a - ci->first) % m_size == 0) return true;
        char text[128];
        std::snprintf(text, sizeof text, "Memory corruption: pool %u holds a stray free block %p\n",
                      unsigned(m_size), b);
        DebugLine(text);
        return false;
    };
    int64_t count = 0;
    for (int32_t k = 0; k < m_batchCount; ++k) {
        int64_t inBatch = 0;
        for (void* b = m_batches[k].head; b && inBatch <= m_batches[k].count; b = LinkGet(b), ++inBatch)
            if (!inside(b)) return false;
        if (inBatch != m_batches[k].count) return false;
        count += inBatch;
    }
    for (void* b = m_freeHead; b; b = LinkGet(b)) {
        if (!inside(b)) return false;
        if (++count > m_freeCount) break;
    }
    return count + int64_t((m_freshEnd - m_freshStart) / m_size) == m_freeCount;
}

// ---------------------------------------------------------------- per-thread caches

// A thread's cache of one class: a list of free blocks, most recently freed
// first, `count` long.
struct CacheBin {
    void* head;
    int32_t count;     // owner writes; the usage figures read it relaxed
};
// The block a thread freed last, of whatever class, waits in `slot` before it
// goes onto its class's list: a free then only stores to an address that does
// not depend on the block's class, and an allocation of the same class takes
// it straight back. Each class still hands out its most recently freed block
// first.
struct ThreadCache {
    void* slot;
    int32_t slotClass;
    int state;         // 0 not attached, 1 live, 2 torn down (thread exiting)
    CacheBin bins[kClassCount];
    ThreadCache* prev;
    ThreadCache* next;
};
thread_local ThreadCache t_cache;
std::mutex s_cacheListLock;
ThreadCache* s_cacheList;

inline int32_t BinCount(const CacheBin& b) { return __atomic_load_n(&b.count, __ATOMIC_RELAXED); }
inline void SetBinCount(CacheBin& b, int32_t n) { __atomic_store_n(&b.count, n, __ATOMIC_RELAXED); }
inline void* CacheSlot(const ThreadCache& tc) { return __atomic_load_n(&tc.slot, __ATOMIC_RELAXED); }
inline int32_t CacheSlotClass(const ThreadCache& tc) { return __atomic_load_n(&tc.slotClass, __ATOMIC_RELAXED); }
inline void SetCacheSlot(ThreadCache& tc, void* p, int32_t cls)
{
    __atomic_store_n(&tc.slotClass, cls, __ATOMIC_RELAXED);
    __atomic_store_n(&tc.slot, p, __ATOMIC_RELAXED);
}
inline void ClearCacheSlot(ThreadCache& tc) { __atomic_store_n(&tc.slot, nullptr, __ATOMIC_RELAXED); }
// Free blocks parked in a thread's cache for one class, for the usage figures
// of any thread (read while the owner works, so only roughly right then).
inline int64_t CachedBlocks(const ThreadCache& tc, int cls)
{
    return int64_t(BinCount(tc.bins[cls])) + (CacheSlot(tc) && CacheSlotClass(tc) == cls ? 1 : 0);
}

void CacheSpill(CacheBin& bin, int cls);

// Moves the slot's block onto its class's list, spilling half the list to the
// pool when it grows past its cap.
inline void CacheSettleSlot(ThreadCache& tc)
{
    void* block = CacheSlot(tc);
    if (!block) return;
    const int cls = CacheSlotClass(tc);
    ClearCacheSlot(tc);
    CacheBin& bin = tc.bins[cls];
    LinkSet(block, bin.head);
    bin.head = block;
    const int32_t n = BinCount(bin) + 1;
    SetBinCount(bin, n);
    if (n > kCacheCap[cls]) CacheSpill(bin, cls);
}

void CacheFlushAll(ThreadCache& tc)
{
    CacheSettleSlot(tc);
    for (int c = 0; c < kClassCount; ++c) {
        CacheBin& bin = tc.bins[c];
        if (!bin.head) continue;
        void* tail = bin.head;
        for (void* next; (next = LinkGet(tail)) != nullptr;) tail = next;
        s_pools[c].GiveBack(bin.head, tail, BinCount(bin));
        bin.head = nullptr;
        SetBinCount(bin, 0);
    }
}

struct CacheReaper {
    ~CacheReaper()
    {
        ThreadCache& tc = t_cache;
        if (tc.state != 1) return;
        CacheFlushAll(tc);
        std::lock_guard<std::mutex> g(s_cacheListLock);
        if (tc.prev) tc.prev->next = tc.next; else s_cacheList = tc.next;
        if (tc.next) tc.next->prev = tc.prev;
        tc.state = 2;
    }
};
thread_local CacheReaper t_reaper;

void CacheAttach(ThreadCache& tc)
{
    {
        std::lock_guard<std::mutex> g(s_cacheListLock);
        tc.prev = nullptr;
        tc.next = s_cacheList;
        if (s_cacheList) s_cacheList->prev = &tc;
        s_cacheList = &tc;
    }
    tc.state = 1;
    // First use of the reaper arms its destructor for this thread.
    CacheReaper* volatile armed = &t_reaper;
    static_cast<void>(armed);
}

// Returns the older kCacheCap / 2 blocks of the list to the pool (as many as
// a refill takes, so the pool hands the list on whole) and keeps the rest.
void CacheSpill(CacheBin& bin, int cls)
{
    int32_t keep = BinCount(bin) - kCacheCap[cls] / 2;
    void* lastKept = bin.head;
    for (int32_t i = 1; i < keep; ++i) lastKept = LinkGet(lastKept);
    void* head = LinkGet(lastKept);
    LinkSet(lastKept, nullptr);
    int32_t count = BinCount(bin) - keep;
    void* tail = head;
    for (void* next; (next = LinkGet(tail)) != nullptr;) tail = next;
    s_pools[cls].GiveBack(head, tail, count);
    SetBinCount(bin, keep);
}

// Refills the calling thread's cache from the pool (carving a chunk when the
// pool is empty) and returns the first block. Null when the pools are off.
__attribute__((noinline)) void* PoolAllocSlow(int cls, bool clear)
{
    if (!s_poolsEnabled.load(std::memory_order_acquire)) return nullptr;
    ThreadCache& tc = t_cache;
    if (tc.state == 0) CacheAttach(tc);
    SizeClassPool& pool = s_pools[cls];
    void* list = nullptr;
    void* block;
    if (tc.state != 1) {     // thread tearing down: no cache any more
        if (pool.TakeBatch(1, &list) == 0) return nullptr;
        MM_UNPOISON(list, pool.m_size);
        block = list;
    } else {
        CacheBin& bin = tc.bins[cls];
        if ((block = CacheSlot(tc)) != nullptr && CacheSlotClass(tc) == cls) {
            ClearCacheSlot(tc);
            MM_UNPOISON(block, pool.m_size);
        } else if (bin.head) {
            block = bin.head;
            MM_UNPOISON(block, pool.m_size);
            bin.head = *static_cast<void**>(block);
            SetBinCount(bin, BinCount(bin) - 1);
        } else {
            int32_t n = pool.TakeBatch(kCacheCap[cls] / 2, &list);
            if (n == 0) return nullptr;
            MM_UNPOISON(list, pool.m_size);
            bin.head = *static_cast<void**>(list);
            SetBinCount(bin, n - 1);
            block = list;
        }
    }
    if (clear) std::memset(block, 0, pool.m_size);
    return block;
}

// The full free of a pooled block: checks, thread cache or pool, spill.
__attribute__((noinline)) void PoolFree(ChunkInfo* ci, void* block)
{
    SizeClassPool* pool = ci->pool;
    uintptr_t a = uintptr_t(block);
    if (a < ci->first || a >= ci->end || (a & ci->mask) != 0) {
        ReportCorruption("freed address is not a block of its pool", block);
        return;
    }
    if (MM_IS_POISONED(block)) {
        ReportCorruption("pooled block freed twice", block);
        return;
    }
    ThreadCache& tc = t_cache;
    if (tc.state != 1) {
        if (tc.state == 0) CacheAttach(tc);
        if (tc.state != 1) { pool->Free(block); return; }
    }
    MM_POISON(block, pool->m_size);
    CacheSettleSlot(tc);
    SetCacheSlot(tc, block, ci->cls);
}

__attribute__((noinline)) void FreeSlow(void* block, bool stripeHeld)
{
    if (!block) return;
    if (ChunkInfo* ci = ChunkOf(block)) {
        PoolFree(ci, block);
        return;
    }
    TrackedFree(block, stripeHeld);
}

// Misses of the allocation fast path: the pool's own refill, or a tracked
// block when the pools are off, the size has no class or no chunk can be made.
__attribute__((noinline)) void* AllocMiss(int cls, uint64_t size, bool clear)
{
    if (cls >= 0)
        if (void* p = PoolAllocSlow(cls, clear)) return p;
    return TrackedAlloc(size, clear);
}

} // namespace

// ---------------------------------------------------------------- public entries

// The fast paths below make no calls except tail calls, so they need no stack
// frame: a block from the calling thread's cache (the slot, then the list),
// and a free into it. Everything else goes to the out-of-line paths.
void* MemoryManager_Alloc(uint64_t size, const char*, int, bool clear)
{
    int cls;
    if (size <= 512) cls = kClassOf.of[(size + 7) >> 3];
    else if (size == 16384) cls = kClassCount - 1;
    else return TrackedAlloc(size, clear);
    ThreadCache& tc = t_cache;
    void* block = CacheSlot(tc);
    if (block && CacheSlotClass(tc) == cls) {
        ClearCacheSlot(tc);
    } else {
        CacheBin& bin = tc.bins[cls];
        block = bin.head;
        // An empty list: refill, or the pools are not on yet (caches stay
        // empty until they are).
        if (__builtin_expect(block == nullptr, 0)) return AllocMiss(cls, size, clear);
        MM_UNPOISON(block, sizeof(void*));
        bin.head = *static_cast<void**>(block);
        // The next allocation of this class reads the new head's link: start
        // that load now (a list given back by another thread is cold).
        __builtin_prefetch(bin.head);
        SetBinCount(bin, BinCount(bin) - 1);
    }
    MM_UNPOISON(block, kClassSize[cls]);
    if (clear) return std::memset(block, 0, kClassSize[cls]);
    return block;
}

void MemoryManager_Free(void* block, bool stripeHeld)
{
    const uintptr_t a = uintptr_t(block);
    const uintptr_t v = PageLookup(block);
    const ChunkInfo* ci;
    if ((v & kPageShareTag) == 0) {
        ci = reinterpret_cast<const ChunkInfo*>(v);
        if (!ci) return FreeSlow(block, stripeHeld);           // null, tracked or foreign
    } else {
        if (v == kBeyondIndex) return FreeSlow(block, stripeHeld);
        const PageShare* share = reinterpret_cast<const PageShare*>(v & ~kPageShareTag);
        ci = share->info[0];
        if (!ci || a < ci->start || a > ci->last) {
            ci = share->info[1];
            if (!ci || a < ci->start || a > ci->last) return FreeSlow(block, stripeHeld);
        }
    }
    if (a < ci->first || a >= ci->end || (a & ci->mask) != 0) return FreeSlow(block, stripeHeld);
    ThreadCache& tc = t_cache;
    if (tc.state != 1 || MM_IS_POISONED(block)) return FreeSlow(block, stripeHeld);
    if (void* old = CacheSlot(tc)) {
        // The previous block moves onto its list; a full list takes the slow path.
        const int oc = CacheSlotClass(tc);
        CacheBin& bin = tc.bins[oc];
        const int32_t n = BinCount(bin) + 1;
        if (n > kCacheCap[oc]) return FreeSlow(block, stripeHeld);
        LinkSet(old, bin.head);
        bin.head = old;
        SetBinCount(bin, n);
    }
    MM_POISON(block, ci->mask + 1);
    SetCacheSlot(tc, block, ci->cls);
}

namespace {

void ReportFailure(uint64_t size)
{
    MemoryManager_DumpUsage(nullptr, nullptr, false);
    char text[1024];
    std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
    FailureText(text);
}

} // namespace


void* MemoryManager_PoolAlloc(uint64_t size, bool clear)
{
    int cls;
    if (size <= 512) cls = kClassOf.of[(size + 7) >> 3];
    else if (size == 16384) cls = kClassCount - 1;
    else return nullptr;
    return PoolAllocSlow(cls, clear);
}

void* MemoryManager_AllocFlag(uint64_t size, const char* file, int line, bool clear)
{
    if (size == 0) return nullptr;
    void* p = MemoryManager_Alloc(size, file, line, clear);
    if (!p) ReportFailure(size);
    return p;
}

void* MemoryManager_AllocRaw(uint64_t size) { return MemoryManager_AllocFlag(size, nullptr, 0, false); }
void* MemoryManager_AllocZeroed(uint64_t size) { return MemoryManager_AllocFlag(size, nullptr, 0, true); }

void* MemoryManager_Calloc(uint64_t count, uint64_t size)
{
    if (count == 0 || size == 0) return nullptr;
    if (count > UINT64_MAX / size) {
        // The product does not fit: nothing that large can be allocated.
        ReportFailure(UINT64_MAX);
        return nullptr;
    }
    return MemoryManager_AllocFlag(count * size, nullptr, 0, true);
}

char* MemoryManager_StrDup(const char* text)
{
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(MemoryManager_AllocFlag(n, nullptr, 0, true));
    if (p) std::memcpy(p, text, n);
    return p;
}

void* MemoryManager_AllocAligned(uint64_t size, uint64_t alignment, bool clear)
{
    if (alignment <= 16) return MemoryManager_Alloc(size, nullptr, 0, clear);
    if ((alignment & (alignment - 1)) != 0 || size > UINT64_MAX - alignment) return nullptr;
    uint64_t total = size + alignment - 1;
    auto* raw = static_cast<unsigned char*>(MemoryManager_Alloc(total, nullptr, 0, clear));
    if (!raw) return nullptr;
    uintptr_t p = uintptr_t(raw);
    uintptr_t aligned = (p + alignment - 1) & ~uintptr_t(alignment - 1);
    if (aligned == p) return raw;
    // Only tracked blocks move (a pooled block is aligned to its class size,
    // which is at least total); the distance is a multiple of 16, so the two
    // marker words fit inside the block.
    uint32_t* words = reinterpret_cast<uint32_t*>(aligned);
    words[-2] = kAlignMarker;
    words[-1] = uint32_t(aligned - p) | 0x80000000u;
    std::lock_guard<std::mutex> g(s_globalLock);
    long i = SetFind(p - kHeaderSize);
    if (i < 0) return raw;       // not reachable: a moved block is always tracked
    TrackedEntry alias{aligned - kHeaderSize, p - kHeaderSize, total - (aligned - p), 0};
    if (!SetInsert(alias)) return raw;   // the unaligned block still works, unaligned
    s_set[SetFind(p - kHeaderSize)].alias = alias.key;
    return reinterpret_cast<void*>(aligned);
}

void* MemoryManager_Realloc(void* block, uint64_t size, const char* file, int line, bool clear)
{
    if (!block) return MemoryManager_AllocFlag(size, file, line, clear);

    uint64_t oldSize = 0;
    bool known = false, damaged = false, plainTracked = false;
    if (ChunkInfo* ci = ChunkOf(block)) {
        uintptr_t a = uintptr_t(block);
        if (a >= ci->first && a < ci->end && (a & ci->mask) == 0) {
            oldSize = ci->pool->m_size;
            known = true;
        }
    } else {
        std::lock_guard<std::mutex> g(s_globalLock);
        long i = SetFind(uintptr_t(block) - kHeaderSize);
        if (i >= 0) {
            oldSize = s_set[i].size;
            damaged = !GuardsIntact(s_set[i].real);
            known = true;
            // An aligned block (its own entry points at the block behind it)
            // and a block that has one carved from it take the copying path.
            plainTracked = s_set[i].real == s_set[i].key && s_set[i].alias == 0;
        }
    }
    if (!known) FatalInternal("Why are we reallocing a block that we didn't alloc?!\n");
    if (damaged) ReportCorruption("reallocated block has damaged guard words", block);

    if (size == oldSize) return block;
    if (size == 0) {
        MemoryManager_Free(block, true);
        return nullptr;
    }
    // Tracked to tracked (neither size has a pool class): resize in place
    // where the C heap can.
    if (plainTracked && oldSize > 512 && oldSize != 16384 && size > 512 && size != 16384) {
        void* p = TrackedResize(uintptr_t(block) - kHeaderSize, oldSize, size, clear);
        if (!p) ReportFailure(size);
        return p;
    }
    auto* fresh = static_cast<unsigned char*>(MemoryManager_AllocFlag(size, file, line, clear));
    if (!fresh) return nullptr;
    if (clear && size > oldSize) std::memset(fresh + oldSize, 0, size_t(size - oldSize));
    std::memcpy(fresh, block, size_t(size < oldSize ? size : oldSize));
    MemoryManager_Free(block, true);
    return fresh;
}

void MemoryManager_GetStats(int64_t* used, int64_t* freeBytes, int64_t* peak)
{
    // Pool figures first, each under its own lock, then the global lock: the
    // two are never nested, so a pool carving a chunk cannot deadlock with us.
    int64_t poolFree = 0;
    for (auto& pool : s_pools) {
        int64_t out, free;
        pool.Figures(&out, &free);
        poolFree += free * int64_t(pool.m_size);
    }
    {
        std::lock_guard<std::mutex> g(s_cacheListLock);
        for (ThreadCache* tc = s_cacheList; tc; tc = tc->next)
            for (int c = 0; c < kClassCount; ++c)
                poolFree += CachedBlocks(*tc, c) * kClassSize[c];
    }

    struct mallinfo2 mi = mallinfo2();
    int64_t heap = int64_t(mi.uordblks + mi.hblkhd);
    std::lock_guard<std::mutex> g(s_globalLock);
    // Under a sanitizer the C heap figures read 0; the tracked bytes (chunks
    // included) are then the best figure of the heap in use.
    if (heap < s_trackedBytes) heap = s_trackedBytes;
    int64_t inUse = heap - poolFree;
    if (inUse > s_peakBytes) s_peakBytes = inUse;
    *used = inUse;
    *freeBytes = poolFree;
    *peak = s_peakBytes;
}

void MemoryManager_DumpUsage(MemoryUsageCallback callback, void* user, bool quiet)
{
    int64_t figures[3];
    MemoryManager_GetStats(&figures[0], &figures[1], &figures[2]);
    static const char* const names[3] = {"totalUsed", "free", "peakUsage"};
    static const char* const formats[3] = {
        "Total memory used = %lld (0x%08llx) bytes %.2fMB\n",
        "Free memory = %lld (0x%08llx) bytes %.2fMB\n",
        "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n",
    };
    for (int i = 0; i < 3; ++i) {
        if (figures[i] == 0) continue;
        if (callback) callback(user, names[i], figures[i]);
        if (!quiet) {
            char line[256];
            float mb = float(figures[i]) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
            std::snprintf(line, sizeof line, formats[i], static_cast<long long>(figures[i]),
                          static_cast<unsigned long long>(figures[i]), double(mb));
            PrintLine(line);
        }
    }
}

MemoryTrackedFigures MemoryManager_TrackedFigures()
{
    std::lock_guard<std::mutex> g(s_globalLock);
    return MemoryTrackedFigures{s_trackedBlocks, s_trackedBytes, s_peakBytes};
}

bool MemoryManager_PoolFigures(uint64_t blockSize, int64_t* inUse, int64_t* freeBlocks)
{
    int cls = -1;
    for (int c = 0; c < kClassCount; ++c)
        if (kClassSize[c] == blockSize) cls = c;
    if (cls < 0) return false;
    int64_t out, free;
    s_pools[cls].Figures(&out, &free);
    int64_t cached = 0;
    {
        std::lock_guard<std::mutex> g(s_cacheListLock);
        for (ThreadCache* tc = s_cacheList; tc; tc = tc->next) cached += CachedBlocks(*tc, cls);
    }
    *inUse = out - cached;
    *freeBlocks = free + cached;
    return true;
}

SubAllocator* MemoryManager_FindSubAllocator(const void* address)
{
    ChunkInfo* ci = ChunkOf(address);
    return ci ? ci->pool : nullptr;
}

bool MemoryManager_ValidatePools()
{
    bool ok = true;
    for (auto& pool : s_pools) ok = pool.Validate() && ok;
    return ok;
}

void MemoryManager_EnablePools()
{
    s_poolsEnabled.store(true, std::memory_order_release);
    // Small blocks of the C heap are the libraries' (ours come from the
    // pools), and some free many at once (the JSON parser's node tree). Without
    // fast bins each freed chunk joins its neighbours while it is still in the
    // cache; a fast bin would leave that to a later pass over every chunk freed
    // since, which on a large tree reads them all back from memory. Freed heap
    // is kept for reuse (up to 256 MB at the top), and blocks below 32 MB (the
    // most glibc's own sliding threshold reaches) come from the heap, rather
    // than being handed back to the system and faulted in again, page by
    // page, on the next large call.
    mallopt(M_MXFAST, 0);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}
bool MemoryManager_PoolsEnabled() { return s_poolsEnabled.load(std::memory_order_acquire); }
void MemoryManager_SetHooks(const MemoryManagerHooks* hooks)
{
    const MemoryManagerHooks h = hooks ? *hooks : MemoryManagerHooks{};
    s_printHook.store(h.print, std::memory_order_release);
    s_debugHook.store(h.debug, std::memory_order_release);
    s_failureHook.store(h.failure, std::memory_order_release);
    s_fatalHook.store(h.fatal, std::memory_order_release);
}

MemoryManagerHooks MemoryManager_GetHooks()
{
    MemoryManagerHooks h;
    h.print = s_printHook.load(std::memory_order_acquire);
    h.debug = s_debugHook.load(std::memory_order_acquire);
    h.failure = s_failureHook.load(std::memory_order_acquire);
    h.fatal = s_fatalHook.load(std::memory_order_acquire);
    return h;
}

// ---------------------------------------------------------------- operator new / delete

// Memory from new is always zero-filled. A zero size still yields a unique
// block, and a failure the failure hook returns from becomes std::bad_alloc:
// a new-expression must never see null.
namespace {
void* NewBlock(std::size_t size, std::size_t alignment)
{
    if (size == 0) size = 1;
    void* p = alignment > 16 ? MemoryManager_AllocAligned(size, alignment, true)
                             : MemoryManager_Alloc(size, nullptr, 0, true);
    return p;
}
void* NewOrReport(std::size_t size, std::size_t alignment)
{
    void* p = NewBlock(size, alignment);
    if (!p) {
        ReportFailure(size);
        throw std::bad_alloc();
    }
    return p;
}
} // namespace

void* operator new(std::size_t n) { return NewOrReport(n, 0); }
void* operator new[](std::size_t n) { return NewOrReport(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return NewBlock(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return NewBlock(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return NewOrReport(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return NewOrReport(n, std::size_t(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return NewBlock(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return NewBlock(n, std::size_t(a)); }

void operator delete(void* p) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, std::size_t) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, std::size_t) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { MemoryManager_Free(p, false); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(p, false); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(p, false); }
