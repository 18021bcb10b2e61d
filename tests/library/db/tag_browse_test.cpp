// Tag browse lists: every step of every mode walked over a fill of both
// storages, its rows held against the row queries; song rows that become the
// play-list position; texts, the recently-added list and favourites added
// through the rows.
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "tests/support/device_root.h"
#include "tests/support/tag_db_fixtures.h"
#include "tools/file_db_fill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Drives the tag browse lists from mode to song row and holds what they show against the row
// queries on the same database. The fixture writes the sample songs as real files, registers them
// in the file database, copies the ids given there into the fill and only then fills the tag
// database, so that a song row leads to a file that exists. The tests share the globals gTDB,
// gTDBDATA and gTDBRESUME with the library, so the order of calls within a test matters. A mode is
// set first, steps then go down or back from it, and row numbers refer to the list open at that
// moment.
const char* root_of(int storage) { return storage == TDB_STORAGE_INTERNAL ? "/nand2/" : "/sd/"; }

// A song without a folder lies directly in the root, so the separator is left out: "root.mp3"
// gives "/nand2/root.mp3", while the folder "Rock/Alpha" with "01.flac" gives
// "/nand2/Rock/Alpha/01.flac".
std::string device_path_of(const tag_fill_song& s)
{
    return std::string(root_of(s.storage)) + (s.folder.empty() ? "" : s.folder + "/") + s.file_name;
}

// One list row as a value. Equality needs both the id and the text to match, and the stream
// operator lets a failed vector comparison print readable rows.
struct Row {
    int id;
    std::string text;
    bool operator==(const Row& o) const { return id == o.id && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.id << ":" << r.text; }

// Sets up both databases over a device root with real files, and offers the expected rows, the
// shown rows and the recursive walk that compares them.
class TagBrowseTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        fill = sample_tag_fill();
        // Real files in a real file database, so that song rows can be entered.
        std::vector<std::string> paths[2];
        for (const tag_fill_song& s : fill.songs) {
            root.write(device_path_of(s), "x");
            // Storage numbers start at 1, so internal songs go to paths[0] and card songs to
            // paths[1], the indexes that file_db_fill is given below.
            paths[s.storage - 1].push_back(device_path_of(s));
        }
        FDB_initialize();
        ASSERT_EQ(file_db_fill(0, paths[0]), 0);
        ASSERT_EQ(file_db_fill(1, paths[1]), 0);
        for (tag_fill_song& s : fill.songs) {
            // The file database gives out its own ids, so they are looked up by path after the
            // fill. They replace the sample's ids before tag_db_fill, which would otherwise store
            // ids that lead to no file here.
            s.file_db_id = DB_info_get_db_index_by_filepath(device_path_of(s).c_str());
            ASSERT_GT(s.file_db_id, 0) << device_path_of(s);
        }
        ASSERT_EQ(tdb_open(), 1);
        ASSERT_EQ(tag_db_fill(fill), 1);
        gTDBDATA.list_rebuild = 0;
        // The argument says that the card is present, so the tests start with the songs of both
        // storages listed.
        ASSERT_EQ(tdb_list_prepare(1), 1);
    }
    void TearDown() override
    {
        gTDBDATA.dirty = 0;
        // GoogleTest runs TearDown even after a fatal failure in SetUp, which may have ended
        // before tdb_open.
        if (gTDB != nullptr)
            tdb_close();
        FDB_destroy();
    }

    // Returns the first column of the first row, or -1 when the statement does not compile or
    // gives no row, so a broken query cannot pass for a count of zero. sqlite3_finalize accepts
    // the null statement of a failed prepare.
    static int count(const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(gTDB, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    }

    // The rows a list of this type and these chosen ids should show, from the
    // row queries (checked against an independent model elsewhere), without
    // an 'all' row.
    static std::vector<Row> expected_rows(int list_type, int genre, int artist, int album)
    {
        std::vector<Row> rows;
        for (int i = 0;; ++i) {
            // Set again for each position. The artist and album queries have their results ignored
            // here, so an id still at -1 is what ends the loop for them.
            int id = -1;
            char name[256] = "";
            if (list_type == TDB_TYPE_GENRE) {
                if (tdb_get_genre_by_index(i, &id, name) != 1)
                    break;
            } else if (list_type == TDB_TYPE_ARTIST) {
                tdb_get_artist_id_name_by_index(genre, i, &id, name);
            } else if (list_type == TDB_TYPE_ALBUM) {
                tdb_get_album_id_name_by_index(genre, artist, i, &id, name);
            } else {
                if (tdb_get_audio_id_by_index(genre, artist, album, i, &id) != 1)
                    break;
                tdb_audio_names names{};
                // The title is copied into the local buffer before the names are freed, because
                // the row is built after that.
                if (tdb_get_audio_by_audio_id(id, &names) == 1)
                    std::snprintf(name, sizeof name, "%s", names.title);
                tdb_free_audio_names(&names);
            }
            if (id <= 0)
                break;
            // Song titles are shown bare and category names in brackets: a genre named Rock is
            // expected as "[Rock]".
            rows.push_back({id, list_type == TDB_TYPE_TRACK ? name : std::string("[") + name + "]"});
        }
        return rows;
    }

    // Reads the open list through its public row calls. A null text becomes "(null)", as a
    // std::string must not be built from a null pointer.
    static std::vector<Row> shown_rows()
    {
        std::vector<Row> rows;
        for (int i = 0; i < tdb_list_get_cnt(); ++i) {
            const char* text = nullptr;
            tdb_list_get_string_by_index(i, &text, nullptr);
            rows.push_back({tdb_list_get_id_by_index(i), text != nullptr ? text : "(null)"});
        }
        return rows;
    }

    // Checks the list shown, then enters each of its rows that leads deeper and
    // comes back: the number of lists checked.
    int walk(const std::string& trace)
    {
        SCOPED_TRACE(trace);
        // A reference to the live state, which changes with the steps below. The expected rows and
        // the 'all' decision are therefore worked out before the first descent.
        const auto& b = gTDBDATA.browse;
        const int list_type = tdb_list_get_list_type();
        std::vector<Row> want = expected_rows(list_type, b.genre.id, b.artist.id, b.album.id);
        // An 'all' row appears over an artist's albums, over a genre's artists, and over the
        // albums of an artist chosen within a genre. With 'all' artists chosen in a genre, step 3
        // shows songs at once and has no such row.
        const bool all_row = (b.mode == TDB_MODE_ARTIST && b.step == 2) || (b.mode == TDB_MODE_GENRE && b.step == 2) ||
                             (b.mode == TDB_MODE_GENRE && b.step == 3 && b.artist.id > 0);
        // The 'all' row comes first, has id 0 and shows string 2 in brackets. The row queries do
        // not know it, so it is added by hand.
        if (all_row)
            want.insert(want.begin(), Row{0, std::string("[") + tdb_get_string(2) + "]"});
        EXPECT_EQ(shown_rows(), want);
        EXPECT_EQ(tdb_list_get_cnt(), static_cast<int>(want.size()));
        // Songs are the leaves of the walk; entering one would choose it for playing instead of
        // opening a list.
        if (list_type == TDB_TYPE_TRACK)
            return 1;
        int lists = 1;
        const int step = tdb_list_get_step();
        for (int row = 0; row < static_cast<int>(want.size()); ++row) {
            const int n = tdb_list_go_next_step(row);
            EXPECT_GE(n, 0);
            EXPECT_EQ(tdb_list_get_step(), step + 1);
            lists += walk(trace + "/" + std::to_string(row));
            // Going back returns the row count of the list above and restores the cursor to the
            // row that was entered, not to the top.
            EXPECT_EQ(tdb_list_go_prev_step(), static_cast<int>(want.size()));
            EXPECT_EQ(tdb_list_get_step(), step);
            EXPECT_EQ(tdb_list_get_cur_index(), row);
        }
        return lists;
    }

    // Kept after SetUp with the real file database ids, so that tests can compare against them by
    // song index.
    tag_fill fill;
};

}  // namespace

TEST_F(TagBrowseTest, EveryStepOfEveryModeShowsTheRowsOfTheRowQueries)
{
    // The card is taken away in the second round, so the checks after the loop start without it.
    for (int card : {1, 0}) {
        ASSERT_EQ(tdb_list_prepare(card), 1);
        int lists = 0;
        for (int mode : {TDB_MODE_ALL_TRACKS, TDB_MODE_ARTIST, TDB_MODE_ALBUM, TDB_MODE_GENRE}) {
            ASSERT_GE(tdb_list_set_mode(mode), 0);
            lists += walk("card " + std::to_string(card) + " mode " + std::to_string(mode));
        }
        // Every artist's and album's list, and each genre's lists with 'all' artists.
        EXPECT_GT(lists, 30) << card;
    }
    // The card's songs are not listed without it; its rows stay.
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ALL_TRACKS), 6);
    EXPECT_EQ(gTDBDATA.tag_list.in_use, 1);
    // With the card back, all 11 sample songs are listed again, the six internal ones and the five
    // on the card.
    ASSERT_EQ(tdb_list_prepare(1), 1);
    EXPECT_EQ(tdb_list_set_mode(TDB_MODE_ALL_TRACKS), 11);
    EXPECT_EQ(tdb_list_set_mode(TDB_MODE_ALL_AUDIO), 11);
    // The ALL_AUDIO list counts the same 11 songs, but its rows carry no id, so row 0 answers -1.
    EXPECT_EQ(tdb_list_get_id_by_index(0), -1);
}

TEST_F(TagBrowseTest, ModesStepsAndTheirLimits)
{
    // The expected list type for a mode, a step and the chosen artist. Step 3 of mode 5 depends on
    // the artist: with -1 it holds songs (type 4), with artist 2 albums (type 3), and the songs
    // follow at step 4. Type 0 stands for combinations that have no list.
    struct Case {
        int mode, step, artist, list_type;
    } types[] = {{1, 1, -1, 5}, {1, 2, -1, 6}, {2, 1, -1, 4}, {3, 1, -1, 2}, {3, 2, 5, 3}, {3, 3, 5, 4},
                 {4, 1, -1, 3}, {4, 2, -1, 4}, {5, 1, -1, 1}, {5, 2, -1, 2}, {5, 3, -1, 4}, {5, 3, 2, 3},
                 {5, 4, 2, 4},  {7, 1, -1, 7}, {8, 1, -1, 4}, {6, 1, -1, 0}, {2, 2, -1, 0}, {5, 5, -1, 0}};
    for (const Case& c : types)
        EXPECT_EQ(tdb_list_get_list_type_by_mode_step(c.mode, c.step, c.artist), c.list_type)
            << c.mode << "," << c.step << "," << c.artist;

    // An unknown mode is refused with -1, while mode 0 is accepted and means that no list is open,
    // hence the cursor at -1.
    EXPECT_EQ(tdb_list_set_mode(9), -1);
    EXPECT_EQ(tdb_list_set_mode(0), 0);
    EXPECT_EQ(tdb_list_get_cur_index(), -1);
    // No play list yet: mode 6 leaves the list closed.
    EXPECT_EQ(tdb_list_set_mode(TDB_MODE_PLAYLIST), -1);
    EXPECT_EQ(tdb_list_get_mode(), 0);
    // At step 1, going back closes the list.
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ALBUM), 6);
    EXPECT_EQ(tdb_list_go_prev_step(), -1);
    EXPECT_EQ(tdb_list_get_mode(), 0);
    EXPECT_EQ(tdb_list_get_step(), -1);
    // A row past the end is not entered; the step stays.
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ARTIST), 5);
    // The five artists have rows 0 to 4, so 5 is the first row past the end. The refusal must
    // leave the step and the cursor as they were.
    EXPECT_EQ(tdb_list_go_next_step(5), -1);
    EXPECT_EQ(tdb_list_get_step(), 1);
    EXPECT_EQ(tdb_list_get_cur_index(), -1);
    // Lists wait for the scan's end.
    gTDBDATA.state = TDB_STATE_SCANNING;
    EXPECT_EQ(tdb_list_set_mode(TDB_MODE_ALBUM), -1);
}

TEST_F(TagBrowseTest, ASongRowBecomesThePlayListPositionWhenItsFileExists)
{
    // Genre "Rock" -> 'all' artists -> its tracks, without an 'all' row.
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_GENRE), 3);
    // The row is found by its text, so the test does not depend on where the genre is sorted.
    int rock = -1;
    for (int row = 0; row < 3; ++row) {
        const char* text = nullptr;
        tdb_list_get_string_by_index(row, &text, nullptr);
        if (std::string(text) == "[Rock]")
            rock = row;
    }
    ASSERT_GE(rock, 0);
    ASSERT_EQ(tdb_list_go_next_step(rock), 4);  // 'all' + three artists
    ASSERT_EQ(tdb_list_go_next_step(0), 6);     // the genre's six songs
    EXPECT_EQ(tdb_list_get_list_type(), TDB_TYPE_TRACK);
    // After the 'all' row was entered, the title is that row's word without the brackets.
    EXPECT_STREQ(tdb_list_get_title_string(), tdb_get_string(2));
    const char* title = nullptr;
    const char* artist = nullptr;
    tdb_list_get_string_by_index(2, &title, &artist);
    // Copied before the row is entered, so that the comparisons below do not rely on the list's
    // pointers outliving the step.
    const std::string second_title = title;
    const std::string second_artist = artist;
    ASSERT_EQ(tdb_list_go_next_step(2), TDB_SONG_CHOSEN);
    EXPECT_EQ(gTDBRESUME.mode, TDB_MODE_GENRE);
    EXPECT_EQ(gTDBRESUME.step, 3);
    // Choosing the 'all' row is stored as -1, meaning no restriction, and not as the row's own id
    // 0.
    EXPECT_EQ(gTDBRESUME.artist.id, -1);
    EXPECT_EQ(gTDBRESUME.album.id, -1);
    // The cursor array is indexed by step: the genre row at 1, the 'all' row at 2 and the song row
    // at 3. These are the rows needed to open the same list again.
    EXPECT_EQ(gTDBRESUME.cursor[1], rock);
    EXPECT_EQ(gTDBRESUME.cursor[2], 0);
    EXPECT_EQ(gTDBRESUME.cursor[3], 2);
    EXPECT_EQ(gTDBRESUME.song.name, second_title);
    tdb_audio_names names{};
    ASSERT_EQ(tdb_get_audio_by_audio_id(gTDBRESUME.song.id, &names), 1);
    EXPECT_EQ(second_title, names.title);
    EXPECT_EQ(second_artist, names.artist_name);
    tdb_free_audio_names(&names);
    EXPECT_EQ(tdb_list_is_playlist(), 1);

    // Mode 6 reopens it.
    tdb_list_init();
    // The call answers with the six songs of the stored list, and the mode afterwards is the one
    // the song was chosen in, not PLAYLIST itself.
    EXPECT_EQ(tdb_list_set_mode(TDB_MODE_PLAYLIST), 6);
    EXPECT_EQ(tdb_list_get_mode(), TDB_MODE_GENRE);
    EXPECT_EQ(tdb_list_get_cur_index(), 2);

    // A song whose file is gone is not entered and leaves the position alone.
    const tdb_resume_info before = gTDBRESUME;
    int file_db = 0;
    ASSERT_EQ(tdb_list_get_file_db_id_by_index(0, &file_db), 1);
    char path[2048];
    ASSERT_EQ(DB_info_get_filepath(file_db, path), 0);
    // The path from the file database is a device path; root.host turns it into the place on the
    // host where the file was written.
    ASSERT_EQ(std::remove(root.host(path).c_str()), 0);
    EXPECT_EQ(tdb_list_go_next_step(0), -1);
    EXPECT_EQ(std::memcmp(&before, &gTDBRESUME, sizeof before), 0);

    // A favourite song keeps its entry's song_id.
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_FAVORITE), 2);
    ASSERT_EQ(tdb_list_go_next_step(0), 2);  // "my favorite": songs 0 and 3
    EXPECT_STREQ(tdb_list_get_title_string(), "my favorite");
    ASSERT_EQ(tdb_list_go_next_step(1), TDB_SONG_CHOSEN);
    // Audio ids follow the fill from 1, so song index 3, the second of the group, has audio id 4.
    // Its song_id is a separate key, that of the entry in favorite_song.
    EXPECT_EQ(gTDBRESUME.song.id, 4);
    EXPECT_EQ(gTDBRESUME.song_id, count("SELECT song_id FROM favorite_song WHERE group_id = 1 AND audio_id = 4;"));
}

TEST_F(TagBrowseTest, BracketsCutLongNamesAndTitlesFollowTheSteps)
{
    // Bracketed names end at 255 bytes, which leaves 253 for the name. A name of 253 bytes still
    // fits whole, one of 254 loses its last byte, and the closing bracket is kept in either case.
    struct Case {
        size_t length;
        size_t shown;
    } cases[] = {{0, 2}, {10, 12}, {253, 255}, {254, 255}, {300, 255}};
    for (const Case& c : cases) {
        const std::string name(c.length, 'n');
        const std::string got = tdb_list_make_bracket_string(name.c_str());
        EXPECT_EQ(got.size(), c.shown) << c.length;
        EXPECT_EQ(got.front(), '[');
        EXPECT_EQ(got.back(), ']');
    }
    EXPECT_STREQ(tdb_list_make_bracket_string(nullptr), "[]");

    // A 300-byte artist name in a list and a title.
    const std::string long_name(300, 'L');
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(gTDB, "UPDATE artist SET artist_name = ? WHERE artist_name = 'Bob';", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    sqlite3_bind_text(stmt, 1, long_name.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ARTIST), 5);
    EXPECT_STREQ(tdb_list_get_title_string(), tdb_get_string(3));
    bool seen = false;
    for (int row = 0; row < 5; ++row) {
        const char* text = nullptr;
        tdb_list_get_string_by_index(row, &text, nullptr);
        // In the list the brackets take two of the 255 bytes, so 253 letters remain. The title
        // below has no brackets and keeps 255.
        if (std::string(text) == "[" + long_name.substr(0, 253) + "]") {
            seen = true;
            ASSERT_GT(tdb_list_go_next_step(row), 0);
            EXPECT_EQ(std::string(tdb_list_get_title_string()), long_name.substr(0, 255));
        }
    }
    EXPECT_TRUE(seen);
    struct Title {
        int mode;
        int word;
    } titles[] = {{1, 4}, {2, 1}, {3, 3}, {4, 0}, {5, 5}, {8, 6}};
    for (const Title& t : titles) {
        ASSERT_GE(tdb_list_set_mode(t.mode), 0);
        // Compares the pointers, not the letters: the title must be the very entry of the string
        // table.
        EXPECT_EQ(tdb_list_get_title_string(), tdb_get_string(t.word)) << t.mode;
    }
}

TEST_F(TagBrowseTest, RecentlyAddedListsTheLastMonthNewestFirst)
{
    // Every song was added today; three are moved back in time.
    ASSERT_EQ(sqlite3_exec(gTDB,
                           "UPDATE audio SET date_added = date('now', '-1 month') WHERE audio_id = 1;"
                           "UPDATE audio SET date_added = date('now', '-1 month', '+1 day') WHERE audio_id = 2;"
                           "UPDATE audio SET date_added = date('now', '-3 day') WHERE audio_id = 3;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The lists are prepared again after the dates were changed.
    ASSERT_EQ(tdb_list_prepare(1), 1);
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_RECENTLY_ADDED), 10);
    std::vector<int> ids;
    for (int row = 0; row < 10; ++row)
        ids.push_back(tdb_list_get_id_by_index(row));
    // A song added exactly one month ago is already out, and one added a day later is still in, so
    // audio 1 is missing and audio 2 comes last. Songs of the same day are ordered by falling id,
    // which puts 11 to 4 first.
    EXPECT_EQ(ids, (std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
    EXPECT_EQ(tdb_recently_added_list_get_index_by_audio_id(3), 8);
    EXPECT_EQ(tdb_recently_added_list_get_index_by_audio_id(1), -1);
    int audio = 0;
    ASSERT_EQ(tdb_recently_added_list_get_audio_id_by_index(9, &audio), 1);
    EXPECT_EQ(audio, 2);
    EXPECT_EQ(tdb_recently_added_list_get_audio_id_by_index(10, &audio), -1);
    const std::string date = tdb_recently_added_list_get_added_date_by_index(0);
    EXPECT_EQ(date.size(), 10u);
    EXPECT_STREQ(tdb_recently_added_list_get_added_date_by_index(10), "");
    int n = 0;
    int* list = nullptr;
    // The count comes back both as the result and through n. The array belongs to the caller, who
    // frees it.
    ASSERT_EQ(tdb_recently_added_list_get_file_db_id_list(&n, &list), 10);
    ASSERT_EQ(n, 10);
    // Row 9 is audio 2, which is the song at index 1 of the fill.
    EXPECT_EQ(list[9], fill.songs[1].file_db_id);
    std::free(list);
    // Without the card only the internal storage's songs.
    ASSERT_EQ(tdb_remove_sd_card(), 0);
    // Of the six internal songs, audio 1 is too old, so five remain and audio 6 leads.
    EXPECT_EQ(tdb_list_set_mode(TDB_MODE_RECENTLY_ADDED), 5);
    EXPECT_EQ(tdb_list_get_id_by_index(0), 6);
}

TEST_F(TagBrowseTest, FavouritesAddedThroughTheRowsExpandTheAllRow)
{
    // Artist "ärger": albums "Alpha" (three internal, one SD song) only.
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ARTIST), 5);
    int arger = -1;
    for (int row = 0; row < 5; ++row) {
        const char* text = nullptr;
        tdb_list_get_string_by_index(row, &text, nullptr);
        if (std::string(text) == "[ärger]")
            arger = row;
    }
    ASSERT_GE(arger, 0);
    ASSERT_EQ(tdb_list_go_next_step(arger), 2);
    // Adding takes the group's index, not its id. The same index serves as the group's row in the
    // favourites list further down.
    const int road = tdb_favorite_get_group_index_by_id(2);
    ASSERT_GE(road, 0);
    const int before = tdb_favorite_get_song_cnt(2);
    // The 'all' row and the album: the artist's songs, then the album's again.
    const int rows[] = {0, 1, 7};
    // The 'all' row gives the artist's four songs and the album row the same four once more, and
    // duplicates are kept, so eight are added. Row 7 lies past the two rows and adds nothing.
    EXPECT_EQ(tdb_list_add_index_list_to_favorite(road, 3, rows), 8);
    EXPECT_EQ(tdb_favorite_get_song_cnt(2), before + 8);

    // A count of zero, a null row array and a negative group index are refused with -10; index 99,
    // which no group has, gives -1.
    struct Refusal {
        int group;
        int count;
        const int* rows;
        int result;
    } refusals[] = {{road, 0, rows, -10}, {road, 1, nullptr, -10}, {-1, 1, rows, -10}, {99, 1, rows, -1}};
    for (const Refusal& r : refusals)
        EXPECT_EQ(tdb_list_add_index_list_to_favorite(r.group, r.count, r.rows), r.result) << r.group << r.count;
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_FAVORITE), 2);
    // Rows of the favourites list itself cannot be added to a group, which has its own result,
    // -11.
    EXPECT_EQ(tdb_list_add_index_list_to_favorite(road, 1, rows), -11);

    // Deleting and moving through the list of the group's songs.
    ASSERT_EQ(tdb_list_go_next_step(road), before + 8);
    const int first = tdb_list_get_id_by_index(0);
    const int second = tdb_list_get_id_by_index(1);
    EXPECT_EQ(tdb_list_move_pos(0, 1), 1);
    EXPECT_EQ(tdb_list_get_id_by_index(0), second);
    EXPECT_EQ(tdb_list_get_id_by_index(1), first);
    const int gone[] = {0, 2};
    // The result is the number of songs left. After the move the former first song stood at row 1,
    // between the two deleted rows, so it is now at row 0.
    EXPECT_EQ(tdb_list_delete_index_list(2, gone), before + 6);
    EXPECT_EQ(tdb_list_get_id_by_index(0), first);
    EXPECT_EQ(tdb_list_delete_all(), 0);
    EXPECT_EQ(tdb_favorite_get_song_cnt(2), 0);
}

TEST_F(TagBrowseTest, SongsOfSelectedRowsAreDeletedAndTheAlbumListServesItsIds)
{
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ALBUM), 6);
    std::vector<int> albums;
    for (int row = 0; row < tdb_list_get_cnt(); ++row) {
        int id = 0;
        ASSERT_EQ(tdb_get_album_id_by_index(row, &id), 1);
        albums.push_back(id);
        // The album query by position and the open album list must agree on the id at each row.
        EXPECT_EQ(id, tdb_list_get_id_by_index(row));
    }
    int id = 0;
    // Six albums take positions 0 to 5, so 6 and -1 lie just outside at either end.
    EXPECT_EQ(tdb_get_album_id_by_index(6, &id), -1);
    EXPECT_EQ(tdb_get_album_id_by_index(-1, &id), -1);
    const int none[] = {0};
    EXPECT_EQ(tdb_list_delete_audio_by_index_list(1, none), -1);  // not a track list

    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ALL_TRACKS), 11);
    const int doomed[] = {0, 3};
    // The ids are read before the deletion, because afterwards the same rows belong to other
    // songs.
    const int a = tdb_list_get_id_by_index(0), b = tdb_list_get_id_by_index(3);
    EXPECT_EQ(tdb_list_delete_audio_by_index_list(2, doomed), 1);
    EXPECT_EQ(tdb_list_get_cnt(), 9);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audio WHERE audio_id IN (" + std::to_string(a) + ", " + std::to_string(b) +
                    ");"),
              0);
    // The rows behind a deleted one move up, the last one is still found.
    std::vector<int> shown;
    for (int row = 0; row < 9; ++row)
        shown.push_back(tdb_list_get_id_by_index(row));
    for (int row = 0; row < 9; ++row) {
        int want = 0;
        // With -1 for genre, artist and album the query covers all songs, so it gives the order
        // the shortened list has to show.
        ASSERT_EQ(tdb_get_audio_id_by_index(-1, -1, -1, row, &want), 1);
        EXPECT_EQ(shown[static_cast<size_t>(row)], want) << row;
    }
    EXPECT_EQ(tdb_list_delete_audio_by_index_list(0, doomed), -1);
}
