// One getter and one setter per settings field. Setters check the range,
// store, and push the value to where it takes effect only when apply is set.
// The range table below also repairs a record loaded from a file, which a PC
// can edit over USB: no stored value may index a table out of bounds.
#include "system/settings/setting.h"

#include "system/base/char_encoding.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting_menu.h"
#include "system/settings/setting_record.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Compared with get_state_mode(), which starts at 10 and so matches none of them: until a mode is
// set, the setters here store play-list settings without calling the play list.
constexpr int kModeMusic = 0;
constexpr int kModeVideo = 1;
constexpr int kModeUsb = 8;
// Lies outside the range 0 to 1 of the two shuffle setters that return it, so a caller can tell it
// from a stored value and from -1.
constexpr int kRefusedByPlayList = 10000;
constexpr int kMaxVolume = 140;
constexpr int kPlayListPathBytes = 2048;

// 1 while the UI edits a user preset.
std::atomic<int> user_edit_mode{0};

void print_invalid(const char* setter, int value, int bound)
{
    kq_scn_note(setter, "invalid argument %d (max %d)\n", value, bound);
}

// ---- Pushes made with apply ----

void push_brightness(int old_value, int value)
{
    // An unchanged brightness pushes nothing. This comparison is the reason each push receives the
    // old value beside the new one.
    if (old_value == value)
        return;
    KQ_UPCALL(g_setting_hooks, SCN_DISP_set_brightness_status, 2);
    KQ_UPCALL(g_setting_hooks, SCN_DISP_refresh_LCD_state);
}

// Ignores both values, so the timers are reloaded and reset even when the choice is the same as
// before. The new choice is already in the record when this runs.
void push_power_timers(int, int)
{
    KQ_UPCALL(g_setting_hooks, SCN_POWER_reload_timers);
    KQ_UPCALL(g_setting_hooks, SCN_POWER_reset_timers);
}

void push_sleep_timer(int, int value) { KQ_UPCALL(g_setting_hooks, timer_function_SetSleepTimer, value); }

// Only switching resume off drops the saved positions; switching it on has nothing to push. The
// table marks this push as push_always, so the deletion happens with apply 0 too.
void push_resume(int, int value)
{
    if (value == 0)
        KQ_UPCALL(g_setting_hooks, LIST_resume_info_delete_by_setting, 0);
}

void push_dac_filter(int, int value) { KQ_UPCALL(g_setting_hooks, HAL_Set_DAC_FLT_Value, value); }

// Passes no value along: the pan is already stored, and resetting the codec volume is what brings
// it into effect.
void push_codec_volume(int, int) { KQ_UPCALL(g_setting_hooks, SCN_CODEC_reset_volume); }

// 100 mA when the USB DAC runs on the internal battery without a charger.
int push_input_current_limit()
{
    // All three conditions must hold for the low limit. With usb_mode 1 and usbdac_power 1, an
    // adapter state of 0 gives 2000, while its start value 2 gives 100.
    const bool battery_dac =
        user_setting.usb_mode == 1 && user_setting.usbdac_power == 1 && get_state_adapter() != 0;
    return KQ_UPCALL(g_setting_hooks, HAL_Set_USBDac_power, battery_dac ? 100 : 2000);
}

// Needs neither argument, because the limit is worked out from the record, which set_by_rule has
// updated before it pushes.
void push_usb_mode(int, int) { push_input_current_limit(); }

// ---- The range table ----

enum RuleId {
    // Each id is also the index of its row in kRules, so a new id must go in at the same place in
    // both lists.
    kDisplayLanguage,
    kDisplayPlayTime,
    kDisplayBrightness,
    kDisplayLCDAutoOff,
    kTimerAutoOff,
    kTimerSleep,
    kTimerDuration,
    kTimerRepeat,
    kTimer24Hour,
    kNextSongScreen,
    kRotationHold,
    kPlayerSkin,
    kLevelmeter,
    kMusicSkipLength,
    kMusicScanSpeed,
    kMusicResume,
    kMusicRepeat,
    kMusicShuffle,
    kMusicBoundary,
    kMusicDPLOn,
    kVideoBoundary,
    kVideoDPLOn,
    kDACDigitalFilter,
    kHeadphoneMode,
    kDSDGain,
    kHearingProtection,
    kQuickButton,
    kCtrlHoldState,
    kTouchScreenHold,
    kMultiWheelMode,
    kPan,
    kUSBMode,
    kUsbDacPower,
    kOpticalOutput,
    kRegion,
    kVolumeUsb,
    kVolumeHeadphoneOn,
    kVolumeHeadphoneOff,
    kVolumeBalanceOn,
    kVolumeBalanceOff,
    kVexauraIndex,
    kVexUserIndex,
    kUserPresetChoice,
    kAIVolume,
    kAIVexaura,
    kAIShuffle,
    kAIShuffleTime,
    kAIShufflePreferences,
    // Must stay last: its value is the number of ids, and rules_in_order compares it with the
    // number of rows.
    kRuleCount,
};

// Marks a row whose setter answers with the value it stored; a row with another result gives that
// fixed answer instead.
constexpr int kStoredValue = INT_MIN;
// Upper limit for fields whose choices are not bounded here. Negative values are still refused,
// since lo is 0 in those rows.
constexpr int kOpen = INT_MAX;

// One row describes how a field is found in the record, checked, pushed and repaired. A row names
// only what differs from the defaults below, so an omitted fallback means 0 and an omitted push
// means that apply has no effect in set_by_rule.
struct FieldRule {
    RuleId id;
    const char* setter = nullptr;  // name in the invalid-argument line
    size_t offset = 0;             // in the record
    int width = 4;                 // 4, 2 or 1 bytes
    // Matters only for fields of one byte; load_field reads the wider ones as signed whatever this
    // says.
    bool is_unsigned = false;
    int lo = 0, hi = 0;            // accepted by the setter
    int refused = -1;              // answer to a value out of range
    // Text for the log, not used in the check. Rows for choices give one more than the highest
    // value, as 3 for 0 to 2, while the volume rows give 140, which is itself accepted.
    int bound = 0;                 // bound of the invalid-argument line; 0: no line
    void (*push)(int old_value, int value) = nullptr;
    bool push_always = false;      // pushes with apply 0 too
    int result = kStoredValue;     // or the answer to every accepted value
    // Off for fields whose loaded value is left as it is, such as the two with an open upper
    // limit.
    bool repair = true;            // checked when a record is loaded
    int repair_lo = 0;             // accepted in a loaded record (below lo for the region)
    int fallback = 0;              // put in place of a bad loaded value
};

// Expands to two initialisers, so offset and width must stay neighbours in FieldRule, in this
// order. Taking the width from the record's own type keeps the row right when a field changes
// between 4, 2 and 1 bytes.
#define FIELD(name) .offset = offsetof(UserSetting, name), .width = static_cast<int>(sizeof(UserSetting::name))

// Row order is fixed by RuleId. The table is constexpr so that this order can be checked while
// compiling.
constexpr FieldRule kRules[] = {
    // Display and timers.
    {.id = kDisplayLanguage, .setter = "setting_SetDisplayLanguage", FIELD(display_language), .lo = 0, .hi = 17},
    {.id = kDisplayPlayTime, .setter = "setting_SetDisplayPlayTime", FIELD(display_play_time), .lo = 0, .hi = 2, .bound = 3},
    {.id = kDisplayBrightness, .setter = "setting_SetDisplayBrightness", FIELD(brightness), .lo = 0, .hi = 9, .bound = 10, .push = push_brightness, .fallback = 4},
    {.id = kDisplayLCDAutoOff, .setter = "setting_SetDisplayLCDAutoOff", FIELD(lcd_auto_off), .lo = 0, .hi = 6, .bound = 7, .push = push_power_timers, .fallback = 3},
    // The load applies the stored choice through this setter, which reports a bad one.
    {.id = kTimerAutoOff, .setter = "setting_SetTimerAutoOff", FIELD(auto_off), .lo = 0, .hi = 8, .bound = 9, .push = push_power_timers, .repair = false, .fallback = 3},
    {.id = kTimerSleep, .setter = "setting_SetTimerSleep", FIELD(sleep_timer), .lo = 0, .hi = 12, .push = push_sleep_timer},
    {.id = kTimerDuration, .setter = "setting_SetTimerDuration", FIELD(alarm_duration), .lo = 0, .hi = 6},
    {.id = kTimerRepeat, .setter = "setting_SetTimerRepeat", FIELD(alarm_repeat), .lo = 0, .hi = 1},
    {.id = kTimer24Hour, .setter = "setting_SetTimer24HourDisplay", FIELD(hour24), .lo = 0, .hi = 1},
    {.id = kNextSongScreen, .setter = "setting_SetNextSongScreen", FIELD(next_song_screen), .lo = 0, .hi = 1, .refused = 0},
    {.id = kRotationHold, .setter = "setting_SetRotationHold", FIELD(rotation_hold), .lo = 0, .hi = 1, .fallback = 1},
    {.id = kPlayerSkin, .setter = "setting_SetPlayerSkinType", FIELD(player_skin), .lo = 0, .hi = kOpen, .repair = false},
    {.id = kLevelmeter, .setter = "setting_SetLevelmeterType", FIELD(levelmeter_type), .lo = 0, .hi = kOpen, .refused = 0, .repair = false, .fallback = 1},
    // Music.
    {.id = kMusicSkipLength, .setter = "setting_SetMusicSkipLength", FIELD(skip_length), .lo = 0, .hi = 7, .bound = 8},
    {.id = kMusicScanSpeed, .setter = "setting_SetMusicScanSpeed", FIELD(scan_speed), .lo = 0, .hi = 4, .bound = 5},
    {.id = kMusicResume, .setter = "setting_SetMusicResume", FIELD(music_resume), .lo = 0, .hi = 1, .bound = 2, .push = push_resume, .push_always = true, .fallback = 1},
    {.id = kMusicRepeat, .setter = "setting_SetMusicRepeat", FIELD(music_repeat), .lo = 0, .hi = 1, .bound = 2, .result = 1, .fallback = 1},
    {.id = kMusicShuffle, .setter = "setting_SetMusicShuffle", FIELD(music_shuffle), .lo = 0, .hi = 1, .bound = 2},
    {.id = kMusicBoundary, .setter = "setting_SetMusicBoundary", FIELD(music_boundary), .lo = 0, .hi = 2, .bound = 3},
    {.id = kMusicDPLOn, .setter = "setting_SetMusicDPLOn", FIELD(music_dpl_on), .lo = 0, .hi = 1, .bound = 2},
    {.id = kVideoBoundary, .setter = "setting_SetVideoBoundary", FIELD(video_boundary), .lo = 0, .hi = 2, .bound = 3, .fallback = 2},
    {.id = kVideoDPLOn, .setter = "setting_SetVideoDPLOn", FIELD(video_dpl_on), .lo = 0, .hi = 1, .bound = 2},
    {.id = kDACDigitalFilter, .setter = "setting_SetDACDigitalFilter", FIELD(dac_filter), .lo = 0, .hi = 5, .push = push_dac_filter},
    {.id = kHeadphoneMode, .setter = "setting_SetSystemHeadphoneMode", FIELD(headphone_mode), .lo = 0, .hi = 1, .fallback = 1},
    // Indexes the DSD converters' gain table (3 entries); no setter.
    {.id = kDSDGain, FIELD(dsd_gain), .lo = 0, .hi = 2},
    // System.
    {.id = kHearingProtection, .setter = "settingSetHearingProtection", FIELD(hearing_protection), .lo = 0, .hi = 1, .refused = 0},
    {.id = kQuickButton, .setter = "setting_SetSystemQuickButton", FIELD(quick_button), .lo = 0, .hi = 3, .refused = 0},
    {.id = kCtrlHoldState, .setter = "setting_SetSystemCtrlHoldState", FIELD(ctrl_hold), .lo = 0, .hi = 3, .bound = 4, .fallback = 3},
    {.id = kTouchScreenHold, .setter = "setting_SetSystemTouchScreenHold", FIELD(touch_hold), .lo = 0, .hi = 1, .refused = 0},
    {.id = kMultiWheelMode, .setter = "setting_SetSystemMultiWheelMode", FIELD(multi_wheel), .is_unsigned = true, .lo = 0, .hi = 5, .refused = 0, .fallback = 1},
    {.id = kPan, .setter = "setting_SetSystemPan", FIELD(pan), .lo = 0, .hi = 20, .bound = 21, .push = push_codec_volume, .fallback = 10},
    {.id = kUSBMode, .setter = "setting_SetSystemUSBMode", FIELD(usb_mode), .lo = 0, .hi = 1, .push = push_usb_mode},
    {.id = kUsbDacPower, .setter = "setting_SetSystemUsbDacPower", FIELD(usbdac_power), .lo = 0, .hi = 1, .refused = 0},
    {.id = kOpticalOutput, .setter = "setting_SetSystemOpticalOutput", FIELD(optical_output), .lo = 0, .hi = 1, .refused = 0},
    // -1: the region is not chosen yet.
    {.id = kRegion, .setter = "setting_SetSystemRegion", FIELD(region), .lo = 0, .hi = 1, .repair_lo = -1, .fallback = -1},
    // Volumes: the setters pick the field by the output in use.
    {.id = kVolumeUsb, FIELD(usb_volume), .lo = 0, .hi = kMaxVolume, .bound = kMaxVolume, .fallback = 50},
    {.id = kVolumeHeadphoneOn, FIELD(hp_volume_mode_on), .lo = 0, .hi = kMaxVolume, .bound = kMaxVolume, .fallback = 50},
    {.id = kVolumeHeadphoneOff, FIELD(hp_volume_mode_off), .lo = 0, .hi = kMaxVolume, .bound = kMaxVolume, .fallback = 50},
    {.id = kVolumeBalanceOn, FIELD(balance_volume_mode_on), .lo = 0, .hi = kMaxVolume, .bound = kMaxVolume, .fallback = 50},
    {.id = kVolumeBalanceOff, FIELD(balance_volume_mode_off), .lo = 0, .hi = kMaxVolume, .bound = kMaxVolume, .fallback = 50},
    // Sound effects.
    {.id = kVexauraIndex, .setter = "setting_SetVexauraIndex", FIELD(vex_index), .lo = 0, .hi = kPresetCount - 1, .fallback = kNormalPreset},
    {.id = kVexUserIndex, .setter = "setting_SetVexUserIndex", FIELD(vex_user_index), .lo = 0, .hi = kUserPresetSlots - 1},
    {.id = kUserPresetChoice, .setter = "setting_SetUserPresetIndex", FIELD(user_preset_choice), .lo = 0, .hi = 6},
    // AI features.
    {.id = kAIVolume, .setter = "settingSetAIVolumeOnOff", FIELD(ai_volume), .lo = 0, .hi = 1},
    {.id = kAIVexaura, .setter = "settingSetAIVexauraOnOff", FIELD(ai_vexaura), .lo = 0, .hi = 1},
    {.id = kAIShuffle, .setter = "settingSetAIShuffleOnOff", FIELD(ai_shuffle), .lo = 0, .hi = 1},
    {.id = kAIShuffleTime, .setter = "settingSetAIShuffleTime", FIELD(ai_shuffle_time), .lo = 0, .hi = 3, .refused = 0},
    {.id = kAIShufflePreferences, .setter = "settingSetAIShufflePreferences", FIELD(ai_shuffle_pref), .lo = 0, .hi = 2, .refused = 0},
};

#undef FIELD

// Runs at compile time. The count is compared first, so the loop cannot index past the table when
// a row is absent.
constexpr bool rules_in_order()
{
    if (sizeof kRules / sizeof kRules[0] != kRuleCount)
        return false;
    for (int i = 0; i < kRuleCount; ++i)
        if (kRules[i].id != i)
            return false;
    return true;
}
// Without this check two swapped rows would still compile, and each setter would then check and
// write the other's field.
static_assert(rules_in_order(), "kRules rows follow RuleId");

const FieldRule& rule(RuleId id) { return kRules[id]; }

// Returns the field widened to int, whatever its size in the record. The bytes are copied with
// memcpy because the address is computed from an offset, which avoids reading through a pointer of
// an unrelated type.
int load_field(const FieldRule& r)
{
    const unsigned char* at = reinterpret_cast<const unsigned char*>(&user_setting) + r.offset;
    if (r.width == 4) {
        int32_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    if (r.width == 2) {
        int16_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    // The sign decides how a large byte looks to the range check: 200 reads as 200 when unsigned
    // and as -56 when signed. Either is out of range for a field limited to 0 to 5.
    return r.is_unsigned ? static_cast<int>(*at) : static_cast<int>(static_cast<int8_t>(*at));
}

// Narrows without checking, so the value must already fit the field. set_by_rule checks it first,
// and the repair stores the fallback from the same row.
void store_field(const FieldRule& r, int value)
{
    unsigned char* at = reinterpret_cast<unsigned char*>(&user_setting) + r.offset;
    if (r.width == 4) {
        int32_t v = value;
        std::memcpy(at, &v, sizeof v);
    } else if (r.width == 2) {
        int16_t v = static_cast<int16_t>(value);
        std::memcpy(at, &v, sizeof v);
    } else {
        *at = static_cast<unsigned char>(value);
    }
}

// Negative values count as out of range like values above it.
bool in_range(const FieldRule& r, int value) { return value >= r.lo && value <= r.hi; }

// The common answer to a bad value: -1 in rows that keep the default, 0 in those that set refused
// to 0. Rows with bound 0 are refused without a log line.
int refuse(const FieldRule& r, int value)
{
    if (r.bound != 0)
        print_invalid(r.setter, value, r.bound);
    return r.refused;
}

// The rule of the family: check, store, push only with apply.
int set_by_rule(RuleId id, int value, int apply)
{
    const FieldRule& r = rule(id);
    if (!in_range(r, value))
        return refuse(r, value);
    // Read before the store; afterwards push_brightness would compare the new value with itself
    // and never push.
    const int old_value = load_field(r);
    store_field(r, value);
    // Pushes come after the store because some of them, like push_usb_mode, read the record rather
    // than their arguments.
    if (r.push != nullptr && (apply != 0 || r.push_always))
        r.push(old_value, value);
    // Music repeat is the row with a fixed result: setting it to 0 stores 0 and answers 1.
    return r.result == kStoredValue ? value : r.result;
}

// ---- Presets ----

// Fields of a preset in file order: levels, 10 gains, 10 frequency choices,
// 10 width choices, reverb mode, chorus, chorus mode.
constexpr int kPresetFields = 39;
// Field numbers count ints from the start of VexPreset, so a field lies at byte 4 times its
// number: reverb, number 5, is at byte 20.
constexpr int kClarity = 0, kDeepBass = 1, kSurround3D = 2, kMPEnhance = 3, kStereoEnhance = 4, kReverb = 5;
// First field of each run of ten bands. Band 9 has its gain in field 15, its frequency choice in
// field 25 and its width choice in field 35.
constexpr int kGain = 6, kFreq = 16, kWidth = 26;
constexpr int kReverbMode = 36, kChorus = 37, kChorusMode = 38;
// Ties the numbers above to the struct: inserting or moving a member stops the build instead of
// making the setters write a neighbouring field.
static_assert(offsetof(VexPreset, eq_gain) == 4 * kGain && offsetof(VexPreset, eq_freq) == 4 * kFreq &&
              offsetof(VexPreset, eq_width) == 4 * kWidth && offsetof(VexPreset, reverb_mode) == 4 * kReverbMode &&
              offsetof(VexPreset, chorus_mode) == 4 * kChorusMode);

struct PresetFieldRule {
    int lo, hi;
    // What the effect chain re-applies when the field of the active preset changes.
    int dsp, eq;
};

// Gives the limits used both by the user-preset setters and by the repair of a loaded record, so
// the two cannot disagree. It expects a field number from 0 to 38.
constexpr PresetFieldRule preset_field_rule(int field)
{
    if (field == kClarity || field == kDeepBass || field == kSurround3D || field == kReverb || field == kChorus)
        return {0, 10, 1, 0};
    if (field == kMPEnhance)
        return {0, 1, 1, 0};
    if (field == kStereoEnhance)
        return {0, 6, 0, 0};  // re-applies only the volume and compensation
    if (field == kReverbMode)
        return {0, 8, 1, 0};
    if (field == kChorusMode)
        return {0, 9, 1, 0};
    if (field >= kGain && field < kFreq)
        return {0, 24, 0, 1};
    // Reached for fields 16 to 35 only because the modes and chorus, 36 to 38, were picked out
    // above. A field added to the preset needs its own test, or it would get this range.
    return {0, 2, 0, 1};  // frequency and width choices
}

// Does not check the field number; callers pass a constant, a checked band added to a run's first
// field, or a loop index below kPresetFields.
int preset_get(const VexPreset& p, int field)
{
    int v;
    std::memcpy(&v, reinterpret_cast<const char*>(&p) + 4 * field, sizeof v);
    return v;
}

void preset_set(VexPreset& p, int field, int value)
{
    std::memcpy(reinterpret_cast<char*>(&p) + 4 * field, &value, sizeof value);
}

// Both indexes are kept in range by their setters and by the load repair.
int edited_slot()
{
    // The check is repeated here because the result indexes the preset array at once; an index
    // outside the user slots falls back to slot 0.
    int slot = user_setting.vex_user_index;
    return slot >= 0 && slot < kUserPresetSlots ? slot : 0;
}

int active_index()
{
    // An index outside the table falls back to the normal preset, so the active-band getters have
    // a valid row to read.
    int index = user_setting.vex_index;
    return index >= 0 && index < kPresetCount ? index : kNormalPreset;
}

// Shared body of the user-preset setters. The field number selects the range and what must be
// re-applied, and the slot is always the one being edited, which need not be the preset in use.
int edit_user_preset(int field, int value, int apply)
{
    const PresetFieldRule r = preset_field_rule(field);
    if (value < r.lo || value > r.hi)
        return -1;
    const int slot = edited_slot();
    VexPreset& preset = user_setting.presets[slot];
    // Slots and preset indexes share one numbering, as the user presets come first in the array.
    // Only an edit of the preset in use is pushed; editing slot 2 while preset 5 is active just
    // stores.
    if (apply != 0 && slot == user_setting.vex_index) {
        // An unchanged value returns early, which spares the effect chain a needless re-apply.
        if (preset_get(preset, field) == value)
            return value;
        // Stored before the call, which passes only the slot and not the new value.
        preset_set(preset, field, value);
        KQ_UPCALL(g_setting_hooks, vexaura_ChangeVexaura, slot, r.dsp, r.eq);
        return value;
    }
    preset_set(preset, field, value);
    return value;
}

bool valid_band(int band) { return band >= 0 && band <= 9; }

int edit_user_band(int first_field, int band, int value, int apply)
{
    // The band must be checked before the addition: band 10 of the gains would be 6 + 10 = 16, a
    // valid field number that belongs to the first frequency choice.
    if (!valid_band(band))
        return -1;
    return edit_user_preset(first_field + band, value, apply);
}

// Reads the slot being edited, while active_band below reads the preset in use; the two differ
// whenever the user edits a preset other than the active one.
int user_band(int first_field, int band)
{
    return valid_band(band) ? preset_get(user_setting.presets[edited_slot()], first_field + band) : -1;
}

int active_band(int first_field, int band)
{
    return valid_band(band) ? preset_get(user_setting.presets[active_index()], first_field + band) : -1;
}

// Choice 0 gives 2 * (0 + 2) = 4 presets and choice 6 gives 16. setting_SetUserPresetNum computes
// the inverse, so both must change together.
int user_preset_count(int choice) { return 2 * (choice + 2); }

// Centre frequencies in Hz by band and choice, and the width codes by choice.
constexpr int kCentreFrequency[10][3] = {
    {63, 76, 92},       {112, 135, 164},    {200, 240, 290},    {350, 430, 520},    {620, 750, 910},
    {1100, 1300, 1600}, {2000, 2400, 2900}, {3500, 4200, 5100}, {6200, 7500, 9000}, {10900, 13200, 16000},
};
constexpr int kWidthCode[3] = {19, 14, 9};

// '|'-joined decimal values that never run past the buffer: a value that does
// not fit whole is left out with everything after it.
class JoinedValues {
public:
    // Terminates the buffer at once, so it holds a valid empty string even if no value fits. A
    // size of 0 or less writes nothing; otherwise the buffer must not be null, which both users
    // check first.
    JoinedValues(char* buffer, int size) : buffer_(buffer), size_(size)
    {
        if (size_ > 0)
            buffer_[0] = '\0';
    }
    void add(int value)
    {
        // Once a value has been left out, shorter ones after it are dropped too, so the text is an
        // unbroken beginning of the list and positions keep their meaning.
        if (full_ || size_ <= 0)
            return;
        // Enough for any int: a bar, a sign, ten digits and the terminator take 13 bytes.
        char piece[16];
        int n = std::snprintf(piece, sizeof piece, used_ == 0 ? "%d" : "|%d", value);
        // The extra 1 is the terminator. In a buffer of 6 bytes, 63 and then |76 give 2 + 3 + 1 =
        // 6 and fit; a following |92 would need 5 + 3 + 1 = 9 and sets full_.
        if (n < 0 || used_ + n + 1 > size_) {
            full_ = true;
            return;
        }
        // Copies the terminator with the digits, so the text is complete after each value and
        // needs no closing step.
        std::memcpy(buffer_ + used_, piece, static_cast<size_t>(n) + 1);
        used_ += n;
    }

private:
    // Borrowed from the caller, who must keep it alive while values are added.
    char* buffer_;
    int size_;
    // Characters written so far without the terminator, hence also the place of the next piece. 0
    // means that the next value gets no bar.
    int used_ = 0;
    bool full_ = false;
};

// Re-applies the shuffle so that a new weighting takes effect.
void reapply_shuffle()
{
    // With shuffle off there is no shuffled order to renew; the new weighting is simply stored for
    // later.
    if (user_setting.music_shuffle != 1)
        return;
    // The play list is called only in music mode. It gets 1 as both the new and the old flag,
    // since shuffle stays on and only the weighting has changed.
    if (get_state_mode() != kModeMusic)
        user_setting.music_shuffle = 1;
    else if (KQ_UPCALL(g_setting_hooks, PLIST_set_audio_shuffle, 1, user_setting.music_shuffle) == 0)
        user_setting.music_shuffle = 1;
}

// Rebuilds a play list around its current item after a play-scope change.
void rebuild_play_list(int mode)
{
    char path[kPlayListPathBytes] = "";
    // Only the path is wanted, so the index and name are passed as null. A negative answer means
    // there is no current item to build the list around.
    if (KQ_UPCALL(g_setting_hooks, PLIST_get_current_item, mode, nullptr, path, nullptr) < 0) {
        // Only the music list is emptied; another mode's list keeps its items.
        if (mode == kModeMusic)
            KQ_UPCALL(g_setting_hooks, PLIST_clear_music_playlist);
        return;
    }
    KQ_UPCALL(g_setting_hooks, PLIST_remake_media_list, path, mode);
}

// Replaces the text whole or not at all: a null or overlong text returns false and leaves the old
// one in place, never a cut version.
bool set_text(char* field, int field_bytes, const char* text)
{
    if (text == nullptr)
        return false;
    size_t len = std::strlen(text);
    // One byte is kept for the terminator, so a field of 128 bytes takes 127 characters and
    // refuses 128.
    if (len > static_cast<size_t>(field_bytes - 1))
        return false;
    // Clearing the whole field supplies the terminator, which the copy below does not bring, and
    // keeps the tail of a longer old text from staying in the record.
    std::memset(field, 0, static_cast<size_t>(field_bytes));
    std::memcpy(field, text, len);
    return true;
}

}  // namespace

// ---- Record repair, hidden preset and volume choice (shared with the store) ----

void setting_repair_loaded_record()
{
    // Values are corrected straight in the record, not through the setters, so no hook runs and no
    // refusal is logged while a file is being loaded.
    for (const FieldRule& r : kRules) {
        if (!r.repair)
            continue;
        int v = load_field(r);
        // The lower limit is repair_lo, not lo: a stored region of -1 is kept although its setter
        // refuses it, and a region of 5 becomes -1.
        if (v < r.repair_lo || v > r.hi)
            store_field(r, r.fallback);
    }
    // Presets are repaired field by field. One bad gain gets the default of that very preset and
    // field, and the user's other values in the preset survive.
    for (int i = 0; i < kPresetCount; ++i) {
        for (int f = 0; f < kPresetFields; ++f) {
            const PresetFieldRule pr = preset_field_rule(f);
            int v = preset_get(user_setting.presets[i], f);
            if (v < pr.lo || v > pr.hi)
                preset_set(user_setting.presets[i], f, setting_preset_default(i, f));
        }
    }
    // A text loaded without a terminator would be read past its field. Writing a zero into the
    // last byte ends it there and leaves shorter texts unchanged.
    for (char* text : user_setting.ui_config)
        text[kUiConfigBytes - 1] = '\0';
    for (char* text : user_setting.ui_user_string)
        text[kUiUserStringBytes - 1] = '\0';
}

void setting_select_normal_if_hidden()
{
    // Only indexes up to 15 can be hidden user presets. With choice 0 presets 0 to 3 are shown, so
    // an active 5 changes to the normal preset, while 20 is left alone.
    if (user_setting.vex_index <= 15 && user_setting.vex_index >= user_preset_count(user_setting.user_preset_choice))
        setting_SetVexauraIndex(kNormalPreset, 1);
}

// Returns a pointer into the record, chosen from the state at the time of the call. Ask again
// after a change of mode, headphone mode or connection instead of keeping the pointer.
int32_t* setting_current_volume_field()
{
    // USB mode is tested first because it has a single volume, used whatever the headphone mode or
    // connection.
    if (get_state_mode() == kModeUsb)
        return &user_setting.usb_volume;
    const bool mode_on = user_setting.headphone_mode != 0;
    // A headphone, the optical output or a state not yet known.
    if (get_state_headphone_connection() != 0)
        return mode_on ? &user_setting.hp_volume_mode_on : &user_setting.hp_volume_mode_off;
    // Reached only with connection state 0; the start value -1 was treated as a headphone above.
    return mode_on ? &user_setting.balance_volume_mode_on : &user_setting.balance_volume_mode_off;
}

// Ignores the headphone connection, so the balance volume can be read and set while a headphone is
// plugged in and another field is the current volume.
int32_t* setting_balance_volume_field()
{
    if (get_state_mode() == kModeUsb)
        return &user_setting.usb_volume;
    return user_setting.headphone_mode != 0 ? &user_setting.balance_volume_mode_on
                                            : &user_setting.balance_volume_mode_off;
}

// ---- Display and timers ----

int setting_GetDisplayLanguage() { return user_setting.display_language; }

// The value of apply matters here: 0 only stores, 1 stores and pushes when the language changes,
// and 2 pushes even when it is the same.
int setting_SetDisplayLanguage(int language, int apply)
{
    if (!in_range(rule(kDisplayLanguage), language))
        return refuse(rule(kDisplayLanguage), language);
    // Runs for each accepted language, even with apply 0, and comes first so that the rebuild
    // below already works with the new code page.
    CHAR_ENCODING_SetCodePage(language);
    if (apply == 0) {
        user_setting.display_language = language;
    } else if (apply == 2 || (apply == 1 && language != user_setting.display_language)) {
        // Stored before the hooks run, so code they reach that asks for the language gets the new
        // one.
        user_setting.display_language = language;
        KQ_UPCALL(g_setting_hooks, BRWS_etc_info_init);
        // File names read through the code page change with it.
        KQ_UPCALL(g_setting_hooks, SCN_DB_create, 3);
        KQ_UPCALL(g_setting_hooks, SCN_FLASH_update_GUI);
    }
    return language;
}

int setting_GetDisplayPlayTime() { return user_setting.display_play_time; }
// A row without a push, like this one, gives the same result for each value of apply; the
// parameter keeps the setters alike.
int setting_SetDisplayPlayTime(int value, int apply) { return set_by_rule(kDisplayPlayTime, value, apply); }
int setting_GetDisplayBrightness() { return user_setting.brightness; }
int setting_SetDisplayBrightness(int value, int apply) { return set_by_rule(kDisplayBrightness, value, apply); }
int setting_GetDisplayLCDAutoOff() { return user_setting.lcd_auto_off; }
int setting_SetDisplayLCDAutoOff(int value, int apply) { return set_by_rule(kDisplayLCDAutoOff, value, apply); }
int setting_GetTimerAutoOff() { return user_setting.auto_off; }
int setting_SetTimerAutoOff(int value, int apply) { return set_by_rule(kTimerAutoOff, value, apply); }
int setting_GetTimerSleep() { return user_setting.sleep_timer; }
int setting_SetTimerSleep(int value, int apply) { return set_by_rule(kTimerSleep, value, apply); }
int setting_GetTimerAlarmDuration() { return user_setting.alarm_duration; }
int setting_SetTimerDuration(int value, int apply) { return set_by_rule(kTimerDuration, value, apply); }
int setting_GetTimerAlarmRepeat() { return user_setting.alarm_repeat; }
int setting_SetTimerRepeat(int value, int apply) { return set_by_rule(kTimerRepeat, value, apply); }
int setting_GetTimer24HourDisplay() { return user_setting.hour24; }
int setting_SetTimer24HourDisplay(int value, int apply) { return set_by_rule(kTimer24Hour, value, apply); }
int setting_GetTimerAlarmMode() { return user_setting.alarm_mode; }

// Writes two ints, the hour first, so the caller's array needs room for both. A null pointer is
// ignored.
void setting_GetTimerAlarmTime(int* hour_minute)
{
    if (hour_minute == nullptr)
        return;
    hour_minute[0] = user_setting.alarm_hour;
    hour_minute[1] = user_setting.alarm_minute;
}

int setting_GetTimerAlarmState() { return user_setting.alarm_state; }
int setting_GetNextSongScreen() { return user_setting.next_song_screen; }
int setting_SetNextSongScreen(int value, int apply) { return set_by_rule(kNextSongScreen, value, apply); }
int setting_GetRotationHold() { return user_setting.rotation_hold; }
int setting_SetRotationHold(int value, int apply) { return set_by_rule(kRotationHold, value, apply); }
int setting_GetPlayerSkinType() { return user_setting.player_skin; }
// Accepts any value from 0 up, as its row has an open upper limit; negatives answer -1.
int setting_SetPlayerSkinType(int value, int apply) { return set_by_rule(kPlayerSkin, value, apply); }
int setting_GetLevelmeterType() { return user_setting.levelmeter_type; }
int setting_SetLevelmeterType(int value, int apply) { return set_by_rule(kLevelmeter, value, apply); }

// ---- Music ----

int setting_GetMusicSkipLength() { return user_setting.skip_length; }
int setting_SetMusicSkipLength(int value, int apply) { return set_by_rule(kMusicSkipLength, value, apply); }
int setting_GetMusicScanSpeed() { return user_setting.scan_speed; }
int setting_SetMusicScanSpeed(int value, int apply) { return set_by_rule(kMusicScanSpeed, value, apply); }
int setting_GetMusicResume() { return user_setting.music_resume; }
// Setting 0 deletes the saved resume positions even with apply 0, because its row always pushes.
int setting_SetMusicResume(int value, int apply) { return set_by_rule(kMusicResume, value, apply); }
int setting_GetMusicRepeat() { return user_setting.music_repeat; }
// Answers 1 for both accepted values, so the result tells success and not the stored choice.
int setting_SetMusicRepeat(int value, int apply) { return set_by_rule(kMusicRepeat, value, apply); }
int setting_GetMusicShuffle() { return user_setting.music_shuffle; }

int setting_SetMusicShuffle(int value, int apply)
{
    if (!in_range(rule(kMusicShuffle), value))
        return refuse(rule(kMusicShuffle), value);
    // The play list is asked before the store, so a refusal leaves the record matching the list.
    // Only apply 1 in music mode asks; otherwise the flag is just stored.
    if (apply == 1 && get_state_mode() == kModeMusic &&
        KQ_UPCALL(g_setting_hooks, PLIST_set_audio_shuffle, value, user_setting.music_shuffle) != 0)
        return kRefusedByPlayList;
    user_setting.music_shuffle = value;
    return value;
}

int setting_GetMusicBoundary() { return user_setting.music_boundary; }

int setting_SetMusicBoundary(int value, int apply)
{
    if (!in_range(rule(kMusicBoundary), value))
        return refuse(rule(kMusicBoundary), value);
    user_setting.music_boundary = value;
    // The list is rebuilt only if music is the current mode, music_dpl_on is 0 and the scope is
    // not 1. The scope is stored first, so the rebuild can already read it.
    if (apply != 0 && get_state_mode() == kModeMusic && user_setting.music_dpl_on == 0 && value != 1)
        rebuild_play_list(kModeMusic);
    return value;
}

int setting_GetMusicDPLOn() { return user_setting.music_dpl_on; }
int setting_SetMusicDPLOn(int value, int apply) { return set_by_rule(kMusicDPLOn, value, apply); }
int setting_GetVideoBoundary() { return user_setting.video_boundary; }

int setting_SetVideoBoundary(int value, int apply)
{
    if (!in_range(rule(kVideoBoundary), value))
        return refuse(rule(kVideoBoundary), value);
    user_setting.video_boundary = value;
    // Unlike the music setter, this one does not look at the DPL flag: mode 1 and a scope other
    // than 1 are enough.
    if (apply != 0 && get_state_mode() == kModeVideo && value != 1)
        rebuild_play_list(kModeVideo);
    return value;
}

int setting_GetVideoDPLOn() { return user_setting.video_dpl_on; }
int setting_SetVideoDPLOn(int value, int apply) { return set_by_rule(kVideoDPLOn, value, apply); }
int setting_GetVideoResume() { return user_setting.video_resume; }
int setting_GetMusicSilenceDelete() { return user_setting.silence_delete; }

int setting_SetMusicSilenceDelete(int value, int apply)
{
    if (apply == 0)
        return value;
    user_setting.silence_delete = value;
    // With apply set the answer is the hook's result, not the value that was passed in.
    return KQ_UPCALL(g_setting_hooks, KQ_GAPLESS_SET_USE_SILENCE_DELETION, value);
}

int setting_GetDACDigitalFilter() { return user_setting.dac_filter; }
int setting_SetDACDigitalFilter(int value, int apply) { return set_by_rule(kDACDigitalFilter, value, apply); }
int setting_GetSystemHeadphoneMode() { return user_setting.headphone_mode; }

// Changing the mode also changes which volume field is current, so an applied change has to bring
// a suitable volume with it. Success is answered with 1, not with the mode.
int setting_SetSystemHeadphoneMode(int mode, int apply)
{
    if (!in_range(rule(kHeadphoneMode), mode))
        return -1;
    if (apply != 0) {
        // Sent to the hardware even when the mode is unchanged; only the volume step below depends
        // on a change.
        KQ_UPCALL(g_setting_hooks, HAL_Set_HP_VolMode, mode);
        if (mode != user_setting.headphone_mode) {
            // Must come before the volume is looked up, because setting_current_volume_field
            // chooses by the stored mode.
            user_setting.headphone_mode = mode;
            // The other mode's volume comes back at most at 50, unless nothing caps it.
            int volume = *setting_current_volume_field();
            // Here 1 means that protection is off. A stored 80 becomes 50 in region 1 whatever
            // that flag says, stays 80 elsewhere with the flag at 1, and a stored 30 is never
            // raised.
            const bool uncapped = user_setting.region != 1 && user_setting.hearing_protection == 1;
            if (volume > 50 && !uncapped)
                volume = 50;
            // Writes the possibly lowered volume back to the new mode's field and, with apply 1,
            // resets the codec volume, so record and output agree.
            setting_SetEtcHeadsetVolumeLevel(volume, 1);
        }
    }
    KQ_UPCALL(g_setting_hooks, SCN_FLASH_update_GUI);
    return 1;
}

int setting_GetDSDGain() { return user_setting.dsd_gain; }
int setting_GetDSDOutputMode() { return user_setting.dsd_out_mode; }
// The record's dsd_out_freq is not read: 176400 Hz PCM always.
int setting_GetDSDOutFreq() { return 1; }

// ---- System ----

int settingGetHearingProtection() { return user_setting.region == 1 ? 0 : user_setting.hearing_protection; }

// Stores the choice in any region, though the getter answers 0 while the region is 1; the stored
// value shows again once the region changes.
int settingSetHearingProtection(int value, int apply)
{
    if (!in_range(rule(kHearingProtection), value))
        return refuse(rule(kHearingProtection), value);
    user_setting.hearing_protection = static_cast<int16_t>(value);
    // Switching it off closes the movie's hearing-protection warning.
    return value == 1 ? KQ_UPCALL(g_setting_hooks, SCN_FLASH_send_F6_key) : 0;
}

int setting_GetSystemQuickButton() { return user_setting.quick_button; }
int setting_SetSystemQuickButton(int value, int apply) { return set_by_rule(kQuickButton, value, apply); }
int setting_GetSystemCtrlHoldState() { return user_setting.ctrl_hold; }
int setting_SetSystemCtrlHoldState(int value, int apply) { return set_by_rule(kCtrlHoldState, value, apply); }
int setting_GetSystemTouchScreenHold() { return user_setting.touch_hold; }
int setting_SetSystemTouchScreenHold(int value, int apply) { return set_by_rule(kTouchScreenHold, value, apply); }
// Any value above 5 reads as 0. The record field is unsigned, so no test for negatives is needed.
int setting_GetSystemMultiWheelMode() { return user_setting.multi_wheel > 5 ? 0 : user_setting.multi_wheel; }
int setting_SetSystemMultiWheelMode(int value, int apply) { return set_by_rule(kMultiWheelMode, value, apply); }
int setting_GetSystemWheelUI() { return 1; }
int setting_GetSystemPan() { return user_setting.pan; }
int setting_SetSystemPan(int value, int apply) { return set_by_rule(kPan, value, apply); }
int setting_GetLEDOnOff() { return user_setting.led; }

int setting_SetLEDOnOff(int value)
{
    // The LED code reads the getter.
    user_setting.led = value;
    return value;
}

int setting_GetSystemUSBMode() { return user_setting.usb_mode; }
int setting_SetSystemUSBMode(int value, int apply) { return set_by_rule(kUSBMode, value, apply); }
int setting_GetSystemUsbDacPower() { return user_setting.usbdac_power; }

int setting_SetSystemUsbDacPower(int value, int apply)
{
    if (!in_range(rule(kUsbDacPower), value))
        return refuse(rule(kUsbDacPower), value);
    user_setting.usbdac_power = static_cast<int8_t>(value);
    // The store above must come first, as the limit is computed from the record. With apply 1 the
    // answer is the hook's, otherwise the value.
    return apply == 1 ? push_input_current_limit() : value;
}

int setting_GetSystemOpticalOutput() { return user_setting.optical_output; }

// Tells the gapless output on every accepted call, whatever apply says, and returns that hook's
// answer.
int setting_SetSystemOpticalOutput(int value, int apply)
{
    if (!in_range(rule(kOpticalOutput), value))
        return refuse(rule(kOpticalOutput), value);
    user_setting.optical_output = static_cast<int16_t>(value);
    return KQ_UPCALL(g_setting_hooks, KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE, value);
}

int setting_GetSystemRegion() { return user_setting.region; }

int setting_SetSystemRegion(int value, int apply)
{
    if (!in_range(rule(kRegion), value))
        return refuse(rule(kRegion), value);
    user_setting.region = value;
    // Only region 1 switches menus; choosing 0 leaves the menu tables as they are.
    if (apply != 0 && value == 1)
        setting_control_SetSystemMenuEU();
    return value;
}

int setting_GetSystemSleepMode() { return user_setting.sleep_mode; }
int setting_GetSystemSpeaker() { return user_setting.speaker; }
int setting_GetDBUpdating() { return user_setting.db_updating; }
void setting_SetDBUpdating(int value) { user_setting.db_updating = static_cast<uint8_t>(value); }
int setting_GetSystemDBUpdate() { return 0; }

// An action dressed as a setting: a nonzero value starts a rebuild and nothing is stored, which is
// why the getter above answers 0.
int setting_SetSystemDBUpdate(int value)
{
    if (value != 0)
        KQ_UPCALL(g_setting_hooks, SCN_DB_create, 4);  // a rebuild that forces the tag database
    return value;
}

int setting_GetSystemLoadDefault() { return 0; }
int setting_GetFormatDevice() { return 0; }

// ---- Volumes ----

int setting_GetEtcHeadsetVolumeLevel() { return *setting_current_volume_field(); }

// Checks the range itself instead of using set_by_rule, because the field is known only at the
// time of the call. The volume rows of the table serve the repair of a loaded record.
int setting_SetEtcHeadsetVolumeLevel(int value, int apply)
{
    if (value < 0 || value > kMaxVolume) {
        print_invalid("setting_SetEtcHeadsetVolumeLevel", value, kMaxVolume);
        return -1;
    }
    *setting_current_volume_field() = value;
    if (apply != 0)
        KQ_UPCALL(g_setting_hooks, SCN_CODEC_reset_volume);
    return value;
}

int setting_GetEtcBalanceVolumeLevel() { return *setting_balance_volume_field(); }

// Same check and push as the headset setter; only the choice of field differs. In USB mode both
// write the one USB volume.
int setting_SetEtcBalanceVolumeLevel(int value, int apply)
{
    if (value < 0 || value > kMaxVolume) {
        print_invalid("setting_SetEtcBalanceVolumeLevel", value, kMaxVolume);
        return -1;
    }
    *setting_balance_volume_field() = value;
    if (apply != 0)
        KQ_UPCALL(g_setting_hooks, SCN_CODEC_reset_volume);
    return value;
}

// ---- Sound-effect presets ----

int setting_GetVexauraIndex() { return user_setting.vex_index; }

// The apply codes differ in what they push: 1 acts on a change and also records it in the
// listening history, 2 does the same without needing a change, and 3 acts on a change but leaves
// the history alone.
int setting_SetVexauraIndex(int index, int apply)
{
    if (!in_range(rule(kVexauraIndex), index))
        return -1;
    // Worked out before the store, which would make the two indexes equal.
    const bool changed = index != user_setting.vex_index;
    user_setting.vex_index = index;
    if ((apply == 1 && changed) || apply == 2) {
        const int db_index = KQ_UPCALL(g_setting_hooks, list_get_current_db_index_music_mode);
        KQ_UPCALL(g_setting_hooks, ai_audio_add_priority, db_index, 8);
        KQ_UPCALL(g_setting_hooks, vexaura_ChangeVexaura, index, 1, 1);
    } else if (apply == 3 && changed) {
        KQ_UPCALL(g_setting_hooks, vexaura_ChangeVexaura, index, 1, 1);
    }
    return index;
}

int setting_GetVexUserIndex() { return user_setting.vex_user_index; }

int setting_SetVexUserIndex(int slot)
{
    // Any slot from 0 up turns edit mode on. A negative slot is the way to leave it: the flag goes
    // to 0, the answer is -1 and the stored slot stays.
    user_edit_mode.store(slot >= 0 ? 1 : 0);
    if (!in_range(rule(kVexUserIndex), slot))
        return -1;
    user_setting.vex_user_index = slot;
    return slot;
}

int setting_IsVexUserMode() { return user_edit_mode.load(); }

// Hands out a copy, so the caller's preset does not change when the record is edited later.
VexPreset* setting_GetVexPreset(VexPreset* dst, int index)
{
    if (dst == nullptr || index < 0 || index >= kPresetCount)
        return nullptr;
    std::memcpy(dst, &user_setting.presets[index], sizeof *dst);
    return dst;
}

int setting_GetVexUserClarity() { return user_setting.presets[edited_slot()].clarity; }
// The level setters differ only in the field number they pass; limits and re-apply flags come from
// preset_field_rule. A refused value answers -1 and changes nothing.
int setting_SetVexUserClarity(int value, int apply) { return edit_user_preset(kClarity, value, apply); }
int setting_GetVexUserDeepBass() { return user_setting.presets[edited_slot()].deep_bass; }
int setting_SetVexUserDeepBass(int value, int apply) { return edit_user_preset(kDeepBass, value, apply); }
int setting_GetVexUser3DSurround() { return user_setting.presets[edited_slot()].surround_3d; }
int setting_SetVexUser3DSurround(int value, int apply) { return edit_user_preset(kSurround3D, value, apply); }
int setting_GetVexUserMPEnhance() { return user_setting.presets[edited_slot()].mp_enhance; }
int setting_SetVexUserMPEnhance(int value, int apply) { return edit_user_preset(kMPEnhance, value, apply); }
int setting_GetVexUserStereoEnhance() { return user_setting.presets[edited_slot()].stereo_enhance; }
// Its rule has both flags at 0, so an edit of the active preset still calls the effect chain but
// asks for neither the effects nor the equaliser.
int setting_SetVexUserStereoEnhance(int value, int apply) { return edit_user_preset(kStereoEnhance, value, apply); }
int setting_GetVexUserReverb() { return user_setting.presets[edited_slot()].reverb; }
int setting_SetVexUserReverb(int value, int apply) { return edit_user_preset(kReverb, value, apply); }
int setting_GetVexUserReverbMode() { return user_setting.presets[edited_slot()].reverb_mode; }
int setting_SetVexUserReverbMode(int value, int apply) { return edit_user_preset(kReverbMode, value, apply); }
int setting_GetVexUserChorus() { return user_setting.presets[edited_slot()].chorus; }
int setting_SetVexUserChorus(int value, int apply) { return edit_user_preset(kChorus, value, apply); }
int setting_GetVexUserChorusMode() { return user_setting.presets[edited_slot()].chorus_mode; }
int setting_SetVexUserChorusMode(int value, int apply) { return edit_user_preset(kChorusMode, value, apply); }
int setting_GetVexUserEQBG(int band) { return user_band(kGain, band); }
int setting_GetVexUserEQBF(int band) { return user_band(kFreq, band); }
int setting_GetVexUserEQBW(int band) { return user_band(kWidth, band); }
// The three band setters add the band to the first field of their run, so gain, frequency and
// width share one path with the single-value setters.
int setting_SetVexUserEQBandGain(int band, int value, int apply) { return edit_user_band(kGain, band, value, apply); }
int setting_SetVexUserEQBandFrequency(int band, int value, int apply) { return edit_user_band(kFreq, band, value, apply); }
int setting_SetVexUserEQBandWidth(int band, int value, int apply) { return edit_user_band(kWidth, band, value, apply); }
int setting_GetVexauraEQBG(int band) { return active_band(kGain, band); }
int setting_GetVexauraEQBF(int band) { return active_band(kFreq, band); }
int setting_GetVexauraEQBW(int band) { return active_band(kWidth, band); }
int setting_GetUserPresetNum() { return user_preset_count(user_setting.user_preset_choice); }
int setting_GetUserPresetIndex() { return user_setting.user_preset_choice; }

int setting_SetUserPresetNum(int count, int apply)
{
    // Odd counts are refused because the choice stores steps of two; 7 would otherwise be stored
    // as 6.
    if (count < 4 || count > 16 || count % 2 != 0)
        return -1;
    // A count of 10 gives choice 3, and user_preset_count turns 3 back into 10.
    user_setting.user_preset_choice = (count - 4) / 2;
    if (apply != 0)
        setting_control_SetUIVexauraPresetMenu();
    return count;
}

int setting_SetUserPresetIndex(int choice, int apply)
{
    if (!in_range(rule(kUserPresetChoice), choice))
        return -1;
    user_setting.user_preset_choice = choice;
    if (apply != 0) {
        setting_control_SetUIVexauraPresetMenu();
        // Needs the new choice in the record. Going from 16 shown presets to 4 while preset 9 is
        // active hides it, so the normal preset is selected.
        setting_select_normal_if_hidden();
    }
    return choice;
}

// Out-of-range arguments fall back to 0 rather than failing, so the result is always a frequency
// from the table: band 3 with choice 1 gives 430, and band 12 with choice 0 gives 63.
int setting_GetVexEQCFValue(int band, int choice)
{
    if (band < 0 || band > 9)
        band = 0;
    if (choice < 0 || choice > 2)
        choice = 0;
    return kCentreFrequency[band][choice];
}

// The band does not matter, as the bands share one set of width codes. A bad choice counts as 2
// and gives 9.
int setting_GetVexEQBWValue(int band, int choice)
{
    if (choice < 0 || choice > 2)
        choice = 2;
    return kWidthCode[choice];
}

int setting_GetVexEQFreqData(char* buffer, int size)
{
    // The answer is the number of values in the table, 10 bands of 3 choices, whether or not a
    // buffer was given or held them all.
    if (buffer == nullptr)
        return 30;
    JoinedValues text(buffer, size);
    for (const auto& band : kCentreFrequency)
        for (int hz : band)
            text.add(hz);
    return 30;
}

int setting_GetVexUserData(char* buffer, int size)
{
    // With all values in range the longest text has 52 digits and 36 bars, so 89 bytes with the
    // terminator hold any preset. Smaller buffers from 59 up may get only the first values.
    if (buffer == nullptr || size < 59)
        return -1;
    const int slot = edited_slot();
    const VexPreset& p = user_setting.presets[slot];
    JoinedValues text(buffer, size);
    for (int v : {p.clarity, p.deep_bass, p.surround_3d, p.mp_enhance, p.stereo_enhance, p.reverb, p.chorus})
        text.add(v);
    // The text goes band by band, while the preset stores all gains, then all frequencies, then
    // all widths.
    for (int b = 0; b < 10; ++b) {
        text.add(p.eq_gain[b]);
        text.add(p.eq_freq[b]);
        text.add(p.eq_width[b]);
    }
    return slot;
}

// ---- AI features ----

int settingGetAIVolumeOnOff() { return KQ_UPCALL(g_setting_hooks, ai_audio_is_enabled) ? user_setting.ai_volume : 0; }
int settingSetAIVolumeOnOff(int value, int apply) { return set_by_rule(kAIVolume, value, apply); }
// Reads as 0 while the listening histories are disabled. The stored choice is not touched, so it
// counts again once they are enabled.
int settingGetAIVexauraOnOff() { return KQ_UPCALL(g_setting_hooks, ai_audio_is_enabled) ? user_setting.ai_vexaura : 0; }

int settingSetAIVexauraOnOff(int value, int apply)
{
    if (!in_range(rule(kAIVexaura), value))
        return -1;
    // Switching off only clears the flag; the preset chosen last stays active.
    if (value == 0) {
        user_setting.ai_vexaura = 0;
        return 0;
    }
    // Apply 1 looks up a preset only on the change from off to on; apply 2 does it even when the
    // feature is already on.
    if (apply == 2 || (apply == 1 && user_setting.ai_vexaura == 0)) {
        // The preset follows the genre of the current track.
        char genre[512] = {};
        const int db_index = KQ_UPCALL(g_setting_hooks, list_get_current_db_index_music_mode);
        // An answer of -1 means no genre could be read. The preset then stays as it is, but the
        // feature is still switched on below.
        if (KQ_UPCALL(g_setting_hooks, DB_get_music_info, db_index, 4, genre) != -1) {
            int preset = KQ_UPCALL(g_setting_hooks, ai_vexaura_get_preset_index, genre, nullptr);
            // Apply 3 changes the sound without adding to the listening history, so a preset
            // picked by genre is not counted as a choice of the user.
            if (preset != user_setting.vex_index)
                setting_SetVexauraIndex(preset, 3);
        }
    }
    user_setting.ai_vexaura = 1;
    return 1;
}

int settingGetAIShuffleOnOff() { return KQ_UPCALL(g_setting_hooks, ai_audio_is_enabled) ? user_setting.ai_shuffle : 0; }

int settingSetAIShuffleOnOff(int value, int apply)
{
    if (!in_range(rule(kAIShuffle), value))
        return -1;
    // An unchanged value answers 0 and skips every later step, including the screen update.
    if (value == user_setting.ai_shuffle)
        return 0;
    user_setting.ai_shuffle = static_cast<int16_t>(value);
    if (apply == 0) {
        KQ_UPCALL(g_setting_hooks, SCN_FLASH_update_GUI);
        return value;
    }
    // The ordinary shuffle flag follows the AI shuffle, on with on and off with off. Outside music
    // mode there is no music list to reorder, so the flag is only stored.
    if (get_state_mode() != kModeMusic) {
        user_setting.music_shuffle = value;
    } else {
        if (KQ_UPCALL(g_setting_hooks, PLIST_set_audio_shuffle, value, user_setting.music_shuffle) != 0)
            return kRefusedByPlayList;
        user_setting.music_shuffle = value;
    }
    return value;
}

int settingGetAIShuffleTime() { return user_setting.ai_shuffle_time; }

// Returns nothing, so a value out of range is replaced by 0 instead of being refused: 7 is stored
// as 0.
void settingSetAIShuffleTime(int value, int apply)
{
    user_setting.ai_shuffle_time = static_cast<int16_t>(in_range(rule(kAIShuffleTime), value) ? value : 0);
    // The new weighting is stored before this, so the shuffle can be redone with it. Without apply
    // it waits for the next shuffle.
    if (apply != 0)
        reapply_shuffle();
    KQ_UPCALL(g_setting_hooks, SCN_FLASH_update_GUI);
}

int settingGetAIShufflePreferences() { return user_setting.ai_shuffle_pref; }

void settingSetAIShufflePreferences(int value, int apply)
{
    // Handled like the shuffle time, but with the limits 0 to 2: 3 is stored as 0.
    user_setting.ai_shuffle_pref = static_cast<int16_t>(in_range(rule(kAIShufflePreferences), value) ? value : 0);
    if (apply != 0)
        reapply_shuffle();
    KQ_UPCALL(g_setting_hooks, SCN_FLASH_update_GUI);
}

int settingGetAIVolumeReset() { return 0; }

// A one-time action with nothing to store: 1 performs the reset, 0 is accepted and does nothing,
// and both answer 1.
int settingSetAIVolumeReset(int value)
{
    if (value < 0 || value > 1)
        return -1;
    if (value == 1)
        KQ_UPCALL(g_setting_hooks, ai_audio_reset_ReplayGain);
    return 1;
}

int settingGetAIReset() { return 0; }

// Works like the volume reset above, but calls the general reset of the listening histories.
int settingSetAIReset(int value)
{
    if (value < 0 || value > 1)
        return -1;
    if (value == 1)
        KQ_UPCALL(g_setting_hooks, ai_audio_reset);
    return 1;
}

// ---- Values owned by the UI ----

const char* setting_GetEtcUIConfig(int index)
{
    // The pointer leads into the record itself, so a later set of the same index changes the text
    // behind it. Another index gives null.
    return index >= 0 && index < kUiConfigCount ? user_setting.ui_config[index] : nullptr;
}

int setting_control_SetEtcUIConfig(int index, const char* text)
{
    // The index is tested first, and the short-circuit keeps set_text from receiving an address
    // outside the array.
    if (index < 0 || index >= kUiConfigCount || !set_text(user_setting.ui_config[index], kUiConfigBytes, text))
        return -1;
    return 1;
}

int setting_GetEtcUserNumber(int index)
{
    return index >= 0 && index < kUiUserCount ? user_setting.ui_user_number[index] : -1;
}

int setting_SetEtcUserNumber(int index, int number)
{
    if (index < 0 || index >= kUiUserCount)
        return -1;
    user_setting.ui_user_number[index] = number;
    return 1;
}

const char* setting_GetEtcUserString(int index)
{
    return index >= 0 && index < kUiUserCount ? user_setting.ui_user_string[index] : nullptr;
}

int setting_SetEtcUserString(int index, const char* text)
{
    // The same order of tests as for the config texts: no field address is formed from a bad
    // index. An overlong text answers -1 and keeps the old one.
    if (index < 0 || index >= kUiUserCount ||
        !set_text(user_setting.ui_user_string[index], kUiUserStringBytes, text))
        return -1;
    return 1;
}

int setting_GetEtcUserMainmenu() { return user_setting.ui_mainmenu; }

int setting_SetEtcUserMainmenu(int value)
{
    user_setting.ui_mainmenu = value;
    return value;
}

// ---- File-system actions and long operations ----

void setting_BlockFileSystemAction() { kq_pthread_lock(&g_format_mutex); }

// Must be called by the thread that called setting_BlockFileSystemAction, since a pthread mutex is
// released by its holder.
void setting_AllowFileSystemAction() { kq_pthread_unlock(&g_format_mutex); }

void setting_WaitLongProcess()
{
    // Taking the mutex waits for the current holder, and it is given back at once. The caller
    // therefore knows only that the earlier action has ended; a new one may begin right after.
    kq_pthread_lock(&g_format_mutex);
    kq_pthread_unlock(&g_format_mutex);
}

// Keeps the device awake and its state fixed during a long operation. Calls are not counted, so
// pairs do not nest: the first release ends the hold.
void setting_HoldSystemEvent()
{
    KQ_UPCALL(g_setting_hooks, SCN_HOLD_set, 1, 3);
    set_state_power_wakelock(2);
    set_state_screen_wakelock(1);
    set_state_ums_lock(0);
    KQ_UPCALL(g_setting_hooks, SCN_DISP_turn_LCD_ON, 1);
}

// Sets fixed values instead of restoring those from before the hold: a screen wakelock of 1 taken
// earlier is 0 afterwards.
int setting_ReleaseSystemEvent()
{
    KQ_UPCALL(g_setting_hooks, SCN_POWER_reset_timers);
    KQ_UPCALL(g_setting_hooks, SCN_HOLD_release, 1);
    // Asks for 0, but the setter stores 2 while the USB cable is connected, so the device then
    // stays awake after the release.
    set_state_power_wakelock(0);
    set_state_screen_wakelock(0);
    set_state_ums_lock(1);
    return 1;
}
