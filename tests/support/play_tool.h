// What the host tools' tests share: their device root and reading their output.
#pragma once

#include "tests/support/device_root.h"

#include <cstddef>
#include <string>
#include <vector>

// The files a play run needs beside its music: system settings with a neutral
// volume trim (and their copy), and a user partition large enough to keep the
// listening history.
void prepare_play_root(const DeviceRoot& root);

// The lines of a tool's output, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Where a signal's bytes stand in a capture, at or after from (npos: nowhere).
// A plain find compares the megabytes of a signal at each offset of the
// leading silence: seconds under the sanitizers.
size_t find_in_capture(const std::string& capture, const std::string& signal, size_t from = 0);

// Whether bytes [from, to) are all zero (silence in a capture).
bool all_zero(const std::string& bytes, size_t from, size_t to);
