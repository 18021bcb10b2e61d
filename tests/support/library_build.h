// Library builds seen from a test: a build runs on its own thread and ends
// with scenario message 54 (posted by the build thread; a stopped build posts
// nothing), and a build can be held at one of its stop checks, so that a
// test stops it at a moment of its choice.
#pragma once

#include <string>
#include <vector>

// Waits until the build thread is idle, then takes the queued scenario
// messages: true when message 54 was among them. The other messages go back
// on the queue in their order. False also when the build outlived the wait.
bool wait_for_build_message(int timeout_ms = 60000);

// Holds the next build at its `nth` stop check named `where` (the names of
// DB_check_force_stop), until the stop flag is set: by DB_stop_DB_make, or by
// the build itself. Every stop check met is noted. Only one at a time.
class HeldBuild {
public:
    explicit HeldBuild(const std::string& where, int nth = 1);
    ~HeldBuild();
    HeldBuild(const HeldBuild&) = delete;
    HeldBuild& operator=(const HeldBuild&) = delete;

    // True once the build thread waits at the check.
    bool wait_held(int timeout_ms = 30000) const;
    // The stop checks met so far, in order.
    std::vector<std::string> checks() const;
};
