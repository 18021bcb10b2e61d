/*
 * Plays a movie made from a script in the Flash host and learns what it did from the engine's
 * trace file. The constructor names that file in the environment before it starts the player, and
 * variables_set later turns the new "set" records into NAME=TEXT. Trace lines are matched by fixed
 * text and offsets, not by a general JSON parser, so a change in their key order or spacing breaks
 * the reading here. ui_host_start and ui_host_stop handle the host without a movie.
 */
#include "tests/support/stand_in_movie.h"

#include "platform/swf_engine/swf_engine.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "tools/swf_write.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <cstdlib>
#include <fstream>

namespace {

// The text of a JSON string starting at the quote at pos; pos moves past it.
std::string json_string(const std::string& line, size_t& pos)
{
    std::string out;
    for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
        // The character after a backslash is taken as it stands, so an escaped quote does not end
        // the string.
        if (line[pos] == '\\' && pos + 1 < line.size()) {
            ++pos;
            if (line[pos] == 'u' && pos + 4 < line.size()) {
                out += static_cast<char>(std::strtol(line.substr(pos + 1, 4).c_str(), nullptr, 16));
                pos += 4;
                continue;
            }
        }
        out += line[pos];
    }
    ++pos;
    return out;
}

// The pairs of a trace line's "set" record: {"set":NAME,"text":TEXT} or an fscommand2's "set":{...}.
void collect_sets(const std::string& line, std::vector<std::string>& out)
{
    if (line.rfind("{\"set\":\"", 0) == 0) {
        // Index 7 is the opening quote of the name, the last character of the prefix matched
        // above.
        size_t pos = 7;
        std::string name = json_string(line, pos);
        pos = line.find("\"text\":", pos);
        if (pos == std::string::npos)
            return;
        pos += 7;
        out.push_back(name + "=" + json_string(line, pos));
        return;
    }
    size_t pos = line.find(",\"set\":{");
    if (pos == std::string::npos)
        return;
    pos += 8;
    // From "a":"1","b":"2"} this adds a=1 and b=2, then stops at the brace.
    while (pos < line.size() && line[pos] == '"') {
        std::string name = json_string(line, pos);
        ++pos;  // ':'
        out.push_back(name + "=" + json_string(line, pos));
        if (pos < line.size() && line[pos] == ',')
            ++pos;
    }
}

}  // namespace

// Use call only when this returns true: a line lacking its arguments or result returns false after
// the name has already been stored.
bool traced_fsc2(const std::string& line, TracedFsc2& call)
{
    if (line.rfind("{\"fsc2\":\"", 0) != 0)
        return false;
    call = TracedFsc2{};
    size_t pos = 8;
    call.name = json_string(line, pos);
    pos = line.find("\"args\":[", pos);
    if (pos == std::string::npos)
        return false;
    pos += 8;
    while (pos < line.size() && line[pos] == '"') {
        call.args.push_back(json_string(line, pos));
        if (pos < line.size() && line[pos] == ',')
            ++pos;
    }
    pos = line.find("\"result\":", pos);
    if (pos == std::string::npos)
        return false;
    call.result = static_cast<int>(std::strtol(line.c_str() + pos + 9, nullptr, 10));
    collect_sets(line, call.set);
    return true;
}

void ui_host_start()
{
    SCN_Flash_KeyEvent_Queue_Init();
    SCN_Flash_MouseEvent_Queue_Init();
    Init_FSC2_Handlers();
    init_flash_timer();
    Initialize_Flash_Player();
    set_state_flash_engine(0);
}

void ui_host_stop()
{
    Destroy_Flash_Player();
    s3wa_knlCancelTimer(&g_devInfo);
    SCN_Flash_KeyEvent_Queue_Destroy();
    SCN_Flash_MouseEvent_Queue_Destroy();
}

std::vector<std::string> swf_trace_lines(const std::string& trace_path)
{
    std::vector<std::string> lines;
    std::ifstream in(trace_path);
    // A trace file that cannot be opened gives an empty list.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

StandInMovie::StandInMovie(const DeviceRoot& root, const std::string& script)
    : trace_path_(root.dir() + "/swf_trace.jsonl")
{
    // The final 1 replaces the path an earlier movie may have set.
    setenv(SWF_ENGINE_TRACE_ENV, trace_path_.c_str(), 1);
    root.write("/nand2/test.swf", swf_write_movie(script, swf_write_options{}));
    // The engine arms its timer at the start: SIGALRM must not end the test.
    init_flash_timer();
    Initialize_Flash_Player();
    Play_Buffer_Flash("/nand2/test.swf");
    // Cancels the timer once the movie has been started.
    s3wa_knlCancelTimer(&g_devInfo);
}

StandInMovie::~StandInMovie() { Destroy_Flash_Player(); }

bool StandInMovie::running() const { return g_devInfo.handle.load() != nullptr; }

std::vector<std::string> StandInMovie::variables_set()
{
    std::vector<std::string> lines = swf_trace_lines(trace_path_);
    std::vector<std::string> out;
    // The file is read whole each time, but lines_read_ skips the lines handled before, so a call
    // returns only what was set since the previous one.
    for (size_t i = lines_read_; i < lines.size(); ++i)
        collect_sets(lines[i], out);
    lines_read_ = lines.size();
    return out;
}
