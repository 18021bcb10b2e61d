/*
 * Measures text, finds where it outgrows a width limit, and renders strings into separate gray or
 * one-bit images. Most of this runs through qt_DrawText: without a target for a plain width, far
 * outside the picture with a widths list for sums and fitting, and into a temporary target for
 * images. The fast width functions do not draw; they scale glyph advances from a table or from the
 * face. The right-bearing query and the width table are shared global state. Gray images come from
 * the FreeType pool and one-bit images from the system allocator, so each kind needs its own
 * delete function.
 */
#include "text/font/qt_text_metrics.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_ADVANCES_H

#include "text/font/qt_memory.h"

// Optional advance table with four bytes per glyph index, the first two holding the advance in
// font units, high byte first. While it is null the face is asked instead. No length is kept, so a
// table must cover every index the character map can return.
unsigned char* qt_pWidthTab = nullptr;

namespace {

// The fitting scan covers this many list entries (512 UTF-16 characters).
constexpr int FIT_ENTRIES = 1024;
// Enough for eight UTF-16 characters, so short strings are measured without an allocation.
constexpr int STACK_ENTRIES = 16;

// Entries the widths list of a walk needs: one per byte of the text, since
// each character's width lands at the index of its last byte.
long widths_needed(int length, int encoding)
{
    if (length <= 0)
        return 0;
    // For UTF-16 the length counts 16-bit units, otherwise bytes: a length of 5 needs 10 entries
    // in UTF-16 and 5 in other encodings.
    return encoding == QT_UTF16LE || encoding == QT_UTF16BE ? 2L * length : length;
}

int list_sum(const int* list, long n)
{
    long sum = 0;
    for (long i = 0; i < n; i++)
        sum += list[i];
    return static_cast<int>(sum);
}

}  // namespace

// With neither target nor widths list, the draw's return value is the answer, negative errors
// included.
int qt_GetTextWidth(qt_font_entry* font, int width, int height, const void* text, int length, int encoding,
                    unsigned attribute, unsigned value)
{
    return qt_DrawText(nullptr, font, 0, 0, width, height, text, length, encoding, 0, attribute, value, nullptr);
}

int qt_PreCache(qt_font_entry* font, int width, int height, const void* text, int length, int encoding,
                unsigned attribute, unsigned value)
{
    return qt_GetTextWidth(font, width, height, text, length, encoding, attribute, value);
}

int qt_GetCharRightBear(qt_font_entry* font, int width, int height, const void* text, int length, int encoding,
                        unsigned attribute, unsigned value)
{
    // The flag is global and changes what the next walk returns, so no other measuring may come
    // between raising it and the check below.
    qt_rightbear_flag = 1;
    int result = qt_GetTextWidth(font, width, height, text, length, encoding, attribute, value);
    // A walk that ends early (no font, empty text) leaves the flag up; the next
    // width asked for must not turn into an ink width.
    if (qt_rightbear_flag) {
        qt_rightbear_flag = 0;
        // Negative errors pass through; a width from a walk that did not use the flag is not a
        // bearing and becomes 0.
        if (result >= 0)
            result = 0;
    }
    return result;
}

int qt_GetTextWidthExt(qt_video_target* target, qt_font_entry* font, int width, int height, const void* text,
                       int length, int encoding, unsigned attribute, unsigned value)
{
    const long n = widths_needed(length, encoding);
    int on_stack[STACK_ENTRIES] = {};
    int* list = on_stack;
    if (n > STACK_ENTRIES) {
        list = static_cast<int*>(qt_alloc(n * static_cast<long>(sizeof(int))));
        if (list == nullptr)
            return 0;
        // qt_alloc does not clear its block, and entries the walk leaves unwritten must add
        // nothing to the sum.
        std::memset(list, 0, static_cast<size_t>(n) * sizeof(int));
    }
    // The draw's result is ignored; the width is the sum of the list it fills, so a failed draw
    // that wrote nothing measures 0.
    qt_DrawText(target, font, -1024, -1024, width, height, text, length, encoding, 0, attribute, value, list);
    int sum = list_sum(list, n);
    if (list != on_stack)
        qt_free(list);
    return sum;
}

// Returns 0 when the whole text fits, otherwise the index of the list entry whose width passes the
// limit; `out_width` gets the width before that entry. Three UTF-16 characters of width 10 give
// the list 0, 10, 0, 10, 0, 10: a limit of 25 returns 5 with width 20, and a limit of 30 returns 0
// with width 30.
int qt_GetTextBytes_Ext(qt_video_target* target, int limit, qt_font_entry* font, int width, int height,
                        const void* text, int length, int encoding, unsigned attribute, unsigned value,
                        int* out_width)
{
    // The list holds what the whole text writes, so no walk runs past it; the
    // scan still stops where the fitting has always stopped.
    std::vector<int> list(static_cast<size_t>(std::max<long>(FIT_ENTRIES, widths_needed(length, encoding))), 0);
    qt_DrawText(target, font, -9999, -9999, width, height, text, length, encoding, 0, attribute, value, list.data());
    const int total = qt_GetTextWidthExt(target, font, width, height, text, length, encoding, attribute, value);
    if (limit >= total) {
        if (out_width != nullptr)
            *out_width = total;
        return 0;
    }
    int sum = 0;
    // Two entries a step, one UTF-16 character; FIT_ENTRIES is even, so i + 1 stays inside the
    // list.
    for (int i = 0; i < FIT_ENTRIES; i += 2) {
        const int before = sum;
        sum += list[i];
        if (limit < sum) {
            if (out_width != nullptr)
                *out_width = before;
            return i;
        }
        const int middle = sum;
        sum += list[i + 1];
        if (limit < sum) {
            if (out_width != nullptr)
                *out_width = middle;
            return i + 1;
        }
    }
    // Reached when the text is too wide as a whole but the scanned entries stay within the limit,
    // as can happen with text longer than the scan.
    if (out_width != nullptr)
        *out_width = sum;
    return FIT_ENTRIES;
}

int qt_GetTextBytes(qt_video_target* target, int limit, qt_font_entry* font, int width, int height,
                    const void* text, int length, int encoding, unsigned attribute, unsigned value)
{
    return qt_GetTextBytes_Ext(target, limit, font, width, height, text, length, encoding, attribute, value, nullptr);
}

// The image height serves as both character width and character height.
qt_string_image* qt_GetStringImage(qt_font_entry* font, const void* text, int length, int image_width,
                                   int image_height, unsigned colour, unsigned attribute, unsigned value)
{
    return qt_GetStringImageOfSize(font, text, length, image_width, image_height, image_height, image_height, colour,
                                   attribute, value);
}

qt_string_image* qt_GetStringImageOfSize(qt_font_entry* font, const void* text, int length, int image_width,
                                         int image_height, int char_width, int char_height, unsigned colour,
                                         unsigned attribute, unsigned value)
{
    if (font == nullptr || image_width <= 0 || image_height <= 0)
        return nullptr;
    // The block's size in 64 bits: a width and height from outside must not
    // wrap into a small block; the render target's fields are 16-bit.
    const int64_t bytes = 2 * static_cast<int64_t>(image_width) * image_height;
    // For example, 50000 by 50000 would need 5000000000 bytes and is refused.
    if (bytes > INT32_MAX || image_width > UINT16_MAX || image_height > UINT16_MAX)
        return nullptr;
    auto* image = static_cast<qt_string_image*>(ft_alloc(nullptr, sizeof(qt_string_image)));
    if (image == nullptr)
        return nullptr;
    // ft_alloc clears the block, so pixels the text does not touch stay 0.
    image->pixels = static_cast<unsigned char*>(ft_alloc(nullptr, static_cast<long>(bytes)));
    if (image->pixels == nullptr) {
        ft_free(nullptr, image);
        return nullptr;
    }
    image->width = image_width;
    image->height = image_height;
    qt_video_target target{};
    target.render_mode = 0;
    target.width = static_cast<uint16_t>(image_width);
    // One byte per pixel, so the stride equals the width; qt_GetStringImageBW steps through the
    // rows on that basis.
    target.stride = static_cast<uint16_t>(image_width);
    target.height = static_cast<uint16_t>(image_height);
    target.bits_per_pixel = 8;
    target.pixel_type = 0;
    target.pixels = image->pixels;
    qt_SetClipRect(&target, 0, 0, image_width, image_height);
    // Only -1 discards the image; another result keeps it. The target is local and merely borrows
    // the pixels, which belong to the image.
    if (qt_DrawText(&target, font, 0, 0, char_width, char_height, text, length, QT_UTF16LE, colour, attribute,
                    value, nullptr) == -1) {
        qt_DeleteStringImage(image);
        return nullptr;
    }
    return image;
}

qt_string_image_bw* qt_GetStringImageBW(qt_font_entry* font, const void* text, int length, int image_width,
                                        int image_height, unsigned colour, unsigned attribute, unsigned value)
{
    // Bad sizes and a null font are turned away in this call, so the sizes below are positive.
    qt_string_image* gray = qt_GetStringImage(font, text, length, image_width, image_height, colour, attribute, value);
    if (gray == nullptr)
        return nullptr;
    // Rows are padded to whole bytes: 10 pixels take 2 bytes.
    const int row_bytes = (image_width + 7) / 8;
    auto* image = static_cast<qt_string_image_bw*>(qt_alloc(sizeof(qt_string_image_bw)));
    unsigned char* bits = static_cast<unsigned char*>(qt_alloc(static_cast<long>(row_bytes) * image_height));
    // Either allocation may have failed alone; freeing a null pointer does nothing, so both are
    // released without a check.
    if (image == nullptr || bits == nullptr) {
        qt_free(image);
        qt_free(bits);
        qt_DeleteStringImage(gray);
        return nullptr;
    }
    std::memset(bits, 0, static_cast<size_t>(row_bytes) * image_height);
    for (int y = 0; y < image_height; y++) {
        const unsigned char* row = gray->pixels + static_cast<long>(y) * image_width;
        unsigned char* out = bits + static_cast<long>(y) * row_bytes;
        // Gray levels above 128 set a bit, the leftmost pixel in the highest one: x = 10 sets 0x20
        // in the row's second byte. Bits are only ever added, hence the clearing above.
        for (int x = 0; x < image_width; x++)
            if (row[x] > 128)
                out[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
    image->width = image_width;
    image->height = image_height;
    image->bits = bits;
    qt_DeleteStringImage(gray);
    return image;
}

void qt_DeleteStringImage(qt_string_image* image)
{
    if (image == nullptr)
        return;
    // The pixels go first, since their pointer is read from the record.
    ft_free(nullptr, image->pixels);
    ft_free(nullptr, image);
}

void qt_DeleteStringImageBW(qt_string_image_bw* image)
{
    if (image == nullptr)
        return;
    qt_free(image->bits);
    qt_free(image);
}

void qt_GetTextBBOX(int* x0, int* y0, int* x1, int* y1)
{
    if (x0 != nullptr)
        *x0 = qt_textBBox.x0;
    if (y0 != nullptr)
        *y0 = qt_textBBox.y0;
    if (x1 != nullptr)
        *x1 = qt_textBBox.x1;
    if (y1 != nullptr)
        *y1 = qt_textBBox.y1;
}

// Width of one character in pixels at `size`, or -1 without a usable font or caches, or -3 when
// the face or its advance cannot be had. The check on units_per_EM also protects the division at
// the end.
int qt_GetCharWidth(qt_font_entry* font, int, int size, unsigned character)
{
    if (font == nullptr || cache_manager == nullptr || cmap_cache == nullptr || font->units_per_EM <= 0)
        return -1;
    // A character the font lacks gives index 0, so the missing-glyph shape is measured.
    const FT_UInt gindex = FTC_CMapCache_Lookup(cmap_cache, font, font->charmap_index, character);
    long advance = 0;
    if (qt_pWidthTab != nullptr) {
        // Bytes 0x02 and 0x58 make an advance of 600.
        advance = qt_pWidthTab[4L * gindex] << 8 | qt_pWidthTab[4L * gindex + 1];
    } else {
        FT_Face face = nullptr;
        FT_Fixed units = 0;
        // FT_LOAD_NO_SCALE keeps the advance in font units, the same unit as the table's.
        if (FTC_Manager_LookupFace(cache_manager, font, &face) != FT_Err_Ok ||
            FT_Get_Advance(face, gindex, FT_LOAD_NO_SCALE, &units) != FT_Err_Ok)
            return -3;
        advance = units;
    }
    const long em = font->units_per_EM;
    // Adding half an EM rounds to the nearest pixel: size 24, advance 521 and EM 1000 give 13004 /
    // 1000 = 13.
    return static_cast<int>((em / 2 + size * advance) / em);
}

int qt_FastGetTextWidth(qt_font_entry* font, int unused, int size, const unsigned short* text, int length)
{
    if (font == nullptr)
        return -1;
    int sum = 0;
    // Stops at `length` or at a zero unit, whichever comes first; null text measures 0.
    for (int i = 0; text != nullptr && i < length && text[i] != 0; i++) {
        const int w = qt_GetCharWidth(font, unused, size, text[i]);
        // One failing character gives up the whole sum and its error code is returned.
        if (w < 0)
            return w;
        // Each width is already rounded, so the sum can differ from scaling the total advance:
        // three characters of 12.504 pixels add up to 39, not 38.
        sum += w;
    }
    return sum;
}
