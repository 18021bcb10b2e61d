// What the player asked of the board's devices, from the logs the host
// stand-ins write under "<KQ_ROOT>/capture": the ioctl control nodes
// ("kq_ioctl.log": "<s.us> <device> <request> <value>") and the DAC mixer
// ("kqdac.log": "<s.us> <element> <value>", " refused" after a refused write).
#pragma once

#include "tests/support/device_root.h"

#include <string>
#include <vector>

struct BoardLogEntry {
    double time = 0;      // CLOCK_MONOTONIC seconds
    std::string device;   // "/dev/kq_ioctl", ... or "kqdac" for the mixer
    std::string control;  // the request number, or the mixer element's name
    long value = 0;
    bool refused = false;
    std::string value_text;  // as logged: "5", "1,2,3" for a record, "-" for none
};

// Both logs, merged by time (the ioctl entry first at equal times).
std::vector<BoardLogEntry> read_board_logs(const DeviceRoot& root);
// Only the requests of the ioctl control nodes, oldest first.
std::vector<BoardLogEntry> read_ioctl_log(const DeviceRoot& root);
// Only the mixer writes, oldest first.
std::vector<BoardLogEntry> read_mixer_log(const DeviceRoot& root);
// "<device> <control> <value>" (the mixer's: "<element>=<value>") for short
// comparisons.
std::string board_log_text(const BoardLogEntry& e);
