// TAK files: the APE tag alone.
#pragma once

struct mdp_parse_context;

// The parser of the TAK row; 1.
int mdp_tak_read_metadata(mdp_parse_context* context, int type);
