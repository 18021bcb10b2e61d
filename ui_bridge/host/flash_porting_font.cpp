// The engine's font services. They run on the tick's thread (and on the
// scenario thread inside s3wi_play and s3wi_destroy), between a font get and
// its release, with the font lock held.
#include "ui_bridge/host/flash_porting_font.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "system/base/char_encoding.h"
#include "system/base/diag.h"
#include "system/settings/setting.h"
#include "text/font/font.h"

int gfontid = 0;

namespace {

// The display language whose texts are stored right to left.
constexpr int LANGUAGE_HEBREW = 16;
// Unicode_Buffer holds 75001 units: 75000 and the terminator.
constexpr int UNICODE_BUFFER_UNITS = 75000;
constexpr int EXTERNAL_TEXT_UNITS = 10240;

// The hold: only the holding thread changes it, under the lock it holds;
// another thread only compares the owner with itself.
struct font_hold {
    pthread_t owner{};
    int count = 0;
};
font_hold hold;

bool held_here() { return hold.count > 0 && pthread_equal(hold.owner, pthread_self()); }

// Style bits 0 and 1 of the engine (italic 1, bold 2) as attribute words.
constexpr int kStyleAttribute[4] = {0, QT_ATTR_OBLIQUE, QT_ATTR_BOLD, QT_ATTR_BOLD | QT_ATTR_OBLIQUE};

// Code-page text as UTF-16 in Unicode_Buffer, at most its 75000 units
// (each byte gives at most one unit).
int local_to_unicode(const void* text, int length, int limit)
{
    const int bytes = std::clamp(length, 0, limit);
    if (text == nullptr || bytes == 0)
        return 0;
    return CHAR_ENCODING_LocalToUniCode(Unicode_Buffer, static_cast<const char*>(text), bytes);
}

}  // namespace

int flash_font_style_attribute(int style) { return kStyleAttribute[style & 3]; }

int s3wa_fontGet(void*, void*, int size, int style)
{
    if (held_here()) {
        ++hold.count;
    } else {
        Font_lock();
        hold.owner = pthread_self();
        hold.count = 1;
    }
    Font_SetFontAttribute(flash_font_style_attribute(style), 0);
    Font_SetFontSize(size);
    return ++gfontid;
}

void s3wa_fontRelease(void*, int)
{
    // A release without a hold of this thread unlocks nothing.
    if (!held_here())
        return;
    if (--hold.count == 0) {
        hold.owner = pthread_t{};
        Font_unlock();
    }
}

int s3wa_fontMeasureText(void*, int, const void* text, int length, int encoding, int maximum_width, int* fit,
                         int* width, int* font_size)
{
    // Measuring follows the rules of a coverage image, as the draw that follows uses.
    Font_storeOriginalPixelType(0);
    Font_setTempPixelType(0);
    const unsigned short* units = static_cast<const unsigned short*>(text);
    if (encoding == 1) {
        length = local_to_unicode(text, length, UNICODE_BUFFER_UNITS);
        units = Unicode_Buffer;
    }
    int measured = 0;
    const int count = units != nullptr && length > 0 ? Font_GetUnicodeFitLength(maximum_width, units, length, &measured) : 0;
    if (fit != nullptr)
        *fit = count != 0 ? count : std::max(length, 0);
    if (width != nullptr)
        *width = measured;
    if (font_size != nullptr)
        *font_size = Font_GetFontSize();
    return 1;
}

int s3wa_fontDrawText(void*, int font_id, const unsigned short* text, int length, unsigned char* alpha, int width,
                      int rows, int row_padding)
{
    // Right-to-left texts are stored in visual order for the engine; one
    // longer than the scratch buffer is drawn as the engine gave it (the
    // reversal leaves such texts as they are anyway).
    if (setting_GetDisplayLanguage() == LANGUAGE_HEBREW && text != nullptr && length > 0 &&
        length <= UNICODE_BUFFER_UNITS) {
        std::memcpy(Unicode_Buffer, text, static_cast<size_t>(length) * 2);
        Unicode_Buffer[length] = 0;
        vUniCodeArabicReverse(Unicode_Buffer, length * 2);
        text = Unicode_Buffer;
    }
    qt_string_image* image = Font_GetGrayscaleImage(font_id, text, length, width, rows);
    // Without a font there is no image: nothing is copied.
    if (image != nullptr && alpha != nullptr && row_padding >= 0)
        for (int r = 0; r < rows; r++)
            std::memcpy(alpha + static_cast<long>(r) * (width + row_padding), image->pixels + static_cast<long>(r) * width,
                        static_cast<size_t>(width));
    qt_DeleteStringImage(image);
    Font_restoreOriginalPixelType(0);
    return 1;
}

int s3wa_externalFontDrawText(void*, const s3wa_external_text* request)
{
    if (request == nullptr || request->text == nullptr)
        return 1;
    int length = std::clamp(request->length, 0, EXTERNAL_TEXT_UNITS);
    const unsigned short* units = static_cast<const unsigned short*>(request->text);
    if (request->encoding == 1) {
        length = local_to_unicode(request->text, length, EXTERNAL_TEXT_UNITS);
        units = Unicode_Buffer;
    }
    Font_SetFontColor(request->colour & 0xFFFFFF);
    Font_SetClipRect(request->left, request->top, request->right + 1, request->bottom + 1);
    Font_SetRotateTextAngle(request->angle);
    Font_DrawUnicodeText(request->x, request->y, units, length);
    return 1;
}

void s3wa_fontGetFontInfo() {}
int s3wa_externalFontMeasurePlainText() { return 1; }
int s3wa_externalFontRenderer() { return 1; }

int flash_font_is_held() { return held_here() ? 1 : 0; }

int flash_font_release_open_hold(const char* engine_call)
{
    if (!held_here())
        return 0;
    kq_scn_error("flash_font_release_open_hold", "%s returned holding the font (%d gets): released\n",
                 engine_call != nullptr ? engine_call : "the engine", hold.count);
    hold.count = 0;
    hold.owner = pthread_t{};
    Font_unlock();
    return 1;
}
