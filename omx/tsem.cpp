#include "omx/tsem.h"

#include "system/base/lock_holder.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<unsigned int>) == sizeof(int) && std::atomic<unsigned int>::is_always_lock_free,
              "the count is the futex word");

namespace {

int* futex_word(tsem* sem)
{
    return reinterpret_cast<int*>(&sem->semval);
}

enum class Woken { by_up, timed_out, other };

// Sleeps while the count is 0; a deadline on the monotonic clock, or none.
// The kernel answers 0 only to a thread that a wake took off its queue, even
// when a deadline or a signal came at the same time.
Woken wait_while_empty(tsem* sem, const struct timespec* deadline)
{
    // A unit that came while the waiter announced itself spares the call.
    if (sem->semval.load() != 0)
        return Woken::other;
    long r = syscall(SYS_futex, futex_word(sem), FUTEX_WAIT_BITSET_PRIVATE, 0, deadline, nullptr,
                     FUTEX_BITSET_MATCH_ANY);
    if (r == 0)
        return Woken::by_up;
    return errno == ETIMEDOUT ? Woken::timed_out : Woken::other;
}

// A down announces itself in the waiters before the kernel tests the count,
// and takes itself out again unless a wake took it off the kernel's queue:
// then the waker takes it out, at once, so that the ups that follow before
// it has run do not call the kernel for a thread already woken. The waiters
// thus never count fewer than the threads asleep.
void wake_one(tsem* sem)
{
    if (sem->waiters.load() == 0)
        return;
    long woken = syscall(SYS_futex, futex_word(sem), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    if (woken > 0)
        sem->waiters.fetch_sub(static_cast<int>(woken));
}

}  // namespace

void tsem_init(tsem* sem, unsigned int value)
{
    // Deadlines run on the monotonic clock: setting the user clock must not
    // stretch or cut a timed wait.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&sem->condition, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&sem->mutex, nullptr);
    sem->semval.store(value);
    sem->waiters.store(0);
    sem->bare_waiters.store(0);
}

void tsem_deinit(tsem* sem)
{
    pthread_cond_destroy(&sem->condition);
    pthread_mutex_destroy(&sem->mutex);
}

bool tsem_try_down(tsem* sem)
{
    unsigned int value = sem->semval.load();
    while (value > 0) {
        if (sem->semval.compare_exchange_weak(value, value - 1))
            return true;
    }
    return false;
}

void tsem_down(tsem* sem)
{
    while (!tsem_try_down(sem)) {
        sem->waiters.fetch_add(1);
        if (wait_while_empty(sem, nullptr) != Woken::by_up)
            sem->waiters.fetch_sub(1);
    }
}

int tsem_down_timewait(tsem* sem, int seconds)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    while (!tsem_try_down(sem)) {
        sem->waiters.fetch_add(1);
        Woken woken = wait_while_empty(sem, &deadline);
        if (woken != Woken::by_up)
            sem->waiters.fetch_sub(1);
        if (woken == Woken::timed_out)
            return 0;
    }
    return 1;
}

namespace {

void wake_bare_waiters(tsem* sem)
{
    // A bare waiter registers under the mutex before it waits: taking the
    // mutex here means it is waiting by the time of the broadcast.
    if (sem->bare_waiters.load() > 0) {
        kq_pthread_lock(&sem->mutex);
        pthread_cond_broadcast(&sem->condition);
        kq_pthread_unlock(&sem->mutex);
    }
}

}  // namespace

// The count is raised before the waiters are read (both sequentially
// consistent), and a down announces itself before the kernel reads the count
// again: either the up sees the waiter and wakes it, or the waiter sees the
// unit and does not sleep.
void tsem_wake(tsem* sem)
{
    wake_one(sem);
    wake_bare_waiters(sem);
}

void tsem_wake_quiet(tsem* sem)
{
    wake_bare_waiters(sem);
}

void tsem_raise(tsem* sem)
{
    sem->semval.fetch_add(1);
}

void tsem_up(tsem* sem)
{
    tsem_raise(sem);
    tsem_wake(sem);
}

void tsem_up_if_empty(tsem* sem)
{
    unsigned int empty = 0;
    sem->semval.compare_exchange_strong(empty, 1);
    tsem_wake(sem);
}

void tsem_up_quiet(tsem* sem)
{
    tsem_raise(sem);
    tsem_wake_quiet(sem);
}

void tsem_reset(tsem* sem)
{
    sem->semval.store(0);
}

void tsem_wait(tsem* sem)
{
    kq_pthread_lock(&sem->mutex);
    sem->bare_waiters.fetch_add(1);
    kq_pthread_cond_wait(&sem->condition, &sem->mutex);
    sem->bare_waiters.fetch_sub(1);
    kq_pthread_unlock(&sem->mutex);
}

void tsem_signal(tsem* sem)
{
    kq_pthread_lock(&sem->mutex);
    pthread_cond_signal(&sem->condition);
    kq_pthread_unlock(&sem->mutex);
}
