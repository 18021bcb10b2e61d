/*
 * Writes the files a play run reads and gives tests helpers to split a tool's output and search
 * captured bytes.
 */
#include "tests/support/play_tool.h"

#include <algorithm>
#include <functional>
#include <sstream>

void prepare_play_root(const DeviceRoot& root)
{
    std::string settings(32000, '\0');
    settings[0] = 100;
    root.write("/nand1/system_setting.cfg", settings);
    root.write("/nand1/system_setting.cfg.bk", settings);
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final line end adds no empty line: "a\nb\n" gives two lines.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

size_t find_in_capture(const std::string& capture, const std::string& signal, size_t from)
{
    if (from > capture.size())
        return std::string::npos;
    // An empty signal is found at from itself, even at the capture's end.
    if (signal.empty())
        return from;
    auto found = std::search(capture.begin() + static_cast<std::ptrdiff_t>(from), capture.end(),
                             std::boyer_moore_horspool_searcher(signal.begin(), signal.end()));
    return found == capture.end() ? std::string::npos : static_cast<size_t>(found - capture.begin());
}

bool all_zero(const std::string& bytes, size_t from, size_t to)
{
    // The bytes are indexed unchecked, so to must not pass the string's size; an empty range
    // counts as zero.
    for (size_t i = from; i < to; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}
