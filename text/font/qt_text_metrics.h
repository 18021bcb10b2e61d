// Text metrics over the drawing walk: widths, the part of a text that fits a
// width, ink extents, glyphs loaded ahead, and texts rendered into images of
// their own for a renderer that composes them itself. Callers hold the font
// lock, as for every engine call.
#pragma once

#include "text/font/qt_draw_text.h"

// One rendered text: 8-bit coverage, rows width bytes apart. The block holds
// 2 x width x height bytes and starts cleared; record and block are pool memory.
struct qt_string_image {
    int width;
    int height;
    unsigned char* pixels;
};

// One rendered text at one bit a pixel: rows of (width + 7) / 8 bytes, pixel x
// is bit 0x80 >> (x % 8) of byte x / 8. Record and bits from qt_alloc.
struct qt_string_image_bw {
    int width;
    int height;
    unsigned char* bits;
};

// Per glyph 4 bytes, the advance in font units big-endian in the first two
// (a horizontal metrics table). Nothing sets it: while it is null the advance
// comes from the face's own table.
extern unsigned char* qt_pWidthTab;

// The advance width in pixels; -1 no font, -2 size, -3 glyph.
int qt_GetTextWidth(qt_font_entry* font, int width, int height, const void* text, int length, int encoding,
                    unsigned attribute, unsigned value);
int qt_PreCache(qt_font_entry* font, int width, int height, const void* text, int length, int encoding,
                unsigned attribute, unsigned value);
// The ink width: the glyphs' box, 0 for a text without ink.
int qt_GetCharRightBear(qt_font_entry* font, int width, int height, const void* text, int length, int encoding,
                        unsigned attribute, unsigned value);
// The sum of the per-character widths of a draw on the target, far outside it.
int qt_GetTextWidthExt(qt_video_target* target, qt_font_entry* font, int width, int height, const void* text,
                       int length, int encoding, unsigned attribute, unsigned value);
// 0 when the whole text fits `limit`; else the byte index at which the widths
// list first exceeds it (2k + 1 for UTF-16 when k characters fit), at most 1024.
int qt_GetTextBytes(qt_video_target* target, int limit, qt_font_entry* font, int width, int height,
                    const void* text, int length, int encoding, unsigned attribute, unsigned value);
// As qt_GetTextBytes; *out_width is the width of the part that fits.
int qt_GetTextBytes_Ext(qt_video_target* target, int limit, qt_font_entry* font, int width, int height,
                        const void* text, int length, int encoding, unsigned attribute, unsigned value,
                        int* out_width);
// The text drawn at (0, 0) with characters as tall as the image; null without
// a font, for an empty or oversized image, or when the pool is exhausted.
qt_string_image* qt_GetStringImage(qt_font_entry* font, const void* text, int length, int image_width,
                                   int image_height, unsigned colour, unsigned attribute, unsigned value);
// The same with characters of their own size: an image taller than the size
// holds the whole line, the descenders below the baseline too.
qt_string_image* qt_GetStringImageOfSize(qt_font_entry* font, const void* text, int length, int image_width,
                                         int image_height, int char_width, int char_height, unsigned colour,
                                         unsigned attribute, unsigned value);
// The same image at one bit a pixel: set where the coverage is above 128.
qt_string_image_bw* qt_GetStringImageBW(qt_font_entry* font, const void* text, int length, int image_width,
                                        int image_height, unsigned colour, unsigned attribute, unsigned value);
void qt_DeleteStringImage(qt_string_image* image);
void qt_DeleteStringImageBW(qt_string_image_bw* image);
// The box of the last drawing walk.
void qt_GetTextBBOX(int* x0, int* y0, int* x1, int* y1);
// (EM / 2 + size x advance) / EM for one character; -1 without a font.
int qt_GetCharWidth(qt_font_entry* font, int unused, int size, unsigned character);
// The sum of qt_GetCharWidth over UTF-16 units, up to a zero unit.
int qt_FastGetTextWidth(qt_font_entry* font, int unused, int size, const unsigned short* text, int length);
