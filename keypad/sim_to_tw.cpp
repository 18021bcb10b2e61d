#include "keypad/sim_to_tw.h"

const sim_to_tw_pair simToTw[] = {
#include "keypad/dict/sim_to_tw_table.inc"
};
const size_t simToTw_count = sizeof(simToTw) / sizeof(simToTw[0]);

// The table's characters all lie in the BMP, so the units are converted as
// they stand: the same as widening each to a code point and narrowing back.
int multi_lang_sim_to_tw(uint16_t* text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    if (n == 0)
        return 0;
    for (const sim_to_tw_pair& pair : simToTw)
        for (size_t i = 0; i < n; ++i)
            if (text[i] == pair.simplified)
                text[i] = static_cast<uint16_t>(pair.traditional);
    return 1;
}
