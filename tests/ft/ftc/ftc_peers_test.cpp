// The Chinese image and engine against real peers, under Debian's own
// python3: the readings against pinyin_simp (less the listed drops) and
// Unihan, each syllable's page against a model of the source, the check bytes
// against crcmod, the two-letter codes against double_pinyin's rules, and the
// fuzzy extension syllables against a plain substitution. Each skips by name
// when its package is missing.
#include "tests/ft/ftc/ftc_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const std::string kPython = "/usr/bin/python3";

std::string peers()
{
    return std::string(KQ_SOURCE_DIR) + "/tests/ft/ftc/pinyin_peers.py";
}

// The image's records as the dumper decodes them, in a file of this process
// removed when it ends.
struct DumpFile {
    DumpFile() : path("/tmp/kq-ftc-dump-" + std::to_string(getpid()) + ".txt")
    {
        ToolResult r = run_tool({kPython, std::string(KQ_SOURCE_DIR) + "/tools/dict/ftd_dump.py", "--decode",
                                 std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin"});
        write_file(path, r.out);
    }
    ~DumpFile() { unlink(path.c_str()); }
    std::string path;
};

std::string dump_file()
{
    static DumpFile file;
    return file.path;
}

#define RUN_PEER(result, ...)                                  \
    ToolResult result = run_tool({kPython, peers(), __VA_ARGS__}); \
    if (result.status == 77)                                   \
    GTEST_SKIP() << result.out

TEST(ChinesePeers, ReadingsEqualPinyinSimpLessTheDrops)
{
    RUN_PEER(r, "readings", std::string(KQ_BUILD_DIR) + "/tools/ftc-query",
             std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("dropped: 屯 zhun 夂 zhe 葚 shen"), std::string::npos) << r.out;
    std::cout << r.out.substr(0, r.out.find(';')) << "\n";
}

TEST(ChinesePeers, UnihanAttestsAllButAFewReadings)
{
    RUN_PEER(r, "unihan");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::cout << r.out.substr(0, r.out.find(';')) << "\n" << r.out.substr(r.out.find("first readings")) << "\n";
}

// Every link record (key, bucket, order, level) recomputed from jieba.
TEST(ChinesePeers, LinkRecordsRecomputedFromJieba)
{
    ToolResult r = run_tool({kPython, std::string(KQ_SOURCE_DIR) + "/tests/ft/ftc/link_peers.py", dump_file()});
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::cout << r.out;
}

TEST(ChinesePeers, CheckBytesAgreeWithCrcmod)
{
    RUN_PEER(r, "checks", dump_file());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(ChinesePeers, TwoLetterCodesFollowDoublePinyinRules)
{
    RUN_PEER(r, "two-letter", dump_file());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(ChinesePeers, FuzzyExtensionSyllablesAgreeWithASubstitution)
{
    RUN_PEER(r, "fuzzy", dump_file());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    kbc_fuzzy_pair pairs[3] = {};
    const char* spellings[3][2] = {{"z", "zh"}, {"an", "ang"}, {"n", "l"}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 2; ++k)
            for (int c = 0; spellings[i][k][c]; ++c)
                (k == 0 ? pairs[i].first : pairs[i].second)[c] = static_cast<unsigned char>(spellings[i][k][c]);
    ASSERT_EQ(iKBC_set_syllable_ft(e.handle(), pairs, 3), KB_OK);
    std::set<std::string> engine;
    for (uint32_t i = 0; i < e.task()->fuzzy.fuzzy_ext_count; ++i)
        engine.insert(utf8(text_of(e.task()->fuzzy.fuzzy_ext[i].letters)));
    std::istringstream words(r.out);
    std::set<std::string> model{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    EXPECT_EQ(engine, model);
}

std::u16string utf16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            i += 1;
        } else if ((c & 0xE0) == 0xC0) {
            out.push_back(static_cast<char16_t>((c & 0x1F) << 6 | (s[i + 1] & 0x3F)));
            i += 2;
        } else {
            out.push_back(static_cast<char16_t>((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F)));
            i += 3;
        }
    }
    return out;
}

TEST(ChinesePeers, EachSyllablesPageBeginsWithItsCharactersByFrequency)
{
    RUN_PEER(r, "heads");
    ASSERT_EQ(r.status, 0) << r.err;
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    // Phrases and sentences cleared, so that later tables change nothing here.
    e.task()->header.config &= ~uint32_t{FTC_CFG_PHRASE | FTC_CFG_SENTENCE};
    std::istringstream lines(r.out);
    std::string line;
    int letters = 0, digits = 0;
    while (std::getline(lines, line)) {
        std::string spelling = line.substr(0, line.find('\t'));
        std::u16string expected = utf16(line.substr(line.find('\t') + 1));
        bool keys = spelling[0] >= '0' && spelling[0] <= '9';
        (keys ? digits : letters) += 1;
        ASSERT_EQ(e.query(typed(utf16(spelling)), 0, 400, true), KB_OK) << spelling;
        std::u16string page;
        for (const kbc_cand_info& c : e.cands())
            page += text_of(c.text);
        ASSERT_GE(page.size(), expected.size()) << spelling;
        EXPECT_EQ(utf8(page.substr(0, expected.size())), utf8(expected)) << spelling;
        if (!keys) {
            // None of them comes again later on the page.
            for (char16_t c : expected)
                EXPECT_EQ(page.find(c, expected.size()), std::u16string::npos) << spelling;
        }
    }
    EXPECT_EQ(letters, 412);
    EXPECT_GT(digits, 200);
}

}  // namespace
