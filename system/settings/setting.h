// The settings store: the one settings record of the device, its files (main
// copy on the user partition, backup on the other one), the factory volume
// trim with its system settings file, factory mode, and one getter and one
// setter per field. Setters take (value, apply): they check the range, store,
// and push the value to where it takes effect only when apply is nonzero.
#pragma once

#include <pthread.h>

struct recently_played_info;

// One sound-effect preset: 39 little-endian ints, in file order.
struct VexPreset {
    int clarity;         // 0..10
    int deep_bass;       // 0..10
    int surround_3d;     // 0..10
    int mp_enhance;      // 0..1
    int stereo_enhance;  // 0..6
    int reverb;          // 0..10
    int eq_gain[10];     // 0..24, gain in dB = value - 12
    int eq_freq[10];     // centre-frequency choice 0..2
    int eq_width[10];    // width choice 0..2
    int reverb_mode;     // 0..8
    int chorus;          // 0..10
    int chorus_mode;     // 0..9
};

// Serialises the writing of both settings files; valid for the life of the process.
extern pthread_mutex_t g_setting_mutex;
// The user storage while files are removed or it is formatted: formatting and
// the browser's deletions hold it (setting_BlockFileSystemAction), the SD card
// and USB event handlers wait for it (setting_WaitLongProcess).
extern pthread_mutex_t g_format_mutex;

// ---- Record, files and factory mode ----
void setting_Initialize();
void setting_LoadUserSetting();
// 0 saved; -1 refused (factory mode, first boot, no-save flag); -2 checksum 0;
// -3 a file could not be written (the backup is written all the same).
int setting_SaveUserSetting();
void setting_LoadSystemSetting();
// 0, or -1 when a file could not be written (the backup is written all the same).
int setting_SaveSystemSetting();
void setting_SetupFactoryMode();
int setting_IsFirstBoot();
void setting_FirstBootEnd();
int setting_IsFactoryMode();
void setting_SetSettingNoSaveFlag(int flag);
int setting_GetSystemFactoryVolumeAdjust();
int setting_SetSystemFactoryVolumeAdjust(int trim);
int setting_GetVolumeAdjustCoef();
int setting_GetSystemFactoryVolumeDivBit();
// Whole-file helpers (device paths): 1 all done, -1 short, 0 cannot be opened.
// A saved file replaces the old one only once written whole.
int setting_LoadBuffer(const char* path, void* buffer, int length);
int setting_SaveBuffer(const char* path, const void* data, int length);
// The same replace without the pause after it, for files saved where nothing
// may wait (the browser's records, under the UI tick's lock), and never
// rewritten in place where no temporary file fits: a file without a checksum
// would load torn. 1 written whole, 0 cannot be opened, -1 not written whole.
int setting_SaveBufferNow(const char* path, const void* data, int length);
// For a SIGSEGV/SIGBUS handler: async-signal-safe. When the save refusals
// allow it, writes the user-settings files as the save does (each through a
// temporary file named at start-up; the backup whatever became of the main
// file) from a static image without lock, allocation, stdio or pause.
// 0 saved, -1 refused, -2 checksum 0, -3 a file not written whole.
int setting_save_user_setting_on_fault();

// ---- Display and timers ----
int setting_GetDisplayLanguage();
int setting_SetDisplayLanguage(int language, int apply);
int setting_GetDisplayPlayTime();
int setting_SetDisplayPlayTime(int value, int apply);
int setting_GetDisplayBrightness();
int setting_SetDisplayBrightness(int value, int apply);
int setting_GetDisplayLCDAutoOff();
int setting_SetDisplayLCDAutoOff(int value, int apply);
int setting_GetTimerAutoOff();
int setting_SetTimerAutoOff(int value, int apply);
int setting_GetTimerSleep();
int setting_SetTimerSleep(int value, int apply);
int setting_GetTimerAlarmDuration();
int setting_SetTimerDuration(int value, int apply);
int setting_GetTimerAlarmRepeat();
int setting_SetTimerRepeat(int value, int apply);
int setting_GetTimer24HourDisplay();
int setting_SetTimer24HourDisplay(int value, int apply);
int setting_GetTimerAlarmMode();
// Fills hour and minute.
void setting_GetTimerAlarmTime(int* hour_minute);
int setting_GetTimerAlarmState();
int setting_GetNextSongScreen();
int setting_SetNextSongScreen(int value, int apply);
int setting_GetRotationHold();
int setting_SetRotationHold(int value, int apply);
int setting_GetPlayerSkinType();
int setting_SetPlayerSkinType(int value, int apply);
int setting_GetLevelmeterType();
int setting_SetLevelmeterType(int value, int apply);

// ---- Music ----
int setting_GetMusicSkipLength();
int setting_SetMusicSkipLength(int value, int apply);
int setting_GetMusicScanSpeed();
int setting_SetMusicScanSpeed(int value, int apply);
int setting_GetMusicResume();
int setting_SetMusicResume(int value, int apply);
int setting_GetMusicRepeat();
int setting_SetMusicRepeat(int value, int apply);
int setting_GetMusicShuffle();
// The value, or 10000 when the play list refused the change.
int setting_SetMusicShuffle(int value, int apply);
int setting_GetMusicBoundary();
int setting_SetMusicBoundary(int value, int apply);
int setting_GetMusicDPLOn();
int setting_SetMusicDPLOn(int value, int apply);
int setting_GetVideoBoundary();
int setting_SetVideoBoundary(int value, int apply);
int setting_GetVideoDPLOn();
int setting_SetVideoDPLOn(int value, int apply);
int setting_GetVideoResume();
int setting_GetMusicSilenceDelete();
int setting_SetMusicSilenceDelete(int value, int apply);
int setting_GetDACDigitalFilter();
int setting_SetDACDigitalFilter(int value, int apply);
int setting_GetSystemHeadphoneMode();
int setting_SetSystemHeadphoneMode(int mode, int apply);
int setting_GetDSDGain();
int setting_GetDSDOutputMode();
// 1 always (176400 Hz PCM from the DSD readers).
int setting_GetDSDOutFreq();

// ---- System ----
// 0 (on) in the European Union region, else the stored value (0 on, 1 off).
int settingGetHearingProtection();
int settingSetHearingProtection(int value, int apply);
int setting_GetSystemQuickButton();
int setting_SetSystemQuickButton(int value, int apply);
int setting_GetSystemCtrlHoldState();
int setting_SetSystemCtrlHoldState(int value, int apply);
int setting_GetSystemTouchScreenHold();
int setting_SetSystemTouchScreenHold(int value, int apply);
int setting_GetSystemMultiWheelMode();
int setting_SetSystemMultiWheelMode(int value, int apply);
int setting_GetSystemWheelUI();
int setting_GetSystemPan();
int setting_SetSystemPan(int value, int apply);
int setting_GetLEDOnOff();
int setting_SetLEDOnOff(int value);
int setting_GetSystemUSBMode();
int setting_SetSystemUSBMode(int value, int apply);
int setting_GetSystemUsbDacPower();
int setting_SetSystemUsbDacPower(int value, int apply);
int setting_GetSystemOpticalOutput();
int setting_SetSystemOpticalOutput(int value, int apply);
int setting_GetSystemRegion();
int setting_SetSystemRegion(int value, int apply);
int setting_GetSystemSleepMode();
int setting_GetSystemSpeaker();
int setting_GetDBUpdating();
void setting_SetDBUpdating(int value);
int setting_GetSystemDBUpdate();
int setting_SetSystemDBUpdate(int value);
int setting_GetSystemLoadDefault();
int setting_GetFormatDevice();

// ---- Volumes ----
// The volume of the current output: USB-mode volume in USB mode, else the
// headphone volume while a headphone (or optical output, or nothing known) is
// connected, else the volume without headphone, each of the headphone mode.
int setting_GetEtcHeadsetVolumeLevel();
int setting_SetEtcHeadsetVolumeLevel(int value, int apply);
int setting_GetEtcBalanceVolumeLevel();
int setting_SetEtcBalanceVolumeLevel(int value, int apply);

// ---- Sound-effect presets ----
int setting_GetVexauraIndex();
int setting_SetVexauraIndex(int index, int apply);
int setting_GetVexUserIndex();
int setting_SetVexUserIndex(int slot);
// 1 while the UI edits a user preset.
int setting_IsVexUserMode();
// Copies preset 0..65 into *dst and returns dst; NULL for another index.
VexPreset* setting_GetVexPreset(VexPreset* dst, int index);
int setting_GetVexUserClarity();
int setting_SetVexUserClarity(int value, int apply);
int setting_GetVexUserDeepBass();
int setting_SetVexUserDeepBass(int value, int apply);
int setting_GetVexUser3DSurround();
int setting_SetVexUser3DSurround(int value, int apply);
int setting_GetVexUserMPEnhance();
int setting_SetVexUserMPEnhance(int value, int apply);
int setting_GetVexUserStereoEnhance();
int setting_SetVexUserStereoEnhance(int value, int apply);
int setting_GetVexUserReverb();
int setting_SetVexUserReverb(int value, int apply);
int setting_GetVexUserReverbMode();
int setting_SetVexUserReverbMode(int value, int apply);
int setting_GetVexUserChorus();
int setting_SetVexUserChorus(int value, int apply);
int setting_GetVexUserChorusMode();
int setting_SetVexUserChorusMode(int value, int apply);
// Band 0..9 of the edited user preset; -1 for another band.
int setting_GetVexUserEQBG(int band);
int setting_GetVexUserEQBF(int band);
int setting_GetVexUserEQBW(int band);
int setting_SetVexUserEQBandGain(int band, int value, int apply);
int setting_SetVexUserEQBandFrequency(int band, int value, int apply);
int setting_SetVexUserEQBandWidth(int band, int value, int apply);
// Band 0..9 of the active preset; -1 for another band.
int setting_GetVexauraEQBG(int band);
int setting_GetVexauraEQBF(int band);
int setting_GetVexauraEQBW(int band);
// Number of user presets shown (4..16) and its choice (0..6).
int setting_GetUserPresetNum();
int setting_GetUserPresetIndex();
// Counts 4, 6, ..., 16 and choices 0..6; anything else is refused with -1.
int setting_SetUserPresetNum(int count, int apply);
int setting_SetUserPresetIndex(int choice, int apply);
// Centre frequency in Hz and width code of a band's choice.
int setting_GetVexEQCFValue(int band, int choice);
int setting_GetVexEQBWValue(int band, int choice);
// The 30 centre frequencies as "63|76|...|16000", never past size; returns 30.
int setting_GetVexEQFreqData(char* buffer, int size);
// The edited user preset as '|'-joined values (Clarity, DeepBass, 3D, MP,
// stereo enhance, reverb, chorus, then gain, frequency and width of bands 1 to
// 10): -1 when size is below 59, else the edited slot. Whole values that fit,
// zero-terminated.
int setting_GetVexUserData(char* buffer, int size);

// ---- AI features ----
int settingGetAIVolumeOnOff();
int settingSetAIVolumeOnOff(int value, int apply);
int settingGetAIVexauraOnOff();
int settingSetAIVexauraOnOff(int value, int apply);
int settingGetAIShuffleOnOff();
// The value, 0 when unchanged, or 10000 when the play list refused the change.
int settingSetAIShuffleOnOff(int value, int apply);
int settingGetAIShuffleTime();
void settingSetAIShuffleTime(int value, int apply);
int settingGetAIShufflePreferences();
void settingSetAIShufflePreferences(int value, int apply);
int settingGetAIVolumeReset();
int settingSetAIVolumeReset(int value);
int settingGetAIReset();
int settingSetAIReset(int value);

// ---- Values owned by the UI ----
// Zero-terminated texts of at most 127 (config) and 255 (user) characters.
const char* setting_GetEtcUIConfig(int index);
int setting_control_SetEtcUIConfig(int index, const char* text);
int setting_GetEtcUserNumber(int index);
int setting_SetEtcUserNumber(int index, int number);
const char* setting_GetEtcUserString(int index);
int setting_SetEtcUserString(int index, const char* text);
int setting_GetEtcUserMainmenu();
int setting_SetEtcUserMainmenu(int value);

// ---- File-system actions and long operations ----
void setting_BlockFileSystemAction();
void setting_AllowFileSystemAction();
// Waits until a running file-system action has ended.
void setting_WaitLongProcess();
void setting_HoldSystemEvent();
int setting_ReleaseSystemEvent();

// ---- Calls up ----
// Where a changed or loaded setting takes effect (the display, the timers,
// the play lists, the effect chain, the DAC, the movie) and the listening
// histories and clock that the load and save bring along: all in higher
// layers, reached through this record, which the scenario fills at start-up.
struct setting_hooks {
    // Library.
    int (*BRWS_etc_info_init)();
    int (*DB_get_music_info)(int db_index, int field, char* buffer);
    int (*LIST_resume_info_delete_by_setting)(int mode);
    int (*list_get_current_db_index_music_mode)();
    int (*PLIST_set_audio_shuffle)(int new_flag, int old_flag);
    int (*PLIST_get_current_item)(int mode, int* db_index, char* path, char* name);
    void (*PLIST_remake_media_list)(const char* path, int mode);
    recently_played_info* (*PLIST_clear_music_playlist)();
    // Engine: the listening histories.
    void (*ai_audio_init)();
    int (*ai_audio_load_info)();
    int (*ai_audio_save_info)();
    int (*ai_audio_is_enabled)();
    int (*ai_audio_add_priority)(int db_index, int action);
    void (*ai_audio_reset)();
    void (*ai_audio_reset_ReplayGain)();
    void (*ai_vexaura_init_genre_action)();
    int (*ai_vexaura_load_info)();
    int (*ai_vexaura_save_info)();
    int (*ai_vexaura_get_preset_index)(const char* genre, int* row);
    // Output.
    int (*KQ_GAPLESS_SET_USE_SILENCE_DELETION)(int use);
    int (*KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE)(int value);
    int (*vexaura_ChangeVexaura)(int preset, int apply_dsp, int apply_eq);
    // Hardware layer.
    int (*HAL_Set_HP_VolMode)(int mode);
    int (*HAL_Set_DAC_FLT_Value)(int filter);
    int (*HAL_Set_USBDac_power)(int milliamps);
    // Scenario and the movie.
    void (*timer_function_SetSystemTimeFromUserClock)();
    void (*timer_function_SetSleepTimer)(int choice);
    void (*SCN_POWER_reload_timers)();
    void (*SCN_POWER_reset_timers)();
    void (*SCN_DISP_set_brightness_status)(int status);
    void (*SCN_DISP_refresh_LCD_state)();
    void (*SCN_DISP_turn_LCD_ON)(int overlay);
    void (*SCN_HOLD_set)(int option, int kind);
    void (*SCN_HOLD_release)(int option);
    int (*SCN_CODEC_reset_volume)();
    int (*SCN_DB_create)(int option);
    int (*SCN_FLASH_update_GUI)();
    int (*SCN_FLASH_send_F6_key)();
};
// Copies the record; runs before any thread uses the settings.
void setting_set_hooks(const setting_hooks& hooks);
