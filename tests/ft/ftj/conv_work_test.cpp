// The dictionary access layer over writer-made slots: the KJ form, frequency
// windows, the search and fetch state, the previous word, the rule's parts of
// speech, the error codes of a missing work area, and the pattern tables.
#include "ft/ft_wcs.h"
#include "tests/ft/ftj/ftj_fixture.h"
#include "tests/ft/ftj/kj_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Drives the dictionary access layer one operation at a time over the slots and the rule of
// small_japanese. SetUp puts each image in a block owned by blocks_, because the work area is
// given only pointers and the local images end with SetUp; slots without an image keep a null
// handle and size 0. Tests then follow the order the layer needs: set a slot's window, search,
// fetch a word, read its fields. exact goes through that sequence for one slot and collects every
// match. The tests outside the fixture cover text conversion, missing work areas and the pattern
// tables.
class ConvWorkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FtjImage im = small_japanese();
        for (int i = 0; i < 20; ++i) {
            if (im.slots[i].empty())
                continue;
            blocks_.push_back(std::make_unique<ImageBlock>(im.slots[i], 1));
            handles_[i] = blocks_.back()->data();
            sizes_[i] = blocks_.back()->size();
        }
        blocks_.push_back(std::make_unique<ImageBlock>(im.rules[0], 3));
        rules_[0] = blocks_.back()->data();
        rule_sizes_[0] = blocks_.back()->size();
        ASSERT_EQ(createConvWork(work(), handles_, rules_, sizes_, types_, rule_sizes_), work());
    }
    conv_work* work() { return work_.get(); }
    // Every word of an exact search of slot 5 in the window: notation and frequency.
    std::vector<std::pair<std::u16string, int>> exact(const std::u16string& key, int slot, int base, int high)
    {
        // Windows stay set between searches, so the old ones are cleared first; otherwise a slot
        // enabled by an earlier call would add its words to this one.
        clearResult(work());
        clearDictionaryParameters(work());
        setDictionaryParameter(work(), slot, base, high);
        std::vector<std::pair<std::u16string, int>> out;
        // No match and an error code both end in an empty list.
        if (searchWord(work(), 0, 0, reinterpret_cast<const uint16_t*>(key.c_str())) <= 0)
            return out;
        uint16_t buffer[CONV_TEXT_UNITS];
        while (getNextWord(work(), 0) > 0)
            out.push_back({text(getCandidate(work(), buffer)), getFrequency(work())});
        return out;
    }

    std::unique_ptr<conv_work> work_ = std::make_unique<conv_work>();
    std::vector<std::unique_ptr<ImageBlock>> blocks_;
    const void* handles_[20] = {};
    const void* rules_[20] = {};
    uint32_t sizes_[20] = {};
    uint32_t rule_sizes_[20] = {};
    uint8_t types_[20] = {};
};

// The pointer is good only while the string lives. A temporary such as u(u"か") lasts to the end of
// the full expression, which covers the call it is passed to; do not keep the result in a
// variable.
const uint16_t* u(const std::u16string& s)
{
    return reinterpret_cast<const uint16_t*>(s.c_str());
}

TEST(ConvText, KjFormSwapsEachUnitAndBoundsTheLength)
{
    kj_char out[CONV_TEXT_UNITS];
    // Filling with 0x55 shows that the terminator is really written and not just left over from a
    // zeroed buffer.
    std::memset(out, 0x55, sizeof(out));
    ASSERT_EQ(convertStringToKjChar(out, u(u"ab"), 50), 2);
    const uint8_t want[] = {0x00, 0x61, 0x00, 0x62, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(out, want, sizeof(want)), 0);
    uint16_t back[CONV_TEXT_UNITS];
    EXPECT_EQ(convertKjCharToString(back, out, 50), 2);
    EXPECT_EQ(text(back), u"ab");
    // At most max units and always the terminator.
    std::u16string long_text(60, u'か');
    EXPECT_EQ(convertStringToKjChar(out, u(long_text), 50), 50);
    // The terminator comes on top of the 50 units, so a buffer for this limit needs at least 51.
    EXPECT_EQ(out[50], 0);
    EXPECT_EQ(convertStringToKjChar(out, nullptr, 50), -0x102);
    kj_char empty[1] = {0};
    EXPECT_EQ(convertKjCharToString(back, empty, 50), -0x103);
    EXPECT_EQ(convertKjCharToUTFChar(convertUTFCharToKjChar(0x304B)), 0x304B);
}

// Slot 5 has three words read かん: 缶, 巻 and 勘. A window from 0 to 0 still enables the slot and
// gives all three a frequency of 0, while -1 as base, or a base above the high end as in 5 and 3,
// leaves it out of the search.
TEST_F(ConvWorkTest, WindowsEnableOrDisableASlot)
{
    struct Row {
        int base, high;
        size_t words;  // of かん in slot 5
        int low, top;  // every frequency within
    } rows[] = {
        {-1, -1, 0, 0, 0}, {5, 3, 0, 0, 0}, {0, 0, 3, 0, 0}, {400, 500, 3, 400, 500}, {-1, 500, 0, 0, 0},
    };
    for (const Row& r : rows) {
        auto words = exact(u"かん", 5, r.base, r.high);
        EXPECT_EQ(words.size(), r.words) << r.base << ".." << r.high;
        for (auto& w : words) {
            EXPECT_GE(w.second, r.low);
            EXPECT_LE(w.second, r.top);
        }
    }
    // Each call breaks one limit: slots end at 19, 1001 is too high, and -2 is refused although -1
    // is a usable value that disables a slot.
    EXPECT_EQ(setDictionaryParameter(work(), 20, 0, 10), -0x406);
    EXPECT_EQ(setDictionaryParameter(work(), 0, 0, 1001), -0x406);
    EXPECT_EQ(setDictionaryParameter(work(), 0, -2, 10), -0x406);
    // The slot's size goes with it, for the KJ engine's bounds; an empty slot takes no part.
    setDictionaryParameter(work(), 5, 400, 500);
    EXPECT_EQ(work()->dic_set.entries[5].size, sizes_[5]);
    clearDictionaryParameters(work());
    // Slot 9 has no image, so even an enabled window finds nothing there, and the search reports 0
    // rather than an error.
    setDictionaryParameter(work(), 9, 0, 10);
    EXPECT_EQ(searchWord(work(), 0, 0, u(u"かん")), 0);
}

// Checks the states in turn: before a search, after a search, after a fetch, and after the last
// word. Only a fetched word can be read; in the other states the frequency is 0 and the text
// getters return null. getCandidate also empties the caller's buffer, hence the x put there
// beforehand.
TEST_F(ConvWorkTest, NothingIsReadableWithoutASearchAndAFetch)
{
    uint16_t buffer[CONV_TEXT_UNITS];
    buffer[0] = u'x';
    EXPECT_EQ(getNextWord(work(), 0), 0);
    EXPECT_EQ(getCandidate(work(), buffer), nullptr);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(getFrequency(work()), 0);
    setDictionaryParameter(work(), 5, 400, 500);
    ASSERT_EQ(searchWord(work(), 0, 0, u(u"わたし")), 1);
    // searchWord only reports that something matches; getNextWord makes a word current.
    EXPECT_EQ(getFrequency(work()), 0);  // found, not fetched
    ASSERT_GT(getNextWord(work(), 0), 0);
    EXPECT_EQ(text(getCandidate(work(), buffer)), u"私");
    EXPECT_EQ(text(getStroke(work(), buffer)), u"わたし");
    // 私 was written with the highest value used in the fixture, 63, and so lands on the top of the
    // window from 400 to 500.
    EXPECT_EQ(getFrequency(work()), 500);
    EXPECT_EQ(getLeftPartOfSpeech(work()), POS_NOUN);
    EXPECT_EQ(getRightPartOfSpeech(work()), POS_NOUN);
    EXPECT_EQ(getNextWord(work(), 0), 0);
    EXPECT_EQ(getFrequency(work()), 0);
    EXPECT_EQ(getStroke(work(), buffer), nullptr);
    // A key of 51 units finds nothing, and what was found before is gone.
    ASSERT_EQ(searchWord(work(), 0, 0, u(u"わたし")), 1);
    ASSERT_GT(getNextWord(work(), 0), 0);
    std::u16string long_key(51, u'あ');
    EXPECT_EQ(searchWord(work(), 1, 0, u(long_key)), 0);
    EXPECT_EQ(getNextWord(work(), 0), 0);
    EXPECT_EQ(getFrequency(work()), 0);
    // A length filter passes over words of other reading lengths.
    clearDictionaryParameters(work());
    setDictionaryParameter(work(), 5, 400, 500);
    ASSERT_EQ(searchWord(work(), 1, 0, u(u"かん")), 1);
    // With 1 as its second argument the search also takes longer readings that begin with かん, and
    // the 3 here lets through only readings of three units, such as かんじ or かんが.
    ASSERT_GT(getNextWord(work(), 3), 0);
    EXPECT_EQ(ft_wcslen(getStroke(work(), buffer)), 3u);
    EXPECT_EQ(searchWord(work(), 3, 0, u(u"か")), -0x407);
    EXPECT_EQ(searchWord(work(), 0, 2, u(u"か")), -0x407);
    EXPECT_EQ(searchWord(work(), 0, 0, nullptr), -0x407);
}

// isConnect returns the bit itself, not 1: for a noun, number 4, it is 0x80 >> 3 = 0x10, so
// callers should test for nonzero. The order of its arguments matters, as nouns take particles but
// particles do not take nouns. Part numbers run from 1 to POS_COUNT, and both 0 and POS_COUNT + 1
// connect to nothing.
TEST_F(ConvWorkTest, PartsOfSpeechComeFromTheRuleDictionary)
{
    EXPECT_EQ(getNumberOfLeftPOS(work()), POS_COUNT);
    EXPECT_EQ(getNumberOfRightPOS(work()), POS_COUNT);
    EXPECT_EQ(isConnect(work(), POS_NOUN, POS_PARTICLE), 0x80 >> ((POS_NOUN - 1) % 8));
    EXPECT_EQ(isConnect(work(), POS_PARTICLE, POS_NOUN), 0);
    EXPECT_EQ(isConnect(work(), 0, POS_PARTICLE), 0);
    EXPECT_EQ(isConnect(work(), POS_NOUN, 0), 0);
    EXPECT_EQ(isConnect(work(), POS_NOUN, POS_COUNT + 1), 0);
    struct Row {
        int type, left, right;
    } rows[] = {{0, POS_FOLLOW_INNER, 0}, {1, POS_FOLLOW_SINGLE, 0}, {2, POS_FOLLOW_LAST, 0}, {3, 0, 0},
                {4, 7, 8},                {5, 0, 0},                 {6, POS_DEFAULT, POS_DEFAULT}};
    // The expected values come from the special entries of small_rule; type 4, for example, reads
    // 7 on the left and 8 on the right from its entries 4 and 5. Types 3 and 5 have no entry there
    // and give 0, which differs from the error code for a type out of range.
    for (const Row& r : rows) {
        EXPECT_EQ(getLeftPartOfSpeechSpecifiedType(work(), r.type), r.left) << r.type;
        EXPECT_EQ(getRightPartOfSpeechSpecifiedType(work(), r.type), r.right) << r.type;
    }
    EXPECT_EQ(getLeftPartOfSpeechSpecifiedType(work(), 10), -0x412);
    EXPECT_EQ(getRightPartOfSpeechSpecifiedType(work(), 10), -0x413);
    EXPECT_EQ(setLeftPartOfSpeech(work(), 0), -0x40D);
    EXPECT_EQ(setRightPartOfSpeech(work(), POS_COUNT + 1), -0x40E);
    EXPECT_EQ(setLeftPartOfSpeech(work(), POS_NOUN), 0);
    EXPECT_EQ(getLeftPartOfSpeech(work()), POS_NOUN);
    // Without a rule dictionary nothing connects and nothing can be set.
    auto bare = std::make_unique<conv_work>();
    // The rule arrays may be null, unlike the sizes and types of the slots.
    ASSERT_NE(createConvWork(bare.get(), handles_, nullptr, sizes_, types_, nullptr), nullptr);
    EXPECT_EQ(isConnect(bare.get(), POS_NOUN, POS_PARTICLE), 0);
    EXPECT_EQ(getNumberOfLeftPOS(bare.get()), 0);
    EXPECT_EQ(setLeftPartOfSpeech(bare.get(), 1), -0x770D);
    EXPECT_EQ(setRightPartOfSpeech(bare.get(), 1), -0x770E);
}

// A reading or notation of 51 units is refused with a code of its own, apart from the one for
// null. clearResult drops the previous reading too, so a caller has to set the previous word after
// clearing. selectWord is what hands the right part of speech on to the engine.
TEST_F(ConvWorkTest, ThePreviousWordIsBoundedAndSelected)
{
    std::u16string long_text(51, u'あ');
    EXPECT_EQ(setStroke(work(), u(long_text)), -0x790F);
    EXPECT_EQ(setCandidate(work(), u(long_text)), -0x7310);
    EXPECT_EQ(setStroke(work(), nullptr), -0x40F);
    EXPECT_EQ(setCandidate(work(), nullptr), -0x410);
    EXPECT_EQ(setStroke(work(), u(u"かん")), 0);
    EXPECT_EQ(from_kj(work()->prev_reading), u"かん");
    clearResult(work());
    EXPECT_EQ(work()->prev_reading[0], 0);
    setRightPartOfSpeech(work(), POS_NOUN);
    EXPECT_EQ(selectWord(work()), 0);
    EXPECT_EQ(work()->engine.previous_rear_pos, POS_NOUN);
}

// An error code names the operation in its low byte and the reason above it: setStroke gives
// -0x30F without a work area, -0x40F for null text and -0x790F for text that is too long.
// isConnect and freeConvWork have no such code and return 0.
TEST(ConvWork, EveryOperationRefusesAMissingWorkArea)
{
    uint16_t buffer[CONV_TEXT_UNITS];
    const struct {
        const char* what;
        std::function<int()> call;
        int code;
    } rows[] = {
        {"clearDictionaryParameters", [] { return clearDictionaryParameters(nullptr); }, -0x305},
        {"setDictionaryParameter", [] { return setDictionaryParameter(nullptr, 0, 0, 0); }, -0x306},
        {"searchWord", [] { return searchWord(nullptr, 0, 0, u(u"か")); }, -0x307},
        {"getNextWord", [] { return getNextWord(nullptr, 0); }, -0x308},
        {"getFrequency", [] { return getFrequency(nullptr); }, -0x309},
        {"getLeftPartOfSpeech", [] { return getLeftPartOfSpeech(nullptr); }, -0x30B},
        {"getRightPartOfSpeech", [] { return getRightPartOfSpeech(nullptr); }, -0x30C},
        {"setLeftPartOfSpeech", [] { return setLeftPartOfSpeech(nullptr, 1); }, -0x30D},
        {"setRightPartOfSpeech", [] { return setRightPartOfSpeech(nullptr, 1); }, -0x30E},
        {"setStroke", [] { return setStroke(nullptr, u(u"か")); }, -0x30F},
        {"setCandidate", [] { return setCandidate(nullptr, u(u"か")); }, -0x310},
        {"selectWord", [] { return selectWord(nullptr); }, -0x311},
        {"getLeftPartOfSpeechSpecifiedType", [] { return getLeftPartOfSpeechSpecifiedType(nullptr, 0); }, -0x312},
        {"getRightPartOfSpeechSpecifiedType", [] { return getRightPartOfSpeechSpecifiedType(nullptr, 0); }, -0x313},
        {"getNumberOfLeftPOS", [] { return getNumberOfLeftPOS(nullptr); }, -0x314},
        {"getNumberOfRightPOS", [] { return getNumberOfRightPOS(nullptr); }, -0x315},
        {"isConnect", [] { return isConnect(nullptr, 1, 1); }, 0},
        {"freeConvWork", [] { return freeConvWork(nullptr); }, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.call(), r.code) << r.what;
    EXPECT_EQ(getStroke(nullptr, buffer), nullptr);
    EXPECT_EQ(getCandidate(nullptr, buffer), nullptr);
    // These two calls return nothing to compare; the test is that they come back at all.
    clearResult(nullptr);
    clearApproxPatterns(nullptr);
    const void* handles[20] = {};
    uint32_t sizes[20] = {};
    uint8_t types[20] = {};
    auto work = std::make_unique<conv_work>();
    // The work area, the slot sizes and the types are each required. The last call shows that
    // empty slots and absent rules are enough for success, and that the result is the caller's own
    // area.
    EXPECT_EQ(createConvWork(nullptr, handles, nullptr, sizes, types, nullptr), nullptr);
    EXPECT_EQ(createConvWork(work.get(), handles, nullptr, nullptr, types, nullptr), nullptr);
    EXPECT_EQ(createConvWork(work.get(), handles, nullptr, sizes, nullptr, nullptr), nullptr);
    EXPECT_EQ(createConvWork(work.get(), handles, nullptr, sizes, types, nullptr), work.get());
    EXPECT_EQ(freeConvWork(work.get()), 1);
    EXPECT_EQ(work->approx_set.count, 0);
}

// from and to run in parallel, so entry i of one belongs to entry i of the other, and both must
// end exactly at count. A source may occur more than once: つ leads to っ at 17 and to づ at 18, and
// a has neighbours q at 0 and z at 3.
TEST(ConvApprox, PatternTablesHoldTheirPairsInOrder)
{
    struct Row {
        const conv_approx_table* table;
        uint32_t count;
        std::vector<std::pair<uint32_t, std::pair<char16_t, char16_t>>> pairs;  // index: (from, to)
    } rows[] = {
        {&approxPatternEnToUpper, 26, {{0, {u'a', u'A'}}, {25, {u'z', u'Z'}}}},
        {&approxPatternEnToLower, 26, {{0, {u'A', u'a'}}, {25, {u'Z', u'z'}}}},
        {&approxPatternEnQwertyNear, 110, {{0, {u'a', u'q'}}, {3, {u'a', u'z'}}, {12, {u'd', u'e'}}, {109, {u'z', u'x'}}}},
        {&approxPatternEnQwertyNearUpper, 110, {{0, {u'a', u'Q'}}, {109, {u'z', u'X'}}}},
        {&approxPatternJAJP12keyNormal,
         37,
         {{0, {u'あ', u'ぁ'}},
          {4, {u'お', u'ぉ'}},
          {5, {u'か', u'が'}},
          {16, {u'ち', u'ぢ'}},
          {17, {u'つ', u'っ'}},
          {18, {u'つ', u'づ'}},
          {21, {u'は', u'ば'}},
          {26, {u'は', u'ぱ'}},
          {34, {u'わ', u'ゎ'}},
          {35, {u'゛', u'゜'}},
          {36, {u'゜', u'゛'}}}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.table->count, r.count);
        EXPECT_EQ(from_kj(r.table->from).size(), r.count);
        EXPECT_EQ(from_kj(r.table->to).size(), r.count);
        for (const auto& p : r.pairs) {
            EXPECT_EQ(kj_value(r.table->from[p.first]), p.second.first) << p.first;
            EXPECT_EQ(kj_value(r.table->to[p.first]), p.second.second) << p.first;
        }
    }
}

}  // namespace
