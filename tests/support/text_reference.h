// What tests/support/text_reference.py (python3-freetype) draws for a plain
// white text at (x, y) on a width x height target of pixel type 0 (coverage,
// all zero at the start) or 1 (RGB565, 0x4208 at the start), with the font
// engine's attribute bits (0x1 embolden, 0x2 oblique, ...; 0 plain).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TextReference {
    bool ok = false;
    std::string error;
    std::vector<std::vector<uint32_t>> rows;  // height rows of width pixels
    int width = 0;                            // the advance width
};

TextReference reference_text(const std::string& font_file, int face_index, int size, int pixel_type, int width,
                             int height, int x, int y, const std::u16string& text, unsigned attribute = 0);
