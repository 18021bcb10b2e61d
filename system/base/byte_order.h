// Integers kept at a byte address in a fixed byte order, as file formats,
// tags and device records store them. Byte by byte, so the address needs no
// alignment and the host's own order never matters.
#pragma once

#include <cstdint>

inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le24(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}
inline uint32_t le32(const unsigned char* p) { return le24(p) | static_cast<uint32_t>(p[3]) << 24; }
inline uint64_t le64(const unsigned char* p) { return static_cast<uint64_t>(le32(p + 4)) << 32 | le32(p); }

inline uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be24(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
inline uint32_t be32(const unsigned char* p) { return static_cast<uint32_t>(p[0]) << 24 | be24(p + 1); }
inline uint64_t be64(const unsigned char* p) { return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4); }

inline void put_le16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_le32(unsigned char* p, uint32_t v)
{
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}
