// Damaged images: every dictionary kind cut at every length is searched,
// read and asked for strokes and candidates within its block (the sanitizer
// sees any read past it), and the damages the engine must notice answer
// "image broken" with the step's function.
#include "tests/ft/ftj/kj_model.h"

#include <gtest/gtest.h>

namespace {

std::vector<KjWord> words()
{
    return {kw(u"か", u"下", 1, 1, 40),   kw(u"かん", u"感", 2, 2, 55),       kw(u"かんじ", u"漢字", 3, 3, 45),
            kw(u"かんじ", u"", 4, 4, 60), kw(u"き", u"き", 5, 1, 25, true),   kw(u"きかい", u"機械", 6, 2, 50),
            kw(u"ごふさい", u"ご夫妻", 3, 3, 5), kw(u"は", u"は", 2, 3, 0, true), kw(u"がっこう", u"学校", 7, 3, 9)};
}

KjRule rule()
{
    KjRule r;
    r.fore_count = 8;
    r.rear_count = 8;
    r.specials = {{5, 3}, {11, 2}};
    for (uint16_t a = 1; a <= 8; ++a)
        for (uint16_t b = 1; b <= 8; b = static_cast<uint16_t>(b + 2))
            r.connects.emplace_back(a, b);
    return r;
}

// Everything a caller can ask of one slot; every answer is a word or a code.
void exercise(const std::string& image, bool with_rule)
{
    auto e = kj_engine();
    e->add(0, image, 100, 400, true);
    e->add(1, image, 0, 0);
    if (with_rule)
        e->set_rule(kj_write_rule(rule()));
    std::u16string notation = u"ご夫妻";
    const struct {
        uint8_t op, mode;
        std::u16string reading;
    } searches[] = {{0, 0, u"かんじ"}, {1, 0, u"か"}, {1, 0, u"かん"}, {1, 1, u"き"}, {1, 0, u"ご"}, {2, 0, u"ごふさい"},
                    {1, 1, u""},      {0, 0, u"は"}};
    for (int round = 0; round < 2; ++round) {
        for (const auto& s : searches) {
            int16_t r = e->search(s.op, s.mode, s.reading, &notation);
            if (r < 0)
                continue;
            for (int i = 0; i < 30; ++i) {
                r = kjx_get_word(&e->state, &e->cursor, &e->result);
                if (r <= 0)
                    break;
                kj_char buffer[KJ_BUFFER_UNITS];
                kjx_get_candidate(&e->state, &e->result, buffer, sizeof buffer);
                kjx_get_stroke(&e->state, &e->result, buffer, sizeof buffer);
                kjx_get_stroke(&e->state, &e->result, buffer, 4);
            }
            if (with_rule && r >= 0)
                e->select_last();
        }
    }
}

TEST(KjDamaged, ImagesOfEveryKindCutAtEveryLengthAreReadWithinThemselves)
{
    KjBasicOptions raw;
    raw.reading_table = false;
    raw.type = 3;
    KjBasicOptions low;
    low.low_flags = 2;
    low.after_stems = "after";
    KjQueueOptions wrapped;
    wrapped.entry_size = 8;
    wrapped.oldest = 3;
    const struct {
        const char* name;
        std::string image;
    } kinds[] = {
        {"basic", kj_write_basic(words())},
        {"basic, raw readings, type 3", kj_write_basic(words(), raw)},
        {"basic, extra stem bit", kj_write_basic(words(), low)},
        {"queue, wrapped", kj_write_queue(words(), wrapped)},
        {"next-word", kj_write_next(words())},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        exercise(k.image, true);
        for (size_t size = 1; size < k.image.size(); ++size)
            exercise(k.image.substr(0, size), size % 2 == 0);
    }
    // A rule dictionary cut anywhere.
    std::string r = kj_write_rule(rule());
    for (size_t size = 1; size < r.size(); ++size) {
        ImageBlock block(r.substr(0, size));
        const uint8_t* row = nullptr;
        uint16_t f = 0, rr = 0;
        kjd_r_get_count(block.data(), block.size(), &f, &rr);
        for (uint16_t p = 0; p < 12; ++p) {
            kjd_r_get_hinsi(block.data(), block.size(), p);
            kjd_r_get_connect(block.data(), block.size(), p, p % 2, &row);
        }
    }
}

// Sets `width` bits from bit `bit` of the image to `value`.
void put_bits(std::string& image, uint64_t bit, unsigned width, uint32_t value)
{
    for (unsigned i = 0; i < width; ++i) {
        uint64_t b = bit + i;
        char mask = static_cast<char>(0x80 >> (b % 8));
        if ((value >> (width - 1 - i)) & 1)
            image[b / 8] = static_cast<char>(image[b / 8] | mask);
        else
            image[b / 8] = static_cast<char>(image[b / 8] & ~mask);
    }
}

constexpr int16_t kBrokenTree = -23966;

TEST(KjDamaged, TrieWalksThatLeaveTheTrieOrMakeNoProgressAreBroken)
{
    KjBasicOptions single;
    single.multi_code = false;
    single.type = 3;
    std::string image = kj_write_basic({kw(u"か", u"下", 1, 1, 40), kw(u"かき", u"柿", 1, 1, 30)}, single);
    const uint32_t trie = kj_get_u32(image, 72);
    const unsigned child_bits = static_cast<uint8_t>(image[77]);
    ASSERT_EQ(static_cast<uint8_t>(image[trie]) & 0xF0, 0xE0);  // last, child, stem: the one root node

    // A child offset of 0 would walk in place.
    std::string no_progress = image;
    put_bits(no_progress, uint64_t{trie} * 8 + 4, child_bits, 0);
    auto e = kj_engine();
    e->add(0, no_progress, 100, 400);
    EXPECT_EQ(e->search(KJ_OP_EXACT, 0, u"かき"), kBrokenTree);
    // A child past the trie: the stem area said to start right after the root node's first byte.
    std::string far = image;
    kj_put_u32(far, 43, trie + 1);
    auto f = kj_engine();
    f->add(0, far, 100, 400);
    EXPECT_EQ(f->search(KJ_OP_FORWARD, 0, u"か"), kBrokenTree);
    // A run that never ends before the stems: no node keeps its last-sibling mark.
    std::string endless = image;
    for (uint32_t at = trie; at < kj_get_u32(image, 43); ++at)
        endless[at] = static_cast<char>(endless[at] & 0x7F);
    auto g = kj_engine();
    g->add(0, endless, 100, 400);
    EXPECT_EQ(g->search(KJ_OP_FORWARD, 1, u""), kBrokenTree);
    // The merge passes a broken slot on, whatever the other slots hold.
    g->add(4, image, 100, 400);
    EXPECT_EQ(g->search(KJ_OP_FORWARD, 1, u""), kBrokenTree);
}

TEST(KjDamaged, ReadingPositionsOutsideTheTableAreBroken)
{
    std::string image = kj_write_basic(words());
    const uint32_t count = static_cast<uint8_t>(image[70]);
    // The last stem (は's) ends with its reading, just before the closing marker.
    for (uint32_t position : {0u, count + 1}) {
        std::string bad = image;
        bad[bad.size() - 5] = static_cast<char>(position);
        auto e = kj_engine();
        e->add(0, bad, 100, 400);
        EXPECT_EQ(e->search(KJ_OP_FORWARD, 1, u"は"), 1);
        KjHit hit;
        EXPECT_EQ(e->next(&hit), kBrokenTree) << position;  // the merge reads each reading in mode 1
    }
}

TEST(KjDamaged, QueueRingsIndexesAndTextsOutsideTheImageAreBroken)
{
    std::string image = kj_write_queue(words());
    const uint32_t index = kj_get_u32(image, 60);
    std::string big_ring = image;
    kj_put_u16(big_ring, 42, 60000);  // capacity × entry size past the image
    kj_put_u16(big_ring, index, 50000);
    std::string bad_index = image;
    kj_put_u16(bad_index, index + 2, 9);  // entry 9 of a ring of 9
    std::string long_text = image;
    long_text[kj_get_u32(image, 32) + 2] = 0x64;  // the first word claims 100 reading bytes
    const struct {
        const char* name;
        const std::string& image;
        uint8_t op, mode;
        int16_t result;
    } rows[] = {
        {"ring past the image", big_ring, 1, 1, -24032},
        {"index entry past the ring", bad_index, 1, 1, -24032},
        {"text longer than its entries", long_text, 0, 0, -24032},
    };
    for (const auto& r : rows) {
        auto e = kj_engine();
        e->add(2, r.image, 100, 400);
        int16_t got = e->search(r.op, r.mode, u"か");
        if (got >= 0)
            got = static_cast<int16_t>(e->all(100, &got).size() * 0 + got);
        EXPECT_EQ(got, r.result) << r.name;
    }
}

TEST(KjDamaged, NextWordOffsetsOutsideTheImageAreBroken)
{
    std::string image = kj_write_next(words());
    const uint32_t records = kj_get_u32(image, 36);
    auto e = kj_engine();
    e->set_rule(kj_write_rule(rule()));
    e->add(0, kj_write_basic({kw(u"さん", u"三", 1, 1, 10)}), 100, 400);
    ASSERT_EQ(e->search(KJ_OP_EXACT, 0, u"さん"), 1);
    ASSERT_EQ(kjx_get_word(&e->state, &e->cursor, &e->result), 1);
    ASSERT_EQ(e->select_last(), 0);
    e->set.entries[0] = conv_dic_entry{};
    // Every record's 20-bit reading offset at its largest.
    std::string bad = image;
    for (uint32_t at = records; at + 10 <= kj_get_u32(image, 40); at += 10)
        put_bits(bad, uint64_t{at} * 8 + 52, 20, 0xFFFFF);
    e->add(3, bad, 100, 400);
    EXPECT_EQ(e->search(KJ_OP_FORWARD, 0, u"か"), kj_error(KJ_E_BROKEN, KJ_F_F_WORD));
    EXPECT_EQ(e->search(KJ_OP_NEXT_WORD, 0, u""), 1);
    KjHit hit;
    EXPECT_EQ(e->next(&hit), kj_error(KJ_E_BROKEN, KJ_F_F_WORD));
}

}  // namespace
