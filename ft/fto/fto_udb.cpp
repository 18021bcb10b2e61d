/*
 * Keeps a user's words in a block of memory handed in by the caller: a header, the alphabets and a
 * packed run of items, latest first. Load, sync, reset and expand all end in fto_udb_load, which
 * checks the image, or lays out an empty one, before attaching the UDB functions to the task.
 * Commit and delete find an item by its letters and case mask and rewrite the run in place, so a
 * byte offset, even one inside a candidate id, holds only until the next change. Queries score the
 * items through task->match and append the hits as candidates.
 */
#include "ft/fto/fto_udb.h"

#include "ft/fto/fto_ldb.h"
#include "ft/fto/fto_query.h"
#include "ft/ft_wcs.h"

#include <cstring>

namespace {

// An item is one byte with the length and the new-word flag, one byte with the level, then a byte
// per letter holding its index in udb_lower and an upper-case bit. "The" therefore takes 5 bytes.
uint32_t item_length(const uint8_t* item)
{
    return item[0] & FTO_UDB_LENGTH_MASK;
}

uint32_t item_size(const uint8_t* item)
{
    return item_length(item) + 2;
}

void clear_udb(fto_task* task)
{
    task->udb_header = nullptr;
    task->udb_lower_table = nullptr;
    task->udb_lower = nullptr;
    task->udb_upper_table = nullptr;
    task->udb_upper = nullptr;
    task->udb_word_table = nullptr;
    task->udb_words = nullptr;
}

// Steps 4 and 5 of the attach: the tables of the image in the block.
int read_tables(fto_task* task, const kb_db_info& block)
{
    // Needed when the tables are read a second time after a rebuild: keep refuses a table whose
    // pointer is already set.
    clear_udb(task);
    ft_data_header* header = static_cast<ft_data_header*>(block.data);
    uint8_t* base = static_cast<uint8_t*>(block.data);
    uint32_t language = static_cast<uint32_t>(task->header.load_info.language);
    // Each table once, in any order: a second one of a kind is a damaged
    // label, and keeping either would leave the other's data unread, or the
    // block laid anew over the words when the one kept is no alphabet of ours.
    auto keep = [&](ft_table_header* t) {
        if (t->type == FT_TABLE_ALPHABET && t->mode == FTO_MODE_LOWER_ALPHABET && task->udb_lower_table == nullptr) {
            task->udb_lower_table = t;
            task->udb_lower = reinterpret_cast<uint16_t*>(base + t->offset);
        } else if (t->type == FT_TABLE_ALPHABET && t->mode == FTO_MODE_UPPER_ALPHABET &&
                   task->udb_upper_table == nullptr) {
            task->udb_upper_table = t;
            task->udb_upper = reinterpret_cast<uint16_t*>(base + t->offset);
        } else if (t->type == FTO_TABLE_UDB_WORDS && task->udb_word_table == nullptr) {
            task->udb_word_table = t;
            task->udb_words = base + t->offset;
        } else {
            return false;
        }
        return true;
    };
    if (ft_udb_read_tables(header, block, language, keep) != KB_OK)
        return KB_ERR_BAD_UDB;
    task->udb_header = header;
    // The lower alphabet and the word table are required, the upper alphabet is optional. One that
    // is present must have as many entries as the lower.
    if (task->udb_lower == nullptr || task->udb_words == nullptr || !ft_valid_alphabet(task->udb_lower_table, task->udb_lower))
        return KB_ERR_BAD_UDB;
    if (task->udb_upper != nullptr && (task->udb_upper_table->count != task->udb_lower_table->count ||
                                       !ft_valid_alphabet(task->udb_upper_table, task->udb_upper)))
        return KB_ERR_BAD_UDB;
    return KB_OK;
}

// A saved word table is read back only when its items lie exactly where its
// header says: insert and delete move bytes by those figures, and the table
// grows at the image's end.
bool word_table_fits(const fto_task* task)
{
    const ft_table_header* t = task->udb_word_table;
    // The sum is taken in 64 bits so that a huge offset cannot wrap round to the right size.
    if (t->used > t->length || static_cast<uint64_t>(t->offset) + t->length != task->udb_header->size)
        return false;
    // An index must stay below count - 1, so the alphabet's last entry is not accepted as a
    // letter.
    uint32_t letters = task->udb_lower_table->count - 1;
    uint32_t at = 0;
    for (uint32_t i = 0; i < t->count; ++i) {
        // at never passes used, so the unsigned subtraction cannot wrap. The two length bytes are
        // proved to be inside the table before the length is read, and the whole item before its
        // letters are.
        if (t->used - at < 2)
            return false;
        const uint8_t* item = task->udb_words + at;
        uint32_t L = item_length(item);
        if (L < FTO_MIN_WORD || L > FTO_MAX_WORD || t->used - at < L + 2)
            return false;
        for (uint32_t j = 0; j < L; ++j)
            if ((item[2 + j] & FTO_UDB_INDEX_MASK) >= letters)
                return false;
        at += L + 2;
    }
    // Bytes left over after the last item mean that count and used disagree, and the table is
    // refused.
    return at == t->used;
}

bool alphabets_match(const fto_task* task)
{
    // Items hold indexes and not letters, so under another alphabet they would spell other words.
    // A block without an upper alphabet is judged by the lower one alone.
    if (ft_wcscmp(task->udb_lower, task->lower) != 0)
        return false;
    return task->udb_upper == nullptr || ft_wcscmp(task->udb_upper, task->upper) == 0;
}

// The lower-case copy of a word a caller commits or deletes: 2..31 letters of
// the alphabets; false when it is none.
bool lower_copy(const fto_task* task, const uint16_t* word, uint16_t* copy)
{
    if (word == nullptr)
        return false;
    uint32_t length = 0;
    // The length is bounded before the copy, so the word and its closing zero fit the
    // KBO_WORD_UNITS buffers the callers pass.
    while (length < KBO_WORD_UNITS && word[length] != 0)
        ++length;
    if (length < FTO_MIN_WORD || length > FTO_MAX_WORD)
        return false;
    std::memcpy(copy, word, sizeof(uint16_t) * length);
    copy[length] = 0;
    if (task->udb_upper != nullptr) {
        // The word is raised as a whole and then lowered, with a check after each step, so its
        // letters must be found in both alphabets: "The" goes by way of "THE" to "the".
        if (!fto_to_upper_str_n(copy, 0, task->udb_lower, task->udb_upper, 0) ||
            !fto_is_upper_str_n(copy, 0, task->udb_upper))
            return false;
        if (!fto_to_lower_str_n(copy, 0, task->lower, task->upper, 0) ||
            !fto_is_lower_str_n(copy, 0, task->udb_lower))
            return false;
    } else if (!fto_is_lower_str_n(copy, 0, task->udb_lower)) {
        // Without an upper alphabet there is no case to fold, and a word with capitals is refused.
        return false;
    }
    return true;
}

// The instance and the lower-case copy of the word of a commit or delete:
// KB_OK, KB_ERR_BAD_HANDLE, or KB_ERR_BAD_ARG when the word is none.
int word_request(kb_handle handle, const uint16_t* word, fto_task** task, uint16_t* lower)
{
    *task = fto_task_of(handle);
    if (*task == nullptr)
        return KB_ERR_BAD_HANDLE;
    return lower_copy(*task, word, lower) ? KB_OK : KB_ERR_BAD_ARG;
}

// An item's word in lower case, its case mask and flag.
int decode_item(const fto_task* task, const uint8_t* item, uint16_t* word, uint32_t* cases)
{
    uint32_t L = item_length(item);
    *cases = 0;
    // Bit j of the mask belongs to letter j: "The" gives 1 and "McDo" gives 5. The longest word
    // has 31 letters, so the mask fits 32 bits.
    for (uint32_t j = 0; j < L; ++j) {
        word[j] = task->udb_lower[item[2 + j] & FTO_UDB_INDEX_MASK];
        if (item[2 + j] & FTO_UDB_UPPER_CASE)
            *cases |= 1u << j;
    }
    word[L] = 0;
    return static_cast<int>(L);
}

// Re-writes the item at offset at the front with another level.
int move_to_front(fto_task* task, uint32_t offset, uint32_t level)
{
    // The item is read out in full before the delete, which moves later items over its bytes. The
    // insert that follows has room without dropping others, because the delete has just freed the
    // same size.
    const uint8_t* item = task->udb_words + offset;
    uint16_t word[KBO_WORD_UNITS];
    uint32_t cases = 0;
    decode_item(task, item, word, &cases);
    int new_word = (item[0] & FTO_UDB_NEW_WORD) != 0;
    fto_udb_delete_item(task, offset);
    return fto_udb_insert_item(task, new_word, word, level, cases);
}

int attach(kb_handle handle, const kb_db_info* info)
{
    fto_task* task = fto_task_of(handle);
    // The old pointers and the ready mark go before the new record is stored, so a load that fails
    // does not leave the task working on the former block.
    clear_udb(task);
    task->header.udb_ready = 0;
    task->header.load_info.udb = *info;
    return fto_udb_load(task, &task->header.load_info);
}

}  // namespace

int fto_udb_reinit(fto_task* task, const kb_db_info* info)
{
    // Lays out an empty UDB: header, three table headers, the main dictionary's two alphabets, and
    // a word table that takes the rest of the block. Words held there before are lost, since the
    // new table starts with count and used at 0.
    const ft_table_header& lower = *task->lower_table;
    const ft_table_header& upper = *task->upper_table;
    uint64_t words_at = uint64_t{FTO_UDB_DATA_AT} + lower.length + upper.length;
    // Checked before anything is written: a main alphabet table may be long.
    if (words_at >= info->size)
        return KB_ERR_BAD_UDB;
    uint8_t* block = static_cast<uint8_t*>(info->data);
    const uint8_t* ldb = static_cast<const uint8_t*>(task->header.load_info.ldb.data);

    ft_data_header header;
    std::memset(&header, 0, sizeof(header));
    std::memcpy(header.magic, "FTD", 4);
    header.size = info->size;
    header.language = static_cast<uint32_t>(task->header.load_info.language);
    header.kind = FT_KIND_UDB;
    header.table_count = 3;
    std::memcpy(header.description, FTO_UDB_DESCRIPTION, sizeof(FTO_UDB_DESCRIPTION));
    std::memcpy(block, &header, sizeof(header));

    // Type, mode, count and length of the alphabets carry over from the main dictionary; their
    // offsets alone differ in this image.
    ft_table_header tables[3] = {lower, upper, {}};
    tables[0].offset = FTO_UDB_DATA_AT;
    tables[1].offset = FTO_UDB_DATA_AT + lower.length;
    tables[2].type = FTO_TABLE_UDB_WORDS;
    tables[2].offset = static_cast<uint32_t>(words_at);
    tables[2].length = info->size - static_cast<uint32_t>(words_at);
    std::memcpy(block + FTO_UDB_LOWER_HEADER_AT, tables, sizeof(tables));
    std::memcpy(block + tables[0].offset, ldb + lower.offset, lower.length);
    std::memcpy(block + tables[1].offset, ldb + upper.offset, upper.length);
    return KB_OK;
}

int fto_udb_expand_internal(fto_task* task, const kb_db_info* info)
{
    // The word table is the last thing in the image, so the added bytes are its own: growing from
    // 4096 to 8192 gives it 4096 more. The header still has to hold the old size here, which is
    // why it is updated second.
    task->udb_word_table->length += info->size - task->udb_header->size;
    task->udb_header->size = info->size;
    return KB_OK;
}

int fto_udb_load(fto_task* task, const kb_load_info* load_info)
{
    const kb_db_info& block = load_info->udb;
    // Having no block is not an error; the task then runs without a UDB.
    if (block.data == nullptr || block.size == 0)
        return KB_OK;
    uint32_t language = static_cast<uint32_t>(load_info->language);
    if (ft_udb_open(task, block, language, FTO_UDB_MIN_SIZE, 0, fto_udb_reinit, &task->udb_header) != KB_OK)
        return KB_ERR_BAD_UDB;
    int code = read_tables(task, block);
    // Words indexed by other alphabets cannot be kept, so the block is laid out empty and its
    // tables are read again.
    if (code == KB_OK && !alphabets_match(task)) {
        if (fto_udb_reinit(task, &block) != KB_OK)
            return KB_ERR_BAD_UDB;
        code = read_tables(task, block);
    }
    if (code == KB_OK && !word_table_fits(task))
        code = KB_ERR_BAD_UDB;
    if (code != KB_OK) {
        // No pointer into a refused block may stay behind.
        clear_udb(task);
        return code;
    }
    // Growing waits until word_table_fits has shown that the table ends where the image ends;
    // otherwise the added length would cover the wrong bytes.
    if (block.size > task->udb_header->size)
        fto_udb_expand_internal(task, &block);

    ft_task_attach_udb(task->header, {.commit = fto_udb_commit,
                                      .remove = fto_udb_delete,
                                      .reset = fto_udb_reset,
                                      .sync = fto_udb_sync,
                                      .use_rate = fto_udb_use_rate,
                                      .expand = fto_udb_expand});
    return KB_OK;
}

int fto_udb_find(const fto_task* task, const uint16_t* word, uint32_t cases, uint8_t* flag_out)
{
    // Walks the run from the front by item sizes and returns a byte offset, or -1. The word must
    // be in lower case, and its capitals are given by the mask: "the" with mask 0 and "The" with
    // mask 1 are separate items.
    const ft_table_header* t = task->udb_word_table;
    uint32_t length = ft_wcslen(word);
    uint32_t at = 0;
    for (uint32_t i = 0; i < t->count && at < t->used; ++i) {
        const uint8_t* item = task->udb_words + at;
        uint32_t L = item_length(item);
        if (L == length) {
            uint32_t j = 0;
            uint32_t mask = 0;
            for (; j < L && task->udb_lower[item[2 + j] & FTO_UDB_INDEX_MASK] == word[j]; ++j)
                if (item[2 + j] & FTO_UDB_UPPER_CASE)
                    mask |= 1u << j;
            // The mask is complete only if the loop got through all the letters.
            if (j == L && mask == cases) {
                if (flag_out != nullptr)
                    *flag_out = item[0] & FTO_UDB_NEW_WORD;
                return static_cast<int>(at);
            }
        }
        at += L + 2;
    }
    return -1;
}

int fto_udb_insert_item(fto_task* task, int new_word, const uint16_t* word, uint32_t freq_level, uint32_t cases)
{
    // The new item goes to the front, which keeps the run ordered from latest to oldest. The
    // letters must be in udb_lower, because the index is masked to its bits without a check. The
    // answer is 0 when the table could not hold the item even if empty.
    ft_table_header* t = task->udb_word_table;
    uint32_t L = ft_wcslen(word);
    uint32_t size = L + 2;
    if (size > t->length)
        return 0;
    if (t->count == 0) {
        t->used = size;
        t->count = 1;
    } else {
        if (t->used + size > t->length) {
            // The oldest items make room.
            uint32_t kept = 0;
            uint32_t kept_count = 0;
            // Keeps items from the front as long as the new one still fits behind them. With a
            // length of 20, items of 7, 7 and 5 bytes and a new one of 5, the first two stay (14 +
            // 5 = 19) and the last is dropped.
            while (kept_count < t->count && kept + item_size(task->udb_words + kept) + size <= t->length) {
                kept += item_size(task->udb_words + kept);
                ++kept_count;
            }
            t->used = kept;
            t->count = kept_count;
        }
        // Source and target overlap, hence memmove. Offsets taken before this point no longer name
        // the same items.
        std::memmove(task->udb_words + size, task->udb_words, t->used);
        t->used += size;
        t->count += 1;
    }
    uint8_t* item = task->udb_words;
    item[0] = static_cast<uint8_t>(L | (new_word ? FTO_UDB_NEW_WORD : 0));
    item[1] = static_cast<uint8_t>(freq_level);
    for (uint32_t j = 0; j < L; ++j) {
        int index = fto_index_of(task->udb_lower, word[j]);
        item[2 + j] = static_cast<uint8_t>((index & FTO_UDB_INDEX_MASK) | ((cases >> j) & 1 ? FTO_UDB_UPPER_CASE : 0));
    }
    return 1;
}

int fto_udb_delete_item(fto_task* task, uint32_t offset)
{
    // Closes the gap by moving the later items down. The offset must be the start of an item,
    // since the size is read from that byte.
    ft_table_header* t = task->udb_word_table;
    uint32_t size = item_size(task->udb_words + offset);
    std::memmove(task->udb_words + offset, task->udb_words + offset + size, t->used - offset - size);
    t->count -= 1;
    t->used -= size;
    return 1;
}

int fto_udb_inc_freq(fto_task* task, uint32_t offset)
{
    // Raising a level also makes the word the latest, and so the last to be dropped when room runs
    // short. At KBO_UDB_MAX_LEVEL the level stays but the item still moves.
    uint32_t level = task->udb_words[offset + 1];
    return move_to_front(task, offset, level <= KBO_UDB_MAX_LEVEL - 1 ? level + 1 : level);
}

int fto_udb_set_freq(fto_task* task, uint32_t offset, uint32_t value)
{
    return move_to_front(task, offset, value < KBO_UDB_MAX_LEVEL ? value : KBO_UDB_MAX_LEVEL);
}

uint32_t fto_udb_get_cases(const uint16_t* lower_word, const uint16_t* typed_word)
{
    // Expects the typed word and its lower-case copy, letter for letter, and marks the places
    // where they differ.
    uint32_t cases = 0;
    for (uint32_t i = 0; lower_word[i] != 0 && i < FTO_MAX_WORD; ++i)
        if (lower_word[i] != typed_word[i])
            cases |= 1u << i;
    return cases;
}

int fto_udb_get_cand(const fto_task* task, uint32_t mode, uint16_t* out, uint32_t offset)
{
    const uint8_t* item = task->udb_words + offset;
    uint32_t cases = 0;
    int L = decode_item(task, item, out, &cases);
    // In other modes the word stays in lower case. So does a letter for which no upper form is
    // found.
    if ((mode == KBO_MODE_AS_STORED || mode == KBO_MODE_CAPITAL) && cases != 0 && task->udb_upper != nullptr)
        for (int j = 0; j < L; ++j)
            if (cases & (1u << j)) {
                uint16_t upper = fto_to_upper(out[j], task->udb_lower, task->udb_upper, 1);
                if (upper != 0)
                    out[j] = upper;
            }
    return KB_OK;
}

void fto_udb_query(fto_task* task, const kbo_query_info* query)
{
    if (!task->header.udb_ready || task->udb_words == nullptr)
        return;
    const ft_table_header* t = task->udb_word_table;
    // Without this setting, stored dictionary words are passed over and new words alone are
    // offered from here.
    const bool dictionary_words = (task->header.config & KBO_CONFIG_UDB_WORDS) != 0;
    uint16_t word[KBO_WORD_UNITS];
    uint16_t scratch[KBO_WORD_UNITS];
    uint32_t at = 0;
    for (uint32_t i = 0; i < t->count && at < t->used; ++i) {
        const uint8_t* item = task->udb_words + at;
        uint32_t offset = at;
        int L = static_cast<int>(item_length(item));
        // The step to the next item comes before the tests below, so that each continue goes on
        // from the right place; offset keeps this item's start for the candidate id.
        at += L + 2;
        if (L < task->min_len || L > task->max_len)
            continue;
        const bool new_word = (item[0] & FTO_UDB_NEW_WORD) != 0;
        if (!dictionary_words && !new_word)
            continue;
        uint32_t cases = 0;
        decode_item(task, item, word, &cases);
        uint32_t level = item[1];
        // This score with frequency 0 spares the dictionary search for words that are rejected.
        // For a new word it is also the final score, as there is no dictionary frequency to add.
        uint32_t score = task->match(task, word, L, 0, level);
        if (score == 0)
            continue;
        if (new_word) {
            fto_append_cand(task, word, score, FTO_SOURCE_UDB_NEW, offset);
            continue;
        }
        // A stored dictionary word that the main dictionary does not hold is left out. One that is
        // found is scored again with its frequency and listed under its dictionary address, not
        // its item offset.
        int address = fto_ldb_find(task, word, cases);
        if (address < 0)
            continue;
        uint32_t freq = 0;
        // Called for the frequency; the word it writes to scratch is not used.
        fto_ldb_get_cand(task, KBO_MODE_DECODED, scratch, static_cast<uint32_t>(address), &freq);
        score = task->match(task, word, L, freq, level);
        if (score != 0)
            fto_append_cand(task, word, score, FTO_SOURCE_UDB_LDB, static_cast<uint32_t>(address));
    }
}

int fto_udb_commit(kb_handle handle, const uint16_t* word, uint32_t flags)
{
    fto_task* task = nullptr;
    uint16_t lower[KBO_WORD_UNITS];
    if (const int r = word_request(handle, word, &task, lower); r != KB_OK)
        return r;
    uint32_t cases = fto_udb_get_cases(lower, word);
    const uint32_t given_level = flags >> KBO_UDB_LEVEL_SHIFT;
    const bool sets_level = (flags & (KBO_UDB_SET_LEVEL_LDB | KBO_UDB_SET_LEVEL_NEW)) != 0;

    uint8_t flag = 0;
    int offset = fto_udb_find(task, lower, cases, &flag);
    if (offset >= 0) {
        int answer = (flags & KBO_UDB_ANSWER_PRESENT) ? 1 : 0;
        // For a word already stored, raising comes before setting a level, and each raise flag
        // acts on its own kind of item. A stored new word sent with KBO_UDB_STORE_NEW_WORD and no
        // matching raise flag is left as it is and answered with KB_ERR_IN_UDB.
        if ((flag && (flags & KBO_UDB_RAISE_NEW_WORD)) || (!flag && (flags & KBO_UDB_RAISE_LDB_WORD))) {
            if (!fto_udb_inc_freq(task, static_cast<uint32_t>(offset)))
                return KB_ERR_FAIL;
        } else if (flag && (flags & KBO_UDB_STORE_NEW_WORD)) {
            return KB_ERR_IN_UDB;
        } else if (sets_level && !fto_udb_set_freq(task, static_cast<uint32_t>(offset), given_level)) {
            return KB_ERR_FAIL;
        }
        return answer;
    }

    int address = fto_ldb_find(task, lower, cases);
    bool in_ldb = address >= 0;
    // A request to set a level stores the word whatever the two store flags say.
    bool store = (in_ldb && (flags & KBO_UDB_STORE_LDB_WORD)) || (!in_ldb && (flags & KBO_UDB_STORE_NEW_WORD)) ||
                 sets_level;
    // Storing nothing is reported as an error just when the caller asked for a new word and the
    // main dictionary already has it.
    if (!store)
        return in_ldb && (flags & KBO_UDB_STORE_NEW_WORD) ? KB_ERR_IN_LDB : KB_OK;

    int new_word = !in_ldb;
    uint32_t level = !in_ldb && (flags & KBO_UDB_NEW_AT_LEVEL_4) ? 4 : 0;
    // An explicit level replaces the starting level of 0 or 4, and the flag then decides the kind
    // of item in place of the look-up.
    if (sets_level) {
        level = given_level < KBO_UDB_MAX_LEVEL ? given_level : KBO_UDB_MAX_LEVEL;
        new_word = (flags & KBO_UDB_SET_LEVEL_LDB) == 0;
    }
    // A dictionary word keeps its own mask, so that later look-ups of the
    // word find the item again.
    uint32_t item_cases = cases;
    if (!in_ldb && task->udb_upper != nullptr) {
        item_cases = 0;
        // A letter found in both alphabets counts as lower case.
        for (uint32_t i = 0; word[i] != 0; ++i)
            if (fto_is_upper(word[i], task->udb_upper) && !fto_is_lower(word[i], task->udb_lower))
                item_cases |= 1u << i;
    }
    if (!fto_udb_insert_item(task, new_word, lower, level, item_cases))
        return KB_ERR_FAIL;
    return KB_OK;
}

int fto_udb_delete(kb_handle handle, const uint16_t* word)
{
    fto_task* task = nullptr;
    uint16_t lower[KBO_WORD_UNITS];
    if (const int r = word_request(handle, word, &task, lower); r != KB_OK)
        return r;
    // Capitals must match too: deleting "the" leaves "The" in place.
    int offset = fto_udb_find(task, lower, fto_udb_get_cases(lower, word), nullptr);
    if (offset < 0)
        return KB_ERR_FAIL;
    fto_udb_delete_item(task, static_cast<uint32_t>(offset));
    return KB_OK;
}

int fto_udb_sync(kb_handle handle, const kb_db_info* info)
{
    if (info == nullptr)
        return KB_ERR_BAD_ARG;
    // A record with null data or size 0 detaches the current UDB and still answers KB_OK.
    return attach(handle, info);
}

int fto_udb_reset(kb_handle handle)
{
    fto_task* task = fto_task_of(handle);
    kb_db_info block = task->header.load_info.udb;
    // Wipes header, alphabets and words alike; the block is then loaded again at the same address
    // and size.
    std::memset(block.data, 0, block.size);
    return attach(handle, &block);
}

int fto_udb_expand(kb_handle handle, const kb_db_info* info)
{
    fto_task* task = fto_task_of(handle);
    if (info == nullptr || info->data == nullptr)
        return KB_ERR_BAD_ARG;
    // The new block must be larger than the present image.
    if (task->udb_header->size >= info->size)
        return KB_ERR_BAD_ARG;
    const kb_db_info& current = task->header.load_info.udb;
    uint32_t bytes = current.size < info->size ? current.size : info->size;
    // The blocks may overlap, as when one has grown in place, hence memmove. It has to precede
    // attach, which overwrites the record that current refers to. The copied header still gives
    // the old size, and from that fto_udb_load sees that the word table must grow.
    std::memmove(info->data, current.data, bytes);
    return attach(handle, info);
}

int fto_udb_use_rate(kb_handle handle)
{
    const fto_task* task = fto_task_of(handle);
    // Counts the word table by its used bytes, so an empty UDB still shows the share of its
    // headers and alphabets. The 64-bit sum leaves room for the factor 100, and the result is
    // rounded down: 300 bytes of 4096 give 7.
    uint64_t bytes = 68 + uint64_t{28} * task->udb_header->table_count + task->udb_lower_table->length +
                     (task->udb_upper_table != nullptr ? task->udb_upper_table->length : 0) +
                     task->udb_word_table->used;
    return static_cast<int>(bytes * 100 / task->udb_header->size);
}

int iKBO_udb_iterate(kb_handle handle, int (*callback)(const kbo_udb_word_info* word))
{
    const fto_task* task = fto_instance_of(handle);
    if (task == nullptr)
        return KB_ERR_BAD_HANDLE;
    if (!task->header.loaded)
        return KB_ERR_NOT_LOADED;
    if (!task->header.udb_ready)
        return KB_ERR_NO_UDB;
    if (callback == nullptr)
        return 0;
    const ft_table_header* t = task->udb_word_table;
    int handed = 0;
    uint32_t at = 0;
    // Hands out the words from latest to oldest. The callback must not commit or delete words,
    // because the walk continues from a byte offset that such a change would shift.
    for (uint32_t i = 0; i < t->count && at < t->used; ++i) {
        const uint8_t* item = task->udb_words + at;
        kbo_udb_word_info info;
        std::memset(&info, 0, sizeof(info));
        info.new_word = item[0] & FTO_UDB_NEW_WORD;
        info.length = static_cast<uint8_t>(item_length(item));
        info.freq_level = item[1];
        fto_udb_get_cand(task, KBO_MODE_AS_STORED, info.word, at);
        at += item_size(item);
        // Counted before the call, so the word at which the callback stops is included.
        ++handed;
        if (callback(&info) == 0)
            break;
    }
    return handed;
}
