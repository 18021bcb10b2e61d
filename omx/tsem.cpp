#include "omx/tsem.h"

#include <cerrno>
#include <ctime>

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
    sem->semval = value;
}

void tsem_deinit(tsem* sem)
{
    pthread_cond_destroy(&sem->condition);
    pthread_mutex_destroy(&sem->mutex);
}

void tsem_down(tsem* sem)
{
    pthread_mutex_lock(&sem->mutex);
    while (sem->semval == 0)
        pthread_cond_wait(&sem->condition, &sem->mutex);
    sem->semval--;
    pthread_mutex_unlock(&sem->mutex);
}

int tsem_down_timewait(tsem* sem, int seconds)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    int taken = 1;
    pthread_mutex_lock(&sem->mutex);
    while (sem->semval == 0) {
        if (pthread_cond_timedwait(&sem->condition, &sem->mutex, &deadline) == ETIMEDOUT) {
            taken = 0;
            break;
        }
    }
    if (taken)
        sem->semval--;
    pthread_mutex_unlock(&sem->mutex);
    return taken;
}

void tsem_up(tsem* sem)
{
    pthread_mutex_lock(&sem->mutex);
    sem->semval++;
    pthread_cond_signal(&sem->condition);
    pthread_mutex_unlock(&sem->mutex);
}

void tsem_reset(tsem* sem)
{
    pthread_mutex_lock(&sem->mutex);
    sem->semval = 0;
    pthread_mutex_unlock(&sem->mutex);
}

void tsem_wait(tsem* sem)
{
    pthread_mutex_lock(&sem->mutex);
    pthread_cond_wait(&sem->condition, &sem->mutex);
    pthread_mutex_unlock(&sem->mutex);
}

void tsem_signal(tsem* sem)
{
    pthread_mutex_lock(&sem->mutex);
    pthread_cond_signal(&sem->condition);
    pthread_mutex_unlock(&sem->mutex);
}
