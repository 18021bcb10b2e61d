// FLAC files: an ID3 tag in front, then the metadata blocks (STREAMINFO,
// VORBIS_COMMENT, PICTURE, CUESHEET), and the Vorbis comment reader shared
// with Ogg.
#pragma once

#include <cstddef>
#include <cstdint>

struct mdp_parse_context;

// The parser of the FLAC row: 1 when an ID3 tag was read, else 0, -1 when the
// ID3v2 reader failed and no ID3v1 tag was found.
int mdp_flac_read_metadata(mdp_parse_context* context, int type);
// The FLAC part of the parser from `offset` on, without the ID3 step.
int mdp_flac_parse_file(mdp_parse_context* context, int64_t offset);
// 1 for "fLaC", -12 for other bytes, -10 when they cannot be read.
int mdp_flac_read_header(mdp_parse_context* context);
// One block (single = 1) or the blocks up to the last; *last is 1 when the
// block read had the last-block flag. 1 when a VORBIS_COMMENT or PICTURE block
// was read, 0 otherwise, -10 read or seek failure, or the comment's or
// picture's negative result.
int mdp_flac_read_metadata_block(mdp_parse_context* context, int single, int* last);
// One Vorbis comment structure at the stream position, none of its lengths
// reaching past `limit` bytes from there. 1, -10, or the first negative result
// of a comment.
int mdp_vorbiscomment_read(mdp_parse_context* context, uint64_t limit);
// 1 to 4 big-endian bytes as a number.
uint32_t mdp_flac_unpack_uint32(const unsigned char* bytes, int count);
