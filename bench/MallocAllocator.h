// The program replaces the global operator new with its memory manager; the
// standard containers of a comparison allocate from the C library instead,
// as they would in a program of their own.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <new>

template <typename T>
struct MallocAllocator {
    using value_type = T;
    MallocAllocator() = default;
    template <typename U> MallocAllocator(const MallocAllocator<U>&) {}
    T* allocate(size_t n)
    {
        void* p = std::malloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <typename U> bool operator==(const MallocAllocator<U>&) const { return true; }
};
