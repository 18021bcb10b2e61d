// What the tag-database modules share among themselves: owners of SQLite and
// stdio handles, and statement helpers.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <sqlite3.h>

struct sqlite_closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct sqlite_finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
struct file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct sqlite_text_free {
    void operator()(char* text) const { sqlite3_free(text); }
};

using sqlite_stmt = std::unique_ptr<sqlite3_stmt, sqlite_finalizer>;
using sqlite_text = std::unique_ptr<char, sqlite_text_free>;

// A prepared statement, or null (nothing reported) when it cannot be made.
sqlite_stmt tdb_prepare(sqlite3* db, const char* sql);
// True while the database is open; otherwise false and "[TDB] %04d:%s: 'gTDB'
// is null.\n" with the check's number and the function's name.
bool tdb_have_db(int check, const char* function);
// A statement on the tag database with its integers bound in order to the
// parameters it has; null, reported under the function's name, when it cannot
// be made.
sqlite_stmt tdb_prepare_bound(const char* function, const std::string& sql, std::initializer_list<int> ints = {});
// One step: 1 a row, 0 no more rows, -1 an error (reported under the function's name).
int tdb_step(const char* function, sqlite3_stmt* stmt);
// Runs a statement, its integers bound as tdb_prepare_bound binds them, to its
// end: 1, or -1 (reported under the function's name).
int tdb_run(const char* function, const std::string& sql, std::initializer_list<int> ints = {});
// The first column of the first row of a query on the tag database, its
// integers bound as tdb_prepare_bound binds them: 1 found, 0 no row, -1 an
// error (reported under the function's name).
int tdb_query_int(const char* function, const std::string& sql, std::initializer_list<int> ints, int* out);
// Queries of one integer parameter (or none) and one integer result that the
// tag modules ask often, in the order of their rows in tag_db.cpp.
enum tdb_kept_query {
    TDB_KEPT_AUDIO_ID_BY_FILE_DB_ID,
    TDB_KEPT_ALBUM_ID_BY_FILE_DB_ID,
    TDB_KEPT_FILE_DB_ID_BY_AUDIO_ID,
    TDB_KEPT_FILE_DB_ID_BY_DIR_ID,
    TDB_KEPT_PICTURE_ROW_CNT,
    TDB_KEPT_GROUP_EXISTS,
    TDB_KEPT_GROUP_INDEX,
    TDB_KEPT_GROUP_CNT,
    TDB_KEPT_SONG_CNT,
    TDB_KEPT_SONG_CNT_BY_FILE_DB_ID,
    TDB_KEPT_MAX_SONG_ORDER_NUMBER,
    TDB_KEPT_QUERIES,
};
// A kept query, as tdb_query_int answers: 1 found, 0 no row, -1 an error.
// Its statement is prepared at its first use after the database opened,
// reset after every use and finalised before the database closes.
int tdb_kept_query_int(const char* function, tdb_kept_query query, int bound, int* out);
// A kept query's value; -1 without a database (noted with the check's
// number, as tdb_have_db), without a row or on an error.
int tdb_kept_value(int check, const char* function, tdb_kept_query query, int bound);
// " WHERE storage_type = 1 AND genre_id = 3 ..." with `first` (" WHERE" or
// " AND") before the first condition: the internal storage's rows alone
// while the card is absent (card 0), and each id above 0.
std::string tdb_conditions(const char* first, int card, int genre_id, int artist_id, int album_id);
// Runs SQL; a failure is reported under the function's name: 1 or -1.
int tdb_exec(sqlite3* db, const char* function, const char* sql);
// Drops and makes again the five list tables, in their order: 1 or -1.
int tdb_db_remake_list_tables(const char* function);

// "[TDB] %s: %s (%d)\n" with SQLite's message and code after a failed call.
void tdb_note_sqlite(const char* function, sqlite3* db);
// "[TDB] %04d:%s: '%s' is null.\n": a missing argument or resource; `check`
// numbers the place.
void tdb_note_null(int check, const char* function, const char* what);
// The CREATE ... AS SELECT of a list table, null for another name.
const char* tdb_db_list_table_sql(const char* table);
