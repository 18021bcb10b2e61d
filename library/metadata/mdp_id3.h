// ID3 tags: ID3v2.2, 2.3 and 2.4 at the stream position, ID3v1 and ID3v1.1 at
// the end of the file, and the Lyrics3 size probe of the APE tag reader.
#pragma once

#include <cstdint>

struct mdp_parse_context;

struct mdp_id3v2_state {
    uint32_t tag_size;  // header and body, plus 10 for an ID3v2.4 footer
    int32_t unsync;     // the whole tag is unsynchronised
};

extern const char* const gMDPID3GenreList[148];

// 2 tag read, 0 no "ID3", -1 version above 4 or revision 0xFF, -3 extended
// header not skipped, -4 header not read, -5 no id3v2_state.
int mdp_id3_read_v2tag(mdp_parse_context* context);
// The tag of an embedded "ID3 " chunk (AIFF, WAV) at the stream position,
// read with a state of its own: 1 read, -1 the reader failed, 0 no tag.
int mdp_id3_read_chunk_tag(mdp_parse_context* context);
// 1 stored, 0 no "TAG" or tags not asked for, -10 read or seek failure.
int mdp_id3_read_v1tag(mdp_parse_context* context);
const char* mdp_id3_get_genre_str(int number);
// Size of a Lyrics3 block ending `gap` bytes before the end of the file, or 0.
uint32_t mdp_lyrics3_check_size(mdp_parse_context* context, uint32_t gap);
// A big-endian integer of 1 to 4 bytes (7 bits a byte when synchsafe); 0 for
// more than 4 bytes or a short read.
uint32_t mdp_id3_v2_read_int_from_file(mdp_parse_context* context, int size, int synchsafe);
