/*
 * Composes a whole-sentence candidate by finding the best chain of shorter candidates across the
 * key input. ftc_sentence_query saves the input and the collected list in t->sentence, since the
 * candidates of each start position are collected through those same task fields, and puts them
 * back at the end. ftc_sentence_choice_best keeps one best path per end position,
 * ftc_sentence_link_phrase_search adds ways whose neighbouring candidates are known to belong
 * together, and ftc_sentence_output_choice joins the winner. The work area stays filled
 * afterwards, which ftc_sentence_split_choise relies on.
 */
#include "ft/ftc/ftc_sentence.h"

#include "ft/ft_search.h"
#include "ft/ftc/ftc_phrase.h"
#include "ft/ftc/ftc_query_collect.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_udb.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kMaxText = 31;
constexpr uint32_t kLinkRecordBytes = 3;
constexpr uint32_t kMaxLevel = 15;

// The fields of a score in the sentence layout: matched positions bits 0-4,
// frequency field 5-19, exactness 20-24, characters - 1 25-27, level 28-31.
struct sentence_fields {
    uint32_t matched, freq, exact, chars, level;
};

// Score 0x83000C85 unpacks to matched 5, freq 100, exact 16, chars 2 and level 8.
sentence_fields fields_of(uint32_t score)
{
    return {score & 0x1F, (score >> 5) & 0x7FFF, (score >> 20) & 0x1F, ((score >> 25) & 0x7) + 1, score >> 28};
}

ftc_sentence_work& work(ftc_task* t)
{
    return t->sentence;
}

uint32_t text_length(const uint16_t* text, uint32_t limit)
{
    uint32_t n = 0;
    while (n < limit && text[n] != 0)
        ++n;
    return n;
}

// Matched positions without the separators from start up to end, as 16 bits.
uint32_t covered(const ftc_sentence_work& w, uint32_t matched, uint32_t start, uint32_t end)
{
    return static_cast<uint16_t>(matched + w.separators[start] - w.separators[end]);
}

// Path e takes a new way when it has none yet, when the new one has fewer
// characters, or as many and a higher score; the last step from the last
// position takes a one-character extension only when it scores higher.
bool better(const ftc_sentence_path& e, uint32_t chars, uint32_t score, bool final_step, uint32_t before_chars)
{
    // A candidate counts at least one character, so chars 0 marks a position that no path has
    // reached.
    if (e.chars == 0)
        return true;
    if (!final_step)
        return chars < e.chars || (chars == e.chars && e.score < score);
    // If the extended path has 2 characters, a held way of 2 scoring 500 yields to one of 3
    // scoring 600, which the rule above would refuse.
    return chars <= before_chars + 1 && e.score < score && chars <= e.chars + 1u;
}

// Copies the whole path instead of linking to it, so later changes to from do not reach e. The two
// must be different paths, which holds because a candidate always ends after its start.
void take(ftc_sentence_path& e, const ftc_sentence_path& from, const ftc_sentence_path_segment* added, uint32_t n,
          uint32_t score, uint32_t chars)
{
    for (uint32_t k = 0; k < from.segment_count; ++k)
        e.segments[k] = from.segments[k];
    for (uint32_t k = 0; k < n; ++k)
        e.segments[from.segment_count + k] = added[k];
    e.segment_count = static_cast<uint16_t>(from.segment_count + n);
    e.score = score;
    e.chars = static_cast<uint16_t>(chars);
}

// Positions are collected on first use, either by the main loop or earlier by a link search that
// looks ahead.
bool ensure_built(ftc_task* t, const kbc_query_info* q, kbc_result_info* r, uint32_t p)
{
    return work(t).positions[p].built || ftc_sentence_build_pos_info(t, q, r, p);
}

}  // namespace

// Bitwise CRC-32 with the reflected polynomial, low byte of each unit first. It starts at 0 and
// has no final inversion, so its values differ from the common CRC-32. The link records are looked
// up by this value, so any change here would make them unfindable.
uint32_t ftc_sentence_crc32(const uint16_t* text)
{
    uint32_t crc = 0;
    for (; *text != 0; ++text)
        for (uint32_t byte : {static_cast<uint32_t>(*text & 0xFF), static_cast<uint32_t>(*text >> 8)}) {
            crc ^= byte;
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    return crc;
}

// A record is 3 bytes: the low 20 bits of the key, little-endian, then a 4-bit level on top. Bytes
// 34 12 A5 hold key 0x51234 and level 10. The search needs the records of a bucket in ascending
// key order.
int ftc_sentence_crc_search_func(const void* key, const void* record)
{
    uint32_t k = *static_cast<const uint32_t*>(key);
    const uint8_t* r = static_cast<const uint8_t*>(record);
    uint32_t other = r[0] | r[1] << 8 | (r[2] & 0xFu) << 16;
    return k < other ? -1 : k > other ? 1 : 0;
}

int ftc_sentence_get_link_phrases_freq(ftc_task* t, const uint16_t* text)
{
    if (!t->links_ok || !(t->header.config & FTC_CFG_LINK_FREQ))
        return 0;
    uint32_t key = ftc_sentence_crc32(text);
    // The top 12 bits choose the bucket and the low 20 are searched in it: 0xABC51234 looks for
    // 0x51234 in bucket 0xABC. A bucket ends where the next begins, so the index needs one entry
    // after the last bucket.
    uint32_t bucket = key >> 20;
    uint32_t offsets[2];
    std::memcpy(offsets, t->link_index.data + 4 * bucket, sizeof(offsets));
    uint32_t level = 0;
    if (offsets[0] < offsets[1]) {
        uint32_t k = key & 0xFFFFF;
        const void* hit = ft_bsearch(&k, t->links.data + offsets[0], (offsets[1] - offsets[0]) / kLinkRecordBytes,
                                     kLinkRecordBytes, ftc_sentence_crc_search_func);
        if (hit != nullptr)
            level = static_cast<const uint8_t*>(hit)[2] >> 4;
    }
    uint32_t user = static_cast<uint32_t>(ftc_udb_get_link_phrases_freq(t, text));
    // Table level 5 with user frequency 3 gives 8. A link known from the user's side alone starts
    // from 7, so 3 gives 10. Both are capped at 15.
    if (level != 0)
        return static_cast<int>(level + user < kMaxLevel ? level + user : kMaxLevel);
    if (user != 0)
        return static_cast<int>(user + 7 < kMaxLevel ? user + 7 : kMaxLevel);
    return 0;
}

// Looks up the joined text of the candidates as one phrase. An id that does not resolve, or a
// joined text over 31 units, counts as no link.
int ftc_sentence_get_link_results_freq(ftc_task* t, const uint32_t* ids, uint32_t n)
{
    uint16_t joined[kMaxText + 1] = {};
    uint32_t length = 0;
    kbc_cand_info c;
    for (uint32_t i = 0; i < n; ++i) {
        std::memset(&c, 0, sizeof(c));
        if (!ftc_get_cand(t, &c, ids[i], 0))
            return 0;
        uint32_t k = text_length(c.text, kMaxText + 1);
        if (length + k > kMaxText)
            return 0;
        std::memcpy(joined + length, c.text, 2 * k);
        length += k;
    }
    joined[length] = 0;
    return ftc_sentence_get_link_phrases_freq(t, joined);
}

// Only a pair can get a level: three or more ids answer 0 at once, and fewer than two never enter
// the loop.
int ftc_sentence_get_link_level(ftc_task* t, const uint32_t* ids, uint32_t n)
{
    if (n >= 3)
        return 0;
    for (uint32_t w = n; w >= 2; --w) {
        int level = 16;
        for (uint32_t s = 0; s + w <= n && level != 0; ++s) {
            int f = ftc_sentence_get_link_results_freq(t, ids + s, w);
            level = f < level ? f : level;
        }
        if (level >= 1 && level <= static_cast<int>(kMaxLevel))
            return level;
    }
    return 0;
}

// Higher scores come first; equal scores fall back to the lower id, which keeps the order
// independent of how the sort moves items.
int ftc_sentence_result_sort(const void* a, const void* b)
{
    const ftc_cand_item& x = *static_cast<const ftc_cand_item*>(a);
    const ftc_cand_item& y = *static_cast<const ftc_cand_item*>(b);
    if (x.score != y.score)
        return x.score > y.score ? -1 : 1;
    return x.id < y.id ? -1 : 1;
}

// Moves the input from position on to index 0 of dst, so a query sees it as a complete input. dst
// is cleared before src is read, so they must not be the same record. A position at or past the
// end gives an empty input.
int ftc_sentence_copy_input(ftc_input_info* dst, const ftc_input_info* src, uint32_t position)
{
    uint32_t n = src->input_len > position ? src->input_len - position : 0;
    std::memset(dst, 0, sizeof(*dst));
    dst->input_len = n;
    std::memcpy(dst->input_keys, src->input_keys + position, sizeof(dst->input_keys[0]) * n);
    std::memcpy(dst->input_kinds, src->input_kinds + position, n);
    std::memcpy(dst->no_start_flags, src->no_start_flags + position, n);
    std::memcpy(dst->input_symbols, src->input_symbols + position, sizeof(dst->input_symbols[0]) * n);
    std::memcpy(dst->input_runs, src->input_runs + position, n);
    return 1;
}

// Collects the candidates that start at p, and overwrites t->input and t->cand_list to do so. A
// separator or tone gets no candidates, so no path can continue from it.
int ftc_sentence_build_pos_info(ftc_task* t, const kbc_query_info* query, kbc_result_info* result, uint32_t p)
{
    ftc_sentence_work& w = work(t);
    ftc_sentence_pos_info& info = w.positions[p];
    info.built = 1;
    uint8_t kind = w.input.input_kinds[p];
    if (kind == FTC_KIND_SEPARATOR || kind == FTC_KIND_TONE)
        return 1;
    if (kind != FTC_KIND_KEY && kind != FTC_KIND_SYMBOL)
        return 0;
    ftc_sentence_copy_input(&t->input, &w.input, p);
    std::memset(&t->cand_list, 0, sizeof(t->cand_list));
    t->cand_list.capacity = FTC_SENTENCE_POSITION_CANDS;
    // Each position has its own item array, because segments refer to candidates by index and all
    // lists must survive until the sentence is written out.
    t->cand_list.items = w.items[p];
    ftc_cand_list_changed(t);
    int n = ftc_query_internal(t, query, result, ftc_sentence_result_sort);
    if (n > 0) {
        info.items = w.items[p];
        info.count = static_cast<uint16_t>(n);
    }
    return 1;
}

// Fills w.choice with the best path found. The result is 1 even when no path exists, in which case
// choice_count is 0.
int ftc_sentence_choice_best(ftc_task* t, const kbc_query_info* query, kbc_result_info* result)
{
    ftc_sentence_work& w = work(t);
    std::memset(&w.choice, 0, sizeof(w.choice));
    w.choice_count = w.choice_end = 0;
    std::memset(w.paths, 0, sizeof(w.paths));
    const uint32_t n = w.input.input_len;
    uint16_t separators = 0;
    for (uint32_t p = 0; p <= FTC_SENTENCE_POSITIONS; ++p) {
        if (p < n && w.input.input_kinds[p] == FTC_KIND_SEPARATOR)
            ++separators;
        // With a separator at position 2 of six, the table reads 0, 0, 1, 1, 1, 1 and stays 1
        // after that. A match of 6 from position 0 then covers 6 + 0 - 1 = 5.
        w.separators[p] = separators;
    }
    // Candidates only lead forward, so by the time i is reached each way into it has been weighed
    // and its path is final.
    for (uint32_t i = 0; i < n; ++i) {
        ftc_sentence_path& from = w.paths[i];
        if ((i > 0 && from.segment_count == 0) || from.segment_count >= FTC_SENTENCE_POSITIONS)
            continue;
        if (!ensure_built(t, query, result, i))
            return 0;
        for (uint32_t j = 0; j < w.positions[i].count; ++j) {
            const ftc_cand_item& item = w.positions[i].items[j];
            sentence_fields f = fields_of(item.score);
            uint32_t e = i + f.matched;
            if (f.matched == 0 || e > n)
                continue;
            uint32_t c = covered(w, f.matched, i, e);
            // For a first segment with freq 100, level 2, 2 characters, 4 covered positions and
            // exactness 10, this is 100 * 4 * 4 * 4 * 10 / 2 = 32000.
            uint32_t s = from.score + (f.freq * f.level * f.level * f.chars * f.chars * c * f.exact) / 2;
            uint32_t chars = from.chars + f.chars;
            // Complete ways are compared by score per character, so the 32000 above becomes 16000
            // for 2 characters.
            if (e == n)
                s /= chars;
            if (better(w.paths[e], chars, s, e == n && i == n - 1, from.chars)) {
                ftc_sentence_path_segment seg{static_cast<uint16_t>(e), static_cast<uint16_t>(j)};
                take(w.paths[e], from, &seg, 1, s, chars);
            }
            w.chain_ids[0] = item.id;
            w.chain[0] = {item.score, static_cast<uint16_t>(j), static_cast<uint16_t>(e)};
            // The link search adds two segments at once, so starting from at most 29 keeps a path
            // within 31.
            if (from.segment_count <= 29)
                ftc_sentence_link_phrase_search(t, query, result, i, e, 1);
        }
    }
    uint32_t best = 0;
    // If no path covers the whole input, the one reaching furthest is taken.
    for (uint32_t p = n; p > 0; --p)
        if (w.paths[p].segment_count > 0) {
            best = p;
            break;
        }
    const ftc_sentence_path& path = w.paths[best];
    w.choice_count = path.segment_count;
    w.choice_end = path.segment_count > 0 ? path.segments[path.segment_count - 1].end : 0;
    for (uint32_t k = 0; k < path.segment_count; ++k) {
        // A segment stores just its end; its start is the end of the one before, and index counts
        // within the list of that start position.
        w.choice[k].start = k == 0 ? 0 : path.segments[k - 1].end;
        w.choice[k].index = path.segments[k].index;
    }
    return 1;
}

// Extends the chain that begins at a with candidates starting at r. The chain entries below d are
// already set by the caller, and entry d is rewritten for each candidate tried.
int ftc_sentence_link_phrase_search(ftc_task* t, const kbc_query_info* query, kbc_result_info* result, uint32_t a,
                                    uint32_t r, uint32_t d)
{
    ftc_sentence_work& w = work(t);
    const uint32_t n = w.input.input_len;
    if (r >= n || !ensure_built(t, query, result, r) || w.positions[r].count == 0)
        return 0;
    for (uint32_t j = 0; j < w.positions[r].count; ++j) {
        const ftc_cand_item& item = w.positions[r].items[j];
        uint32_t e = r + fields_of(item.score).matched;
        if (e == r || e > n)
            continue;
        w.chain_ids[d] = item.id;
        w.chain[d] = {item.score, static_cast<uint16_t>(j), static_cast<uint16_t>(e)};
        uint32_t level = static_cast<uint32_t>(ftc_sentence_get_link_level(t, w.chain_ids, d + 1));
        if (level == 0)
            continue;
        uint32_t F = 0, LV = 0, H = 0, N = 0, G = 0;
        ftc_sentence_path_segment added[FTC_SENTENCE_POSITIONS];
        for (uint32_t k = 0; k <= d; ++k) {
            uint32_t start = k == 0 ? a : w.chain[k - 1].end;
            sentence_fields f = fields_of(w.chain[k].score);
            F += f.freq;
            LV += f.level * f.level;
            H += f.chars * f.chars;
            N += f.chars;
            G += covered(w, f.matched, start, w.chain[k].end) * f.exact;
            added[k] = {w.chain[k].end, w.chain[k].index};
        }
        const ftc_sentence_path& from = w.paths[a];
        // Take a pair with freq 100 and 200, levels 2 and 4, and 2 characters, 4 covered positions
        // and exactness 10 each. At link level 5 it adds 150 * 10 * 8 * 80 * 6 / 19 = 303157,
        // while the same two unlinked would add 32000 + 256000 = 288000.
        uint32_t s = from.score + ((F / (d + 1)) * (LV / (d + 1)) * H * G * (level + 1)) / 19;
        uint32_t chars = from.chars + N;
        if (e == n)
            s /= chars;
        if (better(w.paths[e], chars, s, e == n && r == n - 1, w.paths[r].chars))
            take(w.paths[e], from, added, d + 1, s, chars);
        if (from.segment_count + d + 1 <= 30)
            ftc_sentence_link_phrase_search(t, query, result, a, e, d + 1);
    }
    return 1;
}

// Joins the chosen segments into one record and returns the number of segments, or 0 if fewer than
// two were joined, since a single one is just an ordinary candidate. The record's flags stay 0.
int ftc_sentence_output_choice(ftc_task* t, kbc_cand_info* cand, ftc_sentence_part* parts)
{
    ftc_sentence_work& w = work(t);
    std::memset(cand, 0, sizeof(*cand));
    uint32_t joined = 0, encoded = 0, processed = 0;
    kbc_cand_info item;
    for (uint32_t k = 0; k < w.choice_count; ++k) {
        const ftc_sentence_choice_segment& seg = w.choice[k];
        // The candidate is fetched against the same tail of the input that it was collected from.
        ftc_sentence_copy_input(&t->input, &w.input, seg.start);
        std::memset(&item, 0, sizeof(item));
        if (!ftc_get_cand(t, &item, w.positions[seg.start].items[seg.index].id, 1))
            return 0;
        uint32_t length = text_length(item.text, kMaxText + 1);
        // Stopping at 31 units leaves the last unit of the cleared text as its terminator.
        if (joined + length > kMaxText)
            break;
        std::memcpy(cand->text + joined, item.text, 2 * length);
        std::memcpy(cand->key_counts + joined, item.key_counts, length);
        std::memcpy(cand->word_indexes + joined, item.word_indexes, 2 * length);
        // The spelling stops at 31 units too, so that it keeps its terminator.
        uint32_t spelled = text_length(item.encode, kMaxText + 1);
        if (encoded + spelled > kMaxText)
            spelled = kMaxText - encoded;
        std::memcpy(cand->encode + encoded, item.encode, 2 * spelled);
        encoded += spelled;
        joined += length;
        ++processed;
        if (parts != nullptr) {
            // A part keeps at most 8 units of text, while its length gives the full number.
            uint32_t kept = length < 8 ? length : 8;
            parts[k].length = static_cast<uint16_t>(length);
            std::memset(parts[k].text, 0, sizeof(parts[k].text));
            std::memcpy(parts[k].text, item.text, 2 * kept);
        }
    }
    return processed > 1 ? static_cast<int>(w.choice_count) : 0;
}

int ftc_sentence_query(ftc_task* t, const kbc_query_info* query, kbc_result_info* result)
{
    // No sentence is tried after the first page, or when max_len of the collected list already
    // reaches the input length.
    if (!t->links_ok || !(t->header.config & FTC_CFG_SENTENCE) || !t->has_input || query->start != 0 ||
        t->cand_list.max_len >= t->input.input_len || query->mode != FTC_MODE_PINYIN)
        return 0;
    ftc_sentence_work& w = work(t);
    // Clearing the work area also resets the built marks, so no candidates of an earlier input are
    // reused.
    std::memset(&w, 0, sizeof(w));
    w.input = t->input;
    w.list = t->cand_list;
    t->sentence_mode = 1;
    t->sentence_freq_base = ftc_phrase_get_sentence_freq_base(t);
    int kept = 0;
    // The sentence is written straight into slot 0. If it is then dropped because the collected
    // list already has that text, count stays 0 and ftc_output_result writes over the slot.
    if (ftc_sentence_choice_best(t, query, result) && ftc_sentence_output_choice(t, &t->out_cands[0], nullptr) != 0 &&
        !ftc_find_cand(t, &w.list, t->out_cands[0].text)) {
        result->count = 1;
        t->sentence_shift = 1;
        kept = 1;
    }
    // This runs whether or not a sentence was kept: the page is written from the restored list,
    // and a sentence_mode left set would keep the user dictionary out of later queries.
    t->input = w.input;
    t->cand_list = w.list;
    ftc_cand_list_changed(t);
    t->sentence_mode = 0;
    return kept;
}

// Tells whether cand is the sentence offered last, and if so returns its segment count with the
// segments in parts. It rebuilds the sentence from the kept work area, so it must come before
// another query clears that.
int ftc_sentence_split_choise(ftc_task* t, const kbc_cand_info* cand, ftc_sentence_part* parts)
{
    if (t->sentence_shift == 0)
        return 0;
    t->sentence_mode = 1;
    kbc_cand_info mine;
    int n = ftc_sentence_output_choice(t, &mine, parts);
    t->sentence_mode = 0;
    // The whole record is compared, so a change to any field makes it an ordinary candidate. parts
    // may have been written even when the answer is 0.
    return n != 0 && std::memcmp(&mine, cand, sizeof(mine)) == 0 ? n : 0;
}
