// Scenario codec module: volume, balance, caps, warning and output path.
#include "system/scenario/scn_codec.h"

#include "system/base/diag.h"
#include "system/base/lock_holder.h"
#include "system/hal/hal_codec.h"
#include "system/scenario/scn_key.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "ui_bridge/host/flash_host.h"

namespace {

// A volume key step goes through SCN_CODEC_change_volume, which stops at the warning threshold,
// and then SCN_CODEC_set_headphone_volume, which applies cap and balance and writes both channels.
// The level setting is stored only after that write succeeds, and the key functions hold
// g_volume_mutex across the whole sequence. Output routing is separate: the speaker setting and
// the headphone connection select a path, which is written to the hardware before the recorded
// state changes.
constexpr int kMaxLevel = 140;
constexpr int kEuRegion = 1;

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Highest level: 140 outside the EU region; there 108 (headphone mode 1) or 116.
int volume_cap()
{
    if (setting_GetSystemRegion() != kEuRegion)
        return kMaxLevel;
    return setting_GetSystemHeadphoneMode() == 1 ? 108 : 116;
}

int set_path(const char* func, int path, int state)
{
    if (HAL_Set_Playback_Path(path) != 0) {
        kq_scn_error(func, "setting playback path to HEADPHONE failed!\n");
        return -1;
    }
    // Reached only after the hardware accepted the path, so a failed switch leaves the recorded
    // state and the screen as they were.
    set_state_playback_path(state);
    SCN_FLASH_update_GUI();
    return 0;
}

}  // namespace

int SCN_CODEC_set_headphone_volume(int level)
{
    int pan = setting_GetSystemPan();
    int cap = volume_cap();
    if (level >= cap)
        level = cap;
    int result;
    if (level <= 0) {
        // Zero bypasses the balance, which would otherwise leave one side audible: with pan 12 the
        // right channel would come out at 4.
        result = HAL_Set_HP_Volume(0, 0, 0);
    } else {
        // Pan 10 leaves both sides equal. At level 60, pan 12 gives left 60 - 24 + 20 = 56 and
        // right 60 + 24 - 20 = 64.
        int left = clamp(level - 2 * pan + 20, 0, kMaxLevel);
        int right = clamp(level + 2 * pan - 20, 0, kMaxLevel);
        result = HAL_Set_HP_Volume(left, right, 0);
    }
    if (result != 0) {
        SCN_ERROR("setting Headphone Volume failed!\n");
        return -1;
    }
    return 0;
}

int SCN_CODEC_reset_volume()
{
    // Starts from the stored level, so a changed cap or balance takes effect without altering the
    // user's setting.
    return SCN_CODEC_set_headphone_volume(setting_GetEtcHeadsetVolumeLevel());
}

void SCN_CODEC_process_reset_volume(void*)
{
    SCN_CODEC_reset_volume();
}

int SCN_CODEC_is_volume_warning(int level)
{
    if (setting_GetSystemRegion() != kEuRegion)
        return 0;
    bool none = get_state_headphone_connection() == 0;
    int threshold = setting_GetSystemHeadphoneMode() == 1 ? (none ? 75 : 77) : (none ? 83 : 85);
    // With headphone mode 1 and something connected the threshold is 77: level 77 gives 0 and
    // level 78 gives 78. The added one lets the caller get the threshold back by subtracting it.
    return level > threshold ? threshold + 1 : 0;
}

int SCN_CODEC_change_volume(int delta)
{
    int path = get_state_playback_path();
    // 0 and 1 are the states the path setters below record: 0 for headphone and optical, 1 for
    // speaker.
    if (path != 0 && path != 1) {
        SCN_ERROR("target path (%d) is not supported!\n", path);
        return -1;
    }
    if (get_state_headphone_connection() == 2)
        return -1;
    int old_level = setting_GetEtcHeadsetVolumeLevel();
    int level = clamp(old_level + delta, 0, kMaxLevel);
    if (get_state_volume_warning() == 0) {
        int warning = SCN_CODEC_is_volume_warning(level);
        if (warning > 0) {
            set_state_volume_warning(1);
            // The step ends exactly on the threshold: 76 plus 2 is 78, above 77, so 77 is written
            // and stored. The flag set above makes further increases return 0 until it is cleared.
            level = warning - 1;
            if (get_state_lcd() == 3)
                SCN_DEV_process_keyaction_TURN_LCD_ON();
        }
    }
    if (SCN_CODEC_set_headphone_volume(level) != 0) {
        SCN_ERROR("setting Headphone Volume failed!\n");
        // The setting has not been touched yet, so the old level is still the stored one.
        return old_level;
    }
    setting_SetEtcHeadsetVolumeLevel(level, 0);
    return level;
}

int SCN_CODEC_increase_volume(int steps)
{
    if (get_state_headphone_connection() == 2 || get_state_volume_warning() == 1 || get_state_dac_overflow() == 1)
        return 0;
    // Held from reading the old level to storing the new one, so two steps at once cannot both
    // start from the same level and lose one.
    kq_pthread_lock(&g_volume_mutex);
    SCN_CODEC_change_volume(steps == 0 ? 1 : steps);
    kq_pthread_unlock(&g_volume_mutex);
    return 1;
}

int SCN_CODEC_decrease_volume(int steps)
{
    if (get_state_headphone_connection() == 2)
        return 0;
    // While a warning or overflow is pending, the first press down only dismisses it; the volume
    // moves on the next press.
    if (get_state_volume_warning() == 1 || get_state_dac_overflow() == 1) {
        set_state_volume_warning(0);
        set_state_dac_overflow(0);
        SCN_FLASH_send_F6_key();
        return 0;
    }
    kq_pthread_lock(&g_volume_mutex);
    SCN_CODEC_change_volume(-(steps == 0 ? 1 : steps));
    kq_pthread_unlock(&g_volume_mutex);
    return 1;
}

int SCN_CODEC_set_playback_path_headphone()
{
    return set_path(__func__, CODEC_PLAYBACK_PATH_HP, 0);
}

int SCN_CODEC_set_playback_path_spdif()
{
    return set_path(__func__, CODEC_PLAYBACK_PATH_SPDIF, 0);
}

int SCN_CODEC_set_playback_path_speaker()
{
    // Same mixer path as the headphone; only the recorded state differs, 1 instead of 0.
    return set_path(__func__, CODEC_PLAYBACK_PATH_HP, 1);
}

int SCN_CODEC_reset_playback_path()
{
    int speaker = setting_GetSystemSpeaker();
    switch (speaker) {
    case 0:
        return SCN_CODEC_set_playback_path_headphone();
    case 1:
        return SCN_CODEC_set_playback_path_speaker();
    case 2: {
        int connection = get_state_headphone_connection();
        switch (connection) {
        case 1:
            return SCN_CODEC_set_playback_path_headphone();
        case 2:
            return SCN_CODEC_set_playback_path_spdif();
        case 0:
        // An unknown connection is routed like an empty jack, so sound goes to the speaker until a
        // connection is reported.
        case -1:
            return SCN_CODEC_set_playback_path_speaker();
        default:
            SCN_ERROR("invalid headphone connection (%d)!\n", connection);
            return 607;
        }
    }
    default:
        SCN_ERROR("invalid value for systemSpeaker (%d)!\n", speaker);
        return 5;
    }
}

void SCN_CODEC_process_keyaction_reset_volume_accel()
{
    kq_pthread_lock(&g_volume_mutex);
    kq_pthread_unlock(&g_volume_mutex);
}

int SCN_CODEC_get_DAC_bit()
{
    return 0;
}

int SCN_CODEC_get_DAC_samplerate()
{
    return 0;
}
