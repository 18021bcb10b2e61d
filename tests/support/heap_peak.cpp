/*
 * Measures a body's peak heap use through allocation hooks of AddressSanitizer. The hooks keep a
 * running total and its highest value in shared atomics, and do nothing unless g_counting is set.
 * Without the sanitizer the body still runs, and the result is 0.
 */
#include "tests/support/heap_peak.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__ below.
#define KQ_HEAP_PEAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KQ_HEAP_PEAK_ASAN 1
#endif

#ifdef KQ_HEAP_PEAK_ASAN
// The sanitizer allocator's own interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};

void on_malloc(const volatile void*, size_t size)
{
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    int64_t now = g_current.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) + static_cast<int64_t>(size);
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once this total is stored or another
    // thread has stored one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Called before the block is released, so its size can still be asked for.
void on_free(const volatile void* p)
{
    if (p == nullptr || !g_counting.load(std::memory_order_relaxed))
        return;
    if (__sanitizer_get_ownership(p) == 0)
        return;
    g_current.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

}  // namespace

bool heap_peak_supported() { return true; }

size_t heap_peak_during(const std::function<void()>& body)
{
    // Installed once per process and never removed; a second installation would count each block
    // twice.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    if (!installed)
        return 0;
    // The total starts at 0 and may go negative: freeing an older block of 50 bytes and then
    // allocating 80 gives a peak of 30.
    g_current.store(0);
    g_peak.store(0);
    g_counting.store(true);
    body();
    g_counting.store(false);
    return static_cast<size_t>(std::max<int64_t>(g_peak.load(), 0));
}

#else

bool heap_peak_supported() { return false; }

size_t heap_peak_during(const std::function<void()>& body)
{
    body();
    return 0;
}

#endif
