// Interim seek, A-B and wheel requests of the music scenario: the answers of
// the engine update the A-B state and end a pending seek; the timer callbacks
// close what they close.
#include "system/scn_music.h"

#include "playback/audio_dec_process.h"
#include "system/interim_calls.h"
#include "system/scn_state.h"
#include "ui_bridge/flash_host.h"

#include <cstdlib>

namespace {

// Turns the engine's answers to seek and A-B requests into scenario state and a UI refresh. The
// A-B mode is 0 with no points, 1 with a start and 2 with both, and -1 marks an unset time. While
// the background mode is nonzero the answer callbacks return before they touch state or screen.
// Otherwise a failed A-B answer keeps the old points but still refreshes the UI.
void clear_ab_points()
{
    set_state_music_abmode(0);
    set_state_music_abmode_start_time(-1);
    set_state_music_abmode_end_time(-1);
}

}  // namespace

void SCN_MUSIC_seek_callback(int failed)
{
    interim_call("SCN_MUSIC_seek_callback", "%d", failed);
    if (get_state_background_mode() != 0)
        return;
    SCN_FLASH_update_GUI();
    // Cleared whether or not the seek failed, so a failed seek does not leave the flag set.
    flag_ignore_long_key.store(0);
}

void SCN_MUSIC_abmode_clear_callback(int failed)
{
    interim_call("SCN_MUSIC_abmode_clear_callback", "%d", failed);
    if (get_state_background_mode() != 0)
        return;
    if (failed == 0)
        clear_ab_points();
    SCN_FLASH_update_GUI();
}

void SCN_MUSIC_abmode_set_start_callback(int failed, int start_ms)
{
    interim_call("SCN_MUSIC_abmode_set_start_callback", "%d, %d", failed, start_ms);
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
    interim_call("SCN_MUSIC_abmode_set_end_callback", "%d, %d", failed, end_ms);
    if (get_state_background_mode() != 0)
        return;
    if (failed == 0) {
        set_state_music_abmode(2);
        // The start is read from the engine again instead of relying on the stored one, which is
        // missing if the start callback returned early in background mode.
        set_state_music_abmode_start_time(audio_dec_process_abmode_get_start());
        set_state_music_abmode_end_time(end_ms);
    }
    SCN_FLASH_update_GUI();
}

void SCN_MUSIC_clear_abmode_ui()
{
    interim_call("SCN_MUSIC_clear_abmode_ui");
    // Unlike the callback for a cleared A-B range, this ignores the background mode and leaves the
    // UI refresh to others.
    clear_ab_points();
}

void SCN_MUSIC_process_KeyAudLong_Release(void* data)
{
    interim_call("SCN_MUSIC_process_KeyAudLong_Release");
    // Takes ownership of the heap int; free does nothing for null, so a call without data works
    // too.
    std::free(data);
}

void SCN_MUSIC_process_wheel_popup_release(void*)
{
    interim_call("SCN_MUSIC_process_wheel_popup_release");
    set_state_wheel_popup(0);
}
