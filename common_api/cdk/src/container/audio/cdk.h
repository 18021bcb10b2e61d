// The codec framework core: the single framework instance and its control
// operation, the platform function table every demuxer and decoder reaches files
// and memory through, container detection, the codec-tag tables and the two
// dispatch tables (container demuxers, audio decoders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The platform functions handed to the framework, the demuxers and the decoders:
// 33 one-word slots. The filler decides which are set; an empty slot is null.
struct CdkCallbacks {
    void* (*malloc_fn)(size_t size);                                    // 0
    void* (*malloc_nc_fn)(size_t size);                                 // 1 non-cached
    void (*free_fn)(void* block);                                       // 2
    void (*free_nc_fn)(void* block);                                    // 3 non-cached
    void* (*memcpy_fn)(void* dst, const void* src, size_t count);       // 4
    void* (*memset_fn)(void* dst, int value, size_t count);             // 5
    void* (*realloc_fn)(void* block, size_t size);                      // 6
    void* (*memmove_fn)(void* dst, const void* src, size_t count);      // 7
    void* (*calloc_fn)(size_t count, size_t size);                      // 8
    int (*memcmp_fn)(const void* a, const void* b, size_t count);       // 9
    void* phys_slots[4];                                                // 10..13 physical buffers (unused)
    void* reserved14[3];                                                // 14..16
    FILE* (*fopen_fn)(const char* path, const char* mode);              // 17
    size_t (*fread_fn)(void* buf, size_t size, size_t count, FILE* f);  // 18
    int (*fseek_fn)(FILE* f, int32_t offset, int whence);               // 19
    int32_t (*ftell_fn)(FILE* f);                                       // 20
    size_t (*fwrite_fn)(const void* buf, size_t size, size_t count, FILE* f);  // 21
    int (*fclose_fn)(FILE* f);                                          // 22
    int (*unlink_fn)(const char* path);                                 // 23
    int (*feof_fn)(FILE* f);                                            // 24
    int (*fflush_fn)(FILE* f);                                          // 25
    int (*fseek64_fn)(FILE* f, int64_t offset, int whence);             // 26
    int64_t (*ftell64_fn)(FILE* f);                                     // 27
    void* reserved28[5];                                                // 28..32
};
static_assert(sizeof(CdkCallbacks) == 33 * sizeof(void*), "CdkCallbacks has 33 one-word slots");

// The core record of the framework instance. The decoder driver and the
// components keep its address (SOC_CDK_GetCoreAddr).
struct CdkCore {
    void* work_buffer;        // 0x24000 bytes, made by the decoder driver's first init
    CdkCallbacks* callbacks;
    void* decoder_handle;     // owned by the decoder of the selected gspfADecList slot
    int audio_mode;           // 0 no audio, 1 one frame per call, 2 all data per call
    int video_mode;
    int flags;
    union {
        int tenths;           // kept as given when flag 0x4000 is set
        float fps;
    } frame_rate;
    int extra[3];
    intptr_t params[8];       // parameter words of operations 100..107 (video and muxing)
};

struct CdkInstance {
    unsigned char general[4096];
    CdkCore core;
};
extern CdkInstance gsCdk;

// The record of SOC_CDK_PROC operation 103; the system passes
// {3, callbacks, 1, 1, 3, 0, 0, 0, 0}.
struct CdkConfig {
    int first;                // not read
    CdkCallbacks* callbacks;
    int audio_mode;
    int video_mode;
    int flags;
    int frame_rate;           // tenths of a frame per second
    int extra[3];
};

// Operation codes of SOC_CDK_PROC.
enum CdkProcOp {
    CDK_PROC_CREATE = 0,
    CDK_PROC_RELEASE = 1,
    CDK_PROC_CLOSE = 4,
    CDK_PROC_CONFIGURE = 103,
};

// Framework control. `handle` is the caller's word that receives the address of
// gsCdk at operation 0. Results: 0; -5 with a null handle word; -1 unknown op.
int SOC_CDK_PROC(int op, void** handle, void* arg);
CdkCore* SOC_CDK_GetCoreAddr();

// The framework's own copies of the platform functions (slots 0..7, 10..13,
// 17..23, 26, 27 of the table given to operation 103); empty before it.
const CdkCallbacks* cdk_funcs();

// CdkContainerType: the index into gspfCDmxList.
enum CdkContainerType {
    CDK_CONTAINER_UNOPENABLE = -1,
    CDK_CONTAINER_RIFF_OTHER = 0,
    CDK_CONTAINER_MKV = 1,
    CDK_CONTAINER_MP4 = 2,
    CDK_CONTAINER_AVI = 3,
    CDK_CONTAINER_MPEG_PS = 4,
    CDK_CONTAINER_MPEG_TS = 5,
    CDK_CONTAINER_ASF = 6,
    CDK_CONTAINER_RM = 7,
    CDK_CONTAINER_AUDIO = 8,
    CDK_CONTAINER_OGG = 9,
    CDK_CONTAINER_FLV = 11,
};
constexpr int CDK_CONTAINER_SLOTS = 13;

// CdkCodecIndex values that name a decoder slot.
enum CdkCodecIndex {
    CDK_CODEC_NONE = -4,
    CDK_CODEC_AAC = 0,
    CDK_CODEC_MP3 = 1,
    CDK_CODEC_AMRNB = 2,
    CDK_CODEC_MP2 = 5,
    CDK_CODEC_QCELP = 7,
    CDK_CODEC_WMA = 9,
    CDK_CODEC_EVRC = 10,
    CDK_CODEC_FLAC = 11,
    CDK_CODEC_APE = 15,
    CDK_CODEC_WAV = 16,
    CDK_CODEC_VORBIS = 18,
    CDK_CODEC_BSAC = 19,
    CDK_CODEC_MP1 = 20,
    CDK_CODEC_DSD = 24,
    CDK_CODEC_AIFF = 25,
    CDK_CODEC_ALAC = 26,
    CDK_CODEC_TTA = 27,
    CDK_CODEC_TAK = 28,
    CDK_CODEC_WAVPACK = 29,
};
constexpr int CDK_DECODER_SLOTS = 32;

// A FourCC as a little-endian 32-bit value ("DSD " is 0x20445344).
constexpr int cdk_fourcc(const char (&s)[5])
{
    return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned char>(s[0])) |
                            static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
                            static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
                            static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24);
}

// AudioCodecTag values the framework itself sets or tests.
enum AudioCodecTagValue {
    CDK_TAG_PCM = 1,
    CDK_TAG_MS_ADPCM = 2,
    CDK_TAG_IEEE_FLOAT = 3,
    CDK_TAG_ALAW = 6,
    CDK_TAG_MULAW = 7,
    CDK_TAG_PCM_BE = 8,
    CDK_TAG_WMA_VOICE = 10,
    CDK_TAG_IMA_ADPCM = 17,
    CDK_TAG_BSAC_MP4 = 22,
    CDK_TAG_MP2 = 80,
    CDK_TAG_MP3 = 85,
    CDK_TAG_AMR_NB = 87,
    CDK_TAG_MS_AAC = 255,
    CDK_TAG_WMA_V1 = 352,
    CDK_TAG_WMA_V2 = 353,
    CDK_TAG_WMA_PRO = 354,
    CDK_TAG_WMA_LOSSLESS = 355,
    CDK_TAG_APE = 2718,
    CDK_TAG_VORBIS = 22127,
    CDK_TAG_TTA = 30625,
    CDK_TAG_AAC = 0xAAC0,
    CDK_TAG_BSAC = 0xAAC1,
    CDK_TAG_QCELP = 0xCC00,
    CDK_TAG_MP1 = 0xCC01,
    CDK_TAG_EVRC = 0xCD00,
    CDK_TAG_FLAC = 0xF1AC,
    CDK_TAG_EXTENSIBLE = 0xFFFE,
    CDK_TAG_QT_IMA_ADPCM = 0x10011,
};

// Entry functions of the three interfaces. Container demuxers are called
// f(op, nullptr, a, b); per-format demuxers and decoders keep their state
// behind the handle word whose address they get.
using CdmxFunc = int (*)(int op, void* unused, void* a, void* b);
using AudioDmxFunc = int (*)(int op, void** handle, void* a, void* b);
using ADecFunc = int (*)(int op, void** handle, void* a, void* b);

extern const CdmxFunc gspfCDmxList[CDK_CONTAINER_SLOTS];
extern const ADecFunc gspfADecList[CDK_DECODER_SLOTS];

// The gspfCDmxList entry of a container type; null for empty slots and for
// values outside 0..12.
CdmxFunc SOC_CDK_GetDMXFunc(int container_type);

// The CdkContainerType of a file (needs operation 103 first).
int get_input_container_type(const char* path);
// The CdkCodecIndex of an AudioCodecTag; -4 for a tag without a decoder.
int get_audio_codec_type(int tag);
// Copies the tag's display text (at most 35 bytes with its NUL); returns buffer.
char* get_audio_codec_string(int tag, char* buffer);
// 4 for "FLV1" and "flv1", -3 for any other video FourCC.
int get_video_codec_type(int fourcc);

size_t cdk_strlen(const char* s);
char* cdk_strcpy(char* dst, const char* src);
int cdk_strncmp(const char* a, const char* b, size_t n);
int cdk_toupper(int c);
