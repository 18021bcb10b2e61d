/*
 * Runs the body on a second thread while the caller waits on a condition variable with a time
 * limit. In time, the thread is joined; too late, the failure is recorded and the process ends.
 */
#include "tests/support/bounded_run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Finish {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
};

}  // namespace

void run_bounded(const std::string& what, std::chrono::seconds limit, const std::function<void()>& body)
{
    // Shared with the thread, which outlives this call when it hangs.
    auto finish = std::make_shared<Finish>();
    std::thread runner([finish, body] {
        body();
        std::lock_guard<std::mutex> guard(finish->lock);
        finish->done = true;
        finish->changed.notify_all();
    });
    std::unique_lock<std::mutex> guard(finish->lock);
    // The predicate also covers a body that finished before the wait began, and spurious wake-ups.
    if (finish->changed.wait_for(guard, limit, [&] { return finish->done; })) {
        guard.unlock();
        runner.join();
        return;
    }
    guard.unlock();
    ADD_FAILURE() << what << ": still running after " << limit.count() << " s (hung)";
    // _Exit may drop buffered output, and the failure text with it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}
