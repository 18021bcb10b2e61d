/*
 * Reads bits from a packet by turning the reader's state into one absolute bit position, peeking
 * there and storing the new position. Reads, skips and alignment all move through
 * bit_buffer_set_position, which clamps, so running out of data shows up in the position checks
 * and not in the value that was read.
 */
#include "ext_libs/alac/ALACBitUtilities.h"

namespace {

// No start pointer is stored, so it is worked out from `end` and `byteSize`; the two must stay as
// BitBufferInit set them.
const uint8_t* start_of(const BitBuffer* bits) { return bits->end - bits->byteSize; }

}  // namespace

uint32_t bit_peek(const uint8_t* base, const uint8_t* end, uint64_t position, uint32_t numBits)
{
    if (numBits == 0)
        return 0;
    uint64_t window = 0;
    uint64_t room = end > base ? static_cast<uint64_t>(end - base) : 0;
    uint64_t first = position >> 3;
    if (first + 5 <= room) {
        const uint8_t* p = base + first;
        window = uint64_t{p[0]} << 32 | uint64_t{p[1]} << 24 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 8 | p[4];
    } else {
        for (uint64_t i = 0; i < 5; ++i) {
            uint64_t at = first + i;
            window = window << 8 | (at < room ? base[at] : 0u);
        }
    }
    // 40 bits hold the 7 bits of the byte offset and up to 32 more.
    uint32_t skip = static_cast<uint32_t>(position & 7);
    // Position 13 with 3 bits: the window starts at byte 1, skip is 5, and the shift of 32 leaves
    // the low 3 bits of that byte.
    return static_cast<uint32_t>((window >> (40 - skip - numBits)) & ((uint64_t{1} << numBits) - 1));
}

uint64_t bit_buffer_position(const BitBuffer* bits)
{
    return static_cast<uint64_t>(bits->cur - start_of(bits)) * 8 + bits->bitIndex;
}

void bit_buffer_set_position(BitBuffer* bits, uint64_t position)
{
    uint64_t limit = uint64_t{bits->byteSize} * 8;
    // The limit itself is a valid position, the exact end; anything beyond it collapses to one bit
    // past, however far the jump went.
    if (position > limit)
        position = limit + 1;
    uint8_t* start = bits->end - bits->byteSize;
    if (position == limit + 1) {
        bits->cur = bits->end;
        bits->bitIndex = 1;
        return;
    }
    bits->cur = start + (position >> 3);
    bits->bitIndex = static_cast<uint32_t>(position & 7);
}

bool bit_buffer_at_end(const BitBuffer* bits) { return bit_buffer_position(bits) >= uint64_t{bits->byteSize} * 8; }

bool bit_buffer_past_end(const BitBuffer* bits) { return bit_buffer_position(bits) > uint64_t{bits->byteSize} * 8; }

void BitBufferInit(BitBuffer* bits, uint8_t* buffer, uint32_t byteSize)
{
    bits->cur = buffer;
    bits->end = buffer + byteSize;
    bits->bitIndex = 0;
    bits->byteSize = byteSize;
}

uint32_t BitBufferRead(BitBuffer* bits, uint8_t numBits)
{
    uint64_t pos = bit_buffer_position(bits);
    uint32_t v = bit_peek(start_of(bits), bits->end, pos, numBits);
    bit_buffer_set_position(bits, pos + numBits);
    return v;
}

uint8_t BitBufferReadSmall(BitBuffer* bits, uint8_t numBits) { return static_cast<uint8_t>(BitBufferRead(bits, numBits)); }

uint8_t BitBufferReadOne(BitBuffer* bits) { return static_cast<uint8_t>(BitBufferRead(bits, 1)); }

void BitBufferAdvance(BitBuffer* bits, uint32_t numBits) { bit_buffer_set_position(bits, bit_buffer_position(bits) + numBits); }

void BitBufferByteAlign(BitBuffer* bits, int32_t /*addZeros*/)
{
    uint64_t pos = bit_buffer_position(bits);
    // Rounds up to a whole byte: 13 becomes 16, while 16 stays.
    bit_buffer_set_position(bits, (pos + 7) & ~uint64_t{7});
}
