/*
 * Runs DB_make_db_by_scan on folder trees created under a temporary device root and inspects the
 * resulting database through its index links. The tests cover the order of children, music counts
 * added up through the parent folders, the names that are skipped, the registration of cue sheets
 * and m3u lists as track-list sources, the stop flag and a storage with more files than slots. One
 * test uses the find tool as an independent view of the tree. Index 0 means that a path is not in
 * the database.
 */
#include "library/db/storage_scan.h"

#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/track_list.h"
#include "tests/support/device_root.h"
#include "tests/support/file_db_snapshot.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

class StorageScanTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        root.make_dir("/nand1/DB");
        FDB_initialize();
        flag_DB_make_force_stop.store(0);
    }
    void TearDown() override
    {
        flag_DB_make_force_stop.store(0);
        // The scan works in the global scratch FDB_buf_data_st, so it is released here even if a
        // test ended early; the track-list sources and the database follow.
        cpdb_entry_db_destroy(&FDB_buf_data_st);
        TLIST_destroy_all(0);
        FDB_destroy();
    }
    void touch(const std::string& device_path, size_t size = 1) { root.write(device_path, std::string(size, 'x')); }
    int index_of(const std::string& path) { return DB_info_get_db_index_by_filepath(path.c_str()); }
    // Lists subfolders, then files. Both kinds share one sibling chain, so the first loop stops at
    // the first entry that is not a folder. The second has no such test and relies on files
    // following folders up to the final 0.
    std::vector<std::string> children(const std::string& folder)
    {
        std::vector<std::string> names;
        const int f = index_of(folder);
        for (int i = DB_info_get_first_sub_dir_index(f); i > 0 && DB_info_get_ext_info(i) == EXT_INFO_FOLDER;
             i = DB_info_get_next_index(i))
            names.push_back(DB_info_get_filename_ptr(i));
        for (int i = DB_info_get_first_sub_file_index(f); i > 0; i = DB_info_get_next_index(i))
            names.push_back(DB_info_get_filename_ptr(i));
        return names;
    }
};

TEST_F(StorageScanTest, AnEmptyStorageHasTheDummyAndTheRoot)
{
    ASSERT_EQ(DB_make_db_by_scan(0, 0, 0, 0), 0);
    const db_st* db = cpdb_entry_get_db(0);
    // Slot 0 is a dummy whose first subfolder is slot 1, the storage root. Real entries therefore
    // start at 1, which leaves 0 free to mean "none" in the links and lookups.
    ASSERT_EQ(db->count, 2);
    EXPECT_EQ(file_db_snapshot(0), (std::vector<std::string>{
                               "0 del 0 ext 26 p 0 prev 0 next 1 name / dirs 1 files 0 music 0",
                               "1 del 0 ext 26 p 0 prev 0 next 0 name / dirs 0 files 0 music 0",
                           }));
    EXPECT_EQ(FDB_buf_data_st.m_p_entry_info, nullptr);  // the scratch is freed
    // There are two storages, 0 and 1, so 2 is refused.
    EXPECT_EQ(DB_make_db_by_scan(2, 0, 0, 0), -1);
}

// The order of children, first_sub_dir and first_sub_file, music counts up
// the tree, and sheets and lists registered as sources.
TEST_F(StorageScanTest, OrderCountsAndSources)
{
    for (const char* f : {"/nand2/M/z.mp3", "/nand2/M/B.flac", "/nand2/M/aab.mp3", "/nand2/M/a_b.mp3",
                          "/nand2/M/b/1.wav", "/nand2/M/b/2.ogg", "/nand2/M/A/cover.jpg", "/nand2/M/notes.txt",
                          "/nand2/M/l.m3u", "/nand2/M/A/s.cue", "/nand2/top.wav"})
        touch(f);
    ASSERT_EQ(DB_make_db_by_scan(0, 0, 0, 0), 0);
    // strcasecmp folds to lower case: '_' sorts before 'a'.
    EXPECT_EQ(children("/nand2/M"),
              (std::vector<std::string>{"A", "b", "a_b.mp3", "aab.mp3", "B.flac", "l.m3u", "z.mp3"}));
    EXPECT_EQ(DB_info_get_filename_ptr(DB_info_get_first_sub_dir_index(index_of("/nand2/M"))), std::string("A"));
    EXPECT_EQ(DB_info_get_filename_ptr(DB_info_get_first_sub_file_index(index_of("/nand2/M"))), std::string("a_b.mp3"));
    // A file type the database does not hold leaves no entry at all.
    EXPECT_EQ(index_of("/nand2/M/notes.txt"), 0);
    EXPECT_EQ(DB_info_get_ext_info(index_of("/nand2/M/A/s.cue")), 23);
    EXPECT_EQ(DB_info_get_music_count(index_of("/nand2/M/b")), 2);
    EXPECT_EQ(DB_info_get_music_count(index_of("/nand2/M/A")), 0);
    // Four songs directly in M plus the two in b make 6; the m3u list, the cue sheet and the image
    // add nothing. With top.wav the root has 7.
    EXPECT_EQ(DB_info_get_music_count(index_of("/nand2/M")), 6);
    EXPECT_EQ(DB_info_get_music_count(index_of("/nand2")), 7);
    // The m3u list and the cue sheet are each registered as a source in addition to having their
    // own entry in the tree.
    ASSERT_EQ(TLIST_file_cnt[0], 2);
    // Breadth first: the root's list before the sub-folder's sheet.
    EXPECT_STREQ(KQ_CUE_file_info_save_p[0][0].path, "/nand2/M/l.m3u");
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][0].kind, TLIST_KIND_M3U);
    EXPECT_STREQ(KQ_CUE_file_info_save_p[0][0].folder, "/nand2/M");
    EXPECT_STREQ(KQ_CUE_file_info_save_p[0][1].path, "/nand2/M/A/s.cue");
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][1].kind, TLIST_KIND_CUE);
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][1].embedded, 0);
}

// One row per skip rule, and the names beside each that are kept.
TEST_F(StorageScanTest, TheSkipRules)
{
    struct Row {
        const char* path;
        char kind;  // f file, d folder, l symbolic link to a file, p pipe
        bool kept;
    };
    // A single leading dot hides a name, two do not. FOUND. plus exactly three characters is
    // skipped for files and folders alike, so FOUND.mp3 goes but FOUND.0000 stays. System is
    // skipped directly under /nand2 but not in a subfolder. Links and pipes are dropped even with
    // a music extension, while an empty folder is kept.
    const std::vector<Row> rows = {
        {"/nand2/.hidden.mp3", 'f', false},      {"/nand2/..x.mp3", 'f', true},
        {"/nand2/.dir/a.mp3", 'f', false},       {"/nand2/..dir/a.mp3", 'f', true},
        {"/nand2/FOUND.000", 'd', false},        {"/nand2/FOUND.0000", 'd', true},
        {"/nand2/FOUND.mp3", 'f', false},        {"/nand2/System/a.mp3", 'f', false},
        {"/nand2/sub/System/a.mp3", 'f', true},  {"/nand2/System Volume Information/a.mp3", 'f', false},
        {"/nand2/link.mp3", 'l', false},         {"/nand2/fifo.mp3", 'p', false},
        {"/nand2/a.txt", 'f', false},            {"/nand2/noext", 'f', false},
        {"/nand2/empty/", 'd', true},            {"/nand2/plain.flac", 'f', true},
    };
    for (const Row& r : rows) {
        const std::string p = r.path;
        if (r.kind == 'f') {
            touch(p);
        } else if (r.kind == 'd') {
            root.make_dir(p);
        } else if (r.kind == 'l') {
            // The target lies in the scanned root as well, but it is a plain file of its own and
            // not one of the rows.
            touch("/nand2/target.wav");
            ASSERT_EQ(::symlink(root.host("/nand2/target.wav").c_str(), root.host(p).c_str()), 0);
        } else {
            ASSERT_EQ(::mkfifo(root.host(p).c_str(), 0644), 0);
        }
    }
    ASSERT_EQ(DB_make_db_by_scan(0, 0, 0, 0), 0);
    for (const Row& r : rows) {
        std::string p = r.path;
        // The trailing slash belongs to the row, not to the stored path, so it is cut before the
        // lookup.
        if (p.back() == '/')
            p.pop_back();
        EXPECT_EQ(index_of(p) > 0, r.kept) << p;
    }
    // The SD card has no System exception; names too long for a path are skipped.
    touch("/sd/System/a.mp3");
    std::string deep = "/sd";
    // A single file name is limited to 255 bytes on Linux, so the length is built up from nested
    // folders: 3 + 9 * 201 = 1812 bytes.
    while (deep.size() < 1800)
        deep += "/" + std::string(200, 'd');
    // 1812 + 1 + 230 + 4 = 2047 bytes, the longest path that fits with its terminator. The next
    // name has one more letter and is left out.
    const std::string fits = deep + "/" + std::string(2047 - deep.size() - 1 - 4, 'n') + ".mp3";
    const std::string over = deep + "/" + std::string(2048 - deep.size() - 1 - 4, 'o') + ".mp3";
    touch(fits);
    touch(over);
    ASSERT_EQ(DB_make_db_by_scan(1, 0, 0, 0), 0);
    EXPECT_GT(index_of("/sd/System/a.mp3"), 0);
    EXPECT_GT(index_of(fits), 0);
    EXPECT_EQ(index_of(over), 0);
    // System/a.mp3 and the path that fits; the skipped one must not be counted either.
    EXPECT_EQ(DB_info_get_music_count(index_of("/sd")), 2);
}

// find's view of a generated tree, entered by the fill, equals the scan
// slot for slot: sizes (a 5 GiB sparse file too) and mtimes from lstat.
TEST_F(StorageScanTest, TheScanEqualsTheFillOfFindsList)
{
    if (!tool_exists("find") || !tool_exists("truncate"))
        GTEST_SKIP() << "find or truncate missing";
    for (int a = 0; a < 6; a++)
        for (int b = 0; b < 4; b++) {
            const std::string album = "/nand2/Artist " + std::to_string(a) + "/Album " + std::to_string(b);
            // Sizes run from 10 to 14 bytes and the extensions alternate, so entries placed in the
            // wrong slots would show up in the comparison.
            for (int t = 0; t < 5; t++)
                touch(album + "/" + std::to_string(t) + (t % 2 ? " Song.mp3" : " Song.FLAC"), 10 + t);
            touch(album + "/Cover.jpg", 3);
            touch(album + "/info.nfo", 3);
        }
    root.make_dir("/nand2/Empty");
    touch("/nand2/System/skipped.mp3");
    // A sparse file reports 5 GiB without occupying that space. The size is above 4294967295, so
    // it would not survive being stored in 32 bits.
    ASSERT_EQ(run_tool({"truncate", "-s", "5G", root.host("/nand2/Artist 0/big.wav")}).status, 0);
    // Prints type, path relative to /nand2, size and modification time. System is pruned because
    // the scan skips it, and a minimum depth of 1 leaves out the root itself.
    const ToolResult found = run_tool({"find", root.host("/nand2"), "-path", root.host("/nand2/System"), "-prune",
                                       "-o", "-mindepth", "1", "-printf", "%y %P %s %T@\\n"});
    ASSERT_EQ(found.status, 0);
    std::vector<std::string> paths;
    std::istringstream lines(found.out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string kind = line.substr(0, 1);
        // Names contain spaces, so the fields are found from the right: the last space precedes
        // the time, the one before it the size. In "d Empty 4096 17.5" that space is at 7, and the
        // 5 characters from position 2 give "Empty".
        const size_t size_at = line.rfind(' ', line.rfind(' ') - 1);
        const std::string rel = line.substr(2, size_at - 2);
        if (rel == "System")
            continue;
        // A trailing slash tells the fill that the path is a folder.
        paths.push_back("/nand2/" + rel + (kind == "d" ? "/" : ""));
    }
    ASSERT_EQ(file_db_fill(0, paths), 0);
    // The snapshot is a copy in strings, so it outlives the rebuild of the same storage by the
    // scan below.
    const std::vector<std::string> filled = file_db_snapshot(0);
    TLIST_destroy_all(0);
    ASSERT_EQ(DB_make_db_by_scan(0, 0, 0, 0), 0);
    EXPECT_EQ(file_db_snapshot(0), filled);
    EXPECT_EQ(DB_info_get_file_size(index_of("/nand2/Artist 0/big.wav")), 5368709120ull);
    // 6 artists with 4 albums of 5 songs give 120, plus big.wav. Covers and the song under System
    // are not included.
    EXPECT_EQ(DB_info_get_music_count(index_of("/nand2")), 6 * 4 * 5 + 1);
}

TEST_F(StorageScanTest, TheStopFlagEndsTheScan)
{
    touch("/nand2/a.mp3");
    // Raised before the scan starts, so the result is -1000, distinct from the -1 for a bad
    // storage number.
    flag_DB_make_force_stop.store(1);
    EXPECT_EQ(DB_make_db_by_scan(0, 0, 0, 0), -1000);
}

// A storage with more entries than slots: the folder being appended keeps the
// children that fit, and its count and its ancestors' count only those.
TEST_F(StorageScanTest, AFullDatabaseCountsOnlyTheFilesItHolds)
{
    // A sorts before B, so its 100 files get their slots before B uses up the rest.
    for (int i = 0; i < 100; i++)
        touch("/nand2/A/" + std::to_string(i) + ".mp3", 0);
    root.make_dir("/nand2/B");
    for (int i = 0; i < 70000; i++) {
        const std::string host = root.host("/nand2/B/" + std::to_string(i) + ".mp3");
        int fd = ::open(host.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    root.make_dir("/nand2/C");
    ASSERT_EQ(DB_make_db_by_scan(0, 0, 0, 0), 0);
    const db_st* db = cpdb_entry_get_db(0);
    // Running out of slots is not an error: the scan returns 0 with the database filled to the
    // last slot.
    EXPECT_EQ(db->count, DB_ENTRY_CAPACITY);
    // dummy, root, A, B, C, A's 100 files: B keeps what is left.
    const int kept = DB_ENTRY_CAPACITY - 5 - 100;
    EXPECT_EQ(DB_info_get_music_count(index_of("/nand2/B")), kept);
    EXPECT_EQ(DB_info_get_music_count(index_of("/nand2")), 100 + kept);
    int chain = 0;
    // Walks the sibling links as well, because a correct count alone would not show that the chain
    // ends at the last file kept.
    for (int i = DB_info_get_first_sub_file_index(index_of("/nand2/B")); i > 0; i = DB_info_get_next_index(i))
        chain++;
    EXPECT_EQ(chain, kept);
}

}  // namespace
