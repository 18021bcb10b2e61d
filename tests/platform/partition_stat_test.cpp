/*
 * Writes a partition table into the test root and checks which entry kq_partition_statfs picks for
 * a path and how its columns fill struct statfs. A path belongs to the longest mount point that
 * matches it in whole components.
 */
#include "platform/board/partition_stat.h"

#include "tests/support/device_root.h"

#include <cerrno>
#include <gtest/gtest.h>

TEST_F(DeviceRootTest, PartitionStatisticsComeFromThePartitionTable)
{
    root.write("/proc/kq_partitions",
               "# mount block_size blocks free_blocks fs_magic\n"
               "/nand2 4096 62500000 50000000 0x4d44\n"
               "/nand2/System 512 10 5 0xef53\n"
               "broken line\n"
               "/sd 32768 3906250 3000000\n");
    // /nand2/Systemx shares only letters with /nand2/System and so falls to /nand2. The /sd line
    // has no magic column, which gives type 0, and the broken line before it does not stop the
    // reading.
    struct Case {
        const char* path;
        long bsize;
        unsigned long long blocks;
        unsigned long long free_blocks;
        long type;
    } cases[] = {
        {"/nand2", 4096, 62500000, 50000000, 0x4d44},
        {"/nand2/Music/a.flac", 4096, 62500000, 50000000, 0x4d44},
        {"/nand2/System", 512, 10, 5, 0xef53},  // the longest mount point holds the path
        {"/nand2/System/x.cfg", 512, 10, 5, 0xef53},
        {"/nand2/Systemx", 4096, 62500000, 50000000, 0x4d44},
        {"/sd", 32768, 3906250, 3000000, 0},
    };
    for (const Case& c : cases) {
        struct statfs st;
        ASSERT_EQ(kq_partition_statfs(c.path, &st), 0) << c.path;
        EXPECT_EQ(st.f_bsize, c.bsize) << c.path;
        EXPECT_EQ(st.f_blocks, c.blocks) << c.path;
        EXPECT_EQ(st.f_bfree, c.free_blocks) << c.path;
        EXPECT_EQ(st.f_bavail, c.free_blocks) << c.path;
        EXPECT_EQ(st.f_type, c.type) << c.path;
    }
    struct statfs st;
    // /nand and /sdcard catch a plain prefix comparison in either direction.
    for (const char* path : {"/nand1", "/nand", "/", "nand2", "/sdcard"}) {
        // Cleared first, so a nonzero value must come from this call.
        errno = 0;
        EXPECT_EQ(kq_partition_statfs(path, &st), -1) << path;
        EXPECT_NE(errno, 0) << path;
    }
    EXPECT_EQ(kq_partition_statfs(nullptr, &st), -1);
    EXPECT_EQ(kq_partition_statfs("/sd", nullptr), -1);
}

TEST_F(DeviceRootTest, NoPartitionTableMeansNoPartition)
{
    struct statfs st;
    EXPECT_EQ(kq_partition_statfs("/nand2", &st), -1);
    EXPECT_EQ(errno, ENOENT);
}
