// Lyrics module, control half: the status record, the lyrics commands and
// their arguments, the lyrics thread, start-up and shut-down, and the queries
// of the scenario layer, the UI host and the playback engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

// Argument of lyrics command 200.
struct LyricsStartRequest {
    int32_t media_type;  // the engine's content type: 1 MP3, 4 WMA, 5 Ogg carry LDB frames
    char path[2048];
};
static_assert(sizeof(LyricsStartRequest) == 2052, "media type and a 2048-byte path");

// Argument of lyrics command 205, and the layout in force.
struct LyricsConfig {
    int32_t x;
    int32_t y;
    int32_t line_width;
    int32_t line_width_unsync;
    int32_t area_height;
    int32_t max_line_num;
    int32_t font_size;
    int32_t text_color;
    int32_t highlight_color;
};
static_assert(sizeof(LyricsConfig) == 36, "nine words");

// Lyrics commands.
enum LyricsCommand {
    LYRICS_CMD_START = 200,
    LYRICS_CMD_STOP = 201,
    LYRICS_CMD_SEEK = 202,
    LYRICS_CMD_SHOW = 203,
    LYRICS_CMD_HIDE = 204,
    LYRICS_CMD_CONFIG = 205,
};

// Answers of the commands.
constexpr int LYRICS_RESULT_NONE_FOUND = 1600;
constexpr int LYRICS_RESULT_REFUSED = 9999;
// lyrics_process_add_command when the queue refuses the message.
constexpr int LYRICS_RESULT_QUEUE_REFUSED = 701;

// Source of the loaded lyrics.
enum {
    LYRICS_TYPE_NONE = 0,
    LYRICS_TYPE_LDB = 1,
    LYRICS_TYPE_LRC = 2,
    LYRICS_TYPE_LYRICS3 = 3,
    LYRICS_TYPE_ID3V2 = 4,
};

// The flags are read and written by several threads without the lock.
struct lyrics_status_t {
    std::atomic<int> display_onoff;
    std::atomic<int> check_normally;
    std::atomic<int> status_started;
    std::atomic<int> block_auto_update;
    std::atomic<int> lyrics_type;
    std::atomic<int> has_timeinfo;
    std::atomic<int> last_time;
    std::atomic<int> rotate_angle;
    LyricsConfig config;
    // Guards config and the loaded lyrics (their buffers and drawing state):
    // one display pass, command step or query copy at a time.
    pthread_mutex_t lock;
};
extern lyrics_status_t lyrics_status;

// The layout lyrics_process_init starts with.
extern const LyricsConfig kLyricsDefaultConfig;

extern std::atomic<int> lyrics_process_thread_running;
extern pthread_t lyrics_process_thread;

// Posting: 0 when queued, 701 when refused (the argument is then freed).
int lyrics_process_add_command(int command, void* argument);

// Life cycle. init: 1 when the module runs, 0 when not (no font, no plane).
// The command results the lyrics thread reports up to the scenario layer,
// which fills the record at start-up.
struct lyrics_process_hooks {
    int (*SCN_LYRICS_start_callback)(int result);
    int (*SCN_LYRICS_stop_callback)(int result);
    int (*SCN_LYRICS_seek_callback)(int result);
    int (*SCN_LYRICS_set_onoff_callback)(int result);
    int (*SCN_LYRICS_set_config_callback)(int result);
};
void lyrics_process_set_hooks(const lyrics_process_hooks& hooks);

int lyrics_process_init();
void lyrics_process_deinit();
int lyrics_process_thread_create();
void lyrics_process_thread_destroy();

// Queries and setters.
int lyrics_process_get_thread_runflag();
int lyrics_process_get_status_started();
int lyrics_process_get_display_onoff();
int lyrics_process_get_block_auto_update();
int lyrics_process_get_has_timeinfo();
int lyrics_process_get_check_normally();
int lyrics_process_get_max_line_num();
int lyrics_process_get_line_width();
int lyrics_process_get_line_width_unsync();
int lyrics_process_set_status_stopped_by_force(int value);
void lyrics_process_set_block_auto_update(int flag);
void lyrics_process_set_has_timeinfo(int value);
void lyrics_process_clear_check_normally();
// 0 none, 1 unsynchronised, 2 time-synchronised.
int lyrics_process_get_lyrics_type();
// The whole unsynchronised text (UTF-16LE) and its size in bytes; null and 0
// otherwise. The text is a copy kept until the next query.
int lyrics_process_get_lyrics_has_no_timeinfo(unsigned short** out);
int lyrics_process_get_lyrics_unsync_line_count();
// Length in UTF-16 units and, through `out` when given, a copy of the line's
// UTF-16LE text kept until the next query; 0 and null otherwise.
int lyrics_process_get_lyrics_unsync_line_text(int index, char** out);
void lyrics_process_get_resolution(int* width, int* height);
// 1 done, 0 plane not open or switch failed.
int lyrics_process_fb_change_overlay_onoff(int on);

// Direct operations with the commands' effects.
int lyrics_process_start(const LyricsStartRequest* request);
int lyrics_process_stop();
int lyrics_process_seek();
int lyrics_process_show();
int lyrics_process_hide();
int lyrics_process_set_config(const LyricsConfig* config);
void lyrics_process_start_done(int success);
void lyrics_process_stop_done(int success);
void lyrics_process_seek_done(int success);
void lyrics_process_show_done(int success);
void lyrics_process_hide_done(int success);
void lyrics_process_set_config_done(int success);

void lyrics_process_redraw();
void lyrics_process_display(int redraw);

// For host tools: told on the lyrics thread, after each start command's
// answer, of the track's path ("" without one) and the answer (0 or 1600).
// Null stops it.
using lyrics_process_start_observer = void (*)(const char* path, int answer);
void lyrics_process_set_start_observer(lyrics_process_start_observer observer);
