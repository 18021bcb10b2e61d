// Small helpers of the container parsers: byte-order decoding and exact
// reads and skips through the metadata stream.
#pragma once

#include "library/metadata/mdp_stream.h"

#include <cstdio>

#include <cstddef>
#include <cstdint>

inline uint32_t mdp_be16(const unsigned char* b) { return static_cast<uint32_t>(b[0]) << 8 | b[1]; }
inline uint32_t mdp_be24(const unsigned char* b)
{
    return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
}
inline uint32_t mdp_be32(const unsigned char* b)
{
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}
inline uint64_t mdp_be64(const unsigned char* b)
{
    return static_cast<uint64_t>(mdp_be32(b)) << 32 | mdp_be32(b + 4);
}
inline uint32_t mdp_le16(const unsigned char* b) { return static_cast<uint32_t>(b[1]) << 8 | b[0]; }
inline uint32_t mdp_le32(const unsigned char* b)
{
    return static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[0];
}
inline uint64_t mdp_le64(const unsigned char* b)
{
    return static_cast<uint64_t>(mdp_le32(b + 4)) << 32 | mdp_le32(b);
}

// true when exactly `count` bytes were read.
inline bool mdp_read_exact(mdp_stream* stream, void* buffer, size_t count)
{
    return count == 0 || mdp_stream_fread(buffer, 1, count, stream) == count;
}

// true when the stream moved `count` bytes forward.
inline bool mdp_skip(mdp_stream* stream, uint64_t count) { return mdp_stream_fskip64(stream, count) == 0; }
