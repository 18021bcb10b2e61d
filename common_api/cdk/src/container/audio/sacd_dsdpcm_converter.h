// The SACD reader's DSD-to-PCM converter: the converter's arithmetic and stage
// records for DSD64 to 44100 or 176400 Hz, its buffers gathered in one record,
// and the right channel run by the SACD decode thread instead of a worker of
// its own. Only one of the two converters is active at a time.
#pragma once

#include "common_api/cdk/src/container/audio/dsdpcm_converter.h"

#include <atomic>
#include <cstdint>

// The converter's tap tables under the names the SACD converter uses.
extern const int32_t (&SACD_DSDFIR1_8_COEFS)[80];
extern const int32_t (&SACD_DSDFIR1_16_COEFS)[160];
extern const int32_t (&SACD_PCMFIR2_2_COEFS)[27];
extern const int32_t (&SACD_PCMFIR3_2_COEFS)[151];

constexpr int SACD_DSD_TEMP_WORDS = 56448;

struct sacd_dsd_dec {
    int32_t pcm_temp[5][SACD_DSD_TEMP_WORDS];  // the first stage writes pcm_temp[0]
    int32_t dsd_fir_index;
    uint8_t* dsd_fir1_buffer_ptr;                // points at dsd_fir1_buffer
    uint8_t dsd_fir1_buffer[240];
    int32_t pcm_fir2_buffer[4][324];             // rows 0 to 3
    int32_t pcm_fir3_buffer[1812];               // row 4
    // 1 while the right channel of the current block is the decode thread's.
    std::atomic<int32_t> start_decoding;
};

// Mode of the SACD converter: 0 (44100 Hz) or 2 (176400 Hz), -1 before any init.
extern int dsdpcm_conv_mode;
extern int32_t* pcm_data_buf;
extern int pcm_data_samples;
extern int pcm_volume_gain;
extern int pcm_volume_setting_idx;
extern const int pcm_volume_gain_table[3];
// Byte tables of the SACD converter built (cleared at close).
extern bool dsdpcm_preinitialized;

// 0; -1 DSD rate not 2822400, -2 PCM rate neither 44100 nor 176400. A refusal
// leaves dsdpcm_run_flag as it was.
int sacd_dsdpcm_converter_init(sacd_dsd_dec* dec, int channels, uint32_t dsd_rate, uint32_t pcm_rate);
// PCM words written (both channels): bytes / 8 in mode 0, bytes / 2 in mode 2.
// Waits for the decode thread to finish the previous block's right channel
// first, and for this block's before it returns.
int sacd_dsdpcm_converter_convert(sacd_dsd_dec* dec, const uint8_t* dsd, int32_t* pcm, int dsd_bytes);
// Waits until the decode thread has given back the block, then ends the conversion.
void sacd_dsdpcm_converter_close(sacd_dsd_dec* dec);
void sacd_dsdpcm_converter_preinit();
// The right channel of the block handed off; the decode thread clears the
// record's start flag after it returns.
void sacd_dsddec_decode_r(sacd_dsd_dec* dec);

// The stages over the converter's records, the first stage's history in the record.
void sacd_dsd_init(sacd_dsd_dec* dec, const int32_t (*tables)[256], int taps, int channels, int dsd_bits);
int sacd_dsd_run(sacd_dsd_dec* dec, const uint8_t* in, int32_t* out, int bytes);
void sacd_pcm_init(const int32_t* coefs, int taps, int channels, int decimation, int32_t* history, int row);
int sacd_pcm_run_l(const int32_t* in, int32_t* out, int words, int row);
int sacd_pcm_run_r(const int32_t* in, int32_t* out, int words, int row);
float sacd_dsd_get_delay();
float sacd_pcm_get_delay(int row);
int sacd_pcm_get_decimation(int row);
