// Interim tag database: the genre lookup of the listening history, until the
// library database is merged. No file has a tag row yet, so the buffer is left
// as it was.
#include "library/db.h"

#include "system/interim_calls.h"

int tdb_get_genre_str_by_file_db_id(int file_db_id, int size, char* out)
{
    interim_call("tdb_get_genre_str_by_file_db_id", "%d, %d", file_db_id, size);
    (void)out;
    return 0;
}
