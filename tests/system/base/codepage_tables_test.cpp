// The generated code-page tables and the UTF-8 conversions against glibc's
// iconv program: one iconv run per table over every code it converts.
#include "system/base/char_encoding.h"

#include "tests/support/codepage_tables.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <cstdlib>
#include <iconv.h>
#include <ostream>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One run of the parameterised suite. The test reads file straight from the root and also loads a
// table through language, so both must name the same table. iconv_name goes to iconv_open and to
// the iconv program's -f, so glibc must know it by that spelling.
struct TableCase {
    const char* file;
    const char* iconv_name;
    int language;  // a display language that loads the table
};

const TableCase kTableCases[] = {
    {"ISO8859.tbl", "ISO-8859-1", 0}, {"CP949.tbl", "CP949", 1},   {"CP1250.tbl", "CP1250", 2},
    {"CP1252.tbl", "CP1252", 3},      {"CP932.tbl", "CP932", 8},   {"CP1251.tbl", "CP1251", 10},
    {"CP936.tbl", "CP936", 11},       {"CP950.tbl", "CP950", 12},  {"CP874.tbl", "CP874", 15},
    {"CP1255.tbl", "CP1255", 16},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in TableCase's namespace.
// Without it a failing case would print as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.file; }

// Joins each pair of bytes low byte first, whatever the host's byte order: 3F 00 becomes 0x003F.
// An odd last byte would be dropped, so the caller checks the size before it calls.
std::vector<unsigned short> table_entries(const std::string& bytes)
{
    std::vector<unsigned short> entries(bytes.size() / 2);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return entries;
}

// Only text ended by a newline becomes a line: "a\nb\n" gives two, and a tail without a newline is
// dropped. An empty line is kept, so the result still matches the input code by code.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

// Which codes glibc converts to one BMP character, asked of iconv(3) code by code.
class IconvCodes {
public:
    // The byte order is part of the target name, so iconv writes no byte-order mark and one BMP
    // character comes out as exactly two bytes.
    explicit IconvCodes(const char* from) : cd_(iconv_open("UTF-16LE", from)) {}
    ~IconvCodes()
    {
        // A failed iconv_open returns -1, which is no descriptor and must not be closed.
        if (ok())
            iconv_close(cd_);
    }
    // A copy would share the descriptor and close it a second time.
    IconvCodes(const IconvCodes&) = delete;
    IconvCodes& operator=(const IconvCodes&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    bool converts(const std::string& code, unsigned short* unit)
    {
        // Puts the descriptor back in its initial state, so that a code refused in the last call
        // leaves nothing behind for this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string in = code;
        char* inp = in.data();
        size_t inleft = in.size();
        char out[16];
        char* outp = out;
        size_t outleft = sizeof out;
        // iconv answers -1 both for an invalid code and for one that stops halfway, such as a lone
        // lead byte. The pointers and counts move as it works, which is why the input is a local
        // copy.
        if (iconv(cd_, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || inleft != 0)
            return false;
        // Null input with a real output buffer flushes what the converter still holds. For CP1255
        // glibc keeps back a letter that a following mark could join; without the flush such a
        // letter would have written nothing and would count as not converted.
        if (iconv(cd_, nullptr, nullptr, &outp, &outleft) == static_cast<size_t>(-1))
            return false;
        if (sizeof out - outleft != 2)  // one unit; a surrogate pair would be 4
            return false;
        *unit = static_cast<unsigned short>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
        return true;
    }

private:
    iconv_t cd_;
};

// Converts with whichever table was loaded last, so CHAR_ENCODING_SetCodePage must have succeeded
// first. The codes passed are one or two bytes long, and a BMP character takes at most three bytes
// of UTF-8, so 16 bytes are enough.
std::string ours(const std::string& code)
{
    char out[16];
    int n = CHAR_ENCODING_LocalToUTF8(out, code.data(), static_cast<int>(code.size()));
    return std::string(out, n);
}

}  // namespace

class CodePageTableVsIconv : public DeviceRootTest, public testing::WithParamInterface<TableCase> {};

TEST_P(CodePageTableVsIconv, LocalToUtf8MatchesIconvForEveryCode)
{
    const TableCase& c = GetParam();
    ASSERT_TRUE(install_codepage_tables(root));
    const std::string bytes = root.read(std::string("/nand1/Codepage/") + c.file);
    // 65536 bytes are 32768 entries, so the highest index is 0x7FFF, which is where the code FF FF
    // lands. The lookups below rely on this size.
    ASSERT_EQ(bytes.size(), 65536u);
    const std::vector<unsigned short> table = table_entries(bytes);
    ASSERT_EQ(CHAR_ENCODING_SetCodePage(c.language), 0);
    // Code zero is checked here by itself, as both loops below start at 1.
    EXPECT_EQ(table[0], 0);

    // Every single byte, and every lead byte with every trail byte.
    std::vector<std::string> codes;
    for (int b = 1; b < 256; ++b) {
        codes.push_back(std::string(1, static_cast<char>(b)));
        // 0xFFFF in a single byte's entry marks it as a lead byte. The byte alone stays in the
        // list, and its 255 pairs are added after it, the unassigned ones included, so that the
        // gaps in the table are compared too.
        if (table[b] != 0xFFFF)
            continue;
        EXPECT_GE(b, 0x81) << "only bytes of 0x81 and above may lead";
        for (int t = 1; t < 256; ++t)
            codes.push_back(std::string{static_cast<char>(b), static_cast<char>(t)});
    }
    // The codes iconv converts go to the iconv program, one per line (newline
    // is no part of a code in these code pages); every other code must read '?'.
    IconvCodes iconv_codes(c.iconv_name);
    ASSERT_TRUE(iconv_codes.ok());
    std::vector<std::string> valid;
    std::string input;
    for (const std::string& code : codes) {
        const unsigned char lead = static_cast<unsigned char>(code[0]);
        // A single byte is its own index. A pair drops its top bit, which a lead of 0x81 or above
        // has set: 81 41 is 0x8141 and reads entry 0x0141.
        const int index = code.size() == 1 ? lead : ((lead << 8) | static_cast<unsigned char>(code[1])) ^ 0x8000;
        unsigned short unit = 0;
        if (!iconv_codes.converts(code, &unit)) {
            // A lone lead byte is an incomplete code; anything else iconv refuses reads '?'.
            if (code.size() == 2 || table[lead] != 0xFFFF) {
                EXPECT_EQ(table[index], 0x003F) << c.file << " code index " << index;
            }
        } else if (code.find('\n') != std::string::npos) {
            // A newline inside a code would split its output line in two and shift each line after
            // it, so these codes are compared with the unit from iconv(3) instead.
            EXPECT_EQ(table[index], unit) << c.file << " code index " << index;
        } else {
            // valid and input grow together, so line i of the program's output belongs to
            // valid[i].
            valid.push_back(code);
            input += code + "\n";
        }
    }
    ToolResult r = run_tool({"iconv", "-f", c.iconv_name, "-t", "UTF-8"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split_lines(r.out);
    // Has to stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(lines.size(), valid.size());
    for (size_t i = 0; i < valid.size(); ++i)
        EXPECT_EQ(ours(valid[i]), lines[i]) << c.file << " code " << testing::PrintToString(valid[i]);
}

INSTANTIATE_TEST_SUITE_P(Tables, CodePageTableVsIconv, testing::ValuesIn(kTableCases),
                         [](const testing::TestParamInfo<TableCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in this name,
                             // so the part from the dot on is cut: "CP949.tbl" becomes "CP949".
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

TEST(Utf8AgreesWithIconv, BmpTextBothWays)
{
    // Every BMP code point but the zero unit and the surrogates, which iconv refuses alone.
    std::vector<unsigned short> text;
    for (unsigned cp = 1; cp <= 0xFFFF; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF)
            text.push_back(static_cast<unsigned short>(cp));
    std::string utf16le;
    for (unsigned short unit : text) {
        utf16le.push_back(static_cast<char>(unit & 0xFF));
        utf16le.push_back(static_cast<char>(unit >> 8));
    }
    ToolResult to8 = run_tool({"iconv", "-f", "UTF-16LE", "-t", "UTF-8"}, utf16le);
    ASSERT_EQ(to8.status, 0) << to8.err;

    // The terminator is added after the iconv run, so the program never sees it. It is counted in
    // the length passed in, but must not be in the count returned, or the comparison would fail.
    text.push_back(0);
    // A BMP unit takes at most three bytes of UTF-8, so this holds the worst case and one byte
    // more.
    std::vector<char> utf8(3 * text.size() + 1);
    int bytes = CHAR_ENCODING_UnicodeToUTF8(utf8.data(), text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(utf8.data(), bytes), to8.out);

    // Back, in pieces that end on a character boundary (at most 10240 bytes per call).
    ToolResult to16 = run_tool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE"}, to8.out);
    ASSERT_EQ(to16.status, 0) << to16.err;
    std::string back;
    const std::string& src = to8.out;
    size_t pos = 0;
    while (pos < src.size()) {
        size_t end = std::min(src.size(), pos + 10240);
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the byte that
        // starts it. If a three-byte character starts at pos + 10239, the cut moves from pos +
        // 10240 to pos + 10239 and the next piece takes the whole character.
        while (end < src.size() && (static_cast<unsigned char>(src[end]) & 0xC0) == 0x80)
            --end;
        // No UTF-8 byte gives more than one unit, so the piece's byte count plus one is room
        // enough.
        std::vector<unsigned short> units(end - pos + 1);
        int n = CHAR_ENCODING_UTF8ToUnicode(units.data(), src.data() + pos, static_cast<int>(end - pos));
        for (int i = 0; i < n; ++i) {
            back.push_back(static_cast<char>(units[i] & 0xFF));
            back.push_back(static_cast<char>(units[i] >> 8));
        }
        pos = end;
    }
    EXPECT_EQ(back, to16.out);
}

TEST_F(DeviceRootTest, DeviceRootScriptInstallsTheTenTables)
{
    const std::string dir = root.dir() + "/made";
    ::setenv("KQ_CODEPAGE_TOOL", built_program("tools/kq_codepage_tables").c_str(), 1);
    ToolResult r = run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", dir});
    ::unsetenv("KQ_CODEPAGE_TOOL");
    // The variable is unset before this check, so a failure that ends the test here can't leave it
    // set for later tests.
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : codepage_table_names()) {
        std::string made = read_file(dir + "/nand1/Codepage/" + name);
        EXPECT_EQ(made.size(), 65536u) << name;
        // Equal contents alone would also pass for two files that are both empty, which is why the
        // size is checked first.
        EXPECT_EQ(made, read_file(cached_codepage_table(name))) << name;
    }
}
