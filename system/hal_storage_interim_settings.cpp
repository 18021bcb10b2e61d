// Interim piece until the storage module is built: the current limit is only
// noted.
#include "system/hal_storage.h"

#include "system/interim_calls.h"

int HAL_Set_USBDac_power(int milliamps)
{
    interim_call("HAL_Set_USBDac_power", "%d", milliamps);
    return 1;
}
