// The music scenario: play requests, the next-track rules and the callbacks,
// seen in the playback commands they post. No decode-process thread runs
// here: the commands stay in the decoder queue for the test to read.
#include "system/scenario/scn_music.h"

#include "library/lyrics/lyrics_process.h"
#include "library/browse/plist.h"
#include "playback/engine/audio_dec_process.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "tests/support/dsp_watch.h"
#include "tests/support/device_root.h"
#include "tests/support/font_fixtures.h"
#include "text/font/font.h"
#include "tests/support/ui_keys.h"
#include "tests/support/kqout_device.h"
#include "tools/play_list_of_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One posted playback command: "play PATH TYPE POSITION", "stop 1", "eof", ...
std::vector<std::string> take_posted()
{
    std::vector<std::string> out;
    // The loop runs until the queue answers null, so one call empties it. A second call with no
    // request in between returns an empty list, which the tests use to show that nothing was
    // posted.
    while (QueueMessage* m = Audio_Dec_Message_Queue_Get_Message()) {
        std::string text;
        // Both views of the data are prepared before the command is known, but each case reads
        // only the one that fits its command; resume and eof read neither.
        const auto* request = static_cast<const audio_dec_play_request*>(m->data);
        const int* value = static_cast<const int*>(m->data);
        switch (m->command) {
        case AUDIO_DEC_CMD_PLAY:
            text = "play " + std::string(request->path) + " " + std::to_string(request->kind) + " " +
                   std::to_string(request->position);
            // The path is a heap string of its own that the taker of a play message frees. It is
            // already copied into the text here, and it must be released before the message that
            // holds the pointer is destroyed.
            std::free(request->path);
            break;
        case AUDIO_DEC_CMD_STOP:
            text = "stop " + std::to_string(*value);
            break;
        case AUDIO_DEC_CMD_PAUSE:
            text = "pause " + std::to_string(*value);
            break;
        case AUDIO_DEC_CMD_RESUME:
            text = "resume";
            break;
        case AUDIO_DEC_CMD_EOF:
            text = "eof";
            break;
        case AUDIO_DEC_CMD_ERROR:
            text = "error " + std::to_string(*value);
            break;
        // Any other command comes out as its bare number, so an unexpected post makes the
        // comparison fail instead of going unnoticed.
        default:
            text = std::to_string(m->command);
            break;
        }
        message_queue_destroy_message(m);
        out.push_back(text);
    }
    return out;
}

using Posted = std::vector<std::string>;

// Gives each test fresh decoder and scenario queues and a play list over files it writes itself.
// The usual order is make_list, make_current, playing, the call under test, then take_posted.
// Scenario state is global, so a test that loops over cases has to set again whatever the case
// before it changed.
class ScnMusicTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Audio_Dec_Message_Queue_Init(), 0);
        ASSERT_EQ(SCN_Message_Queue_Init(), 0);
        set_state_mode(0);
        set_state_background_mode(0);
        set_state_error_popup(0);
        flag_trying_to_play_in_progress = 0;
        flag_ignore_long_key = 0;
        // With repeat and scope at 0 the end of the list stops playback; the cases that need
        // another rule set it themselves.
        setting_SetMusicResume(0, 0);
        setting_SetMusicRepeat(0, 0);
        setting_SetMusicBoundary(0, 0);
    }
    void TearDown() override
    {
        // Emptying comes before destroying, because take_posted frees the separate path string of
        // a play that is still queued.
        take_posted();
        Audio_Dec_Message_Queue_Destroy();
        SCN_Message_Queue_Destroy();
    }
    UiKeyWatch keys{root};
    // A play list of files of the root's library; those listed in missing
    // are deleted after the build.
    void make_list(const std::vector<std::string>& names, const std::vector<std::string>& missing = {})
    {
        // Position N of the play list is paths_[N]; play_of depends on that order.
        paths_.clear();
        for (const std::string& n : names) {
            paths_.push_back("/nand2/Music/" + n);
            root.write(paths_.back(), "x");
        }
        // The library is built while all the files exist, so a file deleted afterwards keeps its
        // entry. That gives a list item whose file cannot be opened.
        ASSERT_EQ(play_list_build_library(), 0);
        for (const std::string& n : missing)
            ASSERT_EQ(::unlink(root.host("/nand2/Music/" + n).c_str()), 0);
        // The count is compared with all the names, deleted ones included, since those must still
        // have their place in the list.
        ASSERT_EQ(play_list_of_files(paths_), static_cast<int>(names.size()));
    }
    // Positions count from 0. The error-file functions take no item argument and work on the
    // current one, so tests call this before they set or read a mark.
    void make_current(int position) { ASSERT_EQ(PLIST_set_current_item(position, 0, nullptr, nullptr, nullptr), 0); }
    // Builds the text take_posted gives for a play from the start of a track: with a.flac and
    // b.flac in the list, play_of(1, 4) is "play /nand2/Music/b.flac 4 0".
    std::string play_of(int position, int type) const
    {
        return "play " + paths_[static_cast<size_t>(position)] + " " + std::to_string(type) + " 0";
    }
    // The scenario after a play that was reported started.
    void playing()
    {
        // A play request leaves both flags at 1 and the open result at 12. Setting them here does
        // the work of the play callback, so the next request is not refused. The engine's own
        // state is not touched; tests that depend on it set it separately.
        flag_trying_to_play_in_progress = 0;
        flag_ignore_long_key = 0;
        set_state_media_open_result(0);
        set_state_play(1);
    }

    std::vector<std::string> paths_;
};

TEST_F(ScnMusicTest, PlayRequestPostsThePlayAndThePostPlayMessage)
{
    make_list({"a.flac"});
    EXPECT_EQ(SCN_MUSIC_play("/nand2/Music/a.flac", 3), 0);
    EXPECT_EQ(take_posted(), Posted{"play /nand2/Music/a.flac 3 0"});
    EXPECT_EQ(flag_trying_to_play_in_progress.load(), 1);
    EXPECT_EQ(get_state_media_open_result(), 12) << "a play is being opened";
    EXPECT_EQ(SCN_MUSIC_get_ignore_long_key_flag(), 1);
    QueueMessage* post_play = SCN_Message_Queue_Get_Message();
    ASSERT_NE(post_play, nullptr);
    EXPECT_EQ(post_play->command, 53);
    EXPECT_EQ(post_play->handler, SCN_MUSIC_process_post_play);
    message_queue_destroy_message(post_play);
    EXPECT_EQ(scn_timers[SCN_TIMER_VOLUME_RESET].enabled.load(), 1);

    // Requests while the play is in progress.
    EXPECT_EQ(SCN_MUSIC_pause(0), 607);
    EXPECT_EQ(SCN_MUSIC_resume(), 607);
    EXPECT_EQ(SCN_MUSIC_move_to_item(1, nullptr, 1), -1);
    // The return value is 0 although nothing is posted; only the queue check below tells a
    // remembered end of track from a sent one.
    EXPECT_EQ(SCN_MUSIC_eof(), 0) << "remembered, not posted";
    EXPECT_EQ(SCN_MUSIC_pause(1), 0) << "a forced pause is posted";
    EXPECT_EQ(take_posted(), Posted{"pause 1"});

    // The request flag is still 1 from the first play, so the 0 checked below is the work of these
    // two calls. Ending the request this way does not send the remembered end of track either.
    EXPECT_EQ(SCN_MUSIC_play("", 0), 4);
    EXPECT_EQ(SCN_MUSIC_play(nullptr, 0), 4);
    EXPECT_EQ(flag_trying_to_play_in_progress.load(), 0) << "nothing to play ends the request";
    EXPECT_TRUE(take_posted().empty());
}

TEST_F(ScnMusicTest, RefusedPlayEndsTheRequest)
{
    make_list({"a.flac"});
    // Without a queue the post fails, which is how the test gets a play that is refused after it
    // has begun.
    Audio_Dec_Message_Queue_Destroy();
    EXPECT_EQ(SCN_MUSIC_play("/nand2/Music/a.flac", 0), AUDIO_DEC_ERR_QUEUE);
    EXPECT_EQ(flag_trying_to_play_in_progress.load(), 0) << "no callback will end it";
    EXPECT_EQ(SCN_MUSIC_pause(0), AUDIO_DEC_ERR_QUEUE);
    // TearDown empties and destroys the decoder queue, so the test puts one back.
    ASSERT_EQ(Audio_Dec_Message_Queue_Init(), 0);
}

TEST_F(ScnMusicTest, MissingFileIsMarkedAndTheEndOfTrackMovesOn)
{
    make_list({"a.flac", "gone.flac", "c.flac"}, {"gone.flac"});
    std::vector<std::string> seen;
    // The observer lambda captures nothing, so it reaches the local vector through this static
    // pointer.
    static std::vector<std::string>* sink;
    sink = &seen;
    SCN_MUSIC_set_missing_file_observer([](const char* path) { sink->push_back(path); });
    // The error mark goes to the current item and not to the path that is played, so the missing
    // file has to be current first.
    make_current(1);
    EXPECT_EQ(SCN_MUSIC_play("/nand2/Music/gone.flac", 3), 0);
    EXPECT_EQ(seen, std::vector<std::string>{"/nand2/Music/gone.flac"});
    EXPECT_EQ(PLIST_ERROR_FILE_get_error_flag(), 1);
    EXPECT_EQ(get_state_media_open_result(), 1);
    EXPECT_EQ(flag_trying_to_play_in_progress.load(), 0);
    // The play itself returns 0: a missing file counts as a track that ended at once, and the
    // posted eof lets the ordinary end-of-track rules pick the next item.
    EXPECT_EQ(take_posted(), Posted{"eof"});
    EXPECT_EQ(keys.sent(), std::vector<std::string>{"F8"});

    // The end of that item plays the next one.
    SCN_MUSIC_eof_callback();
    EXPECT_EQ(take_posted(), Posted{play_of(2, 3)});
    // The vector goes away with this test while the static pointer still refers to it, so the
    // observer is removed first.
    SCN_MUSIC_set_missing_file_observer(nullptr);
}

TEST_F(ScnMusicTest, PathTooLongForThePlayRequestIsRefusedLikeAMissingFile)
{
    make_list({"a.flac", "c.flac"});
    // The file is there, in folders of 200 bytes; its 2100-byte path does not fit.
    std::string path = "/nand2";
    // The path starts at 6 bytes and grows by 201 a round, so ten rounds give 2016. The file name
    // then takes a slash, 78 letters and ".flac", 84 bytes in all, which makes exactly 2100 while
    // each single name stays under the usual 255-byte limit.
    while (path.size() < 1900)
        path += "/" + std::string(200, 'd');
    path += "/" + std::string(2100 - path.size() - 6, 'n') + ".flac";
    ASSERT_EQ(path.size(), 2100u);
    root.write(path, "x");
    EXPECT_EQ(SCN_MUSIC_play(path.c_str(), 0), 0);
    EXPECT_EQ(take_posted(), Posted{"eof"}) << "never posted cut";
    EXPECT_EQ(get_state_media_open_result(), 1);
    EXPECT_EQ(PLIST_ERROR_FILE_get_error_flag(), 1);
}

TEST_F(ScnMusicTest, MissingFilesStopPlaybackWhenNothingIsLeft)
{
    struct Case {
        const char* name;
        std::vector<std::string> missing;
        int scope;
        int result;
        Posted posted;
    } cases[] = {
        {"every item missing", {"a.flac", "b.flac"}, 0, 4, {}},
        {"single-item scope", {"a.flac"}, 1, 4, {}},
        {"another item left", {"a.flac"}, 0, 0, {"eof"}},
    };
    for (const Case& c : cases) {
        make_list({"a.flac", "b.flac"}, c.missing);
        setting_SetMusicBoundary(c.scope, 0);
        // Deleting a file does not mark its item; trying to play it does. So b.flac is marked by
        // hand, and a.flac gets its mark from the play below, after which no unmarked item is
        // left.
        if (c.missing.size() == 2) {
            make_current(1);
            PLIST_ERROR_FILE_set_error_flag();
            make_current(0);
        }
        // Answer 4 means that nothing is left to try, and no eof is posted. In the single-item
        // scope that holds even though b.flac is still there, because the scope does not reach it.
        EXPECT_EQ(SCN_MUSIC_play("/nand2/Music/a.flac", 0), c.result) << c.name;
        EXPECT_EQ(take_posted(), c.posted) << c.name;
    }
}

// The next-track rules at the end of a track, by repeat and play scope.
TEST_F(ScnMusicTest, EndOfTrackFollowsRepeatAndPlayScope)
{
    struct Case {
        const char* name;
        int repeat;
        int scope;
        int current;
        int open_result;
        std::vector<int> unplayable;
        // Type 3 goes with a move through the list and type 0 with the same item played again.
        int next;  // the item played next, -1 none
        int type;
    } cases[] = {
        {"next in the list", 0, 0, 0, 0, {}, 1, 3},
        {"unplayable items are passed over", 0, 0, 0, 0, {1}, 2, 3},
        {"end of the list, repeat off: stop", 0, 0, 2, 0, {}, -1, 0},
        {"end of the list, repeat on: from the first", 1, 0, 2, 0, {}, 0, 3},
        {"one item, repeat on: the same again", 1, 1, 1, 0, {}, 1, 0},
        {"one item, repeat off: stop", 0, 1, 1, 0, {}, -1, 0},
        {"one item, repeat on, failed open: stop", 1, 1, 1, 1, {}, -1, 0},
    };
    for (const Case& c : cases) {
        make_list({"a.flac", "b.flac", "c.flac"});
        // Marking moves the current item, so the marks are set before the case's own position is
        // chosen.
        for (int u : c.unplayable) {
            make_current(u);
            PLIST_ERROR_FILE_set_error_flag();
        }
        make_current(c.current);
        setting_SetMusicRepeat(c.repeat, 0);
        setting_SetMusicBoundary(c.scope, 0);
        playing();
        // This has to follow playing(), which sets the result to 0. With a single item and repeat
        // on, the failed open in the last case stops playback, where another round would only try
        // the same file again.
        set_state_media_open_result(c.open_result);
        SCN_MUSIC_eof_callback();
        Posted expected;
        if (c.next >= 0)
            expected.push_back(play_of(c.next, c.type));
        EXPECT_EQ(take_posted(), expected) << c.name;
        // The state is 3 even when a next track was posted: it becomes 1 only when the play
        // callback reports that the track opened.
        EXPECT_EQ(get_state_play(), 3) << c.name;
        if (c.next < 0) {
            EXPECT_EQ(flag_trying_to_play_in_progress.load(), 0) << c.name;
            EXPECT_EQ(get_state_media_open_result(), 0) << c.name;
        } else {
            EXPECT_EQ(flag_trying_to_play_in_progress.load(), 1) << c.name;
            // The origin tells the two automatic plays apart: 0 for a move through the list, 4 for
            // a repeat of the same item.
            EXPECT_EQ(SCN_MUSIC_get_play_origin(), c.type == 3 ? 0 : 4) << c.name;
        }
    }
}

// Outside music the callbacks end the play request; a stop is recorded in
// the play state as well, and nothing else of the mode's is touched.
TEST_F(ScnMusicTest, OutsideMusicTheCallbacksOnlyEndThePlayRequestAndRecordAStop)
{
    make_list({"a.flac", "b.flac"});
    // Only the background mode is changed, so it is what the callbacks go by when they decide
    // whether music is active.
    set_state_background_mode(9);
    flag_trying_to_play_in_progress = 1;
    set_state_play(1);
    // In music a stop callback releases the power wakelock to 0, so a value that survives shows
    // that the music part was skipped.
    set_state_power_wakelock(STATE_POWER_WAKELOCK_ALWAYS_ON);
    SCN_MUSIC_eof_callback();
    SCN_MUSIC_play_callback(1, 801);
    SCN_MUSIC_error_callback(901);
    // The eof, play and error callbacks leave the play state at 1; the stop callback that follows
    // is the one that moves it to 3.
    EXPECT_EQ(get_state_play(), 1);
    SCN_MUSIC_stop_callback(0);
    EXPECT_TRUE(take_posted().empty());
    EXPECT_EQ(flag_trying_to_play_in_progress.load(), 0);
    EXPECT_EQ(get_state_play(), 3);
    EXPECT_EQ(get_state_power_wakelock(), STATE_POWER_WAKELOCK_ALWAYS_ON) << "the standby's";
    // Result 801 and error 901 both mark the current item when they arrive in music.
    EXPECT_EQ(PLIST_ERROR_FILE_get_error_flag(), 0);
}

// Leaving music posts the engine's stop and changes the mode at once; the
// engine answers when it gets to it. Whether that is in the other mode or
// after music is back, music finds the song stopped, as the UI's state
// getter reads it (the song-moving flag, then the play state).
TEST_F(ScnMusicTest, TheStopThatLeavingMusicPostsIsRecordedWheneverTheEngineAnswers)
{
    make_list({"a.flac"});
    for (bool answered_in_standby : {true, false}) {
        SCOPED_TRACE(answered_in_standby ? "answered in standby" : "answered back in music");
        set_state_mode(SCN_MODE_MUSIC);
        set_state_background_mode(SCN_MODE_MUSIC);
        // The first round ends with play state 3, so it goes back to 1 here; otherwise the second
        // round's final check would pass without any callback.
        playing();
        audio_dec_process_set_state(AUDIO_DEC_STATE_PLAYING);
        ASSERT_EQ(SCN_MODE_change(SCN_MODE_STANDBY), 0);
        // The stop is in flight: taken by the engine, not yet answered.
        EXPECT_EQ(take_posted(), Posted{"stop 1"});
        audio_dec_process_set_state(AUDIO_DEC_STATE_STOPPED);
        // The callback is called by hand at one of two points. In standby it takes the short path
        // that records the stop, and back in music the full one; both must lead to the same end
        // state.
        if (answered_in_standby)
            SCN_MUSIC_stop_callback(0);
        ASSERT_EQ(SCN_MODE_change(SCN_MODE_MUSIC), 0);
        if (!answered_in_standby)
            SCN_MUSIC_stop_callback(0);
        EXPECT_EQ(get_state_song_moving(), 0);
        EXPECT_EQ(get_state_play(), 3);
    }
}

// A track change to a song whose file has gone: the play never reaches the
// engine, so no play callback ends the change; it ends with the request.
TEST_F(ScnMusicTest, ATrackChangeToAMissingFileEndsWithItsRequest)
{
    struct Case {
        const char* name;
        bool playing;  // the change stops a playing song first
        int (*change)();
        Posted posted;
    } cases[] = {
        {"a skip", true, [] { return SCN_MUSIC_play_next_item(4); }, {"stop 1", "eof"}},
        {"a play-list choice", true, [] { return SCN_MUSIC_play_with_playlist_index(1); }, {"stop 1", "eof"}},
        {"the play key while stopped", false,
         [] {
             SCN_MUSIC_process_KeyAudPlay(nullptr);
             return 0;
         },
         {"eof"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_list({"a.flac", "gone.flac", "c.flac"}, {"gone.flac"});
        // The skip and the play-list choice start on item 0 and move to the missing item 1. The
        // play key plays the current item, so that case starts on the missing one.
        make_current(c.playing ? 0 : 1);
        playing();
        // playing() has just set the state to 1, so the case of a stopped player has to override
        // it afterwards.
        set_state_play(c.playing ? 1 : 3);
        audio_dec_process_set_state(c.playing ? AUDIO_DEC_STATE_PLAYING : AUDIO_DEC_STATE_STOPPED);
        EXPECT_EQ(c.change(), 0);
        EXPECT_EQ(take_posted(), c.posted);
        audio_dec_process_set_state(AUDIO_DEC_STATE_STOPPED);
        // Only the cases that posted a stop get an answer to it. No play callback is called in any
        // case, because no play was posted.
        if (c.playing)
            SCN_MUSIC_stop_callback(0);
        EXPECT_EQ(get_state_song_moving(), 0);
        EXPECT_EQ(get_state_play(), 3);
    }
}

TEST_F(ScnMusicTest, PlayCallbackByOpenResult)
{
    struct Case {
        const char* name;
        int open_result;
        // The open result decides whether playback starts or moves on; the result code adds the
        // detail. 806 with open result 0 is still a success, while 902 moves on like 800 but
        // leaves the file unmarked, as the output refused it and not the file.
        int result;
        bool all_unplayable;
        int state_play;
        int marked;
        Posted posted;
    } cases[] = {
        {"opened", 0, 0, false, 1, 0, {}},
        {"from an offset", 0, 806, false, 1, 0, {}},
        {"missing: the next item", 1, 801, false, 3, 1, {"eof"}},
        {"unsupported: the next item", 2, 800, false, 3, 1, {"eof"}},
        {"DSD on the optical output: not marked", 2, 902, false, 3, 0, {"eof"}},
        {"nothing playable left: stop", 1, 801, true, 3, 1, {}},
    };
    for (const Case& c : cases) {
        make_list({"a.flac", "b.flac"});
        // b.flac is marked beforehand and the callback marks a.flac, so no candidate is left and
        // no eof is posted.
        if (c.all_unplayable) {
            make_current(1);
            PLIST_ERROR_FILE_set_error_flag();
            make_current(0);
        }
        flag_trying_to_play_in_progress = 1;
        // These start away from 0 so that the zeros checked below can only come from the callback.
        set_state_song_moving(1);
        set_state_music_abmode(2);
        SCN_MUSIC_play_callback(c.open_result, c.result);
        EXPECT_EQ(get_state_play(), c.state_play) << c.name;
        EXPECT_EQ(get_state_media_open_result(), c.open_result) << c.name;
        EXPECT_EQ(PLIST_ERROR_FILE_get_error_flag(), c.marked) << c.name;
        // The wakelock is held only while a track is open. The first failing case starts with the
        // 1 left by the case before it, so it checks the release as well.
        EXPECT_EQ(get_state_power_wakelock(), c.open_result == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(get_state_song_moving(), 0) << c.name;
        EXPECT_EQ(get_state_music_abmode(), 0) << c.name;
        EXPECT_EQ(flag_trying_to_play_in_progress.load(), 0) << c.name;
        EXPECT_EQ(take_posted(), c.posted) << c.name;
    }
}

TEST_F(ScnMusicTest, EndOfTrackDuringAPlayRequestIsSentAfterThePlayCallback)
{
    make_list({"a.flac", "b.flac"});
    // The running request is what makes SCN_MUSIC_eof hold the end back; with none running, the
    // second call below posts at once.
    ASSERT_EQ(SCN_MUSIC_play("/nand2/Music/a.flac", 3), 0);
    take_posted();
    EXPECT_EQ(SCN_MUSIC_eof(), 0);
    EXPECT_TRUE(take_posted().empty()) << "remembered while the play is in progress";
    SCN_MUSIC_play_callback(0, 0);
    EXPECT_EQ(take_posted(), Posted{"eof"}) << "sent once the request has ended";
    EXPECT_EQ(SCN_MUSIC_eof(), 0);
    EXPECT_EQ(take_posted(), Posted{"eof"}) << "and not remembered again";
    SCN_MUSIC_play_callback(0, 0);
    EXPECT_TRUE(take_posted().empty()) << "sent once";
}

TEST_F(ScnMusicTest, BrowserChoiceDuringAPlayIsPlayedByTheCallback)
{
    make_list({"a.flac", "b.flac"});
    ASSERT_EQ(SCN_MUSIC_play("/nand2/Music/a.flac", 0), 0);
    take_posted();
    make_current(1);
    // The choice is accepted with 0 even though the first play still blocks it; it is kept until a
    // callback ends that play.
    EXPECT_EQ(SCN_MUSIC_play_current_item(1), 0);
    EXPECT_TRUE(take_posted().empty()) << "pending until the running play's callback";
    SCN_MUSIC_play_callback(0, 0);
    EXPECT_EQ(take_posted(), Posted{"play /nand2/Music/b.flac 0 0"});

    // At the end of a track the pending file comes before the next-track rules.
    playing();
    // The flag is raised only to make the choice pending and dropped by hand, so the eof callback
    // is the one that finds it. From item 0 the next-track rules would post b.flac with type 3;
    // a.flac with type 0 shows that the pending file won.
    flag_trying_to_play_in_progress = 1;
    make_current(0);
    EXPECT_EQ(SCN_MUSIC_play_current_item(1), 0);
    flag_trying_to_play_in_progress = 0;
    SCN_MUSIC_eof_callback();
    EXPECT_EQ(take_posted(), Posted{"play /nand2/Music/a.flac 0 0"});
}

TEST_F(ScnMusicTest, ErrorCallbackMarksByError)
{
    struct Case {
        int error;
        int open_result;
        int marked;
    } cases[] = {{900, 2, 1}, {901, 1, 1}, {902, 2, 0}, {903, 12, 1}, {950, 7, 1}};
    for (const Case& c : cases) {
        make_list({"a.flac"});
        // None of the known errors stores 7, so finding it after error 950 shows that an unknown
        // error leaves the open result alone while it still marks the file.
        set_state_media_open_result(7);
        flag_trying_to_play_in_progress = 1;
        set_state_play(1);
        SCN_MUSIC_error_callback(c.error);
        EXPECT_EQ(get_state_media_open_result(), c.open_result) << c.error;
        EXPECT_EQ(PLIST_ERROR_FILE_get_error_flag(), c.marked) << c.error;
        EXPECT_EQ(get_state_play(), 3) << c.error;
        EXPECT_EQ(flag_trying_to_play_in_progress.load(), 0) << c.error;
        EXPECT_TRUE(take_posted().empty()) << "an error does not move on by itself";
    }
}

TEST_F(ScnMusicTest, TransportRequestsAndTheirCallbacks)
{
    make_list({"a.flac", "b.flac"});
    EXPECT_EQ(SCN_MUSIC_stop(), 0);
    EXPECT_EQ(SCN_MUSIC_pause(0), 0);
    EXPECT_EQ(SCN_MUSIC_resume(), 0);
    // The code does not fit a positive int and turns into -1879048162; the expected text is built
    // from the same int, so both sides agree.
    const int decode_failed = static_cast<int>(0x9000001Eu);
    EXPECT_EQ(SCN_MUSIC_error(decode_failed), 0);
    EXPECT_EQ(take_posted(), (Posted{"stop 1", "pause 0", "resume", "error " + std::to_string(decode_failed)}));
    EXPECT_EQ(scn_timers[SCN_TIMER_AUTO_POWER_OFF].enabled.load(), 1);

    set_state_play(1);
    SCN_MUSIC_pause_callback(0);
    EXPECT_EQ(get_state_play(), 2);
    SCN_MUSIC_resume_callback(AUDIO_DEC_ERR_FAILED);
    EXPECT_EQ(get_state_play(), 2) << "a refused resume changes nothing";
    SCN_MUSIC_resume_callback(0);
    EXPECT_EQ(get_state_play(), 1);
    EXPECT_EQ(get_state_power_wakelock(), 1);
    // Set to 2 so that the stop has something to clear: the mode must return to 0 and the start
    // time to -1, its value for no start point.
    set_state_music_abmode(2);
    SCN_MUSIC_stop_callback(0);
    EXPECT_EQ(get_state_play(), 3);
    EXPECT_EQ(get_state_power_wakelock(), 0);
    EXPECT_EQ(get_state_music_abmode(), 0);
    EXPECT_EQ(get_state_music_abmode_start_time(), -1);
}

TEST_F(ScnMusicTest, PlayKeyTogglesByTheEngineState)
{
    make_list({"a.flac", "b.flac"});
    struct Case {
        int engine_state;
        Posted posted;
    } cases[] = {
        {AUDIO_DEC_STATE_STOPPED, {"play /nand2/Music/a.flac 0 0"}},
        {AUDIO_DEC_STATE_PAUSED, {"resume"}},
        {AUDIO_DEC_STATE_OPEN_FAILED, {}},
    };
    for (const Case& c : cases) {
        // The play posted by the first case leaves a request in progress, which would get in the
        // way of the later ones.
        playing();
        audio_dec_process_set_state(c.engine_state);
        // The scenario's play state is 1 in every case, so the differing posts come from the
        // engine state alone. After a failed open the key posts nothing.
        SCN_MUSIC_process_KeyAudPlay(nullptr);
        EXPECT_EQ(take_posted(), c.posted) << c.engine_state;
    }
    // A playing track with no known length is within its last 500 ms: no pause.
    playing();
    audio_dec_process_set_state(AUDIO_DEC_STATE_PLAYING);
    SCN_MUSIC_process_KeyAudPlay(nullptr);
    EXPECT_TRUE(take_posted().empty());
    // The headphone removal's forced pause is posted anyway, also during a play request.
    flag_trying_to_play_in_progress = 1;
    // The key handler reads its argument as a pointer to the force value, which arrives in the
    // queue as "pause 1".
    int force = 1;
    SCN_MUSIC_process_KeyAudPause(&force);
    EXPECT_EQ(take_posted(), Posted{"pause 1"});
    // Outside music the key does nothing.
    audio_dec_process_set_state(AUDIO_DEC_STATE_STOPPED);
    set_state_background_mode(9);
    SCN_MUSIC_process_KeyAudPlay(nullptr);
    EXPECT_TRUE(take_posted().empty());
    audio_dec_process_set_state(AUDIO_DEC_STATE_STOPPED);
}

TEST_F(ScnMusicTest, TrackMovesStopAnOpenTrackAndReportTheWrap)
{
    make_list({"a.flac", "b.flac", "c.flac"});
    // The moves write the new item's path here without being told the size, so the buffer has to
    // hold the longest path they can give.
    char path[2048] = "";
    audio_dec_process_set_state(AUDIO_DEC_STATE_PLAYING);
    set_state_play(1);
    EXPECT_EQ(SCN_MUSIC_move_to_item(1, path, 1), 0);
    EXPECT_STREQ(path, "/nand2/Music/b.flac");
    EXPECT_EQ(take_posted(), Posted{"stop 1"});
    EXPECT_EQ(get_state_song_moving(), 1);
    // With the engine stopped the following moves have nothing to stop, which is why the queue is
    // still empty after four more of them.
    audio_dec_process_set_state(AUDIO_DEC_STATE_STOPPED);
    EXPECT_EQ(SCN_MUSIC_move_to_item(1, path, 1), 0);
    EXPECT_EQ(SCN_MUSIC_move_to_item(1, path, 1), 1) << "wrapped round the end";
    EXPECT_STREQ(path, "/nand2/Music/a.flac");
    // Direction 2 goes back: from a.flac, the first item, it lands on c.flac and answers 1, as the
    // forward wrap does.
    EXPECT_EQ(SCN_MUSIC_move_to_item(2, path, 1), 1) << "wrapped round the start";
    EXPECT_STREQ(path, "/nand2/Music/c.flac");
    EXPECT_EQ(SCN_MUSIC_move_to_playlist_index_item(path, 1), 0);
    EXPECT_STREQ(path, "/nand2/Music/b.flac");
    EXPECT_TRUE(take_posted().empty());

    // A move without a play lets a failed open go and tells the UI.
    audio_dec_process_set_state(AUDIO_DEC_STATE_OPEN_FAILED);
    // sent() returns the keys since the last call, so this drops the earlier ones and the F8 below
    // belongs to the next move.
    keys.sent();
    EXPECT_EQ(SCN_MUSIC_move_to_item(1, nullptr, 0), 0);
    EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_STOPPED);
    EXPECT_EQ(keys.sent(), std::vector<std::string>{"F8"});
    EXPECT_EQ(list_get_current_db_index_music_mode(), play_list_db_index(paths_[2]));
}

TEST_F(ScnMusicTest, UserSkipRecordsTheListeningHistoryAndPlaysTheNextWithType4)
{
    make_list({"a.flac", "b.flac"});
    playing();
    EXPECT_EQ(SCN_MUSIC_play_next_item(4), 0);
    EXPECT_EQ(take_posted(), Posted{play_of(1, 4)});
    // The play just posted is still in progress and would have the next move refused, so each step
    // is first marked as started.
    playing();
    EXPECT_EQ(SCN_MUSIC_play_previous_item(1), 0);
    EXPECT_EQ(take_posted(), Posted{play_of(0, 1)});
    // The origin follows the way the track was chosen: 2 for going back and 3 for a choice by
    // play-list index, whose play has type 0.
    EXPECT_EQ(SCN_MUSIC_get_play_origin(), 2);
    playing();
    EXPECT_EQ(SCN_MUSIC_play_with_playlist_index(1), 0);
    EXPECT_EQ(take_posted(), Posted{play_of(1, 0)});
    EXPECT_EQ(SCN_MUSIC_get_play_origin(), 3);
}

TEST_F(ScnMusicTest, ModuleStartAndStopBringTheEngineUpAndDown)
{
    // The lyrics start only with a system font.
    install_box_system_font(root);
    Font_initialize();
    select_kqout(KqoutDevice::unpaced);
    // dsp_seen reports what happened after this mark, so it is placed directly before the start.
    dsp_mark();
    SCN_MUSIC_init();
    EXPECT_EQ(get_state_play(), 3);
    EXPECT_EQ(get_state_music_abmode(), 0);
    EXPECT_EQ(get_state_music_abmode_start_time(), -1);
    EXPECT_NE(Audio_Dec_Message_Queue.load(), nullptr);
    EXPECT_EQ(lyrics_process_get_thread_runflag(), 1);
    EXPECT_EQ(dsp_seen(), (std::vector<std::string>{"dsp levels 0,0,0,0", "dsp coefficients loaded"}))
        << "the effects were set up";
    // Raised by hand, since no track is playing, so that the 0 after the destroy is a real
    // release.
    set_state_power_wakelock(1);
    SCN_MUSIC_destroy();
    // After the module is destroyed the play state is 0, distinct from the 3 of a stopped player.
    EXPECT_EQ(get_state_play(), 0);
    EXPECT_EQ(get_state_media_open_result(), 12);
    EXPECT_EQ(get_state_power_wakelock(), 0);
    EXPECT_EQ(Audio_Dec_Message_Queue.load(), nullptr);
    EXPECT_EQ(lyrics_process_get_thread_runflag(), 0);
    // SCN_MUSIC_destroy took the decoder queue with it, and TearDown needs one to empty.
    ASSERT_EQ(Audio_Dec_Message_Queue_Init(), 0);
}

}  // namespace
