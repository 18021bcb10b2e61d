/*
 * Turns a loaded language image into a Chinese input instance and provides its load, unload,
 * config and keymap entry points. ftc_load allocates a zeroed ftc_task and hands it to build,
 * which files each image table in a reference field, cross-checks the tables, and only then
 * derives modes, radicals, keymaps and the shape index. The checks come first because the later
 * steps index by counts and offsets taken from the image. Constant row arrays of member pointers
 * say which field, record size and keymap belong together, so the code loops over rows instead of
 * naming fields. The references point into the image without copying it, so the image must outlive
 * the instance.
 */
#include "ft/ftc/ftc_task.h"

#include "ft/ft_mem.h"
#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_eldb.h"
#include "ft/ftc/ftc_phrase.h"
#include "ft/ftc/ftc_query_collect.h"
#include "ft/ftc/ftc_stroke.h"
#include "ft/ftc/ftc_cangjie.h"
#include "ft/ftc/ftc_wubi.h"
#include "ft/ftc/ftc_udb.h"

#include <cstring>
#include <initializer_list>

namespace {

// The mode must be 0 to 31, since a shift outside that range is undefined. Code that takes a mode
// from a caller or the image tests the range before calling this.
constexpr uint32_t bit(int mode)
{
    return 1u << mode;
}

// Pinyin and Bopomofo tables land in the same fields, so an instance holds one set or the other.
// set_modes reads the mode in the table headers to tell which.
constexpr uint32_t kPinyinModes = bit(FTC_MODE_PINYIN) | bit(FTC_MODE_BOPOMOFO);
constexpr uint32_t kTableMaxKeys = 128;
// The bound includes record 0, which set_radicals does not read, so at most 63 radicals are
// usable.
constexpr uint32_t kMaxRadicals = 64;
// The number of 4-byte offsets the link index must hold, whatever count its header gives: 4097 * 4
// = 16388 bytes.
constexpr uint32_t kLinkBuckets = 4097;
// Word indexes are u16 with 0xFFFF kept free, and the reverse index's codes are u16.
constexpr uint32_t kMaxWords = 0xFFFF;

// Which reference a table of the image sets, by type and table mode.
struct table_row {
    uint32_t type;
    uint32_t modes;  // bit n: taken for table mode n; 0: whatever its mode
    ftc_table_ref ftc_task::*ref;
    bool alphabet;  // its string must be exactly count - 1 units
};

// take_table uses the first row that fits. Rows sharing a type have separate mode bits, so their
// order does not matter.
constexpr table_row kTables[] = {
    {.type = FTC_TAB_ALPHABET, .modes = kPinyinModes, .ref = &ftc_task::pinyin_alphabet, .alphabet = true},
    {.type = FTC_TAB_ALPHABET, .modes = bit(FTC_MODE_STROKE), .ref = &ftc_task::stroke_alphabet, .alphabet = true},
    {.type = FTC_TAB_ALPHABET, .modes = bit(FTC_MODE_WUBI), .ref = &ftc_task::wubi_alphabet, .alphabet = true},
    {.type = FTC_TAB_ALPHABET, .modes = bit(FTC_MODE_CANGJIE), .ref = &ftc_task::cangjie_alphabet, .alphabet = true},
    {.type = FTC_TAB_KEYMAP, .modes = kPinyinModes, .ref = &ftc_task::pinyin_keymap_table, .alphabet = false},
    {.type = FTC_TAB_KEYMAP, .modes = bit(FTC_MODE_WUBI), .ref = &ftc_task::wubi_keymap_table, .alphabet = false},
    {.type = FTC_TAB_KEYMAP, .modes = bit(FTC_MODE_CANGJIE), .ref = &ftc_task::cangjie_keymap_table, .alphabet = false},
    {.type = FTC_TAB_SYLLABLE, .modes = kPinyinModes, .ref = &ftc_task::pinyin_syllables, .alphabet = false},
    {.type = FTC_TAB_SYLLABLE, .modes = bit(FTC_MODE_TWO_LETTER), .ref = &ftc_task::two_letter_syllables, .alphabet = false},
    {.type = FTC_TAB_CLASS, .modes = 0, .ref = &ftc_task::classes, .alphabet = false},
    {.type = FTC_TAB_RADICAL, .modes = 0, .ref = &ftc_task::radicals, .alphabet = false},
    {.type = FTC_TAB_CHAR, .modes = 0, .ref = &ftc_task::char_table, .alphabet = false},
    {.type = FTC_TAB_CHAR_INDEX, .modes = 0, .ref = &ftc_task::char_index, .alphabet = false},
    {.type = FTC_TAB_PINYIN, .modes = 0, .ref = &ftc_task::pinyin_readings, .alphabet = false},
    {.type = FTC_TAB_STROKE, .modes = 0, .ref = &ftc_task::strokes, .alphabet = false},
    {.type = FTC_TAB_STROKE_EXT, .modes = 0, .ref = &ftc_task::stroke_ext, .alphabet = false},
    {.type = FTC_TAB_CHAR_RADICAL, .modes = 0, .ref = &ftc_task::char_radicals, .alphabet = false},
    {.type = FTC_TAB_CANGJIE, .modes = 0, .ref = &ftc_task::cangjie_codes, .alphabet = false},
    {.type = FTC_TAB_CANGJIE_EXT, .modes = 0, .ref = &ftc_task::cangjie_ext, .alphabet = false},
    {.type = FTC_TAB_PHRASE_HEAD, .modes = 0, .ref = &ftc_task::phrase_heads, .alphabet = false},
    {.type = FTC_TAB_PHRASE, .modes = 0, .ref = &ftc_task::phrases, .alphabet = false},
    {.type = FTC_TAB_LINK_INDEX, .modes = 0, .ref = &ftc_task::link_index, .alphabet = false},
    {.type = FTC_TAB_LINK, .modes = 0, .ref = &ftc_task::links, .alphabet = false},
    {.type = FTC_TAB_LETTER_WORDS, .modes = 0, .ref = &ftc_task::letter_words, .alphabet = false},
    {.type = FTC_TAB_LETTER_WORD_STARTS, .modes = 0, .ref = &ftc_task::letter_word_starts, .alphabet = false},
    {.type = FTC_TAB_LETTER_PHRASES, .modes = 0, .ref = &ftc_task::letter_phrases, .alphabet = false},
    {.type = FTC_TAB_LETTER_PHRASE_STARTS, .modes = 0, .ref = &ftc_task::letter_phrase_starts, .alphabet = false},
    {.type = FTC_TAB_WUBI, .modes = 0, .ref = &ftc_task::wubi_codes, .alphabet = false},
};

// How many records a table must hold: its own count, one per word index
// (tables read by word index whose count nobody compares), its count plus
// one, or a fixed number.
enum class records_of { own_count, words, own_count_plus_one, link_buckets };

// Phrases, links, keymaps and alphabets have no size row: phrases_are_sound and links_are_sound
// bound the first two by table length, and the others go through their own validation or load
// calls.
struct size_row {
    ftc_table_ref ftc_task::*ref;
    uint32_t bytes;  // per record
    records_of records;
};

// Every table's length must hold the records the readers index, or a count
// beyond the length would read past the table and the image.
constexpr size_row kSizes[] = {
    {.ref = &ftc_task::char_table, .bytes = 2, .records = records_of::own_count},
    {.ref = &ftc_task::pinyin_readings, .bytes = 2, .records = records_of::own_count},
    {.ref = &ftc_task::letter_words, .bytes = 2, .records = records_of::own_count},
    {.ref = &ftc_task::classes, .bytes = 1, .records = records_of::own_count},
    {.ref = &ftc_task::char_radicals, .bytes = 1, .records = records_of::own_count},
    {.ref = &ftc_task::strokes, .bytes = 4, .records = records_of::own_count},
    {.ref = &ftc_task::wubi_codes, .bytes = 4, .records = records_of::words},
    {.ref = &ftc_task::cangjie_codes, .bytes = 4, .records = records_of::words},
    {.ref = &ftc_task::char_index, .bytes = 2, .records = records_of::own_count_plus_one},
    {.ref = &ftc_task::pinyin_syllables, .bytes = sizeof(ftc_syllable), .records = records_of::own_count},
    {.ref = &ftc_task::two_letter_syllables, .bytes = sizeof(ftc_syllable), .records = records_of::own_count},
    {.ref = &ftc_task::radicals, .bytes = FTC_RADICAL_RECORD_BYTES, .records = records_of::own_count},
    {.ref = &ftc_task::stroke_ext, .bytes = 8, .records = records_of::own_count},
    {.ref = &ftc_task::cangjie_ext, .bytes = 4, .records = records_of::own_count},
    {.ref = &ftc_task::phrase_heads, .bytes = 6, .records = records_of::own_count},
    {.ref = &ftc_task::letter_word_starts, .bytes = 2, .records = records_of::own_count},
    {.ref = &ftc_task::letter_phrases, .bytes = 2, .records = records_of::own_count},
    {.ref = &ftc_task::letter_phrase_starts, .bytes = 2, .records = records_of::own_count},
    {.ref = &ftc_task::link_index, .bytes = 4, .records = records_of::link_buckets},
};

// The keymaps of the instance, by the modes they serve.
struct keymap_row {
    uint32_t modes;
    // The live keymap with its loaded flag. ftc_set_keymap overwrites this slot, while the image
    // table named next stays unchanged as the source for a reset.
    ftc_keymap_slot ftc_task::*slot;
    ftc_table_ref ftc_task::*table;
    ftc_table_ref ftc_task::*alphabet;
};

// Kept apart from the shape keymaps because ftc_set_keymap tries those first and build loads this
// one later. Its three modes share one slot, so a keymap set for one of them changes all three.
constexpr keymap_row kPinyinKeymap = {
    .modes = kPinyinModes | bit(FTC_MODE_TWO_LETTER),
    .slot = &ftc_task::pinyin_keymap,
    .table = &ftc_task::pinyin_keymap_table,
    .alphabet = &ftc_task::pinyin_alphabet,
};
constexpr keymap_row kShapeKeymaps[] = {
    {.modes = bit(FTC_MODE_WUBI), .slot = &ftc_task::wubi_keymap, .table = &ftc_task::wubi_keymap_table,
     .alphabet = &ftc_task::wubi_alphabet},
    {.modes = bit(FTC_MODE_CANGJIE) | bit(FTC_MODE_CANGJIE_QUICK), .slot = &ftc_task::cangjie_keymap,
     .table = &ftc_task::cangjie_keymap_table, .alphabet = &ftc_task::cangjie_alphabet},
};

// The keymap serving a mode, null when none does.
const keymap_row* keymap_for(int mode, bool shape_only)
{
    // Must come before bit(mode), whose shift needs a mode of 0 to 31.
    if (mode < 0 || mode >= 32)
        return nullptr;
    for (const keymap_row& row : kShapeKeymaps)
        if (row.modes & bit(mode))
            return &row;
    // With shape_only set, a pinyin-family mode gives null, which lets ftc_set_keymap fall back to
    // its own mode argument.
    if (!shape_only && (kPinyinKeymap.modes & bit(mode)))
        return &kPinyinKeymap;
    return nullptr;
}

// Works because the instance is zeroed before the load: a header stays null until take_table
// stores one.
bool present(const ftc_table_ref& t)
{
    return t.header != nullptr;
}

const uint16_t* alphabet_of(const ftc_task* t, ftc_table_ref ftc_task::*alphabet)
{
    return ftc_table_u16(t->*alphabet);
}

// Step 3: a table header, checked and taken by its type and mode.
int take_table(ftc_task* t, const ft_table_header* table, const uint8_t* image)
{
    // Both count limits apply before the row lookup, so an oversized table is refused even when
    // its mode matches no row.
    if (table->type == FTC_TAB_KEYMAP && table->count > kTableMaxKeys)
        return KB_ERR_BAD_LDB;
    if (table->type == FTC_TAB_SYLLABLE && table->count > FTC_MAX_SYLLABLES)
        return KB_ERR_BAD_LDB;
    for (const table_row& row : kTables) {
        if (row.type != table->type)
            continue;
        // The mode comes from the image, so it is tested against 32 before the shift. A known type
        // with an unlisted mode matches nothing: a keymap table for stroke mode is skipped, not
        // refused.
        if (row.modes != 0 && (table->mode >= 32 || !(row.modes & bit(static_cast<int>(table->mode)))))
            continue;
        const uint8_t* data = image + table->offset;
        if (row.alphabet && !ft_valid_alphabet(table, data))
            return KB_ERR_BAD_LDB;
        // A later table of a kind replaces an earlier one.
        t->*row.ref = ftc_table_ref{table, data};
        return KB_OK;
    }
    // An unknown type or mode is not an error; the table is ignored and the load goes on.
    return KB_OK;
}

// An absent table agrees with anything, so this constrains optional tables only when both exist.
// Where one table requires another, presence must be compared separately.
bool count_equals(const ftc_table_ref& a, const ftc_table_ref& b)
{
    return !present(a) || !present(b) || a.header->count == b.header->count;
}

// Step 5: the tables agree with each other.
bool tables_agree(const ftc_task* t)
{
    // These tables hold one entry per word index, so their counts must equal the character table's
    // for one index to serve them all.
    for (ftc_table_ref ftc_task::*ref : {&ftc_task::pinyin_readings, &ftc_task::strokes, &ftc_task::char_radicals,
                                         &ftc_task::classes, &ftc_task::letter_words})
        if (!count_equals(t->*ref, t->char_table))
            return false;
    // Both or neither: indexes_in_range tests only the starts for presence and then reads the
    // members' header.
    if (present(t->letter_words) != present(t->letter_word_starts))
        return false;
    // An alphabet's count is one more than its letters, so starts with the same count have one
    // entry per letter plus one: 26 letters give 27 starts.
    if (!count_equals(t->letter_word_starts, t->pinyin_alphabet))
        return false;
    if (present(t->letter_phrases) != present(t->letter_phrase_starts))
        return false;
    // The last phrase head only closes the list, so 100 phrase heads in use mean 101 records and
    // 100 letter-index members. The sum is 64-bit because a count of 0xFFFFFFFF would otherwise
    // wrap to 0.
    if (present(t->letter_phrases) && present(t->phrase_heads) &&
        static_cast<uint64_t>(t->letter_phrases.header->count) + 1 != t->phrase_heads.header->count)
        return false;
    return count_equals(t->letter_phrase_starts, t->pinyin_alphabet);
}

bool tables_hold_their_records(const ftc_task* t)
{
    // Needs char_table, which build has already required. This check must pass before any later
    // check reads table contents.
    uint64_t words = t->char_table.header->count;
    for (const size_row& row : kSizes) {
        const ftc_table_ref& ref = t->*row.ref;
        if (!present(ref))
            continue;
        // Held in 64 bits so the product below cannot wrap: 0x40000000 records of 4 bytes would
        // come to 0 in 32 bits and pass as an empty table.
        uint64_t records = ref.header->count;
        if (row.records == records_of::words)
            records = words;
        else if (row.records == records_of::own_count_plus_one)
            records += 1;
        else if (row.records == records_of::link_buckets)
            records = kLinkBuckets;
        if (records * row.bytes > ref.header->length)
            return false;
    }
    return true;
}

// Every letter of a syllable record lies in its 8 units, as many as its length says.
bool syllables_are_whole(const ftc_table_ref& ref)
{
    if (!present(ref))
        return true;
    const ftc_syllable* s = reinterpret_cast<const ftc_syllable*>(ref.data);
    for (uint32_t i = 0; i < ref.header->count; ++i) {
        uint32_t n = 0;
        while (n < 8 && s[i].letters[n] != 0)
            ++n;
        // The stored length must match the letters found before the first zero: the units z, h, 0
        // need a length of 2. A record with no zero is scanned for 8 units and no further.
        if (n > FTC_SYLLABLE_MAX_LETTERS || s[i].length != n)
            return false;
    }
    return true;
}

// The letter index of the phrases: heads in use, grouped by starts in order that end at its count.
bool letters_are_sound(const ftc_task* t)
{
    // Called only when letter_phrases is present; tables_agree has by then made sure that
    // letter_phrase_starts is too.
    uint32_t members = t->letter_phrases.header->count;
    const uint16_t* group = ftc_table_u16(t->letter_phrases);
    // The closing head may not be named: with 101 heads, member values 0 to 99 pass and 100 is
    // refused.
    for (uint32_t i = 0; i < members; ++i)
        if (group[i] + 1u >= t->phrase_heads.header->count)
            return false;
    const uint16_t* starts = ftc_table_u16(t->letter_phrase_starts);
    uint32_t n = t->letter_phrase_starts.header->count;
    // Equal neighbours are allowed and mean a letter with no phrases. A falling start would give a
    // group a negative length.
    for (uint32_t i = 0; i < n; ++i)
        if (starts[i] > members || (i > 0 && starts[i] < starts[i - 1]))
            return false;
    // Testing n first keeps starts[n - 1] from reading before an empty table. The last start must
    // equal the member count so that the final group ends exactly where the members do.
    return n > 0 && starts[n - 1] == members;
}

// The values the readers use as indexes stay inside their tables.
bool indexes_in_range(const ftc_task* t)
{
    uint32_t words = t->char_table.header->count;
    // The count stops at 0xFFFE, so the highest word index is 0xFFFD and 0xFFFF can never name a
    // character.
    if (words >= kMaxWords)
        return false;
    const ft_table_header* index = t->char_index.header;
    // Added in 64 bits, so a huge `used` cannot wrap round to a small sum and get under the limit.
    if (static_cast<uint64_t>(index->used) + index->count > 0xFFFF)
        return false;
    if (index->aux & 1) {
        const uint16_t* entries = ftc_table_u16(t->char_index);
        // Runs to count inclusive, matching the one extra record that the size check demanded. An
        // entry may equal `words`, which is usable as an end bound but not as an index.
        for (uint32_t i = 0; i <= index->count; ++i)
            if (entries[i] > words)
                return false;
    }
    if (present(t->letter_word_starts)) {
        const uint16_t* starts = ftc_table_u16(t->letter_word_starts);
        uint32_t members = t->letter_words.header->count;
        for (uint32_t i = 0; i < t->letter_word_starts.header->count; ++i)
            if (starts[i] > members || (i > 0 && starts[i] < starts[i - 1]))
                return false;
        // Members are word indexes, so they must be strictly below the count, unlike the starts
        // above, which may equal theirs.
        const uint16_t* group = ftc_table_u16(t->letter_words);
        for (uint32_t i = 0; i < members; ++i)
            if (group[i] >= words)
                return false;
    }
    if (present(t->pinyin_readings) && present(t->pinyin_syllables)) {
        const uint16_t* readings = ftc_table_u16(t->pinyin_readings);
        // Only the masked bits form the syllable number; the other bits of a reading are not
        // judged here.
        for (uint32_t i = 0; i < t->pinyin_readings.header->count; ++i)
            if ((readings[i] & FTC_READING_SYLLABLE_MASK) >= t->pinyin_syllables.header->count)
                return false;
    }
    return syllables_are_whole(t->pinyin_syllables) && syllables_are_whole(t->two_letter_syllables);
}

// The phrase heads and items steer every walk of the phrase queries: heads
// ascending with starts in order, each head's items of 2 to 8 words inside
// its span, every word index a character's, and the letter index naming heads.
// The link buckets: offsets into the records, rising, each at a record's start.
bool links_are_sound(const ftc_task* t)
{
    // Without both tables links_ok stays 0, so there is nothing to check and the load may still
    // succeed.
    if (!present(t->link_index) || !present(t->links))
        return true;
    const uint8_t* data = t->link_index.data;
    uint32_t last = 0;
    for (uint32_t b = 0; b < kLinkBuckets; ++b) {
        uint32_t offset;
        std::memcpy(&offset, data + 4 * b, sizeof(offset));
        // Records are 3 bytes long, hence the multiple of 3. Taking a bucket to run to the next
        // offset, 0, 6, 6, 9 means two records, none, then one. An offset equal to the length is
        // valid and leaves an empty tail.
        if (offset < last || offset % 3 != 0 || offset > t->links.header->length)
            return false;
        last = offset;
    }
    return true;
}

// Walks the heads in order, taking each head's span as running from its start to the next head's
// start. The last head therefore only supplies an end, and the function returns when it gets
// there.
bool phrases_are_sound(const ftc_task* t)
{
    if (!present(t->phrase_heads) || !present(t->phrases))
        return true;
    uint32_t heads = t->phrase_heads.header->count;
    // Even a table without phrases needs the closing head, because that is where the last span
    // ends.
    if (heads < 1)
        return false;
    uint32_t words = t->char_table.header->count;
    // The length is in bytes and items are 16-bit units, so an odd last byte is left out.
    uint32_t units = t->phrases.header->length / 2;
    const uint8_t* records = t->phrase_heads.data;
    const uint16_t* items = ftc_table_u16(t->phrases);
    for (uint32_t h = 0; h < heads; ++h) {
        const uint8_t* head = records + FTC_PHRASE_HEAD_BYTES * h;
        uint32_t start = ftc_phrase_head_start(head);
        // Reached once all earlier heads have passed. The closing head needs only a start within
        // the units, and the letter index is checked here because it names the heads just
        // verified.
        if (h + 1 == heads)
            return start <= units && (!present(t->letter_phrases) || letters_are_sound(t));
        const uint8_t* next = head + FTC_PHRASE_HEAD_BYTES;
        uint32_t end = ftc_phrase_head_start(next);
        uint16_t first = ftc_phrase_head_first_index(head);
        // First words must strictly rise, so no word has two heads. The closing head is exempt:
        // with 4 heads the comparison is made at h = 0 and 1, but not at 2, whose successor is the
        // closing one.
        if (first >= words || (h + 2 < heads && ftc_phrase_head_first_index(next) <= first))
            return false;
        // end < start is tested first because the unsigned subtraction after it would wrap to a
        // huge span.
        if (end < start || end - start >= FTC_PHRASE_MAX_SPAN || end > units)
            return false;
        for (uint32_t at = start; at < end;) {
            uint32_t c = ftc_phrase_item_length(items[at]);
            // A length of at least 2 also guarantees that the walk advances. In a span from 10 to
            // 15, an item of 2 moves to 12 and one of 3 ends exactly at 15; a 4 at 12 is refused,
            // since only 3 units remain.
            if (c < 2 || c > FTC_PHRASE_MAX_WORDS || c > end - at)
                return false;
            // Starts at 1 because the item's first unit carries its length; the phrase's first
            // word is in the head. A three-word phrase thus takes three units: the length and two
            // word indexes.
            for (uint32_t k = 1; k < c; ++k)
                if (items[at + k] >= words)
                    return false;
            at += c;
        }
    }
    return true;
}

// Both callers make sure that the image table and its alphabet are present. The slot is marked
// loaded only after success.
int load_keymap(ftc_task* t, const keymap_row& row)
{
    const ftc_table_ref& table = t->*row.table;
    ftc_keymap_slot& slot = t->*row.slot;
    if (!ft_ldb_load_keymap(&slot.keymap, table.header, table.data, alphabet_of(t, row.alphabet)))
        return KB_ERR_BAD_LDB;
    slot.loaded = 1;
    return KB_OK;
}

// Step 6: the modes the tables serve, with the shape keymaps.
int set_modes(ftc_task* t)
{
    // Pinyin and Bopomofo need all four of these tables with the same header mode. A pinyin
    // alphabet beside a Bopomofo keymap enables neither mode, yet the load does not fail for it.
    const ftc_table_ref* pinyin[] = {&t->pinyin_alphabet, &t->pinyin_keymap_table, &t->pinyin_syllables,
                                     &t->pinyin_readings};
    bool all_present = true, all_mode_1 = true, all_mode_3 = true;
    for (const ftc_table_ref* ref : pinyin) {
        all_present = all_present && present(*ref);
        all_mode_1 = all_mode_1 && present(*ref) && ref->header->mode == FTC_MODE_PINYIN;
        all_mode_3 = all_mode_3 && present(*ref) && ref->header->mode == FTC_MODE_BOPOMOFO;
    }
    if (all_present && all_mode_1) {
        t->supported_modes |= bit(FTC_MODE_PINYIN);
        if (present(t->two_letter_syllables)) {
            // indexes_in_range compared the readings with the pinyin syllables alone; equal counts
            // make that result hold for the two-letter table too.
            if (t->two_letter_syllables.header->count != t->pinyin_syllables.header->count)
                return KB_ERR_BAD_LDB;
            t->supported_modes |= bit(FTC_MODE_TWO_LETTER);
        }
    }
    if (all_present && all_mode_3)
        t->supported_modes |= bit(FTC_MODE_BOPOMOFO);
    if (present(t->wubi_alphabet) && present(t->wubi_keymap_table) && present(t->wubi_codes))
        t->supported_modes |= bit(FTC_MODE_WUBI);
    for (const keymap_row& row : kShapeKeymaps) {
        bool cangjie = row.slot == &ftc_task::cangjie_keymap;
        if (cangjie && present(t->cangjie_alphabet) && present(t->cangjie_keymap_table) && present(t->cangjie_codes))
            t->supported_modes |= bit(FTC_MODE_CANGJIE) | bit(FTC_MODE_CANGJIE_QUICK);
        // Depends only on the keymap table and alphabet. A keymap can therefore be loaded, and
        // returned by ftc_get_keymap, although a missing code table leaves its mode out of
        // supported_modes.
        if (present(t->*row.table) && present(t->*row.alphabet)) {
            int code = load_keymap(t, row);
            if (code != KB_OK)
                return code;
        }
    }
    if (present(t->stroke_alphabet) && present(t->strokes) && present(t->stroke_ext))
        t->supported_modes |= bit(FTC_MODE_STROKE);
    return KB_OK;
}

// Step 7: the radical symbol list.
int set_radicals(ftc_task* t)
{
    // The radicals are optional: without both tables radicals_ok stays 0 and the load continues.
    if (!present(t->radicals) || !present(t->char_radicals))
        return KB_OK;
    uint32_t count = t->radicals.header->count;
    // Must come before the loop, which writes one radical_symbols entry per record.
    if (count > kMaxRadicals)
        return KB_ERR_BAD_LDB;
    // Record 0 is not read. Its slot gets 0xFFFF, so it does not look like the zeroed slots past
    // the last radical.
    t->radical_symbols[0] = 0xFFFF;
    for (uint32_t r = 1; r < count; ++r) {
        uint16_t symbol;
        // The symbol is the first field of a record, so the record's own offset is enough: radical
        // 3 is read at byte 180.
        std::memcpy(&symbol, t->radicals.data + FTC_RADICAL_RECORD_BYTES * r, sizeof(symbol));
        // Slots past the count are zero, so a zero symbol could not be told from an unused slot.
        if (symbol == 0)
            return KB_ERR_BAD_LDB;
        t->radical_symbols[r] = symbol;
    }
    t->radicals_ok = 1;
    return KB_OK;
}

// Steps 2 to 10; the instance is zeroed and its header filled.
int build(ftc_task* t, const kb_load_info* info)
{
    if (!ft_valid_db_info(&info->ldb, 0))
        return KB_ERR_BAD_LDB;
    const uint8_t* image = static_cast<const uint8_t*>(info->ldb.data);
    t->ldb_header = reinterpret_cast<const ft_data_header*>(image);
    // The header must pass before its table_count can drive the loop below.
    if (!ft_valid_data_header(t->ldb_header, info->ldb.size, static_cast<uint32_t>(info->language), FT_KIND_LDB,
                              FT_CHINESE_LDB_MIN_VERSION))
        return KB_ERR_BAD_LDB;
    // Each table header is validated against the image size before take_table uses its offset. An
    // error at any point leaves the freeing to ftc_load.
    for (uint32_t i = 0; i < t->ldb_header->table_count; ++i) {
        const ft_table_header* table = ft_table_at(t->ldb_header, i);
        if (!ft_valid_table_header(table, image, info->ldb.size, static_cast<uint32_t>(info->language)))
            return KB_ERR_BAD_LDB;
        int code = take_table(t, table, image);
        if (code != KB_OK)
            return code;
    }
    // The only two tables every image must have. The checks below read both headers without
    // testing for null.
    if (!present(t->char_table) || !present(t->char_index))
        return KB_ERR_BAD_LDB;
    // The order matters, as evaluation stops at the first failure: agreement looks only at
    // headers, the size check then bounds every later read, and only after that are table contents
    // examined.
    if (!tables_agree(t) || !tables_hold_their_records(t) || !indexes_in_range(t) || !phrases_are_sound(t) ||
        !links_are_sound(t) || !ftc_stroke_tables_are_sound(t) ||
        !ftc_wubi_codes_are_sound(t) || !ftc_cangjie_codes_are_sound(t))
        return KB_ERR_BAD_LDB;
    int code = set_modes(t);
    if (code == KB_OK)
        code = set_radicals(t);
    if (code != KB_OK)
        return code;
    t->phrases_ok = present(t->phrase_heads) && present(t->phrases);
    t->links_ok = present(t->link_index) && present(t->links);
    t->classes_ok = present(t->classes);
    // Not tied to supported_modes: the keymap is loaded whenever its table and alphabet exist,
    // even if the pinyin modes were not enabled.
    if (present(t->pinyin_keymap_table) && present(t->pinyin_alphabet)) {
        code = load_keymap(t, kPinyinKeymap);
        if (code != KB_OK)
            return code;
    }
    ftc_shape_index_build(t);
    // ftc_udb_load runs only if this succeeds; the first failing code becomes the result of the
    // load.
    code = ftc_eldb_load(t, info);
    if (code == KB_OK)
        code = ftc_udb_load(t, info);
    return code;
}

// Reads the flags that build sets, so it must run after it. Options that depend on optional tables
// are switched on only when those tables were found.
uint32_t default_config(const ftc_task* t)
{
    uint32_t config = FTC_CFG_UDB | FTC_CFG_WORD;
    if (t->links_ok)
        config |= FTC_CFG_SENTENCE | FTC_CFG_LINK_FREQ;
    if (t->phrases_ok)
        config |= FTC_CFG_PHRASE | FTC_CFG_PHRASE_PREDICT | FTC_CFG_PHRASE_PARTIAL;
    if (t->classes_ok)
        config |= FTC_CFG_CLASS_MASK;
    return config;
}

}  // namespace

int ftc_load(kb_handle* handle, const kb_load_info* info)
{
    ftc_task* t = static_cast<ftc_task*>(FT_MALLOC(sizeof(ftc_task)));
    if (t == nullptr)
        return KB_ERR_NO_MEMORY;
    // Later steps rely on the zeros: null headers mean absent tables, supported_modes is built up
    // with |=, and the ok and loaded flags are only ever set to 1 during the load.
    std::memset(t, 0, sizeof(*t));
    t->header.load_info = *info;
    t->header.config = 0;
    t->header.op_unload = ftc_unload;
    t->header.op_set_config = ftc_set_config;
    t->header.op_get_keymap = ftc_get_keymap;
    t->header.op_set_keymap = ftc_set_keymap;
    t->header.op_reset_keymap = ftc_reset_keymap;
    t->header.op_custom_match = ftc_custom_match;
    t->get_cand = ftc_get_cand;

    // build receives the copy inside the instance, not the caller's record, so a pointer kept to
    // it stays valid as long as the instance does.
    int code = build(t, &t->header.load_info);
    if (code != KB_OK) {
        // The handle is written only on success, so a failed load leaves the caller's variable as
        // it was.
        FT_FREE(t);
        return code;
    }
    t->header.config = default_config(t);
    t->header.loaded = 1;
    *handle = t;
    return KB_OK;
}

// Releases the instance block but not the image its table references point into.
int ftc_unload(kb_handle handle)
{
    ftc_task* t = ftc_task_of(handle);
    if (t == nullptr)
        return KB_ERR_BAD_HANDLE;
    FT_FREE(t);
    return KB_OK;
}

int ftc_set_config(kb_handle handle, uint32_t config)
{
    // Replaces all the bits at once, so a caller changing one option must pass the others again.
    ftc_task_of(handle)->header.config = config;
    return KB_OK;
}

int ftc_get_keymap(kb_handle handle, int mode, kb_keymap* keymap)
{
    ftc_task* t = ftc_task_of(handle);
    const keymap_row* row = keymap_for(mode, false);
    // Tested before the null pointer, so a mode without a loaded keymap gives KB_ERR_NO_KEYMAP
    // even when keymap is null.
    if (row == nullptr || !(t->*row->slot).loaded)
        return KB_ERR_NO_KEYMAP;
    if (keymap == nullptr)
        return KB_ERR_BAD_ARG;
    ft_ram_keymap_2_keymap(&(t->*row->slot).keymap, keymap);
    return KB_OK;
}

int ftc_set_keymap(kb_handle handle, int mode, const kb_keymap* keymap)
{
    ftc_task* t = ftc_task_of(handle);
    if (keymap == nullptr || keymap->count < 1 || keymap->count > KB_KEYMAP_MAX_KEYS)
        return KB_ERR_BAD_ARG;
    // The record's own mode chooses a shape keymap first.
    const keymap_row* row = keymap->mode < 32 ? keymap_for(static_cast<int>(keymap->mode), true) : nullptr;
    // The argument counts only when the record names no shape mode, and then only for the pinyin
    // family. A Wubi record passed with the pinyin mode changes the Wubi slot; a pinyin record
    // passed with the Wubi mode gets KB_ERR_NO_KEYMAP.
    if (row == nullptr)
        row = (mode >= 0 && mode < 32 && (kPinyinKeymap.modes & bit(mode))) ? &kPinyinKeymap : nullptr;
    if (row == nullptr)
        return KB_ERR_NO_KEYMAP;
    // The conversion below works against the alphabet, so a slot whose alphabet the image lacks
    // cannot take a keymap.
    if (!present(t->*row->alphabet))
        return KB_ERR_UNSUPPORTED;
    ftc_keymap_slot& slot = t->*row->slot;
    // Cleared first because the conversion writes straight into the slot. If it fails, the old
    // keymap is not restored and ftc_get_keymap reports none until a later set or reset succeeds.
    slot.loaded = 0;
    int code = ft_keymap_2_ram_keymap(keymap, &slot.keymap, alphabet_of(t, row->alphabet));
    if (code != KB_OK)
        return code;
    slot.loaded = 1;
    return KB_OK;
}

int ftc_reset_keymap(kb_handle handle, int mode)
{
    ftc_task* t = ftc_task_of(handle);
    // Rejects modes above the last one; negative modes are caught by keymap_for.
    if (mode > FTC_MODE_CANGJIE_QUICK)
        return KB_ERR_NO_KEYMAP;
    const keymap_row* row = keymap_for(mode, false);
    if (row == nullptr)
        return KB_ERR_NO_KEYMAP;
    ftc_keymap_slot& slot = t->*row->slot;
    const ftc_table_ref& table = t->*row->table;
    const ftc_table_ref& alphabet = t->*row->alphabet;
    // The headers may be null here, and the callee handles that case.
    return ftc_reset_keymap_internal(&slot.keymap, &slot.loaded, table.header, table.data, alphabet.header,
                                     alphabet.data);
}

int ftc_reset_keymap_internal(ft_ram_keymap* keymap, int32_t* loaded, const ft_table_header* keymap_table,
                              const void* keymap_data, const ft_table_header* alphabet_table,
                              const void* alphabet_data)
{
    // Wiped before any test, so every outcome except a full reload leaves the slot empty and
    // unloaded.
    std::memset(keymap, 0, sizeof(*keymap));
    *loaded = 0;
    // With nothing in the image to restore from, clearing is the whole reset and counts as
    // success.
    if (keymap_table == nullptr || alphabet_table == nullptr)
        return KB_OK;
    if (!ft_ldb_load_keymap(keymap, keymap_table, keymap_data, static_cast<const uint16_t*>(alphabet_data)))
        return KB_ERR_BAD_LDB;
    *loaded = 1;
    return KB_OK;
}

// Gives op_custom_match a callable target that refuses whatever its arguments.
int ftc_custom_match(kb_handle handle, int a, int b, int c)
{
    return KB_ERR_UNSUPPORTED;
}
