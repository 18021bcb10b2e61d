// OpenMAX IL 1.1 audio records. The coding values past SBC are those of the
// SoC vendor's kit, which the components advertise on their ports.
#pragma once

#include "omx/OMX_Core.h"

enum OMX_AUDIO_CODINGTYPE : OMX_U32 {
    OMX_AUDIO_CodingUnused = 0,
    OMX_AUDIO_CodingAutoDetect = 1,
    OMX_AUDIO_CodingPCM = 2,
    OMX_AUDIO_CodingADPCM = 3,
    OMX_AUDIO_CodingAMR = 4,
    OMX_AUDIO_CodingGSMFR = 5,
    OMX_AUDIO_CodingGSMEFR = 6,
    OMX_AUDIO_CodingGSMHR = 7,
    OMX_AUDIO_CodingPDCFR = 8,
    OMX_AUDIO_CodingPDCEFR = 9,
    OMX_AUDIO_CodingPDCHR = 10,
    OMX_AUDIO_CodingTDMAFR = 11,
    OMX_AUDIO_CodingTDMAEFR = 12,
    OMX_AUDIO_CodingQCELP8 = 13,
    OMX_AUDIO_CodingQCELP13 = 14,
    OMX_AUDIO_CodingEVRC = 15,
    OMX_AUDIO_CodingSMV = 16,
    OMX_AUDIO_CodingG711 = 17,
    OMX_AUDIO_CodingG723 = 18,
    OMX_AUDIO_CodingG726 = 19,
    OMX_AUDIO_CodingG729 = 20,
    OMX_AUDIO_CodingAAC = 21,
    OMX_AUDIO_CodingMP3 = 22,
    OMX_AUDIO_CodingSBC = 23,
    OMX_AUDIO_CodingVORBIS = 25,
    OMX_AUDIO_CodingWMA = 26,
    OMX_AUDIO_CodingMP2 = 27,
    OMX_AUDIO_CodingFLAC = 28,
    OMX_AUDIO_CodingAPE = 29,
    // Streams that the program's own readers already deliver as PCM.
    OMX_AUDIO_CodingReaderPCM = 35,
    OMX_AUDIO_CodingKhronosExtensions = 0x6F000000,
    OMX_AUDIO_CodingVendorStartUnused = 0x7F000000,
    OMX_AUDIO_CodingMax = 0x7FFFFFFF
};

struct OMX_AUDIO_PORTDEFINITIONTYPE {
    OMX_STRING cMIMEType;
    OMX_NATIVE_DEVICETYPE pNativeRender;
    OMX_BOOL bFlagErrorConcealment;
    OMX_AUDIO_CODINGTYPE eEncoding;
};

struct OMX_AUDIO_PARAM_PORTFORMATTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nIndex;
    OMX_AUDIO_CODINGTYPE eEncoding;
};

enum OMX_AUDIO_PCMMODETYPE : OMX_U32 {
    OMX_AUDIO_PCMModeLinear = 0,
    OMX_AUDIO_PCMModeALaw = 1,
    OMX_AUDIO_PCMModeMULaw = 2,
    OMX_AUDIO_PCMModeKhronosExtensions = 0x6F000000,
    OMX_AUDIO_PCMModeVendorStartUnused = 0x7F000000,
    OMX_AUDIO_PCMModeMax = 0x7FFFFFFF
};

enum OMX_AUDIO_CHANNELTYPE : OMX_U32 {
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
    OMX_AUDIO_ChannelKhronosExtensions = 0x6F000000,
    OMX_AUDIO_ChannelVendorStartUnused = 0x7F000000,
    OMX_AUDIO_ChannelMax = 0x7FFFFFFF
};

constexpr OMX_U32 OMX_AUDIO_MAXCHANNELS = 16;

struct OMX_AUDIO_PARAM_PCMMODETYPE {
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
    OMX_AUDIO_CHANNELTYPE eChannelMapping[OMX_AUDIO_MAXCHANNELS];
};

enum OMX_AUDIO_CHANNELMODETYPE : OMX_U32 {
    OMX_AUDIO_ChannelModeStereo = 0,
    OMX_AUDIO_ChannelModeJointStereo = 1,
    OMX_AUDIO_ChannelModeDual = 2,
    OMX_AUDIO_ChannelModeMono = 3,
    OMX_AUDIO_ChannelModeMax = 0x7FFFFFFF
};

enum OMX_AUDIO_MP3STREAMFORMATTYPE : OMX_U32 {
    OMX_AUDIO_MP3StreamFormatMP1Layer3 = 0,
    OMX_AUDIO_MP3StreamFormatMP2Layer3 = 1,
    OMX_AUDIO_MP3StreamFormatMP2_5Layer3 = 2,
    OMX_AUDIO_MP3StreamFormatMax = 0x7FFFFFFF
};

struct OMX_AUDIO_PARAM_MP3TYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nChannels;
    OMX_U32 nBitRate;
    OMX_U32 nSampleRate;
    OMX_U32 nAudioBandWidth;
    OMX_AUDIO_CHANNELMODETYPE eChannelMode;
    OMX_AUDIO_MP3STREAMFORMATTYPE eFormat;
};

static_assert(sizeof(OMX_AUDIO_PARAM_PORTFORMATTYPE) == 20, "audio port format record");
static_assert(sizeof(OMX_AUDIO_PARAM_PCMMODETYPE) == 104, "PCM mode record");
static_assert(sizeof(OMX_AUDIO_PARAM_MP3TYPE) == 36, "MP3 parameter record");
