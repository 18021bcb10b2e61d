// TTA files: the tag, then the TTA1 header's properties.
#pragma once

#include <cstdint>

struct mdp_parse_context;

// The parser of the TTA row; 1.
int mdp_tta_read_metadata(mdp_parse_context* context, int type);
// The 18-byte header at `offset` into the properties: 1, -12 not "TTA1", -10
// a read or seek failure.
int mdp_tta_read_header(mdp_parse_context* context, int64_t offset);
