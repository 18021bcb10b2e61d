// The ALSA output's configurations as the paced device logs them, and the
// same configurations accepted from aplay.
#include "tests/playback/output/output_fixture.h"

#include "tests/support/codec_mixer.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

struct Config {
    unsigned int stream_rate;
    unsigned int bits;
    int native_dsd;
    unsigned int device_rate;
    const char* format;
    unsigned long buffer;
    unsigned long period;
    unsigned long start_threshold;
};

// Every rate family the device meets, in 16 and 24 bits, and native DSD.
constexpr Config kConfigs[] = {
    {44100, 16, 0, 44100, "S16_LE", 8192, 1024, 8192},
    {48000, 16, 0, 48000, "S16_LE", 8192, 1024, 8192},
    {64000, 16, 0, 64000, "S16_LE", 10928, 1366, 10928},
    {96000, 16, 0, 96000, "S16_LE", 16384, 2048, 16384},
    {192000, 16, 0, 192000, "S16_LE", 32768, 4096, 32768},
    {352800, 16, 0, 176400, "S16_LE", 32768, 4096, 32768},
    {44100, 24, 0, 44100, "S24_LE", 8192, 1024, 8192},
    {48000, 24, 0, 48000, "S24_LE", 8192, 1024, 8192},
    {64000, 24, 0, 64000, "S24_LE", 10928, 1366, 10928},
    {96000, 24, 0, 96000, "S24_LE", 16384, 2048, 16384},
    {192000, 24, 0, 192000, "S24_LE", 32768, 4096, 32768},
    {352800, 24, 0, 176400, "S24_LE", 32768, 4096, 32768},
    {88200, 32, 1, 88200, "S24_LE", 32768, 4096, 32768},  // native DSD: twice the buffer
};

struct Logged {
    std::string format;
    unsigned long rate = 0, buffer = 0, period = 0, start_threshold = 0;
};

// Each hardware configuration in the device's log with the last software
// parameters set for it.
std::vector<Logged> logged_configs(const std::string& log)
{
    std::vector<Logged> out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        char format[32];
        unsigned long rate, buffer, period, threshold;
        unsigned int channels;
        if (std::sscanf(line.c_str(), "hw_params access=%*s format=%31s channels=%u rate=%lu period_size=%lu buffer_size=%lu",
                        format, &channels, &rate, &period, &buffer) == 5) {
            Logged l;
            l.format = format;
            l.rate = rate;
            l.buffer = buffer;
            l.period = period;
            out.push_back(l);
        } else if (std::sscanf(line.c_str(), "sw_params start_threshold=%lu", &threshold) == 1 && !out.empty()) {
            out.back().start_threshold = threshold;
        }
    }
    return out;
}

using AlsaOutputTest = OutputTest;

TEST_F(AlsaOutputTest, PacedDeviceLogsTheConfigurationOfEveryRateFamily)
{
    start(KqoutDevice::paced, 20);
    for (const Config& c : kConfigs) {
        TrackFormat f{c.stream_rate, c.bits, 2, c.native_dsd};
        queue_pcm(f, synthetic_pcm(f, static_cast<int>(c.stream_rate / 50), 1), static_cast<int>(c.stream_rate / 100));
    }
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, -1, 0);
    ASSERT_TRUE(wait_until(output_at_rest, 30000));
    stop();

    std::vector<Logged> logged = logged_configs(read_file(kqout_log_path()));
    ASSERT_EQ(logged.size(), sizeof kConfigs / sizeof kConfigs[0]);  // the first is the start-up's
    for (size_t i = 0; i < logged.size(); i++) {
        const Config& c = kConfigs[i];
        SCOPED_TRACE(std::to_string(c.stream_rate) + " Hz, " + std::to_string(c.bits) + " bits");
        EXPECT_EQ(logged[i].format, c.format);
        EXPECT_EQ(logged[i].rate, c.device_rate);
        EXPECT_EQ(logged[i].buffer, c.buffer);
        EXPECT_EQ(logged[i].period, c.period);
        EXPECT_EQ(logged[i].start_threshold, c.start_threshold);
    }
}

TEST_F(AlsaOutputTest, AplayConfiguresThePacedDeviceTheSameWay)
{
    ASSERT_TRUE(tool_exists("aplay"));
    select_kqout(KqoutDevice::paced, 50);
    ToolResult dump = run_tool({"aplay", "-q", "-D", "kqout", "--dump-hw-params", "-t", "raw", "-f", "S16_LE", "-c", "2",
                                "-r", "44100"},
                               std::string(4096, '\0'));
    ASSERT_EQ(dump.status, 0) << dump.err;
    for (const char* admitted : {"RW_INTERLEAVED", "S16_LE", "S24_LE", "RATE: [8000 384000]", "PERIODS: [2 1024]"})
        EXPECT_NE(dump.err.find(admitted), std::string::npos) << admitted << " in\n" << dump.err;

    for (const Config& c : kConfigs) {
        SCOPED_TRACE(std::to_string(c.device_rate) + " Hz " + c.format);
        ToolResult r = run_tool({"aplay", "-q", "-D", "kqout", "-t", "raw", "-f", c.format, "-c", "2", "-r",
                                 std::to_string(c.device_rate), "--buffer-size=" + std::to_string(c.buffer),
                                 "--period-size=" + std::to_string(c.period)},
                                std::string(c.period * 8 * 2, '\0'));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<Logged> logged = logged_configs(read_file(kqout_log_path()));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].format, c.format);
        EXPECT_EQ(logged[0].rate, c.device_rate);
        EXPECT_EQ(logged[0].buffer, c.buffer);
        EXPECT_EQ(logged[0].period, c.period);
    }
}

// The device on its own, driven the way the output thread drives it.
class AlsaDeviceTest : public DeviceRootTest {
protected:
    void TearDown() override { kq_gapless_snd_drv_close(); }
    // Opens "kqout", configures it for the format and writes until it runs.
    static void running_with(const TrackFormat& f)
    {
        ASSERT_EQ(kq_gapless_snd_drv_open(1), 0);
        configure_for(f);
        ASSERT_EQ(KQ_GAPLESS_GET_INIT_NORMALLY(), 1);
        std::string pcm = synthetic_pcm(f, static_cast<int>(f.rate / 2), 1);
        ASSERT_EQ(kq_gapless_snd_drv_write(pcm.data(), static_cast<int>(pcm.size())), static_cast<int>(pcm.size()));
        ASSERT_EQ(kq_gapless_snd_drv_check_state(), SND_PCM_STATE_RUNNING);
    }
    // The last frames of running_with's track.
    static std::string track_tail(const TrackFormat& f)
    {
        std::string pcm = synthetic_pcm(f, static_cast<int>(f.rate / 2), 1);
        return pcm.substr(pcm.size() - 64 * f.frame_bytes());
    }
    // Bytes the paced device has kept past the track ending in tail; -1 while
    // it has not got there.
    static long played_after(const std::string& tail)
    {
        std::string kept = read_file(kqout_capture_path());
        size_t at = kept.rfind(tail);
        if (at == std::string::npos)
            return -1;
        return static_cast<long>(kept.size() - (at + tail.size()));
    }
    // A chunk of the format reaches the device, as before every write.
    static void configure_for(const TrackFormat& f)
    {
        kq_gapless_pcm_chunk* chunk = pcm_chunk_of(f, synthetic_pcm(f, 64, 2), 0);
        kq_gapless_snd_drv_reset_pcm_info(chunk);
        kq_gapless_free_pcm_buffer(chunk);
    }
};

// A clear of the running device (a stop or skip on the decode-process thread)
// while the output thread's unmute pads silence through it and the output
// writes the track: the unmute holds the codec's mute lock and takes the
// device for each block of silence, so the clear must not wait for the mute
// lock while it holds the device; and the writer, whose device is full, must
// let the device go while it waits for room, or neither ever gets it. Each
// finishes within a second of its start: the unmute's own sequence takes a
// little over 400 ms, the clear a period or two.
TEST_F(AlsaDeviceTest, ClearDuringAnUnmuteThatPadsSilenceFinishesBoth)
{
    using Clock = std::chrono::steady_clock;
    select_kqout(KqoutDevice::paced, 1);
    OpenCodec codec;
    ASSERT_TRUE(codec.ok());
    const TrackFormat cd{44100, 16, 2, 0};
    running_with(cd);
    // The output thread goes on writing the track meanwhile.
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        std::string chunk = synthetic_pcm(cd, 2205, 3);
        while (!stop.load())
            kq_gapless_snd_drv_write(chunk.data(), static_cast<int>(chunk.size()));
    });
    ASSERT_EQ(HAL_Set_Digital_Mute(0, 0), 0);
    std::atomic<bool> unmuted{false}, cleared{false};
    std::atomic<long> unmute_ms{0}, clear_ms{0};
    auto ms_since = [](Clock::time_point t) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    };
    std::thread unmute([&] {
        const Clock::time_point t = Clock::now();
        HAL_Set_Digital_Mute(0, 1);
        unmute_ms = ms_since(t);
        unmuted = true;
    });
    EXPECT_TRUE(wait_until([] { return mute_state_changing.load() == 1; }));
    std::thread clear([&] {
        const Clock::time_point t = Clock::now();
        kq_gapless_snd_drv_clear_and_prepare(1);
        clear_ms = ms_since(t);
        cleared = true;
    });
    if (!wait_until([&] { return unmuted.load() && cleared.load(); }, 20000)) {
        // Both threads (and the feeder) wait for ever: nothing can be joined.
        std::fprintf(stderr, "the clear and the unmute wait for each other (unmuted %d, cleared %d)\n",
                     unmuted.load() ? 1 : 0, cleared.load() ? 1 : 0);
        std::_Exit(1);
    }
    stop = true;
    unmute.join();
    clear.join();
    feeder.join();
    EXPECT_LT(unmute_ms.load(), 1000) << "the unmute waited for the device";
    EXPECT_LT(clear_ms.load(), 1000) << "the clear waited for the device";
    std::printf("unmute %ld ms, clear %ld ms\n", unmute_ms.load(), clear_ms.load());
}

// A new format on a running device drains the old track behind a block of
// silence. A shutdown's close that arrives meanwhile waits for the drain, which
// must never reach a closed handle (the sanitizers see it when it does).
TEST_F(AlsaDeviceTest, CloseDuringAReconfigurationWaitsUntilTheOldTrackIsDrained)
{
    select_kqout(KqoutDevice::paced, 1);
    const TrackFormat cd{44100, 16, 2, 0};
    const TrackFormat dat{48000, 16, 2, 0};
    const std::string tail = track_tail(cd);
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        running_with(cd);
        std::atomic<bool> reconfiguring{false};
        std::atomic<bool> closed{false};
        // Some way into the silence the device plays after the track; each
        // round a little later (at most 75 ms of the 100 ms or more written).
        long silence_bytes = static_cast<long>(cd.rate / 40) * round * cd.frame_bytes();
        std::thread closer([&] {
            while (!reconfiguring.load())
                std::this_thread::yield();
            bool reached = wait_until([&] { return played_after(tail) >= silence_bytes; }, kOutputWaitMs);
            EXPECT_TRUE(reached) << "the device never played the silence";
            kq_gapless_snd_drv_close();
            closed = true;
        });
        reconfiguring = true;
        configure_for(dat);
        closer.join();
        EXPECT_TRUE(closed.load());
        EXPECT_EQ(kq_gapless_snd_drv_check_state(), SND_PCM_STATE_DISCONNECTED);
    }
    // The reconfiguration form called from outside takes the device mutex
    // itself, and leaves it free.
    running_with(cd);
    KQ_GAPLESS_PCM_INFO_OLD = KQ_GAPLESS_PCM_INFO;
    kq_gapless_apply_dma_stop_noise_patch(1);
    std::atomic<bool> answered{false};
    std::thread reader([&] {
        kq_gapless_snd_drv_get_buffered_time(0);
        answered = true;
    });
    bool in_time = wait_until([&] { return answered.load(); }, 5000);
    if (!in_time) {
        ADD_FAILURE() << "the device mutex stayed locked";
        std::abort();  // the reader cannot be released
    }
    reader.join();
}

TEST(AlsaOutputTables, MinimumBufferTimeByRate)
{
    struct Case {
        unsigned int rate;
        int ms;
    } cases[] = {
        {8000, 256},   {16000, 256},  {32000, 256},  {11025, 186}, {22050, 186},  {44100, 186},
        {88200, 186},  {176400, 186}, {352800, 186}, {12000, 171}, {24000, 171},  {48000, 171},
        {96000, 171},  {192000, 171}, {384000, 171}, {64000, 171}, {37800, 0},    {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KQ_GAPLESS_GET_ALSA_MIN_BUFFER_TIME(c.rate), c.ms) << c.rate;
}

}  // namespace
