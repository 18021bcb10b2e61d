// DSD-to-PCM converter of the DSD readers: a byte-table first stage and up to
// five decimate-by-2 stages, integer arithmetic only; in the readers' modes the
// right channel's stages run on a worker thread on the other core.
#pragma once

#include <atomic>
#include <cstdint>

// 1 while a converter runs; the sink reads it for every chunk it queues.
extern std::atomic<int> dsdpcm_run_flag;

// Filter taps (symmetric; see the source for how the free taps were chosen).
extern const int32_t DSDFIR1_8_COEFS[80];
extern const int32_t DSDFIR1_16_COEFS[160];
extern const int32_t PCMFIR2_2_COEFS[27];
extern const int32_t PCMFIR3_2_COEFS[151];

// One row per rate pair: 4 x DSD rate index + PCM rate index.
struct DsdPcmConvMode {
    int mode;
    uint32_t dsd_rate;
    uint32_t pcm_rate;
    int fir_taps;          // first stage: 80 or 160
    int dsd_bits;          // DSD bits per first-stage output: 8 or 16
    int stage_count;       // decimate-by-2 stages
    int stages[5];         // their rows, in order
    bool right_on_worker;
    int sign;              // of the output gain
};
extern const DsdPcmConvMode dsdpcm_modes[16];

// Gain by the DSD gain setting 0, 1, 2.
extern const int gain_table[3];

// 0 ready; -1 DSD rate, -2 PCM rate outside the table; -3 the worker could not
// be started. A refusal starts nothing and leaves dsdpcm_run_flag as it was.
int dsdpcm_converter_init(int channels, uint32_t dsd_rate, uint32_t pcm_rate);
// PCM words written (both channels): whole output pairs only; bytes past the
// last whole pair are not consumed.
int dsdpcm_converter_convert(const uint8_t* dsd, int32_t* pcm, int dsd_bytes);
void dsdpcm_converter_close();
float dsdpcm_converter_get_delay();
int dsdpcm_converter_is_convert_called();
void dsdpcm_converter_preinit();

// The mode selected by the last successful init (-1 before any).
int dsdpcm_converter_mode();
// DSD bytes (both channels) that make one output pair in the current mode.
int dsdpcm_converter_unit_bytes();
