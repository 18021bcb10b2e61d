/*
 * Runs the lyrics of the playing track on a thread of their own. Commands arrive through the
 * message queue; each runs its step under lyrics_status.lock and is then answered through the
 * registered hooks. Between commands the thread samples the play time, adds a lead and runs a
 * display pass, and it sleeps without a deadline when the display has no play time to follow. The
 * _locked functions expect the lock to be held, so they must not call the public ones that take
 * it. Flags are atomics read without the lock, while the loaded lyrics and the display pass need
 * it.
 */
#include "library/lyrics/lyrics_process.h"

#include "library/lyrics/ldb.h"
#include "library/lyrics/lyrics_common.h"
#include "library/lyrics/lyrics_drawtext.h"
#include "library/lyrics/lyrics_sources.h"
#include "playback/engine/audio_dec_process.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "system/base/thread_sched.h"
#include "text/font/font.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

// Both widths start at x, so the layout reaches column 16 + 456 = 472 and row 124 + 394 = 518, the
// sums that set_config_locked compares with the resolution.
const LyricsConfig kLyricsDefaultConfig = {
    .x = 16,
    .y = 124,
    .line_width = 456,
    .line_width_unsync = 436,
    .area_height = 394,
    .max_line_num = 24,
    .font_size = 24,
    .text_color = 0xC8C8C8,
    .highlight_color = 0xFF2469,
};

lyrics_status_t lyrics_status = {{0}, {0}, {0}, {0}, {0}, {1}, {0}, {0}, kLyricsDefaultConfig,
                                 PTHREAD_MUTEX_INITIALIZER};
std::atomic<int> lyrics_process_thread_running{0};
pthread_t lyrics_process_thread;

namespace {

lyrics_process_hooks hooks{};

// Milliseconds added to the play time so that rows appear ahead of the sound: at 10000 an LDB
// source is shown for 10300, the other types for 10150.
constexpr int kLeadLdbMs = 300;
constexpr int kLeadTextMs = 150;
constexpr long kAdvanceStepNs = 50L * 1000 * 1000;
constexpr int kThreadPriority = 3;
// Equals LYRICS_MAX_ROWS, the size of the row arrays in lyrics_sync_display_data, and must not
// grow beyond it.
constexpr int kMaxRows = 24;

// What the scenario thread's calls keep: whether the thread was made, and the
// copies the queries hand out, kept until the next query of the kind.
struct ProcessState {
    bool thread_created = false;  // scenario thread only
    std::vector<unsigned short> text_copy;
    std::vector<unsigned short> line_copy;
};
ProcessState process;
std::atomic<lyrics_process_start_observer> g_start_observer{nullptr};

int relaxed(const std::atomic<int>& v) { return v.load(std::memory_order_relaxed); }
void store(std::atomic<int>& v, int value) { v.store(value, std::memory_order_relaxed); }

// Under lock.
void release_lyrics()
{
    KQ_ASSERT_HELD(lyrics_status.lock);
    // A range test: the text sources share the common store, so their type numbers start at
    // LYRICS_TYPE_LRC and LDB's stays below. The type must still be the old one here, hence the
    // release before reset_status.
    int type = relaxed(lyrics_status.lyrics_type);
    if (type >= LYRICS_TYPE_LRC)
        lyrics_common_deinit();
    else if (type == LYRICS_TYPE_LDB)
        LDB_Deinit();
}

// has_timeinfo returns to 1, so a source counts as time-synchronised until something sets it to 0.
// The display flag, rotation and configuration are left alone and carry over to the next track.
void reset_status()
{
    store(lyrics_status.has_timeinfo, 1);
    store(lyrics_status.check_normally, 0);
    store(lyrics_status.status_started, 0);
    store(lyrics_status.block_auto_update, 0);
    store(lyrics_status.lyrics_type, LYRICS_TYPE_NONE);
    store(lyrics_status.last_time, 0);
}

// One display pass; under lock.
void display_locked(int redraw)
{
    KQ_ASSERT_HELD(lyrics_status.lock);
    // A redraw passes even when stopped or hidden, but still needs the LCD on, time information
    // and a loaded source.
    const bool running = relaxed(lyrics_status.status_started) == 1 && relaxed(lyrics_status.display_onoff) == 1;
    if (!running && !redraw)
        return;
    if (get_state_lcd() == STATE_LCD_OFF || relaxed(lyrics_status.has_timeinfo) != 1)
        return;
    const int type = relaxed(lyrics_status.lyrics_type);
    if (type == LYRICS_TYPE_NONE)
        return;
    if (!redraw)
        lyrics_common_sync_set_playtime(static_cast<uint32_t>(relaxed(lyrics_status.last_time)));
    if (type == LYRICS_TYPE_LDB)
        LDB_Display(0);
    else
        lyrics_common_sync_display();
}

void redraw_locked()
{
    // Uses the play time without the lead; the next timed step adds it again.
    KQ_ASSERT_HELD(lyrics_status.lock);
    int t = audio_dec_process_get_current_time(1);
    store(lyrics_status.last_time, t);
    lyrics_common_sync_set_redraw(static_cast<uint32_t>(t));
    display_locked(1);
}

// Returns 1 when a source was found, unsynchronised text included, else 0.
int start_locked(const LyricsStartRequest* request)
{
    KQ_ASSERT_HELD(lyrics_status.lock);
    release_lyrics();
    reset_status();
    lyrics_process_clear();
    lyrics_common_sync_init_time();
    lyrics_common_sync_init_display_data();
    if (request == nullptr) {
        store(lyrics_status.check_normally, 1);
        return 0;
    }
    // The copy guarantees a terminator, which the array in the request may lack.
    char path[sizeof request->path];
    std::memcpy(path, request->path, sizeof path);
    path[sizeof path - 1] = '\0';
    int type = LYRICS_TYPE_NONE;
    LDB_Init();
    // The first source to accept the path wins: LDB, then LRC, Lyrics3 and ID3v2. The common store
    // is set up for the text sources once LDB has declined.
    if (LDB_Check(request->media_type, path) == 1) {
        type = LYRICS_TYPE_LDB;
        LDB_SetConfig(lyrics_status.config.line_width, lyrics_status.config.max_line_num);
    } else {
        lyrics_common_init();
        if (LRC_Check(path) == 1)
            type = LYRICS_TYPE_LRC;
        else if (Lyrics3_Check(path) == 1)
            type = LYRICS_TYPE_LYRICS3;
        else if (ID3v2_Check(path) == 1)
            type = LYRICS_TYPE_ID3V2;
    }
    store(lyrics_status.lyrics_type, type);
    store(lyrics_status.check_normally, 1);
    if (type == LYRICS_TYPE_NONE) {
        // release_lyrics does nothing for type none, so whatever the declined checks left in the
        // common store is dealt with now.
        lyrics_common_init();
        return 0;
    }
    // Unsynchronised text stays unstarted: the timed display skips it and the unsync queries serve
    // it.
    if (relaxed(lyrics_status.has_timeinfo) == 1)
        store(lyrics_status.status_started, 1);
    return 1;
}

void stop_locked()
{
    KQ_ASSERT_HELD(lyrics_status.lock);
    release_lyrics();
    reset_status();
    lyrics_process_clear();
}

// Returns 1 for a configuration taken or already in force, 0 for null or one that does not fit.
int set_config_locked(const LyricsConfig* config)
{
    KQ_ASSERT_HELD(lyrics_status.lock);
    if (config == nullptr)
        return 0;
    if (std::memcmp(config, &lyrics_status.config, sizeof *config) == 0)
        return 1;
    int w = 0, h = 0;
    lyrics_process_get_resolution(&w, &h);
    const LyricsConfig& c = *config;
    // Checked in text layout, after rotation. On a 480 x 800 plane the defaults fit (472 and 518);
    // turned by 90 degrees the limits are 800 x 480 and 518 is refused.
    if (c.x < 0 || c.y < 0 || c.x + c.line_width > w || c.x + c.line_width_unsync > w || c.y + c.area_height > h)
        return 0;
    lyrics_status.config = c;
    // Too many rows are cut, not refused: 30 becomes 24, and 0 or less becomes 1.
    if (lyrics_status.config.max_line_num > kMaxRows)
        lyrics_status.config.max_line_num = kMaxRows;
    else if (lyrics_status.config.max_line_num <= 0)
        lyrics_status.config.max_line_num = 1;
    // LDB was given these two values at the start, so it has to be told of the change.
    if (relaxed(lyrics_status.lyrics_type) == LYRICS_TYPE_LDB)
        LDB_SetConfig(lyrics_status.config.line_width, lyrics_status.config.max_line_num);
    return 1;
}

// The commands: one step each, then its answer.
struct CommandRow {
    int code;
    int (*step)(void* argument);
    void (*done)(int success);
};

// The step casts the argument by command code alone, so whoever queues a start or a configuration
// must attach that very type or null.
constexpr CommandRow kCommands[] = {
    {.code = LYRICS_CMD_START,
     .step = [](void* a) { return lyrics_process_start(static_cast<const LyricsStartRequest*>(a)); },
     .done = lyrics_process_start_done},
    {.code = LYRICS_CMD_STOP, .step = [](void*) { return lyrics_process_stop(); }, .done = lyrics_process_stop_done},
    {.code = LYRICS_CMD_SEEK, .step = [](void*) { return lyrics_process_seek(); }, .done = lyrics_process_seek_done},
    {.code = LYRICS_CMD_SHOW, .step = [](void*) { return lyrics_process_show(); }, .done = lyrics_process_show_done},
    {.code = LYRICS_CMD_HIDE, .step = [](void*) { return lyrics_process_hide(); }, .done = lyrics_process_hide_done},
    {.code = LYRICS_CMD_CONFIG,
     .step = [](void* a) { return lyrics_process_set_config(static_cast<const LyricsConfig*>(a)); },
     .done = lyrics_process_set_config_done},
};

// An unknown code is dropped without an answer. The answer goes out after the step has released
// the lock, so a hook may call functions that take it.
void execute(const QueueMessage* message)
{
    for (const CommandRow& row : kCommands) {
        if (row.code == message->command) {
            const int success = row.step(message->data);
            row.done(success);
            lyrics_process_start_observer observer = g_start_observer.load();
            if (row.code == LYRICS_CMD_START && observer != nullptr) {
                const auto* request = static_cast<const LyricsStartRequest*>(message->data);
                char path[sizeof request->path] = "";
                if (request != nullptr) {
                    std::memcpy(path, request->path, sizeof path);
                    path[sizeof path - 1] = '\0';
                }
                observer(path, success ? 0 : LYRICS_RESULT_NONE_FOUND);
            }
            return;
        }
    }
}

void advance()
{
    if (relaxed(lyrics_status.status_started) != 1 || relaxed(lyrics_status.display_onoff) != 1 ||
        relaxed(lyrics_status.has_timeinfo) != 1 || relaxed(lyrics_status.block_auto_update) != 0)
        return;
    // Behind the decoder's end of stream the output still plays the track's
    // last queued PCM: its rows still come due. Its end (the play time back
    // at 0) ends the lyrics.
    const bool playing = audio_dec_process_check_state(1) == 1;
    const bool playing_out = audio_dec_process_lyrics_play_out() == 1;
    if (!playing && !playing_out)
        return;
    const int now = audio_dec_process_get_current_time(1);
    if (playing_out && now == 0) {
        audio_dec_process_end_lyrics_play_out();
        lyrics_process_stop();
        return;
    }
    const int lead = relaxed(lyrics_status.lyrics_type) == LYRICS_TYPE_LDB ? kLeadLdbMs : kLeadTextMs;
    const int t = now + lead;
    if (t == relaxed(lyrics_status.last_time))
        return;
    store(lyrics_status.last_time, t);
    // The flags above were read without the lock; the display pass tests the started and display
    // flags again under it, in case of a stop in between.
    lyrics_process_display(0);
}

// Loaded time-synchronised lyrics on show follow the play time, which moves
// without a command (play, pause and the end of the track are the engine's):
// only then is there a step to take on time. Each flag that can begin it is
// set by a command or by a setter that wakes the thread.
bool follows_play_time()
{
    // Must match the test at the top of advance: a flag missing here would wake the thread for
    // nothing, one too many would leave it asleep.
    return relaxed(lyrics_status.status_started) == 1 && relaxed(lyrics_status.display_onoff) == 1 &&
           relaxed(lyrics_status.has_timeinfo) == 1 && relaxed(lyrics_status.block_auto_update) == 0;
}

// Until a command comes, a wake-up is asked for, or (while the display follows
// the play time) the next step is due.
void wait_for_work()
{
    struct timespec step {};
    const struct timespec* deadline = nullptr;
    if (follows_play_time()) {
        // The deadline is a point in time, not a span. The carry keeps the nanoseconds below one
        // second: 980000000 + 50000000 becomes 30000000 and one more second.
        clock_gettime(CLOCK_MONOTONIC, &step);
        step.tv_nsec += kAdvanceStepNs;
        if (step.tv_nsec >= 1000000000L) {
            step.tv_nsec -= 1000000000L;
            step.tv_sec += 1;
        }
        deadline = &step;
    }
    if (Lyrics_Message_Queue_Wait(deadline) == 0) {
        // No queue to wait on (the thread started alone): the plain step.
        struct timespec nap = {0, kAdvanceStepNs};
        nanosleep(&nap, nullptr);
    }
}

void* lyrics_process_thread_process(void*)
{
    // One message per turn, then a timed step, so a long queue does not hold up the display. The
    // message is destroyed after execute, which reads its data to the end.
    while (lyrics_process_thread_running.load() == 1) {
        if (QueueMessage* message = Lyrics_Message_Queue_Get_Message()) {
            execute(message);
            message_queue_destroy_message(message);
        } else {
            wait_for_work();
        }
        advance();
    }
    return nullptr;
}

}  // namespace

// 0 means queued; the outcome of the command itself comes later through its hook.
int lyrics_process_add_command(int command, void* argument)
{
    return Lyrics_Message_Queue_Add_Command(command, argument) == 1 ? 0 : LYRICS_RESULT_QUEUE_REFUSED;
}

// Returns 0 also when the thread exists already, and -1 with the run flag down again when it
// cannot be made.
int lyrics_process_thread_create()
{
    if (process.thread_created)
        return 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    // The flag is up before the thread exists, so that a deinit right after
    // the init stops and joins it.
    lyrics_process_thread_running.store(1);
    int r = pthread_create(&lyrics_process_thread, &attr, lyrics_process_thread_process, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        lyrics_process_thread_running.store(0);
        return -1;
    }
    process.thread_created = true;
    pthread_setname_np(lyrics_process_thread, "kq_lyrics");
    kq_sched_set_rr(lyrics_process_thread, kThreadPriority, "lyrics");
    return 0;
}

void lyrics_process_thread_destroy()
{
    // The flag drops before the wake: a thread woken first could still read 1 and sleep again
    // without a deadline, and the join would never return. The caller must not hold the lyrics
    // lock, which the thread may need to finish its turn.
    lyrics_process_thread_running.store(0);
    Lyrics_Message_Queue_Wake();
    if (process.thread_created) {
        pthread_join(lyrics_process_thread, nullptr);
        process.thread_created = false;
    }
}

// Returns 1 when plane, queue and thread are all up, otherwise 0 with the steps taken so far
// undone. A second call tears the first set-up down before it starts.
int lyrics_process_init()
{
    if (process.thread_created)
        lyrics_process_deinit();
    {
        kq_pthread_guard lock(lyrics_status.lock);
        store(lyrics_status.display_onoff, 0);
        reset_status();
        store(lyrics_status.rotate_angle, 0);
        lyrics_status.config = kLyricsDefaultConfig;
    }
    lyrics_process_fb_reset();
    if (Font_GetFont() == nullptr)
        return 0;
    if (lyrics_process_fb_init() != 1) {
        lyrics_process_fb_deinit();
        return 0;
    }
    lyrics_process_drawtext_set_font_rotateangle(0);
    Lyrics_Message_Queue_Init();
    if (lyrics_process_thread_create() != 0) {
        Lyrics_Message_Queue_Destroy();
        lyrics_process_fb_deinit();
        return 0;
    }
    return 1;
}

void lyrics_process_deinit()
{
    {
        // The block gives the lock back before the join, which would otherwise wait for a thread
        // that waits for the lock.
        kq_pthread_guard lock(lyrics_status.lock);
        stop_locked();
    }
    // The thread uses both queue and plane, so it ends before either goes.
    lyrics_process_thread_destroy();
    // The lock stays usable: the UI host may still query after the end.
    Lyrics_Message_Queue_Destroy();
    lyrics_process_fb_deinit();
}

// These getters take no lock, so code already running under lyrics_status.lock can call them.
int lyrics_process_get_thread_runflag() { return lyrics_process_thread_running.load(); }
int lyrics_process_get_status_started() { return relaxed(lyrics_status.status_started); }
int lyrics_process_get_display_onoff() { return relaxed(lyrics_status.display_onoff); }
int lyrics_process_get_block_auto_update() { return relaxed(lyrics_status.block_auto_update); }
int lyrics_process_get_has_timeinfo() { return relaxed(lyrics_status.has_timeinfo); }
int lyrics_process_get_check_normally() { return relaxed(lyrics_status.check_normally); }
int lyrics_process_get_max_line_num() { return lyrics_status.config.max_line_num; }
int lyrics_process_get_line_width() { return lyrics_status.config.line_width; }
int lyrics_process_get_line_width_unsync() { return lyrics_status.config.line_width_unsync; }

// Ends the timed steps but keeps the lyrics loaded; the value is handed back unchanged.
int lyrics_process_set_status_stopped_by_force(int value)
{
    store(lyrics_status.status_started, 0);
    return value;
}

void lyrics_process_set_block_auto_update(int flag)
{
    store(lyrics_status.block_auto_update, flag);
    // The thread may be sleeping without a deadline, so unblocking has to wake it; blocking needs
    // no wake, as the next turn reads the flag.
    if (flag == 0)
        Lyrics_Message_Queue_Wake();
}
void lyrics_process_set_has_timeinfo(int value)
{
    store(lyrics_status.has_timeinfo, value);
    if (value == 1)
        Lyrics_Message_Queue_Wake();
}
void lyrics_process_clear_check_normally() { store(lyrics_status.check_normally, 0); }

int lyrics_process_get_lyrics_type()
{
    if (relaxed(lyrics_status.lyrics_type) == LYRICS_TYPE_NONE)
        return 0;
    return relaxed(lyrics_status.has_timeinfo) == 1 ? 2 : 1;
}

static bool unsynchronised_loaded()
{
    return relaxed(lyrics_status.lyrics_type) != LYRICS_TYPE_NONE && relaxed(lyrics_status.has_timeinfo) == 0;
}

int lyrics_process_get_lyrics_has_no_timeinfo(unsigned short** out)
{
    kq_pthread_guard lock(lyrics_status.lock);
    if (!unsynchronised_loaded() || Lyrics_Buffer == nullptr || Lyrics_Buffer_Size <= 0) {
        if (out != nullptr)
            *out = nullptr;
        return 0;
    }
    const size_t units = static_cast<size_t>(Lyrics_Buffer_Size + 1) / 2;
    process.text_copy.assign(Lyrics_Buffer, Lyrics_Buffer + units);
    process.text_copy.push_back(0);
    if (out != nullptr)
        *out = process.text_copy.data();
    // The size of the store in bytes, without the 0 unit added to the copy.
    return Lyrics_Buffer_Size;
}

int lyrics_process_get_lyrics_unsync_line_count()
{
    kq_pthread_guard lock(lyrics_status.lock);
    return unsynchronised_loaded() ? lyrics_common_unsync_get_line_count() : 0;
}

int lyrics_process_get_lyrics_unsync_line_text(int index, char** out)
{
    kq_pthread_guard lock(lyrics_status.lock);
    const unsigned short* text = nullptr;
    int length = unsynchronised_loaded() ? lyrics_common_unsync_get_line_text(index, &text) : 0;
    // A null text is taken as no such line. Otherwise the length counts UTF-16 units, although
    // `out` is a char pointer.
    if (text == nullptr) {
        if (out != nullptr)
            *out = nullptr;
        return 0;
    }
    process.line_copy.assign(text, text + length);
    process.line_copy.push_back(0);
    if (out != nullptr)
        *out = reinterpret_cast<char*>(process.line_copy.data());
    return length;
}

// Size of the text layout: a 480 x 800 plane gives 800 x 480 at 90 or 270 degrees, and a plane
// that is not open gives 0 x 0.
void lyrics_process_get_resolution(int* width, int* height)
{
    int w = fb_lyrics_xres, h = fb_lyrics_yres;
    const int angle = relaxed(lyrics_status.rotate_angle);
    if (angle == 90 || angle == 270)
        std::swap(w, h);
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
}

int lyrics_process_start(const LyricsStartRequest* request)
{
    kq_pthread_guard lock(lyrics_status.lock);
    // A new track's output has begun: the last one's play-out is over.
    audio_dec_process_end_lyrics_play_out();
    return start_locked(request);
}

int lyrics_process_stop()
{
    kq_pthread_guard lock(lyrics_status.lock);
    stop_locked();
    return 1;
}

int lyrics_process_seek()
{
    kq_pthread_guard lock(lyrics_status.lock);
    store(lyrics_status.last_time, audio_dec_process_get_current_time(1));
    // With the lyrics hidden the new time is just stored; a later show reads the play time afresh.
    if (relaxed(lyrics_status.status_started) == 1 && relaxed(lyrics_status.display_onoff) == 1)
        redraw_locked();
    return 1;
}

namespace {

// A change of the display flag (1 shown, 0 hidden) draws the lyrics again or
// clears them while a track is open.
int set_display(int onoff)
{
    kq_pthread_guard lock(lyrics_status.lock);
    // Repeating the present state draws nothing. Without an open track the flag alone changes.
    if (relaxed(lyrics_status.display_onoff) != onoff) {
        store(lyrics_status.display_onoff, onoff);
        if (audio_dec_process_is_state_opened()) {
            if (onoff == 1)
                redraw_locked();
            else
                lyrics_process_clear();
        }
    }
    return 1;
}

}  // namespace

int lyrics_process_show() { return set_display(1); }

int lyrics_process_hide() { return set_display(0); }

int lyrics_process_set_config(const LyricsConfig* config)
{
    kq_pthread_guard lock(lyrics_status.lock);
    return set_config_locked(config);
}

// A plain copy made without a lock, so the hooks are to be registered before commands run.
void lyrics_process_set_hooks(const lyrics_process_hooks& registered) { hooks = registered; }

void lyrics_process_start_done(int success)
{
    // A start fails only by finding no lyrics, so its code differs from the refusals below.
    KQ_UPCALL(hooks, SCN_LYRICS_start_callback, success ? 0 : LYRICS_RESULT_NONE_FOUND);
}
void lyrics_process_stop_done(int success) { KQ_UPCALL(hooks, SCN_LYRICS_stop_callback, success ? 0 : LYRICS_RESULT_REFUSED); }
void lyrics_process_seek_done(int success) { KQ_UPCALL(hooks, SCN_LYRICS_seek_callback, success ? 0 : LYRICS_RESULT_REFUSED); }
void lyrics_process_show_done(int success)
{
    KQ_UPCALL(hooks, SCN_LYRICS_set_onoff_callback, success ? 0 : LYRICS_RESULT_REFUSED);
}
void lyrics_process_hide_done(int success)
{
    KQ_UPCALL(hooks, SCN_LYRICS_set_onoff_callback, success ? 0 : LYRICS_RESULT_REFUSED);
}
void lyrics_process_set_config_done(int success)
{
    KQ_UPCALL(hooks, SCN_LYRICS_set_config_callback, success ? 0 : LYRICS_RESULT_REFUSED);
}

void lyrics_process_redraw()
{
    kq_pthread_guard lock(lyrics_status.lock);
    redraw_locked();
}

void lyrics_process_set_start_observer(lyrics_process_start_observer observer) { g_start_observer.store(observer); }

void lyrics_process_display(int redraw)
{
    kq_pthread_guard lock(lyrics_status.lock);
    display_locked(redraw);
}
