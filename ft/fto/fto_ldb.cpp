/*
 * Loads a packed word list for an alphabet with paired lower and upper letters, and finds and
 * decodes its words. fto_load checks the image and keeps pointers into it, so the image must
 * outlive the task. The words form one bit stream, grouped into buckets by their first two
 * letters; the index gives each bucket's range, and a record stores the letters from the third on.
 * fto_ldb_iter turns two input units into buckets and passes each decoded word with its bit
 * address to a callback. From such an address fto_ldb_get_cand decodes the word again.
 */
#include "ft/fto/fto_ldb.h"

#include "ft/fto/fto_task.h"
#include "ft/fto/fto_udb.h"
#include "ft/ft_mem.h"
#include "ft/ft_search.h"
#include "ft/ft_wcs.h"

#include <cstring>

namespace {

// One unit is held back for the terminator that fto_punctuation_append writes after the last
// symbol.
constexpr int kSymbolCapacity = FTO_SYMBOL_LIST - 1;

// Reads n bits, lowest bit first, and moves the reader on; on failure the position stays. n must
// be below 32, or the mask shift would be undefined.
bool read_bits(fto_bit_reader* r, int n, uint32_t* value)
{
    // The position is compared first because the subtraction is unsigned and would wrap to a huge
    // remainder.
    if (r->pos > r->end || r->end - r->pos < static_cast<uint32_t>(n))
        return false;
    // A field of no bits can stand right at the end of the stream, where there is no word left to
    // load.
    if (n == 0) {
        *value = 0;
        return true;
    }
    // At position 60 a field of 8 bits starts in word 1 at shift 28: its low 4 bits come from
    // there and its high 4 from the bottom of word 2.
    uint32_t word = r->pos >> 5;
    uint32_t shift = r->pos & 31;
    uint64_t bits = r->stream[word] >> shift;
    // The field's last bit lies below `end`, so the next word exists when the field straddles.
    if (shift + n > 32)
        bits |= static_cast<uint64_t>(r->stream[word + 1]) << (32 - shift);
    *value = static_cast<uint32_t>(bits) & ((1u << n) - 1);
    r->pos += n;
    return true;
}

bool skip_bits(fto_bit_reader* r, uint32_t n)
{
    if (r->pos > r->end || r->end - r->pos < n)
        return false;
    r->pos += n;
    return true;
}

// n bits (below 32) at pos, where the caller knows the stream to go on for
// 64 bits more: both words are read, whether the field straddles or not.
inline uint32_t peek_bits(const uint32_t* stream, uint32_t pos, uint32_t n)
{
    const uint32_t* at = stream + (pos >> 5);
    // The two words are joined with the earlier one lowest. The shift is at most 31 and n at most
    // 31, so the field lies within the 64 bits.
    uint64_t bits = (at[0] | static_cast<uint64_t>(at[1]) << 32) >> (pos & 31);
    return static_cast<uint32_t>(bits) & ((1u << n) - 1);
}

// One record, each field checked against the end.
int decompress_checked(const uint16_t* lower, int symbol_count, fto_bit_reader* reader, uint16_t* out, int min_len,
                       int max_len, uint32_t* freq, int symbol_bits, int has_cases, uint32_t* cases)
{
    // A record is the length, the frequency, L - 2 letter codes and, if the list has cases, a flag
    // bit that may be followed by L case bits. Answers L, 0 for a word passed over because of its
    // length, or -1 for a broken record. out[0] and out[1] are left to the caller.
    uint32_t length = 0;
    if (!read_bits(reader, FTO_LENGTH_BITS, &length) || length < FTO_MIN_WORD)
        return -1;
    int L = static_cast<int>(length);
    // A word of unwanted length is still stepped over exactly, as the next record starts right
    // behind it. With 5-bit codes and L = 6 the letters take 4 * 5 = 20 bits. The case flag must
    // be read even so, because it decides whether L more bits follow.
    if (L < min_len || L > max_len) {
        uint32_t flag = 0;
        if (!skip_bits(reader, FTO_FREQ_BITS + static_cast<uint32_t>(L - 2) * symbol_bits))
            return -1;
        if (has_cases && (!read_bits(reader, 1, &flag) || (flag && !skip_bits(reader, length))))
            return -1;
        return 0;
    }
    if (!read_bits(reader, FTO_FREQ_BITS, freq))
        return -1;
    for (int i = 2; i < L; ++i) {
        uint32_t symbol = 0;
        // The code width can express more values than there are letters: 26 letters take 5 bits,
        // and codes 26 to 31 must not index the alphabet.
        if (!read_bits(reader, symbol_bits, &symbol) || symbol >= static_cast<uint32_t>(symbol_count))
            return -1;
        out[i] = lower[symbol];
    }
    out[L] = 0;
    if (has_cases) {
        uint32_t flag = 0;
        // cases is written just when the flag is set, so the caller has to zero it before each
        // record.
        if (!read_bits(reader, 1, &flag) || (flag && !read_bits(reader, L, cases)))
            return -1;
    }
    return L;
}

// The bucket index must rise through the stream: the decoder trusts it for
// where records may lie.
bool index_fits(const fto_task* task, uint32_t n)
{
    const ft_table_header* t = task->index_table;
    // One start for each pair of letters plus a closing entry: 26 letters need 677. The 64-bit
    // product cannot wrap and let a short table through.
    uint64_t entries = static_cast<uint64_t>(n) * n + 1;
    if (t->count != entries || t->length / 4 < entries)
        return false;
    // Without a words table the stream has no bits, so just an index of zeros passes.
    uint64_t stream_bits = task->words_table != nullptr ? uint64_t{task->words_table->length} * 8 : 0;
    // Equal neighbours are allowed and mean an empty bucket.
    for (uint64_t k = 0; k + 1 < entries; ++k)
        if (task->index[k] > task->index[k + 1])
            return false;
    // As the entries do not fall, checking the last one bounds them all.
    uint32_t last = task->index[entries - 1];
    return last <= stream_bits && last <= FTO_MAX_STREAM_BITS;
}

// Steps 3 to 8 of the load: the tables; KB_OK or KB_ERR_BAD_LDB.
int load_tables(fto_task* task, const kb_db_info& ldb)
{
    const ft_data_header* header = task->ldb_header;
    const uint8_t* base = static_cast<const uint8_t*>(ldb.data);
    uint32_t language = static_cast<uint32_t>(task->header.load_info.language);
    for (uint32_t i = 0; i < header->table_count; ++i) {
        const ft_table_header* t = ft_table_at(header, i);
        // The header is checked before its offset is used to form the data pointer.
        if (!ft_valid_table_header(t, ldb.data, ldb.size, language))
            return KB_ERR_BAD_LDB;
        const uint8_t* data = base + t->offset;
        // The tables may come in any order, so checks that need two of them wait until the loop
        // ends. Of two tables of the same kind the later one is used, and a kind not listed here
        // refuses the whole image.
        switch (t->type) {
        case FT_TABLE_ALPHABET:
            if (t->mode == FTO_MODE_LOWER_ALPHABET) {
                task->lower_table = t;
                task->lower = reinterpret_cast<const uint16_t*>(data);
            } else if (t->mode == FTO_MODE_UPPER_ALPHABET) {
                task->upper_table = t;
                task->upper = reinterpret_cast<const uint16_t*>(data);
            } else {
                return KB_ERR_BAD_LDB;
            }
            break;
        case FT_TABLE_KEYMAP:
            task->keymap_table = t;
            task->keymap_image = data;
            break;
        case FTO_TABLE_WORDS:
            task->words_table = t;
            task->words = reinterpret_cast<const uint32_t*>(data);
            break;
        case FTO_TABLE_INDEX:
            task->index_table = t;
            task->index = reinterpret_cast<const uint32_t*>(data);
            break;
        case FTO_TABLE_PUNCT:
            task->punct_table = t;
            task->punct = reinterpret_cast<const uint16_t*>(data);
            break;
        default:
            return KB_ERR_BAD_LDB;
        }
    }

    // Case conversion takes the letter at the same position in the other alphabet, so both must be
    // present and equally long.
    if (task->lower == nullptr || task->upper == nullptr || task->lower_table->count != task->upper_table->count)
        return KB_ERR_BAD_LDB;
    if (!ft_valid_alphabet(task->lower_table, task->lower) || !ft_valid_alphabet(task->upper_table, task->upper))
        return KB_ERR_BAD_LDB;
    if (task->punct != nullptr) {
        if (!ft_valid_alphabet(task->punct_table, task->punct))
            return KB_ERR_BAD_LDB;
        // The count includes the terminator.
        task->punct_len = static_cast<int>(task->punct_table->count - 1);
    }
    // The index can be checked just now, since its expected size follows from the number of
    // letters.
    uint32_t n = task->lower_table->count - 1;
    if (task->index != nullptr && !index_fits(task, n))
        return KB_ERR_BAD_LDB;
    if (task->keymap_table != nullptr) {
        // The keymap is built against the lower alphabet, so that has to be checked first.
        if (task->keymap_table->count > KB_KEYMAP_MAX_KEYS ||
            !ft_ldb_load_keymap(&task->keymap, task->keymap_table, task->keymap_image, task->lower))
            return KB_ERR_BAD_LDB;
        task->keymap_loaded = 1;
    }
    task->symbol_bits = fto_get_symbol_bit_size(task);
    if (task->words_table != nullptr)
        task->has_cases = (task->words_table->aux & FTO_WORDS_HAVE_CASES) != 0;
    return KB_OK;
}

// Answers the key's symbols in the keymap pool, or null. *primary is written just on success, so a
// default set by the caller survives a miss. The list may run up to the pool's end, which the
// reader of it must watch.
const uint16_t* key_symbols(const fto_task* task, uint16_t key, int* primary)
{
    if (!task->keymap_loaded || key < KB_KEY_FIRST || key > KB_KEY_LAST)
        return nullptr;
    int k = key - KB_KEY_FIRST;
    int position = task->keymap.slots[k];
    // Slot value 0 means a key without symbols, so no list can start at pool unit 0.
    if (position == 0 || position >= FT_KEYMAP_POOL_UNITS)
        return nullptr;
    if (primary != nullptr)
        *primary = task->keymap.primary[k];
    return &task->keymap.symbols[position];
}

}  // namespace

// The element is an index entry and bucket[1] the entry after it, so the array must hold one entry
// more than the search is told of. The range excludes its end, so an empty bucket cannot match:
// with entries 0, 40, 40, 95 the address 40 belongs to bucket 2.
int fto_ldb_addr_2_symbols_search(const void* key, const void* element)
{
    uint32_t address = *static_cast<const uint32_t*>(key);
    const uint32_t* bucket = static_cast<const uint32_t*>(element);
    if (address < bucket[0])
        return -1;
    if (address >= bucket[1])
        return 1;
    return 0;
}

namespace {

// The bucket whose range holds the address, -1 when none.
int bucket_of(const fto_task* task, uint32_t address)
{
    // Any bit position inside a bucket is accepted; that a record starts there is not checked.
    if (task->words == nullptr || task->index == nullptr)
        return -1;
    uint32_t n = static_cast<uint32_t>(fto_alphabet_size(task));
    // The search covers n * n entries and leaves out the closing one, which has no successor to
    // compare with.
    const void* found = ft_bsearch(&address, task->index, n * n, sizeof(uint32_t), fto_ldb_addr_2_symbols_search);
    if (found == nullptr)
        return -1;
    return static_cast<int>(static_cast<const uint32_t*>(found) - task->index);
}

}  // namespace

int fto_load(kb_handle* handle, const kb_load_info* info)
{
    fto_task* task = static_cast<fto_task*>(FT_MALLOC(sizeof(fto_task)));
    if (task == nullptr)
        return KB_ERR_NO_MEMORY;
    // Zeroing makes every table that the image lacks read as null, which the other functions test
    // for.
    std::memset(task, 0, sizeof(*task));
    ft_task& t = task->header;
    // The load information is copied, but the buffers it points to are not.
    t.load_info = *info;
    t.op_unload = fto_unload;
    t.op_set_config = fto_set_config;
    t.op_get_keymap = fto_get_keymap;
    t.op_set_keymap = fto_set_keymap;
    t.op_reset_keymap = fto_reset_keymap;
    t.op_custom_match = fto_custom_match;

    int code = KB_OK;
    const kb_db_info& ldb = t.load_info.ldb;
    // The size and pointer are checked before the header is looked at, and the header before
    // load_tables follows its table list.
    if (!ft_valid_db_info(&ldb, 0)) {
        code = KB_ERR_BAD_LDB;
    } else {
        task->ldb_header = static_cast<const ft_data_header*>(ldb.data);
        if (!ft_valid_data_header(task->ldb_header, ldb.size, static_cast<uint32_t>(info->language), FT_KIND_LDB,
                                  FT_ALPHA_LDB_MIN_VERSION))
            code = KB_ERR_BAD_LDB;
    }
    if (code == KB_OK)
        code = load_tables(task, ldb);
    // The user dictionary comes last, so when an earlier step fails there is nothing but the task
    // to release. *handle is written on success alone.
    if (code == KB_OK)
        code = fto_udb_load(task, &t.load_info);
    if (code != KB_OK) {
        FT_FREE(task);
        return code;
    }
    t.config = KBO_CONFIG_UDB_WORDS;
    t.loaded = 1;
    *handle = task;
    return KB_OK;
}

// Releases the task alone; the image that its tables point into stays with whoever supplied it.
// Cursors into the task, such as keymap symbols, end with it.
int fto_unload(kb_handle handle)
{
    fto_task* task = fto_task_of(handle);
    std::memset(task, 0, sizeof(*task));
    FT_FREE(task);
    return KB_OK;
}

// Replaces the whole configuration word, so a caller who wants to change one bit has to pass the
// others too.
int fto_set_config(kb_handle handle, uint32_t config)
{
    ft_task_from_handle(handle)->config = config;
    return KB_OK;
}

int fto_get_keymap(kb_handle handle, int mode, kb_keymap* keymap)
{
    fto_task* task = fto_task_of(handle);
    // A missing keymap is reported before a null argument; mode plays no part.
    if (!task->keymap_loaded)
        return KB_ERR_NO_KEYMAP;
    if (keymap == nullptr)
        return KB_ERR_BAD_ARG;
    ft_ram_keymap_2_keymap(&task->keymap, keymap);
    return KB_OK;
}

int fto_set_keymap(kb_handle handle, int mode, const kb_keymap* keymap)
{
    fto_task* task = fto_task_of(handle);
    if (keymap == nullptr || keymap->count == 0 || keymap->count > KB_KEYMAP_MAX_KEYS)
        return KB_ERR_BAD_ARG;
    // The new keymap is built over the old one, so the mark is cleared first. If the conversion
    // fails the task has no keymap, and input is matched as letters until one is set or
    // fto_reset_keymap restores the image's.
    task->keymap_loaded = 0;
    int code = ft_keymap_2_ram_keymap(keymap, &task->keymap, task->lower);
    if (code == KB_OK)
        task->keymap_loaded = 1;
    return code;
}

// Goes back to the image's keymap. An image without one is no error: the answer is KB_OK and the
// task is left with no keymap.
int fto_reset_keymap(kb_handle handle, int mode)
{
    fto_task* task = fto_task_of(handle);
    std::memset(&task->keymap, 0, sizeof(task->keymap));
    task->keymap_loaded = 0;
    if (task->keymap_table != nullptr) {
        if (!ft_ldb_load_keymap(&task->keymap, task->keymap_table, task->keymap_image, task->lower))
            return KB_ERR_BAD_LDB;
        task->keymap_loaded = 1;
    }
    return KB_OK;
}

int fto_custom_match(kb_handle handle, int a, int b, int c)
{
    return KB_ERR_UNSUPPORTED;
}

// The table's count includes the terminator, hence the minus one. This number is the n in every
// bucket calculation.
int fto_alphabet_size(const fto_task* task)
{
    return task->lower_table != nullptr ? static_cast<int>(task->lower_table->count) - 1 : 0;
}

// Counts the bits of the alphabet size itself, not of its highest code: 26 letters give 5 and 32
// give 6, although codes 0 to 31 would fit in 5. The stream is read with this width, so it must
// agree with how the words were packed.
int fto_get_symbol_bit_size(const fto_task* task)
{
    int bits = 0;
    for (int n = fto_alphabet_size(task); n != 0; n >>= 1)
        ++bits;
    return bits;
}

int fto_get_input_type(const fto_task* task, uint16_t ch)
{
    // Keys are tried before letters, here as in fto_input_2_symbols, so a unit that is both counts
    // as a key.
    if (key_symbols(task, ch, nullptr) != nullptr)
        return FTO_UNIT_KEY;
    if (fto_index_of(task->lower, ch) >= 0 || fto_index_of(task->upper, ch) >= 0)
        return FTO_UNIT_LETTER;
    return FTO_UNIT_NONE;
}

// out needs room for KB_KEY_MAX_SYMBOLS units and a terminator. For a unit that is neither key nor
// letter the answer is 0 and out is not touched, so the caller must empty it.
int fto_input_2_symbols(const fto_task* task, uint16_t ch, uint16_t* out, int* primary_out)
{
    int primary = 1;
    if (const uint16_t* symbols = key_symbols(task, ch, &primary)) {
        // A key holds at most 39 symbols, terminated inside the pool.
        const uint16_t* pool_end = task->keymap.symbols + FT_KEYMAP_POOL_UNITS;
        int i = 0;
        while (i < KB_KEY_MAX_SYMBOLS && symbols + i < pool_end && symbols[i] != 0) {
            out[i] = symbols[i];
            ++i;
        }
        out[i] = 0;
    } else if (fto_get_input_type(task, ch) == FTO_UNIT_LETTER) {
        // The conversion is not strict, so a letter that is already lower comes back unchanged.
        out[0] = fto_to_lower(ch, task->lower, task->upper, 0);
        out[1] = 0;
        primary = 1;
    } else {
        return 0;
    }
    if (primary_out != nullptr)
        *primary_out = primary;
    return 1;
}

// Adds the punctuation that the list does not have yet. capacity leaves out the terminator, so the
// array must have one unit more.
void fto_punctuation_append(const fto_task* task, uint16_t* list, int capacity)
{
    if (task->punct == nullptr)
        return;
    int before = static_cast<int>(ft_wcslen(list));
    int length = before;
    for (int i = 0; i < task->punct_len && length < capacity; ++i) {
        uint16_t ch = task->punct[i];
        bool present = false;
        // Each mark is compared with the symbols present at the start, not with marks added since,
        // so a mark listed twice in the table would be added twice.
        for (int j = 0; j < before && !present; ++j)
            present = list[j] == ch;
        if (!present)
            list[length++] = ch;
    }
    list[length] = 0;
}

int fto_is_punctuation(const fto_task* task, uint16_t ch)
{
    return task->punct != nullptr && fto_index_of(task->punct, ch) >= 0;
}

int fto_decompress_word(const uint16_t* lower, int symbol_count, fto_bit_reader* reader, uint16_t* out, int min_len,
                        int max_len, uint32_t* freq, int symbol_bits, int has_cases, uint32_t* cases)
{
    // A gesture decodes every word of its first key: when the longest record
    // and a word more fit before the end, its fields are read without a check each.
    const uint32_t longest = FTO_LENGTH_BITS + FTO_FREQ_BITS + (FTO_MAX_WORD - 2) * static_cast<uint32_t>(symbol_bits) +
                             1 + FTO_MAX_WORD + 64;
    // The 64 bits of reserve in longest are there for peek_bits, which loads two whole words even
    // for a short field. Near the end of the bucket the checked reader takes over.
    if (symbol_bits > 0 && symbol_bits < 32 && reader->pos <= reader->end && reader->end - reader->pos >= longest) {
        uint32_t pos = reader->pos;
        int L = static_cast<int>(peek_bits(reader->stream, pos, FTO_LENGTH_BITS));
        // reader->pos has not moved yet, so the checked reader starts again at the head of the
        // record and either steps over it or refuses it.
        if (L < FTO_MIN_WORD || L < min_len || L > max_len)
            return decompress_checked(lower, symbol_count, reader, out, min_len, max_len, freq, symbol_bits,
                                      has_cases, cases);
        pos += FTO_LENGTH_BITS;
        *freq = peek_bits(reader->stream, pos, FTO_FREQ_BITS);
        pos += FTO_FREQ_BITS;
        for (int i = 2; i < L; ++i) {
            uint32_t symbol = peek_bits(reader->stream, pos, static_cast<uint32_t>(symbol_bits));
            pos += static_cast<uint32_t>(symbol_bits);
            if (symbol >= static_cast<uint32_t>(symbol_count)) {
                // The caller gives up the bucket on -1, as the start of the next record can no
                // longer be known.
                reader->pos = pos;
                return -1;
            }
            out[i] = lower[symbol];
        }
        out[L] = 0;
        if (has_cases) {
            uint32_t flag = peek_bits(reader->stream, pos, 1);
            pos += 1;
            if (flag) {
                *cases = peek_bits(reader->stream, pos, static_cast<uint32_t>(L));
                pos += static_cast<uint32_t>(L);
            }
        }
        // The position is stored once at the end; up to here the work is done on a local copy.
        reader->pos = pos;
        return L;
    }
    return decompress_checked(lower, symbol_count, reader, out, min_len, max_len, freq, symbol_bits, has_cases,
                              cases);
}

// Answers the address of the word for which the callback returned a positive value, else -1; 0 is
// a valid address. A negative answer from the callback ends the walk, zero goes on. The symbol
// lists are kept in the task, so a callback must not start another walk on the same task.
int fto_ldb_iter(fto_task* task, uint16_t first_unit, uint16_t second_unit, int min_len, int max_len,
                 fto_iter_callback callback, const uint16_t* key_word, uint32_t key_cases)
{
    if (task->words == nullptr || task->index == nullptr)
        return -1;
    int n = fto_alphabet_size(task);
    // An input without symbols leaves an empty list, and the loops then visit nothing.
    if (!fto_input_2_symbols(task, first_unit, task->first_symbols, nullptr))
        task->first_symbols[0] = 0;
    // With no second unit to go by, or with skip_segments set, each letter is allowed in second
    // place.
    if (task->skip_segments || second_unit == 0) {
        std::memcpy(task->second_symbols, task->lower, sizeof(uint16_t) * n);
        task->second_symbols[n] = 0;
    } else if (!fto_input_2_symbols(task, second_unit, task->second_symbols, nullptr)) {
        task->second_symbols[0] = 0;
    }
    // Added whatever the second input was, so words with punctuation in second place are visited
    // too.
    fto_punctuation_append(task, task->second_symbols, kSymbolCapacity);

    uint16_t word[KBO_WORD_UNITS];
    for (const uint16_t* a = task->first_symbols; *a != 0; ++a) {
        int first = fto_index_of(task->lower, *a);
        if (first < 0)
            continue;
        for (const uint16_t* b = task->second_symbols; *b != 0; ++b) {
            int second = fto_index_of(task->lower, *b);
            // A symbol outside the lower alphabet has no row or column in the index.
            if (second < 0)
                continue;
            // With 26 letters, first 2 and second 5 give bucket 57, whose records run from
            // index[57] up to index[58].
            int k = first * n + second;
            fto_bit_reader reader{task->words, task->index[k], task->index[k + 1]};
            // The records lack these two letters and the decoder leaves them alone, so they are
            // set once for the whole bucket. The rest of the buffer is reused, and a callback has
            // to copy what it wants to keep.
            word[0] = *a;
            word[1] = *b;
            while (reader.pos < reader.end) {
                uint32_t address = reader.pos;
                uint32_t freq = 0;
                uint32_t cases = 0;
                int L = fto_decompress_word(task->lower, n, &reader, word, min_len, max_len, &freq, task->symbol_bits,
                                            task->has_cases, &cases);
                // A broken record ends this bucket; the next one has its own start in the index
                // and is still walked.
                if (L < 0)
                    break;
                if (L == 0)
                    continue;
                int answer = callback(task, word, cases, L, freq, address, key_word, key_cases);
                if (answer > 0)
                    return static_cast<int>(address);
                if (answer < 0)
                    return -1;
            }
        }
    }
    return -1;
}

// Undoes first * n + second: bucket 57 with 26 letters gives 57 / 26 = 2 and 57 % 26 = 5.
int fto_ldb_addr_2_symbols(const fto_task* task, uint32_t address, uint16_t* out_first, uint16_t* out_second)
{
    int k = bucket_of(task, address);
    if (k < 0)
        return 0;
    int n = fto_alphabet_size(task);
    *out_first = task->lower[k / n];
    *out_second = task->lower[k % n];
    return 1;
}

// The address must be one that fto_ldb_iter reported, as decoding begins at that very bit. out
// needs room for FTO_MAX_WORD units and a terminator; it is left empty on failure.
int fto_ldb_get_cand(const fto_task* task, uint32_t mode, uint16_t* out, uint32_t address, uint32_t* freq_out)
{
    out[0] = 0;
    int k = bucket_of(task, address);
    if (k < 0)
        return -1;
    int n = fto_alphabet_size(task);
    // Reading ends with the bucket, so a wrong address cannot run on into the next one's records.
    fto_bit_reader reader{task->words, address, task->index[k + 1]};
    uint32_t freq = 0;
    uint32_t cases = 0;
    out[0] = task->lower[k / n];
    out[1] = task->lower[k % n];
    int L = fto_decompress_word(task->lower, n, &reader, out, 0, FTO_MAX_WORD, &freq, task->symbol_bits,
                                task->has_cases, &cases);
    if (L <= 0) {
        out[0] = 0;
        return -1;
    }
    // Words are stored in lower letters with a bit for each capital: cases 9 raises letters 0 and
    // 3. The other modes answer the lower form.
    if ((mode == KBO_MODE_AS_STORED || mode == KBO_MODE_CAPITAL) && task->has_cases) {
        for (int i = 0; i < L; ++i)
            if (cases & (1u << i)) {
                uint16_t upper = fto_to_upper(out[i], task->lower, task->upper, 1);
                // Writing a zero would cut the word short, so the lower letter stays.
                if (upper != 0)
                    out[i] = upper;
            }
    }
    if (freq_out != nullptr)
        *freq_out = freq;
    return 0;
}

int fto_ldb_find_callback(fto_task* task, const uint16_t* word, uint32_t cases, int length, uint32_t freq,
                          uint32_t address, const uint16_t* key_word, uint32_t key_cases)
{
    // Both the spelling and the capitals must agree, so a word that differs just in its cases is
    // not found.
    return cases == key_cases && ft_wcscmp(word, key_word) == 0 ? 1 : 0;
}

int fto_ldb_find(fto_task* task, const uint16_t* word, uint32_t cases)
{
    if (word == nullptr || word[0] == 0)
        return -1;
    // word is expected in lower letters, as decoded words are, with its capitals given in cases.
    // Its first two units select the buckets, and no length is excluded.
    return fto_ldb_iter(task, word[0], word[1], 0, FTO_MAX_WORD, fto_ldb_find_callback, word, cases);
}

int fto_index_of(const uint16_t* alphabet, uint16_t ch)
{
    // Zero is refused because it ends the alphabet and is not a member of it.
    if (alphabet == nullptr || ch == 0)
        return -1;
    for (int i = 0; alphabet[i] != 0; ++i)
        if (alphabet[i] == ch)
            return i;
    return -1;
}

// Converts by position in the paired alphabets. From "abc" to "ABC", 'b' gives 'B'. A 'B' that is
// already in the target form gives 'B' when not strict and 0 when strict; a character in neither
// gives 0.
uint16_t fto_to(uint16_t ch, const uint16_t* from, const uint16_t* to, int strict)
{
    int i = fto_index_of(from, ch);
    if (i >= 0)
        return to[i];
    if (!strict && fto_index_of(to, ch) >= 0)
        return ch;
    return 0;
}

uint16_t fto_to_upper(uint16_t ch, const uint16_t* lower, const uint16_t* upper, int strict)
{
    return fto_to(ch, lower, upper, strict);
}

uint16_t fto_to_lower(uint16_t ch, const uint16_t* lower, const uint16_t* upper, int strict)
{
    return fto_to(ch, upper, lower, strict);
}

// Converts in place, up to n units or, with n 0, to the terminator. An empty string answers 0,
// like a failure.
int fto_to_str_n(uint16_t* s, uint32_t n, const uint16_t* from, const uint16_t* to, int strict)
{
    if (s[0] == 0)
        return 0;
    for (uint32_t i = 0; s[i] != 0 && (n == 0 || i < n); ++i) {
        s[i] = fto_to(s[i], from, to, strict);
        // The zero has already been written, so a failed string is cut off at the bad character,
        // with those before it converted. A caller who needs the original must keep a copy.
        if (s[i] == 0)
            return 0;
    }
    return 1;
}

int fto_to_upper_str_n(uint16_t* s, uint32_t n, const uint16_t* lower, const uint16_t* upper, int strict)
{
    return fto_to_str_n(s, n, lower, upper, strict);
}

int fto_to_lower_str_n(uint16_t* s, uint32_t n, const uint16_t* lower, const uint16_t* upper, int strict)
{
    // The same routine as for upper, with the two alphabets changing places.
    return fto_to_str_n(s, n, upper, lower, strict);
}

int fto_is_upper(uint16_t ch, const uint16_t* upper)
{
    // Membership alone decides, so a sign that stands in both alphabets counts as upper and as
    // lower.
    return fto_index_of(upper, ch) >= 0;
}

int fto_is_lower(uint16_t ch, const uint16_t* lower)
{
    return fto_index_of(lower, ch) >= 0;
}

int fto_is_upper_str_n(const uint16_t* s, uint32_t n, const uint16_t* upper)
{
    return ft_is_str_n(s, n, upper);
}

int fto_is_lower_str_n(const uint16_t* s, uint32_t n, const uint16_t* lower)
{
    return ft_is_str_n(s, n, lower);
}
