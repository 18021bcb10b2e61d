/*
 * Passes command strings to kq_board_shell and checks the returned status, the board files under a
 * temporary device root and the recorded history. Module commands share state, so a load or unload
 * in one call decides what later lsmod and rmmod calls answer. The exact history counts hold only
 * when the history is empty at the start of a test.
 */
#include "platform/board/shell_command.h"

#include "platform/board/shell_command_control.h"
#include "tests/support/device_root.h"

#include <gtest/gtest.h>

TEST_F(DeviceRootTest, SuspendReturnsAtOnceAndLeavesThePowerStateReadingAwake)
{
    EXPECT_EQ(kq_board_shell("echo mem > /sys/power/state"), 0);
    EXPECT_EQ(root.read("/sys/power/state"), "on\n");
    root.write("/sys/power/state", "freeze mem\n");  // as a desktop kernel lists it
    EXPECT_EQ(kq_board_shell("echo mem > /sys/power/state"), 0);
    // The listing written in between must be replaced too, so the awake reading does not depend on
    // what the file held before the command.
    EXPECT_EQ(root.read("/sys/power/state"), "on\n");
    EXPECT_EQ(kq_board_shell_history().size(), 2u);
}

TEST_F(DeviceRootTest, EchoWritesExistingBoardFilesOnly)
{
    root.write("/sys/class/detect_pin/kq_ioctl/usbdac", "0\n");
    EXPECT_EQ(kq_board_shell("echo 1 > /sys/class/detect_pin/kq_ioctl/usbdac"), 0);
    EXPECT_EQ(root.read("/sys/class/detect_pin/kq_ioctl/usbdac"), "1\n");
    root.write("/sys/devices/platform/soc-dwc3.0/dwc3.0/gadget/lun1/file", "/dev/mmcblk1p1\n");
    // An echo without a word leaves a lone newline. The old partition path has to go completely,
    // not gain a line.
    EXPECT_EQ(kq_board_shell("echo  > /sys/devices/platform/soc-dwc3.0/dwc3.0/gadget/lun1/file"), 0);
    EXPECT_EQ(root.read("/sys/devices/platform/soc-dwc3.0/dwc3.0/gadget/lun1/file"), "\n");
    // A board file whose driver is missing cannot be created, as in the shell.
    EXPECT_NE(kq_board_shell("echo 1 > /sys/kq_missing/attr"), 0);
    EXPECT_FALSE(root.exists("/sys/kq_missing/attr"));
    EXPECT_EQ(kq_board_shell("cat /sys/class/detect_pin/kq_ioctl/usbdac"), 0);
    EXPECT_NE(kq_board_shell("cat /sys/kq_touch/reboot"), 0);
}

TEST(ShellCommand, ModuleChecksAnswerFromTheRecordOfLoadedModules)
{
    struct Step {
        const char* command;
        int status;
    };
    // The rows are one sequence and cannot be reordered. For the lsmod rows, 0 means the module
    // was found and 1 that it was not, as grep -q reports it.
    const Step steps[] = {
        {"lsmod | grep -q 'g_mass_storage'", 1},
        {"afsg ko on", 0},
        {"lsmod | grep -q 'g_mass_storage'", 0},
        {"afsg mo on", 0},
        {"afsg mo off", 0},
        {"afsg ko off", 0},
        {"lsmod | grep -q 'g_mass_storage'", 1},
        {"rmmod dwc3-soc", 0},  // still loaded by the gadget script
        {"rmmod dwc3-soc", 1},
        {"lsmod | grep -q 'g_audio'", 1},
        {"uafsg on", 0},
        {"lsmod | grep -q 'g_audio'", 0},
        {"uafsg off", 0},
        {"lsmod | grep -q g_audio", 1},
        {"insmod /lib/modules/g_audio.ko", 0},
        {"lsmod | grep -q 'g_audio'", 0},
    };
    for (const Step& s : steps)
        EXPECT_EQ(kq_board_shell(s.command), s.status) << s.command;
    // Failed commands are recorded as well, so all 16 rows count.
    EXPECT_EQ(kq_board_shell_history().size(), sizeof steps / sizeof steps[0]);
}

TEST_F(DeviceRootTest, PoweroffIsOnlyRecordedAndNothingElseReachesAShell)
{
    EXPECT_EQ(kq_board_shell("poweroff"), 0);
    std::string probe = root.host("/probe");
    // 127 is the status a shell gives for a command it cannot find. The probe is a host path, so a
    // command that did run would leave a file the root can see.
    EXPECT_EQ(kq_board_shell(("touch " + probe).c_str()), 127);
    // The semicolon must not start a second command: the whole string fails with 1 and the touch
    // behind it leaves no probe2.
    EXPECT_EQ(kq_board_shell(("echo x > /probe; touch " + probe + "2").c_str()), 1);
    EXPECT_FALSE(root.exists("/probe2"));
    EXPECT_EQ(kq_board_shell(nullptr), -1);
    EXPECT_EQ(kq_board_shell_history().front(), "poweroff");
}
