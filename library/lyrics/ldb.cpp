/*
 * Finds timed lyrics stored as binary line records inside MP3, WMA and Ogg files and shows them in
 * step with playback. LDB_Init must come first, as it lends the static buffers to the shared ldb1
 * state; LDB_Check then runs the finder for the media type, which reads the header into the work
 * buffer and the records into the data buffer. LDB_SetConfig follows, since it needs a found
 * frame, and allocates the rows on screen. From then on LDB_Display turns the play time into a
 * position in the records, fills the rows and draws them, with read_pos carrying the place from
 * one call to the next.
 */
#include "library/lyrics/ldb.h"

#include "library/lyrics/lyrics_common.h"
#include "library/lyrics/lyrics_drawtext.h"
#include "library/lyrics/lyrics_encoding.h"
#include "system/base/device_path.h"
#include "system/base/owned.h"
#include "system/base/byte_order.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

ldb1_t ldb1;
int LDB_Type = 0;
int LDB_MaxChars = 0;
int LDB_Columns = 0;
unsigned char ldb_buf[LDB_DATA_SIZE];
unsigned char ldb_decode_buf[LDB_WORK_SIZE];
unsigned char* ldb_disp_buf = nullptr;

namespace {

// The lyrics header that precedes the first line record in each container.
constexpr int kHeaderBytes = 64;
// A record is a type byte, a byte whose low 7 bits are 0, three time bytes and a text length,
// followed by that many bytes of text.
constexpr int kRecordHeader = 6;
constexpr int kOggWindows = 10;
constexpr int kOggPageHeader = 27;  // plus one lacing byte per segment
constexpr uint32_t kAsfObjectHeader = 24;

const unsigned char kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kAsfExtendedContentGuid[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                   0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
// "WM/Lyrics" in UTF-16LE with its 0 unit.
const unsigned char kWmLyricsName[20] = {'W', 0, 'M', 0, '/', 0, 'L', 0, 'y', 0,
                                         'r', 0, 'i', 0, 'c', 0, 's', 0, 0, 0};

bool read_exact(FILE* f, void* out, int n) { return ldb_fread(f, out, n) == n; }

// The top bit of the second byte is ignored; type 7 or 8 with the remaining bits 0 marks a line.
bool valid_record_type(const unsigned char* r) { return (r[0] == 7 || r[0] == 8) && (r[1] & 0x7F) == 0; }

// The record at `pos` lies wholly inside the data.
bool record_inside(const ldb1_t* ldb, int pos)
{
    // The fixed part is checked first, because the text length at pos + 5 may only be read once it
    // is known to lie inside the data.
    if (pos < 0 || pos + kRecordHeader > ldb->data_len)
        return false;
    return pos + kRecordHeader + ldb->data[pos + 5] <= ldb->data_len;
}

// The frames of MP3 and WMA files are the files' ordinary lyrics fields
// (USLT, WM/Lyrics): only data that begins with a line record is an LDB
// frame, so that plain lyrics text of any length is left to the lyrics
// sources that read it.
bool begins_with_a_line(const ldb1_t* ldb) { return record_inside(ldb, 0) && valid_record_type(ldb->data); }

uint32_t record_time(const ldb1_t* ldb, int pos)
{
    const unsigned char* r = ldb->data + pos;
    return ldb1_decode_time(ldb, r[2], r[3], r[4]);
}

// Removes every Ogg page header that interrupts the line data.
int drop_ogg_pages(unsigned char* data, int len)
{
    int i = 0;
    while (i + 4 <= len) {
        if (std::memcmp(data + i, "OggS", 4) != 0) {
            ++i;
            continue;
        }
        int drop = len - i;
        // Byte 26 of a page header is its segment count, so a page of 3 segments loses 27 + 3 = 30
        // bytes. A header cut off by the end of the data takes the rest with it.
        if (i + kOggPageHeader <= len)
            drop = std::min(kOggPageHeader + data[i + 26], len - i);
        std::memmove(data + i, data + i + drop, static_cast<size_t>(len - i - drop));
        // `i` stays where it is, so a second header directly behind the first is caught too.
        len -= drop;
    }
    return len;
}

}  // namespace

int ldb_fread(FILE* file, void* buffer, int n)
{
    if (file == nullptr || buffer == nullptr || n <= 0)
        return 0;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(n), file));
}

int ldb_fseek(FILE* file, long offset, int whence) { return file == nullptr ? -1 : std::fseek(file, offset, whence); }

long ldb_ftell(FILE* file) { return file == nullptr ? -1 : std::ftell(file); }

int ldb_to_unicode(const unsigned char* utf8, unsigned short* out, int n) { return convert_utf2uni(utf8, out, n); }

int ldb_get_char_width(unsigned short unit) { return lyrics_process_drawtext_get_textwidth(&unit, 1); }

void ldb1_init(ldb1_t* ldb)
{
    // The buffers, time base and total line count are not reset here; LDB_Init gets those cleared
    // by LDB_Deinit.
    ldb->exists = 0;
    ldb->data_len = 0;
    ldb->read_pos = 0;
    ldb->container = 0;
    ldb->org_lines = 0;
}

void ldb1_set_buf(ldb1_t* ldb, unsigned char* buffer, int size)
{
    ldb->data = buffer;
    ldb->data_size = size;
}

void ldb1_set_decode_buf(ldb1_t* ldb, unsigned char* buffer, int size)
{
    ldb->work = buffer;
    ldb->work_size = size;
}

void ldb1_set_disp(ldb1_t* ldb, int rows, int row_bytes)
{
    ldb->disp_rows = rows;
    ldb->row_bytes = row_bytes;
}

int ldb1_exists(const ldb1_t* ldb) { return ldb->exists; }
int ldb1_get_total_lines(const ldb1_t* ldb) { return ldb->total_lines; }
int ldb1_get_org_lines(const ldb1_t* ldb) { return ldb->org_lines; }

uint32_t ldb1_decode_time(const ldb1_t* ldb, unsigned b2, unsigned b3, unsigned b4)
{
    // Seven bits per byte give a 21-bit count of 10 ms units. Bytes 0x20, 0x03, 0x68 make 524776;
    // less a time base of 524288 that is 488, or 4.88 s. A value below the base wraps to just
    // under 2^24 and so counts as very late.
    uint32_t raw = ((b2 & 0x7Fu) << 14) | ((b3 & 0x7Fu) << 7) | (b4 & 0x7Fu);
    return (raw - static_cast<uint32_t>(ldb->time_base)) & 0xFFFFFFu;
}

uint32_t ldb1_decode_int(unsigned b1, unsigned b2, unsigned b3, unsigned b4)
{
    // Each byte carries 7 bits, as in ID3v2 sizes: 0, 0, 2, 1 gives 2 * 128 + 1 = 257.
    return ((b1 & 0x7Fu) << 21) | ((b2 & 0x7Fu) << 14) | ((b3 & 0x7Fu) << 7) | (b4 & 0x7Fu);
}

uint32_t ldb1_read_int(unsigned b1, unsigned b2, unsigned b3, unsigned b4)
{
    return (b1 & 0xFFu) | ((b2 & 0xFFu) << 8) | ((b3 & 0xFFu) << 16) | ((b4 & 0xFFu) << 24);
}

int ldb1_check_format(ldb1_t* ldb, const unsigned char* bytes, int container)
{
    int at;
    // `at` skips what stands before the lyrics header. For MP3 and Ogg that is a 10-byte frame
    // header plus 6 bytes of encoding, language and descriptor; for WMA the 20-byte name plus 4
    // bytes of type and length.
    if (container == LDB_CONTAINER_MP3 || container == LDB_CONTAINER_OGG)
        at = 16;
    else if (container == LDB_CONTAINER_WMA)
        at = 24;
    else
        return 0;
    const unsigned char* h = bytes + at;
    // The base is scattered over three bytes, and bit 19 is always set. Bytes 0x01, 0x21, 0x02
    // give 0x01 + 0x20 + 0x10000 + 0x1000 + 0x80000 = 0x91021.
    ldb->time_base = static_cast<int32_t>((h[18] & 0x1Fu) | (h[19] & 0xE0u) | ((h[19] & 0x07u) << 16) |
                                          ((h[20] & 0x1Fu) << 11) | 0x80000u);
    ldb->total_lines = static_cast<int32_t>(be16(h + 21));
    ldb->org_lines = static_cast<int32_t>(be16(h + 27));
    ldb->container = container;
    // Only the container was tested, not the header's content. The MP3 and WMA finders judge the
    // data afterwards by its first record.
    return 1;
}

int ldb1_ready_data(ldb1_t* ldb, FILE* file, int n)
{
    if (n <= 0 || ldb->data == nullptr)
        return 0;
    // The file must already stand at the first record and `container` must be set, or Ogg page
    // headers would stay among the lines. A short read is accepted.
    int want = std::min(n, ldb->data_size);
    int got = ldb_fread(file, ldb->data, want);
    if (ldb->container == LDB_CONTAINER_OGG)
        got = drop_ogg_pages(ldb->data, got);
    ldb->data_len = got;
    return got;
}

int ldb1_find_frame_mp3(ldb1_t* ldb, FILE* file)
{
    unsigned char h[10];
    if (ldb_fseek(file, 0, SEEK_SET) != 0 || !read_exact(file, h, 10))
        return 0;
    if (std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4)
        return 0;
    const uint32_t tag_size = ldb1_decode_int(h[6], h[7], h[8], h[9]);
    if (h[5] & 0x40) {
        unsigned char ext[10];
        if (!read_exact(file, ext, 10))
            return 0;
    }
    long uslt_at = -1;
    uint32_t uslt_size = 0;
    // 64 bits wide, so that a frame size near 2^32 cannot wrap the sum and keep the walk going.
    uint64_t walked = 0;
    while (walked < tag_size) {
        long at = ldb_ftell(file);
        unsigned char f[10];
        if (at < 0 || !read_exact(file, f, 10))
            break;
        // Padding after the last frame is zero bytes, which fail this test and end the walk.
        bool id_char = (f[0] >= '0' && f[0] <= '9') || (f[0] >= 'A' && f[0] <= 'Z');
        if (!id_char)
            break;
        // Plain 32-bit sizes for every version, as the frames are written.
        uint32_t size = be32(f + 4);
        if (std::memcmp(f, "USLT", 4) == 0) {
            // The walk goes on after a match, so with several USLT frames the last one is used.
            uslt_at = at;
            uslt_size = size;
        }
        if (ldb_fseek(file, static_cast<long>(size), SEEK_CUR) != 0)
            break;
        walked += 10 + uint64_t{size};
    }
    // 70 is the 6 bytes of encoding, language and descriptor plus the 64-byte lyrics header; a
    // frame needs more than that to hold a line.
    if (uslt_at < 0 || uslt_size < 70)
        return 0;
    // The 80 bytes are the frame header and those 70, which leaves the file at the first record
    // for ldb1_ready_data.
    if (ldb_fseek(file, uslt_at, SEEK_SET) != 0 || !read_exact(file, ldb->work, 80))
        return 0;
    ldb1_check_format(ldb, ldb->work, LDB_CONTAINER_MP3);
    uint32_t rest = std::min<uint32_t>(uslt_size - 70, static_cast<uint32_t>(ldb->data_size));
    if (ldb1_ready_data(ldb, file, static_cast<int>(rest)) <= 0 || !begins_with_a_line(ldb))
        return 0;
    ldb->read_pos = 0;
    // Set last, once data with a valid first line is loaded; data_len may already be set after a
    // failed search, so `exists` is the field to ask.
    ldb->exists = 1;
    return 1;
}

int ldb1_find_frame_wma(ldb1_t* ldb, FILE* file)
{
    unsigned char h[30];
    if (ldb_fseek(file, 0, SEEK_SET) != 0 || !read_exact(file, h, 30))
        return 0;
    if (std::memcmp(h, kAsfHeaderGuid, 16) != 0 || !(h[28] == 0x01 || h[29] == 0x02))
        return 0;
    const uint32_t header_size = le32(h + 16);
    if (header_size < 30)
        return 0;
    uint32_t pos = 30;
    uint32_t object_end = 0;
    bool found_object = false;
    while (pos + kAsfObjectHeader <= header_size) {
        unsigned char o[24];
        if (ldb_fseek(file, static_cast<long>(pos), SEEK_SET) != 0 || !read_exact(file, o, 24))
            return 0;
        uint32_t size = le32(o + 16);
        // A size below its own header would never advance the walk.
        if (size < kAsfObjectHeader || size > header_size - pos)
            return 0;
        if (std::memcmp(o, kAsfExtendedContentGuid, 16) == 0) {
            // The end of the object bounds the descriptor loop, so that a wrong count does not
            // carry it into the objects behind.
            object_end = pos + size;
            found_object = true;
            break;
        }
        pos += size;
    }
    if (!found_object)
        return 0;
    unsigned char count_bytes[2];
    if (!read_exact(file, count_bytes, 2))
        return 0;
    // The object header has just been read, so the file stands at the descriptor count. Each
    // descriptor is a name length, the name, a type, a value length and the value.
    const uint32_t count = le16(count_bytes);
    for (uint32_t d = 0; d < count; ++d) {
        long name_len_at = ldb_ftell(file);
        unsigned char w[2];
        if (name_len_at < 0 || static_cast<uint32_t>(name_len_at) >= object_end || !read_exact(file, w, 2))
            return 0;
        const uint32_t name_len = le16(w);
        const long name_at = name_len_at + 2;
        bool match = false;
        // A name of any other length cannot match and is skipped unread.
        if (name_len == 20) {
            unsigned char name[20];
            if (!read_exact(file, name, 20))
                return 0;
            match = std::memcmp(name, kWmLyricsName, 20) == 0;
        } else if (ldb_fseek(file, static_cast<long>(name_len), SEEK_CUR) != 0) {
            return 0;
        }
        unsigned char tv[4];
        if (!read_exact(file, tv, 4))
            return 0;
        const uint32_t value_len = le16(tv + 2);
        if (match) {
            // A value shorter than the LDB header holds no lines.
            if (value_len < kHeaderBytes)
                return 0;
            // Goes back to the name to read name, type, length and lyrics header in one piece: 20
            // + 4 + 64 = 88 bytes, ending at the first record.
            if (ldb_fseek(file, name_at, SEEK_SET) != 0 || !read_exact(file, ldb->work, 88))
                return 0;
            ldb1_check_format(ldb, ldb->work, LDB_CONTAINER_WMA);
            int rest = static_cast<int>(std::min<uint32_t>(value_len - kHeaderBytes, ldb->data_size));
            if (ldb1_ready_data(ldb, file, rest) <= 0 || !begins_with_a_line(ldb))
                return 0;
            ldb->read_pos = 0;
            ldb->exists = 1;
            return 1;
        }
        if (ldb_fseek(file, static_cast<long>(value_len), SEEK_CUR) != 0)
            return 0;
    }
    return 0;
}

int ldb1_find_frame_ogg(ldb1_t* ldb, FILE* file)
{
    unsigned char* window = ldb->work;
    const int size = ldb->work_size;
    long offset = 0;
    long match_at = -1;
    for (int w = 0; w < kOggWindows && match_at < 0; ++w) {
        if (ldb_fseek(file, offset, SEEK_SET) != 0)
            return 0;
        int got = ldb_fread(file, window, size);
        // Only the first window has to begin with a page; later ones start anywhere in the file.
        if (w == 0 && (got < 4 || std::memcmp(window, "OggS", 4) != 0))
            return 0;
        for (int i = w == 0 ? 4 : 0; i + 8 <= got; ++i) {
            if (std::memcmp(window + i, "LDB=USLT", 8) == 0) {
                match_at = offset + i;
                break;
            }
        }
        // A short window means the end of the file was reached, so there is nothing further to
        // search.
        if (got < size)
            break;
        // Overlap the next window so that a match across the seam is found.
        offset += got - 9;
    }
    if (match_at < 0)
        return 0;
    // Skipping "LDB=" puts "USLT" at the start of the work buffer, so the header lies where it
    // does for MP3. This overwrites the search window, of which only match_at is still needed.
    if (ldb_fseek(file, match_at + 4, SEEK_SET) != 0 || !read_exact(file, ldb->work, 80))
        return 0;
    ldb1_check_format(ldb, ldb->work, LDB_CONTAINER_OGG);
    // Unlike the frame size in MP3 files, this one has 7 bits per byte.
    const uint32_t frame_size = ldb1_decode_int(ldb->work[4], ldb->work[5], ldb->work[6], ldb->work[7]);
    // The extra 512 bytes make up for page headers, which are inside the range read but not in the
    // frame size. ldb1_ready_data removes them.
    int rest = static_cast<int>(std::min<uint32_t>(frame_size + 512, ldb->data_size));
    if (ldb1_ready_data(ldb, file, rest) <= 0)
        return 0;
    ldb->read_pos = 0;
    ldb->exists = 1;
    return 1;
}

int ldb1_find_line(ldb1_t* ldb, unsigned char* rows_buffer, uint32_t time, int row)
{
    if (rows_buffer == nullptr || row < 0 || row >= ldb->disp_rows || ldb->row_bytes < 2)
        return 0;
    const int pos = ldb->read_pos;
    if (!record_inside(ldb, pos))
        return 0;
    const unsigned char* r = ldb->data + pos;
    // Only the first row waits for its time; the rows below it show the coming lines early. A
    // refused line leaves read_pos alone, so it is tried again on the next call.
    if (row == 0 && record_time(ldb, pos) > time)
        return 0;
    if (!valid_record_type(r))
        return 0;
    const int n = r[5];
    const unsigned char* text = r + kRecordHeader;
    auto* out = reinterpret_cast<unsigned short*>(rows_buffer + static_cast<size_t>(row) * ldb->row_bytes);
    // One unit is kept back for the NUL: a row of 162 bytes holds 80 units of text.
    const int max_units = ldb->row_bytes / 2 - 1;
    int units = 0;
    bool leading = true;
    int i = 0;
    while (units < max_units && i < n) {
        unsigned short unit;
        // Ogg records hold UTF-8, the others UTF-16LE. Characters of four UTF-8 bytes do not fit
        // one unit and end the row's text.
        if (ldb->container == LDB_CONTAINER_OGG) {
            const unsigned char lead = text[i];
            int len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 0;
            // A character running past its record ends the row's text.
            if (len == 0 || i + len > n)
                break;
            unsigned short converted[4] = {};
            if (ldb_to_unicode(text + i, converted, len) != 2)
                break;
            unit = converted[0];
            i += len;
        } else {
            if (i + 2 > n)
                break;
            unit = static_cast<unsigned short>(text[i] | (text[i + 1] << 8));
            i += 2;
        }
        // Leading blanks are dropped without using up space in the row.
        if (leading && unit == 0x0020)
            continue;
        leading = false;
        out[units++] = unit;
    }
    // At least one unit is cleared here, which ends the text and wipes what the previous line left
    // behind.
    std::memset(out + units, 0, static_cast<size_t>(ldb->row_bytes) - static_cast<size_t>(units) * 2);
    // Moves past the whole record even when its text was cut, so the next read begins at a record.
    ldb->read_pos = pos + kRecordHeader + n;
    return 8;
}

int ldb1_find_next(ldb1_t* ldb, unsigned char* rows_buffer, uint32_t time)
{
    if (ldb->data_len - ldb->read_pos <= kRecordHeader)
        return 0;
    if (ldb1_find_line(ldb, rows_buffer, time, 0) != 8)
        return 0;
    int row = 1;
    // Each filled row consumes a record, so the display advances by whole screens: with 3 rows,
    // the next change waits for the time of the fourth line.
    while (row < ldb->disp_rows && ldb1_find_line(ldb, rows_buffer, time, row) == 8)
        ++row;
    // Past the last line the remaining rows are blanked, or they would still show text from the
    // screen before.
    if (row < ldb->disp_rows)
        std::memset(rows_buffer + static_cast<size_t>(row) * ldb->row_bytes, 0,
                    static_cast<size_t>(ldb->disp_rows - row) * ldb->row_bytes);
    return 8;
}

int ldb1_find_first(ldb1_t* ldb, unsigned char* rows_buffer, uint32_t time)
{
    int pos = 0;
    int last = 0;
    // Finds the last record that starts before `time`, which relies on records being in time
    // order. With lines at 100, 300 and 500 and a time of 350 it settles on 300. Before the first
    // line `last` stays 0, and ldb1_find_next refuses that line as not yet due.
    while (record_inside(ldb, pos) && (ldb->data[pos] == 7 || ldb->data[pos] == 8) && record_time(ldb, pos) < time) {
        last = pos;
        pos += kRecordHeader + ldb->data[pos + 5];
    }
    ldb->read_pos = last;
    return ldb1_find_next(ldb, rows_buffer, time);
}

int ldb1_get_line_info(const ldb1_t* ldb, int index, ldb1_line_info* out)
{
    int pos = 0;
    // Records vary in length, so reaching line `index` (from 0) means walking over those before
    // it.
    for (int i = 0; i < index; ++i) {
        if (!record_inside(ldb, pos))
            return 0;
        pos += kRecordHeader + ldb->data[pos + 5];
    }
    if (!record_inside(ldb, pos) || out == nullptr)
        return 0;
    out->time = record_time(ldb, pos);
    out->size = ldb->data[pos + 5];
    // Points into the data buffer, without a NUL after the text, and holds only until that buffer
    // is filled again; `size` gives its length in bytes.
    out->text = ldb->data + pos + kRecordHeader;
    return 1;
}

void LDB_Deinit()
{
    // This also clears the buffer pointers, so the finders read nothing until LDB_Init sets them
    // again.
    std::memset(&ldb1, 0, sizeof ldb1);
    std::memset(ldb_buf, 0, sizeof ldb_buf);
    std::memset(ldb_decode_buf, 0, sizeof ldb_decode_buf);
    std::free(ldb_disp_buf);
    ldb_disp_buf = nullptr;
    LDB_Type = 0;
    LDB_MaxChars = 0;
    LDB_Columns = 0;
}

void LDB_Init()
{
    // Releases the rows of the previous file, which would leak otherwise, and puts LDB_Type back
    // to 0.
    LDB_Deinit();
    ldb1_init(&ldb1);
    ldb1_set_buf(&ldb1, ldb_buf, LDB_DATA_SIZE);
    ldb1_set_decode_buf(&ldb1, ldb_decode_buf, LDB_WORK_SIZE);
}

int LDB_Check(int media_type, const char* path)
{
    if (path == nullptr)
        return 0;
    unique_file f(std::fopen(kq_device_path(path).c_str(), "rb"));
    if (!f)
        return 0;
    int found = 0;
    if (media_type == 4)
        found = ldb1_find_frame_wma(&ldb1, f.get());
    else if (media_type == 5)
        found = ldb1_find_frame_ogg(&ldb1, f.get());
    else if (media_type == 1)
        found = ldb1_find_frame_mp3(&ldb1, f.get());
    // LDB_Type is not reset on a miss, so a result from an earlier file stays in force unless
    // LDB_Init ran in between.
    if (!found)
        return 0;
    LDB_Type = 1;
    return 1;
}

void LDB_SetConfig(int line_width, int rows)
{
    if (LDB_Type == 0)
        return;
    // One character per 4 units of width, plus the NUL: a width of 320 gives 81 units, or 162
    // bytes a row.
    LDB_MaxChars = line_width / 4 + 1;
    LDB_Columns = 2 * LDB_MaxChars;
    std::free(ldb_disp_buf);
    ldb_disp_buf = nullptr;
    if (rows > 0 && LDB_Columns > 0)
        ldb_disp_buf = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(rows), LDB_Columns));
    // When the allocation failed the row count becomes 0, which makes ldb1_find_line refuse and
    // LDB_DrawSyncLyrics stop after clearing.
    ldb1_set_disp(&ldb1, ldb_disp_buf != nullptr ? rows : 0, LDB_Columns);
}

void LDB_DrawSyncLyrics(int push)
{
    lyrics_process_clear();
    if (ldb_disp_buf == nullptr || ldb1.disp_rows <= 0)
        return;
    std::vector<const unsigned short*> texts(static_cast<size_t>(ldb1.disp_rows));
    std::vector<int> lengths(static_cast<size_t>(ldb1.disp_rows));
    for (int r = 0; r < ldb1.disp_rows; ++r) {
        // The pointers lead straight into the row buffer; each filled row ends in a NUL unit,
        // which lyrics_utf16_len needs.
        texts[r] = reinterpret_cast<const unsigned short*>(ldb_disp_buf + static_cast<size_t>(r) * ldb1.row_bytes);
        lengths[r] = lyrics_utf16_len(texts[r]);
    }
    lyrics_process_drawtext_draw_textlines(ldb1.disp_rows, texts.data(), lengths.data(), push);
}

void LDB_Display(int unused)
{
    const uint32_t t = lyrics_playtime_cur;
    if (LDB_Type == 0)
        return;
    // Nothing happens while the play time stands still or runs backwards, unless a redraw is
    // requested at a time other than 0.
    if (t <= lyrics_playtime_pre && (lyrics_redraw == 0 || t == 0))
        return;
    // Milliseconds to the 10 ms units of the records: 4880 becomes 488.
    const uint32_t units = t / 10;
    const bool redraw = lyrics_redraw != 0;
    // A redraw searches from the first record, which is how a jump backwards is followed; normal
    // playback goes on from read_pos.
    int result = redraw ? ldb1_find_first(&ldb1, ldb_disp_buf, units) : ldb1_find_next(&ldb1, ldb_disp_buf, units);
    // Without a new line due the screen keeps its text. Only a redraw that finds no line clears
    // it, since the old text belongs to another position.
    if (result == 8)
        LDB_DrawSyncLyrics(1);
    else if (redraw && units != 0)
        lyrics_process_clear();
    lyrics_common_sync_set_after_display(t);
}
