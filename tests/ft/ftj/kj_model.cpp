#include "tests/ft/ftj/kj_model.h"

#include <algorithm>

int16_t kj_scaled(uint8_t value, int16_t base, int16_t high)
{
    return static_cast<int16_t>(base + value * (high - base) / 63);
}

KjModel::KjModel(std::vector<KjWord> words) : words_(std::move(words))
{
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

std::vector<KjHit> KjModel::exact(const std::u16string& reading, int16_t base, int16_t high) const
{
    std::vector<KjHit> hits;
    for (const KjWord* w : stored_)
        if (w->reading == reading)
            hits.push_back(hit_of(*w, base, high));
    return hits;
}

std::vector<KjHit> KjModel::forward(const std::u16string& prefix, int mode, int16_t base, int16_t high) const
{
    std::vector<const KjWord*> range;
    for (const KjWord* w : stored_)
        if (w->reading.compare(0, prefix.size(), prefix) == 0)
            range.push_back(w);
    if (mode == 0)
        std::stable_sort(range.begin(), range.end(), [&](const KjWord* a, const KjWord* b) {
            return kj_scaled(a->value, base, high) > kj_scaled(b->value, base, high);
        });
    std::vector<KjHit> hits;
    for (const KjWord* w : range)
        hits.push_back(hit_of(*w, base, high));
    return hits;
}
