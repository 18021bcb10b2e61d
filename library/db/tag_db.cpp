// Tag database: schema, versions, files and the helpers of every tag module.
#include "library/db/tag_db.h"

#include "library/db/db.h"
#include "library/db/tag_db_internal.h"
#include "library/metadata/mdp_metadata.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/settings/setting.h"
#include "text/screen/ui_string.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// State shared by every step here: the unpacked version word, the words of tagdb.cfg, the rescan,
// list_rebuild and dirty flags, and the long-lived statements. tdb_open zeroes it; the load and
// the version checks then fill in what has to be rescanned or rebuilt, and tdb_db_save reads it
// back when writing tagdb.cfg.
tdb_data gTDBDATA;
// A plain alias of the owning pointer below, null while no database is open. Assign it only
// through set_connection; closing it directly would leave the owner holding a dead handle.
sqlite3* gTDB = nullptr;

// These are device paths. Each one goes through kq_device_path before it reaches a system call or
// SQLite, so passing one straight to open or stat would look in the wrong place.
const char* const TDB_TAGDB_DIR = "/nand2/System/.TAGDB/";
const char* const TDB_TAGDB_FILE = "/nand2/System/.TAGDB/tag.db";
const char* const TDB_TAGDB_CFG_FILE = "/nand2/System/.TAGDB/tagdb.cfg";
const char* const TDB_RESUME_FILE = "/nand2/System/.TAGDB/resume.dat";
const char* const TDB_ALBUMIMG_DIR = "/nand2/System/.ALBUMIMG/";

namespace {

// The parent of both folders. mkdir creates one level at a time, so tdb_check_directory has to
// make this one first.
const char* const kSystemDir = "/nand2/System/";
// The save writes here and renames it over tag.db once it is complete.
const char* const kTagDbNewFile = "/nand2/System/.TAGDB/tag.db.new";

// The query field is not used for lookup, which goes by array position; it is there so that
// rows_in_query_order can compare each position with its enum value.
struct kept_query_row {
    tdb_kept_query query;
    const char* sql;
};

// The kept queries, read by the row, count and favourite modules; the tables
// they read exist from the open on.
constexpr kept_query_row kKeptQueries[] = {
    {TDB_KEPT_AUDIO_ID_BY_FILE_DB_ID, "SELECT audio_id FROM audio WHERE memory_db_id = ?;"},
    {TDB_KEPT_ALBUM_ID_BY_FILE_DB_ID, "SELECT album_id FROM audio WHERE memory_db_id = ?;"},
    {TDB_KEPT_FILE_DB_ID_BY_AUDIO_ID, "SELECT memory_db_id FROM audio WHERE audio_id = ?;"},
    {TDB_KEPT_FILE_DB_ID_BY_DIR_ID, "SELECT memory_db_id FROM directory WHERE dir_id = ?;"},
    {TDB_KEPT_PICTURE_ROW_CNT, "SELECT COUNT(*) FROM album_art WHERE audio_id = ?;"},
    {TDB_KEPT_GROUP_EXISTS, "SELECT 1 FROM favorite_group WHERE group_id = ?;"},
    // A group's 0-based place in name order.
    {TDB_KEPT_GROUP_INDEX,
     "SELECT COUNT(*) FROM favorite_group WHERE group_name < (SELECT group_name FROM favorite_group WHERE group_id = "
     "?1) OR (group_name = (SELECT group_name FROM favorite_group WHERE group_id = ?1) AND group_id < ?1);"},
    {TDB_KEPT_GROUP_CNT, "SELECT COUNT(*) FROM favorite_group;"},
    {TDB_KEPT_SONG_CNT, "SELECT COUNT(*) FROM favorite_song WHERE group_id = ?;"},
    {TDB_KEPT_SONG_CNT_BY_FILE_DB_ID,
     "SELECT COUNT(*) FROM favorite_song f, audio a WHERE a.memory_db_id = ? AND f.audio_id = a.audio_id;"},
    {TDB_KEPT_MAX_SONG_ORDER_NUMBER, "SELECT COALESCE(MAX(order_number), 0) FROM favorite_song WHERE group_id = ?;"},
};

// Runs at compile time. It matters because tdb_kept_query_int uses the enum value as the index
// into both kKeptQueries and kept_statements, so a swapped row would silently answer a different
// question, and a missing one would read past the table.
constexpr bool rows_in_query_order()
{
    int n = 0;
    for (const kept_query_row& row : kKeptQueries)
        if (row.query != n++)
            return false;
    // Catches rows missing at the end, which the loop alone would accept.
    return n == TDB_KEPT_QUERIES;
}
static_assert(rows_in_query_order(), "one row per kept query, in the enum's order");

// The kept queries' statements on the open connection, null until their first
// use. Under gTDB's contract: one thread at a time.
sqlite3_stmt* kept_statements[TDB_KEPT_QUERIES];

// Closes the in-memory connection. Its kept statements go first: with one
// left, sqlite3_close fails (SQLITE_BUSY) and the connection stays open.
struct tag_db_closer {
    // unique_ptr calls this only for a non-null handle. Statements that were never prepared are
    // null, and sqlite3_finalize ignores those. Each slot is set back to null so that the next
    // connection prepares its own statement instead of stepping one of a closed database.
    void operator()(sqlite3* db) const
    {
        for (sqlite3_stmt*& stmt : kept_statements) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
        sqlite3_close(db);
    }
};

// Owns the in-memory connection; gTDB is its plain alias for the other
// modules. Every close and every replacement of it passes through here.
std::unique_ptr<sqlite3, tag_db_closer> connection;

// While a build runs, the tag database is the build thread's alone.
void assert_tag_db_owner()
{
    // Passes when no build is running, or when the caller is the build thread itself. Being an
    // assert, it checks nothing in a build with NDEBUG.
    assert((DB_get_DB_thread_state() == 0 || DB_is_build_thread()) && "the tag database is used beside a build");
}

// Closes the previous connection, if there is one, and takes ownership of the new one; null just
// closes. Only the kept statements are finalized on the way, so the statements in gTDBDATA must
// already have been released with tdb_db_free_stmt, or the old connection stays open.
void set_connection(sqlite3* db)
{
    connection.reset(db);
    gTDB = db;
}

// One step of building the schema. The group is tested against a mask, so one call can create
// several groups. Every statement can be run again on a database that already has the object,
// through IF NOT EXISTS or INSERT OR IGNORE.
struct schema_statement {
    int group;
    const char* sql;
    // Set only for the five tables derived from audio. tdb_db_remake_list_tables and
    // tdb_db_list_table_sql find their rows by it, so a new list table without it would never be
    // remade.
    const char* list_table = nullptr;  // the list table it makes
};

// In the order the groups' statements are created.
constexpr schema_statement kCreateSchema[] = {
    {TDB_SCHEMA_DATA,
     "CREATE TABLE IF NOT EXISTS directory (dir_id INTEGER PRIMARY KEY, dir_name TEXT NOT NULL COLLATE NOCASE, "
     "parent_dir_id INTEGER NOT NULL, storage_type INTEGER NOT NULL, check_flag INTEGER, memory_db_id INTEGER);"},
    {TDB_SCHEMA_SCAN_INDEX,
     "CREATE INDEX IF NOT EXISTS index_directory_finddir ON directory (parent_dir_id, storage_type, dir_name COLLATE "
     "NOCASE);"},
    {TDB_SCHEMA_DATA,
     "CREATE TABLE IF NOT EXISTS audio (audio_id INTEGER PRIMARY KEY, artist_id INTEGER, album_id INTEGER, "
     "album_art_cnt INTEGER, genre_id INTEGER, track INTEGER, audio_title TEXT COLLATE NOCASE, storage_type INTEGER "
     "NOT NULL, file_size INTEGER, file_name TEXT NOT NULL COLLATE NOCASE, date_modified INTEGER, parent_dir_id "
     "INTEGER NOT NULL, memory_db_id INTEGER NOT NULL, check_flag INTEGER, picture_is_encoded INTEGER, disc INTEGER, "
     "date_added INTEGER);"},
    {TDB_SCHEMA_SUB, "CREATE INDEX IF NOT EXISTS index_audio_memorydbid ON audio (memory_db_id);"},
    {TDB_SCHEMA_SCAN_INDEX,
     "CREATE INDEX IF NOT EXISTS index_audio_findfile ON audio (parent_dir_id, storage_type, file_name COLLATE "
     "NOCASE);"},
    {TDB_SCHEMA_LIST,
     "CREATE TABLE IF NOT EXISTS audio_list_ordered_by_title AS SELECT storage_type, genre_id, artist_id, audio_id, "
     "memory_db_id FROM audio ORDER BY audio_title, audio_id;", "audio_list_ordered_by_title"},
    {TDB_SCHEMA_LIST,
     "CREATE TABLE IF NOT EXISTS audio_list_ordered_by_track AS SELECT storage_type, genre_id, artist_id, album_id, "
     "audio_id, memory_db_id FROM audio ORDER BY disc, track, audio_title, audio_id;", "audio_list_ordered_by_track"},
    {TDB_SCHEMA_DATA,
     "CREATE TABLE IF NOT EXISTS album (album_id INTEGER PRIMARY KEY, album_art INTEGER, album_name TEXT NOT NULL "
     "COLLATE NOCASE);"},
    {TDB_SCHEMA_SUB,
     "CREATE TRIGGER IF NOT EXISTS trigger_album_delete AFTER DELETE ON album BEGIN SELECT "
     "DELETE_ALBUMART_FILE(old.album_id); END;"},
    {TDB_SCHEMA_SCAN_INDEX, "CREATE INDEX IF NOT EXISTS index_album_albumname ON album (album_name COLLATE NOCASE);"},
    // The name orders break ties by id, so that two albums (artists, genres)
    // of one name never interleave (a position counts the items before an
    // item's first row), and then by the other columns, so that a rebuild
    // gives the same rows in the same order.
    {TDB_SCHEMA_LIST,
     "CREATE TABLE IF NOT EXISTS album_list AS SELECT DISTINCT t.storage_type, t.genre_id, t.artist_id, t.album_id "
     "FROM audio_list_ordered_by_track t, album a WHERE t.album_id = a.album_id ORDER BY a.album_name, a.album_id, t.storage_type, t.genre_id, t.artist_id;", "album_list"},
    {TDB_SCHEMA_DATA,
     "CREATE TABLE IF NOT EXISTS album_art (audio_id INTEGER, album_art_file_offset INTEGER, album_art_image_format "
     "INTEGER, album_art_image_size INTEGER);"},
    {TDB_SCHEMA_SUB, "CREATE INDEX IF NOT EXISTS index_albumart_audioid ON album_art (audio_id);"},
    {TDB_SCHEMA_DATA,
     "CREATE TABLE IF NOT EXISTS artist (artist_id INTEGER PRIMARY KEY, artist_name TEXT NOT NULL COLLATE NOCASE);"},
    {TDB_SCHEMA_SCAN_INDEX,
     "CREATE INDEX IF NOT EXISTS index_artist_artistname ON artist (artist_name COLLATE NOCASE);"},
    {TDB_SCHEMA_LIST,
     "CREATE TABLE IF NOT EXISTS artist_list AS SELECT DISTINCT l.storage_type, l.genre_id, l.artist_id FROM "
     "album_list l, artist a WHERE l.artist_id = a.artist_id ORDER BY a.artist_name, a.artist_id, l.storage_type, l.genre_id;", "artist_list"},
    {TDB_SCHEMA_DATA,
     "CREATE TABLE IF NOT EXISTS genre (genre_id INTEGER PRIMARY KEY, genre_name TEXT NOT NULL COLLATE NOCASE);"},
    {TDB_SCHEMA_SCAN_INDEX, "CREATE INDEX IF NOT EXISTS index_genre_genrename ON genre (genre_name COLLATE NOCASE);"},
    {TDB_SCHEMA_LIST,
     "CREATE TABLE IF NOT EXISTS genre_list AS SELECT DISTINCT l.storage_type, l.genre_id FROM artist_list l, genre "
     "g WHERE l.genre_id = g.genre_id ORDER BY g.genre_name, g.genre_id, l.storage_type;", "genre_list"},
    {TDB_SCHEMA_DATA,
     "CREATE TABLE IF NOT EXISTS favorite_group (group_id INTEGER PRIMARY KEY, group_name TEXT NOT NULL COLLATE "
     "NOCASE);"},
    {TDB_SCHEMA_DATA, "INSERT OR IGNORE INTO favorite_group (group_id, group_name) VALUES (1, 'my favorite');"},
    {TDB_SCHEMA_DATA,
     "CREATE TABLE IF NOT EXISTS favorite_song (song_id INTEGER PRIMARY KEY, order_number INTEGER NOT NULL, "
     "group_id INTEGER NOT NULL, audio_id INTEGER NOT NULL);"},
    {TDB_SCHEMA_SUB,
     "CREATE INDEX IF NOT EXISTS index_favoritesong_order ON favorite_song (group_id, order_number);"},
};

// What a DROP statement needs: the kind of object and its name. The row inserted into
// favorite_group has no entry, because it goes away with its table.
struct schema_object {
    int group;
    const char* kind;
    const char* name;
};

// Indexes and the trigger come before the tables they belong to. An object added to kCreateSchema
// needs a row here too, otherwise a rebuild would keep the old one and IF NOT EXISTS would skip
// the new definition.
constexpr schema_object kDropSchema[] = {
    {TDB_SCHEMA_SCAN_INDEX, "INDEX", "index_artist_artistname"},
    {TDB_SCHEMA_SCAN_INDEX, "INDEX", "index_genre_genrename"},
    {TDB_SCHEMA_SCAN_INDEX, "INDEX", "index_album_albumname"},
    {TDB_SCHEMA_SCAN_INDEX, "INDEX", "index_audio_findfile"},
    {TDB_SCHEMA_SCAN_INDEX, "INDEX", "index_directory_finddir"},
    {TDB_SCHEMA_SUB, "INDEX", "index_albumart_audioid"},
    {TDB_SCHEMA_SUB, "INDEX", "index_audio_memorydbid"},
    {TDB_SCHEMA_SUB, "INDEX", "index_favoritesong_order"},
    {TDB_SCHEMA_SUB, "TRIGGER", "trigger_album_delete"},
    {TDB_SCHEMA_LIST, "TABLE", "audio_list_ordered_by_title"},
    {TDB_SCHEMA_LIST, "TABLE", "audio_list_ordered_by_track"},
    {TDB_SCHEMA_LIST, "TABLE", "artist_list"},
    {TDB_SCHEMA_LIST, "TABLE", "album_list"},
    {TDB_SCHEMA_LIST, "TABLE", "genre_list"},
    {TDB_SCHEMA_DATA, "TABLE", "favorite_song"},
    {TDB_SCHEMA_DATA, "TABLE", "favorite_group"},
    {TDB_SCHEMA_DATA, "TABLE", "album_art"},
    {TDB_SCHEMA_DATA, "TABLE", "audio"},
    {TDB_SCHEMA_DATA, "TABLE", "artist"},
    {TDB_SCHEMA_DATA, "TABLE", "album"},
    {TDB_SCHEMA_DATA, "TABLE", "genre"},
    {TDB_SCHEMA_DATA, "TABLE", "directory"},
};
// Counts by group: 5 scan indexes, 4 sub objects, 5 list tables and 8 data tables, 22 in all. It
// catches a changed number of rows, not a wrong name.
static_assert(sizeof(kDropSchema) / sizeof(kDropSchema[0]) == 5 + 4 + 5 + 8, "every schema object once");

// Display language -> ANSI code page, in the order of the languages.
constexpr int kLanguageCodepage[] = {
    1252,  // 0
    949,   // 1
    1250,  // 2
    1252,  // 3
    1252,  // 4
    1252,  // 5
    1250,  // 6
    1252,  // 7
    932,   // 8
    1250,  // 9
    1251,  // 10
    936,   // 11
    950,   // 12
    1252,  // 13
    1252,  // 14
    874,   // 15
    1255,  // 16
    1256,  // 17
    949,   // 18
};

// Pairs a code page number with its name. Each number used in kLanguageCodepage has a row in the
// table below; one without a row would come out of tdb_codepage_name as CP949.
struct codepage_name {
    int codepage;
    const char* name;
};

constexpr codepage_name kCodepageNames[] = {
    {1252, "CP1252"}, {1250, "CP1250"}, {932, "CP932"},   {1251, "CP1251"}, {936, "CP936"},
    {950, "CP950"},   {874, "CP874"},   {1255, "CP1255"}, {1256, "CP1256"}, {949, "CP949"},
};

// The version word packs several versions, six bits each, lowest first: 0 data tables, 1 sub
// objects, 2 list tables, 3 metadata. For 0x84, field 0 is 4 and field 1 is 0x84 >> 6 = 2. A
// single version can therefore not go beyond 63.
constexpr uint32_t field(uint32_t version, int n) { return (version >> (6 * n)) & 0x3F; }

// Replaces one six-bit field and keeps the others, so that an upgrade of one part leaves the
// remaining checks their own loaded versions. Setting field 0 of 0x82 to 3 gives 0x83, with field
// 1 still 2.
void set_field(uint32_t& version, int n, uint32_t value)
{
    version = (version & ~(0x3Fu << (6 * n))) | (value & 0x3F) << (6 * n);
}

// Removes the cached album images; the folder stays, for the cache to write into.
void empty_albumimg_dir()
{
    // This removes the folder itself along with its content, which is why it has to be made again
    // right after.
    tdb_rmdir(TDB_ALBUMIMG_DIR);
    ::mkdir(kq_device_path(TDB_ALBUMIMG_DIR).c_str(), 0755);
}

void remove_device_file(const char* device_path) { ::unlink(kq_device_path(device_path).c_str()); }

// False also when the path is a plain file or cannot be examined, not just when it is absent.
bool device_dir_exists(const char* device_path)
{
    struct stat st;
    return ::stat(kq_device_path(device_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs SQL whose failure is reported and otherwise ignored.
void exec_reported(sqlite3* db, const char* function, const char* sql)
{
    // The message has to be taken from the connection at once, since the next SQLite call on it
    // replaces the error.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        tdb_note_sqlite(function, db);
}

// Without a rollback journal a failed write cannot be undone on that connection. The save can live
// with this because it writes a separate new file and deletes it on failure. The second setting
// keeps temporary tables in memory.
constexpr const char* kConnectionPragmas = "PRAGMA journal_mode = OFF; PRAGMA temp_store = 2;";

// fsync of a host path (a file or a folder); false when it cannot be opened or synced.
bool fsync_path(const std::string& host_path, int flags)
{
    // The flags let the caller add O_DIRECTORY for a folder. Syncing a folder is what makes a
    // rename inside it survive a power cut; syncing the file covers only its content.
    const int fd = ::open(host_path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// SQLite hands back a null handle when it could not even allocate the connection, hence the fixed
// text for null.
std::string sqlite_message(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

// The first row of "PRAGMA quick_check", "ok" for a sound database.
std::string quick_check(sqlite3* db)
{
    std::string result = "no answer";
    // The argument 1 stops the check at the first problem, as one is enough to reject the file.
    // The statement is finalized on return, so it does not keep the connection busy when the
    // caller replaces it.
    sqlite_stmt stmt = tdb_prepare(db, "PRAGMA quick_check(1);");
    if (stmt == nullptr)
        return sqlite_message(db);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
        result = text != nullptr ? reinterpret_cast<const char*>(text) : "null";
    } else {
        result = sqlite_message(db);
    }
    return result;
}

// Copies tag.db into the fresh in-memory database. A damaged file leaves it
// empty, so that the version check rebuilds and both storages are rescanned;
// tag.db itself is left for the next good save to replace.
void load_tag_db_file()
{
    const std::string host = kq_device_path(TDB_TAGDB_FILE);
    struct stat st;
    // No file is the normal state of a first start: the empty in-memory database stays, its
    // version reads as 0, and the version check then creates the tables.
    if (::stat(host.c_str(), &st) != 0) {
        gTDBDATA.rescan_flags = TDB_RESCAN_INTERNAL | TDB_RESCAN_SD;
        return;
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(host.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // The handle gets its owner before rc is looked at, because sqlite3_open_v2 can return a
    // handle that needs closing even when it fails.
    std::unique_ptr<sqlite3, sqlite_closer> file(raw);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "[TDB] %s: cannot be opened (%s): its tags and favourites are not loaded\n", TDB_TAGDB_FILE,
                     sqlite_message(file.get()).c_str());
        gTDBDATA.rescan_flags = TDB_RESCAN_INTERNAL | TDB_RESCAN_SD;
        return;
    }
    std::string fault;
    // Opening does not yet read the content, so a file that is no database, or a broken one, shows
    // up here or in the check after it. Errors of a backup are recorded on the destination
    // connection, so the text is taken from gTDB.
    if (tdb_db_backup(file.get(), gTDB) != 1) {
        fault = sqlite_message(gTDB);
    } else {
        // The check runs on the copy in memory, so that what is judged is exactly what will be
        // used.
        const std::string check = quick_check(gTDB);
        if (check != "ok")
            fault = check;
    }
    // One line: the check's answer may hold several.
    for (char& c : fault)
        if (c == '\n')
            c = ' ';
    if (fault.empty())
        return;
    std::fprintf(stderr, "[TDB] %s is damaged (%s): its tags, favourites and stamps are lost and both storages are "
                 "rescanned\n", TDB_TAGDB_FILE, fault.c_str());
    // A failed or damaged copy may already have put pages into the in-memory database, so it is
    // thrown away whole and not repaired.
    sqlite3* fresh = nullptr;
    if (sqlite3_open_v2(":memory:", &fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(fresh);
        // With no fresh database either, gTDB becomes null; tdb_db_load sees that and reports the
        // failure to tdb_open.
        fresh = nullptr;
    }
    set_connection(fresh);
    gTDBDATA.rescan_flags = TDB_RESCAN_INTERNAL | TDB_RESCAN_SD;
}

// Reads the words of tagdb.cfg; the stamps only when the loaded database is
// new enough to have been stamped. A cut file leaves the rest 0 (a rescan).
void load_tagdb_cfg()
{
    FILE* raw = std::fopen(kq_device_path(TDB_TAGDB_CFG_FILE).c_str(), "rb");
    if (raw == nullptr)
        return;
    std::unique_ptr<FILE, file_closer> file(raw);
    // Needs gTDBDATA.version, so the user_version must have been read before. With data version 4
    // all four words are read; with 2, or 0 for an empty database, only the first two are, and
    // cfg[2] and cfg[3] keep the 0 that tdb_open gave them.
    const int words = field(gTDBDATA.version, 0) > 2 ? 4 : 2;
    int read = 0;
    for (; read < words; ++read) {
        unsigned char bytes[4];
        if (std::fread(bytes, 1, 4, file.get()) != 4)
            break;
        // The words are stored lowest byte first, whatever the processor's order: bytes 84 10 00
        // 00 give 0x1084. Shifting as unsigned keeps a high top byte from overflowing a signed
        // int. Keep this in step with write_word.
        gTDBDATA.cfg[read] = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                                  static_cast<uint32_t>(bytes[2]) << 16 |
                                                  static_cast<uint32_t>(bytes[3]) << 24);
    }
    if (read < words)
        std::fprintf(stderr, "[TDB] %s is cut (%d of %d words): its storages count as not scanned and are rescanned\n",
                     TDB_TAGDB_CFG_FILE, read, words);
}

// The counterpart of the reading in load_tagdb_cfg. A short write counts as a failure and is not
// continued.
bool write_word(int fd, int32_t word)
{
    const uint32_t u = static_cast<uint32_t>(word);
    const unsigned char bytes[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                    static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    return ::write(fd, bytes, 4) == 4;
}

// tagdb.cfg in place, one write per word. A storage whose rescan is still
// owed is stamped 0, so that a half-scanned storage is scanned again.
bool save_tagdb_cfg()
{
    // Opened without truncation and overwritten from the start, always with the full four words.
    // O_SYNC makes each write wait for the storage; if power fails in between, the loader copes
    // with a short file.
    const int fd = ::open(kq_device_path(TDB_TAGDB_CFG_FILE).c_str(), O_WRONLY | O_CREAT | O_SYNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        tdb_note_null(1001, "tdb_db_save", "fd");
        return false;
    }
    // cfg[2] and cfg[3] are the scan stamps of the internal storage and the card.
    // tdb_db_check_version compares them with TDB_DB_VERSION at the next open. Only the written
    // copy is zeroed; gTDBDATA.cfg itself stays as it is.
    const int32_t words[4] = {
        gTDBDATA.cfg[0], gTDBDATA.cfg[1],
        (gTDBDATA.rescan_flags & TDB_RESCAN_INTERNAL) != 0 ? 0 : gTDBDATA.cfg[2],
        (gTDBDATA.rescan_flags & TDB_RESCAN_SD) != 0 ? 0 : gTDBDATA.cfg[3],
    };
    // write_word stands on the left of the && below so that the remaining words are still written
    // after one has failed.
    bool all = true;
    for (int32_t word : words)
        all = write_word(fd, word) && all;
    ::close(fd);
    return all;
}

// The in-memory database into tag.db.new, synced, renamed over tag.db.
bool write_tag_db_file()
{
    // A leftover under this name is deleted first, so that the copy starts from a new file and not
    // from the pages of an interrupted save.
    const std::string fresh = kq_device_path(kTagDbNewFile);
    ::unlink(fresh.c_str());
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(fresh.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, sqlite_closer> file(raw);
    if (rc != SQLITE_OK) {
        tdb_note_sqlite("tdb_db_save", file.get());
        file.reset();
        ::unlink(fresh.c_str());
        return false;
    }
    // Set before the copy, so that no journal file appears beside tag.db.new.
    exec_reported(file.get(), "tdb_db_save", kConnectionPragmas);
    bool copied = tdb_db_backup(gTDB, file.get()) == 1;
    if (!copied)
        tdb_note_sqlite("tdb_db_save", file.get());
    // Closed by hand, through release, because the result counts: the file must be completely
    // written and closed before it is synced and renamed.
    if (sqlite3_close(file.release()) != SQLITE_OK)
        copied = false;
    // The content has to be on the storage before the rename. In the other order, a power cut
    // could leave the name tag.db on a file with incomplete data.
    if (copied && !fsync_path(fresh, O_RDONLY))
        copied = false;
    // rename replaces the target in one step within a folder, so a reader finds either the old
    // tag.db or the new one, whole.
    if (copied && ::rename(fresh.c_str(), kq_device_path(TDB_TAGDB_FILE).c_str()) != 0)
        copied = false;
    if (!copied) {
        ::unlink(fresh.c_str());
        return false;
    }
    // Makes the rename itself durable. Its result is not used, since the new tag.db is already in
    // place by now.
    fsync_path(kq_device_path(TDB_TAGDB_DIR), O_RDONLY | O_DIRECTORY);
    return true;
}

// The SQL function behind trigger_album_delete: for each deleted album row it removes that album's
// cached image. Album 12 gives AB_12.AB1 in the image folder. The result is 1 when a file was
// removed and 0 otherwise, so an album without an image is no SQL error.
void delete_albumart_file(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 1) {
        sqlite3_result_int(context, 0);
        return;
    }
    // The folder takes 24 characters, the prefix 3, a 32-bit number at most 11 and the ending 4:
    // 42 plus the terminator, which fits.
    char name[64];
    std::snprintf(name, sizeof(name), "%sAB_%d.AB1", TDB_ALBUMIMG_DIR, sqlite3_value_int(argv[0]));
    sqlite3_result_int(context, ::unlink(kq_device_path(name).c_str()) == 0 ? 1 : 0);
}

// Called by nftw for each entry. remove handles files and empty folders alike, and a non-zero
// result ends the walk, so tdb_rmdir stops at the first entry it cannot delete.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path) == 0 ? 0 : -1; }

}  // namespace

// A null handle is reported as out of memory, the case in which sqlite3_open_v2 gives none. Call
// it directly after the failed call, before another one on the same connection overwrites the
// error.
void tdb_note_sqlite(const char* function, sqlite3* db)
{
    kq_tdb_note(function, sqlite_message(db).c_str(), db != nullptr ? sqlite3_errcode(db) : SQLITE_NOMEM);
}

// The check number tells apart the places that report the same name: 30 from tdb_db_save prints as
// 0030. The flush gets the line out even if the program stops soon after.
void tdb_note_null(int check, const char* function, const char* what)
{
    std::fprintf(stdout, "[TDB] %04d:%s: '%s' is null.\n", check, function, what);
    std::fflush(stdout);
}

// Returns null for a null database or for SQL that does not compile, and reports neither; callers
// do that with their own function name. The statement finalizes itself, and must be gone before
// its connection is closed.
sqlite_stmt tdb_prepare(sqlite3* db, const char* sql)
{
    assert_tag_db_owner();
    sqlite3_stmt* stmt = nullptr;
    if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return sqlite_stmt(stmt);
}

// Guards entry points that may be called while the database is closed; the check number and the
// function name show in the log which one it was.
bool tdb_have_db(int check, const char* function)
{
    if (gTDB != nullptr)
        return true;
    tdb_note_null(check, function, "gTDB");
    return false;
}

// Returns 1 with the first column in *out, 0 when there is no row, and -1 on an error; *out is
// untouched unless the result is 1. The statement is prepared at the first use on a connection and
// kept until that connection closes, which saves compiling the SQL on every call.
int tdb_kept_query_int(const char* function, tdb_kept_query query, int bound, int* out)
{
    assert_tag_db_owner();
    const int n = static_cast<int>(query);
    if (n < 0 || n >= TDB_KEPT_QUERIES || gTDB == nullptr)
        return -1;
    // A reference, so that the statement prepared below lands in the slot where the next call and
    // tag_db_closer find it.
    sqlite3_stmt*& stmt = kept_statements[n];
    if (stmt == nullptr && sqlite3_prepare_v2(gTDB, kKeptQueries[n].sql, -1, &stmt, nullptr) != SQLITE_OK) {
        tdb_note_sqlite(function, gTDB);
        sqlite3_finalize(stmt);
        stmt = nullptr;
        return -1;
    }
    // The group count takes no parameter, so bound is ignored there. The group index names ?1
    // three times, which SQLite counts as a single parameter, so one bind serves all three.
    if (sqlite3_bind_parameter_count(stmt) > 0)
        sqlite3_bind_int(stmt, 1, bound);
    const int result = tdb_step(function, stmt);
    if (result == 1)
        *out = sqlite3_column_int(stmt, 0);
    // A statement left stepping would hold its read open: drops, VACUUM and
    // the backup of a save would fail, and the close would find it busy.
    sqlite3_reset(stmt);
    // A reset keeps the bound values, so they are cleared separately. The reset is also what
    // allows the next call to bind, since SQLite refuses that on a statement still stepping.
    sqlite3_clear_bindings(stmt);
    return result;
}

// For callers that need no difference between no row, an error and a closed database: all three
// give -1. The counting queries always yield a row, so for them -1 means a failure.
int tdb_kept_value(int check, const char* function, tdb_kept_query query, int bound)
{
    if (!tdb_have_db(check, function))
        return -1;
    int value = -1;
    return tdb_kept_query_int(function, query, bound, &value) == 1 ? value : -1;
}

// Binds the integers to the parameters in order, starting at 1 as SQLite numbers them. Parameters
// beyond the list stay NULL, and a comparison with NULL matches no row.
sqlite_stmt tdb_prepare_bound(const char* function, const std::string& sql, std::initializer_list<int> ints)
{
    sqlite_stmt stmt = tdb_prepare(gTDB, sql.c_str());
    if (stmt == nullptr) {
        tdb_note_sqlite(function, gTDB);
        return nullptr;
    }
    const int parameters = sqlite3_bind_parameter_count(stmt.get());
    int n = 1;
    for (int v : ints) {
        // Surplus values are dropped, so a caller can pass the same list to SQL texts that use
        // fewer of them.
        if (n > parameters)
            break;
        sqlite3_bind_int(stmt.get(), n++, v);
    }
    return stmt;
}

// Turns SQLite's result into 1 for a row, 0 for the end and -1 for an error. The error text is
// read from gTDB, so the statement has to belong to that connection.
int tdb_step(const char* function, sqlite3_stmt* stmt)
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return 1;
    if (rc == SQLITE_DONE)
        return 0;
    tdb_note_sqlite(function, gTDB);
    return -1;
}

// For statements that give no rows: the first step must finish the work, so SQL that returns a row
// counts as failed. Returns 1 or -1.
int tdb_run(const char* function, const std::string& sql, std::initializer_list<int> ints)
{
    sqlite_stmt stmt = tdb_prepare_bound(function, sql, ints);
    if (stmt == nullptr)
        return -1;
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
        tdb_note_sqlite(function, gTDB);
        return -1;
    }
    return 1;
}

// One-off counterpart of tdb_kept_query_int: it compiles the SQL on each call and reads the first
// column of the first row. The results are the same 1, 0 and -1, and *out changes only for 1.
int tdb_query_int(const char* function, const std::string& sql, std::initializer_list<int> ints, int* out)
{
    sqlite_stmt stmt = tdb_prepare_bound(function, sql, ints);
    if (stmt == nullptr)
        return -1;
    const int got = tdb_step(function, stmt.get());
    if (got == 1)
        *out = sqlite3_column_int(stmt.get(), 0);
    return got;
}

// Builds the filter for the list queries; ids of 0 or less mean no filter. With first " WHERE",
// card 1, genre 5, artist 0 and album 7 it gives " WHERE genre_id = 5 AND album_id = 7". With
// nothing to filter the result is empty, without the leading word.
std::string tdb_conditions(const char* first, int card, int genre_id, int artist_id, int album_id)
{
    std::string out;
    auto add = [&](const char* column, int value) {
        // Only the first condition gets the caller's word, so a caller that already has a WHERE
        // can pass " AND" instead.
        out += out.empty() ? first : " AND";
        out += " ";
        out += column;
        out += " = " + std::to_string(value);
    };
    // Card 0 limits the rows to the internal storage; any other value adds no storage condition,
    // so the rows of both storages match.
    if (card == 0)
        add("storage_type", TDB_STORAGE_INTERNAL);
    if (genre_id > 0)
        add("genre_id", genre_id);
    if (artist_id > 0)
        add("artist_id", artist_id);
    if (album_id > 0)
        add("album_id", album_id);
    return out;
}

int tdb_exec(sqlite3* db, const char* function, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        tdb_note_sqlite(function, db);
        return -1;
    }
    return 1;
}

// Gives the CREATE text of one list table, or null for an unknown or null name. The text lives in
// the constant table, so the caller must not free it.
const char* tdb_db_list_table_sql(const char* table)
{
    for (const schema_statement& s : kCreateSchema)
        if (s.list_table != nullptr && table != nullptr && std::strcmp(s.list_table, table) == 0)
            return s.sql;
    return nullptr;
}

// Drops and refills the list tables from the current audio rows. The order of kCreateSchema is
// essential: album_list reads audio_list_ordered_by_track, artist_list reads album_list, and
// genre_list reads artist_list, so each one must be new before the next is made.
int tdb_db_remake_list_tables(const char* function)
{
    // The long-lived statements may be reading these tables, and SQLite does not drop a table with
    // a read open on the connection.
    tdb_db_free_stmt();
    for (const schema_statement& s : kCreateSchema) {
        if (s.list_table == nullptr)
            continue;
        const std::string drop = std::string("DROP TABLE IF EXISTS ") + s.list_table + ";";
        // Stops at the first failure, which can leave a table dropped and the later ones with
        // their old rows.
        if (tdb_exec(gTDB, function, drop.c_str()) != 1 || tdb_exec(gTDB, function, s.sql) != 1)
            return -1;
    }
    return 1;
}

// Copies the whole main database over the destination, including its user_version, and replaces
// whatever was there. The load uses it from file to memory, the save from memory to file.
int tdb_db_backup(sqlite3* source, sqlite3* destination)
{
    if (source == nullptr) {
        tdb_note_null(1, "tdb_db_backup", "srcDB");
        return -1;
    }
    if (destination == nullptr) {
        tdb_note_null(2, "tdb_db_backup", "destDB");
        return -1;
    }
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (backup == nullptr) {
        tdb_note_null(3, "tdb_db_backup", "backup");
        return -1;
    }
    // -1 copies all pages in a single step, so no change can get in between two portions. The
    // finish after it is needed on failure too, as it releases the backup.
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    return rc == SQLITE_OK || rc == SQLITE_DONE ? 1 : -1;
}

// Creates the objects of the groups in the mask, in table order, so that tables exist before their
// indexes and triggers. It stops at the first failure; what was made before that stays, and
// running it again is harmless.
int tdb_db_create_schema(int group_mask)
{
    for (const schema_statement& s : kCreateSchema) {
        if ((s.group & group_mask) == 0)
            continue;
        if (sqlite3_exec(gTDB, s.sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            tdb_note_sqlite("tdb_db_create_schema", gTDB);
            return -1;
        }
    }
    return 1;
}

int tdb_db_drop_schema(int group_mask)
{
    // Only dropping tables needs this; indexes and triggers alone leave the long-lived statements
    // in place.
    if ((group_mask & (TDB_SCHEMA_LIST | TDB_SCHEMA_DATA)) != 0)
        tdb_db_free_stmt();
    for (const schema_object& o : kDropSchema) {
        if ((o.group & group_mask) == 0)
            continue;
        char sql[128];
        // The longest text, for audio_list_ordered_by_title, is 49 characters, well within the
        // buffer.
        std::snprintf(sql, sizeof(sql), "DROP %s IF EXISTS %s;", o.kind, o.name);
        sqlite3_exec(gTDB, sql, nullptr, nullptr, nullptr);
    }
    // The tag list and search results go together with the list tables, so that they do not
    // outlive the rows they were drawn from.
    if ((group_mask & TDB_SCHEMA_LIST) != 0) {
        tdb_taglist_drop_table();
        tdb_search_drop_result_table();
    }
    return 0;
}

int tdb_db_upgrade_table_version_from_2_to_3()
{
    // A column added this way is NULL in the existing rows, so the rescan requested below is what
    // fills it.
    exec_reported(gTDB, "tdb_db_upgrade_table_version_from_2_to_3", "ALTER TABLE audio ADD COLUMN picture_is_encoded INTEGER;");
    exec_reported(gTDB, "tdb_db_upgrade_table_version_from_2_to_3", "ALTER TABLE audio ADD COLUMN disc INTEGER;");
    gTDBDATA.rescan_flags = TDB_RESCAN_INTERNAL | TDB_RESCAN_SD;
    set_field(gTDBDATA.version, 0, 3);
    return 1;
}

int tdb_db_upgrade_table_version_from_3_to_4()
{
    exec_reported(gTDB, "tdb_db_upgrade_table_version_from_3_to_4", "ALTER TABLE audio ADD COLUMN date_added INTEGER;");
    exec_reported(gTDB, "tdb_db_upgrade_table_version_from_3_to_4", "UPDATE audio SET date_added = date('now');");
    // Drops leftovers in the temp schema; a failure is ignored.
    sqlite3_exec(gTDB, "DROP TABLE IF EXISTS temp.tag_list; DROP TABLE IF EXISTS temp.search_result;", nullptr, nullptr,
                 nullptr);
    gTDBDATA.rescan_flags = TDB_RESCAN_INTERNAL | TDB_RESCAN_SD;
    // Writes only field 0, so that the checks which follow still see the loaded versions of the
    // other parts.
    set_field(gTDBDATA.version, 0, 4);
    return 1;
}

int tdb_db_upgrade_subschema_version_from_1_to_2()
{
    exec_reported(gTDB, "tdb_db_upgrade_subschema_version_from_1_to_2",
                  "CREATE INDEX IF NOT EXISTS index_albumart_audioid ON album_art (audio_id);");
    set_field(gTDBDATA.version, 1, 2);
    return 1;
}

// Brings the data tables to version 4. Version 4 and above is kept as it is, 2 and 3 are upgraded
// with their rows, and 0 or 1 leads to a full rebuild that loses tags and favourites. A loaded 2
// goes through both upgrades in turn.
int tdb_db_check_data_table_version()
{
    const uint32_t data = field(gTDBDATA.version, 0);
    if (data >= 4)
        return 1;
    if (data == 2 || data == 3) {
        if (data == 2)
            tdb_db_upgrade_table_version_from_2_to_3();
        tdb_db_upgrade_table_version_from_3_to_4();
        return 1;
    }
    // No database, or one too old to know: start again.
    tdb_db_drop_schema(TDB_SCHEMA_DATA | TDB_SCHEMA_SUB | TDB_SCHEMA_SCAN_INDEX | TDB_SCHEMA_LIST);
    // The list tables and scan indexes are dropped but not made here; list_rebuild asks for the
    // lists to be made later.
    tdb_db_create_schema(TDB_SCHEMA_DATA | TDB_SCHEMA_SUB);
    remove_device_file(TDB_RESUME_FILE);
    gTDBDATA.list_rebuild = 1;
    // The images are named by album_id, and a new album table hands out ids from 1 again, so an
    // old image would show up on a different album. Dropping the table does not fire the delete
    // trigger, so the folder has to be emptied here.
    empty_albumimg_dir();
    gTDBDATA.rescan_flags = TDB_RESCAN_INTERNAL | TDB_RESCAN_SD;
    // Sets all fields at once, so the remaining checks run against the current version and not the
    // one that was loaded.
    gTDBDATA.version = TDB_DB_VERSION;
    return 1;
}

// Indexes and triggers hold no data of their own, so an unknown version is simply dropped and made
// again from the tables. This must come after the data table check, because the objects need the
// current tables.
int tdb_db_check_data_subschema_version()
{
    const uint32_t sub = field(gTDBDATA.version, 1);
    if (sub == 1) {
        tdb_db_upgrade_subschema_version_from_1_to_2();
    } else if (sub != 2) {
        tdb_db_drop_schema(TDB_SCHEMA_SUB);
        tdb_db_create_schema(TDB_SCHEMA_SUB);
    }
    set_field(gTDBDATA.version, 1, 2);
    return 1;
}

// The lists can be derived from audio at any time, so there is no upgrade path: another version
// drops them and asks for a rebuild.
int tdb_db_check_list_table_version()
{
    if (field(gTDBDATA.version, 2) != 1) {
        tdb_db_drop_schema(TDB_SCHEMA_LIST);
        gTDBDATA.list_rebuild = 1;
    }
    set_field(gTDBDATA.version, 2, 1);
    return 1;
}

// A different version makes the stored tags and images outdated while the tables stay usable, so
// the rows are kept and both storages are read again.
int tdb_db_check_metadata_version()
{
    if (field(gTDBDATA.version, 3) != 1) {
        empty_albumimg_dir();
        gTDBDATA.rescan_flags = TDB_RESCAN_INTERNAL | TDB_RESCAN_SD;
    }
    set_field(gTDBDATA.version, 3, 1);
    return 1;
}

int tdb_db_check_version()
{
    if (gTDB == nullptr) {
        tdb_note_null(10, "tdb_db_check_version", "gTDB");
        return -1;
    }
    // Remembered before the checks change the word; the comparison further down is how a made or
    // upgraded database is noticed.
    const uint32_t loaded = gTDBDATA.version;
    tdb_db_check_data_table_version();
    tdb_db_check_data_subschema_version();
    tdb_db_check_list_table_version();
    tdb_db_check_metadata_version();
    // A made or upgraded database reaches tag.db at the next save.
    if (gTDBDATA.version != loaded)
        gTDBDATA.dirty = 1;
    // The stamp is 0 after a save with a rescan still owed, and differs after a change of version;
    // both cases scan that storage again. The flag is added with |= so that requests from the load
    // and the checks above remain.
    if (static_cast<uint32_t>(gTDBDATA.cfg[2]) != TDB_DB_VERSION)
        gTDBDATA.rescan_flags |= TDB_RESCAN_INTERNAL;
    if (static_cast<uint32_t>(gTDBDATA.cfg[3]) != TDB_DB_VERSION)
        gTDBDATA.rescan_flags |= TDB_RESCAN_SD;
    return 1;
}

// Runs before the load, so that the later steps find their folders. mkdir results are ignored
// because an existing folder is the usual case.
int tdb_check_directory()
{
    ::mkdir(kq_device_path(kSystemDir).c_str(), 0755);
    // Without its folder the database is gone, and the cached images, named by album ids of that
    // database, go with it.
    if (!device_dir_exists(TDB_TAGDB_DIR)) {
        tdb_rmdir(TDB_ALBUMIMG_DIR);
        ::mkdir(kq_device_path(TDB_TAGDB_DIR).c_str(), 0755);
    }
    if (!device_dir_exists(TDB_ALBUMIMG_DIR))
        ::mkdir(kq_device_path(TDB_ALBUMIMG_DIR).c_str(), 0755);
    return 0;
}

// Order matters here: the in-memory connection first, then the copy of tag.db into it, then the
// version from that copy, and last tagdb.cfg, whose length depends on the version.
int tdb_db_load()
{
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        tdb_note_sqlite("tdb_db_load", raw);
        sqlite3_close(raw);
        return -1;
    }
    set_connection(raw);
    load_tag_db_file();
    // load_tag_db_file may have replaced the connection and failed to open a new one.
    if (gTDB == nullptr)
        return -1;
    // These settings belong to a connection, so they are applied only once it is certain which one
    // stays.
    exec_reported(gTDB, "tdb_db_load", kConnectionPragmas);
    sqlite_stmt stmt = tdb_prepare(gTDB, "PRAGMA user_version;");
    if (stmt == nullptr) {
        tdb_note_sqlite("tdb_db_load", gTDB);
        return -1;
    }
    // The number is stored in the database header and came over with the copy; an empty database
    // answers 0.
    if (sqlite3_step(stmt.get()) == SQLITE_ROW)
        gTDBDATA.version = static_cast<uint32_t>(sqlite3_column_int(stmt.get(), 0));
    load_tagdb_cfg();
    return 1;
}

// SQL functions belong to one connection, so this must follow every load. Without it a DELETE on
// album would fail, because its trigger calls an unknown function.
int tdb_sqlite_register_func(sqlite3* db)
{
    if (db == nullptr) {
        tdb_note_null(20, "tdb_sqlite_register_func", "db");
        return -10;
    }
    if (sqlite3_create_function(db, "DELETE_ALBUMART_FILE", 1, SQLITE_UTF8, nullptr, delete_albumart_file, nullptr,
                                nullptr) != SQLITE_OK) {
        tdb_note_sqlite("tdb_sqlite_register_func", db);
        return -1;
    }
    return 1;
}

// Only forgets the pointers and finalizes nothing. Use it when there are no live statements, as
// right after the zeroing in tdb_open; otherwise go through tdb_db_free_stmt.
int tdb_db_init_stmt()
{
    for (sqlite3_stmt*& s : gTDBDATA.scan_stmt)
        s = nullptr;
    gTDBDATA.row_stmt = nullptr;
    gTDBDATA.album_id_stmt = nullptr;
    gTDBDATA.search.stmt = nullptr;
    return 0;
}

// Releases the long-lived statements, which must happen before tables are dropped and before
// VACUUM or a close. It can be called repeatedly, because null pointers are ignored. The kept
// queries are not included: they are reset after each use and finalized when the connection
// closes.
int tdb_db_free_stmt()
{
    for (sqlite3_stmt*& s : gTDBDATA.scan_stmt) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    sqlite3_finalize(gTDBDATA.row_stmt);
    sqlite3_finalize(gTDBDATA.album_id_stmt);
    sqlite3_finalize(gTDBDATA.search.stmt);
    return tdb_db_init_stmt();
}

int tdb_open()
{
    // The text is on the heap, and its pointer would be lost in the zeroing that follows.
    std::free(gTDBDATA.search.text);
    std::memset(&gTDBDATA, 0, sizeof(gTDBDATA));
    // The fields whose starting value is not 0 are set after the zeroing, here and below the
    // version check.
    gTDBDATA.resume_unsaved = 1;
    gTDBDATA.stack_top = -1;
    tdb_check_directory();
    // What an interrupted save left beside tag.db.
    remove_device_file(kTagDbNewFile);
    if (tdb_db_load() != 1) {
        set_connection(nullptr);
        gTDBDATA.state = TDB_STATE_NOT_OPEN;
        return -1;
    }
    // Before the version check, and on the connection that the load finally settled on.
    tdb_sqlite_register_func(gTDB);
    tdb_db_check_version();
    tdb_db_init_stmt();
    // The browse key starts as one that matches nothing: 0 is a real card value, so zeroed fields
    // could pass for a valid key.
    gTDBDATA.browse.key_mode = TDB_MODE_NONE;
    gTDBDATA.browse.key_list_type = TDB_TYPE_NONE;
    gTDBDATA.browse.key_step = -1;
    gTDBDATA.browse.key_card = -1;
    tdb_playlist_load_from_file();
    gTDBDATA.state = TDB_STATE_OPEN;
    return gTDB != nullptr ? 1 : -1;
}

// Writes the in-memory database and tagdb.cfg when something has changed, and returns 1 straight
// away when nothing has. The database goes first and the stamps second, so the stamps never vouch
// for rows that were not saved.
int tdb_db_save()
{
    if (gTDB == nullptr) {
        tdb_note_null(30, "tdb_db_save", "gTDB");
        return -1;
    }
    if (gTDBDATA.dirty == 0)
        return 1;
    char sql[64];
    std::snprintf(sql, sizeof(sql), "PRAGMA user_version = %u;", TDB_DB_VERSION);
    // VACUUM drops the free pages, so that the copy is no larger than needed. It fails while a
    // statement is still stepping on the connection.
    if (tdb_exec(gTDB, "tdb_db_save", sql) != 1 || tdb_exec(gTDB, "tdb_db_save", "VACUUM;") != 1)
        return -1;
    if (!write_tag_db_file())
        return -1;
    if (!save_tagdb_cfg())
        return -1;
    // Only now: a failed save stays owed, so the power-off save tries again.
    gTDBDATA.dirty = 0;
    return 1;
}

// The order counts: the playlist is saved while the database is still open, the search table is
// dropped and the statements released so that the save's VACUUM can run, and only then is the
// connection closed. It returns 1 even if the save failed.
int tdb_close()
{
    if (tdb_playlist_is_created() == 1)
        tdb_playlist_save_to_file();
    tdb_search_drop_result_table();
    tdb_db_free_stmt();
    if (gTDB != nullptr)
        tdb_db_save();
    set_connection(nullptr);
    tdb_parser_close();
    gTDBDATA.state = TDB_STATE_CLOSED;
    mdp_cached_metadata_clear();
    return 1;
}

// Saves without closing, so the database stays usable afterwards. The return value is 0 whether or
// not the save succeeded.
int tdb_save_dbfile_and_resumeinfo()
{
    if (tdb_playlist_is_created() == 1)
        tdb_playlist_save_to_file();
    if (gTDBDATA.dirty != 0)
        tdb_db_save();
    return 0;
}

namespace {

// A UI string's word in bytes of the calling thread's own: the tag scan asks
// on the library build thread, beside the UI tick's use of the shared
// scratch buffer.
const char* ui_word(int ui_string_id)
{
    // One buffer per thread, so the next call on the same thread overwrites the word; copy it
    // before asking for another one.
    thread_local char word[512];
    ui_string_copy_string_utf8(ui_string_id, word, sizeof word);
    return word;
}

}  // namespace

// Kinds 2 and 7 come from ui_word and hold only until its next call on this thread; the others are
// constants. A kind without a case, 6 among them, gives null.
const char* tdb_get_string(int kind)
{
    switch (kind) {
    case 0: return "앨범";
    case 1: return "모든 음악";
    case 2: return ui_word(26);
    case 3: return "음악가";
    case 4: return "즐겨찾기";
    case 5: return "장르";
    case 7: return ui_word(25);
    default: return nullptr;
    }
}

// Trims spaces only, not tabs or line ends, and works in place: the end is cut off in the buffer
// and the result points into it. "  ab " returns text + 2 holding "ab", so free the original
// pointer, not the result. A text of spaces alone gives null.
char* tdb_trim(char* text)
{
    if (text == nullptr) {
        tdb_note_null(40, "tdb_trim", "str");
        return nullptr;
    }
    if (*text == '\0') {
        tdb_note_null(41, "tdb_trim", "*str");
        return nullptr;
    }
    size_t end = std::strlen(text);
    while (end > 0 && text[end - 1] == ' ')
        text[--end] = '\0';
    while (*text == ' ')
        ++text;
    return *text != '\0' ? text : nullptr;
}

// Deletes a folder with everything in it. A path that does not exist counts as success, since the
// goal is already reached; lstat is used so that a link with a missing target is still seen and
// removed.
int tdb_rmdir(const char* path)
{
    if (path == nullptr)
        return -1;
    const std::string host = kq_device_path(path);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    // Depth first and without following links: a link is removed, not its target.
    return ::nftw(host.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : -1;
}

// Returns -1 for a null path or a file that cannot be examined, so 0 means a file that is really
// empty. Links are followed.
long long tdb_get_file_size(const char* path)
{
    struct stat st;
    if (path == nullptr || ::stat(kq_device_path(path).c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

// Milliseconds of the wall clock, cut to 32 bits: 5000000 seconds give 705032704. The value wraps
// about every 49.7 days and may be negative as an int, so compare two ticks by their unsigned
// difference. Setting the clock shifts it as well.
int tdb_get_tick_cnt()
{
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const uint32_t ms = static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
    return static_cast<int>(ms);
}

// The language is the index into the table, 0 to 18: 8 gives 932. Anything outside falls back to
// 949.
int tdb_codepage_of_language(int language)
{
    if (language < 0 || language >= static_cast<int>(sizeof(kLanguageCodepage) / sizeof(kLanguageCodepage[0])))
        return 949;
    return kLanguageCodepage[language];
}

// An unknown number gives CP949, the same fallback as in tdb_codepage_of_language, so the result
// is never null.
const char* tdb_codepage_name(int codepage)
{
    for (const codepage_name& c : kCodepageNames)
        if (c.codepage == codepage)
            return c.name;
    return "CP949";
}
