// Adaptive Golomb-Rice decoding of the residuals, with zero runs.
#pragma once

#include "ext_libs/alac/ALACBitUtilities.h"

#include <cstdint>

struct AGParamRec {
    uint32_t mb, mb0, pb, kb, wb, qb;
    uint32_t fw, sw;
    uint32_t maxrun;
};

void set_ag_params(AGParamRec* params, uint32_t m, uint32_t p, uint32_t k, uint32_t f, uint32_t s, uint32_t maxrun);
// Decodes `numSamples` residuals of `maxSize` bits into `pc` and moves the
// reader behind them; -50 for data beyond the packet or a run beyond the count.
int32_t dyn_decomp(AGParamRec* params, BitBuffer* bitstream, int32_t* pc, int32_t numSamples, int32_t maxSize,
                   uint32_t* outNumBits);
