// Runs a host program (an encoder, a reference decoder, the player itself) with
// an argument vector, never through a shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ToolResult {
    int status = -1;      // exit status, or -1 when it could not run or was killed
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs argv[0] (searched in PATH); stdin_bytes is fed to its standard input.
ToolResult run_tool(const std::vector<std::string>& argv, const std::string& stdin_bytes = std::string());
// The same, calling on_out with the standard output read so far whenever
// more of it arrives, while the program runs.
ToolResult run_tool_watching(const std::vector<std::string>& argv,
                             const std::function<void(const std::string& out_so_far)>& on_out,
                             const std::string& stdin_bytes = std::string());
// True when the program is found in PATH.
bool tool_exists(const std::string& name);
// Path of a program built by this project, such as "player" or "tools/play".
// The player's path is taken only to start it: a test that takes it must
// carry the ctest label "player" (tests/support/player_label.h).
std::string built_program(const std::string& name);
// Path of one of our host tools when a test needs only what it writes or
// prints, not its memory checks (tak-encode and dsd-write making media, a
// query tool answering a dictionary-wide check): the build tree named by
// KQ_MEDIA_TOOLS_DIR (scripts/test.sh names the optimised normal tree) when it
// holds the program, else built_program(name). The tools' own tests use
// built_program.
std::string media_program(const std::string& name);
