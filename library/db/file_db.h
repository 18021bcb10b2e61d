// File database: one in-memory tree per storage of every folder and supported
// file, addressed by db_index. The internal storage's slots are db_index
// 0..70001, the SD card's 140004..210005 (slot + 140004); virtual tracks of
// track lists follow from 210007 on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int DB_ENTRY_CAPACITY = 70002;           // slots per storage, dummy and root included
constexpr int DB_NAME_BYTES = 512;                 // a name with its NUL
constexpr size_t DB_NAME_HEAP_DEFAULT = 70002u * 512u;  // name heap while a database is built
constexpr int DB_SD_OFFSET = 140004;               // db_index of the SD card's slot 0
constexpr int DB_LAST_INDEX = 420011;

enum storage_type { STORAGE_INTL0 = 0, STORAGE_EXTL = 1, STORAGE_ALL = 2, STORAGE_UNKNOWN = 3 };

constexpr const char* STORAGE_NAME_INTL0 = "MIRANO";
constexpr const char* STORAGE_NAME_EXTL = "SD CARD";

// Type codes: 0..24 index ppSupportFileList; 0..20 are music.
constexpr int SUPPORT_FILE_TYPES = 25;
constexpr int EXT_INFO_LAST_MUSIC = 20;
constexpr int EXT_INFO_FOLDER = 26;
constexpr int EXT_INFO_UNSUPPORTED = 27;
// The order is stored in the database files: append only.
extern const char* const ppSupportFileList[SUPPORT_FILE_TYPES];
extern int extension_length[SUPPORT_FILE_TYPES];

struct entry_dir_info {
    int32_t first_sub_dir;
    int32_t first_sub_file;
    int32_t music_count;
};

struct entry_file_info {
    uint64_t size;
    int32_t mtime;
    uint8_t is_play_error;
};

// One slot. Which half of the union holds is decided by ext_info == 26.
struct entry_info {
    uint8_t is_deleted;
    int8_t ext_info;
    int32_t parent;  // local indices; 0 none
    int32_t prev;
    int32_t next;
    char* name;  // in the name heap; null for a deleted slot read from a file
    union {
        entry_dir_info dir;
        entry_file_info file;
    };
};

struct db_st {
    entry_info* m_p_entry_info;
    int capacity;
    int count;
    char* m_p_name_heap;
    size_t heap_used;
    size_t heap_size;
    int storage_type;
    int fs_type;  // 0 exact names, 1 FAT (names without case), 2 not built
};

extern db_st g_db_st_INTL0;
extern db_st g_db_st_EXTL;
// Scratch list of one folder's children during a scan.
extern db_st FDB_buf_data_st;

// 1 while the SD card's database is built or loaded.
extern std::atomic<int> is_EXTL_DB_exist;
int DB_info_get_is_EXTL_exist();
void DB_info_set_is_EXTL_exist(int value);

constexpr int DB_RESERVED_FOLDERS = 15;
extern int DB_reserved_folder_index[DB_RESERVED_FOLDERS];
extern int DB_reserved_folder_num;
int DB_check_reserved_folder();
int DB_info_is_reserved_folder(int db_index);
void DB_print_reserved_folder();

// Ranges and storages.
int DB_info_is_invalid_index(int db_index);
int DB_is_CUE_db_index(int db_index);
int FDB_get_storage_type_from_db_index(int db_index);
int FDB_get_db_offset_from_storage_type(int storage);
const char* FDB_get_storage_path_from_storage_type(int storage);
int cpdb_entry_get_storage_type_by_fullpath(const char* path);
int DB_get_storage_type_by_dbp(const db_st* db);
db_st* cpdb_entry_get_db(int storage);

// Type codes.
void FDB_initialize();
int DB_info_extract_ext_of_file(const char* name);
int DB_info_get_brws_type_from_ext(int ext_info);
int DB_info_get_brws_type_from_db_index(int db_index);

// Life cycle. heap_size 0 means DB_NAME_HEAP_DEFAULT.
// capacity: slots (a loaded file knows its count).
int cpdb_entry_db_new(db_st* db, size_t heap_size, int storage, int fs_type, int capacity = DB_ENTRY_CAPACITY);
int DB_entry_init(int storage, int fs_type);
void DB_entry_destroy(int storage);
void cpdb_entry_db_destroy(db_st* db);
void FDB_destroy();
void cpdb_entry_finalize();
int cpdb_entry_shrink_db(db_st* db);

// Entries.
int cpdb_entry_get_can_use_db_index(db_st* db, int* reuse_name, const char* name);
int cpdb_entry_make_common_entry_data(db_st* db, int reuse_name, int index, int is_deleted, int parent, int prev,
                                      int next, int ext_info, const char* name);
int cpdb_entry_make_file_entry_data(db_st* db, int is_deleted, int parent, int prev, int next, uint64_t size,
                                    int mtime, int ext_info, const char* name);
int cpdb_entry_make_dir_entry_data(db_st* db, int is_deleted, int parent, int prev, int next, int first_sub_dir,
                                   int first_sub_file, int music_count, int ext_info, const char* name);
int cpdb_entry_change_count_info(int storage, int folder, int delta);

// Local accessors (storage 0 or 1, local index).
entry_info* cpdb_entry_get_entry_p(int storage, int local);
int cpdb_entry_get_next_index(int storage, int local);
int cpdb_entry_get_prev_index(int storage, int local);
int cpdb_entry_get_first_sub_dir_index(int storage, int local);
int cpdb_entry_get_first_sub_file_index(int storage, int local);
int DB_info_get_fs_type(int storage);
entry_info* FDB_info_get_entry_p(int db_index);

// Accessors by db_index.
int DB_info_get_next_index(int db_index);
int DB_info_get_prev_index(int db_index);
int DB_info_get_parent_dir_index(int db_index);
int DB_info_get_first_sub_dir_index(int db_index);
int DB_info_get_first_sub_file_index(int db_index);
int DB_info_get_music_count(int db_index);
uint64_t DB_info_get_file_size(int db_index);
int DB_info_get_mtime(int db_index);
int DB_info_get_is_play_error(int db_index);
int DB_info_set_is_play_error(int db_index, int value);
int DB_info_get_is_deleted(int db_index);
int DB_info_get_ext_info(int db_index);
const char* DB_info_get_filename_ptr(int db_index);
// buffer holds DB_NAME_BYTES.
int DB_info_get_filename(int db_index, char* buffer);
int DB_info_check_is_DB_entry(int db_index);
int DB_info_print_db(int storage);
void DB_info_print_media();

// Free space and the small index list.
int cpdb_entry_get_free_size(int storage);
int cpdb_entry_has_free_size(int storage);
struct cpdb_index_list {
    int* array;
    int capacity;
    int count;
};
int cpdb_entry_create_new(cpdb_index_list* list, int n);
int cpdb_entry_delete_index(cpdb_index_list* list, int i);
void cpdb_entry_destroy(cpdb_index_list* list);

// Paths; every buffer holds KQ_PATH_BYTES. 0, or -1 when the path does not
// fit or the slot has no name.
int cpdb_entry_get_sys_path(int storage, int local, char* buffer);
int cpdb_entry_get_full_path(char* buffer, int storage, const char* path);
int cpdb_entry_get_real_path(int storage, int local, char* buffer);
int DB_info_get_filepath(int db_index, char* buffer);
int DB_info_get_db_index_by_filepath(const char* path);
int cpdb_entry_find_entry_index_by_sys_path(int storage, const char* path, int no_case);
