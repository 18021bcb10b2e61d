// A render target of the font engine, supplied and owned by its caller.
#pragma once

#include <cstdint>

struct qt_video_target {
    uint8_t render_mode;  // 0 normal, 1 place and measure only, 2 horizontal hinting only
    uint16_t width;       // pixels
    uint16_t stride;      // bytes per row
    uint16_t height;      // pixels
    uint16_t bits_per_pixel;
    uint8_t pixel_type;  // 0 8-bit coverage, 1 RGB565, others the layer writers'
    void* pixels;        // first byte of row 0
    // x1 and y1 are exclusive, or inclusive with qt_WiseTypeClip.
    int clip_x0, clip_y0, clip_x1, clip_y1;
    int screen_angle;  // 0, 90, 180 or 270: the screen's mounting
    int text_angle;    // degrees
};
