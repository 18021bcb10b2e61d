/*
 * Tells UTF-8 from other text and turns lyrics bytes into 16-bit units, by its own decoder for
 * UTF-8 and through iconv for the code page of the display language. check_utf rejects the whole
 * text at the first malformed sequence, whereas convert_utf2uni keeps what it decoded before the
 * trouble. The functions share no state, and the output buffers belong to the caller.
 */
#include "library/lyrics/lyrics_encoding.h"

#include "system/settings/setting.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

struct LanguageCodepage {
    int language;
    const char* codepage;
};

// Display languages whose lyrics are not Western European text.
constexpr LanguageCodepage kLanguageCodepages[] = {
    {.language = 1, .codepage = "CP949"},   // Korean
    {.language = 2, .codepage = "CP1250"},  // Czech
    {.language = 6, .codepage = "CP1250"},  // Hungarian
    {.language = 8, .codepage = "CP932"},   // Japanese
    {.language = 9, .codepage = "CP1250"},  // Polish
    {.language = 10, .codepage = "CP1251"}, // Russian
    {.language = 11, .codepage = "CP936"},  // Simplified Chinese
    {.language = 12, .codepage = "CP950"},  // Traditional Chinese
    {.language = 15, .codepage = "CP874"},  // Thai
    {.language = 16, .codepage = "CP1255"}, // Hebrew
};
constexpr const char* kDefaultCodepage = "CP1252";

// iconv_open reports failure as -1 cast to iconv_t, so that value must not be closed. The
// destructor covers the early returns of convert_once.
struct IconvHandle {
    iconv_t cd;
    explicit IconvHandle(const char* from) : cd(iconv_open("UCS-2LE", from)) {}
    ~IconvHandle()
    {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// One conversion run; iconv's result, with errno kept for the caller.
long convert_once(const char* codepage, const char* text, size_t in_bytes, unsigned short* out, size_t out_bytes)
{
    IconvHandle conv(codepage);
    if (!conv.ok())
        return -1;
    char* in = const_cast<char*>(text);
    char* dst = reinterpret_cast<char*>(out);
    size_t in_left = in_bytes;
    size_t out_left = out_bytes;
    // iconv returns the number of irreversible conversions, not a length, so 0 is the usual
    // success.
    size_t r = iconv(conv.cd, &in, &in_left, &dst, &out_left);
    if (r == static_cast<size_t>(-1))
        return -1;
    // Code pages with combining marks (CP1255) hold back the last character
    // until the converter is flushed.
    if (iconv(conv.cd, nullptr, nullptr, &dst, &out_left) == static_cast<size_t>(-1))
        return -1;
    return static_cast<long>(r);
}

}  // namespace

const char* lyrics_codepage_of_language(int language)
{
    for (const LanguageCodepage& row : kLanguageCodepages)
        if (row.language == language)
            return row.codepage;
    return kDefaultCodepage;
}

// The length must not cut a character: C3 A9 with length 2 gives 1, with length 1 it gives 0. A 0
// byte counts as 7-bit text and does not end the scan.
int check_utf(const unsigned char* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return 0;
    bool multi = false;
    int i = 0;
    while (i < length) {
        unsigned char c = bytes[i];
        int follow;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            follow = 1;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3;
        } else {
            return 0;
        }
        if (i + follow >= length)
            return 0;
        for (int k = 1; k <= follow; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return 0;
        multi = true;
        i += follow + 1;
    }
    return multi ? 1 : 0;
}

// No 0 unit is added, so the caller goes by the returned byte count or a zeroed buffer. Each unit
// uses up at least one byte, which is why `length` units are enough.
int convert_utf2uni(const unsigned char* utf8, unsigned short* out, int length)
{
    if (utf8 == nullptr || out == nullptr || length <= 0)
        return 0;
    int units = 0;
    int i = 0;
    while (i < length && utf8[i] != 0) {
        unsigned char lead = utf8[i];
        int follow;
        if (lead < 0x80)
            follow = 0;
        else if (lead < 0xC0)
            break;  // a continuation byte where a lead byte belongs
        else if (lead < 0xE0)
            follow = 1;
        else
            follow = 2;  // four-byte leads too: the units are 16 bits wide
        // A sequence cut by the count or by a 0 byte ends the text.
        bool whole = true;
        for (int k = 1; k <= follow; ++k) {
            if (i + k >= length || utf8[i + k] == 0) {
                whole = false;
                break;
            }
        }
        if (!whole)
            break;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
        unsigned short unit;
        if (follow == 0)
            unit = lead;
        else if (follow == 1)
            unit = static_cast<unsigned short>(((lead & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
        else
            unit = static_cast<unsigned short>(((lead & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) |
                                               (utf8[i + 2] & 0x3F));
        out[units++] = unit;
        i += follow + 1;
    }
    return units * 2;
}

// The value returned on success is iconv's count, not the length of the text in `out`.
int convert_ansi2uni(const char* text, unsigned short* out, int length)
{
    if (text == nullptr || out == nullptr || length <= 0)
        return -1;
    const char* codepage = lyrics_codepage_of_language(setting_GetDisplayLanguage());
    size_t out_bytes = static_cast<size_t>(length) * 2;
    long r = convert_once(codepage, text, static_cast<size_t>(length), out, out_bytes);
    if (r == -1 && errno == EILSEQ) {
        // The text's own length up to its terminator; never past `length`.
        size_t own = strnlen(text, static_cast<size_t>(length)) + 1;
        // A second run makes sense only with less input: "abc", a 0 byte and six stray bytes have
        // length 10 but own = 4, terminator included. With the 0 byte in the last place, or none
        // at all, the same bytes would just fail again.
        if (own < static_cast<size_t>(length)) {
            // The failed run may have left units in the buffer.
            std::memset(out, 0, out_bytes);
            r = convert_once(codepage, text, own, out, out_bytes);
        }
    }
    return r < 0 ? -1 : static_cast<int>(r);
}
