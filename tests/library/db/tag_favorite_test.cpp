// Favourite groups and songs: names, indexes and renames; adds within the
// limit; a scripted run of adds, deletes and moves against a list model, and
// another against a Python model of the order numbers; the change callback;
// long groups and songs whose rows are gone.
#include "library/db/tag_db.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"
#include "tests/support/tag_db_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

struct Change {
    int change;
    int group;
    int count_or_row;
    int shift;
    bool operator==(const Change& o) const
    {
        return change == o.change && group == o.group && count_or_row == o.count_or_row && shift == o.shift;
    }
};

std::ostream& operator<<(std::ostream& os, const Change& c)
{
    return os << "{" << c.change << "," << c.group << "," << c.count_or_row << "," << c.shift << "}";
}

std::vector<Change> changes;

void record(int change, int group, const tdb_favorite_change_info* detail)
{
    Change c{change, group, 0, 0};
    if (detail != nullptr) {
        c.count_or_row = change == TDB_FAVORITE_SONG_MOVED ? detail->row : detail->count;
        c.shift = detail->shift;
    }
    changes.push_back(c);
}

class TagFavoriteTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tdb_open(), 1);
        ASSERT_EQ(tag_db_fill(sample_tag_fill()), 1);
        gTDBDATA.list_rebuild = 0;
        ASSERT_EQ(tdb_list_prepare(1), 1);
        changes.clear();
        tdb_favorite_set_callback_func(record);
    }
    void TearDown() override
    {
        tdb_favorite_set_callback_func(nullptr);
        gTDBDATA.dirty = 0;
        if (gTDB != nullptr)
            tdb_close();
    }
    static void exec(const std::string& sql)
    {
        ASSERT_EQ(sqlite3_exec(gTDB, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    static std::vector<std::string> group_names()
    {
        std::vector<std::string> names;
        for (int i = 0; i < tdb_favorite_get_group_cnt(); ++i) {
            const char* name = nullptr;
            EXPECT_EQ(tdb_favorite_get_group_name_by_index(i, &name), 1);
            names.push_back(name);
        }
        return names;
    }
    // The group's audio ids in its order, read by row.
    static std::vector<int> songs_of(int group)
    {
        std::vector<int> ids;
        for (int row = 0; row < tdb_favorite_get_song_cnt(group); ++row) {
            int song = 0, order = 0, audio = 0;
            EXPECT_EQ(tdb_favorite_get_song_by_index(group, row, &song, &order, &audio), 1);
            ids.push_back(audio);
        }
        return ids;
    }
    // What the browse list of the group's songs shows.
    static std::vector<int> shown()
    {
        std::vector<int> ids;
        for (int row = 0; row < tdb_list_get_cnt(); ++row)
            ids.push_back(tdb_list_get_id_by_index(row));
        return ids;
    }
};

}  // namespace

TEST_F(TagFavoriteTest, GroupsAreTrimmedUniqueWithoutCaseAndIndexedByName)
{
    EXPECT_EQ(group_names(), (std::vector<std::string>{"my favorite", "road"}));
    struct Add {
        const char* name;
        int result;
    } adds[] = {{"  Jazz night ", 0}, {"ROAD", -14}, {" road  ", -14}, {"   ", -1}, {"", -10},
                {nullptr, -10},       {"zebra", 3},  {"it's", 0}};
    for (const Add& a : adds)
        EXPECT_EQ(tdb_favorite_add_group(a.name), a.result) << (a.name != nullptr ? a.name : "(null)");
    EXPECT_EQ(group_names(), (std::vector<std::string>{"it's", "Jazz night", "my favorite", "road", "zebra"}));
    EXPECT_EQ(tdb_favorite_find_group_name("JAZZ NIGHT"), 1);
    EXPECT_EQ(tdb_favorite_find_group_name("jazz"), 0);
    EXPECT_EQ(tdb_favorite_get_group_index_by_id(2), 3);
    EXPECT_EQ(tdb_favorite_get_group_index_by_id(99), -1);

    // Renames: its own name, another's, a name that sorts first.
    struct Rename {
        int index;
        const char* name;
        int result;
    } renames[] = {{3, "road", 3}, {3, " Zebra ", -14}, {3, "aaa", 0}, {9, "x", -1}, {-1, "x", -10}, {0, "  ", -1}};
    for (const Rename& r : renames)
        EXPECT_EQ(tdb_favorite_change_group_name(r.index, r.name), r.result) << r.index << r.name;
    EXPECT_EQ(group_names(), (std::vector<std::string>{"aaa", "it's", "Jazz night", "my favorite", "zebra"}));

    // The play list's group block follows a rename.
    gTDBRESUME.mode = TDB_MODE_FAVORITE;
    gTDBRESUME.step = 2;
    gTDBRESUME.group.id = 2;
    EXPECT_EQ(tdb_favorite_change_group_name(0, "zz top"), 4);
    EXPECT_EQ(gTDBRESUME.group.index, 4);
    EXPECT_STREQ(gTDBRESUME.group.name, "zz top");
    EXPECT_TRUE(changes.empty());

    // Deleting by index takes the ids first; every group's songs go with it.
    const int doomed[] = {4, 0, 17};
    EXPECT_EQ(tdb_favorite_delete_group_list(3, doomed), 1);
    EXPECT_EQ(group_names(), (std::vector<std::string>{"Jazz night", "my favorite", "zebra"}));
    EXPECT_EQ(changes, (std::vector<Change>{{2, 2, 0, 0}, {2, 5, 0, 0}}));
    EXPECT_EQ(tdb_favorite_get_song_cnt(2), 0);
    // Deleting all leaves no group at all.
    changes.clear();
    EXPECT_EQ(tdb_favorite_delete_all_group(), 1);
    EXPECT_EQ(tdb_favorite_get_group_cnt(), 0);
    EXPECT_EQ(changes, (std::vector<Change>{{3, 0, 0, 0}}));
    EXPECT_EQ(tdb_favorite_add_group("first"), 0);
}

TEST_F(TagFavoriteTest, AddsCountInputItemsAgainstTheLimit)
{
    // Group 3 with 69999 entries.
    exec("INSERT INTO favorite_group (group_id, group_name) VALUES (3, 'big');");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 69999) INSERT INTO favorite_song "
         "(group_id, audio_id, order_number) SELECT 3, 1 + i % 11, i FROM n;");
    const int big = tdb_favorite_get_group_index_by_id(3);
    const int ten_files[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<int> file_ids;
    for (int audio : ten_files) {
        int id = 0;
        ASSERT_EQ(tdb_get_file_db_id_by_audio_id(audio, &id), 1);
        file_ids.push_back(id);
    }
    EXPECT_EQ(tdb_favorite_add_file_db_id_list(big, 10, file_ids.data()), 1);
    EXPECT_EQ(tdb_favorite_get_song_cnt(3), 70000);
    EXPECT_EQ(tdb_favorite_get_max_song_order_number(3), 70000);
    EXPECT_EQ(tdb_favorite_add_file_db_id_list(big, 10, file_ids.data()), -12);
    EXPECT_EQ(tdb_favorite_add_song_by_audio_id_list(3, 10, ten_files), -12);
    exec("DELETE FROM favorite_song WHERE group_id = 3 AND order_number = 5;");
    // One category id fits, and brings all its songs: the group passes the limit.
    int rock = 0;
    for (int i = 0; i < 3; ++i) {
        int id = 0;
        char name[256];
        ASSERT_EQ(tdb_get_genre_by_index(i, &id, name), 1);
        if (std::string(name) == "Rock")
            rock = id;
    }
    const int genres[] = {rock, rock};
    EXPECT_EQ(tdb_favorite_add_song_by_id_list(TDB_TYPE_GENRE, 3, -1, -1, 2, genres), 6);
    EXPECT_EQ(tdb_favorite_get_song_cnt(3), 70005);
    EXPECT_EQ(tdb_favorite_add_song_by_id_list(TDB_TYPE_GENRE, 3, -1, -1, 1, genres), -12);
    EXPECT_EQ(changes, (std::vector<Change>{{0, 3, 0, 0}, {0, 3, 0, 0}}));

    // Unknown songs are skipped by file id; by audio id each item takes a number.
    const int unknown[] = {999999, file_ids[0]};
    const int mine = tdb_favorite_get_group_index_by_id(1);
    EXPECT_EQ(tdb_favorite_add_file_db_id_list(mine, 2, unknown), 1);
    EXPECT_EQ(tdb_favorite_add_file_db_id_list(mine, 2, nullptr), -1);
    EXPECT_EQ(tdb_favorite_add_file_db_id_list(-1, 2, unknown), -1);
    EXPECT_EQ(tdb_favorite_add_file_db_id_list(9, 2, unknown), -1);
    EXPECT_EQ(tdb_favorite_add_song_by_audio_id_list(1, 2, nullptr), -10);
    // Audio 2: every eleventh of the 69999, the two adds to "big", "road" and "my favorite".
    EXPECT_EQ(tdb_favorite_get_song_cnt_by_file_db_id(file_ids[0]), 6364 + 4);
}

TEST_F(TagFavoriteTest, ScriptedAddsDeletesAndMovesMatchAListModel)
{
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_FAVORITE), 2);
    ASSERT_EQ(tdb_list_go_next_step(1), 2);  // "road": songs 1 and 5 (audio 2 and 6)
    std::vector<int> model = {2, 6};
    struct Op {
        char what;  // a add audio ids, d delete rows, m move (row, shift)
        std::vector<int> args;
    } script[] = {
        {'a', {1, 3, 4, 5, 7, 8, 9}}, {'m', {0, 1}},    {'m', {5, -3}}, {'m', {1, 4}}, {'d', {0, 3, 8}},
        {'m', {3, -1}},               {'a', {11, 10}},  {'m', {0, 7}},  {'d', {7}},    {'m', {6, -6}},
        {'m', {2, 1}},                {'d', {1, 2, 3}}, {'m', {0, 2}},
    };
    for (const Op& op : script) {
        SCOPED_TRACE(std::string(1, op.what) + std::to_string(op.args[0]));
        if (op.what == 'a') {
            // Added through the all-tracks rows of the songs' audio ids.
            ASSERT_EQ(tdb_favorite_add_song_by_audio_id_list(2, static_cast<int>(op.args.size()), op.args.data()),
                      static_cast<int>(op.args.size()));
            model.insert(model.end(), op.args.begin(), op.args.end());
            // Made again at the next change of step.
            ASSERT_EQ(tdb_list_go_prev_step(), 2);
            ASSERT_EQ(tdb_list_go_next_step(1), static_cast<int>(model.size()));
        } else if (op.what == 'd') {
            std::vector<int> rows = op.args;
            ASSERT_EQ(tdb_list_delete_index_list(static_cast<int>(rows.size()), rows.data()),
                      static_cast<int>(model.size() - rows.size()));
            std::sort(rows.rbegin(), rows.rend());
            for (int r : rows)
                model.erase(model.begin() + r);
        } else {
            const int row = op.args[0], shift = op.args[1];
            ASSERT_EQ(tdb_list_move_pos(row, shift), 1);
            const int moved = model[static_cast<size_t>(row)];
            model.erase(model.begin() + row);
            model.insert(model.begin() + row + shift, moved);
        }
        EXPECT_EQ(songs_of(2), model);
        EXPECT_EQ(shown(), model);
    }
    // Moves that cannot be made.
    struct Refusal {
        int group, row, shift, result;
    } refusals[] = {{2, 0, -1, -10}, {0, 1, 1, -10}, {2, -1, 1, -10}, {2, 1, 0, -10}, {2, 0, 99, -1}};
    for (const Refusal& r : refusals)
        EXPECT_EQ(tdb_favorite_move_song_pos(r.group, r.row, r.shift), r.result) << r.row << "," << r.shift;
    EXPECT_EQ(songs_of(2), model);
    // Deleting all of the shown group's songs empties the list.
    EXPECT_EQ(tdb_list_delete_all(), 0);
    EXPECT_EQ(tdb_list_get_cnt(), 0);
    EXPECT_EQ(changes.back(), (Change{2, 2, 0, 0}));
}

TEST_F(TagFavoriteTest, OrderNumbersFollowAPythonModelOfTheArithmetic)
{
    // A new group, changed through its shown list; after each step its
    // entries equal the model's (order numbers with their gaps included).
    const int index = tdb_favorite_add_group("model");
    int group = -1;
    ASSERT_EQ(tdb_favorite_get_group_id_by_index(index, &group), 1);
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_FAVORITE), 3);
    ASSERT_EQ(tdb_list_go_next_step(index), 0);
    const char* const script[] = {"a:1,2,3,4,5,6,7,8,9", "d:0,4", "m:0,1", "m:5,-3", "m:1,4", "d:2", "m:3,-1",
                                  "a:10,11,3",           "m:7,-6", "m:0,5", "m:8,-1", "x",    "a:2,4,6", "m:1,-1"};
    std::vector<std::string> done;
    for (const std::string op : script) {
        SCOPED_TRACE(op);
        std::vector<int> values;
        for (size_t at = 2; at < op.size();) {
            const size_t comma = op.find(',', at);
            values.push_back(std::stoi(op.substr(at, comma - at)));
            at = comma == std::string::npos ? op.size() : comma + 1;
        }
        if (op[0] == 'a') {
            ASSERT_EQ(tdb_favorite_add_song_by_audio_id_list(group, static_cast<int>(values.size()), values.data()),
                      static_cast<int>(values.size()));
            // The list shown is made again at the next change of step.
            ASSERT_GE(tdb_list_go_prev_step(), 0);
            ASSERT_GE(tdb_list_go_next_step(index), 0);
        } else if (op[0] == 'd') {
            ASSERT_GE(tdb_list_delete_index_list(static_cast<int>(values.size()), values.data()), 0);
        } else if (op[0] == 'm') {
            ASSERT_EQ(tdb_list_move_pos(values[0], values[1]), 1);
        } else {
            ASSERT_EQ(tdb_list_delete_all(), 0);
        }
        done.push_back(op);
        std::vector<std::string> args = {"/usr/bin/python3",
                                          std::string(KQ_SOURCE_DIR) + "/tests/library/db/tag_favorite_model.py"};
        args.insert(args.end(), done.begin(), done.end());
        const ToolResult model = run_tool(args);
        ASSERT_EQ(model.status, 0) << model.err;
        std::string entries;
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(gTDB,
                                     ("SELECT order_number, audio_id FROM favorite_song WHERE group_id = " +
                                      std::to_string(group) + " ORDER BY order_number;")
                                         .c_str(),
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        std::vector<int> shown_ids;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            entries += std::to_string(sqlite3_column_int(stmt, 0)) + " " + std::to_string(sqlite3_column_int(stmt, 1)) +
                       "\n";
            shown_ids.push_back(sqlite3_column_int(stmt, 1));
        }
        sqlite3_finalize(stmt);
        EXPECT_EQ(entries, model.out);
        EXPECT_EQ(shown(), shown_ids);
    }
}

TEST_F(TagFavoriteTest, NeighbourSwapInAGroupLongerThanTheParkingOffsetKeepsTheListInStep)
{
    // A group of 100010 entries, as adds by category can make.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100010) INSERT INTO favorite_song "
         "(group_id, audio_id, order_number) SELECT 2, 1 + i % 11, 10 + i FROM n;");
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_FAVORITE), 2);
    ASSERT_EQ(tdb_list_go_next_step(1), 100012);
    const int first = tdb_list_get_id_by_index(0), second = tdb_list_get_id_by_index(1);
    const int far = tdb_list_get_id_by_index(100000);
    ASSERT_NE(first, second);
    EXPECT_EQ(tdb_list_move_pos(0, 1), 1);
    // The order and the list shown agree.
    EXPECT_EQ(tdb_list_get_id_by_index(0), second);
    EXPECT_EQ(tdb_list_get_id_by_index(1), first);
    EXPECT_EQ(tdb_list_get_id_by_index(100000), far);
    int song = 0, order = 0, audio = 0;
    ASSERT_EQ(tdb_favorite_get_song_by_index(2, 0, &song, &order, &audio), 1);
    EXPECT_EQ(audio, second);
    EXPECT_EQ(tdb_list_get_cnt(), 100012);
    EXPECT_EQ(changes, (std::vector<Change>{{4, 2, 0, 1}}));
}

TEST_F(TagFavoriteTest, FileIdListCountsOnlyTheSongsFound)
{
    // "road" holds audio 2 and 6; an entry whose song row is gone sits between.
    exec("INSERT INTO favorite_song (group_id, audio_id, order_number) VALUES (2, 4242, 5), (2, 3, 6);");
    gTDBRESUME.mode = TDB_MODE_FAVORITE;
    gTDBRESUME.step = 2;
    gTDBRESUME.group.id = 2;
    int count = 0;
    int* list = nullptr;
    ASSERT_EQ(tdb_playlist_get_file_db_id_list(&count, &list), 1);
    std::vector<int> got(list, list + count);
    std::free(list);
    std::vector<int> want;
    for (int audio : {2, 6, 3}) {
        int id = 0;
        ASSERT_EQ(tdb_get_file_db_id_by_audio_id(audio, &id), 1);
        want.push_back(id);
    }
    EXPECT_EQ(got, want);
}

TEST_F(TagFavoriteTest, CleaningAndCardRemovalDropEntriesOfSongsThatAreGone)
{
    // Group 1 holds songs 0 and 3 (internal); add two SD songs and a gone one.
    const int extra[] = {7, 8, 4242};
    ASSERT_EQ(tdb_favorite_add_song_by_audio_id_list(1, 3, extra), 3);
    ASSERT_EQ(tdb_favorite_delete_nonexistent_song(1), 1);
    EXPECT_EQ(songs_of(1), (std::vector<int>{1, 4, 7, 8}));
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_FAVORITE), 2);
    ASSERT_EQ(tdb_list_go_next_step(0), 4);
    changes.clear();
    EXPECT_EQ(tdb_remove_sd_card(), 0);
    EXPECT_EQ(songs_of(1), (std::vector<int>{1, 4}));
    EXPECT_EQ(tdb_list_get_cnt(), 2);
    EXPECT_EQ(shown(), (std::vector<int>{1, 4}));
    // The songs' rows stay for the card's return; the entries do not come back.
    EXPECT_EQ(tdb_get_audio_cnt(-1, -1, -1), 6);
    ASSERT_EQ(tdb_list_prepare(1), 1);
    EXPECT_EQ(songs_of(1), (std::vector<int>{1, 4}));
    EXPECT_TRUE(changes.empty());
    // By audio id: the entries only, the list shown is left as it is.
    EXPECT_EQ(tdb_favorite_delete_song_by_audio_id(1), 1);
    EXPECT_EQ(tdb_favorite_get_song_cnt(1), 1);
}
