// The text drawing pipeline: a run of text in one face, size and style,
// walked character by character into a render target's pixels, or measured.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "text/font/qt_font_engine.h"
#include "text/font/qt_video_target.h"

// One glyph handed to a pixel stage.
struct qt_glyph_bitmap {
    int rows;
    int width;  // pixels for kinds 1 and 4, bytes for the sub-pixel kinds
    int pitch;
    int kind;   // 1 one bit a pixel (high bit first), 4 a coverage byte, 9/11 and 10/12 sub-pixel
    int grays;
    unsigned char* buffer;
};

struct qt_bbox {
    int x0, y0, x1, y1;
};
extern qt_bbox qt_textBBox;
extern int qt_CurrentTextWidth;
extern int qt_rightbear_flag;

// Attribute bits.
enum : unsigned {
    QT_ATTR_BOLD = 0x0001,
    QT_ATTR_OBLIQUE = 0x0002,
    QT_ATTR_OUTLINE = 0x0004,
    QT_ATTR_BLUR3 = 0x0008,
    QT_ATTR_BLUR5 = 0x0010,
    QT_ATTR_GRADIENT = 0x0020,
    QT_ATTR_SEMIBOLD = 0x0040,
    QT_ATTR_PLAIN_EFFECT = 0x0080,
    QT_ATTR_BORDER = 0x0100,
    QT_ATTR_OBLIQUE2 = 0x0200,
    QT_ATTR_TRAPEZOID = 0x0400,
    QT_ATTR_TRAPEZOID2 = 0x0800,
    QT_ATTR_UNDERLINE = 0x1000,
    QT_ATTR_STRIKE = 0x2000,
};

// Text encodings.
enum { QT_UTF16LE = 0, QT_UTF8 = 1, QT_UTF16BE = 401 };

// A pixel stage: the glyph at pen (px, py) with its bearings.
typedef void (*qt_pixel_stage)(qt_video_target* target, int px, int py, int pixel_height, int g,
                               const qt_glyph_bitmap* glyph, int left, int top, unsigned colour,
                               unsigned attribute, unsigned value);

// With a target: characters processed; without: the advance width (the ink
// width when qt_rightbear_flag is set). -1 no font, -2 the size cannot be
// set up, -3 a glyph cannot be loaded or converted.
int qt_DrawText(qt_video_target* target, qt_font_entry* font, int x, int y, int width, int height,
                const void* text, int length, int encoding, unsigned colour, unsigned attribute, unsigned value,
                int* widths);
int qt_SetClipRect(qt_video_target* target, int x0, int y0, int x1, int y1);
int qt_GetClipRect(qt_video_target* target, int* x0, int* y0, int* x1, int* y1);
void qt_DrawRectangle(qt_video_target* target, int x0, int y0, int x1, int y1, unsigned colour);
void qt_DrawRectangleEx(qt_video_target* target, int x0, int y0, int x1, int y1, unsigned colour, int thickness);

void set_current_image_type();
FT_UInt get_glyph_index(FT_UInt32 code);
int qt_DrawText_normal(qt_video_target* target, qt_font_entry* font, int x, int y, int width, int height,
                       const unsigned char* text, int length, int encoding, unsigned colour, unsigned attribute,
                       unsigned value, int* widths);
// The image-cache glyph as a smoothed bitmap of the call's own; *owned is
// what to free (FT_Done_Glyph) once it is drawn.
FT_Error glyph_to_bitmap(FT_Glyph glyph, qt_glyph_bitmap* bitmap, int* left, int* top, int* xadvance,
                         int* yadvance, FT_Glyph* owned);

// The stage of a pixel type; null where this build draws nothing.
qt_pixel_stage qt_pixel_stage_for(int pixel_type);
