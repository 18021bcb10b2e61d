#include "keypad/sim_to_tw.h"

#include <algorithm>

const sim_to_tw_pair simToTw[] = {
#include "keypad/dict/sim_to_tw_table.inc"
};
const size_t simToTw_count = sizeof(simToTw) / sizeof(simToTw[0]);

namespace {

// The first pair at or after `from` whose simplified character is c, or
// simToTw_count: the table is ascending, so any tail of it is too.
size_t next_pair(uint32_t c, size_t from)
{
    const sim_to_tw_pair* end = simToTw + simToTw_count;
    const sim_to_tw_pair* at = std::lower_bound(simToTw + from, end, c,
                                                [](const sim_to_tw_pair& p, uint32_t v) { return p.simplified < v; });
    return at != end && at->simplified == c ? static_cast<size_t>(at - simToTw) : simToTw_count;
}

}  // namespace

// The table's characters all lie in the BMP, so the units are converted as
// they stand: the same as widening each to a code point and narrowing back.
// Applying every pair in table order to the whole string comes to this per
// character: from the first pair of the character, each later pair of the
// character it has become, until none follows (a search, not a scan of the
// 2,595 pairs for every character of every candidate).
int multi_lang_sim_to_tw(uint16_t* text)
{
    if (text[0] == 0)
        return 0;
    for (uint16_t* unit = text; *unit != 0; ++unit) {
        uint32_t c = *unit;
        for (size_t at = next_pair(c, 0); at < simToTw_count; at = next_pair(c, at + 1))
            c = static_cast<uint16_t>(simToTw[at].traditional);
        *unit = static_cast<uint16_t>(c);
    }
    return 1;
}
