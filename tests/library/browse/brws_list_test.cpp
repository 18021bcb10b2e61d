// Titles, rows, types, play status, the music files below a selection, and
// positions and texts that do not fit the list or its buffers.
#include "library/browse/brws.h"
#include "library/browse/brws_list.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "tests/library/browse/brws_library.h"
#include "tests/support/captured_stdout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A sheet with a remark line but no FILE or TRACK line, so the list made from it has no tracks. It
// serves both as the text of a .cue file and as the sheet embedded in a FLAC.
const char* const kBadSheet = "REM nothing but remarks\n";

// Each test gets a newly built library with the sample tree plus a folder of sources that cannot
// be played. The helpers find rows by their shown text and turn database indexes back into paths,
// so expectations do not depend on the numbers a build hands out. Row counts, however, are written
// into the tests: another file in /nand2/Music, another list or another genre changes them.
class BrowserListTest : public BrowserLibraryTest {
protected:
    void SetUp() override
    {
        BrowserLibraryTest::SetUp();
        // The extra files join the sample before make(), and build() comes last, because the scans
        // only find what is already on the storage.
        std::vector<BrowseFile> files = sample_browse_tree();
        // Sources that cannot be played: sheets without tracks, one inside a
        // FLAC, and a sheet whose audio file is missing.
        files.push_back({"/nand2/Bad/bad.cue", "file", {}, kBadSheet});
        // The tags reuse an artist and a genre of the sample tree. A new genre here would give the
        // genre list a third row, and the tests that expect two rows and use position 2 as the
        // first one outside would fail.
        files.push_back(
            {"/nand2/Bad/badinside.flac", "flac", {{"artist", "Alpha"}, {"album", "Inside"}, {"genre", "Rock"}}, "", kBadSheet});
        files.push_back({"/nand2/Bad/miss.cue", "file", {},
                         "FILE \"gone.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"Gone\"\n    INDEX 01 00:00:00\n"});
        // The playable neighbour: its '0' status shows that the other characters come from the
        // files themselves and not from their folder.
        files.push_back({"/nand2/Bad/plain.mp3", "mp3", {{"artist", "Beta"}, {"album", "Second"}, {"genre", "Jazz"}}});
        make(files);
        build();
    }
    // Opens a folder of the internal storage from the list of storages.
    void open(const std::string& device_path)
    {
        // One storage is listed because build() runs without the card. A failed ASSERT in this
        // helper only leaves the helper; the calling test goes on with whatever list is open.
        ASSERT_EQ(BRWS_SetCategory(BRWS_CATEGORY_FOLDER), 1);
        char reply[6];
        ASSERT_GE(BRWS_set_next_stage(0, reply, 0), 0);
        // Step 0 above already entered the storage, so its prefix is skipped. For
        // "/nand2/Music/Alpha" the loop takes bytes 7 to 11 as "[Music]", then 13 to 17 as
        // "[Alpha]", and stops with from at 19, past the length of 18.
        size_t from = std::strlen("/nand2/");
        while (from < device_path.size()) {
            size_t slash = device_path.find('/', from);
            // The last name has no slash after it. Left at npos, slash + 1 would wrap to 0 and the
            // loop would start over instead of ending.
            if (slash == std::string::npos)
                slash = device_path.size();
            const int position = position_of("[" + device_path.substr(from, slash - from) + "]");
            ASSERT_GE(position, 0) << device_path;
            // Zero is accepted, since an empty folder can be entered and has no rows.
            ASSERT_GE(BRWS_set_next_stage(position, reply, 0), 0) << device_path;
            from = slash + 1;
        }
    }
    // Searches the list that is open now, so a position is only good until the next change of
    // stage or category. The match is exact, brackets included, and -1 means no such row.
    int position_of(const std::string& text) const
    {
        const std::vector<std::string> r = rows();
        for (size_t i = 0; i < r.size(); i++)
            if (r[i] == text)
                return static_cast<int>(i);
        return -1;
    }
    char status_of(int position)
    {
        // Preset to '0', so a '0' result means either that the call wrote it or that it wrote
        // nothing. The checks on empty lists and outside positions depend on the second case.
        char status = '0';
        int type = -1;
        const char* text = nullptr;
        BRWS_get_list_string_M1_CUE(position, 0, &type, &text, &status);
        return status;
    }
    std::string title()
    {
        const char* text = nullptr;
        EXPECT_EQ(BRWS_get_title_string(0, &text), 0);
        // A std::string must not be built from a null pointer, so a missing title becomes a text
        // that a comparison can report.
        return text != nullptr ? text : "(null)";
    }
    std::vector<std::string> names(const std::vector<int>& db_indexes)
    {
        std::vector<std::string> out;
        for (int db_index : db_indexes) {
            char path[2048];
            // An index without a path becomes "?" instead of being dropped, so the result keeps
            // its length and a mismatch shows at its place.
            out.push_back(DB_info_get_filepath(db_index, path) == 0 ? path : "?");
        }
        return out;
    }
};

}  // namespace

TEST_F(BrowserListTest, TitlesNameEachListInTheDisplayLanguage)
{
    struct Case {
        int category;
        const char* title;
    };
    const Case cases[] = {
        {BRWS_CATEGORY_FOLDER, "Folder"},    {BRWS_CATEGORY_FAVORITE, "Favorite"},
        {BRWS_CATEGORY_ALL_TRACKS, "All"},   {BRWS_CATEGORY_ARTIST, "Artist"},
        {BRWS_CATEGORY_ALBUM, "Album"},      {BRWS_CATEGORY_GENRE, "Genre"},
        {BRWS_CATEGORY_TRACK_LIST, "Playlists"}, {BRWS_CATEGORY_NEW_SONGS, "New songs"},
    };
    for (const Case& c : cases) {
        MTPUI_SetCurrentCategory(c.category);
        // The first step's title follows from the category alone, so the step is set by hand and
        // no list is opened.
        brws_info_p->mStep = 1;
        EXPECT_EQ(title(), c.title) << c.category;
    }
    // A category outside the table above. On the first step the category lookup reports it and
    // gives "Unknown"; on the second step the title function itself reports it and gives
    // "#Exception#".
    MTPUI_SetCurrentCategory(9);
    std::string out = captured_stdout([&] { EXPECT_EQ(title(), "Unknown"); });
    EXPECT_NE(out.find("[UI_BRW_GetCategoryString]("), std::string::npos) << out;
    EXPECT_NE(out.find(") - invalid case\n"), std::string::npos) << out;
    brws_info_p->mStep = 2;
    out = captured_stdout([&] { EXPECT_EQ(title(), "#Exception#"); });
    EXPECT_NE(out.find("[BRWS_get_title_string]("), std::string::npos) << out;
    EXPECT_NE(out.find(") - exception\n"), std::string::npos) << out;

    // Deeper: the folder's name, the storage's for a root, the list's text, the tag list's.
    open("/nand2/Music/Alpha");
    EXPECT_EQ(title(), "Alpha");
    // Going back returns the row count of the list returned to: five folders, Zed.mp3,
    // embedded.flac, list.m3u and sheet.cue make 9, while notes.txt and art.png get no row. The
    // storage root below has 4: Music, Bad, D1 and top.mp3.
    EXPECT_EQ(BRWS_set_prev_stage(), 9);
    EXPECT_EQ(title(), "Music");
    EXPECT_EQ(BRWS_set_prev_stage(), 4);
    EXPECT_EQ(title(), "MIRANO");
    BRWS_set_prev_stage();
    EXPECT_EQ(title(), "Folder");
    // Six lists: one each from list.m3u, sheet.cue, bad.cue and miss.cue, and one from the sheet
    // inside each of embedded.flac and badinside.flac.
    ASSERT_EQ(BRWS_SetCategory(BRWS_CATEGORY_TRACK_LIST), 6);
    char reply[6];
    const int inside = position_of("[Inside]");
    ASSERT_GE(inside, 0);
    ASSERT_EQ(BRWS_set_next_stage(inside, reply, 0), 2);
    EXPECT_EQ(title(), "Inside");
    // For tag lists the tests set the tag database's mode and the browser's category separately.
    // Both have to name the same kind, or the browser would read rows of another list.
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_ARTIST), 2);
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_ARTIST);
    ASSERT_EQ(BRWS_set_next_stage(1, reply, 0), 2);
    EXPECT_EQ(title(), "Beta");
}

TEST_F(BrowserListTest, RowsNameEntriesAndEmptyListsShowAPlaceholder)
{
    int type = -1;
    // This has to come before the first open(), as it checks the state in which no list was ever
    // opened.
    std::string out = captured_stdout([&] { EXPECT_EQ(row(0, &type), "Unknown"); });
    EXPECT_NE(out.find(") - error condition\n"), std::string::npos) << "never opened: " << out;
    EXPECT_EQ(type, BRWS_TYPE_NOTHING);

    open("/nand2/Music");
    struct Case {
        const char* text;
        int type;
    };
    // Folders gain a pair of brackets, so the folder "[bracket]" shows two pairs. A sheet inside a
    // FLAC does not change its row type: embedded.flac is still music, unlike the separate .m3u
    // and .cue files.
    const Case cases[] = {
        {"[[bracket]]", BRWS_TYPE_FOLDER},     {"[Empty]", BRWS_TYPE_FOLDER},
        {"embedded.flac", BRWS_TYPE_MUSIC},    {"list.m3u", BRWS_TYPE_PLAY_LIST_FILE},
        {"sheet.cue", BRWS_TYPE_PLAY_LIST_FILE}, {"Zed.mp3", BRWS_TYPE_MUSIC},
    };
    for (const Case& c : cases) {
        const int position = position_of(c.text);
        ASSERT_GE(position, 0) << c.text;
        EXPECT_EQ(row(position, &type), c.text);
        EXPECT_EQ(type, c.type) << c.text;
        const char* single = nullptr;
        BRWS_get_list_string(position, 0, &type, &single);
        EXPECT_STREQ(single, c.text);
    }
    EXPECT_STREQ(MTPUI_GetCurrentString(BRWS_CATEGORY_FOLDER, position_of("[Empty]")), "[Empty]");
    EXPECT_STREQ(MTPUI_GetCurrentString(BRWS_CATEGORY_FOLDER, position_of("Zed.mp3")), "Zed.mp3");

    char reply[6];
    // Entering an empty folder returns 0 rows but still moves down a step: storages are step 1,
    // /nand2 is 2, Music is 3 and Empty is 4.
    ASSERT_EQ(BRWS_set_next_stage(position_of("[Empty]"), reply, 0), 0);
    EXPECT_EQ(row(0, &type), "NO FILE");
    EXPECT_EQ(type, BRWS_TYPE_NOTHING);
    captured_stdout([&] { EXPECT_EQ(BRWS_set_next_stage(0, reply, 0), 0) << "nothing to enter"; });
    // Choosing the placeholder row left the step at 4. MTPUI_GotoNextStep below does move on, to
    // 5, although there is nothing to list there either.
    EXPECT_EQ(BRWS_get_CurStep(), 4);
    EXPECT_EQ(MTPUI_GotoNextStep(0), 0) << "the step below an empty list is empty too";
    EXPECT_EQ(BRWS_get_CurStep(), 5);

    // The empty group of favourites: its own placeholder, on both lines.
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_FAVORITE), 1);
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_FAVORITE);
    EXPECT_EQ(row(0, &type), "[my favorite]");
    EXPECT_EQ(type, BRWS_TYPE_TAG_NODE);
    ASSERT_EQ(BRWS_set_next_stage(0, reply, 0), 0);
    const char* text = nullptr;
    const char* second = nullptr;
    BRWS_get_list_string_M1(0, 0, &type, &text, &second);
    EXPECT_STREQ(text, "No Favorite");
    EXPECT_STREQ(second, "No Favorite");
    EXPECT_EQ(type, BRWS_TYPE_NOTHING);
    // The same empty group through the single-line call, which gives the general placeholder and
    // not the one for favourites.
    BRWS_get_list_string(0, 0, &type, &text);
    EXPECT_STREQ(text, "NO FILE") << "the single-line form";
    EXPECT_EQ(BRWS_get_type(), -1);
}

TEST_F(BrowserListTest, StatusCharactersTellWhatCanBePlayed)
{
    struct Case {
        const char* folder;
        const char* row;
        char status;
    };
    // In folders, a separate list file gives '2' when its sheet or list has entries and '3' when
    // it has none; a FLAC with a sheet inside gives '4' and '5' in the same way. miss.cue still
    // gets '2', because its sheet does name a track; that the audio is gone shows only on the
    // track itself.
    const Case folder_cases[] = {
        {"/nand2/Music", "embedded.flac", '4'}, {"/nand2/Music", "sheet.cue", '2'},
        {"/nand2/Music", "list.m3u", '2'},      {"/nand2/Music", "Zed.mp3", '0'},
        {"/nand2/Music", "[Alpha]", '0'},       {"/nand2/Bad", "badinside.flac", '5'},
        {"/nand2/Bad", "bad.cue", '3'},         {"/nand2/Bad", "miss.cue", '2'},
        {"/nand2/Bad", "plain.mp3", '0'},
    };
    for (const Case& c : folder_cases) {
        // Each case starts again from the list of storages, so the cases do not depend on their
        // order.
        open(c.folder);
        const int position = position_of(c.row);
        ASSERT_GE(position, 0) << c.row;
        EXPECT_EQ(status_of(position), c.status) << c.row;
    }

    // In the track lists: the lists, then the tracks of the one whose file is missing.
    ASSERT_EQ(BRWS_SetCategory(BRWS_CATEGORY_TRACK_LIST), 6);
    // Here '1' marks a list without tracks. "[miss]" has one track and stays '0', while that track
    // gets '1' once the list is entered. The folder field is unused in this table.
    const Case list_cases[] = {
        {"", "[Sheet Album]", '0'}, {"", "[bad]", '1'}, {"", "[miss]", '0'}, {"", "[badinside]", '1'}};
    for (const Case& c : list_cases) {
        const int position = position_of(c.row);
        ASSERT_GE(position, 0) << c.row;
        EXPECT_EQ(status_of(position), c.status) << c.row;
    }
    char reply[6];
    ASSERT_EQ(BRWS_set_next_stage(position_of("[miss]"), reply, 0), 1);
    EXPECT_EQ(row(0), "01-Gone");
    EXPECT_EQ(status_of(0), '1');
    // Back to the lists first, because position_of searches the open list and would not find
    // "[Sheet Album]" among the tracks of "[miss]".
    ASSERT_EQ(BRWS_set_prev_stage(), 6);
    ASSERT_EQ(BRWS_set_next_stage(position_of("[Sheet Album]"), reply, 0), 2);
    EXPECT_EQ(status_of(1), '0');
    ASSERT_EQ(BRWS_set_prev_stage(), 6);
    ASSERT_EQ(BRWS_set_next_stage(position_of("[bad]"), reply, 0), 0);
    EXPECT_EQ(row(0), "NO FILE");
    EXPECT_EQ(status_of(0), '0') << "an empty list leaves the character";
}

TEST_F(BrowserListTest, KindsAndSelectionsForTheScreens)
{
    struct Case {
        int category;
        int type;
    };
    const Case cases[] = {{0, 0}, {1, -1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}};
    for (const Case& c : cases) {
        MTPUI_SetCurrentCategory(c.category);
        EXPECT_EQ(BRWS_get_type(), c.type) << c.category;
    }
    // A tag list's cursor before any row was entered is not negative.
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_GENRE), 2);
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_GENRE);
    // Resets the tag list's own cursor to -1. The browser's call must turn that into 0, so that a
    // screen is never given a negative row.
    tdb_list_init();
    EXPECT_EQ(tdb_list_get_cur_index(), -1);
    EXPECT_EQ(BRWS_get_cur_index(0), 0);
    open("/nand2/Music");
    // Slot 3 is the step open() ended on, so the cursor read back is the 4 stored here.
    MTPUI_SetSelectItem(3, -1, 4);
    EXPECT_EQ(BRWS_get_cur_index(0), 4);
    // BRWS_STEP_SLOTS is the first slot past the end and -1 the last before the start; both are
    // refused.
    EXPECT_EQ(MTPUI_SetSelectItem(BRWS_STEP_SLOTS, 1, 1), -1);
    EXPECT_EQ(MTPUI_SetSelectItem(-1, 1, 1), -1);
    // An unlikely start value, to show that a refused read leaves the caller's variable alone.
    int count = -5;
    EXPECT_EQ(MTPUI_GetSelectItem(BRWS_STEP_SLOTS, &count, nullptr), -1);
    EXPECT_EQ(count, -5);
    // In the track lists the first step holds lists, shown as folders, and the second holds their
    // tracks. The folder category has no fixed type per step and takes the logged exceptional
    // path.
    EXPECT_EQ(BRWS_get_media_type_from_current_tag(BRWS_CATEGORY_TRACK_LIST, 1), BRWS_TYPE_FOLDER);
    EXPECT_EQ(BRWS_get_media_type_from_current_tag(BRWS_CATEGORY_TRACK_LIST, 2), BRWS_TYPE_MUSIC);
    const std::string out =
        captured_stdout([] { EXPECT_EQ(BRWS_get_media_type_from_current_tag(BRWS_CATEGORY_FOLDER, 1), 7); });
    EXPECT_NE(out.find(") - exceptional case\n"), std::string::npos) << out;
}

TEST_F(BrowserListTest, FoldersExpandToTheirMusicFilesDepthFirst)
{
    const int music = index_of("/nand2/Music");
    // Folders come before files on each level, and letter case does not count: embedded.flac
    // precedes Zed.mp3, which a plain byte order would reverse. list.m3u and sheet.cue are absent
    // because they are not music files themselves.
    const std::vector<std::string> all = {
        "/nand2/Music/[bracket]/k.flac", "/nand2/Music/_under/u.mp3", "/nand2/Music/Alpha/a1.mp3",
        "/nand2/Music/Alpha/a2.flac",    "/nand2/Music/beta/b1.mp3",  "/nand2/Music/embedded.flac",
        "/nand2/Music/Zed.mp3"};
    struct Case {
        int max;
        int with_folders;
        int result;
        size_t taken;  // of `all` (or of the list with folders)
    };
    // The result tells only whether everything fitted; the number of files comes back in count. A
    // limit of exactly 7 succeeds, while 6 gives -1 but keeps the first 6 files in order.
    const Case cases[] = {{70002, 0, 1, 7}, {7, 0, 1, 7}, {6, 0, -1, 6}, {3, 0, -1, 3}, {0, 0, -1, 0}};
    for (const Case& c : cases) {
        std::vector<int> got(70002, 0);
        int count = 0;
        EXPECT_EQ(BRWS_get_file_indexs_from_folder_index(music, c.max, &count, got.data(), c.with_folders), c.result)
            << c.max;
        // Cut to the reported count, so the unused zeros of the buffer are not looked up as
        // entries.
        got.resize(static_cast<size_t>(count));
        EXPECT_EQ(names(got), std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.taken))) << c.max;
    }
    std::vector<int> got(70002, 0);
    int count = 0;
    // With folders included, each one stands directly before its contents, the starting folder
    // first. An empty folder is listed too: 7 files and 6 folders make 13 entries.
    EXPECT_EQ(BRWS_get_file_indexs_from_folder_index(music, 70002, &count, got.data(), 1), 1);
    got.resize(static_cast<size_t>(count));
    EXPECT_EQ(names(got), (std::vector<std::string>{
                              "/nand2/Music", "/nand2/Music/[bracket]", "/nand2/Music/[bracket]/k.flac",
                              "/nand2/Music/_under", "/nand2/Music/_under/u.mp3", "/nand2/Music/Alpha",
                              "/nand2/Music/Alpha/a1.mp3", "/nand2/Music/Alpha/a2.flac", "/nand2/Music/beta",
                              "/nand2/Music/beta/b1.mp3", "/nand2/Music/Empty", "/nand2/Music/embedded.flac",
                              "/nand2/Music/Zed.mp3"}));

    // Whether a folder holds a playable file; files that left the storage do not count.
    EXPECT_EQ(BRWS_get_have_file(music), 1);
    EXPECT_EQ(BRWS_get_have_file(index_of("/nand2/D1")), 1) << "eighteen levels down";
    EXPECT_EQ(BRWS_get_have_file(index_of("/nand2/Music/Empty")), 0);
    // A file's index, like index 0 below, is not a folder and gives -1, which callers must keep
    // apart from 0 for a folder without music.
    EXPECT_EQ(BRWS_get_have_file(index_of("/nand2/Music/Zed.mp3")), -1);
    EXPECT_EQ(BRWS_get_have_file(0), -1);
    // The file is deleted after the build, so the library still lists it. The 0 that follows shows
    // that the storage itself is asked.
    ASSERT_EQ(std::remove(root.host("/nand2/Music/beta/b1.mp3").c_str()), 0);
    EXPECT_EQ(BRWS_get_have_file(index_of("/nand2/Music/beta")), 0);
}

TEST_F(BrowserListTest, SelectionsBecomeTheMusicFilesBelowThem)
{
    open("/nand2/Music");
    const int beta = position_of("[beta]");
    const int zed = position_of("Zed.mp3");
    const int list = position_of("list.m3u");
    struct Case {
        std::vector<int> positions;
        int max;
        int with_list_files;
        int result;
        std::vector<std::string> files;
    };
    // Results follow the order of the selection. Without list files, list.m3u adds nothing; with
    // them it is kept, and the folder beta gets an entry of its own before its file. With a limit
    // of 1, Zed.mp3 fits but b1.mp3 does not, and the whole call fails. Music has rows 0 to 8, so
    // 9 is the first position outside.
    const Case cases[] = {
        {{beta, zed, list}, 70002, 0, 2, {"/nand2/Music/beta/b1.mp3", "/nand2/Music/Zed.mp3"}},
        {{beta, zed, list},
         70002,
         1,
         4,
         {"/nand2/Music/beta", "/nand2/Music/beta/b1.mp3", "/nand2/Music/Zed.mp3", "/nand2/Music/list.m3u"}},
        {{zed, beta}, 1, 0, -1, {}},
        {{zed, -1}, 70002, 0, -1, {}},
        {{9}, 70002, 0, -1, {}},
        {{}, 70002, 0, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> got(70002, 0);
        // This call returns the number of entries itself, unlike the folder expansion, which
        // returns 1 and fills a count. An empty selection is a valid 0, not an error.
        const int n = BRWS_get_db_index_arr_from_ui_index_arr(static_cast<int>(c.positions.size()), c.positions.data(),
                                                             c.max, got.data(), c.with_list_files);
        EXPECT_EQ(n, c.result) << c.positions.size() << " positions, max " << c.max;
        // After -1 the contents of the array are left unchecked, as a failed call promises nothing
        // about them.
        if (n >= 0) {
            got.resize(static_cast<size_t>(n));
            EXPECT_EQ(names(got), c.files);
        }
    }
    std::vector<int> got(4, 0);
    int count = 0;
    // The form for one position: 1 here means success, and the number of entries is in count.
    EXPECT_EQ(BRWS_get_db_index_arr_from_ui_index(zed, 4, &count, got.data(), 0), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(got[0], index_of("/nand2/Music/Zed.mp3"));
}

// A position comes from a movie command and may be anything: outside the
// current list there is no entry and no row, whatever the arrays hold there.
TEST_F(BrowserListTest, PositionsOutsideTheListReadNothing)
{
    open("/nand2/Music");
    open("/nand2/Music/Alpha");  // two files: the Music list's later entries stay behind
    ASSERT_EQ(BRWS_GetDisplayListCount(), 2);
    MTPUI_SetSelectItem(BRWS_MAX_STEP, -1, 5);  // just before the list in the record
    // 2 is the first position past Alpha's two rows, and 8 was a valid row of Music, so its old
    // entry may still be in the arrays. The extreme values would catch arithmetic on the position
    // that is done before the range check.
    const int positions[] = {-1, -70003, 2, 8, BRWS_LIST_CAPACITY, INT_MAX, INT_MIN};
    for (int position : positions) {
        EXPECT_EQ(MTPUI_GetDisplayFileRealIndex(position), 0) << position;
        int type = -1;
        EXPECT_EQ(UI_BRW_GetListString(position, &type), nullptr) << position;
        EXPECT_EQ(type, BRWS_TYPE_NOTHING) << position;
        std::string out = captured_stdout([&] { EXPECT_EQ(row(position, &type), "#Exception#") << position; });
        EXPECT_NE(out.find(") - exception\n"), std::string::npos) << out;
        EXPECT_EQ(status_of(position), '0') << position;
        EXPECT_EQ(MTPUI_GetCurrentString(BRWS_CATEGORY_FOLDER, position), nullptr) << position;
        std::vector<int> got(4, 0);
        int count = 0;
        EXPECT_EQ(BRWS_get_db_index_arr_from_ui_index(position, 4, &count, got.data(), 0), -1) << position;
        EXPECT_EQ(count, 0);
        char reply[6] = "";
        // A refused position returns the row count of the list that stays open, 2, and the step
        // remains 4. A return value above 0 is therefore no proof that a stage was entered.
        out = captured_stdout([&] { EXPECT_EQ(BRWS_set_next_stage(position, reply, 0), 2) << position; });
        EXPECT_EQ(BRWS_get_CurStep(), 4);
    }
    // The same in the track lists and in a tag list.
    ASSERT_EQ(BRWS_SetCategory(BRWS_CATEGORY_TRACK_LIST), 6);
    // Six lists occupy positions 0 to 5, so 6 is the first one outside. The type pointer may be
    // null in the call below.
    for (int position : {-1, 6, BRWS_LIST_CAPACITY, INT_MAX, INT_MIN}) {
        EXPECT_EQ(MTPUI_GetDisplayFileRealIndex(position), 0) << position;
        EXPECT_EQ(UI_BRW_GetListString(position, nullptr), nullptr) << position;
        EXPECT_EQ(status_of(position), '0') << position;
    }
    ASSERT_EQ(tdb_list_set_mode(TDB_MODE_GENRE), 2);
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_GENRE);
    // The two genres occupy positions 0 and 1. The single-line form at the end has an error text
    // of its own, different from "#Exception#".
    for (int position : {-1, 2, INT_MIN}) {
        int type = -1;
        captured_stdout([&] { EXPECT_EQ(row(position, &type), "#Exception#") << position; });
        EXPECT_EQ(type, BRWS_TYPE_NOTHING);
        const char* text = nullptr;
        BRWS_get_list_string(position, 0, &type, &text);
        EXPECT_STREQ(text, "##Excetpion##");
    }
}

// Texts enter the 4096-byte buffers cut to fit, never past them, and never
// in the middle of a character.
TEST_F(BrowserListTest, BracketsStayWithinTheirBuffers)
{
    // Longer than the 4096-byte buffer, so the text has to be cut. The result is 4095 bytes and a
    // NUL: one bracket, 4093 bytes of text and the closing bracket at index 4094. The closing
    // bracket must survive the cut.
    const std::string long_text(5000, 'x');
    char* text = BRWS_EncloseSquareBracket(str_for_extl_use_List, long_text.c_str());
    ASSERT_EQ(text, str_for_extl_use_List);
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(BRWS_STRING_BYTES - 1));
    EXPECT_EQ(text[0], '[');
    EXPECT_EQ(text[BRWS_STRING_BYTES - 2], ']');
    text = BRWS_EncloseAngleBracket(str_for_extl_use2_List, long_text.c_str());
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(BRWS_STRING_BYTES - 1));
    EXPECT_EQ(text[BRWS_STRING_BYTES - 2], '>');

    // Two bytes per character. The 4093 bytes between the brackets would end in half a character,
    // so only 4092 may be used, giving a length of 4094. A cut in the middle would give 4095, and
    // the odd length would show it.
    std::string accents;
    while (accents.size() < 5000)
        accents += "\xC3\xA9";  // é
    text = BRWS_EncloseSquareBracket(str_for_extl_use_List, accents.c_str());
    const size_t length = std::strlen(text);
    EXPECT_EQ(length % 2, 0u) << "[ + whole characters + ]";
    // Drops both brackets and compares the rest with the start of the source, so the cut may only
    // remove text at the end.
    EXPECT_EQ(std::string(text + 1, length - 2), accents.substr(0, length - 2));

    EXPECT_STREQ(BRWS_EncloseSquareBracket(str_for_extl_use_List, "Alpha"), "[Alpha]");
    EXPECT_STREQ(BRWS_EncloseAngleBracket(str_for_extl_use_List, ""), "<>");
    // A null buffer or a null text gives null, while an empty text is valid and gives just the
    // brackets.
    EXPECT_EQ(BRWS_EncloseSquareBracket(nullptr, "x"), nullptr);
    EXPECT_EQ(BRWS_EncloseSquareBracket(str_for_extl_use_List, nullptr), nullptr);
    // The text may be the buffer's own.
    std::strcpy(str_for_extl_use_List, "self");
    // Source and target overlap: the text has to move up by one byte before '[' is written, or the
    // 's' would be lost.
    EXPECT_STREQ(BRWS_EncloseSquareBracket(str_for_extl_use_List, str_for_extl_use_List), "[self]");
}
