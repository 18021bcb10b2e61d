// The basic dictionary over writer-made images: exact and forward searches
// agree with the listing's model in every layout the writer can choose, the
// readings it cannot answer end the slot, and the candidate and stroke
// buffers are checked.
#include "tests/ft/ftj/kj_model.h"

#include <gtest/gtest.h>

namespace {

// Each word is reading, notation, two part-of-speech numbers and stored frequency, here from 0 to
// 63. Words that share a reading stand together, and exact searches are expected to return them in
// this order. The two あい entries both store 30, so a search by value has a tie to settle. Some
// notations need no text of their own: カ is the katakana form of its reading and きかい equals its
// reading.
std::vector<KjWord> listing()
{
    return {
        kw(u"あい", u"愛", 10, 20, 30),         kw(u"あい", u"藍", 11, 21, 30),
        kw(u"あいさつ", u"挨拶", 12, 22, 45),   kw(u"か", u"下", 13, 23, 40),
        kw(u"か", u"可", 14, 24, 50),           kw(u"か", u"カ", 15, 25, 5),
        kw(u"かん", u"缶", 16, 26, 20),         kw(u"かん", u"感", 17, 27, 55),
        kw(u"かんじ", u"漢字", 18, 28, 45),     kw(u"かんじ", u"感じ", 19, 29, 60),
        kw(u"かんじ", u"幹事", 20, 30, 10),     kw(u"かんじょう", u"感情", 21, 31, 35),
        kw(u"かんじょうてき", u"感情的", 22, 32, 33), kw(u"き", u"木", 23, 33, 25),
        kw(u"きかい", u"機械", 24, 34, 50),     kw(u"きかい", u"きかい", 25, 35, 12),
        kw(u"さくら", u"桜", 26, 36, 63),       kw(u"ん", u"ン", 27, 37, 0),
        kw(u"\u3094", u"ヴ", 28, 38, 1),        kw(u"ー", u"ー", 29, 39, 2),
        // The last range of the stem area, whose start word is not its first.
        kw(u"ーあ", u"ー亜", 30, 40, 40),
        kw(u"ふあ", u"譜亜", 1, 2, 16),         kw(u"ふい", u"不意", 1, 2, 47),
        kw(u"ふう", u"封", 1, 2, 60),           kw(u"ふえ", u"笛", 1, 2, 8),
    };
}

// One way of writing the same listing; the name serves the failure messages.
struct Layout {
    const char* name;
    KjBasicOptions options;
};

// The first layout takes the writer's defaults, and the others move away from them so that a
// failure points at the layout feature behind it. The words stay the same throughout, which lets
// one model serve them all.
std::vector<Layout> layouts()
{
    std::vector<Layout> l;
    l.push_back({"table, multi-code, half split", {}});
    KjBasicOptions raw;
    raw.reading_table = false;
    l.push_back({"raw readings", raw});
    KjBasicOptions single;
    single.multi_code = false;
    l.push_back({"single codes", single});
    // The default splits the root nodes in half. These values cover the edges: 0 leaves a single
    // run, 1 leaves one node in front of the split, and 6 moves the split far back.
    for (int split : {0, 1, 6}) {
        KjBasicOptions s;
        s.root_split = split;
        l.push_back({split == 0 ? "one root run" : split == 1 ? "split after the first" : "split late", s});
    }
    // Several options change together here. The 37 filler bytes follow the stems, so a search that
    // took the image's end for the stem end would walk into them.
    KjBasicOptions low;
    low.low_flags = 2;
    low.type = 2;
    low.after_stems = std::string(37, '\x5A');
    l.push_back({"extra stem bit, stem end stored, data after the stems", low});
    return l;
}

// Every reading here has at least one word in the listing, so an empty result is a failure in the
// exact test.
const std::u16string kReadings[] = {u"あい", u"あいさつ", u"か", u"かん", u"かんじ", u"かんじょう", u"かんじょうてき",
                                    u"き", u"きかい", u"さくら", u"ん", u"\u3094", u"ー", u"ふう"};

TEST(KjBasic, ExactSearchGivesTheReadingsGroupInStoredOrderInEveryLayout)
{
    KjModel model(listing());
    for (const Layout& layout : layouts()) {
        auto e = kj_engine();
        e->add(0, kj_write_basic(listing(), layout.options), 100, 400);
        // One engine runs all readings in turn, so state left by one search must not change the
        // next.
        for (const std::u16string& r : kReadings)
            EXPECT_EQ(e->run(KJ_OP_EXACT, KJ_MODE_FREQUENCY, r), model.exact(r, 100, 400))
                << layout.name << " " << kj_utf8(r);
        // かんじょ is a mere prefix of かんじょう and has no words itself. く occurs inside さくら but starts
        // no listed reading, so くるま fails at the root.
        EXPECT_TRUE(e->run(KJ_OP_EXACT, KJ_MODE_FREQUENCY, u"かんじょ").empty()) << layout.name;
        EXPECT_TRUE(e->run(KJ_OP_EXACT, KJ_MODE_FREQUENCY, u"くるま").empty()) << layout.name;
    }
}

TEST(KjBasic, ForwardSearchOrdersByScaledValueOrByReadingInEveryLayout)
{
    KjModel model(listing());
    // かんじょ is no complete reading, さくら is one with nothing longer behind it, and ふ and ー lead to
    // ranges of several words near the end of the listing.
    const std::u16string prefixes[] = {u"か", u"かん", u"かんじょ", u"あ", u"き", u"ふ", u"さくら", u"ー"};
    for (const Layout& layout : layouts()) {
        auto e = kj_engine();
        e->add(0, kj_write_basic(listing(), layout.options), 100, 400);
        // A failed comparison runs the search a second time to print its hits; the streamed text
        // is not evaluated when the comparison holds.
        for (const std::u16string& p : prefixes)
            for (uint8_t mode : {KJ_MODE_FREQUENCY, KJ_MODE_READING})
                EXPECT_EQ(e->run(KJ_OP_FORWARD, mode, p), model.forward(p, mode, 100, 400))
                    << layout.name << " " << kj_utf8(p) << " mode " << int{mode} << "\n"
                    << describe(e->run(KJ_OP_FORWARD, mode, p));
    }
}

// The windows in which stored values scale to equal levels: every word of
// the range must still come, by scaled value and then stem order.
TEST(KjBasic, ModeZeroDeliversTheWholeRangeInWindowsThatScaleValuesAlike)
{
    KjModel model(listing());
    auto image = kj_write_basic(listing());
    // Equal bounds put all words on one level, so stem order alone decides. The window 0..10 has
    // eleven levels for stored values between 0 and 63, so different values must share levels. A
    // search that steps from level to level could lose or repeat words there.
    const struct {
        int16_t base, high;
    } windows[] = {{0, 0}, {245, 245}, {0, 10}, {100, 244}, {100, 400}, {400, 500}};
    for (auto w : windows) {
        auto e = kj_engine();
        e->add(0, image, w.base, w.high);
        // The words under ふ store 16, 47, 60 and 8, so a wide window has to deliver 封, 不意, 譜亜, 笛,
        // which is not their listed order.
        for (const std::u16string p : {u"ふ", u"か", u"あ"})
            EXPECT_EQ(e->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, p), model.forward(p, 0, w.base, w.high))
                << w.base << ".." << w.high << " " << kj_utf8(p) << "\n"
                << describe(e->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, p));
    }
}

// The step itself, where a slot that cannot answer shows status 4 (the
// search interface turns every zero into 3).
TEST(KjBasic, ReadingsAndCursorsTheDictionaryCannotAnswerEndItsSlot)
{
    KjBasicOptions no_readings;
    no_readings.readings_in_stems = false;
    KjBasicOptions type3;
    type3.type = 3;
    KjBasicOptions raw;
    raw.reading_table = false;
    // Operations and modes are plain numbers here: 0, 1 and 2 are exact, forward and next-word,
    // and mode 1 is reading order. A null options pointer selects the default layout.
    const struct Row {
        const char* name;
        const KjBasicOptions* options;
        uint8_t op, mode;
        // ぞ occurs in no listed reading, so かぞ already fails at the character table. か and き both
        // occur, but no reading begins with かき, so that one fails at the nodes. かんじょうてき has seven
        // characters, the longest length, and one more character is enough to be turned away.
        std::u16string reading;
        int16_t result;
        // Both endings go with result 0: KJ_POS_ENDED where the reading stops inside a longer one,
        // KJ_POS_NOT_APPLICABLE where the dictionary has nothing to offer for the request.
        uint8_t status;
    } rows[] = {
        {"exact reading ending inside a multi-code node", nullptr, 0, 0, u"かんじょ", 0, KJ_POS_ENDED},
        {"forward from there", nullptr, 1, 0, u"かんじょ", 1, KJ_POS_ON_WORD},
        {"character missing from the table", nullptr, 0, 0, u"かぞ", 0, KJ_POS_NOT_APPLICABLE},
        {"no such node", nullptr, 0, 0, u"かき", 0, KJ_POS_NOT_APPLICABLE},
        {"no such node without a table", &raw, 0, 0, u"かき", 0, KJ_POS_NOT_APPLICABLE},
        {"exact in reading order", nullptr, 0, 1, u"か", 0, KJ_POS_NOT_APPLICABLE},
        {"next-word operation", nullptr, 2, 0, u"か", 0, KJ_POS_NOT_APPLICABLE},
        {"forward without readings in the stems", &no_readings, 1, 0, u"か", 0, KJ_POS_NOT_APPLICABLE},
        {"exact without readings in the stems", &no_readings, 0, 0, u"か", 1, KJ_POS_ON_WORD},
        {"empty forward reading of type 0", nullptr, 1, 0, u"", 0, KJ_POS_NOT_APPLICABLE},
        {"empty forward reading of type 3", &type3, 1, 1, u"", 1, KJ_POS_ON_WORD},
        {"longer than the longest reading", nullptr, 1, 0, u"かんじょうてきな", 0, KJ_POS_NOT_APPLICABLE},
        {"as long as the longest", nullptr, 1, 0, u"かんじょうてき", 1, KJ_POS_ON_WORD},
    };
    for (const Row& r : rows) {
        // The second argument shifts the image by one byte, so these rows also run on an odd
        // address. The block must outlive the engine and the position that refer to it.
        ImageBlock block(kj_write_basic(listing(), r.options != nullptr ? *r.options : KjBasicOptions{}), 1);
        auto e = kj_engine();
        e->set.entries[0].handle = block.data();
        e->set.entries[0].size = block.size();
        // The cursor keeps a pointer into this buffer, so it has to live until the step has run.
        auto reading = kjs(r.reading);
        kj_search_cursor& c = e->cursor;
        c.operation = r.op;
        c.mode = r.mode;
        c.reading = reading.data();
        c.reading_len = static_cast<uint16_t>(r.reading.size());
        // Each character in these rows is a single UTF-16 unit, so both lengths are equal.
        c.reading_chars = c.reading_len;
        kj_search_position p = position_of(block, 100, 400);
        EXPECT_EQ(kjd_b_search_word(&c, &p), r.result) << r.name;
        EXPECT_EQ(kjd_state(p.status), r.status) << r.name;
    }
    // The whole dictionary from an empty reading of type 3, in reading order.
    auto e = kj_engine();
    e->add(0, kj_write_basic(listing(), type3), 100, 400);
    // Only the number of hits, 25, is compared here, not their order.
    EXPECT_EQ(e->run(KJ_OP_FORWARD, KJ_MODE_READING, u"").size(), listing().size());
}

TEST(KjBasic, CandidateAndStrokeBuffersAreChecked)
{
    auto e = kj_engine();
    e->add(0, kj_write_basic(listing()), 100, 400);
    // The array is counted in units, while the size arguments below are bytes and include the
    // terminator: n units need 2n + 2 bytes.
    kj_char buffer[KJ_BUFFER_UNITS];
    // Exact: 感じ, two units, needs 6 bytes; the stroke is the searched reading.
    ASSERT_EQ(e->search(KJ_OP_EXACT, KJ_MODE_FREQUENCY, u"かんじ"), 1);
    ASSERT_EQ(kjx_get_word(&e->state, &e->cursor, &e->result), 1);
    // Four bytes would hold 感じ but not its terminator. The refused call leaves the result usable,
    // so the same word is read again with enough room.
    EXPECT_EQ(kjx_get_candidate(&e->state, &e->result, buffer, 4), -27632);
    EXPECT_EQ(kjx_get_candidate(&e->state, &e->result, buffer, 6), 2);
    EXPECT_EQ(from_kj(buffer), u"感じ");
    EXPECT_EQ(kjx_get_stroke(&e->state, &e->result, buffer, 6), -27606);
    EXPECT_EQ(kjx_get_stroke(&e->state, &e->result, buffer, 8), 3);
    EXPECT_EQ(from_kj(buffer), u"かんじ");
    // The whole buffer is offered, so the refusal comes from the kind of word and not from its
    // size. For an exact hit the reading has to be asked for through kjx_get_stroke.
    EXPECT_EQ(kjd_b_get_stroke(&e->result.word, buffer, sizeof buffer), -25759);  // not a forward word

    // Forward: the reading comes from the group's terminal stem.
    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_READING, u"かんじょ"), 1);
    ASSERT_EQ(kjx_get_word(&e->state, &e->cursor, &e->result), 1);
    // The typed かんじょ would fit in 10 bytes, but the full reading かんじょう has five units and needs
    // 12.
    EXPECT_EQ(kjx_get_stroke(&e->state, &e->result, buffer, 10), -27551);
    EXPECT_EQ(kjx_get_stroke(&e->state, &e->result, buffer, 12), 5);
    EXPECT_EQ(from_kj(buffer), u"かんじょう");

    // No notation stored: the reading, or its katakana form.
    ASSERT_EQ(e->search(KJ_OP_EXACT, KJ_MODE_FREQUENCY, u"か"), 1);
    auto hits = e->all();
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[2].notation, u"カ");
    ASSERT_EQ(e->search(KJ_OP_FORWARD, KJ_MODE_READING, u"きか"), 1);
    KjHit hit;
    // The first word under きか is 機械 and the second is きかい. Each next call also leaves its word in
    // e->result, which the candidate calls below read.
    ASSERT_EQ(e->next(&hit), 1);
    ASSERT_EQ(e->next(&hit), 1);
    EXPECT_EQ(hit.notation, u"きかい");
    EXPECT_EQ(kjx_get_candidate(&e->state, &e->result, buffer, 6), -27632);
    EXPECT_EQ(kjx_get_candidate(&e->state, &e->result, buffer, 8), 3);
}

TEST(KjBasic, ImagesAtEveryByteAddressReadAlike)
{
    KjModel model(listing());
    std::string image = kj_write_basic(listing());
    // Shifts 0 to 3 cover every remainder of a four-byte alignment, so multi-byte fields must be
    // readable at any of them.
    for (size_t shift = 0; shift < 4; ++shift) {
        ImageBlock block(image, shift);
        auto e = kj_engine();
        e->set.entries[0].handle = block.data();
        e->set.entries[0].size = block.size();
        // The entry is filled by hand because the test picks the address itself, so the window
        // that add would take as arguments is set here.
        e->set.entries[0].base_freq = 100;
        e->set.entries[0].high_freq = 400;
        EXPECT_EQ(e->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"か"), model.forward(u"か", 0, 100, 400)) << shift;
    }
}

}  // namespace
