// The Japanese candidate pages: the first page's kana forms, the engine's two
// passes joined with each word once, the packing into pages of ten, and the
// "|"-joined text with its length rules.
#include "keypad/Hiragana.h"

#include "ft/ft_wcs.h"
#include "keypad/browser_multi_lang.h"
#include "tests/ft/ftj/ftj_fixture.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The pages as the host receives them.
std::string cands_text(int* count = nullptr)
{
    static char buffer[32000];
    int n = multi_lang_hiragana_GetCands(buffer, sizeof(buffer));
    if (count != nullptr)
        *count = n;
    return buffer;
}

// Rebuilds for the engine kana; the messages of a missing engine are not shown.
std::string pages_for(const std::wstring& kana)
{
    g_strJp = kana;
    captured_stdout([] { MatchJp(); });
    return cands_text();
}

kbj_cand_info cand(const std::u16string& word)
{
    kbj_cand_info c{};
    for (size_t i = 0; i < word.size() && i < 31; ++i)
        c.word[i] = c.reading[i] = word[i];
    return c;
}

kbj_result_info page_of(const std::vector<std::u16string>& words)
{
    kbj_result_info p{};
    for (const std::u16string& w : words)
        p.cands[p.count++] = cand(w);
    return p;
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        multi_lang_deinit();
        multi_lang_hiragana_Init();
    }
    void TearDown() override
    {
        MULTI_LANG_task_handle = nullptr;
        multi_lang_hiragana_Uninit();
    }
};

TEST_F(PagesTest, TheFirstPageHoldsTheKanaAndItsKatakanaForms)
{
    struct Row {
        const wchar_t* kana;
        const char* text;
    } rows[] = {
        {L"か", "か|カ|ｶ"},
        {L"1", "1"},
        {L"ヴ", "ヴ|ｳﾞ"},
        {L"ゎ", "ゎ|ヮ"},
        {L"が", "が|ガ|ｶﾞ"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(pages_for(r.kana), r.text);
    // Nothing typed yet: a first page without entries, and an all-zero buffer.
    pages_for(L"");
    ASSERT_EQ(g_vResultInfo.size(), 1u);
    EXPECT_EQ(g_vResultInfo[0].count, 0);
    static char buffer[64];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(multi_lang_hiragana_GetCands(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '\0'));
}

TEST_F(PagesTest, PastTwentyKanaThePagesStayAsTheyWere)
{
    const std::wstring twenty(20, L'1');
    const std::string shown = pages_for(twenty);
    EXPECT_EQ(shown, std::string(20, '1'));
    EXPECT_EQ(pages_for(twenty + L"か"), shown);
    EXPECT_EQ(pages_for(twenty + L"かか"), shown);
    EXPECT_EQ(text(g_vResultInfo[0].cands[0].word), std::u16string(20, u'1'));
}

TEST_F(PagesTest, PagesArePackedByTensInPassOrder)
{
    // 3 forms, then 25 candidates in pages of 10, 10 and 5: 10, 10 and 8.
    g_vResultInfo.assign(1, page_of({u"か", u"カ", u"ｶ"}));
    std::vector<kbj_result_info> pass;
    std::vector<std::u16string> words;
    for (int i = 0; i < 25; ++i)
        words.push_back(std::u16string(1, static_cast<char16_t>(u'亜' + i)));
    for (size_t at = 0; at < words.size(); at += 10)
        pass.push_back(page_of(std::vector<std::u16string>(words.begin() + at,
                                                           words.begin() + std::min(at + 10, words.size()))));
    pass.push_back(page_of({}));  // an empty page is never appended
    Adhesive(pass);
    ASSERT_EQ(g_vResultInfo.size(), 3u);
    EXPECT_EQ(g_vResultInfo[0].count, 10);
    EXPECT_EQ(g_vResultInfo[1].count, 10);
    EXPECT_EQ(g_vResultInfo[2].count, 8);
    EXPECT_EQ(text(g_vResultInfo[0].cands[3].word), u"亜");
    EXPECT_EQ(text(g_vResultInfo[2].cands[7].word), std::u16string(1, static_cast<char16_t>(u'亜' + 24)));

    // A full source page filling an empty one is reported, and moves whole.
    kbj_result_info empty{}, full = page_of(std::vector<std::u16string>(words.begin(), words.begin() + 10));
    std::string out = captured_stdout([&] { FillResultCands(empty, full); });
    EXPECT_EQ(out, "***ERROR*** [FillResultCands](1323) - KBJ_MAX_CAND_COUNT == nFill\n");
    EXPECT_EQ(empty.count, 10);
    EXPECT_EQ(full.count, 0);

    // Distinct takes one occurrence only, and leaves an emptied page in place.
    std::vector<kbj_result_info> pages = {page_of({u"a"}), page_of({u"b", u"a"})};
    const uint16_t a[] = {u'a', 0};
    EXPECT_EQ(Distinct(pages, a), 1);
    EXPECT_EQ(pages[0].count, 0);
    EXPECT_EQ(pages[1].count, 2);
    EXPECT_EQ(Distinct(pages, a), 1);
    EXPECT_EQ(text(pages[1].cands[0].word), u"b");
    EXPECT_EQ(Distinct(pages, a), 0);
}

TEST_F(PagesTest, TheTextSkipsWordsTooLongOrWithoutRoom)
{
    g_vResultInfo.assign(1, page_of({u"かんじかんじか", u"abcdefghijklmnopqrst", u"漢字"}));
    int count = 0;
    EXPECT_EQ(cands_text(&count), "abcdefghijklmnopqrst|漢字");
    EXPECT_EQ(count, 2);
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(multi_lang_hiragana_GetCands(buffer, 1), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    // Room for 漢字 and its NUL only: the longer word before it is left out.
    EXPECT_EQ(multi_lang_hiragana_GetCands(buffer, 8), 1);
    EXPECT_EQ(std::string(buffer), "漢字");
    EXPECT_EQ(multi_lang_hiragana_GetCands(nullptr, 8), -1);
}

TEST_F(PagesTest, EngineCandidatesFollowTheFormsEachWordOnce)
{
    FtjEngine engine(ftj_container(small_japanese()));
    ASSERT_EQ(engine.load_result(), KB_OK);
    MULTI_LANG_task_handle = engine.handle();
    std::string out = captured_stdout([] {
        const char* keys = "kanji";
        for (const char* k = keys; *k != 0; ++k) {
            const uint16_t typed[2] = {static_cast<uint16_t>(*k), 0};
            multi_lang_hiragana_QueryAppendUTF16(typed);
        }
    });
    EXPECT_EQ(out, "");
    const std::string shown = cands_text();
    // The forms, the conversions (bit 0 on), then the predictions without them.
    EXPECT_EQ(shown.substr(0, shown.find("|感じる")), "かんじ|カンジ|ｶﾝｼﾞ|漢字|感じ");
    std::vector<std::string> words;
    for (size_t at = 0; at <= shown.size();) {
        size_t bar = shown.find('|', at);
        words.push_back(shown.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        at = bar == std::string::npos ? shown.size() + 1 : bar + 1;
    }
    for (const std::string& w : words)
        EXPECT_EQ(std::count(words.begin(), words.end(), w), 1) << w;
    EXPECT_NE(std::find(words.begin(), words.end(), "幹事"), words.end());
    // The first pass's configuration is put back.
    EXPECT_EQ(engine.task()->header.config, 0u);
}

// Debian's python3 reads each half-width first-page form back through NFKC:
// it must give the full-width form, for 1,000 readings of NAIST-jdic (the
// build's listing; skipped by name without it).
TEST_F(PagesTest, HalfWidthFormsNormaliseToTheFullWidthForms)
{
    std::ifstream listing(std::string(KQ_BUILD_DIR) + "/dict/naist-words.txt");
    if (!listing)
        GTEST_SKIP() << "no NAIST-jdic listing (mecab-naist-jdic-eucjp)";
    std::vector<std::string> readings;
    for (std::string line; std::getline(listing, line);)
        readings.push_back(line.substr(0, line.find('\t')));
    ASSERT_GE(readings.size(), 1000u);
    std::string pairs;
    int compared = 0;
    for (size_t i = 0; i < 1000; ++i) {
        const std::string& reading = readings[i * (readings.size() / 1000)];
        std::vector<uint16_t> units(reading.size() + 1, 0);
        multi_lang_UTF8_to_UTF16(reading.data(), static_cast<int>(reading.size()), units.data());
        std::wstring kana(units.begin(), units.begin() + static_cast<long>(ft_wcslen(units.data())));
        pages_for(kana);
        const kbj_result_info& first = g_vResultInfo.at(0);
        if (first.count < 3)
            continue;  // no katakana form differs (or none has a half-width row)
        char full[KBJ_TEXT_UNITS * 3 + 1] = {}, half[KBJ_TEXT_UNITS * 3 + 1] = {};
        multi_lang_UTF16_to_UTF8(first.cands[1].word, sizeof(first.cands[1].word), full);
        multi_lang_UTF16_to_UTF8(first.cands[2].word, sizeof(first.cands[2].word), half);
        pairs += std::string(full) + "\t" + half + "\n";
        ++compared;
    }
    const char* script =
        "import sys, unicodedata\n"
        "bad = [l for l in sys.stdin.read().splitlines()\n"
        "       if unicodedata.normalize('NFKC', l.split('\\t')[1]) != l.split('\\t')[0]]\n"
        "print(len(bad), 'differ', *bad[:5])\n"
        "sys.exit(1 if bad else 0)\n";
    ToolResult r = run_tool({"/usr/bin/python3", "-c", script}, pairs);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GT(compared, 900);
    std::cout << compared << " readings compared: " << r.out;
}

}  // namespace
