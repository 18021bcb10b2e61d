/*
 * Matches syllables against the converted input and keeps the fuzzy links that let one spelling
 * stand for another. Converting an input first selects the mode's syllable table, then marks where
 * a syllable can begin, then widens the symbol lists through the links; matching reads those
 * marks, so it comes after them. Links are built from the caller's pairs in task->fuzzy, indexed
 * by entry number in the pinyin table, and they apply only while that table is the current one. A
 * link leads to another table entry or to an extension syllable, for a spelling the table lacks.
 */
#include "ft/ftc/ftc_pinyin.h"

#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/ftc_task.h"

#include <cstring>

namespace {

constexpr uint16_t kFirstToneBit = 1;
constexpr uint16_t kAllTones = 31;

const ftc_syllable* table_of(const ftc_table_ref& ref)
{
    return reinterpret_cast<const ftc_syllable*>(ref.data);
}

bool serves_pinyin(const ftc_task* t)
{
    return ftc_util_is_mode_supported(t, FTC_MODE_PINYIN) || ftc_util_is_mode_supported(t, FTC_MODE_BOPOMOFO);
}

// A spelling's length within its 8 units, 8 when it has no terminator there.
uint32_t spelling_length(const uint16_t* s)
{
    uint32_t n = 0;
    while (n < 8 && s[n] != 0)
        ++n;
    return n;
}

// The initial's letters of an entry, never more than its letters (a damaged
// record could claim more).
uint32_t initial_of(const ftc_syllable& e)
{
    return e.initial_length < e.length ? e.initial_length : e.length;
}

// A list ends at its first zero and may hold FTC_MAX_POSITION_SYMBOLS letters with the zero after
// them, hence the inclusive bound. Letter 0 is never found.
bool contains(const uint16_t* symbols, uint16_t letter)
{
    for (uint32_t i = 0; i <= FTC_MAX_POSITION_SYMBOLS && symbols[i] != 0; ++i)
        if (symbols[i] == letter)
            return true;
    return false;
}

// A variant syllable from its letters (a run of units that need no terminator).
bool make_variant(ftc_syllable* v, const uint16_t* first, uint32_t first_len, const uint16_t* rest, uint32_t rest_len,
                  uint32_t initial_length)
{
    // Clearing the record first leaves zeros in the units after the last letter, so a shorter
    // spelling compares correctly as a string.
    std::memset(v, 0, sizeof(*v));
    // Longer than a syllable can be: no table entry could be this variant.
    if (first_len + rest_len > FTC_SYLLABLE_MAX_LETTERS)
        return false;
    if (first_len > 0)
        std::memcpy(v->letters, first, sizeof(uint16_t) * first_len);
    // `rest` may be null when its length is 0, and memcpy must not be given a null pointer even
    // for no bytes.
    if (rest_len > 0)
        std::memcpy(v->letters + first_len, rest, sizeof(uint16_t) * rest_len);
    v->length = static_cast<uint8_t>(first_len + rest_len);
    v->initial_length = static_cast<uint8_t>(initial_length);
    return true;
}

// The low bits hold an index and FTC_LINK_EXT says into which array: clear for the pinyin table,
// set for fuzzy_ext. The link count that fuzzy_links keeps above them is added by the caller.
uint16_t link_word(uint32_t target, bool ext)
{
    return static_cast<uint16_t>((target & FTC_LINK_TARGET_MASK) | (ext ? FTC_LINK_EXT : 0));
}

// Null when the index lies past the end of its array; the callers pass over such a link.
const ftc_syllable* target_of(const ftc_task* t, uint16_t word)
{
    uint32_t target = word & FTC_LINK_TARGET_MASK;
    if (word & FTC_LINK_EXT)
        return target < t->fuzzy.fuzzy_ext_count ? &t->fuzzy.fuzzy_ext[target] : nullptr;
    return target < ftc_pinyin_table_count(t) ? &ftc_pinyin_table(t)[target] : nullptr;
}

// The link of a found entry, else an extension syllable.
int link_to_variant(ftc_task* t, int e, const ftc_syllable& variant)
{
    // The search gives -1 for a spelling the table lacks, and that negative target is what makes
    // the link go to an extension syllable.
    return ftc_pinyin_dsft_add_syllable_link(t, e, ftc_pinyin_dsft_find_syllable(t, variant.letters), &variant);
}

// The other spelling of a pair when one of them equals the letters given.
const uint16_t* other_of(const kbc_fuzzy_pair& pair, const uint16_t* letters, uint32_t length)
{
    // Lengths are compared before letters, so a mere prefix is no match: with the pair z and zh,
    // the two letters zh give z, while the single letter z gives zh.
    if (spelling_length(pair.first) == length && ft_wcsncmp(pair.first, letters, length) == 0)
        return pair.second;
    if (spelling_length(pair.second) == length && ft_wcsncmp(pair.second, letters, length) == 0)
        return pair.first;
    return nullptr;
}

// The letters that begin some entry of the current table.
uint32_t first_letters(const ftc_task* t, uint16_t* out, uint32_t room)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < t->cur_syllable_count; ++i) {
        uint16_t c = t->cur_syllables[i].letters[0];
        // An empty spelling is treated as already known, which keeps 0 out of the list.
        bool known = c == 0;
        for (uint32_t k = 0; k < n && !known; ++k)
            known = out[k] == c;
        if (!known && n < room)
            out[n++] = c;
    }
    return n;
}

}  // namespace

const ftc_syllable* ftc_pinyin_table(const ftc_task* task)
{
    return table_of(task->pinyin_syllables);
}

uint32_t ftc_pinyin_table_count(const ftc_task* task)
{
    return ftc_table_count(task->pinyin_syllables);
}

// Returns 0 and leaves the current table as it was when the mode has no syllables here or its
// table has no header.
int ftc_pinyin_use_mode_syllables(ftc_task* task)
{
    const ftc_table_ref* table = nullptr;
    if (task->query_mode == FTC_MODE_PINYIN || task->query_mode == FTC_MODE_BOPOMOFO)
        table = &task->pinyin_syllables;
    else if (task->query_mode == FTC_MODE_TWO_LETTER)
        table = &task->two_letter_syllables;
    if (table == nullptr || table->header == nullptr)
        return 0;
    task->cur_syllables = table_of(*table);
    task->cur_syllable_count = table->header->count;
    return 1;
}

// Returns the result of the mode's conversion, or 0 when there is no table or nothing was
// converted. The steps after the conversion fill the flags and lists that the matching functions
// read from task->input.
int ftc_pinyin_conv_input(ftc_task* task, const uint16_t* input)
{
    if (!ftc_pinyin_use_mode_syllables(task))
        return 0;

    int n = ftc_util_conv_input_for_mode(task, input);
    if (n == 0)
        return 0;

    ftc_input_info& in = task->input;
    uint16_t starts[FTC_MAX_SYLLABLES];
    uint32_t start_count = first_letters(task, starts, FTC_MAX_SYLLABLES);
    // A position is flagged when none of its symbols begins an entry of the current table.
    // Separators and tone marks are flagged too, since only keys and symbols are tested.
    for (uint32_t p = 0; p < in.input_len; ++p) {
        bool can_start = false;
        if (in.input_kinds[p] == FTC_KIND_KEY || in.input_kinds[p] == FTC_KIND_SYMBOL)
            for (uint32_t k = 0; k < start_count && !can_start; ++k)
                can_start = contains(in.input_symbols[p], starts[k]);
        in.no_start_flags[p] = can_start ? 0 : 1;
    }

    // This has to follow the flags: it passes over flagged positions, and the flags are meant to
    // reflect the symbols before widening.
    ftc_pinyin_dsft_add_key_symbols(task);

    // The input counts as several syllables until one entry alone covers it. A prefix is enough:
    // zh typed for zhang matches 2 letters of an input of length 2. In bopomofo the full tone mask
    // lets a tone mark of any tone count towards the length.
    task->multi_syllable = 1;
    uint16_t mask = task->query_mode == FTC_MODE_BOPOMOFO ? kAllTones : 0;
    for (uint32_t i = 0; i < task->cur_syllable_count; ++i) {
        ftc_syllable_match m;
        if (ftc_pinyin_match_syllable(task, 0, &task->cur_syllables[i], mask, &m) != 0 &&
            static_cast<uint32_t>(m.length + m.separator + m.tone_hit) == in.input_len) {
            task->multi_syllable = 0;
            break;
        }
    }
    return n;
}

// Walks the input and the syllable's letters side by side from p and returns the level reached, 0
// for no match. `match` may be null; otherwise it is cleared first, so it holds zeros after a
// failure. Letters are compared with the syllable as given, and fuzzy variants are tried
// separately by ftc_pinyin_dsft.
int ftc_pinyin_match_syllable(ftc_task* task, int p, const ftc_syllable* syllable, uint16_t tone_mask,
                              ftc_syllable_match* match)
{
    const ftc_input_info& in = task->input;
    const ft_ram_keymap& keymap = task->pinyin_keymap.keymap;
    if (match != nullptr)
        std::memset(match, 0, sizeof(*match));
    if (p < 0 || static_cast<uint32_t>(p) >= in.input_len)
        return 0;
    // A nonzero run demands exactly that many matched letters from p, and within it keys and
    // symbols may not be mixed. Zero lifts both limits.
    uint32_t r = in.input_runs[p];
    uint32_t length = syllable->length < FTC_SYLLABLE_MAX_LETTERS ? syllable->length : FTC_SYLLABLE_MAX_LETTERS;
    uint32_t n = 0, pos = static_cast<uint32_t>(p);
    int separator = 0, tone_hit = 0;
    uint16_t tone = 0;
    uint32_t approx = 0;
    bool met_key = false, met_symbol = false;
    while (pos < in.input_len && n < length) {
        uint8_t kind = in.input_kinds[pos];
        uint16_t letter = syllable->letters[n];
        if (kind == FTC_KIND_KEY) {
            if (r != 0 && met_symbol)
                break;
            // The key's own symbols, not the widened ones: those serve the first-letter test.
            uint32_t k = in.input_keys[pos] - KB_KEY_FIRST;
            const uint16_t* symbols = &keymap.symbols[keymap.slots[k]];
            uint32_t index = 0;
            while (index < FTC_MAX_POSITION_SYMBOLS && symbols[index] != 0 && symbols[index] != letter)
                ++index;
            if (index >= FTC_MAX_POSITION_SYMBOLS || symbols[index] == 0)
                break;
            // A letter reached beyond the key's primary symbols is marked in approx by its place
            // in the syllable: letters 0 and 2 reached that way give 5.
            if ((keymap.flags & 1) && index >= keymap.primary[k])
                approx |= 1u << n;
            met_key = true;
        } else if (kind == FTC_KIND_SYMBOL) {
            if (r != 0 && met_key)
                break;
            if (in.input_keys[pos] != letter)
                break;
            met_symbol = true;
        } else if (kind == FTC_KIND_SEPARATOR) {
            separator = 1;
            break;
        } else if (kind == FTC_KIND_TONE) {
            tone = ftc_bopomofo_tonechar_to_tonebit(in.input_keys[pos]);
            tone_hit = (tone & tone_mask) != 0;
            break;
        } else {
            return 0;
        }
        ++n;
        ++pos;
        // The loop ends once the last letter is matched, so the mark behind a complete syllable
        // has to be looked at here.
        if (n == length) {
            if (pos < in.input_len && in.input_kinds[pos] == FTC_KIND_SEPARATOR) {
                separator = 1;
            } else if (pos < in.input_len && in.input_kinds[pos] == FTC_KIND_TONE) {
                tone = ftc_bopomofo_tonechar_to_tonebit(in.input_keys[pos]);
                tone_hit = (tone & tone_mask) != 0;
            }
        }
    }
    if (n == 0 || (r != 0 && n != r))
        return 0;
    // The input after the match cannot begin a syllable but its last letter can: give that letter back.
    // A tone mark there belongs to this syllable even when its tone differs, so it keeps its letters.
    uint32_t e = static_cast<uint32_t>(p) + n + separator + tone_hit;
    if (e < 32 && in.no_start_flags[e] == 1 && in.no_start_flags[e - 1] == 0 && in.input_kinds[e] != FTC_KIND_TONE) {
        // For fangu and the syllable fang, e is 4; if no entry begins with u but some do with g, n
        // drops from 4 to 3. The match becomes partial and gu is left for the next syllable.
        --n;
        if (n == 0)
            return 0;
        approx >>= 1;
        separator = 0;
        tone_hit = 0;
    }
    if (match != nullptr) {
        match->length = static_cast<int32_t>(n);
        match->tone_hit = tone_hit;
        match->separator = separator;
        match->approx_mask = static_cast<int32_t>(approx);
    }
    // All letters matched but no wanted tone was typed. A missing tone mark still counts as whole
    // if the mask includes the first tone: mask 1 without a mark gives FTC_LEVEL_WHOLE, mask 2
    // gives FTC_LEVEL_TONE_DIFFERS. A wrong mark differs in both cases, unless FTC_CFG_TONE_LOOSE
    // is set.
    if (tone_mask != 0 && n == length && !tone_hit) {
        if (task->header.config & FTC_CFG_TONE_LOOSE)
            return FTC_LEVEL_WHOLE;
        return (tone != 0 || !(tone_mask & kFirstToneBit)) ? FTC_LEVEL_TONE_DIFFERS : FTC_LEVEL_WHOLE;
    }
    if (n == length)
        return FTC_LEVEL_WHOLE;
    // A syllable without an initial counts its first letter as one. For zhang, with an initial of
    // 2, zh gives FTC_LEVEL_INITIAL and zha gives FTC_LEVEL_PARTIAL.
    uint32_t initial = syllable->initial_length != 0 ? syllable->initial_length : 1;
    return n > initial ? FTC_LEVEL_PARTIAL : FTC_LEVEL_INITIAL;
}

// Tests the widened symbol list, so a letter that only a fuzzy link brings in passes as well.
// Passing says nothing about the letters after the first.
int ftc_pinyin_first_syllable_symbol_match(const ftc_task* task, int p, uint16_t letter)
{
    if (p < 0 || p >= 32)
        return 0;
    uint8_t kind = task->input.input_kinds[p];
    if (kind != FTC_KIND_KEY && kind != FTC_KIND_SYMBOL)
        return 0;
    return contains(task->input.input_symbols[p], letter) ? 1 : 0;
}

// Tries the variants linked to entry x at the same position. The three best values are both input
// and output: the caller sets them from the plain match of the syllable, and they change only when
// the result is 1. The links are numbered by the pinyin table, so another current table gives 0.
int ftc_pinyin_dsft(ftc_task* task, int p, int x, int* best_level, ftc_syllable_match* best_match,
                    uint8_t tone_mask, const ftc_syllable** best_syllable)
{
    if (task->cur_syllables != ftc_pinyin_table(task) || x < 0 || static_cast<uint32_t>(x) >= FTC_MAX_SYLLABLES)
        return 0;
    int replaced = 0;
    int links = ftc_pinyin_dsft_link_count(task, x);
    for (int i = 0; i < links; ++i) {
        const ftc_syllable* target = ftc_pinyin_dsft_link_target(task, x, i);
        if (target == nullptr)
            continue;
        ftc_syllable_match m;
        int level = ftc_pinyin_match_syllable(task, p, target, tone_mask, &m);
        // Only a strictly better variant wins: the syllable itself keeps a tie.
        if (level > *best_level) {
            *best_level = level;
            *best_match = m;
            *best_syllable = target;
            replaced = 1;
        }
    }
    return replaced;
}

// The count sits in the top bits of the entry's word. x must already be a valid index, as it is
// not checked here.
int ftc_pinyin_dsft_link_count(const ftc_task* task, int x)
{
    return task->fuzzy.fuzzy_links[x] >> FTC_LINK_COUNT_SHIFT;
}

// A single link is stored in the entry's own word, while two or more lie side by side in the pool,
// with the word holding where they start. i must be below the link count: an entry without links
// would otherwise read the pool from its start.
const ftc_syllable* ftc_pinyin_dsft_link_target(const ftc_task* task, int x, int i)
{
    uint16_t word = task->fuzzy.fuzzy_links[x];
    if (ftc_pinyin_dsft_link_count(task, x) == 1)
        return i == 0 ? target_of(task, word) : nullptr;
    uint32_t at = (word & FTC_LINK_TARGET_MASK) + static_cast<uint32_t>(i);
    return at < task->fuzzy.fuzzy_pool_used ? target_of(task, task->fuzzy.fuzzy_pool[at]) : nullptr;
}

int ftc_pinyin_dsft_find_syllable_search_func(const void* spelling, const void* syllable)
{
    return ft_wcscmp(static_cast<const uint16_t*>(spelling), static_cast<const ftc_syllable*>(syllable)->letters);
}

int ftc_pinyin_dsft_find_syllable(const ftc_task* task, const uint16_t* spelling)
{
    // The table is sorted only up to its symbol entries: every entry is compared.
    const ftc_syllable* table = ftc_pinyin_table(task);
    for (uint32_t i = 0; i < ftc_pinyin_table_count(task); ++i)
        if (ftc_pinyin_dsft_find_syllable_search_func(spelling, &table[i]) == 0)
            return static_cast<int>(i);
    return -1;
}

// Tells whether the spelling is the entry's initial, its final or all of it. For zhang with an
// initial of 2, zh fits FTC_ROLE_INITIAL and ang fits FTC_ROLE_FINAL. The clamped initial only
// places the read; the lengths compared are those of the record.
int ftc_pinyin_dsft_check_syllable(const ftc_task* task, const uint16_t* spelling, int role, const ftc_syllable* e)
{
    uint8_t length = static_cast<uint8_t>(spelling_length(spelling));
    uint32_t initial = initial_of(*e);
    switch (role) {
    case FTC_ROLE_INITIAL:
        return e->initial_length == length && ft_wcsncmp(e->letters, spelling, length) == 0;
    case FTC_ROLE_FINAL:
        return static_cast<uint8_t>(e->length - e->initial_length) == length &&
               ft_wcsncmp(e->letters + initial, spelling, length) == 0 && e->letters[initial + length] == 0;
    case FTC_ROLE_WHOLE:
        return e->length == length && ft_wcsncmp(e->letters, spelling, length) == 0;
    default:
        return 0;
    }
}

// The search includes `start`, so a caller walks all matches by passing the last result plus one.
// A negative start means the beginning, and -1 means no further entry.
int ftc_pinyin_dsft_find_next_syllable(const ftc_task* task, const uint16_t* spelling, int role, int start)
{
    const ftc_syllable* table = ftc_pinyin_table(task);
    for (uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start); i < ftc_pinyin_table_count(task); ++i)
        if (ftc_pinyin_dsft_check_syllable(task, spelling, role, &table[i]))
            return static_cast<int>(i);
    return -1;
}

// A spelling already present is reused, so several entries can link to one extension syllable. A
// full array gives an error that the caller tells from an index by its negative sign.
int ftc_pinyin_dsft_add_ext_syllable(ftc_task* task, const ftc_syllable* variant)
{
    ftc_fuzzy_table& f = task->fuzzy;
    for (uint32_t i = 0; i < f.fuzzy_ext_count; ++i)
        if (ft_wcscmp(f.fuzzy_ext[i].letters, variant->letters) == 0)
            return static_cast<int>(i);
    if (f.fuzzy_ext_count >= FTC_FUZZY_EXT_MAX)
        return KB_ERR_TABLE_FULL;
    f.fuzzy_ext[f.fuzzy_ext_count] = *variant;
    return static_cast<int>(f.fuzzy_ext_count++);
}

// Adds one link to an entry, where a negative target stands for `variant` as an extension
// syllable. An entry's word changes form as it grows: zero for no links, the link itself for one,
// and a pool start for two or more. A link already there is KB_OK and changes nothing.
int ftc_pinyin_dsft_add_syllable_link(ftc_task* task, int syllable, int target, const ftc_syllable* variant)
{
    ftc_fuzzy_table& f = task->fuzzy;
    bool ext = target < 0;
    if (ext) {
        target = ftc_pinyin_dsft_add_ext_syllable(task, variant);
        if (target < 0)
            return target;
    }
    uint16_t word = link_word(static_cast<uint32_t>(target), ext);
    uint16_t& links = f.fuzzy_links[syllable];
    uint32_t n = links >> FTC_LINK_COUNT_SHIFT;
    for (uint32_t i = 0; i < n; ++i) {
        // Both forms are brought to a bare link word, without the count bits, so that they compare
        // equal to `word`.
        uint16_t existing = n == 1 ? static_cast<uint16_t>(links & (FTC_LINK_TARGET_MASK | FTC_LINK_EXT))
                                   : f.fuzzy_pool[(links & FTC_LINK_TARGET_MASK) + i];
        if (existing == word)
            return KB_OK;
    }
    if (n >= FTC_FUZZY_MAX_LINKS)
        return KB_ERR_TABLE_FULL;
    if (n == 0) {
        links = static_cast<uint16_t>(1u << FTC_LINK_COUNT_SHIFT | word);
        return KB_OK;
    }
    // The second link moves the first one out of the entry's word, so two pool words are needed at
    // once.
    if (n == 1) {
        if (f.fuzzy_pool_used + 2 > FTC_FUZZY_POOL_WORDS)
            return KB_ERR_TABLE_FULL;
        uint32_t start = f.fuzzy_pool_used;
        f.fuzzy_pool[start] = static_cast<uint16_t>(links & (FTC_LINK_TARGET_MASK | FTC_LINK_EXT));
        f.fuzzy_pool[start + 1] = word;
        f.fuzzy_pool_used += 2;
        links = static_cast<uint16_t>(2u << FTC_LINK_COUNT_SHIFT | start);
        return KB_OK;
    }
    if (f.fuzzy_pool_used + 1 > FTC_FUZZY_POOL_WORDS)
        return KB_ERR_TABLE_FULL;
    uint32_t start = links & FTC_LINK_TARGET_MASK;
    uint32_t end = start + n;
    if (end != f.fuzzy_pool_used) {
        // The syllable's words stay together: those after them move up one.
        std::memmove(&f.fuzzy_pool[end + 1], &f.fuzzy_pool[end], sizeof(uint16_t) * (f.fuzzy_pool_used - end));
        // Entries whose run began at or after the gap now start one word later. Those with one
        // link are left alone, since their low bits are a target and not a pool place. With A at
        // 0..1 and B at 2..3, a third link for A moves B to 3..4, raises B's start from 2 to 3 and
        // goes into place 2.
        for (uint32_t i = 0; i < FTC_MAX_SYLLABLES; ++i) {
            uint32_t other = f.fuzzy_links[i] >> FTC_LINK_COUNT_SHIFT;
            if (static_cast<int>(i) != syllable && other >= 2 && (f.fuzzy_links[i] & FTC_LINK_TARGET_MASK) >= end)
                ++f.fuzzy_links[i];
        }
    }
    f.fuzzy_pool[end] = word;
    ++f.fuzzy_pool_used;
    links = static_cast<uint16_t>((n + 1) << FTC_LINK_COUNT_SHIFT | start);
    return KB_OK;
}

// Links one way only, from entries with `a` in the given role to the spelling with `b` in its
// place; the caller makes a second call for the way back. With z and zh as initials, zang gets a
// link to zhang. The first error ends the walk and leaves the links already made.
int ftc_pinyin_dsft_set_syllable(ftc_task* task, const uint16_t* a, const uint16_t* b, int role)
{
    const ftc_syllable* table = ftc_pinyin_table(task);
    uint32_t la = spelling_length(a), lb = spelling_length(b);
    for (int e = ftc_pinyin_dsft_find_next_syllable(task, a, role, 0); e >= 0;
         e = ftc_pinyin_dsft_find_next_syllable(task, a, role, e + 1)) {
        const ftc_syllable& entry = table[e];
        ftc_syllable variant;
        bool made = false;
        if (role == FTC_ROLE_INITIAL) {
            made = make_variant(&variant, b, lb, entry.letters + la, entry.length - la, lb);
        } else if (role == FTC_ROLE_FINAL) {
            uint32_t initial = initial_of(entry);
            made = make_variant(&variant, entry.letters, initial, b, lb, initial);
        } else {
            // A whole spelling is taken from its table entry, so the variant also gets that
            // entry's initial length.
            int whole = ftc_pinyin_dsft_find_syllable(task, b);
            if (whole >= 0)
                made = make_variant(&variant, table[whole].letters, table[whole].length, nullptr, 0,
                                    table[whole].initial_length);
        }
        if (!made)
            continue;
        // The variant need not be a real syllable: with f and h, fo leads to ho, which becomes an
        // extension syllable if the table lacks it.
        int code = link_to_variant(task, e, variant);
        if (code != KB_OK)
            return code;
    }
    return KB_OK;
}

// Adds the variants in which initial and final change together, which no single pair produces.
// With z and zh, an and ang, the entry zan already links to zhan and zang, and here gains zhang.
// It needs each pair's kind settled and the single links in place.
int ftc_pinyin_dsft_compound_gen(ftc_task* task, const kbc_fuzzy_pair* pairs, int count)
{
    const ftc_syllable* table = ftc_pinyin_table(task);
    for (uint32_t e = 0; e < ftc_pinyin_table_count(task); ++e) {
        // An entry whose initial and final have both been varied has as a rule two links by now,
        // so entries with fewer are passed over.
        if (ftc_pinyin_dsft_link_count(task, static_cast<int>(e)) < 2)
            continue;
        const ftc_syllable& entry = table[e];
        uint32_t initial = initial_of(entry);
        for (int i = 0; i < count; ++i) {
            if (pairs[i].kind != KBC_FUZZY_INITIAL)
                continue;
            const uint16_t* other_initial = other_of(pairs[i], entry.letters, initial);
            if (other_initial == nullptr)
                continue;
            for (int k = 0; k < count; ++k) {
                if (pairs[k].kind != KBC_FUZZY_FINAL)
                    continue;
                const uint16_t* other_final = other_of(pairs[k], entry.letters + initial, entry.length - initial);
                if (other_final == nullptr)
                    continue;
                uint32_t li = spelling_length(other_initial);
                ftc_syllable variant;
                if (!make_variant(&variant, other_initial, li, other_final, spelling_length(other_final), li))
                    continue;
                int code = link_to_variant(task, static_cast<int>(e), variant);
                if (code != KB_OK)
                    return code;
            }
        }
    }
    return KB_OK;
}

// Replaces all fuzzy links by those of the given pairs; null with a count of 0 just removes them.
// Each KBC_FUZZY_DECIDE is overwritten in the caller's array with the kind found. The old links
// are cleared before the pairs are checked, so a failure does not bring them back, and links from
// pairs before the failing one stay.
int ftc_pinyin_dsft_set(ftc_task* task, kbc_fuzzy_pair* pairs, int count)
{
    if (!serves_pinyin(task))
        return KB_ERR_UNSUPPORTED;
    // The kept collection matched with the old pairs.
    ftc_cand_memo_drop(task);
    std::memset(&task->fuzzy, 0, sizeof(task->fuzzy));
    if (pairs == nullptr && count == 0)
        return KB_OK;
    if (pairs == nullptr || count <= 0 || static_cast<uint32_t>(count) > FTC_FUZZY_MAX_PAIRS)
        return KB_ERR_BAD_ARG;
    for (int i = 0; i < count; ++i) {
        kbc_fuzzy_pair& pair = pairs[i];
        uint32_t l1 = spelling_length(pair.first), l2 = spelling_length(pair.second);
        if (l1 < 1 || l1 > FTC_SYLLABLE_MAX_LETTERS || l2 < 1 || l2 > FTC_SYLLABLE_MAX_LETTERS ||
            (l1 == l2 && ft_wcsncmp(pair.first, pair.second, l1) == 0))
            return KB_ERR_BAD_ARG;
        // A role suits a pair only if each of its spellings occurs in that role in some entry of
        // the table.
        auto both_pass = [&](int role) {
            return ftc_pinyin_dsft_find_next_syllable(task, pair.first, role, 0) >= 0 &&
                   ftc_pinyin_dsft_find_next_syllable(task, pair.second, role, 0) >= 0;
        };
        // The order settles spellings that suit several roles: an and ang can be finals as well as
        // whole syllables, and become KBC_FUZZY_FINAL because finals are tried first.
        if (pair.kind == KBC_FUZZY_DECIDE) {
            if (both_pass(FTC_ROLE_INITIAL))
                pair.kind = KBC_FUZZY_INITIAL;
            else if (both_pass(FTC_ROLE_FINAL))
                pair.kind = KBC_FUZZY_FINAL;
            else if (both_pass(FTC_ROLE_WHOLE))
                pair.kind = KBC_FUZZY_WHOLE;
            else
                return KB_ERR_NOT_SYLLABLE;
        } else if (pair.kind > KBC_FUZZY_WHOLE || !both_pass(static_cast<int>(pair.kind))) {
            return KB_ERR_BAD_ARG;
        }
        // The kind is used directly as a role, so the KBC_FUZZY_ and FTC_ROLE_ values must keep
        // the same numbering.
        int role = static_cast<int>(pair.kind);
        int code = ftc_pinyin_dsft_set_syllable(task, pair.first, pair.second, role);
        if (code == KB_OK)
            code = ftc_pinyin_dsft_set_syllable(task, pair.second, pair.first, role);
        if (code != KB_OK)
            return code;
    }
    // The result is not passed on: if the tables fill up here, the links of the single pairs stay
    // in force and the call still succeeds.
    ftc_pinyin_dsft_compound_gen(task, pairs, count);
    return KB_OK;
}

// Lets the first-letter test accept entries that match only through a link. If f is typed and fa
// links to ha, h joins the list, so ha passes the test and its own link back to fa can then match
// the f. Returns 0 when the current table is not the pinyin one.
int ftc_pinyin_dsft_add_key_symbols(ftc_task* task)
{
    if (task->cur_syllables != ftc_pinyin_table(task))
        return 0;
    ftc_input_info& in = task->input;
    const ftc_syllable* table = ftc_pinyin_table(task);
    for (uint32_t p = 0; p < in.input_len; ++p) {
        if ((in.input_kinds[p] != FTC_KIND_KEY && in.input_kinds[p] != FTC_KIND_SYMBOL) || in.no_start_flags[p] != 0)
            continue;
        uint16_t* symbols = in.input_symbols[p];
        uint32_t n = 0;
        while (n < FTC_MAX_POSITION_SYMBOLS && symbols[n] != 0)
            ++n;
        // The list grows during this scan, so a letter just added can bring in further ones
        // through later entries.
        for (uint32_t e = 0; e < ftc_pinyin_table_count(task); ++e) {
            int links = ftc_pinyin_dsft_link_count(task, static_cast<int>(e));
            if (links == 0 || !contains(symbols, table[e].letters[0]))
                continue;
            for (int i = 0; i < links; ++i) {
                const ftc_syllable* target = ftc_pinyin_dsft_link_target(task, static_cast<int>(e), i);
                // Widening stops at the room of a position's list.
                if (target == nullptr || contains(symbols, target->letters[0]) || n >= FTC_MAX_POSITION_SYMBOLS)
                    continue;
                // The zero is moved along with each letter because the next `contains` call stops
                // at it; at the limit it takes the slot after the last symbol.
                symbols[n++] = target->letters[0];
                symbols[n] = 0;
            }
        }
    }
    return 1;
}

void ftc_pinyin_dsft_dump(const ftc_task* task)
{
}
