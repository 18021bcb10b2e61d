/*
 * Checks how the music list in pstMTPUIDB is built from the file databases of storage 0 (/nand2)
 * and storage 1 (/sd), trimmed after deletions, saved to /nand1/DB/media.db and read back. Tests
 * fill a database from a list of paths, look up the resulting db indexes by path and compare them
 * with the list. The record, the stop flag and FDB_useStoredShuffleList are global, so within a
 * test each call starts from what the one before it left. A load that finds no usable media.db
 * also deletes the saved file databases.
 */
#include "library/db/music_list.h"

#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "playback/engine/ai_audio.h"
#include "system/settings/setting.h"
#include "tests/support/byte_builders.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"
#include "tools/play_list_of_files.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Copies just the first music_count slots, so leftovers behind the count do not show up here.
// Tests that care about the tail read list[] directly.
std::vector<int> music_list()
{
    return std::vector<int>(pstMTPUIDB->list, pstMTPUIDB->list + pstMTPUIDB->music_count);
}

// Names run from t0 to t(n-1). Up to ten files, name order equals number order, so paths[i] can be
// matched with the i-th list entry; a t10 would sort before t2.
std::vector<std::string> numbered(const std::string& folder, int n, const char* ext = ".mp3")
{
    std::vector<std::string> paths;
    for (int i = 0; i < n; i++)
        paths.push_back(folder + "/t" + std::to_string(i) + ext);
    return paths;
}

class MusicListTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // media.db and the saved file databases live in this folder, so it has to exist before a
        // save.
        root.make_dir("/nand1/DB");
        FDB_initialize();
        // The flag is global: a 1 left behind would make the list updates return -1000 instead of
        // building.
        flag_DB_make_force_stop.store(0);
    }
    void TearDown() override
    {
        flag_DB_make_force_stop.store(0);
        FDB_destroy();
    }

    // The saved file databases that a damaged music list removes, so that
    // the next build rescans.
    void write_saved_file_databases()
    {
        root.write("/nand1/DB/storage_intl0.db", "saved");
        root.write("/nand1/DB/storage_extl.db", "saved");
    }
    bool saved_file_databases_kept()
    {
        return root.exists("/nand1/DB/storage_intl0.db") && root.exists("/nand1/DB/storage_extl.db");
    }
    // Not the negation of saved_file_databases_kept(): with one of the two files left, both
    // helpers return false, so a partial removal fails whichever check is used.
    bool saved_file_databases_removed()
    {
        return !root.exists("/nand1/DB/storage_intl0.db") && !root.exists("/nand1/DB/storage_extl.db");
    }
};

}  // namespace

TEST_F(MusicListTest, BuildsInternalFirstAndAppendsOrRemovesOneStorage)
{
    // Four internal paths give two list entries, because the image and the cue sheet are not
    // music.
    ASSERT_EQ(file_db_fill(0, {"/nand2/a.mp3", "/nand2/cover.jpg", "/nand2/B/c.flac", "/nand2/list.cue"}), 0);
    ASSERT_EQ(file_db_fill(1, {"/sd/x.wav", "/sd/y.ogg"}), 0);
    const int a = DB_info_get_db_index_by_filepath("/nand2/a.mp3");
    const int c = DB_info_get_db_index_by_filepath("/nand2/B/c.flac");
    const int x = DB_info_get_db_index_by_filepath("/sd/x.wav");
    const int y = DB_info_get_db_index_by_filepath("/sd/y.ogg");

    // First argument: 0 or 1 for one storage, 2 for both. A nonzero second argument empties the
    // whole list first; with 0 just the named storage's entries go. A nonzero third argument then
    // appends the storage's music.
    EXPECT_EQ(DB_update_media_DB(2, 1, 1), 0);
    EXPECT_EQ(music_list(), (std::vector<int>{a, c, x, y}));

    EXPECT_EQ(DB_update_media_DB(1, 0, 0), 0);
    EXPECT_EQ(music_list(), (std::vector<int>{a, c}));
    // The slots freed by the removal are zeroed, not just cut off by the lower count.
    EXPECT_EQ(pstMTPUIDB->list[2], 0);

    // A storage rebuilt alone goes behind the other one.
    EXPECT_EQ(DB_update_media_DB(0, 0, 0), 0);
    EXPECT_EQ(DB_update_media_DB(1, 0, 1), 0);
    EXPECT_EQ(DB_update_media_DB(0, 0, 1), 0);
    EXPECT_EQ(music_list(), (std::vector<int>{x, y, a, c}));

    // The second argument is 1, so the internal entries a and c go too, although storage 1 is the
    // one named.
    EXPECT_EQ(DB_update_media_DB(1, 1, 1), 0);
    EXPECT_EQ(music_list(), (std::vector<int>{x, y}));
    captured_stdout([] { EXPECT_EQ(DB_update_media_DB(0, 1, 0), 0); });
    EXPECT_EQ(pstMTPUIDB->music_count, 0);

    // The stop flag comes first.
    DB_update_media_DB(2, 1, 1);
    flag_DB_make_force_stop.store(1);
    // Had the flag been looked at after the removal step, the internal entries would be gone and
    // the count would be 2 instead of 4.
    EXPECT_EQ(DB_update_media_DB(0, 0, 0), -1000);
    EXPECT_EQ(DB_update_media_DB_intl_add(0), -1000);
    EXPECT_EQ(pstMTPUIDB->music_count, 4);
}

TEST_F(MusicListTest, AFullListTakesNoMoreAndCompactionKeepsOrder)
{
    ASSERT_EQ(file_db_fill(0, numbered("/nand2/m", 3)), 0);
    // Leaves one free slot for three files: t0 takes it, t1 and t2 are dropped, and the call still
    // returns 0.
    pstMTPUIDB->music_count = MTPUIDB_MAX - 1;
    EXPECT_EQ(DB_update_media_DB_intl_add(0), 0);
    EXPECT_EQ(pstMTPUIDB->music_count, MTPUIDB_MAX);
    EXPECT_EQ(pstMTPUIDB->list[MTPUIDB_MAX - 1], DB_info_get_db_index_by_filepath("/nand2/m/t0.mp3"));

    // 0, -1 and 70002 count as null entries and are squeezed out, while 210008 stays. The four
    // survivors move to the front in order, the last three words become 0, and the return value is
    // the new length.
    int32_t words[] = {5, 0, 70002, 7, 210008, -1, 9};
    EXPECT_EQ(DB_remove_null_entry(words, 7), 4);
    EXPECT_EQ(std::vector<int>(words, words + 7), (std::vector<int>{5, 7, 210008, 9, 0, 0, 0}));
}

TEST_F(MusicListTest, DeletedFilesLeaveTheListAndTheListeningHistory)
{
    const std::vector<std::string> paths = numbered("/nand2/m", 10);
    ASSERT_EQ(file_db_fill(0, paths), 0);
    DB_update_media_DB(0, 1, 1);
    std::vector<int> before = music_list();
    ASSERT_EQ(before.size(), 10u);
    // Registers a history id from 1 to 10 for the entries, so that the deletion below has
    // something to take out of the history.
    for (int i = 0; i < 10; i++)
        ai_audio_set_audio_id_to_db_index(i + 1, before[i]);
    // First, middle and last positions: entry 9 has no successor to move into its place.
    for (int i : {1, 4, 9})
        ASSERT_EQ(file_db_fill_mark_deleted(paths[i]), 0);

    EXPECT_EQ(DB_update_media_DB_by_delete_file(0), 0);
    EXPECT_EQ(music_list(), (std::vector<int>{before[0], before[2], before[3], before[5], before[6], before[7], before[8]}));
    for (int i = 7; i < 10; i++)
        EXPECT_EQ(pstMTPUIDB->list[i], 0);
    int priority = 0;
    // Entry 4 was deleted, so its lookup fails with -1; its neighbour 5 is still found, which
    // shows that the history was not simply emptied.
    EXPECT_EQ(ai_auido_get_priority(before[4], &priority), -1);
    EXPECT_EQ(ai_auido_get_priority(before[5], &priority), 1);
}

TEST_F(MusicListTest, SaveWritesTheFlagAndTheRecordThatLoadReads)
{
    ASSERT_EQ(file_db_fill(0, numbered("/nand2/m", 3)), 0);
    DB_update_media_DB(0, 1, 1);
    const std::vector<int> list = music_list();
    setting_SetMusicShuffle(0, 0);
    ASSERT_EQ(play_list_set(list), 3);
    pstMTPUIDB->shuffle_count = 3;
    pstMTPUIDB->shuffle_list[0] = 2;
    pstMTPUIDB->shuffle_list[1] = 0;
    pstMTPUIDB->shuffle_list[2] = 1;

    // The flag is 1 when shuffle is on and shuffle_count equals the music count of 3. Shuffle off,
    // or an order of 2 for 3 songs, saves 0.
    struct Case {
        int shuffle;
        int shuffle_count;
        uint32_t flag;
    } cases[] = {{1, 3, 1}, {0, 3, 0}, {1, 2, 0}};
    for (const Case& c : cases) {
        setting_SetMusicShuffle(c.shuffle, 0);
        pstMTPUIDB->shuffle_count = c.shuffle_count;
        EXPECT_EQ(FDB_save_media_DB(), 0);
        std::string bytes = root.read("/nand1/DB/media.db");
        // Three header words, 140004 list slots, the shuffle count and 140004 order slots: 12 +
        // 560016 + 4 + 560016 = 1120048 bytes. The size does not depend on how many songs there
        // are.
        ASSERT_EQ(bytes.size(), 1120048u);
        EXPECT_EQ(bytes.substr(0, 8), le32(0x03690369) + le32(c.flag));
        // The temporary name must be gone after a successful save.
        EXPECT_FALSE(root.exists("/nand1/DB/media.db.tmp"));
    }

    // Read back by an independent reader of the layout.
    ToolResult peer = run_tool({"python3", "-c",
                                "import struct,sys\n"
                                "b=open(sys.argv[1],'rb').read()\n"
                                "m,f,n=struct.unpack_from('<III',b,0)\n"
                                "l=struct.unpack_from('<%di'%n,b,12)\n"
                                "s=struct.unpack_from('<i',b,12+4*140004)[0]\n"
                                "o=struct.unpack_from('<%di'%s,b,16+4*140004)\n"
                                "print(hex(m),f,n,*l,s,*o)\n",
                                root.host("/nand1/DB/media.db")});
    ASSERT_EQ(peer.status, 0) << peer.err;
    // The file is from the last case: flag 0, three songs, then shuffle count 2 with the order 2
    // 0. The count and order are written even though the flag says not to use them.
    EXPECT_EQ(peer.out, "0x3690369 0 3 " + std::to_string(list[0]) + " " + std::to_string(list[1]) + " " +
                            std::to_string(list[2]) + " 2 2 0\n");

    // The last case left the count at 2; 3 is needed again for the flag to be saved as 1 and come
    // back in FDB_useStoredShuffleList.
    setting_SetMusicShuffle(1, 0);
    pstMTPUIDB->shuffle_count = 3;
    FDB_save_media_DB();
    music_list_clear_all();
    EXPECT_EQ(FDB_load_media_DB(), 0);
    EXPECT_EQ(FDB_useStoredShuffleList, 1);
    EXPECT_EQ(music_list(), list);
    EXPECT_EQ(pstMTPUIDB->shuffle_list[0], 2);
}

TEST_F(MusicListTest, AShortFileKeepsTheTailAndAForeignOneKeepsTheRecord)
{
    pstMTPUIDB->music_count = 2;
    pstMTPUIDB->list[0] = 11;
    pstMTPUIDB->list[1] = 12;
    pstMTPUIDB->list[5] = 99;
    // Sixteen bytes: the header with count 1, and one entry. Loading overwrites what the file
    // covers and leaves the rest, so the 99 in slot 5 survives.
    root.write("/nand1/DB/media.db", le32(0x03690369) + le32(0) + le32(1) + le32(40));
    write_saved_file_databases();
    FDB_load_media_DB();
    EXPECT_EQ(music_list(), (std::vector<int>{40}));
    EXPECT_EQ(pstMTPUIDB->list[5], 99);
    EXPECT_TRUE(saved_file_databases_kept());

    root.write("/nand1/DB/media.db", le32(0x12345678) + le32(1));
    // Set to 1 beforehand so that the check proves the load resets it, even when it rejects the
    // file at the first word.
    FDB_useStoredShuffleList = 1;
    FDB_load_media_DB();
    EXPECT_EQ(FDB_useStoredShuffleList, 0);
    EXPECT_EQ(music_list(), (std::vector<int>{40}));
    EXPECT_TRUE(saved_file_databases_removed());

    ::unlink(root.host("/nand1/DB/media.db").c_str());
    // The previous load deleted both files, so they are written again before testing a missing
    // media.db.
    write_saved_file_databases();
    FDB_load_media_DB();
    EXPECT_TRUE(saved_file_databases_removed());
}

TEST_F(MusicListTest, ADamagedRecordIsRefusedWholeAndTheLibraryRescanned)
{
    // Builds a full-size record from short lists; unnamed slots stay 0. A count of -1 is stored as
    // 0xFFFFFFFF.
    auto file = [](uint32_t flag, int count, std::vector<int> list, int shuffle_count, std::vector<int> order) {
        std::string bytes = le32(0x03690369) + le32(flag) + le32(static_cast<uint32_t>(count));
        std::string words(4 * MTPUIDB_MAX, '\0');
        for (size_t i = 0; i < list.size(); i++)
            words.replace(4 * i, 4, le32(static_cast<uint32_t>(list[i])));
        bytes += words + le32(static_cast<uint32_t>(shuffle_count));
        std::string shuffle(4 * MTPUIDB_MAX, '\0');
        for (size_t i = 0; i < order.size(); i++)
            shuffle.replace(4 * i, 4, le32(static_cast<uint32_t>(order[i])));
        return bytes + shuffle;
    };
    // An order in use must hold each position from 0 to count - 1 once: {1, 0} passes for two
    // songs, {1, 1} and {0, 2} do not. With flag 0 the order is ignored, so {7, 7} passes.
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"sound", file(1, 2, {2, 140006}, 2, {1, 0}), false},
        {"count above the list", file(0, MTPUIDB_MAX + 1, {}, 0, {}), true},
        {"negative count", file(0, -1, {}, 0, {}), true},
        {"invalid entry", file(0, 2, {2, 70002}, 0, {}), true},
        {"virtual entry", file(0, 1, {210008}, 0, {}), true},
        {"repeated shuffle position", file(1, 2, {2, 3}, 2, {1, 1}), true},
        {"shuffle position past the list", file(1, 2, {2, 3}, 2, {0, 2}), true},
        {"shuffle count above the list", file(1, 0, {}, MTPUIDB_MAX + 1, {}), true},
        {"unused order is not checked", file(0, 2, {2, 3}, 2, {7, 7}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.write("/nand1/DB/media.db", c.bytes);
        write_saved_file_databases();
        FDB_load_media_DB();
        if (c.damaged) {
            // Unlike a file with a foreign first word, which leaves the record in memory alone, a
            // damaged one clears it.
            EXPECT_EQ(pstMTPUIDB->music_count, 0);
            EXPECT_EQ(pstMTPUIDB->shuffle_count, 0);
            EXPECT_EQ(pstMTPUIDB->list[0], 0);
            EXPECT_EQ(FDB_useStoredShuffleList, 0);
            EXPECT_TRUE(saved_file_databases_removed());
        } else {
            EXPECT_EQ(pstMTPUIDB->music_count, 2);
            EXPECT_TRUE(saved_file_databases_kept());
        }
    }
}

TEST_F(MusicListTest, AFailedSaveRemovesTheOldFile)
{
    root.write("/nand1/DB/media.db", "old");
    root.make_dir("/nand1/DB/media.db.tmp");  // cannot be opened for writing
    // The save reports 0 although nothing was written. The old file is removed, so a stale list
    // cannot be loaded later; the next load takes the missing-file path.
    EXPECT_EQ(FDB_save_media_DB(), 0);
    EXPECT_FALSE(root.exists("/nand1/DB/media.db"));
}
