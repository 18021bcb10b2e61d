// Small helpers of the container parsers: byte-order decoding and exact
// reads and skips through the metadata stream.
#pragma once

#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "system/base/byte_order.h"

#include <cstdio>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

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

// A stream header of `size` bytes at the stream position that opens with
// `magic`: MDP_RESULT_SUCCESS, MDP_RESULT_IO_ERROR for a short read,
// MDP_RESULT_INVALID_DATA when it opens with something else.
inline int mdp_read_magic(mdp_stream* stream, unsigned char* header, size_t size, const char* magic)
{
    if (!mdp_read_exact(stream, header, size))
        return MDP_RESULT_IO_ERROR;
    return std::memcmp(header, magic, std::strlen(magic)) == 0 ? MDP_RESULT_SUCCESS : MDP_RESULT_INVALID_DATA;
}

// The same at `offset`; a failed seek is MDP_RESULT_IO_ERROR.
inline int mdp_read_header_at(mdp_stream* stream, int64_t offset, unsigned char* header, size_t size, const char* magic)
{
    if (mdp_stream_fseek(stream, offset, SEEK_SET) != 0)
        return MDP_RESULT_IO_ERROR;
    return mdp_read_magic(stream, header, size, magic);
}

// The 12-byte form header at the start of a RIFF or IFF file: its ID, size and
// form type. MDP_RESULT_SUCCESS when the ID is `id` and the form type one of
// `types`, MDP_RESULT_UNSUPPORTED for another form type, else as
// mdp_read_header_at.
inline int mdp_read_form_header(mdp_stream* stream, unsigned char* header, const char* id,
                                std::initializer_list<const char*> types)
{
    if (const int r = mdp_read_header_at(stream, 0, header, 12, id); r != MDP_RESULT_SUCCESS)
        return r;
    for (const char* type : types)
        if (std::memcmp(header + 8, type, 4) == 0)
            return MDP_RESULT_SUCCESS;
    return MDP_RESULT_UNSUPPORTED;
}
