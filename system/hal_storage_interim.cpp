// Interim storage functions: record the requests, switch no gadget.
#include "system/hal_storage.h"

#include "system/interim_calls.h"

int HAL_Set_USBDac_power(int milliamps)
{
    interim_call("HAL_Set_USBDac_power", "%d", milliamps);
    return 1;
}

int HAL_Set_UMS_Mount_State(int on)
{
    interim_call("HAL_Set_UMS_Mount_State", "%d", on);
    return 0;
}

int HAL_Set_DAC_Mount_State(int on)
{
    interim_call("HAL_Set_DAC_Mount_State", "%d", on);
    return 0;
}

int SCN_DEV_get_usb_status() { return 0; }

void SCN_DEV_draw_usb_image() { interim_call("SCN_DEV_draw_usb_image"); }
