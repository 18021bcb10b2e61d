// Track lists: cue sheets (files and sheets embedded in audio files), extended
// M3U lists and SACD disc images, each a list entry with its track entries,
// numbered beside the file database (entry i of storage s is db_index
// 210006 + 140004 * s + i; entries 0 and 1 are not used). The list sources
// are kept across restarts in one file per storage.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TLIST_KIND_CUE = 0;
constexpr int TLIST_KIND_SACD = 1;
constexpr int TLIST_KIND_M3U = 2;
constexpr int TLIST_MAX_ENTRIES = 70002;  // per storage, entries 0 and 1 included
constexpr int TLIST_TEXT_BYTES = 512;     // texts handed out: 511 bytes and a NUL
constexpr int TLIST_PATH_BYTES = 2048;
constexpr uint32_t TLIST_FILE_MAGIC = 0x13579246;
constexpr uint32_t TLIST_FILE_TRAILER = 0x24680135;
constexpr const char* TLIST_FILE_VERSION = "1.03";

// One list source, stored in the list-source file as it is.
struct cue_file_info {
    int32_t kind;
    char path[TLIST_PATH_BYTES];    // the source's own file
    char folder[TLIST_PATH_BYTES];  // relative names of the source resolve here
    uint8_t embedded;               // 1: the audio is the source file itself
    uint8_t padding[3];
    int32_t cue_offset;  // embedded sheet inside the audio file
    int32_t cue_size;
};
static_assert(sizeof(cue_file_info) == 4112, "stored record size");
static_assert(offsetof(cue_file_info, folder) == 2052 && offsetof(cue_file_info, embedded) == 4100 &&
                  offsetof(cue_file_info, cue_offset) == 4104 && offsetof(cue_file_info, cue_size) == 4108,
              "stored record layout");

// States of a source.
constexpr int TLIST_STATE_USABLE = 0;
constexpr int TLIST_STATE_UNREADABLE = 1;
constexpr int TLIST_STATE_PARSE_FAILED = 2;
constexpr int TLIST_STATE_NO_ROOM = 4;

struct cue_file_state {
    int32_t state;
    int32_t list_entry;
    int32_t first_track_entry;  // -1 without tracks
    int32_t track_count;
    int32_t source_db_index;  // the source's file in the file database, 0 when not found
};

struct cue_db_entry {
    uint8_t is_track;
    int32_t source;  // -1 after the source was dropped
    int32_t track;   // zero-based, track entries only
    uint8_t play_error;
    uint8_t file_missing;
};

// Per storage (0 internal, 1 SD card).
extern cue_file_info* KQ_CUE_file_info_save_p[2];
extern cue_file_state* KQ_CUE_file_info_not_save_p[2];
// Per source its parsed list: a cue_cd for kinds 0 and 2, an
// mdp_sacd_iso_metadata for kind 1, or null.
extern void** KQ_CUE_Cd_p[2];
extern cue_db_entry* KQ_CUE_DB_entry_p[2];
extern int TLIST_file_cnt[2];
extern int KQ_CUE_total_db_cnt[2];
extern int KQ_CUE_tentry_cnt[2];
extern uint8_t TLIST_store_file_flag[2];
extern uint8_t TLIST_parse_flag[2];
extern cue_file_info* KQ_CUE_file_info_save_spare_p[2];
extern int KQ_CUE_file_spare_cnt[2];
extern uint8_t* KQ_CUE_temp_array[2];
extern const char* const KQ_CUE_file_info_save_path[2];

// The db_index of entry 0 of a storage.
int KQ_CUE_first_db_index(int storage);

// The list-source file.
int TLIST_save_file_info(int storage);
int KQ_CUE_load_file_info(int storage);

// State and counts.
int TLIST_set_db_file_store_flag(int storage, int flag);
int KQ_CUE_info_get_total_cue_cnt(int storage);
int KQ_CUE_is_cue_file_exist();
int KQ_CUE_info_get_tentry_cnt(int storage, int source);
int KQ_CUE_info_get_tlist_state_from_tlist_trackdb_index(int storage, int source);
int KQ_CUE_info_get_parent_db_index_from_cue_file_index(int storage, int source);
int KQ_CUE_info_get_start_track_db_index_from_cue_file_index(int storage, int source);

// Entry lookups.
int KQ_CUE_info_get_is_tentry(int db_index);
int KQ_CUE_info_get_cue_file_index_from_db_index(int db_index);
int KQ_CUE_info_get_tlist_type(int db_index);
int KQ_CUE_get_cuedb_index_by_fdb_index(int file_db_index);
int KQ_CUE_info_get_cuedb_index_from_cue_filepath(const char* path);
int KQ_CUE_info_get_ui_index_from_db_index(int db_index);

// Source texts and paths: texts TLIST_TEXT_BYTES, paths TLIST_PATH_BYTES.
int KQ_CUE_info_get_tlist_filepath(int db_index, char* dst);
int KQ_CUE_info_get_tlist_filename(int db_index, char* dst);
int KQ_CUE_info_get_tlist_info(int db_index, int field, char* dst);
int KQ_CUE_info_get_tlist_title(int db_index, char* dst);
int KQ_CUE_info_get_tlist_artist(int db_index, char* dst);
int KQ_CUE_info_get_tlist_genre(int db_index, char* dst);
int KQ_CUE_info_get_tlist_list_string(int db_index, char* dst);

// Track texts, paths and flags.
int KQ_CUE_info_get_tentry_info(int db_index, int field, char* dst);
int KQ_CUE_info_get_tentry_title(int db_index, char* dst);
int KQ_CUE_info_get_tentry_artist(int db_index, char* dst);
int KQ_CUE_info_get_tentry_genre(int db_index, char* dst);
int KQ_CUE_info_get_tentry_filepath(int db_index, char* dst);
int KQ_CUE_info_get_tentry_filename(int db_index, char* dst);
int KQ_CUE_info_get_tentry_list_string(int db_index, char* dst);
int KQ_CUE_info_get_tentry_trackdb_index(int db_index);
int KQ_CUE_info_get_track_file_not_exist(int db_index);
int KQ_CUE_info_get_is_play_error(int db_index);
int KQ_CUE_info_set_is_play_error(int db_index, int value);
int KQ_CUE_info_get_parent_db_index_from_child(int db_index);
// The play window in ms (end -1: to the end of the file); 1 cue sheet,
// 4 M3U list, 2 SACD plain DSD, 3 SACD DST; -1 on failure.
int KQ_CUE_info_get_play_info(int db_index, unsigned int* start_ms, int* end_ms);

// Upkeep.
void TLIST_free_Cd_p(int storage, int source);
void TLIST_destroy(int storage, int keep_spares);
void TLIST_destroy_all(int keep_spares);
int KQ_CUE_update_after_file_delete(int storage);
void KQ_CUE_print_db(int storage);
struct cue_cd;
void KQ_CUE_print_Cd(const cue_cd* list);

// Path helpers. A join that does not fit TLIST_PATH_BYTES gives -1.
int KQ_CUE_get_file_path(char* dst, const char* folder, const char* name);
// The audio file of a track named `name` in this source: the join above; for
// an M3U list its "." and ".." components are resolved within the storage the
// list lives on, and a path that would leave that storage gives -1.
int TLIST_get_track_file_path(char* dst, const cue_file_info& source, const char* name);
// The name after the last '/' or '\', without its extension when strip is
// non-null, into TLIST_TEXT_BYTES.
int KQ_CUE_get_filename_from_filepath(const void* strip, char* dst, const char* path);
