// Tag browse lists: the one current list of the tag database, its steps, rows
// and texts, the temporary tables behind it, and the favourite changes made
// through its rows.
#include "library/db/tag_db.h"

#include "library/db/file_db.h"
#include "library/db/tag_db_internal.h"
#include "system/base/device_path.h"
#include "system/base/path_size.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// What entering a row of a step chooses.
enum step_choice {
    // Marks a step whose rows cannot be entered; tdb_list_go_next_step refuses it.
    CHOOSE_NOTHING,
    CHOOSE_GROUP,
    CHOOSE_GENRE,
    CHOOSE_ARTIST,
    CHOOSE_ALBUM,
    CHOOSE_SONG,
};

// Where the title of a step comes from: a fixed word or a chosen name.
enum step_title {
    // Gives a null title in tdb_list_get_title_string.
    TITLE_NONE,
    TITLE_WORD,
    TITLE_GENRE,
    TITLE_ARTIST,
    TITLE_ALBUM,
    TITLE_GROUP,
};

// Which artist choice a row applies to (genre step 3 depends on it).
enum artist_condition {
    // find_step tests the artist id for the other two values only: ARTIST_CHOSEN needs an id other
    // than -1, ALL_ARTISTS needs -1.
    ANY_ARTIST,
    ARTIST_CHOSEN,
    ALL_ARTISTS,
};

// One rule of the browse tree: the first fields are the key that find_step matches, the rest tell
// what the step lists, where its rows come from, what entering a row does and how the step is
// titled.
struct browse_step {
    int mode;
    int step;
    artist_condition artist;
    int list_type;
    int taglist_kind;        // 0: no tag_list
    // With the card present the full title list can be read directly, so no table is built.
    // Without it the rows must be filtered first.
    bool taglist_card_only;  // the tag_list only while the card is absent
    bool all_row;            // row 0 stands for all the rows below
    step_choice choice;
    step_title title;
    int title_word;          // tdb_get_string kind for TITLE_WORD
};

// The whole browse tree. A mode starts at step 1 and each successful choice moves one step down
// until a CHOOSE_SONG step. Genre step 3 has two rules: a chosen artist leads to that artist's
// albums and then to step 4, while the 'all' row of step 2 leads straight to songs.
// TDB_MODE_PLAYLIST has no rule, since it takes over the mode saved with the playing song. When
// all_row changes here, tdb_list_get_cnt_from_db must change with it.
constexpr browse_step kSteps[] = {
    {.mode = TDB_MODE_FAVORITE, .step = 1, .artist = ANY_ARTIST, .list_type = TDB_TYPE_FAVORITE_GROUP,
     .taglist_kind = 0, .taglist_card_only = false, .all_row = false, .choice = CHOOSE_GROUP, .title = TITLE_WORD,
     .title_word = 4},
    {.mode = TDB_MODE_FAVORITE, .step = 2, .artist = ANY_ARTIST, .list_type = TDB_TYPE_FAVORITE_SONG,
     .taglist_kind = TDB_TAGLIST_FAVORITE, .taglist_card_only = false, .all_row = false, .choice = CHOOSE_SONG,
     .title = TITLE_GROUP, .title_word = 0},
    {.mode = TDB_MODE_ALL_TRACKS, .step = 1, .artist = ANY_ARTIST, .list_type = TDB_TYPE_TRACK,
     .taglist_kind = TDB_TAGLIST_SONG, .taglist_card_only = true, .all_row = false, .choice = CHOOSE_SONG,
     .title = TITLE_WORD, .title_word = 1},
    {.mode = TDB_MODE_ARTIST, .step = 1, .artist = ANY_ARTIST, .list_type = TDB_TYPE_ARTIST,
     .taglist_kind = TDB_TAGLIST_ARTIST, .taglist_card_only = false, .all_row = false, .choice = CHOOSE_ARTIST,
     .title = TITLE_WORD, .title_word = 3},
    {.mode = TDB_MODE_ARTIST, .step = 2, .artist = ANY_ARTIST, .list_type = TDB_TYPE_ALBUM,
     .taglist_kind = TDB_TAGLIST_ALBUM, .taglist_card_only = false, .all_row = true, .choice = CHOOSE_ALBUM,
     .title = TITLE_ARTIST, .title_word = 0},
    {.mode = TDB_MODE_ARTIST, .step = 3, .artist = ANY_ARTIST, .list_type = TDB_TYPE_TRACK,
     .taglist_kind = TDB_TAGLIST_SONG, .taglist_card_only = false, .all_row = false, .choice = CHOOSE_SONG,
     .title = TITLE_ALBUM, .title_word = 0},
    {.mode = TDB_MODE_ALBUM, .step = 1, .artist = ANY_ARTIST, .list_type = TDB_TYPE_ALBUM,
     .taglist_kind = TDB_TAGLIST_ALBUM, .taglist_card_only = false, .all_row = false, .choice = CHOOSE_ALBUM,
     .title = TITLE_WORD, .title_word = 0},
    {.mode = TDB_MODE_ALBUM, .step = 2, .artist = ANY_ARTIST, .list_type = TDB_TYPE_TRACK,
     .taglist_kind = TDB_TAGLIST_SONG, .taglist_card_only = false, .all_row = false, .choice = CHOOSE_SONG,
     .title = TITLE_ALBUM, .title_word = 0},
    {.mode = TDB_MODE_GENRE, .step = 1, .artist = ANY_ARTIST, .list_type = TDB_TYPE_GENRE, .taglist_kind = 0,
     .taglist_card_only = false, .all_row = false, .choice = CHOOSE_GENRE, .title = TITLE_WORD, .title_word = 5},
    {.mode = TDB_MODE_GENRE, .step = 2, .artist = ANY_ARTIST, .list_type = TDB_TYPE_ARTIST,
     .taglist_kind = TDB_TAGLIST_ARTIST, .taglist_card_only = false, .all_row = true, .choice = CHOOSE_ARTIST,
     .title = TITLE_GENRE, .title_word = 0},
    {.mode = TDB_MODE_GENRE, .step = 3, .artist = ARTIST_CHOSEN, .list_type = TDB_TYPE_ALBUM,
     .taglist_kind = TDB_TAGLIST_ALBUM, .taglist_card_only = false, .all_row = true, .choice = CHOOSE_ALBUM,
     .title = TITLE_ARTIST, .title_word = 0},
    {.mode = TDB_MODE_GENRE, .step = 3, .artist = ALL_ARTISTS, .list_type = TDB_TYPE_TRACK,
     .taglist_kind = TDB_TAGLIST_SONG, .taglist_card_only = false, .all_row = false, .choice = CHOOSE_SONG,
     .title = TITLE_ARTIST, .title_word = 0},
    {.mode = TDB_MODE_GENRE, .step = 4, .artist = ANY_ARTIST, .list_type = TDB_TYPE_TRACK,
     .taglist_kind = TDB_TAGLIST_SONG, .taglist_card_only = false, .all_row = false, .choice = CHOOSE_SONG,
     .title = TITLE_ALBUM, .title_word = 0},
    {.mode = TDB_MODE_ALL_AUDIO, .step = 1, .artist = ANY_ARTIST, .list_type = TDB_TYPE_ALL_AUDIO, .taglist_kind = 0,
     .taglist_card_only = false, .all_row = false, .choice = CHOOSE_NOTHING, .title = TITLE_NONE, .title_word = 0},
    {.mode = TDB_MODE_RECENTLY_ADDED, .step = 1, .artist = ANY_ARTIST, .list_type = TDB_TYPE_TRACK,
     .taglist_kind = 0, .taglist_card_only = false, .all_row = false, .choice = CHOOSE_SONG, .title = TITLE_WORD,
     .title_word = 6},
};

// Returns null for a pair without a rule, such as step 0 or album step 3. Callers use that to
// detect the end of the tree.
const browse_step* find_step(int mode, int step, int artist_id)
{
    for (const browse_step& s : kSteps) {
        if (s.mode != mode || s.step != step)
            continue;
        if (s.artist == ARTIST_CHOSEN && artist_id == -1)
            continue;
        if (s.artist == ALL_ARTISTS && artist_id != -1)
            continue;
        return &s;
    }
    return nullptr;
}

// The one browse state, shared by the functions below. Pointers to its names, such as the step
// titles, show later changes.
auto& browse() { return gTDBDATA.browse; }

// Looked up anew on each call, because the rule can change with the artist as well as with the
// step.
const browse_step* current_step() { return find_step(browse().mode, browse().step, browse().artist.id); }

// The 'all' row of the list shown: only after a real artist was chosen in the
// genre's album step.
bool has_all_row()
{
    // True for artist step 2, genre step 2 and genre step 3 with a chosen artist, as the table
    // says.
    const browse_step* s = current_step();
    return s != nullptr && s->all_row;
}

// Result buffers, each valid until the next call that fills it.
int cached_data_id;
// Holds up to 256 bytes of text; longer text is cut. Rows handed out earlier change when another
// row is read, so a caller that keeps a text must copy it.
char cached_data_string[257];
char cached_data_substring[257];
// Separate from the row texts, because the bracketed form is made from cached_data_string and
// snprintf must not read and write the same buffer.
char bracketed_string[257];
char date_added[128];

// An SQL NULL, such as the artist name of a song without a matching artist, becomes an empty text.
void copy_cut(char* out, size_t size, const unsigned char* text)
{
    std::snprintf(out, size, "%s", text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// Taking the array by reference keeps sizeof at 256 and makes the compiler reject a pointer or
// another size.
void copy_name(char (&to)[256], const char* from) { std::snprintf(to, sizeof(to), "%s", from != nullptr ? from : ""); }

// The result is read from tag_list.in_use and not from the return value. If the table cannot be
// made, in_use is 0.
void choose_taglist()
{
    auto& b = browse();
    tdb_taglist_check_and_create(b.mode, b.step, gTDBDATA.card_present, b.genre.id, b.artist.id, b.album.id,
                                 b.group.id);
}

// List type, tag_list and count of the step just reached.
int enter_current_step()
{
    // The order matters: the tag_list must be settled before counting, since
    // tdb_list_get_cnt_from_db counts that table whenever it is in use. The result is -1 when the
    // count cannot be had.
    auto& b = browse();
    b.list_type = tdb_list_get_list_type_by_mode_step(b.mode, b.step, b.artist.id);
    choose_taglist();
    b.row_count = tdb_list_get_cnt_from_db(b.list_type);
    return b.row_count;
}

// Ids of -1 mean that nothing is chosen, which the queries treat like 'all'. The tag_list and the
// kept row statement are left alone, so returning to the same list can reuse them.
void reset_browse_state()
{
    auto& b = browse();
    b.mode = TDB_MODE_NONE;
    b.list_type = TDB_TYPE_NONE;
    b.step = -1;
    b.row_count = 0;
    for (int32_t& c : b.cursor)
        c = 0;
    b.genre.id = b.artist.id = b.album.id = b.group.id = -1;
}

// The row statement of a list type, its row bound as ROWID (row + 1) or OFFSET (row).
struct row_source {
    // Null for a list type without rows to read.
    const char* sql;
    // Decides how tdb_list_get_data_by_index binds the row; a statement and its flag must be
    // changed together.
    bool by_rowid;
};

// A title list may have gaps in its ROWIDs after single songs were deleted
// from it; it is then read by position.
bool title_list_is_dense()
{
    // ROWIDs are unique and count from 1, so the largest equals the number of rows only without
    // gaps: 1, 2, 3 gives 3 = 3, but 1, 2, 4 gives 4 against 3. An empty table counts as dense. A
    // failed query counts as not dense, which selects the slower read by position.
    int dense = 0;
    return tdb_query_int("tdb_list_get_data_by_index",
                         "SELECT COALESCE(MAX(ROWID), 0) = COUNT(*) FROM audio_list_ordered_by_title;", {},
                         &dense) == 1 &&
           dense == 1;
}

// Picks the statement by list type and, for songs, by the table in use. A ROWID goes straight to
// its row, while OFFSET steps over the rows before it, so ROWID is used wherever the numbering has
// no gaps. Each statement gives id, text and second text in that order, as
// tdb_list_get_data_by_index expects.
row_source row_source_of(int list_type)
{
    const bool card = gTDBDATA.card_present != 0;
    switch (list_type) {
    case TDB_TYPE_GENRE:
        // Genres have no tag_list, so the card filter is part of the statement and rows are
        // counted with OFFSET among the distinct genres.
        return {card ? "SELECT genre_id, genre_name, '' FROM genre WHERE genre_id = (SELECT DISTINCT(genre_id) FROM "
                       "genre_list ORDER BY ROWID LIMIT 1 OFFSET ?);"
                     : "SELECT genre_id, genre_name, '' FROM genre WHERE genre_id = (SELECT DISTINCT(genre_id) FROM "
                       "genre_list WHERE storage_type = 1 ORDER BY ROWID LIMIT 1 OFFSET ?);",
                false};
    // Artists and albums can be read from tag_list only. If that table is missing, preparing fails
    // and the row reads as an error.
    case TDB_TYPE_ARTIST:
        return {"SELECT artist_id, artist_name, '' FROM artist WHERE artist_id = (SELECT id FROM tag_list WHERE ROWID "
                "= ?);",
                true};
    case TDB_TYPE_ALBUM:
        return {"SELECT album_id, album_name, '' FROM album WHERE album_id = (SELECT id FROM tag_list WHERE ROWID = "
                "?);",
                true};
    case TDB_TYPE_TRACK:
        // Tested before tag_list, because this mode has a temporary table of its own.
        if (browse().mode == TDB_MODE_RECENTLY_ADDED)
            return {"SELECT a.audio_id, a.audio_title, r.artist_name FROM audio a LEFT JOIN artist r ON r.artist_id = "
                    "a.artist_id WHERE a.audio_id = (SELECT audio_id FROM recently_added_list WHERE ROWID = ?);",
                    true};
        if (gTDBDATA.tag_list.in_use != 0)
            return {"SELECT a.audio_id, a.audio_title, r.artist_name FROM audio a LEFT JOIN artist r ON r.artist_id = "
                    "a.artist_id WHERE a.audio_id = (SELECT id FROM tag_list WHERE ROWID = ?);",
                    true};
        // The fast read of the full title list, allowed only while its ROWIDs have no gaps.
        if (card && title_list_is_dense())
            return {"SELECT a.audio_id, a.audio_title, r.artist_name FROM audio a LEFT JOIN artist r ON r.artist_id = "
                    "a.artist_id WHERE a.audio_id = (SELECT audio_id FROM audio_list_ordered_by_title WHERE ROWID = "
                    "?);",
                    true};
        if (card)
            return {"SELECT a.audio_id, a.audio_title, r.artist_name FROM audio a LEFT JOIN artist r ON r.artist_id = "
                    "a.artist_id WHERE a.audio_id = (SELECT audio_id FROM audio_list_ordered_by_title ORDER BY ROWID "
                    "LIMIT 1 OFFSET ?);",
                    false};
        // Without the card the storage filter leaves gaps in the ROWIDs, so rows are taken by
        // position. This serves, for example, a full track list that was opened with the card and
        // is still shown after tdb_remove_sd_card.
        return {"SELECT a.audio_id, a.audio_title, r.artist_name FROM audio a LEFT JOIN artist r ON r.artist_id = "
                "a.artist_id WHERE a.audio_id = (SELECT audio_id FROM audio_list_ordered_by_title WHERE storage_type = "
                "1 ORDER BY ROWID LIMIT 1 OFFSET ?);",
                false};
    case TDB_TYPE_FAVORITE_GROUP:
        return {"SELECT group_id, group_name, '' FROM favorite_group ORDER BY group_name LIMIT 1 OFFSET ?;", false};
    // For favourites the tag_list has the columns song_id and audio_id, and no id column as in the
    // other kinds.
    case TDB_TYPE_FAVORITE_SONG:
        return {"SELECT a.audio_id, a.audio_title, r.artist_name FROM audio a LEFT JOIN artist r ON r.artist_id = "
                "a.artist_id WHERE a.audio_id = (SELECT audio_id FROM tag_list WHERE ROWID = ?);",
                true};
    default:
        return {nullptr, false};
    }
}

// The current list's kept row statement, prepared anew when its key changed.
sqlite3_stmt* row_statement()
{
    // Keeps one statement for scrolling through a list. The chosen ids are not in the key: another
    // artist, album or group leads to a new tag_list, and dropping the old one finalizes this
    // statement too.
    auto& b = browse();
    const bool same_key = b.key_mode == b.mode && b.key_list_type == b.list_type && b.key_step == b.step &&
                          b.key_card == gTDBDATA.card_present;
    if (same_key && gTDBDATA.row_stmt != nullptr)
        return gTDBDATA.row_stmt;
    sqlite3_finalize(gTDBDATA.row_stmt);
    gTDBDATA.row_stmt = nullptr;
    // Cleared before preparing, so that a failure leaves no key that matches.
    b.key_mode = TDB_MODE_NONE;
    const row_source source = row_source_of(b.list_type);
    if (source.sql == nullptr)
        return nullptr;
    sqlite_stmt stmt = tdb_prepare(gTDB, source.sql);
    if (stmt == nullptr) {
        tdb_note_sqlite("tdb_list_get_data_by_index", gTDB);
        return nullptr;
    }
    // Ownership moves from the local holder to gTDBDATA. From here on it is finalized above or
    // when one of the temporary tables is dropped.
    gTDBDATA.row_stmt = stmt.release();
    gTDBDATA.row_by_rowid = source.by_rowid ? 1 : 0;
    b.key_mode = b.mode;
    b.key_list_type = b.list_type;
    b.key_step = b.step;
    b.key_card = gTDBDATA.card_present;
    return gTDBDATA.row_stmt;
}

// The shown list's 'all' row and the real rows behind it.
int real_row(int row) { return has_all_row() ? row - 1 : row; }

// Follows links and accepts regular files only, so a folder in the song's place does not count.
bool file_exists(const char* device_path)
{
    struct stat st;
    return ::stat(kq_device_path(device_path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The play-list position takes the browse state and the song at the cursor.
int take_song_row(int row)
{
    // Everything is looked up before gTDBRESUME is written, so a failed choice leaves the playing
    // position as it was. Song steps have no 'all' row, so the row is used unshifted.
    auto& b = browse();
    int file_db = 0;
    if (tdb_list_get_file_db_id_by_index(row, &file_db) != 1)
        return TDB_ERROR;
    char path[KQ_PATH_BYTES];
    // The tag database may still list a song whose file is gone; it is refused here, before it
    // becomes the playing one.
    if (DB_info_get_filepath(file_db, path) != 0 || !file_exists(path))
        return TDB_ERROR;
    int song = 0;
    int song_id = 0;
    // A favourite has two ids: its own in the group, kept as song_id, and that of the audio entry,
    // kept as song.id.
    if (b.mode == TDB_MODE_FAVORITE) {
        int order = 0;
        if (tdb_favorite_get_song_by_index(b.group.id, row, &song_id, &order, &song) != 1)
            return TDB_ERROR;
    } else if (b.mode == TDB_MODE_RECENTLY_ADDED) {
        if (tdb_recently_added_list_get_audio_id_by_index(row, &song) != 1)
            return TDB_ERROR;
    } else if (tdb_get_audio_id_by_index(b.genre.id, b.artist.id, b.album.id, row, &song) != 1) {
        return TDB_ERROR;
    }
    tdb_resume_info& r = gTDBRESUME;
    r.mode = b.mode;
    r.step = b.step;
    // The cursor already holds this row, since tdb_list_go_next_step stores it first.
    // tdb_list_set_mode copies the array back for the play list.
    std::memcpy(r.cursor, b.cursor, sizeof(r.cursor));
    r.genre = b.genre;
    r.artist = b.artist;
    r.album = b.album;
    r.group = b.group;
    r.song.id = song;
    r.song.index = row;
    r.song_id = b.mode == TDB_MODE_FAVORITE ? song_id : 0;
    const char* title = nullptr;
    // The title lies in the shared row buffer, so it is copied.
    if (tdb_list_get_data_by_index(row, nullptr, &title, nullptr) == 1)
        copy_name(r.song.name, title);
    return TDB_SONG_CHOSEN;
}

// Chooses the row's genre, artist, album or group: true when it exists.
bool choose(step_choice choice, bool all_row, int row)
{
    // Fills the block that the next step's queries use as their condition. The positions must
    // follow the same order as the rows shown, or the user would enter another entry than the one
    // selected.
    auto& b = browse();
    const char* all_word = tdb_get_string(2);
    tdb_info_block* block = choice == CHOOSE_GROUP    ? &b.group
                            : choice == CHOOSE_GENRE  ? &b.genre
                            : choice == CHOOSE_ARTIST ? &b.artist
                                                      : &b.album;
    // An id of -1 sets no condition, so the next step lists everything below. The word is stored
    // as the name because it may become the next step's title.
    if (all_row && row == 0) {
        block->id = -1;
        copy_name(block->name, all_word);
        return true;
    }
    // Below an 'all' row the real entries begin one later: row 3 is position 2.
    const int position = all_row ? row - 1 : row;
    int id = -1;
    char name[256] = "";
    switch (choice) {
    case CHOOSE_GROUP:
        if (tdb_favorite_get_group_by_index(position, &id, sizeof(name), name) != 1)
            id = -1;
        break;
    case CHOOSE_GENRE:
        if (tdb_get_genre_by_index(position, &id, name) != 1)
            id = -1;
        break;
    // The result of this call and of the album call is not tested; id starts at -1, and the test
    // after the switch catches an id that was not set.
    case CHOOSE_ARTIST:
        tdb_get_artist_id_name_by_index(b.genre.id, position, &id, name);
        break;
    case CHOOSE_ALBUM:
        tdb_get_album_id_name_by_index(b.genre.id, b.artist.id, position, &id, name);
        break;
    default:
        return false;
    }
    // Real ids are above 0. Resetting the block keeps an earlier choice from staying in force
    // after a failed one.
    if (id <= 0) {
        block->id = -1;
        return false;
    }
    block->id = id;
    copy_name(block->name, name);
    return true;
}

// The block a step's choice was stored in, for undoing it. Null for steps that choose a song or
// nothing.
tdb_info_block* block_of(step_choice choice)
{
    auto& b = browse();
    switch (choice) {
    case CHOOSE_GROUP: return &b.group;
    case CHOOSE_GENRE: return &b.genre;
    case CHOOSE_ARTIST: return &b.artist;
    case CHOOSE_ALBUM: return &b.album;
    default: return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Preparing

int tdb_list_prepare(int card_present)
{
    // Set first, because the tag_list comparison and the row statements read it from here. The
    // function makes the lists ready for browsing and returns 1 even when the recently added list
    // could not be made, which then simply counts as empty.
    gTDBDATA.card_present = card_present;
    if (gTDBDATA.list_rebuild != 0) {
        tdb_db_create_schema(TDB_SCHEMA_LIST);
        // Marked as changed before the save that follows, so that the rebuilt lists count as
        // unsaved data.
        gTDBDATA.dirty = 1;
        gTDBDATA.list_rebuild = 0;
        tdb_db_save();
    } else if (card_present == 0) {
        tdb_favorite_delete_nonexistent_song(0);
    }
    // The old table has to go first: it is created with IF NOT EXISTS, so a leftover would survive
    // with the rows of the former card state.
    if (tdb_recently_added_list_drop() != 1)
        tdb_note_sqlite("tdb_recently_added_list_drop", gTDB);
    tdb_recently_added_list_create(card_present);
    tdb_playlist_reset_index();
    // Set last, since tdb_list_set_mode refuses every mode until this state is reached.
    gTDBDATA.state = TDB_STATE_LISTS_READY;
    return 1;
}

int tdb_remove_sd_card()
{
    // The flag goes first, as later work depends on it. Clearing valid makes the next step rebuild
    // its tag_list even for unchanged choices. The list being shown keeps its step and row count
    // until it is entered again.
    gTDBDATA.card_present = 0;
    gTDBDATA.tag_list.valid = 0;
    tdb_favorite_delete_nonexistent_song(0);
    tdb_recently_added_list_drop();
    tdb_recently_added_list_create(0);
    return tdb_playlist_reset_index();
}

// ---------------------------------------------------------------------------
// Browsing

void tdb_list_init() { reset_browse_state(); }

// Returns the row count of the mode's first list, 0 for TDB_MODE_NONE, or TDB_ERROR. Once the
// lists are ready, the old browse state is gone even if the new mode is then refused.
int tdb_list_set_mode(int mode)
{
    if (gTDBDATA.state != TDB_STATE_LISTS_READY)
        return TDB_ERROR;
    reset_browse_state();
    auto& b = browse();
    switch (mode) {
    case TDB_MODE_NONE:
        return 0;
    case TDB_MODE_FAVORITE:
    case TDB_MODE_ALL_TRACKS:
    case TDB_MODE_ARTIST:
    case TDB_MODE_ALBUM:
    case TDB_MODE_GENRE:
        b.mode = mode;
        b.step = 1;
        return enter_current_step();
    // Reopens the list from which the playing song was chosen. If that was step 3 under artist 7
    // and album 12, the same mode, step, ids and cursor return and the tag_list is made for them
    // again. The browse mode is then the saved one.
    case TDB_MODE_PLAYLIST: {
        if (tdb_playlist_is_created() != 1)
            return TDB_ERROR;
        const tdb_resume_info& r = gTDBRESUME;
        b.mode = r.mode;
        b.step = r.step;
        std::memcpy(b.cursor, r.cursor, sizeof(b.cursor));
        b.genre = r.genre;
        b.artist = r.artist;
        b.album = r.album;
        b.group = r.group;
        return enter_current_step();
    }
    // Only the count is offered: row_source_of has no statement for this type and its step chooses
    // nothing.
    case TDB_MODE_ALL_AUDIO:
        b.mode = mode;
        b.step = 1;
        b.list_type = TDB_TYPE_ALL_AUDIO;
        b.row_count = tdb_get_audio_cnt(-1, -1, -1);
        return b.row_count;
    case TDB_MODE_RECENTLY_ADDED:
        b.mode = mode;
        b.step = 1;
        b.list_type = TDB_TYPE_TRACK;
        // A tag_list left from another mode would otherwise be counted in place of the recently
        // added table.
        gTDBDATA.tag_list.in_use = 0;
        b.row_count = gTDBDATA.recently_added_count;
        return b.row_count;
    default:
        return TDB_ERROR;
    }
}

// Returns the next list's row count, TDB_SONG_CHOSEN when a song was taken, or TDB_ERROR. Choosing
// a song leaves the step as it is.
int tdb_list_go_next_step(int row)
{
    auto& b = browse();
    const browse_step* s = current_step();
    if (s == nullptr || row < 0 || s->choice == CHOOSE_NOTHING)
        return TDB_ERROR;
    // Remembered per step, so that going back finds the selected row again. The steps in the table
    // run from 1 to 4, which bounds the index.
    b.cursor[b.step] = row;
    if (s->choice == CHOOSE_SONG)
        return take_song_row(row);
    // When the row does not exist, the step is kept and its cursor is marked as unset.
    if (!choose(s->choice, s->all_row, row)) {
        b.cursor[b.step] = -1;
        return TDB_ERROR;
    }
    ++b.step;
    return enter_current_step();
}

int tdb_list_go_prev_step()
{
    auto& b = browse();
    // Leaving the first step closes the mode; TDB_ERROR tells the caller that no list is left.
    if (b.step <= 1) {
        tdb_list_init();
        return TDB_ERROR;
    }
    // The step above chose what entered the step being left.
    const browse_step* above = find_step(b.mode, b.step - 1, b.artist.id);
    if (above == nullptr) {
        tdb_list_init();
        return TDB_ERROR;
    }
    // Undoes the choice before the list is made again, since its condition is built from these
    // ids. Going from genre step 4 to 3 clears the album and keeps genre and artist; from 3 to 2
    // it clears the artist.
    if (tdb_info_block* block = block_of(above->choice))
        block->id = -1;
    b.cursor[b.step] = -1;
    --b.step;
    return enter_current_step();
}

// The count stored when the list was entered or last changed, including an 'all' row.
int tdb_list_get_cnt() { return browse().row_count; }
int tdb_list_get_mode() { return browse().mode; }
int tdb_list_get_step() { return browse().step; }
int tdb_list_get_list_type() { return browse().list_type; }

int tdb_list_get_cur_index()
{
    const auto& b = browse();
    // Guards the array index; without a mode the step is -1.
    if (b.mode == TDB_MODE_NONE || b.step < 0 || b.step > 4)
        return -1;
    return b.cursor[b.step];
}

int tdb_list_get_list_type_by_mode_step(int mode, int step, int artist_id)
{
    const browse_step* s = find_step(mode, step, artist_id);
    return s != nullptr ? s->list_type : TDB_TYPE_NONE;
}

// Takes the count from the source the rows are read from: tag_list first, then the recently added
// table, then the plain queries. Artists and albums have no plain query here and give -1 without a
// tag_list.
int tdb_list_get_cnt_from_db(int list_type)
{
    const auto& b = browse();
    int n;
    if (gTDBDATA.tag_list.in_use != 0) {
        n = tdb_taglist_get_cnt();
    } else if (b.mode == TDB_MODE_RECENTLY_ADDED) {
        n = gTDBDATA.recently_added_count;
    } else {
        switch (list_type) {
        case TDB_TYPE_TRACK: n = tdb_get_audio_cnt(b.genre.id, b.artist.id, b.album.id); break;
        case TDB_TYPE_GENRE: n = tdb_get_genre_cnt(); break;
        case TDB_TYPE_FAVORITE_GROUP: n = tdb_favorite_get_group_cnt(); break;
        case TDB_TYPE_FAVORITE_SONG: n = tdb_favorite_get_song_cnt(b.group.id); break;
        default: n = -1; break;
        }
    }
    // An artist with five albums gives six rows. The condition repeats the all_row steps of the
    // table by mode and list type.
    const bool all_row = (b.mode == TDB_MODE_ARTIST && list_type == TDB_TYPE_ALBUM) ||
                         (b.mode == TDB_MODE_GENRE && (list_type == TDB_TYPE_ARTIST || list_type == TDB_TYPE_ALBUM));
    return all_row ? n + 1 : n;
}

// ---------------------------------------------------------------------------
// Rows

int tdb_list_get_data_by_index(int row, int* id, const char** text, const char** second_text)
{
    // Reads one real row; callers remove the 'all' row's shift beforehand. The result is 1, 0 when
    // there is no such row, or TDB_ERROR. The buffers are cleared first and every exit goes
    // through publish, so a failed read hands out -1 and empty texts instead of the previous row.
    cached_data_id = -1;
    cached_data_string[0] = cached_data_substring[0] = '\0';
    auto publish = [&](int result) {
        if (id != nullptr)
            *id = cached_data_id;
        if (text != nullptr)
            *text = cached_data_string;
        if (second_text != nullptr)
            *second_text = cached_data_substring;
        return result;
    };
    if (!tdb_have_db(800, "tdb_list_get_data_by_index") || row < 0)
        return publish(TDB_ERROR);
    sqlite3_stmt* stmt = row_statement();
    if (stmt == nullptr)
        return publish(TDB_ERROR);
    // ROWIDs begin at 1 and offsets at 0, so row 0 binds as 1 or as 0.
    sqlite3_bind_int(stmt, 1, gTDBDATA.row_by_rowid != 0 ? row + 1 : row);
    const int rc = sqlite3_step(stmt);
    int result = TDB_ERROR;
    if (rc == SQLITE_ROW) {
        cached_data_id = sqlite3_column_int(stmt, 0);
        // SQLite's text pointers end with the reset below, hence the copies.
        copy_cut(cached_data_string, sizeof(cached_data_string), sqlite3_column_text(stmt, 1));
        copy_cut(cached_data_substring, sizeof(cached_data_substring), sqlite3_column_text(stmt, 2));
        result = 1;
    } else if (rc == SQLITE_DONE) {
        result = 0;
    } else {
        tdb_note_sqlite("tdb_list_get_data_by_index", gTDB);
    }
    // Makes the statement ready for the next row and ends its read; a statement still in progress
    // would block dropping its table.
    sqlite3_reset(stmt);
    return publish(result);
}

const char* tdb_list_make_bracket_string(const char* text)
{
    if (text == nullptr) {
        std::snprintf(bracketed_string, sizeof(bracketed_string), "[]");
    } else if (std::strlen(text) < 254) {
        // Up to 253 bytes fit whole, and longer text is cut to 253. With two brackets and the
        // terminator that makes 256 of the buffer's 257 bytes.
        std::snprintf(bracketed_string, sizeof(bracketed_string), "[%s]", text);
    } else {
        std::snprintf(bracketed_string, sizeof(bracketed_string), "[%.253s]", text);
    }
    return bracketed_string;
}

// Returns the list type, not a success code. A row that cannot be read gives an empty text, or
// "[]" in a bracketed list.
int tdb_list_get_string_by_index(int row, const char** text, const char** second_text)
{
    const int list_type = browse().list_type;
    if (has_all_row() && row == 0) {
        if (text != nullptr)
            *text = tdb_list_make_bracket_string(tdb_get_string(2));
        // The 'all' row hands out a null second text, while real rows hand out a text that may be
        // empty.
        if (second_text != nullptr)
            *second_text = nullptr;
        return list_type;
    }
    const char* name = nullptr;
    const char* second = nullptr;
    tdb_list_get_data_by_index(real_row(row), nullptr, &name, &second);
    // Songs are shown plain and everything else in brackets. The second text stays valid, as the
    // bracketed form uses another buffer.
    if (list_type != TDB_TYPE_TRACK && list_type != TDB_TYPE_FAVORITE_SONG)
        name = tdb_list_make_bracket_string(name);
    if (text != nullptr)
        *text = name;
    if (second_text != nullptr)
        *second_text = second;
    return list_type;
}

int tdb_list_get_id_by_index(int row)
{
    const auto& b = browse();
    if (b.mode == TDB_MODE_NONE || b.list_type == TDB_TYPE_NONE || row < 0)
        return -1;
    // Here 0 stands for the 'all' row and -1 for no row, so callers must test for both before
    // using the value as an id.
    if (has_all_row() && row == 0)
        return 0;
    int id = -1;
    return tdb_list_get_data_by_index(real_row(row), &id, nullptr, nullptr) == 1 ? id : -1;
}

// Returns 1 with the id set, TDB_ERROR when a song row cannot be resolved, and 0 for lists whose
// rows are not songs.
int tdb_list_get_file_db_id_by_index(int row, int* file_db_id)
{
    const auto& b = browse();
    if (b.mode == TDB_MODE_NONE || row < 0 || file_db_id == nullptr)
        return TDB_ERROR;
    if (b.list_type == TDB_TYPE_TRACK) {
        if (b.mode == TDB_MODE_RECENTLY_ADDED)
            return tdb_recently_added_list_get_file_db_id_by_index(row, file_db_id) == 1 ? 1 : TDB_ERROR;
        return tdb_get_audio_file_db_id_by_index(b.genre.id, b.artist.id, b.album.id, row, file_db_id) == 1
                   ? 1
                   : TDB_ERROR;
    }
    // Takes two lookups: from the row to the favourite's audio id, then from that to the file
    // database id.
    if (b.list_type == TDB_TYPE_FAVORITE_SONG) {
        int song_id = 0, order = 0, audio_id = 0;
        if (tdb_favorite_get_song_by_index(b.group.id, row, &song_id, &order, &audio_id) != 1)
            return TDB_ERROR;
        return tdb_get_file_db_id_by_audio_id(audio_id, file_db_id) == 1 ? 1 : TDB_ERROR;
    }
    return 0;
}

const char* tdb_list_get_title_string()
{
    const auto& b = browse();
    const browse_step* s = current_step();
    if (s == nullptr)
        return nullptr;
    // A name comes from the block that the step above filled. After the 'all' row of an artist's
    // albums, the title of step 3 is therefore the word for 'all'.
    switch (s->title) {
    case TITLE_WORD: return tdb_get_string(s->title_word);
    case TITLE_GENRE: return b.genre.name;
    case TITLE_ARTIST: return b.artist.name;
    case TITLE_ALBUM: return b.album.name;
    case TITLE_GROUP: return b.group.name;
    default: return nullptr;
    }
}

// Reads tag_list directly, so it gives an album id only while that table holds albums, and its
// rows do not count an 'all' row. Unlike tdb_list_get_data_by_index, a missing row is TDB_ERROR.
int tdb_get_album_id_by_index(int row, int* album_id)
{
    if (row < 0 || gTDB == nullptr)
        return TDB_ERROR;
    // Prepared on first use and kept until tag_list is dropped, as it reads that table.
    if (gTDBDATA.album_id_stmt == nullptr) {
        sqlite_stmt stmt = tdb_prepare(gTDB, "SELECT id FROM tag_list WHERE ROWID = ?;");
        if (stmt == nullptr) {
            tdb_note_sqlite("tdb_get_album_id_by_index", gTDB);
            return TDB_ERROR;
        }
        gTDBDATA.album_id_stmt = stmt.release();
    }
    sqlite3_stmt* stmt = gTDBDATA.album_id_stmt;
    sqlite3_bind_int(stmt, 1, row + 1);
    const int rc = sqlite3_step(stmt);
    int result = TDB_ERROR;
    if (rc == SQLITE_ROW) {
        if (album_id != nullptr)
            *album_id = sqlite3_column_int(stmt, 0);
        result = 1;
    } else if (rc != SQLITE_DONE) {
        tdb_note_sqlite("tdb_get_album_id_by_index", gTDB);
    }
    sqlite3_reset(stmt);
    return result;
}

// ---------------------------------------------------------------------------
// Favourites through the rows

int tdb_list_add_index_list_to_favorite(int group_index, int count, const int* rows)
{
    static const char* const f = "tdb_list_add_index_list_to_favorite";
    if (count == 0) {
        tdb_note_null(810, f, "selectedIndexCount");
        return TDB_NULL_ARGUMENT;
    }
    if (rows == nullptr) {
        tdb_note_null(811, f, "selectedIndexList");
        return TDB_NULL_ARGUMENT;
    }
    // Negative numbers get the same code as missing arguments.
    if (group_index < 0 || count < 0)
        return TDB_NULL_ARGUMENT;
    const auto& b = browse();
    if (b.mode == TDB_MODE_NONE || b.mode == TDB_MODE_FAVORITE || b.mode == TDB_MODE_PLAYLIST)
        return TDB_NOT_IN_THIS_MODE;
    int group_id = -1;
    if (tdb_favorite_get_group_id_by_index(group_index, &group_id) != 1 || group_id <= 0)
        return TDB_ERROR;
    // Single rows are collected here and added in one call at the end, whereas an 'all' row is
    // added at once inside the loop.
    std::vector<int> ids;
    ids.reserve(static_cast<size_t>(count));
    const int list_type = b.list_type;
    int added = 0;
    for (int i = 0; i < count; ++i) {
        const int id = tdb_list_get_id_by_index(rows[i]);
        if (id > 0) {
            ids.push_back(id);
        } else if (id == 0) {
            // 'all': every song of what the step above chose.
            const int above = tdb_list_get_list_type_by_mode_step(b.mode, b.step - 1, b.artist.id);
            // At genre step 2 the step above lists genres, so the chosen genre itself is added. At
            // genre step 3 it lists artists, so the chosen artist is added, limited to the genre.
            // At artist step 2 it is the artist, with no genre set.
            const int chosen = above == TDB_TYPE_GENRE ? b.genre.id : b.artist.id;
            const int n = tdb_favorite_add_song_by_id_list(above, group_id, above == TDB_TYPE_GENRE ? -1 : b.genre.id,
                                                           -1, 1, &chosen);
            // A full group takes nothing more, so the rows collected so far are not tried either.
            if (n == TDB_FAVORITE_GROUP_FULL)
                return added;
            if (n > 0)
                added += n;
        }
    }
    if (ids.empty())
        return added;
    // In a track list the ids are audio ids. In other lists they name artists, albums or genres,
    // whose songs are added within the chosen genre and artist.
    const int n = list_type == TDB_TYPE_TRACK
                      ? tdb_favorite_add_song_by_audio_id_list(group_id, static_cast<int>(ids.size()), ids.data())
                      : tdb_favorite_add_song_by_id_list(list_type, group_id, b.genre.id, b.artist.id,
                                                         static_cast<int>(ids.size()), ids.data());
    if (n >= 0)
        return added + n;
    // A full group is reported only if nothing went in; otherwise the caller gets the number
    // added.
    if (n == TDB_FAVORITE_GROUP_FULL && added == 0)
        return TDB_FAVORITE_GROUP_FULL;
    return added;
}

// Works on either level of the favourites: whole groups at step 1, songs of the chosen group at
// step 2. The results of the deletions are not passed on; the caller sees their effect in the new
// row count returned.
int tdb_list_delete_index_list(int count, const int* rows)
{
    auto& b = browse();
    if (b.mode != TDB_MODE_FAVORITE || rows == nullptr || count <= 0)
        return TDB_ERROR;
    if (b.list_type == TDB_TYPE_FAVORITE_GROUP)
        tdb_favorite_delete_group_list(count, rows);
    else if (b.list_type == TDB_TYPE_FAVORITE_SONG)
        tdb_favorite_delete_song_list(b.group.id, count, rows);
    else
        return TDB_ERROR;
    b.row_count = tdb_list_get_cnt_from_db(b.list_type);
    return b.row_count;
}

// At group level this removes the groups, at song level it only empties the chosen group. The
// count is taken again afterwards, as the list stays open.
int tdb_list_delete_all()
{
    auto& b = browse();
    if (b.mode != TDB_MODE_FAVORITE)
        return TDB_ERROR;
    if (b.list_type == TDB_TYPE_FAVORITE_GROUP)
        tdb_favorite_delete_all_group();
    else if (b.list_type == TDB_TYPE_FAVORITE_SONG)
        tdb_favorite_delete_all_song(b.group.id);
    else
        return TDB_ERROR;
    b.row_count = tdb_list_get_cnt_from_db(b.list_type);
    return b.row_count;
}

// Only the order of songs within a group can be changed. The number of rows stays the same, so it
// is not counted again.
int tdb_list_move_pos(int row, int shift)
{
    const auto& b = browse();
    if (b.mode != TDB_MODE_FAVORITE || b.list_type != TDB_TYPE_FAVORITE_SONG || row < 0 || shift == 0)
        return TDB_ERROR;
    return tdb_favorite_move_song_pos(b.group.id, row, shift) == 1 ? 1 : TDB_ERROR;
}

int tdb_list_delete_audio_by_index_list(int count, const int* rows)
{
    const auto& b = browse();
    if (b.list_type != TDB_TYPE_TRACK || count <= 0 || rows == nullptr)
        return TDB_ERROR;
    // All rows are turned into ids before anything is deleted, because each deletion would shift
    // the rows after it. Rows that cannot be read are passed over.
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) {
        const int id = tdb_list_get_id_by_index(rows[i]);
        if (id > 0)
            ids.push_back(id);
    }
    if (ids.empty())
        return TDB_ERROR;
    if (tdb_list_delete_audio_id_list(static_cast<int>(ids.size()), ids.data()) != 1)
        return TDB_ERROR;
    // The conditions have not changed, so without this the old table, deleted songs included,
    // would be taken as still matching.
    gTDBDATA.tag_list.valid = 0;
    auto& bw = browse();
    choose_taglist();
    bw.row_count = tdb_list_get_cnt_from_db(bw.list_type);
    return 1;
}

// ---------------------------------------------------------------------------
// tag_list

int tdb_taglist_check_and_create(int mode, int step, int card, int genre_id, int artist_id, int album_id,
                                 int group_id)
{
    // Returns 0 both when a table is ready and when the step needs none; in_use tells which. An
    // unneeded table is kept, so that a later step with the same conditions can use it again.
    auto& t = gTDBDATA.tag_list;
    const browse_step* s = find_step(mode, step, artist_id);
    // The full track list has no table while the card is present and a filtered one while it is
    // absent.
    const int kind = s == nullptr || (s->taglist_card_only && card != 0) ? 0 : s->taglist_kind;
    if (kind == 0) {
        t.in_use = 0;
        return 0;
    }
    if (tdb_taglist_is_same_condition(kind, genre_id, artist_id, album_id, group_id) == 1) {
        t.in_use = 1;
        return 0;
    }
    // Kept statements may read tag_list, so they are freed before it is dropped.
    tdb_db_free_stmt();
    tdb_taglist_drop_table();
    if (tdb_taglist_create_table(kind, card, genre_id, artist_id, album_id, group_id) != 1) {
        t.in_use = 0;
        return TDB_ERROR;
    }
    t.in_use = 1;
    return 0;
}

// CREATE TABLE AS stores the rows in the order of the SELECT, which gives ROWIDs 1 to n in display
// order; binding row + 1 relies on that. The old table must be dropped first: with IF NOT EXISTS
// it would stay, yet be recorded under the new conditions.
int tdb_taglist_create_table(int kind, int card, int genre_id, int artist_id, int album_id, int group_id)
{
    if (gTDB == nullptr)
        return TDB_ERROR;
    std::string sql;
    switch (kind) {
    case TDB_TAGLIST_FAVORITE:
        sql = "CREATE TEMP TABLE IF NOT EXISTS tag_list AS SELECT song_id, audio_id FROM favorite_song WHERE group_id "
              "= " + std::to_string(group_id) + " ORDER BY order_number";
        break;
    case TDB_TAGLIST_ARTIST:
        sql = "CREATE TEMP TABLE IF NOT EXISTS tag_list AS SELECT DISTINCT artist_id AS id FROM artist_list" +
              tdb_conditions(" WHERE", card, genre_id, artist_id, album_id) + " ORDER BY ROWID";
        break;
    case TDB_TAGLIST_ALBUM:
        sql = "CREATE TEMP TABLE IF NOT EXISTS tag_list AS SELECT DISTINCT album_id AS id FROM album_list" +
              tdb_conditions(" WHERE", card, genre_id, artist_id, album_id) + " ORDER BY ROWID";
        break;
    case TDB_TAGLIST_SONG:
        // Songs of a chosen album come in track order. With 'all' or no album the id is -1 and
        // they come by title.
        sql = std::string("CREATE TEMP TABLE IF NOT EXISTS tag_list AS SELECT audio_id AS id FROM ") +
              (album_id > 0 ? "audio_list_ordered_by_track" : "audio_list_ordered_by_title") +
              tdb_conditions(" WHERE", card, genre_id, artist_id, album_id) + " ORDER BY ROWID";
        break;
    default:
        return TDB_ERROR;
    }
    if (sqlite3_exec(gTDB, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return TDB_ERROR;
    // Recorded only after success, for tdb_taglist_is_same_condition to compare with the next
    // request.
    auto& t = gTDBDATA.tag_list;
    t.kind = kind;
    t.card = card;
    t.genre_id = genre_id;
    t.artist_id = artist_id;
    t.album_id = album_id;
    t.group_id = group_id;
    t.valid = 1;
    return 1;
}

int tdb_taglist_drop_table()
{
    auto& t = gTDBDATA.tag_list;
    // Clears valid and in_use as well, even without a database, so nothing goes on counting a
    // table that is gone.
    t = {};
    if (gTDB == nullptr)
        return TDB_ERROR;
    // Statements that read tag_list would keep the table from being dropped.
    sqlite3_finalize(gTDBDATA.row_stmt);
    gTDBDATA.row_stmt = nullptr;
    sqlite3_finalize(gTDBDATA.album_id_stmt);
    gTDBDATA.album_id_stmt = nullptr;
    return tdb_exec(gTDB, "tdb_taglist_drop_table", "DROP TABLE IF EXISTS temp.tag_list;") == 1 ? 0 : TDB_ERROR;
}

// Empties the table but keeps it with its recorded conditions, so the list still uses it and
// counts 0 rows. Success is 0 here, as for the drop, and not 1 as for the creation.
int tdb_taglist_delete_all()
{
    if (gTDB == nullptr)
        return TDB_ERROR;
    return tdb_exec(gTDB, "tdb_taglist_delete_all", "DELETE FROM temp.tag_list;") == 1 ? 0 : TDB_ERROR;
}

int tdb_taglist_get_cnt()
{
    if (gTDB == nullptr)
        return -1;
    int n = -1;
    // Stays -1 when the table does not exist, which sets a failure apart from an empty list.
    return tdb_query_int("tdb_taglist_get_cnt", "SELECT COUNT(*) FROM temp.tag_list;", {}, &n) == 1 ? n : -1;
}

int tdb_taglist_is_same_condition(int kind, int genre_id, int artist_id, int album_id, int group_id)
{
    const auto& t = gTDBDATA.tag_list;
    // The card state is compared with the current one, so a table made with the card is not used
    // again without it.
    if (t.valid == 0 || t.kind != kind || t.card != gTDBDATA.card_present)
        return 0;
    // A favourites table depends on its group alone; the other ids do not matter. For the other
    // kinds a move from album 12 to 13 is enough to ask for a new table.
    if (kind == TDB_TAGLIST_FAVORITE)
        return t.group_id == group_id ? 1 : 0;
    return t.genre_id == genre_id && t.artist_id == artist_id && t.album_id == album_id ? 1 : 0;
}

// ---------------------------------------------------------------------------
// recently_added_list

int tdb_recently_added_list_create(int card_present)
{
    // The dates are compared as text, which works for dates written as year, month and day, the
    // form that date() gives. The one-month window is fixed when the table is made and does not
    // move on until it is made again.
    if (gTDB == nullptr)
        return TDB_ERROR;
    // Newest first; equal dates by id, newest first while ids grow.
    const std::string sql = std::string("CREATE TEMP TABLE IF NOT EXISTS recently_added_list AS SELECT audio_id FROM "
                                        "audio WHERE date('now', '-1 month') < date_added") +
                            (card_present == 0 ? " AND storage_type = 1" : "") +
                            " ORDER BY date_added DESC, audio_id DESC;";
    if (tdb_exec(gTDB, "tdb_recently_added_list_create", sql.c_str()) != 1) {
        gTDBDATA.recently_added_count = 0;
        return TDB_ERROR;
    }
    const int n = tdb_recently_added_list_get_cnt();
    // A failed count of -1 is stored as 0, so users of the stored value need no check of their
    // own.
    gTDBDATA.recently_added_count = n > 0 ? n : 0;
    return 1;
}

int tdb_recently_added_list_drop()
{
    gTDBDATA.recently_added_count = 0;
    if (gTDB == nullptr)
        return TDB_ERROR;
    // The kept row statement may read this table and would block the drop. The album id statement
    // reads only tag_list and can stay.
    sqlite3_finalize(gTDBDATA.row_stmt);
    gTDBDATA.row_stmt = nullptr;
    return tdb_exec(gTDB, "tdb_recently_added_list_drop", "DROP TABLE IF EXISTS temp.recently_added_list;") == 1
               ? 1
               : TDB_ERROR;
}

int tdb_recently_added_list_get_cnt()
{
    if (gTDB == nullptr)
        return -1;
    int n = -1;
    return tdb_query_int("tdb_recently_added_list_get_cnt", "SELECT COUNT(*) FROM temp.recently_added_list;", {}, &n) ==
                   1
               ? n
               : -1;
}

// Passes on the result of the query, so callers must compare it with 1. A song no longer in audio
// gives no row.
int tdb_recently_added_list_get_file_db_id_by_index(int row, int* file_db_id)
{
    if (gTDB == nullptr || row < 0 || file_db_id == nullptr)
        return TDB_ERROR;
    return tdb_query_int(
        "tdb_recently_added_list_get_file_db_id_by_index",
        "SELECT a.memory_db_id FROM temp.recently_added_list r, audio a WHERE r.ROWID = ? AND a.audio_id "
        "= r.audio_id;",
        {row + 1}, file_db_id);
}

// The way back from a song to its row: the position is the number of rows with a smaller ROWID, so
// ROWID 5 behind four others gives row 4. A song outside the list gives -1.
int tdb_recently_added_list_get_index_by_audio_id(int audio_id)
{
    if (gTDB == nullptr)
        return -1;
    int rowid = 0;
    if (tdb_query_int("tdb_recently_added_list_get_index_by_audio_id",
                      "SELECT ROWID FROM temp.recently_added_list WHERE audio_id = ?;", {audio_id}, &rowid) != 1)
        return -1;
    int n = -1;
    return tdb_query_int("tdb_recently_added_list_get_index_by_audio_id",
                         "SELECT COUNT(*) FROM temp.recently_added_list WHERE ROWID < ?;", {rowid}, &n) == 1
               ? n
               : -1;
}

int tdb_recently_added_list_get_audio_id_by_index(int row, int* audio_id)
{
    if (gTDB == nullptr || row < 0 || audio_id == nullptr)
        return TDB_ERROR;
    // Row 0 is ROWID 1, since the table was filled in display order.
    return tdb_query_int("tdb_recently_added_list_get_audio_id_by_index",
                         "SELECT audio_id FROM temp.recently_added_list WHERE ROWID = ?;", {row + 1}, audio_id) == 1
               ? 1
               : TDB_ERROR;
}

// On success the caller owns the array and frees it with free. On failure neither output is
// written.
int tdb_recently_added_list_get_file_db_id_list(int* count, int** list)
{
    static const char* const f = "tdb_recently_added_list_get_file_db_id_list";
    if (gTDB == nullptr || count == nullptr || list == nullptr)
        return TDB_ERROR;
    const int n = gTDBDATA.recently_added_count;
    // Space for at least one id is requested, because malloc(0) may return null and would look
    // like a lack of memory.
    int* ids = static_cast<int*>(std::malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(int)));
    if (ids == nullptr)
        return TDB_NO_MEMORY;
    sqlite_stmt stmt = tdb_prepare(gTDB, "SELECT a.memory_db_id FROM temp.recently_added_list r, audio a WHERE "
                                         "a.audio_id = r.audio_id ORDER BY r.ROWID;");
    if (stmt == nullptr) {
        tdb_note_sqlite(f, gTDB);
        std::free(ids);
        return TDB_ERROR;
    }
    int filled = 0;
    // The limit is tested before stepping, so the array cannot overflow. Fewer ids than n are
    // possible when songs have left audio, so count gets the number filled.
    while (filled < n && sqlite3_step(stmt.get()) == SQLITE_ROW)
        ids[filled++] = sqlite3_column_int(stmt.get(), 0);
    *count = filled;
    *list = ids;
    return filled;
}

// Null means no database or no statement, while a row that does not exist gives an empty text. The
// text lies in a static buffer that the next call overwrites.
const char* tdb_recently_added_list_get_added_date_by_index(int row)
{
    date_added[0] = '\0';
    if (gTDB == nullptr)
        return nullptr;
    sqlite_stmt stmt = tdb_prepare(gTDB, "SELECT a.date_added FROM temp.recently_added_list r, audio a WHERE r.ROWID "
                                         "= ? AND a.audio_id = r.audio_id;");
    if (stmt == nullptr) {
        tdb_note_sqlite("tdb_recently_added_list_get_added_date_by_index", gTDB);
        return nullptr;
    }
    sqlite3_bind_int(stmt.get(), 1, row + 1);
    if (sqlite3_step(stmt.get()) == SQLITE_ROW)
        copy_cut(date_added, sizeof(date_added), sqlite3_column_text(stmt.get(), 0));
    return date_added;
}
