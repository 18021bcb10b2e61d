#include "system/hal/hal_storage.h"

#include "tests/support/board_files.h"
#include "tests/support/device_root.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST_F(DeviceRootTest, UserPartitionTotalSizeInKiB)
{
    struct Case {
        const char* table;
        int kib;
    } cases[] = {
        {"/nand2 4096 62500000 50000000 0x4d44\n", 250000000},
        {"/nand2 1024 200000001 0\n", 200000001},
        {"/nand2 512 3 0\n", 1},                  // rounded down
        {"/nand2 4096 536870911 0\n", 2147483644},  // the largest that fits a 32-bit int
        {"/sd 4096 62500000 0\n", -95},           // no user partition listed
        {"", -95},
    };
    for (const Case& c : cases) {
        root.write("/proc/kq_partitions", c.table);
        EXPECT_EQ(HAL_Get_Userdata_Partition_Total_Size(), c.kib) << c.table;
    }
}

namespace {

constexpr const char* kDetect = "/sys/devices/virtual/detect_pin/kq_ioctl/detect";
constexpr const char* kUsbStatus = "/sys/devices/virtual/power_supply/charger/usb_status";

// The polling thread runs the storage handler without pause while the test,
// as the scenario thread, exports the storage and takes it back.
class HalStorageUsbTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install_board_files(root));
        root.write(kDetect, "1\n");
        root.write(kUsbStatus, "1\n");
        root.write("/proc/kq_partitions", "/nand2 4096 1000 500 0x4d44\n/sd 4096 100 50 0x4d44\n");
        HAL_reset_charger_status();
        HAL_Init_Storage();
    }
    void TearDown() override
    {
        stop_polling();
        HAL_Deinit_Storage();
    }

    void start_polling()
    {
        polling = std::thread([this] {
            while (!stop.load()) {
                storage_dev_handler(&g_storagedev.head);
                polls.fetch_add(1);
            }
        });
    }
    void stop_polling()
    {
        stop = true;
        if (polling.joinable())
            polling.join();
    }
    // Two polls begun after the call: each has read the state since.
    bool two_more_polls()
    {
        int at = polls.load();
        return wait_until([&] { return polls.load() >= at + 2; });
    }

    std::thread polling;
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
};

}  // namespace

TEST_F(HalStorageUsbTest, AnExportLandingDuringAPollIsNeverTakenBack)
{
    start_polling();
    int lost = 0;
    for (int cycle = 0; cycle < 300; ++cycle) {
        // After each unexport the link settles again: host connected, nothing exported.
        ASSERT_TRUE(wait_until([] { return g_storagedev.usb_state == 1; })) << "cycle " << cycle;
        HAL_Set_UMS_Mount_State(1);
        ASSERT_TRUE(two_more_polls());
        // Taken back, the computer's storage would be read by the library.
        if (HAL_Get_Userdata_Partition_Free_Size() != -95)
            ++lost;
        HAL_Set_UMS_Mount_State(0);
    }
    stop_polling();
    EXPECT_EQ(lost, 0);
}
