/*
 * Runs the SOC file calls on device paths under a temporary root: lookup by exact name, reading
 * and positioning, and offsets beyond 32 bits.
 */
#include "common_api/cdk/src/container/audio/soc_platform.h"

#include "system/base/path_size.h"
#include "tests/support/device_root.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <string>

TEST_F(DeviceRootTest, StatMatchesTheExactNameOnly)
{
    root.write("/nand2/Music/Track.mp3", "x");
    struct Case {
        const char* path;
        bool found;
    } cases[] = {
        {"/nand2/Music/Track.mp3", true},
        {"/nand2/Music/track.mp3", false},  // letter case counts
        {"/nand2/Music/", false},           // no entry is named ""
        {"/nand2/Music/Other.mp3", false},
        {"/Track.mp3", false},              // empty directory name cannot be listed
        {"Track.mp3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SOC_Stat(c.path) == 0, c.found) << c.path;
}

TEST_F(DeviceRootTest, FilesOpenUnderTheRootAndFreesIgnoreNull)
{
    root.write("/nand1/a.bin", "hello");
    FILE* f = SOC_fopen("/nand1/a.bin", "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    // Eight bytes are asked for and five exist. The short read is what sets the end-of-file state
    // checked next.
    EXPECT_EQ(SOC_fread(buf, 1, 8, f), 5u);
    EXPECT_NE(SOC_feof(f), 0);
    EXPECT_EQ(SOC_fseeko(f, 1, SEEK_SET), 0);
    EXPECT_EQ(SOC_ftello(f), 1);
    EXPECT_EQ(SOC_ftell(f), 1);
    EXPECT_EQ(SOC_fclose(f), 0);
    // A name of KQ_PATH_BYTES characters leaves no room for the terminating zero, so the open
    // fails before any file is touched.
    EXPECT_EQ(SOC_fopen(std::string(KQ_PATH_BYTES, 'a').c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    SOC_free(nullptr);
    SOC_DeMUX_free(nullptr);
    SOC_AUDIO_Dec_free(nullptr);
}

TEST_F(DeviceRootTest, LargeOffsetsNeedTheSixtyFourBitCalls)
{
    FILE* f = SOC_fopen("/nand1/big.bin", "wb+");
    ASSERT_NE(f, nullptr);
    const int64_t far = (int64_t{3} << 30);  // 3 GiB, sparse
    ASSERT_EQ(SOC_fseeko(f, far, SEEK_SET), 0);
    ASSERT_EQ(SOC_fwrite("z", 1, 1, f), 1u);
    EXPECT_EQ(SOC_ftello(f), far + 1);
    // The position 3221225473 is above 2147483647, the largest signed 32-bit value, so SOC_ftell
    // answers -1 rather than a wrapped number.
    EXPECT_EQ(SOC_ftell(f), -1);
    SOC_fclose(f);
}
