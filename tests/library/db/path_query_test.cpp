/*
 * Checks the path helpers: conversion between device paths and the display paths shown to users,
 * name comparison without extension, splitting a path into parent and name, and folder creation.
 * The PathQuery tests need no database. The PathQueryDb tests fill storage 0 with a small tree and
 * query it for images, similarly named music and file details by db index. Output buffers belong
 * to the caller, except for the image lists, which the callee allocates and the caller frees.
 */
#include "library/db/path_query.h"

#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/track_list.h"
#include "system/base/path_size.h"
#include "tests/support/device_root.h"
#include "tools/file_db_fill.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(PathQuery, DisplayPathsBothWays)
{
    struct Case {
        int storage;
        const char* real;
        const char* display;
    };
    // Device root and display root swap as whole prefixes and the rest of the path is kept, also
    // when nothing follows the root.
    const std::vector<Case> cases = {
        {0, "/nand2/Music/a.flac", "MIRANO/Music/a.flac"},
        {1, "/sd/b/c.mp3", "SD CARD/b/c.mp3"},
        {0, "/nand2", "MIRANO"},
    };
    char buffer[KQ_PATH_BYTES];
    for (const Case& c : cases) {
        EXPECT_EQ(DB_replace_to_open_filepath(c.storage, buffer, sizeof buffer, c.real), 0);
        EXPECT_STREQ(buffer, c.display);
        EXPECT_EQ(DB_replace_to_original_filepath(buffer, sizeof buffer, c.display), 0);
        EXPECT_STREQ(buffer, c.real);
    }
    // Prefixes are compared over their own length only.
    EXPECT_EQ(DB_replace_to_original_filepath(buffer, sizeof buffer, "SD CARDx/a"), 0);
    EXPECT_STREQ(buffer, "/sdx/a");
    // An unknown root or storage number still leaves a printable text in the buffer along with the
    // -1.
    EXPECT_EQ(DB_replace_to_original_filepath(buffer, sizeof buffer, "Elsewhere/a"), -1);
    EXPECT_STREQ(buffer, "Unknown");
    EXPECT_EQ(DB_replace_to_open_filepath(2, buffer, sizeof buffer, "/nand2/a"), -1);
    EXPECT_STREQ(buffer, "Unknown");
    // The conversion may work in place.
    std::strcpy(buffer, "MIRANO/x");
    // Source and destination are the same buffer here, so the tail must be moved in a way that
    // tolerates overlap.
    EXPECT_EQ(DB_replace_to_original_filepath(buffer, sizeof buffer, buffer), 0);
    EXPECT_STREQ(buffer, "/nand2/x");
}

// An SD path of 2047 bytes grows by 4 bytes as a display path; a movie's text
// can be of any length: neither may run past the buffer.
TEST(PathQuery, DisplayPathsThatDoNotFitAreRefused)
{
    // "SD CARD" is 4 bytes longer than "/sd", so a path that just fills its own buffer becomes
    // 2051 bytes and cannot fit in 2048 with its terminator.
    const std::string sd_path = "/sd/" + std::string(KQ_PATH_BYTES - 1 - 4, 'a');
    ASSERT_EQ(sd_path.size(), KQ_PATH_BYTES - 1);
    // The 16 extra bytes hold 'z' as a guard: the one at index KQ_PATH_BYTES changes if a
    // conversion writes past the size it was given.
    std::vector<char> buffer(KQ_PATH_BYTES + 16, 'z');
    EXPECT_EQ(DB_replace_to_open_filepath(1, buffer.data(), KQ_PATH_BYTES, sd_path.c_str()), -1);
    // Too long gives an empty string, not a truncated path and not "Unknown", which stands for an
    // unrecognised root.
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[KQ_PATH_BYTES], 'z');
    // Four bytes shorter than the path above: 2043 bytes grow to 2047, which leaves exactly one
    // for the terminator.
    const std::string fits = "/sd/" + std::string(KQ_PATH_BYTES - 1 - 8, 'a');
    EXPECT_EQ(DB_replace_to_open_filepath(1, buffer.data(), KQ_PATH_BYTES, fits.c_str()), 0);
    EXPECT_EQ(std::strlen(buffer.data()), KQ_PATH_BYTES - 1);

    const std::string movie_text = "MIRANO/" + std::string(5000, 'm');
    EXPECT_EQ(DB_replace_to_original_filepath(buffer.data(), KQ_PATH_BYTES, movie_text.c_str()), -1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[KQ_PATH_BYTES], 'z');
    // The size includes the terminator: "/sd" needs 4 bytes, so 4 succeeds and 3 is refused.
    EXPECT_EQ(DB_replace_to_original_filepath(buffer.data(), 4, "SD CARD"), 0);
    EXPECT_STREQ(buffer.data(), "/sd");
    EXPECT_EQ(DB_replace_to_original_filepath(buffer.data(), 3, "SD CARD"), -1);
}

// Case is ignored and both names need a dot: "Track01" does not even match itself. "a.b.flac"
// equals "A.wav", so in these rows the text before the first dot decides. Two empty bases match,
// and a null name gives -2 rather than the -1 of a mismatch.
TEST(PathQuery, NamesWithoutExtension)
{
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    const std::vector<Case> cases = {
        {"Track01.flac", "track01.WAV", 0}, {"a.b.flac", "A.wav", 0}, {"Track01", "Track01.wav", -1},
        {"ab.flac", "a.flac", -1},          {"Track01", "Track01", -1}, {".flac", ".WAV", 0},
        {"x.flac", "y.flac", -1},           {nullptr, "a.wav", -2},     {"a.wav", nullptr, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DB_compare_filename_without_extension(c.a, c.b), c.want)
            << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
}

TEST(PathQuery, PathUtilities)
{
    struct Case {
        const char* path;
        int name_result;
        const char* name;
        int parent_result;
        const char* parent;
    };
    // A trailing slash is ignored, so "/Music/Live/" splits like "/Music/Live". The root is its
    // own name and has an empty parent, which still counts as success; a path without a slash
    // fails both ways.
    const std::vector<Case> cases = {
        {"/", 0, "/", 0, ""},
        {"/Music", 0, "Music", 0, "/"},
        {"/Music/Live/", 0, "Live", 0, "/Music"},
        {"/a/b/c.mp3", 0, "c.mp3", 0, "/a/b"},
        {"plain", -1, "", -1, ""},
        {"x", -1, "", -1, ""},
    };
    for (const Case& c : cases) {
        // Both calls get this one writable copy, so the parent call must leave it fit for the name
        // call that follows.
        char path[KQ_PATH_BYTES];
        char out[KQ_PATH_BYTES] = "";
        std::strcpy(path, c.path);
        EXPECT_EQ(cpentry_get_parent_sys_path(path, out), c.parent_result) << c.path;
        if (c.parent_result == 0) {
            EXPECT_STREQ(out, c.parent) << c.path;
        }
        out[0] = '\0';
        EXPECT_EQ(cpentry_get_entry_sys_name(path, out), c.name_result) << c.path;
        if (c.name_result == 0) {
            EXPECT_STREQ(out, c.name) << c.path;
        }
    }
    EXPECT_EQ(cpentry_is_dots("."), 1);
    EXPECT_EQ(cpentry_is_dots(".."), 1);
    EXPECT_EQ(cpentry_is_dots("..."), 0);
    EXPECT_EQ(cpentry_is_hidden(".a"), 1);
    // A second dot lifts the hidden rule, so "..a" is an ordinary name. The storage scan keeps
    // such names too.
    EXPECT_EQ(cpentry_is_hidden("..a"), 0);
    EXPECT_EQ(cpentry_is_hidden("a"), 0);
    // The lengths of "/nand2" and "/sd" without a trailing slash; an unknown storage gives 0 here
    // and a null path below.
    EXPECT_EQ(cpdb_entry_get_media_root_length(0), 6);
    EXPECT_EQ(cpdb_entry_get_media_root_length(1), 3);
    EXPECT_EQ(cpdb_entry_get_media_root_length(2), 0);
    EXPECT_STREQ(cpdb_entry_get_dbfile_path(0), "/nand1/DB/storage_intl0.db");
    EXPECT_STREQ(cpdb_entry_get_dbfile_path(1), "/nand1/DB/storage_extl.db");
    EXPECT_EQ(cpdb_entry_get_dbfile_path(2), nullptr);
}

TEST(PathQuery, MkdirAndExistUnderTheDeviceRoot)
{
    DeviceRoot root;
    EXPECT_EQ(cpentry_is_exist("/nand2/a/b/c"), 0);
    // Creates the missing parents as well. Repeating the call on an existing folder also returns
    // 0, but a regular file in the middle of the path makes it fail.
    EXPECT_EQ(cpentry_mkdir("/nand2/a/b/c"), 0);
    EXPECT_EQ(cpentry_is_exist("/nand2/a/b/c"), 1);
    EXPECT_EQ(cpentry_mkdir("/nand2/a/b/c"), 0);
    root.write("/nand2/file", "x");
    EXPECT_NE(cpentry_mkdir("/nand2/file/sub"), 0);
}

// Folder F holds three images, two songs and a subfolder, and Track01.FLAC shares its base name
// with track01.jpg. Folder G has music but no images, for the empty results.
class PathQueryDb : public DeviceRootTest {
protected:
    void SetUp() override
    {
        FDB_initialize();
        ASSERT_EQ(file_db_fill(0, {"/nand2/F/cover.jpg", "/nand2/F/back.png", "/nand2/F/a.mp3",
                                   "/nand2/F/Track01.FLAC", "/nand2/F/track01.jpg", "/nand2/F/Sub/", "/nand2/G/x.mp3"}),
                  0);
    }
    void TearDown() override { FDB_destroy(); }
    int index_of(const char* path) { return DB_info_get_db_index_by_filepath(path); }
};

TEST_F(PathQueryDb, ImagesOfAFolderInItsOrder)
{
    char** names = nullptr;
    // The images come back in name order, not in the order of the fill. One free releases the
    // pointer array; the names in it are not freed separately.
    ASSERT_EQ(DB_info_get_image_filename_ptr_in_folder("/nand2/F", &names), 3);
    EXPECT_STREQ(names[0], "back.png");
    EXPECT_STREQ(names[1], "cover.jpg");
    EXPECT_STREQ(names[2], "track01.jpg");
    std::free(names);

    char* slots = nullptr;
    ASSERT_EQ(DB_info_get_image_filename_in_folder("/nand2/F", &slots), 3);
    // This variant returns a single block of fixed-size slots, so image i starts at i *
    // DB_NAME_BYTES.
    EXPECT_STREQ(slots + 2 * DB_NAME_BYTES, "track01.jpg");
    std::free(slots);

    // A deleted image is left out.
    ASSERT_EQ(file_db_fill_mark_deleted("/nand2/F/cover.jpg"), 0);
    // The old pointer was just freed, so it is reset before being passed in again.
    names = nullptr;
    ASSERT_EQ(DB_info_get_image_filename_ptr_in_folder("/nand2/F", &names), 2);
    EXPECT_STREQ(names[1], "track01.jpg");
    std::free(names);

    names = nullptr;
    EXPECT_EQ(DB_info_get_image_filename_ptr_in_folder("/nand2/G", &names), 0);
    // No images is a success with count 0 and no allocation, so there is nothing to free. A
    // missing folder, a file path or a null argument gives -1 instead.
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(DB_info_get_image_filename_ptr_in_folder("/nand2/none", &names), -1);
    EXPECT_EQ(DB_info_get_image_filename_ptr_in_folder("/nand2/F/a.mp3", &names), -1);
    EXPECT_EQ(DB_info_get_image_filename_ptr_in_folder(nullptr, &names), -1);
    EXPECT_EQ(DB_info_get_image_filename_ptr_in_folder("/nand2/F", nullptr), -1);
}

TEST_F(PathQueryDb, SimilarMusicNames)
{
    // A music file only: the JPG of the same base is not music.
    EXPECT_EQ(DB_find_similar_name_music_db_index("/nand2/F", "TRACK01.wav"), index_of("/nand2/F/Track01.FLAC"));
    EXPECT_EQ(DB_find_similar_name_music_db_index("/nand2/F", "a.wav"), index_of("/nand2/F/a.mp3"));
    // The folder has cover.jpg but no music of that name. "Track01" below fails for lack of an
    // extension, as in the plain name comparison.
    EXPECT_EQ(DB_find_similar_name_music_db_index("/nand2/F", "cover.mp3"), -1);
    EXPECT_EQ(DB_find_similar_name_music_db_index("/nand2/F", "Track01"), -1);
    EXPECT_EQ(DB_find_similar_name_music_db_index("/nand2/G", "a.wav"), -1);
    EXPECT_EQ(DB_find_similar_name_music_db_index("/nand2/none", "a.wav"), -1);
    EXPECT_EQ(DB_find_similar_name_music_db_index(nullptr, "a.wav"), -1);
    ASSERT_EQ(file_db_fill_mark_deleted("/nand2/F/a.mp3"), 0);
    // Once a.mp3 is marked deleted, the search that found it above no longer does.
    EXPECT_EQ(DB_find_similar_name_music_db_index("/nand2/F", "a.wav"), -1);
}

TEST_F(PathQueryDb, FileInfoByDbIndex)
{
    const int song = index_of("/nand2/F/a.mp3");
    ASSERT_GT(song, 0);
    int out = 0;
    char path[KQ_PATH_BYTES];
    char name[DB_NAME_BYTES];
    EXPECT_EQ(DB_info_get_file_info_by_db_index(song, &out, path, name), 0);
    EXPECT_EQ(out, song);
    EXPECT_STREQ(path, "/nand2/F/a.mp3");
    EXPECT_STREQ(name, "a.mp3");
    // Each output is optional; a null pointer is skipped and the call still succeeds.
    EXPECT_EQ(DB_info_get_file_info_by_db_index(song, nullptr, nullptr, nullptr), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(DB_info_get_file_info_by_db_index(-5, &out, path, nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("**ERROR1** DB_info_get_file_info_by_db_index"),
              std::string::npos);
    // The index is stored before it is checked, so the caller gets -5 back along with the error.
    EXPECT_EQ(out, -5);

    // A virtual track has a path but no stored name.
    file_db_fill_track_lists(0, {{file_db_fill_source_info(TLIST_KIND_M3U, "/nand2/F/l.m3u"), nullptr}});
    const int list_entry = KQ_CUE_first_db_index(0) + 2;
    testing::internal::CaptureStderr();
    // The path is filled in before the name lookup fails, so it can be read even though the result
    // is -1.
    EXPECT_EQ(DB_info_get_file_info_by_db_index(list_entry, nullptr, path, name), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("**ERROR2** DB_info_get_file_info_by_db_index"),
              std::string::npos);
    EXPECT_STREQ(path, "/nand2/F/l.m3u");
    // TearDown destroys just the file database, so the track lists made here are released by the
    // test itself.
    TLIST_destroy(0, 0);
}

}  // namespace
