// WavPack files: the tag, then the properties of the block headers.
#pragma once

#include <cstdint>

struct mdp_parse_context;

// The parser of the WV row: 1 an ID3v2 tag, else 0; -1 the ID3v2 reader
// failed; -10 the position behind the ID3v2 tag not reached.
int mdp_wavpack_read_metadata(mdp_parse_context* context, int type);
// "wvpk" and the 28 bytes behind it into out[7]: block size, version (and the
// two bytes behind it), total samples, block index, block samples, flags,
// CRC. 1, -12 not "wvpk", -10 a short read, -14 no out or stream.
int mdp_wavpack_read_block_header(mdp_parse_context* context, uint32_t out[7]);
