/*
 * Keeps the largest allocation size in an atomic that the sanitizer's malloc hook updates only
 * while a measurement is open. largest_allocation_in clears it, opens the window, runs the
 * callback and reads the result. Both atomics are shared by the whole process, so measurements
 * must not nest or overlap. Without the hooks the result stays 0.
 */
#include "tests/support/allocation_watch.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KQ_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KQ_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef KQ_ALLOCATION_HOOKS
// The sanitizer runtimes' hook interface (its header does not come with GCC).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};

#ifdef KQ_ALLOCATION_HOOKS
void on_malloc(const volatile void*, size_t size)
{
    if (!watching.load(std::memory_order_relaxed))
        return;
    size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once the stored size is at least as large:
    // with 100 stored, 64 changes nothing and 200 replaces it.
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void on_free(const volatile void*) {}

// The runtime keeps a few hook pairs and none can be taken back: install once.
bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#else
bool installed = false;
#endif

}  // namespace

bool allocation_watch_available() { return installed; }

size_t largest_allocation_in(const std::function<void()>& run)
{
    largest.store(0, std::memory_order_relaxed);
    watching.store(true, std::memory_order_seq_cst);
    run();
    watching.store(false, std::memory_order_seq_cst);
    return largest.load(std::memory_order_relaxed);
}
