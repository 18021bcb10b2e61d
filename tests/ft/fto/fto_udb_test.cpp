// The alphabetic user dictionary: the image the engine lays in a fresh block,
// commits with their flags, levels and refusals, deletes, a full table, sync,
// reset and expand, a block lent to another instance, the checks of a saved
// word table and of the tables a saved block lists, and the user words in
// queries.
#include "ft/fto/fto_udb.h"
#include "tests/ft/fto/fto_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// This is also the smallest block the engine accepts in these tests: one byte less, or four,
// answers KB_ERR_BAD_UDB.
constexpr uint32_t kBlock = 4096;

// The words are picked for the queries below: water far outranks wave until a level lifts wave,
// Aaron carries a capital, and zebra and yak are absent so that commits make them new words. The
// alphabet has 27 letters, numbered from 0, which the table sizes and the damage tests count on.
AlphaSource udb_source()
{
    AlphaSource s = alpha_source(
        {{u"paris", 100}, {u"Aaron", 50}, {u"word", 10}, {u"water", 2000}, {u"wave", 10}, {u"zebu", 5}});
    s.alphabet = u"'abcdefghijklmnopqrstuvwxyz";
    s.keys = telephone_keys();
    return s;
}

// One user word as the iterate callback reports it, with new_word reduced to 0 or 1 so that whole
// lists compare with ==.
struct Item {
    std::string word;
    int new_word, level;
    bool operator==(const Item& o) const { return word == o.word && new_word == o.new_word && level == o.level; }
};
// Lets a failed comparison print entries such as zebra/1/3 in place of raw bytes.
std::ostream& operator<<(std::ostream& os, const Item& i)
{
    return os << i.word << "/" << i.new_word << "/" << i.level;
}

// The callback takes no context argument, so its results and its stop limit have to be globals.
// items() clears the list before each walk but leaves the limit as it is.
std::vector<Item> g_items;
size_t g_stop_after = 0;

// A nonzero answer continues the walk. With g_stop_after at 2 the second call stores its word and
// then answers 0, so the word that ends the walk is still collected; a limit of 0 means no limit.
int collect(const kbo_udb_word_info* info)
{
    g_items.push_back({utf8(reinterpret_cast<const char16_t*>(info->word)), info->new_word ? 1 : 0, info->freq_level});
    return g_stop_after == 0 || g_items.size() < g_stop_after;
}

// Returns a copy, so a list taken earlier can be compared after later walks have overwritten
// g_items. The engine's own count or error code goes to answer when the caller asks for it.
std::vector<Item> items(kb_handle h, int* answer = nullptr)
{
    g_items.clear();
    int n = iKBO_udb_iterate(h, collect);
    if (answer != nullptr)
        *answer = n;
    return g_items;
}

// Copies by length, since the image holds zero bytes; the copy is a snapshot that later commits do
// not change.
std::string bytes_of(ImageBlock& b)
{
    const char* p = static_cast<const char*>(b.data());
    return std::string(p, p + b.size());
}

const uint16_t* w(const char16_t* s)
{
    return reinterpret_cast<const uint16_t*>(s);
}

// The pointer is good only as long as the string. A temporary passed inside a call lives until
// that call returns, but a pointer kept in a table needs a named string behind it.
const uint16_t* w(const std::u16string& s)
{
    return reinterpret_cast<const uint16_t*>(s.c_str());
}

// Member order matters: the engine is built from the image and the block, so both are declared
// before it, and it is destroyed before them. Each test gets a new zeroed block and thus starts
// with no user words.
class AlphaUdb : public ::testing::Test {
protected:
    ImageBlock block_{std::string(kBlock, '\0')};
    std::string image_ = alpha_ldb_write(udb_source());
    AlphaEngine engine_{image_, &block_};
    kb_handle h() { return engine_.handle(); }
};

TEST_F(AlphaUdb, AFreshBlockGetsTheEnginesImage)
{
    ASSERT_EQ(engine_.code(), KB_OK);
    const std::string b = bytes_of(block_);
    EXPECT_EQ(b.substr(0, 4), std::string("FTD\0", 4));
    EXPECT_EQ(ftd_get_u32(b, FTD_SIZE_AT), kBlock);
    EXPECT_EQ(ftd_get_u32(b, FTD_LANGUAGE_AT), 7u);
    EXPECT_EQ(ftd_get_u32(b, FTD_KIND_AT), 2u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ftd_get_u32(b, FTD_VERSION_AT + 4 * i), 0u);  // version 0.0.0, stamp 0
    EXPECT_EQ(ftd_get_u32(b, FTD_TABLE_COUNT_AT), 3u);
    EXPECT_EQ(std::string(b.c_str() + 36), "udb init by engine.");
    // Two bytes a letter: (27 + 1) * 2 = 56.
    const uint32_t alphabet = 56;  // 27 letters and the terminator
    // A row holds the seven 32-bit fields of a table entry, 28 bytes. The tables start at 152,
    // which is a 68-byte header plus 3 * 28 bytes of entries. The word table gets whatever follows
    // the two alphabets: offset 152 + 112 = 264, length 4096 - 264 = 3832.
    const uint32_t rows[3][7] = {
        {1, 6, 152, alphabet, 28, 0, 0},
        {1, 7, 152 + alphabet, alphabet, 28, 0, 0},
        {0x2003, 0, 152 + 2 * alphabet, kBlock - 152 - 2 * alphabet, 0, 0, 0},
    };
    for (uint32_t t = 0; t < 3; ++t)
        for (uint32_t f = 0; f < 7; ++f)
            EXPECT_EQ(ftd_get_u32(b, ftd_table_field_at(t, f)), rows[t][f]) << t << "," << f;
    // The engine copies the alphabet from the dictionary byte for byte, which is what later lets
    // it tell whether a saved block belongs to the same alphabet.
    EXPECT_EQ(b.substr(152, alphabet), image_.substr(ftd_get_u32(image_, ftd_table_field_at(0, FTD_OFFSET)), alphabet));
    // Header, entries and alphabets count as used, so an empty dictionary is not at 0: 264 * 100 /
    // 4096 gives 6.
    EXPECT_EQ(iKB_udb_use_rate(h()), static_cast<int>((68 + 84 + 2 * alphabet) * 100 / kBlock));
    int answer = -1;
    EXPECT_TRUE(items(h(), &answer).empty());
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(iKBO_udb_iterate(h(), nullptr), 0);

    // Two separate refusals: shift 0 gives a block one byte short, shift 2 a block of full size,
    // so there the shift alone is the cause.
    for (size_t shift : {0u, 2u}) {
        ImageBlock small(std::string(shift ? kBlock : kBlock - 1, '\0'), shift);
        ImageBlock ldb(image_);
        kb_load_info info = load_record(kAlphaLanguage, &ldb, &small);
        // The handle starts as its own address, a value no load would produce, so the check after
        // the call shows that a refused load leaves the caller's handle untouched.
        kb_handle other = &other;
        EXPECT_EQ(iKB_load(&other, &info), KB_ERR_BAD_UDB) << shift;
        EXPECT_EQ(other, &other);
    }
}

TEST_F(AlphaUdb, CommitsRaiseLevelsOneStepUpToSeven)
{
    EXPECT_EQ(iKB_udb_commit(h(), w(u"zebra")), KB_OK);
    EXPECT_EQ(items(h()), (std::vector<Item>{{"zebra", 1, 0}}));
    EXPECT_EQ(iKB_udb_commit(h(), w(u"zebra")), KB_OK);
    EXPECT_EQ(items(h()), (std::vector<Item>{{"zebra", 1, 1}}));
    // Seven more commits from level 1 would reach 8; the level stays at 7, and the commits still
    // answer KB_OK.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(iKB_udb_commit(h(), w(u"zebra")), KB_OK);
    EXPECT_EQ(items(h()), (std::vector<Item>{{"zebra", 1, 7}}));
    // The newest first; a raised word moves to the front.
    EXPECT_EQ(iKB_udb_commit(h(), w(u"word")), KB_OK);
    // With these flags a new word enters at level 4 instead of 0.
    EXPECT_EQ(iKB_udb_commit_ex(h(), w(u"yak"), 0x8 | 0x10), KB_OK);
    EXPECT_EQ(items(h()), (std::vector<Item>{{"yak", 1, 4}, {"word", 0, 0}, {"zebra", 1, 7}}));
    // At the top level a commit no longer changes the level but still moves the word to the front.
    EXPECT_EQ(iKB_udb_commit(h(), w(u"zebra")), KB_OK);
    EXPECT_EQ(items(h()).front(), (Item{"zebra", 1, 7}));
    g_stop_after = 2;
    int answer = 0;
    EXPECT_EQ(items(h(), &answer).size(), 2u);
    EXPECT_EQ(answer, 2);
    // The limit is global and would cut short the walks of later tests in the same process.
    g_stop_after = 0;
}

// The rows run in order on one store, and the list after them is part of the check: paris is
// missing because flag 0x2 answered KB_OK without storing it.
TEST_F(AlphaUdb, FlagsDecideWhatIsStoredRaisedOrRefused)
{
    ASSERT_EQ(iKB_udb_commit(h(), w(u"zebra")), KB_OK);
    struct Row {
        const char* what;
        std::u16string word;
        uint32_t flags;
        int code;
    } rows[] = {
        {"a stored new word, 0x8 alone", u"zebra", 0x8, KB_ERR_IN_UDB},
        {"a dictionary word not stored, 0x8", u"paris", 0x8, KB_ERR_IN_LDB},
        {"a dictionary word, no store flag", u"paris", 0x2, KB_OK},
        {"present, answered with 0x100", u"zebra", 0x100, 1},
        {"level 9 with 0x80", u"kiwi", 0x80 | (9u << 24), KB_OK},
        {"level 9 with 0x40", u"lime", 0x40 | (9u << 24), KB_OK},
        {"a stored word's level given", u"zebra", 0x40 | (3u << 24), KB_OK},
    };
    for (const Row& r : rows)
        EXPECT_EQ(iKB_udb_commit_ex(h(), w(r.word), r.flags), r.code) << r.what;
    // The level sits in the bits from 24 up and is capped, so 9 becomes 7. Flag 0x80 stores kiwi
    // as a new word, while 0x40 stores lime unmarked although the dictionary lacks it. For zebra
    // 0x40 sets level 3 and leaves the new-word mark alone.
    EXPECT_EQ(items(h()), (std::vector<Item>{{"zebra", 1, 3}, {"lime", 0, 7}, {"kiwi", 1, 7}}));

    // One letter over the limit; the 31-letter word committed further down is the longest
    // accepted. It is a named string because the table below keeps a pointer into it.
    const std::u16string long_word(32, u'a');
    struct Bad {
        const char* what;
        const uint16_t* word;
    } bad[] = {
        {"32 letters", w(long_word)}, {"1 letter", w(u"a")}, {"a letter outside", w(u"ab!")}, {"null", nullptr},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(iKB_udb_commit(h(), b.word), KB_ERR_BAD_ARG) << b.what;
        EXPECT_EQ(iKB_udb_delete(h(), b.word), KB_ERR_BAD_ARG) << b.what;
    }
    std::u16string longest(31, u'a');
    EXPECT_EQ(iKB_udb_commit(h(), w(longest)), KB_OK);
    EXPECT_EQ(iKB_udb_delete(h(), w(u"kiwi")), KB_OK);
    EXPECT_EQ(iKB_udb_delete(h(), w(u"kiwi")), KB_ERR_FAIL);
    // Upper and lower case are part of a stored word's identity, so Zebra does not find zebra.
    EXPECT_EQ(iKB_udb_delete(h(), w(u"Zebra")), KB_ERR_FAIL) << "another case mask";
    EXPECT_EQ(items(h()).size(), 3u);
}

TEST_F(AlphaUdb, ADictionaryWordKeepsItsCaseMask)
{
    EXPECT_EQ(iKB_udb_commit(h(), w(u"Aaron")), KB_OK);
    EXPECT_EQ(items(h()), (std::vector<Item>{{"Aaron", 0, 0}}));
    EXPECT_EQ(iKB_udb_commit(h(), w(u"Aaron")), KB_OK);
    EXPECT_EQ(items(h()), (std::vector<Item>{{"Aaron", 0, 1}}));
    // The lower-case input finds Aaron in both dictionaries, yet it is offered once, with the flag
    // that tells it is in both.
    Page p = query_page(h(), u"aa");
    EXPECT_EQ(utf8_all(p.words), Words{"Aaron"});
    EXPECT_EQ(p.flags, std::vector<uint32_t>{KBO_CAND_LDB_IN_UDB});
    EXPECT_EQ(iKB_udb_delete(h(), w(u"Aaron")), KB_OK);
    EXPECT_TRUE(items(h()).empty());
}

TEST_F(AlphaUdb, UserWordsJoinTheQuery)
{
    // A new word and a dictionary word of the same text share one slot in mode 6.
    ASSERT_EQ(iKB_udb_commit(h(), w(u"Paris")), KB_OK);
    // Paris differs from the dictionary's paris in case, so it is stored as a new word.
    EXPECT_EQ(items(h()), (std::vector<Item>{{"Paris", 1, 0}}));
    Page stored = query_page(h(), u"pa");
    EXPECT_EQ(utf8_all(stored.words), (Words{"paris", "Paris"}));
    EXPECT_EQ(stored.flags, (std::vector<uint32_t>{KBO_CAND_LDB, KBO_CAND_UDB}));
    // Lower-casing makes the two matches read alike, so the page shows paris once. A last argument
    // of 1 still yields it, and 2 yields nothing.
    EXPECT_EQ(utf8_all(query_page(h(), u"pa", KBO_MODE_LOWER).words), Words{"paris"});
    EXPECT_EQ(utf8_all(query_page(h(), u"pa", KBO_MODE_LOWER, 1).words), Words{"paris"});
    EXPECT_EQ(utf8_all(query_page(h(), u"pa", KBO_MODE_LOWER, 2).words), Words{});

    // A committed dictionary word appears once, ranked with its level.
    EXPECT_EQ(utf8_all(query_page(h(), u"wa").words), (Words{"water", "wave"}));
    // The first commit stores wave at level 0 and the other seven raise it to 7, enough to pass
    // water's frequency of 2000 from its own 10.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(iKB_udb_commit(h(), w(u"wave")), KB_OK);
    Page lifted = query_page(h(), u"wa");
    EXPECT_EQ(utf8_all(lifted.words), (Words{"wave", "water"}));
    EXPECT_EQ(lifted.flags, (std::vector<uint32_t>{KBO_CAND_LDB_IN_UDB, KBO_CAND_LDB}));
    // Setting 0 removes both the lift and the in-both flag, though wave is still stored. It stays
    // in force for the gesture checks below, where a new word is offered all the same.
    ASSERT_EQ(iKB_set_config(h(), 0), KB_OK);
    Page unlifted = query_page(h(), u"wa");
    EXPECT_EQ(utf8_all(unlifted.words), (Words{"water", "wave"}));
    EXPECT_EQ(unlifted.flags, (std::vector<uint32_t>{KBO_CAND_LDB, KBO_CAND_LDB}));

    // Along a gesture a new word of level 0 scores nothing; at level 1 it is offered.
    std::vector<kbo_slide_point> zebra = {
        {0xE039, 1, 5}, {0xE033, 1, 5}, {0xE032, 1, 5}, {0xE037, 1, 5}, {0xE032, 1, 5}};
    ASSERT_EQ(iKB_udb_commit(h(), w(u"zebra")), KB_OK);
    EXPECT_EQ(utf8_all(gesture_page(h(), zebra).words), Words{});
    ASSERT_EQ(iKB_udb_commit(h(), w(u"zebra")), KB_OK);
    Page g = gesture_page(h(), zebra);
    EXPECT_EQ(utf8_all(g.words), Words{"zebra"});
    EXPECT_EQ(g.flags, std::vector<uint32_t>{KBO_CAND_UDB});
}

TEST_F(AlphaUdb, AFullTableDropsTheOldestWords)
{
    std::vector<std::u16string> committed;
    // Writes i in base 26, lowest digit first, after qq: 27 becomes qqbbaaaaaa. The words are
    // distinct and all ten letters long, so their items have equal size.
    for (int i = 0; i < 400; ++i) {
        std::u16string word = u"qq";
        for (int n = i; word.size() < 10; n /= 26)
            word.push_back(static_cast<char16_t>(u'a' + n % 26));
        committed.push_back(word);
        ASSERT_EQ(iKB_udb_commit(h(), w(word)), KB_OK) << i;
    }
    std::vector<Item> kept = items(h());
    const uint32_t capacity = kBlock - 152 - 2 * 56;
    // An item is two bytes plus one per letter, here 12, so 3832 / 12 = 319 words fit and the 81
    // oldest are gone. The last kept is therefore committed[81].
    EXPECT_EQ(kept.size(), capacity / 12);
    EXPECT_EQ(kept.front().word, utf8(committed.back()));
    EXPECT_EQ(kept.back().word, utf8(committed[committed.size() - kept.size()]));
    // 264 + 319 * 12 = 4092 bytes of 4096, which rounds down to 99.
    EXPECT_GE(iKB_udb_use_rate(h()), 99);
}

TEST(AlphaUdbSmallTable, AnItemLargerThanTheWordTableIsRefused)
{
    // Alphabet tables so long that 24 bytes remain for words.
    FtdImage image = alpha_ldb_image(udb_source());
    // 152 + 2 * 1960 = 4072, which leaves 4096 - 4072 = 24 bytes.
    image.tables[0].data.resize(1960, '\0');
    image.tables[1].data.resize(1960, '\0');
    ImageBlock block(std::string(kBlock, '\0'));
    AlphaEngine e(ftd_write(image), &block);
    ASSERT_EQ(e.code(), KB_OK);
    EXPECT_EQ(ftd_get_u32(bytes_of(block), ftd_table_field_at(2, FTD_LENGTH)), 24u);
    // 23 letters need 25 bytes and cannot fit even in an empty table; 22 letters need exactly 24.
    EXPECT_EQ(iKB_udb_commit(e.handle(), w(std::u16string(23, u'b'))), KB_ERR_FAIL);
    EXPECT_EQ(iKB_udb_commit(e.handle(), w(std::u16string(22, u'b'))), KB_OK);
    EXPECT_EQ(items(e.handle()).size(), 1u);
}

TEST_F(AlphaUdb, ExpandResetAndSync)
{
    ASSERT_EQ(iKB_udb_commit(h(), w(u"zebra")), KB_OK);
    ASSERT_EQ(iKB_udb_commit(h(), w(u"yak")), KB_OK);
    const std::vector<Item> before = items(h());
    const std::string saved = bytes_of(block_);

    // Expanding requires a block larger than the present one, so equal size is refused. None of
    // the refused calls may touch the current block or its words, which the saved bytes confirm.
    ImageBlock same(std::string(kBlock, '\0'));
    kb_db_info same_info = same.info();
    EXPECT_EQ(iKB_udb_expand(h(), &same_info), KB_ERR_BAD_ARG);
    kb_db_info null_data{nullptr, 8192};
    EXPECT_EQ(iKB_udb_expand(h(), &null_data), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKB_udb_expand(h(), nullptr), KB_ERR_BAD_ARG);
    EXPECT_EQ(iKB_udb_sync(h(), nullptr), KB_ERR_BAD_ARG);
    EXPECT_EQ(bytes_of(block_), saved);
    EXPECT_EQ(items(h()), before);

    ImageBlock larger(std::string(2 * kBlock, '\0'));
    kb_db_info larger_info = larger.info();
    ASSERT_EQ(iKB_udb_expand(h(), &larger_info), KB_OK);
    EXPECT_EQ(items(h()), before);
    const std::string grown = bytes_of(larger);
    EXPECT_EQ(ftd_get_u32(grown, FTD_SIZE_AT), 2 * kBlock);
    // Only the word table grows: it still starts at 264, and its length takes up all the added
    // room.
    EXPECT_EQ(ftd_get_u32(grown, ftd_table_field_at(2, FTD_LENGTH)), 2 * kBlock - 264);
    // The instance now works in the caller's block itself, so that block has to stay alive as long
    // as it is in use.
    EXPECT_EQ(engine_.task()->header.load_info.udb.data, larger.data());

    // The block copied out serves a fresh instance the same words.
    ImageBlock copy(bytes_of(larger));
    AlphaEngine lent(image_, &copy);
    ASSERT_EQ(lent.code(), KB_OK);
    EXPECT_EQ(items(lent.handle()), before);

    EXPECT_EQ(iKB_udb_reset(h()), KB_OK);
    int answer = -1;
    EXPECT_TRUE(items(h(), &answer).empty());
    EXPECT_EQ(answer, 0);

    // A block that fails leaves the instance without a user dictionary.
    ImageBlock tiny(std::string(kBlock - 4, '\0'));
    kb_db_info tiny_info = tiny.info();
    // The failed sync does not fall back to the earlier block: commits and walks answer
    // KB_ERR_NO_UDB from here on, while queries go on with the dictionary alone.
    EXPECT_EQ(iKB_udb_sync(h(), &tiny_info), KB_ERR_BAD_UDB);
    EXPECT_EQ(iKB_udb_commit(h(), w(u"zebra")), KB_ERR_NO_UDB);
    EXPECT_EQ(iKBO_udb_iterate(h(), collect), KB_ERR_NO_UDB);
    EXPECT_EQ(query_page(h(), u"ze").code, KB_OK);
}

// Unlike a damaged block, a sound one with different alphabets loads with KB_OK, but its words are
// lost: the new image has 28 letters and a terminator, hence the count of 29.
TEST_F(AlphaUdb, ABlockOfOtherAlphabetsIsLaidAnew)
{
    ASSERT_EQ(iKB_udb_commit(h(), w(u"zebra")), KB_OK);
    AlphaSource other = udb_source();
    other.alphabet += u"é";
    std::string other_image = alpha_ldb_write(other);
    AlphaEngine e(other_image, &block_);
    ASSERT_EQ(e.code(), KB_OK);
    EXPECT_TRUE(items(e.handle()).empty());
    EXPECT_EQ(ftd_get_u32(bytes_of(block_), ftd_table_field_at(0, FTD_COUNT)), 29u);
}

// Each row breaks one rule of the word table. The load must fail without writing, so that the
// saved words are not replaced by a fresh image.
TEST_F(AlphaUdb, ADamagedWordTableIsRefusedAndLeftAlone)
{
    for (const char16_t* word : {u"zebra", u"yak", u"gnu"})
        ASSERT_EQ(iKB_udb_commit(h(), w(word)), KB_OK);
    const std::string good = bytes_of(block_);
    const uint32_t words_at = ftd_get_u32(good, ftd_table_field_at(2, FTD_OFFSET));
    // A negative delta works because the unsigned addition wraps around, so adding -4 subtracts 4.
    auto set_field = [](std::string& b, uint32_t field, int32_t delta) {
        uint32_t at = ftd_table_field_at(2, field);
        ftd_put_u32(b, at, ftd_get_u32(b, at) + delta);
    };
    struct Row {
        const char* what;
        std::function<void(std::string&)> damage;
    } rows[] = {
        {"used past the length", [&](std::string& b) { ftd_put_u32(b, ftd_table_field_at(2, FTD_USED), 5000); }},
        {"one item more than used holds", [&](std::string& b) { set_field(b, FTD_COUNT, 1); }},
        {"one item less than used holds", [&](std::string& b) { set_field(b, FTD_COUNT, -1); }},
        {"an item of one letter", [&](std::string& b) { b[words_at] = static_cast<char>(0x81); }},
        {"a letter past the alphabet", [&](std::string& b) { b[words_at + 2] = 27; }},
        {"a table ending before the image", [&](std::string& b) { set_field(b, FTD_LENGTH, -4); }},
        // Words written there would rewrite the upper-case alphabet.
        {"an empty word table over the upper-case alphabet", [&](std::string& b) {
             // The table moves back 56 bytes and grows by 56, from 264 to 208, so it still ends at
             // the end of the block. With count and used at 0 no item can look wrong either; only
             // the overlap with the alphabet is left to refuse.
             const uint32_t upper_length = ftd_get_u32(b, ftd_table_field_at(1, FTD_LENGTH));
             set_field(b, FTD_OFFSET, -static_cast<int32_t>(upper_length));
             set_field(b, FTD_LENGTH, static_cast<int32_t>(upper_length));
             ftd_put_u32(b, ftd_table_field_at(2, FTD_COUNT), 0);
             ftd_put_u32(b, ftd_table_field_at(2, FTD_USED), 0);
         }},
    };
    for (const Row& r : rows) {
        std::string damaged = good;
        r.damage(damaged);
        ImageBlock block(damaged);
        AlphaEngine e(image_, &block);
        EXPECT_EQ(e.code(), KB_ERR_BAD_UDB) << r.what;
        EXPECT_EQ(bytes_of(block), damaged) << r.what;
    }
    // The undamaged bytes load, so the refusals above come from the damage and not from reloading
    // a saved block.
    ImageBlock intact(good);
    EXPECT_EQ(AlphaEngine(image_, &intact).code(), KB_OK);
}

// Each table at most once, in any order: a second table of a kind, or one
// relabelled as another's kind, is refused, and the block keeps its words.
TEST_F(AlphaUdb, ATableTwiceOrRelabelledIsRefusedAndLeftAlone)
{
    for (const char16_t* word : {u"zebra", u"yak", u"gnu"})
        ASSERT_EQ(iKB_udb_commit(h(), w(word)), KB_OK);
    const std::vector<Item> stored = items(h());
    const std::string good = bytes_of(block_);
    TempFile file("alpha.udb", "");
    // Runs the dump tool on the same bytes and returns its exit status, 1 for a refused image and
    // 0 for an accepted one, so that tool and engine are held to the same verdict.
    auto dumped = [&](const std::string& bytes) {
        write_file(file.path(), bytes);
        return run_tool({"python3", std::string(KQ_SOURCE_DIR) + "/tools/dict/ftd_dump.py", file.path(), "--language",
                         std::to_string(kAlphaLanguage), "--kind", "2", "--words"})
            .status;
    };
    // Here the damage returns a new string instead of editing in place, because repeating a table
    // rebuilds the image from a list of table numbers: {0, 1, 0, 2} writes table 0 twice.
    struct Row {
        const char* what;
        std::function<std::string(const std::string&)> damage;
    } rows[] = {
        // Laid anew as an alphabet unlike the dictionary's, over the words.
        {"the upper-case alphabet labelled lower-case",
         [](std::string b) {
             ftd_put_u32(b, ftd_table_field_at(1, FTD_MODE), 6);
             return b;
         }},
        {"the upper-case alphabet labelled the word table",
         [](std::string b) {
             ftd_put_u32(b, ftd_table_field_at(1, FTD_TYPE), 0x2003);
             return b;
         }},
        {"the lower-case alphabet twice", [](const std::string& b) { return ftd_with_tables(b, {0, 1, 0, 2}); }},
        {"the upper-case alphabet twice", [](const std::string& b) { return ftd_with_tables(b, {0, 1, 1, 2}); }},
        {"the word table twice", [](const std::string& b) { return ftd_with_tables(b, {0, 1, 2, 2}); }},
    };
    for (const Row& r : rows) {
        const std::string damaged = r.damage(good);
        // Guards the row itself: a damage that changed nothing would leave a valid image.
        ASSERT_NE(damaged, good) << r.what;
        ImageBlock block(damaged);
        AlphaEngine e(image_, &block);
        EXPECT_EQ(e.code(), KB_ERR_BAD_UDB) << r.what;
        EXPECT_EQ(bytes_of(block), damaged) << r.what;
        EXPECT_EQ(dumped(damaged), 1) << r.what;
    }
    // The alphabets in the other order are the same dictionary.
    const std::string swapped = ftd_with_tables(good, {1, 0, 2});
    ImageBlock block(swapped);
    AlphaEngine e(image_, &block);
    ASSERT_EQ(e.code(), KB_OK);
    EXPECT_EQ(items(e.handle()), stored);
    EXPECT_EQ(dumped(swapped), 0);
}

}  // namespace
