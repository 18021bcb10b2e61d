// Storage module of the hardware layer: SD card, USB mass storage, USB DAC and
// the sizes of the partitions.
#pragma once

// Total size of the user-data partition "/nand2" in KiB (block size times
// blocks, divided by 1024, as a 32-bit int); -95 when it cannot be read.
int HAL_Get_Userdata_Partition_Total_Size();
// Sets the charger's input current limit in mA; 1, or -1.
int HAL_Set_USBDac_power(int milliamps);
