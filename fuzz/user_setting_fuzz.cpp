// The user-settings load: the input is the main settings file (then, with its
// checksum made to match, the backup), loaded as at start-up; then every
// reader of the record is asked for its value. (Saving is left out: it pauses
// after each write as the flash needs, and reads nothing from outside.)
#include "fuzz/fuzz_support.h"
#include "system/base/char_encoding.h"
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Both paths must be the ones the loader itself opens, or the input never reaches it.
const char* const kMain = "/nand2/System/user_setting.cfg";
const char* const kBackup = "/nand1/System/user_setting.cfg.bk";
// Bytes in the file ahead of the UserSetting record; the record is read and put back at this
// offset.
constexpr size_t kHeader = 13;

using Getter = int (*)();
// Readers that take no argument and return int, so one loop can call them all. Those that need an
// index or a buffer are called one by one in read_everything.
const Getter kGetters[] = {
    settingGetAIReset,
    settingGetAIShuffleOnOff,
    settingGetAIShufflePreferences,
    settingGetAIShuffleTime,
    settingGetAIVexauraOnOff,
    settingGetAIVolumeOnOff,
    settingGetAIVolumeReset,
    settingGetHearingProtection,
    setting_GetDACDigitalFilter,
    setting_GetDBUpdating,
    setting_GetDSDGain,
    setting_GetDSDOutFreq,
    setting_GetDSDOutputMode,
    setting_GetDisplayBrightness,
    setting_GetDisplayLCDAutoOff,
    setting_GetDisplayLanguage,
    setting_GetDisplayPlayTime,
    setting_GetEtcBalanceVolumeLevel,
    setting_GetEtcHeadsetVolumeLevel,
    setting_GetEtcUserMainmenu,
    setting_GetFormatDevice,
    setting_GetLEDOnOff,
    setting_GetLevelmeterType,
    setting_GetMusicBoundary,
    setting_GetMusicDPLOn,
    setting_GetMusicRepeat,
    setting_GetMusicResume,
    setting_GetMusicScanSpeed,
    setting_GetMusicShuffle,
    setting_GetMusicSilenceDelete,
    setting_GetMusicSkipLength,
    setting_GetNextSongScreen,
    setting_GetPlayerSkinType,
    setting_GetRotationHold,
    setting_GetSystemCtrlHoldState,
    setting_GetSystemDBUpdate,
    setting_GetSystemFactoryVolumeAdjust,
    setting_GetSystemFactoryVolumeDivBit,
    setting_GetSystemHeadphoneMode,
    setting_GetSystemLoadDefault,
    setting_GetSystemMultiWheelMode,
    setting_GetSystemOpticalOutput,
    setting_GetSystemPan,
    setting_GetSystemQuickButton,
    setting_GetSystemRegion,
    setting_GetSystemSleepMode,
    setting_GetSystemSpeaker,
    setting_GetSystemTouchScreenHold,
    setting_GetSystemUSBMode,
    setting_GetSystemUsbDacPower,
    setting_GetSystemWheelUI,
    setting_GetTimer24HourDisplay,
    setting_GetTimerAlarmDuration,
    setting_GetTimerAlarmMode,
    setting_GetTimerAlarmRepeat,
    setting_GetTimerAlarmState,
    setting_GetTimerAutoOff,
    setting_GetTimerSleep,
    setting_GetUserPresetIndex,
    setting_GetUserPresetNum,
    setting_GetVexUser3DSurround,
    setting_GetVexUserChorus,
    setting_GetVexUserChorusMode,
    setting_GetVexUserClarity,
    setting_GetVexUserDeepBass,
    setting_GetVexUserIndex,
    setting_GetVexUserMPEnhance,
    setting_GetVexUserReverb,
    setting_GetVexUserReverbMode,
    setting_GetVexUserStereoEnhance,
    setting_GetVexauraIndex,
    setting_GetVideoBoundary,
    setting_GetVideoDPLOn,
    setting_GetVideoResume,
    setting_GetVolumeAdjustCoef,
    setting_IsFactoryMode,
    setting_IsFirstBoot,
    setting_IsVexUserMode,
};

// Works on whatever record the last load left in memory, so it has to follow
// setting_LoadUserSetting.
void read_everything()
{
    // Volatile keeps the sums, and with them the strlen walks below, from being dropped as unused;
    // unsigned lets the total wrap without undefined behaviour.
    volatile unsigned sink = 0;
    for (Getter g : kGetters)
        sink = sink + static_cast<unsigned>(g());
    // Starts one below the first index and ends on the count itself, so both out-of-range
    // neighbours are asked as well as the presets between them.
    for (int i = -1; i <= kPresetCount; ++i) {
        VexPreset p{};
        setting_GetVexPreset(&p, i);
    }
    for (int band = 0; band < 10; ++band) {
        sink = sink + setting_GetVexUserEQBG(band) + setting_GetVexUserEQBF(band) + setting_GetVexUserEQBW(band);
        sink = sink + setting_GetVexauraEQBG(band) + setting_GetVexauraEQBF(band) + setting_GetVexauraEQBW(band);
        for (int choice = 0; choice < 3; ++choice)
            sink = sink + setting_GetVexEQCFValue(band, choice) + setting_GetVexEQBWValue(band, choice);
    }
    // A null text is skipped; any other is read up to its NUL, which touches every byte a user of
    // the string would.
    for (int i = 0; i < kUiConfigCount; ++i)
        if (const char* text = setting_GetEtcUIConfig(i))
            sink = sink + static_cast<int>(std::strlen(text));
    for (int i = 0; i < kUiUserCount; ++i) {
        sink = sink + setting_GetEtcUserNumber(i);
        if (const char* text = setting_GetEtcUserString(i))
            sink = sink + static_cast<int>(std::strlen(text));
    }
    static char buffer[8192];
    setting_GetVexEQFreqData(buffer, sizeof buffer);
    setting_GetVexUserData(buffer, sizeof buffer);
    int alarm[2] = {0, 0};
    setting_GetTimerAlarmTime(alarm);
    // The language comes from the loaded record, so the code-page choice is driven by the input
    // too. A refusal is ignored.
    CHAR_ENCODING_SetCodePage(setting_GetDisplayLanguage());
}

void load_and_use()
{
    setting_LoadUserSetting();
    read_everything();
}

}  // namespace

// Each input can be loaded twice: first as the main file just as it came, then, if it is long
// enough to hold a whole record, as a backup with a corrected checksum.
void kq_fuzz_one(const uint8_t* data, size_t size)
{
    // A longer input before this one may have left its backup behind, and this load could then
    // take its settings from there.
    fuzz_remove(kBackup);
    fuzz_write(kMain, data, size);
    load_and_use();

    // A record whose checksum matches is taken as it stands: the backup path,
    // and every field the fuzzer can reach without having to find the sum.
    if (size >= kHeader + sizeof(UserSetting)) {
        std::string file(reinterpret_cast<const char*>(data), size);
        UserSetting record;
        // Copied out rather than cast in place, because offset 13 is not aligned for the record's
        // int fields. The size test above guarantees that the copy stays inside the input.
        std::memcpy(&record, file.data() + kHeader, sizeof record);
        // The checksum is the first equalizer gain of each preset plus the pan, modulo 2^32: gains
        // of 3 and 5 with the rest zero and a pan of 2 give 10. It must follow the loader's own
        // sum, or the second load no longer gets past the check.
        uint32_t sum = 0;
        for (const VexPreset& p : record.presets)
            sum += static_cast<uint32_t>(p.eq_gain[0]);
        sum += static_cast<uint32_t>(record.pan);
        record.checksum = static_cast<int32_t>(sum);
        // Only the record is replaced; the 13 header bytes and anything after the record stay as
        // the input had them.
        std::memcpy(&file[kHeader], &record, sizeof record);
        // With the main file gone, the backup is the only settings file left to load.
        fuzz_remove(kMain);
        fuzz_write(kBackup, file);
        load_and_use();
    }
}

// Seeds are written by the product's own save, so header and checksum come out as the loader
// expects them. This overwrites the settings files and the record in memory.
std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // The product's own files: the defaults of a first start, and a record
    // with values changed as a user would.
    fuzz_make_dir("/nand2/System");
    fuzz_make_dir("/nand1/System");
    // With neither file present, the load below starts from nothing, as on a first start.
    fuzz_remove(kMain);
    fuzz_remove(kBackup);
    setting_LoadUserSetting();
    setting_FirstBootEnd();
    std::vector<FuzzSeed> seeds;
    if (setting_SaveUserSetting() == 0)
        seeds.push_back({"defaults.cfg", fuzz_read(kMain)});
    // These changes go on top of the defaults already in memory, so the second seed is the first
    // record with a few fields altered. A save that fails just leaves its seed out.
    setting_SetDisplayLanguage(11, 0);
    setting_SetMusicRepeat(1, 0);
    setting_SetTimerSleep(3, 0);
    setting_SetVexUserEQBandGain(2, 20, 0);
    setting_SetEtcUserString(3, "a user string");
    if (setting_SaveUserSetting() == 0)
        seeds.push_back({"changed.cfg", fuzz_read(kMain)});
    return seeds;
}
