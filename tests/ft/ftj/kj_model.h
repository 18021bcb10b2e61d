// What a listing promises: the words of an exact or forward search in the
// order the engine must deliver them, worked out from the listing alone.
#pragma once

#include "tests/ft/ftj/kj_fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

int16_t kj_scaled(uint8_t value, int16_t base, int16_t high);

class KjModel {
public:
    explicit KjModel(std::vector<KjWord> words);
    // The word's notation as the engine shows it.
    static std::u16string notation_of(const KjWord& w);
    // Exact: the reading's words by descending value, ties in listing order;
    // each with the searched reading.
    std::vector<KjHit> exact(const std::u16string& reading, int16_t base, int16_t high) const;
    // Forward, mode 0: scaled value descending, then reading, then group
    // order; mode 1: reading, then group order. At most `limit` words.
    std::vector<KjHit> forward(const std::u16string& prefix, int mode, int16_t base, int16_t high,
                               size_t limit = SIZE_MAX) const;
    // The stored order: readings ascending, each group as exact() gives it.
    const std::vector<const KjWord*>& stored() const { return stored_; }

private:
    std::vector<const KjWord*>::const_iterator first_of(const std::u16string& prefix) const;

    std::vector<KjWord> words_;
    std::vector<const KjWord*> stored_;
};
