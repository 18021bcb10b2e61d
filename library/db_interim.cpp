// Interim library database: a build completes at once and reports through the
// same completion message the real build thread sends. Saved album-art jobs
// are kept in memory only.
#include "library/db.h"

#include "library/albumart.h"
#include "system/interim_calls.h"
#include "system/scn_list.h"

// Stop request for a build. DB_make_DB is the one place here that writes it; a build is over
// before that call returns, so DB_stop_DB_make just logs.
std::atomic<int> flag_DB_make_force_stop{0};

int DB_initialize_onBooting()
{
    interim_call("DB_initialize_onBooting");
    return 0;
}

int DB_make_DB(int storage, int rebuild_internal, int internal_fs_kind, int sd_fs_kind, int full_tag_rescan)
{
    interim_call("DB_make_DB", "%d,%d,%d,%d,%d", storage, rebuild_internal, internal_fs_kind, sd_fs_kind,
                 full_tag_rescan);
    // Cleared before completion is reported, so that a request left from earlier does not outlast
    // this build.
    flag_DB_make_force_stop.store(0, std::memory_order_relaxed);
    // Runs on the caller's thread, before DB_make_DB returns.
    SCN_DB_DB_creation_complete();
    return 0;
}

int DB_stop_DB_make()
{
    interim_call("DB_stop_DB_make");
    return 0;
}

void DB_remove_saved_FDB() { interim_call("DB_remove_saved_FDB"); }
void DB_initialize_ID3_curr_info() { interim_call("DB_initialize_ID3_curr_info"); }
void DB_destroy() { interim_call("DB_destroy"); }

int tdb_save_dbfile_and_resumeinfo()
{
    interim_call("tdb_save_dbfile_and_resumeinfo");
    return 0;
}

void ALBUMART_CACHE_REMAINING_JOBS_load_and_push_all_info_to_queue()
{
    interim_call("ALBUMART_CACHE_REMAINING_JOBS_load_and_push_all_info_to_queue");
}

void ALBUMART_CACHE_REMAINING_JOBS_prepare_buf(int count)
{
    interim_call("ALBUMART_CACHE_REMAINING_JOBS_prepare_buf", "%d", count);
}

void ALBUMART_CACHE_REMAINING_JOBS_push_info_to_buf(albumart_cache_job_data* data)
{
    // Logs -1 when there is no data or no job, instead of reading through a null pointer.
    interim_call("ALBUMART_CACHE_REMAINING_JOBS_push_info_to_buf", "%d",
                 data != nullptr && data->job != nullptr ? data->job->album_id : -1);
}

void ALBUMART_CACHE_REMAINING_JOBS_save_info() { interim_call("ALBUMART_CACHE_REMAINING_JOBS_save_info"); }

int tdb_get_genre_str_by_file_db_id(int file_db_id, int size, char* out)
{
    // Returns 0 although `out` is not written, so the caller must put a valid text there
    // beforehand.
    interim_call("tdb_get_genre_str_by_file_db_id", "%d, %d", file_db_id, size);
    (void)out;
    return 0;
}

int DB_get_music_info(int db_index, int field, char* buffer)
{
    interim_call("DB_get_music_info", "%d, %d", db_index, field);
    // `buffer` is left untouched; callers have to go by the -1.
    return -1;
}

int DB_destory_EXTL_DB()
{
    interim_call("DB_destory_EXTL_DB");
    return 0;
}

int DB_info_is_invalid_index(int db_index)
{
    interim_call("DB_info_is_invalid_index", "%d", db_index);
    // Only the sign is tested: any positive index passes, whether or not an entry exists for it.
    return db_index <= 0 ? 1 : 0;
}
