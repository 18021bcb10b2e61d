/*
 * Holds one installed font, one screen target and the current size, colour and style, and hands
 * them to the qt_ engine on each measuring or drawing call. The setters store what later calls
 * read, so order matters: binding a target again resets its clip, text angle and pixel type.
 * Font_initialize asks the registered hooks for the screen's size and buffer, so FONT_set_hooks
 * comes before it. The KQ_qt_ wrappers work on the caller's own target and font and share just the
 * lock with this state.
 */
#include "text/font/font.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include "system/base/char_encoding.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "text/font/qt_glyph_style.h"

// The font engine and the front end's state (what it guards: font.h).
pthread_mutex_t font_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// The screen the clip and the direct text are held to.
constexpr int SCREEN_WIDTH = 480;
constexpr int SCREEN_HEIGHT = 800;
constexpr int SCREEN_STRIDE = SCREEN_WIDTH * 2;
constexpr int CACHE_BUDGET = 0x80000;
// The fitting list covers 512 UTF-16 characters.
constexpr int FIT_CHARACTERS = 512;
constexpr int DIRECT_UNITS = 256;
constexpr int DIRECT_FIT_WIDTH = 1000;

// The front end's own record: the screen's upcalls, registered at start-up
// before any thread draws, and whether originalPixelType holds a type not yet
// put back (guarded by the font lock like the rest): a second save before the
// restore must not overwrite the screen's type with the measuring type, and a
// restore without a save must not invent one.
struct frontend_record {
    font_hooks hooks{};
    bool pixel_type_saved = false;
};
frontend_record frontend;

int charWidth = 16;
int charHeight = 16;
qt_video_target videoTarget{};
uint8_t originalPixelType = 0;
qt_font_entry* pFont = nullptr;
int fontType = 0;
// 0xRRGGBB with a zero top byte: stage_rgb565 reads that byte as transparency, and 0 draws the
// text opaque.
unsigned fontColor = 0xFFFFFF;
int fontAttrType = 0;
int fontAttrValue = 0;
int textEncoding = QT_UTF16LE;
qt_font_entry** fontList = nullptr;
int fontRotation = 0;
int textFontSize = 0;

// Starts from a zeroed record so that nothing of the former target survives, then describes the
// screen buffer as RGB565 rows without padding: a width of 480 gives a stride of 960. A null
// buffer is stored as it is, and qt_DrawText_normal then picks no pixel stage.
void bind_target(int rotation)
{
    const int width = KQ_UPCALL(frontend.hooks, get_display_width, rotation);
    const int height = KQ_UPCALL(frontend.hooks, get_display_height, rotation);
    videoTarget = qt_video_target{};
    videoTarget.render_mode = 0;
    // Negative sizes become 0 before the cast, since -1 would turn into 65535 in 16 bits.
    videoTarget.width = static_cast<uint16_t>(std::max(0, width));
    videoTarget.stride = static_cast<uint16_t>(2 * std::max(0, width));
    videoTarget.height = static_cast<uint16_t>(std::max(0, height));
    // Depth and pixel type have to agree: qt_DrawRectangle goes by the bits, the glyph stages by
    // the type.
    videoTarget.bits_per_pixel = 16;
    videoTarget.pixel_type = 1;
    videoTarget.pixels = KQ_UPCALL(frontend.hooks, Get_UI_FrameBuffer);
    qt_SetClipRect(&videoTarget, 0, 0, videoTarget.width, videoTarget.height);
    videoTarget.screen_angle = 0;
    videoTarget.text_angle = 0;
}

// One axis of the clip: [lo, hi) clamped to [0, limit).
void clamp_axis(int& lo, int& hi, int limit)
{
    // An interval that ends before 0 is empty. Others are cut to the limit: with 480, [-5, 600)
    // becomes [0, 480), while [50, 50) and [60, 50) both collapse to [0, 0).
    if (hi < 0) {
        lo = hi = 0;
        return;
    }
    // std::clamp needs an upper bound no less than the lower one, so a limit of 0 must not give
    // -1.
    lo = std::clamp(lo, 0, std::max(0, limit - 1));
    if (hi > limit)
        hi = limit;
    else if (hi <= lo)
        lo = hi = 0;
}

void print_install_error()
{
    const char* rule = "----------------------------------------------------";
    std::printf("%s\n%s\n", rule, rule);
    std::printf("[%s] FontInstall Error\n", "Font_InstallUserFont");
    std::printf("Please copy a font file to nand1.\n");
    std::printf("%s\n%s\n", rule, rule);
}

// Through the lock record, so that the Font_ operations can assert their
// callers hold the lock.
int lock_font() { return kq_pthread_lock(&font_mutex); }

int unlock_font() { return kq_pthread_unlock(&font_mutex); }

}  // namespace

void FONT_set_hooks(const font_hooks& h) { frontend.hooks = h; }

int Font_initialize()
{
    // Font_destroy destroys the mutex, so a later start needs this; no thread may be using the
    // lock at this point.
    pthread_mutex_init(&font_mutex, nullptr);
    charWidth = charHeight = 16;
    fontColor = 0xFFFFFF;
    fontAttrType = fontAttrValue = 0;
    textEncoding = QT_UTF16LE;
    fontRotation = 0;
    textFontSize = 0;
    frontend.pixel_type_saved = false;
    bind_target(0);
    qt_InitFontEngine(0, CACHE_BUDGET);
    // Cleared first because Font_InstallUserFont returns at once while a font is set.
    pFont = nullptr;
    Font_InstallUserFont();
    qt_SetNotDefCharacter(32);
    fontType = 0;
    return 0;
}

// Installs once: a font already selected is kept. The list is read only after the install
// succeeded, and its first entry's family name picks the font. On failure pFont stays null and
// start-up goes on; Font_DrawUnicodeText then draws nothing and the text widths are -1.
void Font_InstallUserFont()
{
    if (pFont != nullptr)
        return;
    if (qt_InstallFont(FONT_SYSTEM_FONT_PATH, 0) == 0 && qt_GetFontList(&fontList) > 0 && fontList != nullptr &&
        fontList[0] != nullptr)
        pFont = qt_SelectFont(fontList[0]->family_name);
    if (pFont == nullptr)
        print_install_error();
}

void Font_destroy()
{
    // Other users of the lock must have ended before this. The font is deleted while the engine
    // still runs.
    pthread_mutex_destroy(&font_mutex);
    if (pFont != nullptr) {
        qt_DeleteFont(pFont);
        pFont = nullptr;
    }
    fontList = nullptr;
    qt_TermFontEngine(0, 0);
}

int Font_lock() { return lock_font(); }

int Font_unlock() { return unlock_font(); }

int Font_is_locked_here() { return kq_lock_held(font_mutex) ? 1 : 0; }

int Font_SetFontType(int)
{
    KQ_ASSERT_HELD(font_mutex);
    fontType = 0;
    return 0;
}

int Font_SetFontSize(int size)
{
    KQ_ASSERT_HELD(font_mutex);
    charWidth = charHeight = size;
    return 0;
}

int Font_GetFontSize()
{
    KQ_ASSERT_HELD(font_mutex);
    return charHeight;
}

int UI_FSC_CheckFontSize(int v)
{
    KQ_ASSERT_HELD(font_mutex);
    if (textFontSize != 0 && textFontSize != charHeight)
        charWidth = charHeight = textFontSize;
    return v;
}

int Font_SetFontColor(unsigned rgb565)
{
    KQ_ASSERT_HELD(font_mutex);
    // The low bits are set so that full channels stay full: 0xF800 becomes 0xFF0307. blend565
    // widens the screen's pixels the same way, and at full coverage its final shift gets each 5-
    // or 6-bit value back unchanged.
    const unsigned r = (((rgb565 >> 11) & 0x1F) << 3) | 7;
    const unsigned g = (((rgb565 >> 5) & 0x3F) << 2) | 3;
    const unsigned b = ((rgb565 & 0x1F) << 3) | 7;
    fontColor = r << 16 | g << 8 | b;
    return 0;
}

int Font_SetFontAttribute(int attribute, int value)
{
    KQ_ASSERT_HELD(font_mutex);
    // The attribute is a set of QT_ATTR_ bits. In the value, the low byte goes with outline and
    // border, and the three bytes above it hold the second colour of a gradient.
    fontAttrType = attribute;
    fontAttrValue = value;
    return 0;
}

qt_font_entry* Font_GetFont() { return pFont; }

int Font_SetClipRect(int x0, int y0, int x1, int y1)
{
    KQ_ASSERT_HELD(font_mutex);
    // The screen's figures, and no more than the bound target holds: a
    // rotated target is 480 rows high.
    clamp_axis(x0, x1, std::min<int>(SCREEN_WIDTH, videoTarget.width));
    clamp_axis(y0, y1, std::min<int>(SCREEN_HEIGHT, videoTarget.height));
    return qt_SetClipRect(&videoTarget, x0, y0, x1, y1);
}

void Font_SetRotateTextAngle(int angle)
{
    KQ_ASSERT_HELD(font_mutex);
    qt_SetRotateTextAngle(&videoTarget, angle);
}

void Font_SetVideoTarget(int rotation)
{
    KQ_ASSERT_HELD(font_mutex);
    // The new target has a full clip, text angle 0 and pixel type 1, so callers set these after
    // the rotation, not before.
    bind_target(rotation);
    fontRotation = rotation;
}

int Font_DrawUnicodeText(int x, int y, const unsigned short* text, int count)
{
    KQ_ASSERT_HELD(font_mutex);
    if (pFont != nullptr)
        qt_DrawText(&videoTarget, pFont, x, y, charWidth, charHeight, text, count, textEncoding, fontColor,
                    static_cast<unsigned>(fontAttrType), static_cast<unsigned>(fontAttrValue), nullptr);
    return 0;
}

int Font_GetTextWidth(const unsigned short* text, int count)
{
    KQ_ASSERT_HELD(font_mutex);
    if (pFont == nullptr)
        return -1;
    return qt_GetTextWidth(pFont, charWidth, charHeight, text, count, textEncoding, static_cast<unsigned>(fontAttrType),
                           static_cast<unsigned>(fontAttrValue));
}

int Font_GetTargetTextWidth(const unsigned short* text, int count)
{
    KQ_ASSERT_HELD(font_mutex);
    if (pFont == nullptr)
        return -1;
    return qt_GetTextWidthExt(&videoTarget, pFont, charWidth, charHeight, text, count, textEncoding,
                              static_cast<unsigned>(fontAttrType), static_cast<unsigned>(fontAttrValue));
}

int Font_GetUnicodeFitLength(int limit, const unsigned short* text, int count, int* out_width)
{
    KQ_ASSERT_HELD(font_mutex);
    count = std::min(count, FIT_CHARACTERS);
    int r;
    if (out_width != nullptr)
        r = qt_GetTextBytes_Ext(&videoTarget, limit, pFont, charWidth, charHeight, text, count, textEncoding,
                                static_cast<unsigned>(fontAttrType), static_cast<unsigned>(fontAttrValue), out_width);
    else
        r = qt_GetTextBytes(&videoTarget, limit, pFont, charWidth, charHeight, text, count, textEncoding,
                            static_cast<unsigned>(fontAttrType), static_cast<unsigned>(fontAttrValue));
    // Bytes of UTF-16 text: 2k + 1 when k characters fit.
    return r >> 1;
}

qt_string_image* Font_GetGrayscaleImage(int, const unsigned short* text, int count, int width, int height)
{
    KQ_ASSERT_HELD(font_mutex);
    if (pFont == nullptr)
        return nullptr;
    return qt_GetStringImageOfSize(pFont, text, count, width, height, charWidth, charHeight, 0xFFFFFF,
                                   static_cast<unsigned>(fontAttrType), static_cast<unsigned>(fontAttrValue));
}

void Font_setTempPixelType(int pixel_type)
{
    KQ_ASSERT_HELD(font_mutex);
    // Only the type changes, while depth, stride and buffer stay those of the screen. It serves
    // measuring between Font_storeOriginalPixelType and Font_restoreOriginalPixelType; a draw in
    // between could write another layout into the RGB565 buffer.
    videoTarget.pixel_type = static_cast<uint8_t>(pixel_type);
}

int Font_storeOriginalPixelType(int v)
{
    KQ_ASSERT_HELD(font_mutex);
    if (!frontend.pixel_type_saved) {
        originalPixelType = videoTarget.pixel_type;
        frontend.pixel_type_saved = true;
    }
    return v;
}

int Font_restoreOriginalPixelType(int v)
{
    KQ_ASSERT_HELD(font_mutex);
    if (frontend.pixel_type_saved) {
        videoTarget.pixel_type = originalPixelType;
        frontend.pixel_type_saved = false;
    }
    return v;
}

void Font_DrawTextDirectly(const char* text, int height)
{
    KQ_ASSERT_HELD(font_mutex);
    // Set before the null check and left set afterwards: later text uses this size too.
    charWidth = charHeight = height;
    if (text == nullptr)
        return;
    const int bytes = static_cast<int>(std::strlen(text));
    std::vector<unsigned short> converted(static_cast<size_t>(bytes) + 2, 0);
    int units = CHAR_ENCODING_UTF8ToUnicode(converted.data(), text, bytes);
    unsigned short unicode[DIRECT_UNITS] = {};
    // A negative result counts as no text, and at most 255 units leave the closing zero of the
    // array in place.
    units = std::clamp(units, 0, DIRECT_UNITS - 1);
    std::copy(converted.begin(), converted.begin() + units, unicode);

    int w = 0;
    qt_GetTextBytes_Ext(&videoTarget, DIRECT_FIT_WIDTH, pFont, charWidth, charHeight, unicode,
                        std::min(units, FIT_CHARACTERS), textEncoding, static_cast<unsigned>(fontAttrType),
                        static_cast<unsigned>(fontAttrValue), &w);
    qt_string_image* image = qt_GetStringImage(pFont, unicode, units, w, height, 0xFFFFFF,
                                               static_cast<unsigned>(fontAttrType), static_cast<unsigned>(fontAttrValue));
    auto* screen = reinterpret_cast<unsigned char*>(KQ_UPCALL(frontend.hooks, Get_UI_FrameBuffer));
    if (image != nullptr && screen != nullptr) {
        // The image may be wider (up to 1000) and taller than the screen.
        const int cols = std::min(image->width, SCREEN_WIDTH);
        const int rows = std::min(image->height, SCREEN_HEIGHT);
        for (int y = 0; y < rows; y++) {
            auto* row = reinterpret_cast<uint16_t*>(screen + static_cast<long>(y) * SCREEN_STRIDE);
            const unsigned char* cov = image->pixels + static_cast<long>(y) * image->width;
            // Coverage becomes two colours: a non-zero value turns white, and zero paints black
            // over what was there.
            for (int x = 0; x < cols; x++)
                row[x] = cov[x] != 0 ? 0xFFFF : 0x0000;
        }
    }
    // Outside the block above, so that an image is also released when there is no screen buffer.
    qt_DeleteStringImage(image);
}

qt_video_target* Font_GetVideoTarget()
{
    KQ_ASSERT_HELD(font_mutex);
    // The live record, not a copy: changes through the pointer reach the next Font_ call, so the
    // lock is needed for as long as the pointer is used.
    return &videoTarget;
}

unsigned Font_GetFontColor()
{
    KQ_ASSERT_HELD(font_mutex);
    return fontColor;
}

int KQ_qt_DrawText(qt_video_target* target, qt_font_entry* font, int x, int y, int width, int height,
                   const void* text, int count, int encoding, unsigned colour, unsigned attribute, unsigned value,
                   int* widths)
{
    // The guard holds the lock to the end of the function. The mutex is not recursive, so a thread
    // that already holds it through Font_lock must not call these wrappers.
    kq_pthread_guard lock(font_mutex);
    return qt_DrawText(target, font, x, y, width, height, text, count, encoding, colour, attribute, value, widths);
}

int KQ_qt_GetTextWidth(qt_font_entry* font, int width, int height, const void* text, int count, int encoding,
                       unsigned attribute, unsigned value)
{
    kq_pthread_guard lock(font_mutex);
    return qt_GetTextWidth(font, width, height, text, count, encoding, attribute, value);
}

int KQ_qt_SetClipRect(qt_video_target* target, int x0, int y0, int x1, int y1)
{
    kq_pthread_guard lock(font_mutex);
    return qt_SetClipRect(target, x0, y0, x1, y1);
}

void KQ_qt_SetRotateTextAngle(qt_video_target* target, int angle)
{
    kq_pthread_guard lock(font_mutex);
    qt_SetRotateTextAngle(target, angle);
}
