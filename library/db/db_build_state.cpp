// What every module of the databases reads of the library build: the build
// thread's state and stop flag, the build watch, and the record of calls up
// into the layers above. Kept apart from the build itself (db.cpp), which
// calls every one of those modules, so that their calls lead down to here.
#include "library/db/db.h"

std::atomic<int> DB_thread_state{0};
std::atomic<int> flag_DB_make_force_stop{0};
std::atomic<int> current_target_storage{0};

namespace {

db_hooks hooks{};
// Set on the build thread only, for the checks of who uses the databases.
thread_local bool on_build_thread = false;
std::atomic<const db_build_watch*> build_watch{nullptr};

}  // namespace

void DB_set_hooks(const db_hooks& registered) { hooks = registered; }

const db_hooks& DB_hooks() { return hooks; }

void DB_set_build_watch(const db_build_watch* watch) { build_watch.store(watch, std::memory_order_release); }

int DB_check_force_stop(const char* where)
{
    const db_build_watch* watch = build_watch.load(std::memory_order_acquire);
    if (watch != nullptr && watch->stop_check != nullptr)
        watch->stop_check(where);
    return flag_DB_make_force_stop.load(std::memory_order_relaxed) == 1 ? 1 : 0;
}

void DB_note_file_fed(int db_index, int result)
{
    const db_build_watch* watch = build_watch.load(std::memory_order_acquire);
    if (watch != nullptr && watch->file_fed != nullptr)
        watch->file_fed(db_index, result);
}

int DB_get_DB_thread_state() { return DB_thread_state.load(); }

int DB_is_build_thread() { return on_build_thread ? 1 : 0; }

void db_mark_build_thread() { on_build_thread = true; }

void DB_set_DB_thread_state(int state) { DB_thread_state.store(state); }
