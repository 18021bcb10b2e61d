// The decode-process thread: playback commands, the command gate and the
// answers, with the gapless output running on the unpaced device.
#include "tests/playback/engine/dec_command_args.h"
#include "tests/playback/output/output_fixture.h"

#include "library/browse/plist.h"
#include "playback/engine/audio_dec_process.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_music.h"
#include "system/settings/scn_state.h"
#include "tests/support/engine_answers.h"
#include "tests/support/test_media.h"
#include "tests/support/thread_waits.h"
#include "tools/play_list_of_files.h"

#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// A device path of exactly length bytes under "/nand2", in folders of 200
// bytes (each name within the host's limit) and a WAV file name.
std::string path_of_length(size_t length)
{
    std::string path = "/nand2";
    while (length - path.size() - 1 > 250)
        path += "/" + std::string(200, 'd');
    size_t name = length - path.size() - 1;
    return path + "/" + std::string(name - 4, 'n') + ".wav";
}

// A play request that holds the whole path, however long.
audio_dec_play_request* play_request_of(const std::string& path)
{
    auto* request = static_cast<audio_dec_play_request*>(std::calloc(1, sizeof(audio_dec_play_request)));
    request->path = strdup(path.c_str());
    return request;
}

// The engine state at each start marker, read as the output thread reports it.
std::mutex report_states_lock;
std::vector<int> report_states;

void record_marker_and_state(int type, int db_index, int result)
{
    if (type == PCM_PLAYING_START) {
        std::lock_guard<std::mutex> lock(report_states_lock);
        report_states.push_back(audio_dec_process_get_state());
    }
    record_marker(type, db_index, result);
}

std::vector<int> states_at_reports()
{
    std::lock_guard<std::mutex> lock(report_states_lock);
    return report_states;
}

class EngineTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        select_kqout(KqoutDevice::unpaced);
        watch_reports();
        // The scenario does not act on the answers unless a test asks for it.
        set_state_background_mode(9);
        watch_engine_answers();
        clear_engine_answers();
    }
    void TearDown() override { stop(); }
    void start()
    {
        ASSERT_EQ(audio_dec_process_init(), 0);
        started_ = true;
    }
    void stop()
    {
        if (started_)
            audio_dec_process_deinit();
        started_ = false;
    }
    // Posts a play and waits for its start marker's report.
    std::string play(const char* path, int type = 0, int position = 0)
    {
        size_t before = starts_seen().size();
        EXPECT_EQ(audio_dec_process_add_command(AUDIO_DEC_CMD_PLAY, play_request(path, type, position)), 0);
        EXPECT_TRUE(wait_until([&] { return starts_seen().size() > before; }, kOutputWaitMs));
        std::vector<std::string> starts = starts_seen();
        return starts.empty() ? "" : starts.back();
    }
    void post(int command, void* argument = nullptr)
    {
        ASSERT_EQ(audio_dec_process_add_command(command, argument), 0);
    }
    // "ENTRY(ARGUMENTS)": the engine has called up with these.
    static bool called(const std::string& call)
    {
        size_t open = call.find('(');
        return engine_answered(call.substr(0, open), call.substr(open + 1, call.size() - open - 2));
    }

private:
    bool started_ = false;
};

TEST_F(EngineTest, PlayResultsReachTheOutputInTheStartMarker)
{
    start();
    for (const char* name : {"/nand2/a.FLAC", "/nand2/a.flac", "/nand2/a.fla", "/nand2/a.m4a", "/nand2/a.aif",
                             "/nand2/a.wv", "/nand2/a.mp", "/nand2/a.xyz", "/nand2/a.none", "/nand2/a.no",
                             "/nand2/Upper.flac"})
        root.write(name, "");
    struct Case {
        const char* path;
        int result;
    } cases[] = {
        // A known extension reaches the graph, which cannot open an empty file.
        {"/nand2/a.FLAC", 801},
        {"/nand2/a.flac", 801},
        {"/nand2/a.fla", 801},  // the first three letters of a row's text
        {"/nand2/a.m4a", 801},
        {"/nand2/a.aif", 801},
        {"/nand2/a.wv", 801},
        {"/nand2/a.mp", 801},  // the first two letters of "MP3"
        // No row, or the row of "NONE": refused before the graph.
        {"/nand2/a.xyz", 800},
        {"/nand2/a.none", 800},
        {"/nand2/a.no", 800},
        // Missing, also when only the case of the name differs.
        {"/nand2/missing.flac", 801},
        {"/nand2/upper.flac", 801},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(play(c.path), "start 0 " + std::to_string(c.result)) << c.path;
        EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_OPEN_FAILED) << c.path;
        EXPECT_STREQ(audio_dec_process_get_path(), c.path);
    }
    // No argument, or no path.
    size_t before = starts_seen().size();
    post(AUDIO_DEC_CMD_PLAY);
    post(AUDIO_DEC_CMD_PLAY, play_request(nullptr, 0, 0));
    ASSERT_TRUE(wait_until([&] { return starts_seen().size() == before + 2; }, kOutputWaitMs));
    EXPECT_EQ(starts_seen().back(), "start 0 600");
    EXPECT_STREQ(audio_dec_process_get_codec_string(), "NONE");
}

TEST_F(EngineTest, PathsUpToTheBufferSizePlayAndLongerOnesAreRefusedWhole)
{
    std::string wav = test_media("pcm16.wav");
    if (wav.empty())
        GTEST_SKIP() << "needs sox";
    start();
    struct Case {
        size_t length;
        bool on_disk;
        const char* start;
    } cases[] = {
        {1023, true, "start 0 0"},
        {1500, true, "start 0 0"},  // once refused by the graph alone
        {2047, true, "start 0 0"},
        {2048, true, "start 0 801"},  // the file is there; its path does not fit
        {3000, false, "start 0 801"},
    };
    for (const Case& c : cases) {
        std::string path = path_of_length(c.length);
        ASSERT_EQ(path.size(), c.length);
        if (c.on_disk)
            root.install(path, wav);
        size_t before = starts_seen().size();
        post(AUDIO_DEC_CMD_PLAY, play_request_of(path));
        ASSERT_TRUE(wait_until([&] { return starts_seen().size() > before; }, kOutputWaitMs)) << c.length;
        EXPECT_EQ(starts_seen().back(), c.start) << c.length;
        if (std::string(c.start) == "start 0 801") {
            EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_OPEN_FAILED) << c.length;
            EXPECT_STREQ(audio_dec_process_get_path(), "") << "never kept cut";
        } else {
            EXPECT_EQ(audio_dec_process_get_path(), path) << c.length;
            // The short track's end of stream is handled before the next play
            // is posted (the scenario's play request defers a late one; a bare
            // command does not), so it cannot land on the next path's state.
            // The track is playing from its start's report on: stopped here is
            // that end, not the play still on its way.
            EXPECT_TRUE(wait_until([] { return audio_dec_process_get_state() == AUDIO_DEC_STATE_STOPPED; }, kOutputWaitMs))
                << c.length;
        }
    }

    // The play list refuses such a path where it enters.
    std::string too_long = path_of_length(2048);
    EXPECT_EQ(PLIST_make_media_list(too_long.c_str(), 7, 0), 0);
    EXPECT_EQ(PLIST_get_current_item(0, nullptr, nullptr, nullptr), -1);
}

TEST_F(EngineTest, AStartIsReportedOnlyOnceTheStateShowsItsPlay)
{
    std::string wav = test_media("pcm16.wav");
    if (wav.empty())
        GTEST_SKIP() << "needs sox";
    root.install("/nand2/a.wav", wav);
    root.write("/nand2/a.xyz", "");
    root.write("/nand2/empty.flac", "");
    kq_gapless_set_marker_observer(record_marker_and_state);
    start();
    struct Case {
        const char* path;
        int position;
        const char* start;
        int state;  // at the report
    } cases[] = {
        {"/nand2/a.wav", 0, "start 0 0", AUDIO_DEC_STATE_PLAYING},
        {"/nand2/missing.wav", 0, "start 0 801", AUDIO_DEC_STATE_OPEN_FAILED},
        {"/nand2/a.wav", 0, "start 0 0", AUDIO_DEC_STATE_PLAYING},
        {"/nand2/a.xyz", 0, "start 0 800", AUDIO_DEC_STATE_OPEN_FAILED},
        {"/nand2/a.wav", 500, "start 0 806", AUDIO_DEC_STATE_PLAYING},
        {"/nand2/empty.flac", 0, "start 0 801", AUDIO_DEC_STATE_OPEN_FAILED},
        {"/nand2/a.wav", 0, "start 0 0", AUDIO_DEC_STATE_PLAYING},
    };
    for (const Case& c : cases) {
        size_t before = starts_seen().size();
        post(AUDIO_DEC_CMD_PLAY, play_request(c.path, 0, c.position));
        ASSERT_TRUE(wait_until([&] { return starts_seen().size() > before; }, kOutputWaitMs)) << c.path;
        EXPECT_EQ(starts_seen().back(), c.start) << c.path;
        std::vector<int> states = states_at_reports();
        ASSERT_GT(states.size(), before);
        EXPECT_EQ(states[before], c.state) << c.path << " at " << c.position;
        // The track's end is handled before the next play is posted.
        EXPECT_TRUE(wait_until([] { return audio_dec_process_get_state() != AUDIO_DEC_STATE_PLAYING; }, kOutputWaitMs))
            << c.path;
    }
}

TEST_F(EngineTest, StartMarkerCarriesTheCurrentPlayListItem)
{
    start();
    root.write("/nand2/a.flac", "");
    root.write("/nand2/b.flac", "");
    ASSERT_EQ(play_list_build_library(), 0);
    ASSERT_EQ(play_list_of_files({"/nand2/a.flac", "/nand2/b.flac"}), 2);
    ASSERT_EQ(PLIST_set_current_item(1, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(play("/nand2/b.flac"), "start " + std::to_string(play_list_db_index("/nand2/b.flac")) + " 801");
}

TEST_F(EngineTest, CommandsWaitUntilThePlaysStartMarkerIsPlayed)
{
    start();
    {
        HeldOutput held;
        post(AUDIO_DEC_CMD_PLAY, play_request("/nand2/missing.flac", 0, 0));
        post(AUDIO_DEC_CMD_AB_CLEAR);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(called("SCN_MUSIC_abmode_clear_callback(0)")) << "the play holds the gate";
        EXPECT_EQ(audio_dec_process_command_play_locked.load(), 1);
    }
    ASSERT_TRUE(wait_until([] { return called("SCN_MUSIC_abmode_clear_callback(0)"); }, kOutputWaitMs));
    EXPECT_EQ(starts_seen(), std::vector<std::string>{"start 0 801"});
    EXPECT_EQ(audio_dec_process_command_play_locked.load(), 0);

    // A full clear of the PCM queue gives a play's gate back too; its marker is gone.
    clear_engine_answers();
    HeldOutput held;
    post(AUDIO_DEC_CMD_PLAY, play_request("/nand2/missing.flac", 0, 0));
    ASSERT_TRUE(wait_until([] { return KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 1; }, kOutputWaitMs));
    post(AUDIO_DEC_CMD_AB_CLEAR);
    KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY();
    ASSERT_TRUE(wait_until([] { return called("SCN_MUSIC_abmode_clear_callback(0)"); }, kOutputWaitMs));
    EXPECT_EQ(starts_seen().size(), 1u);
}

TEST_F(EngineTest, CommandsRefusedWhenNothingIsOpen)
{
    start();
    set_state_background_mode(0);
    set_state_play(1);
    post(AUDIO_DEC_CMD_STOP, int_argument(1));
    post(AUDIO_DEC_CMD_PAUSE, int_argument(0));
    post(AUDIO_DEC_CMD_RESUME);
    post(AUDIO_DEC_CMD_SEEK, play_request(nullptr, 0, 1000));
    post(AUDIO_DEC_CMD_AB_SET_START);
    post(AUDIO_DEC_CMD_AB_SET_END);
    // An unknown command is dropped with its argument, and the gate stays free.
    post(150, int_argument(7));
    post(AUDIO_DEC_CMD_AB_CLEAR);
    ASSERT_TRUE(wait_until([] { return called("SCN_MUSIC_abmode_clear_callback(0)"); }, kOutputWaitMs));
    EXPECT_EQ(engine_answers("SCN_MUSIC_seek_callback"), std::vector<std::string>{"802"});
    EXPECT_EQ(engine_answers("SCN_MUSIC_abmode_set_start_callback"), std::vector<std::string>{"803, -1"});
    EXPECT_EQ(engine_answers("SCN_MUSIC_abmode_set_end_callback"), std::vector<std::string>{"803, -1"});
    EXPECT_EQ(get_state_play(), 3) << "the stop was answered";
    EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_STOPPED);
    EXPECT_TRUE(command_gate_free());
}

TEST_F(EngineTest, IdleThreadRestsUntilACommandWakesIt)
{
    start();
    const std::string thread = "audio_dec_proc";
    ASSERT_GE(thread_waits(thread), 0);
    // A thread just started may still be on its way to its first rest and
    // block a few times on the way (seen as up to three switches in 300 ms):
    // the count starts once it has gone to sleep.
    ASSERT_TRUE(wait_until([&] { return thread_state(thread) == 'S'; }, kOutputWaitMs));
    // The old 30 ms poll would begin ten rests in this time.
    const int quiet_ms = 300;
    EXPECT_TRUE(rests_without_waking(thread, quiet_ms, 2)) << "the idle decode-process thread woke up";
    post(AUDIO_DEC_CMD_AB_CLEAR);
    EXPECT_TRUE(wait_until([] { return called("SCN_MUSIC_abmode_clear_callback(0)"); }, 1000))
        << "the command was not run promptly";
    EXPECT_TRUE(rests_without_waking(thread, quiet_ms)) << "the decode-process thread woke up after the command";
}

TEST_F(EngineTest, ErrorCommandStopsAndMapsTheVendorCode)
{
    start();
    set_state_background_mode(0);
    struct Case {
        unsigned int vendor;
        int open_result;  // as the error callback stores it for the mapped answer
    } cases[] = {
        {0x9000001D, 2},   // library initialisation: 900
        {0x9000001E, 1},   // repeated decode failures: 901
        {0x9000001B, 2},   // DSD on the optical output: 902
        {0x90000001, 12},  // anything else: 903
    };
    for (const Case& c : cases) {
        set_state_media_open_result(99);
        post(AUDIO_DEC_CMD_ERROR, int_argument(static_cast<int>(c.vendor)));
        ASSERT_TRUE(wait_until([] { return get_state_media_open_result() != 99; }, kOutputWaitMs)) << std::hex << c.vendor;
        EXPECT_EQ(get_state_media_open_result(), c.open_result) << std::hex << c.vendor;
        EXPECT_EQ(audio_dec_process_get_state(), AUDIO_DEC_STATE_STOPPED);
    }
}

TEST_F(EngineTest, WithoutASoundDeviceAPlayIsStillAnsweredAndTheGateReturns)
{
    // "kqout" is not defined at all.
    ::setenv("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf", 1);
    root.write("/nand2/missing.flac", "x");
    ASSERT_EQ(play_list_build_library(), 0);
    ASSERT_EQ(play_list_of_files({"/nand2/missing.flac"}), 1);
    ASSERT_EQ(::unlink(root.host("/nand2/missing.flac").c_str()), 0);
    start();
    EXPECT_EQ(KQ_GAPLESS_GET_INIT_NORMALLY(), 0);
    set_state_background_mode(0);
    set_state_play(1);
    post(AUDIO_DEC_CMD_PLAY, play_request("/nand2/missing.flac", 0, 0));
    post(AUDIO_DEC_CMD_AB_CLEAR);
    ASSERT_TRUE(wait_until([] { return called("SCN_MUSIC_abmode_clear_callback(0)"); }, kOutputWaitMs));
    EXPECT_EQ(PLIST_ERROR_FILE_get_error_flag(), 1) << "reported as a file that did not open";
    EXPECT_EQ(get_state_play(), 3);
    stop();  // returns: no command waits for a gate that nobody gives back
}

TEST_F(EngineTest, ShutdownRunsWhatIsStillQueued)
{
    start();
    {
        HeldOutput held;
        post(AUDIO_DEC_CMD_PLAY, play_request("/nand2/missing.flac", 0, 0));
        post(AUDIO_DEC_CMD_AB_CLEAR);
        post(AUDIO_DEC_CMD_AB_SET_START);
        ASSERT_TRUE(wait_until([] { return KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 1; }, kOutputWaitMs));
    }
    stop();
    EXPECT_TRUE(called("SCN_MUSIC_abmode_clear_callback(0)"));
    EXPECT_TRUE(called("SCN_MUSIC_abmode_set_start_callback(803, -1)"));
    EXPECT_EQ(Audio_Dec_Message_Queue.load(), nullptr);
    EXPECT_EQ(audio_dec_process_add_command(AUDIO_DEC_CMD_AB_CLEAR, nullptr), AUDIO_DEC_ERR_QUEUE);
}

TEST_F(EngineTest, ShutdownEndsAPlayWhoseStartThePausedOutputNeverMeets)
{
    start();
    set_state_background_mode(0);
    set_state_play(1);
    // The output paused from outside the command stream (as a USB connection
    // pauses it) while a play's start marker waits in the queue, and a stop
    // behind the play, as the music mode's end posts it.
    KQ_GAPLESS_SET_PAUSE(1);
    ASSERT_TRUE(wait_until([] { return kq_gapless_output_is_held() == 1; }, kOutputWaitMs));
    post(AUDIO_DEC_CMD_PLAY, play_request("/nand2/missing.flac", 0, 0));
    ASSERT_TRUE(wait_until([] { return KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 1; }, kOutputWaitMs));
    post(AUDIO_DEC_CMD_STOP, int_argument(1));
    ASSERT_TRUE(wait_until([] { return Audio_Dec_Message_Queue_Get_Count() == 0; }, kOutputWaitMs));

    std::atomic<bool> returned{false};
    std::thread shutdown([&] {
        stop();
        returned = true;
    });
    bool in_time = wait_until([&] { return returned.load(); }, 5000);
    // Let a stuck shutdown go, so that the test ends.
    if (!in_time)
        KQ_GAPLESS_SET_PAUSE(0);
    shutdown.join();
    EXPECT_TRUE(in_time) << "the shutdown waited for the paused output";
    EXPECT_EQ(get_state_play(), 3) << "the stop was answered";
    EXPECT_EQ(Audio_Dec_Message_Queue.load(), nullptr);
}

TEST_F(EngineTest, GettersWhenNothingIsOpen)
{
    start();
    EXPECT_EQ(audio_dec_process_get_state(), 0);
    EXPECT_EQ(audio_dec_process_is_state_opened(), 0);
    EXPECT_EQ(audio_dec_process_check_state(0), 1);
    EXPECT_EQ(audio_dec_process_get_total_time(), 0);
    EXPECT_EQ(audio_dec_process_get_channel(), 0);
    EXPECT_EQ(audio_dec_process_get_samplerate(), 0u);
    EXPECT_EQ(audio_dec_process_get_bitrate(), 0u);
    EXPECT_EQ(audio_dec_process_get_bitpersample(0), 0);
    EXPECT_EQ(audio_dec_process_get_cue_item_type(), 0);
    EXPECT_EQ(audio_dec_process_is_cue_mode(), 0);
    EXPECT_EQ(audio_dec_process_get_current_time(0), 0);
    EXPECT_STREQ(audio_dec_process_get_codec_string(), "NONE");
    EXPECT_EQ(audio_dec_process_play_next_cue_item_in_same_file(1), 0);
    EXPECT_EQ(audio_dec_process_play_prev_cue_item_in_same_file(0), 0);
    EXPECT_EQ(audio_dec_process_play_playlist_index_cue_item_in_same_file(0), 0);
    audio_dec_process_set_state(2);
    EXPECT_EQ(audio_dec_process_is_state_opened(), 1);
    audio_dec_process_set_state(0);
}

}  // namespace
