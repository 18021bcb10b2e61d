// The search interface: cursor checks, cache invalidation, the dispatch to
// the dictionary kinds by type word, the merge of the slots' words and the
// selection that steers the next search.
#include "ft/ftj/kjd.h"

#include <algorithm>

namespace {

// These adapters drop the engine state, and in the searches also the flag, which the basic and
// next-word functions do not take, so that they fit the function pointers of kjd_kind. The queue's
// functions have that shape already and stand in the table directly.
int16_t basic_search(kj_engine_state*, kj_search_cursor* c, kj_search_position* p, int)
{
    return kjd_b_search_word(c, p);
}
int16_t basic_word(kj_engine_state*, const kj_search_position* p, kj_word* w)
{
    return kjd_b_get_word(p, w);
}
int16_t basic_stroke(kj_engine_state*, const kj_word* w, kj_char* b, uint16_t n)
{
    return kjd_b_get_stroke(w, b, n);
}
int16_t basic_candidate(kj_engine_state*, const kj_word* w, kj_char* b, uint16_t n)
{
    return kjd_b_get_candidate(w, b, n);
}
int16_t next_search(kj_engine_state*, kj_search_cursor* c, kj_search_position* p, int)
{
    return kjd_f_search_word(c, p);
}
int16_t next_word(kj_engine_state*, const kj_search_position* p, kj_word* w)
{
    return kjd_f_get_word(p, w);
}
int16_t next_stroke(kj_engine_state*, const kj_word* w, kj_char* b, uint16_t n)
{
    return kjd_f_get_stroke(w, b, n);
}
int16_t next_candidate(kj_engine_state*, const kj_word* w, kj_char* b, uint16_t n)
{
    return kjd_f_get_candidate(w, b, n);
}

// One row per dictionary kind, found by the image's type word.
struct kjd_kind {
    // Just the first type_count entries count. The unused ones are zero, and zero is itself a
    // basic type word, so a scan of the whole array would match a basic image in the wrong row.
    uint32_t types[6];
    uint8_t type_count;
    bool basic;   // words carry the cursor's reading; exact strokes come from it
    bool cached;  // the merge's cached first take re-ranks through the search step
    // Answers a positive value when the position stands on a word, 0 when it has none left and a
    // negative error; search_word and kjd_get_word both rely on these three cases.
    int16_t (*search)(kj_engine_state*, kj_search_cursor*, kj_search_position*, int flag);
    int16_t (*word)(kj_engine_state*, const kj_search_position*, kj_word*);
    int16_t (*stroke)(kj_engine_state*, const kj_word*, kj_char*, uint16_t);
    int16_t (*candidate)(kj_engine_state*, const kj_word*, kj_char*, uint16_t);
};

const kjd_kind kKinds[] = {
    {.types = {0, 1, 2, 3, 4, 5},
     .type_count = 6,
     .basic = true,
     .cached = true,
     .search = basic_search,
     .word = basic_word,
     .stroke = basic_stroke,
     .candidate = basic_candidate},
    {.types = {KJ_TYPE_NEXT_WORD},
     .type_count = 1,
     .basic = false,
     .cached = false,
     .search = next_search,
     .word = next_word,
     .stroke = next_stroke,
     .candidate = next_candidate},
    {.types = {KJ_TYPE_QUEUE, KJ_TYPE_FLAT_QUEUE},
     .type_count = 2,
     .basic = false,
     .cached = true,
     .search = kjd_l_search_word,
     .word = kjd_l_get_word,
     .stroke = kjd_l_get_stroke,
     .candidate = kjd_l_get_candidate},
};

// op_id by type word; every other type is KJ_OPID_WORD.
const struct {
    uint32_t type;
    uint16_t op_id;
} kOperationIds[] = {
    {KJ_TYPE_BASIC_EMPTY_FORWARD, KJ_OPID_QUEUE_OR_TYPE3},
    {KJ_TYPE_QUEUE, KJ_OPID_QUEUE_OR_TYPE3},
    {KJ_TYPE_FLAT_QUEUE, KJ_OPID_FLAT_QUEUE},
};

// Null stands for a missing image as well as for a type word in no row; the callers turn it into
// KJ_E_UNKNOWN_DIC. The type is read from the image itself, not from the type the slot gives.
const kjd_kind* kind_of(const uint8_t* image, uint32_t size)
{
    if (image == nullptr)
        return nullptr;
    uint32_t type = kjd_type_word(image, size);
    for (const kjd_kind& k : kKinds)
        for (uint8_t i = 0; i < k.type_count; ++i)
            if (k.types[i] == type)
                return &k;
    return nullptr;
}

const kjd_kind* kind_of(const kj_search_position& p)
{
    return kind_of(p.image, p.size);
}

// Units measured no further than limit (a caller's string need not end in time).
uint16_t bounded_len(const kj_char* s, uint16_t limit)
{
    uint16_t n = 0;
    // The limit is tested before the unit is read. A result equal to limit means that no
    // terminator was met: with KJ_BUFFER_UNITS, 51, it marks a string longer than KJ_READING_MAX.
    while (n < limit && s[n] != 0)
        ++n;
    return n;
}

// Characters of the leading run on which a and b agree, over at most n characters of a.
uint16_t shared_chars(const kj_char* a, const kj_char* b, uint16_t n)
{
    // m counts characters and i counts units. They drift apart after a surrogate pair, so i must
    // index the strings and m must be compared with n.
    uint16_t m = 0;
    uint32_t i = 0;
    while (m < n && a[i] != 0) {
        if (kj_charncmp(a + i, b + i, 1) != 0)
            break;
        // A high byte from 0xD8 to 0xDB is the first half of a surrogate pair, which takes two
        // units. The test of the next unit keeps i from stepping over the terminator when the
        // second half is absent.
        uint8_t high = static_cast<uint8_t>(kj_value(a[i]) >> 8);
        i += high >= 0xD8 && high <= 0xDB && a[i + 1] != 0 ? 2 : 1;
        ++m;
    }
    return m;
}

// Drops the cached states past the prefix the new reading shares with the
// previous one; the rest are kept for the next cached search.
int16_t invalidate_caches(kj_search_cursor* cursor)
{
    conv_dic_set* set = cursor->dic_set;
    uint16_t m = shared_chars(cursor->reading, set->prev_key, cursor->reading_chars);
    // The states of m shared characters are bounded by key_end[0] to key_end[m], so m + 1 entries
    // stay. After "abc", the reading "abd" shares 2 characters: keep is 3, limit is 4, and
    // key_end[3] alone is cleared. With nothing shared, key_end[0] goes too.
    uint16_t keep = m == 0 ? 0 : static_cast<uint16_t>(m + 1);
    uint16_t n = kj_charlen(set->prev_key);
    // Entries may be set as far as the longer of the two readings reaches, plus the closing one;
    // the array size caps that.
    uint16_t limit = static_cast<uint16_t>(std::min<int>(std::max(n, cursor->reading_chars) + 1, KJ_BUFFER_UNITS));
    for (conv_dic_entry& e : set->entries) {
        kj_search_cache* cache = e.cache;
        if (cache == nullptr)
            continue;
        uint16_t from = keep;
        if (cache->flags & KJ_CACHE_OVERFLOW) {
            // Overflow mode emptied the positions before the newest: only
            // those up to the first empty one still hold their states.
            uint16_t k = 0;
            // An emptied position has equal bounds. With key_end 0, 5, 5, 9 the scan stops at k =
            // 1, so at most key_end[0] and key_end[1] are kept, and fewer if the shared prefix is
            // shorter.
            while (k < n && k + 1 < KJ_BUFFER_UNITS && cache->key_end[k] != cache->key_end[k + 1])
                ++k;
            from = std::min<uint16_t>(static_cast<uint16_t>(k + 1), keep);
        }
        for (uint16_t k = from; k < limit; ++k)
            cache->key_end[k] = 0;
        // The entries are used as bounds into states, so those left must not fall. Zero means
        // unbuilt and is passed over. On this error kjx_search_word returns before it replaces
        // prev_key.
        for (uint16_t k = 1; k < limit; ++k)
            if (cache->key_end[k] != 0 && cache->key_end[k] < cache->key_end[k - 1])
                return kj_error(KJ_E_CACHE, KJ_F_CHECK_CURSOR);
        // What remains is a plain run of prefix states, so the overflow mark no longer applies.
        cache->flags &= static_cast<uint8_t>(~KJ_CACHE_OVERFLOW);
    }
    return 0;
}

// Rebuilds each position from its slot, then checks the request. The positions are reset before
// most checks, so a refused search has already lost the place of the one before it. Slots without
// a handle keep a null image, by which the search and the merge pass over them.
int16_t check_search_cursor(kj_search_cursor* cursor)
{
    if (cursor->dic_set == nullptr)
        return kj_error(KJ_E_NO_DIC_SET, KJ_F_CHECK_CURSOR);
    for (int i = 0; i < KJ_SLOTS; ++i) {
        kj_search_position* p = &cursor->positions[i];
        const conv_dic_entry& e = cursor->dic_set->entries[i];
        kjd_init_search_location_set(p);
        if (e.handle == nullptr)
            continue;
        // This is the upper end of the range alone; kjx_search_word has compared high with base
        // before it gets here.
        if (e.high_freq > 1000)
            return kj_error(KJ_E_FREQ_RANGE, KJ_F_CHECK_CURSOR);
        p->image = static_cast<const uint8_t*>(e.handle);
        p->size = e.size;
        p->type_code = e.type;
        p->freq_base = static_cast<uint16_t>(e.base_freq);
        p->freq_high = static_cast<uint16_t>(e.high_freq);
        // 16 is 0x10: the high nibble says one entry spanned, the low nibble none to skip.
        p->span = 16;
        p->status = KJ_POS_READY;
    }
    if (cursor->reading == nullptr)
        return kj_error(KJ_E_NO_READING, KJ_F_CHECK_CURSOR);
    // kjx_search_word stops measuring at 51 units, so any longer reading arrives here as 51 and is
    // refused.
    if (cursor->reading_len > KJ_READING_MAX)
        return kj_error(KJ_E_READING_TOO_LONG, KJ_F_CHECK_CURSOR);
    // The notation comes straight from the caller and has not been measured yet, hence the bounded
    // count. A next-word search passes without this check.
    if (cursor->operation != KJ_OP_NEXT_WORD && cursor->notation != nullptr &&
        bounded_len(cursor->notation, KJ_BUFFER_UNITS) > KJ_READING_MAX)
        return kj_error(KJ_E_NOTATION_TOO_LONG, KJ_F_CHECK_CURSOR);
    if (cursor->operation > KJ_OP_NEXT_WORD)
        return kj_error(KJ_E_OPERATION, KJ_F_CHECK_CURSOR);
    if (cursor->mode > KJ_MODE_READING)
        return kj_error(KJ_E_MODE, KJ_F_CHECK_CURSOR);
    return 0;
}

// Puts every slot in use on its first word. The answer is 1 if at least one slot has a word; a
// slot without one is marked ended so that kjd_get_word leaves it out. An error in one slot ends
// the search at once, with later slots not searched.
int16_t search_word(kj_engine_state* state, kj_search_cursor* cursor)
{
    int16_t found = 0;
    for (kj_search_position& p : cursor->positions) {
        if (p.image == nullptr)
            continue;
        const kjd_kind* kind = kind_of(p);
        if (kind == nullptr)
            return kj_error(KJ_E_UNKNOWN_DIC, KJ_F_SEARCH_WORD);
        int16_t r = kind->search(state, cursor, &p, 0);
        if (r < 0)
            return r;
        if (r > 0)
            found = 1;
        else
            kjd_set_state(&p, KJ_POS_ENDED);
    }
    return found;
}

// Units on which the two readings agree, at most n.
uint16_t shared_units(const kj_char* a, const kj_char* b, uint16_t n)
{
    uint16_t i = 0;
    // The terminator of b needs no test of its own: a[i] is nonzero at that point, so the
    // comparison fails there.
    while (i < n && a[i] != 0 && a[i] == b[i])
        ++i;
    return i;
}

// The reading of a word the merge compares: a stroke that cannot be read is
// no word.
int16_t merge_reading(kj_engine_state* state, const kj_word* word, kj_char* reading)
{
    // The size is in bytes, two for each unit of the buffer.
    int16_t r = kjd_get_stroke(state, word, reading, KJ_BUFFER_UNITS * 2);
    // A failure is 0x8000 | kind << 8 | function. Shifting by 8 and masking with 0x7F leaves the
    // kind: 0x8503 gives 5. The cast comes first because r is negative and would shift in sign
    // bits. Errors of other kinds pass through unchanged.
    if (r == 0 || (r < 0 && ((static_cast<uint16_t>(r) >> 8) & 0x7F) == KJ_E_BUFFER))
        return kj_error(KJ_E_NO_WORD, KJ_F_GET_WORD);
    return r;
}

}  // namespace

uint32_t kjd_type_word(const uint8_t* image, uint32_t size)
{
    kj_image im(image, size);
    uint32_t type = im.u32(KJ_TYPE_AT);
    // An image too short to hold the type word gives this value in place of whatever the read
    // returned.
    return im.broken ? 0xFFFFFFFF : type;
}

// Maps a stored value of 0 to 63 onto the slot's range: 0 gives base and 63 gives high. With base
// 100, high 400 and value 21 the result is 100 + 21 * 300 / 63 = 200. Multiplying before dividing
// keeps the small steps that integer division would lose.
int16_t kjd_scale_freq(const kj_search_position& p, uint32_t value)
{
    int32_t base = p.freq_base, high = p.freq_high;
    return static_cast<int16_t>(base + static_cast<int32_t>(value) * (high - base) / 63);
}

// A pair passes when both filters admit it; a filter without a row admits everything.
int kjd_connect_test(const kj_search_cursor* cursor, uint16_t fore, uint16_t rear)
{
    auto admits = [](const uint8_t* row, uint16_t bits, int16_t invert, uint16_t p) {
        if (row == nullptr)
            return true;
        // Parts of speech count from 1. Zero and numbers beyond the row are refused before the
        // inversion, so an inverted filter refuses them too.
        if (p == 0 || p - 1 >= bits)
            return false;
        // Bits run from the highest down: part of speech 10 is bit 9, found in byte 1 under mask
        // 0x40.
        bool set = (row[(p - 1) / 8] & (0x80 >> ((p - 1) % 8))) != 0;
        return invert == 0 ? set : !set;
    };
    return admits(cursor->fore_filter, cursor->fore_filter_bits, cursor->fore_filter_invert, fore) &&
           admits(cursor->rear_filter, cursor->rear_filter_bits, cursor->rear_filter_invert, rear);
}

// Finds the slot by comparing image pointers, so an image placed in two slots gives the lower one.
// Answers -1 when no slot holds it; that value must not be passed on to kjd_uses_cache, which
// indexes with it.
int kjd_slot_of(const kj_search_cursor* cursor, const kj_search_position* position)
{
    for (int i = 0; i < KJ_SLOTS; ++i)
        if (cursor->dic_set->entries[i].handle != nullptr && cursor->dic_set->entries[i].handle == position->image)
            return i;
    return -1;
}

// An empty reading has no first character to build states for and goes without the cache.
bool kjd_uses_cache(const kj_search_cursor* cursor, int slot)
{
    return cursor->dic_set->entries[slot].cache != nullptr && cursor->reading_len != 0 &&
           (cursor->dic_set->key_flags & 1) != 0;
}

void kjd_init_search_location_set(kj_search_position* p)
{
    *p = kj_search_position{};
    p->span = 16;
    p->status = KJ_POS_READY;
}

void kjd_init_word(kj_word* word)
{
    *word = kj_word{};
    word->where.span = 16;
    word->where.status = KJ_POS_READY;
}

// The ids leave the low 4 bits zero, which kjx_get_stroke and kjx_get_candidate require of a
// result.
void set_operation_id(kj_result* result, uint32_t type_word)
{
    result->op_id = KJ_OPID_WORD;
    for (const auto& row : kOperationIds)
        if (row.type == type_word)
            result->op_id = row.op_id;
}

// Expects reading_len and the slots' frequency order to be settled already, as kjx_search_word
// does; it starts every position afresh.
KJ_HOT int16_t kjd_search_word(kj_engine_state* state, kj_search_cursor* cursor)
{
    int16_t r = check_search_cursor(cursor);
    if (r < 0)
        return r;
    return search_word(state, cursor);
}

// Decodes the word the position stands on without moving it, so a word that loses the merge can be
// read again at the next call. Answers 0 once the position has ended.
int16_t kjd_get_word_data(kj_engine_state* state, const kj_search_position* position, kj_word* word)
{
    if (kjd_state(position->status) == KJ_POS_ENDED)
        return 0;
    const kjd_kind* kind = kind_of(*position);
    if (kind == nullptr)
        return kj_error(KJ_E_UNKNOWN_DIC, KJ_F_GET_WORD_DATA);
    return kind->word(state, position, word);
}

// size is in bytes. The answer is the length in units without the terminator; 0 from a dictionary
// is turned into KJ_E_NO_WORD, so success is always positive.
int16_t kjd_get_stroke(kj_engine_state* state, const kj_word* word, kj_char* buffer, uint16_t size)
{
    if (word->where.image == nullptr)
        return kj_error(KJ_E_NO_WORD, KJ_F_GET_STROKE);
    const kjd_kind* kind = kind_of(word->where);
    if (kind != nullptr && kind->basic && kjd_operation_of(word->where) == KJ_OP_EXACT) {
        // An exact match's reading is the searched one.
        uint16_t length = word->fore_info & 0x7F;
        // The terminator needs room as well: a reading of 3 units takes 8 bytes.
        if (size < (length + 1) * 2)
            return kj_error(KJ_E_BUFFER, KJ_F_GET_STROKE);
        if (length == 0 || word->reading == nullptr)
            return kj_error(KJ_E_NO_WORD, KJ_F_GET_STROKE);
        // word->reading is a borrowed pointer. kjd_get_word sets it to the cursor's reading, so
        // that string must still be in place when the stroke is asked for.
        kj_memcpy(buffer, word->reading, length * 2u);
        buffer[length] = 0;
        return static_cast<int16_t>(length);
    }
    if (kind == nullptr)
        return kj_error(KJ_E_UNKNOWN_DIC, KJ_F_GET_STROKE);
    int16_t r = kind->stroke(state, word, buffer, size);
    return r == 0 ? kj_error(KJ_E_NO_WORD, KJ_F_GET_STROKE) : r;
}

// Unlike the stroke, the notation has no shortcut for exact matches, since the search input does
// not contain it; the dictionary is read each time.
int16_t kjd_get_candidate(kj_engine_state* state, const kj_word* word, kj_char* buffer, uint16_t size)
{
    if (word->where.image == nullptr)
        return kj_error(KJ_E_NO_WORD, KJ_F_GET_CANDIDATE);
    const kjd_kind* kind = kind_of(word->where);
    if (kind == nullptr)
        return kj_error(KJ_E_UNKNOWN_DIC, KJ_F_GET_CANDIDATE);
    int16_t r = kind->candidate(state, word, buffer, size);
    return r == 0 ? kj_error(KJ_E_NO_WORD, KJ_F_GET_CANDIDATE) : r;
}

// The merge: the best of the words the positions stand on, then that
// position moves on. Ties go to the lower slot.
int16_t kjd_get_word(kj_engine_state* state, kj_search_cursor* cursor, kj_result* result, int flag)
{
    kj_word scratch;
    kjd_init_word(&scratch);
    // Cleared first, so that a call that finds nothing leaves a word with a null image, which the
    // stroke and candidate steps refuse.
    result->word = scratch;
    int best = -1;
    uint16_t best_length = 0;
    bool cache_used = false;
    // Used in reading mode alone, and filled once best is set; the comparison below therefore
    // tests best first.
    kj_char best_reading[KJ_BUFFER_UNITS];
    kj_char reading[KJ_BUFFER_UNITS];
    conv_dic_set* set = cursor->dic_set;

    for (int i = 0; i < KJ_SLOTS; ++i) {
        kj_search_position* p = &cursor->positions[i];
        uint8_t st = kjd_state(p->status);
        if (p->image == nullptr || st == KJ_POS_ENDED || st == KJ_POS_NOT_APPLICABLE)
            continue;
        const kjd_kind* kind = kind_of(*p);
        // These two fields are set before the word is read: for an exact match kjd_get_stroke
        // takes the text from reading and its length from the low 7 bits of fore_info.
        if (kind != nullptr && kind->basic) {
            scratch.reading = cursor->reading;
            scratch.fore_info = cursor->reading_len;
        }
        // The high nibble tells kjd_get_stroke later which operation found the word. It is ORed in
        // at each call, so the cursor's operation must stay the same between a search and the
        // takes that follow it.
        p->status = static_cast<uint8_t>(p->status | cursor->operation << 4);
        int16_t r = kjd_get_word_data(state, p, &scratch);
        if (r < 0)
            return r;
        if (r == 0)
            continue;

        if (cursor->mode == KJ_MODE_FREQUENCY) {
            // Without a fresh cache every slot counts as agreeing over the whole reading, so
            // frequency alone decides.
            uint16_t length = cursor->reading_len;
            const kj_search_cache* cache = set != nullptr ? set->entries[i].cache : nullptr;
            if (cache != nullptr && (set->key_flags & 1) && (cache->flags & KJ_CACHE_FRESH) &&
                cursor->operation == KJ_OP_FORWARD) {
                // The first take of a fresh cache: the word of its first state,
                // then one search step re-ranks all its states.
                cache_used = true;
                r = merge_reading(state, &scratch, reading);
                if (r < 0)
                    return r;
                length = shared_units(cursor->reading, reading, cursor->reading_len);
                if (kind == nullptr || !kind->cached)
                    return kj_error(KJ_E_UNKNOWN_DIC, KJ_F_GET_WORD);
                r = kind->search(state, cursor, p, flag);
                if (r < 0)
                    return r;
            }
            // Agreement with the reading comes before frequency: 3 shared units at frequency 10
            // beat 2 shared units at 900.
            if (best < 0 || length > best_length || (length == best_length && p->freq > result->word.freq)) {
                set_operation_id(result, kjd_type_word(p->image, p->size));
                result->word = scratch;
                best = i;
                best_length = length;
            }
        } else {
            r = merge_reading(state, &scratch, reading);
            if (r < 0)
                return r;
            // Reading mode takes the words in kj_strcmp order. The best reading is copied because
            // the next slot overwrites the buffer.
            if (best < 0 || kj_strcmp(best_reading, reading) > 0) {
                set_operation_id(result, kjd_type_word(p->image, p->size));
                result->word = scratch;
                best = i;
                kj_strcpy(best_reading, reading);
            }
        }
    }
    if (best < 0)
        return 0;
    // In this first take the search step has already run for the fresh caches, and a second one
    // would pass over a word. A winner without a cache still takes its step below.
    if (cache_used && set->entries[best].cache != nullptr)
        return 1;
    kj_search_position* p = &cursor->positions[best];
    const kjd_kind* kind = kind_of(*p);
    if (kind == nullptr)
        return kj_error(KJ_E_UNKNOWN_DIC, KJ_F_GET_WORD);
    // Just the winner moves; the others stay and compete again at the next call. The word is
    // already in result, so running out here marks the position ended and still answers 1, while
    // an error is returned in place of the word.
    int16_t r = kind->search(state, cursor, p, flag);
    if (r < 0)
        return r;
    if (r == 0)
        kjd_set_state(p, KJ_POS_ENDED);
    return 1;
}

// previous_rear_pos can keep any value, since it is read just when previous_valid is 1, and
// kjx_select sets both together.
int16_t kjx_init(kj_engine_state* state)
{
    if (state == nullptr)
        return kj_error(KJ_E_NO_STATE, KJ_F_X_INIT);
    state->previous_valid = 0;
    return 0;
}

KJ_HOT int16_t kjx_search_word(kj_engine_state* state, kj_search_cursor* cursor)
{
    if (state == nullptr)
        return kj_error(KJ_E_NO_STATE, KJ_F_X_SEARCH);
    if (cursor == nullptr)
        return kj_error(KJ_E_NO_CURSOR, KJ_F_X_SEARCH);
    // Filters are cleared at each search, so one that was put in the cursor beforehand has no
    // effect.
    cursor->fore_filter = nullptr;
    cursor->fore_filter_bits = 0;
    cursor->fore_filter_invert = 0;
    cursor->rear_filter = nullptr;
    cursor->rear_filter_bits = 0;
    cursor->rear_filter_invert = 0;
    if (cursor->reading == nullptr)
        return kj_error(KJ_E_NO_READING, KJ_F_CHECK_CURSOR);
    // Measured no further than the longest reading plus one: a longer one is refused below.
    cursor->reading_len = bounded_len(cursor->reading, KJ_BUFFER_UNITS);
    // kj_charlen is given no limit, so it runs just when a terminator was found in range. An
    // overlong reading gets its unit count and is refused later.
    cursor->reading_chars = cursor->reading_len <= KJ_READING_MAX ? kj_charlen(cursor->reading) : cursor->reading_len;
    conv_dic_set* set = cursor->dic_set;
    if (set == nullptr)
        return kj_error(KJ_E_NO_DIC_SET, KJ_F_CHECK_CURSOR);
    set->key_flags = 1;
    if (cursor->reading_len <= KJ_READING_MAX) {
        // The caches are compared with prev_key, so this must come before the new reading is
        // stored there. An overlong reading skips both steps, which leaves caches and prev_key
        // matching each other.
        int16_t r = invalidate_caches(cursor);
        if (r < 0)
            return r;
        kj_strncpy(set->prev_key, cursor->reading, KJ_READING_MAX);
        // Index 50 is the last unit of prev_key; the copy of a full-length reading may not have
        // ended it.
        set->prev_key[KJ_READING_MAX] = 0;
    }
    for (const conv_dic_entry& e : set->entries)
        if (e.handle != nullptr && e.high_freq < e.base_freq)
            return kj_error(KJ_E_FREQ_RANGE, KJ_F_CHECK_CURSOR);
    if (state->previous_valid == 1) {
        if (set->rule != nullptr) {
            kjd_r_get_count(set->rule, set->rule_size, &cursor->fore_filter_bits, &cursor->rear_filter_bits);
            if (state->previous_rear_pos != 0)
                kjd_r_get_connect(set->rule, set->rule_size, state->previous_rear_pos, 0, &cursor->connect_row);
        }
    } else {
        // The row pointer stays in the cursor between searches, so it has to be dropped once the
        // selection is forgotten.
        cursor->connect_row = nullptr;
    }
    return kjd_search_word(state, cursor);
}

// Call it after kjx_search_word, again and again until it answers 0; the place reached is kept in
// the cursor's positions.
int16_t kjx_get_word(kj_engine_state* state, kj_search_cursor* cursor, kj_result* result)
{
    if (state == nullptr)
        return kj_error(KJ_E_NO_STATE, KJ_F_X_GET_WORD);
    if (cursor == nullptr)
        return kj_error(KJ_E_NO_CURSOR, KJ_F_X_GET_WORD);
    if (result == nullptr)
        return kj_error(KJ_E_NO_RESULT, KJ_F_X_GET_WORD);
    return kjd_get_word(state, cursor, result, 0);
}

int16_t kjx_get_stroke(kj_engine_state* state, const kj_result* result, kj_char* buffer, uint16_t size)
{
    if (state == nullptr)
        return kj_error(KJ_E_NO_STATE, KJ_F_X_STROKE);
    if (result == nullptr)
        return kj_error(KJ_E_NO_RESULT, KJ_F_X_STROKE);
    if (buffer == nullptr || size == 0)
        return kj_error(KJ_E_BUFFER, KJ_F_X_STROKE);
    if (result->op_id & 0x0F)
        return kj_error(KJ_E_NO_WORD, KJ_F_X_STROKE);
    return kjd_get_stroke(state, &result->word, buffer, size);
}

int16_t kjx_get_candidate(kj_engine_state* state, const kj_result* result, kj_char* buffer, uint16_t size)
{
    if (state == nullptr)
        return kj_error(KJ_E_NO_STATE, KJ_F_X_CANDIDATE);
    if (result == nullptr)
        return kj_error(KJ_E_NO_RESULT, KJ_F_X_CANDIDATE);
    if (buffer == nullptr || size == 0)
        return kj_error(KJ_E_BUFFER, KJ_F_X_CANDIDATE);
    if (result->op_id & 0x0F)
        return kj_error(KJ_E_NO_WORD, KJ_F_X_CANDIDATE);
    return kjd_get_candidate(state, &result->word, buffer, size);
}

// set_previous_selection with set_learn_word_info: the rear part of speech,
// with special 5 standing for special 11.
int16_t kjx_select(kj_engine_state* state, const kj_result* result)
{
    if (state == nullptr)
        return kj_error(KJ_E_NO_STATE, KJ_F_X_SELECT);
    const conv_dic_set& set = state->dic_set_copy;
    // The rule is that of the state's own copy of the set, not of a cursor. It is required even
    // when the call just forgets the selection, because this test comes first.
    if (set.rule == nullptr)
        return kj_error(KJ_E_NO_RULE, KJ_F_X_SELECT);
    if (result == nullptr) {
        state->previous_valid = 0;
        return 0;
    }
    // The low 7 bits hold the notation length: 643 is 5 << 7 | 3, part of speech 5 with 3 units.
    uint16_t rear = static_cast<uint16_t>(result->word.rear_info >> 7);
    uint16_t special5 = kjd_r_get_hinsi(set.rule, set.rule_size, 5);
    uint16_t special11 = kjd_r_get_hinsi(set.rule, set.rule_size, 11);
    // Zero means that the rule has no such special. Without the first test a word of part of
    // speech 0 would match a missing special 5.
    if (special5 != 0 && rear == special5 && special11 != 0)
        rear = special11;
    state->previous_rear_pos = rear;
    state->previous_valid = 1;
    return 0;
}
