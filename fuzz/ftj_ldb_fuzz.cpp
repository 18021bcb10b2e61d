// Japanese dictionary images: the input is a whole container (header, then
// the slots and rule dictionaries), placed at an odd address in a block of
// exactly its size. It is loaded; a loaded image is queried as the keypad
// does (predictions, conversions, a sentence of 2 to 20 units, next-word
// predictions after a committed word, a page of 200), then unloaded.
#include "fuzz/fuzz_support.h"
#include "ft/ft_wcs.h"
#include "ft/ftj/ftj_task.h"
#include "tests/ft/ftj/ftj_fixture.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

const char16_t* const kReadings[] = {u"か", u"かん", u"かんじ", u"わたしには", u"がっこうに"};
// Sentence inputs: cut to each length from 2 to 20.
const char16_t kSentence[] = u"わたしはがっこうにかんじをかきにいきます";

void query(kb_handle h, const std::u16string& input, bool convert, uint32_t count, kbj_cand_info* ext)
{
    iKB_set_config(h, convert ? 1 : 0);
    kbj_query_info q = kana_query(input, 0, count);
    auto r = std::make_unique<kbj_result_info>();
    if (ext != nullptr) {
        r->magic = KBJ_RESULT_MAGIC;
        r->ext_cands = ext;
    }
    iKBJ_query(h, &q, r.get());
    // The page's texts are read as a caller would.
    const kbj_cand_info* page = ext != nullptr ? ext : r->cands;
    volatile uint32_t units = 0;
    for (int i = 0; i < r->count; ++i)
        units = units + ft_wcslen(page[i].word) + ft_wcslen(page[i].reading);
    if (r->sentence.clause_count > 0)
        units = units + ft_wcslen(r->sentence.whole.word);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> block(size + 1);
    std::memcpy(block.data() + 1, data, size);
    kb_load_info info{};
    info.language = 53;
    info.ldb.data = block.data() + 1;
    info.ldb.size = static_cast<uint32_t>(size);
    kb_handle h = nullptr;
    if (iKB_load(&h, &info) != KB_OK)
        return;
    for (const char16_t* r : kReadings) {
        query(h, r, false, 10, nullptr);
        query(h, r, true, 10, nullptr);
    }
    // One sentence length per input, so that the target keeps its pace: the
    // inputs' sizes spread the lengths over 2 to 20.
    query(h, std::u16string(kSentence, 2 + size % 19), true, 10, nullptr);
    std::vector<kbj_cand_info> ext(200);
    query(h, u"か", false, 200, ext.data());
    // Next-word predictions after a committed word.
    kbj_query_info next = kana_query(u"");
    const char16_t word[] = u"缶";
    const char16_t reading[] = u"かん";
    std::memcpy(next.prev_word, word, sizeof(word));
    std::memcpy(next.prev_reading, reading, sizeof(reading));
    next.prev_lpos = POS_NOUN;
    next.prev_rpos = POS_NOUN;
    auto r = std::make_unique<kbj_result_info>();
    iKBJ_query(h, &next, r.get());
    iKB_unload(h);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    seeds.push_back({"small", ftj_container(small_japanese())});
    // Each slot alone beside the rule dictionary, and the rule alone.
    const FtjImage all = small_japanese();
    for (int i = 0; i <= 6; ++i) {
        FtjImage one;
        one.slots[i] = all.slots[i];
        one.rules[0] = all.rules[0];
        seeds.push_back({"slot" + std::to_string(i), ftj_container(one)});
    }
    FtjImage rule_only;
    rule_only.rules[0] = all.rules[0];
    seeds.push_back({"rule_only", ftj_container(rule_only)});
    seeds.push_back({"header_only", ftj_container(FtjImage{})});
    return seeds;
}
