// OpenMAX IL 1.1 audio parameter records, in the standard layout.
// Interim: only the PCM format record the gapless output carries, until the
// full set of OpenMAX IL types lands; the names and layout are the standard's.
#pragma once

#include <cstdint>

typedef uint8_t OMX_U8;
typedef uint32_t OMX_U32;
typedef int32_t OMX_S32;

// The 0x7FFFFFFF member here and in the enums below makes the compiler use at least 32 bits, which
// the record layout depends on.
typedef enum OMX_BOOL { OMX_FALSE = 0, OMX_TRUE = !OMX_FALSE, OMX_BOOL_MAX = 0x7FFFFFFF } OMX_BOOL;

// The four bytes and nVersion share storage, so a version can be set by parts and compared as one
// word. On a little-endian machine major 1, minor 1 reads as 0x00000101.
typedef union OMX_VERSIONTYPE {
    struct {
        OMX_U8 nVersionMajor;
        OMX_U8 nVersionMinor;
        OMX_U8 nRevision;
        OMX_U8 nStep;
    } s;
    OMX_U32 nVersion;
} OMX_VERSIONTYPE;

typedef enum OMX_ENDIANTYPE { OMX_EndianBig, OMX_EndianLittle, OMX_EndianMax = 0x7FFFFFFF } OMX_ENDIANTYPE;

typedef enum OMX_NUMERICALDATATYPE {
    OMX_NumericalDataSigned,
    OMX_NumericalDataUnsigned,
    OMX_NumercialDataMax = 0x7FFFFFFF
} OMX_NUMERICALDATATYPE;

typedef enum OMX_AUDIO_PCMMODETYPE {
    OMX_AUDIO_PCMModeLinear = 0,
    OMX_AUDIO_PCMModeALaw,
    OMX_AUDIO_PCMModeMULaw,
    OMX_AUDIO_PCMModeMax = 0x7FFFFFFF
} OMX_AUDIO_PCMMODETYPE;

typedef enum OMX_AUDIO_CHANNELTYPE {
    OMX_AUDIO_ChannelNone = 0x0,
    OMX_AUDIO_ChannelLF = 0x1,
    OMX_AUDIO_ChannelRF = 0x2,
    OMX_AUDIO_ChannelCF = 0x3,
    OMX_AUDIO_ChannelLS = 0x4,
    OMX_AUDIO_ChannelRS = 0x5,
    OMX_AUDIO_ChannelLFE = 0x6,
    OMX_AUDIO_ChannelCS = 0x7,
    OMX_AUDIO_ChannelLR = 0x8,
    OMX_AUDIO_ChannelRR = 0x9,
    OMX_AUDIO_ChannelMax = 0x7FFFFFFF
} OMX_AUDIO_CHANNELTYPE;

#define OMX_AUDIO_MAXCHANNELS 16

// Field order and widths are fixed by the standard. nSize and nVersion come first so that a
// receiver can check which record it was given before reading the rest.
typedef struct OMX_AUDIO_PARAM_PCMMODETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nChannels;
    OMX_NUMERICALDATATYPE eNumData;
    OMX_ENDIANTYPE eEndian;
    OMX_BOOL bInterleaved;
    OMX_U32 nBitPerSample;
    OMX_U32 nSamplingRate;
    OMX_AUDIO_PCMMODETYPE ePCMMode;
    // One entry per channel; entries from nChannels onwards carry no channel.
    OMX_AUDIO_CHANNELTYPE eChannelMapping[OMX_AUDIO_MAXCHANNELS];
} OMX_AUDIO_PARAM_PCMMODETYPE;

// Ten 32-bit fields make 40 bytes and the sixteen mapping entries 64, together 104.
static_assert(sizeof(OMX_AUDIO_PARAM_PCMMODETYPE) == 104, "OpenMAX IL layout");
