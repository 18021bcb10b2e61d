/*
 * Reads files through POSIX descriptors: one helper opens the path and turns directories away, and
 * failures travel as errno values until the last overload prints them.
 */
#include "tools/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor open for reading, or -1 with errno set.
int open_for_reading(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    const int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (error != 0) {
        ::close(fd);
        // close() may overwrite errno, which the callers return, so the saved reason is put back.
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

int file_read_error(const std::string& path)
{
    int fd = open_for_reading(path);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

int read_whole_file(const std::string& path, std::string* bytes)
{
    int fd = open_for_reading(path);
    if (fd < 0)
        return errno;
    std::string out;
    char buffer[65536];
    for (;;) {
        // A read may return less than asked, so only 0 ends the loop: 70000 bytes can arrive as
        // 65536, 4464, then 0.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // Reached only at end of file, so a failure leaves the caller's string untouched.
    bytes->swap(out);
    return 0;
}

bool read_whole_file(const char* program, const std::string& path, std::string* bytes)
{
    int error = read_whole_file(path, bytes);
    if (error != 0)
        std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), std::strerror(error));
    return error == 0;
}
