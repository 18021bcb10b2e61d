// Chinese dictionary images. A leading byte picks the language (135, 137 or
// 138); the rest, cut to a multiple of 4 bytes and copied into a block of its
// own size, is the image. When it loads, every supported mode is queried with
// letters, keys, a question mark and an apostrophe, a magic page is asked,
// codes are asked of a few characters, fuzzy syllables are set up and a query
// runs with them, and the instance is unloaded.
#include "fuzz/fuzz_support.h"
#include "ft/ftc/kbc_api.h"
#include "ft/kb_api.h"
#include "tests/support/files.h"
#include "tools/dict/ftd_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kLanguages[] = {135, 137, 138};
constexpr int kModes[] = {1, 2, 3, 4, 9, 10, 11};

const char16_t* const kInputs[] = {
    u"zhong", u"\uE039\uE034\uE036\uE036\uE034", u"xi'an", u"?", u"a\u02CA", u"\uE032h", u"'",
};

void query_all(kb_handle h, int mode, std::vector<kbc_cand_info>& ext)
{
    auto q = std::make_unique<kbc_query_info>();
    auto r = std::make_unique<kbc_result_info>();
    for (const char16_t* input : kInputs) {
        std::memset(q.get(), 0, sizeof(*q));
        q->mode = mode;
        for (size_t i = 0; input[i] != 0 && i < 31; ++i)
            q->input[i] = input[i];
        q->count = 31;
        std::memset(r.get(), 0, sizeof(*r));
        iKBC_query(h, q.get(), r.get());
        if (r->more) {
            q->start = r->count;
            iKBC_query(h, q.get(), r.get());
        }
    }
    // A magic page, and an association after a chosen character.
    std::memset(q.get(), 0, sizeof(*q));
    q->mode = mode;
    q->input[0] = 'a';
    q->count = 400;
    std::memset(r.get(), 0, sizeof(*r));
    r->magic = KBC_EXT_CANDS_MAGIC;
    r->ext_cands = ext.data();
    iKBC_query(h, q.get(), r.get());
    q->input[0] = 0;
    q->count = 31;
    q->selects.count = 1;
    q->selects.cands[0].text[0] = 0x4E2D;
    r->magic = 0;
    iKBC_query(h, q.get(), r.get());
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    int32_t language = kLanguages[data[0] % 3];
    size_t bytes = (size - 1) / 4 * 4;
    // new[] blocks are 16-aligned; exactly the image's size, so that any read past it shows.
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes > 0 ? bytes : 1]);
    if (bytes > 0)
        std::memcpy(block.get(), data + 1, bytes);
    kb_load_info info;
    std::memset(&info, 0, sizeof(info));
    info.language = language;
    info.ldb = kb_db_info{block.get(), static_cast<uint32_t>(bytes)};
    kb_handle h = nullptr;
    if (iKB_load(&h, &info) != KB_OK)
        return;
    std::vector<kbc_cand_info> ext(KBC_MAX_RESULTS);
    for (int mode : kModes)
        query_all(h, mode, ext);
    uint16_t codes[4][32];
    for (uint16_t c : {0x4E2D, 0x884C, 0x0061, 0x002D}) {
        int n = 4;
        iKBC_get_encodes(h, 1, c, codes, &n);
    }
    kbc_fuzzy_pair pairs[3] = {};
    const char* spellings[3][2] = {{"z", "zh"}, {"an", "ang"}, {"n", "l"}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 2; ++k)
            for (int c = 0; spellings[i][k][c]; ++c)
                (k == 0 ? pairs[i].first : pairs[i].second)[c] = static_cast<unsigned char>(spellings[i][k][c]);
    if (iKBC_set_syllable_ft(h, pairs, 3) == KB_OK)
        query_all(h, 1, ext);
    iKB_unload(h);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    std::string image = read_file(std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin");
    seeds.push_back({"chinese_ldb.bin", std::string(1, '\0') + image});

    // The same tables cut down: the first characters of each table, with the
    // counts that still fit, keep the seed small enough for many runs a second.
    FtdImage small = ftd_read(image);
    small.description = "fuzz seed";
    std::string full_members;
    for (const FtdTable& t : small.tables)
        if (t.type == 0x1015)
            full_members = t.data;
    // 600 characters; their index, readings, classes and letter groups follow.
    constexpr uint32_t kWords = 600;
    for (FtdTable& t : small.tables) {
        if (t.type == 0x1004 || t.type == 0x1006)
            t.data.resize(2 * kWords), t.count = kWords;
        else if (t.type == 0x1001)
            t.data.resize(kWords), t.count = kWords;
    }
    for (FtdTable& t : small.tables) {
        if (t.type == 0x1015) {
            std::string kept;
            for (size_t k = 0; k + 1 < t.data.size(); k += 2) {
                uint16_t w = static_cast<uint16_t>(static_cast<uint8_t>(t.data[k]) | static_cast<uint8_t>(t.data[k + 1]) << 8);
                if (w < kWords)
                    kept += t.data.substr(k, 2);
            }
            t.data = kept;
            t.count = kWords;
        }
    }
    // Recount the letter starts over the kept members: each group loses the
    // members past the cut.
    const FtdTable* members = nullptr;
    FtdTable* starts = nullptr;
    for (FtdTable& t : small.tables) {
        if (t.type == 0x1015)
            members = &t;
        if (t.type == 0x1016)
            starts = &t;
    }
    if (members != nullptr && starts != nullptr) {
        std::string recount;
        for (size_t s = 0; s + 1 < starts->data.size(); s += 2) {
            uint32_t end = static_cast<uint8_t>(starts->data[s]) | static_cast<uint8_t>(starts->data[s + 1]) << 8;
            uint32_t kept = 0;
            for (uint32_t k = 0; k < end && 2 * k + 1 < full_members.size(); ++k) {
                uint16_t w = static_cast<uint16_t>(static_cast<uint8_t>(full_members[2 * k]) |
                                                   static_cast<uint8_t>(full_members[2 * k + 1]) << 8);
                kept += w < kWords;
            }
            recount += static_cast<char>(kept & 0xFF);
            recount += static_cast<char>(kept >> 8);
        }
        starts->data = recount;
    }
    // The reverse index over the kept characters only.
    for (FtdTable& t : small.tables) {
        if (t.type != 0x1005)
            continue;
        const FtdTable* chars = nullptr;
        for (const FtdTable& c : small.tables)
            if (c.type == 0x1004)
                chars = &c;
        uint16_t highest = 0x2D;
        for (size_t k = 0; k + 1 < chars->data.size(); k += 2)
            highest = std::max<uint16_t>(highest, static_cast<uint16_t>(static_cast<uint8_t>(chars->data[k]) |
                                                                         static_cast<uint8_t>(chars->data[k + 1]) << 8));
        std::vector<uint16_t> first(highest - 0x2D + 1, 0);
        for (size_t w = kWords; w-- > 0;) {
            uint16_t code = static_cast<uint16_t>(static_cast<uint8_t>(chars->data[2 * w]) |
                                                  static_cast<uint8_t>(chars->data[2 * w + 1]) << 8);
            first[code - 0x2D] = static_cast<uint16_t>(w + 1);
        }
        t.count = highest - 0x2D;
        t.data.clear();
        for (uint16_t v : first) {
            t.data += static_cast<char>(v & 0xFF);
            t.data += static_cast<char>(v >> 8);
        }
    }
    std::string cut = ftd_write(small);
    seeds.push_back({"chinese_small.bin", std::string(1, '\0') + cut});
    seeds.push_back({"chinese_small_137.bin", std::string(1, '\1') + cut});
    return seeds;
}
