/*
 * Matches typed strokes, wildcards, separators and radicals against the packed stroke sequences of
 * characters. One matcher walks input and strokes side by side; word scoring, phrase placement and
 * radical suggestions build on its level, its count of positions used and its note of what ended
 * the character. A phrase is matched by its first character, its second, then the rest, each
 * starting where the packed position of the one before ends. Candidates are filled by running the
 * match again and reading the counts back. Long sequences are read without a bounds check, so the
 * soundness test of the tables has to pass first.
 */
#include "ft/ftc/ftc_stroke.h"

#include "ft/ft_search.h"
#include "ft/ftc/ftc_cand.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/ftc_phrase_match.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kCodeBits = 3;
constexpr uint32_t kCodesPerWord = 10;
constexpr uint32_t kOffsetMask = 0xFFFFF;
constexpr uint8_t kRadicalNumberMask = 0x3F;
// Clear when the radical opens the character; the flag for the last place is looked at only when
// this one is set.
constexpr uint8_t kRadicalNotFirst = 0x40;
constexpr uint8_t kRadicalLast = 0x80;
constexpr uint32_t kAssistRounds = 9;  // remainders 0..8
constexpr uint32_t kExactness = 8;     // strokes are never approximate

// Levels of the character matcher.
constexpr uint32_t kWhole = 15, kBegun = 13, kPrefix = 11;

// Copied out byte by byte because a record in the table need not be aligned for its type. The
// caller keeps r below the table's count.
ftc_stroke_radical radical_at(const ftc_task* t, uint32_t r)
{
    ftc_stroke_radical rec;
    std::memcpy(&rec, t->radicals.data + FTC_RADICAL_RECORD_BYTES * r, sizeof(rec));
    return rec;
}

// Zero when the radical tables are not usable, so a test of r against this count then turns down
// each radical number.
uint32_t radical_count(const ftc_task* t)
{
    return t->radicals_ok ? ftc_table_count(t->radicals) : 0;
}

// A level lowered for a character that leaves input uncovered.
uint32_t lowered(uint32_t level)
{
    // 15 becomes 5, 13 becomes 3 and 11 becomes 1: the order among them stays, but all fall below
    // the lowest level of a character that covers the input.
    switch (level) {
    case kBegun: return 3;
    case kWhole: return 5;
    default: return 1;
    }
}

// The codes after the first 0 are not looked at, since readers stop there. A code above the
// alphabet's size would have no symbol to stand for it.
bool sequence_is_sound(const uint32_t* sequence, uint32_t symbols)
{
    for (uint32_t n = 0; n < FTC_STROKE_MAX; ++n) {
        uint32_t c = ftc_stroke_code(sequence, n);
        if (c == 0)
            return true;
        if (c > symbols)
            return false;
    }
    return true;
}

// What the matcher found for one character: matched counts input positions, not strokes, as a
// radical takes one position for several strokes. separator and radical tell which kind of
// position ended the character.
struct char_match {
    uint32_t level, matched, separator, radical;
};

// The input pointers are moved to position, so a radical that starts a later character of a phrase
// is at index 0 for the matcher and is taken as that character's own radical, not as a boundary.
// No length is passed, because the matcher stops at the NUL. m starts at zero since the matcher
// can return 0 without writing its counts.
char_match match_at(const ftc_task* t, uint32_t position, uint32_t w, uint32_t max_positions)
{
    uint32_t strokes[2];
    ftc_stroke_sequence(t, w, strokes);
    char_match m{};
    m.level = static_cast<uint32_t>(ftc_stroke_match_input_and_strokes(
        t, t->input.input_keys + position, t->input.input_kinds + position, strokes, w, max_positions, &m.matched,
        &m.separator, &m.radical));
    return m;
}

ftc_word_pos placed(uint32_t word, uint32_t position, const char_match& m)
{
    return {.word = word, .position = position, .letters = m.matched, .approx = 0, .separator = m.separator,
            .level = m.level, .tone_hit = 0};
}

uint32_t score_of(const ftc_task* t, uint32_t level, uint32_t matched, uint32_t user_level, uint32_t freq,
                  uint32_t chars_minus_one)
{
    return ftc_score_make(t, {.level = level, .matched = matched, .exact = kExactness, .user = user_level,
                              .freq = freq, .chars_minus_one = chars_minus_one});
}

}  // namespace

// The first stroke lies in the lowest bits of the first word, ten strokes to a word. Stroke 12 is
// in sequence[1], shifted down by 3 * 2 = 6 bits. Answering 0 past the maximum is what ends the
// loops of callers on a sequence that fills both words.
uint32_t ftc_stroke_code(const uint32_t* sequence, uint32_t n)
{
    if (n >= FTC_STROKE_MAX)
        return 0;
    return (sequence[n / kCodesPerWord] >> (kCodeBits * (n % kCodesPerWord))) & 7;
}

uint32_t ftc_stroke_count(const uint32_t* sequence)
{
    uint32_t n = 0;
    while (ftc_stroke_code(sequence, n) != 0)
        ++n;
    return n;
}

// Gives an empty sequence for a word outside the table, so a caller sees a character without
// strokes instead of a failure.
void ftc_stroke_sequence(const ftc_task* task, uint32_t w, uint32_t* out)
{
    out[0] = out[1] = 0;
    if (w >= ftc_table_count(task->strokes))
        return;
    int32_t entry;
    std::memcpy(&entry, task->strokes.data + 4 * w, sizeof(entry));
    // A non-negative entry is itself the sequence, up to ten strokes in its low 30 bits, and
    // out[1] stays 0 to end it. A negative one carries in its low 20 bits the place of a two-word
    // sequence in the extension table.
    if (entry >= 0) {
        out[0] = static_cast<uint32_t>(entry);
        return;
    }
    // The load checked that both words lie inside the long sequences.
    uint32_t offset = static_cast<uint32_t>(entry) & kOffsetMask;
    std::memcpy(out, task->stroke_ext.data + 4 * offset, 2 * sizeof(uint32_t));
}

int ftc_stroke_tables_are_sound(const ftc_task* task)
{
    const ftc_task* t = task;
    if (t->strokes.header != nullptr) {
        // The extension table counts pairs of words, but offsets count single words: with 5 pairs
        // there are 10 words, and the highest offset that still leaves two words is 8.
        uint64_t ext_words = 2ull * ftc_table_count(t->stroke_ext);
        uint32_t symbols = t->stroke_alphabet.header != nullptr ? ftc_alphabet_size(t->stroke_alphabet) : 7;
        for (uint32_t w = 0; w < ftc_table_count(t->strokes); ++w) {
            int32_t entry;
            std::memcpy(&entry, t->strokes.data + 4 * w, sizeof(entry));
            // Has to come before the sequence is fetched, as the fetch reads both words at this
            // offset unchecked.
            if (entry < 0 && (static_cast<uint32_t>(entry) & kOffsetMask) + 2ull > ext_words)
                return 0;
            uint32_t sequence[2];
            ftc_stroke_sequence(t, w, sequence);
            if (!sequence_is_sound(sequence, symbols))
                return 0;
        }
    }
    // Radical checks need both tables; with either one absent there is nothing to cross-check.
    if (t->radicals.header == nullptr || t->char_radicals.header == nullptr)
        return 1;
    uint32_t radicals = ftc_table_count(t->radicals);
    for (uint32_t w = 0; w < ftc_table_count(t->char_radicals); ++w)
        if ((t->char_radicals.data[w] & kRadicalNumberMask) >= radicals)
            return 0;
    uint32_t symbols = t->stroke_alphabet.header != nullptr ? ftc_alphabet_size(t->stroke_alphabet) : 7;
    for (uint32_t r = 1; r < radicals; ++r) {
        ftc_stroke_radical rec = radical_at(t, r);
        // The matcher steps to stroke radical_strokes - 1 in unsigned arithmetic, so a count of 0
        // would wrap. Record 0 means no radical and is left out of the loop.
        if (rec.radical_strokes < 1 || rec.radical_strokes > FTC_STROKE_MAX)
            return 0;
        bool sound = sequence_is_sound(rec.main_form, symbols);
        for (const uint32_t* form : {rec.near_forms[0], rec.near_forms[1], rec.further_forms[0],
                                     rec.further_forms[1], rec.further_forms[2], rec.further_forms[3]})
            sound = sound && sequence_is_sound(form, symbols);
        if (!sound)
            return 0;
    }
    return 1;
}

int ftc_stroke_conv_input(ftc_task* task, const uint16_t* input)
{
    return ftc_util_conv_input_for_mode(task, input);
}

// b is the stroke reached, c its code (0 when none is left) and i the number of input positions
// used. Say a character has strokes 1 2 3 4 and opens with a two-stroke radical: the radical moves
// b to 2, and the symbols for 3 and 4 then finish it with i = 3 and level 15. Without the last
// symbol the result is i = 2 and level 11. On success the counts describe the covered part of the
// input, and the caller decides whether stopping there is acceptable.
int ftc_stroke_match_input_and_strokes(const ftc_task* task, const uint16_t* symbols, const uint8_t* kinds,
                                       const uint32_t* strokes, uint32_t w, uint32_t max_positions,
                                       uint32_t* matched, uint32_t* separator, uint32_t* radical)
{
    const uint16_t* alphabet = ftc_table_u16(task->stroke_alphabet);
    uint32_t c = ftc_stroke_code(strokes, 0);
    uint32_t b = 0, limit = FTC_STROKE_MAX, i = 0;
    uint32_t sep = 0, rad = 0;
    bool partial = false;
    for (uint32_t p = 0; p < FTC_MAX_INPUT && symbols[p] != 0; ++p) {
        uint8_t kind = kinds[p];
        // The character is used up, or the allowed positions are. The position that follows is not
        // counted in i, only noted as a separator or a radical, so that callers can tell a proper
        // boundary from leftover input.
        if (c == 0 || i >= max_positions) {
            sep = kind == FTC_KIND_SEPARATOR;
            rad = kind == FTC_KIND_EXTRA;
            break;
        }
        bool step = true;
        if (kind == FTC_KIND_SYMBOL) {
            if (alphabet == nullptr || c > ftc_alphabet_size(task->stroke_alphabet) ||
                symbols[p] != alphabet[c - 1])
                break;
        } else if (kind == FTC_KIND_WILDCARD) {
        } else if (kind == FTC_KIND_SEPARATOR) {
            // A separator may also cut a character short while strokes remain; the level then
            // shows that it was only begun.
            sep = 1;
            break;
        } else if (kind == FTC_KIND_EXTRA && p > 0) {
            rad = 1;
            break;
        } else if (kind == FTC_KIND_EXTRA) {
            if (w >= ftc_table_count(task->char_radicals))
                return 0;
            uint8_t position = task->char_radicals.data[w];
            uint32_t r = position & kRadicalNumberMask;
            // Radical number 0 is "none": its placeholder symbol never matches.
            if (r == 0 || r >= radical_count(task) || symbols[p] != task->radical_symbols[r])
                return 0;
            uint32_t rs = radical_at(task, r).radical_strokes;
            // The radical covers the first rs strokes: b is set to the last of them, and the
            // common step below moves on to the first stroke after it.
            if (!(position & kRadicalNotFirst)) {
                b = rs - 1;
                c = ftc_stroke_code(strokes, b);
            } else if (position & kRadicalLast) {
                // The input after the radical spells the strokes before it.
                uint32_t count = ftc_stroke_count(strokes);
                if (rs > count)
                    return 0;
                // A five-stroke character ending in a two-stroke radical gets limit 3, so the
                // input after the radical is compared with strokes 0 to 2. No step is taken,
                // because the next position still has to match stroke 0.
                limit = count - rs;
                step = false;
                ++i;
                if (b >= limit)
                    c = 0;
            } else {
                // The radical is neither first nor last, so the strokes around it are not
                // compared. Setting c to 0 lets nothing but a boundary follow, and partial keeps
                // the level at 13 instead of 15.
                partial = true;
                step = false;
                ++i;
                c = 0;
            }
        } else {
            return 0;
        }
        if (step) {
            ++b;
            c = b >= limit ? 0 : ftc_stroke_code(strokes, b);
            ++i;
        }
    }
    if (matched != nullptr)
        *matched = i;
    if (separator != nullptr)
        *separator = sep;
    if (radical != nullptr)
        *radical = rad;
    if (i == 0)
        return 0;
    if (c == 0)
        return static_cast<int>(partial ? kBegun : kWhole);
    // With strokes still left, a single used position ranks as 13 and a longer beginning as 11.
    return static_cast<int>(i >= 2 ? kPrefix : kBegun);
}

// Words with a lower index pass a larger n - w to the base frequency; n = 0 leaves the frequency
// out. text and unused are not read.
uint32_t ftc_stroke_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                               const ftc_syllable** unused)
{
    char_match m = match_at(task, 0, w, FTC_STROKE_MAX);
    uint32_t length = task->input.input_len;
    // Stopping before the end of the input is accepted only at a separator or at the radical of a
    // next character; otherwise a stroke did not match.
    if (m.level == 0 || (!m.separator && !m.radical && m.matched != length))
        return 0;
    uint32_t base = n != 0 ? ft_base_freq(n, n - w) : 0;
    // The separator belongs to this character, a following radical to the next one. Three strokes,
    // a separator and two more strokes cover 4 of 6 positions, so a level of 15 is lowered to 5.
    uint32_t covered = m.matched + m.separator;
    uint32_t level = covered < length ? lowered(m.level) : m.level;
    return score_of(task, level, covered, user_level, base, 0);
}

// A phrase needs a boundary between characters: a separator, or a radical after position 0, which
// opens a new character. A radical at position 0 alone belongs to the first character.
int ftc_stroke_phrase_check_input(ftc_task* task)
{
    const ftc_input_info& in = task->input;
    for (uint32_t p = 0; p < in.input_len; ++p)
        if (in.input_kinds[p] == FTC_KIND_SEPARATOR || (p > 0 && in.input_kinds[p] == FTC_KIND_EXTRA))
            return 1;
    return 0;
}

uint32_t ftc_stroke_phrase_first_word_qmatch(ftc_task* task, uint32_t w)
{
    char_match m = match_at(task, 0, w, FTC_STROKE_MAX);
    // The first character must end at a boundary and leave input for the second. Three strokes and
    // a trailing separator fill a four-position input, 3 + 1 >= 4, so no phrase starts there.
    if (m.level == 0 || (!m.separator && !m.radical) || m.matched + m.separator >= task->input.input_len)
        return 0;
    return ftc_word_pos_pack(placed(0, 0, m));
}

uint32_t ftc_stroke_phrase_tail_word_qmatch(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t first)
{
    ftc_word_pos f = ftc_word_pos_unpack(first);
    // After three strokes and a separator at position 0 the second character starts at 4; when a
    // radical was the boundary it starts at 3, on the radical itself.
    uint32_t position = f.position + f.letters + f.separator;
    uint32_t length = task->input.input_len;
    if (position >= length)
        return 0;
    char_match m = match_at(task, position, indexes[1], FTC_STROKE_MAX);
    if (m.level == 0)
        return 0;
    // In a two-character phrase this is the last character, so it has to reach the end of the
    // input or a boundary. For longer phrases that test is left to the full match.
    if (count == 2 && !m.separator && !m.radical && position + m.matched != length)
        return 0;
    return ftc_word_pos_pack(placed(1, position, m));
}

// first and tail are the packed results of the two quick matches and are taken over without
// matching those characters again, so they must belong to the same input and the same indexes.
uint32_t ftc_stroke_phrase_match(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t freq,
                                 uint32_t user_level, uint32_t first, uint32_t tail, ftc_phrase_match* out)
{
    std::memset(out, 0, sizeof(*out));
    out->words[0] = first;
    out->words[1] = tail;
    out->word_count = 2;
    const ftc_input_info& in = task->input;
    ftc_word_pos previous = ftc_word_pos_unpack(tail);
    for (uint32_t k = 2; k < count && k < FTC_PHRASE_MAX_WORDS; ++k) {
        uint32_t position = previous.position + previous.letters + previous.separator;
        // Running out of input is no failure: the phrase may be longer than what was typed. A
        // further character is tried only after a separator or on a radical.
        if (position >= in.input_len || (!previous.separator && in.input_kinds[position] != FTC_KIND_EXTRA))
            break;
        char_match m = match_at(task, position, indexes[k], FTC_STROKE_MAX);
        if (m.level == 0)
            return 0;
        if (k + 1 == count && !m.separator && !m.radical && position + m.matched != in.input_len)
            return 0;
        previous = placed(k, position, m);
        out->words[out->word_count++] = ftc_word_pos_pack(previous);
    }
    if (ftc_phrase_calc_match_pos_info(task, out, count, in.input_len) == 0)
        return 0;
    return score_of(task, out->level, out->input_length, user_level, ft_base_freq(4095, freq), count - 1);
}

// Returns how many strokes of the form are still to be typed, or -1 when the typed strokes do not
// begin it: two typed strokes of a five-stroke form give 3. Word 0 is a filler, as the matcher
// looks the word up only for a leading radical, which the caller's tail of the input does not
// contain.
int ftc_stroke_radical_match(const ftc_task* task, const uint16_t* symbols, const uint8_t* kinds, uint32_t length,
                             const uint32_t* strokes, uint32_t stroke_count)
{
    uint32_t matched = 0;
    if (ftc_stroke_match_input_and_strokes(task, symbols, kinds, strokes, 0, stroke_count, &matched, nullptr,
                                           nullptr) == 0 ||
        matched < length)
        return -1;
    return static_cast<int>(stroke_count - length);
}

int ftc_stroke_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    // The result is left as it was when the radical tables cannot be used.
    if (!task->radicals_ok)
        return 0;
    const ftc_input_info& in = task->input;
    uint32_t start = 0;
    // Only the strokes after the last separator or radical count as the beginning of a new
    // radical.
    for (uint32_t p = 0; p < in.input_len; ++p)
        if (in.input_kinds[p] == FTC_KIND_SEPARATOR || in.input_kinds[p] == FTC_KIND_EXTRA)
            start = p + 1;
    uint32_t considered = in.input_len - start;
    // The matcher reads up to a NUL: the strokes considered are the input's tail.
    const uint16_t* symbols = in.input_keys + start;
    const uint8_t* kinds = in.input_kinds + start;
    uint32_t radicals = radical_count(task);
    uint64_t suggested = 0;
    result->assist_count = 0;
    // Round r takes the radicals that need exactly r more strokes, so the nearest to completion
    // come first and equal ones follow in radical number. With three strokes typed, a five-stroke
    // radical appears in round 2; one that needs more than eight further strokes is not suggested.
    for (uint32_t r = 0; r < kAssistRounds; ++r) {
        for (uint32_t k = 1; k < radicals && result->assist_count < KBC_MAX_ASSISTS; ++k) {
            if (suggested & (1ull << k))
                continue;
            ftc_stroke_radical rec = radical_at(task, k);
            bool further = false;
            if (considered > 0) {
                if (rec.radical_strokes < considered)
                    continue;
                auto answers = [&](const uint32_t* form) {
                    return ftc_stroke_radical_match(task, symbols, kinds, considered, form, rec.radical_strokes) ==
                           static_cast<int>(r);
                };
                // The main and near forms are tried first; the further forms count only when these
                // fail, and a suggestion found through them is marked with kind 1.
                bool accepted = answers(rec.main_form) || answers(rec.near_forms[0]) || answers(rec.near_forms[1]);
                if (!accepted) {
                    for (const auto& form : rec.further_forms)
                        further = further || answers(form);
                    if (!further)
                        continue;
                }
            } else if (r > 0) {
                // With no strokes typed, radicals are listed in number order in round 0 until the
                // list is full, and the later rounds add nothing.
                continue;
            }
            kbc_assist_info& a = result->assists[result->assist_count++];
            std::memset(&a, 0, sizeof(a));
            a.kind = further ? 1 : 0;
            a.reserved = static_cast<uint16_t>(considered);
            a.text[0] = rec.radical_symbol;
            suggested |= 1ull << k;
        }
    }
    return static_cast<int>(result->assist_count);
}

// Runs the match again with frequency and user level 0, because only the covered length is read
// back from the score. That length includes a closing separator, which therefore also goes into
// encode.
int ftc_stroke_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w)
{
    uint32_t score = ftc_stroke_word_match(task, nullptr, w, 0, 0, nullptr);
    if (score == 0)
        return 0;
    uint32_t covered = ftc_score_matched(task, score);
    cand->key_counts[0] = static_cast<uint8_t>(covered);
    for (uint32_t i = 0; i < covered; ++i)
        cand->encode[i] = task->input.input_keys[i];
    cand->encode[covered] = 0;
    return 1;
}

int ftc_stroke_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t first, const uint16_t* others,
                               uint32_t count)
{
    uint16_t indexes[FTC_PHRASE_MAX_WORDS];
    ftc_phrase_match m;
    if (ftc_phrase_place(task, ftc_stroke_phrase_matchers, first, others, count, indexes, &m) == 0)
        return 0;
    // Just the characters the input reached get a key count here; word_count can be smaller than
    // count.
    for (uint32_t k = 0; k < m.word_count; ++k) {
        ftc_word_pos p = ftc_word_pos_unpack(m.words[k]);
        cand->key_counts[k] = static_cast<uint8_t>(p.letters + p.separator);
    }
    uint32_t n = m.input_length < FTC_MAX_INPUT ? m.input_length : FTC_MAX_INPUT;
    for (uint32_t i = 0; i < n; ++i)
        cand->encode[i] = task->input.input_keys[i];
    cand->encode[n] = 0;
    return 1;
}

// Spells out the character's whole stroke sequence, whatever was typed. out needs room for the
// longest sequence and the terminator, and it becomes an empty string when there are no strokes or
// no alphabet; the answer is 1 in these cases too.
int ftc_stroke_get_encode(const ftc_task* task, uint32_t w, uint16_t* out)
{
    const uint16_t* alphabet = ftc_table_u16(task->stroke_alphabet);
    uint32_t sequence[2];
    ftc_stroke_sequence(task, w, sequence);
    uint32_t n = 0;
    const uint32_t symbols = ftc_alphabet_size(task->stroke_alphabet);
    for (uint32_t c; alphabet != nullptr && (c = ftc_stroke_code(sequence, n)) != 0 && c <= symbols;)
        out[n++] = alphabet[c - 1];
    out[n] = 0;
    return 1;
}

// The shared phrase code reaches the stroke mode through this table. first_word and tail_word
// answer packed positions, with 0 for no match, and match continues from them.
const ftc_phrase_matchers ftc_stroke_phrase_matchers = {
    .check_input = ftc_stroke_phrase_check_input, .first_word = ftc_stroke_phrase_first_word_qmatch,
    .tail_word = ftc_stroke_phrase_tail_word_qmatch, .match = ftc_stroke_phrase_match, .filter = nullptr,
    .fill = ftc_stroke_phrase_get_cand};
