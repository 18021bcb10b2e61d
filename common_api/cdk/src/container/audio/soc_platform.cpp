/*
 * Wraps the C library's buffered files, heap and directory listing, and gathers the decoder's set
 * of wrappers into the callback table for the codec framework. Paths pass through kq_device_path
 * just before they are opened. The file wrappers other than SOC_fflush answer a null stream with a
 * failure or end-of-file value. The three allocation sets share one heap, so a block from one may
 * be resized or released through another.
 */
#include "common_api/cdk/src/container/audio/soc_platform.h"

#include "platform/board/system_clock.h"
#include "system/base/device_path.h"
#include "system/base/path_size.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

namespace {

// Every path the engine accepts opens and stats here too.
constexpr size_t kOpenPathBuffer = KQ_PATH_BYTES;
constexpr size_t kStatBuffer = KQ_PATH_BYTES;

}  // namespace

FILE* SOC_fopen(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr)
        return nullptr;
    char copy[kOpenPathBuffer];
    size_t len = std::strlen(path);
    // The terminator needs a place as well, so the longest path accepted is one byte shorter than
    // the buffer. errno is set because no system call ran that would have set it.
    if (len >= sizeof copy) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(copy, path, len + 1);
    return std::fopen(kq_device_path(copy).c_str(), mode);
}

int SOC_fclose(FILE* stream) { return stream ? std::fclose(stream) : EOF; }

size_t SOC_fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    return stream ? std::fread(buffer, size, count, stream) : 0;
}

size_t SOC_fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    return stream ? std::fwrite(data, size, count, stream) : 0;
}

int SOC_fseek(FILE* stream, int32_t offset, int origin)
{
    // The 32-bit offset limits one step to about 2 GiB from the origin; SOC_fseeko reaches
    // farther.
    return stream && ::fseeko(stream, offset, origin) == 0 ? 0 : -1;
}

int32_t SOC_ftell(FILE* stream)
{
    if (stream == nullptr)
        return -1;
    off_t pos = ::ftello(stream);
    // A 32-bit position cannot tell a place beyond 2 GiB.
    if (pos < 0 || pos > INT32_MAX)
        return -1;
    return static_cast<int32_t>(pos);
}

int SOC_fseeko(FILE* stream, int64_t offset, int origin)
{
    return stream && ::fseeko(stream, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t SOC_ftello(FILE* stream)
{
    return stream ? static_cast<int64_t>(::ftello(stream)) : -1;
}

// A null stream counts as ended, so a loop that reads until end of file stops.
int SOC_feof(FILE* stream) { return stream ? std::feof(stream) : 1; }

// A null stream goes through to fflush, which then flushes all open output streams.
int SOC_fflush(FILE* stream) { return std::fflush(stream); }

void* SOC_malloc(size_t size) { return std::malloc(size); }
void* SOC_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void* SOC_realloc(void* block, size_t size) { return std::realloc(block, size); }
void SOC_free(void* block)
{
    if (block != nullptr)
        std::free(block);
}
void* SOC_DeMUX_malloc(size_t size) { return std::malloc(size); }
void* SOC_DeMUX_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void* SOC_DeMUX_realloc(void* block, size_t size) { return std::realloc(block, size); }
void SOC_DeMUX_free(void* block) { SOC_free(block); }
void* SOC_AUDIO_Dec_malloc(size_t size) { return std::malloc(size); }
void* SOC_AUDIO_Dec_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void* SOC_AUDIO_Dec_realloc(void* block, size_t size) { return std::realloc(block, size); }
void SOC_AUDIO_Dec_free(void* block) { SOC_free(block); }

size_t SOC_StrLen(const char* text) { return text ? std::strlen(text) : 0; }

// Lists the parent directory and compares full names instead of asking for the file itself, so
// case counts even on a file system that ignores it: an entry "/a/b.dsf" does not match
// "/a/B.dsf".
int SOC_Stat(const char* path)
{
    if (path == nullptr)
        return -1;
    // The zero fill supplies the terminator, since the copy below takes only the bytes before the
    // last slash.
    char dir[kStatBuffer] = {0};
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr) {
        size_t dir_len = static_cast<size_t>(slash - path);
        if (dir_len >= sizeof dir)
            return -1;
        std::memcpy(dir, path, dir_len);
    }
    DIR* listing = ::opendir(kq_device_path(dir).c_str());
    if (listing == nullptr) {
        std::perror("opendir Failed");
        return -1;
    }
    // Stays -1 when the directory has no entry to compare; otherwise it holds the last comparison,
    // so a miss can be positive or negative.
    int result = -1;
    char joined[kStatBuffer];
    while (struct dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        int n = std::snprintf(joined, sizeof joined, "%s/%s", dir, entry->d_name);
        // A cut-off name could compare equal to a different path, so entries that do not fit are
        // passed over.
        if (n < 0 || static_cast<size_t>(n) >= sizeof joined)
            continue;
        result = std::strcmp(joined, path);
        // Stopping here keeps the 0, which the next entry would overwrite.
        if (result == 0)
            break;
    }
    ::closedir(listing);
    return result;
}

int SOC_GetTime(struct timeval* tv) { return kq_clock_gettimeofday(tv); }

CdkCallbacks SOC_AUDIO_Dec_callbacks()
{
    CdkCallbacks cb{};
    cb.malloc_fn = SOC_AUDIO_Dec_malloc;
    // The nc slots use the same functions as the plain ones, so either free slot can release a
    // block from either allocation slot.
    cb.malloc_nc_fn = SOC_AUDIO_Dec_malloc;
    cb.free_fn = SOC_AUDIO_Dec_free;
    cb.free_nc_fn = SOC_AUDIO_Dec_free;
    cb.memcpy_fn = std::memcpy;
    cb.memset_fn = std::memset;
    cb.realloc_fn = SOC_AUDIO_Dec_realloc;
    cb.memmove_fn = std::memmove;
    cb.calloc_fn = SOC_AUDIO_Dec_calloc;
    cb.memcmp_fn = std::memcmp;
    cb.fopen_fn = SOC_fopen;
    cb.fread_fn = SOC_fread;
    cb.fseek_fn = SOC_fseek;
    cb.ftell_fn = SOC_ftell;
    cb.fwrite_fn = SOC_fwrite;
    cb.fclose_fn = SOC_fclose;
    cb.feof_fn = SOC_feof;
    cb.fflush_fn = SOC_fflush;
    cb.fseek64_fn = SOC_fseeko;
    cb.ftell64_fn = SOC_ftello;
    return cb;
}
