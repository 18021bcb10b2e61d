// The shape modes' word index against the plain scan of the word table: for
// a table of stroke, wubi and cangjie inputs on the images with shape tables
// (made at test time from rime-data and libcangjie2-data), every page of 31,
// its codes, flags, word indexes and radical suggestions, and the ranked
// candidate list behind it with each score, equal to an instance of the same
// image whose index is switched off.
#include "ft/ftc/ftc_task.h"
#include "tests/ft/ftc/ftc_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kStroke = 2, kFull = 4, kWubi = 9, kQuick = 11;

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : std::string();
}

// Strokes written h s p n z; digits as keys; everything else as it is.
std::u16string units(int mode, const std::u16string& text)
{
    const std::u16string letters = u"hspnz", symbols = u"\u4E00\u4E28\u4E3F\u4E36\u4E5B";
    std::u16string out;
    for (char16_t c : text) {
        size_t k = letters.find(c);
        if (mode == kStroke && k != std::u16string::npos)
            out.push_back(symbols[k]);
        else if (c >= u'0' && c <= u'9')
            out.push_back(static_cast<char16_t>(0xE030 + (c - u'0')));
        else
            out.push_back(c);
    }
    return out;
}

// One page as text: the candidates with all they carry, the suggestions,
// the more flag and the ranked list (ids and scores).
std::string page_text(Engine& e)
{
    std::ostringstream out;
    const kbc_result_info& r = e.result();
    out << "count " << r.count << " more " << r.more << " assists " << r.assist_count << "\n";
    for (uint32_t a = 0; a < r.assist_count; ++a)
        out << " a " << r.assists[a].kind << " " << r.assists[a].text[0] << "\n";
    for (const kbc_cand_info& c : e.cands()) {
        out << " c";
        for (int i = 0; i < 32 && c.text[i] != 0; ++i)
            out << " " << c.text[i] << "/" << int(c.key_counts[i]) << "/" << c.word_indexes[i];
        out << " e";
        for (int i = 0; i < 32 && c.encode[i] != 0; ++i)
            out << " " << c.encode[i];
        out << " f " << c.flags << "\n";
    }
    const ftc_task* t = e.task();
    out << " list";
    for (uint32_t i = 0; i < t->cand_list.count; ++i)
        out << " " << t->cand_items[i].id << ":" << t->cand_items[i].score;
    out << "\n";
    return out.str();
}

// Every page of an input, pages of 31 while more remain.
std::string pages(Engine& e, int mode, const std::u16string& input)
{
    std::string out;
    e.next_query().mode = mode;
    uint32_t start = 0;
    for (int page = 0; page < 14; ++page) {
        int code = e.query(input, start, 31);
        out += "code " + std::to_string(code) + " " + page_text(e);
        if (code != KB_OK || !e.result().more)
            break;
        start += e.result().count;
    }
    return out;
}

struct Case {
    int mode;
    std::u16string input;
};

struct Pair {
    std::unique_ptr<Engine> indexed, scanned;
};

// An image twice: as loaded, and with its index off, so that every query scans.
bool load_pair(const std::string& file, uint32_t language, Pair* pair)
{
    std::string bytes = read_all(std::string(KQ_BUILD_DIR) + "/tests/" + file);
    if (bytes.empty())
        return false;
    pair->indexed = std::make_unique<Engine>(bytes, language);
    pair->scanned = std::make_unique<Engine>(bytes, language);
    EXPECT_EQ(pair->indexed->code(), KB_OK);
    EXPECT_EQ(pair->scanned->code(), KB_OK);
    ftc_shape_index& x = pair->scanned->task()->shape_index;
    x.stroke_built = x.wubi_built = x.cangjie_built = 0;
    return true;
}

void expect_same_pages(Pair& pair, const std::vector<Case>& cases, uint32_t config_bits = 0)
{
    for (Engine* e : {pair.indexed.get(), pair.scanned.get()}) {
        uint32_t config = 0;
        iKB_get_config(e->handle(), &config);
        iKB_set_config(e->handle(), config | config_bits);
    }
    size_t found = 0;
    for (const Case& c : cases) {
        std::u16string input = units(c.mode, c.input);
        std::string indexed = pages(*pair.indexed, c.mode, input);
        std::string scanned = pages(*pair.scanned, c.mode, input);
        EXPECT_EQ(indexed, scanned) << "mode " << c.mode << " input " << std::string(c.input.begin(), c.input.end());
        found += indexed.find(" c ") != std::string::npos;
    }
    // Something to compare: most inputs find candidates.
    EXPECT_GT(found, cases.size() * 3 / 4);
}

TEST(ShapeIndex, StrokeAndWubiPagesEqualTheScan)
{
    Pair pair;
    if (!load_pair("ftc_shape_ldb.bin", 135, &pair))
        GTEST_SKIP() << "the image with shape tables was not made (rime-data-stroke or rime-data-wubi missing)";
    EXPECT_TRUE(pair.indexed->task()->shape_index.stroke_built);
    EXPECT_TRUE(pair.indexed->task()->shape_index.wubi_built);
    const std::vector<Case> cases = {
        // Strokes one by one (江), all five first strokes, wildcards before and among them.
        {kStroke, u"n"}, {kStroke, u"nn"}, {kStroke, u"nnh"}, {kStroke, u"nnhhsh"}, {kStroke, u"h"},
        {kStroke, u"s"}, {kStroke, u"p"}, {kStroke, u"z"}, {kStroke, u"?n"}, {kStroke, u"n?h"},
        {kStroke, u"??h"}, {kStroke, u"hhhhhhhhhhhh"},
        // Separators end a character early: also one that has no strokes left.
        {kStroke, u"h'"}, {kStroke, u"h'h"}, {kStroke, u"nn'hs"}, {kStroke, u"?'n"},
        // A radical first (氵, 亻) and a radical after strokes.
        {kStroke, u"\u6C35"}, {kStroke, u"\u6C35hhsh"}, {kStroke, u"\u4EBBs"}, {kStroke, u"h\u6C35"},
        // Wubi letters (我 trnt; q its short code that is not its first letter), keys, wildcards.
        {kWubi, u"t"}, {kWubi, u"tr"}, {kWubi, u"trn"}, {kWubi, u"trnt"}, {kWubi, u"q"}, {kWubi, u"r"},
        {kWubi, u"8"}, {kWubi, u"87"}, {kWubi, u"8768"}, {kWubi, u"7"}, {kWubi, u"t?"}, {kWubi, u"?r"},
        {kWubi, u"?rn"}, {kWubi, u"8r6t"}, {kWubi, u"trntt"},
    };
    expect_same_pages(pair, cases);
}

TEST(ShapeIndex, CangjiePagesEqualTheScanInFullAndQuickInput)
{
    Pair pair;
    if (!load_pair("ftc_cangjie_ldb.bin", 137, &pair))
        GTEST_SKIP() << "the cangjie image was not made (libcangjie2-data or rime-data-stroke missing)";
    EXPECT_TRUE(pair.indexed->task()->shape_index.cangjie_built);
    std::vector<Case> cases;
    for (int mode : {kFull, kQuick})
        for (const char16_t* input : {u"g", u"gr", u"grm", u"grmb", u"grmbc", u"a", u"o", u"g?", u"?r", u"g??bc",
                                      u"oiar", u"hapi"})
            cases.push_back({mode, input});
    expect_same_pages(pair, cases);
    // Full input that also tries the quick forms.
    expect_same_pages(pair, cases, FTC_CFG_CANGJIE_QUICK);
}

}  // namespace
