/*
 * Turns play requests, keys and engine answers into decoder commands and into the play state the
 * screen shows. A play raises an in-progress flag and queues a command; the engine answers later
 * through the callbacks at the end, which store the result, drop the flag and choose what follows.
 * While the flag is up, a file chosen in the browser is parked as a pending path and an end of
 * file is remembered, and the play callback deals with both. The callbacks test first whether
 * music is still the background mode. SCN_MUSIC_init has to run before the first request.
 */
#include "system/scenario/scn_music.h"

#include "library/browse/plist.h"
#include "playback/engine/ai_audio.h"
#include "playback/output/alsa_output.h"
#include "playback/output/analog_output.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/gapless_output.h"
#include "playback/output/gapless_queue.h"
#include "omx/OMX_Vendor.h"
#include "playback/output/vexaura.h"
#include "system/base/device_path.h"
#include "system/hal/hal_headphone.h"
#include "system/base/lock_holder.h"
#include "system/base/message_queue.h"
#include "system/base/path_size.h"
#include "system/scenario/scn_key.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_mode.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "ui_bridge/host/flash_host.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

// Raised by the functions that start a track and dropped by SCN_MUSIC_clear_flags.
std::atomic<int> flag_ignore_long_key{0};
// How the latest play came about, as set here: 0 moved on by itself, 2 previous item, 3 browser or
// list index, 4 current item without the browser. SCN_MUSIC_process_post_play reads it.
std::atomic<int> playOrigin{5};

namespace {

constexpr int kErrorPopupUs = 1300000;
constexpr int kPostPlayEffectWaitUs = 200000;
constexpr int kStopPollUs = 1000;
constexpr int kStopPolls = 500;
// The pause key does nothing this close to a track's end.
constexpr int kNoPauseBeforeEndMs = 499;
constexpr int kPostPlayMessage = 53;
constexpr int kOutputOptical = 2;

// An end of file that arrived while a play was still being opened.
std::atomic<int> flag_eof_before_play_callback{0};
std::atomic<int> flag_play_screen{0};
// The last time other than zero that was taken over from the decoder while g_prevState was 0.
std::atomic<int> g_playtime{0};
// 1 passes the decoder's time on as it is; 0 holds the last one until the decoder reports
// something other than zero.
std::atomic<int> g_prevState{0};
std::atomic<scn_music_missing_file_observer> missing_file_observer{nullptr};

// A file chosen in the browser while another play was being opened; the
// lock guards the path (a play asked for during another's open sets it, the
// play callback on the output thread takes it).
kq_mutex pending_lock;
char filepath_pending_by_browser[KQ_PATH_BYTES] = "";

// Copies the path out under the lock, so the caller can use it after another thread has changed
// the original. The buffer must hold KQ_PATH_BYTES; on false it is left untouched.
bool pending_path(char* out)
{
    std::lock_guard<kq_mutex> lock(pending_lock);
    if (filepath_pending_by_browser[0] == '\0')
        return false;
    std::memcpy(out, filepath_pending_by_browser, KQ_PATH_BYTES);
    return true;
}

// An empty string means that no file is waiting.
void set_pending_path(const char* path)
{
    std::lock_guard<kq_mutex> lock(pending_lock);
    std::snprintf(filepath_pending_by_browser, KQ_PATH_BYTES, "%s", path);
}

void clear_pending_path()
{
    set_pending_path("");
}

void clear_ab_state()
{
    // Time 0 is a valid point in a track, so -1 stands for a point not set.
    set_state_music_abmode(0);
    set_state_music_abmode_start_time(-1);
    set_state_music_abmode_end_time(-1);
}

bool in_music()
{
    // Tests the background mode, not the front one, so music playing behind modes 4 to 6 still
    // counts.
    return get_state_background_mode() == 0;
}

// The boot's saved resume point is still to be used.
bool resume_point_pending()
{
    return setting_GetMusicResume() != 0 && get_state_music_resume_ready() == 0;
}

// Blocks the calling thread for 1.3 seconds, so the popup can be seen before its result is
// cleared.
void wait_error_popup()
{
    ::usleep(kErrorPopupUs);
}

// Playback stops instead of moving on: every item is unplayable, or the scope
// is the one item and it is marked.
bool nothing_left_to_try()
{
    return PLIST_ERROR_FILE_is_all_error() == 1 ||
           (setting_GetMusicBoundary() == 1 && PLIST_ERROR_FILE_get_error_flag() == 1);
}

// A play request that ends before it reaches the engine: no play callback
// will end the track change either.
void end_unstarted_play()
{
    set_state_song_moving(0);
    SCN_MUSIC_clear_flags();
}

// Plays the file chosen in the browser meanwhile.
void play_pending(const char* path)
{
    // The open track is stopped first, because SCN_MUSIC_play itself sends no stop.
    if (audio_dec_process_is_state_opened())
        SCN_MUSIC_stop();
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
    char copy[KQ_PATH_BYTES];
    std::snprintf(copy, sizeof copy, "%s", path);
    // Cleared before the play: otherwise the callback of this play would find the path again and
    // start the same file once more.
    clear_pending_path();
    SCN_MUSIC_play(copy, 0);
}

// The stop branch of the next-track rules.
void stop_playing_on()
{
    set_state_media_open_result(0);
    SCN_MUSIC_check_popup_and_update_UI();
    SCN_MUSIC_clear_flags();
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
}

// Within the last 500 ms of a track a pause would come too late.
bool near_track_end()
{
    int elapsed = SCN_MUSIC_get_original_playtime();
    int total = SCN_MUSIC_get_totaltime();
    // With a total of 200000 ms, 199501 counts as near the end and 199500 does not. The second
    // test keeps a track whose time has run past its reported total, such as 5000 of 0, open to
    // pausing.
    return elapsed + kNoPauseBeforeEndMs >= total && total >= elapsed;
}

// The pause key, and the pause step of the play key (force 0): a forced pause
// is neither held back near a track's end nor by a play being opened.
void pause_step(int force)
{
    if (get_state_dac_overflow() == 1)
        return;
    // A volume warning on the screen is dismissed, and the pause still goes ahead.
    if (get_state_volume_warning() == 1) {
        set_state_volume_warning(0);
        set_state_dac_overflow(0);
        SCN_FLASH_send_F6_key();
    }
    if (force == 0 && near_track_end())
        return;
    SCN_TIMER_reset_timer(SCN_TIMER_AUTO_POWER_OFF);
    // Tested after the timer reset, so a key press that is held back still counts as use of the
    // device.
    if (force == 0 && flag_trying_to_play_in_progress.load() != 0)
        return;
    if (int* record = message_queue_int_data(force))
        audio_dec_process_add_command(AUDIO_DEC_CMD_PAUSE, record);
}

// Listening-history event of a user skip, by the seconds played (p) and left (r).
struct SkipEventRule {
    int min_played, max_played;  // inclusive; -1 no bound
    int min_left;                // left above this; -1 no bound
    int event;
};
constexpr SkipEventRule skip_event_rules[] = {
    {.min_played = 9, .max_played = -1, .min_left = 21, .event = 3},
    {.min_played = 3, .max_played = 8, .min_left = -1, .event = 4},
    {.min_played = -1, .max_played = 2, .min_left = -1, .event = 10},
    {.min_played = -1, .max_played = -1, .min_left = 9, .event = 9},
    {.min_played = -1, .max_played = -1, .min_left = -1, .event = 11},
};

// The first matching row wins, so the order of the table matters. Played 9 with 21 left gives 3,
// played 9 with 20 left gives 9, and played 40 with 5 left gives 11. Between 3 and 8 seconds
// played give 4 whatever is left.
int skip_event(int played_s, int left_s)
{
    for (const SkipEventRule& r : skip_event_rules) {
        if (r.min_played != -1 && played_s < r.min_played)
            continue;
        if (r.max_played != -1 && played_s > r.max_played)
            continue;
        if (r.min_left != -1 && left_s < r.min_left)
            continue;
        return r.event;
    }
    return 11;
}

// Must run before the list moves, since both the times and the database index belong to the track
// being left. Milliseconds are cut to whole seconds, so 8999 counts as 8.
void record_skip()
{
    int elapsed = SCN_MUSIC_get_original_playtime();
    int total = SCN_MUSIC_get_totaltime();
    ai_audio_add_priority(list_get_current_db_index_music_mode(), skip_event(elapsed / 1000, (total - elapsed) / 1000));
}

// Error answers: the open result stored and whether the item is marked unplayable.
struct ErrorAnswer {
    int error;
    int open_result;  // -1 keeps the stored one
    bool mark;
};
// An error without a row here keeps the stored open result and marks the item.
constexpr ErrorAnswer error_answers[] = {
    {.error = AUDIO_DEC_ERR_DECODER, .open_result = 2, .mark = true},
    {.error = AUDIO_DEC_ERR_DECODE, .open_result = 1, .mark = true},
    // DSD on the optical output: the file itself is fine.
    {.error = AUDIO_DEC_ERR_OUTPUT_ROUTE, .open_result = 2, .mark = false},
    {.error = AUDIO_DEC_ERR_GRAPH, .open_result = 12, .mark = true},
};

}  // namespace

// ---- Module ----

int SCN_MUSIC_init()
{
    clear_ab_state();
    audio_dec_process_init();
    // State 3 is stopped, 1 playing and 2 paused, as the callbacks set them; SCN_MUSIC_destroy
    // leaves 0.
    set_state_play(3);
    SCN_LYRICS_init();
    vexaura_InitVexaura();
    clear_pending_path();
    return 0;
}

// Takes effects, lyrics and engine down in the reverse order of SCN_MUSIC_init.
int SCN_MUSIC_destroy()
{
    vexaura_DeInitVexaura(0);
    SCN_LYRICS_destroy();
    audio_dec_process_deinit();
    set_state_play(0);
    set_state_media_open_result(12);
    check_state_power_wakelock_off();
    SCN_TIMER_disable_timer(SCN_TIMER_VOLUME_RESET);
    clear_ab_state();
    return 0;
}

// ---- Requests ----

int SCN_MUSIC_play(const char* path, int play_type)
{
    // Raised before anything else, so moves, unforced pauses and resumes are refused while this
    // play is being prepared.
    flag_trying_to_play_in_progress.store(1);
    set_state_media_open_result(12);
    KQ_GAPLESS_CHANGE_THREAD_PRIORITY(8);
    if (path == nullptr || path[0] == '\0') {
        end_unstarted_play();
        return SCN_MUSIC_NOTHING_TO_PLAY;
    }
    // A path too long for the play request is refused as a file that cannot be opened.
    if (kq_path_fits(path) == 0 || ::access(kq_device_path(path).c_str(), F_OK) != 0) {
        set_state_media_open_result(1);
        // The flag must be down before the end is posted below, or that end would be remembered
        // for a play callback that never comes.
        end_unstarted_play();
        clear_pending_path();
        SCN_MUSIC_check_popup_and_update_UI();
        if (get_state_error_popup() == 1) {
            wait_error_popup();
            set_state_media_open_result(0);
        }
        // The mark comes before the check below, which counts it: the last playable item going
        // missing ends playback.
        PLIST_ERROR_FILE_set_error_flag();
        if (scn_music_missing_file_observer observer = missing_file_observer.load())
            observer(path);
        if (nothing_left_to_try())
            return SCN_MUSIC_NOTHING_TO_PLAY;
        // The end of this item moves on to the next one.
        audio_dec_process_eof_command_wrapper();
        return 0;
    }

    // Position 0 starts at the beginning. A saved point is used once, because the play callback
    // then sets the resume state to ready.
    int position = 0;
    if (resume_point_pending())
        SCN_LIST_load_curr_resume_info(0, &position, nullptr);
    auto* request = static_cast<audio_dec_play_request*>(std::malloc(sizeof(audio_dec_play_request)));
    char* buffer = static_cast<char*>(std::calloc(KQ_PATH_BYTES, 1));
    // Either allocation may have failed alone; free accepts a null pointer, so both can be
    // released without a test.
    if (request == nullptr || buffer == nullptr) {
        std::free(request);
        std::free(buffer);
        end_unstarted_play();
        return -1;
    }
    std::snprintf(buffer, KQ_PATH_BYTES, "%s", path);
    request->flag = 0;
    request->position = position;
    request->kind = play_type;
    // Request and path go along with the command. This function frees them only when one of the
    // two could not be allocated.
    request->path = buffer;
    int result = audio_dec_process_add_command(AUDIO_DEC_CMD_PLAY, request);
    // A play that was never queued gets no callback: the request ends here.
    if (result != 0)
        end_unstarted_play();
    SCN_TIMER_reset_timer(SCN_TIMER_VOLUME_RESET);
    // Goes through the message queue, so the wait in the handler does not hold up the caller.
    SCN_Message_Queue_Add_Command(kPostPlayMessage, nullptr, SCN_MUSIC_process_post_play);
    return result;
}

// Plays the item the list stands on. From the browser, a play already being opened is not
// disturbed: the path is parked and 0 is returned.
int SCN_MUSIC_play_current_item(int from_browser)
{
    char path[KQ_PATH_BYTES] = "";
    if (from_browser != 0 && flag_trying_to_play_in_progress.load() != 0) {
        // The running play's callback starts it.
        if (PLIST_get_current_item(0, nullptr, path, nullptr) < 0)
            return -1;
        set_pending_path(path);
        return 0;
    }
    flag_ignore_long_key.store(1);
    if (SCN_MUSIC_move_to_item(0, path, 0) < 0)
        return -1;
    if (from_browser != 0) {
        // A file chosen by hand starts at its beginning, so the saved resume point is passed over
        // and the decoder's time is shown from the start.
        set_state_music_resume_ready(1);
        g_prevState.store(1);
        playOrigin.store(3);
    } else {
        playOrigin.store(4);
        // Keeps the stop callback from refreshing the screen between the old track and the new
        // one.
        set_state_song_moving(1);
    }
    return SCN_MUSIC_play(path, 0);
}

int SCN_MUSIC_play_with_playlist_index(int pl_index)
{
    flag_ignore_long_key.store(1);
    // An index inside the cue sheet file already open is handled by the engine, with no stop and
    // no new open.
    if (audio_dec_process_is_cue_mode() != 0 && audio_dec_process_play_playlist_index_cue_item_in_same_file(pl_index) != 0)
        return 0;
    char path[KQ_PATH_BYTES] = "";
    if (SCN_MUSIC_move_to_item(3, path, pl_index) < 0)
        return -1;
    playOrigin.store(3);
    return SCN_MUSIC_play(path, 0);
}

int SCN_MUSIC_play_previous_item(int play_type)
{
    flag_ignore_long_key.store(1);
    if (audio_dec_process_is_cue_mode() != 0 && audio_dec_process_play_prev_cue_item_in_same_file(play_type) != 0)
        return 0;
    if (play_type == AUDIO_DEC_PLAY_PREV_BY_REW)
        ai_audio_add_priority(list_get_current_db_index_music_mode(), 4);
    char path[KQ_PATH_BYTES] = "";
    if (SCN_MUSIC_move_to_item(2, path, 1) < 0)
        return -1;
    playOrigin.store(2);
    return SCN_MUSIC_play(path, play_type);
}

int SCN_MUSIC_play_next_item(int play_type)
{
    flag_ignore_long_key.store(1);
    // Only a skip by the user looks for the next cue item in the same file and goes into the
    // listening history.
    if (play_type == AUDIO_DEC_PLAY_NEXT_BY_USER) {
        if (audio_dec_process_is_cue_mode() != 0 && audio_dec_process_play_next_cue_item_in_same_file(1) != 0)
            return 0;
        record_skip();
    }
    char path[KQ_PATH_BYTES] = "";
    int wrapped = SCN_MUSIC_move_to_item(1, path, 1);
    if (wrapped < 0)
        return -1;
    // A user skip plays on even when the list has wrapped; the stop rules below are for moving on
    // automatically.
    if (play_type != AUDIO_DEC_PLAY_NEXT_AUTO)
        return SCN_MUSIC_play(path, play_type);
    // Without this a list with one broken file would come back to it and fail again without end.
    bool same_failed_file = std::strcmp(path, audio_dec_process_get_path()) == 0 && get_state_media_open_result() != 0;
    // Wrapping means that the list has passed its end, so playing on then needs the repeat
    // setting.
    if (same_failed_file || (wrapped == 1 && setting_GetMusicRepeat() == 0)) {
        stop_playing_on();
        return 0;
    }
    return SCN_MUSIC_play(path, AUDIO_DEC_PLAY_NEXT_AUTO);
}

// Stops the open track and moves the list: kind 0 stays, 1 goes forward and 2 back by the
// argument, 3 jumps to it as an index. Kinds 1 and 2 return the wrap flag, the others 0. While a
// play is being opened it returns -1 and moves nothing.
int SCN_MUSIC_move_to_item(int kind, char* path, int argument)
{
    if (flag_trying_to_play_in_progress.load() != 0)
        return -1;
    // Never in the middle of the output's start of a track.
    kq_pthread_lock(&kq_gapless_play_sequence_mute_mutex);
    kq_pthread_unlock(&kq_gapless_play_sequence_mute_mutex);
    if (audio_dec_process_is_state_opened() != 0) {
        if (in_music() && get_state_play() == 1)
            set_state_song_moving(1);
        SCN_TIMER_reset_timer(SCN_TIMER_AUTO_POWER_OFF);
        int* record = message_queue_int_data(1);
        // Without a queued stop the list does not move and path is not written. The play functions
        // here pass an empty one, which SCN_MUSIC_play then answers as nothing to play.
        if (record == nullptr || audio_dec_process_add_command(AUDIO_DEC_CMD_STOP, record) != 0)
            return 0;
    }
    // Callers that only move the list pass no path, but the text still needs a place to go.
    char scratch[KQ_PATH_BYTES] = "";
    char* out = path != nullptr ? path : scratch;
    int wrapped = 0;
    int position = -1;
    switch (kind) {
    case 0:
        position = PLIST_get_current_item(0, nullptr, out, nullptr);
        break;
    case 1:
        position = PLIST_get_next_item(0, argument, &wrapped, nullptr, out, nullptr);
        break;
    case 2:
        position = PLIST_get_prev_item(0, argument, &wrapped, nullptr, out, nullptr);
        break;
    case 3:
        if (PLIST_set_current_item(argument, 0, nullptr, out, nullptr) != 0)
            return 0;
        position = argument;
        break;
    default:
        return 0;
    }
    if (position >= 0 && path == nullptr) {
        // No play follows a move without a path. A failed open is set back to stopped, because the
        // play key starts a track only from that state.
        if (kind != 0 && audio_dec_process_get_state() == AUDIO_DEC_STATE_OPEN_FAILED)
            audio_dec_process_set_state(AUDIO_DEC_STATE_STOPPED);
        SCN_MUSIC_check_popup_and_update_UI();
    }
    return kind == 1 || kind == 2 ? wrapped : 0;
}

int SCN_MUSIC_move_to_playlist_index_item(char* path, int pl_index)
{
    return SCN_MUSIC_move_to_item(3, path, pl_index);
}

// Unlike pause_step, it tells the caller why nothing was queued and does not look at warnings or
// at the track's end. A forced pause goes through even while a play is being opened.
int SCN_MUSIC_pause(int force)
{
    SCN_TIMER_reset_timer(SCN_TIMER_AUTO_POWER_OFF);
    if (flag_trying_to_play_in_progress.load() != 0 && force == 0)
        return SCN_RESULT_PLAY_IN_PROGRESS;
    int* record = message_queue_int_data(force);
    if (record == nullptr)
        return -1;
    return audio_dec_process_add_command(AUDIO_DEC_CMD_PAUSE, record);
}

int SCN_MUSIC_resume()
{
    if (flag_trying_to_play_in_progress.load() != 0)
        return SCN_RESULT_PLAY_IN_PROGRESS;
    SCN_TIMER_reset_timer(SCN_TIMER_VOLUME_RESET);
    return audio_dec_process_add_command(AUDIO_DEC_CMD_RESUME, nullptr);
}

int SCN_MUSIC_stop()
{
    SCN_TIMER_reset_timer(SCN_TIMER_AUTO_POWER_OFF);
    int* record = message_queue_int_data(1);
    if (record == nullptr)
        return 0;
    return audio_dec_process_add_command(AUDIO_DEC_CMD_STOP, record);
}

void SCN_MUSIC_stop_and_wait_until_state_update()
{
    SCN_MUSIC_stop();
    // The state turns to 3 when the engine answers the stop. After 500 polls of 1 ms the wait
    // gives up, so callers cannot take the stop as done.
    for (int i = 0; i < kStopPolls && get_state_play() != 3; i++)
        ::usleep(kStopPollUs);
}

int SCN_MUSIC_error(int vendor_error)
{
    int* record = message_queue_int_data(vendor_error);
    if (record == nullptr)
        return -1;
    return audio_dec_process_add_command(AUDIO_DEC_CMD_ERROR, record);
}

int SCN_MUSIC_eof()
{
    // Posting it now would let the end overtake the answer to the play.
    if (flag_trying_to_play_in_progress.load() != 0) {
        // Replayed by the play callback.
        flag_eof_before_play_callback.store(1);
        return 0;
    }
    return audio_dec_process_add_command(AUDIO_DEC_CMD_EOF, nullptr);
}

// ---- Message handlers ----

void SCN_MUSIC_process_KeyAudPlay(void*)
{
    // Clearing the overflow state here also lets the pause below through, since pause_step does
    // nothing while it is 1.
    if (get_state_volume_warning() == 1 || get_state_dac_overflow() == 1) {
        set_state_volume_warning(0);
        set_state_dac_overflow(0);
        SCN_FLASH_send_F6_key();
    }
    if (!in_music())
        return;
    switch (audio_dec_process_get_state()) {
    case AUDIO_DEC_STATE_STOPPED:
        SCN_MUSIC_play_current_item(0);
        break;
    case AUDIO_DEC_STATE_PLAYING:
        pause_step(0);
        break;
    case AUDIO_DEC_STATE_PAUSED:
        SCN_MUSIC_resume();
        break;
    // In other states, such as a failed open, the key only redraws the screen.
    default:
        SCN_MUSIC_update_UI();
        break;
    }
}

void SCN_MUSIC_process_KeyAudStop(void*)
{
    SCN_MUSIC_stop();
}

void SCN_MUSIC_process_KeyComShortPlay(void*)
{
    // While playing, this key leaves the overflow state alone, so pause_step may ignore it; the
    // other key handler clears that state first.
    if (SCN_MUSIC_is_music_state_play() != 0)
        pause_step(0);
    else
        SCN_MUSIC_process_KeyAudPlay(nullptr);
}

void SCN_MUSIC_process_KeyAudPause(void* data)
{
    // Without data the pause is an unforced one.
    pause_step(data != nullptr ? *static_cast<int*>(data) : 0);
}

void SCN_MUSIC_process_post_play(void*)
{
    int origin = playOrigin.load();
    if (settingGetAIVexauraOnOff() != 0) {
        // A play by the browser or by list index waits 200 ms before the effect setting is
        // written.
        if (origin == 1 || origin == 3)
            ::usleep(kPostPlayEffectWaitUs);
        settingSetAIVexauraOnOff(1, 2);
        if (origin != 4)
            SCN_MUSIC_update_UI();
    }
    ai_audio_add_priority(list_get_current_db_index_music_mode(), 1);
    // Lights a dark screen for the new track and starts the timer that turns it off again.
    if (setting_GetNextSongScreen() == 1 && get_state_lcd() == STATE_LCD_OFF) {
        flag_play_screen.store(1);
        SCN_DEV_TURN_LCD_ON();
        SCN_TIMER_reset_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
    }
    SCN_FLASH_send_F3_key();
}

// ---- Getters ----

int SCN_MUSIC_get_original_playtime()
{
    // The saved point answers for the time until a play uses it. Setting g_prevState to 0 then
    // covers the gap before the decoder's first report.
    if (resume_point_pending()) {
        g_prevState.store(0);
        return SCN_LIST_load_curr_resume_info(0, nullptr, nullptr);
    }
    int now = audio_dec_process_get_current_time(0);
    if (g_prevState.load() == 1)
        return now;
    // Until the decoder reports a time, the last one shown stays.
    if (now == 0)
        return g_playtime.load();
    g_playtime.store(now);
    g_prevState.store(1);
    return now;
}

int SCN_MUSIC_get_totaltime()
{
    int total = 0;
    if (resume_point_pending())
        SCN_LIST_load_curr_resume_info(0, nullptr, &total);
    else
        total = audio_dec_process_get_total_time();
    // A negative total is given out as 0, so the callers can do sums with it.
    return total < 0 ? 0 : total;
}

int SCN_MUSIC_get_playtime()
{
    int elapsed = SCN_MUSIC_get_original_playtime();
    if (setting_GetDisplayPlayTime() != 1)
        return elapsed;
    // With setting 1 the time left is shown: 50000 of 180000 ms gives 130000. An elapsed time
    // beyond the total shows 0.
    int left = SCN_MUSIC_get_totaltime() - elapsed;
    return left < 0 ? 0 : left;
}

int SCN_MUSIC_get_current_playtime()
{
    return audio_dec_process_get_current_time(0);
}

int SCN_MUSIC_is_music_state_play()
{
    return in_music() && get_state_play() == 1 ? 1 : 0;
}

int SCN_MUSIC_get_ignore_long_key_flag()
{
    return flag_ignore_long_key.load() != 0 || flag_trying_to_play_in_progress.load() != 0 ? 1 : 0;
}

int SCN_MUSIC_get_play_origin()
{
    return playOrigin.load(std::memory_order_relaxed);
}

void SCN_MUSIC_set_play_screen(int value)
{
    flag_play_screen.store(value);
}

int SCN_MUSIC_is_play_screen()
{
    return flag_play_screen.load();
}

// Ends a track change and undoes the priority 8 that SCN_MUSIC_play has set. The pending path and
// a remembered end are left alone.
void SCN_MUSIC_clear_flags()
{
    KQ_GAPLESS_CHANGE_THREAD_PRIORITY(5);
    flag_trying_to_play_in_progress.store(0);
    flag_ignore_long_key.store(0);
}

void SCN_MUSIC_update_UI()
{
    SCN_FLASH_update_GUI();
}

void SCN_MUSIC_check_popup_and_update_UI()
{
    SCN_FLASH_send_F8_key();
}

// One observer at a time: a new one replaces the old, and null turns the reports off. It is called
// on the thread that runs SCN_MUSIC_play.
void SCN_MUSIC_set_missing_file_observer(scn_music_missing_file_observer observer)
{
    missing_file_observer.store(observer);
}

// ---- Callbacks ----

void SCN_MUSIC_play_callback(int open_result, int playback_result)
{
    set_state_song_moving(0);
    set_state_music_resume_ready(1);
    if (!in_music()) {
        SCN_MUSIC_clear_flags();
        // Music is no longer the background mode, so a file parked for it must not start later.
        clear_pending_path();
        return;
    }
    if (open_result != 0) {
        set_state_play(3);
        check_state_power_wakelock_off();
        SCN_TIMER_disable_timer(SCN_TIMER_VOLUME_RESET);
        if (playback_result != AUDIO_DEC_ERR_OUTPUT_ROUTE)
            PLIST_ERROR_FILE_set_error_flag();
    } else {
        set_state_play(1);
        set_state_power_wakelock(STATE_POWER_WAKELOCK_PLAYING);
        SCN_TIMER_reset_timer(SCN_TIMER_VOLUME_RESET);
    }
    // Stored before the screen is told, so the popup check sees the result of this play.
    set_state_media_open_result(open_result);
    audio_dec_process_abmode_clear();
    clear_ab_state();
    SCN_MUSIC_check_popup_and_update_UI();
    // Before a remembered end is sent, so that it is posted, not remembered again.
    SCN_MUSIC_clear_flags();
    // Read and reset in one step. The pending path stays, because SCN_MUSIC_eof_callback looks for
    // it before it moves on.
    if (flag_eof_before_play_callback.exchange(0) != 0) {
        audio_dec_process_eof_command_wrapper();
        return;
    }
    char pending[KQ_PATH_BYTES];
    bool has_pending = pending_path(pending);
    if (open_result != 0) {
        // With another file waiting the popup gets no extra time, so the choice starts sooner.
        if (!has_pending && get_state_error_popup() == 1) {
            wait_error_popup();
            set_state_media_open_result(0);
        }
        KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
        if (nothing_left_to_try())
            return;
        audio_dec_process_eof_command_wrapper();
        return;
    }
    if (has_pending)
        play_pending(pending);
}

// Answers an error reported by the engine: playback counts as stopped, and the table gives the
// result to show and whether the item is marked.
void SCN_MUSIC_error_callback(int error)
{
    set_state_music_resume_ready(1);
    if (!in_music()) {
        SCN_MUSIC_clear_flags();
        return;
    }
    set_state_play(3);
    check_state_power_wakelock_off();
    SCN_TIMER_disable_timer(SCN_TIMER_VOLUME_RESET);
    const ErrorAnswer* answer = nullptr;
    for (const ErrorAnswer& a : error_answers)
        if (a.error == error)
            answer = &a;
    if (answer != nullptr)
        set_state_media_open_result(answer->open_result);
    if (answer == nullptr || answer->mark)
        PLIST_ERROR_FILE_set_error_flag();
    SCN_MUSIC_check_popup_and_update_UI();
    SCN_MUSIC_clear_flags();
    char pending[KQ_PATH_BYTES];
    // A waiting file skips the popup time here too.
    if (!pending_path(pending) && get_state_error_popup() == 1) {
        wait_error_popup();
        set_state_media_open_result(0);
    }
    KQ_GAPLESS_SET_DELETE_SILENT_PCM_DATA_FROM_START(0);
}

void SCN_MUSIC_eof_callback()
{
    if (!in_music()) {
        SCN_MUSIC_clear_flags();
        clear_pending_path();
        return;
    }
    set_state_play(3);
    SCN_TIMER_reset_timer(SCN_TIMER_AUTO_POWER_OFF);
    check_state_power_wakelock_off();
    SCN_TIMER_disable_timer(SCN_TIMER_VOLUME_RESET);
    // The track was heard to its end, so its saved position no longer applies.
    if (setting_GetMusicResume() != 0)
        SCN_LIST_reset_curr_resume_info(0);
    char pending[KQ_PATH_BYTES];
    // A file chosen in the browser goes before the repeat and next-track rules.
    if (pending_path(pending)) {
        play_pending(pending);
        return;
    }
    if (setting_GetMusicBoundary() == 1) {
        // With the scope at one track, repeat plays it again only if it opened without error;
        // otherwise a broken file would be retried without end.
        if (setting_GetMusicRepeat() == 1 && get_state_media_open_result() == 0) {
            SCN_MUSIC_play_current_item(0);
        } else {
            clear_ab_state();
            stop_playing_on();
        }
        return;
    }
    // Must come before the move, which returns -1 while the flag is up.
    SCN_MUSIC_clear_flags();
    playOrigin.store(0);
    SCN_MUSIC_play_next_item(AUDIO_DEC_PLAY_NEXT_AUTO);
}

void SCN_MUSIC_stop_callback(int)
{
    // Stopped, whichever mode owns the device by now: leaving music posts its
    // stop and changes the mode before the engine runs it, so the answer to
    // music's last stop often comes outside music.
    set_state_play(3);
    if (!in_music()) {
        SCN_MUSIC_clear_flags();
        return;
    }
    clear_ab_state();
    check_state_power_wakelock_off();
    SCN_TIMER_disable_timer(SCN_TIMER_VOLUME_RESET);
    // During a track change the next play refreshes the screen, so the stop in between is not
    // shown.
    if (get_state_song_moving() != 1)
        SCN_MUSIC_update_UI();
}

void SCN_MUSIC_pause_callback(int failed)
{
    if (!in_music()) {
        SCN_MUSIC_clear_flags();
        return;
    }
    // A pause that failed leaves the play state and the wakelock as they were.
    if (failed != 0)
        return;
    set_state_play(2);
    check_state_power_wakelock_off();
    SCN_TIMER_disable_timer(SCN_TIMER_VOLUME_RESET);
    SCN_MUSIC_update_UI();
    if (KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() != 0) {
        KQ_GAPLESS_SET_HW_UNBALOUT_CAP_SWITCH(0);
        KQ_GAPLESS_SET_HW_BALOUT_CAP_SWITCH(0);
    }
}

void SCN_MUSIC_resume_callback(int failed)
{
    if (!in_music()) {
        SCN_MUSIC_clear_flags();
        return;
    }
    if (failed != 0)
        return;
    set_state_play(1);
    set_state_power_wakelock(STATE_POWER_WAKELOCK_PLAYING);
    SCN_MUSIC_update_UI();
    // A native DSD stream cannot go on if the output is optical by the time of the resume, so an
    // error is posted to the engine.
    if (KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() != 0 && SCN_DEV_get_output_state() == kOutputOptical)
        audio_dec_process_error_command_wrapper(static_cast<int>(OMX_ErrorVendorNativeDsdOutput));
}
