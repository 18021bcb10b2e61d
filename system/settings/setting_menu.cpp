// Settings menu model. The tables are data: one row per setting, in the order
// the movie shows them.
#include "system/settings/setting_menu.h"

#include "system/base/char_encoding.h"
#include "system/base/layer_hooks.h"
#include "system/settings/setting.h"

#include <cstdio>
#include <cstring>

namespace {

// Value-initialised, so each entry is empty until setting_menu_set_hooks copies a set in. The AI
// check, the two scenario setters below and the code that sends text to the movie all go through
// it.
setting_menu_hooks hooks{};

// A translated record whose text is the same in every display language.
#define TRANSLATED(s) {1, {s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s}}

// units() reinterprets char16_t text as unsigned short, and setting_control_Concatenation copies
// two bytes per unit; both depend on the two types having the same size.
static_assert(sizeof(char16_t) == sizeof(unsigned short), "UTF-16 units");

// Setters whose own form differs from (value, apply).
int set_led(int value, int) { return setting_SetLEDOnOff(value); }
// The apply argument is dropped here. The wrapper exists so that the function fits the setter
// column of the tables, which is called with two arguments.
int set_db_update(int value, int) { return setting_SetSystemDBUpdate(value); }
int set_ai_volume_reset(int value, int) { return settingSetAIVolumeReset(value); }
int set_ai_reset(int value, int) { return settingSetAIReset(value); }
int set_factory_volume_adjust(int value, int) { return setting_SetSystemFactoryVolumeAdjust(value); }
// Used as a table setter, whose result setting_control_Set_CurrValue hands back to its caller.
// Nothing is taken from the wrapped call, so the value itself is returned as the result.
int set_ai_shuffle_time(int value, int apply)
{
    settingSetAIShuffleTime(value, apply);
    return value;
}
int set_ai_shuffle_preferences(int value, int apply)
{
    // As with the shuffle time, the requested value is returned, not a status from the wrapped
    // call.
    settingSetAIShufflePreferences(value, apply);
    return value;
}

// Scenario operations behind two system rows.
int set_load_default(int value, int apply) { return KQ_UPCALL(hooks, setting_SetSystemLoadDefault, value, apply); }
// The result of the hook becomes the setter's result and so reaches the caller of
// setting_control_Set_CurrValue.
int set_format_device(int value, int apply) { return KQ_UPCALL(hooks, setting_SetFormatDevice, value, apply); }

// The factory trim texts: "NO USE", "L95.05" .. "L99.95", "100", "R99.95" ..
// "R95.0" (two decimals, a final zero dropped), made once.
constexpr int kTrimOptions = 201;
// The arrays refer to each other: each record points at its row of text, and each list entry
// points at its record. A copy of this struct would still point into the original, so it must stay
// in one place.
struct TrimOptions {
    // Eight units hold the longest texts, such as "L95.05", which need six characters and the
    // terminator.
    char16_t text[kTrimOptions][8];
    MultiLangText record[kTrimOptions];
    const MultiLangText* list[kTrimOptions + 1];  // ends with a null
};
// The factory system menu holds the address of factory_trim.list, which is fixed, so the table can
// name it even though the contents are filled in by code at start-up.
TrimOptions factory_trim;

// Builds 201 options: index 0 is "NO USE", 1 to 99 are the left steps, 100 is the centre and 101
// to 200 are the right steps. The index is the value that the row's getter and setter deal in.
bool make_trim_options()
{
    for (int t = 0; t < kTrimOptions; ++t) {
        char text[8];
        if (t == 0) {
            std::snprintf(text, sizeof text, "NO USE");
        } else if (t == 100) {
            std::snprintf(text, sizeof text, "100");
        } else {
            // Works in hundredths, so that no floating point is needed. t = 1 gives 9505 and t =
            // 99 gives 9995 on the left; t = 101 gives 9995 and t = 200 gives 9500 on the right.
            int hundredths = t < 100 ? 9500 + 5 * t : 10000 - 5 * (t - 100);
            // The %02d keeps the leading zero of small fractions: 9505 splits into 95 and 5 and
            // must read "L95.05", not "L95.5".
            int n = std::snprintf(text, sizeof text, "%c%d.%02d", t < 100 ? 'L' : 'R', hundredths / 100, hundredths % 100);
            // One zero at most is removed, so 9510 becomes "L95.1" while 9600 becomes "L96.0" and
            // keeps a digit after the point.
            if (text[n - 1] == '0')
                text[n - 1] = '\0';
        }
        // The characters are plain ASCII, so widening each char gives its UTF-16 unit. The loop
        // runs to the end of the row so that the terminator is copied too.
        for (int i = 0; i < 8; ++i)
            factory_trim.text[t][i] = static_cast<unsigned char>(text[i]);
        // The leading 0 marks the record as untranslated, which makes text_in read the first text
        // in any display language; the other slots are left null.
        factory_trim.record[t] = {0, {factory_trim.text[t]}};
        factory_trim.list[t] = &factory_trim.record[t];
    }
    // option_count walks the list up to this null and so finds 201 options.
    factory_trim.list[kTrimOptions] = nullptr;
    return true;
}
// The variable is there for its initialiser, which runs the fill once during static
// initialisation. Removing it as unused would leave the trim list empty.
[[maybe_unused]] const bool trim_options_made = make_trim_options();

// The 18 slots are indexed by the display language number, and the first 17 follow the order of
// opt_languages: slot 1 is Korean and slot 16 is Hebrew. A new language has to be added at the
// same position in both.
const MultiLangText tr_Settings = {1, {u"Settings", u"설정", u"Nastavení", u"Instellingen", u"Réglages", u"Einstellungen",
                                       u"Beállítások", u"Impostazioni", u"設定", u"Ustawienia", u"Настройки", u"设置", u"設定",
                                       u"Configuración", u"Inställningar", u"ตั้งค่า", u"הגדרות", u"Settings"}};
// These records carry the flag 1, so text_in indexes them by language; the macro fills all 18
// slots so that no language finds a null.
const MultiLangText tr_OFF = TRANSLATED(u"OFF");
const MultiLangText tr_ON = TRANSLATED(u"ON");
const MultiLangText tr_No = TRANSLATED(u"No");
const MultiLangText tr_Yes = TRANSLATED(u"Yes");
// Records with the flag 0 fill only the first slot. Changing the flag to 1 without adding texts
// would make other display languages read a null.
const MultiLangText li_1 = {0, {u"1"}};
const MultiLangText li_2 = {0, {u"2"}};
const MultiLangText li_3 = {0, {u"3"}};
const MultiLangText li_4 = {0, {u"4"}};
const MultiLangText li_5 = {0, {u"5"}};
const MultiLangText li_6 = {0, {u"6"}};
const MultiLangText li_7 = {0, {u"7"}};
const MultiLangText li_8 = {0, {u"8"}};
const MultiLangText li_9 = {0, {u"9"}};
const MultiLangText li_10 = {0, {u"10"}};
// Untranslated, so that each language's name looks the same whatever display language is set.
const MultiLangText li_English = {0, {u"English"}};
const MultiLangText li____ = {0, {u"한국어"}};
const MultiLangText li_Czech = {0, {u"Czech"}};
const MultiLangText li_Nederlands = {0, {u"Nederlands"}};
const MultiLangText li_Fran_ais = {0, {u"Français"}};
const MultiLangText li_Deutsch = {0, {u"Deutsch"}};
const MultiLangText li_Hungarian = {0, {u"Hungarian"}};
const MultiLangText li_Italiano = {0, {u"Italiano"}};
const MultiLangText li____2 = {0, {u"日本語"}};
const MultiLangText li_Polish = {0, {u"Polish"}};
const MultiLangText li________ = {0, {u"Русский"}};
const MultiLangText li_______ = {0, {u"中文（简体）"}};
const MultiLangText li___ = {0, {u"中文"}};
const MultiLangText li_Espa_ol = {0, {u"Español"}};
const MultiLangText li_Svenska = {0, {u"Svenska"}};
const MultiLangText li__________ = {0, {u"ประเทศไทย"}};
const MultiLangText li_Hebrew = {0, {u"Hebrew"}};
const MultiLangText tr_European_Union = TRANSLATED(u"European Union");
const MultiLangText tr_Non_European_Union = TRANSLATED(u"Non-European Union");
const MultiLangText tr_China_Europe = TRANSLATED(u"China/Europe");
const MultiLangText tr_Japan = TRANSLATED(u"Japan");
const MultiLangText tr_Korea = TRANSLATED(u"Korea");
const MultiLangText tr_USA = TRANSLATED(u"USA");
const MultiLangText li_Vexaura_7 = {0, {u"Vexaura 7"}};
const MultiLangText tr_Music = TRANSLATED(u"Music");
const MultiLangText tr_Display = TRANSLATED(u"Display");
const MultiLangText tr_Timer = TRANSLATED(u"Timer");
const MultiLangText tr_System = TRANSLATED(u"System");
const MultiLangText tr_AI_Audio = TRANSLATED(u"AI Audio");
const MultiLangText tr_Track = TRANSLATED(u"Track");
const MultiLangText tr_2_Sec = TRANSLATED(u"2 Sec");
const MultiLangText tr_3_Sec = TRANSLATED(u"3 Sec");
const MultiLangText tr_4_Sec = TRANSLATED(u"4 Sec");
const MultiLangText tr_5_Sec = TRANSLATED(u"5 Sec");
const MultiLangText tr_10_Sec = TRANSLATED(u"10 Sec");
const MultiLangText tr_20_Sec = TRANSLATED(u"20 Sec");
const MultiLangText tr_30_Sec = TRANSLATED(u"30 Sec");
const MultiLangText tr_Short_delay_sharp = TRANSLATED(u"Short delay sharp");
const MultiLangText tr_Short_delay_slow = TRANSLATED(u"Short delay slow");
const MultiLangText tr_Sharp = TRANSLATED(u"Sharp");
const MultiLangText tr_Slow = TRANSLATED(u"Slow");
const MultiLangText tr_Low_dispersion_short_delay = TRANSLATED(u"Low dispersion short delay");
const MultiLangText tr_Super_slow = TRANSLATED(u"Super slow");
const MultiLangText tr_Skip_interval = TRANSLATED(u"Skip interval");
const MultiLangText tr_Seek_interval = TRANSLATED(u"Seek interval");
const MultiLangText tr_Resume = TRANSLATED(u"Resume");
const MultiLangText tr_Remove_silence = TRANSLATED(u"Remove silence");
const MultiLangText tr_Headphone_mode = TRANSLATED(u"Headphone mode");
const MultiLangText tr_DAC_filter_rolloff = TRANSLATED(u"DAC filter rolloff");
const MultiLangText li_12 = {0, {u"12"}};
const MultiLangText li_14 = {0, {u"14"}};
const MultiLangText li_16 = {0, {u"16"}};
const MultiLangText tr_Language = TRANSLATED(u"Language");
const MultiLangText tr_Brightness = TRANSLATED(u"Brightness");
const MultiLangText tr_User_presets = TRANSLATED(u"User presets");
const MultiLangText tr_Show_song_change = TRANSLATED(u"Show song change");
const MultiLangText tr_10_Min = TRANSLATED(u"10 Min");
const MultiLangText tr_20_Min = TRANSLATED(u"20 Min");
const MultiLangText tr_30_Min = TRANSLATED(u"30 Min");
const MultiLangText tr_40_Min = TRANSLATED(u"40 Min");
const MultiLangText tr_50_Min = TRANSLATED(u"50 Min");
const MultiLangText tr_60_Min = TRANSLATED(u"60 Min");
const MultiLangText tr_70_Min = TRANSLATED(u"70 Min");
const MultiLangText tr_80_Min = TRANSLATED(u"80 Min");
const MultiLangText tr_90_Min = TRANSLATED(u"90 Min");
const MultiLangText tr_100_Min = TRANSLATED(u"100 Min");
const MultiLangText tr_110_Min = TRANSLATED(u"110 Min");
const MultiLangText tr_120_Min = TRANSLATED(u"120 Min");
const MultiLangText tr_1_Min = TRANSLATED(u"1 Min");
const MultiLangText tr_2_Min = TRANSLATED(u"2 Min");
const MultiLangText tr_3_Min = TRANSLATED(u"3 Min");
const MultiLangText tr_4_Min = TRANSLATED(u"4 Min");
const MultiLangText tr_5_Min = TRANSLATED(u"5 Min");
const MultiLangText tr_Always_on = TRANSLATED(u"Always on");
const MultiLangText tr_Sleep_timer = TRANSLATED(u"Sleep timer");
const MultiLangText tr_Auto_off = TRANSLATED(u"Auto off");
const MultiLangText tr_Auto_display_off = TRANSLATED(u"Auto display off");
const MultiLangText tr_Year = TRANSLATED(u"Year");
const MultiLangText tr_Month = TRANSLATED(u"Month");
const MultiLangText tr_Date = TRANSLATED(u"Date");
const MultiLangText tr_Normal = TRANSLATED(u"Normal");
const MultiLangText tr_High = TRANSLATED(u"High");
const MultiLangText tr_Reverse = TRANSLATED(u"Reverse");
const MultiLangText tr_AI_Volume = TRANSLATED(u"AI Volume");
const MultiLangText tr_AI_Vexaura = TRANSLATED(u"AI Vexaura");
const MultiLangText tr_AI_Shuffle = TRANSLATED(u"AI Shuffle");
const MultiLangText tr_Shuffle_by_preferences = TRANSLATED(u"Shuffle by preferences");
const MultiLangText tr_Shuffle_by_time = TRANSLATED(u"Shuffle by time");
const MultiLangText tr_Reset_AI_Volume = TRANSLATED(u"Reset AI Volume");
const MultiLangText tr_Reset_AI_Shuffle = TRANSLATED(u"Reset AI Shuffle");
const MultiLangText li_Clarity = {0, {u"Clarity"}};
const MultiLangText li_DeepBass = {0, {u"DeepBass"}};
const MultiLangText li_3D_Surround = {0, {u"3D Surround"}};
const MultiLangText li_MP_Enhance = {0, {u"MP Enhance"}};
const MultiLangText li_Chamber = {0, {u"Chamber"}};
const MultiLangText li_Room = {0, {u"Room"}};
const MultiLangText li_Club = {0, {u"Club"}};
const MultiLangText li_Hall = {0, {u"Hall"}};
const MultiLangText li_Auditorium = {0, {u"Auditorium"}};
const MultiLangText li_Cathedral = {0, {u"Cathedral"}};
const MultiLangText li_Stadium = {0, {u"Stadium"}};
const MultiLangText li_Canyon = {0, {u"Canyon"}};
const MultiLangText li_Long = {0, {u"Long"}};
const MultiLangText li_Stereo_Enhance = {0, {u"Stereo Enhance"}};
const MultiLangText li_Reverb = {0, {u"Reverb"}};
const MultiLangText li_Reverb_Mode = {0, {u"Reverb Mode"}};
const MultiLangText li_Vexaura_ = {0, {u"Vexaura "}};
const MultiLangText li_PREV_NEXT = {0, {u"PREV/NEXT"}};
const MultiLangText li_REW_FF = {0, {u"REW/FF"}};
const MultiLangText tr_Volume__x2_ = TRANSLATED(u"Volume (x2)");
const MultiLangText li__10 = {0, {u"-10"}};
const MultiLangText li__9 = {0, {u"-9"}};
const MultiLangText li__8 = {0, {u"-8"}};
const MultiLangText li__7 = {0, {u"-7"}};
const MultiLangText li__6 = {0, {u"-6"}};
const MultiLangText li__5 = {0, {u"-5"}};
const MultiLangText li__4 = {0, {u"-4"}};
const MultiLangText li__3 = {0, {u"-3"}};
const MultiLangText li__2 = {0, {u"-2"}};
const MultiLangText li__1 = {0, {u"-1"}};
const MultiLangText tr_Music_play = TRANSLATED(u"Music play");
const MultiLangText tr_Browser = TRANSLATED(u"Browser");
const MultiLangText tr_Volume = TRANSLATED(u"Volume");
const MultiLangText tr_Locked_All_ = TRANSLATED(u"Locked(All)");
const MultiLangText tr_Locked_Button_ = TRANSLATED(u"Locked(Button)");
const MultiLangText tr_Locked_Wheel_ = TRANSLATED(u"Locked(Wheel)");
const MultiLangText tr_Unlocked = TRANSLATED(u"Unlocked");
const MultiLangText li_MSC = {0, {u"MSC"}};
const MultiLangText li_MSC_DAC = {0, {u"MSC/DAC"}};
const MultiLangText tr_PC_Smartphone = TRANSLATED(u"PC/Smartphone");
const MultiLangText tr_Internal_battery = TRANSLATED(u"Internal battery");
const MultiLangText tr_Version = TRANSLATED(u"Version");
const MultiLangText tr_Total_space = TRANSLATED(u"Total space");
const MultiLangText tr_Free_space = TRANSLATED(u"Free space");
const MultiLangText tr_Internal_memory = TRANSLATED(u"Internal memory");
const MultiLangText tr_SD_Card = TRANSLATED(u"SD Card");
const MultiLangText tr_Hearing_Protection = TRANSLATED(u"Hearing Protection");
const MultiLangText tr_Multi_button = TRANSLATED(u"Multi button");
const MultiLangText tr_Button_lock = TRANSLATED(u"Button lock");
const MultiLangText tr_Locked_screen = TRANSLATED(u"Locked screen");
const MultiLangText tr_Multi_wheel = TRANSLATED(u"Multi wheel");
const MultiLangText tr_Audio_L_R = TRANSLATED(u"Audio L/R");
const MultiLangText tr_LED = TRANSLATED(u"LED");
const MultiLangText tr_USB_mode = TRANSLATED(u"USB mode");
const MultiLangText tr_USB_DAC_Power = TRANSLATED(u"USB DAC Power");
const MultiLangText tr_Optical_output = TRANSLATED(u"Optical output");
const MultiLangText tr_Database_update = TRANSLATED(u"Database update");
const MultiLangText tr_Load_defaults = TRANSLATED(u"Load defaults");
const MultiLangText tr_Format_internal_memory_5sec_ = TRANSLATED(u"Format internal memory(5sec)");
const MultiLangText tr_Information = TRANSLATED(u"Information");
const MultiLangText tr_Volume_Adjust = TRANSLATED(u"Volume Adjust");

// In an option list the position is the stored value: current_option uses the getter's result as
// the index, so 1 shows "ON" here. The closing null is what option_count stops at and must stay
// last.
const MultiLangText* const opt_off_on[] = {&tr_OFF, &tr_ON, nullptr};
// The reverse order is for settings whose value 0 means on, here hearing protection and optical
// output. Swapping it with opt_off_on would show the opposite of the stored state.
const MultiLangText* const opt_on_off[] = {&tr_ON, &tr_OFF, nullptr};
const MultiLangText* const opt_no_yes[] = {&tr_No, &tr_Yes, nullptr};
const MultiLangText* const opt_off_1_10[] = {&tr_OFF, &li_1, &li_2, &li_3, &li_4, &li_5, &li_6, &li_7, &li_8, &li_9, &li_10, nullptr};
const MultiLangText* const opt_off_1_6[] = {&tr_OFF, &li_1, &li_2, &li_3, &li_4, &li_5, &li_6, nullptr};
// The display language number indexes this list as well as the slots of each translated record, so
// the order is shared. Its 17 entries must agree with kLanguages.
const MultiLangText* const opt_languages[] = {&li_English, &li____, &li_Czech, &li_Nederlands, &li_Fran_ais, &li_Deutsch, &li_Hungarian, &li_Italiano, &li____2, &li_Polish, &li________, &li_______, &li___, &li_Espa_ol, &li_Svenska, &li__________, &li_Hebrew, nullptr};
const MultiLangText* const opt_regions[] = {&tr_European_Union, &tr_Non_European_Union, nullptr};
const MultiLangText* const opt_fm_regions[] = {&tr_China_Europe, &tr_Japan, &tr_Korea, &tr_USA, nullptr};
// A titles list has one text per row of its table and no closing null. row_title picks from it by
// row number, so its length and order must match the table that names it.
const MultiLangText* const titles_SettingTopMenu_User[] = {&li_Vexaura_7, &tr_Music, &tr_Display, &tr_Timer, &tr_System};
// The AI row takes index 4 and moves the system row to index 5. enter_submenu and
// setting_control_GetMenuId both allow for that shift.
const MultiLangText* const titles_SettingTopMenu_User_AI[] = {&li_Vexaura_7, &tr_Music, &tr_Display, &tr_Timer, &tr_AI_Audio, &tr_System};
// The values are positions, not seconds: 0 is "Track", 1 is "2 Sec" and 2 is "3 Sec". Inserting an
// entry changes the meaning of the values stored for those after it.
const MultiLangText* const opt_skip[] = {&tr_Track, &tr_2_Sec, &tr_3_Sec, &tr_4_Sec, &tr_5_Sec, &tr_10_Sec, &tr_20_Sec, &tr_30_Sec, nullptr};
const MultiLangText* const opt_seek[] = {&tr_3_Sec, &tr_5_Sec, &tr_10_Sec, &tr_20_Sec, &tr_30_Sec, nullptr};
const MultiLangText* const opt_dac_filter[] = {&tr_Short_delay_sharp, &tr_Short_delay_slow, &tr_Sharp, &tr_Slow, &tr_Low_dispersion_short_delay, &tr_Super_slow, nullptr};
const MultiLangText* const titles_MusicMenu[] = {&tr_Skip_interval, &tr_Seek_interval, &tr_Resume, &tr_Remove_silence, &tr_Headphone_mode, &tr_DAC_filter_rolloff};
const MultiLangText* const opt_brightness[] = {&li_1, &li_2, &li_3, &li_4, &li_5, &li_6, &li_7, &li_8, &li_9, &li_10, nullptr};
const MultiLangText* const opt_user_presets[] = {&li_4, &li_6, &li_8, &li_10, &li_12, &li_14, &li_16, nullptr};
const MultiLangText* const titles_DisplayMenu[] = {&tr_Language, &tr_Brightness, &tr_User_presets, &tr_Show_song_change};
const MultiLangText* const opt_sleep[] = {&tr_OFF, &tr_10_Min, &tr_20_Min, &tr_30_Min, &tr_40_Min, &tr_50_Min, &tr_60_Min, &tr_70_Min, &tr_80_Min, &tr_90_Min, &tr_100_Min, &tr_110_Min, &tr_120_Min, nullptr};
const MultiLangText* const opt_auto_off[] = {&tr_OFF, &tr_1_Min, &tr_2_Min, &tr_3_Min, &tr_4_Min, &tr_5_Min, &tr_10_Min, &tr_20_Min, &tr_30_Min, nullptr};
// "Always on" takes the place that "OFF" has in the other timer lists, so here too 0 means that
// the timer does nothing; 3 stands for "1 Min".
const MultiLangText* const opt_lcd_off[] = {&tr_Always_on, &tr_10_Sec, &tr_30_Sec, &tr_1_Min, &tr_3_Min, &tr_5_Min, &tr_10_Min, nullptr};
const MultiLangText* const titles_TimerSetTimer[] = {&tr_Sleep_timer, &tr_Auto_off, &tr_Auto_display_off};
const MultiLangText* const titles_TimerSetTime[] = {&tr_Year, &tr_Month, &tr_Date};
const MultiLangText* const opt_shuffle_pref[] = {&tr_Normal, &tr_High, &tr_Reverse, nullptr};
const MultiLangText* const opt_shuffle_time[] = {&tr_Normal, &tr_High, nullptr};
const MultiLangText* const titles_AIAudioMenu[] = {&tr_AI_Volume, &tr_AI_Vexaura, &tr_AI_Shuffle, &tr_Shuffle_by_preferences, &tr_Shuffle_by_time, &tr_Reset_AI_Volume, &tr_Reset_AI_Shuffle};
const MultiLangText* const titles_VexUserClarityMenu[] = {&li_Clarity, &li_DeepBass, &li_3D_Surround, &li_MP_Enhance};
const MultiLangText* const opt_reverb_modes[] = {&li_Chamber, &li_Room, &li_Club, &li_Hall, &li_Auditorium, &li_Cathedral, &li_Stadium, &li_Canyon, &li_Long, nullptr};
const MultiLangText* const titles_VexUserSEMenu[] = {&li_Stereo_Enhance, &li_Reverb, &li_Reverb_Mode};
const MultiLangText* const opt_multi_wheel[] = {&tr_DAC_filter_rolloff, &li_Vexaura_, &li_PREV_NEXT, &li_REW_FF, &tr_Brightness, &tr_Volume__x2_, nullptr};
// The index is offset by ten from the number shown: 0 is "-10", 10 is the centre, shown as "OFF",
// and 20 is "10". The getter therefore has to return 0 to 20, not a signed balance.
const MultiLangText* const opt_pan[] = {&li__10, &li__9, &li__8, &li__7, &li__6, &li__5, &li__4, &li__3, &li__2, &li__1, &tr_OFF, &li_1, &li_2, &li_3, &li_4, &li_5, &li_6, &li_7, &li_8, &li_9, &li_10, nullptr};
const MultiLangText* const opt_quick[] = {&tr_Music_play, &tr_Browser, &tr_Settings, &tr_Volume, nullptr};
const MultiLangText* const opt_hold[] = {&tr_Locked_All_, &tr_Locked_Button_, &tr_Locked_Wheel_, &tr_Unlocked, nullptr};
const MultiLangText* const opt_usb_mode[] = {&li_MSC, &li_MSC_DAC, nullptr};
const MultiLangText* const opt_usbdac_power[] = {&tr_PC_Smartphone, &tr_Internal_battery, nullptr};
// These are labels for a row without getter or setter. The options level lists them like choices,
// but none of them can be current or be set.
const MultiLangText* const opt_information[] = {&tr_Version, &tr_Total_space, &tr_Free_space, &tr_Internal_memory, &tr_SD_Card, nullptr};
const MultiLangText* const titles_SystemMenu_User[] = {&tr_Hearing_Protection, &tr_Multi_button, &tr_Button_lock, &tr_Locked_screen, &tr_Multi_wheel, &tr_Audio_L_R, &tr_LED, &tr_USB_mode, &tr_USB_DAC_Power, &tr_Optical_output, &tr_Database_update, &tr_Load_defaults, &tr_Format_internal_memory_5sec_, &tr_Information};
// The user list without hearing protection, so each row sits one place higher: the LED is row 5
// here and row 6 in the user menu. Code that looks for a system row compares title pointers, not
// row numbers.
const MultiLangText* const titles_SystemMenu_EU[] = {&tr_Multi_button, &tr_Button_lock, &tr_Locked_screen, &tr_Multi_wheel, &tr_Audio_L_R, &tr_LED, &tr_USB_mode, &tr_USB_DAC_Power, &tr_Optical_output, &tr_Database_update, &tr_Load_defaults, &tr_Format_internal_memory_5sec_, &tr_Information};
// The volume adjustment goes in before the information row, which moves to row 14.
const MultiLangText* const titles_SystemMenu_Factory[] = {&tr_Hearing_Protection, &tr_Multi_button, &tr_Button_lock, &tr_Locked_screen, &tr_Multi_wheel, &tr_Audio_L_R, &tr_LED, &tr_USB_mode, &tr_USB_DAC_Power, &tr_Optical_output, &tr_Database_update, &tr_Load_defaults, &tr_Format_internal_memory_5sec_, &tr_Volume_Adjust, &tr_Information};

// These three serve as titles of the language, region and FM steps, which have no table of rows
// behind them.
const MultiLangText tr_Select_a_Language = TRANSLATED(u"Select a Language");
const MultiLangText tr_Region = TRANSLATED(u"Region");
const MultiLangText tr_FM_frequency_region = TRANSLATED(u"FM frequency region");

// The runtime preset list: the user presets shown, then the 50 fixed ones.
constexpr int kPresetRows = 66;
// The upper limit for user presets shown. The remaining 66 - 16 = 50 names are the fixed presets,
// the same 50 that enter_submenu adds to the row count.
constexpr int kUserPresetRows = 16;
const char16_t* const Set_VexUserEQ_Org[kPresetRows] = {
    u"User 1", u"User 2", u"User 3", u"User 4", u"User 5", u"User 6", u"User 7", u"User 8", u"User 9", u"User 10",
    u"User 11", u"User 12", u"User 13", u"User 14", u"User 15", u"User 16", u"Normal", u"Clarity", u"Clarity Live",
    u"Clarity Live 2", u"Clarity DeepBass", u"Clarity MP", u"Clarity Headphone", u"Clarity Headphone 2",
    u"Clarity Headphone 3", u"Rock", u"Jazz", u"Classic", u"Ballad", u"Pop", u"Club", u"Funk", u"Hip Hop", u"Techno",
    u"Blues", u"Metal", u"Dance", u"Rap", u"Wide", u"X-Bass", u"Hall", u"Vocal", u"Maestro", u"Feel the Wind",
    u"Mild Shore", u"Crystal Clear", u"Reverb Room", u"Reverb Club", u"Reverb Stage", u"Reverb Hall",
    u"Reverb Stadium", u"Reverb Chamber", u"Reverb Room 2", u"Reverb Club 2", u"Reverb Hall 2", u"Reverb Auditorium",
    u"Reverb Cathedral", u"Reverb Stadium 2", u"Reverb Canyon", u"Reverb Long", u"Chorus 1", u"Chorus 2",
    u"Chorus 3", u"Unison 1", u"Unison 2", u"Flange"};
// The preset menu, made from the preset names at each entry.
struct PresetMenu {
    // titles points into names, and each item points at titles, so rewriting a name changes what
    // the menu shows without touching the items.
    MultiLangText names[kPresetRows];
    const MultiLangText* titles[kPresetRows];
    SettingMenuItem items[kPresetRows];
};
// Until setting_control_SetUIVexauraPresetMenu has filled it, the items have null titles and
// row_title gives null for them.
PresetMenu preset_menu;

}  // namespace

const MultiLangText setting_menu_title = tr_Settings;

// Row order must follow titles_MusicMenu. Rows 0 and 1 are also read by position in
// setting_control_Get_Itemvalue_String, so these two cannot be moved without changing that
// function.
const SettingMenuItem MusicMenu[6] = {
    {titles_MusicMenu, setting_GetMusicSkipLength, setting_SetMusicSkipLength, opt_skip},
    {titles_MusicMenu, setting_GetMusicScanSpeed, setting_SetMusicScanSpeed, opt_seek},
    {titles_MusicMenu, setting_GetMusicResume, setting_SetMusicResume, opt_off_on},
    {titles_MusicMenu, setting_GetMusicSilenceDelete, setting_SetMusicSilenceDelete, opt_no_yes},
    {titles_MusicMenu, setting_GetSystemHeadphoneMode, setting_SetSystemHeadphoneMode, opt_off_on},
    {titles_MusicMenu, setting_GetDACDigitalFilter, setting_SetDACDigitalFilter, opt_dac_filter},
};
// The first getter also decides the language of menu text, since setting_menu_text asks the same
// function. setting_control_GetMenuId recognises this table by its address.
const SettingMenuItem DisplayMenu[4] = {
    {titles_DisplayMenu, setting_GetDisplayLanguage, setting_SetDisplayLanguage, opt_languages},
    {titles_DisplayMenu, setting_GetDisplayBrightness, setting_SetDisplayBrightness, opt_brightness},
    {titles_DisplayMenu, setting_GetUserPresetIndex, setting_SetUserPresetIndex, opt_user_presets},
    {titles_DisplayMenu, setting_GetNextSongScreen, setting_SetNextSongScreen, opt_off_on},
};
const SettingMenuItem TimerSetTimer[3] = {
    {titles_TimerSetTimer, setting_GetTimerSleep, setting_SetTimerSleep, opt_sleep},
    {titles_TimerSetTimer, setting_GetTimerAutoOff, setting_SetTimerAutoOff, opt_auto_off},
    {titles_TimerSetTimer, setting_GetDisplayLCDAutoOff, setting_SetDisplayLCDAutoOff, opt_lcd_off},
};
// The rows carry titles alone. Their value texts come out empty, they have no options, and an
// attempt to set one returns -1.
const SettingMenuItem TimerSetTime[3] = {
    {titles_TimerSetTime, nullptr, nullptr, nullptr},
    {titles_TimerSetTime, nullptr, nullptr, nullptr},
    {titles_TimerSetTime, nullptr, nullptr, nullptr},
};
// The last four rows use the wrappers above, either because the real setter takes no apply
// argument or because its result is not passed on.
const SettingMenuItem AIAudioMenu[7] = {
    {titles_AIAudioMenu, settingGetAIVolumeOnOff, settingSetAIVolumeOnOff, opt_off_on},
    {titles_AIAudioMenu, settingGetAIVexauraOnOff, settingSetAIVexauraOnOff, opt_off_on},
    {titles_AIAudioMenu, settingGetAIShuffleOnOff, settingSetAIShuffleOnOff, opt_off_on},
    {titles_AIAudioMenu, settingGetAIShufflePreferences, set_ai_shuffle_preferences, opt_shuffle_pref},
    {titles_AIAudioMenu, settingGetAIShuffleTime, set_ai_shuffle_time, opt_shuffle_time},
    {titles_AIAudioMenu, settingGetAIVolumeReset, set_ai_volume_reset, opt_no_yes},
    {titles_AIAudioMenu, settingGetAIReset, set_ai_reset, opt_no_yes},
};
const SettingMenuItem VexUserClarityMenu[4] = {
    {titles_VexUserClarityMenu, setting_GetVexUserClarity, setting_SetVexUserClarity, opt_off_1_10},
    {titles_VexUserClarityMenu, setting_GetVexUserDeepBass, setting_SetVexUserDeepBass, opt_off_1_10},
    {titles_VexUserClarityMenu, setting_GetVexUser3DSurround, setting_SetVexUser3DSurround, opt_off_1_10},
    {titles_VexUserClarityMenu, setting_GetVexUserMPEnhance, setting_SetVexUserMPEnhance, opt_off_on},
};
const SettingMenuItem VexUserSEMenu[3] = {
    {titles_VexUserSEMenu, setting_GetVexUserStereoEnhance, setting_SetVexUserStereoEnhance, opt_off_1_6},
    {titles_VexUserSEMenu, setting_GetVexUserReverb, setting_SetVexUserReverb, opt_off_1_10},
    {titles_VexUserSEMenu, setting_GetVexUserReverbMode, setting_SetVexUserReverbMode, opt_reverb_modes},
};
// The row count is repeated in system_count, which gives 14 for this table. Adding a row means
// changing the titles list, the array size and that function together.
const SettingMenuItem SystemMenu_User[14] = {
    {titles_SystemMenu_User, settingGetHearingProtection, settingSetHearingProtection, opt_on_off},
    {titles_SystemMenu_User, setting_GetSystemQuickButton, setting_SetSystemQuickButton, opt_quick},
    {titles_SystemMenu_User, setting_GetSystemCtrlHoldState, setting_SetSystemCtrlHoldState, opt_hold},
    {titles_SystemMenu_User, setting_GetSystemTouchScreenHold, setting_SetSystemTouchScreenHold, opt_off_on},
    {titles_SystemMenu_User, setting_GetSystemMultiWheelMode, setting_SetSystemMultiWheelMode, opt_multi_wheel},
    {titles_SystemMenu_User, setting_GetSystemPan, setting_SetSystemPan, opt_pan},
    {titles_SystemMenu_User, setting_GetLEDOnOff, set_led, opt_off_on},
    {titles_SystemMenu_User, setting_GetSystemUSBMode, setting_SetSystemUSBMode, opt_usb_mode},
    {titles_SystemMenu_User, setting_GetSystemUsbDacPower, setting_SetSystemUsbDacPower, opt_usbdac_power},
    {titles_SystemMenu_User, setting_GetSystemOpticalOutput, setting_SetSystemOpticalOutput, opt_on_off},
    {titles_SystemMenu_User, setting_GetSystemDBUpdate, set_db_update, opt_no_yes},
    {titles_SystemMenu_User, setting_GetSystemLoadDefault, set_load_default, opt_no_yes},
    {titles_SystemMenu_User, setting_GetFormatDevice, set_format_device, opt_no_yes},
    {titles_SystemMenu_User, nullptr, nullptr, opt_information},
};
const SettingMenuItem SystemMenu_EU[13] = {
    {titles_SystemMenu_EU, setting_GetSystemQuickButton, setting_SetSystemQuickButton, opt_quick},
    {titles_SystemMenu_EU, setting_GetSystemCtrlHoldState, setting_SetSystemCtrlHoldState, opt_hold},
    {titles_SystemMenu_EU, setting_GetSystemTouchScreenHold, setting_SetSystemTouchScreenHold, opt_off_on},
    {titles_SystemMenu_EU, setting_GetSystemMultiWheelMode, setting_SetSystemMultiWheelMode, opt_multi_wheel},
    {titles_SystemMenu_EU, setting_GetSystemPan, setting_SetSystemPan, opt_pan},
    {titles_SystemMenu_EU, setting_GetLEDOnOff, set_led, opt_off_on},
    {titles_SystemMenu_EU, setting_GetSystemUSBMode, setting_SetSystemUSBMode, opt_usb_mode},
    {titles_SystemMenu_EU, setting_GetSystemUsbDacPower, setting_SetSystemUsbDacPower, opt_usbdac_power},
    {titles_SystemMenu_EU, setting_GetSystemOpticalOutput, setting_SetSystemOpticalOutput, opt_on_off},
    {titles_SystemMenu_EU, setting_GetSystemDBUpdate, set_db_update, opt_no_yes},
    {titles_SystemMenu_EU, setting_GetSystemLoadDefault, set_load_default, opt_no_yes},
    {titles_SystemMenu_EU, setting_GetFormatDevice, set_format_device, opt_no_yes},
    {titles_SystemMenu_EU, nullptr, nullptr, opt_information},
};
// The trim row takes its options from factory_trim.list, which is filled at start-up and not
// written out as a constant list.
const SettingMenuItem SystemMenu_Factory[15] = {
    {titles_SystemMenu_Factory, settingGetHearingProtection, settingSetHearingProtection, opt_on_off},
    {titles_SystemMenu_Factory, setting_GetSystemQuickButton, setting_SetSystemQuickButton, opt_quick},
    {titles_SystemMenu_Factory, setting_GetSystemCtrlHoldState, setting_SetSystemCtrlHoldState, opt_hold},
    {titles_SystemMenu_Factory, setting_GetSystemTouchScreenHold, setting_SetSystemTouchScreenHold, opt_off_on},
    {titles_SystemMenu_Factory, setting_GetSystemMultiWheelMode, setting_SetSystemMultiWheelMode, opt_multi_wheel},
    {titles_SystemMenu_Factory, setting_GetSystemPan, setting_SetSystemPan, opt_pan},
    {titles_SystemMenu_Factory, setting_GetLEDOnOff, set_led, opt_off_on},
    {titles_SystemMenu_Factory, setting_GetSystemUSBMode, setting_SetSystemUSBMode, opt_usb_mode},
    {titles_SystemMenu_Factory, setting_GetSystemUsbDacPower, setting_SetSystemUsbDacPower, opt_usbdac_power},
    {titles_SystemMenu_Factory, setting_GetSystemOpticalOutput, setting_SetSystemOpticalOutput, opt_on_off},
    {titles_SystemMenu_Factory, setting_GetSystemDBUpdate, set_db_update, opt_no_yes},
    {titles_SystemMenu_Factory, setting_GetSystemLoadDefault, set_load_default, opt_no_yes},
    {titles_SystemMenu_Factory, setting_GetFormatDevice, set_format_device, opt_off_on},
    {titles_SystemMenu_Factory, setting_GetSystemFactoryVolumeAdjust, set_factory_volume_adjust, factory_trim.list},
    {titles_SystemMenu_Factory, nullptr, nullptr, opt_information},
};
// Top rows have no getter or setter; the last column names the titles of the submenu behind the
// row. The submenu itself is chosen by row number in enter_submenu, so the two have to be kept in
// step.
const SettingMenuItem SettingTopMenu_User[5] = {
    {titles_SettingTopMenu_User, nullptr, nullptr, nullptr},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_MusicMenu},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_DisplayMenu},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_TimerSetTimer},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_SystemMenu_User},
};
// It shares its titles with the user variant and differs in the system titles of the last row. It
// has to be a separate array, because the variants are told apart by address.
const SettingMenuItem SettingTopMenu_EU[5] = {
    {titles_SettingTopMenu_User, nullptr, nullptr, nullptr},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_MusicMenu},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_DisplayMenu},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_TimerSetTimer},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_SystemMenu_EU},
};
const SettingMenuItem SettingTopMenu_Factory[5] = {
    {titles_SettingTopMenu_User, nullptr, nullptr, nullptr},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_MusicMenu},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_DisplayMenu},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_TimerSetTimer},
    {titles_SettingTopMenu_User, nullptr, nullptr, titles_SystemMenu_Factory},
};
// has_ai_row knows this table and the EU one with the AI row by their addresses; a further table
// with that row has to be added there too.
const SettingMenuItem SettingTopMenu_User_AI[6] = {
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, nullptr},
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, titles_MusicMenu},
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, titles_DisplayMenu},
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, titles_TimerSetTimer},
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, titles_AIAudioMenu},
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, titles_SystemMenu_User},
};
const SettingMenuItem SettingTopMenu_EU_AI[6] = {
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, nullptr},
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, titles_MusicMenu},
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, titles_DisplayMenu},
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, titles_TimerSetTimer},
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, titles_AIAudioMenu},
    {titles_SettingTopMenu_User_AI, nullptr, nullptr, titles_SystemMenu_EU},
};
// The movie draws the equaliser itself.
const SettingMenuItem VexUserEQMenu[16] = {};

namespace {

// Steps 0 to 2 are the depth in the menu tree. Steps 100 to 102 are a separate chain of language,
// region and FM region, and setting_control_GotoNextStep moves along either by adding one.
constexpr int kStepTop = 0, kStepSub = 1, kStepOptions = 2, kStepLanguage = 100, kStepRegion = 101, kStepFm = 102;
// The mode decides what the first top row opens. Mode 255 is restored at each entry to the top
// level and leads to the preset list.
constexpr int kVexEq = 0, kVexClarity = 1, kVexStereo = 2, kVexPresets = 255;
constexpr int kLanguages = 17;
// A size in bytes, so the cleared part of Unicode_Buffer holds 25000 UTF-16 units.
constexpr int kClearedBytes = 50000;

// The one cursor of the process (the UI tick is its only user).
struct MenuCursor {
    // With -1 no level has been entered: setting_control_Get_CurrentLevel then changes nothing and
    // returns the count, until setting_control_Set_CurrStep picks a step.
    int step = -1;
    int top_selection = 0;
    int sub_selection = 0;
    // The number of rows at the current level, or of options at the options step. Index checks in
    // the functions below rely on it, so it has to change whenever table or step does.
    int count = 0;
    // The rows of the current top or submenu level. At the options step it still names the
    // submenu, because sub_selection picks the row whose options are listed.
    const SettingMenuItem* table = nullptr;
    const MultiLangText* title = nullptr;
    // Chosen with setting_control_SetVexSettingMode and kept while moving between submenu and
    // options, so that going back opens the same table.
    int vex_mode = -1;
    int timer_mode = -1;
    // The variant in use, which may be changed at any level. It becomes visible through top_level
    // at the next entry to the top level.
    const SettingMenuItem* top_menu = SettingTopMenu_User;
    const SettingMenuItem* system_menu = SystemMenu_User;
    // The top menu as the top level was last entered: the rows the movie
    // shows, which its rows' ids and submenus follow even when the variant
    // in use has changed since (NULL before the first entry).
    const SettingMenuItem* top_level = nullptr;
};
MenuCursor cursor;

const char16_t empty_text[] = u"";

// The hook is asked at each call and its answer is not kept, so the features can become available
// while the program runs.
bool ai_available() { return KQ_UPCALL(hooks, ai_audio_is_enabled) != 0; }

// Compares addresses, so a copy of a top menu would not be recognised. There is no factory table
// with the row, so factory menus have five rows.
bool has_ai_row(const SettingMenuItem* top) { return top == SettingTopMenu_User_AI || top == SettingTopMenu_EU_AI; }

int top_count(const SettingMenuItem* top) { return has_ai_row(top) ? 6 : 5; }

// Before the first entry to the top level there are no shown rows yet, and the variant in use
// stands in for them.
const SettingMenuItem* shown_top() { return cursor.top_level != nullptr ? cursor.top_level : cursor.top_menu; }

bool is_system_menu(const SettingMenuItem* table)
{
    return table == SystemMenu_User || table == SystemMenu_EU || table == SystemMenu_Factory;
}

// Any other pointer counts as the user menu with 14 rows. The numbers must equal the array sizes,
// since loops over the table are limited by them.
int system_count(const SettingMenuItem* menu)
{
    return menu == SystemMenu_Factory ? 15 : menu == SystemMenu_EU ? 13 : 14;
}

int option_count(const MultiLangText* const* options)
{
    int n = 0;
    // A null list has no options. The pointer is tested before the element, and the count stops in
    // front of the closing null.
    while (options != nullptr && options[n] != nullptr)
        ++n;
    return n;
}

// The row is not checked against the table's length; callers keep it below the count. Zeroed rows,
// such as those of the equaliser table, have no titles and give null.
const MultiLangText* row_title(const SettingMenuItem* table, int row)
{
    return table != nullptr && table[row].titles != nullptr ? table[row].titles[row] : nullptr;
}

// The option a row's getter names; NULL for a row without getter and for a
// result outside the option list (a setter may have stored any value).
const MultiLangText* current_option(const SettingMenuItem& row)
{
    // This test has to come before option_count: the top rows have no getter, and their options
    // column holds a titles list without a closing null, which a count would run past.
    if (row.getter == nullptr)
        return nullptr;
    // The getter is read once, so that the value checked is also the value used as index.
    int index = row.getter();
    if (index < 0 || index >= option_count(row.options))
        return nullptr;
    return row.options[index];
}

const unsigned short* units(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

// The language is a parameter so that setting_control_Get_Itemvalue_String can pass a different
// one from the display language. The result can be null, and callers have to handle that.
const char16_t* text_in(const MultiLangText* text, int language)
{
    if (text == nullptr)
        return nullptr;
    if (text->translated == 0)
        return text->text[0];
    // Numbers outside the 18 slots fall back to slot 0, English: both -1 and 18 give the English
    // text.
    if (language < 0 || language > 17)
        language = 0;
    return text->text[language];
}

// Gives empty text, never null, for an option outside the list or a record without text. The
// lookup uses the display language at the time of the call.
const unsigned short* option_text(const MultiLangText* const* options, int option)
{
    if (option < 0 || option >= option_count(options))
        return units(empty_text);
    const char16_t* t = setting_menu_text(options[option]);
    return units(t != nullptr ? t : empty_text);
}

// Texts joined into Unicode_Buffer, each followed by '|'.
class TextList {
public:
    // The list is built in a shared buffer and clears it on construction. A second list must
    // therefore be started only after the first has been sent, as setting_control_Get_String does.
    TextList() { std::memset(Unicode_Buffer, 0, kClearedBytes); }
    // setting_control_Concatenation returns the bytes it added, not a new position, so they are
    // summed here. A null text still adds its '|' and keeps its place in the list.
    void add(const char16_t* text) { bytes_ += setting_control_Concatenation(text ? units(text) : nullptr, Unicode_Buffer, bytes_); }
    void add(const MultiLangText* text) { add(setting_menu_text(text)); }
    void drop_last_separator()
    {
        // The separator is one unit of two bytes. "OFF|ON|" takes 14 bytes; after this bytes_ is
        // 12 and unit 6, the last '|', is a terminator. An empty list is left alone.
        if (bytes_ >= 2) {
            bytes_ -= 2;
            Unicode_Buffer[bytes_ / 2] = 0;
        }
    }
    void send(const char* variable)
    {
        // The converter is given units, hence the division by two. UTF8_Buffer is shared with
        // setting_control_Get_SettingTitle and is overwritten by the next text sent.
        CHAR_ENCODING_UnicodeToUTF8(UTF8_Buffer, Unicode_Buffer, bytes_ / 2);
        KQ_UPCALL(hooks, SCN_FLASH_set_value, variable, UTF8_Buffer, nullptr);
    }

private:
    // The length so far in bytes without the terminator. It stays even, because each text adds two
    // bytes per unit and two for its separator.
    int bytes_ = 0;
};

// A step other than language or region gets the FM list; the caller passes only the three steps of
// that chain.
const MultiLangText* const* step_list(int step)
{
    return step == kStepLanguage ? opt_languages : step == kStepRegion ? opt_regions : opt_fm_regions;
}

// Sets table and count for a row of the top menu as shown. The caller has already limited the
// index to that menu's rows, and sets title and step itself.
void enter_submenu(int index)
{
    // Without the AI row, index 4 is the system row; with it, index 4 falls through to the AI case
    // and the system row is case 5. shown_top() is asked because the index refers to the rows on
    // screen.
    if (index == 4 && !has_ai_row(shown_top())) {
        cursor.table = cursor.system_menu;
        cursor.count = system_count(cursor.system_menu);
        return;
    }
    switch (index) {
    case 0:
        // In the three editing modes this gives the same table and count as
        // setting_control_SetVexSettingMode, so leaving the options step returns to the page being
        // edited.
        if (cursor.vex_mode == kVexEq) {
            cursor.table = VexUserEQMenu;
            cursor.count = 16;
        } else if (cursor.vex_mode == kVexClarity) {
            cursor.table = VexUserClarityMenu;
            cursor.count = 4;
        } else if (cursor.vex_mode == kVexStereo) {
            cursor.table = VexUserSEMenu;
            cursor.count = 3;
        } else {
            cursor.table = preset_menu.items;
            // Must agree with the layout made by setting_control_SetUIVexauraPresetMenu: with 6
            // user presets there are 56 rows, 6 of the user's and 50 fixed ones. That function has
            // to run again when the number changes.
            cursor.count = setting_GetUserPresetNum() + 50;
        }
        break;
    case 1:
        cursor.table = MusicMenu;
        cursor.count = 6;
        break;
    case 2:
        cursor.table = DisplayMenu;
        cursor.count = 4;
        break;
    case 3:
        // Only mode 1 opens the date rows; the values -1, 0 and 255 all lead to the timers. Both
        // tables have three rows.
        cursor.table = cursor.timer_mode == 1 ? TimerSetTime : TimerSetTimer;
        cursor.count = 3;
        break;
    case 4:
        cursor.table = AIAudioMenu;
        cursor.count = 7;
        break;
    case 5:
        cursor.table = cursor.system_menu;
        cursor.count = system_count(cursor.system_menu);
        break;
    default:
        break;
    }
}

}  // namespace

// The display language is read at each call, so a language change affects the next text fetched
// and needs no rebuilding of the tables.
const char16_t* setting_menu_text(const MultiLangText* text) { return text_in(text, setting_GetDisplayLanguage()); }

// Only the step is stored. Table, title and count still describe the previous level until
// setting_control_Get_CurrentLevel is called for the new one.
int setting_control_Set_CurrStep(int step)
{
    cursor.step = step;
    return step;
}

int setting_control_Get_CurrStep() { return cursor.step; }

// Enters the level named by the current step and makes table, title and count fit it. The index is
// the row chosen on the level above, so the top level and the three steps from 100 ignore it. The
// return value is the number of rows or options to show.
int setting_control_Get_CurrentLevel(int index)
{
    switch (cursor.step) {
    case kStepTop:
        // The features come on late when the user partition's size could
        // not be read at the start. Their row is taken here, on the tick
        // that owns the cursor, not by the late read of the history, which
        // runs on whichever thread first uses it.
        if (!has_ai_row(cursor.top_menu) && ai_available())
            setting_control_SetAIMenu();
        // The rows shown are fixed here. If the variant changes later, indexes coming from the
        // movie still refer to this menu until the top level is entered again.
        cursor.top_level = cursor.top_menu;
        cursor.table = cursor.top_level;
        cursor.title = &tr_Settings;
        cursor.count = top_count(cursor.top_level);
        // Forgets the editing and timer modes of the last visit. A mode for the first or fourth
        // row therefore has to be set after this entry, not before it.
        cursor.vex_mode = kVexPresets;
        cursor.timer_mode = 255;
        // top_selection is left alone here, so that setting_control_Get_CurrIndex can still report
        // which row the user came from.
        cursor.sub_selection = 0;
        return cursor.count;
    case kStepSub: {
        // An index naming no top row changes nothing (its title would be read past the list).
        int rows = top_count(shown_top());
        if (index < 0 || index >= rows)
            return cursor.count;
        // Remembered because setting_control_GotoPrevStep uses it to open the same submenu again
        // when the options are left.
        cursor.top_selection = index;
        cursor.title = row_title(shown_top(), index);
        enter_submenu(index);
        return cursor.count;
    }
    case kStepOptions:
        // Likewise an index past the submenu.
        if (cursor.table == nullptr || index < 0 || index >= cursor.count)
            return cursor.count;
        // The row is kept for reading and setting its value at this step. The count then changes
        // meaning from submenu rows to options, for instance from 6 music rows to the 8 choices of
        // the skip interval.
        cursor.sub_selection = index;
        cursor.title = row_title(cursor.table, index);
        cursor.count = option_count(cursor.table[index].options);
        return cursor.count;
    // This step and the next two leave table untouched, since their lists come from step_list. The
    // fixed counts have to match those lists: 17, 2 and 4.
    case kStepLanguage:
        cursor.title = &tr_Select_a_Language;
        cursor.count = kLanguages;
        return cursor.count;
    case kStepRegion:
        cursor.title = &tr_Region;
        cursor.count = 2;
        return cursor.count;
    case kStepFm:
        cursor.title = &tr_FM_frequency_region;
        cursor.count = 4;
        return cursor.count;
    // Any other step keeps the last count, including -1 before the start and 103 after the FM
    // region.
    default:
        return cursor.count;
    }
}

// Takes the chosen row one level down and returns the new level's count, with exceptions: -1 for a
// bad index, the old count in the chain from 100, and the unchanged count at the options step,
// which has nothing below it.
int setting_control_GotoNextStep(int index)
{
    // A negative index would name row 255 by its low 8 bits.
    if (index < 0 || index >= cursor.count)
        return -1;
    if (cursor.step == kStepTop || cursor.step == kStepSub) {
        // The step moves first, because setting_control_Get_CurrentLevel decides by the new step
        // what the index means.
        ++cursor.step;
        return setting_control_Get_CurrentLevel(index & 0xFF);
    }
    if (cursor.step >= kStepLanguage) {
        // The caller gets the count of the step being left. Leaving the language step returns 17,
        // while cursor.count already holds the 2 regions.
        int before = cursor.count;
        ++cursor.step;
        setting_control_Get_CurrentLevel(0);
        return before;
    }
    return cursor.count;
}

// From the options the remembered top row is passed, so the same submenu is opened again; from a
// submenu the top level ignores it. At step 0 the step stays and the top level is entered afresh.
int setting_control_GotoPrevStep()
{
    if (cursor.step > 0)
        --cursor.step;
    return setting_control_Get_CurrentLevel(cursor.top_selection);
}

// Tells which row to highlight at the current level: the last submenu row, the stored value of a
// setting, or the top row the user came back from.
int setting_control_Get_CurrIndex()
{
    switch (cursor.step) {
    case kStepSub:
        return cursor.sub_selection;
    case kStepOptions: {
        if (cursor.table == nullptr)
            return 0;
        const SettingMenuItem& row = cursor.table[cursor.sub_selection];
        // The stored value is returned as the getter gives it, without a check against the
        // options, so it can lie outside the list.
        return row.getter != nullptr ? row.getter() : 0;
    }
    case kStepTop: {
        // Reading it at the top level also clears both selections: the first call after coming
        // back returns the row, and a second one returns 0.
        int selection = cursor.top_selection;
        cursor.top_selection = 0;
        cursor.sub_selection = 0;
        return selection;
    }
    default:
        return 0;
    }
}

// Works only at the options step, on the row chosen there; otherwise, or for a row without setter,
// it returns -1. The value goes to the setter without a range check here, always with apply set to
// 1.
int setting_control_Set_CurrValue(int value)
{
    if (cursor.step != kStepOptions || cursor.table == nullptr)
        return -1;
    const SettingMenuItem& row = cursor.table[cursor.sub_selection];
    return row.setter != nullptr ? row.setter(value, 1) : -1;
}

// Sends the texts of the current level to the movie as '|' separated lists and returns the count.
// Only the top and submenu levels fill the values variable; at the other steps the options go out
// under the titles variable.
int setting_control_Get_String(const char* titles_variable, const char* values_variable)
{
    switch (cursor.step) {
    case kStepTop:
    case kStepSub: {
        TextList titles;
        for (int r = 0; r < cursor.count && cursor.table != nullptr; ++r)
            titles.add(row_title(cursor.table, r));
        titles.send(titles_variable);
        // The titles have been sent by now. Starting this list any earlier would wipe them, as
        // both use the same buffer.
        TextList values;
        // Each row adds a field even without a value, so that the n-th value belongs to the n-th
        // title. The date rows send "Year|Month|Date|" and "|||".
        for (int r = 0; r < cursor.count && cursor.table != nullptr; ++r)
            values.add(current_option(cursor.table[r]));
        values.send(values_variable);
        break;
    }
    case kStepOptions: {
        TextList options;
        const MultiLangText* const* list = cursor.table ? cursor.table[cursor.sub_selection].options : nullptr;
        // This counts the list again and does not use cursor.count, so the loop follows the list
        // itself; a null list sends an empty text.
        for (int i = 0; i < option_count(list); ++i)
            options.add(list[i]);
        options.send(titles_variable);
        break;
    }
    case kStepLanguage:
    case kStepRegion:
    case kStepFm: {
        TextList options;
        const MultiLangText* const* list = step_list(cursor.step);
        for (int i = 0; i < option_count(list); ++i)
            options.add(list[i]);
        options.send(titles_variable);
        break;
    }
    default:
        break;
    }
    return cursor.count;
}

int setting_control_Get_SettingTitle(const char* variable)
{
    // Before any level is entered the title is null, and an empty text is sent in its place.
    const char16_t* title = setting_menu_text(cursor.title);
    const unsigned short* text = units(title != nullptr ? title : empty_text);
    int length = CHAR_ENCODING_GetUnicodeLength(text);
    CHAR_ENCODING_UnicodeToUTF8(UTF8_Buffer, text, length < kClearedBytes ? length : kClearedBytes);
    KQ_UPCALL(hooks, SCN_FLASH_set_value, variable, UTF8_Buffer, nullptr);
    return 1;
}

// Sends the title and all options of the skip interval (0) or the seek interval (1) as one list.
// It takes the row straight from MusicMenu, so it works at any step and leaves the cursor alone.
int setting_control_Get_Itemvalue_String(int kind, const char* variable)
{
    if (kind != 0 && kind != 1)
        return -1;
    const SettingMenuItem& row = MusicMenu[kind];
    // Only these languages have their own texts for the two lists.
    int language = setting_GetDisplayLanguage();
    // 10 to 12 are Russian and the two Chinese entries in opt_languages; any other language gets
    // the English slot.
    if (language < 10 || language > 12)
        language = 0;
    TextList list;
    list.add(text_in(row.titles[kind], language));
    int count = option_count(row.options);
    for (int i = 0; i < count; ++i)
        list.add(text_in(row.options[i], language));
    // Unlike the lists of the menu levels, this one ends without a separator: kind 1 sends "Seek
    // interval|3 Sec|5 Sec|10 Sec|20 Sec|30 Sec".
    list.drop_last_separator();
    list.send(variable);
    // The title is not counted, so that example returns 5 although it holds six texts.
    return count;
}

// Gives the movie a fixed number for a row, whatever its position in the variant shown. A row past
// the end gives -1, and a row without a number of its own gives 0, as does a negative row.
int setting_control_GetMenuId(int row)
{
    if (row >= cursor.count)
        return -1;
    if (cursor.step == kStepTop) {
        if (row >= 0 && row <= 3)
            return 101 + row;
        // Row 4 is the AI row (106) or the system row (107), depending on the menu shown. The
        // system row thus keeps 107 when it moves to row 5.
        if (row == 4)
            return has_ai_row(shown_top()) ? 106 : 107;
        return row == 5 ? 107 : 0;
    }
    if (cursor.step != kStepSub || row < 0 || cursor.table == nullptr)
        return 0;
    // Rows are recognised by the address of their title record, not by position or wording. A
    // title replaced by another record with equal text would lose its id.
    const MultiLangText* title = row_title(cursor.table, row);
    if (cursor.table == DisplayMenu)
        return title == &tr_Language ? 200 : title == &tr_Brightness ? 203 : title == &tr_User_presets ? 202 : 0;
    if (cursor.table == MusicMenu)
        return title == &tr_DAC_filter_rolloff ? 501 : 0;
    // One list serves the three system menus, though their rows differ in position. Volume
    // adjustment occurs only in the factory menu, so its entry matches nothing in the others.
    if (is_system_menu(cursor.table)) {
        struct {
            const MultiLangText* title;
            int id;
        } const ids[] = {
            {&tr_Information, 410}, {&tr_Volume_Adjust, 409}, {&tr_Format_internal_memory_5sec_, 408},
            {&tr_Load_defaults, 407}, {&tr_Database_update, 406}, {&tr_USB_mode, 403}, {&tr_LED, 402},
        };
        for (const auto& entry : ids)
            if (title == entry.title)
                return entry.id;
    }
    return 0;
}

// Switches table and count at once, without changing the step, and keeps the mode for
// enter_submenu. The title is not touched.
int setting_control_SetVexSettingMode(int mode)
{
    if (mode == kVexClarity) {
        cursor.table = VexUserClarityMenu;
        cursor.count = 4;
    } else if (mode == kVexStereo) {
        cursor.table = VexUserSEMenu;
        cursor.count = 3;
    } else {
        // Any other mode is stored as 0, not as given, so 7 opens the equaliser rows and later
        // visits do too.
        mode = kVexEq;
        cursor.table = VexUserEQMenu;
        cursor.count = 16;
    }
    cursor.vex_mode = mode;
    return cursor.count;
}

int setting_control_SetTimeSettingMode(int mode)
{
    // Values other than 1 are stored as 0, the timers. Table and count change at once, so the date
    // or timer rows can be read without entering the level again.
    cursor.timer_mode = mode == 1 ? 1 : 0;
    cursor.table = mode == 1 ? TimerSetTime : TimerSetTimer;
    cursor.count = 3;
    return 3;
}

void setting_control_SetSystemMenuEU()
{
    // The variant with the AI row is chosen only if the features are on at this moment. If they
    // come on later, the next entry to the top level adds the row.
    cursor.top_menu = ai_available() ? SettingTopMenu_EU_AI : SettingTopMenu_EU;
    cursor.system_menu = SystemMenu_EU;
}

// The value plays no part in the choice and is handed back unchanged. Both menus are replaced
// together, so that the top row's titles and the system table belong to the same variant.
int setting_control_SetSystemMenuFactory(int value)
{
    cursor.top_menu = SettingTopMenu_Factory;
    cursor.system_menu = SystemMenu_Factory;
    return value;
}

// Does not ask whether the features are on; setting_control_Get_CurrentLevel checks that before
// calling. In factory mode it changes nothing, so the five factory rows stay.
void setting_control_SetAIMenu()
{
    if (setting_IsFactoryMode())
        return;
    // Region 1 takes the EU table and any other region the user table. Only the top menu is
    // replaced; system_menu keeps its value.
    cursor.top_menu = setting_GetSystemRegion() == 1 ? SettingTopMenu_EU_AI : SettingTopMenu_User_AI;
}

void setting_control_SetUIVexauraPresetMenu()
{
    // All 66 rows are first reset to the full list, which removes what an earlier run with another
    // number of user presets left behind.
    for (int i = 0; i < kPresetRows; ++i) {
        preset_menu.names[i] = {0, {Set_VexUserEQ_Org[i]}};
        preset_menu.titles[i] = &preset_menu.names[i];
        preset_menu.items[i] = {preset_menu.titles, nullptr, nullptr, nullptr};
    }
    // With n = 6, rows 0 to 5 stay "User 1" to "User 6" and "Normal" to "Flange" move up to rows 6
    // to 55. A number outside 4 to 16 is treated as 16, which copies the fixed names onto
    // themselves.
    int n = setting_GetUserPresetNum();
    if (n < 4 || n > kUserPresetRows)
        n = kUserPresetRows;
    // The fixed presets follow the user presets shown; rows past n + 49 keep
    // stale copies that the level's count never reaches.
    for (int i = 0; i < kPresetRows - kUserPresetRows; ++i)
        preset_menu.names[n + i] = {0, {Set_VexUserEQ_Org[kUserPresetRows + i]}};
}

// Writes the text, a '|' and a terminator at a byte position and returns the bytes added. The
// buffer must have room for the text and two more units after that position; a null text is
// treated as empty.
int setting_control_Concatenation(const unsigned short* text, unsigned short* buffer, int position)
{
    int length = text != nullptr ? CHAR_ENCODING_GetUnicodeLength(text) : 0;
    // The position counts bytes while the pointer moves in units. "OFF" at 0 returns 8, so a
    // following "ON" starts at unit 4.
    unsigned short* at = buffer + position / 2;
    if (length > 0)
        std::memcpy(at, text, static_cast<size_t>(length) * 2);
    at[length] = '|';
    at[length + 1] = 0;
    // The terminator is left out of the result, so the next text overwrites it and the list stays
    // one string.
    return length * 2 + 2;
}

const unsigned short* setting_control_get_UsbDacPower_string()
{
    // This record has a text for every language slot, so no fallback to the empty text is needed
    // here.
    const char16_t* t = setting_menu_text(&tr_USB_DAC_Power);
    return units(t);
}

const unsigned short* setting_control_get_UsbDacPower_value_string(int option)
{
    // The option is an index as stored for the setting, 0 or 1; other values give an empty text,
    // as in the two functions below.
    return option_text(opt_usbdac_power, option);
}

const unsigned short* setting_control_get_MultiWheel_string(int option) { return option_text(opt_multi_wheel, option); }

const unsigned short* setting_control_get_DACFilter_string(int option) { return option_text(opt_dac_filter, option); }

// Replaces the whole set, so entries left empty in the new one do not keep their earlier
// functions. The struct is copied, and the caller's object need not outlive the call.
void setting_menu_set_hooks(const setting_menu_hooks& registered) { hooks = registered; }
