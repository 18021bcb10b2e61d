#include "playback/engine/audio_dec_process.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "omx/OMX_Vendor.h"
#include "playback/output/alsa_output.h"
#include "playback/engine/audio_dec_omx.h"
#include "playback/output/gapless_output.h"
#include "playback/output/gapless_queue.h"
#include "system/hal/hal_headphone.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "system/base/message_queue.h"
#include "system/base/owned.h"
#include "system/base/path_size.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

// How often the play time is compared with point B while A-B repeat is active.
constexpr std::chrono::milliseconds kAbPollPeriod{30};
constexpr int kSeekWaitUs = 30000;
constexpr int kDeinitCommandSleepUs = 20000;
constexpr int kBeforeEndMs = 5000;
constexpr size_t kFileNameBytes = 512;
// The content types of DSD files, whose rate and depth are reported apart.
constexpr int kContentDsf = 15;
constexpr int kContentIso = 17;
constexpr int kOutputOptical = 2;

// The one playback state record. The ints are written by the decode-process
// thread (and the scenario's track moves) and read by every thread.
struct AudioDecProcessState {
    std::atomic<int> state{0};
    std::atomic<int> content_type{0};
    std::atomic<int> ab_state{0};  // 0 off, 1 point A set, 2 repeat active
    std::atomic<int> ab_start{0};
    std::atomic<int> ab_end{0};
    std::atomic<int> cue_mode{0};  // 1 while the track is a window of its file
    std::atomic<int> cue_item_type{0};
    std::atomic<int> cue_start{0};
    std::atomic<int> cue_end{0};  // -1: the end of the file
    char file_name[kFileNameBytes] = {};
    char path[KQ_PATH_BYTES] = {};
};
AudioDecProcessState Audio_Dec_Process;

// The decode-process thread, joinable once made until joined.
struct ProcessThread {
    pthread_t id;
    bool joinable = false;
};
ProcessThread process_thread;
std::atomic<int> audio_dec_process_thread_running{0};

// A virtual track's end has been acted on once; cleared by every play, seek
// and move, so that the chunks played after the end do not end it again.
std::atomic<int> cue_end_reported{0};
// Raised by the output thread when a chunk it plays has reached the end of
// the open virtual track; it wakes the decode-process thread, which moves on.
std::atomic<int> cue_end_reached{0};

void rearm_cue_end()
{
    cue_end_reported.store(0);
    cue_end_reached.store(0);
}

// What ends the thread's rest: a posted command, a virtual track's end
// reached by the output, or the thread's stop. Never destroyed: a thread that
// nobody stopped still rests on it while the process exits, and destroying a
// condition variable waits for its waiters.
struct thread_wake {
    kq_mutex lock;  // guards pending
    kq_condition_variable changed;
    bool pending = false;
};
thread_wake& wake = *new thread_wake;

void wake_thread()
{
    {
        std::lock_guard<kq_mutex> lock(wake.lock);
        wake.pending = true;
    }
    wake.changed.notify_one();
}

// The command gate: a binary semaphore, since the releasing thread is not the
// taking one. While the engine is torn down it is held open: then no command
// waits for a play's start marker. The output may never meet it: a USB
// connection pauses the output from outside the command stream, and the start
// of a track change queued behind that pause would keep the gate closed, the
// thread from ending and the tear-down from returning. The tear-down ends the
// play anyway.
struct command_gate {
    kq_mutex lock;  // guards free and open_for_teardown (no holder of the gate: anyone may give it back)
    kq_condition_variable changed;
    bool free = true;
    bool open_for_teardown = false;
};
command_gate gate;

void open_gate_for_teardown(bool open)
{
    {
        std::lock_guard<kq_mutex> lock(gate.lock);
        gate.open_for_teardown = open;
    }
    gate.changed.notify_all();
}

// Written only by audio_dec_process_set_hooks, before the thread starts.
audio_dec_process_hooks hooks{};

void reset_state()
{
    AudioDecProcessState& p = Audio_Dec_Process;
    for (std::atomic<int>* field : {&p.state, &p.content_type, &p.ab_state, &p.ab_start, &p.ab_end, &p.cue_mode,
                                    &p.cue_item_type, &p.cue_start, &p.cue_end})
        field->store(0);
    std::memset(p.file_name, 0, sizeof p.file_name);
    std::memset(p.path, 0, sizeof p.path);
}

bool is_open()
{
    int state = Audio_Dec_Process.state.load();
    return state == AUDIO_DEC_STATE_PLAYING || state == AUDIO_DEC_STATE_PAUSED;
}

void clear_ab()
{
    Audio_Dec_Process.ab_state.store(0);
    Audio_Dec_Process.ab_start.store(0);
    Audio_Dec_Process.ab_end.store(0);
}

// A time on the file's line as the UI sees it: relative to a virtual track.
int relative_to_cue(int ms)
{
    if (Audio_Dec_Process.cue_mode.load() != 0)
        ms -= Audio_Dec_Process.cue_start.load();
    return std::max(ms, 0);
}

// A seek's target in a virtual track, on the file's line. A target past the
// window's end is that end: the seek to exactly the end, after which the
// play-time reader moves on to the next track from its first sample. Left
// past it, the graph would play from inside a later track. A window to the
// end of the file is held by the graph's own hold to the total time. Summed
// wide: the largest target and a cue start pass an int.
int position_in_window(int ms)
{
    const long long at = static_cast<long long>(ms) + Audio_Dec_Process.cue_start.load();
    const int end = Audio_Dec_Process.cue_end.load();
    if (end != -1 && at > end)
        return end;
    return static_cast<int>(std::clamp<long long>(at, INT_MIN, INT_MAX));
}

int min_buffer_time()
{
    return KQ_GAPLESS_GET_ALSA_MIN_BUFFER_TIME(audio_dec_omx_get_frequency());
}

int int_argument(const QueueMessage* message)
{
    return message->data != nullptr ? *static_cast<const int*>(message->data) : 0;
}

// ---- Result mappings ----

struct CodeRow {
    OMX_ERRORTYPE vendor;
    int result;
};

// The graph's open errors; every other code is a file error.
constexpr CodeRow open_error_results[] = {
    {.vendor = OMX_ErrorVendorLoadComponent, .result = AUDIO_DEC_ERR_GRAPH},
    {.vendor = OMX_ErrorVendorSetupTunnel, .result = AUDIO_DEC_ERR_GRAPH},
    {.vendor = OMX_ErrorVendorClockPortDisable, .result = AUDIO_DEC_ERR_GRAPH},
    {.vendor = OMX_ErrorVendorStateIdle, .result = AUDIO_DEC_ERR_DECODER},
    {.vendor = OMX_ErrorVendorNativeDsdOutput, .result = AUDIO_DEC_ERR_OUTPUT_ROUTE},
    {.vendor = OMX_ErrorVendorUnsupportedFormat, .result = AUDIO_DEC_ERR_UNSUPPORTED},
};

// The error command's vendor codes; every other code is a graph error.
constexpr CodeRow playback_error_results[] = {
    {.vendor = OMX_ErrorVendorLibInit, .result = AUDIO_DEC_ERR_DECODER},
    {.vendor = OMX_ErrorVendorDecodeFailed, .result = AUDIO_DEC_ERR_DECODE},
    {.vendor = OMX_ErrorVendorNativeDsdOutput, .result = AUDIO_DEC_ERR_OUTPUT_ROUTE},
};

template <size_t N>
int result_of(const CodeRow (&table)[N], unsigned int vendor, int otherwise)
{
    for (const CodeRow& row : table)
        if (static_cast<unsigned int>(row.vendor) == vendor)
            return row.result;
    return otherwise;
}

// Open-result value of the scenario for a play result.
struct OpenResultRow {
    int result;
    int open_result;
};
constexpr OpenResultRow open_results[] = {
    {.result = 0, .open_result = 0},
    {.result = AUDIO_DEC_ERR_UNSUPPORTED, .open_result = 2},
    {.result = AUDIO_DEC_ERR_DECODER, .open_result = 2},
    {.result = AUDIO_DEC_ERR_OUTPUT_ROUTE, .open_result = 2},
    {.result = AUDIO_DEC_ERR_GRAPH, .open_result = 11},
};

int open_result_of(int result)
{
    for (const OpenResultRow& row : open_results)
        if (row.result == result)
            return row.open_result;
    return 1;
}

// ---- Content type by extension ----

// The last n characters of the path equal the first n of the text, ignoring case.
bool extension_matches(const char* path, size_t path_len, const char* text, size_t n)
{
    if (path_len < n || std::strlen(text) < n)
        return false;
    const char* tail = path + path_len - n;
    for (size_t i = 0; i < n; i++)
        if (std::toupper(static_cast<unsigned char>(tail[i])) != std::toupper(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

int content_type_of(const char* path)
{
    size_t len = std::strlen(path);
    for (int row = 0; row < AudioContentCodecSeperate_count; row++) {
        const AudioContentCodecRow& r = AudioContentCodecSeperate[row];
        for (size_t n : {3, 4, 2})
            if (extension_matches(path, len, r.text, n))
                return r.type;
    }
    return 0;
}

// ---- Play ----

// 1 from a playing track's end of stream until its lyrics are stopped: the
// output still plays the track's last queued PCM (up to 700 ms), and the rows
// stamped in it are still to be shown.
std::atomic<int> lyrics_play_out{0};

void stop_open_track(int clear)
{
    lyrics_play_out.store(0);
    KQ_UPCALL(hooks, SCN_LYRICS_stop);
    audio_dec_omx_stop(clear);
    clear_ab();
}

// The end of stream of a playing track: its queued PCM plays out, and so do
// its lyrics (they stop when the output has played the track's end).
void end_open_track()
{
    audio_dec_omx_stop(0);
    clear_ab();
    lyrics_play_out.store(1);
}

// A virtual track shorter than the device buffer cannot be played on its own.
bool window_too_short(int start, int end)
{
    return end != -1 && end - start < min_buffer_time();
}

void set_plain_file()
{
    Audio_Dec_Process.cue_mode.store(0);
    Audio_Dec_Process.cue_item_type.store(0);
    Audio_Dec_Process.cue_start.store(0);
    Audio_Dec_Process.cue_end.store(0);
}

void store_path(const char* path)
{
    AudioDecProcessState& p = Audio_Dec_Process;
    std::snprintf(p.path, sizeof p.path, "%s", path);
    const char* slash = std::strrchr(p.path, '/');
    const char* name = slash != nullptr ? slash + 1 : p.path;
    // At most 511 bytes of the name are kept.
    size_t n = std::min(std::strlen(name), sizeof p.file_name - 1);
    std::memcpy(p.file_name, name, n);
    p.file_name[n] = '\0';
}

// The marker that ends a play. Without an output it is never played: the play
// is then reported here, or the command gate would stay closed for good.
void queue_start_marker(int code)
{
    int db_index = KQ_UPCALL(hooks, list_get_current_db_index_music_mode);
    if (KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, db_index, code) > 0)
        return;
    audio_dec_process_play_done(code);
    audio_dec_process_command_play_locked.store(0);
    audio_dec_process_give_command_gate();
}

// The play steps: 0 when the graph started, else the result for the start marker.
int audio_dec_process_play(audio_dec_play_request* request)
{
    if (request == nullptr || request->path == nullptr)
        return AUDIO_DEC_ERR_INVALID_ARG;
    std::unique_ptr<char, FreeDeleter> path(request->path);
    request->path = nullptr;
    int type = request->kind;
    int position = request->position;
    AudioDecProcessState& p = Audio_Dec_Process;

    // The automatic next track joins behind the old one's queued PCM.
    if (is_open())
        stop_open_track(type == AUDIO_DEC_PLAY_NEXT_AUTO ? 0 : 1);
    p.state.store(AUDIO_DEC_STATE_STOPPED);
    rearm_cue_end();
    KQ_UPCALL(hooks, SCN_LYRICS_clear_check_normally);
    g_kq_wav_isFloat.store(0, std::memory_order_relaxed);
    g_kq_wav_is32bitPCM.store(0, std::memory_order_relaxed);

    int kind = KQ_UPCALL(hooks, PLIST_get_current_item_cue_or_sacd);
    unsigned int cue_start = 0;
    int cue_end = 0;
    if (kind != 0 && KQ_UPCALL(hooks, PLIST_get_cue_info_current_item, &cue_start, &cue_end) >= 0) {
        p.cue_mode.store(1);
        p.cue_item_type.store(kind);
        p.cue_start.store(static_cast<int>(cue_start));
        p.cue_end.store(cue_end);
        position += static_cast<int>(cue_start);
    } else {
        set_plain_file();
    }

    // Refused whole: a cut path would name another file.
    if (kq_path_fits(path.get()) == 0) {
        std::memset(p.path, 0, sizeof p.path);
        std::memset(p.file_name, 0, sizeof p.file_name);
        p.state.store(AUDIO_DEC_STATE_OPEN_FAILED);
        return AUDIO_DEC_ERR_FILE;
    }
    store_path(path.get());
    path.reset();

    if (SOC_Stat(p.path) != 0) {
        p.state.store(AUDIO_DEC_STATE_OPEN_FAILED);
        return AUDIO_DEC_ERR_FILE;
    }
    int content_type = content_type_of(p.path);
    if (content_type == 0) {
        p.state.store(AUDIO_DEC_STATE_OPEN_FAILED);
        return AUDIO_DEC_ERR_UNSUPPORTED;
    }
    p.content_type.store(content_type);
    if (audio_dec_omx_set_filepath(p.path) < 0) {
        p.state.store(AUDIO_DEC_STATE_OPEN_FAILED);
        return AUDIO_DEC_ERR_FILE;
    }
    audio_dec_omx_set_codec(content_type);
    OMX_ERRORTYPE err = audio_dec_omx_open();
    if (err != OMX_ErrorNone) {
        p.state.store(AUDIO_DEC_STATE_OPEN_FAILED);
        return result_of(open_error_results, static_cast<unsigned int>(err), AUDIO_DEC_ERR_FILE);
    }

    int total = static_cast<int>(audio_dec_omx_get_total_time());
    if (p.cue_mode.load() != 0) {
        if (p.cue_start.load() < 0 || p.cue_start.load() >= total)
            p.cue_start.store(0);
        if (window_too_short(p.cue_start.load(), p.cue_end.load())) {
            audio_dec_omx_stop(0);
            p.state.store(AUDIO_DEC_STATE_OPEN_FAILED);
            return AUDIO_DEC_ERR_UNSUPPORTED;
        }
    }

    int code = 0;
    if (type == AUDIO_DEC_PLAY_BEFORE_END && total >= kBeforeEndMs + 1) {
        position = total - kBeforeEndMs;
        code = AUDIO_DEC_PLAY_FROM_OFFSET;
    } else {
        code = position > 0 ? AUDIO_DEC_PLAY_FROM_OFFSET : 0;
    }
    // Playing before the marker is queued: the output thread may report the
    // start at once, and whoever acts on that report reads this state.
    p.state.store(AUDIO_DEC_STATE_PLAYING);
    // Before the graph runs, so that the track's PCM lands behind its own marker.
    queue_start_marker(code);
    audio_dec_omx_play(position);
    return 0;
}

// ---- Commands ----

// Seeks to point A once the play time has reached point B.
void jump_back_at_b()
{
    int now = std::max(audio_dec_process_get_current_time(1), 0);
    if (static_cast<unsigned int>(now) >= static_cast<unsigned int>(Audio_Dec_Process.ab_end.load())) {
        audio_dec_omx_seek(Audio_Dec_Process.ab_start.load(), 0);
        KQ_UPCALL(hooks, SCN_LYRICS_seek);
    }
}

void run_play(QueueMessage* message)
{
    audio_dec_process_command_play_locked.store(1);
    KQ_GAPLESS_CHANGE_THREAD_PRIORITY(8);
    int code = audio_dec_process_play(static_cast<audio_dec_play_request*>(message->data));
    if (code != 0)
        queue_start_marker(code);
}

void run_stop(QueueMessage* message)
{
    if (is_open()) {
        stop_open_track(int_argument(message));
        Audio_Dec_Process.state.store(AUDIO_DEC_STATE_STOPPED);
        KQ_UPCALL(hooks, SCN_MUSIC_stop_callback, 0);
    } else {
        Audio_Dec_Process.state.store(AUDIO_DEC_STATE_STOPPED);
        KQ_UPCALL(hooks, SCN_MUSIC_stop_callback, AUDIO_DEC_ERR_FAILED);
    }
}

void run_pause(QueueMessage* message)
{
    int force = int_argument(message);
    if (flag_trying_to_play_in_progress.load() != 0 && force == 1) {
        // Runs again once the play has settled.
        KQ_UPCALL(hooks, SCN_MUSIC_pause, 1);
        return;
    }
    if (Audio_Dec_Process.state.load() != AUDIO_DEC_STATE_PLAYING) {
        KQ_UPCALL(hooks, SCN_MUSIC_pause_callback, AUDIO_DEC_ERR_FAILED);
        return;
    }
    Audio_Dec_Process.state.store(AUDIO_DEC_STATE_PAUSED);
    audio_dec_omx_pause(force);
    KQ_UPCALL(hooks, SCN_MUSIC_pause_callback, 0);
}

void run_resume(QueueMessage*)
{
    if (Audio_Dec_Process.state.load() != AUDIO_DEC_STATE_PAUSED) {
        KQ_UPCALL(hooks, SCN_MUSIC_resume_callback, AUDIO_DEC_ERR_FAILED);
        return;
    }
    if (KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() != 0 && SCN_DEV_get_output_state() == kOutputOptical) {
        // The resume callback reports the route error.
        stop_open_track(1);
        Audio_Dec_Process.state.store(AUDIO_DEC_STATE_STOPPED);
        KQ_UPCALL(hooks, SCN_MUSIC_resume_callback, 0);
        return;
    }
    audio_dec_omx_resume();
    Audio_Dec_Process.state.store(AUDIO_DEC_STATE_PLAYING);
    KQ_UPCALL(hooks, SCN_MUSIC_resume_callback, 0);
}

void run_seek(QueueMessage* message)
{
    const auto* request = static_cast<const audio_dec_play_request*>(message->data);
    if (request == nullptr || Audio_Dec_Process.state.load() != AUDIO_DEC_STATE_PLAYING ||
        KQ_GAPLESS_GET_INIT_NORMALLY() != 1) {
        KQ_UPCALL(hooks, SCN_MUSIC_seek_callback, AUDIO_DEC_ERR_FAILED);
        return;
    }
    int position = request->position;
    if (Audio_Dec_Process.cue_mode.load() != 0)
        position = position_in_window(position);
    if (Audio_Dec_Process.ab_state.load() == 2) {
        if (position < Audio_Dec_Process.ab_start.load())
            position = Audio_Dec_Process.ab_start.load();
        else if (position > Audio_Dec_Process.ab_end.load())
            position = Audio_Dec_Process.ab_end.load();
    }
    rearm_cue_end();
    audio_dec_omx_seek(position, 0);
    KQ_UPCALL(hooks, SCN_LYRICS_seek);
    if (request->kind != 0)
        ::usleep(kSeekWaitUs);
    KQ_UPCALL(hooks, SCN_MUSIC_seek_callback, 0);
}

void run_eof(QueueMessage*)
{
    if (is_open()) {
        // A paused track's PCM is dropped; a playing one's queued PCM plays out.
        if (Audio_Dec_Process.state.load() == AUDIO_DEC_STATE_PAUSED)
            stop_open_track(1);
        else
            end_open_track();
    }
    Audio_Dec_Process.state.store(AUDIO_DEC_STATE_STOPPED);
    KQ_UPCALL(hooks, SCN_MUSIC_eof_callback);
}

void run_error(QueueMessage* message)
{
    int vendor = int_argument(message);
    stop_open_track(Audio_Dec_Process.state.load() == AUDIO_DEC_STATE_PAUSED ? 1 : 0);
    Audio_Dec_Process.state.store(AUDIO_DEC_STATE_STOPPED);
    int result = result_of(playback_error_results, static_cast<unsigned int>(vendor), AUDIO_DEC_ERR_GRAPH);
    KQ_UPCALL(hooks, SCN_MUSIC_error_callback, result);
}

void run_ab_clear(QueueMessage*)
{
    clear_ab();
    KQ_UPCALL(hooks, SCN_MUSIC_abmode_clear_callback, 0);
}

void run_ab_set_start(QueueMessage*)
{
    if (!is_open() || Audio_Dec_Process.ab_state.load() != 0) {
        KQ_UPCALL(hooks, SCN_MUSIC_abmode_set_start_callback, AUDIO_DEC_ERR_ABMODE, -1);
        return;
    }
    Audio_Dec_Process.ab_end.store(0);
    Audio_Dec_Process.ab_state.store(1);
    Audio_Dec_Process.ab_start.store(audio_dec_process_get_current_time(1));
    KQ_UPCALL(hooks, SCN_MUSIC_abmode_set_start_callback, 0, relative_to_cue(Audio_Dec_Process.ab_start.load()));
}

void run_ab_set_end(QueueMessage*)
{
    if (!is_open() || Audio_Dec_Process.ab_state.load() != 1) {
        KQ_UPCALL(hooks, SCN_MUSIC_abmode_set_end_callback, AUDIO_DEC_ERR_ABMODE, -1);
        return;
    }
    int now = audio_dec_process_get_current_time(1);
    int a = Audio_Dec_Process.ab_start.load();
    if (now == a) {
        clear_ab();
        KQ_UPCALL(hooks, SCN_MUSIC_abmode_set_end_callback, AUDIO_DEC_ERR_ABMODE, -1);
        return;
    }
    Audio_Dec_Process.ab_state.store(2);
    if (static_cast<unsigned int>(a) >= static_cast<unsigned int>(now)) {
        Audio_Dec_Process.ab_end.store(a);
        Audio_Dec_Process.ab_start.store(now);
    } else {
        Audio_Dec_Process.ab_end.store(now);
    }
    // A point B set at the current time jumps back to A at once.
    jump_back_at_b();
    KQ_UPCALL(hooks, SCN_MUSIC_abmode_set_end_callback, 0, relative_to_cue(Audio_Dec_Process.ab_end.load()));
}

struct CommandRow {
    int id;
    void (*run)(QueueMessage* message);
};

constexpr CommandRow command_table[] = {
    {.id = AUDIO_DEC_CMD_PLAY, .run = run_play},
    {.id = AUDIO_DEC_CMD_STOP, .run = run_stop},
    {.id = AUDIO_DEC_CMD_PAUSE, .run = run_pause},
    {.id = AUDIO_DEC_CMD_RESUME, .run = run_resume},
    {.id = AUDIO_DEC_CMD_SEEK, .run = run_seek},
    {.id = AUDIO_DEC_CMD_EOF, .run = run_eof},
    {.id = AUDIO_DEC_CMD_ERROR, .run = run_error},
    {.id = AUDIO_DEC_CMD_AB_CLEAR, .run = run_ab_clear},
    {.id = AUDIO_DEC_CMD_AB_SET_START, .run = run_ab_set_start},
    {.id = AUDIO_DEC_CMD_AB_SET_END, .run = run_ab_set_end},
};

// Runs one command and destroys its message. A play leaves the gate closed:
// the output thread gives it back at the track's start marker.
void execute_command(QueueMessage* message)
{
    const CommandRow* row = nullptr;
    for (const CommandRow& r : command_table)
        if (r.id == message->command)
            row = &r;
    if (row == nullptr) {
        message_queue_destroy_message(message);
        return;
    }
    audio_dec_process_take_command_gate();
    row->run(message);
    if (row->id != AUDIO_DEC_CMD_PLAY)
        audio_dec_process_give_command_gate();
    message_queue_destroy_message(message);
}

// The end of a virtual track the output has reached: the next virtual track
// of the file follows, or the track ends.
void move_on_at_cue_end()
{
    if (cue_end_reached.exchange(0) == 0)
        return;
    AudioDecProcessState& p = Audio_Dec_Process;
    // A seek or a track change is pending: the window may be another one by
    // the time it settles, and the chunks played after it raise the end again.
    if (KQ_UPCALL(hooks, SCN_MUSIC_get_ignore_long_key_flag) != 0)
        return;
    // Checked again on this thread: a move or seek since the output raised
    // it has made it stale.
    int end = p.cue_end.load();
    if (p.cue_mode.load() == 0 || end == -1 || p.state.load() != AUDIO_DEC_STATE_PLAYING ||
        KQ_GAPLESS_GET_CURRENT_PLAYING_TIME() < end)
        return;
    if (cue_end_reported.exchange(1) != 0)
        return;
    if (audio_dec_process_play_next_cue_item_in_same_file(0) == 0)
        audio_dec_process_eof_command_wrapper();
}

void idle_check()
{
    move_on_at_cue_end();
    if (Audio_Dec_Process.state.load() == AUDIO_DEC_STATE_PLAYING && Audio_Dec_Process.ab_state.load() == 2)
        jump_back_at_b();
}

// Rests until woken; only point B, which nothing announces, is polled for.
void wait_for_work()
{
    std::unique_lock<kq_mutex> lock(wake.lock);
    auto woken = [] { return wake.pending || audio_dec_process_thread_running.load() == 0; };
    if (Audio_Dec_Process.ab_state.load() == 2)
        wake.changed.wait_for(lock, kAbPollPeriod, woken);
    else
        wake.changed.wait(lock, woken);
    wake.pending = false;
}

void* audio_dec_process_message(void*)
{
    while (audio_dec_process_thread_running.load() != 0) {
        while (audio_dec_process_thread_running.load() != 0 && Audio_Dec_Message_Queue_Get_Count() > 0) {
            QueueMessage* message = Audio_Dec_Message_Queue_Get_Message();
            if (message == nullptr)
                break;
            execute_command(message);
        }
        if (audio_dec_process_thread_running.load() == 0)
            break;
        idle_check();
        wait_for_work();
    }
    return nullptr;
}

void stop_thread()
{
    if (!process_thread.joinable)
        return;
    audio_dec_process_thread_running.store(0);
    wake_thread();
    pthread_join(process_thread.id, nullptr);
    process_thread.joinable = false;
}

// ---- Cue moves ----

void finish_cue_move()
{
    rearm_cue_end();
    set_state_play(1);
    set_state_power_wakelock(STATE_POWER_WAKELOCK_PLAYING);
    set_state_media_open_result(0);
    clear_ab();
    KQ_UPCALL(hooks, SCN_MUSIC_clear_abmode_ui);
    KQ_UPCALL(hooks, SCN_MUSIC_clear_flags);
    KQ_UPCALL(hooks, SCN_MUSIC_update_UI);
}

void leave_playing_state()
{
    set_state_play(3);
    check_state_power_wakelock_off();
}

void set_cue_window(int start, int end)
{
    Audio_Dec_Process.cue_start.store(start);
    Audio_Dec_Process.cue_end.store(end);
    Audio_Dec_Process.cue_mode.store(1);
}

}  // namespace

// ---- Life cycle ----

void audio_dec_process_set_hooks(const audio_dec_process_hooks& h)
{
    hooks = h;
}

int audio_dec_process_init(void)
{
    reset_state();
    KQ_GAPLESS_INIT();
    audio_dec_omx_init();
    Audio_Dec_Process.state.store(AUDIO_DEC_STATE_STOPPED);
    {
        std::lock_guard<kq_mutex> lock(gate.lock);
        gate.free = true;
    }
    audio_dec_process_command_play_locked.store(0);
    // A previous thread still reads the old queue.
    stop_thread();
    Audio_Dec_Message_Queue_Init();
    // Set before the thread exists, so that a stop right after the start is not lost.
    audio_dec_process_thread_running.store(1);
    if (pthread_create(&process_thread.id, nullptr, audio_dec_process_message, nullptr) != 0) {
        audio_dec_process_thread_running.store(0);
        return -1;
    }
    process_thread.joinable = true;
    pthread_setname_np(process_thread.id, "audio_dec_proc");
    return 0;
}

int audio_dec_process_deinit(void)
{
    open_gate_for_teardown(true);
    stop_thread();
    int queued = Audio_Dec_Message_Queue_Get_Count();
    for (int i = 0; i < queued; i++) {
        QueueMessage* message = Audio_Dec_Message_Queue_Get_Message();
        if (message == nullptr)
            break;
        execute_command(message);
        ::usleep(kDeinitCommandSleepUs);
    }
    Audio_Dec_Message_Queue_Destroy();
    if (is_open())
        stop_open_track(1);
    reset_state();
    audio_dec_omx_deinit();
    int result = KQ_GAPLESS_UNINIT();
    open_gate_for_teardown(false);
    return result;
}

int audio_dec_process_add_command(int command, void* argument)
{
    // A refused message is freed with its argument, but not with the path a
    // play request points to.
    char* play_path = nullptr;
    if (command == AUDIO_DEC_CMD_PLAY && argument != nullptr)
        play_path = static_cast<audio_dec_play_request*>(argument)->path;
    if (Audio_Dec_Message_Queue_Add_Command(command, argument) != 0) {
        wake_thread();
        return 0;
    }
    std::free(play_path);
    return AUDIO_DEC_ERR_QUEUE;
}

// ---- Getters ----

int audio_dec_process_get_state(void)
{
    return Audio_Dec_Process.state.load();
}

void audio_dec_process_set_state(int state)
{
    Audio_Dec_Process.state.store(state);
}

int audio_dec_process_lyrics_play_out(void)
{
    return lyrics_play_out.load();
}

void audio_dec_process_end_lyrics_play_out(void)
{
    lyrics_play_out.store(0);
}

int audio_dec_process_check_state(int state)
{
    return Audio_Dec_Process.state.load() == state ? 1 : 0;
}

int audio_dec_process_is_state_opened(void)
{
    return is_open() ? 1 : 0;
}

int audio_dec_process_is_cue_mode(void)
{
    return Audio_Dec_Process.cue_mode.load();
}

const char* audio_dec_process_get_path(void)
{
    return Audio_Dec_Process.path;
}

const char* audio_dec_process_get_codec_string(void)
{
    if (is_open()) {
        int type = Audio_Dec_Process.content_type.load();
        for (int row = 0; row < AudioContentCodecSeperate_count; row++)
            if (AudioContentCodecSeperate[row].type == type)
                return AudioContentCodecSeperate[row].text;
    }
    return AudioContentCodecSeperate[0].text;
}

int audio_dec_process_get_total_time(void)
{
    if (!is_open())
        return 0;
    int total = static_cast<int>(audio_dec_omx_get_total_time());
    if (Audio_Dec_Process.cue_mode.load() != 0) {
        int end = Audio_Dec_Process.cue_end.load();
        total = (end == -1 ? total : end) - Audio_Dec_Process.cue_start.load();
    }
    return std::max(total, 0);
}

int audio_dec_process_get_channel(void)
{
    return is_open() ? audio_dec_omx_get_channel() : 0;
}

int audio_dec_process_get_is_vbr(void)
{
    return is_open() ? audio_dec_omx_get_is_vbr() : 0;
}

unsigned int audio_dec_process_get_bitrate(void)
{
    return is_open() ? audio_dec_omx_get_bitrate() : 0;
}

unsigned int audio_dec_process_get_samplerate(void)
{
    if (!is_open())
        return 0;
    int type = Audio_Dec_Process.content_type.load();
    if (type >= kContentDsf && type <= kContentIso) {
        // A stream without a channel count yet has no rate either.
        unsigned int channels = static_cast<unsigned int>(audio_dec_omx_get_channel());
        return channels != 0 ? audio_dec_omx_get_bitrate() / channels : 0;
    }
    return audio_dec_omx_get_frequency();
}

int audio_dec_process_get_bitpersample(int flag)
{
    if (flag == 0 && !is_open())
        return 0;
    int bits = audio_dec_omx_get_bitpersample();
    int type = Audio_Dec_Process.content_type.load();
    if (type >= kContentDsf && type <= kContentIso)
        bits = flag != 0 && setting_GetDSDOutputMode() != 1 ? 24 : 1;
    if (g_kq_wav_isFloat.load(std::memory_order_relaxed) != 0 ||
        g_kq_wav_is32bitPCM.load(std::memory_order_relaxed) != 0)
        bits = 32;
    return bits;
}

int audio_dec_process_get_cue_item_type(void)
{
    int tag = static_cast<int>(audio_dec_omx_get_audio_codec_fourID());
    if (tag == cdk_fourcc("ISO2") || tag == cdk_fourcc("ISO4"))
        return 3;
    if (tag == cdk_fourcc("ISO1") || tag == cdk_fourcc("ISO3"))
        return 2;
    return Audio_Dec_Process.cue_mode.load() != 0 ? Audio_Dec_Process.cue_item_type.load() : 0;
}

int audio_dec_process_abmode_get_start(void)
{
    return relative_to_cue(Audio_Dec_Process.ab_start.load());
}

int audio_dec_process_abmode_clear(void)
{
    clear_ab();
    return 1;
}

int audio_dec_process_get_current_time(int flag)
{
    int now = KQ_GAPLESS_GET_CURRENT_PLAYING_TIME();
    if (flag == 0)
        return relative_to_cue(now);
    return std::max(now, 0);
}

// ---- Cue moves ----

int audio_dec_process_play_next_cue_item_in_same_file(int user)
{
    AudioDecProcessState& p = Audio_Dec_Process;
    if (p.cue_mode.load() == 0)
        return 0;
    bool automatic = user == 0;
    int boundary = setting_GetMusicBoundary();
    int repeat = setting_GetMusicRepeat();
    if (automatic && boundary == 1 && repeat == 1) {
        rearm_cue_end();
        audio_dec_omx_seek(p.cue_start.load(), 0);
        return 1;
    }
    char next_path[KQ_PATH_BYTES] = {};
    int wrapped = 0;
    int next = KQ_UPCALL(hooks, PLIST_peek_next_music_item, 1, &wrapped, next_path, nullptr);
    if (next < 0 || std::strcmp(next_path, p.path) != 0)
        return 0;
    if (automatic && (boundary == 1 || repeat == 0) && wrapped != 0)
        return 0;
    unsigned int start_u = 0;
    int end = 0;
    if (KQ_UPCALL(hooks, PLIST_get_cue_info_by_pl_index, next, &start_u, &end) < 0)
        return 0;
    leave_playing_state();
    int total = static_cast<int>(audio_dec_omx_get_total_time());
    int start = static_cast<int>(start_u);
    if (start_u >= static_cast<unsigned int>(total))
        start = p.cue_end.load();
    start = std::max(start, 0);
    char moved_path[KQ_PATH_BYTES];
    if (window_too_short(start, end)) {
        // The caller's ordinary next-track step passes over the short item.
        KQ_UPCALL(hooks, PLIST_get_next_item, 0, 1, &wrapped, nullptr, moved_path, nullptr);
        return 0;
    }
    // Consecutive items: the stream simply plays on.
    if (!(automatic && start == p.cue_end.load()))
        audio_dec_omx_seek(start, 0);
    set_cue_window(start, end);
    KQ_UPCALL(hooks, PLIST_get_next_item, 0, 1, &wrapped, nullptr, moved_path, nullptr);
    finish_cue_move();
    return 1;
}

int audio_dec_process_play_prev_cue_item_in_same_file(int mode)
{
    AudioDecProcessState& p = Audio_Dec_Process;
    if (p.cue_mode.load() == 0)
        return 0;
    char prev_path[KQ_PATH_BYTES] = {};
    int wrapped = 0;
    int prev = KQ_UPCALL(hooks, PLIST_peek_prev_music_item, 1, &wrapped, prev_path, nullptr);
    if (prev < 0 || std::strcmp(prev_path, p.path) != 0)
        return 0;
    unsigned int start_u = 0;
    int end = 0;
    if (KQ_UPCALL(hooks, PLIST_get_cue_info_by_pl_index, prev, &start_u, &end) < 0)
        return 0;
    leave_playing_state();
    int total = static_cast<int>(audio_dec_omx_get_total_time());
    int start = static_cast<int>(start_u);
    if (start < 0 || start >= total)
        start = 0;
    char moved_path[KQ_PATH_BYTES];
    if (window_too_short(start, end)) {
        KQ_UPCALL(hooks, PLIST_get_prev_item, 0, 1, &wrapped, nullptr, moved_path, nullptr);
        return 0;
    }
    int target = start;
    if (mode == AUDIO_DEC_PLAY_BEFORE_END) {
        target = (end == -1 ? total : end) - kBeforeEndMs;
        if (target <= 0)
            target = start;
    }
    rearm_cue_end();
    audio_dec_omx_seek(target, 0);
    set_cue_window(start, end);
    KQ_UPCALL(hooks, PLIST_get_prev_item, 0, 1, &wrapped, nullptr, moved_path, nullptr);
    finish_cue_move();
    return 1;
}

int audio_dec_process_play_playlist_index_cue_item_in_same_file(int pl_index)
{
    AudioDecProcessState& p = Audio_Dec_Process;
    if (p.cue_mode.load() == 0 || pl_index < 0)
        return 0;
    // Only an item of the open file can be reached by a seek; the play list
    // follows the move, so that the next track after it is the right one.
    char target_path[KQ_PATH_BYTES] = {};
    if (KQ_UPCALL(hooks, PLIST_get_current_item, 0, nullptr, nullptr, nullptr) < 0 ||
        KQ_UPCALL(hooks, PLIST_get_item_by_pl_index, pl_index, 0, nullptr, target_path, nullptr) != 0 ||
        std::strcmp(target_path, p.path) != 0)
        return 0;
    leave_playing_state();
    unsigned int start_u = 0;
    int end = 0;
    int total = static_cast<int>(audio_dec_omx_get_total_time());
    if (KQ_UPCALL(hooks, PLIST_get_cue_info_by_pl_index, pl_index, &start_u, &end) < 0)
        return 0;
    int start = static_cast<int>(start_u);
    if (start < 0 || start >= total)
        start = 0;
    if (window_too_short(start, end))
        return 0;
    if (KQ_UPCALL(hooks, PLIST_set_current_item, pl_index, 0, nullptr, nullptr, nullptr) != 0)
        return 0;
    set_cue_window(start, end);
    rearm_cue_end();
    audio_dec_omx_seek(start, 0);
    finish_cue_move();
    return 1;
}

// ---- Entry points for other threads ----

void audio_dec_process_play_done(int result)
{
    if (result == 0)
        KQ_UPCALL(hooks, SCN_LYRICS_start, Audio_Dec_Process.path, Audio_Dec_Process.content_type.load());
    KQ_UPCALL(hooks, SCN_MUSIC_play_callback, open_result_of(result), result);
}

void audio_dec_process_output_played(int play_time_ms)
{
    const AudioDecProcessState& p = Audio_Dec_Process;
    if (p.cue_mode.load() == 0 || cue_end_reported.load() != 0)
        return;
    int end = p.cue_end.load();
    if (end != -1 && play_time_ms >= end && cue_end_reached.exchange(1) == 0)
        wake_thread();
}

void audio_dec_process_error_command_wrapper(int vendor_error)
{
    KQ_UPCALL(hooks, SCN_MUSIC_error, vendor_error);
}

void audio_dec_process_eof_command_wrapper(void)
{
    KQ_GAPLESS_CHANGE_THREAD_PRIORITY(8);
    KQ_UPCALL(hooks, SCN_MUSIC_eof);
}

void audio_dec_process_take_command_gate(void)
{
    std::unique_lock<kq_mutex> lock(gate.lock);
    gate.changed.wait(lock, [] { return gate.free || gate.open_for_teardown; });
    gate.free = false;
}

void audio_dec_process_give_command_gate(void)
{
    {
        std::lock_guard<kq_mutex> lock(gate.lock);
        gate.free = true;
    }
    gate.changed.notify_one();
}
