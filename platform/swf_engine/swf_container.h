// The SWF container as the stand-in engine reads it: the header (FWS plain,
// CWS zlib-compressed from byte 8; ZWS is refused), the stage rectangle in
// twips, the 8.8 frame rate, the frame count and the tag list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct swf_tag {
    int code;
    size_t offset;  // of the tag's body in the inflated movie
    size_t length;
};

struct swf_container {
    char signature;  // 'F' or 'C'
    int version;
    uint32_t file_length;  // the header's length: the inflated size
    int32_t x_min, x_max, y_min, y_max;  // stage in twips
    uint16_t frame_rate;   // 8.8 fixed point
    uint16_t frame_count;
    std::vector<uint8_t> body;  // the whole movie, inflated
    std::vector<swf_tag> tags;  // up to and including End
};

// 0, or -1 with a reason in *error for anything that is not a whole movie
// (a tag or header field past the end, a damaged or short zlib stream).
int swf_read_container(const uint8_t* bytes, size_t size, swf_container& out, std::string* error);
