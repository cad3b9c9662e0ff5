// A growable array of pointers whose entries are dropped through a virtual
// clear operation, so that lists of owned or registered records (the carried
// instances of a room change) can release an entry as it leaves.
#pragma once
#include <cstdint>

class CPointerArray {
public:
    CPointerArray() = default;
    CPointerArray(const CPointerArray&) = delete;
    CPointerArray& operator=(const CPointerArray&) = delete;
    virtual ~CPointerArray();
    // Sets the entry to null when it exists; reports whether it did.
    virtual bool ClearEntry(uint64_t index);

    // Shrinking clears the entries that go; growing adds null entries;
    // 0 frees the block.
    void Resize(uint64_t n);
    // Clears every entry, then frees the block.
    void Clear();

    uint64_t count = 0;
    void** block = nullptr;
};

// A fresh array's initial block: 32 null entries.
void PointerArray_InitDefault(CPointerArray* array);
