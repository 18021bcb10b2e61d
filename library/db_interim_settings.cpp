// Interim piece until the library database is built: no track has tag texts.
#include "library/db.h"

#include "system/interim_calls.h"

int DB_get_music_info(int db_index, int field, char* buffer)
{
    interim_call("DB_get_music_info", "%d, %d", db_index, field);
    return -1;
}
