// Sound-effect DSP: seven integer stages per sample pair, with reverb and
// chorus lines in static arrays so that nothing is allocated while playing.
// Products are formed in 64 bits and narrowed where a value is stored, so
// sums that would wrap a 32-bit int stay defined.
#include "playback/output/vexaura_dsp.h"

#include "playback/output/vexaura_dsp_internal.h"
#include "system/base/lock_holder.h"

#include <algorithm>
#include <cmath>
#include <random>

// What it guards: vexaura_dsp.h. Statically initialised (Vexaura_MutexInit
// has nothing left to create).
pthread_mutex_t g_vexaura_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace vexaura_dsp {

// A level of 0 turns its stage off. The per-pair loop reads these while other threads store them,
// hence atomics.
std::atomic<int16_t> gLvlCLR{0}, gLvlDPB{0}, gLvlS3D{0}, gLvlMPE{0}, gLvlREV{0};
std::atomic<int> gRevMode{3}, gLvlCHO{0}, gChoMode{0};
std::atomic<int16_t> gVexauraVolCompensatorLeft{0}, gVexauraVolCompensatorRight{0};

// gFreq is the rate last asked for, gSampleRate its class 0 to 3, and gSAMPLE_RATE the rate the
// lines were last built for. The reverb rebuilds when the first and the last differ.
uint16_t gFreq = 44100;
int16_t gSampleRate = 3;
uint16_t gSAMPLE_RATE = 44100;
// 255 marks the stage as off. Vexaura_Process16 tests these and not the levels, so a newly enabled
// reverb or chorus stays silent until Vexaura_Control has built its lines.
int Rev_Mode = 255, Cho_Mode = 255;

int16_t cC_COEF, cP_COEF, cCLR_F_S, cCLR_F_I;
// Q30 values. The feedback pair is stored with its sign already turned, so deep_bass adds all five
// products.
int32_t b0_coef, b1_coef, b2_coef, a1_coef, a2_coef;
int16_t c3DGain, chsa, chsb;
int16_t cREV_Gain, oREV_Gain;
int cCHO_Gain, oCHO_Gain;

// Entries 0 to 7 belong to the left channel and 8 to 15 to the right; the all-pass arrays split
// the same way at 4.
int comblen[16], combk[16];
int16_t combfb[16];
int32_t lpcomb[16];
int aplen[8], apk[8];
int idelaylen, idelayk;
int16_t lohifb, rsvol;
int8_t rev_outvolume, Ptime;

// Length of the chorus ring in use and the slot being written, shared by both channels.
int maxdelay, dlrk;
float dl1, dl2, dr1, dr2, depth, delay;
int8_t fb, cho_outvolume;
uint8_t lrcross;
float lfofreq, incx, lfo_xl, lfo_xr, ampl1 = 1, ampl2 = 1, ampr1 = 1, ampr2 = 1, lfornd, lfol, lfor;
int PLFOtype;

namespace {

using std::memory_order_relaxed;

// Clarity by level 1..10, and its filter by rate class.
constexpr int16_t CONTOUR_COEF[10] = {455, 488, 523, 560, 600, 643, 689, 738, 791, 848};
constexpr int16_t PROCESS_COEF[10] = {451, 478, 507, 537, 570, 604, 641, 680, 721, 764};
constexpr int16_t CLR_FREQ_S[4] = {955, 694, 478, 347};
constexpr int16_t CLR_FREQ_I[4] = {3820, 2775, 1913, 1389};
// 3D difference filter by rate class.
constexpr int16_t hsb0_coef[4] = {4911, 3796, 2853, 2221};
// Each pair has unity gain at DC in Q13: 2 * 2221 / (8192 - 3749) is about 1.
constexpr int16_t hsa1_coef[4] = {-1629, 599, 2485, 3749};

constexpr int kCombTuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassTuning[4] = {225, 341, 441, 556};
// Right-channel lines are this much longer, for stereo width.
constexpr int kStereoSpread = 23;

// Raw preset bytes; the ReverbSet functions turn them into samples, fixed-point gains and seconds.
struct ReverbPreset {
    uint8_t volume, time, pre_delay, damping, room_size;
};
constexpr ReverbPreset kReverbPresets[9] = {
    {15, 14, 0, 71, 25}, {11, 33, 0, 85, 35}, {24, 21, 8, 77, 45},  {14, 51, 10, 78, 64}, {14, 53, 20, 71, 64},
    {13, 63, 24, 83, 64}, {10, 69, 35, 71, 64}, {18, 72, 24, 78, 80}, {12, 93, 30, 74, 80},
};

struct ChorusPreset {
    uint8_t volume, lfo_freq, lfo_random, lfo_shape, lfo_phase, depth, delay, feedback, cross, subtract;
};
constexpr ChorusPreset kChorusPresets[8] = {
    {65, 50, 0, 0, 90, 40, 85, 64, 120, 0},   {70, 45, 0, 0, 98, 56, 90, 64, 19, 0},
    {60, 29, 0, 1, 42, 97, 95, 90, 128, 0},   {55, 26, 0, 0, 42, 115, 18, 90, 128, 0},
    {55, 29, 117, 0, 50, 115, 9, 31, 128, 1}, {35, 33, 34, 1, 40, 35, 3, 109, 0, 0},
    {51, 40, 0, 1, 62, 12, 19, 97, 0, 0},     {25, 55, 105, 0, 24, 39, 19, 17, 0, 1},
};

// Stage state.
int32_t DL2, DL1, DR2, DR1;
int32_t ff_t1_3d, fb_t1_3d;

int16_t idelay[kPreDelayLine];
int32_t inputbuf, efxoutl, efxoutr;

int32_t delaySample_l[kChorusLine], delaySample_r[kChorusLine];

struct BassHistory {
    int32_t u1, u2, y1, y2;
};

// The DSP's own state beside the parameters and lines above (under
// g_vexaura_mutex like them).
struct dsp_record {
    BassHistory bass[2];
    int32_t comb_line[16][kCombLine];
    int32_t allpass_line[8][kAllpassLine];
    // The chorus preset's LFO frequency byte.
    int lfo_frequency = 0;
    // The chorus amplitude drift's uniform source over 0 .. 2^31 - 2.
    std::minstd_rand lfo_random;
    // The rate the chorus was built for. The shared gSAMPLE_RATE alone would
    // keep a chorus built for another rate (lines, LFO speed) whenever the
    // reverb, set up first, had already recorded the new rate.
    uint16_t chorus_built_rate = 44100;
};
dsp_record dsp;

// The result indexes the four-entry coefficient tables, so it must stay within 0 to 3.
int rate_class(unsigned int rate)
{
    if (rate < 20000)
        return 0;
    if (rate < 28000)
        return 1;
    if (rate < 38000)
        return 2;
    return 3;
}

int64_t clamp16(int64_t v)
{
    return std::clamp<int64_t>(v, -32768, 32767);
}

int line_length(double samples, int minimum, int line)
{
    // Lengths beyond the static line would write past it.
    return std::clamp(static_cast<int>(samples), minimum, line);
}

// Chamberlin state-variable filter: low-pass s2, band-pass s1.
int32_t clarity(int32_t x, int32_t& s2, int32_t& s1)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    // The low-pass takes the old band-pass value, then the high-pass h takes the new low-pass;
    // swapping these steps changes the filter. The input is scaled by 32 to keep fraction bits, so
    // a contour of 455 out of 16384 is a gain of about 0.89.
    s2 = static_cast<int32_t>(s2 + ((int64_t{cCLR_F_I} * s1) >> 14));
    const int64_t h = int64_t{x} * 32 - s2 - ((int64_t{4267} * s1) >> 10);
    s1 = static_cast<int32_t>(s1 + ((h * cCLR_F_S) >> 12));
    return static_cast<int32_t>(((int64_t{s2} * cC_COEF) >> 14) + ((h * cP_COEF) >> 14) -
                                ((int64_t{3541} * s1) >> 15));
}

int32_t deep_bass(int32_t x, BassHistory& h)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    // The history keeps 12 fraction bits, because a 55 Hz filter has poles close to the unit
    // circle and rounding to whole samples would add up. The shift is done unsigned since x can be
    // negative.
    const int32_t u = static_cast<int32_t>(static_cast<uint32_t>(x) << 12);
    // Summed as unsigned so that an extreme input wraps instead of overflowing.
    const uint64_t acc = static_cast<uint64_t>(int64_t{b1_coef} * h.u1) + static_cast<uint64_t>(int64_t{a1_coef} * h.y1) +
                         static_cast<uint64_t>(int64_t{b2_coef} * h.u2) + static_cast<uint64_t>(int64_t{a2_coef} * h.y2) +
                         static_cast<uint64_t>(int64_t{b0_coef} * u);
    const int32_t y = static_cast<int32_t>(static_cast<int64_t>(acc) >> 30);
    // The older entries must be filled before the newer ones are overwritten.
    h.u2 = h.u1;
    h.u1 = u;
    h.y2 = h.y1;
    h.y1 = y;
    return y >> 12;
}

void surround_3d(int32_t& l, int32_t& r)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    // Only the difference between the channels is filtered, and it is added to one side and taken
    // from the other, so l + r is unchanged. At level 10 a steady l = 1000, r = 0 settles near s =
    // 2000, add = 976, giving about 1976 and -976.
    const int64_t s = (int64_t{l} - r) * 2;
    const int64_t g = (int64_t{fb_t1_3d} * chsa + int64_t{chsb} * (ff_t1_3d + s)) >> 13;
    ff_t1_3d = static_cast<int32_t>(s);
    fb_t1_3d = static_cast<int32_t>(g);
    const int64_t add = (int64_t{fb_t1_3d} * c3DGain) >> 11;
    l = static_cast<int32_t>(l + add);
    r = static_cast<int32_t>(r - add);
}

// One channel of the chorus at sample i of n; writes the line at dlrk.
int32_t chorus_channel(int32_t* line, float start, float end, int i, int n, int32_t own, int32_t other, int32_t x)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    // The delay glides from start to end across the block. The next block starts from this end
    // value, so the delay does not jump at block borders.
    const float m = (start * static_cast<float>(n - i) + end * static_cast<float>(i)) / static_cast<float>(n);
    // Two ring lengths are added so that the position stays positive before the modulo, even with
    // dlrk at 0 and the longest delay.
    const float t = static_cast<float>(dlrk) - m + 2.0f * static_cast<float>(maxdelay);
    const int k = static_cast<int>(t);
    const int j = k % maxdelay;
    // Q14 weight of the older neighbour: a fraction of 0.25 gives f = 12288, so line[j] counts
    // 4096 and the slot before it 12288. A delay of 0 gives f = 16384, which leaves out the slot
    // at dlrk that is not written yet.
    const int f = static_cast<int>((1.0f - (t - static_cast<float>(k))) * 16384.0f);
    const int64_t d =
        (int64_t{line[j]} * (16384 - f) + int64_t{line[(j + maxdelay - 1) % maxdelay]} * f) >> 14;
    const int64_t out = clamp16((int64_t{x} * oCHO_Gain + d * cCHO_Gain) >> 10);
    // Written after the read. lrcross is in Q7, so 0 feeds the line from its own channel and 128
    // from the other one; fb is in Q6, so 45 returns about 0.7 of the delayed signal.
    line[dlrk] = static_cast<int32_t>(((int64_t{own} * (128 - lrcross) + int64_t{other} * lrcross) >> 7) +
                                      ((int64_t{fb} * d) >> 6));
    return static_cast<int32_t>(out);
}

void ReverbProcessmono(int channel, int32_t& a)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    // Eight combs run in parallel on the same inputbuf and add into a, which still holds the
    // scaled-down output of the previous sample. The four all-passes below then run in series on
    // that sum.
    for (int c = 8 * channel; c < 8 * channel + 8; ++c) {
        int32_t* line = dsp.comb_line[c];
        const int64_t v = line[combk[c]];
        // One-pole low-pass inside the comb loop: lohifb weighs the previous output, the rest goes
        // to the fed-back sample, so high frequencies die away sooner. With lohifb 0 this is plain
        // feedback.
        const int64_t y =
            (int64_t{lohifb} * lpcomb[c] + int64_t{8192 - lohifb} * ((int64_t{combfb[c]} * v) >> 13)) >> 13;
        line[combk[c]] = static_cast<int32_t>(inputbuf + y);
        a = static_cast<int32_t>(a + y);
        lpcomb[c] = static_cast<int32_t>(y);
        if (++combk[c] >= comblen[c])
            combk[c] = 0;
    }
    for (int p = 4 * channel; p < 4 * channel + 4; ++p) {
        int32_t* line = dsp.allpass_line[p];
        const int64_t v = line[apk[p]];
        // The all-pass gain is 2867 / 4096, about 0.7; the same factor must be used in both lines
        // to keep the response flat.
        const int64_t x = a + ((int64_t{2867} * v) >> 12);
        line[apk[p]] = static_cast<int32_t>(x);
        a = static_cast<int32_t>(v - ((int64_t{2867} * x) >> 12));
        if (++apk[p] >= aplen[p])
            apk[p] = 0;
    }
}

int32_t mp_enhance(int32_t x)
{
    // Cubic curve 1.25 v - 0.25 v^3 with v relative to full scale: 16384 becomes 19456, while
    // 32767 stays 32767 and -32768 becomes -32767. For 16-bit input the result therefore fits 16
    // bits without a clamp.
    const int64_t v = x;
    return static_cast<int32_t>((40960 * v - ((v * v) >> 15) * ((8193 * v) >> 15)) >> 15);
}

void init_locked()
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    DL2 = DL1 = DR2 = DR1 = 0;
    dsp.bass[0] = dsp.bass[1] = BassHistory{};
    ff_t1_3d = fb_t1_3d = 0;
    // REV_Init and CHO_Init do nothing at level 0; a stage that is off gets its lines cleared by
    // the rebuild when it is enabled again.
    REV_Init();
    CHO_Init();
}

// Rows past the last preset use the last one (also for a negative mode).
unsigned int preset_row(int mode, unsigned int last)
{
    return std::min(static_cast<unsigned int>(mode), last);
}

}  // namespace

const DeepBassTables& deep_bass_tables()
{
    // Computed once, on first use; the language makes the initialisation of a local static
    // thread-safe.
    static const DeepBassTables tables = [] {
        DeepBassTables t{};
        constexpr double kRates[4] = {16000, 22050, 32000, 44100};
        const double scale = std::ldexp(1.0, 30);
        for (int c = 0; c < 4; ++c) {
            for (int level = 1; level <= 10; ++level) {
                // Peaking biquad at 55 Hz, Q 1, level dB, normalised by a0.
                const double a = std::pow(10.0, level / 40.0);
                const double w0 = 2.0 * M_PI * 55.0 / kRates[c];
                const double alpha = std::sin(w0) / 2.0;
                const double a0 = 1.0 + alpha / a;
                // Q30 is the finest scale that fits: b1 and a1 come close to 2 in size, and 2 *
                // 2^30 is just at the edge of int32_t.
                auto q30 = [&](double v) { return static_cast<int32_t>(std::llround(v / a0 * scale)); };
                t.b0[c][level - 1] = q30(1.0 + alpha * a);
                t.b1[c][level - 1] = q30(-2.0 * std::cos(w0));
                t.b2[c][level - 1] = q30(1.0 - alpha * a);
                t.a1[c][level - 1] = q30(2.0 * std::cos(w0));
                t.a2[c][level - 1] = q30(-(1.0 - alpha / a));
            }
        }
        // The device's values for this row, one LSB from the rounded design
        // (-2125316589.495).
        t.b1[0][0] = -2125316590;
        t.a1[0][0] = 2125316590;
        return t;
    }();
    return tables;
}

void REV_CInitFM()
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    // The rate has to be recorded before the preset is applied, because the line lengths and decay
    // factors are worked out from it.
    gSAMPLE_RATE = gFreq;
    Rev_Mode = gRevMode.load(memory_order_relaxed);
    ReverbSetpreset(Rev_Mode);
    REV_Init();
}

void REV_CInit()
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    const int level = gLvlREV.load(memory_order_relaxed);
    if (level == 0) {
        Rev_Mode = 255;
        return;
    }
    // The lines are rebuilt, and so cleared, only for a new mode or rate. A change of level alone
    // just reloads the gains below and keeps the reverb tail.
    if (Rev_Mode != gRevMode.load(memory_order_relaxed) || gSAMPLE_RATE != gFreq)
        REV_CInitFM();
    // Q10 mix: level 10 with a preset volume of 24 gives 240 / 1024 of reverb and 504 / 1024 of
    // the direct signal.
    cREV_Gain = static_cast<int16_t>(level * rev_outvolume);
    oREV_Gain = static_cast<int16_t>(1024 - 52 * level);
}

void REV_Init()
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    if (gLvlREV.load(memory_order_relaxed) == 0)
        return;
    std::fill(std::begin(lpcomb), std::end(lpcomb), 0);
    for (auto& line : dsp.comb_line)
        std::fill(std::begin(line), std::end(line), 0);
    for (auto& line : dsp.allpass_line)
        std::fill(std::begin(line), std::end(line), 0);
    std::fill(std::begin(idelay), std::end(idelay), int16_t{0});
    efxoutl = efxoutr = 0;
}

void ReverbSetpreset(int mode)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    const ReverbPreset& p = kReverbPresets[preset_row(mode, 8)];
    rev_outvolume = static_cast<int8_t>(p.volume);
    // Must be set before ReverbSetroomsize, whose call chain ends in ReverbSettime(Ptime).
    Ptime = static_cast<int8_t>(p.time);
    ReverbSetidelay(p.pre_delay);
    ReverbSetlohidamp(p.damping);
    ReverbSetroomsize(p.room_size);
}

void ReverbSetidelay(int value)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    // The pre-delay is x^2 - 1 milliseconds: a value of 8 gives x = 3.15, 8.92 ms, or 393 samples
    // at 44100 Hz.
    const double x = value * 50.0 / 127.0;
    // 0 gives a negative length: the position then wraps at every sample, a
    // one-sample pre-delay.
    idelaylen = std::min(static_cast<int>(gSAMPLE_RATE * (x * x - 1.0) / 1000.0), kPreDelayLine);
    // For shorter lengths the old position is used once more, which is still inside the line, and
    // then wraps to 0.
    if (idelaylen > 1)
        idelayk = 0;
}

void ReverbSetlohidamp(int value)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    if (value <= 64) {
        lohifb = 0;
        return;
    }
    // Squared for a gentle start, in Q13: 85 gives x = 0.328 and lohifb = 879, about 11 percent of
    // the previous output.
    const double x = (value - 64) / 64.1;
    lohifb = static_cast<int16_t>(x * x * 8192.0);
}

void ReverbSetroomsize(int value)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    double p = 0;
    // 0 and 64 both give a room factor of 1. Above 64 the exponent is doubled: 80 gives 0.5, a
    // factor of 3.16 and rsvol 910, while 25 gives about 0.25.
    if (value != 0) {
        p = (value - 64) / 64.0;
        if (p > 0)
            p *= 2;
    }
    const double room = std::pow(10.0, p);
    rsvol = static_cast<int16_t>(std::sqrt(room) * 512.0);
    ReverbSettype(room);
}

void ReverbSettype(double room)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    const double k = gSAMPLE_RATE / 44100.0;
    for (int i = 0; i < 8; ++i) {
        comblen[i] = line_length(k * room * kCombTuning[i], 10, kCombLine);
        comblen[8 + i] = line_length(k * (room * kCombTuning[i] + kStereoSpread), 10, kCombLine);
    }
    for (int i = 0; i < 4; ++i) {
        aplen[i] = line_length(k * room * kAllpassTuning[i], 10, kAllpassLine);
        aplen[4 + i] = line_length(k * (room * kAllpassTuning[i] + kStereoSpread), 10, kAllpassLine);
    }
    // Positions left from longer lines could lie past the new lengths.
    std::fill(std::begin(combk), std::end(combk), 0);
    std::fill(std::begin(lpcomb), std::end(lpcomb), 0);
    std::fill(std::begin(apk), std::end(apk), 0);
    // Comes last because the feedback factors depend on comblen.
    ReverbSettime(Ptime);
}

void ReverbSettime(int time)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    // Decay time in seconds; time 0 still gives 0.03, so the division below is never by zero.
    const double t = std::pow(60.0, time / 127.0) - 0.97;
    // Each comb gets the gain that brings it down by 60 dB after t seconds, whatever its length.
    // Time 63 is about 6.65 s, so a line of 1116 samples at 44100 Hz gets about -7980, or 0.97 per
    // pass in Q13.
    for (int i = 0; i < 16; ++i)
        combfb[i] = static_cast<int16_t>(-8192.0 * std::exp(std::log(0.001) * comblen[i] / (gSAMPLE_RATE * t)));
}

void CHO_CInitFM()
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    gSAMPLE_RATE = gFreq;
    dsp.chorus_built_rate = gFreq;
    Cho_Mode = gChoMode.load(memory_order_relaxed);
    // A quarter second, at least one entry (the reads take it modulo).
    maxdelay = std::clamp(static_cast<int>(dsp.chorus_built_rate * 0.25), 1, kChorusLine);
    Chorus_setpreset(Cho_Mode);
    // Needs the new maxdelay, since it clears just that many entries.
    CHO_Init();
}

void CHO_CInit()
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    const int level = gLvlCHO.load(memory_order_relaxed);
    if (level == 0) {
        Cho_Mode = 255;
        return;
    }
    if (Cho_Mode != gChoMode.load(memory_order_relaxed) || dsp.chorus_built_rate != gFreq)
        CHO_CInitFM();
    // Q10 mix like the reverb's: level 10 with volume 52 gives 520 of chorus against 584 of direct
    // signal. A negative volume subtracts the chorus.
    cCHO_Gain = level * cho_outvolume;
    oCHO_Gain = 1024 - 44 * level;
}

void CHO_Init()
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    if (gLvlCHO.load(memory_order_relaxed) == 0)
        return;
    ampl1 = ampl2 = ampr1 = ampr2 = 1.0f;
    lfo_xl = lfo_xr = 0.0f;
    std::fill(delaySample_l, delaySample_l + maxdelay, 0);
    std::fill(delaySample_r, delaySample_r + maxdelay, 0);
    // The next block copies these into dl1 and dr1, so its delay glides up from 0.
    dl2 = dr2 = 0.0f;
    dlrk = 0;
}

void Chorus_setpreset(int mode)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    const ChorusPreset& p = kChorusPresets[preset_row(mode, 7)];
    int volume = static_cast<int>(p.volume * 0.8);
    cho_outvolume = static_cast<int8_t>(p.subtract != 0 ? -volume : volume);
    dsp.lfo_frequency = p.lfo_freq;
    PLFOtype = p.lfo_shape;
    lfornd = static_cast<float>(p.lfo_random) / 128.0f;
    // Both times are exponential and in seconds: depth 40 gives about 2.7 ms and delay 85 about
    // 20.3 ms, so the delay swings between roughly 20.3 and 23 ms.
    depth = (std::pow(8.0f, static_cast<float>(p.depth) / 64.0f) - 1.0f) / 1000.0f;
    delay = (std::pow(10.0f, static_cast<float>(p.delay) / 64.0f) - 1.0f) / 1000.0f;
    fb = static_cast<int8_t>(p.feedback - 64);
    lrcross = p.cross;
    EffectLFO_updateparams();
}

void EffectLFO_updateparams()
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    const float f = std::pow(2.0f, static_cast<float>(dsp.lfo_frequency) * 10.0f / 128.0f) - 1.0f;
    // Cycles per sample, so it depends on the rate recorded by CHO_CInitFM. A frequency byte of 50
    // gives about 0.42 Hz.
    lfofreq = std::fabs(f * 0.03f) / static_cast<float>(dsp.chorus_built_rate);
}

float EffectLFO_getlfoshape(float x)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    if (PLFOtype != 1)
        return std::cos(2.0f * static_cast<float>(M_PI) * x);
    // Closed at the lower ends, so that phases 0 and 0.25 give 0 and 1 like
    // their neighbours rather than -4 and -3.
    if (x >= 0.0f && x < 0.25f)
        return 4.0f * x;
    if (x >= 0.25f && x < 0.75f)
        return 2.0f - 4.0f * x;
    // Reaches 0 at phase 1, which can occur because the phase wraps only above 1, and so joins the
    // value at phase 0.
    return 4.0f * x - 4.0f;
}

void EffectLFO_effectlfoout(float* out_left, float* out_right)
{
    KQ_ASSERT_HELD(g_vexaura_mutex);
    // Runs once per block, with incx already set to the block's share of a cycle. The output is
    // moved from -1..1 to 0..1.
    auto step = [](float& x, float& amp1, float& amp2) {
        const float out = (EffectLFO_getlfoshape(x) * (amp1 + (amp2 - amp1) * x) + 1.0f) * 0.5f;
        x += incx;
        if (x > 1.0f) {
            x -= 1.0f;
            // The amplitude moves from amp1 to amp2 over one cycle, so the old target becomes the
            // new start. The next target is drawn between 1 - lfornd and 1; with lfornd 0 it stays
            // at 1.
            amp1 = amp2;
            amp2 = (1.0f - lfornd) +
                   lfornd * static_cast<float>(static_cast<double>(dsp.lfo_random()) / 2147483648.0);
        }
        return out;
    };
    *out_left = step(lfo_xl, ampl1, ampl2);
    *out_right = step(lfo_xr, ampr1, ampr2);
}

}  // namespace vexaura_dsp

using namespace vexaura_dsp;

void Vexaura_SetParams(int clarity, int deep_bass, int surround_3d, int mp_enhance)
{
    // Vexaura_Process16 reads these for each pair, so a 0 stops the stage at once, while new
    // coefficients wait for Vexaura_Control.
    gLvlCLR.store(static_cast<int16_t>(clarity), memory_order_relaxed);
    gLvlDPB.store(static_cast<int16_t>(deep_bass), memory_order_relaxed);
    gLvlS3D.store(static_cast<int16_t>(surround_3d), memory_order_relaxed);
    gLvlMPE.store(static_cast<int16_t>(mp_enhance), memory_order_relaxed);
}

void Vexaura_SetREV5(int level, int mode)
{
    // Level and mode are two separate stores; call Vexaura_Control after both so that it picks up
    // the matching pair.
    gLvlREV.store(static_cast<int16_t>(level), memory_order_relaxed);
    gRevMode.store(mode, memory_order_relaxed);
}

void Vexaura_SetCHO(int level, int mode)
{
    gLvlCHO.store(level, memory_order_relaxed);
    gChoMode.store(mode, memory_order_relaxed);
}

void Vexaura_GetCompensator(int16_t* left, int16_t* right)
{
    *left = gVexauraVolCompensatorLeft.load(memory_order_relaxed);
    *right = gVexauraVolCompensatorRight.load(memory_order_relaxed);
}

void Vexaura_SetCompensator(int16_t left, int16_t right)
{
    gVexauraVolCompensatorLeft.store(left, memory_order_relaxed);
    gVexauraVolCompensatorRight.store(right, memory_order_relaxed);
}

namespace {

int level_sum()
{
    // A plain sum, so levels must not be negative: 3 and -3 would count as nothing active.
    return gLvlMPE.load(memory_order_relaxed) + gLvlCLR.load(memory_order_relaxed) +
           gLvlCHO.load(memory_order_relaxed) + gLvlDPB.load(memory_order_relaxed) +
           gLvlS3D.load(memory_order_relaxed) + gLvlREV.load(memory_order_relaxed);
}

}  // namespace

int Vexaura_IsAnyActivated()
{
    return level_sum() > 0 ? 1 : 0;
}

void Vexaura_MutexInit()
{
    // Statically initialised: usable before this call, and never re-created
    // under a thread that may hold it.
}

void Vexaura_Control(unsigned int rate, int reset, int force)
{
    kq_pthread_guard lock(g_vexaura_mutex);
    // Rate 0 (no stream yet) keeps the rate as well as its class: reverb and
    // chorus built for 0 Hz would have no chorus line to read.
    const uint16_t freq = static_cast<uint16_t>(rate);
    if (freq != 0)
        gFreq = freq;
    const int16_t cls = static_cast<int16_t>(freq != 0 ? rate_class(freq) : gSampleRate);
    // Going from 44100 to 48000 stays in class 3, so without force nothing is reloaded. gFreq has
    // already moved, and the next reload sees the difference.
    const bool changed = cls != gSampleRate;
    gSampleRate = cls;
    if (reset)
        init_locked();
    if (!force && !changed)
        return;
    // Level 0 skips its stage, so its coefficients are left as they are.
    const int bass_level = gLvlDPB.load(memory_order_relaxed);
    // The level is used as an index less one, so values outside 1 to 10 must not reach the tables.
    if (bass_level >= 1 && bass_level <= 10) {
        const DeepBassTables& t = deep_bass_tables();
        b0_coef = t.b0[cls][bass_level - 1];
        b1_coef = t.b1[cls][bass_level - 1];
        b2_coef = t.b2[cls][bass_level - 1];
        a1_coef = t.a1[cls][bass_level - 1];
        a2_coef = t.a2[cls][bass_level - 1];
    }
    const int clarity_level = gLvlCLR.load(memory_order_relaxed);
    if (clarity_level >= 1 && clarity_level <= 10) {
        cP_COEF = PROCESS_COEF[clarity_level - 1];
        cC_COEF = CONTOUR_COEF[clarity_level - 1];
    }
    cCLR_F_S = CLR_FREQ_S[cls];
    cCLR_F_I = CLR_FREQ_I[cls];
    c3DGain = static_cast<int16_t>(100 * gLvlS3D.load(memory_order_relaxed));
    chsb = hsb0_coef[cls];
    chsa = hsa1_coef[cls];
    // The reverb must come first: CHO_CInitFM also writes gSAMPLE_RATE, and would otherwise hide a
    // new rate from the check in REV_CInit.
    REV_CInit();
    CHO_CInit();
}

void Vexaura_Init()
{
    kq_pthread_guard lock(g_vexaura_mutex);
    init_locked();
}

void Vexaura_Process16(int16_t* left, int16_t* right, int16_t count)
{
    // With nothing active the samples pass unchanged, without the compensator shift either.
    if (level_sum() == 0)
        return;
    const int n = count;
    if (n <= 0)
        return;
    {
        // Under the lock too: a rebuild on the scenario thread resets what
        // this block set-up reads.
        kq_pthread_guard lock(g_vexaura_mutex);
        if (Cho_Mode != 255) {
            dl1 = dl2;
            dr1 = dr2;
            // At most half a cycle per block, because the phase step takes off 1 only once when it
            // wraps.
            incx = std::min(static_cast<float>(n) * lfofreq, 0.5f);
            EffectLFO_effectlfoout(&lfol, &lfor);
            const float rate = static_cast<float>(dsp.chorus_built_rate);
            dl2 = (depth * lfol + delay) * rate;
            dr2 = (depth * lfor + delay) * rate;
            // Keeps the delay shorter than the ring; otherwise the read would come round to newer
            // samples.
            if (dl2 + 0.5f >= static_cast<float>(maxdelay))
                dl2 = static_cast<float>(maxdelay - 1);
            if (dr2 + 0.5f >= static_cast<float>(maxdelay))
                dr2 = static_cast<float>(maxdelay - 1);
        }
    }
    for (int i = 0; i < n; ++i) {
        // Taken for each pair, so Vexaura_Control waits for one pair at most and cannot change
        // coefficients in the middle of a pair.
        kq_pthread_guard lock(g_vexaura_mutex);
        int32_t l = left[i];
        int32_t r = right[i];
        if (gLvlCLR.load(memory_order_relaxed) > 0) {
            l = clarity(l, DL2, DL1);
            r = clarity(r, DR2, DR1);
        }
        if (gLvlDPB.load(memory_order_relaxed) > 0) {
            l = deep_bass(l, dsp.bass[0]);
            r = deep_bass(r, dsp.bass[1]);
        }
        if (gLvlS3D.load(memory_order_relaxed) > 0)
            surround_3d(l, r);
        // Shifted before the clamp: a boosted 40000 with a shift of 1 becomes 20000, where
        // clamping first would have flattened it to 32767.
        l = static_cast<int32_t>(clamp16(l >> gVexauraVolCompensatorLeft.load(memory_order_relaxed)));
        r = static_cast<int32_t>(clamp16(r >> gVexauraVolCompensatorRight.load(memory_order_relaxed)));
        if (Cho_Mode != 255) {
            // Moved on once per pair, before both channel calls, so that left and right use the
            // same slot.
            if (++dlrk >= maxdelay)
                dlrk = 0;
            // Both results are computed before l and r are replaced; the right line would
            // otherwise be fed from a left sample that already has chorus.
            const int32_t new_l = chorus_channel(delaySample_l, dl1, dl2, i, n, l, r, l);
            const int32_t new_r = chorus_channel(delaySample_r, dr1, dr2, i, n, r, l, r);
            l = new_l;
            r = new_r;
        }
        if (Rev_Mode != 255) {
            // The old entry is read before the slot is overwritten below, which gives a delay of
            // idelaylen samples.
            inputbuf = idelay[idelayk];
            const int at = idelayk;
            if (++idelayk >= idelaylen)
                idelayk = 0;
            // A quarter of the sum, half the average of the two channels: at most 16383, so it
            // fits the 16-bit line.
            idelay[at] = static_cast<int16_t>((l + r) >> 2);
            ReverbProcessmono(0, efxoutl);
            ReverbProcessmono(1, efxoutr);
            l = static_cast<int32_t>(clamp16((int64_t{cREV_Gain} * efxoutl + int64_t{l} * oREV_Gain) >> 10));
            r = static_cast<int32_t>(clamp16((int64_t{cREV_Gain} * efxoutr + int64_t{r} * oREV_Gain) >> 10));
            // Scaled down only after the mix above has used the full output; what remains is the
            // starting value of the next sample's comb sum.
            efxoutl = static_cast<int32_t>((int64_t{efxoutl} * rsvol) >> 13);
            efxoutr = static_cast<int32_t>((int64_t{efxoutr} * rsvol) >> 13);
        }
        if (gLvlMPE.load(memory_order_relaxed) != 0) {
            l = mp_enhance(l);
            r = mp_enhance(r);
        }
        // The casts lose nothing, as l and r were clamped to 16 bits above and mp_enhance keeps
        // that range.
        left[i] = static_cast<int16_t>(l);
        right[i] = static_cast<int16_t>(r);
    }
}
