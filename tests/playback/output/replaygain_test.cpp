/*
 * Checks the ReplayGain track-gain analysis against metaflac and against fixed properties, and the
 * conversion of a stored gain to a volume figure. Signals come from sox, through a cached FLAC
 * decoded back to samples, or are computed in memory; both become a Pcm that title_gain feeds to
 * the analysis in chosen block sizes. The analysis takes no handle and keeps state between calls,
 * so the order is InitGainAnalysis, AnalyzeSamples, then GetTitleGain, which also clears what was
 * measured. Tests that need external tools skip when one is absent.
 */
#include "playback/output/replaygain.h"

#include "tests/support/device_root.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Samples stay on the 16-bit integer scale, not normalised to 1.0, and both vectors have the same
// length.
struct Pcm {
    std::vector<double> left;
    std::vector<double> right;
};

// A 16-bit stereo FLAC made by sox, cached for every test process.
std::string sox_flac(const std::string& name, long rate, const std::vector<std::string>& effect, bool dither = true)
{
    // The cache name carries the effect, so a changed signal is made afresh.
    std::string cache_name = name;
    // Neither the rate nor the dither flag enters the cache name, so callers must tell those apart
    // in name, as "rg-tone-44k" does.
    for (const std::string& e : effect)
        cache_name += "_" + e;
    // A log sweep such as "50:15000" becomes "50-15000", and a slash can no longer split the name
    // into directories.
    for (char& ch : cache_name)
        if (ch == ':' || ch == '/')
            ch = '-';
    return cached_media(cache_name + ".flac", [&](const std::string& path) {
        std::vector<std::string> argv = {"sox"};
        if (!dither)
            argv.push_back("-D");
        // sox applies format options to the file that follows them: the rate belongs to the null
        // input, where synth generates, while the bit depth and channel count belong to the FLAC.
        // Effects must come after the output path.
        argv.insert(argv.end(), {"-r", std::to_string(rate), "-n", "-b", "16", "-c", "2", "-t", "flac", path});
        argv.insert(argv.end(), effect.begin(), effect.end());
        return run_tool(argv).status == 0;
    });
}

// The file's samples as the reference decoder gives them.
Pcm decode_flac(const std::string& path)
{
    ToolResult r = run_tool({"flac", "-d", "-c", "-s", "--force-raw-format", "--endian=little", "--sign=signed", path});
    Pcm pcm;
    // A failed decode gives an empty Pcm, which callers catch by checking the length.
    if (r.status != 0)
        return pcm;
    // One frame is 4 bytes: a 16-bit left sample, then a 16-bit right one. A trailing partial
    // frame is dropped by the division.
    const size_t frames = r.out.size() / 4;
    pcm.left.resize(frames);
    pcm.right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        int16_t l, rr;
        std::memcpy(&l, r.out.data() + i * 4, 2);
        std::memcpy(&rr, r.out.data() + i * 4 + 2, 2);
        pcm.left[i] = l;
        pcm.right[i] = rr;
    }
    return pcm;
}

// Feeds the samples in calls of the given sizes, repeated until the end.
double title_gain(const Pcm& pcm, long rate, const std::vector<size_t>& calls)
{
    // Starting over here makes each call independent of what an earlier one measured. NAN marks a
    // refused rate or block, as distinct from GAIN_NOT_ENOUGH_SAMPLES.
    if (InitGainAnalysis(rate) != 1)
        return NAN;
    size_t pos = 0;
    // calls must not be empty and needs at least one non-zero size, or the loop never advances. A
    // zero among others is fine: it makes an empty call and moves on to the next size.
    for (size_t k = 0; pos < pcm.left.size(); ++k) {
        size_t n = calls[k % calls.size()];
        if (n > pcm.left.size() - pos)
            n = pcm.left.size() - pos;
        if (AnalyzeSamples(pcm.left.data() + pos, pcm.right.data() + pos, n, 2) != 1)
            return NAN;
        pos += n;
    }
    return GetTitleGain();
}

// metaflac --add-replay-gain on a copy of the file: its track gain in dB.
double metaflac_gain(const DeviceRoot& root, const std::string& file)
{
    // metaflac writes its tags into the file itself, so it works on a copy and the cached FLAC
    // stays unchanged for other tests.
    root.install("/nand2/rg.flac", file);
    const std::string copy = root.host("/nand2/rg.flac");
    if (run_tool({"metaflac", "--add-replay-gain", copy}).status != 0)
        return NAN;
    ToolResult tag = run_tool({"metaflac", "--show-tag=REPLAYGAIN_TRACK_GAIN", copy});
    const std::string key = "REPLAYGAIN_TRACK_GAIN=";
    size_t at = tag.out.find(key);
    if (tag.status != 0 || at == std::string::npos)
        return NAN;
    // strtod stops at the first character after the number, so a unit behind the value does no
    // harm.
    return std::strtod(tag.out.c_str() + at + key.size(), nullptr);
}

// Deterministic test noise on the 16-bit scale.
Pcm synthetic(size_t frames, long rate, double tone_hz, double noise)
{
    Pcm pcm;
    pcm.left.resize(frames);
    pcm.right.resize(frames);
    uint32_t seed = 12345;
    for (size_t i = 0; i < frames; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits scale to 0 up to just below 1, then to -noise up to just below +noise.
        double n = (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 2.0 * noise;
        double t = 8000.0 * std::sin(2 * M_PI * tone_hz * static_cast<double>(i) / rate);
        pcm.left[i] = std::floor(t + n);
        // Half the tone and inverted noise make the right channel differ from the left, so both
        // channels matter to the result.
        pcm.right[i] = std::floor(0.5 * t - n);
    }
    return pcm;
}

struct PeerCase {
    const char* name;
    long rate;
    // Arguments for sox, and part of the cache name. A length of 3.3 s is 66 windows of 50 ms and
    // 4.3 s is 86, neither a multiple of 20.
    std::vector<std::string> effect;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// object's raw bytes.
void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameterised tests register as SoxSignals/TitleGain, which keeps them apart from the plain
// TEST cases named TitleGain below.
class TitleGain : public ::testing::TestWithParam<PeerCase> {};

TEST_P(TitleGain, AgreesWithMetaflacWithinATenthOfADecibel)
{
    const PeerCase& c = GetParam();
    if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("metaflac"))
        GTEST_SKIP() << "sox, flac and metaflac are needed";
    const std::string file = sox_flac(std::string("rg-") + c.name, c.rate, c.effect);
    ASSERT_FALSE(file.empty());
    Pcm pcm = decode_flac(file);
    // Also catches a failed decode, which comes back empty.
    ASSERT_GT(pcm.left.size(), static_cast<size_t>(c.rate));
    DeviceRoot root;
    const double peer = metaflac_gain(root, file);
    ASSERT_FALSE(std::isnan(peer));
    // Block sizes as a decoder delivers them, and odd ones across the windows.
    const double ours = title_gain(pcm, c.rate, {4608, 1, 7, 2205, 9, 10, 11, 3000});
    ASSERT_FALSE(std::isnan(ours));
    std::printf("replaygain %s: ours %.4f dB, metaflac %.2f dB, difference %.4f dB\n", c.name, ours, peer, std::fabs(ours - peer));
    RecordProperty("difference_db", std::to_string(std::fabs(ours - peer)));
    EXPECT_NEAR(ours, peer, 0.1);
}

// 3.3 s: a window count that is a multiple of 20 is the one place where this
// analysis (its 5 % bound computed in double, as 0.050000000000000044) takes one
// window more than metaflac for the percentile; steady signals hide it, sweeps
// do not (see PercentileBoundOfTwentyWindows).
INSTANTIATE_TEST_SUITE_P(
    SoxSignals, TitleGain,
    ::testing::Values(
        PeerCase{"tone-44k", 44100, {"synth", "3.3", "sine", "1000", "vol", "0.25"}},
        PeerCase{"tone-48k", 48000, {"synth", "3.3", "sine", "1000", "vol", "0.25"}},
        PeerCase{"quiet-bass-44k", 44100, {"synth", "3.3", "sine", "60", "vol", "0.01"}},
        PeerCase{"two-tones-48k", 48000, {"synth", "3.3", "sine", "440", "sine", "5000", "vol", "0.5"}},
        PeerCase{"sweep-44k", 44100, {"synth", "3.3", "sine", "20-20000", "vol", "0.5"}},
        PeerCase{"sweep-48k", 48000, {"synth", "3.3", "sine", "20000-30", "vol", "0.7"}},
        PeerCase{"log-sweep-44k", 44100, {"synth", "3.3", "sine", "50:15000", "vol", "0.6"}},
        PeerCase{"pink-noise-44k", 44100, {"synth", "3.3", "pinknoise", "vol", "0.5"}},
        PeerCase{"white-noise-48k", 48000, {"synth", "3.3", "whitenoise", "vol", "0.3"}},
        PeerCase{"square-48k", 48000, {"synth", "3.3", "square", "1000"}},
        PeerCase{"fading-noise-44k", 44100, {"synth", "4.3", "brownnoise", "fade", "q", "0", "4.3", "3.8"}}),
    [](const ::testing::TestParamInfo<PeerCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // "tone-44k" becomes "tone_44k".
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });

TEST(TitleGain, DigitalSilenceIsTheReferenceLevel)
{
    if (!tool_exists("sox") || !tool_exists("flac"))
        GTEST_SKIP() << "sox and flac are needed";
    // Dither is off because its noise would make the samples non-zero.
    const std::string file = sox_flac("rg-silence-44k", 44100, {"trim", "0", "2"}, false);
    ASSERT_FALSE(file.empty());
    Pcm pcm = decode_flac(file);
    ASSERT_EQ(pcm.left.size(), 88200u);
    for (double s : pcm.left)
        ASSERT_EQ(s, 0.);
    EXPECT_DOUBLE_EQ(title_gain(pcm, 44100, {4096}), 64.82);
}

TEST(TitleGain, HowTheSamplesAreSplitIntoCallsChangesNothing)
{
    // 88323 frames are 40 full windows of 2205 and 123 samples of an unfinished one.
    const Pcm pcm = synthetic(44100 * 2 + 123, 44100, 997, 3000);
    const double whole = title_gain(pcm, 44100, {pcm.left.size()});
    ASSERT_NE(whole, GAIN_NOT_ENOUGH_SAMPLES);
    struct Split {
        std::vector<size_t> calls;
    } splits[] = {{{1}}, {{9}}, {{10}}, {{11}}, {{2205}}, {{2204, 2, 3}}, {{5, 0, 17, 4800}}};
    // The sizes end calls on a window edge (2205), just before and across it (2204, then 2), and
    // span more than two windows at once (4800). Equality is exact, so state carried between calls
    // must not depend on the split.
    for (const Split& s : splits)
        EXPECT_EQ(title_gain(pcm, 44100, s.calls), whole) << "first call size " << s.calls[0];
}

TEST(TitleGain, OneChannelIsAnalysedAsBothChannels)
{
    Pcm pcm = synthetic(48000, 48000, 1500, 500);
    pcm.right = pcm.left;
    const double stereo = title_gain(pcm, 48000, {1000});
    ASSERT_EQ(InitGainAnalysis(48000), 1);
    // 48000 frames divide evenly into calls of 1000, so no call reads past the end.
    for (size_t pos = 0; pos < pcm.left.size(); pos += 1000)
        ASSERT_EQ(AnalyzeSamples(pcm.left.data() + pos, nullptr, 1000, 1), 1);
    EXPECT_EQ(GetTitleGain(), stereo);
}

TEST(TitleGain, WindowLengthByRateAndUnsupportedRates)
{
    // A fractional window length rounds up: 22050 Hz gives 1102.5, so 1103, and 11025 Hz gives
    // 551.25, so 552.
    struct Case {
        long rate;
        size_t window;  // samples of one 50 ms window
    } cases[] = {
        {48000, 2400}, {44100, 2205}, {32000, 1600}, {24000, 1200}, {22050, 1103},
        {16000, 800},  {12000, 600},  {11025, 552},  {8000, 400},   {64000, 3200},
        {88200, 4410}, {96000, 4800}, {176400, 8820}, {192000, 9600},
    };
    for (const Case& c : cases) {
        const Pcm pcm = synthetic(c.window, c.rate, 1000, 100);
        ASSERT_EQ(InitGainAnalysis(c.rate), 1) << c.rate;
        // One sample short must give no answer and the full length must give one, which pins the
        // window length from both sides.
        ASSERT_EQ(AnalyzeSamples(pcm.left.data(), pcm.right.data(), c.window - 1, 2), 1);
        EXPECT_EQ(GetTitleGain(), GAIN_NOT_ENOUGH_SAMPLES) << c.rate;
        const double gain = title_gain(pcm, c.rate, {c.window});
        EXPECT_NE(gain, GAIN_NOT_ENOUGH_SAMPLES) << c.rate;
        // A 1 kHz tone weighs within a few dB alike at every rate (the extended
        // rows are a little steeper); a wrong coefficient makes the filter ring
        // or blow up instead.
        EXPECT_NEAR(gain, title_gain(synthetic(2400, 48000, 1000, 100), 48000, {2400}), 3.5) << c.rate;
    }
    // An unsupported rate leaves the analysis at the rate set before.
    ASSERT_EQ(InitGainAnalysis(44100), 1);
    for (long bad : {37800L, 44101L, 0L, -44100L, 384000L})
        EXPECT_EQ(InitGainAnalysis(bad), 0) << bad;
    EXPECT_EQ(ResetSampleFrequency(37800), 0);
    // 2205 samples are exactly one window at 44100 Hz, so an answer shows that the refused rates
    // did not lengthen the window.
    const Pcm pcm = synthetic(2205, 44100, 1000, 100);
    ASSERT_EQ(AnalyzeSamples(pcm.left.data(), pcm.right.data(), 2205, 2), 1);
    EXPECT_NE(GetTitleGain(), GAIN_NOT_ENOUGH_SAMPLES);
}

TEST(TitleGain, NothingMeasuredAndBadArguments)
{
    EXPECT_EQ(GetTitleGain(), GAIN_NOT_ENOUGH_SAMPLES);  // never started
    const Pcm pcm = synthetic(4410, 44100, 440, 0);
    double none[4] = {0., 0., 0., 0.};
    // This needs a process in which no InitGainAnalysis call has succeeded yet, since the rate
    // outlives a single test.
    EXPECT_EQ(AnalyzeSamples(none, none, 4, 2), 0);  // no rate set yet
    ASSERT_EQ(InitGainAnalysis(44100), 1);
    // An empty block succeeds even with null pointers.
    EXPECT_EQ(AnalyzeSamples(nullptr, nullptr, 0, 2), 1);
    EXPECT_EQ(AnalyzeSamples(pcm.left.data(), pcm.right.data(), 10, 3), 0);
    EXPECT_EQ(AnalyzeSamples(pcm.left.data(), pcm.right.data(), 10, 0), 0);
    ASSERT_EQ(AnalyzeSamples(pcm.left.data(), pcm.right.data(), 4410, 2), 1);
    EXPECT_NE(GetTitleGain(), GAIN_NOT_ENOUGH_SAMPLES);
    // The histogram was cleared with the answer.
    EXPECT_EQ(GetTitleGain(), GAIN_NOT_ENOUGH_SAMPLES);
}

TEST(TitleGain, PercentileBoundOfTwentyWindows)
{
    // 5 % of 20 windows, computed in double, is a little above 1: the bound is 2,
    // so one loud window among 20 is passed over, while among 19 it decides.
    auto windows = [](int quiet, int loud) {
        Pcm pcm;
        for (int w = 0; w < quiet + loud; ++w) {
            // 2400 samples hold 50 whole cycles of 1 kHz, so restarting i for each window leaves
            // no phase jump at the seams.
            for (int i = 0; i < 2400; ++i) {
                double v = (w < quiet ? 1000. : 16000.) * std::sin(2 * M_PI * 1000. * i / 48000.);
                pcm.left.push_back(v);
                pcm.right.push_back(v);
            }
        }
        return pcm;
    };
    const double quiet = title_gain(windows(20, 0), 48000, {2400});
    const double loud = title_gain(windows(0, 20), 48000, {2400});
    // 16 times the amplitude is about 24 dB, so the two levels are too far apart to be confused
    // within the 0.5 dB tolerances below.
    ASSERT_LT(loud, quiet - 20.);
    EXPECT_NEAR(title_gain(windows(19, 1), 48000, {2400}), quiet, 0.5);
    EXPECT_NEAR(title_gain(windows(18, 2), 48000, {2400}), loud, 0.5);
    EXPECT_NEAR(title_gain(windows(18, 1), 48000, {2400}), loud, 0.5);
}

TEST(TitleGain, FullScaleSquareWaveIsFarLouderThanTheReference)
{
    Pcm pcm;
    for (int i = 0; i < 48000; ++i) {
        double v = (i / 24) % 2 == 0 ? 32767. : -32768.;  // 1 kHz at 48 kHz
        pcm.left.push_back(v);
        pcm.right.push_back(v);
    }
    // A louder signal gets a lower gain. The 48000 samples go in as 11 calls of 4096 and a last
    // one of 2944.
    EXPECT_LT(title_gain(pcm, 48000, {4096}), -10.);
}

TEST(StoredGain, PublishedInHalfDecibelStepsTruncatedTowardZero)
{
    struct Case {
        float gain_db;
        // Tenths of a decibel in multiples of 5: 3.76 dB holds 7 whole half-decibel steps, giving
        // 35, and -3.44 dB holds 6, giving -30 rather than -35.
        int volume;
    } cases[] = {
        {3.7f, 35},   {-3.4f, -30}, {0.96f, 5},    {3.76f, 35},  {-7.99f, -75}, {-3.44f, -30},
        {-0.49f, 0},  {-0.5f, -5},  {12.99f, 125}, {0.f, 0},     {0.7f, 5},     {-0.7f, -5},
        {64.82f, 645}, {-24.f, -240},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replaygain_volume_db_from_gain(c.gain_db), c.volume) << c.gain_db;
    // NaN and values beyond the range of int have no defined conversion to an integer in C++, so
    // they must come out as no adjustment.
    EXPECT_EQ(replaygain_volume_db_from_gain(NAN), 0);
    EXPECT_EQ(replaygain_volume_db_from_gain(1e30f), 0);
}

}  // namespace
