// The Chinese user dictionary: the layout a block gets, the commits (levels,
// the most-recently-used order of a full table, link phrases between chosen
// candidates), deletes, expand, a block saved and lent again, a damaged block
// refused untouched, and the user words offered by the queries.
#include "ft/ftc/ftc_udb.h"
#include "ft/ftc/ftc_word.h"
#include "tests/ft/ftc/ftc_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A small image, with empty link tables or without.
std::string small_fixture(bool with_links)
{
    FixtureTables s;
    s.syllables = {"a", "guo", "ren", "zhong", "zi"};
    s.chars = {{u'中', {"zhong"}}, {u'国', {"guo"}}, {u'人', {"ren"}}, {u'子', {"zi"}}, {u'阿', {"a"}}};
    FtdImage image = fixture_image(s);
    if (with_links)
        ftd_add_empty_link_tables(image);
    return ftd_write(image);
}

std::string linked_fixture()
{
    return small_fixture(true);
}

// An instance with a user-dictionary block beside its image.
class Attached {
public:
    Attached(const std::string& image, const std::string& block) : image_(image), udb_(block)
    {
        kb_load_info info = load_record(135, &image_, &udb_);
        code_ = iKB_load(&handle_, &info);
    }
    ~Attached()
    {
        if (handle_ != nullptr)
            iKB_unload(handle_);
    }
    int code() const { return code_; }
    kb_handle h() const { return handle_; }
    ftc_task* t() const { return ftc_internal_task(handle_); }
    std::string bytes() { return std::string(static_cast<char*>(udb_.data()), udb_.size()); }
    const ft_table_header* table(uint32_t i) { return ft_table_at(static_cast<ft_data_header*>(udb_.data()), i); }

    int commit(const std::u16string& word, uint32_t flags = 15)
    {
        std::u16string w = word;
        return iKB_udb_commit_ex(handle_, reinterpret_cast<const uint16_t*>(w.c_str()), flags);
    }
    // The chosen candidates, each with the word indexes of its characters' first readings.
    int commit_cands(const std::vector<std::u16string>& texts)
    {
        kbc_cands_info chosen{};
        chosen.count = static_cast<uint32_t>(texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            for (size_t k = 0; k < texts[i].size(); ++k) {
                chosen.cands[i].text[k] = texts[i][k];
                chosen.cands[i].word_indexes[k] = static_cast<uint16_t>(ftc_word_get_index(t(), texts[i][k]));
            }
        return iKBC_udb_commit(handle_, 1, &chosen);
    }
    // (text, level, new word) of every stored word, in table order.
    std::vector<std::tuple<std::u16string, int, int>> words()
    {
        static std::vector<std::tuple<std::u16string, int, int>>* out;
        std::vector<std::tuple<std::u16string, int, int>> list;
        out = &list;
        iKBC_udb_iterate(handle_, [](udb_word_info* w) {
            out->emplace_back(text_of(w->text), w->freq_level, w->new_word);
            return 1;
        });
        return list;
    }
    std::vector<std::pair<std::u16string, int>> links()
    {
        static std::vector<std::pair<std::u16string, int>>* out;
        std::vector<std::pair<std::u16string, int>> list;
        out = &list;
        ftc_udb_link_phrases_iterate(t(), [](udb_link_info* l) {
            out->emplace_back(text_of(l->first_part) + u"+" + text_of(l->second_part), l->link_freq);
            return 1;
        });
        return list;
    }

private:
    ImageBlock image_;
    ImageBlock udb_;
    kb_handle handle_ = nullptr;
    int code_;
};

const std::string& stage_two()
{
    static const std::string image = chinese_ldb_file();
    return image;
}

TEST(ChineseUserDictionaryImage, ABlockIsLaidOutByItsSizeAndTheLinkTables)
{
    struct Row {
        bool links;
        uint32_t size;
        uint32_t words_at, words_length, links_at, links_length, capacity;
    } rows[] = {
        {true, 32768, 124, 16320, 16444, 16324, 1749},
        {true, 8192, 124, 4032, 4156, 4036, 432},
        {false, 32768, 96, 32672, 0, 0, 0},
    };
    for (const Row& r : rows) {
        Attached a(small_fixture(r.links), std::string(r.size, '\0'));
        ASSERT_EQ(a.code(), KB_OK);
        std::string bytes = a.bytes();
        const auto* header = reinterpret_cast<const ft_data_header*>(bytes.data());
        EXPECT_EQ(header->kind, 2u);
        EXPECT_EQ(header->table_count, r.links ? 2u : 1u);
        EXPECT_EQ(std::string(header->description), "udb init by engine.");
        EXPECT_EQ(a.table(0)->type, 0x1010u);
        EXPECT_EQ(a.table(0)->offset, r.words_at) << r.size;
        EXPECT_EQ(a.table(0)->length, r.words_length) << r.size;
        if (r.links) {
            EXPECT_EQ(a.table(1)->type, 0x1011u);
            EXPECT_EQ(a.table(1)->offset, r.links_at) << r.size;
            EXPECT_EQ(a.table(1)->length, r.links_length) << r.size;
            EXPECT_EQ(a.table(1)->aux, r.capacity) << r.size;
        }
        // (68 + 56) x 100 / 32768 rounds down to 0.
        if (r.size == 32768) {
            EXPECT_EQ(iKB_udb_use_rate(a.h()), 0);
        }
    }
    // Too small a block is refused; one of another language is laid out anew.
    EXPECT_EQ(Attached(stage_two(), std::string(8188, '\0')).code(), KB_ERR_BAD_UDB);
    std::string other = Attached(stage_two(), std::string(8192, '\0')).bytes();
    other[8] = static_cast<char>(137);
    Attached again(stage_two(), other);
    ASSERT_EQ(again.code(), KB_OK);
    EXPECT_EQ(static_cast<uint8_t>(again.bytes()[8]), 135);
}

TEST(ChineseUserDictionaryWords, CommitsRaiseLevelsAndTheNewestComesFirst)
{
    Attached a(stage_two(), std::string(32768, '\0'));
    ASSERT_EQ(a.code(), KB_OK);
    using Words = std::vector<std::tuple<std::u16string, int, int>>;
    EXPECT_EQ(a.commit(u"中国"), 0);
    EXPECT_EQ(a.words(), (Words{{u"中国", 1, 0}}));
    EXPECT_EQ(a.commit(u"国中"), 0);  // no phrase of the dictionary: a word of the user's own
    EXPECT_EQ(a.commit(u"中国"), 0);
    EXPECT_EQ(a.words(), (Words{{u"中国", 2, 0}, {u"国中", 1, 0x80}}));
    // A level set above 7 stores 7; raises stop there.
    EXPECT_EQ(a.commit(u"国中", 0x40u | 9u << 24), 0);
    EXPECT_EQ(std::get<1>(a.words().at(0)), 7);
    for (int i = 0; i < 3; ++i)
        a.commit(u"国中");
    EXPECT_EQ(std::get<1>(a.words().at(0)), 7);
    // 0x20 answers at once; 0x100 answers 1 for a stored word.
    EXPECT_EQ(a.commit(u"中国", 0x20 | 0x100), 1);
    EXPECT_EQ(std::get<0>(a.words().at(0)), u"国中");
    // Refusals.
    EXPECT_EQ(a.commit(u"中"), KB_ERR_BAD_ARG);
    EXPECT_EQ(a.commit(u"中国中国中国中国中"), KB_ERR_BAD_ARG);
    EXPECT_EQ(a.commit(u"中\uE000"), -14);
    const uint16_t absent[] = {u'人', u'民', 0};
    EXPECT_EQ(iKB_udb_delete(a.h(), absent), -1);
    const uint16_t unknown[] = {u'中', 0xE000, 0};
    EXPECT_EQ(iKB_udb_delete(a.h(), unknown), -14);
    const uint16_t stored[] = {u'中', u'国', 0};
    EXPECT_EQ(iKB_udb_delete(a.h(), stored), 0);
    EXPECT_EQ(a.words(), (Words{{u"国中", 7, 0x80}}));
    // A chosen single character is stored by the candidate commit.
    EXPECT_EQ(a.commit_cands({u"人"}), 0);
    EXPECT_EQ(std::get<0>(a.words().at(0)), u"人");
}

TEST(ChineseUserDictionaryWords, AFullTableForgetsExactlyTheOldestItemsItNeeds)
{
    // 8192 bytes beside link tables: a capacity of 2016 units, 672 words of three.
    Attached a(stage_two(), std::string(8192, '\0'));
    ASSERT_EQ(a.code(), KB_OK);
    const uint32_t capacity = a.table(0)->length / 2;
    ASSERT_EQ(capacity % 3, 0u);
    // Two-character words of three units each, raised to level 7 so that
    // their level protects none of them.
    std::vector<std::u16string> words;
    std::set<std::u16string> distinct{u"中国", u"中国人"};
    for (uint32_t w = 0; words.size() < capacity / 3; ++w) {
        std::u16string word{static_cast<char16_t>(ftc_word_code(a.t(), 100 + w)),
                            static_cast<char16_t>(ftc_word_code(a.t(), 2000 + w))};
        if (distinct.insert(word).second)
            words.push_back(word);
    }
    for (const std::u16string& w : words)
        ASSERT_EQ(a.commit(w, 0x80u | 7u << 24), 0);
    ASSERT_EQ(a.table(0)->used, capacity);
    ASSERT_EQ(a.table(0)->count, words.size());
    // One more of three units drops the oldest one; one of four drops two.
    a.commit(u"中国", 15);
    EXPECT_EQ(a.table(0)->count, words.size());
    EXPECT_EQ(a.table(0)->used, capacity);
    a.commit(u"中国人", 15);
    EXPECT_EQ(a.table(0)->count, words.size() - 1);
    EXPECT_EQ(a.table(0)->used, capacity - 2);
    auto list = a.words();
    EXPECT_EQ(std::get<0>(list.front()), u"中国人");
    EXPECT_EQ(std::get<0>(list.back()), words[3]);
}

TEST(ChineseUserDictionaryLinks, ChosenCandidatesLearnTheirNeighboursAndTheJoinedWord)
{
    Attached a(linked_fixture(), std::string(32768, '\0'));
    ASSERT_EQ(a.code(), KB_OK);
    using Links = std::vector<std::pair<std::u16string, int>>;
    EXPECT_EQ(a.commit_cands({u"中", u"国", u"人"}), 0);
    EXPECT_EQ(a.links(), (Links{{u"中+国", 1}, {u"国+人", 1}}));
    EXPECT_EQ(std::get<0>(a.words().at(0)), u"中国人");
    // Nine characters: the links are learnt, the word is refused.
    EXPECT_EQ(a.commit_cands({u"中国人子阿", u"中国人子"}), -1);
    EXPECT_EQ(a.links().size(), 3u);
    EXPECT_EQ(a.words().size(), 1u);
    for (int i = 0; i < 70; ++i)
        a.commit_cands({u"中", u"国"});
    // In the order of the joined texts: 中国 before 中国人子阿中国人子.
    EXPECT_EQ(a.links().at(0), (std::pair<std::u16string, int>{u"中+国", 63}));
    EXPECT_EQ(ftc_udb_get_link_phrases_freq(a.t(), reinterpret_cast<const uint16_t*>(u"中国")), 63);
    EXPECT_EQ(ftc_udb_get_link_phrases_freq(a.t(), reinterpret_cast<const uint16_t*>(u"国中")), 0);
    // Deleting a link shifts the texts after it.
    udb_link_entry* first = reinterpret_cast<udb_link_entry*>(a.t()->udb_links);
    EXPECT_EQ(ftc_udb_link_phrases_delete_item(a.t(), first), 1);
    EXPECT_EQ(a.links(), (Links{{u"中国人子阿+中国人子", 1}, {u"国+人", 1}}));
}

TEST(ChineseUserDictionaryLinks, AFullTableEvictsTheFirstRarestLink)
{
    Attached a(linked_fixture(), std::string(8192, '\0'));
    ASSERT_EQ(a.code(), KB_OK);
    auto link = [&](char16_t x, char16_t y, char16_t z) {
        std::u16string first{x}, second{y, z};
        return ftc_udb_commit_link_phrases(a.t(), reinterpret_cast<const uint16_t*>(first.c_str()),
                                           reinterpret_cast<const uint16_t*>(second.c_str()));
    };
    // Links of three units fill the text area before the index: 4 x 432 + 2 x 3 x 384 <= 4036.
    const uint32_t fit = (a.table(1)->length - 4 * a.table(1)->aux) / 6;
    for (uint32_t n = 0; n < fit; ++n)
        ASSERT_EQ(link(static_cast<char16_t>(0x4E00 + n / 256), static_cast<char16_t>(0x4E00 + n / 16 % 16),
                       static_cast<char16_t>(0x4E00 + n % 16)),
                  0);
    ASSERT_EQ(a.table(1)->count, fit);
    link(0x4E00, 0x4E00, 0x4E00);  // the first in index order, raised to 2
    auto before = a.links();
    link(0x9F00, 0x4E00, 0x4E00);
    auto after = a.links();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.front(), before.front());
    EXPECT_EQ(after.front().second, 2);
    EXPECT_EQ(after.at(1), before.at(2));
    EXPECT_EQ(after.back(), (std::pair<std::u16string, int>{u"\u9F00+\u4E00\u4E00", 1}));
}

// An 8 KB block with two words and two links, as a caller saves it.
std::string saved_block()
{
    Attached a(linked_fixture(), std::string(8192, '\0'));
    if (a.code() != KB_OK)
        return "";
    a.commit_cands({u"中", u"国", u"人"});
    a.commit(u"子阿", 15);
    return a.bytes();
}

TEST(ChineseUserDictionaryImage, ASavedBlockAttachesAgainAndExpandsIntoALargerOne)
{
    std::string saved = saved_block();
    ASSERT_FALSE(saved.empty());
    Attached b(linked_fixture(), saved);
    ASSERT_EQ(b.code(), KB_OK);
    EXPECT_EQ(b.bytes(), saved);
    auto words = b.words();
    auto links = b.links();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(links.size(), 2u);
    int rate = iKB_udb_use_rate(b.h());
    kb_db_info same{b.t()->header.load_info.udb};
    EXPECT_EQ(iKB_udb_expand(b.h(), &same), KB_ERR_BAD_ARG);
    ImageBlock larger(std::string(32768, '\0'));
    kb_db_info info = larger.info();
    ASSERT_EQ(iKB_udb_expand(b.h(), &info), KB_OK);
    EXPECT_EQ(b.words(), words);
    EXPECT_EQ(b.links(), links);
    EXPECT_LT(iKB_udb_use_rate(b.h()), rate);
    // Lent larger than its header says, a block is re-laid at attach.
    std::string grown = saved + std::string(8192, '\0');
    Attached c(linked_fixture(), grown);
    ASSERT_EQ(c.code(), KB_OK);
    EXPECT_EQ(c.words(), words);
    EXPECT_EQ(c.links(), links);
}

// A block saved and lent again whose counts disagree with what it holds is
// refused and left as it was.
TEST(ChineseUserDictionaryImage, ADamagedBlockIsRefusedAndLeftUntouched)
{
    std::string saved = saved_block();
    ASSERT_FALSE(saved.empty());
    const uint32_t words = 68, links = 68 + 28;  // table headers
    auto field = [](uint32_t table, uint32_t at) { return table + at; };
    struct Row {
        const char* what;
        std::function<void(std::string&)> damage;
    } rows[] = {
        {"words used past half the length", [&](std::string& b) { ftd_put_u32(b, field(words, 24), 5000); }},
        {"words used beyond the items", [&](std::string& b) { ftd_put_u32(b, field(words, 24), ftd_get_u32(b, field(words, 24)) + 1); }},
        {"one item more than the units hold", [&](std::string& b) { ftd_put_u32(b, field(words, 16), ftd_get_u32(b, field(words, 16)) + 1); }},
        {"an item longer than the units", [&](std::string& b) {
             uint32_t at = ftd_get_u32(b, field(words, 8));
             b[at] = 7;  // eight characters
         }},
        {"links beyond their capacity", [&](std::string& b) { ftd_put_u32(b, field(links, 16), ftd_get_u32(b, field(links, 20)) + 1); }},
        {"a link index and text past the table", [&](std::string& b) { ftd_put_u32(b, field(links, 20), 1100); }},
        {"link text used beyond the entries", [&](std::string& b) { ftd_put_u32(b, field(links, 24), 5); }},
        {"a link text that does not follow the one before", [&](std::string& b) {
             uint32_t at = ftd_get_u32(b, field(links, 8)) + 4;
             ftd_put_u32(b, at, ftd_get_u32(b, at) + 1);
         }},
        // Words written into such a table would rewrite the counts or the links.
        {"an empty word table over the table headers", [&](std::string& b) {
             ftd_put_u32(b, field(words, 8), 48);
             ftd_put_u32(b, field(words, 16), 0);
             ftd_put_u32(b, field(words, 24), 0);
         }},
        {"a word table over the link table", [&](std::string& b) {
             ftd_put_u32(b, field(words, 12), ftd_get_u32(b, field(words, 12)) + 8);
         }},
        {"a link of frequency 0", [&](std::string& b) {
             uint32_t at = ftd_get_u32(b, field(links, 8));
             ftd_put_u32(b, at, ftd_get_u32(b, at) & 0x03FFFFFF);
         }},
        {"a link part of eight characters", [&](std::string& b) {
             uint32_t at = ftd_get_u32(b, field(links, 8));
             ftd_put_u32(b, at, ftd_get_u32(b, at) | 7u << 20);
         }},
        // Each table once and in its place: taking one table of a pair leaves
        // the other's data to be written over.
        {"the link table labelled a word table", [&](std::string& b) { ftd_put_u32(b, field(links, 0), 0x1010); }},
        {"the word table labelled a link table", [&](std::string& b) { ftd_put_u32(b, field(words, 0), 0x1011); }},
        {"the link table before the word table", [&](std::string& b) { b = ftd_with_tables(b, {1, 0}); }},
        {"a word table twice", [&](std::string& b) { b = ftd_with_tables(b, {0, 1, 0}); }},
        {"a link table twice", [&](std::string& b) { b = ftd_with_tables(b, {0, 1, 1}); }},
        {"a link table alone", [&](std::string& b) { b = ftd_with_tables(b, {1}); }},
        // Re-laid for its size, the link table would end in a length no load takes.
        {"a block a byte longer than saved", [&](std::string& b) { b += '\0'; }},
        {"a block three bytes longer than saved", [&](std::string& b) { b += std::string(3, '\0'); }},
    };
    // The dumper decodes the saved block and refuses each damaged one too.
    std::string path = "/tmp/kq-ftc-udb-" + std::to_string(getpid()) + ".bin";
    auto dump = [&](const std::string& bytes) {
        write_file(path, bytes);
        return run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tools/dict/ftd_dump.py", "--udb", path});
    };
    ToolResult r0 = dump(saved);
    EXPECT_EQ(r0.status, 0) << r0.out;
    EXPECT_NE(r0.out.find("udb_word 0 子阿 level 1 new 0"), std::string::npos) << r0.out;
    EXPECT_NE(r0.out.find("udb_link 1 国+人 freq 1"), std::string::npos) << r0.out;
    for (const Row& r : rows) {
        std::string damaged = saved;
        r.damage(damaged);
        ASSERT_NE(damaged, saved) << r.what;
        Attached a(linked_fixture(), damaged);
        EXPECT_EQ(a.code(), KB_ERR_BAD_UDB) << r.what;
        EXPECT_EQ(a.bytes(), damaged) << r.what;
        EXPECT_EQ(dump(damaged).status, 1) << r.what;
    }
    // The tables laid out again as they were make the block as saved.
    EXPECT_EQ(ftd_with_tables(saved, {0, 1}), saved);
    std::remove(path.c_str());
}

class ChineseUserWords : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(a.code(), KB_OK); }
    std::vector<kbc_cand_info> all(const std::u16string& input)
    {
        std::memset(query.input, 0, sizeof(query.input));
        std::u16string in = typed(input);
        std::copy(in.begin(), in.end(), query.input);
        query.mode = 1;
        query.start = 0;
        query.count = KBC_MAX_RESULTS;
        std::memset(result.get(), 0, sizeof(*result));
        result->magic = KBC_EXT_CANDS_MAGIC;
        result->ext_cands = ext.data();
        EXPECT_EQ(iKBC_query(a.h(), &query, result.get()), KB_OK);
        return std::vector<kbc_cand_info>(ext.begin(), ext.begin() + result->count);
    }
    Attached a{stage_two(), std::string(32768, '\0')};
    kbc_query_info query{};
    std::unique_ptr<kbc_result_info> result{new kbc_result_info};
    std::vector<kbc_cand_info> ext = std::vector<kbc_cand_info>(KBC_MAX_RESULTS);
};

TEST_F(ChineseUserWords, AnEmptyDictionaryChangesNoPage)
{
    Engine plain(stage_two());
    for (const char16_t* input : {u"zhongguo", u"94664486", u"zhg", u"shi", u"9", u"xian"}) {
        std::vector<kbc_cand_info> with = all(input);
        std::vector<kbc_cand_info> without = plain.all(typed(input));
        ASSERT_EQ(with.size(), without.size()) << utf8(input);
        for (size_t i = 0; i < with.size(); ++i)
            EXPECT_EQ(std::memcmp(&with[i], &without[i], sizeof(kbc_cand_info)), 0) << utf8(input) << " " << i;
    }
}

TEST_F(ChineseUserWords, UserWordsComeFirstAndContinueAChoice)
{
    ASSERT_EQ(a.commit(u"国中"), 0);              // a word of the user's own
    ASSERT_EQ(a.commit(u"中国", 0x40u | 5u << 24), 0);  // a dictionary phrase
    ASSERT_EQ(a.commit_cands({u"行"}), 0);         // a character
    std::vector<kbc_cand_info> page = all(u"guozhong");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(text_of(page[0].text), u"国中");
    EXPECT_EQ(page[0].flags & KBC_FLAG_UDB_ONLY, KBC_FLAG_UDB_ONLY);
    EXPECT_EQ(text_of(page[0].encode), u"guozhong");
    page = all(u"zhongguo");
    EXPECT_EQ(text_of(page[0].text), u"中国");
    EXPECT_EQ(page[0].flags & KBC_FLAG_UDB, KBC_FLAG_UDB);
    int copies = 0;
    for (const kbc_cand_info& c : page)
        copies += text_of(c.text) == u"中国";
    EXPECT_EQ(copies, 1);
    page = all(u"xing");
    bool user_char = false;
    for (const kbc_cand_info& c : page)
        user_char = user_char || (text_of(c.text) == u"行" && (c.flags & KBC_FLAG_UDB));
    EXPECT_TRUE(user_char);
    // After 国 the user's 国中 continues it.
    query.selects.count = 1;
    query.selects.cands[0].text[0] = u'国';
    page = all(u"");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(text_of(page[0].text), u"国中");
    // Without the user bit only words of the user's own are offered, as phrases.
    std::memset(&query.selects, 0, sizeof(query.selects));
    a.t()->header.config &= ~FTC_CFG_UDB;
    EXPECT_EQ(text_of(all(u"guozhong")[0].text), u"国中");
    EXPECT_EQ(all(u"zhongguo")[0].flags & KBC_FLAG_UDB, 0u);
}

}  // namespace
