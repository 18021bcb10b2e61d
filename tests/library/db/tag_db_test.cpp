/*
 * Follows the tag database from first start to power-off. The library works on the open connection
 * gTDB and keeps its state in gTDBDATA; opening loads tag.db and the stamps in tagdb.cfg, changes
 * set dirty, and a save or close writes a new file that replaces the old one. The tests check both
 * sides of that path, with SQL on gTDB for the live database and with the sqlite3 and od programs
 * for the files. They cover upgrades, damaged or shortened files, saves that fail or are killed,
 * prepared queries kept between calls, and the schema groups.
 */
#include "library/db/tag_db.h"

#include "library/db/tag_db_internal.h"

#include "tests/support/byte_builders.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/tag_db_fixtures.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class TagDbTest : public DeviceRootTest {
protected:
    // An ASSERT that fails leaves the test body at once, so the database may still be open here;
    // closing it keeps the global connection from reaching the next test.
    void TearDown() override
    {
        if (gTDB != nullptr)
            tdb_close();
    }

    // Opens, fills with the sample, stamps both storages as a finished scan would, closes.
    void save_sample()
    {
        // ASSERT in a helper returns from the helper alone, and the calling test goes on.
        ASSERT_EQ(tdb_open(), 1);
        ASSERT_EQ(tag_db_fill(sample_tag_fill()), 1);
        // The stamps must be in place before the close, because the close writes them to tagdb.cfg
        // together with tag.db.
        stamp_as_scanned();
        ASSERT_EQ(tdb_close(), 1);
    }

    // cfg holds two code page numbers and then a version stamp for each storage, internal first
    // and SD card second. A storage whose stamp matches the database version needs no rescan; in
    // rescan_flags bit 1 stands for the internal storage and bit 2 for the card.
    static void stamp_as_scanned()
    {
        gTDBDATA.cfg[0] = 1252;
        gTDBDATA.cfg[1] = 949;
        gTDBDATA.cfg[2] = gTDBDATA.cfg[3] = static_cast<int32_t>(TDB_DB_VERSION);
        gTDBDATA.rescan_flags = 0;
    }

    // Takes the first column of the first row. A statement that cannot be prepared or gives no row
    // answers -1, which no COUNT can return, so a broken query does not pass for an empty table.
    static int count(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(gTDB, sql, -1, &stmt, nullptr) != SQLITE_OK)
            return -1;
        const int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return n;
    }

    // Reads a file as signed 32-bit numbers through od, independently of the library's own reader.
    // od pads its columns, so runs of spaces are reduced to one and those at both ends are
    // dropped, leaving text such as "1252 949 0 0".
    static std::string od_words(const std::string& host)
    {
        const ToolResult r = run_tool({"od", "-An", "-td4", host});
        std::string words;
        for (char c : r.out)
            if (!(c == ' ' && (words.empty() || words.back() == ' ')) && c != '\n')
                words += c;
        while (!words.empty() && words.back() == ' ')
            words.pop_back();
        return words;
    }
};

std::string today_utc()
{
    // Ten characters are the YYYY-MM-DD part, without the newline that date prints.
    return run_tool({"date", "-u", "+%F"}).out.substr(0, 10);
}

}  // namespace

TEST_F(TagDbTest, FirstStartMakesAnEmptyDatabaseThatIsRebuiltAndRescanned)
{
    // A record and an album image without a tag.db refer to ids that the new database does not
    // have, so the open has to clear them away while keeping the image folder itself.
    root.write("/nand2/System/.TAGDB/resume.dat", std::string(1616, '\0'));
    root.write("/nand2/System/.ALBUMIMG/AB_1.AB1", "x");
    ASSERT_EQ(tdb_open(), 1);
    EXPECT_EQ(gTDBDATA.state, TDB_STATE_OPEN);
    EXPECT_EQ(gTDBDATA.version, 266372u);
    // 3 is 1 + 2: both storages have to be scanned.
    EXPECT_EQ(gTDBDATA.rescan_flags, 3);
    EXPECT_EQ(gTDBDATA.list_rebuild, 1);
    EXPECT_EQ(gTDBDATA.resume_unsaved, 1);
    EXPECT_FALSE(root.exists("/nand2/System/.TAGDB/resume.dat"));
    EXPECT_FALSE(root.exists("/nand2/System/.ALBUMIMG/AB_1.AB1"));
    EXPECT_TRUE(root.exists("/nand2/System/.ALBUMIMG"));
    // Group 1 is made along with the tables, so even an empty database has one group.
    EXPECT_EQ(count("SELECT COUNT(*) FROM favorite_group WHERE group_id = 1 AND group_name = 'my favorite';"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'trigger_album_delete';"), 1);
    // The new database is owed to tag.db; once saved, nothing more is written.
    EXPECT_EQ(gTDBDATA.dirty, 1);
    EXPECT_EQ(tdb_db_save(), 1);
    EXPECT_EQ(gTDBDATA.dirty, 0);
    EXPECT_EQ(sqlite_cli(host_tag_db(), "PRAGMA user_version;"), "266372\n");
    ::unlink(host_tag_db().c_str());
    // With dirty at 0 the save answers 1 without going to the disk. Deleting the file first makes
    // this visible, since any write would bring it back.
    EXPECT_EQ(tdb_db_save(), 1);
    EXPECT_FALSE(root.exists("/nand2/System/.TAGDB/tag.db"));
}

TEST_F(TagDbTest, SavedFileIsReadBySqliteShellWithItsSchemaVersionAndStamps)
{
    ASSERT_TRUE(tool_exists("sqlite3"));
    save_sample();
    const std::string db = host_tag_db();
    EXPECT_EQ(sqlite_cli(db, "PRAGMA user_version;"), "266372\n");
    EXPECT_EQ(sqlite_cli(db, "PRAGMA integrity_check;"), "ok\n");
    const std::string schema = sqlite_cli(db, ".schema");
    // The space at the end of "CREATE TABLE album " matters: without it album_art would match as
    // well and hide a missing album table.
    for (const char* name : {"CREATE TABLE directory", "CREATE TABLE audio", "CREATE TABLE album ", "CREATE TABLE album_art",
                             "CREATE TABLE artist", "CREATE TABLE genre", "CREATE TABLE favorite_group",
                             "CREATE TABLE favorite_song", "index_audio_memorydbid", "trigger_album_delete",
                             "index_albumart_audioid", "index_favoritesong_order", "audio_list_ordered_by_title",
                             "audio_list_ordered_by_track", "album_list", "artist_list", "genre_list"})
        EXPECT_NE(schema.find(name), std::string::npos) << name;
    // These indexes form a group of their own, TDB_SCHEMA_SCAN_INDEX, and must not be part of the
    // saved file.
    for (const char* scan_only : {"index_directory_finddir", "index_audio_findfile", "index_album_albumname",
                                  "index_artist_artistname", "index_genre_genrename"})
        EXPECT_EQ(schema.find(scan_only), std::string::npos) << scan_only;
    EXPECT_EQ(sqlite_cli(db, "SELECT group_name FROM favorite_group ORDER BY group_id;"), "my favorite\nroad\n");
    // The first 30 characters cover the whole first column, with its primary key mark, and the
    // start of the second, which is enough to fix their order.
    EXPECT_EQ(sqlite_cli(db, "PRAGMA table_info(audio);").substr(0, 30), "0|audio_id|INTEGER|0||1\n1|arti");
    EXPECT_EQ(sqlite_cli(db, "SELECT COUNT(*) FROM audio;"), "11\n");
    // The shell does not have the program's function: a read-only reader cannot delete an album's image.
    std::string err;
    int status = 0;
    // The row's deletion fires trigger_album_delete, which calls a function registered on the
    // program's own connection.
    sqlite_cli(db, "DELETE FROM album WHERE album_id = 1;", &status, &err);
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("DELETE_ALBUMART_FILE"), std::string::npos) << err;
    EXPECT_EQ(od_words(host_tagdb_cfg()), "1252 949 266372 266372");
    // Four words of 4 bytes: two code pages and two stamps.
    EXPECT_EQ(read_file(host_tagdb_cfg()).size(), 16u);
}

TEST_F(TagDbTest, RestartKeepsSongsFavouritesAndStamps)
{
    save_sample();
    ASSERT_EQ(tdb_open(), 1);
    // Both stamps equal the database version, so neither storage is owed a scan.
    EXPECT_EQ(gTDBDATA.rescan_flags, 0);
    // The ordered list tables were saved with the songs, so they need not be built again.
    EXPECT_EQ(gTDBDATA.list_rebuild, 0);
    EXPECT_EQ(gTDBDATA.cfg[0], 1252);
    EXPECT_EQ(gTDBDATA.cfg[1], 949);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audio;"), 11);
    EXPECT_EQ(count("SELECT COUNT(*) FROM favorite_song;"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audio_list_ordered_by_title;"), 11);
    EXPECT_EQ(count("SELECT COUNT(*) FROM album_art;"), 3);
}

// The old database is made by the sqlite3 shell from literal SQL, so the upgrade meets the old
// layout itself and not something the current code created.
TEST_F(TagDbTest, VersionTwoDatabaseFromTheShellIsUpgradedKeepingItsRows)
{
    ASSERT_TRUE(tool_exists("sqlite3"));
    root.make_dir("/nand2/System/.TAGDB");
    // A version-2 database: audio without picture_is_encoded, disc and date_added; sub-schema 1.
    const std::string script =
        "CREATE TABLE directory (dir_id INTEGER PRIMARY KEY, dir_name TEXT NOT NULL COLLATE NOCASE, parent_dir_id "
        "INTEGER NOT NULL, storage_type INTEGER NOT NULL, check_flag INTEGER, memory_db_id INTEGER);"
        "CREATE TABLE audio (audio_id INTEGER PRIMARY KEY, artist_id INTEGER, album_id INTEGER, album_art_cnt INTEGER, "
        "genre_id INTEGER, track INTEGER, audio_title TEXT COLLATE NOCASE, storage_type INTEGER NOT NULL, file_size "
        "INTEGER, file_name TEXT NOT NULL COLLATE NOCASE, date_modified INTEGER, parent_dir_id INTEGER NOT NULL, "
        "memory_db_id INTEGER NOT NULL, check_flag INTEGER);"
        "CREATE INDEX index_audio_memorydbid ON audio (memory_db_id);"
        "CREATE TABLE album (album_id INTEGER PRIMARY KEY, album_art INTEGER, album_name TEXT NOT NULL COLLATE NOCASE);"
        "CREATE TABLE album_art (audio_id INTEGER, album_art_file_offset INTEGER, album_art_image_format INTEGER, "
        "album_art_image_size INTEGER);"
        "CREATE TABLE artist (artist_id INTEGER PRIMARY KEY, artist_name TEXT NOT NULL COLLATE NOCASE);"
        "CREATE TABLE genre (genre_id INTEGER PRIMARY KEY, genre_name TEXT NOT NULL COLLATE NOCASE);"
        "CREATE TABLE favorite_group (group_id INTEGER PRIMARY KEY, group_name TEXT NOT NULL COLLATE NOCASE);"
        "CREATE TABLE favorite_song (song_id INTEGER PRIMARY KEY, order_number INTEGER NOT NULL, group_id INTEGER NOT "
        "NULL, audio_id INTEGER NOT NULL);"
        "CREATE INDEX index_favoritesong_order ON favorite_song (group_id, order_number);"
        "INSERT INTO favorite_group VALUES (1, 'my favorite'), (2, 'car');"
        "INSERT INTO artist VALUES (1, 'A'); INSERT INTO genre VALUES (1, 'G'); INSERT INTO album VALUES (1, 0, 'L');"
        "INSERT INTO audio VALUES (1, 1, 1, 0, 1, 1, 'one', 1, 10, 'one.mp3', 0, 0, 5, 1),"
        " (2, 1, 1, 0, 1, 2, 'two', 2, 10, 'two.mp3', 0, 0, 140010, 1);"
        "INSERT INTO favorite_song VALUES (1, 1, 2, 2);"
        "CREATE TABLE audio_list_ordered_by_title AS SELECT storage_type, genre_id, artist_id, audio_id, memory_db_id "
        "FROM audio ORDER BY audio_title;"
        "CREATE TABLE audio_list_ordered_by_track AS SELECT storage_type, genre_id, artist_id, album_id, audio_id, "
        "memory_db_id FROM audio ORDER BY track, audio_title;"
        "CREATE TABLE album_list AS SELECT DISTINCT t.storage_type, t.genre_id, t.artist_id, t.album_id FROM "
        "audio_list_ordered_by_track t, album a WHERE t.album_id = a.album_id ORDER BY a.album_name;"
        "CREATE TABLE artist_list AS SELECT DISTINCT l.storage_type, l.genre_id, l.artist_id FROM album_list l, artist "
        "a WHERE l.artist_id = a.artist_id ORDER BY a.artist_name;"
        "CREATE TABLE genre_list AS SELECT DISTINCT l.storage_type, l.genre_id FROM artist_list l, genre g WHERE "
        "l.genre_id = g.genre_id ORDER BY g.genre_name;"
        "PRAGMA user_version = " + std::to_string(tdb_pack_version(2, 1, 1, 1)) + ";";
    const ToolResult made = run_tool({"sqlite3", host_tag_db()}, script);
    ASSERT_EQ(made.status, 0) << made.err;
    // The stamps claim the current version on purpose: if the open believed them, it would skip
    // the rescan that the upgraded rows need.
    root.write("/nand2/System/.TAGDB/tagdb.cfg", le32(1252) + le32(949) + le32(266372) + le32(266372));

    ASSERT_EQ(tdb_open(), 1);
    EXPECT_EQ(gTDBDATA.version, 266372u);
    EXPECT_EQ(gTDBDATA.rescan_flags, 3);
    // A version-2 database was never stamped: its stamps are not read.
    EXPECT_EQ(gTDBDATA.cfg[2], 0);
    // The upgrade works on the existing tables; songs, groups and favourites have to survive it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audio;"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM favorite_song WHERE group_id = 2;"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM favorite_group;"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'index_albumart_audioid';"), 1);
    // The sub-schema upgrade makes only the missing index.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'trigger_album_delete';"), 0);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(gTDB, "SELECT date_added, picture_is_encoded, disc FROM audio WHERE audio_id = 1;", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // Rows from before the upgrade get the current UTC date as date_added, while the added
    // picture_is_encoded stays NULL.
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), today_utc());
    EXPECT_EQ(sqlite3_column_type(stmt, 1), SQLITE_NULL);
    sqlite3_finalize(stmt);

    // Saved before any scan (a deletion made it dirty): the storages stay owed a rescan.
    const int one[] = {1};
    // Deleting a song is a change like any other and sets dirty; without it the save below would
    // write nothing.
    ASSERT_EQ(tdb_list_delete_audio_id_list(1, one), 1);
    ASSERT_EQ(tdb_db_save(), 1);
    // The code pages were taken over but the stamps are 0, although the database itself now has
    // the current version. Writing the version here would make the next open believe that both
    // storages had been scanned.
    EXPECT_EQ(od_words(host_tagdb_cfg()), "1252 949 0 0");
    EXPECT_EQ(sqlite_cli(host_tag_db(), "SELECT COUNT(*) FROM audio; PRAGMA user_version;"), "1\n266372\n");
    tdb_close();
    ASSERT_EQ(tdb_open(), 1);
    EXPECT_EQ(gTDBDATA.rescan_flags, 3);
}

TEST_F(TagDbTest, ShortTagdbCfgLeavesTheMissingWordsZero)
{
    save_sample();
    // A missing word reads as 0 and so never matches the version. With 12 bytes the internal stamp
    // is there and the card's is not, giving flag 2; with 8 both are missing, giving 1 + 2 = 3.
    // Two bytes do not fill even the first word.
    struct Case {
        size_t bytes;
        int32_t internal_stamp;
        int rescan;
    } cases[] = {{16, 266372, 0}, {12, 266372, 2}, {8, 0, 3}, {2, 0, 3}};
    // Read once before the loop, because each case overwrites the file with a shorter one.
    const std::string full = read_file(host_tagdb_cfg());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        write_file(host_tagdb_cfg(), full.substr(0, c.bytes));
        testing::internal::CaptureStderr();
        ASSERT_EQ(tdb_open(), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(gTDBDATA.cfg[2], c.internal_stamp);
        EXPECT_EQ(gTDBDATA.rescan_flags, c.rescan);
        // The line on stderr must appear exactly when the file is short, and stay away for the
        // full 16 bytes.
        EXPECT_EQ(err.find("tagdb.cfg") != std::string::npos, c.bytes < 16) << err;
        // Keeps the close from saving, so the next case starts from the sample as it was.
        gTDBDATA.dirty = 0;
        tdb_close();
    }
}

TEST_F(TagDbTest, DamagedTagDbGivesOneLineAnEmptyDatabaseAndIsKeptUntilTheNextSave)
{
    save_sample();
    const std::string good = read_file(host_tag_db());
    // The page size and the audio table's root page, as the shell reports them.
    const int page = std::stoi(sqlite_cli(host_tag_db(), "PRAGMA page_size;"));
    const int audio_root = std::stoi(sqlite_cli(host_tag_db(), "SELECT rootpage FROM sqlite_master WHERE name = 'audio';"));
    const int pages = static_cast<int>(good.size()) / page;
    // The zeroed last page must not be page 1, which carries the file header; that would be
    // another kind of damage.
    ASSERT_GT(pages, 3);
    // SQLite numbers its pages from 1, so page n starts at byte (n - 1) * page; with 4096-byte
    // pages, page 3 starts at 8192.
    auto zero_page = [&](int n) {
        std::string bytes = good;
        std::memset(&bytes[static_cast<size_t>(n - 1) * page], 0, static_cast<size_t>(page));
        return bytes;
    };
    // The two zeroed files keep a sound header and their full size, so their damage shows only
    // when the pages themselves are checked. The other two fail on the length or on the header.
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"cut in half", good.substr(0, good.size() / 2), "malformed"},
        {"not a database", std::string(5000, 'x'), "file is not a database"},
        {"a data page zeroed", zero_page(pages), ""},
        {"audio's root page zeroed", zero_page(audio_root), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(host_tag_db(), c.bytes);
        testing::internal::CaptureStderr();
        ASSERT_EQ(tdb_open(), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("tag.db is damaged"), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // Exactly one newline: a damaged file must not bring a series of SQL errors with it.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(count("SELECT COUNT(*) FROM audio;"), 0);
        // The one group is the default that comes with new tables; the sample's "road" is gone
        // with the rest.
        EXPECT_EQ(count("SELECT COUNT(*) FROM favorite_group;"), 1);
        EXPECT_EQ(gTDBDATA.rescan_flags, 3);
        EXPECT_EQ(gTDBDATA.list_rebuild, 1);
        // Opening leaves the damaged bytes as they are; the replacement waits for a save.
        EXPECT_EQ(read_file(host_tag_db()), c.bytes);
        // The next save replaces it with the sound, empty database.
        tdb_close();
        // The replacement database is still unsaved, so the close above writes it, and the shell
        // finds a sound file with no songs.
        EXPECT_EQ(sqlite_cli(host_tag_db(), "PRAGMA quick_check; SELECT COUNT(*) FROM audio;"), "ok\n0\n");
        write_file(host_tag_db(), good);
    }
}

TEST_F(TagDbTest, FailedSaveKeepsTagDbAndStaysOwed)
{
    save_sample();
    const std::string before = read_file(host_tag_db());
    ASSERT_EQ(tdb_open(), 1);
    const int one[] = {1};
    ASSERT_EQ(tdb_list_delete_audio_id_list(1, one), 1);
    root.make_dir("/nand2/System/.TAGDB/tag.db.new");
    // A file inside keeps the directory from being removed with a plain rmdir, so the save cannot
    // clear the way for itself.
    root.write("/nand2/System/.TAGDB/tag.db.new/keep", "x");
    EXPECT_EQ(tdb_db_save(), -1);
    EXPECT_EQ(read_file(host_tag_db()), before);
    // dirty must survive the failure, or the deletion would be lost at power-off.
    EXPECT_EQ(gTDBDATA.dirty, 1);
    // The power-off save tries again once the way is clear.
    ::unlink(root.host("/nand2/System/.TAGDB/tag.db.new/keep").c_str());
    ::rmdir(root.host("/nand2/System/.TAGDB/tag.db.new").c_str());
    // This function reports success as 0, unlike tdb_db_save, which answers 1.
    EXPECT_EQ(tdb_save_dbfile_and_resumeinfo(), 0);
    EXPECT_EQ(gTDBDATA.dirty, 0);
    // 11 songs less the one deleted; the change had stayed in memory through the failed save.
    EXPECT_EQ(sqlite_cli(host_tag_db(), "SELECT COUNT(*) FROM audio;"), "10\n");
    EXPECT_FALSE(root.exists("/nand2/System/.TAGDB/tag.db.new"));
}

TEST_F(TagDbTest, SaveKilledAtAnyPointLeavesTheOldOrTheNewSongs)
{
    ASSERT_TRUE(tool_exists("sqlite3"));
    // The old file: the sample's 11 songs. The new database: 70,000 songs
    // (the sample's rows repeated by SQL, which is quick), made once here;
    // each save runs in a child that inherits it.
    save_sample();
    const std::string old_bytes = read_file(host_tag_db());
    ASSERT_EQ(tdb_open(), 1);  // the sample's rows
    // n runs from 1 to 69989, and with the 11 sample rows that makes 70,000. The source row is 1 +
    // n % 11, so the copies cycle through ids 1 to 11: n = 11 takes row 1, n = 12 row 2. Number
    // prefixes keep the file names apart, and memory_db_id starts at 1001, above the sample's file
    // ids.
    ASSERT_EQ(sqlite3_exec(gTDB,
                           "INSERT INTO audio (artist_id, album_id, album_art_cnt, genre_id, track, audio_title, "
                           "storage_type, file_size, file_name, date_modified, parent_dir_id, memory_db_id, check_flag, "
                           "picture_is_encoded, disc, date_added) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                           "FROM n WHERE i < 69989) SELECT a.artist_id, a.album_id, 0, a.genre_id, a.track, a.audio_title "
                           "|| ' ' || n.i, a.storage_type, a.file_size, n.i || a.file_name, a.date_modified, "
                           "a.parent_dir_id, 1000 + n.i, 1, 0, a.disc, a.date_added FROM n, audio a WHERE a.audio_id = "
                           "1 + n.i % 11;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The rows were inserted behind the library's back, so the ordered lists have to be made again
    // to match them.
    ASSERT_EQ(tdb_db_remake_list_tables("test"), 1);
    // Plain SQL does not set dirty, and without it the children would save nothing. A child clears
    // the flag in its own copy of memory after its save, so the parent's stays 1 for the following
    // runs.
    gTDBDATA.dirty = 1;

    // A save in a child, killed once tag.db.new holds `kill_at` bytes (at once
    // when 0, never when negative): the kills follow the save's progress, not
    // the clock, so a busy machine moves none of them.
    const std::string host_new = host_tag_db() + ".new";
    // The child stops itself right after the fork, and the parent waits for that stop before
    // letting it continue, so watching begins with the save. After the kill the child is reaped
    // before the function returns, and nothing is still writing when tag.db is inspected.
    auto run_child = [&](long kill_at) {
        ::unlink(host_new.c_str());  // a killed save's leftover is no progress of this one
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::raise(SIGSTOP);  // ready: the parent lets it go
            ::_exit(tdb_db_save() == 1 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, WUNTRACED);
        ::kill(pid, SIGCONT);
        if (kill_at >= 0) {
            struct stat st {};
            if (kill_at > 0)
                wait_until(
                    [&] {
                        // With WNOHANG, 0 means that the child is still running. Any other answer
                        // ends the wait, as tag.db.new will not grow further once the child is
                        // gone.
                        return ::waitpid(pid, &status, WNOHANG) != 0 ||
                               (::stat(host_new.c_str(), &st) == 0 && st.st_size >= kill_at);
                    },
                    50000, std::chrono::microseconds(200));
            ::kill(pid, SIGKILL);  // a child already gone is reaped below or was above
        }
        ::waitpid(pid, &status, 0);
    };
    // One undisturbed save gives the full file size, from which the kill points are worked out.
    run_child(-1);
    struct stat full {};
    ASSERT_EQ(::stat(host_tag_db().c_str(), &full), 0);
    std::printf("one save of 70,000 songs: %ld bytes\n", static_cast<long>(full.st_size));
    ASSERT_EQ(sqlite_cli(host_tag_db(), "SELECT COUNT(*) FROM audio;"), "70000\n");
    int saw_old = 0;
    // The points spread evenly from 0 to the full size in 19 steps: point 0 kills at once, point
    // 10 a little past half, and point 19 waits for the last byte.
    for (int point = 0; point < 20; ++point) {
        SCOPED_TRACE(point);
        // The old file goes back before each run, since a save that got through has replaced it
        // with the new one.
        write_file(host_tag_db(), old_bytes);
        run_child(static_cast<long>(full.st_size) * point / 19);
        // The count alone could come from a half-written file, so quick_check must pass too.
        // Anything other than 11 or 70,000 songs would mean that the change from old to new can be
        // seen halfway.
        const std::string songs = sqlite_cli(host_tag_db(), "PRAGMA quick_check; SELECT COUNT(*) FROM audio;");
        EXPECT_TRUE(songs == "ok\n11\n" || songs == "ok\n70000\n") << songs;
        saw_old += songs == "ok\n11\n";
    }
    EXPECT_GT(saw_old, 0);  // the kills did land inside saves
    // Without this the parent's close would save the large database itself.
    gTDBDATA.dirty = 0;
    tdb_close();
    // What a killed save left beside tag.db goes at the next open.
    ASSERT_EQ(tdb_open(), 1);
    EXPECT_FALSE(root.exists("/nand2/System/.TAGDB/tag.db.new"));
}

namespace {

// What the queries kept across calls answer, through the functions that ask
// them, for the sample's first song (file_db_id 2, audio_id 1, two pictures,
// in "my favorite"), its first folder (dir_id 1) and group 2 ("road").
struct KeptAnswers {
    int audio_id_of_file;
    int file_of_audio;
    int file_of_dir;
    int pictures;
    int groups;
    int index_of_group_2;
    int songs_of_group_1;
    int songs_of_group_2;
    int favourites_of_file;
    // Lets EXPECT_EQ compare two whole sets of answers at once. A field added to the struct has to
    // be added here and to the output operator as well, or its differences go unnoticed.
    bool operator==(const KeptAnswers& o) const
    {
        return audio_id_of_file == o.audio_id_of_file && file_of_audio == o.file_of_audio &&
               file_of_dir == o.file_of_dir && pictures == o.pictures && groups == o.groups &&
               index_of_group_2 == o.index_of_group_2 && songs_of_group_1 == o.songs_of_group_1 &&
               songs_of_group_2 == o.songs_of_group_2 && favourites_of_file == o.favourites_of_file;
    }
};

// GoogleTest prints a failed comparison through this operator, with the numbers in the order in
// which the fields are declared.
std::ostream& operator<<(std::ostream& os, const KeptAnswers& a)
{
    return os << "{" << a.audio_id_of_file << "," << a.file_of_audio << "," << a.file_of_dir << "," << a.pictures << ","
              << a.groups << "," << a.index_of_group_2 << "," << a.songs_of_group_1 << "," << a.songs_of_group_2
              << "," << a.favourites_of_file << "}";
}

KeptAnswers kept_answers()
{
    KeptAnswers a{};
    a.audio_id_of_file = tdb_get_audio_id_by_file_db_id(2);
    // Both start at -1, so a call that fails without storing an id differs from one that finds no
    // row, which is turned into 0 below.
    a.file_of_audio = a.file_of_dir = -1;
    if (tdb_get_file_db_id_by_audio_id(1, &a.file_of_audio) == 0)
        a.file_of_audio = 0;
    if (tdb_get_file_db_id_by_dir_id(1, &a.file_of_dir) == 0)
        a.file_of_dir = 0;
    // Starts zeroed because it is freed below whether or not the song was found.
    tdb_audio_detail detail{};
    a.pictures = tdb_get_audio_by_file_db_id(2, &detail) == 1 ? detail.picture_cnt : 0;
    tdb_free_audio_detail(&detail);
    a.groups = tdb_favorite_get_group_cnt();
    a.index_of_group_2 = tdb_favorite_get_group_index_by_id(2);
    a.songs_of_group_1 = tdb_favorite_get_song_cnt(1);
    a.songs_of_group_2 = tdb_favorite_get_song_cnt(2);
    a.favourites_of_file = tdb_favorite_get_song_cnt_by_file_db_id(2);
    return a;
}

}  // namespace

// The library keeps prepared statements between calls. They belong to one connection, so they have
// to be let go and prepared anew whenever the database is closed, rebuilt or replaced. The same
// set of questions is put after each such change.
TEST_F(TagDbTest, KeptQueriesAnswerForTheOpenDatabaseThroughSavesRebuildsAndRestores)
{
    save_sample();
    // After one open and close: what SQLite sets up once stays allocated.
    const sqlite3_int64 closed = sqlite3_memory_used();
    // Read in field order: audio 1 is file 2, folder 1 has id 100001, the song has two pictures,
    // and there are two groups with "road" at index 1. Each group has two songs, and the file is a
    // favourite once.
    const KeptAnswers sample{1, 2, 100001, 2, 2, 1, 2, 2, 1};
    // After a rebuild only the default group is left. Ids that are not found give -1 or 0,
    // depending on the function.
    const KeptAnswers empty{-1, 0, 0, 0, 1, -1, 0, 0, 0};

    // Restored from tag.db; the kept statements follow the rows as they change.
    ASSERT_EQ(tdb_open(), 1);
    EXPECT_EQ(kept_answers(), sample);
    const int first_song[] = {1};
    // Song 1 was in group 1 already, so adding it to group 2 raises that group from 2 to 3 and the
    // file's favourites from 1 to 2.
    ASSERT_EQ(tdb_favorite_add_song_by_audio_id_list(2, 1, first_song), 1);
    KeptAnswers added = sample;
    added.songs_of_group_2 = 3;
    added.favourites_of_file = 2;
    EXPECT_EQ(kept_answers(), added);
    // VACUUM and the backup of a save fail beside a statement left stepping.
    ASSERT_EQ(tdb_db_save(), 1);

    // Rebuilt in place, as an unknown version is: the drops went through.
    gTDBDATA.version = 0;
    ASSERT_EQ(tdb_db_check_data_table_version(), 1);
    EXPECT_EQ(kept_answers(), empty);
    // A new group's answer is its place in name order.
    ASSERT_EQ(tdb_favorite_add_group("later"), 0);
    EXPECT_EQ(tdb_favorite_get_group_cnt(), 2);
    ASSERT_EQ(tdb_close(), 1);
    // Closed for good: a statement left unfinalised keeps the connection open.
    EXPECT_LT(sqlite3_memory_used() - closed, 4096);

    // Restored again: the statements are those of the new connection.
    ASSERT_EQ(tdb_open(), 1);
    EXPECT_EQ(tdb_favorite_get_group_cnt(), 2);
    // In name order the groups are "later", "more", "my favorite", so the new one is at 1; "later"
    // came first above and gave 0.
    ASSERT_EQ(tdb_favorite_add_group("more"), 1);
    EXPECT_EQ(tdb_favorite_get_group_cnt(), 3);
    ASSERT_EQ(tdb_close(), 1);

    // A damaged tag.db: a new, empty database in place of the one loaded.
    write_file(host_tag_db(), std::string(5000, 'x'));
    // The damage line is expected here, so it is captured and thrown away.
    testing::internal::CaptureStderr();
    ASSERT_EQ(tdb_open(), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept_answers(), empty);
    ASSERT_EQ(tdb_close(), 1);
    EXPECT_LT(sqlite3_memory_used() - closed, 4096);
}

// The row is deleted with plain SQL, so nothing but the trigger can have removed the image file.
TEST_F(TagDbTest, AlbumDeletionRemovesItsCachedImageThroughTheTrigger)
{
    ASSERT_EQ(tdb_open(), 1);
    ASSERT_EQ(tag_db_fill(sample_tag_fill()), 1);
    root.write("/nand2/System/.ALBUMIMG/AB_1.AB1", "img");
    root.write("/nand2/System/.ALBUMIMG/AB_2.AB1", "img");
    ASSERT_EQ(sqlite3_exec(gTDB, "DELETE FROM album WHERE album_id IN (1, 3);", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(root.exists("/nand2/System/.ALBUMIMG/AB_1.AB1"));
    EXPECT_TRUE(root.exists("/nand2/System/.ALBUMIMG/AB_2.AB1"));
    // Album 3 had no image: the function answers 0 and the deletion goes on.
    EXPECT_EQ(count("SELECT COUNT(*) FROM album WHERE album_id IN (1, 3);"), 0);
    // The function answers 1 when it removed a file and 0 when there was none, so the same call
    // gives both in turn.
    EXPECT_EQ(count("SELECT DELETE_ALBUMART_FILE(2);"), 1);
    EXPECT_EQ(count("SELECT DELETE_ALBUMART_FILE(2);"), 0);
    EXPECT_EQ(tdb_sqlite_register_func(nullptr), -10);
}

// The link stands for a folder outside the tree. The removal has to delete the link itself and not
// follow it, or the file behind it would go too.
TEST_F(TagDbTest, RmdirRemovesTheTreeButNotWhatALinkPointsTo)
{
    root.write("/outside/precious", "keep");
    root.write("/nand2/System/.ALBUMIMG/sub/AB_1.AB1", "x");
    // Quotes, spaces, a semicolon and $( ) mean something to a shell; the removal has to take the
    // name literally.
    root.write("/nand2/System/.ALBUMIMG/it's $(x); a;b", "x");
    ASSERT_EQ(::symlink(root.host("/outside").c_str(), root.host("/nand2/System/.ALBUMIMG/link").c_str()), 0);
    // No tag folder yet: the album images go with it.
    ASSERT_EQ(tdb_check_directory(), 0);
    EXPECT_TRUE(root.exists("/nand2/System/.TAGDB"));
    // The image folder is there again, but empty of what it held.
    EXPECT_TRUE(root.exists("/nand2/System/.ALBUMIMG"));
    EXPECT_FALSE(root.exists("/nand2/System/.ALBUMIMG/sub"));
    EXPECT_FALSE(root.exists("/nand2/System/.ALBUMIMG/link"));
    EXPECT_EQ(root.read("/outside/precious"), "keep");
    // A folder that does not exist counts as removed, so callers need not look first.
    EXPECT_EQ(tdb_rmdir("/nand2/System/missing"), 0);
}

TEST_F(TagDbTest, GroupsAreMadeAndDroppedByMask)
{
    ASSERT_EQ(tdb_open(), 1);
    ASSERT_EQ(tag_db_fill(sample_tag_fill()), 1);
    // sqlite_master lists the permanent objects; temporary tables are in sqlite_temp_master and do
    // not enter these counts.
    auto objects = [&](const char* type) {
        return count((std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = '") + type + "';").c_str());
    };
    // Eight data tables and five ordered lists.
    EXPECT_EQ(objects("table"), 13);
    EXPECT_EQ(objects("index"), 3);
    ASSERT_EQ(tdb_db_create_schema(TDB_SCHEMA_SCAN_INDEX), 1);
    // The 3 lasting indexes and the 5 used for scanning.
    EXPECT_EQ(objects("index"), 8);
    // The temporary lists made from the list tables go with them.
    ASSERT_EQ(tdb_taglist_create_table(TDB_TAGLIST_SONG, 1, -1, -1, -1, -1), 1);
    tdb_search_info found{};
    ASSERT_EQ(tdb_search_find("a", &found), 1);
    EXPECT_EQ(tdb_db_drop_schema(TDB_SCHEMA_SCAN_INDEX | TDB_SCHEMA_LIST), 0);
    EXPECT_EQ(objects("index"), 3);
    // 13 less the five lists leaves the eight data tables.
    EXPECT_EQ(objects("table"), 8);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_temp_master WHERE name IN ('tag_list', 'search_result');"), 0);
    // The state in memory has to be reset together with the tables, or later calls would query a
    // list that no longer exists.
    EXPECT_EQ(gTDBDATA.tag_list.valid, 0);
    EXPECT_EQ(gTDBDATA.search.text, nullptr);
    EXPECT_EQ(tdb_db_drop_schema(TDB_SCHEMA_SUB), 0);
    // This group holds the three remaining indexes and the album trigger.
    EXPECT_EQ(objects("index") + objects("trigger"), 0);
    EXPECT_EQ(tdb_db_drop_schema(TDB_SCHEMA_DATA), 0);
    EXPECT_EQ(objects("table"), 0);
    // The first failing statement is reported and ends the creation: the
    // "my favorite" row cannot go into a view.
    ASSERT_EQ(sqlite3_exec(gTDB, "CREATE VIEW favorite_group AS SELECT 1;", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string out = captured_stdout([] { EXPECT_EQ(tdb_db_create_schema(TDB_SCHEMA_DATA), -1); });
    EXPECT_EQ(out, "[TDB] tdb_db_create_schema: cannot modify favorite_group because it is a view (1)\n");
    // The six tables made before favorite_group stay: a failed creation is not rolled back, and
    // what follows the failing statement is not made.
    EXPECT_EQ(objects("table"), 6);
}

TEST_F(TagDbTest, HelpersTrimNameCodePagesAndCountTime)
{
    // Only spaces are trimmed, so a leading tab stays, and a string of nothing but spaces gives
    // null instead of an empty string.
    struct TrimCase {
        const char* in;
        const char* out;
    } trims[] = {{"  word  ", "word"}, {"a b", "a b"}, {"   ", nullptr}, {"\tx ", "\tx"}};
    for (const TrimCase& c : trims) {
        // The trim works inside the caller's buffer, so the literal is copied to writable memory
        // first.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        const char* got = tdb_trim(buf);
        if (c.out == nullptr)
            EXPECT_EQ(got, nullptr) << c.in;
        else
            EXPECT_STREQ(got, c.out) << c.in;
    }
    char empty[1] = "";
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(tdb_trim(empty), nullptr); }), "[TDB] 0041:tdb_trim: '*str' is null.\n");
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(tdb_trim(nullptr), nullptr); }), "[TDB] 0040:tdb_trim: 'str' is null.\n");

    // The position is the language number, so the order of this table is part of the check:
    // language 8 gives 932 and language 11 gives 936.
    const int expected[19] = {1252, 949, 1250, 1252, 1252, 1252, 1250, 1252, 932, 1250,
                              1251, 936, 950,  1252, 1252, 874,  1255, 1256, 949};
    for (int language = 0; language < 19; ++language)
        EXPECT_EQ(tdb_codepage_of_language(language), expected[language]) << language;
    EXPECT_STREQ(tdb_codepage_name(874), "CP874");
    EXPECT_STREQ(tdb_codepage_name(1256), "CP1256");
    // A number that the function does not know, such as 437, falls back to CP949.
    EXPECT_STREQ(tdb_codepage_name(437), "CP949");
    EXPECT_STREQ(tdb_get_string(0), "앨범");
    EXPECT_STREQ(tdb_get_string(5), "장르");
    // Index 6 is a gap between valid strings, so a null here does not mark the end of the table.
    EXPECT_EQ(tdb_get_string(6), nullptr);
    EXPECT_STREQ(tdb_get_string(7), "Unknown");

    root.write("/nand2/x.bin", std::string(1234, 'x'));
    EXPECT_EQ(tdb_get_file_size("/nand2/x.bin"), 1234);
    // A missing file gives -1, which keeps it apart from an empty one.
    EXPECT_EQ(tdb_get_file_size("/nand2/none"), -1);
    // Milliseconds: 20 of them on the monotonic clock move the count by 20.
    const int t0 = tdb_get_tick_cnt();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20))
        std::this_thread::yield();
    EXPECT_GE(static_cast<unsigned>(tdb_get_tick_cnt() - t0), 20u);
}
