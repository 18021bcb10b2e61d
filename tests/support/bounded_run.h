// Runs a test body that could hang on a thread of its own, so that a hang
// fails the test instead of stopping the whole run.
#pragma once

#include <chrono>
#include <functional>
#include <string>

// Returns once `body` has returned. When it has not returned within `limit`,
// reports a failure naming `what` and ends the test program at once: the
// hung thread may hold what any teardown would wait for.
void run_bounded(const std::string& what, std::chrono::seconds limit, const std::function<void()>& body);
