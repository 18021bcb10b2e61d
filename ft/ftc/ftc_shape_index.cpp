#include "ft/ftc/ftc_shape_index.h"

#include "ft/ftc/ftc_cangjie.h"
#include "ft/ftc/ftc_input.h"
#include "ft/ftc/ftc_stroke.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"
#include "ft/ftc/ftc_shape_match.h"
#include "ft/ftc/ftc_wubi.h"

#include <cstring>

namespace {

constexpr uint32_t kStrokeCodes = 8;  // 3-bit codes, 0 once the strokes end
constexpr uint32_t kStrokeDepth = 3;
constexpr uint32_t kWubiLetters = 26;  // letter codes 0..25, 0 for none
constexpr uint32_t kCangjieLetters = 32;
constexpr uint32_t kCangjieNone = 32;
constexpr uint32_t kMaxKeys = 2 * FTC_CANGJIE_MAX_FORMS;
constexpr uint8_t kRadicalNumberMask = 0x3F;

// A mode's buckets: the keys of one word (distinct, each below buckets) and where the ranges go.
struct mode_layout {
    uint32_t buckets;
    uint32_t (*keys)(const ftc_task*, uint32_t w, uint32_t* out);
    uint32_t* (*starts)(ftc_shape_index*);
    uint32_t* (*built)(ftc_shape_index*);
};

uint32_t add_key(uint32_t* keys, uint32_t n, uint32_t key)
{
    for (uint32_t i = 0; i < n; ++i)
        if (keys[i] == key)
            return n;
    keys[n] = key;
    return n + 1;
}

uint32_t stroke_keys(const ftc_task* t, uint32_t w, uint32_t* out)
{
    uint32_t sequence[2];
    ftc_stroke_sequence(t, w, sequence);
    uint32_t key = 0;
    bool ended = false;
    for (uint32_t n = 0; n < kStrokeDepth; ++n) {
        uint32_t c = ended ? 0 : ftc_stroke_code(sequence, n);
        ended = ended || c == 0;
        key = key * kStrokeCodes + c;
    }
    out[0] = key;
    return 1;
}

uint32_t wubi_keys(const ftc_task* t, uint32_t w, uint32_t* out)
{
    ftc_wubi_code c = ftc_wubi_decode(ftc_wubi_code_of(t, w));
    if (c.length == 0)
        return 0;
    uint32_t n = add_key(out, 0, c.letters[0] * kWubiLetters + c.letters[1]);
    // Typed alone, a short letter other than the first completes the character.
    if (c.short_letter != 0 && c.short_letter != c.letters[0])
        n = add_key(out, n, c.short_letter * kWubiLetters);
    return n;
}

uint32_t cangjie_keys(const ftc_task* t, uint32_t w, uint32_t* out)
{
    uint32_t words[FTC_CANGJIE_MAX_FORMS];
    uint32_t count = ftc_cangjie_code_words(t, w, words, FTC_CANGJIE_MAX_FORMS);
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = ftc_cangjie_code_length(words[i]);
        uint32_t first = ftc_cangjie_code_letter(words[i], 0);
        uint32_t base = first * (kCangjieLetters + 1);
        if (length < 2) {
            n = add_key(out, n, base + kCangjieNone);
            continue;
        }
        // The full form goes on with its second letter, the quick form with its last.
        n = add_key(out, n, base + ftc_cangjie_code_letter(words[i], 1));
        n = add_key(out, n, base + ftc_cangjie_code_letter(words[i], length - 1));
    }
    return n;
}

const mode_layout kStroke = {
    .buckets = FTC_STROKE_INDEX_BUCKETS, .keys = stroke_keys,
    .starts = [](ftc_shape_index* x) { return x->stroke_starts; },
    .built = [](ftc_shape_index* x) { return &x->stroke_built; }};
const mode_layout kWubi = {
    .buckets = FTC_WUBI_INDEX_BUCKETS, .keys = wubi_keys,
    .starts = [](ftc_shape_index* x) { return x->wubi_starts; },
    .built = [](ftc_shape_index* x) { return &x->wubi_built; }};
const mode_layout kCangjie = {
    .buckets = FTC_CANGJIE_INDEX_BUCKETS, .keys = cangjie_keys,
    .starts = [](ftc_shape_index* x) { return x->cangjie_starts; },
    .built = [](ftc_shape_index* x) { return &x->cangjie_built; }};

// A counting sort of the words by bucket; words placed from the last, so
// each bucket holds its words in ascending order.
void build_mode(ftc_task* t, const mode_layout& m)
{
    ftc_shape_index& x = t->shape_index;
    uint32_t* starts = m.starts(&x);
    uint32_t words = ftc_word_count(t);
    uint32_t keys[kMaxKeys];
    std::memset(starts, 0, sizeof(uint32_t) * (m.buckets + 1));
    for (uint32_t w = 0; w < words; ++w) {
        uint32_t n = m.keys(t, w, keys);
        for (uint32_t i = 0; i < n; ++i)
            ++starts[keys[i] + 1];
    }
    uint64_t total = 0;
    for (uint32_t b = 1; b <= m.buckets; ++b)
        total += starts[b];
    if (x.used + total > FTC_SHAPE_INDEX_ENTRIES) {
        std::memset(starts, 0, sizeof(uint32_t) * (m.buckets + 1));
        return;
    }
    // starts[b] becomes the end of bucket b, then moves down to its start as the words go in.
    starts[0] = x.used;
    for (uint32_t b = 1; b <= m.buckets; ++b)
        starts[b] += starts[b - 1];
    for (uint32_t b = 0; b < m.buckets; ++b)
        starts[b] = starts[b + 1];
    for (uint32_t w = words; w-- > 0;) {
        uint32_t n = m.keys(t, w, keys);
        for (uint32_t i = 0; i < n; ++i)
            x.entries[--starts[keys[i]]] = static_cast<uint16_t>(w);
    }
    x.used += static_cast<uint32_t>(total);
    *m.built(&x) = 1;
}

// The buckets a query visits, as a set.
struct bucket_set {
    uint32_t count;
    uint32_t last;
    uint64_t bits[(FTC_CANGJIE_INDEX_BUCKETS + 63) / 64];
};

void select(bucket_set& s, uint32_t b)
{
    if (!(s.bits[b / 64] & (1ull << (b % 64)))) {
        s.bits[b / 64] |= 1ull << (b % 64);
        ++s.count;
        s.last = b;
    }
}

// The letter codes that input position p accepts, as bits: code k + first_code
// for the alphabet's symbol k; a wildcard takes every code.
uint64_t accepted_letters(const ftc_task* t, uint32_t p, const uint16_t* alphabet, uint32_t letters,
                          uint32_t first_code)
{
    if (t->input.input_kinds[p] == FTC_KIND_WILDCARD)
        return ~0ull;
    uint64_t bits = 0;
    for (uint32_t k = 0; k < letters; ++k)
        if (ftc_shape_symbol_match(t, p, alphabet[k]))
            bits |= 1ull << (k + first_code);
    return bits;
}

uint32_t alphabet_letters(const ftc_table_ref& alphabet, uint32_t most)
{
    uint32_t n = ftc_table_count(alphabet);
    n = n > 0 ? n - 1 : 0;
    return n < most ? n : most;
}

// Wildcards in the first positions would take every bucket: the caller scans.
bool narrows_letters(const ftc_task* t)
{
    const ftc_input_info& in = t->input;
    if (in.input_len == 0)
        return false;
    return in.input_kinds[0] != FTC_KIND_WILDCARD || (in.input_len >= 2 && in.input_kinds[1] != FTC_KIND_WILDCARD);
}

// Wubi: the full code's first letter fits position 0 and, with two or more
// positions, its second fits position 1; a one-position input also takes
// the short letters (second code 0).
bool select_wubi(const ftc_task* t, bucket_set& s)
{
    const uint16_t* alphabet = ftc_table_u16(t->wubi_alphabet);
    if (alphabet == nullptr || !narrows_letters(t))
        return false;
    uint32_t letters = alphabet_letters(t->wubi_alphabet, kWubiLetters - 1);
    uint64_t first = accepted_letters(t, 0, alphabet, letters, 1);
    uint64_t second = t->input.input_len >= 2 ? accepted_letters(t, 1, alphabet, letters, 1) & ~1ull : ~0ull;
    for (uint32_t a = 1; a < kWubiLetters; ++a)
        for (uint32_t b = 0; b < kWubiLetters; ++b)
            if ((first >> a & 1) && (second >> b & 1))
                select(s, a * kWubiLetters + b);
    return true;
}

// Cangjie: a form's first letter fits position 0 and, with two or more
// positions, its second letter (full form) or its last (quick form) fits
// position 1; one-letter forms only serve a one-position input.
bool select_cangjie(const ftc_task* t, bucket_set& s)
{
    const uint16_t* alphabet = ftc_table_u16(t->cangjie_alphabet);
    if (alphabet == nullptr || !narrows_letters(t))
        return false;
    uint32_t letters = alphabet_letters(t->cangjie_alphabet, kCangjieLetters);
    bool one = t->input.input_len < 2;
    uint64_t first = accepted_letters(t, 0, alphabet, letters, 0);
    uint64_t second = one ? ~0ull : accepted_letters(t, 1, alphabet, letters, 0);
    for (uint32_t a = 0; a < kCangjieLetters; ++a) {
        if (!(first >> a & 1))
            continue;
        for (uint32_t b = 0; b < kCangjieLetters; ++b)
            if (second >> b & 1)
                select(s, a * (kCangjieLetters + 1) + b);
        if (one)
            select(s, a * (kCangjieLetters + 1) + kCangjieNone);
    }
    return true;
}

// Strokes: each leading stroke or wildcard position fixes the code there;
// from the first other position on (a separator, a radical, the input's
// end) the character may go on with anything, or end.
bool select_strokes(const ftc_task* t, bucket_set& s)
{
    const ftc_input_info& in = t->input;
    const uint16_t* alphabet = ftc_table_u16(t->stroke_alphabet);
    uint32_t symbols = ftc_table_count(t->stroke_alphabet);
    symbols = symbols > 0 ? symbols - 1 : 0;
    uint32_t allowed[kStrokeDepth];
    bool narrows = false;
    bool open = false;
    for (uint32_t p = 0; p < kStrokeDepth; ++p) {
        uint8_t kind = p < in.input_len ? in.input_kinds[p] : 0;
        open = open || (kind != FTC_KIND_SYMBOL && kind != FTC_KIND_WILDCARD);
        if (open) {
            allowed[p] = (1u << kStrokeCodes) - 1;
        } else if (kind == FTC_KIND_WILDCARD) {
            allowed[p] = ((1u << kStrokeCodes) - 1) & ~1u;
        } else {
            allowed[p] = 0;
            for (uint32_t c = 1; c < kStrokeCodes && c <= symbols; ++c)
                if (alphabet != nullptr && in.input_keys[p] == alphabet[c - 1])
                    allowed[p] |= 1u << c;
            narrows = true;
        }
    }
    if (!narrows)
        return false;
    for (uint32_t a = 0; a < kStrokeCodes; ++a)
        for (uint32_t b = 0; b < kStrokeCodes; ++b)
            for (uint32_t c = 0; c < kStrokeCodes; ++c)
                if ((allowed[0] >> a & 1) && (allowed[1] >> b & 1) && (allowed[2] >> c & 1))
                    select(s, (a * kStrokeCodes + b) * kStrokeCodes + c);
    return true;
}

// The words of the selected buckets below limit, each once, ascending.
void visit_buckets(ftc_task* t, const uint32_t* starts, const bucket_set& s, uint32_t limit,
                   void (*visit)(ftc_task*, uint32_t, void*), void* context)
{
    ftc_shape_index& x = t->shape_index;
    if (s.count == 1) {
        for (uint32_t i = starts[s.last]; i < starts[s.last + 1] && x.entries[i] < limit; ++i)
            visit(t, x.entries[i], context);
        return;
    }
    uint32_t blocks = (limit + 63) / 64;
    std::memset(x.marks, 0, sizeof(uint64_t) * blocks);
    for (uint32_t k = 0; k < sizeof(s.bits) / sizeof(s.bits[0]); ++k) {
        for (uint64_t bits = s.bits[k]; bits != 0; bits &= bits - 1) {
            uint32_t b = k * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            for (uint32_t i = starts[b]; i < starts[b + 1] && x.entries[i] < limit; ++i)
                x.marks[x.entries[i] / 64] |= 1ull << (x.entries[i] % 64);
        }
    }
    for (uint32_t k = 0; k < blocks; ++k)
        for (uint64_t bits = x.marks[k]; bits != 0; bits &= bits - 1)
            visit(t, k * 64 + static_cast<uint32_t>(__builtin_ctzll(bits)), context);
}

// A radical typed first: the characters whose radical it is, read from the radical position table.
void visit_radical(ftc_task* t, uint32_t limit, void (*visit)(ftc_task*, uint32_t, void*), void* context)
{
    uint32_t radicals = t->radicals_ok ? ftc_table_count(t->radicals) : 0;
    uint64_t wanted = 0;
    for (uint32_t r = 1; r < radicals && r < FTC_RADICAL_SYMBOLS; ++r)
        if (t->radical_symbols[r] == t->input.input_keys[0])
            wanted |= 1ull << r;
    uint32_t n = ftc_table_count(t->char_radicals);
    if (n > limit)
        n = limit;
    for (uint32_t w = 0; wanted != 0 && w < n; ++w)
        if (wanted >> (t->char_radicals.data[w] & kRadicalNumberMask) & 1)
            visit(t, w, context);
}

}  // namespace

void ftc_shape_index_build(ftc_task* task)
{
    ftc_shape_index& x = task->shape_index;
    x.used = 0;
    x.stroke_built = x.wubi_built = x.cangjie_built = 0;
    if (ftc_word_count(task) > FTC_SHAPE_INDEX_WORDS)
        return;
    if (ftc_util_is_mode_supported(task, FTC_MODE_STROKE))
        build_mode(task, kStroke);
    if (ftc_util_is_mode_supported(task, FTC_MODE_WUBI))
        build_mode(task, kWubi);
    if (ftc_util_is_mode_supported(task, FTC_MODE_CANGJIE))
        build_mode(task, kCangjie);
}

int ftc_shape_index_words(ftc_task* task, uint32_t limit, void (*visit)(ftc_task*, uint32_t, void*), void* context)
{
    ftc_shape_index& x = task->shape_index;
    bucket_set s;
    std::memset(&s, 0, sizeof(s));
    const uint32_t* starts = nullptr;
    switch (task->query_mode) {
    case FTC_MODE_STROKE:
        if (!x.stroke_built || task->input.input_len == 0)
            return 0;
        if (task->input.input_kinds[0] == FTC_KIND_EXTRA) {
            visit_radical(task, limit, visit, context);
            return 1;
        }
        if (!select_strokes(task, s))
            return 0;
        starts = x.stroke_starts;
        break;
    case FTC_MODE_WUBI:
        if (!x.wubi_built || !select_wubi(task, s))
            return 0;
        starts = x.wubi_starts;
        break;
    case FTC_MODE_CANGJIE:
    case FTC_MODE_CANGJIE_QUICK:
        if (!x.cangjie_built || !select_cangjie(task, s))
            return 0;
        starts = x.cangjie_starts;
        break;
    default: return 0;
    }
    if (s.count > 0)
        visit_buckets(task, starts, s, limit, visit, context);
    return 1;
}
