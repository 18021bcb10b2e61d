// Interim browse lists, favourites, search and tag parser: each notes its call
// and answers "nothing", until those modules are built.
#include "library/db/tag_db.h"

#include "system/base/interim_calls.h"

// Stands in for the parser, search, browse-list and favourites calls that the other tag-database
// code makes. Each function notes its call with its integer arguments and returns a fixed answer:
// 0 from the close, drop, create and count calls, -1 from the lookups. No SQL runs here, and the
// one piece of shared state touched is the tag list's valid flag.
int tdb_parser_close()
{
    interim_call("tdb_parser_close");
    return 0;
}

int tdb_taglist_drop_table()
{
    interim_call("tdb_taglist_drop_table");
    gTDBDATA.tag_list.valid = 0;
    return 0;
}

int tdb_search_drop_result_table()
{
    interim_call("tdb_search_drop_result_table");
    return 0;
}

int tdb_recently_added_list_drop()
{
    interim_call("tdb_recently_added_list_drop");
    return 0;
}

int tdb_recently_added_list_create(int card_present)
{
    interim_call("tdb_recently_added_list_create", "%d", card_present);
    return 0;
}

// Both outputs are emptied before the -1, so a caller that reads them anyway finds a count of 0
// and a null list instead of leftover values. Either pointer may be null.
int tdb_recently_added_list_get_file_db_id_list(int* count, int** list)
{
    interim_call("tdb_recently_added_list_get_file_db_id_list");
    if (count != nullptr)
        *count = 0;
    if (list != nullptr)
        *list = nullptr;
    return -1;
}

int tdb_recently_added_list_get_audio_id_by_index(int row, int* audio_id)
{
    interim_call("tdb_recently_added_list_get_audio_id_by_index", "%d", row);
    (void)audio_id;
    return -1;
}

int tdb_recently_added_list_get_index_by_audio_id(int audio_id)
{
    interim_call("tdb_recently_added_list_get_index_by_audio_id", "%d", audio_id);
    return -1;
}

int tdb_favorite_get_song_cnt(int group_id)
{
    interim_call("tdb_favorite_get_song_cnt", "%d", group_id);
    return 0;
}

int tdb_favorite_get_file_db_id_list(int group_id, int count, int** list)
{
    interim_call("tdb_favorite_get_file_db_id_list", "%d, %d", group_id, count);
    if (list != nullptr)
        *list = nullptr;
    return -1;
}

int tdb_favorite_get_song_id_by_index(int group_id, int row, int* song_id)
{
    interim_call("tdb_favorite_get_song_id_by_index", "%d, %d", group_id, row);
    (void)song_id;
    return -1;
}
