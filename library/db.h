// The library database facade: file databases, music list and the tag database.
#pragma once

// One tag text of a track as UTF-8 into a 512-byte buffer (field 4 genre); 0 or -1.
int DB_get_music_info(int db_index, int field, char* buffer);

// Copies the genre of the file's tag-database row as UTF-8 (at most size - 1
// bytes and a NUL); without a row the buffer is left as it was. 0, or -1 when
// the tag database is not open or cannot be queried.
int tdb_get_genre_str_by_file_db_id(int file_db_id, int size, char* out);
