// SD card, USB mass storage and USB DAC. Interim
// (system/hal_storage_interim.cpp) until the storage module is built.
#pragma once

// Charger input current limit in mA.
int HAL_Set_USBDac_power(int milliamps);
int HAL_Set_UMS_Mount_State(int on);
int HAL_Set_DAC_Mount_State(int on);
// Connection type chosen on the USB screen: 0 mass storage, 1 USB DAC.
int SCN_DEV_get_usb_status();
// Draws the USB connection screen.
void SCN_DEV_draw_usb_image();

// Total size of the user-data partition "/nand2" in KiB (block size times
// blocks, divided by 1024, as a 32-bit int); -95 when it cannot be read.
int HAL_Get_Userdata_Partition_Total_Size();

// File-system kind of the user-data partition and of the SD card: 0 FAT, 1
// another file system, -95 when it cannot be read.
int HAL_Get_Userdata_Partition_Filesystem_Type();
int HAL_Get_SDcard_Filesystem_Type();

// Free space of the user-data partition "/nand2" available to the process in
// KiB (block size times available blocks, divided by 1024); -95 when it cannot
// be read.
int HAL_Get_Userdata_Partition_Free_Size();
