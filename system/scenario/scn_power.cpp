#include "system/scenario/scn_power.h"

#include "library/browse/brws.h"
#include "library/db/db.h"
#include "library/browse/plist.h"
#include "playback/output/analog_output.h"
#include "playback/output/vexaura.h"
#include "system/base/char_encoding.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/hal/hal.h"
#include "system/hal/hal_power.h"
#include "system/hal/hal_storage.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_thread.h"
#include "system/scenario/scn_display.h"
#include "system/scenario/scn_hooks.h"
#include "system/scenario/scn_key.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_music.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "system/scenario/timer_function.h"
#include "text/screen/display.h"
#include "text/font/font.h"
#include "text/screen/system_ui.h"
#include "ui_bridge/host/flash_host.h"

#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

char g_target_swf_filepath[SWF_FILEPATH_SIZE];
std::atomic<int> init_status{0};
std::atomic<int> _gSigExitcnt{0};

namespace {

scn_startup_hooks startup_hooks{};

// Set once the tear-down has run to its end.
std::atomic<int> teardown_done{0};

// Longer than the longest scenario handler (a card's mount wait, 15 s).
constexpr int kExitHoldMs = 30000;

void sleep_ms(int ms)
{
    ::usleep(static_cast<useconds_t>(ms) * 1000);
}

// Screen auto-off choice: dim and screen-off intervals (0 never).
struct LcdAutoOffIntervals {
    int dim_ms;
    int off_ms;
};
constexpr LcdAutoOffIntervals lcd_auto_off_intervals[] = {
    {.dim_ms = 0, .off_ms = 0},           // always on
    {.dim_ms = 5000, .off_ms = 10000},
    {.dim_ms = 15000, .off_ms = 30000},
    {.dim_ms = 30000, .off_ms = 60000},
    {.dim_ms = 90000, .off_ms = 180000},
    {.dim_ms = 150000, .off_ms = 300000},
    {.dim_ms = 300000, .off_ms = 600000},
};

// Automatic power-off choice: interval of timer 2 (0 never).
constexpr int auto_power_off_intervals[] = {0, 60000, 120000, 180000, 240000, 300000, 600000, 1200000, 1800000};

template <typename T, int N>
constexpr int table_size(const T (&)[N])
{
    return N;
}

void sleep_sequence()
{
    setting_SaveSystemSetting();
    SYSTEMUI_draw_sleep_mode_image();
    SCN_DISP_turn_LCD_ON(0);
    sleep_ms(2000);
    SYSTEMUI_clear_all();
    SCN_DISP_turn_LCD_OFF(1);
    sleep_ms(5);
    setting_SaveUserSetting();
    SCN_MUSIC_destroy();
    Suspend_KQ_Hardware();
    sleep_ms(50);
    // The system suspends inside this call and continues here when woken.
    HAL_Set_System_Sleep();
    sleep_ms(50);
    while (HAL_Get_Power_State() != 1)
        sleep_ms(100);
    sleep_ms(1000);
    Resume_KQ_Hardware();
    SCN_MUSIC_init();
    sleep_ms(50);
    SCN_Message_Queue_Add_Command(11, nullptr, SCN_POWER_process_wakeup);
}

void poweroff_sequence(bool low_battery)
{
    setting_SaveSystemSetting();
    if (low_battery) {
        SYSTEMUI_draw_low_battery_image();
        sleep_ms(4000);
    } else {
        SYSTEMUI_draw_power_off_image();
    }
    SCN_DISP_turn_LCD_ON(0);
    tdb_save_dbfile_and_resumeinfo();
    HAL_Set_System_WatchDog();
    SigExit(SIGEXIT_POWEROFF);
    sleep_ms(2000);
    HAL_Set_System_Poweroff();
}

sigset_t exit_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void* signal_thread_loop(void*)
{
    sigset_t set = exit_signals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0)
            SigExit(signal);
    }
    return nullptr;
}

// Only async-signal-safe work: the settings files are written from a static
// image with plain system calls, nothing is locked or allocated.
void fault_handler(int signal)
{
    static std::atomic<int> in_fault{0};
    if (in_fault.exchange(1) == 0)
        setting_save_user_setting_on_fault();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Created in this order, each only when it cannot be opened.
constexpr const char* system_directories[] = {
    "/nand2/System", "/nand2/System/DB/", "/nand1/System", "/nand1/DB", "/nand2/System/FlashUI",
    "/nand2/System/FlashUI/SOL",
};

}  // namespace

void scn_power_make_system_directories()
{
    for (const char* dir : system_directories) {
        std::string host = kq_device_path(dir);
        if (DIR* d = ::opendir(host.c_str())) {
            ::closedir(d);
            continue;
        }
        ::mkdir(host.c_str(), 0755);
    }
}

void SCN_POWER_init_all_module()
{
    SCN_HOOKS_register();
    init_status.store(0, std::memory_order_relaxed);
    DB_initialize_onBooting();
    SCN_Message_Thread_Init();
    setting_LoadUserSetting();
    // The wake-up reason was read first (main); its alarm and sleep timer need
    // the loaded settings, and the load itself stops the sleep timer.
    timer_function_ProcessWakeupAlarm();
    setting_LoadSystemSetting();
    FWUpdate_write_config();
    KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(setting_GetSystemOpticalOutput());
    Init_KQ_Hardware();
    SCN_DEV_reset_function_key_process_timer();
    SCN_POWER_reload_timers();
    SCN_POWER_reset_timers();
    init_display();
    Font_initialize();
    CHAR_ENCODING_SetCodePage(setting_GetDisplayLanguage());
    // The hardware has reported nothing yet, so the cable state is still
    // unknown here and both boot steps run at every start.
    if (get_state_ums_cable() != 0) {
        BRWS_initialize_onBooting();
        PLIST_initialize_onBooting();
    }
    set_state_wheel_popup(0);
    vexaura_ThreadsInit();
    if (setting_GetSystemUSBMode() == 1)
        HAL_Set_USBDac_power(100);
}

void SCN_POWER_set_startup_hooks(const scn_startup_hooks& hooks) { startup_hooks = hooks; }

void SCN_POWER_start_all_module()
{
    KQ_UPCALL(startup_hooks, Init_FSC2_Handlers);
    init_flash_timer();
    Initialize_Flash_Player();
    // Reports the present SD card, USB and headphone states as messages,
    // which run before the boot-up action.
    Start_KQ_Hardware();
    SCN_MUSIC_init();
    SCN_Message_Queue_Add_Command(0, nullptr, SCN_POWER_bootup_action);
    init_status.store(1, std::memory_order_relaxed);
}

void SCN_POWER_bootup_action(void*)
{
    SCN_DISP_turn_LCD_ON(1);
    // The UI movie starts when this build completes.
    SCN_DB_create(setting_GetDBUpdating() != 0 ? 3 : 0);
}

void SCN_POWER_process_wakeup(void*)
{
    int mode = get_state_mode();
    if (mode == SCN_MODE_DB_UPDATE)
        return;
    if (mode == SCN_MODE_USB && setting_GetSystemUSBMode() == 0)
        return;
    SCN_DISP_turn_LCD_ON(1);
    SCN_MODE_change(get_state_resume_mode());
    SCN_FLASH_process_launcher_start(nullptr);
}

void SCN_POWER_shutdown(int option)
{
    if (get_state_power_wakelock() == STATE_POWER_WAKELOCK_ALWAYS_ON && option != SCN_POWER_LOW_BATTERY)
        return;
    // Never released: the device powers off.
    if (option == SCN_POWER_LOW_BATTERY)
        setting_BlockFileSystemAction();
    int mode = get_state_mode();
    set_state_resume_mode(get_state_widget_mode() != 0 ? SCN_MODE_STANDBY : mode);
    if (mode == SCN_MODE_DB_UPDATE)
        setting_SetDBUpdating(1);
    SCN_MODE_change(SCN_MODE_STANDBY);

    bool sleep = false;
    bool low_battery = false;
    if (option == SCN_POWER_BY_SLEEP_SETTING) {
        int sleep_mode = setting_GetSystemSleepMode();
        if (sleep_mode == 1)
            sleep = true;
        else if (sleep_mode != 0)
            SCN_ERROR("invalid value for systemSleepMode (%d)! executing POWEROFF...\n", sleep_mode);
    } else if (option == SCN_POWER_SLEEP) {
        sleep = true;
    } else if (option == SCN_POWER_LOW_BATTERY) {
        low_battery = true;
    } else if (option != SCN_POWER_POWEROFF) {
        SCN_ERROR("invalid option for SHUTDOWN(%d)! executing POWEROFF...\n", option);
    }
    if (sleep)
        sleep_sequence();
    else
        poweroff_sequence(low_battery);
}

void SCN_POWER_process_screen_dim(void*)
{
    int wakelock = get_state_screen_wakelock();
    if (wakelock == 0) {
        int lcd = get_state_lcd();
        if (lcd == STATE_LCD_ON)
            SCN_DISP_set_brightness_dim();
        else
            SCN_ERROR("dim timer expired when the LCD state is not STATE_LCD_ON! (%d)\n", lcd);
    } else if (wakelock != 1) {
        SCN_ERROR("unknown Screen Wakelock state (%d)!\n", wakelock);
    }
}

void SCN_POWER_process_screen_off(void*)
{
    int wakelock = get_state_screen_wakelock();
    if (wakelock == 0) {
        if (get_state_lcd() != STATE_LCD_ON)
            return;
        set_state_wheel_popup(0);
        SCN_FLASH_pause();
        SCN_HOLD_set(1, 6);
        SCN_DISP_turn_LCD_OFF(1);
    } else if (wakelock != 1) {
        SCN_ERROR("unknown Screen Wakelock state (%d)!\n", wakelock);
    }
}

void SCN_POWER_process_shutdown(void*)
{
    int wakelock = get_state_power_wakelock();
    if (wakelock == STATE_POWER_WAKELOCK_FREE)
        SCN_POWER_shutdown(SCN_POWER_BY_SLEEP_SETTING);
    else if (wakelock != STATE_POWER_WAKELOCK_PLAYING && wakelock != STATE_POWER_WAKELOCK_ALWAYS_ON)
        SCN_ERROR("unknown Power Wakelock state (%d)!\n", wakelock);
}

void SCN_POWER_process_shutdown_by_sleeptimer(void*)
{
    setting_SetTimerSleep(0, 0);
    SCN_POWER_shutdown(SCN_POWER_BY_SLEEP_SETTING);
}

void SCN_POWER_reload_timers()
{
    int lcd_choice = setting_GetDisplayLCDAutoOff();
    if (lcd_choice < 0 || lcd_choice >= table_size(lcd_auto_off_intervals)) {
        SCN_NOTE("invalid value for displayLCDAutoOff: %d\n", lcd_choice);
        return;
    }
    SCN_TIMER_set_interval(SCN_TIMER_LCD_DIM, lcd_auto_off_intervals[lcd_choice].dim_ms);
    SCN_TIMER_set_interval(SCN_TIMER_LCD_OFF, lcd_auto_off_intervals[lcd_choice].off_ms);
    int off_choice = setting_GetTimerAutoOff();
    if (off_choice < 0 || off_choice >= table_size(auto_power_off_intervals)) {
        SCN_NOTE("invalid value for timerAutoOff: %d\n", off_choice);
        return;
    }
    SCN_TIMER_set_interval(SCN_TIMER_AUTO_POWER_OFF, auto_power_off_intervals[off_choice]);
}

void SCN_POWER_reset_timers()
{
    SCN_TIMER_reset_timer(SCN_TIMER_LCD_DIM);
    SCN_TIMER_reset_timer(SCN_TIMER_LCD_OFF);
    if (get_state_mode() != SCN_MODE_USB)
        SCN_TIMER_reset_timer(SCN_TIMER_AUTO_POWER_OFF);
    SCN_TIMER_disable_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
}

void SCN_POWER_disable_timers()
{
    SCN_TIMER_disable_timer(SCN_TIMER_LCD_DIM);
    SCN_TIMER_disable_timer(SCN_TIMER_LCD_OFF);
    SCN_TIMER_disable_timer(SCN_TIMER_AUTO_POWER_OFF);
    SCN_TIMER_disable_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
}

void SCN_POWER_destroy_all_module(int signal)
{
    if (signal != SIGSEGV) {
        setting_SaveUserSetting();
        // Leaving music mode saves the play state and stops playback.
        SCN_MODE_change(SCN_MODE_NONE);
        // The movie's commands read the library on the UI tick: a tick in
        // progress ends before the library goes, and none runs after it
        // (the tick sees the tear-down begun once it holds this lock).
        flash_timer_lock engine;
        PLIST_destroy();
        BRWS_destroy();
        DB_destroy();
    }
    setting_SaveUserSetting();
    Deinit_KQ_Hardware();
}

void SigExit(int signal)
{
    // An exit signal lets the scenario handler in progress end and then holds
    // the scenario thread: a mode change or library build running beside the
    // tear-down would leave a mode twice or scan into a freed library. A
    // power-off in progress runs the tear-down itself and ends the process.
    if (signal != SIGEXIT_POWEROFF && !SCN_Message_Thread_Hold_For_Exit(kExitHoldMs))
        SCN_ERROR("the scenario thread is still busy after %d ms!\n", kExitHoldMs);
    UI_HOST_end_ticks();
    if (_gSigExitcnt.exchange(1) != 0) {
        if (signal == SIGEXIT_POWEROFF)
            return;
        // An exit signal while the power-off sequence tears down: let that
        // finish, then end without a second tear-down.
        while (teardown_done.load() == 0)
            sleep_ms(10);
        std::fflush(stdout);
        ::_exit(0);
    }
    SCN_POWER_destroy_all_module(signal);
    teardown_done.store(1);
    if (signal == SIGEXIT_POWEROFF)
        return;
    // Other threads still run: no destructors, no atexit handlers.
    std::fflush(stdout);
    ::_exit(0);
}

int scn_power_block_exit_signals()
{
    sigset_t set = exit_signals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0 ? 0 : -1;
}

int scn_power_start_signal_thread()
{
    // The thread lives as long as the process: the first exit signal it takes
    // ends the process. Nothing joins it, so its handle is not kept.
    pthread_t signal_thread;
    if (pthread_create(&signal_thread, nullptr, signal_thread_loop, nullptr) != 0) {
        SCN_ERROR("cannot create signal thread!\n");
        return -1;
    }
    return 0;
}

void scn_power_install_fault_handlers()
{
    struct sigaction action {};
    action.sa_handler = fault_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}
