// Counting semaphore; every thread hand-off of the components, the track
// graph and the gapless output uses it. The count is an atomic word that
// the downs wait on directly (a futex), so a hand-off costs one system call
// on each side and none when nobody waits; the condition variable and its
// mutex serve the bare wait and signal, and callers that wait on a
// condition of their own under the mutex (they register as bare waiters).
#pragma once

#include <atomic>
#include <pthread.h>

struct tsem {
    pthread_cond_t condition;
    pthread_mutex_t mutex;  // the condition's: bare waiters, and callers waiting on a condition of their own
    std::atomic<unsigned int> semval;
    std::atomic<int> waiters;       // threads in a down not yet woken
    std::atomic<int> bare_waiters;  // threads waiting on the condition (changed under the mutex)
};

void tsem_init(tsem* sem, unsigned int value);
void tsem_deinit(tsem* sem);
void tsem_down(tsem* sem);
// Gives up after the given whole seconds: 1 when a unit was taken, 0 on timeout.
int tsem_down_timewait(tsem* sem, int seconds);
void tsem_up(tsem* sem);
void tsem_reset(tsem* sem);
// Waits once for a signal or an up, without testing or changing the count.
void tsem_wait(tsem* sem);
// Signals one waiter without changing the count; lost when nobody waits.
void tsem_signal(tsem* sem);
// Takes a unit when there is one, without waiting.
bool tsem_try_down(tsem* sem);
// An up only when the count is 0; a waiter is woken either way (after a
// quiet up it may sleep while the count is above 0).
void tsem_up_if_empty(tsem* sem);
// An up that wakes no thread in a down: for a unit the sleeper has said it
// cannot use. The next down takes it as any other; bare waiters are woken.
void tsem_up_quiet(tsem* sem);

// An up in two halves, for a caller that must count under a lock of its own:
// the unit is raised under the lock and the wake-up follows once the lock is
// released, so that the thread woken does not run straight into the lock
// still held (a futex wait and wake more on each side per hand-off).
// tsem_raise then tsem_wake is tsem_up; tsem_raise then tsem_wake_quiet is
// tsem_up_quiet. A down that comes between takes the unit without sleeping.
void tsem_raise(tsem* sem);
void tsem_wake(tsem* sem);
void tsem_wake_quiet(tsem* sem);
