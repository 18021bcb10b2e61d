/*
 * Gives one handle type three back ends: a memory buffer, a POSIX descriptor or a stdio stream.
 * KQ_fopen picks the back end from the path and a process-wide switch and marks it in the handle.
 * The later calls test the memory mark first, then the descriptor mark, and otherwise use the
 * stream. A memory handle starts without bytes and needs KQ_set_mem before reads return data.
 */
#include "system/base/kq_file.h"

#include "system/base/device_path.h"
#include "system/base/diag.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Set by the library build around its tag scan; read at every open.
std::atomic<int> use_posix_file_api{0};

// Paths this short cannot name a file the callers open.
constexpr size_t kShortestPath = 4;

void print_unsupported(const char* func)
{
    std::printf("%s: unsupported function\n", func);
    std::fflush(stdout);
}

// size x count as a byte count; callers pass ints, the request stays an int.
int request_bytes(int size, int count)
{
    // This also keeps a negative int from turning into a huge size_t in the read and write calls.
    if (size <= 0 || count <= 0)
        return 0;
    // The product is taken in 64 bits: 65536 x 65536 would overflow an int, but here it becomes
    // 4294967296 and is capped at INT_MAX.
    long long bytes = static_cast<long long>(size) * count;
    return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

// A plain zeroed heap record, freed with free(): callers outside this module
// fill such records by hand too.
KQ_FILE* new_handle() { return static_cast<KQ_FILE*>(std::calloc(1, sizeof(KQ_FILE))); }

// Other modes, such as "a" or "r+", give -1 and the open fails, while the stdio back end passes
// the mode string on to fopen.
int open_flags_for_descriptor(const char* mode)
{
    if (std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0)
        return O_RDONLY;
    if (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "wb") == 0)
        return O_WRONLY | O_CREAT | O_TRUNC;
    return -1;
}

}  // namespace

void set_use_posix_file_api(int value) { use_posix_file_api.store(value, std::memory_order_relaxed); }

int set_use_read_optm(int value) { return value; }

KQ_FILE* KQ_fopen(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr)
        return nullptr;
    // The marker is compared as the caller wrote it, before the path is resolved, and the mode
    // plays no part.
    if (std::strcmp(path, KQ_FILE_MEMORY_PATH) == 0) {
        KQ_FILE* file = new_handle();
        if (file != nullptr)
            file->is_memory = 1;
        return file;
    }
    // "/a/b" has 4 characters and is refused; "/a/bc" has 5 and goes on.
    if (std::strlen(path) <= kShortestPath)
        return nullptr;

    const std::string host = kq_device_path(path);
    if (use_posix_file_api.load(std::memory_order_relaxed) == 1) {
        int flags = open_flags_for_descriptor(mode);
        if (flags < 0) {
            kq_scn_note("KQ_fopen", "wrong mode string\n");
            return nullptr;
        }
        // 0666 less the creation mask: what a stdio stream would create.
        int fd = ::open(host.c_str(), flags, 0666);
        if (fd == -1)
            return nullptr;
        KQ_FILE* file = new_handle();
        // The file is already open here, so without the close a failed allocation would leak the
        // descriptor.
        if (file == nullptr) {
            ::close(fd);
            return nullptr;
        }
        file->handle.fd = fd;
        file->is_posix = 1;
        return file;
    }

    FILE* fp = std::fopen(host.c_str(), mode);
    if (fp == nullptr)
        return nullptr;
    KQ_FILE* file = new_handle();
    if (file == nullptr) {
        std::fclose(fp);
        return nullptr;
    }
    file->handle.fp = fp;
    return file;
}

int KQ_set_mem(KQ_FILE* file, void* buffer, int length, int free_on_close)
{
    if (file == nullptr || buffer == nullptr || length <= 0 || file->is_memory != 1)
        return -1;
    file->free_on_close = free_on_close;
    // The bytes are not copied, so the buffer must stay valid for as long as the handle reads from
    // it.
    file->memory = static_cast<unsigned char*>(buffer);
    file->memory_length = length;
    file->memory_position = 0;
    return 0;
}

int KQ_fread(void* dst, int size, int count, KQ_FILE* file)
{
    if (file == nullptr)
        return 0;
    const int request = request_bytes(size, count);
    if (file->is_memory == 1) {
        int left = file->memory_length - file->memory_position;
        // With a length of 10 and a position of 8, a request for 4 bytes gives 2. Before a buffer
        // is attached the length is 0, so nothing is read.
        int n = request < left ? request : left;
        if (n <= 0 || file->memory == nullptr)
            return 0;
        std::memcpy(dst, file->memory + file->memory_position, static_cast<size_t>(n));
        file->memory_position += n;
        return n;
    }
    // read() may return fewer bytes than asked, and its -1 on error is passed on.
    if (file->is_posix)
        return static_cast<int>(::read(file->handle.fd, dst, static_cast<size_t>(request)));
    if (file->handle.fp == nullptr)
        return 0;
    return static_cast<int>(std::fread(dst, 1, static_cast<size_t>(request), file->handle.fp));
}

int KQ_fwrite(const void* src, int size, int count, KQ_FILE* file)
{
    if (file == nullptr)
        return 0;
    // A write to a memory stream is refused with -1, while a null handle gives 0.
    if (file->is_memory == 1)
        return -1;
    const int request = request_bytes(size, count);
    if (file->is_posix)
        return static_cast<int>(::write(file->handle.fd, src, static_cast<size_t>(request)));
    if (file->handle.fp == nullptr)
        return 0;
    return static_cast<int>(std::fwrite(src, 1, static_cast<size_t>(request), file->handle.fp));
}

int KQ_fseek(KQ_FILE* file, int offset, int whence)
{
    if (file == nullptr)
        return -1;
    if (file->is_memory == 1) {
        // The sum is formed in 64 bits, so a large offset cannot overflow before the clamp. An
        // unknown whence keeps the position.
        long long pos = file->memory_position;
        if (whence == SEEK_SET)
            pos = offset;
        else if (whence == SEEK_CUR)
            pos += offset;
        else if (whence == SEEK_END)
            pos = static_cast<long long>(file->memory_length) + offset;
        // Out-of-range targets are clamped, not refused: in a 100-byte buffer, SEEK_END with +5
        // lands on 100, and SEEK_CUR with -20 from position 10 lands on 0.
        if (pos < 0)
            pos = 0;
        if (pos > file->memory_length)
            pos = file->memory_length;
        file->memory_position = static_cast<int>(pos);
        return 0;
    }
    if (file->is_posix) {
        off_t pos = ::lseek(file->handle.fd, static_cast<off_t>(offset), whence);
        if (pos == static_cast<off_t>(-1))
            return -1;
        // Success returns the low 32 bits of the new offset here, where the other two back ends
        // return 0.
        return static_cast<int>(static_cast<unsigned int>(pos & 0xFFFFFFFF));
    }
    if (file->handle.fp == nullptr)
        return -1;
    return ::fseeko(file->handle.fp, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

long KQ_ftell(KQ_FILE* file)
{
    if (file == nullptr)
        return -1;
    if (file->is_memory == 1)
        return file->memory_position;
    if (file->is_posix) {
        print_unsupported("KQ_ftell");
        return -1;
    }
    if (file->handle.fp == nullptr)
        return -1;
    return static_cast<long>(::ftello(file->handle.fp));
}

int KQ_feof(KQ_FILE* file)
{
    if (file == nullptr)
        return 0;
    // The end is reported as soon as the position reaches the length; a stdio stream reports it
    // only after a read has run into it.
    if (file->is_memory == 1)
        return file->memory_position >= file->memory_length ? 1 : 0;
    if (file->is_posix) {
        print_unsupported("KQ_feof");
        return -1;
    }
    if (file->handle.fp == nullptr)
        return 0;
    return std::feof(file->handle.fp);
}

int KQ_fclose(KQ_FILE* file)
{
    if (file == nullptr)
        return -1;
    int result = 0;
    if (file->is_memory == 1) {
        // Only the value 1 hands the buffer over, and it must then come from malloc, as it is
        // released with free().
        if (file->free_on_close == 1 && file->memory != nullptr)
            std::free(file->memory);
    } else if (file->is_posix) {
        result = ::close(file->handle.fd);
    } else if (file->handle.fp != nullptr) {
        result = std::fclose(file->handle.fp);
    }
    // The handle goes even when the close failed, so a non-zero result must not be answered with a
    // second KQ_fclose.
    std::free(file);
    return result;
}
