// Chinese user-dictionary blocks, as a caller saves and lends them again.
// The input, cut to 32768 bytes, is the block lent beside a small main image
// with phrases and empty link tables: zero-padded to 8192 bytes when its size
// is a multiple of 4, else lent at its own size, which the load must refuse
// before it writes a byte of the block. When it attaches, the words and links
// are walked, words and chosen candidates are committed and deleted, queries
// run with and without input, the use rate is asked, the dictionary is
// expanded into a larger block and synced there, and it is walked again.
#include "fuzz/ftc_seed_image.h"
#include "fuzz/fuzz_support.h"
#include "ft/ftc/ftc_internal.h"
#include "ft/ftc/ftc_udb.h"
#include "ft/ftc/kbc_api.h"
#include "ft/kb_api.h"
#include "tests/support/files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMinBlock = 8192;
constexpr size_t kMaxBlock = 32768;

// The main image, 4-aligned, for the whole run.
const std::vector<uint32_t>& main_image()
{
    static const std::vector<uint32_t> image = [] {
        std::string bytes = ftc_seed::cut_down(read_file(std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin"),
                                               0x4E00, 0x4F00, true);
        std::vector<uint32_t> words((bytes.size() + 3) / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        return words;
    }();
    return image;
}

kb_handle attach(void* block, uint32_t size)
{
    const std::vector<uint32_t>& image = main_image();
    kb_load_info info;
    std::memset(&info, 0, sizeof(info));
    info.language = KB_LANG_CHINESE;
    info.ldb = kb_db_info{const_cast<uint32_t*>(image.data()), static_cast<uint32_t>(4 * image.size())};
    info.udb = kb_db_info{block, size};
    kb_handle h = nullptr;
    return iKB_load(&h, &info) == KB_OK ? h : nullptr;
}

int count_word(udb_word_info*)
{
    return 1;
}

int count_link(udb_link_info*)
{
    return 1;
}

void walk(kb_handle h)
{
    iKBC_udb_iterate(h, count_word);
    ftc_udb_link_phrases_iterate(ftc_internal_task(h), count_link);
}

// The query and commit records live for the whole run: a fresh one per call
// would cost the sanitizer more than the engine's work.
kbc_query_info* query_record()
{
    static kbc_query_info* q = new kbc_query_info;
    return q;
}

kbc_result_info* result_record()
{
    static kbc_result_info* r = new kbc_result_info;
    return r;
}

kbc_cands_info* cands_record()
{
    static kbc_cands_info* c = new kbc_cands_info;
    return c;
}

void query(kb_handle h, const char16_t* input, const char16_t* chosen)
{
    kbc_query_info* q = query_record();
    kbc_result_info* r = result_record();
    std::memset(q, 0, sizeof(*q));
    std::memset(r, 0, sizeof(*r));
    q->mode = 1;
    q->count = 31;
    for (size_t i = 0; input[i] != 0 && i < 31; ++i)
        q->input[i] = input[i];
    if (chosen != nullptr) {
        q->selects.count = 1;
        for (size_t i = 0; chosen[i] != 0 && i < 31; ++i)
            q->selects.cands[0].text[i] = chosen[i];
    }
    iKBC_query(h, q, r);
}

// Candidates chosen one after the other, each with its characters' first readings.
void commit_cands(kb_handle h, std::initializer_list<const char16_t*> texts)
{
    kbc_cands_info* chosen = cands_record();
    std::memset(chosen, 0, sizeof(*chosen));
    ftc_task* t = ftc_internal_task(h);
    for (const char16_t* text : texts) {
        kbc_cand_info& c = chosen->cands[chosen->count++];
        for (size_t i = 0; text[i] != 0; ++i) {
            c.text[i] = text[i];
            c.word_indexes[i] = static_cast<uint16_t>(ftc_word_get_index(t, text[i]));
        }
    }
    iKBC_udb_commit(h, 1, chosen);
}

void drive(kb_handle h)
{
    walk(h);
    for (const char16_t* word : {u"上下", u"一下", u"不为人", u"中人"})
        iKB_udb_commit(h, reinterpret_cast<const uint16_t*>(word));
    iKB_udb_commit_ex(h, reinterpret_cast<const uint16_t*>(u"上下"), 0x40u | 9u << 24);
    commit_cands(h, {u"中", u"为", u"人"});
    commit_cands(h, {u"一下", u"上"});
    query(h, u"shangxia", nullptr);
    query(h, u"\uE039\uE034", nullptr);
    query(h, u"", u"一");
    query(h, u"", u"上");
    iKB_udb_delete(h, reinterpret_cast<const uint16_t*>(u"一下"));
    iKB_udb_delete(h, reinterpret_cast<const uint16_t*>(u"丁七"));
    iKB_udb_use_rate(h);
    walk(h);
}

void run(const uint8_t* data, size_t size)
{
    size_t bytes = std::min(size, kMaxBlock);
    size_t block_size = bytes % 4 == 0 ? std::max(bytes, kMinBlock) : bytes;
    // Exactly the block's size, so that any access past it shows.
    std::unique_ptr<uint8_t[]> block(new uint8_t[block_size]());
    std::memcpy(block.get(), data, bytes);
    kb_handle h = attach(block.get(), static_cast<uint32_t>(block_size));
    if (block_size % 4 != 0 && (h != nullptr || std::memcmp(block.get(), data, bytes) != 0))
        std::abort();
    if (h == nullptr)
        return;
    drive(h);
    size_t larger_size = block_size + 4096;
    std::unique_ptr<uint8_t[]> larger(new uint8_t[larger_size]());
    kb_db_info info{larger.get(), static_cast<uint32_t>(larger_size)};
    if (iKB_udb_expand(h, &info) == KB_OK) {
        walk(h);
        iKB_udb_sync(h, &info);
        drive(h);
    }
    iKB_unload(h);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    run(data, size);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    // Blocks the engine laid out and filled, as a caller would save them.
    for (size_t size : {kMinBlock, kMaxBlock}) {
        std::vector<uint32_t> block(size / 4, 0);
        kb_handle h = attach(block.data(), static_cast<uint32_t>(size));
        if (h == nullptr)
            continue;
        std::string fresh(reinterpret_cast<const char*>(block.data()), size);
        drive(h);
        iKB_unload(h);
        std::string name = std::to_string(size);
        seeds.push_back({"udb_fresh_" + name + ".bin", fresh});
        seeds.push_back({"udb_used_" + name + ".bin", std::string(reinterpret_cast<const char*>(block.data()), size)});
    }
    // A saved block cut to a size that is no multiple of 4, which its load refuses.
    if (!seeds.empty())
        seeds.push_back({"udb_used_cut.bin", seeds.back().bytes.substr(0, kMinBlock + 2)});
    return seeds;
}
