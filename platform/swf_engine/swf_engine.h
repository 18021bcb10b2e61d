// The SWF engine: the player's UI movies run in it. It has no thread of its
// own: the host ticks it, feeds it events and sets its variables, and the
// engine reaches the device only through the porting services below, which
// the host registers before it creates the first instance. The device record
// is the host's; the engine hands it back to every service unread.
#pragma once

#include <cstdint>

// Filled by s3wa_disGetFrameInfo: where the engine renders.
struct s3wa_frame_info {
    int x;
    int y;
    int width;
    int height;
    uint16_t bytes_per_row;
    uint16_t bits_per_pixel;
    uint16_t* pixels;
    int reserved;
};

// One dirty rectangle of a display flush, in UI-buffer pixels.
struct s3wa_flush_rect {
    int16_t x;
    int16_t y;
    uint16_t width;
    uint16_t height;
};

struct s3wa_flush_request {
    const s3wa_flush_rect* rects;
    uint16_t count;
};

// A request of the engine's external text renderer: the text drawn straight
// onto the screen in the host's font.
struct s3wa_external_text {
    const void* text;     // UTF-16, or bytes of the local code page when encoding is 1
    int length;           // units (bytes for the code page)
    int encoding;         // 1: local code page, else UTF-16
    uint32_t colour;      // RGB565 in the low bits
    int x, y;             // pen
    int left, top, right, bottom;  // clip, inclusive
    int angle;            // text rotation in degrees
};

// The porting services the engine calls (the host's s3wa_ functions).
struct s3wa_services {
    int (*s3wa_knlSetTimer)(void* device, int milliseconds);
    void (*s3wa_knlCancelTimer)(void* device);
    uint32_t (*s3wa_knlGetTick)(void* device);
    void (*s3wa_knlGetCurrentTime)(long* seconds);
    int (*s3wa_knlFscommand2)(void* device, const char* name, int argc, char** argv);
    int (*s3wa_knlReportError)(void* device, int code, const char* message);
    void (*s3wa_knlFinalize)(void* device);
    void (*s3wa_knlTrace)(void* device, const char* text);
    void* (*s3wa_knlGetStaticMemoryChunk)(void* device, int size, int* out_size);
    void* (*s3wa_knlMalloc)(void* device, int size);
    void (*s3wa_knlFree)(void* device, void* block);
    int (*s3wa_disGetFrameInfo)(void* device, s3wa_frame_info* info);
    void (*s3wa_disFlushLCD)(void* device, const s3wa_flush_request* request);
    void* (*s3wa_fileOpen)(void* device, const char* path, int type);
    int (*s3wa_fileRead)(void* device, void* file, void* buffer, int length);
    int (*s3wa_fileWrite)(void* device, void* file, const void* data, int length);
    long (*s3wa_fileGetCurPos)(void* device, void* file);
    int (*s3wa_fileSeek)(void* device, void* file, int offset, int origin);
    void (*s3wa_fileClose)(void* device, void* file);
    // An external JPEG offered to the host first: its size, then its pixels
    // (RGB565, size bytes); 1 or 0 (declined).
    int (*s3wa_extGetJpegSize)(void* device, const char* name, uint16_t* width, uint16_t* height);
    int (*s3wa_extDecodeJpeg)(void* device, const char* name, void* buffer, int size);
    int (*s3wa_fontGet)(void* device, void* instance, int size, int style);
    void (*s3wa_fontRelease)(void* device, int font_id);
    // Characters of the text that fit the width (the whole length when all
    // do), their width, and the font size in use; 1.
    int (*s3wa_fontMeasureText)(void* device, int font_id, const void* text, int length, int encoding,
                                int maximum_width, int* fit, int* width, int* font_size);
    // The UTF-16 text as coverage into alpha: rows of width bytes, width +
    // row_padding bytes apart; 1.
    int (*s3wa_fontDrawText)(void* device, int font_id, const unsigned short* text, int length, unsigned char* alpha,
                             int width, int rows, int row_padding);
    int (*s3wa_externalFontDrawText)(void* device, const s3wa_external_text* request);
};

// Copies the record; before the first s3wi_createFromMemory.
void s3wi_set_services(const s3wa_services& services);

// The program's bitmap decoder, which the kit calls for every JPEG or MLS
// bitmap (kit: the parser context of platform/swf_engine/swf_kit.h).
struct s3a_bitmap_decoder {
    int (*s3a_getMlsSize)(void* kit, int mls_only, const uint8_t* data, int length, int pixel_format, uint16_t* width,
                          uint16_t* height, uint32_t* work_size);
    int (*s3a_decodeMls)(void* kit, const uint8_t* data, int length, uint32_t work_size, int pixel_format, uint8_t* pixels);
};
// Copies the record; before the first s3wi_createFromMemory.
void s3wi_set_bitmap_decoder(const s3a_bitmap_decoder& decoder);

// An instance over a whole movie (kept by the caller while the instance
// lives) with its heap; null for a movie it cannot read or a heap too small.
void* s3wi_createFromMemory(void* device, const unsigned char* movie, int size, void* heap, int heap_size);
int s3wi_initialize(void* handle, const char* arg1, const char* arg2);
// Starts the movie: the first tick is armed through s3wa_knlSetTimer.
int s3wi_play(void* handle, int x, int y, int width, int height);
// type 1 tick, 10 key down, 12 key up (a the key), 20 pointer (a action, b x, c y).
int s3wi_handlePlayerEvent(void* handle, int type, int a, int b, int c);
// 0, or -2 for a null name or text or one longer than 65535 bytes (the old value stays).
int s3wi_setFlashVar(void* handle, const char* name, const char* text, const char* path);
int s3wi_pause(void* handle);
int s3wi_resume(void* handle);
// Cancels the timer, frees what the instance took and calls s3wa_knlFinalize.
int s3wi_destroy(void* handle);

// Environment variable naming the file that receives one JSON line per
// service call, fscommand2 and script check ("KQ_SWF_TRACE").
#define SWF_ENGINE_TRACE_ENV "KQ_SWF_TRACE"
// The tag code of a movie's line script (a code the format leaves unused).
#define SWF_SCRIPT_TAG 1000
