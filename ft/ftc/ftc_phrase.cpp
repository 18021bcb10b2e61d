/*
 * Matches, continues and looks up phrases held in two tables: fixed-size heads sorted by the word
 * index of the first character, and items that store the rest. A query with input runs the heads
 * through the mode's matchers and appends scored candidates; without input, the relate functions
 * offer phrases that continue the last selection. Each candidate carries a packed head and offset,
 * from which the get_cand functions rebuild its text. The _internal functions take tables and
 * packing as parameters, so extended dictionaries share them. The query drops matches below
 * min_phrase_level, which ftc_phrase_get_min_match_level sets.
 */
#include "ft/ftc/ftc_phrase.h"

#include "ft/ft_search.h"
#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_stroke.h"
#include "ft/ftc/ftc_cangjie.h"
#include "ft/ftc/ftc_wubi.h"
#include "ft/ftc/ftc_pinyin.h"
#include "ft/ftc/ftc_pinyin_phrase.h"
#include "ft/ftc/ftc_pinyin_word.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"

namespace {

constexpr uint32_t bit(int mode)
{
    return 1u << mode;
}

constexpr uint32_t kSentenceWords = 4000;

// Each mode's phrase matchers; the shape modes first ask their input check.
struct matcher_row {
    uint32_t modes;
    const ftc_phrase_matchers* matchers;
};

const matcher_row kMatchers[] = {
    {.modes = bit(FTC_MODE_PINYIN) | bit(FTC_MODE_BOPOMOFO) | bit(FTC_MODE_TWO_LETTER),
     .matchers = &ftc_pinyin_phrase_matchers},
    {.modes = bit(FTC_MODE_STROKE), .matchers = &ftc_stroke_phrase_matchers},
    {.modes = bit(FTC_MODE_CANGJIE) | bit(FTC_MODE_CANGJIE_QUICK), .matchers = &ftc_cangjie_phrase_matchers},
    {.modes = bit(FTC_MODE_WUBI), .matchers = &ftc_wubi_phrase_matchers},
};

bool pinyin_mode(int mode)
{
    return mode == FTC_MODE_PINYIN || mode == FTC_MODE_BOPOMOFO || mode == FTC_MODE_TWO_LETTER;
}

uint32_t head_count(const ft_table_header* head_table)
{
    // The final record is a sentinel that only ends the last real head's items, so it is not
    // counted.
    return head_table != nullptr && head_table->count > 0 ? head_table->count - 1 : 0;
}

const uint8_t* head_at(const uint8_t* heads, uint32_t h)
{
    return heads + FTC_PHRASE_HEAD_BYTES * h;
}

// The items of head h: from its start to the next head's.
struct head_span {
    // units counts 16-bit units, not phrases: a phrase of c characters takes c of them.
    uint32_t first_index;
    const uint16_t* items;
    uint32_t units;
};

head_span span_of(const uint8_t* heads, uint32_t h, const uint16_t* items)
{
    // Reads head h + 1 as well, so h must be below head_count; for the last real head that is the
    // sentinel. Starts of 10 and 17 give 7 units, and a start that goes backwards gives an empty
    // span instead of a wrapped one.
    uint32_t start = ftc_phrase_head_start(head_at(heads, h));
    uint32_t end = ftc_phrase_head_start(head_at(heads, h + 1));
    return {ftc_phrase_head_first_index(head_at(heads, h)), items + start, end > start ? end - start : 0};
}

// The phrase item at `offset` of a head's items: its length in characters,
// its frequency, the word indexes of its characters after the first.
struct phrase_item {
    uint32_t length;
    uint32_t freq;
    const uint16_t* rest;
    uint32_t offset;
};

phrase_item item_at(const head_span& span, uint32_t offset)
{
    // An item of 3 characters is one unit with length and frequency, then two word indexes; the
    // first character comes from the head.
    return {ftc_phrase_item_length(span.items[offset]), ftc_phrase_item_freq(span.items[offset]),
            span.items + offset + 1, offset};
}

// The text of a phrase, its first character then the item's: c + 1 units with the NUL.
void phrase_text(const ftc_task* t, uint32_t first, const uint16_t* rest, uint32_t c, uint16_t* text)
{
    text[0] = ftc_word_code(t, first);
    for (uint32_t k = 1; k < c; ++k)
        text[k] = ftc_word_code(t, rest[k - 1]);
    text[c] = 0;
}

// The heads a pinyin query tests: those whose first character's syllable
// begins with a symbol of position 0, through the letter index.
template <typename Visit>
void for_each_head(ftc_task* t, const ft_table_header* head_table, Visit visit)
{
    // The letter index lists head numbers of the main dictionary, so it must not be used with
    // another head table. Those, and the two-letter mode, visit all heads in order.
    bool grouped = (t->query_mode == FTC_MODE_PINYIN || t->query_mode == FTC_MODE_BOPOMOFO) &&
                   t->letter_phrases.header != nullptr && head_table == t->phrase_heads.header;
    if (!grouped) {
        for (uint32_t h = 0; h < head_count(head_table); ++h)
            visit(h);
        return;
    }
    const uint16_t* alphabet = ftc_table_u16(t->pinyin_alphabet);
    const uint16_t* starts = ftc_table_u16(t->letter_phrase_starts);
    const uint16_t* members = ftc_table_u16(t->letter_phrases);
    uint32_t groups = t->letter_phrase_starts.header->count;
    const uint16_t* symbols = t->input.input_symbols[0];
    for (uint32_t s = 0; s <= FTC_MAX_POSITION_SYMBOLS && symbols[s] != 0; ++s) {
        // The symbol's place in the alphabet is the number of its group.
        const uint16_t* found = ft_wcschr(alphabet, symbols[s]);
        if (found == nullptr)
            continue;
        uint32_t n = static_cast<uint32_t>(found - alphabet);
        // Group n ends where group n + 1 starts, so both entries must exist. With starts 0, 4, 9,
        // group 1 is members 4 to 8.
        if (n + 1 >= groups)
            continue;
        for (uint32_t i = starts[n]; i < starts[n + 1]; ++i)
            visit(members[i]);
    }
}

uint32_t association_score(const ftc_task* t, uint32_t fr)
{
    // The fixed high bits rank the three cases against each other and fr orders phrases within
    // one: fr 16 gives 0xA09C0080 in the last case and 0xA3801008 for several syllables. The OR
    // works as an addition only while the shifted fr stays below the fixed bits, as it does up to
    // 4095.
    if (t->sentence_mode)
        return 0xA0000001u | 0x700000u | fr << 5;
    return t->multi_syllable ? (0xA3800008u | fr << 8) : (0xA09C0000u | fr << 3);
}

}  // namespace

const ftc_phrase_matchers* ftc_phrase_matchers_for(int mode)
{
    for (const matcher_row& row : kMatchers)
        if (mode >= 0 && mode < 32 && (row.modes & bit(mode)))
            return row.matchers;
    return nullptr;
}

int ftc_phrase_ldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    // The pack word is 0 because the main dictionary's ids have no slot and its packing ignores
    // the word.
    return ftc_phrase_db_query_internal(task, query, result, task->phrase_heads.header, task->phrase_heads.data,
                                        task->phrases.header, ftc_table_u16(task->phrases), FTC_SRC_PHRASE, 0,
                                        ftc_phrase_addr_info_pack);
}

int ftc_phrase_db_query_internal(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                                 const ft_table_header* head_table, const uint8_t* heads,
                                 const ft_table_header* phrase_table, const uint16_t* items, uint32_t source,
                                 uint32_t pack_word, ftc_phrase_pack_fn pack)
{
    // A phrase needs at least two input positions. Early exits return the present candidate count,
    // not 0, since earlier sources may have appended already.
    if (!task->phrases_ok || task->input.input_len < 2 || head_table == nullptr)
        return static_cast<int>(task->cand_list.count);
    const ftc_phrase_matchers* m = ftc_phrase_matchers_for(task->query_mode);
    // A null check_input means the mode has no condition of its own on the input.
    if (m == nullptr || (m->check_input != nullptr && !m->check_input(task)))
        return static_cast<int>(task->cand_list.count);
    for_each_head(task, head_table, [&](uint32_t h) {
        head_span span = span_of(heads, h, items);
        // The first character is tested once per head; 0 rules out all its phrases without
        // touching the items.
        uint32_t f = m->first_word(task, span.first_index);
        if (f == 0)
            return;
        uint16_t indexes[FTC_PHRASE_MAX_WORDS];
        indexes[0] = static_cast<uint16_t>(span.first_index);
        for (uint32_t off = 0; off < span.units;) {
            const auto [c, freq, rest, item] = item_at(span, off);
            // Stepping on before the tests lets each continue below reach the next item; item
            // still holds this one's offset for the id.
            off += c;
            for (uint32_t k = 1; k < c; ++k)
                indexes[k] = rest[k - 1];
            // The matcher gets the full index list, first character included, along with the first
            // character's result f.
            uint32_t t = m->tail_word(task, indexes, c, f);
            if (t == 0)
                continue;
            ftc_phrase_match placed;
            // Combines both partial results and the frequency into the score; 0 means no match
            // after all.
            uint32_t v = m->match(task, indexes, c, freq, 0, f, t, &placed);
            if (v == 0 || ftc_score_level(v) < task->min_phrase_level)
                continue;
            // Runs before the append with the score of the phrase about to join the list; modes
            // without a filter leave it null.
            if (m->filter != nullptr)
                m->filter(task, v);
            uint16_t text[FTC_PHRASE_MAX_WORDS + 1];
            // The text is built only for phrases that passed, as most of the work on rejected ones
            // is avoided this way.
            phrase_text(task, span.first_index, rest, c, text);
            ftc_append_cand(task, text, v, source, pack(pack_word, h, item));
        }
    });
    return static_cast<int>(task->cand_list.count);
}

int ftc_phrase_ldb_relate(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    return ftc_phrase_db_relate_internal(task, query, result, task->phrase_heads.header, task->phrase_heads.data,
                                         task->phrases.header, ftc_table_u16(task->phrases), FTC_SRC_PHRASE, 0,
                                         ftc_phrase_addr_info_pack);
}

int ftc_phrase_db_relate_internal(ftc_task* task, const kbc_query_info* query, kbc_result_info* result,
                                  const ft_table_header* head_table, const uint8_t* heads,
                                  const ft_table_header* phrase_table, const uint16_t* items, uint32_t source,
                                  uint32_t pack_word, ftc_phrase_pack_fn pack)
{
    if (!task->phrases_ok || head_table == nullptr || query->selects.count == 0)
        return static_cast<int>(task->cand_list.count);
    // Only the most recent selection is continued; earlier ones play no part.
    const kbc_cand_info& key = query->selects.cands[query->selects.count - 1];
    uint16_t k0 = key.text[0];
    uint32_t key_len = 0;
    while (key_len < 31 && key.text[key_len] != 0)
        ++key_len;
    // Gives the first word entry of the character. Entries with the same character lie side by
    // side, and the loop below walks them all.
    int i0 = ftc_word_get_index(task, k0);
    if (i0 < 0)
        return static_cast<int>(task->cand_list.count);
    uint16_t prefix[32] = {};
    // The typed reading narrows the entries only when the selection recorded one and the mode
    // spells syllables.
    bool use_prefix = key.key_counts[0] != 0 && key.encode[0] != 0 && pinyin_mode(task->query_mode) &&
                      ftc_pinyin_use_mode_syllables(task);
    if (use_prefix) {
        for (uint32_t i = 0; i < key.key_counts[0] && i < 31 && key.encode[i] != 0; ++i) {
            uint16_t u = key.encode[i];
            // Only the first syllable is wanted: with a key count of 3 and the keys n, i,
            // apostrophe, the prefix becomes "ni". The zeroed array supplies the NUL.
            if (u == '\'' || (task->query_mode == FTC_MODE_BOPOMOFO && ftc_is_tone_mark(u)))
                break;
            prefix[i] = u;
        }
    }
    uint32_t words = ftc_word_count(task);
    for (uint32_t i = static_cast<uint32_t>(i0); i < words && ftc_word_code(task, i) == k0; ++i) {
        // A character with several readings has an entry for each; those that do not fit the typed
        // reading are passed over, and with them their phrases.
        if (use_prefix && !ftc_pinyin_symbol_match(task, prefix, i, nullptr))
            continue;
        const uint8_t* head = ftc_phrase_find_head(task, i, head_table, heads);
        if (head == nullptr)
            continue;
        uint32_t h = static_cast<uint32_t>((head - heads) / FTC_PHRASE_HEAD_BYTES);
        head_span span = span_of(heads, h, items);
        for (uint32_t off = 0; off < span.units;) {
            const auto [c, freq, rest, item] = item_at(span, off);
            off += c;
            uint16_t text[FTC_PHRASE_MAX_WORDS + 1];
            phrase_text(task, i, rest, c, text);
            // All phrases of this head begin with the selected character, so a one-character
            // selection needs no further comparison.
            bool continues = key_len == 1;
            // The phrase must be longer than the selection, so the selection itself is not offered
            // again: with 2 characters selected, a phrase of 3 passes (1 < 2) and one of 2 does
            // not (1 < 1).
            if (!continues && key_len - 1 < c - 1) {
                continues = true;
                for (uint32_t k = 1; k < key_len && continues; ++k)
                    continues = text[k] == key.text[k];
            }
            if (!continues)
                continue;
            // There is no input to match, so the score rests on the frequency and the task's state
            // alone.
            uint32_t score = association_score(task, ftc_phrase_base_freq(task, 4095, freq));
            ftc_append_cand(task, text, score, source, pack(pack_word, h, item));
        }
    }
    return static_cast<int>(task->cand_list.count);
}

int ftc_phrase_ldb_find(ftc_task* task, const uint16_t* indexes, int count, uint32_t* freq)
{
    return ftc_phrase_db_find_internal(task, indexes, count, freq, task->phrase_heads.header,
                                       task->phrase_heads.data, task->phrases.header, ftc_table_u16(task->phrases),
                                       0, ftc_phrase_addr_info_pack);
}

int ftc_phrase_db_find_internal(ftc_task* task, const uint16_t* indexes, int count, uint32_t* freq,
                                const ft_table_header* head_table, const uint8_t* heads,
                                const ft_table_header* phrase_table, const uint16_t* items, uint32_t pack_word,
                                ftc_phrase_pack_fn pack)
{
    if (!task->phrases_ok || count < 2 || head_table == nullptr)
        return 0;
    // The head settles the first character, which is why the comparison below starts at indexes +
    // 1.
    const uint8_t* head = ftc_phrase_find_head(task, indexes[0], head_table, heads);
    if (head == nullptr)
        return -1;
    uint32_t h = static_cast<uint32_t>((head - heads) / FTC_PHRASE_HEAD_BYTES);
    head_span span = span_of(heads, h, items);
    uint32_t n = static_cast<uint32_t>(count);
    for (uint32_t off = 0; off < span.units; off += ftc_phrase_item_length(span.items[off])) {
        // Comparing lengths first keeps memcmp inside the item: for 3 characters it reads 4 bytes,
        // the two indexes after the first unit.
        if (ftc_phrase_item_length(span.items[off]) != n ||
            std::memcmp(span.items + off + 1, indexes + 1, 2 * (n - 1)) != 0)
            continue;
        if (freq != nullptr)
            *freq = ftc_phrase_item_freq(span.items[off]);
        // The result is the id a query would give the same phrase with this pack function, so it
        // can be passed to the matching get_cand.
        return static_cast<int>(pack(pack_word, h, off));
    }
    return -1;
}

int ftc_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full)
{
    return ftc_phrase_get_cand_internal(task, cand, id, full, task->phrase_heads.header, task->phrase_heads.data,
                                        task->phrases.header, ftc_table_u16(task->phrases),
                                        ftc_phrase_addr_info_unpack);
}

int ftc_phrase_get_cand_internal(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full,
                                 const ft_table_header* head_table, const uint8_t* heads,
                                 const ft_table_header* phrase_table, const uint16_t* items,
                                 ftc_phrase_unpack_fn unpack)
{
    uint32_t h = 0, offset = 0;
    unpack(id, 0, &h, &offset);
    // An id beyond the tables is refused with 0 here and by the offset test, before cand is
    // written.
    if (head_table == nullptr || h >= head_count(head_table))
        return 0;
    head_span span = span_of(heads, h, items);
    if (offset >= span.units)
        return 0;
    const uint16_t* item = span.items + offset;
    uint32_t c = ftc_phrase_item_length(item[0]);
    phrase_text(task, span.first_index, item + 1, c, cand->text);
    // Callers that need only the text stop here and skip the word indexes and the matcher's work.
    if (!full)
        return 1;
    cand->word_indexes[0] = static_cast<uint16_t>(span.first_index);
    // item[0] is the length unit, so item[k] is already the index of character k.
    for (uint32_t k = 1; k < c; ++k)
        cand->word_indexes[k] = item[k];
    // Candidates that came from a selection have no keys to relate to, so the mode's fill runs
    // only when there is input.
    if (task->has_input) {
        const ftc_phrase_matchers* m = ftc_phrase_matchers_for(task->query_mode);
        if (m != nullptr)
            m->fill(task, cand, span.first_index, item + 1, c);
    }
    return 1;
}

const uint8_t* ftc_phrase_find_head(const ftc_task* task, uint32_t w, const ft_table_header* head_table,
                                    const uint8_t* heads)
{
    // Relies on heads in ascending order of first index; the sentinel is left out of the search.
    // Null means no phrase starts with this word.
    return static_cast<const uint8_t*>(
        ft_bsearch(&w, heads, head_count(head_table), FTC_PHRASE_HEAD_BYTES, ftc_phrase_head_search_func));
}

int ftc_phrase_head_search_func(const void* word_index, const void* head)
{
    // The sign steers the search: negative means the word sorts before the head.
    return static_cast<int>(*static_cast<const uint32_t*>(word_index)) -
           static_cast<int>(ftc_phrase_head_first_index(static_cast<const uint8_t*>(head)));
}

uint32_t ftc_phrase_addr_info_pack(uint32_t pack_word, uint32_t head, uint32_t offset)
{
    // The offset is not masked, so it must stay below FTC_PHRASE_MAX_SPAN or it would change the
    // head number.
    return offset | head << FTC_PHRASE_OFFSET_BITS;
}

void ftc_phrase_addr_info_unpack(uint32_t id, uint32_t pack_word, uint32_t* head, uint32_t* offset)
{
    if (head != nullptr)
        *head = id >> FTC_PHRASE_OFFSET_BITS;
    // Subtracting 1 makes a mask only because the span limit is a power of two.
    if (offset != nullptr)
        *offset = id & (FTC_PHRASE_MAX_SPAN - 1);
}

int ftc_phrase_get_min_match_level(ftc_task* task, const void* a, const void* b, const void* c)
{
    // Cleared first so that a level from an earlier query cannot drop phrases in a mode that sets
    // none. The result is 1 only when a level was worked out.
    task->min_phrase_level = 0;
    if (task->has_input && task->input.input_len >= 2 && pinyin_mode(task->query_mode)) {
        task->min_phrase_level = ftc_pinyin_phrase_min_match_level(task);
        return 1;
    }
    return 0;
}

uint32_t ftc_phrase_get_sentence_freq_base(const ftc_task* task)
{
    uint32_t n = ftc_word_count(task);
    // The test also keeps the subtraction below from wrapping. With 20000 words the base is taken
    // at 16000, that is 4000 words before the end.
    if (!task->phrases_ok || n <= kSentenceWords)
        return 0;
    return ft_base_freq(n, n - kSentenceWords);
}
