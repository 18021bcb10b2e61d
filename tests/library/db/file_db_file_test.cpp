/*
 * Checks how the scanned database is written to its file, read back and refused. The fixture
 * writes a partition table whose sizes go into the file's header, so a load succeeds only while
 * the table still matches the save. Most tests scan a small tree, save it and load it again after
 * clearing the memory. Others build the file byte by byte with the fixture's record helpers, which
 * tests the loader without relying on the saver. A refused file is deleted, so each new attempt
 * has to write it again.
 */
#include "library/db/file_db_file.h"

#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/storage_scan.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "tests/support/byte_builders.h"
#include "tests/support/device_root.h"
#include "tests/support/file_db_snapshot.h"
#include "tests/support/run_tool.h"
#include "tests/support/settings_save_beside.h"
#include "tools/file_db_fill.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Both files lie on /nand1, apart from the scanned /nand2 whose total and free sizes are stamped
// into the first one.
constexpr const char* kIntl = "/nand1/DB/storage_intl0.db";
constexpr const char* kExtl = "/nand1/DB/storage_extl.db";

// The low half comes first: 5368709120, which is 0x140000000, is written as the word 0x40000000
// followed by the word 1.
std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }

class FileDbFileTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        root.make_dir("/nand1/DB");
        // Must be in place before any save or load, since both read the sizes from it.
        set_partitions(50000000, 40000000);
        FDB_initialize();
        flag_DB_make_force_stop.store(0);
    }
    void TearDown() override
    {
        // One test ends with the stop flag raised, and it must not leak into the next.
        flag_DB_make_force_stop.store(0);
        // The load buffer is a global from the C heap. Clearing the pointer after the free keeps a
        // later test from using or freeing it again; freeing null does nothing.
        std::free(FDB_LOAD_buf);
        FDB_LOAD_buf = nullptr;
        cpdb_entry_db_destroy(&FDB_buf_data_st);
        TLIST_destroy_all(0);
        FDB_destroy();
    }
    // Blocks of 4096 bytes: total and free sizes in KiB are 4 times these.
    void set_partitions(long total, long free_blocks)
    {
        // Sizes are given in blocks: 50000000 blocks of 4096 bytes are 200000000 KiB, and 40000000
        // free ones are 160000000 KiB, the two values header() writes.
        root.write("/proc/kq_partitions", "/nand2 4096 " + std::to_string(total) + " " + std::to_string(free_blocks) +
                                              " 0x4d44\n/sd 4096 1000000 500000 0x4d44\n");
    }
    void scan_sample()
    {
        for (const char* f : {"/nand2/M/a.mp3", "/nand2/M/b.flac", "/nand2/M/Sub/c.wav", "/nand2/top.jpg",
                              "/nand2/M/l.m3u"})
            root.write(f, "xyz");
        // A folder without entries covers the case where both first-child links are 0.
        root.make_dir("/nand2/Empty");
        ASSERT_EQ(DB_make_db_by_scan(0, 0, 0, 1), 0);
    }
    // The header of a file for storage 0 under the current partitions.
    std::string header(uint32_t count)
    {
        // The offsets count for the cases that patch single fields: version length at 0, its text
        // at 4, total size at 8, free size at 12, the 25 at 16, the 8 at 20, the file system at
        // 24, the magic at 28 and the record count at 32.
        return le32(4) + "0.01" + le32(200000000) + le32(160000000) + le32(25) + le32(8) + le32(0) +
               le32(0x12312312) + le32(count);
    }
    static std::string folder(uint32_t parent, uint32_t prev, uint32_t next, const std::string& name, uint32_t dirs,
                              uint32_t files, uint32_t music)
    {
        // A record has 18 fixed bytes: its magic, a deleted flag, a type byte and three links. The
        // name with its NUL follows, then 12 bytes. The type 0x1a is 26, which marks a folder, and
        // its last 12 bytes are first folder, first file and music count.
        return le32(0x45645645) + std::string(1, '\0') + std::string(1, '\x1a') + le32(parent) + le32(prev) +
               le32(next) + name + std::string(1, '\0') + le32(dirs) + le32(files) + le32(music);
    }
    static std::string file(uint32_t parent, uint32_t prev, uint32_t next, const std::string& name)
    {
        // The same front part as a folder, with type byte 0. The last 12 bytes are an 8-byte size,
        // here 3, and a 4-byte time, here 7.
        return le32(0x45645645) + std::string(1, '\0') + std::string(1, '\0') + le32(parent) + le32(prev) +
               le32(next) + name + std::string(1, '\0') + le64(3) + le32(7);
    }
    // Dummy, root and one music file in the root.
    std::string small_tree() { return folder(0, 0, 1, "/", 1, 0, 0) + folder(0, 0, 0, "/", 0, 2, 1) + file(1, 0, 0, "a.mp3"); }
};

TEST_F(FileDbFileTest, ASavedDatabaseLoadsAsItWas)
{
    scan_sample();
    // truncate makes a sparse file, so 5 GiB cost almost no disk space. The size does not fit in
    // 32 bits, which is the point of it.
    ASSERT_EQ(run_tool({"truncate", "-s", "5G", root.host("/nand2/M/big.wav")}).status, 0);
    // Scanned again to take in the big file, which was made after the first scan.
    ASSERT_EQ(DB_make_db_by_scan(0, 0, 0, 1), 0);
    ASSERT_EQ(file_db_fill_mark_deleted("/nand2/M/b.flac"), 0);
    const std::vector<std::string> before = file_db_snapshot(0);
    ASSERT_EQ(FDB_entry_save_db(0), 0);
    // Empties the memory, so that what is compared below can only come from the file.
    FDB_destroy();
    ASSERT_EQ(cpdb_entry_make_db_by_load(0), 0);
    EXPECT_EQ(DB_info_get_fs_type(0), 1);
    std::vector<std::string> after = file_db_snapshot(0);
    EXPECT_EQ(after.size(), before.size());
    // A deleted slot keeps its number and loses its name.
    for (size_t i = 0; i < before.size() && i < after.size(); i++) {
        // Live entries must match exactly. A deleted one, such as b.flac, comes back only as its
        // slot number with the deleted mark, which keeps the links of the other entries valid.
        if (before[i].find(" del 0") != std::string::npos) {
            EXPECT_EQ(after[i], before[i]);
        } else {
            EXPECT_EQ(after[i], std::to_string(i) + " del 1 name (null)") << before[i];
        }
    }
    // A size cut to 32 bits would read 1073741824 here.
    EXPECT_EQ(DB_info_get_file_size(DB_info_get_db_index_by_filepath("/nand2/M/big.wav")), 5368709120ull);
    EXPECT_TRUE(root.exists(kIntl));
}

// The build thread saves the database while the scenario thread saves the
// settings: each file gets the bytes of its own save.
TEST_F(FileDbFileTest, ASaveBesideASettingsSaveLeavesBothFilesWhole)
{
    scan_sample();
    const std::vector<std::string> before = file_db_snapshot(0);
    // Starts at 1 so that a save that never ran is not taken for a success.
    int saved = 1;
    EXPECT_EQ(save_settings_beside(root, [&] { saved = FDB_entry_save_db(0); }), 0);
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(settings_files_hold_the_record(root));
    FDB_destroy();
    ASSERT_EQ(cpdb_entry_make_db_by_load(0), 0);
    EXPECT_EQ(file_db_snapshot(0), before);
}

// An independent reader written from the format's tables lists the same
// entries as the database.
TEST_F(FileDbFileTest, AnIndependentReaderListsTheSameEntries)
{
    if (!tool_exists("python3"))
        GTEST_SKIP() << "python3 missing";
    scan_sample();
    ASSERT_EQ(FDB_entry_save_db(0), 0);
    // The script uses little-endian formats without padding. A deleted record ends after its magic
    // and flag, 5 bytes in all, so nothing else may be skipped for it. The final assert proves
    // that the records end exactly at the 4-byte trailer.
    const char* script = R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
n, = struct.unpack_from('<I', b, 0)
at = 4 + n
total, free, t25, w8, fs, magic, count = struct.unpack_from('<7I', b, at)
at += 28
assert b[4:4+n] == b'0.01' and t25 == 25 and w8 == 8 and magic == 0x12312312
assert struct.unpack_from('<I', b, len(b) - 4)[0] == 0x78978978
print(total, free, fs, count)
for i in range(count):
    m, deleted = struct.unpack_from('<IB', b, at); at += 5
    assert m == 0x45645645
    if deleted:
        print(i, 'deleted'); continue
    ext, parent, prev, nxt = struct.unpack_from('<B3I', b, at); at += 13
    end = b.index(b'\0', at); name = b[at:end].decode(); at = end + 1
    if ext == 26:
        d, f, mc = struct.unpack_from('<3I', b, at); at += 12
        print(i, 'dir', parent, prev, nxt, name, d, f, mc)
    else:
        size, mtime = struct.unpack_from('<QI', b, at); at += 12
        print(i, 'file', ext, parent, prev, nxt, name, size)
assert at == len(b) - 4
)";
    const ToolResult read = run_tool({"python3", "-c", script, root.host(kIntl)});
    ASSERT_EQ(read.status, 0) << read.err;
    std::ostringstream want;
    // The save leaves the database in memory, so it still serves as the expected side of the
    // comparison.
    const db_st* db = cpdb_entry_get_db(0);
    want << 200000000 << " " << 160000000 << " 1 " << db->count << "\n";
    for (int i = 0; i < db->count; i++) {
        const entry_info& e = db->m_p_entry_info[i];
        if (e.ext_info == EXT_INFO_FOLDER)
            want << i << " dir " << e.parent << " " << e.prev << " " << e.next << " " << e.name << " "
                 << e.dir.first_sub_dir << " " << e.dir.first_sub_file << " " << e.dir.music_count << "\n";
        else
            want << i << " file " << int(e.ext_info) << " " << e.parent << " " << e.prev << " " << e.next << " "
                 << e.name << " " << e.file.size << "\n";
    }
    EXPECT_EQ(read.out, want.str());
}

// The free-size stamp: a byte written to the storage changes its free blocks,
// and the next load scans.
TEST_F(FileDbFileTest, AChangedStorageIsScannedWithoutAComplaint)
{
    scan_sample();
    ASSERT_EQ(FDB_entry_save_db(0), 0);
    // One block fewer is 159999996 KiB instead of the stamped 160000000, and that is enough for a
    // refusal.
    set_partitions(50000000, 39999999);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cpdb_entry_make_db_by_load(0), -5);
    // A changed storage is an ordinary event, unlike a damaged file, so it gives -5 without a
    // message. The file is still deleted.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(root.exists(kIntl));

    // The stamp follows the free size; a changed total is refused too.
    scan_sample();
    ASSERT_EQ(FDB_entry_save_db(0), 0);
    set_partitions(50000000, 123);
    // 123 blocks of 4 KiB are 492. With this stamp written into the saved file, the load accepts
    // it although the database was saved under another free size.
    EXPECT_EQ(FDB_update_free_size(0), 492);
    EXPECT_EQ(cpdb_entry_make_db_by_load(0), 0);
    // Saved again under the present sizes, so that the total is the only thing that differs at the
    // next load.
    ASSERT_EQ(FDB_entry_save_db(0), 0);
    set_partitions(50000001, 123);
    EXPECT_EQ(cpdb_entry_make_db_by_load(0), -5);
    EXPECT_FALSE(root.exists(kIntl));
}

TEST_F(FileDbFileTest, DamagedFilesAreNamedDeletedAndScanned)
{
    const std::string tree = small_tree();
    const std::string good = header(3) + tree + le32(0x78978978);
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        const char* line;  // part of the stderr line
    };
    // 512 letters and the four of .mp3 make 516 bytes, the length the message must report.
    std::string long_name = header(3) + folder(0, 0, 1, "/", 1, 0, 0) + folder(0, 0, 0, "/", 0, 2, 1) +
                            file(1, 0, 0, std::string(512, 'n') + ".mp3") + le32(0x78978978);
    // Each case departs from the good file in one respect. The name without its NUL, for instance,
    // cuts the last 18 bytes of the tree, which are a.mp3 with its NUL and the 12 after it, and
    // puts back the name alone. In the looping chain, entries 2 and 3 name each other as
    // neighbours; in the ancestor case, folders 2 and 3 are each other's parent.
    const std::vector<Case> cases = {
        {"three bytes", "abc", -2, "shorter than 4 bytes"},
        {"no trailer", good.substr(0, good.size() - 4), -3, "no trailer"},
        {"another version", le32(4) + "0.02" + good.substr(8), -4, "another version"},
        {"a version length past the end", le32(0x7fffffff) + good.substr(4), -5, "a version text past the end"},
        {"the table size", header(3).replace(16, 4, le32(26)) + tree + le32(0x78978978), -5, "extension table"},
        {"the header magic", header(3).replace(28, 4, le32(1)) + tree + le32(0x78978978), -5, "header's magic"},
        {"a count past the records", header(4) + tree + le32(0x78978978), -5, "record 3"},
        {"a count past the capacity", header(70003) + tree + le32(0x78978978), -5, "a count of 70003"},
        {"a record's magic",
         header(3) + folder(0, 0, 1, "/", 1, 0, 0) + folder(0, 0, 0, "/", 0, 2, 1) + le32(1) +
             file(1, 0, 0, "a.mp3").substr(4) + le32(0x78978978),
         -5, "record 2: its magic"},
        {"a name without its NUL", header(3) + tree.substr(0, tree.size() - 12 - 6) + "a.mp3" + le32(0x78978978),
         -5, "record 2: cut, or a name without its NUL"},
        {"a name of 516 bytes", long_name, -5, "record 2: a name of 516 bytes"},
        {"a link past the count",
         header(3) + folder(0, 0, 1, "/", 1, 0, 0) + folder(0, 0, 0, "/", 0, 3, 1) + file(1, 0, 0, "a.mp3") +
             le32(0x78978978),
         -5, "record 1: a link at or past the count"},
        {"a parent that is a file",
         header(4) + folder(0, 0, 1, "/", 1, 0, 0) + folder(0, 0, 0, "/", 0, 2, 1) + file(1, 0, 0, "a.mp3") +
             file(2, 0, 0, "b.mp3") + le32(0x78978978),
         -5, "record 3: its parent is not a live folder"},
        {"a chain that loops",
         header(4) + folder(0, 0, 1, "/", 1, 0, 0) + folder(0, 0, 0, "/", 0, 2, 2) + file(1, 3, 3, "a.mp3") +
             file(1, 2, 2, "b.mp3") + le32(0x78978978),
         -5, "a chain of siblings that loops"},
        {"folders that are their own ancestors",
         header(4) + folder(0, 0, 1, "/", 1, 0, 0) + folder(0, 0, 0, "/", 0, 0, 0) + folder(3, 0, 0, "x", 0, 0, 0) +
             folder(2, 0, 0, "y", 0, 0, 0) + le32(0x78978978),
         -5, "a parent chain that loops"},
        {"bytes after the records", header(3) + tree + "zz" + le32(0x78978978), -5, "bytes after the last record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, as the load before it has deleted the file.
        root.write(kIntl, c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(cpdb_entry_make_db_by_load(0), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        // The message must begin with the function and the path of the file, and the newline count
        // below allows one line only.
        EXPECT_EQ(err.rfind(std::string("[cpdb_entry_make_db_by_load] ") + kIntl + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(root.exists(kIntl));
        // Nothing of the damaged file stays behind.
        EXPECT_EQ(DB_info_get_db_index_by_filepath("/nand2/a.mp3"), 0);
    }
    // The unaltered file has to load. This shows that the refusals above come from the changes
    // made and not from the helpers that build the bytes.
    root.write(kIntl, good);
    EXPECT_EQ(cpdb_entry_make_db_by_load(0), 0);
    EXPECT_GT(DB_info_get_db_index_by_filepath("/nand2/a.mp3"), 0);
    EXPECT_EQ(DB_info_get_music_count(DB_info_get_db_index_by_filepath("/nand2")), 1);
    // A missing file: -1, and nothing on stderr.
    EXPECT_EQ(cpdb_entry_make_db_by_load(1), -1);
}

TEST_F(FileDbFileTest, SaveResults)
{
    scan_sample();
    // No total size: the file is left empty.
    root.write("/proc/kq_partitions", "/nand2 4096 0 0 0x4d44\n");
    // The file is created before the missing total is noticed, so an empty one remains.
    EXPECT_EQ(FDB_entry_save_db(0), -9);
    EXPECT_EQ(root.read(kIntl), "");
    ::rmdir(root.host("/nand1/DB").c_str());
    ::unlink(root.host(kIntl).c_str());
    ::rmdir(root.host("/nand1/DB").c_str());
    // The folder that should hold the file is gone, so it cannot be created. The file had to be
    // unlinked first, because rmdir removes only empty folders.
    EXPECT_EQ(FDB_entry_save_db(0), -1000);
    EXPECT_EQ(FDB_update_free_size(2), -1);
}

// Power-off without a saved internal file leaves a 16-byte stub that the next
// load refuses.
TEST_F(FileDbFileTest, TheStampWithoutAFileIsAStub)
{
    EXPECT_EQ(FDB_update_free_size(0), 160000000);
    // The stamp goes to offset 12, the place of the free size, and the 12 bytes before it read as
    // zero. The last word is then 160000000 and not the trailer, hence the -3.
    EXPECT_EQ(root.read(kIntl), std::string(12, '\0') + le32(160000000));
    EXPECT_EQ(cpdb_entry_make_db_by_load(0), -3);
    EXPECT_FALSE(root.exists(kIntl));
}

// The library tool under strace: a scan of a tree without sheets or lists
// opens only folders on the storages, a save of thousands of entries writes
// blocks of at most 32000 bytes, and a load reads the file in one read.
TEST_F(FileDbFileTest, OpensWritesAndReadsSeenByStrace)
{
    if (!tool_exists("strace"))
        GTEST_SKIP() << "strace missing";
    const std::string tool = built_program("tools/library");
    ASSERT_EQ(::access(tool.c_str(), X_OK), 0) << tool;
    // Each record takes at least 18 + 25 + 1 + 12 = 56 bytes, so 3000 of them come to at least
    // 168000, several blocks of 32000.
    for (int i = 0; i < 3000; i++)
        root.write("/nand2/F/" + std::string(20, 'n') + std::to_string(i) + ".mp3", "");
    root.write("/nand2/F/G/a.flac", "");
    // LeakSanitizer cannot run under ptrace.
    auto traced = [&](const std::string& calls, const std::string& trace, std::vector<std::string> args) {
        // The -f option follows threads and children as well. The trace goes into the device root
        // but outside /nand2, so it is not part of the scanned storage.
        std::vector<std::string> argv = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-e", "trace=" + calls,
                                         "-e", "signal=none", "-o", root.host(trace), tool, "--root", root.dir()};
        argv.insert(argv.end(), args.begin(), args.end());
        const ToolResult r = run_tool(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(root.read(trace));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };

    const std::string storage = root.host("/nand2");
    int folders = 0;
    for (const std::string& line : traced("openat", "/open.trace", {"--scan"})) {
        // Skips opens outside the storage, such as libraries and the database file, and attempts
        // that failed.
        if (line.find("\"" + storage) == std::string::npos || line.find(" = -1") != std::string::npos)
            continue;
        EXPECT_NE(line.find("O_DIRECTORY"), std::string::npos) << line;
        folders++;
    }
    // At least /nand2, F and G must be opened. Without this the loop above would also pass on an
    // empty trace.
    EXPECT_GE(folders, 3);

    size_t largest = 0;
    for (const std::string& line : traced("write", "/save.trace", {"--scan", "--save"})) {
        // The last "= " stands before the return value; an earlier one could belong to the written
        // data. A failed write would return -1, which strtoul turns into a huge number that breaks
        // the limit below.
        const size_t eq = line.rfind("= ");
        if (line.find("write(") != std::string::npos && eq != std::string::npos)
            largest = std::max<size_t>(largest, std::strtoul(line.c_str() + eq + 2, nullptr, 10));
    }
    const std::string saved = root.read(kIntl);
    // More than two blocks' worth, so the limit on a single write has really been put to use.
    ASSERT_GT(saved.size(), 64000u);
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, 32000u);

    int whole_reads = 0;
    // The end of a read that asked for the whole file and got it: for a file of 170000 bytes, ",
    // 170000) = 170000".
    const std::string wanted = ", " + std::to_string(saved.size()) + ") = " + std::to_string(saved.size());
    for (const std::string& line : traced("openat,read", "/load.trace", {}))
        if (line.find("read(") != std::string::npos && line.find(wanted) != std::string::npos)
            whole_reads++;
    EXPECT_EQ(whole_reads, 1);
    EXPECT_TRUE(root.exists(kIntl));  // loaded, kept
}

TEST_F(FileDbFileTest, TheBuildsLoadWithItsListSources)
{
    scan_sample();
    root.write("/nand2/M/l.m3u", "#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n");
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_CUE, "/nand2/M/b.flac", "/nand2/M", 1, 10, 20), 0);
    // The list sources are saved apart from the database. Both saves have to come before the two
    // stores are cleared, or the load would have nothing to restore.
    ASSERT_EQ(TLIST_save_file_info(0), 0);
    ASSERT_EQ(FDB_entry_save_db(0), 0);
    TLIST_destroy_all(0);
    FDB_destroy();

    EXPECT_EQ(cpdb_entry_db_initialize(0), 0);
    // The two are the embedded source of b.flac and the list l.m3u.
    EXPECT_EQ(TLIST_file_cnt[0], 2);
    EXPECT_EQ(TLIST_store_file_flag[0], 0);
    EXPECT_GT(DB_info_get_db_index_by_filepath("/nand2/M/a.mp3"), 0);

    // Without a file: to be scanned, the embedded source kept as a spare.
    ::unlink(root.host(kIntl).c_str());
    EXPECT_EQ(cpdb_entry_db_initialize(0), -1);
    // With the database gone the sources are dropped as well, except that the embedded one moves
    // to the spares. The list l.m3u is not kept there.
    EXPECT_EQ(TLIST_file_cnt[0], 0);
    ASSERT_EQ(KQ_CUE_file_spare_cnt[0], 1);
    EXPECT_STREQ(KQ_CUE_file_info_save_spare_p[0][0].path, "/nand2/M/b.flac");
    EXPECT_EQ(TLIST_store_file_flag[0], 1);

    // A stop before the load.
    ASSERT_EQ(FDB_entry_save_db(0), 0);
    flag_DB_make_force_stop.store(1);
    // The saved file is there and would load, so the -1000 comes from the stop flag alone.
    EXPECT_EQ(cpdb_entry_db_initialize(0), -1000);
}

TEST_F(FileDbFileTest, RemovingBothFiles)
{
    root.write(kIntl, "x");
    root.write(kExtl, "x");
    EXPECT_EQ(DB_remove_saved_FDB(), 0);
    EXPECT_FALSE(root.exists(kIntl));
    EXPECT_FALSE(root.exists(kExtl));
    // With both files already gone there is nothing to remove, and the call reports -1.
    EXPECT_EQ(DB_remove_saved_FDB(), -1);
}

TEST(FileDbFileNumbers, LittleEndianWords)
{
    // The first four bytes are the low word 0x12345678 and the last four the high word 0x80000001.
    // The 0x80 at the end sets the top bit, so a slip in sign or shift width would change the
    // result.
    const unsigned char b[8] = {0x78, 0x56, 0x34, 0x12, 0x01, 0, 0, 0x80};
    EXPECT_EQ(FDB_str2Num(b, 4), 0x12345678u);
    EXPECT_EQ(FDB_str2Num(b, 8), 0x8000000112345678ull);
}

}  // namespace
