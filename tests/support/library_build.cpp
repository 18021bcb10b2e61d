/*
 * Lets a test wait for a library build to end, or hold one at a chosen point. The hold works
 * through a watch callback that the build calls at its stop checks; the callback and the HeldBuild
 * object share file-level state, which is why two holds cannot coexist. A mutex guards the names
 * and counts, and an atomic flag tells the test that the build is waiting.
 */
#include "tests/support/library_build.h"

#include "library/db/db.h"
#include "system/base/message_queue.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <mutex>
#include <vector>

bool wait_for_build_message(int timeout_ms)
{
    if (!wait_until([] { return DB_get_DB_thread_state() == 0; }, timeout_ms))
        return false;
    bool complete = false;
    std::vector<QueueMessage*> others;
    while (QueueMessage* m = SCN_Message_Queue_Get_Message()) {
        if (m->command == 54) {
            complete = true;
            message_queue_destroy_message(m);
        } else {
            others.push_back(m);
        }
    }
    for (QueueMessage* m : others) {
        SCN_Message_Queue_Add_Command(m->command, m->data, m->handler);
        // The pointer went on with the new command, so it is cleared before the old message is
        // destroyed.
        m->data = nullptr;
        message_queue_destroy_message(m);
    }
    return complete;
}

namespace {

std::mutex held_mutex;
std::string held_where;
int held_nth = 0;
int held_seen = 0;
std::vector<std::string> held_checks;
std::atomic<bool> held{false};

void hold_at_check(const char* where)
{
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(held_mutex);
        held_checks.emplace_back(where);
        // Only checks of the chosen name are counted. With nth 2 the first match passes, the
        // second holds, and a third passes again.
        hold = held_where == where && ++held_seen == held_nth;
    }
    if (!hold)
        return;
    // Set after the lock is released, so checks() can be called while the build is held.
    held.store(true);
    // Held until the stop; a test that never stops it lets the build go on.
    wait_until([] { return flag_DB_make_force_stop.load() == 1; }, 300000, std::chrono::microseconds(200));
}

constexpr db_build_watch kHoldingWatch = {.stop_check = hold_at_check, .file_fed = nullptr};

}  // namespace

HeldBuild::HeldBuild(const std::string& where, int nth)
{
    std::lock_guard<std::mutex> lock(held_mutex);
    held_where = where;
    held_nth = nth;
    held_seen = 0;
    held_checks.clear();
    held.store(false);
    // Installed last, when the counters and the list are already reset.
    DB_set_build_watch(&kHoldingWatch);
}

HeldBuild::~HeldBuild() { DB_set_build_watch(nullptr); }

bool HeldBuild::wait_held(int timeout_ms) const
{
    return wait_until([] { return held.load(); }, timeout_ms);
}

std::vector<std::string> HeldBuild::checks() const
{
    std::lock_guard<std::mutex> lock(held_mutex);
    return held_checks;
}
