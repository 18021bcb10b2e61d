// The word tables on the checked-in image and fixtures: the lookups between
// codes, word indexes and reading bytes, the class mask, the sentence
// conversion's word limit and a character's distinct codes.
#include "tests/ft/ftc/ftc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Lookups, queries and the sentence conversion run against an engine that the test framework
// builds anew for each test, so a changed config or mode does not reach the next one. A failed
// load is caught in SetUp and stops the test before its body uses the task. Several tests anchor
// on 行, whose two readings are neighbouring entries: xing first, hang right after it. The last
// test builds its own small image instead.
class WordTables : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(e.code(), KB_OK); }
    Engine e{chinese_ldb_file()};
};

TEST_F(WordTables, CodesTurnIntoWordIndexesAndReadingBytes)
{
    const ftc_task* t = e.task();
    EXPECT_EQ(ftc_word_get_index(t, 0x2C), -1);
    int hyphen = ftc_word_get_index(t, 0x2D);
    ASSERT_GE(hyphen, 0);
    EXPECT_EQ(ftc_word_code(t, static_cast<uint32_t>(hyphen)), 0x2D);
    EXPECT_EQ(ftc_word_get_index(t, 0x2F), -1);  // in the index, no entry
    EXPECT_EQ(ftc_word_get_index(t, 0xFFFF), -1);

    uint32_t xing = static_cast<uint32_t>(ftc_word_get_index(t, u'行'));
    ASSERT_EQ(ftc_word_code(t, xing + 1), u'行');
    EXPECT_EQ(ftc_word_get_crc(t, xing), 0);
    EXPECT_EQ(ftc_word_get_crc(t, 0), 0);
    // The first entry of a code carries byte 0, so a nonzero byte is what singles out a later
    // reading such as hang.
    uint8_t hang = static_cast<uint8_t>(ftc_word_get_crc(t, xing + 1));
    EXPECT_NE(hang, 0);
    EXPECT_EQ(hang, ftc_pinyin_get_crc(t, static_cast<uint16_t>(xing + 1)));

    // Codes and bytes pair up by position: 行 with the hang byte gives the second entry, 行 with
    // 0x55 falls back to the first, and 中 with 0 gives its first.
    uint16_t codes[] = {u'行', u'行', u'中'};
    uint8_t checks[] = {hang, 0x55, 0};
    uint16_t out[3];
    ASSERT_EQ(ftc_word_get_indexes_crc(t, codes, 3, out, 1, checks), 1);
    EXPECT_EQ(out[0], xing + 1);
    EXPECT_EQ(out[1], xing);  // no reading has that byte: the first entry
    EXPECT_EQ(out[2], ftc_word_get_index(t, u'中'));
    // With the fifth argument 0 the bytes are ignored, so the same hang byte now yields the xing
    // entry.
    ASSERT_EQ(ftc_word_get_indexes_crc(t, codes, 1, out, 0, checks), 1);
    EXPECT_EQ(out[0], xing);
    uint16_t missing[] = {0x00FF};
    EXPECT_EQ(ftc_word_get_indexes_crc(t, missing, 1, out, 0, checks), 0);

    // Both entries of 行 map back to the same code, so the comparison holds whichever reading an
    // index names.
    uint16_t idx[] = {static_cast<uint16_t>(xing + 1), static_cast<uint16_t>(xing)};
    EXPECT_EQ(ftc_word_cmp_codes_indexes(t, codes, idx, 2), 1);
    EXPECT_EQ(ftc_word_cmp_codes_indexes(t, codes, idx, 0), 0);
    uint16_t past[] = {0xFFFE};
    EXPECT_EQ(ftc_word_cmp_codes_indexes(t, codes, past, 1), 0);
}

TEST_F(WordTables, AReadingIsFoundByTheLettersItBeginsWith)
{
    ftc_task* t = e.task();
    uint32_t xing = static_cast<uint32_t>(ftc_word_get_index(t, u'行'));
    // A nonzero start value shows that the call really writes the byte.
    uint8_t check = 0x77;
    const uint16_t ha[] = {'h', 'a', 0}, x[] = {'x', 0}, q[] = {'q', 0}, hh[] = {'h', 0};
    EXPECT_EQ(ftc_word_get_index_match(t, 1, u'行', ha, &check), static_cast<int>(xing + 1));
    EXPECT_EQ(check, ftc_pinyin_get_crc(t, static_cast<uint16_t>(xing + 1)));
    EXPECT_EQ(ftc_word_get_index_match(t, 1, u'行', x, &check), static_cast<int>(xing));
    EXPECT_EQ(check, 0);
    // No reading of 行 begins with q, which gives the first entry and byte 0; only a character
    // without an entry gives -1.
    EXPECT_EQ(ftc_word_get_index_match(t, 1, u'行', q, &check), static_cast<int>(xing));
    EXPECT_EQ(check, 0);
    // Mode 10 compares the two-letter codes: hang is "hh".
    EXPECT_EQ(ftc_word_get_index_match(t, 10, u'行', hh, &check), static_cast<int>(xing + 1));
    EXPECT_EQ(ftc_word_get_index_match(t, 1, 0x00FF, x, &check), -1);
}

TEST_F(WordTables, TheClassMaskChoosesTheCharactersOffered)
{
    // 们 is simplified only, 們 traditional only; both read men.
    auto has = [&](uint32_t mask, char16_t c) {
        // Only the low five bits change: mask 2 gives 0x80802.
        e.task()->header.config = (0x8081F & ~0x1Fu) | mask;
        EXPECT_EQ(e.query(u"men", 0, 400, true), KB_OK);
        for (const kbc_cand_info& cand : e.cands())
            if (cand.text[0] == c)
                return true;
        return false;
    };
    EXPECT_TRUE(has(0x1F, u'们') && has(0x1F, u'們'));
    // Masks 0 and 8 set neither bit 1 nor bit 2, and then both forms are offered.
    EXPECT_TRUE(has(0, u'们') && has(0, u'們'));
    EXPECT_TRUE(has(8, u'们') && has(8, u'們'));
    EXPECT_TRUE(has(1, u'们') && !has(1, u'們'));
    EXPECT_TRUE(!has(2, u'们') && has(2, u'們'));
    // Letters and digits are never offered.
    e.task()->header.config = 0x8081F;
    ASSERT_EQ(e.query(u"a", 0, 400, true), KB_OK);
    for (const kbc_cand_info& cand : e.cands())
        EXPECT_GE(cand.text[0], 0x80);
}

TEST_F(WordTables, TheSentenceConversionTestsOnlyTheFirst4000Words)
{
    ftc_task* t = e.task();
    ASSERT_EQ(e.query(u"a", 0, 31), KB_OK);
    // Clearing drops the candidates of the query above, so the loop checks only what the direct
    // call adds. It also wipes the capacity and the item pointer, which must be set again before
    // the call.
    std::memset(&t->cand_list, 0, sizeof(t->cand_list));
    t->cand_list.capacity = 400;
    t->cand_list.items = t->cand_items;
    t->sentence_mode = 1;
    kbc_result_info* unused = nullptr;
    ftc_word_ldb_query(t, &e.next_query(), unused);
    t->sentence_mode = 0;
    // An empty list would let the loop pass without checking anything.
    ASSERT_GT(t->cand_list.count, 0u);
    for (uint32_t i = 0; i < t->cand_list.count; ++i) {
        EXPECT_LT(t->cand_list.items[i].id & FTC_ID_INDEX_MASK, 4000u);
        EXPECT_LE(ftc_score_level(t->cand_list.items[i].score), 5u);  // single characters score 5 or 4 there
    }
}

TEST(WordCodes, ACharacterListsEachDistinctCodeOnce)
{
    FixtureTables s;
    s.syllables = {"a", "ma", "ta"};
    s.chars = {{u'他', {"ta", "ta", "ma"}}, {u'阿', {"a"}}};
    Engine e(ftd_write(fixture_image(s)));
    ASSERT_EQ(e.code(), KB_OK);
    uint16_t out[4][32];
    // n goes in as the number of rows in out and comes back as the codes written: ta, ta, ma gives
    // 2, in order of first appearance, with an empty row after them.
    int n = 4;
    ASSERT_EQ(iKBC_get_encodes(e.handle(), 1, u'他', out, &n), KB_OK);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(text_of(out[0]), u"ta");
    EXPECT_EQ(text_of(out[1]), u"ma");
    EXPECT_EQ(out[2][0], 0);
}

}  // namespace
