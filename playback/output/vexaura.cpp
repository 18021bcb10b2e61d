// Sound-effect control: the preset's levels go to the effect DSP, its bands
// to the equaliser instance; the effect rate, the low-pass filter ahead of it
// and the analog/digital volume trade are chosen here.
#include "playback/output/vexaura.h"

#include "platform/eq/equalizer.h"
#include "playback/output/alsa_output.h"
#include "playback/output/vexaura_dsp.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"

#include <cstdio>
#include <cstring>

// Steps now held by the equaliser on each channel; the DSP keeps its own count. One step pairs
// with 60 units of returned volume in vexaura_AdjustVolume.
std::atomic<int16_t> gEQVolCompensatorLeft{0};
std::atomic<int16_t> gEQVolCompensatorRight{0};
// The low-pass filter's mode, coefficients and history (below): a rate
// change on the scenario or output thread against the output's samples.
pthread_mutex_t g_vexaura_LPF_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int kBands = 10;

EQBandInst iEQBandInst;

// Written only by vexaura_set_hooks, before the music module starts.
vexaura_hooks hooks{};

// The stream/effect rate factor and the equaliser's rate index.
std::atomic<int> EQFrequencyDividend{1};
std::atomic<int> EQ_FreqVal{7};
std::atomic<int> ulSampleRate_Previous{44100};
std::atomic<int> compen_change{0};

// Levels last passed to the DSP: the volume trade's DSP class.
std::atomic<int> applied_clarity{0};
std::atomic<int> applied_deep_bass{0};
std::atomic<int> applied_surround{0};

// Second-order Butterworth low-pass at 20 kHz per stream rate, Q15.
const int ACoef_88200[3] = {8237, 16474, 8237};
const int BCoef_88200[3] = {32768, -5611, 5792};
const int ACoef_96000[3] = {7215, 14431, 7215};
const int BCoef_96000[3] = {32768, -10078, 6172};
const int ACoef_176400[3] = {2725, 5450, 2725};
const int BCoef_176400[3] = {32768, -33920, 12052};
const int ACoef_192000[3] = {2367, 4734, 2367};
const int BCoef_192000[3] = {32768, -36347, 13047};

// Under g_vexaura_LPF_mutex.
int FreqMode = -1;
const int* ACoef = ACoef_88200;
const int* BCoef = BCoef_88200;
int xl[3], yl[3], xr[3], yr[3];

// Chooses by ranges, so rates without a table of their own get one too: 176400 and 352800 give 2,
// 192000 and 384000 give 3. The test for 3 must come first, since 192000 would also pass the next
// one. -1 means no filter, for 64000 and below.
int lpf_mode_for(unsigned int r)
{
    if (r >= 380001 || (r >= 190001 && r <= 199999))
        return 3;
    if (r >= 136201)
        return 2;
    if (r > 92000)
        return 1;
    if (r < 64001)
        return -1;
    return 0;
}

// Swaps the coefficients and clears the history under one lock, so a sample is not filtered with
// one rate's coefficients and another's history. Mode -1 leaves the old tables in place, and
// vexaura_LPFOut does not use them then.
void select_lpf(unsigned int rate)
{
    static const int* const a_sets[4] = {ACoef_88200, ACoef_96000, ACoef_176400, ACoef_192000};
    static const int* const b_sets[4] = {BCoef_88200, BCoef_96000, BCoef_176400, BCoef_192000};
    int mode = lpf_mode_for(rate);
    kq_pthread_lock(&g_vexaura_LPF_mutex);
    FreqMode = mode;
    if (mode >= 0) {
        ACoef = a_sets[mode];
        BCoef = b_sets[mode];
    }
    std::memset(xl, 0, sizeof xl);
    std::memset(yl, 0, sizeof yl);
    std::memset(xr, 0, sizeof xr);
    std::memset(yr, 0, sizeof yr);
    kq_pthread_unlock(&g_vexaura_LPF_mutex);
}

// The inputs shift before the sum and the outputs after it, so in the sum y[0] and y[1] are the
// results one and two samples back. The return value is clipped to 16 bits but y[0] is not, so
// clipping does not feed back into the recursion.
int16_t lpf_one(int16_t in, int* x, int* y)
{
    KQ_ASSERT_HELD(g_vexaura_LPF_mutex);
    x[2] = x[1];
    x[1] = x[0];
    x[0] = in;
    // 64-bit: five Q15 products of full-scale samples pass the int range.
    int64_t acc = int64_t{ACoef[0]} * x[0] + int64_t{ACoef[1]} * x[1] + int64_t{ACoef[2]} * x[2] -
                  int64_t{BCoef[1]} * y[0] - int64_t{BCoef[2]} * y[1];
    y[2] = y[1];
    y[1] = y[0];
    y[0] = static_cast<int>(acc >> 15);
    if (y[0] > 32767)
        return 32767;
    if (y[0] < -32768)
        return -32768;
    return static_cast<int16_t>(y[0]);
}

// Finds the smallest divisor from 2 up that brings the rate to 48000 or less: 88200 gives 2, and
// 176400 passes 88200 and 58800 before 4 gives 44100. Rates up to 64000 stay undivided.
int dividend_for(unsigned int r)
{
    if (r <= 64000)
        return 1;
    int d = 2;
    while (r / static_cast<unsigned int>(d) > 48000)
        ++d;
    return d;
}

// Takes the rate after division, so 192000 / 4 arrives as 48000 and gives 8. Rates not listed,
// 44100 among them, give 7.
int rate_index_for(unsigned int rate)
{
    switch (rate) {
    case 8000: return 0;
    case 11025: return 1;
    case 12000: return 2;
    case 16000: return 3;
    case 22050: return 4;
    case 24000: return 5;
    case 32000: return 6;
    case 48000:
    case 64000: return 8;
    default: return 7;
    }
}

// The three stored levels are what vexaura_AdjustVolume reads, so this runs before the volume is
// applied again.
void apply_dsp_levels(const VexPreset& p)
{
    applied_clarity.store(p.clarity);
    applied_deep_bass.store(p.deep_bass);
    applied_surround.store(p.surround_3d);
    Vexaura_SetParams(p.clarity, p.deep_bass, p.surround_3d, p.mp_enhance);
    Vexaura_SetREV5(p.reverb, p.reverb_mode);
    Vexaura_SetCHO(p.chorus, p.chorus_mode);
}

unsigned int effect_rate(int r)
{
    return static_cast<unsigned int>(r) / static_cast<unsigned int>(EQFrequencyDividend.load());
}

// A new preset changes the trade: the headphone volume is applied again.
void reapply_volume()
{
    KQ_UPCALL(hooks, SCN_TIMER_disable_timer, SCN_TIMER_VOLUME_RESET);
    KQ_UPCALL(hooks, SCN_CODEC_set_headphone_volume, setting_GetEtcHeadsetVolumeLevel());
    if (KQ_UPCALL(hooks, SCN_MUSIC_is_music_state_play))
        KQ_UPCALL(hooks, SCN_TIMER_reset_timer, SCN_TIMER_VOLUME_RESET);
}

}  // namespace

void vexaura_set_hooks(const vexaura_hooks& h)
{
    hooks = h;
}

void vexaura_ThreadsInit()
{
    Vexaura_MutexInit();
    // g_vexaura_LPF_mutex is statically initialised: usable before this runs.
}

int vexaura_DeInitVexaura(int value) { return value; }

// The equaliser's bands and the DSP levels are in place before reapply_volume, because the volume
// trade depends on both. The coefficients use the rate index left by the last
// vexaura_ResetVexaura.
void vexaura_InitVexaura()
{
    soc_audio_eq_init();
    int rate = KQ_GAPLESS_GET_CURRENT_PLAYING_SAMPLINGRATE();
    select_lpf(static_cast<unsigned int>(rate));
    VexPreset preset{};
    setting_GetVexPreset(&preset, setting_GetVexauraIndex());
    ulSampleRate_Previous.store(rate);
    apply_dsp_levels(preset);
    Vexaura_Control(effect_rate(rate), 0, 1);
    reapply_volume();
    soc_audio_eq_gencoeff(EQ_FreqVal.load());
}

int vexaura_ChangeVexaura(int preset_index, int apply_dsp, int apply_eq)
{
    int rate = KQ_GAPLESS_GET_CURRENT_PLAYING_SAMPLINGRATE();
    VexPreset preset{};
    setting_GetVexPreset(&preset, preset_index);
    if (apply_eq) {
        // The band values come from the current settings, not from preset_index, which supplies
        // the DSP levels.
        vexaura_SetEQBandValue();
        soc_audio_eq_gencoeff(EQ_FreqVal.load());
    }
    if (apply_dsp) {
        ulSampleRate_Previous.store(rate);
        apply_dsp_levels(preset);
        Vexaura_Control(effect_rate(rate), 0, 1);
    }
    reapply_volume();
    return 0;
}

// For 96000 the divisor is 2, so the equaliser gets index 8 and the DSP 48000. Band values and
// index are set before the coefficients are generated from them. A repeated rate returns early and
// keeps the filter history unless force is set.
void vexaura_ResetVexaura(unsigned int sample_rate, int force)
{
    if (force == 0 && sample_rate == static_cast<unsigned int>(ulSampleRate_Previous.load()))
        return;
    ulSampleRate_Previous.store(static_cast<int>(sample_rate));
    select_lpf(sample_rate);
    int d = dividend_for(sample_rate);
    EQFrequencyDividend.store(d);
    EQ_FreqVal.store(rate_index_for(sample_rate / static_cast<unsigned int>(d)));
    vexaura_SetEQBandValue();
    soc_audio_eq_gencoeff(EQ_FreqVal.load());
    Vexaura_Control(sample_rate / static_cast<unsigned int>(d), 1, 0);
}

void vexaura_ClearVexauraData(void)
{
    soc_audio_eq_buffinit();
    select_lpf(static_cast<unsigned int>(KQ_GAPLESS_GET_CURRENT_PLAYING_SAMPLINGRATE()));
    Vexaura_Init();
}

void vexaura_SetEQBandValue()
{
    for (int band = 0; band < kBands; ++band) {
        EQBandRecord& b = iEQBandInst.band[band];
        b.centre_hz = setting_GetVexEQCFValue(band, setting_GetVexauraEQBF(band));
        b.width_code = setting_GetVexEQBWValue(band, setting_GetVexauraEQBW(band));
        b.enabled = 1;
        // A stored level of 12 is flat; 15 gives +3 dB. New values need soc_audio_eq_gencoeff
        // afterwards.
        b.gain_db = setting_GetVexauraEQBG(band) - 12;
    }
}

int vexaura_GetEQFrequencyDividend() { return EQFrequencyDividend.load(); }

int vexaura_IsEQNormal()
{
    for (const EQBandRecord& b : iEQBandInst.band) {
        if (b.gain_db != 0)
            return 0;
    }
    return 1;
}

void vexaura_LPFOut(int16_t* left, int16_t* right)
{
    // Both channels are filtered under one lock, so a rate change cannot fall between left and
    // right.
    kq_pthread_lock(&g_vexaura_LPF_mutex);
    if (FreqMode >= 0) {
        *left = lpf_one(*left, xl, yl);
        *right = lpf_one(*right, xr, yr);
    }
    kq_pthread_unlock(&g_vexaura_LPF_mutex);
}

// e is the number of steps the equaliser wants, d the DSP's, and n how many fit below the maximum
// at 60 units each. With e = 2, d = 2 and 200 units left, room is 3: the equaliser keeps 2, the
// DSP gets 1 and the result is v + 180.
int vexaura_AdjustVolume(int channel, int volume, int max_volume)
{
    int16_t v = static_cast<int16_t>(volume);
    int16_t max = static_cast<int16_t>(max_volume);
    std::atomic<int16_t>& eq_shift = channel == 0 ? gEQVolCompensatorLeft : gEQVolCompensatorRight;
    if (v >= max) {
        // At full volume there is no room to trade, so both channels give up their steps,
        // whichever one was asked for.
        gEQVolCompensatorLeft.store(0);
        gEQVolCompensatorRight.store(0);
        Vexaura_SetCompensator(0, 0);
        return max;
    }
    int e = 0;
    for (const EQBandRecord& b : iEQBandInst.band) {
        if (b.gain_db > 6) {
            e = 2;
            break;
        }
        if (b.gain_db > 0)
            e = 1;
    }
    int d = 0;
    if (applied_deep_bass.load() != 0)
        d = 2;
    else if (applied_clarity.load() != 0 || applied_surround.load() != 0)
        d = 1;
    const int t = e + d;
    const int16_t room = static_cast<int16_t>((max - v) / 60);
    const int n = room < t ? room : t;
    int new_eq, new_dsp;
    if (n == t) {
        new_eq = e;
        new_dsp = d;
    } else if (n == t - 1) {
        new_eq = d > 0 ? e : e - 1;
        new_dsp = d > 0 ? d - 1 : 0;
    } else {
        // Here n is at most t - 2 and d is at most 2, so n does not exceed e and the equaliser
        // alone can take it.
        new_eq = n;
        new_dsp = 0;
    }
    int16_t dsp_left, dsp_right;
    // Read before writing: the other channel's value has to be handed back unchanged, and the old
    // total is needed for compen_change.
    Vexaura_GetCompensator(&dsp_left, &dsp_right);
    const int previous = eq_shift.load() + (channel == 0 ? dsp_left : dsp_right);
    eq_shift.store(static_cast<int16_t>(new_eq));
    if (channel == 0)
        Vexaura_SetCompensator(static_cast<int16_t>(new_dsp), dsp_right);
    else
        Vexaura_SetCompensator(dsp_left, static_cast<int16_t>(new_dsp));
    if (KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() != 0) {
        compen_change.store(0);
        return v;
    }
    compen_change.store(new_eq + new_dsp - previous);
    return static_cast<int16_t>(v + 60 * n);
}

int vexaura_CheckCompenChange() { return compen_change.load(); }

int soc_audio_eq_init()
{
    // The record is cleared and its bands filled before the spec call, and the buffers come last.
    // A failed status is printed and returned, with EQBuffInit_int still called.
    std::memset(&iEQBandInst, 0, sizeof iEQBandInst);
    vexaura_SetEQBandValue();
    int status = EQSpecInit_int(&iEQBandInst, kBands, 0, 0);
    if (status < 0)
        std::printf("%s - EQSpecInit_int ERROR (0x%x)\n", "soc_audio_eq_init", static_cast<unsigned int>(status));
    EQBuffInit_int(&iEQBandInst);
    return status;
}

int soc_audio_eq_gencoeff(int rate_index) { return EQGenCoeff_int(&iEQBandInst, rate_index); }

int soc_audio_eq_buffinit() { return EQBuffInit_int(&iEQBandInst); }

int soc_audio_eq_filtering(int16_t* samples, int count, int channel)
{
    return EQfiltering_int(&iEQBandInst, samples, count, channel);
}
