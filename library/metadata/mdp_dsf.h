// DSF files: the ID3v2 tag the "DSD " chunk points to.
#pragma once

struct mdp_parse_context;

// The parser of the DSF row: the ID3v2 reader's result at the metadata
// pointer, a positive value without a tag, -12 no 28-byte "DSD " chunk, -10 a
// short read or the pointer not reached.
int mdp_dsf_read_metadta(mdp_parse_context* context, int type);
