#include "system/scenario/scn_power.h"

#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/tag_db.h"
#include "library/lyrics/lyrics_process.h"

#include "platform/board/shell_command_control.h"
#include "system/base/char_encoding.h"
#include "system/hal/hal_codec.h"
#include "system/hal/hal_headphone.h"
#include "system/hal/hal_power.h"
#include "system/hal/hal_storage.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_thread.h"
#include "system/scenario/scn_display.h"
#include "system/scenario/scn_mode.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "system/settings/setting_menu.h"
#include "text/screen/display.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/fsc2_registry.h"
#include "tests/support/dsp_watch.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/device_root.h"
#include "text/font/font.h"
#include "tests/support/font_fixtures.h"
#include "tools/swf_write.h"
#include "tests/support/wait_until.h"
#include "tests/support/ui_keys.h"
#include "tests/support/screen_images.h"
#include "text/screen/ui_images.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tools/tag_db_fill.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The calls in `expected` appear in `calls` in this order (others may come between).
void expect_in_order(const std::vector<std::string>& calls, const std::vector<std::string>& expected)
{
    auto it = calls.begin();
    for (const std::string& e : expected) {
        auto found = std::find(it, calls.end(), e);
        ASSERT_NE(found, calls.end()) << "missing or out of order: " << e;
        it = found + 1;
    }
}

// The frame timer of the UI host must not tick on a test thread.
void block_frame_timer()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Runs body in a child process whose standard output (with the board's
// trace) goes to a file; returns the exit status and that output.
std::pair<int, std::string> run_in_child(const std::string& dir, void (*body)())
{
    std::string out_path = dir + "/child.out";
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::setenv("KQ_BOARD_TRACE", "1", 1);
        body();
        std::fflush(stdout);
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path)};
}

// The system settings and their copy (trim 100): a root without them is in
// factory mode, where the user settings are never saved.
void write_system_settings(const DeviceRoot& root)
{
    std::string image(32000, '\0');
    image[0] = 100;
    root.write("/nand1/system_setting.cfg", image);
    root.write("/nand1/system_setting.cfg.bk", image);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        result.push_back(text.substr(start, nl - start));
    return result;
}

}  // namespace

TEST_F(DeviceRootTest, StartUpRunsEveryModuleInOrderAndBootsIntoMusicMode)
{
    block_frame_timer();
    std::strcpy(g_target_swf_filepath, "/nand2/ui.swf");
    ASSERT_TRUE(install_codepage_tables(root));
    ASSERT_TRUE(install_board_files(root));
    install_system_font(root);
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    scn_power_make_system_directories();
    // The records of a last session: a search, and a song whose number the
    // library build will give anew.
    root.write("/nand2/Music/Zed.mp3", "x");
    std::strcpy(brws_etc_info_p->search_text, "Zed");
    ASSERT_EQ(BRWS_etc_info_file_store(), 0);
    recently_played_info* played = BRWS_get_played_info(0);
    played->track_db_index = 999;
    std::strcpy(played->track_path, "/nand2/Music/Zed.mp3");
    ASSERT_GT(BRWS_played_info_file_store(), 0);
    BRWS_etc_info_init();
    BRWS_played_info_mode_init();
    SCN_POWER_init_all_module();
    EXPECT_EQ(init_status.load(), 0);
    EXPECT_STREQ(brws_etc_info_p->search_text, "Zed") << "the browser's boot read the search record";
    EXPECT_EQ(played->track_db_index, 999) << "the play list's boot read the record";
    EXPECT_EQ(gTDBFAV_CALLBACK_FUNC, &PLIST_FAV_change_callback);
    EXPECT_NE(gTDB, nullptr) << "the library's boot opened the tag database";
    ASSERT_NE(Font_GetFont(), nullptr) << "the system font is installed";
    EXPECT_STREQ(Font_GetFont()->family_name, "WenQuanYi Micro Hei");
    EXPECT_NE(Get_UI_FrameBuffer(), nullptr) << "the screen is mapped";
    EXPECT_EQ(g_devInfo.fb, Get_UI_FrameBuffer());
    // The optical-output setting (0 in factory mode) reaches the output stage.
    std::vector<std::string> requests;
    for (const BoardLogEntry& e : read_ioctl_log(root))
        requests.push_back(e.control + " " + std::to_string(e.value));
    EXPECT_NE(std::find(requests.begin(), requests.end(), "77 0"), requests.end());
    // The user settings load read the clock offset (a fresh root gets its
    // file), the information file was written, the system settings (no file:
    // factory mode) switched the menus to their factory variants, and every
    // device module came up with the board's files.
    EXPECT_EQ(root.read("/nand1/timeoffset.cfg"), std::string(28, '\0'));
    EXPECT_EQ(root.read("/nand2/System/kqsys.inf").rfind("[MIRANO 2]\r\n", 0), 0u);
    setting_control_Set_CurrStep(0);
    setting_control_Get_CurrentLevel(0);
    EXPECT_EQ(setting_control_GotoNextStep(4), 15);
    EXPECT_EQ(root.read("/sys/class/input/input0/enable"), "1\n");
    EXPECT_EQ(g_storagedev.head.enabled.load(), 1);
    EXPECT_EQ(g_hotplugdev.head.enabled.load(), 1);
    EXPECT_EQ(g_batterydev[3].head.enabled.load(), 1);
    // The code page of the stored display language (English: ISO 8859-1) is loaded.
    char utf8[8] = {};
    CHAR_ENCODING_LocalToUTF8(utf8, "\xe9", 1);
    EXPECT_STREQ(utf8, "\xc3\xa9");
    EXPECT_NE(SCN_Message_Queue.load(), nullptr);
    EXPECT_NE(SCN_Flash_KeyEvent_Queue.load(), nullptr);
    EXPECT_NE(SCN_Flash_MouseEvent_Queue.load(), nullptr);
    EXPECT_EQ(scn_timers[SCN_TIMER_FUNCTION_KEY].enabled.load(), 1);
    // The default choices 3 and 3: 30 s dim, 60 s off, 3 min power-off, all running.
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_DIM].interval.load(), 30000);
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_OFF].interval.load(), 60000);
    EXPECT_EQ(scn_timers[SCN_TIMER_AUTO_POWER_OFF].interval.load(), 180000);
    for (int id : {0, 1, 2})
        EXPECT_EQ(scn_timers[id].enabled.load(), 1) << id;

    dsp_mark();
    root.write("/nand2/ui.swf", swf_write_movie("", swf_write_options{}));
    SCN_POWER_start_all_module();
    EXPECT_EQ(init_status.load(), 1);
    // The command tables, the frame timer and the host record without a movie.
    int registered = 0;
    std::ifstream names(KQ_SOURCE_DIR "/tests/ui_bridge/commands/fsc2_command_names.txt");
    for (std::string table, name; names >> table >> name;)
        registered += Find_FSC2_Handler(name.c_str()) != nullptr ? 1 : 0;
    EXPECT_EQ(registered, 263);
    EXPECT_EQ(g_devInfo.width, 480);
    EXPECT_EQ(g_devInfo.height, 800);
    EXPECT_EQ(g_devInfo.handle.load(), nullptr);
    // The launcher start after the library pass runs the command-line movie.
    ASSERT_TRUE(wait_until([] { return g_devInfo.handle.load() != nullptr; }, 5000));
    // The internal storage alone (no card) was built, scanned and saved
    // first; the record took the song's new number, and music mode came back
    // to the song.
    EXPECT_EQ(played->track_db_index, DB_info_get_db_index_by_filepath("/nand2/Music/Zed.mp3"));
    char path[2048] = "";
    EXPECT_GE(PLIST_get_current_item(0, nullptr, path, nullptr), 0);
    EXPECT_STREQ(path, "/nand2/Music/Zed.mp3");
    EXPECT_EQ(current_target_storage.load(), 0);
    EXPECT_TRUE(root.exists("/nand1/DB/storage_intl0.db"));
    EXPECT_EQ(get_state_flash_engine(), 0);
    EXPECT_EQ(lyrics_process_get_thread_runflag(), 1) << "the music module started the lyrics";
    EXPECT_EQ(dsp_seen(), (std::vector<std::string>{"dsp levels 0,0,0,0", "dsp coefficients loaded"}))
        << "the music module set the effects up";
    SCN_Message_Thread_Destroy();
    // The start reported the battery (full: level 4) and the headphones, no card and no cable.
    EXPECT_EQ(get_state_battery(), 4);
    EXPECT_EQ(get_state_headphone_connection(), 1);
    EXPECT_EQ(get_state_sdcard(), 2) << "no card reported";
    EXPECT_EQ(get_state_ums_cable(), 2) << "no cable reported";
    EXPECT_EQ(get_state_mode(), SCN_MODE_MUSIC);
    EXPECT_EQ(get_state_background_mode(), SCN_MODE_MUSIC);
    EXPECT_EQ(get_state_application(), 1);
    EXPECT_EQ(get_state_power_wakelock(), 0);
    EXPECT_EQ(get_state_screen_wakelock(), 0);
    EXPECT_EQ(get_state_lcd(), STATE_LCD_ON);
    EXPECT_EQ(get_state_flash_engine(), 0);
}

TEST(ScnPower, ReloadTimersTakesTheIntervalsFromTheTwoChoices)
{
    struct LcdCase {
        int choice, dim, off;
    };
    const LcdCase lcd[] = {{0, 0, 0},           {1, 5000, 10000},   {2, 15000, 30000}, {3, 30000, 60000},
                           {4, 90000, 180000}, {5, 150000, 300000}, {6, 300000, 600000}};
    for (const LcdCase& c : lcd) {
        ASSERT_EQ(setting_SetDisplayLCDAutoOff(c.choice, 0), c.choice);
        SCN_POWER_reload_timers();
        EXPECT_EQ(scn_timers[SCN_TIMER_LCD_DIM].interval.load(), c.dim) << c.choice;
        EXPECT_EQ(scn_timers[SCN_TIMER_LCD_OFF].interval.load(), c.off) << c.choice;
    }
    const int power_off[] = {0, 60000, 120000, 180000, 240000, 300000, 600000, 1200000, 1800000};
    for (int choice = 0; choice < 9; ++choice) {
        ASSERT_EQ(setting_SetTimerAutoOff(choice, 0), choice);
        SCN_POWER_reload_timers();
        EXPECT_EQ(scn_timers[SCN_TIMER_AUTO_POWER_OFF].interval.load(), power_off[choice]) << choice;
    }
    // Only a restart gives the running timers the new intervals.
    EXPECT_EQ(scn_timers[SCN_TIMER_AUTO_POWER_OFF].enabled.load(), 0);
}

TEST(ScnPower, ResetRestartsTheIdleTimersButThePowerOffOneInUsbModeAndDisableStopsThem)
{
    SCN_POWER_reload_timers();
    SCN_TIMER_reset_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
    set_state_mode(SCN_MODE_USB);
    SCN_POWER_reset_timers();
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_DIM].enabled.load(), 1);
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_OFF].enabled.load(), 1);
    EXPECT_EQ(scn_timers[SCN_TIMER_AUTO_POWER_OFF].enabled.load(), 0);
    EXPECT_EQ(scn_timers[SCN_TIMER_NEXT_SONG_LCD_OFF].enabled.load(), 0);
    set_state_mode(SCN_MODE_MUSIC);
    SCN_POWER_reset_timers();
    EXPECT_EQ(scn_timers[SCN_TIMER_AUTO_POWER_OFF].enabled.load(), 1);
    SCN_TIMER_reset_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
    SCN_POWER_disable_timers();
    for (int id : {0, 1, 2, 11})
        EXPECT_EQ(scn_timers[id].enabled.load(), 0) << id;
}

TEST(ScnPower, ShutdownIsRefusedWhileThePowerWakelockIsAlwaysOn)
{
    set_state_mode(SCN_MODE_MUSIC);
    set_state_background_mode(SCN_MODE_MUSIC);
    set_state_power_wakelock(STATE_POWER_WAKELOCK_ALWAYS_ON);
    for (int option : {0, 1, 2, 7})
        SCN_POWER_shutdown(option);
    // The sleep timer's expiry stores choice 0 all the same.
    setting_SetTimerSleep(3, 0);
    SCN_POWER_process_shutdown_by_sleeptimer(nullptr);
    EXPECT_EQ(setting_GetTimerSleep(), 0);
    EXPECT_EQ(get_state_mode(), SCN_MODE_MUSIC);
    EXPECT_TRUE(kq_board_shell_history().empty());
}

namespace {

void low_battery_shutdown_while_always_on()
{
    init_display();
    setting_LoadSystemSetting();
    setting_LoadUserSetting();
    setting_FirstBootEnd();
    set_state_mode(SCN_MODE_MUSIC);
    set_state_background_mode(SCN_MODE_MUSIC);
    set_state_power_wakelock(STATE_POWER_WAKELOCK_ALWAYS_ON);
    // An open tag database with unsaved songs and a tag play list.
    tdb_open();
    tag_fill rows;
    rows.songs.resize(2);
    rows.songs[0].file_name = "a.mp3";
    rows.songs[1].file_name = "b.mp3";
    tag_db_fill(rows);
    gTDBRESUME.mode = TDB_MODE_ALL_TRACKS;
    gTDBRESUME.step = 1;
    gTDBRESUME.song.id = 2;
    SCN_POWER_shutdown(SCN_POWER_LOW_BATTERY);
}

}  // namespace

// A low battery powers off even while the device is held awake; the tear-down
// runs once inside the sequence and "poweroff" is only recorded on the host.
TEST_F(DeviceRootTest, LowBatteryPowersOffThroughTheTearDownAndThePoweroffCommand)
{
    root.make_dir("/nand1/System");
    root.make_dir("/nand2/System");
    write_system_settings(root);
    ASSERT_TRUE(install_board_files(root));
    auto [status, out] = run_in_child(root.dir(), low_battery_shutdown_while_always_on);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(root.exists("/nand2/System/user_setting.cfg")) << "the tear-down saved the settings";
    std::vector<std::string> got = lines(out);
    // The power-off saved the tag play list and the tag database.
    EXPECT_EQ(read_file(root.host("/nand2/System/.TAGDB/resume.dat")).size(), 1616u);
    EXPECT_EQ(run_tool({"sqlite3", "-readonly", root.host("/nand2/System/.TAGDB/tag.db"), "SELECT COUNT(*) FROM audio;"}).out,
              "2\n");
    EXPECT_TRUE(screen_shows(root, UIIMAGE_565_Low_Battery, 0, 541)) << "the low-battery screen stays up";
    expect_in_order(got, {"[board] ioctl /dev/kq_ioctl 99 10 (0)", "[board] lsmod | grep -q 'g_mass_storage' (1)",
                          "[board] poweroff (0)"});
    EXPECT_EQ(std::count(got.begin(), got.end(), "[board] poweroff (0)"), 1);
    // The tear-down wrote the browser's and the play list's records.
    for (const char* record : {"/nand2/System/recently_played_info.cfg", "/nand1/System/recently_played_info.cfg.bk",
                               "/nand2/System/browser_etc_info.cfg"})
        EXPECT_TRUE(root.exists(record)) << record;
}

TEST_F(DeviceRootTest, SleepSuspendsResumesAndPostsTheWakeUpOnTheHost)
{
    // The wake-up starts the lyrics again, which need the system font.
    install_system_font(root);
    Font_initialize();
    ASSERT_EQ(SCN_Message_Queue_Init(), 0);
    UiKeyWatch keys(root);
    init_display();
    root.make_dir("/nand1/System");
    root.make_dir("/nand2/System");
    write_system_settings(root);
    setting_LoadSystemSetting();
    setting_LoadUserSetting();
    setting_FirstBootEnd();
    set_state_mode(SCN_MODE_MUSIC);
    set_state_background_mode(SCN_MODE_MUSIC);
    set_state_power_wakelock(STATE_POWER_WAKELOCK_FREE);
    set_state_lcd(STATE_LCD_ON);
    dsp_mark();
    SCN_POWER_shutdown(SCN_POWER_SLEEP);  // about 3.2 s of waits by design

    EXPECT_TRUE(root.exists("/nand2/System/user_setting.cfg")) << "the settings were saved before the suspend";
    EXPECT_TRUE(screen_shows(root, UIIMAGE_565_System_BG, 0, 0)) << "the sleep cleared the screen";
    EXPECT_EQ(Get_FlashUI_Buffer()[0], UIIMAGE_565_System_BG[5] | UIIMAGE_565_System_BG[6] << 8) << "and the UI buffer";
    EXPECT_EQ(get_state_flash_engine(), 1) << "the UI stays paused until the wake-up";
    EXPECT_EQ(dsp_seen(), (std::vector<std::string>{"dsp levels 0,0,0,0", "dsp coefficients loaded"}))
        << "the wake-up set the effects up again";
    EXPECT_EQ(g_batterydev[3].head.enabled.load(), 1) << "the battery module was resumed";
    EXPECT_EQ(lyrics_process_get_thread_runflag(), 1) << "the lyrics run again after the wake-up";
    EXPECT_EQ(kq_board_shell_history(), (std::vector<std::string>{"echo mem > /sys/power/state"}));
    EXPECT_EQ(root.read("/sys/power/state"), "on\n");  // made awake, the file was missing
    EXPECT_EQ(get_state_mode(), SCN_MODE_STANDBY);
    EXPECT_EQ(get_state_resume_mode(), SCN_MODE_STANDBY);
    EXPECT_EQ(get_state_play(), 3);

    ASSERT_EQ(SCN_Message_Queue_Get_Count(), 1);
    QueueMessage* wakeup = SCN_Message_Queue_Get_Message();
    EXPECT_EQ(wakeup->command, 11);
    ASSERT_EQ(wakeup->handler, SCN_POWER_process_wakeup);
    Destroy_Flash_Player();
    std::strcpy(g_target_swf_filepath, "/nand2/test.swf");  // the key watch's movie
    wakeup->handler(wakeup->data);
    message_queue_destroy_message(wakeup);
    // The resume mode is standby itself: the device stays there with the UI restarted.
    EXPECT_EQ(get_state_mode(), SCN_MODE_STANDBY);
    EXPECT_NE(g_devInfo.handle.load(), nullptr);
    EXPECT_EQ(get_state_flash_engine(), 0);
    destroy_display();
    SCN_Message_Queue_Destroy();
}

TEST(ScnPower, WakeUpDuringALibraryUpdateDoesNothing)
{
    set_state_mode(SCN_MODE_DB_UPDATE);
    set_state_resume_mode(SCN_MODE_MUSIC);
    set_state_lcd(STATE_LCD_OFF);
    SCN_POWER_process_wakeup(nullptr);
    EXPECT_EQ(get_state_mode(), SCN_MODE_DB_UPDATE) << "the update goes on";
    EXPECT_EQ(get_state_lcd(), STATE_LCD_OFF) << "the screen stays off";
}

TEST_F(DeviceRootTest, IdleTimerCallbacksFollowTheWakelocksAndTheScreenState)
{
    struct Case {
        void (*callback)(void*);
        int screen_wakelock, lcd;
        const char* line;       // printed
        const char* backlight;  // the level written, or NULL for none
    };
    const Case cases[] = {
        {SCN_POWER_process_screen_dim, 0, STATE_LCD_ON, "", "1"},
        {SCN_POWER_process_screen_dim, 0, STATE_LCD_OFF,
         "[SCN_POWER_process_screen_dim] ERROR - dim timer expired when the LCD state is not STATE_LCD_ON! (3)\n",
         nullptr},
        {SCN_POWER_process_screen_dim, 1, STATE_LCD_ON, "", nullptr},
        {SCN_POWER_process_screen_dim, 2, STATE_LCD_ON,
         "[SCN_POWER_process_screen_dim] ERROR - unknown Screen Wakelock state (2)!\n", nullptr},
        {SCN_POWER_process_screen_off, 0, STATE_LCD_ON, "", "0"},
        {SCN_POWER_process_screen_off, 0, STATE_LCD_OFF, "", nullptr},
        {SCN_POWER_process_screen_off, 1, STATE_LCD_ON, "", nullptr},
        {SCN_POWER_process_screen_off, 2, STATE_LCD_ON,
         "[SCN_POWER_process_screen_off] ERROR - unknown Screen Wakelock state (2)!\n", nullptr},
    };
    ASSERT_TRUE(install_board_files(root));
    const std::string backlight = "/sys/class/leds/lcd-backlight/brightness";
    for (const Case& c : cases) {
        root.write(backlight, "");
        SCN_DISP_set_brightness_status(0);
        set_state_screen_wakelock(c.screen_wakelock);
        set_state_lcd(c.lcd);
        set_state_wheel_popup(1);
        testing::internal::CaptureStdout();
        c.callback(nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        if (c.backlight != nullptr) {
            EXPECT_EQ(root.read(backlight), std::string(c.backlight) + std::string(2, '\0')) << c.line;
        } else {
            EXPECT_EQ(root.read(backlight), "") << c.line;
        }
    }
    // Switching off by the timer closes the wheel popup and sets the hold from the setting.
    set_state_screen_wakelock(0);
    set_state_lcd(STATE_LCD_ON);
    set_state_wheel_popup(1);
    SCN_POWER_process_screen_off(nullptr);
    EXPECT_EQ(get_state_wheel_popup(), 0);
    const int hold_kind_by_setting[] = {1, 4, 5, 2};
    EXPECT_EQ(get_state_hold(), hold_kind_by_setting[setting_GetSystemCtrlHoldState()]);
    EXPECT_EQ(get_state_lcd(), STATE_LCD_OFF);
}

TEST(ScnPower, AutoPowerOffActsOnlyOnAFreeWakelock)
{
    set_state_ums_cable(1);
    for (int wakelock : {1, 2}) {
        set_state_power_wakelock(wakelock);
        testing::internal::CaptureStdout();
        SCN_POWER_process_shutdown(nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    set_state_power_wakelock(3);
    testing::internal::CaptureStdout();
    SCN_POWER_process_shutdown(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[SCN_POWER_process_shutdown] ERROR - unknown Power Wakelock state (3)!\n");
}

TEST_F(DeviceRootTest, TearDownRunsOnceAndPowerOffsPseudoSignalDoesNotExit)
{
    root.make_dir("/nand1/System");
    root.make_dir("/nand2/System");
    setting_LoadUserSetting();
    setting_FirstBootEnd();
    set_state_mode(SCN_MODE_MUSIC);
    set_state_background_mode(SCN_MODE_MUSIC);
    SigExit(SIGEXIT_POWEROFF);
    EXPECT_TRUE(root.exists("/nand2/System/user_setting.cfg"));
    EXPECT_TRUE(root.exists("/nand1/System/user_setting.cfg.bk"));
    // The tear-down wrote the records; a second signal writes nothing again.
    for (const char* record : {"/nand2/System/recently_played_info.cfg", "/nand2/System/browser_etc_info.cfg"}) {
        EXPECT_TRUE(root.exists(record)) << record;
        ::unlink(root.host(record).c_str());
    }
    SigExit(SIGEXIT_POWEROFF);
    EXPECT_FALSE(root.exists("/nand2/System/recently_played_info.cfg"));
    EXPECT_EQ(g_storagedev.head.enabled.load(), 0) << "the hardware layer was shut down";
    EXPECT_EQ(g_codecdev.head.enabled.load(), 0);
    EXPECT_EQ(get_state_mode(), SCN_MODE_NONE);
    EXPECT_EQ(_gSigExitcnt.load(), 1);
}

namespace {

void exit_signals_reach_the_signal_thread()
{
    scn_power_block_exit_signals();
    scn_power_start_signal_thread();
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGINT);
    for (;;)
        ::pause();
}

}  // namespace

TEST_F(DeviceRootTest, ExitSignalsAreTakenByTheSignalThreadWhichTearsDownOnceAndExitsZero)
{
    auto [status, out] = run_in_child(root.dir(), exit_signals_reach_the_signal_thread);
    EXPECT_EQ(status, 0);
    std::vector<std::string> got = lines(out);
    // The tear-down ran once: the browser's store of the search record (its
    // folder is missing on this root) failed once.
    const size_t stores = std::count_if(got.begin(), got.end(), [](const std::string& line) {
        return line.rfind("***ERROR*** [BRWS_etc_info_file_store](", 0) == 0 &&
               line.find(") - file pointer error !") != std::string::npos;
    });
    EXPECT_EQ(stores, 1u) << out;
}

namespace {

std::atomic<int> slow_handler_started{0};

void slow_handler(void*)
{
    slow_handler_started.store(1);
    // Long enough for the signal thread to take the signal meanwhile.
    ::usleep(1000000);
    std::printf("handler done\n");
    std::fflush(stdout);
}

void second_handler(void*)
{
    std::printf("second handler\n");
    std::fflush(stdout);
}

void an_exit_signal_during_a_scenario_handler()
{
    scn_power_block_exit_signals();
    SCN_Message_Thread_Init();
    SCN_Message_Queue_Add_Command(11, nullptr, slow_handler);
    while (slow_handler_started.load() == 0)
        ::usleep(1000);
    SCN_Message_Queue_Add_Command(11, nullptr, second_handler);
    scn_power_start_signal_thread();
    ::kill(::getpid(), SIGTERM);
    for (;;)
        ::pause();
}

}  // namespace

// The tear-down changes the mode and frees the library while the other threads
// run: it waits for the scenario handler in progress, and none runs after it.
TEST_F(DeviceRootTest, AnExitSignalsTearDownWaitsForTheScenarioHandlerAndRunsNoneAfter)
{
    auto [status, out] = run_in_child(root.dir(), an_exit_signal_during_a_scenario_handler);
    EXPECT_EQ(status, 0) << out;
    const size_t done = out.find("handler done\n");
    const size_t store = out.find("***ERROR*** [BRWS_etc_info_file_store](");
    ASSERT_NE(done, std::string::npos) << out;
    ASSERT_NE(store, std::string::npos) << out;
    EXPECT_LT(done, store) << out;
    EXPECT_EQ(out.find("second handler"), std::string::npos) << out;
}

class ScnPowerDeathTest : public DeviceRootTest {};

TEST_F(ScnPowerDeathTest, FaultSignalsSaveTheSettingsSafelyThenTakeTheDefaultAction)
{
    // Forked, so the child saves into this test's root; no thread runs here.
    GTEST_FLAG_SET(death_test_style, "fast");
    root.make_dir("/nand1/System");
    root.make_dir("/nand2/System");
    setting_LoadUserSetting();
    setting_FirstBootEnd();
    ASSERT_EQ(setting_SaveUserSetting(), 0);
    const std::string main_file = root.host("/nand2/System/user_setting.cfg");
    for (int signal : {SIGSEGV, SIGBUS}) {
        std::remove(main_file.c_str());
        EXPECT_EXIT(
            {
                scn_power_install_fault_handlers();
                std::raise(signal);
            },
            ::testing::KilledBySignal(signal), "");
        // The handler wrote the main file whole; nothing else was torn down.
        EXPECT_EQ(root.read("/nand2/System/user_setting.cfg"), root.read("/nand1/System/user_setting.cfg.bk"));
    }
}
