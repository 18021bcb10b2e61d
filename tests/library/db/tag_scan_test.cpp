// Tag scan over trees of files made by lame and flac and tagged by mutagen:
// the rows against mutagen's reading, a second pass that reads nothing, a
// cancelled rescan that is owed after a restart, folders deeper than any
// fixed stack, song ids at the listening history's limit, album images, the
// counts against mpd's, and every browse list and search of a scanned tree
// against a reference computed from the saved database by the sqlite3 shell
// and Python.
#include "bench/mpd_peer.h"
#include "library/art/albumart_cache_thread.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/metadata/mdp_metadata.h"
#include "system/settings/setting.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/tag_db_fixtures.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"
#include "tools/tag_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Run with python3 in two ways: "tag" takes a source file, a destination and key=value pairs, and
// "read" takes any number of files and prints one tab-separated line for each. Both get host
// paths, since the script knows nothing of the device root.
const std::string kMediaScript = std::string(KQ_SOURCE_DIR) + "/tests/library/db/tag_scan_media.py";

// Empty fields are kept, so a column keeps its index even when the tags before it are missing. An
// empty line gives no fields at all rather than one empty field.
std::vector<std::string> split(const std::string& line, char sep)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep))
        out.push_back(field);
    // getline reports nothing after a final separator, so the last empty field is added by hand:
    // "a\t" becomes {"a", ""}. Without it a file whose last tag is missing would come out one
    // column short.
    if (!line.empty() && line.back() == sep)
        out.push_back("");
    return out;
}

// One file to be made. The extension of the path picks the source, MP3 or FLAC, and an empty tag
// list is valid: it stands for a file without tags.
struct Fixture {
    std::string device_path;
    std::vector<std::string> tags;  // key=value pairs for the tagging script
};

// Each test starts with a fresh file database and an open tag database. Both are process-wide
// state (gTDB, gTDBDATA and the FDB functions), so the helpers take no handle and a test that
// closes or rebuilds one has to bring it back itself.
class TagScanTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // The file database comes up before the tag database and goes down after it in TearDown.
        FDB_initialize();
        ASSERT_EQ(tdb_open(), 1);
    }
    void TearDown() override
    {
        // The dirty flag is cleared before the close. The handle is tested because a test may end
        // with the database closed, as when the reopening in the restart test fails its assertion.
        gTDBDATA.dirty = 0;
        if (gTDB != nullptr)
            tdb_close();
        FDB_destroy();
    }

    // Writes each fixture under the root: a copy of a lame or flac file with its tags.
    void make(const std::vector<Fixture>& files)
    {
        // Both sources are made in each call, whatever the list needs. All fixtures of a kind
        // therefore share the same audio, and only names and tags tell them apart.
        const std::string mp3 = mdp_lame("tagscan.mp3", 1, 44100, 2, {});
        const std::string flac = mdp_flac_file("tagscan.flac", 1, 44100, 2, 16);
        for (const Fixture& f : files) {
            const std::string host = root.host(f.device_path);
            // The folder is the path up to its last slash, "/nand2" for "/nand2/a.mp3". It has to
            // exist before the script writes its copy there.
            root.make_dir(f.device_path.substr(0, f.device_path.rfind('/')));
            // The length test comes first because size() - 4 would wrap for a shorter path and
            // make substr throw. Any path that does not end in ".mp3" is made from the FLAC
            // source.
            const bool is_mp3 = f.device_path.size() > 4 && f.device_path.substr(f.device_path.size() - 4) == ".mp3";
            std::vector<std::string> args = {"/usr/bin/python3", kMediaScript, "tag", is_mp3 ? mp3 : flac, host};
            args.insert(args.end(), f.tags.begin(), f.tags.end());
            const ToolResult r = run_tool(args);
            // A fatal assertion leaves only this helper, not the test that called it. The
            // remaining files are then not made, and the test goes on unless the call is wrapped
            // in ASSERT_NO_FATAL_FAILURE.
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    // The file database of the internal storage anew, then one scan.
    int scan(const std::vector<std::string>& paths, int kind, tag_feed_counts* counts)
    {
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. The feed
        // still runs after a failed fill, and the caller sees its result.
        EXPECT_EQ(file_db_fill(0, paths), 0);
        // The second argument is a mask of storages, here the internal one alone. Kind 0 passes
        // over unchanged files and kind 2 reads them all again. The null pointer is the place of
        // the stop flag, so this scan cannot be cancelled; the result is 1 for a finished scan and
        // 0 for a cancelled one.
        return tag_feed(2, 1, kind, nullptr, counts);
    }
    // Mutagen's reading of the files, one line each.
    std::vector<std::vector<std::string>> mutagen_of(const std::vector<std::string>& paths)
    {
        std::vector<std::string> args = {"/usr/bin/python3", kMediaScript, "read"};
        for (const std::string& p : paths)
            args.push_back(root.host(p));
        const ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string& out = r.out;
        std::vector<std::vector<std::string>> lines;
        // Lines must stay aligned with the paths. An empty line is kept while lines are still
        // owed, and the one split adds after the final newline is dropped once there is a line for
        // each path.
        for (const std::string& line : split(out, '\n'))
            if (!line.empty() || lines.size() < paths.size())
                lines.push_back(split(line, '\t'));
        // If the script failed, the missing lines become empty vectors. Callers can then index by
        // path without running off the end, and their check on the field count reports the
        // failure.
        lines.resize(paths.size());
        return lines;
    }
    // Gives the first row of a query as text, one string per column, with SQL NULL spelled "NULL".
    // No row at all gives an empty vector. It queries the live connection, so changes not yet
    // saved are seen.
    static std::vector<std::string> row(const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        // A failed prepare leaves the statement null. The step then returns an error instead of a
        // row and finalize does nothing, so the result is simply empty.
        EXPECT_EQ(sqlite3_prepare_v2(gTDB, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // The text belongs to the statement and is gone after finalize, so it is copied
                // into a string here.
                const unsigned char* t = sqlite3_column_text(stmt, i);
                out.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
            }
        sqlite3_finalize(stmt);
        return out;
    }
    // First column of the first row as a number, or -1 when the query has no row. The column must
    // not be NULL: its text would be "NULL", which std::stoi rejects with an exception.
    static int count(const std::string& sql)
    {
        const std::vector<std::string> r = row(sql);
        return r.empty() ? -1 : std::stoi(r[0]);
    }
    // A name without a slash is returned whole, since npos + 1 wraps to 0.
    static std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    // Makes and scans the files under /nand2/Music, then has mpd read that folder.
    void scan_beside_mpd(const std::vector<Fixture>& files, const std::vector<std::string>& paths, mpd_peer* peer)
    {
        // The files are written and scanned before mpd starts, so both read the same finished
        // tree. The peer is left running for the caller's queries, and the caller has to stop it.
        make(files);
        tag_feed_counts counts;
        ASSERT_EQ(scan(paths, 0, &counts), 1);
        ASSERT_TRUE(mpd_peer_start(peer, root.host("/nand2/Music")));
        int status = -1;
        // Waiting for the update matters: a query sent earlier would count only the songs mpd had
        // read by then.
        mpd_peer_mpc(*peer, {"update", "--wait"}, &status);
        EXPECT_EQ(status, 0);
    }
};

// Every list of the open mode in tag_list_reference.py's lines, depth first:
// the list, its rows, then each row that leads deeper, entered and left.
void list_lines(int card, int mode, const std::string& path, std::vector<std::string>* out)
{
    // The lists have one current position held by the library, not by this function. The count and
    // type are read before any row is entered, because entering one replaces the current list.
    const int n = tdb_list_get_cnt();
    const int type = tdb_list_get_list_type();
    out->push_back("card " + std::to_string(card) + " mode " + std::to_string(mode) + " [" + path + "] count " +
                   std::to_string(n));
    // Song lists are the leaves of the walk. Only their rows carry a second text, and reaching one
    // ends the recursion.
    const bool songs = type == TDB_TYPE_TRACK || type == TDB_TYPE_FAVORITE_SONG;
    for (int row = 0; row < n; ++row) {
        const char* text = nullptr;
        const char* second = nullptr;
        tdb_list_get_string_by_index(row, &text, &second);
        // A null text is written as an empty one, because adding a null pointer to a std::string
        // is undefined.
        std::string line = " " + std::to_string(tdb_list_get_id_by_index(row)) + "|" + (text != nullptr ? text : "");
        if (songs)
            line += std::string("|") + (second != nullptr ? second : "");
        out->push_back(line);
    }
    if (songs)
        return;
    // A second loop, so that all rows of this list are printed before any deeper list. The lines
    // are compared by position, and entering rows in the first loop would mix the two levels.
    for (int row = 0; row < n; ++row) {
        // The path is made of row numbers from the top list down: "2/0" is the first row of the
        // list behind the third row.
        const std::string deeper = path.empty() ? std::to_string(row) : path + "/" + std::to_string(row);
        // When a row is refused the position has not moved, so the loop goes on without a step
        // back.
        if (tdb_list_go_next_step(row) < 0) {
            ADD_FAILURE() << "row " << deeper << " of mode " << mode << " cannot be entered";
            continue;
        }
        list_lines(card, mode, deeper, out);
        // The step back returns the row count of the list it returns to. Getting n again shows
        // that the next row is entered from the same list.
        EXPECT_EQ(tdb_list_go_prev_step(), n) << deeper;
    }
}

// mpc prints one value per line and ends each with a newline, so the newlines are the number of
// distinct values.
int mpc_lines(const mpd_peer& peer, const char* what)
{
    const std::string out = mpd_peer_mpc(peer, {"list", what});
    int n = 0;
    for (char c : out)
        n += c == '\n';
    return n;
}

}  // namespace

// Five stages over the same tree, each building on the rows of the one before: a first scan
// compared with mutagen, a tag changed behind an unchanged size and time, a scan that must miss
// it, a full scan that must find it, and a scan after one file is gone.
TEST_F(TagScanTest, RowsAgreeWithMutagenAndASecondPassReadsNothing)
{
    const std::string jpeg = mdp_jpeg(), png = mdp_png();
    const std::string gif = mdp_media("tagscan.gif", {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                                      "testsrc=size=16x16", "-frames:v", "1", "-y", "-f", "gif", "{out}"});
    // The sheet lies outside the scanned storage and reaches the scan only as the cuesheet tag of
    // cue.flac. That one tag is the single sheet expected in the counts.
    root.write("/nand1/sheet.cue", "FILE \"x.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    // Order matters: "Bob" is listed before "BOB", and each picture list starts with the one a
    // FLAC file is expected to keep. File names must differ across folders, because the queries
    // below find a song by name alone.
    const std::vector<Fixture> files = {
        {"/nand2/Music/A/01 one.mp3",
         {"title=One", "artist=Bob", "album=First", "genre=Rock", "tracknumber=1/9", "discnumber=1", "picture=" + jpeg,
          "picture=" + png}},
        {"/nand2/Music/A/02 two.flac",
         {"title=Two", "artist=BOB", "album=first", "genre=rock", "tracknumber=2", "picture=" + png,
          "picture=" + gif}},
        {"/nand2/Music/B/gif first.flac", {"title=Gif", "artist=Zed", "album=Pics", "picture=" + gif,
                                           "picture=" + jpeg}},
        {"/nand2/Music/B/cue.flac", {"title=Sheet", "artist=Zed", "album=Cue",
                                     "cuesheet=" + root.host("/nand1/sheet.cue")}},
        {"/nand2/no.tags.here.mp3", {}},
        {"/nand2/Music/ü/naïve.flac", {"title=Ünïcode", "artist=Ärger", "album=Ö", "genre=Späß"}},
    };
    make(files);
    std::vector<std::string> paths;
    for (const Fixture& f : files)
        paths.push_back(f.device_path);
    tag_feed_counts first;
    ASSERT_EQ(scan(paths, 0, &first), 1);
    EXPECT_EQ(first.files, 6);
    EXPECT_EQ(first.read, 6);
    EXPECT_EQ(first.cue_sheets, 1);
    EXPECT_EQ(gTDBDATA.state, TDB_STATE_LISTS_READY);

    // The word stored for a missing artist, album or genre is taken from the library itself, so
    // the comparison does not depend on its spelling.
    const std::string unknown = tdb_get_string(7);
    const auto want = mutagen_of(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const std::string name = base_name(paths[i]);
        // The joins are inner ones, so a song without tags must still point to existing artist,
        // album and genre rows. If one were missing the query would give no row, and the check for
        // eight columns would fail.
        const std::vector<std::string> got =
            row("SELECT a.audio_title, r.artist_name, b.album_name, g.genre_name, a.track, a.disc, a.memory_db_id, "
                "a.album_art_cnt FROM audio a, artist r, album b, genre g WHERE a.artist_id = r.artist_id AND "
                "a.album_id = b.album_id AND a.genre_id = g.genre_id AND a.file_name = '" +
                name + "';");
        ASSERT_EQ(got.size(), 8u);
        const std::vector<std::string>& m = want[i];
        // Fields 0 to 5 are title, artist, album, genre, track and disc. Anything from field 6 on
        // is one picture each, which is why six is only the minimum.
        ASSERT_GE(m.size(), 6u);
        // Missing tags: the name to its last dot, the unknown word, 999.
        EXPECT_EQ(got[0], m[0].empty() ? name.substr(0, name.rfind('.')) : m[0]);
        // Names differing only in ASCII case share the first one's row.
        auto folded = [](std::string s) {
            // Works byte by byte, so in the C locale only ASCII letters change and the UTF-8 bytes
            // of "Ä" stay as they are. The cast is needed because tolower is undefined for
            // negative char values.
            for (char& c : s)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        EXPECT_EQ(folded(got[1]), folded(m[1].empty() ? unknown : m[1]));
        EXPECT_EQ(folded(got[2]), folded(m[2].empty() ? unknown : m[2]));
        EXPECT_EQ(folded(got[3]), folded(m[3].empty() ? unknown : m[3]));
        EXPECT_EQ(got[4], m[4].empty() ? "999" : m[4]);
        EXPECT_EQ(got[5], m[5].empty() ? "999" : m[5]);
        // The row must carry the index that the file database gives this path. That index is how
        // the two databases refer to the same file.
        EXPECT_EQ(std::stoi(got[6]), DB_info_get_db_index_by_filepath(paths[i].c_str()));
        std::vector<std::string> pictures;
        sqlite3_stmt* stmt = nullptr;
        // Each picture is compared as offset:format:size, the form the script prints. Ordering by
        // ROWID gives the order of insertion, which has to match the order of the pictures in the
        // file.
        ASSERT_EQ(sqlite3_prepare_v2(gTDB,
                                     ("SELECT album_art_file_offset || ':' || album_art_image_format || ':' || "
                                      "album_art_image_size FROM album_art WHERE audio_id = (SELECT audio_id FROM "
                                      "audio WHERE file_name = '" + name + "') ORDER BY ROWID;")
                                         .c_str(),
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            pictures.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        // The metadata reader takes one picture of a FLAC file, every one of an MP3.
        std::vector<std::string> want_pictures(m.begin() + 6, m.end());
        // For "02 two.flac", tagged with a PNG and then a GIF, only the PNG is left to expect,
        // while "01 one.mp3" keeps both of its pictures.
        if (name.substr(name.size() - 5) == ".flac" && want_pictures.size() > 1)
            want_pictures.resize(1);
        EXPECT_EQ(pictures, want_pictures);
        EXPECT_EQ(got[7], std::to_string(want_pictures.size()));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM artist;"), 4);  // Bob, Zed, Ärger, unknown
    EXPECT_EQ(count("SELECT COUNT(*) FROM genre;"), 3);   // Rock, Späß, unknown
    // Music, A, B and ü. The top folder of the storage has no row of its own.
    EXPECT_EQ(count("SELECT COUNT(*) FROM directory;"), 4);

    // Rewrite a title at the same size, put the time back: nothing is read.
    const std::string host = root.host(paths[0]);
    // The time is taken to the nanosecond and put back the same way, as seconds * 1000000000 +
    // nanoseconds. Whole seconds alone could leave the file with a different time.
    struct stat before;
    ASSERT_EQ(::stat(host.c_str(), &before), 0);
    // "Uno" has as many letters as "One", so the new title fits the old frame exactly.
    mdp_python("import mutagen.id3, os, sys\n"
               "t = mutagen.id3.ID3(sys.argv[1]); t['TIT2'].text = ['Uno']; t.save(v2_version=3)\n"
               "os.utime(sys.argv[1], ns=(int(sys.argv[2]), int(sys.argv[2])))\n",
               {host, std::to_string(static_cast<long long>(before.st_mtim.tv_sec) * 1000000000LL +
                                     before.st_mtim.tv_nsec)});
    struct stat after;
    ASSERT_EQ(::stat(host.c_str(), &after), 0);
    // A precondition of the test rather than a result: with a different size the file would no
    // longer look unchanged, and the next scan would prove nothing.
    ASSERT_EQ(after.st_size, before.st_size);
    // Only the file database starts anew. The tag database stays open with the rows of the first
    // scan, which are what the second one compares the files with.
    FDB_destroy();
    FDB_initialize();
    tag_feed_counts second;
    ASSERT_EQ(scan(paths, 0, &second), 1);
    EXPECT_EQ(second.files, 6);
    EXPECT_EQ(second.unchanged, 6);
    EXPECT_EQ(second.read, 0);
    // The file now says "Uno", so the old title in the row proves that its tags were not read.
    EXPECT_EQ(row("SELECT audio_title FROM audio WHERE file_name = '01 one.mp3';"),
              std::vector<std::string>{"One"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM audio;"), 6);
    // A full scan reads again and keeps every id.
    const std::vector<std::string> ids = row("SELECT group_concat(audio_id) FROM (SELECT audio_id FROM audio ORDER BY "
                                             "file_name);");
    tag_feed_counts full;
    ASSERT_EQ(scan(paths, 2, &full), 1);
    EXPECT_EQ(full.read, 6);
    EXPECT_EQ(row("SELECT audio_title FROM audio WHERE file_name = '01 one.mp3';"),
              std::vector<std::string>{"Uno"});
    EXPECT_EQ(row("SELECT group_concat(audio_id) FROM (SELECT audio_id FROM audio ORDER BY file_name);"), ids);
    // A file that is gone is deleted with its categories.
    paths.erase(paths.begin() + 2);
    ASSERT_EQ(std::remove(root.host("/nand2/Music/B/gif first.flac").c_str()), 0);
    FDB_destroy();
    FDB_initialize();
    ASSERT_EQ(scan(paths, 0, &second), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audio;"), 5);
    // "Pics" was the album of the deleted song alone, so its row goes too. The artist Zed still
    // has cue.flac.
    EXPECT_EQ(count("SELECT COUNT(*) FROM album WHERE album_name = 'Pics';"), 0);
}

// The debt is followed through its whole life: none after a scan, one when the code page changes,
// still there after a cancelled scan and a reopened database, and none once the first language is
// back.
TEST_F(TagScanTest, ACancelledCodePageRescanIsOwedAfterARestart)
{
    make({{"/nand2/a.mp3", {"title=A"}}});
    tag_feed_counts counts;
    ASSERT_EQ(scan({"/nand2/a.mp3"}, 0, &counts), 1);
    // The argument is a mask of the storages asked about, and the result holds those that need a
    // scan. The bit of the card is masked out, because this test does not scan a card.
    EXPECT_EQ(tdb_scan_check_scan_necessity(3) & 1, 0);
    // Another code page: the internal storage needs a rescan; it is cancelled.
    const int language = setting_GetDisplayLanguage();
    // Picks a language to switch to: language 0 if the present code page is 932, otherwise
    // language 8. The necessity check that follows fails unless the code page really changed.
    const int other = tdb_codepage_of_language(language) == 932 ? 0 : 8;
    setting_SetDisplayLanguage(other, 0);
    EXPECT_EQ(tdb_scan_check_scan_necessity(1), 1);
    // The flag is up before the scan starts, so the cancellation does not depend on timing.
    std::atomic<int> stop{1};
    ASSERT_EQ(file_db_fill(0, {"/nand2/a.mp3"}), 0);
    EXPECT_EQ(tag_feed(2, 1, 0, &stop, &counts), 0);
    EXPECT_EQ(gTDBDATA.state, TDB_STATE_SCAN_CANCELLED);
    // Closing and opening again plays the restart. What is still owed afterwards must have come
    // from the saved database.
    ASSERT_EQ(tdb_close(), 1);
    ASSERT_EQ(tdb_open(), 1);
    EXPECT_EQ(tdb_scan_check_scan_necessity(3) & 1, 1);
    // The setting is put back for the tests that follow. With the code page of the finished scan
    // in force again, none of the three bits asked about is due.
    setting_SetDisplayLanguage(language, 0);
    EXPECT_EQ(tdb_scan_check_scan_necessity(7), 0);
    // No scan is running here, so there is nothing to cancel (0) and nothing to finish (-1).
    EXPECT_EQ(tdb_scan_cancel(), 0);
    EXPECT_EQ(tdb_scan_finish(), -1);
}

// Both files have the same name and differ only in their last folder. If the scan lost track of
// the folder at this depth, the two would fall together into one row or get each other's path.
TEST_F(TagScanTest, FoldersDeeperThanThirtyLevelsKeepTheirFilesApart)
{
    // One chain 35 levels deep, then two sibling folders, each with a file of the same name.
    std::string folder = "/nand2/D";
    // "/nand2/D" is the first level and the loop adds d1 to d34, which makes 35.
    for (int depth = 1; depth < 35; ++depth)
        folder += "/d" + std::to_string(depth);
    std::vector<Fixture> files;
    std::vector<std::string> paths;
    for (const char* side : {"L", "R"}) {
        const std::string path = folder + "/" + side + "/same.mp3";
        files.push_back({path, {std::string("title=Deep ") + side, std::string("artist=") + side}});
        paths.push_back(path);
    }
    make(files);
    tag_feed_counts counts;
    ASSERT_EQ(scan(paths, 0, &counts), 1);
    EXPECT_EQ(counts.read, 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audio;"), 2);
    // The 35 folders of the chain plus L and R. A folder entered twice or skipped would change the
    // number.
    EXPECT_EQ(count("SELECT COUNT(*) FROM directory;"), 37);
    for (size_t i = 0; i < paths.size(); ++i) {
        const int file_db = DB_info_get_db_index_by_filepath(paths[i].c_str());
        // The path is put together from the folder rows, so it is right only if each parent link
        // up the chain is. The caller owns the returned string and frees it with free.
        char* path = tdb_get_audio_file_path_by_file_db_id(file_db);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path), paths[i]);
        std::free(path);
        char title[64] = "", artist[64] = "";
        ASSERT_EQ(tdb_get_audio_title_n_artist_name_by_file_db_id(file_db, title, 64, artist, 64), 1);
        EXPECT_EQ(std::string(title), i == 0 ? "Deep L" : "Deep R");
    }
    // Parent 0 stands for the top of the storage, which has no row. Any other parent has to exist,
    // or the path of the folder could not be rebuilt.
    EXPECT_EQ(count("SELECT COUNT(*) FROM directory WHERE parent_dir_id != 0 AND parent_dir_id NOT IN (SELECT dir_id "
                    "FROM directory);"),
              0);
}

// Two cases on the same database: first the highest id is taken but two lower ones are free, then
// no id is free at all.
TEST_F(TagScanTest, NewSongsPastTheHistoryLimitTakeFreeIdsOrAreRefused)
{
    make({{"/nand2/new1.mp3", {"title=N1"}}, {"/nand2/new2.mp3", {"title=N2"}}});
    // A database whose largest song id is the history's limit, ids 1 and 3 free.
    tag_fill fill = sample_tag_fill();
    ASSERT_EQ(tag_db_fill(fill), 1);
    // Songs 1 and 3 move to the top of the range, which leaves exactly two gaps. Taking the
    // largest id plus one would now give 140006, past the limit.
    ASSERT_EQ(sqlite3_exec(gTDB,
                           "UPDATE audio SET audio_id = 140005 WHERE audio_id = 1;"
                           "UPDATE audio SET audio_id = 140004 WHERE audio_id = 3;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Kept on the card, which this scan does not touch.
    ASSERT_EQ(sqlite3_exec(gTDB, "UPDATE audio SET storage_type = 2;", nullptr, nullptr, nullptr), SQLITE_OK);
    tag_feed_counts counts;
    ASSERT_EQ(file_db_fill(0, {"/nand2/new1.mp3", "/nand2/new2.mp3"}), 0);
    ASSERT_EQ(tag_feed(2, 1, 0, nullptr, &counts), 1);
    EXPECT_EQ(counts.read, 2);
    // The two new files fill the gaps, and only they have storage type 1.
    EXPECT_EQ(row("SELECT group_concat(audio_id) FROM (SELECT audio_id FROM audio WHERE storage_type = 1 ORDER BY "
                  "audio_id);"),
              std::vector<std::string>{"1,3"});
    // Both files found an id, so no rescan is owed yet. The same field is checked again after the
    // refusal.
    EXPECT_EQ(gTDBDATA.rescan_flags, 0);

    // Every id held: the new file is refused, named, and owed to the next build.
    ASSERT_EQ(sqlite3_exec(gTDB,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 140005) "
                           "INSERT OR IGNORE INTO audio (audio_id, storage_type, file_name, parent_dir_id, "
                           "memory_db_id, check_flag) SELECT i, 2, 'held' || i, 0, 0, 1 FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    make({{"/nand2/new3.mp3", {"title=N3"}}});
    // The first two files must be listed again. A file missing from the list is deleted by the
    // scan, and its id would then be free for new3.mp3.
    ASSERT_EQ(file_db_fill(0, {"/nand2/new1.mp3", "/nand2/new2.mp3", "/nand2/new3.mp3"}), 0);
    testing::internal::CaptureStderr();
    // A refused file does not fail the scan, which still returns 1. The refusal shows only in the
    // message, the missing row and the rescan flag.
    ASSERT_EQ(tag_feed(2, 1, 0, nullptr, &counts), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/nand2/new3.mp3"), std::string::npos) << err;
    EXPECT_EQ(count("SELECT COUNT(*) FROM audio WHERE file_name = 'new3.mp3';"), 0);
    EXPECT_EQ(count("SELECT MAX(audio_id) FROM audio;"), TDB_AUDIO_ID_LIMIT);
    EXPECT_EQ(gTDBDATA.rescan_flags & TDB_RESCAN_INTERNAL, TDB_RESCAN_INTERNAL);
    EXPECT_EQ(tdb_scan_check_scan_necessity(1), 1);
}

// Each album has one song and stands for one case. "Gee" is the telling one: its first picture is
// a GIF and its second a JPEG, and it must get no image, so the scan may not look past the first.
TEST_F(TagScanTest, AlbumImagesComeFromFirstPicturesOfJpegOrPng)
{
    const std::string jpeg = mdp_jpeg(), png = mdp_png();
    const std::string gif = mdp_media("tagscan.gif", {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                                      "testsrc=size=16x16", "-frames:v", "1", "-y", "-f", "gif", "{out}"});
    root.write("/proc/kq_partitions", "/nand2 1024 4000000 1000000 0x4d44\n");
    const std::vector<Fixture> files = {
        {"/nand2/j.mp3", {"album=Jay", "picture=" + jpeg}},
        {"/nand2/p.flac", {"album=Pea", "picture=" + png}},
        {"/nand2/g.mp3", {"album=Gee", "picture=" + gif, "picture=" + jpeg}},
        {"/nand2/n.mp3", {"album=None"}},
    };
    make(files);
    std::vector<std::string> paths;
    for (const Fixture& f : files)
        paths.push_back(f.device_path);
    // Ogg FLAC with a JPEG cover, made by flac itself: nothing inside Ogg
    // pages can be read in place, so the picture counts but makes no image.
    root.install("/nand2/e.ogg", mdp_media("tagscan-cover.ogg", {"flac", "-s", "--ogg", "--picture=" + jpeg, "-T",
                                                                 "ALBUM=Enc", "-o", "{out}", mdp_tone_wav(1, 44100, 2)}));
    paths.push_back("/nand2/e.ogg");
    // The thread has to run before the scan, because the images are made by jobs the scan puts in
    // its queue.
    ASSERT_EQ(Albumart_Cache_Thread_Init(), 0);
    tag_feed_counts counts;
    ASSERT_EQ(scan(paths, 0, &counts), 1);
    // Runs every queued job before it returns.
    Albumart_Cache_Thread_Wait_Destroy();
    // image is whether the file exists on disk and flag is the album_art column of the album row.
    // They are checked separately, since a wrong flag would not show in the folder.
    struct Want {
        const char* album;
        bool image;
        int flag;
    } wants[] = {{"Jay", true, 1}, {"Pea", true, 1}, {"Gee", false, 0}, {"None", false, 0}, {"Enc", false, 0}};
    for (const Want& w : wants) {
        const std::vector<std::string> album =
            row(std::string("SELECT album_id, album_art FROM album WHERE album_name = '") + w.album + "';");
        ASSERT_EQ(album.size(), 2u) << w.album;
        // The image is named after the id of the album, not its name, so the id is read from the
        // row first.
        EXPECT_EQ(root.exists("/nand2/System/.ALBUMIMG/AB_" + album[0] + ".AB1"), w.image) << w.album;
        EXPECT_EQ(album[1], std::to_string(w.flag)) << w.album;
    }
    // The picture is still recorded and counted; the encoded mark is what sets it apart from one
    // that can be copied out of the file.
    EXPECT_EQ(row("SELECT a.picture_is_encoded, a.album_art_cnt, p.album_art_image_format FROM audio a, album_art p "
                  "WHERE p.audio_id = a.audio_id AND a.file_name = 'e.ogg';"),
              (std::vector<std::string>{"1", "1", "1"}));
    // A full scan empties the folder before it reads again.
    root.write("/nand2/System/.ALBUMIMG/stale.AB1", "x");
    // The cache thread has ended by now, so this scan checks only that the folder is emptied, not
    // that images are made again.
    ASSERT_EQ(scan(paths, 2, &counts), 1);
    EXPECT_FALSE(root.exists("/nand2/System/.ALBUMIMG/stale.AB1"));
}

// Refusals return -1 or -10 depending on the function, so each case names its own value. A change
// to a function's error value shows up here.
TEST_F(TagScanTest, RowWritesRefuseMissingArgumentsWithTheirLines)
{
    // A null line means that only the result is checked and no message is expected.
    struct Case {
        std::function<int()> call;
        int result;
        const char* line;
    };
    // Both are captured by reference in the cases below and so have to outlive the table.
    int id = 0;
    tdb_audio_found found{};
    const Case cases[] = {
        {[&] { return tdb_get_dir_id_by_name(0, 1, nullptr, &id); }, -1, "'dir_name' is null."},
        {[&] { return tdb_get_dir_id_by_name(0, 1, "x", nullptr); }, -1, "'dir_id' is null."},
        {[&] { return tdb_insert_dir(1, 0, 1, nullptr, 0); }, -1, "'dir_name' is null."},
        {[&] { return tdb_get_audio_by_file_name(0, 1, nullptr, &found); }, -10, "'fileName' is null."},
        {[&] { return tdb_get_audio_by_file_name(0, 1, "x", nullptr); }, -10, "'ta' is null."},
        {[&] { return tdb_get_album_by_name(nullptr, &id, nullptr); }, -1, "'albumName' is null."},
        {[&] { return tdb_get_album_by_name("x", nullptr, nullptr); }, -1, "'album' is null."},
        {[&] { return tdb_insert_album(1, 0, nullptr); }, -1, "'albumName' is null."},
        {[&] { return tdb_get_artist_by_name(nullptr); }, -1, "'artistName' is null."},
        {[&] { return tdb_insert_artist(1, nullptr); }, -1, "'artistName' is null."},
        {[&] { return tdb_scan_enter_directory(nullptr, 0, &id); }, -1, "'dirName' is null."},
        {[&] { return tdb_scan_enter_directory("x", 0, nullptr); }, -1, "'dirId' is null."},
        {[&] { return tdb_scan_set_file(0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr); }, -10,
         "'fileName' is null."},
        {[&] { return tdb_scan_create_album_img_cache_file(nullptr, 1, nullptr); }, -10, "'audioFileName' is null."},
        {[&] { return tdb_scan_create_album_img_file("/nand2/a.mp3", nullptr, nullptr); }, -1,
         "'imgFileName' is null."},
        {[&] { return tdb_scan_dir_path_entry_push(1, ""); }, -10, nullptr},
        {[&] { return tdb_scan_set_storage_type(3); }, -1, nullptr},
    };
    for (const Case& c : cases) {
        int got = 0;
        // The messages go to standard output. Each call is captured on its own, so a line printed
        // by one case cannot satisfy another.
        const std::string out = captured_stdout([&] { got = c.call(); });
        EXPECT_EQ(got, c.result) << out;
        if (c.line != nullptr) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
    }
    // Lookups that find nothing.
    EXPECT_EQ(tdb_get_dir_id_by_name(0, 1, "none", &id), 0);
    EXPECT_EQ(tdb_get_audio_by_file_name(0, 1, "none", &found), 0);
    EXPECT_EQ(tdb_get_artist_by_name("none"), -1);
    EXPECT_EQ(tdb_get_genre_id_by_name("none"), -1);
    // The audio table is empty here, and the largest id of an empty table is reported as 0 rather
    // than as an error.
    EXPECT_EQ(tdb_get_max_id("audio_id", "audio"), 0);
    // The folder stack: pops to empty, ids of the top and the one below.
    tdb_scan_dir_path_init();
    // Nothing on the stack reads as -1, and nothing below that as -2. With one folder pushed, the
    // one below it therefore reads as -1.
    EXPECT_EQ(tdb_scan_dir_path_get_dir_id(), -1);
    EXPECT_EQ(tdb_scan_dir_path_get_parent_dir_id(), -2);
    ASSERT_EQ(tdb_scan_dir_path_entry_push(0, "/nand2/"), 1);
    EXPECT_EQ(tdb_scan_dir_path_get_parent_dir_id(), -1);
    ASSERT_EQ(tdb_scan_dir_path_entry_push(7, "Music"), 1);
    EXPECT_EQ(tdb_scan_dir_path_get_dir_id(), 7);
    // The stack holds 0 for "/nand2/" and 7 for "Music", so the parent is 0, a real folder id and
    // not a sign of failure.
    EXPECT_EQ(tdb_scan_dir_path_get_parent_dir_id(), 0);
    EXPECT_EQ(tdb_scan_dir_path_entry_pop(), 1);
    EXPECT_EQ(tdb_scan_dir_path_entry_pop(), 1);
    // The third pop finds two entries already gone and fails without harm to the empty stack.
    EXPECT_EQ(tdb_scan_dir_path_entry_pop(), -1);
}

TEST_F(TagScanTest, APictureFileIsCopiedFromTheAudioFileInPieces)
{
    std::ifstream in(mdp_jpeg(), std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    make({{"/nand2/j.mp3", {"picture=" + mdp_jpeg()}}});
    Record record = mdp_read("/nand2/j.mp3", 0x41);
    // The copy takes the place of the picture from this record, so without a picture in it the
    // next call would have nothing to copy.
    ASSERT_NE(record->picture_tree, nullptr);
    EXPECT_EQ(tdb_scan_create_album_img_file("/nand2/j.mp3", "/nand2/cover.jpg", record.get()), 1);
    // Compares all bytes with the JPEG that was embedded, so a piece lost, repeated or out of
    // order would show.
    EXPECT_EQ(root.read("/nand2/cover.jpg"), jpeg);
    EXPECT_EQ(tdb_scan_create_album_img_file("/nand2/missing.mp3", "/nand2/c2.jpg", record.get()), -1);
    mdp_audio_metadata none{};
    // A record without a picture gives 0, apart from the -1 of an audio file that cannot be
    // opened.
    EXPECT_EQ(tdb_scan_create_album_img_file("/nand2/j.mp3", "/nand2/c3.jpg", &none), 0);
}

TEST_F(TagScanTest, ArtistAlbumAndGenreCountsAgreeWithMpd)
{
    ASSERT_TRUE(tool_exists("mpd") && tool_exists("mpc")) << "scripts/install-deps.sh installs mpd and mpc";
    std::vector<Fixture> files;
    std::vector<std::string> paths;
    // The remainders spread nine songs over 3 folders, 4 artists, 5 albums and 2 genres, with MP3
    // and FLAC in turn. Each name has a single spelling, so merging by case plays no part and both
    // programs must count the same.
    for (int i = 0; i < 9; ++i) {
        const std::string path = "/nand2/Music/F" + std::to_string(i % 3) + "/t" + std::to_string(i) +
                                 (i % 2 == 0 ? ".mp3" : ".flac");
        files.push_back({path,
                         {"title=Song " + std::to_string(i), "artist=Artist " + std::to_string(i % 4),
                          "album=Album " + std::to_string(i % 5), "genre=Genre " + std::to_string(i % 2),
                          "tracknumber=" + std::to_string(i + 1)}});
        paths.push_back(path);
    }
    mpd_peer peer;
    // Without this wrapper a fatal failure in the helper would end only the helper, and the
    // queries below would go to a peer that may not be running.
    ASSERT_NO_FATAL_FAILURE(scan_beside_mpd(files, paths, &peer));
    EXPECT_EQ(mpc_lines(peer, "artist"), count("SELECT COUNT(*) FROM artist;"));
    EXPECT_EQ(mpc_lines(peer, "album"), count("SELECT COUNT(*) FROM album;"));
    EXPECT_EQ(mpc_lines(peer, "genre"), count("SELECT COUNT(*) FROM genre;"));
    // All nine titles differ, so the number of distinct titles is also the number of songs.
    EXPECT_EQ(mpc_lines(peer, "title"), count("SELECT COUNT(*) FROM audio;"));
    mpd_peer_stop(&peer);
}

// The library and the script each print the same lines: the script from the saved database, the
// library by walking its own lists. They are compared by position, so cards, modes and searches
// must be visited here in the script's order.
TEST_F(TagScanTest, EveryListAndSearchOfAScannedTreeEqualsAReferenceFromTheSavedDatabase)
{
    // Both storages; names that fold to one under ASCII case, non-ASCII
    // letters on both sides of ASCII, equal titles, an album name shared by
    // two artists, songs without tags, discs and tracks out of title order.
    const std::vector<Fixture> files = {
        {"/nand2/Music/Abba/01.mp3",
         {"title=Zebra", "artist=abba", "album=Gold", "genre=Pop", "tracknumber=2", "discnumber=1"}},
        {"/nand2/Music/Abba/02.flac",
         {"title=apple", "artist=ABBA", "album=gold", "genre=pop", "tracknumber=1", "discnumber=1"}},
        {"/nand2/Music/Abba/03.mp3",
         {"title=Äpfel", "artist=Abba", "album=Arrival", "genre=Pop", "tracknumber=1", "discnumber=2"}},
        {"/nand2/Music/Bjork/a.flac", {"title=[x]", "artist=Björk", "album=Debut", "genre=Électro", "tracknumber=3"}},
        {"/nand2/Music/Bjork/b.mp3", {"title=_under's", "artist=Björk", "album=Post", "genre=Electro"}},
        {"/nand2/Music/Z/no tags.mp3", {}},
        {"/nand2/Music/Z/same.flac", {"title=Zebra", "artist=Zed", "album=Gold", "genre=Rock", "tracknumber=5"}},
        {"/nand2/root.mp3", {"title=ωmega", "artist=Ωmega", "album=Ω", "genre=Pop"}},
        {"/sd/Music/s1.flac", {"title=Mango", "artist=ABBA", "album=GOLD", "genre=Pop", "tracknumber=3"}},
        {"/sd/Music/s2.mp3", {"title=kiwi", "artist=Dave", "album=Arrival", "genre=Jazz", "discnumber=1"}},
        {"/sd/Music/s3.flac", {"title=banana", "artist=Erin", "album=Epsilon", "genre=jazz", "tracknumber=1"}},
        {"/sd/t.mp3", {"title=zebra", "artist=Zed", "album=Zeta", "genre=Rock"}},
    };
    make(files);
    // Index 0 collects the internal storage and index 1 the card, the same numbers file_db_fill
    // takes.
    std::vector<std::string> paths[2];
    for (const Fixture& f : files)
        paths[f.device_path.compare(0, 4, "/sd/") == 0 ? 1 : 0].push_back(f.device_path);
    // Both file databases are filled before the one feed that covers both storages.
    ASSERT_EQ(file_db_fill(0, paths[0]), 0);
    ASSERT_EQ(file_db_fill(1, paths[1]), 0);
    tag_feed_counts counts;
    ASSERT_EQ(tag_feed(2, TDB_RESCAN_INTERNAL | TDB_RESCAN_SD, 0, nullptr, &counts), 1);
    // Eight files on the internal storage and four on the card.
    ASSERT_EQ(counts.read, 12);

    // Favourite groups in scripted orders, the card's songs among them; then
    // added dates around the month's edge.
    auto audio_id = [](const std::string& file_name) {
        // The file names are distinct across all fixtures and both storages, so the name alone
        // finds the song. An unknown name gives -1.
        return count("SELECT audio_id FROM audio WHERE file_name = '" + file_name + "';");
    };
    // Takes the position of a group in the list and turns it into an id, because songs are added
    // by group id. All songs go in with one call, in the order given.
    auto add = [&](int index, const std::vector<std::string>& names) {
        int group = -1;
        ASSERT_EQ(tdb_favorite_get_group_id_by_index(index, &group), 1);
        std::vector<int> ids;
        for (const std::string& n : names)
            ids.push_back(audio_id(n));
        ASSERT_EQ(tdb_favorite_add_song_by_audio_id_list(group, static_cast<int>(ids.size()), ids.data()),
                  static_cast<int>(ids.size()));
    };
    // The group at position 0 is there without having been added.
    add(0, {"s2.mp3", "01.mp3", "t.mp3", "same.flac"});
    ASSERT_GE(tdb_favorite_add_group("Road"), 0);
    ASSERT_GE(tdb_favorite_add_group("älter"), 0);
    ASSERT_GE(tdb_favorite_add_group("it's 100%"), 0);
    // The position is looked up from the id rather than assumed to follow from the order in which
    // the groups were added.
    add(tdb_favorite_get_group_index_by_id(count("SELECT group_id FROM favorite_group WHERE group_name = 'Road';")),
        {"root.mp3", "s1.flac", "a.flac", "no tags.mp3", "02.flac"});
    const int road = count("SELECT group_id FROM favorite_group WHERE group_name = 'Road';");
    // Two moves with opposite signs take the songs out of the order in which they were added. A
    // list sorted by anything but its stored positions would then differ from the reference.
    ASSERT_EQ(tdb_favorite_move_song_pos(road, 4, -3), 1);
    ASSERT_EQ(tdb_favorite_move_song_pos(road, 0, 1), 1);
    // One song lies exactly a month back, one a day inside that month, one two months back and two
    // a few days back. The others keep the date of the scan. An error of a day at the edge would
    // move a song in or out of the recent list.
    ASSERT_EQ(sqlite3_exec(gTDB,
                           "UPDATE audio SET date_added = date('now', '-1 month') WHERE file_name = '01.mp3';"
                           "UPDATE audio SET date_added = date('now', '-1 month', '+1 day') WHERE file_name = "
                           "'02.flac';"
                           "UPDATE audio SET date_added = date('now', '-2 month') WHERE file_name = 's1.flac';"
                           "UPDATE audio SET date_added = date('now', '-3 day') WHERE file_name IN ('t.mp3', "
                           "'a.flac');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The statements above went straight to SQLite, so the flag that there is something to save is
    // set by hand. The script reads the file on disk and would miss changes that were not saved.
    gTDBDATA.dirty = 1;
    ASSERT_EQ(tdb_db_save(), 1);
    // The recent list depends on the current date, and the script and the walk look at it at
    // different moments. The day is noted here and compared again before the results are.
    const std::vector<std::string> today = row("SELECT date('now');");

    // Searches: wildcards, quotes, ASCII and non-ASCII case, folder names.
    const std::vector<std::string> texts = {"a", "ABBA", "_", "%", "'", "ä", "Ä", "x]", "o t", "music", "s_.", "zzz"};
    std::vector<std::string> args = {"/usr/bin/python3",
                                      std::string(KQ_SOURCE_DIR) + "/tests/library/db/tag_list_reference.py",
                                      host_tag_db(), tdb_get_string(2)};
    args.insert(args.end(), texts.begin(), texts.end());
    const ToolResult reference = run_tool(args);
    ASSERT_EQ(reference.status, 0) << reference.err;
    std::vector<std::string> want = split(reference.out, '\n');
    // The final newline leaves an empty last line, which the walk has no counterpart for.
    while (!want.empty() && want.back().empty())
        want.pop_back();
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(want.front().compare(0, 8, "nocase: "), 0) << want.front();
    // The first line is a header that the walk does not print, so it goes before the comparison.
    want.erase(want.begin());

    std::vector<std::string> got;
    for (int card : {1, 0}) {
        ASSERT_EQ(tdb_list_prepare(card), 1);
        for (int mode : {TDB_MODE_FAVORITE, TDB_MODE_ALL_TRACKS, TDB_MODE_ARTIST, TDB_MODE_ALBUM, TDB_MODE_GENRE,
                         TDB_MODE_RECENTLY_ADDED}) {
            // A negative result means that the mode could not be opened. Zero is an empty list and
            // still has to be walked, since its header line is part of the reference.
            ASSERT_GE(tdb_list_set_mode(mode), 0) << mode;
            list_lines(card, mode, "", &got);
        }
        // This mode is opened only for the count that the call returns, and its rows are not
        // walked.
        got.push_back("card " + std::to_string(card) + " mode 7 count " +
                      std::to_string(tdb_list_set_mode(TDB_MODE_ALL_AUDIO)));
        for (const std::string& text : texts) {
            tdb_search_info info{};
            ASSERT_EQ(tdb_search_find(text.c_str(), &info), 1) << text;
            // Results form one sequence of rows in which each kind has its own run. With a first
            // row of 5 and a count of 3, the kind holds rows 5, 6 and 7, and each must report that
            // same kind.
            for (int kind = 1; kind < TDB_SEARCH_KINDS; ++kind) {
                std::vector<int> ids;
                for (int i = 0; i < info.count[kind]; ++i) {
                    int k = 0, id = 0;
                    EXPECT_EQ(tdb_search_get_entry_by_index(info.first_row[kind] + i, &k, &id, nullptr), 1);
                    EXPECT_EQ(k, kind);
                    ids.push_back(id);
                }
                // Sorted by id, so the search is compared by what it finds, not by the order of
                // its rows.
                std::sort(ids.begin(), ids.end());
                std::string line = "card " + std::to_string(card) + " search " + text + " kind " +
                                   std::to_string(kind) + ":";
                for (int id : ids)
                    line += " " + std::to_string(id);
                got.push_back(line);
            }
        }
    }
    // If midnight passed in between, the two sides may rightly disagree about recent songs, so the
    // test is skipped instead of failing.
    if (row("SELECT date('now');") != today)
        GTEST_SKIP() << "the day changed while the lists were compared";
    // The first line that differs, with the list it is in.
    size_t same = 0;
    while (same < got.size() && same < want.size() && got[same] == want[same])
        ++same;
    // A shorter side counts as a difference too, even if all its lines agree with the start of the
    // other.
    if (same < got.size() || same < want.size()) {
        size_t head = same;
        while (head > 0 && got[head].compare(0, 5, "card ") != 0)
            --head;
        std::string context;
        for (size_t i = head; i < same; ++i)
            context += got[i] + "\n";
        ADD_FAILURE() << "lists differ at line " << same << " of " << want.size() << ":\n"
                      << context << "ours:      " << (same < got.size() ? got[same] : "(end)") << "\n"
                      << "reference: " << (same < want.size() ? want[same] : "(end)");
    }
    // The walk reached deep lists of both card states.
    EXPECT_GT(want.size(), 200u);
}

// The two programs are meant to disagree here, so both expected numbers are worked out from the
// table of tags instead of comparing one with the other.
TEST_F(TagScanTest, NamesDifferingOnlyInAsciiCaseAreOneRowHereAndSeveralForMpd)
{
    ASSERT_TRUE(tool_exists("mpd") && tool_exists("mpc")) << "scripts/install-deps.sh installs mpd and mpc";
    // Artists, albums and genres spelled in several ASCII cases, and two
    // names that differ only in the case of a non-ASCII letter.
    struct Tags {
        const char* artist;
        const char* album;
        const char* genre;
    } tags[] = {
        {"Bob", "First", "Rock"}, {"BOB", "first", "rock"}, {"bob", "FIRST", "ROCK"},
        {"Ärger", "Öde", "Éthio"}, {"ärger", "öde", "éthio"}, {"Bob", "Second", "Rock"},
    };
    // The songs are listed in table order, so "Bob" is the first spelling the scan is given.
    std::vector<Fixture> files;
    std::vector<std::string> paths;
    std::vector<std::string> names[3];
    for (size_t i = 0; i < std::size(tags); ++i) {
        const std::string path = "/nand2/Music/t" + std::to_string(i) + (i % 2 == 0 ? ".mp3" : ".flac");
        files.push_back({path,
                         {"title=Song " + std::to_string(i), std::string("artist=") + tags[i].artist,
                          std::string("album=") + tags[i].album, std::string("genre=") + tags[i].genre}});
        paths.push_back(path);
        names[0].push_back(tags[i].artist);
        names[1].push_back(tags[i].album);
        names[2].push_back(tags[i].genre);
    }
    mpd_peer peer;
    ASSERT_NO_FATAL_FAILURE(scan_beside_mpd(files, paths, &peer));
    // Ours: one row per name with ASCII letters folded (NOCASE), the
    // non-ASCII case kept apart. mpd's: one line per spelling.
    auto distinct = [](const std::vector<std::string>& v, bool fold) {
        // For the artists this gives 3 with folding (bob, Ärger, ärger) and 5 without, as Bob, BOB
        // and bob are then counted apart.
        std::vector<std::string> seen;
        // Taken by value, because folding changes the string and the names are used again for the
        // count by spelling.
        for (std::string s : v) {
            if (fold)
                for (char& c : s)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (std::find(seen.begin(), seen.end(), s) == seen.end())
                seen.push_back(s);
        }
        return static_cast<int>(seen.size());
    };
    struct Kind {
        const char* mpc;
        const char* sql;
        int folded, spelled;
    } kinds[] = {
        {"artist", "SELECT COUNT(*) FROM artist;", distinct(names[0], true), distinct(names[0], false)},
        {"album", "SELECT COUNT(*) FROM album;", distinct(names[1], true), distinct(names[1], false)},
        {"genre", "SELECT COUNT(*) FROM genre;", distinct(names[2], true), distinct(names[2], false)},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.mpc);
        // Makes sure the table really holds names that merge. With equal numbers the two checks
        // below could not tell folding from no folding.
        EXPECT_LT(k.folded, k.spelled);
        EXPECT_EQ(count(k.sql), k.folded);
        EXPECT_EQ(mpc_lines(peer, k.mpc), k.spelled);
    }
    // A merged row keeps the spelling met first.
    EXPECT_EQ(row("SELECT artist_name FROM artist WHERE artist_name = 'bob';"), std::vector<std::string>{"Bob"});
    mpd_peer_stop(&peer);
}
