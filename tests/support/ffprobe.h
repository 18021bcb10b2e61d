// ffprobe as the tests' peer: `ffprobe -v error <args> <file>` and its output
// read by the writer it was asked for. A run that fails is a test failure
// with ffprobe's message, and reads as empty.
#pragma once

#include <map>
#include <string>
#include <vector>

// The output as ffprobe printed it.
std::string ffprobe_output(const std::vector<std::string>& args, const std::string& file);
// The key=value lines of the default writer (also with -of default=nw=1), the
// first of a key kept; tags keep their "TAG:" prefix.
std::map<std::string, std::string> ffprobe_fields(const std::vector<std::string>& args, const std::string& file);
// The lines of a "-of csv=p=0" writer (added here), empty ones left out.
std::vector<std::string> ffprobe_csv(const std::vector<std::string>& args, const std::string& file);
// The container's duration in milliseconds, truncated; 0 when ffprobe gives none.
int ffprobe_duration_ms(const std::string& file);
// The sizes of the packets of the first audio stream, in file order.
std::vector<size_t> ffprobe_packet_sizes(const std::string& file);
