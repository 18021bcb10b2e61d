// Battery, charger and power: the battery module of the hardware layer polls
// the power-supply files once a second and reports level, charger and low
// battery as scenario messages 12 to 16; the power actions suspend, poll the
// power state, arm the watchdog and power off.
#pragma once

#include "system/hal/hal.h"

// One power-supply file: the HalDevice head, the file's index 0..3 and the
// value last read (source, charger state, capacity %, voltage mV).
struct BatteryDevice {
    HalDevice head;
    int index;
    int value;
};
extern BatteryDevice g_batterydev[4];
// Upper capacity bounds of the levels 0..6.
extern const int battery_level_table[7];

// Calls up from the power handlers to the scenario.
struct hal_power_hooks {
    void (*SCN_POWER_shutdown)(int option);
    int (*SCN_TIMER_reset_timer)(int id);
    int (*SCN_TIMER_disable_timer)(int id);
    int (*SCN_FLASH_update_GUI)();
};
// Copies the record; before the device threads start.
void HAL_POWER_set_hooks(const hal_power_hooks& hooks);

int battery_dev_eventHandler(HalDevice* device);
// The last battery level reported (0..6; 7 before the first reading).
int HAL_Get_Battery_Level();
int HAL_Report_Battery_Level_Change(int level);
int HAL_Report_Adapter_Insertion();
int HAL_Report_Adapter_Removal();
int HAL_Report_Full_Battery();

// Suspends the system ("echo mem > /sys/power/state"); returns when woken; 0.
int HAL_Set_System_Sleep();
// 1 when "/sys/power/state" reads awake, else 0.
int HAL_Get_Power_State();
// Arms the hardware watchdog, then unmutes the outputs.
void HAL_Set_System_WatchDog();
// Unloads the USB gadget when loaded, runs "poweroff" and ends the process (status 0).
void HAL_Set_System_Poweroff();

// Scenario handlers of messages 12 to 16 (data: the level for 14).
void SCN_DEV_process_adapter_insertion(void* data);
void SCN_DEV_process_adapter_removal(void* data);
void SCN_DEV_process_battery_change(void* data);
void SCN_DEV_process_battery_low(void* data);
void SCN_DEV_process_battery_full(void* data);
// Callback of timer 13: raises the charger's input current limit to 2000 mA.
void SCN_DEV_process_charge_current(void* unused);
