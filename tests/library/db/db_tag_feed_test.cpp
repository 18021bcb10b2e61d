// The build's tag feed: the track-list sources it registers (disc images,
// sheets embedded in audio files, the set-aside source of an unchanged
// file), the mend of a file whose path cannot be built, and the listening
// history's links, which follow the files through a rebuild.
#include "library/db/db.h"

#include "library/db/music_list.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "playback/engine/ai_audio.h"
#include "system/base/char_encoding.h"
#include "system/base/device_path.h"
#include "system/base/message_queue.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/cue_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/library_build.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"
#include "tools/tag_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<int, int>> fed;  // (db_index, the tag scan's result)

void note_fed(int db_index, int result) { fed.emplace_back(db_index, result); }

constexpr db_build_watch kFeedWatch = {.stop_check = nullptr, .file_fed = note_fed};

class TagFeedTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
        root.make_dir("/nand1/DB");
        root.make_dir("/nand2/System/.ALBUMIMG");
        ASSERT_TRUE(install_codepage_tables(root));
        ASSERT_EQ(CHAR_ENCODING_SetCodePage(0), 0);
        ASSERT_EQ(SCN_Message_Queue_Init(), 0);
        fed.clear();
    }
    void TearDown() override
    {
        DB_set_build_watch(nullptr);
        if (gTDB != nullptr)
            DB_destroy();
        SCN_Message_Queue_Destroy();
    }
    // A start-up build of the internal storage, and what the feed gave the tag scan.
    void start_and_build(bool forget_file_database)
    {
        if (gTDB != nullptr)
            DB_destroy();
        if (forget_file_database)
            DB_remove_saved_FDB();
        DB_initialize_onBooting();
        fed.clear();
        DB_set_build_watch(&kFeedWatch);
        ASSERT_EQ(DB_make_DB(STORAGE_INTL0, 1, 1, 2, 0), 0);
        ASSERT_TRUE(wait_for_build_message());
        DB_set_build_watch(nullptr);
    }
    int result_of(const std::string& path) const
    {
        const int index = DB_info_get_db_index_by_filepath(path.c_str());
        for (const auto& [i, r] : fed)
            if (i == index)
                return r;
        return -100;
    }
    static std::vector<std::string> sources()
    {
        std::vector<std::string> out;
        for (int i = 0; i < TLIST_file_cnt[0]; i++) {
            const cue_file_info& s = KQ_CUE_file_info_save_p[0][i];
            // Without a parse yet, no state.
            const cue_file_state* st =
                KQ_CUE_file_info_not_save_p[0] != nullptr ? &KQ_CUE_file_info_not_save_p[0][i] : nullptr;
            out.push_back(std::to_string(s.kind) + " " + s.path + " in " + s.folder + " embedded " +
                          std::to_string(s.embedded) + " sheet " + std::to_string(s.cue_offset) + "+" +
                          std::to_string(s.cue_size) +
                          (st != nullptr ? " state " + std::to_string(st->state) + " tracks " +
                                               std::to_string(st->track_count)
                                         : std::string(" not parsed")));
        }
        return out;
    }
    void embed_sheet(const std::string& device_path, int tracks)
    {
        std::string sheet = "FILE \"" + device_path.substr(device_path.rfind('/') + 1) + "\" WAVE\n";
        for (int t = 1; t <= tracks; t++)
            sheet += "TRACK 0" + std::to_string(t) + " AUDIO\n  TITLE \"Part " + std::to_string(t) +
                     "\"\n  INDEX 01 00:00:" + std::to_string(10 + t * 10) + "\n";
        root.write("/sheet.cue", sheet);
        const ToolResult r = run_tool({"metaflac", "--remove-tag=CUESHEET",
                                       "--set-tag-from-file=CUESHEET=" + root.host("/sheet.cue"),
                                       root.host(device_path)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

}  // namespace

TEST_F(TagFeedTest, DiscImagesAndEmbeddedSheetsBecomeSourcesThatARebuildKeepsOrRenews)
{
    const std::string disc = sacd_image_media("tag_feed.iso", {"-t", "2"});
    ASSERT_FALSE(disc.empty()) << "sacd-image failed";
    root.install("/nand2/S/disc.iso", disc);
    root.install("/nand2/E/e.flac", mdp_flac_file("tag_feed.flac", 1, 44100, 2, 16));
    root.install("/nand2/A/plain.flac", mdp_flac_file("tag_feed.flac", 1, 44100, 2, 16));
    embed_sheet("/nand2/E/e.flac", 2);
    start_and_build(false);
    EXPECT_EQ(result_of("/nand2/E/e.flac"), 2) << "tags read, a sheet found";
    const std::vector<std::string> first = sources();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].rfind("0 /nand2/E/e.flac in /nand2/E embedded 1 sheet ", 0), 0u) << first[0];
    EXPECT_NE(first[0].find(" state 0 tracks 2"), std::string::npos) << first[0];
    EXPECT_EQ(first[1].rfind("1 /nand2/S/disc.iso in /nand2/S embedded 1 sheet 0+0 state 0 tracks 2", 0), 0u)
        << first[1];

    // The user's rebuild over the unchanged files: the sheet is not read
    // again, its set-aside source is taken over as it was.
    start_and_build(true);
    EXPECT_EQ(result_of("/nand2/E/e.flac"), 0);
    EXPECT_EQ(sources(), first);

    // A changed file is read again: its sheet's new place and tracks.
    embed_sheet("/nand2/E/e.flac", 3);
    start_and_build(true);
    EXPECT_GE(result_of("/nand2/E/e.flac"), 1);
    const std::vector<std::string> renewed = sources();
    ASSERT_EQ(renewed.size(), 2u);
    EXPECT_NE(renewed[0].find(" state 0 tracks 3"), std::string::npos) << renewed[0];
    EXPECT_EQ(renewed[1], first[1]);
}

// A file whose path does not fit the path buffer gets no source: it is not
// recorded under the path the previous file left in the buffer.
TEST_F(TagFeedTest, AFileWithoutABuildablePathAddsNoSourceUnderTheLastOnesPath)
{
    root.install("/nand2/a/cue.flac", mdp_flac_file("tag_feed.flac", 1, 44100, 2, 16));
    embed_sheet("/nand2/a/cue.flac", 2);
    std::string deep = "/nand2/b";
    while (deep.size() < 2100)
        deep += "/" + std::string(200, 'd');
    ASSERT_EQ(file_db_fill(0, {"/nand2/a/cue.flac", deep + "/x.iso"}), 0);
    int folder = DB_info_get_db_index_by_filepath("/nand2/b");
    for (int sub; DB_info_is_invalid_index(sub = DB_info_get_first_sub_dir_index(folder)) == 0 &&
                  DB_info_get_ext_info(sub) == EXT_INFO_FOLDER;)
        folder = sub;
    const int iso = DB_info_get_first_sub_file_index(folder);
    ASSERT_EQ(DB_info_get_ext_info(iso), 13);
    char path[2048];
    ASSERT_EQ(DB_info_get_filepath(iso, path), -1) << "deeper than a path holds";
    ASSERT_EQ(tdb_open(), 1);
    tag_feed_counts counts;
    std::string out = captured_stdout([&] { EXPECT_EQ(tag_feed(0, TDB_RESCAN_INTERNAL, 0, nullptr, &counts), 1); });
    EXPECT_EQ(counts.files, 2);
    EXPECT_EQ(counts.cue_sheets, 1);
    EXPECT_NE(out.find("[DB_give_info_to_tagDB_intl] DB_info_get_filepath\n"), std::string::npos) << out;
    const std::vector<std::string> got = sources();
    ASSERT_EQ(got.size(), 1u) << got.back();
    EXPECT_EQ(got[0].rfind("0 /nand2/a/cue.flac in /nand2/a embedded 1", 0), 0u) << got[0];
    gTDBDATA.dirty = 0;
    tdb_close();
    TLIST_destroy_all(0);
    FDB_destroy();
}

// The history's records follow their files to the db_index a rescan gives
// them; a new file starts without one.
TEST_F(TagFeedTest, TheListeningHistoryFollowsItsFilesThroughARebuild)
{
    const std::string flac = mdp_flac_file("tag_feed.flac", 1, 44100, 2, 16);
    root.install("/nand2/M/b.flac", flac);
    root.install("/nand2/M/c.flac", flac);
    start_and_build(false);
    const int b = DB_info_get_db_index_by_filepath("/nand2/M/b.flac");
    ASSERT_EQ(ai_audio_add_priority(b, 6), 1) << "b is in the history";
    int before = 0;
    ASSERT_EQ(ai_auido_get_priority(b, &before), 1);
    ASSERT_GT(before, 0);

    // A file that sorts first moves b to another slot.
    root.install("/nand2/M/a.flac", flac);
    start_and_build(true);
    const int moved = DB_info_get_db_index_by_filepath("/nand2/M/b.flac");
    ASSERT_NE(moved, b);
    int after = -1;
    EXPECT_EQ(ai_auido_get_priority(moved, &after), 1);
    EXPECT_EQ(after, before);
    int fresh = -1;
    EXPECT_EQ(ai_auido_get_priority(DB_info_get_db_index_by_filepath("/nand2/M/a.flac"), &fresh), 1);
    EXPECT_EQ(fresh, 0);
}

// A pass over one storage relinks that storage's files only: the card's pass
// of a build of both, and a later build of the card alone, leave the internal
// files' records (and what they hold) as they were.
TEST_F(TagFeedTest, EachStoragesPassKeepsTheOtherStoragesHistory)
{
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n/sd 32768 3906250 3000000 0x4d44\n");
    const std::string flac = mdp_flac_file("tag_feed.flac", 1, 44100, 2, 16);
    const std::vector<std::string> files = {"/nand2/M/b.flac", "/sd/C/c.flac"};
    for (const std::string& f : files)
        root.install(f, flac);
    auto build = [&](int storage) {
        ASSERT_EQ(DB_make_DB(storage, storage == STORAGE_EXTL ? 0 : 1, storage == STORAGE_EXTL ? 2 : 1, 1, 0), 0);
        ASSERT_TRUE(wait_for_build_message());
    };
    auto priority_of = [](const std::string& path) {
        int priority = -100;
        return ai_auido_get_priority(DB_info_get_db_index_by_filepath(path.c_str()), &priority) == 1 ? priority
                                                                                                        : -1;
    };
    DB_remove_saved_FDB();
    DB_initialize_onBooting();
    build(STORAGE_ALL);
    for (size_t i = 0; i < files.size(); i++) {
        const int db_index = DB_info_get_db_index_by_filepath(files[i].c_str());
        ASSERT_GT(db_index, 0) << files[i];
        EXPECT_EQ(ai_audio_add_priority(db_index, 6), 1) << files[i] << " is in the history";
        EXPECT_EQ(ai_audio_set_ReplayGain(db_index, -1.5f * static_cast<float>(i + 1)), 1) << files[i];
    }
    EXPECT_EQ(priority_of(files[0]), 1);
    EXPECT_EQ(priority_of(files[1]), 1);

    // The card taken out and put in again: its database is scanned anew.
    ::unlink(kq_device_path(cpdb_entry_get_dbfile_path(STORAGE_EXTL)).c_str());
    build(STORAGE_EXTL);
    EXPECT_EQ(priority_of(files[0]), 1) << "the card's build keeps the internal file's record";
    EXPECT_EQ(priority_of(files[1]), 1) << "and relinks the card's";
    for (size_t i = 0; i < files.size(); i++) {
        float gain = 0.f;
        EXPECT_EQ(ai_audio_get_ReplayGain(DB_info_get_db_index_by_filepath(files[i].c_str()), &gain), 1) << files[i];
        EXPECT_EQ(gain, -1.5f * static_cast<float>(i + 1)) << files[i];
    }
}

// A rebuild stopped in its tag feed has not seen the files after the stop:
// their records wait, stale, for the next whole pass, which links them again
// with what they held.
TEST_F(TagFeedTest, AFeedStoppedPartWayKeepsTheRecordsOfTheFilesItDidNotReach)
{
    const std::string flac = mdp_flac_file("tag_feed.flac", 1, 44100, 2, 16);
    const std::vector<std::string> files = {"/nand2/M/a.flac", "/nand2/M/b.flac", "/nand2/M/c.flac"};
    for (const std::string& f : files)
        root.install(f, flac);
    start_and_build(false);
    for (const std::string& f : files)
        ASSERT_EQ(ai_audio_add_priority(DB_info_get_db_index_by_filepath(f.c_str()), 6), 1) << f;
    ASSERT_EQ(ai_audio_set_ReplayGain(DB_info_get_db_index_by_filepath(files[2].c_str()), -4.5f), 1);

    // Every file scanned again, and the feed stopped at its second file.
    DB_destroy();
    DB_remove_saved_FDB();
    DB_initialize_onBooting();
    {
        HeldBuild held("tag feed file", 2);
        ASSERT_EQ(DB_make_DB(STORAGE_INTL0, 1, 1, 2, 0), 0);
        ASSERT_TRUE(held.wait_held()) << "never reached";
        EXPECT_EQ(DB_stop_DB_make(), 0);
    }
    EXPECT_FALSE(wait_for_build_message()) << "a stopped build sends no message";

    start_and_build(true);
    for (const std::string& f : files) {
        int priority = -1;
        EXPECT_EQ(ai_auido_get_priority(DB_info_get_db_index_by_filepath(f.c_str()), &priority), 1) << f;
        EXPECT_EQ(priority, 1) << f;
    }
    float gain = 0.f;
    EXPECT_EQ(ai_audio_get_ReplayGain(DB_info_get_db_index_by_filepath(files[2].c_str()), &gain), 1);
    EXPECT_EQ(gain, -4.5f);
}
