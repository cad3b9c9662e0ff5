// Interim pass-through to the C heap; the pooled manager replaces it.
#include "Platform/MemoryManager.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

static MemoryTextHook s_print, s_debug, s_failure;
static bool s_pools;

void* MemoryManager_Alloc(uint64_t size, const char*, int, bool clear)
{
    return clear ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
}
void* MemoryManager_AllocFlag(uint64_t size, const char* f, int l, bool clear)
{
    if (size == 0) return nullptr;
    void* p = MemoryManager_Alloc(size, f, l, clear);
    if (!p && s_failure) {
        char buf[1024];
        std::snprintf(buf, sizeof buf, "Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)size);
        s_failure(buf);
    }
    return p;
}
void* MemoryManager_AllocRaw(uint64_t size) { return MemoryManager_AllocFlag(size, nullptr, 0, false); }
void* MemoryManager_AllocZeroed(uint64_t size) { return MemoryManager_AllocFlag(size, nullptr, 0, true); }
void* MemoryManager_Calloc(uint64_t count, uint64_t size)
{
    if (size && count > UINT64_MAX / size) return nullptr;
    return MemoryManager_AllocZeroed(count * size);
}
char* MemoryManager_StrDup(const char* text)
{
    size_t n = std::strlen(text) + 1;
    char* p = (char*)MemoryManager_AllocZeroed(n);
    if (p) std::memcpy(p, text, n);
    return p;
}
void* MemoryManager_Realloc(void* block, uint64_t size, const char* f, int l, bool clear)
{
    if (!block) return MemoryManager_AllocFlag(size, f, l, clear);
    if (size == 0) { std::free(block); return nullptr; }
    return std::realloc(block, size);
}
void MemoryManager_Free(void* block, bool) { std::free(block); }
void MemoryManager_DumpUsage(MemoryUsageCallback, void*, bool) {}
void MemoryManager_EnablePools() { s_pools = true; }
bool MemoryManager_PoolsEnabled() { return s_pools; }
void MemoryManager_SetPrintHook(MemoryTextHook h) { s_print = h; }
void MemoryManager_SetDebugHook(MemoryTextHook h) { s_debug = h; }
void MemoryManager_SetFailureHook(MemoryTextHook h) { s_failure = h; }
