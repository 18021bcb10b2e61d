// Writes SWF movies for the stand-in engine: a real container (FWS, or CWS
// with the body zlib-compressed) with a stage, a frame rate, a background, a
// line script in the script tag and the frames' ShowFrame tags.
#pragma once

#include <cstdint>
#include <string>

struct swf_write_options {
    bool compressed = false;
    int version = 10;
    int width_px = 480;
    int height_px = 800;
    double frame_rate = 30.0;
    int frame_count = 1;
    uint32_t background = 0xFFFFFF;  // RGB
};

// The movie's bytes; empty when the compression fails.
std::string swf_write_movie(const std::string& script, const swf_write_options& options);
