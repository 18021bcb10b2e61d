// Library database facade: start-up and power-off of the whole library, the
// build thread that loads or rebuilds it (file databases, music list, tag
// database, track lists), the SD card's removal, and the current song's
// information cache.
#pragma once

#include "library/db/file_db.h"
#include "system/base/kq_file.h"
#include "system/base/lock_holder.h"
#include "library/db/path_query.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>

struct mdp_picture_entry;

struct albumart_cache_job_data;

// ---------------------------------------------------------------------------
// The build

// A build request, handed to the build thread, which frees it first.
struct db_make_request {
    int storage_type;     // 0 internal storage, 1 SD card, 2 both
    int make_music_list;  // 1 made anew, 0 kept (one storage's files removed or appended)
    int intl_fs_type;     // fs_type of each storage; 2: not built
    int extl_fs_type;
    int force_tag_rescan;  // 1: the tag scan reads every file again
};

// 0 idle; 1 starting or finishing; 2 file databases, music list or track
// lists; 3 the tag-database phase.
extern std::atomic<int> DB_thread_state;
int DB_get_DB_thread_state();
// Whether the caller runs on the library build thread.
int DB_is_build_thread();
// Marks the calling thread as the build thread: the build thread's first act.
void db_mark_build_thread();
void DB_set_DB_thread_state(int state);
// 1 asks every phase of a running build to stop at its next check; the end
// of every build sets it back to 0. 1 also makes the album-art cache thread
// save its queued jobs instead of running them.
extern std::atomic<int> flag_DB_make_force_stop;
// The storage_type of the running build, for the clean-up after a stop.
extern std::atomic<int> current_target_storage;
// The last build's thread, joined once: by the next DB_make_DB or by
// DB_destroy, whichever takes it first (db.cpp's DB_thread_mutex guards it).
extern pthread_t DB_thread;

// Results of the build's phases.
constexpr int DB_MAKE_REFUSED = 10000;
constexpr int DB_MAKE_STOPPED = -1000;

// What the databases call up into, filled at start-up: the scenario layer,
// and the browser, play list and album art beside the databases, which call
// the databases by name and so are reached only through here.
struct db_hooks {
    int (*SCN_DB_DB_creation_complete)();
    void (*SCN_DB_set_is_DB_valid)(int value);
    int (*BRWS_get_after_ums_mode_flag)();
    int (*UI_DRV_GetTotalMusicFileNum)();
    // The browser's shared text buffer (str_for_extl_use_List), which the
    // tag feed uses for its names while the UI is paused.
    char* (*BRWS_shared_text_buffer)();
    int (*Albumart_Cache_Thread_Init)();
    void (*Albumart_Cache_Thread_Wait_Destroy)();
    void (*kq_image_make_rgb888_cache_thread_func)(void* data);
    int (*kq_image_store_albumart_info)(int db_index, int picture_is_encoded, int picture_count,
                                        mdp_picture_entry* picture_tree);
    int (*kq_image_make_rgb888_cache)(const char* path, int album_id, int offset, int size);
    // Frees the current track's kept pictures (the caller holds DB_media_info_mutex).
    void (*kq_image_release_albumart_info)();
};
// The record as registered, for the other files of the databases.
const db_hooks& DB_hooks();
void DB_set_hooks(const db_hooks& hooks);

// Watching a build from a test or a host tool: stop_check runs on the build
// thread at each of its stop checks, named by where it is, before the flag is
// read (a test picks the moment of a stop there); file_fed after each music
// file the tag feed gave the tag scan, with the scan's result. Null entries
// and a null record watch nothing.
struct db_build_watch {
    void (*stop_check)(const char* where);
    void (*file_fed)(int db_index, int result);
};
void DB_set_build_watch(const db_build_watch* watch);
// A stop check: tells the watch, then 1 when the stop flag is set, else 0.
int DB_check_force_stop(const char* where);
// Tells the watch of a music file the tag feed gave the tag scan.
void DB_note_file_fed(int db_index, int result);

// Starts a build on its own thread (the one before it is joined first): 0,
// or DB_MAKE_REFUSED for a storage above 2, while a build runs, or when the
// thread cannot be made. The build ends with SCN_DB_DB_creation_complete, or
// after a stop with the library marked unusable and no message.
int DB_make_DB(int storage_type, int make_music_list, int intl_fs_type, int extl_fs_type, int force_tag_rescan);
// Stops a running build (one that is finishing completes) and waits until
// the build thread is idle; 0.
int DB_stop_DB_make();
// The build thread's function; its argument is a db_make_request.
void* DB_make_DB_thread_func(void* request);
// Frees what a stopped build of the storage (0, 1, 2; 3 nothing) left; 0.
int DB_thread_cleanup(int storage);
// The tag scan of a build: mode 0 the internal storage, 1 the SD card, 2
// both; storage the build's storage_type; force 1 reads every file again.
void DB_make_TDB(int mode, int storage, int force_tag_rescan);
// Feeds one storage's tree to the running tag scan, depth first; 0.
int DB_give_info_to_tagDB(int storage);
// One folder (db_index) and everything below it.
void DB_give_info_to_tagDB_intl(int folder);
// After the listening history was emptied at its load (no file, a short one,
// another version), no record names a file until each storage's music files
// are linked to their records again. A whole pass of the tag feed does that
// for its storage; for a storage of the build (0, 1, 2 both) whose database
// was loaded and not fed, this links every music file by the audio id the
// tag database keeps for it, once. A storage without a database, or a stop,
// leaves its files for a later build.
void DB_link_history_to_loaded_db(int storage);
// The size of the buffer every name of the tag feed passes through (the
// browser's str_for_extl_use_List).
constexpr int DB_FEED_NAME_BYTES = 4096;

// Start-up, before any build: prepares the file database, loads the music
// list, opens the tag database and the album-art stand-in image; 0.
int DB_initialize_onBooting();
// Power-off: stops and joins a build, saves the music list, closes the tag
// database, frees the track lists, the file databases and the current
// track's pictures.
void DB_destroy();
// The SD card was removed: its database, music files, tag lists and track
// lists go; 0.
int DB_destory_EXTL_DB();
// Deletes both saved file databases, so that the next build scans both
// storages; the result of deleting the SD card's file (0 or -1).
int DB_remove_saved_FDB();

// The image handed to the UI engine for album-art pseudo files: a stream
// handle opened at start-up (no stream when the file is missing) and closed
// at power-off.
#define DB_JPEG_RETURN_FILE "/nand1/Etc/NOT_DELETE_ME.jpg"
extern KQ_FILE fopen_jpeg_return;
void DB_open_jpeg_return();
void DB_close_jpeg_return();

// Power-off: saves the play-list resume file and the tag database; 0.
int tdb_save_dbfile_and_resumeinfo();

// Album-art jobs left by an interrupted build, in
// "/nand1/DB/albumart_cache_remaining_jobs.dat". The load queues the saved jobs
// and deletes the file: 1, 0 without a file, -1 for a damaged one (deleted).
int ALBUMART_CACHE_REMAINING_JOBS_load_and_push_all_info_to_queue();
// An image for `count` jobs: 1, -1.
int ALBUMART_CACHE_REMAINING_JOBS_prepare_buf(int count);
// Appends one queued message's job: 1, -1 without an image or when it is full.
int ALBUMART_CACHE_REMAINING_JOBS_push_info_to_buf(albumart_cache_job_data* data);
// Writes a completely filled image and frees it: 1, 0 without one, -1.
int ALBUMART_CACHE_REMAINING_JOBS_save_info();

// ---------------------------------------------------------------------------
// The current song's information: title, album, artist, composer, genre,
// year and disc number (fields 0 to 6) and the number of its pictures, kept
// for one db_index so that the UI's many questions per second open no file.

constexpr int DB_INFO_FIELDS = 7;
constexpr int DB_INFO_TEXT_BYTES = 512;  // 511 bytes and a NUL

// Guarded by DB_media_info_mutex.
extern char currAudioInfo[DB_INFO_FIELDS][DB_INFO_TEXT_BYTES];
extern uint8_t currAudioInfoIsValid[DB_INFO_FIELDS];
extern std::atomic<int> currInfoIsValid;  // also cleared without the lock
extern int currDBIndex;
extern int currAudioAlbumArtTotalNum;

// Refills the cache for the db_index (cue-sheet texts first for a virtual
// track): 0, or -1 for an invalid index, an index already cached, or a
// refill that failed.
int DB_update_ID3_curr_info(int db_index);
// One field's text into a 512-byte buffer: 0, or -1 (invalid index, null
// buffer, field above 6, no such text, the file cannot be read).
int DB_get_music_info(int db_index, int field, char* buffer);
// The number of JPEG and PNG pictures (at most 6), -1 when the path cannot be built.
int DB_get_music_albumart_totalnum(int db_index);
// Marks the cache invalid; returns value.
int DB_initialize_ID3_curr_info(int value);
// A virtual track's cue-sheet text of field 0, 1, 2 or 4 (2 and 4 fall back
// to the sheet's) into a 512-byte buffer: 0, nonzero without one.
int DB_get_ID3_info_CUE(int db_index, int field, char* buffer);

// Lock of the current-song information: held while the cache and the kept
// album-art pictures are used. The metadata reader's cached record is read
// under that cache's own lock (mdp_metadata.h), taken after this one.
extern kq_mutex DB_media_info_mutex;
