// Lyrics overlay plane and drawing: the plane's descriptors and mapping, the
// render target over it, and rows of lyrics drawn through the font front end.
#pragma once

#include "library/lyrics/soc_overlay.h"
#include "text/font/font.h"

#include <cstdint>

extern int fd_fb_lyrics;
extern int fd_memory;
extern int fb_lyrics_xres;
extern int fb_lyrics_yres;
extern int fb_lyrics_size;
extern uint32_t fb_lyrics_base;
extern unsigned char* fb_lyrics_scr_ptr;
extern overlay_screen_info_t overlay_screen_info;
extern overlay_source_info overlay_src;
extern qt_video_target lyrics_vt;

// Marks the plane not open (descriptors -1, sizes 0, no mapping).
void lyrics_process_fb_reset();
int lyrics_process_fb_init();
void lyrics_process_fb_deinit();
int lyrics_process_fb_change_overlay_onoff(int on);
void lyrics_process_fb_cleararea();
void lyrics_process_clear();
void lyrics_process_drawtext_update_overlay_buffer();

void lyrics_process_drawtext_init(void* pixels, int width, int height);
void lyrics_process_drawtext_set_cliprect(int x0, int y0, int x1, int y1);
void lyrics_process_drawtext_set_font_rotateangle(int angle);
int lyrics_process_drawtext_get_textwidth(const unsigned short* text, int count);
void lyrics_process_drawtext_draw_textlines(int count, const unsigned short* const texts[], const int lengths[],
                                            int push);
void lyrics_process_drawtext_draw_wavelyrics_by_linepos(int count, int row, const unsigned short* text, int length);
void lyrics_process_drawtext_draw_text(int x, int y, const unsigned short* text, int count, unsigned colour,
                                       int outline);
void lyrics_process_drawtext_get_rotated_pt(int* x, int* y);
