#include "tests/support/ui_keys.h"

#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "ui_bridge/host/flash_host.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int watched_keys[] = {0x7200, 0x7300, 0x7400, 0x7500, 0x7600, 0x7700, 0x7A00, 0x7B00,
                                0x2000, 0x2500, 0x2700, 0x2D00, 0x9100};

std::string key_script()
{
    std::string script;
    char line[64];
    for (int key : watched_keys) {
        std::snprintf(line, sizeof line, "key down 0x%04X: log key 10 %d\n", key, key);
        script += line;
        std::snprintf(line, sizeof line, "key up 0x%04X: log key 12 %d\n", key, key);
        script += line;
    }
    return script;
}

}  // namespace

std::string ui_key_name(int type, int key)
{
    static const struct {
        int key;
        const char* name;
    } signal_keys[] = {{0x7200, "F3"}, {0x7300, "F4"}, {0x7400, "F5"},  {0x7500, "F6"},
                       {0x7600, "F7"}, {0x7700, "F8"}, {0x7A00, "F11"}, {0x7B00, "F12"}};
    // Only the up event (type 12) gets the short name: 0x7200 is "F3" on release but "down 0x7200"
    // on press.
    if (type == 12)
        for (const auto& s : signal_keys)
            if (s.key == key)
                return s.name;
    char name[32];
    std::snprintf(name, sizeof name, "%s 0x%04X", type == 10 ? "down" : type == 12 ? "up" : "type?", key);
    return name;
}

UiKeyWatch::UiKeyWatch(const DeviceRoot& root)
{
    SCN_Flash_KeyEvent_Queue_Init();
    SCN_Flash_MouseEvent_Queue_Init();
    // The counts live as long as the process: each test starts from none announced.
    for (flash_key_count_entry& row : keyCount)
        row.count.store(0);
    movie_ = std::make_unique<StandInMovie>(root, key_script());
    set_state_flash_engine(0);
    // The engine's start notes are written now, not into a child's output after a fork.
    std::fflush(stdout);
}

UiKeyWatch::~UiKeyWatch()
{
    // The movie goes first, so the queues outlast it.
    movie_.reset();
    SCN_Flash_KeyEvent_Queue_Destroy();
    SCN_Flash_MouseEvent_Queue_Destroy();
}

std::vector<std::string> UiKeyWatch::delivered()
{
    std::vector<std::string> lines = swf_trace_lines(movie_->trace_path());
    std::vector<std::string> out;
    // The trace is read whole on each call, and lines from earlier calls are skipped by index. A
    // line holding "key 12 29184" after its opening quote becomes "F3", as 29184 is 0x7200.
    for (size_t i = lines_read_; i < lines.size(); ++i) {
        size_t at = lines[i].find("\"key ");
        if (lines[i].find("s3wa_knlTrace") == std::string::npos || at == std::string::npos)
            continue;
        int type = 0, key = 0;
        if (std::sscanf(lines[i].c_str() + at, "\"key %d %d", &type, &key) == 2)
            out.push_back(ui_key_name(type, key));
    }
    lines_read_ = lines.size();
    return out;
}

std::vector<std::string> UiKeyWatch::queued()
{
    std::vector<std::string> out;
    while (QueueMessage* message = SCN_Flash_KeyEvent_Queue_Get_Message()) {
        const int* event = static_cast<const int*>(message->data);
        // A message without data adds no name but is still destroyed below.
        if (event != nullptr)
            out.push_back(ui_key_name(event[0], event[1]));
        message_queue_destroy_message(message);
    }
    return out;
}

std::vector<std::string> UiKeyWatch::sent()
{
    // Delivered keys come before queued ones, whatever order they were sent in.
    std::vector<std::string> out = delivered();
    std::vector<std::string> waiting = queued();
    out.insert(out.end(), waiting.begin(), waiting.end());
    return out;
}
