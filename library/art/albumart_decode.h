// Album-art decoding: JPEG (libjpeg-turbo) and PNG (libpng) pictures read from
// a KQ_FILE at its current position, probed, sized and decoded to RGB565 or
// RGB888 at a requested size through the album-art scalers.
#pragma once

#include "system/base/kq_file.h"

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

struct image_decode_request {
    int32_t size_only;  // 1: header only, the picture's size through width/height
    int32_t rgb888;     // 1: RGB888 without crop and blur; 0: RGB565
    int32_t crop_blur;  // 1: centre-crop and blur before scaling (RGB565 only)
    KQ_FILE* file;      // at the first byte of the picture
    int32_t* width;     // in: requested width; out (size only): picture width
    int32_t* height;
    unsigned char* pixels;  // width x height x 2 (RGB565) or x 3 (RGB888)
};

// Text and code of the last libjpeg message (shared by every decode).
extern char jpeg_error_msg_buffer[200];
extern int jpeg_error_msg_code;

// The start-of-image marker (JPEG) or the 8-byte signature (PNG) at `offset`:
// the handle positioned at `offset` (lastfileoffset set to it), or null. With
// no handle `path` is opened "rb" and closed again when the test fails; a
// given handle stays open, positioned back at `offset`.
KQ_FILE* kq_image_jpeg_check_marker(const char* path, int offset, KQ_FILE* file);
KQ_FILE* kq_image_png_check_is_png(const char* path, int offset, KQ_FILE* file);
// The header's size (JPEG frame size before any scaling, PNG IHDR): 1 with
// both above 0, else 0 with both 0. The handle ends at `offset`.
int kq_image_jpeg_get_size(KQ_FILE* file, int offset, int* width, int* height);
int kq_image_png_get_size(KQ_FILE* file, int offset, int* width, int* height);
// 1 when the picture was decoded and delivered, 0 otherwise.
int kq_image_jpeg_decode(image_decode_request* request);
int kq_image_png_decode(image_decode_request* request);

// The JPEG data source over a KQ_FILE and its read function.
typedef int (*kq_image_read_fn)(KQ_FILE* file, void* buffer, int length);
void kq_image_jpeg_src(j_decompress_ptr cinfo, KQ_FILE* file);
void kq_image_jpeg_set_read_fn(j_decompress_ptr cinfo, kq_image_read_fn read);
int kq_image_jpeg_read_data(KQ_FILE* file, void* buffer, int length);
