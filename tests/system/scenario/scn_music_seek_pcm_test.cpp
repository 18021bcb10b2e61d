// Seek and skip requests of the music scenario on a playing 20 s track, WAV
// and FLAC: the PCM the device gets after the request is the reference
// decoders' tail of the file from within 100 ms of the target. The direct
// seek goes to 12000 ms; a skip's target is the play time read while the
// output is held, plus or minus the skip length.
#include "library/browse/plist.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/gapless_output.h"
#include "playback/output/gapless_queue.h"
#include "system/scenario/scn_music.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/support/device_root.h"
#include "tests/support/engine_answers.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "tools/play_list_of_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;  // 16-bit stereo
constexpr int kStartMs = 8000;  // where the track is started, so that both skips stay inside it
constexpr int kWaitMs = 20000;  // a seek's whole round trip on a loaded machine

// 20 s, a different sweep on each channel: no stretch of it repeats, so the
// place a tail starts at is unambiguous.
std::string signal_wav()
{
    return cached_media("seek-20s.wav", [](const std::string& path) {
        return run_tool({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "wav", path, "synth", "20",
                         "sine", "100-3000", "sine", "4000-200", "vol", "0.5"})
                   .status == 0;
    });
}

std::string signal_flac()
{
    return cached_media("seek-20s.flac", [](const std::string& path) {
        std::string wav = signal_wav();
        return !wav.empty() && run_tool({"flac", "--silent", "-f", "-o", path, wav}).status == 0;
    });
}

std::string sox_raw(const std::string& path, const std::vector<std::string>& effects = {})
{
    std::vector<std::string> argv{"sox", "-q", path, "-t", "raw", "-e", "signed", "-b", "16", "-"};
    argv.insert(argv.end(), effects.begin(), effects.end());
    ToolResult r = run_tool(argv);
    return r.status == 0 ? r.out : std::string();
}

std::string ffmpeg_from_12s(const std::string& path)
{
    ToolResult r = run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-ss", "12", "-i", path, "-f", "s16le",
                             "-acodec", "pcm_s16le", "-"});
    return r.status == 0 ? r.out : std::string();
}

// Frames at the end of `got` that equal the end of `reference`.
size_t common_tail_frames(const std::string& got, const std::string& reference)
{
    size_t n = 0;
    while ((n + 1) * kFrameBytes <= got.size() && (n + 1) * kFrameBytes <= reference.size() &&
           std::memcmp(got.data() + got.size() - (n + 1) * kFrameBytes,
                       reference.data() + reference.size() - (n + 1) * kFrameBytes, kFrameBytes) == 0)
        n++;
    return n;
}

enum class Request { direct_seek, short_ff, short_rew };

struct SeekPcmCase {
    const char* name;
    std::string (*media)();
    Request request;
    int skip_setting;  // index of the skip-length setting
    int skip_ms;
};

void PrintTo(const SeekPcmCase& c, std::ostream* os)
{
    *os << c.name;
}

const SeekPcmCase kCases[] = {
    {"wav_direct_12000", signal_wav, Request::direct_seek, 1, 0},
    {"wav_ff_2000", signal_wav, Request::short_ff, 1, 2000},
    {"wav_rew_2000", signal_wav, Request::short_rew, 1, 2000},
    {"wav_ff_5000", signal_wav, Request::short_ff, 4, 5000},
    {"wav_rew_5000", signal_wav, Request::short_rew, 4, 5000},
    {"flac_direct_12000", signal_flac, Request::direct_seek, 1, 0},
    {"flac_ff_2000", signal_flac, Request::short_ff, 1, 2000},
    {"flac_rew_2000", signal_flac, Request::short_rew, 1, 2000},
    {"flac_ff_5000", signal_flac, Request::short_ff, 4, 5000},
    {"flac_rew_5000", signal_flac, Request::short_rew, 4, 5000},
};

class SeekPcmTest : public DeviceRootTest, public ::testing::WithParamInterface<SeekPcmCase> {
protected:
    void SetUp() override
    {
        for (const char* tool : {"sox", "flac", "ffmpeg"})
            if (!tool_exists(tool))
                GTEST_SKIP() << "needs " << tool;
        // Paced, but faster than real time: the tail after the seek plays out in about a second.
        select_kqout(KqoutDevice::paced, 8);
        set_state_background_mode(0);
        set_state_mode(0);
        set_state_play(0);
        flag_trying_to_play_in_progress.store(0);
        flag_ignore_long_key.store(0);
        watch_engine_answers();
        ASSERT_EQ(audio_dec_process_init(), 0);
        started_ = true;
    }
    void TearDown() override
    {
        KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(0);
        if (started_)
            audio_dec_process_deinit();
    }
    bool started_ = false;
};

}  // namespace

TEST_P(SeekPcmTest, PcmAfterTheRequestIsTheReferenceTailFromTheTarget)
{
    const SeekPcmCase& c = GetParam();
    std::string host = c.media();
    ASSERT_FALSE(host.empty()) << "encoder failed";
    std::string reference = sox_raw(host);
    ASSERT_EQ(reference.size(), static_cast<size_t>(20 * kRate * kFrameBytes));

    // The references agree on the tail from 12 s, sample for sample.
    std::string trimmed = sox_raw(host, {"trim", "12.0"});
    ASSERT_EQ(trimmed.size(), static_cast<size_t>(8 * kRate * kFrameBytes));
    EXPECT_EQ(reference.compare(12 * kRate * kFrameBytes, std::string::npos, trimmed), 0);
    EXPECT_TRUE(ffmpeg_from_12s(host) == trimmed) << "ffmpeg -ss 12 differs from sox trim 12.0";

    std::string dev = std::string("/nand2/Music/track") + (c.media == signal_wav ? ".wav" : ".flac");
    root.install(dev, host);
    ASSERT_EQ(play_list_build_library(), 0);
    ASSERT_EQ(play_list_of_files({dev}), 1);
    setting_SetMusicSkipLength(c.skip_setting, 0);

    auto* play = static_cast<audio_dec_play_request*>(std::calloc(1, sizeof(audio_dec_play_request)));
    play->path = static_cast<char*>(std::calloc(2048, 1));
    std::strcpy(play->path, dev.c_str());
    play->position = kStartMs;
    ASSERT_EQ(audio_dec_process_add_command(AUDIO_DEC_CMD_PLAY, play), 0);
    ASSERT_TRUE(wait_until([] { return get_state_play() != 0; }, kWaitMs)) << "the track never reported its start";
    ASSERT_EQ(get_state_play(), 1) << "the track did not open";
    ASSERT_TRUE(wait_until([] { return audio_dec_process_get_state() == AUDIO_DEC_STATE_PLAYING; }, kWaitMs));
    ASSERT_TRUE(wait_until([] { return audio_dec_process_get_current_time(0) > kStartMs; }, kWaitMs));
    ASSERT_EQ(SCN_MUSIC_get_totaltime(), 20000);

    // Held, the play time stands: it is the t the skip starts from.
    KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(1);
    ASSERT_TRUE(wait_until([] { return kq_gapless_output_is_held() == 1; }, kWaitMs)) << "the output never rested";
    int t = SCN_MUSIC_get_original_playtime();
    ASSERT_GE(t, kStartMs);
    ASSERT_LT(t + 5000, 20000) << "the track ran too far before the hold";
    size_t answers = engine_answers("SCN_MUSIC_seek_callback").size();
    int target = 0;
    switch (c.request) {
    case Request::direct_seek:
        target = 12000;
        SCN_MUSIC_process_KeyAudDirectSeek(&target);
        break;
    case Request::short_ff:
        target = t + c.skip_ms;
        SCN_MUSIC_process_KeyAudShortFF(nullptr);
        break;
    case Request::short_rew:
        target = t - c.skip_ms;
        SCN_MUSIC_process_KeyAudShortREW(nullptr);
        break;
    }
    ASSERT_TRUE(wait_until([&] { return engine_answers("SCN_MUSIC_seek_callback").size() > answers; }, kWaitMs))
        << "no seek answer";
    EXPECT_EQ(engine_answers("SCN_MUSIC_seek_callback").back(), "0");
    // The answer is noted before the scenario handles it: wait for the flag.
    EXPECT_TRUE(wait_until([] { return flag_ignore_long_key.load() == 0; }, kWaitMs)) << "the answer clears the pending seek";
    // The seek releases the hold; the tail plays out to the end of the track.
    KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(0);
    ASSERT_TRUE(wait_until([] { return audio_dec_process_get_state() == AUDIO_DEC_STATE_STOPPED; }, kWaitMs))
        << "the track never ended";
    ASSERT_TRUE(wait_until([] { return KQ_GAPLESS_GET_QUEUE_BUFFERED_COUNT() == 0; }, kWaitMs));
    audio_dec_process_deinit();
    started_ = false;

    // The device got the track from 8 s up to the request, then the tail
    // after it: the tail ends the capture, where it starts is where the seek went.
    std::string captured = read_file(kqout_capture_path());
    // The silence the output plays out after the end is not the track's.
    while (captured.size() >= kFrameBytes && captured.compare(captured.size() - kFrameBytes, kFrameBytes,
                                                              std::string(kFrameBytes, '\0')) == 0)
        captured.resize(captured.size() - kFrameBytes);
    ASSERT_NE(reference.compare(reference.size() - kFrameBytes, kFrameBytes, std::string(kFrameBytes, '\0')), 0);
    size_t tail = common_tail_frames(captured, reference);
    double start_ms = (reference.size() / kFrameBytes - tail) * 1000.0 / kRate;
    EXPECT_NEAR(start_ms, target, 100.0) << "t " << t << ", captured " << captured.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Requests, SeekPcmTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SeekPcmCase>& i) { return std::string(i.param.name); });
