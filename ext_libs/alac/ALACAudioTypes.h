// Types and codes shared by the Apple Lossless decoder's pieces.
#pragma once

#include <cstdint>

// Result codes of the decoder.
enum : int32_t {
    ALAC_noErr = 0,
    kALAC_ParamError = -50,
    kALAC_MemFullError = -108,
    kALAC_NoInstance = -4,
};

// Element kinds of a packet (3-bit tags).
enum : uint32_t {
    ID_SCE = 0,  // single channel
    ID_CPE = 1,  // channel pair
    ID_CCE = 2,  // coupling channel
    ID_LFE = 3,  // low-frequency channel
    ID_DSE = 4,  // data stream
    ID_PCE = 5,  // program configuration
    ID_FIL = 6,  // fill
    ID_END = 7,
};

// The 24-byte configuration of the magic cookie, in native order.
struct ALACSpecificConfig {
    uint32_t frameLength;
    uint8_t compatibleVersion;
    uint8_t bitDepth;
    uint8_t pb;
    uint8_t mb;
    uint8_t kb;
    uint8_t numChannels;
    uint16_t maxRun;
    uint32_t maxFrameBytes;
    uint32_t avgBitRate;
    uint32_t sampleRate;
};

constexpr uint32_t kALACSpecificConfigSize = 24;
