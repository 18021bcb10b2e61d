// The settings record as it lies in the user settings file (record offset + 13
// = file offset; little-endian), shared by the settings store and its
// accessors. Only those two write it; everybody else uses system/settings/setting.h.
#pragma once

#include "system/settings/setting.h"

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record is copied byte for byte into a little-endian file");

constexpr int kPresetCount = 66;
constexpr int kUserPresetSlots = 16;
constexpr int kNormalPreset = 16;
constexpr int kUiConfigCount = 17;
constexpr int kUiConfigBytes = 128;
constexpr int kUiUserCount = 10;
constexpr int kUiUserStringBytes = 256;
constexpr int kRecordVersion = 16;

struct UserSetting {
    int32_t version;
    uint8_t reserved_4[512];
    int32_t vex_index;       // active preset 0..65
    int32_t vex_user_index;  // edited user preset 0..15
    VexPreset presets[kPresetCount];
    int32_t display_language;
    int32_t display_font;
    int32_t display_play_time;
    int32_t wallpaper;
    int32_t lyrics_display;
    int32_t lcd_auto_off;
    int32_t brightness;
    int32_t picture_preview;
    int32_t alarm_hour;
    int32_t alarm_minute;
    int32_t alarm_duration;
    int32_t alarm_repeat;
    int32_t alarm_mode;
    int32_t hour24;
    int32_t auto_off;
    int32_t alarm_state;
    int32_t sleep_timer;
    int32_t ctrl_hold;
    int32_t pan;
    int32_t usb_mode;
    int32_t hold_key;
    int32_t battery;
    int32_t sleep_mode;
    int32_t beep;
    int32_t region;
    int32_t speaker;
    int32_t reserved_10924;
    int32_t skip_length;
    int32_t scan_speed;
    int32_t music_resume;
    int32_t music_play_speed;
    int32_t music_fade_in;
    int32_t music_repeat;
    int32_t music_shuffle;
    int32_t music_boundary;
    int32_t music_bookmark_index;
    int32_t music_dpl_on;
    int32_t music_dpl_index;
    int32_t music_dpl_time[2];
    int32_t audible_section;
    int32_t music_pitch;
    int32_t rotation_hold;
    int32_t player_skin;
    int32_t levelmeter_type;
    int32_t video_skip_length;
    int32_t video_scan_speed;
    int32_t video_resume;
    int32_t video_play_speed;
    int32_t video_pitch;
    int32_t video_caption;
    int32_t video_repeat;
    int32_t video_boundary;
    int32_t video_bookmark_index;
    int32_t video_dpl_on;
    int32_t video_dpl_index;
    int32_t reserved_11044;
    int32_t reserved_11048;
    int32_t caption_mode;
    int32_t caption_size;
    int32_t caption_position;
    int32_t caption_color;
    int32_t linein_rec_rate;
    int32_t voice_rec_rate;
    int32_t fm_rec_rate;
    int32_t linein_rec_volume;
    int32_t mic_volume;
    int32_t rec_auto_sync;
    int32_t ext_mic;
    int32_t rec_mode;
    int32_t broadcast_region;
    int32_t broadcast_status_bar;
    int32_t reserved_11108;
    int32_t bookmark_index_4;
    int32_t hp_volume_mode_on;
    int32_t speaker_volume;
    int32_t hp_volume_mode_off;
    char ui_config[kUiConfigCount][kUiConfigBytes];
    uint8_t reserved_13304[280];
    int32_t ui_user_number[kUiUserCount];
    char ui_user_string[kUiUserCount][kUiUserStringBytes];
    int32_t ui_mainmenu;
    int32_t headphone_mode;
    int32_t silence_delete;
    uint8_t db_updating;
    uint8_t padding_16197[3];
    int32_t led;
    int32_t dsd_gain;
    int32_t dac_operation;
    int32_t dac_filter;
    int32_t checksum;
    int32_t dsd_out_freq;
    int32_t dsd_out_mode;
    int32_t user_preset_choice;
    int32_t usb_volume;
    int32_t touch_hold;
    int32_t quick_button;
    int32_t reserved_16244;
    int32_t balance_volume_mode_off;
    int32_t balance_volume_mode_on;
    uint8_t reserved_16256[631];
    uint8_t wheel_ui;
    uint8_t multi_wheel;
    int8_t next_song_screen;
    int8_t usbdac_power;
    uint8_t reserved_16891;
    int32_t reserved_value;
    uint8_t reserved_16896[6];
    int16_t ai_volume;
    int16_t ai_vexaura;
    int16_t ai_shuffle;
    int16_t ai_shuffle_time;
    int16_t ai_shuffle_pref;
    int16_t hearing_protection;  // 0 on, 1 off
    int16_t optical_output;      // 0 on, 1 off
};

static_assert(sizeof(VexPreset) == 156, "preset layout");
static_assert(sizeof(UserSetting) == 16916, "record layout");
static_assert(offsetof(UserSetting, vex_index) == 516);
static_assert(offsetof(UserSetting, presets) == 524);
static_assert(offsetof(UserSetting, display_language) == 10820);
static_assert(offsetof(UserSetting, lcd_auto_off) == 10840);
static_assert(offsetof(UserSetting, auto_off) == 10876);
static_assert(offsetof(UserSetting, pan) == 10892);
static_assert(offsetof(UserSetting, region) == 10916);
static_assert(offsetof(UserSetting, skip_length) == 10928);
static_assert(offsetof(UserSetting, music_shuffle) == 10952);
static_assert(offsetof(UserSetting, music_dpl_time) == 10972);
static_assert(offsetof(UserSetting, rotation_hold) == 10988);
static_assert(offsetof(UserSetting, video_boundary) == 11028);
static_assert(offsetof(UserSetting, caption_color) == 11064);
static_assert(offsetof(UserSetting, bookmark_index_4) == 11112);
static_assert(offsetof(UserSetting, hp_volume_mode_on) == 11116);
static_assert(offsetof(UserSetting, ui_config) == 11128);
static_assert(offsetof(UserSetting, ui_user_number) == 13584);
static_assert(offsetof(UserSetting, ui_user_string) == 13624);
static_assert(offsetof(UserSetting, ui_mainmenu) == 16184);
static_assert(offsetof(UserSetting, db_updating) == 16196);
static_assert(offsetof(UserSetting, led) == 16200);
static_assert(offsetof(UserSetting, checksum) == 16216);
static_assert(offsetof(UserSetting, user_preset_choice) == 16228);
static_assert(offsetof(UserSetting, balance_volume_mode_on) == 16252);
static_assert(offsetof(UserSetting, wheel_ui) == 16887);
static_assert(offsetof(UserSetting, multi_wheel) == 16888);
static_assert(offsetof(UserSetting, reserved_value) == 16892);
static_assert(offsetof(UserSetting, ai_volume) == 16902);
static_assert(offsetof(UserSetting, hearing_protection) == 16912);
static_assert(offsetof(UserSetting, optical_output) == 16914);

extern UserSetting user_setting;
// The calls up of the store and its accessors, written only by setting_set_hooks.
extern setting_hooks g_setting_hooks;

// The default of one field of preset `index` (field 0..38 in file order).
int setting_preset_default(int index, int field);
// After the checksum and version checks of a load: every field used as an
// index, a count or a divisor, and every choice of the setters' range table,
// gets its default in place of a value out of range; UI texts end with a zero.
void setting_repair_loaded_record();
// A user preset beyond the count shown is replaced by Normal (applied).
void setting_select_normal_if_hidden();
// The record field behind the volume of the current output, and behind the
// volume without headphone, by the choice rule of the volume getters.
int32_t* setting_current_volume_field();
int32_t* setting_balance_volume_field();
