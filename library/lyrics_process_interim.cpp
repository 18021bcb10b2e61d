// Interim lyrics module: no thread, no overlay plane. Commands are recorded
// and their arguments freed; they are refused unless the run flag is raised.
#include "library/lyrics_process.h"

#include "system/interim_calls.h"

#include <cstdlib>

std::atomic<int> lyrics_thread_runflag{0};
std::atomic<int> lyrics_process_thread_running{0};
const LyricsConfig kLyricsDefaultConfig = {16, 124, 456, 436, 394, 24, 24, 0xC8C8C8, 0xFF2469};
// The initialiser is positional, so its order must follow the member order of lyrics_status_t. The
// configuration starts as a copy of the defaults above.
lyrics_status_t lyrics_status = {{0}, {0}, {0}, {0}, {0}, {1}, {0}, {0}, kLyricsDefaultConfig, PTHREAD_MUTEX_INITIALIZER};
int lyrics_process_get_max_line_num() { return lyrics_status.config.max_line_num; }
int lyrics_process_get_line_width() { return lyrics_status.config.line_width; }
int lyrics_process_get_line_width_unsync() { return lyrics_status.config.line_width_unsync; }
// Relaxed order suits a flag that stands alone: a reader that sees the new value may not conclude
// that other writes are visible too.
void lyrics_process_set_has_timeinfo(int value) { lyrics_status.has_timeinfo.store(value, std::memory_order_relaxed); }

int lyrics_process_init()
{
    interim_call("lyrics_process_init");
    // 0 tells the caller that no thread was started, so it should not expect lyrics to run.
    return 0;
}

void lyrics_process_deinit() { interim_call("lyrics_process_deinit"); }

int lyrics_process_get_thread_runflag()
{
    return lyrics_thread_runflag.load();
}

// Takes ownership of argument, whether the command is accepted or refused. It must come from
// malloc or be null, and the caller must not touch it afterwards.
int lyrics_process_add_command(int command, void* argument)
{
    if (command == LYRICS_CMD_START && argument != nullptr) {
        const LyricsStartRequest* r = static_cast<const LyricsStartRequest*>(argument);
        interim_call("lyrics_process_add_command", "%d, %d, %s", command, r->media_type, r->path);
    } else if (command == LYRICS_CMD_CONFIG && argument != nullptr) {
        // Reads nine consecutive ints starting at x, so the configuration must keep its members as
        // ints in this order. Indexes 7 and 8 are the colours, hence the hexadecimal output.
        const int* w = &static_cast<const LyricsConfig*>(argument)->x;
        interim_call("lyrics_process_add_command", "%d, %d %d %d %d %d %d %d 0x%X 0x%X", command, w[0], w[1], w[2],
                     w[3], w[4], w[5], w[6], static_cast<unsigned>(w[7]), static_cast<unsigned>(w[8]));
    } else {
        interim_call("lyrics_process_add_command", "%d", command);
    }
    // Must follow the logging above, which still reads through the argument. Freeing null does
    // nothing.
    std::free(argument);
    return lyrics_thread_runflag.load() != 0 ? 0 : 701;
}

int lyrics_process_set_status_stopped_by_force(int value)
{
    interim_call("lyrics_process_set_status_stopped_by_force", "%d", value);
    return value;
}

void lyrics_process_set_block_auto_update(int flag)
{
    interim_call("lyrics_process_set_block_auto_update", "%d", flag);
}

int lyrics_process_fb_change_overlay_onoff(int on)
{
    interim_call("lyrics_process_fb_change_overlay_onoff", "%d", on);
    // 0 is the answer for a plane that is not open, which holds here.
    return 0;
}

// Type 0 means no lyrics, which agrees with the line count of 0 below.
int lyrics_process_get_lyrics_type() { return 0; }
int lyrics_process_get_check_normally() { return 0; }
void lyrics_process_clear_check_normally() { interim_call("lyrics_process_clear_check_normally"); }
int lyrics_process_get_lyrics_unsync_line_count() { return 0; }

// Leaves argv untouched, so callers must not read lines from it after a 0.
int lyrics_process_get_lyrics_unsync_line_text(int argc, char**)
{
    interim_call("lyrics_process_get_lyrics_unsync_line_text", "%d", argc);
    return 0;
}
int lyrics_process_get_has_timeinfo() { return lyrics_status.has_timeinfo.load(std::memory_order_relaxed); }
