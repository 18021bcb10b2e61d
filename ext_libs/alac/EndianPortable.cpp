/*
 * Converts big-endian values to host order, testing at run time whether the first byte of a 16-bit
 * 1 is 0, in which case nothing is swapped.
 */
#include "ext_libs/alac/EndianPortable.h"

namespace {

bool host_is_big_endian()
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 0;
}

}  // namespace

uint16_t Swap16BtoN(uint16_t value) { return host_is_big_endian() ? value : __builtin_bswap16(value); }

uint32_t Swap32BtoN(uint32_t value) { return host_is_big_endian() ? value : __builtin_bswap32(value); }
