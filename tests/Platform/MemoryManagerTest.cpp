#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <set>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TEST_ASAN 1
#endif

namespace {

// The threads of the many-thread tests, and their rounds: fewer under the
// sanitizers, which slow every allocation.
constexpr int kThreads = 6;
constexpr int ThreadRounds(int sanitized, int plain)
{
#if defined(VANTOR_SANITIZED)
    (void)plain;
    return sanitized;
#else
    (void)sanitized;
    return plain;
#endif
}

// Hook recorders that allocate nothing, so they never move the figures that
// the tests compare.
struct TextLog {
    char text[16][512];
    std::atomic<int> n{0};
    void Add(const char* t)
    {
        int i = n.fetch_add(1);
        if (i < 16) std::snprintf(text[i], sizeof text[i], "%s", t);
    }
    size_t size() const { return size_t(n.load()); }
    bool empty() const { return n.load() == 0; }
    void clear() { n = 0; }
    std::string operator[](size_t i) const { return i < 16 ? text[i] : ""; }
};
TextLog g_printed, g_debug, g_failures;

void RecordPrint(const char* t) { g_printed.Add(t); }
void RecordDebug(const char* t) { g_debug.Add(t); }
void RecordFailure(const char* t) { g_failures.Add(t); }

struct HeaderView {
    uint64_t reserved0;
    uint32_t size, guard1, guard2, reserved1, reserved2, spare;
};
const HeaderView* HeaderOf(const void* p) { return reinterpret_cast<const HeaderView*>(static_cast<const char*>(p) - 32); }

class MemoryManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_printed.clear(); g_debug.clear(); g_failures.clear();
        MemoryManagerHooks hooks;
        hooks.print = RecordPrint;
        hooks.debug = RecordDebug;
        hooks.failure = RecordFailure;
        MemoryManager_SetHooks(&hooks);
    }
    void TearDown() override
    {
        MemoryManager_SetHooks(nullptr);
    }
};

// Runs first in a fresh process (each ctest entry is one): before start-up
// enables the pools, even small requests are tracked blocks.
TEST_F(MemoryManagerTest, BeforePoolsAreEnabledSmallRequestsAreTracked)
{
    if (MemoryManager_PoolsEnabled()) GTEST_SKIP() << "pools already enabled in this process";
    void* p = MemoryManager_Alloc(24, __FILE__, __LINE__, false);
    void* z = MemoryManager_Alloc(0, __FILE__, __LINE__, false);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(z, nullptr);   // a tracked block of 0 bytes
    EXPECT_EQ(MemoryManager_FindSubAllocator(p), nullptr);
    EXPECT_EQ(HeaderOf(p)->size, 24u);
    EXPECT_EQ(HeaderOf(z)->size, 0u);
    MemoryManager_EnablePools();
    MemoryManager_Free(p);   // still freed as a tracked block
    MemoryManager_Free(z);
}

TEST_F(MemoryManagerTest, RequestSizesChooseTheirClassOrATrackedBlock)
{
    MemoryManager_EnablePools();
    struct Case { uint64_t size; uint64_t block; };   // block 0 = tracked
    const Case cases[] = {
        {1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {64, 64}, {65, 128},
        {128, 128}, {129, 256}, {256, 256}, {257, 512}, {512, 512}, {16384, 16384},
        {513, 0}, {4096, 0}, {16383, 0}, {16385, 0}, {100000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto before = MemoryManager_TrackedFigures();
        void* p = MemoryManager_AllocFlag(c.size, __FILE__, __LINE__, true);
        ASSERT_NE(p, nullptr);
        SubAllocator* pool = MemoryManager_FindSubAllocator(p);
        if (c.block) {
            ASSERT_NE(pool, nullptr);
            EXPECT_EQ(pool->BlockSize(), c.block);
            EXPECT_EQ(uintptr_t(p) % c.block, 0u) << "pooled blocks are aligned to their class size";
        } else {
            EXPECT_EQ(pool, nullptr);
            EXPECT_EQ(uintptr_t(p) % 16, 0u);
            const HeaderView* h = HeaderOf(p);
            EXPECT_EQ(h->reserved0, 0u);
            EXPECT_EQ(h->size, uint32_t(c.size));
            EXPECT_EQ(h->guard1, 0xDEADC0DEu);
            EXPECT_EQ(h->guard2, 0xBAADB00Bu);
            EXPECT_EQ(h->reserved2, 0u);
            auto after = MemoryManager_TrackedFigures();
            EXPECT_EQ(after.blocks, before.blocks + 1);
            EXPECT_EQ(after.bytes, before.bytes + int64_t(c.size));
            EXPECT_GE(after.peak, after.bytes);
        }
        const auto* bytes = static_cast<const unsigned char*>(p);
        for (uint64_t i = 0; i < c.size; ++i) ASSERT_EQ(bytes[i], 0) << "zero-filling entry";
        MemoryManager_Free(p);
        if (!c.block) {
            EXPECT_EQ(MemoryManager_TrackedFigures().bytes, before.bytes);
        }
    }
    EXPECT_EQ(MemoryManager_AllocFlag(0, __FILE__, __LINE__, true), nullptr);
    EXPECT_TRUE(g_failures.empty());
}

// A fresh chunk hands out its highest block first, then the one below it, and
// so on through all of its blocks; a 16384-byte chunk holds 15.
TEST_F(MemoryManagerTest, AFreshChunkIsHandedOutFromItsHighestBlockDown)
{
    MemoryManager_EnablePools();
    std::vector<void*> all;
    std::thread([&] {    // a new thread starts with an empty block cache
        constexpr uint64_t B = 16384, chunkBytes = 16 + B + 16 * B;
        void* top = nullptr;
        for (int i = 0; i < 64 && !top; ++i) {
            auto before = MemoryManager_TrackedFigures();
            void* p = MemoryManager_AllocRaw(B);
            all.push_back(p);
            auto after = MemoryManager_TrackedFigures();
            if (after.blocks == before.blocks + 1 && after.bytes == before.bytes + int64_t(chunkBytes)) top = p;
        }
        ASSERT_NE(top, nullptr) << "no chunk was carved";
        for (int k = 1; k < 15; ++k) {
            void* p = MemoryManager_AllocRaw(B);
            all.push_back(p);
            EXPECT_EQ(static_cast<char*>(p), static_cast<char*>(top) - k * B);
        }
        auto before = MemoryManager_TrackedFigures();
        all.push_back(MemoryManager_AllocRaw(B));
        EXPECT_EQ(MemoryManager_TrackedFigures().blocks, before.blocks + 1) << "the 16th block needs a new chunk";
    }).join();
    for (void* p : all) MemoryManager_Free(p);

    // The same for the 8-byte class, whose chunk holds 16383 blocks.
    std::thread([] {
        std::vector<void*> mine;
        void* top = nullptr;
        for (int i = 0; i < 20000 && !top; ++i) {
            auto before = MemoryManager_TrackedFigures();
            void* p = MemoryManager_AllocRaw(8);
            mine.push_back(p);
            if (MemoryManager_TrackedFigures().blocks == before.blocks + 1) top = p;
        }
        ASSERT_NE(top, nullptr);
        void* next = MemoryManager_AllocRaw(5);
        EXPECT_EQ(static_cast<char*>(next), static_cast<char*>(top) - 8);
        mine.push_back(next);
        for (void* p : mine) MemoryManager_Free(p);
    }).join();
    EXPECT_TRUE(MemoryManager_ValidatePools());
}

// Every block a fresh chunk hands out holds 0x78 after its link word, in the
// first refill and in each later one (a 512-byte chunk holds 4095 blocks, a
// refill takes 32), down to the chunk's lowest block; the next chunk starts
// above or below it and is filled the same way.
TEST_F(MemoryManagerTest, EveryBlockOfAFreshChunkHoldsTheFillByte)
{
    MemoryManager_EnablePools();
    std::thread([] {
        constexpr uint64_t B = 512;
        constexpr int kBlocks = 4095;
        std::vector<void*> mine;
        mine.reserve(3 * kBlocks);   // the list's own growth must not take 512-byte blocks
        void* top = nullptr;
        for (int i = 0; i < 2 * kBlocks && !top; ++i) {
            auto before = MemoryManager_TrackedFigures();
            void* p = MemoryManager_AllocRaw(B);
            mine.push_back(p);
            if (MemoryManager_TrackedFigures().blocks == before.blocks + 1) top = p;
        }
        ASSERT_NE(top, nullptr) << "no chunk was carved";
        auto fillOf = [](void* p) {
            const auto* bytes = static_cast<const unsigned char*>(p);
            for (uint64_t i = sizeof(void*); i < B; ++i)
                if (bytes[i] != 0x78) return int(i);
            return -1;
        };
        EXPECT_EQ(fillOf(top), -1);
        for (int k = 1; k < kBlocks; ++k) {
            void* p = MemoryManager_AllocRaw(B);
            mine.push_back(p);
            ASSERT_EQ(static_cast<char*>(p), static_cast<char*>(top) - k * int64_t(B)) << k;
            ASSERT_EQ(fillOf(p), -1) << "block " << k << " of the chunk";
        }
        auto before = MemoryManager_TrackedFigures();
        void* next = MemoryManager_AllocRaw(B);
        mine.push_back(next);
        EXPECT_EQ(MemoryManager_TrackedFigures().blocks, before.blocks + 1) << "the chunk's blocks are used up";
        EXPECT_EQ(fillOf(next), -1);
        EXPECT_TRUE(MemoryManager_ValidatePools());
        for (void* p : mine) MemoryManager_Free(p);
    }).join();
    EXPECT_TRUE(MemoryManager_ValidatePools());
}

TEST_F(MemoryManagerTest, RawBlocksKeepTheirContentAndZeroingEntriesClearTheWholeBlock)
{
    MemoryManager_EnablePools();
    auto* p = static_cast<unsigned char*>(MemoryManager_AllocRaw(32));
    std::memset(p, 0xAB, 32);
    MemoryManager_Free(p);
    auto* q = static_cast<unsigned char*>(MemoryManager_AllocRaw(24));
    ASSERT_EQ(q, p) << "the block just freed comes back first";
    EXPECT_EQ(MemoryManager_FindSubAllocator(q)->BlockSize(), 32u);
    for (int i = 8; i < 32; ++i) EXPECT_EQ(q[i], 0xAB) << i;   // bytes 0..7 held the free-list link
    MemoryManager_Free(q);
    auto* z = static_cast<unsigned char*>(MemoryManager_AllocZeroed(24));
    ASSERT_EQ(z, p);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(z[i], 0) << i;
    MemoryManager_Free(z);

    // operator new always zero-fills, pooled or tracked.
    for (size_t n : {40, 3000}) {
        auto* raw = static_cast<unsigned char*>(MemoryManager_AllocRaw(n));
        std::memset(raw, 0xCD, n);
        MemoryManager_Free(raw);
        auto* fresh = new unsigned char[n];
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(fresh[i], 0) << n << " at " << i;
        delete[] fresh;
    }
    // A failed new reports and throws; the nothrow form only returns null.
    EXPECT_THROW(static_cast<void>(::operator new(size_t(1) << 62)), std::bad_alloc);
    EXPECT_EQ(::operator new(size_t(1) << 62, std::nothrow), nullptr);
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_EQ(g_failures[0], "Memory allocation failed: Attempting to allocate 4611686018427387904 bytes\n");
    // new of size 0 still gives a unique block.
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
}

TEST_F(MemoryManagerTest, ReallocKeepsSameSizedBlocksAndMovesContentOtherwise)
{
    MemoryManager_EnablePools();
    // Same recorded size or same class size: the block stays.
    void* t = MemoryManager_AllocRaw(1000);
    EXPECT_EQ(MemoryManager_Realloc(t, 1000, __FILE__, __LINE__, false), t);
    void* s = MemoryManager_AllocRaw(20);
    EXPECT_EQ(MemoryManager_Realloc(s, 32, __FILE__, __LINE__, false), s);
    // Size 0 frees and gives null; null allocates.
    EXPECT_EQ(MemoryManager_Realloc(t, 0, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(MemoryManager_Realloc(s, 0, __FILE__, __LINE__, false), nullptr);
    void* n = MemoryManager_Realloc(nullptr, 700, __FILE__, __LINE__, true);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(HeaderOf(n)->size, 700u);

    // Content survives moves between pooled and tracked blocks; growing with
    // the zero flag leaves the new bytes zero.
    const uint64_t steps[] = {700, 10, 100, 512, 513, 16384, 20000, 64, 3};
    auto* p = static_cast<unsigned char*>(n);
    for (uint64_t i = 0; i < 700; ++i) p[i] = static_cast<unsigned char>(i * 7);
    uint64_t cur = 700, kept = 700;
    for (uint64_t next : steps) {
        SCOPED_TRACE(next);
        p = static_cast<unsigned char*>(MemoryManager_Realloc(p, next, __FILE__, __LINE__, true));
        ASSERT_NE(p, nullptr);
        kept = std::min(kept, next);
        for (uint64_t i = 0; i < kept; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7)) << i;
        for (uint64_t i = std::max(kept, cur); i < next; ++i) ASSERT_EQ(p[i], 0) << i;
        for (uint64_t i = kept; i < next; ++i) p[i] = 0;
        cur = next;
    }
    MemoryManager_Free(p);
    EXPECT_TRUE(g_failures.empty());
}

// Tracked blocks resized to other tracked sizes go through the C heap's own
// resize: contents, the zeroed tail, the header and the figures must come out
// as they would from a fresh block.
TEST_F(MemoryManagerTest, TrackedResizesKeepContentZeroTheTailAndMoveTheFigures)
{
    MemoryManager_EnablePools();
    struct Case { uint64_t from, to; bool clear; };
    const Case cases[] = {
        {1000, 5000, true},          // small heap block grows
        {600, 700, false},           // grows without the flag: old bytes only are checked
        {200000, 3000000, true},     // a block of its own mapping grows
        {5000, 600, true},           // shrinks: nothing to zero
        {3000000, 1000, false},
        {16383, 16385, true},        // around the 16384 class, both sides tracked
    };
    for (const Case& c : cases) {
        const auto before = MemoryManager_TrackedFigures();
        auto* p = static_cast<unsigned char*>(MemoryManager_AllocRaw(c.from));
        ASSERT_NE(p, nullptr);
        for (uint64_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 13 + 1);
        auto* q = static_cast<unsigned char*>(MemoryManager_Realloc(p, c.to, __FILE__, __LINE__, c.clear));
        const auto after = MemoryManager_TrackedFigures();
        ASSERT_NE(q, nullptr) << c.from << " -> " << c.to;
        EXPECT_EQ(after.blocks, before.blocks + 1) << c.from << " -> " << c.to;
        EXPECT_EQ(after.bytes, before.bytes + int64_t(c.to)) << c.from << " -> " << c.to;
        EXPECT_GE(after.peak, after.bytes);
        EXPECT_GE(after.peak, before.bytes + int64_t(std::max(c.from, c.to)));
        EXPECT_EQ(HeaderOf(q)->size, uint32_t(c.to));
        EXPECT_EQ(HeaderOf(q)->guard1, 0xDEADC0DEu);
        EXPECT_EQ(HeaderOf(q)->guard2, 0xBAADB00Bu);
        const uint64_t kept = std::min(c.from, c.to);
        uint64_t wrong = 0;
        for (uint64_t i = 0; i < kept; ++i) wrong += q[i] != static_cast<unsigned char>(i * 13 + 1);
        EXPECT_EQ(wrong, 0u) << c.from << " -> " << c.to;
        if (c.clear) {
            uint64_t dirty = 0;
            for (uint64_t i = kept; i < c.to; ++i) dirty += q[i] != 0;
            EXPECT_EQ(dirty, 0u) << c.from << " -> " << c.to;
        }
        // The whole new size is writable (ASan checks the bounds).
        std::memset(q, 0x5A, c.to);

        // The dump sees the resized block: under the sanitizers its used figure
        // is the tracked bytes, otherwise the C heap's, which holds them too.
        std::pair<int64_t, int64_t> usedPeak{0, 0};
        MemoryManager_DumpUsage([](void* u, const char* name, int64_t v) {
            auto* f = static_cast<std::pair<int64_t, int64_t>*>(u);
            if (std::strcmp(name, "totalUsed") == 0) f->first = v;
            if (std::strcmp(name, "peakUsage") == 0) f->second = v;
        }, &usedPeak, true);
        EXPECT_GE(usedPeak.second, usedPeak.first);
        if (c.to >= 100000) {
            EXPECT_GE(usedPeak.first, int64_t(c.to));
        }

        MemoryManager_Free(q);
        const auto freed = MemoryManager_TrackedFigures();
        EXPECT_EQ(freed.blocks, before.blocks);
        EXPECT_EQ(freed.bytes, before.bytes);
    }
    EXPECT_TRUE(g_failures.empty()) << g_failures[0];
}

#if !defined(VANTOR_SANITIZED)
// A resize the C heap refuses: the block and the figures are as before.
// (The sanitizers' allocators stop the process on such requests instead.)
TEST_F(MemoryManagerTest, ARefusedTrackedResizeLeavesTheBlockAndFigures)
{
    MemoryManager_EnablePools();
    auto* old = static_cast<char*>(MemoryManager_AllocRaw(3000));
    std::strcpy(old, "still here");
    const auto before = MemoryManager_TrackedFigures();
    EXPECT_EQ(MemoryManager_Realloc(old, uint64_t(1) << 46, __FILE__, __LINE__, false), nullptr);
    const auto after = MemoryManager_TrackedFigures();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_STREQ(old, "still here");
    EXPECT_EQ(HeaderOf(old)->size, 3000u);
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_EQ(g_failures[0], "Memory allocation failed: Attempting to allocate 70368744177664 bytes\n");
    // Still known to the manager: a further resize and the free work.
    old = static_cast<char*>(MemoryManager_Realloc(old, 9000, __FILE__, __LINE__, false));
    ASSERT_NE(old, nullptr);
    EXPECT_STREQ(old, "still here");
    MemoryManager_Free(old);
    EXPECT_EQ(MemoryManager_TrackedFigures().bytes, before.bytes - 3000);
}
#endif

// Threads resize tracked blocks of their own and blocks other threads handed
// them, so the live set sees entries leave and return concurrently with
// allocations that may take the addresses just given up. While the threads
// run, only tracked blocks are made (every list is reserved large), so no
// pool carves a chunk and the tracked figures must come back exactly.
TEST_F(MemoryManagerTest, TrackedResizesFromManyThreads)
{
    MemoryManager_EnablePools();
    constexpr int kRounds = ThreadRounds(1500, 8000);
    constexpr size_t kMostBlocks = size_t(kThreads) * kRounds;
    const uint64_t sizes[] = {513, 600, 1000, 4000, 16383, 16385, 40000, 150000, 700000};
    struct Block { unsigned char* p; uint64_t n; unsigned char tag; };
    struct Handoff { std::mutex lock; std::vector<Block> items; };
    std::atomic<int> bad{0};
    std::atomic<bool> go{false};
    std::array<Handoff, kThreads> handoff;
    for (Handoff& h : handoff) h.items.reserve(kMostBlocks);
    auto intact = [&](const Block& b) {
        for (uint64_t i = 0; i < b.n; i += 61)
            if (b.p[i] != b.tag) return false;
        return b.p[b.n - 1] == b.tag;
    };
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            std::mt19937 rng(777 + t);
            std::vector<Block> live;
            live.reserve(kMostBlocks);
            for (int r = 0; r < kRounds; ++r) {
                const uint64_t n = sizes[rng() % std::size(sizes)];
                const unsigned op = rng() % 8;
                if (live.size() < 4 || op == 0) {
                    Block b{static_cast<unsigned char*>(MemoryManager_AllocRaw(n)), n,
                            static_cast<unsigned char>(rng() | 1)};
                    if (!b.p) { bad.fetch_add(1); continue; }
                    std::memset(b.p, b.tag, n);
                    live.push_back(b);
                    continue;
                }
                const size_t k = rng() % live.size();
                Block& b = live[k];
                if (!intact(b)) bad.fetch_add(1);
                if (op <= 5) {
                    const bool clear = op & 1;
                    auto* q = static_cast<unsigned char*>(MemoryManager_Realloc(b.p, n, __FILE__, __LINE__, clear));
                    if (!q) { bad.fetch_add(1); continue; }
                    for (uint64_t i = b.n; clear && i < n; i += 61)
                        if (q[i] != 0) { bad.fetch_add(1); break; }
                    if (n > b.n) std::memset(q + b.n, b.tag, n - b.n);
                    b.p = q;
                    b.n = n;
                } else {
                    Block gone = b;
                    b = live.back();
                    live.pop_back();
                    if (op == 6) {
                        std::lock_guard<std::mutex> g(handoff[(t + 1) % kThreads].lock);
                        handoff[(t + 1) % kThreads].items.push_back(gone);
                    } else {
                        MemoryManager_Free(gone.p);
                    }
                }
                if ((r & 31) == 0) {
                    std::lock_guard<std::mutex> g(handoff[t].lock);
                    live.insert(live.end(), handoff[t].items.begin(), handoff[t].items.end());
                    handoff[t].items.clear();
                }
            }
            for (Block& b : live) {
                if (!intact(b)) bad.fetch_add(1);
                MemoryManager_Free(b.p);
            }
        });
    }
    const auto before = MemoryManager_TrackedFigures();
    go.store(true);
    for (auto& th : threads) th.join();
    for (auto& h : handoff)
        for (Block& b : h.items) {
            if (!intact(b)) bad.fetch_add(1);
            MemoryManager_Free(b.p);
        }
    const auto after = MemoryManager_TrackedFigures();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_TRUE(g_failures.empty()) << g_failures[0];
}

TEST_F(MemoryManagerTest, FailedAllocationsReportAndKeepTheOldBlock)
{
    MemoryManager_EnablePools();
    const uint64_t huge = UINT64_MAX - 8;   // cannot carry a header: fails before the C heap is asked
    EXPECT_EQ(MemoryManager_Alloc(huge, __FILE__, __LINE__, false), nullptr);
    EXPECT_TRUE(g_failures.empty()) << "the raw entry reports nothing";

    EXPECT_EQ(MemoryManager_AllocFlag(huge, __FILE__, __LINE__, false), nullptr);
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_EQ(g_failures[0], "Memory allocation failed: Attempting to allocate 18446744073709551607 bytes\n");
    ASSERT_FALSE(g_printed.empty()) << "the usage figures are printed before the report";
    EXPECT_EQ(g_printed[0].rfind("Total memory used = ", 0), 0u) << g_printed[0];

    // Beyond the address space: refused without asking the C heap.
    EXPECT_EQ(MemoryManager_AllocFlag(uint64_t(1) << 62, __FILE__, __LINE__, true), nullptr);
    ASSERT_EQ(g_failures.size(), 2u);
    EXPECT_EQ(g_failures[1], "Memory allocation failed: Attempting to allocate 4611686018427387904 bytes\n");
    g_failures.clear();
    g_failures.Add("placeholder\n");

    auto* old = static_cast<char*>(MemoryManager_AllocRaw(3000));
    std::strcpy(old, "still here");
    EXPECT_EQ(MemoryManager_Realloc(old, huge, __FILE__, __LINE__, false), nullptr);
    EXPECT_STREQ(old, "still here");
    EXPECT_EQ(g_failures.size(), 2u);
    MemoryManager_Free(old);
}

TEST_F(MemoryManagerTest, CallocChecksTheProductAndZeroFills)
{
    MemoryManager_EnablePools();
    EXPECT_EQ(MemoryManager_Calloc(0, 16), nullptr);
    EXPECT_EQ(MemoryManager_Calloc(16, 0), nullptr);
    EXPECT_TRUE(g_failures.empty()) << "a zero product is not a failure";

    // 2^33 x 2^31 wraps to 0 in 64 bits; it must fail, not hand out a block.
    EXPECT_EQ(MemoryManager_Calloc(uint64_t(1) << 33, uint64_t(1) << 31), nullptr);
    EXPECT_EQ(MemoryManager_Calloc(UINT64_MAX / 3, 4), nullptr);
    ASSERT_EQ(g_failures.size(), 2u);
    EXPECT_EQ(g_failures[0].rfind("Memory allocation failed: Attempting to allocate ", 0), 0u);

    for (auto [count, size] : {std::pair<uint64_t, uint64_t>{3, 8}, {100, 40}, {2, 8192}}) {
        auto* dirty = static_cast<unsigned char*>(MemoryManager_AllocRaw(count * size));
        std::memset(dirty, 0xEE, count * size);
        MemoryManager_Free(dirty);
        auto* p = static_cast<unsigned char*>(MemoryManager_Calloc(count, size));
        ASSERT_NE(p, nullptr);
        for (uint64_t i = 0; i < count * size; ++i) ASSERT_EQ(p[i], 0);
        MemoryManager_Free(p);
    }
    char* dup = MemoryManager_StrDup("guard words");
    EXPECT_STREQ(dup, "guard words");
    MemoryManager_Free(dup);
}

TEST_F(MemoryManagerTest, BlocksFromTheCHeapAreHandedToFree)
{
    auto before = MemoryManager_TrackedFigures();
    void* p = std::malloc(100);
    void* q = std::malloc(5000);
    MemoryManager_Free(p);   // a leak or a bad free here shows under the sanitizers
    MemoryManager_Free(q);
    MemoryManager_Free(nullptr);
    auto after = MemoryManager_TrackedFigures();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_TRUE(g_failures.empty());
}

TEST_F(MemoryManagerTest, DamagedGuardWordsAreReportedAndTheBlockStillFreedWhole)
{
    auto before = MemoryManager_TrackedFigures();
    auto* p = static_cast<unsigned char*>(MemoryManager_AllocRaw(2000));
    p[-32 + 12] ^= 0xFF;   // an underrun into guard 1
    EXPECT_NE(MemoryManager_Realloc(p, 2000, __FILE__, __LINE__, false), nullptr);
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_NE(g_failures[0].find("damaged guard words"), std::string::npos) << g_failures[0];
    MemoryManager_Free(p);   // freed at its true start (a bad free would show under ASan)
    ASSERT_EQ(g_failures.size(), 2u);
    EXPECT_NE(g_failures[1].find("damaged guard words"), std::string::npos);
    EXPECT_EQ(g_debug.size(), 2u) << "the debug channel hears it too";
    auto after = MemoryManager_TrackedFigures();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
}

TEST_F(MemoryManagerTest, AnAddressInsideAPoolBlockIsRefused)
{
    MemoryManager_EnablePools();
    auto* p = static_cast<char*>(MemoryManager_AllocRaw(64));
    MemoryManager_Free(p + 8);
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_NE(g_failures[0].find("not a block"), std::string::npos);
    std::memset(p, 1, 64);   // the block is still ours
    MemoryManager_Free(p);
    EXPECT_TRUE(MemoryManager_ValidatePools());
}

TEST_F(MemoryManagerTest, ReallocOfABlockNotOursStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MemoryManagerHooks hooks = MemoryManager_GetHooks();
    hooks.debug = nullptr;   // the default writes to stderr
    MemoryManager_SetHooks(&hooks);
    void* foreign = std::malloc(64);
    EXPECT_DEATH(MemoryManager_Realloc(foreign, 128, __FILE__, __LINE__, false),
                 "Why are we reallocing a block that we didn't alloc\\?!");
    std::free(foreign);
}

TEST_F(MemoryManagerTest, AlignedBlocksAreRecognisedByFreeAndRealloc)
{
    MemoryManager_EnablePools();
    for (uint64_t n = 8; n <= 512; n *= 2) MemoryManager_Free(MemoryManager_AllocRaw(n));   // chunks first
    auto before = MemoryManager_TrackedFigures();
    for (auto [size, align] : {std::pair<uint64_t, uint64_t>{100, 64}, {1000, 256}, {5000, 4096}, {40, 32}}) {
        SCOPED_TRACE(size);
        auto* p = static_cast<unsigned char*>(MemoryManager_AllocAligned(size, align, true));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(uintptr_t(p) % align, 0u);
        for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0);
        for (uint64_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i);
        if (!MemoryManager_FindSubAllocator(p)) {
            const uint32_t* w = reinterpret_cast<const uint32_t*>(p);
            if (w[-2] == 0x1234ABCDu) {
                EXPECT_NE(w[-1] & 0x80000000u, 0u);
            }
        }
        auto* q = static_cast<unsigned char*>(MemoryManager_Realloc(p, size * 2, __FILE__, __LINE__, false));
        ASSERT_NE(q, nullptr);
        for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i));
        MemoryManager_Free(q);
        MemoryManager_Free(MemoryManager_AllocAligned(size, align, false));
    }
    struct alignas(128) Wide { char c[200]; };
    auto* w = new Wide;
    EXPECT_EQ(uintptr_t(w) % 128, 0u);
    delete w;
    auto after = MemoryManager_TrackedFigures();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_TRUE(g_failures.empty());
}

void CollectFigure(void* user, const char* name, int64_t value)
{
    static_cast<std::vector<std::pair<std::string, int64_t>>*>(user)->emplace_back(name, value);
}

TEST_F(MemoryManagerTest, DumpUsageReportsNonZeroFiguresInOrder)
{
    MemoryManager_EnablePools();
    void* keep = MemoryManager_AllocRaw(100000);
    void* pooled = MemoryManager_AllocRaw(48);
    MemoryManager_Free(pooled);   // at least one free pooled block
    std::vector<std::pair<std::string, int64_t>> got;
    MemoryManager_DumpUsage(CollectFigure, &got, true);
    EXPECT_TRUE(g_printed.empty()) << "quiet prints nothing";
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, "totalUsed");
    EXPECT_EQ(got[1].first, "free");
    EXPECT_EQ(got[2].first, "peakUsage");
    EXPECT_GE(got[0].second, 100000);
    EXPECT_GE(got[1].second, 64);
    EXPECT_GE(got[2].second, got[0].second);

    MemoryManager_DumpUsage(nullptr, nullptr, false);
    ASSERT_EQ(g_printed.size(), 3u);
    char expect[256];
    std::snprintf(expect, sizeof expect, "Total memory used = %lld (0x%08llx) bytes ",
                  static_cast<long long>(got[0].second), static_cast<unsigned long long>(got[0].second));
    // The figure may have moved by the vector's own growth; compare the form.
    EXPECT_EQ(g_printed[0].rfind("Total memory used = ", 0), 0u);
    EXPECT_EQ(g_printed[1].rfind("Free memory = ", 0), 0u);
    EXPECT_EQ(g_printed[2].rfind("Peak memory used = ", 0), 0u);
    EXPECT_NE(g_printed[0].find("MB\n"), std::string::npos);
    (void)expect;
    MemoryManager_Free(keep);
}

TEST_F(MemoryManagerTest, PoolFiguresFollowBlocksInAndOut)
{
    MemoryManager_EnablePools();
    int64_t inUse0, free0, inUse1, free1;
    void* warm = MemoryManager_AllocRaw(200);   // makes sure the class has a chunk
    ASSERT_TRUE(MemoryManager_PoolFigures(256, &inUse0, &free0));
    void* p = MemoryManager_AllocRaw(200);
    ASSERT_TRUE(MemoryManager_PoolFigures(256, &inUse1, &free1));
    EXPECT_EQ(inUse1, inUse0 + 1);
    EXPECT_EQ(free1 + inUse1, free0 + inUse0);
    MemoryManager_Free(p);
    MemoryManager_Free(warm);
    ASSERT_TRUE(MemoryManager_PoolFigures(256, &inUse1, &free1));
    EXPECT_EQ(inUse1, inUse0 - 1);
    EXPECT_FALSE(MemoryManager_PoolFigures(24, &inUse1, &free1));
}

#ifdef TEST_ASAN
TEST_F(MemoryManagerTest, FreedPoolBlocksArePoisoned)
{
    MemoryManager_EnablePools();
    for (uint64_t size : {8, 100, 512, 16384}) {
        void* p = MemoryManager_AllocRaw(size);
        EXPECT_FALSE(__asan_address_is_poisoned(p));
        MemoryManager_Free(p);
        EXPECT_TRUE(__asan_address_is_poisoned(p)) << size;
        EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(p) + size - 1)) << size;
    }
    // A second free of the same pooled block is caught instead of corrupting the list.
    void* p = MemoryManager_AllocRaw(40);
    MemoryManager_Free(p);
    MemoryManager_Free(p);
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_NE(g_failures[0].find("freed twice"), std::string::npos);
    EXPECT_TRUE(MemoryManager_ValidatePools());
}
#endif

// A thread's block cache goes back to the pools when the thread ends; blocks
// freed or taken even later (by thread-local destructors that run after it)
// go straight to and from the pools.
struct LateUser {
    void* block = nullptr;
    bool* done = nullptr;
    ~LateUser()
    {
        MemoryManager_Free(block);
        void* again = MemoryManager_AllocRaw(64);
        *done = again != nullptr;
        MemoryManager_Free(again);
    }
};

TEST_F(MemoryManagerTest, ThreadCachesReturnTheirBlocksWhenTheThreadEnds)
{
    MemoryManager_EnablePools();
    MemoryManager_Free(MemoryManager_AllocRaw(64));
    int64_t inUse0, free0, inUse1, free1;
    ASSERT_TRUE(MemoryManager_PoolFigures(64, &inUse0, &free0));
    bool lateDone = false;
    std::thread([&] {
        thread_local LateUser late;        // constructed first, so destroyed after the cache
        late.done = &lateDone;
        std::vector<void*> blocks;
        for (int i = 0; i < 300; ++i) blocks.push_back(MemoryManager_AllocRaw(50));
        for (size_t i = 1; i < blocks.size(); ++i) MemoryManager_Free(blocks[i]);
        late.block = blocks[0];
    }).join();
    EXPECT_TRUE(lateDone);
    ASSERT_TRUE(MemoryManager_PoolFigures(64, &inUse1, &free1));
    EXPECT_EQ(inUse1, inUse0);
    EXPECT_GE(inUse1 + free1, inUse0 + free0);
    EXPECT_TRUE(MemoryManager_ValidatePools());
}

// Lists that one thread's cache spills are handed whole to another thread's
// refills: the second thread gets back exactly the blocks the first freed, no
// new chunk is carved, and the pool's lists and figures stay whole.
TEST_F(MemoryManagerTest, SpilledListsPassWholeToAnotherThreadsRefills)
{
    MemoryManager_EnablePools();
    constexpr int kBlocks = 3000;                 // class 256: many spills of 64
    std::vector<void*> blocks(kBlocks);
    std::thread([&] {
        for (void*& b : blocks) b = MemoryManager_AllocRaw(200);
    }).join();
    int64_t inUse0, free0, inUse1, free1;
    ASSERT_TRUE(MemoryManager_PoolFigures(256, &inUse0, &free0));
    std::thread([&] {
        for (void* b : blocks) MemoryManager_Free(b);
    }).join();
    EXPECT_TRUE(MemoryManager_ValidatePools());
    std::set<void*> freed(blocks.begin(), blocks.end());
    std::vector<void*> again;
    std::thread([&] {
        for (int i = 0; i < kBlocks; ++i) again.push_back(MemoryManager_AllocRaw(200));
    }).join();
    ASSERT_TRUE(MemoryManager_PoolFigures(256, &inUse1, &free1));
    EXPECT_EQ(inUse1 + free1, inUse0 + free0);    // nothing carved, nothing lost
    EXPECT_EQ(inUse1, inUse0);
    int reused = 0;
    for (void* b : again) reused += freed.count(b) > 0;
    EXPECT_EQ(reused, kBlocks);
    EXPECT_EQ(std::set<void*>(again.begin(), again.end()).size(), size_t(kBlocks));
    for (void* b : again) MemoryManager_Free(b);
    EXPECT_TRUE(MemoryManager_ValidatePools());
}

// A burst half as large as its class's cache, freed and taken again, stays
// within the thread: another thread allocating meanwhile gets none of those blocks,
// and the next burst gets exactly them back. (With caches too small for the
// burst, the blocks went back through the shared pool and other threads took
// them.)
TEST_F(MemoryManagerTest, EachClassKeepsABurstOfHalfItsCacheInTheThread)
{
    MemoryManager_EnablePools();
    const struct { uint64_t size; int burst; } cases[] = {
        {8, 256}, {16, 256}, {32, 128}, {64, 128}, {100, 64}, {256, 64}, {400, 32}, {16384, 32},
    };
    for (const auto& c : cases) {
        // Filled in place: the threads allocate nothing but the blocks.
        std::vector<void*> warm(size_t(c.burst)), kept(size_t(c.burst)), taken(size_t(c.burst)), others(size_t(c.burst));
        std::thread([&] {
            auto burst = [&](std::vector<void*>& into) {
                for (void*& b : into) {
                    b = MemoryManager_AllocRaw(c.size);
                    std::memset(b, 0x5A, c.size);
                }
                for (void* b : into) MemoryManager_Free(b);
            };
            burst(warm);      // the first burst fills the cache from the pool
            burst(kept);
            std::thread([&] {
                for (void*& b : others) b = MemoryManager_AllocRaw(c.size);
                for (void* b : others) MemoryManager_Free(b);
            }).join();
            burst(taken);
        }).join();
        const std::set<void*> keptSet(kept.begin(), kept.end());
        EXPECT_EQ(keptSet.size(), size_t(c.burst)) << c.size;
        EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()), keptSet) << c.size;
        int shared = 0;
        for (void* b : others) shared += keptSet.count(b) > 0;
        EXPECT_EQ(shared, 0) << c.size;
    }
    EXPECT_TRUE(MemoryManager_ValidatePools());
}

// Blocks one thread allocated and another freed, far more than a cache holds:
// the freeing thread spills them in lists, its cache goes back when it ends,
// and a third thread's refills take exactly those blocks again, carving
// nothing.
TEST_F(MemoryManagerTest, BlocksFreedOnAnotherThreadComeBackWholeThroughSpills)
{
    MemoryManager_EnablePools();
    const struct { uint64_t size, cls; int blocks; } cases[] = {{16384, 16384, 300}, {16384, 16384, 97}, {400, 512, 1000}, {8, 8, 5000}};
    for (const auto& c : cases) {
        std::vector<void*> blocks(size_t(c.blocks));
        std::thread([&] {
            for (size_t i = 0; i < blocks.size(); ++i) {
                blocks[i] = MemoryManager_AllocRaw(c.size);
                std::memset(blocks[i], int(i & 0xFF), c.size);
            }
        }).join();
        ASSERT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
        int64_t inUse0, free0, inUse1, free1;
        ASSERT_TRUE(MemoryManager_PoolFigures(c.cls, &inUse0, &free0));
        std::thread([&] {
            for (size_t i = 0; i < blocks.size(); ++i) {
                ASSERT_EQ(static_cast<unsigned char*>(blocks[i])[c.size - 1], i & 0xFF);
                MemoryManager_Free(blocks[i]);
            }
        }).join();
        EXPECT_TRUE(MemoryManager_ValidatePools());
        ASSERT_TRUE(MemoryManager_PoolFigures(c.cls, &inUse1, &free1));
        EXPECT_EQ(inUse1, inUse0 - c.blocks) << c.size;
        std::vector<void*> again;
        again.reserve(blocks.size());
        std::thread([&] {
            for (int i = 0; i < c.blocks; ++i) again.push_back(MemoryManager_AllocRaw(c.size));
        }).join();
        ASSERT_TRUE(MemoryManager_PoolFigures(c.cls, &inUse1, &free1));
        EXPECT_EQ(inUse1, inUse0) << c.size;
        EXPECT_EQ(inUse1 + free1, inUse0 + free0) << c.size;
        EXPECT_EQ(std::set<void*>(again.begin(), again.end()), std::set<void*>(blocks.begin(), blocks.end())) << c.size;
        for (void* b : again) MemoryManager_Free(b);
    }
    EXPECT_TRUE(MemoryManager_ValidatePools());
}

// Threads take 16 KiB blocks in bursts larger than their caches (so every
// burst refills from the pool and spills back), write them whole, and pass a
// share to a neighbour who checks and frees them: no block is handed to two
// owners, none loses its content, and the class's figures come back.
TEST_F(MemoryManagerTest, LargeBlockBurstsOnManyThreadsRefillAndSpillSafely)
{
    MemoryManager_EnablePools();
    constexpr int kRounds = ThreadRounds(20, 150), kBurst = 100;
    int64_t inUseBefore, inUseAfter, unused;
    MemoryManager_PoolFigures(16384, &inUseBefore, &unused);
    std::atomic<int> bad{0};
    struct Handoff { std::mutex lock; std::vector<std::pair<uint64_t*, uint64_t>> items; };
    std::vector<Handoff> handoff(kThreads);
    auto check = [&](uint64_t* p, uint64_t tag) {
        for (size_t i = 0; i < 16384 / 8; i += 61)
            if (p[i] != tag) { bad.fetch_add(1); return; }
        MemoryManager_Free(p);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<std::pair<uint64_t*, uint64_t>> blocks;
            for (int r = 0; r < kRounds; ++r) {
                for (int i = 0; i < kBurst; ++i) {
                    auto* p = static_cast<uint64_t*>(MemoryManager_AllocRaw(16384));
                    const uint64_t tag = uint64_t(t) << 32 | uint64_t(r * kBurst + i);
                    for (size_t k = 0; k < 16384 / 8; ++k) p[k] = tag;
                    blocks.emplace_back(p, tag);
                }
                {
                    std::lock_guard<std::mutex> g(handoff[(t + 1) % kThreads].lock);
                    for (int i = 0; i < kBurst / 4; ++i) {
                        handoff[(t + 1) % kThreads].items.push_back(blocks.back());
                        blocks.pop_back();
                    }
                }
                for (auto [p, tag] : blocks) check(p, tag);
                blocks.clear();
                std::vector<std::pair<uint64_t*, uint64_t>> mine;
                {
                    std::lock_guard<std::mutex> g(handoff[t].lock);
                    mine.swap(handoff[t].items);
                }
                for (auto [p, tag] : mine) check(p, tag);
            }
        });
    for (auto& th : threads) th.join();
    for (auto& h : handoff)
        for (auto [p, tag] : h.items) check(p, tag);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(MemoryManager_ValidatePools());
    MemoryManager_PoolFigures(16384, &inUseAfter, &unused);
    EXPECT_EQ(inUseAfter, inUseBefore);
    EXPECT_TRUE(g_failures.empty());
}

// Threads allocate, fill, check and free blocks of every kind, and hand some
// blocks to a neighbour to free, so pooled blocks cross thread caches.
TEST_F(MemoryManagerTest, ManyThreadsAllocateAndFreeConcurrently)
{
    MemoryManager_EnablePools();
    constexpr int kRounds = ThreadRounds(6000, 40000);
    const uint64_t sizes[] = {1, 8, 13, 16, 24, 32, 50, 64, 100, 128, 200, 256, 400, 512, 600, 4000, 16384, 17000};
    struct Handoff { std::mutex lock; std::vector<std::pair<unsigned char*, uint64_t>> items; };
    const uint64_t classes[] = {8, 16, 32, 64, 128, 256, 512, 16384};
    int64_t inUseBefore[8], inUseAfter[8], unused;
    for (int c = 0; c < 8; ++c) MemoryManager_PoolFigures(classes[c], &inUseBefore[c], &unused);
    std::atomic<int> bad{0};
    {
    std::vector<Handoff> handoff(kThreads);
    auto check = [&](unsigned char* p, uint64_t n, unsigned char tag) {
        for (uint64_t i = 0; i < n; i += 7)
            if (p[i] != tag) { bad.fetch_add(1); return; }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(1234 + t);
            std::vector<std::pair<unsigned char*, uint64_t>> live;
            for (int r = 0; r < kRounds; ++r) {
                uint64_t n = sizes[rng() % std::size(sizes)];
                auto* p = static_cast<unsigned char*>(MemoryManager_AllocFlag(n, __FILE__, __LINE__, (r & 1) != 0));
                if (!p) { bad.fetch_add(1); continue; }
                std::memset(p, n & 0xFF, n);
                live.emplace_back(p, n);
                if (live.size() > 64 || (rng() & 3) == 0) {
                    size_t k = rng() % live.size();
                    auto [q, m] = live[k];
                    live[k] = live.back();
                    live.pop_back();
                    check(q, m, m & 0xFF);
                    if (rng() & 1) {
                        Handoff& h = handoff[(t + 1) % kThreads];
                        std::lock_guard<std::mutex> g(h.lock);
                        h.items.emplace_back(q, m);
                    } else if (rng() & 1) {
                        q = static_cast<unsigned char*>(MemoryManager_Realloc(q, m * 2, __FILE__, __LINE__, false));
                        check(q, m, m & 0xFF);
                        MemoryManager_Free(q);
                    } else {
                        MemoryManager_Free(q);
                    }
                }
                if ((r & 63) == 0) {
                    std::vector<std::pair<unsigned char*, uint64_t>> mine;
                    {
                        std::lock_guard<std::mutex> g(handoff[t].lock);
                        mine.swap(handoff[t].items);
                    }
                    for (auto [q, m] : mine) { check(q, m, m & 0xFF); MemoryManager_Free(q); }
                }
            }
            for (auto [q, m] : live) { check(q, m, m & 0xFF); MemoryManager_Free(q); }
        });
    }
    for (auto& th : threads) th.join();
    for (auto& h : handoff)
        for (auto [q, m] : h.items) { check(q, m, m & 0xFF); MemoryManager_Free(q); }
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(MemoryManager_ValidatePools());
    // Every block went back, including those parked in the exited threads' caches.
    for (int c = 0; c < 8; ++c) {
        MemoryManager_PoolFigures(classes[c], &inUseAfter[c], &unused);
        EXPECT_EQ(inUseAfter[c], inUseBefore[c]) << classes[c];
    }
    EXPECT_TRUE(g_failures.empty());
}

} // namespace

// Large blocks ask for 2 MB pages over the runs they cover (a fresh block's
// first touch would otherwise fault once per 4 KB page).
// The kernel shows the advice as the "hg" flag of the mapping holding them.
TEST_F(MemoryManagerTest, LargeBlocksAreAdvisedForLargePages)
{
    const auto advised = [](const void* p) {
        FILE* f = std::fopen("/proc/self/smaps", "r");
        if (!f) return std::string("no smaps");
        char line[512];
        bool inside = false;
        std::string flags;
        while (std::fgets(line, sizeof line, f)) {
            unsigned long lo, hi;
            if (std::sscanf(line, "%lx-%lx ", &lo, &hi) == 2)   // a mapping's first line
                inside = uintptr_t(p) >= lo && uintptr_t(p) < hi;
            else if (inside && std::strncmp(line, "VmFlags:", 8) == 0)
                flags = line;
        }
        std::fclose(f);
        return flags;
    };
    const uint64_t big = uint64_t(16) << 20;
    auto* block = static_cast<unsigned char*>(MemoryManager_Alloc(big, __FILE__, __LINE__, false));
    ASSERT_NE(block, nullptr);
    unsigned char* middle = block + big / 2;   // inside a whole 2 MB run
    EXPECT_NE(advised(middle).find(" hg"), std::string::npos) << advised(middle);
    // Growing a block into a large one advises the grown block.
    void* small = MemoryManager_Alloc(uint64_t(1) << 20, __FILE__, __LINE__, false);
    ASSERT_NE(small, nullptr);
    auto* grown = static_cast<unsigned char*>(MemoryManager_Realloc(small, big * 2, __FILE__, __LINE__, false));
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(advised(grown + big).find(" hg"), std::string::npos);
    MemoryManager_Free(block);
    MemoryManager_Free(grown);
}
