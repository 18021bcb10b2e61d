#include "system/scenario/scn_mode.h"
#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/browse/plist_state.h"
#include "system/settings/scn_state.h"

#include "platform/board/shell_command_control.h"
#include "system/hal/hal_storage.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "system/hal/hal_codec.h"
#include "tests/support/dsp_watch.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/device_root.h"
#include "text/screen/display.h"
#include "text/screen/system_ui.h"
#include "text/screen/ui_images.h"
#include "tests/support/screen_images.h"
#include "tests/support/scenario_messages.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

TEST(ScnState, InitialValuesAreTheUnknownValues)
{
    struct Case {
        const char* name;
        int (*get)();
        int initial;
    };
    const Case cases[] = {
        {"mode", get_state_mode, 10},
        {"background_mode", get_state_background_mode, 10},
        {"resume_mode", get_state_resume_mode, 10},
        {"widget_mode", get_state_widget_mode, 2},
        {"play", get_state_play, 0},
        {"lcd", get_state_lcd, 4},
        {"hold", get_state_hold, 6},
        {"touchscreen", get_state_touchscreen, 2},
        {"battery", get_state_battery, 6},
        {"adapter", get_state_adapter, 2},
        {"ums_cable", get_state_ums_cable, 2},
        {"sdcard", get_state_sdcard, 2},
        {"headphone_connection", get_state_headphone_connection, -1},
        {"mute", get_state_mute, 1},
        {"power_wakelock", get_state_power_wakelock, 3},
        {"screen_wakelock", get_state_screen_wakelock, 0},
        {"music_abmode", get_state_music_abmode, 3},
        {"music_abmode_start_time", get_state_music_abmode_start_time, -1},
        {"music_abmode_end_time", get_state_music_abmode_end_time, -1},
        {"media_open_result", get_state_media_open_result, 12},
        {"music_resume_ready", get_state_music_resume_ready, 2},
        {"error_popup", get_state_error_popup, 2},
        {"flash_engine", get_state_flash_engine, 2},
        {"flash_player", get_state_flash_player, 2},
        {"application", get_state_application, 0},
        {"db_lock", get_state_db_lock, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.get(), c.initial) << c.name;
}

TEST(ScnState, PowerWakelockStaysOnWhileTheUsbCableIsConnected)
{
    EXPECT_EQ(set_state_power_wakelock(0), 0);
    set_state_ums_cable(0);
    EXPECT_EQ(set_state_power_wakelock(0), 2);
    EXPECT_EQ(get_state_power_wakelock(), 2);
    set_state_power_wakelock(1);
    check_state_power_wakelock_off();
    EXPECT_EQ(get_state_power_wakelock(), 2);
    set_state_ums_cable(1);
    set_state_power_wakelock(1);
    for (int mode : {7, 8}) {
        set_state_mode(mode);
        check_state_power_wakelock_off();
        EXPECT_EQ(get_state_power_wakelock(), 1) << "mode " << mode;
    }
    set_state_mode(0);
    check_state_power_wakelock_off();
    EXPECT_EQ(get_state_power_wakelock(), 0);
}

TEST(ScnState, AlbumArtSizesAreCheckedPerKind)
{
    struct Case {
        int kind, width, height, result;
    };
    const Case cases[] = {{0, 20, 1024, 0}, {3, 500, 400, 0}, {1, 19, 300, -1}, {1, 300, 1025, -1},
                          {4, 300, 300, -1}, {-1, 300, 300, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(set_state_album_art_size(c.kind, c.width, c.height), c.result) << c.kind << " " << c.width;
    int w = 0, h = 0;
    ASSERT_EQ(get_state_album_art_size(0, &w, &h), 0);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 1024);
    ASSERT_EQ(get_state_album_art_size(1, &w, nullptr), 0);
    EXPECT_EQ(w, 300);  // the refused sizes left it as it was
    EXPECT_EQ(get_state_album_art_size(4, &w, &h), -1);
}

TEST(ScnState, FreeSizeAboveAKnownTotalIsRefused)
{
    EXPECT_EQ(set_state_freesize(900), 900);  // total not known
    set_state_totalsize(1000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_state_freesize(1001), 900);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[set_state_freesize] ERROR - target_state freesize (1001) is larger then the totalsize (1000)!\n");
    EXPECT_EQ(set_state_freesize(1000), 1000);
}

namespace {

// What each mode's start and stop do, as their effects show: music (0) is
// told by the browser's category and the record, the library update (7) holds
// the device (kind 3) and lets go, USB (8) notes the screen's status and frees
// the storage, standby (9) is told by the wakelocks and the screen-off timer.
// Modes 1, 4 and 5 ask the play list to load and save what it keeps for them,
// which is nothing; no other mode has an action of its own.
bool has_own_action(int mode)
{
    return mode == 0 || mode == 7 || mode == 8 || mode == 9;
}

// Music mode's start restores the browser's category from the record (one
// without a track: the default, all tracks); its stop records the current
// item, and one whose path cannot be had zeroes the record.
void prepare_music_markers()
{
    brws_info_p->mCategory = BRWS_CATEGORY_GENRE;
    *BRWS_get_played_info(0) = recently_played_info{};
    BRWS_get_played_info(0)->favorite_group_id = 7;
    uiPlayFileList[0] = 5;  // no library: no path
    UI_DRV_SetTotalMusicFileNum(1);
    UI_DRV_SetCurrentFileNum(0);
}

bool mode_started(int mode)
{
    if (mode == 0)
        return brws_info_p->mCategory == BRWS_CATEGORY_ALL_TRACKS;
    if (mode == 9)  // the library-update start also takes both wakelocks
        return get_state_power_wakelock() == 2 && get_state_screen_wakelock() == 1 && get_state_hold() != 3;
    if (mode == 7)
        return get_state_hold() == 3;
    if (mode == 8)
        return usb_display_status == 0 || usb_display_status == 1;
    return false;
}

// The hold a library update in progress holds.
bool held_by_update = false;

bool mode_stopped(int mode)
{
    if (mode == 0)
        return BRWS_get_played_info(0)->favorite_group_id == 0;
    if (mode == 7)
        return held_by_update && get_state_hold() != 3;
    if (mode == 9)  // the library-update stop also restarts the screen-off timer
        return scn_timers[SCN_TIMER_LCD_OFF].enabled.load() == 1 && !mode_stopped(7);
    if (mode == 8)
        return get_state_application() == 2;
    return false;
}

}  // namespace

struct Transition {
    int mode, background, target;
    int result, new_mode, new_background;
    std::vector<int> stopped, started;
};

// Names the case in the test list as "mode/background -> target".
void PrintTo(const Transition& t, std::ostream* os)
{
    *os << t.mode << "/" << t.background << " -> " << t.target;
}

class ScnModeTransition : public ::testing::TestWithParam<Transition> {};

TEST_P(ScnModeTransition, StopsAndStartsTheRightModes)
{
    const Transition& t = GetParam();
    SCN_Message_Queue_Init();
    set_state_mode(t.mode);
    set_state_background_mode(t.background);
    set_state_power_wakelock(0);
    set_state_screen_wakelock(0);
    held_by_update = t.mode == 7;
    set_state_hold(held_by_update ? 3 : 0);
    set_state_application(0);
    usb_display_status = -1;
    SCN_TIMER_disable_timer(SCN_TIMER_ALL);
    prepare_music_markers();

    EXPECT_EQ(SCN_MODE_change(t.target), t.result);
    EXPECT_EQ(get_state_mode(), t.new_mode);
    EXPECT_EQ(get_state_background_mode(), t.new_background);
    for (int m = 0; m <= 10; ++m) {
        bool stop = std::find(t.stopped.begin(), t.stopped.end(), m) != t.stopped.end();
        bool start = std::find(t.started.begin(), t.started.end(), m) != t.started.end();
        if (has_own_action(m)) {
            EXPECT_EQ(mode_stopped(m), stop) << "stop of mode " << m;
            EXPECT_EQ(mode_started(m), start) << "start of mode " << m;
        }
    }
    SCN_Message_Queue_Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Algorithm, ScnModeTransition,
    ::testing::Values(
        // Refusals: the current mode, and music or library update during USB.
        Transition{0, 0, 0, 603, 0, 0, {}, {}}, Transition{8, 8, 0, 603, 8, 8, {}, {}},
        Transition{8, 8, 7, 603, 8, 8, {}, {}}, Transition{0, 0, 11, 603, 0, 0, {}, {}},
        Transition{0, 0, -1, 603, 0, 0, {}, {}},
        // USB gives way to standby and to none.
        Transition{8, 8, 9, 0, 9, 9, {8}, {9}}, Transition{8, 8, 10, 0, 10, 10, {8}, {}},
        // A mode beside music: music goes on in the background.
        Transition{0, 0, 4, 0, 4, 0, {}, {4}},
        Transition{4, 0, 5, 0, 5, 0, {4}, {5}},
        Transition{1, 1, 5, 0, 5, 5, {1}, {5}},
        // Foreground and background alike: one stop, one start.
        Transition{10, 10, 7, 0, 7, 7, {}, {7}}, Transition{7, 7, 9, 0, 9, 9, {7}, {9}},
        Transition{9, 9, 0, 0, 0, 0, {9}, {0}}, Transition{0, 0, 10, 0, 10, 10, {0}, {}},
        Transition{0, 0, 1, 0, 1, 1, {0}, {1}},
        // The background mode comes back to the front without a restart.
        Transition{4, 0, 0, 0, 0, 0, {4}, {}},
        // Another mode over a music background: both are stopped.
        Transition{4, 0, 7, 0, 7, 7, {4, 0}, {7}}, Transition{5, 0, 9, 0, 9, 9, {5, 0}, {9}}));

namespace {

// A USB host on the cable, its link settled: the storage module's state 1.
void connect_usb_host(const DeviceRoot& root)
{
    ASSERT_TRUE(install_board_files(root));
    root.write("/sys/devices/virtual/detect_pin/kq_ioctl/detect", "1\n");
    root.write("/sys/devices/virtual/power_supply/charger/usb_status", "1\n");
    HAL_Init_Storage();
    for (int poll = 0; poll < 3; ++poll)
        storage_dev_handler(&g_storagedev.head);
    ASSERT_EQ(g_storagedev.usb_state, 1);
    kq_board_shell_clear();
}

}  // namespace

TEST_F(DeviceRootTest, EnteringUsbMassStorageExportsTheStorage)
{
    root.make_dir("/nand1/System");
    root.make_dir("/nand2/System");
    connect_usb_host(root);
    init_display();
    set_state_mode(0);
    set_state_background_mode(0);
    set_state_battery(2);
    ASSERT_EQ(Audio_Dec_Message_Queue_Init(), 0);
    ASSERT_EQ(SCN_MODE_change(8), 0);
    // The mass-storage screen of a battery not yet full (status 0) with its
    // icon. The icon's animation runs from the moment the screen is drawn, and
    // the rest of the mode change can take longer than a period on a loaded
    // machine, so any of its frames may show by now.
    EXPECT_TRUE(screen_shows(root, UIIMAGE_565_USB_Connected_Text, 0, 520));
    EXPECT_TRUE(std::any_of(std::begin(UIIMAGE_565_USB_Connected_Icon), std::end(UIIMAGE_565_USB_Connected_Icon),
                            [&](const UiImage565* frame) { return screen_shows(root, frame, 342, 652); }));
    EXPECT_EQ(usb_display_status, 0);
    EXPECT_EQ(Audio_Dec_Message_Queue.load(), nullptr) << "the playback engine was stopped";
    // The record was written before the storage went to the host, and not after.
    EXPECT_TRUE(root.exists("/nand2/System/recently_played_info.cfg"));
    EXPECT_EQ(BRWS_get_after_ums_mode_flag(), 1);
    EXPECT_EQ(kq_board_shell_history(), (std::vector<std::string>{"afsg ko on", "afsg mo on"})) << "exported";
    EXPECT_EQ(g_storagedev.usb_state, 2);
    EXPECT_EQ(get_state_db_lock(), 0);
    EXPECT_EQ(scn_timers[SCN_TIMER_AUTO_POWER_OFF].enabled.load(), 0);
    SYSTEMUI_clear_usb_image();
    destroy_display();
}

TEST(ScnMode, LeavingUsbMassStorageRequestsAFullRebuild)
{
    ASSERT_EQ(SCN_Message_Queue_Init(), 0);
    set_state_mode(8);
    set_state_background_mode(8);
    set_state_db_lock(0);
    ASSERT_EQ(SCN_MODE_change(9), 0);
    EXPECT_EQ(take_scenario_messages(), (std::vector<std::string>{"message 1 (3)"}));
    EXPECT_EQ(get_state_db_lock(), 1);
    EXPECT_EQ(get_state_application(), 2);
    SCN_Message_Queue_Destroy();
}

TEST_F(DeviceRootTest, UsbDacOperationSelectsTheNormalPresetAndSwitchesTheDacOn)
{
    root.make_dir("/nand1/System");
    root.make_dir("/nand2/System");
    connect_usb_host(root);
    setting_LoadUserSetting();
    setting_FirstBootEnd();
    setting_SetSettingNoSaveFlag(1);
    ASSERT_EQ(setting_SaveUserSetting(), -1);
    HP_VOLOffset = -40;
    dsp_mark();
    SCN_MODE_USBDAC_process();
    EXPECT_EQ(setting_SaveUserSetting(), 0) << "the no-save flag is cleared";
    // The mode restarts the volume re-apply, then applying preset 16 stops it
    // again: no music is playing.
    EXPECT_EQ(scn_timers[SCN_TIMER_VOLUME_RESET].enabled.load(), 0);
    std::vector<std::string> requests;
    for (const BoardLogEntry& e : read_ioctl_log(root))
        if (e.device == "/dev/kq_ioctl")
            requests.push_back(board_log_text(e));
    EXPECT_EQ(requests, (std::vector<std::string>{"/dev/kq_ioctl 98 2000"}));
    EXPECT_EQ(g_storagedev.usb_state, 4) << "the DAC is switched on";
    EXPECT_EQ(kq_board_shell_history().front(), "echo 1 > /sys/class/detect_pin/kq_ioctl/usbdac");
    EXPECT_EQ(HP_VOLOffset.load(), 0) << "headphone volume mode 1";
    EXPECT_EQ(dsp_seen(), (std::vector<std::string>{"dsp levels 0,0,0,0", "dsp coefficients loaded"}))
        << "preset 16's levels";
}

TEST(ScnMode, MusicStartWithoutASavedTrackRebuildsNothingAndFromTheBrowserRestoresNothing)
{
    set_state_mode(10);
    set_state_background_mode(10);
    prepare_music_markers();
    ASSERT_EQ(SCN_MODE_change_from_browser(0), 0);
    EXPECT_EQ(brws_info_p->mCategory, BRWS_CATEGORY_GENRE) << "nothing restored";
    EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), 1);
    ASSERT_EQ(SCN_MODE_change(10), 0);
    prepare_music_markers();
    ASSERT_EQ(SCN_MODE_change(0), 0);
    EXPECT_EQ(brws_info_p->mCategory, BRWS_CATEGORY_ALL_TRACKS) << "the record names no track";
    EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), 0) << "no list without a track";
}
