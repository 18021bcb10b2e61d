// The pixel writers of the font engine: one per pixel layout of a render
// target besides the coverage image (type 0) and RGB565 (type 1), which the
// drawing pipeline writes itself. Each clips one glyph against the target's
// clip rectangle and combines its coverage with the text colour and the
// pixels already there, in the target's own layout. They keep no state, read
// the engine's settings (qt_WiseTypeClip, qt_MaskOut, qt_GammaIndex) at each
// call and never allocate. Callers hold the font lock.
#pragma once

#include "text/font/qt_draw_text.h"

#define QT_PIXEL_WRITER_ARGS                                                                                        \
    qt_video_target *target, int px, int py, int pixel_height, int g, const qt_glyph_bitmap *glyph, int left, \
        int top, unsigned colour, unsigned attribute, unsigned value

void DumpToTarget_BGR565(QT_PIXEL_WRITER_ARGS);         // 2
void DumpToTarget_RGB888(QT_PIXEL_WRITER_ARGS);         // 5
void DumpToTarget_ARGB8888(QT_PIXEL_WRITER_ARGS);       // 7
void DumpToTarget_ABGR8888(QT_PIXEL_WRITER_ARGS);       // 8
void DumpToTarget_6642(QT_PIXEL_WRITER_ARGS);           // 9
void DumpToTarget_666(QT_PIXEL_WRITER_ARGS);            // 10, 24
void DumpToTarget_666_SWAP(QT_PIXEL_WRITER_ARGS);       // 11, 25
void DumpToTarget_666_SHIFT(QT_PIXEL_WRITER_ARGS);      // 12, 17
void DumpToTarget_OSD32(QT_PIXEL_WRITER_ARGS);          // 14
void DumpToTarget_6642_SWAP(QT_PIXEL_WRITER_ARGS);      // 15
void DumpToTarget_6642_BW(QT_PIXEL_WRITER_ARGS);        // 16
void DumpToTarget_8626262(QT_PIXEL_WRITER_ARGS);        // 19
void DumpToTarget_6642_SWAP_TPC(QT_PIXEL_WRITER_ARGS);  // 21
void DumpToTarget_OSD16(QT_PIXEL_WRITER_ARGS);          // 23
void DumpToTarget_OSD32_BRG(QT_PIXEL_WRITER_ARGS);      // 28
void DumpToTarget_RGBA8888(QT_PIXEL_WRITER_ARGS);       // 30
void DumpToTarget_ARGB8565(QT_PIXEL_WRITER_ARGS);       // 31
void DumpToTarget_ARGB8888_BW(QT_PIXEL_WRITER_ARGS);    // 32

// The writer of a pixel type from 2 up, the in-place layouts 13, 18, 20, 22
// and 27 included; null for a type that draws nothing (3, 4, 6, 26, 29, 33 up).
qt_pixel_stage qt_pixel_writer_for(int pixel_type);
