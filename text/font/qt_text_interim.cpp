// Interim font engine for the overlay: each UTF-16 unit is a filled box (its
// width less one pixel, the character height tall), advancing in the text
// angle's direction.
#include "text/font/qt_text.h"

#include <atomic>
#include <cstdint>

// FontLock takes this for the length of a call. It is a default mutex, so a function that holds it
// must not call another that locks it.
pthread_mutex_t font_mutex = PTHREAD_MUTEX_INITIALIZER;

struct qt_font {
    int id;
};

namespace {

qt_font g_system_font{1};
// Atomic because Font_GetFont and qt_font_set_installed use it without taking font_mutex.
std::atomic<int> g_font_installed{1};
std::vector<qt_draw_record> g_records;  // under font_mutex

struct FontLock {
    FontLock() { pthread_mutex_lock(&font_mutex); }
    ~FontLock() { pthread_mutex_unlock(&font_mutex); }
};

// Units below 0x100 take half the character width, rounded down: at width 24, 0x41 advances 12 and
// 0x4E2D advances 24. Measuring and painting both use this, so the two agree.
int unit_width(unsigned short unit, int width) { return unit < 0x100 ? width / 2 : width; }

// Encodes each unit by itself in one, two or three bytes; 0x4E2D becomes E4 B8 AD.
std::string to_utf8(const unsigned short* text, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) {
        unsigned u = text[i];
        if (u < 0x80) {
            s += static_cast<char>(u);
        } else if (u < 0x800) {
            s += static_cast<char>(0xC0 | (u >> 6));
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (u >> 12));
            s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return s;
}

// Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF8000 becomes 0xFC00.
uint16_t to_rgb565(unsigned colour)
{
    unsigned r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// One pixel of the unrotated box at offset (u along the text, v across it)
// from the origin, placed by the text angle.
void plot(qt_video_target* t, int ox, int oy, int u, int v, uint16_t pixel)
{
    int x = ox, y = oy;
    // At 90 the text runs down and its height extends to the left. An angle other than 90, 180 or
    // 270 draws unrotated.
    switch (t->text_angle) {
    case 90: x = ox - v; y = oy + u; break;
    case 180: x = ox - u; y = oy - v; break;
    case 270: x = ox + v; y = oy - u; break;
    default: x = ox + u; y = oy + v; break;
    }
    // Both clip corners are inclusive: x from 0 to 9 lets ten columns through.
    if (x < t->clip_x0 || x > t->clip_x1 || y < t->clip_y0 || y > t->clip_y1)
        return;
    // The clip rectangle is stored unchecked and may reach outside the target, so this test is
    // what keeps the write inside the pixels.
    if (x < 0 || y < 0 || x >= t->width || y >= t->height)
        return;
    // The stride counts bytes here, so it is applied before the cast to 16-bit pixels.
    auto* row = reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(t->pixels) + static_cast<size_t>(y) * t->stride);
    row[x] = pixel;
}

// `grow` widens each box on all four sides without moving the pen. A unit 12 wide and 24 high
// fills 11 by 24 pixels with grow 0, and 13 by 26 with grow 1.
void paint(qt_video_target* t, int x, int y, int width, int height, const unsigned short* text, int count,
           uint16_t pixel, int grow)
{
    int pen = 0;
    for (int i = 0; i < count; ++i) {
        int w = unit_width(text[i], width);
        for (int v = -grow; v < height + grow; ++v)
            for (int u = -grow; u < w - 1 + grow; ++u)
                plot(t, x, y, pen + u, v, pixel);
        pen += w;
    }
}

}  // namespace

qt_font* Font_GetFont() { return g_font_installed.load() ? &g_system_font : nullptr; }

void qt_font_set_installed(int installed) { g_font_installed.store(installed ? 1 : 0); }

int KQ_qt_SetRotateTextAngle(qt_video_target* target, int angle)
{
    FontLock lock;
    if (target == nullptr)
        return -1;
    target->text_angle = angle;
    return 0;
}

int KQ_qt_SetClipRect(qt_video_target* target, int x0, int y0, int x1, int y1)
{
    FontLock lock;
    if (target == nullptr)
        return -1;
    target->clip_x0 = x0;
    target->clip_y0 = y0;
    target->clip_x1 = x1;
    target->clip_y1 = y1;
    return 0;
}

int KQ_qt_GetTextWidth(qt_font* font, int width, int height, const unsigned short* text, int count, int encoding,
                       int attribute, int value)
{
    FontLock lock;
    if (font == nullptr || text == nullptr)
        return 0;
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += unit_width(text[i], width);
    return total;
}

int KQ_qt_DrawText(qt_video_target* target, qt_font* font, int x, int y, int width, int height,
                   const unsigned short* text, int count, int encoding, unsigned colour, int attribute, int value,
                   const int* widths)
{
    FontLock lock;
    if (target == nullptr || font == nullptr || text == nullptr || count < 0)
        return -1;
    // Recorded before the pixel check, so a target without pixels still leaves a record. The size
    // kept is the character width, together with the angle and clip in force now.
    g_records.push_back(qt_draw_record{to_utf8(text, count), x, y, width, colour, attribute, value,
                                       target->text_angle,
                                       qt_clip_rect{target->clip_x0, target->clip_y0, target->clip_x1, target->clip_y1}});
    if (target->pixels == nullptr)
        return 0;
    // Attribute 4 puts black boxes one pixel larger underneath. They must come first, or they
    // would cover the coloured ones.
    if (attribute == 4)
        paint(target, x, y, width, height, text, count, 0, 1);
    paint(target, x, y, width, height, text, count, to_rgb565(colour), 0);
    return 0;
}

std::vector<qt_draw_record> qt_draw_records()
{
    // The copy is made before the lock is released, so the caller can read it while others draw.
    FontLock lock;
    return g_records;
}

void qt_draw_records_clear()
{
    FontLock lock;
    g_records.clear();
}
