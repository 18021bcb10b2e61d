// The equaliser library against sox's equalizer effect (the same cookbook
// peaking filter): band gains on sines within 0.05 dB, a ten-band preset
// within 0.1 dB.
#include "platform/eq/equalizer.h"

#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The position in this table is the rate_index that EQGenCoeff_int takes, so the order must match
// the library's: 0 is 8000 Hz, 3 is 16000, 7 is 44100 and 8 is 48000.
constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// The width is ten times the filter's Q, so 14 means a Q of 1.4; the centre is in Hz and the gain
// in whole dB.
struct Band {
    int centre, width, gain;
};

// The default of -20 dBFS gives a peak of about 3277, so a 12 dB boost, a factor of nearly 4,
// reaches some 13000 and stays clear of clipping.
std::vector<int16_t> sine(double freq, int rate, double seconds, double dbfs = -20)
{
    std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
    double amp = 32767 * std::pow(10.0, dbfs / 20);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * i / rate)));
    return s;
}

// RMS of the last third, where the filters have settled.
template <typename T>
double rms_db(const std::vector<T>& v, double scale)
{
    double sum = 0;
    // 1.2 s at 44100 Hz is 52920 samples, so the sum runs over the 17640 from index 35280 on. An
    // empty vector gives 0/0, a NaN that makes EXPECT_NEAR fail.
    size_t from = v.size() * 2 / 3;
    for (size_t i = from; i < v.size(); ++i)
        sum += (v[i] / scale) * (v[i] / scale);
    return 10 * std::log10(sum / (v.size() - from));
}

// The gain is the output level less the input level over the same stretch, so a sine cut off in
// mid-cycle affects both alike. The band settings go in first, then EQSpecInit_int, EQGenCoeff_int
// and the filtering.
double our_gain_db(const std::vector<Band>& bands, int rate_index, const std::vector<int16_t>& in)
{
    EQBandInst inst;
    std::memset(&inst, 0, sizeof inst);
    for (size_t i = 0; i < bands.size(); ++i) {
        inst.band[i].centre_hz = bands[i].centre;
        inst.band[i].width_code = bands[i].width;
        inst.band[i].enabled = 1;
        inst.band[i].gain_db = bands[i].gain;
    }
    // Ten bands are set up even when the caller gives one; the memset has left the others with
    // enabled at 0.
    EXPECT_EQ(EQSpecInit_int(&inst, 10, 0, 0), 0);
    EXPECT_EQ(EQGenCoeff_int(&inst, rate_index), 0);
    std::vector<int16_t> out = in;
    // In chunks, as the chunk processing calls it: the history carries over.
    for (size_t at = 0; at < out.size(); at += 4096)
        EXPECT_EQ(EQfiltering_int(&inst, out.data() + at, static_cast<int>(std::min<size_t>(4096, out.size() - at)), 1), 0);
    return rms_db(out, 32768.0) - rms_db(in, 32768.0);
}

// Measures the same gain as our_gain_db, but with one sox equalizer stage for each band, chained
// in the order given.
double sox_gain_db(const std::vector<Band>& bands, int rate, const std::vector<int16_t>& in)
{
    // Files, not pipes: the tool's output would fill a pipe while its input is still being fed.
    DeviceRoot scratch;
    write_file(scratch.host("/in.raw"), std::string(reinterpret_cast<const char*>(in.data()), in.size() * 2));
    // -D turns dithering off, and the 32-bit output keeps sox's result from being rounded to 16
    // bits, so neither adds noise to the measured level.
    std::vector<std::string> argv = {"sox", "-D", "-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16",
                                     "-c", "1", scratch.host("/in.raw"), "-t", "raw", "-e", "signed", "-b", "32",
                                     scratch.host("/out.raw")};
    for (const Band& b : bands) {
        char q[16];
        // The q suffix makes sox read the width as a Q: 19 becomes "1.9q".
        std::snprintf(q, sizeof q, "%.1fq", b.width / 10.0);
        argv.insert(argv.end(), {"equalizer", std::to_string(b.centre), q, std::to_string(b.gain)});
    }
    ToolResult r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string bytes = read_file(scratch.host("/out.raw"));
    std::vector<int32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    // Each level is taken relative to its own format's full scale, 2^31 for sox's output and 2^15
    // for the input, so the two can be subtracted.
    return rms_db(out, 2147483648.0) - rms_db(in, 32768.0);
}

}  // namespace

TEST(Equalizer, EachBandMatchesSoxEqualizerOnSinesAroundItsCentre)
{
    if (!tool_exists("sox"))
        GTEST_SKIP() << "sox missing";
    for (int rate_index : {7, 8}) {
        const int rate = kRates[rate_index];
        for (int centre : {63, 1300, 9000})
            for (int width : {19, 14, 9})
                for (int gain : {-12, -6, 6, 12})
                    for (double probe : {1.0, std::sqrt(2.0), 0.25}) {
                        // The probes are the centre itself, half an octave above it and two
                        // octaves below, so the slopes are compared as well as the peak. The
                        // highest, 9000 Hz times 1.414, is about 12728 Hz, still below half of
                        // either rate.
                        double f = centre * probe;
                        std::vector<int16_t> in = sine(f, rate, 1.2);
                        std::vector<Band> band = {{centre, width, gain}};
                        double ours = our_gain_db(band, rate_index, in);
                        double sox = sox_gain_db(band, rate, in);
                        EXPECT_NEAR(ours, sox, 0.05) << rate << " Hz: band " << centre << " width " << width
                                                     << " gain " << gain << " at " << f << " Hz";
                    }
    }
}

TEST(Equalizer, TenBandPresetMatchesTenSoxStages)
{
    if (!tool_exists("sox"))
        GTEST_SKIP() << "sox missing";
    const std::vector<Band> preset = {{76, 19, 8},     {135, 14, -4},   {240, 9, 3},    {430, 19, -6},
                                      {750, 14, 5},    {1300, 9, -2},   {2400, 19, 7},  {4200, 14, -9},
                                      {7500, 9, 4},    {13200, 19, -12}};
    for (double f : {50.0, 100.0, 240.0, 600.0, 1300.0, 3000.0, 6000.0, 13200.0, 18000.0}) {
        // The preset's boosts add up to 27 dB (8 + 3 + 5 + 7 + 4), so a settled sine at -30 dBFS
        // cannot clip even if they all met at one frequency.
        std::vector<int16_t> in = sine(f, 44100, 1.2, -30);
        EXPECT_NEAR(our_gain_db(preset, 7, in), sox_gain_db(preset, 44100, in), 0.1) << f << " Hz";
    }
}

TEST(Equalizer, FlatAndOutOfRangeBandsPassUnchangedAndBadCallsFail)
{
    std::vector<int16_t> in = sine(1000, 16000, 0.1, -1);
    struct Case {
        const char* what;
        Band band;
        int enabled;
        int rate_index;
    };
    const Case cases[] = {
        {"gain 0", {1000, 14, 0}, 1, 3},
        {"disabled", {1000, 14, 12}, 0, 3},
        {"at half the rate", {8000, 14, 12}, 1, 3},
        {"above half the rate", {16000, 19, -12}, 1, 0},
    };
    // The band under test sits at index 4 among zeroed ones. The comparison is sample for sample,
    // so it does not matter that the input was made for 16000 Hz while the last case runs at index
    // 0, 8000 Hz.
    for (const Case& c : cases) {
        EQBandInst inst;
        std::memset(&inst, 0, sizeof inst);
        inst.band[4] = EQBandRecord{};
        inst.band[4].centre_hz = c.band.centre;
        inst.band[4].width_code = c.band.width;
        inst.band[4].enabled = c.enabled;
        inst.band[4].gain_db = c.band.gain;
        ASSERT_EQ(EQSpecInit_int(&inst, 10, 0, 0), 0);
        ASSERT_EQ(EQGenCoeff_int(&inst, c.rate_index), 0);
        std::vector<int16_t> out = in;
        ASSERT_EQ(EQfiltering_int(&inst, out.data(), static_cast<int>(out.size()), 0), 0);
        EXPECT_EQ(out, in) << c.what;
    }
    EQBandInst inst;
    std::memset(&inst, 0, sizeof inst);
    int16_t s = 0;
    EXPECT_LT(EQSpecInit_int(nullptr, 10, 0, 0), 0);
    // From 1 to 10 bands are accepted: 0 and 11 lie just outside.
    EXPECT_LT(EQSpecInit_int(&inst, 0, 0, 0), 0);
    EXPECT_LT(EQSpecInit_int(&inst, 11, 0, 0), 0);
    EXPECT_EQ(EQSpecInit_int(&inst, 1, 0, 0), 0);
    // The valid indices are 0 to 8, so 9 is the first one past the end of kRates.
    EXPECT_LT(EQGenCoeff_int(&inst, 9), 0);
    EXPECT_LT(EQGenCoeff_int(&inst, -1), 0);
    EXPECT_LT(EQGenCoeff_int(nullptr, 7), 0);
    EXPECT_LT(EQBuffInit_int(nullptr), 0);
    EXPECT_LT(EQfiltering_int(&inst, &s, 1, 2), 0);
    EXPECT_LT(EQfiltering_int(&inst, nullptr, 1, 0), 0);
    EXPECT_LT(EQfiltering_int(nullptr, &s, 1, 0), 0);
    // A full-scale boost clamps to the 16-bit range instead of wrapping.
    inst.band[0] = EQBandRecord{};
    inst.band[0].centre_hz = 1000;
    inst.band[0].width_code = 9;
    inst.band[0].enabled = 1;
    inst.band[0].gain_db = 12;
    // The band has changed since the last set-up, so both steps run again before filtering.
    ASSERT_EQ(EQSpecInit_int(&inst, 1, 0, 0), 0);
    ASSERT_EQ(EQGenCoeff_int(&inst, 8), 0);
    // The sine already peaks at 32767; 12 dB more would ask for about 130000.
    std::vector<int16_t> loud = sine(1000, 48000, 0.1, 0);
    ASSERT_EQ(EQfiltering_int(&inst, loud.data(), static_cast<int>(loud.size()), 0), 0);
    int16_t peak = *std::max_element(loud.begin(), loud.end());
    int16_t trough = *std::min_element(loud.begin(), loud.end());
    EXPECT_EQ(peak, 32767);
    // The input goes no lower than -32767, so -32768 can only come from the clamp.
    EXPECT_EQ(trough, -32768);
}
