// The settings screens' commands: the settings-menu model, the UI texts and
// the movie's own configuration strings, text measuring, the play-list
// position, state queries and small setters, the multi-function wheel's
// DAC-filter list and the AI options. All run in the tick.
#include "ui_bridge/commands/fsc2_commands.h"

#include "library/browse/plist.h"
#include "library/db/file_db.h"
#include "library/db/path_query.h"
#include "system/base/char_encoding.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/path_size.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "system/settings/setting_menu.h"
#include "text/font/font.h"
#include "text/screen/ui_string.h"
#include "ui_bridge/commands/fsc2_args.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting_font.h"

#include <cstring>
#include <unistd.h>

// The font size and style the movie measures its texts with ("SetEtcFontStyle").
int etcFontSize = 0;
int etcFontType = 0;

namespace {

// UTF8_Buffer takes three bytes per unit and the terminator.
constexpr int UTF8_BUFFER_UNITS = 50000;
// Media-open results the movie knows (0..11); 12 is "none yet".
constexpr int OPEN_STATE_NONE = 12;
// The DAC's digital filters, the wheel's list.
constexpr int DAC_FILTER_COUNT = 6;
// Mute state: 0 muted by the UI, 1 not.
constexpr int MUTE_ON = 0;
constexpr int MUTE_OFF = 1;
// The answer to a mute flag other than 0 and 1.
constexpr int MUTE_INVALID = 700;
constexpr const char* MUSIC_DXS_MOVIE = "/nand2/System/FlashUI/music_DXS.swf";

// A UTF-16 text of the system as UTF-8 in UTF8_Buffer; a null text is empty.
const char* utf8_of(const unsigned short* text)
{
    UTF8_Buffer[0] = '\0';
    if (text != nullptr)
        CHAR_ENCODING_UnicodeToUTF8(UTF8_Buffer, text, UTF8_BUFFER_UNITS);
    return UTF8_Buffer;
}

int set_utf16(const char* variable, const unsigned short* text)
{
    return SCN_FLASH_set_value(variable, utf8_of(text), nullptr);
}

// The font lock for measuring. The porting layer may hold it already on this
// thread (between a font get and its release): then the measuring runs under
// that hold and neither takes nor releases the lock.
class measure_lock {
public:
    measure_lock() : taken_(flash_font_is_held() == 0)
    {
        if (taken_)
            Font_lock();
        pixel_type_ = Font_GetVideoTarget()->pixel_type;
        Font_setTempPixelType(0);
    }
    ~measure_lock()
    {
        Font_setTempPixelType(pixel_type_);
        if (taken_)
            Font_unlock();
    }
    measure_lock(const measure_lock&) = delete;
    measure_lock& operator=(const measure_lock&) = delete;

private:
    bool taken_;
    int pixel_type_ = 0;
};

}  // namespace

// ---- Settings menu ----

int SetEtcSettingInit(int argc, char** argv)
{
    const bool languages = argc >= 1 && fsc2_arg_int(argv, 0) == -1;
    setting_control_Set_CurrStep(languages ? 100 : 0);
    return setting_control_Get_CurrentLevel(0);
}

int SetEtcSettingNext(int argc, char** argv) { return setting_control_GotoNextStep(argc >= 1 ? fsc2_arg_int(argv, 0) : 0); }
int SetEtcSettingPrev(int, char**) { return setting_control_GotoPrevStep(); }
int SetEtcSettingValue(int argc, char** argv) { return argc < 1 ? -1 : setting_control_Set_CurrValue(fsc2_arg_int(argv, 0)); }
int GetEtcSettingString(int argc, char** argv) { return argc < 2 ? -1 : setting_control_Get_String(argv[0], argv[1]); }
int GetEtcSettingTitle(int argc, char** argv) { return argc < 1 ? -1 : setting_control_Get_SettingTitle(argv[0]); }
int GetEtcSettingCurrIndex(int, char**) { return setting_control_Get_CurrIndex(); }
int GetEtcSettingStep(int, char**) { return setting_control_Get_CurrStep(); }
int GetEtcSettingMenuId(int argc, char** argv) { return setting_control_GetMenuId(argc >= 1 ? fsc2_arg_int(argv, 0) : 0); }

int GetEtcSettingItemvalueString(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const int kind = fsc2_arg_int(argv, 0);
    if (kind < 0 || kind > 2)
        return -1;
    return setting_control_Get_Itemvalue_String(kind, argv[1]);
}

int GetEtcUIConfig(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const char* text = setting_GetEtcUIConfig(fsc2_arg_int(argv, 0));
    if (text == nullptr)
        return -1;
    SCN_FLASH_set_value(argv[1], text, nullptr);
    return 1;
}

int SetEtcUIConfig(int argc, char** argv)
{
    return argc < 2 ? -1 : setting_control_SetEtcUIConfig(fsc2_arg_int(argv, 0), argv[1]);
}

// ---- UI texts and measuring ----

int GetEtcUIString(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const int id = fsc2_arg_int(argv, 0);
    if (id < UI_STRING_FIRST || id > UI_STRING_LAST) {
        SCN_FLASH_set_value(argv[1], "##Exception##", nullptr);
        return -1;
    }
    SCN_FLASH_set_value(argv[1], ui_string_get_string_utf8(id), nullptr);
    return 0;
}

int GetEtcAllUIString(int argc, char** argv) { return argc < 1 ? -1 : ui_string_push_all_string(argv[0]); }

int GetEtcOpenState(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    int code = get_state_media_open_result();
    if (code < 0 || code >= OPEN_STATE_NONE)
        code = 0;
    set_utf16(argv[0], ui_string_get_openstate_string(code));
    return code;
}

int SetEtcFontStyle(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    etcFontSize = fsc2_arg_int(argv, 0);
    etcFontType = fsc2_arg_int(argv, 1);
    return 1;
}

int GetEtcStringWidth(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    measure_lock lock;
    // The movie's style code means what it means to the engine's own text.
    Font_SetFontAttribute(flash_font_style_attribute(etcFontType), 0);
    Font_SetFontSize(etcFontSize);
    const int bytes = static_cast<int>(std::strlen(argv[0]));
    if (bytes == 0)
        return -1;
    const int units = CHAR_ENCODING_UTF8ToUnicode(Unicode_Buffer, argv[0], bytes);
    // On the target in its coverage type, as the engine's text is measured and
    // drawn: a width without a target would follow whatever was drawn before.
    return Font_GetTargetTextWidth(Unicode_Buffer, units);
}

// ---- Play list and play state ----

int GetEtcTotalPLNum(int, char**) { return PLIST_get_pl_size(0); }
int GetEtcCurPLIndex(int, char**) { return PLIST_get_current_pl_index(0); }

int SetEtcCurPLIndex(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    const int position = fsc2_arg_int(argv, 0);
    PLIST_set_current_item(position, 0, nullptr, nullptr, nullptr);
    return position;
}

int SetEtcCurPLIndexEx(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    const int position = fsc2_arg_int(argv, 0);
    if (get_state_wheel_popup() == 1) {
        set_state_wheel_popup(0);
        SCN_FLASH_send_F3_key();
    }
    PLIST_set_current_item(position, 0, nullptr, nullptr, nullptr);
    // Both refuse with -1 while a play request is in progress.
    const int moved = get_state_play() == 1 ? SCN_MUSIC_play_with_playlist_index(position)
                                            : SCN_MUSIC_move_to_playlist_index_item(nullptr, position);
    return moved == -1 ? -1 : position;
}

int GetEtcFileName(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const int position = fsc2_arg_int(argv, 0);
    // Names are at most 511 bytes; the buffer takes a path, whatever the list holds.
    char name[KQ_PATH_BYTES] = "";
    if (PLIST_get_item_by_pl_index(position, 0, nullptr, nullptr, name) != 0)
        return -1;
    SCN_FLASH_set_value(argv[1], name, nullptr);
    return position;
}

int GetEtcFilePath(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const int position = fsc2_arg_int(argv, 0);
    int db_index = 0;
    char path[KQ_PATH_BYTES] = "";
    if (PLIST_get_item_by_pl_index(position, 0, &db_index, path, nullptr) != 0 || DB_info_is_invalid_index(db_index) != 0)
        return -1;
    char shown[KQ_PATH_BYTES] = "";
    DB_replace_to_open_filepath(FDB_get_storage_type_from_db_index(db_index), shown, sizeof shown, path);
    SCN_FLASH_set_value(argv[1], shown, nullptr);
    return position;
}

int GetEtcState(int, char**) { return get_state_song_moving() != 0 ? 1 : get_state_play(); }
int GetEtcVolume(int, char**) { return setting_GetEtcHeadsetVolumeLevel(); }

// ---- State queries and small setters ----

// The accelerometer's orientations and the movie's rotation numbers swap in
// pairs, both ways: 0 and 1, 2 and 3.
static int swapped_rotation(int rotation, int otherwise)
{
    constexpr int kSwapped[4] = {1, 0, 3, 2};
    return rotation >= 0 && rotation < 4 ? kSwapped[rotation] : otherwise;
}

int GetEtcTASValue(int, char**) { return swapped_rotation(get_state_rotation(), 1); }

int SetEtcSystemUIRotation(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    const int rotation = fsc2_arg_int(argv, 0);
    // Only 0, 2 and 3 swap; 1, like any other number, stores 0.
    set_state_flash_ui_rotation(rotation == 1 ? 0 : swapped_rotation(rotation, 0));
    return rotation;
}

int GetEtcWheelPopupState(int, char**) { return get_state_wheel_popup(); }

int SetEtcWheelPopupState(int argc, char** argv)
{
    if (argc < 1 || fsc2_arg_int(argv, 0) != 1)
        return -1;
    set_state_wheel_popup(1);
    SCN_MUSIC_init_wheel_popup();
    SCN_FLASH_send_F3_key();
    return 1;
}

int GetEtcAudioOutMute(int, char**)
{
    const int mute = get_state_mute();
    return mute == MUTE_ON ? 1 : mute == MUTE_OFF ? 0 : -1;
}

int SetEtcAudioOutMute(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    const int flag = fsc2_arg_int(argv, 0);
    if (flag != 0 && flag != 1) {
        SCN_ERROR("invalid parameter (%d)\n", flag);
        return MUTE_INVALID;
    }
    return set_state_mute(flag == 1 ? MUTE_ON : MUTE_OFF);
}

// The volume warning exists only in the European region.
int GetEtcVolumeWarningState(int, char**)
{
    return setting_GetSystemRegion() == 1 && get_state_volume_warning() == 1 ? 1 : 0;
}

int GetEtcDACOverflowState(int, char**) { return get_state_dac_overflow(); }
int SetEtcDACOverflowState(int argc, char** argv) { return argc < 1 ? -1 : set_state_dac_overflow(fsc2_arg_int(argv, 0) != 0 ? 1 : 0); }
int SetEtcTempStopAfterError(int argc, char** argv) { return argc < 1 ? -1 : set_state_error_popup(fsc2_arg_int(argv, 0)); }

int SetEtcLCDTimerOff(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    const int flag = fsc2_arg_int(argv, 0);
    SCN_TIMER_disable_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
    if (flag != 0)
        SCN_TIMER_disable_timer(SCN_TIMER_LCD_OFF);
    else
        SCN_TIMER_reset_timer(SCN_TIMER_LCD_OFF);
    return flag;
}

int GetEtcMusicDXS(int, char**) { return ::access(kq_device_path(MUSIC_DXS_MOVIE).c_str(), F_OK) == 0 ? 1 : 0; }
int GetEtcSupportUSBDAC(int, char**) { return 1; }
int GetEtcSupportCradleLineout(int, char**) { return 0; }
int GetEtcWheelUIOn(int, char**) { return setting_GetSystemWheelUI(); }
int GetEtcMultiWheelMode(int, char**) { return setting_GetSystemMultiWheelMode(); }

int GetEtcUsbDacPower(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    int power = setting_GetSystemUsbDacPower();
    if (power < 0)
        return -1;
    if (power >= 2)
        power = 0;
    set_utf16(argv[0], setting_control_get_UsbDacPower_string());
    set_utf16(argv[1], setting_control_get_UsbDacPower_value_string(power));
    return power;
}

// ---- The wheel's DAC-filter list ----

int GetMWKListCount(int, char**) { return DAC_FILTER_COUNT; }
int GetMWKListCurIndex(int, char**) { return setting_GetDACDigitalFilter(); }

int SetMWKListCurIndex(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    const int index = fsc2_arg_int(argv, 0);
    if (index < 0 || index >= DAC_FILTER_COUNT)
        return -1;
    setting_SetDACDigitalFilter(index, 1);
    return index;
}

int GetMWKListString(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const int index = fsc2_arg_int(argv, 0);
    if (index < 0 || index >= DAC_FILTER_COUNT)
        return -1;
    return set_utf16(argv[1], setting_control_get_DACFilter_string(index));
}

int GetMWKTitle(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    return set_utf16(argv[0], setting_control_get_MultiWheel_string(setting_GetSystemMultiWheelMode()));
}

// ---- AI options ----

int GetAIShuffle(int, char**) { return settingGetAIShuffleOnOff(); }
int GetAIVolume(int, char**) { return settingGetAIVolumeOnOff(); }
int GetAIVexaura(int, char**) { return settingGetAIVexauraOnOff(); }
