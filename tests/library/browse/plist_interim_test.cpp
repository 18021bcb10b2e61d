/*
 * Checks which numbers a play list made from an array of paths gives its entries: file database
 * indexes when the database holds every path, otherwise positions counted from 1. The same
 * two-item array is played before and after the database is filled, then one with a path the
 * database lacks.
 */
#include "library/browse/plist.h"

#include "library/db/file_db.h"
#include "tests/support/device_root.h"
#include "tools/file_db_fill.h"

#include <gtest/gtest.h>

namespace {

class PlayListOfFilesTest : public DeviceRootTest {
protected:
    void TearDown() override { FDB_destroy(); }
};

int db_index_at(int position) { return list_get_db_index_from_pl_index(0, position, 0); }

}  // namespace

TEST_F(PlayListOfFilesTest, ItemsTakeFileDatabaseNumbersOnlyWhenEveryFileIsThere)
{
    plist_file_item items[] = {{"/nand2/M/b.mp3", 0, 0, -1}, {"/nand2/M/a.mp3", 0, 0, -1}};
    ASSERT_EQ(PLIST_make_media_list_of_files(items, 2), 2);
    EXPECT_EQ(db_index_at(0), 1);
    EXPECT_EQ(db_index_at(1), 2);

    ASSERT_EQ(file_db_fill(0, {"/nand2/M/a.mp3", "/nand2/M/b.mp3"}), 0);
    ASSERT_EQ(PLIST_make_media_list_of_files(items, 2), 2);
    EXPECT_EQ(db_index_at(0), DB_info_get_db_index_by_filepath("/nand2/M/b.mp3"));
    EXPECT_EQ(db_index_at(1), DB_info_get_db_index_by_filepath("/nand2/M/a.mp3"));
    char path[2048];
    ASSERT_EQ(DB_info_get_filepath(db_index_at(0), path), 0);
    EXPECT_STREQ(path, "/nand2/M/b.mp3");

    // One missing path puts the whole list back on positions, a.mp3 included.
    plist_file_item mixed[] = {{"/nand2/M/a.mp3", 0, 0, -1}, {"/nand2/M/missing.mp3", 0, 0, -1}};
    ASSERT_EQ(PLIST_make_media_list_of_files(mixed, 2), 2);
    EXPECT_EQ(db_index_at(0), 1);
    EXPECT_EQ(db_index_at(1), 2);
}
