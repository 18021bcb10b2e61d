/*
 * Exercises the record of the current play list, gTDBRESUME, and its copy on disk, resume.dat. The
 * fixture opens a database and fills it with sample songs; a test then puts a mode, a step and ids
 * into the record by hand, and the library derives the rest from them: cursors, names, the list of
 * songs. The tests follow the record through saving, reloading, rejection of damaged bytes,
 * deletion of songs and removal of the card. Because the record and gTDBDATA are globals, their
 * state carries over from one step of a test to the next.
 */
#include "library/db/tag_db.h"

#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/tag_db_fixtures.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// These offsets are the file format, since the struct's bytes are loaded as they stand. A name
// block is two 4-byte numbers and 256 name bytes, 264 in all, which gives 32, 296, 560, 824 and
// 1088. Moving or resizing a field makes existing files unreadable.
static_assert(offsetof(tdb_resume_info, cursor) == 12 && offsetof(tdb_resume_info, genre) == 32 &&
                  offsetof(tdb_resume_info, artist) == 296 && offsetof(tdb_resume_info, album) == 560 &&
                  offsetof(tdb_resume_info, song) == 824 && offsetof(tdb_resume_info, group) == 1088 &&
                  offsetof(tdb_resume_info, reserved) == 1352 && offsetof(tdb_resume_info, song_id) == 1356,
              "resume.dat's offsets");

class TagResumeTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tdb_open(), 1);
        ASSERT_EQ(tag_db_fill(sample_tag_fill()), 1);
        // The sample holds songs on the SD card too, and the expected lists below count them.
        gTDBDATA.card_present = 1;
    }
    void TearDown() override
    {
        // With dirty at 0 the close has no changed database to write out.
        gTDBDATA.dirty = 0;
        if (gTDB != nullptr)
            tdb_close();
    }
    // Playing song `audio` of the list of genre, artist and album (ids, -1 'all').
    static void play_from(int mode, int step, int genre, int artist, int album, int audio)
    {
        // Clearing first leaves version, cursors, names, group and song_id at zero, so a value
        // found there later was put there by the library. Tests that need a group must set it
        // after this call.
        std::memset(&gTDBRESUME, 0, sizeof gTDBRESUME);
        gTDBRESUME.mode = mode;
        gTDBRESUME.step = step;
        gTDBRESUME.genre.id = genre;
        gTDBRESUME.artist.id = artist;
        gTDBRESUME.album.id = album;
        gTDBRESUME.song.id = audio;
    }
    std::string resume() const { return root.host("/nand2/System/.TAGDB/resume.dat"); }
};

}  // namespace

// Python unpacks the file by plain offsets, so the check does not lean on the C++ struct that
// wrote it.
TEST_F(TagResumeTest, RecordIsWrittenOncePerOpenAtItsOffsetsAsPythonReadsThem)
{
    ASSERT_TRUE(tool_exists("python3"));
    play_from(TDB_MODE_GENRE, 4, 1, 1, 1, 2);
    // Two different values in separate slots show a shifted or swapped cursor, which zeros would
    // hide.
    gTDBRESUME.cursor[1] = 3;
    gTDBRESUME.cursor[4] = 7;
    std::strcpy(gTDBRESUME.genre.name, "Rock");
    std::strcpy(gTDBRESUME.artist.name, "ärger");
    std::strcpy(gTDBRESUME.album.name, "Alpha");
    std::strcpy(gTDBRESUME.song.name, "apple");
    gTDBRESUME.group = {5, 2, "road"};
    gTDBRESUME.song_id = 44;
    ASSERT_EQ(tdb_playlist_save_to_file(), 1);
    // In the script, i reads a little-endian 32-bit number at an offset, and n reads a name that
    // starts 8 bytes into its block and ends at the first NUL.
    const ToolResult py = run_tool(
        {"python3", "-c",
         "import struct,sys\n"
         "b=open(sys.argv[1],'rb').read()\n"
         "i=lambda o: struct.unpack_from('<i',b,o)[0]\n"
         "n=lambda o: b[o+8:o+264].split(b'\\0')[0].decode()\n"
         "print(len(b),i(0),i(4),i(8),list(struct.unpack_from('<5i',b,12)),i(32),i(36),n(32),n(296),n(560),n(824),"
         "i(1088),i(1092),n(1088),i(1352),i(1356),b[1360:]==bytes(256))",
         resume()});
    ASSERT_EQ(py.status, 0) << py.err;
    // The size is 1360 + 256 = 1616. Version 9 comes from the save, as play_from left that field
    // at 0. In a block the index precedes the id, hence "0 1" for genre.
    EXPECT_EQ(py.out, "1616 9 5 4 [0, 3, 0, 0, 7] 0 1 Rock ärger Alpha apple 5 2 road 0 44 True\n");
    // Once per open: a later change is not written until the next open.
    gTDBRESUME.cursor[1] = 9;
    EXPECT_EQ(tdb_playlist_save_to_file(), 1);
    // cursor[1] sits at 12 + 4 * 1 = 16, and still holds 3 although the save answered 1.
    EXPECT_EQ(read_file(resume()).substr(16, 4), std::string("\3\0\0\0", 4));
    tdb_close();
    ASSERT_EQ(tdb_open(), 1);
    EXPECT_EQ(tdb_playlist_is_created(), 1);
    // The reopened record comes from the file, so the 9 that existed only in memory is gone.
    EXPECT_EQ(gTDBRESUME.cursor[1], 3);
    EXPECT_STREQ(gTDBRESUME.artist.name, "ärger");
}

TEST_F(TagResumeTest, FailedWriteKeepsTheLastRecordAndIsTriedAgain)
{
    play_from(TDB_MODE_ALL_TRACKS, 1, -1, -1, -1, 2);
    ASSERT_EQ(tdb_playlist_save_to_file(), 1);
    const std::string first = read_file(resume());
    // A save writes once per open, so a second write needs a new open.
    tdb_close();
    ASSERT_EQ(tdb_open(), 1);
    gTDBRESUME.cursor[1] = 6;
    // A directory under the temporary file's name makes the write fail before resume.dat is
    // touched.
    root.make_dir("/nand2/System/.TAGDB/resume.dat.new");
    EXPECT_EQ(tdb_playlist_save_to_file(), -1);
    EXPECT_EQ(read_file(resume()), first);
    ::rmdir(root.host("/nand2/System/.TAGDB/resume.dat.new").c_str());
    // The failed attempt did not use up this open's one write.
    EXPECT_EQ(tdb_playlist_save_to_file(), 1);
    EXPECT_EQ(read_file(resume()).substr(16, 4), std::string("\6\0\0\0", 4));
}

TEST_F(TagResumeTest, DamagedFilesAreRejectedWithOneLine)
{
    tdb_resume_info good{};
    good.version = 9;
    good.mode = TDB_MODE_GENRE;
    good.step = 3;
    const std::string good_bytes(reinterpret_cast<const char*>(&good), sizeof good);
    // Copies the good record and changes just these three fields, so a rejection can be traced to
    // one of them.
    auto with = [&](int mode, int step, int version = 9) {
        tdb_resume_info r = good;
        r.mode = mode;
        r.step = step;
        r.version = version;
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    };
    // A step is an index into the five cursors, so it has to lie within 0 to 4, and it must also
    // suit its mode: mode 1 is accepted at step 2, where the songs are, but not at step 1, where
    // the groups are.
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"good", good_bytes, 1},
        {"no play list", with(0, 0), 1},
        {"a favourite group's songs", with(1, 2), 1},
        {"genre, artist, album, songs", with(5, 4), 1},
        {"recently added", with(8, 1), 1},
        {"1615 bytes", good_bytes.substr(0, 1615), -1},
        {"1617 bytes", good_bytes + "x", -1},
        {"version 8", with(5, 3, 8), -1},
        {"a step past the cursors", with(5, 7), -1},
        {"a negative step", with(2, -1), -1},
        {"the playing list's mode", with(6, 1), -1},
        {"a list of groups, not songs", with(1, 1), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(resume(), c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tdb_playlist_load_from_file(), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        // A rejected file is deleted, so the same damage is not met again at the next load.
        EXPECT_EQ(access(resume().c_str(), F_OK) == 0, c.result == 1);
        EXPECT_EQ(err.empty(), c.result == 1) << err;
        if (c.result != 1) {
            EXPECT_NE(err.find("resume.dat"), std::string::npos);
            EXPECT_EQ(tdb_playlist_is_created(), 0);
            // Rejection also wipes the record in memory, which earlier accepted cases had filled.
            EXPECT_EQ(gTDBRESUME.version, 0);
        }
    }
    // A name without its NUL ends at byte 255.
    tdb_resume_info r = good;
    // Fills all 256 bytes, leaving no terminator; the load has to put one in the last byte, or
    // strlen would run on into the song block.
    std::memset(r.album.name, 'n', sizeof r.album.name);
    write_file(resume(), std::string(reinterpret_cast<const char*>(&r), sizeof r));
    EXPECT_EQ(tdb_playlist_load_from_file(), 1);
    EXPECT_EQ(std::strlen(gTDBRESUME.album.name), 255u);
    EXPECT_EQ(tdb_playlist_load_from_file(), 1);
    ::unlink(resume().c_str());
    // A missing file answers 0, distinct from the -1 of a damaged one.
    EXPECT_EQ(tdb_playlist_load_from_file(), 0);
}

// tdb_playlist_reset_index works from the ids: it looks up the rows again and rewrites indexes,
// cursors and names.
TEST_F(TagResumeTest, RefreshFollowsTheSongAndClearsAGoneOne)
{
    // All tracks: "Zebra" (audio 1) is last of 11 in title order.
    play_from(TDB_MODE_ALL_TRACKS, 1, -1, -1, -1, 1);
    ASSERT_EQ(tdb_playlist_reset_index(), 1);
    EXPECT_EQ(gTDBRESUME.cursor[1], 8);
    EXPECT_STREQ(gTDBRESUME.song.name, "Zebra");
    // Slots beyond the step are set to -1, so a stale position cannot be taken for a real one.
    EXPECT_EQ(gTDBRESUME.cursor[2], -1);
    // Two songs before it deleted: its cursor follows (the deletion refreshes it).
    const int before[] = {2, 11};  // apple, cherry
    ASSERT_EQ(tdb_list_delete_audio_id_list(2, before), 1);
    // Both deleted titles sort before the song, so 8 becomes 8 - 2 = 6.
    EXPECT_EQ(gTDBRESUME.cursor[1], 6);

    // Genre -> 'all' artists -> a track.
    play_from(TDB_MODE_GENRE, 3, 1, -1, -1, 7);  // genre Rock, "Mango"
    ASSERT_EQ(tdb_playlist_reset_index(), 1);
    EXPECT_EQ(gTDBRESUME.genre.index, tdb_get_genre_index_by_id(1));
    // The genre list has no 'all' row in front, so its cursor equals the index with no offset.
    EXPECT_EQ(gTDBRESUME.cursor[1], gTDBRESUME.genre.index);
    EXPECT_EQ(gTDBRESUME.artist.id, -1);
    // The id -1 selects the 'all' row, which is row 0 of the artist list.
    EXPECT_EQ(gTDBRESUME.cursor[2], 0);
    EXPECT_EQ(gTDBRESUME.cursor[3], tdb_get_audio_index_by_id(1, -1, -1, 7));
    EXPECT_EQ(gTDBRESUME.cursor[4], -1);
    EXPECT_STREQ(gTDBRESUME.artist.name, tdb_get_string(2));

    // Artist -> album -> track: the album row is after the 'all' row.
    play_from(TDB_MODE_ARTIST, 3, -1, 1, 1, 3);
    ASSERT_EQ(tdb_playlist_reset_index(), 1);
    EXPECT_EQ(gTDBRESUME.cursor[2], tdb_get_album_index_by_id(-1, 1, 1) + 1);
    EXPECT_EQ(gTDBRESUME.cursor[3], tdb_get_audio_index_by_id(-1, 1, 1, 3));
    EXPECT_STREQ(gTDBRESUME.album.name, "Alpha");

    // The playing song's file deleted: the record and resume.dat go.
    ASSERT_EQ(tdb_playlist_save_to_file(), 1);
    const int playing[] = {3};
    ASSERT_EQ(tdb_list_delete_audio_id_list(1, playing), 1);
    EXPECT_EQ(tdb_playlist_is_created(), 0);
    EXPECT_NE(access(resume().c_str(), F_OK), 0);
    // With no play list left, a refresh has nothing to do and answers 0.
    EXPECT_EQ(tdb_playlist_reset_index(), 0);
}

// Every name here is longer than the 255 bytes and NUL that a block can hold, so an unbounded copy
// would spill into the next block.
TEST_F(TagResumeTest, LongTagNamesAreCutTo255Bytes)
{
    tag_fill long_names;
    tag_fill_song s;
    s.file_name = "x.mp3";
    s.genre = std::string(500, 'g');
    s.artist = std::string(512, 'a');
    s.album = std::string(300, 'l');
    s.title = std::string(400, 't');
    long_names.songs = {s};
    // The sample is dropped first, so that the one new song and its genre, artist and album get id
    // 1.
    ASSERT_EQ(tdb_db_drop_schema(TDB_SCHEMA_DATA | TDB_SCHEMA_LIST), 0);
    ASSERT_EQ(tdb_db_create_schema(TDB_SCHEMA_DATA), 1);
    ASSERT_EQ(tag_db_fill(long_names), 1);
    play_from(TDB_MODE_GENRE, 4, 1, 1, 1, 1);
    ASSERT_EQ(tdb_playlist_reset_index(), 1);
    for (const tdb_info_block* b : {&gTDBRESUME.genre, &gTDBRESUME.artist, &gTDBRESUME.album, &gTDBRESUME.song})
        EXPECT_EQ(std::strlen(b->name), 255u);
    EXPECT_EQ(gTDBRESUME.song_id, 0);  // the block after them is untouched
}

TEST_F(TagResumeTest, SongsOfThePlayListAndMovingItsPosition)
{
    int count = 0;
    int* list = nullptr;
    // No play list exists yet, which has its own code, -11; a null output pointer gives -10.
    EXPECT_EQ(tdb_playlist_get_file_db_id_list(&count, &list), -11);
    // Album "Alpha" of artist ärger: disc 1 tracks 1, 2, 3 (SD), then disc 2.
    play_from(TDB_MODE_ARTIST, 3, -1, 1, 1, 1);
    EXPECT_EQ(tdb_playlist_get_file_db_id_list(nullptr, &list), -10);
    EXPECT_EQ(tdb_list_get_file_db_id_list(&count, nullptr), -10);
    ASSERT_EQ(tdb_list_get_file_db_id_list(&count, &list), 1);
    ASSERT_EQ(count, 4);
    // These are file ids, not audio ids. In the sample a file id is the audio id plus 1, so
    // position 2, file 8, is audio 7.
    EXPECT_EQ(std::vector<int>(list, list + count), (std::vector<int>{2, 3, 8, 4}));
    // The list is allocated for the caller, who must free it.
    std::free(list);
    EXPECT_EQ(tdb_playlist_set_cur_index(2), 1);
    EXPECT_EQ(gTDBRESUME.song.id, 7);
    EXPECT_EQ(gTDBRESUME.cursor[3], 2);
    // Position 4 equals the count and answers 0, a negative one answers -1, and neither moves the
    // cursor.
    EXPECT_EQ(tdb_playlist_set_cur_index(4), 0);
    EXPECT_EQ(tdb_playlist_set_cur_index(-1), -1);
    EXPECT_EQ(gTDBRESUME.cursor[3], 2);

    gTDBDATA.browse.mode = TDB_MODE_ARTIST;
    gTDBDATA.browse.step = 3;
    gTDBDATA.browse.genre.id = -1;
    gTDBDATA.browse.artist.id = 1;
    gTDBDATA.browse.album.id = 1;
    // The browsed list counts as the play list when mode, step and ids agree; a different album
    // alone breaks the match.
    EXPECT_EQ(tdb_list_is_playlist(), 1);
    gTDBDATA.browse.album.id = 2;
    EXPECT_EQ(tdb_list_is_playlist(), 0);
    EXPECT_EQ(tdb_playlist_get_favorite_group_id(), -1);
    play_from(TDB_MODE_FAVORITE, 2, 0, 0, 0, 0);
    gTDBRESUME.group.id = 2;
    EXPECT_EQ(tdb_playlist_get_favorite_group_id(), 2);
    EXPECT_EQ(tdb_playlist_get_mode(), TDB_MODE_FAVORITE);
    tdb_playlist_clear();
    EXPECT_EQ(tdb_playlist_is_created(), 0);
}

TEST_F(TagResumeTest, FavouriteAndRecentlyAddedPlayListsListTheirSongs)
{
    // Group "road": songs 1 and 5 of the sample (audio 2 and 6, file ids 3 and 7).
    play_from(TDB_MODE_FAVORITE, 2, 0, 0, 0, 0);
    gTDBRESUME.group.id = 2;
    int count = 0;
    int* list = nullptr;
    ASSERT_EQ(tdb_playlist_get_file_db_id_list(&count, &list), 1);
    EXPECT_EQ(std::vector<int>(list, list + count), (std::vector<int>{3, 7}));
    std::free(list);
    ASSERT_EQ(tdb_playlist_set_cur_index(1), 1);
    int second = 0;
    ASSERT_EQ(tdb_favorite_get_song_id_by_index(2, 1, &second), 1);
    // In a favourites list the position is tied to the favourite entry's own song_id, not just to
    // the audio id.
    EXPECT_EQ(gTDBRESUME.song_id, second);
    EXPECT_EQ(gTDBRESUME.cursor[2], 1);
    EXPECT_EQ(tdb_playlist_set_cur_index(2), 0);
    EXPECT_EQ(tdb_playlist_reset_index(), 1);
    EXPECT_EQ(gTDBRESUME.cursor[2], 1);

    // Every song was added today: newest id first.
    gTDBDATA.list_rebuild = 0;
    ASSERT_EQ(tdb_list_prepare(1), 1);
    play_from(TDB_MODE_RECENTLY_ADDED, 1, 0, 0, 0, 5);
    ASSERT_EQ(tdb_playlist_get_file_db_id_list(&count, &list), 1);
    EXPECT_EQ(std::vector<int>(list, list + count), (std::vector<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
    std::free(list);
    ASSERT_EQ(tdb_playlist_reset_index(), 1);
    // Audio 5 is file 6; counting down from 12, it stands at 12 - 6 = 6.
    EXPECT_EQ(gTDBRESUME.cursor[1], 6);
    ASSERT_EQ(tdb_playlist_set_cur_index(0), 1);
    EXPECT_EQ(gTDBRESUME.song.id, 11);
    // Past the end answers -1 in this mode, where the album and group lists answered 0.
    EXPECT_EQ(tdb_playlist_set_cur_index(11), -1);
    // The song leaves the list with the card: its position is -1.
    ASSERT_EQ(tdb_remove_sd_card(), 1);
    EXPECT_EQ(gTDBRESUME.cursor[1], -1);
}
