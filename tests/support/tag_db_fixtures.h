// Tag-database fixtures: a fill of both storages with names that test the
// collation, and the sqlite3 shell as an independent reader.
#pragma once

#include "tools/tag_db_fill.h"

#include <string>
#include <vector>

// Songs of both storages in folders, several per album, genre and artist,
// with discs, tracks and pictures; names with ASCII case, non-ASCII letters
// and LIKE's wildcards. Group "my favorite" holds songs 0 and 3, group "road"
// songs 1 and 5.
tag_fill sample_tag_fill();

// Runs the sqlite3 shell on a host database file, read-only, with SQL on its
// standard input; its standard output (and the exit status in `status`).
std::string sqlite_cli(const std::string& host_db, const std::string& sql, int* status = nullptr,
                       std::string* err = nullptr);

// The host path of tag.db, tagdb.cfg and resume.dat under the current root.
std::string host_tag_db();
std::string host_tagdb_cfg();
std::string host_resume_dat();
