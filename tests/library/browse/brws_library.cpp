/*
 * Sets up a generated library for the browser tests and reads the browser's state back in a form
 * they can compare. A test describes its files, make() has a python script write them below a
 * temporary root, and build() scans them, registers their track lists and feeds the tag database,
 * so make() has to come first. The same script gives the expected listings, independently of the
 * code tested. Much of the state is global to the process, so SetUp resets it and TearDown
 * releases it. A thread can stand in for the receiver of the play requests.
 */
#include "tests/library/browse/brws_library.h"

#include "library/browse/brws.h"
#include "library/browse/brws_list.h"
#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/storage_scan.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "library/metadata/mdp_metadata.h"
#include "system/base/char_encoding.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_mode.h"
#include "system/settings/scn_state.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "tools/tag_feed.h"

#include <cstring>
#include <sstream>

namespace {

// One script serves three commands: "make" writes the files, "walk" lists the folders, and
// "playlist" gives the songs of the folders named.
const std::string kTreeScript = std::string(KQ_SOURCE_DIR) + "/tests/library/browse/browse_tree.py";

std::string json_text(const std::string& s)
{
    std::string out = "\"";
    // Read as unsigned, so the bytes of UTF-8 names, 0x80 and up, pass through unchanged. As a
    // signed char they would be negative and count as control characters.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Registers every FLAC whose tags hold a cue sheet as a track-list source,
// as the build's tag feed does.
void register_embedded_sheets(int storage)
{
    const db_st* db = cpdb_entry_get_db(storage);
    if (db == nullptr || db->m_p_entry_info == nullptr)
        return;
    // Entries are numbered within their storage here, while paths are looked up by an index over
    // all storages; the offset turns one into the other.
    const int offset = FDB_get_db_offset_from_storage_type(storage);
    for (int local = 2; local < db->count; local++) {
        const entry_info* e = cpdb_entry_get_entry_p(storage, local);
        if (e == nullptr || e->is_deleted != 0 || e->ext_info != 1)
            continue;
        char path[2048];
        if (DB_info_get_filepath(offset + local, path) != 0)
            continue;
        Record record = mdp_read(path, MDP_READ_TAGS | MDP_READ_ALL_PICTURES);
        // A file that can't be read and one without a sheet are both passed over, so neither makes
        // the build fail.
        if (record == nullptr || record->cuesheet_size == 0)
            continue;
        const std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
        // The sheet is handed over as a position and a size within the FLAC, not as text.
        TLIST_add_file_info_embedded(storage, TLIST_KIND_CUE, path, folder.c_str(), 1,
                                     static_cast<int32_t>(record->cuesheet_offset),
                                     static_cast<int32_t>(record->cuesheet_size));
    }
}

}  // namespace

void BrowserLibraryTest::SetUp()
{
    root.make_dir("/nand1/DB");
    root.make_dir("/nand2/System");
    // A fatal failure in SetUp skips the test's body, but TearDown still runs, so it has to cope
    // with a library that is only partly set up.
    ASSERT_TRUE(install_codepage_tables(root));
    ASSERT_EQ(CHAR_ENCODING_SetCodePage(0), 0);
    FDB_initialize();
    flag_DB_make_force_stop.store(0);
    BRWS_set_after_ums_mode_flag(0);
    MTPUI_InitBRWSDB();
    PLIST_clear_music_playlist();
    ASSERT_EQ(SCN_Message_Queue_Init(), 0);
    set_state_mode(SCN_MODE_MUSIC);
    set_state_background_mode(0);
    set_state_application(1);
    SCN_LIST_set_play_contents_by_browser_flag(0);
}

void BrowserLibraryTest::TearDown()
{
    // Cleared before the join: the thread's wait ends on this flag, and without it the join could
    // last until the wait times out.
    taking_.store(false);
    if (taker_.joinable())
        taker_.join();
    // Destroyed only after the thread has ended, since the thread takes its messages from this
    // queue.
    SCN_Message_Queue_Destroy();
    if (gTDB != nullptr) {
        gTDBDATA.dirty = 0;
        tdb_close();
    }
    TLIST_destroy_all(0);
    cpdb_entry_db_destroy(&FDB_buf_data_st);
    FDB_destroy();
    DB_info_set_is_EXTL_exist(0);
    // The record outlives the test, so it is put back to its start values; the group is -1, not 0.
    recently_played_info defaults{};
    defaults.favorite_group_id = -1;
    *BRWS_get_played_info(0) = defaults;
}

void BrowserLibraryTest::make(const std::vector<BrowseFile>& files)
{
    std::string json = "[";
    for (const BrowseFile& f : files) {
        // Only the opening bracket is there before the first file, so a length above 1 means a
        // comma is due.
        if (json.size() > 1)
            json += ",";
        json += "{\"path\":" + json_text(f.path) + ",\"kind\":" + json_text(f.kind) + ",\"text\":" + json_text(f.text);
        // The key is left out for files without a sheet, so the script can tell "none" from an
        // empty one.
        if (!f.cuesheet.empty())
            json += ",\"cuesheet\":" + json_text(f.cuesheet);
        json += ",\"tags\":{";
        for (size_t i = 0; i < f.tags.size(); i++)
            json += (i > 0 ? "," : "") + json_text(f.tags[i].first) + ":" + json_text(f.tags[i].second);
        json += "}}";
    }
    json += "]";
    const std::string mp3 = mdp_lame("browse.mp3", 1, 44100, 2, {});
    const std::string flac = mdp_flac_file("browse.flac", 1, 44100, 2, 16);
    const ToolResult r = run_tool({"/usr/bin/python3", kTreeScript, "make", mp3, flac, root.dir()}, json);
    // A failure here ends make() but not the test that called it; the test goes on and fails at
    // its own checks.
    ASSERT_EQ(r.status, 0) << r.err;
}

void BrowserLibraryTest::build(bool with_sd)
{
    ASSERT_EQ(DB_make_db_by_scan(STORAGE_INTL0, 0, 0, 0), 0);
    if (with_sd) {
        ASSERT_EQ(DB_make_db_by_scan(STORAGE_EXTL, 0, 0, 0), 0);
        DB_info_set_is_EXTL_exist(1);
    }
    for (int storage : {STORAGE_INTL0, STORAGE_EXTL}) {
        if (storage == STORAGE_EXTL && !with_sd)
            continue;
        register_embedded_sheets(storage);
        // Both flags are set after the scan and the embedded sheets and before the parse below,
        // which works through all the lists at once.
        TLIST_parse_flag[storage] = 1;
        TLIST_store_file_flag[storage] = 1;
    }
    KQ_CUE_parse_all_and_make_other_info_all();
    // Opened only if it isn't open yet, so a test may call build() again after changing its files.
    if (gTDB == nullptr) {
        ASSERT_EQ(tdb_open(), 1);
    }
    tag_feed_counts counts;
    ASSERT_EQ(tag_feed(with_sd ? 2 : 0, with_sd ? 3 : 1, 0, nullptr, &counts), 1);
}

int BrowserLibraryTest::index_of(const std::string& device_path) const
{
    return DB_info_get_db_index_by_filepath(device_path.c_str());
}

std::string BrowserLibraryTest::row(int position, int* type) const
{
    // Start values that show when the call set nothing: the row then reads "(null)" and its type
    // is -1.
    int t = -1;
    const char* text = nullptr;
    BRWS_get_list_string_M1(position, 0, &t, &text, nullptr);
    if (type != nullptr)
        *type = t;
    return text != nullptr ? text : "(null)";
}

std::vector<std::string> BrowserLibraryTest::rows() const
{
    std::vector<std::string> out;
    for (int i = 0; i < BRWS_GetDisplayListCount(); i++)
        out.push_back(row(i));
    return out;
}

std::vector<std::pair<std::string, std::vector<std::string>>> BrowserLibraryTest::python_walk(
    const std::string& storage) const
{
    const ToolResult r = run_tool({"/usr/bin/python3", kTreeScript, "walk", root.dir(), storage});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // Each line is a letter, one separator and a name. F starts a new folder, D adds a
        // sub-folder's row in brackets, and any other letter a file's row as it is. Rows before
        // the first F are dropped.
        const std::string name = line.substr(2);
        if (line[0] == 'F')
            folders.push_back({name, {}});
        else if (!folders.empty())
            folders.back().second.push_back(line[0] == 'D' ? "[" + name + "]" : name);
    }
    return folders;
}

std::vector<std::string> BrowserLibraryTest::python_playlist(const std::vector<std::string>& folders) const
{
    std::vector<std::string> args = {"/usr/bin/python3", kTreeScript, "playlist", root.dir()};
    args.insert(args.end(), folders.begin(), folders.end());
    const ToolResult r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> paths;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        paths.push_back(line);
    return paths;
}

void BrowserLibraryTest::start_taking_play_requests()
{
    // Set before the thread starts, or its loop could end at once.
    taking_.store(true);
    taker_ = std::thread([this] {
        while (taking_.load()) {
            QueueMessage* m = nullptr;
            // The test's end stops the wait as a message does.
            wait_until([&] { return !taking_.load() || (m = SCN_Message_Queue_Get_Message()) != nullptr; }, 600000);
            // Nothing was taken, because the test is ending or the wait ran out. The loop's
            // condition decides which.
            if (m == nullptr)
                continue;
            // The request is copied before the handler runs and the message is destroyed, because
            // its data belongs to the message. The lock is released at the end of this block, so
            // it isn't held during the handler.
            if (m->command == 6 && m->data != nullptr) {
                const auto* r = static_cast<const PlayContentsByBrowserRequest*>(m->data);
                std::lock_guard<std::mutex> hold(seen_lock_);
                seen_.push_back({r->list_index, r->db_index, r->browser_mode, r->path, r->browser_category});
            }
            if (m->handler != nullptr)
                m->handler(m->data);
            message_queue_destroy_message(m);
        }
    });
}

std::vector<PlayRequestSeen> BrowserLibraryTest::play_requests()
{
    // Returns a copy made under the lock, so the test can look at it while the thread goes on
    // adding.
    std::lock_guard<std::mutex> hold(seen_lock_);
    return seen_;
}

std::string deep_folder(int depth)
{
    // A depth of 2 gives "/nand2/D1/D2", and 0 gives the storage itself.
    std::string path = "/nand2";
    for (int d = 1; d <= depth; d++)
        path += "/D" + std::to_string(d);
    return path;
}

std::vector<BrowseFile> sample_browse_tree()
{
    const auto tags = [](const std::string& title, const std::string& artist, const std::string& album,
                         const std::string& genre, const std::string& track) {
        return std::vector<std::pair<std::string, std::string>>{
            {"title", title}, {"artist", artist}, {"album", album}, {"genre", genre}, {"tracknumber", track}};
    };
    // Holds ten songs, a number the tests state outright, so adding or removing one means changing
    // them too. The folders D17 and D18 lie on either side of the deepest step the browser can
    // open.
    std::vector<BrowseFile> files = {
        {"/nand2/Music/Alpha/a1.mp3", "mp3", tags("Song A1", "Alpha", "First", "Rock", "1")},
        {"/nand2/Music/Alpha/a2.flac", "flac", tags("Song A2", "Alpha", "First", "Rock", "2")},
        {"/nand2/Music/Alpha/cover.jpg", "file", {}, "not really a picture"},
        {"/nand2/Music/beta/b1.mp3", "mp3", tags("Song B1", "Beta", "Second", "Jazz", "1")},
        {"/nand2/Music/_under/u.mp3", "mp3", tags("Under", "Beta", "Second", "Jazz", "2")},
        {"/nand2/Music/[bracket]/k.flac", "flac", tags("Bracket", "Beta", "Second", "Jazz", "3")},
        {"/nand2/Music/Empty", "dir"},
        {"/nand2/Music/Zed.mp3", "mp3", tags("Zed", "Alpha", "First", "Rock", "3")},
        {"/nand2/Music/notes.txt", "file", {}, "a text file"},
        {"/nand2/Music/art.png", "file", {}, "not really a picture"},
        {"/nand2/Music/list.m3u", "file", {}, "#EXTM3U\r\n#EXTINF:1,L1\r\nAlpha/a1.mp3\r\n#EXTINF:1,L2\r\nbeta/b1.mp3\r\n"},
        {"/nand2/Music/sheet.cue", "file", {},
         "TITLE \"Sheet Album\"\nFILE \"Zed.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:00:30\n"},
        {"/nand2/Music/embedded.flac", "flac", tags("Embedded", "Alpha", "Inside", "Rock", "1"), "",
         "TITLE \"Inside\"\nFILE \"embedded.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"E1\"\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    TITLE \"E2\"\n    INDEX 01 00:00:40\n"},
        {"/nand2/top.mp3", "mp3", tags("Top", "Beta", "Second", "Jazz", "4")},
        {deep_folder(17) + "/deep17.mp3", "mp3", tags("Deep 17", "Alpha", "Deep", "Rock", "1")},
        {deep_folder(18) + "/deep18.mp3", "mp3", tags("Deep 18", "Alpha", "Deep", "Rock", "2")},
    };
    return files;
}
