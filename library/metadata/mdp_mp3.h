// MPEG audio (MP1, MP2, MP3): tags and the audio properties of the first
// frames and of a Xing or VBRI header.
#pragma once

#include <cstdint>

struct mdp_parse_context;

struct mdp_mp3_state {
    int64_t audio_start;  // candidate first frame, moved on by the searches
    uint32_t vbr_time;    // seconds
    int32_t vbr_frames;
    uint32_t vbr_bytes;   // the header's byte count, 0 when it gives none
    uint16_t vbr_sampling_rate;
    uint16_t vbr_marker;  // 0, 'X' Xing, 'V' VBRI, 'U' found to vary
    unsigned char first_header[4];  // of the accepted first frame
};

enum : uint16_t {
    MDP_MP3_VBR_NONE = 0,
    MDP_MP3_VBR_XING = 88,
    MDP_MP3_VBR_VBRI = 86,
    MDP_MP3_VBR_SCANNED = 85,
};

// The parser of the MP1, MP2 and MP3 rows: 1 when a tag was found, else 0,
// -1 when a tag reader failed, or the frame search's failure.
int mdp_mp3_read_metadata(mdp_parse_context* context, int type);
int mdp_mp3_read_vbr_header(mdp_parse_context* context);
// `bytes` (of `length`) taken as a frame that starts at their first byte;
// return the bytes the header occupies, 0 when there is none.
uint64_t mdp_mp3_read_xing_header(mdp_parse_context* context, const unsigned char* bytes, uint32_t length);
uint64_t mdp_mp3_read_vbri_header(mdp_parse_context* context, const unsigned char* bytes, uint32_t length);
// 1 a frame found at audio_start, 0 the candidate refused, -1 end of file, -10 seek failed.
int mdp_mp3_get_frame_info(mdp_parse_context* context);

// Frame length in bytes of a header (b0..b3); 0 for a reserved version or layer.
uint32_t mdp_mp3_frame_length(const unsigned char header[4]);
