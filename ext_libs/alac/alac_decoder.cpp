/*
 * Forwards plain function calls to an ALACDecoder that callers hold as a void pointer. The cast
 * back is unchecked, so the pointer must come from ALAC_Decoder_CreateInstance; Init, GetConfig
 * and Decode answer null with kALAC_NoInstance.
 */
#include "ext_libs/alac/alac_decoder.h"

#include "ext_libs/alac/ALACDecoder.h"

#include <new>

void* ALAC_Decoder_CreateInstance() { return new (std::nothrow) ALACDecoder(); }

int32_t ALAC_Decoder_Init(void* instance, const void* magicCookie, uint32_t magicCookieSize)
{
    if (instance == nullptr)
        return kALAC_NoInstance;
    return static_cast<ALACDecoder*>(instance)->Init(magicCookie, magicCookieSize);
}

int32_t ALAC_Decoder_GetConfig(void* instance, ALACSpecificConfig* config)
{
    if (instance == nullptr)
        return kALAC_NoInstance;
    return static_cast<ALACDecoder*>(instance)->GetConfig(config);
}

int32_t ALAC_Decoder_Decode(void* instance, BitBuffer* bits, uint8_t* sampleBuffer, uint32_t numSamples,
                            uint32_t numChannels, uint32_t* outNumSamples)
{
    if (instance == nullptr)
        return kALAC_NoInstance;
    return static_cast<ALACDecoder*>(instance)->Decode(bits, sampleBuffer, numSamples, numChannels, outNumSamples);
}

// Null is accepted, since delete ignores it; the pointer must not be used afterwards.
void ALAC_Decoder_DestroyInstance(void* instance) { delete static_cast<ALACDecoder*>(instance); }
