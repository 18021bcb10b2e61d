// Real-time scheduling of the player's threads. Where the host refuses SCHED_RR
// or CPU affinity, the thread runs at normal scheduling and one note goes to
// standard output per thread name; behaviour never depends on the outcome.
#pragma once

#include <pthread.h>

// SCHED_RR at the given priority; 0 when set, -1 when refused (after the note).
int kq_sched_set_rr(pthread_t thread, int priority, const char* who);
// Changes the SCHED_RR priority of a thread that got it; quiet when it did not.
int kq_sched_change_rr(pthread_t thread, int priority);
// Pins the thread to one CPU; 0 when set, -1 when refused (after the note).
int kq_sched_pin_cpu(pthread_t thread, int cpu, const char* who);
// Pins the thread to one CPU of those the calling thread may use; a CPU
// outside that set counts as refused (the note, -1).
int kq_sched_pin_cpu_allowed(pthread_t thread, int cpu, const char* who);
