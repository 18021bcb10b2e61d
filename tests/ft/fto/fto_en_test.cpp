// The English test image (wamerican's list through make-alpha-ldb) against
// real peers: its bytes made again, the dumper and python3's zlib for every
// record, the prefix lists of `look` over the list, a python3 model of the
// telephone keys, a brute-force edit bound for auto-correction, and python3's
// case rules. Skipped, by name, without the package.
#include "tests/ft/fto/fto_fixtures.h"
#include "ft/fto/fto_udb.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

using Words = std::vector<std::string>;

const char kWordList[] = "/usr/share/dict/american-english";
constexpr int32_t kEnglish = 1;

// One script serves several checks; the word after its path (upper, freqs, keys, edits or case)
// picks the model to run.
std::string model()
{
    return std::string(KQ_SOURCE_DIR) + "/tests/ft/fto/en_model.py";
}

// The newline that ends the text does not produce an extra empty line, so the number of lines can
// be compared with the number of inputs. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Empty fields are kept: two tabs in a row give an empty string between them. A line without a tab
// comes back as its single field, so at(0) is valid for any line.
std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        out.push_back(line.substr(start, tab - start));
    out.push_back(line.substr(start));
    return out;
}

// The apostrophe-free lower-case form the oracles compare.
std::string bare(const std::string& word)
{
    // Works on UTF-16 units and not on bytes, so that an accented letter is lowered as one letter.
    std::u16string w;
    for (char16_t c : u16(word))
        if (c != u'\'')
            w.push_back(alpha_lower(c));
    return utf8(w);
}

bool all_ascii_lower(const std::string& s)
{
    // The bytes of a letter outside ASCII fail the range test, so such words are turned down as a
    // whole. An empty string passes.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The exact counts hold for one release of the word list only. With another release the tests
// still run and just leave those counts out.
bool figures_hold()
{
    ToolResult r = run_tool({"dpkg-query", "-W", "-f=${Version}", "wamerican"});
    return r.status == 0 && r.out == "2020.12.07-2";
}

// What the ranking needs of a record.
struct Ranked {
    uint32_t freq, address;
    size_t bare_units;  // letters without the apostrophe
};

// Everything the checks share, made once: the image, its instance and the
// dumper's records.
struct English {
    std::string image;
    std::unique_ptr<AlphaEngine> engine;
    std::vector<DumpedWord> records;
    std::map<std::string, Ranked> by_text;

    // The engine's ranking of these words for N typed units: the
    // apostrophe-free word of exactly N letters first, then frequency, then
    // address; the first 200.
    Words ranked(const Words& words, size_t n) const
    {
        std::vector<std::pair<const Ranked*, const std::string*>> list;
        // at() throws when an oracle names a word that the image lacks, so a missing record cannot
        // slip through. The list holds pointers into by_text and words, which both outlive it.
        for (const std::string& w : words)
            list.push_back({&by_text.at(w), &w});
        // For n = 4 "don't" counts as 4 letters and goes ahead of every longer word, however
        // frequent. The address decides last, so words of equal frequency still have a fixed
        // order.
        std::sort(list.begin(), list.end(), [n](const auto& a, const auto& b) {
            bool ea = a.first->bare_units == n, eb = b.first->bare_units == n;
            if (ea != eb)
                return ea;
            if (a.first->freq != b.first->freq)
                return a.first->freq > b.first->freq;
            return a.first->address < b.first->address;
        });
        Words out;
        for (size_t i = 0; i < list.size() && i < KBO_LIST_CANDS; ++i)
            out.push_back(*list[i].second);
        return out;
    }
};

// Stays null when there is no image; SetUp then skips each test before anything follows the
// pointer.
English* g_english = nullptr;

class EnglishImage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string image = en_ldb_bytes();
        if (image.empty())
            return;
        g_english = new English;
        g_english->image = image;
        // Loaded without a user dictionary, so the candidates come from the image alone and can be
        // compared with the plain word list.
        g_english->engine = std::make_unique<AlphaEngine>(image, nullptr, kEnglish);
        g_english->records = dumped_words(image, kEnglish);
        for (const DumpedWord& d : g_english->records)
            g_english->by_text[d.text] = Ranked{d.freq, d.address, u16(bare(d.text)).size()};
    }
    static void TearDownTestSuite()
    {
        delete g_english;
        g_english = nullptr;
    }
    void SetUp() override
    {
        SKIP_WITHOUT_EN_LDB(en_ldb_bytes());
        ASSERT_NE(g_english, nullptr);
        ASSERT_EQ(g_english->engine->code(), KB_OK);
        // All tests share one engine, and the auto-correction test changes its configuration.
        // Resetting it here keeps the outcome independent of the order in which tests run.
        ASSERT_EQ(iKB_set_config(h(), 0), KB_OK);
    }
    kb_handle h() { return g_english->engine->handle(); }
    const English& en() { return *g_english; }

    // Every two-letter a-z prefix of the list, and a seeded 500 of the
    // three- to five-letter ones that have at most 200 words. The counts are
    // of the two-letter prefixes and of the two- to five-letter ones with at
    // most 200 words.
    std::vector<std::string> prefixes(size_t* two_count = nullptr, size_t* small_count = nullptr)
    {
        // The map keeps the prefixes sorted. The tests that cut the two-letter ones at 'n' need
        // that order, and the seeded sample needs a stable input.
        std::map<std::string, size_t> words_of;
        for (const DumpedWord& d : en().records) {
            std::string b = bare(d.text);
            // "don't" is counted under "do", "don" and "dont", as the apostrophe is gone before
            // the prefixes are cut.
            for (size_t n = 2; n <= 5 && n <= b.size(); ++n) {
                std::string p = b.substr(0, n);
                // Once a prefix holds a byte outside a to z, the longer ones hold it too, so the
                // word is finished.
                if (!all_ascii_lower(p))
                    break;
                ++words_of[p];
            }
        }
        std::vector<std::string> two, small;
        size_t small_all = 0;
        for (const auto& [p, count] : words_of) {
            if (p.size() == 2)
                two.push_back(p);
            // Counts two-letter prefixes as well, whereas the sample below is drawn from the
            // longer ones only.
            small_all += count <= KBO_LIST_CANDS;
            if (p.size() > 2 && count <= KBO_LIST_CANDS)
                small.push_back(p);
        }
        if (two_count != nullptr)
            *two_count = two.size();
        if (small_count != nullptr)
            *small_count = small_all;
        std::vector<std::string> picked;
        // The seed is fixed, so each test that calls this function gets the same 500 and the two
        // halves fit together. With fewer than 500 to choose from, all are taken.
        std::sample(small.begin(), small.end(), std::back_inserter(picked), 500, std::mt19937(51));
        // The two-letter prefixes always come first, so *two_count is also the index at which the
        // sampled ones begin.
        two.insert(two.end(), picked.begin(), picked.end());
        return two;
    }
};

TEST_F(EnglishImage, IsMadeAgainByteForByteWithItsFigures)
{
    // Created empty to get a path of its own for the script to write to; the file goes away with
    // the object.
    TempFile again("en_ldb.bin", "");
    ToolResult r = run_tool({"sh", std::string(KQ_SOURCE_DIR) + "/tests/ft/fto/make_en_ldb.sh",
                             built_program("tools/make-alpha-ldb"), again.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both images, several hundred
    // thousand bytes each, on a difference.
    EXPECT_TRUE(read_file(again.path()) == en().image) << "two runs differ";
    EXPECT_GT(en().image.size(), 700000u);
    EXPECT_LT(en().image.size(), 800000u);

    fto_task* t = g_english->engine->task();
    // The 42 symbols are the apostrophe, 26 plain letters and 15 accented ones. Five bits reach
    // only 32 values, so a symbol takes 6.
    EXPECT_EQ(fto_alphabet_size(t), 42);
    EXPECT_EQ(t->symbol_bits, 6);
    EXPECT_EQ(t->has_cases, 1);
    EXPECT_EQ(t->punct_len, 1);
    EXPECT_EQ(t->punct[0], u'\'');
    EXPECT_EQ(t->keymap.flags, 0u);
    const std::u16string lower(reinterpret_cast<const char16_t*>(t->lower));
    EXPECT_EQ(utf8(lower), "'abcdefghijklmnopqrstuvwxyzáâäåçèéêíñóôöûü");
    ToolResult upper = run_tool({"python3", model(), "upper"}, utf8(lower) + "\n");
    ASSERT_EQ(upper.status, 0) << upper.err;
    EXPECT_EQ(utf8(reinterpret_cast<const char16_t*>(t->upper)) + "\n", upper.out);
    if (figures_hold()) {
        EXPECT_EQ(en().records.size(), 104282u);
    }

    // A fresh 4096-byte block: alphabet tables of 88 bytes put the word table
    // at 328 with 3768 bytes; (68 + 84 + 88 + 88) × 100 div 4096 = 8.
    ImageBlock block(std::string(4096, '\0'));
    // Declared after the block, so it is destroyed first and unloads while the user dictionary's
    // memory still exists.
    AlphaEngine with_udb(en().image, &block, kEnglish);
    ASSERT_EQ(with_udb.code(), KB_OK);
    const ft_table_header* words = with_udb.task()->udb_word_table;
    EXPECT_EQ(words->offset, 328u);
    EXPECT_EQ(words->length, 3768u);
    EXPECT_EQ(iKB_udb_use_rate(with_udb.handle()), 8);
}

TEST_F(EnglishImage, EveryRecordAgreesWithTheDumperAndTheFrequencyRule)
{
    std::string lines;
    for (const DumpedWord& d : en().records) {
        lines += std::to_string(d.freq) + "\t" + d.text + "\n";
        uint16_t out[KBO_WORD_UNITS];
        uint32_t freq = 0;
        // Reads the record at the address the dumper printed, so two separate readers of the
        // format have to agree on where it lies, its text and its frequency.
        ASSERT_EQ(fto_ldb_get_cand(g_english->engine->task(), KBO_MODE_AS_STORED, out, d.address, &freq), 0);
        ASSERT_EQ(utf8(reinterpret_cast<const char16_t*>(out)), d.text);
        ASSERT_EQ(freq, d.freq) << d.text;
    }
    ToolResult r = run_tool({"python3", model(), "freqs", kWordList}, lines);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok " + std::to_string(en().records.size()) + "\n");
    // by_text keeps one entry for each text, so a repeated word would make it smaller than the
    // record list.
    EXPECT_EQ(en().by_text.size(), en().records.size()) << "the list repeats a word";
}

// For each letter prefix, the page of config 0 and mode 5 against what
// `look -f` finds in "apostrophe-free word<TAB>word" lines sorted as it reads
// them, in the engine's ranking.
void expect_pages_as_look_finds(kb_handle h, const English& en, const std::vector<std::string>& prefixes)
{
    // The stripped form comes first, as in "dont<TAB>don't", because look compares from the start
    // of the line. The word after the tab is what the engine should offer.
    std::string pairs;
    for (const std::string& w : lines_of(read_file(kWordList))) {
        std::string stripped;
        for (char c : w)
            if (c != '\'')
                stripped.push_back(c);
        pairs += stripped + "\t" + w + "\n";
    }
    // look searches by halving, so the file must be sorted in the order it expects: the same
    // locale and the same folding of case as in the call below.
    ToolResult sorted = run_tool({"env", "LC_ALL=C", "sort", "-f"}, pairs);
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    TempFile oracle("oracle.txt", sorted.out);
    // One look per prefix, in one shell: each list ends with a line "--".
    std::string input;
    for (const std::string& p : prefixes)
        input += p + "\n";
    // "look-all" fills $0 and the oracle's path becomes $1. The echo ends each round, so a prefix
    // that look does not find leaves an empty list and not a failed run.
    ToolResult look = run_tool(
        {"sh", "-c", "while read -r p; do LC_ALL=C look -f \"$p\" \"$1\"; echo --; done", "look-all", oracle.path()},
        input);
    ASSERT_EQ(look.status, 0) << look.err;
    // Starts with one open list, and each "--" opens another. After the last prefix one empty list
    // remains, hence the size of prefixes plus one. A line from the oracle has a tab and cannot be
    // taken for the mark.
    std::vector<Words> lists(1);
    for (const std::string& line : lines_of(look.out)) {
        if (line == "--")
            lists.emplace_back();
        else
            lists.back().push_back(split_tabs(line).at(1));
    }
    ASSERT_EQ(lists.size(), prefixes.size() + 1);
    for (size_t i = 0; i < prefixes.size(); ++i) {
        const std::string& p = prefixes[i];
        Page page = query_page(h, u16(p));
        ASSERT_EQ(page.code, KB_OK);
        // The prefixes are plain ASCII, so p.size() is also the number of typed units that the
        // ranking asks for.
        EXPECT_EQ(utf8_all(page.words), en.ranked(lists[i], p.size())) << p;
        // Holds for prefixes with more than 200 words too: the list is cut at 200 and no further
        // page is announced.
        EXPECT_EQ(page.more, 0u) << p;
    }
}

// The prefixes in four parts, each a test of its own: the two-letter ones
// (with their long lists) from a to m and from n to z, and the 500 longer
// ones in two halves.
TEST_F(EnglishImage, TwoLetterPrefixesFromAToMOfferWhatLookFinds)
{
    size_t two = 0, small = 0;
    std::vector<std::string> all = prefixes(&two, &small);
    if (figures_hold()) {
        EXPECT_EQ(two, 489u);
        EXPECT_EQ(small, 37837u);
    }
    // Finds the first two-letter prefix from 'n' on. The search ends at two, since the sampled
    // prefixes behind it start again from the front of the alphabet.
    auto n = std::find_if(all.begin(), all.begin() + two, [](const std::string& p) { return p[0] >= 'n'; });
    expect_pages_as_look_finds(h(), en(), std::vector<std::string>(all.begin(), n));
    // The walk passes over the apostrophe.
    Words dont = utf8_all(query_page(h(), u"dont").words);
    EXPECT_EQ(dont.front(), "don't");
}

TEST_F(EnglishImage, TwoLetterPrefixesFromNToZOfferWhatLookFinds)
{
    size_t two = 0;
    std::vector<std::string> all = prefixes(&two);
    // The same cut as in the test for a to m, so the two tests together cover each two-letter
    // prefix once.
    auto n = std::find_if(all.begin(), all.begin() + two, [](const std::string& p) { return p[0] >= 'n'; });
    expect_pages_as_look_finds(h(), en(), std::vector<std::string>(n, all.begin() + two));
    Words ocl = utf8_all(query_page(h(), u"ocl").words);
    EXPECT_EQ(ocl.front(), "o'clock");
}

TEST_F(EnglishImage, LongerPrefixesFirstHalfOfferWhatLookFinds)
{
    size_t two = 0;
    std::vector<std::string> all = prefixes(&two);
    // Makes sure that both halves of 250 exist before iterators are moved that far.
    ASSERT_EQ(all.size(), two + 500);
    expect_pages_as_look_finds(h(), en(), std::vector<std::string>(all.begin() + two, all.begin() + two + 250));
}

TEST_F(EnglishImage, LongerPrefixesSecondHalfOfferWhatLookFinds)
{
    size_t two = 0;
    std::vector<std::string> all = prefixes(&two);
    ASSERT_EQ(all.size(), two + 500);
    expect_pages_as_look_finds(h(), en(), std::vector<std::string>(all.begin() + two + 250, all.end()));
}

TEST_F(EnglishImage, KeySequencesOfferWhatTheKeyModelFinds)
{
    std::map<char, char> digit;
    const char* groups[] = {"abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz"};
    for (int d = 2; d <= 9; ++d)
        for (const char* c = groups[d - 2]; *c != '\0'; ++c)
            digit[*c] = static_cast<char>('0' + d);
    // Different prefixes can share their keys: "ab", "ac" and "bc" are all 22. The set asks for
    // each sequence once.
    std::set<std::string> sequences;
    for (const std::string& p : prefixes()) {
        std::string keys;
        for (char c : p)
            keys.push_back(digit.at(c));
        sequences.insert(keys);
    }
    std::string input;
    for (const std::string& s : sequences)
        input += s + "\n";
    ToolResult r = run_tool({"python3", model(), "keys", kWordList}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), sequences.size());
    for (const std::string& line : lines) {
        std::vector<std::string> fields = split_tabs(line);
        std::u16string units;
        for (char d : fields[0])
            units.push_back(static_cast<char16_t>(0xE000 + d));
        Words matched;
        for (size_t i = 1; i < fields.size(); ++i)
            if (u16(fields[i]).size() >= 2)
                matched.push_back(fields[i]);
        Page page = query_page(h(), units);
        ASSERT_EQ(page.code, KB_OK);
        EXPECT_EQ(utf8_all(page.words), en().ranked(matched, fields[0].size())) << fields[0];
    }
}

TEST_F(EnglishImage, AutoCorrectedCandidatesLieWithinTheEditBudget)
{
    ASSERT_EQ(iKB_set_config(h(), KBO_CONFIG_UDB_WORDS | KBO_CONFIG_AUTO_CORRECT), KB_OK);
    std::vector<std::string> sources;
    // With at least 9 letters, a cut of 4 to 8 is always a true prefix of the word.
    for (const DumpedWord& d : en().records)
        if (d.text.size() >= 9 && all_ascii_lower(d.text))
            sources.push_back(d.text);
    std::vector<std::string> picked;
    std::sample(sources.begin(), sources.end(), std::back_inserter(picked), 120, std::mt19937(139));
    std::mt19937 rng(4);
    std::string lines;
    size_t offered = 0;
    for (const std::string& word : picked) {
        size_t n = 4 + rng() % 5;  // 4..8 units
        std::string typed = word.substr(0, n);
        // One edit for 4 to 7 units and two for 8.
        for (size_t e = 0; e < n / 4; ++e) {
            // The remainder is never taken by zero: the text starts with at least 4 units and
            // loses one only while it has more than 3, so it keeps at least 3.
            size_t at = 2 + rng() % (typed.size() - 2);  // the first two letters choose the buckets
            switch (rng() % 4) {
            case 0: typed[at] = static_cast<char>('a' + rng() % 26); break;
            case 1: typed.insert(at, 1, static_cast<char>('a' + rng() % 26)); break;
            case 2:
                if (typed.size() > 3)
                    typed.erase(at, 1);
                break;
            default:
                if (at + 1 < typed.size())
                    std::swap(typed[at], typed[at + 1]);
                break;
            }
        }
        Page page = query_page(h(), u16(typed));
        ASSERT_EQ(page.code, KB_OK) << typed;
        offered += page.words.size();
        // One line for each typed text, followed by its candidates. A text without candidates
        // still gets its line.
        lines += typed;
        for (const std::string& c : utf8_all(page.words))
            lines += "\t" + c;
        lines += "\n";
    }
    ToolResult r = run_tool({"python3", model(), "edits"}, lines);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& verdict : lines_of(r.out))
        EXPECT_EQ(verdict, "ok");
    // The edit check passes trivially for empty pages, so the total must exceed one candidate per
    // typed text on average.
    EXPECT_GT(offered, picked.size());
}

TEST_F(EnglishImage, CaseModesFollowPythonsCaseRules)
{
    // Every 16th prefix: the two-letter ones with their long lists, and
    // some of the rest.
    std::vector<std::string> all = prefixes(), some;
    for (size_t i = 0; i < all.size(); i += 16)
        some.push_back(all[i]);
    std::vector<Words> pages;
    std::string input;
    for (const std::string& p : some) {
        // These pages use the default mode, and their order is the one expected in the other modes
        // as well.
        pages.push_back(utf8_all(query_page(h(), u16(p)).words));
        for (const std::string& w : pages.back())
            input += w + "\n";
    }
    ToolResult r = run_tool({"python3", model(), "case"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> all_rows = lines_of(r.out);
    // Python answers for all pages in a single run, and next marks where the rows of the current
    // page begin.
    size_t next = 0;
    for (size_t k = 0; k < some.size(); ++k) {
        const std::string& p = some[k];
        ASSERT_LE(next + pages[k].size(), all_rows.size());
        std::vector<std::string> rows(all_rows.begin() + static_cast<long>(next),
                                      all_rows.begin() + static_cast<long>(next + pages[k].size()));
        next += pages[k].size();
        // The order must match the columns of the script's rows, because m indexes both.
        const uint32_t modes[] = {KBO_MODE_LOWER, KBO_MODE_UPPER, KBO_MODE_CAPITAL};
        for (int m = 0; m < 3; ++m) {
            // A page shows each text once.
            Words expected;
            for (const std::string& row : rows) {
                std::string text = split_tabs(row).at(m);
                // Two stored words that differ only in case, such as "Polish" and "polish", become
                // one text in lower case. The first keeps its place and the second is left out.
                if (std::find(expected.begin(), expected.end(), text) == expected.end())
                    expected.push_back(text);
            }
            EXPECT_EQ(utf8_all(query_page(h(), u16(p), modes[m]).words), expected) << p << " mode " << modes[m];
        }
    }
}

}  // namespace
