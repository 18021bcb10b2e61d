// Library builds, play from the browser, play-list repair, resume points and
// lyrics requests of the scenario layer.
#include "system/scenario/scn_list.h"

#include "library/browse/brws.h"
#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/music_list.h"
#include "library/db/tag_db.h"
#include "library/lyrics/lyrics_process.h"
#include "system/hal/hal_storage.h"
#include "system/base/message_queue.h"
#include "text/font/font.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_mode.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/library_build.h"
#include "tests/support/ui_keys.h"
#include "tools/file_db_fill.h"
#include "tools/play_list_of_files.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Each test starts from a device root holding an empty, freshly booted library and an empty
// scenario queue. Nothing here takes messages off that queue in the background: the tests fetch a
// message and run its handler themselves, so they can look at the state before and after.
class ScnListTest : public DeviceRootTest {
protected:
    // Tests also call this directly to restart between cases, without TearDown, so it has to cope
    // with a library left over from the previous case. In such a direct call a failed ASSERT only
    // leaves SetUp; the test body goes on.
    void SetUp() override
    {
        // Both storages are listed, so a file-system type can be read for each. Tests that need an
        // unknown type rewrite this file after SetUp.
        root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n/sd 32768 3906250 3000000 0x4d44\n");
        ASSERT_EQ(SCN_Message_Queue_Init(), 0);
        // A fresh library at each start: every build scans what it builds.
        if (gTDB != nullptr)
            DB_destroy();
        root.make_dir("/nand1/DB");
        DB_remove_saved_FDB();
        ::unlink(root.host(MEDIA_DB_PATH).c_str());
        DB_initialize_onBooting();
        set_state_mode(0);
        set_state_background_mode(0);
        // The cable and card states are inverted: 0 means cable in or card present, 1 means
        // absent. The defaults here are therefore no cable, and further down a card that is
        // present.
        set_state_ums_cable(1);
        set_state_db_lock(1);
        set_state_sdcard(0);
        set_state_application(1);
        lyrics_process_thread_running.store(0);
    }
    void TearDown() override
    {
        DB_destroy();
        SCN_Message_Queue_Destroy();
    }
    UiKeyWatch keys{root};

    // Starts a build on the calling thread and returns while the scan may still be running; a
    // caller that reads the result must first wait for the build message.
    void build(int option)
    {
        int data = option;
        SCN_DB_process_DB_creation(&data);
    }
    // The request of the build that just completed, as its effects show it:
    // "storage,make_music_list,intl_fs_type,extl_fs_type,force_tag_rescan"
    // (a file-system type 2 for a storage left unbuilt; a kept music list
    // still holds the entry the test put there).
    static std::string made_request()
    {
        auto fs_type = [](int storage) {
            const db_st* db = cpdb_entry_get_db(storage);
            return db->m_p_entry_info == nullptr ? 2 : db->fs_type;
        };
        // For example "1,0,2,1,0" is a build of storage 1 alone: the list kept its planted entry,
        // storage 0 has no entries and so reads 2, storage 1 has type 1, and tags were not
        // rescanned. The second field works because the root holds no music, so a list that was
        // made again counts 0.
        return std::to_string(current_target_storage.load()) + "," + (pstMTPUIDB->music_count == 0 ? "1" : "0") +
               "," + std::to_string(fs_type(0)) + "," + std::to_string(fs_type(1)) + "," +
               (gTDBDATA.scan_kind == 2 ? "1" : "0");
    }
};

}  // namespace

TEST_F(ScnListTest, BuildOptionsChooseWhatIsScanned)
{
    struct Case {
        const char* name;
        int valid, option, sdcard;
        const char* make;  // DB_make_DB arguments, or NULL for none
    };
    const Case cases[] = {
        {"boot, card present", 0, 0, 0, "2,1,1,1,0"},
        {"boot, no card", 0, 0, 1, "0,1,1,2,0"},
        {"card inserted before the first build: a full build", 0, 1, 0, "2,1,1,1,0"},
        {"card inserted after a build: only the card", 1, 1, 0, "1,0,2,1,0"},
        {"rebuild with a tag rescan", 1, 4, 1, "0,1,1,2,1"},
        {"card removed after a build: no scan", 1, 2, 1, nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        SCN_DB_set_is_DB_valid(c.valid);
        set_state_sdcard(c.sdcard);
        // This flag has the opposite sense to the scenario's card state: 1 is a card present.
        g_storagedev.sd_state = c.sdcard == 0 ? 1 : 0;  // the storage module saw the card
        // A music list of one entry: kept by a build that keeps the list.
        pstMTPUIDB->music_count = 1;
        build(c.option);
        if (c.make != nullptr) {
            EXPECT_EQ(get_state_mode(), SCN_MODE_DB_UPDATE) << c.name;
            // The build has to be over before made_request reads the library, or the fields would
            // show a half-made state.
            ASSERT_TRUE(wait_for_build_message()) << c.name;
            EXPECT_EQ(made_request(), c.make) << c.name;
        } else {
            EXPECT_EQ(DB_get_DB_thread_state(), 0) << "no build: " << c.name;
            EXPECT_EQ(cpdb_entry_get_db(1)->m_p_entry_info, nullptr) << "the card's database went: " << c.name;
            EXPECT_EQ(DB_info_get_is_EXTL_exist(), 0) << c.name;
            EXPECT_EQ(get_state_mode(), SCN_MODE_MUSIC) << "complete at once: " << c.name;
        }
    }
}

TEST_F(ScnListTest, UnknownFileSystemsAndAConnectedCableStopTheBuild)
{
    // Without the /sd line the card's file system is unknown although its state says present. The
    // build then goes on with internal storage only and sets the card state to absent.
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    set_state_sdcard(0);
    build(0);
    ASSERT_TRUE(wait_for_build_message());
    EXPECT_EQ(made_request(), "0,1,1,2,0") << "the unreadable card is dropped";
    EXPECT_EQ(get_state_sdcard(), 1);

    SetUp();
    // With no partition known there is nothing to build, and the mode must not stay in the update
    // mode.
    root.write("/proc/kq_partitions", "");
    build(0);
    EXPECT_EQ(DB_get_DB_thread_state(), 0) << "no build";
    EXPECT_EQ(get_state_mode(), SCN_MODE_MUSIC);

    SetUp();
    set_state_ums_cable(0);
    set_state_db_lock(0);
    build(0);
    EXPECT_EQ(DB_get_DB_thread_state(), 0) << "mass storage with the cable in: given up";
}

// The update mode's end and the USB storage mode stop a running build: no
// completion, the library unusable.
TEST_F(ScnListTest, LeavingTheUpdateModeOrHandingTheStorageToUsbStopsTheBuild)
{
    for (bool usb : {false, true}) {
        SetUp();
        // Set to valid first, so that the 0 expected at the end can only come from the stop.
        SCN_DB_set_is_DB_valid(1);
        set_state_sdcard(1);
        // The hold must be in place before the build starts. An empty root is scanned quickly, and
        // without the hold the build could finish before the stop reaches it.
        HeldBuild held("load");
        build(0);
        ASSERT_EQ(get_state_mode(), SCN_MODE_DB_UPDATE);
        ASSERT_TRUE(held.wait_held());
        if (usb)
            SCN_MODE_UMS_process();
        else
            SCN_MODE_change(SCN_MODE_STANDBY);
        EXPECT_EQ(DB_get_DB_thread_state(), 0) << usb;
        EXPECT_FALSE(wait_for_build_message()) << usb;
        EXPECT_EQ(SCN_DB_get_is_DB_valid(), 0) << usb;
    }
}

TEST_F(ScnListTest, BrowserChoiceTravelsAsOneRecordAndPlaysInMusicMode)
{
    MTPUI_SetCurrentCategory(BRWS_CATEGORY_GENRE);
    // 13 characters of folder plus 3000 make 3013, well past the 2047 that the record can keep.
    std::string long_path = "/nand2/Music/" + std::string(3000, 'a');
    ASSERT_EQ(SCN_LIST_play_contents_by_browser_M1(3, 17, 0, 2, long_path.c_str(), 1), 1);
    QueueMessage* m = SCN_Message_Queue_Get_Message();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->command, 6);
    const PlayContentsByBrowserRequest* r = static_cast<const PlayContentsByBrowserRequest*>(m->data);
    EXPECT_EQ(r->db_index, 17);
    EXPECT_EQ(std::strlen(r->path), 2047u) << "cut to 2047 bytes and its NUL";
    EXPECT_EQ(r->browser_category, 1);
    // Raised by hand so that the handler's clearing of it can be seen.
    SCN_LIST_set_play_contents_by_browser_flag(1);
    m->handler(m->data);
    // The record r points into the message's data, so it is not read after this.
    message_queue_destroy_message(m);
    EXPECT_EQ(SCN_LIST_get_play_contents_by_browser_flag(), 0);
    EXPECT_EQ(setting_GetMusicDPLOn(), 1) << "favourites";
    EXPECT_EQ(BRWS_get_played_info(0)->category, BRWS_CATEGORY_GENRE) << "the browser's category was recorded";

    ASSERT_EQ(SCN_LIST_play_contents_by_browser_M1(0, 1, 0, 0, nullptr, 0), 1);
    m = SCN_Message_Queue_Get_Message();
    // A null path arrives as an empty string, so the handler never meets a null pointer.
    EXPECT_STREQ(static_cast<const PlayContentsByBrowserRequest*>(m->data)->path, "");
    message_queue_destroy_message(m);
}

TEST_F(ScnListTest, LyricsRequestsNeedTheRunningThreadAndMaskTheColours)
{
    ASSERT_EQ(Lyrics_Message_Queue_Init(), 0);
    EXPECT_EQ(SCN_LYRICS_start("/nand2/a.flac", 3), -1);
    EXPECT_EQ(SCN_LYRICS_stop(), -1);
    EXPECT_EQ(SCN_LYRICS_seek(), -1);
    EXPECT_EQ(SCN_LYRICS_set_onoff(1), -1);
    EXPECT_EQ(Lyrics_Message_Queue_Get_Count(), 0);

    // The flag alone lets the posts through; the messages stay queued.
    lyrics_process_thread_running.store(1);
    // Set by hand, as no lyrics thread runs here, to make the immediate reset by the stop request
    // visible.
    lyrics_status.status_started.store(1);
    EXPECT_EQ(SCN_LYRICS_start("/nand2/a.flac", 3), 0);
    EXPECT_EQ(SCN_LYRICS_stop(), 0);
    EXPECT_EQ(lyrics_process_get_status_started(), 0) << "stopped at once, before the command runs";
    EXPECT_EQ(SCN_LYRICS_seek(), 0);
    // A seek blocks the automatic update until SCN_LYRICS_seek_callback lifts the block, checked
    // further down.
    EXPECT_EQ(lyrics_process_get_block_auto_update(), 1);
    EXPECT_EQ(SCN_LYRICS_set_onoff(1), 0);
    EXPECT_EQ(SCN_LYRICS_set_onoff(7), 0);
    // The casts are needed because both colours exceed the int range and a braced list refuses
    // narrowing. Their top bytes, 0xFF and 0x80, are what the request must drop.
    LyricsConfig config = {1, 2, 3, 4, 5, 6, 7, static_cast<int>(0xFF123456), static_cast<int>(0x80ABCDEF)};
    EXPECT_EQ(SCN_MUSIC_process_SetAudLyricsConfig(&config), 0);
    std::vector<int> codes;
    while (QueueMessage* m = Lyrics_Message_Queue_Get_Message()) {
        codes.push_back(m->command);
        if (m->command == LYRICS_CMD_START) {
            auto* r = static_cast<const LyricsStartRequest*>(m->data);
            EXPECT_EQ(r->media_type, 3);
            EXPECT_STREQ(r->path, "/nand2/a.flac");
        } else if (m->command == LYRICS_CMD_CONFIG) {
            auto* c = static_cast<const LyricsConfig*>(m->data);
            EXPECT_EQ(c->max_line_num, 6);
            EXPECT_EQ(c->text_color, 0x123456);
            EXPECT_EQ(c->highlight_color, 0xABCDEF);
        } else {
            EXPECT_EQ(m->data, nullptr);
        }
        message_queue_destroy_message(m);
    }
    // Six accepted posts give six commands in posting order. The on/off value travels as the
    // command itself, with no data: 1 became 203 and 7 became 204.
    EXPECT_EQ(codes, (std::vector<int>{200, 201, 202, 203, 204, 205}));
    EXPECT_EQ(SCN_LYRICS_seek_callback(0), 0);
    EXPECT_EQ(lyrics_process_get_block_auto_update(), 0);
    lyrics_process_thread_running.store(0);
    Lyrics_Message_Queue_Destroy();

    // A root without the font file, then with it.
    captured_stdout([] { Font_initialize(); });
    EXPECT_EQ(SCN_LYRICS_init(), 9999) << "no font";
    Font_destroy();
    install_box_system_font(root);
    Font_initialize();
    EXPECT_EQ(SCN_LYRICS_init(), 0);
    EXPECT_EQ(lyrics_process_get_thread_runflag(), 1);
    EXPECT_EQ(SCN_LYRICS_destroy(), 0);
    EXPECT_EQ(lyrics_process_get_thread_runflag(), 0);
    Font_destroy();
}

TEST_F(ScnListTest, PlayListRepairByKind)
{
    root.write("/nand2/Music/a.flac", "x");
    root.write("/nand2/Music/b.flac", "x");
    ASSERT_EQ(play_list_build_library(), 0);
    ASSERT_EQ(play_list_of_files({"/nand2/Music/a.flac", "/nand2/Music/b.flac"}), 2);
    ASSERT_EQ(PLIST_set_current_item(1, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(file_db_fill_mark_deleted("/nand2/Music/a.flac"), 0);
    // Kind 2 drops only entries marked deleted, so two entries become one and b.flac is current.
    ASSERT_EQ(SCN_LIST_playlist_update_by_delete_file(2), 1);
    QueueMessage* m = SCN_Message_Queue_Get_Message();
    EXPECT_EQ(m->command, 8);
    m->handler(m->data);
    message_queue_destroy_message(m);
    EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), 1) << "the deleted file left the list";
    EXPECT_EQ(list_get_current_db_index_music_mode(), play_list_db_index("/nand2/Music/b.flac"));
    int one = 1;
    // Kind 1 empties the list even though b.flac was never deleted. Only this repair sends a key:
    // the exact comparison below would show one from the first.
    SCN_LIST_process_playlist_update_by_delete_file(&one);
    EXPECT_EQ(UI_DRV_GetTotalMusicFileNum(), 0) << "emptied";
    EXPECT_EQ(keys.sent(), std::vector<std::string>{"F12"});
    EXPECT_EQ(SCN_LIST_save_curr_resume_info(1), -1);
    // Preset to a non-zero value, so the 0 checked below must have been written by the load, which
    // succeeds even with an empty list.
    int position = 5, total = 5;
    EXPECT_EQ(SCN_LIST_load_curr_resume_info(2, &position, &total), 0);
    EXPECT_EQ(position, 0);
}
