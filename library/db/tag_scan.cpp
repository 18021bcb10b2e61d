// Tag scan: the tag database brought in line with the file database. New and
// changed files have their tags read; unchanged ones only get marked; what is
// not met is deleted at the finish. Also the tag parser's text converters.
#include "library/db/db.h"
#include "library/db/tag_db.h"

#include "library/db/tag_db_internal.h"
#include "library/metadata/mdp_metadata.h"
#include "system/base/device_path.h"
#include "system/base/layer_hooks.h"
#include "system/base/path_size.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The kept statements, prepared on first use and finalised at the scan's end.
enum scan_statement {
    // The values index both kStatements and the kept handles in gTDBDATA.scan_stmt, so a new entry
    // needs its text at the same position in the table and a matching TDB_SCAN_STATEMENTS.
    FIND_DIR,
    FIND_SONG,
    FIND_ALBUM,
    FIND_ARTIST,
    FIND_GENRE,
    DELETE_PICTURES,
    INSERT_DIR,
    INSERT_SONG,
    INSERT_ALBUM,
    INSERT_ARTIST,
    INSERT_GENRE,
    INSERT_PICTURE,
    MARK_DIR,
    MARK_SONG,
};

// One SQL text with the name it is reported under. The row is picked by position; the use field
// only shows the reader which entry it is.
struct statement_text {
    scan_statement use;
    const char* function;  // named in its failure reports
    const char* sql;
};

// Rows stand in the order of scan_statement, because statement() reads kStatements[use]. The
// INSERT texts for folders and songs and both UPDATE texts write check_flag as a literal 1, so a
// row written or marked during the scan counts as met. A literal takes no bind number: in
// INSERT_SONG the thirteenth mark is memory_db_id and the fourteenth is picture_is_encoded,
// although check_flag stands between them.
constexpr statement_text kStatements[] = {
    {FIND_DIR, "tdb_get_dir_id_by_name",
     "SELECT dir_id FROM directory WHERE parent_dir_id = ? AND storage_type = ? AND dir_name = ?;"},
    {FIND_SONG, "tdb_get_audio_by_file_name",
     "SELECT audio_id, file_size, date_modified FROM audio WHERE parent_dir_id = ? AND storage_type = ? AND file_name "
     "= ?;"},
    {FIND_ALBUM, "tdb_get_album_by_name", "SELECT album_id, album_art FROM album WHERE album_name = ?;"},
    {FIND_ARTIST, "tdb_get_artist_by_name", "SELECT artist_id FROM artist WHERE artist_name = ?;"},
    {FIND_GENRE, "tdb_get_genre_id_by_name", "SELECT genre_id FROM genre WHERE genre_name = ?;"},
    {DELETE_PICTURES, "tdb_delete_album_art_using_binding", "DELETE FROM album_art WHERE audio_id = ?;"},
    {INSERT_DIR, "tdb_insert_dir",
     "INSERT INTO directory (dir_id, parent_dir_id, storage_type, check_flag, dir_name, memory_db_id) VALUES (?, ?, ?, "
     "1, ?, ?);"},
    {INSERT_SONG, "tdb_insert_audio",
     "INSERT INTO audio (audio_id, artist_id, album_id, album_art_cnt, genre_id, track, audio_title, storage_type, "
     "file_size, file_name, date_modified, parent_dir_id, memory_db_id, check_flag, picture_is_encoded, disc, "
     "date_added) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, date('now'));"},
    {INSERT_ALBUM, "tdb_insert_album", "INSERT INTO album (album_id, album_art, album_name) VALUES (?, ?, ?);"},
    {INSERT_ARTIST, "tdb_insert_artist", "INSERT INTO artist (artist_id, artist_name) VALUES (?, ?);"},
    {INSERT_GENRE, "tdb_insert_genre", "INSERT INTO genre (genre_id, genre_name) VALUES (?, ?);"},
    {INSERT_PICTURE, "tdb_insert_album_art",
     "INSERT INTO album_art (audio_id, album_art_file_offset, album_art_image_format, album_art_image_size) VALUES (?, "
     "?, ?, ?);"},
    {MARK_DIR, "tdb_update_dir", "UPDATE directory SET check_flag = 1, memory_db_id = ? WHERE dir_id = ?;"},
    {MARK_SONG, "tdb_update_audio_file_db_id", "UPDATE audio SET memory_db_id = ?, check_flag = 1 WHERE audio_id = ?;"},
};
// This checks the number of rows, not their order; two swapped rows would still compile and run
// each other's SQL.
static_assert(sizeof(kStatements) / sizeof(kStatements[0]) == TDB_SCAN_STATEMENTS, "one text per kept statement");

// The next-id counters of tdb_data.
enum id_counter { NEXT_DIR, NEXT_GENRE, NEXT_ARTIST, NEXT_ALBUM, NEXT_AUDIO };

// Ties a counter to the column whose highest stored value it starts from when a scan begins.
struct id_column {
    id_counter counter;
    const char* column;
    const char* table;
};

// Each row names its own counter, so unlike kStatements the order here is free.
constexpr id_column kIdColumns[] = {
    {NEXT_DIR, "dir_id", "directory"},   {NEXT_AUDIO, "audio_id", "audio"},  {NEXT_GENRE, "genre_id", "genre"},
    {NEXT_ARTIST, "artist_id", "artist"}, {NEXT_ALBUM, "album_id", "album"},
};

// One entry per level of the folder stack, from the storage root.
struct folder_level {
    std::string name;  // ending in "/"
    // The storage root has 0 here, so folders and files directly below it are stored with
    // parent_dir_id 0.
    int dir_id;
};

// The scan's walk: the folder stack and the scan path it makes (both grow
// with the depth), and what the scan learns as it goes.
struct scan_walk {
    std::vector<folder_level> folder_stack;
    // The names of folder_stack joined from the root down; a file's full path is this text plus
    // its name, with no separator added.
    std::string scan_path;
    // Per entered folder, whether its enter pushed it (a failed push leaves the stack).
    std::vector<bool> pushed;
    // Song ids below the history's limit that no row holds, found once per scan
    // when the counter reaches the limit; ascending, taken from the front.
    std::vector<int> free_audio_ids;
    // Tells an exhausted list from one not yet built, so the query over the song table runs once
    // per scan even when it finds nothing free.
    bool free_audio_ids_found = false;
    // Storages with a file the scan could not record: their rescan is owed.
    int owed_rescans = 0;
    // Allocated by the first picture copy that needs it, reused by later ones and freed in
    // release_scan().
    std::unique_ptr<unsigned char[]> album_img_read_buffer;
};
// There is a single walk for the whole process and it has no lock, so one scan can run at a time.
scan_walk walk;
constexpr size_t kAlbumImgReadSize = 4096;

const char* storage_root(int code) { return code == TDB_STORAGE_SD ? "/sd/" : "/nand2/"; }

// Builds the path again from the stack and sets stack_top to the index of the top level. Levels
// "/sd/", "Music/" and "Live/" give "/sd/Music/Live/" and 2; an empty stack gives an empty path
// and -1.
void rebuild_scan_path()
{
    walk.scan_path.clear();
    for (const folder_level& l : walk.folder_stack)
        walk.scan_path += l.name;
    gTDBDATA.stack_top = static_cast<int32_t>(walk.folder_stack.size()) - 1;
}

// Hands out the kept statement ready for binding, or null when there is no database or the SQL did
// not prepare. A failed prepare leaves the slot null, so the next call tries again. The handle
// belongs to gTDBDATA; callers reset it but must not finalise it.
sqlite3_stmt* statement(scan_statement use)
{
    // A reference to the slot itself, so the assignment below stores the new handle for later
    // calls.
    sqlite3_stmt*& kept = gTDBDATA.scan_stmt[use];
    if (kept == nullptr && gTDB != nullptr) {
        sqlite_stmt made = tdb_prepare(gTDB, kStatements[use].sql);
        if (made == nullptr)
            tdb_note_sqlite(kStatements[use].function, gTDB);
        kept = made.release();
    }
    if (kept != nullptr) {
        // SQLite refuses to bind to a statement that is still on a row, so the reset comes first.
        // A reset leaves old values bound, hence the separate clearing; without it a parameter
        // that a caller skips would carry the last song's value.
        sqlite3_reset(kept);
        sqlite3_clear_bindings(kept);
    }
    return kept;
}

// SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the text must stay alive
// until the statement has been stepped. A null text is bound as SQL NULL. The length -1 reads up
// to the terminating zero.
void bind_text(sqlite3_stmt* stmt, int at, const char* text) { sqlite3_bind_text(stmt, at, text, -1, SQLITE_STATIC); }

// Runs a kept statement to its end: 1, or -1 (noted).
int run_kept(scan_statement use, sqlite3_stmt* stmt)
{
    const int rc = sqlite3_step(stmt);
    // Reset on success and failure alike, so that a kept statement does not hold its lock on the
    // database between calls.
    sqlite3_reset(stmt);
    if (rc == SQLITE_DONE)
        return 1;
    tdb_note_sqlite(kStatements[use].function, gTDB);
    return -1;
}

// One row of a lookup: 1 a row, 0 none, -1 an error (noted); the statement stays on its row.
int step_kept(scan_statement use, sqlite3_stmt* stmt)
{
    // On a row the statement is left open because the column values are only valid until the
    // reset. The caller reads them and then resets; in the other two outcomes the reset is done
    // here.
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return 1;
    sqlite3_reset(stmt);
    if (rc == SQLITE_DONE)
        return 0;
    tdb_note_sqlite(kStatements[use].function, gTDB);
    return -1;
}

// " WHERE storage_type = 1" and the like for a bit set of storages; "" for both.
std::string storage_condition(const char* joiner, int storages)
{
    // The joiner lets the same condition open a WHERE or extend one: " AND" with the SD bit gives
    // " AND storage_type = 2".
    if (storages == TDB_RESCAN_INTERNAL)
        return std::string(joiner) + " storage_type = 1";
    if (storages == TDB_RESCAN_SD)
        return std::string(joiner) + " storage_type = 2";
    return "";
}

// Ends a scan's resources: statements, parser, read buffer, stack.
void release_scan()
{
    // owed_rescans is left alone here, because finish and cancel both read it after this call.
    tdb_db_free_stmt();
    tdb_parser_close();
    walk.album_img_read_buffer.reset();
    tdb_scan_dir_path_clean();
    walk.free_audio_ids.clear();
    walk.free_audio_ids_found = false;
}

// A new song's id: the counter while it stays within the history's limit,
// then the lowest id no row holds; 0 when every id is held.
int new_audio_id()
{
    // A reference, so the increment below moves the shared counter. tdb_scan_start() has set it to
    // the highest id stored.
    int32_t& next = gTDBDATA.next_id[NEXT_AUDIO];
    // Ids run from 1 up to and including the limit: at limit - 1 the increment still hands out the
    // limit itself, and the next call goes on to the gaps.
    if (next < TDB_AUDIO_ID_LIMIT)
        return ++next;
    if (!walk.free_audio_ids_found) {
        // Set before the query, so a failed prepare is not repeated for each further new song; the
        // list then stays empty and the calls return 0.
        walk.free_audio_ids_found = true;
        sqlite_stmt held = tdb_prepare(gTDB, "SELECT audio_id FROM audio WHERE audio_id BETWEEN 1 AND ? ORDER BY "
                                             "audio_id;");
        if (held == nullptr) {
            tdb_note_sqlite("tdb_scan_set_file", gTDB);
            return 0;
        }
        sqlite3_bind_int(held.get(), 1, TDB_AUDIO_ID_LIMIT);
        // The lowest id not yet accounted for. With a limit of 6 and rows 1, 2, 4 and 6, row 4
        // adds 3 and moves this to 5, row 6 adds 5 and moves it to 7, and the loop after the rows
        // adds nothing. Rows not met in this scan still hold their ids, since they are deleted
        // only at the finish.
        int expected = 1;
        while (sqlite3_step(held.get()) == SQLITE_ROW) {
            const int id = sqlite3_column_int(held.get(), 0);
            for (; expected < id; ++expected)
                walk.free_audio_ids.push_back(expected);
            expected = id + 1;
        }
        // Adds the ids above the highest row found, up to the limit.
        for (; expected <= TDB_AUDIO_ID_LIMIT; ++expected)
            walk.free_audio_ids.push_back(expected);
        // Turned round so that the lowest id is at the back, where taking it moves no other
        // element: 3, 5 becomes 5, 3 and the next song gets 3.
        std::reverse(walk.free_audio_ids.begin(), walk.free_audio_ids.end());
    }
    if (walk.free_audio_ids.empty())
        return 0;
    const int id = walk.free_audio_ids.back();
    walk.free_audio_ids.pop_back();
    return id;
}

// A tag text, or the unknown word for an empty one.
std::string tag_or_unknown(const char* tag, const std::string& unknown)
{
    return tag != nullptr && tag[0] != '\0' ? std::string(tag) : unknown;
}

// Frees the pictures and brings the struct back to its initial state. The tree goes first, while
// its pointer is still there, and the pointer is nulled so that it cannot be freed twice.
void clear_metadata(mdp_audio_metadata* metadata)
{
    mdp_free_picture_tree(metadata->picture_tree);
    metadata->picture_tree = nullptr;
    mdp_audio_init_metadata(metadata);
}

}  // namespace

// ---------------------------------------------------------------------------
// Tag parser

int tdb_scan_get_language_setting() { return tdb_codepage_of_language(setting_GetDisplayLanguage()); }

int tdb_parser_open(int codepage)
{
    mdp_open(tdb_codepage_name(codepage));
    return 0;
}

// Changes the codepage without opening the parser again; tdb_scan_check_scan_necessity() uses it
// outside a scan.
int tdb_parser_set_ansi_codepage(int codepage)
{
    mdp_set_ansi_codepage_str(tdb_codepage_name(codepage));
    return 0;
}

int tdb_parser_close()
{
    mdp_close();
    return 0;
}

// ---------------------------------------------------------------------------
// Folder stack

int tdb_scan_dir_path_init()
{
    walk.folder_stack.clear();
    walk.pushed.clear();
    rebuild_scan_path();
    return 1;
}

// Unlike tdb_scan_dir_path_init() this also asks the containers to give their memory back. It
// removes the storage root too, so a root must be pushed again before folders or files can be
// placed.
int tdb_scan_dir_path_clean()
{
    walk.folder_stack.clear();
    walk.folder_stack.shrink_to_fit();
    walk.pushed.clear();
    walk.scan_path.clear();
    walk.scan_path.shrink_to_fit();
    gTDBDATA.stack_top = -1;
    return 1;
}

// Puts a folder on top of the stack and extends the path in step with it. The "/" is added only
// when it is missing, so "/sd/" stays as it is and "Music" becomes "Music/".
int tdb_scan_dir_path_entry_push(int dir_id, const char* name)
{
    // Refused before anything is changed; the call to back() below also needs at least one
    // character.
    if (name == nullptr || name[0] == '\0')
        return TDB_NULL_ARGUMENT;
    try {
        std::string entry = name;
        if (entry.back() != '/')
            entry += '/';
        walk.folder_stack.push_back({entry, dir_id});
        walk.scan_path += entry;
    } catch (const std::bad_alloc&) {
        rebuild_scan_path();
        return TDB_NO_MEMORY;
    }
    gTDBDATA.stack_top = static_cast<int32_t>(walk.folder_stack.size()) - 1;
    return 1;
}

// Takes the top level off, the root included if it is the last one. tdb_scan_exit_directory() is
// what keeps the root in place.
int tdb_scan_dir_path_entry_pop()
{
    if (walk.folder_stack.empty())
        return -1;
    walk.folder_stack.pop_back();
    rebuild_scan_path();
    return 1;
}

// The folder that files met now belong to: 0 at a storage root, -1 when no storage has been set.
int tdb_scan_dir_path_get_dir_id() { return walk.folder_stack.empty() ? -1 : walk.folder_stack.back().dir_id; }

// The id one level below the top. With ids 0, 5 and 9 on the stack the result is 5. At the root it
// is -1 and with an empty stack -2, so the two cases can be told apart.
int tdb_scan_dir_path_get_parent_dir_id()
{
    if (walk.folder_stack.empty())
        return -2;
    if (walk.folder_stack.size() == 1)
        return -1;
    return walk.folder_stack[walk.folder_stack.size() - 2].dir_id;
}

// ---------------------------------------------------------------------------
// Row writes

int tdb_get_dir_id_by_name(int parent_dir_id, int storage, const char* dir_name, int* dir_id)
{
    static const char* const f = "tdb_get_dir_id_by_name";
    if (!tdb_have_db(1200, f))
        return -1;
    if (dir_name == nullptr) {
        tdb_note_null(1201, f, "dir_name");
        return -1;
    }
    if (dir_id == nullptr) {
        tdb_note_null(1202, f, "dir_id");
        return -1;
    }
    // Nothing is bound before the null checks above have passed, and the handle comes back reset
    // and cleared.
    sqlite3_stmt* stmt = statement(FIND_DIR);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, parent_dir_id);
    sqlite3_bind_int(stmt, 2, storage);
    bind_text(stmt, 3, dir_name);
    const int got = step_kept(FIND_DIR, stmt);
    // The id is read before the reset, which would end the row. With no row or an error dir_id is
    // left untouched, so callers go by the result: 1 found, 0 none, -1 an error.
    if (got == 1) {
        *dir_id = sqlite3_column_int(stmt, 0);
        sqlite3_reset(stmt);
    }
    return got;
}

// The caller picks the id, normally from the NEXT_DIR counter, and gets it back. A failed step is
// noted by run_kept(); -1 stands for a missing database, name or statement.
int tdb_insert_dir(int dir_id, int parent_dir_id, int storage, const char* dir_name, int file_db_id)
{
    if (!tdb_have_db(1203, "tdb_insert_dir"))
        return -1;
    if (dir_name == nullptr) {
        tdb_note_null(1204, "tdb_insert_dir", "dir_name");
        return -1;
    }
    sqlite3_stmt* stmt = statement(INSERT_DIR);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, dir_id);
    sqlite3_bind_int(stmt, 2, parent_dir_id);
    sqlite3_bind_int(stmt, 3, storage);
    bind_text(stmt, 4, dir_name);
    sqlite3_bind_int(stmt, 5, file_db_id);
    run_kept(INSERT_DIR, stmt);
    return dir_id;
}

// Marks a known folder as met, which saves it from tdb_delete_unchecked_data(), and stores its
// present id in the file database.
int tdb_update_dir(int dir_id, int file_db_id)
{
    if (!tdb_have_db(1205, "tdb_update_dir"))
        return -1;
    sqlite3_stmt* stmt = statement(MARK_DIR);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, file_db_id);
    sqlite3_bind_int(stmt, 2, dir_id);
    return run_kept(MARK_DIR, stmt);
}

// Finds a song by folder, storage and name, and gives what is needed to tell whether the file has
// changed. It returns 1 with found filled, 0 for no such song, and a failure value otherwise;
// found is written only on 1.
int tdb_get_audio_by_file_name(int parent_dir_id, int storage, const char* file_name, tdb_audio_found* found)
{
    static const char* const f = "tdb_get_audio_by_file_name";
    if (!tdb_have_db(1206, f))
        return -1;
    if (file_name == nullptr) {
        tdb_note_null(1207, f, "fileName");
        return TDB_NULL_ARGUMENT;
    }
    if (found == nullptr) {
        tdb_note_null(1208, f, "ta");
        return TDB_NULL_ARGUMENT;
    }
    sqlite3_stmt* stmt = statement(FIND_SONG);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, parent_dir_id);
    sqlite3_bind_int(stmt, 2, storage);
    bind_text(stmt, 3, file_name);
    const int got = step_kept(FIND_SONG, stmt);
    if (got == 1) {
        found->audio_id = sqlite3_column_int(stmt, 0);
        found->file_size = sqlite3_column_int64(stmt, 1);
        found->date_modified = sqlite3_column_int64(stmt, 2);
        sqlite3_reset(stmt);
    }
    return got;
}

// All that an unchanged file needs: the row is marked as met and linked to its present file
// database id, with no tags read.
int tdb_update_audio_file_db_id(int audio_id, int file_db_id)
{
    if (!tdb_have_db(1209, "tdb_update_audio_file_db_id"))
        return -1;
    sqlite3_stmt* stmt = statement(MARK_SONG);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, file_db_id);
    sqlite3_bind_int(stmt, 2, audio_id);
    return run_kept(MARK_SONG, stmt);
}

// Writes a new song under the id in the row. The row's texts are bound without a copy, so they
// must outlive this call. The numbers below follow the question marks of INSERT_SONG, not its
// columns; check_flag and date_added are written by the SQL itself.
int tdb_insert_audio(const tdb_audio_row* row)
{
    if (!tdb_have_db(1210, "tdb_insert_audio"))
        return -1;
    if (row == nullptr || row->file_name == nullptr) {
        tdb_note_null(1211, "tdb_insert_audio", "ta");
        return -1;
    }
    sqlite3_stmt* stmt = statement(INSERT_SONG);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, row->audio_id);
    sqlite3_bind_int(stmt, 2, row->artist_id);
    sqlite3_bind_int(stmt, 3, row->album_id);
    sqlite3_bind_int(stmt, 4, row->album_art_cnt);
    sqlite3_bind_int(stmt, 5, row->genre_id);
    sqlite3_bind_int(stmt, 6, row->track);
    bind_text(stmt, 7, row->audio_title);
    sqlite3_bind_int(stmt, 8, row->storage_type);
    sqlite3_bind_int64(stmt, 9, row->file_size);
    bind_text(stmt, 10, row->file_name);
    sqlite3_bind_int64(stmt, 11, row->date_modified);
    sqlite3_bind_int(stmt, 12, row->parent_dir_id);
    sqlite3_bind_int(stmt, 13, row->memory_db_id);
    sqlite3_bind_int(stmt, 14, row->picture_is_encoded);
    sqlite3_bind_int(stmt, 15, row->disc);
    run_kept(INSERT_SONG, stmt);
    return row->audio_id;
}

// Rewrites the tag and file values of a known song and marks it as met. The audio_id is the last
// parameter because it stands in the WHERE part. An id that no row has changes nothing and still
// returns 1, since SQLite reports such an update as done.
int tdb_update_audio(const tdb_audio_row* row)
{
    static const char* const f = "tdb_update_audio";
    if (!tdb_have_db(1212, f))
        return -1;
    if (row == nullptr) {
        tdb_note_null(1213, f, "ta");
        return -1;
    }
    // Changed songs are few: prepared per call. Id, name, storage, folder and
    // the date it was added stay.
    sqlite_stmt stmt = tdb_prepare(gTDB, "UPDATE audio SET artist_id = ?, album_id = ?, album_art_cnt = ?, genre_id "
                                         "= ?, track = ?, audio_title = ?, file_size = ?, date_modified = ?, "
                                         "memory_db_id = ?, check_flag = 1, picture_is_encoded = ?, disc = ? WHERE "
                                         "audio_id = ?;");
    // This statement belongs to the call and is finalised on each way out, so it takes no slot
    // among the kept ones.
    if (stmt == nullptr) {
        tdb_note_sqlite(f, gTDB);
        return -1;
    }
    sqlite3_bind_int(stmt.get(), 1, row->artist_id);
    sqlite3_bind_int(stmt.get(), 2, row->album_id);
    sqlite3_bind_int(stmt.get(), 3, row->album_art_cnt);
    sqlite3_bind_int(stmt.get(), 4, row->genre_id);
    sqlite3_bind_int(stmt.get(), 5, row->track);
    bind_text(stmt.get(), 6, row->audio_title);
    sqlite3_bind_int64(stmt.get(), 7, row->file_size);
    sqlite3_bind_int64(stmt.get(), 8, row->date_modified);
    sqlite3_bind_int(stmt.get(), 9, row->memory_db_id);
    sqlite3_bind_int(stmt.get(), 10, row->picture_is_encoded);
    sqlite3_bind_int(stmt.get(), 11, row->disc);
    sqlite3_bind_int(stmt.get(), 12, row->audio_id);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
        tdb_note_sqlite(f, gTDB);
        return -1;
    }
    return 1;
}

// No such artist and a failed lookup both give -1, and tdb_scan_set_file() adds a new artist for
// either. The genre lookup works the same way; the album lookup keeps the two apart.
int tdb_get_artist_by_name(const char* artist_name)
{
    if (!tdb_have_db(1214, "tdb_get_artist_by_name"))
        return -1;
    if (artist_name == nullptr) {
        tdb_note_null(1215, "tdb_get_artist_by_name", "artistName");
        return -1;
    }
    sqlite3_stmt* stmt = statement(FIND_ARTIST);
    if (stmt == nullptr)
        return -1;
    bind_text(stmt, 1, artist_name);
    if (step_kept(FIND_ARTIST, stmt) != 1)
        return -1;
    const int id = sqlite3_column_int(stmt, 0);
    sqlite3_reset(stmt);
    return id;
}

int tdb_insert_artist(int artist_id, const char* artist_name)
{
    if (!tdb_have_db(1216, "tdb_insert_artist"))
        return -1;
    if (artist_name == nullptr) {
        tdb_note_null(1217, "tdb_insert_artist", "artistName");
        return -1;
    }
    sqlite3_stmt* stmt = statement(INSERT_ARTIST);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, artist_id);
    bind_text(stmt, 2, artist_name);
    run_kept(INSERT_ARTIST, stmt);
    return artist_id;
}

// album_art may be null when only the id is wanted. Both outputs are written only when a row was
// found.
int tdb_get_album_by_name(const char* album_name, int* album_id, int* album_art)
{
    static const char* const f = "tdb_get_album_by_name";
    if (!tdb_have_db(1218, f))
        return -1;
    if (album_name == nullptr) {
        tdb_note_null(1219, f, "albumName");
        return -1;
    }
    if (album_id == nullptr) {
        tdb_note_null(1220, f, "album");
        return -1;
    }
    sqlite3_stmt* stmt = statement(FIND_ALBUM);
    if (stmt == nullptr)
        return -1;
    bind_text(stmt, 1, album_name);
    const int got = step_kept(FIND_ALBUM, stmt);
    if (got == 1) {
        *album_id = sqlite3_column_int(stmt, 0);
        if (album_art != nullptr)
            *album_art = sqlite3_column_int(stmt, 1);
        sqlite3_reset(stmt);
    }
    return got;
}

// album_art is part of the new row, so the caller has to try making the cached image before it
// calls this.
int tdb_insert_album(int album_id, int album_art, const char* album_name)
{
    if (!tdb_have_db(1221, "tdb_insert_album"))
        return -1;
    if (album_name == nullptr) {
        tdb_note_null(1222, "tdb_insert_album", "albumName");
        return -1;
    }
    sqlite3_stmt* stmt = statement(INSERT_ALBUM);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, album_id);
    sqlite3_bind_int(stmt, 2, album_art);
    bind_text(stmt, 3, album_name);
    run_kept(INSERT_ALBUM, stmt);
    return album_id;
}

int tdb_get_genre_id_by_name(const char* genre_name)
{
    if (!tdb_have_db(1223, "tdb_get_genre_id_by_name") || genre_name == nullptr)
        return -1;
    sqlite3_stmt* stmt = statement(FIND_GENRE);
    if (stmt == nullptr)
        return -1;
    bind_text(stmt, 1, genre_name);
    if (step_kept(FIND_GENRE, stmt) != 1)
        return -1;
    const int id = sqlite3_column_int(stmt, 0);
    sqlite3_reset(stmt);
    return id;
}

int tdb_insert_genre(int genre_id, const char* genre_name)
{
    if (!tdb_have_db(1224, "tdb_insert_genre") || genre_name == nullptr)
        return -1;
    sqlite3_stmt* stmt = statement(INSERT_GENRE);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, genre_id);
    bind_text(stmt, 2, genre_name);
    run_kept(INSERT_GENRE, stmt);
    return genre_id;
}

// Removes the picture rows of one song so that new ones can be inserted without doubling them. A
// song with none is no error.
int tdb_delete_album_art_using_binding(int audio_id)
{
    if (!tdb_have_db(1225, "tdb_delete_album_art_using_binding"))
        return -1;
    sqlite3_stmt* stmt = statement(DELETE_PICTURES);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, audio_id);
    return run_kept(DELETE_PICTURES, stmt);
}

// One row per picture, holding where it lies in the audio file, its format and its size; the image
// bytes themselves are not stored.
int tdb_insert_album_art(int audio_id, int offset, int format, int size)
{
    if (!tdb_have_db(1226, "tdb_insert_album_art"))
        return -1;
    sqlite3_stmt* stmt = statement(INSERT_PICTURE);
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_int(stmt, 1, audio_id);
    sqlite3_bind_int(stmt, 2, offset);
    sqlite3_bind_int(stmt, 3, format);
    sqlite3_bind_int(stmt, 4, size);
    return run_kept(INSERT_PICTURE, stmt);
}

// Sets the flag on the folders and songs of the given storages. With 0 it opens a scan: what still
// has 0 at the end was not met.
int tdb_update_check_flag(int storages, int flag)
{
    static const char* const f = "tdb_update_check_flag";
    if (!tdb_have_db(1227, f))
        return -1;
    for (const char* table : {"directory", "audio"}) {
        // For flag 0 and the SD bit the second round gives UPDATE 'audio' SET check_flag = 0 WHERE
        // storage_type = 2. The text is allocated by SQLite and held by sqlite_text.
        sqlite_text sql(sqlite3_mprintf("UPDATE %Q SET check_flag = %d %s;", table, flag,
                                        storage_condition(" WHERE", storages).c_str()));
        if (sql == nullptr) {
            tdb_note_null(1228, f, "sql");
            return -1;
        }
        if (tdb_exec(gTDB, f, sql.get()) != 1)
            return -1;
    }
    return 1;
}

// Deletes what the scan left at 0. It must run only after a completed walk, because rows not yet
// reached look the same as rows whose files are gone. The storage condition keeps it away from the
// other storage's rows.
int tdb_delete_unchecked_data(int storages)
{
    static const char* const f = "tdb_delete_unchecked_data";
    if (!tdb_have_db(1229, f))
        return -1;
    for (const char* table : {"audio", "directory"}) {
        const std::string sql =
            std::string("DELETE FROM ") + table + " WHERE check_flag = 0" + storage_condition(" AND", storages) + ";";
        if (tdb_exec(gTDB, f, sql.c_str()) != 1)
            return -1;
    }
    return 1;
}

// Removes what the song table no longer refers to. The songs must have been deleted first, since
// each of these statements looks for a remaining song.
int tdb_db_check_table_sync()
{
    static const char* const f = "tdb_db_check_table_sync";
    if (!tdb_have_db(1230, f))
        return -1;
    // Albums first: the trigger takes their cached images with them.
    const char* const orphans[] = {
        "DELETE FROM album WHERE NOT EXISTS (SELECT NULL FROM audio WHERE audio.album_id = album.album_id);",
        "DELETE FROM artist WHERE NOT EXISTS (SELECT NULL FROM audio WHERE audio.artist_id = artist.artist_id);",
        "DELETE FROM genre WHERE NOT EXISTS (SELECT NULL FROM audio WHERE audio.genre_id = genre.genre_id);",
        "DELETE FROM album_art WHERE NOT EXISTS (SELECT NULL FROM audio WHERE audio.audio_id = album_art.audio_id);",
    };
    for (const char* sql : orphans)
        if (tdb_exec(gTDB, f, sql) != 1)
            return -1;
    return tdb_favorite_delete_nonexistent_song(gTDBDATA.card_present);
}

// An empty table yields 0: MAX then gives one row holding NULL, which SQLite reads as the integer
// 0, so the first new id becomes 1. Only failures are negative.
int tdb_get_max_id(const char* column, const char* table)
{
    static const char* const f = "tdb_get_max_id";
    if (!tdb_have_db(1231, f) || column == nullptr || table == nullptr)
        return -1;
    // Names of our own schema, never outside text.
    const std::string sql = std::string("SELECT MAX(") + column + ") FROM " + table + ";";
    sqlite_stmt stmt = tdb_prepare(gTDB, sql.c_str());
    if (stmt == nullptr) {
        tdb_note_sqlite(f, gTDB);
        return -1;
    }
    return sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int(stmt.get(), 0) : 0;
}

// These four empty whole tables for a full scan. Without a database they return -1 and note
// nothing.
int tdb_delete_all_album() { return gTDB != nullptr ? tdb_exec(gTDB, "tdb_delete_all_album", "DELETE FROM album;") : -1; }
int tdb_delete_all_artist()
{
    return gTDB != nullptr ? tdb_exec(gTDB, "tdb_delete_all_artist", "DELETE FROM artist;") : -1;
}
int tdb_delete_all_genre() { return gTDB != nullptr ? tdb_exec(gTDB, "tdb_delete_all_genre", "DELETE FROM genre;") : -1; }
int tdb_delete_all_album_art()
{
    return gTDB != nullptr ? tdb_exec(gTDB, "tdb_delete_all_album_art", "DELETE FROM album_art;") : -1;
}

// ---------------------------------------------------------------------------
// The scan

int tdb_scan_check_scan_necessity(int kind)
{
    // The parser gets the codepage of the current language even when the answer turns out to be
    // that no scan is needed.
    const int cp = tdb_scan_get_language_setting();
    tdb_parser_set_ansi_codepage(cp);
    auto& d = gTDBDATA;
    // cfg holds the codepage of the last scan at 0 for internal and 1 for SD, and the database
    // version at 2 and 3. A difference in either, or a rescan already owed, makes the storage due.
    const bool internal = d.cfg[0] != cp || static_cast<uint32_t>(d.cfg[2]) != TDB_DB_VERSION ||
                          (d.rescan_flags & TDB_RESCAN_INTERNAL) != 0;
    const bool sd = d.cfg[1] != cp || static_cast<uint32_t>(d.cfg[3]) != TDB_DB_VERSION ||
                    (d.rescan_flags & TDB_RESCAN_SD) != 0;
    // Both storages have their flags raised here, whichever one was asked about, so the need is
    // still on record when the other is asked for.
    if (internal)
        d.rescan_flags |= TDB_RESCAN_INTERNAL;
    if (sd)
        d.rescan_flags |= TDB_RESCAN_SD;
    // The kind is the question: 1 internal, 2 SD, 3 both as a bit set. If only the SD card's
    // codepage differs, the answers are 0, 2 and 2.
    switch (kind) {
    case 1: return internal ? 1 : 0;
    case 2: return sd ? 2 : 0;
    case 3: return (internal ? 1 : 0) | (sd ? 2 : 0);
    default: return 0;
    }
}

// Must come before any storage is set or file fed. It empties the walk, decides which storages
// need their tags read again, unmarks their rows, sets the id counters and opens the parser.
int tdb_scan_start(int present, int storages, int kind)
{
    auto& d = gTDBDATA;
    d.scan_kind = kind;
    tdb_scan_dir_path_init();
    d.state = TDB_STATE_SCANNING;
    // Bit 1 of present is the card: 3 gives 1, and 1 gives 0.
    d.card_present = (present >> 1) & 1;
    d.scan_storages = storages;
    walk.owed_rescans = 0;
    walk.free_audio_ids.clear();
    walk.free_audio_ids_found = false;
    tdb_db_free_stmt();
    mdp_cached_metadata_clear();
    // Kind 2 is the full scan: cached images, albums, artists, genres and picture rows are thrown
    // away and both storages are read again. Folder and song rows stay, so songs found again keep
    // their ids and the date they were added.
    if (kind == 2) {
        tdb_rmdir(TDB_ALBUMIMG_DIR);
        tdb_check_directory();
        tdb_delete_all_album();
        tdb_delete_all_artist();
        tdb_delete_all_genre();
        tdb_delete_all_album_art();
        d.rescan_flags = TDB_RESCAN_INTERNAL | TDB_RESCAN_SD;
        d.scan_storages = storages = TDB_RESCAN_INTERNAL | TDB_RESCAN_SD;
    }
    const int cp = tdb_scan_get_language_setting();
    for (int code : {TDB_STORAGE_INTERNAL, TDB_STORAGE_SD}) {
        if ((storages & code) == 0)
            continue;
        // Code 1 uses cfg[0] and cfg[2], code 2 uses cfg[1] and cfg[3]. The new values are stored
        // at once, so from here on the rescan flag alone remembers that the tags are out of date;
        // cancelling keeps that flag.
        const int n = code - 1;
        if (d.cfg[n] != cp) {
            d.cfg[n] = cp;
            d.rescan_flags |= code;
        }
        if (static_cast<uint32_t>(d.cfg[2 + n]) != TDB_DB_VERSION) {
            d.cfg[2 + n] = static_cast<int32_t>(TDB_DB_VERSION);
            d.rescan_flags |= code;
        }
    }
    // Only the storages being scanned lose their marks, so the rows of the other one survive the
    // finish.
    tdb_update_check_flag(storages & (TDB_RESCAN_INTERNAL | TDB_RESCAN_SD), 0);
    // The scan index is dropped together with the list schema and then created again on its own;
    // list_rebuild records that the list part is still to be made.
    tdb_db_drop_schema(TDB_SCHEMA_LIST | TDB_SCHEMA_SCAN_INDEX);
    d.list_rebuild = 1;
    tdb_db_create_schema(TDB_SCHEMA_SCAN_INDEX);
    // The counters start from the highest ids now stored. This comes after the full scan's
    // deletions, so albums, artists and genres then start again at 1, while songs and folders
    // continue from their kept rows.
    for (int32_t& id : d.next_id)
        id = 0;
    for (const id_column& c : kIdColumns) {
        const int max = tdb_get_max_id(c.column, c.table);
        if (max < 0)
            break;
        d.next_id[c.counter] = max;
    }
    d.dirty = 1;
    tdb_parser_open(cp);
    tdb_check_directory();
    return 1;
}

// Starts the walk of one storage. It is called after tdb_scan_start() and before that storage's
// folders and files, whose rows and paths take their storage from here.
int tdb_scan_set_storage_type(int storage_code)
{
    if (storage_code != TDB_STORAGE_INTERNAL && storage_code != TDB_STORAGE_SD)
        return -1;
    gTDBDATA.scan_storage = storage_code;
    // Levels left from the storage before are dropped, so the new root is the bottom of the stack.
    tdb_scan_dir_path_clean();
    // The root has no row of its own, only the id 0, and no entry in walk.pushed, so no exit call
    // matches it.
    tdb_scan_dir_path_entry_push(0, storage_root(storage_code));
    return 1;
}

// Finds or adds the folder under the one on top of the stack, then makes it the new top. It must
// be paired with tdb_scan_exit_directory() when dir_id was given an id.
int tdb_scan_enter_directory(const char* name, int file_db_id, int* dir_id)
{
    static const char* const f = "tdb_scan_enter_directory";
    if (name == nullptr) {
        tdb_note_null(1240, f, "dirName");
        return -1;
    }
    if (dir_id == nullptr) {
        tdb_note_null(1241, f, "dirId");
        return -1;
    }
    const int parent = tdb_scan_dir_path_get_dir_id();
    int found = 0;
    const int got = tdb_get_dir_id_by_name(parent, gTDBDATA.scan_storage, name, &found);
    // A known folder keeps its id and is only marked, so the rows below it still point to the
    // right parent.
    if (got == 1) {
        tdb_update_dir(found, file_db_id);
        *dir_id = found;
    } else if (got == 0) {
        *dir_id = tdb_insert_dir(++gTDBDATA.next_id[NEXT_DIR], parent, gTDBDATA.scan_storage, name, file_db_id);
    }
    // Without an id (a failed lookup) the feed does not exit the folder either.
    if (got < 0 || *dir_id < 0)
        return 1;
    // The push fails only for memory; the folder's files then cannot be placed.
    walk.pushed.push_back(tdb_scan_dir_path_entry_push(*dir_id, name) == 1);
    return 1;
}

// Takes back what the matching enter did. An enter whose push failed left no level behind, so
// popping for it would remove its parent instead.
int tdb_scan_exit_directory()
{
    if (walk.pushed.empty())
        return 1;
    const bool was_pushed = walk.pushed.back();
    walk.pushed.pop_back();
    // The size test keeps the storage root: with only "/sd/" left nothing is popped.
    if (was_pushed && walk.folder_stack.size() > 1)
        tdb_scan_dir_path_entry_pop();
    return 1;
}

// Records one file in the folder on top of the stack. The result is 0 for an unchanged file, 1 for
// one whose tags were read, 2 when it also has a cue sheet inside, and negative when it was not
// recorded. The cue and audio_id outputs may be null.
int tdb_scan_set_file(int, const char* file_name, long long file_size, long long mtime, int file_db_id,
                      uint32_t* cue_offset, uint32_t* cue_size, int* audio_id)
{
    static const char* const f = "tdb_scan_set_file";
    if (gTDB == nullptr) {
        tdb_note_null(1250, f, "gTDB");
        return -1;
    }
    if (file_name == nullptr) {
        tdb_note_null(1251, f, "fileName");
        return TDB_NULL_ARGUMENT;
    }
    auto& d = gTDBDATA;
    mdp_audio_metadata metadata;
    std::memset(&metadata, 0, sizeof(metadata));
    mdp_audio_init_metadata(&metadata);
    // Without a storage root on the stack there is neither a folder id nor a path, so the file is
    // turned away before any lookup.
    const int parent = tdb_scan_dir_path_get_dir_id();
    if (parent < 0)
        return -1;

    // Zeroed, so audio_id is 0 until a row has been found.
    tdb_audio_found found{};
    const int looked = tdb_get_audio_by_file_name(parent, d.scan_storage, file_name, &found);
    // The storage code doubles as its bit in the flags: 1 internal, 2 SD. A due storage has its
    // tags read even where size and time still match.
    const bool rescan = (d.rescan_flags & d.scan_storage) != 0;
    const bool exists = looked == 1;
    // Any difference in time counts, an older one included; a file replaced by an older copy is
    // read again.
    const bool changed = exists && (found.file_size != file_size || found.date_modified != mtime);
    // The quick way out that keeps a repeated scan cheap: one lookup and one update, and the file
    // is not opened.
    if (exists && !changed && !rescan) {
        tdb_update_audio_file_db_id(found.audio_id, file_db_id);
        if (audio_id != nullptr)
            *audio_id = found.audio_id;
        clear_metadata(&metadata);
        return 0;
    }
    const std::string path = walk.scan_path + file_name;
    int id = found.audio_id;
    if (!exists) {
        id = new_audio_id();
        if (id == 0) {
            std::fprintf(stderr, "[TDB] %s: %s is not recorded: every song id up to %d is taken\n", f, path.c_str(),
                         TDB_AUDIO_ID_LIMIT);
            // The file is left out now, but tdb_scan_finish() turns this bit into a rescan flag,
            // so the next scan tries again once deleted songs have freed their ids.
            walk.owed_rescans |= d.scan_storage;
            return -1;
        }
    }
    if (audio_id != nullptr)
        *audio_id = id;
    // The size does not count the terminating zero, so the longest path accepted is KQ_PATH_BYTES
    // - 1 characters.
    if (path.size() >= KQ_PATH_BYTES) {
        tdb_note_null(1252, f, "filePath");
        return -1;
    }

    mdp_audio_read_metadata(path.c_str(), static_cast<uint32_t>(file_size), MDP_READ_TAGS | MDP_READ_ALL_PICTURES,
                            &metadata);
    int result = 1;
    // Offset and size must both be set for the cue sheet to count; otherwise the outputs keep what
    // the caller put in them.
    if (metadata.cuesheet_offset != 0 && metadata.cuesheet_size != 0) {
        if (cue_offset != nullptr)
            *cue_offset = metadata.cuesheet_offset;
        if (cue_size != nullptr)
            *cue_size = metadata.cuesheet_size;
        result = 2;
    }
    // The same word stands in for a missing artist, album or genre, so songs without tags share
    // one row in each of those tables.
    const char* word = tdb_get_string(7);
    const std::string unknown = word != nullptr ? word : "";

    const std::string artist = tag_or_unknown(metadata.artist, unknown);
    int artist_id = tdb_get_artist_by_name(artist.c_str());
    if (artist_id < 0)
        artist_id = tdb_insert_artist(++d.next_id[NEXT_ARTIST], artist.c_str());

    const std::string album = tag_or_unknown(metadata.album, unknown);
    int album_id = 0;
    // The picture cache needs the album's id before the album has a row, so the id is worked out
    // ahead. With the counter at 12 the image is made for 13, and the insert below raises the
    // counter to the same 13. Nothing in between may move NEXT_ALBUM.
    const bool album_exists = tdb_get_album_by_name(album.c_str(), &album_id, nullptr) == 1;
    if (!album_exists)
        album_id = d.next_id[NEXT_ALBUM] + 1;
    int album_art = 0;
    if (metadata.picture_count > 0 && metadata.picture_tree != nullptr)
        album_art = tdb_scan_create_album_img_cache_file(path.c_str(), album_id, &metadata) == 1 ? 1 : 0;
    if (!album_exists)
        album_id = tdb_insert_album(++d.next_id[NEXT_ALBUM], album_art, album.c_str());

    const std::string genre = tag_or_unknown(metadata.genre, unknown);
    int genre_id = tdb_get_genre_id_by_name(genre.c_str());
    if (genre_id < 0)
        genre_id = tdb_insert_genre(++d.next_id[NEXT_GENRE], genre.c_str());

    std::string title = metadata.title;
    // Without a title the file name serves, cut at its last dot: "01 Intro.live.mp3" becomes "01
    // Intro.live".
    if (title.empty()) {
        title = file_name;
        const size_t dot = title.rfind('.');
        if (dot != std::string::npos)
            title.erase(dot);
    }

    // The row only points to title and file_name, so both must live until the insert or update
    // below has run.
    const tdb_audio_row row{
        .audio_id = id,
        .artist_id = artist_id,
        .album_id = album_id,
        .album_art_cnt = metadata.picture_count,
        .genre_id = genre_id,
        .track = static_cast<int>(metadata.track),
        .audio_title = title.c_str(),
        .file_name = file_name,
        .storage_type = d.scan_storage,
        .file_size = file_size,
        .date_modified = mtime,
        .parent_dir_id = parent,
        .memory_db_id = file_db_id,
        .picture_is_encoded = metadata.picture_is_encoded,
        .disc = static_cast<int>(metadata.disc),
    };
    // An unchanged file that is read again, after a change of language for instance, keeps its
    // picture rows, since offsets and sizes in it are the same. A changed file gets them replaced.
    // In a full scan tdb_scan_start() has emptied the table, so they must be written again.
    bool pictures = true;
    if (!exists) {
        tdb_insert_audio(&row);
    } else {
        tdb_update_audio(&row);
        // A re-read song's pictures are replaced only in a full scan.
        pictures = changed || d.scan_kind == 2;
        if (pictures)
            tdb_delete_album_art_using_binding(id);
    }
    if (pictures)
        for (const mdp_picture_entry* p = metadata.picture_tree; p != nullptr; p = p->next)
            tdb_insert_album_art(id, static_cast<int>(p->file_offset), p->image_format, static_cast<int>(p->image_size));
    // Only now may the picture tree go, as the loop above still walks it.
    clear_metadata(&metadata);
    return result;
}

// Has the image of an album made from the song's first picture; further pictures are not tried.
// The result is 1 when made, 0 when there is no picture of a usable kind, and -1 when the making
// failed. tdb_scan_set_file() counts only 1 as having art.
int tdb_scan_create_album_img_cache_file(const char* audio_path, int album_id, const mdp_audio_metadata* metadata)
{
    static const char* const f = "tdb_scan_create_album_img_cache_file";
    if (audio_path == nullptr) {
        tdb_note_null(1260, f, "audioFileName");
        return TDB_NULL_ARGUMENT;
    }
    if (metadata == nullptr || metadata->picture_tree == nullptr) {
        tdb_note_null(1261, f, "metadata->picture_tree");
        return 0;
    }
    const mdp_picture_entry* first = metadata->picture_tree;
    if (metadata->picture_is_encoded == 1 ||
        (first->image_format != MDP_IMAGE_FORMAT_JPG && first->image_format != MDP_IMAGE_FORMAT_PNG))
        return 0;
    // The hook gets no image bytes, only the audio file's path with an offset and a size, so the
    // picture has to be readable straight from that range of the file.
    return KQ_UPCALL(DB_hooks(), kq_image_make_rgb888_cache, audio_path, album_id,
                     static_cast<int>(first->file_offset), static_cast<int>(first->image_size)) == 1
               ? 1
               : -1;
}

int tdb_scan_create_album_img_file(const char* audio_path, const char* image_path, const mdp_audio_metadata* metadata)
{
    static const char* const f = "tdb_scan_create_album_img_file";
    if (audio_path == nullptr) {
        tdb_note_null(1262, f, "audioFileName");
        return -1;
    }
    if (image_path == nullptr) {
        tdb_note_null(1263, f, "imgFileName");
        return -1;
    }
    if (metadata == nullptr || metadata->picture_tree == nullptr) {
        tdb_note_null(1264, f, "metadata->picture_tree");
        return 0;
    }
    const mdp_picture_entry* first = metadata->picture_tree;
    if (first->image_format != MDP_IMAGE_FORMAT_JPG && first->image_format != MDP_IMAGE_FORMAT_PNG)
        return 0;
    // Opening for writing empties an existing image. Both files are closed by their holders on
    // each return below.
    std::unique_ptr<FILE, file_closer> out(std::fopen(kq_device_path(image_path).c_str(), "wb"));
    if (out == nullptr)
        return -1;
    // A picture the parser has already loaded is written from memory, and the audio file is not
    // opened.
    if (first->data != nullptr) {
        std::fwrite(first->data, 1, first->image_size, out.get());
        return 0;
    }
    std::unique_ptr<FILE, file_closer> in(std::fopen(kq_device_path(audio_path).c_str(), "rb"));
    if (in == nullptr || std::fseek(in.get(), static_cast<long>(first->file_offset), SEEK_SET) != 0)
        return -1;
    // Allocated without throwing, so running out of memory ends in -1 here rather than in an
    // exception.
    if (walk.album_img_read_buffer == nullptr)
        walk.album_img_read_buffer.reset(new (std::nothrow) unsigned char[kAlbumImgReadSize]);
    if (walk.album_img_read_buffer == nullptr)
        return -1;
    // Copies in pieces of at most 4096 bytes: a picture of 10000 bytes takes reads of 4096, 4096
    // and 1808. The last request is cut to what is left, so that audio data after the picture
    // stays out of the image.
    size_t left = first->image_size;
    while (left > 0) {
        const size_t n = std::fread(walk.album_img_read_buffer.get(), 1, std::min(left, kAlbumImgReadSize), in.get());
        // A read of nothing means the end of the file or an error; left would no longer shrink and
        // the loop would not end.
        if (n == 0)
            break;
        std::fwrite(walk.album_img_read_buffer.get(), 1, n, out.get());
        left -= n;
    }
    return 1;
}

// Completes a scan after the last file: what was not met is deleted first, then the albums,
// artists, genres and pictures which that leaves without a song.
int tdb_scan_finish()
{
    auto& d = gTDBDATA;
    d.rescan_flags = 0;
    if (d.state != TDB_STATE_SCANNING)
        return -1;
    // The kept statements are finalised before the index is dropped, as SQLite will not drop one
    // while a statement is still reading.
    release_scan();
    tdb_db_drop_schema(TDB_SCHEMA_SCAN_INDEX);
    tdb_delete_unchecked_data(d.scan_storages & (TDB_RESCAN_INTERNAL | TDB_RESCAN_SD));
    tdb_db_check_table_sync();
    // A storage with a file left out is scanned again by the next build.
    d.rescan_flags = walk.owed_rescans;
    walk.owed_rescans = 0;
    d.dirty = 1;
    d.state = TDB_STATE_SCANNED;
    return 1;
}

// Stops a running scan without deleting anything, because rows not yet reached are still unmarked.
// The next scan of the storage clears the marks and starts over. Outside a scan it does nothing
// and returns 0.
int tdb_scan_cancel()
{
    if (gTDBDATA.state != TDB_STATE_SCANNING)
        return 0;
    release_scan();
    // Added to the flags rather than replacing them: the storages that were due have not been read
    // to the end and must stay due.
    gTDBDATA.rescan_flags |= walk.owed_rescans;
    walk.owed_rescans = 0;
    gTDBDATA.state = TDB_STATE_SCAN_CANCELLED;
    return 1;
}
