// SD card, USB mass storage and USB DAC: the storage module of the hardware
// layer polls the card slot and the USB port every 500 ms, reports card and
// cable changes as scenario messages 21, 22, 24 and 25, switches the USB
// gadget between nothing, mass storage and USB DAC, and answers partition
// sizes and file-system types (refused while the computer owns the storage).
#pragma once

#include "system/hal/hal.h"

// usb_state: 0 no host, 1 host connected, 2 mass storage exported, 4 USB DAC.
// sd_state: 1 card present, 0 absent.
struct StorageDevice {
    HalDevice head;
    // The polling thread's handler and the scenario thread's export commands
    // both change it: each change is a compare-and-exchange from the state it
    // was decided on, so neither overwrites what the other stored meanwhile.
    std::atomic<int> usb_state;
    int sd_state;
};
extern StorageDevice g_storagedev;

// Calls up from the storage handlers: the scenario's mode changes, library
// builds, power-off and timers, and the UI's launcher and warnings.
struct hal_storage_hooks {
    int (*SCN_MODE_change)(int mode);
    int (*SCN_DB_create)(int option);
    void (*SCN_POWER_shutdown)(int option);
    int (*SCN_TIMER_reset_timer)(int id);
    int (*SCN_TIMER_disable_timer)(int id);
    int (*SCN_FLASH_send_F6_key)();
    int (*SCN_FLASH_start_launcher)();
    void (*SCN_FLASH_pause)();
};
// Copies the record; before the device threads start.
void HAL_STORAGE_set_hooks(const hal_storage_hooks& hooks);

int storage_dev_handler(HalDevice* device);
// Debounced card presence: 1 or 0.
int HAL_Get_SDcard_state();
// USB link state 0, 1, 2 or 4.
int check_usb_online_state();
int HAL_Report_UMS_Connection();
int HAL_Report_SDcard_Insertion();
// Mass storage export on (1) or off: 0, or -93 while the module is disabled.
int HAL_Set_UMS_Mount_State(int on);
// USB DAC function on (1) or off.
int HAL_Set_DAC_Mount_State(int on);
int storage_dev_connect_dac();
int storage_dev_disconnect_dac();
// Clears the USB settle counter (the charger was unplugged).
void HAL_reset_charger_status();

// Charger input current limit in mA (request 98): 1, or -1 without the control node.
int HAL_Set_USBDac_power(int milliamps);
// Connection type chosen on the USB screen: 0 mass storage, 1 USB DAC.
int SCN_DEV_get_usb_status();
void SCN_DEV_set_usb_status(int status);
// Clears the screen and draws the USB connection screen.
void SCN_DEV_draw_usb_image();

// Sizes in KiB (block size times blocks, divided by 1024, as a 32-bit int);
// -95 while the storage is exported (usb_state 2 or 4) or cannot be read.
int HAL_Get_SDCard_Partition_Free_Size();
int HAL_Get_SDCard_Partition_Total_Size();
int HAL_Get_Userdata_Partition_Free_Size();
int HAL_Get_Userdata_Partition_Total_Size();
// File-system kind: 0 FAT, 1 another file system; -95 without a card (SD),
// while the storage is exported (user data) or when it cannot be read.
int HAL_Get_Userdata_Partition_Filesystem_Type();
int HAL_Get_SDcard_Filesystem_Type();

// Scenario handlers of messages 21, 22, 24 and 25.
void SCN_DEV_process_sdcard_insertion(void* data);
void SCN_DEV_process_sdcard_removal(void* data);
void SCN_DEV_process_ums_connection(void* data);
void SCN_DEV_process_ums_disconnection(void* data);
