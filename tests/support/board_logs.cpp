/*
 * Parses two whitespace-separated logs line by line into one entry type, merges them by time and
 * turns entries back into short text. Both readers go through lines_of, which gives an empty list
 * for a file that cannot be opened, just as for an empty one.
 */
#include "tests/support/board_logs.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> lines_of(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<BoardLogEntry> read_ioctl_log(const DeviceRoot& root)
{
    std::vector<BoardLogEntry> entries;
    for (const std::string& line : lines_of(root.host("/capture/kq_ioctl.log"))) {
        std::istringstream in(line);
        BoardLogEntry e;
        // A line with fewer than four fields fails the extraction and is dropped.
        if (in >> e.time >> e.device >> e.control >> e.value_text) {
            // A record such as 1,2,3 gives 1 and a lone - gives 0; value_text keeps the full text.
            e.value = std::strtol(e.value_text.c_str(), nullptr, 10);
            entries.push_back(e);
        }
    }
    return entries;
}

std::vector<BoardLogEntry> read_mixer_log(const DeviceRoot& root)
{
    std::vector<BoardLogEntry> entries;
    for (const std::string& line : lines_of(root.host("/capture/kqdac.log"))) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        BoardLogEntry e;
        e.device = "kqdac";
        // Taken off first, so that the value is the last word again.
        if (!words.empty() && words.back() == "refused") {
            e.refused = true;
            words.pop_back();
        }
        if (words.size() < 3)
            continue;
        e.time = std::stod(words.front());
        e.value = std::stol(words.back());
        // The words between time and value form the name, which may hold spaces: "12.5 Master
        // Volume 30" gives control "Master Volume" and value 30.
        for (size_t i = 1; i + 1 < words.size(); ++i)
            e.control += (i > 1 ? " " : "") + words[i];
        entries.push_back(e);
    }
    return entries;
}

std::vector<BoardLogEntry> read_board_logs(const DeviceRoot& root)
{
    std::vector<BoardLogEntry> all = read_ioctl_log(root);
    std::vector<BoardLogEntry> mixer = read_mixer_log(root);
    all.insert(all.end(), mixer.begin(), mixer.end());
    // The ioctl entries were inserted first, and a stable sort keeps them first on ties.
    std::stable_sort(all.begin(), all.end(),
                     [](const BoardLogEntry& a, const BoardLogEntry& b) { return a.time < b.time; });
    return all;
}

std::string board_log_text(const BoardLogEntry& e)
{
    if (e.device == "kqdac")
        return e.control + "=" + std::to_string(e.value) + (e.refused ? " refused" : "");
    return e.device + " " + e.control + " " + (e.value_text.empty() ? std::to_string(e.value) : e.value_text);
}
