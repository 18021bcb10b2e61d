// The learning queue: age frequencies, texts across the ring's end, exact,
// forward, recency and cached searches, learned sequences for next-word
// prediction, the consistency check and the unreached inclusion comparison.
#include "tests/ft/ftj/kj_model.h"

#include <gtest/gtest.h>

namespace {

// Oldest first.
std::vector<KjWord> learned()
{
    // A trailing true marks a word learned as the follower of the one before it. The stored
    // frequency is 0 throughout because the queue derives it from age. Tests below refer to
    // entries by position from 0: ごふさい is at 0, 4, 7 and 9, ござ at 2, が at 10, 漢字 at 11 and がっこう at
    // 13.
    return {
        kw(u"ごふさい", u"ご夫妻", 5, 6, 0), kw(u"は", u"は", 7, 8, 0, true),      kw(u"ござ", u"茣蓙", 5, 6, 0),
        kw(u"います", u"います", 9, 9, 0, true), kw(u"ごふさい", u"ご夫妻", 5, 6, 0), kw(u"の", u"の", 7, 8, 0, true),
        kw(u"かな", u"カナ", 1, 1, 0),         kw(u"ごふさい", u"ご夫妻", 5, 6, 0), kw(u"を", u"を", 7, 8, 0, true),
        kw(u"ごふさい", u"ご夫妻", 5, 6, 0), kw(u"が", u"が", 7, 8, 0, true),      kw(u"かんじ", u"漢字", 2, 2, 0),
        kw(u"かんじ", u"感じ", 3, 3, 0),       kw(u"がっこう", u"学校", 4, 4, 0),
    };
}

// The space after each notation keeps word boundaries visible, so two short words cannot pass for
// one long word.
std::u16string notations(const std::vector<KjHit>& hits)
{
    std::u16string s;
    for (const KjHit& h : hits)
        s += h.notation + u" ";
    return s;
}

TEST(KjQueue, AgeScalesTheWindowFromTheOldestToTheYoungestEntry)
{
    // The oldest word is placed at three ring positions. From 13 on, the next word already wraps
    // to the start, so age has to be counted from the oldest entry and not from the ring index.
    for (uint32_t oldest : {0u, 5u, 13u}) {
        KjQueueOptions o;
        o.oldest = oldest;
        auto e = kj_engine();
        e->add(2, kj_write_queue(learned(), o), 100, 400);
        // かんじ 感じ is the 13th word learned, がっこう the 14th and youngest.
        auto hits = e->run(KJ_OP_FORWARD, KJ_MODE_READING, u"が");
        ASSERT_EQ(hits.size(), 2u) << oldest;
        EXPECT_EQ(hits[0].notation, u"が");
        EXPECT_EQ(hits[1].notation, u"学校");
        // The youngest of the 14 words has age 13 and reaches the top: 100 + 13 * 300 / 13 = 400.
        EXPECT_EQ(hits[1].freq, 400) << oldest;
        hits = e->run(KJ_OP_EXACT, KJ_MODE_FREQUENCY, u"ごふさい");
        ASSERT_EQ(hits.size(), 4u);
        EXPECT_EQ(hits[0].freq, 100) << oldest;  // the oldest entry
        // The second ごふさい has age 4, and integer division gives 1200 / 13 = 92, so 192.
        EXPECT_EQ(hits[1].freq, 100 + 4 * 300 / 13);

        // With equal bounds the age term is zero, so every entry gets the base wherever the ring
        // starts.
        auto flat = kj_engine();
        flat->add(2, kj_write_queue(learned(), o), 245, 245);
        for (const KjHit& h : flat->run(KJ_OP_FORWARD, KJ_MODE_READING, u"ご"))
            EXPECT_EQ(h.freq, 245);
    }
}

TEST(KjQueue, ExactForwardAndRecencySearches)
{
    auto e = kj_engine();
    e->add(2, kj_write_queue(learned()), 100, 400);
    EXPECT_EQ(notations(e->run(KJ_OP_EXACT, KJ_MODE_FREQUENCY, u"かんじ")), u"漢字 感じ ");
    // Reading order: the index, ties in the order learned.
    EXPECT_EQ(notations(e->run(KJ_OP_FORWARD, KJ_MODE_READING, u"か")), u"カナ 漢字 感じ ");
    // Frequency order is recency: the newest first.
    EXPECT_EQ(notations(e->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"か")), u"感じ 漢字 カナ ");
    // Recency mixes the readings under ご: ごふさい at 9, 7 and 4, then ござ at 2, then ごふさい at 0.
    // Repeated words are not merged.
    EXPECT_EQ(notations(e->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"ご")), u"ご夫妻 ご夫妻 ご夫妻 茣蓙 ご夫妻 ");
    // An exact search in reading order is not served, although the same reading is found in
    // frequency order just below.
    EXPECT_TRUE(e->run(KJ_OP_EXACT, KJ_MODE_READING, u"かな").empty());
    auto hits = e->run(KJ_OP_EXACT, KJ_MODE_FREQUENCY, u"かな");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].reading, u"かな");
    EXPECT_EQ(hits[0].fore, 1);
    EXPECT_EQ(hits[0].op_id, KJ_OPID_QUEUE_OR_TYPE3);
}

TEST(KjQueue, CachedRecencySearchGivesTheUncachedWordsAfterTheRepeatedFirst)
{
    // Both engines get the same words and window and differ in the cache alone, so the uncached
    // one supplies the expected hits.
    auto plain = kj_engine();
    plain->add(2, kj_write_queue(learned()), 100, 400);
    auto cached = kj_engine();
    cached->add(2, kj_write_queue(learned()), 100, 400, true);
    // The cached engine is kept for all the words, so it meets both growing prefixes and changes
    // of first character.
    for (const std::u16string word : {u"かんじ", u"ごふさい", u"がっこう"}) {
        for (size_t n = 1; n <= word.size(); ++n) {
            std::u16string prefix = word.substr(0, n);
            auto want = plain->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, prefix);
            // Taking the front of an empty list would be undefined, and an empty result has no
            // first word to repeat.
            if (!want.empty())
                want.insert(want.begin(), want.front());
            EXPECT_EQ(cached->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, prefix), want) << kj_utf8(prefix);
        }
    }
    // の was learned after ごふさい, but as an entry of its own. A forward search compares single
    // readings and does not join neighbours.
    EXPECT_TRUE(cached->run(KJ_OP_FORWARD, KJ_MODE_FREQUENCY, u"ごふさいの").empty());
}

TEST(KjQueue, NextWordsAreTheLearnedFollowersInIndexOrder)
{
    auto e = kj_engine();
    e->add(2, kj_write_queue(learned()), 100, 400);
    // A next-word search needs the notation as well as the reading of the selected word, since one
    // reading can belong to several words.
    std::u16string notation = u"ご夫妻";
    ASSERT_EQ(e->search(KJ_OP_NEXT_WORD, 0, u"ごふさい", &notation), 1);
    auto hits = e->all();
    // ごふさい stands at 0, 4, 7 and 9, and the entries right behind are は, の, を and が.
    EXPECT_EQ(notations(hits), u"は の を が ");
    ASSERT_EQ(hits.size(), 4u);
    // The integer division 3000 / 13 gives 230, so the frequency is 330. The preceding ごふさい, entry
    // 9, would give 307.
    EXPECT_EQ(hits[3].freq, 100 + 10 * 300 / 13);  // the age of the follower, entry 10
    notation = u"茣蓙";
    ASSERT_EQ(e->search(KJ_OP_NEXT_WORD, 0, u"ござ", &notation), 1);
    EXPECT_EQ(notations(e->all()), u"います ");
    notation = u"学校";
    // がっこう is the youngest entry. The ring position behind it belongs to the oldest word, which
    // must not be taken for a follower.
    EXPECT_EQ(e->search(KJ_OP_NEXT_WORD, 0, u"がっこう", &notation), 0);  // nothing followed it
    notation = u"御座";
    // The reading ござ is stored, but with 茣蓙, so another notation finds no word to continue from.
    EXPECT_EQ(e->search(KJ_OP_NEXT_WORD, 0, u"ござ", &notation), 0);
    EXPECT_TRUE(e->run(KJ_OP_NEXT_WORD, 1, u"ござ").empty());

    // The flat variant does not predict.
    KjQueueOptions flat;
    flat.type = 0x80030000;
    auto f = kj_engine();
    f->add(2, kj_write_queue(learned(), flat), 100, 400);
    notation = u"ご夫妻";
    EXPECT_EQ(f->search(KJ_OP_NEXT_WORD, 0, u"ごふさい", &notation), 0);
    // This variant does not scale by age either: every hit has the base of the window, 100.
    for (const KjHit& h : f->run(KJ_OP_FORWARD, KJ_MODE_READING, u"ご"))
        EXPECT_EQ(h.freq, 100);
}

TEST(KjQueue, TextsContinueAcrossTheRingsEnd)
{
    // Entries of 8 bytes hold 3 text bytes, continuations 7: がっこう 学校's
    // 12 bytes take three entries, from the ring's last two on.
    std::vector<KjWord> words = {kw(u"がっこう", u"学校", 4, 4, 0), kw(u"ござ", u"茣蓙", 5, 6, 0),
                                 kw(u"ごふさい", u"ご夫妻", 5, 6, 0)};
    KjQueueOptions o;
    // The three words take 12, 8 and 14 text bytes. With 3 bytes in the first entry and 7 in each
    // continuation, that makes 3, 2 and 3 entries.
    o.entry_size = 8;
    // Starting at 6, がっこう occupies entries 6, 7 and 0, so its text is cut by the end of the ring.
    o.oldest = 6;
    std::string image = kj_write_queue(words, o);
    EXPECT_EQ(kj_get_u16(image, 42), 8u);  // the capacity: 3 + 2 + 3 entries
    auto e = kj_engine();
    e->add(2, image, 100, 400);
    // The empty reading is a prefix of every reading, so this walks the whole index.
    EXPECT_EQ(notations(e->run(KJ_OP_FORWARD, KJ_MODE_READING, u"")), u"学校 茣蓙 ご夫妻 ");
    EXPECT_EQ(notations(e->run(KJ_OP_FORWARD, KJ_MODE_READING, u"が")), u"学校 ");
    auto hits = e->run(KJ_OP_FORWARD, KJ_MODE_READING, u"ご");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1].reading, u"ごふさい");
    EXPECT_EQ(hits[1].notation, u"ご夫妻");

    ASSERT_EQ(e->search(KJ_OP_EXACT, 0, u"がっこう"), 1);
    ASSERT_EQ(kjx_get_word(&e->state, &e->cursor, &e->result), 1);
    // The upper half of the location holds the entry number, here the first of the word's three
    // entries.
    EXPECT_EQ(e->result.word.where.current >> 16, 6u);
    kj_char buffer[KJ_BUFFER_UNITS];
    // The four units of がっこう and the terminator take 10 bytes, and the two of 学校 take 6. Both
    // texts are collected across the wrap.
    EXPECT_EQ(kjx_get_stroke(&e->state, &e->result, buffer, 8), -27619);
    EXPECT_EQ(kjx_get_stroke(&e->state, &e->result, buffer, 10), 4);
    EXPECT_EQ(kjx_get_candidate(&e->state, &e->result, buffer, 4), -27620);
    EXPECT_EQ(kjx_get_candidate(&e->state, &e->result, buffer, 6), 2);
    EXPECT_EQ(from_kj(buffer), u"学校");
}

// The search step itself, where status 4 shows.
TEST(KjQueue, AnExactMissEndsWithThreeWhenALongerReadingWasMetElseFour)
{
    ImageBlock block(kj_write_queue({kw(u"かんじ", u"漢字", 2, 2, 0)}));
    auto e = kj_engine();
    e->set.entries[2].handle = block.data();
    e->set.entries[2].size = block.size();
    const struct {
        std::u16string reading;
        uint8_t status;
    } rows[] = {{u"かん", KJ_POS_ENDED}, {u"さ", KJ_POS_NOT_APPLICABLE}, {u"かんじき", KJ_POS_NOT_APPLICABLE}};
    // かんじ is the one stored reading. かん is a prefix of it, so a longer reading was met. さ shares
    // nothing with it, and かんじき runs past its end, so neither meets one.
    for (const auto& r : rows) {
        auto reading = kjs(r.reading);
        e->cursor.operation = KJ_OP_EXACT;
        e->cursor.mode = 0;
        e->cursor.reading = reading.data();
        e->cursor.reading_len = static_cast<uint16_t>(r.reading.size());
        e->cursor.reading_chars = e->cursor.reading_len;
        // A new position for each row keeps the status of one search out of the next.
        kj_search_position p = position_of(block, 100, 400);
        EXPECT_EQ(kjd_l_search_word(&e->state, &e->cursor, &p, 0), 0) << kj_utf8(r.reading);
        EXPECT_EQ(kjd_state(p.status), r.status) << kj_utf8(r.reading);
    }
}

TEST(KjQueue, FollowersAreCountedUpToFiveAndStopAtEntriesThatHoldNoWord)
{
    std::vector<KjWord> words = {kw(u"あ", u"亜", 1, 1, 0)};
    // Each of the seven one-kana words is learned as the follower of the one before, which makes a
    // chain longer than the count allows.
    for (int i = 0; i < 7; ++i)
        words.push_back(kw(std::u16string(1, static_cast<char16_t>(u'い' + 2 * i)), u"", 1, 1, 0, true));
    ImageBlock block(kj_write_queue(words));
    auto e = kj_engine();
    e->add(2, kj_write_queue(words), 100, 400);
    std::u16string notation = u"亜";
    ASSERT_EQ(e->search(KJ_OP_NEXT_WORD, 0, u"あ", &notation), 1);
    // The bits from 4 up hold the number of followers plus one. Seven follow 亜, but counting stops
    // at five, so the span is 1 + 6 * 16 = 97.
    EXPECT_EQ(e->cursor.positions[2].span, 1 | (5 + 1) << 4);

    // A ring the words do not fill: the youngest word is followed by entries
    // that hold no word, which a continuation walk refuses.
    KjQueueOptions roomy;
    // Two of the 20 entries are filled. Counting goes on past い and reaches an unused entry, and
    // the whole search then returns the error code instead of offering い.
    roomy.capacity = 20;
    auto r = kj_engine();
    r->add(2, kj_write_queue({kw(u"あ", u"亜", 1, 1, 0), kw(u"い", u"", 1, 1, 0, true)}, roomy), 100, 400);
    EXPECT_EQ(r->search(KJ_OP_NEXT_WORD, 0, u"あ", &notation), -23976);
}

TEST(KjQueue, ConsistencyCheckOfTheFlatVariant)
{
    KjQueueOptions flat;
    flat.type = 0x80030000;
    std::string good = kj_write_queue(learned(), flat);
    kj_engine_state state{};
    // Each image is checked from a block shifted by one byte, so the check also has to read fields
    // at odd addresses.
    auto check = [&](const std::string& image) {
        ImageBlock block(image, 1);
        return kjd_l_check_dic(&state, static_cast<const uint8_t*>(block.data()), block.size());
    };
    // The unchanged image has to pass first. Each damaged copy below starts from it again, so a
    // refusal comes from a single altered field.
    EXPECT_EQ(check(good), 0);
    // The default variant is refused with a code of its own, before the damage checks matter.
    EXPECT_EQ(check(kj_write_queue(learned())), -29153);
    std::string bad = good;
    kj_put_u16(bad, 52, 3);  // the writer's word count
    EXPECT_EQ(check(bad), -24033);
    bad = good;
    kj_put_u16(bad, 54, 14);  // the writer's entry number, past the ring
    // The ring has entries 0 to 13, so 14 is the first number outside it.
    EXPECT_EQ(check(bad), -24033);
    bad = good;
    // The 32-bit value at offset 64 says where the second index starts, and 4 bytes on is its
    // third 16-bit entry.
    kj_put_u16(bad, kj_get_u32(good, 64) + 4, 99);  // a second-index entry past the ring
    EXPECT_EQ(check(bad), -24033);
}

// With the flag (which this engine never passes): an exact search also takes
// a word whose learned followers spell out the rest of the reading, and the
// next-word search goes newest first.
TEST(KjQueue, TheInclusionComparisonAndTheFlagsSearches)
{
    std::string image = kj_write_queue(learned());
    ImageBlock block(image);
    kj_engine_state state{};
    kj_search_position p = position_of(block, 100, 400);
    // The last argument is the length of the entry's own reading in each of these calls. Behind
    // ござ, います is left, which entry 3 supplies.
    EXPECT_EQ(que_strcmp_include(&state, &p, 2, kjs(u"ございます").data(), 2), 1);
    EXPECT_EQ(que_strcmp_include(&state, &p, 2, kjs(u"ござる").data(), 2), 0);
    // Nothing is left after the entry's own reading, so there is nothing for followers to spell
    // and the result is 0.
    EXPECT_EQ(que_strcmp_include(&state, &p, 2, kjs(u"ござ").data(), 2), 0);
    EXPECT_EQ(que_strcmp_include(&state, &p, 9, kjs(u"ごふさいが").data(), 4), 1);
    EXPECT_EQ(que_strcmp_include(&state, &p, 11, kjs(u"かんじい").data(), 3), 0);  // 感じ does not continue 漢字

    auto e = kj_engine();
    // Entry 0, か, is followed by な, and together they spell かな. かなも is longer than the reading and
    // must be skipped, while entry 3 matches by itself.
    ImageBlock small(kj_write_queue({kw(u"か", u"蚊", 1, 1, 0), kw(u"な", u"な", 1, 1, 0, true),
                                     kw(u"かなも", u"仮名も", 1, 1, 0), kw(u"かな", u"仮名", 1, 1, 0)}));
    e->set.entries[2].handle = small.data();
    e->set.entries[2].size = small.size();
    auto reading = kjs(u"かな");
    kj_search_cursor& c = e->cursor;
    c.operation = KJ_OP_EXACT;
    c.reading = reading.data();
    c.reading_len = 2;
    c.reading_chars = 2;
    kj_search_position q = position_of(small, 100, 400);
    kj_word w{};
    ASSERT_EQ(kjd_l_search_word(&e->state, &c, &q, 1), 1);
    // One follower was needed to complete the reading, so the count plus one sits in the upper
    // bits: 2 * 16 = 32. The plain match below needs none and gives 16.
    EXPECT_EQ(q.span, (1 + 1) << 4);
    ASSERT_EQ(kjd_l_get_word(&e->state, &q, &w), 1);
    EXPECT_EQ(w.where.current >> 16, 0u);  // か, which な followed
    // The same position is passed again, so the search continues behind the previous hit; the
    // third call finds nothing more.
    ASSERT_EQ(kjd_l_search_word(&e->state, &c, &q, 1), 1);
    EXPECT_EQ(q.span, 16);
    ASSERT_EQ(kjd_l_get_word(&e->state, &q, &w), 1);
    EXPECT_EQ(w.where.current >> 16, 3u);  // かな itself
    EXPECT_EQ(kjd_l_search_word(&e->state, &c, &q, 1), 0);

    auto next = kjs(u"ごふさい"), notation = kjs(u"ご夫妻");
    c.operation = KJ_OP_NEXT_WORD;
    c.reading = next.data();
    c.reading_len = 4;
    c.reading_chars = 4;
    c.notation = notation.data();
    // The comparisons above have used this position, so it is reset before a new search. The image
    // pointer and size are then set again.
    kjd_init_search_location_set(&p);
    p.image = static_cast<const uint8_t*>(block.data());
    p.size = block.size();
    std::u16string got;
    // Any result other than 1 ends the loop, an error code as well as 0. The comparison after it
    // would then show the missing words.
    for (int r = kjd_l_search_word(&e->state, &c, &p, 1); r == 1; r = kjd_l_search_word(&e->state, &c, &p, 1)) {
        kj_char buffer[KJ_BUFFER_UNITS];
        ASSERT_EQ(kjd_l_get_word(&e->state, &p, &w), 1);
        ASSERT_GT(kjd_l_get_candidate(&e->state, &w, buffer, sizeof buffer), 0);
        got += from_kj(buffer);
    }
    // These are the followers of ごふさい from entries 10, 8, 5 and 1, the reverse of the order found
    // without the flag.
    EXPECT_EQ(got, u"がをのは");
}

}  // namespace
