// Interim settings store: only what the listening history calls, until the
// settings module is merged. Factory mode, the buffer files and the shuffle flag
// behave as the settings store does; the rest of the store is not here.
#include "system/setting.h"

#include "system/device_path.h"
#include "system/interim_calls.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds the factory-mode and shuffle flags in memory and moves fixed-length buffers to and from
// device files. Loading the system settings derives factory mode from which files exist, not from
// their contents. The buffer calls map the device path, loop until the length is reached, and
// return 1 for a full transfer, -1 for an incomplete one and 0 for a refused argument or a file
// that does not open.
std::atomic<int> factory_mode{0};
std::atomic<int> music_shuffle{0};

bool device_file_exists(const char* path)
{
    struct stat st;
    // Any stat failure counts as absent, including a path that cannot be reached.
    return ::stat(kq_device_path(path).c_str(), &st) == 0;
}

void pause_ms(long ms)
{
    // 200 ms becomes 0 s and 200000000 ns. When a signal interrupts the sleep, nanosleep writes
    // the remaining time back into ts, so the loop sleeps only the rest.
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

void setting_LoadSystemSetting()
{
    interim_call("setting_LoadSystemSetting");
    // Reset first, so a reload can also leave factory mode. It is entered again when the
    // configuration file is absent or the factory-mode script is present.
    factory_mode = 0;
    if (!device_file_exists("/nand1/system_setting.cfg") || device_file_exists("/nand2/factorymode.sh"))
        setting_SetupFactoryMode();
}

void setting_SetupFactoryMode()
{
    interim_call("setting_SetupFactoryMode");
    factory_mode = 1;
}

int setting_IsFactoryMode()
{
    interim_call("setting_IsFactoryMode");
    return factory_mode.load(std::memory_order_relaxed);
}

int setting_LoadBuffer(const char* path, void* buffer, int length)
{
    interim_call("setting_LoadBuffer", "%s, %d", path, length);
    if (path == nullptr || buffer == nullptr || length < 0)
        return 0;
    int fd = ::open(kq_device_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char* at = static_cast<char*>(buffer);
    int done = 0;
    while (done < length) {
        // A read may deliver less than asked, so each pass continues at the offset reached. End of
        // file gives 0 and ends the loop: a file shorter than length returns -1 with its bytes
        // already in the buffer, while extra bytes in a longer file are not read.
        ssize_t n = ::read(fd, at + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<int>(n);
    }
    ::close(fd);
    return done == length ? 1 : -1;
}

int setting_SaveBuffer(const char* path, const void* data, int length)
{
    interim_call("setting_SaveBuffer", "%s, %d", path, length);
    if (path == nullptr || data == nullptr || length < 0)
        return 0;
    int fd = ::open(kq_device_path(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    const char* at = static_cast<const char*>(data);
    int done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, at + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<int>(n);
    }
    // The sync needs the descriptor still open. If it fails the result is -1, even when every byte
    // was written.
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // The flash settles before the next file is written.
    pause_ms(200);
    return done == length && synced ? 1 : -1;
}

int setting_GetMusicShuffle()
{
    interim_call("setting_GetMusicShuffle");
    return music_shuffle.load(std::memory_order_relaxed);
}

int setting_SetMusicShuffle(int value, int apply)
{
    interim_call("setting_SetMusicShuffle", "%d, %d", value, apply);
    // Only 0 and 1 are stored; another value returns -1 and keeps the current flag. apply is noted
    // but changes nothing.
    if (value < 0 || value > 1)
        return -1;
    music_shuffle = value;
    return value;
}
