// The next-word and rule dictionaries: the rule queries with their index and
// row bounds, the two matrices as one relation, and next-word records
// admitted through the selected word's row, with and without a reading.
#include "tests/ft/ftj/kj_model.h"

#include <gtest/gtest.h>

namespace {

KjRule small_rule()
{
    KjRule rule;
    rule.fore_count = 12;
    rule.rear_count = 9;
    for (int i = 0; i <= 16; ++i)
        if (i != 1 && i != 2)
            rule.specials[i] = static_cast<uint16_t>(100 + i);
    // Rear 1 may be followed by fore 2, 4 and 12; rear 9 by fore 1.
    rule.connects = {{1, 2}, {1, 4}, {1, 12}, {9, 1}, {5, 5}};
    return rule;
}

TEST(KjRule, SpecialsCountsAndRowsWithinTheirBounds)
{
    std::string image = kj_write_rule(small_rule());
    ImageBlock block(image, 1);
    const void* rule = block.data();
    uint32_t size = block.size();
    const struct {
        uint16_t index, value;
    } specials[] = {{0, 100}, {3, 103}, {4, 104}, {16, 116}, {260, 104}, {1, 0}, {2, 0}, {17, 0}, {256, 100}};
    for (auto s : specials)
        EXPECT_EQ(kjd_r_get_hinsi(rule, size, s.index), s.value) << s.index;
    EXPECT_EQ(kjd_r_get_hinsi(nullptr, 0, 4), 0);

    uint16_t fore = 0, rear = 0;
    EXPECT_EQ(kjd_r_get_count(rule, size, &fore, &rear), 0);
    EXPECT_EQ(fore, 12);
    EXPECT_EQ(rear, 9);
    uint16_t untouched = 77;
    kjd_r_get_count(nullptr, 0, &untouched, &untouched);
    EXPECT_EQ(untouched, 77);

    // Both matrices hold the one relation.
    for (uint16_t r = 1; r <= 9; ++r) {
        for (uint16_t f = 1; f <= 12; ++f) {
            const uint8_t* fore_row = nullptr;
            const uint8_t* rear_row = nullptr;
            kjd_r_get_connect(rule, size, r, 0, &fore_row);
            kjd_r_get_connect(rule, size, f, 1, &rear_row);
            ASSERT_NE(fore_row, nullptr);
            ASSERT_NE(rear_row, nullptr);
            bool a = fore_row[(f - 1) / 8] & (0x80 >> ((f - 1) % 8));
            bool b = rear_row[(r - 1) / 8] & (0x80 >> ((r - 1) % 8));
            bool want = false;
            for (auto c : small_rule().connects)
                want |= c.first == r && c.second == f;
            EXPECT_EQ(a, want) << r << " " << f;
            EXPECT_EQ(b, want) << r << " " << f;
        }
    }
    // Row 1 of the fore matrix follows the header; row 2 one row later.
    const uint8_t* row = nullptr;
    kjd_r_get_connect(rule, size, 1, 0, &row);
    EXPECT_EQ(row - static_cast<const uint8_t*>(rule), 86);
    kjd_r_get_connect(rule, size, 2, 0, &row);
    EXPECT_EQ(row - static_cast<const uint8_t*>(rule), 88);

    // A part of speech of 0, or past the matrix (it comes from image data),
    // leaves the pointer as it was.
    const uint8_t marker = 0;
    for (auto [p, which] : {std::pair<uint16_t, int>{0, 0}, {10, 0}, {13, 1}, {0xFFFF, 0}}) {
        const uint8_t* kept = &marker;
        EXPECT_EQ(kjd_r_get_connect(rule, size, p, which, &kept), 0);
        EXPECT_EQ(kept, &marker) << p;
    }
    // A matrix offset outside the image: no row.
    std::string cut = image;
    kj_put_u32(cut, 32, static_cast<uint32_t>(image.size()) - 1);
    ImageBlock cut_block(cut);
    const uint8_t* kept = &marker;
    kjd_r_get_connect(cut_block.data(), cut_block.size(), 1, 0, &kept);
    EXPECT_EQ(kept, &marker);
}

std::vector<KjWord> next_words()
{
    return {
        kw(u"ふん", u"分", 2, 3, 62),   kw(u"じ", u"時", 4, 3, 62),      kw(u"た", u"た", 12, 5, 61),
        kw(u"じかん", u"時間", 4, 3, 40), kw(u"じゃ", u"", 3, 5, 20),    kw(u"じょう", u"ジョウ", 2, 5, 30),
        kw(u"けん", u"件", 2, 3, 0),
    };
}

// Selects a word of rear part of speech `rear` through a one-word basic slot.
void select_rear(KjEngine& e, uint16_t rear)
{
    e.add(0, kj_write_basic({kw(u"さん", u"三", 1, rear, 10)}), 100, 400);
    ASSERT_EQ(e.search(KJ_OP_EXACT, 0, u"さん"), 1);
    ASSERT_EQ(kjx_get_word(&e.state, &e.cursor, &e.result), 1);
    ASSERT_EQ(e.select_last(), 0);
    e.set.entries[0] = conv_dic_entry{};
}

std::u16string notations(const std::vector<KjHit>& hits)
{
    std::u16string s;
    for (const KjHit& h : hits)
        s += h.notation + u" ";
    return s;
}

TEST(KjNext, RecordsThatConnectToTheSelectedWordInRecordOrder)
{
    for (bool table : {true, false}) {
        KjNextOptions o;
        o.reading_table = table;
        auto e = kj_engine();
        e->set_rule(kj_write_rule(small_rule()));
        e->add(3, kj_write_next(next_words(), o), 100, 163);
        // No word selected: nothing.
        EXPECT_TRUE(e->run(KJ_OP_NEXT_WORD, 0, u"").empty());
        select_rear(*e, 1);  // fore 2, 4 and 12 may follow
        EXPECT_EQ(notations(e->run(KJ_OP_NEXT_WORD, 0, u"")), u"分 時 た 時間 ジョウ 件 ") << table;
        EXPECT_EQ(notations(e->run(KJ_OP_FORWARD, 0, u"じ")), u"時 時間 ジョウ ") << table;
        EXPECT_TRUE(e->run(KJ_OP_FORWARD, 1, u"じ").empty());  // reading order is not served
        EXPECT_TRUE(e->run(KJ_OP_FORWARD, 0, u"").empty());
        EXPECT_TRUE(e->run(KJ_OP_EXACT, 0, u"じ").empty());
        auto hits = e->run(KJ_OP_NEXT_WORD, 0, u"");
        ASSERT_EQ(hits.size(), 6u);
        EXPECT_EQ(hits[0].reading, u"ふん");
        EXPECT_EQ(hits[0].fore, 2);
        EXPECT_EQ(hits[0].rear, 3);
        EXPECT_EQ(hits[0].freq, 100 + 62 * 63 / 63);
        EXPECT_EQ(hits[4].reading, u"じょう");  // no notation stored, the katakana flag set

        select_rear(*e, 9);  // fore 1 only
        EXPECT_TRUE(e->run(KJ_OP_NEXT_WORD, 0, u"").empty());
        // A selected word whose part of speech lies past the rule's rows: its
        // row is not taken, and the dictionary offers nothing.
        select_rear(*e, 300);
        EXPECT_EQ(e->search(KJ_OP_NEXT_WORD, 0, u""), 0);
        EXPECT_EQ(e->cursor.connect_row, nullptr);
    }
}

TEST(KjNext, WithoutAStoredNotationTheReadingOrItsKatakanaForm)
{
    auto e = kj_engine();
    e->set_rule(kj_write_rule(small_rule()));
    e->add(3, kj_write_next(next_words()), 0, 63);
    select_rear(*e, 1);
    ASSERT_EQ(e->search(KJ_OP_FORWARD, 0, u"じょ"), 1);
    ASSERT_EQ(kjx_get_word(&e->state, &e->cursor, &e->result), 1);
    kj_char buffer[8];
    EXPECT_EQ(kjx_get_candidate(&e->state, &e->result, buffer, 6), -27629);
    EXPECT_EQ(kjx_get_candidate(&e->state, &e->result, buffer, 8), 3);
    EXPECT_EQ(from_kj(buffer), u"ジョウ");
    EXPECT_EQ(kjx_get_stroke(&e->state, &e->result, buffer, 6), -27630);
    EXPECT_EQ(kjx_get_stroke(&e->state, &e->result, buffer, 8), 3);
    EXPECT_EQ(from_kj(buffer), u"じょう");
}

}  // namespace
