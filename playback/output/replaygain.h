// ReplayGain 1.0 title-gain analysis: equal-loudness filter, 50 ms RMS windows,
// 95th percentile against the pink-noise reference of 64.82 dB, for the nine
// standard rates and 64, 88.2, 96, 176.4 and 192 kHz. The output thread measures
// a track that has no stored gain while it plays; the state is process-wide and
// belongs to that thread alone.
#pragma once

#include <atomic>
#include <cstddef>

// GetTitleGain's answer when no complete window was measured.
constexpr double GAIN_NOT_ENOUGH_SAMPLES = -24601.;

// Resets the analysis for a rate: 1, or 0 for an unsupported rate.
int InitGainAnalysis(long samplefreq);
// Clears the filter history; for a supported rate also selects it and clears the
// window and the histogram. 1, or 0 for an unsupported rate (history cleared).
int ResetSampleFrequency(long samplefreq);
// Feeds num_samples samples per channel on the 16-bit scale (-32768..32767).
// num_channels 1 reads left_samples for both channels. 1 ok, 0 error.
int AnalyzeSamples(const double* left_samples, const double* right_samples, size_t num_samples, int num_channels);
// The title gain in dB since the last reset, or GAIN_NOT_ENOUGH_SAMPLES; clears
// the histogram and the filter state so the next title starts clean at this rate.
double GetTitleGain();

// The playing track's gain in tenths of a dB, in 0.5 dB steps; 0 when none.
// Written by the output thread, read by the volume computation.
extern std::atomic<int> ai_audio_replaygain_volume_db;

// The published volume of a stored gain (dB): tenths of a dB in 0.5 dB steps,
// truncated toward zero to the tenth, then down to the half dB below
// (3.7 -> 35, -3.4 -> -30, 0.96 -> 5).
int replaygain_volume_db_from_gain(float gain_db);
