// SD card, USB mass storage and USB DAC of the hardware layer.
#pragma once

// Sets the charger's input current limit in mA; 1, or -1.
int HAL_Set_USBDac_power(int milliamps);
