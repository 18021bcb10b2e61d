// Ogg files: a logical stream of page payloads pushed on the metadata stream,
// and the packet walk over the Vorbis headers or the FLAC mapping.
#pragma once

#include "library/metadata/mdp_stream.h"

#include <cstddef>
#include <cstdint>

struct mdp_parse_context;

// The handle of the Ogg container; one per read, released when the stream is closed.
struct mdp_ogg_page_state {
    uint32_t position;  // payload bytes delivered or skipped so far
    uint8_t segment_count;
    uint8_t lacing[255];
    uint8_t continued;   // header type bit 0
    uint8_t first_page;  // bit 1
    uint8_t last_page;   // bit 2
    uint32_t page_left;  // payload bytes left in the current page
    uint32_t page_size;
    mdp_stream_container below;  // the container that was on top when this one was pushed
};

// The parser of the OGA and OGG rows: 1 when the walk reached the last page,
// 0 when it stopped at a packet it does not read, negative on read errors.
int mdp_ogg_read_metadata(mdp_parse_context* context, int type);
// Pushes the Ogg container over the stream's top; 1, or -11.
int mdp_ogg_stream_create(mdp_parse_context* context);
size_t mdp_ogg_stream_fread(void* buffer, size_t size, size_t count, void* state);
int mdp_ogg_stream_fseek(void* state, int64_t offset, int whence);
int64_t mdp_ogg_stream_ftell(void* state);
int mdp_ogg_stream_fclose(void* state);
// Moves to the start of the next packet; 0, or -1 when a page header fails.
int mdp_ogg_stream_fseek_next_packet(mdp_ogg_page_state* state);
