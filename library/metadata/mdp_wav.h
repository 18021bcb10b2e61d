// WAV files: the RIFF walk to the "fmt " chunk and an embedded ID3v2 chunk.
#pragma once

#include <cstdint>

struct mdp_parse_context;

// The parser of the WAV row: 1 an ID3 chunk was read or the walk ended, 0 an
// ID3 chunk held no tag, -1 the ID3v2 reader failed, -12 no "RIFF", -13 no
// "WAVE", -10 a short read or failed seek.
int mdp_wav_read_metadata(mdp_parse_context* context, int type);
// The chunks of `left` bytes behind the form type.
int mdp_wav_read_riff_chunk(mdp_parse_context* context, int64_t left);
// A "fmt " chunk of `size` bytes at the stream position; 1 or -10.
int mdp_wav_read_fmt_chunk_data(mdp_parse_context* context, uint32_t size);
