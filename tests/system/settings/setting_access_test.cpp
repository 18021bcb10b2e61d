/*
 * Checks the settings setters and getters end to end: what a setter answers, what its getter reads
 * back, and which keys, DSP loads, control requests, mixer writes, messages and timers it causes.
 * The fixture sets up a device root with the board files and puts the settings record back to its
 * defaults in SetUp, which some table-driven tests call again for each row. Several observers
 * gather events over time, so a test clears them, marks them or remembers a log's length before
 * the call it examines. The tests at the end work on the global hook record instead: they replace
 * it, watch the effect and register the usual hooks again.
 */
#include "system/settings/setting.h"

#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/browse/plist_shuffle.h"
#include "library/db/file_db.h"
#include "playback/engine/ai_audio.h"
#include "playback/output/gapless_queue.h"
#include "playback/output/pcm_process.h"
#include "playback/output/vexaura.h"
#include "system/base/char_encoding.h"
#include "system/hal/hal_codec.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_display.h"
#include "system/scenario/scn_hooks.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting_menu.h"
#include "system/settings/setting_record.h"
#include "tests/support/stand_in_movie.h"
#include "tests/support/ui_keys.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/codec_mixer.h"
#include "tests/support/device_root.h"
#include "tests/support/dsp_watch.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"
#include "tests/support/scenario_messages.h"
#include "tools/file_db_fill.h"
#include "tools/play_list_of_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// The bound printed as "max" does not mean the same in each setter. For most rows it is the first
// refused value, as in brightness 10 with max 10, while the two volume setters print the last
// accepted one: 140 is stored and 141 is refused with max 140.
std::string invalid(const char* setter, int value, int bound)
{
    return "[" + std::string(setter) + "] invalid argument " + std::to_string(value) + " (max " +
           std::to_string(bound) + ")\n";
}

// Rows of the system menu in use, as the movie walks to it.
int system_menu_rows()
{
    // The menu is walked statefully: back to step 0, count the top level's rows, then enter the
    // last of them (top - 1). The answer of that last step is taken as the number of rows in the
    // system menu, so the calls cannot be reordered.
    setting_control_Set_CurrStep(0);
    int top = setting_control_Get_CurrentLevel(0);
    return setting_control_GotoNextStep(top - 1);
}

// A preset list rebuilt for another count than the present one, so that a
// rebuild by the setter shows.
void forget_preset_list()
{
    // With a count of 4 the list is built for 6, with another count it is built for 4, and the old
    // count is then put back with apply 0, which does not rebuild. The list and the count now
    // disagree until a setter rebuilds the list, and rebuilt_preset_users answers -1 for as long
    // as they do.
    int count = setting_GetUserPresetNum();
    setting_SetUserPresetNum(count == 4 ? 6 : 4, 0);
    setting_control_SetUIVexauraPresetMenu();
    setting_SetUserPresetNum(count, 0);
}

// User presets shown before "Normal" in the runtime preset list; -1 when the
// list was not rebuilt for the present count.
int rebuilt_preset_users(StandInMovie& movie)
{
    // Enters the first row of the top level and has the menu send its texts to the movie, so the
    // check reads what the user interface would be given and not an internal table.
    setting_control_Set_CurrStep(0);
    setting_control_Get_CurrentLevel(0);
    setting_control_GotoNextStep(0);
    setting_control_Get_String("rows", "values");
    Calls sent = movie.variables_set();
    if (sent.empty())
        return -1;
    const std::string& rows = sent[0];
    size_t normal = rows.find("|Normal|");
    if (normal == std::string::npos)
        return -1;
    // Each entry before "Normal" ends in one bar, and the + 1 takes in the bar at the head of the
    // match. Four user presets followed by "|Normal|" therefore count as 4.
    int users = static_cast<int>(std::count(rows.begin(), rows.begin() + static_cast<long>(normal) + 1, '|'));
    // A list built for 6 while the setting says 4 gives -1, which the caller treats as no rebuild.
    return users == setting_GetUserPresetNum() ? users : -1;
}

// The member order matters, because members are constructed in the order they are declared: root
// has to exist before keys is built on it, and movie refers to an object that keys owns.
class SettingsAccessTest : public testing::Test {
protected:
    DeviceRoot root;
    OpenCodec codec;
    UiKeyWatch keys{root};
    StandInMovie& movie = keys.movie();

    // The keys the setters sent to the movie ("key F12").
    Calls calls()
    {
        // Reading keys.sent() also empties it, which is what clear_calls relies on. A second
        // calls() in a row therefore shows just the keys sent since the first.
        Calls out;
        for (const std::string& key : keys.sent())
            out.push_back("key " + key);
        return out;
    }
    void clear_calls()
    {
        keys.sent();
    }

    // Runs before each fixture test and is also called directly by tests that need fresh defaults
    // for a table row. It therefore has to work repeatedly on the same device root.
    void SetUp() override
    {
        // A user partition large enough for the AI features.
        root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000\n");
        // The reboot node serves as the sign that the board files are already in place, so a
        // repeated SetUp on the same root skips the installation.
        if (!root.exists("/sys/kq_touch/reboot")) {
            ASSERT_TRUE(install_board_files(root));
        }
        SCN_Message_Queue_Init();
        // Mode 10 stands for neither music nor video here; rows that need those use modes 0 and 1.
        // A headphone state of -1 means that the connection is not known yet.
        set_state_mode(10);
        set_state_headphone_connection(-1);
        set_state_adapter(2);
        // Fields without a default start at zero, as in a fresh process.
        std::memset(&user_setting, 0, sizeof user_setting);
        // Has to follow the memset, which would otherwise wipe the defaults written here. The keys
        // this may send are dropped by the next call, so a test starts with an empty record of
        // them.
        setting_Initialize();
        clear_calls();
    }
};

}  // namespace

// (value, apply) -> result, stored value, pushes made, line printed. The
// play list is empty here, so the rows that reach it show no push; what it
// does with them is seen in PlayListFollowsItsSettings.
TEST_F(SettingsAccessTest, RangeTableOfTheSetters)
{
    // A new row has to list its pushes in the order the loop gathers them: keys, DSP, control
    // requests, mixer writes, messages, sleep timer, system menu, preset list. "preset changed",
    // for instance, names the DSP entries before the mixer ones, whatever order the setter used.
    struct Case {
        const char* name;
        int (*set)(int, int);
        int (*get)();
        int value;
        // What apply does depends on the setter. Mostly 0 stores without acting, but optical
        // output acts even then and silence removal does not store at all. For the display
        // language and the preset, 1 acts on a change and 2 acts on an unchanged value too. Preset
        // apply 3 also needs a change, and apply 4 stores 20 with no push.
        int apply;
        // Kept apart from stored because the two can differ: repeat 0 is stored as 0 but answered
        // with 1, and optical output 1 is stored as 1 but answered with 0. A refused value is
        // answered with -1 by some setters and with 0 by others, and the getter then still shows
        // the default.
        int result;
        int stored;
        Calls pushes;
        std::string printed;
        int mode = 10;  // application mode while the setter runs
    } cases[] = {
        {"play time in range", setting_SetDisplayPlayTime, setting_GetDisplayPlayTime, 2, 1, 2, 2, {}, ""},
        {"play time 3", setting_SetDisplayPlayTime, setting_GetDisplayPlayTime, 3, 1, -1, 0, {}, invalid("setting_SetDisplayPlayTime", 3, 3)},
        {"brightness changed", setting_SetDisplayBrightness, setting_GetDisplayBrightness, 7, 1, 7, 7, {}, ""},
        {"brightness unchanged", setting_SetDisplayBrightness, setting_GetDisplayBrightness, 4, 1, 4, 4, {}, ""},
        {"brightness stored only", setting_SetDisplayBrightness, setting_GetDisplayBrightness, 7, 0, 7, 7, {}, ""},
        {"brightness 10", setting_SetDisplayBrightness, setting_GetDisplayBrightness, 10, 1, -1, 4, {}, invalid("setting_SetDisplayBrightness", 10, 10)},
        {"screen auto-off", setting_SetDisplayLCDAutoOff, setting_GetDisplayLCDAutoOff, 6, 1, 6, 6, {}, ""},
        {"screen auto-off 7", setting_SetDisplayLCDAutoOff, setting_GetDisplayLCDAutoOff, 7, 1, -1, 3, {}, invalid("setting_SetDisplayLCDAutoOff", 7, 7)},
        {"auto power-off", setting_SetTimerAutoOff, setting_GetTimerAutoOff, 8, 1, 8, 8, {}, ""},
        {"auto power-off stored only", setting_SetTimerAutoOff, setting_GetTimerAutoOff, 0, 0, 0, 0, {}, ""},
        {"auto power-off 9", setting_SetTimerAutoOff, setting_GetTimerAutoOff, 9, 1, -1, 3, {}, invalid("setting_SetTimerAutoOff", 9, 9)},
        {"sleep timer", setting_SetTimerSleep, setting_GetTimerSleep, 12, 1, 12, 12, {"sleep timer 7200000 ms"}, ""},
        {"sleep timer 13", setting_SetTimerSleep, setting_GetTimerSleep, 13, 1, -1, 0, {}, ""},
        {"alarm duration 7", setting_SetTimerDuration, setting_GetTimerAlarmDuration, 7, 1, -1, 0, {}, ""},
        {"alarm repeat", setting_SetTimerRepeat, setting_GetTimerAlarmRepeat, 1, 1, 1, 1, {}, ""},
        {"24-hour clock 2", setting_SetTimer24HourDisplay, setting_GetTimer24HourDisplay, 2, 1, -1, 0, {}, ""},
        {"show song change 2", setting_SetNextSongScreen, setting_GetNextSongScreen, 2, 1, 0, 0, {}, ""},
        {"show song change", setting_SetNextSongScreen, setting_GetNextSongScreen, 1, 1, 1, 1, {}, ""},
        {"rotation hold 2", setting_SetRotationHold, setting_GetRotationHold, 2, 1, -1, 1, {}, ""},
        {"player skin large", setting_SetPlayerSkinType, setting_GetPlayerSkinType, 1000, 1, 1000, 1000, {}, ""},
        {"player skin negative", setting_SetPlayerSkinType, setting_GetPlayerSkinType, -1, 1, -1, 0, {}, ""},
        {"level meter negative", setting_SetLevelmeterType, setting_GetLevelmeterType, -1, 1, 0, 1, {}, ""},
        {"skip interval 8", setting_SetMusicSkipLength, setting_GetMusicSkipLength, 8, 1, -1, 0, {}, invalid("setting_SetMusicSkipLength", 8, 8)},
        {"skip interval negative", setting_SetMusicSkipLength, setting_GetMusicSkipLength, -1, 1, -1, 0, {}, invalid("setting_SetMusicSkipLength", -1, 8)},
        {"skip interval", setting_SetMusicSkipLength, setting_GetMusicSkipLength, 7, 1, 7, 7, {}, ""},
        {"seek interval 5", setting_SetMusicScanSpeed, setting_GetMusicScanSpeed, 5, 1, -1, 0, {}, invalid("setting_SetMusicScanSpeed", 5, 5)},
        {"resume off without apply", setting_SetMusicResume, setting_GetMusicResume, 0, 0, 0, 0, {}, ""},
        {"resume on", setting_SetMusicResume, setting_GetMusicResume, 1, 1, 1, 1, {}, ""},
        {"resume 2", setting_SetMusicResume, setting_GetMusicResume, 2, 1, -1, 1, {}, invalid("setting_SetMusicResume", 2, 2)},
        {"repeat off answers 1", setting_SetMusicRepeat, setting_GetMusicRepeat, 0, 1, 1, 0, {}, ""},
        {"repeat 2", setting_SetMusicRepeat, setting_GetMusicRepeat, 2, 1, -1, 1, {}, invalid("setting_SetMusicRepeat", 2, 2)},
        {"shuffle outside music", setting_SetMusicShuffle, setting_GetMusicShuffle, 1, 1, 1, 1, {}, ""},
        {"shuffle in music mode", setting_SetMusicShuffle, setting_GetMusicShuffle, 1, 1, 1, 1, {}, "", 0},
        {"shuffle in music mode, apply 2", setting_SetMusicShuffle, setting_GetMusicShuffle, 1, 2, 1, 1, {}, "", 0},
        {"shuffle 2", setting_SetMusicShuffle, setting_GetMusicShuffle, 2, 1, -1, 0, {}, invalid("setting_SetMusicShuffle", 2, 2)},
        {"play scope in music mode", setting_SetMusicBoundary, setting_GetMusicBoundary, 2, 1, 2, 2,
         {}, "", 0},
        {"play scope 1 keeps the list", setting_SetMusicBoundary, setting_GetMusicBoundary, 1, 1, 1, 1, {}, "", 0},
        {"play scope outside music", setting_SetMusicBoundary, setting_GetMusicBoundary, 2, 1, 2, 2, {}, ""},
        {"play scope stored only", setting_SetMusicBoundary, setting_GetMusicBoundary, 2, 0, 2, 2, {}, "", 0},
        {"play scope 3", setting_SetMusicBoundary, setting_GetMusicBoundary, 3, 1, -1, 0, {}, invalid("setting_SetMusicBoundary", 3, 3)},
        {"music dynamic list 2", setting_SetMusicDPLOn, setting_GetMusicDPLOn, 2, 1, -1, 0, {}, invalid("setting_SetMusicDPLOn", 2, 2)},
        {"video scope in video mode", setting_SetVideoBoundary, setting_GetVideoBoundary, 0, 1, 0, 0, {}, "", 1},
        {"video scope 3", setting_SetVideoBoundary, setting_GetVideoBoundary, 3, 1, -1, 2, {}, invalid("setting_SetVideoBoundary", 3, 3)},
        {"video dynamic list 2", setting_SetVideoDPLOn, setting_GetVideoDPLOn, 2, 1, -1, 0, {}, invalid("setting_SetVideoDPLOn", 2, 2)},
        {"remove silence", setting_SetMusicSilenceDelete, setting_GetMusicSilenceDelete, 0, 1, 0, 0, {}, ""},
        {"remove silence without apply stores nothing", setting_SetMusicSilenceDelete, setting_GetMusicSilenceDelete, 0, 0, 0, 1, {}, ""},
        {"DAC filter", setting_SetDACDigitalFilter, setting_GetDACDigitalFilter, 5, 1, 5, 5, {"mixer Headphone Left Volume", "mixer Headphone Right Volume"}, ""},
        {"DAC filter 6", setting_SetDACDigitalFilter, setting_GetDACDigitalFilter, 6, 1, -1, 0, {}, ""},
        {"multi button 7", setting_SetSystemQuickButton, setting_GetSystemQuickButton, 7, 1, 0, 0, {}, ""},
        {"multi button", setting_SetSystemQuickButton, setting_GetSystemQuickButton, 3, 1, 3, 3, {}, ""},
        {"button lock 4", setting_SetSystemCtrlHoldState, setting_GetSystemCtrlHoldState, 4, 1, -1, 3, {}, invalid("setting_SetSystemCtrlHoldState", 4, 4)},
        {"locked screen 2", setting_SetSystemTouchScreenHold, setting_GetSystemTouchScreenHold, 2, 1, 0, 0, {}, ""},
        {"multi wheel 6", setting_SetSystemMultiWheelMode, setting_GetSystemMultiWheelMode, 6, 1, 0, 1, {}, ""},
        {"multi wheel", setting_SetSystemMultiWheelMode, setting_GetSystemMultiWheelMode, 5, 1, 5, 5, {}, ""},
        {"pan", setting_SetSystemPan, setting_GetSystemPan, 20, 1, 20, 20, {"mixer Headphone Left Volume", "mixer Headphone Right Volume"}, ""},
        {"pan 21", setting_SetSystemPan, setting_GetSystemPan, 21, 1, -1, 10, {}, invalid("setting_SetSystemPan", 21, 21)},
        {"USB mode", setting_SetSystemUSBMode, setting_GetSystemUSBMode, 1, 1, 1, 1, {"ioctl 98 2000"}, ""},
        {"USB mode stored only", setting_SetSystemUSBMode, setting_GetSystemUSBMode, 1, 0, 1, 1, {}, ""},
        {"USB mode 2", setting_SetSystemUSBMode, setting_GetSystemUSBMode, 2, 1, -1, 0, {}, ""},
        {"USB DAC power 2", setting_SetSystemUsbDacPower, setting_GetSystemUsbDacPower, 2, 1, 0, 0, {}, ""},
        {"USB DAC power, apply 2", setting_SetSystemUsbDacPower, setting_GetSystemUsbDacPower, 1, 2, 1, 1, {}, ""},
        {"USB DAC power, apply 1", setting_SetSystemUsbDacPower, setting_GetSystemUsbDacPower, 1, 1, 1, 1, {"ioctl 98 2000"}, ""},
        {"optical output always applies", setting_SetSystemOpticalOutput, setting_GetSystemOpticalOutput, 1, 0, 0, 1,
         {"ioctl 77 1"}, ""},
        {"optical output 2", setting_SetSystemOpticalOutput, setting_GetSystemOpticalOutput, 2, 1, 0, 0, {}, ""},
        {"region EU", setting_SetSystemRegion, setting_GetSystemRegion, 1, 1, 1, 1, {"system menu 13 rows"}, ""},
        {"region outside EU", setting_SetSystemRegion, setting_GetSystemRegion, 0, 1, 0, 0, {}, ""},
        {"region stored only", setting_SetSystemRegion, setting_GetSystemRegion, 1, 0, 1, 1, {}, ""},
        {"region 2", setting_SetSystemRegion, setting_GetSystemRegion, 2, 1, -1, -1, {}, ""},
        {"region -1 is no choice", setting_SetSystemRegion, setting_GetSystemRegion, -1, 1, -1, -1, {}, ""},
        {"hearing protection off", settingSetHearingProtection, settingGetHearingProtection, 1, 0, 1, 1, {"key F6"}, ""},
        {"hearing protection on", settingSetHearingProtection, settingGetHearingProtection, 0, 1, 0, 0, {}, ""},
        {"hearing protection 2", settingSetHearingProtection, settingGetHearingProtection, 2, 1, 0, 0, {}, ""},
        {"headset volume", setting_SetEtcHeadsetVolumeLevel, setting_GetEtcHeadsetVolumeLevel, 140, 1, 140, 140, {"mixer Headphone Left Volume", "mixer Headphone Right Volume"}, ""},
        {"headset volume stored only", setting_SetEtcHeadsetVolumeLevel, setting_GetEtcHeadsetVolumeLevel, 0, 0, 0, 0, {}, ""},
        {"headset volume 141", setting_SetEtcHeadsetVolumeLevel, setting_GetEtcHeadsetVolumeLevel, 141, 1, -1, 50, {}, invalid("setting_SetEtcHeadsetVolumeLevel", 141, 140)},
        {"headset volume negative", setting_SetEtcHeadsetVolumeLevel, setting_GetEtcHeadsetVolumeLevel, -1, 1, -1, 50, {}, invalid("setting_SetEtcHeadsetVolumeLevel", -1, 140)},
        {"balance volume", setting_SetEtcBalanceVolumeLevel, setting_GetEtcBalanceVolumeLevel, 90, 1, 90, 90, {"mixer Headphone Left Volume", "mixer Headphone Right Volume"}, ""},
        {"balance volume 141", setting_SetEtcBalanceVolumeLevel, setting_GetEtcBalanceVolumeLevel, 141, 1, -1, 50, {}, invalid("setting_SetEtcBalanceVolumeLevel", 141, 140)},
        {"display language 18", setting_SetDisplayLanguage, setting_GetDisplayLanguage, 18, 1, -1, 0, {}, ""},
        {"display language stored only", setting_SetDisplayLanguage, setting_GetDisplayLanguage, 5, 0, 5, 5, {}, ""},
        {"display language changed", setting_SetDisplayLanguage, setting_GetDisplayLanguage, 5, 1, 5, 5,
         {"key F12", "message 1 (3)"}, ""},
        {"display language unchanged", setting_SetDisplayLanguage, setting_GetDisplayLanguage, 0, 1, 0, 0, {}, ""},
        {"display language forced", setting_SetDisplayLanguage, setting_GetDisplayLanguage, 0, 2, 0, 0,
         {"key F12", "message 1 (3)"}, ""},
        {"preset changed", setting_SetVexauraIndex, setting_GetVexauraIndex, 20, 1, 20, 20,
         {"dsp levels 10,10,0,0", "dsp coefficients loaded", "mixer Headphone Left Volume", "mixer Headphone Right Volume"}, ""},
        {"preset unchanged", setting_SetVexauraIndex, setting_GetVexauraIndex, 16, 1, 16, 16, {}, ""},
        {"preset forced", setting_SetVexauraIndex, setting_GetVexauraIndex, 16, 2, 16, 16,
         {"dsp levels 0,0,0,0", "dsp coefficients loaded", "mixer Headphone Left Volume", "mixer Headphone Right Volume"}, ""},
        {"preset without the event", setting_SetVexauraIndex, setting_GetVexauraIndex, 20, 3, 20, 20, {"dsp levels 10,10,0,0", "dsp coefficients loaded", "mixer Headphone Left Volume", "mixer Headphone Right Volume"}, ""},
        {"preset unchanged, apply 3", setting_SetVexauraIndex, setting_GetVexauraIndex, 16, 3, 16, 16, {}, ""},
        {"preset, apply 4", setting_SetVexauraIndex, setting_GetVexauraIndex, 20, 4, 20, 20, {}, ""},
        {"preset 66", setting_SetVexauraIndex, setting_GetVexauraIndex, 66, 1, -1, 16, {}, ""},
        {"preset negative", setting_SetVexauraIndex, setting_GetVexauraIndex, -1, 1, -1, 16, {}, ""},
        {"user presets 8", setting_SetUserPresetNum, setting_GetUserPresetNum, 8, 1, 8, 8, {"presets rebuilt for 8"}, ""},
        {"user presets 16 stored only", setting_SetUserPresetNum, setting_GetUserPresetNum, 16, 0, 16, 16, {}, ""},
        {"user presets 5", setting_SetUserPresetNum, setting_GetUserPresetNum, 5, 1, -1, 4, {}, ""},
        {"user presets 2", setting_SetUserPresetNum, setting_GetUserPresetNum, 2, 1, -1, 4, {}, ""},
        {"user presets 18", setting_SetUserPresetNum, setting_GetUserPresetNum, 18, 1, -1, 4, {}, ""},
        {"user presets -4", setting_SetUserPresetNum, setting_GetUserPresetNum, -4, 1, -1, 4, {}, ""},
        {"user-preset choice", setting_SetUserPresetIndex, setting_GetUserPresetIndex, 6, 1, 6, 6, {"presets rebuilt for 16"}, ""},
        {"user-preset choice 7", setting_SetUserPresetIndex, setting_GetUserPresetIndex, 7, 1, -1, 0, {}, ""},
        {"user-preset choice -1", setting_SetUserPresetIndex, setting_GetUserPresetIndex, -1, 1, -1, 0, {}, ""},
        {"AI volume 2", settingSetAIVolumeOnOff, settingGetAIVolumeOnOff, 2, 1, -1, 0, {}, ""},
        {"AI volume", settingSetAIVolumeOnOff, settingGetAIVolumeOnOff, 1, 1, 1, 1, {}, ""},
    };
    // The request log is counted from 0, so a request made while the fixture was set up would
    // appear in the first row, which expects none. Mixer writes made before the loop are skipped
    // instead.
    size_t requests_seen = 0;
    size_t writes_seen = read_mixer_log(root).size();
    for (const Case& c : cases) {
        // Returns the record to its defaults so that rows do not depend on one another. The
        // expected stored value of a refused call is such a default, for example 4 for brightness
        // or 16 for the preset.
        SetUp();
        set_state_mode(c.mode);
        // A sleep timer left running by an earlier row would be reported below as a push of this
        // one.
        SCN_TIMER_disable_timer(SCN_TIMER_SLEEP);
        // Both menu preparations come before the DSP mark and the capture of the output, so that
        // whatever they cause is not taken for the work of the setter.
        int system_rows_before = system_menu_rows();
        forget_preset_list();
        int result = 0;
        // Sets the point from which dsp_seen reports, so DSP traffic from the preparation above is
        // left out.
        dsp_mark();
        // The setter runs inside the capture and hands its answer out through result. Just the
        // text printed during this one call is compared with the row.
        std::string printed = captured_stdout([&] { result = c.set(c.value, c.apply); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(c.get(), c.stored) << c.name;
        Calls pushes;
        for (const std::string& call : calls())
            if (call.rfind("DB_get_", 0) != 0)
                pushes.push_back(call);
        // What reached the effect DSP.
        for (const std::string& seen : dsp_seen())
            pushes.push_back(seen);
        // Requests to the board's control node, as "ioctl <request> <value>".
        std::vector<BoardLogEntry> requests = read_ioctl_log(root);
        // The log grows over the whole test, so entries from requests_seen onwards belong to this
        // row, including those of its SetUp. An entry's text is used when it has one, and its
        // number otherwise.
        for (size_t i = requests_seen; i < requests.size(); ++i)
            pushes.push_back("ioctl " + requests[i].control + " " +
                             (requests[i].value_text.empty() ? std::to_string(requests[i].value) : requests[i].value_text));
        requests_seen = requests.size();
        // Writes that reached the DAC's mixer, as "mixer <element>".
        std::vector<BoardLogEntry> writes = read_mixer_log(root);
        // Names the mixer element and leaves out the value, so a row proves that the volume was
        // written but not which level. The level is computed and compared in the headphone mode
        // test.
        for (size_t i = writes_seen; i < writes.size(); ++i)
            pushes.push_back("mixer " + writes[i].control);
        writes_seen = writes.size();
        for (const std::string& message : take_scenario_messages())
            pushes.push_back(message);
        // What reached the sleep timer and the menu model.
        if (scn_timers[SCN_TIMER_SLEEP].enabled.load())
            pushes.push_back("sleep timer " + std::to_string(scn_timers[SCN_TIMER_SLEEP].interval.load()) + " ms");
        // Reported as a difference because the menu has rows in any case. Region 1 with apply 1
        // brings it to 13 rows, while the same region with apply 0 leaves the count as it was.
        int system_rows = system_menu_rows();
        if (system_rows != system_rows_before)
            pushes.push_back("system menu " + std::to_string(system_rows) + " rows");
        // The -1 for a list that was not rebuilt is filtered out here. For user-preset choice 6
        // the setter stores a count of 16 and rebuilds the list, so the entry reads "presets
        // rebuilt for 16".
        if (int shown = rebuilt_preset_users(movie); shown >= 0)
            pushes.push_back("presets rebuilt for " + std::to_string(shown));
        // The row's own keys were collected before the menus were walked again, so keys sent by
        // that walk are thrown away here.
        clear_calls();
        EXPECT_EQ(pushes, c.pushes) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
    }
}

TEST_F(SettingsAccessTest, BrightnessChangeRelightsTheBacklightAtTheNewLevel)
{
    // Setting 7 puts the digit 8 in the backlight node. The node's content is three bytes, the
    // digit and two NULs, so the expected string is built with an explicit length; without it the
    // comparison text would end at the first NUL.
    EXPECT_EQ(setting_SetDisplayBrightness(7, 1), 7);
    EXPECT_EQ(root.read("/sys/class/leds/lcd-backlight/brightness"), std::string("8\0\0", 3));
    EXPECT_EQ(SCN_DISP_get_brightness_status(), 0);
    // Apply 0 changes the record alone, so the node has to keep the 8 written for the earlier
    // setting.
    EXPECT_EQ(setting_SetDisplayBrightness(2, 0), 2);
    EXPECT_EQ(root.read("/sys/class/leds/lcd-backlight/brightness"), std::string("8\0\0", 3)) << "stored only";
}

TEST_F(SettingsAccessTest, VolumeFollowsTheOutputInUse)
{
    struct Case {
        const char* name;
        int mode, headphone_state, headphone_mode;
        int headset, balance;
    } cases[] = {
        {"USB mode with a headphone", 8, 1, 1, 10, 10},
        {"headphone, mode on", 0, 1, 1, 20, 40},
        {"headphone, mode off", 0, 1, 0, 30, 50},
        {"optical output", 0, 2, 1, 20, 40},
        {"state not known", 0, -1, 0, 30, 50},
        {"nothing connected, mode on", 0, 0, 1, 40, 40},
        {"nothing connected, mode off", 0, 0, 0, 50, 50},
    };
    // The five stored volumes are all different, so the number that comes back tells which field
    // was chosen. USB mode answers 10 for both getters. Otherwise headphone_mode picks the "on" or
    // "off" field, and with nothing connected (state 0) the headset getter answers the balance
    // volume: 40 with the mode on, 50 with it off.
    for (const Case& c : cases) {
        user_setting.usb_volume = 10;
        user_setting.hp_volume_mode_on = 20;
        user_setting.hp_volume_mode_off = 30;
        user_setting.balance_volume_mode_on = 40;
        user_setting.balance_volume_mode_off = 50;
        user_setting.headphone_mode = c.headphone_mode;
        set_state_mode(c.mode);
        set_state_headphone_connection(c.headphone_state);
        EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), c.headset) << c.name;
        EXPECT_EQ(setting_GetEtcBalanceVolumeLevel(), c.balance) << c.name;
    }
}

// Switching the headphone mode limits the volume stored for the mode being entered to 50. The
// limit is lifted just where the region is 0 and the protection is off; in region 1 it holds even
// with the protection stored as off.
TEST_F(SettingsAccessTest, HeadphoneModeChangeLowersTheOtherVolumeUnlessNothingCaps)
{
    struct Case {
        const char* name;
        int region, hearing;
        int expected;
    } cases[] = {
        {"elsewhere, protected", 0, 0, 50},
        {"elsewhere, unprotected", 0, 1, 80},
        {"European Union, unprotected", 1, 1, 50},
    };
    for (const Case& c : cases) {
        SetUp();
        // With a headphone connected, the headset getter and setter work on the headphone volumes.
        // Under the unknown state left by SetUp the test would not say explicitly which output it
        // means.
        set_state_headphone_connection(1);
        setting_SetSystemRegion(c.region, 0);
        settingSetHearingProtection(c.hearing, 0);
        // The sequence is off, store 80, on, then off again. The 80 is put in with apply 0 while
        // the mode is off, and it is the last switch, back to off, that has to lower it.
        setting_SetSystemHeadphoneMode(0, 1);
        setting_SetEtcHeadsetVolumeLevel(80, 0);  // headphone volume, mode off
        setting_SetSystemHeadphoneMode(1, 1);
        // Settings made so far may have sent keys; turning the protection off sends F6 even with
        // apply 0. They are dropped so that the next check sees the F12 of the mode change alone.
        clear_calls();
        // The answer 1 reports success and is not the stored mode, which is read separately as 0.
        EXPECT_EQ(setting_SetSystemHeadphoneMode(0, 1), 1) << c.name;
        EXPECT_EQ(setting_GetSystemHeadphoneMode(), 0);
        EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), c.expected) << c.name;
        EXPECT_EQ(calls(), (Calls{"key F12"})) << c.name;
        // The level reaches the chip with the 4 dB offset of mode 0.
        EXPECT_EQ(HP_VOLOffset.load(), -40);
        // The level is worked out in tenths of a decibel, five to a step, and 255 is the register
        // value for zero. Level 50 gives 250 - 700 - 40 = -490, which is -98 steps and register
        // 157; level 80 gives -340, which is -68 steps and register 187.
        int reg = 255 + (c.expected * 5 - 700 - 40) / 5;
        // The shifts bind tighter than the bitwise or, so the oversampling value lands at bit 9
        // and the filter value at bit 11, above the level in the low bits. Both are read at run
        // time, so the expected word follows whatever they hold.
        int word = reg | dac_OsValue.load() << 9 | nFLTValue.load() << 11;
        std::vector<BoardLogEntry> mixer = read_mixer_log(root);
        // The next check indexes size() - 2, which would wrap round to a huge index on a shorter
        // log, so the test stops here in that case.
        ASSERT_GE(mixer.size(), 2u);
        EXPECT_EQ(board_log_text(mixer[mixer.size() - 2]), "Headphone Left Volume=" + std::to_string(word)) << c.name;
        EXPECT_EQ(board_log_text(mixer.back()), "Headphone Right Volume=" + std::to_string(word)) << c.name;
    }
    clear_calls();
    // The mode is still 0 from the last row. With apply 0 the setter answers 1 and sends F12 just
    // as a real change does, yet the stored mode has to remain 0.
    EXPECT_EQ(setting_SetSystemHeadphoneMode(1, 0), 1);
    EXPECT_EQ(setting_GetSystemHeadphoneMode(), 0) << "apply 0 stores nothing";
    EXPECT_EQ(calls(), Calls{"key F12"});
    EXPECT_EQ(setting_SetSystemHeadphoneMode(2, 1), -1);
    EXPECT_EQ(setting_SetSystemHeadphoneMode(-1, 1), -1);
}

TEST_F(SettingsAccessTest, HearingProtectionReadsOnInTheEuropeanUnion)
{
    // The value is inverted compared with the name: 1 stores the protection as off and 0 as on.
    settingSetHearingProtection(1, 1);
    EXPECT_EQ(settingGetHearingProtection(), 1);
    // Region 1 makes the getter answer 0, protected, although the stored choice is still 1 and no
    // setter for the protection was called in between.
    setting_SetSystemRegion(1, 0);
    EXPECT_EQ(settingGetHearingProtection(), 0);
}

TEST_F(SettingsAccessTest, SilenceRemovalReachesTheOutputOnlyWhenApplied)
{
    // Puts the output's flag at the opposite of the value set below, so that a push shows as a
    // change from 1 to 0.
    KQ_GAPLESS_SET_USE_SILENCE_DELETION(1);
    setting_SetMusicSilenceDelete(0, 0);
    EXPECT_EQ(kq_gapless_get_use_silence_deletion(), 1) << "stored only";
    setting_SetMusicSilenceDelete(0, 1);
    EXPECT_EQ(kq_gapless_get_use_silence_deletion(), 0);
}

TEST_F(SettingsAccessTest, IdleTimerChoicesReloadTheTimersOnlyWhenApplied)
{
    // The interval is remembered because the check below is about it staying the same. Choice 1
    // differs from the default choice 3, so a reload with the new setting would change it.
    const int dim_before = scn_timers[SCN_TIMER_LCD_DIM].interval.load();
    setting_SetDisplayLCDAutoOff(1, 0);
    setting_SetTimerAutoOff(1, 0);
    // Stopping the timers first means that an enabled screen-off timer further down can only come
    // from the setter called with apply 1.
    SCN_POWER_disable_timers();
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_DIM].interval.load(), dim_before) << "stored only";
    setting_SetDisplayLCDAutoOff(1, 1);
    // Choice 1 dims after 5 seconds and switches the screen off after 10, so the dimming comes at
    // half the time. The intervals are in milliseconds; choice 8 of the power-off setting below is
    // 1800000, or 30 minutes.
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_DIM].interval.load(), 5000);
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_OFF].interval.load(), 10000);
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_OFF].enabled.load(), 1);
    setting_SetTimerAutoOff(8, 1);
    EXPECT_EQ(scn_timers[SCN_TIMER_AUTO_POWER_OFF].interval.load(), 1800000);
}

// The low limit of 100 needs three things together: USB mode 1, DAC power 1 and an adapter state
// other than 0. Changing any one of them gives 2000, which the last three rows show one at a time.
TEST_F(SettingsAccessTest, InputCurrentLimitFollowsUsbDacOnBattery)
{
    struct Case {
        int usb_mode, dac_power, adapter;
        const char* limit;
    } cases[] = {
        {1, 1, 1, "100"}, {1, 1, 2, "100"}, {1, 1, 0, "2000"}, {0, 1, 1, "2000"}, {1, 0, 1, "2000"},
    };
    for (const Case& c : cases) {
        // Restores the defaults alone, leaving the board log to grow. The adapter state is not
        // part of the record and is set right after for each row.
        setting_Initialize();
        set_state_adapter(c.adapter);
        // Stored with apply 0 so that it sends no request of its own. The request made by the DAC
        // power setter then has to take both settings into account.
        setting_SetSystemUSBMode(c.usb_mode, 0);
        clear_calls();
        EXPECT_EQ(setting_SetSystemUsbDacPower(c.dac_power, 1), 1);
        EXPECT_EQ(board_log_text(read_ioctl_log(root).back()), std::string("/dev/kq_ioctl 98 ") + c.limit);
        // The limit is the same for both setters, so comparing the last entry alone would not
        // notice a setter that sent nothing. The length shows that exactly one request was added.
        size_t before = read_ioctl_log(root).size();
        setting_SetSystemUSBMode(c.usb_mode, 1);
        ASSERT_EQ(read_ioctl_log(root).size(), before + 1);
        EXPECT_EQ(board_log_text(read_ioctl_log(root).back()), std::string("/dev/kq_ioctl 98 ") + c.limit);
    }
}

TEST_F(SettingsAccessTest, UserPresetEditsReapplyOnlyTheActivePreset)
{
    // Two indexes are in play: this one picks the slot that the edit setters write to, while
    // setting_SetVexauraIndex picks the preset that is heard. An edit reaches the DSP just when
    // both name the same slot.
    EXPECT_EQ(setting_SetVexUserIndex(2), 2);
    EXPECT_EQ(setting_IsVexUserMode(), 1);
    // Slot 2 is not active (Normal is): stored, nothing re-applied.
    dsp_mark();
    EXPECT_EQ(setting_SetVexUserClarity(5, 1), 5);
    EXPECT_EQ(setting_GetVexUserClarity(), 5);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(dsp_seen().empty());

    // Makes the edited slot the active one, with apply 0 so that the change of preset itself loads
    // nothing.
    setting_SetVexauraIndex(2, 0);
    // The rows share one slot and depend on their order. "clarity unchanged" needs the 6 stored by
    // the row before it, and the 7 stored without apply shows up in the levels that the reverb row
    // loads later, "7,0,0,0". Moving a row changes what the others should expect.
    struct Case {
        const char* name;
        // Wrapped as a function without arguments because the setters differ: the band setters
        // take a band number in front of the value and apply.
        std::function<int()> edit;
        int result;
        Calls pushes;
    } cases[] = {
        {"clarity", [] { return setting_SetVexUserClarity(6, 1); }, 6, {"dsp levels 6,0,0,0", "dsp coefficients loaded"}},
        {"clarity unchanged", [] { return setting_SetVexUserClarity(6, 1); }, 6, {}},
        {"clarity stored only", [] { return setting_SetVexUserClarity(7, 0); }, 7, {}},
        {"clarity 11", [] { return setting_SetVexUserClarity(11, 1); }, -1, {}},
        {"MP enhance 2", [] { return setting_SetVexUserMPEnhance(2, 1); }, -1, {}},
        {"stereo enhance", [] { return setting_SetVexUserStereoEnhance(6, 1); }, 6, {}},
        {"stereo enhance 7", [] { return setting_SetVexUserStereoEnhance(7, 1); }, -1, {}},
        {"reverb mode", [] { return setting_SetVexUserReverbMode(8, 1); }, 8, {"dsp levels 7,0,0,0", "dsp coefficients loaded"}},
        {"chorus mode 10", [] { return setting_SetVexUserChorusMode(10, 1); }, -1, {}},
        {"band gain", [] { return setting_SetVexUserEQBandGain(9, 24, 1); }, 24, {}},
        {"band frequency", [] { return setting_SetVexUserEQBandFrequency(0, 2, 1); }, 2, {}},
        {"band width 3", [] { return setting_SetVexUserEQBandWidth(0, 3, 1); }, -1, {}},
        {"band 10", [] { return setting_SetVexUserEQBandGain(10, 12, 1); }, -1, {}},
        {"band -1", [] { return setting_SetVexUserEQBandGain(-1, 12, 1); }, -1, {}},
    };
    for (const Case& c : cases) {
        clear_calls();
        dsp_mark();
        EXPECT_EQ(c.edit(), c.result) << c.name;
        Calls pushes = calls();
        for (const std::string& seen : dsp_seen())
            pushes.push_back(seen);
        EXPECT_EQ(pushes, c.pushes) << c.name;
    }
    EXPECT_EQ(vexaura_IsEQNormal(), 0) << "the band gain reached the equaliser";
    EXPECT_EQ(setting_GetVexUserEQBG(9), 24);
    // The first getter reads the slot being edited and this one the active preset. They agree
    // because slot 2 is both.
    EXPECT_EQ(setting_GetVexauraEQBG(9), 24);
    EXPECT_EQ(setting_GetVexUserEQBF(0), 2);
    // For an index outside the ten bands both families of getters answer -1.
    EXPECT_EQ(setting_GetVexUserEQBW(10), -1);
    EXPECT_EQ(setting_GetVexauraEQBF(-1), -1);
    VexPreset p;
    // The caller supplies the storage and gets the same pointer back, or a null pointer for an
    // index outside 0 to 65. That return value is what allows a field to be read directly from the
    // call further down.
    EXPECT_EQ(setting_GetVexPreset(&p, 2), &p);
    EXPECT_EQ(p.clarity, 7);
    EXPECT_EQ(setting_GetVexPreset(&p, 66), nullptr);
    EXPECT_EQ(setting_GetVexPreset(&p, -1), nullptr);
    EXPECT_EQ(setting_GetVexPreset(&p, 25)->eq_gain[9], 21);  // Rock

    // There are 16 user slots, 0 to 15. Both this call and the one with -1 answer -1, but they
    // differ in effect: 16 is refused and leaves user mode on, while -1 ends user mode. The slot
    // chosen earlier, 2, is kept in both cases.
    EXPECT_EQ(setting_SetVexUserIndex(16), -1);
    EXPECT_EQ(setting_IsVexUserMode(), 1);
    EXPECT_EQ(setting_SetVexUserIndex(-1), -1);
    EXPECT_EQ(setting_IsVexUserMode(), 0);
    EXPECT_EQ(setting_GetVexUserIndex(), 2);
}

TEST_F(SettingsAccessTest, HiddenUserPresetFallsBackToNormal)
{
    // All 16 user presets are shown first, so that preset index 12 is a visible one before the
    // choice below reduces the list.
    setting_SetUserPresetNum(16, 0);
    setting_SetVexauraIndex(12, 0);
    clear_calls();
    dsp_mark();
    // A choice stands for 4 + 2 * choice shown presets: choice 3 shows 10 and choice 6 shows 16.
    // Indexes count from 0, so index 12 is beyond the ten that remain, and the active preset moves
    // to 16, which is Normal.
    EXPECT_EQ(setting_SetUserPresetIndex(3, 1), 3);  // 10 shown: User 13 is hidden
    EXPECT_EQ(setting_GetVexauraIndex(), 16);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(dsp_seen(), (Calls{"dsp levels 0,0,0,0", "dsp coefficients loaded"}));
    // Index 9 is the last of the ten that stay visible, the edge of the rule, so the same choice
    // must leave it active.
    setting_SetVexauraIndex(9, 0);
    clear_calls();
    EXPECT_EQ(setting_SetUserPresetIndex(3, 1), 3);  // User 10 is still shown
    EXPECT_EQ(setting_GetVexauraIndex(), 9);
}

TEST_F(SettingsAccessTest, PresetTextsNeverRunPastTheBuffer)
{
    char buf[200];
    // The filler makes writing too far visible: a byte beyond the size given to the call has to be
    // an 'X' still.
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(setting_GetVexEQFreqData(buf, sizeof buf), 30);
    EXPECT_STREQ(buf,
                 "63|76|92|112|135|164|200|240|290|350|430|520|620|750|910|1100|1300|1600|2000|2400|2900|3500|4200|"
                 "5100|6200|7500|9000|10900|13200|16000");
    std::memset(buf, 'X', sizeof buf);
    // With 10 bytes, three values take 8 characters and a terminator. The next, "|112", would need
    // 13 bytes, so the text stops at a whole value. The answer remains 30, the number of
    // frequencies and not of values written.
    EXPECT_EQ(setting_GetVexEQFreqData(buf, 10), 30);
    EXPECT_STREQ(buf, "63|76|92");
    EXPECT_EQ(buf[10], 'X');

    // The three edits go to user slot 1 and put recognisable values at the first place, at the end
    // of the leading group and in the last band, so a shifted or swapped field shows in the text.
    setting_SetVexUserIndex(1);
    setting_SetVexUserClarity(10, 0);
    setting_SetVexUserChorus(9, 0);
    setting_SetVexUserEQBandGain(9, 24, 0);
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(setting_GetVexUserData(buf, sizeof buf), 1);
    // The text has seven leading values, clarity first and chorus last, followed by gain,
    // frequency choice and width choice for each of ten bands: 7 + 30 = 37. Untouched bands read
    // 12, 1 and 1.
    std::string all = "10|0|0|0|0|0|9";
    for (int b = 0; b < 10; ++b)
        all += b == 9 ? "|24|1|1" : "|12|1|1";
    EXPECT_STREQ(buf, all.c_str());  // all 37 values

    std::memset(buf, 'X', sizeof buf);
    // The full text is 84 characters: 14 for the leading values and 7 for each band. A size of 59
    // therefore has to cut it, and it is also the smallest size accepted, since 58 is answered
    // with -1 below.
    EXPECT_EQ(setting_GetVexUserData(buf, 59), 1);
    // One of the 59 bytes is taken by the terminator. The lines after this check that the text is
    // a true beginning of the full one and that it ends just before a separator, so no number is
    // cut in half.
    EXPECT_LE(std::strlen(buf), 58u);
    EXPECT_EQ(all.compare(0, std::strlen(buf), buf), 0);
    EXPECT_EQ(all[std::strlen(buf)], '|') << "whole values only";
    EXPECT_EQ(buf[59], 'X');
    EXPECT_EQ(setting_GetVexUserData(buf, 58), -1);

    // Each band has three frequencies, and choices 0, 1 and 2 have widths 19, 14 and 9. A band out
    // of range is treated as band 0, so band 10 with choice 1 gives 76. A choice out of range
    // gives the band's first frequency but width 9, so band 3 with choice 3 gives 350 and 9.
    struct Case {
        int band, choice, frequency, width;
    } cases[] = {{0, 0, 63, 19}, {9, 2, 16000, 9}, {4, 1, 750, 14}, {10, 1, 76, 14}, {-1, 2, 92, 9}, {3, 3, 350, 9}, {3, -1, 350, 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(setting_GetVexEQCFValue(c.band, c.choice), c.frequency) << c.band << "/" << c.choice;
        EXPECT_EQ(setting_GetVexEQBWValue(c.band, c.choice), c.width) << c.band << "/" << c.choice;
    }
}

TEST_F(SettingsAccessTest, PlayListFollowsItsSettings)
{
    for (const char* name : {"a", "b"})
        root.write(std::string("/nand2/Music/One/") + name + ".flac", "x");
    root.write("/nand2/Music/Two/c.flac", "x");
    // The files have to be written before the library is built, and the library built before a
    // media list can be made from it.
    ASSERT_EQ(play_list_build_library(), 0);
    set_state_mode(0);
    setting_SetMusicBoundary(0, 0);
    MTPUI_SetCurrentCategory(0);
    // Scope 0 takes in the whole library, so the list holds a, b and c with b as the song that
    // plays.
    ASSERT_EQ(PLIST_make_media_list("/nand2/Music/One/b.flac", 0, 0), 3);
    BRWS_get_played_info(0)->category = 0;
    // The play scope: the playing song's folder tree, the song current.
    EXPECT_EQ(setting_SetMusicBoundary(2, 1), 2);
    // Scope 2 leaves the two songs of folder One. The current index 1 is again b, so the list was
    // narrowed without losing the song.
    EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), 2);
    char path[2048] = "";
    EXPECT_EQ(PLIST_get_current_item(0, nullptr, path, nullptr), 1);
    EXPECT_STREQ(path, "/nand2/Music/One/b.flac");
    // Shuffle switched on: an order that starts with the playing song.
    EXPECT_EQ(setting_SetMusicShuffle(1, 1), 1);
    // With shuffle on, the current number is a position in the shuffle order. Position 0 holds
    // list index 1, so b is still the song that plays.
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
    EXPECT_EQ(MTPUI_GetShuffleList()[0], 1);
    // Without a current item the scope change empties the list.
    UI_DRV_SetCurrentFileNum(-1);
    setting_SetMusicBoundary(0, 1);
    EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), 0);
    // A new display language forgets the saved search.
    std::strcpy(brws_etc_info_p->search_text, "b");
    brws_etc_info_p->search_value = 2;
    // The language differs from the default 0, so apply 1 counts as a change; the text has to end
    // up empty and the value at -1.
    setting_SetDisplayLanguage(1, 1);
    EXPECT_STREQ(brws_etc_info_p->search_text, "");
    EXPECT_EQ(brws_etc_info_p->search_value, -1);
}

TEST_F(SettingsAccessTest, AiSettersFollowThePlayListAndTheGenre)
{
    // AI sound effect: switching on reads the genre of the current track and
    // takes its preset.
    root.install("/nand2/Music/a.flac", mdp_flac_file("setting_genre.flac", 1, 44100, 2, 16));
    // The genre tag goes into the file first, then the database is filled from it, and the track's
    // index found there is used for the media list. The setter below can find the genre only if
    // these steps keep their order.
    ASSERT_EQ(run_tool({"metaflac", "--set-tag=GENRE=Rock", root.host("/nand2/Music/a.flac")}).status, 0);
    ASSERT_EQ(file_db_fill(0, {"/nand2/Music/a.flac"}), 0);
    const int track = DB_info_get_db_index_by_filepath("/nand2/Music/a.flac");
    PLIST_make_media_list("/nand2/Music/a.flac", track, 0);
    const int rock = ai_vexaura_get_preset_index("Rock", nullptr);
    // If Rock led to the preset already active, the checks below could not tell a switch from no
    // action, so the test stops here.
    ASSERT_NE(rock, setting_GetVexauraIndex());
    const int before = setting_GetVexauraIndex();
    EXPECT_EQ(settingSetAIVexauraOnOff(1, 1), 1);
    EXPECT_EQ(settingGetAIVexauraOnOff(), 1);
    EXPECT_EQ(setting_GetVexauraIndex(), rock);
    // Puts the old preset back without applying it. A second switch-on with apply 1 has to leave
    // it alone, while apply 2 reads the genre again and returns to the Rock preset.
    setting_SetVexauraIndex(before, 0);
    EXPECT_EQ(settingSetAIVexauraOnOff(1, 1), 1);
    EXPECT_EQ(setting_GetVexauraIndex(), before) << "already on: the genre is not read";
    EXPECT_EQ(settingSetAIVexauraOnOff(1, 2), 1);
    EXPECT_EQ(setting_GetVexauraIndex(), rock);
    FDB_destroy();
    EXPECT_EQ(settingSetAIVexauraOnOff(0, 1), 0);
    EXPECT_EQ(settingSetAIVexauraOnOff(2, 1), -1);

    // AI shuffle: outside music the ordinary shuffle follows; in music the
    // play list switches first, keeping its playing item.
    for (const char* name : {"1", "2", "3"})
        root.write(std::string("/nand2/Shuffle/") + name + ".flac", "x");
    ASSERT_EQ(play_list_build_library(), 0);
    ASSERT_EQ(play_list_of_files({"/nand2/Shuffle/1.flac", "/nand2/Shuffle/2.flac", "/nand2/Shuffle/3.flac"}), 3);
    // Stages a shuffled list: the order, its length, and the position that is playing. The playing
    // item is order[position], so position 0 in {2, 0, 1} is list item 2. The order is copied into
    // the play list's own array and has to fit there.
    const auto playing_at = [](int position, std::vector<int32_t> order) {
        std::copy(order.begin(), order.end(), MTPUI_GetShuffleList());
        MTPUI_SetTotalShuffleNum(static_cast<int>(order.size()));
        UI_DRV_SetCurrentFileNum(position);
    };
    clear_calls();
    // Still in mode 10 from SetUp, so the ordinary shuffle setting is expected to follow. A second
    // call with the same value is answered with 0 instead of the stored value.
    EXPECT_EQ(settingSetAIShuffleOnOff(1, 1), 1);
    EXPECT_EQ(setting_GetMusicShuffle(), 1);
    EXPECT_EQ(settingSetAIShuffleOnOff(1, 1), 0) << "unchanged";
    set_state_mode(0);
    playing_at(0, {2, 0, 1});
    // Position 0 of the order was item 2. With shuffle off the current number is an index into the
    // plain list again, so it has to become 2; leaving it at 0 would jump to another song.
    EXPECT_EQ(settingSetAIShuffleOnOff(0, 1), 0);
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 2) << "the playing item's place in the list";
    EXPECT_EQ(setting_GetMusicShuffle(), 0);
    clear_calls();
    // Even with apply 0 the setter stores the choice and sends F12, but the ordinary shuffle must
    // not move.
    EXPECT_EQ(settingSetAIShuffleOnOff(1, 0), 1);
    EXPECT_EQ(setting_GetMusicShuffle(), 0) << "apply 0 leaves the shuffle";
    EXPECT_EQ(calls(), Calls{"key F12"});

    // Weightings: out of range stores 0; with shuffle on the shuffle is
    // applied again: a new order that starts with the playing item.
    setting_SetMusicShuffle(1, 0);
    playing_at(1, {2, 0, 1});
    clear_calls();
    // The value 9 is stored as 0 and still acted upon. Position 1 in {2, 0, 1} is item 0, so the
    // new order has to begin with 0 and the position return to 0.
    settingSetAIShuffleTime(9, 1);
    EXPECT_EQ(settingGetAIShuffleTime(), 0);
    EXPECT_EQ(calls(), Calls{"key F12"});
    EXPECT_EQ(UI_DRV_GetCurrentFileNum(), 0);
    EXPECT_EQ(MTPUI_GetShuffleList()[0], 0);
    clear_calls();
    // Apply 0 stores the value, and F12 is sent all the same.
    settingSetAIShufflePreferences(2, 0);
    EXPECT_EQ(settingGetAIShufflePreferences(), 2);
    EXPECT_EQ(calls(), Calls{"key F12"});

    // Reset rows: the volume reset forgets the stored gains, the AI reset the whole history.
    ai_audio_set_audio_id_to_db_index(3, 42);
    ai_audio_set_ReplayGain(42, 2.5f);
    float gain = 0;
    // These rows act as commands: 1 carries out the reset, 2 is refused with -1, and the getters
    // answer 0 even after a reset has run.
    EXPECT_EQ(settingSetAIVolumeReset(1), 1);
    EXPECT_NE(ai_audio_get_ReplayGain(42, &gain), 1);
    ai_audio_add_priority(42, 1);  // a play
    ai_audio_add_priority(42, 5);  // a seek
    int priority = 0;
    // The lookup has to succeed before the reset and after it. What the reset changes is the
    // value, which goes back to 0 while the entry can still be found.
    ASSERT_EQ(ai_auido_get_priority(42, &priority), 1);
    EXPECT_NE(priority, 0);
    EXPECT_EQ(settingSetAIReset(1), 1);
    ASSERT_EQ(ai_auido_get_priority(42, &priority), 1);
    EXPECT_EQ(priority, 0);
    EXPECT_EQ(settingSetAIReset(0), 1);
    EXPECT_EQ(settingSetAIVolumeReset(2), -1);
    EXPECT_EQ(settingGetAIVolumeReset(), 0);
    EXPECT_EQ(settingGetAIReset(), 0);
}

TEST_F(SettingsAccessTest, UiOwnedTextsAndNumbersKeepTheirLimits)
{
    // Texts for the user interface have 17 slots of up to 127 characters, and the user strings
    // below have 10 slots of up to 255. A text one character longer, a bad slot or a null text is
    // refused with -1, while the getters answer a bad slot with a null pointer.
    EXPECT_STREQ(setting_GetEtcUIConfig(0), "00|00");
    EXPECT_EQ(setting_GetEtcUIConfig(17), nullptr);
    EXPECT_EQ(setting_GetEtcUIConfig(-1), nullptr);
    EXPECT_EQ(setting_control_SetEtcUIConfig(16, std::string(127, 'a').c_str()), 1);
    EXPECT_EQ(setting_GetEtcUIConfig(16), std::string(127, 'a'));
    EXPECT_EQ(setting_control_SetEtcUIConfig(16, std::string(128, 'b').c_str()), -1);
    EXPECT_EQ(setting_control_SetEtcUIConfig(17, "x"), -1);
    EXPECT_EQ(setting_control_SetEtcUIConfig(-1, "x"), -1);
    EXPECT_EQ(setting_control_SetEtcUIConfig(0, nullptr), -1);

    EXPECT_EQ(setting_SetEtcUserString(9, std::string(255, 'c').c_str()), 1);
    EXPECT_EQ(setting_GetEtcUserString(9), std::string(255, 'c'));
    EXPECT_EQ(setting_SetEtcUserString(9, std::string(256, 'd').c_str()), -1);
    EXPECT_EQ(setting_SetEtcUserString(10, "x"), -1);
    EXPECT_EQ(setting_GetEtcUserString(-1), nullptr);

    // There are ten number slots, 0 to 9. The setter answers 1 for success and not the number,
    // unlike the main menu setter below, which answers the value it was given.
    EXPECT_EQ(setting_SetEtcUserNumber(9, 1234), 1);
    EXPECT_EQ(setting_GetEtcUserNumber(9), 1234);
    EXPECT_EQ(setting_SetEtcUserNumber(10, 1), -1);
    EXPECT_EQ(setting_SetEtcUserNumber(-1, 1), -1);
    EXPECT_EQ(setting_GetEtcUserNumber(10), -1);
    EXPECT_EQ(setting_GetEtcUserNumber(-1), -1);
    EXPECT_EQ(setting_SetEtcUserMainmenu(77), 77);
    EXPECT_EQ(setting_GetEtcUserMainmenu(), 77);
}

TEST_F(SettingsAccessTest, FixedAnswersAndOneArgumentSetters)
{
    EXPECT_EQ(setting_GetSystemWheelUI(), 1);
    EXPECT_EQ(setting_GetDSDOutFreq(), 1);
    EXPECT_EQ(setting_GetSystemDBUpdate(), 0);
    EXPECT_EQ(setting_GetSystemLoadDefault(), 0);
    EXPECT_EQ(setting_GetFormatDevice(), 0);
    EXPECT_EQ(setting_SetLEDOnOff(0), 0);
    EXPECT_EQ(setting_GetLEDOnOff(), 0);
    setting_SetDBUpdating(1);
    EXPECT_EQ(setting_GetDBUpdating(), 1);
    EXPECT_EQ(setting_SetSystemDBUpdate(0), 0);
    // The message list is read after both calls, so its single entry shows that 1 posts a message
    // and the 0 before it posted none.
    EXPECT_EQ(setting_SetSystemDBUpdate(1), 1);
    EXPECT_EQ(take_scenario_messages(), Calls{"message 1 (4)"});
    // Starts at -1 so that the zeros prove the getter wrote both elements.
    int alarm[2] = {-1, -1};
    setting_GetTimerAlarmTime(alarm);
    EXPECT_EQ(alarm[0], 0);
    EXPECT_EQ(alarm[1], 0);
}

TEST_F(SettingsAccessTest, LongOperationsHoldTheDeviceAndFileActionsExcludeEachOther)
{
    // The screen is switched off first so that the hold has something to change: it has to turn
    // the screen on as well as take the locks.
    set_state_lcd(STATE_LCD_OFF);
    setting_HoldSystemEvent();
    EXPECT_EQ(get_state_hold(), 3);
    EXPECT_EQ(get_state_lcd(), STATE_LCD_ON);
    EXPECT_EQ(get_state_power_wakelock(), 2);
    EXPECT_EQ(get_state_screen_wakelock(), 1);
    EXPECT_EQ(get_state_ums_lock(), 0);
    clear_calls();
    // Stops the idle timers after the hold, so that an enabled screen-off timer at the end shows
    // that the release started it.
    SCN_POWER_disable_timers();
    EXPECT_EQ(setting_ReleaseSystemEvent(), 1);
    EXPECT_EQ(get_state_hold(), 0);
    EXPECT_EQ(get_state_power_wakelock(), 0);
    EXPECT_EQ(get_state_screen_wakelock(), 0);
    EXPECT_EQ(get_state_ums_lock(), 1);
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_OFF].enabled.load(), 1) << "the idle timers restart";

    setting_BlockFileSystemAction();
    // Written by the waiting thread and read by this one, so it has to be atomic.
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        setting_WaitLongProcess();
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A plain expectation and not an assertion: returning here would destroy a thread that has not
    // been joined, which ends the whole program.
    EXPECT_FALSE(waited.load());
    // Has to come before the join, because the waiter returns only once file actions are allowed
    // again and the join would otherwise block for good.
    setting_AllowFileSystemAction();
    waiter.join();
    EXPECT_TRUE(waited.load());
}

// Before the scenario fills the record, a setter still stores and answers;
// each push it would make is one error line and nothing else.
TEST_F(SettingsAccessTest, PushesBeforeRegistrationAreOneErrorLineEach)
{
    // An empty record leaves each hook unset, which is the state in which a push has nothing to
    // call.
    setting_set_hooks({});
    std::string printed = captured_stdout([] {
        EXPECT_EQ(setting_SetDACDigitalFilter(3, 1), 3);
        EXPECT_EQ(setting_SetSystemOpticalOutput(1, 1), 0);
        EXPECT_EQ(setting_SetDisplayBrightness(7, 0), 7);
    });
    // The hook record is global, so it is filled again before the checks; later tests depend on
    // it.
    SCN_HOOKS_register();
    EXPECT_EQ(printed,
              "[push_dac_filter] ERROR - g_setting_hooks.HAL_Set_DAC_FLT_Value is not registered\n"
              "[setting_SetSystemOpticalOutput] ERROR - g_setting_hooks.KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE is not registered\n");
    // The missing hooks stopped the pushes and not the storing, so the new values read back.
    // Brightness was set with apply 0, made no push and so has no line in the output above.
    EXPECT_EQ(setting_GetDACDigitalFilter(), 3);
    EXPECT_EQ(setting_GetSystemOpticalOutput(), 1);
    EXPECT_EQ(setting_GetDisplayBrightness(), 7);
    EXPECT_TRUE(calls().empty());
}

namespace {
// The library rebuilds the settings ask for, through their hook record.
std::vector<int> rebuilds_asked;
// The replacement hook is a plain function pointer, and a lambda that captures cannot become one.
// The hook it passes calls on to is therefore kept at namespace scope, as is the list of options
// it records.
int (*scenario_db_create)(int) = nullptr;
}  // namespace

// Stands outside the fixture and makes its own device root, since it needs the code page tables
// and the default record but none of the key or codec watches.
TEST(SettingsAccessCodePage, DisplayLanguageLoadsItsCodePageWhateverTheApply)
{
    DeviceRoot root;
    ASSERT_TRUE(install_codepage_tables(root));
    setting_Initialize();
    // Works on a copy of the record with one hook exchanged, so the other hooks keep working, and
    // the exchanged one still calls the real rebuild after noting its option.
    setting_hooks hooks = g_setting_hooks;
    scenario_db_create = hooks.SCN_DB_create;
    hooks.SCN_DB_create = [](int option) {
        rebuilds_asked.push_back(option);
        return scenario_db_create(option);
    };
    setting_set_hooks(hooks);
    unsigned short unit[2];
    ASSERT_EQ(CHAR_ENCODING_SetCodePage(0), 0);
    // Byte 0x80 tells the two code pages apart: it stays 0x0080 in ISO 8859-1 and becomes the euro
    // sign, 0x20AC, in CP1252.
    CHAR_ENCODING_LocalToUniCode(unit, "\x80", 1);
    EXPECT_EQ(unit[0], 0x0080);  // ISO 8859-1
    // Apply 0 already changes the code page, though it asks for no rebuild. Going back to language
    // 0 with apply 1 changes the page again and asks for exactly one, with option 3.
    EXPECT_EQ(setting_SetDisplayLanguage(5, 0), 5);
    CHAR_ENCODING_LocalToUniCode(unit, "\x80", 1);
    EXPECT_EQ(unit[0], 0x20AC);  // CP1252
    EXPECT_TRUE(rebuilds_asked.empty()) << "no library rebuild";
    EXPECT_EQ(setting_SetDisplayLanguage(0, 1), 0);
    CHAR_ENCODING_LocalToUniCode(unit, "\x80", 1);
    EXPECT_EQ(unit[0], 0x0080);
    EXPECT_EQ(rebuilds_asked, std::vector<int>{3}) << "file names read through the code page change with it";
    // Puts the usual hooks back, so that tests run afterwards do not go through the recording one.
    SCN_HOOKS_register();
}
