// Battery, charger and power. The functions are interim
// (system/hal_power_interim.cpp) until the power module is built.
#pragma once

// Suspends the system ("echo mem > /sys/power/state"); returns when woken; 0.
int HAL_Set_System_Sleep();
// 1 when "/sys/power/state" reads awake, else 0.
int HAL_Get_Power_State();
// Arms the hardware watchdog.
void HAL_Set_System_WatchDog();
// Unloads the USB gadget when loaded, runs "poweroff" and ends the process (status 0).
void HAL_Set_System_Poweroff();
// Callback of timer 13: raises the charger's input current limit.
void SCN_DEV_process_charge_current(void* unused);
