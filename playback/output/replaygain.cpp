/*
 * Measures how loud a track is and turns that into one gain in dB. A rate is selected first;
 * sample blocks of any length then pass through two filters in series, and the squared output is
 * summed until a window is full. The window's mean level becomes a count in a histogram, and
 * GetTitleGain reads the gain off the histogram's loud end and resets the state. Filter history,
 * window position, sums and histogram are shared globals without a lock, so these calls belong on
 * one thread. A separate helper rounds a stored gain to half-dB steps.
 */
#include "playback/output/replaygain.h"

#include <cmath>
#include <cstdint>
#include <cstring>

std::atomic<int> ai_audio_replaygain_volume_db{0};

namespace {

// Row i of analysis_rates, ABYule and ABButter describes the same rate, so a rate is added or
// moved in all three at the same place.
constexpr int kRateCount = 14;
// The coefficients for t samples back sit at 2t-1 for a and 2t for b: a3 is entry 5 and b3 is
// entry 6. filter_yule relies on this layout.
constexpr int kYuleCoefficients = 21;   // 10th order, interleaved b0, a1, b1, ..., a10, b10
constexpr int kButterCoefficients = 5;  // 2nd order: b0, a1, b1, a2, b2
constexpr int kOrder = 10;              // history kept between calls and windows
// The step and output buffers are sized by this, so it has to be at least the largest
// sampleWindow: ceil(192000 * 0.05) = 9600 just fits, and a table row for a higher rate would need
// it raised.
constexpr int kMaxWindow = 9600;        // 50 ms at 192 kHz; faster streams are halved first
constexpr int kHistogramBins = 12000;   // 0.01 dB steps from 0 to 119.99 dB
constexpr double kPinkReference = 64.82;

// Row index (freqindex) of each supported rate.
constexpr long analysis_rates[kRateCount] = {
    48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 64000, 88200, 96000, 176400, 192000,
};

// Rows 0 to 8 are the published ReplayGain 1.0 coefficients; rows 9 to 13 extend
// the same filters to the high rates the device plays.
constexpr double ABYule[kRateCount][kYuleCoefficients] = {
    // 48000 Hz
    {
        0.03857599435200, -3.84664617118067, -0.02160367184185, 7.81501653005538,
        -0.00123395316851, -11.34170355132042, -0.00009291677959, 13.05504219327545,
        -0.01655260341619, -12.28759895145294, 0.02161526843274, 9.48293806319790,
        -0.02074045215285, -5.87257861775999, 0.00594298065125, 2.75465861874613,
        0.00306428023191, -0.86984376593551, 0.00012025322027, 0.13919314567432,
        0.00288463683916,
    },
    // 44100 Hz
    {
        0.05418656406430, -3.47845948550071, -0.02911007808948, 6.36317777566148,
        -0.00848709379851, -8.54751527471874, -0.00851165645469, 9.47693607801280,
        -0.00834990904936, -8.81498681370155, 0.02245293253339, 6.85401540936998,
        -0.02596338512915, -4.39470996079559, 0.01624864962975, 2.19611684890774,
        -0.00240879051584, -0.75104302451432, 0.00674613682247, 0.13149317958808,
        -0.00187763777362,
    },
    // 32000 Hz
    {
        0.15457299681924, -2.37898834973084, -0.09331049056315, 2.84868151156327,
        -0.06247880153653, -2.64577170229825, 0.02163541888798, 2.23697657451713,
        -0.05588393329856, -1.67148153367602, 0.04781476674921, 1.00595954808547,
        0.00222312597743, -0.45953458054983, 0.03174092540049, 0.16378164858596,
        -0.01390589421898, -0.05032077717131, 0.00651420667831, 0.02347897407020,
        -0.00881362733839,
    },
    // 24000 Hz
    {
        0.30296907319327, -1.61273165137247, -0.22613988682123, 1.07977492259970,
        -0.08587323730772, -0.25656257754070, 0.03282930172664, -0.16276719120440,
        -0.00915702933434, -0.22638893773906, -0.02364141202522, 0.39120800788284,
        -0.00584456039913, -0.22138138954925, 0.06276101321749, 0.04500235387352,
        -0.00000828086748, 0.02005851806501, 0.00205861885564, 0.00302439095741,
        -0.02950134983287,
    },
    // 22050 Hz
    {
        0.33642304856132, -1.49858979367799, -0.25572241425570, 0.87350271418188,
        -0.11828570177555, 0.12205022308084, 0.11921148675203, -0.80774944671438,
        -0.07834489609479, 0.47854794562326, -0.00469977914380, -0.12453458140019,
        -0.00589500224440, -0.04067510197014, 0.05724228140351, 0.08333755284107,
        0.00832043980773, -0.04237348025746, -0.01635381384540, 0.02977207319925,
        -0.01760176568150,
    },
    // 16000 Hz
    {
        0.44915256608450, -0.62820619233671, -0.14351757464547, 0.29661783706366,
        -0.22784394429749, -0.37256372942400, -0.01419140100551, 0.00213767857124,
        0.04078262797139, -0.42029820170918, -0.12398163381748, 0.22199650564824,
        0.04097565135648, 0.00613424350682, 0.10478503600251, 0.06747620744683,
        -0.01863887810927, 0.05784820375801, -0.03193428438915, 0.03222754072173,
        0.00541907748707,
    },
    // 12000 Hz
    {
        0.56619470757641, -1.04800335126349, -0.75464456939302, 0.29156311971249,
        0.16242137742230, -0.26806001042947, 0.16744243493672, 0.00819999645858,
        -0.18901604199609, 0.45054734505008, 0.30931782841830, -0.33032403314006,
        -0.27562961986224, 0.06739368333110, 0.00647310677246, -0.04784254229033,
        0.08647503780351, 0.01639907836189, -0.03788984554840, 0.01807364323573,
        -0.00588215443421,
    },
    // 11025 Hz
    {
        0.58100494960553, -0.51035327095184, -0.53174909058578, -0.31863563325245,
        -0.14289799034253, -0.20256413484477, 0.17520704835522, 0.14728154134330,
        0.02377945217615, 0.38952639978999, 0.15558449135573, -0.23313271880868,
        -0.25344790059353, -0.05246019024463, 0.01628462406333, -0.02505961724053,
        0.06920467763959, 0.02442357316099, -0.03721611395801, 0.01818801111503,
        -0.00749618797172,
    },
    // 8000 Hz
    {
        0.53648789255105, -0.25049871956020, -0.42163034350696, -0.43193942311114,
        -0.00275953611929, -0.03424681017675, 0.04267842219415, -0.04678328784242,
        -0.10214864179676, 0.26408300200955, 0.14590772289388, 0.15113130533216,
        -0.02459864859345, -0.17556493366449, -0.11202315195388, -0.18823009262115,
        -0.04060034127000, 0.05477720428674, 0.04788665548180, 0.04704409688120,
        -0.02217936801134,
    },
    // 64000 Hz
    {
        0.02613056568174, -5.73625477092119, -0.08128786488109, 16.15249794355035,
        0.14937282347325, -29.68654912464508, -0.21695711675126, 39.55706155674083,
        0.25010286673402, -39.82524556246253, -0.23162283619278, 30.50605345013009,
        0.17424041833052, -17.43051772821245, -0.10299599216680, 7.05154573908017,
        0.04258696481981, -1.80783839720514, -0.00977952936493, 0.22127840210813,
        0.00105325558889,
    },
    // 88200 Hz
    {
        0.02667482047416, -6.31836451657302, -0.11377479336097, 18.31351310801799,
        0.23063167910965, -31.88210014815921, -0.30726477945593, 36.53792146976740,
        0.33188520686529, -28.23393036467559, -0.33862680249063, 14.24725258227189,
        0.31807161531340, -4.04670980012854, -0.23730796929880, 0.18865757280515,
        0.12273894790371, 0.25420333563908, -0.03840017967282, -0.06012333531065,
        0.00549673387936,
    },
    // 96000 Hz
    {
        0.00588138296683, -5.97808823642008, -0.01613559730421, 16.21362507964068,
        0.02184798954216, -25.72923730652599, -0.01742490405317, 25.40470663139513,
        0.00464635643780, -14.66166287771134, 0.01117772513205, 2.81597484359752,
        -0.02123865824368, 2.51447125969733, 0.01959354413350, -2.23575306985286,
        -0.01079720643523, 0.75788151036791, 0.00352183686289, -0.10078025199029,
        -0.00063124341421,
    },
    // 176400 Hz
    {
        0.00268568524529, -5.57512782763045, -0.00852379426080, 12.44291056065794,
        0.00852704191347, -12.87462799681221, 0.00146116310295, 3.08554846961576,
        -0.00950855828762, 6.62493459880692, 0.00625449515499, -7.07662766313248,
        0.00116183868722, 2.51175542736441, -0.00362461417136, 0.06731510802735,
        0.00203961000134, -0.24567753819213, -0.00050664587933, 0.03961404162376,
        0.00004327455427,
    },
    // 192000 Hz
    {
        0.01184742123123, -5.24727318348167, -0.04631092400086, 10.60821585192244,
        0.06584226961238, -8.74127665810413, -0.02165588522478, -1.33906071371683,
        -0.05656260778952, 8.07972882096606, 0.08607493592760, -5.46179918950847,
        -0.03375544339786, 0.54318070652536, -0.04216579932754, 0.87450969224280,
        0.06416711490648, -0.34656083539754, -0.03444708260844, 0.03034796843589,
        0.00697275872241,
    },
};

// In each row b1 is -2 * b0 and b2 equals b0, up to rounding, so the three input terms cancel on a
// constant signal and a DC offset adds nothing to the measured level once the filter has settled.
constexpr double ABButter[kRateCount][kButterCoefficients] = {
    {0.98621192462708, -1.97223372919527, -1.97242384925416, 0.97261396931306, 0.98621192462708},  // 48000 Hz
    {0.98500175787242, -1.96977855582618, -1.97000351574484, 0.97022847566350, 0.98500175787242},  // 44100 Hz
    {0.97938932735214, -1.95835380975398, -1.95877865470428, 0.95920349965459, 0.97938932735214},  // 32000 Hz
    {0.97531843204928, -1.95002759149878, -1.95063686409857, 0.95124613669835, 0.97531843204928},  // 24000 Hz
    {0.97316523498161, -1.94561023566527, -1.94633046996323, 0.94705070426118, 0.97316523498161},  // 22050 Hz
    {0.96454515552826, -1.92783286977036, -1.92909031105652, 0.93034775234268, 0.96454515552826},  // 16000 Hz
    {0.96009142950541, -1.91858953033784, -1.92018285901082, 0.92177618768381, 0.96009142950541},  // 12000 Hz
    {0.95856916599601, -1.91542108074780, -1.91713833199203, 0.91885558323625, 0.95856916599601},  // 11025 Hz
    {0.94597685600279, -1.88903307939452, -1.89195371200558, 0.89487434461664, 0.94597685600279},  // 8000 Hz
    {0.98964101933472, -1.97917472731009, -1.97928203866944, 0.97938935002880, 0.98964101933472},  // 64000 Hz
    {0.99247255046129, -1.98488843762335, -1.98494510092259, 0.98500176422183, 0.99247255046129},  // 88200 Hz
    {0.99308203517541, -1.98611621154089, -1.98616407035082, 0.98621192916075, 0.99308203517541},  // 96000 Hz
    {0.99622916581118, -1.99244411238133, -1.99245833162236, 0.99247255086339, 0.99622916581118},  // 176400 Hz
    {0.99653501465135, -1.99305802314321, -1.99307002930271, 0.99308203546221, 0.99653501465135},  // 192000 Hz
};

int freqindex = 0;
long sampleWindow = 0;  // 0 until a rate was set: nothing can be analysed before that
// Samples per channel already in the open window. It is also the offset in the step and output
// buffers where the next batch is written, and it stays below sampleWindow between batches.
long totsamp = 0;
double lsum = 0.;
double rsum = 0.;
uint32_t A[kHistogramBins];

// Each buffer: kOrder history samples, then room for one window.
double linprebuf[kOrder * 2];
// Ten history samples followed by a copy of the first ten samples of the current call, so the
// filter can look back across the call boundary without reading in front of the caller's block.
double rinprebuf[kOrder * 2];
double lstepbuf[kOrder + kMaxWindow];
double rstepbuf[kOrder + kMaxWindow];
double loutbuf[kOrder + kMaxWindow];
double routbuf[kOrder + kMaxWindow];

// These pointers skip the history, so indexes -10 to -1 are valid and the first new sample is at
// index 0.
double* const linpre = linprebuf + kOrder;
double* const rinpre = rinprebuf + kOrder;
double* const lstep = lstepbuf + kOrder;
double* const rstep = rstepbuf + kOrder;
double* const lout = loutbuf + kOrder;
double* const rout = routbuf + kOrder;

// Both channels run through each filter side by side, one lane each: every
// lane adds its terms in the same order as a filter of one channel would, so
// the sums are the same to the last bit, and the two recursions share one
// chain of dependent additions instead of waiting for each other.
using lane_pair = double __attribute__((vector_size(16)));

lane_pair pair_at(const double* left, const double* right, long i)
{
    return lane_pair{left[i], right[i]};
}

// in_*[-10..-1] and out_*[-10..-1] hold the history. The history of both
// lanes stays in registers from sample to sample: x[t] and y[t] are the
// input and output t samples back.
void filter_yule(const double* in_l, const double* in_r, double* out_l, double* out_r, long count, const double* k)
{
    lane_pair kk[kYuleCoefficients];
    for (int i = 0; i < kYuleCoefficients; ++i)
        kk[i] = lane_pair{k[i], k[i]};
    lane_pair x[kOrder + 1];
    lane_pair y[kOrder + 1];
    // Reloading the history from the buffers is what lets a signal be cut into batches at any
    // point: the values written by the last batch are the ones read back here.
    for (int t = 1; t <= kOrder; ++t) {
        x[t] = pair_at(in_l, in_r, -t);
        y[t] = pair_at(out_l, out_r, -t);
    }
    for (long n = 0; n < count; ++n) {
        x[0] = pair_at(in_l, in_r, n);
        // The constant keeps the recursion out of denormal numbers on silence.
        lane_pair sum = lane_pair{1e-10, 1e-10} + x[0] * kk[0];
#pragma GCC unroll 10
        for (int t = 1; t <= kOrder; ++t) {
            // Feedback is subtracted and feed-forward added: y[n] = b0*x[n] plus, for t from 1 to
            // 10, b_t*x[n-t] - a_t*y[n-t]. Reordering these additions would change the last bits
            // of the result.
            sum = sum - y[t] * kk[2 * t - 1];
            sum = sum + x[t] * kk[2 * t];
        }
        out_l[n] = sum[0];
        out_r[n] = sum[1];
#pragma GCC unroll 10
        // Shifts from the oldest end, so a value moves on before its slot is overwritten; the
        // other direction would spread the newest value over the whole history.
        for (int t = kOrder; t > 1; --t) {
            x[t] = x[t - 1];
            y[t] = y[t - 1];
        }
        x[1] = x[0];
        y[1] = sum;
    }
}

// Same scheme as filter_yule with two samples of history, written out by hand. Its input is the
// step buffer, so filter_yule must have filled the same batch first.
void filter_butter(const double* in_l, const double* in_r, double* out_l, double* out_r, long count, const double* k)
{
    lane_pair x1 = pair_at(in_l, in_r, -1), x2 = pair_at(in_l, in_r, -2);
    lane_pair y1 = pair_at(out_l, out_r, -1), y2 = pair_at(out_l, out_r, -2);
    for (long n = 0; n < count; ++n) {
        const lane_pair x0 = pair_at(in_l, in_r, n);
        const lane_pair sum = x0 * k[0] - y1 * k[1] + x1 * k[2] - y2 * k[3] + x2 * k[4];
        out_l[n] = sum[0];
        out_r[n] = sum[1];
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = sum;
    }
}

// Zeroing the ten leading slots is enough for a window that starts at 0: what lies behind them is
// written by AnalyzeSamples before a filter reads it.
void clear_history()
{
    for (int i = 0; i < kOrder; ++i)
        linprebuf[i] = rinprebuf[i] = lstepbuf[i] = rstepbuf[i] = loutbuf[i] = routbuf[i] = 0.;
}

int rate_index(long samplefreq)
{
    for (int i = 0; i < kRateCount; ++i) {
        if (analysis_rates[i] == samplefreq)
            return i;
    }
    return -1;
}

}  // namespace

// An unsupported rate returns before the row, window length and histogram are touched, so a
// previously chosen rate stays in force and a caller has to heed the 0.
int ResetSampleFrequency(long samplefreq)
{
    clear_history();
    int index = rate_index(samplefreq);
    if (index < 0)
        return 0;
    freqindex = index;
    // Rounded up to whole samples: 44100 gives 2205, while 11025 gives 551.25 and so 552.
    sampleWindow = static_cast<long>(std::ceil(samplefreq * 0.05));
    totsamp = 0;
    lsum = 0.;
    rsum = 0.;
    std::memset(A, 0, sizeof(A));
    return 1;
}

int InitGainAnalysis(long samplefreq)
{
    return ResetSampleFrequency(samplefreq) == 1 ? 1 : 0;
}

// Runs the block in batches. A batch ends at the window's end, at the tenth sample of the call or
// at the block's end, whichever comes first. At 44100 with 1000 samples already in the window, a
// call of 2000 runs as 10, 1195 and 795: the second batch completes the window of 2205 and the
// third opens the next.
int AnalyzeSamples(const double* left_samples, const double* right_samples, size_t num_samples, int num_channels)
{
    if (num_samples == 0)
        return 1;
    // Mono is measured as two equal channels, so halving the two sums below gives the mono level
    // back.
    if (num_channels == 1)
        right_samples = left_samples;
    else if (num_channels != 2)
        return 0;
    if (left_samples == nullptr || right_samples == nullptr || sampleWindow <= 0)
        return 0;

    // The first samples of the call go behind the history, so the filters read
    // one continuous signal across calls.
    const size_t head = num_samples < static_cast<size_t>(kOrder) ? num_samples : kOrder;
    std::memcpy(linpre, left_samples, head * sizeof(double));
    std::memcpy(rinpre, right_samples, head * sizeof(double));

    size_t pos = 0;
    size_t left = num_samples;
    while (left > 0) {
        // sampleWindow - totsamp is at least 1 here because a full window resets totsamp, so the
        // loop moves forward on each pass.
        long batch = static_cast<long>(left < static_cast<size_t>(sampleWindow - totsamp) ? left : sampleWindow - totsamp);
        const double* cur_left;
        const double* cur_right;
        if (pos < static_cast<size_t>(kOrder)) {
            // Within the first samples the input history lives in the pre-buffer.
            cur_left = linpre + pos;
            cur_right = rinpre + pos;
            // The pre-buffer holds just the first ten samples of the call. From the eleventh on,
            // the ten samples before the read position lie inside the caller's block, so reading
            // moves there.
            if (batch > static_cast<long>(kOrder - pos))
                batch = static_cast<long>(kOrder - pos);
        } else {
            cur_left = left_samples + pos;
            cur_right = right_samples + pos;
        }
        const double* yule = ABYule[freqindex];
        const double* butter = ABButter[freqindex];
        filter_yule(cur_left, cur_right, lstep + totsamp, rstep + totsamp, batch, yule);
        filter_butter(lstep + totsamp, rstep + totsamp, lout + totsamp, rout + totsamp, batch, butter);
        lane_pair sums{lsum, rsum};
        for (long i = 0; i < batch; ++i) {
            const lane_pair out = pair_at(lout, rout, totsamp + i);
            sums += out * out;
        }
        lsum = sums[0];
        rsum = sums[1];

        left -= static_cast<size_t>(batch);
        pos += static_cast<size_t>(batch);
        totsamp += batch;
        if (totsamp == sampleWindow) {
            // Mean square over both channels, in hundredths of a dB: an RMS of 1000 gives 1e6,
            // log10 gives 6 and the value is 6000, or 60 dB. The 1e-37 keeps log10 away from zero;
            // digital silence comes out far below 0 and lands in bin 0.
            double value = 1000. * std::log10((lsum + rsum) / totsamp * 0.5 + 1e-37);
            int bin = static_cast<int>(value);
            if (bin < 0)
                bin = 0;
            if (bin >= kHistogramBins)
                bin = kHistogramBins - 1;
            ++A[bin];
            lsum = 0.;
            rsum = 0.;
            // The window's last ten results move in front of index 0, because the next window
            // writes from 0 again and its filters look back there. This must happen before totsamp
            // is cleared, as totsamp locates them.
            std::memmove(loutbuf, loutbuf + totsamp, kOrder * sizeof(double));
            std::memmove(routbuf, routbuf + totsamp, kOrder * sizeof(double));
            std::memmove(lstepbuf, lstepbuf + totsamp, kOrder * sizeof(double));
            std::memmove(rstepbuf, rstepbuf + totsamp, kOrder * sizeof(double));
            totsamp = 0;
        }
        if (totsamp > sampleWindow)
            return 0;
    }

    // Keep the last input samples as the history of the next call.
    if (num_samples < static_cast<size_t>(kOrder)) {
        // Fewer than ten new samples do not fill the history: with 4, the oldest 4 drop out, 6
        // move down and the 4 new ones follow. memmove is needed because the ranges can overlap.
        std::memmove(linprebuf, linprebuf + num_samples, (kOrder - num_samples) * sizeof(double));
        std::memmove(rinprebuf, rinprebuf + num_samples, (kOrder - num_samples) * sizeof(double));
        std::memcpy(linprebuf + kOrder - num_samples, left_samples, num_samples * sizeof(double));
        std::memcpy(rinprebuf + kOrder - num_samples, right_samples, num_samples * sizeof(double));
    } else {
        std::memcpy(linprebuf, left_samples + num_samples - kOrder, kOrder * sizeof(double));
        std::memcpy(rinprebuf, right_samples + num_samples - kOrder, kOrder * sizeof(double));
    }
    return 1;
}

// Finds the level that about the loudest twentieth of the windows reach. A window still open does
// not count. The rate's row and sampleWindow survive the call, so the next title can be fed at
// once.
double GetTitleGain()
{
    uint32_t windows = 0;
    for (uint32_t count : A)
        windows += count;
    double gain = GAIN_NOT_ENOUGH_SAMPLES;
    if (windows > 0) {
        // For 50 windows this is ceil(2.5) = 3: the scan goes down from the loudest bin until
        // three windows are counted. With a single window it is 1, so that window decides.
        int32_t upper = static_cast<int32_t>(std::ceil(windows * (1. - 0.95)));
        int i = kHistogramBins;
        // upper starts at 1 or more and no higher than the number of windows, so the loop breaks
        // at a bin with a count and i is a valid index afterwards.
        while (i-- > 0) {
            upper -= static_cast<int32_t>(A[i]);
            if (upper <= 0)
                break;
        }
        // If the scan stops at bin 6000, the gain is 64.82 - 60 = 4.82 dB; a title louder than the
        // reference gets a negative gain.
        gain = kPinkReference - i / 100.;
    }
    std::memset(A, 0, sizeof(A));
    clear_history();
    // With totsamp at 0 the filters look back at the slots just cleared, not at the middle of an
    // abandoned window.
    totsamp = 0;
    lsum = 0.;
    rsum = 0.;
    return gain;
}

int replaygain_volume_db_from_gain(float gain_db)
{
    // The gain comes from the history file on the user partition: a value that
    // is no number, or too large for the conversion, publishes nothing.
    if (!(std::fabs(gain_db) < 100000.f))
        return 0;
    // In float, as the gain is stored: 0.7 dB gives 7 tenths, not 6.
    int tenths = static_cast<int>(gain_db * 10.f);
    // Working on the magnitude moves both signs toward zero by the same rule: -12.8 dB gives -128
    // tenths, magnitude 128, then 120 + 5 = 125 and the result -125.
    int magnitude = tenths < 0 ? -tenths : tenths;
    int value = magnitude / 10 * 10 + (magnitude % 10 >= 5 ? 5 : 0);
    return gain_db < 0 ? -value : value;
}
