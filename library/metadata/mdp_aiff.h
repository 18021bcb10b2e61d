// AIFF and AIFC files: the FORM walk to the COMM chunk and an "ID3 " chunk.
#pragma once

#include <cstdint>

struct mdp_parse_context;

// The parser of the AIF and AIFF rows: 1 an ID3 chunk was read or a chunk of
// size 0 ends the walk, 0 the walk ended without either, -1 the ID3v2 reader
// failed, -12 no "FORM", -13 neither "AIFF" nor "AIFC", -10 a short read or
// failed seek.
int mdp_aiff_read_metadata(mdp_parse_context* context, int type);
int mdp_aiff_read_form_chunk(mdp_parse_context* context, uint32_t form_size);
// An 18-byte COMM chunk at the stream position; 1 or -10.
int mdp_aiff_read_comm_chunk(mdp_parse_context* context, uint32_t size);
