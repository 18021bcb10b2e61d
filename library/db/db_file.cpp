/*
 * Writes a file as a whole and reads one back, looping because write and read may move fewer bytes
 * than asked. A replacement runs in a fixed order: write, sync, close, rename, then sync of the
 * folder. The rename waits until every earlier step has succeeded.
 */
#include "library/db/db_file.h"

#include "system/base/device_path.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool write_all(int fd, const void* bytes, size_t size)
{
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The rename (or the removal) lasts once its folder is on the medium.
void sync_folder_of(const std::string& path)
{
    std::string folder = path.substr(0, path.rfind('/'));
    int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

int db_file_replace(const char* device_path, std::initializer_list<db_file_part> parts)
{
    const std::string target = kq_device_path(device_path);
    const std::string temporary = target + ".tmp";
    int result = -1;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) {
        bool ok = true;
        for (const db_file_part& part : parts)
            ok = ok && (part.size == 0 || write_all(fd, part.bytes, part.size));
        // The data must reach the medium before the rename, or a power loss could leave the final
        // name on incomplete contents.
        ok = ok && ::fsync(fd) == 0;
        // The close stands first in the expression so that the descriptor is released even after a
        // failed write.
        ok = ::close(fd) == 0 && ok;
        if (ok && ::rename(temporary.c_str(), target.c_str()) == 0)
            result = 0;
    }
    if (result != 0) {
        ::unlink(temporary.c_str());
        ::unlink(target.c_str());
    }
    sync_folder_of(target);
    return result;
}

size_t db_file_read_up_to(int fd, void* bytes, size_t size)
{
    char* p = static_cast<char*>(bytes);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        // End of file and a read error both end the loop, so the caller sees only a short count.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}
