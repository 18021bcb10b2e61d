// The folder view against a python walk of the same tree, positioning on a
// file up to the deepest step, and the steps' bound.
#include "library/browse/brws.h"
#include "library/browse/brws_list.h"
#include "library/db/file_db.h"
#include "tests/library/browse/brws_library.h"
#include "tests/support/captured_stdout.h"
#include "library/db/storage_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Compares the browser with a second, independent listing of the same files. A row's expected
// position always comes from the python walk, so an error in the browser's sorting can't hide
// itself.
class BrowserFolderTest : public BrowserLibraryTest {
protected:
    // Opens a folder from the list of storages, one step per level, entering
    // each folder at the position the python walk gives it.
    int open(const std::string& device_path, const std::vector<std::pair<std::string, std::vector<std::string>>>& walk)
    {
        char reply[6] = "";
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_GE(BRWS_SetCategory(BRWS_CATEGORY_FOLDER), 1);
        const bool sd = device_path.rfind("/sd", 0) == 0;
        std::string at = sd ? "/sd" : "/nand2";
        int result = BRWS_set_next_stage(sd ? 1 : 0, reply, 0);
        // The index just past the storage's name and its slash. For "/nand2/Music/Alpha" it starts
        // at 7; the next slash is at 12, so the name is "Music" and the search goes on from 13.
        size_t from = at.size() + 1;
        // For the storage itself the path is no longer than at, so the loop is skipped and the
        // result is that of opening the storage. A refused step ends the loop with its negative
        // result.
        while (from < device_path.size() + 1 && result >= 0 && device_path.size() > at.size()) {
            const size_t slash = device_path.find('/', from);
            const std::string name = device_path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            const auto parent = std::find_if(walk.begin(), walk.end(), [&](const auto& f) { return f.first == at; });
            // -100 tells a folder the walk doesn't know from a step the browser refused, which
            // gives -1.
            if (parent == walk.end())
                return -100;
            const auto& rows = parent->second;
            // A name that is not among the rows gives the row count, one past the last valid
            // position.
            const int position = static_cast<int>(std::find(rows.begin(), rows.end(), "[" + name + "]") - rows.begin());
            result = BRWS_set_next_stage(position, reply, 0);
            at += "/" + name;
            if (slash == std::string::npos)
                break;
            from = slash + 1;
        }
        return result;
    }
    static int depth_of(const std::string& device_path)
    {
        // Counts the levels below the storage: "/nand2" is 0 and "/nand2/Music" is 1.
        return static_cast<int>(std::count(device_path.begin(), device_path.end(), '/')) - 1;
    }
};

std::vector<BrowseFile> with_card_copies(std::vector<BrowseFile> files)
{
    // The card holds a few of the same names, and names that sort apart only by case rules.
    files.push_back({"/sd/Music/Alpha/a1.mp3", "mp3"});
    files.push_back({"/sd/Music/alpha2/x.flac", "flac"});
    files.push_back({"/sd/Music/ZZ top.mp3", "mp3"});
    files.push_back({"/sd/Music/_first.mp3", "mp3"});
    // Begins with a bracket like a folder row but is a file, which tests how folder rows are told
    // apart.
    files.push_back({"/sd/Music/[1].mp3", "mp3"});
    files.push_back({"/sd/Music/cover.JPG", "file", {}, "x"});
    // A folder without files, for which the expected list is empty and the result 0.
    files.push_back({"/sd/Empty", "dir"});
    return files;
}

}  // namespace

TEST_F(BrowserFolderTest, EveryFolderShowsThePythonWalksRowsDownToStep19)
{
    make(with_card_copies(sample_browse_tree()));
    build(true);
    for (const char* storage : {"/nand2", "/sd"}) {
        const auto walk = python_walk(storage);
        // Guards against a walk that came back empty, with which the loop below would check
        // nothing and pass.
        ASSERT_GT(walk.size(), 3u) << storage;
        for (const auto& [folder, expected] : walk) {
            const int depth = depth_of(folder);
            const int result = open(folder, walk);
            // The list of storages is step 1 and a storage's top folder, at depth 0, is step 2, so
            // a folder at depth d needs step d + 2. Depth 17 just fits at step 19; depth 18 would
            // need 20.
            if (depth + 2 > BRWS_MAX_STEP) {
                // Step 20 does not exist: the folder is not opened.
                EXPECT_EQ(result, -1) << folder;
                // The folders above were entered before the refusal, so the browser stands at the
                // last step it could reach.
                EXPECT_EQ(BRWS_get_CurStep(), BRWS_MAX_STEP) << folder;
                continue;
            }
            ASSERT_EQ(result, static_cast<int>(expected.size())) << folder;
            EXPECT_EQ(BRWS_get_CurStep(), depth + 2) << folder;
            EXPECT_EQ(rows(), expected) << folder;
            int folders = 0;
            // Both brackets are needed to count as a folder: "[1].mp3" starts with one but ends in
            // a digit.
            for (const std::string& r : expected)
                folders += r.front() == '[' && r.back() == ']' ? 1 : 0;
            EXPECT_EQ(BRWS_get_folder_num(), folders) << folder;
        }
    }
}

TEST_F(BrowserFolderTest, PositioningOnAFileSetsEverySelectionAtThePythonIndex)
{
    make(sample_browse_tree());
    build();
    const auto walk = python_walk("/nand2");
    // Gives -1 for a folder missing from the walk, and the row count for a row missing from its
    // folder.
    const auto position_in = [&](const std::string& folder, const std::string& row) {
        const auto f = std::find_if(walk.begin(), walk.end(), [&](const auto& w) { return w.first == folder; });
        return f == walk.end() ? -1
                               : static_cast<int>(std::find(f->second.begin(), f->second.end(), row) - f->second.begin());
    };
    struct Case {
        std::string file;
        int step;
    };
    const Case cases[] = {
        {"/nand2/top.mp3", 2},
        {"/nand2/Music/Zed.mp3", 3},
        {"/nand2/Music/sheet.cue", 3},
        {"/nand2/Music/Alpha/a2.flac", 4},
        {deep_folder(17) + "/deep17.mp3", 19},
    };
    for (const Case& c : cases) {
        // Each case jumps straight to its file from wherever the case before left the browser, so
        // every step's selection has to be set anew.
        const int count = UI_BRW_noTagDB_Initialize_M1(0, index_of(c.file));
        const std::string parent = c.file.substr(0, c.file.rfind('/'));
        EXPECT_EQ(MTPUI_GetCurrentCategory(), BRWS_CATEGORY_FOLDER) << c.file;
        ASSERT_EQ(BRWS_get_CurStep(), c.step) << c.file;
        EXPECT_EQ(brws_info_p->mCurrListParentFolderDB, index_of(parent)) << c.file;
        EXPECT_EQ(count, static_cast<int>(rows().size())) << c.file;
        int selection = -1;
        // Step 1 is the list of storages, where the internal storage is row 0.
        MTPUI_GetSelectItem(1, nullptr, &selection);
        EXPECT_EQ(selection, 0) << "the internal storage: " << c.file;
        // Each level's selection is its folder's row in the folder above.
        std::string above = "/nand2";
        // For /nand2/Music/Alpha/a2.flac the file's list is step 4. Step 2 must then have [Music]
        // selected within /nand2, and step 3 [Alpha] within /nand2/Music.
        for (int step = 2; step < c.step; step++) {
            const size_t end = c.file.find('/', above.size() + 1);
            const std::string name = c.file.substr(above.size() + 1, end - above.size() - 1);
            MTPUI_GetSelectItem(step, nullptr, &selection);
            EXPECT_EQ(selection, position_in(above, "[" + name + "]")) << c.file << " step " << step;
            above += "/" + name;
        }
        // At the last level the selection is the file itself, so its name is looked up without
        // brackets.
        EXPECT_EQ(UI_BRW_GetCurIndex(), position_in(parent, c.file.substr(c.file.rfind('/') + 1))) << c.file;
        EXPECT_EQ(rows(), std::find_if(walk.begin(), walk.end(), [&](const auto& w) { return w.first == parent; })->second)
            << c.file;
    }

    // A file 18 folders down needs a step 20: the all-tracks list instead.
    EXPECT_EQ(UI_BRW_noTagDB_Initialize_M1(0, index_of(deep_folder(18) + "/deep18.mp3")), 10);
    // The ten are the sample tree's audio files. The tracks within its cue sheets don't add to the
    // number.
    EXPECT_EQ(MTPUI_GetCurrentCategory(), BRWS_CATEGORY_ALL_TRACKS);
    EXPECT_EQ(BRWS_get_CurStep(), 1);
    EXPECT_EQ(BRWS_GetDisplayListCount(), 10) << "every song of the tag database";
    EXPECT_EQ(UI_BRW_GetCurIndex(), 0);
    EXPECT_EQ(UI_BRW_noTagDB_Initialize_M1(0, 0), 10) << "an invalid index falls back the same way";
    EXPECT_EQ(MTPUI_GetCurrentCategory(), BRWS_CATEGORY_ALL_TRACKS);
}

// Step 19 holds a folder's list; a folder in it has no step to open into.
// Entering one is refused and leaves the state as it was.
TEST_F(BrowserFolderTest, AFolderAtStep19DoesNotOpen)
{
    make(sample_browse_tree());
    build();
    ASSERT_EQ(UI_BRW_noTagDB_Initialize_M1(0, index_of(deep_folder(17) + "/deep17.mp3")), 2);
    ASSERT_EQ(BRWS_get_CurStep(), BRWS_MAX_STEP);
    ASSERT_EQ(row(0), "[D18]");
    // A full copy of the state, against which the fields are compared after the refusal.
    const brws_info_st before = *brws_info_p;
    // Filled with another text first, so that the " " found afterwards must have been written by
    // the call.
    char reply[6] = "x";
    EXPECT_EQ(BRWS_set_next_stage(0, reply, 0), -1);
    EXPECT_STREQ(reply, " ");
    EXPECT_EQ(BRWS_get_CurStep(), BRWS_MAX_STEP);
    EXPECT_EQ(brws_info_p->mCurrListParentFolderDB, before.mCurrListParentFolderDB);
    EXPECT_EQ(brws_info_p->mFolderNum, before.mFolderNum);
    EXPECT_TRUE(std::equal(std::begin(before.mTotalNum), std::end(before.mTotalNum), std::begin(brws_info_p->mTotalNum)));
    EXPECT_TRUE(std::equal(std::begin(before.mDisplayList), std::end(before.mDisplayList),
                           std::begin(brws_info_p->mDisplayList)));
    // Only the selection moved to the row chosen; the selections of the steps are intact.
    EXPECT_EQ(brws_info_p->mSelectItem[0], before.mSelectItem[0]);
    EXPECT_EQ(MTPUI_GotoNextStep(0), -1) << "the step itself refuses as well";
    EXPECT_EQ(rows(), (std::vector<std::string>{"[D18]", "deep17.mp3"}));
    // Going up still works from there.
    EXPECT_EQ(BRWS_set_prev_stage(), 1);
    // One step up is the folder D16, which holds nothing but D17, hence a single row.
    EXPECT_EQ(BRWS_get_CurStep(), BRWS_MAX_STEP - 1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"[D17]"}));
}

// A folder lists at most 65,535 sub-folders and as many files; the rest are
// left out, and the count does not wrap.
TEST_F(BrowserFolderTest, AFolderListsAtMost65535OfEachKind)
{
    for (const bool folders : {true, false}) {
        const std::string what = folders ? "sub-folders" : "files";
        const std::string top = root.host(folders ? "/nand2/F" : "/nand2/G");
        ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
        // Makes five more than the limit, 65,540 in all. In 16 bits that number would wrap to 4.
        for (int i = 0; i < BRWS_FOLDER_GROUP_LIMIT + 5; i++) {
            char name[32];
            // Five digits with leading zeros make the order by name the same as the order by
            // number, so it is known which entries are cut off.
            std::snprintf(name, sizeof name, folders ? "/%05d" : "/%05d.mp3", i);
            const std::string path = top + name;
            // Either way of making an entry is checked. If open fails it returns -1, which close
            // refuses, so one assertion covers both calls.
            if (folders)
                ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            else
                ASSERT_EQ(::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
        }
        // Only the scan is run. The files are empty and the folder list needs no tags, so the rest
        // of build() is left out.
        ASSERT_EQ(DB_make_db_by_scan(STORAGE_INTL0, 0, 0, 0), 0);
        const std::string folder = folders ? "/nand2/F" : "/nand2/G";
        EXPECT_EQ(MTPUI_GetFolderList(index_of(folder)), BRWS_FOLDER_GROUP_LIMIT) << what;
        EXPECT_EQ(BRWS_get_folder_num(), folders ? BRWS_FOLDER_GROUP_LIMIT : 0) << what;
        // The last slot, 65,534 counted from 0, holds the entry of that number; 65535 to 65539 are
        // the five left out.
        EXPECT_EQ(brws_info_p->mDisplayList[BRWS_FOLDER_GROUP_LIMIT - 1],
                  index_of(folder + (folders ? "/65534" : "/65534.mp3")))
            << what;
        // Cleared away so that the second pass doesn't scan the first pass's folders again.
        std::filesystem::remove_all(top);
    }
}

// A damaged database: a folder missing from its parent's chain, or a parent
// without sub-folders. The walk of selections ends with its line; the
// folder's own list is still shown.
TEST_F(BrowserFolderTest, ADamagedChainEndsTheSelectionWalkWithItsLine)
{
    make(sample_browse_tree());
    build();
    // These pointers lead into the live database, so a change through them is what the browser
    // will read.
    entry_info* bracket = FDB_info_get_entry_p(index_of("/nand2/Music/[bracket]"));
    entry_info* under = FDB_info_get_entry_p(index_of("/nand2/Music/_under"));
    entry_info* music = FDB_info_get_entry_p(index_of("/nand2/Music"));
    ASSERT_NE(bracket, nullptr);
    // The first kind of damage unhooks _under by letting [bracket] point past it, which works only
    // if the two are neighbours in this order.
    ASSERT_EQ(bracket->next, index_of("/nand2/Music/_under")) << "the chain's first two folders";
    struct Case {
        const char* what;
        std::function<void()> damage;
        const char* line;
    };
    const int first_sub_dir = music->dir.first_sub_dir;
    // Looked up while the chains are still whole, so that finding the song doesn't depend on the
    // damage.
    const int song = index_of("/nand2/Music/_under/u.mp3");
    const Case cases[] = {
        {"a folder left out of the chain", [&] { bracket->next = under->next; },
         ") - DB Error - parent, child information is wrong \n"},
        {"a parent without sub-folders", [&] { music->dir.first_sub_dir = 0; }, ") - invalid db_index - 1 \n"},
    };
    for (const Case& c : cases) {
        const int saved_next = bracket->next;
        c.damage();
        int count = 0;
        const std::string out =
            captured_stdout([&] { count = UI_BRW_noTagDB_Initialize_M1(0, song); });
        // The start and the end of the line are matched apart, so what is printed between them may
        // change.
        EXPECT_NE(out.find("[UI_BRW_noTagDB_Initialize_M1]("), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(count, 1) << c.what;
        // /nand2/Music/_under lies at depth 2 and so at step 4, the same as with an undamaged
        // database.
        EXPECT_EQ(BRWS_get_CurStep(), 4) << c.what;
        EXPECT_EQ(rows(), std::vector<std::string>{"u.mp3"}) << c.what;
        // Both fields are put back whichever case ran, so each case starts from a sound chain with
        // only its own damage.
        bracket->next = saved_next;
        music->dir.first_sub_dir = first_sub_dir;
    }
}
