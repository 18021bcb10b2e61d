/*
 * Keeps the Chinese engine's user dictionary inside a block lent by the caller, whose table
 * headers hold the counts, so the block itself is the saved state. ftc_udb_load opens or rebuilds
 * the block, checks its tables, spreads them over a larger block and only then hands over the
 * hooks for commit, removal, reset and growth. Words are variable-length items packed newest
 * first: raising one means deleting it and inserting it again at the front, and room is made by
 * dropping items from the end. Link phrases are a sorted index of 32-bit entries with their texts
 * packed behind it in the same order, so an insertion or removal also shifts the offsets of the
 * entries after it. Most routines use the task's table pointers unchecked and need a load that
 * succeeded first.
 */
#include "ft/ftc/ftc_udb.h"

#include "ft/ft_container.h"
#include "ft/ft_search.h"
#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_eldb.h"
#include "ft/ftc/ftc_phrase.h"
#include "ft/ftc/ftc_pinyin_word.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"

#include <cstring>

namespace {

// The same 2.4.0 that ftc_udb_reinit writes into a fresh header field by field; ftc_udb_load
// passes it to ft_udb_open, so the two places have to change together.
constexpr uint32_t kVersion = ft_version_value(2, 4, 0);
constexpr char kDescription[] = "udb init by engine.";
static_assert(sizeof(kDescription) == 20, "the description is written with its NUL, 20 bytes");

// What each commit flag does to a word already stored and to one that is not.
enum class when_stored { nothing, raise_if_known, raise_if_new, leave_at_once, set_level, answer_one };
// For an absent word, known means a single character or a word that ftc_phrase_ldb_find or
// ftc_eldb_find finds; for a stored word it is read from the item's new-word bit. The
// insert_at_level effects insert without that question deciding it.
enum class when_absent { nothing, insert_if_known, insert_if_unknown, insert_at_level_0, insert_at_level_known,
                         insert_at_level_new };

struct commit_flag {
    uint32_t bit;
    when_stored stored;
    when_absent absent;
};

// Flags combine: 0x5 raises a stored known word and inserts an absent known one, while new words
// are left as they are in both cases.
constexpr commit_flag kCommitFlags[] = {
    {.bit = 0x1, .stored = when_stored::raise_if_known, .absent = when_absent::nothing},
    {.bit = 0x2, .stored = when_stored::raise_if_new, .absent = when_absent::nothing},
    {.bit = 0x4, .stored = when_stored::nothing, .absent = when_absent::insert_if_known},
    {.bit = 0x8, .stored = when_stored::nothing, .absent = when_absent::insert_if_unknown},
    {.bit = 0x20, .stored = when_stored::leave_at_once, .absent = when_absent::insert_at_level_0},
    {.bit = 0x40, .stored = when_stored::set_level, .absent = when_absent::insert_at_level_known},
    {.bit = 0x80, .stored = when_stored::nothing, .absent = when_absent::insert_at_level_new},
    {.bit = 0x100, .stored = when_stored::answer_one, .absent = when_absent::nothing},
};

bool does(uint32_t flags, when_stored effect)
{
    for (const commit_flag& f : kCommitFlags)
        if (f.stored == effect && (flags & f.bit))
            return true;
    return false;
}

bool does(uint32_t flags, when_absent effect)
{
    for (const commit_flag& f : kCommitFlags)
        if (f.absent == effect && (flags & f.bit))
            return true;
    return false;
}

// The level that flags 0x40 and 0x80 carry in bits 24-31.
uint32_t flag_level(uint32_t flags)
{
    // Flags 0x02000040 shift down to level 2; a larger byte than FTC_UDB_MAX_LEVEL is cut to that
    // maximum.
    uint32_t level = flags >> 24;
    return level < FTC_UDB_MAX_LEVEL ? level : FTC_UDB_MAX_LEVEL;
}

ft_table_header* table_at(ft_data_header* header, uint32_t i)
{
    return const_cast<ft_table_header*>(ft_table_at(header, i));
}

bool serves_pinyin(const ftc_task* t)
{
    return ftc_util_is_mode_supported(t, FTC_MODE_PINYIN) || ftc_util_is_mode_supported(t, FTC_MODE_BOPOMOFO);
}

// --- The word table ---

uint32_t capacity_units(const ftc_task* t)
{
    // The header's length is in bytes, while used and the item offsets count 16-bit units.
    return t->udb_word_table->length / 2;
}

// A head holds the character count less one in bits 0-2, the level in bits 3-5, the new-word mark
// in bit 7 and the reading mask in bits 8-15. Words of two or more characters add one byte per
// mask bit, rounded up to whole units: head 0x0502 is three characters with two readings, 1 + 3 +
// 1 = 5 units. A single character keeps its reading in the high byte and adds nothing.
uint32_t units_of_head(uint16_t head)
{
    uint32_t chars = (head & 7u) + 1;
    return 1 + chars + (chars >= 2 ? ftc_uint8_1bit_cnts_plus1_div2[head >> 8] : 0);
}

// The items of a table walk to exactly its units in use.
bool words_are_whole(const ft_table_header* table, const uint16_t* words)
{
    if (table->used > table->length / 2)
        return false;
    uint32_t at = 0;
    for (uint32_t i = 0; i < table->count; ++i) {
        // Tested before the head is read, so a count too high for the units in use cannot take the
        // walk past them; the second test catches a last item that claims more than is left.
        if (at >= table->used)
            return false;
        at += units_of_head(words[at]);
        if (at > table->used)
            return false;
    }
    return at == table->used;
}

// --- The link-phrase table ---

uint32_t link_offset(udb_link_entry e)
{
    // An entry packs the text's offset in bits 0-19, the two part lengths less one in bits 20-22
    // and 23-25, and the link frequency in bits 26-31.
    return e & 0xFFFFF;
}
uint32_t link_first_length(udb_link_entry e)
{
    return ((e >> 20) & 7) + 1;
}
uint32_t link_second_length(udb_link_entry e)
{
    return ((e >> 23) & 7) + 1;
}
uint32_t link_length(udb_link_entry e)
{
    return link_first_length(e) + link_second_length(e);
}
uint32_t link_freq(udb_link_entry e)
{
    return e >> 26;
}

udb_link_entry* link_index(const ftc_task* t)
{
    return reinterpret_cast<udb_link_entry*>(t->udb_links);
}

// The texts begin behind the index's full capacity of aux entries, not behind the count in use, so
// a new entry does not move the start of the text area.
uint16_t* link_text(const ftc_task* t)
{
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(t->udb_links) + 4 * t->udb_link_table->aux);
}

// The index and texts fit the table, each text right after the one before.
bool links_are_whole(const ft_table_header* table, const uint8_t* data)
{
    if (table->count > table->aux)
        return false;
    // Summed in 64 bits, since a damaged aux or used could wrap a 32-bit sum and pass the test.
    if (4ull * table->aux + 2ull * table->used > table->length)
        return false;
    uint32_t at = 0;
    for (uint32_t i = 0; i < table->count; ++i) {
        udb_link_entry e;
        std::memcpy(&e, data + 4 * i, sizeof(e));
        // A new entry starts at frequency 1 and is only raised from there, so 0 marks an entry
        // this code did not write.
        if (link_offset(e) != at || link_freq(e) == 0)
            return false;
        at += link_length(e);
        if (at > table->used)
            return false;
    }
    return at == table->used;
}

// A joined text against an entry's, read in place as a NUL-terminated string.
int compare_text(const uint16_t* key, const uint16_t* area, udb_link_entry e)
{
    const uint16_t* text = area + link_offset(e);
    uint32_t n = link_length(e);
    // Stored texts have no terminator, so position n counts as 0. The loop ends there at the
    // latest: a key that goes on is greater, and one that ended earlier was already smaller.
    for (uint32_t i = 0;; ++i) {
        uint16_t a = key[i];
        uint16_t b = i < n ? text[i] : 0;
        if (a != b)
            return static_cast<int>(a) - static_cast<int>(b);
        if (a == 0)
            return 0;
    }
}

// The key of the link searches: the joined text and the table's texts.
struct link_key {
    const uint16_t* text;
    const uint16_t* area;
};

// Bisects, so it depends on the index staying in ascending order of joined text. The pointer it
// returns goes stale with the next insertion or removal.
udb_link_entry* find_link(const ftc_task* t, const uint16_t* joined)
{
    link_key key{joined, link_text(t)};
    return static_cast<udb_link_entry*>(ft_bsearch(&key, link_index(t), t->udb_link_table->count,
                                                   sizeof(udb_link_entry), ftc_udb_link_phrases_search_func));
}

// Removes the first entry of the lowest link_freq.
void evict_rarest(ftc_task* t)
{
    // The strict comparison keeps the earliest entry on a tie: with frequencies 3, 1, 1 the second
    // entry goes, which is the first of the two in text order.
    udb_link_entry* index = link_index(t);
    uint32_t count = t->udb_link_table->count;
    uint32_t rarest = 0;
    for (uint32_t i = 1; i < count; ++i)
        if (link_freq(index[i]) < link_freq(index[rarest]))
            rarest = i;
    if (count > 0)
        ftc_udb_link_phrases_delete_item(t, &index[rarest]);
}

// Forgets the pointers only; the block's contents and the block recorded in load_info stay as they
// are.
void detach(ftc_task* t)
{
    t->udb_header = nullptr;
    t->udb_word_table = nullptr;
    t->udb_words = nullptr;
    t->udb_link_table = nullptr;
    t->udb_links = nullptr;
    t->header.udb_ready = 0;
}

// The word indexes of a word's characters, first readings; -14 when one is missing.
int first_readings(const ftc_task* t, const uint16_t* word, uint32_t n, uint16_t* out)
{
    for (uint32_t i = 0; i < n; ++i) {
        int w = ftc_word_get_index(t, word[i]);
        if (w < 0)
            return KB_ERR_NOT_FOUND;
        out[i] = static_cast<uint16_t>(w);
    }
    return KB_OK;
}

}  // namespace

// Entry b is the number of set bits in b, plus one, halved: the units that one reading byte per
// bit takes up. In the macros n carries the bits already counted in higher positions, while R2, R4
// and R6 spell out the lowest two, four and six. For 0x07 that is (3 + 1) / 2 = 2.
const uint8_t ftc_uint8_1bit_cnts_plus1_div2[256] = {
#define R2(n) (((n) + 1) / 2), (((n) + 2) / 2), (((n) + 2) / 2), (((n) + 3) / 2)
#define R4(n) R2(n), R2((n) + 1), R2((n) + 1), R2((n) + 2)
#define R6(n) R4(n), R4((n) + 1), R4((n) + 1), R4((n) + 2)
    R6(0), R6(1), R6(1), R6(2),
#undef R6
#undef R4
#undef R2
};

// Callers pass FTC_UDB_MAX_CHARS + 1, so an overlong text answers one more than the limit and is
// read no further than that.
uint32_t ftc_udb_text_units(const uint16_t* text, uint32_t n)
{
    uint32_t i = 0;
    while (i < n && text[i] != 0)
        ++i;
    return i;
}

uint32_t ftc_udb_word_count(const ftc_task* task)
{
    return task->udb_word_table != nullptr ? task->udb_word_table->count : 0;
}

uint32_t ftc_udb_words_used(const ftc_task* task)
{
    return task->udb_word_table != nullptr ? task->udb_word_table->used : 0;
}

uint32_t ftc_udb_item_units(const ftc_task* task, uint32_t offset)
{
    return units_of_head(task->udb_words[offset]);
}

int ftc_udb_unpack_item(const ftc_task* task, uint32_t offset, udb_item_info* out)
{
    // Units and readings the item does not hold stay 0, which lets the text be copied as a string
    // later.
    std::memset(out, 0, sizeof(*out));
    const uint16_t* item = task->udb_words + offset;
    uint16_t head = item[0];
    uint32_t chars = (head & 7u) + 1;
    for (uint32_t i = 0; i < chars; ++i)
        out->text[i] = item[1 + i];
    out->char_count = static_cast<uint8_t>(chars);
    out->new_word = (head >> 7) & 1;
    out->freq_level = (head >> 3) & 7;
    uint8_t high = static_cast<uint8_t>(head >> 8);
    out->reading_mask = high;
    // For a single character the high byte is the reading itself, not a mask, and 0 means that
    // none is stored.
    if (chars == 1) {
        out->readings[0] = high;
        out->reading_count = high != 0;
    } else {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(item + 1 + chars);
        uint32_t k = 0;
        // The bytes are packed without gaps, in character order: mask 0x05 puts the first byte at
        // readings[0] and the second at readings[2], and the count becomes 2.
        for (uint32_t i = 0; i < 8; ++i)
            if (high & (1u << i))
                out->readings[i] = bytes[k++];
        out->reading_count = static_cast<uint16_t>(k);
    }
    return ftc_word_get_indexes_crc(task, out->text, static_cast<int>(chars), out->indexes, out->reading_count,
                                    out->readings);
}

// Walks the items from the front, as their varying sizes allow no direct access, and answers the
// unit offset of the match or -1. The text needs its terminator: a match must end exactly where
// the item ends, so neither a prefix nor a longer word counts. On a miss new_word is not written.
int ftc_udb_find(ftc_task* task, const uint16_t* text, uint8_t* new_word)
{
    const uint16_t* words = task->udb_words;
    uint32_t at = 0;
    for (uint32_t i = 0; i < task->udb_word_table->count; ++i) {
        uint16_t head = words[at];
        uint32_t chars = (head & 7u) + 1;
        uint32_t k = 0;
        while (k < chars && text[k] != 0 && text[k] == words[at + 1 + k])
            ++k;
        if (k == chars && text[k] == 0) {
            if (new_word != nullptr)
                *new_word = (head >> 7) & 1;
            return static_cast<int>(at);
        }
        at += units_of_head(head);
    }
    return -1;
}

// Puts the item at the front and answers 1, or 0 when it is larger than the whole table. Offsets
// found earlier are no longer valid afterwards.
int ftc_udb_insert_item(ftc_task* task, const udb_item_info* item)
{
    ft_table_header* table = task->udb_word_table;
    uint16_t* words = task->udb_words;
    uint32_t chars = item->char_count;
    // This must equal what units_of_head later derives from the stored mask, so reading_count has
    // to be the number of bits set in reading_mask for words of two or more characters.
    uint32_t size = 1 + chars + (chars >= 2 ? (item->reading_count + 1u) / 2 : 0);
    uint32_t capacity = capacity_units(task);
    if (size > capacity)
        return 0;
    if (table->count == 0) {
        table->used = size;
        table->count = 1;
    } else {
        if (table->used + size > capacity) {
            // The oldest items go, whatever their levels.
            uint32_t kept = 0, kept_items = 0;
            // Keeps the longest run of items from the front that leaves room for the new one. With
            // a capacity of 20 units, three items of 6 and a new one of 5, two stay: 12 + 5 fits,
            // 18 + 5 does not.
            while (kept_items < table->count) {
                uint32_t units = units_of_head(words[kept]);
                if (kept + units + size > capacity)
                    break;
                kept += units;
                ++kept_items;
            }
            table->used = kept;
            table->count = kept_items;
        }
        std::memmove(words + size, words, 2 * static_cast<size_t>(table->used));
        table->used += size;
        table->count += 1;
    }
    words[0] = static_cast<uint16_t>((chars - 1) | item->freq_level << 3 | (item->new_word ? 0x80 : 0) |
                                     item->reading_mask << 8);
    for (uint32_t i = 0; i < chars; ++i)
        words[1 + i] = item->text[i];
    if (chars >= 2 && item->reading_count != 0) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(words + 1 + chars);
        uint32_t k = 0;
        for (uint32_t i = 0; i < 8; ++i)
            if (item->reading_mask & (1u << i))
                bytes[k++] = item->readings[i];
        // An odd number of readings leaves half a unit over; clearing it keeps stale bytes out of
        // the block.
        if (k & 1)
            bytes[k] = 0;
    }
    return 1;
}

// Closes the gap by moving the later items down. The offset must be the start of an item, because
// the size is taken from the head found there.
int ftc_udb_delete_item(ftc_task* task, uint16_t offset)
{
    ft_table_header* table = task->udb_word_table;
    uint32_t size = units_of_head(task->udb_words[offset]);
    uint32_t after = table->used - offset - size;
    std::memmove(task->udb_words + offset, task->udb_words + offset + size, 2 * static_cast<size_t>(after));
    table->used -= size;
    table->count -= 1;
    return 1;
}

// The item moves to the front even when its level is already at the maximum, which keeps words in
// use away from the end where room is made.
int ftc_udb_inc_freq(ftc_task* task, uint16_t offset)
{
    udb_item_info item;
    ftc_udb_unpack_item(task, offset, &item);
    if (item.freq_level < FTC_UDB_MAX_LEVEL)
        ++item.freq_level;
    // Deleting first frees exactly the units the item needs again, so the insertion drops no other
    // word.
    if (!ftc_udb_delete_item(task, offset))
        return 0;
    return ftc_udb_insert_item(task, &item);
}

// Sets the level outright, up or down, and moves the item to the front just as a raise does.
int ftc_udb_set_freq(ftc_task* task, uint16_t offset, uint32_t level)
{
    udb_item_info item;
    ftc_udb_unpack_item(task, offset, &item);
    item.freq_level = static_cast<uint8_t>(level < FTC_UDB_MAX_LEVEL ? level : FTC_UDB_MAX_LEVEL);
    if (!ftc_udb_delete_item(task, offset))
        return 0;
    return ftc_udb_insert_item(task, &item);
}

// Stores a word or updates the one stored, as the flags ask. The text decides whether it is
// stored; the word indexes serve only to look it up in the dictionaries, and the readings may be
// null.
int ftc_udb_commit_indexes(ftc_task* task, const uint16_t* text, const uint16_t* indexes, const uint8_t* readings,
                           uint32_t flags)
{
    uint32_t n = ftc_udb_text_units(text, FTC_UDB_MAX_CHARS + 1);
    if (n == 0 || n > FTC_UDB_MAX_CHARS)
        return KB_ERR_BAD_ARG;
    uint8_t stored_new = 0;
    int at = ftc_udb_find(task, text, &stored_new);
    if (at >= 0) {
        // Settled before the early return, so that flags 0x120 still answer 1 for a stored word
        // while changing nothing.
        int answer = does(flags, when_stored::answer_one) ? 1 : 0;
        if (does(flags, when_stored::leave_at_once))
            return answer;
        bool raise = stored_new ? does(flags, when_stored::raise_if_new) : does(flags, when_stored::raise_if_known);
        if (raise) {
            if (!ftc_udb_inc_freq(task, static_cast<uint16_t>(at)))
                return KB_ERR_FAIL;
            at = 0;  // raised items stand at the front
        }
        // Runs after a raise, so when both are asked for, the level carried in the flags is the
        // one that stays.
        if (does(flags, when_stored::set_level) && !ftc_udb_set_freq(task, static_cast<uint16_t>(at), flag_level(flags)))
            return KB_ERR_FAIL;
        return answer;
    }
    bool known = n == 1 || ftc_phrase_ldb_find(task, indexes, static_cast<int>(n), nullptr) >= 0 ||
                 ftc_eldb_find(task, indexes, static_cast<int>(n), nullptr) >= 0;
    // These flags insert whether or not the dictionaries know the word; without one of them, the
    // known state has to match flag 0x4 or 0x8.
    bool forced = does(flags, when_absent::insert_at_level_0) || does(flags, when_absent::insert_at_level_known) ||
                  does(flags, when_absent::insert_at_level_new);
    if (!forced && !(known ? does(flags, when_absent::insert_if_known) : does(flags, when_absent::insert_if_unknown)))
        return KB_OK;
    udb_item_info item;
    std::memset(&item, 0, sizeof(item));
    for (uint32_t i = 0; i < n; ++i)
        item.text[i] = text[i];
    item.char_count = static_cast<uint8_t>(n);
    item.freq_level = does(flags, when_absent::insert_at_level_0) ? 0 : 1;
    item.new_word = !known;
    // A level in the flags overrides the default of 1, and the flag rather than the lookup decides
    // the new-word mark: 0x80 sets it and 0x40 clears it. With both set, 0x40 wins.
    if (does(flags, when_absent::insert_at_level_known) || does(flags, when_absent::insert_at_level_new)) {
        item.freq_level = static_cast<uint8_t>(flag_level(flags));
        item.new_word = !does(flags, when_absent::insert_at_level_known);
    }
    if (readings != nullptr) {
        // Matches the item layout: a single character has its reading in place of the mask, while
        // longer words set one bit for each character whose reading is not 0.
        if (n == 1) {
            item.reading_mask = readings[0];
            item.readings[0] = readings[0];
            item.reading_count = readings[0] != 0;
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                if (readings[i] == 0)
                    continue;
                item.reading_mask = static_cast<uint8_t>(item.reading_mask | 1u << i);
                item.readings[i] = readings[i];
                ++item.reading_count;
            }
        }
    }
    ftc_udb_insert_item(task, &item);
    return KB_OK;
}

// Takes words of two or more characters only, and stores them without readings. A character
// missing from the main dictionary refuses the whole word.
int ftc_udb_commit_direct(kb_handle handle, const uint16_t* word, uint32_t flags)
{
    ftc_task* t = ftc_task_of(handle);
    uint32_t n = word != nullptr ? ftc_udb_text_units(word, FTC_UDB_MAX_CHARS + 1) : 0;
    if (n < 2 || n > FTC_UDB_MAX_CHARS)
        return KB_ERR_BAD_ARG;
    uint16_t indexes[FTC_UDB_MAX_CHARS];
    int code = first_readings(t, word, n, indexes);
    if (code != KB_OK)
        return code;
    return ftc_udb_commit_indexes(t, word, indexes, nullptr, flags);
}

int ftc_udb_delete_direct(kb_handle handle, const uint16_t* word)
{
    ftc_task* t = ftc_task_of(handle);
    uint32_t n = word != nullptr ? ftc_udb_text_units(word, FTC_UDB_MAX_CHARS + 1) : 0;
    if (n == 0 || n > FTC_UDB_MAX_CHARS)
        return KB_ERR_BAD_ARG;
    uint16_t indexes[FTC_UDB_MAX_CHARS];
    // The indexes are not used further; this tells a word with an unknown character,
    // KB_ERR_NOT_FOUND, from one that is merely not stored, KB_ERR_FAIL.
    int code = first_readings(t, word, n, indexes);
    if (code != KB_OK)
        return code;
    int at = ftc_udb_find(t, word, nullptr);
    if (at < 0)
        return KB_ERR_FAIL;
    ftc_udb_delete_item(t, static_cast<uint16_t>(at));
    return KB_OK;
}

int ftc_udb_reset(kb_handle handle)
{
    ftc_task* t = ftc_task_of(handle);
    kb_db_info block = t->header.load_info.udb;
    // With its label wiped the block no longer passes for a user dictionary, so the load inside
    // ftc_udb_sync lays out empty tables in it.
    if (block.data != nullptr)
        std::memset(block.data, 0, block.size);
    return ftc_udb_sync(handle, &block);
}

int ftc_udb_sync(kb_handle handle, const kb_db_info* info)
{
    ftc_task* t = ftc_task_of(handle);
    if (info == nullptr)
        return KB_ERR_BAD_ARG;
    kb_db_info block = *info;
    // Detaching comes first, so a block that the load refuses leaves no pointers into the old one.
    // A null or empty block just detaches and answers KB_OK.
    detach(t);
    t->header.load_info.udb = block;
    return ftc_udb_load(t, &t->header.load_info);
}

int ftc_udb_use_rate(kb_handle handle)
{
    ftc_task* t = ftc_task_of(handle);
    uint64_t bytes = sizeof(ft_data_header) + sizeof(ft_table_header) * static_cast<uint64_t>(t->udb_header->table_count) +
                     2ull * t->udb_word_table->used;
    // Counts the entries in use, not the aux reserved for the index. Thus 500 bytes in use of a
    // 2000-byte block answer 25, with fractions cut off.
    if (t->udb_link_table != nullptr)
        bytes += 4ull * t->udb_link_table->count + 2ull * t->udb_link_table->used;
    return t->udb_header->size != 0 ? static_cast<int>(bytes * 100 / t->udb_header->size) : 0;
}

int ftc_udb_expand(kb_handle handle, const kb_db_info* info)
{
    ftc_task* t = ftc_task_of(handle);
    if (info == nullptr || info->data == nullptr || t->udb_header->size >= info->size)
        return KB_ERR_BAD_ARG;
    const kb_db_info& old = t->header.load_info.udb;
    uint32_t bytes = old.size < info->size ? old.size : info->size;
    // A memmove, since the new block may overlap the old one. The copied header still names the
    // old size, which is how the load inside ftc_udb_sync sees that the tables have to be spread
    // out.
    std::memmove(info->data, old.data, bytes);
    return ftc_udb_sync(handle, info);
}

int ftc_udb_delete_cand(ftc_task* task, int mode, const uint16_t* word)
{
    uint32_t n = word != nullptr ? ftc_udb_text_units(word, FTC_UDB_MAX_CHARS + 1) : 0;
    if (n == 0 || n > FTC_UDB_MAX_CHARS)
        return KB_ERR_BAD_ARG;
    return ftc_udb_delete_direct(task, word);
}

// Counts one more use of a pair of phrases, or stores the pair with frequency 1. The answer is 0
// on every path, so it does not tell whether the pair was stored.
int ftc_udb_commit_link_phrases(ftc_task* task, const uint16_t* first, const uint16_t* second)
{
    uint32_t l1 = ftc_udb_text_units(first, FTC_UDB_MAX_CHARS + 1);
    uint32_t l2 = ftc_udb_text_units(second, FTC_UDB_MAX_CHARS + 1);
    if (!task->links_ok || task->udb_link_table == nullptr || l1 == 0 || l1 > FTC_UDB_MAX_CHARS || l2 == 0 ||
        l2 > FTC_UDB_MAX_CHARS)
        return 0;
    // The zeroed extra unit ends the joined text, which compare_text needs to find an equal one.
    uint16_t joined[2 * FTC_UDB_MAX_CHARS + 1] = {};
    std::memcpy(joined, first, 2 * l1);
    std::memcpy(joined + l1, second, 2 * l2);
    const uint32_t length = l1 + l2;
    ft_table_header* table = task->udb_link_table;

    // Only the joined text is compared, so the same characters split at another place raise this
    // entry, and it keeps the split it was first stored with.
    udb_link_entry* hit = find_link(task, joined);
    if (hit != nullptr) {
        uint32_t freq = link_freq(*hit);
        // The mask keeps the offset and both lengths, and the limit keeps the frequency from
        // growing past its field.
        if (freq < FTC_UDB_MAX_LINK_FREQ)
            *hit = (*hit & 0x03FFFFFFu) | (freq + 1) << 26;
        return 0;
    }
    // Two limits apply: one removal frees an index slot, then the loop frees text space until the
    // new text fits or the table is empty.
    if (table->count >= table->aux)
        evict_rarest(task);
    while (table->count > 0 && 4ull * table->aux + 2ull * (table->used + length) > table->length)
        evict_rarest(task);
    // A table too small for even this one, or texts past what an entry's offset can name.
    if (table->count >= table->aux || 4ull * table->aux + 2ull * (table->used + length) > table->length ||
        table->used + length > 0xFFFFF)
        return 0;

    udb_link_entry* index = link_index(task);
    uint16_t* area = link_text(task);
    uint32_t count = table->count;
    link_key key{joined, area};
    uint32_t pos;
    // Both ends are settled here because the search below looks at pairs of neighbours and cannot
    // place a key before the first entry or after the last.
    if (count == 0 || compare_text(joined, area, index[0]) < 0) {
        pos = 0;
    } else if (compare_text(joined, area, index[count - 1]) > 0) {
        pos = count;
    } else {
        const void* found = ft_bsearch(&key, index + 1, count - 1, sizeof(udb_link_entry),
                                       ftc_udb_link_phrases_search_insert_pos_func);
        pos = found != nullptr ? static_cast<uint32_t>(static_cast<const udb_link_entry*>(found) - index) : count;
    }
    uint32_t offset;
    if (pos < count) {
        offset = link_offset(index[pos]);
        std::memmove(index + pos + 1, index + pos, sizeof(udb_link_entry) * (count - pos));
        // Texts lie in index order, so each later entry's offset grows by the new length: with 4
        // units inserted, offset 6 becomes 10. Plain addition leaves the upper fields alone,
        // because the test above keeps offsets within 20 bits.
        for (uint32_t i = pos + 1; i <= count; ++i)
            index[i] += length;
        std::memmove(area + offset + length, area + offset, 2 * static_cast<size_t>(table->used - offset));
    } else {
        offset = count == 0 ? 0 : link_offset(index[count - 1]) + link_length(index[count - 1]);
    }
    std::memcpy(area + offset, joined, 2 * length);
    index[pos] = offset | (l1 - 1) << 20 | (l2 - 1) << 23 | 1u << 26;
    table->count += 1;
    table->used += length;
    return 0;
}

// Takes an entry inside the task's own index, as its position is worked out from the pointer.
int ftc_udb_link_phrases_delete_item(ftc_task* task, udb_link_entry* entry)
{
    ft_table_header* table = task->udb_link_table;
    udb_link_entry* index = link_index(task);
    uint16_t* area = link_text(task);
    uint32_t i = static_cast<uint32_t>(entry - index);
    // Read before the index moves, because afterwards the same pointer names the following entry.
    uint32_t offset = link_offset(*entry), length = link_length(*entry);
    std::memmove(index + i, index + i + 1, sizeof(udb_link_entry) * (table->count - i - 1));
    // The entries from i on are now those that stood behind the removed one, and their texts are
    // about to move down by its length.
    for (uint32_t k = i; k + 1 < table->count; ++k)
        index[k] -= length;
    std::memmove(area + offset, area + offset + length, 2 * static_cast<size_t>(table->used - offset - length));
    table->count -= 1;
    table->used -= length;
    return 1;
}

int ftc_udb_link_phrases_cmp(const ftc_task* task, const uint16_t* key, udb_link_entry entry)
{
    return compare_text(key, link_text(task), entry);
}

int ftc_udb_link_phrases_search_func(const void* key, const void* entry)
{
    const link_key* k = static_cast<const link_key*>(key);
    return compare_text(k->text, k->area, *static_cast<const udb_link_entry*>(entry));
}

int ftc_udb_link_phrases_search_insert_pos_func(const void* key, const void* entry)
{
    // Entries 1..count-1 are searched, so the one before always exists.
    const link_key* k = static_cast<const link_key*>(key);
    const udb_link_entry* e = static_cast<const udb_link_entry*>(entry);
    int before = compare_text(k->text, k->area, e[-1]);
    // A negative answer sends the search to lower entries and a positive one to higher. Zero means
    // the key falls between the entry before and this one, which is the place to insert; an equal
    // text was already ruled out by find_link.
    if (before < 0)
        return before;
    int here = compare_text(k->text, k->area, e[0]);
    return here > 0 ? here : 0;
}

// Stored frequencies start at 1, so 0 means either that the pair is absent or that there is no
// link table to ask. The joined text needs its terminator.
int ftc_udb_get_link_phrases_freq(ftc_task* task, const uint16_t* joined)
{
    if (!task->header.udb_ready || task->udb_link_table == nullptr)
        return 0;
    const udb_link_entry* hit = find_link(task, joined);
    return hit != nullptr ? static_cast<int>(link_freq(*hit)) : 0;
}

// Hands out the words from the newest on and answers how many were handed over, including the one
// at which the callback stopped. The callback must not change the word table, since the walk keeps
// its offset across the call.
int ftc_udb_iterate_internal(ftc_task* task, kbc_udb_iterate_callback callback)
{
    if (!task->header.udb_ready || callback == nullptr)
        return 0;
    int handed = 0;
    uint32_t at = 0;
    for (uint32_t i = 0; i < task->udb_word_table->count; ++i) {
        uint32_t offset = at;
        at += units_of_head(task->udb_words[offset]);
        udb_item_info item;
        // The offset has already moved on, so an item whose indexes cannot be worked out is
        // skipped without losing the walk.
        if (!ftc_udb_unpack_item(task, offset, &item))
            continue;
        udb_word_info info;
        std::memset(&info, 0, sizeof(info));
        ft_wcscpy(info.text, item.text);
        if (serves_pinyin(task)) {
            uint32_t used = 0;
            for (uint32_t k = 0; k < item.char_count; ++k) {
                const uint16_t* letters = ftc_pinyin_get_syllable(task, item.indexes[k])->letters;
                uint32_t n = ftc_udb_text_units(letters, 8);
                bool last = k + 1 == item.char_count;
                // Syllables are joined by apostrophes: two of 2 and 3 letters take 2 + 1 + 3 = 6
                // units. One that would take the spelling past 63 units is left out, though a
                // shorter one after it may still fit.
                if (used + n + (last ? 0 : 1) > 63)
                    continue;
                std::memcpy(info.spelling + used, letters, 2 * n);
                used += n;
                if (!last)
                    info.spelling[used++] = '\'';
            }
        }
        info.new_word = item.new_word ? 0x80 : 0;
        info.freq_level = item.freq_level;
        ++handed;
        if (callback(&info) == 0)
            break;
    }
    return handed;
}

// Hands out the pairs in text order, not by age or frequency; the zeroed record ends both parts
// when they are shorter than their fields.
int ftc_udb_link_phrases_iterate(ftc_task* task, ftc_udb_link_callback callback)
{
    if (!task->header.udb_ready || task->udb_link_table == nullptr || callback == nullptr)
        return 0;
    const udb_link_entry* index = link_index(task);
    const uint16_t* area = link_text(task);
    int handed = 0;
    for (uint32_t i = 0; i < task->udb_link_table->count; ++i) {
        udb_link_info info;
        std::memset(&info, 0, sizeof(info));
        const uint16_t* text = area + link_offset(index[i]);
        uint32_t l1 = link_first_length(index[i]), l2 = link_second_length(index[i]);
        std::memcpy(info.first_part, text, 2 * l1);
        std::memcpy(info.second_part, text + l1, 2 * l2);
        info.link_freq = static_cast<uint8_t>(link_freq(index[i]));
        ++handed;
        if (callback(&info) == 0)
            break;
    }
    return handed;
}

// Lays out an empty dictionary over the whole block: the headers, the word table and, if the main
// dictionary supports links, the link table.
int ftc_udb_reinit(ftc_task* task, const kb_db_info* info)
{
    uint32_t tables = task->links_ok ? 2 : 1;
    uint32_t off = sizeof(ft_data_header) + sizeof(ft_table_header) * tables;
    uint32_t size = info->size;
    if (size <= off)
        return KB_ERR_BAD_UDB;
    // With two tables the words get half of the space, rounded down to a multiple of four so that
    // the 32-bit link entries start at such a distance from the word table: 1003 bytes give 500.
    uint32_t words = tables == 1 ? size - off : ((size - off) / 2) & ~3u;
    if (tables == 2 && size <= off + words)
        return KB_ERR_BAD_UDB;
    ft_data_header* h = static_cast<ft_data_header*>(info->data);
    std::memcpy(h->magic, "FTD", 4);
    h->size = size;
    h->language = static_cast<uint32_t>(task->header.load_info.language);
    h->kind = FT_KIND_UDB;
    h->ver_major = 2;
    h->ver_minor = 4;
    h->ver_patch = 0;
    h->stamp = 0;
    h->table_count = tables;
    std::memcpy(h->description, kDescription, sizeof(kDescription));
    ft_table_header* w = table_at(h, 0);
    *w = ft_table_header{.type = FTC_TAB_UDB_WORD, .mode = 0, .offset = off, .length = words, .count = 0, .aux = 0,
                         .used = 0};
    if (tables == 2) {
        // The index gets about three sevenths of the link table and the texts the rest. A length
        // of 700 gives 100 * 3 / 4 = 75 entries, so 300 bytes of index and 400 bytes, or 200
        // units, of text.
        uint32_t length = size - off - words;
        *table_at(h, 1) = ft_table_header{.type = FTC_TAB_UDB_LINK, .mode = 0, .offset = off + words,
                                          .length = length, .count = 0, .aux = length / 7 * 3 / 4, .used = 0};
    }
    return KB_OK;
}

// Spreads the tables over a larger block. The word table keeps its start and only gets longer,
// while the link table moves to its new place. The checks come before the first write, so a
// refusal leaves the block unchanged.
int ftc_udb_expand_internal(ftc_task* task, const kb_db_info* info)
{
    ft_table_header* w = task->udb_word_table;
    ft_table_header* l = task->udb_link_table;
    uint32_t size = info->size;
    uint32_t words = l == nullptr ? size - w->offset : ((size - w->offset) / 2) & ~3u;
    uint32_t link_at = w->offset + words;
    // The re-laid tables must still hold what they hold.
    if (2ull * w->used > words)
        return KB_ERR_BAD_UDB;
    if (l != nullptr && (link_at >= size || (l->count > 0 && static_cast<uint64_t>(link_at) + l->length > size) ||
                         4ull * l->aux + 2ull * l->used > size - link_at))
        return KB_ERR_BAD_UDB;
    uint8_t* block = static_cast<uint8_t*>(info->data);
    task->udb_header->size = size;
    w->length = words;
    if (l != nullptr) {
        // The old table moves as a whole, index and texts together. Since aux does not change, the
        // texts keep their distance from the index; the added room goes to texts, not to more
        // entries. It has to move before new words can grow over its old place.
        if (l->count > 0)
            std::memmove(block + link_at, block + l->offset, l->length);
        l->offset = link_at;
        l->length = size - link_at;
        task->udb_links = reinterpret_cast<uint16_t*>(block + link_at);
    }
    return KB_OK;
}

int ftc_udb_load(ftc_task* task, const kb_load_info* info)
{
    const kb_db_info& block = info->udb;
    if (block.data == nullptr || block.size == 0)
        return KB_OK;
    uint32_t language = static_cast<uint32_t>(info->language);
    ft_data_header* header = nullptr;
    // Any block that is no user dictionary of this language becomes an empty one.
    if (ft_udb_open(task, block, language, FTC_UDB_MIN_BLOCK, kVersion, ftc_udb_reinit, &header) != KB_OK)
        return KB_ERR_BAD_UDB;
    ft_table_header* words = nullptr;
    ft_table_header* links = nullptr;
    // The word table first, then the link phrases, each once, as the
    // re-initialisation lays them: a second table of one type, or one out of
    // its place, is a damaged label, and taking either table would leave the
    // other's data for the next commit to write over.
    uint32_t place = 0;
    auto keep = [&](ft_table_header* table) {
        const uint32_t i = place++;
        if (i == 0 && table->type == FTC_TAB_UDB_WORD)
            words = table;
        else if (i == 1 && table->type == FTC_TAB_UDB_LINK)
            links = table;
        else
            return false;
        return true;
    };
    // A block with no tables at all would pass the reading without keep being called, hence the
    // test for the word table.
    if (ft_udb_read_tables(header, block, language, keep) != KB_OK || words == nullptr)
        return KB_ERR_BAD_UDB;
    // A block saved and lent again steers every walk and move: its counts
    // must agree with what it holds before anything is read or written.
    uint8_t* data = static_cast<uint8_t*>(block.data);
    if (!words_are_whole(words, reinterpret_cast<const uint16_t*>(data + words->offset)) ||
        (links != nullptr && !links_are_whole(links, data + links->offset)))
        return KB_ERR_BAD_UDB;
    // Set before the size is compared, because ftc_udb_expand_internal works through these
    // pointers; if it refuses, detach takes them back.
    task->udb_header = header;
    task->udb_word_table = words;
    task->udb_words = reinterpret_cast<uint16_t*>(data + words->offset);
    task->udb_link_table = links;
    task->udb_links = links != nullptr ? reinterpret_cast<uint16_t*>(data + links->offset) : nullptr;
    if (block.size > header->size && ftc_udb_expand_internal(task, &block) != KB_OK) {
        detach(task);
        return KB_ERR_BAD_UDB;
    }
    // Comes last, so the hooks are handed over only for a block whose tables were checked and laid
    // out to its full size.
    ft_task_attach_udb(task->header, {.commit = ftc_udb_commit_direct,
                                      .remove = ftc_udb_delete_direct,
                                      .reset = ftc_udb_reset,
                                      .sync = ftc_udb_sync,
                                      .use_rate = ftc_udb_use_rate,
                                      .expand = ftc_udb_expand});
    return KB_OK;
}
