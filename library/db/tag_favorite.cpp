// Favourite groups and their songs, in the order the user sets.
#include "library/db/tag_db.h"

#include "library/db/tag_db_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Keeps favourite groups and their songs in the tables favorite_group and favorite_song. Callers
// name a group by its id or by its index in name order, and a song by its row in order_number
// order. temp.tag_list may hold a copy of one group's rows, and row lookups read it while it is
// valid. So when songs are added, moved or deleted by row, the SQL comes first, then tag_list is
// adjusted or marked out of date, gTDBDATA.dirty is set and the registered callback is told.
tdb_favorite_callback gTDBFAV_CALLBACK_FUNC = nullptr;
// Shared by tdb_favorite_get_group_name_by_index, which hands out a pointer to it, and
// tdb_favorite_change_group_name, which overwrites it. A caller that keeps a name has to copy it
// before the next call of either.
char gTDBLISTString[257];

namespace {

// What a change does to a tag_list that holds favourite songs.
enum list_change {
    // Only marks the list out of date; rows already shown stay as they are.
    SONGS_ADDED,
    ROWS_DELETED,    // also the cleaning of songs that are gone
    GROUP_EMPTIED,   // all songs of the group, or the group, deleted
    // Also used for a move by one row when swapping the two rows in tag_list did not work.
    MOVED_FURTHER,
    ALL_GROUPS_DELETED,
};

// Whichever row of the table applies, tag_list loses its valid mark. The two last flags add work
// only while the browser shows favourite songs, and remake_when_shown is tested first.
struct list_treatment {
    list_change change;
    bool any_group;          // applies whatever group the tag_list holds
    bool remake_when_shown;
    bool empty_when_shown;
};

constexpr list_treatment kTreatments[] = {
    {.change = SONGS_ADDED, .any_group = false, .remake_when_shown = false, .empty_when_shown = false},
    {.change = ROWS_DELETED, .any_group = false, .remake_when_shown = true, .empty_when_shown = false},
    {.change = GROUP_EMPTIED, .any_group = false, .remake_when_shown = false, .empty_when_shown = true},
    {.change = MOVED_FURTHER, .any_group = false, .remake_when_shown = true, .empty_when_shown = false},
    {.change = ALL_GROUPS_DELETED, .any_group = true, .remake_when_shown = false, .empty_when_shown = false},
};

// Brings tag_list in line after a change to favorite_song, so it has to run after the SQL. A list
// of another kind or of another group is left alone, unless the treatment or the caller's
// any_group waives the group check.
void treat_tag_list(list_change change, int group_id, bool any_group = false)
{
    auto& t = gTDBDATA.tag_list;
    if (t.kind != TDB_TAGLIST_FAVORITE)
        return;
    const list_treatment* treatment = nullptr;
    for (const list_treatment& row : kTreatments)
        if (row.change == change)
            treatment = &row;
    if (treatment == nullptr || (!treatment->any_group && !any_group && t.group_id != group_id))
        return;
    // Cleared before the browser is looked at: even a list that is not shown must stop serving row
    // lookups, which then go to favorite_song.
    t.valid = 0;
    auto& b = gTDBDATA.browse;
    if (b.list_type != TDB_TYPE_FAVORITE_SONG)
        return;
    if (treatment->remake_when_shown) {
        // The list is filled for the browsed group and not for group_id, which is 0 when the
        // change concerns no single group. The row count is then read again, because rows may have
        // gone.
        tdb_taglist_drop_table();
        if (tdb_taglist_create_table(TDB_TAGLIST_FAVORITE, gTDBDATA.card_present, -1, -1, -1, b.group.id) == 1)
            gTDBDATA.tag_list.in_use = 1;
        b.row_count = tdb_list_get_cnt_from_db(b.list_type);
    } else if (treatment->empty_when_shown) {
        tdb_taglist_delete_all();
        b.row_count = 0;
    }
}

// Calls straight through, so detail and the rows it points to need to live only until the callback
// returns; a callback that wants them later has to copy them.
void notify(int change, int group_id, const tdb_favorite_change_info* detail)
{
    if (gTDBFAV_CALLBACK_FUNC != nullptr)
        gTDBFAV_CALLBACK_FUNC(change, group_id, detail);
}

// A name's trimmed copy: -10 for null or empty (noted), -1 for spaces only.
int trimmed_name(int check, const char* function, const char* what, const char* name, std::string* out)
{
    if (name == nullptr) {
        tdb_note_null(check, function, what);
        return TDB_NULL_ARGUMENT;
    }
    if (*name == '\0') {
        // An empty name is noted under the next number and with a star: 911 and "groupName" become
        // 912 and "*groupName". Callers therefore leave the number after check free.
        tdb_note_null(check + 1, function, (std::string("*") + what).c_str());
        return TDB_NULL_ARGUMENT;
    }
    // tdb_trim gets a writable copy, as name is const. Its result may point into that copy, so it
    // goes into *out before the copy ends.
    std::vector<char> copy(name, name + std::strlen(name) + 1);
    const char* trimmed = tdb_trim(copy.data());
    if (trimmed == nullptr)
        return TDB_ERROR;
    *out = trimmed;
    return 1;
}

// Callers read 1 as a name in use, 0 as a free one and anything else as an error, so a failed
// query does not pass for a free name.
int name_exists(const char* function, const std::string& name)
{
    sqlite_stmt stmt = tdb_prepare_bound(function, "SELECT 1 FROM favorite_group WHERE group_name = ?;");
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_text(stmt.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    return tdb_step(function, stmt.get());
}

// A group's 0-based place in name order.
int index_of_group(const char* function, int group_id)
{
    // Existence is asked first, so that a group that is gone gives -1 and not a place among the
    // others.
    int exists = 0;
    if (tdb_kept_query_int(function, TDB_KEPT_GROUP_EXISTS, group_id, &exists) != 1)
        return -1;
    int n = -1;
    return tdb_kept_query_int(function, TDB_KEPT_GROUP_INDEX, group_id, &n) == 1 ? n : -1;
}

// Whether tag_list (valid or not yet made again) holds this group's entries.
bool tag_list_holds(int group_id)
{
    const auto& t = gTDBDATA.tag_list;
    return t.kind == TDB_TAGLIST_FAVORITE && t.group_id == group_id;
}

// Room left in a group: the songs it may still take, or -12 when full, -1.
int room_in(const char* function, int group_id, int* max_order)
{
    // The count and the largest order number are asked separately, because deletions do not
    // renumber. Orders 1, 2 and 5 make three songs, yet the next one has to get 6. On a negative
    // answer *max_order is not to be used.
    const int n = tdb_favorite_get_song_cnt(group_id);
    if (n < 0)
        return -1;
    if (n >= TDB_FAVORITE_GROUP_LIMIT)
        return TDB_FAVORITE_GROUP_FULL;
    *max_order = tdb_favorite_get_max_song_order_number(group_id);
    if (*max_order < 0) {
        tdb_note_sqlite(function, gTDB);
        return -1;
    }
    return TDB_FAVORITE_GROUP_LIMIT - n;
}

// The common end of both ways to add songs. It also runs when no song went in, so the callback may
// be told of an addition that changed nothing.
void songs_added(int group_id)
{
    treat_tag_list(SONGS_ADDED, group_id);
    gTDBDATA.dirty = 1;
    notify(TDB_FAVORITE_SONGS_ADDED, group_id, nullptr);
}

// Appends songs behind a group's last order number: the first items up to the
// room left, each as `audio_id_of` gives it; an item it refuses is skipped and
// still counts against the room. The songs added, -12 for a full group, -1.
int append_songs(const char* function, int group_id, int count, const int* items,
                 bool (*audio_id_of)(int item, int* audio_id))
{
    int order = 0;
    const int room = room_in(function, group_id, &order);
    if (room < 0)
        return room;
    sqlite_stmt insert =
        tdb_prepare_bound(function, "INSERT INTO favorite_song (group_id, audio_id, order_number) VALUES (?, ?, ?);");
    if (insert == nullptr)
        return -1;
    int added = 0;
    // With room for 3 and 5 items, only items 0 to 2 are tried; if item 1 is refused, two songs
    // are added and items 3 and 4 are still left out.
    for (int i = 0; i < std::min(count, room); ++i) {
        int audio_id = 0;
        if (!audio_id_of(items[i], &audio_id))
            continue;
        // Raised before the insert, so a failed one leaves a gap in the numbers. Reads sort by
        // order_number and pass over gaps.
        ++order;
        sqlite3_bind_int(insert.get(), 1, group_id);
        sqlite3_bind_int(insert.get(), 2, audio_id);
        sqlite3_bind_int(insert.get(), 3, order);
        if (sqlite3_step(insert.get()) == SQLITE_DONE)
            ++added;
        else
            tdb_note_sqlite(function, gTDB);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // runs after a failure too.
        sqlite3_reset(insert.get());
    }
    songs_added(group_id);
    return added;
}

}  // namespace

// Holds one listener: a new function replaces the former, and nullptr turns the calls off.
int tdb_favorite_set_callback_func(tdb_favorite_callback function)
{
    gTDBFAV_CALLBACK_FUNC = function;
    return 1;
}

// ---------------------------------------------------------------------------
// Groups

int tdb_favorite_get_group_cnt() { return tdb_kept_value(900, "tdb_favorite_get_group_cnt", TDB_KEPT_GROUP_CNT, 0); }

// Answers 1 with the outputs filled; otherwise they stay untouched. Either output may be null, and
// a name is cut to size - 1 bytes.
int tdb_favorite_get_group_by_index(int index, int* group_id, int size, char* name)
{
    static const char* const f = "tdb_favorite_get_group_by_index";
    if (!tdb_have_db(901, f) || index < 0)
        return -1;
    // group_id settles the order of equal names. The order has to agree with the one behind
    // index_of_group, since indexes from there are handed back in here.
    sqlite_stmt stmt =
        tdb_prepare_bound(f,
                          "SELECT group_id, group_name FROM favorite_group ORDER BY group_name, group_id LIMIT 1 "
                          "OFFSET ?;",
                          {index});
    if (stmt == nullptr)
        return -1;
    if (const int got = tdb_step(f, stmt.get()); got != 1)
        return got;
    if (group_id != nullptr)
        *group_id = sqlite3_column_int(stmt.get(), 0);
    if (name != nullptr && size > 0) {
        const unsigned char* text = sqlite3_column_text(stmt.get(), 1);
        std::snprintf(name, static_cast<size_t>(size), "%s", text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    return 1;
}

int tdb_favorite_get_group_id_by_index(int index, int* group_id)
{
    return tdb_favorite_get_group_by_index(index, group_id, 0, nullptr);
}

int tdb_favorite_get_group_name_by_index(int index, const char** text)
{
    // Emptied first because a failed lookup leaves the buffer alone; the caller then gets an empty
    // string and not the name of an earlier call.
    gTDBLISTString[0] = '\0';
    const int found = tdb_favorite_get_group_by_index(index, nullptr, 256, gTDBLISTString);
    if (text != nullptr)
        *text = gTDBLISTString;
    return found;
}

int tdb_favorite_get_group_index_by_id(int group_id)
{
    if (!tdb_have_db(902, "tdb_favorite_get_group_index_by_id"))
        return -1;
    return index_of_group("tdb_favorite_get_group_index_by_id", group_id);
}

// A row id is looked up as a group id, just as tdb_favorite_add_group does with the rowid of its
// insert.
int tdb_favorite_get_group_index_by_row_id(int row_id)
{
    if (!tdb_have_db(903, "tdb_favorite_get_group_index_by_row_id"))
        return -1;
    return index_of_group("tdb_favorite_get_group_index_by_row_id", row_id);
}

// A name of spaces only answers 0, as no group could be added under it, while null and empty
// answer -1.
int tdb_favorite_find_group_name(const char* name)
{
    static const char* const f = "tdb_favorite_find_group_name";
    if (!tdb_have_db(904, f))
        return -1;
    std::string trimmed;
    const int ok = trimmed_name(905, f, "groupName", name, &trimmed);
    if (ok != 1)
        return ok == TDB_NULL_ARGUMENT ? -1 : 0;
    return name_exists(f, trimmed);
}

// Answers the new group's index in name order, not its id: "B" added to "A" and "C" gives 1. The
// name is stored trimmed, and the check for a taken name uses the trimmed form too.
int tdb_favorite_add_group(const char* name)
{
    static const char* const f = "tdb_favorite_add_group";
    if (!tdb_have_db(910, f))
        return -1;
    std::string trimmed;
    const int ok = trimmed_name(911, f, "groupName", name, &trimmed);
    if (ok != 1)
        return ok;
    const int exists = name_exists(f, trimmed);
    if (exists != 0)
        return exists == 1 ? TDB_NAME_EXISTS : TDB_ERROR;
    sqlite_stmt stmt = tdb_prepare_bound(f, "INSERT INTO favorite_group (group_name) VALUES (?);");
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_text(stmt.get(), 1, trimmed.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
        tdb_note_sqlite(f, gTDB);
        return -1;
    }
    gTDBDATA.dirty = 1;
    // The new group may move others in the shown group list, so the statement kept for its rows is
    // dropped. The pointer is cleared so that the dead statement is not used or finalized again.
    if (gTDBDATA.browse.key_list_type == TDB_TYPE_FAVORITE_GROUP) {
        sqlite3_finalize(gTDBDATA.row_stmt);
        gTDBDATA.row_stmt = nullptr;
    }
    return index_of_group(f, static_cast<int>(sqlite3_last_insert_rowid(gTDB)));
}

// The order of the checks settles the answer: a null or empty name gives TDB_NULL_ARGUMENT, then a
// negative index the same, and only then a name of spaces gives TDB_ERROR. Success gives the
// group's index after the rename.
int tdb_favorite_change_group_name(int index, const char* new_name)
{
    static const char* const f = "tdb_favorite_change_group_name";
    if (!tdb_have_db(920, f))
        return -1;
    std::string trimmed;
    const int ok = trimmed_name(921, f, "newGroupName", new_name, &trimmed);
    if (ok == TDB_NULL_ARGUMENT)
        return ok;
    if (index < 0)
        return TDB_NULL_ARGUMENT;
    if (ok != 1)
        return TDB_ERROR;
    int group_id = 0;
    gTDBLISTString[0] = '\0';
    if (tdb_favorite_get_group_by_index(index, &group_id, 256, gTDBLISTString) != 1)
        return TDB_ERROR;
    // Without this the search below would find the group itself and answer TDB_NAME_EXISTS for an
    // unchanged name.
    if (trimmed == gTDBLISTString)
        return index;
    const int exists = name_exists(f, trimmed);
    if (exists != 0)
        return exists == 1 ? TDB_NAME_EXISTS : TDB_ERROR;
    sqlite_stmt stmt = tdb_prepare_bound(f, "UPDATE favorite_group SET group_name = ? WHERE group_id = ?;");
    if (stmt == nullptr)
        return -1;
    sqlite3_bind_text(stmt.get(), 1, trimmed.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt.get(), 2, group_id);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
        tdb_note_sqlite(f, gTDB);
        return -1;
    }
    gTDBDATA.dirty = 1;
    const int new_index = index_of_group(f, group_id);
    tdb_resume_info& r = gTDBRESUME;
    // The play-list record keeps its own copy of name and index. Renaming "A" to "Z" among "A",
    // "B" and "C" moves the index from 0 to 2, so both are renewed when this group is the one
    // playing.
    if (r.mode == TDB_MODE_FAVORITE && r.group.id == group_id) {
        r.group.index = new_index;
        std::snprintf(r.group.name, sizeof(r.group.name), "%.255s", trimmed.c_str());
    }
    return new_index;
}

int tdb_favorite_delete_group_list(int count, const int* indexes)
{
    static const char* const f = "tdb_favorite_delete_group_list";
    if (!tdb_have_db(930, f))
        return -1;
    if (indexes == nullptr || count <= 0) {
        tdb_note_null(931, f, "groupIdList");
        return -1;
    }
    // Ids first: each deletion moves the indexes behind it.
    std::vector<int> ids;
    // An index without a group is passed over, and the others are still deleted.
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (tdb_favorite_get_group_id_by_index(indexes[i], &id) == 1)
            ids.push_back(id);
    }
    tdb_exec(gTDB, f, "BEGIN;");
    for (int id : ids) {
        if (tdb_run(f, "DELETE FROM favorite_song WHERE group_id = ?;", {id}) == 1) {
            gTDBDATA.dirty = 1;
            treat_tag_list(GROUP_EMPTIED, id);
            // The callback runs inside the open transaction, with the songs deleted and the
            // group's row still there. It must not issue a BEGIN on this connection, because
            // SQLite does not nest transactions.
            notify(TDB_FAVORITE_GROUP_EMPTIED, id, nullptr);
        }
        tdb_run(f, "DELETE FROM favorite_group WHERE group_id = ?;", {id});
    }
    tdb_exec(gTDB, f, "COMMIT;");
    gTDBDATA.dirty = 1;
    return 1;
}

int tdb_favorite_delete_all_group()
{
    static const char* const f = "tdb_favorite_delete_all_group";
    if (!tdb_have_db(932, f))
        return -1;
    // Both deletions run whatever the first one gives, as each result is stored before they are
    // combined.
    const bool songs = tdb_exec(gTDB, f, "DELETE FROM favorite_song;") == 1;
    const bool groups = tdb_exec(gTDB, f, "DELETE FROM favorite_group;") == 1;
    gTDBDATA.dirty = 1;
    treat_tag_list(ALL_GROUPS_DELETED, 0, true);
    notify(TDB_FAVORITE_ALL_GROUPS_DELETED, 0, nullptr);
    return songs && groups ? 1 : -1;
}

// ---------------------------------------------------------------------------
// Songs

int tdb_favorite_get_song_cnt(int group_id)
{
    return tdb_kept_value(940, "tdb_favorite_get_song_cnt", TDB_KEPT_SONG_CNT, group_id);
}

int tdb_favorite_get_song_cnt_by_file_db_id(int file_db_id)
{
    return tdb_kept_value(941, "tdb_favorite_get_song_cnt_by_file_db_id", TDB_KEPT_SONG_CNT_BY_FILE_DB_ID, file_db_id);
}

int tdb_favorite_get_max_song_order_number(int group_id)
{
    return tdb_kept_value(942, "tdb_favorite_get_max_song_order_number", TDB_KEPT_MAX_SONG_ORDER_NUMBER, group_id);
}

int tdb_favorite_get_song_by_index(int group_id, int row, int* song_id, int* order_number, int* audio_id)
{
    static const char* const f = "tdb_favorite_get_song_by_index";
    if (!tdb_have_db(943, f) || row < 0)
        return -1;
    // A valid tag_list numbers its rows from 1, so row 4 is ROWID 5 there and OFFSET 4 in
    // favorite_song. Without the valid test a list made before a change could name the wrong song.
    // The join fetches the order number and finds nothing for an entry deleted since.
    const bool listed = tag_list_holds(group_id) && gTDBDATA.tag_list.valid != 0;
    sqlite_stmt stmt =
        listed
            ? tdb_prepare_bound(
                  f,
                  "SELECT t.song_id, f.order_number, t.audio_id FROM temp.tag_list t, favorite_song f WHERE "
                  "t.ROWID = ? AND f.song_id = t.song_id;",
                  {row + 1})
            : tdb_prepare_bound(f,
                                "SELECT song_id, order_number, audio_id FROM favorite_song WHERE group_id = ? ORDER BY "
                                "order_number LIMIT 1 OFFSET ?;",
                                {group_id, row});
    if (stmt == nullptr)
        return -1;
    if (const int got = tdb_step(f, stmt.get()); got != 1)
        return got;
    if (song_id != nullptr)
        *song_id = sqlite3_column_int(stmt.get(), 0);
    if (order_number != nullptr)
        *order_number = sqlite3_column_int(stmt.get(), 1);
    if (audio_id != nullptr)
        *audio_id = sqlite3_column_int(stmt.get(), 2);
    return 1;
}

int tdb_favorite_get_song_id_by_index(int group_id, int row, int* song_id)
{
    return tdb_favorite_get_song_by_index(group_id, row, song_id, nullptr, nullptr);
}

// *count goes in as the most ids wanted and comes back as the number filled: 10 asked with 7 found
// gives 7. The caller frees *list, also when *count is 0. On failure neither output is changed.
int tdb_favorite_get_file_db_id_list(int group_id, int* count, int** list)
{
    static const char* const f = "tdb_favorite_get_file_db_id_list";
    if (!tdb_have_db(944, f) || count == nullptr || list == nullptr || *count < 0)
        return -1;
    sqlite_stmt stmt = tdb_prepare_bound(f,
                                         "SELECT a.memory_db_id FROM favorite_song s, audio a WHERE s.group_id = ? AND "
                                         "a.audio_id = s.audio_id ORDER BY s.order_number;",
                                         {group_id});
    if (stmt == nullptr)
        return -1;
    // At least one int is asked for, since malloc(0) may return null and would look like a lack of
    // memory.
    int* ids = static_cast<int*>(std::malloc(static_cast<size_t>(std::max(*count, 1)) * sizeof(int)));
    if (ids == nullptr)
        return -1;
    // Entries whose song row is gone are not in the list: the count says how many were filled.
    int filled = 0;
    while (filled < *count && sqlite3_step(stmt.get()) == SQLITE_ROW)
        ids[filled++] = sqlite3_column_int(stmt.get(), 0);
    *count = filled;
    *list = ids;
    return 1;
}

int tdb_favorite_add_file_db_id_list(int group_index, int count, const int* file_db_ids)
{
    static const char* const f = "tdb_favorite_add_file_db_id_list";
    if (!tdb_have_db(950, f))
        return -1;
    if (file_db_ids == nullptr) {
        tdb_note_null(951, f, "memDBIdList");
        return -1;
    }
    int group_id = 0;
    // The group is given by its index here, while append_songs needs the id.
    if (count < 1 || group_index < 0 || tdb_favorite_get_group_id_by_index(group_index, &group_id) != 1)
        return -1;
    return append_songs(f, group_id, count, file_db_ids, [](int file_db_id, int* audio_id) {
        *audio_id = tdb_get_audio_id_by_file_db_id(file_db_id);
        return *audio_id > 0;
    });
}

int tdb_favorite_add_song_by_audio_id_list(int group_id, int count, const int* audio_ids)
{
    static const char* const f = "tdb_favorite_add_song_by_audio_id_list";
    if (!tdb_have_db(952, f))
        return -1;
    if (audio_ids == nullptr) {
        tdb_note_null(953, f, "audioIdList");
        return TDB_NULL_ARGUMENT;
    }
    // The ids are taken as they are, with no look at the audio table;
    // tdb_favorite_delete_nonexistent_song later removes entries without an audio row.
    return append_songs(f, group_id, count, audio_ids, [](int id, int* audio_id) {
        *audio_id = id;
        return true;
    });
}

// Adds the songs of whole genres, artists or albums, with one INSERT ... SELECT for each id. Table
// and column come from list_type, because SQL parameters can stand for values but not for names.
int tdb_favorite_add_song_by_id_list(int list_type, int group_id, int genre_id, int artist_id, int count,
                                     const int* ids)
{
    static const char* const f = "tdb_favorite_add_song_by_id_list";
    if (!tdb_have_db(954, f) || ids == nullptr || count < 1)
        return -1;
    const char* table;
    const char* column;
    switch (list_type) {
    case TDB_TYPE_GENRE: table = "audio_list_ordered_by_title"; column = "genre_id"; break;
    case TDB_TYPE_ARTIST: table = "audio_list_ordered_by_title"; column = "artist_id"; break;
    case TDB_TYPE_ALBUM: table = "audio_list_ordered_by_track"; column = "album_id"; break;
    default: return -1;
    }
    std::string where = std::string(" WHERE ") + column + " = ?3";
    // The parents narrow the choice: an album with genre 4 and no artist gives album_id = ?3 AND
    // genre_id = 4. A genre has no parent, so both ids are ignored for it.
    if (list_type != TDB_TYPE_GENRE && genre_id >= 1)
        where += " AND genre_id = " + std::to_string(genre_id);
    if (list_type == TDB_TYPE_ALBUM && artist_id >= 1)
        where += " AND artist_id = " + std::to_string(artist_id);
    if (gTDBDATA.card_present == 0)
        where += " AND storage_type = 1";
    int order = 0;
    const int room = room_in(f, group_id, &order);
    if (room < 0)
        return room;
    // Each category's songs in list order, numbered on from the largest order number.
    sqlite_stmt insert =
        tdb_prepare_bound(f, std::string("INSERT INTO favorite_song (group_id, audio_id, order_number) SELECT ?1, "
                                         "audio_id, ?2 + ROW_NUMBER() OVER (ORDER BY ROWID) FROM ") +
                                 table + where + " ORDER BY ROWID;");
    if (insert == nullptr)
        return -1;
    int added = 0;
    for (int i = 0; i < std::min(count, room); ++i) {
        sqlite3_bind_int(insert.get(), 1, group_id);
        // ROW_NUMBER starts at 1, so with order 5 an album of three songs gets 6, 7 and 8, and
        // order goes on from 8 for the next id.
        sqlite3_bind_int(insert.get(), 2, order);
        sqlite3_bind_int(insert.get(), 3, ids[i]);
        if (sqlite3_step(insert.get()) == SQLITE_DONE) {
            // Read straight after the step, since another change on this connection would replace
            // the number.
            const int n = sqlite3_changes(gTDB);
            added += n;
            order += n;
        } else {
            tdb_note_sqlite(f, gTDB);
        }
        sqlite3_reset(insert.get());
    }
    songs_added(group_id);
    return added;
}

int tdb_favorite_delete_song_list(int group_id, int count, const int* rows)
{
    static const char* const f = "tdb_favorite_delete_song_list";
    if (!tdb_have_db(960, f) || rows == nullptr || count <= 0)
        return -1;
    // The entries behind the rows, before any is deleted.
    std::vector<int> songs;
    for (int i = 0; i < count; ++i) {
        if (rows[i] < 0)
            continue;
        int song_id = 0;
        // Rows are looked up in tag_list even when it is marked out of date, unlike in
        // tdb_favorite_get_song_by_index: songs added since then do not change which entry a
        // listed row stands for.
        const int found =
            tag_list_holds(group_id)
                ? tdb_query_int(f, "SELECT song_id FROM temp.tag_list WHERE ROWID = ?;", {rows[i] + 1}, &song_id)
                : tdb_favorite_get_song_id_by_index(group_id, rows[i], &song_id);
        if (found == 1)
            songs.push_back(song_id);
    }
    tdb_exec(gTDB, f, "BEGIN;");
    for (int song_id : songs)
        tdb_run(f, "DELETE FROM favorite_song WHERE song_id = ?;", {song_id});
    tdb_exec(gTDB, f, "COMMIT;");
    // Comes after the COMMIT, so that a list made again is filled without the deleted songs.
    treat_tag_list(ROWS_DELETED, group_id);
    gTDBDATA.dirty = 1;
    // Passes on the caller's own rows and count, including rows that were skipped.
    const tdb_favorite_change_info detail{count, rows, 0, 0};
    notify(TDB_FAVORITE_SONGS_DELETED, group_id, &detail);
    return 1;
}

// The group itself stays. If the deletion fails, neither tag_list nor the callback hears of it.
int tdb_favorite_delete_all_song(int group_id)
{
    static const char* const f = "tdb_favorite_delete_all_song";
    if (!tdb_have_db(961, f))
        return -1;
    if (tdb_run(f, "DELETE FROM favorite_song WHERE group_id = ?;", {group_id}) != 1)
        return -1;
    gTDBDATA.dirty = 1;
    treat_tag_list(GROUP_EMPTIED, group_id);
    notify(TDB_FAVORITE_GROUP_EMPTIED, group_id, nullptr);
    return 1;
}

// Takes the song out of whichever groups hold it. dirty, tag_list and the callback are left alone
// here, so a caller that needs them brought up to date does so itself.
int tdb_favorite_delete_song_by_audio_id(int audio_id)
{
    static const char* const f = "tdb_favorite_delete_song_by_audio_id";
    if (!tdb_have_db(962, f))
        return -1;
    return tdb_run(f, "DELETE FROM favorite_song WHERE audio_id = ?;", {audio_id});
}

// Moves one song by shift rows and closes up the songs between. With orders 1 to 5, row 1 and
// shift 2, the orders are 2 for the song and 4 for its target: 3 and 4 drop to 2 and 3, then the
// song takes 4. A target outside the group is not found and gives -1 before anything is changed.
int tdb_favorite_move_song_pos(int group_id, int row, int shift)
{
    static const char* const f = "tdb_favorite_move_song_pos";
    if (group_id <= 0 || row < 0 || shift == 0 || (row == 0 && shift < 0))
        return TDB_NULL_ARGUMENT;
    if (!tdb_have_db(970, f))
        return -1;
    int song_a = 0, order_a = 0, song_b = 0, order_b = 0;
    if (tdb_favorite_get_song_by_index(group_id, row, &song_a, &order_a, nullptr) != 1 ||
        tdb_favorite_get_song_by_index(group_id, row + shift, &song_b, &order_b, nullptr) != 1)
        return -1;
    int done;
    // Neighbours just trade numbers, which also holds across a gap such as 2 and 5. This gives the
    // neighbour its new number; the update after the branches gives the moved song the other.
    if (shift == 1 || shift == -1)
        done = tdb_run(f, "UPDATE favorite_song SET order_number = ? WHERE song_id = ?;", {order_a, song_b});
    else if (shift < -1)
        done =
            tdb_run(f,
                    "UPDATE favorite_song SET order_number = order_number + 1 WHERE group_id = ? AND ? <= order_number "
                    "AND order_number < ?;",
                    {group_id, order_b, order_a});
    else
        done =
            tdb_run(f,
                    "UPDATE favorite_song SET order_number = order_number - 1 WHERE group_id = ? AND ? < order_number "
                    "AND order_number <= ?;",
                    {group_id, order_a, order_b});
    // order_b was read before the shift, so it is still the target's old number, which the branch
    // above has just freed.
    if (done != 1 || tdb_run(f, "UPDATE favorite_song SET order_number = ? WHERE song_id = ?;", {order_b, song_a}) != 1)
        return -1;
    gTDBDATA.dirty = 1;
    if (tag_list_holds(group_id) && gTDBDATA.tag_list.valid != 0) {
        bool swapped = false;
        // Row 1 with shift 1 gives a = 2 and b = 3, and the ROWIDs go 2 to -2, 3 to 2, -2 to 3.
        // Each step must change exactly one row, or the swap counts as failed.
        if (shift == 1 || shift == -1) {
            // Parked at its negative: no ROWID of the list is below 1, however long the group.
            const int a = row + 1, b = row + 1 + shift;
            swapped = tdb_run(f, "UPDATE temp.tag_list SET ROWID = ? WHERE ROWID = ?;", {-a, a}) == 1 &&
                      sqlite3_changes(gTDB) == 1 &&
                      tdb_run(f, "UPDATE temp.tag_list SET ROWID = ? WHERE ROWID = ?;", {a, b}) == 1 &&
                      sqlite3_changes(gTDB) == 1 &&
                      tdb_run(f, "UPDATE temp.tag_list SET ROWID = ? WHERE ROWID = ?;", {b, -a}) == 1 &&
                      sqlite3_changes(gTDB) == 1;
        }
        // Longer moves and failed swaps mark the list out of date and, if it is shown, make it
        // again from the new order.
        if (!swapped)
            treat_tag_list(MOVED_FURTHER, group_id);
    }
    const tdb_favorite_change_info detail{0, nullptr, row, shift};
    notify(TDB_FAVORITE_SONG_MOVED, group_id, &detail);
    return 1;
}

int tdb_favorite_delete_nonexistent_song(int card_present)
{
    static const char* const f = "tdb_favorite_delete_nonexistent_song";
    if (!tdb_have_db(980, f))
        return -1;
    // With card_present 1 an entry stays if its audio row exists; otherwise that row must also
    // have storage_type 1, so entries for songs stored elsewhere are deleted and do not return
    // with the card.
    const std::string sql = std::string("DELETE FROM favorite_song WHERE NOT EXISTS (SELECT NULL FROM audio WHERE "
                                        "audio.audio_id = favorite_song.audio_id ") +
                            (card_present != 1 ? "AND storage_type = 1" : "") + ");";
    const int result = tdb_exec(gTDB, f, sql.c_str());
    // Any group may have lost songs, so the group check is waived. A list made again reads
    // gTDBDATA.card_present and not the parameter, so the two have to agree before this call.
    treat_tag_list(ROWS_DELETED, 0, true);
    gTDBDATA.dirty = 1;
    return result;
}
