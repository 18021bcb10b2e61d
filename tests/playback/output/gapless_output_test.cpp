// The output thread playing the gapless queue into the host's sound devices.
#include "tests/playback/output/output_fixture.h"

#include "playback/engine/ai_audio.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/replaygain.h"
#include "system/hal/hal_codec.h"
#include "tests/support/engine_answers.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <sched.h>
#include <linux/capability.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kFileError = 801;
constexpr int kPlayFromOffset = 806;

size_t skip_bytes(const std::string& s, size_t& pos, unsigned char value)
{
    size_t n = 0;
    while (pos < s.size() && static_cast<unsigned char>(s[pos]) == value) {
        pos++;
        n++;
    }
    return n;
}

// Bytes of silence that last at least ms in a PCM format.
size_t pcm_bytes_for_ms(const TrackFormat& f, int ms)
{
    return static_cast<size_t>(f.rate) * ms / 1000 * f.frame_bytes();
}

using OutputPlayTest = OutputTest;

TEST_F(OutputPlayTest, CaptureIsTheTracksSampleForSampleWithMarkersInOrder)
{
    start(KqoutDevice::unpaced);
    struct Track {
        TrackFormat format;
        int frames;
        int db_index;
        int result;
    };
    const TrackFormat cd{44100, 16, 2, 0}, hi{96000, 24, 2, 0}, top{192000, 24, 2, 0}, dvd{48000, 16, 2, 0};
    const Track tracks[] = {
        {cd, 10007, 101, 0},
        {cd, 5003, 102, kPlayFromOffset},  // same format: joins the first without a gap
        {hi, 9001, 104, 0},
        {top, 20011, 106, 0},
        {dvd, 4999, 107, 0},
    };
    std::vector<std::string> pcm;
    for (const Track& t : tracks)
        pcm.push_back(synthetic_pcm(t.format, t.frames, t.db_index));

    // The first two tracks are queued before the output meets the first one's end.
    auto held = std::make_unique<HeldOutput>();
    for (size_t i = 0; i < 5; i++) {
        const Track& t = tracks[i];
        if (i == 2)
            held.reset();
        if (t.db_index == 104) {
            // A play that failed to open; the next play is queued once it has
            // been reported, and its start marker twice in a row.
            KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 103, kFileError);
            ASSERT_TRUE(wait_until([] { return play_reports() == 3; }, kOutputWaitMs));
            HeldOutput held;
            KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 104, 0);
            KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 105, 0);
        } else {
            KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, t.db_index, t.result);
        }
        queue_pcm(t.format, pcm[i], 1500);
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, t.db_index, 0);
    }
    ASSERT_TRUE(wait_until(output_at_rest, kOutputWaitMs));
    stop();

    // Of the two start markers in a row only the first was reported.
    std::vector<std::string> starts;
    for (const std::string& m : markers_seen())
        if (m.rfind("start ", 0) == 0)
            starts.push_back(m);
    EXPECT_EQ(starts, (std::vector<std::string>{"start 101 0", "start 102 806", "start 103 801", "start 104 0",
                                                "start 106 0", "start 107 0"}));
    EXPECT_EQ(play_reports(), 6u);

    std::string cap = capture();
    size_t pos = 0;
    size_t lead = skip_bytes(cap, pos, 0);
    EXPECT_GE(lead, pcm_bytes_for_ms(cd, 60));
    EXPECT_EQ(lead % cd.frame_bytes(), 0u);
    ASSERT_EQ(cap.compare(pos, pcm[0].size(), pcm[0]), 0) << "first track";
    pos += pcm[0].size();
    ASSERT_EQ(cap.compare(pos, pcm[1].size(), pcm[1]), 0) << "second track right behind the first";
    pos += pcm[1].size();
    for (size_t i = 2; i < 5; i++) {
        const TrackFormat& f = tracks[i].format;
        size_t gap = skip_bytes(cap, pos, 0);
        EXPECT_GE(gap, pcm_bytes_for_ms(f, 60)) << "silence before track " << i;
        EXPECT_EQ(gap % f.frame_bytes(), 0u);
        ASSERT_EQ(cap.compare(pos, pcm[i].size(), pcm[i]), 0) << "track " << i;
        pos += pcm[i].size();
    }
    size_t tail = skip_bytes(cap, pos, 0);
    EXPECT_EQ(pos, cap.size()) << "nothing but silence after the last track";
    // The last track runs out into at least 100 ms of silence.
    EXPECT_GE(tail, pcm_bytes_for_ms(dvd, 100));
}

TEST_F(OutputPlayTest, NativeDsdUsesTheDsdPathAndIdlePattern)
{
    start(KqoutDevice::unpaced);
    const TrackFormat dsd{88200, 32, 2, 1}, cd{44100, 16, 2, 0};
    std::string dsd_pcm = synthetic_pcm(dsd, 3001, 1), cd_pcm = synthetic_pcm(cd, 2001, 2);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    queue_pcm(dsd, dsd_pcm, 1000);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
    ASSERT_TRUE(wait_until(output_at_rest, kOutputWaitMs));
    EXPECT_EQ(KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE(), 1);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    queue_pcm(cd, cd_pcm, 1000);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
    ASSERT_TRUE(wait_until([] { return output_at_rest() && KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() == 0; }, kOutputWaitMs));
    stop();

    // Into native DSD the DAC takes the DSD path; out of it, DSD off and then headphones.
    std::vector<std::string> paths;
    for (const std::string& p : path_writes(root))
        if (p != "mute" && p != "unmute")
            paths.push_back(p);
    EXPECT_EQ(paths, (std::vector<std::string>{"3", "4", "2"}));

    std::string cap = capture();
    size_t pos = 0;
    size_t idle = skip_bytes(cap, pos, 0x96);
    // At least 200 ms of the DSD idle pattern, by the device's own DSD reckoning.
    EXPECT_GE(static_cast<uint64_t>(idle) * 1000 / (dsd.rate * 8) / 4, 200u);
    ASSERT_EQ(cap.compare(pos, dsd_pcm.size(), dsd_pcm), 0);
    pos += dsd_pcm.size();
    skip_bytes(cap, pos, 0x96);
    EXPECT_GE(skip_bytes(cap, pos, 0), pcm_bytes_for_ms(cd, 60));
    ASSERT_EQ(cap.compare(pos, cd_pcm.size(), cd_pcm), 0);
    pos += cd_pcm.size();
    skip_bytes(cap, pos, 0);
    EXPECT_EQ(pos, cap.size());
}

TEST_F(OutputPlayTest, ChunksAfterAFailedConfigurationAreDroppedUntilOneSucceeds)
{
    start(KqoutDevice::unpaced);
    const TrackFormat broken{44100, 16, 0, 0}, cd{44100, 16, 2, 0};
    std::string good = synthetic_pcm(cd, 3000, 3);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; i++) {
        KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk_of(broken, std::string(4000, '\x11'), i * 10));
        // The chunk leaves the queue before the device is configured for it.
        EXPECT_TRUE(wait_until([] {
            return KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 0 && KQ_GAPLESS_GET_INIT_NORMALLY() == 0;
        }, kOutputWaitMs)) << "a chunk the device cannot take leaves it unconfigured";
    }
    queue_pcm(cd, good, 3000);
    ASSERT_TRUE(wait_until([] { return KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 0 && KQ_GAPLESS_GET_INIT_NORMALLY() == 1; }, kOutputWaitMs));
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
    ASSERT_TRUE(wait_until(output_at_rest, kOutputWaitMs));
    std::string err = testing::internal::GetCapturedStderr();
    stop();

    // One line says why the output went silent, however many chunks were dropped.
    size_t lines = 0;
    for (size_t at = err.find("sound device \"kqout\""); at != std::string::npos;
         at = err.find("sound device \"kqout\"", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_NE(err.find("[kq_gapless_snd_drv_reset_pcm_info]["), std::string::npos) << err;

    std::string cap = capture();
    size_t pos = 0;
    EXPECT_GE(skip_bytes(cap, pos, 0), pcm_bytes_for_ms(cd, 60)) << "silence before the first chunk played";
    ASSERT_EQ(cap.compare(pos, good.size(), good), 0);
    pos += good.size();
    skip_bytes(cap, pos, 0);
    EXPECT_EQ(pos, cap.size());
}

TEST_F(OutputPlayTest, StoredGainsAreRoundedToHalfDecibels)
{
    start(KqoutDevice::unpaced);
    struct Case {
        float gain_db;
        int tenths;
    } cases[] = {
        {3.76f, 35}, {-7.99f, -75}, {-3.44f, -30}, {-0.04f, 0}, {0.55f, 5},
        {0.96f, 5},  {-0.49f, 0},   {-0.5f, -5},   {12.99f, 125}, {0.0f, 0},
    };
    int db_index = 500;
    for (const Case& c : cases) {
        known_track(++db_index);
        ai_audio_set_ReplayGain(db_index, c.gain_db);
        size_t reported = play_reports();
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, db_index, 0);
        ASSERT_TRUE(wait_until([&] { return play_reports() > reported; }, kOutputWaitMs));
        EXPECT_EQ(ai_audio_replaygain_volume_db.load(), c.tenths) << c.gain_db << " dB";
        EXPECT_EQ(replaygain_process_status.load(), 0) << "a stored gain is not measured again";
        // Each start is followed by an end, so that no two start markers meet.
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, db_index, 0);
    }

    struct Other {
        int db_index;
        int result;
        int status;
    } others[] = {
        {900, 0, 1},           // no stored gain: measure this track
        {901, kFileError, 0},  // a failed open measures nothing
        {-1, 0, 0},            // no play-list item
    };
    known_track(900);
    known_track(901);
    ai_audio_replaygain_volume_db = 99;
    for (const Other& o : others) {
        size_t reported = play_reports();
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, o.db_index, o.result);
        ASSERT_TRUE(wait_until([&] { return play_reports() > reported; }, kOutputWaitMs));
        EXPECT_EQ(ai_audio_replaygain_volume_db.load(), 0) << o.db_index;
        EXPECT_EQ(replaygain_process_status.load(), o.status) << o.db_index;
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, o.db_index, 0);
    }
}

// The left and right samples the analysis should receive for a track, on the
// 16-bit scale: wide words shifted down, pairs of frames averaged above 192 kHz.
std::pair<std::vector<double>, std::vector<double>> analysis_input(const TrackFormat& f, const std::string& pcm)
{
    size_t frames = pcm.size() / f.frame_bytes();
    auto sample = [&](size_t frame, int channel) -> int64_t {
        channel = std::min(channel, static_cast<int>(f.channels) - 1);
        const char* p = pcm.data() + frame * f.frame_bytes() + channel * f.sample_bytes();
        if (f.bits < 24) {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    int shift = f.bits < 24 ? 0 : static_cast<int>(f.bits) - 16;
    std::vector<double> left, right;
    if (f.rate > 192000) {
        for (size_t i = 0; i + 1 < frames; i += 2) {
            left.push_back(static_cast<double>(((sample(i, 0) + sample(i + 1, 0)) >> 1) >> shift));
            right.push_back(static_cast<double>(((sample(i, 1) + sample(i + 1, 1)) >> 1) >> shift));
        }
    } else {
        for (size_t i = 0; i < frames; i++) {
            left.push_back(static_cast<double>(sample(i, 0) >> shift));
            right.push_back(static_cast<double>(sample(i, 1) >> shift));
        }
    }
    return {left, right};
}

TEST_F(OutputPlayTest, UnmeasuredTrackIsAnalysedAndStoredWhenItEnds)
{
    start(KqoutDevice::unpaced);
    struct Case {
        const char* what;
        TrackFormat format;
        int frames;
        int end_result;
        int end_db_offset;
        bool stored_before;
        const char* init_rate;  // nullptr: no analysis started
        bool stores;
    } cases[] = {
        {"24-bit 48 kHz", {48000, 24, 2, 0}, 4800, 0, 0, false, "48000", true},
        {"352.8 kHz measured at half the rate", {352800, 24, 2, 0}, 35280, 0, 0, false, "176400", true},
        {"16-bit 44.1 kHz", {44100, 16, 2, 0}, 4410, 0, 0, false, "44100", true},
        {"mono feeds both channels", {44100, 16, 1, 0}, 4410, 0, 0, false, "44100", true},
        {"shorter than one window", {44100, 16, 2, 0}, 1000, 0, 0, false, "44100", false},
        {"ended by an error", {44100, 16, 2, 0}, 4410, static_cast<int>(0x9000001E), 0, false, "44100", false},
        {"end marker of another track", {44100, 16, 2, 0}, 4410, 0, 1, false, "44100", false},
        {"unsupported rate", {37800, 16, 2, 0}, 3780, 0, 0, false, "37800", false},
        {"native DSD", {88200, 32, 2, 1}, 4000, 0, 0, false, nullptr, false},
        {"gain already stored", {44100, 16, 2, 0}, 4410, 0, 0, true, nullptr, false},
    };
    int db_index = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        known_track(++db_index);
        if (c.stored_before)
            ai_audio_set_ReplayGain(db_index, 1.5f);
        std::string pcm = synthetic_pcm(c.format, c.frames, db_index);
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, db_index, 0);
        queue_pcm(c.format, pcm, 2000);
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, db_index + c.end_db_offset, c.end_result);
        ASSERT_TRUE(wait_until(output_at_rest, kOutputWaitMs));

        // The stored gain is the title gain of exactly the samples that played,
        // converted to the 16-bit scale (the analysis does not depend on how
        // the samples are split into calls).
        float stored = 0;
        int known = ai_audio_get_ReplayGain(db_index, &stored);
        if (c.stores) {
            auto input = analysis_input(c.format, pcm);
            ASSERT_EQ(InitGainAnalysis(std::stol(c.init_rate)), 1);
            ASSERT_EQ(AnalyzeSamples(input.first.data(), input.second.data(), input.first.size(), 2), 1);
            float expected = static_cast<float>(GetTitleGain());
            EXPECT_EQ(known, 1);
            EXPECT_EQ(stored, expected);
        } else if (c.stored_before) {
            EXPECT_EQ(known, 1);
            EXPECT_EQ(stored, 1.5f);
        } else {
            EXPECT_NE(known, 1) << "nothing stored";
        }
        EXPECT_EQ(replaygain_process_status.load(), 0);
    }
}

TEST_F(OutputPlayTest, StartMarkerReleasesTheGateAndHoldsTheTrackStartUntilItsFirstPcm)
{
    watch_engine_answers();
    start(KqoutDevice::unpaced);
    const TrackFormat cd{44100, 16, 2, 0};
    audio_dec_process_take_command_gate();
    audio_dec_process_command_play_locked = 1;
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    ASSERT_TRUE(wait_until([] { return play_reports() == 1 && audio_dec_process_command_play_locked.load() == 0; }, kOutputWaitMs));
    EXPECT_TRUE(command_gate_free());
    EXPECT_EQ(get_state_media_open_result(), 0) << "reported as a track that opened";
    EXPECT_EQ(get_state_play(), 1);
    EXPECT_EQ(engine_answers("SCN_LYRICS_start").size(), 1u);
    // A track move waits here until the track's first PCM is on its way.
    EXPECT_EQ(pthread_mutex_trylock(&kq_gapless_play_sequence_mute_mutex), EBUSY);

    const auto track_start_free = [] {
        if (pthread_mutex_trylock(&kq_gapless_play_sequence_mute_mutex) != 0)
            return false;
        pthread_mutex_unlock(&kq_gapless_play_sequence_mute_mutex);
        return true;
    };
    queue_pcm(cd, synthetic_pcm(cd, 2000, 1), 2000);
    ASSERT_TRUE(wait_until(track_start_free, kOutputWaitMs));

    // A failed open reports its class and takes no hold.
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 5, kFileError);
    ASSERT_TRUE(wait_until([] { return play_reports() == 2; }, kOutputWaitMs));
    EXPECT_EQ(get_state_media_open_result(), 1) << "reported as a file that did not open";
    EXPECT_EQ(pthread_mutex_trylock(&kq_gapless_play_sequence_mute_mutex), 0);
    pthread_mutex_unlock(&kq_gapless_play_sequence_mute_mutex);

    // A track stopped before its first PCM (a clearing stop) brings neither
    // that PCM nor its end marker: the clear ends the hold, or the next track
    // move would wait for good.
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 6, 0);
    ASSERT_TRUE(wait_until([] { return play_reports() == 3; }, kOutputWaitMs));
    EXPECT_EQ(pthread_mutex_trylock(&kq_gapless_play_sequence_mute_mutex), EBUSY);
    KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY();
    EXPECT_TRUE(wait_until(track_start_free, kOutputWaitMs)) << "held after the clear";

    // A track that never reached its first PCM does not leave the hold behind the shutdown.
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 7, 0);
    ASSERT_TRUE(wait_until([] { return play_reports() == 4; }, kOutputWaitMs));
    EXPECT_EQ(pthread_mutex_trylock(&kq_gapless_play_sequence_mute_mutex), EBUSY);
    stop();
    EXPECT_EQ(pthread_mutex_trylock(&kq_gapless_play_sequence_mute_mutex), 0);
    pthread_mutex_unlock(&kq_gapless_play_sequence_mute_mutex);
}

TEST_F(OutputPlayTest, DamagedChunkPlaysOnlyWhatItsBufferHolds)
{
    start(KqoutDevice::unpaced);
    const TrackFormat cd{44100, 16, 2, 0};
    std::string pcm = synthetic_pcm(cd, 1000, 1);
    kq_gapless_pcm_chunk* too_long = pcm_chunk_of(cd, pcm, 0);
    too_long->bytes_to_write = 1 << 20;
    kq_gapless_pcm_chunk* bad_offset = pcm_chunk_of(cd, pcm, 0);
    bad_offset->write_offset = -400;
    KQ_GAPLESS_PUT_PCM_BUFFER(too_long);
    KQ_GAPLESS_PUT_PCM_BUFFER(bad_offset);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
    ASSERT_TRUE(wait_until(output_at_rest, kOutputWaitMs));
    stop();
    std::string cap = capture();
    size_t pos = 0;
    skip_bytes(cap, pos, 0);
    ASSERT_EQ(cap.compare(pos, pcm.size(), pcm), 0);
    ASSERT_EQ(cap.compare(pos + pcm.size(), pcm.size(), pcm), 0);
    pos += 2 * pcm.size();
    skip_bytes(cap, pos, 0);
    EXPECT_EQ(pos, cap.size());
}

TEST_F(OutputPlayTest, StartAndStopInQuickSuccession)
{
    select_kqout(KqoutDevice::unpaced);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(KQ_GAPLESS_INIT(), 0);
        EXPECT_EQ(KQ_GAPLESS_UNINIT(), 0);
    }
    // The music module's start-up and shutdown steps bring the output up and down.
    audio_dec_process_init();
    EXPECT_EQ(KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0), 1);
    EXPECT_EQ(KQ_GAPLESS_GET_INIT_NORMALLY(), 1);
    EXPECT_EQ(audio_dec_process_deinit(), 0);
    EXPECT_EQ(KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0), 0);
}

TEST_F(OutputPlayTest, MuteSetByTheEngineIsKeptAcrossATrackStartAndLiftedOnlyHere)
{
    start(KqoutDevice::unpaced);
    const TrackFormat cd{44100, 16, 2, 0};
    auto play_track = [&](int seed) {
        size_t before = play_reports();
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
        queue_pcm(cd, synthetic_pcm(cd, 2000, seed), 2000);
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
        // The end marker was the last entry; its run-out asks for silence before the next PCM.
        ASSERT_TRUE(wait_until([&] {
            return KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 0 &&
                   play_reports() > before &&
                   add_zero_padding_before_start.load() == 1;
        }, kOutputWaitMs));
    };
    play_track(1);  // start-up mute, unmute before the first PCM, mute at the end
    EXPECT_EQ(path_writes(root), (std::vector<std::string>{"mute", "unmute", "mute"}));

    // A mute to keep (USB, native-DSD pause): the next track starts muted.
    size_t seen = read_mixer_log(root).size();
    KQ_GAPLESS_SET_MUTE(0, 0);
    KQ_GAPLESS_SET_MUTE(1, 1);
    play_track(2);
    KQ_GAPLESS_SET_MUTE(0, 0);
    EXPECT_EQ(path_writes(root, seen), (std::vector<std::string>{"unmute", "mute", "unmute"}));

    // A mute the engine did not set is not lifted by it.
    seen = read_mixer_log(root).size();
    HAL_Set_Digital_Mute(1, 0);
    KQ_GAPLESS_SET_MUTE(0, 0);
    EXPECT_EQ(path_writes(root, seen), std::vector<std::string>{"mute"});
    EXPECT_EQ(HAL_Get_Digital_Mute(), 1);
}

// The output thread's scheduling policy and priority, found by its name.
bool output_thread_sched(int* policy, int* priority)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (read_file(task.path().string() + "/comm") != "kq_gapless_buf\n")
            continue;
        pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        struct sched_param param;
        *policy = sched_getscheduler(tid);
        if (*policy < 0 || sched_getparam(tid, &param) != 0)
            return false;
        *priority = param.sched_priority;
        return true;
    }
    return false;
}

TEST_F(OutputPlayTest, OutputThreadRunsRoundRobinAtFiveAndEightWhileATrackOpens)
{
    start(KqoutDevice::unpaced);
    int policy = -1, priority = -1;
    ASSERT_TRUE(output_thread_sched(&policy, &priority));
    if (policy != SCHED_RR)
        GTEST_SKIP() << "the host refuses SCHED_RR";
    EXPECT_EQ(priority, 5);
    EXPECT_EQ(KQ_GAPLESS_CHANGE_THREAD_PRIORITY(8), 0);
    ASSERT_TRUE(output_thread_sched(&policy, &priority));
    EXPECT_EQ(policy, SCHED_RR);
    EXPECT_EQ(priority, 8);
    EXPECT_EQ(KQ_GAPLESS_CHANGE_THREAD_PRIORITY(8), 8);  // unchanged: the current one
    // The play report lowers it again; the report is over once the play's gate is back.
    audio_dec_process_command_play_locked = 1;
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    ASSERT_TRUE(wait_until([] { return audio_dec_process_command_play_locked.load() == 0; }, kOutputWaitMs));
    ASSERT_TRUE(output_thread_sched(&policy, &priority));
    EXPECT_EQ(priority, 5);
}

TEST_F(OutputPlayTest, OutputThreadRestsUntilAnEntryOrTheEndOfAHoldWakesIt)
{
    start(KqoutDevice::unpaced);
    const std::string thread = "kq_gapless_buf";
    ASSERT_GE(thread_waits(thread), 0);
    const size_t seen = markers_seen().size();
    // A thread just started may still be on its way to its first rest and
    // block a few times on the way (on a loaded machine): the count starts
    // once it has gone to sleep.
    ASSERT_TRUE(wait_until([&] { return thread_state(thread) == 'S'; }, kOutputWaitMs));
    // A round of the old 30 ms sleeps would begin ten rests in this time.
    const int quiet_ms = 300;
    EXPECT_TRUE(rests_without_waking(thread, quiet_ms, 2)) << "the idle output thread woke up";

    // The start marker's report is over once the play's gate is back.
    audio_dec_process_command_play_locked = 1;
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, kFileError);
    EXPECT_TRUE(wait_until([] { return audio_dec_process_command_play_locked.load() == 0; }, 1000))
        << "the entry was not taken promptly";
    EXPECT_TRUE(rests_without_waking(thread, quiet_ms)) << "the output thread woke up after the entry";

    {
        HeldOutput hold;
        // The entry wakes the held thread once at most, and it stays queued.
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
        EXPECT_TRUE(rests_without_waking(thread, quiet_ms, 2)) << "the held output thread woke up";
        EXPECT_EQ(KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT(), 1);
    }
    EXPECT_TRUE(wait_until([&] { return markers_seen().size() == seen + 2; }, 1000)) << "the end of the hold was not seen";
    std::vector<std::string> markers = markers_seen();
    markers.erase(markers.begin(), markers.begin() + static_cast<long>(std::min(seen, markers.size())));
    EXPECT_EQ(markers, (std::vector<std::string>{"start -1 801", "end -1 0"}));
    EXPECT_TRUE(rests_without_waking(thread, quiet_ms)) << "the output thread woke up after the hold";
}

// The device has played everything written to it (asking it also brings its
// capture up to date).
bool played_out()
{
    return KQ_GAPLESS_GET_ALSA_BUFFERED_TIME() == 0;
}

TEST_F(OutputPlayTest, ShortTrackBeforeAFormatChangeIsPlayedOut)
{
    // The first track is shorter than the start threshold: the device has not
    // started it when the next track's format arrives.
    start(KqoutDevice::paced, 20);
    const TrackFormat cd{44100, 16, 2, 0}, hi{96000, 16, 2, 0};
    std::string a = synthetic_pcm(cd, 3000, 1), b = synthetic_pcm(hi, 9600, 2);
    {
        HeldOutput held;
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
        queue_pcm(cd, a, 3000);
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
        queue_pcm(hi, b, 4800);
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
    }
    ASSERT_TRUE(wait_until(output_at_rest, kOutputWaitMs));
    // The device has played the second track before it closes.
    ASSERT_TRUE(wait_until([&] { return played_out() && capture().find(b) != std::string::npos; }, kOutputWaitMs));
    stop();
    std::string cap = capture();
    size_t pos = 0;
    skip_bytes(cap, pos, 0);
    ASSERT_EQ(cap.compare(pos, a.size(), a), 0) << "the short track reached the device";
    pos += a.size();
    skip_bytes(cap, pos, 0);
    ASSERT_EQ(cap.compare(pos, b.size(), b), 0);
}

TEST_F(OutputPlayTest, ClearDiscardsFramesTheDeviceHasNotStarted)
{
    // The codec stays closed: its unmute pads the device with silence, which
    // would start it before the clear this test times.
    HAL_Suspend_Codec();
    start(KqoutDevice::paced, 20);
    const TrackFormat cd{44100, 16, 2, 0};
    // The stopped track holds one sample value that the next one never has.
    std::string a(3000 * 4, '\x35'), b = synthetic_pcm(cd, 9000, 2);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    queue_pcm(cd, a, 3000);
    ASSERT_TRUE(wait_until([] { return KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 0 && KQ_GAPLESS_GET_ALSA_BUFFERED_TIME() > 100; }, kOutputWaitMs));
    // The user stops the track: what it left in the device is not played.
    KQ_GAPLESS_CLEAR_PCM_BUFFER_ALL();
    EXPECT_EQ(KQ_GAPLESS_GET_ALSA_BUFFERED_TIME(), 0);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    queue_pcm(cd, b, 3000);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
    ASSERT_TRUE(wait_until([] { return KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 0; }, kOutputWaitMs));
    ASSERT_TRUE(wait_until([&] { return played_out() && capture().find(b) != std::string::npos; }, kOutputWaitMs));
    stop();
    std::string cap = capture();
    EXPECT_EQ(cap.find(a.substr(0, 64)), std::string::npos) << "nothing of the stopped track";
    size_t pos = 0;
    skip_bytes(cap, pos, 0);
    ASSERT_EQ(cap.compare(pos, b.size(), b), 0);
}

// Holds the output thread on each PCM chunk it takes, before the chunk
// reaches the device: the output-state hook, which the output asks first for
// every chunk, waits there until the test lets that chunk through.
struct ChunkGate {
    std::mutex lock;
    std::condition_variable changed;
    bool shut = true;
    int arrived = 0;  // chunks that came to the gate
    int passed = 0;   // chunks let through
};

ChunkGate& chunk_gate()
{
    static ChunkGate gate;
    return gate;
}

int output_state_at_the_gate()
{
    ChunkGate& g = chunk_gate();
    std::unique_lock<std::mutex> hold(g.lock);
    const int mine = ++g.arrived;
    g.changed.notify_all();
    g.changed.wait(hold, [&] { return !g.shut || g.passed >= mine; });
    return 0;  // headphones
}

// True once the n-th chunk waits at the gate.
bool chunk_waits(int n)
{
    ChunkGate& g = chunk_gate();
    std::unique_lock<std::mutex> hold(g.lock);
    return g.changed.wait_for(hold, std::chrono::milliseconds(kOutputWaitMs), [&] { return g.arrived >= n; });
}

void let_through(int n)
{
    ChunkGate& g = chunk_gate();
    std::lock_guard<std::mutex> hold(g.lock);
    g.passed = n;
    g.changed.notify_all();
}

// Opened at the end of the test whatever its outcome, so that the output
// thread can be stopped.
struct OpenGateAtEnd {
    ~OpenGateAtEnd()
    {
        ChunkGate& g = chunk_gate();
        std::lock_guard<std::mutex> hold(g.lock);
        g.shut = false;
        g.changed.notify_all();
    }
};

// A stop (the engine's clear of the queue and the device) while the output
// thread holds a chunk it took: the chunk went with the stopped track.
TEST_F(OutputPlayTest, AChunkInHandWhenATrackIsStoppedNeitherStartsNorUnmutesNorReachesTheDevice)
{
    const OpenGateAtEnd open_at_end;
    const kq_gapless_dac_hooks registered = kq_gapless_dac;
    kq_gapless_dac_hooks gated = registered;
    gated.SCN_DEV_get_output_state = output_state_at_the_gate;
    kq_gapless_set_dac_hooks(gated);
    start(KqoutDevice::paced);
    const TrackFormat cd{44100, 16, 2, 0};
    // The stopped track's chunk in hand holds one sample value that the next
    // track never has.
    const std::string playing = synthetic_pcm(cd, 44100, 1), in_hand(4410 * 4, '\x35'), next = synthetic_pcm(cd, 4410, 2);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    queue_pcm(cd, playing, 4410);
    for (int n = 1; n <= 10; n++) {
        ASSERT_TRUE(chunk_waits(n));
        let_through(n);
    }
    KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk_of(cd, in_hand, 1000));
    ASSERT_TRUE(chunk_waits(11));

    // The engine's stop while the output holds that chunk: the consumer held,
    // the queue and the device cleared, the consumer let go.
    KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(1);
    KQ_GAPLESS_CLEAR_PCM_BUFFER_ALL();
    KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(0);
    const std::string stopped = read_file(kqout_log_path());
    const int muted = HAL_Get_Digital_Mute();
    const size_t mixer_writes = read_mixer_log(root).size();

    // The next track is queued, and the output comes back to the chunk it
    // held, then goes on to the next track's first chunk, held in turn.
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk_of(cd, next, 0));
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
    let_through(11);
    ASSERT_TRUE(chunk_waits(12));
    EXPECT_EQ(read_file(kqout_log_path()), stopped) << "the stopped device was started";
    EXPECT_EQ(KQ_GAPLESS_GET_ALSA_BUFFERED_TIME(), 0) << "written to the stopped device";
    EXPECT_EQ(HAL_Get_Digital_Mute(), muted);
    EXPECT_EQ(path_writes(root, mixer_writes), std::vector<std::string>{}) << "the stopped output was unmuted";

    // The next track plays, and nothing of the stopped one.
    let_through(12);
    ASSERT_TRUE(wait_until([&] { return played_out() && capture().find(next) != std::string::npos; }, kOutputWaitMs));
    EXPECT_EQ(capture().find(in_hand.substr(0, 64)), std::string::npos) << "the chunk in hand was played";
    stop();
    kq_gapless_set_dac_hooks(registered);
}

TEST_F(OutputPlayTest, PlayTimeIsTheTimestampLessWhatTheDeviceHolds)
{
    // The codec stays closed: its unmute pads the device with silence, and
    // this test counts the frames the device holds.
    HAL_Suspend_Codec();
    // Real-time pacing, and less written than the start threshold: the device
    // holds everything written, exactly.
    start(KqoutDevice::paced);
    const TrackFormat cd{44100, 16, 2, 0};
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk_of(cd, synthetic_pcm(cd, 1000, 1), 5000));
    KQ_GAPLESS_PUT_PCM_BUFFER(pcm_chunk_of(cd, synthetic_pcm(cd, 1000, 2), 6000));
    // Before the second chunk: 60 ms of silence (two blocks of 2048 frames) and the first chunk.
    const int held_ms = (2 * 2048 + 1000) * 1000 / 44100;
    ASSERT_TRUE(wait_until([] { return KQ_GAPLESS_GET_CURRENT_PLAYING_TIME() > 5000; }, kOutputWaitMs));
    EXPECT_EQ(KQ_GAPLESS_GET_CURRENT_PLAYING_TIME(), 6000 - held_ms);
    EXPECT_EQ(KQ_GAPLESS_GET_ALSA_BUFFERED_TIME(), (2 * 2048 + 2000) * 1000 / 44100);
}

TEST_F(OutputPlayTest, FailedOpenWhileATrackPlaysRunsOutIntoSilenceAndMutes)
{
    start(KqoutDevice::paced);
    const TrackFormat cd{44100, 16, 2, 0};
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    queue_pcm(cd, synthetic_pcm(cd, 13230, 1), 4410);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 9, kFileError);
    ASSERT_TRUE(wait_until([] { return play_reports() == 2; }, kOutputWaitMs));
    // Muted after the previous track ran out, by the time the failure is reported.
    EXPECT_EQ(HAL_Get_Digital_Mute(), 1);
    std::vector<std::string> paths = path_writes(root);
    auto last_unmute = std::find(paths.rbegin(), paths.rend(), "unmute");
    ASSERT_NE(last_unmute, paths.rend());
    EXPECT_NE(std::find(last_unmute.base(), paths.end(), "mute"), paths.end());
}

TEST_F(OutputPlayTest, PauseHoldsTheDeviceAndResumeGoesOn)
{
    start(KqoutDevice::paced);
    const TrackFormat cd{44100, 16, 2, 0};
    std::thread producer([&] {
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
        queue_pcm(cd, synthetic_pcm(cd, 44100, 1), 2205);
        KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
    });
    auto captured = [] {
        struct stat st;
        return ::stat(kqout_capture_path().c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1L;
    };
    ASSERT_TRUE(wait_until([&] { return captured() > 44100; }, kOutputWaitMs));
    KQ_GAPLESS_SET_PAUSE(1);
    EXPECT_EQ(kq_gapless_get_pause_flag(), 1);
    ASSERT_TRUE(wait_until([] { return read_file(kqout_log_path()).find("pause 1") != std::string::npos; }, kOutputWaitMs));
    long held = captured();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(captured(), held) << "a paused device plays nothing";
    KQ_GAPLESS_SET_PAUSE(0);
    EXPECT_NE(read_file(kqout_log_path()).find("pause 0"), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return captured() > held; }, kOutputWaitMs));
    producer.join();
    ASSERT_TRUE(wait_until(output_at_rest, kOutputWaitMs));
}

class OutputStartupTest : public DeviceRootTest {};

TEST_F(OutputStartupTest, MissingDeviceLeavesEveryOperationSafeAfterOneLine)
{
    select_kqout(KqoutDevice::unpaced);
    ::setenv("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf", 1);  // no "kqout" at all
    testing::internal::CaptureStderr();
    EXPECT_EQ(KQ_GAPLESS_INIT(), static_cast<int>(0x80001009u));
    std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = err.find("[kq_gapless_snd_drv_open]["); at != std::string::npos;
         at = err.find("[kq_gapless_snd_drv_open][", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << err;

    kq_gapless_pcm_chunk* chunk = pcm_chunk_of({44100, 16, 2, 0}, std::string(17640, '\1'), 0);
    EXPECT_EQ(KQ_GAPLESS_PUT_PCM_BUFFER(chunk), 0);
    kq_gapless_free_pcm_buffer(chunk);
    EXPECT_EQ(KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 1, 0), 0);
    EXPECT_EQ(KQ_GAPLESS_CHECK_AND_WAIT(), 1200);
    KQ_GAPLESS_SET_SIGNAL();
    KQ_GAPLESS_SET_PAUSE(1);
    KQ_GAPLESS_SET_PAUSE(0);
    KQ_GAPLESS_SET_MUTE(1, 0);
    KQ_GAPLESS_ADD_ZERO_PADDING(0);
    KQ_GAPLESS_CLEAR_PCM_BUFFER_ALL();
    EXPECT_EQ(KQ_GAPLESS_GET_INIT_NORMALLY(), 0);
    EXPECT_EQ(KQ_GAPLESS_GET_ALSA_BUFFERED_TIME(), 0);
    EXPECT_EQ(KQ_GAPLESS_CHANGE_THREAD_PRIORITY(8), 8);  // no thread to change
    EXPECT_EQ(KQ_GAPLESS_UNINIT(), 0);
}

// The scenario thread handles the headphone's start-up report while the music
// module starts the output: the native-DSD mode it reads is never a race
// with the start-up's reset (the ThreadSanitizer run's check).
TEST_F(OutputStartupTest, NativeDsdModeReadDuringTheStartIsNoRace)
{
    select_kqout(KqoutDevice::unpaced);
    // Relaxed flags only: they must not order the reads before the start.
    std::atomic<int> reading{0}, started{0}, other_values{0};
    std::thread headphone([&] {
        do {
            if (KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() != 0)
                other_values.fetch_add(1, std::memory_order_relaxed);
            reading.store(1, std::memory_order_relaxed);
        } while (started.load(std::memory_order_relaxed) == 0);
    });
    while (reading.load(std::memory_order_relaxed) == 0)
        std::this_thread::yield();
    EXPECT_EQ(KQ_GAPLESS_INIT(), 0);
    started.store(1, std::memory_order_relaxed);
    headphone.join();
    EXPECT_EQ(other_values.load(), 0) << "the mode is 0 before and after the start";
    EXPECT_EQ(KQ_GAPLESS_UNINIT(), 0);
}

// Drops the capability that lets root bypass the real-time limit.
bool drop_sys_nice()
{
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    data[CAP_TO_INDEX(CAP_SYS_NICE)].permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(OutputStartupTest, RefusedRealTimeSchedulingGivesOneNoteAndPlaybackGoesOn)
{
    struct rlimit none = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
    ASSERT_TRUE(drop_sys_nice());
    select_kqout(KqoutDevice::unpaced);
    watch_reports();
    output_ui_keys() = std::make_unique<UiKeyWatch>(root);  // the movie that gets the report's F8
    testing::internal::CaptureStdout();
    ASSERT_EQ(KQ_GAPLESS_INIT(), 0);
    EXPECT_EQ(KQ_GAPLESS_CHANGE_THREAD_PRIORITY(8), 0);  // skipped quietly
    audio_dec_process_command_play_locked = 1;
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, -1, 0);
    // The report has been made (and the thread lowered again) once the gate is back.
    EXPECT_TRUE(wait_until([] { return audio_dec_process_command_play_locked.load() == 0; }, kOutputWaitMs));
    EXPECT_EQ(play_reports(), 1u);
    // The report lowered the thread to 5 again; raising it is skipped quietly once more.
    EXPECT_EQ(KQ_GAPLESS_CHANGE_THREAD_PRIORITY(8), 0);
    KQ_GAPLESS_UNINIT();
    std::string out = testing::internal::GetCapturedStdout();
    output_ui_keys().reset();
    EXPECT_EQ(out, "[kq_gapless_buf_thread] SCHED_RR refused by the host (Operation not permitted): normal scheduling\n");
}

// Starts the output where no thread can be created; exits 0 when it is refused safely.
void start_without_threads_left()
{
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0)
        std::_Exit(10);
    struct rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0)
        std::_Exit(11);
    if (KQ_GAPLESS_INIT() != -1)
        std::_Exit(12);
    if (KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_START, 1, 0) != 0 || KQ_GAPLESS_CHECK_AND_WAIT() != 1200)
        std::_Exit(13);
    std::_Exit(0);
}

TEST_F(OutputStartupTest, ThreadThatCannotBeCreatedIsReportedAndLeavesNoQueue)
{
    select_kqout(KqoutDevice::unpaced);
    // The child runs as an ordinary user, whose thread limit the kernel enforces.
    ::chmod(root.dir().c_str(), 0777);
    ::chmod(root.host("/capture").c_str(), 0777);
    EXPECT_EXIT(start_without_threads_left(), testing::ExitedWithCode(0),
                "\\[start_thread\\]\\[[0-9]+\\]cannot create the output thread");
}

}  // namespace
