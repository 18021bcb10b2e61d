// Inside the codec kit stand-in: the operations every decoder entry handles
// alike. Initialisation makes the decoder behind the handle; decoding and
// flushing need it; closing frees it, and closing nothing succeeds.
#pragma once

#include "platform/codec_kit/codec_kit.h"

namespace kit {

template <typename D, int (*Decode)(D*, ADecInput*, ADecOutput*), void (*Flush)(D*), typename Init>
int run_decoder(int op, void** handle, void* a, void* b, Init init)
{
    if (op == ADEC_INIT)
        return init(handle, static_cast<ADecInit*>(a));
    if (handle == nullptr || *handle == nullptr)
        return op == ADEC_CLOSE ? 0 : KIT_ERR_NO_HANDLE;
    auto* d = static_cast<D*>(*handle);
    switch (op) {
    case ADEC_DECODE:
        return Decode(d, static_cast<ADecInput*>(a), static_cast<ADecOutput*>(b));
    case ADEC_FLUSH:
        Flush(d);
        return 0;
    case ADEC_CLOSE:
        delete d;
        *handle = nullptr;
        return 0;
    default:
        return 0;
    }
}

}  // namespace kit
