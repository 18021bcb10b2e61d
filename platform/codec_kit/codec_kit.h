// The SoC vendor's codec kit: audio decoders behind the decoder interface,
// container demuxers behind the framework's adapters, stream demuxers behind the
// per-format demuxer interface, and the LATM parser.
#pragma once

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_adec.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Decoders (ADecOpCode) -----------------------------------------------------
int SOC_AAC_DEC(int op, void** handle, void* a, void* b);
int SOC_MP3_DEC(int op, void** handle, void* a, void* b);
int SOC_MP2_DEC(int op, void** handle, void* a, void* b);
int SOC_WMA_DEC(int op, void** handle, void* a, void* b);
int SOC_FLAC_DEC(int op, void** handle, void* a, void* b);
int SOC_APE_DEC(int op, void** handle, void* a, void* b);
int SOC_VORBIS_DEC(int op, void** handle, void* a, void* b);
int SOC_BSAC_DEC(int op, void** handle, void* a, void* b);
int SOC_AMRNB_DEC(int op, void** handle, void* a, void* b);
int SOC_QCELP_DEC(int op, void** handle, void* a, void* b);
int SOC_EVRC_DEC(int op, void** handle, void* a, void* b);
int SOC_WAV_DEC(int op, void** handle, void* a, void* b);

struct ApeStreamLayout;
// The APE decoder is handed a window without frame boundaries; it asks the APE
// demuxer, through this record filled at start-up, where the frames lie.
struct kit_ape_hooks {
    const ApeStreamLayout* (*SOC_APE_DMX_GetLayout)();
};
void kit_set_ape_hooks(const kit_ape_hooks& hooks);

// Kit results beside the decoder interface's own codes.
enum KitResult {
    KIT_ERR_GENERIC = -1,
    KIT_ERR_UNSUPPORTED = -2,     // a coding the kit does not decode
    KIT_ERR_NO_MEMORY = -5,
    KIT_ERR_BAD_STREAM = -6,
    KIT_ERR_NO_HANDLE = -8,
    KIT_ERR_FRAME_TOO_LARGE = -9, // a frame larger than the caller's buffer
    KIT_MP4_END_OF_STREAM = -27106,
};

// ---- Container demuxers (SOC_MP4_DMX, SOC_ASF_DMX, SOC_OGG_DMX) ----------------
enum KitDmxOp {
    KIT_DMX_OPEN = 0,          // a = init record, b = KitStreamInfo (out)
    KIT_DMX_CLOSE = 1,
    KIT_DMX_NEXT_FRAME = 2,    // a = KitFrameRequest, b = KitFrame (out)
    KIT_DMX_SEEK = 3,          // a = KitSeekRequest, b = KitFrame (out: the frame reached)
    KIT_DMX_SELECT_STREAM = 4, // a = int[2] stream numbers (audio, video), b = KitStreamInfo (out)
};

// Seek modes. MP4 and ASF: 16 target relative to the current time, 512 a
// skimming step (absolute target). Ogg: bit 0 absolute target, bit 1 backward.
enum KitSeekMode {
    KIT_SEEK_RELATIVE = 16,
    KIT_SEEK_SKIM = 512,
    KIT_OGG_SEEK_ABSOLUTE = 1,
    KIT_OGG_SEEK_BACKWARD = 2,
};

using KitDmxFuncs = CdkIoFuncs;

// The kit's tuning words are fixed by the framework's adapters; the kit takes
// them as given.
struct KitMp4Init {
    KitDmxFuncs funcs;
    const char* path;
    int sample_table_entries;  // 1024
    int cache_sizes[5];        // 256 each
    int buffer_sizes[3];       // 0x4000 each
    int options_on[5];         // 1 each
    int option_off;            // 0
};
struct KitAsfInit {
    KitDmxFuncs funcs;
    const char* path;
    int buffer_sizes[2];       // 0x10000 each
    int mode;                  // 2
    int option_on;             // 1
    int option_off;            // 0
};
struct KitOggInit {
    KitDmxFuncs funcs;
    const char* path;
    int mode;                  // 2
    int page_buffer;           // 4096
};

struct KitFileInfo {
    int duration;              // ms
    int64_t size;
    int seekable;
};
struct KitAudioInfo {
    int stream_id;             // -1 without audio
    int sample_rate;
    int bits_per_sample;
    int channels;
    int codec_tag;             // AudioCodecTag; 0 for a coding without a tag
    uint8_t* extra_data;       // owned by the kit until close
    int extra_size;
    int block_align;
    int avg_bytes_per_sec;
    int bitrate;
    int vbr;
};
struct KitVideoInfo {
    int stream_id;             // -1 without video
    int fourcc;
    int width;
    int height;
    int frame_rate;            // tenths
};
struct KitStreamInfo {
    KitFileInfo file;
    KitAudioInfo audio;
    KitVideoInfo video;
};

struct KitFrameRequest {
    uint8_t* buffer;
    int buffer_size;
    int stream;                // 0 any chosen stream, 2 audio only, 1 video only
};
struct KitFrame {
    uint8_t* data;             // the caller's buffer
    int length;
    int stream_type;           // 2 audio, 1 video, 0 none
    int timestamp;             // ms
    int key_frame;
    int duration;              // ms
};
struct KitSeekRequest {
    int target;                // ms
    int mode;                  // KitSeekMode bits
};

int SOC_MP4_DMX(int op, void** handle, void* a, void* b);
int SOC_ASF_DMX(int op, void** handle, void* a, void* b);
int SOC_OGG_DMX(int op, void** handle, void* a, void* b);

// ---- Stream demuxers (AudioDmxOpCode) -------------------------------------------
int SOC_FLAC_DMX(int op, void** handle, void* a, void* b);
// ADTS, ADIF and LATM (LOAS) streams. ADTS and LOAS frames are delivered as ADTS
// frames, ADIF raw data blocks too, so the AAC decoder sees one framing.
int SOC_AAC_DMX(int op, void** handle, void* a, void* b);

// ---- LATM parser -----------------------------------------------------------------
// `config` is an AudioMuxElement's StreamMuxConfig (null for a stream that
// carries its own). Frames come out as ADTS frames. The rate and channel words
// receive the stream's format once known.
void* latm_parser_init(const uint8_t* config, int config_len, int* sample_rate, int* channels,
                       const CdkCallbacks* callbacks);
// Takes all of `data`; reports one complete frame (length > 0) when it has one,
// valid until the next call. Negative on a stream it cannot parse.
int latm_parser_get_frame(void* parser, const uint8_t* data, int length, uint8_t** frame, int* frame_length,
                          int flags);
// 2 once an AAC transport stream (LOAS or ADTS) was recognised, else 1.
int latm_parser_get_header_type(void* parser);
void latm_parser_close(void* parser);
