/*
 * Checks the queries and deletions of the tag database on the sample fill, without a browse list
 * being stepped through. Positions, counts and names are written out as text lines and compared
 * with those of a Python reference that gets the same songs, so the two sides share no query code.
 * Deletions are checked by making the list tables anew and expecting the same rows. The fixture
 * opens and fills a database for each test, and tests that need other data drop the schema or
 * reopen the database themselves.
 */
#include "library/db/tag_db.h"

#include "library/db/tag_db_internal.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"
#include "tests/support/tag_db_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Needs only the tag database: the file_db_id values here are plain numbers from the fill with no
// file database behind them.
class TagQueryTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tdb_open(), 1);
        ASSERT_EQ(tag_db_fill(sample_tag_fill(), &ids), 1);
    }
    void TearDown() override
    {
        // Deletions leave this flag set, so it is cleared before the database is closed.
        gTDBDATA.dirty = 0;
        tdb_close();
    }

    // Returns a result set as text, with SQL NULL turned into "NULL" so that whole rows can be
    // compared as strings. A statement that does not compile is reported and gives no rows; the
    // null check keeps the loop from stepping it.
    static std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(gTDB, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* t = sqlite3_column_text(stmt, i);
                row.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // Takes the first column only, which must hold a number, since std::stoi throws on other text.
    static std::vector<int> ids_of(const std::string& sql)
    {
        std::vector<int> out;
        for (const auto& r : rows(sql))
            out.push_back(std::stoi(r[0]));
        return out;
    }

    // The sample's songs are numbered from 2 in the file database: song 0 has id 2 and song 6 has
    // id 8. Their audio ids start at 1 instead.
    int file_db_id_of(int song) { return static_cast<int>(song) + 2; }

    tag_fill_ids ids;
};

// The derived tables that a deletion must leave exactly as tdb_db_remake_list_tables would make
// them.
const char* const kListTables[] = {"audio_list_ordered_by_title", "audio_list_ordered_by_track", "album_list",
                                   "artist_list", "genre_list"};

}  // namespace

TEST_F(TagQueryTest, EveryPositionCountAndRowAgreesWithPython)
{
    ASSERT_TRUE(tool_exists("python3"));
    // The collation the reference assumes: ASCII folded, other bytes as they are.
    EXPECT_EQ(rows("SELECT group_concat(n, ',') FROM (SELECT n FROM (SELECT '[x]' n UNION SELECT '_under' UNION "
                   "SELECT 'a_b' UNION SELECT 'Ärger' UNION SELECT 'Ωmega' UNION SELECT 'Zebra' UNION SELECT 'apple') "
                   "ORDER BY n COLLATE NOCASE);")[0][0],
              "[x],_under,a_b,apple,Zebra,Ärger,Ωmega");
    std::string input;
    // One line per song with tab-separated columns. The reference depends on the column order, and
    // names are sent beside the ids so that it can sort by them.
    for (const auto& r : rows("SELECT a.audio_id, a.storage_type, a.genre_id, g.genre_name, a.artist_id, r.artist_name, "
                              "a.album_id, l.album_name, a.audio_title, a.disc, a.track, a.memory_db_id FROM audio a, "
                              "genre g, artist r, album l WHERE a.genre_id = g.genre_id AND a.artist_id = r.artist_id "
                              "AND a.album_id = l.album_id;")) {
        for (size_t i = 0; i < r.size(); ++i)
            input += (i ? "\t" : "") + r[i];
        input += "\n";
    }
    const ToolResult expected =
        run_tool({"python3", std::string(KQ_SOURCE_DIR) + "/tests/library/db/tag_db_reference.py"}, input);
    ASSERT_EQ(expected.status, 0) << expected.err;

    const std::vector<int> genres = ids_of("SELECT genre_id FROM genre ORDER BY genre_id;");
    const std::vector<int> artists = ids_of("SELECT artist_id FROM artist ORDER BY artist_id;");
    const std::vector<int> albums = ids_of("SELECT album_id FROM album ORDER BY album_id;");
    const std::vector<int> songs = ids_of("SELECT audio_id FROM audio ORDER BY audio_id;");
    // -1 stands for no restriction. Putting it before the real ids makes the loops cover the
    // filtered and the unfiltered queries alike.
    std::vector<int> any_genre = {-1}, any_artist = {-1}, any_album = {-1};
    any_genre.insert(any_genre.end(), genres.begin(), genres.end());
    any_artist.insert(any_artist.end(), artists.begin(), artists.end());
    any_album.insert(any_album.end(), albums.begin(), albums.end());

    // The lines must come in the order in which the reference prints its own, because the
    // comparison at the end goes line by line. A change to the loops or labels below needs the
    // same change there.
    std::ostringstream got;
    auto line = [&](const std::string& text) { got << text << "\n"; };
    auto s = [](int v) { return std::to_string(v); };
    for (int card : {0, 1}) {
        // Set directly: the queries read the flag at each call, so the one fill serves for both
        // states.
        gTDBDATA.card_present = card;
        const int gcnt = tdb_get_genre_cnt();
        line("genre_cnt " + s(card) + " = " + s(gcnt));
        for (int g : genres)
            line("genre_index " + s(card) + " " + s(g) + " = " + s(tdb_get_genre_index_by_id(g)));
        // Runs one position past the last genre on purpose, where the answer has to be "none".
        for (int pos = 0; pos <= gcnt; ++pos) {
            int id = 0;
            char name[256] = "";
            const int r = tdb_get_genre_by_index(pos, &id, name);
            line("genre_at " + s(card) + " " + s(pos) + " = " + (r == 1 ? s(id) + " " + name : "none"));
        }
        for (int g : any_genre) {
            for (int a : artists)
                line("artist_index " + s(card) + " " + s(g) + " " + s(a) + " = " + s(tdb_get_artist_index_by_id(g, a)));
            for (int pos = 0;; ++pos) {
                // The call returns 0 for a position past the end as well, so an id that was not
                // written is the only sign of the end. The start value is one that no row has.
                int id = -12345;
                char name[256] = "";
                EXPECT_EQ(tdb_get_artist_id_name_by_index(g, pos, &id, name), 0);
                line("artist_at " + s(card) + " " + s(g) + " " + s(pos) + " = " + (id != -12345 ? s(id) + " " + name : "none"));
                if (id == -12345)
                    break;
            }
            for (int a : any_artist) {
                for (int al : albums)
                    line("album_index " + s(card) + " " + s(g) + " " + s(a) + " " + s(al) + " = " +
                         s(tdb_get_album_index_by_id(g, a, al)));
                for (int pos = 0;; ++pos) {
                    int id = -12345;
                    char name[256] = "";
                    // The same check for albums, whose query returns 1 whether or not there is a
                    // row.
                    EXPECT_EQ(tdb_get_album_id_name_by_index(g, a, pos, &id, name), 1);
                    line("album_at " + s(card) + " " + s(g) + " " + s(a) + " " + s(pos) + " = " +
                         (id != -12345 ? s(id) + " " + name : "none"));
                    if (id == -12345)
                        break;
                }
                for (int al : any_album) {
                    const std::string f = s(card) + " " + s(g) + " " + s(a) + " " + s(al);
                    const int n = tdb_get_audio_cnt(g, a, al);
                    line("audio_cnt " + f + " = " + s(n));
                    for (int song : songs)
                        line("audio_index " + f + " " + s(song) + " = " + s(tdb_get_audio_index_by_id(g, a, al, song)));
                    // Position n is included again, so both lookups are also asked for the first
                    // song that does not exist.
                    for (int pos = 0; pos <= n; ++pos) {
                        int audio = 0, file_db_id = 0;
                        const int r1 = tdb_get_audio_id_by_index(g, a, al, pos, &audio);
                        const int r2 = tdb_get_audio_file_db_id_by_index(g, a, al, pos, &file_db_id);
                        // Looking up the audio id and the file id by position must succeed or fail
                        // together, as the line below prints both on the strength of r1.
                        EXPECT_EQ(r1, r2);
                        line("audio_at " + f + " " + s(pos) + " = " + (r1 == 1 ? s(audio) + " " + s(file_db_id) : "none"));
                    }
                    int count = 0;
                    int* list = nullptr;
                    std::string joined;
                    // The array is allocated only when the call returns 1, and the caller frees
                    // it. An empty selection is written as "none".
                    if (tdb_get_audio_file_db_id_list(g, a, al, &count, &list) == 1) {
                        for (int i = 0; i < count; ++i)
                            joined += (i ? " " : "") + s(list[i]);
                        std::free(list);
                    }
                    line("audio_list " + f + " = " + (joined.empty() ? "none" : joined));
                }
            }
        }
    }
    // Compared line by line, so that a difference names its query.
    std::istringstream want(expected.out), have(got.str());
    std::string w, h;
    int compared = 0, differ = 0;
    while (std::getline(want, w)) {
        ASSERT_TRUE(std::getline(have, h)) << "missing from " << w;
        ++compared;
        // The first 20 differences are printed in full, the others only counted, so one wrong sort
        // order does not flood the log.
        if (w != h && ++differ <= 20)
            ADD_FAILURE() << "python: " << w << "\nplayer: " << h;
    }
    // The player may not give more lines than the reference either.
    EXPECT_FALSE(std::getline(have, h)) << "extra: " << h;
    EXPECT_EQ(differ, 0);
    // Without a lower limit, two nearly empty outputs would agree and the test would pass without
    // checking much.
    EXPECT_GT(compared, 5000);
}

TEST_F(TagQueryTest, LookupsByFileDbIdAndIdCopyWithinTheirBounds)
{
    const int zebra = file_db_id_of(0);
    EXPECT_EQ(tdb_get_audio_id_by_file_db_id(zebra), 1);
    EXPECT_EQ(tdb_get_audio_id_by_file_db_id(99999), -1);
    // Four bytes hold three letters and the terminator, so the title has to come back cut to
    // "Zeb", while the artist fits whole.
    char title[4] = "###", artist[64] = "";
    EXPECT_EQ(tdb_get_audio_title_n_artist_name_by_file_db_id(zebra, title, sizeof title, artist, sizeof artist), 1);
    EXPECT_STREQ(title, "Zeb");
    EXPECT_STREQ(artist, "ärger");
    EXPECT_EQ(tdb_get_audio_title_n_artist_name_by_file_db_id(99999, title, sizeof title, artist, sizeof artist), 0);
    // A null buffer is answered with -1 and a line on the standard output, whose text is compared
    // exactly, number and function name included.
    EXPECT_EQ(captured_stdout([&] {
                  EXPECT_EQ(tdb_get_audio_title_n_artist_name_by_file_db_id(zebra, nullptr, 4, artist, 4), -1);
              }),
              "[TDB] 0103:tdb_get_audio_title_n_artist_name_by_file_db_id: 'p_audio_title_buffer' is null.\n");

    char genre[4] = "old";
    EXPECT_EQ(tdb_get_genre_str_by_file_db_id(zebra, sizeof genre, genre), 0);
    EXPECT_STREQ(genre, "Roc");
    char untouched[8] = "keep";
    // This call returns 0 for a found and for an unknown id. Only the buffer tells them apart: it
    // keeps its old text when there is no such song.
    EXPECT_EQ(tdb_get_genre_str_by_file_db_id(99999, sizeof untouched, untouched), 0);
    EXPECT_STREQ(untouched, "keep");

    tdb_audio_detail d{};
    ASSERT_EQ(tdb_get_audio_by_file_db_id(zebra, &d), 1);
    EXPECT_EQ(d.audio_id, 1);
    EXPECT_STREQ(d.album_name, "Alpha");
    EXPECT_STREQ(d.genre_name, "Rock");
    ASSERT_EQ(d.picture_cnt, 2);
    EXPECT_EQ(d.album_art_cnt, 2);
    EXPECT_EQ(d.pictures[1].offset, 6000);
    EXPECT_EQ(d.pictures[1].format, 3);
    EXPECT_EQ(d.pictures[1].size, 700);
    tdb_free_audio_detail(&d);
    // A count the rows do not hold makes no bigger array.
    ASSERT_EQ(sqlite3_exec(gTDB, "UPDATE audio SET album_art_cnt = 100000000 WHERE audio_id = 1;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // picture_cnt still comes out as 2, the number of album_art rows of this song, whatever the
    // audio row claims.
    ASSERT_EQ(tdb_get_audio_by_file_db_id(zebra, &d), 1);
    EXPECT_EQ(d.picture_cnt, 2);
    tdb_free_audio_detail(&d);

    int data[4] = {};
    ASSERT_EQ(tdb_get_audio_data_by_audio_id(7, data), 1);
    EXPECT_EQ(data[0], 2);
    tdb_audio_names names{};
    ASSERT_EQ(tdb_get_audio_by_audio_id(7, &names), 1);
    EXPECT_STREQ(names.title, "Mango");
    EXPECT_STREQ(names.artist_name, "ärger");
    tdb_free_audio_names(&names);
    EXPECT_EQ(tdb_get_audio_by_audio_id(999, &names), 0);
    int out = 0;
    EXPECT_EQ(tdb_get_file_db_id_by_audio_id(7, &out), 1);
    EXPECT_EQ(out, file_db_id_of(6));
    // A missing output pointer gives -10, which is distinct from the results for an unknown id.
    EXPECT_EQ(tdb_get_file_db_id_by_audio_id(7, nullptr), -10);
    EXPECT_EQ(tdb_get_file_db_id_by_dir_id(1, &out), 1);
    // A folder's file id in the fill is a base plus its dir_id, so folder 1 of the sample has
    // 100001.
    EXPECT_EQ(out, 100001);
    EXPECT_EQ(tdb_get_album_index_by_file_db_id(zebra), 0);  // "Alpha" comes first
}

TEST_F(TagQueryTest, SongPathsAreBuiltWholeFromTheFolders)
{
    // Covers nested folders and files directly in the root on both storages. For the latter the
    // path must not have a second slash after the root.
    struct Case {
        int song;
        const char* path;
    } cases[] = {{0, "/nand2/Rock/Alpha/01.flac"}, {5, "/nand2/root.mp3"}, {6, "/sd/Music/Alpha/s1.flac"},
                 {10, "/sd/s5.wav"}};
    for (const Case& c : cases) {
        char* path = tdb_get_audio_file_path_by_file_db_id(file_db_id_of(c.song));
        ASSERT_NE(path, nullptr) << c.path;
        EXPECT_STREQ(path, c.path);
        // The path is allocated for the caller, who frees it.
        std::free(path);
    }
    EXPECT_EQ(tdb_get_audio_file_path_by_file_db_id(99999), nullptr);
    // Deeper than 1025 bytes: eight folders of 200 letters.
    tag_fill deep;
    tag_fill_song song;
    // The folder string is 8 * 200 letters and 7 slashes, 1607 bytes. With "/sd/" before it and
    // "/deep.mp3" after it the path has 1620 bytes.
    for (int i = 0; i < 8; ++i)
        song.folder += (i ? "/" : "") + std::string(200, static_cast<char>('a' + i));
    song.file_name = "deep.mp3";
    song.file_db_id = 5000;
    song.storage = TDB_STORAGE_SD;
    deep.songs = {song};
    deep.folder_file_db_id_base = 200000;
    // Data and list tables both go, but only the data tables are created again before the fill.
    // The ids then start over, and the folders of the deep path are the only ones.
    ASSERT_EQ(tdb_db_drop_schema(TDB_SCHEMA_DATA | TDB_SCHEMA_LIST), 0);
    ASSERT_EQ(tdb_db_create_schema(TDB_SCHEMA_DATA), 1);
    ASSERT_EQ(tag_db_fill(deep), 1);
    char* path = tdb_get_audio_file_path_by_file_db_id(5000);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), "/sd/" + song.folder + "/deep.mp3");
    EXPECT_GT(std::string(path).size(), 1025u);
    std::free(path);
    // A loop of parents in a damaged database ends.
    ASSERT_EQ(sqlite3_exec(gTDB, "UPDATE directory SET parent_dir_id = 8 WHERE dir_id = 1;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Only the return matters here: with the top folder's parent set to the deepest one, climbing
    // from parent to parent never meets a root. Any path that is not null is accepted.
    path = tdb_get_audio_file_path_by_file_db_id(5000);
    EXPECT_NE(path, nullptr);
    std::free(path);
}

TEST_F(TagQueryTest, FourOrFiveDeletedSongsLeaveTheListsARebuildWouldMake)
{
    // The cases have two, four, five and one song, so the counts lie on both sides of the step
    // from four to five. The outcome has to be the same for either side.
    struct Case {
        std::vector<int> songs;  // indexes into the sample
    } cases[] = {{{6, 7}}, {{0, 4, 8, 10}}, {{0, 1, 4, 8, 10}}, {{3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.songs.size());
        // The case before has deleted songs, so the database is closed, opened and filled again
        // for each one.
        gTDBDATA.dirty = 0;
        tdb_close();
        ASSERT_EQ(tdb_open(), 1);
        ASSERT_EQ(tag_db_fill(sample_tag_fill()), 1);
        // Cleared after the fill, so that the value 1 expected further down can only come from the
        // deletion.
        gTDBDATA.dirty = 0;
        root.write("/nand2/System/.ALBUMIMG/AB_3.AB1", "gamma");  // album of song 4
        std::vector<int> audio;
        for (int song : c.songs)
            audio.push_back(song + 1);
        tdb_search_info found{};
        // A search and a recently-added list are made first, so that the deletion has something to
        // forget and something to make again.
        ASSERT_EQ(tdb_search_find("a", &found), 1);
        ASSERT_EQ(tdb_recently_added_list_create(gTDBDATA.card_present), 1);
        ASSERT_EQ(tdb_list_delete_audio_id_list(static_cast<int>(audio.size()), audio.data()), 1);
        EXPECT_EQ(gTDBDATA.dirty, 1);
        EXPECT_EQ(gTDBDATA.tag_list.valid, 0);
        // The search is forgotten and the recently-added list made again without the songs.
        EXPECT_EQ(gTDBDATA.search.text, nullptr);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'search_result';")[0][0], "0");
        // The recently-added list covers the internal storage only when there is no card, so the
        // expected number is taken from the same set of songs.
        const std::string visible =
            rows(gTDBDATA.card_present != 0 ? "SELECT COUNT(*) FROM audio;"
                                            : "SELECT COUNT(*) FROM audio WHERE storage_type = 1;")[0][0];
        EXPECT_EQ(rows("SELECT COUNT(*) FROM recently_added_list;")[0][0], visible);
        EXPECT_EQ(std::to_string(gTDBDATA.recently_added_count), visible);
        std::vector<std::vector<std::vector<std::string>>> after;
        // The tables are read before they are made anew, and in ROWID order, so that a song at the
        // wrong position counts as a difference even when the set of rows is right.
        for (const char* table : kListTables)
            after.push_back(rows(std::string("SELECT * FROM ") + table + " ORDER BY ROWID;"));
        ASSERT_EQ(tdb_db_remake_list_tables("test"), 1);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(after[i], rows(std::string("SELECT * FROM ") + kListTables[i] + " ORDER BY ROWID;")) << kListTables[i];
        // Categories without songs are gone, through either road.
        EXPECT_EQ(rows("SELECT COUNT(*) FROM genre WHERE genre_id NOT IN (SELECT genre_id FROM audio);")[0][0], "0");
        EXPECT_EQ(rows("SELECT COUNT(*) FROM artist WHERE artist_id NOT IN (SELECT artist_id FROM audio);")[0][0], "0");
        EXPECT_EQ(rows("SELECT COUNT(*) FROM album WHERE album_id NOT IN (SELECT album_id FROM audio);")[0][0], "0");
        EXPECT_EQ(rows("SELECT COUNT(*) FROM album_art WHERE audio_id NOT IN (SELECT audio_id FROM audio);")[0][0], "0");
        EXPECT_EQ(rows("SELECT COUNT(*) FROM favorite_song WHERE audio_id NOT IN (SELECT audio_id FROM audio);")[0][0], "0");
        // Song 4 is in the second and the third case. Only there does its album lose the image
        // file; in the others the file must stay.
        const bool gamma_gone = std::find(c.songs.begin(), c.songs.end(), 4) != c.songs.end();
        EXPECT_EQ(root.exists("/nand2/System/.ALBUMIMG/AB_3.AB1"), !gamma_gone);
        if (c.songs == std::vector<int>{6, 7}) {
            // The card's last songs of "Alpha": its SD rows go, the album stays.
            EXPECT_EQ(rows("SELECT COUNT(*) FROM album_list WHERE album_id = 1 AND storage_type = 2;")[0][0], "0");
            EXPECT_EQ(rows("SELECT COUNT(*) FROM album WHERE album_id = 1;")[0][0], "1");
        }
    }
    // A song of a short list without a row ends the deletion.
    const int missing[] = {999};
    EXPECT_EQ(tdb_list_delete_audio_id_list(1, missing), -10);
}

TEST_F(TagQueryTest, FolderSubtreesAndFileIdsAreDeletedInBatches)
{
    tag_fill many;
    // The first 120 songs lie in "Top" itself and the other 130 in its three subfolders, so
    // deleting "Top" must reach the songs below it as well. The albums A0 to A6 are spread over
    // all of these folders.
    for (int i = 0; i < 250; ++i) {
        tag_fill_song s;
        s.folder = i < 120 ? "Top" : "Top/Sub" + std::to_string(i % 3);
        s.file_name = std::to_string(i) + ".mp3";
        s.album = "A" + std::to_string(i % 7);
        many.songs.push_back(s);
    }
    // The one song outside the subtree, which shows that the deletion stops at its border.
    tag_fill_song other;
    other.folder = "Other";
    other.file_name = "keep.mp3";
    many.songs.push_back(other);
    ASSERT_EQ(tdb_db_drop_schema(TDB_SCHEMA_DATA | TDB_SCHEMA_LIST), 0);
    ASSERT_EQ(tdb_db_create_schema(TDB_SCHEMA_DATA), 1);
    tag_fill_ids made;
    ASSERT_EQ(tag_db_fill(many, &made), 1);
    int top = 0;
    // The keys of the map join the storage number and the folder path, so "1:Top" is the folder in
    // the internal storage.
    for (const auto& [name, dir] : made.dir_id)
        if (name == "1:Top")
            top = dir;
    ASSERT_GT(top, 0);
    // The folder is named by its file id, the fill's base plus the dir_id, not by the dir_id
    // itself.
    ASSERT_EQ(tdb_list_delete_dir_by_fild_db_id(many.folder_file_db_id_base + top), 1);
    EXPECT_EQ(rows("SELECT COUNT(*), MIN(file_name) FROM audio;")[0], (std::vector<std::string>{"1", "keep.mp3"}));
    EXPECT_EQ(rows("SELECT group_concat(dir_name) FROM directory;")[0][0], "Other");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM audio_list_ordered_by_title;")[0][0], "1");

    // By file ids: those without a song are skipped.
    const int file_ids[] = {252, 99999};
    EXPECT_EQ(tdb_list_delete_audio_by_audio_fild_db_id_list(2, file_ids), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM audio;")[0][0], "0");
    // The song of id 252 is gone by now, so this call finds nothing to delete and still returns 1.
    EXPECT_EQ(tdb_list_delete_audio_by_audio_fild_db_id_list(1, file_ids), 1);
}
