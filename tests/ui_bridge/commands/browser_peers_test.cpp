// The browser's search commands beside the sqlite3 shell on the saved tag
// database of a generated library.
#include "library/browse/brws.h"
#include "library/db/db.h"
#include "library/db/tag_db.h"
#include "tests/library/browse/brws_library.h"
#include "tests/support/fsc2_call.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"
#include "tests/support/ui_keys.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Runs the commands against a generated library. The registry comes up after the library and the
// key watch last; tear-down goes the other way, so the watch is gone before the registry and
// library under it.
class BrowserPeersTest : public BrowserLibraryTest {
protected:
    void SetUp() override
    {
        BrowserLibraryTest::SetUp();
        // If this fails, keys stays null and googletest skips the test body but still runs
        // TearDown, where reset() on a null pointer does nothing.
        ASSERT_EQ(Init_FSC2_Handlers(), 0);
        keys = std::make_unique<UiKeyWatch>(root);
    }
    void TearDown() override
    {
        keys.reset();
        Destroy_FSC2_Handlers();
        BrowserLibraryTest::TearDown();
    }
    // Sees only what has been written to the database file. The shell ends each row with a
    // newline.
    std::string sqlite(const std::string& sql)
    {
        const ToolResult r = run_tool({"sqlite3", root.host("/nand2/System/.TAGDB/tag.db"), sql});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // A pointer, so that the watch can be built after the library's set-up and dropped before its
    // tear-down.
    std::unique_ptr<UiKeyWatch> keys;
};

}  // namespace

TEST_F(BrowserPeersTest, SearchTitlesAreSqlite3sLikeInTitleOrderAndPlayTheirFile)
{
    // Everything that does not end in "flac" counts as mp3. Paths need at least four characters,
    // or the subtraction wraps and substr throws.
    const auto titled = [](const std::string& path, const std::string& title) {
        return BrowseFile{path, path.substr(path.size() - 4) == "flac" ? "flac" : "mp3", {{"title", title}}};
    };
    make({titled("/nand2/Music/a.mp3", "Rock'n Roll"), titled("/nand2/Music/b.flac", "rock steady"),
          titled("/nand2/Music/c.mp3", "Hard Rock"), titled("/nand2/Music/d.mp3", "ROCKET"),
          titled("/nand2/Music/e.flac", "Bedrock"), titled("/nand2/Music/f.mp3", "Jazz 'n' Blues"),
          titled("/nand2/Music/g.mp3", "Quiet")});
    build();
    // The shell opens the file on disk, so this has to come before the first query.
    tdb_save_dbfile_and_resumeinfo();
    start_taking_play_requests();
    // "rock" matches five titles at the start, middle or end and in mixed case, "'n" two, "k'n R"
    // one and "zzz" none.
    for (const std::string text : {"rock", "'n", "k'n R", "zzz"}) {
        SCOPED_TRACE(text);
        std::string quoted;
        // SQL writes a quote inside a literal as two, so 'n goes in as ''n.
        for (char c : text)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        const Strings expected =
            lines_of(sqlite("SELECT audio_title FROM audio WHERE audio_title LIKE '%" + quoted + "%' ORDER BY audio_title"));
        const int total = fsc2_call("EtcBrwSearchFind", {text});
        ASSERT_GE(total, 0);
        Strings titles;
        std::vector<int> rows;
        // Drops older variables, so that the first row's set holds only its own.
        keys->movie().variables_set();
        for (int row = 0; row < total; row++) {
            // Rows with another answer are not counted as titles; rows keeps the real row numbers
            // of those that are.
            if (fsc2_call("EtcBrwSearchListString", {std::to_string(row), "text"}) != 6)
                continue;
            const Strings set = keys->movie().variables_set();
            ASSERT_EQ(set.size(), 1u);
            // Cuts the five characters of "text=" off the assignment.
            titles.push_back(set[0].substr(5));
            rows.push_back(row);
        }
        EXPECT_EQ(titles, expected);
        // "zzz" ends here; back() needs at least one title.
        if (titles.empty())
            continue;
        // The last title opens the all-tracks list at its row and plays its file.
        const size_t before = play_requests().size();
        EXPECT_EQ(fsc2_call("EtcBrwSearchNextStage", {std::to_string(rows.back())}), -2);
        std::string title_quoted;
        for (char c : titles.back())
            title_quoted += c == '\'' ? std::string("''") : std::string(1, c);
        const std::string file = sqlite("SELECT file_name FROM audio WHERE audio_title = '" + title_quoted + "'");
        const std::vector<PlayRequestSeen> seen = play_requests();
        ASSERT_EQ(seen.size(), before + 1);
        // The titles are all different, so the shell prints one name; its closing newline is cut
        // off.
        EXPECT_EQ(seen.back().path, "/nand2/Music/" + file.substr(0, file.size() - 1));
        EXPECT_EQ(seen.back().category, BRWS_CATEGORY_ALL_TRACKS);
    }
}
