// The player process: one argument, the path of the UI movie.
#include "platform/board/alsa/alsa_setup.h"
#include "system/base/diag.h"
#include "system/scenario/scn_hooks.h"
#include "system/scenario/scn_power.h"
#include "system/scenario/timer_function.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

// Blocked in every thread: the main thread takes the UI engine's frame timer
// with sigwaitinfo, never in a handler.
void block_frame_timer_signal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    SCN_HOOKS_register();
    SCN_POWER_set_startup_hooks({.Init_FSC2_Handlers = Init_FSC2_Handlers});
    // The board's sound devices are known before any module opens one.
    kq_board_alsa_setup();
    timer_function_ProcessWakeup();
    if (argc != 2) {
        kq_scn_error("main", "invalid number of arguments!\n");
        return 1;
    }
    // Refused before it is copied: the path field holds 259 bytes and a zero.
    size_t length = std::strlen(argv[1]);
    if (length >= SWF_FILEPATH_SIZE) {
        kq_scn_error("main", "target file path is too long (%zu bytes, at most %d)!\n", length,
                     SWF_FILEPATH_SIZE - 1);
        return 1;
    }
    std::memcpy(g_target_swf_filepath, argv[1], length + 1);
    if (std::strstr(g_target_swf_filepath, ".swf") == nullptr) {
        kq_scn_error("main", "target file (%s) is not a .SWF!\n", g_target_swf_filepath);
        return 1;
    }

    // Before any thread exists, so that every thread inherits the mask.
    scn_power_block_exit_signals();
    block_frame_timer_signal();
    scn_power_install_fault_handlers();
    if (scn_power_start_signal_thread() != 0)
        return 1;

    scn_power_make_system_directories();
    SCN_POWER_init_all_module();
    SCN_POWER_start_all_module();
    // The UI engine's ticks run here, on the main thread, one per expiry.
    for (;;) {
        if (flash_host_run_frame_timer_tick(-1) < 0)
            ::sleep(5);
    }
}
