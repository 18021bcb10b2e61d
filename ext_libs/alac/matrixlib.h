// Stereo unmixing and the sample layouts written into the caller's buffer.
#pragma once

#include <cstdint>

// Strides are in units of the layout (16-bit, 3-byte or 32-bit samples).
void unmix16(const int32_t* u, const int32_t* v, int16_t* out, uint32_t stride, int32_t numSamples, int32_t mixbits,
             int32_t mixres);
// Writes left at out and right in the three bytes after it, so a plain stereo buffer has a stride
// of 2.
void unmix20(const int32_t* u, const int32_t* v, uint8_t* out, uint32_t stride, int32_t numSamples, int32_t mixbits,
             int32_t mixres);
// When bytesShifted is not 0, shiftUV must hold 2 x numSamples entries, left before right.
void unmix24(const int32_t* u, const int32_t* v, uint8_t* out, uint32_t stride, int32_t numSamples, int32_t mixbits,
             int32_t mixres, const uint16_t* shiftUV, int32_t bytesShifted);
void unmix32(const int32_t* u, const int32_t* v, int32_t* out, uint32_t stride, int32_t numSamples, int32_t mixbits,
             int32_t mixres, const uint16_t* shiftUV, int32_t bytesShifted);

// The single-channel forms write one sample per stride; to fill the second channel of a pair, pass
// out one sample further on.
void copyPredictorTo20(const int32_t* in, uint8_t* out, uint32_t stride, int32_t numSamples);
void copyPredictorTo24(const int32_t* in, uint8_t* out, uint32_t stride, int32_t numSamples);
// shift must hold numSamples entries whatever bytesShifted is.
void copyPredictorTo24Shift(const int32_t* in, const uint16_t* shift, uint8_t* out, uint32_t stride,
                            int32_t numSamples, int32_t bytesShifted);
void copyPredictorTo32(const int32_t* in, int32_t* out, uint32_t stride, int32_t numSamples);
void copyPredictorTo32Shift(const int32_t* in, const uint16_t* shift, int32_t* out, uint32_t stride,
                            int32_t numSamples, int32_t bytesShifted);
