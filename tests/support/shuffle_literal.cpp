/*
 * Builds the shuffle order in place in the array from MTPUI_GetShuffleList, after
 * setupPriorityList has given the total weight. A nonzero preference sorts a normal shuffle by
 * addedPrio; zero draws entries at random by weight.
 */
#include "tests/support/shuffle_literal.h"

#include "library/browse/plist_shuffle.h"
#include "library/browse/plist_state.h"
#include "platform/board/system_clock.h"
#include "system/settings/setting.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

void bubble_sort(int32_t* order, int n)
{
    for (int k = n - 1; k >= 1; k--) {
        for (int j = 0; j < k; j++) {
            const int32_t a = prList[order[j]].addedPrio;
            const int32_t b = prList[order[j + 1]].addedPrio;
            // Preference 1 puts high priorities first, other values low ones. Equal entries are
            // not swapped and keep their shuffled order.
            const bool swap = settingGetAIShufflePreferences() == 1 ? a < b : a > b;
            if (swap)
                std::swap(order[j], order[j + 1]);
        }
    }
}

void linear_draw(int32_t* order, int n, int64_t total)
{
    for (int i = 0; i < n; i++) {
        order[i] = -1;
        const uint64_t z = total > 0 ? static_cast<uint64_t>(std::rand()) % static_cast<uint64_t>(total) : 0;
        uint32_t run = 0;
        for (int k = 0; k < n; k++) {
            if (prList[k].usedFlag != 0)
                continue;
            const uint32_t weight = static_cast<uint32_t>(prList[k].addedPrio);
            // With weights 2, 3 and 5 and z = 4, entry 0 covers 0 to 1 and entry 1 covers 2 to 4,
            // so entry 1 is drawn. It is then marked used and the total drops to 7.
            if (run <= z && z < static_cast<uint32_t>(run + weight)) {
                order[i] = k;
                prList[k].usedFlag = 1;
                total -= prList[k].addedPrio;
                break;
            }
            run += weight;
        }
    }
}

}  // namespace

void shuffle_literal_make_ai()
{
    const int n = gPLMusicVideoCount;
    if (n <= 0)
        return;
    std::srand(static_cast<unsigned>(kq_clock_time(nullptr)));
    const int64_t total = setupPriorityList(uiPlayFileList, 0, n);
    int32_t* order = MTPUI_GetShuffleList();
    if (settingGetAIShufflePreferences() != 0) {
        list_Music_Make_Normal_ShuffleList(-1);
        bubble_sort(order, n);
    } else {
        linear_draw(order, n, total);
    }
    MTPUI_SetTotalShuffleNum(n);
}
