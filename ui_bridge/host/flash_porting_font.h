// The engine's font services: text measured and drawn through the font front
// end under the font lock, which the engine holds from a font get to its
// release. A hold records its thread and a count: gets on that thread nest,
// the lock goes at the last release, and a release without a hold unlocks
// nothing. A hold still open when the engine call that took it returns is
// released there (flash_font_release_open_hold) with one error line, so that
// a lost release cannot block the lyrics and the string-width command.
#pragma once

#include "platform/swf_engine/swf_engine.h"

// Font ids handed out so far (1, 2, 3, ... for the life of the process).
extern int gfontid;

int s3wa_fontGet(void* device, void* instance, int size, int style);
void s3wa_fontRelease(void* device, int font_id);
int s3wa_fontMeasureText(void* device, int font_id, const void* text, int length, int encoding, int maximum_width,
                         int* fit, int* width, int* font_size);
int s3wa_fontDrawText(void* device, int font_id, const unsigned short* text, int length, unsigned char* alpha,
                      int width, int rows, int row_padding);
int s3wa_externalFontDrawText(void* device, const s3wa_external_text* request);
void s3wa_fontGetFontInfo();
int s3wa_externalFontMeasurePlainText();
int s3wa_externalFontRenderer();

// The font attribute word of an engine style code: italic 1, bold 2, both 3
// (the low two bits count). The string-width command measures with it too.
int flash_font_style_attribute(int style);

// 1 when the calling thread holds the font lock through a font get.
int flash_font_is_held();
// After an engine call: a hold left open by it is released, with one error
// line naming the call. 1 when one was.
int flash_font_release_open_hold(const char* engine_call);
