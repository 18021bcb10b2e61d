// Battery, jack, accelerometer, SD card and USB modules driven through their
// handlers on a test root: the board files written as the board writes them,
// the scenario messages posted, the shell history and the board-control log.
#include "system/hal/hal_headphone.h"
#include "system/hal/hal_power.h"
#include "system/hal/hal_storage.h"

#include "platform/board/shell_command_control.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_music.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/device_root.h"
#include "tests/support/ui_keys.h"
#include "tests/support/screen_images.h"
#include "text/screen/display.h"
#include "text/screen/ui_images.h"
#include "tests/support/files.h"
#include "tests/support/scenario_messages.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Messages = std::vector<std::string>;

// Tests call the handlers directly, so one call is one reading and the debounce counts below can
// be checked to the exact poll. SetUp writes the board files first, then prepares the message
// queue and the settings, and clears the shell history last, so a test's comparison starts from an
// empty list.
class HalDevicesTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install_board_files(root));
        SCN_Message_Queue_Init();
        setting_Initialize();
        kq_board_shell_clear();
    }
    // The destructor body runs before the member keys and the inherited root are destroyed, so
    // both still exist while the queue is taken down.
    ~HalDevicesTest() override { SCN_Message_Queue_Destroy(); }
    UiKeyWatch keys{root};

    // The board rewrites its files in place.
    void set(const std::string& path, const std::string& text) { root.write(path, text + "\n"); }

    // The index picks the file: 1 is read from kStatus, 2 from kCapacity and 3 from kVoltage.
    // Polling one index leaves the values last read for the others as they were.
    void battery_poll(int index) { battery_dev_eventHandler(&g_batterydev[index].head); }
    // Debounce rules count polls, not time, so repeating the handler with an unchanged file stands
    // for a card or cable that stays put.
    void poll_storage(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            storage_dev_handler(&g_storagedev.head);
    }
};

constexpr const char* kCapacity = "/sys/class/power_supply/battery/capacity";
constexpr const char* kVoltage = "/sys/class/power_supply/battery/voltage_now";
constexpr const char* kOnline = "/sys/class/power_supply/ac/online";
constexpr const char* kStatus = "/sys/class/power_supply/charger/status";
// Reads 0 for an empty jack; 1 leads to message 18 and 2 to message 19. Going back to 0 posts
// message 20 with the state that ended, so 2 followed by 0 gives "message 20 (2)".
constexpr const char* kJack = "/sys/class/switch/earphone/state";
constexpr const char* kSdAttach = "/sys/class/mmc_host/mmc1/device/sd_attach";
// Reads 1 while a cable is detected. Going back to 0 posts message 25, but only if the cable had
// been reported with message 24 before.
constexpr const char* kDetect = "/sys/devices/virtual/detect_pin/kq_ioctl/detect";
constexpr const char* kUsbStatus = "/sys/devices/virtual/power_supply/charger/usb_status";

}  // namespace

TEST_F(HalDevicesTest, BatteryLevelsOfTheCapacityAndTheChargerFigures)
{
    struct Case {
        const char* capacity;
        const char* online;
        // Posted by HAL_Start_Battery. The rows sit on the edges of the ranges: 15 is still level
        // 0 and 16 already level 1, while 100 is level 4 and 101 gives message 16 in place of a
        // level.
        Messages at_start;
        // Posted by one more poll of indices 0 to 2 with the files unchanged. It is empty in every
        // row because a level that has been reported is not posted again.
        Messages next_reading;
    } cases[] = {
        {"15", "0", {"message 14 (0)"}, {}},
        {"16", "0", {"message 14 (1)"}, {}},
        {"100", "0", {"message 14 (4)"}, {}},
        {"101", "0", {"message 16"}, {}},
        {"0", "1", {"message 14 (0)"}, {}},  // charger in: level 1, once
        {"0", "0", {}, {}},                  // no charger, full voltage: nothing counted as low
    };
    for (const Case& c : cases) {
        set(kCapacity, c.capacity);
        set(kOnline, c.online);
        set(kVoltage, "4200000");
        // The files have to be in place before this call, since the init fails when one is
        // missing. Each row pairs it with HAL_Deinit_Battery so that the next row starts over.
        ASSERT_EQ(HAL_Init_Battery(), 0);
        battery_poll(3);  // the voltage is known before the start's readings
        HAL_Start_Battery();
        EXPECT_EQ(take_scenario_messages(), c.at_start) << c.capacity << " " << c.online;
        for (int i = 0; i < 3; ++i)
            battery_poll(i);
        EXPECT_EQ(take_scenario_messages(), c.next_reading) << c.capacity << " " << c.online;
        HAL_Deinit_Battery();
    }
    EXPECT_EQ(HAL_Get_Battery_Level(), 0);
}

TEST_F(HalDevicesTest, LowBatteryIsPostedFromThe51stLowReadingOn)
{
    struct Case {
        // The limit is exclusive: 3499999 counts as low and 3500000, one microvolt more, does not.
        // Capacity 0 alone is therefore not enough for a warning.
        const char* microvolts;
        bool low;
    } cases[] = {{"3499999", true}, {"3500000", false}};
    for (const Case& c : cases) {
        set(kCapacity, "0");
        set(kVoltage, c.microvolts);
        ASSERT_EQ(HAL_Init_Battery(), 0);
        battery_poll(3);
        HAL_Start_Battery();  // reading 1
        // These 49 polls bring the count from 1 to 50, which must stay silent. The two polls after
        // the check are readings 51 and 52, and both post message 15: the warning repeats with
        // further low readings and is not sent just once.
        for (int reading = 2; reading <= 50; ++reading)
            battery_poll(2);
        EXPECT_EQ(take_scenario_messages(), Messages{}) << c.microvolts;
        battery_poll(2);
        battery_poll(2);
        Messages want = c.low ? Messages{"message 15", "message 15"} : Messages{};
        EXPECT_EQ(take_scenario_messages(), want) << c.microvolts;
        HAL_Deinit_Battery();
    }
}

TEST_F(HalDevicesTest, ChargerTextsAndAFileOfTwentyBytesWithoutTerminator)
{
    ASSERT_EQ(HAL_Init_Battery(), 0);
    HAL_Start_Battery();
    // Drops what the start posted, so that the first step's list holds only the messages caused by
    // its own status text.
    take_scenario_messages();
    // The steps depend on their order, because a message follows from a change against the
    // previous text. "Full" after "Charging" posts 12 and 16, the same "Full" again posts nothing,
    // and an empty text after "Discharging" posts nothing either.
    struct Step {
        const char* status;
        Messages posted;
    } steps[] = {
        {"Charging", {"message 12"}},
        {"Full", {"message 12", "message 16"}},
        {"Full", {}},
        {"Discharging", {"message 13"}},
        {"", {}},
    };
    for (const Step& s : steps) {
        set(kStatus, s.status);
        battery_poll(1);
        EXPECT_EQ(take_scenario_messages(), s.posted) << s.status;
    }
    // Twenty digits fill the read buffer: only those bytes are parsed.
    root.write(kCapacity, "00000000000000000015");
    // The file was written with root.write because set() would add a newline and make it 21 bytes.
    // The 18 leading zeros and "15" parse to 15, which is level 0.
    battery_poll(2);
    EXPECT_EQ(take_scenario_messages(), Messages{"message 14 (0)"});
    // An empty capacity file reads as 0.
    root.write(kCapacity, "");
    battery_poll(2);
    EXPECT_EQ(HAL_Get_Battery_Level(), 0);
    EXPECT_EQ(g_batterydev[2].value, 0);

    // A missing file ends the init there: the later files are not polled.
    HAL_Deinit_Battery();
    ::unlink(root.host(kCapacity).c_str());
    EXPECT_EQ(HAL_Init_Battery(), -94);
    // The init enables its devices in index order and does not undo the earlier ones when it
    // fails. Index 1 was opened before the missing capacity file and stays enabled; index 2, whose
    // file is gone, and index 3 after it stay off.
    EXPECT_EQ(g_batterydev[1].head.enabled.load(), 1);
    EXPECT_EQ(g_batterydev[2].head.enabled.load(), 0);
    EXPECT_EQ(g_batterydev[3].head.enabled.load(), 0);
}

TEST_F(HalDevicesTest, WatchdogAndChargeCurrentRequestsOnTheControlNode)
{
    HAL_Set_System_WatchDog();
    // This call and the next both end in request 98 on the node; this one sends 2000 without being
    // given a value, the next sends its own argument, 100.
    SCN_DEV_process_charge_current(nullptr);
    EXPECT_EQ(HAL_Set_USBDac_power(100), 1);
    std::vector<std::string> log;
    for (const BoardLogEntry& e : read_ioctl_log(root))
        log.push_back(board_log_text(e));
    // The watchdog's request, then both outputs muted.
    EXPECT_EQ(log, (std::vector<std::string>{"/dev/kq_ioctl 99 10", "/dev/kq_ioctl 61 1", "/dev/kq_ioctl 60 1",
                                             "/dev/kq_ioctl 98 2000", "/dev/kq_ioctl 98 100"}));

    // Descriptor 0 is a valid open: a process started without standard input gets it.
    int saved = ::dup(0);
    ::close(0);
    // With 0 closed, the next open returns 0, the lowest free descriptor. A check such as fd > 0
    // would take that for a failure, so the result 1 here shows that 0 is accepted.
    EXPECT_EQ(HAL_Set_USBDac_power(2000), 1);
    // Has to be checked before dup2 puts standard input back, because that fills descriptor 0
    // again and would hide a node left open.
    EXPECT_EQ(::fcntl(0, F_GETFD), -1) << "the node is closed again";
    ::dup2(saved, 0);
    ::close(saved);
    // Five requests were logged above, and the call on descriptor 0 adds the sixth.
    EXPECT_EQ(read_ioctl_log(root).size(), 6u);

    ::unlink(root.host("/dev/kq_ioctl").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(HAL_Set_USBDac_power(2000), -1);
    HAL_Set_System_WatchDog();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "hal_storage] KQ_IOCTL_SET_INPUT_CURRENT_LIMIT error\n[hal_power] KQIOCTL_DEV_NAME Error ");
}

namespace {

// Power-off in a child: the board trace of the shell commands and the exit status.
std::pair<int, std::string> power_off_in_child(const DeviceRoot& root, bool gadget_loaded)
{
    // The child's memory is separate from the parent's, so its output comes back through a file.
    // O_TRUNC below empties it, which keeps a second run from showing lines of the first.
    std::string out = root.dir() + "/poweroff.out";
    pid_t pid = ::fork();
    if (pid == 0) {
        // Descriptor 1 is redirected only in the child, and the environment variable is set only
        // there too, so the test process keeps its own output and settings.
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::setenv("KQ_BOARD_TRACE", "1", 1);
        for (const char* m : {"udc_core", "dwc_usb3", "dwc3-soc", "g_mass_storage"})
            kq_board_shell_set_module(m, gadget_loaded);
        // This call is expected to end the process itself with status 0. If it returned, the
        // _exit(99) after it would make the status check fail, and would also keep the child from
        // running on through the parent's remaining tests.
        HAL_Set_System_Poweroff();
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status; it is returned as -1, which can't be mistaken
    // for a real status of 0 to 255.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out)};
}

}  // namespace

TEST_F(HalDevicesTest, PowerOffUnloadsTheGadgetModulesFirstAndExitsZero)
{
    // The number in parentheses is the command's status, so (0) after grep means the module was
    // found. The modules then go in the reverse of the order in which the child marked them
    // loaded, with udc_core last and poweroff after it.
    auto [status, out] = power_off_in_child(root, true);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              "[board] lsmod | grep -q 'g_mass_storage' (0)\n[board] rmmod g_mass_storage (0)\n"
              "[board] rmmod dwc3-soc (0)\n[board] rmmod dwc_usb3 (0)\n[board] rmmod udc_core (0)\n"
              "[board] poweroff (0)\n");
    // Here grep ends with 1, so no rmmod is tried and poweroff follows directly.
    std::tie(status, out) = power_off_in_child(root, false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "[board] lsmod | grep -q 'g_mass_storage' (1)\n[board] poweroff (0)\n");
}

TEST_F(HalDevicesTest, JackPlugIsReportedAtTheFourthDifferingReadingAndARemovalAtOnce)
{
    // Only leaving state 0 is debounced, and a reading of 0 in between does not clear the count:
    // "1010101" has its fourth 1 at the seventh poll and reports there. Once something is plugged
    // in, a change is posted at once, so in "111121" the 2 and the last 1 each give a message.
    struct Case {
        const char* readings;  // one jack reading per poll
        Messages posted;
    } cases[] = {
        {"111", {}},
        {"1111", {"message 18"}},
        {"1010101", {"message 18"}},  // flickering: the 4th '1'
        {"2222", {"message 19"}},
        {"11110", {"message 18", "message 20 (1)"}},
        {"111121", {"message 18", "message 19", "message 18"}},
        {"22220", {"message 19", "message 20 (2)"}},
    };
    bool first = true;
    for (const Case& c : cases) {
        set(kJack, "0");
        HAL_Init_Hotplug();
        HAL_Start_Hotplug();
        // The start reports the state before, 0 only at the first start.
        Messages start = take_scenario_messages();
        // Later rows start from whatever state the row before ended in, so the start's message is
        // compared only for the first row. It is taken from the queue in all rows to keep it out
        // of the row's own list.
        if (first) {
            EXPECT_EQ(start, Messages{"message 20 (0)"});
        }
        first = false;
        for (const char* r = c.readings; *r; ++r) {
            set(kJack, std::string(1, *r));
            hotplug_dev_eventHandler(&g_hotplugdev.head);
        }
        EXPECT_EQ(take_scenario_messages(), c.posted) << c.readings;
    }
    // Headphones in on a desk: reported by the start.
    set(kJack, "1");
    HAL_Init_Hotplug();
    HAL_Start_Hotplug();
    EXPECT_EQ(take_scenario_messages(), Messages{"message 18"});
    // A change while suspended is reported at the resume, at once.
    HAL_Suspend_Hotplug();
    // A suspended module answers -93 and does not look at the jack, which is why the removal that
    // follows only shows up at the resume.
    EXPECT_EQ(hotplug_dev_eventHandler(&g_hotplugdev.head), -93);
    set(kJack, "0");
    HAL_Resume_Hotplug();
    EXPECT_EQ(take_scenario_messages(), Messages{"message 20 (1)"});
    // Missing file: the line at every poll, the state kept.
    ::unlink(root.host(kJack).c_str());
    testing::internal::CaptureStdout();
    hotplug_dev_eventHandler(&g_hotplugdev.head);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "file open error : /sys/class/switch/earphone/state\n");
    EXPECT_EQ(take_scenario_messages(), Messages{});
}

TEST_F(HalDevicesTest, OrientationRulesAndFivePollsInARow)
{
    // Despite the name, 1 is the value with which orientation changes are reported; the 0 set
    // further down turns the reports off.
    setting_SetRotationHold(1, 0);
    ASSERT_EQ(HAL_Init_Gsensor(), 0);
    EXPECT_EQ(root.read("/sys/class/input/input0/enable"), "1\n");
    // The rows run on from each other. Four polls of "-150 20" and one of "0 0" make five in a row
    // for orientation 3, so the report falls in the second row. "300 0" gets four polls twice, but
    // the "0 150" between them restarts the count, so neither run reaches five.
    struct Case {
        const char* xy;
        int polls;
        Messages posted;
    } cases[] = {
        {"-150 20", 4, {}},
        {"0 0", 1, {"message 17 (3)"}},    // no rule: the tracked 3 stays, the fifth poll reports it
        {"-150 60", 5, {}},                // no rule applies: stays 3
        {"250 250", 4, {}},
        {"250 250", 1, {"message 17 (0)"}},  // rule d overrides rule b
        {"300 0", 4, {}},
        {"0 150", 1, {}},                  // back to the reported 0: the count starts again
        {"300 0", 4, {}},                  // held four polls: not reported
        {"0 150", 1, {}},
        {"0 -250", 5, {"message 17 (2)"}},
    };
    for (const Case& c : cases) {
        root.write("/dev/sensor", c.xy);
        for (int i = 0; i < c.polls; ++i)
            sensor_dev_eventHandler(&g_sensordev.head);
        EXPECT_EQ(take_scenario_messages(), c.posted) << c.xy;
    }
    // The home key's reset: the reported orientation stays.
    sensor_dev_reset();
    // The reset puts this field to 0 although the last message reported 2. It posts nothing by
    // itself: the empty list checked below also covers the time of the reset.
    EXPECT_EQ(g_sensordev.orientation, 0);
    setting_SetRotationHold(0, 0);
    root.write("/dev/sensor", "-300 0");
    for (int i = 0; i < 6; ++i)
        sensor_dev_eventHandler(&g_sensordev.head);
    EXPECT_EQ(take_scenario_messages(), Messages{}) << "rotation setting off";
    // Orientations run from 0 to 3, so 4 is refused with -1.
    EXPECT_EQ(HAL_Report_Rotation_Change(4), -1);
    HAL_Suspend_Gsensor();
    EXPECT_EQ(root.read("/sys/class/input/input0/enable"), "0\n");
    HAL_Deinit_Gsensor();

    std::vector<std::string> log;
    for (const BoardLogEntry& e : read_ioctl_log(root))
        log.push_back(e.device + " " + e.control);
    // front() and back() on an empty vector are undefined, so the test stops here if nothing was
    // logged. Only the two ends are compared: the first request belongs to the init, the last to
    // the suspend and deinit.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "/dev/sensor 60009");
    EXPECT_EQ(log.back(), "/dev/sensor 60005");

    ::unlink(root.host("/dev/sensor").c_str());
    EXPECT_EQ(HAL_Init_Gsensor(), -94);
}

TEST_F(HalDevicesTest, SdCardAtStartLaterAtTheEighthReadingAndRemovedAtTheNextPoll)
{
    set(kSdAttach, "1");
    HAL_Init_Storage();
    HAL_Start_Storage();
    // A card already in the slot is reported by the start itself, without the eight readings that
    // a later insertion needs.
    EXPECT_EQ(take_scenario_messages(), Messages{"message 21"});
    set(kSdAttach, "0");
    poll_storage();
    EXPECT_EQ(take_scenario_messages(), Messages{"message 22"});
    set(kSdAttach, "1");
    // Seven readings stay silent and the single poll after them is the eighth, which posts message
    // 21.
    poll_storage(7);
    EXPECT_EQ(take_scenario_messages(), Messages{});
    poll_storage();
    EXPECT_EQ(take_scenario_messages(), Messages{"message 21"});
    set(kSdAttach, "0");
    poll_storage();
    set(kSdAttach, "1");
    poll_storage(6);
    set(kSdAttach, "0");  // pulled before it settled: nothing
    poll_storage(3);
    // The one message 22 belongs to the removal before the six readings. The card pulled after
    // them had never been reported, so it gives neither a 21 nor a 22.
    EXPECT_EQ(take_scenario_messages(), Messages{"message 22"});
    EXPECT_EQ(kq_board_shell_history(), std::vector<std::string>{}) << "no USB host: the gadget's unit is left";
}

TEST_F(HalDevicesTest, UsbCableIsReportedAtTheThirdPollOfASettledStatus)
{
    // Three equal readings in a row settle the status. In "0222" the 2 is read at polls 2, 3 and
    // 4, hence 4. In the last row the equal readings come after 20 changing ones, and by then even
    // four of them report nothing.
    struct Case {
        const char* statuses;  // usb_status per poll while detect reads 1
        int reported_at;       // poll of message 24, 0 never
    } cases[] = {
        {"111", 3},
        {"0222", 4},
        {"12121212121212121212" "1111", 0},  // 20 unequal readings: never
    };
    for (const Case& c : cases) {
        set(kDetect, "0");
        // Without this the status settled in one row could carry over into the next, and its polls
        // would no longer count from the beginning.
        HAL_reset_charger_status();
        HAL_Init_Storage();
        HAL_Start_Storage();
        take_scenario_messages();
        set(kDetect, "1");
        int at = 0, poll = 0;
        for (const char* s = c.statuses; *s; ++s) {
            set(kUsbStatus, std::string(1, *s));
            poll_storage();
            ++poll;
            Messages m = take_scenario_messages();
            // Keeps the poll of the first message only; the loop goes on to the end of the string,
            // so a status still being read after the report does not move the recorded number.
            if (!m.empty() && at == 0) {
                EXPECT_EQ(m, Messages{"message 24"});
                at = poll;
            }
        }
        EXPECT_EQ(at, c.reported_at) << c.statuses;
        set(kDetect, "0");
        poll_storage();
        Messages want = c.reported_at ? Messages{"message 25"} : Messages{};
        EXPECT_EQ(take_scenario_messages(), want);
        HAL_Set_UMS_Mount_State(0);  // as leaving the USB mode does
    }
}

TEST_F(HalDevicesTest, MassStorageAndDacCommandsInOrder)
{
    set(kDetect, "1");
    set(kUsbStatus, "1");
    set(kSdAttach, "1");
    // The columns after the name are block size, total blocks, free blocks and file system type.
    // The sizes below follow from them: 4096 * 500 / 1024 = 2000 free and 4096 * 1000 / 1024 =
    // 4000 in total, and 200 and 400 for the card.
    root.write("/proc/kq_partitions", "/nand2 4096 1000 500 0x4d44\n/sd 4096 100 50 0x4d44\n");
    HAL_Init_Storage();
    poll_storage(3);
    ASSERT_EQ(g_storagedev.usb_state, 1);
    EXPECT_EQ(HAL_Get_Userdata_Partition_Free_Size(), 2000);
    kq_board_shell_clear();
    // The log already holds earlier requests, so its length is kept and only the entries after it
    // are compared.
    size_t requests_before = read_ioctl_log(root).size();

    EXPECT_EQ(HAL_Set_UMS_Mount_State(1), 0);
    // Both outputs and the DAC path are muted before the export.
    std::vector<std::string> mutes;
    std::vector<BoardLogEntry> requests = read_ioctl_log(root);
    for (size_t i = requests_before; i < requests.size(); ++i)
        mutes.push_back(board_log_text(requests[i]));
    EXPECT_EQ(mutes, (std::vector<std::string>{"/dev/kq_ioctl 61 1", "/dev/kq_ioctl 60 1", "/dev/kq_ioctl 96 0"}));
    EXPECT_EQ(kq_board_shell_history(), (std::vector<std::string>{"afsg ko on", "afsg mo on"}));
    struct Size {
        int (*get)();
        // Results while the partitions are exported to the host: -95 for the sizes and the user
        // data type, whereas the card's type still answers 0.
        int exported;
        int normal;
    } sizes[] = {
        {HAL_Get_Userdata_Partition_Free_Size, -95, 2000},
        {HAL_Get_Userdata_Partition_Total_Size, -95, 4000},
        {HAL_Get_SDCard_Partition_Free_Size, -95, 200},
        {HAL_Get_SDCard_Partition_Total_Size, -95, 400},
        {HAL_Get_Userdata_Partition_Filesystem_Type, -95, 0},
        {HAL_Get_SDcard_Filesystem_Type, 0, 0},
    };
    for (const Size& s : sizes)
        EXPECT_EQ(s.get(), s.exported);
    kq_board_shell_clear();
    EXPECT_EQ(HAL_Set_UMS_Mount_State(0), 0);
    EXPECT_EQ(kq_board_shell_history(), (std::vector<std::string>{"afsg mo off"}));
    // Set by hand to bring back the connected state without polling again; the getters must now
    // return the real figures.
    g_storagedev.usb_state = 1;
    for (const Size& s : sizes)
        EXPECT_EQ(s.get(), s.normal);

    kq_board_shell_clear();
    // With the module marked as loaded, the history shows "afsg ko off" between the lsmod query
    // and "uafsg on": mass storage goes before the DAC gadget comes. The usbdac file is set to 1
    // as the first command and back to 0 as the last.
    kq_board_shell_set_module("g_mass_storage", true);
    EXPECT_EQ(HAL_Set_DAC_Mount_State(1), 0);
    EXPECT_EQ(g_storagedev.usb_state, 4);
    EXPECT_EQ(root.read("/sys/class/detect_pin/kq_ioctl/usbdac"), "1\n");
    EXPECT_EQ(HAL_Set_DAC_Mount_State(0), 0);
    EXPECT_EQ(root.read("/sys/class/detect_pin/kq_ioctl/usbdac"), "0\n");
    EXPECT_EQ(kq_board_shell_history(),
              (std::vector<std::string>{"echo 1 > /sys/class/detect_pin/kq_ioctl/usbdac",
                                        "lsmod | grep -q 'g_mass_storage'", "afsg ko off", "uafsg on",
                                        "lsmod | grep -q 'g_audio'", "uafsg off",
                                        "echo 0 > /sys/class/detect_pin/kq_ioctl/usbdac"}));

    // The card's gadget unit follows the slot while the host is connected.
    g_storagedev.usb_state = 1;
    kq_board_shell_clear();
    set(kSdAttach, "0");
    poll_storage();
    // An empty value written to the unit's file takes the medium away from the host. Only the
    // first command is compared.
    EXPECT_EQ(kq_board_shell_history().front(), "echo  > /sys/devices/platform/soc-dwc3.0/dwc3.0/gadget/lun1/file");

    HAL_Suspend_Storage();
    EXPECT_EQ(HAL_Set_UMS_Mount_State(1), -93);
    EXPECT_EQ(storage_dev_connect_dac(), -93);
    EXPECT_EQ(storage_dev_handler(&g_storagedev.head), -93);
}

TEST_F(HalDevicesTest, ScenarioPowerHandlersSetStateAndTheChargeTimer)
{
    int level = 3;
    SCN_DEV_process_battery_change(&level);
    EXPECT_EQ(get_state_battery(), 3);
    // Levels 0 to 4 are valid here. The state does use 5, but for a full battery, and it is set
    // only through the battery-full handler below.
    level = 5;
    SCN_DEV_process_battery_change(&level);
    EXPECT_EQ(get_state_battery(), 3) << "invalid level: nothing";
    SCN_DEV_process_battery_full(nullptr);
    EXPECT_EQ(get_state_battery(), 5);

    set_state_ums_cable(1);
    SCN_DEV_process_adapter_insertion(nullptr);
    // The adapter's state is 0 when it is present and 1 when it is gone, the reverse of what the
    // name suggests. The card's state works the same way.
    EXPECT_EQ(get_state_adapter(), 0);
    EXPECT_EQ(scn_timers[SCN_TIMER_CHARGE_CURRENT].enabled.load(), 1);

    set(kCapacity, "50");
    ASSERT_EQ(HAL_Init_Battery(), 0);
    HAL_Start_Battery();
    take_scenario_messages();
    // The HAL counts its levels from 1 and the scenario from 0, so HAL level 4 becomes state 3
    // when the adapter is removed. That replaces the 5 left by the battery-full handler.
    ASSERT_EQ(HAL_Get_Battery_Level(), 4);
    SCN_DEV_process_adapter_removal(nullptr);
    EXPECT_EQ(get_state_adapter(), 1);
    EXPECT_EQ(get_state_battery(), 3);
    EXPECT_EQ(scn_timers[SCN_TIMER_CHARGE_CURRENT].enabled.load(), 0);
}

TEST_F(HalDevicesTest, LeavingAnOutputLimitsItsStoredVolumeByRegionAndHeadphoneMode)
{
    struct Case {
        int region, mode;
        int limit;
    } cases[] = {{1, 1, 78}, {1, 0, 86}, {0, 1, 90}, {0, 0, 90}};
    for (const Case& c : cases) {
        setting_SetSystemRegion(c.region, 0);
        setting_SetSystemHeadphoneMode(c.mode, 1);
        // 0 means that the protection is on; the last part of the test passes 1 to switch it off.
        settingSetHearingProtection(0, 0);
        set_state_headphone_connection(1);
        // The setter may cap the stored level itself (region caps).
        setting_SetEtcHeadsetVolumeLevel(120, 0);
        int stored = setting_GetEtcHeadsetVolumeLevel();
        // The argument names the output that was left: 0 limits the headset's stored volume, 1 the
        // balanced one's. If 120 was stored, region 0 brings it down to 90.
        SCN_DEV_reset_volume_setting(0);
        EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), std::min(stored, c.limit)) << c.region << " " << c.mode;
        setting_SetEtcBalanceVolumeLevel(120, 0);
        stored = setting_GetEtcBalanceVolumeLevel();
        SCN_DEV_reset_volume_setting(1);
        EXPECT_EQ(setting_GetEtcBalanceVolumeLevel(), std::min(stored, c.limit)) << c.region << " " << c.mode;
        // One step below the limit must stay as it is, which shows that the call caps the volume
        // and does not simply set it to the limit.
        setting_SetEtcHeadsetVolumeLevel(c.limit - 1, 0);
        SCN_DEV_reset_volume_setting(0);
        EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), c.limit - 1);
    }
    // Hearing protection off (outside region 1): nothing is limited.
    setting_SetSystemRegion(0, 0);
    settingSetHearingProtection(1, 0);
    setting_SetEtcHeadsetVolumeLevel(120, 0);
    SCN_DEV_reset_volume_setting(0);
    EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), 120);
}

TEST_F(HalDevicesTest, JackAndRotationMessagesReachTheState)
{
    SCN_DEV_process_headphone_insertion(nullptr);
    EXPECT_EQ(SCN_DEV_get_output_state(), 1);
    SCN_DEV_process_spdif_insertion(nullptr);
    EXPECT_EQ(SCN_DEV_get_output_state(), 2);
    int before = 2;
    // The handler reads the state before the removal through its pointer; the calls with a null
    // pointer show that it may also be left out.
    SCN_DEV_process_headphone_removal(&before);
    EXPECT_EQ(SCN_DEV_get_output_state(), 0);
    EXPECT_EQ(take_scenario_messages(), Messages{}) << "stopped: no pause";
    SCN_DEV_process_headphone_removal(nullptr);
    // This flag alone stands for playback here. With it set, the removal posts the pause, and the
    // list below holds exactly one message, so the removal with a null pointer before it posted
    // none.
    flag_trying_to_play_in_progress = 1;
    before = 1;
    SCN_DEV_process_headphone_insertion(nullptr);
    SCN_DEV_process_headphone_removal(&before);
    flag_trying_to_play_in_progress = 0;
    EXPECT_EQ(take_scenario_messages(), Messages{"message 41 (1)"}) << "a play request pauses";

    set_state_hold(0);
    // Called to clear out the keys sent so far, so that the comparison at the end sees only those
    // of the two rotation messages.
    keys.sent();
    int rotation = 2;
    SCN_DEV_process_rotation_change(&rotation);
    EXPECT_EQ(get_state_rotation(), 2);
    rotation = 4;
    SCN_DEV_process_rotation_change(&rotation);
    EXPECT_EQ(get_state_rotation(), 2);
    EXPECT_EQ(keys.sent(), std::vector<std::string>{"F11"}) << "only the valid rotation is told";
}

TEST_F(HalDevicesTest, CardHandlersRequestTheirLibraryUpdates)
{
    set_state_mode(0);
    SCN_DEV_process_sdcard_removal(nullptr);
    EXPECT_EQ(get_state_sdcard(), 1);
    EXPECT_EQ(get_state_mode(), 9);
    Messages posted = take_scenario_messages();
    // Stops the test before front() is called on an empty vector, which is undefined.
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.front(), "message 1 (2)");

    set(kSdAttach, "1");
    root.write("/proc/kq_partitions", "/nand2 4096 1000 500 0x4d44\n/sd 4096 100 50 0x4d44\n");
    set_state_mode(0);
    // The insertion handler draws the card-mounted screen, so the display must be ready before it
    // is called and may only be destroyed after the pictures have been compared.
    init_display();
    SCN_DEV_process_sdcard_insertion(nullptr);
    EXPECT_EQ(get_state_sdcard(), 0);
    EXPECT_TRUE(screen_shows(root, UIIMAGE_565_SD_Mounted_Text, 0, 567)) << "the card-mounted screen";
    EXPECT_TRUE(screen_shows(root, UIIMAGE_565_SD_Mounted_Icon, 380, 690));
    destroy_display();
    posted = take_scenario_messages();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.front(), "message 1 (1)");

    // In the USB mode the card's events only set the state.
    set_state_mode(8);
    // Mode 8 is the USB mode: the removal neither switches to mode 9 nor posts a library update,
    // as it did from mode 0 above.
    SCN_DEV_process_sdcard_removal(nullptr);
    EXPECT_EQ(get_state_mode(), 8);
    EXPECT_EQ(take_scenario_messages(), Messages{});
}
