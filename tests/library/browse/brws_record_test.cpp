// The recently-played and search records and their files: the layout as
// python's struct reads it, damaged and missing files, cut and failed writes,
// texts without an end, the record resolved again after a library build, and
// what the play list records of the current item.
#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/browse/plist_state.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/settings/setting.h"
#include "tests/library/browse/plist_fixture.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/cut_saves.h"
#include "tests/support/run_tool.h"
#include "tests/support/settings_save_beside.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const std::string kScript = std::string(KQ_SOURCE_DIR) + "/tests/library/browse/record_files.py";
constexpr const char* kMain = "/nand2/System/recently_played_info.cfg";
constexpr const char* kBackup = "/nand1/System/recently_played_info.cfg.bk";
constexpr const char* kSearch = "/nand2/System/browser_etc_info.cfg";
const std::string kSignatureHex = "4d4952414e4f203200";  // "MIRANO 2" and its NUL

class BrowserRecordTest : public PlayListTest {
protected:
    void SetUp() override
    {
        PlayListTest::SetUp();
        root.make_dir("/nand1/System");
        BRWS_played_info_mode_init();
        BRWS_etc_info_init();
    }
    // "FIELD VALUE" lines of record_files.py.
    std::map<std::string, std::string> python_fields(const char* kind, const char* device_path) const
    {
        const ToolResult r = run_tool({"/usr/bin/python3", kScript, kind, root.host(device_path)});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> fields;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const size_t space = line.find(' ');
            fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
        return fields;
    }
    static recently_played_info sample_record()
    {
        recently_played_info r{};
        r.track_db_index = 42;
        std::strcpy(r.track_path, "/nand2/Music/Zed.mp3");
        r.scope_db_index = 7;
        std::strcpy(r.scope_path, "/nand2/Music");
        r.category = BRWS_CATEGORY_ALBUM;
        r.favorite_group_id = -1;
        r.resume_ms = 61234;
        r.total_ms = 180000;
        r.track_no = 3;
        std::strcpy(r.track_list_string, "04. Quatre");
        r.track_list_origin = BRWS_TRACK_LIST_FROM_LISTS;
        return r;
    }
    static bool same(const recently_played_info& a, const recently_played_info& b)
    {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    static recently_played_info defaults()
    {
        recently_played_info r{};
        r.favorite_group_id = -1;
        return r;
    }
    // The bytes the store writes for a record.
    std::string image_of(const recently_played_info& r)
    {
        const recently_played_info kept = *BRWS_get_played_info(0);
        *BRWS_get_played_info(0) = r;
        EXPECT_EQ(BRWS_played_info_file_store(), 13320);
        *BRWS_get_played_info(0) = kept;
        return root.read(kMain);
    }
};

TEST_F(BrowserRecordTest, FilesHoldTheRecordsAtTheirOffsetsAsPythonReadsThem)
{
    *BRWS_get_played_info(0) = sample_record();
    ASSERT_EQ(BRWS_played_info_file_store(), 13320);
    std::map<std::string, std::string> f = python_fields("played", kMain);
    const std::map<std::string, std::string> want = {
        {"size", "13320"},
        {"signature", kSignatureHex},
        {"payload", "12320"},
        {"version", "3"},
        {"track_db_index", "42"},
        {"track_path", "/nand2/Music/Zed.mp3"},
        {"scope_db_index", "7"},
        {"scope_path", "/nand2/Music"},
        {"category", "4"},
        {"favorite_group_id", "-1"},
        {"resume_ms", "61234"},
        {"total_ms", "180000"},
        {"track_no", "3"},
        {"track_list_string", "04. Quatre"},
        {"track_list_origin", "6"},
        {"tail_zero", "1"},
    };
    EXPECT_EQ(f, want);
    EXPECT_EQ(root.read(kBackup), root.read(kMain)) << "the backup holds the same bytes";

    BRWS_played_info_mode_init();
    EXPECT_EQ(BRWS_played_info_file_load(), 0);
    EXPECT_TRUE(same(*BRWS_get_played_info(0), sample_record()));
    EXPECT_EQ(recently_played_info_data_start_offset, 15);

    // The defaults as a first boot writes them: the group -1, all else 0.
    BRWS_played_info_init();
    f = python_fields("played", kMain);
    EXPECT_EQ(f["favorite_group_id"], "-1");
    EXPECT_EQ(f["track_db_index"], "0");
    EXPECT_EQ(f["track_path"], "");

    std::strcpy(brws_etc_info_p->search_text, "Zed");
    brws_etc_info_p->search_value = 5;
    ASSERT_EQ(BRWS_etc_info_file_store(), 0);
    EXPECT_EQ(python_fields("search", kSearch),
              (std::map<std::string, std::string>{{"size", "136"}, {"signature", kSignatureHex}, {"payload", "36"},
                                                  {"version", "1"}, {"search_text", "Zed"}, {"search_value", "5"},
                                                  {"tail_zero", "1"}}));
    BRWS_etc_info_init();
    EXPECT_STREQ(brws_etc_info_p->search_text, "");
    EXPECT_EQ(brws_etc_info_p->search_value, -1);
    EXPECT_EQ(BRWS_etc_info_file_load(), 0);
    EXPECT_STREQ(brws_etc_info_p->search_text, "Zed");
    EXPECT_EQ(brws_etc_info_p->search_value, 5);
    EXPECT_EQ(BRWS_destroy(), 0);
}

// The records are stored and loaded on the scenario thread and in the UI
// tick while another thread saves the settings: each file gets the bytes
// of its own save, and a load the bytes of its file.
TEST_F(BrowserRecordTest, StoresAndLoadsBesideASettingsSaveLeaveEveryFileWhole)
{
    const std::string record_file = image_of(sample_record());
    std::strcpy(brws_etc_info_p->search_text, "Zed");
    brws_etc_info_p->search_value = 5;
    ASSERT_EQ(BRWS_etc_info_file_store(), 0);
    const std::string search_file = root.read(kSearch);
    // Each row: what is in memory and on the storage before, what runs
    // beside the save, and what it must leave.
    const struct {
        const char* name;
        std::function<void()> before;
        std::function<void()> beside;
        std::function<void()> check;
    } rows[] = {
        {"the record stored",
         [&] {
             *BRWS_get_played_info(0) = sample_record();
             ::unlink(root.host(kMain).c_str());
             ::unlink(root.host(kBackup).c_str());
         },
         [] { EXPECT_EQ(BRWS_played_info_file_store(), 13320); },
         [&] {
             EXPECT_EQ(root.read(kMain), record_file);
             EXPECT_EQ(root.read(kBackup), record_file);
         }},
        {"the search stored", [&] { ::unlink(root.host(kSearch).c_str()); },
         [] { EXPECT_EQ(BRWS_etc_info_file_store(), 0); }, [&] { EXPECT_EQ(root.read(kSearch), search_file); }},
        {"the record loaded", [] { *BRWS_get_played_info(0) = defaults(); },
         [] { EXPECT_EQ(BRWS_played_info_file_load(), 0); },
         [&] { EXPECT_TRUE(same(*BRWS_get_played_info(0), sample_record())); }},
        {"the search loaded", [] { BRWS_etc_info_init(); }, [] { EXPECT_EQ(BRWS_etc_info_file_load(), 0); },
         [] {
             EXPECT_STREQ(brws_etc_info_p->search_text, "Zed");
             EXPECT_EQ(brws_etc_info_p->search_value, 5);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.before();
        EXPECT_EQ(save_settings_beside(root, row.beside), 0);
        EXPECT_TRUE(settings_files_hold_the_record(root));
        row.check();
    }
}

// A missing main file reads the backup too; the defaults come only when
// neither file is accepted, and then replace both.
TEST_F(BrowserRecordTest, DamagedOrMissingFilesFallBackToTheBackupThenToTheDefaults)
{
    const std::string good = image_of(sample_record());
    recently_played_info other = sample_record();
    other.track_db_index = 99;
    const std::string second = image_of(other);
    std::string version_2 = good;
    version_2[13] = 2;
    std::string payload_35 = good;
    payload_35[9] = 35;
    std::string signature = good;
    signature[0] = 'N';
    const std::string cut = good.substr(0, 13319);
    const std::string default_image = image_of(defaults());
    struct Case {
        const char* name;
        const std::string* main;  // null: no file
        const std::string* backup;
        int result;
        bool from_main;
        bool from_backup;
    } cases[] = {
        {"both good", &good, &second, 0, true, false},
        {"main of version 2", &version_2, &second, 0, false, true},
        {"main of another payload size", &payload_35, &second, 0, false, true},
        {"main cut short", &cut, &second, 0, false, true},
        {"main missing", nullptr, &second, 0, false, true},
        {"both damaged", &signature, &version_2, -1, false, false},
        {"main missing, backup cut", nullptr, &cut, -1, false, false},
        {"neither", nullptr, nullptr, -10, false, false},
    };
    for (const Case& c : cases) {
        ::unlink(root.host(kMain).c_str());
        ::unlink(root.host(kBackup).c_str());
        if (c.main != nullptr)
            root.write(kMain, *c.main);
        if (c.backup != nullptr)
            root.write(kBackup, *c.backup);
        *BRWS_get_played_info(0) = defaults();
        BRWS_get_played_info(0)->track_db_index = 1234;
        testing::internal::CaptureStderr();
        EXPECT_EQ(BRWS_played_info_file_load(), c.result) << c.name;
        const std::string said = testing::internal::GetCapturedStderr();
        const recently_played_info& r = *BRWS_get_played_info(0);
        if (c.from_main || c.from_backup) {
            EXPECT_EQ(r.track_db_index, c.from_main ? 42 : 99) << c.name;
            EXPECT_EQ(said, "") << c.name;
            EXPECT_EQ(root.read(kBackup), *c.backup) << c.name << ": the backup is left as it was";
        } else {
            EXPECT_TRUE(same(r, defaults())) << c.name;
            EXPECT_NE(said.find(kMain), std::string::npos) << c.name << ": " << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << c.name << ": one line";
            EXPECT_EQ(root.read(kMain), default_image) << c.name;
            EXPECT_EQ(root.read(kBackup), root.read(kMain)) << c.name;
        }
    }
    captured_stdout([] { EXPECT_EQ(BRWS_played_info_file_load_internal(nullptr), -1); });
    EXPECT_EQ(BRWS_played_info_file_load_internal("/nand2/System/none.cfg"), -10);
}

TEST_F(BrowserRecordTest, LoadedTextsEndInsideTheirFields)
{
    std::string image = image_of(sample_record());
    // Every text byte set, no NUL anywhere in the fields.
    for (const auto& [offset, size] : {std::pair<size_t, size_t>{19, 2048}, {2071, 2048}, {4139, 8192}})
        image.replace(offset, size, std::string(size, 'a'));
    root.write(kMain, image);
    ASSERT_EQ(BRWS_played_info_file_load(), 0);
    const recently_played_info& r = *BRWS_get_played_info(0);
    EXPECT_EQ(std::strlen(r.track_path), 2047u);
    EXPECT_EQ(std::strlen(r.scope_path), 2047u);
    EXPECT_EQ(std::strlen(r.track_list_string), 8191u);
    char path[2048];
    EXPECT_EQ(PLIST_load_played_info(0, path), 0);
    EXPECT_EQ(std::strlen(path), 2047u);

    std::string search(136, '\0');
    std::memcpy(&search[0], "MIRANO 2\0\x24\0\0\0\x01\0", 15);
    search.replace(15, 32, std::string(32, 'x'));
    root.write(kSearch, search);
    ASSERT_EQ(BRWS_etc_info_file_load(), 0);
    EXPECT_EQ(std::strlen(brws_etc_info_p->search_text), 31u);

    // A search file of another payload size, or none: the defaults.
    search[9] = 35;
    root.write(kSearch, search);
    EXPECT_EQ(BRWS_etc_info_file_load(), -1);
    EXPECT_STREQ(brws_etc_info_p->search_text, "");
    EXPECT_EQ(brws_etc_info_p->search_value, -1);
    ::unlink(root.host(kSearch).c_str());
    std::strcpy(brws_etc_info_p->search_text, "kept?");
    EXPECT_EQ(BRWS_etc_info_file_load(), -1);
    EXPECT_STREQ(brws_etc_info_p->search_text, "");
}

// Each file is written beside itself and renamed: a write cut by a full
// medium leaves the last good file, and the backup is written even when the
// main file cannot be.
TEST_F(BrowserRecordTest, CutOrFailedWritesLeaveGoodFiles)
{
    const std::string old = image_of(sample_record());
    ASSERT_EQ(root.read(kBackup), old);
    recently_played_info fresh = sample_record();
    fresh.track_db_index = 77;
    *BRWS_get_played_info(0) = fresh;
    // A file size limit cuts every write after 6000 bytes.
    EXPECT_EQ(save_failing_after(6000, [] { return BRWS_played_info_file_store() == -1 ? 0 : 1; }), 0)
        << "a cut write is a failure";
    EXPECT_EQ(root.read(kMain), old) << "the last good record";
    EXPECT_EQ(root.read(kBackup), old);
    EXPECT_FALSE(root.exists(std::string(kMain) + ".new"));

    // The main file's folder is gone: the backup still takes the record.
    const std::string moved = root.host("/nand2/System.away");
    ASSERT_EQ(::rename(root.host("/nand2/System").c_str(), moved.c_str()), 0);
    const std::string out = captured_stdout([] { EXPECT_EQ(BRWS_played_info_file_store(), -1); });
    EXPECT_NE(out.find(") - file pointer error !\n"), std::string::npos) << out;
    ASSERT_EQ(::rename(moved.c_str(), root.host("/nand2/System").c_str()), 0);
    EXPECT_NE(root.read(kBackup), old);
    *BRWS_get_played_info(0) = defaults();
    ASSERT_EQ(BRWS_played_info_file_load_internal(kBackup), 0);
    EXPECT_EQ(BRWS_get_played_info(0)->track_db_index, 77);

    // Once the storage was handed to a USB host, nothing is written.
    const std::string before = root.read(kMain);
    BRWS_get_played_info(0)->track_db_index = 5;
    BRWS_set_after_ums_mode_flag(1);
    EXPECT_EQ(BRWS_played_info_file_store(), 0);
    EXPECT_EQ(BRWS_etc_info_file_store(), 0);
    PLIST_destroy();
    EXPECT_EQ(root.read(kMain), before);
    EXPECT_FALSE(root.exists(kSearch));
    BRWS_set_after_ums_mode_flag(0);
}

// The names in a folder of the root beginning with a dot or ending in ".new",
// with their sizes: what a save leaves beside the files.
std::map<std::string, off_t> beside_files(const DeviceRoot& root, const std::string& folder)
{
    return names_and_sizes(root.host(folder), [](const std::string& name) {
        return name[0] == '.' || (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0);
    });
}

// Each record's save cut in a child process once the file it writes
// reaches K bytes, as a power cut would: the files stay old and whole, the
// cut save left one temporary file of the store's leftover form (no ".new"
// name), and the next start removes it.
TEST_F(BrowserRecordTest, ACutSaveLeavesTheOldFilesWholeAndTheNextStartRemovesWhatItLeft)
{
    const auto store_played = [] { return BRWS_played_info_file_store(); };
    const auto store_search = [] { return BRWS_etc_info_file_store(); };
    struct Record {
        const char* name;
        const char* file;       // the file the cut falls in
        const char* second;     // the backup, or null
        int bytes;
        std::function<int()> store;
        std::function<void(int)> set;
    } records[] = {
        {"the recently-played record", kMain, kBackup, 13320, store_played,
         [](int v) { BRWS_get_played_info(0)->resume_ms = v; }},
        {"the search record", kSearch, nullptr, 136, store_search,
         [](int v) { brws_etc_info_p->search_value = v; }},
    };
    *BRWS_get_played_info(0) = sample_record();
    for (const Record& r : records) {
        r.set(1000);
        ASSERT_EQ(r.store(), r.file == kMain ? 13320 : 0) << r.name;
        const std::string old_file = root.read(r.file);
        r.set(2000);
        for (int cut : {0, 1, r.bytes / 2, r.bytes - 1}) {
            const std::string name = std::string(r.name) + ", cut after " + std::to_string(cut);
            EXPECT_EQ(save_cut_after(static_cast<rlim_t>(cut), r.store), SIGXFSZ) << name;
            EXPECT_TRUE(root.read(r.file) == old_file) << name << ": the old file is whole";
            if (r.second != nullptr) {
                EXPECT_TRUE(root.read(r.second) == old_file) << name << ": not yet written";
            }
            const std::string file_name = std::string(r.file).substr(std::string(r.file).rfind('/') + 1);
            const std::map<std::string, off_t> left = beside_files(root, "/nand2/System");
            EXPECT_EQ(left.size(), 1u) << name;
            for (const auto& [left_name, left_bytes] : left) {
                EXPECT_EQ(left_name.rfind("." + file_name + ".save-", 0), 0u) << name << ": " << left_name;
                EXPECT_EQ(left_bytes, cut) << name;
            }
            // The next start removes what the cut save left, and the old record loads.
            captured_stdout([] { setting_LoadUserSetting(); });
            EXPECT_TRUE(beside_files(root, "/nand2/System").empty()) << name;
            EXPECT_TRUE(beside_files(root, "/nand1/System").empty()) << name;
        }
        // Not cut: the new files, whole, and nothing beside them.
        ASSERT_EQ(r.store(), r.file == kMain ? 13320 : 0) << r.name;
        EXPECT_TRUE(root.read(r.file) != old_file) << r.name;
        if (r.second != nullptr) {
            EXPECT_TRUE(root.read(r.second) == root.read(r.file)) << r.name;
        }
        EXPECT_TRUE(beside_files(root, "/nand2/System").empty()) << r.name;
        EXPECT_TRUE(beside_files(root, "/nand1/System").empty()) << r.name;
    }
    ASSERT_EQ(BRWS_played_info_file_load(), 0);
    EXPECT_EQ(BRWS_get_played_info(0)->resume_ms, 2000);
    ASSERT_EQ(BRWS_etc_info_file_load(), 0);
    EXPECT_EQ(brws_etc_info_p->search_value, 2000);
}

TEST_F(BrowserRecordTest, ALibraryBuildResolvesTheRecordByItsPaths)
{
    make(sample_browse_tree());
    build();
    recently_played_info& r = *BRWS_get_played_info(0);
    const auto record_folder_song = [&] {
        r = defaults();
        r.track_db_index = index_of("/nand2/Music/beta/b1.mp3");
        std::strcpy(r.track_path, "/nand2/Music/beta/b1.mp3");
        r.scope_db_index = index_of("/nand2/Music/beta");
        std::strcpy(r.scope_path, "/nand2/Music/beta");
    };
    record_folder_song();
    // The library built again with a folder before it: new numbers.
    root.make_dir("/nand2/Music/Aaa");
    root.write("/nand2/Music/Aaa/first.mp3", root.read("/nand2/Music/Zed.mp3"));
    build();
    ASSERT_NE(index_of("/nand2/Music/beta/b1.mp3"), r.track_db_index);
    EXPECT_EQ(PLIST_job_after_db_creation(), 0);
    EXPECT_EQ(r.track_db_index, index_of("/nand2/Music/beta/b1.mp3"));
    EXPECT_EQ(r.scope_db_index, index_of("/nand2/Music/beta"));

    // The folder gone from the storage while the library still holds its
    // file: the scope only is lost.
    record_folder_song();
    ASSERT_EQ(::rename(root.host("/nand2/Music/beta").c_str(), root.host("/nand2/Music/gone").c_str()), 0);
    const int track = r.track_db_index;
    EXPECT_EQ(BRWS_played_info_rebuild(), 0);
    EXPECT_EQ(r.scope_db_index, 0);
    EXPECT_EQ(r.track_db_index, track);

    // A track that no longer resolves, or lay on a card that is not there.
    record_folder_song();
    std::strcpy(r.track_path, "/nand2/Music/none.mp3");
    BRWS_played_info_rebuild();
    EXPECT_TRUE(same(r, recently_played_info{})) << "zeroed";
    record_folder_song();
    r.track_db_index = DB_SD_OFFSET + 5;
    BRWS_played_info_rebuild();
    EXPECT_TRUE(same(r, recently_played_info{}));

    // A virtual track: kept while its text is the same, zeroed when it changed.
    const int list = KQ_CUE_info_get_cuedb_index_from_cue_filepath("/nand2/Music/sheet.cue");
    const int first = track_of("/nand2/Music/sheet.cue", 0);
    for (bool renamed : {false, true}) {
        r = defaults();
        r.track_db_index = first + 1 + 100;  // a stale number
        r.scope_db_index = list;
        std::strcpy(r.scope_path, "/nand2/Music/sheet.cue");
        r.track_no = 1;
        ASSERT_EQ(KQ_CUE_info_get_tentry_list_string(first + 1, r.track_list_string), 0);
        if (renamed)
            std::strcat(r.track_list_string, " (old title)");
        r.track_list_origin = BRWS_TRACK_LIST_FROM_LISTS;
        brws_info_p->mTrackListFrom = BRWS_TRACK_LIST_FROM_FOLDER;
        BRWS_played_info_rebuild();
        if (renamed) {
            EXPECT_TRUE(same(r, recently_played_info{}));
        } else {
            EXPECT_EQ(r.track_db_index, first + 1);
            EXPECT_EQ(r.scope_db_index, list);
            EXPECT_EQ(brws_info_p->mTrackListFrom, BRWS_TRACK_LIST_FROM_LISTS);
        }
    }

    // Not after the storage was handed to a USB host.
    record_folder_song();
    const recently_played_info kept = r;
    std::strcpy(r.track_path, "/nand2/Music/none.mp3");
    BRWS_set_after_ums_mode_flag(1);
    EXPECT_EQ(PLIST_job_after_db_creation(), 0);
    EXPECT_EQ(r.track_db_index, kept.track_db_index);
    BRWS_set_after_ums_mode_flag(0);
}

TEST_F(BrowserRecordTest, ThePlayListRecordsItsCurrentItemAndTheBrowserCategory)
{
    make(sample_browse_tree());
    build();
    recently_played_info& r = *BRWS_get_played_info(0);
    ASSERT_GT(PLIST_make_media_list("/nand2/Music/Zed.mp3", 0, 0), 0);
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_GENRE);
    EXPECT_EQ(PLIST_save_played_info(0, 0), 0);
    EXPECT_EQ(r.track_db_index, index_of("/nand2/Music/Zed.mp3"));
    EXPECT_STREQ(r.track_path, "/nand2/Music/Zed.mp3");
    EXPECT_EQ(r.category, BRWS_CATEGORY_FOLDER) << "without the category";
    EXPECT_EQ(PLIST_save_played_info(0, 1), 0);
    EXPECT_EQ(r.category, BRWS_CATEGORY_GENRE);

    // The resume point belongs to the recorded track only.
    EXPECT_EQ(BRWS_played_resume_info_data_store(0, r.track_db_index, 1500, 9000), 0);
    EXPECT_EQ(BRWS_played_resume_info_data_store(0, r.track_db_index + 1, 7, 7), 0);
    int at = 0;
    int total = 0;
    EXPECT_EQ(BRWS_played_resume_info_data_load(0, r.track_db_index, &at, &total), 0);
    EXPECT_EQ(at, 1500);
    EXPECT_EQ(total, 9000);
    at = -3;
    EXPECT_EQ(BRWS_played_resume_info_data_load(0, r.track_db_index + 1, &at, nullptr), 0);
    EXPECT_EQ(at, -3);

    // A virtual track: its number and text in its list.
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_TRACK_LIST);
    const int first = track_of("/nand2/Music/sheet.cue", 0);
    ASSERT_EQ(PLIST_make_media_list("", first + 1, 0), 2);
    EXPECT_EQ(PLIST_save_played_info(0, 1), 0);
    EXPECT_EQ(r.track_db_index, first + 1);
    EXPECT_STREQ(r.track_path, "/nand2/Music/Zed.mp3");
    EXPECT_EQ(r.track_no, 1);
    char text[512];
    ASSERT_EQ(KQ_CUE_info_get_tentry_list_string(first + 1, text), 0);
    EXPECT_STREQ(r.track_list_string, text);
    EXPECT_EQ(r.category, BRWS_CATEGORY_TRACK_LIST);

    // Music-mode start copies the path; nothing for another mode.
    char path[2048] = "x";
    EXPECT_EQ(PLIST_load_played_info(0, path), 0);
    EXPECT_STREQ(path, "/nand2/Music/Zed.mp3");
    EXPECT_EQ(PLIST_load_played_info(1, path), 0);
    EXPECT_STREQ(path, "");
    const recently_played_info before = r;
    EXPECT_EQ(PLIST_save_played_info(1, 1), 0);
    EXPECT_TRUE(same(r, before));
    EXPECT_EQ(BRWS_get_played_info(1), nullptr);
    EXPECT_EQ(BRWS_print_played_info(1), -1);
    captured_stdout([] { EXPECT_EQ(BRWS_print_played_info(0), 0); });

    // An item whose path cannot be had zeroes the record.
    uiPlayFileList[0] = DB_SD_OFFSET + 9;
    UI_DRV_SetCurrentFileNum(0);
    const std::string out = captured_stdout([] { EXPECT_EQ(PLIST_save_played_info(0, 1), 0); });
    EXPECT_NE(out.find("[PLIST_save_played_info]**ERROR** DB_info_get_filepath\n"), std::string::npos) << out;
    EXPECT_TRUE(same(r, recently_played_info{}));
    PLIST_load_played_info(0, path);
    EXPECT_STREQ(path, "") << "no track recorded";
}

TEST_F(BrowserRecordTest, BootRegistersTheFavouriteCallbackAndLoads)
{
    tdb_favorite_set_callback_func(nullptr);
    root.write(kMain, image_of(sample_record()));
    BRWS_played_info_mode_init();
    EXPECT_EQ(PLIST_initialize_onBooting(), 0);
    EXPECT_EQ(gTDBFAV_CALLBACK_FUNC, &PLIST_FAV_change_callback);
    EXPECT_TRUE(same(*BRWS_get_played_info(0), sample_record()));
    tdb_favorite_set_callback_func(nullptr);
    EXPECT_EQ(LIST_resume_info_delete_by_setting(3), 3);
}

}  // namespace
