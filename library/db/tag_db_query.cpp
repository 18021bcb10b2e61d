// Tag row queries and song deletion.
#include "library/db/tag_db.h"

#include "library/db/tag_db_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Answers questions about songs, genres, artists and albums from the tag database, and deletes
// songs or whole folders from it. Lookups by id read the base tables, while positions and counts
// come from the list tables, whose ROWID order is the order shown. Index-to-item and item-to-index
// calls share the same filters and table choice, so they agree as long as the card state and the
// list tables stay unchanged between them. Deletion by file id or by folder collects audio ids and
// passes through tdb_list_delete_audio_id_list, which also resets the search, recently-added,
// tag-list and playlist state.
const char* const kByTitle = "audio_list_ordered_by_title";
const char* const kByTrack = "audio_list_ordered_by_track";

// Folders deeper than this are a damaged database (a loop of parents).
constexpr int kMaxFolderDepth = 1024;

// A track list: ordered by disc and track within an album, else by title.
const char* track_table(int album_id) { return album_id > 0 ? kByTrack : kByTitle; }

// The conditions of the visible rows of a list (tdb_conditions) for the card as it is.
std::string filters(const char* first, int genre_id, int artist_id, int album_id)
{
    // The card state is read at each call, so a position obtained with the card present may name
    // another item once it is absent. Passing -1 for an id leaves that condition out.
    return tdb_conditions(first, gTDBDATA.card_present, genre_id, artist_id, album_id);
}

// SQLite's text is valid just until the statement steps on or is finalised, hence the heap copy,
// which the receiver releases with free. An SQL NULL, such as the artist of a song whose LEFT JOIN
// found none, becomes an empty string.
char* column_copy(sqlite3_stmt* stmt, int column)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return strdup(text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// The size includes the terminator: "abcdef" into a size of 4 leaves "abc". An SQL NULL gives an
// empty string.
void copy_cut(sqlite3_stmt* stmt, int column, char* out, int size)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    std::snprintf(out, static_cast<size_t>(size), "%s", text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// The position of the n-th distinct id of a list table, its rows in ROWID
// order: the ids ranked by their first row.
std::string ranked(const char* id, const char* table, const std::string& where)
{
    // The same id can fill several rows, for instance one per storage. With rows 1: genre 7, 2:
    // genre 3, 3: genre 7, the result is genre 7 with first 1 and genre 3 with first 2, so sorting
    // by first puts genre 3 at position 1.
    return std::string("SELECT ") + id + ", MIN(ROWID) AS first FROM " + table + where + " GROUP BY " + id;
}

// Items shown before the item whose first row is `first` in a list table.
int count_before(const char* function, const char* id, const char* table, int first, const std::string& and_filters)
{
    // Inverse of the ranking above: with rows 7, 3, 7, genre 3 has first 2, one distinct id lies
    // below it, and its position is 1. The value of first must be the item's lowest ROWID under
    // the same filters, or the item would count itself. ROWIDs cannot serve as positions directly,
    // because deletions and filters leave gaps.
    int n = -1;
    const std::string sql = std::string("SELECT COUNT(DISTINCT ") + id + ") FROM " + table +
                            " WHERE ROWID < " + std::to_string(first) + and_filters;
    return tdb_query_int(function, sql, {}, &n) == 1 ? n : -1;
}

// Deletes one song's rows and the category rows it leaves empty, keeping the
// list tables' order: -10 when it has no row.
int delete_one_song(int audio_id)
{
    static const char* const f = "tdb_list_delete_audio_id_list";
    int data[4];
    // The song's storage, genre, artist and album must be read before the deletes below, since
    // they are taken from the audio row that goes first.
    const int found = tdb_get_audio_data_by_audio_id(audio_id, data);
    if (found != 1)
        return found == 0 ? TDB_NULL_ARGUMENT : -1;
    const std::string s = std::to_string(data[0]), g = std::to_string(data[1]), a = std::to_string(data[2]),
                      al = std::to_string(data[3]);
    const char* const per_song[] = {
        "DELETE FROM audio WHERE audio_id = ?;",
        "DELETE FROM album_art WHERE audio_id = ?;",
        "DELETE FROM favorite_song WHERE audio_id = ?;",
        "DELETE FROM audio_list_ordered_by_title WHERE audio_id = ?;",
        "DELETE FROM audio_list_ordered_by_track WHERE audio_id = ?;",
    };
    for (const char* sql : per_song)
        if (tdb_run(f, sql, {audio_id}) != 1)
            return -1;
    // The three conditions nest: storage and genre, then artist, then album. They match how the
    // genre, artist and album list rows are keyed, so an artist's row under one genre can go while
    // the same artist stays under another.
    const std::string sg = " storage_type = " + s + " AND genre_id = " + g;
    const std::string sga = sg + " AND artist_id = " + a;
    const std::string sgaa = sga + " AND album_id = " + al;
    // Order matters. The song has already left the track list, so NOT EXISTS sees what remains; a
    // list row goes first, and the name row follows only if no list row still uses its id. If the
    // last song of genre 3 on storage 1 goes while storage 2 still has one, the genre_list row for
    // storage 1 disappears but the genre row stays.
    const std::string steps[] = {
        "DELETE FROM genre_list WHERE" + sg + " AND NOT EXISTS (SELECT 1 FROM " + kByTrack + " WHERE" + sg + ");",
        "DELETE FROM genre WHERE genre_id = " + g + " AND NOT EXISTS (SELECT 1 FROM genre_list WHERE genre_id = " + g +
            ");",
        "DELETE FROM artist_list WHERE" + sga + " AND NOT EXISTS (SELECT 1 FROM " + kByTrack + " WHERE" + sga + ");",
        "DELETE FROM artist WHERE artist_id = " + a +
            " AND NOT EXISTS (SELECT 1 FROM artist_list WHERE artist_id = " + a + ");",
        "DELETE FROM album_list WHERE" + sgaa + " AND NOT EXISTS (SELECT 1 FROM " + kByTrack + " WHERE" + sgaa + ");",
        "DELETE FROM album WHERE album_id = " + al + " AND NOT EXISTS (SELECT 1 FROM album_list WHERE album_id = " +
            al + ");",
    };
    for (const std::string& sql : steps)
        if (tdb_exec(gTDB, f, sql.c_str()) != 1)
            return -1;
    return 1;
}

// Bulk path: removes the audio rows, sweeps whatever no longer has a song, then rebuilds the list
// tables once instead of maintaining them for every song. An id without a row is no error here, as
// its DELETE simply matches nothing.
int delete_many_songs(const std::vector<int>& ids)
{
    static const char* const f = "tdb_list_delete_audio_id_list";
    for (int id : ids)
        if (tdb_run(f, "DELETE FROM audio WHERE audio_id = ?;", {id}) != 1)
            return -1;
    // Deleted albums take their cached images with them, through the trigger.
    const char* const orphans[] = {
        "DELETE FROM genre WHERE genre_id NOT IN (SELECT genre_id FROM audio WHERE genre_id IS NOT NULL);",
        "DELETE FROM artist WHERE artist_id NOT IN (SELECT artist_id FROM audio WHERE artist_id IS NOT NULL);",
        "DELETE FROM album WHERE album_id NOT IN (SELECT album_id FROM audio WHERE album_id IS NOT NULL);",
        "DELETE FROM album_art WHERE audio_id NOT IN (SELECT audio_id FROM audio);",
        "DELETE FROM favorite_song WHERE audio_id NOT IN (SELECT audio_id FROM audio);",
    };
    // The sweeps must follow the audio deletes, because each compares against the ids still
    // present in audio. The IS NOT NULL filters in the first three are needed: in SQL, NOT IN
    // against a set holding a NULL is never true, so a single song without a genre would keep
    // every orphaned genre.
    for (const char* sql : orphans)
        if (tdb_exec(gTDB, f, sql) != 1)
            return -1;
    return tdb_db_remake_list_tables(f);
}

// A row's file_db_id by its id: 1, 0 no row, -1, or -10 for a null out (the
// check after `check`).
int file_db_id_of(int check, const char* function, tdb_kept_query query, int id, int* out)
{
    if (!tdb_have_db(check, function))
        return -1;
    if (out == nullptr) {
        // Each caller therefore uses up two check numbers: 114 covers the database and 115 the
        // null output, which is why the next caller starts at 116.
        tdb_note_null(check + 1, function, "memDBId");
        return TDB_NULL_ARGUMENT;
    }
    return tdb_kept_query_int(function, query, id, out);
}

// Climbs from the song (depth 0) through its parent folders and returns the names topmost first.
// For a.mp3 in Rock inside Music, the depths are 0, 1 and 2, and the rows come out as Music, Rock,
// a.mp3. UNION ALL keeps repeated rows, so a loop of parents is ended by the depth limit in ?2
// alone.
const char* const kSongPathSql =
    "WITH RECURSIVE up(parent, storage, name, depth) AS ("
    " SELECT parent_dir_id, storage_type, file_name, 0 FROM audio WHERE memory_db_id = ?1"
    " UNION ALL SELECT d.parent_dir_id, d.storage_type, d.dir_name, up.depth + 1 FROM directory d, up"
    " WHERE up.parent > 0 AND d.dir_id = up.parent AND up.depth < ?2)"
    " SELECT storage, name FROM up ORDER BY depth DESC;";

// Collects the dir_id of the folder with the given file_db_id and of all folders below it. Plain
// UNION drops ids already found, so the walk ends even if folders form a loop, and no depth limit
// is needed. Both users append their own SELECT on sub.
const char* const kSubtreeSql =
    "WITH RECURSIVE sub(id) AS (SELECT dir_id FROM directory WHERE memory_db_id = ?1"
    " UNION SELECT d.dir_id FROM directory d, sub WHERE d.parent_dir_id = sub.id)";

}  // namespace

// Frees the four strings filled by tdb_get_audio_by_audio_id, not the struct itself. Clearing the
// pointers makes a second call harmless, and the id fields keep their values.
void tdb_free_audio_names(tdb_audio_names* names)
{
    if (names == nullptr)
        return;
    std::free(names->title);
    std::free(names->artist_name);
    std::free(names->album_name);
    std::free(names->genre_name);
    names->title = names->artist_name = names->album_name = names->genre_name = nullptr;
}

// Also used on a half-filled detail when its loading fails, so the pointers must be null or
// heap-owned beforehand; a zero-initialised struct meets this.
void tdb_free_audio_detail(tdb_audio_detail* detail)
{
    if (detail == nullptr)
        return;
    std::free(detail->title);
    std::free(detail->artist_name);
    std::free(detail->album_name);
    std::free(detail->genre_name);
    std::free(detail->pictures);
    detail->title = detail->artist_name = detail->album_name = detail->genre_name = nullptr;
    detail->pictures = nullptr;
}

// ---------------------------------------------------------------------------
// By file_db_id

int tdb_get_audio_id_by_file_db_id(int file_db_id)
{
    return tdb_kept_value(100, "tdb_get_audio_id_by_file_db_id", TDB_KEPT_AUDIO_ID_BY_FILE_DB_ID, file_db_id);
}

int tdb_get_album_index_by_file_db_id(int file_db_id)
{
    const int album =
        tdb_kept_value(101, "tdb_get_album_index_by_file_db_id", TDB_KEPT_ALBUM_ID_BY_FILE_DB_ID, file_db_id);
    // The two -1 values drop the genre and artist filters, so the position is the one in the full
    // album list, not within one artist's albums.
    return album >= 0 ? tdb_get_album_index_by_id(-1, -1, album) : -1;
}

// Returns 1 with both buffers filled, 0 when no song has this id, and -1 on failure; in the last
// two cases the buffers keep their old contents. The LEFT JOIN still finds a song without an
// artist row and gives it an empty artist name.
int tdb_get_audio_title_n_artist_name_by_file_db_id(int file_db_id, char* title, int title_size, char* artist,
                                                    int artist_size)
{
    static const char* const f = "tdb_get_audio_title_n_artist_name_by_file_db_id";
    if (!tdb_have_db(102, f))
        return -1;
    if (title == nullptr || title_size <= 0) {
        tdb_note_null(103, f, "p_audio_title_buffer");
        return -1;
    }
    if (artist == nullptr || artist_size <= 0) {
        tdb_note_null(104, f, "p_artist_name_buffer");
        return -1;
    }
    sqlite_stmt stmt =
        tdb_prepare_bound(f,
                          "SELECT a.audio_title, r.artist_name FROM audio a LEFT JOIN artist r ON a.artist_id = "
                          "r.artist_id WHERE a.memory_db_id = ?;",
                          {file_db_id});
    if (stmt == nullptr)
        return -1;
    if (const int got = tdb_step(f, stmt.get()); got != 1)
        return got;
    copy_cut(stmt.get(), 0, title, title_size);
    copy_cut(stmt.get(), 1, artist, artist_size);
    return 1;
}

// Returns 0 both when a name was copied and when nothing matched, including a song without a genre
// row. The buffer is left alone in the second case, so a caller that needs to tell them apart must
// preset it.
int tdb_get_genre_str_by_file_db_id(int file_db_id, int size, char* out)
{
    static const char* const f = "tdb_get_genre_str_by_file_db_id";
    if (!tdb_have_db(105, f) || out == nullptr || size <= 0)
        return -1;
    sqlite_stmt stmt = tdb_prepare_bound(
        f, "SELECT g.genre_name FROM audio a, genre g WHERE a.genre_id = g.genre_id AND a.memory_db_id = ?;",
        {file_db_id});
    if (stmt == nullptr)
        return -1;
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW)
        copy_cut(stmt.get(), 0, out, size);
    else if (rc != SQLITE_DONE) {
        tdb_note_sqlite(f, gTDB);
        return -1;
    }
    return 0;
}

// Returns a heap string that the caller frees, or null when there is no such song, no database or
// an error. Example: rows Music, Rock, a.mp3 on the card give "/sd/Music/Rock/a.mp3".
char* tdb_get_audio_file_path_by_file_db_id(int file_db_id)
{
    static const char* const f = "tdb_get_audio_file_path_by_file_db_id";
    if (!tdb_have_db(106, f))
        return nullptr;
    sqlite_stmt stmt = tdb_prepare_bound(f, kSongPathSql, {file_db_id});
    if (stmt == nullptr)
        return nullptr;
    // The helper was given one integer, so ?2 is bound here. Left unbound it would be NULL, the
    // depth comparison would never hold, and the path would contain the file name without its
    // folders.
    sqlite3_bind_int(stmt.get(), 2, kMaxFolderDepth);
    // Built whole: file-database paths reach 2047 bytes.
    std::string path;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(stmt.get(), 1);
        // An empty path marks the first row, whose storage picks the root. From then on the path
        // holds at least that root, so later rows add just a separator, even after a null name.
        if (path.empty())
            path = sqlite3_column_int(stmt.get(), 0) == TDB_STORAGE_SD ? "/sd/" : "/nand2/";
        else
            path += "/";
        path += name != nullptr ? reinterpret_cast<const char*>(name) : "";
    }
    // The loop also ends on an error, when some names may be missing, so the partial path is
    // dropped.
    if (rc != SQLITE_DONE) {
        tdb_note_sqlite(f, gTDB);
        return nullptr;
    }
    return path.empty() ? nullptr : strdup(path.c_str());
}

// Builds the result in a local struct and copies it out at the very end, so any return other than
// 1 leaves the caller's struct untouched. On 1 the caller owns the strings and the picture array
// and releases them with tdb_free_audio_detail; earlier contents are overwritten without being
// freed.
int tdb_get_audio_by_file_db_id(int file_db_id, tdb_audio_detail* detail)
{
    static const char* const f = "tdb_get_audio_by_file_db_id";
    if (!tdb_have_db(107, f))
        return -1;
    if (detail == nullptr) {
        tdb_note_null(108, f, "audio");
        return -1;
    }
    sqlite_stmt stmt =
        tdb_prepare_bound(f,
                          "SELECT a.audio_id, a.album_art_cnt, a.audio_title, r.artist_name, l.album_name, "
                          "g.genre_name, a.picture_is_encoded FROM audio a LEFT JOIN artist r ON a.artist_id = "
                          "r.artist_id LEFT JOIN album l ON a.album_id = l.album_id LEFT JOIN genre g ON "
                          "a.genre_id = g.genre_id WHERE a.memory_db_id = ?;",
                          {file_db_id});
    if (stmt == nullptr)
        return -1;
    if (const int got = tdb_step(f, stmt.get()); got != 1)
        return got;
    tdb_audio_detail d{};
    d.audio_id = sqlite3_column_int(stmt.get(), 0);
    d.album_art_cnt = sqlite3_column_int(stmt.get(), 1);
    d.title = column_copy(stmt.get(), 2);
    d.artist_name = column_copy(stmt.get(), 3);
    d.album_name = column_copy(stmt.get(), 4);
    d.genre_name = column_copy(stmt.get(), 5);
    d.picture_is_encoded = sqlite3_column_int(stmt.get(), 6);
    // The song's statement is finished here, after its texts were copied and before the picture
    // queries run.
    stmt.reset();
    if (d.album_art_cnt > 0) {
        // A damaged count cannot make a huge array: the rows bound it.
        int rows = 0;
        if (tdb_kept_query_int(f, TDB_KEPT_PICTURE_ROW_CNT, d.audio_id, &rows) != 1) {
            tdb_free_audio_detail(&d);
            return -1;
        }
        // Takes the smaller of the stored count and the real rows: a count of 5 with 3 rows gives
        // 3. With no rows, one zeroed element is still allocated, so a null from calloc means it
        // ran out of memory.
        const int n = d.album_art_cnt < rows ? d.album_art_cnt : rows;
        d.pictures = static_cast<tdb_picture*>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(tdb_picture)));
        if (d.pictures == nullptr) {
            tdb_note_null(109, f, "picture_list");
            tdb_free_audio_detail(&d);
            return -1;
        }
        sqlite_stmt pics =
            tdb_prepare_bound(f,
                              "SELECT album_art_file_offset, album_art_image_format, album_art_image_size FROM "
                              "album_art WHERE audio_id = ? ORDER BY ROWID;",
                              {d.audio_id});
        if (pics == nullptr) {
            tdb_free_audio_detail(&d);
            return -1;
        }
        while (d.picture_cnt < n && sqlite3_step(pics.get()) == SQLITE_ROW) {
            d.pictures[d.picture_cnt] = {sqlite3_column_int(pics.get(), 0), sqlite3_column_int(pics.get(), 1),
                                         sqlite3_column_int(pics.get(), 2)};
            ++d.picture_cnt;
        }
        // The count is restated as the number of pictures actually read, so that it never exceeds
        // the filled part of the array.
        d.album_art_cnt = d.picture_cnt;
    }
    *detail = d;
    return 1;
}

// ---------------------------------------------------------------------------
// By id

int tdb_get_audio_data_by_audio_id(int audio_id, int out[4])
{
    static const char* const f = "tdb_get_audio_data_by_audio_id";
    if (!tdb_have_db(110, f))
        return -1;
    if (out == nullptr) {
        tdb_note_null(111, f, "audio_data");
        return -1;
    }
    sqlite_stmt stmt =
        tdb_prepare_bound(f, "SELECT storage_type, genre_id, artist_id, album_id FROM audio WHERE audio_id = ?;",
                          {audio_id});
    if (stmt == nullptr)
        return -1;
    if (const int got = tdb_step(f, stmt.get()); got != 1)
        return got;
    for (int i = 0; i < 4; ++i)
        out[i] = sqlite3_column_int(stmt.get(), i);
    return 1;
}

// Returns 1, 0 for no row, or -1, and writes to names just on 1. The strings then belong to the
// caller, to be released with tdb_free_audio_names; pointers already in the struct are not freed
// first.
int tdb_get_audio_by_audio_id(int audio_id, tdb_audio_names* names)
{
    static const char* const f = "tdb_get_audio_by_audio_id";
    if (!tdb_have_db(112, f))
        return -1;
    if (names == nullptr) {
        tdb_note_null(113, f, "audio");
        return -1;
    }
    sqlite_stmt stmt =
        tdb_prepare_bound(f,
                          "SELECT a.audio_title, a.artist_id, r.artist_name, a.album_id, l.album_name, "
                          "a.genre_id, g.genre_name FROM audio a LEFT JOIN artist r ON a.artist_id = "
                          "r.artist_id LEFT JOIN album l ON a.album_id = l.album_id LEFT JOIN genre g ON "
                          "a.genre_id = g.genre_id WHERE a.audio_id = ?;",
                          {audio_id});
    if (stmt == nullptr)
        return -1;
    if (const int got = tdb_step(f, stmt.get()); got != 1)
        return got;
    names->title = column_copy(stmt.get(), 0);
    names->artist_id = sqlite3_column_int(stmt.get(), 1);
    names->artist_name = column_copy(stmt.get(), 2);
    names->album_id = sqlite3_column_int(stmt.get(), 3);
    names->album_name = column_copy(stmt.get(), 4);
    names->genre_id = sqlite3_column_int(stmt.get(), 5);
    names->genre_name = column_copy(stmt.get(), 6);
    return 1;
}

int tdb_get_file_db_id_by_audio_id(int audio_id, int* out)
{
    return file_db_id_of(114, "tdb_get_file_db_id_by_audio_id", TDB_KEPT_FILE_DB_ID_BY_AUDIO_ID, audio_id, out);
}

int tdb_get_file_db_id_by_dir_id(int dir_id, int* out)
{
    return file_db_id_of(116, "tdb_get_file_db_id_by_dir_id", TDB_KEPT_FILE_DB_ID_BY_DIR_ID, dir_id, out);
}

// ---------------------------------------------------------------------------
// Positions and counts

int tdb_get_genre_index_by_id(int genre_id)
{
    static const char* const f = "tdb_get_genre_index_by_id";
    if (!tdb_have_db(120, f))
        return -1;
    int first = -1;
    if (tdb_query_int(f, "SELECT ROWID FROM genre_list WHERE genre_id = ?" + filters(" AND", -1, -1, -1) + " LIMIT 1;",
                      {genre_id}, &first) != 1)
        return -1;
    return count_before(f, "genre_id", "genre_list", first, filters(" AND", -1, -1, -1));
}

// The position is counted within the given genre, or over all artists when genre_id is not above
// 0. An artist without a visible row answers 0, while a failed query answers -1.
int tdb_get_artist_index_by_id(int genre_id, int artist_id)
{
    static const char* const f = "tdb_get_artist_index_by_id";
    if (!tdb_have_db(121, f))
        return -1;
    const std::string where = filters(" AND", genre_id, -1, -1);
    int first = -1;
    const int found = tdb_query_int(f, "SELECT ROWID FROM artist_list WHERE artist_id = ?" + where + " LIMIT 1;",
                                    {artist_id}, &first);
    if (found != 1)
        return found == 0 ? 0 : -1;
    return count_before(f, "artist_id", "artist_list", first, where);
}

int tdb_get_album_index_by_id(int genre_id, int artist_id, int album_id)
{
    static const char* const f = "tdb_get_album_index_by_id";
    if (!tdb_have_db(122, f))
        return -1;
    // One filter string serves both queries. If the lookup and the count used different filters,
    // the count would include albums that the caller's list does not show.
    const std::string where = filters(" AND", genre_id, artist_id, -1);
    int first = -1;
    if (tdb_query_int(f, "SELECT ROWID FROM album_list WHERE album_id = ?" + where + " LIMIT 1;", {album_id}, &first) !=
        1)
        return -1;
    return count_before(f, "album_id", "album_list", first, where);
}

int tdb_get_audio_index_by_id(int genre_id, int artist_id, int album_id, int audio_id)
{
    static const char* const f = "tdb_get_audio_index_by_id";
    if (!tdb_have_db(123, f))
        return -1;
    // The table depends on album_id and must be the one tdb_get_audio_id_by_index picks. A song
    // may be third by title but first by track, so a position holds just for the same set of
    // filters.
    const char* table = track_table(album_id);
    const std::string where = filters(" AND", genre_id, artist_id, album_id);
    int row = -1;
    if (tdb_query_int(f, std::string("SELECT ROWID FROM ") + table + " WHERE audio_id = ?" + where + ";", {audio_id},
                      &row) != 1)
        return -1;
    // Plain COUNT(*) fits here because songs are listed row by row, without the grouping used for
    // genres, artists and albums. Four visible rows before the song give position 4, counting from
    // 0.
    int n = -1;
    return tdb_query_int(f,
                         std::string("SELECT COUNT(*) FROM ") + table + " WHERE ROWID < " + std::to_string(row) + where,
                         {}, &n) == 1
               ? n
               : -1;
}

int tdb_get_genre_cnt()
{
    if (!tdb_have_db(124, "tdb_get_genre_cnt"))
        return -1;
    int n = -1;
    // DISTINCT matters because a genre found on both storages has a row for each but is shown
    // once.
    return tdb_query_int("tdb_get_genre_cnt",
                         "SELECT COUNT(DISTINCT genre_id) FROM genre_list" + filters(" WHERE", -1, -1, -1), {}, &n) == 1
               ? n
               : -1;
}

int tdb_get_audio_cnt(int genre_id, int artist_id, int album_id)
{
    if (!tdb_have_db(125, "tdb_get_audio_cnt"))
        return -1;
    int n = -1;
    return tdb_query_int("tdb_get_audio_cnt",
                         std::string("SELECT COUNT(*) FROM ") + track_table(album_id) +
                             filters(" WHERE", genre_id, artist_id, album_id),
                         {}, &n) == 1
               ? n
               : -1;
}

// ---------------------------------------------------------------------------
// Rows at a position

int tdb_get_genre_by_index(int position, int* genre_id, char name[256])
{
    static const char* const f = "tdb_get_genre_by_index";
    if (!tdb_have_db(130, f))
        return -1;
    if (position < 0 || genre_id == nullptr || name == nullptr)
        return -1;
    sqlite_stmt stmt = tdb_prepare_bound(
        f,
        "SELECT l.genre_id, c.genre_name FROM (" + ranked("genre_id", "genre_list", filters(" WHERE", -1, -1, -1)) +
            ") l, genre c WHERE l.genre_id = c.genre_id ORDER BY l.first LIMIT 1 OFFSET ?;",
        {position});
    if (stmt == nullptr)
        return -1;
    if (const int got = tdb_step(f, stmt.get()); got != 1)
        return got;
    *genre_id = sqlite3_column_int(stmt.get(), 0);
    copy_cut(stmt.get(), 1, name, 256);
    return 1;
}

// Returns 0 both for a row found and for a position past the end, where artist_id and name stay as
// they were. A caller that may run past the end should preset artist_id to tell the two apart.
int tdb_get_artist_id_name_by_index(int genre_id, int position, int* artist_id, char name[256])
{
    static const char* const f = "tdb_get_artist_id_name_by_index";
    if (!tdb_have_db(131, f))
        return -1;
    if (position < 0 || artist_id == nullptr || name == nullptr)
        return -1;
    sqlite_stmt stmt =
        tdb_prepare_bound(f,
                          "SELECT l.artist_id, c.artist_name FROM (" +
                              ranked("artist_id", "artist_list", filters(" WHERE", genre_id, -1, -1)) +
                              ") l, artist c WHERE l.artist_id = c.artist_id ORDER BY l.first LIMIT 1 OFFSET ?;",
                          {position});
    if (stmt == nullptr)
        return -1;
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        *artist_id = sqlite3_column_int(stmt.get(), 0);
        copy_cut(stmt.get(), 1, name, 256);
    } else if (rc != SQLITE_DONE) {
        tdb_note_sqlite(f, gTDB);
        return -1;
    }
    return 0;
}

// The name may be null when just the id is wanted; otherwise it must hold 256 bytes. A position
// past the end also returns 1 and leaves both outputs alone, so preset album_id to recognise it.
int tdb_get_album_id_name_by_index(int genre_id, int artist_id, int position, int* album_id, char* name)
{
    static const char* const f = "tdb_get_album_id_name_by_index";
    if (!tdb_have_db(132, f))
        return -1;
    if (album_id == nullptr) {
        tdb_note_null(133, f, "albumId");
        return -1;
    }
    if (position < 0)
        return -1;
    sqlite_stmt stmt =
        tdb_prepare_bound(f,
                          "SELECT l.album_id, c.album_name FROM (" +
                              ranked("album_id", "album_list", filters(" WHERE", genre_id, artist_id, -1)) +
                              ") l, album c WHERE l.album_id = c.album_id ORDER BY l.first LIMIT 1 OFFSET ?;",
                          {position});
    if (stmt == nullptr)
        return -1;
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        *album_id = sqlite3_column_int(stmt.get(), 0);
        if (name != nullptr)
            copy_cut(stmt.get(), 1, name, 256);
    } else if (rc != SQLITE_DONE) {
        tdb_note_sqlite(f, gTDB);
        return -1;
    }
    return 1;
}

int tdb_get_audio_id_by_index(int genre_id, int artist_id, int album_id, int position, int* audio_id)
{
    static const char* const f = "tdb_get_audio_id_by_index";
    if (!tdb_have_db(134, f) || audio_id == nullptr || position < 0)
        return -1;
    // The query's own answer is passed on: 1 with the id written, 0 past the end, -1 on an error.
    return tdb_query_int(f,
                         std::string("SELECT audio_id FROM ") + track_table(album_id) +
                             filters(" WHERE", genre_id, artist_id, album_id) + " ORDER BY ROWID LIMIT 1 OFFSET ?;",
                         {position}, audio_id);
}

int tdb_get_audio_file_db_id_by_index(int genre_id, int artist_id, int album_id, int position, int* file_db_id)
{
    static const char* const f = "tdb_get_audio_file_db_id_by_index";
    if (!tdb_have_db(135, f))
        return -1;
    if (file_db_id == nullptr) {
        tdb_note_null(136, f, "memDBId");
        return TDB_NULL_ARGUMENT;
    }
    if (position < 0)
        return -1;
    return tdb_query_int(f,
                         std::string("SELECT memory_db_id FROM ") + track_table(album_id) +
                             filters(" WHERE", genre_id, artist_id, album_id) + " ORDER BY ROWID LIMIT 1 OFFSET ?;",
                         {position}, file_db_id);
}

// The count works both ways. A positive value on entry caps the list; zero or less asks for all
// matching rows, which are counted first. On return it holds the ids actually read: a cap of 50
// over 20 rows gives 20. On 1 the caller owns the list and releases it with free.
int tdb_get_audio_file_db_id_list(int genre_id, int artist_id, int album_id, int* count, int** list)
{
    static const char* const f = "tdb_get_audio_file_db_id_list";
    if (!tdb_have_db(137, f) || count == nullptr || list == nullptr)
        return -1;
    const std::string from = std::string(" FROM ") + track_table(album_id) + filters(" WHERE", genre_id, artist_id, album_id);
    if (*count <= 0) {
        int n = 0;
        if (tdb_query_int(f, "SELECT COUNT(*)" + from, {}, &n) != 1)
            return -1;
        *count = n;
    }
    if (*count <= 0)
        return -1;
    sqlite_stmt stmt = tdb_prepare_bound(f, "SELECT memory_db_id" + from + " ORDER BY ROWID;");
    if (stmt == nullptr)
        return -1;
    // The cast comes before the multiplication, so the byte size is worked out in size_t and not
    // in int.
    int* ids = static_cast<int*>(std::malloc(static_cast<size_t>(*count) * sizeof(int)));
    if (ids == nullptr)
        return TDB_NO_MEMORY;
    int n = 0;
    while (n < *count && sqlite3_step(stmt.get()) == SQLITE_ROW)
        ids[n++] = sqlite3_column_int(stmt.get(), 0);
    *count = n;
    *list = ids;
    return 1;
}

// ---------------------------------------------------------------------------
// Deleting

int tdb_list_delete_audio_by_audio_fild_db_id_list(int count, const int* file_db_ids)
{
    static const char* const f = "tdb_list_delete_audio_by_audio_fild_db_id_list";
    if (!tdb_have_db(140, f))
        return -1;
    tdb_db_free_stmt();
    if (count <= 0 || file_db_ids == nullptr)
        return TDB_NO_MEMORY;
    std::vector<int> ids;
    ids.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int id = tdb_get_audio_id_by_file_db_id(file_db_ids[i]);
        if (id > 0)
            ids.push_back(id);
    }
    if (ids.empty())
        return 1;
    return tdb_list_delete_audio_id_list(static_cast<int>(ids.size()), ids.data());
}

int tdb_list_delete_audio_id_list(int count, const int* audio_ids)
{
    if (!tdb_have_db(141, "tdb_list_delete_audio_id_list"))
        return -1;
    if (count <= 0 || audio_ids == nullptr)
        return TDB_NULL_ARGUMENT;
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        if (audio_ids[i] > 0)
            ids.push_back(audio_ids[i]);
    tdb_db_free_stmt();
    int result = 1;
    // Up to four songs are removed one by one, which keeps the list tables in place; from five on,
    // one sweep and rebuild serves them all. The one-by-one path stops at the first song that
    // fails or has no row and returns that result.
    if (ids.size() > 4) {
        result = delete_many_songs(ids);
    } else {
        for (int id : ids) {
            result = delete_one_song(id);
            if (result != 1)
                break;
        }
    }
    if (result != 1)
        return result;
    // Everything derived from the song list may still name deleted songs, so it is dropped,
    // rebuilt for the current card state or marked invalid. The recently-added list must be
    // dropped before it is created again.
    tdb_search_drop_result_table();
    tdb_recently_added_list_drop();
    tdb_recently_added_list_create(gTDBDATA.card_present);
    gTDBDATA.tag_list.valid = 0;
    if (tdb_playlist_is_created() == 1)
        tdb_playlist_reset_index();
    gTDBDATA.dirty = 1;
    return 1;
}

// Deletes the songs of a folder and all its subfolders, then the folder rows. The folders go last
// because the songs are found through them: if a batch fails, the tree is still there and the call
// can be repeated.
int tdb_list_delete_dir_by_fild_db_id(int file_db_id)
{
    static const char* const f = "tdb_list_delete_dir_by_fild_db_id";
    if (!tdb_have_db(142, f))
        return -1;
    std::vector<int> songs;
    {
        // The inner scope finalises the SELECT before any deletion. SQLite refuses to drop a table
        // while a statement on the same connection is still reading, and the bulk path remakes the
        // list tables.
        sqlite_stmt stmt =
            tdb_prepare_bound(f, std::string(kSubtreeSql) + " SELECT audio_id FROM audio WHERE parent_dir_id IN sub;",
                              {file_db_id});
        if (stmt == nullptr)
            return -1;
        while (sqlite3_step(stmt.get()) == SQLITE_ROW)
            songs.push_back(sqlite3_column_int(stmt.get(), 0));
    }
    constexpr size_t kBatch = 100;
    for (size_t at = 0; at < songs.size(); at += kBatch) {
        // The last batch takes what is left: 203 songs go as 100, 100 and 3, and those 3 fall
        // under the one-by-one path.
        const size_t n = songs.size() - at < kBatch ? songs.size() - at : kBatch;
        if (tdb_list_delete_audio_id_list(static_cast<int>(n), songs.data() + at) != 1)
            return -1;
    }
    if (tdb_run(f, std::string("DELETE FROM directory WHERE dir_id IN (") + kSubtreeSql + " SELECT id FROM sub);",
                {file_db_id}) != 1)
        return -1;
    // Needed here as well, since a folder without songs never reaches the deletion code that sets
    // the flag.
    gTDBDATA.dirty = 1;
    return 1;
}

// Removes the audio row alone: list tables, pictures, favourites and the dirty flag are not
// touched, unlike in tdb_list_delete_audio_id_list. An id without a row still gives 1.
int tdb_delete_audio_by_audio_id(int audio_id)
{
    if (!tdb_have_db(143, "tdb_delete_audio_by_audio_id"))
        return -1;
    return tdb_run("tdb_delete_audio_by_audio_id", "DELETE FROM audio WHERE audio_id = ?;", {audio_id});
}

int tdb_delete_album_art_by_audio_id(int audio_id)
{
    if (!tdb_have_db(144, "tdb_delete_album_art_by_audio_id"))
        return -1;
    return tdb_run("tdb_delete_album_art_by_audio_id", "DELETE FROM album_art WHERE audio_id = ?;", {audio_id});
}
