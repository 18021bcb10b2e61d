// Codec module of the hardware layer over the ALSA control "default".
#include "system/hal/hal_codec.h"

#include "playback/output/alsa_output.h"
#include "playback/output/analog_output.h"
#include "playback/output/replaygain.h"
#include "playback/output/vexaura.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

// Starts zeroed, so `enabled` is 0 and the handle null until HAL_Init_Codec succeeds; until then
// the volume, path and mute writers return -93 without touching the mixer.
CodecDevice g_codecdev{};
std::atomic<int> HP_VOLOffset{0};
std::atomic<int> dac_OsValue{0};
std::atomic<int> nFLTValue{0};
std::atomic<int> mute_state_changing{0};
std::atomic<int> set_hw_mute_off_on_boot_time{1};

// Static, so that they exist before any caller runs. They nest only as
// volume -> halvolume and mute -> halvolume.
// The headphone volume: its levels and attenuations in g_codecdev, computed
// and written to the mixer as one step.
pthread_mutex_t g_halvolume_mutex = PTHREAD_MUTEX_INITIALIZER;
// The mute and unmute sequences: digital_mute, mute_state_changing and the
// output-path and capacitor switches they make.
pthread_mutex_t g_mute_mutex = PTHREAD_MUTEX_INITIALIZER;
// The scenario's volume steps (scn_codec.cpp): one step at a time.
pthread_mutex_t g_volume_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

hal_codec_hooks hooks{};

// Guards g_codecdev.hctl, the control handle: one user at a time, as volume,
// path and mute writes come from different threads under different locks.
// Innermost; takes nothing else.
kq_mutex mixer_lock;

// The DAC filter setting 0..5 as the chip's filter code.
constexpr int kFilterCodes[6] = {2, 3, 0, 1, 6, 4};

enum class Colour { Red = 31, Yellow = 33, White = 37 };

void codec_trace(Colour colour, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void codec_trace(Colour colour, const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // Colour only for a person at a terminal, and never when NO_COLOR asks so.
    static const bool coloured = ::isatty(STDOUT_FILENO) == 1 && (std::getenv("NO_COLOR") == nullptr ||
                                                                  *std::getenv("NO_COLOR") == '\0');
    if (coloured)
        std::printf("\033[%dm%s\033[0m\n", static_cast<int>(colour), text);
    else
        std::printf("%s\n", text);
    std::fflush(stdout);
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool enabled()
{
    return g_codecdev.head.enabled.load() != 0;
}

// Maps a level to tenths of a decibel, 0.5 dB per level: 140 gives 0, 100 gives 500 - 700 = -200
// (-20 dB) and 1 gives -695. Level 0 and below drops straight to -820 and levels above 140 stay at
// 0, so every input lands in -820..0.
int level_to_attenuation(int level)
{
    if (level > 140)
        return 0;
    if (level <= 0)
        return -820;
    return level * 5 - 700;
}

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Sets every channel of a mixer element; 0, or -1 when the element is
// missing, of an unknown type, or the driver refuses the write.
int set_mixer(const char* name, int value)
{
    // Covers the handle's test and all its use below, so HAL_Deinit_Codec cannot close the control
    // between the lookup and the write.
    std::lock_guard<kq_mutex> guard(mixer_lock);
    snd_hctl_t* hctl = g_codecdev.hctl;
    if (hctl == nullptr)
        return -1;
    snd_ctl_elem_id_t* id;
    snd_ctl_elem_id_alloca(&id);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, name);
    snd_hctl_elem_t* elem = snd_hctl_find_elem(hctl, id);
    if (elem == nullptr)
        return -1;
    snd_ctl_elem_info_t* info;
    snd_ctl_elem_info_alloca(&info);
    if (snd_hctl_elem_info(elem, info) < 0)
        return -1;
    snd_ctl_elem_value_t* control;
    snd_ctl_elem_value_alloca(&control);
    snd_ctl_elem_value_set_id(control, id);
    unsigned int count = snd_ctl_elem_info_get_count(info);
    snd_ctl_elem_type_t type = snd_ctl_elem_info_get_type(info);
    for (unsigned int i = 0; i < count; ++i) {
        switch (type) {
        case SND_CTL_ELEM_TYPE_BOOLEAN:
            snd_ctl_elem_value_set_boolean(control, i, value);
            break;
        case SND_CTL_ELEM_TYPE_INTEGER:
            snd_ctl_elem_value_set_integer(control, i, value);
            break;
        case SND_CTL_ELEM_TYPE_ENUMERATED:
            snd_ctl_elem_value_set_enumerated(control, i, static_cast<unsigned int>(value));
            break;
        default:
            std::fprintf(stderr, "element type not supported\n");
            return -1;
        }
    }
    // A refused write must not pass for success: the caller would keep a
    // state the chip never got.
    return snd_hctl_elem_write(elem, control) < 0 ? -1 : 0;
}

// Makes the low byte of a volume word, one step per 0.5 dB. Level 100 has attenuation -200: offset
// 0 gives 255 - 40 = 215, offset -40 gives 255 - 48 = 207. The lowest sum converted is -810,
// giving 93; below that it is 0. The result stays within 0..255 and so clear of the bits
// HAL_Set_HP_Volume_To_Mixer adds from bit 9 up.
int volume_register(int level, int attenuation)
{
    // The attenuation alone does not prove silence: with one channel at level 0, a gain of 50 in
    // HAL_Set_HP_Volume lifts its -820 to -770, which would convert to 101.
    if (level == 0)
        return 0;
    int s = HP_VOLOffset.load() + attenuation;
    if (s > 0)
        return 255;
    if (s < -810)
        return 0;
    return 255 + s / 5;
}

}  // namespace

void HAL_CODEC_set_hooks(const hal_codec_hooks& registered)
{
    hooks = registered;
}

int HAL_Init_Codec()
{
    snd_hctl_t* hctl = nullptr;
    if (snd_hctl_open(&hctl, "default", 0) < 0) {
        g_codecdev.hctl = nullptr;
        return -1;
    }
    // Opening alone leaves the element list empty; loading fills it, and the lookups in set_mixer
    // depend on that.
    int err = snd_hctl_load(hctl);
    if (err < 0) {
        snd_hctl_close(hctl);
        g_codecdev.hctl = nullptr;
        return err;
    }
    {
        std::lock_guard<kq_mutex> guard(mixer_lock);
        g_codecdev.hctl = hctl;
    }
    // Set last, so that a caller that passes enabled() finds the handle in place.
    g_codecdev.head.enabled = 1;
    return 0;
}

int HAL_Start_Codec()
{
    // Until the first unmute HAL_Set_HP_Volume_To_Mixer writes nothing, so at boot the
    // oversampling and filter choices are only stored and go out with the first volume write let
    // through. A filter setting outside 0..5 keeps the present nFLTValue.
    dac_OsValue = 1;
    HAL_Set_HP_Volume_To_Mixer(0);
    int filter = setting_GetDACDigitalFilter();
    if (filter >= 0 && filter <= 5)
        nFLTValue = kFilterCodes[filter];
    HAL_Set_HP_Volume_To_Mixer(0);
    KQ_GAPLESS_SET_HW_DSD_GAIN(setting_GetDSDGain());
    return 0;
}

int HAL_Suspend_Codec()
{
    g_codecdev.head.enabled = 0;
    return 0;
}

int HAL_Resume_Codec()
{
    g_codecdev.head.enabled = 1;
    return 0;
}

int HAL_Deinit_Codec()
{
    // Comes first because the mute is refused once `enabled` is 0 and needs the open handle. It
    // takes mixer_lock itself, so the lock is taken here only afterwards. After a suspend
    // `enabled` is already 0 and the mute does nothing.
    HAL_Set_Digital_Mute(1, 0);
    g_codecdev.head.enabled = 0;
    std::lock_guard<kq_mutex> guard(mixer_lock);
    if (g_codecdev.hctl != nullptr) {
        snd_hctl_close(g_codecdev.hctl);
        g_codecdev.hctl = nullptr;
    }
    return 0;
}

int HAL_Set_Playback_Path(int path)
{
    if (!enabled())
        return HAL_ERR_NOT_OPEN;
    // While the DSD path is set and the bitstream mode is nonzero, any new path is dropped,
    // DSD_OFF included, and the caller still gets 0.
    if (g_codecdev.playback_path.load() == CODEC_PLAYBACK_PATH_DSD && KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() != 0) {
        codec_trace(Colour::Yellow, "[%s](%d) - target_path = %d is not set!! <= DSD PATH is set now!!!", __func__,
                    __LINE__, path);
        return 0;
    }
    g_codecdev.playback_path = path;
    return set_mixer("Playback Path", path) < 0 ? HAL_ERR_MIXER : 0;
}

int HAL_Get_Playback_Path(void)
{
    return g_codecdev.playback_path.load();
}

// Passes by the stored path and the DSD test, so a mute is written during DSD too and
// HAL_Get_Playback_Path keeps naming the path chosen before it.
int HAL_Set_DAC_Soft_Mute_Control(int value)
{
    if (!enabled())
        return HAL_ERR_NOT_OPEN;
    return set_mixer("Playback Path", value) < 0 ? HAL_ERR_MIXER : 0;
}

// Works out and stores both channels' levels and attenuations, then has HAL_Set_HP_Volume_To_Mixer
// write them. They are stored even when that write is held back by the boot state or a mute
// sequence, so the newest volume is there for the next write.
int HAL_Set_HP_Volume(int left_level, int right_level, int for_mute_control)
{
    int att[2] = {level_to_attenuation(left_level), level_to_attenuation(right_level)};
    int levels[2] = {left_level, right_level};
    if (!enabled())
        return HAL_ERR_NOT_OPEN;
    kq_pthread_lock(&g_halvolume_mutex);
    if (left_level == 0 && right_level == 0) {
        g_codecdev.left_level = 0;
        g_codecdev.right_level = 0;
        g_codecdev.left_att = -820;
        g_codecdev.right_att = -820;
    } else {
        bool compensation_added = false;
        for (int ch = 0; ch < 2; ++ch) {
            int a = att[ch];
            if (get_state_ums_cable() != 0) {
                if (settingGetAIVolumeOnOff() != 0)
                    a += ai_audio_replaygain_volume_db.load();
                a = vexaura_AdjustVolume(ch, a, 0);
                if (vexaura_CheckCompenChange() > 0)
                    compensation_added = true;
                // The adjustments can pass either end: -100 with a gain of 120 would be 20, and is
                // held at 0.
                a = clamp(a, -820, 0);
            } else if (a > 0) {
                a = 0;
            }
            (ch == 0 ? g_codecdev.left_level : g_codecdev.right_level) = levels[ch];
            (ch == 0 ? g_codecdev.left_att : g_codecdev.right_att) = a;
        }
        // The digital attenuation takes effect with the chunks already queued:
        // the analog rise waits for them.
        if (compensation_added)
            sleep_ms(350);
    }
    int result = HAL_Set_HP_Volume_To_Mixer(for_mute_control);
    kq_pthread_unlock(&g_halvolume_mutex);
    return result;
}

int HAL_Set_HP_Volume_To_Mixer(int for_mute_control)
{
    if (!enabled())
        return HAL_ERR_NOT_OPEN;
    // Boot state 1 holds back every write, and a running mute sequence those not made for it; both
    // return 0. State 2 passes, which lets the mute at boot write its zero. HAL_Set_HP_Volume
    // calls this with g_halvolume_mutex held, so it must not be taken here.
    int boot = set_hw_mute_off_on_boot_time.load();
    int changing = mute_state_changing.load();
    if (boot == 1 || (for_mute_control == 0 && changing == 1)) {
        codec_trace(Colour::White,
                    "[%s](%d) - do not change volume!! (boot_time = %d, for_mute_control = %d, mute_state_changing = %d)",
                    __func__, __LINE__, boot, for_mute_control, changing);
        return 0;
    }
    // Oversampling takes bits 9 and 10, the filter code bits 11 to 13. Oversampling 1 and code 2
    // give 512 + 4096 = 4608, and with volume 215 the word is 4823. As both travel in the volume
    // words, their setters rewrite the volume.
    int extra = dac_OsValue.load() << 9 | nFLTValue.load() << 11;
    int left = volume_register(g_codecdev.left_level.load(), g_codecdev.left_att.load()) | extra;
    int right = volume_register(g_codecdev.right_level.load(), g_codecdev.right_att.load()) | extra;
    int r1 = set_mixer("Headphone Left Volume", left);
    int r2 = set_mixer("Headphone Right Volume", right);
    return r1 < 0 || r2 < 0 ? HAL_ERR_MIXER : 0;
}

// Stores the offset only; it takes effect with the next volume write.
int HAL_Set_HP_VolMode(int mode)
{
    HP_VOLOffset = mode != 0 ? 0 : -40;
    return 0;
}

int HAL_Set_DAC_FLT_Value(int filter)
{
    if (filter < 0 || filter > 5)
        return HAL_ERR_MIXER;
    nFLTValue = kFilterCodes[filter];
    // The write's result is not passed on: when it is held back or fails, the stored code goes out
    // with the next volume write.
    HAL_Set_HP_Volume_To_Mixer(0);
    return 0;
}

int HAL_Set_DAC_OS_Value(int os)
{
    if (os < 0 || os > 2)
        return HAL_ERR_MIXER;
    dac_OsValue = os;
    HAL_Set_HP_Volume_To_Mixer(0);
    return 0;
}

int HAL_Get_Digital_Mute(void)
{
    return g_codecdev.digital_mute.load();
}

int HAL_Set_Digital_Mute(int onoff, int add_zero_padding)
{
    if (!enabled())
        return HAL_ERR_NOT_OPEN;
    if (onoff != 0 && onoff != 1)
        return HAL_ERR_RANGE;
    kq_pthread_lock(&g_mute_mutex);
    // Holds back ordinary volume writes while the output stage is being switched, so that none
    // lands in the middle of the sequence.
    mute_state_changing = 1;
    codec_trace(Colour::Red, "[%s] - onoff = %d, add_zero_padding = %d", __func__, onoff, add_zero_padding);
    int result = 0;
    if (onoff == 1) {
        g_codecdev.digital_mute = 1;
        if (set_hw_mute_off_on_boot_time.load() != 0) {
            codec_trace(Colour::Red, "volume: set init volume to 0 (boot time)");
            // Opens the gate in HAL_Set_HP_Volume_To_Mixer for this single zero write; back at 1,
            // it stays shut until the first unmute.
            set_hw_mute_off_on_boot_time = 2;
            HAL_Set_HP_Volume(0, 0, 1);
            set_hw_mute_off_on_boot_time = 1;
        }
        result = HAL_Set_DAC_Soft_Mute_Control(CODEC_PLAYBACK_PATH_MUTE);
        if (set_hw_mute_off_on_boot_time.load() != 0) {
            KQ_GAPLESS_SET_HW_UNBALOUT_CAP_SWITCH(0);
            KQ_GAPLESS_SET_HW_BALOUT_CAP_SWITCH(0);
        } else {
            KQ_GAPLESS_SET_HW_OUTPUT_MODE_MUTE_CONTROL(1);
        }
        mute_state_changing = 0;
    } else {
        sleep_ms(10);
        if (add_zero_padding)
            KQ_GAPLESS_ADD_ZERO_PADDING(60);
        // The first unmute sets the output mode and ends the boot state; later ones only lift the
        // mute control.
        if (set_hw_mute_off_on_boot_time.load() != 0) {
            KQ_GAPLESS_SET_HW_OUTPUT_MODE(1);
            set_hw_mute_off_on_boot_time = 0;
        } else {
            KQ_GAPLESS_SET_HW_OUTPUT_MODE_MUTE_CONTROL(0);
        }
        if (add_zero_padding) {
            sleep_ms(50);
            KQ_GAPLESS_ADD_ZERO_PADDING(120);
            sleep_ms(80);
            KQ_GAPLESS_SET_HW_OUTPUT_MODE_CAP_SWITCH_CONTROL(0);
            sleep_ms(10);
            HAL_Set_DAC_Soft_Mute_Control(CODEC_PLAYBACK_PATH_SOFT_UNMUTE);
            KQ_GAPLESS_ADD_ZERO_PADDING(60);
        } else {
            sleep_ms(150);
            KQ_GAPLESS_SET_HW_OUTPUT_MODE_CAP_SWITCH_CONTROL(0);
            sleep_ms(10);
            HAL_Set_DAC_Soft_Mute_Control(CODEC_PLAYBACK_PATH_SOFT_UNMUTE);
        }
        g_codecdev.digital_mute = 0;
        // Cleared before the hook, because a volume write with for_mute_control 0 would still be
        // skipped otherwise. g_mute_mutex is not recursive and is still held, so the hook must not
        // mute or unmute.
        mute_state_changing = 0;
        KQ_UPCALL(hooks, SCN_CODEC_reset_volume);
    }
    kq_pthread_unlock(&g_mute_mutex);
    return result;
}
