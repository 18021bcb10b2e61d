// Album-art jobs a stopped build left behind: saved to one file, queued again
// ahead of the new ones when the cache thread next starts.
#include "library/art/albumart.h"
#include "library/db/db.h"
#include "system/base/device_path.h"
#include "system/base/message_queue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Carries unfinished album-art jobs across a restart through one file. To save, the caller
// prepares a buffer for an exact number of jobs, pushes each record and then saves, which writes
// only a completely filled buffer and releases it either way. Loading checks the file's header and
// size, queues a newly allocated copy of each record and deletes the file, so a list is replayed
// at most once. The saving calls share one file-level buffer, so only one save can be in progress.
const char* const ALBUMART_CACHE_INFO_FILEPATH = "/nand1/DB/albumart_cache_remaining_jobs.dat";
constexpr uint32_t CHECKSUM_ALBUMART_CACHE = 0xABCDEFABu;
constexpr size_t kHeaderBytes = 8;
// Records are stored as raw memory images, so a file written with a different structure size fails
// the size check on loading.
constexpr size_t kJobBytes = sizeof(MAKE_RGB888_ALBUMART_CACHE_INFO);

unsigned char* albumart_cache_metadata_buf = nullptr;
size_t albumart_cache_metadata_buf_size = 0;
// The next free byte; it reaches the buffer's size only when every announced job has been pushed.
size_t buf_offset = 0;

void log_error(const char* function, const char* what)
{
    std::fprintf(stderr, "** Error ** [%s] %s\n", function, what);
}

void free_buf()
{
    std::free(albumart_cache_metadata_buf);
    albumart_cache_metadata_buf = nullptr;
    albumart_cache_metadata_buf_size = 0;
    buf_offset = 0;
}

// Writes the low byte first whatever the processor's byte order: 0xABCDEFAB becomes AB EF CD AB.
// get_u32 reverses this.
void put_u32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t get_u32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

struct file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

int ALBUMART_CACHE_REMAINING_JOBS_prepare_buf(int count)
{
    // Drops the buffer of a save that was begun but not finished, so preparing again does not leak
    // it.
    free_buf();
    // A negative count becomes 0, which gives a file with just the 8-byte header.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    const size_t size = kHeaderBytes + kJobBytes * n;
    albumart_cache_metadata_buf = static_cast<unsigned char*>(std::malloc(size));
    if (albumart_cache_metadata_buf == nullptr) {
        log_error(__func__, "albumart_cache_metadata_buf == NULL");
        return -1;
    }
    albumart_cache_metadata_buf_size = size;
    put_u32(albumart_cache_metadata_buf, CHECKSUM_ALBUMART_CACHE);
    put_u32(albumart_cache_metadata_buf + 4, static_cast<uint32_t>(n));
    buf_offset = kHeaderBytes;
    return 1;
}

int ALBUMART_CACHE_REMAINING_JOBS_push_info_to_buf(albumart_cache_job_data* data)
{
    if (albumart_cache_metadata_buf == nullptr || data == nullptr || data->job == nullptr)
        return -1;
    if (albumart_cache_metadata_buf_size < buf_offset + kJobBytes) {
        log_error(__func__, "albumart_cache_metadata_buf_size < buf_offset + sizeof(MAKE_RGB888_ALBUMART_CACHE_INFO)");
        return -1;
    }
    std::memcpy(albumart_cache_metadata_buf + buf_offset, data->job, kJobBytes);
    buf_offset += kJobBytes;
    return 1;
}

int ALBUMART_CACHE_REMAINING_JOBS_save_info()
{
    if (albumart_cache_metadata_buf == nullptr)
        return 0;
    int result = 1;
    // The header already holds the announced count, so a buffer with 2 of 3 jobs pushed would
    // contradict it; nothing is written then.
    if (buf_offset != albumart_cache_metadata_buf_size) {
        log_error(__func__, "buf_offset != albumart_cache_metadata_buf_size");
        result = -1;
    } else if (FILE* raw = std::fopen(kq_device_path(ALBUMART_CACHE_INFO_FILEPATH).c_str(), "w"); raw == nullptr) {
        log_error(__func__, "fopen(ALBUMART_CACHE_INFO_FILEPATH ,w");
        result = -1;
    } else {
        const size_t written = std::fwrite(albumart_cache_metadata_buf, 1, albumart_cache_metadata_buf_size, raw);
        // fclose flushes what stdio still holds, so a write error may first appear here; both
        // results must be checked.
        const bool closed = std::fclose(raw) == 0;
        if (written != albumart_cache_metadata_buf_size || !closed) {
            log_error(__func__, "temp_ret_value != albumart_cache_metadata_buf_size ");
            result = -1;
        }
        ::sync();
    }
    // Released after a failure too, so another attempt has to start from the prepare call.
    free_buf();
    return result;
}

int ALBUMART_CACHE_REMAINING_JOBS_load_and_push_all_info_to_queue()
{
    const std::string host = kq_device_path(ALBUMART_CACHE_INFO_FILEPATH);
    FILE* raw = std::fopen(host.c_str(), "rb");
    if (raw == nullptr)
        return 0;
    std::unique_ptr<FILE, file_closer> file(raw);
    unsigned char header[kHeaderBytes];
    struct stat st;
    const bool have_header = std::fread(header, 1, sizeof(header), file.get()) == sizeof(header);
    const uint32_t count = have_header ? get_u32(header + 4) : 0;
    // 64-bit: in 32 bits a count of 2^30 makes 8 + 2060 * n wrap to 8.
    const bool sound = have_header && get_u32(header) == CHECKSUM_ALBUMART_CACHE &&
                       ::fstat(::fileno(file.get()), &st) == 0 &&
                       static_cast<uint64_t>(st.st_size) == kHeaderBytes + uint64_t{kJobBytes} * count;
    // A rejected file is deleted, or it would be rejected again at the next start.
    if (!sound) {
        ::unlink(host.c_str());
        file.reset();
        std::fprintf(stderr, "** Error ** [%s] checksum_load != CHECKSUM_ALBUMART_CACHE (%s deleted: its album-art "
                     "jobs are lost)\n", __func__, ALBUMART_CACHE_INFO_FILEPATH);
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto* job = static_cast<MAKE_RGB888_ALBUMART_CACHE_INFO*>(std::calloc(1, kJobBytes));
        auto* data = static_cast<albumart_cache_job_data*>(std::calloc(1, sizeof(albumart_cache_job_data)));
        // Any failure ends the loop, while jobs queued earlier stay queued. free accepts null, so
        // whichever allocation succeeded is released.
        if (job == nullptr || data == nullptr || std::fread(job, 1, kJobBytes, file.get()) != kJobBytes) {
            std::free(job);
            std::free(data);
            break;
        }
        data->job = job;
        // A refused post frees the record, not the job it points to.
        if (Albumart_Cache_Queue_Add_Command(0, data, DB_hooks().kq_image_make_rgb888_cache_thread_func) != 1)
            std::free(job);
    }
    file.reset();
    ::unlink(host.c_str());
    return 1;
}
