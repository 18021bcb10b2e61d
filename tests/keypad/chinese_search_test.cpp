// The Chinese keypads' candidate lists on the embedded image, checked against
// the engine's own pages: the key mapping, paging to the last candidate, the
// 20-byte limit, the traditional keypad's two converted passes with their
// substring test, the shared buffer's checks; and the simplified-to-
// traditional table.
#include "keypad/browser_multi_lang.h"
#include "keypad/sim_to_tw.h"

#include "ft/ftc/kbc_api.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

std::string utf8_of(const uint16_t* text)
{
    char out[4 * 32] = {};
    int n = multi_lang_UTF16_to_UTF8(text, 64, out);
    return std::string(out, static_cast<size_t>(n));
}

Strings split_lines(const std::string& text)
{
    Strings out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    return out;
}

Strings split(const std::string& list)
{
    Strings out;
    if (list.empty())
        return out;
    size_t at = 0;
    for (;;) {
        size_t bar = list.find('|', at);
        out.push_back(list.substr(at, bar - at));
        if (bar == std::string::npos)
            return out;
        at = bar + 1;
    }
}

class ChineseSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        multi_lang_set_common_buffer(buffer_.data(), static_cast<unsigned>(buffer_.size()));
        ASSERT_EQ(multi_lang_init(MULTI_LANG_CHINESE_SIMPLIFIED), MULTI_LANG_CHINESE_SIMPLIFIED);
    }
    void TearDown() override
    {
        multi_lang_deinit();
        multi_lang_set_common_buffer(nullptr, 0);
    }

    // The keypad's list and its word count.
    Strings search(int language, const std::string& keys, int* count = nullptr)
    {
        MULTI_LANG_currentLang = language;
        char* out = nullptr;
        int n = multi_lang_match_chn(keys.c_str(), &out);
        if (count != nullptr)
            *count = n;
        if (n <= 0) {
            EXPECT_EQ(out, nullptr);
            return {};
        }
        EXPECT_EQ(out, buffer_.data());
        return split(out);
    }

    // Every candidate of the engine for the units, page after page, with the
    // class bits set: its texts, converted when asked.
    Strings engine_pages(const std::u16string& input, uint32_t classes, bool convert)
    {
        uint32_t config = 0;
        iKB_get_config(MULTI_LANG_task_handle, &config);
        iKB_set_config(MULTI_LANG_task_handle, (config & ~0x1Fu) | classes);
        auto q = std::make_unique<kbc_query_info>();
        auto r = std::make_unique<kbc_result_info>();
        std::memset(q.get(), 0, sizeof(*q));
        q->mode = 1;
        q->count = 31;
        std::copy(input.begin(), input.end(), q->input);
        Strings out;
        for (;;) {
            std::memset(r.get(), 0, sizeof(*r));
            if (iKBC_query(MULTI_LANG_task_handle, q.get(), r.get()) != KB_OK)
                return out;
            for (uint32_t i = 0; i < r->count; ++i) {
                if (convert)
                    multi_lang_sim_to_tw(r->cands[i].text);
                out.push_back(utf8_of(r->cands[i].text));
            }
            pages_++;
            if (!r->more)
                return out;
            q->start += r->count;
        }
    }

    std::vector<char> buffer_ = std::vector<char>(MULTI_LANG_COMMON_BUFFER_BYTES);
    int pages_ = 0;
};

Strings short_words(const Strings& words)
{
    Strings out;
    for (const std::string& w : words)
        if (w.size() <= 20)
            out.push_back(w);
    return out;
}

TEST_F(ChineseSearch, TheSimplifiedListIsEveryPageOfTheEnginesCandidatesUpToTwentyBytes)
{
    struct Row {
        std::string keys;
        std::u16string units;
    } rows[] = {
        {"94664", u"\uE039\uE034\uE036\uE036\uE034"},
        {"23", u"\uE032\uE033"},
        {"ni", u"ni"},  // the pinyin keymap's letter flag is 0: letters stay letters
        {"zhonghuarenmingongheguo", u"zhonghuarenmingongheguo"},
        {"zhong'guo", u"zhong'guo"},
    };
    for (const Row& r : rows) {
        int count = 0;
        Strings list = search(MULTI_LANG_CHINESE_SIMPLIFIED, r.keys, &count);
        pages_ = 0;
        Strings expected = short_words(engine_pages(r.units, 8, false));
        EXPECT_EQ(list, expected) << r.keys;
        EXPECT_EQ(count, static_cast<int>(expected.size())) << r.keys;
        if (r.keys == "94664") {
            EXPECT_GT(pages_, 1) << "more than one page";
        }
    }
    // A seven-character word is 21 bytes and is left out; a six-character one is 18.
    Strings list = search(MULTI_LANG_CHINESE_SIMPLIFIED, "zhonghuarenmingongheguo");
    EXPECT_EQ(std::find(list.begin(), list.end(), "中华人民共和国"), list.end());
    list = search(MULTI_LANG_CHINESE_SIMPLIFIED, "zhongguogongchandang");
    EXPECT_NE(std::find(list.begin(), list.end(), "中国共产党"), list.end());
    // The list ends with its last word, the buffer's rest zero.
    std::string whole(buffer_.data());
    EXPECT_NE(whole.back(), '|');
    EXPECT_EQ(buffer_[whole.size()], '\0');
}

TEST_F(ChineseSearch, TheTraditionalListConvertsBothPassesAndDropsWhatItAlreadyHolds)
{
    for (const char* keys : {"94664", "zhongguo", "xian", "ai"}) {
        Strings list = search(MULTI_LANG_CHINESE_TRADITIONAL, keys);
        std::u16string units;
        for (const char* k = keys; *k; ++k)
            units.push_back(*k >= '0' && *k <= '9' ? static_cast<char16_t>(0xE000 + *k) : static_cast<char16_t>(*k));
        // First pass: classes 2, every word; second: classes 8, none that the list holds as a substring.
        Strings expected = short_words(engine_pages(units, 2, true));
        std::string joined;
        for (const std::string& w : expected)
            joined += w + "|";
        for (const std::string& w : short_words(engine_pages(units, 8, true)))
            if (joined.find(w) == std::string::npos) {
                expected.push_back(w);
                joined += w + "|";
            }
        EXPECT_EQ(list, expected) << keys;
        uint32_t config = 0;
        iKB_get_config(MULTI_LANG_task_handle, &config);
        EXPECT_EQ(config & 0x1F, 8u) << "the class of the last pass stays";
    }
    // The second pass left out its words that the list held as part of a longer one.
    Strings list = search(MULTI_LANG_CHINESE_TRADITIONAL, "zhongguo");
    Strings second = short_words(engine_pages(u"zhongguo", 8, true));
    EXPECT_LT(list.size(), short_words(engine_pages(u"zhongguo", 2, true)).size() + second.size());
}

TEST_F(ChineseSearch, RefusalsAndEmptyInputs)
{
    char* out = reinterpret_cast<char*>(this);
    // Not a Chinese keypad.
    MULTI_LANG_currentLang = MULTI_LANG_JAPANESE;
    int n = -5;
    std::string said = captured_stdout([&] { n = multi_lang_match_chn("94", &out); });
    EXPECT_EQ(n, 0);
    EXPECT_NE(said.find(") - lang is not chn \n"), std::string::npos) << said;
    EXPECT_EQ(out, reinterpret_cast<char*>(this));
    // An empty key string: the engine refuses the query.
    MULTI_LANG_currentLang = MULTI_LANG_CHINESE_SIMPLIFIED;
    EXPECT_EQ(multi_lang_match_chn("", &out), 0);
    MULTI_LANG_currentLang = MULTI_LANG_CHINESE_TRADITIONAL;
    said = captured_stdout([&] { n = multi_lang_match_chn("", &out); });
    EXPECT_EQ(n, 0);
    EXPECT_NE(said.find("## iKBC_query Failure ## ret_temp : "), std::string::npos) << said;
    EXPECT_EQ(out, reinterpret_cast<char*>(this));
    // Without a buffer, with one too small, or without an instance.
    for (unsigned size : {0u, MULTI_LANG_COMMON_BUFFER_BYTES - 1}) {
        multi_lang_set_common_buffer(size ? buffer_.data() : nullptr, size);
        said = captured_stdout([&] { n = multi_lang_match_chn("94", &out); });
        EXPECT_EQ(n, -1) << size;
        EXPECT_NE(said.find(") - no common buffer of 32000 bytes is registered\n"), std::string::npos) << said;
    }
    multi_lang_set_common_buffer(buffer_.data(), MULTI_LANG_COMMON_BUFFER_BYTES);
    multi_lang_deinit();
    MULTI_LANG_currentLang = MULTI_LANG_CHINESE_SIMPLIFIED;
    captured_stdout([&] { n = multi_lang_match_chn("94", &out); });
    EXPECT_EQ(n, -1);
    EXPECT_EQ(out, reinterpret_cast<char*>(this));
}

TEST_F(ChineseSearch, AKeyStringIsCutAtTwentyFourUnitsWhateverItsLength)
{
    std::string long_keys(30, '9');
    Strings cut = search(MULTI_LANG_CHINESE_SIMPLIFIED, long_keys);
    EXPECT_EQ(cut, search(MULTI_LANG_CHINESE_SIMPLIFIED, std::string(24, '9')));
    // Bytes that begin no sequence are skipped, and a long string of them is no harm.
    std::string noise(5000, '\xFF');
    EXPECT_EQ(search(MULTI_LANG_CHINESE_SIMPLIFIED, noise + "94"), search(MULTI_LANG_CHINESE_SIMPLIFIED, "94"));
    std::string wide;
    for (int i = 0; i < 40; ++i)
        wide += "中";
    int n = 5;
    search(MULTI_LANG_CHINESE_SIMPLIFIED, wide, &n);
    EXPECT_GE(n, 0);
}

std::u16string converted(std::u16string text)
{
    std::vector<uint16_t> units(text.begin(), text.end());
    units.push_back(0);
    multi_lang_sim_to_tw(units.data());
    return std::u16string(units.begin(), units.end() - 1);
}

TEST(SimToTw, TheTableAndItsRowsInOrder)
{
    ASSERT_EQ(simToTw_count, 2595u);
    EXPECT_EQ(simToTw[0].simplified, 0x4E07u);
    EXPECT_EQ(simToTw[0].traditional, 0x842Cu);
    EXPECT_EQ(simToTw[simToTw_count - 1].simplified, 0x9F9Fu);
    EXPECT_EQ(simToTw[simToTw_count - 1].traditional, 0x9F9Cu);
    for (size_t i = 0; i < simToTw_count; ++i) {
        EXPECT_NE(simToTw[i].simplified, simToTw[i].traditional) << i;
        EXPECT_GE(simToTw[i].simplified, 0x4E00u);
        EXPECT_LE(simToTw[i].traditional, 0x9FA5u);
        if (i > 0) {
            EXPECT_LE(simToTw[i - 1].simplified, simToTw[i].simplified) << i;
        }
        EXPECT_NE(simToTw[i].simplified, 0x8FEDu) << "迭 stays 迭";
    }
    struct Row {
        std::u16string in, out;
    } rows[] = {
        {u"\u4E1CA", u"\u6771A"},  // 东A
        {u"\u9F99", u"\u9F8D"},    // 龙
        {u"\u53E0", u"\u758A"},    // 叠
        {u"\u51B2", u"\u6C96"},    // 冲: the first of its pairs
        {u"\u4E48", u"\u9EBC"},    // 么 to 麽, which a later pair takes to 麼
        {u"\u8FED", u"\u8FED"},    // 迭
        {u"abc", u"abc"},
        {u"中国人民", u"中國人民"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(converted(r.in), r.out);
    uint16_t empty[2] = {0, 0x4E1C};
    EXPECT_EQ(multi_lang_sim_to_tw(empty), 0);
    EXPECT_EQ(empty[1], 0x4E1C);
    uint16_t plain[] = {'a', 0};
    EXPECT_EQ(multi_lang_sim_to_tw(plain), 1);
}

// The table applied pair by pair in its order, every pair over the whole string.
void applied_pair_by_pair(uint16_t* text)
{
    for (size_t p = 0; p < simToTw_count; ++p)
        for (uint16_t* unit = text; *unit != 0; ++unit)
            if (*unit == simToTw[p].simplified)
                *unit = static_cast<uint16_t>(simToTw[p].traditional);
}

TEST(SimToTw, EveryCharacterConvertsAsTheTableAppliedPairByPair)
{
    std::vector<uint16_t> text;
    for (uint32_t c = 1; c <= 0xFFFF; ++c)
        if (c < 0x80 || (c >= 0x4E00 && c <= 0x9FFF) || c >= 0xFF00)
            text.push_back(static_cast<uint16_t>(c));
    text.push_back(0);
    const std::vector<uint16_t> original = text;
    std::vector<uint16_t> expected = text;
    applied_pair_by_pair(expected.data());
    multi_lang_sim_to_tw(text.data());
    for (size_t i = 0; i + 1 < text.size(); ++i)
        ASSERT_EQ(text[i], expected[i]) << "U+" << std::hex << original[i];
}

TEST(SimToTw, AgreesWithOpenCCButForTheTwoListedCharacters)
{
    if (!tool_exists("opencc"))
        GTEST_SKIP() << "opencc is not installed";
    // Every simplified character of the table, one a line, as opencc converts them.
    std::vector<uint16_t> chars;
    std::string lines;
    for (size_t i = 0; i < simToTw_count; ++i)
        if (chars.empty() || chars.back() != simToTw[i].simplified) {
            chars.push_back(static_cast<uint16_t>(simToTw[i].simplified));
            uint16_t one[2] = {chars.back(), 0};
            lines += utf8_of(one) + "\n";
        }
    char dir[] = "/tmp/kq-s2t-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string in = std::string(dir) + "/chars.txt", out = std::string(dir) + "/out.txt";
    write_file(in, lines);
    ToolResult r = run_tool({"opencc", "-c", "s2t.json", "-i", in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    Strings theirs = split_lines(read_file(out));
    run_tool({"rm", "-rf", dir});
    ASSERT_EQ(theirs.size(), chars.size());
    Strings differ;
    for (size_t i = 0; i < chars.size(); ++i) {
        uint16_t one[2] = {chars[i], 0};
        multi_lang_sim_to_tw(one);
        if (utf8_of(one) != theirs[i])
            differ.push_back(utf8_of(one) + "/" + theirs[i]);
    }
    std::printf("%zu of %zu characters agree with opencc\n", chars.size() - differ.size(), chars.size());
    // 冲: the keypad's own row (沖, opencc 衝); 苎: the chain 苎 to 苧 to 薴 of table order.
    EXPECT_EQ(differ, (Strings{"沖/衝", "薴/苧"}));
}

}  // namespace
