// Monkey's Audio files: the tag, then the header's properties.
#pragma once

#include <cstdint>

struct mdp_parse_context;

// The parser of the APE row: 1 a tag was read, else 0; -10 (no properties
// read) when the ID3v1 read failed.
int mdp_ape_read_metadata(mdp_parse_context* context, int type);
// The header at `offset` into the properties: 1, -12 no "MAC " (or an old
// header of no frames), -10 a read or seek failure.
int mdp_ape_read_header(mdp_parse_context* context, int64_t offset);
