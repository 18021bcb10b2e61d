// Album-art scaling: the fit-into-box size rule, centre crop, a 7-tap blur,
// bilinear enlargement and area-averaging reduction of an RGB888 source, all
// in integer fixed point, to RGB565 (little-endian) or other pixel depths.
#pragma once

#include <cstdint>

struct image_resize_params {
    int32_t src_width;
    int32_t src_height;
    int32_t dst_width;
    int32_t dst_height;
    int32_t bytes_per_pixel;  // kq_image_common_resize_with_bpp_convert: 2 RGB565, 3 RGB888, 4 RGB0
    int32_t crop_blur;        // kq_image_common_resize: centre-crop and blur first
    const unsigned char* src; // RGB888, rows top down, no padding
    unsigned char* dst;
};

// Blur weights by tap distance; the filter reaches distances 0 to 3 only.
extern const int expTable[6];

// Fits width x height into a box x box square keeping the ratio (small
// pictures are enlarged); unchanged when any of the three is not above 0.
void kq_image_common_adjust_size_by_ratio(int box, int* width, int* height);
// Optional crop and blur, then scaling to RGB565; 1, or 0 for a missing buffer
// or a size not above 0.
int kq_image_common_resize(const image_resize_params* params);
// Scaling without crop and blur to bytes_per_pixel output; 1 or 0 as above.
int kq_image_common_resize_with_bpp_convert(const image_resize_params* params);
