#include "system/base/device_path.h"

#include "tests/support/device_root.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(DevicePath, UnsetRootIsTheDeviceItself)
{
    ::unsetenv("KQ_ROOT");
    EXPECT_EQ(kq_device_path("/nand1/system_setting.cfg"), "/nand1/system_setting.cfg");
    EXPECT_EQ(kq_device_root(), "");
}

TEST(DevicePath, AbsolutePathsGoUnderTheRoot)
{
    ::setenv("KQ_ROOT", "/tmp/root//", 1);
    EXPECT_EQ(kq_device_path("/dev/kq_ioctl"), "/tmp/root/dev/kq_ioctl");
    char small[8];
    EXPECT_EQ(kq_device_path_buf("/nand2/System", small, sizeof small), -1);
    char big[64];
    ASSERT_EQ(kq_device_path_buf("/nand2/System", big, sizeof big), 0);
    EXPECT_STREQ(big, "/tmp/root/nand2/System");
    ::unsetenv("KQ_ROOT");
}

// "." and ".." are resolved by name before the root is put in front: no
// device path, however many ".." it holds, leads out of the root.
TEST(DevicePath, DotsAreResolvedByNameAndNeverLeaveTheRoot)
{
    struct Case {
        const char* device;
        const char* host;
    };
    const Case cases[] = {
        {"/../../../../etc/hostname", "/tmp/root/etc/hostname"},
        {"/..", "/tmp/root/"},
        {"/", "/tmp/root/"},
        {"/nand2/../../etc/passwd", "/tmp/root/etc/passwd"},
        {"/nand2/Music/../System/./tag.db", "/tmp/root/nand2/System/tag.db"},
        {"/nand2/./Music/./a.mp3", "/tmp/root/nand2/Music/a.mp3"},
        {"//nand2///Music//a.mp3", "/tmp/root/nand2/Music/a.mp3"},
        {"/sd/a/b/../../../../nand1/x", "/tmp/root/nand1/x"},
        // A path that ends in a folder's name keeps what tells it is one.
        {"/nand2/System/", "/tmp/root/nand2/System/"},
        {"/nand2/System/.", "/tmp/root/nand2/System/"},
        {"/nand2/System/..", "/tmp/root/nand2/"},
        // Names that only begin with dots are names.
        {"/nand2/...", "/tmp/root/nand2/..."},
        {"/nand2/..a/.b/a..", "/tmp/root/nand2/..a/.b/a.."},
    };
    ::setenv("KQ_ROOT", "/tmp/root", 1);
    for (const Case& c : cases)
        EXPECT_EQ(kq_device_path(c.device), c.host) << c.device;
    char out[64];
    ASSERT_EQ(kq_device_path_buf("/nand2/../../etc/hostname", out, sizeof out), 0);
    EXPECT_STREQ(out, "/tmp/root/etc/hostname");
    // On the device the root is "/", and the kernel would resolve the same.
    ::unsetenv("KQ_ROOT");
    EXPECT_EQ(kq_device_path("/nand2/../../etc/hostname"), "/etc/hostname");
}

// A relative path (a movie's "../../../tmp/x") starts at "/", the device's
// working directory, and so stays inside the root as an absolute one does;
// never at the process's own working directory.
TEST(DevicePath, RelativePathsStartAtTheDevicesWorkingDirectory)
{
    struct Case {
        const char* device;
        const char* host;
    };
    const Case cases[] = {
        {"relative/file", "/tmp/root/relative/file"},
        {"../../../tmp/x", "/tmp/root/tmp/x"},
        {"..", "/tmp/root/"},
        {".", "/tmp/root/"},
        {"./nand2/a.mp3", "/tmp/root/nand2/a.mp3"},
        {"nand2/Music/../../../../etc/passwd", "/tmp/root/etc/passwd"},
        {"nand2//System/", "/tmp/root/nand2/System/"},
        {"game.sol", "/tmp/root/game.sol"},
        {"..hidden", "/tmp/root/..hidden"},
        // An empty path names nothing, not the root's folder.
        {"", ""},
    };
    ::setenv("KQ_ROOT", "/tmp/root", 1);
    for (const Case& c : cases)
        EXPECT_EQ(kq_device_path(c.device), c.host) << c.device;
    char out[64];
    ASSERT_EQ(kq_device_path_buf("../../etc/hostname", out, sizeof out), 0);
    EXPECT_STREQ(out, "/tmp/root/etc/hostname");
    ::unsetenv("KQ_ROOT");
    EXPECT_EQ(kq_device_path("../relative"), "/relative");
    EXPECT_EQ(kq_device_path("x"), "/x");
}

TEST_F(DeviceRootTest, FreshRootHoldsTheThreePartitions)
{
    EXPECT_TRUE(root.exists("/nand1"));
    EXPECT_TRUE(root.exists("/nand2"));
    EXPECT_TRUE(root.exists("/sd"));
    EXPECT_EQ(kq_device_path("/sd/a.mp3"), root.dir() + "/sd/a.mp3");
}

#include "tests/support/media_cache.h"
#include "tests/support/files.h"

TEST_F(DeviceRootTest, CachedMediaIsMadeOnceAndInstalledIntoTheRoot)
{
    int made = 0;
    auto make = [&](const std::string& path) {
        ++made;
        write_file(path, "RIFF");
        return true;
    };
    std::string name = "cache-probe-" + std::to_string(::getpid()) + ".bin";
    std::string first = cached_media(name, make);
    std::string second = cached_media(name, make);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(made, 1);
    root.install("/nand2/Music/a.wav", first);
    EXPECT_EQ(root.read("/nand2/Music/a.wav"), "RIFF");
    std::remove(first.c_str());
    std::remove((first + ".lock").c_str());
    EXPECT_EQ(cached_media("failing-" + name, [](const std::string&) { return false; }), "");
}
