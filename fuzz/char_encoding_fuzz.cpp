// The code-page conversions over a damaged table. The input is
//   byte 0: the display language; bytes 1-2: the text length L (little-endian);
//   then L bytes of text; the rest is the language's table file, as found on
//   "/nand1/Codepage" (short, long or damaged).
// The text goes through every conversion into buffers of exactly the size the
// callers give them, so that a write past the documented bound is caught.
#include "fuzz/fuzz_support.h"
#include "system/base/char_encoding.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/files.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Table {
    int language;
    const char* file;
};
// The table file of each display language (every other value reads CP1252).
constexpr Table kTables[] = {
    {0, "ISO8859.tbl"}, {1, "CP949.tbl"},  {2, "CP1250.tbl"},  {8, "CP932.tbl"},  {10, "CP1251.tbl"},
    {11, "CP936.tbl"},  {12, "CP950.tbl"}, {15, "CP874.tbl"},  {16, "CP1255.tbl"}, {3, "CP1252.tbl"},
};

std::string table_path(int language)
{
    for (const Table& t : kTables)
        if (t.language == language)
            return std::string("/nand1/Codepage/") + t.file;
    return "/nand1/Codepage/CP1252.tbl";
}

// From 10240 units on, the conversion reads up to 15360 whatever the count:
// its callers hand it buffers of that size.
void without_cr(const unsigned short* src, int units)
{
    size_t room = static_cast<size_t>(units >= 10240 ? 15360 : units) + 1;
    if (room < static_cast<size_t>(units) + 1)
        room = static_cast<size_t>(units) + 1;
    std::vector<unsigned short> copy(room, 0);
    std::memcpy(copy.data(), src, static_cast<size_t>(units) * 2);
    std::vector<char> out(3 * room + 1);
    CHAR_ENCODING_UnicodeToUTF8WithoutCR(out.data(), copy.data(), units);
}

void convert(const char* text, int n)
{
    // Local text: 2 bytes per source byte plus 2 for UTF-16LE, 3 bytes per unit plus 1 for UTF-8.
    std::vector<unsigned short> units(static_cast<size_t>(n) + 1);
    int count = CHAR_ENCODING_LocalToUniCode(units.data(), text, n);
    std::vector<char> utf8(3 * static_cast<size_t>(n) + 1);
    CHAR_ENCODING_LocalToUTF8(utf8.data(), text, n);

    std::vector<char> back(3 * static_cast<size_t>(count) + 1);
    CHAR_ENCODING_UnicodeToUTF8(back.data(), units.data(), count);
    without_cr(units.data(), count);
    CHAR_ENCODING_GetUnicodeLength(units.data());

    int limit = n < 10240 ? n : 10240;
    std::vector<unsigned short> from_utf8(static_cast<size_t>(limit) + 1);
    CHAR_ENCODING_UTF8ToUnicode(from_utf8.data(), text, n);

    // The text's bytes as UTF-16LE units, as tag frames carry them.
    int raw_units = n / 2;
    std::vector<unsigned short> raw(static_cast<size_t>(raw_units) + 1, 0);
    std::memcpy(raw.data(), text, static_cast<size_t>(raw_units) * 2);
    std::vector<char> raw_utf8(3 * static_cast<size_t>(raw_units) + 1);
    CHAR_ENCODING_UnicodeToUTF8(raw_utf8.data(), raw.data(), raw_units);
    without_cr(raw.data(), raw_units);

    // Right-to-left reordering: at most 512 bytes without zero units.
    int rtl = 0;
    while (rtl < count && rtl < 256 && units[static_cast<size_t>(rtl)] != 0)
        ++rtl;
    for (int offset = 0; offset < 2 * rtl; offset += 2)
        Unicode_IsNonArabic(units.data(), offset);
    vUniCodeArabicReverse(units.data(), 2 * rtl);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size < 3)
        return;
    int language = static_cast<int8_t>(data[0]);
    size_t n = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
    if (n > size - 3)
        n = size - 3;
    std::string text(reinterpret_cast<const char*>(data + 3), n);
    const std::string path = table_path(language);

    // A short table overwrites only its own length: start each input from an
    // all-zero table so that no earlier input shows through.
    fuzz_write(path.c_str(), std::string(65536, '\0'));
    CHAR_ENCODING_SetCodePage(language);
    fuzz_write(path.c_str(), data + 3 + n, size - 3 - n);
    CHAR_ENCODING_SetCodePage(language);
    convert(text.c_str(), static_cast<int>(n));
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // Each table as the host tool makes it from glibc's iconv, with a text of
    // ASCII, two-byte codes and right-to-left letters.
    std::string text = "Track 01 (live) [remix] ";
    for (int lead = 0x81; lead < 0x100; lead += 7) {
        text.push_back(static_cast<char>(lead));
        text.push_back(static_cast<char>(0x40 + lead % 0x80));
    }
    text += "\xe0\xe1\xe2 abc \xf9\xfa\r\n";
    std::vector<FuzzSeed> seeds;
    for (const Table& t : kTables) {
        std::string table = cached_codepage_table(t.file);
        if (table.empty()) {
            seeds.push_back({t.file, ""});
            continue;
        }
        std::string seed;
        seed.push_back(static_cast<char>(t.language));
        seed.push_back(static_cast<char>(text.size() & 0xFF));
        seed.push_back(static_cast<char>(text.size() >> 8));
        seeds.push_back({t.file, seed + text + read_file(table)});
    }
    return seeds;
}
