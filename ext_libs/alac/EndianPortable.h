// Big-endian fields of the magic cookie to native order.
#pragma once

#include <cstdint>

uint16_t Swap16BtoN(uint16_t value);
uint32_t Swap32BtoN(uint32_t value);
