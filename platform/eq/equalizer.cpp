// The 10-band equaliser library (see the header for the design).
#include "platform/eq/equalizer.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kMaxBands = 10;
// The position in this table is the rate_index that callers pass, so the order is part of the
// interface.
constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kHistoryBits = 12;
constexpr double kQ30 = 1073741824.0;

// Falls back to all ten bands when the stored count is out of range, as in a record that was not
// initialised.
int band_count(const EQBandInst* inst)
{
    int n = inst->band[0].band_count;
    return n >= 1 && n <= kMaxBands ? n : kMaxBands;
}

int32_t to_q30(double v)
{
    return static_cast<int32_t>(std::llround(v * kQ30));
}

int16_t clamp16(int64_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace

// Sets a pass-through filter (b0 = 1.0 in Q30) and leaves the caller's four fields alone. Nothing
// filters until EQGenCoeff_int marks a band active.
int EQSpecInit_int(EQBandInst* inst, int bands, int, int)
{
    if (inst == nullptr || bands < 1 || bands > kMaxBands)
        return -1;
    inst->band[0].band_count = bands;
    for (EQBandRecord& b : inst->band) {
        b.b0 = 1 << 30;
        b.b1 = b.b2 = b.a1 = b.a2 = 0;
        b.active = 0;
    }
    return EQBuffInit_int(inst);
}

int EQBuffInit_int(EQBandInst* inst)
{
    if (inst == nullptr)
        return -1;
    for (EQBandRecord& b : inst->band)
        std::memset(b.history, 0, sizeof b.history);
    return 0;
}

int EQGenCoeff_int(EQBandInst* inst, int rate_index)
{
    if (inst == nullptr || rate_index < 0 || rate_index >= static_cast<int>(sizeof kRates / sizeof kRates[0]))
        return -1;
    const double fs = kRates[rate_index];
    const int n = band_count(inst);
    for (int i = 0; i < kMaxBands; ++i) {
        EQBandRecord& b = inst->band[i];
        // Cleared first, so a band skipped below stops filtering even if an earlier call had
        // switched it on.
        b.active = 0;
        if (i >= n || b.enabled == 0 || b.gain_db == 0 || b.width_code <= 0 || b.centre_hz <= 0 ||
            b.centre_hz >= fs / 2)
            continue;
        // The divisor is 40, not 20, because the gain enters both numerator and denominator: 12 dB
        // gives a = 1.995, and a * a = 3.98 is the gain at the centre.
        const double a = std::pow(10.0, b.gain_db / 40.0);
        const double w0 = 2 * M_PI * b.centre_hz / fs;
        const double alpha = std::sin(w0) / (2 * (b.width_code / 10.0));
        const double a0 = 1 + alpha / a;
        b.b0 = to_q30((1 + alpha * a) / a0);
        b.b1 = to_q30(-2 * std::cos(w0) / a0);
        b.b2 = to_q30((1 - alpha * a) / a0);
        b.a1 = b.b1;
        b.a2 = to_q30((1 - alpha / a) / a0);
        b.active = 1;
    }
    return 0;
}

int EQfiltering_int(EQBandInst* inst, int16_t* samples, int count, int channel)
{
    if (inst == nullptr || samples == nullptr || channel < 0 || channel > 1)
        return -1;
    const int n = band_count(inst);
    for (int i = 0; i < n; ++i) {
        EQBandRecord& b = inst->band[i];
        if (b.active == 0)
            continue;
        int32_t* h = b.history[channel];
        int64_t x1 = h[0], x2 = h[1], y1 = h[2], y2 = h[3];
        // The history keeps y before the 16-bit clamp, while the next band reads the clamped
        // sample.
        for (int k = 0; k < count; ++k) {
            int64_t x = static_cast<int64_t>(samples[k]) * (1 << kHistoryBits);
            int64_t acc = b.b0 * x + b.b1 * x1 + b.b2 * x2 - b.a1 * y1 - b.a2 * y2;
            int64_t y = acc >> 30;
            // Far outside the 16-bit range the history saturates, as the output does.
            const int64_t limit = int64_t{1} << 30;
            // The limit is 2^18 in sample units, eight times the 16-bit range.
            y = y > limit ? limit : y < -limit ? -limit : y;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            // Adding half a unit rounds to nearest: 6144, which is 1.5, becomes 8192 >> 12 = 2.
            samples[k] = clamp16((y + (1 << (kHistoryBits - 1))) >> kHistoryBits);
        }
        // Saved for the next call, so a channel's blocks must arrive in order.
        h[0] = static_cast<int32_t>(x1);
        h[1] = static_cast<int32_t>(x2);
        h[2] = static_cast<int32_t>(y1);
        h[3] = static_cast<int32_t>(y2);
    }
    return 0;
}
