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

namespace {

uint16_t u16_at(const std::string& data, size_t unit)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(data[2 * unit]) | static_cast<uint8_t>(data[2 * unit + 1]) << 8);
}

void put_u16(std::string& data, uint16_t v)
{
    data += static_cast<char>(v & 0xFF);
    data += static_cast<char>(v >> 8);
}

// The shipped image with only the characters of codes lo..hi-1: their
// readings, classes, reverse index and letter groups made anew, so that the
// seed is small and every table still holds.
std::string cut_down(const std::string& bytes, uint16_t lo, uint16_t hi)
{
    FtdImage image = ftd_read(bytes);
    image.description = "fuzz seed";
    FtdTable *chars = nullptr, *readings = nullptr, *classes = nullptr, *index = nullptr, *starts = nullptr,
             *members = nullptr, *alphabet = nullptr;
    const FtdTable* syllables = nullptr;
    for (FtdTable& t : image.tables) {
        FtdTable** slot = t.type == 0x1004 ? &chars : t.type == 0x1006 ? &readings : t.type == 0x1001 ? &classes
                          : t.type == 0x1005 ? &index : t.type == 0x1016 ? &starts : t.type == 0x1015 ? &members
                          : (t.type == 1 && t.mode == 1) ? &alphabet : nullptr;
        if (slot != nullptr)
            *slot = &t;
        if (t.type == 0x1002 && t.mode == 1)
            syllables = &t;
    }
    std::vector<uint16_t> codes, reads;
    std::string kept_classes;
    for (uint32_t w = 0; w < chars->count; ++w) {
        uint16_t code = u16_at(chars->data, w);
        if (code < lo || code >= hi)
            continue;
        codes.push_back(code);
        reads.push_back(u16_at(readings->data, w));
        kept_classes += classes->data[w];
    }
    uint32_t n = static_cast<uint32_t>(codes.size());
    chars->data.clear();
    readings->data.clear();
    for (uint32_t w = 0; w < n; ++w) {
        put_u16(chars->data, codes[w]);
        put_u16(readings->data, reads[w]);
    }
    classes->data = kept_classes;
    chars->count = readings->count = classes->count = members->count = n;
    uint16_t highest = *std::max_element(codes.begin(), codes.end());
    std::vector<uint16_t> first(highest - lo + 1, 0);
    for (uint32_t w = n; w-- > 0;)
        first[codes[w] - lo] = static_cast<uint16_t>(w + 1);
    index->used = lo;
    index->count = highest - lo;
    index->data.clear();
    for (uint16_t v : first)
        put_u16(index->data, v);
    starts->data.clear();
    members->data.clear();
    uint16_t at = 0;
    for (uint32_t symbol = 0; symbol + 1 < alphabet->count; ++symbol) {
        put_u16(starts->data, at);
        for (uint32_t w = 0; w < n; ++w)
            if (u16_at(syllables->data, 10 * (reads[w] & 0x3FF)) == u16_at(alphabet->data, symbol)) {
                put_u16(members->data, static_cast<uint16_t>(w));
                ++at;
            }
    }
    put_u16(starts->data, at);
    return ftd_write(image);
}

}  // namespace

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::string image = read_file(std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin");
    std::vector<FuzzSeed> seeds;
    // The characters of two small blocks of codes, as languages 135 and 137
    // (the second refused for its modes, as a damaged language byte would be).
    std::string small = cut_down(image, 0x4E00, 0x4F00);
    seeds.push_back({"chinese_4e00.bin", std::string(1, '\0') + small});
    seeds.push_back({"chinese_4e00_137.bin", std::string(1, '\1') + small});
    seeds.push_back({"chinese_8fd0.bin", std::string(1, '\0') + cut_down(image, 0x8FD0, 0x9000)});
    return seeds;
}
