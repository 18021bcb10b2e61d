// Interim music scenario: the module start and stop bring the playback engine
// up and down and keep the states they set; a played start marker only lowers
// the output thread again, as the play request would.
#include "system/scn_music.h"

#include "playback/audio_dec_process.h"
#include "playback/gapless_output.h"
#include "system/interim_calls.h"
#include "system/scn_state.h"
#include "system/scn_timer.h"

#include <cstdlib>

namespace {

void clear_ab_state()
{
    set_state_music_abmode(0);
    set_state_music_abmode_start_time(-1);
    set_state_music_abmode_end_time(-1);
}

}  // namespace

int SCN_MUSIC_init()
{
    interim_call("SCN_MUSIC_init");
    audio_dec_process_init();
    clear_ab_state();
    set_state_play(3);
    return 0;
}

int SCN_MUSIC_destroy()
{
    interim_call("SCN_MUSIC_destroy");
    audio_dec_process_deinit();
    set_state_play(0);
    set_state_media_open_result(12);
    check_state_power_wakelock_off();
    SCN_TIMER_disable_timer(SCN_TIMER_VOLUME_RESET);
    clear_ab_state();
    return 0;
}

void SCN_MUSIC_stop()
{
    interim_call("SCN_MUSIC_stop");
    SCN_TIMER_reset_timer(SCN_TIMER_AUTO_POWER_OFF);
}

int SCN_MUSIC_get_current_playtime() { return 0; }

void SCN_MUSIC_process_KeyAudLong_Release(void* data)
{
    interim_call("SCN_MUSIC_process_KeyAudLong_Release");
    std::free(data);
}

void SCN_MUSIC_process_wheel_popup_release(void*)
{
    interim_call("SCN_MUSIC_process_wheel_popup_release");
    set_state_wheel_popup(0);
}

void SCN_MUSIC_play_callback(int open_result, int playback_result)
{
    interim_call("SCN_MUSIC_play_callback", "%d, %d", open_result, playback_result);
    KQ_GAPLESS_CHANGE_THREAD_PRIORITY(5);
}

void SCN_MUSIC_eof(void) { interim_call("SCN_MUSIC_eof"); }

void SCN_MUSIC_error(int vendor_error) { interim_call("SCN_MUSIC_error", "0x%X", static_cast<unsigned>(vendor_error)); }
