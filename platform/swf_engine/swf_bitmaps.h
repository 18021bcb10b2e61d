// The kit's bitmap loader: the movie's JPEG bitmap tags (JPEGTables with
// DefineBits, DefineBitsJPEG2, DefineBitsJPEG3 with its alpha plane) decoded
// at create through the program's decoder into RGB565 in the engine heap.
#pragma once

#include "platform/swf_engine/swf_container.h"
#include "platform/swf_engine/swf_kit.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct swf_bitmap {
    int width = 0;
    int height = 0;
    uint16_t* pixels = nullptr;  // in the engine heap
    uint8_t* alpha = nullptr;    // null: opaque
};

// Probe, then decode at the probe's work size into a new bitmap of the heap;
// false (nothing kept) when either refuses or the heap has no room.
bool swf_decode_bitmap(s3a_parser_context* kit, const uint8_t* data, size_t length, swf_bitmap& out);
void swf_free_bitmap(s3a_parser_context* kit, swf_bitmap& bitmap);

// Every bitmap tag of the movie by character id; `note` gets one JSON line per tag.
void swf_load_bitmaps(const swf_container& movie, s3a_parser_context* kit, std::map<int, swf_bitmap>& out,
                      const std::function<void(const std::string&)>& note);
