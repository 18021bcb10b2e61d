// Shuffle orders against tests/library/browse/shuffle_reference.py (the plain
// shuffle, the weights, the bubble sort and the linear draw written out in
// python over glibc's rand), against the quadratic forms they replace, and
// their properties over many seconds. The listening history and the genres
// come from the real history files and tag database.
#include "library/browse/plist_shuffle.h"

#include "library/browse/plist_state.h"
#include "library/db/tag_db.h"
#include "platform/board/system_clock_control.h"
#include "playback/engine/ai_audio.h"
#include "system/settings/setting.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/listening_history.h"
#include "tests/support/run_tool.h"
#include "tests/support/shuffle_literal.h"
#include "tools/tag_db_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr time_t kSecond = 1710063000;
constexpr int kFirstDb = 1000;
constexpr const char* kDislikedGenre = "Jazz";

// How the history knows track i of a list (db_index kFirstDb + i).
struct Track {
    // Unknown tracks are left out of the history and weigh 0.
    bool known;
    // Turned into a weight: (p + 1) * 100 from 0 up, 100 / -p below 0, so 3 weighs 400 and -3
    // weighs 33.
    int priority;
    bool disliked;  // its genre is kDislikedGenre
};

// Every track known, priorities -11 to 11 (many equal weights), one in 17 of the disliked genre.
Track all_known(int i) { return {true, (i * 7919) % 23 - 11, i % 17 == 3}; }

// Besides: one in five unknown, one in seven known with a weight of 0.
Track some_weightless(int i)
{
    // Track 1 keeps a place in the history but weighs 0, as 100 / 150 rounds down to 0. Being
    // unknown goes first: 15 fits both conditions and is left out.
    Track t = all_known(i);
    if (i % 5 == 0)
        t.known = false;
    else if (i % 7 == 1)
        t.priority = -150;
    return t;
}

// The values index kKindName, whose words also go to the python reference, so both lists change
// together. kPlain is the shuffle without weights; the others are the AI shuffle's preferences.
enum Kind { kPlain, kHigh, kReverse, kNormal };
const char* const kKindName[] = {"plain", "high", "reverse", "normal"};

class ShuffleTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        root.write("/proc/kq_partitions", kListeningHistoryPartitions);
        root.make_dir("/nand2/System");
        at(kSecond);
        ai_vexaura_init_genre_action();
        // Lists below 1000 entries read their genres from it.
        ASSERT_EQ(tdb_open(), 1);
        settingSetAIShuffleOnOff(0, 0);
        settingSetAIShuffleTime(0, 0);
        settingSetAIShufflePreferences(0, 0);
    }
    void TearDown() override
    {
        tdb_close();
        kq_clock_release();
    }

    // The makers take their randomness from the clock, so the pinned second decides the order.
    void at(time_t t)
    {
        struct timeval tv = {t, 0};
        kq_clock_fix(&tv);
    }

    // History and genres of tracks 0 to n-1; genres only for the first 999,
    // the only ones whose genre is ever read.
    void lay_tracks(int n, Track (*track)(int))
    {
        lay_history(n, track);
        tag_fill songs;
        for (int i = 0; i < std::min(n, 999); i++) {
            tag_fill_song song;
            song.file_name = "t" + std::to_string(i) + ".flac";
            song.genre = track(i).disliked ? kDislikedGenre : "Rock";
            song.file_db_id = kFirstDb + i;
            songs.songs.push_back(song);
        }
        ASSERT_EQ(tag_db_fill(songs), 1);
        dislike(kDislikedGenre);
    }
    void lay_history(int n, Track (*track)(int))
    {
        std::vector<history_track> history;
        for (int i = 0; i < n; i++)
            if (track(i).known)
                history.push_back({i + 1, kFirstDb + i, track(i).priority, {}});
        load_history(history);
    }
    void load_history(const std::vector<history_track>& history)
    {
        root.write(kListeningHistoryFile, listening_history_image(history));
        ASSERT_EQ(ai_audio_load_info(), 1);
    }
    // Five plays of the genre, each skipped as disliked.
    static void dislike(const char* genre)
    {
        for (int k = 0; k < 5; k++) {
            ai_vexaura_increase_genre_play(genre);
            ai_vexaura_set_cur_genre_dislike();
        }
        ASSERT_EQ(ai_vexaura_is_dislike_genre(genre), 1);
    }

    // Writes the play list's globals directly, without building a list from files. Entries beyond
    // n keep their old values; the makers go by the count.
    static void set_list(int n)
    {
        for (int i = 0; i < n; i++)
            uiPlayFileList[i] = kFirstDb + i;
        gPLMusicVideoCount = n;
    }
    static void set_list(const std::vector<int32_t>& db_indexes)
    {
        std::copy(db_indexes.begin(), db_indexes.end(), uiPlayFileList);
        gPLMusicVideoCount = static_cast<int32_t>(db_indexes.size());
    }
    // A copy, which stays valid when the next order overwrites the shared shuffle list.
    static std::vector<int32_t> order()
    {
        return std::vector<int32_t>(MTPUI_GetShuffleList(), MTPUI_GetShuffleList() + MTPUI_GetTotalShuffleNum());
    }
    // Indexed by list index, not by play position. The weights are those of the latest AI order or
    // setupPriorityList call.
    static std::vector<int32_t> weights(int n)
    {
        std::vector<int32_t> w;
        for (int i = 0; i < n; i++)
            w.push_back(prList[i].addedPrio);
        return w;
    }
    // The order of a kind, made at a second.
    std::vector<int32_t> make(Kind kind, time_t second, int avoid = -1)
    {
        at(second);
        if (kind == kPlain) {
            list_Music_Make_Normal_ShuffleList(avoid);
        } else {
            // Preference 1 sorts heavy entries first, 2 light ones first, 0 draws at random by
            // weight. The setting stays as left here for whatever runs next. The entry to avoid
            // has no part in AI orders.
            settingSetAIShufflePreferences(kind == kHigh ? 1 : kind == kReverse ? 2 : 0, 0);
            list_Music_Make_AI_ShuffleList(1);
        }
        return order();
    }
};

bool is_permutation(const std::vector<int32_t>& order, int n)
{
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < n; i++)
        if (sorted.size() != static_cast<size_t>(n) || sorted[i] != i)
            return false;
    return true;
}

// True when following i -> order[i] from 0 visits every index once.
bool is_one_cycle(const std::vector<int32_t>& order)
{
    // The order has to be a permutation, since its values are used as indexes. {1, 0} returns to 0
    // after two steps and passes; {0, 1} returns after one and does not. The bound on steps ends a
    // walk that never comes back to 0.
    size_t steps = 0;
    int32_t at = 0;
    do {
        at = order[at];
        steps++;
    } while (at != 0 && steps <= order.size());
    return steps == order.size();
}

std::vector<int32_t> numbers(const std::string& line, const std::string& tag)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    EXPECT_EQ(word, tag);
    std::vector<int32_t> out;
    int32_t v;
    while (in >> v)
        out.push_back(v);
    return out;
}

// The written positions of a literal draw (-1 elsewhere) are ours, and ours
// hold exactly the undrawn entries after them.
void expect_same_draw(const std::vector<int32_t>& literal, const std::vector<int32_t>& ours)
{
    ASSERT_EQ(literal.size(), ours.size());
    // For a literal of {2, 0, -1, -1} two positions are drawn: ours has to start with 2, 0 and end
    // with 1 and 3 in either order, hence the comparison as sets.
    const size_t drawn = std::find(literal.begin(), literal.end(), -1) - literal.begin();
    EXPECT_EQ(std::count(literal.begin() + drawn, literal.end(), -1), static_cast<long>(literal.size() - drawn));
    EXPECT_EQ(std::vector<int32_t>(ours.begin(), ours.begin() + drawn),
              std::vector<int32_t>(literal.begin(), literal.begin() + drawn));
    std::set<int32_t> undrawn;
    for (size_t k = 0; k < literal.size(); k++)
        undrawn.insert(static_cast<int32_t>(k));
    for (size_t i = 0; i < drawn; i++)
        undrawn.erase(literal[i]);
    EXPECT_EQ(std::set<int32_t>(ours.begin() + drawn, ours.end()), undrawn);
}

}  // namespace

TEST_F(ShuffleTest, OrdersAndWeightsMatchThePythonReferenceOverGlibcRand)
{
    ASSERT_TRUE(tool_exists("python3"));
    struct Case {
        const char* name;
        Track (*track)(int);
        Kind kind;
        bool avoid;
        int n;
        time_t second;
    };
    std::vector<Case> cases;
    for (Track (*track)(int) : {all_known, some_weightless}) {
        for (int n : {1, 2, 3, 999, 1000, 2000}) {
            // Every length and kind of track gets its own seconds. Only the two plain cases share
            // one, because the entry to avoid is taken from the order of that same second.
            const time_t second = kSecond + 100 * n + (track == all_known ? 0 : 50);
            cases.push_back({"plain", track, kPlain, false, n, second});
            cases.push_back({"plain avoiding its first", track, kPlain, true, n, second});
            cases.push_back({"high", track, kHigh, false, n, second + 1});
            cases.push_back({"reverse", track, kReverse, false, n, second + 2});
            cases.push_back({"normal", track, kNormal, false, n, second + 3});
        }
    }
    // Both kinds of track have the same genres: only the history changes.
    lay_tracks(2000, all_known);
    std::string input;
    std::vector<std::vector<int32_t>> ours_order, ours_weights;
    Track (*laid)(int) = all_known;
    for (const Case& c : cases) {
        if (c.track != laid) {
            lay_history(2000, c.track);
            laid = c.track;
        }
        set_list(c.n);
        // Avoiding the entry that would come first forces a different order; any other entry could
        // leave the order as it was.
        const int avoid = c.avoid ? make(kPlain, c.second)[0] : -1;
        ours_order.push_back(make(c.kind, c.second, avoid));
        ours_weights.push_back(weights(c.n));
        // One line a case: second, kind, entry to avoid, length, then known:priority:disliked for
        // each track, with the flags as 0 or 1.
        input += std::to_string(c.second) + " " + kKindName[c.kind] + " " + std::to_string(avoid) + " " +
                 std::to_string(c.n);
        for (int i = 0; i < c.n; i++) {
            const Track t = c.track(i);
            input += " " + std::to_string(t.known) + ":" + std::to_string(t.priority) + ":" +
                     std::to_string(t.disliked);
        }
        input += "\n";
    }

    const ToolResult expected =
        run_tool({"python3", std::string(KQ_SOURCE_DIR) + "/tests/library/browse/shuffle_reference.py"}, input);
    ASSERT_EQ(expected.status, 0) << expected.err;
    std::istringstream lines(expected.out);
    for (size_t k = 0; k < cases.size(); k++) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(c.name) + ", n " + std::to_string(c.n) +
                     (c.track == all_known ? ", every track known" : ", weightless tracks"));
        std::string weight_line, order_line;
        // The script answers each case with two lines, weights and then order. Both are read for
        // plain cases too, though their weights go unused, to keep in step with the cases.
        ASSERT_TRUE(std::getline(lines, weight_line) && std::getline(lines, order_line));
        const std::vector<int32_t> literal = numbers(order_line, "order");
        ASSERT_TRUE(is_permutation(ours_order[k], c.n));
        if (c.kind != kPlain) {
            EXPECT_EQ(ours_weights[k], numbers(weight_line, "weights"));
        }
        if (c.kind == kNormal && c.track == some_weightless) {
            // Track 0 is unknown: the draw never writes the last position.
            ASSERT_NE(std::find(literal.begin(), literal.end(), -1), literal.end());
            expect_same_draw(literal, ours_order[k]);
        } else {
            // With every track known no weight is 0, the lowest priority of -11 still giving 100 /
            // 11 = 9 and a disliked genre 1, so the draw fills every position.
            EXPECT_EQ(ours_order[k], literal);
        }
    }
}

// One entry comes first even when it is the one to avoid. Two entries have {1, 0} as their only
// cycle, so avoiding 0 changes nothing and avoiding 1 gives {0, 1}.
TEST_F(ShuffleTest, PlainShuffleOfOneAndTwoEntries)
{
    struct Case {
        int n;
        int avoid;
        std::vector<int32_t> order;
    } cases[] = {
        {1, -1, {0}}, {1, 0, {0}}, {2, -1, {1, 0}}, {2, 0, {1, 0}}, {2, 1, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", avoid " + std::to_string(c.avoid));
        set_list(c.n);
        EXPECT_EQ(make(kPlain, kSecond, c.avoid), c.order);
    }
}

TEST_F(ShuffleTest, AnEmptyListMakesNoOrder)
{
    // Marks standing for an earlier order: with no entries each maker has to leave count and
    // contents alone.
    MTPUI_SetTotalShuffleNum(7);
    MTPUI_GetShuffleList()[0] = 5;
    set_list(0);
    list_Music_Make_Normal_ShuffleList(-1);
    list_Music_Make_AI_ShuffleList(1);
    list_Music_MakeShffuleList();
    EXPECT_EQ(MTPUI_GetTotalShuffleNum(), 7);
    EXPECT_EQ(MTPUI_GetShuffleList()[0], 5);
}

TEST_F(ShuffleTest, OrdersOfOneSecondAgreeAndTheNextSecondMakesAnother)
{
    set_list(50);
    for (Kind kind : {kPlain, kNormal}) {
        SCOPED_TRACE(kKindName[kind]);
        const std::vector<int32_t> first = make(kind, kSecond);
        EXPECT_EQ(make(kind, kSecond), first);
        EXPECT_NE(make(kind, kSecond + 1), first);
    }
}

TEST_F(ShuffleTest, WeightsFollowThePriorityTheGenreAndTheTimeSetting)
{
    // db_index 1000 + i; track 12 is of the disliked genre, track 13 too but unknown.
    const int priorities[] = {3, 0, -1, -2, -3, -4, -100, -101, -150, 32767};
    std::vector<history_track> history;
    for (int i = 0; i < 10; i++)
        history.push_back({i + 1, kFirstDb + i, priorities[i], {}});
    // A total of 0 with 2 in each of six periods: only a time setting brings those in. Track 11 is
    // missing from the history altogether.
    history.push_back({11, kFirstDb + 10, 0, {2, 2, 2, 2, 2, 2}});
    history.push_back({12, kFirstDb + 12, 3, {}});
    load_history(history);
    tag_fill songs;
    for (int i : {12, 13}) {
        tag_fill_song song;
        song.file_name = "t" + std::to_string(i) + ".flac";
        song.genre = kDislikedGenre;
        song.file_db_id = kFirstDb + i;
        songs.songs.push_back(song);
    }
    ASSERT_EQ(tag_db_fill(songs), 1);
    dislike(kDislikedGenre);

    set_list(14);
    // Track 12 would weigh 400 by its priority of 3 and drops to 1 for its genre. Track 13 has the
    // same genre but no history, so it stays at 0: the dislike does not lift it to 1.
    const std::vector<int32_t> by_total = {400, 100, 100, 50, 33, 25, 1, 0, 0, 3276800, 100, 0, 1, 0};
    EXPECT_EQ(setupPriorityList(uiPlayFileList, 0, 14), 3277610);
    EXPECT_EQ(weights(14), by_total);
    // Only the entries asked for; the rest is cleared.
    EXPECT_EQ(setupPriorityList(uiPlayFileList, 2, 4), 150);
    // The end is exclusive: entries 2 and 3 give 100 + 50 = 150.
    EXPECT_EQ(weights(5), (std::vector<int32_t>{0, 0, 100, 50, 0}));

    // The time setting takes the priority of the periods around the current one.
    struct Time {
        int setting;
        // By the same rule 900 comes from a priority of 8, what four periods of 2 add up to, and
        // 700 from 6, three periods. Setting 0 uses the total of 0, hence 100.
        int32_t weight;
    } times[] = {{0, 100}, {1, 900}, {2, 700}, {3, 700}};
    for (const Time& t : times) {
        SCOPED_TRACE("time setting " + std::to_string(t.setting));
        settingSetAIShuffleTime(t.setting, 0);
        setupPriorityList(uiPlayFileList, 0, 14);
        EXPECT_EQ(prList[10].addedPrio, t.weight);
    }
    settingSetAIShuffleTime(0, 0);

    // The genre is read in lists of fewer than 1000 entries only.
    struct Length {
        int n;
        int32_t weight;
    } lengths[] = {{999, 1}, {1000, 400}};
    for (const Length& l : lengths) {
        SCOPED_TRACE("list of " + std::to_string(l.n));
        // Filled with a db_index that weighs 0, so the sum is the weight of entry 0 alone: 1 while
        // the genre counts, (3 + 1) * 100 = 400 when it does not.
        std::vector<int32_t> list(static_cast<size_t>(l.n), 5);  // unknown to the history
        list[0] = kFirstDb + 12;
        set_list(list);
        EXPECT_EQ(setupPriorityList(uiPlayFileList, 0, l.n), l.weight);
        EXPECT_EQ(prList[0].addedPrio, l.weight);
    }
}

TEST_F(ShuffleTest, SortedOrdersPutWeightsInOrderAndKeepTheRandomOrderOfEqualOnes)
{
    load_history({{1, kFirstDb, 0, {}}, {2, kFirstDb + 1, 3, {}}, {3, kFirstDb + 2, 0, {}}});
    set_list(3);
    const std::vector<int32_t> random = make(kPlain, kSecond);
    std::vector<int32_t> light;
    // What remains is the order of the two equal entries in the plain shuffle of the same second,
    // which the sort has to keep.
    for (int32_t k : random)
        if (k != 1)
            light.push_back(k);

    std::vector<int32_t> high = {1};
    high.insert(high.end(), light.begin(), light.end());
    EXPECT_EQ(make(kHigh, kSecond), high);
    // Not the high order backwards: the equal entries keep their random order in both.
    std::vector<int32_t> reverse = light;
    reverse.push_back(1);
    EXPECT_EQ(make(kReverse, kSecond), reverse);
}

TEST_F(ShuffleTest, EveryOrderIsAPermutationAndThePlainOneACycleOverManySeconds)
{
    lay_tracks(300, some_weightless);
    for (int s = 0; s < 200; s++) {
        const int n = 1 + (s * 37) % 300;
        const time_t second = kSecond + 1000 + s;
        SCOPED_TRACE("n " + std::to_string(n) + ", second " + std::to_string(second));
        set_list(n);

        const std::vector<int32_t> plain = make(kPlain, second);
        ASSERT_TRUE(is_permutation(plain, n));
        EXPECT_TRUE(is_one_cycle(plain));
        // Even rounds avoid the first entry of the plain order, odd ones an entry that may stand
        // anywhere. The avoiding order is not asked to be a cycle: with two entries {0, 1} is
        // none.
        const int avoid = (s % 2 == 0) ? plain[0] : s % n;
        const std::vector<int32_t> avoided = make(kPlain, second, avoid);
        ASSERT_TRUE(is_permutation(avoided, n));
        if (n > 1) {
            EXPECT_NE(avoided[0], avoid);
        }

        for (Kind kind : {kHigh, kReverse, kNormal}) {
            const std::vector<int32_t> got = make(kind, second);
            ASSERT_TRUE(is_permutation(got, n)) << kKindName[kind];
            for (int i = 1; i < n; i++) {
                // Order entries are list indexes, so the weights are looked up through them rather
                // than by position.
                const int32_t before = prList[got[i - 1]].addedPrio, after = prList[got[i]].addedPrio;
                if (kind == kHigh) {
                    EXPECT_GE(before, after);
                } else if (kind == kReverse) {
                    EXPECT_LE(before, after);
                } else if (before == 0) {  // the weightless after every drawn one
                    EXPECT_EQ(after, 0);
                }
            }
        }
    }
}

TEST_F(ShuffleTest, SortAndTreeDrawEqualTheBubbleSortAndTheLinearDraw)
{
    lay_tracks(400, some_weightless);
    for (int c = 0; c < 30; c++) {
        const int n = 1 + (c * 131) % 400;
        const Kind kind = c % 3 == 0 ? kHigh : c % 3 == 1 ? kReverse : kNormal;
        const time_t second = kSecond + 5000 + c;
        SCOPED_TRACE(std::string(kKindName[kind]) + ", n " + std::to_string(n));
        set_list(n);
        const std::vector<int32_t> ours = make(kind, second);
        // Works on the list, second and preference that make() left, and overwrites the shared
        // order, which is why ours was copied before.
        shuffle_literal_make_ai();
        const std::vector<int32_t> literal = order();
        // The linear draw can leave positions unwritten, since weightless entries are not drawn;
        // the sorts write every one.
        if (kind == kNormal)
            expect_same_draw(literal, ours);
        else
            EXPECT_EQ(ours, literal);
    }
}

TEST_F(ShuffleTest, TheAiSettingChoosesTheMaker)
{
    load_history({{1, kFirstDb, 5, {}}, {2, kFirstDb + 1, 1, {}}, {3, kFirstDb + 4, 9, {}}});
    set_list(40);
    const std::vector<int32_t> plain = make(kPlain, kSecond);
    const int avoid = plain[0];
    const std::vector<int32_t> plain_avoiding = make(kPlain, kSecond, avoid);
    // Leaves preference 0 and second kSecond in force, which the calls in the loop depend on.
    const std::vector<int32_t> ai = make(kNormal, kSecond);
    // Equal orders would hide which maker ran.
    ASSERT_NE(plain, ai);

    struct Case {
        int ai_setting;
        bool avoid;
        const std::vector<int32_t>* order;
    } cases[] = {{0, false, &plain}, {0, true, &plain_avoiding}, {1, false, &ai}, {1, true, &ai}};
    for (const Case& c : cases) {
        SCOPED_TRACE("AI " + std::to_string(c.ai_setting) + (c.avoid ? ", avoiding" : ""));
        ASSERT_EQ(settingSetAIShuffleOnOff(c.ai_setting, 0) >= 0, true);
        ASSERT_EQ(settingGetAIShuffleOnOff(), c.ai_setting);
        // With the count at 0, a call that makes nothing leaves order() empty and fails. With AI
        // on, the entry to avoid has no effect, so both AI cases expect one order.
        MTPUI_SetTotalShuffleNum(0);
        if (c.avoid)
            list_Music_MakeShffuleList_avoid_repeat(avoid);
        else
            list_Music_MakeShffuleList();
        EXPECT_EQ(order(), *c.order);
    }
}

TEST_F(ShuffleTest, FindingAnItemInTheOrder)
{
    set_list({10, 20, 30, 20});
    // The db_index 20 stands twice in the list. A search runs in play order, so it finds entry 3
    // at position 2 before entry 1 at position 3; a search by list index has one match.
    const std::vector<int32_t> start = {2, 0, 3, 1};  // items 30, 10, 20, 20
    struct Case {
        bool by_list_index;
        int wanted;
        // When 1, the entry found changes places with the first and the result is 0: for position
        // 2, {2, 0, 3, 1} becomes {3, 0, 2, 1}.
        int move;
        // Position in the order; 0 also stands for not found, and then the order is left as it
        // was.
        int result;
        std::vector<int32_t> order;
    } cases[] = {
        {false, 20, 0, 2, start},
        {false, 20, 1, 0, {3, 0, 2, 1}},
        {false, 10, 0, 1, start},
        {false, 30, 1, 0, start},
        {false, 99, 0, 0, start},
        {false, 99, 1, 0, start},
        {true, 1, 0, 3, start},
        {true, 1, 1, 0, {1, 0, 3, 2}},
        {true, 7, 1, 0, start},
        {true, -1, 0, 0, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.by_list_index ? "list index " : "db_index ") + std::to_string(c.wanted) + ", move " +
                     std::to_string(c.move));
        std::copy(start.begin(), start.end(), MTPUI_GetShuffleList());
        MTPUI_SetTotalShuffleNum(4);
        const int got = c.by_list_index ? list_Music_InitShffuleList_by_startPLIndex(c.wanted, c.move)
                                        : list_Music_InitShffuleList(c.wanted, c.move);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(order(), c.order);
    }
    // The count of the list decides, not the order's: its four entries are still there, and 20 was
    // found at 2 before.
    gPLMusicVideoCount = 0;
    EXPECT_EQ(list_Music_InitShffuleList(20, 0), 0);
    EXPECT_EQ(list_Music_InitShffuleList_by_startPLIndex(3, 0), 0);
}

TEST_F(ShuffleTest, DebugListingShowsEachEntryWithItsOrderAndWeight)
{
    // Only 77 is known, so the high order is 0, 1 whatever the second: 400 before 0.
    load_history({{1, 77, 3, {}}});
    set_list({77, 88});
    gPLMusicVideoPLIndex = 1;
    make(kHigh, kSecond);
    EXPECT_EQ(captured_stdout(list_print_shuffle),
              "[list_print_shuffle] currplindex : 1 called\n"
              " (uiPlayFileList[0] : 77) , (pusShuffleList : 0, addedPrio: 400) \n"
              " (uiPlayFileList[1] : 88) , (pusShuffleList : 1, addedPrio: 0) \n");
}
