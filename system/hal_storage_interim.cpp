// Interim storage functions: record the requests, switch no gadget.
#include "system/hal_storage.h"

#include "platform/board/partition_stat.h"
#include "system/hal.h"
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

// Module life cycle run by the hardware layer: recorded; no device is registered.
int HAL_Init_Storage()
{
    interim_call("HAL_Init_Storage");
    return 0;
}

int HAL_Start_Storage()
{
    interim_call("HAL_Start_Storage");
    return 0;
}

int HAL_Suspend_Storage()
{
    interim_call("HAL_Suspend_Storage");
    return 0;
}

int HAL_Resume_Storage()
{
    interim_call("HAL_Resume_Storage");
    return 0;
}

int HAL_Deinit_Storage()
{
    interim_call("HAL_Deinit_Storage");
    return 0;
}

namespace {

constexpr unsigned long kFatMagic = 0x4D44;

// From the board's partition table: 0 FAT, 1 another file system, -95 unreadable.
int filesystem_type(const char* mount)
{
    struct statfs st;
    if (kq_partition_statfs(mount, &st) != 0)
        return -95;
    return static_cast<unsigned long>(st.f_type) == kFatMagic ? 0 : 1;
}

}  // namespace

int HAL_Get_Userdata_Partition_Filesystem_Type()
{
    int kind = filesystem_type("/nand2");
    interim_call("HAL_Get_Userdata_Partition_Filesystem_Type", "%d", kind);
    return kind;
}

int HAL_Get_SDcard_Filesystem_Type()
{
    int kind = filesystem_type("/sd");
    interim_call("HAL_Get_SDcard_Filesystem_Type", "%d", kind);
    return kind;
}
