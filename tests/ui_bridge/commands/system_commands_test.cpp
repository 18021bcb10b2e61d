// The system commands through the registry: one row per case, the states and
// partitions each starts from set by the row.
#include "system/hal/hal_storage.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "system/settings/setting_menu.h"
#include "system/settings/setting_record.h"
#include "tests/ui_bridge/commands/setting_command_rows.h"

#include <gtest/gtest.h>

namespace {

// Returns a step for a row's before instead of setting anything now. The two numbers are captured
// by value because the row runs the step after this function has returned.
auto battery(int level, int adapter)
{
    return [=] {
        set_state_battery(level);
        set_state_adapter(adapter);
    };
}

// Sets the hold state that GetSysHoldKey reads back as 0 or 1; the kind itself does not reach the
// movie.
auto hold(int state)
{
    return [=] { set_state_hold(state); };
}

// Writes the stored field directly instead of going through a setter, so a row can also start from
// a value such as 7 that the getter reports as invalid.
auto ctrl_hold(int stored)
{
    return [=] { user_setting.ctrl_hold = stored; };
}

}  // namespace

TEST_F(SettingCommandTest, SystemTable)
{
    // The number in the text is the stored value, here the one left by ctrl_hold(7); the getter
    // still answers 1 for it.
    const std::string lock_error = "[GetSysCtrlHoldState] ERROR - invalid parameter (7)!\n";
    // Here the number is the argument the movie gave. A call with no argument also answers -1, but
    // its row expects nothing printed.
    const std::string flag_error = "[SetSysCtrlHoldState] ERROR - invalid input parameter (2)!\n";
    // Block size 4096: 3900000 blocks (1000000 free) inside, 7812500 (2000000
    // free) on the card; the USB state as given (2 and 4: exported).
    auto partitions = [this](int usb_state, bool card = true) {
        // Captures the USB state and the card flag by value, since the step runs after the call to
        // partitions has ended; this is needed to reach the test's root.
        return [this, usb_state, card] {
            g_storagedev.usb_state = usb_state;
            // Replaces the whole table, so leaving out the /sd line takes the card away even if an
            // earlier row had one. GetSysFreeSize for the card then answers -1 while the internal
            // size still reads 3906.
            root.write("/proc/kq_partitions", std::string("/nand2 4096 3900000 1000000 0x4d44\n") +
                                                  (card ? "/sd 4096 7812500 2000000 0x4d44\n" : ""));
        };
    };
    // The rows run in order on one state, and several lean on the row before: a refused setter is
    // checked against the value the last accepted one left, and the size rows without a before use
    // the last partitions written. Sizes are cut down to whole MB: 3900000 blocks of 4096 bytes
    // are 15600000 KiB, and divided by 1024 that is 15234.375, so 15234. For the battery, level 2
    // answers 2 with adapter 0 but 2 + 5 = 7 with adapter 1, while levels 4 and 5 answer 4 with
    // either.
    run_all({
        // The button lock: the movie knows locked (0) and unlocked (1).
        {.name = "GetSysCtrlHoldState", .args = {}, .result = 0, .before = ctrl_hold(0)},
        {.name = "GetSysCtrlHoldState", .args = {}, .result = 0, .before = ctrl_hold(2)},
        {.name = "GetSysCtrlHoldState", .args = {}, .result = 1, .before = ctrl_hold(3)},
        {.name = "GetSysCtrlHoldState", .args = {}, .result = 1, .printed = lock_error, .before = ctrl_hold(7)},
        {.name = "SetSysCtrlHoldState", .args = {"1"}, .result = 1, .store = setting_GetSystemCtrlHoldState, .stored = 3,
         .before = ctrl_hold(1)},
        {.name = "SetSysCtrlHoldState", .args = {"0"}, .result = 0, .store = setting_GetSystemCtrlHoldState, .stored = 0},
        {.name = "SetSysCtrlHoldState", .args = {"2"}, .result = -1, .store = setting_GetSystemCtrlHoldState, .stored = 0,
         .printed = flag_error},
        {.name = "SetSysCtrlHoldState", .args = {}, .result = -1, .store = setting_GetSystemCtrlHoldState, .stored = 0},
        // Hold kinds 1..5 are held; 6 (unknown) is not.
        {.name = "GetSysHoldKey", .args = {}, .result = 0, .before = hold(0)},
        {.name = "GetSysHoldKey", .args = {}, .result = 1, .before = hold(1)},
        {.name = "GetSysHoldKey", .args = {}, .result = 1, .before = hold(5)},
        {.name = "GetSysHoldKey", .args = {}, .result = 0, .before = hold(6)},
        // Adapter 0 is a connected charger.
        {.name = "GetSysBattery", .args = {}, .result = 2, .before = battery(2, 0)},
        {.name = "GetSysBattery", .args = {}, .result = 7, .before = battery(2, 1)},
        {.name = "GetSysBattery", .args = {}, .result = 5, .before = battery(0, 2)},
        {.name = "GetSysBattery", .args = {}, .result = 4, .before = battery(4, 0)},
        {.name = "GetSysBattery", .args = {}, .result = 4, .before = battery(5, 0)},
        {.name = "GetSysBattery", .args = {}, .result = 4, .before = battery(5, 1)},
        {.name = "GetSysBattery", .args = {}, .result = 0, .printed = "[GetSysBattery] ERROR - invalid battery state (6)!\n",
         .before = battery(6, 1)},
        // MB of the partitions: 15600000 KiB and 4000000 KiB inside, 31250000
        // and 8000000 on the card.
        {.name = "GetSysTotalSize", .args = {}, .result = 15234, .before = partitions(1)},
        {.name = "GetSysTotalSize", .args = {"0"}, .result = 15234},
        {.name = "GetSysTotalSize", .args = {"1"}, .result = 30517},
        {.name = "GetSysFreeSize", .args = {}, .result = 3906},
        {.name = "GetSysFreeSize", .args = {"2"}, .result = 7812},
        // Exported over USB both answer -95: the card's size is not known, the internal one reads 0.
        {.name = "GetSysTotalSize", .args = {"1"}, .result = -1, .before = partitions(2)},
        {.name = "GetSysFreeSize", .args = {"1"}, .result = -1},
        {.name = "GetSysTotalSize", .args = {}, .result = 0},
        {.name = "GetSysFreeSize", .args = {"0"}, .result = 0, .before = partitions(4)},
        {.name = "GetSysFreeSize", .args = {"1"}, .result = -1},
        {.name = "GetSysFreeSize", .args = {"1"}, .result = -1, .before = partitions(1, false)},
        {.name = "GetSysFreeSize", .args = {}, .result = 3906},
        // The firmware's texts.
        {.name = "GetSysVersion", .args = {"version"}, .result = 0, .variables = {"version=2.40"}},
        {.name = "GetSysDeviceName", .args = {"name"}, .result = 0, .variables = {"name=MIRANO 2"}},
        {.name = "GetSysBuildDate", .args = {"date"}, .result = 0, .variables = {"date=20200204"}},
        {.name = "GetSysVersion", .args = {}, .result = -1},
        // Headphone mode: the setter refreshes the movie.
        {.name = "SetSysHeadphoneMode", .args = {"0"}, .result = 1, .store = setting_GetSystemHeadphoneMode, .stored = 0,
         .keys = {"F12"}},
        {.name = "GetSysHeadphoneMode", .args = {}, .result = 0},
        {.name = "SetSysHeadphoneMode", .args = {"2"}, .result = -1, .store = setting_GetSystemHeadphoneMode, .stored = 0},
        {.name = "SetSysHeadphoneMode", .args = {}, .result = -1},
        {.name = "GetSysOutputStatus", .args = {}, .result = 2, .before = [] { set_state_headphone_connection(2); }},
        {.name = "GetSysOutputStatus", .args = {}, .result = -1, .before = [] { set_state_headphone_connection(-1); }},
        // The quick button refuses with 0.
        {.name = "SetSysQuickButton", .args = {"3"}, .result = 3, .store = setting_GetSystemQuickButton, .stored = 3},
        {.name = "SetSysQuickButton", .args = {"4"}, .result = 0, .store = setting_GetSystemQuickButton, .stored = 3},
        {.name = "GetSysQuickButton", .args = {}, .result = 3},
        // The movie's region 0 is the store's 1 (European Union).
        {.name = "GetSysRegion", .args = {}, .result = 1, .before = [] { user_setting.region = -1; }},
        {.name = "SetSysRegion", .args = {"0"}, .result = 0, .store = setting_GetSystemRegion, .stored = 1,
         .messages = {"message 1 (3)"}, .keys = {"F12"}},
        {.name = "GetSysRegion", .args = {}, .result = 0},
        {.name = "SetSysRegion", .args = {"5"}, .result = 5, .store = setting_GetSystemRegion, .stored = 0,
         .messages = {"message 1 (3)"}, .keys = {"F12"}},
        {.name = "GetSysRegion", .args = {}, .result = 1},
        {.name = "SetSysRegion", .args = {}, .result = -1, .store = setting_GetSystemRegion, .stored = 0},
        // Types other than mass storage (0) and USB DAC (1) are only stored.
        {.name = "SetSysUSBConnection", .args = {"2"}, .result = 2, .store = SCN_DEV_get_usb_status, .stored = 2},
        {.name = "SetSysUSBConnection", .args = {}, .result = -1, .store = SCN_DEV_get_usb_status, .stored = 2},
    });
}

// The region setter has two side effects beyond storing: it ends the first boot and resets the
// menu step. SetSysInitCountry is called before and after it, because its answer depends on
// whether the first boot is still on.
TEST_F(SettingCommandTest, TheRegionEndsTheFirstBootAndTakesTheMenuToItsTop)
{
    // Loading from the fresh root is what puts the settings into their first-boot state.
    setting_LoadUserSetting();
    // An assertion rather than an expectation, since the checks below would prove nothing if the
    // first boot were already over.
    ASSERT_EQ(setting_IsFirstBoot(), 1);
    // Any step other than 0 will do; without it the 0 expected below could simply be the starting
    // value.
    setting_control_Set_CurrStep(2);
    EXPECT_EQ(call("SetSysInitCountry", {}), 0) << "the settings are the defaults of this boot";
    EXPECT_EQ(call("SetSysRegion", {"1"}), 1);
    EXPECT_EQ(setting_IsFirstBoot(), 0);
    EXPECT_EQ(setting_control_Get_CurrStep(), 0);
    // The same call that answered 0 above is refused now that the region has been chosen.
    EXPECT_EQ(call("SetSysInitCountry", {}), -1);
}

// Entering the operation moves the USB link from "host connected" (1) to the
// exported state of the type.
TEST_F(SettingCommandTest, UsbConnectionTypesZeroAndOneEnterTheirOperationAndAnswerZero)
{
    struct Case {
        const char* type;
        // The USB state expected after the call: type 0 ends in 2 and type 1 in 4, the two values
        // the size rows above treat as exported.
        int usb_state;
    };
    for (const Case& c : {Case{"0", 2}, Case{"1", 4}}) {
        g_storagedev.head.enabled = 1;
        // Set again in each round because the first one leaves the link at 2, and the second must
        // also start from a connected host.
        g_storagedev.usb_state = 1;
        // Both types answer 0, so the answer does not repeat the type as it does for type 2 in the
        // table.
        EXPECT_EQ(call("SetSysUSBConnection", {c.type}), 0) << c.type;
        // Type 1 answers 0 yet is stored as 1, so the stored type is checked apart from the
        // answer.
        EXPECT_EQ(SCN_DEV_get_usb_status(), std::atoi(c.type));
        EXPECT_EQ(g_storagedev.usb_state.load(), c.usb_state) << c.type;
    }
}
