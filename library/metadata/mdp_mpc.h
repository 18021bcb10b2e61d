// Musepack files: the tag, then the SV7 header's properties.
#pragma once

struct mdp_parse_context;

// The parser of the MPC row: 1 a tag was read, else 0 (-12 as the header's
// result when the tag search found nothing and the header is no "MP+").
int mdp_mpc_read_metadata(mdp_parse_context* context, int type);
