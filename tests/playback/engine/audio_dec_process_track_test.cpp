// The decode-process thread on real tracks: transport, seek, A-B repeat, the
// start positions of the play types and the windows of virtual tracks, with
// the per-track graph playing to the paced device at the DAC's rate.
#include "tests/playback/engine/dec_command_args.h"
#include "tests/playback/output/output_fixture.h"

#include "library/browse/plist.h"
#include "playback/engine/audio_dec_process.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_music.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/engine_answers.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"
#include "tools/play_list_of_files.h"

#include <cstdio>
#include <cstdlib>

namespace {

// While set, the output thread stays in the report of every start marker it meets.
std::atomic<bool> hold_at_start{false};

void record_and_hold_at_start(int type, int db_index, int result)
{
    record_marker(type, db_index, result);
    while (type == PCM_PLAYING_START && hold_at_start.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Lets the output thread go on and restores the plain observer, also when a test fails.
struct StartHold {
    StartHold()
    {
        kq_gapless_set_marker_observer(record_and_hold_at_start);
        hold_at_start = true;
    }
    ~StartHold()
    {
        hold_at_start = false;
        kq_gapless_set_marker_observer(record_marker);
    }
    StartHold(const StartHold&) = delete;
    StartHold& operator=(const StartHold&) = delete;
};

// A stereo sweep of the given length, made once per build tree.
std::string sweep_wav(int rate, long frames)
{
    std::string name = "sweep-" + std::to_string(rate) + "-" + std::to_string(frames) + ".wav";
    return cached_media(name, [&](const std::string& path) {
        return run_tool({"sox", "-q", "-r", std::to_string(rate), "-n", "-b", "16", "-c",
                         "2", "-t", "wav", path,
                         "synth", std::to_string(frames) + "s", "sine", "100-2000", "vol", "0.5"})
                   .status == 0;
    });
}

class TrackTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        if (!tool_exists("sox"))
            GTEST_SKIP() << "needs sox";
        select_kqout(KqoutDevice::paced, 1);
        // The cue sheets of the virtual tracks are read through them.
        ASSERT_TRUE(install_codepage_tables(root));
        watch_reports();
        set_state_background_mode(0);
        watch_engine_answers();
        ASSERT_EQ(audio_dec_process_init(), 0);
        started_ = true;
    }
    void TearDown() override
    {
        if (started_)
            audio_dec_process_deinit();
    }
    // A play list of one file of the root's library.
    void list_of(const std::string& path)
    {
        path_ = path;
        ASSERT_EQ(play_list_build_library(), 0);
        ASSERT_EQ(play_list_of_files({path}), 1);
    }
    // A play list of virtual tracks: track n of each sheet (a cue sheet
    // written on the root beside its file, "INDEX 01" times as MM:SS:FF).
    struct SheetTrack {
        std::string sheet;
        int number;
    };
    void list_of_tracks(const std::string& path, const std::vector<SheetTrack>& tracks)
    {
        path_ = path;
        ASSERT_EQ(play_list_build_library(), 0);
        std::vector<int> items;
        for (const SheetTrack& t : tracks) {
            items.push_back(play_list_track_db_index(t.sheet, t.number));
            ASSERT_NE(items.back(), 0) << t.sheet << " " << t.number;
        }
        ASSERT_EQ(play_list_set(items), static_cast<int>(items.size()));
    }
    void write_sheet(const std::string& sheet, const std::string& file_name, const std::vector<std::string>& starts)
    {
        std::string text = "FILE \"" + file_name + "\" WAVE\n";
        for (size_t i = 0; i < starts.size(); i++) {
            char track[24];
            std::snprintf(track, sizeof track, "%02zu", i + 1);
            text += std::string("  TRACK ") + track + " AUDIO\n    INDEX 01 " + starts[i] + "\n";
        }
        root.write(sheet, text);
    }
    // The db_index at a list index, as the start markers carry it.
    static int db_at(int index) { return list_get_db_index_from_pl_index(0, index, 0); }
    static std::string start_line(int index, int result)
    {
        return "start " + std::to_string(db_at(index)) + " " + std::to_string(result);
    }
    std::string play(int kind = 0, int position = 0)
    {
        size_t before = starts_seen().size();
        EXPECT_EQ(audio_dec_process_add_command(AUDIO_DEC_CMD_PLAY, play_request(path_.c_str(), kind, position)), 0);
        EXPECT_TRUE(wait_until([&] { return starts_seen().size() > before; }, kOutputWaitMs));
        std::vector<std::string> s = starts_seen();
        std::string start = s.empty() ? "" : s.back();
        // A track that opened is playing from its start's report on.
        if (start.size() > 2 && (start.substr(start.size() - 2) == " 0" || start.substr(start.size() - 4) == " 806")) {
            EXPECT_TRUE(wait_until([] { return audio_dec_process_get_state() == AUDIO_DEC_STATE_PLAYING; }, kOutputWaitMs));
        }
        return start;
    }
    // Posts a command and waits for the engine's seek or A-B answer to the scenario.
    std::string answer(int command, void* argument, const char* callback)
    {
        size_t before = engine_answers(callback).size();
        EXPECT_EQ(audio_dec_process_add_command(command, argument), 0);
        EXPECT_TRUE(wait_until([&] { return engine_answers(callback).size() > before; }, kOutputWaitMs)) << callback;
        std::vector<std::string> calls = engine_answers(callback);
        return calls.empty() ? "" : calls.back();
    }
    void post_and_wait_state(int command, void* argument, int state_play)
    {
        set_state_play(99);
        ASSERT_EQ(audio_dec_process_add_command(command, argument), 0);
        ASSERT_TRUE(wait_until([&] { return get_state_play() == state_play; }, kOutputWaitMs)) << command;
    }
    static int now() { return audio_dec_process_get_current_time(0); }

    std::string path_;
    bool started_ = false;
};

TEST_F(TrackTest, TransportAndGettersOnAPlayingTrack)
{
    root.install("/nand2/Music/sweep.wav", sweep_wav(44100, 441000));
    list_of("/nand2/Music/sweep.wav");
    EXPECT_EQ(play(), start_line(0, 0));
    ASSERT_TRUE(wait_until([] { return get_state_play() == 1; }, kOutputWaitMs));
    EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_PLAYING);
    EXPECT_STREQ(audio_dec_process_get_codec_string(), "WAV");
    EXPECT_EQ(audio_dec_process_get_total_time(), 10000);
    EXPECT_EQ(audio_dec_process_get_channel(), 2);
    EXPECT_EQ(audio_dec_process_get_samplerate(), 44100u);
    EXPECT_EQ(audio_dec_process_get_bitpersample(0), 16);
    EXPECT_EQ(audio_dec_process_get_cue_item_type(), 0);
    ASSERT_TRUE(wait_until([] { return now() > 100; }, kOutputWaitMs));

    post_and_wait_state(AUDIO_DEC_CMD_PAUSE, int_argument(0), 2);
    EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_PAUSED);
    EXPECT_EQ(answer(AUDIO_DEC_CMD_SEEK, play_request(nullptr, 0, 5000), "SCN_MUSIC_seek_callback"), "802")
        << "no seek while paused";
    int paused_at = now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(now(), paused_at) << "the time stands while paused";
    post_and_wait_state(AUDIO_DEC_CMD_RESUME, nullptr, 1);
    EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_PLAYING);

    EXPECT_EQ(answer(AUDIO_DEC_CMD_SEEK, play_request(nullptr, 1, 6000), "SCN_MUSIC_seek_callback"), "0");
    ASSERT_TRUE(wait_until([] { return now() >= 6000; }, 2000));
    EXPECT_LT(now(), 6800);

    post_and_wait_state(AUDIO_DEC_CMD_STOP, int_argument(1), 3);
    EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_STOPPED);
    EXPECT_STREQ(audio_dec_process_get_codec_string(), "NONE");
    EXPECT_EQ(audio_dec_process_get_total_time(), 0);
}

TEST_F(TrackTest, PlayOverAnOpenTrackHoldsLaterCommandsUntilItsOwnStartMarker)
{
    root.install("/nand2/Music/a.wav", sweep_wav(44100, 441000));
    root.install("/nand2/Music/b.wav", sweep_wav(44100, 441000));
    list_of("/nand2/Music/a.wav");
    EXPECT_EQ(play(), start_line(0, 0));
    ASSERT_TRUE(wait_until([] { return now() > 100; }, kOutputWaitMs));

    {
        StartHold hold;
        size_t before = starts_seen().size();
        // The play stops the open track with a clear of the PCM queue.
        ASSERT_EQ(audio_dec_process_add_command(AUDIO_DEC_CMD_PLAY, play_request("/nand2/Music/b.wav", 0, 0)), 0);
        ASSERT_EQ(audio_dec_process_add_command(AUDIO_DEC_CMD_AB_CLEAR, nullptr), 0);
        // The output is held at the new start marker, and the thread has taken the next command.
        ASSERT_TRUE(wait_until([&] { return starts_seen().size() > before; }, kOutputWaitMs));
        ASSERT_TRUE(wait_until([] { return Audio_Dec_Message_Queue_Get_Count() == 0; }, kOutputWaitMs));
        EXPECT_EQ(audio_dec_process_command_play_locked.load(), 1) << "the clear gave the new play's gate away";
        // No event to wait for: the check is that the command does not run in this window.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(engine_answers("SCN_MUSIC_abmode_clear_callback").empty())
            << "a command ran before the new track's start was reported";
    }
    ASSERT_TRUE(wait_until([] { return !engine_answers("SCN_MUSIC_abmode_clear_callback").empty(); }, kOutputWaitMs));
    // The marker carries the list's current item: the play request named another file.
    EXPECT_EQ(starts_seen(), (std::vector<std::string>{start_line(0, 0), start_line(0, 0)}));
    EXPECT_EQ(audio_dec_process_command_play_locked.load(), 0);
    EXPECT_STREQ(audio_dec_process_get_path(), "/nand2/Music/b.wav");
    EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_PLAYING);
}

TEST_F(TrackTest, AbRepeatJumpsBackFromBToA)
{
    root.install("/nand2/Music/sweep.wav", sweep_wav(44100, 441000));
    list_of("/nand2/Music/sweep.wav");
    EXPECT_EQ(play(0, 2000), start_line(0, 806));
    ASSERT_TRUE(wait_until([] { return now() >= 2100; }, kOutputWaitMs));

    std::string a = answer(AUDIO_DEC_CMD_AB_SET_START, nullptr, "SCN_MUSIC_abmode_set_start_callback");
    ASSERT_EQ(a.rfind("0, ", 0), 0u) << a;
    int point_a = std::atoi(a.c_str() + 3);
    EXPECT_GE(point_a, 2000);
    EXPECT_EQ(answer(AUDIO_DEC_CMD_AB_SET_START, nullptr, "SCN_MUSIC_abmode_set_start_callback"), "803, -1")
        << "A is set already";
    ASSERT_TRUE(wait_until([&] { return now() >= point_a + 400; }, kOutputWaitMs));
    std::string b = answer(AUDIO_DEC_CMD_AB_SET_END, nullptr, "SCN_MUSIC_abmode_set_end_callback");
    ASSERT_EQ(b.rfind("0, ", 0), 0u) << b;
    int point_b = std::atoi(b.c_str() + 3);
    EXPECT_GE(point_b, point_a + 400);

    // Over several rounds the time stays between A and B, and comes back to A.
    // The jump is polled, so a loaded host may overshoot B a little; without
    // the loop the time would run a whole sampling period past it.
    const int late_ms = 500;
    bool back_at_a = false;
    int last = now();
    for (int i = 0; i < 100; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int t = now();
        EXPECT_LE(t, point_b + late_ms) << "past B";
        if (t < last)
            back_at_a = true;
        last = t;
    }
    EXPECT_TRUE(back_at_a);
    // A seek outside the loop lands on its ends.
    EXPECT_EQ(answer(AUDIO_DEC_CMD_SEEK, play_request(nullptr, 0, 9000), "SCN_MUSIC_seek_callback"), "0");
    EXPECT_LE(now(), point_b + late_ms);
    EXPECT_EQ(answer(AUDIO_DEC_CMD_AB_CLEAR, nullptr, "SCN_MUSIC_abmode_clear_callback"), "0");

    // B at the very time of A clears the loop: the time stands while paused.
    post_and_wait_state(AUDIO_DEC_CMD_PAUSE, int_argument(0), 2);
    ASSERT_EQ(answer(AUDIO_DEC_CMD_AB_SET_START, nullptr, "SCN_MUSIC_abmode_set_start_callback").rfind("0, ", 0), 0u);
    EXPECT_EQ(answer(AUDIO_DEC_CMD_AB_SET_END, nullptr, "SCN_MUSIC_abmode_set_end_callback"), "803, -1");
    EXPECT_EQ(answer(AUDIO_DEC_CMD_AB_SET_END, nullptr, "SCN_MUSIC_abmode_set_end_callback"), "803, -1")
        << "cleared: no A any more";
}

TEST_F(TrackTest, PlayTypesAndStartPositionsGiveTheStartMarkersCode)
{
    // At 8 kHz: 40008 frames last 5001 ms, 40000 frames 5000 ms.
    root.install("/nand2/Music/5001.wav", sweep_wav(8000, 40008));
    root.install("/nand2/Music/5000.wav", sweep_wav(8000, 40000));
    struct Case {
        const char* path;
        int kind;
        int position;
        int result;
    } cases[] = {
        {"/nand2/Music/5001.wav", AUDIO_DEC_PLAY_BEFORE_END, 0, 806},  // from 1 ms
        {"/nand2/Music/5000.wav", AUDIO_DEC_PLAY_BEFORE_END, 0, 0},    // too short: as asked
        {"/nand2/Music/5000.wav", AUDIO_DEC_PLAY_NORMAL, 1200, 806},
        {"/nand2/Music/5000.wav", AUDIO_DEC_PLAY_NEXT_AUTO, 0, 0},
    };
    for (const Case& c : cases) {
        list_of(c.path);
        EXPECT_EQ(play(c.kind, c.position), start_line(0, c.result)) << c.path << " type " << c.kind;
        EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_PLAYING);
    }
}

TEST_F(TrackTest, VirtualTrackPlaysItsWindowOfTheFile)
{
    // The scenario does not move on by itself at the end of the file.
    set_state_background_mode(9);
    root.install("/nand2/Music/album.wav", sweep_wav(44100, 176400));  // 4 s
    // Frames of 1/75 s: 00:01:00 is 1000 ms, 00:02:39 2520 ms, 00:00:36 480 ms, 00:00:45 600 ms.
    write_sheet("/nand2/Music/album.cue", "album.wav", {"00:01:00", "00:02:39"});
    write_sheet("/nand2/Music/short.cue", "album.wav", {"00:00:36", "00:00:45"});
    list_of_tracks("/nand2/Music/album.wav",
                   {{"/nand2/Music/album.cue", 0}, {"/nand2/Music/album.cue", 1}, {"/nand2/Music/short.cue", 0}});
    EXPECT_EQ(play(), start_line(0, 806)) << "starts at the window's start";
    EXPECT_EQ(audio_dec_process_is_cue_mode(), 1);
    EXPECT_EQ(audio_dec_process_get_cue_item_type(), 1);
    EXPECT_EQ(audio_dec_process_get_total_time(), 1520);
    ASSERT_TRUE(wait_until([] { return audio_dec_process_get_current_time(1) >= 1000; }, kOutputWaitMs));
    EXPECT_LT(now(), 1520) << "relative to the window";

    // Nobody reads the play time (screen off, no lyrics): the chunks the
    // output plays find the window's end, and the next item of the same file
    // follows without a new open.
    ASSERT_TRUE(wait_until([] { return list_get_current_db_index_music_mode() == db_at(1); }, 4000));
    EXPECT_EQ(starts_seen().size(), 1u);
    EXPECT_EQ(audio_dec_process_get_total_time(), 4000 - 2520);
    EXPECT_EQ(get_state_play(), 1) << "the move reports a playing track";
    EXPECT_LT(now(), 1000);

    // A window shorter than the device's minimum buffer time is refused.
    ASSERT_EQ(PLIST_set_current_item(2, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(play(), start_line(2, 800));
    EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_OPEN_FAILED);
}

TEST_F(TrackTest, VirtualTrackMovesByUserRequest)
{
    set_state_background_mode(9);
    root.install("/nand2/Music/album.wav", sweep_wav(44100, 176400));
    root.install("/nand2/Music/other.wav", sweep_wav(44100, 176400));
    write_sheet("/nand2/Music/album.cue", "album.wav", {"00:00:00", "00:01:00", "00:03:00"});
    write_sheet("/nand2/Music/other.cue", "other.wav", {"00:00:00", "00:01:00"});
    list_of_tracks("/nand2/Music/album.wav",
                   {{"/nand2/Music/album.cue", 0}, {"/nand2/Music/album.cue", 1}, {"/nand2/Music/album.cue", 2}});
    EXPECT_EQ(play(), start_line(0, 0));
    EXPECT_EQ(audio_dec_process_play_next_cue_item_in_same_file(1), 1);
    EXPECT_EQ(list_get_current_db_index_music_mode(), db_at(1));
    ASSERT_TRUE(wait_until([] { return audio_dec_process_get_current_time(1) >= 1000; }, kOutputWaitMs));
    EXPECT_EQ(audio_dec_process_get_total_time(), 2000);
    EXPECT_EQ(audio_dec_process_play_playlist_index_cue_item_in_same_file(2), 1);
    EXPECT_EQ(list_get_current_db_index_music_mode(), db_at(2));
    ASSERT_TRUE(wait_until([] { return audio_dec_process_get_current_time(1) >= 3000; }, kOutputWaitMs));
    EXPECT_EQ(audio_dec_process_play_prev_cue_item_in_same_file(0), 1);
    EXPECT_EQ(list_get_current_db_index_music_mode(), db_at(1));
    EXPECT_EQ(starts_seen().size(), 1u) << "all inside one open file";

    // An item of another file is not reached by a seek, and the list stays.
    const int album_first = play_list_track_db_index("/nand2/Music/album.cue", 0);
    ASSERT_EQ(play_list_set({album_first, play_list_track_db_index("/nand2/Music/other.cue", 0)}), 2);
    EXPECT_EQ(audio_dec_process_play_playlist_index_cue_item_in_same_file(1), 0);
    EXPECT_EQ(list_get_current_db_index_music_mode(), album_first);
}

TEST_F(TrackTest, EndOfAVirtualTrackReachedWhileASeekIsPendingIsActedOnOnceItSettles)
{
    set_state_background_mode(9);
    root.install("/nand2/Music/album.wav", sweep_wav(44100, 176400));
    write_sheet("/nand2/Music/album.cue", "album.wav", {"00:00:00", "00:00:45", "00:03:00"});
    list_of_tracks("/nand2/Music/album.wav",
                   {{"/nand2/Music/album.cue", 0}, {"/nand2/Music/album.cue", 1}, {"/nand2/Music/album.cue", 2}});
    EXPECT_EQ(play(), start_line(0, 0));
    // The start's report ends by clearing the scenario's flags and freeing the
    // command gate: raise the flag only after that.
    ASSERT_TRUE(wait_until([] { return audio_dec_process_command_play_locked.load() == 0; }, kOutputWaitMs));
    // A seek or move of the scenario is pending past the first track's end (600 ms).
    flag_ignore_long_key = 1;
    ASSERT_TRUE(wait_until([] { return audio_dec_process_get_current_time(1) >= 900; }, kOutputWaitMs));
    EXPECT_EQ(list_get_current_db_index_music_mode(), db_at(0)) << "moved while the scenario was busy";
    // Settled: the next chunk played finds the end again.
    flag_ignore_long_key = 0;
    ASSERT_TRUE(wait_until([] { return list_get_current_db_index_music_mode() == db_at(1); }, 2000));
    EXPECT_EQ(audio_dec_process_get_total_time(), 3000 - 600);
    EXPECT_EQ(starts_seen().size(), 1u);
}

TEST_F(TrackTest, EndOfAVirtualTrackIsReportedOnceWhoeverReadsTheTime)
{
    // Each end of track reaches the scenario's end callback, which resets the
    // resume point.
    setting_SetMusicResume(1, 0);
    root.install("/nand2/Music/album.wav", sweep_wav(44100, 176400));
    write_sheet("/nand2/Music/album.cue", "album.wav", {"00:00:00", "00:00:45"});
    list_of_tracks("/nand2/Music/album.wav", {{"/nand2/Music/album.cue", 0}});
    EXPECT_EQ(play(), start_line(0, 0));
    // The UI tick, the lyrics thread and the scenario's poll all read the time.
    std::atomic<bool> reading{true};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; i++)
        readers.emplace_back([&] {
            while (reading)
                now();
        });
    ASSERT_TRUE(wait_until([] { return !engine_answers("SCN_MUSIC_eof_callback").empty(); }, 4000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reading = false;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(engine_answers("SCN_MUSIC_eof_callback").size(), 1u);
    EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_STOPPED);
}

}  // namespace
