// DST frame decoding and the two-slot interface the SACD reader decodes
// through: one frame in each slot, on two threads at once.
#pragma once

#include "common_api/cdk/src/container/audio/dst_unpack.h"

#include <atomic>
#include <cstdint>

struct DstDecoderSlot {
    int32_t state;            // 5 once destroyed
    int32_t initialized;
    int32_t slot_nr;
    uint8_t* dsd_out;
    int32_t dsd_out_bytes;    // channels x (sample rate / 8 / frame rate)
    const uint8_t* dst_in;
    int32_t dst_in_bytes;
    int32_t channel_count;
    int32_t sample_rate;
    int32_t frame_rate;
    DstDecoderState dec;
};

struct DstDecoderHandle {
    DstDecoderSlot* slots;
    int32_t slot_count;
    int32_t reserved0;
    int32_t reserved1;
    int32_t channel_count;
    int32_t sample_rate;
    int32_t frame_rate;
    std::atomic<uint32_t> frames_decoded;
};

struct DstArithDecoder {
    int32_t finished;
    uint32_t C;
    uint32_t A;
    int32_t bit_pos;
};

// Entry i: the 7-bit reversal of i, plus 1.
extern const uint8_t g_Reverse7LSB_Table[128];

// 0; -1 no memory for the handle, -2 none for the slots (*handle stays null).
int dst_decoder_create_mt(DstDecoderHandle** handle, int slot_count);
// 0; -1 when a slot cannot be set up (channels 1 to 6, rates giving at most
// 150528 bits per channel per frame).
int dst_decoder_init_mt(DstDecoderHandle* handle, int channels, int sample_rate, int frame_rate);
// Decodes one frame in the slot into *dsd_out; always 0 and sets *dsd_out_len.
// A frame that fails to unpack leaves *dsd_out as it was.
int dst_decoder_decode_mt_2(DstDecoderHandle* handle, const uint8_t* dst_frame, int frame_len,
                            uint8_t** dsd_out, int* dsd_out_len, int slot);
int dst_decoder_destroy_mt(DstDecoderHandle* handle);

// One decoder state (frame-size multiple 64 for DSD64 at 75 frames). In a
// namespace: names this plain must not stand in the global one.
namespace dst {
int Init(DstDecoderState* state, int channels, int multiple);
int Decode(DstDecoderState* state, const uint8_t* frame, uint8_t* dsd_out, int frame_nr,
           int32_t* frame_len);
int Close(DstDecoderState* state);
}  // namespace dst

int DST_FramDSTDecode(DstDecoderState* state, const uint8_t* frame, uint8_t* dsd_out);
// The three bit loops; tests force them on frames that qualify.
void DST_FramDSTDecode_1(DstDecoderState* state, uint8_t* dsd_out);
void DST_FramDSTDecode_2(DstDecoderState* state, uint8_t* dsd_out);
void DST_FramDSTDecode_3(DstDecoderState* state, uint8_t* dsd_out);
void FillTable4Bit(int channels, int bits_per_channel, const DstSegment* seg,
                   uint8_t map[][kDstMapBytesPerChannel]);
// Tables of the first `filters` filters.
void LT_InitCoefTablesI(const DstDecoderState* state, int32_t (*table)[16][256], int filters);
int LT_ACDecodeBit_Init_And_Decode(DstArithDecoder* ac, const uint8_t* data, int data_len_bits,
                                   uint32_t p);
void LT_ACDecodeBit_Flush(DstArithDecoder* ac, int data_len_bits);
int DST_ACGetPtableIndex(int32_t prediction, int table_length);
