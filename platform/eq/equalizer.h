// The 10-band equaliser library: one instance record of 10 band records,
// coefficients per rate index, in-place filtering of one channel's 16-bit
// samples.
//
// Our design: each band is the peaking biquad of the Audio EQ Cookbook
// (R. Bristow-Johnson) with Q = width code / 10 (19 -> 1.9, 14 -> 1.4,
// 9 -> 0.9), the same filter as `sox ... equalizer F Qq G`. A band with gain 0,
// disabled, or centred at or above half the rate passes unchanged, so a flat
// equaliser is exact. Bands run in order; coefficients are Q30 int32 (all
// below 2 in magnitude); each band keeps per channel its last two inputs and
// outputs with 12 extra fractional bits (without them a 63 Hz band errs by
// thousands of LSB), accumulates in 64 bits and clamps its output to 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

// One band record, 92 bytes. The caller writes the four fields at bytes 36 to
// 51; everything else belongs to the library.
struct EQBandRecord {
    int32_t b0, b1, b2, a1, a2;  // Q30, a0 normalised to 1
    int32_t active;              // filters at the generated rate
    int32_t band_count;          // band 0 only: the bands initialised
    int32_t reserved[2];
    int32_t centre_hz;           // byte 36
    int32_t width_code;          // byte 40
    int32_t enabled;             // byte 44
    int32_t gain_db;             // byte 48, -12..12
    int32_t history[2][4];       // per channel: x1, x2, y1, y2 (12 fractional bits)
    int32_t spare[2];
};
static_assert(sizeof(EQBandRecord) == 92, "band record layout");
static_assert(offsetof(EQBandRecord, centre_hz) == 36, "band fields at byte 36");

struct EQBandInst {
    EQBandRecord band[10];
};
static_assert(sizeof(EQBandInst) == 920, "instance layout");

// Prepares the instance for `bands` bands (1..10); 0, or negative for a null
// instance or a band count out of range.
int EQSpecInit_int(EQBandInst* inst, int bands, int reserved1, int reserved2);
// Clears every band's history; 0, or negative for a null instance.
int EQBuffInit_int(EQBandInst* inst);
// Coefficients for the rate of `rate_index` (0..8: 8000, 11025, 12000, 16000,
// 22050, 24000, 32000, 44100, 48000 Hz) from the band fields; 0, or negative
// for a null instance or another index.
int EQGenCoeff_int(EQBandInst* inst, int rate_index);
// Filters `count` samples of one channel (0 left, 1 right) in place; 0, or
// negative for a null instance or samples, or another channel.
int EQfiltering_int(EQBandInst* inst, int16_t* samples, int count, int channel);
