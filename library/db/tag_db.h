// Tag database: the songs' tags, pictures, folders, favourite groups and the
// play-list position of tag lists, in an SQLite database held in memory and
// copied from and to "/nand2/System/.TAGDB/tag.db".
#pragma once

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

// Results of the tag-database operations.
enum tdb_result {
    TDB_OK = 1,
    TDB_NOTHING = 0,
    TDB_ERROR = -1,
    TDB_SONG_CHOSEN = -2,
    TDB_NULL_ARGUMENT = -10,
    TDB_NOT_IN_THIS_MODE = -11,
    TDB_FAVORITE_GROUP_FULL = -12,
    TDB_NO_MEMORY = -13,
    TDB_NAME_EXISTS = -14,
};

// `storage_type` column: not the file database's numbering (0 internal, 1 SD card).
enum tdb_storage_code {
    TDB_STORAGE_INTERNAL = 1,  // "/nand2/"
    TDB_STORAGE_SD = 2,        // "/sd/"
};

// A `file_db_id` is the file database's db_index of a file or folder (column
// memory_db_id), valid until the next tag scan of its storage.
using file_db_id = int;

enum tdb_list_mode {
    TDB_MODE_NONE = 0,
    TDB_MODE_FAVORITE = 1,
    TDB_MODE_ALL_TRACKS = 2,
    TDB_MODE_ARTIST = 3,
    TDB_MODE_ALBUM = 4,
    TDB_MODE_GENRE = 5,
    TDB_MODE_PLAYLIST = 6,  // only as an argument: the mode of the resume record
    TDB_MODE_ALL_AUDIO = 7,  // count only
    TDB_MODE_RECENTLY_ADDED = 8,
};

enum tdb_list_type {
    TDB_TYPE_NONE = 0,
    TDB_TYPE_GENRE = 1,
    TDB_TYPE_ARTIST = 2,
    TDB_TYPE_ALBUM = 3,
    TDB_TYPE_TRACK = 4,
    TDB_TYPE_FAVORITE_GROUP = 5,
    TDB_TYPE_FAVORITE_SONG = 6,
    TDB_TYPE_ALL_AUDIO = 7,
};

enum tdb_state {
    TDB_STATE_NOT_OPEN = 0,
    TDB_STATE_OPEN = 1,
    TDB_STATE_SCANNING = 2,
    TDB_STATE_SCAN_CANCELLED = 3,
    TDB_STATE_SCANNED = 4,
    TDB_STATE_LISTS_READY = 5,
    TDB_STATE_CLOSED = 6,
};

// Schema groups, selected by a bit mask.
enum tdb_schema_group {
    TDB_SCHEMA_DATA = 1,        // the eight data tables
    TDB_SCHEMA_SUB = 2,         // the kept indexes and the album trigger
    TDB_SCHEMA_SCAN_INDEX = 4,  // indexes that exist only while a scan runs
    TDB_SCHEMA_LIST = 8,        // the five list tables
};

// Packed schema version: 6 bits each of data tables, sub-schema, list tables
// and metadata. Also the stamp of a storage scanned by this version.
constexpr uint32_t tdb_pack_version(uint32_t data, uint32_t sub, uint32_t list, uint32_t meta)
{
    return data | sub << 6 | list << 12 | meta << 18;
}
constexpr uint32_t TDB_DB_VERSION = tdb_pack_version(4, 2, 1, 1);
static_assert(TDB_DB_VERSION == 266372, "the version stored in tag.db and tagdb.cfg");

constexpr int TDB_RESCAN_INTERNAL = 1;
constexpr int TDB_RESCAN_SD = 2;
constexpr int TDB_SCAN_STATEMENTS = 14;
constexpr int TDB_SEARCH_KINDS = 8;

// A chosen genre, artist, album, song or favourite group: its position in its
// list, its id and its name.
struct tdb_info_block {
    int32_t index;
    int32_t id;
    char name[256];
};
static_assert(sizeof(tdb_info_block) == 264, "the blocks of the resume record");

struct tdb_data {
    int32_t state;
    int32_t dirty;
    int32_t resume_unsaved;
    int32_t list_rebuild;
    int32_t card_present;
    uint32_t version;
    int32_t cfg[4];  // tagdb.cfg: code pages of the internal storage and the card, their stamps
    int32_t scan_kind;
    int32_t scan_storages;
    int32_t rescan_flags;
    sqlite3_stmt* scan_stmt[TDB_SCAN_STATEMENTS];
    int32_t next_id[5];  // dir, genre, artist, album, audio
    int32_t scan_storage;
    int32_t stack_top;  // the folder stack and the scan path grow with the depth (tag_scan.cpp)
    sqlite3_stmt* row_stmt;
    int32_t row_by_rowid;  // the row statement takes a ROWID (the row + 1), not an OFFSET
    sqlite3_stmt* album_id_stmt;
    // Browse state, and the key the row statement was made for.
    struct {
        int32_t mode;
        int32_t step;
        int32_t list_type;
        int32_t row_count;
        int32_t cursor[5];
        tdb_info_block genre;
        tdb_info_block artist;
        tdb_info_block album;
        tdb_info_block group;
        int32_t key_mode;
        int32_t key_list_type;
        int32_t key_step;
        int32_t key_card;
    } browse;
    struct {
        int32_t valid;
        int32_t in_use;
        int32_t kind;
        int32_t card;
        int32_t genre_id;
        int32_t artist_id;
        int32_t album_id;
        int32_t group_id;
    } tag_list;
    int32_t recently_added_count;
    struct {
        sqlite3_stmt* stmt;
        char* text;  // heap copy of the last text searched, null before the first
        int32_t total;
        int32_t count[TDB_SEARCH_KINDS];
        int32_t first_row[TDB_SEARCH_KINDS];
    } search;
};

extern tdb_data gTDBDATA;
// The in-memory database; null while it is not open.
//
// No lock guards it, by design: while a library build runs (the player in the
// library-update mode, the UI paused) only the build thread uses it; between
// builds its users are the scenario thread and the UI tick, which the
// scenario layer keeps apart. The test builds assert the first half at every
// statement prepared (tdb_prepare).
extern sqlite3* gTDB;

// Opens the in-memory database from tag.db, upgrades it and loads the resume
// record: 1, or -1 (state stays 0).
int tdb_open();
// Writes resume.dat (when a play list exists) and tag.db (when dirty), closes: 1.
int tdb_close();
// Power-off: resume.dat when a play list exists, tag.db when dirty; 0.
int tdb_save_dbfile_and_resumeinfo();

// Writes tag.db and tagdb.cfg when dirty: 1 saved or nothing to save, -1.
// tag.db is replaced only by a complete copy, so a failed save keeps the old file.
int tdb_db_save();
int tdb_db_load();
int tdb_db_backup(sqlite3* source, sqlite3* destination);
int tdb_db_create_schema(int group_mask);
int tdb_db_drop_schema(int group_mask);
int tdb_db_check_version();
int tdb_db_check_data_table_version();
int tdb_db_check_data_subschema_version();
int tdb_db_check_list_table_version();
int tdb_db_check_metadata_version();
int tdb_db_upgrade_table_version_from_2_to_3();
int tdb_db_upgrade_table_version_from_3_to_4();
int tdb_db_upgrade_subschema_version_from_1_to_2();
int tdb_check_directory();

// Registers DELETE_ALBUMART_FILE(album_id) on a connection: 1, -1, -10.
int tdb_sqlite_register_func(sqlite3* db);

// Forget (without finalising) or finalise every cached statement; 0.
int tdb_db_init_stmt();
int tdb_db_free_stmt();

// 0 "앨범", 1 "모든 음악", 2 all tracks (UI string), 3 "음악가", 4 "즐겨찾기",
// 5 "장르", 6 null, 7 unknown (UI string). The UI strings are in bytes of the
// calling thread's own: copy them before its next call.
const char* tdb_get_string(int kind);
// Cuts trailing spaces in place; a pointer past the leading ones, or null.
char* tdb_trim(char* text);
// Removes a folder tree (device path), following no link; 0 or -1.
int tdb_rmdir(const char* path);
// Size of a device path's file from stat, -1 when it cannot be read.
long long tdb_get_file_size(const char* path);
// Wall clock in ms, wrapping.
int tdb_get_tick_cnt();

// ANSI code page of a display language, and its converter name ("CP949" for
// a code page not in the table).
int tdb_codepage_of_language(int language);
const char* tdb_codepage_name(int codepage);

// Device paths of the tag database's files.
extern const char* const TDB_TAGDB_DIR;
extern const char* const TDB_TAGDB_FILE;
extern const char* const TDB_TAGDB_CFG_FILE;
extern const char* const TDB_RESUME_FILE;
extern const char* const TDB_ALBUMIMG_DIR;


// Row queries. Ids of 0 or less mean "any"; positions are 0-based places in
// the lists as the browser shows them; while the card is absent only rows of
// the internal storage count.
struct tdb_audio_names {
    char* title;  // heap copies the caller frees
    int artist_id;
    char* artist_name;
    int album_id;
    char* album_name;
    int genre_id;
    char* genre_name;
};

struct tdb_picture {
    int offset;
    int format;
    int size;
};

struct tdb_audio_detail {
    int audio_id;
    int album_art_cnt;
    char* title;  // heap copies the caller frees, with the pictures
    char* artist_name;
    char* album_name;
    char* genre_name;
    int picture_is_encoded;
    tdb_picture* pictures;
    int picture_cnt;
};
void tdb_free_audio_names(tdb_audio_names* names);
void tdb_free_audio_detail(tdb_audio_detail* detail);

int tdb_get_audio_id_by_file_db_id(int file_db_id);
int tdb_get_album_index_by_file_db_id(int file_db_id);
int tdb_get_audio_title_n_artist_name_by_file_db_id(int file_db_id, char* title, int title_size, char* artist,
                                                    int artist_size);
// The history's genre: copied cut to size - 1 bytes; untouched without a row; 0, -1.
int tdb_get_genre_str_by_file_db_id(int file_db_id, int size, char* out);
// The song's full device path, a heap text the caller frees; null when unknown.
char* tdb_get_audio_file_path_by_file_db_id(int file_db_id);
int tdb_get_audio_by_file_db_id(int file_db_id, tdb_audio_detail* detail);

int tdb_get_audio_data_by_audio_id(int audio_id, int out[4]);  // storage code, genre, artist, album
int tdb_get_audio_by_audio_id(int audio_id, tdb_audio_names* names);
int tdb_get_file_db_id_by_audio_id(int audio_id, int* out);
int tdb_get_file_db_id_by_dir_id(int dir_id, int* out);

int tdb_get_genre_index_by_id(int genre_id);
int tdb_get_artist_index_by_id(int genre_id, int artist_id);
int tdb_get_album_index_by_id(int genre_id, int artist_id, int album_id);
int tdb_get_audio_index_by_id(int genre_id, int artist_id, int album_id, int audio_id);
int tdb_get_genre_cnt();
int tdb_get_audio_cnt(int genre_id, int artist_id, int album_id);

int tdb_get_genre_by_index(int position, int* genre_id, char name[256]);
int tdb_get_artist_id_name_by_index(int genre_id, int position, int* artist_id, char name[256]);
int tdb_get_album_id_name_by_index(int genre_id, int artist_id, int position, int* album_id, char* name);
int tdb_get_audio_id_by_index(int genre_id, int artist_id, int album_id, int position, int* audio_id);
int tdb_get_audio_file_db_id_by_index(int genre_id, int artist_id, int album_id, int position, int* file_db_id);
int tdb_get_audio_file_db_id_list(int genre_id, int artist_id, int album_id, int* count, int** list);

int tdb_list_delete_audio_by_audio_fild_db_id_list(int count, const int* file_db_ids);
int tdb_list_delete_audio_id_list(int count, const int* audio_ids);
int tdb_list_delete_dir_by_fild_db_id(int file_db_id);
int tdb_delete_audio_by_audio_id(int audio_id);
int tdb_delete_album_art_by_audio_id(int audio_id);

// The play-list position of tag lists and its resume record (resume.dat).
struct tdb_resume_info {
    int32_t version;  // 9
    int32_t mode;
    int32_t step;
    int32_t cursor[5];
    tdb_info_block genre;
    tdb_info_block artist;
    tdb_info_block album;
    tdb_info_block song;
    tdb_info_block group;
    int32_t reserved;
    int32_t song_id;  // of the favourite entry being played (mode 1)
    char spare[256];
};
static_assert(sizeof(tdb_resume_info) == 1616, "resume.dat is the record byte for byte");
constexpr int32_t TDB_RESUME_VERSION = 9;
extern tdb_resume_info gTDBRESUME;

int tdb_playlist_is_created();
int tdb_playlist_get_mode();
int tdb_playlist_get_favorite_group_id();
int tdb_list_is_playlist();
int tdb_playlist_get_file_db_id_list(int* count, int** list);
int tdb_list_get_file_db_id_list(int* count, int** list);
int tdb_playlist_set_cur_index(int row);
int tdb_playlist_reset_index();
void tdb_playlist_clear();
int tdb_playlist_save_to_file();
int tdb_playlist_load_from_file();

// Tag parser over the metadata readers' text converters ("CP" and the code
// page; "CP949" for one not in the table): 0.
int tdb_parser_open(int codepage);
int tdb_parser_set_ansi_codepage(int codepage);
int tdb_parser_close();
// The code page of the display language.
int tdb_scan_get_language_setting();

// ---------------------------------------------------------------------------
// Tag scan, fed by the library build: start, per storage the folders depth
// first (enter, sub-folders, files, exit), then finish or cancel.

// The listening history keeps songs by audio_id up to this one.
constexpr int TDB_AUDIO_ID_LIMIT = 140005;

int tdb_scan_check_scan_necessity(int kind);
int tdb_scan_start(int present, int storages, int kind);
int tdb_scan_set_storage_type(int storage_code);
int tdb_scan_enter_directory(const char* name, int file_db_id, int* dir_id);
// 2 tags read and an embedded cue sheet found, 1 tags read, 0 unchanged, -1, -10.
int tdb_scan_set_file(int unused, const char* file_name, long long file_size, long long mtime, int file_db_id,
                      uint32_t* cue_offset, uint32_t* cue_size, int* audio_id);
int tdb_scan_exit_directory();
int tdb_scan_finish();
int tdb_scan_cancel();

int tdb_scan_dir_path_entry_push(int dir_id, const char* name);
int tdb_scan_dir_path_entry_pop();
int tdb_scan_dir_path_get_dir_id();
int tdb_scan_dir_path_get_parent_dir_id();
int tdb_scan_dir_path_init();
int tdb_scan_dir_path_clean();

struct mdp_audio_metadata;
int tdb_scan_create_album_img_cache_file(const char* audio_path, int album_id, const mdp_audio_metadata* metadata);
int tdb_scan_create_album_img_file(const char* audio_path, const char* image_path,
                                   const mdp_audio_metadata* metadata);

// One song row as the scan writes it.
struct tdb_audio_row {
    int audio_id;
    int artist_id;
    int album_id;
    int album_art_cnt;
    int genre_id;
    int track;
    const char* audio_title;
    const char* file_name;
    int storage_type;
    long long file_size;
    long long date_modified;
    int parent_dir_id;
    int memory_db_id;
    int picture_is_encoded;
    int disc;
};
// What the scan keeps of a song found by name.
struct tdb_audio_found {
    int audio_id;
    long long file_size;
    long long date_modified;
};

int tdb_get_dir_id_by_name(int parent_dir_id, int storage, const char* dir_name, int* dir_id);
int tdb_insert_dir(int dir_id, int parent_dir_id, int storage, const char* dir_name, int file_db_id);
int tdb_update_dir(int dir_id, int file_db_id);
int tdb_get_audio_by_file_name(int parent_dir_id, int storage, const char* file_name, tdb_audio_found* found);
int tdb_update_audio_file_db_id(int audio_id, int file_db_id);
int tdb_insert_audio(const tdb_audio_row* row);
int tdb_update_audio(const tdb_audio_row* row);
int tdb_get_artist_by_name(const char* artist_name);
int tdb_insert_artist(int artist_id, const char* artist_name);
int tdb_get_album_by_name(const char* album_name, int* album_id, int* album_art);
int tdb_insert_album(int album_id, int album_art, const char* album_name);
int tdb_get_genre_id_by_name(const char* genre_name);
int tdb_insert_genre(int genre_id, const char* genre_name);
int tdb_delete_album_art_using_binding(int audio_id);
int tdb_insert_album_art(int audio_id, int offset, int format, int size);
// Marks (1) or unmarks (0) the folders and songs of the storages (bit set): 1, -1.
int tdb_update_check_flag(int storages, int flag);
int tdb_delete_unchecked_data(int storages);
int tdb_db_check_table_sync();
// MAX of an id column, 0 for an empty table, -1.
int tdb_get_max_id(const char* column, const char* table);
int tdb_delete_all_album();
int tdb_delete_all_artist();
int tdb_delete_all_genre();
int tdb_delete_all_album_art();

// ---------------------------------------------------------------------------
// Browse lists

// Row n of the temporary table tag_list is ROWID n + 1. Kinds:
enum tdb_taglist_kind {
    TDB_TAGLIST_NONE = 0,
    TDB_TAGLIST_ARTIST = 1,
    TDB_TAGLIST_ALBUM = 2,
    TDB_TAGLIST_SONG = 3,
    TDB_TAGLIST_FAVORITE = 4,  // song_id, audio_id of one group's entries
};

// After a scan, or a build that needed none: the lists of the visible
// storages, then state 5. 1.
int tdb_list_prepare(int card_present);
// The SD card went away: its favourites go, its rows stay. The result of
// tdb_playlist_reset_index.
int tdb_remove_sd_card();

int tdb_list_set_mode(int mode);
int tdb_list_go_next_step(int row);
int tdb_list_go_prev_step();
void tdb_list_init();
int tdb_list_get_cnt();
int tdb_list_get_mode();
int tdb_list_get_step();
int tdb_list_get_list_type();
int tdb_list_get_cur_index();
int tdb_list_get_list_type_by_mode_step(int mode, int step, int artist_id);
int tdb_list_get_cnt_from_db(int list_type);

// The outputs (each may be null) point into buffers that stay valid until the
// next call: the name or title, and the artist of a song row.
int tdb_list_get_data_by_index(int row, int* id, const char** text, const char** second_text);
int tdb_list_get_string_by_index(int row, const char** text, const char** second_text);
int tdb_list_get_id_by_index(int row);
int tdb_list_get_file_db_id_by_index(int row, int* file_db_id);
const char* tdb_list_get_title_string();
const char* tdb_list_make_bracket_string(const char* text);
// The album id of row n of tag_list (the album list): 1, or -1.
int tdb_get_album_id_by_index(int row, int* album_id);

int tdb_list_add_index_list_to_favorite(int group_index, int count, const int* rows);
int tdb_list_delete_index_list(int count, const int* rows);
int tdb_list_delete_all();
int tdb_list_move_pos(int row, int shift);
// Deletes the songs of the selected rows of a track list: 1 when it deleted, -1.
int tdb_list_delete_audio_by_index_list(int count, const int* rows);

int tdb_taglist_check_and_create(int mode, int step, int card, int genre_id, int artist_id, int album_id,
                                 int group_id);
int tdb_taglist_create_table(int kind, int card, int genre_id, int artist_id, int album_id, int group_id);
int tdb_taglist_drop_table();
int tdb_taglist_delete_all();
int tdb_taglist_get_cnt();
int tdb_taglist_is_same_condition(int kind, int genre_id, int artist_id, int album_id, int group_id);

int tdb_recently_added_list_create(int card_present);
int tdb_recently_added_list_drop();
int tdb_recently_added_list_get_cnt();
int tdb_recently_added_list_get_file_db_id_by_index(int row, int* file_db_id);
int tdb_recently_added_list_get_index_by_audio_id(int audio_id);
int tdb_recently_added_list_get_audio_id_by_index(int row, int* audio_id);
// A heap list (the caller frees it) of the songs' file_db_ids in row order:
// their number (also in *count), -13, -1.
int tdb_recently_added_list_get_file_db_id_list(int* count, int** list);
const char* tdb_recently_added_list_get_added_date_by_index(int row);

// ---------------------------------------------------------------------------
// Favourite groups and songs

enum tdb_favorite_change {
    TDB_FAVORITE_SONGS_ADDED = 0,
    TDB_FAVORITE_SONGS_DELETED = 1,
    TDB_FAVORITE_GROUP_EMPTIED = 2,  // or deleted
    TDB_FAVORITE_ALL_GROUPS_DELETED = 3,
    TDB_FAVORITE_SONG_MOVED = 4,
};

struct tdb_favorite_change_info {
    int count;        // deleted: the rows' number and the caller's rows (rows before the deletion)
    const int* rows;
    int row;          // moved: the row and the shift
    int shift;
};

constexpr int TDB_FAVORITE_GROUP_LIMIT = 70000;

using tdb_favorite_callback = void (*)(int change, int group_id, const tdb_favorite_change_info* detail);
// Called after every change of songs or groups, before the change returns.
extern tdb_favorite_callback gTDBFAV_CALLBACK_FUNC;
// Group names handed out (at most 255 bytes).
extern char gTDBLISTString[257];

int tdb_favorite_set_callback_func(tdb_favorite_callback function);
int tdb_favorite_get_group_cnt();
int tdb_favorite_get_group_by_index(int index, int* group_id, int size, char* name);
int tdb_favorite_get_group_id_by_index(int index, int* group_id);
int tdb_favorite_get_group_name_by_index(int index, const char** text);
int tdb_favorite_get_group_index_by_id(int group_id);
int tdb_favorite_get_group_index_by_row_id(int row_id);
int tdb_favorite_find_group_name(const char* name);
int tdb_favorite_add_group(const char* name);
int tdb_favorite_change_group_name(int index, const char* new_name);
int tdb_favorite_delete_group_list(int count, const int* indexes);
int tdb_favorite_delete_all_group();
int tdb_favorite_get_song_cnt(int group_id);
int tdb_favorite_get_song_cnt_by_file_db_id(int file_db_id);
int tdb_favorite_get_max_song_order_number(int group_id);
int tdb_favorite_get_song_by_index(int group_id, int row, int* song_id, int* order_number, int* audio_id);
int tdb_favorite_get_song_id_by_index(int group_id, int row, int* song_id);
// A heap list of *count entries (the caller frees it) with the file_db_ids of
// the group's songs in order; *count becomes the entries filled. 1, -1.
int tdb_favorite_get_file_db_id_list(int group_id, int* count, int** list);
int tdb_favorite_add_file_db_id_list(int group_index, int count, const int* file_db_ids);
int tdb_favorite_add_song_by_audio_id_list(int group_id, int count, const int* audio_ids);
int tdb_favorite_add_song_by_id_list(int list_type, int group_id, int genre_id, int artist_id, int count,
                                     const int* ids);
int tdb_favorite_delete_song_list(int group_id, int count, const int* rows);
int tdb_favorite_delete_all_song(int group_id);
int tdb_favorite_delete_song_by_audio_id(int audio_id);
int tdb_favorite_move_song_pos(int group_id, int row, int shift);
int tdb_favorite_delete_nonexistent_song(int card_present);

// ---------------------------------------------------------------------------
// Search

enum tdb_search_kind {
    TDB_SEARCH_FOLDER = 1,
    TDB_SEARCH_FILE = 2,
    TDB_SEARCH_GROUP = 3,
    TDB_SEARCH_GENRE = 4,
    TDB_SEARCH_ARTIST = 5,
    TDB_SEARCH_ALBUM = 6,
    TDB_SEARCH_TITLE = 7,
};

struct tdb_search_info {
    int32_t total;
    int32_t count[TDB_SEARCH_KINDS];      // by kind; kind 0 is not used
    int32_t first_row[TDB_SEARCH_KINDS];  // -1 for a kind without rows
};
static_assert(sizeof(tdb_search_info) == 17 * 4, "17 words");

int tdb_search_find(const char* text, tdb_search_info* info);
int tdb_search_get_string_by_index(int row, int* kind, const char** text);
int tdb_search_get_id_by_index(int row, int* kind, int* id);
int tdb_search_get_entry_by_index(int row, int* kind, int* id, const char** text);
int tdb_search_create_result_table();
int tdb_search_drop_result_table();
