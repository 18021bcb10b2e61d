// The system commands: button lock, hold and battery states, partition
// sizes, the firmware's texts, headphone mode, output, quick button, region
// and the USB connection type chosen on the USB screen.
#include "system/base/char_encoding.h"
#include "system/base/diag.h"
#include "system/hal/hal_headphone.h"
#include "system/hal/hal_storage.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_mode.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "system/settings/setting_menu.h"
#include "ui_bridge/commands/fsc2_arguments.h"
#include "ui_bridge/commands/fsc2_commands.h"
#include "ui_bridge/host/flash_host.h"

#include <cstring>

namespace {

constexpr const char* kFirmwareVersion = "2.40";
constexpr const char* kDeviceName = "MIRANO 2";
constexpr const char* kBuildDate = "20200204";

// The storage's HAL answer while it is exported over USB or cannot be read.
constexpr int kNotAvailable = -95;

// Button-lock setting: 0 all locked, 1 buttons, 2 wheel, 3 unlocked.
constexpr int kCtrlAllLocked = 0;
constexpr int kCtrlUnlocked = 3;
constexpr int kBatteryFull = 5;

// No argument or 0: the internal storage; anything else the SD card. KiB to MB
// by C division, so the internal storage's -95 reads as 0 MB; only the card
// reports that it is not there.
int partition_mb(int argc, char** argv, int (*userdata_kib)(), int (*sdcard_kib)())
{
    int storage = fsc2::has_args(argc, argv, 1) ? fsc2::arg_int(argv[0]) : 0;
    if (storage == 0)
        return userdata_kib() / 1024;
    int kib = sdcard_kib();
    return kib == kNotAvailable ? -1 : kib / 1024;
}

int local_text(int argc, char** argv, const char* text)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    CHAR_ENCODING_LocalToUTF8(UTF8_Buffer, text, static_cast<int>(std::strlen(text)));
    fsc2::set_text(argv[0], UTF8_Buffer);
    return 0;
}

}  // namespace

int GetSysCtrlHoldState(int, char**)
{
    int lock = setting_GetSystemCtrlHoldState();
    if (lock >= kCtrlAllLocked && lock < kCtrlUnlocked)
        return 0;
    if (lock != kCtrlUnlocked)
        kq_scn_error("GetSysCtrlHoldState", "invalid parameter (%d)!\n", lock);
    return 1;
}

int SetSysCtrlHoldState(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    int flag = fsc2::arg_int(argv[0]);
    if (flag != 0 && flag != 1) {
        kq_scn_error("SetSysCtrlHoldState", "invalid input parameter (%d)!\n", flag);
        return -1;
    }
    setting_SetSystemCtrlHoldState(flag == 0 ? kCtrlAllLocked : kCtrlUnlocked, 1);
    return flag;
}

int GetSysHoldKey(int, char**)
{
    int hold = get_state_hold();
    return hold >= 1 && hold <= 5 ? 1 : 0;
}

// Levels 0..4 while charging, 5..9 without a charger; full shows the top level.
int GetSysBattery(int, char**)
{
    int level = get_state_battery();
    if (level >= 0 && level < kBatteryFull)
        return get_state_adapter() == 0 ? level : level + 5;
    if (level == kBatteryFull)
        return 4;
    kq_scn_error("GetSysBattery", "invalid battery state (%d)!\n", level);
    return 0;
}

int GetSysTotalSize(int argc, char** argv)
{
    return partition_mb(argc, argv, HAL_Get_Userdata_Partition_Total_Size, HAL_Get_SDCard_Partition_Total_Size);
}

int GetSysFreeSize(int argc, char** argv)
{
    return partition_mb(argc, argv, HAL_Get_Userdata_Partition_Free_Size, HAL_Get_SDCard_Partition_Free_Size);
}

int GetSysVersion(int argc, char** argv) { return local_text(argc, argv, kFirmwareVersion); }
int GetSysDeviceName(int argc, char** argv) { return local_text(argc, argv, kDeviceName); }
int GetSysBuildDate(int argc, char** argv) { return local_text(argc, argv, kBuildDate); }

int GetSysHeadphoneMode(int, char**) { return setting_GetSystemHeadphoneMode(); }
int SetSysHeadphoneMode(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetSystemHeadphoneMode); }
int GetSysOutputStatus(int, char**) { return SCN_DEV_get_output_state(); }
int GetSysQuickButton(int, char**) { return setting_GetSystemQuickButton(); }
int SetSysQuickButton(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetSystemQuickButton); }

// The movie counts region 0 as the European Union, the store 1.
int GetSysRegion(int, char**) { return setting_GetSystemRegion() == 1 ? 0 : 1; }

int SetSysRegion(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    int region = fsc2::arg_int(argv[0]);
    setting_control_Set_CurrStep(0);
    setting_FirstBootEnd();
    setting_SetSystemRegion(region == 0 ? 1 : 0, 1);
    // The region's menus and file names differ: the library is built again.
    SCN_DB_create(3);
    SCN_FLASH_update_GUI();
    return region;
}

int SetSysInitCountry(int, char**) { return setting_IsFirstBoot() ? 0 : -1; }

// The mode functions report nothing, so types 0 and 1 answer 0.
int SetSysUSBConnection(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    int type = fsc2::arg_int(argv[0]);
    SCN_DEV_set_usb_status(type);
    if (type == 0) {
        SCN_MODE_UMS_process();
        return 0;
    }
    if (type == 1) {
        SCN_MODE_USBDAC_process();
        return 0;
    }
    return type;
}
