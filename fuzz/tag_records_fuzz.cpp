// The tag database's small records: byte 0 picks tagdb.cfg, resume.dat or the
// album-art job file, the rest is the file. tagdb.cfg is read by an open;
// resume.dat is loaded and its play list asked for its songs, moved and
// refreshed; the job file is loaded into the cache queue, whose jobs are freed.
#include "fuzz/fuzz_support.h"
#include "library/art/albumart.h"
#include "library/db/db.h"
#include "library/db/tag_db.h"
#include "system/base/message_queue.h"
#include "tests/support/tag_db_fixtures.h"

#include <cstdlib>
#include <string>

namespace {

const char* const kCfg = "/nand2/System/.TAGDB/tagdb.cfg";
const char* const kResume = "/nand2/System/.TAGDB/resume.dat";
const char* const kJobs = "/nand1/DB/albumart_cache_remaining_jobs.dat";

// A database with songs, saved once, so that a record's play list finds rows.
void ensure_database()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    fuzz_make_dir("/nand1/DB");
    tdb_open();
    tag_db_fill(sample_tag_fill());
    tdb_close();
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    ensure_database();
    switch (data[0] % 3) {
    case 0:
        fuzz_write(kCfg, data + 1, size - 1);
        if (tdb_open() == 1)
            tdb_close();
        break;
    case 1:
        fuzz_write(kResume, data + 1, size - 1);
        if (tdb_open() == 1) {
            gTDBDATA.card_present = 1;
            int count = 0;
            int* list = nullptr;
            if (tdb_playlist_get_file_db_id_list(&count, &list) == 1)
                std::free(list);
            tdb_playlist_set_cur_index(1);
            tdb_playlist_reset_index();
            // Not saved: the next input starts from its own file.
            gTDBDATA.resume_unsaved = 0;
            gTDBDATA.dirty = 0;
            tdb_close();
        }
        break;
    default:
        fuzz_write(kJobs, data + 1, size - 1);
        Albumart_Cache_Queue_Init();
        ALBUMART_CACHE_REMAINING_JOBS_load_and_push_all_info_to_queue();
        while (QueueMessage* m = Albumart_Cache_Queue_Get_Message()) {
            auto* job = static_cast<albumart_cache_job_data*>(m->data);
            if (job != nullptr)
                std::free(job->job);
            message_queue_destroy_message(m);
        }
        Albumart_Cache_Queue_Destroy();
        break;
    }
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    ensure_database();
    std::vector<FuzzSeed> seeds;
    // tagdb.cfg as a save writes it.
    tdb_open();
    gTDBDATA.cfg[0] = 1252;
    gTDBDATA.cfg[1] = 949;
    gTDBDATA.cfg[2] = gTDBDATA.cfg[3] = static_cast<int32_t>(TDB_DB_VERSION);
    gTDBDATA.rescan_flags = 0;
    gTDBDATA.dirty = 1;
    // resume.dat of a genre -> artist -> album -> songs list.
    gTDBRESUME.mode = TDB_MODE_GENRE;
    gTDBRESUME.step = 4;
    gTDBRESUME.genre.id = 1;
    gTDBRESUME.artist.id = 1;
    gTDBRESUME.album.id = 1;
    gTDBRESUME.song.id = 2;
    tdb_playlist_reset_index();
    tdb_close();
    seeds.push_back({"cfg", std::string(1, '\0') + fuzz_read(kCfg)});
    seeds.push_back({"resume", std::string(1, '\1') + fuzz_read(kResume)});
    // The job file of two saved jobs.
    ALBUMART_CACHE_REMAINING_JOBS_prepare_buf(2);
    for (int album = 1; album <= 2; ++album) {
        MAKE_RGB888_ALBUMART_CACHE_INFO job{};
        job.album_id = album;
        job.offset = 100;
        job.size = 5000;
        std::snprintf(job.path, sizeof job.path, "/nand2/Music/%d.mp3", album);
        albumart_cache_job_data record{};
        record.job = &job;
        ALBUMART_CACHE_REMAINING_JOBS_push_info_to_buf(&record);
    }
    ALBUMART_CACHE_REMAINING_JOBS_save_info();
    seeds.push_back({"jobs", std::string(1, '\2') + fuzz_read(kJobs)});
    return seeds;
}
