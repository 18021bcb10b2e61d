// Waiting for another thread's effect in tests: the condition is polled until
// it holds or the deadline passes, so a loaded machine only makes it slower.
#pragma once

#include <chrono>
#include <thread>

// True once done() holds; false when timeout_ms passed first. A finer poll
// suits a condition that must be caught soon after it turns true.
template <typename F>
bool wait_until(F done, int timeout_ms = 5000,
                std::chrono::steady_clock::duration poll = std::chrono::milliseconds(1))
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}
