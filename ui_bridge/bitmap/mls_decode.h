// The movie bitmap decoder that the SWF engine kit calls for every JPEG or
// MLS bitmap of a movie: a size probe and a decode to the kit's pixel format
// (16: RGB565), over a row-by-row decoder whose whole memory is one work area
// of the size the probe reports.
#pragma once

#include "ui_bridge/bitmap/mls_tables.h"

#include <cstdint>

// Optional record of a caller that decodes while its stream arrives.
struct MlsProgress {
    int32_t consumed;  // stream bytes consumed in all
    int32_t status;    // 0 failed, 1 input consumed, 2 none (or all) consumed, 3 every row delivered
    int32_t rows;      // rows delivered
};

struct mls_engine;  // the decoding stages' state, carved from the work area

// One decode; the caller's, cleared by armmls_decompress_start.
struct MlsDecompress {
    int state;  // mls_state
    const uint8_t* data;
    uint32_t length;
    uint32_t consumed;
    uint8_t* pixels;
    int rows_delivered;
    uint8_t* work_base;
    uint32_t work_size;
    uint32_t work_used;
    int image_width;
    int image_height;
    int output_width;
    int output_height;
    int in_color_space;   // libjpeg's J_COLOR_SPACE of the picture
    int out_color_space;  // and of the rows delivered
    MlsTables* tables;
    mls_engine* engine;
};

// 1 with the size and the work size the decode needs, 0 on failure.
int s3a_getMlsSize(void* kit, int mls_only, const uint8_t* data, int length, int pixel_format, uint16_t* width,
                   uint16_t* height, uint32_t* work_size);
// 1 when every row was decoded into `pixels` (width x height of the format).
int s3a_decodeMls(void* kit, const uint8_t* data, int length, uint32_t work_size, int pixel_format, uint8_t* pixels);

MlsDecompress* armmls_decompress_start(int length, const uint8_t* data, uint8_t* pixels, uint8_t* work, uint32_t work_size,
                                       int* width, int* height, int* error, MlsTables* tables, MlsDecompress* decoder,
                                       int pixel_format, MlsProgress* progress);
void armmls_decompress_some(int rows, int* error, MlsDecompress* decoder, int pixel_format, MlsProgress* progress);
// The same after the caller's stream (all of it, in its new place) moved to `data`.
void armmls_decompress_some_ex(int rows, const uint8_t* data, int* error, MlsDecompress* decoder, int pixel_format,
                               MlsProgress* progress);
void armmls_decompress_stop(int* error, MlsDecompress* decoder);
