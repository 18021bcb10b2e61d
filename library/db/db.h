// Library database facade: what the control core calls. The build and its
// thread are interim (library/db/db_interim.cpp) until they are built.
#pragma once

#include "library/db/file_db.h"
#include "system/base/kq_file.h"
#include "library/db/path_query.h"

#include <atomic>
#include <mutex>

struct albumart_cache_job_data;

// Cancel flag of a running build; 1 also makes the album-art cache thread
// save its queued jobs instead of running them.
extern std::atomic<int> flag_DB_make_force_stop;

// What the build calls up into the scenario layer, which fills it at start-up.
struct db_hooks {
    int (*SCN_DB_DB_creation_complete)();
};
void DB_set_hooks(const db_hooks& hooks);

// Start-up: prepares the file database, loads the music list, opens the tag database; 0.
int DB_initialize_onBooting();

// The image handed to the UI engine for album-art pseudo files: a stream
// handle opened at start-up (no stream when the file is missing) and closed
// at power-off.
#define DB_JPEG_RETURN_FILE "/nand1/Etc/NOT_DELETE_ME.jpg"
extern KQ_FILE fopen_jpeg_return;
void DB_open_jpeg_return();
void DB_close_jpeg_return();
// Starts a build (storage 0 internal, 1 SD card, 2 both; rebuild-internal flag;
// file-system kinds of both storages; full-tag-rescan flag); 0 started.
// The build ends with SCN_DB_DB_creation_complete.
int DB_make_DB(int storage, int rebuild_internal, int internal_fs_kind, int sd_fs_kind, int full_tag_rescan);
// Cancels a running build and waits until the build thread is idle; 0.
int DB_stop_DB_make();
// Deletes both saved file databases, so that the next build scans both
// storages; the result of deleting the SD card's file (0 or -1).
int DB_remove_saved_FDB();
void DB_initialize_ID3_curr_info();
// Refills the current song's information for the db_index.
int DB_update_ID3_curr_info(int db_index);
// Power-off and tear-down: saves the music list, closes the tag database.
void DB_destroy();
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

// One tag text of a track as UTF-8 into a 512-byte buffer (field 4 genre); 0 or -1.
int DB_get_music_info(int db_index, int field, char* buffer);
// The number of JPEG and PNG pictures in a track's file, at most 6; -1 for an invalid index.
int DB_get_music_albumart_totalnum(int db_index);


// Drops the SD card's file database and its entries after a removal; 0 on success.
int DB_destory_EXTL_DB();


// Lock of the current-song information: held while the shared cached metadata
// record and the kept album-art pictures are used. Taken before the metadata
// cache's own lock.
extern std::mutex DB_media_info_mutex;
