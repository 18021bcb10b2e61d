// Bit reader over one packet, most significant bit first.
#pragma once

#include <cstdint>

struct BitBuffer {
    uint8_t* cur;      // current byte
    uint8_t* end;      // one past the packet
    uint32_t bitIndex; // 0..7 within the current byte
    uint32_t byteSize; // packet size
};

void BitBufferInit(BitBuffer* bits, uint8_t* buffer, uint32_t byteSize);
// Up to 16 bits.
uint32_t BitBufferRead(BitBuffer* bits, uint8_t numBits);
// Up to 8 bits.
uint8_t BitBufferReadSmall(BitBuffer* bits, uint8_t numBits);
uint8_t BitBufferReadOne(BitBuffer* bits);
void BitBufferAdvance(BitBuffer* bits, uint32_t numBits);
void BitBufferByteAlign(BitBuffer* bits, int32_t addZeros);

// Helpers of the decoder. Bytes beyond the packet read as zero and are never
// touched; a reader that ran beyond the end stays just past it (cur == end,
// bitIndex 1), so every position check sees it.
uint64_t bit_buffer_position(const BitBuffer* bits);
void bit_buffer_set_position(BitBuffer* bits, uint64_t position);
// True when the reader stands at or past the end, or strictly past it.
bool bit_buffer_at_end(const BitBuffer* bits);
bool bit_buffer_past_end(const BitBuffer* bits);
// `numBits` (at most 32) bits at bit `position` after `base`, without moving.
uint32_t bit_peek(const uint8_t* base, const uint8_t* end, uint64_t position, uint32_t numBits);
