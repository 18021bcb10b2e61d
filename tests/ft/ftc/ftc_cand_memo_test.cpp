// The pages after the first one of an input come from the first page's kept
// collection: on the checked-in image, every page must be byte for byte the
// page that a new collection gives (a second instance forgets its collection
// before each page), on the simplified and the traditional class, beside an
// empty user dictionary and one holding words that match the inputs; and a
// change of the user dictionary, the configuration or the fuzzy syllables
// between two pages must show on the next page.
#include "tests/ft/ft_images.h"
#include "tests/ft/ftc/ftc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kUdbBytes = 32768;
constexpr int kMaxPages = 13;  // as the keypad pages

// A page as bytes: its count, more flag, assists and records.
std::string page_bytes(const kbc_result_info& r)
{
    std::string s(reinterpret_cast<const char*>(&r.count), sizeof(r.count));
    s.append(reinterpret_cast<const char*>(&r.more), sizeof(r.more));
    s.append(reinterpret_cast<const char*>(&r.assist_count), sizeof(r.assist_count));
    s.append(reinterpret_cast<const char*>(r.assists), sizeof(r.assists));
    s.append(reinterpret_cast<const char*>(r.cands), sizeof(kbc_cand_info) * r.count);
    return s;
}

class Instance {
public:
    Instance(const std::string& image, uint32_t classes, const std::vector<std::u16string>& words)
        : ldb_(image), udb_(std::string(kUdbBytes, '\0')), query_(new kbc_query_info), result_(new kbc_result_info)
    {
        kb_load_info info = load_record(KB_LANG_CHINESE, &ldb_, &udb_);
        code_ = iKB_load(&handle_, &info);
        if (code_ != KB_OK)
            return;
        set_classes(classes);
        for (const std::u16string& w : words)
            commit(w);
    }
    ~Instance()
    {
        if (handle_ != nullptr)
            iKB_unload(handle_);
    }
    int code() const { return code_; }
    kb_handle handle() const { return handle_; }

    void set_classes(uint32_t classes)
    {
        uint32_t config = 0;
        iKB_get_config(handle_, &config);
        iKB_set_config(handle_, (config & ~0x1Fu) | classes);
    }
    int commit(const std::u16string& word)
    {
        std::u16string w = word + u'\0';
        return iKB_udb_commit_ex(handle_, reinterpret_cast<const uint16_t*>(w.c_str()), 0x80u | 1u << 24);
    }

    int set_fuzzy(std::vector<kbc_fuzzy_pair> pairs)
    {
        fuzzy_ = std::move(pairs);
        return forget();
    }
    // Setting the fuzzy syllables (the same again) forgets the kept collection.
    int forget()
    {
        return iKBC_set_syllable_ft(handle_, fuzzy_.empty() ? nullptr : fuzzy_.data(), static_cast<int>(fuzzy_.size()));
    }

    // One page of 31 from start; its bytes. With fresh set, the kept
    // collection is forgotten first, so that the page is collected anew.
    std::string page(const std::u16string& input, uint32_t start, bool fresh)
    {
        if (fresh)
            forget();
        std::memset(query_.get(), 0, sizeof(*query_));
        query_->mode = 1;
        for (size_t i = 0; i < input.size(); ++i)
            query_->input[i] = input[i];
        query_->start = start;
        query_->count = 31;
        std::memset(result_.get(), 0, sizeof(*result_));
        if (iKBC_query(handle_, query_.get(), result_.get()) != KB_OK)
            return "failed";
        return page_bytes(*result_);
    }
    const kbc_result_info& result() const { return *result_; }

    // Every page of an input, as the keypad pages it.
    std::vector<std::string> pages(const std::u16string& input, bool fresh)
    {
        std::vector<std::string> out;
        uint32_t start = 0;
        for (int p = 0; p < kMaxPages; ++p) {
            out.push_back(page(input, start, fresh && p > 0));
            if (!result_->more || result_->count == 0)
                break;
            start += result_->count;
        }
        return out;
    }

private:
    ImageBlock ldb_, udb_;
    kb_handle handle_ = nullptr;
    int code_ = KB_ERR_FAIL;
    std::unique_ptr<kbc_query_info> query_;
    std::unique_ptr<kbc_result_info> result_;
    std::vector<kbc_fuzzy_pair> fuzzy_;
};

// Words that stand on the pages of the inputs below.
const std::vector<std::u16string> kMatchingWords = {u"中国", u"中华", u"我们", u"今天", u"天气",  u"无所谓",
                                                    u"我", u"中",     u"西安", u"是的", u"中华人民", u"张"};

const std::u16string kInputs[] = {typed(u"9"),        typed(u"94"),     typed(u"94664"), typed(u"94664486"),
                                  typed(u"64426"),    typed(u"2"),      u"shi",          u"zhongguo",
                                  u"jintiantianqihenhao", u"a",       u"xian",         typed(u"999999999999999999999999")};

TEST(CandMemo, EveryPageIsTheNewCollectionsPage)
{
    const std::string image = chinese_ldb_file();
    for (uint32_t classes : {8u, 2u})
        for (bool words : {false, true}) {
            Instance kept(image, classes, words ? kMatchingWords : std::vector<std::u16string>{});
            Instance fresh(image, classes, words ? kMatchingWords : std::vector<std::u16string>{});
            ASSERT_EQ(kept.code(), KB_OK);
            ASSERT_EQ(fresh.code(), KB_OK);
            size_t paged = 0;
            for (const std::u16string& input : kInputs) {
                std::vector<std::string> a = kept.pages(input, false);
                std::vector<std::string> b = fresh.pages(input, true);
                paged += a.size() > 1 ? 1 : 0;
                ASSERT_EQ(a.size(), b.size()) << utf8(input) << " classes " << classes << " words " << words;
                for (size_t p = 0; p < a.size(); ++p)
                    EXPECT_TRUE(a[p] == b[p]) << utf8(input) << " page " << p << " classes " << classes
                                              << " words " << words;
            }
            EXPECT_GE(paged, 6u);  // most inputs fill several pages
        }
}

struct Change {
    const char* name;
    std::u16string input;
    std::vector<std::u16string> stored;  // words in the user dictionary before
    void (*apply)(Instance&);
};

kbc_fuzzy_pair fuzzy(const char* a, const char* b)
{
    kbc_fuzzy_pair p{};
    for (size_t i = 0; a[i] != 0; ++i)
        p.first[i] = static_cast<uint16_t>(a[i]);
    for (size_t i = 0; b[i] != 0; ++i)
        p.second[i] = static_cast<uint16_t>(b[i]);
    return p;
}

const Change kChanges[] = {
    // 中锅 is no word of the image: as a user word it stands first and moves every other one.
    {"a word committed", typed(u"94664486"), {}, [](Instance& i) { ASSERT_EQ(i.commit(u"中锅"), KB_OK); }},
    {"a word deleted", typed(u"94664486"), {u"中锅"},
     [](Instance& i) {
         const uint16_t word[] = {u'中', u'锅', 0};
         ASSERT_EQ(iKB_udb_delete(i.handle(), word), KB_OK);
     }},
    {"the classes", typed(u"9"), {}, [](Instance& i) { i.set_classes(2); }},
    {"fuzzy syllables", u"zi", {},
     [](Instance& i) {
         ASSERT_EQ(i.set_fuzzy({fuzzy("z", "zh")}), KB_OK);
     }},
};

TEST(CandMemo, AChangeBetweenPagesShowsOnTheNextPage)
{
    const std::string image = chinese_ldb_file();
    for (const Change& change : kChanges) {
        Instance kept(image, 8, change.stored), fresh(image, 8, change.stored), unchanged(image, 8, change.stored);
        ASSERT_EQ(kept.code(), KB_OK);
        kept.page(change.input, 0, false);
        fresh.page(change.input, 0, false);
        unchanged.page(change.input, 0, false);
        ASSERT_EQ(kept.result().more, 1u) << change.name;
        uint32_t next = kept.result().count;
        change.apply(kept);
        change.apply(fresh);
        std::string after = kept.page(change.input, next, false);
        EXPECT_TRUE(after == fresh.page(change.input, next, true)) << change.name;
        EXPECT_FALSE(after == unchanged.page(change.input, next, false)) << change.name << " leaves the page as it was";
    }
}

}  // namespace
