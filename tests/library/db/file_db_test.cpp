/*
 * Tests the file database through its index numbers: a db_index names one slot in the entry array
 * of one storage, with storage 0 rooted at /nand2 and storage 1 at /sd. Many tests fill a database
 * from a list of paths with file_db_fill, look up indexes by path and check what the accessors
 * answer for them. The fixture initializes the databases before a test and destroys them after it,
 * so deletions and changed counts do not reach the next test. Slot 0 is a dummy and slot 1 the
 * root, so 0 can mean both nothing found and the end of a chain.
 */
#include "library/db/file_db.h"

#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

std::string path_of(int db_index)
{
    // DB_info_get_filepath is given no size, so the buffer must be large enough for the longest
    // path a test builds.
    char buffer[2048];
    if (DB_info_get_filepath(db_index, buffer) != 0)
        return "(none)";
    return buffer;
}

// Lists a folder's children in chain order, subfolders with a trailing slash and then files. An
// index of 0 counts as invalid and ends either walk.
std::vector<std::string> names_of_children(int folder)
{
    std::vector<std::string> names;
    // Folders and files share one chain, folders first. Without the check for 26, the code of a
    // folder, this walk would run on into the files and the second loop would list them again.
    for (int i = DB_info_get_first_sub_dir_index(folder); !DB_info_is_invalid_index(i) && DB_info_get_ext_info(i) == 26;
         i = DB_info_get_next_index(i))
        names.push_back(std::string(DB_info_get_filename_ptr(i)) + "/");
    for (int i = DB_info_get_first_sub_file_index(folder); !DB_info_is_invalid_index(i); i = DB_info_get_next_index(i))
        names.push_back(DB_info_get_filename_ptr(i));
    return names;
}

class FileDbTest : public DeviceRootTest {
protected:
    void SetUp() override { FDB_initialize(); }
    void TearDown() override { FDB_destroy(); }
};

}  // namespace

// Checks the index arithmetic at the edges of the ranges, where an error of one shows. Plain
// entries run from 1 to 70001 for storage 0 and from 140005 to 210005 for storage 1. Virtual
// entries repeat that layout shifted by 210006, so 210007 corresponds to 1 and 350011 to 140005.
TEST(FileDbRanges, IndexRangesStoragesAndOffsets)
{
    struct Case {
        int db_index;
        int invalid;
        // Virtual does not imply valid: 280008 and 350010 lie in the gap between the virtual
        // ranges and carry both flags, so a caller has to test both.
        int virtual_entry;
        int storage;
    } cases[] = {
        {-5, 1, 0, 0},       {0, 1, 0, 0},        {1, 0, 0, 0},        {70001, 0, 0, 0},
        {70002, 1, 0, 0},    {140004, 1, 0, 0},   {140005, 0, 0, 1},   {210005, 0, 0, 1},
        {210006, 1, 0, 1},   {210007, 0, 1, 0},   {280008, 1, 1, 0},   {350010, 1, 1, 0},
        {350011, 0, 1, 1},   {420011, 0, 1, 1},   {420012, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db_index);
        EXPECT_EQ(DB_info_is_invalid_index(c.db_index), c.invalid);
        EXPECT_EQ(DB_is_CUE_db_index(c.db_index), c.virtual_entry);
        EXPECT_EQ(FDB_get_storage_type_from_db_index(c.db_index), c.storage);
    }
    // Subtracting the offset turns an index into a slot: 140005 - 140004 = 1, the root of storage
    // 1. An unknown storage such as 7 answers 0, the same as storage 0.
    EXPECT_EQ(FDB_get_db_offset_from_storage_type(1), 140004);
    EXPECT_EQ(FDB_get_db_offset_from_storage_type(0), 0);
    EXPECT_EQ(FDB_get_db_offset_from_storage_type(7), 0);
    EXPECT_EQ(FDB_get_storage_path_from_storage_type(2), nullptr);

    // The storage is decided by the start of the path alone, so /sdx/a.mp3 counts as storage 1.
    // The lookup by path is stricter and answers 0 for /sdx. A storage of 3 means that neither
    // root matched.
    struct PathCase {
        const char* path;
        int storage;
    } paths[] = {{"/nand2/Music/a.mp3", 0}, {"/nand2", 0}, {"/sd", 1}, {"/sdx/a.mp3", 1}, {"/nand1/a", 3}, {"", 3}};
    for (const PathCase& c : paths)
        EXPECT_EQ(cpdb_entry_get_storage_type_by_fullpath(c.path), c.storage) << c.path;
    EXPECT_EQ(DB_get_storage_type_by_dbp(cpdb_entry_get_db(1)), 1);
    EXPECT_EQ(cpdb_entry_get_db(2), nullptr);
}

// Follows a name to its extension code and the code to a browser type. The last dot decides and
// letter case does not matter: q.mp3.aiff gives 14, not the 0 of mp3. Names without a known
// extension get 27, which maps to type 6.
TEST(FileDbTypes, ExtensionCodesAndBrowserTypes)
{
    FDB_initialize();
    struct Case {
        const char* name;
        int ext_info;
        int brws_type;
    } cases[] = {
        {"a.mp3", 0, 2},    {"b.Mp3", 0, 2},      {"c.FLAC", 1, 2},      {"d.flac", 1, 2},   {"e.wv", 18, 2},
        {"f.wav", 20, 2},   {"g.jpg", 22, 3},     {"h.png", 21, 3},      {"i.cue", 23, 5},   {"j.m3u", 24, 5},
        {"k.iso", 13, 2},   {"noext", 27, 6},     {"l.mpeg", 27, 6},     {"m.jpeg", 27, 6},  {"n.", 27, 6},
        {"o.a", 27, 6},     {"p.tar.gz", 27, 6},  {"q.mp3.aiff", 14, 2}, {"r.aif", 15, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DB_info_extract_ext_of_file(c.name), c.ext_info) << c.name;
        EXPECT_EQ(DB_info_get_brws_type_from_ext(DB_info_extract_ext_of_file(c.name)), c.brws_type) << c.name;
    }
    EXPECT_EQ(DB_info_get_brws_type_from_ext(26), 1);
    // The lengths leave out the dot: flac has code 1 and 4 letters, wv has code 18 and 2.
    EXPECT_EQ(extension_length[1], 4);
    EXPECT_EQ(extension_length[18], 2);
}

// Slots are written level by level, and within a folder the subfolders come before the files.
// Names are ordered without regard to case, so b.mp3 precedes Cover.jpg although a capital C has
// the smaller byte value. The file a.txt gets no slot.
TEST_F(FileDbTest, FillLaysOutBreadthFirstWithFoldersFirstInCaseFreeOrder)
{
    ASSERT_EQ(file_db_fill(0, {"/nand2/b.mp3", "/nand2/Music/z.flac", "/nand2/Music/A.flac", "/nand2/music2/x/y.ogg",
                               "/nand2/a.txt", "/nand2/Cover.jpg", "/nand2/Empty/"}),
              0);
    const db_st* db = cpdb_entry_get_db(0);
    // The fill leaves no spare room: the array and the name heap are exactly as large as their
    // contents.
    EXPECT_EQ(db->capacity, db->count);
    EXPECT_EQ(db->heap_size, db->heap_used);
    // Dummy and root.
    EXPECT_EQ(cpdb_entry_get_next_index(0, 0), 1);
    EXPECT_EQ(cpdb_entry_get_first_sub_dir_index(0, 0), 1);
    EXPECT_STREQ(DB_info_get_filename_ptr(1), "/");
    EXPECT_EQ(path_of(1), "/nand2");

    EXPECT_EQ(names_of_children(1), (std::vector<std::string>{"Empty/", "Music/", "music2/", "b.mp3", "Cover.jpg"}));
    EXPECT_EQ(names_of_children(DB_info_get_db_index_by_filepath("/nand2/Music")),
              (std::vector<std::string>{"A.flac", "z.flac"}));
    // Root's children first (slots 2..6), then each folder's in order.
    EXPECT_EQ(path_of(2), "/nand2/Empty");
    EXPECT_EQ(path_of(6), "/nand2/Cover.jpg");
    EXPECT_EQ(path_of(7), "/nand2/Music/A.flac");
    // Slots 7 and 8 hold the two files of Music, so x, the child of music2, gets 9, and y.ogg, one
    // level deeper, comes last.
    EXPECT_EQ(path_of(9), "/nand2/music2/x");
    EXPECT_EQ(path_of(10), "/nand2/music2/x/y.ogg");

    // A folder's count includes its subfolders: b.mp3, A.flac, z.flac and y.ogg make 4, while
    // Cover.jpg does not count.
    EXPECT_EQ(DB_info_get_music_count(1), 4);
    EXPECT_EQ(DB_info_get_music_count(DB_info_get_db_index_by_filepath("/nand2/music2")), 1);
    EXPECT_EQ(DB_info_get_music_count(2), 0);
    // A folder without files ends the walk at once.
    EXPECT_EQ(DB_info_get_first_sub_file_index(2), 0);
    EXPECT_EQ(DB_info_get_parent_dir_index(10), 9);
}

// Checks that the paths find reports for a real tree come back unchanged from the database. The
// third argument of file_db_fill selects how lookups compare names, 0 by exact case and 1 without
// regard to it, so the same upper-cased paths must miss in the first half and hit in the second.
TEST_F(FileDbTest, EveryPathOfARealTreeResolvesAndFatIgnoresCase)
{
    for (const char* file : {"Music/Album One/01 Intro.flac", "Music/Album One/02 b.mp3", "Music/Album One/cover.jpg",
                             "Music/Album Two/a.wav", "Music/loose.ogg", "Podcasts/ep1.m4a", "Podcasts/ep2.M4A",
                             "list.m3u", "sheet.cue"})
        root.write(std::string("/nand2/") + file, "x");
    root.make_dir("/nand2/Empty Folder");
    // %P prints the path relative to the starting point and %y its type letter. -mindepth 1 leaves
    // out the starting point, which is the database's root.
    ToolResult found = run_tool({"find", root.host("/nand2"), "-mindepth", "1", "-printf", "%P\t%y\n"});
    ASSERT_EQ(found.status, 0);
    std::vector<std::string> paths;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);) {
        size_t tab = line.find('\t');
        // The trailing slash tells the fill that a path is a folder; an empty folder could not be
        // told from a file without it.
        paths.push_back("/nand2/" + line.substr(0, tab) + (line.substr(tab + 1) == "d" ? "/" : ""));
    }
    ASSERT_EQ(file_db_fill(0, paths, 0), 0);
    for (std::string path : paths) {
        if (path.back() == '/')
            path.pop_back();
        int db_index = DB_info_get_db_index_by_filepath(path.c_str());
        ASSERT_GT(db_index, 1) << path;
        EXPECT_EQ(path_of(db_index), path);
        // The 6 characters of /nand2 keep their case, so a miss comes from the names inside the
        // database and not from an unknown root.
        std::string upper = "/nand2" + path.substr(6);
        std::transform(upper.begin() + 6, upper.end(), upper.begin() + 6, ::toupper);
        if (upper != path) {
            EXPECT_EQ(DB_info_get_db_index_by_filepath(upper.c_str()), 0) << upper;
        }
    }
    EXPECT_EQ(DB_info_get_music_count(1), 6);

    ASSERT_EQ(file_db_fill(0, paths, 1), 0);
    for (std::string path : paths) {
        if (path.back() == '/')
            path.pop_back();
        std::string upper = "/nand2" + path.substr(6);
        std::transform(upper.begin() + 6, upper.end(), upper.begin() + 6, ::toupper);
        EXPECT_EQ(DB_info_get_db_index_by_filepath(upper.c_str()), DB_info_get_db_index_by_filepath(path.c_str()))
            << upper;
    }
}

// A lookup wants the path exactly as stored: a trailing slash, a doubled slash or a component
// after a file gives 0. On the SD card the root is slot 1, x is 2 and b.mp3 is 3, hence 140004 + 3
// = 140007.
TEST_F(FileDbTest, PathLookupsRootsTrailingSlashesAndMissingDatabases)
{
    ASSERT_EQ(file_db_fill(0, {"/nand2/Music/a.flac"}), 0);
    ASSERT_EQ(file_db_fill(1, {"/sd/x/b.mp3"}), 0);
    struct Case {
        const char* path;
        int db_index;
    } cases[] = {
        {"/nand2", 1}, {"/sd", 140005}, {"/nand2/Music/", 0}, {"/nand2/Music", 2}, {"/nand2/Music/a.flac", 3},
        {"/nand2/music", 0}, {"/nand2//Music", 0}, {"/nand2x", 0}, {"/sd/x/b.mp3", 140007}, {"/sdx", 0},
        {"/nand1/a", 0}, {"/nand2/Music/a.flac/x", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DB_info_get_db_index_by_filepath(c.path), c.db_index) << c.path;

    // Without the SD card's database nothing is found there, its root included.
    DB_entry_destroy(1);
    EXPECT_EQ(DB_info_get_is_EXTL_exist(), 0);
    EXPECT_EQ(DB_info_get_db_index_by_filepath("/sd"), 0);
    EXPECT_EQ(DB_info_get_db_index_by_filepath("/sd/x/b.mp3"), 0);
    // 140007 still lies in the valid range, but its database is gone, so range checks alone do not
    // make an index usable.
    EXPECT_EQ(DB_info_get_ext_info(140007), -1);
    EXPECT_EQ(DB_info_get_is_deleted(140007), -1);
    EXPECT_EQ(DB_info_get_filepath(140007, std::string(2048, '\0').data()), -1);
}

// The failure values differ between accessors and kinds of index. The play error is 0xFF for an
// invalid, deleted or folder index but -1 for a virtual one, and is_deleted answers 0 for an
// invalid index.
TEST_F(FileDbTest, AccessorsAnswerInvalidVirtualDeletedAndWrongKindIndexes)
{
    ASSERT_EQ(file_db_fill(0, {"/nand2/Music/a.flac", "/nand2/Music/b.flac", "/nand2/c.mp3"}), 0);
    const int folder = DB_info_get_db_index_by_filepath("/nand2/Music");
    const int a = DB_info_get_db_index_by_filepath("/nand2/Music/a.flac");
    const int b = DB_info_get_db_index_by_filepath("/nand2/Music/b.flac");
    // After the fill Music is slot 2, c.mp3 3, a.flac 4 and b.flac 5. Marking a.flac deleted also
    // unlinks it: b becomes the first file of Music and the music count falls from 2 to 1.
    ASSERT_EQ(file_db_fill_mark_deleted("/nand2/Music/a.flac"), 0);

    struct Case {
        const char* what;
        int db_index;
        int next, sub_dir, sub_file, music, mtime, play_error, deleted, ext;
    } cases[] = {
        {"invalid", 70002, 0, 0, 0, 0, 0, 0xFF, 0, -1},
        {"virtual", 210010, 0, 0, 0, 0, 0, -1, 0, -1},
        {"deleted file", a, 0, 0, 0, 0, 0, 0xFF, 1, 1},
        {"live file", b, 0, 0, 0, 0, 0, 0, 0, 1},
        {"folder", folder, 3, 0, b, 1, 0, 0xFF, 0, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Refusals are logged to stdout, so capturing keeps them out of the test's own output.
        captured_stdout([&] {
            EXPECT_EQ(DB_info_get_next_index(c.db_index), c.next);
            EXPECT_EQ(DB_info_get_first_sub_dir_index(c.db_index), c.sub_dir);
            EXPECT_EQ(DB_info_get_first_sub_file_index(c.db_index), c.sub_file);
            EXPECT_EQ(DB_info_get_music_count(c.db_index), c.music);
            EXPECT_EQ(DB_info_get_is_play_error(c.db_index), c.play_error);
            EXPECT_EQ(DB_info_get_is_deleted(c.db_index), c.deleted);
            EXPECT_EQ(DB_info_get_ext_info(c.db_index), c.ext);
        });
    }
    // A deleted slot keeps its name and path; it is out of the chain.
    EXPECT_EQ(path_of(a), "/nand2/Music/a.flac");
    EXPECT_EQ(DB_info_get_db_index_by_filepath("/nand2/Music/a.flac"), 0);
    EXPECT_EQ(DB_info_get_prev_index(b), 0);

    std::string log = captured_stdout([&] { EXPECT_EQ(DB_info_get_file_size(70002), 0u); });
    EXPECT_NE(log.find("invalid_index"), std::string::npos);
    log = captured_stdout([&] { EXPECT_EQ(DB_info_get_mtime(folder), 0); });
    EXPECT_NE(log.find("invalid argument"), std::string::npos);

    EXPECT_EQ(DB_info_set_is_play_error(b, 2), 0);
    EXPECT_EQ(DB_info_set_is_play_error(b, 1), 1);
    EXPECT_EQ(DB_info_get_is_play_error(b), 1);
    captured_stdout([&] { EXPECT_EQ(DB_info_set_is_play_error(folder, 1), 0xFF); });
    EXPECT_EQ(DB_info_get_music_count(folder), 1);

    char name[512];
    EXPECT_EQ(DB_info_get_filename(b, name), 0);
    EXPECT_STREQ(name, "b.flac");
    EXPECT_EQ(DB_info_get_filename(210010, name), -1);
    EXPECT_EQ(DB_info_get_brws_type_from_db_index(210010), 6);
    EXPECT_EQ(DB_info_check_is_DB_entry(b), 1);
    // 60000 is in the valid range but far beyond the slots this fill wrote.
    captured_stdout([&] { EXPECT_EQ(DB_info_check_is_DB_entry(60000), 0); });
}

// Fixes the whole log output of a refusal, function name included, so an extra line fails too. The
// text "this was deleted" also stands for an entry of the wrong kind: b and the folder are live,
// yet asking b for its sub files or the folder for its size logs it.
TEST_F(FileDbTest, AccessorsNoteWhatTheyRefuseUnderTheirOwnNames)
{
    ASSERT_EQ(file_db_fill(0, {"/nand2/Music/a.flac", "/nand2/Music/b.flac"}), 0);
    const int folder = DB_info_get_db_index_by_filepath("/nand2/Music");
    const int a = DB_info_get_db_index_by_filepath("/nand2/Music/a.flac");
    const int b = DB_info_get_db_index_by_filepath("/nand2/Music/b.flac");
    ASSERT_EQ(file_db_fill_mark_deleted("/nand2/Music/a.flac"), 0);
    const int invalid = 70002, virtual_track = 210010;
    using accessor = void (*)(int);
    struct Case {
        // Lambdas without captures convert to one plain function pointer type, which hides the
        // different return types of the accessors.
        accessor call;
        int db_index;
        std::string line;
    } cases[] = {
        {[](int i) { DB_info_get_next_index(i); }, invalid, "[DB_info_get_next_index] invalid_index\n"},
        {[](int i) { DB_info_get_next_index(i); }, virtual_track, "[DB_info_get_next_index] invalid argument\n"},
        {[](int i) { DB_info_get_prev_index(i); }, a, "[DB_info_get_prev_index] this was deleted\n"},
        {[](int i) { DB_info_get_parent_dir_index(i); }, invalid, "[DB_info_get_parent_dir_index] invalid_index\n"},
        {[](int i) { DB_info_get_parent_dir_index(i); }, a,
         "[DB_info_get_parent_dir_index] this was deleted / db_index : " + std::to_string(a) + ", is_deleted : 1\n"},
        {[](int i) { DB_info_get_first_sub_dir_index(i); }, virtual_track,
         "[DB_info_get_first_sub_dir_index] invalid argument\n"},
        {[](int i) { DB_info_get_first_sub_dir_index(i); }, a,
         "[DB_info_get_first_sub_dir_index] is_deleted : 1, ext_info : 1\n"},
        {[](int i) { DB_info_get_first_sub_dir_index(i); }, b,
         "[DB_info_get_first_sub_dir_index] is_deleted : 0, ext_info : 1\n"},
        {[](int i) { DB_info_get_first_sub_file_index(i); }, b, "[DB_info_get_first_sub_file_index] this was deleted\n"},
        {[](int i) { DB_info_get_music_count(i); }, a, "[DB_info_get_music_count] this was deleted\n"},
        {[](int i) { DB_info_get_music_count(i); }, b, "[DB_info_get_music_count] this was deleted\n"},
        {[](int i) { DB_info_get_file_size(i); }, virtual_track, "[DB_info_get_file_size] invalid argument\n"},
        {[](int i) { DB_info_get_file_size(i); }, folder, "[DB_info_get_file_size] this was deleted\n"},
        {[](int i) { DB_info_get_mtime(i); }, invalid, "[DB_info_get_mtime] invalid_index\n"},
        {[](int i) { DB_info_get_mtime(i); }, virtual_track, "[DB_info_get_mtime] invalid argument\n"},
        {[](int i) { DB_info_get_mtime(i); }, a, "[DB_info_get_mtime] invalid argument\n"},
        {[](int i) { DB_info_get_is_play_error(i); }, invalid, "[DB_info_get_is_play_error] invalid_index\n"},
        {[](int i) { DB_info_get_is_play_error(i); }, folder, "[DB_info_get_is_play_error] this was deleted\n"},
        {[](int i) { DB_info_set_is_play_error(i, 1); }, a, "[DB_info_set_is_play_error] this was deleted\n"},
        {[](int i) { DB_info_set_is_play_error(i, 1); }, invalid, "[DB_info_set_is_play_error] invalid_index\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(captured_stdout([&] { c.call(c.db_index); }), c.line) << c.db_index;
}

// Builds a database by hand, makes it full and follows how an insert picks a deleted slot. A slot
// whose old name has room for the new one is preferred and its name overwritten; failing that, the
// new name goes on the heap. With no deleted slot the answer is -1.
TEST_F(FileDbTest, AFullArrayReusesDeletedSlotsAndTheirNames)
{
    db_st* db = cpdb_entry_get_db(0);
    ASSERT_EQ(cpdb_entry_db_new(db, 4096, 0, 0), 0);
    // Slots are handed out in call order, dummy 0 and root 1, so the files must land in 2 and 3.
    // The links passed in name those numbers before the slots are written.
    cpdb_entry_make_dir_entry_data(db, 0, 0, 0, 1, 1, 0, 0, 26, "/");
    cpdb_entry_make_dir_entry_data(db, 0, 0, 0, 0, 0, 2, 0, 26, "/");
    ASSERT_EQ(cpdb_entry_make_file_entry_data(db, 0, 1, 0, 3, 10, 20, 0, "short.mp3"), 2);
    ASSERT_EQ(cpdb_entry_make_file_entry_data(db, 0, 1, 2, 0, 10, 20, 0, "a-longer-name.mp3"), 3);
    db->capacity = db->count;  // full
    int reuse = -1;
    EXPECT_EQ(cpdb_entry_get_can_use_db_index(db, &reuse, "x.mp3"), -1);

    // The deleted names have 9 and 17 characters, so the 12 of mid-name.mp3 fit only in slot 3,
    // and reuse is set to 1.
    db->m_p_entry_info[2].is_deleted = 1;
    db->m_p_entry_info[3].is_deleted = 1;
    EXPECT_EQ(cpdb_entry_get_can_use_db_index(db, &reuse, "mid-name.mp3"), 3);
    EXPECT_EQ(reuse, 1);
    char* old_name = db->m_p_entry_info[3].name;
    size_t heap_before = db->heap_used;
    EXPECT_EQ(cpdb_entry_make_file_entry_data(db, 0, 1, 0, 0, 1, 2, 0, "mid-name.mp3"), 3);
    EXPECT_EQ(db->m_p_entry_info[3].name, old_name);
    EXPECT_EQ(db->heap_used, heap_before);

    // Longer than every deleted name: the first deleted slot, the name on the heap.
    EXPECT_EQ(cpdb_entry_get_can_use_db_index(db, &reuse, "a-much-much-longer-name.mp3"), 2);
    EXPECT_EQ(reuse, 0);
    EXPECT_EQ(cpdb_entry_make_file_entry_data(db, 0, 1, 0, 0, 1, 2, 0, "a-much-much-longer-name.mp3"), 2);
    // The 27 characters and their closing NUL take 28 bytes of the heap, while the count stays at
    // 4 because no slot was added.
    EXPECT_EQ(db->heap_used, heap_before + std::strlen("a-much-much-longer-name.mp3") + 1);
    EXPECT_EQ(db->count, 4);
    // Names the readers could not hold are refused.
    db->m_p_entry_info[2].is_deleted = 1;
    EXPECT_EQ(cpdb_entry_make_file_entry_data(db, 0, 1, 0, 0, 1, 2, 0, std::string(600, 'n').c_str()), -1);
}

// A change applies to the folder and its parents up to the root. Taking 3 from a count of 1 leaves
// 0 and not -2, so adding 2 afterwards gives 2 at the root.
TEST_F(FileDbTest, MusicCountsNeverFallBelowZeroAndStopAtTheRoot)
{
    ASSERT_EQ(file_db_fill(0, {"/nand2/A/B/c.mp3", "/nand2/A/d.jpg"}), 0);
    const int a = DB_info_get_db_index_by_filepath("/nand2/A");
    const int b = DB_info_get_db_index_by_filepath("/nand2/A/B");
    EXPECT_EQ(DB_info_get_music_count(b), 1);
    EXPECT_EQ(cpdb_entry_change_count_info(0, b, -3), 0);
    EXPECT_EQ(DB_info_get_music_count(b), 0);
    EXPECT_EQ(DB_info_get_music_count(a), 0);
    EXPECT_EQ(DB_info_get_music_count(1), 0);
    EXPECT_EQ(cpdb_entry_change_count_info(0, b, 2), 0);
    EXPECT_EQ(DB_info_get_music_count(1), 2);
    // The dummy slot's count would show a walk that went one step past the root.
    EXPECT_EQ(cpdb_entry_get_entry_p(0, 0)->dir.music_count, 0);
    EXPECT_EQ(cpdb_entry_change_count_info(0, DB_info_get_db_index_by_filepath("/nand2/A/d.jpg"), 1), -1);
}

// The storages differ when their folder is missing: storage 1 still succeeds but keeps no
// database, while storage 0 fails with -1. The databases are destroyed before their folders are
// removed, and /nand2 is made again before the fill that follows.
TEST_F(FileDbTest, LifeCycleReservedFolderAndFreeSpace)
{
    EXPECT_EQ(DB_entry_init(0, 0), 0);  // the root has /nand2
    // 70002 free slots are the numbers 0 to 70001, which agrees with the highest valid index of
    // storage 0.
    EXPECT_EQ(cpdb_entry_get_free_size(0), 70002);
    EXPECT_EQ(cpdb_entry_has_free_size(0), 1);
    DB_entry_destroy(0);
    EXPECT_EQ(DB_entry_init(1, 1), 0);
    EXPECT_NE(cpdb_entry_get_db(1)->m_p_entry_info, nullptr);
    DB_entry_destroy(1);
    // A missing card is no failure; its database is freed again.
    ASSERT_EQ(::rmdir(root.host("/sd").c_str()), 0);
    std::string log = captured_stdout([] { EXPECT_EQ(DB_entry_init(1, 1), 0); });
    EXPECT_NE(log.find("EXTL dir is not exist"), std::string::npos);
    EXPECT_EQ(cpdb_entry_get_db(1)->m_p_entry_info, nullptr);
    // rmdir takes only an empty directory, so this would also fail if DB_entry_init had left
    // something in it.
    ASSERT_EQ(::rmdir(root.host("/nand2").c_str()), 0);
    EXPECT_EQ(DB_entry_init(0, 0), -1);
    EXPECT_EQ(cpdb_entry_get_db(0)->m_p_entry_info, nullptr);
    root.make_dir("/nand2");
    EXPECT_EQ(DB_entry_init(3, 0), 0);
    EXPECT_EQ(DB_info_print_db(1), -2);

    ASSERT_EQ(file_db_fill(0, {"/nand2/Podcasts/a.mp3", "/nand2/MUSIC/b.mp3"}), 0);
    const int music = DB_info_get_db_index_by_filepath("/nand2/MUSIC");
    EXPECT_EQ(DB_check_reserved_folder(), music);
    EXPECT_EQ(DB_info_is_reserved_folder(music), 1);
    EXPECT_EQ(captured_stdout(DB_print_reserved_folder), "DB_reserved_folder_index[0] : " + std::to_string(music) + "\n");

    cpdb_index_list list{};
    ASSERT_EQ(cpdb_entry_create_new(&list, 4), 0);
    for (int v : {5, 6, 7})
        list.array[list.count++] = v;
    // The 0 is a position and not a value: from 5, 6, 7 it removes the 5 and moves the 6 to the
    // front.
    EXPECT_EQ(cpdb_entry_delete_index(&list, 0), 0);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.array[0], 6);
    cpdb_entry_destroy(&list);
}
