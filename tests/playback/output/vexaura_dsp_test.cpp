// Effect DSP: DeepBass against the cookbook design and sox, the soft
// saturator, the compensator, reverb and chorus sizes at every rate, and the
// bounds the lines keep.
#include "playback/output/vexaura_dsp.h"

#include "playback/output/alsa_output.h"
#include "playback/output/pcm_process.h"
#include "playback/output/vexaura.h"
#include "playback/output/vexaura_dsp_internal.h"
#include "system/base/lock_holder.h"
#include "system/hal/hal_codec.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/support/board_files.h"
#include "tests/support/codec_mixer.h"
#include "tests/support/device_root.h"
#include "tests/support/dsp_watch.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vd = vexaura_dsp;

namespace {

class VexauraDspTest : public ::testing::Test {
protected:
    void SetUp() override { dsp_all_off(); }
    void TearDown() override { dsp_all_off(); }
};

std::vector<int16_t> sine(double freq, int rate, double seconds, double dbfs)
{
    std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
    const double amp = 32767 * std::pow(10.0, dbfs / 20);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate)));
    return s;
}

// Both channels through the DSP in 4096-pair calls, as the chunk processing
// hands them over; returns the left channel.
std::vector<int16_t> process(const std::vector<int16_t>& in, std::vector<int16_t>* right_out = nullptr)
{
    std::vector<int16_t> left = in, right = in;
    for (size_t at = 0; at < left.size(); at += 4096) {
        const auto n = static_cast<int16_t>(std::min<size_t>(4096, left.size() - at));
        Vexaura_Process16(left.data() + at, right.data() + at, n);
    }
    if (right_out)
        *right_out = right;
    return left;
}

template <typename T>
double rms_db(const std::vector<T>& v, double scale)
{
    double sum = 0;
    const size_t from = v.size() * 2 / 3;
    for (size_t i = from; i < v.size(); ++i)
        sum += (v[i] / scale) * (v[i] / scale);
    return 10 * std::log10(sum / static_cast<double>(v.size() - from));
}

double sox_gain_db(const std::vector<int16_t>& in, int rate, const std::vector<std::string>& effect)
{
    DeviceRoot scratch;
    write_file(scratch.host("/in.raw"), std::string(reinterpret_cast<const char*>(in.data()), in.size() * 2));
    std::vector<std::string> argv = {"sox", "-D", "-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16",
                                     "-c", "1", scratch.host("/in.raw"), "-t", "raw", "-e", "signed", "-b", "32",
                                     scratch.host("/out.raw")};
    argv.insert(argv.end(), effect.begin(), effect.end());
    ToolResult r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(scratch.host("/out.raw"));
    std::vector<int32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return rms_db(out, 2147483648.0) - rms_db(in, 32768.0);
}

void use(int clarity, int bass, int surround, int mp, unsigned rate = 44100)
{
    Vexaura_SetParams(clarity, bass, surround, mp);
    Vexaura_Control(rate, 1, 1);
}

}  // namespace

TEST_F(VexauraDspTest, DeepBassTablesAreTheCookbookPeakingBiquadAt55Hz)
{
    const double rates[4] = {16000, 22050, 32000, 44100};
    const vd::DeepBassTables& t = vd::deep_bass_tables();
    for (int c = 0; c < 4; ++c) {
        for (int level = 1; level <= 10; ++level) {
            const long double a = std::pow(10.0L, level / 40.0L);
            const long double w0 = 2 * M_PI * 55.0L / rates[c];
            const long double alpha = std::sin(w0) / 2;
            const long double a0 = 1 + alpha / a;
            const long double q30 = 1073741824.0L / a0;
            const long double want[5] = {(1 + alpha * a) * q30, -2 * std::cos(w0) * q30, (1 - alpha * a) * q30,
                                         2 * std::cos(w0) * q30, -(1 - alpha / a) * q30};
            const int32_t got[5] = {t.b0[c][level - 1], t.b1[c][level - 1], t.b2[c][level - 1], t.a1[c][level - 1],
                                    t.a2[c][level - 1]};
            for (int k = 0; k < 5; ++k)
                EXPECT_LE(std::fabs(static_cast<long double>(got[k]) - want[k]), 1.0L)
                    << "class " << c << " level " << level << " coefficient " << k;
        }
    }
    auto row = [&](int c, int level) {
        return std::vector<int32_t>{t.b0[c][level - 1], t.b1[c][level - 1], t.b2[c][level - 1], t.a1[c][level - 1],
                                    t.a2[c][level - 1]};
    };
    EXPECT_EQ(row(3, 10), (std::vector<int32_t>{1078845993, -2142696755, 1063916551, 2142696755, -1069020720}));
    EXPECT_EQ(row(0, 1), (std::vector<int32_t>{1075063970, -2125316590, 1050748439, 2125316590, -1052070585}));

    // The load picks the row of the rate class and level.
    Vexaura_SetParams(0, 4, 0, 0);
    for (unsigned rate : {8000u, 22050u, 32000u, 48000u}) {
        Vexaura_Control(rate, 0, 1);
        const int c = rate < 20000 ? 0 : rate < 28000 ? 1 : rate < 38000 ? 2 : 3;
        EXPECT_EQ(vd::gSampleRate, c) << rate;
        EXPECT_EQ(vd::b1_coef, t.b1[c][3]) << rate;
        EXPECT_EQ(vd::a2_coef, t.a2[c][3]) << rate;
    }
}

TEST_F(VexauraDspTest, DeepBassLevel10AgreesWithSoxEqualizer)
{
    if (!tool_exists("sox"))
        GTEST_SKIP() << "sox missing";
    use(0, 10, 0, 0);
    const struct {
        double freq, gain_db;
    } cases[] = {{30, 3.88}, {55, 10.00}, {110, 3.24}, {1000, 0.04}};
    for (const auto& c : cases) {
        const std::vector<int16_t> in = sine(c.freq, 44100, 1.5, -20);
        Vexaura_Init();
        const double ours = rms_db(process(in), 32768.0) - rms_db(in, 32768.0);
        const double sox = sox_gain_db(in, 44100, {"equalizer", "55", "1q", "10"});
        EXPECT_NEAR(ours, sox, 0.1) << c.freq << " Hz";
        EXPECT_NEAR(ours, c.gain_db, 0.1) << c.freq << " Hz";
    }
}

TEST_F(VexauraDspTest, MpEnhanceSaturatesSoftlyWithUnityAtFullScale)
{
    use(0, 0, 0, 1);
    const struct {
        int16_t in, out;
    } cases[] = {{32767, 32767}, {-32768, -32767}, {16384, 19456}, {1000, 1249}, {-1000, -1250}, {0, 0}};
    for (const auto& c : cases) {
        int16_t l = c.in, r = c.in;
        Vexaura_Process16(&l, &r, 1);
        EXPECT_EQ(l, c.out) << c.in;
        EXPECT_EQ(r, c.out) << c.in;
    }
}

TEST_F(VexauraDspTest, CompensatorShiftsOnlyWhileAStageIsOn)
{
    // All levels 0: nothing is touched, whatever the shifts.
    Vexaura_SetCompensator(2, 1);
    std::vector<int16_t> in = {12000, -12000, 3, -3, 32767, -32768};
    std::vector<int16_t> right;
    EXPECT_EQ(process(in, &right), in);
    EXPECT_EQ(right, in);

    // With MP enhance on, every sample is shifted (arithmetically) before it.
    use(0, 0, 0, 1);
    Vexaura_SetCompensator(2, 1);
    std::vector<int16_t> left = process(in, &right);
    for (size_t i = 0; i < in.size(); ++i) {
        auto mp = [](int32_t x) {
            const int64_t v = x;
            return static_cast<int16_t>((40960 * v - ((v * v) >> 15) * ((8193 * v) >> 15)) >> 15);
        };
        EXPECT_EQ(left[i], mp(in[i] >> 2)) << in[i];
        EXPECT_EQ(right[i], mp(in[i] >> 1)) << in[i];
    }
    int16_t l = 0, r = 0;
    Vexaura_GetCompensator(&l, &r);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(r, 1);
}

TEST_F(VexauraDspTest, SurroundAddsNothingToACentredSignal)
{
    use(0, 0, 10, 0);
    const std::vector<int16_t> in = sine(440, 44100, 0.2, -6);
    std::vector<int16_t> right;
    EXPECT_EQ(process(in, &right), in) << "equal channels have no difference to widen";
    EXPECT_EQ(right, in);
    // Opposite channels are widened: the left grows.
    std::vector<int16_t> l = in, r(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        r[i] = static_cast<int16_t>(-in[i] / 2);
    Vexaura_Init();
    Vexaura_Process16(l.data(), r.data(), static_cast<int16_t>(l.size()));
    EXPECT_GT(rms_db(l, 32768.0), rms_db(in, 32768.0) + 1);
}

TEST_F(VexauraDspTest, ReverbAndChorusLinesAreSizedByRateAndFitTheStaticLines)
{
    // 22050 Hz, mode 0 (room 25): comb 0 is (int)(0.5 * 10^(-39/64) * 1116).
    Vexaura_SetREV5(5, 0);
    Vexaura_Control(22050, 1, 1);
    EXPECT_EQ(vd::comblen[0], 137);
    EXPECT_EQ(vd::comblen[8], static_cast<int>(0.5 * (std::pow(10.0, -39.0 / 64) * 1116 + 23)));

    int longest_comb = 0, longest_allpass = 0, longest_pre_delay = 0;
    for (int mode = 0; mode <= 9; ++mode) {
        Vexaura_SetREV5(10, mode);
        Vexaura_SetCHO(10, mode);
        Vexaura_Control(64000, 1, 1);
        for (int c = 0; c < 16; ++c) {
            EXPECT_LE(vd::comblen[c], vd::kCombLine) << mode;
            EXPECT_GE(vd::comblen[c], 10) << mode;
            longest_comb = std::max(longest_comb, vd::comblen[c]);
        }
        for (int a = 0; a < 8; ++a) {
            EXPECT_LE(vd::aplen[a], vd::kAllpassLine) << mode;
            longest_allpass = std::max(longest_allpass, vd::aplen[a]);
        }
        EXPECT_LE(vd::idelaylen, vd::kPreDelayLine) << mode;
        longest_pre_delay = std::max(longest_pre_delay, vd::idelaylen);
        EXPECT_EQ(vd::maxdelay, 16000) << "a quarter second, mode " << mode;
        // A second of noise at full scale runs every line end to end.
        std::vector<int16_t> l(64000), r(64000);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
            r[i] = static_cast<int16_t>(-l[i] - 1);
        }
        for (size_t at = 0; at < l.size(); at += 16000)
            Vexaura_Process16(l.data() + at, r.data() + at, 16000);
    }
    EXPECT_EQ(longest_comb, 7454);
    EXPECT_EQ(longest_allpass, 2584);
    EXPECT_EQ(longest_pre_delay, 12088);
}

TEST_F(VexauraDspTest, ModesPastTheTablesUseTheirLastRows)
{
    struct Reverb {
        std::vector<int> lengths;
        std::vector<int16_t> feedback;
        int pre_delay, damping, scale, volume;
        bool operator==(const Reverb& o) const
        {
            return lengths == o.lengths && feedback == o.feedback && pre_delay == o.pre_delay && damping == o.damping &&
                   scale == o.scale && volume == o.volume;
        }
    };
    auto reverb = [](int mode) {
        Vexaura_SetREV5(6, mode);
        Vexaura_Control(44100, 1, 1);
        Reverb r{std::vector<int>(vd::comblen, vd::comblen + 16),
                 std::vector<int16_t>(vd::combfb, vd::combfb + 16),
                 vd::idelaylen, vd::lohifb, vd::rsvol, vd::rev_outvolume};
        r.lengths.insert(r.lengths.end(), vd::aplen, vd::aplen + 8);
        return r;
    };
    EXPECT_TRUE(reverb(9) == reverb(8));
    EXPECT_FALSE(reverb(7) == reverb(8));
    EXPECT_TRUE(reverb(-1) == reverb(8)) << "a negative mode reads no row before the table";

    auto chorus = [](int mode) {
        Vexaura_SetCHO(6, mode);
        Vexaura_Control(44100, 1, 1);
        return std::vector<double>{double(vd::cho_outvolume), vd::depth, vd::delay, double(vd::fb),
                                   double(vd::lrcross), vd::lfornd, vd::lfofreq, double(vd::PLFOtype)};
    };
    EXPECT_EQ(chorus(8), chorus(7));
    EXPECT_EQ(chorus(9), chorus(7));
    EXPECT_NE(chorus(6), chorus(7));
    // Subtracting presets invert the wet signal: (int)(55 * 0.8) negated.
    EXPECT_EQ(chorus(4)[0], -44);
}

TEST_F(VexauraDspTest, OnlyAModeOrRateChangeRebuildsTheLines)
{
    Vexaura_SetREV5(4, 3);
    Vexaura_SetCHO(4, 2);
    Vexaura_Control(44100, 1, 1);
    std::vector<int16_t> l = sine(300, 44100, 0.1, -6), r = l;
    Vexaura_Process16(l.data(), r.data(), static_cast<int16_t>(l.size()));
    ASSERT_NE(vd::dlrk, 0);
    const int comb_position = vd::combk[0];
    ASSERT_NE(comb_position, 0);

    // A new reverb level: the same lines, new gains.
    Vexaura_SetREV5(8, 3);
    Vexaura_Control(44100, 0, 1);
    EXPECT_EQ(vd::combk[0], comb_position) << "the reverb lines are kept";
    EXPECT_EQ(vd::cREV_Gain, 8 * 14);
    EXPECT_EQ(vd::oREV_Gain, 1024 - 52 * 8);
    EXPECT_NE(vd::dlrk, 0) << "the chorus is kept too";

    // A new chorus mode: its lines start again, the reverb's stay.
    Vexaura_SetCHO(4, 3);
    Vexaura_Control(44100, 0, 1);
    EXPECT_EQ(vd::dlrk, 0);
    EXPECT_EQ(vd::combk[0], comb_position);

    // A new rate class rebuilds both, the chorus as well although the reverb
    // recorded the new rate first.
    Vexaura_Control(22050, 1, 0);
    EXPECT_EQ(vd::comblen[0], static_cast<int>(0.5 * 1116));
    EXPECT_EQ(vd::maxdelay, 5512);
    EXPECT_FLOAT_EQ(vd::lfofreq, (std::pow(2.0f, 26 * 10.0f / 128) - 1) * 0.03f / 22050);

    // Level 0 switches a stage off.
    Vexaura_SetREV5(0, 3);
    Vexaura_SetCHO(0, 3);
    Vexaura_Control(44100, 0, 1);
    EXPECT_EQ(vd::Rev_Mode, 255);
    EXPECT_EQ(vd::Cho_Mode, 255);
}

TEST_F(VexauraDspTest, PreDelayOfLengthZeroOrLessDelaysOneSampleAndStaysOnItsLine)
{
    // A long pre-delay first leaves its position far along the line.
    Vexaura_SetREV5(10, 6);
    Vexaura_Control(44100, 1, 1);
    ASSERT_GT(vd::idelaylen, 8000);
    std::vector<int16_t> l(8000, 1000), r = l;
    Vexaura_Process16(l.data(), r.data(), static_cast<int16_t>(l.size()));
    ASSERT_EQ(vd::idelayk, 8000);

    // Mode 0's pre-delay byte 0 gives a negative length: the position wraps
    // at once, whatever it was, and never walks past the line.
    for (int mode : {0, 1}) {
        Vexaura_SetREV5(10, mode);
        Vexaura_Control(44100, 0, 1);
        ASSERT_LT(vd::idelaylen, 1) << mode;
        std::vector<int16_t> a(20000, 1000), b = a;
        for (size_t at = 0; at < a.size(); at += 5000)
            Vexaura_Process16(a.data() + at, b.data() + at, 5000);
        EXPECT_EQ(vd::idelayk, 0) << mode;
    }

    // One sample: an impulse reaches the combs' input on the next pair, so
    // the first pair is the dry part alone.
    Vexaura_SetREV5(10, 0);
    Vexaura_Control(44100, 1, 1);
    int16_t pl[3] = {16000, 0, 0}, pr[3] = {16000, 0, 0};
    Vexaura_Process16(pl, pr, 3);
    EXPECT_EQ(pl[0], (16000 * (1024 - 520)) >> 10);
    EXPECT_EQ(vd::idelayk, 0);
}

TEST_F(VexauraDspTest, RateZeroKeepsTheRateAndTheChorusPlayable)
{
    // Before any stream the control hands over rate 0; a chorus built for
    // 0 Hz would have no line.
    Vexaura_SetCHO(6, 2);
    Vexaura_SetREV5(6, 3);
    Vexaura_Control(48000, 1, 1);
    Vexaura_Control(0, 0, 1);
    EXPECT_EQ(vd::gFreq, 48000);
    EXPECT_EQ(vd::gSampleRate, 3);
    EXPECT_EQ(vd::maxdelay, 12000);
    Vexaura_Control(44100, 1, 0);  // the first stream: same class, nothing rebuilt
    std::vector<int16_t> in = sine(500, 44100, 0.3, -10);
    std::vector<int16_t> right;
    std::vector<int16_t> left = process(in, &right);
    EXPECT_NE(left, in);
}

TEST_F(VexauraDspTest, TriangleLfoStaysWithinItsRangeAtItsCorners)
{
    Vexaura_SetCHO(5, 2);  // a triangle preset
    Vexaura_Control(44100, 1, 1);
    ASSERT_EQ(vd::PLFOtype, 1);
    const struct {
        float x, y;
    } cases[] = {{0.0f, 0.0f}, {0.125f, 0.5f}, {0.25f, 1.0f}, {0.5f, 0.0f}, {0.75f, -1.0f}, {0.875f, -0.5f}, {1.0f, 0.0f}};
    {
        kq_pthread_guard hold(g_vexaura_mutex);  // the shape reads the preset's LFO type
        for (const auto& c : cases)
            EXPECT_FLOAT_EQ(vd::EffectLFO_getlfoshape(c.x), c.y) << c.x;
    }
    // The first block after the set-up starts at phase 0: its delay is the
    // preset's middle one, not one before the write position.
    int16_t l[64] = {}, r[64] = {};
    Vexaura_Process16(l, r, 64);
    EXPECT_GE(vd::dl2, 0.0f);
    EXPECT_NEAR(vd::dl2, (vd::depth * 0.5f + vd::delay) * 44100, 1.0f);
}

TEST_F(VexauraDspTest, RebuildsOnTheScenarioThreadWhileBlocksPlayKeepTheLinesInBounds)
{
    // The output thread plays noise through every stage while the scenario
    // thread changes modes and rates, each change resizing the reverb and
    // chorus lines the blocks are reading.
    Vexaura_SetParams(5, 5, 5, 1);
    Vexaura_SetREV5(10, 0);
    Vexaura_SetCHO(10, 0);
    Vexaura_Control(44100, 1, 1);
    // Relaxed: waiting on the count must not itself order the blocks before
    // the rebuilds, or a missing lock would go unseen by ThreadSanitizer.
    std::atomic<int> blocks{0};
    std::atomic<bool> stop{false};
    std::thread output([&] {
        std::vector<int16_t> l(2048), r(2048);
        while (!stop.load()) {
            for (size_t i = 0; i < l.size(); ++i) {
                l[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
                r[i] = static_cast<int16_t>(-l[i] - 1);
            }
            Vexaura_Process16(l.data(), r.data(), static_cast<int16_t>(l.size()));
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (blocks.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Each rebuild waits for the output thread to finish a block, so the next
    // block plays beside the next rebuild (a lock held back to back would
    // starve the output thread).
    const unsigned rates[] = {44100, 16000, 96000, 22050, 0, 48000};
    const int first = blocks.load(std::memory_order_relaxed);
    for (int mode = 0; mode <= 9; ++mode) {
        Vexaura_SetREV5(10, mode);
        Vexaura_SetCHO(10, 9 - mode);
        Vexaura_Control(rates[mode % 6], mode % 2, 1);
        const int seen = blocks.load(std::memory_order_relaxed);
        while (blocks.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    const int beside = blocks.load(std::memory_order_relaxed) - first;
    stop.store(true);
    output.join();
    EXPECT_GE(beside, 10) << "the output thread played while the lines were rebuilt";
    EXPECT_GE(vd::dlrk, 0);
    EXPECT_LT(vd::dlrk, vd::maxdelay);
    EXPECT_GE(vd::idelayk, 0);
    EXPECT_LT(vd::idelayk, vd::idelaylen);
}

TEST_F(VexauraDspTest, CombResonanceAtFullScaleStaysBounded)
{
    // The longest reverb at a low frequency where the first comb rings: its
    // line grows past 2^31 / |feedback| (products beyond a 32-bit int).
    Vexaura_SetREV5(10, 8);
    Vexaura_Control(44100, 1, 1);
    const double freq = 44100.0 / (2.0 * vd::comblen[0]);
    std::vector<int16_t> in = sine(freq, 44100, 4.0, 0);
    std::vector<int16_t> right;
    std::vector<int16_t> left = process(in, &right);
    int peak = 0;
    for (int16_t v : left)
        peak = std::max(peak, std::abs(int{v}));
    EXPECT_GT(peak, 20000) << "the reverb rings";
}

TEST_F(DeviceRootTest, VolumeTradeOfClarityDeepBassIsTwoExactShiftsOfTheChainOutput)
{
    // Preset 20 (Clarity 10, DeepBass 10) at level 50 trades two 6 dB steps
    // of analog volume for a shift of 2 before the later stages; none follow
    // in this preset, so its output is the unshifted (level 140) output
    // shifted right by 2.
    ASSERT_TRUE(install_board_files(root));
    setting_Initialize();
    KQ_GAPLESS_PCM_INFO.native_dsd_mode = 0;
    OpenCodec codec;
    ASSERT_TRUE(codec.ok());
    set_state_headphone_connection(-1);
    set_state_ums_cable(1);  // no USB cable: the trade applies
    setting_SetSystemPan(10, 0);
    setting_SetSystemFactoryVolumeAdjust(100);
    dac_OsValue = 1;
    nFLTValue = 2;
    HP_VOLOffset = 0;
    std::vector<int16_t> left = sine(70, 44100, 0.2, -30), right = sine(1500, 44100, 0.2, -30);
    auto run = [&](int level, int16_t want_shift) {
        setting_SetEtcHeadsetVolumeLevel(level, 0);
        setting_SetVexauraIndex(20, 0);
        vexaura_ChangeVexaura(20, 1, 1);
        vexaura_ResetVexaura(44100, 1);
        vexaura_ClearVexauraData();
        int16_t l = -1, r = -1;
        Vexaura_GetCompensator(&l, &r);
        EXPECT_EQ(l, want_shift) << level;
        EXPECT_EQ(r, want_shift) << level;
        EXPECT_EQ(gEQVolCompensatorLeft.load(), 0) << level;
        std::vector<int16_t> frames;
        for (size_t i = 0; i < left.size(); ++i) {
            frames.push_back(left[i]);
            frames.push_back(right[i]);
        }
        for (size_t at = 0; at < frames.size(); at += 8192)
            EXPECT_EQ(kq_gapless_preprocess_pcm_data_to_write(44100, 16, frames.data() + at,
                                                              static_cast<unsigned>(std::min<size_t>(8192, frames.size() - at) * 2)),
                      1);
        return frames;
    };
    const std::vector<int16_t> traded = run(50, 2);
    const std::vector<int16_t> full = run(140, 0);
    ASSERT_EQ(traded.size(), full.size());
    int peak = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        ASSERT_EQ(traded[i], full[i] >> 2) << "sample " << i;
        peak = std::max(peak, std::abs(int{full[i]}));
    }
    EXPECT_GT(peak, 2000) << "the boosts are there";
    EXPECT_LT(peak, 32767) << "nothing clipped";

    setting_SetVexauraIndex(16, 0);
    vexaura_ChangeVexaura(16, 1, 1);
    set_state_ums_cable(0);
    dsp_all_off();
}
