// Until the DST decoder is linked in, DST areas cannot be opened: these weak
// stand-ins refuse, and the decoder's own definitions replace them.
#include "common_api/cdk/src/container/audio/dst_decoder.h"

__attribute__((weak)) int dst_decoder_create_mt(DstDecoderHandle** handle, int)
{
    *handle = nullptr;
    return -1;
}
__attribute__((weak)) int dst_decoder_init_mt(DstDecoderHandle*, int, int, int) { return -1; }
__attribute__((weak)) int dst_decoder_decode_mt_2(DstDecoderHandle*, const uint8_t*, int, uint8_t**, int*, int) { return 0; }
__attribute__((weak)) int dst_decoder_destroy_mt(DstDecoderHandle*) { return 0; }
