// The Chinese instance: what the load makes of the checked-in image and of
// fixtures, the checks that refuse a damaged image (each agreeing with the
// dumper's), and the keymap operations.
#include "tests/ft/ftc/ftc_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// The path is built from the source directory set at compile time, so the tests find the tool
// whatever directory they are run from.
std::string dumper()
{
    return std::string(KQ_SOURCE_DIR) + "/tools/dict/ftd_dump.py";
}

// supported_modes holds one bit per mode number, so modes 1 and 10 together read 0x2 | 0x400 =
// 0x402.
constexpr uint32_t bit(int mode)
{
    return 1u << mode;
}

TEST(ChineseLoad, TheCheckedInImageServesPinyinAndTwoLetterCodes)
{
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    const ftc_task* t = e.task();
    EXPECT_EQ(t->supported_modes, bit(1) | bit(10));
    EXPECT_EQ(t->header.config, 0x87E1Fu);
    EXPECT_EQ(t->pinyin_keymap.loaded, 1);
    EXPECT_EQ(t->wubi_keymap.loaded, 1);
    EXPECT_EQ(t->classes_ok, 1u);
    // The bitwise AND is 1 only when both flags are 1, so one line checks the phrase tables and
    // the link tables.
    EXPECT_EQ(t->phrases_ok & t->links_ok, 1u);
    EXPECT_EQ(t->radicals_ok, 0u);
    // The two syllable tables must have equal counts while mode 1 is served; a mutant below sets
    // the second to 447 and is refused.
    EXPECT_EQ(ftc_table_count(t->pinyin_syllables), 448u);
    EXPECT_EQ(ftc_table_count(t->two_letter_syllables), 448u);
    // Every word index then stays below 0xFFFF, which the mutants rely on when they plant 0xFFF0
    // as an index past the characters.
    EXPECT_LT(ftc_word_count(t), 0xFFFFu);
}

// The image's bytes with one u32 of a table header or of its data changed.
struct Mutant {
    // Printed with a failed expectation, since one loop runs all the mutants.
    const char* what;
    // Works on the parsed tables, so ftd_write lays out the headers and offsets anew around a
    // table that was dropped, added or resized.
    std::function<void(FtdImage&)> change_image;  // before writing, or null
    // Works on the finished bytes, where a header field or data value can contradict the rest
    // without the writer having a say.
    std::function<void(std::string&, const FtdImage&)> change_bytes;  // after writing, or null
};

// Where a table's data begins once written.
uint32_t data_offset(const std::string& bytes, size_t table)
{
    // The offset exists only once the image is written, so it is read from the bytes; the table's
    // position in the image picks the header entry.
    return ftd_get_u32(bytes, ftd_table_field_at(static_cast<uint32_t>(table), FTD_OFFSET));
}

void put_u16(std::string& bytes, uint32_t at, uint16_t v)
{
    // Low byte first: 0xFFF0 is stored as F0 FF. The at() calls throw on a position outside the
    // image instead of writing past the string.
    bytes.at(at) = static_cast<char>(v & 0xFF);
    bytes.at(at + 1) = static_cast<char>(v >> 8);
}

using ByteChange = std::function<void(std::string&, const FtdImage&)>;

// A table's count set to a value.
ByteChange set_count(uint32_t type, uint32_t mode, uint32_t count)
{
    // Everything is captured by value because the change runs long after this function has
    // returned. The table is looked up only then, in the image that was actually written.
    return [=](std::string& bytes, const FtdImage& image) {
        ftd_put_u32(bytes, ftd_table_field_at(static_cast<uint32_t>(table_index(image, type, mode)), FTD_COUNT), count);
    };
}

// One unit of a table's data set to a value.
ByteChange data_u16(uint32_t type, uint32_t mode, uint32_t unit, uint16_t v)
{
    // The unit counts 16-bit values, so unit 39 of the pinyin alphabet lies 78 bytes into its
    // data.
    return [=](std::string& bytes, const FtdImage& image) {
        put_u16(bytes, data_offset(bytes, table_index(image, type, mode)) + 2 * unit, v);
    };
}

// One u32 of a table's data set to a value.
ByteChange data_u32(uint32_t type, uint32_t index, uint32_t v)
{
    // The index counts 32-bit values, so link bucket 4096 lies 16384 bytes into its data. The
    // table is found by type alone.
    return [=](std::string& bytes, const FtdImage& image) {
        ftd_put_u32(bytes, data_offset(bytes, table_index(image, type)) + 4 * index, v);
    };
}

// Every table and consistency check of the load, and each bound on a count or
// an index that the engine reads by. The dumper must refuse each as the load does.
std::vector<Mutant> mutants()
{
    // Removes the whole table before writing, so what the load meets is a well-formed image that
    // lacks one table, not a broken header.
    auto drop = [](uint32_t type, uint32_t mode) {
        return [=](FtdImage& image) { image.tables.erase(image.tables.begin() + table_index(image, type, mode)); };
    };
    return {
        {"no character table", drop(0x1004, ~0u), nullptr},
        {"no character index", drop(0x1005, ~0u), nullptr},
        {"a pinyin alphabet one unit short", nullptr, data_u16(1, 1, 39, 0)},
        {"a keymap of 129 keys", nullptr, set_count(2, 9, 129)},
        {"a syllable table of 1025 records", nullptr, set_count(0x1002, 10, 1025)},
        {"readings fewer than the characters", nullptr, set_count(0x1006, 1, 100)},
        {"letter groups without their starts", drop(0x1016, ~0u), nullptr},
        {"a two-letter table of another count", nullptr, set_count(0x1002, 10, 447)},
        // Counts beyond the table's length.
        {"characters past their table", nullptr,
         [](std::string& b, const FtdImage& image) {
             // The four counts rise together so that they still agree with one another; a lone
             // change, as in the readings entry above, would be refused for the disagreement and
             // never test the length.
             for (uint32_t type : {0x1004u, 0x1006u, 0x1001u, 0x1015u})
                 ftd_put_u32(b, ftd_table_field_at(static_cast<uint32_t>(table_index(image, type)), FTD_COUNT),
                             40000);
         }},
        {"an index count past its table", nullptr,
         [](std::string& b, const FtdImage& image) {
             ftd_put_u32(b, ftd_table_field_at(static_cast<uint32_t>(table_index(image, 0x1005)), FTD_COUNT),
                         41000);
         }},
        {"syllables past their table", nullptr,
         [](std::string& b, const FtdImage& image) {
             // Both syllable tables get the same 1000, which keeps them equal and under the 1025
             // refused above. What remains wrong is that they hold only 448 records.
             ftd_put_u32(b, ftd_table_field_at(static_cast<uint32_t>(table_index(image, 0x1002, 1)), FTD_COUNT), 1000);
             ftd_put_u32(b, ftd_table_field_at(static_cast<uint32_t>(table_index(image, 0x1002, 10)), FTD_COUNT), 1000);
         }},
        {"letter starts past their table", nullptr, set_count(0x1016, 1, 1000)},
        {"wubi codes shorter than the characters",
         [](FtdImage& image) {
             // Added before writing so that the writer gives the table a header entry and a place
             // of its own.
             FtdTable wubi;
             wubi.type = 0x1019;
             wubi.mode = 9;
             wubi.data.assign(400, '\0');
             image.tables.push_back(wubi);
         },
         nullptr},
        {"link buckets short of 4097",
         [](FtdImage& image) { image.tables[table_index(image, 0x100e)].data.resize(4 * 4096); }, nullptr},
        // Values used as indexes.
        {"an index entry past the characters", nullptr, data_u16(0x1005, ~0u, 0, 0xFFF0)},
        {"letter starts that fall back", nullptr, data_u16(0x1016, 1, 20, 1)},
        {"a letter group member past the characters", nullptr, data_u16(0x1015, 1, 5, 0xFFF0)},
        {"a reading's syllable past the table", nullptr, data_u16(0x1006, 1, 0, 0x3FF)},
        {"a syllable without its terminator", nullptr,
         [](std::string& b, const FtdImage& image) {
             // Unit 0 keeps its letter and units 1 to 7 become x, so the first record has no zero
             // unit left to end its letters.
             for (uint32_t unit = 1; unit < 8; ++unit)
                 put_u16(b, data_offset(b, table_index(image, 0x1002, 1)) + 2 * unit, 'x');
         }},
        {"a syllable length that is not its letters", nullptr,
         [](std::string& b, const FtdImage& image) {
             // The length byte follows the eight 16-bit letter units of a record, hence byte 16.
             // Only the length changes; the letters stay as they were.
             b.at(data_offset(b, table_index(image, 0x1002, 10)) + 16) = 5;
         }},
        {"an index reaching past U+FFFF", nullptr,
         [](std::string& b, const FtdImage& image) {
             // Only 0x1000 entries fit between 0xF000 and U+FFFF, so the unchanged count now runs
             // over the end.
             ftd_put_u32(b, ftd_table_field_at(static_cast<uint32_t>(table_index(image, 0x1005)), FTD_USED), 0xF000);
         }},
    };
}

// The phrase heads and items, which the walks and the binary search read by,
// and the link buckets.
std::vector<Mutant> phrase_and_link_mutants()
{
    // A phrase item's first unit carries its word count in the low four bits: 0x0010 gives 0 and
    // 0xFFF9 gives 9, both outside the accepted range. A head is six bytes, a 16-bit first index
    // followed by a 32-bit start, which explains the offsets used below.
    return {
        {"no phrase head but the sentinel's place", nullptr, set_count(0x100c, 0, 0)},
        {"a phrase item of no words", nullptr, data_u16(0x100d, 0, 0, 0x0010)},
        {"a phrase item of nine words", nullptr, data_u16(0x100d, 0, 0, 0xFFF9)},
        {"a phrase word past the characters", nullptr, data_u16(0x100d, 0, 1, 0xFFF0)},
        {"a head's first index past the characters", nullptr, data_u16(0x100c, 0, 0, 0xFFF0)},
        {"heads out of order", nullptr,
         [](std::string& b, const FtdImage& image) {
             // Copies the first head's index over the second's. Equal neighbours are refused too,
             // so the indexes must rise strictly.
             uint32_t at = data_offset(b, table_index(image, 0x100c));
             b.replace(at + 6, 2, b.substr(at, 2));
         }},
        {"an item crossing its head's end", nullptr,
         [](std::string& b, const FtdImage& image) {
             // Byte 6 begins the second head and its start lies 2 further on. Lowering that start
             // by one ends the first head's range inside its last item.
             uint32_t at = data_offset(b, table_index(image, 0x100c)) + 6 + 2;
             ftd_put_u32(b, at, ftd_get_u32(b, at) - 1);
         }},
        {"a head starting before the previous one", nullptr,
         [](std::string& b, const FtdImage& image) {
             // Byte 12 begins the third head; a start of 0 puts it behind the second.
             ftd_put_u32(b, data_offset(b, table_index(image, 0x100c)) + 12 + 2, 0);
         }},
        {"the heads' end past the phrase table", nullptr,
         [](std::string& b, const FtdImage& image) {
             // The last head is the sentinel, whose start marks where the phrases end. Its
             // position comes from the count in the written header, since the count includes it.
             size_t heads = table_index(image, 0x100c);
             uint32_t count = ftd_get_u32(b, ftd_table_field_at(static_cast<uint32_t>(heads), FTD_COUNT));
             ftd_put_u32(b, data_offset(b, heads) + 6 * (count - 1) + 2, 0x7FFFFFF);
         }},
        {"a letter phrase entry past the heads", nullptr, data_u16(0x1017, 1, 0, 0xFFF0)},
        {"letter phrase starts that fall back", nullptr, data_u16(0x1018, 1, 20, 1)},
        {"letter phrase starts ending short of the entries", nullptr, data_u16(0x1018, 1, 40, 1)},
        // The link buckets, which the bisection of a link key reads by.
        {"a link bucket falling back", nullptr, data_u32(0x100e, 4096, 0)},
        {"a link bucket inside a record", nullptr, data_u32(0x100e, 0, 1)},
        {"a link bucket past the records", nullptr, data_u32(0x100e, 4096, 60003)},
    };
}

// Each mutant of the checked-in image is refused by the load and by the dumper.
void expect_refused(const std::vector<Mutant>& list)
{
    // The checked-in image as writer tables, so that a mutant can drop or add one.
    FtdImage base = ftd_read(chinese_ldb_file());
    // Writing the parsed tables back must reproduce the image byte for byte; otherwise a refusal
    // below could come from the rewriting and not from the mutant's change. A failed ASSERT leaves
    // only this helper, and the calling test goes on.
    std::string rebuilt = ftd_write(base);
    ASSERT_EQ(rebuilt, chinese_ldb_file()) << "the rebuilt tables are the image";
    // The process id keeps test processes running at the same time from overwriting each other's
    // mutant file.
    std::string dir = "/tmp/kq-ftc-mutants-" + std::to_string(getpid());
    ASSERT_EQ(run_tool({"mkdir", "-p", dir}).status, 0);
    for (const Mutant& m : list) {
        // A fresh copy for each mutant, so that changes never add up and each refusal belongs to
        // one change.
        FtdImage image = base;
        if (m.change_image)
            m.change_image(image);
        // The order matters: byte changes need the offsets that this write settles, and they look
        // tables up in the same changed image.
        std::string bytes = ftd_write(image);
        if (m.change_bytes)
            m.change_bytes(bytes, image);
        Engine e(bytes);
        EXPECT_EQ(e.code(), KB_ERR_BAD_LDB) << m.what;
        std::string path = dir + "/mutant.bin";
        write_file(path, bytes);
        ToolResult r = run_tool({"/usr/bin/python3", dumper(), "--chinese", path});
        // Exactly 1 is asked for, because Python exits with 2 when it cannot open the script, and
        // a missing tool must not pass for a refusal.
        EXPECT_EQ(r.status, 1) << m.what << "\n" << r.out;
    }
    run_tool({"rm", "-rf", dir});
}

TEST(ChineseLoad, EveryDamagedTableIsRefusedByTheLoadAndTheDumper)
{
    expect_refused(mutants());
    // The unchanged image has to pass the dumper with status 0; without this, a dumper that
    // refused everything would satisfy the loop over the mutants.
    std::string dir = "/tmp/kq-ftc-image-" + std::to_string(getpid());
    ASSERT_EQ(run_tool({"mkdir", "-p", dir}).status, 0);
    write_file(dir + "/image.bin", chinese_ldb_file());
    ToolResult r = run_tool({"/usr/bin/python3", dumper(), "--chinese", dir + "/image.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("chinese load: ok modes 1,10 config 0x87e1f"), std::string::npos) << r.out;
    run_tool({"rm", "-rf", dir});
}

TEST(ChineseLoad, EveryDamagedPhraseOrLinkTableIsRefusedByTheLoadAndTheDumper)
{
    // That the dumper accepts the unchanged image is settled by the test above and not repeated
    // here.
    expect_refused(phrase_and_link_mutants());
}

// Four characters with one reading each, every reading present in the syllable list. The radicals
// test below sizes its positions table to these four.
FixtureTables zhong_tables()
{
    FixtureTables s;
    s.syllables = {"a", "guo", "zhong", "zi"};
    s.chars = {{u'中', {"zhong"}}, {u'国', {"guo"}}, {u'子', {"zi"}}, {u'阿', {"a"}}};
    return s;
}

TEST(ChineseLoad, TablesAreTakenByTypeAndModeAndCheckedWhereTheyServe)
{
    struct Row {
        const char* what;
        std::function<void(FtdImage&)> change;
        int code;
        uint32_t modes;
    } rows[] = {
        {"the fixture", [](FtdImage&) {}, KB_OK, bit(1)},
        {"an alphabet of mode 10 is not read",
         [](FtdImage& i) {
             // The count of 7 contradicts the two letters on purpose: the load succeeding all the
             // same shows that this table is passed over.
             FtdTable t = ftd_alphabet_table(10, u"ab");
             t.count = 7;
             i.tables.push_back(t);
         },
         KB_OK, bit(1)},
        {"a two-letter table of the same count adds mode 10",
         [](FtdImage& i) {
             // Taken as a copy, since push_back may move the tables. The copy also keeps the count
             // equal to that of mode 1, which is what lets mode 10 be served.
             FtdTable t = i.tables[table_index(i, 0x1002, 1)];
             t.mode = 10;
             i.tables.push_back(t);
         },
         KB_OK, bit(1) | bit(10)},
        {"a later table of a kind replaces the earlier",
         [](FtdImage& i) {
             FtdTable t = i.tables[table_index(i, 1, 1)];
             // Put in front, so the fixture's own alphabet is the later of the two and wins; mode
             // 1 would not be expected with only xyz.
             i.tables.insert(i.tables.begin(), ftd_alphabet_table(1, u"xyz"));
             (void)t;
         },
         KB_OK, bit(1)},
        {"without mode 1 a two-letter table of another count is kept and mode 10 stays off",
         [](FtdImage& i) {
             // Removes the mode 1 keymap, which alone takes mode 1 out of service while its other
             // tables stay.
             i.tables.erase(i.tables.begin() + table_index(i, 2, 1));
             FtdTable t = i.tables[table_index(i, 0x1002, 1)];
             t.mode = 10;
             // One record against the four syllables of mode 1: a mismatch that is refused when
             // mode 1 is served, but here only leaves mode 10 off.
             t.count = 1;
             i.tables.push_back(t);
         },
         KB_OK, 0},
    };
    for (const Row& r : rows) {
        FtdImage image = fixture_image(zhong_tables());
        r.change(image);
        Engine e(ftd_write(image));
        EXPECT_EQ(e.code(), r.code) << r.what;
        if (e.code() == KB_OK) {
            EXPECT_EQ(e.task()->supported_modes, r.modes) << r.what;
        }
    }
}

TEST(ChineseLoad, PinyinTablesOfMode3ServeMode3InALanguage137Image)
{
    FixtureTables s = zhong_tables();
    s.language = 137;
    s.mode = 3;
    // The language is given twice, in the image's tables and to the engine that loads them.
    Engine e(ftd_write(fixture_image(s)), 137);
    ASSERT_EQ(e.code(), KB_OK);
    EXPECT_EQ(e.task()->supported_modes, bit(3));
    EXPECT_EQ(e.task()->header.config, 0x8081Fu);
}

TEST(ChineseLoad, RadicalsNeedTheirSymbols)
{
    // Both passes build the same tables except for the symbol of record 5, so that symbol alone
    // decides between loading and refusal.
    for (bool zero_in_record_5 : {false, true}) {
        FtdImage image = fixture_image(zhong_tables());
        FtdTable radicals;
        radicals.type = 0x1003;
        radicals.count = 64;
        radicals.data.assign(60 * 64, '\0');
        // Record 0 stays all zero and is still accepted; the rule that a radical needs a symbol
        // and strokes starts at record 1.
        for (int r = 1; r < 64; ++r) {
            // Sets only the low byte of the 16-bit symbol, so record 63 reads back as 63 and
            // clearing this one byte makes a symbol 0.
            radicals.data[60 * r] = static_cast<char>(r);
            radicals.data[60 * r + 2] = 1;  // one stroke: a radical has 1 to 20
        }
        if (zero_in_record_5)
            radicals.data[60 * 5] = 0;
        FtdTable positions;
        positions.type = 0x1009;
        positions.count = 4;
        // One byte per character, all with radical number 0, which is below the radical count as
        // the load demands.
        positions.data.assign(4, '\0');
        image.tables.push_back(radicals);
        image.tables.push_back(positions);
        Engine e(ftd_write(image));
        EXPECT_EQ(e.code(), zero_in_record_5 ? KB_ERR_BAD_LDB : KB_OK);
        if (e.code() == KB_OK) {
            EXPECT_EQ(e.task()->radicals_ok, 1u);
            // Record 0 is stored as 0 but held as 0xFFFF, a value that the query refuses as input.
            EXPECT_EQ(e.task()->radical_symbols[0], 0xFFFF);
            EXPECT_EQ(e.task()->radical_symbols[63], 63);
        }
    }
}

TEST(ChineseKeymaps, GetSetAndResetChooseTheirKeymapByMode)
{
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    kb_handle h = e.handle();
    kb_keymap pinyin, wubi;
    ASSERT_EQ(iKB_get_keymap(h, 1, &pinyin), KB_OK);
    EXPECT_EQ(pinyin.count, 10u);
    EXPECT_EQ(text_of(pinyin.keys[9].symbols), u"wxyz9");
    // Mode 10 answers from the pinyin keymap. It fills the same record, which the set calls
    // further down use as their starting point.
    EXPECT_EQ(iKB_get_keymap(h, 10, &pinyin), KB_OK);
    ASSERT_EQ(iKB_get_keymap(h, 9, &wubi), KB_OK);
    EXPECT_EQ(wubi.count, 8u);
    kb_keymap none;
    EXPECT_EQ(iKB_get_keymap(h, 4, &none), KB_ERR_NO_KEYMAP);
    EXPECT_EQ(iKB_get_keymap(h, 2, &none), KB_ERR_NO_KEYMAP);

    // The record's own mode 9 replaces the wubi keymap, whatever the mode argument.
    kb_keymap one = wubi;
    one.count = 1;
    EXPECT_EQ(iKB_set_keymap(h, 1, &one), KB_OK);
    kb_keymap got;
    ASSERT_EQ(iKB_get_keymap(h, 9, &got), KB_OK);
    EXPECT_EQ(got.count, 1u);
    // The pinyin keymap still has its 10 keys, so the set above went to mode 9 although its
    // argument was 1.
    ASSERT_EQ(iKB_get_keymap(h, 1, &got), KB_OK);
    EXPECT_EQ(got.count, 10u);
    // Reset brings the image's keymap back; a mode without one resets to empty.
    EXPECT_EQ(iKB_reset_keymap(h, 9), KB_OK);
    ASSERT_EQ(iKB_get_keymap(h, 9, &got), KB_OK);
    EXPECT_EQ(got.count, 8u);
    // Mode 4 can be reset although it has no keymap in this image, and is simply empty afterwards;
    // modes 12 and 2 are refused outright.
    EXPECT_EQ(iKB_reset_keymap(h, 4), KB_OK);
    EXPECT_EQ(iKB_get_keymap(h, 4, &got), KB_ERR_NO_KEYMAP);
    EXPECT_EQ(iKB_reset_keymap(h, 12), KB_ERR_NO_KEYMAP);
    EXPECT_EQ(iKB_reset_keymap(h, 2), KB_ERR_NO_KEYMAP);

    struct Row {
        const char* what;
        // A nonzero mode in the record decides over the call's argument: the cangjie row is
        // refused for its 4 although the argument is 1. With 0 in the record the argument counts,
        // as in the last row.
        uint32_t count, record_mode;
        int mode, code;
    } rows[] = {
        {"no keys", 0, 1, 1, KB_ERR_BAD_ARG},
        {"129 keys", 129, 1, 1, KB_ERR_BAD_ARG},
        {"a mode without a keymap", 10, 2, 2, KB_ERR_NO_KEYMAP},
        {"cangjie without its alphabet", 10, 4, 1, KB_ERR_UNSUPPORTED},
        {"the pinyin keymap by the argument", 10, 0, 3, KB_OK},
    };
    for (const Row& r : rows) {
        // Each row starts from the valid pinyin keys, so only the count and the modes can cause a
        // refusal.
        kb_keymap k = pinyin;
        k.count = r.count;
        k.mode = r.record_mode;
        EXPECT_EQ(iKB_set_keymap(h, r.mode, &k), r.code) << r.what;
    }
    // A refused key leaves the pinyin keymap unloaded.
    kb_keymap bad = pinyin;
    // One bad key in an otherwise valid keymap. The earlier keymap is not kept when the set fails,
    // so this step comes last, after everything that needs mode 1.
    bad.keys[1].key = 0xE100;
    EXPECT_EQ(iKB_set_keymap(h, 1, &bad), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKB_get_keymap(h, 1, &got), KB_ERR_NO_KEYMAP);
    EXPECT_EQ(iKB_custom_match(h, 1, 2, 3), KB_ERR_UNSUPPORTED);
}

TEST(ChineseLoad, AnExtendedDictionaryIsRefusedAndAFailedLoadFreesItsInstance)
{
    ImageBlock image(chinese_ldb_file());
    kb_load_info info = load_record(135, &image);
    int eldb = 0;
    // Any non-null pointer will do, since the load is expected to refuse because an extended
    // dictionary is given at all.
    info.eldb = &eldb;
    // The handle starts as its own address, a value known beforehand and not null, so the last
    // check can tell that a failed load leaves the caller's handle untouched.
    kb_handle h = &h;
    EXPECT_EQ(iKB_load(&h, &info), KB_ERR_UNSUPPORTED);
    EXPECT_EQ(h, &h);
}

}  // namespace
