// The image checks: the verdicts of the validators on the checked-in Chinese
// image and on mutants with one field pushed across its bound, each compared
// with the Python dumper's own verdict; the modes by language; the alphabets.
#include "ft/ft_container.h"
#include "tests/ft/ft_images.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

namespace {

// The arguments each of the four image readers checks with.
struct Caller {
    const char* name;
    uint32_t language;
    // In this test 1 goes with the main dictionaries and 2 with the user ones; only rows of kind 1
    // are also put through ft_valid_ldb.
    uint32_t kind;
    // The lowest version accepted, kept in parts because the dumper takes it dotted while the
    // validators take the single value from min_version().
    uint32_t min_major, min_minor, min_patch;
    // A block of exactly this size passes: 8192 bytes do for the Chinese user dictionary, 8191 do
    // not. With 0 a lower bound still holds, since a main image of 96 bytes is refused and one of
    // 97 is not.
    uint32_t min_size;
    uint32_t min_version() const { return ft_version_value(min_major, min_minor, min_patch); }
};
const Caller kChineseLdb{"Chinese main", 135, 1, 2, 8, 0, 0};
const Caller kAlphaLdb{"alphabetic main", 7, 1, 2, 8, 2, 0};
const Caller kChineseUdb{"Chinese user", 135, 2, 2, 4, 0, 8192};
const Caller kAlphaUdb{"alphabetic user", 7, 2, 0, 0, 0, 4096};

// The four answers are kept apart so that a row can show which check refused the image. They are
// not independent: the header check is also given the lowest version, so a wrong version clears
// both version and header.
struct Verdict {
    bool block, header, version, tables;
    bool operator==(const Verdict& o) const
    {
        return block == o.block && header == o.header && version == o.version && tables == o.tables;
    }
};

// Lets gtest print both verdicts in words when EXPECT_EQ fails.
std::ostream& operator<<(std::ostream& os, const Verdict& v)
{
    return os << "block " << v.block << " header " << v.header << " version " << v.version << " tables " << v.tables;
}

// The block check where the block lies; the others, which read the records
// in place, on an aligned copy.
Verdict validators(const std::string& bytes, size_t shift, const Caller& c)
{
    // The shift reaches the block verdict alone. The row with shift 2 therefore expects N for the
    // block and Y for the other three, which look at the second copy.
    ImageBlock lent(bytes, shift);
    kb_db_info info = lent.info();
    ImageBlock block(bytes);
    const auto* header = static_cast<const ft_data_header*>(block.data());
    Verdict v{};
    v.block = ft_valid_db_info(&info, c.min_size);
    v.version = ft_ver_check(header, c.min_version());
    // The bound is the size of the block, not the size the header claims. For the 104-byte image a
    // claimed 100 passes and 105 fails.
    v.header = ft_valid_data_header(header, block.size(), c.language, c.kind, c.min_version());
    v.tables = true;
    // Stops at the first table refused, so later entries are not looked at. A count of 0 leaves
    // the verdict true; the header check is the one that refuses an image without tables. Table
    // data is measured against the block too, so a header size of 100 does not spoil data ending
    // at 104.
    for (uint32_t i = 0; i < header->table_count && v.tables; ++i)
        v.tables = ft_valid_table_header(ft_table_at(header, i), block.data(), block.size(), c.language);
    return v;
}

std::string dumper()
{
    return std::string(KQ_SOURCE_DIR) + "/tools/dict/ftd_dump.py";
}

// Finds the first place where the label stands, goes on to the next colon and wants " ok" right
// behind it. A label that is not printed counts as a refusal.
bool says_ok(const std::string& out, const std::string& what)
{
    size_t at = out.find(what);
    return at != std::string::npos && out.compare(out.find(':', at) + 1, 3, " ok") == 0;
}

class ImageCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/kq-ftd-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs the Python dumper on the same bytes with the same caller's limits and turns its printed
    // lines into a Verdict. The image file is overwritten on each call; the exit status goes back
    // through `status`.
    Verdict dumped(const std::string& bytes, size_t shift, const Caller& c, int* status)
    {
        std::string path = dir_ + "/image.bin";
        write_file(path, bytes);
        std::string version = std::to_string(c.min_major) + "." + std::to_string(c.min_minor) + "." +
                              std::to_string(c.min_patch);
        // A file has no address in memory, so the shift is passed as the address; the dumper needs
        // it to reach the same alignment verdict as ft_valid_db_info.
        ToolResult r = run_tool({"/usr/bin/python3", dumper(), "--language", std::to_string(c.language), "--kind",
                                 std::to_string(c.kind), "--min-version", version, "--min-size",
                                 std::to_string(c.min_size), "--address", std::to_string(shift), path});
        *status = r.status;
        // Without this a script that crashed would print no labels, and its four refusals could
        // pass for a real verdict on a broken image.
        EXPECT_TRUE(r.err.empty()) << r.err;
        return Verdict{says_ok(r.out, "block "), says_ok(r.out, "header check"), says_ok(r.out, "version check"),
                       says_ok(r.out, "table check")};
    }

    std::string dir_;
};

// A main dictionary of 104 bytes: the header, one table header and 8 bytes of
// alphabet ("abc" and its terminator) from offset 96.
std::string main_image(uint32_t language = 135)
{
    // Each image carries exactly the lowest version its main caller accepts, 2.8.0 or 2.8.2, so
    // the unchanged image already sits on that bound.
    return language == 135 ? small_ldb(135, 1, 2, 8, 0) : small_ldb(language, 6, 2, 8, 2);
}

// A user dictionary that fills exactly `size` bytes with one table.
std::string user_image(uint32_t language, uint32_t size, uint32_t minor)
{
    FtdImage image;
    image.language = language;
    image.kind = 2;
    image.ver_minor = minor;
    FtdTable words;
    words.type = language == 135 ? 0x1010 : 0x2003;
    // The table data takes what the headers leave: 8192 - 96 = 8096 bytes. The subtraction is
    // unsigned, so `size` must not be smaller than the two headers together.
    words.data.assign(size - FTD_HEADER_BYTES - FTD_TABLE_HEADER_BYTES, '\0');
    image.tables.push_back(words);
    return ftd_write(image);
}

// Takes the image by value and returns the changed copy, so one base image serves many rows and
// edits can be nested.
std::string with(std::string bytes, uint32_t at, uint32_t value)
{
    ftd_put_u32(bytes, at, value);
    return bytes;
}

// Changes the first table header only, which is enough for the one-table images used here.
std::string table_field(std::string bytes, FtdTableField field, uint32_t value)
{
    return with(std::move(bytes), ftd_table_field_at(0, field), value);
}

// The three parts are consecutive 32-bit words.
std::string version(std::string bytes, uint32_t major, uint32_t minor, uint32_t patch)
{
    ftd_put_u32(bytes, FTD_VERSION_AT, major);
    ftd_put_u32(bytes, FTD_VERSION_AT + 4, minor);
    ftd_put_u32(bytes, FTD_VERSION_AT + 8, patch);
    return bytes;
}

TEST_F(ImageCheckTest, ValidatorsAndDumperGiveTheSameVerdicts)
{
    constexpr bool Y = true, N = false;
    const std::string main135 = main_image();
    const std::string main7 = main_image(7);
    // Most rows move one field just across a bound, often beside a row that stays on it. Some fail
    // in several ways: the Chinese image given to the alphabetic caller has 2.8.0 where 2.8.2 is
    // needed, and its table mode 1 is not one of language 7.
    struct Row {
        const char* what;
        std::string bytes;
        const Caller& caller;
        Verdict expected;
        size_t shift;
    } rows[] = {
        {"the checked-in image", chinese_ldb_file(), kChineseLdb, {Y, Y, Y, Y}, 0},
        {"a block of 96 bytes", main135.substr(0, 96), kChineseLdb, {N, N, Y, N}, 0},
        {"a block of 97 bytes", main135.substr(0, 97), kChineseLdb, {Y, N, Y, N}, 0},
        {"a header size below the block", with(main135, FTD_SIZE_AT, 100), kChineseLdb, {Y, Y, Y, Y}, 0},
        {"a header size past the block", with(main135, FTD_SIZE_AT, 105), kChineseLdb, {Y, N, Y, Y}, 0},
        {"a user block of 8191 bytes", user_image(135, 8192, 4).substr(0, 8191), kChineseUdb, {N, N, Y, N}, 0},
        {"a user block of 8192 bytes", user_image(135, 8192, 4), kChineseUdb, {Y, Y, Y, Y}, 0},
        {"an alphabetic user block of 4095 bytes", user_image(7, 4096, 0).substr(0, 4095), kAlphaUdb, {N, N, Y, N}, 0},
        {"an alphabetic user block of 4096 bytes", user_image(7, 4096, 0), kAlphaUdb, {Y, Y, Y, Y}, 0},
        {"a block 2 bytes past a 4-byte boundary", main135, kChineseLdb, {N, Y, Y, Y}, 2},
        {"version 2.12.2", version(main135, 2, 12, 2), kChineseLdb, {Y, Y, Y, Y}, 0},
        {"version 2.12.3", version(main135, 2, 12, 3), kChineseLdb, {Y, N, N, Y}, 0},
        {"version 2.7.255", version(main135, 2, 7, 255), kChineseLdb, {Y, N, N, Y}, 0},
        {"version 2.8.1, alphabetic", version(main7, 2, 8, 1), kAlphaLdb, {Y, N, N, Y}, 0},
        {"version 2.8.2, alphabetic", main7, kAlphaLdb, {Y, Y, Y, Y}, 0},
        {"magic \"FTX\"", with(main135, 0, 0x00585446), kChineseLdb, {Y, N, Y, Y}, 0},
        {"another language (and too old for it)", main135, kAlphaLdb, {Y, N, N, N}, 0},
        {"another kind (and too small for it)", main135, kChineseUdb, {N, N, Y, Y}, 0},
        {"no table", with(main135, FTD_TABLE_COUNT_AT, 0), kChineseLdb, {Y, N, Y, Y}, 0},
        {"table headers past the block", with(main135, FTD_TABLE_COUNT_AT, 3), kChineseLdb, {Y, Y, Y, N}, 0},
        {"mode 0", table_field(main135, FTD_MODE, 0), kChineseLdb, {Y, Y, Y, Y}, 0},
        {"mode 0, alphabetic", table_field(main7, FTD_MODE, 0), kAlphaLdb, {Y, Y, Y, Y}, 0},
        {"mode 14", table_field(main135, FTD_MODE, 14), kChineseLdb, {Y, Y, Y, N}, 0},
        {"mode 14, alphabetic", table_field(main7, FTD_MODE, 14), kAlphaLdb, {Y, Y, Y, N}, 0},
        {"an alphabetic mode in a Chinese image", table_field(main135, FTD_MODE, 6), kChineseLdb, {Y, Y, Y, N}, 0},
        {"offset 0", table_field(main135, FTD_OFFSET, 0), kChineseLdb, {Y, Y, Y, N}, 0},
        {"length 0", table_field(main135, FTD_LENGTH, 0), kChineseLdb, {Y, Y, Y, N}, 0},
        {"an unaligned offset", table_field(main135, FTD_OFFSET, 98), kChineseLdb, {Y, Y, Y, N}, 0},
        {"an unaligned length", table_field(main135, FTD_LENGTH, 6), kChineseLdb, {Y, Y, Y, N}, 0},
        {"the data ending past the block", table_field(main135, FTD_LENGTH, 12), kChineseLdb, {Y, Y, Y, N}, 0},
        // 0xFFFFFFFC + 8 wraps to 4 in 32 bits, which a 32-bit sum would let pass.
        {"an offset that wraps", table_field(table_field(main135, FTD_OFFSET, 0xFFFFFFFC), FTD_LENGTH, 8), kChineseLdb,
         {Y, Y, Y, N}, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(validators(r.bytes, r.shift, r.caller), r.expected) << r.what;
        int status = 0;
        EXPECT_EQ(dumped(r.bytes, r.shift, r.caller, &status), r.expected) << r.what;
        // The version verdict is left out because a refused version already makes the header
        // verdict false.
        bool valid = r.expected.block && r.expected.header && r.expected.tables;
        EXPECT_EQ(status, valid ? 0 : 1) << r.what;
        // Shifted again, because ft_valid_ldb judges the whole image, including where the block
        // lies.
        ImageBlock block(r.bytes, r.shift);
        kb_db_info info = block.info();
        if (r.caller.kind == 1) {
            EXPECT_EQ(ft_valid_ldb(&info, r.caller.language, r.caller.min_version()), valid) << r.what;
        }
    }
}

TEST(ImageChecks, TablesMayServeTheirLanguagesModes)
{
    struct Row {
        uint32_t language;
        std::vector<uint32_t> modes;
    } rows[] = {
        {135, {0, 1, 2, 9, 10}}, {137, {0, 2, 3, 4, 11}}, {138, {0, 2, 4, 11, 12}},
        {0, {0, 6, 7, 13}},      {7, {0, 6, 7, 13}},      {53, {0, 6, 7, 13}},
    };
    for (const Row& r : rows)
        for (uint32_t mode = 0; mode <= 40; ++mode) {
            bool allowed = std::find(r.modes.begin(), r.modes.end(), mode) != r.modes.end();
            EXPECT_EQ(ft_valid_input_mode(r.language, mode), allowed) << r.language << " mode " << mode;
        }
    // Read as a signed number this is -1, which would slip under a signed upper bound.
    EXPECT_EQ(ft_valid_input_mode(135, 0xFFFFFFFF), 0);
}

TEST(ImageChecks, AnAlphabetIsItsCountLessOneUnitsEndingWithinItsLength)
{
    // "abc" with its terminator is 8 bytes; the 4 zero bytes behind it keep the read for a count
    // of 5 (10 bytes) inside the data.
    const std::string abc = ftd_utf16z(u"abc") + std::string(4, '\0');
    // 127 symbols and the terminator make 128 units, 256 bytes. One symbol more needs 258 bytes,
    // and the row's length of 260 has room for them, so it is the number of symbols that is
    // refused.
    std::u16string long_alphabet;
    for (char16_t c = 0x100; c < 0x100 + 127; ++c)
        long_alphabet.push_back(c);
    struct Row {
        const char* what;
        std::string data;
        // The count is in 16-bit units with the terminator included, the length in bytes: a count
        // of 4 needs 8 bytes, so a length of 6 fails.
        uint32_t count, length;
        int expected;
    } rows[] = {
        {"abc", abc, 4, 8, 1},
        {"a count one too large", abc, 5, 8, 0},
        {"a count one too small", abc, 3, 8, 0},
        {"no count", abc, 0, 8, 0},
        {"no terminator within the length", abc, 4, 6, 0},
        {"127 symbols", ftd_utf16z(long_alphabet), 128, 256, 1},
        {"128 symbols", ftd_utf16z(long_alphabet + u'x'), 129, 260, 0},
    };
    for (const Row& r : rows) {
        ImageBlock data(r.data);
        ft_table_header table{1, 1, 96, r.length, r.count, 0, 0};
        EXPECT_EQ(ft_valid_alphabet(&table, data.data()), r.expected) << r.what;
    }
}

TEST(ImageChecks, TheCheckedInChineseImageHoldsItsTablesInOrder)
{
    std::string file = chinese_ldb_file();
    ImageBlock block(file);
    const auto* header = static_cast<const ft_data_header*>(block.data());
    EXPECT_EQ(header->size, file.size());
    EXPECT_EQ(header->language, 135u);
    EXPECT_EQ(header->kind, 1u);
    EXPECT_EQ(ft_version_value(header->ver_major, header->ver_minor, header->ver_patch), ft_version_value(2, 8, 0));
    // The pinyin and wubi alphabets and keymaps keep their places among the character
    // tables; the phrase and link tables follow them.
    constexpr uint32_t kWords = 0;  // a count of one per character entry
    struct Row {
        uint32_t type, mode, count, aux;
        // Compared for tables of type 1 only. Their count is one above the number of symbols: 40
        // symbols give 41, and a to y, 25 symbols, give 26.
        std::u16string alphabet;
    } rows[] = {
        {1, 1, 41, 0, u"-.0123456789@_abcdefghijklmnopqrstuvwxyz"},
        {2, 1, 10, 0, u""},
        {0x1002, 1, 448, 0, u""},
        {0x1006, 1, kWords, 0, u""},
        {1, 9, 26, 0, u"abcdefghijklmnopqrstuvwxy"},
        {2, 9, 8, 0, u""},
        {0x1004, 0, kWords, 0, u""},
        {0x1001, 0, kWords, 0, u""},
        {0x1005, 0, 0, 1, u""},
        {0x1016, 1, 41, 0, u""},
        {0x1015, 1, kWords, 0, u""},
        {0x1002, 10, 448, 0, u""},
        {0x1018, 1, 41, 0, u""},
        {0x1017, 1, 3396, 0, u""},
        {0x100c, 0, 3397, 0, u""},
        {0x100d, 0, 48563, 0, u""},
        {0x100e, 0, 4097, 0, u""},
        {0x100f, 0, 20000, 0, u""},
    };
    // Must stop the test on a mismatch, since the loop below indexes the rows and the image's
    // tables together.
    ASSERT_EQ(header->table_count, std::size(rows));
    // The count of table 6 stands in wherever a row says kWords, so tables 3, 7 and 10 must agree
    // with it. Table 6 is then compared with itself, which leaves the lower bound below as its
    // only real check.
    uint32_t words = ft_table_at(header, 6)->count;
    EXPECT_GT(words, 17000u);
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        const ft_table_header* t = ft_table_at(header, i);
        EXPECT_EQ(t->type, rows[i].type) << i;
        EXPECT_EQ(t->mode, rows[i].mode) << i;
        // The count of this table is not checked. Its row holds 0, which equals kWords and would
        // be taken for the character count.
        if (t->type != 0x1005) {
            EXPECT_EQ(t->count, rows[i].count == kWords ? words : rows[i].count) << i;
        }
        EXPECT_EQ(t->aux, rows[i].aux) << i;
        const void* data = static_cast<const uint8_t*>(block.data()) + t->offset;
        if (t->type == 1) {
            // Has to come before the string is built, because that constructor reads on until it
            // meets a terminator.
            ASSERT_TRUE(ft_valid_alphabet(t, data));
            EXPECT_EQ(std::u16string(static_cast<const char16_t*>(data)), rows[i].alphabet);
        }
    }
}

}  // namespace
