/*
 * Sorts pointers to the listed words by reading and then by falling value, and answers searches
 * from stretches of that order. An exact search copies one reading's stretch; a forward search
 * takes a prefix's stretch, in mode 0 regrouped by scaled value.
 */
#include "tests/ft/ftj/kj_model.h"

#include <algorithm>

int16_t kj_scaled(uint8_t value, int16_t base, int16_t high)
{
    // Maps 0 to 63 linearly onto base to high, rounding the quotient toward zero: value 40 between
    // 100 and 400 gives 100 + 12000 / 63 = 290.
    return static_cast<int16_t>(base + value * (high - base) / 63);
}

KjModel::KjModel(std::vector<KjWord> words) : words_(std::move(words))
{
    // These pointers lead into words_, which must not change size afterwards; the stable sort
    // below keeps equal words in listing order.
    for (const KjWord& w : words_)
        stored_.push_back(&w);
    std::stable_sort(stored_.begin(), stored_.end(), [](const KjWord* a, const KjWord* b) {
        if (a->reading != b->reading)
            return a->reading < b->reading;
        return a->value > b->value;
    });
}

std::u16string KjModel::notation_of(const KjWord& w)
{
    if (!w.notation.empty())
        return w.notation;
    return w.katakana ? kj_katakana(w.reading) : w.reading;
}

namespace {

KjHit hit_of(const KjWord& w, int16_t base, int16_t high)
{
    KjHit h;
    h.notation = KjModel::notation_of(w);
    h.reading = w.reading;
    h.fore = w.fore;
    h.rear = w.rear;
    h.freq = kj_scaled(w.value, base, high);
    return h;
}

}  // namespace

// The stored order is by reading: a prefix's words are one stretch of it,
// found by binary search (real-data listings hold 300,000 words).
std::vector<const KjWord*>::const_iterator KjModel::first_of(const std::u16string& prefix) const
{
    return std::lower_bound(stored_.begin(), stored_.end(), prefix,
                            [](const KjWord* w, const std::u16string& p) { return w->reading < p; });
}

std::vector<KjHit> KjModel::exact(const std::u16string& reading, int16_t base, int16_t high) const
{
    std::vector<KjHit> hits;
    for (auto it = first_of(reading); it != stored_.end() && (*it)->reading == reading; ++it)
        hits.push_back(hit_of(**it, base, high));
    return hits;
}

std::vector<KjHit> KjModel::forward(const std::u16string& prefix, int mode, int16_t base, int16_t high,
                                    size_t limit) const
{
    const auto begin = first_of(prefix), end = first_of(prefix + u'\uFFFF');
    std::vector<KjHit> hits;
    if (mode != 0) {
        for (auto it = begin; it != end && hits.size() < limit; ++it)
            hits.push_back(hit_of(**it, base, high));
        return hits;
    }
    // Level by level, from the highest scaled value down; within a level in
    // stored order.
    std::vector<int16_t> levels;
    // A narrow range merges values: from 0 to 30, both 62 and 61 scale to 29 and form one level.
    // Scaling is monotonic, so duplicates are neighbours and comparing with the last level is
    // enough.
    for (int v = 63; v >= 0; --v)
        if (levels.empty() || kj_scaled(static_cast<uint8_t>(v), base, high) != levels.back())
            levels.push_back(kj_scaled(static_cast<uint8_t>(v), base, high));
    for (int16_t level : levels)
        for (auto it = begin; it != end && hits.size() < limit; ++it)
            if (kj_scaled((*it)->value, base, high) == level)
                hits.push_back(hit_of(**it, base, high));
    return hits;
}
