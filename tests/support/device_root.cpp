/*
 * Builds a temporary directory that stands for the device's file system and points KQ_ROOT at it
 * for the object's lifetime. The constructor saves the previous KQ_ROOT and the destructor puts it
 * back, so nested roots must end in reverse order. The file methods all map a device path by
 * prefixing the directory.
 */
#include "tests/support/device_root.h"

#include "tests/support/files.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

// Each line holds base address, size and name; overlay1's 0x000bb800 is 768000 bytes, the same as
// the 480 x 800 x 2 of the screen file.
const char* const kDeviceRootPmap =
    "0x8c000000 0x01000000 fb0\n"
    "0x8e000000 0x000bb800 overlay1\n"
    "0x8e100000 0x00200000 vpu\n";

DeviceRoot::DeviceRoot()
{
    const char* old = std::getenv("KQ_ROOT");
    if (old != nullptr) {
        had_old_root_ = true;
        // Copied, because the pointer from getenv may not survive the setenv below.
        old_root_ = old;
    }
    std::string base = fs::temp_directory_path().string() + "/kqroot.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
    char* made = ::mkdtemp(base.data());
    if (made == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = made;
    for (const char* d : {"/nand1", "/nand2", "/sd"})
        fs::create_directories(dir_ + d);
    // The lyrics overlay plane and its memory, as the board names them.
    write_file(dir_ + "/dev/overlay1", "");
    write_file(dir_ + "/dev/mem", "");
    write_file(dir_ + "/proc/pmap", kDeviceRootPmap);
    // The screen: 480 x 800 RGB565, zero (a sparse file).
    write_file(dir_ + "/dev/fb0", "");
    fs::resize_file(dir_ + "/dev/fb0", 768000);
    ::setenv("KQ_ROOT", dir_.c_str(), 1);
}

DeviceRoot::~DeviceRoot()
{
    if (had_old_root_)
        ::setenv("KQ_ROOT", old_root_.c_str(), 1);
    else
        ::unsetenv("KQ_ROOT");
    // Setting KQ_KEEP_ROOT to any value leaves the directory for inspection.
    if (std::getenv("KQ_KEEP_ROOT") == nullptr) {
        // The error_code form reports a failed removal without throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

void DeviceRoot::write(const std::string& device_path, const std::string& bytes) const
{
    write_file(host(device_path), bytes);
}

std::string DeviceRoot::read(const std::string& device_path) const
{
    return read_file(host(device_path));
}

bool DeviceRoot::exists(const std::string& device_path) const
{
    return fs::exists(host(device_path));
}

void DeviceRoot::make_dir(const std::string& device_path) const
{
    fs::create_directories(host(device_path));
}

void DeviceRoot::install(const std::string& device_path, const std::string& host_file) const
{
    fs::path target(host(device_path));
    fs::create_directories(target.parent_path());
    // Without overwrite_existing, copy_file would throw when the target is already there.
    fs::copy_file(host_file, target, fs::copy_options::overwrite_existing);
}
