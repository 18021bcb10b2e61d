// Battery, charger and power.
#include "system/hal/hal_power.h"

#include "platform/board/board_ioctl.h"
#include "platform/board/shell_command.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "playback/output/analog_output.h"
#include "system/hal/hal_storage.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "text/screen/system_ui.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Indexed by BatteryFile. battery_dev_eventHandler finds the entry by comparing paths, so the
// entries, kBatteryFiles and the enum must keep the same order.
BatteryDevice g_batterydev[4];
// Entry n is the highest capacity still counted as level n: 31 to 45 is level 3. The last entry is
// also the voltage value before the first reading.
const int battery_level_table[7] = {0, 15, 30, 45, 60, 100, 100};

namespace {

enum BatteryFile { kSource = 0, kCharger = 1, kCapacity = 2, kVoltage = 3 };

constexpr const char* kBatteryFiles[4] = {
    "/sys/class/power_supply/ac/online",
    "/sys/class/power_supply/charger/status",
    "/sys/class/power_supply/battery/capacity",
    "/sys/class/power_supply/battery/voltage_now",
};
constexpr int kBatteryPeriodMs = 1000;
constexpr int kReadBytes = 20;
constexpr int kExternalPower = 2;
// Compared with voltage_now divided by 1000. Linux gives that file in microvolts, so 3500000
// becomes 3500.
constexpr int kLowVoltageMv = 3500;
constexpr int kLowReadingsBeforeShutdown = 50;
// Lies outside the levels 0 to 6, so the first level worked out after the init differs from it and
// counts as a change.
constexpr int kLevelNone = 7;

constexpr int kMsgAdapterIn = 12, kMsgAdapterOut = 13, kMsgLevel = 14, kMsgLow = 15, kMsgFull = 16;

constexpr const char* kControlDevice = "/dev/kq_ioctl";
constexpr unsigned long kRequestWatchdog = 99;
constexpr int kWatchdogValue = 10;

// The readings write it under battery_reading_lock, but HAL_Get_Battery_Level reads it without the
// lock, so it has to be atomic.
std::atomic<int> old_battLevel{kLevelNone};
std::atomic<int> old_chargingState{0};
std::atomic<int> old_chargingSource{0};
std::atomic<int> lowbattery_count{0};
// The handler runs on the polling thread and, for the first readings, on the
// thread that starts the hardware layer, which the polling thread already
// runs beside: one reading at a time, so that the buffer, the values and the
// reported changes are never two readings' mixed, nor a change reported twice.
kq_mutex battery_reading_lock;
char battery_device_buf[kReadBytes];

hal_power_hooks hooks{};

int post(int id, QueueMessageHandler handler) { return SCN_Message_Queue_Add_Command(id, nullptr, handler); }

// The && leaves the counter alone unless the voltage is below 3500. The 51st such call posts
// message 15, and so does each one after it; a better voltage in between does not reset the count,
// HAL_Start_Battery does.
void low_battery_count_step()
{
    if (g_batterydev[kVoltage].value < kLowVoltageMv && ++lowbattery_count > kLowReadingsBeforeShutdown)
        post(kMsgLow, SCN_DEV_process_battery_low);
}

// Tries the upper bounds from below: 40 is above 15 and 30 but not above 45, which gives level 3.
// A capacity of 100 is level 5; level 6 needs more than 100.
int level_of_capacity(int capacity)
{
    if (capacity <= battery_level_table[0])
        return 0;
    for (int level = 1; level <= 5; ++level)
        if (capacity <= battery_level_table[level])
            return level;
    return 6;
}

// The bytes read as text; the buffer carries no terminator of its own.
int number_of(const char* bytes, ssize_t n)
{
    // One byte longer than the read buffer, so even a full read of 20 bytes ends in a zero for
    // atoi. A failed read leaves the text empty and gives 0.
    char text[kReadBytes + 1] = {};
    if (n > 0)
        std::memcpy(text, bytes, static_cast<size_t>(n));
    return std::atoi(text);
}

// Compares only the start of the text, because sysfs ends the word with a newline. "Charging"
// gives 1 and "Full" gives 2; "Discharging", "Not charging" and a failed read give 0.
int charger_state_of(const char* bytes, ssize_t n)
{
    std::string text(bytes, n > 0 ? static_cast<size_t>(n) : 0);
    if (text.compare(0, 8, "Charging") == 0)
        return 1;
    if (text.compare(0, 4, "Full") == 0)
        return 2;
    return 0;
}


}  // namespace

void HAL_POWER_set_hooks(const hal_power_hooks& registered)
{
    hooks = registered;
}

// Serves all four files: the path picks the index, and the index picks how the text becomes a
// value. Only a capacity reading goes on to work out a level, using the external power state that
// the source reading left. With a last level of 4, a capacity of 40 stores level 3 and posts
// message 14 with 2.
int battery_dev_eventHandler(HalDevice* device)
{
    int index = 0;
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(device->path, kBatteryFiles[i]) == 0)
            index = i;
    BatteryDevice& dev = g_batterydev[index];
    if (dev.head.enabled.load() == 0)
        return 0;
    // Held to the end, through the reports as well. An adapter removal sleeps 20 ms twice under
    // it, and a reading on the other thread waits that long.
    std::lock_guard<kq_mutex> reading(battery_reading_lock);
    // From the start, as after a seek to it: one call for the two.
    ssize_t n = ::pread(dev.head.fd, battery_device_buf, sizeof battery_device_buf, 0);
    switch (index) {
    case kSource:
        dev.value = number_of(battery_device_buf, n) == 1 ? kExternalPower : 0;
        old_chargingSource = dev.value;
        break;
    case kCharger: {
        int state = charger_state_of(battery_device_buf, n);
        dev.value = state;
        if (state != old_chargingState.load()) {
            if (state == 1) {
                HAL_Report_Adapter_Insertion();
            } else if (state == 2) {
                // A full battery reports the insertion too, because the device may start on a
                // charger with the battery already full, and then no charging state came before.
                HAL_Report_Adapter_Insertion();
                HAL_Report_Full_Battery();
            } else {
                HAL_Report_Adapter_Removal();
            }
            old_chargingState = state;
        }
        break;
    }
    case kCapacity:
        dev.value = number_of(battery_device_buf, n);
        break;
    default:
        dev.value = number_of(battery_device_buf, n) / 1000;
        break;
    }
    std::memset(battery_device_buf, 0, sizeof battery_device_buf);
    if (index != kCapacity)
        return 0;

    int level;
    if (dev.value <= 0) {
        // Empty without external power: the level becomes 0 and no level message is sent. Whether
        // to shut down is left to the voltage count, or to SCN_DEV_process_adapter_removal, which
        // reads this 0.
        if (old_chargingSource.load() != kExternalPower) {
            old_battLevel = 0;
            low_battery_count_step();
            return 0;
        }
        level = 0;
    } else {
        level = level_of_capacity(dev.value);
    }
    // Only an empty battery on external power gets here with 0. It is shown as the lowest level,
    // since HAL_Report_Battery_Level_Change would count a 0 towards the low battery shutdown.
    if (level == 0)
        level = 1;
    if (level == old_battLevel.load())
        return 0;
    old_battLevel = level;
    HAL_Report_Battery_Level_Change(level);
    return 0;
}

int HAL_Init_Battery()
{
    old_chargingState = 0;
    old_battLevel = kLevelNone;
    old_chargingSource = 0;
    g_batterydev[kVoltage].value = battery_level_table[6];
    uint32_t now = systemTime(CLOCK_MONOTONIC);
    for (int i = 0; i < 4; ++i) {
        BatteryDevice& dev = g_batterydev[i];
        std::snprintf(dev.head.path, sizeof dev.head.path, "%s", kBatteryFiles[i]);
        dev.index = i;
        dev.head.period = kBatteryPeriodMs;
        dev.head.last_run = now;
        dev.head.handler = battery_dev_eventHandler;
        dev.head.fd = ::open(kq_device_path(kBatteryFiles[i]).c_str(), O_RDONLY | O_CLOEXEC);
        // Stops at the first file that does not open; the devices before it stay open and
        // registered until HAL_Deinit_Battery.
        if (dev.head.fd == -1)
            return HAL_ERR_OPEN;
        // Enabled and filled in before the registration, since the polling thread may call the
        // handler from then on.
        dev.head.enabled = 1;
        DEV_register_polling_device(&dev.head);
    }
    return 0;
}

int HAL_Start_Battery()
{
    lowbattery_count = 0;
    // Takes the first readings at once instead of waiting for the polling period. The source comes
    // before the capacity, which needs to know about external power to judge a reading of 0.
    for (BatteryDevice& dev : g_batterydev)
        if (dev.head.handler.load() != nullptr)
            battery_dev_eventHandler(&dev.head);
    return 0;
}

// The handler returns before reading while enabled is 0. The files stay open and the last values
// are kept, so a change made meanwhile is reported by the first readings after HAL_Resume_Battery.
int HAL_Suspend_Battery()
{
    for (BatteryDevice& dev : g_batterydev)
        dev.head.enabled = 0;
    return 0;
}

int HAL_Resume_Battery()
{
    for (BatteryDevice& dev : g_batterydev)
        dev.head.enabled = 1;
    return 0;
}

int HAL_Deinit_Battery()
{
    for (BatteryDevice& dev : g_batterydev) {
        dev.head.enabled = 0;
        // An init that stopped early leaves the later devices without a handler; the test keeps an
        // fd that the init never set from being closed.
        if (dev.head.fd != -1 && dev.head.handler.load() != nullptr) {
            ::close(dev.head.fd);
            dev.head.fd = -1;
        }
    }
    return 0;
}

int HAL_Get_Battery_Level() { return old_battLevel.load(); }

// Levels 1 to 5 go up as 0 to 4, the scale set_state_battery is given; level 6 goes up as message
// 16, whose handler sets 5. The result is 1 only when the queue took a level message.
int HAL_Report_Battery_Level_Change(int level)
{
    if (level == 0) {
        low_battery_count_step();
        return -1;
    }
    if (level >= 1 && level <= 5) {
        // Without memory, as refused: 0.
        return SCN_Message_Queue_Add_Int(kMsgLevel, level - 1, SCN_DEV_process_battery_change) > 0 ? 1 : 0;
    }
    if (level == 6) {
        post(kMsgFull, SCN_DEV_process_battery_full);
        return -1;
    }
    SCN_ERROR("invalid battery level (%d)!\n", level);
    return -1;
}

int HAL_Report_Adapter_Insertion()
{
    post(kMsgAdapterIn, SCN_DEV_process_adapter_insertion);
    return 0;
}

int HAL_Report_Full_Battery() { return post(kMsgFull, SCN_DEV_process_battery_full); }

int HAL_Report_Adapter_Removal()
{
    ::usleep(20000);
    post(kMsgAdapterOut, SCN_DEV_process_adapter_removal);
    ::usleep(20000);
    HAL_reset_charger_status();
    return 0;
}

int HAL_Set_System_Sleep()
{
    kq_board_shell("echo mem > /sys/power/state");
    return 0;
}

int HAL_Get_Power_State()
{
    int fd = ::open(kq_device_path("/sys/power/state").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        std::printf("file open error : ");
        std::fflush(stdout);
        return 0;
    }
    char first = 0;
    ssize_t n = ::read(fd, &first, 1);
    ::close(fd);
    // The first character alone decides; an empty file or a failed read gives 0, as a failed open
    // does.
    return n == 1 && first == 'o' ? 1 : 0;
}

void HAL_Set_System_WatchDog()
{
    int fd = kq_board_dev_open(kControlDevice, O_RDONLY);
    if (fd == -1) {
        std::printf("[hal_power] KQIOCTL_DEV_NAME Error ");
        std::fflush(stdout);
        return;
    }
    int value = kWatchdogValue;
    kq_board_dev_ioctl(fd, kRequestWatchdog, &value);
    kq_board_dev_close(fd);
    KQ_GAPLESS_SET_HW_MUTE_ALL(0);
}

void HAL_Set_System_Poweroff()
{
    // grep -q ends with 0 when the module is listed. The modules are then removed one by one in
    // this order, because rmmod refuses a module that another loaded one still uses.
    if (kq_board_shell("lsmod | grep -q 'g_mass_storage'") == 0) {
        kq_board_shell("rmmod g_mass_storage");
        kq_board_shell("rmmod dwc3-soc");
        kq_board_shell("rmmod dwc_usb3");
        kq_board_shell("rmmod udc_core");
    }
    kq_board_shell("poweroff");
    // _exit runs no exit handlers and flushes no stdio buffers, so stdout is flushed by hand
    // first. The function does not return.
    std::fflush(stdout);
    ::_exit(0);
}

void SCN_DEV_process_battery_change(void* data)
{
    // Null data becomes -1 and is refused by the range check below, like a level above 4.
    int level = data != nullptr ? *static_cast<int*>(data) : -1;
    if (level < 0 || level > 4) {
        SCN_ERROR("invalid battery level (%d)!\n", level);
        return;
    }
    set_state_battery(level);
    KQ_UPCALL(hooks, SCN_FLASH_update_GUI);
}

void SCN_DEV_process_battery_low(void*) { KQ_UPCALL(hooks, SCN_POWER_shutdown, 3); }

void SCN_DEV_process_battery_full(void*)
{
    set_state_battery(5);
    if (get_state_mode() == 8 && setting_GetSystemUSBMode() == 0) {
        SYSTEMUI_clear_usb_image();
        SCN_DEV_draw_usb_image();
    } else {
        KQ_UPCALL(hooks, SCN_FLASH_update_GUI);
    }
}

void SCN_DEV_process_adapter_insertion(void*)
{
    // The adapter state is 0 for plugged in and 1 for removed.
    set_state_adapter(0);
    if (get_state_ums_cable() != 0)
        KQ_UPCALL(hooks, SCN_TIMER_reset_timer, SCN_TIMER_CHARGE_CURRENT);
    KQ_UPCALL(hooks, SCN_FLASH_update_GUI);
}

void SCN_DEV_process_adapter_removal(void*)
{
    if (setting_GetSystemUsbDacPower() == 1 && setting_GetSystemUSBMode() == 1)
        HAL_Set_USBDac_power(100);
    set_state_adapter(1);
    // Asks for the level as it is now, since the message carries none. Level 0 shuts down with the
    // same argument as a low battery; level 3 becomes state 2, the same shift as in message 14.
    int level = HAL_Get_Battery_Level();
    if (level == 0) {
        KQ_UPCALL(hooks, SCN_POWER_shutdown, 3);
    } else if (level >= 1 && level <= 5) {
        set_state_battery(level - 1);
        KQ_UPCALL(hooks, SCN_TIMER_disable_timer, SCN_TIMER_CHARGE_CURRENT);
        KQ_UPCALL(hooks, SCN_FLASH_update_GUI);
    } else {
        SCN_ERROR("invalid battery level (%d)!\n", level);
    }
}

void SCN_DEV_process_charge_current(void*) { HAL_Set_USBDac_power(2000); }
