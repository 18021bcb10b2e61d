// Music requests inside a track or on a running setting: direct seek, skip
// (short FF/REW), scan (long FF/REW), the end of a scan, A-B repeat, volume
// steps with the wheel popup, the multi-function wheel, and repeat, shuffle
// and play-scope changes.
#include "system/scenario/scn_music.h"

#include "playback/engine/ai_audio.h"
#include "playback/engine/audio_dec_process.h"
#include "library/browse/plist.h"
#include "system/hal/hal_codec.h"
#include "system/scenario/scn_codec.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/scenario/scn_touch.h"
#include "system/settings/setting.h"
#include "ui_bridge/host/flash_host.h"

#include <cstdlib>

namespace {

// Skip length of a short FF/REW by the skip-length setting (ms; 0 "Track").
constexpr int arr_skip_length[] = {0, 2000, 3000, 4000, 5000, 10000, 20000, 30000};
// Scan step of a long FF/REW by the scan-speed setting (ms).
constexpr int arr_scan_step[] = {3000, 5000, 10000, 20000, 30000};
// A short REW after more than this restarts the track instead of going back.
constexpr int kRestartAfterMs = 4999;
constexpr int kSeekHistoryEvent = 5;
constexpr int kMoveNext = 1;
constexpr int kMovePrevious = 2;

template <typename T, int N>
constexpr int table_size(const T (&)[N])
{
    return N;
}

bool music_playing()
{
    return get_state_background_mode() == 0 && get_state_mode() == 0 && get_state_play() == 1;
}

bool ab_active()
{
    return get_state_music_abmode() == 2;
}

void clear_ab_points()
{
    set_state_music_abmode(0);
    set_state_music_abmode_start_time(-1);
    set_state_music_abmode_end_time(-1);
}

// A move to the next or previous item without playing it.
void move_without_play(int kind)
{
    flag_ignore_long_key.store(1);
    set_state_music_resume_ready(1);
    SCN_MUSIC_move_to_item(kind, nullptr, 0);
    flag_ignore_long_key.store(0);
}

void close_warnings()
{
    if (get_state_volume_warning() == 1 || get_state_dac_overflow() == 1) {
        set_state_volume_warning(0);
        set_state_dac_overflow(0);
        SCN_FLASH_send_F6_key();
    }
}

int skip_length()
{
    int s = setting_GetMusicSkipLength();
    return s >= 0 && s < table_size(arr_skip_length) ? arr_skip_length[s] : 0;
}

// -1 when the scan-speed setting has no step.
int scan_step()
{
    int s = setting_GetMusicScanSpeed();
    return s >= 0 && s < table_size(arr_scan_step) ? arr_scan_step[s] : -1;
}

void short_ff()
{
    close_warnings();
    if (!music_playing()) {
        move_without_play(kMoveNext);
        return;
    }
    int t = SCN_MUSIC_get_original_playtime();
    int total = SCN_MUSIC_get_totaltime();
    int skip = skip_length();
    if (skip == 0) {
        if (ab_active()) {
            SCN_MUSIC_seek(get_state_music_abmode_start_time(), 0);
            return;
        }
        playOrigin.store(1);
        SCN_MUSIC_play_next_item(AUDIO_DEC_PLAY_NEXT_BY_USER);
        return;
    }
    int target = t + skip;
    if (ab_active() && target >= get_state_music_abmode_end_time()) {
        SCN_MUSIC_seek(get_state_music_abmode_start_time(), 0);
        return;
    }
    if (total != 0 && target < total) {
        SCN_MUSIC_seek(target, 0);
        return;
    }
    playOrigin.store(0);
    SCN_MUSIC_play_next_item(AUDIO_DEC_PLAY_NEXT_BY_USER);
}

void short_rew()
{
    close_warnings();
    if (!music_playing()) {
        move_without_play(kMovePrevious);
        return;
    }
    int t = SCN_MUSIC_get_original_playtime();
    int skip = skip_length();
    if (skip == 0) {
        if (ab_active())
            SCN_MUSIC_seek(get_state_music_abmode_start_time(), 0);
        else if (t > kRestartAfterMs)
            SCN_MUSIC_seek(0, 0);
        else
            SCN_MUSIC_play_previous_item(1);
        return;
    }
    int target = t - skip;
    if (ab_active() && target < get_state_music_abmode_start_time()) {
        SCN_MUSIC_seek(get_state_music_abmode_start_time(), 0);
        return;
    }
    if (target >= 0)
        SCN_MUSIC_seek(target, 0);
    else if (t > kRestartAfterMs)
        SCN_MUSIC_play_from_beginning();
    else
        SCN_MUSIC_play_previous_item(2);
}

void scan_ff()
{
    int step = scan_step();
    if (step < 0)
        return;
    int t = SCN_MUSIC_get_original_playtime();
    int total = SCN_MUSIC_get_totaltime();
    int target = t + step;
    if (ab_active() && target >= get_state_music_abmode_end_time()) {
        SCN_MUSIC_seek(get_state_music_abmode_start_time(), 0);
        return;
    }
    if (total != 0 && target < total) {
        SCN_MUSIC_seek(target, 1);
        return;
    }
    playOrigin.store(0);
    SCN_MUSIC_play_next_item(AUDIO_DEC_PLAY_NEXT_BY_USER);
}

void scan_rew()
{
    int step = scan_step();
    if (step < 0)
        return;
    int t = SCN_MUSIC_get_original_playtime();
    int total = SCN_MUSIC_get_totaltime();
    int target = t - step;
    if (ab_active() && target < get_state_music_abmode_start_time()) {
        SCN_MUSIC_seek(get_state_music_abmode_start_time(), 0);
        return;
    }
    if (total != 0 && target > 0) {
        SCN_MUSIC_seek(target, 1);
        return;
    }
    // The engine starts the previous track 5000 ms before its end.
    SCN_MUSIC_play_previous_item(2);
}

// Long FF/REW from the UI: one request per key repeat; with phase 0 the
// release runs when no request came for 800 ms.
void long_scan(void* data, int move_kind, void (*scan)())
{
    if (data != nullptr && *static_cast<int*>(data) == 0)
        SCN_TIMER_reset_timer(SCN_TIMER_LONG_KEY_RELEASE);
    close_warnings();
    if (!music_playing()) {
        move_without_play(move_kind);
        return;
    }
    scan();
}

bool common_music_active()
{
    return get_state_background_mode() == 0 && get_state_play() == 1;
}

int steps_of(void* data)
{
    return data != nullptr ? *static_cast<int*>(data) : 1;
}

bool wheel_popup_open()
{
    int popup = get_state_wheel_popup();
    return popup == 1 || popup == 2;
}

}  // namespace

int SCN_MUSIC_seek(int position_ms, int scan)
{
    if (flag_trying_to_play_in_progress.load() != 0)
        return SCN_RESULT_PLAY_IN_PROGRESS;
    if (flag_ignore_long_key.exchange(1) != 0)
        return -1;
    int t = SCN_MUSIC_get_original_playtime();
    int total = SCN_MUSIC_get_totaltime();
    if (position_ms < 0 || total < t) {
        flag_ignore_long_key.store(0);
        return -1;
    }
    audio_dec_play_request* request = static_cast<audio_dec_play_request*>(std::calloc(1, sizeof *request));
    if (request == nullptr) {
        flag_ignore_long_key.store(0);
        return -1;
    }
    ai_audio_add_priority(list_get_current_db_index_music_mode(), kSeekHistoryEvent);
    request->position = position_ms;
    request->kind = scan;
    // The seek callback clears the flag again.
    return audio_dec_process_add_command(AUDIO_DEC_CMD_SEEK, request);
}

void SCN_MUSIC_process_KeyAudDirectSeek(void* data)
{
    if (data != nullptr)
        SCN_MUSIC_seek(*static_cast<int*>(data), 0);
}

int SCN_MUSIC_play_from_beginning()
{
    return SCN_MUSIC_seek(0, 0);
}

void SCN_MUSIC_process_KeyAudShortFF(void*) { short_ff(); }
void SCN_MUSIC_process_KeyAudShortREW(void*) { short_rew(); }

void SCN_MUSIC_process_KeyComShortFF(void*)
{
    if (common_music_active())
        short_ff();
}

void SCN_MUSIC_process_KeyComShortREW(void*)
{
    if (common_music_active())
        short_rew();
}

void SCN_MUSIC_process_KeyAudLongFF(void* data) { long_scan(data, kMoveNext, scan_ff); }
void SCN_MUSIC_process_KeyAudLongREW(void* data) { long_scan(data, kMovePrevious, scan_rew); }

void SCN_MUSIC_process_KeyComLongFF(void*)
{
    if (common_music_active())
        scan_ff();
}

void SCN_MUSIC_process_KeyComLongREW(void*)
{
    if (common_music_active())
        scan_rew();
}

void SCN_MUSIC_process_KeyAudLong_Release(void* data)
{
    // The key machine's release (value 1) leaves the UI's release timer running.
    if (data == nullptr || *static_cast<int*>(data) != 1)
        SCN_TIMER_disable_timer(SCN_TIMER_LONG_KEY_RELEASE);
    std::free(data);
    SCN_Flash_KeyEvent_Queue_Flush();
    SCN_FLASH_send_F8_key();
}

int SCN_MUSIC_KeyAudABMode()
{
    switch (get_state_music_abmode()) {
    case 0:
    case 3:
        if (flag_trying_to_play_in_progress.load() == 0)
            audio_dec_process_add_command(AUDIO_DEC_CMD_AB_SET_START, nullptr);
        return 1;
    case 1:
        if (flag_trying_to_play_in_progress.load() == 0)
            audio_dec_process_add_command(AUDIO_DEC_CMD_AB_SET_END, nullptr);
        return 2;
    case 2:
        audio_dec_process_add_command(AUDIO_DEC_CMD_AB_CLEAR, nullptr);
        return 0;
    default:
        return 3;
    }
}

int SCN_MUSIC_abmode_clear()
{
    return audio_dec_process_add_command(AUDIO_DEC_CMD_AB_CLEAR, nullptr);
}

void SCN_MUSIC_abmode_set_start_callback(int failed, int start_ms)
{
    if (get_state_background_mode() != 0)
        return;
    if (failed == 0) {
        set_state_music_abmode(1);
        set_state_music_abmode_start_time(start_ms);
    }
    SCN_FLASH_update_GUI();
}

void SCN_MUSIC_abmode_set_end_callback(int failed, int end_ms)
{
    if (get_state_background_mode() != 0)
        return;
    if (failed == 0) {
        set_state_music_abmode(2);
        set_state_music_abmode_start_time(audio_dec_process_abmode_get_start());
        set_state_music_abmode_end_time(end_ms);
    }
    SCN_FLASH_update_GUI();
}

void SCN_MUSIC_abmode_clear_callback(int failed)
{
    if (get_state_background_mode() != 0)
        return;
    if (failed == 0)
        clear_ab_points();
    SCN_FLASH_update_GUI();
}

void SCN_MUSIC_clear_abmode_ui()
{
    clear_ab_points();
}

void SCN_MUSIC_seek_callback(int failed)
{
    if (get_state_background_mode() != 0)
        return;
    SCN_FLASH_update_GUI();
    flag_ignore_long_key.store(0);
}

void SCN_MUSIC_process_KeyComPlus(void* data)
{
    SCN_POWER_reset_timers();
    SCN_CODEC_increase_volume(steps_of(data));
    if (!wheel_popup_open()) {
        SCN_FLASH_update_GUI();
        return;
    }
    // A touched popup stays open.
    if (SCN_DEV_is_wheel_popup_touch() == 0)
        SCN_MUSIC_init_wheel_popup();
    SCN_FLASH_send_F3_key();
}

void SCN_MUSIC_process_KeyComMinus(void* data)
{
    SCN_POWER_reset_timers();
    SCN_CODEC_decrease_volume(steps_of(data));
    if (!wheel_popup_open()) {
        SCN_FLASH_update_GUI();
        return;
    }
    SCN_MUSIC_init_wheel_popup();
    SCN_FLASH_send_F3_key();
}

void SCN_MUSIC_process_KeyMultiPlus(void*) { SCN_FLASH_send_F5_key(); }
void SCN_MUSIC_process_KeyMultiMinus(void*) { SCN_FLASH_send_F4_key(); }

void SCN_MUSIC_init_wheel_popup()
{
    SCN_TIMER_reset_timer(SCN_TIMER_WHEEL_POPUP_RELEASE);
}

void SCN_MUSIC_stay_wheel_popup()
{
    SCN_TIMER_disable_timer(SCN_TIMER_WHEEL_POPUP_RELEASE);
}

void SCN_MUSIC_process_wheel_popup_release(void*)
{
    if (!wheel_popup_open())
        return;
    set_state_wheel_popup(0);
    SCN_FLASH_send_F3_key();
}

void SCN_MUSIC_process_SetAudRepeat(void* data)
{
    if (data != nullptr)
        setting_SetMusicRepeat(*static_cast<int*>(data), 1);
    SCN_FLASH_update_GUI();
}

void SCN_MUSIC_process_SetAudShuffle(void* data)
{
    if (data != nullptr)
        setting_SetMusicShuffle(*static_cast<int*>(data), 1);
    SCN_FLASH_update_GUI();
}

void SCN_MUSIC_process_SetAudBoundary(void* data)
{
    if (data != nullptr)
        setting_SetMusicBoundary(*static_cast<int*>(data), 1);
    SCN_FLASH_update_GUI();
}
