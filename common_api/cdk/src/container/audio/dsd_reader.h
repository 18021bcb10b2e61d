// What the DSF and DSDIFF readers share: the reader operations over a format
// layer (open, next frame, seek, close on the lossless reader frame), the output modes (PCM
// through the converter or native-DSD words) and the native-DSD packing, which
// the SACD reader uses too.
#pragma once

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every 8 DSD bytes (left, right, left ...) become four words: two of the
// left channel's 32 bits, then two of the right's, 16 bits each in bits 8..23,
// the earlier byte in the upper half. `bytes` is a multiple of 8; returns the
// words written.
size_t dsd_pack_native_words(const uint8_t* dsd, uint32_t* words, size_t bytes);

constexpr uint8_t kDsdIdleByte = 0x96;

// The reader's module variables; one set per reader.
struct DsdReaderVars {
    const AudioDmxCallbacks* g_p_callback;
    FILE* g_InStream;
    int g_nativeDSD;              // 1: native-DSD words
    int g_dsd_per_pcm;            // DSD bytes of all channels per output frame
    int dsd_out_freq;             // the DSD output frequency setting's answer at open
    int dsd_out_sample_mul;       // output rate / 44100
    uint8_t* g_dsdbuf;
    uint64_t dsd_RemainStreamByte;
    uint64_t dsd_StreamLength;
    uint64_t dsd_TimePos;         // DSD samples per channel
    int g_seekskip;               // output frames still to be silenced
    // The open stream's DSD, as the format layer found it.
    uint32_t dsd_rate;
    int dsd_channels;
    uint64_t dsd_data_start;
};

// What a format layer found at open.
struct DsdStreamFacts {
    uint32_t sampling_frequency;
    int channels;
    uint64_t data_start;
    uint64_t stream_length;       // DSD bytes delivered in all
    uint32_t duration_ms;
    uint32_t bytes_per_call;      // output bytes of one next frame (PCM words of both channels)
};

struct DsdFormatLayer {
    const char* name;             // for messages
    int codec_tag;
    DsdReaderVars* vars;
    // Measures and parses the open file, applies the limits and sets the
    // output rate (dsd_set_output_rate); 0 or -3.
    int (*init)(const AudioDmxCallbacks* cb, FILE* file, int64_t* file_size, DsdStreamFacts* facts);
    // Reads *bytes interleaved DSD bytes into buf; 0 or -1 (nothing read).
    int (*read_frame)(uint8_t* buf, int* bytes, int* status);
    // Seeks the file to whole second `seconds`; the byte position through *position. 0 or -3.
    int (*seek)(uint64_t seconds, int64_t* position);
    // Releases the layer's buffers.
    void (*close)();
};

// Output rate multiplier and DSD bytes per output frame for the settings read
// at open (the output mode, and dsd_out_freq: nonzero 176400 Hz PCM, 0 44100 Hz).
void dsd_set_output_rate(DsdReaderVars* vars, uint32_t sampling_frequency, int channels);
uint32_t dsd_output_rate(const DsdReaderVars* vars);

// The size of a layer's open file, by a seek to its end and back to its start; 0 or -3.
int dsd_measure_file(const AudioDmxCallbacks* cb, FILE* file, int64_t* file_size);

// The end of a format layer's seek: the file moved to `byte` past the start
// of the data, the position kept in *reader_position and handed out through
// *position. 0 or -3.
int dsd_seek_file(const AudioDmxCallbacks* cb, FILE* file, uint64_t data_start, uint64_t byte,
                  uint64_t* reader_position, int64_t* position);

// The reader's operations over a format layer, the rows of the DSF and
// DSDIFF demuxer entries (dsd_reader_ops). The open reads the DSD output
// frequency setting; dsd_reader_open_at takes its answer as an argument.
int dsd_reader_open(const DsdFormatLayer& layer, void** handle, AudioDmxInit* init, AudioDmxInfo* info);
int dsd_reader_open_at(const DsdFormatLayer& layer, void** handle, AudioDmxInit* init, AudioDmxInfo* info,
                       int dsd_out_freq);
int dsd_reader_next_frame(const DsdFormatLayer& layer, LosslessReaderState* st, AudioDmxOutput* out);
int dsd_reader_seek(const DsdFormatLayer& layer, LosslessReaderState* st, const AudioDmxSeek* request,
                    AudioDmxOutput* out);
// What every close ends, with a stream or without one: the converter of a PCM
// stream and the layer's buffers.
void dsd_reader_close_layer(const DsdFormatLayer& layer);
// The stream's file and buffers and the state; 0.
int dsd_reader_release(const DsdFormatLayer& layer, LosslessReaderState* st);

// A format's row of the reader operations over its layer.
template <const DsdFormatLayer& layer>
constexpr LosslessReaderOps dsd_reader_ops = {
    .open = [](void** handle, AudioDmxInit* init, AudioDmxInfo* info) {
        return dsd_reader_open(layer, handle, init, info);
    },
    .next_frame = [](LosslessReaderState* st, AudioDmxInput*, AudioDmxOutput* out) {
        return dsd_reader_next_frame(layer, st, out);
    },
    .seek = [](LosslessReaderState* st, const AudioDmxSeek* request, AudioDmxOutput* out) {
        return dsd_reader_seek(layer, st, request, out);
    },
    .close = [](LosslessReaderState* st) { return dsd_reader_release(layer, st); },
    .close_always = [] { dsd_reader_close_layer(layer); },
};
