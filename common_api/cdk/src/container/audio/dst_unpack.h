// DST frame unpacking: reads one frame's header (segmentation, mapping, filter
// coefficients, probability tables) and its arithmetic-coded part into a
// decoder state, or copies a plain DSD frame to the output.
#pragma once

#include <cstdint>

// Dimensions: up to 6 channels and 150528 bits per channel per frame
// (DSD256 at 75 frames per second).
constexpr int kDstMaxChannels = 6;
constexpr int kDstMaxFilters = 2 * kDstMaxChannels;
constexpr int kDstMaxTables = 2 * kDstMaxChannels;
constexpr int kDstMaxOrder = 128;
constexpr int kDstMaxTableLength = 64;
constexpr int kDstMaxBitsPerChannel = 150528;
constexpr int kDstMaxBytesPerChannel = kDstMaxBitsPerChannel / 8;
constexpr int kDstMapBytesPerChannel = kDstMaxBitsPerChannel / 2;  // two 4-bit entries a byte
// Segments per channel a record holds: the table segmentation admits eight
// before a channel's last one, so nine entries.
constexpr int kDstMaxSegments = 9;
// The largest frame the state takes: every channel's bits plus the header byte
// of a plain frame.
constexpr int kDstMaxFrameBytes = kDstMaxChannels * kDstMaxBytesPerChannel + 1;

struct DstBitReader {
    const uint8_t* data;
    int32_t data_size;     // bytes
    int32_t byte_pos;      // next byte to load
    int32_t bits_left;     // in the current byte
    uint32_t current;      // current byte
};

struct DstSegment {
    int32_t resolution;
    int32_t segment_length[kDstMaxChannels][kDstMaxSegments];  // in resolution bytes; 0: to the end
    int32_t segment_count[kDstMaxChannels];
    int32_t table_number[kDstMaxChannels][kDstMaxSegments];
    int32_t all_zero;
};

struct DstCodedTable {
    int32_t table_type;        // 0 filters, 1 probability tables
    int32_t pred_order[3];
    int32_t pred_coef[3][3];
    int32_t coded[kDstMaxFilters];
    int32_t best_method[kDstMaxFilters];  // -1 when not coded
    int32_t m[kDstMaxFilters][3];         // Rice parameter under its method
};

struct DstDecoderState {
    int32_t frame_nr;
    int32_t channel_count;
    int32_t filter_count;
    int32_t ptable_count;
    int32_t pred_order[kDstMaxFilters];
    int32_t ptable_len[kDstMaxTables];
    int16_t coefs[kDstMaxFilters][kDstMaxOrder];
    int32_t dst_coded;
    int32_t frame_bytes;
    int32_t frame_bits;
    int32_t half_prob_all;
    int32_t all_first_order_128;
    int32_t half_prob[kDstMaxChannels];
    int32_t nr_of_half_bits[kDstMaxChannels];
    DstSegment filter_seg;
    uint8_t filter_map[kDstMaxChannels][kDstMapBytesPerChannel];
    DstSegment ptable_seg;
    uint8_t ptable_map[kDstMaxChannels][kDstMapBytesPerChannel];
    int32_t same_seg;
    int32_t same_map;
    int32_t filter_seg_same_all_ch;
    int32_t filter_map_same_all_ch;
    int32_t ptable_seg_same_all_ch;
    int32_t ptable_map_same_all_ch;
    int32_t max_filters;
    int32_t max_tables;
    int32_t bytes_per_channel;
    int32_t bytes_per_frame;
    int32_t bits_per_frame;
    int32_t bits_per_channel;
    DstCodedTable str_filter;
    DstCodedTable str_ptable;
    int32_t p_one[kDstMaxTables][kDstMaxTableLength];
    uint8_t a_data[kDstMaxFrameBytes];
    int32_t a_data_len;   // bits
    DstBitReader reader;
};

// Method orders and coefficients for a coding table of type 0 or 1; another
// type prints "ERROR: Illegal table type" and returns 1.
int CCP_CalcInit(DstCodedTable* table);
int DST_InitDecoder(DstDecoderState* state);

// 0, or -1 when the data runs out (the destination keeps the bits read) or the
// count is negative. A count of 0 stores 0.
int FIO_BitGetIntUnsigned(DstBitReader* reader, int bits, uint32_t* out);
int FIO_BitGetChrUnsigned(DstBitReader* reader, int bits, uint8_t* out);
int FIO_BitGetShortSigned(DstBitReader* reader, int bits, int16_t* out);
int FIO_BitGetIntSigned(DstBitReader* reader, int bits, int32_t* out);

int Log2RoundUp(int32_t value);
int RiceDecode(DstBitReader* reader, int m);

int ReadTableSegmentData(DstBitReader* reader, int channels, int frame_len_bytes, int max_segments,
                         int min_seg_bits, DstSegment* seg, int32_t* same_all_ch);
int CopySegmentData(DstDecoderState* state);
int ReadSegmentData(DstDecoderState* state);
int ReadTableMappingData(DstBitReader* reader, int channels, int max_tables, DstSegment* seg,
                         int32_t* count, int32_t* same_all_ch);
int CopyMappingData(DstDecoderState* state);
int ReadMappingData(DstDecoderState* state);
int ReadFilterCoefSets(DstDecoderState* state);
int ReadProbabilityTables(DstDecoderState* state);
int ReadArithmeticCodedData(DstDecoderState* state);
int ReadDSDframe(DstBitReader* reader, int bytes_per_frame, uint8_t* dsd_out);

// Reads one frame of state->frame_bytes bytes: 0 or -1 (a message printed).
// A plain frame is copied to dsd_out; a coded one fills the state.
int UnpackDSTframe(DstDecoderState* state, const uint8_t* frame, uint8_t* dsd_out);
