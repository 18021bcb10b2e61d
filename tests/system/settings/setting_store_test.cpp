#include "system/settings/setting.h"

#include "platform/board/system_clock.h"
#include "playback/output/pcm_process.h"
#include "platform/board/system_clock_control.h"
#include "system/settings/scn_state.h"
#include "system/hal/hal_codec.h"
#include "tests/support/dsp_watch.h"
#include "tests/support/board_logs.h"
#include "tests/support/codec_mixer.h"
#include "tests/support/captured_stdout.h"
#include "playback/engine/ai_audio.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting_menu.h"
#include "tests/support/board_files.h"
#include "tests/support/cut_saves.h"
#include "tests/support/device_root.h"
#include "tests/support/settings_save_beside.h"
#include "tests/support/ui_keys.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kMain = "/nand2/System/user_setting.cfg";
const char* const kBackup = "/nand1/System/user_setting.cfg.bk";
const char* const kSystem = "/nand1/system_setting.cfg";
const char* const kSystemBackup = "/nand1/system_setting.cfg.bk";

// Offsets in the settings record; the file holds it at byte 13.
constexpr int kHeader = 13;
constexpr int kRecordSize = 16916;
constexpr int kFileSize = 32000;
enum RecordOffset : int {
    kVersion = 0,
    kActivePreset = 516,
    kEditedSlot = 520,
    kPresets = 524,
    kLanguage = 10820,
    kBrightness = 10844,
    kAutoOff = 10876,
    kSleepTimer = 10884,
    kButtonLock = 10888,
    kPan = 10892,
    kRegion = 10916,
    kSkipLength = 10928,
    kPlayerSkin = 10992,
    kCaptionSize = 11056,
    kHeadphoneOn = 11116,
    kHeadphoneOff = 11124,
    kUiConfig = 11128,
    kUiUserString = 13624,
    kHeadphoneMode = 16188,
    kSilence = 16192,
    kDsdGain = 16204,
    kChecksum = 16216,
    kPresetChoice = 16228,
    kUsbVolume = 16232,
    kBalanceOff = 16248,
    kBalanceOn = 16252,
    kMultiWheel = 16888,
    kReservedValue = 16892,
    kAiShuffleTime = 16908,
    kHearing = 16912,
};
constexpr int kPresetSize = 156;
constexpr int kBand1Gain = 24;  // seventh int of a preset

int32_t get_le(const std::string& file, int at, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(file.at(at + i))) << (8 * i);
    if (width == 2)
        return static_cast<int16_t>(v);
    if (width == 1)
        return static_cast<uint8_t>(v);
    return static_cast<int32_t>(v);
}

void put_le(std::string& file, int at, int width, int32_t value)
{
    for (int i = 0; i < width; ++i)
        file.at(at + i) = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

int32_t field(const std::string& file, int offset, int width = 4) { return get_le(file, kHeader + offset, width); }
void set_field(std::string& file, int offset, int32_t value, int width = 4) { put_le(file, kHeader + offset, width, value); }
int preset_offset(int preset, int field_index) { return kPresets + kPresetSize * preset + 4 * field_index; }

// The checksum rule, written out on its own: band-1 gains of the 66 presets plus the pan.
void fix_checksum(std::string& file)
{
    uint32_t sum = 0;
    for (int p = 0; p < 66; ++p)
        sum += static_cast<uint32_t>(field(file, kPresets + kPresetSize * p + kBand1Gain));
    sum += static_cast<uint32_t>(field(file, kPan));
    set_field(file, kChecksum, static_cast<int32_t>(sum));
}

// Runs action in a child process and returns its exit status (the action's result & 0xFF).
int in_child(const std::function<int()>& action)
{
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(action() & 0xFF);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The temporary files of saves in a folder (".<name>.save-..."), with their sizes.
std::map<std::string, off_t> save_temporaries(const DeviceRoot& root, const std::string& folder)
{
    return names_and_sizes(root.host(folder), [](const std::string& name) {
        return name[0] == '.' && name.find(".save-") != std::string::npos;
    });
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

class SettingsStoreTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        root.make_dir("/nand1/System");
        root.make_dir("/nand2/System");
        // A user partition large enough for the listening history.
        root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000\n");
    }
    UiKeyWatch keys{root};

    // The file the store writes for the default record.
    std::string defaults_file()
    {
        if (defaults_.empty()) {
            setting_Initialize();
            EXPECT_EQ(setting_SaveUserSetting(), 0);
            defaults_ = root.read(kMain);
        }
        return defaults_;
    }

    // The defaults with a marker brightness and a valid checksum.
    std::string marked_file(int brightness)
    {
        std::string f = defaults_file();
        set_field(f, kBrightness, brightness);
        fix_checksum(f);
        return f;
    }

    std::string defaults_;
};

TEST_F(SettingsStoreTest, SavedDefaultsMatchTheFileLayoutByteForByte)
{
    const std::string f = defaults_file();
    ASSERT_EQ(f.size(), static_cast<size_t>(kFileSize));
    EXPECT_EQ(f.substr(0, 9), std::string("MIRANO 2\0", 9));
    EXPECT_EQ(get_le(f, 9, 4), kRecordSize);
    EXPECT_EQ(field(f, kVersion), 16);
    EXPECT_EQ(field(f, kChecksum), 925);  // 915 from the band-1 gains, 10 the pan
    EXPECT_EQ(field(f, kActivePreset), 16);
    EXPECT_EQ(field(f, kEditedSlot), 0);
    EXPECT_EQ(field(f, kPan), 10);
    EXPECT_EQ(field(f, kRegion), -1);
    EXPECT_EQ(field(f, kBrightness), 4);
    EXPECT_EQ(field(f, kButtonLock), 3);
    EXPECT_EQ(field(f, kHeadphoneMode), 1);
    EXPECT_EQ(field(f, kHeadphoneOn), 50);
    EXPECT_EQ(field(f, kUsbVolume), 50);
    EXPECT_EQ(field(f, kBalanceOn), 50);
    EXPECT_EQ(field(f, kMultiWheel, 1), 1);
    EXPECT_EQ(field(f, kReservedValue), 70);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(f.substr(kHeader + kUiConfig + 128 * i, 6), std::string("00|00\0", 6)) << i;

    struct PresetCheck {
        int preset, field_index, value;
    } presets[] = {
        {0, 6, 12},   {0, 36, 3},   {16, 16, 1},  // User 1 and Normal are flat
        {17, 0, 10},                              // Clarity
        {25, 6, 19},  {25, 15, 21},               // Rock gains
        {33, 37, 4},  {33, 38, 2},                // Techno chorus
        {41, 10, 22},                             // Vocal band 5
        {42, 16, 2},  {42, 18, 0},  {42, 26, 1},  // Maestro frequency and width choices
        {44, 26, 0},  {44, 35, 2},                // Mild Shore widths
        {51, 36, 0},  {59, 36, 8},  {59, 5, 10},  // Reverb Chamber .. Long
        {65, 38, 6},                              // Flange
    };
    for (const PresetCheck& p : presets)
        EXPECT_EQ(field(f, preset_offset(p.preset, p.field_index)), p.value) << p.preset << "/" << p.field_index;

    EXPECT_EQ(f.find_first_not_of('\0', kHeader + kRecordSize), std::string::npos) << "zero fill to 32000";
    EXPECT_EQ(root.read(kBackup), f);
}

TEST_F(SettingsStoreTest, DamagedOrOldFilesLoadTheBackupMigrateOrFallBackToDefaults)
{
    const std::string good_main = marked_file(7);
    const std::string good_backup = marked_file(5);
    std::string bad_checksum = good_main;
    set_field(bad_checksum, kChecksum, 1234);
    std::string zero_checksum = good_main;  // all band-1 gains 0 and pan 0: the sum is 0 too
    for (int p = 0; p < 66; ++p)
        set_field(zero_checksum, preset_offset(p, 6), 0);
    set_field(zero_checksum, kPan, 0);
    set_field(zero_checksum, kChecksum, 0);
    std::string v15 = good_main;
    set_field(v15, kVersion, 15);
    set_field(v15, kChecksum, 1);
    set_field(v15, kButtonLock, 1);
    std::string v14 = good_main;
    set_field(v14, kVersion, 14);
    set_field(v14, preset_offset(3, 0), 9);  // User 4 clarity
    set_field(v14, preset_offset(4, 0), 9);  // User 5 clarity
    std::string negative_version = v14;
    set_field(negative_version, kVersion, -3);
    std::string version_0 = good_main;
    set_field(version_0, kVersion, 0);
    std::string version_minus_1 = good_main;
    set_field(version_minus_1, kVersion, -1);
    // Backups an older firmware wrote beside its main file.
    std::string v15_backup = good_backup;
    set_field(v15_backup, kVersion, 15);
    std::string v14_backup = good_backup;
    set_field(v14_backup, kVersion, 14);

    struct Case {
        const char* name;
        std::string main;
        bool main_present;
        std::string backup;
        bool backup_present;
        int brightness;
        int first_boot;
    } cases[] = {
        {"good main", good_main, true, good_backup, true, 7, 0},
        {"main of 0 bytes", "", true, good_backup, true, 5, 0},
        {"main of 12 bytes", good_main.substr(0, 12), true, good_backup, true, 5, 0},
        {"main of 13 bytes", good_main.substr(0, 13), true, good_backup, true, 5, 0},
        {"main one byte short of the record", good_main.substr(0, 16928), true, good_backup, true, 5, 0},
        {"main holding just the record", good_main.substr(0, 16929), true, good_backup, true, 7, 0},
        {"main of 31999 bytes", good_main.substr(0, 31999), true, good_backup, true, 7, 0},
        {"bad checksum", bad_checksum, true, good_backup, true, 5, 0},
        {"checksum 0", zero_checksum, true, good_backup, true, 5, 0},
        {"main missing", "", false, good_backup, true, 5, 0},
        {"both bad", bad_checksum, true, bad_checksum, true, 4, 1},
        {"bad main, short backup", bad_checksum, true, good_backup.substr(0, 16928), true, 4, 1},
        {"bad main, no backup", bad_checksum, true, "", false, 4, 1},
        {"no files", "", false, "", false, 4, 1},
        // An older main file beside a good current backup is damage: the backup is taken.
        {"version 15 beside a current backup", v15, true, good_backup, true, 5, 0},
        {"version 14 beside a current backup", v14, true, good_backup, true, 5, 0},
        {"version 0 beside a current backup", version_0, true, good_backup, true, 5, 0},
        {"version -1 beside a current backup", version_minus_1, true, good_backup, true, 5, 0},
        {"negative version beside a current backup", negative_version, true, good_backup, true, 5, 0},
        // Files of an older firmware migrate.
        {"version 15 beside a version-15 backup", v15, true, v15_backup, true, 7, 0},
        {"version 15 without a backup", v15, true, "", false, 7, 0},
        {"version 15 beside a bad backup", v15, true, bad_checksum, true, 7, 0},
        {"version 15 beside a short backup", v15, true, good_backup.substr(0, 16928), true, 7, 0},
        {"version 14 beside a version-14 backup", v14, true, v14_backup, true, 4, 1},
        {"version 14 without a backup", v14, true, "", false, 4, 1},
        {"version 14 beside a bad backup", v14, true, bad_checksum, true, 4, 1},
        {"negative version beside its own", negative_version, true, negative_version, true, 4, 1},
    };
    for (const Case& c : cases) {
        ::unlink(root.host(kMain).c_str());
        ::unlink(root.host(kBackup).c_str());
        if (c.main_present)
            root.write(kMain, c.main);
        if (c.backup_present)
            root.write(kBackup, c.backup);
        setting_FirstBootEnd();
        setting_Initialize();
        setting_SetDisplayBrightness(0, 0);
        captured_stdout([] { setting_LoadUserSetting(); });
        EXPECT_EQ(setting_GetDisplayBrightness(), c.brightness) << c.name;
        EXPECT_EQ(setting_IsFirstBoot(), c.first_boot) << c.name;
    }

    // Version 15 turns a button lock other than 0 into 3.
    root.write(kMain, v15);
    root.write(kBackup, v15_backup);
    setting_LoadUserSetting();
    EXPECT_EQ(setting_GetSystemCtrlHoldState(), 3);
    // Older versions keep User 1 to User 4 only.
    root.write(kMain, v14);
    root.write(kBackup, v14_backup);
    setting_LoadUserSetting();
    VexPreset p;
    EXPECT_EQ(setting_GetVexPreset(&p, 3)->clarity, 9);
    EXPECT_EQ(setting_GetVexPreset(&p, 4)->clarity, 0);
}

TEST_F(SettingsStoreTest, OutOfRangeFieldsOfALoadedFileGetTheirDefaults)
{
    struct Case {
        const char* name;
        int offset;
        int width;
        int stored;
        std::function<int()> read;
        int expected;
    } cases[] = {
        {"active preset above 65", kActivePreset, 4, 70, setting_GetVexauraIndex, 16},
        {"active preset negative", kActivePreset, 4, -1, setting_GetVexauraIndex, 16},
        {"edited slot 16", kEditedSlot, 4, 16, setting_GetVexUserIndex, 0},
        {"display language 18", kLanguage, 4, 18, setting_GetDisplayLanguage, 0},
        {"user-preset choice 7", kPresetChoice, 4, 7, setting_GetUserPresetNum, 4},
        {"multi wheel 9", kMultiWheel, 1, 9, setting_GetSystemMultiWheelMode, 1},
        {"skip interval 8", kSkipLength, 4, 8, setting_GetMusicSkipLength, 0},
        {"brightness -2", kBrightness, 4, -2, setting_GetDisplayBrightness, 4},
        {"region 5", kRegion, 4, 5, setting_GetSystemRegion, -1},
        {"pan 30", kPan, 4, 30, setting_GetSystemPan, 10},
        {"DSD gain 3", kDsdGain, 4, 3, setting_GetDSDGain, 0},
        {"shuffle by time 9", kAiShuffleTime, 2, 9, settingGetAIShuffleTime, 0},
        {"headphone mode 2", kHeadphoneMode, 4, 2, setting_GetSystemHeadphoneMode, 1},
        {"headphone volume 141", kHeadphoneOn, 4, 141, setting_GetEtcHeadsetVolumeLevel, 50},
        {"balance volume -1", kBalanceOn, 4, -1, setting_GetEtcBalanceVolumeLevel, 50},
        {"User 4 band-1 gain 25", preset_offset(3, 6), 4, 25, [] { VexPreset p; return setting_GetVexPreset(&p, 3)->eq_gain[0]; }, 12},
        {"Club clarity 11", preset_offset(30, 0), 4, 11, [] { VexPreset p; return setting_GetVexPreset(&p, 30)->clarity; }, 5},
        {"Maestro band-1 frequency 3", preset_offset(42, 16), 4, 3, [] { VexPreset p; return setting_GetVexPreset(&p, 42)->eq_freq[0]; }, 2},
        {"Flange chorus mode -1", preset_offset(65, 38), 4, -1, [] { VexPreset p; return setting_GetVexPreset(&p, 65)->chorus_mode; }, 6},
        // Open ranges and kept fields stay as stored.
        {"player skin -5", kPlayerSkin, 4, -5, setting_GetPlayerSkinType, -5},
        {"region not chosen", kRegion, 4, -1, setting_GetSystemRegion, -1},
        {"remove silence 7", kSilence, 4, 7, setting_GetMusicSilenceDelete, 7},
    };
    set_state_headphone_connection(1);
    for (const Case& c : cases) {
        std::string f = defaults_file();
        set_field(f, c.offset, c.stored, c.width);
        fix_checksum(f);
        root.write(kMain, f);
        setting_FirstBootEnd();
        captured_stdout([] { setting_LoadUserSetting(); });
        EXPECT_EQ(setting_IsFirstBoot(), 0) << c.name;
        EXPECT_EQ(c.read(), c.expected) << c.name;
    }

    // UI texts end with a zero at their last byte.
    std::string f = defaults_file();
    for (int i = 0; i < 128; ++i)
        f[kHeader + kUiConfig + 128 * 16 + i] = 'c';
    for (int i = 0; i < 256; ++i)
        f[kHeader + kUiUserString + 256 * 9 + i] = 'u';
    fix_checksum(f);
    root.write(kMain, f);
    setting_LoadUserSetting();
    EXPECT_EQ(std::strlen(setting_GetEtcUIConfig(16)), 127u);
    EXPECT_EQ(std::strlen(setting_GetEtcUserString(9)), 255u);

    // The stored auto power-off choice is applied through its setter: a bad one is reported and kept.
    f = defaults_file();
    set_field(f, kAutoOff, 9);
    fix_checksum(f);
    root.write(kMain, f);
    EXPECT_EQ(captured_stdout([] { setting_LoadUserSetting(); }),
              "[setting_SetTimerAutoOff] invalid argument 9 (max 9)\n");
    EXPECT_EQ(setting_GetTimerAutoOff(), 9);
}

TEST_F(SettingsStoreTest, LoadCapsVolumesByRegionAndHearingProtection)
{
    struct Case {
        const char* name;
        int region;
        int hearing;  // 0 on
        int stored;
        int expected[5];  // headphone on, headphone off, balance on, balance off, USB
    } cases[] = {
        {"European Union", 1, 1, 100, {77, 85, 75, 83, 77}},
        {"European Union, quiet", 1, 0, 70, {70, 70, 70, 70, 70}},
        {"elsewhere, protected", 0, 0, 95, {90, 90, 90, 90, 90}},
        {"elsewhere, unprotected", 0, 1, 95, {95, 95, 95, 95, 95}},
        {"region not chosen, protected", -1, 0, 140, {90, 90, 90, 90, 90}},
    };
    const int offsets[5] = {kHeadphoneOn, kHeadphoneOff, kBalanceOn, kBalanceOff, kUsbVolume};
    for (const Case& c : cases) {
        std::string f = defaults_file();
        set_field(f, kRegion, c.region);
        set_field(f, kHearing, c.hearing, 2);
        for (int o : offsets)
            set_field(f, o, c.stored);
        fix_checksum(f);
        root.write(kMain, f);
        setting_LoadUserSetting();
        setting_FirstBootEnd();
        setting_SaveUserSetting();
        const std::string saved = root.read(kMain);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(field(saved, offsets[i]), c.expected[i]) << c.name << " volume " << i;
    }
}

TEST_F(SettingsStoreTest, LoadSetsTheClockAndPushesTheStoredSettings)
{
    // Slot 0 of the offset file: hardware clock minus user clock, one hour.
    std::string offsets(28, '\0');
    offsets[0] = static_cast<char>(0x10);
    offsets[1] = static_cast<char>(0x0E);
    root.write("/nand1/timeoffset.cfg", offsets);
    struct timeval t0 = {1600000000, 0};
    kq_clock_fix(&t0);
    ASSERT_TRUE(install_board_files(root));
    kq_clock_hardware_fix(1600000000);

    std::string f = defaults_file();
    set_field(f, kRegion, 1);
    set_field(f, kSleepTimer, 5);
    set_field(f, kActivePreset, 10);  // User 11, not shown with 4 user presets
    set_field(f, kSilence, 0);
    fix_checksum(f);
    root.write(kMain, f);
    keys.sent();
    HP_VOLOffset = -40;
    dsp_mark();
    setting_LoadUserSetting();
    EXPECT_EQ(HP_VOLOffset.load(), 0) << "headphone volume mode 1 reaches the codec";
    EXPECT_EQ(kq_clock_time(nullptr), 1600000000 - 3600);
    kq_clock_release();

    kq_clock_hardware_release();
    EXPECT_EQ(keys.sent(), std::vector<std::string>{"F12"});
    EXPECT_EQ(dsp_seen(), (std::vector<std::string>{"dsp levels 0,0,0,0", "dsp coefficients loaded"}));
    EXPECT_EQ(scn_timers[SCN_TIMER_SLEEP].enabled.load(), 0) << "the sleep timer is stopped";
    // Region 1: the European Union menus (13 system rows), with the AI row
    // when the listening history loaded with the AI features on.
    setting_control_Set_CurrStep(0);
    int top_rows = setting_control_Get_CurrentLevel(0);
    EXPECT_EQ(top_rows, ai_audio_is_enabled() ? 6 : 5);
    EXPECT_EQ(setting_control_GotoNextStep(top_rows - 1), 13);
    EXPECT_EQ(setting_GetTimerSleep(), 0);
    EXPECT_EQ(setting_GetVexauraIndex(), 16);
    EXPECT_EQ(kq_gapless_get_use_silence_deletion(), 0) << "the stored silence removal reaches the output";
}

TEST_F(SettingsStoreTest, SaveIsRefusedInFirstBootFactoryModeAndAfterUsbAndForChecksumZero)
{
    // No files: defaults and first boot, so nothing is saved until the region is chosen.
    setting_LoadUserSetting();
    ASSERT_EQ(setting_IsFirstBoot(), 1);
    EXPECT_EQ(setting_SaveUserSetting(), -1);
    EXPECT_FALSE(root.exists(kMain));
    setting_FirstBootEnd();
    setting_SetSettingNoSaveFlag(1);
    EXPECT_EQ(setting_SaveUserSetting(), -1);
    EXPECT_FALSE(root.exists(kMain));
    setting_SetSettingNoSaveFlag(0);
    EXPECT_EQ(setting_SaveUserSetting(), 0);
    // The listening history is saved with the settings.
    EXPECT_TRUE(root.exists("/nand2/System/ai_audio.cfg"));
    EXPECT_TRUE(root.exists("/nand2/System/ai_vexaura.cfg"));

    // A version-15 record is accepted without a checksum; all band-1 gains 0 and pan 0 sum to 0.
    std::string f = root.read(kMain);
    set_field(f, kVersion, 15);
    for (int p = 0; p < 66; ++p)
        set_field(f, preset_offset(p, 6), 0);
    set_field(f, kPan, 0);
    root.write(kMain, f);
    root.write(kBackup, f);
    setting_LoadUserSetting();
    EXPECT_EQ(setting_SaveUserSetting(), -2);
    EXPECT_EQ(root.read(kMain), f) << "nothing written";
    EXPECT_EQ(pthread_mutex_trylock(&g_setting_mutex), 0) << "the lock is released";
    pthread_mutex_unlock(&g_setting_mutex);

    setting_SetupFactoryMode();
    EXPECT_EQ(setting_SaveUserSetting(), -1);
}

TEST_F(SettingsStoreTest, SaveThatFailsHalfwayLeavesALoadableFile)
{
    setting_Initialize();
    ASSERT_EQ(setting_SaveUserSetting(), 0);
    const std::string before = root.read(kBackup);

    // A new User 1 band-1 gain lies in the first 5000 bytes; the checksum lies beyond them.
    setting_SetVexUserEQBandGain(0, 20, 0);
    setting_SetDisplayBrightness(8, 0);
    int rc = save_failing_after(5000, setting_SaveUserSetting);
    EXPECT_EQ(rc, -3 & 0xFF);
    EXPECT_EQ(root.read(kBackup), before) << "a backup that cannot be written whole is left as it was";
    EXPECT_NE(root.read(kMain), before);

    setting_LoadUserSetting();
    EXPECT_EQ(setting_IsFirstBoot(), 0);
    EXPECT_EQ(setting_GetDisplayBrightness(), 4);
    EXPECT_EQ(setting_GetVexUserEQBG(0), 12);
}

TEST_F(SettingsStoreTest, UnwritableFilesAreReportedAndTheOtherCopyStillTakesTheChange)
{
    setting_Initialize();
    setting_SetDisplayBrightness(8, 0);
    // The main file cannot be written: the backup is, and the save is reported failed.
    root.make_dir(kMain);
    EXPECT_EQ(setting_SaveUserSetting(), -3);
    ASSERT_TRUE(root.exists(kBackup));
    EXPECT_EQ(field(root.read(kBackup), kBrightness), 8);
    ::rmdir(root.host(kMain).c_str());
    setting_Initialize();
    setting_LoadUserSetting();
    EXPECT_EQ(setting_IsFirstBoot(), 0);
    EXPECT_EQ(setting_GetDisplayBrightness(), 8) << "the change survives in the backup";
    // The backup's partition folder is missing: the main file is good, the save still failed.
    ::unlink(root.host(kBackup).c_str());
    ASSERT_EQ(::rmdir(root.host("/nand1/System").c_str()), 0);
    EXPECT_EQ(setting_SaveUserSetting(), -3);
    EXPECT_EQ(root.read(kMain).size(), static_cast<size_t>(kFileSize));
}

// Every file the store writes whole, with its size.
struct SavedFile {
    const char* path;
    int bytes;
};
constexpr SavedFile kSavedFiles[] = {
    {"/nand2/System/ai_audio.cfg", 4480192}, {"/nand2/System/ai_vexaura.cfg", 4800},
    {kMain, kFileSize}, {kBackup, kFileSize}, {kSystem, kFileSize}, {kSystemBackup, kFileSize},
};

TEST_F(SettingsStoreTest, SaveCutAfterAnyByteLeavesTheOldFileWholeAndStartRemovesWhatItLeft)
{
    for (const SavedFile& f : kSavedFiles) {
        const std::string old_bytes(static_cast<size_t>(f.bytes), 'o');
        const std::string new_bytes(static_cast<size_t>(f.bytes), 'n');
        const std::string folder = folder_of(f.path);
        for (int cut : {0, 1, f.bytes / 2, f.bytes - 1}) {
            const std::string name = std::string(f.path) + " cut after " + std::to_string(cut);
            root.write(f.path, old_bytes);
            const int signal = save_cut_after(static_cast<rlim_t>(cut), [&] {
                return setting_SaveBuffer(f.path, new_bytes.data(), f.bytes);
            });
            EXPECT_EQ(signal, SIGXFSZ) << name;
            EXPECT_TRUE(root.read(f.path) == old_bytes) << name << ": the old file is whole";
            const std::map<std::string, off_t> left = save_temporaries(root, folder);
            EXPECT_EQ(left.size(), 1u) << name;
            for (const auto& [left_name, left_bytes] : left) {
                EXPECT_EQ(left_name.rfind("." + name_of(f.path) + ".save-", 0), 0u) << left_name;
                EXPECT_EQ(left_bytes, cut) << name << ": the cut save wrote beside the file";
            }
            // The next start removes the leftover and loads the old file.
            captured_stdout([] { setting_LoadUserSetting(); });
            EXPECT_TRUE(save_temporaries(root, folder).empty()) << name;
            std::string loaded(static_cast<size_t>(f.bytes), '\0');
            EXPECT_EQ(setting_LoadBuffer(f.path, loaded.data(), f.bytes), 1) << name;
            EXPECT_TRUE(loaded == old_bytes) << name;
        }
        // Not cut: the new file, whole, with the old one's mode, and nothing beside it.
        ASSERT_EQ(::chmod(root.host(f.path).c_str(), 0600), 0);
        EXPECT_EQ(setting_SaveBuffer(f.path, new_bytes.data(), f.bytes), 1) << f.path;
        EXPECT_TRUE(root.read(f.path) == new_bytes) << f.path;
        struct stat st;
        ASSERT_EQ(::stat(root.host(f.path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << f.path;
        EXPECT_TRUE(save_temporaries(root, folder).empty()) << f.path;
    }
}

TEST_F(SettingsStoreTest, SettingsSaveCutInTheHistoryOrTheMainFileLoadsWhatWasSavedBefore)
{
    ASSERT_EQ(ai_audio_is_enabled(), 1);
    setting_Initialize();
    setting_FirstBootEnd();
    // Records at both ends of the history file.
    ASSERT_EQ(ai_audio_set_audio_id_to_db_index(10, 1000), 1);
    ASSERT_EQ(ai_audio_set_audio_id_to_db_index(140000, 2000), 1);
    ai_audio_set_ReplayGain(1000, 1.5f);
    ai_audio_set_ReplayGain(2000, 1.5f);
    ASSERT_EQ(setting_SaveUserSetting(), 0);
    const std::string history = root.read("/nand2/System/ai_audio.cfg");
    const std::string main_before = root.read(kMain);
    const std::string backup_before = root.read(kBackup);

    // Cut halfway through the history file, which is written first.
    ai_audio_set_ReplayGain(1000, 3.0f);
    ai_audio_set_ReplayGain(2000, 3.0f);
    setting_SetDisplayBrightness(8, 0);
    EXPECT_EQ(save_cut_after(4480192 / 2, setting_SaveUserSetting), SIGXFSZ);
    EXPECT_TRUE(root.read("/nand2/System/ai_audio.cfg") == history);
    EXPECT_EQ(ai_audio_load_info(), 1);
    float gain = 0;
    EXPECT_EQ(ai_audio_get_ReplayGain(1000, &gain), 1);
    EXPECT_EQ(gain, 1.5f);
    EXPECT_EQ(ai_audio_get_ReplayGain(2000, &gain), 1);
    EXPECT_EQ(gain, 1.5f);

    // Cut halfway through the main settings file: the history is unchanged
    // since its load, so it is not written again.
    setting_SetDisplayBrightness(8, 0);
    EXPECT_EQ(save_cut_after(kFileSize / 2, setting_SaveUserSetting), SIGXFSZ);
    EXPECT_TRUE(root.read(kMain) == main_before);
    EXPECT_TRUE(root.read(kBackup) == backup_before);
    EXPECT_EQ(save_temporaries(root, "/nand2/System").size(), 2u) << "the history's and the main file's";
    setting_LoadUserSetting();
    EXPECT_EQ(setting_IsFirstBoot(), 0);
    EXPECT_EQ(setting_GetDisplayBrightness(), 4);
    EXPECT_TRUE(save_temporaries(root, "/nand2/System").empty());
}

// Mounts a small tmpfs over a folder of the root in a mount namespace of the
// child's own (a user namespace makes that possible without privileges).
bool mount_small_partition(const std::string& host_folder, const std::string& size)
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    auto write_proc = [](const char* path, const std::string& text) {
        int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        bool ok = fd != -1 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd != -1)
            ::close(fd);
        return ok;
    };
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", host_folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

TEST_F(SettingsStoreTest, NearlyFullPartitionIsWrittenInPlaceWhereNoTemporaryFileFits)
{
    enum Outcome { kWritten = 0, kNoRoom = 1, kResult = 2, kBytes = 3, kLeftover = 4, kFull = 5, kUnsupported = 77 };
    for (const SavedFile& f : {kSavedFiles[0], kSavedFiles[2]}) {
        const int outcome = in_child([&] {
            // The file and a page or two to spare.
            const long pages = (f.bytes + 4095) / 4096 + 2;
            if (!mount_small_partition(root.host("/nand2/System"), std::to_string(pages * 4) + "k"))
                return static_cast<int>(kUnsupported);
            root.write(f.path, std::string(static_cast<size_t>(f.bytes), 'o'));
            // The rest of the partition taken by another file.
            int filler = ::open(root.host("/nand2/System/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            const std::string page(4096, 'f');
            while (::write(filler, page.data(), page.size()) > 0) {
            }
            ::close(filler);
            struct statvfs vfs;
            if (::statvfs(root.host("/nand2/System").c_str(), &vfs) != 0 ||
                vfs.f_bavail * vfs.f_frsize >= static_cast<unsigned long>(f.bytes))
                return static_cast<int>(kFull);
            const std::string new_bytes(static_cast<size_t>(f.bytes), 'n');
            if (setting_SaveBuffer(f.path, new_bytes.data(), f.bytes) != 1)
                return static_cast<int>(kResult);
            if (root.read(f.path) != new_bytes)
                return static_cast<int>(kBytes);
            if (!save_temporaries(root, "/nand2/System").empty())
                return static_cast<int>(kLeftover);
            return static_cast<int>(kWritten);
        });
        if (outcome == kUnsupported)
            GTEST_SKIP() << "no mount namespace of our own here";
        EXPECT_EQ(outcome, kWritten) << f.path;
    }
}

TEST_F(SettingsStoreTest, StartRemovesOnlyTheLeftoversOfCutSaves)
{
    root.make_dir("/nand2/Music");
    const char* const ours[] = {
        "/nand2/System/.ai_audio.cfg.save-123-0", "/nand2/System/.user_setting.cfg.save-4-17",
        "/nand1/System/.user_setting.cfg.bk.save-9-2", "/nand1/.system_setting.cfg.save-77-3",
    };
    const char* const others[] = {
        "/nand2/System/ai_audio.cfg.save-123-0",   // no leading dot
        "/nand2/System/.ai_audio.cfg.save-12a-0",  // not a process id
        "/nand2/System/.ai_audio.cfg.save-123-",   // no count
        "/nand2/System/.save-1-2",                 // no file name
        "/nand1/.system_setting.cfg.save-1-2.txt",
        "/nand2/Music/.song.flac.save-1-2",        // not a folder of the settings
    };
    for (const char* path : ours)
        root.write(path, "left");
    for (const char* path : others)
        root.write(path, "kept");
    root.make_dir("/nand2/System/.folder.save-1-2");
    ASSERT_EQ(::symlink("ai_audio.cfg", root.host("/nand2/System/.link.save-1-2").c_str()), 0);
    captured_stdout([] { setting_LoadUserSetting(); });
    for (const char* path : ours)
        EXPECT_FALSE(root.exists(path)) << path;
    for (const char* path : others)
        EXPECT_EQ(root.read(path), "kept") << path;
    struct stat st;
    EXPECT_EQ(::lstat(root.host("/nand2/System/.folder.save-1-2").c_str(), &st), 0);
    EXPECT_EQ(::lstat(root.host("/nand2/System/.link.save-1-2").c_str(), &st), 0);
}

TEST_F(SettingsStoreTest, WholeFileHelpersReportOpenShortAndComplete)
{
    const std::string data(100, 'd');
    EXPECT_EQ(setting_SaveBuffer("/nand2/System/ai.cfg", data.data(), 100), 1);
    EXPECT_EQ(root.read("/nand2/System/ai.cfg"), data);
    EXPECT_EQ(setting_SaveBuffer("/nand2/Missing/ai.cfg", data.data(), 100), 0);
    char buf[200];
    EXPECT_EQ(setting_LoadBuffer("/nand2/System/ai.cfg", buf, 100), 1);
    EXPECT_EQ(setting_LoadBuffer("/nand2/System/ai.cfg", buf, 200), -1);
    EXPECT_EQ(setting_LoadBuffer("/nand2/System/none.cfg", buf, 100), 0);
    // Descriptor 0 is a good descriptor (CI runs without standard input).
    int rc = in_child([&] {
        ::close(0);
        return setting_SaveBuffer("/nand2/System/zero.cfg", data.data(), 100);
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(root.read("/nand2/System/zero.cfg"), data);
}

TEST_F(SettingsStoreTest, FaultTimeSaveWritesBothFilesAsTheSaveDoes)
{
    setting_LoadUserSetting();  // no files: first boot
    EXPECT_EQ(setting_save_user_setting_on_fault(), -1);
    EXPECT_FALSE(root.exists(kMain));
    setting_FirstBootEnd();
    ASSERT_EQ(setting_SaveUserSetting(), 0);

    setting_SetDisplayBrightness(9, 0);
    EXPECT_EQ(setting_save_user_setting_on_fault(), 0);
    std::string main = root.read(kMain);
    ASSERT_EQ(main.size(), static_cast<size_t>(kFileSize));
    EXPECT_EQ(field(main, kBrightness), 9);
    std::string expected_checksum = main;
    fix_checksum(expected_checksum);
    EXPECT_EQ(main, expected_checksum);
    EXPECT_TRUE(root.read(kBackup) == main) << "the backup as the save writes it";

    // From a fault handler in a process that faults.
    int rc = in_child([] {
        setting_SetDisplayBrightness(2, 0);
        struct sigaction sa = {};
        sa.sa_handler = [](int) { ::_exit(setting_save_user_setting_on_fault() == 0 ? 42 : 1); };
        ::sigaction(SIGBUS, &sa, nullptr);
        ::raise(SIGBUS);
        return 0;
    });
    EXPECT_EQ(rc, 42);
    EXPECT_EQ(field(root.read(kMain), kBrightness), 2);
    EXPECT_EQ(field(root.read(kBackup), kBrightness), 2);
    EXPECT_TRUE(save_temporaries(root, "/nand2/System").empty());
    EXPECT_TRUE(save_temporaries(root, "/nand1/System").empty());
    setting_LoadUserSetting();
    EXPECT_EQ(setting_GetDisplayBrightness(), 2);
    EXPECT_EQ(setting_IsFirstBoot(), 0);

    // The main file cannot be written: the backup takes the change all the
    // same, and the save answers -3.
    ASSERT_EQ(::unlink(root.host(kMain).c_str()), 0);
    root.make_dir(kMain);
    setting_SetDisplayBrightness(5, 0);
    EXPECT_EQ(setting_save_user_setting_on_fault(), -3);
    EXPECT_EQ(field(root.read(kBackup), kBrightness), 5);
    ASSERT_EQ(::rmdir(root.host(kMain).c_str()), 0);
    setting_LoadUserSetting();
    EXPECT_EQ(setting_GetDisplayBrightness(), 5);
    EXPECT_EQ(setting_IsFirstBoot(), 0);
}

// The three saves of the settings files, each cut in a child process once
// the file it writes reaches K bytes, as a power cut would (the fault-time
// save from the fault handler of a child that faults): every file is left
// old or new and whole, also when the main file cannot be written and only
// the backup is, and the next start removes what the cut save left.
TEST_F(SettingsStoreTest, EverySettingsSaveCutAfterAnyByteLeavesEachFileOldOrNewWhole)
{
    const auto save_from_fault_handler = [] {
        struct sigaction sa = {};
        sa.sa_handler = [](int) { ::_exit(setting_save_user_setting_on_fault() & 0xFF); };
        ::sigaction(SIGBUS, &sa, nullptr);
        ::raise(SIGBUS);
        return 1;
    };
    struct Save {
        const char* name;
        const char* main;
        const char* backup;
        std::function<void(int)> set;  // the value the files hold, in memory
        std::function<int()> save;
    };
    // A User 1 gain near the start of the record, the brightness in its
    // middle, the checksum near its end: a file torn at a cut shows.
    const auto set_user_settings = [](int v) {
        setting_SetVexUserEQBandGain(0, 12 + v, 0);
        setting_SetDisplayBrightness(v, 0);
    };
    // The system settings last: they are saved in factory mode, which refuses
    // the user settings' saves.
    const Save saves[] = {
        {"the settings save", kMain, kBackup, set_user_settings, setting_SaveUserSetting},
        {"the fault-time save", kMain, kBackup, set_user_settings, save_from_fault_handler},
        {"the system settings save", kSystem, kSystemBackup, [](int v) { setting_SetSystemFactoryVolumeAdjust(v); },
         setting_SaveSystemSetting},
    };
    const char* const folders[] = {"/nand1", "/nand1/System", "/nand2/System"};
    const auto temporaries = [&] {
        std::map<std::string, off_t> all;
        for (const char* folder : folders)
            for (const auto& [name, bytes] : save_temporaries(root, folder))
                all[name] = bytes;
        return all;
    };
    // Without the listening history (a small user partition), whose files
    // the settings save writes first, each cut falls in a settings file.
    root.write("/proc/kq_partitions", "/nand2 4096 1000000 500000\n");
    ASSERT_EQ(ai_audio_is_enabled(), 0);
    setting_Initialize();
    setting_FirstBootEnd();
    for (const Save& s : saves) {
        // Every save runs in a child (the fault-time save ends its process).
        if (s.main == kSystem)
            captured_stdout([] { setting_SetupFactoryMode(); });
        s.set(4);
        ASSERT_EQ(in_child(s.save), 0) << s.name;
        const std::string old_main = root.read(s.main);
        const std::string old_backup = root.read(s.backup);
        s.set(8);
        // The new files; the next save overwrites them with the old ones.
        ASSERT_EQ(in_child(s.save), 0) << s.name;
        const std::string new_main = root.read(s.main);
        const std::string new_backup = root.read(s.backup);
        EXPECT_TRUE(new_main != old_main) << s.name;
        EXPECT_TRUE(new_backup != old_backup) << s.name << ": the backup is written too";
        for (bool main_writable : {true, false}) {
            for (int cut : {0, 1, 5000, kFileSize / 2, kFileSize - 1, kFileSize}) {
                const std::string name = std::string(s.name) + (main_writable ? "" : ", main file unwritable") +
                                         ", cut after " + std::to_string(cut);
                ::rmdir(root.host(s.main).c_str());
                root.write(s.main, old_main);
                root.write(s.backup, old_backup);
                if (!main_writable) {
                    ASSERT_EQ(::unlink(root.host(s.main).c_str()), 0);
                    root.make_dir(s.main);
                }
                const int signal = save_cut_after(static_cast<rlim_t>(cut), s.save);
                const std::string main_now = main_writable ? root.read(s.main) : std::string();
                const std::string backup_now = root.read(s.backup);
                if (cut < kFileSize) {
                    EXPECT_EQ(signal, SIGXFSZ) << name;
                    // The file being written when the cut came: a temporary file beside it.
                    const char* written = main_writable ? s.main : s.backup;
                    const std::map<std::string, off_t> left = temporaries();
                    EXPECT_EQ(left.size(), 1u) << name;
                    for (const auto& [left_name, left_bytes] : left) {
                        EXPECT_EQ(left_name.rfind("." + name_of(written) + ".save-", 0), 0u) << name << ": " << left_name;
                        EXPECT_EQ(left_bytes, cut) << name;
                    }
                } else {
                    EXPECT_EQ(signal, 0) << name << ": not cut";
                    EXPECT_TRUE(backup_now == new_backup) << name;
                    if (main_writable) {
                        EXPECT_TRUE(main_now == new_main) << name;
                    }
                    EXPECT_TRUE(temporaries().empty()) << name;
                }
                if (main_writable) {
                    EXPECT_TRUE(main_now == old_main || main_now == new_main) << name << ": the main file is whole";
                }
                EXPECT_TRUE(backup_now == old_backup || backup_now == new_backup) << name << ": the backup is whole";
                // The next start removes the leftover, and the save's values stay those in memory.
                captured_stdout([] { setting_LoadUserSetting(); });
                EXPECT_TRUE(temporaries().empty()) << name;
                s.set(8);
            }
        }
        ASSERT_EQ(::rmdir(root.host(s.main).c_str()), 0);
        root.write(s.main, old_main);
    }
}

TEST_F(SettingsStoreTest, SystemSettingsTrimBackupAndFactoryMode)
{
    auto trim_file = [](int trim) {
        std::string f(kFileSize, '\0');
        put_le(f, 0, 4, trim);
        return f;
    };
    struct Case {
        const char* name;
        int main;           // -1: no file
        int backup;         // -1: no file
        int trim;
        int coefficient;
        const char* printed;
    } cases[] = {
        {"trim 99", 99, 100, 99, -2047, "setting_SetSystemFactoryVolumeAdjust:sVolumeAdjustCoef=-2047, adjust=99\n"},
        {"trim 101", 101, 100, 101, 2047, "setting_SetSystemFactoryVolumeAdjust:sVolumeAdjustCoef=2047, adjust=101\n"},
        {"trim 100", 100, -1, 100, 0, "setting_SetSystemFactoryVolumeAdjust:sVolumeAdjustCoef=0, adjust=100\n"},
        {"trim 0 takes the backup", 0, 150, 150, 1998, "setting_SetSystemFactoryVolumeAdjust:sVolumeAdjustCoef=1998, adjust=150\n"},
        {"backup trim 0 is 100", 0, 0, 100, 0, "setting_SetSystemFactoryVolumeAdjust:sVolumeAdjustCoef=0, adjust=100\n"},
        {"no backup is 100", 250, -1, 100, 0, "setting_SetSystemFactoryVolumeAdjust:sVolumeAdjustCoef=0, adjust=100\n"},
        {"bad backup keeps the trim", 0, 300, 100, 0, "[setting_SetSystemFactoryVolumeAdjust] invalid argument 300 (max 201)\n"},
    };
    for (const Case& c : cases) {
        ::unlink(root.host(kSystem).c_str());
        ::unlink(root.host(kSystemBackup).c_str());
        if (c.main >= 0)
            root.write(kSystem, trim_file(c.main));
        if (c.backup >= 0)
            root.write(kSystemBackup, trim_file(c.backup));
        setting_SetSystemFactoryVolumeAdjust(100);
        EXPECT_EQ(captured_stdout([] { setting_LoadSystemSetting(); }), c.printed) << c.name;
        EXPECT_EQ(setting_GetSystemFactoryVolumeAdjust(), c.trim) << c.name;
        EXPECT_EQ(setting_GetVolumeAdjustCoef(), c.coefficient) << c.name;
        EXPECT_EQ(setting_IsFactoryMode(), 0) << c.name;
    }
    EXPECT_EQ(setting_GetSystemFactoryVolumeDivBit(), 11);

    // The factory marker file selects factory mode; so does a missing system settings file.
    root.write("/nand2/factorymode.sh", "");
    setting_LoadSystemSetting();
    EXPECT_EQ(setting_IsFactoryMode(), 1);
    ::unlink(root.host("/nand2/factorymode.sh").c_str());
    ::unlink(root.host(kSystem).c_str());
    setting_LoadSystemSetting();
    EXPECT_EQ(setting_IsFactoryMode(), 1);
    EXPECT_EQ(setting_GetSystemFactoryVolumeAdjust(), 100);
}

TEST_F(SettingsStoreTest, FactoryModeRaisesTheVolumesAndSwitchesTheMenus)
{
    setting_Initialize();
    set_state_headphone_connection(1);
    OpenCodec codec;
    ASSERT_TRUE(codec.ok());
    HP_VOLOffset = -40;
    keys.sent();
    setting_SetupFactoryMode();
    EXPECT_EQ(setting_IsFactoryMode(), 1);
    EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), 140);
    EXPECT_EQ(setting_GetEtcBalanceVolumeLevel(), 140);
    EXPECT_EQ(keys.sent(), std::vector<std::string>{"F12"});
    setting_control_Set_CurrStep(0);
    EXPECT_EQ(setting_control_Get_CurrentLevel(0), 5);
    EXPECT_EQ(setting_control_GotoNextStep(4), 15) << "the factory menus";
    // Headphone mode 1 (no offset) and the full level reach the chip: register 255.
    std::vector<BoardLogEntry> mixer = read_mixer_log(root);
    ASSERT_GE(mixer.size(), 2u);
    EXPECT_EQ(board_log_text(mixer[mixer.size() - 2]), "Headphone Left Volume=255");
    EXPECT_EQ(board_log_text(mixer.back()), "Headphone Right Volume=255");
    EXPECT_EQ(settingGetAIVolumeOnOff(), 0) << "no AI features in factory mode";
}

TEST_F(SettingsStoreTest, SystemSettingsAreWrittenOnlyInFactoryMode)
{
    root.write(kSystemBackup, std::string(kFileSize, '\0'));
    setting_SetSystemFactoryVolumeAdjust(120);
    EXPECT_EQ(setting_SaveSystemSetting(), 0);
    EXPECT_FALSE(root.exists(kSystem)) << "outside factory mode";

    // A missing backup enters factory mode; both copies are then written.
    ::unlink(root.host(kSystemBackup).c_str());
    EXPECT_EQ(setting_SaveSystemSetting(), 0);
    EXPECT_EQ(setting_IsFactoryMode(), 1);
    for (const char* path : {kSystem, kSystemBackup}) {
        std::string f = root.read(path);
        ASSERT_EQ(f.size(), static_cast<size_t>(kFileSize)) << path;
        EXPECT_EQ(get_le(f, 0, 4), 120);
        EXPECT_EQ(f.find_first_not_of('\0', 4), std::string::npos);
    }

    // A main file that cannot be written is reported; the backup takes the
    // trim all the same, and the next start reads it there.
    ::unlink(root.host(kSystem).c_str());
    root.make_dir(kSystem);
    setting_SetSystemFactoryVolumeAdjust(130);
    std::string out = captured_stdout([] { EXPECT_EQ(setting_SaveSystemSetting(), -1); });
    EXPECT_EQ(out, "[setting_SaveSystemSetting] ERROR - cannot write /nand1/system_setting.cfg!\n");
    EXPECT_EQ(get_le(root.read(kSystemBackup), 0, 4), 130);
    setting_SetSystemFactoryVolumeAdjust(100);
    captured_stdout([] { setting_LoadSystemSetting(); });
    EXPECT_EQ(setting_GetSystemFactoryVolumeAdjust(), 130);

    // A backup that cannot be written: the main file takes the trim, and the save still failed.
    captured_stdout([] { setting_SetupFactoryMode(); });
    ASSERT_EQ(::rmdir(root.host(kSystem).c_str()), 0);
    ASSERT_EQ(::unlink(root.host(kSystemBackup).c_str()), 0);
    root.make_dir(kSystemBackup);
    setting_SetSystemFactoryVolumeAdjust(140);
    out = captured_stdout([] { EXPECT_EQ(setting_SaveSystemSetting(), -1); });
    EXPECT_EQ(out, "[setting_SaveSystemSetting] ERROR - cannot write /nand1/system_setting.cfg.bk!\n");
    EXPECT_EQ(get_le(root.read(kSystem), 0, 4), 140);
}

// A setting stored on another thread while the save copies the record (the
// UI tick changing the balance or an EQ gain): both files' checksum is that
// of the values they hold, so the next start takes them.
TEST_F(SettingsStoreTest, ASettingChangedThroughoutASaveLeavesFilesWhoseChecksumIsTheirs)
{
    for (int round = 0; round < 5; ++round) {
        int pan = 0;
        EXPECT_EQ(save_settings_beside(root, [&] { setting_SetSystemPan(pan++ % 21, 0); }, true), 0);
        for (const char* path : {kMain, kBackup}) {
            const std::string file = root.read(path);
            ASSERT_EQ(file.size(), static_cast<size_t>(kFileSize)) << path;
            std::string summed = file;
            fix_checksum(summed);
            EXPECT_EQ(field(file, kChecksum), field(summed, kChecksum))
                << path << ", round " << round << ": the pan saved is " << field(file, kPan);
        }
    }
}
