// Shuffle orders of the play list.
//
// The sorted AI order is a stable sort of a random order, and the weighted
// draw finds each entry through a Fenwick tree of the undrawn weights: both
// give the orders of the bubble sort and the linear walk they replace (the
// same entry for every draw), in n log n instead of n^2, which froze the
// player on a full list of 140004 entries.
#include "library/browse/plist_shuffle.h"

#include "library/browse/plist.h"
#include "library/browse/plist_internal.h"
#include "library/browse/plist_state.h"
#include "library/db/music_list.h"
#include "library/db/tag_db.h"
#include "platform/board/system_clock.h"
#include "playback/engine/ai_audio.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

shuffle_priority prList[PLIST_MAX_ITEMS];

namespace {

// Reading the genre costs a tag-database query per entry: only short lists
// take it.
constexpr int kGenreTestBelow = 1000;
constexpr int kGenreBytes = 50;

// prList entries below this may be non-zero; clearing stops there.
int pr_written;

int list_length() { return std::clamp(gPLMusicVideoCount, 0, PLIST_MAX_ITEMS); }

void seed_with_clock() { std::srand(static_cast<unsigned>(kq_clock_time(nullptr))); }

unsigned draw_below(unsigned bound) { return static_cast<unsigned>(std::rand()) % bound; }

int32_t weight_of_priority(int p)
{
    int64_t w = p > 0 ? 100 * (static_cast<int64_t>(p) + 1) : p == 0 ? 100 : -100 / p;
    return static_cast<int32_t>(std::min<int64_t>(w, std::numeric_limits<int32_t>::max()));
}

bool genre_disliked(int db_index)
{
    char genre[kGenreBytes] = "";
    tdb_get_genre_str_by_file_db_id(db_index, kGenreBytes, genre);
    return ai_vexaura_is_dislike_genre(genre) != 0;
}

// Sums of the undrawn weights over ranges of the drawable entries (weight
// above 0, in list order), 1-based. Entries of weight 0 are never drawn, so
// leaving them out finds the same entries in a smaller tree.
class WeightTree {
public:
    explicit WeightTree(const std::vector<int32_t>& entries)
        : sum_(entries.size() + 1, 0), n_(static_cast<int>(entries.size()))
    {
        for (int i = 1; i <= n_; i++) {
            sum_[i] += static_cast<uint64_t>(prList[entries[i - 1]].addedPrio);
            const int parent = i + (i & -i);
            if (parent <= n_)
                sum_[parent] += sum_[i];
        }
        top_ = 1;
        while (top_ * 2 <= n_)
            top_ *= 2;
    }
    // The drawable entry whose weight covers z: the undrawn weights before it
    // sum to at most z, and with its own above z. z is below the total.
    int find(uint64_t z) const
    {
        int at = 0;
        for (int step = top_; step > 0; step /= 2) {
            if (at + step <= n_ && sum_[at + step] <= z) {
                at += step;
                z -= sum_[at];
            }
        }
        return at;
    }
    void remove(int entry, uint64_t weight)
    {
        for (int i = entry + 1; i <= n_; i += i & -i)
            sum_[i] -= weight;
    }

private:
    std::vector<uint64_t> sum_;
    int n_;
    int top_ = 0;
};

// Weighted draw without replacement; the entries nobody can draw (weight 0)
// take the positions left, in a random order of the same generator.
void draw_by_weight(int32_t* order, int n, int64_t total)
{
    std::vector<int32_t> drawable;
    for (int k = 0; k < n; k++)
        if (prList[k].addedPrio > 0)
            drawable.push_back(k);
    WeightTree tree(drawable);
    int placed = 0;
    for (; placed < n && total > 0; placed++) {
        const uint64_t z = static_cast<uint64_t>(std::rand()) % static_cast<uint64_t>(total);
        const int entry = tree.find(z);
        const int k = drawable[static_cast<size_t>(entry)];
        const int32_t weight = prList[k].addedPrio;
        order[placed] = k;
        prList[k].usedFlag = 1;
        total -= weight;
        tree.remove(entry, static_cast<uint64_t>(weight));
    }
    const int drawn = placed;
    for (int k = 0; k < n; k++)
        if (prList[k].usedFlag == 0)
            order[placed++] = k;
    for (int i = n - 1; i > drawn; i--)
        std::swap(order[i], order[drawn + static_cast<int>(draw_below(static_cast<unsigned>(i - drawn + 1)))]);
    for (int i = drawn; i < n; i++)
        prList[order[i]].usedFlag = 1;
    pr_written = std::max(pr_written, n);
}

// Sorts the order by weight, heavier or lighter entries first, keeping the
// order of equal weights. Each key holds the weight above the entry, so the
// merges read the keys in sequence instead of the weights all over prList.
void sort_by_weight(int32_t* order, int n, bool heavier_first)
{
    std::vector<uint64_t> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        const uint32_t weight = static_cast<uint32_t>(prList[order[i]].addedPrio);
        const uint64_t rank = heavier_first ? UINT32_MAX - weight : weight;
        keys[i] = rank << 32 | static_cast<uint32_t>(order[i]);
    }
    std::stable_sort(keys.begin(), keys.end(), [](uint64_t a, uint64_t b) { return a >> 32 < b >> 32; });
    for (int i = 0; i < n; i++)
        order[i] = static_cast<int32_t>(static_cast<uint32_t>(keys[i]));
}

}  // namespace

void MTPUI_SetTotalShuffleNum(int count) { pstMTPUIDB->shuffle_count = count; }

int MTPUI_GetTotalShuffleNum() { return pstMTPUIDB->shuffle_count; }

int32_t* MTPUI_GetShuffleList() { return pstMTPUIDB->shuffle_list; }

void list_Music_Make_Normal_ShuffleList(int avoid)
{
    plist_guard hold(plist_lock);
    const int n = list_length();
    if (n <= 0)
        return;
    seed_with_clock();
    int32_t* order = MTPUI_GetShuffleList();
    for (int i = 0; i < n; i++)
        order[i] = i;
    // Each step swaps with a later entry only: the order is one cycle, no
    // entry stays in its place.
    for (int i = 0; i < n - 1; i++) {
        const int j = i + 1 + static_cast<int>(draw_below(static_cast<unsigned>(n - 1 - i)));
        std::swap(order[i], order[j]);
    }
    // A new cycle does not start with the entry that was played last.
    if (avoid != -1 && n > 1 && order[0] == avoid)
        std::swap(order[0], order[n - 1]);
    MTPUI_SetTotalShuffleNum(n);
}

int64_t setupPriorityList(const int32_t* db_index, int first, int end)
{
    plist_guard hold(plist_lock);
    end = std::min(end, PLIST_MAX_ITEMS);
    std::memset(prList, 0, sizeof prList[0] * static_cast<size_t>(std::max(pr_written, end)));
    pr_written = end;
    const int time_setting = settingGetAIShuffleTime();
    int64_t total = 0;
    for (int i = std::max(first, 0); i < end; i++) {
        const int d = db_index[i];
        int p = 0;
        const int known = time_setting != 0 ? ai_audio_get_priority_by_current_time_slot(d, &p, time_setting)
                                            : ai_auido_get_priority(d, &p);
        if (known <= 0)
            continue;
        int32_t weight = weight_of_priority(p);
        if (end < kGenreTestBelow && genre_disliked(d))
            weight = 1;
        prList[i].addedPrio = weight;
        total += weight;
    }
    return total;
}

void list_Music_Make_AI_ShuffleList(int ai_flag)
{
    plist_guard hold(plist_lock);
    const int n = list_length();
    if (n <= 0)
        return;
    seed_with_clock();
    const int64_t total = setupPriorityList(uiPlayFileList, 0, n);
    const int preference = settingGetAIShufflePreferences();
    int32_t* order = MTPUI_GetShuffleList();
    if (preference != 0) {
        list_Music_Make_Normal_ShuffleList(-1);
        sort_by_weight(order, n, preference == 1);
    } else {
        draw_by_weight(order, n, total);
    }
    MTPUI_SetTotalShuffleNum(n);
}

void list_Music_MakeShffuleList()
{
    plist_guard hold(plist_lock);
    const int ai = settingGetAIShuffleOnOff();
    if (ai != 0)
        list_Music_Make_AI_ShuffleList(ai);
    else
        list_Music_Make_Normal_ShuffleList(-1);
}

void list_Music_MakeShffuleList_avoid_repeat(int avoid)
{
    plist_guard hold(plist_lock);
    const int ai = settingGetAIShuffleOnOff();
    if (ai != 0)
        list_Music_Make_AI_ShuffleList(ai);
    else
        list_Music_Make_Normal_ShuffleList(avoid);
}

namespace {

// The first order position whose entry satisfies `match`, moved to the front with move 1.
template <typename Match>
int find_in_order(int move, Match match)
{
    const int n = list_length();
    const int count = std::clamp(MTPUI_GetTotalShuffleNum(), 0, PLIST_MAX_ITEMS);
    int32_t* order = MTPUI_GetShuffleList();
    if (n <= 0)
        return 0;
    for (int p = 0; p < count; p++) {
        const int32_t index = order[p];
        if (index < 0 || index >= n || !match(index))
            continue;
        if (move != 1)
            return p;
        std::swap(order[0], order[p]);
        return 0;
    }
    return 0;
}

}  // namespace

int list_Music_InitShffuleList(int db_index, int move)
{
    plist_guard hold(plist_lock);
    return find_in_order(move, [db_index](int32_t index) { return uiPlayFileList[index] == db_index; });
}

int list_Music_InitShffuleList_by_startPLIndex(int list_index, int move)
{
    plist_guard hold(plist_lock);
    return find_in_order(move, [list_index](int32_t index) { return index == list_index; });
}

void list_print_shuffle()
{
    plist_guard hold(plist_lock);
    std::printf("[list_print_shuffle] currplindex : %d called\n", gPLMusicVideoPLIndex);
    const int32_t* order = MTPUI_GetShuffleList();
    for (int i = 0; i < list_length(); i++)
        std::printf(" (uiPlayFileList[%d] : %u) , (pusShuffleList : %u, addedPrio: %u) \n", i,
                    static_cast<unsigned>(uiPlayFileList[i]), static_cast<unsigned>(order[i]),
                    static_cast<unsigned>(prList[i].addedPrio));
}

int PLIST_set_audio_shuffle(int new_flag, int old_flag)
{
    plist_guard hold(plist_lock);
    if (plist_length() <= 0)
        return 0;
    // The playing item's list index under the order in force.
    const int playing = plist_list_index(gPLMusicVideoPLIndex, old_flag == 1 ? 1 : 0);
    if (new_flag == 1) {
        list_Music_MakeShffuleList();
        if (playing >= 0)
            list_Music_InitShffuleList_by_startPLIndex(playing, 1);
        gPLMusicVideoPLIndex = 0;
    } else if (playing >= 0) {
        gPLMusicVideoPLIndex = playing;
    }
    return 0;
}
