// The next-word dictionary (type word 0x10000): fixed 10-byte records in
// the order they are proposed, each admitted through the connection row of
// the word selected last.
#include "ft/ftj/kjd.h"

namespace {

// Searches the next-word image record by record and turns the record found into a word, its
// reading and its written form. A search leaves the record's byte offset in the position; the word
// getter copies that position into the word, and the two text getters read the same record again
// from there. Each public call that needs the image loads the header afresh, so no parsed state is
// kept between calls. Buffer sizes are in bytes, while the lengths returned are in units.
constexpr uint32_t kTableAt = 28;
constexpr uint32_t kTableCountAt = 32;
constexpr uint32_t kTableEntryAt = 34;
constexpr uint32_t kRecordsAt = 36;
constexpr uint32_t kNotationsAt = 40;  // the records end here
constexpr uint32_t kReadingsAt = 44;
constexpr uint32_t kRecordBytes = 10;
constexpr unsigned kRecordWindow = 32;

// Area starts are byte offsets within the image, held in 64 bits so that adding a record's own
// offset cannot wrap around. A table_count of 0 means that readings are stored as plain 2-byte
// units instead of table positions.
struct next_dic {
    kj_image im;
    uint64_t table;
    uint32_t table_count;
    uint32_t table_entry;
    uint64_t records;
    uint64_t notations;
    uint64_t readings;
};

// One unpacked record. A notation_units of 0 means the word has no stored notation and is written
// as its reading, in katakana when the flag is set.
struct next_record {
    uint32_t fore, rear, value;
    uint32_t notation_offset;
    bool katakana;
    uint32_t notation_units;
    uint32_t reading_offset;
    uint32_t reading_bytes;
};

// The reads are not tested singly: the one check at the end relies on the reader's broken flag
// staying set once a read has failed.
bool load(const kj_search_position& p, next_dic* d)
{
    d->im = kj_image(p);
    d->table = d->im.u32(kTableAt);
    d->table_count = d->im.u16(kTableCountAt);
    d->table_entry = d->im.u16(kTableEntryAt);
    d->records = d->im.u32(kRecordsAt);
    d->notations = d->im.u32(kNotationsAt);
    d->readings = d->im.u32(kReadingsAt);
    return !d->im.broken;
}

// The record at `current` bytes from the first; false when it is not whole
// before the notation area or not inside the image.
bool read_record(next_dic& d, uint64_t current, next_record* r)
{
    // The end of the record is held against the notation area as well as the image, since bytes
    // beyond that border would still be readable but are not records.
    uint64_t at = d.records + current;
    if (at + kRecordBytes > d.notations || !d.im.need(at, kRecordBytes))
        return false;
    uint64_t bit = at * 8;
    auto field = [&](uint64_t from, unsigned width) { return d.im.bits(bit + from, width, kRecordWindow); };
    r->fore = field(0, 9);
    r->rear = field(9, 9);
    r->value = field(18, 6);
    r->notation_offset = field(24, 20);
    r->notation_units = field(44, 7);
    // Without a notation the offset field points at nothing, so its top bit serves as the katakana
    // flag. With 0 units, 0x80000 means katakana; with 4 units the same value is an ordinary
    // offset.
    r->katakana = r->notation_units == 0 && (r->notation_offset & 0x80000) != 0;
    r->reading_offset = field(52, 20);
    r->reading_bytes = field(72, 8);
    return !d.im.broken;
}

// Decodes a record's reading into a buffer of `size` bytes: units written,
// -1 when the buffer cannot hold the next unit and a terminator, -2 broken.
// With a table of another entry size a coded reading decodes as empty.
int convert_to_yomi(next_dic& d, const next_record& r, kj_char* buffer, uint32_t size)
{
    uint64_t at = d.readings + r.reading_offset;
    if (d.table_count == 0) {
        // An odd last byte is dropped: 7 bytes give 3 units, which need 8 bytes of buffer with the
        // terminator.
        uint32_t units = r.reading_bytes / 2;
        if ((units + 1) * 2 > size)
            return -1;
        if (!d.im.copy(buffer, at, units * 2))
            return -2;
        buffer[units] = 0;
        return static_cast<int>(units);
    }
    uint32_t i = 0;
    if (d.table_entry == 2) {
        for (; i < r.reading_bytes; ++i) {
            // Room is checked for this unit and the terminator together. A buffer of 8 bytes takes
            // units 0 to 2, and a fourth answers -1, leaving the first three written but not
            // terminated.
            if ((i + 2) * 2 > size)
                return -1;
            uint32_t position = d.im.u8(at + i);
            // Positions count from 1; 0 or one past the table is no character.
            if (position == 0 || position > d.table_count || d.im.broken)
                return -2;
            // Position 3, for example, takes the 2 bytes at table + 4.
            if (!d.im.copy(&buffer[i], d.table + (position - 1) * 2u, 2))
                return -2;
        }
    }
    buffer[i] = 0;
    return static_cast<int>(i);
}

// Does the record's reading (at most 50 units) begin with the cursor's?
int yomi_strcmp_forward(next_dic& d, const next_record& r, const kj_search_cursor* cursor)
{
    kj_char reading[KJ_BUFFER_UNITS];
    int n = convert_to_yomi(d, r, reading, sizeof reading);
    if (n == -2)
        return -1;
    if (n < 0)
        return 0;  // longer than any reading the cursor can hold
    // The length goes first: a reading of 2 units cannot begin with a cursor reading of 3, so it
    // is rejected without a comparison.
    return n >= cursor->reading_len && kj_strncmp(reading, cursor->reading, cursor->reading_len) == 0 ? 1 : 0;
}

int16_t ended(kj_search_position* p)
{
    kjd_set_state(p, KJ_POS_ENDED);
    return 0;
}

int16_t search_data(kj_search_cursor* cursor, kj_search_position* p)
{
    constexpr int16_t kBroken = kj_error(KJ_E_BROKEN, KJ_F_F_WORD);
    next_dic d{};
    if (!load(*p, &d))
        return kBroken;
    // A ready position has not delivered its record yet, so that record is tested too; a position
    // on a word steps over it first, or the same word would come back forever.
    uint64_t current = p->current;
    if (kjd_state(p->status) != KJ_POS_READY) {
        current += kRecordBytes;
        if (d.records + current >= d.notations)
            return ended(p);
    }
    // The selected word's row is the fore filter for this scan alone.
    const uint8_t* saved = cursor->fore_filter;
    cursor->fore_filter = cursor->connect_row;
    int16_t result = 0;
    // Fewer than 10 bytes left before the notations end the scan quietly. With records at 100 and
    // notations at 125, offsets 0 and 10 are tested and the last 5 bytes ignored.
    for (; d.records + current + kRecordBytes <= d.notations; current += kRecordBytes) {
        next_record r{};
        if (!read_record(d, current, &r)) {
            result = kBroken;
            break;
        }
        if (!kjd_connect_test(cursor, static_cast<uint16_t>(r.fore), static_cast<uint16_t>(r.rear)))
            continue;
        // Only a forward search compares readings; for the next-word operation the connection test
        // alone decides.
        if (cursor->operation == KJ_OP_FORWARD) {
            int m = yomi_strcmp_forward(d, r, cursor);
            if (m < 0) {
                result = kBroken;
                break;
            }
            if (m == 0)
                continue;
        }
        // The position moves only on a hit, so after a broken record it still has its earlier
        // offset and state.
        p->current = static_cast<uint32_t>(current);
        p->span = 16;
        kjd_set_state(p, KJ_POS_ON_WORD);
        p->freq = kjd_scale_freq(*p, r.value);
        result = 1;
        break;
    }
    // All ways out of the loop are breaks, so the cursor gets its own filter back on a hit, at the
    // end and on a broken image alike. A return inside the loop would leave the row installed for
    // later searches.
    cursor->fore_filter = saved;
    if (result == 0)
        return ended(p);
    return result;
}

}  // namespace

// Answers 1 with the position on a word, 0 with it marked ended, or an error code. The connection
// row must be present because the scan installs it as the filter; unsuitable requests end the
// position without touching the image.
int16_t kjd_f_search_word(kj_search_cursor* cursor, kj_search_position* p)
{
    bool answers = (cursor->operation == KJ_OP_FORWARD && cursor->reading_len != 0) ||
                   cursor->operation == KJ_OP_NEXT_WORD;
    uint8_t st = kjd_state(p->status);
    if (!answers || cursor->connect_row == nullptr || cursor->fore_filter_bits == 0 ||
        cursor->mode != KJ_MODE_FREQUENCY || (st != KJ_POS_READY && st != KJ_POS_ON_WORD))
        return ended(p);
    return search_data(cursor, p);
}

int16_t kjd_f_get_word(const kj_search_position* p, kj_word* word)
{
    constexpr int16_t kBroken = kj_error(KJ_E_BROKEN, KJ_F_F_WORD);
    if (kjd_state(p->status) == KJ_POS_ENDED)
        return 0;
    next_dic d{};
    next_record r{};
    if (!load(*p, &d) || !read_record(d, p->current, &r))
        return kBroken;
    kj_char reading[KJ_BUFFER_UNITS];
    int n = convert_to_yomi(d, r, reading, sizeof reading);
    if (n == -2)
        return kBroken;
    // An empty reading and one too long for the local buffer both count as no word.
    if (n < 1)
        return kj_error(KJ_E_NO_WORD, KJ_F_F_WORD);
    uint32_t notation = r.notation_units != 0 ? r.notation_units : static_cast<uint32_t>(n);
    word->where = *p;
    // The 9-bit connection number sits above a 7-bit length, filling 16 bits exactly: fore 5 with
    // 3 units gives 5 * 128 + 3 = 643.
    word->fore_info = static_cast<uint16_t>(r.fore << 7 | (static_cast<uint32_t>(n) & 0x7F));
    word->rear_info = static_cast<uint16_t>(r.rear << 7 | (notation & 0x7F));
    word->freq = kjd_scale_freq(*p, r.value);
    return 1;
}

// Expects a word filled by the word getter: the low 7 bits of fore_info are its reading length,
// and a length of 0 is refused before the image is read.
int16_t kjd_f_get_stroke(const kj_word* word, kj_char* buffer, uint16_t size)
{
    constexpr int16_t kBroken = kj_error(KJ_E_BROKEN, KJ_F_F_STROKE);
    uint32_t length = word->fore_info & 0x7F;
    if (length == 0)
        return kj_error(KJ_E_NO_WORD, KJ_F_F_STROKE);
    next_dic d{};
    next_record r{};
    if (!load(word->where, &d) || !read_record(d, word->where.current, &r))
        return kBroken;
    int n = convert_to_yomi(d, r, buffer, size);
    if (n == -2)
        return kBroken;
    if (n < 0 || size < (length + 1) * 2)
        return kj_error(KJ_E_BUFFER, KJ_F_F_STROKE);
    return static_cast<int16_t>(n);
}

int16_t kjd_f_get_candidate(const kj_word* word, kj_char* buffer, uint16_t size)
{
    constexpr int16_t kBroken = kj_error(KJ_E_BROKEN, KJ_F_F_CANDIDATE);
    next_dic d{};
    next_record r{};
    if (!load(word->where, &d) || !read_record(d, word->where.current, &r))
        return kBroken;
    uint32_t length = r.notation_units;
    // With no stored notation this still demands 2 bytes, enough for a terminator; the real length
    // is known only after the reading is decoded.
    if (size < (length + 1) * 2)
        return kj_error(KJ_E_BUFFER, KJ_F_F_CANDIDATE);
    if (length != 0) {
        if (!d.im.copy(buffer, d.notations + r.notation_offset, length * 2))
            return kBroken;
        buffer[length] = 0;
        return static_cast<int16_t>(length);
    }
    kj_char reading[KJ_BUFFER_UNITS];
    // The limit is the smaller of the two buffers, so a result that fits here also fits the
    // caller's buffer with its terminator, and one that does not is refused before the caller's
    // buffer is written.
    int n = convert_to_yomi(d, r, reading, size < sizeof reading ? size : sizeof reading);
    if (n == -2)
        return kBroken;
    if (n < 0)
        return kj_error(KJ_E_BUFFER, d.table_count != 0 ? KJ_F_F_CANDIDATE : KJ_F_F_STROKE);
    if (r.katakana) {
        kje_convert_hira_to_kata(reading, buffer, static_cast<uint16_t>(n));
    } else {
        kj_memcpy(buffer, reading, static_cast<uint32_t>(n) * 2);
        buffer[n] = 0;
    }
    return static_cast<int16_t>(n);
}
