// The search interface: the cursor and argument checks, the merge of several
// slots (frequency and reading order, ties to the lower slot), the selection
// with its substitution, and every error code of the engine decoding to its
// kind and function.
#include "tests/ft/ftj/kj_model.h"

#include <gtest/gtest.h>

namespace {

// Only the type is set by the caller; every other option keeps its default from KjBasicOptions.
std::string basic(std::vector<KjWord> words, uint32_t type = 0)
{
    KjBasicOptions o;
    o.type = type;
    return kj_write_basic(words, o);
}

// The codes stand as plain numbers, so the packing done by kj_error is compared with fixed values
// and not with itself. An enumerator that changes its number breaks its rows here.
TEST(KjxErrorCodes, EveryCodeIsItsKindAndFunctionInSigned16Bits)
{
    const struct {
        int code;
        kj_error_kind kind;
        kj_error_function function;
    } rows[] = {
        {-32733, KJ_E_NO_DIC_SET, KJ_F_CHECK_CURSOR},     {-32477, KJ_E_NO_READING, KJ_F_CHECK_CURSOR},
        {-31197, KJ_E_READING_TOO_LONG, KJ_F_CHECK_CURSOR}, {-29661, KJ_E_NOTATION_TOO_LONG, KJ_F_CHECK_CURSOR},
        {-30429, KJ_E_OPERATION, KJ_F_CHECK_CURSOR},      {-30173, KJ_E_MODE, KJ_F_CHECK_CURSOR},
        {-21725, KJ_E_FREQ_RANGE, KJ_F_CHECK_CURSOR},     {-21213, KJ_E_CACHE, KJ_F_CHECK_CURSOR},
        {-29124, KJ_E_UNKNOWN_DIC, KJ_F_SEARCH_WORD},     {-29148, KJ_E_UNKNOWN_DIC, KJ_F_GET_WORD},
        {-29147, KJ_E_UNKNOWN_DIC, KJ_F_GET_WORD_DATA},   {-29142, KJ_E_UNKNOWN_DIC, KJ_F_GET_STROKE},
        {-29141, KJ_E_UNKNOWN_DIC, KJ_F_GET_CANDIDATE},   {-25820, KJ_E_NO_WORD, KJ_F_GET_WORD},
        {-27606, KJ_E_BUFFER, KJ_F_GET_STROKE},           {-25814, KJ_E_NO_WORD, KJ_F_GET_STROKE},
        {-25813, KJ_E_NO_WORD, KJ_F_GET_CANDIDATE},       {-20948, KJ_E_NO_STATE, KJ_F_X_SEARCH},
        {-29396, KJ_E_NO_CURSOR, KJ_F_X_SEARCH},          {-20947, KJ_E_NO_STATE, KJ_F_X_GET_WORD},
        {-29395, KJ_E_NO_CURSOR, KJ_F_X_GET_WORD},        {-31443, KJ_E_NO_RESULT, KJ_F_X_GET_WORD},
        {-20928, KJ_E_NO_STATE, KJ_F_X_SELECT},           {-30656, KJ_E_NO_RULE, KJ_F_X_SELECT},
        {-20927, KJ_E_NO_STATE, KJ_F_X_INIT},             {-20926, KJ_E_NO_STATE, KJ_F_X_CANDIDATE},
        {-31422, KJ_E_NO_RESULT, KJ_F_X_CANDIDATE},       {-27582, KJ_E_BUFFER, KJ_F_X_CANDIDATE},
        {-25790, KJ_E_NO_WORD, KJ_F_X_CANDIDATE},         {-20925, KJ_E_NO_STATE, KJ_F_X_STROKE},
        {-31421, KJ_E_NO_RESULT, KJ_F_X_STROKE},          {-27581, KJ_E_BUFFER, KJ_F_X_STROKE},
        {-25789, KJ_E_NO_WORD, KJ_F_X_STROKE},            {-23966, KJ_E_BROKEN, KJ_F_B_TREE},
        {-25840, KJ_E_NO_WORD, KJ_F_B_CANDIDATE},         {-27632, KJ_E_BUFFER, KJ_F_B_CANDIDATE},
        {-25759, KJ_E_NO_WORD, KJ_F_B_STROKE},            {-27551, KJ_E_BUFFER, KJ_F_B_STROKE},
        {-24032, KJ_E_BROKEN, KJ_F_L_SEARCH},             {-24031, KJ_E_BROKEN, KJ_F_L_ENTRY_CMP},
        {-24039, KJ_E_BROKEN, KJ_F_L_NOTATION_CMP},       {-23978, KJ_E_BROKEN, KJ_F_L_INCLUDE},
        {-23977, KJ_E_BROKEN, KJ_F_L_CONTINUED},          {-23976, KJ_E_BROKEN, KJ_F_L_CONTINUE_CNT},
        {-23980, KJ_E_BROKEN, KJ_F_L_MULTI},              {-30432, KJ_E_OPERATION, KJ_F_L_SEARCH},
        {-26341, KJ_E_QUEUE_ENTRY, KJ_F_L_WORD},          {-27619, KJ_E_BUFFER, KJ_F_L_STROKE},
        {-25827, KJ_E_NO_WORD, KJ_F_L_STROKE},            {-24035, KJ_E_BROKEN, KJ_F_L_STROKE},
        {-27620, KJ_E_BUFFER, KJ_F_L_CANDIDATE},          {-24036, KJ_E_BROKEN, KJ_F_L_CANDIDATE},
        {-21472, KJ_E_CACHE_OVERFLOW, KJ_F_L_SEARCH},     {-21216, KJ_E_CACHE, KJ_F_L_SEARCH},
        {-29153, KJ_E_UNKNOWN_DIC, KJ_F_L_CHECK},         {-24033, KJ_E_BROKEN, KJ_F_L_CHECK},
        {-25839, KJ_E_NO_WORD, KJ_F_F_WORD},              {-25838, KJ_E_NO_WORD, KJ_F_F_STROKE},
        {-27630, KJ_E_BUFFER, KJ_F_F_STROKE},             {-27629, KJ_E_BUFFER, KJ_F_F_CANDIDATE},
        {-21406, KJ_E_CACHE_OVERFLOW, KJ_F_B_TREE},       {-21150, KJ_E_CACHE, KJ_F_B_TREE},
    };
    // Pins the length of the table, so that a row dropped by accident fails the test and does not
    // go unnoticed.
    EXPECT_EQ(std::size(rows), 62u);
    for (const auto& r : rows) {
        EXPECT_EQ(kj_error(r.kind, r.function), r.code);
        // The conversion to 16 unsigned bits is modulo 65536: -32477 becomes 33059, or 0x8123. The
        // top bit is the sign, the next seven bits give kind 1 and the low byte gives function
        // 0x23.
        uint16_t bits = static_cast<uint16_t>(r.code);
        EXPECT_EQ(bits & 0x8000, 0x8000);
        EXPECT_EQ((bits >> 8) & 0x7F, r.kind) << r.code;
        EXPECT_EQ(bits & 0xFF, r.function) << r.code;
    }
}

TEST(Kjx, CursorAndArgumentChecksAnswerTheirCodes)
{
    auto e = kj_engine();
    e->add(0, basic({kw(u"か", u"下", 1, 1, 10)}), 100, 400);
    kj_result r{};
    kj_char buffer[KJ_BUFFER_UNITS];
    // Each call in this group has one argument wrong. The function part of the code differs from
    // call to call, so a code names the entry point as well as the missing argument.
    EXPECT_EQ(kjx_init(nullptr), -20927);
    EXPECT_EQ(kjx_search_word(nullptr, &e->cursor), -20948);
    EXPECT_EQ(kjx_search_word(&e->state, nullptr), -29396);
    EXPECT_EQ(kjx_get_word(nullptr, &e->cursor, &r), -20947);
    EXPECT_EQ(kjx_get_word(&e->state, nullptr, &r), -29395);
    EXPECT_EQ(kjx_get_word(&e->state, &e->cursor, nullptr), -31443);
    EXPECT_EQ(kjx_get_stroke(nullptr, &r, buffer, 10), -20925);
    EXPECT_EQ(kjx_get_stroke(&e->state, nullptr, buffer, 10), -31421);
    EXPECT_EQ(kjx_get_stroke(&e->state, &r, nullptr, 10), -27581);
    EXPECT_EQ(kjx_get_candidate(nullptr, &r, buffer, 10), -20926);
    EXPECT_EQ(kjx_get_candidate(&e->state, nullptr, buffer, 10), -31422);
    // A size of 0 is refused like a null buffer. The buffer error is the one reported even though
    // r is zeroed and was not filled by a search.
    EXPECT_EQ(kjx_get_candidate(&e->state, &r, buffer, 0), -27582);
    EXPECT_EQ(kjx_select(nullptr, &r), -20928);
    EXPECT_EQ(kjx_select(&e->state, &r), -30656);  // no rule dictionary in the copied set

    // Called directly and not through e->search, because that helper fills in the reading and
    // would replace the null.
    e->cursor.reading = nullptr;
    EXPECT_EQ(kjx_search_word(&e->state, &e->cursor), -32477);
    // e->search leaves dic_set as it finds it, so the null reaches the check. It has to be put
    // back before the next search can get as far as the reading.
    e->cursor.dic_set = nullptr;
    EXPECT_EQ(e->search(0, 0, u"か"), -32733);
    e->cursor.dic_set = &e->set;
    // The limit is 50 units: 51 are refused, while 50 pass the check and return 0 because no word
    // has that reading.
    EXPECT_EQ(e->search(0, 0, std::u16string(51, u'か')), -31197);
    EXPECT_EQ(e->search(0, 0, std::u16string(50, u'か')), 0);
    // Operations 0 to 2 and modes 0 and 1 are accepted in this test, so 3 and 2 are the first
    // values past the end of each range.
    EXPECT_EQ(e->search(3, 0, u"か"), -30429);
    EXPECT_EQ(e->search(0, 2, u"か"), -30173);
    std::u16string long_notation(51, u'下');
    EXPECT_EQ(e->search(0, 0, u"か", &long_notation), -29661);
    std::u16string longer(60, u'下');
    EXPECT_EQ(e->search(2, 0, u"か", &longer), 0);  // the notation is checked only for operations 0 and 1

    // Both ends of the frequency range are tried: 1001 is too high, and 99 lies under the 100 that
    // the slot was added with. The 400 must be restored, or the searches further down would fail
    // with the same code.
    e->set.entries[0].high_freq = 1001;
    EXPECT_EQ(e->search(0, 0, u"か"), -21725);
    e->set.entries[0].high_freq = 99;
    EXPECT_EQ(e->search(0, 0, u"か"), -21725);
    e->set.entries[0].high_freq = 400;

    // A search result's op_id has its low bits clear; anything else is refused.
    ASSERT_EQ(e->search(0, 0, u"か"), 1);
    ASSERT_EQ(kjx_get_word(&e->state, &e->cursor, &e->result), 1);
    EXPECT_EQ(e->result.op_id, KJ_OPID_WORD);
    // The altered op_id is stopped by the kjx functions themselves, so the codes carry
    // KJ_F_X_CANDIDATE and KJ_F_X_STROKE.
    e->result.op_id |= 1;
    EXPECT_EQ(kjx_get_candidate(&e->state, &e->result, buffer, sizeof buffer), -25790);
    EXPECT_EQ(kjx_get_stroke(&e->state, &e->result, buffer, sizeof buffer), -25789);
    // After the last word, 0 and again 0, and the result names no word.
    e->result.op_id = KJ_OPID_WORD;
    EXPECT_EQ(kjx_get_word(&e->state, &e->cursor, &e->result), 0);
    EXPECT_EQ(kjx_get_word(&e->state, &e->cursor, &e->result), 0);
    // These codes carry KJ_F_GET_CANDIDATE and KJ_F_GET_STROKE, unlike the ones for a bad op_id
    // above. A cleared result is thus told apart from a damaged one by the function part, the kind
    // being KJ_E_NO_WORD in both cases.
    EXPECT_EQ(kjx_get_candidate(&e->state, &e->result, buffer, sizeof buffer), -25813);
    EXPECT_EQ(kjx_get_stroke(&e->state, &e->result, buffer, sizeof buffer), -25814);

    // An image of no known type.
    std::string unknown = basic({kw(u"か", u"下", 1, 1, 10)});
    // Overwrites the type field of an otherwise valid image. The error comes from the search, and
    // slot 0 holding a match for the same reading does not hide it.
    kj_put_u32(unknown, KJ_TYPE_AT, 7);
    e->add(1, unknown, 100, 400);
    EXPECT_EQ(e->search(0, 0, u"か"), -29124);
}

TEST(Kjx, MergeRanksByFrequencyWithTiesToTheLowerSlotAndByReadingInModeOne)
{
    auto e = kj_engine();
    // The last two arguments are the range onto which a stored frequency of 0 to 63 is spread. In
    // this slot 21 gives 100 + 21 × 300 / 63 = 200 and 42 gives 300.
    e->add(0, basic({kw(u"かき", u"柿", 1, 1, 21), kw(u"かい", u"貝", 1, 1, 42)}), 100, 400);
    e->add(3, basic({kw(u"かき", u"牡蠣", 2, 2, 63), kw(u"かい", u"会", 2, 2, 0)}), 100, 200);
    // With equal bounds the stored frequency has no effect: 63 and 0 both become 300. The image is
    // of type 3, which the op_id check at the end depends on.
    e->add(7, basic({kw(u"かい", u"櫂", 3, 3, 63), kw(u"かう", u"買う", 3, 3, 0)}, 3), 300, 300);
    // Puts a space after every notation, the last one included, so the expected strings end with a
    // space too.
    auto notations = [](const std::vector<KjHit>& hits) {
        std::u16string s;
        for (const KjHit& h : hits)
            s += h.notation + u" ";
        return s;
    };
    // 貝 300, 柿 200, 牡蠣 200, 会 100, 櫂 300, 買う 300: equal values go to the lower slot.
    EXPECT_EQ(notations(e->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"か")), u"貝 櫂 買う 柿 牡蠣 会 ");
    // Reading order over the slots; equal readings in slot order.
    EXPECT_EQ(notations(e->run(KJ_OP_FORWARD, KJ_MODE_READING, u"か")), u"貝 会 櫂 買う 柿 牡蠣 ");
    // The hits of this run are dropped. Running the same search again must give the whole list
    // anew, so a finished search may not leave anything behind that shortens the next.
    e->run(KJ_OP_EXACT, KJ_MODE_FREQUENCY, u"かい");
    EXPECT_EQ(notations(e->run(KJ_OP_EXACT, KJ_MODE_FREQUENCY, u"かい")), u"貝 櫂 会 ");
    // The kind of each result: type 3 and the other basic types.
    ASSERT_EQ(e->search(KJ_OP_EXACT, KJ_MODE_FREQUENCY, u"かい"), 1);
    KjHit h;
    // The first hit is 貝 from slot 0, a type 0 image, and the second is 櫂 from the type 3 image in
    // slot 7.
    ASSERT_EQ(e->next(&h), 1);
    EXPECT_EQ(h.op_id, KJ_OPID_WORD);
    ASSERT_EQ(e->next(&h), 1);
    EXPECT_EQ(h.op_id, KJ_OPID_QUEUE_OR_TYPE3);
}

// Builds a rule with 20 fore and 40 rear parts of speech, where the two arguments are the values
// of specials 5 and 11.
KjRule rule_with(uint16_t special5, uint16_t special11)
{
    KjRule rule;
    rule.fore_count = 20;
    rule.rear_count = 40;
    rule.specials = {{5, special5}, {11, special11}, {4, 9}};
    // Each of the 40 rear numbers gets one connection, to r % 20 + 1: 37 goes to 18, and 12 goes
    // to 13. Rows 12 and 32 therefore hold the same connection and differ only in where they lie.
    for (uint16_t r = 1; r <= 40; ++r)
        rule.connects.emplace_back(r, static_cast<uint16_t>(r % 20 + 1));
    return rule;
}

TEST(Kjx, SelectingAWordSetsTheNextSearchsConnectionRowWithSpecialFiveAsEleven)
{
    auto e = kj_engine();
    e->add(0, basic({kw(u"か", u"下", 3, 32, 10), kw(u"き", u"木", 3, 12, 10)}), 100, 400);
    // 下 has rear part 32, which this rule names as special 5, so selecting it must store special
    // 11, here 37. 木 has rear part 12, which is no special value and is kept.
    std::string rule = kj_write_rule(rule_with(32, 37));
    e->set_rule(rule);
    // The rows are looked up in the rule image that the engine itself uses, so the cursor can be
    // compared by address. Comparing contents would not tell row 12 from row 32.
    const uint8_t* row37 = nullptr;
    const uint8_t* row12 = nullptr;
    kjd_r_get_connect(e->set.rule, e->set.rule_size, 37, 0, &row37);
    kjd_r_get_connect(e->set.rule, e->set.rule_size, 12, 0, &row12);
    // Without this a failed lookup would leave null, and a cursor that never got a row would pass
    // as equal.
    ASSERT_NE(row37, nullptr);

    e->run(KJ_OP_EXACT, 0, u"か");  // the last result is cleared by the fetch that found nothing
    ASSERT_EQ(e->search(KJ_OP_EXACT, 0, u"か"), 1);
    ASSERT_EQ(kjx_get_word(&e->state, &e->cursor, &e->result), 1);
    ASSERT_EQ(e->select_last(), 0);
    EXPECT_EQ(e->state.previous_rear_pos, 37);
    // The selection only stores the rear part of speech in the state; the row is checked on the
    // cursor after the following search, which turns the stored 37 into a pointer.
    e->search(KJ_OP_EXACT, 0, u"き");
    EXPECT_EQ(e->cursor.connect_row, row37);
    // The filter sizes are the rule's fore_count and rear_count.
    EXPECT_EQ(e->cursor.fore_filter_bits, 20);
    EXPECT_EQ(e->cursor.rear_filter_bits, 40);
    ASSERT_EQ(kjx_get_word(&e->state, &e->cursor, &e->result), 1);
    ASSERT_EQ(e->select_last(), 0);
    e->search(KJ_OP_EXACT, 0, u"か");
    EXPECT_EQ(e->cursor.connect_row, row12);
    // Forgotten: no row.
    e->state.dic_set_copy = e->set;
    // A null result is not an error here, unlike a null state: it makes the state forget the
    // previous word, and the next search runs without a connection row.
    EXPECT_EQ(kjx_select(&e->state, nullptr), 0);
    e->search(KJ_OP_EXACT, 0, u"か");
    EXPECT_EQ(e->cursor.connect_row, nullptr);
    EXPECT_EQ(kjx_init(&e->state), 0);

    // Without a special 11 the rear part of speech stays.
    auto f = kj_engine();
    f->add(0, basic({kw(u"か", u"下", 3, 32, 10)}), 100, 400);
    // A value of 0 for special 11 means there is nothing to substitute, so 32 is stored although
    // it still equals special 5.
    f->set_rule(kj_write_rule(rule_with(32, 0)));
    ASSERT_EQ(f->search(KJ_OP_EXACT, 0, u"か"), 1);
    ASSERT_EQ(kjx_get_word(&f->state, &f->cursor, &f->result), 1);
    ASSERT_EQ(f->select_last(), 0);
    EXPECT_EQ(f->state.previous_rear_pos, 32);
}

}  // namespace
