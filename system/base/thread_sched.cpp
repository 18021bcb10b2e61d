/*
 * Asks the kernel for round-robin priority or a fixed CPU for a thread and turns a refusal into
 * -1. Refused set and pin calls go through note_once, whose locked set silences repeats; the
 * priority change bypasses it.
 */
#include "system/base/thread_sched.h"

#include "system/base/diag.h"
#include "system/base/lock_holder.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <set>
#include <string>

namespace {

// The refusals already noted, one line each per kind and thread name, with
// the lock that guards them (threads start from any layer).
struct refusal_log {
    kq_mutex lock;  // guards noted: two threads may be refused at once
    std::set<std::string> noted;
};
refusal_log refusals;

void note_once(const char* kind, const char* who, int err)
{
    // A null name gives "SCHED_RR:", so unnamed threads share one note per kind.
    std::string key = std::string(kind) + ":" + (who ? who : "");
    {
        std::lock_guard<kq_mutex> guard(refusals.lock);
        // insert() reports false for a key already present; testing and adding under one lock lets
        // just one of two racing threads write the note.
        if (!refusals.noted.insert(key).second)
            return;
    }
    kq_scn_note(who ? who : "thread", "%s refused by the host (%s): normal scheduling\n", kind, std::strerror(err));
}

}  // namespace

int kq_sched_set_rr(pthread_t thread, int priority, const char* who)
{
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    param.sched_priority = priority;
    int err = pthread_setschedparam(thread, SCHED_RR, &param);
    if (err != 0) {
        note_once("SCHED_RR", who, err);
        return -1;
    }
    return 0;
}

int kq_sched_change_rr(pthread_t thread, int priority)
{
    int policy = 0;
    struct sched_param param;
    // A thread refused SCHED_RR earlier has another policy and is left alone.
    if (pthread_getschedparam(thread, &policy, &param) != 0 || policy != SCHED_RR)
        return -1;
    param.sched_priority = priority;
    return pthread_setschedparam(thread, SCHED_RR, &param) == 0 ? 0 : -1;
}

int kq_sched_pin_cpu(pthread_t thread, int cpu, const char* who)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    int err = pthread_setaffinity_np(thread, sizeof set, &set);
    if (err != 0) {
        note_once("CPU affinity", who, err);
        return -1;
    }
    return 0;
}

int kq_sched_pin_cpu_allowed(pthread_t thread, int cpu, const char* who)
{
    cpu_set_t allowed;
    // Pid 0 reads the caller's mask, not that of `thread`. The range test precedes CPU_ISSET,
    // which needs a valid index.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))) {
        note_once("CPU affinity", who, EINVAL);
        return -1;
    }
    return kq_sched_pin_cpu(thread, cpu, who);
}
