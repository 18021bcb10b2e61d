// Browser: the model behind the library screens. One current list at a time,
// the list of one step (a level of descent) in one category: the storages
// and folders of the file database, the track lists, or a tag list of the
// tag database, which the browser mirrors. Entering a playable item hands it
// to the scenario layer and waits until the request was taken. The rows'
// texts are library/browse/brws_list.h; the recently-played and search
// records are at the end of this header.
#pragma once

#include <cstddef>
#include <cstdint>

// The category of the current list; also stored in the recently-played record.
enum BRWS_CATEGORY {
    BRWS_CATEGORY_FOLDER = 0,
    BRWS_CATEGORY_FAVORITE = 1,
    BRWS_CATEGORY_ALL_TRACKS = 2,
    BRWS_CATEGORY_ARTIST = 3,
    BRWS_CATEGORY_ALBUM = 4,
    BRWS_CATEGORY_GENRE = 5,
    BRWS_CATEGORY_TRACK_LIST = 6,
    BRWS_CATEGORY_NEW_SONGS = 7,
};
constexpr int BRWS_CATEGORY_COUNT = 8;

// Per category, by code: the UI string that titles its first step, and the
// tag list mode behind it (0 for the two categories the browser builds itself).
struct brws_category_info {
    int title_string;
    int tag_list_mode;
};
extern const brws_category_info brws_category_table[BRWS_CATEGORY_COUNT];
// 1 for the categories whose lists are the tag database's (1 to 5 and 7).
int BRWS_is_tag_category(int category);

// Browse types of an entry, as the UI shows them.
enum brws_browse_type {
    BRWS_TYPE_TAG_NODE = 0,
    BRWS_TYPE_FOLDER = 1,  // or a list that opens
    BRWS_TYPE_MUSIC = 2,
    BRWS_TYPE_IMAGE = 3,
    BRWS_TYPE_PLAY_LIST_FILE = 5,  // cue sheet, M3U list, SACD image
    BRWS_TYPE_NOTHING = 6,         // the placeholder row of an empty list
};

constexpr int BRWS_STEP_SLOTS = 20;  // steps index the arrays: 1 to 19 are usable
constexpr int BRWS_MAX_STEP = BRWS_STEP_SLOTS - 1;
constexpr int BRWS_LIST_CAPACITY = 70002;
constexpr int BRWS_STORAGE_LIST = 0x100000;  // mCurrListParentFolderDB of the list of storages
// A folder lists at most this many sub-folders and as many files.
constexpr int BRWS_FOLDER_GROUP_LIMIT = 65535;

// Browser modes (slBrowserMode).
constexpr int BRWS_MODE_DEFAULT = 0;
constexpr int BRWS_MODE_ALBUM = 1;

// How the current track list was entered (mTrackListFrom).
constexpr int BRWS_TRACK_LIST_FROM_FOLDER = 0;
constexpr int BRWS_TRACK_LIST_FROM_LISTS = 6;

// The one browser state record, cleared at boot.
struct brws_info_st {
    int32_t mCategory;
    int8_t mStep;                            // 1-based; 0 only before the first list
    int32_t mTotalNum[BRWS_STEP_SLOTS];      // item count of each step's list
    int32_t mSelectItem[BRWS_STEP_SLOTS];    // selected position at each step
    int32_t mDisplayList[BRWS_LIST_CAPACITY];  // db_index of each entry: folders first, then files
    int32_t mFolderNum;                      // leading folder entries of mDisplayList
    int32_t mCurrListParentFolderDB;         // whose contents are listed
    int32_t mTrackListFrom;                  // BRWS_TRACK_LIST_FROM_...
};
extern brws_info_st* brws_info_p;
// BRWS_MODE_DEFAULT or BRWS_MODE_ALBUM, set only by BRWS_init_M1.
extern int slBrowserMode;

// The last-played record (its layout is that of its file's payload).
struct recently_played_info {
    int32_t track_db_index;  // -1 or 0: none
    char track_path[2048];
    int32_t scope_db_index;  // the play list's folder or track list; 0 none, -1 emptied
    char scope_path[2048];
    int32_t category;  // BRWS_CATEGORY the track was chosen in
    int32_t favorite_group_id;
    int32_t resume_ms;
    int32_t total_ms;
    int32_t track_no;  // zero-based number of a virtual track in its list; -1 none
    char track_list_string[8192];
    int32_t track_list_origin;  // the browser's mTrackListFrom when the list was built
};
static_assert(sizeof(recently_played_info) == 12320, "the record's payload size");
static_assert(offsetof(recently_played_info, track_path) == 4 && offsetof(recently_played_info, scope_db_index) == 2052 &&
                  offsetof(recently_played_info, scope_path) == 2056 && offsetof(recently_played_info, category) == 4104 &&
                  offsetof(recently_played_info, favorite_group_id) == 4108 &&
                  offsetof(recently_played_info, resume_ms) == 4112 && offsetof(recently_played_info, total_ms) == 4116 &&
                  offsetof(recently_played_info, track_no) == 4120 &&
                  offsetof(recently_played_info, track_list_string) == 4124 &&
                  offsetof(recently_played_info, track_list_origin) == 12316,
              "the record's fields at their offsets");

// The play request goes up to the scenario layer, which fills this at start-up.
struct brws_hooks {
    int (*SCN_LIST_play_contents_by_browser_M1)(int list_index, int db_index, int target_mode, int browser_mode,
                                                const char* path, int browser_category);
    int (*SCN_LIST_get_play_contents_by_browser_flag)();
    void (*SCN_LIST_set_play_contents_by_browser_flag)(int value);
};
void BRWS_set_hooks(const brws_hooks& hooks);

// Boot: clears the state (MTPUI_InitBRWSDB) and loads the search record; 0.
int BRWS_initialize_onBooting();
void MTPUI_InitBRWSDB();

// Opens the browser for a screen: "Default" (around the current play-list
// item, in the recorded category) or "Album" (the album tag list). The list's
// count or -1; 0 for any other name.
int BRWS_init_M1(const char* name, int application_mode);
// Step 1 of category 0 (the storages) or 6 (all track lists); the count, -1
// for another category.
int BRWS_SetCategory(int category);
// Enters the item at a position. reply (6 bytes, may be null) gets " " for a
// list opened and "Music" for a play request. The new list's count; -2 a
// play request was made; -3 the chosen file is missing; -1 it cannot be
// entered; 2 an unknown kind of item. flag 1 plays the current folder.
int BRWS_set_next_stage(int position, char* reply, int flag);
// Goes up one step: the count of the list now shown, or -1.
int BRWS_set_prev_stage();
// Positions the browser on a file, folder or virtual track (mode 0): the
// count of the list now shown.
int UI_BRW_noTagDB_Initialize_M1(int mode, int db_index);
// Music-mode start: the category from the recently-played record (mode 0).
void BRWS_LoadModeInfo(int mode);
// The all-tracks tag list at step 1: its count (the stored count is 0 when
// the tag list cannot be opened, and the result -1).
int BRWS_set_default();

// The lists of categories 0 and 6. The folder list (BRWS_STORAGE_LIST: the
// storages) into mDisplayList and mFolderNum: its count.
int MTPUI_GetFolderList(int folder_db_index);
// One step down or up in category 0 or 6: the new list's count; down also
// -1 (the entry cannot be opened), -2 (not in this category), 4 (its path
// cannot be had); up -1 at step 1.
int MTPUI_GotoNextStep(int position);
int MTPUI_GotoPrevStep();
// All track lists (step 1), the tracks of the list at a row (step 2): the count, -1.
int BRWS_set_CUE_step1();
int BRWS_set_CUE_step2(int row);

// Accessors.
int MTPUI_GetCurrentCategory();
void MTPUI_SetCurrentCategory(int category);
int MTPUI_GetCurrentStep();
int BRWS_get_CurStep();
int MTPUI_GetDisplayTotalNum();
int BRWS_GetDisplayListCount();
int UI_BRW_GetFolderNum();
int UI_BRW_GetCurIndex();
// A step outside 0..19 changes or reads nothing (-1); negative values are
// not stored; a null out pointer is skipped.
int MTPUI_SetSelectItem(int step, int count, int selection);
int MTPUI_GetSelectItem(int step, int* count, int* selection);
// The db_index at a position of the current list in categories 0 and 6; 0
// outside the list and in any other category.
int MTPUI_GetDisplayFileRealIndex(int position);
int MTPUI_GetDisplayFileRealIndex_internal(int position, int category);
int BRWS_get_media_type_from_current_tag(int category, int step);
int UI_FSC_BrwGetMode();
int BRWS_get_browser_mode();

// ---------------------------------------------------------------------------
// Recently-played and search records (library/browse/brws_record.cpp), kept
// in files on the internal flash: "/nand2/System/recently_played_info.cfg"
// with a copy in "/nand1/System/recently_played_info.cfg.bk", and
// "/nand2/System/browser_etc_info.cfg". Each file is a cfg_file_header, the
// record, and zeros up to its size.

// The header of the settings and state files (integers little-endian).
#pragma pack(push, 1)
struct cfg_file_header {
    char signature[9];  // "MIRANO 2" and its NUL
    uint32_t payload_size;
    uint16_t version;
};
#pragma pack(pop)
static_assert(sizeof(cfg_file_header) == 15, "the header as the files hold it");

// The saved search of the UI's search screen, read and written by the UI's
// search commands.
struct brws_etc_info {
    char search_text[32];  // NUL-terminated
    int32_t search_value;  // -1 none
};
static_assert(sizeof(brws_etc_info) == 36, "the search file's payload size");
extern brws_etc_info* brws_etc_info_p;

// Where the record begins in its file's image (15 once a file was read).
extern int recently_played_info_data_start_offset;

// The main file, else its backup: 0, or the last read's result (the
// defaults are then written to both files).
int BRWS_played_info_file_load();
// One file: 0; -1 no path, or a file that is not accepted; -10 missing.
int BRWS_played_info_file_load_internal(const char* path);
// Both files, each written beside itself and renamed over it: the bytes
// written; -1 when the main file could not be written (the backup is
// written all the same); 0 once the storage was handed to a USB host.
int BRWS_played_info_file_store();
// Power-off: writes the search record; 0.
int BRWS_destroy();
// The search record's file: 0, or -1 (then the defaults are in memory).
int BRWS_etc_info_file_load();
int BRWS_etc_info_file_store();
// Resets the search record in memory (empty text, -1); 0.
int BRWS_etc_info_init();
// The recently-played record of mode 0, else NULL.
recently_played_info* BRWS_get_played_info(int mode);
// After a library build: the record's db_index values from its paths, or
// the record zeroed when its track is gone.
int BRWS_played_info_rebuild();
// 1 once the storage was handed to a USB host: the files are then not
// written again, and the record is not rebuilt.
void BRWS_set_after_ums_mode_flag(int flag);
int BRWS_get_after_ums_mode_flag();
// The defaults (all zeros, favourite group -1); the first also writes the
// files, the second also sets track_no to -1.
void BRWS_played_info_init();
void BRWS_played_info_mode_init();
// Prints the record of mode 0: 0, else -1.
int BRWS_print_played_info(int mode);
// A hook without effect.
void BRWS_played_info_save_field();

// Resume point of the recorded track (mode 0): stored, or given (null out
// pointers skipped), only when db_index is the recorded track; 0.
int BRWS_played_resume_info_data_store(int mode, int db_index, int position_ms, int total_ms);
int BRWS_played_resume_info_data_load(int mode, int db_index, int* position_ms, int* total_ms);
