/*
 * Tests how cue sheets, M3U lists, embedded sheets and disc images become track lists whose tracks
 * are bound to files of a storage. storage_with() writes the files, fills the file database and
 * registers the sheets and lists; embedded sources are registered by the tests themselves.
 * KQ_CUE_parse_all_and_make_other_info() then parses what was registered, so it has to come after
 * both steps. The results lie in global arrays indexed by storage and source number, which
 * state(), tracks() and titles() read. Because these arrays outlive a test, the fixture destroys
 * them after each one.
 */
#include "library/db/track_list_source.h"

#include "library/browse/brws.h"
#include "library/db/cue_sheet.h"
#include "library/db/file_db.h"
#include "library/db/track_list.h"
#include "library/metadata/mdp_metadata.h"
#include "system/base/char_encoding.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/cue_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/dsd_files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"

#include <cstring>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One track as tracks() reads it back. The equality lets whole vectors be compared in one
// expectation.
struct BoundTrack {
    std::string file;  // the track's FILE name after the binding
    int missing;
    bool operator==(const BoundTrack& o) const { return file == o.file && missing == o.missing; }
};
// gtest finds this operator and uses it to print the tracks of a failed comparison instead of
// their raw bytes.
std::ostream& operator<<(std::ostream& os, const BoundTrack& t) { return os << "{" << t.file << ", " << t.missing << "}"; }

// Builds a sheet with one FILE and one track for each name, titled T1, T2 and so on. The names
// stand in quotes, so leading and trailing blanks reach the parser unchanged.
std::string sheet_of(const std::vector<std::string>& files)
{
    std::string sheet = "TITLE \"Album\"\n";
    int n = 1;
    for (const std::string& f : files) {
        char track[128];
        // %02d is a minimum width: track 7 is written as 07 and track 199 as 199, so long sheets
        // keep distinct numbers.
        std::snprintf(track, sizeof track, "TRACK %02d AUDIO\n  TITLE \"T%d\"\n  INDEX 01 00:00:00\n", n, n);
        sheet += "FILE \"" + f + "\" WAVE\n" + track;
        n++;
    }
    return sheet;
}

// The M3U counterpart of sheet_of(): the same T1, T2 titles in #EXTINF lines, each followed by the
// name as given, with CR LF line ends.
std::string list_of(const std::vector<std::string>& files)
{
    std::string list = "#EXTM3U\r\n";
    int n = 1;
    for (const std::string& f : files)
        list += "#EXTINF:1,T" + std::to_string(n++) + "\r\n" + f + "\r\n";
    return list;
}

class TrackListSourceTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        root.make_dir("/nand1/DB");
        FDB_initialize();
        // The flag is global and makes the parse wait, so a value left by another test would leave
        // the sources here without tracks.
        BRWS_set_after_ums_mode_flag(0);
        // Plain ASCII text is read through the display language's code page,
        // as on the device, where one is always loaded.
        ASSERT_TRUE(install_codepage_tables(root));
        ASSERT_EQ(CHAR_ENCODING_SetCodePage(0), 0);
    }
    void TearDown() override
    {
        // Sources are numbered from 0 in each test. Entries left over in the global arrays would
        // shift the numbers that state() and tracks() are called with.
        TLIST_destroy_all(0);
        FDB_destroy();
    }

    // Writes the files (a sheet or list among them gets its text), fills the
    // database with them and registers the sheets and lists as the scan does.
    void storage_with(const std::vector<std::pair<std::string, std::string>>& files, int storage = 0)
    {
        std::vector<std::string> paths;
        for (const auto& f : files) {
            root.write(f.first, f.second);
            paths.push_back(f.first);
        }
        ASSERT_EQ(file_db_fill(storage, paths), 0);
        for (const auto& f : files) {
            // Files are registered in the order given, and that order sets the source numbers:
            // source 0 is the first sheet or list among them, whatever audio files come before it.
            // Other files only go into the database.
            const int ext = DB_info_extract_ext_of_file(f.first.c_str());
            if (ext == 23 || ext == 24) {
                // The folder is the path up to its last slash, so "/nand2/B/album.cue" is
                // registered with "/nand2/B", where its relative names are looked up.
                ASSERT_EQ(KQ_CUE_add_file_info_not_embedded(storage, f.first.c_str(),
                                                            f.first.substr(0, f.first.rfind('/')).c_str(), ext),
                          0);
            }
        }
    }

    const cue_file_state& state(int source, int storage = 0) { return KQ_CUE_file_info_not_save_p[storage][source]; }

    // Joins two views of a source: the FILE names come from the parsed cd, and the missing flags
    // from the entry numbers of the storage. A source without tracks has a first_track_entry of
    // -1, but its track_count of 0 keeps the loop from using it.
    std::vector<BoundTrack> tracks(int source, int storage = 0)
    {
        std::vector<BoundTrack> out;
        const cue_file_state& s = state(source, storage);
        const cue_cd* cd = static_cast<const cue_cd*>(KQ_CUE_Cd_p[storage][source]);
        for (int i = 0; i < s.track_count; i++) {
            // Tracks of a cd count from 1 and entries from 0, so track i + 1 belongs to entry
            // first_track_entry + i.
            const char* file = track_get_filename(cd_get_track(cd, i + 1));
            out.push_back({file != nullptr ? file : "(none)",
                           KQ_CUE_info_get_track_file_not_exist(KQ_CUE_first_db_index(storage) + s.first_track_entry + i)});
        }
        return out;
    }

    // Reads the titles from the cd itself and not from the entries, so it needs a source that was
    // parsed; a track without a title shows as "(none)".
    std::vector<std::string> titles(int source, int storage = 0)
    {
        std::vector<std::string> out;
        const cue_cd* cd = static_cast<const cue_cd*>(KQ_CUE_Cd_p[storage][source]);
        for (int i = 1; i <= cd_get_ntrack(cd); i++) {
            const char* t = cdtext_get(PTI_TITLE, track_get_cdtext(cd_get_track(cd, i)));
            out.push_back(t != nullptr ? t : "(none)");
        }
        return out;
    }
};

TEST(TrackListTrim, BlanksAtBothEnds)
{
    struct Case {
        const char* text;
        const char* want;  // null: no text
    };
    const std::vector<Case> cases = {
        {"a.wav", "a.wav"}, {"a.wav  ", "a.wav"}, {"  a b.wav ", "a b.wav"}, {"   ", nullptr}, {"", nullptr},
        {"\ta.wav", "\ta.wav"},  // only the blank ' ' is cut
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The text is copied because the trim gets a buffer it may write to, and a string literal
        // must not be changed.
        std::strcpy(buffer, c.text);
        const char* got = TLIST_trim(buffer);
        // Empty and all-blank texts give null and not an empty string, so a caller has to test the
        // result before using it.
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr) << c.text;
        } else {
            ASSERT_NE(got, nullptr) << c.text;
            EXPECT_STREQ(got, c.want);
        }
    }
    EXPECT_EQ(TLIST_trim(nullptr), nullptr);
}

// The binding rules on one folder: a lower-case WAV name with a mixed-case
// FLAC file, a trailing blank, an all-blank name, an absolute path, a name
// that is nowhere; cue sheets take the stored names, M3U lists never do.
TEST_F(TrackListSourceTest, TracksBindToTheFilesOfTheirFolder)
{
    // An M3U list's absolute paths are inside its storage.
    const std::vector<std::string> names = {"song.wav", "Blank.wav ", "   ", "/nand2/B/x.mp3", "nothing.wav",
                                            "Sub/in.flac"};
    // Both sources name the same six files. Just the absolute path differs: the sheet writes
    // "/nand2/B/x.mp3" with the storage, the list writes "/B/x.mp3" from the storage's root.
    std::vector<std::string> list_names = names;
    list_names[3] = "/B/x.mp3";
    storage_with({{"/nand2/B/Song.FLAC", "f"},
                  {"/nand2/B/Blank.wav", "w"},
                  {"/nand2/B/x.mp3", "m"},
                  {"/nand2/B/Sub/in.flac", "f"},
                  {"/nand2/B/nothing.txt", "t"},
                  {"/nand2/B/album.cue", sheet_of(names)},
                  {"/nand2/B/list.m3u", list_of(list_names)}});
    // The sheet is source 0 and the list is source 1; the text file is not registered.
    ASSERT_EQ(TLIST_file_cnt[0], 2);
    EXPECT_EQ(KQ_CUE_parse_all_and_make_other_info(0), 0);

    EXPECT_EQ(state(0).state, TLIST_STATE_USABLE);
    // "song.wav" takes the name Song.FLAC, so neither letter case nor the audio extension has to
    // agree. nothing.txt does not stand in for "nothing.wav". A bound name loses its folder, as
    // "in.flac" shows, while an unbound one stays as written.
    EXPECT_EQ(tracks(0), (std::vector<BoundTrack>{{"Song.FLAC", 0},
                                                  {"Blank.wav", 0},
                                                  {"   ", 1},
                                                  {"x.mp3", 0},
                                                  {"nothing.wav", 1},
                                                  {"in.flac", 0}}));
    EXPECT_EQ(state(1).state, TLIST_STATE_USABLE);
    // The missing flags equal those of the sheet, but "song.wav" stays although Song.FLAC was
    // found. The absolute path gets its storage put in front.
    EXPECT_EQ(tracks(1), (std::vector<BoundTrack>{{"song.wav", 0},
                                                  {"Blank.wav", 0},
                                                  {"   ", 1},
                                                  {"/nand2/B/x.mp3", 0},
                                                  {"nothing.wav", 1},
                                                  {"Sub/in.flac", 0}}));
    // Sources, list entries and tracks: entries 2..15.
    EXPECT_EQ(KQ_CUE_total_db_cnt[0], 2 + 2 + 12);
    EXPECT_EQ(KQ_CUE_tentry_cnt[0], 12);
    // Entries 0 and 1 belong to no source. The sheet takes entry 2 and its six tracks 3 to 8, so
    // the list stands at 9 and its tracks at 10 to 15, which makes 16 in all.
    EXPECT_EQ(state(1).list_entry, 9);
    // A source remembers the file database index of its own sheet, which is why the database has
    // to be filled before the registration.
    EXPECT_EQ(state(0).source_db_index, DB_info_get_db_index_by_filepath("/nand2/B/album.cue"));
    EXPECT_EQ(TLIST_parse_flag[0], 0);
    // The store flag wrote the list-source file.
    EXPECT_EQ(TLIST_store_file_flag[0], 0);
    EXPECT_TRUE(root.exists(KQ_CUE_file_info_save_path[0]));
}

// Names beyond the work copy and joins beyond a path are neither cut nor
// overrun: such a track is missing.
TEST_F(TrackListSourceTest, OverlongNamesAndPathsBindNothing)
{
    // Five folder names of 250 bytes with their slashes make a path of 6 + 5 * 251 = 1261 bytes.
    // Each single name stays below the usual file system limit of 255.
    std::string deep = "/nand2";
    for (char c : {'d', 'e', 'g', 'h', 'k'})
        deep += "/" + std::string(250, c);
    // Joined with the folder this makes 1261 + 1 + 604 = 1866 bytes, which would fit a path of
    // 2048. So it is the limit of the name copy that is tested here, not that of the path.
    const std::string long_name(600, 'n');                 // beyond the 511-byte copy
    // At 531 bytes the name passes the copy limit before its blank could be cut.
    const std::string long_blank = std::string(530, 'b') + " ";
    // Here the folder, a slash and the name come to 1261 + 1 + 1000 = 2262 bytes.
    const std::string far(1000, 'f');                     // the join passes 2048 bytes
    storage_with({{deep + "/a.wav", "w"}, {deep + "/l.cue", sheet_of({long_name + ".wav", long_blank, far, "a.wav"})}});
    KQ_CUE_parse_all_and_make_other_info(0);
    ASSERT_EQ(state(0).track_count, 4);
    const std::vector<BoundTrack> got = tracks(0);
    // A track that cannot be bound keeps its full name; only the missing flag tells that there is
    // no file.
    EXPECT_EQ(got[0], (BoundTrack{long_name + ".wav", 1}));
    EXPECT_EQ(got[1], (BoundTrack{long_blank, 1}));  // not trimmed
    EXPECT_EQ(got[2], (BoundTrack{far, 1}));
    // The short name after the three overlong ones still binds, so a refused name leaves nothing
    // behind that disturbs the next track.
    EXPECT_EQ(got[3], (BoundTrack{"a.wav", 0}));
}

TEST_F(TrackListSourceTest, StatesOfUnreadableRejectedAndEmptySources)
{
    // Sources in order: a good sheet, a sheet with a FILE but no TRACK, a list whose path has no
    // #EXTINF line, and a sheet that is deleted before the parse.
    storage_with({{"/nand2/a.wav", "w"},
                  {"/nand2/good.cue", sheet_of({"a.wav"})},
                  {"/nand2/bad.cue", "FILE \"a.wav\" WAVE\n"},
                  {"/nand2/none.m3u", "#EXTM3U\r\n/a.wav\r\n"},
                  {"/nand2/gone.cue", sheet_of({"a.wav"})}});
    // Deleted only after the registration, so the source exists but its text can no longer be
    // read.
    ASSERT_EQ(::unlink(root.host("/nand2/gone.cue").c_str()), 0);
    KQ_CUE_parse_all_and_make_other_info(0);
    EXPECT_EQ(state(0).state, TLIST_STATE_USABLE);
    EXPECT_EQ(state(1).state, TLIST_STATE_PARSE_FAILED);
    EXPECT_EQ(state(2).state, TLIST_STATE_UNREADABLE);
    EXPECT_EQ(state(3).state, TLIST_STATE_UNREADABLE);
    // Sources that failed have no tracks, and -1 marks that there is no first entry. Code that
    // adds first_track_entry to an index must look at track_count first.
    for (int j = 1; j < 4; j++) {
        EXPECT_EQ(state(j).track_count, 0);
        EXPECT_EQ(state(j).first_track_entry, -1);
    }
    // Failed sources keep an entry of their own: 2 leading entries, 4 sources and the single track
    // of good.cue make 7.
    EXPECT_EQ(KQ_CUE_total_db_cnt[0], 2 + 4 + 1);
}

TEST_F(TrackListSourceTest, TextsUpToOneMebibyte)
{
    std::string sheet = sheet_of({"a.wav"});
    // Line ends fill the sheet up to exactly the limit without adding a track, so the two sheets
    // differ in nothing but one byte of length.
    const std::string at_limit = sheet + std::string(TLIST_MAX_TEXT_BYTES - sheet.size(), '\n');
    storage_with({{"/nand2/a.wav", "w"}, {"/nand2/max.cue", at_limit}, {"/nand2/over.cue", at_limit + "\n"}});
    KQ_CUE_parse_all_and_make_other_info(0);
    EXPECT_EQ(state(0).state, TLIST_STATE_USABLE);
    EXPECT_EQ(state(0).track_count, 1);
    // One byte too many rejects the whole sheet; it is not cut to the limit and parsed.
    EXPECT_EQ(state(1).state, TLIST_STATE_UNREADABLE);
}

// One Korean sheet in four encodings gives the same titles; the code page is
// glibc's CP949 table, as the display language 1 loads it.
TEST_F(TrackListSourceTest, EncodingsGiveTheSameTitles)
{
    if (!tool_exists("iconv"))
        GTEST_SKIP() << "iconv missing";
    // Replaces the code page 0 chosen by SetUp. The CP949 bytes of the fourth sheet can be read
    // only with the matching table.
    ASSERT_EQ(CHAR_ENCODING_SetCodePage(1), 0);
    const std::string utf8 = "TITLE \"앨범\"\nFILE \"a.wav\" WAVE\nTRACK 01 AUDIO\n  TITLE \"첫 노래\"\n  INDEX 01 00:00:00\n"
                             "TRACK 02 AUDIO\n  TITLE \"둘째\"\n  INDEX 01 00:10:00\n";
    // iconv writes no byte order mark for UTF-16LE, so the mark FF FE is put in front where the
    // file is written.
    const ToolResult utf16 = run_tool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE"}, utf8);
    const ToolResult cp949 = run_tool({"iconv", "-f", "UTF-8", "-t", "CP949"}, utf8);
    ASSERT_EQ(utf16.status, 0);
    ASSERT_EQ(cp949.status, 0);
    // Sources 0 to 3 are the sheet as plain UTF-8, UTF-8 with a mark, UTF-16 with a mark and
    // CP949. Plain UTF-8 and CP949 carry no mark, so the reader has to tell them apart by their
    // bytes. Sources 4 and 5 are lists in UTF-16 and plain UTF-8.
    storage_with({{"/nand2/a.wav", "w"},
                  {"/nand2/1.cue", utf8},
                  {"/nand2/2.cue", "\xEF\xBB\xBF" + utf8},
                  {"/nand2/3.cue", "\xFF\xFE" + utf16.out},
                  {"/nand2/4.cue", cp949.out},
                  {"/nand2/5.m3u", "\xFF\xFE" + run_tool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE"},
                                                          "#EXTM3U\r\n#EXTINF:1,첫 노래\r\na.wav\r\n").out},
                  {"/nand2/6.m3u", "#EXTM3U\r\n#EXTINF:1,첫 노래\r\na.wav\r\n"}});
    KQ_CUE_parse_all_and_make_other_info(0);
    for (int j = 0; j < 4; j++) {
        ASSERT_EQ(state(j).state, TLIST_STATE_USABLE) << j;
        EXPECT_EQ(titles(j), (std::vector<std::string>{"첫 노래", "둘째"})) << j;
        EXPECT_EQ(tracks(j)[0].missing, 0) << j;
    }
    // The lists have one entry each, and the title comes from the text after the comma of the
    // #EXTINF line.
    for (int j = 4; j < 6; j++) {
        ASSERT_EQ(state(j).state, TLIST_STATE_USABLE) << j;
        EXPECT_EQ(titles(j), (std::vector<std::string>{"첫 노래"})) << j;
        EXPECT_EQ(tracks(j), (std::vector<BoundTrack>{{"a.wav", 0}})) << j;
    }
}

// Lists as tools write them: find's paths ("./x", "../Other/x"), with the
// extended lines added by a script, kept with LF ends, made CR LF by sed,
// without a line end after the last path and as UTF-16 by iconv. Titles, the
// missing flags and the play paths are python's reading of the same lists:
// "." and ".." resolve within the storage; a path above it is missing.
TEST_F(TrackListSourceTest, ListsWrittenByToolsBindAsPythonReadsThem)
{
    for (const char* tool : {"sh", "find", "sort", "awk", "sed", "iconv"})
        if (!tool_exists(tool))
            GTEST_SKIP() << tool << " missing";
    const std::string album = "/nand2/Music/Album";
    const std::vector<std::string> audio = {album + "/01 One.flac", album + "/Disc 2/02 Two.flac",
                                            "/nand2/Music/Other/x.flac", "/nand2/top.flac"};
    // The files must be there before find runs; storage_with() writes them a second time later,
    // together with the lists.
    for (const std::string& f : audio)
        root.write(f, "f");
    root.write("/outside.flac", "f");  // beside the storage, not in it
    // The list has seven paths: two from the album folder, one from ../Other, the top file, a
    // detour through "Disc 2/..", one above the storage and one that does not exist. LC_ALL=C
    // makes the sort order independent of the machine. awk takes the last path part without .flac
    // as the title, so "./Disc 2/02 Two.flac" gives "02 Two".
    const ToolResult lf = run_tool(
        {"sh", "-c",
         "cd \"$1\" && { find . -name '*.flac' | LC_ALL=C sort; find ../Other -name '*.flac';"
         " echo ../../top.flac; echo ./Disc\\ 2/../01\\ One.flac; echo ../../../outside.flac; echo ./gone.flac; } |"
         " awk 'BEGIN { print \"#EXTM3U\" } { n = split($0, p, \"/\"); t = p[n]; sub(/\\.flac$/, \"\", t);"
         " print \"#EXTINF:\" NR \",\" t; print }'",
         "sh", root.host(album)});
    ASSERT_EQ(lf.status, 0) << lf.err;
    // Makes sure the first variant really has bare LF ends; otherwise it would not differ from the
    // sed variant.
    ASSERT_EQ(lf.out.find('\r'), std::string::npos);
    // C++ already turns \r into a carriage return, so sed gets the character itself and needs no
    // escape of its own.
    const ToolResult crlf = run_tool({"sed", "s/$/\r/"}, lf.out);
    // The shell's $(...) drops the line ends at the end of the text, and printf %s adds none.
    const ToolResult no_end = run_tool({"sh", "-c", "printf %s \"$(cat)\""}, lf.out);
    const ToolResult utf16 = run_tool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE"}, lf.out);
    ASSERT_EQ(crlf.status, 0);
    ASSERT_EQ(no_end.status, 0);
    ASSERT_EQ(utf16.status, 0);
    ASSERT_NE(no_end.out.back(), '\n');
    const std::vector<std::string> lists = {album + "/lf.m3u", album + "/crlf.m3u", album + "/noend.m3u",
                                            album + "/utf16.m3u"};
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& f : audio)
        files.push_back({f, "f"});
    files.push_back({lists[0], lf.out});
    files.push_back({lists[1], crlf.out});
    files.push_back({lists[2], no_end.out});
    files.push_back({lists[3], "\xFF\xFE" + utf16.out});
    // The lists come after the audio files in the vector and become sources 0 to 3 in the order of
    // lists, so j numbers both below.
    storage_with(files);
    ASSERT_EQ(TLIST_file_cnt[0], 4);
    KQ_CUE_parse_all_and_make_other_info(0);

    // Per entry: title, missing flag, and the device path of a present file.
    const char* kPython = R"(
import os, sys
root, storage, listing = sys.argv[1], sys.argv[2], sys.argv[3]
raw = open(root + listing, 'rb').read()
text = raw.decode('utf-16') if raw.startswith(b'\xff\xfe') else raw.decode('utf-8')
lines = text.splitlines()
assert lines[0] == '#EXTM3U'
folder = os.path.dirname(root + listing)
for i, line in enumerate(lines):
    if not line.startswith('#EXTINF'):
        continue
    title = line.split(',', 1)[1]
    path = os.path.normpath(os.path.join(folder, lines[i + 1]))
    inside = path.startswith(root + storage + '/') and os.path.isfile(path)
    print(title + '\t' + ('0\t' + path[len(root):] if inside else '1\t'))
)";
    // Both sides produce one line per entry: title, tab, missing flag, tab, path. Comparing the
    // whole text also finds an entry that is left out, added or moved.
    for (int j = 0; j < 4; j++) {
        const std::string python = mdp_python(kPython, {root.dir(), "/nand2", lists[j]});
        std::string ours;
        const std::vector<std::string> names = titles(j);
        const std::vector<BoundTrack> bound = tracks(j);
        ASSERT_EQ(state(j).state, TLIST_STATE_USABLE) << lists[j];
        // The loop below uses one index for titles and tracks, so their counts have to agree
        // first.
        ASSERT_EQ(names.size(), bound.size());
        for (size_t i = 0; i < bound.size(); i++) {
            char path[TLIST_PATH_BYTES] = "";
            // The same entry number that tracks() uses for the missing flag; here it fetches the
            // play path.
            const int entry = KQ_CUE_first_db_index(0) + state(j).first_track_entry + static_cast<int>(i);
            const bool has_path = KQ_CUE_info_get_tentry_filepath(entry, path) == 0;
            // The path is left empty for a missing track, as python prints it. A present track
            // whose path cannot be fetched also gets an empty one and so shows up as a difference.
            ours += names[i] + "\t" + std::to_string(bound[i].missing) + "\t" +
                    (bound[i].missing == 0 && has_path ? path : "") + "\n";
        }
        EXPECT_EQ(ours, python) << lists[j];
        // The list's own names are kept as written.
        ASSERT_GE(bound.size(), 2u);
        // The first path of the sorted list is "./01 One.flac". It still starts with "./",
        // although the play path compared above is resolved.
        EXPECT_EQ(bound[0].file.rfind("./", 0), 0u) << bound[0].file;
    }
    // The python reading finds the ones it should.
    const std::string python = mdp_python(kPython, {root.dir(), "/nand2", lists[0]});
    // The comparison above would also pass if both sides were wrong in the same way, so fixed
    // lines pin down two present files, the one above the storage and the one that does not exist.
    EXPECT_NE(python.find("x\t0\t/nand2/Music/Other/x.flac\n"), std::string::npos) << python;
    EXPECT_NE(python.find("01 One\t0\t/nand2/Music/Album/01 One.flac\n"), std::string::npos) << python;
    EXPECT_NE(python.find("outside\t1\t\n"), std::string::npos) << python;
    EXPECT_NE(python.find("gone\t1\t\n"), std::string::npos) << python;
}

// UTF-16 text is converted whole, not cut at 15360 units.
TEST_F(TrackListSourceTest, ALongUtf16SheetKeepsAllItsTracks)
{
    std::vector<std::string> files(199, "a.wav");
    std::string sheet = "TITLE \"Long\"\n";
    for (int n = 1; n <= 199; n++) {
        char track[160];
        // The track number wraps at 100 and the minute at 60, so neither is unique. The
        // three-digit number in the title is what identifies a track.
        std::snprintf(track, sizeof track,
                      "TRACK %02d AUDIO\n  TITLE \"Track number %03d of a long sheet\"\n  INDEX 01 %02d:00:00\n", n % 100,
                      n, n % 60);
        // One FILE line stands before the first track and holds for all that follow.
        sheet += (n == 1 ? "FILE \"a.wav\" WAVE\n" : "") + std::string(track);
    }
    const ToolResult utf16 = run_tool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE"}, sheet);
    ASSERT_EQ(utf16.status, 0);
    // 15360 units of two bytes are 30720 bytes, so the text must be longer than that for a cut to
    // show.
    ASSERT_GT(utf16.out.size(), 30720u);
    storage_with({{"/nand2/a.wav", "w"}, {"/nand2/long.cue", "\xFF\xFE" + utf16.out}});
    KQ_CUE_parse_all_and_make_other_info(0);
    ASSERT_EQ(state(0).state, TLIST_STATE_USABLE);
    ASSERT_EQ(state(0).track_count, 199);
    // The last title lies near the end of the text and would be lost first if the conversion
    // stopped early.
    EXPECT_EQ(titles(0).back(), "Track number 199 of a long sheet");
}

// A storage holds at most 70002 entries: the source that would pass it and
// every later one get state 4 and no tracks.
TEST_F(TrackListSourceTest, SourcesBeyondTheCapacityGetNoTracks)
{
    std::vector<std::string> files(199, "a.wav");
    const std::string sheet = sheet_of(files);
    std::vector<std::pair<std::string, std::string>> contents = {{"/nand2/a.wav", "w"}};
    const int sheets = 360;
    // The first sheet whose tracks take the entries past the capacity.
    int first_out = 0;
    // Counts the sheets that fit: 199 tracks for each of them, plus one entry for all 360 sheets
    // and the 2 leading entries. With 70002 entries, 349 sheets give 69451 + 362 = 69813, while a
    // 350th would give 70012. So first_out is 349, and the sheets 349 to 359 get no tracks.
    while ((first_out + 1) * 199 + sheets + 2 <= TLIST_MAX_ENTRIES)
        first_out++;
    for (int i = 0; i < sheets; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "/nand2/s%03d.cue", i);
        contents.push_back({name, sheet});
    }
    storage_with(contents);
    KQ_CUE_parse_all_and_make_other_info(0);
    for (int j = 0; j < first_out; j++) {
        ASSERT_EQ(state(j).state, TLIST_STATE_USABLE) << j;
        ASSERT_EQ(state(j).track_count, 199) << j;
    }
    for (int j = first_out; j < sheets; j++) {
        EXPECT_EQ(state(j).state, TLIST_STATE_NO_ROOM) << j;
        EXPECT_EQ(state(j).track_count, 0);
        // No parsed cd is kept for a refused sheet, so code that walks KQ_CUE_Cd_p has to expect
        // null.
        EXPECT_EQ(KQ_CUE_Cd_p[0][j], nullptr);
    }
    EXPECT_EQ(KQ_CUE_tentry_cnt[0], first_out * 199);
    // Refused sheets still have their own entry, which is why all 360 are counted here and not
    // just the first 349.
    EXPECT_EQ(KQ_CUE_total_db_cnt[0], first_out * 199 + sheets + 2);
    EXPECT_LE(KQ_CUE_total_db_cnt[0], TLIST_MAX_ENTRIES);
}

TEST_F(TrackListSourceTest, AfterUsbStorageTheParseWaitsForTheNextBuild)
{
    storage_with({{"/nand2/a.wav", "w"}, {"/nand2/s.cue", sheet_of({"a.wav"})}});
    BRWS_set_after_ums_mode_flag(1);
    KQ_CUE_parse_all_and_make_other_info(0);
    // The call returns without parsing and leaves the flag set, so the work stays pending for a
    // later call.
    EXPECT_EQ(TLIST_parse_flag[0], 1);
    EXPECT_EQ(KQ_CUE_total_db_cnt[0], 0);
    EXPECT_EQ(TLIST_store_file_flag[0], 0);  // the sources are still written
    EXPECT_TRUE(root.exists(KQ_CUE_file_info_save_path[0]));
    BRWS_set_after_ums_mode_flag(0);
    // The second call parses the sources registered before; nothing has to be added again once the
    // mode flag is cleared.
    KQ_CUE_parse_all_and_make_other_info(0);
    EXPECT_EQ(TLIST_parse_flag[0], 0);
    EXPECT_EQ(state(0).track_count, 1);
}

// Embedded sheets across a rescan: an unchanged file takes its spare's offset
// and size, a file read again its new ones; a loaded list is not doubled.
TEST_F(TrackListSourceTest, EmbeddedSourcesAndTheirSpares)
{
    storage_with({{"/nand2/a.flac", "f"}, {"/nand2/b.flac", "f"}, {"/nand2/c.iso", "i"}});
    // The argument before the offset and size is 1 for a file whose tags were just read and 0 for
    // an unchanged one.
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_CUE, "/nand2/a.flac", "/nand2", 1, 100, 50), 0);
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_CUE, "/nand2/b.flac", "/nand2", 1, 200, 60), 0);
    // A disc image has no sheet inside its tags: the given offset of 9 is not kept, and the source
    // is added even with 0 for an unchanged file.
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_SACD, "/nand2/c.iso", "/nand2", 0, 9, 9), 0);
    ASSERT_EQ(TLIST_file_cnt[0], 3);
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][2].cue_offset, 0);
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][2].embedded, 1);

    // The rescan: spares kept, sources freed; a skips, b is read again.
    ASSERT_EQ(KQ_CUE_move_file_info_to_spare(0), 0);
    EXPECT_EQ(KQ_CUE_file_spare_cnt[0], 3);
    TLIST_destroy(0, 1);
    // The zeros given for a.flac are not stored; 100 and 50 come back from its spare.
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_CUE, "/nand2/a.flac", "/nand2", 0, 0, 0), 0);
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_CUE, "/nand2/b.flac", "/nand2", 1, 300, 70), 0);
    // An unchanged file without a spare had no sheet before either. The call succeeds but adds
    // nothing, so the count stays at 2.
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_CUE, "/nand2/new.flac", "/nand2", 0, 0, 0), 0);
    ASSERT_EQ(TLIST_file_cnt[0], 2);
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][0].cue_offset, 100);
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][0].cue_size, 50);
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][1].cue_offset, 300);
    EXPECT_EQ(KQ_CUE_temp_array[0][0], 1);
    // A spare is taken over once.
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_CUE, "/nand2/a.flac", "/nand2", 0, 0, 0), 0);
    EXPECT_EQ(TLIST_file_cnt[0], 2);

    // A loaded database with its tags rebuilt: each source once, b moved.
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_SACD, "/nand2/c.iso", "/nand2", 1, 0, 0), 0);
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_SACD, "/nand2/c.iso", "/nand2", 1, 0, 0), 0);
    // b.flac keeps its place as source 1 and takes the new offset and size there.
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_CUE, "/nand2/b.flac", "/nand2", 1, 400, 80), 0);
    EXPECT_EQ(TLIST_file_cnt[0], 3);
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][1].cue_offset, 400);
    EXPECT_EQ(KQ_CUE_file_info_save_p[0][1].cue_size, 80);

    // The parse ends the rescan: the remaining spares are freed, and their offsets cannot be taken
    // over afterwards.
    KQ_CUE_parse_all_and_make_other_info(0);
    EXPECT_EQ(KQ_CUE_file_spare_cnt[0], 0);
    EXPECT_EQ(KQ_CUE_file_info_save_spare_p[0], nullptr);
}

// metaflac puts the sheet in a tag; the tag reader's offset and size find it,
// and the embedded source lists the sheet's tracks bound to the FLAC file.
TEST_F(TrackListSourceTest, ASheetEmbeddedByMetaflac)
{
    if (!tool_exists("flac") || !tool_exists("metaflac") || !tool_exists("sox"))
        GTEST_SKIP() << "flac, metaflac or sox missing";
    root.make_dir("/nand2/F");
    const std::string wav = root.host("/nand2/F/img.wav");
    const std::string flac = root.host("/nand2/F/img.flac");
    ASSERT_TRUE(make_three_tone_image(wav));
    ASSERT_EQ(run_tool({"flac", "-s", "-f", wav, "-o", flac}).status, 0);
    ::unlink(wav.c_str());
    root.write("/nand2/F/x.cue", three_tone_sheet("img.flac"));
    // Copies the text of the sheet file into the CUESHEET tag of the FLAC file.
    ASSERT_EQ(run_tool({"metaflac", "--set-tag-from-file=CUESHEET=" + root.host("/nand2/F/x.cue"), flac}).status, 0);
    ::unlink(root.host("/nand2/F/x.cue").c_str());
    int result = 0;
    Record meta = mdp_read("/nand2/F/img.flac", 0x157, &result);
    ASSERT_EQ(result, MDP_RESULT_SUCCESS);
    ASSERT_GT(meta->cuesheet_size, 0u);
    // Writes the file's own bytes back, so the offset and size read before still point at the
    // sheet in the tag.
    storage_with({{"/nand2/F/img.flac", root.read("/nand2/F/img.flac")}});
    ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_CUE, "/nand2/F/img.flac", "/nand2/F", 1,
                                           static_cast<int32_t>(meta->cuesheet_offset),
                                           static_cast<int32_t>(meta->cuesheet_size)),
              0);
    KQ_CUE_parse_all_and_make_other_info(0);
    ASSERT_EQ(state(0).state, TLIST_STATE_USABLE);
    ASSERT_EQ(state(0).track_count, 3);
    for (const BoundTrack& t : tracks(0))
        EXPECT_EQ(t, (BoundTrack{"img.flac", 0}));
    unsigned int start = 0;
    int end = 0;
    // Asks for the second of the three tracks, whose start must lie after the beginning of the
    // image; the first track could not show that the sheet's times were used.
    EXPECT_EQ(KQ_CUE_info_get_play_info(KQ_CUE_first_db_index(0) + state(0).first_track_entry + 1, &start, &end), 1);
    EXPECT_GT(start, 0u);
}

// sacd-image discs: six channels mark every track missing; an image without
// a readable track list has state 1.
TEST_F(TrackListSourceTest, DiscImages)
{
    const std::string stereo = sacd_image_media("tls-stereo.iso", {"-t", "3"});
    const std::string multi = sacd_image_media("tls-multi.iso", {"-a", "multi", "-t", "2"});
    if (stereo.empty() || multi.empty())
        GTEST_SKIP() << "sacd-image failed";
    root.install("/nand2/D/s.iso", stereo);
    root.install("/nand2/D/m.iso", multi);
    // Large enough to be opened and read, but made of one repeated letter, so it holds no track
    // list.
    root.write("/nand2/D/junk.iso", std::string(70000, 'j'));
    // The images are installed from prepared files and not written from strings, so storage_with()
    // is not used, and the database is filled and the sources added here.
    ASSERT_EQ(file_db_fill(0, {"/nand2/D/s.iso", "/nand2/D/m.iso", "/nand2/D/junk.iso"}), 0);
    for (const char* p : {"/nand2/D/s.iso", "/nand2/D/m.iso", "/nand2/D/junk.iso"})
        ASSERT_EQ(TLIST_add_file_info_embedded(0, TLIST_KIND_SACD, p, "/nand2/D", 1, 0, 0), 0);
    KQ_CUE_parse_all_and_make_other_info(0);
    ASSERT_EQ(state(0).state, TLIST_STATE_USABLE);
    EXPECT_EQ(state(0).track_count, 3);
    ASSERT_EQ(state(1).state, TLIST_STATE_USABLE);
    EXPECT_EQ(state(1).track_count, 2);
    EXPECT_EQ(state(2).state, TLIST_STATE_UNREADABLE);
    EXPECT_EQ(state(2).track_count, 0);
    const int first = KQ_CUE_first_db_index(0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(KQ_CUE_info_get_track_file_not_exist(first + state(0).first_track_entry + i), 0);
    // These tracks are flagged although their image file exists, so the flag means that a track
    // cannot be played, not just that its file is gone.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(KQ_CUE_info_get_track_file_not_exist(first + state(1).first_track_entry + i), 1);
}

}  // namespace
