// APE tags (APEv2, and APEv1 with the same footer) at the end of a file.
#pragma once

#include <cstdint>

struct mdp_parse_context;

// The 32-byte footer (or header) as read, little-endian.
struct mdp_apev2_state {
    char preamble[8];  // "APETAGEX"
    uint32_t version;  // 1000 or 2000
    uint32_t tag_size; // items and footer, without a header
    uint32_t item_count;
    uint32_t flags;    // bit 29: a header
    uint8_t reserved[8];
};

// 1 tag read, 0 none, -13 version above 2000 or more than 65536 items, -12 a
// header in place of the footer, -10 the end of the file not read.
int mdp_apev2_read_tag(mdp_parse_context* context);
// Reads and checks the footer `gap` bytes before the end into apev2_state.
int mdp_apev2_read_footer(mdp_parse_context* context, uint32_t gap);
// Checks the footer or header in apev2_state.
int mdp_apev2_read_common_data(mdp_parse_context* context);
// A text value of `size` bytes at the stream position into a field.
int mdp_apev2_read_item_value_string(mdp_parse_context* context, uint32_t size, char* destination, int destination_size);
