// A fresh device root for one test: a temporary directory holding empty
// "nand1", "nand2" and "sd" folders, the overlay plane's files ("dev/overlay1",
// "dev/mem", "proc/pmap"), with KQ_ROOT pointing at it.
#pragma once

#include <gtest/gtest.h>
#include <string>

// The memory table the root's "proc/pmap" holds.
extern const char* const kDeviceRootPmap;

class DeviceRoot {
public:
    DeviceRoot();
    ~DeviceRoot();
    DeviceRoot(const DeviceRoot&) = delete;
    DeviceRoot& operator=(const DeviceRoot&) = delete;

    const std::string& dir() const { return dir_; }
    // Host path of a device path such as "/nand1/System".
    std::string host(const std::string& device_path) const { return dir_ + device_path; }
    // Writes a file (creating its folders) at a device path.
    void write(const std::string& device_path, const std::string& bytes) const;
    std::string read(const std::string& device_path) const;
    bool exists(const std::string& device_path) const;
    void make_dir(const std::string& device_path) const;
    // Copies a host file (such as cached test media) to a device path.
    void install(const std::string& device_path, const std::string& host_file) const;

private:
    std::string dir_;
    std::string old_root_;
    bool had_old_root_ = false;
};

// Fixture for tests that need a device root.
class DeviceRootTest : public ::testing::Test {
protected:
    DeviceRoot root;
};
