// Chinese dictionary images. A leading byte picks the language (135, 137 or
// 138); the rest, cut to a multiple of 4 bytes and copied into a block of its
// own size, is the image. When it loads, every supported mode is queried with
// letters, keys, a question mark and an apostrophe, a magic page is asked,
// codes are asked of a few characters, fuzzy syllables are set up and a query
// runs with them, and the instance is unloaded. The seeds carry phrase
// tables, one also empty link tables, one the stroke (with radicals) and wubi
// tables, and one of language 137 the cangjie, stroke and mode-3 pinyin tables.
#include "fuzz/ftc_seed_image.h"
#include "fuzz/fuzz_support.h"
#include "ft/ftc/kbc_api.h"
#include "ft/kb_api.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tools/dict/ftd_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kLanguages[] = {135, 137, 138};
constexpr int kModes[] = {1, 2, 3, 4, 9, 10, 11};

const char16_t* const kInputs[] = {
    u"zhong", u"\uE039\uE034\uE036\uE036\uE034", u"xi'an", u"?", u"a\u02CA", u"\uE032h", u"'",
    // Phrases: whole syllables, initials, keys, and inputs longer than any word.
    u"yige", u"yg", u"\uE039\uE034\uE034\uE033", u"shangxiaqianhou", u"zhongguorenmin",
    u"\uE039\uE034\uE036\uE036\uE034\uE034\uE038\uE036\uE037\uE033\uE036\uE036\uE034\uE036\uE036\uE034",
    u"yiyiyiyiyiyiyiyiyiyiyiyiyiyiyi",
    // Shape input: strokes with a wildcard and a separator, wubi and cangjie letters and keys.
    u"\u4E00\u4E28?\u4E3F'\u4E36\u4E5B", u"\u4E00\u4E00\u4E00\u4E00\u4E00\u4E00\u4E00\u4E00\u4E00\u4E00\u4E00",
    u"trnt", u"q", u"khlg", u"\uE038\uE037", u"????", u"wirm", u"wm", u"lwoon", u"\u6C35\u4E00\u4E28",
    u"\u4E36\u4E36\u4E00\u5FC4", u"\uE039\uE036\u02CB",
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

void run(const uint8_t* data, size_t size)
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
    for (int mode : {1, 2, 4, 9})
        for (uint16_t c : {0x4E2D, 0x884C, 0x0061, 0x002D}) {
            int n = 4;
            iKBC_get_encodes(h, mode, c, codes, &n);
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

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    run(data, size);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::string image = read_file(std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin");
    std::vector<FuzzSeed> seeds;
    // The characters of two small blocks of codes with their phrases, as
    // languages 135 and 137 (the second refused for its modes, as a damaged
    // language byte would be).
    std::string small = ftc_seed::cut_down(image, 0x4E00, 0x4F00);
    seeds.push_back({"chinese_4e00.bin", std::string(1, '\0') + small});
    seeds.push_back({"chinese_4e00_137.bin", std::string(1, '\1') + small});
    seeds.push_back({"chinese_8fd0.bin", std::string(1, '\0') + ftc_seed::cut_down(image, 0x8FD0, 0x9000)});
    seeds.push_back({"chinese_4e00_links.bin", std::string(1, '\0') + ftc_seed::cut_down(image, 0x4E00, 0x4F00, true)});
    // The images with the shape tables and the cangjie codes (LGPL-3 data,
    // never shipped) are made here for their seeds.
    char folder[] = "/tmp/kq-ftc-seed-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
        const std::string tool = std::string(KQ_BUILD_DIR) + "/tools/make-chinese-ldb";
        std::string shape = std::string(folder) + "/shape.bin";
        ToolResult made = run_tool({tool, "--with-lgpl-shape-tables", shape});
        if (made.status == 0)
            seeds.push_back({"chinese_4e00_shape.bin",
                             std::string(1, '\0') + ftc_seed::cut_down(read_file(shape), 0x4E00, 0x4F00)});
        std::string codes = std::string(folder) + "/cangjie.txt", cangjie = std::string(folder) + "/cangjie.bin";
        made = run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tools/dict/cangjie_codes.py", codes});
        if (made.status == 0)
            made = run_tool({tool, "--with-lgpl-shape-tables", "--cangjie", codes, cangjie});
        if (made.status == 0)
            seeds.push_back({"chinese_4e00_cangjie_137.bin",
                             std::string(1, '\1') + ftc_seed::cut_down(read_file(cangjie), 0x4E00, 0x4F00)});
        std::filesystem::remove_all(folder);
    }
    return seeds;
}
