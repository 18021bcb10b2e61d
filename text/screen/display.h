// The screen: the frame-buffer device "/dev/fb0" (480 x 800 RGB565, rows top
// down) mapped once at start-up, drawing of the built-in images with the UI's
// rotation, the one popup over the UI, and the flush of the UI engine's
// buffer to the screen. Every screen write does nothing while unmapped.
#pragma once

#include <cstdint>

#define UI_FRAMEBUFFER_DEVICE "/dev/fb0"
constexpr int UI_SCREEN_WIDTH = 480;
constexpr int UI_SCREEN_HEIGHT = 800;
constexpr int UI_SCREEN_BYTES = UI_SCREEN_WIDTH * UI_SCREEN_HEIGHT * 2;

// A built-in image: tag 0x18, width and height (16-bit little-endian), then
// width x height RGB565 little-endian pixels, rows top down.
using UiImage565 = uint8_t;

extern uint16_t* UI_framebuffer;
extern int UI_framebuffer_fd;

// What the screen asks of the UI host above it, registered at start-up.
struct display_hooks {
    uint16_t* (*Get_FlashUI_Buffer)();
    void (*Set_FlashUI_Screen)(int fd, uint16_t* mapping);
};
void DISPLAY_set_hooks(const display_hooks& hooks);

// Opens and maps the screen; on failure the mapping stays null.
void init_display();
int destroy_display();
uint16_t* Get_UI_FrameBuffer();
int Get_UI_FrameBuffer_fd();
// The logical frame of a rotation: 480 x 800 in 0 and 2, 800 x 480 in 1 and 3.
int get_display_width(int rotation);
int get_display_height(int rotation);

// -1 (nothing drawn) when the image does not fit the logical frame at (x, y),
// a coordinate is negative or the screen is not mapped; else 0.
int draw_565_image(int x, int y, const UiImage565* image, int rotation);
int draw_565_image_internal(const uint8_t* pixels, uint16_t* target, int x, int y, int width, int height, int rotation);
// Fills a 480 x 800 target with the system screens' background image.
void clear_target_lcd_size_buffer_all(uint16_t* target);
void clear_fb2_all();

// The popup record: one popup at a time, kept by the engine's flushes.
int set_popup_image(const UiImage565* image, int x, int y, int rotation);
void clear_popup_image();
int get_popup_onoff();
const UiImage565* get_popup_image();
int get_popup_area_rotation();
int get_popup_area_width();
int get_popup_area_height();
int get_popup_area_posX();
int get_popup_area_posY();
int draw_565_popup_image();

// Copies a rectangle of the logical frame of the rotation from the UI engine's
// buffer to the same physical pixels of the screen, clipped to the frame; in
// rotation 0 the popup's pixels are kept. Nothing without an engine buffer.
void flush_fb2(int x, int y, int width, int height, int rotation);
void flush_fb2_all();

// 1 when previous plus duration (microseconds) lies strictly before now, else
// 0; 0 for a negative duration. Times are seconds and microseconds.
int check_if_duration_has_passed(long now_sec, long now_usec, long prev_sec, long prev_usec, long duration_us);
