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
// The first column of the first row of a query on the tag database, its
// integers bound in order to the parameters it has: 1 found, 0 no row, -1 an
// error (reported under the function's name).
int tdb_query_int(const char* function, const std::string& sql, std::initializer_list<int> ints, int* out);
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
