// The adaptive linear predictor that turns residuals back into samples.
#pragma once

#include <cstdint>

// in and out may be the same buffer when numactive is 0 or 31. The
// coefficients adapt in place.
void unpc_block(const int32_t* pc1, int32_t* out, int32_t num, int16_t* coefs, int32_t numactive, uint32_t chanbits,
                uint32_t denshift);
// The general rule alone, for every coefficient count (the unrolled forms for
// 4 and 8 must agree with it).
void unpc_block_general(const int32_t* pc1, int32_t* out, int32_t num, int16_t* coefs, int32_t numactive,
                        uint32_t chanbits, uint32_t denshift);
