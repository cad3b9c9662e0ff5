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
void* MemoryManager_Calloc(uint64_t count, uint64_t size);
char* MemoryManager_StrDup(const char* text);
// Null block allocates; size 0 frees and returns null; on failure returns null
// and the old block stays valid.
void* MemoryManager_Realloc(void* block, uint64_t size, const char* file, int line, bool clear);
void  MemoryManager_Free(void* block, bool stripeHeld = false);

// Usage figures: with a callback, callback(user, name, value) for each non-zero
// figure ("totalUsed", "free", "peakUsage"); unless quiet, printed on the
// release channel.
typedef void (*MemoryUsageCallback)(void* user, const char* name, int64_t value);
void MemoryManager_DumpUsage(MemoryUsageCallback callback, void* user, bool quiet);

// Start-up switches the size-class pools on; blocks handed out before keep working.
void MemoryManager_EnablePools();
bool MemoryManager_PoolsEnabled();

// Hooks registered by higher rungs at start-up (the memory manager sits below
// the log channels and the script engine's error path):
//  - print: receives each formatted usage line (release channel); default stdout;
//  - fatal: receives the text of a fatal internal error before the process stops;
//  - failure: receives the allocation-failure text; Error_Raise once installed.
typedef void (*MemoryTextHook)(const char* text);
void MemoryManager_SetPrintHook(MemoryTextHook hook);
void MemoryManager_SetDebugHook(MemoryTextHook hook);
void MemoryManager_SetFailureHook(MemoryTextHook hook);

#define MemMgr_Alloc(size)        MemoryManager_AllocFlag((size), __FILE__, __LINE__, true)
#define MemMgr_AllocNoClear(size) MemoryManager_AllocFlag((size), __FILE__, __LINE__, false)
#define MemMgr_Realloc(p, size)   MemoryManager_Realloc((p), (size), __FILE__, __LINE__, true)
#define MemMgr_Free(p)            MemoryManager_Free((p), false)
