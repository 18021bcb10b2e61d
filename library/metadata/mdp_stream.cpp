/*
 * Supplies the metadata parsers with their input and their text conversion. A stream is a small
 * stack of containers, and reads, seeks and tells go to the top one, so a parser sees unwrapped
 * data without knowing what lies underneath. Beside it stand a file reader with a one-page cache
 * for many small reads, and a converter that turns text of the listed encodings into UTF-8. The
 * converter's iconv handles are opened on first use, kept in one process-wide table and guarded by
 * one lock. A few helpers for image signatures, file sizes and byte order close the file.
 */
#include "library/metadata/mdp_stream.h"

#include "library/metadata/mdp_metadata.h"
#include "system/base/device_path.h"
#include "system/base/lock_holder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The device's file status holds 32-bit sizes; from 2 GiB on it fails.
constexpr int64_t kStatSizeLimit = INT64_C(0x80000000);

// Needs at least one container: with a count of 0 the index would be -1, so callers check first.
mdp_stream_container* top(mdp_stream* stream) { return &stream->containers[stream->count - 1]; }

}  // namespace

// Returns a number of items, not bytes, as the container reports it; a null or empty stream reads
// as 0 items.
size_t mdp_stream_fread(void* buffer, size_t size, size_t count, mdp_stream* stream)
{
    if (stream == nullptr || stream->count < 1 || buffer == nullptr)
        return 0;
    mdp_stream_container* c = top(stream);
    return c->read(buffer, size, count, c->handle);
}

int mdp_stream_fseek(mdp_stream* stream, int64_t offset, int whence)
{
    if (stream == nullptr || stream->count < 1)
        return -1;
    mdp_stream_container* c = top(stream);
    return c->seek(c->handle, offset, whence);
}

int64_t mdp_stream_ftell(mdp_stream* stream)
{
    if (stream == nullptr || stream->count < 1)
        return -1;
    mdp_stream_container* c = top(stream);
    return c->tell(c->handle);
}

// Asks the bottom container, not the top one. With an Ogg container pushed, mdp_stream_ftell
// counts page payload while this gives the position underneath it.
int64_t mdp_ftell(mdp_stream* stream)
{
    if (stream == nullptr || stream->count < 1)
        return -1;
    mdp_stream_container* c = &stream->containers[0];
    return c->tell(c->handle);
}

// Skips forward in steps a 32-bit offset can hold: 600000000 bytes become two steps of 268435455
// and one of 63129090. If a step fails, the earlier ones are not undone. A count of 0 succeeds
// without any seek.
int mdp_stream_fskip64(mdp_stream* stream, uint64_t count)
{
    // Relative seeks of the containers take 32-bit offsets.
    constexpr uint64_t kStep = 0x0FFFFFFF;
    while (count > 0) {
        uint64_t step = count < kStep ? count : kStep;
        if (mdp_stream_fseek(stream, static_cast<int64_t>(step), SEEK_CUR) != 0)
            return -1;
        count -= step;
    }
    return 0;
}

// Points into the stream's own array, so the slot's content changes when a container is removed
// and another one added.
mdp_stream_container* mdp_stream_get_last_container(mdp_stream* stream)
{
    if (stream == nullptr || stream->count < 1)
        return nullptr;
    return top(stream);
}

int mdp_stream_add_container(mdp_stream* stream, const mdp_stream_container* container)
{
    if (stream == nullptr || container == nullptr || stream->count >= MDP_STREAM_MAX_CONTAINERS)
        return -1;
    // The container struct is copied, so the caller's may go out of scope; the handle inside it is
    // still the same one.
    stream->containers[stream->count++] = *container;
    return 1;
}

// Only takes the container off the stack. Its close function is not called, so the handle remains
// for the caller to deal with. An empty or null stream also gives 1.
int mdp_stream_delete_last_container(mdp_stream* stream)
{
    if (stream != nullptr && stream->count > 0)
        stream->count--;
    return 1;
}

int mdp_stream_fclose(mdp_stream* stream)
{
    if (stream == nullptr)
        return -1;
    int result = 0;
    if (stream->count > 0) {
        // Only the top container is closed here; those below are reached only if its close
        // function passes the call on.
        mdp_stream_container* c = top(stream);
        result = c->close(c->handle);
    }
    // The stream is freed even when closing reported an error, so it must not be used again after
    // either result.
    std::free(stream);
    return result;
}

// ---------------------------------------------------------------------------
// Page-cached reader

mdp_fs_file* mdp_fs_fopen(const char* path, const char* mode, int unused)
{
    if (path == nullptr)
        return nullptr;
    auto* file = static_cast<mdp_fs_file*>(std::calloc(1, sizeof(mdp_fs_file)));
    if (file == nullptr)
        return nullptr;
    // Opened for reading only, whatever the mode string says.
    file->fd = ::open(kq_device_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0) {
        std::free(file);
        return nullptr;
    }
    struct stat st;
    // Positions and sizes in the file record are 32-bit signed, so a file from 2 GiB on is refused
    // here.
    if (::fstat(file->fd, &st) != 0 || st.st_size >= kStatSizeLimit) {
        ::close(file->fd);
        std::free(file);
        return nullptr;
    }
    file->file_size = static_cast<int32_t>(st.st_size);
    // No page has number -1, so the first cached read has to fill the cache.
    file->page_offset = -1;
    file->page_number = -1;
    file->cache_size = MDP_FS_PAGE_SIZE;
    file->cache = static_cast<unsigned char*>(std::malloc(MDP_FS_PAGE_SIZE));
    // Failing to get the cache is not an error: the file still works, with every read going
    // straight to the descriptor.
    file->cache_enabled = file->cache != nullptr ? 1 : 0;
    return file;
}

// Small reads inside one page are served from the cache, all others go straight to the caller's
// buffer. The logical position and the descriptor's position are tracked apart, so an lseek is
// made only when the two really differ.
size_t mdp_fs_fread(void* buffer, size_t size, size_t count, mdp_fs_file* file)
{
    if (file == nullptr || buffer == nullptr || size == 0 || count == 0)
        return 0;
    if (file->position >= file->file_size)
        return 0;
    // The product is made in 64 bits and then cut to what is left of the file, which also lets the
    // later casts to 32 bits hold.
    uint64_t want = static_cast<uint64_t>(size) * count;
    uint64_t left = static_cast<uint64_t>(file->file_size - file->position);
    if (want > left)
        want = left;
    const int32_t first_page = file->position / static_cast<int32_t>(MDP_FS_PAGE_SIZE);
    // The page of the last byte wanted. Without the -1, a read ending exactly on a page boundary
    // would seem to touch the next page and miss the cache.
    const int32_t last_page = static_cast<int32_t>((file->position + want - 1) / MDP_FS_PAGE_SIZE);
    if (file->cache_enabled && want < MDP_FS_PAGE_SIZE && first_page == last_page) {
        // A page number that matches is not enough: after a failed fill cache_valid is 0, and the
        // page must be read again.
        if (first_page != file->page_number || file->cache_valid == 0) {
            int32_t start = first_page * static_cast<int32_t>(MDP_FS_PAGE_SIZE);
            if (file->fd_position != start) {
                if (::lseek(file->fd, start, SEEK_SET) < 0)
                    return 0;
                file->fd_position = start;
            }
            ssize_t got = ::read(file->fd, file->cache, MDP_FS_PAGE_SIZE);
            if (got < 0) {
                file->cache_valid = 0;
                return 0;
            }
            // The last page of a file is usually short, so the number of bytes really read is kept
            // as the limit for copies.
            file->cache_valid = static_cast<int32_t>(got);
            file->fd_position += static_cast<int32_t>(got);
            file->page_offset = start;
            file->page_number = first_page;
        }
        int32_t at = file->position - file->page_offset;
        // Nothing is left when the page came back shorter than the position asked for.
        int32_t have = file->cache_valid - at;
        if (have <= 0)
            return 0;
        if (want > static_cast<uint64_t>(have))
            want = static_cast<uint64_t>(have);
        std::memcpy(buffer, file->cache + at, want);
        file->position += static_cast<int32_t>(want);
        // Whole items are counted, but the position has moved by bytes: with 10 bytes left, three
        // items of 4 return 2 and still advance by 10.
        return want / size;
    }
    if (file->fd_position != file->position) {
        if (::lseek(file->fd, file->position, SEEK_SET) < 0)
            return 0;
        file->fd_position = file->position;
    }
    // Bypasses the cache and leaves its page valid, so small reads around a large one can still
    // use it.
    ssize_t got = ::read(file->fd, buffer, want);
    if (got < 0)
        return 0;  // an item count: a failed read delivers nothing
    file->position += static_cast<int32_t>(got);
    file->fd_position += static_cast<int32_t>(got);
    return static_cast<size_t>(got) / size;
}

int mdp_fs_fseek(mdp_fs_file* file, int32_t offset, int whence)
{
    if (file == nullptr)
        return -1;
    // Worked out in 64 bits, so a position plus an offset cannot overflow before the range checks.
    int64_t target;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<int64_t>(file->position) + offset; break;
    case SEEK_END: target = static_cast<int64_t>(file->file_size) + offset; break;
    // An unknown origin counts as success and moves nothing.
    default: return 0;
    }
    // Unlike the C library's fseek, going past the end fails, and the position is left at the end.
    // The end itself is allowed. A target before the start fails in the same way and leaves 0.
    if (target > file->file_size) {
        file->position = file->file_size;
        return -1;
    }
    if (target < 0) {
        file->position = 0;
        return -1;
    }
    // Only the logical position moves; the descriptor follows at the next read that needs it.
    file->position = static_cast<int32_t>(target);
    return 0;
}

int32_t mdp_fs_ftell(mdp_fs_file* file) { return file != nullptr ? file->position : -1; }

int mdp_fs_fclose(mdp_fs_file* file)
{
    if (file == nullptr)
        return -1;
    int result = ::close(file->fd);
    std::free(file->cache);
    std::free(file);
    return result;
}

// ---------------------------------------------------------------------------
// Text conversion

#define MDP_ICONV_ROW(type, name) {type, reinterpret_cast<void*>(-1), name}
// The first row must stay UTF-8, because its name is the target of every conversion, and the row
// of type 0 ends the searches. A handle of -1 means not open. The names are writable, as the ANSI
// one can be changed at run time.
mdp_iconv_data mdp_iconv_data_list[] = {
    MDP_ICONV_ROW(MDP_ENCODING_UTF8, "UTF-8"),
    MDP_ICONV_ROW(MDP_ENCODING_UTF16, "UTF-16"),
    MDP_ICONV_ROW(MDP_ENCODING_UTF16LE, "UTF-16LE"),
    MDP_ICONV_ROW(MDP_ENCODING_UTF16BE, "UTF-16BE"),
    MDP_ICONV_ROW(MDP_ENCODING_ANSI, "CP949"),
    MDP_ICONV_ROW(MDP_ENCODING_SACD_ASCII, "US-ASCII"),
    MDP_ICONV_ROW(MDP_ENCODING_SACD_ISO646_JP, "ISO646-JP"),
    MDP_ICONV_ROW(MDP_ENCODING_SACD_ISO8859_1, "ISO-8859-1"),
    MDP_ICONV_ROW(MDP_ENCODING_SACD_SHIFT_JIS, "SHIFT_JISX0213"),
    MDP_ICONV_ROW(MDP_ENCODING_SACD_KSC5601, "KSC5601.1987-0"),
    MDP_ICONV_ROW(MDP_ENCODING_SACD_GB2312, "GB2312.1980-0"),
    MDP_ICONV_ROW(MDP_ENCODING_SACD_BIG5, "BIG5"),
    MDP_ICONV_ROW(0, ""),
};
#undef MDP_ICONV_ROW

namespace {

// The table and the ANSI name are process-wide; every conversion, open, close
// and name change holds this lock (taken inside the cache mutex, never around it).
kq_mutex g_iconv_lock;

const mdp_iconv_data* const mdp_iconv_output_data = &mdp_iconv_data_list[0];

// The mark is -1, the value iconv_open returns on failure, and not null.
bool is_open(const mdp_iconv_data* row) { return row->handle != reinterpret_cast<void*>(-1); }

// glibc has no converters under the X11 names of the SACD Korean and Chinese
// sets; their EUC forms are the same character sets.
const char* open_name(const mdp_iconv_data* row)
{
    if (std::strcmp(row->name, "KSC5601.1987-0") == 0)
        return "EUC-KR";
    if (std::strcmp(row->name, "GB2312.1980-0") == 0)
        return "EUC-CN";
    return row->name;
}

// Puts the mark back after closing, so a second close does nothing and the next conversion opens
// the row anew.
void close_row(mdp_iconv_data* row)
{
    KQ_ASSERT_HELD(g_iconv_lock);
    if (is_open(row)) {
        ::iconv_close(static_cast<iconv_t>(row->handle));
        row->handle = reinterpret_cast<void*>(-1);
    }
}

// Compares only the types, which nothing here changes. Type 0 is never found, since the loop ends
// on that row.
mdp_iconv_data* find_row(int encoding)
{
    for (mdp_iconv_data* row = mdp_iconv_data_list; row->type != 0; ++row)
        if (row->type == encoding)
            return row;
    return nullptr;
}

// Opens a row's converter on first use and keeps it for later texts. A failed open is not
// remembered, so the next call tries again. An unknown encoding gives the same -1 as a failed
// open.
void* open_locked(int encoding)
{
    KQ_ASSERT_HELD(g_iconv_lock);
    mdp_iconv_data* row = find_row(encoding);
    if (row == nullptr)
        return reinterpret_cast<void*>(-1);
    if (!is_open(row)) {
        // The target comes first and the source second.
        iconv_t cd = ::iconv_open(mdp_iconv_output_data->name, open_name(row));
        if (cd == reinterpret_cast<iconv_t>(-1))
            return reinterpret_cast<void*>(-1);
        row->handle = cd;
    }
    return row->handle;
}

// Length of the longest prefix of `text` (at most `length` bytes) that does
// not end inside a UTF-8 sequence.
int whole_utf8_prefix(const unsigned char* text, int length)
{
    // Take 'a', 0xE3, 0x81 with length 3: the walk stops at start 2, whose lead 0xE3 needs three
    // bytes but has two, so the result is 1 and only the 'a' is kept.
    int start = length;
    // Walk back over continuation bytes to the lead byte of the last sequence.
    while (start > 0 && length - start < 4 && (text[start - 1] & 0xC0) == 0x80)
        --start;
    // Nothing but continuation bytes, or no bytes at all: there is no lead to judge by, so the
    // text is kept as it is.
    if (start == 0)
        return length;
    unsigned char lead = text[start - 1];
    int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    int have = length - (start - 1);
    if (lead >= 0xC0 && have < need)
        return start - 1;
    return length;
}

}  // namespace

// Fills `destination` with terminated UTF-8 and returns 0, or -1 on failure. UTF-8 input is only
// copied and cut, without being validated and without taking the lock; other encodings go through
// iconv. Invalid arguments leave the destination untouched.
int mdp_convert_to_output_str(const void* source, int source_length, int encoding, char* destination, int destination_size)
{
    if (source == nullptr || destination == nullptr || destination_size <= 2 || source_length <= 0)
        return -1;
    if (encoding == MDP_ENCODING_UTF8) {
        int n = source_length < destination_size - 1 ? source_length : destination_size - 1;
        // A cut text must not end inside a character: the field is UTF-8.
        // Callers cut too (to the field's size), so the end is checked always.
        n = whole_utf8_prefix(static_cast<const unsigned char*>(source), n);
        std::memcpy(destination, source, n);
        destination[n] = '\0';
        return 0;
    }
    return mdp_iconv_convert(encoding, source, source_length, MDP_ENCODING_UTF8, destination, destination_size);
}

int mdp_iconv_convert(int encoding, const void* source, int source_length, int output_encoding, char* destination,
                      int destination_size)
{
    if (source == nullptr || destination == nullptr || destination_size <= 2 || source_length <= 0)
        return -1;
    // Held for the whole conversion, not just the lookup: the shared handle carries decoder state,
    // and a name change could close it midway.
    std::lock_guard<kq_mutex> lock(g_iconv_lock);
    void* handle = open_locked(encoding);
    if (handle == reinterpret_cast<void*>(-1))
        return -1;
    // The zeros also supply the terminator, since iconv writes none and is given one byte less
    // than the field holds.
    std::memset(destination, 0, destination_size);
    // The cast only satisfies iconv's signature; the input bytes are not modified.
    char* in = const_cast<char*>(static_cast<const char*>(source));
    size_t in_left = static_cast<size_t>(source_length);
    char* out = destination;
    // Room for as much text as the UTF-8 copy keeps (size - 1 bytes); iconv
    // stops before a character that does not fit whole.
    size_t out_left = static_cast<size_t>(destination_size - 1);
    size_t r = ::iconv(static_cast<iconv_t>(handle), &in, &in_left, &out, &out_left);
    // Running out of room is accepted and yields a cut text. An invalid or incomplete sequence
    // fails, though what was converted before it stays in the destination.
    if (r == static_cast<size_t>(-1) && errno != E2BIG)
        return -1;
    // Stateful decoders (CP1255 waits for combining marks) hold the last
    // character back until flushed. The "UTF-16" row keeps its learnt byte
    // order from text to text, so it is not flushed.
    if (encoding != MDP_ENCODING_UTF16)
        ::iconv(static_cast<iconv_t>(handle), nullptr, nullptr, &out, &out_left);
    return 0;
}

// The handle still belongs to the table: mdp_iconv_close_all or a change of the ANSI name closes
// it, so callers must not close it themselves.
void* mdp_iconv_open(int encoding)
{
    std::lock_guard<kq_mutex> lock(g_iconv_lock);
    return open_locked(encoding);
}

void mdp_iconv_set_ansi_codepage_str(const char* name)
{
    if (name == nullptr)
        return;
    std::lock_guard<kq_mutex> lock(g_iconv_lock);
    mdp_iconv_data* row = find_row(MDP_ENCODING_ANSI);
    // A name that differs only in case keeps the converter already open.
    if (row == nullptr || strcasecmp(row->name, name) == 0)
        return;
    // The open converter was made for the old name, so it is closed here and the next ANSI text
    // opens one for the new name. A name too long for the field is cut.
    close_row(row);
    std::snprintf(row->name, sizeof row->name, "%s", name);
}

// Conversions remain possible afterwards, because each row is opened again when it is next needed.
int mdp_iconv_close_all()
{
    std::lock_guard<kq_mutex> lock(g_iconv_lock);
    for (mdp_iconv_data* row = mdp_iconv_data_list; row->type != 0; ++row)
        close_row(row);
    return 0;
}

// Hands out the table's own row, not a copy, or null for an encoding that is not listed.
mdp_iconv_data* mdp_iconv_find_by_encoding_type(int encoding) { return find_row(encoding); }

// ---------------------------------------------------------------------------
// Helpers

int mdp_get_image_format(const unsigned char* data, int length)
{
    if (data == nullptr) {
        MDP_NULL_ARGUMENT("data");
        return -1;
    }
    // The longest check below reads bytes 6 to 11, so twelve bytes are the least that can be
    // judged.
    if (length <= 11)
        return MDP_IMAGE_FORMAT_UNKNOWN;
    if (std::memcmp(data, "GIF8", 4) == 0 && (data[4] == '7' || data[4] == '9') && data[5] == 'a')
        return MDP_IMAGE_FORMAT_GIF;
    static const unsigned char png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(data, png, 8) == 0)
        return MDP_IMAGE_FORMAT_PNG;
    // After the start marker comes the first segment's marker, a two-byte length and then its name
    // at byte 6. Only the three named segments count as JPG, so a picture that begins with another
    // one, such as a quantization table, is unknown.
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        if (data[3] == 0xE0 && std::memcmp(data + 6, "JFIF", 4) == 0)
            return MDP_IMAGE_FORMAT_JPG;
        if (data[3] == 0xE1 && std::memcmp(data + 6, "Exif", 4) == 0)
            return MDP_IMAGE_FORMAT_JPG;
        // Six bytes are compared, so the terminator after "SPIFF" has to match as well.
        if (data[3] == 0xE8 && std::memcmp(data + 6, "SPIFF", 6) == 0)
            return MDP_IMAGE_FORMAT_JPG;
        return MDP_IMAGE_FORMAT_UNKNOWN;
    }
    // Two letters are a weak signature, so they are tried only after the longer ones.
    if (data[0] == 'B' && data[1] == 'M')
        return MDP_IMAGE_FORMAT_BMP;
    return MDP_IMAGE_FORMAT_UNKNOWN;
}

// Returns the size, -1 for a file too large to handle, or -2 when the path is null or its status
// cannot be read.
int64_t mdp_get_file_size(const char* path)
{
    if (path == nullptr)
        return -2;
    struct stat st;
    // EOVERFLOW means the size did not fit the status structure, so it is reported as too large
    // and not as missing.
    if (::stat(kq_device_path(path).c_str(), &st) != 0)
        return errno == EOVERFLOW ? -1 : -2;
    if (st.st_size >= kStatSizeLimit)
        return -1;
    return st.st_size;
}

// Copies the bytes in reverse order: 01 02 03 04 becomes 04 03 02 01. The two ranges must not
// overlap, because bytes already written would be read again.
void mdp_memrcpy(void* destination, const void* source, size_t length)
{
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    for (size_t i = 0; i < length; ++i)
        d[i] = s[length - 1 - i];
}

uint32_t mdp_make_fourcc(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // The first character ends up in the lowest byte: 'R', 'I', 'F', 'F' gives 0x46464952. The
    // casts come before the shifts so that a last byte of 0x80 or more does not run into the sign
    // bit of an int.
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}
