// A movie running in the UI engine for tests that look at what the player
// tells the movie: a small movie is started in the device root with its
// trace file, and the variables the player set are read back from it.
#pragma once

#include "tests/support/device_root.h"

#include <string>
#include <vector>

// The UI host as start-up leaves it, for a test that starts movies itself:
// the UI event queues, the command tables, the frame timer on this thread
// and the host record, with the engine state running. The stop destroys the
// movie, disarms the timer and frees the queues.
void ui_host_start();
void ui_host_stop();

// The JSON lines the engine traced so far (KQ_SWF_TRACE), oldest first.
std::vector<std::string> swf_trace_lines(const std::string& trace_path);

// One fscommand2 call as a trace line records it.
struct TracedFsc2 {
    std::string name;
    std::vector<std::string> args;
    int result = 0;
    std::vector<std::string> set;  // "name=text" for each variable it set, in order
};
// The call a trace line records; false for a line of another kind.
bool traced_fsc2(const std::string& line, TracedFsc2& call);

class StandInMovie {
public:
    // Writes the movie (a script for the engine) to "/nand2/test.swf" in the
    // root and starts it; its frame timer is left disarmed.
    explicit StandInMovie(const DeviceRoot& root, const std::string& script = "");
    ~StandInMovie();
    StandInMovie(const StandInMovie&) = delete;
    StandInMovie& operator=(const StandInMovie&) = delete;

    bool running() const;
    // "name=text" for each variable set since the last call, in order.
    std::vector<std::string> variables_set();
    const std::string& trace_path() const { return trace_path_; }

private:
    std::string trace_path_;
    size_t lines_read_ = 0;
};
