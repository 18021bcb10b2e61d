// The kana converter typed letter by letter: pending string, engine kana,
// input line and the candidate-page rebuilds it asks for; the entry points'
// limits; the input line cut to the caller's buffer; the tables and both
// katakana forms.
#include "keypad/Hiragana.h"

#include "keypad/browser_multi_lang.h"
#include "tests/support/captured_stdout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class KanaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No engine instance: every rebuild reports its failed engine calls.
        multi_lang_deinit();
        multi_lang_hiragana_Init();
    }
    void TearDown() override { multi_lang_hiragana_Uninit(); }
};

std::vector<uint16_t> units(const std::string& utf8)
{
    std::vector<uint16_t> out(utf8.size() + 1, 0);
    int bytes = multi_lang_UTF8_to_UTF16(utf8.data(), static_cast<int>(utf8.size()), out.data());
    out.resize(bytes / 2);
    return out;
}

// Types each character as the movie does; "<" is the delete key.
void type(const std::string& keys)
{
    for (uint16_t u : units(keys)) {
        if (u == '<') {
            multi_lang_hiragana_QueryPopBack();
        } else {
            const uint16_t typed[2] = {u, 0};
            multi_lang_hiragana_QueryAppendUTF16(typed);
        }
    }
}

std::string times(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Page rebuilds while the action ran: without an engine instance each one
// reports the configuration it could not read, once for each engine pass.
int rebuilds(const std::function<void()>& action)
{
    std::string out = captured_stdout(action);
    int lines = 0;
    for (size_t at = out.find("[matchJapanese](962)"); at != std::string::npos;
         at = out.find("[matchJapanese](962)", at + 1))
        ++lines;
    return lines / 2;
}

// The kana the first page was built for: its first form, "" when it has none.
std::string shown_kana()
{
    if (g_vResultInfo.empty() || g_vResultInfo[0].count == 0)
        return "";
    char word[KBJ_TEXT_UNITS * 3 + 1] = {};
    multi_lang_UTF16_to_UTF8(g_vResultInfo[0].cands[0].word, sizeof(g_vResultInfo[0].cands[0].word), word);
    return word;
}

// The input line, or "(none)" when the converter answers -1.
std::string input_line()
{
    char buffer[256];
    std::memset(buffer, 0, sizeof(buffer));
    if (multi_lang_hiragana_get_input_string(buffer, sizeof(buffer)) != 0)
        return "(none)";
    return buffer;
}

TEST_F(KanaTest, TypedLettersGivePendingStringEngineKanaAndInputLine)
{
    struct Row {
        const char* typed;
        const char* pending;
        const char* kana;
        int steps;  // conversion steps run, each rebuilding the pages once
    } rows[] = {
        {"k", "k", "", 1},
        {"ka", "", "か", 2},
        {"kan", "n", "か", 3},
        {"kank", "k", "かん", 4},
        {"kanka", "", "かんか", 5},
        {"shi", "", "し", 3},
        {"kka", "", "っか", 3},
        {"kk", "k", "っ", 2},
        {"tta", "", "った", 3},
        {"nya", "", "にゃ", 3},
        {"xtu", "", "っ", 3},
        // ltu and xtsu are no keys: the letter in front keeps the rest pending.
        {"ltu", "lつ", "", 3},
        {"xtsu", "xつ", "", 4},
        {"kta", "kた", "", 3},
        // A typed "-" is the long-vowel mark.
        {"-", "", "ー", 1},
        {"k-", "kー", "", 2},
        {"ra-menn", "", "らーめん", 7},
        // Other characters wait for the next converted syllable.
        {"1", "1", "", 1},
        {"1a", "", "1あ", 2},
        {"Aa", "", "Aあ", 2},
        {"n1", "", "ん1", 2},
        // The n rule: an n that can no longer start na..no or nya..nyo.
        {"nk", "k", "ん", 2},
        {"na", "", "な", 2},
        {"ny", "ny", "", 2},
        {"nyk", "yk", "ん", 3},
        {"nn", "", "ん", 2},
        {"kanji", "", "かんじ", 5},
        // Rows of the table with another spelling or a mark of their own.
        {"tsutu", "", "つつ", 5},
        {"chiti", "", "ちち", 5},
        {"fuhu", "", "ふふ", 4},
        {"jizi", "", "じじ", 4},
        {"sishi", "", "しし", 5},
        {"cacicuceco", "", "かしくせこ", 10},
        {"qaqiquqeqo", "", "くぁくぃくくぇくぉ", 10},
        {"qyafyo", "", "くゃふょ", 6},
        {"wawiwuwewo", "", "わうぃううぇを", 10},
        {"yayiyuyeyo", "", "やいゆいぇよ", 10},
        {"vu", "", "ヴ", 2},
        {"lwaxwa", "", "ゎゎ", 6},
        {"tokkyo", "", "とっきょ", 6},
        // Deleting: pending letters first, then the engine kana; nothing to
        // delete runs no step.
        {"<", "", "", 0},
        {"kak<", "", "か", 4},
        {"ka<", "", "", 3},
        {"ka<<", "", "", 3},
        {"kank<<", "", "か", 6},
        {"kt<a", "", "か", 4},
        {"kta<", "k", "", 4},
    };
    for (const Row& r : rows) {
        multi_lang_hiragana_clear_input_string();
        int runs = rebuilds([&] { type(r.typed); });
        EXPECT_EQ(hiragana_utf8(g_strEn2Jp), r.pending) << r.typed;
        EXPECT_EQ(hiragana_utf8(g_strJp), r.kana) << r.typed;
        std::string line = std::string(r.kana) + r.pending;
        EXPECT_EQ(input_line(), line.empty() ? "(none)" : line) << r.typed;
        ASSERT_EQ(runs, r.steps) << r.typed;
        if (runs > 0) {
            EXPECT_EQ(shown_kana(), r.kana) << r.typed;
        }
    }
}

TEST_F(KanaTest, EachStepRebuildsThePagesForTheEngineKanaOfThatStep)
{
    Strings shown;
    for (char key : std::string("kank<<")) {
        EXPECT_EQ(rebuilds([&] { type(std::string(1, key)); }), 1) << key;
        shown.push_back(shown_kana());
    }
    EXPECT_EQ(shown, (Strings{"", "か", "か", "かん", "かん", "か"}));

    // An empty text appends nothing but still rebuilds; clearing rebuilds nothing.
    const uint16_t empty[1] = {0};
    EXPECT_EQ(rebuilds([&] {
                  EXPECT_EQ(multi_lang_hiragana_QueryAppendUTF16(empty), 1);
                  EXPECT_EQ(multi_lang_hiragana_QueryAppendUTF16(nullptr), 1);
              }),
              2);
    EXPECT_EQ(shown_kana(), "か");
    EXPECT_EQ(hiragana_utf8(g_strJp), "か");
    EXPECT_TRUE(g_strEn2Jp.empty());
    EXPECT_EQ(rebuilds([] { multi_lang_hiragana_clear_input_string(); }), 0);
}

TEST_F(KanaTest, TheQueryEntryPointsReadOneUnitOrAtMost24)
{
    // Only the first unit of a text is typed.
    std::vector<uint16_t> ka = units("ka");
    ka.push_back(0);
    multi_lang_hiragana_QueryAppendUTF16(ka.data());
    EXPECT_EQ(hiragana_utf8(g_strEn2Jp), "k");

    // A whole text replaces the input and the pages, and one step converts
    // only its last syllable.
    g_strJp = L"あ";
    g_vResultInfo.resize(2);
    std::vector<uint16_t> kana = units("kana");
    kana.push_back(0);
    EXPECT_EQ(multi_lang_hiragana_QueryUTF16(kana.data()), 1);
    EXPECT_EQ(hiragana_utf8(g_strEn2Jp), "kaな");
    EXPECT_TRUE(g_strJp.empty());
    // The step rebuilt the pages: a first page without forms.
    ASSERT_EQ(g_vResultInfo.size(), 1u);
    EXPECT_EQ(g_vResultInfo[0].count, 0);

    std::vector<uint16_t> digits = units("123456789012345678901234567890");
    digits.push_back(0);
    multi_lang_hiragana_QueryUTF16(digits.data());
    EXPECT_EQ(hiragana_utf8(g_strEn2Jp), "123456789012345678901234");
    multi_lang_hiragana_QueryUTF16(nullptr);
    EXPECT_TRUE(g_strEn2Jp.empty());
}

TEST_F(KanaTest, ClearingEmptiesStringsAndPagesButKeepsTheTables)
{
    type("kak");
    g_vResultInfo.resize(3);
    size_t storage = g_vResultInfo.capacity();
    multi_lang_hiragana_clear_input_string();
    EXPECT_TRUE(g_strJp.empty());
    EXPECT_TRUE(g_strEn2Jp.empty());
    EXPECT_TRUE(g_vResultInfo.empty());
    EXPECT_EQ(g_vResultInfo.capacity(), storage);
    EXPECT_EQ(input_line(), "(none)");
    type("ka");
    EXPECT_EQ(hiragana_utf8(g_strJp), "か");
}

TEST_F(KanaTest, WithoutTablesOnlyTheNDoubledLetterAndDashRulesAct)
{
    type("ka");
    g_vResultInfo.resize(1);
    EXPECT_EQ(multi_lang_hiragana_Uninit(), 1);
    EXPECT_TRUE(g_strJp.empty());
    EXPECT_TRUE(g_vResultInfo.empty());
    EXPECT_TRUE(g_en2JanMap.empty());
    EXPECT_TRUE(g_Hiragana2katakana.empty());
    EXPECT_TRUE(g_Hiragana2katakana_special.empty());

    type("nka-");
    EXPECT_EQ(hiragana_utf8(g_strJp), "ん");
    EXPECT_EQ(hiragana_utf8(g_strEn2Jp), "kaー");
    multi_lang_hiragana_clear_input_string();
    type("kk");
    EXPECT_EQ(hiragana_utf8(g_strJp), "っ");
    std::wstring kana = L"かんじ";
    EXPECT_EQ(Hiragana2katakanaHalf(kana), 0);
    EXPECT_EQ(kana, L"かんじ");
}

TEST_F(KanaTest, InitRebuildsTheSameTablesFromNothing)
{
    EXPECT_EQ(g_en2JanMap.size(), 269u);
    EXPECT_EQ(g_Hiragana2katakana.size(), 58u);
    EXPECT_EQ(g_Hiragana2katakana_special.size(), 26u);
    auto romaji = g_en2JanMap;
    auto half = g_Hiragana2katakana;
    auto voiced = g_Hiragana2katakana_special;
    // A value changed meanwhile does not survive: the tables are emptied first.
    g_en2JanMap[L"ka"] = L"X";
    type("ki");
    EXPECT_EQ(multi_lang_hiragana_Init(), 1);
    EXPECT_EQ(g_en2JanMap, romaji);
    EXPECT_EQ(g_Hiragana2katakana, half);
    EXPECT_EQ(g_Hiragana2katakana_special, voiced);
    EXPECT_TRUE(g_strJp.empty());
    // Keys are one to three letters, with kana values of one or two characters.
    for (const auto& row : g_en2JanMap) {
        EXPECT_GE(row.first.size(), 1u);
        EXPECT_LE(row.first.size(), 3u);
        EXPECT_GE(row.second.size(), 1u);
        EXPECT_LE(row.second.size(), 2u);
    }
}

// The buffer is exactly `size` bytes on the heap, so a write past it shows.
TEST_F(KanaTest, TheInputLineKeepsWholeCharactersWithinTheCallersBuffer)
{
    struct Row {
        const char* typed;
        unsigned size;
        std::string expected;
    } rows[] = {
        // The host's 50-byte buffer holds 16 kana and the NUL.
        {"aaaaaaaaaaaaaaaaa", 50, times("あ", 16)},
        {"a", 1, ""},
        {"a", 3, ""},
        {"a", 4, "あ"},
        {"1ak", 2, "1"},
        {"1ak", 5, "1あ"},
        {"1ak", 6, "1あk"},
        {"1ak", 7, "1あk"},
    };
    for (const Row& r : rows) {
        multi_lang_hiragana_clear_input_string();
        type(r.typed);
        std::vector<char> buffer(r.size, 'Z');
        ASSERT_EQ(multi_lang_hiragana_get_input_string(buffer.data(), r.size), 0) << r.typed << " " << r.size;
        ASSERT_LE(r.expected.size() + 1, r.size);
        EXPECT_EQ(std::string(buffer.data(), r.expected.size()), r.expected) << r.typed << " " << r.size;
        EXPECT_EQ(buffer[r.expected.size()], '\0') << r.typed << " " << r.size;
    }

    // A long input, past any fixed working copy, comes back whole.
    multi_lang_hiragana_clear_input_string();
    type(times("ka", 60) + "k");
    EXPECT_EQ(input_line(), times("か", 60) + "k");
}

TEST_F(KanaTest, TheInputLineRefusesAnEmptyInputOrNoBufferWithoutWriting)
{
    char buffer[8];
    std::memset(buffer, 'Z', sizeof(buffer));
    EXPECT_EQ(multi_lang_hiragana_get_input_string(buffer, sizeof(buffer)), -1);
    type("k");
    EXPECT_EQ(multi_lang_hiragana_get_input_string(buffer, 0), -1);
    EXPECT_EQ(multi_lang_hiragana_get_input_string(nullptr, 8), -1);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), "ZZZZZZZZ");
}

TEST_F(KanaTest, HalfWidthAndFullWidthKatakanaForms)
{
    struct Row {
        std::wstring in;
        std::wstring half;      // after Hiragana2katakanaHalf
        std::wstring full;      // after the full-width form
    } rows[] = {
        {L"かんじ", {0xFF76, 0xFF9D, 0xFF7C, 0xFF9E}, L"カンジ"},
        {L"ぱーてぃー", {0xFF8A, 0xFF9F, 0xFF70, 0xFF83, 0xFF68, 0xFF70}, L"パーティー"},
        {L"ヴ", {0xFF73, 0xFF9E}, L"ヴ"},
        {L"っ", {0xFF6F}, L"ッ"},
        // The spacing sound marks become the half-width sound marks.
        {{0x309B, 0x309C}, {0xFF9E, 0xFF9F}, {0x30FB, 0x30FC}},
        // No row: kept by the half-width form.
        {L"ゎゐゑゔゕゖ", L"ゎゐゑゔゕゖ", L"ヮヰヱヴヵヶ"},
        {{0x309D, 0x309E, 0x309F}, {0x309D, 0x309E, 0x309F}, {0x30FD, 0x30FE, 0x30FF}},
        {L"1?a", L"1?a", L"1?a"},
        {L"ｶカ", L"ｶカ", L"ｶカ"},
        {{0x3040, 0x30A0}, {0x3040, 0x30A0}, {0x3040, 0x30A0}},
        {L"", L"", L""},
        {L"aあ", {L'a', 0xFF71}, L"aア"},
    };
    for (const Row& r : rows) {
        std::wstring half = r.in;
        int changed = Hiragana2katakanaHalf(half);
        EXPECT_EQ(half, r.half) << hiragana_utf8(r.in);
        EXPECT_EQ(changed, r.half != r.in ? 1 : 0) << hiragana_utf8(r.in);
        std::wstring full = r.in;
        changed = hiragana_to_katakana_full(full);
        EXPECT_EQ(full, r.full) << hiragana_utf8(r.in);
        EXPECT_EQ(changed, r.full != r.in ? 1 : 0) << hiragana_utf8(r.in);
    }
}

}  // namespace
