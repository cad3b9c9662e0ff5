/*
 * Keeps block and count in step: entries leave through the virtual ClearEntry before their storage
 * is shrunk or freed.
 */
#include "Files/Host/PointerArray.h"

#include "Platform/MemoryManager.h"

CPointerArray::~CPointerArray()
{
    // Entries are not cleared here; a derived class that releases them needs Clear to run before
    // destruction reaches this base.
    if (block) MemMgr_Free(block);
}

bool CPointerArray::ClearEntry(uint64_t index)
{
    if (index >= count || !block) return false;
    block[index] = nullptr;
    return true;
}

void CPointerArray::Resize(uint64_t n)
{
    if (n == count) return;
    // Runs before the reallocation, while the leaving entries are still reachable.
    for (uint64_t i = n; i < count; ++i) ClearEntry(i);
    if (n == 0) {
        if (block) MemMgr_Free(block);
        block = nullptr;
        count = 0;
        return;
    }
    void** grown = static_cast<void**>(MemMgr_Realloc(block, n * sizeof(void*)));
    if (!grown) return;   // the old block and count stay valid
    for (uint64_t i = count; i < n; ++i) grown[i] = nullptr;
    block = grown;
    count = n;
}

void CPointerArray::Clear()
{
    for (uint64_t i = 0; i < count; ++i) ClearEntry(i);
    if (block) MemMgr_Free(block);
    block = nullptr;
    count = 0;
}

void PointerArray_InitDefault(CPointerArray* array)
{
    array->Resize(32);
}
