// Sound-effect control: effect rate, equaliser rate index and low-pass filter
// per stream rate, and the volume trade against the preset's boosts.
#include "playback/output/vexaura.h"

#include "platform/eq/equalizer.h"
#include "playback/output/alsa_output.h"
#include "playback/output/vexaura_dsp.h"
#include "playback/output/vexaura_dsp_internal.h"
#include "system/hal/hal_codec.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/codec_mixer.h"
#include "tests/support/device_root.h"
#include "tests/support/dsp_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kNormal = 16;
constexpr int kClarity = 17;
constexpr int kClarityDeepBass = 20;
constexpr int kRock = 25;      // bands up to +9 dB, no DSP
constexpr int kClub = 30;      // bands up to +6 dB, DeepBass 6
constexpr int kHipHop = 32;    // bands up to +9 dB, DeepBass 6

// Each test starts and ends on the Normal preset with native DSD off. Presets, stream rate and
// volume shifts are global state outside the fixture, so a test that skipped this would inherit
// what the previous one left.
class VexauraTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        setting_Initialize();
        KQ_GAPLESS_PCM_INFO.native_dsd_mode = 0;
        use_preset(kNormal);
        // Comes after the preset change, because applying a preset can recompute the volume and so
        // store shifts of its own.
        vexaura_AdjustVolume(0, 0, 0);  // every shift back to 0
    }
    void TearDown() override
    {
        KQ_GAPLESS_PCM_INFO.native_dsd_mode = 0;
        use_preset(kNormal);
        // The forced reset to 44100 Hz puts the dividend back to 1 and turns the low-pass off,
        // whatever rate the test ended on.
        vexaura_ResetVexaura(44100, 1);
        vexaura_AdjustVolume(0, 0, 0);
    }
    // Storing the index and applying it are separate steps. The setting goes first so that both
    // agree on the preset, since the band getters used by reference_equaliser take no index and
    // read the active one.
    static void use_preset(int index)
    {
        setting_SetVexauraIndex(index, 0);
        vexaura_ChangeVexaura(index, 1, 1);
    }
};

// Second-order Butterworth low-pass at 20 kHz by the bilinear transform with
// the cut-off pre-warped, as Q15: a0, a1, a2, b1, b2.
std::vector<int> butterworth_q15(double rate, bool prewarp)
{
    // Half the cut-off's angle per sample. The rate must exceed 40000 Hz: there w reaches pi/2 and
    // the tangent below has no finite value.
    const double w = M_PI * 20000.0 / rate;
    const double k = prewarp ? std::tan(w) : w;
    const double norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    const double a0 = k * k * norm;
    std::vector<double> c = {a0, 2 * a0, a0, 2 * (k * k - 1) * norm, (1 - std::sqrt(2.0) * k + k * k) * norm};
    std::vector<int> q;
    // Each coefficient is rounded on its own. At 96000 Hz k is 0.7673, so a0 is 0.22019 and
    // becomes 7215, while a1 becomes 14431 and not twice 7215. At 192000 Hz b1 is about -1.109, or
    // roughly -36347, which no longer fits 16 bits, hence the int elements.
    for (double v : c)
        q.push_back(static_cast<int>(std::lround(v * 32768.0)));
    return q;
}

// The filter's integer recursion on one channel from cleared history.
std::vector<int> run_q15(const std::vector<int>& c, const std::vector<int>& input)
{
    int64_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::vector<int> out;
    for (int x : input) {
        // The sum is 64-bit because full-scale samples times Q15 coefficients overflow 32 bits.
        // The shift rounds towards minus infinity: at 96000 Hz an impulse of 12000 gives 7215 *
        // 12000 >> 15 = 2642.
        int64_t acc = c[0] * int64_t{x} + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
        int64_t y = acc >> 15;
        x2 = x1;
        x1 = x;
        y2 = y1;
        // The history takes the unclamped value and only the output is limited to 16 bits. Feeding
        // back the clamped value would change every sample after an overshoot.
        y1 = y;
        out.push_back(static_cast<int>(std::min<int64_t>(32767, std::max<int64_t>(-32768, y))));
    }
    return out;
}

// Left and right through vexaura_LPFOut.
std::vector<int> run_lpf(const std::vector<int>& input, std::vector<int>* right_out = nullptr)
{
    std::vector<int> out;
    for (int x : input) {
        // The right channel gets the negated input, so a history shared between the channels would
        // show up. Negating -32768 wraps back to -32768 in 16 bits.
        int16_t l = static_cast<int16_t>(x), r = static_cast<int16_t>(-x);
        vexaura_LPFOut(&l, &r);
        out.push_back(l);
        if (right_out)
            right_out->push_back(r);
    }
    return out;
}

// An impulse, a full-scale step and a burst: enough to tell the sets apart.
std::vector<int> probe_signal()
{
    // The step also exercises the clamp: at 96000 Hz its third sample overshoots to about 1.06 of
    // full scale, near 34800, and must come out as 32767.
    std::vector<int> v = {12000, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        v.push_back(32767);
    for (int i = 0; i < 16; ++i)
        v.push_back(i % 2 == 0 ? -32768 : 32767);
    return v;
}

// The active preset's bands in a separate instance, coefficients at `index`.
void reference_equaliser(EQBandInst* inst, int index)
{
    *inst = EQBandInst{};
    // The band settings hold selections that the two lookups turn into frequency and width values.
    // The gain is stored with an offset of 12, so a stored 12 means 0 dB and 21 means +9 dB.
    for (int band = 0; band < 10; ++band) {
        EQBandRecord& b = inst->band[band];
        b.centre_hz = setting_GetVexEQCFValue(band, setting_GetVexauraEQBF(band));
        b.width_code = setting_GetVexEQBWValue(band, setting_GetVexauraEQBW(band));
        b.enabled = 1;
        b.gain_db = setting_GetVexauraEQBG(band) - 12;
    }
    // A failed ASSERT only leaves this helper, and the calling test carries on. These macros also
    // need a void function, which is why the instance is an out parameter.
    ASSERT_EQ(EQSpecInit_int(inst, 10, 0, 0), 0);
    ASSERT_EQ(EQBuffInit_int(inst), 0);
    ASSERT_EQ(EQGenCoeff_int(inst, index), 0);
}

// A sweep from 0 up to about an eighth of the sample rate, with a click at sample 3 to excite all
// frequencies. The peak stays below 15000, leaving headroom in 16 bits for boosted bands.
std::vector<int16_t> equaliser_probe()
{
    std::vector<int16_t> v(512);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(6000 * std::sin(0.031 * i * i / 40.0) + (i == 3 ? 9000 : 0));
    return v;
}

// Skips the first `from` samples so that a filter's settling does not count. `from` must be below
// the size, or the division is by zero.
double rms(const std::vector<double>& v, size_t from)
{
    double s = 0;
    for (size_t i = from; i < v.size(); ++i)
        s += v[i] * v[i];
    return std::sqrt(s / static_cast<double>(v.size() - from));
}

}  // namespace

TEST_F(VexauraTest, StreamRateChoosesDividendEqualiserIndexAndLowPassSet)
{
    struct Case {
        unsigned rate;
        int dividend;
        unsigned effect_rate;
        int eq_index;
        int lpf_rate;  // the set's rate, 0 while off
    };
    // The dividend brings high rates down to 44100 or 48000, and the equaliser index follows that
    // effect rate. The low-pass is on exactly where the dividend exceeds 1. It runs at the stream
    // rate, except that 352800 and 384000 use the sets for 176400 and 192000.
    const Case cases[] = {
        {8000, 1, 8000, 0, 0},       {22050, 1, 22050, 4, 0},     {32000, 1, 32000, 6, 0},
        {44100, 1, 44100, 7, 0},     {48000, 1, 48000, 8, 0},     {64000, 1, 64000, 8, 0},
        {88200, 2, 44100, 7, 88200}, {96000, 2, 48000, 8, 96000}, {176400, 4, 44100, 7, 176400},
        {192000, 4, 48000, 8, 192000}, {352800, 8, 44100, 7, 176400}, {384000, 8, 48000, 8, 192000},
        {11025, 1, 11025, 1, 0},     {37800, 1, 37800, 7, 0},
    };
    use_preset(kRock);  // bands that the rate index changes
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.rate) + " Hz";
        // Dirties the DSP state first; otherwise the check for cleared history would pass even if
        // the reset cleared nothing.
        dsp_leave_history();
        vexaura_ResetVexaura(c.rate, 1);
        EXPECT_EQ(vexaura_GetEQFrequencyDividend(), c.dividend) << what;
        EXPECT_EQ(vexaura_dsp::gFreq, c.effect_rate) << what << ": the effect rate reached the DSP";
        EXPECT_FALSE(dsp_has_history()) << what << ": the DSP state was cleared";
        dsp_all_off();

        const std::vector<int> probe = probe_signal();
        std::vector<int> right;
        std::vector<int> left = run_lpf(probe, &right);
        if (c.lpf_rate == 0) {
            EXPECT_EQ(left, probe) << what << ": low-pass off";
        } else {
            const std::vector<int> set = butterworth_q15(c.lpf_rate, true);
            EXPECT_EQ(left, run_q15(set, probe)) << what;
            std::vector<int> negated;
            // Same 16-bit wrap as in run_lpf, so that both sides see identical input for -32768.
            for (int x : probe)
                negated.push_back(static_cast<int16_t>(-x));
            EXPECT_EQ(right, run_q15(set, negated)) << what << ": the right channel keeps its own history";
            EXPECT_NE(left, run_q15(butterworth_q15(c.lpf_rate, false), probe)) << what << ": unwarped differs";
        }

        EQBandInst reference;
        reference_equaliser(&reference, c.eq_index);
        std::vector<int16_t> ours = equaliser_probe(), theirs = equaliser_probe();
        // Clears the live equaliser's history to match the fresh reference. The comparison is
        // sample-exact, so leftovers from the previous rate would break it.
        soc_audio_eq_buffinit();
        ASSERT_EQ(soc_audio_eq_filtering(ours.data(), static_cast<int>(ours.size()), 0), 0);
        EQfiltering_int(&reference, theirs.data(), static_cast<int>(theirs.size()), 0);
        EXPECT_EQ(ours, theirs) << what << ": equaliser index " << c.eq_index;
    }

    // The same rate again without force changes nothing, not even the histories.
    vexaura_ResetVexaura(96000, 1);
    run_lpf({20000, 20000, 20000});
    // A marker that no real reset would produce: had the call recomputed anything, it would have
    // written 48000 here.
    vexaura_dsp::gFreq = 12345;
    vexaura_ResetVexaura(96000, 0);
    EXPECT_EQ(vexaura_dsp::gFreq, 12345) << "the DSP was left alone";
    vexaura_dsp::gFreq = 48000;
    // A zero input can only give a non-zero output from stored samples. After three samples of
    // 20000 the kept history yields about 17000.
    EXPECT_NE(run_lpf({0}), std::vector<int>{0}) << "the history was kept";
}

TEST_F(VexauraTest, LowPassMagnitudesAroundTheCutOff)
{
    // Gains of `sox -D IN -b 32 OUT lowpass 20000 0.70710678q` on sines.
    struct Case {
        unsigned rate;
        double hz;
        double db;
    };
    // Pre-warping puts -3.01 dB at 20 kHz for both rates. Above it the bilinear transform squeezes
    // frequencies towards half the rate, so 30 kHz falls further at 96000 Hz (-11.90 dB) than at
    // 192000 Hz (-8.54 dB).
    const Case cases[] = {{96000, 20000, -3.01}, {96000, 30000, -11.90}, {192000, 30000, -8.54},
                          {96000, 1000, 0.0},    {192000, 20000, -3.01}};
    for (const Case& c : cases) {
        vexaura_ResetVexaura(c.rate, 1);
        std::vector<int> in;
        std::vector<double> in_d, out_d;
        for (unsigned i = 0; i < c.rate / 2; ++i)
            in.push_back(static_cast<int>(std::lround(16000 * std::sin(2 * M_PI * c.hz * i / c.rate))));
        std::vector<int> out = run_lpf(in);
        for (size_t i = 0; i < in.size(); ++i) {
            in_d.push_back(in[i]);
            out_d.push_back(out[i] + 0.5);  // the shift floors: half an LSB of bias
        }
        // Leaving out 2000 samples, about 21 ms at 96000 Hz, removes the start-up transient from
        // both signals.
        const double db = 20 * std::log10(rms(out_d, 2000) / rms(in_d, 2000));
        EXPECT_NEAR(db, c.db, 0.05) << c.hz << " Hz at " << c.rate;
    }
}

TEST_F(VexauraTest, FlatPresetWithoutEffectsLeavesTheEffectPathOff)
{
    use_preset(kNormal);
    EXPECT_EQ(vexaura_IsEQNormal(), 1);
    EXPECT_EQ(Vexaura_IsAnyActivated(), 0);
    use_preset(kRock);
    EXPECT_EQ(vexaura_IsEQNormal(), 0);
    // Clarity has flat bands, so the equaliser query alone would miss it; only the second query
    // shows that the effect path is needed.
    use_preset(kClarity);
    EXPECT_EQ(vexaura_IsEQNormal(), 1);
    EXPECT_EQ(Vexaura_IsAnyActivated(), 1);
}

TEST_F(VexauraTest, VolumeTradeTakesAsManyBoostsAsTheAnalogVolumeCanAbsorb)
{
    struct Case {
        const char* what;
        int preset;
        int volume;
        int analog;
        int eq_shift, dsp_shift;
    };
    // Volumes are in tenths of a dB and each shift is worth 60. The result is volume + 60 *
    // (eq_shift + dsp_shift), never above 0, with equaliser boosts taken before DSP ones. Club at
    // -130 has three boosts available but room for two: -130 + 120 = -10, whereas a third would
    // give +50.
    const Case cases[] = {
        {"+9 dB band and DeepBass at -30 dB: all four", kHipHop, -300, -60, 2, 2},
        {"the same at -9 dB: one, on the equaliser", kHipHop, -90, -30, 1, 0},
        {"Clarity only at -4 dB: none", kClarity, -40, -40, 0, 0},
        {"Clarity only at -30 dB: the DSP's one", kClarity, -300, -240, 0, 1},
        {"Clarity and DeepBass at level 50", kClarityDeepBass, -450, -330, 0, 2},
        {"+6 dB is one equaliser boost", kClub, -300, -120, 1, 2},
        {"+6 dB band, DeepBass, room for two", kClub, -130, -10, 1, 1},
        {"+9 dB bands, no DSP, room for one", kRock, -90, -30, 1, 0},
        {"flat, no effects", kNormal, -300, -300, 0, 0},
        {"at the maximum", kHipHop, 0, 0, 0, 0},
        {"above the maximum", kHipHop, 30, 0, 0, 0},
    };
    for (const Case& c : cases) {
        use_preset(c.preset);
        for (int ch = 0; ch < 2; ++ch) {
            // Volume 0 on channel 0 clears the shifts of both channels. Both the zero checks on
            // the other channel and the change count, which is relative to the previous shifts,
            // depend on that.
            vexaura_AdjustVolume(0, 0, 0);
            EXPECT_EQ(vexaura_AdjustVolume(ch, c.volume, 0), c.analog) << c.what << ", channel " << ch;
            int16_t dsp[2];
            Vexaura_GetCompensator(&dsp[0], &dsp[1]);
            const int eq[2] = {gEQVolCompensatorLeft.load(), gEQVolCompensatorRight.load()};
            EXPECT_EQ(eq[ch], c.eq_shift) << c.what << ", channel " << ch;
            EXPECT_EQ(dsp[ch], c.dsp_shift) << c.what << ", channel " << ch;
            EXPECT_EQ(eq[1 - ch], 0) << c.what;
            EXPECT_EQ(dsp[1 - ch], 0) << c.what;
            if (c.volume < 0) {
                EXPECT_EQ(vexaura_CheckCompenChange(), c.eq_shift + c.dsp_shift) << c.what;
            }
        }
    }
}

TEST_F(VexauraTest, CompensationChangeIsPerChannelAndDsdKeepsTheVolume)
{
    use_preset(kHipHop);
    EXPECT_EQ(vexaura_AdjustVolume(0, -300, 0), -60);
    EXPECT_EQ(vexaura_CheckCompenChange(), 4);
    EXPECT_EQ(vexaura_AdjustVolume(1, -90, 0), -30);
    // Right goes from 0 to 1. Measured against the left channel's 4 it would have been -3.
    EXPECT_EQ(vexaura_CheckCompenChange(), 1) << "the right channel's own previous shifts";
    int16_t l, r;
    Vexaura_GetCompensator(&l, &r);
    EXPECT_EQ(l, 2) << "the left DSP shift is kept";
    EXPECT_EQ(r, 0);
    EXPECT_EQ(vexaura_AdjustVolume(0, -90, 0), -30);
    EXPECT_EQ(vexaura_CheckCompenChange(), -3) << "from 2 + 2 down to 1 + 0";
    EXPECT_EQ(vexaura_AdjustVolume(0, -90, 0), -30);
    EXPECT_EQ(vexaura_CheckCompenChange(), 0);

    // Native DSD: the shifts are stored, the analog volume stays.
    KQ_GAPLESS_PCM_INFO.native_dsd_mode = 1;
    EXPECT_EQ(vexaura_AdjustVolume(0, -300, 0), -300);
    // The left shifts rise from 1 + 0 to 2 + 2, yet no change is reported, because the analog
    // volume did not move to offset them.
    EXPECT_EQ(vexaura_CheckCompenChange(), 0);
    EXPECT_EQ(gEQVolCompensatorLeft.load(), 2);
    Vexaura_GetCompensator(&l, &r);
    EXPECT_EQ(l, 2);
}

TEST_F(VexauraTest, PresetChangeReappliesTheHeadphoneVolumeWithTheTrade)
{
    ASSERT_TRUE(install_board_files(root));
    OpenCodec codec;
    ASSERT_TRUE(codec.ok());
    set_state_headphone_connection(-1);
    set_state_ums_cable(1);  // no USB cable: the trade applies
    setting_SetSystemPan(10, 0);
    setting_SetEtcHeadsetVolumeLevel(50, 0);
    dac_OsValue = 1;
    nFLTValue = 2;
    HP_VOLOffset = 0;
    // Returns the last accepted write to each control, or -1 if there was none. The log
    // accumulates over the test, so a preset change that wrote nothing would still show the
    // earlier words.
    auto words = [&] {
        long left = -1, right = -1;
        for (const BoardLogEntry& e : read_mixer_log(root)) {
            if (e.control == "Headphone Left Volume" && !e.refused)
                left = e.value;
            if (e.control == "Headphone Right Volume" && !e.refused)
                right = e.value;
        }
        return std::make_pair(left, right);
    };
    // No explicit volume call follows: the preset change itself must recompute both channels.
    // Level 50 is -450, and two DSP boosts raise it to -330.
    use_preset(kClarityDeepBass);
    EXPECT_EQ(vexaura_CheckCompenChange(), 2);
    EXPECT_EQ(g_codecdev.left_att.load(), -330);
    EXPECT_EQ(g_codecdev.right_att.load(), -330);
    EXPECT_EQ(words(), std::make_pair(4797L, 4797L)) << "level 50 raised by two 6 dB steps";
    int16_t l, r;
    Vexaura_GetCompensator(&l, &r);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(r, 2);

    use_preset(kNormal);
    EXPECT_EQ(vexaura_CheckCompenChange(), -2);
    // Normal has no boosts, so the 12 dB are withdrawn. That is 24 codec steps of 0.5 dB, from
    // 4797 down to 4773.
    EXPECT_EQ(words(), std::make_pair(4773L, 4773L));
    // TearDown does not touch the cable state, so the test sets it back itself.
    set_state_ums_cable(0);
}
