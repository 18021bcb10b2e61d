// Counts a benchmark's allocations by interposing the C allocator and the
// global operator new and delete. Include it in exactly one file of a
// benchmark program, built without a sanitizer (which interposes them itself).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

// Set g_counting around the measured stretch; g_allocations counts every
// allocation and release inside it.
inline std::atomic<bool> g_counting{false};
inline std::atomic<long> g_allocations{0};

namespace {

void note()
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t size)
{
    note();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    note();
    return __libc_realloc(p, size);
}
void free(void* p)
{
    if (p != nullptr)
        note();
    __libc_free(p);
}
}

void* operator new(size_t size)
{
    note();
    void* p = __libc_malloc(size != 0 ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete[](void* p) noexcept
{
    free(p);
}
void operator delete(void* p, size_t) noexcept
{
    free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    free(p);
}
