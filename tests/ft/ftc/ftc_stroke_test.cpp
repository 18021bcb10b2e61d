// Stroke input over a fixture whose characters carry stroke sequences and
// radicals: the levels of the character matcher, separators and radicals,
// the radical suggestions, stroke phrases, the codes of a character, and the
// load's refusal of tables whose values would index past their tables.
#include "ft/ftc/ftc_stroke.h"
#include "tests/ft/ftc/ftc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kStrokeMode = 2;
// The stroke symbols of codes 1-5: horizontal, vertical, left-falling, dot, turning.
const std::u16string kStrokeSymbols = u"\u4E00\u4E28\u4E3F\u4E36\u4E5B";
constexpr char16_t kWater = u'\u6C35', kPerson = u'\u4EBB', kHeart = u'\u5FC3', kMouth = u'\u53E3';

struct StrokeChar {
    char16_t code;
    const char* reading;
    const char* strokes;  // h s p n z
    uint8_t radical;      // the radical position byte
};

// Word indexes in this order.
const StrokeChar kChars[] = {
    {u'一', "yi", "h", 0},
    {u'十', "shi", "hs", 0},
    {u'江', "jiang", "nnhhsh", 0x01},
    {u'河', "he", "nnhhszhs", 0x01},
    {u'他', "ta", "pszsz", 0x02},
    {u'想', "xiang", "hspnszhhhnznn", 0xC3},  // the heart radical ends it
    {u'哥', "ge", "hszhshszhs", 0x44},        // a mouth inside it
    {u'灌', "guan", "nnhhssszhszhpsnhhhsh", 0x01},
    {u'汉', "han", "nnhzn", 0x01},
};

struct Radical {
    char16_t symbol;
    const char* main;
    std::vector<const char*> further;
};
const Radical kRadicals[] = {
    {kWater, "nnh", {"nnn"}},
    {kPerson, "ps", {}},
    {kHeart, "nznn", {}},
    {kMouth, "szh", {}},
};
constexpr uint32_t kFillerRadicals = 36;  // five horizontals each, so that the cap of 32 shows

uint32_t code_of(char letter)
{
    return static_cast<uint32_t>(std::string("hspnz").find(letter) + 1);
}

void pack(const std::string& strokes, uint32_t* words)
{
    words[0] = words[1] = 0;
    for (size_t n = 0; n < strokes.size() && n < 20; ++n)
        words[n / 10] |= code_of(strokes[n]) << (3 * (n % 10));
}

// The fixture: the characters with their pinyin, the stroke tables and the
// phrase 江河 (heads keyed by word index, a sentinel last).
FtdImage stroke_image()
{
    FixtureTables wanted;
    for (const StrokeChar& c : kChars) {
        wanted.syllables.push_back(c.reading);
        wanted.chars.push_back({c.code, {c.reading}});
    }
    FtdImage image = fixture_image(wanted);
    image.tables.push_back(ftd_alphabet_table(kStrokeMode, kStrokeSymbols));
    FtdTable strokes{.type = 0x1007, .mode = kStrokeMode, .count = static_cast<uint32_t>(std::size(kChars))};
    FtdTable ext{.type = 0x1008, .mode = kStrokeMode};
    FtdTable positions{.type = 0x1009, .mode = kStrokeMode, .count = strokes.count};
    for (const StrokeChar& c : kChars) {
        uint32_t words[2];
        pack(c.strokes, words);
        if (std::strlen(c.strokes) <= 10) {
            append_u32(strokes.data, words[0]);
        } else {
            append_u32(strokes.data, 0x80000000u | 2 * ext.count++);
            append_u32(ext.data, words[0]);
            append_u32(ext.data, words[1]);
        }
        positions.data.push_back(static_cast<char>(c.radical));
    }
    FtdTable radicals{.type = 0x1003, .mode = kStrokeMode};
    radicals.data.append(60, '\0');
    auto add_radical = [&](char16_t symbol, const char* main, const std::vector<const char*>& further) {
        append_u16(radicals.data, symbol);
        append_u16(radicals.data, static_cast<uint16_t>(std::strlen(main)));
        uint32_t words[2];
        pack(main, words);
        append_u32(radicals.data, words[0]);
        append_u32(radicals.data, words[1]);
        radicals.data.append(16, '\0');
        for (size_t f = 0; f < 4; ++f) {
            pack(f < further.size() ? further[f] : "", words);
            append_u32(radicals.data, words[0]);
            append_u32(radicals.data, words[1]);
        }
    };
    for (const Radical& r : kRadicals)
        add_radical(r.symbol, r.main, r.further);
    for (uint32_t k = 0; k < kFillerRadicals; ++k)
        add_radical(static_cast<char16_t>(0x2F00 + k), "hhhhh", {});
    radicals.count = static_cast<uint32_t>(radicals.data.size() / 60);
    for (FtdTable* t : {&strokes, &ext, &positions, &radicals})
        image.tables.push_back(*t);
    add_phrase_tables(image, {{2, 3}});  // 江河
    return image;
}

// Strokes as typed: h s p n z as the stroke symbols, anything else as it stands.
std::u16string strokes(const std::u16string& text)
{
    std::u16string out;
    for (char16_t c : text) {
        size_t k = std::u16string(u"hspnz").find(c);
        out.push_back(k != std::u16string::npos ? kStrokeSymbols[k] : c);
    }
    return out;
}

class StrokeInput : public ::testing::Test {
protected:
    StrokeInput() : engine_(ftd_write(stroke_image())) { engine_.next_query().mode = kStrokeMode; }

    // The level the word matcher gives a character after a query of the input; -1 when the query fails.
    int level_of(const std::u16string& input, char16_t character)
    {
        if (engine_.query(strokes(input)) != KB_OK)
            return -1;
        ftc_task* t = engine_.task();
        for (uint32_t w = 0; w < std::size(kChars); ++w)
            if (kChars[w].code == character)
                return static_cast<int>(ftc_score_level(ftc_stroke_word_match(t, nullptr, w, 0, 0, nullptr)));
        return -1;
    }

    Engine engine_;
};

TEST_F(StrokeInput, TheFixtureLoadsWithStrokesAndRadicals)
{
    ASSERT_EQ(engine_.code(), KB_OK);
    EXPECT_TRUE(engine_.task()->supported_modes & (1u << kStrokeMode));
    EXPECT_EQ(engine_.task()->radicals_ok, 1u);
}

TEST_F(StrokeInput, LevelsOfStrokesWildcardsSeparatorsAndRadicals)
{
    struct Case {
        std::u16string input;
        char16_t character;
        int level;
    };
    const std::u16string water(1, kWater), person(1, kPerson), heart(1, kHeart), mouth(1, kMouth);
    const Case cases[] = {
        {u"h", u'一', 15},                 // one stroke, the whole character
        {u"h", u'十', 13},                 // one stroke, more to come
        {u"hs", u'十', 15},
        {u"nnhh", u'江', 11},              // a beginning of two or more strokes
        {u"nnhhsh", u'江', 15},
        {u"nnhhsh", u'河', 0},             // a stroke differs
        {u"nn?h", u'江', 11},              // the wildcard is any stroke
        {u"??????", u'江', 15},
        {u"nnhhshh", u'江', 0},            // more strokes than the character has
        {u"h'", u'一', 15},                // a separator at the end lowers nothing
        {u"h'", u'十', 13},
        {u"h's", u'一', 5},                // input after a separator lowers 15 to 5,
        {u"h's", u'十', 3},                // 13 to 3
        {u"nn'h", u'江', 1},               // and 11 to 1
        {u"nnhhssszhszhpsnhhhsh", u'灌', 15},  // twenty strokes, across both words
        {u"nnhhssszhszhpsnhhhshh", u'灌', 0},
        {u"hspnszhhhnzn", u'想', 11},      // the long sequence's first word and part of the second
        {water + u"hsh", u'江', 15},       // the start radical, then the rest
        {water + u"hs", u'江', 11},
        {water, u'江', 13},
        {person + u"hsh", u'江', 0},       // another radical
        {heart + u"hspnszhhh", u'想', 15}, // an end radical, then the strokes before it
        {heart, u'想', 13},
        {mouth, u'哥', 13},                // a radical inside: the character is used up
        {mouth + u"h", u'哥', 0},
        {u"nnhhsh" + water, u'江', 5},     // a radical later ends the character, with input left
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(level_of(cases[i].input, cases[i].character), cases[i].level) << "case " << i;
}

TEST_F(StrokeInput, WholeSequencesLeadThePageWithTheirTypedCodes)
{
    ASSERT_EQ(engine_.query(strokes(u"nnhhsh")), KB_OK);
    ASSERT_FALSE(engine_.cands().empty());
    const kbc_cand_info& first = engine_.cands()[0];
    EXPECT_EQ(text_of(first.text), u"江");
    EXPECT_EQ(first.key_counts[0], 6);
    EXPECT_EQ(text_of(first.encode), strokes(u"nnhhsh"));
    // Characters the strokes begin follow, and 一 is found by its one stroke.
    ASSERT_EQ(engine_.query(strokes(u"h")), KB_OK);
    EXPECT_EQ(engine_.texts().at(0), u"一");
}

TEST_F(StrokeInput, TheRadicalPlaceholderIsNoSymbolAndRadicalZeroMatchesNothing)
{
    EXPECT_EQ(engine_.query(u"\uFFFF"), KB_ERR_BAD_INPUT);
    EXPECT_EQ(engine_.query(strokes(u"h\uFFFF")), KB_ERR_BAD_INPUT);
    // Even handed straight to the matcher, 一 (radical number 0) does not pair with the placeholder.
    const uint16_t symbols[] = {0xFFFF, 0};
    const uint8_t kinds[] = {6, 0};
    uint32_t sequence[2] = {1, 0};
    EXPECT_EQ(ftc_stroke_match_input_and_strokes(engine_.task(), symbols, kinds, sequence, 0, 20, nullptr, nullptr,
                                                 nullptr),
              0);
}

std::vector<std::pair<char16_t, int>> assists_of(const kbc_result_info& r)
{
    std::vector<std::pair<char16_t, int>> out;
    for (uint32_t i = 0; i < r.assist_count; ++i)
        out.push_back({static_cast<char16_t>(r.assists[i].text[0]), r.assists[i].kind});
    return out;
}

TEST_F(StrokeInput, RadicalSuggestionsComeByRemainingStrokes)
{
    ASSERT_EQ(engine_.query(strokes(u"nnh")), KB_OK);
    auto a = assists_of(engine_.result());
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0], std::make_pair(kWater, 0));
    EXPECT_EQ(engine_.result().assists[0].reserved, 3);
    // dot dot dot is only a further form of the water radical.
    ASSERT_EQ(engine_.query(strokes(u"nnn")), KB_OK);
    a = assists_of(engine_.result());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], std::make_pair(kWater, 1));
    // One vertical: the mouth (two strokes more) but nothing that starts otherwise.
    ASSERT_EQ(engine_.query(strokes(u"s")), KB_OK);
    a = assists_of(engine_.result());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, kMouth);
    // Exact radicals before longer ones: ps is the person radical itself; p begins it with one more.
    ASSERT_EQ(engine_.query(strokes(u"h")), KB_OK);
    a = assists_of(engine_.result());
    ASSERT_EQ(a.size(), 32u);  // the fillers begin with a horizontal, four strokes more
    EXPECT_EQ(engine_.result().assists[0].reserved, 1);
    // A separator or radical last: the first 32 radicals, in table order, none counted.
    for (const std::u16string& input : {strokes(u"h'"), std::u16string(u"\u4E00") + kWater}) {
        ASSERT_EQ(engine_.query(input), KB_OK);
        a = assists_of(engine_.result());
        ASSERT_EQ(a.size(), 32u);
        EXPECT_EQ(a[0].first, kWater);
        EXPECT_EQ(a[3].first, kMouth);
        EXPECT_EQ(a[4].first, u'\u2F00');
        EXPECT_EQ(engine_.result().assists[0].reserved, 0);
    }
}

TEST_F(StrokeInput, PhrasesNeedCharactersDelimited)
{
    struct Case {
        std::u16string input;
        std::vector<uint8_t> key_counts;  // empty: no phrase
    };
    const Case cases[] = {
        {strokes(u"nnhhsh'nnhhszhs"), {7, 8}},
        {strokes(u"nnhhsh") + kWater + strokes(u"hszhs"), {6, 6}},
        {std::u16string(1, kWater) + strokes(u"hsh") + kWater + strokes(u"hszhs"), {4, 6}},
        {strokes(u"nn'nn"), {3, 2}},
        {strokes(u"nnhhshnnhhszhs"), {}},  // undelimited strokes never make a phrase
        {strokes(u"nnhhsh'nnhhszhsh"), {}},  // the last character must cover the rest
    };
    for (const Case& c : cases) {
        ASSERT_EQ(engine_.query(c.input), KB_OK);
        const kbc_cand_info* phrase = nullptr;
        for (const kbc_cand_info& cand : engine_.cands())
            if (text_of(cand.text) == u"江河")
                phrase = &cand;
        if (c.key_counts.empty()) {
            EXPECT_EQ(phrase, nullptr) << c.input.size();
            continue;
        }
        ASSERT_NE(phrase, nullptr) << c.input.size();
        EXPECT_EQ(phrase->key_counts[0], c.key_counts[0]);
        EXPECT_EQ(phrase->key_counts[1], c.key_counts[1]);
        EXPECT_EQ(text_of(phrase->encode), c.input);
    }
}

TEST_F(StrokeInput, TheCodesOfACharacterAreItsStrokeSymbols)
{
    uint16_t out[4][32];
    int n = 4;
    ASSERT_EQ(iKBC_get_encodes(engine_.handle(), kStrokeMode, u'江', out, &n), KB_OK);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(text_of(out[0]), strokes(u"nnhhsh"));
    n = 4;
    ASSERT_EQ(iKBC_get_encodes(engine_.handle(), kStrokeMode, u'灌', out, &n), KB_OK);
    EXPECT_EQ(text_of(out[0]), strokes(u"nnhhssszhszhpsnhhhsh"));
}

// One value of the stroke tables changed; the load must refuse it.
struct StrokeMutant {
    const char* what;
    std::function<void(FtdImage&)> change;
};

void set_u32(FtdTable& t, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        t.data.at(at + i) = static_cast<char>(v >> (8 * i));
}

TEST(StrokeTables, ValuesThatWouldIndexPastTheirTablesAreRefusedAtLoad)
{
    auto table = [](FtdImage& image, uint32_t type) -> FtdTable& { return image.tables[table_index(image, type)]; };
    const StrokeMutant mutants[] = {
        {"a long sequence's offset past the long sequences",
         [&](FtdImage& i) { set_u32(table(i, 0x1007), 4 * 5, 0x80000000u | 4); }},
        {"a long sequence's offset whose second word lies outside",
         [&](FtdImage& i) { set_u32(table(i, 0x1007), 4 * 5, 0x80000000u | 3); }},
        {"stroke code 6", [&](FtdImage& i) { set_u32(table(i, 0x1007), 0, 6); }},
        {"stroke code 7 in a long sequence", [&](FtdImage& i) { set_u32(table(i, 0x1008), 4, 7); }},
        {"a radical number at the radical count",
         [&](FtdImage& i) { table(i, 0x1009).data[0] = static_cast<char>(41); }},
        {"a radical of 0 strokes", [&](FtdImage& i) { table(i, 0x1003).data[60 + 2] = 0; }},
        {"a radical of 21 strokes", [&](FtdImage& i) { table(i, 0x1003).data[60 + 2] = 21; }},
        {"stroke code 6 in a radical's further form",
         [&](FtdImage& i) { set_u32(table(i, 0x1003), 60 + 28, 6); }},
    };
    {
        Engine sound(ftd_write(stroke_image()));
        ASSERT_EQ(sound.code(), KB_OK);
        ASSERT_EQ(dumper_status(ftd_write(stroke_image())), 0);
        std::string decoded = dumper_decode(ftd_write(stroke_image()));
        for (const char* line : {"strokes 2 nnhhsh\n", "strokes 7 nnhhssszhszhpsnhhhsh\n"})
            EXPECT_NE(decoded.find(line), std::string::npos) << line;
    }
    for (const StrokeMutant& m : mutants) {
        FtdImage image = stroke_image();
        m.change(image);
        Engine e(ftd_write(image));
        EXPECT_EQ(e.code(), KB_ERR_BAD_LDB) << m.what;
        EXPECT_EQ(dumper_status(ftd_write(image), 135), 1) << m.what;
    }
}

TEST(StrokeTables, AnEndRadicalLongerThanItsCharacterMatchesNothing)
{
    FtdImage image = stroke_image();
    image.tables[table_index(image, 0x1009)].data[0] = static_cast<char>(0xC3);  // 一 "ends" with the heart
    Engine e(ftd_write(image));
    ASSERT_EQ(e.code(), KB_OK);
    e.next_query().mode = kStrokeMode;
    for (const std::u16string& input : {std::u16string(1, kHeart), std::u16string(1, kHeart) + strokes(u"h")}) {
        ASSERT_EQ(e.query(input), KB_OK);
        for (const std::u16string& text : e.texts())
            EXPECT_NE(text, u"一");
    }
}

}  // namespace
