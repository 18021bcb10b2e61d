// A whole build of both storages over a tree made by sox, lame, flac and
// mutagen, checked against independent readers: the sqlite3 shell on the
// saved tag database, find over the storages and Debian's mpd.
#include "library/db/db.h"

#include "bench/mpd_peer.h"
#include "library/db/music_list.h"
#include "system/base/message_queue.h"
#include "tests/support/device_root.h"
#include "tests/support/library_build.h"
#include "tests/support/library_tree.h"
#include "tests/support/run_tool.h"
#include "tests/support/tag_db_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts newline characters, so a last line without one is left out: "a\nb\n" gives 2, "a\nb"
// gives 1.
int lines_of(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

}  // namespace

TEST_F(DeviceRootTest, WholeBuildOfBothStoragesAgreesWithSqlite3FindAndMpd)
{
    ASSERT_TRUE(tool_exists("mpd") && tool_exists("mpc") && tool_exists("sqlite3"))
        << "scripts/install-deps.sh installs mpd, mpc and sqlite3";
    const std::vector<std::string> songs = make_library_tree(root, {"nand2", "sd"});
    ASSERT_FALSE(songs.empty());
    // The queue has to exist before the build, whose end is learned from a message.
    ASSERT_EQ(SCN_Message_Queue_Init(), 0);
    DB_initialize_onBooting();
    // A 0 here means only that the build was started on its own thread; the wait below tells that
    // it completed.
    ASSERT_EQ(DB_make_DB(STORAGE_ALL, 1, 1, 1, 0), 0);
    ASSERT_TRUE(wait_for_build_message());
    // Copied out before DB_destroy takes the library down; the later checks compare against this
    // number.
    const int music = pstMTPUIDB->music_count;
    DB_destroy();
    SCN_Message_Queue_Destroy();

    const std::string db = root.host("/nand2/System/.TAGDB/tag.db");
    // The parentheses make -type f hold for both name patterns; without them it would bind to the
    // first alone.
    const ToolResult found = run_tool({"find", root.host("/nand2"), root.host("/sd"), "-type", "f", "(", "-name",
                                       "*.flac", "-o", "-name", "*.mp3", ")"});
    ASSERT_EQ(found.status, 0);
    EXPECT_EQ(lines_of(found.out), static_cast<int>(songs.size()));
    EXPECT_EQ(music, static_cast<int>(songs.size()));
    EXPECT_EQ(sqlite_cli(db, "SELECT COUNT(*) FROM audio;"), std::to_string(music) + "\n");

    mpd_peer peer;
    ASSERT_TRUE(mpd_peer_start(&peer, root.dir()));
    int status = -1;
    // With --wait mpc returns after the update has ended, so the counts below don't come from a
    // half-filled database.
    mpd_peer_mpc(peer, {"update", "--wait"}, &status);
    EXPECT_EQ(status, 0);
    const std::string stats = mpd_peer_mpc(peer, {"stats"});
    const size_t at = stats.find("Songs:");
    ASSERT_NE(at, std::string::npos) << stats;
    // "Songs:" is 6 characters long; stoi skips the blanks after it and stops at the line's end.
    EXPECT_EQ(std::stoi(stats.substr(at + 6)), music) << stats;
    for (const char* what : {"artist", "album", "genre"}) {
        const std::string table = std::string("SELECT COUNT(*) FROM ") + what + ";";
        // mpc prints one value per line, so three artists must match the shell's "3\n".
        EXPECT_EQ(sqlite_cli(db, table), std::to_string(lines_of(mpd_peer_mpc(peer, {"list", what}))) + "\n")
            << what;
    }
    mpd_peer_stop(&peer);
}
