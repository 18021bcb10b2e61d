// Integers as the bytes of hand-made test files, in either byte order.
#pragma once

#include <cstdint>
#include <string>

inline std::string be16(uint32_t v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string le32(uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
