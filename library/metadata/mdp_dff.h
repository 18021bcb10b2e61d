// DSDIFF files: PROP (rate, channels), DIIN (artist, title), COMT (album)
// and an "ID3 " chunk.
#pragma once

#include <cstdint>

struct mdp_parse_context;

struct mdp_dff_chunk_header {
    char id[4];
    uint64_t size;
};

// The parser of the DFF row: 1 a chunk was handled or an ID3 chunk read, 0
// nothing was, -13 the form is not "DSD ", -10 a short read or failed seek, or
// a chunk reader's result other than 1.
int mdp_dff_read_metadata(mdp_parse_context* context, int type);
// 12 bytes: ID and big-endian 64-bit size; 1 or -10.
int mdp_dff_read_chunk_header(mdp_parse_context* context, mdp_dff_chunk_header* out);
// Each reads its chunk of `size` data bytes and leaves the stream at its end;
// 1, -10 a short read or failed seek, -11 no memory.
int mdp_dff_read_prop_chunk(mdp_parse_context* context, uint64_t size);
int mdp_dff_read_diin_chunk(mdp_parse_context* context, uint64_t size);
int mdp_dff_read_comt_chunk(mdp_parse_context* context, uint64_t size);
