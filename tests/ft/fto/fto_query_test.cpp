// The alphabetic query: its checks in order, the one-unit query, the match
// classes and their ranking, auto-correction within its budget, segment
// skipping, keys with secondary symbols, and a list that keeps exactly the
// best 200 of more matching words.
#include "ft/fto/fto_query.h"
#include "tests/ft/fto/fto_fixtures.h"
#include "tests/ft/ftj/ftj_fixture.h"
#include "tests/support/allocation_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

namespace {

using Words = std::vector<std::string>;

// The frequencies are set against the length of the match: carbon (2000) is far above car (100),
// and wordsmith (2047) above word (500). A ranking by frequency alone would therefore put the
// exact word in the wrong place.
std::string word_image()
{
    AlphaSource s = alpha_source({
        {u"car", 100},        {u"cart", 300},    {u"care", 200},       {u"carbon", 2000},  {u"cat", 10},
        {u"word", 500},       {u"world", 400},   {u"wordsmith", 2047}, {u"wonderful", 900}, {u"wok", 800},
        {u"new-york", 50},    {u"newt", 60},     {u"zz", 0},
    });
    // The alphabet is given in full because a typed unit outside it is refused. Inputs such as
    // "woxd" or "Q" use letters that no word has, and they must count as typing errors or letters,
    // not as bad input.
    s.alphabet = u"-abcdefghijklmnopqrstuvwxyz";
    s.punctuation = u"-";
    s.keys = telephone_keys();
    return alpha_ldb_write(s);
}

// GoogleTest makes a new object for each test, so each one has its own instance, and a
// configuration or keymap set in one test does not reach the next.
class AlphaQuery : public ::testing::Test {
protected:
    AlphaEngine engine_{word_image()};
    kb_handle h() { return engine_.handle(); }
    // Sets the configuration on each call, so a row of a table does not depend on what the row
    // before it left behind.
    Words words(const std::u16string& input, uint32_t config)
    {
        EXPECT_EQ(iKB_set_config(h(), config), KB_OK);
        Page p = query_page(h(), input);
        EXPECT_EQ(p.code, KB_OK) << utf8(input);
        return utf8_all(p.words);
    }
};

// Calls that are wrong in two ways show which check comes first: missing records before the
// handle, and the loaded mark before the contents of the query.
TEST_F(AlphaQuery, ChecksComeInOrder)
{
    kbo_query_info q;
    std::memset(&q, 0, sizeof(q));
    q.mode = KBO_MODE_AS_STORED;
    q.input[0] = u'c';
    q.input[1] = u'a';
    q.count = 10;
    kbo_result_info r;
    std::memset(&r, 0, sizeof(r));
    EXPECT_EQ(iKBO_query(nullptr, nullptr, &r), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKBO_query(nullptr, &q, nullptr), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKBO_query(nullptr, &q, &r), KB_ERR_BAD_HANDLE);
    // The mark is cleared by hand, with a bad mode in the query as well, and the answer must be
    // about the load. It has to be set again before the rows below, which expect to get past this
    // check.
    engine_.task()->header.loaded = 0;
    q.mode = 9;
    EXPECT_EQ(iKBO_query(h(), &q, &r), KB_ERR_NOT_LOADED);
    engine_.task()->header.loaded = 1;

    // The largest count is 10 for a page in the record and 200 for one outside it, and a page may
    // start at 0 to 199. Start 199 with count 200 is accepted although it reaches past the end of
    // the list.
    struct Row {
        const char* what;
        uint32_t mode, start, count;
        bool magic;
        std::u16string input;
        int code;
    } rows[] = {
        {"mode 9", 9, 0, 10, false, u"ca", KB_ERR_BAD_ARG},
        {"mode 14", 14, 0, 10, false, u"ca", KB_ERR_BAD_ARG},
        {"start 200", 5, 200, 10, true, u"ca", KB_ERR_BAD_ARG},
        {"count 11 in the record", 5, 0, 11, false, u"ca", KB_ERR_BAD_ARG},
        {"count 201 outside it", 5, 0, 201, true, u"ca", KB_ERR_BAD_ARG},
        {"count 200 outside it", 5, 199, 200, true, u"ca", KB_OK},
        {"empty input", 5, 0, 10, false, u"", KB_ERR_BAD_INPUT},
        {"32 units", 5, 0, 10, false, std::u16string(32, u'c'), KB_ERR_BAD_INPUT},
        {"a unit of neither kind", 5, 0, 10, false, u"c!", KB_ERR_BAD_INPUT},
        {"a key without symbols", 5, 0, 10, false, u"c\uE030", KB_ERR_BAD_INPUT},
    };
    std::vector<kbo_cand_info> ext(KBO_LIST_CANDS);
    for (const Row& row : rows) {
        std::memset(&q, 0, sizeof(q));
        q.mode = row.mode;
        q.start = row.start;
        q.count = row.count;
        std::memcpy(q.input, row.input.data(), sizeof(char16_t) * std::min<size_t>(row.input.size(), 32));
        // The record is filled with junk, so the query cannot lean on a zeroed one. The mark must
        // then be written in either case, as it alone tells whether the page goes outside the
        // record.
        std::memset(&r, 0x55, sizeof(r));
        r.magic = row.magic ? KBO_RESULT_MAGIC : 0;
        r.ext_cands = ext.data();
        EXPECT_EQ(iKBO_query(h(), &q, &r), row.code) << row.what;
    }
    // The page outside the record must be there.
    std::memset(&q, 0, sizeof(q));
    // Ten candidates would fit in the record itself, yet the mark asks for the outside page, and a
    // null pointer there is refused with no falling back.
    q.mode = KBO_MODE_AS_STORED;
    q.input[0] = u'c';
    q.count = 10;
    r.magic = KBO_RESULT_MAGIC;
    r.ext_cands = nullptr;
    EXPECT_EQ(iKBO_query(h(), &q, &r), KB_ERR_BAD_ARG);
}

// A single unit gives the letters it stands for and not the words that begin with them. The key
// has three, so a page starting at 3 is empty but no error, and the page of one letter from 1
// reports that another follows.
TEST_F(AlphaQuery, OneUnitOffersItsLettersPageByPage)
{
    struct Row {
        std::u16string input;
        uint32_t mode, start, count;
        Words words;
        uint32_t more;
    } rows[] = {
        {u"\uE032", KBO_MODE_UPPER, 0, 10, {"A", "B", "C"}, 0},
        {u"\uE032", KBO_MODE_UPPER, 3, 10, {}, 0},
        {u"\uE032", KBO_MODE_AS_STORED, 0, 2, {"a", "b"}, 1},
        {u"\uE032", KBO_MODE_CAPITAL, 1, 1, {"B"}, 1},
        {u"Q", KBO_MODE_AS_STORED, 0, 10, {"q"}, 0},
    };
    for (const Row& row : rows) {
        Page p = query_page(h(), row.input, row.mode, row.start, row.count);
        EXPECT_EQ(p.code, KB_OK);
        EXPECT_EQ(utf8_all(p.words), row.words) << row.start << "," << row.count;
        EXPECT_EQ(p.more, row.more) << row.start << "," << row.count;
    }
    // The page in the record: no more than ten slots are written.
    kbo_query_info q;
    std::memset(&q, 0, sizeof(q));
    q.mode = KBO_MODE_AS_STORED;
    q.input[0] = 0xE032;
    q.count = 10;
    kbo_result_info r;
    // A zeroed record has no mark, so the candidates go to its own array.
    std::memset(&r, 0, sizeof(r));
    EXPECT_EQ(iKBO_query(h(), &q, &r), KB_OK);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.cands[2].word[0], u'c');
}

// The word that the input spells in full comes first even with the lowest frequency: car (100)
// stands before carbon (2000), cart (300) and care (200). The order after it is by frequency.
TEST_F(AlphaQuery, TheExactWordRanksFirstThenFrequency)
{
    EXPECT_EQ(words(u"car", 0), (Words{"car", "carbon", "cart", "care"}));
    EXPECT_EQ(words(u"word", 0), (Words{"word", "wordsmith"}));
    // The same through the keys; a frequency of 0 is still offered.
    EXPECT_EQ(words(u"\uE032\uE032\uE037", 0), (Words{"car", "carbon", "cart", "care"}));
    EXPECT_EQ(words(u"zz", 0), Words{"zz"});
    EXPECT_EQ(words(u"wrd", 0), Words{});
}

// The budget is the number of units divided by 4, rounded down: none for 3 units, one for 4 to 7,
// two for 8. "wodnefru" has two swaps, dn for nd and fr for rf, and 8 units pay for both; without
// its last letter there are 7 units and one edit.
TEST_F(AlphaQuery, AutoCorrectionAllowsOneEditForEveryFourUnits)
{
    struct Row {
        const char* what;
        std::u16string input;
        const char* word;
        bool found;  // under 0x2; never under 0
    } rows[] = {
        {"swap with the next unit", u"wodr", "word", true},
        {"substitution", u"woxd", "word", true},
        {"omitted letter", u"wold", "world", true},
        {"extra unit, 5 units find 4 letters", u"worxd", "word", true},
        {"4 units still ask for 4 letters", u"wokx", "wok", false},
        {"last unit mistyped", u"worx", "world", true},
        {"two errors in 8 units", u"wodnefru", "wonderful", true},
        {"two errors in 7 units", u"wodnefr", "wonderful", false},
        {"an error in 3 units", u"wxr", "word", false},
    };
    for (const Row& r : rows) {
        // The plain query must not find the word, which shows that the correction is what brings
        // it in. Counting instead of searching also catches a word offered twice, since several
        // edits can lead to the same one.
        Words plain = words(r.input, 0);
        EXPECT_EQ(std::count(plain.begin(), plain.end(), r.word), 0) << r.what;
        Words corrected = words(r.input, KBO_CONFIG_AUTO_CORRECT);
        EXPECT_EQ(std::count(corrected.begin(), corrected.end(), r.word), r.found ? 1 : 0) << r.what;
    }
    // An exact word keeps its class above any corrected one.
    Words w = words(u"word", KBO_CONFIG_AUTO_CORRECT);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front(), "word");
}

TEST_F(AlphaQuery, ScoresHoldClassLengthAndWeightedFrequencyInTheirBits)
{
    // The score is worked out against the query kept in the instance, so a query for "wo" has to
    // run first. Without it the calls below would have nothing to compare with.
    ASSERT_EQ(query_page(h(), u"wo").code, KB_OK);
    fto_task* t = engine_.task();
    const uint16_t wo[] = {u'w', u'o', 0};
    const uint16_t word[] = {u'w', u'o', u'r', u'd', 0};
    // The class sits from bit 28: 3 for the exact word, 2 for a longer one. From bit 23 comes 2,
    // the number of typed units, which is the same for "wo" and "word". Below it, a frequency of
    // 2047 weighs 4095 and one of 1023 weighs 2046. A level adds 1023 per step, so level 31 would
    // give 31,713 + 4,095 = 35,808 and is held at 32,767.
    struct Row {
        const uint16_t* word;
        int length;
        uint32_t freq, level, expected;
    } rows[] = {
        {wo, 2, 2047, 0, (3u << 28) | (2u << 23) | 8 * 4095 * 8},
        {wo, 2, 0, 0, (3u << 28) | (2u << 23)},
        {word, 4, 1023, 0, (2u << 28) | (2u << 23) | 8 * 2046 * 8},
        {wo, 2, 2047, 7, (3u << 28) | (2u << 23) | 8 * (7 * 1023 + 4095) * 8},
        // The largest weighted frequency: 8 × 32,767 × 8 = 2,097,088 < 2^23.
        {wo, 2, 2047, 31, (3u << 28) | (2u << 23) | 2097088},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fto_match_cand(t, r.word, r.length, r.freq, r.level), r.expected) << r.freq << " " << r.level;
}

TEST_F(AlphaQuery, SegmentSkippingJumpsToTheNextPartOfAWord)
{
    // The y of "ny" begins the part after the hyphen. Reaching it means leaving out the rest of
    // "new", which needs the configuration bit.
    EXPECT_EQ(words(u"ny", 0), Words{});
    EXPECT_EQ(words(u"ny", KBO_CONFIG_SKIP_SEGMENTS), Words{"new-york"});
    // The hyphen itself may be typed or passed over.
    EXPECT_EQ(words(u"new-y", 0), Words{"new-york"});
    // Passing over the hyphen needs no configuration bit, unlike leaving out letters.
    EXPECT_EQ(words(u"newy", 0), Words{"new-york"});
    EXPECT_EQ(words(u"new", 0), (Words{"newt", "new-york"}));
}

// Primary is the number of leading symbols that count in full, so here a is primary and b
// secondary. With the flag off both count the same and bx wins by its frequency of 200; with it
// on, ax comes first although it has 100.
TEST(AlphaKeys, SecondarySymbolsCountLessWhenTheKeymapSaysSo)
{
    AlphaSource s = alpha_source({{u"ax", 100}, {u"bx", 200}});
    AlphaEngine e(alpha_ldb_write(s));
    ASSERT_EQ(e.code(), KB_OK);
    for (uint32_t flags : {0u, 1u}) {
        kb_keymap k;
        std::memset(&k, 0, sizeof(k));
        k.flags = flags;
        k.count = 2;
        k.keys[0].key = 0xE041;
        k.keys[0].symbols[0] = u'a';
        k.keys[0].symbols[1] = u'b';
        k.keys[0].primary = 1;
        k.keys[1].key = 0xE042;
        k.keys[1].symbols[0] = u'x';
        ASSERT_EQ(iKB_set_keymap(e.handle(), 0, &k), KB_OK);
        // The answer is 0 for a primary symbol, 1 for a secondary one and -1 for none, the same
        // under both flags, so the flag takes effect in the ranking. A letter unit is not in the
        // keymap and gives -1 even against itself.
        EXPECT_EQ(fto_match_symbol(e.task(), 0xE041, u'a'), 0);
        EXPECT_EQ(fto_match_symbol(e.task(), 0xE041, u'b'), 1);
        EXPECT_EQ(fto_match_symbol(e.task(), 0xE041, u'x'), -1);
        EXPECT_EQ(fto_match_symbol(e.task(), u'a', u'a'), -1);
        Page p = query_page(e.handle(), u"\uE041\uE042");
        EXPECT_EQ(utf8_all(p.words), flags ? (Words{"ax", "bx"}) : (Words{"bx", "ax"})) << "flags " << flags;
    }
}

// The records of a query for the whole ranked list of a letter input, made
// before the call (query_page allocates as it collects the page).
void list_query(const char16_t* input, kbo_query_info* q, kbo_result_info* r, std::vector<kbo_cand_info>* ext)
{
    // Zeroing the query also ends the input string, as the loop copies no terminator. The result
    // points into the vector, so the caller must keep that alive and unchanged in size until the
    // query is done.
    std::memset(q, 0, sizeof(*q));
    q->mode = KBO_MODE_AS_STORED;
    for (size_t i = 0; input[i] != 0; ++i)
        q->input[i] = input[i];
    q->count = KBO_LIST_CANDS;
    ext->assign(KBO_LIST_CANDS, kbo_cand_info{});
    std::memset(r, 0, sizeof(*r));
    r->magic = KBO_RESULT_MAGIC;
    r->ext_cands = ext->data();
}

TEST(AlphaList, KeepsExactlyTheBest200InRankingOrder)
{
    std::mt19937 rng(139);
    std::vector<std::pair<std::u16string, int>> list;
    std::set<std::u16string> seen;
    // All 450 words begin with "ba" and have 64 frequencies between them, so many are tied and the
    // order by address gets a real test. Together with "ba" itself, 451 words match a list of 200.
    while (list.size() < 450) {
        std::u16string w = u"ba";
        int extra = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < extra; ++i)
            w.push_back(static_cast<char16_t>(u'a' + rng() % 26));
        if (seen.insert(w).second)
            list.push_back({w, static_cast<int>(rng() % 64)});  // many equal frequencies
    }
    // A frequency of 1 would leave this word near the end, so its first place can come only from
    // being exact.
    list.push_back({u"ba", 1});
    std::string image = alpha_ldb_write(alpha_source(list));
    AlphaEngine e(image);
    ASSERT_EQ(e.code(), KB_OK);

    // The full ranking: the exact word first, then frequency, then address.
    std::vector<DumpedWord> dumped = dumped_words(image);
    // The expected order is built from the dumper's listing and not from the engine. The address
    // settles equal frequencies, so the cut after 200 has one right answer.
    std::stable_sort(dumped.begin(), dumped.end(), [](const DumpedWord& a, const DumpedWord& b) {
        bool ea = a.text == "ba", eb = b.text == "ba";
        if (ea != eb)
            return ea;
        if (a.freq != b.freq)
            return a.freq > b.freq;
        return a.address < b.address;
    });
    Words expected;
    for (size_t i = 0; i < 200; ++i)
        expected.push_back(dumped[i].text);

    // Nothing is reported as following although 251 more words match, because the mark for more
    // speaks of the kept list. The page from 100 to 109 does report more, and the last ten do not.
    Page all = query_page(e.handle(), u"ba");
    EXPECT_EQ(utf8_all(all.words), expected);
    EXPECT_EQ(all.more, 0u);
    Page tail = query_page(e.handle(), u"ba", KBO_MODE_AS_STORED, 190, 10);
    EXPECT_EQ(utf8_all(tail.words), Words(expected.begin() + 190, expected.end()));
    EXPECT_EQ(tail.more, 0u);
    Page middle = query_page(e.handle(), u"ba", KBO_MODE_AS_STORED, 100, 10);
    EXPECT_EQ(utf8_all(middle.words), Words(expected.begin() + 100, expected.begin() + 110));
    EXPECT_EQ(middle.more, 1u);

    // Filling, sorting and paging the list allocates nothing (glibc's qsort
    // would take a buffer for 200 entries).
    if (allocation_watch_available()) {
        kbo_query_info q;
        kbo_result_info r;
        std::vector<kbo_cand_info> ext;
        list_query(u"ba", &q, &r, &ext);
        // The code starts as a failure and is set inside the measured call, so a query that
        // returned early without allocating would not pass.
        int code = -1;
        EXPECT_EQ(largest_allocation_in([&] { code = iKBO_query(e.handle(), &q, &r); }), 0u);
        EXPECT_EQ(code, KB_OK);
        EXPECT_EQ(r.count, 200u);
    }
}

TEST(AlphaConv, ConvertsACandidateToTheModesCase)
{
    AlphaSource s = alpha_source({{u"Paris", 5}});
    AlphaEngine e(alpha_ldb_write(s));
    // As stored and decoded leave the word alone, and capital raises the first letter without
    // touching the others. A refused mode leaves the word as it was. In "pa!s" the mark is outside
    // the alphabet, so the word is cut to "PA", and the call still succeeds.
    struct Row {
        uint32_t mode;
        std::u16string in, out;
        int code;
    } rows[] = {
        {KBO_MODE_AS_STORED, u"pArIs", u"pArIs", KB_OK}, {KBO_MODE_DECODED, u"pArIs", u"pArIs", KB_OK},
        {KBO_MODE_LOWER, u"pArIs", u"paris", KB_OK},     {KBO_MODE_UPPER, u"pArIs", u"PARIS", KB_OK},
        {KBO_MODE_CAPITAL, u"pArIs", u"PArIs", KB_OK},   {9, u"paris", u"paris", KB_ERR_BAD_ARG},
        {KBO_MODE_LOWER, u"", u"", KB_ERR_BAD_ARG},      {KBO_MODE_UPPER, u"pa!s", u"PA", KB_OK},
    };
    for (const Row& r : rows) {
        kbo_cand_info c;
        std::memset(&c, 0, sizeof(c));
        std::memcpy(c.word, r.in.data(), sizeof(char16_t) * r.in.size());
        EXPECT_EQ(iKBO_conv(e.handle(), r.mode, &c), r.code) << r.mode;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(c.word)), r.out) << r.mode;
    }
    kbo_cand_info c{};
    EXPECT_EQ(iKBO_conv(nullptr, KBO_MODE_LOWER, &c), KB_ERR_BAD_HANDLE);
    EXPECT_EQ(iKBO_conv(e.handle(), KBO_MODE_LOWER, nullptr), KB_ERR_BAD_ARG);
    // The page's case: as stored, and the modes over it.
    EXPECT_EQ(utf8_all(query_page(e.handle(), u"pa", KBO_MODE_AS_STORED).words), Words{"Paris"});
    EXPECT_EQ(utf8_all(query_page(e.handle(), u"pa", KBO_MODE_DECODED).words), Words{"paris"});
    EXPECT_EQ(utf8_all(query_page(e.handle(), u"pa", KBO_MODE_UPPER).words), Words{"PARIS"});
}

// A valid callback, so that a refusal of the iteration cannot be put down to a null one.
int keep_iterating(const kbo_udb_word_info*)
{
    return 1;
}

TEST(AlphaEntryPoints, RefuseAnotherEnginesInstance)
{
    // Other engines' instances are laid out otherwise: the alphabetic entry
    // points must not write their fields into them.
    ImageBlock chinese(small_chinese_ldb(135));
    ImageBlock japanese(ftj_container(small_japanese()));
    ImageBlock udb(std::string(8192, '\0'));  // the smallest block the Chinese engine takes
    for (int32_t language : {53, 135}) {
        kb_load_info info = load_record(language, language == 53 ? &japanese : &chinese, &udb);
        kb_handle h = nullptr;
        ASSERT_EQ(iKB_load(&h, &info), KB_OK) << language;
        kbo_query_info q;
        kbo_result_info r;
        std::vector<kbo_cand_info> ext;
        // The query is complete and well formed, which leaves the foreign instance as the one
        // reason to refuse it.
        list_query(u"ab", &q, &r, &ext);
        // A pattern the query would overwrite if it ran. It must still be there afterwards, as the
        // refusal has to come before anything is written to the result.
        r.count = 0x5a5a5a5a;
        EXPECT_EQ(iKBO_query(h, &q, &r), KB_ERR_BAD_HANDLE) << language;
        EXPECT_EQ(r.count, 0x5a5a5a5au) << language;
        kbo_cand_info c{};
        // The conversion to upper case would turn this into 'A', so an unchanged 'a' shows that
        // the call stopped before touching the candidate.
        c.word[0] = u'a';
        EXPECT_EQ(iKBO_conv(h, KBO_MODE_UPPER, &c), KB_ERR_BAD_HANDLE) << language;
        EXPECT_EQ(c.word[0], u'a');
        EXPECT_EQ(iKBO_udb_iterate(h, keep_iterating), KB_ERR_BAD_HANDLE) << language;
        EXPECT_EQ(iKB_unload(h), KB_OK);
    }
}

}  // namespace
