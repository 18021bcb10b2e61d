#include "common_api/cdk/src/container/audio/dsdpcm_converter.h"
#include "common_api/cdk/src/container/audio/sacd_dsdpcm_converter.h"

#include "system/settings/setting.h"
#include "system/base/thread_sched.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstdio>
#include <cstring>

std::atomic<int> dsdpcm_run_flag{0};

// The taps not fixed below were fitted once by weighted least squares with
// the sum as an equality constraint, then rounded, the rounding remainder
// taken up by the innermost free tap (first stages) or the tap at distance 7
// (half-band stage). Targets: flat (the full sum) from 0 to 20 kHz; zero in
// every band that folds into 0..20 kHz at the stage's output rate, that is
// m x output rate +- 20 kHz. The first stages were fitted at 2822400 Hz
// (outputs 352800 and 176400 Hz). The half-band stage keeps its even taps at 0
// and the centre at 2^29, so its stop band mirrors its pass band; it was
// fitted flat over 0..80 kHz at 352800 Hz. Results: pass band ripple below
// 1e-5 dB in all three; folding bands at most -153 dB (80 taps), -122 dB
// (160 taps), -114 dB (151 taps); no gain above 0 dB anywhere.
const int32_t DSDFIR1_8_COEFS[80] = {
    -142, -651, -1997, -4882, -10198, -18819, -31226, -46942, -63892, -77830, -82099, -67999, 1605,
    78065, 195361, 348314, 522013, 687701, 805043, 824764, 505512, 191817, -339521, -1069851,
    -1940497, -2841615, -3620441, -4089999, -3480453, -2742277, -1145264, 1365271, 4751133, 8863044,
    13450191, 18176796, 21699353, 25495017, 28244501, 29689094, 29689094, 28244501, 25495017,
    21699353, 18176796, 13450191, 8863044, 4751133, 1365271, -1145264, -2742277, -3480453, -4089999,
    -3620441, -2841615, -1940497, -1069851, -339521, 191817, 505512, 824764, 805043, 687701, 522013,
    348314, 195361, 78065, 1605, -67999, -82099, -77830, -63892, -46942, -31226, -18819, -10198,
    -4882, -1997, -651, -142,
};
const int32_t DSDFIR1_16_COEFS[160] = {
    -42, -102, -220, -420, -739, -1220, -1914, -2878, -4171, -5851, -7967, -10555, 19063, 15162,
    10100, 5524, 1155, -3204, -6245, -9101, -41545, -41446, -38865, -33158, -23931, -10239, 8248,
    31674, -169726, -133779, -88106, -44704, -469, 44666, 82220, 120683, 373605, 397158, 407244,
    400544, 375113, 325650, 250682, 149476, 754593, 591640, 386944, 180106, -39637, -269027,
    -480354, -699720, -1617839, -1793496, -1924527, -1998324, -2005173, -1925893, -1751896,
    -1475560, -2473015, -1956257, -1290481, -546613, 302141, 1249736, 2247899, 3349153, 5879537,
    7076931, 8279397, 9462952, 10606273, 11672244, 12640252, 13489190, 15885745, 16417191, 16736730,
    16919792, 16919792, 16736730, 16417191, 15885745, 13489190, 12640252, 11672244, 10606273,
    9462952, 8279397, 7076931, 5879537, 3349153, 2247899, 1249736, 302141, -546613, -1290481,
    -1956257, -2473015, -1475560, -1751896, -1925893, -2005173, -1998324, -1924527, -1793496,
    -1617839, -699720, -480354, -269027, -39637, 180106, 386944, 591640, 754593, 149476, 250682,
    325650, 375113, 400544, 407244, 397158, 373605, 120683, 82220, 44666, -469, -44704, -88106,
    -133779, -169726, 31674, 8248, -10239, -23931, -33158, -38865, -41446, -41545, -9101, -6245,
    -3204, 1155, 5524, 10100, 15162, 19063, -10555, -7967, -5851, -4171, -2878, -1914, -1220, -739,
    -420, -220, -102, -42,
};
const int32_t PCMFIR2_2_COEFS[27] = {
    174573, 0, -1251643, 0, 5077765, 0, -15229958, 0, 38375043, 0, -92891284, 0, 334182845, 536870912,
    334182845, 0, -92891284, 0, 38375043, 0, -15229958, 0, 5077765, 0, -1251643, 0, 174573,
};
const int32_t PCMFIR3_2_COEFS[151] = {
    -2706, 0, 5172, 0, -9978, 0, 17556, 0, -28983, 0, 45608, 0, -69090, 0, 101438, 0, -145048, 0,
    202743, 0, -277805, 0, 374014, 0, -495677, 0, 647675, 0, -835488, 0, 1065259, 0, -1343843, 0,
    1678900, 0, -2079012, 0, 2553857, 0, -3114454, 0, 3773538, 0, -4546090, 0, 5450138, 0, -6507942,
    0, 7747798, 0, -9206823, 0, 10935389, 0, -13004382, 0, 15517654, 0, -18634441, 0, 22612525, 0,
    -27898458, 0, 35338097, 0, -46747962, 0, 66857732, 0, -113022445, 0, 341479961, 536870912,
    341479961, 0, -113022445, 0, 66857732, 0, -46747962, 0, 35338097, 0, -27898458, 0, 22612525, 0,
    -18634441, 0, 15517654, 0, -13004382, 0, 10935389, 0, -9206823, 0, 7747798, 0, -6507942, 0,
    5450138, 0, -4546090, 0, 3773538, 0, -3114454, 0, 2553857, 0, -2079012, 0, 1678900, 0, -1343843,
    0, 1065259, 0, -835488, 0, 647675, 0, -495677, 0, 374014, 0, -277805, 0, 202743, 0, -145048, 0,
    101438, 0, -69090, 0, 45608, 0, -28983, 0, 17556, 0, -9978, 0, 5172, 0, -2706,
};

const DsdPcmConvMode dsdpcm_modes[16] = {
    {.mode = 0, .dsd_rate = 2822400, .pcm_rate = 44100, .fir_taps = 160, .dsd_bits = 16, .stage_count = 2, .stages = {0, 4}, .right_on_worker = true, .sign = -1},
    {.mode = 1, .dsd_rate = 2822400, .pcm_rate = 88200, .fir_taps = 80, .dsd_bits = 8, .stage_count = 2, .stages = {0, 4}, .right_on_worker = true, .sign = -1},
    {.mode = 2, .dsd_rate = 2822400, .pcm_rate = 176400, .fir_taps = 80, .dsd_bits = 8, .stage_count = 1, .stages = {4}, .right_on_worker = true, .sign = 1},
    {.mode = 3, .dsd_rate = 2822400, .pcm_rate = 352800, .fir_taps = 80, .dsd_bits = 8, .stage_count = 0, .stages = {}, .right_on_worker = false, .sign = -1},
    {.mode = 4, .dsd_rate = 5644800, .pcm_rate = 44100, .fir_taps = 160, .dsd_bits = 16, .stage_count = 3, .stages = {0, 1, 4}, .right_on_worker = true, .sign = 1},
    {.mode = 5, .dsd_rate = 5644800, .pcm_rate = 88200, .fir_taps = 160, .dsd_bits = 16, .stage_count = 2, .stages = {0, 4}, .right_on_worker = true, .sign = -1},
    {.mode = 6, .dsd_rate = 5644800, .pcm_rate = 176400, .fir_taps = 160, .dsd_bits = 16, .stage_count = 1, .stages = {4}, .right_on_worker = true, .sign = 1},
    {.mode = 7, .dsd_rate = 5644800, .pcm_rate = 352800, .fir_taps = 160, .dsd_bits = 16, .stage_count = 0, .stages = {}, .right_on_worker = false, .sign = -1},
    {.mode = 8, .dsd_rate = 11289600, .pcm_rate = 44100, .fir_taps = 160, .dsd_bits = 16, .stage_count = 4, .stages = {0, 1, 2, 4}, .right_on_worker = true, .sign = -1},
    {.mode = 9, .dsd_rate = 11289600, .pcm_rate = 88200, .fir_taps = 160, .dsd_bits = 16, .stage_count = 3, .stages = {0, 1, 4}, .right_on_worker = false, .sign = -1},
    {.mode = 10, .dsd_rate = 11289600, .pcm_rate = 176400, .fir_taps = 160, .dsd_bits = 16, .stage_count = 2, .stages = {0, 4}, .right_on_worker = false, .sign = -1},
    {.mode = 11, .dsd_rate = 11289600, .pcm_rate = 352800, .fir_taps = 160, .dsd_bits = 16, .stage_count = 1, .stages = {4}, .right_on_worker = false, .sign = -1},
    {.mode = 12, .dsd_rate = 22579200, .pcm_rate = 44100, .fir_taps = 160, .dsd_bits = 16, .stage_count = 5, .stages = {0, 1, 2, 3, 4}, .right_on_worker = false, .sign = -1},
    {.mode = 13, .dsd_rate = 22579200, .pcm_rate = 88200, .fir_taps = 160, .dsd_bits = 16, .stage_count = 4, .stages = {0, 1, 2, 4}, .right_on_worker = false, .sign = -1},
    {.mode = 14, .dsd_rate = 22579200, .pcm_rate = 176400, .fir_taps = 160, .dsd_bits = 16, .stage_count = 3, .stages = {0, 1, 4}, .right_on_worker = false, .sign = -1},
    {.mode = 15, .dsd_rate = 22579200, .pcm_rate = 352800, .fir_taps = 160, .dsd_bits = 16, .stage_count = 2, .stages = {0, 4}, .right_on_worker = false, .sign = -1},
};

const int gain_table[3] = {8, 15, 31};

namespace {

constexpr int kTempWords = 56448;
constexpr int kMaxChannels = 6;

// ---- First stage -------------------------------------------------------------
int32_t dsd_fir1_8_ctables[10][256];
int32_t dsd_fir1_16_ctables[20][256];
bool preinitialized = false;

struct DsdFirStage {
    const int32_t (*dsd_fir_ctables)[256];
    int dsd_fir_length;   // tables G
    int dsd_fir_order;
    int dsd_decimation;   // bytes per channel per output
    int dsd_channels;
    uint8_t* dsd_fir1_buffer;
    int dsd_fir_index;
};
uint8_t dsd_fir1_history[240];
DsdFirStage dsd_stage;

void dsd_init(const int32_t (*tables)[256], int taps, int channels, int dsd_bits, uint8_t* history)
{
    dsd_stage.dsd_fir_ctables = tables;
    dsd_stage.dsd_fir_length = (taps + 7) / 8;
    dsd_stage.dsd_fir_order = taps - 1;
    dsd_stage.dsd_decimation = dsd_bits / 8;
    dsd_stage.dsd_channels = channels;
    dsd_stage.dsd_fir1_buffer = history;
    dsd_stage.dsd_fir_index = 0;
    // The idle pattern: the filter starts from silence, not from a full-scale step.
    std::memset(history, 0x96, sizeof dsd_fir1_history);
}

// Stereo; `bytes` is whole output pairs.
int dsd_run(const uint8_t* in, int32_t* out, int bytes)
{
    DsdFirStage& s = dsd_stage;
    const int G = s.dsd_fir_length;
    const int b = s.dsd_decimation;
    int pairs = bytes / (2 * b);
    uint8_t* h = s.dsd_fir1_buffer;
    for (int p = 0; p < pairs; ++p) {
        for (int j = 0; j < b; ++j) {
            uint8_t l = *in++;
            uint8_t r = *in++;
            int i = s.dsd_fir_index;
            h[2 * i] = l;
            h[2 * (i + G)] = l;
            h[2 * i + 1] = r;
            h[2 * (i + G) + 1] = r;
            s.dsd_fir_index = i + 1 == G ? 0 : i + 1;
        }
        const uint8_t* w = h + 2 * s.dsd_fir_index;
        int32_t left = 0, right = 0;
        for (int k = 0; k < G; ++k) {
            left += s.dsd_fir_ctables[G - 1 - k][w[2 * k]];
            right += s.dsd_fir_ctables[G - 1 - k][w[2 * k + 1]];
        }
        out[2 * p] = left;
        out[2 * p + 1] = right;
    }
    return pairs * 2;
}

float dsd_get_delay() { return static_cast<float>(dsd_stage.dsd_fir_order * 0.5 * 0.125 / dsd_stage.dsd_decimation); }
[[maybe_unused]] int dsd_get_decimation() { return dsd_stage.dsd_decimation; }

void build_ctables(const int32_t* h, int taps, int32_t (*tables)[256])
{
    int groups = (taps + 7) / 8;
    for (int g = 0; g < groups; ++g)
        for (int v = 0; v < 256; ++v) {
            int32_t sum = 0;
            for (int k = 0; k < 8 && 8 * g + k < taps; ++k)
                sum += (v >> k) & 1 ? h[8 * g + k] : -h[8 * g + k];
            tables[g][v] = sum;
        }
}

// ---- Decimate-by-2 stages --------------------------------------------------------
struct PcmFirRow {
    const int32_t* pcm_fir_coefs;
    int pcm_fir_length;
    int pcm_fir_order;
    int pcm_decimation;
    int pcm_channels;
    int32_t* pcm_fir_buffer;
    int pcm_fir_index;
    int pcm_fir_index_l;
    int pcm_fir_index_r;
    int32_t pcm_offset;
    int pcm_scale;
    // The symmetric taps folded: the non-zero taps of the first half, each
    // meeting a pair of history words, and the centre tap of an odd length.
    int folded_count;
    int32_t folded_coef[80];
    int folded_index[80];
    int32_t centre;
};
int32_t pcm_fir2a_buffer[324];
int32_t pcm_fir2b_buffer[324];
int32_t pcm_fir2c_buffer[324];
int32_t pcm_fir2d_buffer[324];
int32_t pcm_fir3_buffer[1812];
int32_t* const row_buffers[5] = {pcm_fir2a_buffer, pcm_fir2b_buffer, pcm_fir2c_buffer, pcm_fir2d_buffer, pcm_fir3_buffer};
PcmFirRow pcm_rows[5];

int32_t pcm_temp1[kTempWords];
int32_t pcm_temp2[kTempWords];
int32_t pcm_temp3[kTempWords];
int32_t pcm_temp4[kTempWords];
int32_t pcm_temp5[kTempWords];
int32_t* const pcm_temps[5] = {pcm_temp1, pcm_temp2, pcm_temp3, pcm_temp4, pcm_temp5};

void pcm_init(const int32_t* coefs, int taps, int channels, int decimation, int32_t* history, int row)
{
    PcmFirRow& r = pcm_rows[row];
    r.pcm_fir_coefs = coefs;
    r.pcm_fir_length = taps;
    r.pcm_fir_order = taps - 1;
    r.pcm_decimation = decimation;
    r.pcm_channels = channels;
    r.pcm_fir_buffer = history;
    r.pcm_fir_index = 0;
    r.pcm_fir_index_l = 0;
    r.pcm_fir_index_r = 0;
    r.pcm_offset = 2147483647;
    r.pcm_scale = 31;
    r.folded_count = 0;
    for (int k = 0; k < taps / 2; ++k)
        if (coefs[k] != 0) {
            r.folded_coef[r.folded_count] = coefs[k];
            r.folded_index[r.folded_count] = k;
            ++r.folded_count;
        }
    r.centre = taps % 2 != 0 ? coefs[taps / 2] : 0;
    std::memset(history, 0, sizeof(int32_t) * 2 * taps * (channels < kMaxChannels ? channels : kMaxChannels));
}

// The sum of every tap times its history word (oldest first, one channel of
// two), exact in 64 bits; the zero taps of the half-band filters are skipped
// and each symmetric pair of taps is multiplied once.
inline int32_t fir_output(const PcmFirRow& r, const int32_t* window)
{
    const int taps = r.pcm_fir_length;
    int64_t acc = int64_t{r.centre} * window[2 * (taps / 2)];
    for (int i = 0; i < r.folded_count; ++i) {
        int k = r.folded_index[i];
        acc += int64_t{r.folded_coef[i]} * (int64_t{window[2 * k]} + window[2 * (taps - 1 - k)]);
    }
    return static_cast<int32_t>((acc + 1073741823) >> 30);
}

// Output sample `o` of one channel (slot 0 left, 1 right): its two input
// words into the channel's slots of the history from `*index` on, then the
// filter over them. The channels' slots never meet, so either pass order
// gives the same words.
inline int32_t pcm_step(PcmFirRow& r, const int32_t* in, int o, int slot, int* index)
{
    const int taps = r.pcm_fir_length;
    int32_t* h = r.pcm_fir_buffer;
    for (int j = 0; j < 2; ++j) {
        int32_t v = in[(2 * o + j) * 2 + slot];
        h[2 * *index + slot] = v;
        h[2 * (*index + taps) + slot] = v;
        *index = *index + 1 == taps ? 0 : *index + 1;
    }
    return fir_output(r, h + 2 * *index + slot);
}

// One channel of a stereo block; `index` is that pass's own.
int pcm_run_channel(const int32_t* in, int32_t* out, int words, int row, int slot, int* index)
{
    PcmFirRow& r = pcm_rows[row];
    int outputs = words / 4;
    int i = *index;
    for (int o = 0; o < outputs; ++o)
        out[2 * o + slot] = pcm_step(r, in, o, slot, &i);
    *index = i;
    return words / 2;
}

int pcm_run_l(const int32_t* in, int32_t* out, int words, int row)
{
    return pcm_run_channel(in, out, words, row, 0, &pcm_rows[row].pcm_fir_index_l);
}

int pcm_run_r(const int32_t* in, int32_t* out, int words, int row)
{
    return pcm_run_channel(in, out, words, row, 1, &pcm_rows[row].pcm_fir_index_r);
}

// Both channels in one pass, over one index.
int pcm_run(const int32_t* in, int32_t* out, int words, int row)
{
    PcmFirRow& r = pcm_rows[row];
    int outputs = words / 4;
    int i = r.pcm_fir_index;
    for (int o = 0; o < outputs; ++o) {
        int right = i;
        out[2 * o] = pcm_step(r, in, o, 0, &i);
        out[2 * o + 1] = pcm_step(r, in, o, 1, &right);
    }
    r.pcm_fir_index = i;
    return words / 2;
}

float pcm_get_delay(int row) { return static_cast<float>(pcm_rows[row].pcm_fir_order * 0.5 / pcm_rows[row].pcm_decimation); }
[[maybe_unused]] int pcm_get_decimation(int row) { return pcm_rows[row].pcm_decimation; }

// ---- Gain and clip --------------------------------------------------------------------
// Both converters end with this stage. The factor is the table's entry for DSD
// gain setting 1 or 2, else 8, with the mode's sign.
void gain_init(int sign, const int* table, int* gain, int* setting_index)
{
    *gain = 8 * sign;
    *setting_index = setting_GetDSDGain();
    if (*setting_index == 1 || *setting_index == 2)
        *gain = sign * table[*setting_index];
}

// Follows a change of the setting (the sign kept), then scales each word of
// the block down to 24 bits and clips it there.
void gain_apply(int32_t* pcm, int words, const int* table, int* gain, int* setting_index)
{
    int setting = setting_GetDSDGain();
    if (setting >= 0 && setting <= 2 && setting != *setting_index) {
        *gain = *gain <= 0 ? -table[setting] : table[setting];
        *setting_index = setting;
    }
    // A local copy: the stores to the block could otherwise alias the factor.
    const int64_t g = *gain;
    for (int i = 0; i < words; ++i) {
        int64_t y = int64_t{pcm[i] >> 4} * g;
        if (y > 134217727)
            pcm[i] = 8388607;
        else if (y < -134217728)
            pcm[i] = -8388608;
        else
            pcm[i] = static_cast<int32_t>(y) >> 4;
    }
}

// ---- Converter ---------------------------------------------------------------------
const DsdPcmConvMode* conv_mode = nullptr;
int gain = 8;
int old_gain_index = 0;
float delay = 0;
int conv_called = 0;
// The hand-off: the caller fills t_pcm_data/t_pcm_samples, then sets the flag
// (release); the worker reads them after seeing it (acquire), writes its words
// and indexes and clears it (release); the caller reads the output after
// seeing it clear (acquire).
std::atomic<int> start_decoding{0};
int32_t* t_pcm_data = nullptr;
int t_pcm_samples = 0;
pthread_t dsdpcm_thread_r;
bool worker_running = false;

void sleep_1ms()
{
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}

void wait_worker_idle()
{
    while (start_decoding.load(std::memory_order_acquire) != 0)
        sleep_1ms();
}

// One channel through the mode's chain, from pcm_temp1 into the output's slots.
void run_chain(const DsdPcmConvMode* m, int32_t* out, int words, int (*pass)(const int32_t*, int32_t*, int, int))
{
    for (int s = 0; s < m->stage_count; ++s) {
        int32_t* dst = s + 1 == m->stage_count ? out : pcm_temps[s + 1];
        words = pass(pcm_temps[s], dst, words, m->stages[s]);
    }
}

void* dsdpcm_convert_thread_r(void*)
{
    while (dsdpcm_run_flag.load(std::memory_order_acquire) == 1) {
        if (start_decoding.load(std::memory_order_acquire) != 0) {
            run_chain(conv_mode, t_pcm_data, t_pcm_samples, pcm_run_r);
            start_decoding.store(0, std::memory_order_release);
        }
        sleep_1ms();
    }
    return nullptr;
}

const DsdPcmConvMode* find_mode(uint32_t dsd_rate, uint32_t pcm_rate, int* result)
{
    bool dsd_known = false;
    for (const DsdPcmConvMode& m : dsdpcm_modes) {
        if (m.dsd_rate != dsd_rate)
            continue;
        dsd_known = true;
        if (m.pcm_rate == pcm_rate)
            return &m;
    }
    *result = dsd_known ? -2 : -1;
    return nullptr;
}

bool start_worker()
{
    if (pthread_create(&dsdpcm_thread_r, nullptr, dsdpcm_convert_thread_r, nullptr) != 0)
        return false;
    worker_running = true;
    pthread_setname_np(dsdpcm_thread_r, "dsdpcm_r");
    // The right channel runs beside the caller's left one: the other core.
    int cpu = sched_getcpu() == 0 ? 1 : 0;
    kq_sched_set_rr(dsdpcm_thread_r, 5, "dsdpcm_convert_thread_r");
    kq_sched_pin_cpu_allowed(dsdpcm_thread_r, cpu, "dsdpcm_convert_thread_r");
    return true;
}

void stop_worker()
{
    wait_worker_idle();
    dsdpcm_run_flag.store(0, std::memory_order_release);
    if (worker_running) {
        pthread_join(dsdpcm_thread_r, nullptr);
        worker_running = false;
    }
}

}  // namespace

void dsdpcm_converter_preinit()
{
    build_ctables(DSDFIR1_8_COEFS, 80, dsd_fir1_8_ctables);
    build_ctables(DSDFIR1_16_COEFS, 160, dsd_fir1_16_ctables);
    preinitialized = true;
}

int dsdpcm_converter_init(int channels, uint32_t dsd_rate, uint32_t pcm_rate)
{
    int refused = 0;
    const DsdPcmConvMode* m = find_mode(dsd_rate, pcm_rate, &refused);
    if (m == nullptr)
        return refused;
    // Stereo only: the first stage and the left/right passes assume two channels.
    if (channels != 2)
        return -3;
    if (worker_running)
        stop_worker();
    int flag_before = dsdpcm_run_flag.load(std::memory_order_relaxed);
    start_decoding.store(0, std::memory_order_relaxed);
    conv_mode = m;
    dsdpcm_run_flag.store(1, std::memory_order_release);
    if (!start_worker()) {
        dsdpcm_run_flag.store(flag_before, std::memory_order_release);
        return -3;
    }
    if (!preinitialized)
        dsdpcm_converter_preinit();
    if (m->fir_taps == 80)
        dsd_init(dsd_fir1_8_ctables, 80, channels, m->dsd_bits, dsd_fir1_history);
    else
        dsd_init(dsd_fir1_16_ctables, 160, channels, m->dsd_bits, dsd_fir1_history);
    double d = dsd_get_delay();
    for (int s = 0; s < m->stage_count; ++s) {
        int row = m->stages[s];
        if (row == 4)
            pcm_init(PCMFIR3_2_COEFS, 151, channels, 2, row_buffers[row], row);
        else
            pcm_init(PCMFIR2_2_COEFS, 27, channels, 2, row_buffers[row], row);
        d = d / 2 + pcm_get_delay(row);
    }
    delay = static_cast<float>(d);
    gain_init(m->sign, gain_table, &gain, &old_gain_index);
    conv_called = 0;
    return 0;
}

int dsdpcm_converter_unit_bytes()
{
    if (conv_mode == nullptr)
        return 0;
    return 2 * (conv_mode->dsd_bits / 8) << conv_mode->stage_count;
}

int dsdpcm_converter_mode() { return conv_mode == nullptr ? -1 : conv_mode->mode; }

int dsdpcm_converter_convert(const uint8_t* dsd, int32_t* pcm, int dsd_bytes)
{
    const DsdPcmConvMode* m = conv_mode;
    if (m == nullptr || dsd == nullptr || pcm == nullptr || dsd_bytes <= 0)
        return 0;
    wait_worker_idle();
    // Whole output pairs only, and no more than the intermediate buffers hold.
    int unit = dsdpcm_converter_unit_bytes();
    int b = m->dsd_bits / 8;
    int limit = kTempWords * b / unit * unit;
    int bytes = (dsd_bytes > limit ? limit : dsd_bytes) / unit * unit;
    int words = 0;
    if (bytes > 0) {
        if (m->stage_count == 0) {
            words = dsd_run(dsd, pcm, bytes);
        } else if (m->right_on_worker && worker_running) {
            t_pcm_data = pcm;
            int first = dsd_run(dsd, pcm_temp1, bytes);
            t_pcm_samples = first;
            start_decoding.store(1, std::memory_order_release);
            run_chain(m, pcm, first, pcm_run_l);
            wait_worker_idle();
            words = first >> m->stage_count;
        } else {
            int first = dsd_run(dsd, pcm_temp1, bytes);
            run_chain(m, pcm, first, pcm_run);
            words = first >> m->stage_count;
        }
    }
    gain_apply(pcm, words, gain_table, &gain, &old_gain_index);
    conv_called = 1;
    return words;
}

void dsdpcm_converter_close()
{
    stop_worker();
    preinitialized = false;
}

float dsdpcm_converter_get_delay() { return delay - 1.0f; }

int dsdpcm_converter_is_convert_called() { return conv_called; }

// ---- The SACD converter ---------------------------------------------------------------
// The same stage records and arithmetic as above; buffers in the caller's
// record, the right channel on the SACD decode thread.

const int32_t (&SACD_DSDFIR1_8_COEFS)[80] = DSDFIR1_8_COEFS;
const int32_t (&SACD_DSDFIR1_16_COEFS)[160] = DSDFIR1_16_COEFS;
const int32_t (&SACD_PCMFIR2_2_COEFS)[27] = PCMFIR2_2_COEFS;
const int32_t (&SACD_PCMFIR3_2_COEFS)[151] = PCMFIR3_2_COEFS;

int dsdpcm_conv_mode = -1;
int32_t* pcm_data_buf = nullptr;
int pcm_data_samples = 0;
int pcm_volume_gain = 8;
int pcm_volume_setting_idx = 0;
const int pcm_volume_gain_table[3] = {8, 15, 31};
bool dsdpcm_preinitialized = false;

namespace {

const DsdPcmConvMode* sacd_mode() { return dsdpcm_conv_mode == 0 ? &dsdpcm_modes[0] : dsdpcm_conv_mode == 2 ? &dsdpcm_modes[2] : nullptr; }

void wait_start_clear(sacd_dsd_dec* dec)
{
    while (dec->start_decoding.load(std::memory_order_acquire) != 0)
        sleep_1ms();
}

// One channel of the mode's rows, from the record's first buffer into `out`.
void sacd_run_rows(sacd_dsd_dec* dec, int32_t* out, int words, int (*pass)(const int32_t*, int32_t*, int, int))
{
    const DsdPcmConvMode* m = sacd_mode();
    for (int s = 0; s < m->stage_count; ++s) {
        int32_t* dst = s + 1 == m->stage_count ? out : dec->pcm_temp[s + 1];
        words = pass(dec->pcm_temp[s], dst, words, m->stages[s]);
    }
}

}  // namespace

void sacd_dsd_init(sacd_dsd_dec* dec, const int32_t (*tables)[256], int taps, int channels, int dsd_bits)
{
    dec->dsd_fir1_buffer_ptr = dec->dsd_fir1_buffer;
    dsd_init(tables, taps, channels, dsd_bits, dec->dsd_fir1_buffer_ptr);
    dec->dsd_fir_index = 0;
}

int sacd_dsd_run(sacd_dsd_dec* dec, const uint8_t* in, int32_t* out, int bytes)
{
    int words = dsd_run(in, out, bytes);
    dec->dsd_fir_index = dsd_stage.dsd_fir_index;
    return words;
}

void sacd_pcm_init(const int32_t* coefs, int taps, int channels, int decimation, int32_t* history, int row)
{
    pcm_init(coefs, taps, channels, decimation, history, row);
}

int sacd_pcm_run_l(const int32_t* in, int32_t* out, int words, int row) { return pcm_run_l(in, out, words, row); }
int sacd_pcm_run_r(const int32_t* in, int32_t* out, int words, int row) { return pcm_run_r(in, out, words, row); }
float sacd_dsd_get_delay() { return dsd_get_delay(); }
float sacd_pcm_get_delay(int row) { return pcm_get_delay(row); }
int sacd_pcm_get_decimation(int row) { return pcm_rows[row].pcm_decimation; }

void sacd_dsdpcm_converter_preinit()
{
    build_ctables(SACD_DSDFIR1_8_COEFS, 80, dsd_fir1_8_ctables);
    build_ctables(SACD_DSDFIR1_16_COEFS, 160, dsd_fir1_16_ctables);
    dsdpcm_preinitialized = true;
}

int sacd_dsdpcm_converter_init(sacd_dsd_dec* dec, int channels, uint32_t dsd_rate, uint32_t pcm_rate)
{
    // The rates first: a refused init must not mark the sink's PCM as converted from DSD.
    if (dsd_rate != 2822400)
        return -1;
    if (pcm_rate != 44100 && pcm_rate != 176400)
        return -2;
    dec->start_decoding.store(0, std::memory_order_relaxed);
    dsdpcm_run_flag.store(1, std::memory_order_release);
    std::printf("sacd_dsdpcm_converter_init preinitialized %d,dsd_samplerate %d,pcm_samplerate %d\n",
                dsdpcm_preinitialized ? 1 : 0, static_cast<int>(dsd_rate), static_cast<int>(pcm_rate));
    if (!dsdpcm_preinitialized)
        sacd_dsdpcm_converter_preinit();
    dsdpcm_conv_mode = pcm_rate == 44100 ? 0 : 2;
    std::printf("sacd_dsdpcm_converter_init dsdpcm_conv_mode %d\n", dsdpcm_conv_mode);
    const DsdPcmConvMode* m = sacd_mode();
    if (m->fir_taps == 80)
        sacd_dsd_init(dec, dsd_fir1_8_ctables, 80, channels, m->dsd_bits);
    else
        sacd_dsd_init(dec, dsd_fir1_16_ctables, 160, channels, m->dsd_bits);
    for (int s = 0; s < m->stage_count; ++s) {
        int row = m->stages[s];
        if (row == 4)
            sacd_pcm_init(SACD_PCMFIR3_2_COEFS, 151, channels, 2, dec->pcm_fir3_buffer, row);
        else
            sacd_pcm_init(SACD_PCMFIR2_2_COEFS, 27, channels, 2, dec->pcm_fir2_buffer[row], row);
    }
    gain_init(m->sign, pcm_volume_gain_table, &pcm_volume_gain, &pcm_volume_setting_idx);
    return 0;
}

int sacd_dsdpcm_converter_convert(sacd_dsd_dec* dec, const uint8_t* dsd, int32_t* pcm, int dsd_bytes)
{
    const DsdPcmConvMode* m = sacd_mode();
    if (m == nullptr || dec == nullptr || dsd == nullptr || pcm == nullptr || dsd_bytes <= 0)
        return 0;
    wait_start_clear(dec);
    // Whole output pairs, no more than the record's buffers hold.
    int unit = 2 * (m->dsd_bits / 8) << m->stage_count;
    int limit = SACD_DSD_TEMP_WORDS * (m->dsd_bits / 8) / unit * unit;
    int bytes = (dsd_bytes > limit ? limit : dsd_bytes) / unit * unit;
    if (bytes == 0)
        return 0;
    pcm_data_buf = pcm;
    pcm_data_samples = sacd_dsd_run(dec, dsd, dec->pcm_temp[0], bytes);
    dec->start_decoding.store(1, std::memory_order_release);
    sacd_run_rows(dec, pcm, pcm_data_samples, sacd_pcm_run_l);
    wait_start_clear(dec);
    int words = pcm_data_samples >> m->stage_count;
    gain_apply(pcm, words, pcm_volume_gain_table, &pcm_volume_gain, &pcm_volume_setting_idx);
    return words;
}

void sacd_dsddec_decode_r(sacd_dsd_dec* dec)
{
    if (sacd_mode() == nullptr || pcm_data_buf == nullptr)
        return;
    sacd_run_rows(dec, pcm_data_buf, pcm_data_samples, sacd_pcm_run_r);
}

void sacd_dsdpcm_converter_close(sacd_dsd_dec* dec)
{
    if (dec != nullptr)
        wait_start_clear(dec);
    dsdpcm_run_flag.store(0, std::memory_order_release);
    dsdpcm_preinitialized = false;
}
