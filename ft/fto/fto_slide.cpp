/*
 * Turns a stroke over the keys into per-query tables and scores dictionary words against them.
 * fto_slide_conv_input expects points that passed fto_slide_valid_query_info; it copies them into
 * task->slide, notes how far each anchor reaches, and clears the memo. fto_slide_get_query_limts
 * then makes fto_slide_match_cand the task's match function. That function walks a word's letters
 * forward along the points, checks where the word ends, and multiplies the letter grades into a
 * score. It leaves its placing of the word in the same area for the next one, so a task can score
 * one word at a time.
 */
#include "ft/fto/fto_slide.h"

#include "ft/fto/fto_ldb.h"

#include <cstring>

namespace {

// A factor is at most 4 (grade 2, doubled on an anchor), so a product up to this guard still fits
// 32 bits after one more multiplication.
constexpr uint32_t kProductGuard = 0x0FFFFFFE;
// The two caps leave 17 bits for the product and 15 for a lifted base: 0x1FFFF × 0x7FFF is
// 4,294,803,457, just inside 32 bits.
constexpr uint32_t kProductCap = 0x1FFFF;
constexpr uint32_t kBaseCap = 0x7FFF;

// The first symbol of a key, 0 when it has none.
uint16_t first_symbol(const fto_task* task, uint16_t key)
{
    uint16_t symbols[KB_KEY_MAX_SYMBOLS + 1];
    if (fto_get_input_type(task, key) != FTO_UNIT_KEY || !fto_input_2_symbols(task, key, symbols, nullptr))
        return 0;
    return symbols[0];
}

bool in_list(const uint16_t* list, uint16_t ch)
{
    for (; ch != 0 && *list != 0; ++list)
        if (*list == ch)
            return true;
    return false;
}

uint32_t shift_right(uint32_t value, uint32_t by)
{
    // Shifting a 32-bit value by 32 or more is undefined, and a gesture may have more anchors than
    // that.
    return by >= 32 ? 0 : value >> by;
}

// Notes where point i's key keeps its symbols, as fto_input_2_symbols reads
// them, so that scoring a letter needs no copy of the key.
void note_key(fto_task* task, int i, uint16_t key)
{
    fto_slide_area& s = task->slide;
    // The key must already be known as FTO_UNIT_KEY, since it indexes the keymap unchecked here.
    int position = task->keymap.slots[key - KB_KEY_FIRST];
    const uint16_t* symbols = &task->keymap.symbols[position];
    int room = FT_KEYMAP_POOL_UNITS - position;
    int n = 0;
    while (n < KB_KEY_MAX_SYMBOLS && n < room && symbols[n] != 0)
        ++n;
    s.key_position[i] = static_cast<uint16_t>(position);
    s.key_length[i] = static_cast<uint8_t>(n);
    s.key_primary[i] = task->keymap.primary[key - KB_KEY_FIRST];
}

// fto_slide_match_symbol for the key of point c.
int grade_at(const fto_task* task, int c, uint16_t ch)
{
    const fto_slide_area& s = task->slide;
    if (ch == 0)
        return 0;
    const uint16_t* symbols = &task->keymap.symbols[s.key_position[c]];
    for (int i = 0; i < s.key_length[c]; ++i)
        if (symbols[i] == ch)
            return i < s.key_primary[c] ? 2 : 1;
    return 0;
}

}  // namespace

int fto_slide_valid_query_info(const kbo_query_info* query)
{
    if (query->slide_points == nullptr)
        return 0;
    // fto_slide_conv_input loops up to this count without a check of its own.
    if (query->slide_count < 2 || query->slide_count > KBO_SLIDE_MAX_POINTS)
        return 0;
    for (uint32_t i = 0; i < query->slide_count; ++i) {
        const kbo_slide_point& p = query->slide_points[i];
        if (p.code == 0 || p.weight < 1 || p.weight > 100 || p.anchor > 1)
            return 0;
    }
    return 1;
}

int fto_slide_conv_input(fto_task* task)
{
    fto_slide_area& s = task->slide;
    // This also empties the memo: a placing kept from another gesture would be reused for words
    // sharing its first letters.
    std::memset(&s, 0, sizeof(s));
    s.memo_fail = -1;
    const kbo_slide_point* points = task->query->slide_points;
    const int count = static_cast<int>(task->query->slide_count);
    for (int i = 0; i < count; ++i) {
        uint16_t letters[KB_KEY_MAX_SYMBOLS + 1];
        if (fto_get_input_type(task, points[i].code) != FTO_UNIT_KEY ||
            !fto_input_2_symbols(task, points[i].code, letters, nullptr))
            return 0;
        s.points[i] = points[i];
        note_key(task, i, points[i].code);
        if (!points[i].anchor)
            continue;
        s.anchors[s.anchor_count++] = static_cast<uint8_t>(i);
        // The spans count unbroken neighbours whose key's first symbol is also on the anchor's
        // key. With the anchor at point 5 and such keys at 3, 4 and 6, back is 2 and forward is 1;
        // if it is the last anchor, a word may end on points 3 to 6.
        int back = 0;
        while (i - back > 0 && in_list(letters, first_symbol(task, points[i - back - 1].code)))
            ++back;
        int forward = 0;
        while (i + forward < count - 1 && in_list(letters, first_symbol(task, points[i + forward + 1].code)))
            ++forward;
        s.back_span[i] = static_cast<uint8_t>(back);
        s.forward_span[i] = static_cast<uint8_t>(forward);
    }
    task->input_len = count;
    task->input[0] = points[0].code;
    task->input[1] = 0;
    task->input_kind[0] = FTO_UNIT_KEY;
    return count;
}

void fto_slide_get_query_limts(fto_task* task)
{
    task->min_len = 0;
    task->match = fto_slide_match_cand;
}

int fto_slide_match_symbol(const fto_task* task, uint16_t key, uint16_t ch)
{
    int primary = 1;
    uint16_t symbols[KB_KEY_MAX_SYMBOLS + 1];
    if (ch == 0 || fto_get_input_type(task, key) != FTO_UNIT_KEY || !fto_input_2_symbols(task, key, symbols, &primary))
        return 0;
    for (int i = 0; symbols[i] != 0; ++i)
        if (symbols[i] == ch)
            return i < primary ? 2 : 1;
    return 0;
}

uint32_t fto_slide_match_cand(fto_task* task, const uint16_t* word, int length, uint32_t freq, uint32_t user_level)
{
    fto_slide_area& s = task->slide;
    const int count = task->input_len;
    if (length <= 0 || length >= FTO_SLIDE_WORD)
        return 0;
    int shared = 0;
    while (shared < length && shared < s.memo_length && word[shared] == s.memo_word[shared])
        ++shared;
    // The letter that failed is among the shared ones, so this word fails at the same place.
    if (s.memo_fail >= 0 && shared > s.memo_fail)
        return 0;
    // The last letter is placed anew each time, as no cursor is kept for it. After "hello", "help"
    // shares 3 letters and resumes at index 3 with the cursor kept for index 2.
    int reused = shared < s.memo_valid ? shared : s.memo_valid;
    if (reused > length - 1)
        reused = length - 1;
    int* hit = s.memo_hit;
    int* grade = s.memo_grade;
    int c = reused > 0 ? s.memo_cursor[reused - 1] : 0;
    int placed = reused > 0 ? s.memo_placed[reused - 1] : 0;
    for (int k = reused; k < length; ++k)
        s.memo_word[k] = word[k];
    s.memo_length = length;
    s.memo_valid = reused;
    s.memo_fail = -1;
    for (int k = reused; k < length; ++k) {
        const bool last = k == length - 1;
        hit[k] = -1;
        if (fto_is_punctuation(task, word[k])) {
            grade[k] = 0;
        } else {
            int best = 0;
            bool done = false;
            while (c < count) {
                int x = grade_at(task, c, word[k]);
                // A word's opening letter must be on the very first point; later letters may pass
                // over points.
                if (c == 0 && k == 0 && x == 0) {
                    s.memo_fail = k;
                    return 0;
                }
                // A secondary match is held while the following points still have the letter, in
                // case a primary one comes; when the run ends, its last point is taken.
                if (x < best) {
                    grade[k] = best;
                    hit[k] = c - 1;
                    if (!last)
                        --c;
                    done = true;
                    break;
                }
                if (x == 2) {
                    grade[k] = 2;
                    hit[k] = c;
                    // A repeated point on the same key is left for a doubled letter. Otherwise the
                    // next letter starts from this very point.
                    if (c + 1 < count && s.points[c + 1].code == s.points[c].code)
                        ++c;
                    done = true;
                    break;
                }
                best = x;
                ++c;
            }
            if (!done) {
                if (best == 0) {
                    s.memo_fail = k;
                    return 0;
                }
                grade[k] = best;
                hit[k] = count - 1;
                if (!last)
                    c = count - 1;
            }
            // A letter landing on its predecessor's point counts as placed but adds no factor.
            if (k > 0 && hit[k - 1] == hit[k])
                grade[k] = -1;
            ++placed;
        }
        if (!last) {
            s.memo_cursor[k] = c;
            s.memo_placed[k] = placed;
            s.memo_valid = k + 1;
        }
    }
    if (placed < 2)
        return 0;

    if (c < count) {
        // A word ending in punctuation has no end point and scores 0.
        int end = hit[length - 1];
        if (end < 0)
            return 0;
        if (s.anchor_count == 0) {
            // Without anchors the word must reach the gesture's last point.
            if (end != count - 1)
                return 0;
        } else {
            int anchor = s.anchors[s.anchor_count - 1];
            if (end < anchor - s.back_span[anchor] || end > anchor + s.forward_span[anchor])
                return 0;
        }
    }

    uint32_t product = 1;
    uint32_t on_anchors = 0;
    uint32_t elsewhere = 0;
    for (int k = 0; k < length; ++k) {
        if (grade[k] <= 0)
            continue;
        uint32_t factor = static_cast<uint32_t>(grade[k]);
        if (s.points[hit[k]].anchor) {
            factor *= 2;
            ++on_anchors;
        } else {
            ++elsewhere;
        }
        if (product > kProductGuard) {
            product = 0xFFFFFFFF;
            break;
        }
        product *= factor;
    }
    // The product is halved for each anchor missed or letter too many on anchors, then for each
    // letter off the anchors, up to the number of anchors. With two anchors, three primary
    // letters, two of them on anchors, give 4 × 4 × 2 = 32, halved once to 16.
    if (on_anchors != s.anchor_count)
        product = shift_right(product, on_anchors > s.anchor_count ? on_anchors - s.anchor_count
                                                                   : s.anchor_count - on_anchors);
    if (elsewhere != 0)
        product = shift_right(product, elsewhere < s.anchor_count ? elsewhere : s.anchor_count);
    if (product > kProductCap)
        product = kProductCap;

    uint32_t base = freq;
    if (user_level > 0) {
        // Level 3 with frequency 100 gives 3169.
        uint32_t lifted = user_level * 1023 + freq;
        base = lifted < kBaseCap ? lifted : kBaseCap;
    }
    return base * product;
}
