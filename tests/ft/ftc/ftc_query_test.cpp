// The Chinese query on the checked-in image: the checks of the query record
// (the result untouched when one fails), the key input conversion, paging
// with the more flag and the sentence shift, and the entry points beside it.
#include "tests/ft/ftc/ftc_fixture.h"
#include "tests/ft/fto/fto_fixtures.h"
#include "tests/ft/ftj/ftj_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The engine is a member, so gtest builds a fresh one for every test: a test may change the task's
// fields by hand without upsetting the next. A load that fails in SetUp is a fatal failure, so
// gtest skips the test body and the tests need no load check of their own.
class ChineseQuery : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(e.code(), KB_OK); }
    Engine e{chinese_ldb_file()};
};

TEST_F(ChineseQuery, TwelveKeyDigitsOfZhongListItFirst)
{
    // On a twelve-key pad 9 holds z, 4 holds h and g, and 6 holds o and n, so 9-4-6-6-4 can be
    // read as z-h-o-n-g.
    ASSERT_EQ(e.query(typed(u"94664")), KB_OK);
    ASSERT_EQ(e.result().count, 31u);
    EXPECT_EQ(e.result().more, 1u);
    const kbc_cand_info& first = e.cands()[0];
    EXPECT_EQ(text_of(first.text), u"中");
    EXPECT_EQ(text_of(first.encode), u"zhong");
    EXPECT_EQ(first.key_counts[0], 5);
    // The index is compared with the engine's own lookup, not with a fixed number, so the check
    // doesn't depend on where the image stores the character.
    EXPECT_EQ(first.word_indexes[0], ftc_word_get_index(e.task(), u'中'));
    // xiong spells the same keys.
    auto texts = e.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"熊"), texts.end());
}

TEST_F(ChineseQuery, AFailedCheckLeavesTheResultAsItWas)
{
    // Holds the bytes of the result as they were just before each call. The unique_ptr on the next
    // line owns it; the raw pointer is for memcpy and memcmp.
    kbc_result_info* before = new kbc_result_info;
    std::unique_ptr<kbc_result_info> keep(before);
    // A row spoils one thing in a query that is otherwise well formed (mode 1, input "zh", count
    // 31), so the code it expects can be traced to that one change.
    struct Row {
        const char* what;
        std::function<void(kbc_query_info&, kbc_result_info&)> set;
        int code;
    } rows[] = {
        {"mode 2, not served", [](kbc_query_info& q, kbc_result_info&) { q.mode = 2; }, KB_ERR_BAD_ARG},
        {"mode 5, no mode", [](kbc_query_info& q, kbc_result_info&) { q.mode = 5; }, KB_ERR_BAD_ARG},
        {"no input, nothing chosen", [](kbc_query_info& q, kbc_result_info&) { q.input[0] = 0; }, KB_ERR_BAD_ARG},
        {"32 chosen", [](kbc_query_info& q, kbc_result_info&) { q.selects.count = 32; }, KB_ERR_BAD_ARG},
        {"a chosen one without text",
         [](kbc_query_info& q, kbc_result_info&) {
             q.selects.count = 1;
             q.selects.cands[0].text[0] = 0;
         },
         KB_ERR_BAD_ARG},
        {"start 400", [](kbc_query_info& q, kbc_result_info&) { q.start = 400; }, KB_ERR_BAD_ARG},
        {"count 32", [](kbc_query_info& q, kbc_result_info&) { q.count = 32; }, KB_ERR_BAD_ARG},
        {"count 401 with the magic",
         [](kbc_query_info& q, kbc_result_info& r) {
             // 401 is one past the list's limit of 400. ext_cands gets a real address so that the
             // count is what fails, not the pointer.
             q.count = 401;
             r.magic = KBC_EXT_CANDS_MAGIC;
             r.ext_cands = r.cands;
         },
         KB_ERR_BAD_ARG},
        {"the magic without ext_cands",
         [](kbc_query_info& q, kbc_result_info& r) {
             // The result is filled with 0x5C bytes beforehand, so the pointer has to be cleared
             // explicitly to be null.
             r.magic = KBC_EXT_CANDS_MAGIC;
             r.ext_cands = nullptr;
         },
         KB_ERR_BAD_ARG},
        {"32 units of input",
         [](kbc_query_info& q, kbc_result_info&) {
             // Every unit of the array is filled, so no terminating zero is left in it.
             for (uint16_t& u : q.input)
                 u = 'a';
         },
         KB_ERR_BAD_INPUT},
        {"an apostrophe first", [](kbc_query_info& q, kbc_result_info&) { q.input[0] = '\''; }, KB_ERR_BAD_INPUT},
        {"two apostrophes",
         [](kbc_query_info& q, kbc_result_info&) {
             // The z at index 0 stays, so this tests the doubled apostrophe and not a leading one.
             q.input[1] = '\'';
             q.input[2] = '\'';
         },
         KB_ERR_BAD_INPUT},
        {"a tone mark in mode 1", [](kbc_query_info& q, kbc_result_info&) { q.input[1] = 0x02CA; }, KB_ERR_BAD_INPUT},
        {"a key the keymap lacks", [](kbc_query_info& q, kbc_result_info&) { q.input[1] = 0xE040; }, KB_ERR_BAD_INPUT},
        {"a question mark", [](kbc_query_info& q, kbc_result_info&) { q.input[1] = '?'; }, KB_ERR_BAD_INPUT},
        {"chosen spellings covering the input",
         [](kbc_query_info& q, kbc_result_info&) {
             // The choice spells "zh", which is the whole input: nothing remains to be converted.
             // This answers KB_ERR_BAD_INPUT, unlike the empty input above, which is
             // KB_ERR_BAD_ARG.
             q.selects.count = 1;
             q.selects.cands[0].text[0] = u'中';
             q.selects.cands[0].encode[0] = 'z';
             q.selects.cands[0].encode[1] = 'h';
         },
         KB_ERR_BAD_INPUT},
    };
    for (const Row& r : rows) {
        auto q = std::make_unique<kbc_query_info>();
        std::memset(q.get(), 0, sizeof(*q));
        q->mode = 1;
        q->input[0] = 'z';
        q->input[1] = 'h';
        q->count = 31;
        auto result = std::make_unique<kbc_result_info>();
        // A fill other than zero makes a stray write visible, even one that stores zeros. The
        // magic is then cleared, so that the extended list is asked for just in the rows that set
        // it.
        std::memset(result.get(), 0x5C, sizeof(*result));
        result->magic = 0;
        r.set(*q, *result);
        // The copy must be taken after r.set, because some rows change the result record too;
        // taken earlier, the memcmp would report the row's own changes.
        std::memcpy(before, result.get(), sizeof(*before));
        EXPECT_EQ(iKBC_query(e.handle(), q.get(), result.get()), r.code) << r.what;
        EXPECT_EQ(std::memcmp(before, result.get(), sizeof(*before)), 0) << r.what;
    }
    auto q = std::make_unique<kbc_query_info>();
    auto result = std::make_unique<kbc_result_info>();
    EXPECT_EQ(iKBC_query(e.handle(), nullptr, result.get()), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKBC_query(e.handle(), q.get(), nullptr), KB_ERR_BAD_ARG);
    // The query is zeroed here, with no input and nothing chosen. Getting the handle code, and
    // below the not-loaded code, shows that those checks come before the one on the query's
    // content.
    EXPECT_EQ(iKBC_query(nullptr, q.get(), result.get()), KB_ERR_BAD_HANDLE);
    e.task()->header.loaded = 0;
    EXPECT_EQ(iKBC_query(e.handle(), q.get(), result.get()), KB_ERR_NOT_LOADED);
    // The mark was cleared by hand for one call; it goes back so that the fixture tears down a
    // loaded instance.
    e.task()->header.loaded = 1;
}

TEST_F(ChineseQuery, TheConvertedInputRecordsKindsRunsAndSymbols)
{
    // Five units: two letters, one key, a separator and a letter. The key stands for several
    // symbols, and its record lists them in order with the digit last.
    ASSERT_EQ(e.query(u"ni" + typed(u"4") + u"'h"), KB_OK);
    const ftc_input_info& in = e.task()->input;
    ASSERT_EQ(in.input_len, 5u);
    const uint8_t kinds[] = {FTC_KIND_SYMBOL, FTC_KIND_SYMBOL, FTC_KIND_KEY, FTC_KIND_SEPARATOR, FTC_KIND_SYMBOL};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(in.input_kinds[i], kinds[i]) << i;
    EXPECT_EQ(text_of(in.input_symbols[2]), u"ghi4");
    EXPECT_EQ(in.input_runs[0], 2);  // the letters before the key
    EXPECT_EQ(in.input_runs[2], 0);  // the key's run meets a separator, not letters
    // An association query converts nothing and answers the phrases that continue the choice.
    kbc_query_info& q = e.next_query();
    q.selects.count = 1;
    q.selects.cands[0].text[0] = u'中';
    EXPECT_EQ(e.query(u""), KB_OK);
    ASSERT_EQ(e.result().count, 31u);
    for (const kbc_cand_info& c : e.cands()) {
        EXPECT_EQ(c.text[0], u'中');
        // The choice itself is one character, so a phrase that continues it has at least two.
        EXPECT_GE(text_of(c.text).size(), 2u);
    }
    // Chosen candidates cover the beginning: "zhong" is skipped, "guo" queried.
    q.selects.cands[0].encode[0] = 0;
    const char16_t* zhong = u"zhong";
    for (int i = 0; i < 5; ++i)
        q.selects.cands[0].encode[i] = zhong[i];
    ASSERT_EQ(e.query(u"zhongguo"), KB_OK);
    // "zhongguo" has 8 letters and the chosen "zhong" covers 5, which leaves 3.
    EXPECT_EQ(e.task()->input.input_len, 3u);
    // Without this an empty list would pass the loop below unnoticed.
    ASSERT_FALSE(e.cands().empty());
    for (const kbc_cand_info& c : e.cands())
        EXPECT_EQ(text_of(c.encode), u"guo");
    auto texts = e.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"国"), texts.end());
}

TEST_F(ChineseQuery, PagesOf31ConcatenateToTheMagicPage)
{
    for (const char16_t* input : {u"a", u"zhong", u"946", u"9", u"x", u"zhongguo", u"shi", u"5"}) {
        std::u16string in = typed(input);
        std::vector<std::u16string> all;
        for (const kbc_cand_info& c : e.all(in))
            all.push_back(text_of(c.text));
        // The list holds 400 at most: a page of 400 has no room to tell of more.
        EXPECT_EQ(e.result().more, 0u);
        std::vector<std::u16string> paged;
        uint32_t start = 0;
        // A list of 400 takes 13 pages of 31, so 20 is ample; the bound ends the loop even if the
        // more flag stays set.
        for (int page = 0; page < 20; ++page) {
            ASSERT_EQ(e.query(in, start), KB_OK);
            for (const auto& t : e.texts())
                paged.push_back(t);
            // The next page starts after what was really written, not after a fixed 31, so a short
            // page leaves no gap.
            start += e.result().count;
            if (!e.result().more)
                break;
        }
        EXPECT_EQ(paged, all) << utf8(input);
    }
}

TEST_F(ChineseQuery, TheListKeepsOnePastThePageAndTheMoreFlagSaysSo)
{
    // 390 + 31 and the one extra item would make 422, so the capacity is held at 400.
    ASSERT_EQ(e.query(u"a", 390, 31), KB_OK);
    EXPECT_EQ(e.task()->cand_list.capacity, 400u);
    size_t total = e.all(u"a").size();
    // The rows below rely on these bounds: total - 31 must be a valid start, the first page must
    // leave something over, and start 399 must lie at or past the end.
    ASSERT_GT(total, 40u);
    ASSERT_LT(total, 400u);
    struct Row {
        // If total were 100, start 97 would write the last 3, and start 69 would write 31 and end
        // exactly at the end, with nothing more. A count of 0 writes nothing: at start 0 the flag
        // stays 0, but at start 5 it tells of the items that follow.
        uint32_t start, count, written, more;
    } rows[] = {
        {0, 31, 31, 1},
        {0, 0, 0, 0},
        {5, 0, 0, 1},
        {static_cast<uint32_t>(total), 0, 0, 0},
        {static_cast<uint32_t>(total - 3), 31, 3, 0},
        {static_cast<uint32_t>(total - 31), 31, 31, 0},
        {399, 31, 0, 0},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(e.query(u"a", r.start, r.count), KB_OK) << r.start;
        EXPECT_EQ(e.result().count, r.written) << r.start << "," << r.count;
        EXPECT_EQ(e.result().more, r.more) << r.start << "," << r.count;
    }
    // With the sentence candidate on a first page, the next page starts one item earlier.
    ASSERT_EQ(e.query(u"a", 0, 31), KB_OK);
    std::vector<std::u16string> first = e.texts();
    // Set by hand in place of a first page that holds a sentence. Start 31 then reads from item
    // 30, the last one of the unshifted first page. A query from start 0 clears the shift again.
    e.task()->sentence_shift = 1;
    ASSERT_EQ(e.query(u"a", 31, 31), KB_OK);
    EXPECT_EQ(e.texts()[0], first[30]);
    ASSERT_EQ(e.query(u"a", 0, 31), KB_OK);
    EXPECT_EQ(e.task()->sentence_shift, 0u);
}

TEST_F(ChineseQuery, EntryPointsCheckTheirArguments)
{
    kb_handle h = e.handle();
    uint16_t out[4][32];
    int n = 4;
    EXPECT_EQ(iKBC_get_encodes(h, 1, u'行', out, &n), KB_OK);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(text_of(out[0]), u"xing");
    EXPECT_EQ(text_of(out[1]), u"hang");
    // n is the room on the way in and the number written on the way out. With room for one of the
    // two spellings the call still succeeds and gives one.
    n = 1;
    EXPECT_EQ(iKBC_get_encodes(h, 1, u'行', out, &n), KB_OK);
    EXPECT_EQ(n, 1);
    struct Row {
        const char* what;
        int mode;
        uint16_t ch;
        bool out, count;
        int n, code;
    } rows[] = {
        {"mode 2", 2, u'行', true, true, 4, KB_ERR_BAD_ARG},  {"character 0", 1, 0, true, true, 4, KB_ERR_BAD_ARG},
        {"no output", 1, u'行', false, true, 4, KB_ERR_BAD_ARG}, {"no count", 1, u'行', true, false, 4, KB_ERR_BAD_ARG},
        {"room 0", 1, u'行', true, true, 0, KB_ERR_BAD_ARG},   {"not in the dictionary", 1, 0x00FF, true, true, 4, -1},
        {"mode 10 has no codes", 10, u'行', true, true, 4, -1},
    };
    for (const Row& r : rows) {
        // The call may write to n, so each row sets it afresh.
        n = r.n;
        EXPECT_EQ(iKBC_get_encodes(h, r.mode, r.ch, r.out ? out : nullptr, r.count ? &n : nullptr), r.code) << r.what;
    }
    EXPECT_EQ(iKBC_get_encodes(nullptr, 1, u'行', out, &n), KB_ERR_BAD_HANDLE);

    // Without a user dictionary its entry points answer -11.
    kbc_cands_info chosen{};
    EXPECT_EQ(iKBC_udb_commit(h, 1, &chosen), KB_ERR_NO_UDB);
    EXPECT_EQ(iKBC_udb_delete(h, 1, out[0]), KB_ERR_NO_UDB);
    EXPECT_EQ(iKBC_udb_iterate(h, nullptr), KB_ERR_NO_UDB);
}

TEST(ChineseUserDictionary, ABlockOfAnotherKindIsLaidOutAnewAndLearnsAChosenCandidate)
{
    ImageBlock image(chinese_ldb_file());
    // The 0x11 fill carries no dictionary header, so the load has to lay the block out itself.
    ImageBlock udb(std::string(32768, '\x11'));
    kb_load_info info = load_record(135, &image, &udb);
    kb_handle h = nullptr;
    ASSERT_EQ(iKB_load(&h, &info), KB_OK);
    EXPECT_EQ(ft_task_from_handle(h)->udb_ready, 1);
    // The length is given because the magic contains a zero byte, at which a plain C string would
    // end.
    EXPECT_EQ(std::string(static_cast<char*>(udb.data()), 4), std::string("FTD\0", 4));
    EXPECT_EQ(iKB_udb_reset(h), KB_OK);
    // Past the header and the two table headers the reset block is zero.
    EXPECT_EQ(std::string(static_cast<char*>(udb.data()) + 124, 32768 - 124), std::string(32768 - 124, '\0'));
    kbc_cands_info chosen{};
    chosen.count = 1;
    chosen.cands[0].text[0] = u'中';
    chosen.cands[0].word_indexes[0] = static_cast<uint16_t>(ftc_word_get_index(ftc_internal_task(h), u'中'));
    uint16_t word[] = {u'中', 0};
    EXPECT_EQ(iKBC_udb_commit(h, 1, &chosen), KB_OK);
    EXPECT_EQ(iKBC_udb_commit(h, 2, &chosen), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKBC_udb_commit(h, 1, nullptr), KB_ERR_BAD_ARG);
    // The callback is a plain function pointer, so the lambda can't capture; a static can be used
    // without capture. It is reset on the next line because it outlives a repeated run of the
    // test.
    static int seen = 0;
    seen = 0;
    // One call means one word was learned: the two refused commits added nothing.
    EXPECT_EQ(iKBC_udb_iterate(h, [](udb_word_info* w) { return ++seen, w->text[0] == u'中' ? 1 : 0; }), 1);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(iKBC_udb_delete(h, 1, word), KB_OK);
    // The word is already gone, so a second delete answers -1. The dictionary is then empty, and
    // iterating it answers 0 even with a null callback.
    EXPECT_EQ(iKBC_udb_delete(h, 1, word), -1);
    EXPECT_EQ(iKBC_udb_delete(h, 1, nullptr), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKBC_udb_iterate(h, nullptr), 0);
    EXPECT_EQ(iKB_unload(h), KB_OK);
}

// Raised by count_words alone. It must still be 0 at the end of the test below, which proves that
// no refused iteration reached the callback.
int words_walked = 0;

int count_words(udb_word_info*)
{
    return ++words_walked;
}

TEST(ChineseEntryPoints, RefuseAnotherEnginesInstance)
{
    // The Japanese and the alphabetic instance are laid out otherwise (and
    // are smaller): the Chinese entry points must not read or write their
    // fields in them, whatever the instance's user dictionary.
    ImageBlock japanese(ftj_container(small_japanese()));
    ImageBlock alphabetic(alpha_ldb_write(alpha_source({{u"hello", 50}, {u"world", 40}})));
    // Both engines are lent this block, so a refusal can't be put down to a missing user
    // dictionary, which has a code of its own.
    ImageBlock udb(std::string(32768, '\0'));
    const struct {
        int32_t language;
        ImageBlock* ldb;
    } engines[] = {{53, &japanese}, {kAlphaLanguage, &alphabetic}};
    for (const auto& engine : engines) {
        SCOPED_TRACE(engine.language);
        kb_load_info info = load_record(engine.language, engine.ldb, &udb);
        kb_handle h = nullptr;
        ASSERT_EQ(iKB_load(&h, &info), KB_OK);

        auto q = std::make_unique<kbc_query_info>();
        std::memset(q.get(), 0, sizeof(*q));
        // The query is well formed, as are the arguments of the calls below, so the engine's kind
        // is the one reason left to refuse them.
        q->mode = 1;
        q->input[0] = 'z';
        q->count = 31;
        auto result = std::make_unique<kbc_result_info>();
        std::memset(result.get(), 0x5C, sizeof(*result));
        result->magic = 0;
        // Taken from the 0x5C fill; the refused query must leave it in place.
        const uint32_t sentinel = result->count;
        EXPECT_EQ(iKBC_query(h, q.get(), result.get()), KB_ERR_BAD_HANDLE);
        EXPECT_EQ(result->count, sentinel);

        kbc_cands_info chosen{};
        chosen.count = 1;
        chosen.cands[0].text[0] = u'中';
        const uint16_t word[] = {u'中', u'国', 0};
        EXPECT_EQ(iKBC_udb_commit(h, 1, &chosen), KB_ERR_BAD_HANDLE);
        EXPECT_EQ(iKBC_udb_delete(h, 1, word), KB_ERR_BAD_HANDLE);
        EXPECT_EQ(iKBC_udb_iterate(h, count_words), KB_ERR_BAD_HANDLE);

        uint16_t out[4][32] = {};
        int n = 4;
        EXPECT_EQ(iKBC_get_encodes(h, 1, u'中', out, &n), KB_ERR_BAD_HANDLE);
        EXPECT_EQ(n, 4);
        kbc_fuzzy_pair pair{};
        pair.first[0] = 'z';
        pair.second[0] = 'z';
        pair.second[1] = 'h';
        EXPECT_EQ(iKBC_set_syllable_ft(h, &pair, 1), KB_ERR_BAD_HANDLE);
        // The shared unload accepts the same handle, so the handle itself was valid and it was the
        // Chinese entry points that turned it away.
        EXPECT_EQ(iKB_unload(h), KB_OK);
    }
    EXPECT_EQ(words_walked, 0);
}

}  // namespace
