// Writes SWF movies for the stand-in engine: a real container (FWS, or CWS
// with the body zlib-compressed) with a stage, a frame rate, a background, a
// line script in the script tag and the frames' ShowFrame tags.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct swf_write_options {
    bool compressed = false;
    int version = 10;
    int width_px = 480;
    int height_px = 800;
    double frame_rate = 30.0;
    int frame_count = 1;
    uint32_t background = 0xFFFFFF;  // RGB
    std::vector<std::pair<int, std::string>> tags;  // (code, body), written before the script
};

// Bitmap tags of a character id. DefineBitsJPEG2 (21) holds a JPEG or MLS
// stream as it is; DefineBitsJPEG3 (35) a JPEG with a zlib-compressed alpha
// plane (empty when compression fails); JPEGTables (8) with DefineBits (6)
// a JPEG cut into its tables (SOI, DQT, DHT, EOI) and its image (SOI, the
// other segments, the data), false when it is no JPEG.
void swf_add_jpeg2(swf_write_options& options, int id, const std::string& image);
bool swf_add_jpeg3(swf_write_options& options, int id, const std::string& jpeg, const std::string& alpha);
bool swf_add_tables_and_bits(swf_write_options& options, int id, const std::string& jpeg);

// The movie's bytes; empty when the compression fails.
std::string swf_write_movie(const std::string& script, const swf_write_options& options);
