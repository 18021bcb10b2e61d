/*
 * Runs ffprobe and reads its text as a map, as lines or as numbers. Every reader ends in
 * ffprobe_output(), which reports a failed run, so the others only have to cope with empty text.
 */
#include "tests/support/ffprobe.h"

#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

std::string ffprobe_output(const std::vector<std::string>& args, const std::string& file)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file);
    const ToolResult r = run_tool(argv);
    // A non-fatal check: the test is marked failed but goes on, with an empty string as the
    // output.
    EXPECT_EQ(r.status, 0) << "ffprobe " << file << ": " << r.err;
    return r.status == 0 ? r.out : std::string();
}

std::map<std::string, std::string> ffprobe_fields(const std::vector<std::string>& args, const std::string& file)
{
    std::map<std::string, std::string> fields;
    std::istringstream in(ffprobe_output(args, file));
    for (std::string line; std::getline(in, line);) {
        // Splits at the first '=', so "TAG:comment=a=b" gives the value "a=b". Lines without one,
        // such as section headings, are skipped, and emplace leaves an earlier value of the same
        // key in place.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return fields;
}

std::vector<std::string> ffprobe_csv(const std::vector<std::string>& args, const std::string& file)
{
    std::vector<std::string> with_writer = args;
    with_writer.insert(with_writer.end(), {"-of", "csv=p=0"});
    std::vector<std::string> lines;
    std::istringstream in(ffprobe_output(with_writer, file));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

int ffprobe_duration_ms(const std::string& file)
{
    const std::vector<std::string> lines = ffprobe_csv({"-show_entries", "format=duration"}, file);
    // "1.5" gives 1500; text that is not a number, such as "N/A", gives 0.
    return lines.empty() ? 0 : static_cast<int>(std::atof(lines[0].c_str()) * 1000);
}

std::vector<size_t> ffprobe_packet_sizes(const std::string& file)
{
    std::vector<size_t> sizes;
    for (const std::string& line : ffprobe_csv({"-select_streams", "a", "-show_entries", "packet=size"}, file))
        sizes.push_back(static_cast<size_t>(std::strtoul(line.c_str(), nullptr, 10)));
    return sizes;
}
