// Tag search: every folder, file, favourite group, genre, artist, album and
// title containing a text, grouped by kind in the temporary table search_result.
#include "library/db/tag_db.h"

#include "library/db/tag_db_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// One kind of match: its insert (the text at %q, between the LIKE's % signs),
// the insert used while the card is absent, and the query of a row's text.
struct search_kind {
    // Must equal the number written into the SELECT of both inserts: that number is stored as
    // result_type, and kind_of compares it with this field to find the row's text query and
    // position function. It also indexes count and first_row, so it has to stay below
    // TDB_SEARCH_KINDS.
    int kind;
    const char* insert;
    // Limits matches to storage_type = 1. Genre, artist and album names are reached through their
    // _list tables for this, grouped by id so that an entry listed several times gives one row,
    // and ordered by its lowest ROWID there instead of by name. Favourite groups use the same
    // statement in both cases.
    const char* insert_without_card;
    const char* text;
    // Turns a result_id into the number tdb_search_get_id_by_index hands out; 1 means success.
    int (*position)(int id, int* out);
};

// The folder and file lookups already take an out pointer and return a status, so they bypass
// position_of.
int folder_file_db_id(int id, int* out) { return tdb_get_file_db_id_by_dir_id(id, out); }
int file_file_db_id(int id, int* out) { return tdb_get_file_db_id_by_audio_id(id, out); }
// Adapts lookups that return a bare index to the signature of search_kind::position. A negative
// index means not found: it is still stored in out, but the result is -1.
int position_of(int index, int* out)
{
    *out = index;
    return index >= 0 ? 1 : -1;
}
int group_position(int id, int* out) { return position_of(tdb_favorite_get_group_index_by_id(id), out); }
int genre_position(int id, int* out) { return position_of(tdb_get_genre_index_by_id(id), out); }
int artist_position(int id, int* out) { return position_of(tdb_get_artist_index_by_id(-1, id), out); }
int album_position(int id, int* out) { return position_of(tdb_get_album_index_by_id(-1, -1, id), out); }
int title_position(int id, int* out) { return position_of(tdb_get_audio_index_by_id(-1, -1, -1, id), out); }

#define INSERT_INTO "INSERT INTO search_result (result_type, result_id) "

// The order matters: inserts run from first to last, so ROWIDs grow with result_type, and
// tdb_search_find derives first_row from that. A new kind belongs at the end with the next higher
// number.
constexpr search_kind kKinds[] = {
    {TDB_SEARCH_FOLDER,
     INSERT_INTO "SELECT 1, dir_id FROM directory WHERE dir_name LIKE '%%%q%%' ORDER BY dir_name;",
     INSERT_INTO "SELECT 1, dir_id FROM directory WHERE storage_type = 1 AND dir_name LIKE '%%%q%%' ORDER BY dir_name;",
     "SELECT dir_name FROM directory WHERE dir_id = ?;", folder_file_db_id},
    {TDB_SEARCH_FILE,
     INSERT_INTO "SELECT 2, audio_id FROM audio WHERE file_name LIKE '%%%q%%' ORDER BY file_name;",
     INSERT_INTO "SELECT 2, audio_id FROM audio WHERE storage_type = 1 AND file_name LIKE '%%%q%%' ORDER BY file_name;",
     "SELECT file_name FROM audio WHERE audio_id = ?;", file_file_db_id},
    {TDB_SEARCH_GROUP,
     INSERT_INTO "SELECT 3, group_id FROM favorite_group WHERE group_name LIKE '%%%q%%' ORDER BY group_name;",
     INSERT_INTO "SELECT 3, group_id FROM favorite_group WHERE group_name LIKE '%%%q%%' ORDER BY group_name;",
     "SELECT group_name FROM favorite_group WHERE group_id = ?;", group_position},
    {TDB_SEARCH_GENRE,
     INSERT_INTO "SELECT 4, genre_id FROM genre WHERE genre_name LIKE '%%%q%%' ORDER BY genre_name;",
     INSERT_INTO "SELECT 4, l.genre_id FROM (SELECT genre_id, MIN(ROWID) AS first FROM genre_list WHERE storage_type "
                 "= 1 GROUP BY genre_id) l, genre g WHERE g.genre_id = l.genre_id AND g.genre_name LIKE '%%%q%%' "
                 "ORDER BY l.first;",
     "SELECT genre_name FROM genre WHERE genre_id = ?;", genre_position},
    {TDB_SEARCH_ARTIST,
     INSERT_INTO "SELECT 5, artist_id FROM artist WHERE artist_name LIKE '%%%q%%' ORDER BY artist_name;",
     INSERT_INTO "SELECT 5, l.artist_id FROM (SELECT artist_id, MIN(ROWID) AS first FROM artist_list WHERE "
                 "storage_type = 1 GROUP BY artist_id) l, artist a WHERE a.artist_id = l.artist_id AND a.artist_name "
                 "LIKE '%%%q%%' ORDER BY l.first;",
     "SELECT artist_name FROM artist WHERE artist_id = ?;", artist_position},
    {TDB_SEARCH_ALBUM,
     INSERT_INTO "SELECT 6, album_id FROM album WHERE album_name LIKE '%%%q%%' ORDER BY album_name;",
     INSERT_INTO "SELECT 6, l.album_id FROM (SELECT album_id, MIN(ROWID) AS first FROM album_list WHERE storage_type "
                 "= 1 GROUP BY album_id) l, album a WHERE a.album_id = l.album_id AND a.album_name LIKE '%%%q%%' "
                 "ORDER BY l.first;",
     "SELECT album_name FROM album WHERE album_id = ?;", album_position},
    {TDB_SEARCH_TITLE,
     INSERT_INTO "SELECT 7, audio_id FROM audio WHERE audio_title LIKE '%%%q%%' ORDER BY audio_title;",
     INSERT_INTO "SELECT 7, audio_id FROM audio WHERE storage_type = 1 AND audio_title LIKE '%%%q%%' ORDER BY "
                 "audio_title;",
     "SELECT audio_title FROM audio WHERE audio_id = ?;", title_position},
};

#undef INSERT_INTO

const search_kind* kind_of(int kind)
{
    for (const search_kind& k : kKinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

// Returns a reference, so changes made through it land in the shared gTDBDATA state.
auto& search() { return gTDBDATA.search; }

void clear_counts()
{
    auto& s = search();
    s.total = 0;
    for (int k = 0; k < TDB_SEARCH_KINDS; ++k) {
        s.count[k] = 0;
        // -1 marks a kind without matches, because 0 is a valid first row.
        s.first_row[k] = -1;
    }
}

}  // namespace

int tdb_search_create_result_table()
{
    if (gTDB == nullptr)
        return -1;
    // A TEMP table belongs to this database connection and disappears when it closes. IF NOT
    // EXISTS makes a repeated call harmless.
    return tdb_exec(gTDB, "tdb_search_create_result_table",
                    "CREATE TEMP TABLE IF NOT EXISTS search_result (result_type INTEGER NOT NULL,result_id INTEGER NOT "
                    "NULL);") == 1
               ? 1
               : -1;
}

// Resets the whole search state as well as the table. The statement, text and counts are released
// even without a database, in which case the result is -1.
int tdb_search_drop_result_table()
{
    auto& s = search();
    // Finalizing comes before the DROP so that no statement still refers to the table; a null
    // statement is accepted.
    sqlite3_finalize(s.stmt);
    s.stmt = nullptr;
    // Allocated by strdup in tdb_search_find. With text null, the next search rebuilds its results
    // whatever text it gets.
    std::free(s.text);
    s.text = nullptr;
    clear_counts();
    if (gTDB == nullptr)
        return -1;
    return tdb_exec(gTDB, "tdb_search_drop_result_table", "DROP TABLE IF EXISTS temp.search_result;") == 1 ? 1 : -1;
}

// Fills search_result for the text and reports the counts per kind. The rows stay in place for the
// tdb_search_get_ functions until another text is searched or the table is dropped.
int tdb_search_find(const char* text, tdb_search_info* info)
{
    static const char* const f = "tdb_search_find";
    if (gTDB == nullptr) {
        tdb_note_null(1100, f, "gTDB");
        return -1;
    }
    if (text == nullptr) {
        tdb_note_null(1101, f, "text");
        return -1;
    }
    auto& s = search();
    // Case is ignored because LIKE also ignores it for ASCII letters: "abc" after "ABC" would find
    // the same rows, so the existing table is reused.
    if (s.text == nullptr || strcasecmp(s.text, text) != 0) {
        // Starting from a new, empty table makes ROWIDs begin at 1 again, which the row lookup
        // relies on.
        tdb_search_drop_result_table();
        tdb_search_create_result_table();
        for (const search_kind& k : kKinds) {
            // %q doubles single quotes and %% becomes one %, so it's turns into LIKE '%it''s%' and
            // cannot end the SQL string early.
            sqlite_text sql(sqlite3_mprintf(gTDBDATA.card_present != 0 ? k.insert : k.insert_without_card, text));
            if (sql == nullptr) {
                tdb_note_null(1102, f, "sql");
                continue;
            }
            tdb_exec(gTDB, f, sql.get());
        }
        // Ascending result_type matches the insert order, which the running total below needs.
        sqlite_stmt counts =
            tdb_prepare(gTDB, "SELECT result_type, COUNT(*) FROM search_result GROUP BY result_type ORDER BY "
                              "result_type;");
        if (counts == nullptr) {
            tdb_note_sqlite(f, gTDB);
            return -1;
        }
        while (sqlite3_step(counts.get()) == SQLITE_ROW) {
            const int kind = sqlite3_column_int(counts.get(), 0);
            const int n = sqlite3_column_int(counts.get(), 1);
            if (kind < 0 || kind >= TDB_SEARCH_KINDS)
                continue;
            // The total so far is the first row of this kind. With 3 folders and 2 artists,
            // first_row[1] is 0, first_row[5] is 3 and total ends at 5.
            s.first_row[kind] = s.total;
            s.count[kind] = n;
            s.total += n;
        }
        // Stored last, so a failed count query leaves text null and the same search is tried again
        // next time.
        s.text = strdup(text);
    }
    if (info != nullptr) {
        info->total = s.total;
        for (int k = 0; k < TDB_SEARCH_KINDS; ++k) {
            info->count[k] = s.count[k];
            info->first_row[k] = s.first_row[k];
        }
    }
    return 1;
}

// Returns 1 for a row, 0 past the last one and -1 on error; each out pointer may be null. The text
// lies in the shared buffer gTDBLISTString, so copy it before the next call that writes there.
int tdb_search_get_entry_by_index(int row, int* kind, int* id, const char** text)
{
    static const char* const f = "tdb_search_get_entry_by_index";
    if (gTDB == nullptr || row < 0)
        return -1;
    auto& s = search();
    if (s.stmt == nullptr) {
        sqlite_stmt stmt = tdb_prepare(gTDB, "SELECT result_type, result_id FROM search_result WHERE ROWID = ?;");
        if (stmt == nullptr) {
            tdb_note_sqlite(f, gTDB);
            return -1;
        }
        // Ownership passes to the shared state, where the statement is reused for later rows until
        // tdb_search_drop_result_table finalizes it.
        s.stmt = stmt.release();
    }
    // Rows count from 0 but ROWIDs from 1: row 3 reads ROWID 4.
    sqlite3_bind_int(s.stmt, 1, row + 1);
    const int rc = sqlite3_step(s.stmt);
    int result_kind = 0, result_id = 0;
    if (rc == SQLITE_ROW) {
        result_kind = sqlite3_column_int(s.stmt, 0);
        result_id = sqlite3_column_int(s.stmt, 1);
    }
    // The columns are copied out before this, since a reset ends access to them. Resetting on
    // every path lets the next call bind a new row.
    sqlite3_reset(s.stmt);
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW) {
        tdb_note_sqlite(f, gTDB);
        return -1;
    }
    if (kind != nullptr)
        *kind = result_kind;
    if (id != nullptr)
        *id = result_id;
    if (text != nullptr) {
        const search_kind* k = kind_of(result_kind);
        sqlite_stmt name = k != nullptr ? tdb_prepare(gTDB, k->text) : nullptr;
        if (name != nullptr) {
            sqlite3_bind_int(name.get(), 1, result_id);
            if (sqlite3_step(name.get()) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(name.get(), 0);
                // Cuts the text to 255 bytes, and a NULL column becomes an empty string.
                std::snprintf(gTDBLISTString, sizeof(gTDBLISTString), "%.255s",
                              t != nullptr ? reinterpret_cast<const char*>(t) : "");
                *text = gTDBLISTString;
            }
        }
    }
    return 1;
}

int tdb_search_get_string_by_index(int row, int* kind, const char** text)
{
    return tdb_search_get_entry_by_index(row, kind, nullptr, text);
}

// The id handed out is not the stored result_id but what the kind's position function makes of it:
// a file db id for folders and files, an index for the others. Unlike in
// tdb_search_get_entry_by_index, kind is required, as it selects that function.
int tdb_search_get_id_by_index(int row, int* kind, int* id)
{
    if (row < 0 || kind == nullptr || id == nullptr)
        return TDB_NULL_ARGUMENT;
    int result_id = 0;
    const int found = tdb_search_get_entry_by_index(row, kind, &result_id, nullptr);
    if (found != 1)
        return found;
    const search_kind* k = kind_of(*kind);
    if (k == nullptr)
        return -1;
    return k->position(result_id, id) == 1 ? 1 : -1;
}
