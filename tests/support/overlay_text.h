// What the lyrics overlay should show, drawn by the font engine into a
// scratch target of the plane's size: a page clears it, rows are drawn over
// it in order. Compared with the plane's live pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ShownRow {
    std::string text;  // ASCII
    unsigned colour;
    int x, y;
};

class OverlayText {
public:
    OverlayText(int width = 480, int height = 800) : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, 0) {}
    void clear();
    // Draws the rows with the system font at `size` pixels and the text angle.
    void draw(const std::vector<ShownRow>& rows, int size = 24, int text_angle = 0);
    // Cleared, then the rows.
    void page(const std::vector<ShownRow>& rows, int size = 24, int text_angle = 0)
    {
        clear();
        draw(rows, size, text_angle);
    }
    const std::vector<uint16_t>& pixels() const { return pixels_; }
    // Empty when the plane shows the same; else where it first differs.
    std::string differs_from(const std::vector<uint16_t>& live) const;

private:
    int width_, height_;
    std::vector<uint16_t> pixels_;
};
