// Deleting files and folder trees from a scanned storage, with the batch's
// per-target results, and inserting entries at their sorted place.
#include "library/db/file_db_edit.h"

#include "library/browse/brws.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/storage_scan.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "system/base/char_encoding.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/device_root.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The batch record of one delete, owned by the test.
class Batch {
public:
    // The member order matters here: targets_ is declared before results_, so it is already filled
    // when results_ takes its size. Two targets give two result bytes, both 0, meaning nothing
    // recorded yet.
    explicit Batch(std::vector<int> targets) : targets_(std::move(targets)), results_(targets_.size(), 0)
    {
        // The library gets raw pointers into the two vectors, so the Batch must outlive each
        // delete call that records into it, and the vectors must not be resized while it lives.
        gDeleteTargetArr_FDBIndex = targets_.data();
        gDeleteTargetCnt_FDBIndex = static_cast<int>(targets_.size());
        gDeleteSuccessFlagArr_FDBIndex = results_.data();
        gDeleteSuccessCnt_FDBIndex = 0;
        gDeleteFailOccurFlag = 0;
        gDeletedFolderCnt = 0;
        // The library is told only after the new pointer and count are in place. The destructor
        // keeps the same order.
        FDB_delete_targets_changed();
    }
    // The globals are cleared in the body, before the member vectors are freed, so no pointer to
    // released memory stays behind for the next test.
    ~Batch()
    {
        gDeleteTargetArr_FDBIndex = nullptr;
        gDeleteTargetCnt_FDBIndex = 0;
        gDeleteSuccessFlagArr_FDBIndex = nullptr;
        FDB_delete_targets_changed();
    }
    // Widens the bytes to int, so that they compare directly with the expected lists and a
    // mismatch prints numbers. The deletes leave 0 for an untouched target, 1 for a removed one
    // and 2 for a failed one.
    std::vector<int> results() const { return std::vector<int>(results_.begin(), results_.end()); }

private:
    std::vector<int> targets_;
    std::vector<uint8_t> results_;
};

class FileDbEditTest : public DeviceRootTest {
protected:
    // The counters are process-wide globals that outlast a test. They are cleared here as well as
    // in Batch because some tests delete without a batch and still check them, such as the one
    // expecting two deleted folders.
    void SetUp() override
    {
        root.make_dir("/nand1/DB");
        FDB_initialize();
        flag_DB_make_force_stop.store(0);
        MTPUI_InitBRWSDB();
        gDeletedFolderCnt = 0;
        gDeleteFailOccurFlag = 0;
        gDeleteSuccessCnt_FDBIndex = 0;
    }
    void TearDown() override
    {
        cpdb_entry_db_destroy(&FDB_buf_data_st);
        TLIST_destroy_all(0);
        FDB_destroy();
    }
    void touch(const std::string& device_path) { root.write(device_path, "x"); }
    // Takes in the storage as it stands at this moment. Files touched afterwards are unknown to
    // the database until DB_add_entry inserts them, which the insertion tests rely on.
    void scan() { ASSERT_EQ(DB_make_db_by_scan(STORAGE_INTL0, 0, 0, 0), 0); }
    int index_of(const std::string& path) { return DB_info_get_db_index_by_filepath(path.c_str()); }
    int music(const std::string& folder) { return DB_info_get_music_count(index_of(folder)); }
    // Index 0 and below mean no entry, and a slot may have no name. Both become an empty string,
    // since building a std::string from a null pointer is undefined.
    std::string name(int db_index)
    {
        const char* n = db_index > 0 ? DB_info_get_filename_ptr(db_index) : nullptr;
        return n != nullptr ? n : "";
    }
    // A folder's live children along its chain, folders with a "/".
    std::vector<std::string> children(const std::string& folder)
    {
        std::vector<std::string> names;
        const int f = index_of(folder);
        // Folders and files share one chain with the folders in front, so the last folder's next
        // link leads to the first file. The type check stops the walk there; without it the files
        // would be listed twice, the first time with a slash.
        for (int i = DB_info_get_first_sub_dir_index(f); i > 0 && DB_info_get_ext_info(i) == EXT_INFO_FOLDER;
             i = DB_info_get_next_index(i))
            names.push_back(name(i) + "/");
        for (int i = DB_info_get_first_sub_file_index(f); i > 0; i = DB_info_get_next_index(i))
            names.push_back(name(i));
        return names;
    }
    // Every link of a folder's chain agrees with its neighbour's.
    void expect_chain_sound(const std::string& folder)
    {
        const int f = index_of(folder);
        // The chain starts at the first folder or, if there is none, at the first file. Starting
        // at a folder makes the walk cross into the files, so the link between the two kinds is
        // checked too.
        int first = DB_info_get_first_sub_dir_index(f);
        if (first == 0)
            first = DB_info_get_first_sub_file_index(f);
        // The first entry must have 0 as its previous link. After that, each entry must point back
        // to the one just visited: in c.mp3, f.mp3 the second must name the index of c.mp3.
        int prev = 0;
        for (int i = first; i > 0; i = DB_info_get_next_index(i)) {
            EXPECT_EQ(DB_info_get_prev_index(i), prev) << folder << ": " << name(i);
            EXPECT_EQ(DB_info_get_parent_dir_index(i), f) << folder << ": " << name(i);
            prev = i;
        }
    }
};

}  // namespace

TEST_F(FileDbEditTest, TheOnlyFileOfAFolderLeavesItWithoutFilesAndTheCountsAboveLowered)
{
    touch("/nand2/Music/A/only.flac");
    touch("/nand2/Music/B/b.mp3");
    scan();
    ASSERT_EQ(music("/nand2/Music"), 2);
    // The index is taken before the delete, because the path no longer leads to the entry
    // afterwards while the slot itself can still be asked for its deleted mark.
    const int file = index_of("/nand2/Music/A/only.flac");
    // Puts the file in row 4 of the display list, the row later passed to DB_delete_file. A
    // successful delete must set that row to 0.
    brws_info_p->mDisplayList[4] = file;
    Batch batch({file});

    EXPECT_EQ(DB_delete_file(file, 4), 0);
    EXPECT_FALSE(root.exists("/nand2/Music/A/only.flac"));
    EXPECT_EQ(DB_info_get_is_deleted(file), 1);
    EXPECT_EQ(DB_info_get_first_sub_file_index(index_of("/nand2/Music/A")), 0);
    EXPECT_EQ(music("/nand2/Music/A"), 0);
    // The loss is passed up through the ancestors: Music drops from 2 to 1, and so does slot 1,
    // the storage root.
    EXPECT_EQ(music("/nand2/Music"), 1);
    EXPECT_EQ(DB_info_get_music_count(1), 1);
    EXPECT_EQ(brws_info_p->mDisplayList[4], 0);
    EXPECT_EQ(batch.results(), (std::vector<int>{1}));
    EXPECT_EQ(gDeleteSuccessCnt_FDBIndex, 1);
    EXPECT_EQ(gDeleteFailOccurFlag, 0);
    EXPECT_EQ(name(DB_info_get_db_index_by_filepath("/nand2/Music/A/only.flac")), "") << "no longer found by its path";
}

TEST_F(FileDbEditTest, UnlinkingKeepsTheChainsAndTheParentsFirstEntries)
{
    // Music/ holds the folders Alpha and Beta, then the files c.mp3 and d.txt.cue.
    touch("/nand2/Music/Alpha/a.mp3");
    touch("/nand2/Music/Beta/b.mp3");
    touch("/nand2/Music/c.mp3");
    touch("/nand2/Music/e.mp3");
    touch("/nand2/Music/f.mp3");
    scan();
    // This is c.mp3. Its index is kept to prove that removing both folders leaves the parent's
    // first file untouched.
    const int first_file = DB_info_get_first_sub_file_index(index_of("/nand2/Music"));

    // The first sub-folder, whose next sibling is a folder: Beta becomes first.
    EXPECT_EQ(cpdb_frmdir_all("/nand2/Music/Alpha", -1), 0);
    EXPECT_EQ(children("/nand2/Music"), (std::vector<std::string>{"Beta/", "c.mp3", "e.mp3", "f.mp3"}));
    // The last one, whose next sibling is a file: no folder is first, the files stay.
    EXPECT_EQ(cpdb_frmdir_all("/nand2/Music/Beta", -1), 0);
    // Beta's next link pointed at c.mp3, so simply copying that link into the parent would make a
    // file the first folder. The field has to become 0 instead.
    EXPECT_EQ(DB_info_get_first_sub_dir_index(index_of("/nand2/Music")), 0);
    EXPECT_EQ(DB_info_get_first_sub_file_index(index_of("/nand2/Music")), first_file);
    // A file in the middle, then the first and the last.
    EXPECT_EQ(DB_delete_file(index_of("/nand2/Music/e.mp3"), -1), 0);
    // Taking out e.mp3 must join its neighbours in both directions: c.mp3 leads on to f.mp3, and
    // the soundness check sees that f.mp3 leads back to c.mp3.
    EXPECT_EQ(children("/nand2/Music"), (std::vector<std::string>{"c.mp3", "f.mp3"}));
    expect_chain_sound("/nand2/Music");
    // With the first file gone, the parent's first-file field has to move on to f.mp3, and f.mp3
    // must get 0 as its previous link.
    EXPECT_EQ(DB_delete_file(index_of("/nand2/Music/c.mp3"), -1), 0);
    EXPECT_EQ(children("/nand2/Music"), (std::vector<std::string>{"f.mp3"}));
    expect_chain_sound("/nand2/Music");
    EXPECT_EQ(DB_delete_file(index_of("/nand2/Music/f.mp3"), -1), 0);
    EXPECT_EQ(children("/nand2/Music"), std::vector<std::string>{});
    EXPECT_EQ(music("/nand2/Music"), 0);
    // One for Alpha and one for Beta. The three file deletes add nothing.
    EXPECT_EQ(gDeletedFolderCnt, 2);
}

TEST_F(FileDbEditTest, AFolderTreeLeavesTheStorageAndTheDatabaseWithItsResults)
{
    touch("/nand2/Music/Album/notes.txt");
    touch("/nand2/Music/Album/one.flac");
    touch("/nand2/Music/Album/CD2/two.mp3");
    touch("/nand2/Music/Album/.hidden/x.mp3");
    touch("/nand2/Music/keep.mp3");
    scan();
    // The three are one.flac, two.mp3 and keep.mp3. Neither notes.txt nor the mp3 inside .hidden
    // is counted, yet both have to leave the storage, or the Album folder could not be removed.
    ASSERT_EQ(music("/nand2/Music"), 3);
    const int album = index_of("/nand2/Music/Album");
    const int one = index_of("/nand2/Music/Album/one.flac");
    const int cd2 = index_of("/nand2/Music/Album/CD2");
    const int two = index_of("/nand2/Music/Album/CD2/two.mp3");
    brws_info_p->mDisplayList[0] = album;
    // The targets are the selected folder and entries below it. Deleting the folder alone must
    // fill the result of each one, found by its index and not by its position in the walk.
    Batch batch({album, cd2, two, one});

    EXPECT_EQ(DB_delete_dir(album, 0), 0);
    EXPECT_FALSE(root.exists("/nand2/Music/Album"));
    EXPECT_TRUE(root.exists("/nand2/Music/keep.mp3"));
    for (int slot : {album, one, cd2, two})
        EXPECT_EQ(DB_info_get_is_deleted(slot), 1) << name(slot);
    // Both music files below Album are taken off the count: 3 - 2 leaves keep.mp3.
    EXPECT_EQ(music("/nand2/Music"), 1);
    EXPECT_EQ(DB_info_get_music_count(1), 1);
    EXPECT_EQ(gDeletedFolderCnt, 1) << "only the selected folder counts";
    EXPECT_EQ(batch.results(), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(gDeleteSuccessCnt_FDBIndex, 4);
    EXPECT_EQ(brws_info_p->mDisplayList[0], 0);
    EXPECT_EQ(children("/nand2/Music"), (std::vector<std::string>{"keep.mp3"}));
}

TEST_F(FileDbEditTest, AFileThatCannotBeRemovedKeepsItsSlotAndRowAndFailsItsTarget)
{
    touch("/nand2/Music/gone.mp3");
    touch("/nand2/Music/other.mp3");
    scan();
    const int gone = index_of("/nand2/Music/gone.mp3");
    const int other = index_of("/nand2/Music/other.mp3");
    // Removed behind the library's back: the removal fails with ENOENT.
    ASSERT_EQ(::unlink(root.host("/nand2/Music/gone.mp3").c_str()), 0);
    brws_info_p->mDisplayList[1] = gone;
    // The failing file is the second target, so its 2 must land in the second byte: {0, 2}. A
    // result written to the first byte by mistake would show.
    Batch batch({other, gone});

    int result = 0;
    const std::string printed = captured_stdout([&] { result = DB_delete_file(gone, 1); });
    EXPECT_EQ(result, -1);
    // rfind with position 0 can match only at the very start, so this requires the output to begin
    // with the flag line followed by the error line.
    EXPECT_EQ(printed.rfind("fdb_index : " + std::to_string(gone) + "  = FILE_DELETE_FLAG_FAIL \n***ERROR*** [DB_delete_file](", 0), 0u)
        << printed;
    EXPECT_NE(printed.find(") - errno : 2 / No such file or directory \n"), std::string::npos) << printed;
    EXPECT_EQ(batch.results(), (std::vector<int>{0, 2}));
    EXPECT_EQ(gDeleteFailOccurFlag, 1);
    EXPECT_EQ(gDeleteSuccessCnt_FDBIndex, 0);
    // A failed removal changes nothing in the database: the slot stays live, the display row keeps
    // its index and the music count stays at 2, although the file is really gone.
    EXPECT_EQ(DB_info_get_is_deleted(gone), 0);
    EXPECT_EQ(brws_info_p->mDisplayList[1], gone);
    EXPECT_EQ(music("/nand2/Music"), 2);
}

TEST_F(FileDbEditTest, ResultsAreRecordedOnlyForTargetsOfABatchWithResultBytes)
{
    touch("/nand2/Music/a.mp3");
    scan();
    struct Case {
        const char* what;
        int count;  // -1 and 0 have no result bytes
        std::vector<int> targets;
        int db_index;
        int result;
        std::vector<int> bytes;
        int successes;
        int failed;
    } cases[] = {
        {"a target removed", 2, {5, 7}, 7, 0, {0, 1}, 1, 0},
        {"a target failed", 2, {5, 7}, 5, -1, {2, 0}, 0, 1},
        {"the first of two equal targets", 3, {7, 5, 7}, 7, 0, {1, 0, 0}, 1, 0},
        {"no target", 2, {5, 7}, 9, 0, {0, 0}, 0, 0},
        {"an invalid index", 2, {0, 7}, 0, 0, {0, 0}, 0, 0},
        {"a count of -1", -1, {5, 7}, 7, -1, {0, 0}, 0, 0},
        {"a count of 0", 0, {5, 7}, 7, -1, {0, 0}, 0, 0},
    };
    // For example, targets {5, 7} with index 7 and result 0 give bytes {0, 1} and one success,
    // while index 5 with result -1 gives {2, 0} and raises the failure flag. With {7, 5, 7} only
    // the first 7 is marked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new batch for each case zeroes the bytes, the success count and the failure flag, so
        // no case sees the outcome of the one before.
        Batch batch(c.targets);
        // Overrides the count the constructor has just derived from the vector, which is how the
        // cases of -1 and 0 arise while the arrays themselves stay valid.
        gDeleteTargetCnt_FDBIndex = c.count;
        captured_stdout([&] { FDB_delete_success_flag_update(c.db_index, c.result); });
        EXPECT_EQ(batch.results(), c.bytes);
        EXPECT_EQ(gDeleteSuccessCnt_FDBIndex, c.successes);
        EXPECT_EQ(gDeleteFailOccurFlag, c.failed);
    }
}

TEST_F(FileDbEditTest, LinksDevicesAndUnlistedFilesStayAndTheirFolderFailsItsTarget)
{
    touch("/nand2/Music/Tree/a.mp3");
    touch("/nand2/Music/Tree/readme.txt");
    touch("/nand2/Music/Tree/Inner/b.flac");
    touch("/nand2/Outside/kept.mp3");
    // The link sits in Inner and the fifo in Tree. Inner cannot be emptied because of the link,
    // and Tree is held back by both the fifo and the surviving Inner.
    ASSERT_EQ(::symlink(root.host("/nand2/Outside").c_str(), root.host("/nand2/Music/Tree/Inner/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(root.host("/nand2/Music/Tree/fifo").c_str(), 0600), 0);
    scan();
    const int tree = index_of("/nand2/Music/Tree");
    const int inner = index_of("/nand2/Music/Tree/Inner");
    const int a = index_of("/nand2/Music/Tree/a.mp3");
    const int b = index_of("/nand2/Music/Tree/Inner/b.flac");
    Batch batch({tree, inner, b, a});

    // The call returns 0 even though the folder stays. The failure shows in the result bytes: 2
    // for both folders, 1 for the two music files that were removed.
    captured_stdout([&] { EXPECT_EQ(DB_delete_dir(tree, 0), 0); });
    EXPECT_TRUE(root.exists("/nand2/Music/Tree/Inner/link"));
    EXPECT_TRUE(root.exists("/nand2/Music/Tree/fifo"));
    EXPECT_TRUE(root.exists("/nand2/Outside/kept.mp3")) << "the link is not followed";
    EXPECT_FALSE(root.exists("/nand2/Music/Tree/a.mp3"));
    EXPECT_FALSE(root.exists("/nand2/Music/Tree/readme.txt"));
    EXPECT_FALSE(root.exists("/nand2/Music/Tree/Inner/b.flac"));
    EXPECT_EQ(batch.results(), (std::vector<int>{2, 2, 1, 1}));
    EXPECT_EQ(DB_info_get_is_deleted(tree), 0);
    EXPECT_EQ(DB_info_get_is_deleted(inner), 0);
    EXPECT_EQ(gDeletedFolderCnt, 0);
    EXPECT_EQ(music("/nand2/Music/Tree"), 0);
    EXPECT_EQ(children("/nand2/Music/Tree"), (std::vector<std::string>{"Inner/"}));
}

TEST_F(FileDbEditTest, AStorageRootIsNeverRemoved)
{
    touch("/nand2/Music/a.mp3");
    root.write("/nand2/System/.TAGDB/tag.db", "tags");
    scan();
    // Slot 1 is the storage root, shown here in row 0 so that the test can see the row left alone.
    brws_info_p->mDisplayList[0] = 1;
    Batch batch({1});

    int result = 0;
    const std::string printed = captured_stdout([&] { result = DB_delete_dir(1, 0); });
    EXPECT_EQ(result, -1);
    EXPECT_NE(printed.find("storage root 1 is never deleted"), std::string::npos) << printed;
    // The same root reached by its path returns 0, unlike the -1 of DB_delete_dir, but must spare
    // the files just the same.
    captured_stdout([&] { EXPECT_EQ(cpdb_frmdir_all("/nand2/", 0), 0); });
    EXPECT_TRUE(root.exists("/nand2/Music/a.mp3"));
    EXPECT_EQ(root.read("/nand2/System/.TAGDB/tag.db"), "tags");
    // A refused root is not recorded as a failed target: its byte stays 0 rather than becoming 2.
    EXPECT_EQ(batch.results(), (std::vector<int>{0}));
    EXPECT_EQ(brws_info_p->mDisplayList[0], 1);
    EXPECT_EQ(gDeletedFolderCnt, 0);
}

TEST_F(FileDbEditTest, AVirtualTrackRemovesNothing)
{
    touch("/nand2/Music/album.mp3");
    // Two tracks share one mp3. INDEX times are minutes, seconds and frames at 75 frames a second,
    // so the second track starts 30 / 75 = 0.4 seconds in. Deleting a track must therefore not
    // touch the shared file.
    root.write("/nand2/Music/album.cue",
               "TITLE \"Album\"\nFILE \"album.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:00:30\n");
    // Sheets are read in the display language's code page.
    ASSERT_TRUE(install_codepage_tables(root));
    ASSERT_EQ(CHAR_ENCODING_SetCodePage(0), 0);
    scan();
    // The flag is raised before the sheets are parsed. Only after the parse are there indices for
    // the sheet's list and its first track.
    TLIST_parse_flag[0] = 1;
    KQ_CUE_parse_all_and_make_other_info_all();
    const int track = KQ_CUE_info_get_start_track_db_index_from_cue_file_index(0, 0);
    const int list = KQ_CUE_info_get_parent_db_index_from_cue_file_index(0, 0);
    ASSERT_EQ(DB_is_CUE_db_index(track), 1);
    brws_info_p->mDisplayList[0] = list;
    brws_info_p->mDisplayList[1] = track;
    Batch batch({track});

    captured_stdout([&] {
        EXPECT_EQ(DB_delete_file(track, 1), -1);
        EXPECT_EQ(DB_delete_file(list, 0), -1);
    });
    EXPECT_TRUE(root.exists("/nand2/Music/album.mp3"));
    EXPECT_TRUE(root.exists("/nand2/Music/album.cue"));
    EXPECT_EQ(brws_info_p->mDisplayList[1], track);
    EXPECT_EQ(brws_info_p->mDisplayList[0], list);
    // Both calls return -1, yet the track's byte stays 0 and both display rows keep their entries.
    EXPECT_EQ(batch.results(), (std::vector<int>{0}));
    EXPECT_EQ(DB_info_get_is_deleted(index_of("/nand2/Music/album.mp3")), 0);
}

TEST_F(FileDbEditTest, EntriesWhosePathsDoNotFitStayAndTheirFolderFailsItsTarget)
{
    // Deeper than any path the library stores: the scan keeps the folders
    // whose paths fit, and the walk reaches the rest.
    std::string deep = "/nand2/Music/Deep";
    // The path starts at 17 characters and grows by 201 a round, so it passes 2100 after 11
    // rounds, at 2228. Each folder name has 200 characters, below the usual limit of 255 for a
    // single name.
    while (deep.size() < 2100)
        deep += "/" + std::string(200, 'd');
    touch(deep + "/far.mp3");
    touch("/nand2/Music/Deep/near.mp3");
    scan();
    const int top = index_of("/nand2/Music/Deep");
    const int near = index_of("/nand2/Music/Deep/near.mp3");
    Batch batch({top, near});

    captured_stdout([&] { EXPECT_EQ(DB_delete_dir(top, 0), 0); });
    EXPECT_TRUE(root.exists(deep + "/far.mp3"));
    EXPECT_FALSE(root.exists("/nand2/Music/Deep/near.mp3"));
    // The nearby file is removed and gets 1. The folder still holds the deep branch and gets 2,
    // although DB_delete_dir returned 0.
    EXPECT_EQ(batch.results(), (std::vector<int>{2, 1}));
    EXPECT_EQ(gDeleteFailOccurFlag, 1);
    EXPECT_EQ(DB_info_get_is_deleted(top), 0);
}

TEST_F(FileDbEditTest, InsertionPutsEntriesAtTheirSortedPlaceInDeletedSlots)
{
    touch("/nand2/Music/A/x.mp3");
    touch("/nand2/Music/Z/z.mp3");
    touch("/nand2/Music/a.mp3");
    touch("/nand2/Music/c.mp3");
    touch("/nand2/Music/spare1.mp3");
    touch("/nand2/Music/spare2.mp3");
    scan();
    // A shrunk database reuses deleted slots only.
    touch("/nand2/Music/b.mp3");
    captured_stdout([&] { EXPECT_EQ(DB_add_entry("/nand2/Music/b.mp3"), -1); });
    EXPECT_EQ(DB_delete_file(index_of("/nand2/Music/spare1.mp3"), -1), 0);
    EXPECT_EQ(DB_delete_file(index_of("/nand2/Music/spare2.mp3"), -1), 0);
    // Six music files were scanned and two deleted. The two freed slots are what the next two
    // insertions use.
    ASSERT_EQ(music("/nand2/Music"), 4);

    const int b = DB_add_entry("/nand2/Music/b.mp3");
    ASSERT_GT(b, 0);
    EXPECT_EQ(name(b), "b.mp3");
    EXPECT_EQ(music("/nand2/Music"), 5);
    EXPECT_EQ(DB_info_get_music_count(1), 5);
    root.make_dir("/nand2/Music/M");
    // The trailing slash is accepted for a folder; the next test adds one without it.
    const int m = DB_add_entry("/nand2/Music/M/");
    ASSERT_GT(m, 0);
    EXPECT_EQ(DB_info_get_ext_info(m), EXT_INFO_FOLDER);
    // Each new entry lands among its own kind: M between the folders A and Z, b.mp3 between the
    // files a.mp3 and c.mp3.
    EXPECT_EQ(children("/nand2/Music"), (std::vector<std::string>{"A/", "M/", "Z/", "a.mp3", "b.mp3", "c.mp3"}));
    expect_chain_sound("/nand2/Music");
    EXPECT_EQ(music("/nand2/Music"), 5) << "a folder adds no music";

    touch("/nand2/Music/A.MP3");
    // This function takes the storage and a path relative to it, so /nand2 is left out. The name
    // differs from the listed a.mp3 only in case, and by now both freed slots are taken.
    captured_stdout([&] { EXPECT_EQ(cpdb_entry_add_entry(STORAGE_INTL0, "/Music/A.MP3"), -7); });
    EXPECT_EQ(cpdb_entry_add_entry(STORAGE_INTL0, "/Music/none.mp3"), -1) << "lstat fails";
    EXPECT_EQ(cpdb_entry_add_entry(STORAGE_INTL0, "/"), -2);
    // Both folders are made after the scan, so the parent Unscanned has no entry to hang Deeper
    // on.
    root.make_dir("/nand2/Unscanned/Deeper");
    EXPECT_EQ(cpdb_entry_add_entry(STORAGE_INTL0, "/Unscanned/Deeper"), -3);
}

TEST_F(FileDbEditTest, InsertionIntoAFolderWithoutEntriesOfItsKind)
{
    touch("/nand2/Music/Only/x.mp3");
    touch("/nand2/Music/Files/f.mp3");
    touch("/nand2/Music/spare1.mp3");
    touch("/nand2/Music/spare2.mp3");
    scan();
    // Frees two slots, one for the file and one for the folder added below.
    EXPECT_EQ(DB_delete_file(index_of("/nand2/Music/spare1.mp3"), -1), 0);
    EXPECT_EQ(DB_delete_file(index_of("/nand2/Music/spare2.mp3"), -1), 0);
    // A file behind the only folder, and a folder in front of the only file.
    touch("/nand2/Music/Only/y.flac");
    ASSERT_GT(DB_add_entry("/nand2/Music/Only/y.flac"), 0);
    EXPECT_EQ(children("/nand2/Music/Only"), (std::vector<std::string>{"x.mp3", "y.flac"}));
    root.make_dir("/nand2/Music/Files/Sub");
    ASSERT_GT(DB_add_entry("/nand2/Music/Files/Sub"), 0);
    // Sub becomes the first folder of a parent that had none, and has to be linked in front of
    // f.mp3, whose previous link changes from 0 to Sub.
    EXPECT_EQ(children("/nand2/Music/Files"), (std::vector<std::string>{"Sub/", "f.mp3"}));
    expect_chain_sound("/nand2/Music/Files");
    expect_chain_sound("/nand2/Music/Only");
    // Four files were scanned, two were deleted and y.flac was added: 4 - 2 + 1 = 3. Sub adds
    // none.
    EXPECT_EQ(music("/nand2/Music"), 3);
}
