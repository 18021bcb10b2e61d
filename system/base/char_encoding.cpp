#include "system/base/char_encoding.h"

#include "system/base/device_path.h"
#include "system/base/owned.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

char UTF8_Buffer[150001];
unsigned short Unicode_Buffer[75001];

namespace {

// The code page of the display language: 32768 little-endian units. Entry b
// (0..255) is the unit of single byte b, or 0xFFFF when b leads a two-byte
// code; the unit of (lead, trail) is entry ((lead << 8) | trail) ^ 0x8000.
constexpr int kTableEntries = 32768;
constexpr unsigned short kLeadByte = 0xFFFF;
constexpr unsigned short kReplacement = 0x003F;  // '?'
unsigned short CodePageTable[kTableEntries];

struct CodePageFile {
    int language;
    const char* file;
};

constexpr const char* kCodePageDir = "/nand1/Codepage";
constexpr CodePageFile kCodePageFiles[] = {
    {.language = 0, .file = "ISO8859.tbl"},   // English
    {.language = 1, .file = "CP949.tbl"},     // Korean
    {.language = 2, .file = "CP1250.tbl"},    // Czech
    {.language = 6, .file = "CP1250.tbl"},    // Hungarian
    {.language = 9, .file = "CP1250.tbl"},    // Polish
    {.language = 8, .file = "CP932.tbl"},     // Japanese
    {.language = 10, .file = "CP1251.tbl"},   // Russian
    {.language = 11, .file = "CP936.tbl"},    // Simplified Chinese
    {.language = 12, .file = "CP950.tbl"},    // Traditional Chinese
    {.language = 15, .file = "CP874.tbl"},    // Thai
    {.language = 16, .file = "CP1255.tbl"},   // Hebrew
};
// Dutch, French, German, Italian, Spanish, Swedish and every other value.
constexpr const char* kWesternCodePageFile = "CP1252.tbl";

const char* code_page_file(int language)
{
    for (const CodePageFile& row : kCodePageFiles)
        if (row.language == language)
            return row.file;
    return kWesternCodePageFile;
}

// The local character at p: stores its unit and returns its length in bytes,
// or 0 when the text ends there (a two-byte code cut short by the terminator
// or by the count is dropped, and nothing past it is read).
int next_local_char(const unsigned char* s, int p, int n, unsigned short* unit)
{
    unsigned short entry = CodePageTable[s[p]];
    if (entry != kLeadByte) {
        *unit = entry;
        return 1;
    }
    if (p + 1 >= n || s[p + 1] == 0)
        return 0;
    unsigned index = ((static_cast<unsigned>(s[p]) << 8) | s[p + 1]) ^ 0x8000u;
    // A damaged table that marks a byte below 0x80 as a lead byte would point
    // past the table; such a code converts as unknown.
    *unit = index < kTableEntries ? CodePageTable[index] : kReplacement;
    return 2;
}

int put_utf8(char* dst, unsigned short unit)
{
    unsigned char* d = reinterpret_cast<unsigned char*>(dst);
    if (unit < 0x80) {
        d[0] = static_cast<unsigned char>(unit);
        return 1;
    }
    if (unit < 0x800) {
        d[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
        d[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        return 2;
    }
    d[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
    d[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
    d[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    return 3;
}

constexpr int kUtf8SourceLimit = 10240;
constexpr int kUnicodeScanLimit = 15360;

// Right-to-left reordering works on at most this many bytes of text.
constexpr int kReorderLimit = 512;
constexpr int kReorderUnits = kReorderLimit / 2;

bool is_word_unit(unsigned short u)
{
    if ((u >> 8) != 0)
        return false;
    unsigned char c = static_cast<unsigned char>(u);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_rtl_unit(unsigned short u) { return (u >> 8) == 0x05 || (u >> 8) == 0x06; }

unsigned short mirrored(unsigned short u)
{
    switch (u) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return u;
    }
}

}  // namespace

int CHAR_ENCODING_SetCodePage(int language)
{
    const std::string path = std::string(kCodePageDir) + "/" + code_page_file(language);
    unique_file f(std::fopen(kq_device_path(path).c_str(), "rb"));
    if (!f)
        return -1;
    size_t got = std::fread(CodePageTable, 1, sizeof CodePageTable, f.get());
    return got == sizeof CodePageTable ? 0 : -1;
}

int CHAR_ENCODING_LocalToUniCode(unsigned short* dst, const char* src, int n)
{
    if (n < 1)
        return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    int units = 0;
    for (int p = 0; p < n && s[p] != 0;) {
        unsigned short unit;
        int len = next_local_char(s, p, n, &unit);
        if (len == 0)
            break;
        dst[units++] = unit;
        p += len;
    }
    dst[units] = 0;
    return units;
}

int CHAR_ENCODING_LocalToUTF8(char* dst, const char* src, int n)
{
    int bytes = 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    for (int p = 0; p < n && s[p] != 0;) {
        unsigned short unit;
        int len = next_local_char(s, p, n, &unit);
        if (len == 0)
            break;
        bytes += put_utf8(dst + bytes, unit);
        p += len;
    }
    dst[bytes] = 0;
    return bytes;
}

int CHAR_ENCODING_UTF8ToUnicode(unsigned short* dst, const char* src, int n)
{
    if (n >= kUtf8SourceLimit)
        n = kUtf8SourceLimit;
    if (n < 1)
        return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    int units = 0;
    int p = 0;
    while (p < n && s[p] != 0) {
        unsigned char b = s[p];
        if (b < 0x80) {
            dst[units++] = b;
            p += 1;
        } else if ((b & 0xE0) == 0xC0) {
            // A sequence cut short by the terminator or the count ends the text.
            if (p + 1 >= n || s[p + 1] == 0)
                break;
            dst[units++] = static_cast<unsigned short>(((b & 0x1F) << 6) | (s[p + 1] & 0x3F));
            p += 2;
        } else if ((b & 0xF0) == 0xE0) {
            if (p + 2 >= n || s[p + 1] == 0 || s[p + 2] == 0)
                break;
            dst[units++] = static_cast<unsigned short>(((b & 0x0F) << 12) | ((s[p + 1] & 0x3F) << 6) |
                                                       (s[p + 2] & 0x3F));
            p += 3;
        } else {
            // Stray continuation bytes and 4-byte leads have no UTF-16 unit here.
            p += 1;
        }
    }
    dst[units] = 0;
    return units;
}

int CHAR_ENCODING_UnicodeToUTF8(char* dst, const unsigned short* src, int units)
{
    int bytes = 0;
    for (int i = 0; i < units && src[i] != 0; ++i)
        bytes += put_utf8(dst + bytes, src[i]);
    dst[bytes] = 0;
    return bytes;
}

int CHAR_ENCODING_UnicodeToUTF8WithoutCR(char* dst, const unsigned short* src, int units)
{
    dst[0] = 0;
    if (units < 1)
        return 0;
    const int limit = units >= kUtf8SourceLimit ? kUnicodeScanLimit : units;
    int bytes = 0;
    bool ended = false;
    for (int i = 0; i < limit; ++i) {
        if (src[i] == 0) {
            ended = true;
            break;
        }
        if (src[i] != 0x000D)
            bytes += put_utf8(dst + bytes, src[i]);
    }
    dst[bytes] = 0;
    return ended ? bytes + 1 : bytes;
}

int CHAR_ENCODING_GetUnicodeLength(const unsigned short* text)
{
    if (text == nullptr)
        return 0;
    for (int i = 0; i < kUnicodeScanLimit; ++i)
        if (text[i] == 0)
            return i;
    return kUnicodeScanLimit;
}

int Unicode_IsNonArabic(const unsigned short* text, int offset)
{
    if (text == nullptr || offset < 0)
        return 0;
    return is_word_unit(text[offset / 2]) ? 1 : 0;
}

void vUniCodeArabicReverse(unsigned short* text, int n)
{
    if (text == nullptr || n <= 0 || n > kReorderLimit)
        return;
    const int units = n / 2;

    // R: the text in reverse order with a zero unit behind it.
    unsigned short r[kReorderUnits + 1];
    for (int i = 0; i < units; ++i)
        r[i] = text[units - 1 - i];
    r[units] = 0;
    unsigned short out[kReorderUnits] = {};

    // A file-name extension of 3 or 4 letters or digits stays in reading order
    // at the start.
    int k = 0;
    for (int len : {3, 4}) {
        bool ext = true;
        for (int i = 0; i < len && ext; ++i)
            ext = is_word_unit(r[i]);
        if (ext && r[len] == '.') {
            for (int i = 0; i < len; ++i)
                out[i] = r[len - 1 - i];
            k = len;
            break;
        }
    }

    bool has_rtl = false;
    for (int i = 0; i < units; ++i)
        has_rtl = has_rtl || is_rtl_unit(text[i]);

    if (!has_rtl) {
        if (k == 0)
            return;
        out[k] = '.';
        for (int i = 0; i < units - k - 1; ++i)
            out[k + 1 + i] = text[i];
    } else {
        int i = k;
        while (i < units && r[i] != 0) {
            unsigned short u = r[i];
            if (is_word_unit(u)) {
                // A run of left-to-right text up to the next right-to-left unit,
                // ending at its last letter or digit, keeps its reading order.
                int end = i;
                for (int j = i; j < units && r[j] != 0 && !is_rtl_unit(r[j]); ++j)
                    if (is_word_unit(r[j]))
                        end = j;
                for (int j = i; j <= end; ++j)
                    out[j] = r[end - (j - i)];
                i = end + 1;
                continue;
            }
            out[i] = (u >> 8) == 0 ? mirrored(u) : u;
            ++i;
        }
    }
    std::memcpy(text, out, static_cast<size_t>(units) * sizeof(unsigned short));
}
