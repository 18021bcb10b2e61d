#include "system/hal/hal_storage.h"

#include "tests/support/device_root.h"

#include <gtest/gtest.h>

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
