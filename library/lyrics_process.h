// Lyrics thread: what the scenario layer calls. Interim
// (library/lyrics_process_interim.cpp) until the lyrics module is built.
#pragma once

#include <atomic>

// Argument of lyrics command 200.
struct LyricsStartRequest {
    int media_type;
    char path[2048];
};
static_assert(sizeof(LyricsStartRequest) == 2052, "media type and a 2048-byte path");

// Argument of lyrics command 205: position, line widths, area height, line
// count, font size, then the text colour and the highlight colour.
struct LyricsConfig {
    int words[9];
};
constexpr int LYRICS_CONFIG_TEXT_COLOUR = 7;
constexpr int LYRICS_CONFIG_HIGHLIGHT_COLOUR = 8;

// Lyrics commands.
enum {
    LYRICS_CMD_START = 200,
    LYRICS_CMD_STOP = 201,
    LYRICS_CMD_SEEK = 202,
    LYRICS_CMD_SHOW = 203,
    LYRICS_CMD_HIDE = 204,
    LYRICS_CMD_CONFIG = 205,
};

// Run flag of the lyrics thread (1 while it runs).
extern std::atomic<int> lyrics_thread_runflag;

// 1 when the thread started, 0 when not (no font or no overlay plane).
int lyrics_process_init();
void lyrics_process_deinit();
int lyrics_process_get_thread_runflag();
// 0 when queued, 701 when refused (the heap argument is then freed).
int lyrics_process_add_command(int command, void* argument);
void lyrics_process_set_status_stopped_by_force(int value);
void lyrics_process_set_block_auto_update(int flag);
// 1 done, 0 plane not open or switch failed.
int lyrics_process_fb_change_overlay_onoff(int on);
// 0 none, 1 unsynchronised, 2 time-synchronised.
int lyrics_process_get_lyrics_type();
int lyrics_process_get_check_normally();
void lyrics_process_clear_check_normally();
int lyrics_process_get_lyrics_unsync_line_count();
int lyrics_process_get_lyrics_unsync_line_text(int argc, char** argv);
