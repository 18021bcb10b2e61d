// The font front end: the one installed system font, the render target bound
// to the screen buffer, the current character size, colour and style, and the
// lock of the font engine.
//
// Lock contract. `font_mutex` (Font_lock/Font_unlock) guards the engine and
// the front end's state: the render target, character size, colour, style,
// encoding and the saved pixel type. The Font_ operations that read or write
// that state do not take the lock: their callers hold it (the engine's
// porting layer from a font get to its release, the string-width command
// around its measuring), and the test builds assert so. The KQ_qt_ wrappers
// take it around each engine call, for the lyrics thread. The installed font
// (Font_GetFont) and the font list are written only by Font_initialize,
// Font_InstallUserFont and Font_destroy, before the UI and lyrics threads
// start and after they end, and are read without the lock.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "text/font/qt_text_metrics.h"

#define FONT_SYSTEM_FONT_PATH "/nand1/Tarsa_Gothic_0707.ttf"

extern pthread_mutex_t font_mutex;

// What the front end asks of the screen above it, registered at start-up.
struct font_hooks {
    uint16_t* (*Get_UI_FrameBuffer)();
    int (*get_display_width)(int rotation);
    int (*get_display_height)(int rotation);
};
void FONT_set_hooks(const font_hooks& hooks);

// Start-up: the engine, the system font, the screen target. 0.
int Font_initialize();
void Font_InstallUserFont();
void Font_destroy();
int Font_lock();
int Font_unlock();
// Whether this thread holds the font lock (taken through Font_lock or a
// KQ_qt_ wrapper). The lock record answers it: in the optimised build,
// which keeps none, it is always 0.
int Font_is_locked_here();

int Font_SetFontType(int type);
int Font_SetFontSize(int size);
int Font_GetFontSize();
// The size the string-width command asks for; v is handed back.
int UI_FSC_CheckFontSize(int v);
// An RGB565 colour, each channel widened with its low bits set.
int Font_SetFontColor(unsigned rgb565);
int Font_SetFontAttribute(int attribute, int value);
// The installed system font; null when none could be installed.
qt_font_entry* Font_GetFont();
int Font_SetClipRect(int x0, int y0, int x1, int y1);
void Font_SetRotateTextAngle(int angle);
// Rebinds the screen target to a display rotation (0 to 3).
void Font_SetVideoTarget(int rotation);
int Font_DrawUnicodeText(int x, int y, const unsigned short* text, int count);
int Font_GetTextWidth(const unsigned short* text, int count);
// The width as the text is drawn on the screen target, by the rules of the
// target's pixel type (a width without a target follows the rules of whatever
// was drawn last); -1 without a font.
int Font_GetTargetTextWidth(const unsigned short* text, int count);
// Characters of the text (at most 512) that fit `limit` pixels; 0 when all
// fit or none does. *out_width: the width of what fits.
int Font_GetUnicodeFitLength(int limit, const unsigned short* text, int count, int* out_width);
// The text in white as an 8-bit image of width x height, in characters of the
// current size (a taller image holds the descenders); null without a font.
qt_string_image* Font_GetGrayscaleImage(int font_id, const unsigned short* text, int count, int width, int height);
void Font_setTempPixelType(int pixel_type);
// Saves the target's pixel type unless one is saved already; v is handed back.
int Font_storeOriginalPixelType(int v);
// Puts a saved pixel type back and forgets it; without one nothing changes.
int Font_restoreOriginalPixelType(int v);
// A UTF-8 text (at most 255 characters) white on black at the top left of
// the screen, characters `height` pixels tall, clipped to the screen.
void Font_DrawTextDirectly(const char* text, int height);

// The screen target and the text colour (0xRRGGBB) as they stand.
qt_video_target* Font_GetVideoTarget();
unsigned Font_GetFontColor();

int KQ_qt_DrawText(qt_video_target* target, qt_font_entry* font, int x, int y, int width, int height,
                   const void* text, int count, int encoding, unsigned colour, unsigned attribute, unsigned value,
                   int* widths);
int KQ_qt_GetTextWidth(qt_font_entry* font, int width, int height, const void* text, int count, int encoding,
                       unsigned attribute, unsigned value);
int KQ_qt_SetClipRect(qt_video_target* target, int x0, int y0, int x1, int y1);
void KQ_qt_SetRotateTextAngle(qt_video_target* target, int angle);
