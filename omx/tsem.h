// Counting semaphore over a condition variable and a mutex; every thread
// hand-off of the components, the track graph and the gapless output uses it.
#pragma once

#include <pthread.h>

struct tsem {
    pthread_cond_t condition;
    pthread_mutex_t mutex;
    unsigned int semval;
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
