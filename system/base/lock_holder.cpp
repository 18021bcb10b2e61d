#include "system/base/lock_holder.h"

#include <cstdio>
#include <cstdlib>

namespace {

// No path of the player holds more locks at once than a few; a recursive
// lock taken again counts once more.
constexpr int kMostHeld = 16;

struct held_locks {
    const void* lock[kMostHeld];
    int count;
};
thread_local held_locks held_here{};

[[noreturn]] void fail(const char* what, const void* lock)
{
    std::fprintf(stderr, "lock record: %s (lock at %p)\n", what, lock);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

namespace kq_lock_record {

void taken(const void* lock)
{
    held_locks& h = held_here;
    if (h.count == kMostHeld)
        fail("more locks held at once than the record keeps", lock);
    h.lock[h.count++] = lock;
}

void released(const void* lock)
{
    held_locks& h = held_here;
    // The latest taking goes first: locks are mostly given back in reverse.
    for (int i = h.count - 1; i >= 0; --i) {
        if (h.lock[i] != lock)
            continue;
        for (int k = i + 1; k < h.count; ++k)
            h.lock[k - 1] = h.lock[k];
        --h.count;
        return;
    }
    fail("a lock given back that this thread did not take through lock_holder.h", lock);
}

bool held(const void* lock)
{
    const held_locks& h = held_here;
    for (int i = 0; i < h.count; ++i)
        if (h.lock[i] == lock)
            return true;
    return false;
}

void not_held(const char* lock, const char* file, int line, const char* function)
{
    std::fprintf(stderr, "%s:%d: %s: the caller does not hold %s\n", file, line, function, lock);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kq_lock_record
