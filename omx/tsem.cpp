#include "omx/tsem.h"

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

// Sleeps while the count is 0; a deadline on the monotonic clock, or none.
// 0, or ETIMEDOUT when the deadline passed.
int wait_while_empty(tsem* sem, const struct timespec* deadline)
{
    long r = syscall(SYS_futex, futex_word(sem), FUTEX_WAIT_BITSET_PRIVATE, 0, deadline, nullptr,
                     FUTEX_BITSET_MATCH_ANY);
    return r == -1 && errno == ETIMEDOUT ? ETIMEDOUT : 0;
}

void wake_one(tsem* sem)
{
    syscall(SYS_futex, futex_word(sem), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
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
        // Announced before the count is tested again by the kernel: an up
        // that does not see the waiter has raised the count already.
        sem->waiters.fetch_add(1);
        wait_while_empty(sem, nullptr);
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
        int r = wait_while_empty(sem, &deadline);
        sem->waiters.fetch_sub(1);
        if (r == ETIMEDOUT)
            return 0;
    }
    return 1;
}

namespace {

void wake_after_up(tsem* sem)
{
    if (sem->waiters.load() > 0)
        wake_one(sem);
    // A bare waiter registers under the mutex before it waits: taking the
    // mutex here means it is waiting by the time of the broadcast.
    if (sem->bare_waiters.load() > 0) {
        pthread_mutex_lock(&sem->mutex);
        pthread_cond_broadcast(&sem->condition);
        pthread_mutex_unlock(&sem->mutex);
    }
}

}  // namespace

void tsem_up(tsem* sem)
{
    sem->semval.fetch_add(1);
    wake_after_up(sem);
}

void tsem_up_if_empty(tsem* sem)
{
    unsigned int empty = 0;
    sem->semval.compare_exchange_strong(empty, 1);
    wake_after_up(sem);
}

void tsem_up_quiet(tsem* sem)
{
    sem->semval.fetch_add(1);
    if (sem->bare_waiters.load() > 0) {
        pthread_mutex_lock(&sem->mutex);
        pthread_cond_broadcast(&sem->condition);
        pthread_mutex_unlock(&sem->mutex);
    }
}

void tsem_reset(tsem* sem)
{
    sem->semval.store(0);
}

void tsem_wait(tsem* sem)
{
    pthread_mutex_lock(&sem->mutex);
    sem->bare_waiters.fetch_add(1);
    pthread_cond_wait(&sem->condition, &sem->mutex);
    sem->bare_waiters.fetch_sub(1);
    pthread_mutex_unlock(&sem->mutex);
}

void tsem_signal(tsem* sem)
{
    pthread_mutex_lock(&sem->mutex);
    pthread_cond_signal(&sem->condition);
    pthread_mutex_unlock(&sem->mutex);
}
