// Interim power functions: the board commands go through the shell-command
// runner; the watchdog and the current limit are only recorded.
#include "system/hal_power.h"

#include "platform/board/shell_command.h"
#include "system/device_path.h"
#include "system/hal.h"
#include "system/interim_calls.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Sleep and power-off are carried out by shell commands, while the power state is read directly
// from its file. Sleep comes back to its caller with 0 whatever the command's result, but
// power-off ends the process and does not return.
int HAL_Set_System_Sleep()
{
    interim_call("HAL_Set_System_Sleep");
    kq_board_shell("echo mem > /sys/power/state");
    return 0;
}

int HAL_Get_Power_State()
{
    int fd = ::open(kq_device_path("/sys/power/state").c_str(), O_RDONLY);
    if (fd == -1) {
        std::printf("file open error : ");
        std::fflush(stdout);
        return 0;
    }
    char first = 0;
    ssize_t n = ::read(fd, &first, 1);
    ::close(fd);
    // Only the first character counts: text starting "on" gives 1 and "mem" gives 0. An empty or
    // failed read leaves n different from 1 and also gives 0.
    return n == 1 && first == 'o' ? 1 : 0;
}

void HAL_Set_System_WatchDog()
{
    interim_call("HAL_Set_System_WatchDog");
}

void HAL_Set_System_Poweroff()
{
    interim_call("HAL_Set_System_Poweroff");
    // grep -q exits with 0 only on a match, so the unloading is skipped when the gadget is not
    // loaded.
    if (kq_board_shell("lsmod | grep -q 'g_mass_storage'") == 0) {
        // The gadget goes first because the kernel refuses to unload a module that another one
        // still uses.
        kq_board_shell("rmmod g_mass_storage");
        kq_board_shell("rmmod dwc3-soc");
        kq_board_shell("rmmod dwc_usb3");
        kq_board_shell("rmmod udc_core");
    }
    kq_board_shell("poweroff");
    // _exit does not flush stdio buffers, so pending output would be lost without this.
    std::fflush(stdout);
    ::_exit(0);
}

void SCN_DEV_process_charge_current(void*)
{
    interim_call("SCN_DEV_process_charge_current");
}

// Module life cycle run by the hardware layer: recorded; no device is registered.
int HAL_Init_Battery()
{
    interim_call("HAL_Init_Battery");
    return 0;
}

int HAL_Start_Battery()
{
    interim_call("HAL_Start_Battery");
    return 0;
}

int HAL_Suspend_Battery()
{
    interim_call("HAL_Suspend_Battery");
    return 0;
}

int HAL_Resume_Battery()
{
    interim_call("HAL_Resume_Battery");
    return 0;
}

int HAL_Deinit_Battery()
{
    interim_call("HAL_Deinit_Battery");
    return 0;
}
