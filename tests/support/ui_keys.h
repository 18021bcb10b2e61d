// What the player told the movie through keys: a stand-in movie that logs
// every key it is handed runs in the device root with the engine running;
// keys reach it at once (counted keys) or wait on the UI key queue.
#pragma once

#include "tests/support/device_root.h"
#include "tests/support/stand_in_movie.h"

#include <memory>
#include <string>
#include <vector>

class UiKeyWatch {
public:
    // Creates the UI key queues anew, sets the key counts to 0 and starts
    // the movie (engine state 0).
    explicit UiKeyWatch(const DeviceRoot& root);
    ~UiKeyWatch();
    UiKeyWatch(const UiKeyWatch&) = delete;
    UiKeyWatch& operator=(const UiKeyWatch&) = delete;

    // Since the last call, the keys the movie got, then those taken off the
    // key queue: "F3" .. "F12" for the signal keys (key-ups), else
    // "down 0x2000" or "up 0x2D00".
    std::vector<std::string> sent();
    // Only the keys the movie got (delivered, not queued).
    std::vector<std::string> delivered();
    // Only those taken off the key queue, in queue order.
    std::vector<std::string> queued();
    const std::string& trace_path() const { return movie_->trace_path(); }
    StandInMovie& movie() { return *movie_; }

private:
    std::unique_ptr<StandInMovie> movie_;
    size_t lines_read_ = 0;
};

// The name sent() uses for a key event.
std::string ui_key_name(int type, int key);
