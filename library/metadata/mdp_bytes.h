// Small helpers of the container parsers: byte-order decoding and exact
// reads and skips through the metadata stream.
#pragma once

#include "library/metadata/mdp_stream.h"
#include "system/base/byte_order.h"

#include <cstdio>

#include <cstddef>
#include <cstdint>

// The parsers' names for the shared readers.
inline uint32_t mdp_be16(const unsigned char* b) { return be16(b); }
inline uint32_t mdp_be24(const unsigned char* b) { return be24(b); }
inline uint32_t mdp_be32(const unsigned char* b) { return be32(b); }
inline uint64_t mdp_be64(const unsigned char* b) { return be64(b); }
inline uint32_t mdp_le16(const unsigned char* b) { return le16(b); }
inline uint32_t mdp_le32(const unsigned char* b) { return le32(b); }
inline uint64_t mdp_le64(const unsigned char* b) { return le64(b); }

// true when exactly `count` bytes were read.
inline bool mdp_read_exact(mdp_stream* stream, void* buffer, size_t count)
{
    return count == 0 || mdp_stream_fread(buffer, 1, count, stream) == count;
}

// true when the stream moved `count` bytes forward.
inline bool mdp_skip(mdp_stream* stream, uint64_t count) { return mdp_stream_fskip64(stream, count) == 0; }
