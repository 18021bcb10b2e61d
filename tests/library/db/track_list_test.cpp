/*
 * Fills a file database and its track lists with cue sheets, SACD discs and an M3U list, then
 * queries them by db_index. The fixture prepares storage 0, and a test runs the fill helper before
 * it asks anything. Sheets and discs end up as one flat run of entries, a list ahead of its
 * tracks, numbered upwards from 210006 on storage 0. Further tests save the list sources and load
 * them back, damage that file, delete sources, and compare play windows with sox. The library
 * holds its state in global arrays indexed by storage, so teardown has to empty them for the next
 * test.
 */
#include "library/db/track_list.h"

#include "library/db/cue_sheet.h"
#include "library/db/file_db.h"
#include "library/metadata/mdp_sacd.h"
#include "tests/support/byte_builders.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/cue_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Builds a disc in zeroed C memory, so fields not set here, such as the genre, read as empty.
// Track i starts at minute i, second 2, millisecond 5: track 0 at 2005 ms and track 1 at 62005 ms.
// The tests hand the result to the fill helper and never free it themselves.
mdp_sacd_iso_metadata* sacd_disc(int frame_format, int channels, int tracks)
{
    auto* disc = static_cast<mdp_sacd_iso_metadata*>(std::calloc(1, sizeof(mdp_sacd_iso_metadata)));
    std::strcpy(disc->disc_title, "SACD Title");
    std::strcpy(disc->disc_artist, "SACD Artist");
    disc->frame_format = frame_format;
    disc->channel_count = channels;
    disc->track_count = tracks;
    disc->tracks = static_cast<mdp_sacd_track*>(std::calloc(tracks, sizeof(mdp_sacd_track)));
    for (int i = 0; i < tracks; i++) {
        std::snprintf(disc->tracks[i].title, sizeof disc->tracks[i].title, "Area track %d", i + 1);
        disc->tracks[i].start_minutes = i;
        disc->tracks[i].start_seconds = 2;
        disc->tracks[i].start_milliseconds = 5;
        // The last track gets duration 0, which the play window test expects to come back as an
        // end of -1, meaning open-ended.
        disc->tracks[i].duration_seconds = i == tracks - 1 ? 0 : 30;
    }
    return disc;
}

// Each track covers a different case: track 1 has a quoted title, track 2 has none and shares
// a.wav, and track 3 has an unquoted title and sits in a second file named by an absolute path.
// Tests depend on these differences for the title fallback and for joining paths with the folder.
const char* const kSheet =
    "TITLE \"Album\"\nPERFORMER Band\n"
    "FILE \"a.wav\" WAVE\n"
    "TRACK 01 AUDIO\n  TITLE \"One\"\n  INDEX 01 00:00:00\n"
    "TRACK 02 AUDIO\n  INDEX 01 00:01:00\n"
    "FILE \"/nand2/other/b.wav\" WAVE\n"
    "TRACK 03 AUDIO\n  TITLE Three\n  INDEX 01 00:00:01\n";

// Turns a query's status and output buffer into one comparable string. A nonzero status becomes
// "(none)" and the buffer, which is not initialised, is then left unread. The buffer has the path
// size because path queries share this helper with the shorter texts.
std::string text_of(int (*query)(int, char*), int db_index)
{
    char buffer[TLIST_PATH_BYTES];
    if (query(db_index, buffer) != 0)
        return "(none)";
    return buffer;
}

class TrackListTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // The list source file is saved in this directory, so it has to exist before a test calls
        // TLIST_save_file_info.
        root.make_dir("/nand1/DB");
        FDB_initialize();
        // The audio files are registered as well as the lists, because a track counts as missing
        // when its file is not in the file database. Nothing is created on disk here; entries are
        // enough for the queries.
        ASSERT_EQ(file_db_fill(0, {"/nand2/Music/a.wav", "/nand2/Music/album.cue", "/nand2/Music/disc.iso",
                                   "/nand2/Music/list.m3u", "/nand2/other/b.wav", "/nand2/Music/x.jpg"}),
                  0);
    }
    void TearDown() override
    {
        // The lists go first and the file database after them, the reverse of the order in which
        // they were set up.
        TLIST_destroy_all(0);
        FDB_destroy();
    }

    // Sources: a cue sheet of three tracks, a DST disc image of two, an M3U list without tracks.
    void fill_three_sources()
    {
        // A null parse result stands for a list that could not be read: it still gets a list
        // entry, but no tracks and the state TLIST_STATE_UNREADABLE.
        std::vector<file_db_fill_source> sources = {
            {file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/Music/album.cue"), cue_parse_string(kSheet)},
            {file_db_fill_source_info(TLIST_KIND_SACD, "/nand2/Music/disc.iso", 1), sacd_disc(0, 2, 2)},
            {file_db_fill_source_info(TLIST_KIND_M3U, "/nand2/Music/list.m3u"), nullptr},
        };
        // The fill returns the entry count: three lists, two reserved entries at the front, three
        // cue tracks and two disc tracks, 10 in all.
        ASSERT_EQ(file_db_fill_track_lists(0, sources), 3 + 2 + 3 + 2);
    }
};

}  // namespace

TEST_F(TrackListTest, EntriesAreNumberedFromTwoWithEachListBeforeItsTracks)
{
    fill_three_sources();
    EXPECT_EQ(KQ_CUE_info_get_total_cue_cnt(0), 3);
    EXPECT_EQ(KQ_CUE_is_cue_file_exist(), 1);
    // The storage's numbers begin at 210006 and entries 0 and 1 are reserved, so the first list is
    // 210006 + 2. Its three tracks take 210009 to 210011, which puts the disc at 210012 and the
    // M3U list, after two disc tracks, at 210015.
    EXPECT_EQ(KQ_CUE_info_get_parent_db_index_from_cue_file_index(0, 0), 210008);
    EXPECT_EQ(KQ_CUE_info_get_start_track_db_index_from_cue_file_index(0, 0), 210009);
    EXPECT_EQ(KQ_CUE_info_get_parent_db_index_from_cue_file_index(0, 1), 210012);
    EXPECT_EQ(KQ_CUE_info_get_parent_db_index_from_cue_file_index(0, 2), 210015);
    // Without tracks: one below the storage's first virtual db_index.
    EXPECT_EQ(KQ_CUE_info_get_start_track_db_index_from_cue_file_index(0, 2), 210005);
    EXPECT_EQ(KQ_CUE_info_get_tlist_state_from_tlist_trackdb_index(0, 2), TLIST_STATE_UNREADABLE);
    EXPECT_EQ(KQ_CUE_info_get_tentry_cnt(0, 0), 3);
    // Only indexes 0 to 2 name a list, so 3 is refused with -1 and cannot be confused with a list
    // of zero tracks.
    EXPECT_EQ(KQ_CUE_info_get_tentry_cnt(0, 3), -1);

    // For a list, ui_index is its position among the lists and the parent is 0. For a track,
    // ui_index is its zero-based position inside its own list: 210014 is the disc's second track,
    // hence 1.
    struct Case {
        int db_index;
        int is_tentry, source, type, ui_index, parent;
    } cases[] = {
        {210008, 0, 0, 0, 0, 0},       {210009, 1, 0, 0, 0, 210008},  {210011, 1, 0, 0, 2, 210008},
        {210012, 0, 1, 1, 1, 0},       {210014, 1, 1, 1, 1, 210012},  {210015, 0, 2, 2, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db_index);
        EXPECT_EQ(KQ_CUE_info_get_is_tentry(c.db_index), c.is_tentry);
        EXPECT_EQ(KQ_CUE_info_get_cue_file_index_from_db_index(c.db_index), c.source);
        EXPECT_EQ(KQ_CUE_info_get_tlist_type(c.db_index), c.type);
        EXPECT_EQ(KQ_CUE_info_get_ui_index_from_db_index(c.db_index), c.ui_index);
        EXPECT_EQ(KQ_CUE_info_get_parent_db_index_from_child(c.db_index), c.parent);
        EXPECT_EQ(DB_info_get_parent_dir_index(c.db_index), c.parent);
    }
    EXPECT_EQ(KQ_CUE_info_get_is_tentry(210016), 0);  // past the entries
    // An ordinary file index gives -1, unlike an unused number in the virtual range, which gives
    // 0.
    EXPECT_EQ(KQ_CUE_info_get_is_tentry(100), -1);
    // The failure value 0 is also the index of the first list, so only the log line tells the two
    // apart. The number it prints is relative to the storage: 210020 - 210006 = 14.
    std::string log = captured_stdout([] { EXPECT_EQ(KQ_CUE_info_get_cue_file_index_from_db_index(210020), 0); });
    EXPECT_EQ(log.rfind("***ERROR*** [KQ_CUE_info_get_cue_file_index_from_db_index](", 0), 0u) << log;
    EXPECT_NE(log.find(") - invalid db_ori_index: 14\n"), std::string::npos) << log;

    EXPECT_EQ(KQ_CUE_get_cuedb_index_by_fdb_index(DB_info_get_db_index_by_filepath("/nand2/Music/disc.iso")), 210012);
    EXPECT_EQ(KQ_CUE_get_cuedb_index_by_fdb_index(3), -1);
    EXPECT_EQ(KQ_CUE_info_get_cuedb_index_from_cue_filepath("/nand2/Music/list.m3u"), 210015);
    // An unknown path gives 0, which is no list's db_index, while a null path gives -1.
    EXPECT_EQ(KQ_CUE_info_get_cuedb_index_from_cue_filepath("/nand2/Music/none.m3u"), 0);
    EXPECT_EQ(KQ_CUE_info_get_cuedb_index_from_cue_filepath(nullptr), -1);

    // The SD card's entries start at 350012.
    ASSERT_EQ(file_db_fill(1, {"/sd/s.cue", "/sd/a.wav"}), 0);
    std::vector<file_db_fill_source> sd = {{file_db_fill_source_info(TLIST_KIND_CUE, "/sd/s.cue"), cue_parse_string(kSheet)}};
    // Two reserved entries, one list and three tracks make 6.
    ASSERT_EQ(file_db_fill_track_lists(1, sd), 6);
    EXPECT_EQ(KQ_CUE_info_get_parent_db_index_from_cue_file_index(1, 0), 350012);
    // List positions run on across storages: the three lists of storage 0 hold 0 to 2, so the
    // card's first list is 3. Track positions start again at 0 in each list, so 350014, the second
    // track, is 1.
    EXPECT_EQ(KQ_CUE_info_get_ui_index_from_db_index(350012), 3);
    EXPECT_EQ(KQ_CUE_info_get_ui_index_from_db_index(350014), 1);
    EXPECT_EQ(text_of(KQ_CUE_info_get_tentry_filepath, 350013), "/sd/a.wav");
}

TEST_F(TrackListTest, TextsPathsAndFallbacks)
{
    fill_three_sources();
    using Query = int (*)(int, char*);
    // List queries also accept a track and answer for its parent, as 210009 does for the artist. A
    // list without a title shows its file name. A track shows its number and title, or only the
    // file name when it has no title. Disc tracks take the disc's artist and the image's path.
    // DB_info_get_filepath takes both lists and tracks, whereas the tentry query refuses a list.
    struct Case {
        Query query;
        int db_index;
        std::string text;
    } cases[] = {
        {KQ_CUE_info_get_tlist_filepath, 210008, "/nand2/Music/album.cue"},
        {KQ_CUE_info_get_tlist_filename, 210008, "album"},
        {KQ_CUE_info_get_tlist_title, 210008, "Album"},
        {KQ_CUE_info_get_tlist_artist, 210009, "Band"},
        {KQ_CUE_info_get_tlist_genre, 210008, "(none)"},
        {KQ_CUE_info_get_tlist_list_string, 210008, "Album"},
        {KQ_CUE_info_get_tlist_title, 210012, "SACD Title"},
        {KQ_CUE_info_get_tlist_genre, 210012, "(none)"},
        {KQ_CUE_info_get_tlist_list_string, 210015, "list"},
        {KQ_CUE_info_get_tlist_title, 210015, "(none)"},
        {KQ_CUE_info_get_tlist_filepath, 3, "(none)"},
        {KQ_CUE_info_get_tentry_title, 210009, "One"},
        {KQ_CUE_info_get_tentry_title, 210010, "(none)"},
        {KQ_CUE_info_get_tentry_list_string, 210009, "01-One"},
        {KQ_CUE_info_get_tentry_list_string, 210010, "a"},
        {KQ_CUE_info_get_tentry_list_string, 210011, "03-Three"},
        {KQ_CUE_info_get_tentry_filepath, 210009, "/nand2/Music/a.wav"},
        {KQ_CUE_info_get_tentry_filepath, 210011, "/nand2/other/b.wav"},
        {KQ_CUE_info_get_tentry_filename, 210011, "b"},
        {KQ_CUE_info_get_tentry_title, 210013, "Area track 1"},
        {KQ_CUE_info_get_tentry_artist, 210014, "SACD Artist"},
        {KQ_CUE_info_get_tentry_filepath, 210014, "/nand2/Music/disc.iso"},
        {KQ_CUE_info_get_tentry_filepath, 210008, "(none)"},
        {DB_info_get_filepath, 210010, "/nand2/Music/a.wav"},
        {DB_info_get_filepath, 210012, "/nand2/Music/disc.iso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.db_index) + " " + c.text);
        // The capture collects what the queries print, so the test output stays readable; its text
        // is not compared here.
        captured_stdout([&] { EXPECT_EQ(text_of(c.query, c.db_index), c.text); });
    }
    EXPECT_EQ(KQ_CUE_info_get_tentry_trackdb_index(210011), 2);
    EXPECT_EQ(KQ_CUE_info_get_track_file_not_exist(210009), 0);
    // The play error flag belongs to a track. The file database's getter sees the same flag
    // through the virtual number, and a list entry is refused with -1.
    EXPECT_EQ(KQ_CUE_info_set_is_play_error(210010, 1), 1);
    EXPECT_EQ(DB_info_get_is_play_error(210010), 1);
    EXPECT_EQ(KQ_CUE_info_get_is_play_error(210008), -1);

    // The name is what follows the last slash or backslash, cut at its last dot, so "b.c.wav"
    // gives "b.c". It is an error if nothing remains, as with ".hidden", whose only dot comes
    // first, or a path ending in a slash.
    struct NameCase {
        const char* path;
        int result;
        const char* name;
    } names[] = {{"/a/b.c.wav", 0, "b.c"}, {"C:\\x\\y.flac", 0, "y"}, {"/a/noext", 0, "noext"},
                 {"/a/.hidden", -1, ""},   {"/a/.a.b", 0, ".a"},        {"/a/", -1, ""}, {"", -1, ""}};
    for (const NameCase& c : names) {
        char out[TLIST_TEXT_BYTES] = "";
        EXPECT_EQ(KQ_CUE_get_filename_from_filepath(out, out, c.path), c.result) << c.path;
        if (c.result == 0) {
            EXPECT_STREQ(out, c.name) << c.path;
        }
    }
    char out[TLIST_TEXT_BYTES];
    // With a null first argument the same path is accepted, and the second buffer receives the
    // name with its leading dot.
    EXPECT_EQ(KQ_CUE_get_filename_from_filepath(nullptr, out, "/a/.hidden"), 0);
    EXPECT_STREQ(out, ".hidden");
}

TEST_F(TrackListTest, TextsAreCutTo511BytesAndJoinsThatDoNotFitAreRefused)
{
    std::string title(700, 't');
    std::string sheet = "FILE \"" + std::string(1000, 'f') + ".wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"" + title +
                        "\"\nINDEX 01 0\n";
    cue_file_info info = file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/Music/album.cue");
    std::string deep = "/nand2/" + std::string(1100, 'd');
    // The folder is replaced after the source info is built, so that it is 7 + 1100 = 1107 bytes
    // long and joining it with the sheet's file name has to fail.
    std::snprintf(info.folder, sizeof info.folder, "%s", deep.c_str());
    ASSERT_EQ(file_db_fill_track_lists(0, {{info, cue_parse_string(sheet.c_str())}}), 4);
    EXPECT_EQ(text_of(KQ_CUE_info_get_tentry_title, 210009), std::string(511, 't'));
    // The limit applies to the finished string, so the three bytes of "01-" leave room for 508 of
    // the title's characters.
    EXPECT_EQ(text_of(KQ_CUE_info_get_tentry_list_string, 210009), "01-" + std::string(508, 't'));
    // 1107 + 1 + 1004 bytes do not fit a path: no path, and the track is missing.
    EXPECT_EQ(text_of(KQ_CUE_info_get_tentry_filepath, 210009), "(none)");
    EXPECT_EQ(KQ_CUE_info_get_track_file_not_exist(210009), 1);
    char dst[TLIST_PATH_BYTES];
    // The buffer must hold folder, slash, name and NUL. 2046 + 1 + 1 fills 2048 bytes and leaves
    // no room for the NUL; 2045 + 1 + 1 + 1 fits exactly.
    EXPECT_EQ(KQ_CUE_get_file_path(dst, std::string(2046, 'x').c_str(), "a"), -1);
    EXPECT_EQ(KQ_CUE_get_file_path(dst, std::string(2045, 'x').c_str(), "a"), 0);
    // An absolute name is used as it stands and the folder plays no part.
    EXPECT_EQ(KQ_CUE_get_file_path(dst, "/ignored", "/abs/a.wav"), 0);
    EXPECT_STREQ(dst, "/abs/a.wav");
}

TEST_F(TrackListTest, PlayWindowsInMillisecondsWithoutOverflow)
{
    // A bare INDEX number counts frames, 75 to the second, so a frame is 1000 / 75 ms, rounded
    // down. The 3000000 case matters because multiplying it by 1000 gives 3000000000, more than a
    // signed 32-bit value holds, although the result of 40000000 ms fits. 161061273 is refused
    // because its end, one second after 2147483640, passes 2147483647.
    struct Case {
        const char* what;
        std::string index1;  // of the first track, the second at +75 frames
        int result;
        long long start, end;
    } cases[] = {
        {"frame 0", "0", 1, 0, 1000},
        {"one frame is 13 ms", "1", 1, 13, 1013},
        {"beyond 7 h 57 min", "3000000", 1, 40000000, 40001000},
        {"an end of 2^31 - 7 ms", "161061198", 1, 2147482640, 2147483640},
        {"an end beyond 2^31 - 1 ms", "161061273", -1, 0, 0},
        {"a start beyond 2^31 - 1 ms", "161061274", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string sheet = "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 " + c.index1 + "\nTRACK 02 AUDIO\nINDEX 01 " +
                            std::to_string(std::stoll(c.index1) + 75) + "\n";
        // Each fill replaces the lists of the round before, so the tracks are 210009 and 210010
        // every time.
        ASSERT_EQ(file_db_fill_track_lists(
                      0, {{file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/Music/album.cue"), cue_parse_string(sheet.c_str())}}),
                  5);
        // Neither 7 is an expected result, so a call that reports success without writing its
        // outputs fails the comparison.
        unsigned int start = 7;
        int end = 7;
        EXPECT_EQ(KQ_CUE_info_get_play_info(210009, &start, &end), c.result);
        if (c.result > 0) {
            EXPECT_EQ(start, static_cast<unsigned int>(c.start));
            EXPECT_EQ(end, c.end);
        }
        // The last track plays to the end of its file.
        end = 0;
        // In the last two cases the second track's own start may lie out of range, so its end is
        // checked only when the query succeeds. The null start shows that a caller may ask for one
        // value alone.
        if (KQ_CUE_info_get_play_info(210010, nullptr, &end) > 0) {
            EXPECT_EQ(end, -1);
        }
    }

    std::vector<file_db_fill_source> discs = {
        {file_db_fill_source_info(TLIST_KIND_SACD, "/nand2/Music/disc.iso", 1), sacd_disc(0, 2, 2)},
        {file_db_fill_source_info(TLIST_KIND_SACD, "/nand2/Music/disc.iso", 1), sacd_disc(1, 6, 1)},
        {file_db_fill_source_info(TLIST_KIND_M3U, "/nand2/Music/list.m3u"),
         cue_parse_string("FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 150\n")},
    };
    // Two reserved entries, then 1 + 2, 1 + 1 and 1 + 1. The disc tracks are therefore 210009,
    // 210010 and 210012, and the M3U track is 210014.
    ASSERT_EQ(file_db_fill_track_lists(0, discs), 2 + 3 + 2 + 2);
    unsigned int start = 0;
    int end = 0;
    // The result also tells the source apart: 1 for a cue track, 3 and 2 for the two discs, 4 for
    // the M3U track. The end is start plus duration, here 2005 + 30000 = 32005.
    EXPECT_EQ(KQ_CUE_info_get_play_info(210009, &start, &end), 3);
    EXPECT_EQ(start, 2005u);
    EXPECT_EQ(end, 32005);
    EXPECT_EQ(KQ_CUE_info_get_play_info(210010, &start, &end), 3);
    EXPECT_EQ(start, 62005u);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(KQ_CUE_info_get_play_info(210012, &start, &end), 2);
    // The flag is 1 although the image itself is in the file database, so callers cannot read it
    // as a plain file check.
    EXPECT_EQ(KQ_CUE_info_get_track_file_not_exist(210012), 1);  // six channels
    EXPECT_EQ(KQ_CUE_info_get_play_info(210014, &start, &end), 4);
    EXPECT_EQ(start, 2000u);
    std::string log = captured_stdout([] { EXPECT_EQ(KQ_CUE_info_get_play_info(210008, nullptr, nullptr), -1); });
    EXPECT_NE(log.find("KQ_CUE_info_get_is_entry(IN_track_db_index) != 1"), std::string::npos);
}

TEST_F(TrackListTest, TheListSourceFileRoundTripsAndIsReadByAnIndependentReader)
{
    fill_three_sources();
    ASSERT_EQ(TLIST_save_file_info(0), 0);
    const std::string bytes = root.read("/nand1/DB/cue_file_info_intl.db");
    // The header is 17 bytes: magic 4, version 5, record size 4 and count 4. Three records of 4112
    // bytes follow, then a 4-byte trailer, 12357 bytes in all.
    ASSERT_EQ(bytes.size(), 17u + 3 * 4112 + 4);
    EXPECT_FALSE(root.exists("/nand1/DB/cue_file_info_intl.db.tmp"));

    // Python decodes the bytes from fixed offsets without using the library, so an error shared by
    // the save and load code cannot hide. The "<" formats read little-endian without padding,
    // which is why the gap after byte 4100 is skipped by hand to reach the integers at 4104.
    ToolResult peer = run_tool({"python3", "-c",
                                "import struct,sys\n"
                                "b=open(sys.argv[1],'rb').read()\n"
                                "m,=struct.unpack_from('<I',b,0); v=b[4:9]; size,n=struct.unpack_from('<Ii',b,9)\n"
                                "out=[hex(m),v.decode('ascii').rstrip('\\0'),str(size),str(n)]\n"
                                "for i in range(n):\n"
                                "  r=b[17+4112*i:17+4112*(i+1)]\n"
                                "  k,=struct.unpack_from('<i',r,0); p=r[4:2052].split(b'\\0')[0].decode()\n"
                                "  f=r[2052:4100].split(b'\\0')[0].decode(); e=r[4100]; o,s=struct.unpack_from('<ii',r,4104)\n"
                                "  out+=[str(k),p,f,str(e),str(o),str(s)]\n"
                                "t,=struct.unpack_from('<I',b,17+4112*n); out.append(hex(t))\n"
                                "print(' '.join(out))\n",
                                root.host("/nand1/DB/cue_file_info_intl.db")});
    ASSERT_EQ(peer.status, 0) << peer.err;
    EXPECT_EQ(peer.out,
              "0x13579246 1.03 4112 3 0 /nand2/Music/album.cue /nand2/Music 0 0 0 1 /nand2/Music/disc.iso "
              "/nand2/Music 1 0 0 2 /nand2/Music/list.m3u /nand2/Music 0 0 0 0x24680135\n");

    // The flag is cleared so that the 1 seen after loading must come from the load itself.
    TLIST_parse_flag[0] = 0;
    EXPECT_EQ(KQ_CUE_load_file_info(0), 0);
    EXPECT_EQ(TLIST_file_cnt[0], 3);
    EXPECT_EQ(TLIST_parse_flag[0], 1);
    EXPECT_EQ(KQ_CUE_total_db_cnt[0], 0);  // entries come from the next parse
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][1].kind, TLIST_KIND_SACD);
    ASSERT_EQ(TLIST_save_file_info(0), 0);
    EXPECT_EQ(root.read("/nand1/DB/cue_file_info_intl.db"), bytes);

    TLIST_destroy(0, 0);
    ASSERT_EQ(TLIST_save_file_info(0), 0);
    // With no records left, only the header and trailer remain: 17 + 4 = 21. Loading such a file
    // succeeds, so having no lists is a valid state and not an error.
    EXPECT_EQ(root.read("/nand1/DB/cue_file_info_intl.db").size(), 21u);
    EXPECT_EQ(KQ_CUE_load_file_info(0), 0);
    EXPECT_EQ(KQ_CUE_is_cue_file_exist(), 0);
}

TEST_F(TrackListTest, ADamagedListSourceFileIsReplacedByAnEmptyOne)
{
    fill_three_sources();
    ASSERT_EQ(TLIST_save_file_info(0), 0);
    const std::string good = root.read("/nand1/DB/cue_file_info_intl.db");
    // Overwrites bytes in a copy of the good file without changing its length, so each case breaks
    // one thing only.
    auto with = [&](size_t at, const std::string& bytes) {
        std::string damaged = good;
        damaged.replace(at, bytes.size(), bytes);
        return damaged;
    };
    // The expected replacement keeps magic, version and record size, the first 13 bytes, and adds
    // a zero count and the trailer.
    const std::string empty = good.substr(0, 13) + le32(0) + le32(0x24680135);
    // The offsets follow the layout: magic at 0, version at 4, record size at 9, count at 13,
    // records from 17. In the wrap case 4112 x 0x7FFFFFFF is -4112 in 32 bits, so a size check
    // done in 32 bits could let it through. The two 2048-byte fills leave a path and a folder
    // without a terminator, and kind 3 is one past the last known kind.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"magic", with(0, le32(0x13579247))},
        {"version", with(4, "1.04")},
        {"record size", with(9, le32(4111))},
        {"negative count", with(13, le32(0xFFFFFFFF))},
        {"count past the file", with(13, le32(4))},
        {"count that wraps 4112 x n", with(13, le32(0x7FFFFFFF))},
        {"trailer", with(good.size() - 4, le32(0x24680136))},
        {"cut", good.substr(0, good.size() - 5)},
        {"kind", with(17, le32(3))},
        {"path without its NUL", with(17 + 4, std::string(2048, 'p'))},
        {"folder without its NUL", with(17 + 4112 + 2052, std::string(2048, 'f'))},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.write("/nand1/DB/cue_file_info_intl.db", c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(KQ_CUE_load_file_info(0), -1);
        std::string reports = testing::internal::GetCapturedStderr();
        // Exactly one line is reported per failed load, so a damaged file must not set off a chain
        // of messages.
        EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 1) << reports;
        EXPECT_EQ(TLIST_file_cnt[0], 0);
        EXPECT_EQ(KQ_CUE_file_info_save_p[0], nullptr);
        EXPECT_EQ(root.read("/nand1/DB/cue_file_info_intl.db"), empty);
    }
    ::unlink(root.host("/nand1/DB/cue_file_info_intl.db").c_str());
    EXPECT_EQ(KQ_CUE_load_file_info(0), -1);
    EXPECT_EQ(root.read("/nand1/DB/cue_file_info_intl.db"), empty);

    // A save that cannot be written removes the old file.
    root.make_dir("/nand1/DB/cue_file_info_intl.db.tmp");
    EXPECT_EQ(TLIST_save_file_info(0), -1);
    EXPECT_FALSE(root.exists("/nand1/DB/cue_file_info_intl.db"));
}

TEST_F(TrackListTest, DeletionsDropSourcesAndMarkMissingTracks)
{
    ASSERT_EQ(file_db_fill(0, {"/nand2/M/one.cue", "/nand2/M/two.cue", "/nand2/M/three.cue", "/nand2/M/a.wav",
                               "/nand2/M/b.wav"}),
              0);
    // Each source is one list with two tracks, at frame 0 and frame 75 of one audio file. Three of
    // them give 2 + 3 x 3 = 11 entries: one.cue has 2 to 4, two.cue 5 to 7 and three.cue 8 to 10.
    auto source = [](const char* path, const char* audio) {
        std::string sheet = std::string("FILE ") + audio + " WAVE\nTRACK 01 AUDIO\nINDEX 01 0\nTRACK 02 AUDIO\nINDEX 01 75\n";
        return file_db_fill_source{file_db_fill_source_info(TLIST_KIND_CUE, path), cue_parse_string(sheet.c_str())};
    };
    ASSERT_EQ(file_db_fill_track_lists(0, {source("/nand2/M/one.cue", "a.wav"), source("/nand2/M/two.cue", "a.wav"),
                                           source("/nand2/M/three.cue", "b.wav")}),
              11);
    ASSERT_EQ(file_db_fill_mark_deleted("/nand2/M/two.cue"), 0);
    ASSERT_EQ(file_db_fill_mark_deleted("/nand2/M/b.wav"), 0);
    EXPECT_EQ(KQ_CUE_update_after_file_delete(0), 0);

    EXPECT_EQ(TLIST_file_cnt[0], 2);
    // The source array closes up, but the entry count stays at 11, so numbers handed out before
    // the deletion still mean the same entry.
    EXPECT_EQ(KQ_CUE_total_db_cnt[0], 11);
    EXPECT_STREQ(KQ_CUE_file_info_save_p[0][1].path, "/nand2/M/three.cue");
    // The second source's entries keep their numbers without a source.
    for (int entry : {5, 6, 7})
        EXPECT_EQ(KQ_CUE_DB_entry_p[0][entry].source, -1) << entry;
    // three.cue moved from source 2 to source 1, and its entries have to follow or they would
    // point past the shortened array.
    for (int entry : {8, 9, 10})
        EXPECT_EQ(KQ_CUE_DB_entry_p[0][entry].source, 1) << entry;
    EXPECT_EQ(text_of(KQ_CUE_info_get_tlist_filepath, 210006 + 5), "(none)");
    EXPECT_EQ(KQ_CUE_info_get_parent_db_index_from_child(210006 + 6), 0);
    EXPECT_EQ(KQ_CUE_info_get_parent_db_index_from_cue_file_index(0, 1), 210006 + 8);
    EXPECT_EQ(KQ_CUE_info_get_track_file_not_exist(210006 + 3), 0);
    // b.wav is gone, so both tracks of three.cue are marked; a track of one.cue, which uses a.wav,
    // is not.
    EXPECT_EQ(KQ_CUE_info_get_track_file_not_exist(210006 + 9), 1);
    EXPECT_EQ(KQ_CUE_info_get_track_file_not_exist(210006 + 10), 1);
    unsigned int start = 0;
    // A missing audio file does not block the play window, since it comes from the sheet alone:
    // frame 75 is 1000 ms.
    EXPECT_EQ(KQ_CUE_info_get_play_info(210006 + 10, &start, nullptr), 1);
    EXPECT_EQ(start, 1000u);
}

class TrackListPeerTest : public TrackListTest {};

// Each track's play window, cut from the image by sox, holds its own tone.
TEST_F(TrackListPeerTest, PlayWindowsHoldTheirTonesBySox)
{
    if (!tool_exists("sox"))
        GTEST_SKIP() << "sox is needed";
    // Unlike the other tests, this one needs a real audio file, because sox opens it.
    root.make_dir("/nand2/Music");
    ASSERT_TRUE(make_three_tone_image(root.host("/nand2/Music/a.wav")));
    ASSERT_EQ(file_db_fill_track_lists(0, {{file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/Music/album.cue"),
                                            cue_parse_string(three_tone_sheet("a.wav").c_str())}}),
              6);
    for (int i = 0; i < 3; i++) {
        unsigned int start = 0;
        int end = 0;
        ASSERT_EQ(KQ_CUE_info_get_play_info(210009 + i, &start, &end), 1);
        char path[TLIST_PATH_BYTES];
        ASSERT_EQ(KQ_CUE_info_get_tentry_filepath(210009 + i, path), 0);
        // Converts milliseconds to samples at 44100 Hz, which is 44.1 samples per millisecond:
        // 1000 ms gives 44100. The "s" suffix makes sox read the number as samples and not
        // seconds.
        long first = static_cast<long>(start) * 441 / 10;
        std::vector<std::string> argv = {"sox", root.host(path), "-n", "remix", "1", "trim", std::to_string(first) + "s"};
        // The last track has an end of -1, and leaving out the length lets sox read to the end of
        // the file.
        if (end >= 0)
            argv.push_back(std::to_string(static_cast<long>(end) * 441 / 10 - first) + "s");
        argv.push_back("stat");
        ToolResult stat = run_tool(argv);
        ASSERT_EQ(stat.status, 0) << stat.err;
        // The stat effect of sox writes its report to stderr. The label is 18 characters long, so
        // the number is parsed from there. The estimate is rough, hence the 2 percent tolerance.
        size_t at = stat.err.find("Rough   frequency:");
        ASSERT_NE(at, std::string::npos) << stat.err;
        double hz = std::stod(stat.err.substr(at + 18));
        EXPECT_NEAR(hz, three_tone_hz(i), three_tone_hz(i) * 0.02) << i;
    }
}
