// Alphabetic user dictionaries. The input, zero-padded (or cut) to 4096
// bytes, is a saved user-dictionary block lent beside a small main
// dictionary. When the instance loads, words are committed under mixed flags,
// one is deleted, letters and keys are queried, the words are iterated, and
// the use rate, a sync into a second block and an expand into a larger one
// are asked before the unload.
#include "fuzz/fuzz_support.h"
#include "ft/fto/kbo_api.h"
#include "ft/kb_api.h"
#include "tools/dict/alpha_ldb.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kBlock = 4096;
constexpr int32_t kLanguage = 7;

std::string main_image()
{
    AlphaSource source;
    source.language = kLanguage;
    source.description = "fuzz fixture";
    source.alphabet = u"'abcdefghijklmnopqrstuvwxyz";
    source.punctuation = u"'";
    const char16_t* groups[] = {u"abc", u"def", u"ghi", u"jkl", u"mno", u"pqrs", u"tuv", u"wxyz"};
    for (int d = 2; d <= 9; ++d)
        source.keys.push_back({static_cast<uint16_t>(0xE030 + d), groups[d - 2]});
    for (const char16_t* w : {u"paris", u"Aaron", u"word", u"water", u"wave", u"zebu", u"don't"})
        source.words.push_back({w, -1});
    return alpha_ldb_write(source);
}

struct Word {
    const char16_t* text;
    uint32_t flags;
};
// Dictionary words and new ones, in several cases, with every kind of flag.
const Word kCommits[] = {
    {u"paris", 0xF},
    {u"Paris", 0xF},
    {u"kiwi", KBO_UDB_STORE_NEW_WORD | KBO_UDB_NEW_AT_LEVEL_4},
    {u"Aaron", KBO_UDB_RAISE_LDB_WORD | KBO_UDB_STORE_LDB_WORD},
    {u"lime", KBO_UDB_SET_LEVEL_NEW | (7u << KBO_UDB_LEVEL_SHIFT)},
    {u"water", KBO_UDB_SET_LEVEL_LDB | (9u << KBO_UDB_LEVEL_SHIFT)},
    {u"kiwi", KBO_UDB_RAISE_NEW_WORD | KBO_UDB_ANSWER_PRESENT},
    {u"zebra", KBO_UDB_STORE_NEW_WORD},
    {u"don't", 0xF},
};

int keep_going(const kbo_udb_word_info*)
{
    return 1;
}

void query(kb_handle h, const char16_t* input)
{
    auto q = std::make_unique<kbo_query_info>();
    auto r = std::make_unique<kbo_result_info>();
    std::vector<kbo_cand_info> ext(KBO_LIST_CANDS);
    std::memset(q.get(), 0, sizeof(*q));
    std::memset(r.get(), 0, sizeof(*r));
    q->mode = KBO_MODE_AS_STORED;
    for (size_t i = 0; input[i] != 0; ++i)
        q->input[i] = input[i];
    q->count = KBO_LIST_CANDS;
    r->magic = KBO_RESULT_MAGIC;
    r->ext_cands = ext.data();
    iKBO_query(h, q.get(), r.get());
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    static const std::string image = main_image();
    std::unique_ptr<uint8_t[]> ldb(new uint8_t[image.size()]);
    std::memcpy(ldb.get(), image.data(), image.size());
    std::unique_ptr<uint8_t[]> udb(new uint8_t[kBlock]());
    std::memcpy(udb.get(), data, size < kBlock ? size : kBlock);
    kb_load_info info;
    std::memset(&info, 0, sizeof(info));
    info.language = kLanguage;
    info.ldb = kb_db_info{ldb.get(), static_cast<uint32_t>(image.size())};
    info.udb = kb_db_info{udb.get(), static_cast<uint32_t>(kBlock)};
    kb_handle h = nullptr;
    if (iKB_load(&h, &info) != KB_OK)
        return;
    iKB_set_config(h, KBO_CONFIG_UDB_WORDS | KBO_CONFIG_AUTO_CORRECT);
    iKBO_udb_iterate(h, keep_going);
    query(h, u"pa");
    for (const Word& w : kCommits)
        iKB_udb_commit_ex(h, reinterpret_cast<const uint16_t*>(w.text), w.flags);
    iKB_udb_delete(h, reinterpret_cast<const uint16_t*>(u"kiwi"));
    query(h, u"wa");
    query(h, u"\uE039\uE032");
    iKBO_udb_iterate(h, keep_going);
    iKB_udb_use_rate(h);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[kBlock]());
    kb_db_info other{copy.get(), static_cast<uint32_t>(kBlock)};
    iKB_udb_sync(h, &other);
    std::unique_ptr<uint8_t[]> larger(new uint8_t[2 * kBlock]());
    std::memcpy(larger.get(), udb.get(), kBlock);
    kb_db_info grown{larger.get(), static_cast<uint32_t>(2 * kBlock)};
    if (iKB_udb_expand(h, &grown) == KB_OK) {
        iKB_udb_commit(h, reinterpret_cast<const uint16_t*>(u"mango"));
        iKBO_udb_iterate(h, keep_going);
    }
    iKB_unload(h);
}

// Blocks the engine wrote: a fresh one, and one after the commits above.
std::vector<FuzzSeed> kq_fuzz_seeds()
{
    const std::string image = main_image();
    std::vector<FuzzSeed> seeds;
    for (size_t commits : {size_t{0}, std::size(kCommits)}) {
        std::vector<uint8_t> ldb(image.begin(), image.end());
        std::vector<uint8_t> udb(kBlock, 0);
        kb_load_info info;
        std::memset(&info, 0, sizeof(info));
        info.language = kLanguage;
        info.ldb = kb_db_info{ldb.data(), static_cast<uint32_t>(ldb.size())};
        info.udb = kb_db_info{udb.data(), static_cast<uint32_t>(udb.size())};
        kb_handle h = nullptr;
        if (iKB_load(&h, &info) != KB_OK)
            continue;
        for (size_t i = 0; i < commits; ++i)
            iKB_udb_commit_ex(h, reinterpret_cast<const uint16_t*>(kCommits[i].text), kCommits[i].flags);
        iKB_unload(h);
        // Trailing zeros are what the target pads with anyway.
        size_t used = udb.size();
        while (used > 0 && udb[used - 1] == 0)
            --used;
        seeds.push_back({commits == 0 ? "udb_fresh.bin" : "udb_committed.bin",
                         std::string(udb.begin(), udb.begin() + static_cast<long>(used))});
    }
    return seeds;
}
