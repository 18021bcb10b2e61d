/*
 * Runs a Python script that draws a text and parses the printed pixels into a TextReference. The
 * output must be one line of hex digits per row, followed by a line with the width. A failure
 * returns early with error filled in, and ok is set only after everything has been read.
 */
#include "tests/support/text_reference.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "tests/support/run_tool.h"

TextReference reference_text(const std::string& font_file, int face_index, int size, int pixel_type, int width,
                             int height, int x, int y, const std::u16string& text, unsigned attribute)
{
    TextReference out;
    std::string hex;
    char digits[8];
    for (char16_t u : text) {
        // Each UTF-16 unit becomes four hex digits, so "A" is 0041 and a surrogate pair takes
        // eight; the argument stays plain ASCII.
        std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(u));
        hex += digits;
    }
    std::vector<std::string> command = {"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/support/text_reference.py",
                                        font_file, std::to_string(face_index), std::to_string(size),
                                        std::to_string(pixel_type), std::to_string(width), std::to_string(height),
                                        std::to_string(x), std::to_string(y), hex};
    // The script takes its arguments by position, so the attribute can't be passed without the
    // three before it.
    if (attribute != 0)
        command.insert(command.end(), {"0", "0", "1000", std::to_string(attribute)});
    ToolResult r = run_tool(command);
    if (r.status != 0) {
        out.error = r.err;
        return out;
    }
    std::istringstream in(r.out);
    std::string line;
    const int digits_per_pixel = pixel_type == 0 ? 2 : 4;
    for (int row = 0; row < height; row++) {
        // The exact length is checked first so that each substr below yields a full pixel: 10
        // pixels of type 0 need 20 digits.
        if (!std::getline(in, line) || static_cast<int>(line.size()) != width * digits_per_pixel) {
            out.error = "short output at row " + std::to_string(row);
            return out;
        }
        std::vector<uint32_t> pixels(static_cast<size_t>(width));
        for (int col = 0; col < width; col++)
            pixels[col] = static_cast<uint32_t>(std::stoul(line.substr(static_cast<size_t>(col) * digits_per_pixel, digits_per_pixel), nullptr, 16));
        out.rows.push_back(std::move(pixels));
    }
    if (!std::getline(in, line) || std::sscanf(line.c_str(), "width %d", &out.width) != 1) {
        out.error = "no width line";
        return out;
    }
    out.ok = true;
    return out;
}
