// Writes input reports into the input devices (FIFOs) of a test root, as the
// board's drivers do: one write of whole records of the device's 16-byte layout.
#pragma once

#include <string>
#include <vector>

struct InputRecord {
    int type;
    int code;
    int value;
};

// Writes the records in one write to "/dev/input/eventN" under KQ_ROOT; the
// bytes written, or -1 (errno set; ENXIO when no reader holds the FIFO).
int write_input_records(int event_n, const std::vector<InputRecord>& records);
// The same records followed by a synchronisation record.
int write_input_report(int event_n, std::vector<InputRecord> records);
// The 16-byte records of a list, concatenated.
std::string encode_input_records(const std::vector<InputRecord>& records);
