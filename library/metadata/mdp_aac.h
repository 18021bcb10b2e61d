// ADTS AAC files: the ID3v1 tag at the end.
#pragma once

struct mdp_parse_context;

// The parser of the AAC row: the ID3v1 reader's result.
int mdp_aac_read_metadata(mdp_parse_context* context, int type);
