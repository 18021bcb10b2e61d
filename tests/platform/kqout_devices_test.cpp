// The host's sound devices as any ALSA program sees them, and the start-up
// step that makes "kqout" known.
#include "platform/board/alsa/alsa_setup.h"

#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/kqout_device.h"
#include "tests/support/wait_until.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(AlsaSetup, FindsTheBuildsConfigurationFromEachKindOfProgram)
{
    const std::string config = std::string(KQ_BUILD_DIR) + "/alsa/kqout.conf";
    for (const char* program : {"/player", "/tools/play", "/tests/test_platform"})
        EXPECT_EQ(kq_board_alsa_find_config(std::string(KQ_BUILD_DIR) + program), config) << program;
    EXPECT_EQ(kq_board_alsa_find_config("/nonexistent/bin/player"), "");
}

using AlsaSetupTest = DeviceRootTest;

TEST_F(AlsaSetupTest, PointsAlsaAtTheBuildUnlessAlreadySet)
{
    ::unsetenv("ALSA_CONFIG_PATH");
    ASSERT_EQ(kq_board_alsa_setup(), 0);
    const char* set = std::getenv("ALSA_CONFIG_PATH");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(std::string(set), std::string("/usr/share/alsa/alsa.conf:") + KQ_BUILD_DIR + "/alsa/kqout.conf");
    EXPECT_TRUE(root.exists("/capture"));

    ::setenv("ALSA_CONFIG_PATH", "/somewhere/else.conf", 1);
    EXPECT_EQ(kq_board_alsa_setup(), 0);
    EXPECT_STREQ(std::getenv("ALSA_CONFIG_PATH"), "/somewhere/else.conf");
}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

Pcm open_kqout(unsigned int rate, snd_pcm_uframes_t buffer, snd_pcm_uframes_t period,
               snd_pcm_access_t access = SND_PCM_ACCESS_RW_INTERLEAVED)
{
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "kqout", SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return Pcm();
    Pcm owned(pcm);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    snd_pcm_hw_params_set_access(pcm, hw, access);
    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    snd_pcm_hw_params_set_channels(pcm, hw, 2);
    snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
    snd_pcm_hw_params_set_buffer_size(pcm, hw, buffer);
    snd_pcm_hw_params_set_period_size(pcm, hw, period, 0);
    if (snd_pcm_hw_params(pcm, hw) < 0)
        return Pcm();
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer);
    if (snd_pcm_sw_params(pcm, sw) < 0)
        return Pcm();
    return owned;
}

std::vector<int16_t> ramp(size_t frames)
{
    std::vector<int16_t> s(frames * 2);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = static_cast<int16_t>(i * 3 + 1);
    return s;
}

snd_pcm_sframes_t delay_of(snd_pcm_t* pcm)
{
    snd_pcm_sframes_t d = -1;
    return snd_pcm_delay(pcm, &d) == 0 ? d : -1;
}

using KqoutDevicesTest = DeviceRootTest;

TEST_F(KqoutDevicesTest, PacedDeviceAnswersDelayPauseAndUnderrunLikeHardware)
{
    select_kqout(KqoutDevice::paced);
    Pcm pcm = open_kqout(48000, 19200, 1920);
    ASSERT_TRUE(pcm);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    ASSERT_EQ(snd_pcm_hw_params_current(pcm.get(), hw), 0);
    EXPECT_TRUE(snd_pcm_hw_params_can_pause(hw));
    std::vector<int16_t> tone = ramp(19200);

    // Below the start threshold nothing plays: the device holds every frame.
    ASSERT_EQ(snd_pcm_writei(pcm.get(), tone.data(), 12000), 12000);
    EXPECT_EQ(snd_pcm_state(pcm.get()), SND_PCM_STATE_PREPARED);
    EXPECT_EQ(delay_of(pcm.get()), 12000);
    ASSERT_EQ(snd_pcm_writei(pcm.get(), tone.data() + 24000, 7200), 7200);
    EXPECT_EQ(snd_pcm_state(pcm.get()), SND_PCM_STATE_RUNNING);

    // Running, the delay falls with the clock; paused, it stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    snd_pcm_sframes_t running = delay_of(pcm.get());
    EXPECT_LT(running, 19200);
    EXPECT_GT(running, 0);
    ASSERT_EQ(snd_pcm_pause(pcm.get(), 1), 0);
    snd_pcm_sframes_t paused = delay_of(pcm.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(delay_of(pcm.get()), paused);
    EXPECT_EQ(snd_pcm_state(pcm.get()), SND_PCM_STATE_PAUSED);
    ASSERT_EQ(snd_pcm_pause(pcm.get(), 0), 0);

    // Left without data the buffer runs empty: an underrun, recovered by prepare.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(snd_pcm_writei(pcm.get(), tone.data(), 480), -EPIPE);
    EXPECT_EQ(snd_pcm_recover(pcm.get(), -EPIPE, 1), 0);
    EXPECT_EQ(snd_pcm_writei(pcm.get(), tone.data(), 480), 480);
    pcm.reset();

    // Each event with its time and the frames played before it.
    std::string log = read_file(kqout_log_path());
    for (const char* event : {"start t=", "pause 1 t=", "pause 0 t=", "xrun t="})
        EXPECT_NE(log.find(std::string("\n") + event), std::string::npos) << event << " in\n" << log;
    double t = 0;
    unsigned long played = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + log.find("\nxrun t="), "\nxrun t=%lf played=%lu", &t, &played), 2) << log;
    EXPECT_GE(t, 0.5);
    EXPECT_EQ(played, 19200u) << "the underrun came after every frame written";
    // What was played before the underrun is kept, as written; the frames
    // written after it were never played.
    std::string cap = read_file(kqout_capture_path());
    ASSERT_EQ(cap.size(), 19200u * 4);
    EXPECT_EQ(std::memcmp(cap.data(), tone.data(), 12000 * 4), 0);
    EXPECT_EQ(std::memcmp(cap.data() + 12000 * 4, tone.data() + 24000, 7200 * 4), 0);
}

// The frames played so far, by the device's own count in its last event line.
unsigned long played_in_last_event(const std::string& log)
{
    size_t at = log.rfind(" played=");
    return at == std::string::npos ? 0 : std::strtoul(log.c_str() + at + 8, nullptr, 10);
}

TEST_F(KqoutDevicesTest, PacedDeviceKeepsWhatItPlaysAPeriodAtATimeAndAllOfItAtEachEvent)
{
    // At real time: once everything written is consumed the device keeps the
    // rest on its own, and the checks of a running device below come long
    // before that (the buffer's 0.4 s), also on a slow machine.
    select_kqout(KqoutDevice::paced, 1);
    const snd_pcm_uframes_t buffer = 19200, period = 1920;
    Pcm pcm = open_kqout(48000, buffer, period);
    ASSERT_TRUE(pcm);
    // Runs of 7001 frames wrap the ring at every place but its start.
    std::vector<int16_t> tone = ramp(3 * buffer);
    size_t written = 0;
    while (written < tone.size() / 2) {
        size_t n = std::min<size_t>(7001, tone.size() / 2 - written);
        ASSERT_EQ(snd_pcm_writei(pcm.get(), tone.data() + written * 2, n), static_cast<snd_pcm_sframes_t>(n));
        written += n;
    }
    // Running: the capture trails what the clock consumed by less than a period.
    snd_pcm_sframes_t held = delay_of(pcm.get());
    ASSERT_GE(held, 0);
    size_t consumed = written - static_cast<size_t>(held);
    size_t kept = read_file(kqout_capture_path()).size() / 4;
    EXPECT_LE(kept, consumed);
    EXPECT_GT(kept + period, consumed);
    // At an event the capture holds every frame the line counts.
    ASSERT_EQ(snd_pcm_pause(pcm.get(), 1), 0);
    unsigned long played = played_in_last_event(read_file(kqout_log_path()));
    EXPECT_GE(played, consumed);
    EXPECT_EQ(read_file(kqout_capture_path()).size(), played * 4);
    ASSERT_EQ(snd_pcm_pause(pcm.get(), 0), 0);
    ASSERT_EQ(snd_pcm_drain(pcm.get()), 0);
    pcm.reset();
    std::string cap = read_file(kqout_capture_path());
    ASSERT_EQ(cap.size(), tone.size() * 2);
    EXPECT_EQ(std::memcmp(cap.data(), tone.data(), cap.size()), 0);
}

// At the end of a stream the program makes no further call: the device
// still keeps its last frames, less than a period, once the clock has
// consumed them, and again for a stream started after a pause.
TEST_F(KqoutDevicesTest, PacedDeviceKeepsAStreamsLastFramesWithoutAnotherCall)
{
    select_kqout(KqoutDevice::paced, 4);
    const snd_pcm_uframes_t buffer = 19200, period = 1920;
    Pcm pcm = open_kqout(48000, buffer, period);
    ASSERT_TRUE(pcm);
    std::vector<int16_t> tone = ramp(2 * buffer);
    const size_t first = buffer + 7001;  // not a whole number of periods
    ASSERT_EQ(snd_pcm_writei(pcm.get(), tone.data(), first), static_cast<snd_pcm_sframes_t>(first));
    // About 100 ms of device time at 4 times the rate; no call meanwhile.
    auto kept = [] { return read_file(kqout_capture_path()).size() / 4; };
    EXPECT_TRUE(wait_until([&] { return kept() == first; }, 5000)) << "kept " << kept() << " of " << first;
    // Run empty, the device is prepared again and plays a second stream.
    EXPECT_EQ(snd_pcm_writei(pcm.get(), tone.data(), 1), -EPIPE);
    ASSERT_EQ(snd_pcm_prepare(pcm.get()), 0);
    const size_t second = 2 * buffer - first;
    ASSERT_EQ(snd_pcm_writei(pcm.get(), tone.data() + first * 2, second), static_cast<snd_pcm_sframes_t>(second));
    ASSERT_EQ(snd_pcm_start(pcm.get()), 0);
    EXPECT_TRUE(wait_until([&] { return kept() == 2 * buffer; }, 5000)) << "kept " << kept() << " of " << 2 * buffer;
    std::string cap = read_file(kqout_capture_path());
    ASSERT_EQ(cap.size(), tone.size() * 2);
    EXPECT_EQ(std::memcmp(cap.data(), tone.data(), cap.size()), 0);
}

TEST_F(KqoutDevicesTest, PacedDeviceKeepsNonInterleavedWritesInterleaved)
{
    // Real time: the write wraps the ring twice and must never find it run
    // empty, so the writer keeps the buffer's 100 ms even on a loaded machine
    // (at 20 times the rate it had 5 ms, and an underrun cut the write short).
    select_kqout(KqoutDevice::paced, 1);
    Pcm pcm = open_kqout(44100, 4410, 441, SND_PCM_ACCESS_RW_NONINTERLEAVED);
    ASSERT_TRUE(pcm);
    std::vector<int16_t> tone = ramp(9000);
    std::vector<int16_t> left(9000), right(9000);
    for (size_t i = 0; i < 9000; i++) {
        left[i] = tone[2 * i];
        right[i] = tone[2 * i + 1];
    }
    void* planes[2] = {left.data(), right.data()};
    ASSERT_EQ(snd_pcm_writen(pcm.get(), planes, 9000), 9000);
    ASSERT_EQ(snd_pcm_drain(pcm.get()), 0);
    pcm.reset();
    std::string cap = read_file(kqout_capture_path());
    ASSERT_EQ(cap.size(), 9000u * 4);
    EXPECT_EQ(std::memcmp(cap.data(), tone.data(), cap.size()), 0);
}

TEST_F(KqoutDevicesTest, PacedDeviceDrainsEverythingAndStartsAfreshAtEachOpen)
{
    select_kqout(KqoutDevice::paced, 20);
    std::vector<int16_t> tone = ramp(44100);
    for (size_t frames : {44100u, 1000u}) {
        Pcm pcm = open_kqout(44100, 44100, 4410);
        ASSERT_TRUE(pcm);
        ASSERT_EQ(snd_pcm_writei(pcm.get(), tone.data(), frames), static_cast<snd_pcm_sframes_t>(frames));
        if (frames == 44100u) {
            // At 20 times the rate, 20 ms consume at least 400 ms of audio.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_LE(delay_of(pcm.get()), 44100 - 17640);
        }
        ASSERT_EQ(snd_pcm_drain(pcm.get()), 0);
        pcm.reset();
        std::string cap = read_file(kqout_capture_path());
        ASSERT_EQ(cap.size(), frames * 4);
        EXPECT_EQ(std::memcmp(cap.data(), tone.data(), frames * 4), 0);
        EXPECT_EQ(read_file(kqout_log_path()).rfind("open speed=20\n", 0), 0u);
    }
}

TEST_F(KqoutDevicesTest, PacedDeviceRefusesASpeedThatIsNoWholeNumberFromOne)
{
    select_kqout(KqoutDevice::paced);
    for (const char* speed : {"0", "abc", "2.5", "-3", "+2", " 4", "100001"}) {
        ::setenv("KQ_ALSA_SPEED", speed, 1);
        snd_pcm_t* pcm = nullptr;
        EXPECT_LT(snd_pcm_open(&pcm, "kqout", SND_PCM_STREAM_PLAYBACK, 0), 0) << speed;
        if (pcm != nullptr)
            snd_pcm_close(pcm);
    }
    for (const char* speed : {"", "1", "100000"}) {
        ::setenv("KQ_ALSA_SPEED", speed, 1);
        Pcm pcm = open_kqout(44100, 4410, 441);
        EXPECT_TRUE(pcm) << speed;
    }
}

TEST_F(KqoutDevicesTest, WithoutADeviceRootBothDevicesCaptureIntoTheBuildTree)
{
    const std::string tree_capture = std::string(KQ_BUILD_DIR) + "/capture";
    for (KqoutDevice device : {KqoutDevice::paced, KqoutDevice::unpaced}) {
        select_kqout(device, 20);
        ::unsetenv("KQ_ROOT");
        EXPECT_EQ(kq_board_alsa_capture_dir(), tree_capture);
        ASSERT_EQ(kq_board_alsa_setup(), 0);
        std::remove((tree_capture + "/kqout.raw").c_str());
        std::vector<int16_t> tone = ramp(4410);
        {
            Pcm pcm = open_kqout(44100, 4410, 441);
            ASSERT_TRUE(pcm);
            ASSERT_EQ(snd_pcm_writei(pcm.get(), tone.data(), 4410), 4410);
            ASSERT_EQ(snd_pcm_drain(pcm.get()), 0);
        }
        std::string cap = read_file(tree_capture + "/kqout.raw");
        ASSERT_EQ(cap.size(), 4410u * 4) << "kqout.raw in " << tree_capture;
        EXPECT_EQ(std::memcmp(cap.data(), tone.data(), cap.size()), 0);
        ::setenv("KQ_ROOT", root.dir().c_str(), 1);
    }
}

TEST_F(KqoutDevicesTest, UnpacedDeviceKeepsEveryFrameWrittenAtOnce)
{
    select_kqout(KqoutDevice::unpaced);
    Pcm pcm = open_kqout(192000, 32768, 4096);
    ASSERT_TRUE(pcm);
    std::vector<int16_t> tone = ramp(100000);
    for (size_t at = 0; at < 100000; at += 7001) {
        size_t n = std::min<size_t>(7001, 100000 - at);
        ASSERT_EQ(snd_pcm_writei(pcm.get(), tone.data() + at * 2, n), static_cast<snd_pcm_sframes_t>(n));
    }
    EXPECT_EQ(delay_of(pcm.get()), 0);
    pcm.reset();
    std::string cap = read_file(kqout_capture_path());
    ASSERT_EQ(cap.size(), 100000u * 4);
    EXPECT_EQ(std::memcmp(cap.data(), tone.data(), cap.size()), 0);
}

}  // namespace

// The mixer stand-in as amixer sees it: each write leaves the state file one
// line of the three values, whatever the lengths of the values before, and
// logs a line even when the value does not change.
TEST_F(KqoutDevicesTest, MixerStateIsOneLineOfTheValuesAfterEveryWrite)
{
    select_kqout(KqoutDevice::paced);
    snd_ctl_t* raw = nullptr;
    ASSERT_EQ(snd_ctl_open(&raw, "kqdac", 0), 0);
    std::unique_ptr<snd_ctl_t, int (*)(snd_ctl_t*)> ctl(raw, snd_ctl_close);
    auto write = [&](const char* name, long value) {
        snd_ctl_elem_value_t* v;
        snd_ctl_elem_value_alloca(&v);
        snd_ctl_elem_value_set_interface(v, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_value_set_name(v, name);
        if (std::strcmp(name, "Playback Path") == 0)
            snd_ctl_elem_value_set_enumerated(v, 0, static_cast<unsigned int>(value));
        else
            snd_ctl_elem_value_set_integer(v, 0, value);
        return snd_ctl_elem_write(ctl.get(), v);
    };
    auto read = [&](const char* name) {
        snd_ctl_elem_value_t* v;
        snd_ctl_elem_value_alloca(&v);
        snd_ctl_elem_value_set_interface(v, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_value_set_name(v, name);
        if (snd_ctl_elem_read(ctl.get(), v) < 0)
            return -1L;
        return std::strcmp(name, "Playback Path") == 0 ? static_cast<long>(snd_ctl_elem_value_get_enumerated(v, 0))
                                                      : snd_ctl_elem_value_get_integer(v, 0);
    };
    struct Step {
        const char* element;
        long value;
        const char* state;
    };
    const Step steps[] = {
        {"Playback Path", 3, "3 0 0\n"},
        {"Headphone Left Volume", 65535, "3 65535 0\n"},
        {"Headphone Right Volume", 65535, "3 65535 65535\n"},
        {"Headphone Left Volume", 7, "3 7 65535\n"},
        {"Headphone Left Volume", 7, "3 7 65535\n"},
        {"Headphone Right Volume", 7, "3 7 7\n"},
        {"Playback Path", 0, "0 7 7\n"},
        {"Headphone Right Volume", 12345, "0 7 12345\n"},
    };
    size_t logged = 0;
    for (const Step& step : steps) {
        EXPECT_GE(write(step.element, step.value), 0) << step.element << " " << step.value;
        EXPECT_EQ(read_file(root.host("/capture/kqdac.state")), step.state) << step.element << " " << step.value;
        EXPECT_EQ(read(step.element), step.value) << step.element;
        std::string log = read_file(root.host("/capture/kqdac.log"));
        size_t lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
        EXPECT_EQ(lines, ++logged) << step.element << " " << step.value;
    }
}
