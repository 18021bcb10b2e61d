// Life cycle of the process: start-up in its fixed order, the boot-up action,
// power-off, sleep with wake-up, the tear-down on an exit signal, and the
// idle timers that dim the screen, switch it off and power the device off.
#pragma once

#include <atomic>

// Path of the UI movie, the only command-line argument (at most 259 bytes).
constexpr int SWF_FILEPATH_SIZE = 260;
extern char g_target_swf_filepath[SWF_FILEPATH_SIZE];

// 0 from the start of the init, 1 once the boot-up message is posted.
extern std::atomic<int> init_status;
// 1 once the tear-down has begun; it never runs twice.
extern std::atomic<int> _gSigExitcnt;

// Pseudo-signal of the power-off sequence: tear down without exiting.
constexpr int SIGEXIT_POWEROFF = 100;

// Shutdown options.
constexpr int SCN_POWER_BY_SLEEP_SETTING = 0;
constexpr int SCN_POWER_POWEROFF = 1;
constexpr int SCN_POWER_SLEEP = 2;
constexpr int SCN_POWER_LOW_BATTERY = 3;

void SCN_POWER_init_all_module();
// What the start calls above the scenario layer: the movie's command tables
// (ui_bridge/commands), which call the scenario layer by name. The program's
// main fills it before the start.
struct scn_startup_hooks {
    int (*Init_FSC2_Handlers)();
};
void SCN_POWER_set_startup_hooks(const scn_startup_hooks& hooks);
void SCN_POWER_start_all_module();
void SCN_POWER_destroy_all_module(int signal);
void SCN_POWER_bootup_action(void* unused);
void SCN_POWER_process_wakeup(void* unused);
void SCN_POWER_shutdown(int option);

// Idle timer callbacks (timers 0, 1 and 11, 2, 7).
void SCN_POWER_process_screen_dim(void* unused);
void SCN_POWER_process_screen_off(void* unused);
void SCN_POWER_process_shutdown(void* unused);
void SCN_POWER_process_shutdown_by_sleeptimer(void* unused);

// Intervals of timers 0, 1 and 2 from the settings.
void SCN_POWER_reload_timers();
// Restarts timers 0, 1 and (outside USB mode) 2; stops timer 11.
void SCN_POWER_reset_timers();
// Stops timers 0, 1, 2 and 11.
void SCN_POWER_disable_timers();

// The tear-down, once. An exit signal then ends the process with status 0;
// the power-off pseudo-signal returns.
void SigExit(int signal);

// Signal handling of the process. The exit signals (SIGQUIT, SIGINT, SIGTERM,
// SIGHUP) are blocked in the calling thread, so in every thread it creates
// afterwards, and taken by a thread of their own that runs SigExit. Call
// before any other thread exists.
int scn_power_block_exit_signals();
int scn_power_start_signal_thread();
// SIGSEGV and SIGBUS: a last settings save that is safe in a handler, then
// the default action.
void scn_power_install_fault_handlers();

// Creates the system folders that cannot be opened (the process start, and
// host tools that start the same modules).
void scn_power_make_system_directories();
