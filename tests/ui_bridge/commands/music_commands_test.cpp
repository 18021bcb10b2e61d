// The music and common-mode-key commands through the registry: each row's
// name, arguments and result, the scenario message it posts (id, heap int,
// handler), the settings and states it sets, the signal keys and the movie
// variables it causes.
#include "ui_bridge/commands/fsc2_commands.h"

#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/storage_scan.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "library/lyrics/lyrics_process.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/support/codec_mixer.h"
#include "tests/support/device_root.h"
#include "tests/support/fsc2_call.h"
#include "tests/support/ui_keys.h"
#include "tools/tag_db_fill.h"
#include "ui_bridge/commands/fsc2_args.h"
#include "ui_bridge/host/fsc2_registry.h"
#include "tools/play_list_of_files.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// A scenario message as posted: "ID" or "ID (N)" and its handler.
struct Posted {
    // The command number, followed by the heap int in brackets when the message carries one, as in
    // "46 (75000)".
    std::string message;
    QueueMessageHandler handler;
    // Two messages are equal only with the same handler too, so a right number sent to the wrong
    // function still fails.
    bool operator==(const Posted& o) const { return message == o.message && handler == o.handler; }
};
// Lets googletest print a mismatch as text. The handler is not printed, so two messages that look
// alike in a failure differ in their handler.
std::ostream& operator<<(std::ostream& os, const Posted& p) { return os << p.message; }

// Empties the scenario queue in posting order, so a test can compare everything one command
// posted.
std::vector<Posted> take_posted()
{
    std::vector<Posted> out;
    while (QueueMessage* m = SCN_Message_Queue_Get_Message()) {
        std::string text = std::to_string(m->command);
        // Data that is present is read as a single int, which is what the commands here attach;
        // another payload would be misread.
        if (m->data != nullptr)
            text += " (" + std::to_string(*static_cast<const int*>(m->data)) + ")";
        out.push_back({text, m->handler});
        // Comes after text and handler were copied, because the message is gone from here on.
        message_queue_destroy_message(m);
    }
    return out;
}

// Gives each test the registry, an empty scenario queue and known global states. No scenario
// thread is started, so posted messages stay in the queue until the test takes them.
class MusicCommandsTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Init_FSC2_Handlers(), 0);
        ASSERT_EQ(SCN_Message_Queue_Init(), 0);
        SCN_TIMER_disable_timer(SCN_TIMER_ALL);
        flag_ignore_long_key = 0;
        set_state_mode(0);
        set_state_play(0);
        set_state_wheel_popup(0);
        set_state_volume_warning(0);
        set_state_dac_overflow(0);
        set_state_headphone_connection(1);
        set_state_playback_path(0);
        // Reading clears: keys and variables from the set-up are thrown away.
        keys.sent();
        keys.movie().variables_set();
    }
    void TearDown() override
    {
        // Messages that a test left behind are destroyed before their queue is.
        take_posted();
        SCN_Message_Queue_Destroy();
        Destroy_FSC2_Handlers();
    }
    Strings variables() { return keys.movie().variables_set(); }

    UiKeyWatch keys{root};
};

}  // namespace

// The answer 1 means that the command was accepted, not that its message was delivered. The table
// runs once with a queue and once without, and the answers must be the same.
TEST_F(MusicCommandsTest, TransportPostsItsMessageAndAnswersOneAlsoWhenTheQueueRefuses)
{
    struct Row {
        const char* name;
        Strings args;
        Posted posted;
    };
    // Numbers are read leniently: " 3x" gives 3, skipping the blank and stopping at the letter. A
    // seek turns seconds into milliseconds, 75 into 75000, and a value too large for an int stops
    // at INT_MAX instead of wrapping. Play and pause share one handler and differ only in their
    // numbers, 39 and 41.
    const Row rows[] = {
        {"KeyAudPlay", {}, {"39", SCN_MUSIC_process_KeyAudPlay}},
        {"KeyAudPause", {}, {"41", SCN_MUSIC_process_KeyAudPlay}},
        {"KeyAudStop", {}, {"40", SCN_MUSIC_process_KeyAudStop}},
        {"KeyAudShortFF", {}, {"42", SCN_MUSIC_process_KeyAudShortFF}},
        {"KeyAudShortREW", {}, {"43", SCN_MUSIC_process_KeyAudShortREW}},
        {"KeyAudLongFF", {"0"}, {"44 (0)", SCN_MUSIC_process_KeyAudLongFF}},
        {"KeyAudLongREW", {" 3x"}, {"45 (3)", SCN_MUSIC_process_KeyAudLongREW}},
        {"KeyAudDirectSeek", {"75"}, {"46 (75000)", SCN_MUSIC_process_KeyAudDirectSeek}},
        {"KeyAudDirectSeek", {"99999999999"}, {"46 (" + std::to_string(INT_MAX) + ")", SCN_MUSIC_process_KeyAudDirectSeek}},
        {"SetAudRepeat", {"1"}, {"49 (1)", SCN_MUSIC_process_SetAudRepeat}},
        {"SetAudShuffle", {"1"}, {"50 (1)", SCN_MUSIC_process_SetAudShuffle}},
        {"SetAudBoundary", {"2"}, {"51 (2)", SCN_MUSIC_process_SetAudBoundary}},
        {"KeyComShortPlay", {}, {"28", SCN_MUSIC_process_KeyComShortPlay}},
        {"KeyComShortFF", {}, {"29", SCN_MUSIC_process_KeyComShortFF}},
        {"KeyComShortREW", {}, {"30", SCN_MUSIC_process_KeyComShortREW}},
        {"KeyComLongFF", {}, {"31", SCN_MUSIC_process_KeyComLongFF}},
        {"KeyComLongREW", {}, {"32", SCN_MUSIC_process_KeyComLongREW}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(fsc2_call(r.name, r.args), 1) << r.name;
        // Compares the whole queue, so a second message from the same command would fail as well.
        EXPECT_EQ(take_posted(), std::vector<Posted>{r.posted}) << r.name;
    }
    // Nothing changed here: the scenario thread acts on the messages.
    EXPECT_EQ(setting_GetMusicRepeat(), 0);
    EXPECT_EQ(setting_GetMusicBoundary(), 0);

    // Without a scenario queue every post is refused and its heap int freed.
    SCN_Message_Queue_Destroy();
    for (const Row& r : rows)
        EXPECT_EQ(fsc2_call(r.name, r.args), 1) << r.name << " refused";
    // Gives TearDown a queue to destroy again, and shows that nothing from the refused posts turns
    // up later.
    ASSERT_EQ(SCN_Message_Queue_Init(), 0);
    EXPECT_TRUE(take_posted().empty());
}

TEST_F(MusicCommandsTest, ScanRepeatsWaitForAPendingRequestAndMissingValuesAreRefused)
{
    // With the flag up both scan keys still answer 1, so the movie cannot tell a skipped repeat
    // from a posted one.
    flag_ignore_long_key = 1;
    EXPECT_EQ(fsc2_call("KeyAudLongFF", {"0"}), 1);
    EXPECT_EQ(fsc2_call("KeyAudLongREW", {"1"}), 1);
    EXPECT_TRUE(take_posted().empty()) << "a seek, move or play request is pending";
    flag_ignore_long_key = 0;
    // The flag is down again here, so the -1 comes from the missing argument alone.
    for (const char* name : {"KeyAudLongFF", "KeyAudLongREW", "KeyAudDirectSeek", "SetAudRepeat", "SetAudShuffle",
                             "SetAudBoundary", "SetAudVolume", "SetAudSkipLength"})
        EXPECT_EQ(fsc2_call(name), -1) << name;
    EXPECT_TRUE(take_posted().empty());
}

// The popup's state and its F3 key are handled within the command itself, while the seek is only
// posted for later.
TEST_F(MusicCommandsTest, ADirectSeekClosesTheWheelPopupFirst)
{
    set_state_wheel_popup(1);
    EXPECT_EQ(fsc2_call("KeyAudDirectSeek", {"75"}), 1);
    EXPECT_EQ(get_state_wheel_popup(), 0);
    EXPECT_EQ(keys.sent(), Strings{"F3"});
    EXPECT_EQ(take_posted(), (std::vector<Posted>{{"46 (75000)", SCN_MUSIC_process_KeyAudDirectSeek}}));
    // The popup is closed by now, so this seek leaves the key list empty.
    EXPECT_EQ(fsc2_call("KeyAudDirectSeek", {"5"}), 1);
    EXPECT_TRUE(keys.sent().empty()) << "a closed popup sends nothing";
}

TEST_F(MusicCommandsTest, PlaySettingsAnswerWhatTheStoreAnswers)
{
    struct Row {
        const char* setter;
        const char* value;
        int result;
        const char* getter;
        int stored;
    };
    // Rows build on each other: after a refused value the getter must still read the one stored
    // before, so skip length 8 answers -1 and leaves 7. The level meter differs: -1 is answered
    // with 0, and 3 stays.
    const Row rows[] = {
        {"SetAudSkipLength", "7", 7, "GetAudSkipLength", 7},
        {"SetAudSkipLength", "8", -1, "GetAudSkipLength", 7},
        {"SetAudScanSpeed", "4", 4, "GetAudScanSpeed", 4},
        {"SetAudScanSpeed", "5", -1, "GetAudScanSpeed", 4},
        {"SetAudResume", "1", 1, "GetAudResume", 1},
        {"SetAudResume", "2", -1, "GetAudResume", 1},
        {"SetAudSilenceDelete", "1", 1, "GetAudSilenceDelete", 1},
        {"SetAudRotationHold", "1", 1, "GetAudRotationHold", 1},
        {"SetAudRotationHold", "2", -1, "GetAudRotationHold", 1},
        {"SetAudPlayerSkinType", "12", 12, "GetAudPlayerSkinType", 12},
        {"SetAudLevelmeterType", "3", 3, "GetAudLevelmeterType", 3},
        {"SetAudLevelmeterType", "-1", 0, "GetAudLevelmeterType", 3},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(fsc2_call(r.setter, {r.value}), r.result) << r.setter << " " << r.value;
        EXPECT_EQ(fsc2_call(r.getter), r.stored) << r.setter << " " << r.value;
    }
    setting_SetMusicRepeat(1, 0);
    setting_SetMusicBoundary(2, 0);
    EXPECT_EQ(fsc2_call("GetAudRepeat"), 1);
    EXPECT_EQ(fsc2_call("GetAudBoundary"), 2);
    // No value is set for shuffle here, so the command is compared with the store.
    EXPECT_EQ(fsc2_call("GetAudShuffle"), setting_GetMusicShuffle());
}

TEST_F(MusicCommandsTest, SetAudVolumeAnswersTheLevelGivenAndRefreshesTheMovie)
{
    // A known start level, different from both levels tried below.
    setting_SetEtcHeadsetVolumeLevel(40, 0);
    EXPECT_EQ(fsc2_call("SetAudVolume", {"60"}), 60);
    EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), 60);
    EXPECT_EQ(keys.sent(), Strings{"F12"});
    // The answer cannot be used to tell whether the level was taken: 200 comes back, the stored
    // level stays 60, and the refresh key is sent all the same.
    EXPECT_EQ(fsc2_call("SetAudVolume", {"200"}), 200) << "refused by the store, answered as given";
    EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), 60);
    EXPECT_EQ(keys.sent(), Strings{"F12"});
    EXPECT_EQ(fsc2_call("GetLongKeyStatus"), 0);
}

// Each row sets level and warning state, presses one key and checks the answer, the stored level,
// the new warning state and the signal keys.
TEST_F(MusicCommandsTest, VolumeKeysStepInTheTickAndAnswerTheNewLevel)
{
    // The volume steps need an open codec; it stays open until the test ends.
    OpenCodec codec;
    ASSERT_TRUE(codec.ok());
    setting_SetSystemRegion(1, 0);  // the volume warning exists in the EU region
    setting_SetSystemHeadphoneMode(0, 0);
    struct Row {
        const char* name;
        Strings args;
        int level_before;
        int warning_before;
        int result;
        int level_after;
        int warning_after;
        Strings keys;
    };
    // No argument or 0 steps by one. At level 85 the warning state decides: from 1 the step goes
    // to 86 and the state becomes 2, from 0 the level stays at 85, the answer is -2, the state
    // becomes 1 and F6 follows F12. Argument -1 clears a state of 1 without stepping or sending a
    // key, and 7 changes nothing and answers the current level.
    const Row rows[] = {
        {"KeyComPlus", {}, 50, 0, 51, 51, 0, {"F12"}},
        {"KeyComMinus", {}, 50, 0, 49, 49, 0, {"F12"}},
        // An acknowledged warning lets the next step through.
        {"KeyComPlus", {}, 85, 1, 86, 86, 2, {"F12"}},
        {"KeyComPlus", {"-1"}, 85, 1, 85, 85, 0, {}},
        {"KeyComPlus", {"0"}, 60, 0, 61, 61, 0, {"F12"}},
        // The step that reaches the warning stops below it and shows it.
        {"KeyComPlus", {"0"}, 85, 0, -2, 85, 1, {"F12", "F6"}},
        {"KeyComPlus", {"7"}, 50, 0, 50, 50, 0, {}},
    };
    keys.sent();
    for (const Row& r : rows) {
        // Level and warning are set afresh for each row, so these rows do not depend on their
        // order.
        setting_SetEtcHeadsetVolumeLevel(r.level_before, 0);
        set_state_volume_warning(r.warning_before);
        EXPECT_EQ(fsc2_call(r.name, r.args), r.result) << r.name << " " << r.level_before;
        EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), r.level_after) << r.name << " " << r.level_before;
        EXPECT_EQ(get_state_volume_warning(), r.warning_after) << r.name << " " << r.level_before;
        EXPECT_EQ(keys.sent(), r.keys) << r.name << " " << r.level_before;
    }
    EXPECT_TRUE(take_posted().empty()) << "volume keys do not go through the scenario thread";
    // Returns the region to 0 once the rows that need the warning are done.
    setting_SetSystemRegion(0, 0);
}

TEST_F(MusicCommandsTest, ABPointsAreWholeSecondsAndAbsentPointsZero)
{
    struct Row {
        int mode, start_ms, end_ms;
        int mode_result, start, end;
    };
    // Fractions are cut, not rounded: 61500 gives 61, 62999 gives 62 and 999 gives 0. A point of
    // -1 is absent and reads as 0, the same as a point within the first second.
    const Row rows[] = {
        {0, -1, -1, 0, 0, 0},
        {1, 61500, -1, 1, 61, 0},
        {2, 61500, 62999, 2, 61, 62},
        {3, 999, 1000, 3, 0, 1},
    };
    for (const Row& r : rows) {
        set_state_music_abmode(r.mode);
        set_state_music_abmode_start_time(r.start_ms);
        set_state_music_abmode_end_time(r.end_ms);
        EXPECT_EQ(fsc2_call("GetAudABMode"), r.mode_result);
        EXPECT_EQ(fsc2_call("GetAudABModeStartTime"), r.start) << r.start_ms;
        EXPECT_EQ(fsc2_call("GetAudABModeEndTime"), r.end) << r.end_ms;
    }
}

TEST(Fsc2Seconds, PlayTimesRoundToTheNearestSecondHalfUp)
{
    // From half a second on the value goes up: 1499 gives 1 and 1500 gives 2. INT_MAX is
    // 2147483.647 seconds and must give 2147484, so adding the half in plain int arithmetic would
    // overflow.
    const int rows[][2] = {{0, 0}, {499, 0}, {500, 1}, {1499, 1}, {1500, 2}, {75400, 75}, {75500, 76}, {INT_MAX, 2147484}};
    for (const auto& r : rows)
        EXPECT_EQ(fsc2_seconds_of_ms(r[0]), r[1]) << r[0];
}

TEST(Fsc2LyricsConfig, NineValuesSeparatedByBarsOrTheCommandIsRefused)
{
    struct Row {
        const char* text;
        int result;
        std::vector<int> values;
    };
    // Eight bars make nine empty fields, and an empty field is 0. A tenth value is ignored, while
    // eight are too few. The limit is on the value, not on the digits: twenty digits with leading
    // zeros still give 1, but 2147483648 is refused. Signs, blanks and commas are refused wherever
    // they stand.
    const Row rows[] = {
        {"30|124|440|420|394|8|24|16777215|16750848", 0, {30, 124, 440, 420, 394, 8, 24, 16777215, 16750848}},
        {"30|124||420|394|8|24|1|2", 0, {30, 124, 0, 420, 394, 8, 24, 1, 2}},
        {"||||||||", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"1|2|3|4|5|6|7|8|9|10", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"1|2|3|4|5|6|7|8|2147483647", 0, {1, 2, 3, 4, 5, 6, 7, 8, INT_MAX}},
        {"00000000000000000001|2|3|4|5|6|7|8|9", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"30|124|440,420|394|8|24|1|2", -1, {}},
        {"1|2|3|4|5|6|7|8", -1, {}},
        {"", -1, {}},
        {"1|2|3|4|5|6|7|8|2147483648", -1, {}},
        {"1|2|3|4|5|6|7|99999999999999999999|9", -1, {}},
        {"1|-2|3|4|5|6|7|8|9", -1, {}},
        {" 1|2|3|4|5|6|7|8|9", -1, {}},
        {"1|2|3|4|5|6|7|8|9 ", -1, {}},
    };
    for (const Row& r : rows) {
        // The -5 is a value the parser cannot produce, as signs are refused, so any field it wrote
        // would stand out.
        LyricsConfig config{-5, -5, -5, -5, -5, -5, -5, -5, -5};
        const LyricsConfig before = config;
        EXPECT_EQ(fsc2_parse_lyrics_config(r.text, &config), r.result) << r.text;
        // Listed in the order of the values in the text, which ties each position to its field.
        const std::vector<int> got = {config.x,         config.y,          config.line_width,
                                      config.line_width_unsync, config.area_height, config.max_line_num,
                                      config.font_size, config.text_color, config.highlight_color};
        if (r.result == 0)
            EXPECT_EQ(got, r.values) << r.text;
        else
            EXPECT_EQ(std::memcmp(&config, &before, sizeof config), 0) << r.text << ": untouched";
    }
    // A null text has to be refused before the equally null layout is written to.
    EXPECT_EQ(fsc2_parse_lyrics_config(nullptr, nullptr), -1);
}

// Every query must still have an answer when nothing has been loaded and no thread can respond.
TEST_F(MusicCommandsTest, LyricsCommandsWithoutALyricsThread)
{
    // No lyrics thread runs: the layout and the show switch are refused by
    // the module, the malformed layout already by the command.
    EXPECT_EQ(fsc2_call("SetLrsConfig", {"30|124|440|420|394|8|24|16777215|16750848"}), 1);
    // The layout above is well formed and answers 1; this one has a comma for a bar, so its -1
    // comes from the parsing.
    EXPECT_EQ(fsc2_call("SetLrsConfig", {"30|124|440,420|394|8|24|16777215|16750848"}), -1);
    EXPECT_EQ(fsc2_call("SetLrsConfig"), -1);
    EXPECT_EQ(fsc2_call("SetLrsTimeInfoShowHide", {"1"}), -1);
    EXPECT_EQ(fsc2_call("SetLrsTimeInfoShowHide"), -1);
    EXPECT_EQ(fsc2_call("GetLrsType"), 0);
    EXPECT_EQ(fsc2_call("GetLrsNoTimeInfoLineCount"), 0);
    EXPECT_EQ(fsc2_call("GetLrsNoTimeInfoLineString", {"0", "line"}), 0);
    EXPECT_EQ(fsc2_call("GetLrsNoTimeInfoLineString", {"0"}), 0);
    EXPECT_EQ(fsc2_call("GetLrsNoTimeInfoAllString", {"all"}), 0);
    EXPECT_EQ(variables(), Strings{"line=### error ###"}) << "only the line query writes without a text";
    // Set by hand because no lyrics thread is there to do it; the clear command must then bring it
    // back to 0.
    lyrics_status.check_normally = 1;
    EXPECT_EQ(fsc2_call("GetLrsCheckNormally"), 1);
    EXPECT_EQ(fsc2_call("SetLrsCheckNormallyClear"), 0);
    EXPECT_EQ(fsc2_call("GetLrsCheckNormally"), 0);
}

TEST_F(MusicCommandsTest, FormatLevelMeterAndAlbumArtWithoutATrack)
{
    // Without a track the format queries answer 0, and the codec query answers -1 but still writes
    // "NONE". The level meter needs two names and fills four only when four are given; a third
    // alone is ignored. Picture sizes of 10 and 19 are too small and 1025 too large, while 120 and
    // 1024 are taken. Refused sizes come before or after the accepted ones, so the sizes read
    // below also show that they stored nothing.
    expect_fsc2_rows(keys.movie(), {
        {"GetAudBitRate", {}, 0, {}},
        {"GetAudBitRateEx", {}, 0, {}},
        {"GetAudSampleRate", {}, 0, {}},
        {"GetAudSampleRateEx", {}, 0, {}},
        {"GetAudBitPerSample", {}, 0, {}},
        {"GetAudChannel", {}, 0, {}},
        {"GetAudVBR", {}, 0, {}},
        {"GetAudIsNativeDSD", {}, 0, {}},
        {"GetAudPLItemType", {}, 0, {}},
        {"GetAudTotalTime", {}, 0, {}},
        {"GetAudCodec", {"codec"}, -1, {"codec=NONE"}},
        {"GetAudCodec", {}, -1, {}},
        {"GetAudVolumeLevelMeter", {"l"}, -1, {}},
        {"GetAudVolumeLevelMeter", {"l", "r"}, 1, {"l=0", "r=0"}},
        {"GetAudVolumeLevelMeter", {"l", "r", "x"}, 1, {"l=0", "r=0"}},
        {"GetAudVolumeLevelMeter", {"l", "r", "ls", "rs"}, 1, {"l=0", "r=0", "ls=0", "rs=0"}},
        {"SetAudAlbumArtNormalSize", {"10"}, -1, {}},
        {"SetAudAlbumArtNormalSize", {"300"}, 300, {}},
        {"SetAudAlbumArtNormalSize", {}, -1, {}},
        {"SetAudAlbumArtBlurSize", {"480", "1025"}, -1, {}},
        {"SetAudAlbumArtBlurSize", {"480", "800"}, 0, {}},
        {"SetAudAlbumArtBlurSize", {"480"}, -1, {}},
        {"SetAudAlbumBMCSize", {"120"}, 0, {}},
        {"SetAudAlbumBMCSize", {"19"}, -1, {}},
        {"SetAudAlbumBMC2Size", {"1024"}, 0, {}},
        {"SetAudAlbumBMC2Size", {}, -1, {}},
        {"SetAudAlbumArtIndex", {"7"}, -1, {}},
        {"SetAudAlbumArtIndex", {"2"}, 2, {}},
        {"SetAudViewSongInfo", {}, 1, {}},
        {"SetAudViewLyrics", {}, 1, {}},
        {"GetAudIsPlayScreen", {}, 0, {}},
    });
    int width = 0, height = 0;
    // The first argument picks the size: 0 normal, 1 blur, 2 and 3 the two BMC sizes. The commands
    // with a single number set a square.
    get_state_album_art_size(0, &width, &height);
    // Packs both sides into one number so that one check covers them: 300 by 300 is 3000300.
    // Swapped sides would show, as 480 by 800 is 4800800 but 800 by 480 is 8000480.
    EXPECT_EQ(width * 10000 + height, 300 * 10000 + 300);
    get_state_album_art_size(1, &width, &height);
    EXPECT_EQ(width * 10000 + height, 480 * 10000 + 800);
    get_state_album_art_size(2, &width, &height);
    EXPECT_EQ(width * 10000 + height, 120 * 10000 + 120);
    get_state_album_art_size(3, &width, &height);
    EXPECT_EQ(width * 10000 + height, 1024 * 10000 + 1024);

    set_state_play(2);
    EXPECT_EQ(fsc2_call("GetAudCodec", {"codec"}), 1) << "paused counts as open";
    // From mode 8 on, rate and width are taken from the USB DAC instead of the track.
    set_state_mode(8);
    EXPECT_EQ(fsc2_call("GetAudSampleRateEx"), 0) << "the USB DAC's rate";
    EXPECT_EQ(fsc2_call("GetAudBitPerSample"), 0) << "the USB DAC's width";
}

// Track rows over a scanned storage, its play list and a tag database.
class MusicTrackCommandsTest : public MusicCommandsTest {
protected:
    // Builds the storage library first, because the tag rows refer to files by the index they got
    // there. Three files go into the play list but only two into the tag database; c.flac stays
    // out to serve as the track without tags.
    void SetUp() override
    {
        MusicCommandsTest::SetUp();
        root.make_dir("/nand1/DB");
        // The content is no audio, so the titles and artists that the tests read can only come
        // from the rows filled in below.
        root.write("/nand2/Music/a.flac", "not audio");
        root.write("/nand2/Music/b.flac", "not audio");
        root.write("/nand2/Music/c.flac", "not audio");
        ASSERT_EQ(play_list_build_library(), 0);
        a_ = DB_info_get_db_index_by_filepath("/nand2/Music/a.flac");
        b_ = DB_info_get_db_index_by_filepath("/nand2/Music/b.flac");
        ASSERT_EQ(DB_info_is_invalid_index(a_), 0);
        ASSERT_EQ(play_list_of_files({"/nand2/Music/a.flac", "/nand2/Music/b.flac", "/nand2/Music/c.flac"}), 3);
        ASSERT_EQ(tdb_open(), 1);
        tag_fill fill;
        tag_fill_song a;
        a.folder = "Music";
        a.file_name = "a.flac";
        a.title = "Alpha";
        a.artist = "Ann";
        a.album = "Amber";
        a.file_db_id = a_;
        // Starts as a copy to share the folder; every other field is then replaced.
        tag_fill_song b = a;
        b.file_name = "b.flac";
        b.title = "Beta";
        b.artist = "Bob";
        b.album = "Zinc";
        b.file_db_id = b_;
        fill.songs = {a, b};
        // One group without songs, so that adding a favourite has a target and its count starts at
        // 0.
        fill.groups = {{"my favorite", {}}};
        ASSERT_EQ(tag_db_fill(fill), 1);
    }
    void TearDown() override
    {
        // Clears the mark for unsaved changes before the close, since the filled rows are of no
        // use after the test.
        gTDBDATA.dirty = 0;
        // TearDown also runs when the set-up stopped early, before the database was opened.
        if (gTDB != nullptr)
            tdb_close();
        PLIST_clear_music_playlist();
        TLIST_destroy_all(0);
        FDB_destroy();
        MusicCommandsTest::TearDown();
    }
    // File database indexes of a.flac and b.flac, filled in by SetUp.
    int a_ = 0, b_ = 0;
};

TEST_F(MusicTrackCommandsTest, PlayListRowsComeFromTheTagDatabase)
{
    struct Row {
        Strings args;
        int result;
        Strings set;
    };
    // Position 2 is in the play list and position 3 is not, yet both answer 0 and empty the two
    // variables, so no text of an earlier row stays on the screen. With one name missing nothing
    // is written at all.
    const Row rows[] = {
        {{"0", "t", "a"}, 1, {"t=Alpha", "a=Ann"}},
        {{"1", "t", "a"}, 1, {"t=Beta", "a=Bob"}},
        // Not in the tag database, and past the end: both cleared.
        {{"2", "t", "a"}, 0, {"t=", "a="}},
        {{"3", "t", "a"}, 0, {"t=", "a="}},
        {{"0", "t"}, -1, {}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(fsc2_call("GetAudPlaylistItem", r.args), r.result) << r.args[0];
        EXPECT_EQ(variables(), r.set) << r.args[0];
    }
}

TEST_F(MusicTrackCommandsTest, TheCurrentItemsAlbumIsItsIndexInTheAlbumList)
{
    // Item 1 is checked first because its album has index 1; 0 is also the answer when there is no
    // album, so it proves less.
    ASSERT_EQ(PLIST_set_current_item(1, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fsc2_call("GetAudCurAlbumIndex"), 1) << "Zinc sorts after Amber";
    ASSERT_EQ(PLIST_set_current_item(0, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fsc2_call("GetAudCurAlbumIndex"), 0);
    EXPECT_EQ(fsc2_call("GetAudPlaylistFile"), 0) << "a plain file";
    ASSERT_EQ(PLIST_set_current_item(2, 0, nullptr, nullptr, nullptr), 0);
    // Here 0 does not mean Amber: the track has no tag row, and the answer is the same as for the
    // first album.
    EXPECT_EQ(fsc2_call("GetAudCurAlbumIndex"), 0) << "no album in the tag database";
    PLIST_clear_music_playlist();
    EXPECT_EQ(fsc2_call("GetAudCurAlbumIndex"), 0) << "no current item";
    EXPECT_EQ(fsc2_call("GetAudPlaylistFile"), 0);
}

TEST_F(MusicTrackCommandsTest, AFavouriteIsAddedByItsDisplayPath)
{
    struct Row {
        Strings args;
        int result;
    };
    // The three outcomes differ: 1 is added, 0 is a known file without a tag row, and -1 is a bad
    // path, group or argument count.
    const Row rows[] = {
        {{"0", "MIRANO/Music/a.flac"}, 1},
        {{"0", "MIRANO/Music/c.flac"}, 0},  // not in the tag database: none added
        {{"0", "MIRANO/Music/none.flac"}, -1},
        {{"0", "Elsewhere/Music/a.flac"}, -1},
        {{"0", ""}, -1},
        {{"5", "MIRANO/Music/b.flac"}, -1},  // no such group
        {{"0"}, -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fsc2_call("KeyAudFavorite2", r.args), r.result) << r.args.back();
    // Only the first row added a song. The command counts groups from 0 and this call from 1, so
    // both mean the same group.
    EXPECT_EQ(tdb_favorite_get_song_cnt(1), 1);

    // Fills the group directly in SQL, as calling the command that often would be slow. The
    // numbers 2 to 70000 add 69999 rows to the one already there, all for the same song.
    ASSERT_EQ(sqlite3_exec(gTDB,
                           "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 70000) "
                           "INSERT INTO favorite_song (group_id, audio_id, order_number) SELECT 1, 1, i FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // This track is in the tag database and the path is valid, so only the full group is left as
    // the reason for -2.
    EXPECT_EQ(fsc2_call("KeyAudFavorite2", {"0", "MIRANO/Music/b.flac"}), -2) << "a full group";
}

TEST_F(MusicTrackCommandsTest, TrackTextsOfPositionsOutsideTheListLeaveTheVariableAlone)
{
    for (const char* name : {"GetAudTitle", "GetAudAlbum", "GetAudArtist", "GetAudComposer", "GetAudGenre",
                             "GetAudYear", "GetAudDiskNum"}) {
        // The list has positions 0 to 2, so this is the first one past the end; the next call
        // tries the one before the start.
        EXPECT_EQ(fsc2_call(name, {"3", "v"}), -1) << name;
        EXPECT_EQ(fsc2_call(name, {"-1", "v"}), -1) << name;
        // A valid position, so the refusal comes from the missing variable name.
        EXPECT_EQ(fsc2_call(name, {"0"}), -1) << name;
    }
    EXPECT_EQ(fsc2_call("GetAudAlbumArtTotalNum", {"3"}), -1);
    EXPECT_EQ(fsc2_call("GetAudAlbumArtTotalNum"), -1);
    // Checked once after all the calls, so a write by any of them would show. The play list item
    // command behaves differently: it empties its variables for a position past the end.
    EXPECT_TRUE(variables().empty());
}
