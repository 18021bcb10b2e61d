// Interim ReplayGain analysis: measures nothing. It knows the supported rates
// and counts the samples fed, notes each block (count, channels, sums of the
// two channels), and answers every title with at least one 50 ms window as
// digital silence would (64.82 dB).
#include "playback/replaygain.h"

#include "system/interim_calls.h"

#include <cmath>

namespace {

constexpr long kSupportedRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000,
                                    11025, 8000,  64000, 88200, 96000, 176400, 192000};

size_t window_samples = 0;
size_t samples_fed = 0;

}  // namespace

int InitGainAnalysis(long sample_rate)
{
    interim_call("InitGainAnalysis", "%ld", sample_rate);
    for (long rate : kSupportedRates) {
        if (rate == sample_rate) {
            window_samples = static_cast<size_t>(std::ceil(static_cast<double>(rate) * 0.05));
            samples_fed = 0;
            return 1;
        }
    }
    return 0;
}

int AnalyzeSamples(const double* left, const double* right, size_t count, int channels)
{
    if (channels != 1 && channels != 2)
        return 0;
    double left_sum = 0, right_sum = 0;
    for (size_t i = 0; i < count; i++) {
        left_sum += left[i];
        right_sum += channels == 2 ? right[i] : left[i];
    }
    interim_call("AnalyzeSamples", "%zu, %d, %.1f, %.1f", count, channels, left_sum, right_sum);
    samples_fed += count;
    return 1;
}

double GetTitleGain(void)
{
    double gain = window_samples > 0 && samples_fed >= window_samples ? 64.82 : -24601;
    samples_fed = 0;
    return gain;
}
