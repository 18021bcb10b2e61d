// The audio decoder driver: the only caller of the gspfADecList decoders. It
// builds a decoder's init record from the stream information, feeds it
// compressed frames, counts the PCM it makes and closes it.
#pragma once

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <cstddef>
#include <cstdint>

// Decoder entry operations (ADecOpCode): f(op, handle word, a, b).
enum ADecOpCode {
    ADEC_INIT = 0,    // a = ADecInit
    ADEC_DECODE = 1,  // a = ADecInput, b = ADecOutput
    ADEC_CLOSE = 3,
    ADEC_FLUSH = 4,
};

// Decode results as the driver treats them.
enum ADecResult {
    ADEC_OK = 0,                 // one frame decoded; > 0: data taken without a complete frame
    ADEC_NEED_MORE = -4,
    ADEC_NEED_MORE_2 = -13,
    ADEC_SKIPPED = -14,
    ADEC_SKIPPED_2 = -15,
    ADEC_FATAL = -99,
    ADEC_FORMAT_ZERO = -100,     // init left a zero rate, channel count, bits or frame size
    ADEC_SKIPPED_3 = -102,
    ADEC_SKIPPED_4 = -103,
    ADEC_LATM_NO_MEMORY = -4097,
};

struct ADecInput {
    uint8_t* data;
    int length;          // in: bytes available; out: bytes not consumed
    int sample_rate;
    int channels;
    int bitrate;         // bit/s (WMA)
    int extra_frame;     // APE
    int bits_per_sample;
};

struct ADecOutput {
    uint8_t* pcm;        // where a decoded frame is written
    int settings[3];     // fixed at init: 1, 2, 1
    int sample_rate;
    int channels;
    int samples;         // samples per channel of the last decoded frame
    int bits_per_sample; // 16 when the stream information gives 0
    intptr_t decoder_words[8];
};

struct ADecInit {
    uint8_t* extra_data;
    int extra_size;
    ADecInput* input;
    ADecOutput* output;
    int flags;           // 1
    void* (*malloc_fn)(size_t size);
    void (*free_fn)(void* block);
    void* (*memcpy_fn)(void* dst, const void* src, size_t count);
    void* (*memset_fn)(void* dst, int value, size_t count);
    void* (*realloc_fn)(void* block, size_t size);
    void* (*memmove_fn)(void* dst, const void* src, size_t count);
    intptr_t words[32];  // codec-specific, cleared at every init
};

// The components' PCM buffers hold 204800 bytes; no decoder writes more per call.
constexpr int CDK_ADEC_MAX_PCM_BYTES = 204800;

// 0; -1 for an empty slot, an AAC configuration that cannot be built or no LATM
// buffer; the decoder's negative init result; -100 for a zero output format.
int cdk_adec_init(CdkCore* core, const CDmxInfo* info, int codec_index, int container_type);
// Decoder component path: 0 frames decoded, 1 more data needed or a frame
// skipped, 2 a drain at the last frame ended on need-more-data, a positive
// decoder result, a negative decoder result, -4097 LATM buffer growth failed.
// PCM bytes written are added to *pcm_bytes.
int cdk_adec_decode2(CdkCore* core, CDmxOutput* frame, int codec_index, int flush, uint8_t* pcm,
                     uint32_t* pcm_bytes);
// Reader-decoder path: 0 or a positive decoder result, 1 more data needed,
// 2 a decode error dropped the data, -99 fatal, another negative result.
int cdk_adec_decode(CdkCore* core, const CDmxInfo* unused, CDmxOutput* frame, int codec_index, int flush,
                    uint8_t* pcm, uint32_t* pcm_bytes);
int cdk_adec_close(CdkCore* core);

// The last decoded format.
int SOC_CDK_GetADecSampleRate();
int SOC_CDK_GetADecChannel();
int SOC_CDK_GetADecBitsPerSample();
int SOC_CDK_GetAudioMinDataSize();
// Codec-specific word 2: for the WAV decoder 1 means big-endian samples.
int SOC_CDK_GetADecDataOrder();
