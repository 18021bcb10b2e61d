// The decoder behind an opaque instance, for the ALAC movie reader.
#pragma once

#include "ext_libs/alac/ALACAudioTypes.h"
#include "ext_libs/alac/ALACBitUtilities.h"

#include <cstdint>

// A new instance with an empty configuration and no buffers; null without memory.
void* ALAC_Decoder_CreateInstance();
int32_t ALAC_Decoder_Init(void* instance, const void* magicCookie, uint32_t magicCookieSize);
int32_t ALAC_Decoder_GetConfig(void* instance, ALACSpecificConfig* config);
int32_t ALAC_Decoder_Decode(void* instance, BitBuffer* bits, uint8_t* sampleBuffer, uint32_t numSamples,
                            uint32_t numChannels, uint32_t* outNumSamples);
void ALAC_Decoder_DestroyInstance(void* instance);
