// The Apple Lossless packet decoder.
#pragma once

#include "ext_libs/alac/ALACAudioTypes.h"
#include "ext_libs/alac/ALACBitUtilities.h"

#include <cstdint>

class ALACDecoder {
public:
    ALACDecoder() = default;
    ~ALACDecoder();
    ALACDecoder(const ALACDecoder&) = delete;
    ALACDecoder& operator=(const ALACDecoder&) = delete;

    // Reads the configuration from a magic cookie (optionally behind 'frma'
    // and 'alac' atom headers) and sizes the buffers.
    int32_t Init(const void* inMagicCookie, uint32_t inMagicCookieSize);
    // One packet into `sampleBuffer`, interleaved over `numChannels`.
    int32_t Decode(BitBuffer* bits, uint8_t* sampleBuffer, uint32_t numSamples, uint32_t numChannels,
                   uint32_t* outNumSamples);
    // -50 until an Init has read a configuration.
    int32_t GetConfig(ALACSpecificConfig* config) const;

    ALACSpecificConfig mConfig{};

protected:
    int32_t FillElement(BitBuffer* bits);
    int32_t DataStreamElement(BitBuffer* bits);

    uint16_t mActiveElements = 0;
    int32_t* mMixBufferU = nullptr;
    int32_t* mMixBufferV = nullptr;
    int32_t* mPredictor = nullptr;
    uint16_t* mShiftBuffer = nullptr;  // the same memory as mPredictor

private:
    void release_buffers();
    void zero_channels(uint8_t* sampleBuffer, uint32_t from, uint32_t numChannels, uint32_t numSamples) const;
};

// The largest frameLength we size buffers for.
constexpr uint32_t kALACMaxFrameLength = 1048576;
