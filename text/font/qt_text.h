// Font front end of the lyrics overlay: the system font handle, the render
// target and text drawing into RGB565 pixels. Interim (text/font/qt_text_interim.cpp)
// until the font engine is built: fixed-width boxes stand in for glyphs, and
// every draw is recorded so that what was drawn can be read back.
#pragma once

#include <pthread.h>
#include <string>
#include <vector>

#include "text/font/qt_video_target.h"

// Lock of the font engine; every call below takes it.
extern pthread_mutex_t font_mutex;

struct qt_font;

// The installed system font, null when none could be installed.
qt_font* Font_GetFont();

struct qt_clip_rect {
    int x0, y0, x1, y1;
};


int KQ_qt_SetRotateTextAngle(qt_video_target* target, int angle);
int KQ_qt_SetClipRect(qt_video_target* target, int x0, int y0, int x1, int y1);
// Width in pixels of `count` UTF-16 units at the given character size.
int KQ_qt_GetTextWidth(qt_font* font, int width, int height, const unsigned short* text, int count, int encoding,
                       int attribute, int value);
// Draws `count` UTF-16 units at (x, y) in colour 0xRRGGBB; 0, or -1 for a
// missing target or font.
int KQ_qt_DrawText(qt_video_target* target, qt_font* font, int x, int y, int width, int height,
                   const unsigned short* text, int count, int encoding, unsigned colour, int attribute, int value,
                   const int* widths);

// What the interim engine drew, in order.
struct qt_draw_record {
    std::string text;  // UTF-8
    int x, y, size;
    unsigned colour;
    int attribute, value, text_angle;
    qt_clip_rect clip;
};
std::vector<qt_draw_record> qt_draw_records();
void qt_draw_records_clear();
// Removes (0) or restores (1) the system font.
void qt_font_set_installed(int installed);
