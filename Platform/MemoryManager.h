// The process-wide allocator. Every module allocates and frees through it,
// directly or through the program's global operator new/delete (which always
// zero-fill). Small requests (up to 512 bytes) and requests of exactly 16384
// bytes come from size-class pools once start-up has enabled them; all other
// requests are tracked blocks on the C heap behind a 32-byte guarded header.
#pragma once
#include <cstddef>
#include <cstdint>

// Raw entry: the block, or null on failure; reports nothing.
void* MemoryManager_Alloc(uint64_t size, const char* file, int line, bool clear);
// Reporting entries: on failure they print the usage figures, then report
// "Memory allocation failed: Attempting to allocate %llu bytes\n" through the
// failure hook (a runtime error once the script engine is up) and return null
// where the hook returns. A size of 0 gives null.
void* MemoryManager_AllocFlag(uint64_t size, const char* file, int line, bool clear);
void* MemoryManager_AllocRaw(uint64_t size);
void* MemoryManager_AllocZeroed(uint64_t size);
// count x size bytes, zero-filled; a product that does not fit in 64 bits is
// reported as an allocation failure; a zero product gives null without a report.
void* MemoryManager_Calloc(uint64_t count, uint64_t size);
char* MemoryManager_StrDup(const char* text);
// Null block allocates; size 0 frees and returns null; on failure returns null
// and the old block stays valid.
void* MemoryManager_Realloc(void* block, uint64_t size, const char* file, int line, bool clear);
// Null is ignored. Blocks the manager never handed out (straight from the C
// heap) are passed to the C runtime's free.
void  MemoryManager_Free(void* block, bool stripeHeld = false);

// A block of at least size bytes aligned to `alignment` (a power of two).
// Above 16 the block is carved from a larger one and marked (0x1234ABCD and the
// distance, right before the returned pointer); MemoryManager_Free and
// MemoryManager_Realloc accept it. Not zero-filled unless `clear`; no report.
void* MemoryManager_AllocAligned(uint64_t size, uint64_t alignment, bool clear);

// Usage figures: with a callback, callback(user, name, value) for each non-zero
// figure ("totalUsed", "free", "peakUsage"); unless quiet, printed on the
// release channel.
typedef void (*MemoryUsageCallback)(void* user, const char* name, int64_t value);
void MemoryManager_DumpUsage(MemoryUsageCallback callback, void* user, bool quiet);

// The three figures behind the dump: bytes of the C heap in use less the bytes
// held in free pooled blocks, those free bytes, and the peak. Free bytes held
// by higher rungs (stack-block pool, free value cells) are not counted.
void MemoryManager_GetStats(int64_t* used, int64_t* freeBytes, int64_t* peak);

// Tracked-block figures (live blocks, their bytes, the peak of those bytes).
struct MemoryTrackedFigures { int64_t blocks, bytes, peak; };
MemoryTrackedFigures MemoryManager_TrackedFigures();
// One size class: blocks handed out to callers and free blocks (including the
// ones parked in per-thread caches). False when no class has that block size.
bool MemoryManager_PoolFigures(uint64_t blockSize, int64_t* inUse, int64_t* freeBlocks);

// Start-up switches the size-class pools on; blocks handed out before keep working.
void MemoryManager_EnablePools();
bool MemoryManager_PoolsEnabled();

// The table of hooks higher rungs register at start-up (the memory manager
// sits below the log channels and the script engine's error path). A null
// entry takes the default:
//  - print: receives each formatted usage line (release channel); default stdout;
//  - debug: receives diagnostic lines (debug channel), including the text of a
//    fatal internal error before the process stops; default stderr;
//  - failure: receives the allocation-failure text and reports of damaged
//    blocks; Error_Raise once installed (it may not return); default stderr;
//  - fatal: called with the text of a fatal internal error (the message box of
//    the fatal paths); the process then aborts.
typedef void (*MemoryTextHook)(const char* text);
struct MemoryManagerHooks {
    MemoryTextHook print = nullptr;
    MemoryTextHook debug = nullptr;
    MemoryTextHook failure = nullptr;
    MemoryTextHook fatal = nullptr;
};
// Replaces the whole table (null: every default). Each rung fills its own
// entries over the table it reads back: the host its channels, the script
// engine the failure path.
void MemoryManager_SetHooks(const MemoryManagerHooks* hooks);
MemoryManagerHooks MemoryManager_GetHooks();

// Internal pieces, visible for the tests and the debug views.
class SubAllocator {
public:
    // Counts the free blocks and checks each lies in one of the pool's chunks;
    // a stray block is reported as heap corruption. True when consistent.
    virtual bool     Validate() = 0;
    virtual uint64_t BlockSize() const = 0;
    virtual bool     Free(void* block) = 0;
protected:
    ~SubAllocator() = default;
};
// A pooled block, or null when the pools are off or no class fits.
void* MemoryManager_PoolAlloc(uint64_t size, bool clear);
// The pool whose chunk holds the address, or null.
SubAllocator* MemoryManager_FindSubAllocator(const void* address);
// Validates every pool; true when all are consistent.
bool MemoryManager_ValidatePools();

#define MemMgr_Alloc(size)        MemoryManager_AllocFlag((size), __FILE__, __LINE__, true)
#define MemMgr_AllocNoClear(size) MemoryManager_AllocFlag((size), __FILE__, __LINE__, false)
#define MemMgr_Realloc(p, size)   MemoryManager_Realloc((p), (size), __FILE__, __LINE__, true)
#define MemMgr_Free(p)            MemoryManager_Free((p), false)
