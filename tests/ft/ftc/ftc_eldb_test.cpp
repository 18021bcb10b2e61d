// Extended dictionaries: the load refuses them, no slot answers anything,
// the phrase ids pack and unpack, and a slot filled with a fixture's phrase
// tables offers its phrases beside the embedded image's, refuses a main
// phrase of the same text, and tells the user dictionary a word is known.
#include "ft/ftc/ftc_eldb.h"
#include "tests/ft/ftc/ftc_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parts of a phrase id: offset in bits 0 to 12, head in bits 13 to 24 and slot from bit 25.
// The largest values tested, 15, 4095 and 8191, fill 29 bits, so an id stays positive as an int
// and -1 is free to mean not found.
struct Ids {
    uint32_t slot, head, offset;
};

TEST(ExtendedDictionary, IdsPackAndUnpackTheirThreeFields)
{
    // The middle case sets each field to its largest tested value, so a field spilling into its
    // neighbour would change what is unpacked.
    for (Ids in : {Ids{1, 1, 3}, Ids{15, 4095, 8191}, Ids{0, 0, 0}}) {
        // The 99s make an output that unpacking leaves unwritten visible, even in the case where
        // the fields are zero.
        Ids out{99, 99, 99};
        uint32_t id = ftc_eldb_addr_info_pack(in.slot, in.head, in.offset);
        ftc_eldb_addr_info_unpack(id, &out.slot, &out.head, &out.offset);
        EXPECT_EQ(out.slot, in.slot);
        EXPECT_EQ(out.head, in.head);
        EXPECT_EQ(out.offset, in.offset);
    }
    EXPECT_EQ(ftc_eldb_addr_info_pack(1, 1, 3), 1u << 25 | 1u << 13 | 3);
    uint32_t head = 0;
    // Unpacking takes null for the fields a caller doesn't want.
    ftc_eldb_addr_info_unpack(ftc_eldb_addr_info_pack(2, 7, 5), nullptr, &head, nullptr);
    EXPECT_EQ(head, 7u);
}

// With eldb_count at 0, a search gives -1 and a candidate request gives 0. The two words are
// looked up in the loaded image, so the search runs on real indexes.
TEST(ExtendedDictionary, WithoutASlotNothingIsFound)
{
    Engine e(chinese_ldb_file());
    ASSERT_EQ(e.code(), KB_OK);
    ftc_task* t = e.task();
    EXPECT_EQ(t->eldb_count, 0u);
    uint16_t indexes[] = {static_cast<uint16_t>(ftc_word_get_index(t, u'中')),
                          static_cast<uint16_t>(ftc_word_get_index(t, u'国'))};
    EXPECT_EQ(ftc_eldb_find(t, indexes, 2, nullptr), -1);
    kbc_cand_info cand{};
    EXPECT_EQ(ftc_eldb_get_cand(t, &cand, 0, 1), 0);
}

// The embedded image with an extended dictionary of phrases in a slot.
class WithSlot : public ::testing::Test {
protected:
    // The user dictionary starts as 32768 zero bytes. The load result is kept in code_ for each
    // test to assert, since a constructor can't use ASSERT.
    WithSlot() : image_(chinese_ldb_file()), udb_(std::string(32768, '\0'))
    {
        kb_load_info info = load_record(135, &image_, &udb_);
        code_ = iKB_load(&handle_, &info);
    }
    // The unload runs before the members are destroyed, so the image, user dictionary and slot
    // blocks are still there while the engine closes.
    ~WithSlot() override
    {
        if (handle_ != nullptr)
            iKB_unload(handle_);
    }
    ftc_task* t() { return ftc_internal_task(handle_); }
    uint16_t w(char16_t c) { return static_cast<uint16_t>(ftc_word_get_index(t(), c)); }

    // Puts the image in a slot and keeps its block in slot_ until after the unload. A failed
    // ASSERT here leaves only this function, not the test that called it.
    void fill(const FtdImage& image)
    {
        slot_.emplace_back(new ImageBlock(ftd_write(image)));
        ASSERT_GE(ftc_internal_fill_eldb_slot(t(), slot_.back()->data()), 0);
    }
    // Builds an image with phrase tables and no characters of its own. The word indexes must
    // therefore come from w(), which looks them up in the main image.
    FtdImage phrases(const std::vector<std::vector<uint16_t>>& list)
    {
        FtdImage image;
        image.language = 135;
        image.description = "extended";
        add_phrase_tables(image, list, 3000);
        return image;
    }
    // Queries in mode 1 and returns copies of the first page. A failed query gives an empty list,
    // which the size checks in the tests then report.
    std::vector<kbc_cand_info> page(const std::u16string& input)
    {
        kbc_query_info q{};
        q.mode = 1;
        for (size_t i = 0; i < input.size(); ++i)
            q.input[i] = input[i];
        q.count = 31;
        // make_unique zeroes the record, so no extended candidate buffer is announced and the
        // results are read from cands.
        auto result = std::make_unique<kbc_result_info>();
        if (iKBC_query(handle_, &q, result.get()) != KB_OK)
            return {};
        return std::vector<kbc_cand_info>(result->cands, result->cands + result->count);
    }

    ImageBlock image_, udb_;
    std::vector<std::unique_ptr<ImageBlock>> slot_;
    kb_handle handle_ = nullptr;
    int code_;
};

// Collects each candidate with this text instead of stopping at the first, so a size of 1 proves
// both that it is offered and that it isn't duplicated.
std::vector<kbc_cand_info> with_text(const std::vector<kbc_cand_info>& page, const std::u16string& text)
{
    std::vector<kbc_cand_info> out;
    for (const kbc_cand_info& c : page)
        if (text_of(c.text) == text)
            out.push_back(c);
    return out;
}

TEST_F(WithSlot, ItsPhrasesComeFlaggedAndAMainPhraseOfTheSameTextIsRefused)
{
    ASSERT_EQ(code_, KB_OK);
    uint16_t guozhong[] = {w(u'国'), w(u'中')};
    // Makes sure 国中 is unknown to the main image. Without that, the candidate found below wouldn't
    // show that the slot supplied it.
    ASSERT_LT(ftc_phrase_ldb_find(t(), guozhong, 2, nullptr), 0) << "the embedded image has 国中";
    fill(phrases({{w(u'中'), w(u'国')}, {w(u'国'), w(u'中')}}));
    auto found = with_text(page(u"guozhong"), u"国中");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].flags & KBC_FLAG_ELDB);
    EXPECT_EQ(text_of(found[0].encode), u"guozhong");
    // 中国 of the slot comes first; the embedded image's 中国 is a duplicate.
    found = with_text(page(u"zhongguo"), u"中国");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].flags & KBC_FLAG_ELDB);
    uint32_t freq = 0;
    // The id that the search returns is the one ftc_eldb_get_cand takes. The frequency is the 3000
    // that phrases() writes.
    int id = ftc_eldb_find(t(), guozhong, 2, &freq);
    ASSERT_GE(id, 0);
    EXPECT_EQ(freq, 3000u);
    kbc_cand_info cand{};
    ASSERT_EQ(ftc_eldb_get_cand(t(), &cand, static_cast<uint32_t>(id), 0), 1);
    EXPECT_EQ(text_of(cand.text), u"国中");
}

TEST_F(WithSlot, FindSearchesEveryHeadOfAKeyAndEverySlot)
{
    ASSERT_EQ(code_, KB_OK);
    // Two heads with the key of 中: the halving lands on the second, the search starts at the first.
    FtdImage image;
    // The tables are built by hand because add_phrase_tables writes one head for each distinct
    // first word, and this case needs two with the same key.
    image.language = 135;
    FtdTable heads{.type = 0x100c, .count = 3};
    FtdTable items{.type = 0x100d, .count = 2};
    // Starts are counted in 16-bit units. Each item below takes two, a header and one word, so the
    // second head starts at 2 and the closing head at 4.
    for (uint32_t start : {0u, 2u}) {
        append_u16(heads.data, w(u'中'));
        append_u32(heads.data, start);
    }
    append_u16(heads.data, 0xFFFF);
    append_u32(heads.data, 4);
    for (char16_t second : {u'文', u'心'}) {
        // The header holds the length in its low four bits and the frequency above them: 2 | 100
        // << 4 = 1602. The first word isn't repeated here, since the head already has it.
        append_u16(items.data, static_cast<uint16_t>(2 | 100 << 4));
        append_u16(items.data, w(second));
    }
    image.tables = {heads, items};
    // This image goes in first and takes slot 0, so the hand-built one is slot 1. Finding 人民 at
    // the end shows that slot 0 is searched as well.
    fill(phrases({{w(u'人'), w(u'民')}}));
    fill(image);
    uint16_t zhongwen[] = {w(u'中'), w(u'文')}, zhongxin[] = {w(u'中'), w(u'心')}, renmin[] = {w(u'人'), w(u'民')};
    Ids got{};
    int id = ftc_eldb_find(t(), zhongwen, 2, nullptr);
    ASSERT_GE(id, 0);
    ftc_eldb_addr_info_unpack(static_cast<uint32_t>(id), &got.slot, &got.head, &got.offset);
    EXPECT_EQ(got.slot, 1u);
    EXPECT_EQ(got.head, 0u);
    id = ftc_eldb_find(t(), zhongxin, 2, nullptr);
    ASSERT_GE(id, 0);
    ftc_eldb_addr_info_unpack(static_cast<uint32_t>(id), &got.slot, &got.head, &got.offset);
    EXPECT_EQ(got.head, 1u);
    // The offset is counted from the start of its head. 中心 begins at unit 2 of the items but at 0
    // within head 1.
    EXPECT_EQ(got.offset, 0u);
    EXPECT_GE(ftc_eldb_find(t(), renmin, 2, nullptr), 0);
    // Word order counts: 文 is no head's key, so the same two characters reversed are not found.
    uint16_t reversed[] = {w(u'文'), w(u'中')};
    EXPECT_EQ(ftc_eldb_find(t(), reversed, 2, nullptr), -1);
    EXPECT_EQ(ftc_eldb_find(t(), zhongwen, 3, nullptr), -1);
}

// Commits the same word twice, without and then with the slot filled, so the difference in flags
// comes from the slot.
TEST_F(WithSlot, AUserWordTheSlotHoldsIsSharedAndOffered)
{
    ASSERT_EQ(code_, KB_OK);
    const std::u16string word = u"国中";
    ASSERT_EQ(iKB_udb_commit_ex(handle_, reinterpret_cast<const uint16_t*>(word.c_str()), 15), KB_OK);
    // Unknown to the embedded image: a new word of the user's own.
    auto found = with_text(page(u"guozhong"), word);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].flags & KBC_FLAG_UDB_ONLY);
    // The word is removed before the slot is filled, so the second commit enters it afresh with
    // the slot's phrase already in place.
    ASSERT_EQ(iKB_udb_delete(handle_, reinterpret_cast<const uint16_t*>(word.c_str())), KB_OK);

    fill(phrases({{w(u'国'), w(u'中')}}));
    ASSERT_EQ(iKB_udb_commit_ex(handle_, reinterpret_cast<const uint16_t*>(word.c_str()), 15), KB_OK);
    found = with_text(page(u"guozhong"), word);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].flags & KBC_FLAG_UDB);
    EXPECT_FALSE(found[0].flags & KBC_FLAG_UDB_ONLY);
}

}  // namespace
