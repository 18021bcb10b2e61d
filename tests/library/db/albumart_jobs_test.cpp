/*
 * Checks that the album art cache jobs left over when a build stops go into a file and come back
 * to the queue. Saving takes three steps in order: prepare an image for a counted number of jobs,
 * push the jobs into it one by one, save it. Loading checks the file, queues its jobs and deletes
 * it, whether it was good or bad. The image and the queue are state that these calls share, so
 * each test starts and destroys its own queue. A file is an 8-byte header, magic and count,
 * followed by 2060 bytes for each job.
 */
#include "library/art/albumart.h"
#include "library/db/db.h"
#include "system/base/message_queue.h"
#include "tests/support/byte_builders.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const char* const kJobFile = "/nand1/DB/albumart_cache_remaining_jobs.dat";

class AlbumartJobsTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // The folder has to exist first: the save opens its file with fopen, which makes no
        // folders.
        root.make_dir("/nand1/DB");
        ASSERT_EQ(Albumart_Cache_Queue_Init(), 0);
    }
    void TearDown() override { Albumart_Cache_Queue_Destroy(); }

    // The numbers follow from the album id, so a mixed-up field or job shows: album 7 has offset
    // 700 and size 70. The caller owns both blocks and has to free them.
    static albumart_cache_job_data* job(int album, const char* path)
    {
        auto* data = static_cast<albumart_cache_job_data*>(std::calloc(1, sizeof(albumart_cache_job_data)));
        data->job = static_cast<MAKE_RGB888_ALBUMART_CACHE_INFO*>(std::calloc(1, sizeof(MAKE_RGB888_ALBUMART_CACHE_INFO)));
        data->job->album_id = album;
        data->job->offset = album * 100;
        data->job->size = album * 10;
        std::snprintf(data->job->path, sizeof data->job->path, "%s", path);
        return data;
    }

    // Saves the jobs as the cache thread does when a build is stopped.
    static int save(const std::vector<albumart_cache_job_data*>& jobs, int counted)
    {
        // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns
        // a value.
        EXPECT_EQ(ALBUMART_CACHE_REMAINING_JOBS_prepare_buf(counted), 1);
        for (albumart_cache_job_data* data : jobs) {
            ALBUMART_CACHE_REMAINING_JOBS_push_info_to_buf(data);
            // Freed before the save, so the image has to hold its own copy of the job.
            std::free(data->job);
            std::free(data);
        }
        return ALBUMART_CACHE_REMAINING_JOBS_save_info();
    }

    // The album ids of the queued jobs, which are taken off the queue and freed.
    static std::vector<int> drain()
    {
        std::vector<int> albums;
        // An empty queue gives null, which ends the loop.
        while (QueueMessage* m = Albumart_Cache_Queue_Get_Message()) {
            auto* data = static_cast<albumart_cache_job_data*>(m->data);
            EXPECT_EQ(m->handler, kq_image_make_rgb888_cache_thread_func);
            albums.push_back(data->job->album_id);
            // The job is reached through the message, so it is freed before the message is
            // destroyed.
            std::free(data->job);
            message_queue_destroy_message(m);
        }
        return albums;
    }
};

}  // namespace

TEST_F(AlbumartJobsTest, ThreeSavedJobsAreAFileOf6188BytesQueuedAgainInOrder)
{
    ASSERT_EQ(save({job(7, "/nand2/a.mp3"), job(8, "/sd/b.flac"), job(9, "/nand2/c.m4a")}, 3), 1);
    const std::string host = root.host(kJobFile);
    EXPECT_EQ(run_tool({"od", "-An", "-tx4", "-N8", host}).out, " abcdefab 00000003\n");
    // 8 + 3 x 2060 = 6188.
    EXPECT_EQ(run_tool({"stat", "-c", "%s", host}).out, "6188\n");
    ASSERT_EQ(ALBUMART_CACHE_REMAINING_JOBS_load_and_push_all_info_to_queue(), 1);
    EXPECT_FALSE(root.exists(kJobFile));
    EXPECT_EQ(Albumart_Cache_Queue_Get_Count(), 3);
    QueueMessage* first = Albumart_Cache_Queue_Get_Message();
    ASSERT_NE(first, nullptr);
    auto* data = static_cast<albumart_cache_job_data*>(first->data);
    EXPECT_EQ(data->job->offset, 700);
    EXPECT_EQ(data->job->size, 70);
    EXPECT_STREQ(data->job->path, "/nand2/a.mp3");
    std::free(data->job);
    message_queue_destroy_message(first);
    EXPECT_EQ(drain(), (std::vector<int>{8, 9}));
    // The first load deleted the file. A missing file gives 0, distinct from 1 for a good file and
    // -1 for a bad one.
    EXPECT_EQ(ALBUMART_CACHE_REMAINING_JOBS_load_and_push_all_info_to_queue(), 0);
}

TEST_F(AlbumartJobsTest, FilesOfTheWrongSizeOrMagicAreDeletedWithTheirJobs)
{
    // Filler bytes leave the path without an end and the numbers without meaning, so the cases
    // compare only how many jobs were queued.
    const std::string one_job(2060, 'j');
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        size_t queued;
    } cases[] = {
        {"no jobs", le32(0xABCDEFAB) + le32(0), 1, 0},
        {"one job", le32(0xABCDEFAB) + le32(1) + one_job, 1, 1},
        {"count 2 holding 3", le32(0xABCDEFAB) + le32(2) + one_job + one_job + one_job, -1, 0},
        {"count 3 holding 2", le32(0xABCDEFAB) + le32(3) + one_job + one_job, -1, 0},
        // 8 + 2060 * 2^30 is 8 in 32 bits.
        {"a count that wraps", le32(0xABCDEFAB) + le32(1u << 30), -1, 0},
        {"wrong magic", le32(0xABCDEFAC) + le32(0), -1, 0},
        {"cut header", le32(0xABCDEFAB).substr(0, 3), -1, 0},
        {"empty", "", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.write(kJobFile, c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ALBUMART_CACHE_REMAINING_JOBS_load_and_push_all_info_to_queue(), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(root.exists(kJobFile));
        // Draining also empties the queue, so the next case counts from zero.
        EXPECT_EQ(drain().size(), c.queued);
        // A match at position 0 means the report comes first on standard error; a good file has to
        // print nothing.
        if (c.result == -1)
            EXPECT_EQ(err.rfind("** Error ** [ALBUMART_CACHE_REMAINING_JOBS_load_and_push_all_info_to_queue] "
                                "checksum_load != CHECKSUM_ALBUMART_CACHE",
                                0),
                      0u)
                << err;
        else
            EXPECT_EQ(err, "");
    }
}

TEST_F(AlbumartJobsTest, AnImageNotFilledOrFullIsNotSaved)
{
    // Fewer pushed than counted: nothing written, the image freed.
    testing::internal::CaptureStderr();
    // The image is sized for two jobs, 8 + 2 x 2060 = 4128 bytes, but filled only to 2068.
    EXPECT_EQ(save({job(1, "/nand2/a.mp3")}, 2), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("buf_offset != albumart_cache_metadata_buf_size"),
              std::string::npos);
    EXPECT_FALSE(root.exists(kJobFile));
    EXPECT_EQ(ALBUMART_CACHE_REMAINING_JOBS_save_info(), 0);
    // More pushed than counted: the extra one is refused, the counted ones saved.
    ASSERT_EQ(ALBUMART_CACHE_REMAINING_JOBS_prepare_buf(1), 1);
    albumart_cache_job_data* a = job(1, "/nand2/a.mp3");
    albumart_cache_job_data* b = job(2, "/nand2/b.mp3");
    EXPECT_EQ(ALBUMART_CACHE_REMAINING_JOBS_push_info_to_buf(a), 1);
    testing::internal::CaptureStderr();
    // One job fills this image at 2068 bytes; a second would need 4128.
    EXPECT_EQ(ALBUMART_CACHE_REMAINING_JOBS_push_info_to_buf(b), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("albumart_cache_metadata_buf_size < buf_offset"),
              std::string::npos);
    for (auto* d : {a, b}) {
        std::free(d->job);
        std::free(d);
    }
    EXPECT_EQ(ALBUMART_CACHE_REMAINING_JOBS_save_info(), 1);
    EXPECT_EQ(root.read(kJobFile).size(), 8u + 2060);
    // No folder to write into.
    ::unlink(root.host(kJobFile).c_str());
    ::rmdir(root.host("/nand1/DB").c_str());
    // The image is full this time, so what fails is opening the file. The saved file was removed
    // first because rmdir takes only an empty folder.
    testing::internal::CaptureStderr();
    EXPECT_EQ(save({job(1, "/nand2/a.mp3")}, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fopen(ALBUMART_CACHE_INFO_FILEPATH ,w"), std::string::npos);
    EXPECT_EQ(ALBUMART_CACHE_REMAINING_JOBS_push_info_to_buf(nullptr), -1);
}
