// The two demuxing interfaces of the codec framework: container demuxers
// (gspfCDmxList, called by the content probe and the demuxer components) and the
// per-format audio demuxers below the audio container, with their records.
#pragma once

#include "common_api/cdk/src/container/audio/cdk.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- Container demuxer interface (CdmxOpCode) -------------------------------
enum CdmxOpCode {
    CDMX_OPEN = 0,          // a = path, b = CdkCallbacks
    CDMX_STREAM_INFO = 1,   // a = word pointer (ASF: receives the kit's information), b = CDmxInfo
    CDMX_NEXT_FRAME = 3,    // a = CDmxInput, b = CDmxOutput
    CDMX_CLOSE = 4,
    CDMX_SELECT_STREAM = 5, // a = two stream-selection words
    CDMX_SEEK = 6,          // a = AudioDmxSeek, b = CDmxOutput or null
};
// Both mark the end of the data for the callers.
constexpr int CDMX_END_OF_FILE = -1;
constexpr int CDMX_END_OF_AUDIO_FILE = -3;

// Stream information: a 512-byte record in the caller's memory.
struct CDmxInfo {
    int duration;            // ms
    int64_t total_size;      // bytes
    int seekable;
    int video_fourcc;        // 0 without video
    int sample_rate;
    int bits_per_sample;
    int channels;
    int codec_tag;           // AudioCodecTag
    uint8_t* extra_data;     // decoder configuration (AAC config, WMA format data, Vorbis headers, APE block)
    int extra_size;
    int block_align;
    int avg_bytes_per_sec;   // ASF; the WMA decoder takes eight times it as its bitrate
    int bitrate;             // bit/s
    int aac_header_kind;     // 1 or 2: the decoder driver runs the LATM parser
    int min_data_size;       // bytes the decoder driver keeps before it asks for more; 0 default
    int vbr;
    int stream_select[2];    // ASF: audio and video stream numbers for CDMX_SELECT_STREAM
    int video_frame_rate;    // tenths of a frame per second
    unsigned char reserved[424];  // video streams and the kit
};
static_assert(sizeof(CDmxInfo) == 512, "CDmxInfo is a 512-byte record");

// Stream type values of CDmxInput and CDmxOutput.
enum CdmxStreamType { CDMX_STREAM_ANY = 0, CDMX_STREAM_VIDEO = 1, CDMX_STREAM_AUDIO = 2 };

struct CDmxInput {
    uint8_t* buffer;         // the caller's frame buffer (2 MiB in the system)
    int buffer_size;
    int stream_type;         // requested stream: 2 audio, 0 any (WMA)
    int skimming;            // bits 0..11 factor (0 normal play); any of bits 28..30: backward
};

// A frame, and also the decoder driver's input record.
struct CDmxOutput {
    uint8_t* data;
    int length;              // in: bytes the decoder left unconsumed; out: the frame's length
    int stream_type;         // 2 audio, 1 video
    int timestamp;           // ms
    int kit_words[2];
    int last_frame;          // 1 on the last frame of the stream
    int samples;             // samples per channel decoded from it (written by the decoder driver)
    int extra;               // a word a demuxer passes to the decoder
    int presentation_time;   // ms; the skimming rule's time while skimming
    int lead_samples;        // seek: as AudioDmxOutput's, 0 from the kit's container demuxers
};

// ---- Per-format audio demuxer interface (AudioDmxOpCode) --------------------
enum AudioDmxOpCode {
    AUDIO_DMX_OPEN = 0,      // a = AudioDmxInit, b = AudioDmxInfo
    AUDIO_DMX_NEXT_FRAME = 3,// a = AudioDmxInput, b = AudioDmxOutput
    AUDIO_DMX_CLOSE = 4,
    AUDIO_DMX_SEEK = 5,      // a = AudioDmxSeek, b = AudioDmxOutput
};
enum AudioDmxResult {
    AUDIO_DMX_OK = 0,
    AUDIO_DMX_END_OF_FILE = -1,
    AUDIO_DMX_CANNOT_OPEN = -2,
    AUDIO_DMX_FAILURE = -3,
    AUDIO_DMX_UNSUPPORTED = -4,
};

struct AudioDmxSeek {
    int target;              // ms
    int absolute;            // 1 absolute; 0 relative to the current time
};

struct MpegAudioProbe;

// The memory and file functions that the per-format demuxers and the codec
// kit's demuxers are handed, copied from CdkCallbacks.
struct CdkIoFuncs {
    void* (*malloc_fn)(size_t size);
    void* (*malloc_nc_fn)(size_t size);
    void (*free_fn)(void* block);
    void (*free_nc_fn)(void* block);
    void* (*memcpy_fn)(void* dst, const void* src, size_t count);
    void* (*memset_fn)(void* dst, int value, size_t count);
    void* (*realloc_fn)(void* block, size_t size);
    void* (*memmove_fn)(void* dst, const void* src, size_t count);
    FILE* (*fopen_fn)(const char* path, const char* mode);
    size_t (*fread_fn)(void* buf, size_t size, size_t count, FILE* f);
    int (*fseek_fn)(FILE* f, int32_t offset, int whence);
    int32_t (*ftell_fn)(FILE* f);
    size_t (*fwrite_fn)(const void* buf, size_t size, size_t count, FILE* f);
    int (*fclose_fn)(FILE* f);
    int (*fseek64_fn)(FILE* f, int64_t offset, int whence);
    int64_t (*ftell64_fn)(FILE* f);
};

// Slots 0 to 7, 17 to 22, 26 and 27 of the platform table.
inline CdkIoFuncs cdk_io_funcs(const CdkCallbacks& cb)
{
    CdkIoFuncs f{};
    f.malloc_fn = cb.malloc_fn;
    f.malloc_nc_fn = cb.malloc_nc_fn;
    f.free_fn = cb.free_fn;
    f.free_nc_fn = cb.free_nc_fn;
    f.memcpy_fn = cb.memcpy_fn;
    f.memset_fn = cb.memset_fn;
    f.realloc_fn = cb.realloc_fn;
    f.memmove_fn = cb.memmove_fn;
    f.fopen_fn = cb.fopen_fn;
    f.fread_fn = cb.fread_fn;
    f.fseek_fn = cb.fseek_fn;
    f.ftell_fn = cb.ftell_fn;
    f.fwrite_fn = cb.fwrite_fn;
    f.fclose_fn = cb.fclose_fn;
    f.fseek64_fn = cb.fseek64_fn;
    f.ftell64_fn = cb.ftell64_fn;
    return f;
}

// The functions of AudioDmxInit: those of the codec kit's demuxers and the
// framework's compare. A reader keeps a pointer to this table.
struct AudioDmxCallbacks : CdkIoFuncs {
    int (*strncmp_fn)(const char* a, const char* b, size_t n);
};

struct AudioDmxInit {
    const char* path;
    AudioDmxCallbacks cb;
    int format_index;        // row of the audio container's detection table
    int data_offset;         // first header byte, past a leading ID3v2 tag
    MpegAudioProbe* mpeg_probe;  // taken over by the MPEG audio demuxer's open
};

struct AudioDmxInfo {
    int file_size;           // 32-bit signed: sizes of 2 GiB and more do not fit
    int duration;            // ms
    int sample_rate;
    int bits_per_sample;
    int channels;
    int codec_tag;
    uint8_t* extra_data;
    int extra_size;
    int min_data_size;
    int aac_kind;            // 1: a BSAC stream
    int bitrate;
    int block_align;
    int vbr;
};

struct AudioDmxInput {
    uint8_t* buffer;
    int buffer_size;
    int stream_type;
    int remaining;           // bytes the decoder left unconsumed
};

struct AudioDmxOutput {
    uint8_t* data;
    int length;
    int timestamp;           // ms
    int last_frame;          // 1 on the last frame
    int samples;             // samples per channel decoded from the previous frame
    int extra;               // a word for the decoder
    // Seek: a demuxer that can only land on the start of a frame (a block, a
    // read unit) says how many samples per channel of that frame come before
    // the target; the decoded PCM leaves them out. 0 from every other demuxer.
    int lead_samples;
};

// The lead a seek to target_ms reports when it reached the frame that starts
// on sample `reached`: the target means the sample target_ms × rate / 1000
// (rounded down), and a frame reached at or after it has no lead.
inline int cdk_lead_samples(int64_t target_ms, int64_t rate, int64_t reached)
{
    int64_t lead = target_ms * rate / 1000 - reached;
    return lead <= 0 ? 0 : lead > INT32_MAX ? INT32_MAX : static_cast<int>(lead);
}

// The time in ms at sample `counter` of a stream of `rate` (0 without a rate),
// exact where counter x 1000 would overflow, held to the range of an int.
inline int cdk_time_ms(int64_t counter, int rate)
{
    if (rate <= 0)
        return 0;
    int64_t ms = (counter / rate) * 1000 + ((counter % rate) * 1000) / rate;
    if (ms > INT_MAX)
        return INT_MAX;
    return ms < INT_MIN ? INT_MIN : static_cast<int>(ms);
}

// The context of a stream demuxer that reads its file through the callbacks
// (a record with them in `cb` and the file in `file`, as the APE and MPEG audio
// demuxers keep them): allocated through the callbacks and cleared, with the
// file at `path` open "rb". Null when there is no memory (*result -1, those
// demuxers' answer) or no file (*result AUDIO_DMX_CANNOT_OPEN, the context
// freed).
template <typename Context>
Context* dmx_context_open(const AudioDmxCallbacks* cb, const char* path, int* result)
{
    auto* c = static_cast<Context*>(cb->malloc_fn(sizeof(Context)));
    if (c == nullptr) {
        *result = AUDIO_DMX_END_OF_FILE;
        return nullptr;
    }
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->cb = cb;
    c->file = cb->fopen_fn(path, "rb");
    if (c->file == nullptr) {
        cb->free_fn(c);
        *result = AUDIO_DMX_CANNOT_OPEN;
        return nullptr;
    }
    return c;
}

// ---- Entries -----------------------------------------------------------------
// The audio container (gspfCDmxList slot 8) and the adapters over the codec
// kit's container demuxers (slots 2, 6, 9).
int cdmx_audio(int op, void* unused, void* a, void* b);
int cdmx_mp4(int op, void* unused, void* a, void* b);
int cdmx_asf(int op, void* unused, void* a, void* b);
int cdmx_ogg(int op, void* unused, void* a, void* b);
