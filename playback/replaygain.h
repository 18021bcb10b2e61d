// ReplayGain title-gain analysis.
#pragma once

#include <cstddef>

// Resets the analysis for a rate; 1 when the rate is supported, else 0.
int InitGainAnalysis(long sample_rate);
// Feeds samples on the 16-bit scale; channels 1 or 2. 1 ok, 0 error.
int AnalyzeSamples(const double* left, const double* right, size_t count, int channels);
// Title gain in dB since the last reset, or -24601 when no complete window was
// measured; starts the next title afresh.
double GetTitleGain(void);
