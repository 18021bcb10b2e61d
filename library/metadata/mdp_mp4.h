// MP4 and 3GPP files (ISO base media, QuickTime): the iTunes item list, the
// 3GPP user-data texts, the audio sample entry and the time-to-sample table.
#pragma once

#include "common_api/cdk/src/container/audio/mp4_box.h"

#include <cstdint>

struct mdp_parse_context;
struct mdp_stream;

struct mdp_mp4_time_to_sample {
    uint32_t sample_count;
    uint32_t sample_delta;
};

// The parser's format_state while it runs.
struct mdp_mp4_state {
    mdp_stream* stream;
    int32_t eof;  // a read returned less than asked
    uint16_t channels;
    uint16_t sample_size;
    uint32_t sample_rate;
    uint32_t stts_count;
    mdp_mp4_time_to_sample* stts;  // malloc()ed by the stts handler, freed when the parser returns
    int32_t ftyp_seen;
    int32_t moov_seen;
    mp4_box_walk walk;  // over `stream`, with its depth
};

typedef int (*mdp_mp4_chunk_handler)(mdp_parse_context* context, uint64_t size);

struct mdp_mp4_chunk_handler_entry {
    uint32_t type;  // big-endian four-character code; 0 ends the table
    mdp_mp4_chunk_handler handler;
};

extern const mdp_mp4_chunk_handler_entry gMDPMP4CHUNKHANDLERLIST[];

// The parser of the 3G2, 3GA, 3GP, 3GPA, 3GP2, M4A and MP4 rows.
int mdp_mp4_read_metadata(mdp_parse_context* context, int type);
// The top-level walk: 1 when done, -12 not an MP4 file or an atom too small,
// -13 a 64-bit atom size, -1 a child that does not fit the movie.
int mdp_mp4_read_qtmovie(mdp_parse_context* context);
// The children of a container atom of `size` bytes (header included) through
// the handler table; -1 when a child does not fit.
int mdp_mp4_chunk_read_xxxx(mdp_parse_context* context, uint64_t size);
