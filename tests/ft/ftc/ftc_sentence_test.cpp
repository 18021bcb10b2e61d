// Whole-sentence conversion: the link key against zlib's CRC-32, the link
// levels of the image's table and the user's links on a fixture with records
// at chosen keys, and on the checked-in image the sentence candidate that
// leads an input no word covers, its paging, its split into parts and what
// the user dictionary learns from it.
#include "ft/ftc/ftc_sentence.h"
#include "ft/ftc/ftc_udb.h"
#include "tests/ft/ftc/ftc_fixture.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The tests climb from a text's hash to the sentence it helps to build. A text is hashed to a key,
// the key finds a packed record that holds a level, and the user's own commits raise that level. A
// small image with hand-packed tables checks those steps, then the full image is queried and its
// leading candidate is split and committed. A split works only on the sentence of the task's
// latest query, so the order of queries and splits matters here.
const uint16_t* u16(const std::u16string& s)
{
    // The pointer ends in a zero unit and lives only as long as the string. A literal passed as
    // u16(u"abc") makes a temporary, which lasts until the end of the full expression, long enough
    // for the call it stands in.
    return reinterpret_cast<const uint16_t*>(s.c_str());
}

TEST(SentenceLinks, TheLinkKeyIsZlibsCrc32WithoutItsPreAndPostConditioning)
{
    EXPECT_EQ(ftc_sentence_crc32(u16(u"abc")), 0x1C57DB13u);
    // The register starts at 0 and nothing is inverted at the end, so a text without bytes leaves
    // 0.
    EXPECT_EQ(ftc_sentence_crc32(u16(u"")), 0u);
    const std::u16string texts[] = {u"中国", u"我爱北京", u"天安门广场", u"a"};
    // zlib inverts the start value it is given and inverts the result again. Passing 0xFFFFFFFF
    // therefore starts the register at 0, and the last xor takes back the final inversion. The
    // bytes hashed are UTF-16 little endian without a byte order mark, and [:-1] drops the empty
    // piece after the last newline.
    std::string script = "import sys, zlib\n"
                         "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                         "    b = line.encode('utf-16-le')\n"
                         "    print(zlib.crc32(b, 0xFFFFFFFF) ^ 0xFFFFFFFF)\n";
    std::string input;
    for (const std::u16string& t : texts)
        input += utf8(t) + "\n";
    ToolResult r = run_tool({"/usr/bin/python3", "-c", script}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (const std::u16string& t : texts) {
        // Stays 0 if the script printed too few lines, so a missing value fails the comparison
        // instead of repeating the one before.
        uint64_t want = 0;
        lines >> want;
        EXPECT_EQ(ftc_sentence_crc32(u16(t)), want) << utf8(t);
    }
}

// A fixture whose link table holds records of chosen texts and levels.
std::string linked_image(const std::map<std::u16string, uint32_t>& links)
{
    FixtureTables s;
    s.syllables = {"a", "guo", "ren", "zhong", "zi"};
    s.chars = {{u'中', {"zhong"}}, {u'国', {"guo"}}, {u'人', {"ren"}}, {u'子', {"zi"}}, {u'阿', {"a"}}};
    FtdImage image = fixture_image(s);
    // Ordered by key, because the loop below can only move forward through the buckets. Two texts
    // with the same key would share one record, the later level winning.
    std::map<uint32_t, uint32_t> by_key;
    for (const auto& [text, level] : links)
        by_key[ftc_sentence_crc32(u16(text))] = level;
    FtdTable index, records;
    index.type = 0x100e;
    records.type = 0x100f;
    uint32_t bucket = 0;
    auto put_u32 = [](std::string& out, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    for (const auto& [key, level] : by_key) {
        // The top 12 bits of a key choose its bucket, and an index entry is the byte offset where
        // that bucket's records start. Buckets skipped on the way get the same offset as the next
        // one, which makes them empty.
        for (; bucket <= key >> 20; ++bucket)
            put_u32(index.data, static_cast<uint32_t>(records.data.size()));
        // Three bytes per record: the low 20 bits of the key, then the level in the top four bits,
        // so a level must lie in 0 to 15. Key 0x1C57DB13 with level 12 goes to bucket 0x1C5 as the
        // bytes 13 DB C7.
        records.data.push_back(static_cast<char>(key & 0xFF));
        records.data.push_back(static_cast<char>((key >> 8) & 0xFF));
        records.data.push_back(static_cast<char>(((key >> 16) & 0xF) | level << 4));
    }
    // The 4096 buckets need 4097 offsets, since a bucket ends where the next one starts and the
    // last one needs an end too.
    for (; bucket <= 4096; ++bucket)
        put_u32(index.data, static_cast<uint32_t>(records.data.size()));
    records.count = static_cast<uint32_t>(by_key.size());
    index.count = 4097;
    if (records.data.empty())
        records.data.assign(4, '\0');
    image.tables.push_back(index);
    image.tables.push_back(records);
    return ftd_write(image);
}

TEST(SentenceLinks, TheImagesLevelAndTheUsersFrequencyMakeTheLinkLevel)
{
    ImageBlock image(linked_image({{u"中国", 12}, {u"人子", 3}}));
    ImageBlock udb(std::string(8192, '\0'));
    kb_load_info info = load_record(135, &image, &udb);
    kb_handle h = nullptr;
    ASSERT_EQ(iKB_load(&h, &info), KB_OK);
    ftc_task* t = ftc_internal_task(h);
    // Stops here if the loader did not accept the two hand-made tables, as the levels below would
    // then have no source.
    ASSERT_EQ(t->links_ok, 1u);
    auto user = [&](const std::u16string& a, const std::u16string& b, int times) {
        for (int i = 0; i < times; ++i)
            ftc_udb_commit_link_phrases(t, u16(a), u16(b));
    };
    struct Row {
        std::u16string text;
        int level;
    } rows[] = {{u"中国", 12}, {u"人子", 3}, {u"国中", 0}, {u"子阿", 0}};
    for (const Row& r : rows)
        EXPECT_EQ(ftc_sentence_get_link_phrases_freq(t, u16(r.text)), r.level) << utf8(r.text);
    // The sum 17 is cut to 15, the most that four bits hold. Where the image has a level the
    // user's count is simply added, but a pair known only to the user starts higher: three commits
    // give 10, not 3.
    user(u"中", u"国", 5);   // 12 + 5 -> 15
    user(u"国", u"中", 3);   // 3 alone -> 10
    user(u"子", u"阿", 9);   // 9 alone -> 15
    user(u"人", u"子", 1);   // 3 + 1 -> 4
    struct Row2 {
        std::u16string text;
        int level;
    } combined[] = {{u"中国", 15}, {u"国中", 10}, {u"子阿", 15}, {u"人子", 4}};
    for (const Row2& r : combined)
        EXPECT_EQ(ftc_sentence_get_link_phrases_freq(t, u16(r.text)), r.level) << utf8(r.text);
    // Without the link bit no level is read.
    t->header.config &= ~FTC_CFG_LINK_FREQ;
    // The image's record and the user's commits for this pair are both still there, so the 0 shows
    // that the bit governs both.
    EXPECT_EQ(ftc_sentence_get_link_phrases_freq(t, u16(u"中国")), 0);
    iKB_unload(h);
}

// GoogleTest builds a new fixture object for each test, so a mode or query set in one test does
// not reach the next. A failed load is a fatal failure in SetUp, which keeps the test body from
// running.
class Sentences : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(e.code(), KB_OK); }
    Engine e{chinese_ldb_file()};
};

TEST_F(Sentences, AnInputNoWordCoversIsLedByTheSentence)
{
    struct Row {
        std::u16string input, sentence;
    } rows[] = {
        {u"woaibeijingtiananmen", u"我爱北京天安门"},
        {u"woshizhongguoren", u"我是中国人"},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(e.query(r.input), KB_OK);
        ASSERT_FALSE(e.cands().empty());
        EXPECT_EQ(text_of(e.cands()[0].text), r.sentence) << utf8(r.input);
        EXPECT_EQ(text_of(e.cands()[0].encode), r.input);
        EXPECT_EQ(e.task()->sentence_shift, 1u);
        EXPECT_EQ(e.cands().size(), 31u);
        // The second page goes on where the first one, one shorter, ended:
        // the magic page holds the sentence and then the list.
        std::vector<std::u16string> all;
        for (const kbc_cand_info& c : e.all(r.input))
            all.push_back(text_of(c.text));
        // Collecting the whole list ran queries of its own, so the first page is asked for again
        // before the second.
        ASSERT_EQ(e.query(r.input), KB_OK);
        ASSERT_EQ(e.query(r.input, 31), KB_OK);
        ASSERT_FALSE(e.cands().empty());
        EXPECT_EQ(e.task()->sentence_shift, 1u);
        EXPECT_EQ(all.at(0), r.sentence);
        // The sentence is entry 0 and the first page holds entries 0 to 30. The second page starts
        // at entry 31, which is item 30 of the list behind the sentence.
        EXPECT_EQ(text_of(e.cands()[0].text), all.at(31)) << utf8(r.input);
        EXPECT_NE(text_of(e.cands()[0].text), r.sentence);
    }
    // A phrase covers the whole input: no sentence.
    ASSERT_EQ(e.query(u"zhongguorenmin"), KB_OK);
    EXPECT_EQ(text_of(e.cands()[0].text), u"中国人民");
    EXPECT_EQ(e.task()->sentence_shift, 0u);
    // Two-letter codes and an association never make one.
    e.next_query().mode = 10;
    ASSERT_EQ(e.query(u"woaibeijing"), KB_OK);
    EXPECT_EQ(e.task()->sentence_shift, 0u);
}

TEST_F(Sentences, TheSentenceSplitsIntoItsPartsAndNothingElseDoes)
{
    ASSERT_EQ(e.query(u"woaibeijingtiananmen"), KB_OK);
    // A copy, because the candidate is used again after another query has replaced the results.
    kbc_cand_info sentence = e.cands()[0];
    ftc_sentence_part parts[32] = {};
    int n = ftc_sentence_split_choise(e.task(), &sentence, parts);
    ASSERT_GT(n, 1);
    std::u16string joined;
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(parts[k].length, text_of(parts[k].text).size());
        joined += text_of(parts[k].text);
    }
    EXPECT_EQ(joined, u"我爱北京天安门");
    kbc_cand_info changed = sentence;
    // One changed flag bit with the text untouched is enough for the split to refuse the
    // candidate.
    changed.flags ^= 1;
    EXPECT_EQ(ftc_sentence_split_choise(e.task(), &changed, parts), 0);
    ASSERT_EQ(e.query(u"zhongguorenmin"), KB_OK);
    // The same unchanged sentence is refused once the task holds a later query.
    EXPECT_EQ(ftc_sentence_split_choise(e.task(), &sentence, parts), 0);
}

TEST(SentenceCommit, AChosenSentenceTeachesTheLinksBetweenItsPartsAndNoWord)
{
    ImageBlock image(chinese_ldb_file());
    ImageBlock udb(std::string(32768, '\0'));
    kb_load_info info = load_record(135, &image, &udb);
    kb_handle h = nullptr;
    ASSERT_EQ(iKB_load(&h, &info), KB_OK);
    auto q = std::make_unique<kbc_query_info>();
    auto r = std::make_unique<kbc_result_info>();
    std::memset(q.get(), 0, sizeof(*q));
    std::memset(r.get(), 0, sizeof(*r));
    q->mode = 1;
    q->count = 31;
    const std::u16string input = u"woaibeijingtiananmen";
    // No terminator is copied; the memset above leaves the zero that ends the input.
    std::copy(input.begin(), input.end(), q->input);
    ASSERT_EQ(iKBC_query(h, q.get(), r.get()), KB_OK);
    ASSERT_EQ(text_of(r->cands[0].text), u"我爱北京天安门");
    ftc_sentence_part parts[32] = {};
    int n = ftc_sentence_split_choise(ftc_internal_task(h), &r->cands[0], parts);
    ASSERT_GT(n, 1);
    auto chosen = std::make_unique<kbc_cands_info>();
    std::memset(chosen.get(), 0, sizeof(*chosen));
    chosen->count = 1;
    chosen->cands[0] = r->cands[0];
    EXPECT_EQ(iKBC_udb_commit(h, 1, chosen.get()), KB_OK);
    // Static so that the callback, which captures nothing, can reach it. It outlives the test
    // body, hence the clear before use.
    static std::vector<std::u16string> links;
    links.clear();
    ftc_udb_link_phrases_iterate(ftc_internal_task(h), [](udb_link_info* l) {
        links.push_back(text_of(l->first_part) + u"+" + text_of(l->second_part));
        return 1;
    });
    // Only neighbours are linked, so n parts give n - 1 links: three parts give two.
    EXPECT_EQ(links.size(), static_cast<size_t>(n - 1));
    for (int k = 0; k + 1 < n; ++k) {
        std::u16string link = text_of(parts[k].text) + u"+" + text_of(parts[k + 1].text);
        EXPECT_NE(std::find(links.begin(), links.end(), link), links.end()) << utf8(link);
        // The learnt link now counts in the level of that pair.
        std::u16string joined = text_of(parts[k].text) + text_of(parts[k + 1].text);
        // A lower bound, because the image may hold a level of its own for the pair and add to it.
        EXPECT_GE(ftc_sentence_get_link_phrases_freq(ftc_internal_task(h), u16(joined)), 8);
    }
    EXPECT_EQ(iKBC_udb_iterate(h, [](udb_word_info*) { return 1; }), 0) << "a sentence is learnt as links only";
    iKB_unload(h);
}

}  // namespace
