/*
 * Loads the lyrics of one track into the module's shared state, with one entry point for each kind
 * of source. Each finds and bounds its bytes, converts them to UTF-16 and stores lines. Stamped
 * text passes through the global Lyrics_Buffer and the bracket parser, and the buffer is cleared
 * once its lines are inserted. Unstamped text stays in that buffer and is split in place of
 * parsing. ID3 synchronised rows bypass the buffer and go straight into the line list. No function
 * here takes a lock, so callers must keep two loads from overlapping.
 */
#include "library/lyrics/lyrics_sources.h"

#include "library/lyrics/lyrics_common.h"
#include "library/lyrics/lyrics_encoding.h"
#include "library/lyrics/lyrics_process.h"
#include "library/metadata/mdp_metadata.h"
#include "system/base/device_path.h"
#include "system/base/owned.h"
#include "system/base/byte_order.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Stamps that may share one text; further ones are dropped by the parser.
constexpr int kMaxStampsPerText = 32;
// One less than the parser's 128-unit text array, which leaves room for the terminating 0.
constexpr int kMaxTextUnits = 127;
constexpr int kMaxStampDigits = 12;
constexpr int kLyrics3TrailerOffset = 143;  // 15-byte trailer and a 128-byte ID3v1 tag
// Bytes searched for the start marker. The window begins 5237 bytes before the end of the file and
// so stops 137 bytes before it, just ahead of the 9-byte end marker and the 128-byte tag.
constexpr int kLyrics3V1Window = 5100;
constexpr int kLyrics3V1Start = 5237;       // the window ends where "LYRICSEND" begins
constexpr int kSyncTextBytes = 128;         // ANSI and UTF-8 SYLT texts, terminator included
constexpr int kSyncUtf16TextBytes = 256;
// A lyrics file or embedded text above this is no lyrics: it would be read
// whole and held twice over (real ones are a few KB).
constexpr long kMaxTextBytes = 1 << 20;

unique_file open_file(const char* path) { return unique_file(std::fopen(kq_device_path(path).c_str(), "rb")); }

// The device's storage is FAT, where "song.lrc" and "song.LRC" are one name:
// the exact name first, else the first entry of its folder (in name order)
// that equals it ignoring case.
unique_file open_file_any_case(const char* path)
{
    // Only a missing file leads to the folder search; any other open failure is returned as an
    // empty handle.
    unique_file f = open_file(path);
    if (f || errno != ENOENT)
        return f;
    const std::string host = kq_device_path(path);
    const size_t slash = host.rfind('/');
    // A slash at index 0 is kept, so "/song.LRC" searches "/" and not an empty folder name; a name
    // without a slash searches the current folder.
    const std::string folder = slash == std::string::npos ? "." : host.substr(0, slash == 0 ? 1 : slash);
    const std::string wanted = host.substr(slash == std::string::npos ? 0 : slash + 1);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir)
        return f;
    // readdir gives no fixed order, so the smallest matching name is kept to make the choice
    // repeatable when several names differ only in case.
    std::string best;
    while (const dirent* entry = ::readdir(dir.get()))
        if (strcasecmp(entry->d_name, wanted.c_str()) == 0 && (best.empty() || best > entry->d_name))
            best = entry->d_name;
    if (best.empty())
        return f;
    return unique_file(std::fopen((folder + "/" + best).c_str(), "rb"));
}

// Uses fstat, so the read position stays where it was; LRC_Check relies on this when it reads from
// the start straight afterwards. Returns -1 on failure, which the callers' range checks turn away.
long file_size(FILE* f)
{
    struct stat st;
    if (::fstat(fileno(f), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

// A short read counts as failure, so callers never go on with a partly filled buffer.
bool read_at(FILE* f, long offset, void* out, size_t n)
{
    if (std::fseek(f, offset, SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, n, f) == n;
}

bool is_small(unsigned short c) { return c < 0x100; }
bool is_digit(unsigned short c) { return c >= '0' && c <= '9'; }

void set_unsynchronised() { lyrics_process_set_has_timeinfo(0); }

// Text converted by a known or tested encoding into a fresh store.
int convert_into_store(const unsigned char* data, int length, bool utf8)
{
    // The extra zero byte ends the text for the converters, since the source bytes need not be
    // terminated.
    std::vector<char> copy(static_cast<size_t>(length) + 1, '\0');
    std::memcpy(copy.data(), data, static_cast<size_t>(length));
    if (lyrics_common_alloc_buffer((length + 1) * 2) != 1)
        return 0;
    if (utf8) {
        Lyrics_Buffer_Size =
            convert_utf2uni(reinterpret_cast<const unsigned char*>(copy.data()), Lyrics_Buffer, length);
    } else if (convert_ansi2uni(copy.data(), Lyrics_Buffer, length) == -1) {
        // When the ANSI conversion fails, the bytes are stored unchanged and the size is their
        // byte count. After a successful conversion the size is two bytes for each input byte.
        std::memcpy(Lyrics_Buffer, copy.data(), static_cast<size_t>(length));
        Lyrics_Buffer_Size = length;
    } else {
        Lyrics_Buffer_Size = length * 2;
    }
    return 1;
}

// For stamped text only. The parser hands each line over from its own local array, so the store
// can be cleared once parsing ends, whether or not a line was stored. The unsynchronised paths
// must not use this, as they leave their text in the store.
int parse_and_free(int kind)
{
    int stored = lyrics_common_sync_parse_lyrics(kind);
    lyrics_common_clearbuffer();
    return stored;
}

// One synchronised ANSI or UTF-8 text into the list.
int insert_8bit_text(uint32_t time_ms, const unsigned char* text, int bytes, int encoding)
{
    // Callers cap `bytes` at 128, so 129 zeroed units always leave a 0 after the text, even when
    // the cap cut off its own terminator.
    unsigned short units[kSyncTextBytes + 1] = {};
    std::vector<char> copy(static_cast<size_t>(bytes) + 1, '\0');
    std::memcpy(copy.data(), text, static_cast<size_t>(bytes));
    int written;
    if (encoding == MDP_ENCODING_UTF8) {
        written = convert_utf2uni(reinterpret_cast<const unsigned char*>(copy.data()), units, bytes);
    } else if (convert_ansi2uni(copy.data(), units, bytes) == -1) {
        std::memcpy(units, copy.data(), static_cast<size_t>(bytes));
        written = bytes;
    } else {
        written = bytes * 2;
    }
    return lyrics_common_sync_insert_line(time_ms, units, written);
}

// One UTF-16 string of an ID3 lyric frame into `out` as the stores hold text
// (little-endian, no byte-order mark); the bytes written. A leading mark gives
// the string's order (each SYLT row has its own); without one the location's
// encoding does: big-endian for UTF16BE, little-endian otherwise.
size_t utf16_to_store_order(const unsigned char* text, size_t bytes, int encoding, unsigned short* out)
{
    bool big = encoding == MDP_ENCODING_UTF16BE;
    if (bytes >= 2 && ((text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF))) {
        // The mark overrides the frame's encoding and is not copied. For example, FE FF 00 41
        // gives the single unit 0x0041 and a result of 2.
        big = text[0] == 0xFE;
        text += 2;
        bytes -= 2;
    }
    for (size_t i = 0; i + 1 < bytes; i += 2)
        out[i / 2] = big ? static_cast<unsigned short>(text[i] << 8 | text[i + 1])
                         : static_cast<unsigned short>(text[i + 1] << 8 | text[i]);
    // An odd last byte is left out of the count, matching the loop, which converts whole pairs
    // only.
    return bytes & ~static_cast<size_t>(1);
}

// Walks rows made of a text, its terminator and a 4-byte big-endian time in milliseconds. A row
// cut short at the end stops the walk, but the rows before it stay stored and still make the
// result 1.
int id3v2_sync(const std::vector<unsigned char>& data, int encoding)
{
    int stored = 0;
    const size_t n = data.size();
    size_t pos = 0;
    if (encoding == MDP_ENCODING_ANSI || encoding == MDP_ENCODING_UTF8) {
        while (pos < n) {
            size_t end = pos;
            while (end < n && data[end] != 0)
                ++end;
            // One terminator byte and four time bytes must remain, or the time would be read past
            // the data.
            if (end + 5 > n)
                break;
            uint32_t time_ms = be32(&data[end + 1]);
            // Only the text handed on is capped. With 200 bytes of text, 128 are inserted and
            // `pos` still moves past the whole row, so the next one starts in the right place.
            int bytes = static_cast<int>(std::min<size_t>(end - pos + 1, kSyncTextBytes));
            stored += insert_8bit_text(time_ms, &data[pos], bytes, encoding);
            pos = end + 5;
        }
    } else {
        while (pos + 1 < n) {
            size_t end = pos;
            // Steps by whole units, because a zero pair can straddle two of them: 41 00 00 4E is
            // two little-endian characters with 00 00 in the middle, and no terminator.
            while (end + 1 < n && !(data[end] == 0 && data[end + 1] == 0))
                end += 2;
            // Here the terminator takes two bytes, so six must remain with the time.
            if (end + 1 >= n || end + 6 > n)
                break;
            uint32_t time_ms = be32(&data[end + 2]);
            unsigned short units[kSyncUtf16TextBytes / 2 + 1] = {};
            size_t bytes = std::min<size_t>(end + 2 - pos, kSyncUtf16TextBytes);
            bytes = utf16_to_store_order(&data[pos], bytes, encoding, units);
            stored += lyrics_common_sync_insert_line(time_ms, units, static_cast<int>(bytes));
            pos = end + 6;
        }
    }
    return stored > 0 ? 1 : 0;
}

// Cuts the store before a trailing "encoding:" or "Offset:" note.
void cut_trailing_notes()
{
    static const char* const kNotes[] = {"encoding:", "Offset:"};
    const int units = Lyrics_Buffer_Size / 2;
    // Runs forward and cuts at the first match, dropping everything from there on. It begins at
    // unit 1, so the store is never cut down to nothing.
    for (int i = 1; i < units; ++i) {
        for (const char* note : kNotes) {
            const int len = static_cast<int>(std::strlen(note));
            if (i + len > units)
                continue;
            bool match = true;
            for (int k = 0; k < len && match; ++k)
                match = (Lyrics_Buffer[i + k] & 0xFF) == static_cast<unsigned char>(note[k]);
            if (match) {
                // Cleared with the old size before that is lowered. With 100 bytes and a match at
                // unit 40, the last 20 bytes are zeroed and the size becomes 80, leaving a 0 right
                // after the kept text.
                std::memset(Lyrics_Buffer + i, 0, static_cast<size_t>(Lyrics_Buffer_Size - i * 2));
                Lyrics_Buffer_Size = i * 2;
                return;
            }
        }
    }
}

}  // namespace

// Works on digits alone, the separators having been removed by the parser. "01:23.45" arrives as
// 012345 with 2 minute digits and gives (1 * 60 + 23) * 1000 + 450 = 83450. The characters are not
// checked here, so they must be '0' to '9'.
unsigned lyrics_common_sync_convert_timestamp(const unsigned short* digits, int count, int minute_digits)
{
    if (digits == nullptr || count < 3)
        return 0;
    if (count > kMaxStampDigits)
        count = kMaxStampDigits;
    // Minutes are the digits before the colon (1 to 3 of them); without a
    // colon the stamp reads mmss, and a three-digit one m:ss.
    int m = minute_digits;
    if (m < 1 || m > 3)
        m = count >= 4 ? 2 : 1;
    // Leaves at least one digit for the seconds when the colon came after the last digit.
    if (m > count - 1)
        m = count - 1;
    auto d = [&](int i) { return static_cast<unsigned>(digits[i] - '0'); };
    unsigned minutes = 0;
    for (int i = 0; i < m; ++i)
        minutes = minutes * 10 + d(i);
    unsigned seconds = 0;
    int i = m;
    for (; i < m + 2 && i < count; ++i)
        seconds = seconds * 10 + d(i);
    // Two fraction digits are used, as hundreds and tens of milliseconds; a third is ignored. A
    // single digit 5 means 500 ms.
    unsigned fraction = 0;
    if (i < count)
        fraction += d(i) * 100;
    if (i + 1 < count)
        fraction += d(i + 1) * 10;
    return (minutes * 60 + seconds) * 1000 + fraction;
}

// A state machine over the store. Stamps collect until a text follows, and the next '[' stores
// that text once under each of them: "[00:10.00][00:20.00]la" gives "la" at 10000 and at 20000.
// Tags that do not start with a digit are skipped together with what follows them, up to the next
// '['. Line breaks do not end a text; they are kept as part of it.
int lyrics_common_sync_parse_lyrics(int kind)
{
    if ((kind != LYRICS_TEXT_LRC && kind != LYRICS_TEXT_LYRICS3) || Lyrics_Buffer == nullptr)
        return 0;
    enum State { Outside, TagOpen, Stamp, AfterStamp, Text };
    State state = Outside;
    unsigned stamps[kMaxStampsPerText];
    int stamp_count = 0;
    unsigned short digits[kMaxStampDigits];
    int digit_count = 0;
    int minute_digits = 0;
    unsigned short text[kMaxTextUnits + 1];
    int text_units = 0;
    int stored = 0;
    // Stores the text under every pending stamp, then empties both so the next line starts afresh.
    // The size passed leaves out the terminator.
    auto flush = [&]() {
        text[text_units] = 0;
        for (int s = 0; s < stamp_count; ++s)
            stored += lyrics_common_sync_insert_line(stamps[s], text, text_units * 2);
        stamp_count = 0;
        text_units = 0;
    };
    // The store always ends in a 0 unit (a spare one past its size).
    for (const unsigned short* p = Lyrics_Buffer; *p != 0; ++p) {
        const unsigned short c = *p;
        const bool small = is_small(c);
        switch (state) {
        case Outside:
            if (small && c == '[')
                state = TagOpen;
            break;
        case TagOpen:
            if (small && is_digit(c)) {
                digit_count = 0;
                minute_digits = 0;
                digits[digit_count++] = c;
                state = Stamp;
            } else {
                state = Outside;
            }
            break;
        case Stamp:
            if (small && c == ':') {
                // Only the first colon fixes the number of minute digits; a later one changes
                // nothing.
                if (minute_digits == 0)
                    minute_digits = digit_count;
            } else if (small && c == '.') {
            } else if (small && is_digit(c)) {
                if (digit_count < kMaxStampDigits)
                    digits[digit_count++] = c;
            } else if (small && c == ']') {
                // Fewer than three digits cannot form a time, so "[12]" is treated like any other
                // tag.
                if (digit_count < 3) {
                    state = Outside;
                } else {
                    if (stamp_count < kMaxStampsPerText)
                        stamps[stamp_count++] = lyrics_common_sync_convert_timestamp(digits, digit_count, minute_digits);
                    state = AfterStamp;
                }
            } else {
                state = Outside;
            }
            break;
        case AfterStamp:
        case Text:
            if (small && c == '[') {
                // Directly after a stamp there is no text yet, so the stamps are kept for the text
                // that follows the next one.
                if (state == Text)
                    flush();
                state = TagOpen;
            } else {
                if (text_units < kMaxTextUnits)
                    text[text_units++] = c;
                state = Text;
            }
            break;
        }
    }
    // The last text has no '[' after it to trigger the store. A closing stamp with nothing behind
    // it is stored with an empty text.
    if (stamp_count > 0 && (state == Text || state == AfterStamp))
        flush();
    return stored > 0 ? 1 : 0;
}

int LRC_Check(const char* path)
{
    if (path == nullptr)
        return 0;
    char name[2048];
    std::strncpy(name, path, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    char* dot = std::strrchr(name, '.');
    if (dot == nullptr)
        return 0;
    // "LRC" and its terminator need four bytes after the dot, which a short extension near the end
    // of the array may not offer.
    if (static_cast<size_t>(dot + 1 - name) + 4 > sizeof name)
        return 0;
    std::strcpy(dot + 1, "LRC");
    unique_file f = open_file_any_case(name);
    if (!f)
        return 0;
    // The size is checked before anything is allocated, which also keeps the doubled store size
    // below well within an int.
    long size = file_size(f.get());
    if (size < 0 || size > kMaxTextBytes)
        return 0;
    std::vector<unsigned char> data(static_cast<size_t>(size) + 1, 0);
    if (size > 0 && std::fread(data.data(), 1, static_cast<size_t>(size), f.get()) != static_cast<size_t>(size))
        return 0;
    f.reset();
    const int n = static_cast<int>(size);
    // Two bytes for each input byte are enough, as no UTF-8 sequence yields more units than it has
    // bytes; the extra unit is the 0 the parser stops at.
    if (lyrics_common_alloc_buffer((n + 1) * 2) != 1)
        return 0;
    // Byte-order marks are tested first because they settle the encoding; only unmarked text is
    // probed as UTF-8, and ANSI is what remains.
    if (n >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        std::memcpy(Lyrics_Buffer, data.data() + 2, static_cast<size_t>(n - 2));
        Lyrics_Buffer_Size = n - 2;
    } else if (n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        Lyrics_Buffer_Size = convert_utf2uni(data.data() + 3, Lyrics_Buffer, n - 3);
    } else if (check_utf(data.data(), n) == 1) {
        Lyrics_Buffer_Size = convert_utf2uni(data.data(), Lyrics_Buffer, n);
    } else if (convert_ansi2uni(reinterpret_cast<const char*>(data.data()), Lyrics_Buffer, n) == -1) {
        std::memcpy(Lyrics_Buffer, data.data(), static_cast<size_t>(n));
        Lyrics_Buffer_Size = n;
    } else {
        Lyrics_Buffer_Size = n * 2;
    }
    return parse_and_free(LYRICS_TEXT_LRC);
}

// The characters need no terminator. The calls here pass 5 or 6 of them, so the value stays at or
// below 999999 and cannot overflow.
int Lyrics3_GetBlockSize(const char* text, int count)
{
    if (text == nullptr || count <= 0)
        return 0;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int Lyrics3_ConvertEncoding(const unsigned char* data, int length)
{
    if (data == nullptr || length < 0)
        return 0;
    return convert_into_store(data, length, check_utf(data, length) == 1);
}

int Lyrics3_Check(const char* path)
{
    if (path == nullptr)
        return 0;
    unique_file f = open_file(path);
    if (!f)
        return 0;
    const long size = file_size(f.get());
    if (size < kLyrics3TrailerOffset)
        return 0;
    // Six size digits, "LYRICS", then "END" or "200", then the "TAG" that opens the 128-byte ID3v1
    // tag. Without that tag the offsets do not line up and the file is turned away.
    unsigned char trailer[18];
    if (!read_at(f.get(), size - kLyrics3TrailerOffset, trailer, sizeof trailer))
        return 0;
    if (std::memcmp(trailer + 6, "LYRICS", 6) != 0 || std::memcmp(trailer + 15, "TAG", 3) != 0)
        return 0;
    if (std::memcmp(trailer + 12, "END", 3) == 0) {
        if (size < kLyrics3V1Start)
            return 0;
        std::vector<unsigned char> window(kLyrics3V1Window);
        if (!read_at(f.get(), size - kLyrics3V1Start, window.data(), window.size()))
            return 0;
        static const char kBegin[] = "LYRICSBEGIN";
        const int begin_len = 11;
        // The last start tried is 5089, where the 11-byte marker ends exactly at the window's 5100
        // bytes.
        for (int i = 0; i < kLyrics3V1Window - 10; ++i) {
            if (std::memcmp(window.data() + i, kBegin, begin_len) == 0) {
                int start = i + begin_len;
                if (Lyrics3_ConvertEncoding(window.data() + start, kLyrics3V1Window - start) != 1)
                    return 0;
                return parse_and_free(LYRICS_TEXT_LYRICS3);
            }
        }
        return 0;
    }
    if (std::memcmp(trailer + 12, "200", 3) != 0)
        return 0;
    const int block_size = Lyrics3_GetBlockSize(reinterpret_cast<const char*>(trailer), 6);
    // The smallest useful block has 30 bytes: the 11-byte marker, an 8-byte field header, three
    // flags and one more 8-byte field header.
    if (block_size < 30 || size < static_cast<long>(block_size) + kLyrics3TrailerOffset)
        return 0;
    std::vector<unsigned char> block(static_cast<size_t>(block_size));
    if (!read_at(f.get(), size - kLyrics3TrailerOffset - block_size, block.data(), block.size()))
        return 0;
    f.reset();
    // Byte 19 is the first flag and must be '1' for the block to be used; byte 20 tells whether
    // the text carries time stamps. The fields begin after the third flag, at 22.
    if (std::memcmp(block.data(), "LYRICSBEGIN", 11) != 0 || std::memcmp(block.data() + 11, "IND00003", 8) != 0 ||
        block[19] != '1')
        return 0;
    const bool stamped = block[20] == '1';
    size_t pos = 22;
    // A field needs its 3-byte id and 5-digit size; one whose size is not
    // decimal or runs past the block ends the walk.
    while (pos + 8 <= block.size()) {
        int data_size = Lyrics3_GetBlockSize(reinterpret_cast<const char*>(&block[pos + 3]), 5);
        if (data_size < 0 || pos + 8 + static_cast<size_t>(data_size) > block.size())
            return 0;
        if (std::memcmp(&block[pos], "LYR", 3) == 0) {
            if (Lyrics3_ConvertEncoding(&block[pos + 8], data_size) != 1)
                return 0;
            if (stamped)
                return parse_and_free(LYRICS_TEXT_LYRICS3);
            set_unsynchronised();
            lyrics_common_unsync_split_lyrics();
            return 1;
        }
        // A field of size "00010" at 22 puts the next one at 22 + 8 + 10 = 40.
        pos += 8 + static_cast<size_t>(data_size);
    }
    return 0;
}

// Bit 2 of the mask stands for synchronised lyrics, described by where[0] to where[2] as encoding,
// offset and size; bit 1 stands for unsynchronised lyrics in where[3] to where[5]. The
// synchronised ones are tried first.
int ID3v2_Check(const char* path)
{
    if (path == nullptr)
        return 0;
    int32_t where[6] = {};
    const int mask = mdp_cached_metadata_read_lyrics(path, where);
    if (mask <= 0)
        return 0;
    unique_file f = open_file(path);
    if (!f)
        return 0;
    const long size = file_size(f.get());
    // Checks the location against the real file before allocating. A failed size query gives -1,
    // which makes every location fail.
    auto read_location = [&](int32_t offset, int32_t bytes, std::vector<unsigned char>* out) {
        if (bytes <= 0 || bytes > kMaxTextBytes || offset < 0 || static_cast<long>(offset) + bytes > size)
            return false;
        out->assign(static_cast<size_t>(bytes), 0);
        return read_at(f.get(), offset, out->data(), out->size());
    };
    int stored = 0;
    if (mask & 2) {
        std::vector<unsigned char> data;
        if (read_location(where[1], where[2], &data))
            stored = id3v2_sync(data, where[0]);
        // With both kinds present, synchronised data that yielded no line falls through to the
        // unsynchronised text.
        if (mask == 2 || stored)
            return stored;
    }
    std::vector<unsigned char> data;
    if (!(mask & 1) || !read_location(where[4], where[5], &data))
        return 0;
    const int encoding = where[3];
    const int n = static_cast<int>(data.size());
    if (encoding == MDP_ENCODING_ANSI || encoding == MDP_ENCODING_UTF8) {
        if (n < 2 || convert_into_store(data.data(), n, encoding == MDP_ENCODING_UTF8) != 1)
            return 0;
    } else {
        if (n < 3)
            return 0;
        // Rounds an odd length up so the last byte still forms a unit. 5 bytes become 6, and the
        // store gets 8, which leaves a spare 0 unit at the end.
        const int even = n + (n & 1);
        if (lyrics_common_alloc_buffer(even + 2) != 1)
            return 0;
        data.push_back(0);  // the odd byte's partner
        Lyrics_Buffer_Size = static_cast<int>(utf16_to_store_order(data.data(), static_cast<size_t>(even), encoding,
                                                                   Lyrics_Buffer));
    }
    set_unsynchronised();
    // Must come before the split, or the note would end up among the displayed lines.
    cut_trailing_notes();
    lyrics_common_unsync_split_lyrics();
    return 1;
}
