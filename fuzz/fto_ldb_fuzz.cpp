// Alphabetic main dictionaries. The input, cut to a multiple of 4 bytes and
// copied into a block of its own size, is the image, loaded under the
// language its header names. When it loads, letters, telephone keys and
// punctuation are queried in every case mode, with auto-correction and with
// segment skipping, a gesture runs over the image's own keys, a candidate is
// converted, the keymap is got, set and reset, and the instance is unloaded.
#include "fuzz/fuzz_support.h"
#include "ft/fto/kbo_api.h"
#include "ft/kb_api.h"
#include "tools/dict/alpha_ldb.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

const char16_t* const kInputs[] = {
    u"th", u"dont", u"ocl", u"\uE038\uE034\uE033", u"\uE032\uE031\uE036", u"a'b", u"abcdefghijklmnopqrstuvwxyzabcde",
};
constexpr uint32_t kModes[] = {KBO_MODE_AS_STORED, KBO_MODE_LOWER, KBO_MODE_UPPER, KBO_MODE_CAPITAL,
                               KBO_MODE_DECODED};

void query(kb_handle h, kbo_query_info& q, std::vector<kbo_cand_info>& ext)
{
    auto r = std::make_unique<kbo_result_info>();
    std::memset(r.get(), 0, sizeof(*r));
    q.count = KBO_PAGE_CANDS;
    if (iKBO_query(h, &q, r.get()) == KB_OK && r->count > 0)
        iKBO_conv(h, KBO_MODE_CAPITAL, &r->cands[0]);
    // The ranked list through ext_cands, and its second page.
    std::memset(r.get(), 0, sizeof(*r));
    r->magic = KBO_RESULT_MAGIC;
    r->ext_cands = ext.data();
    q.count = KBO_LIST_CANDS;
    iKBO_query(h, &q, r.get());
    q.start = 10;
    q.count = KBO_PAGE_CANDS;
    r->magic = 0;
    iKBO_query(h, &q, r.get());
    q.start = 0;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    size_t bytes = size / 4 * 4;
    if (bytes < 12)
        return;
    // new[] blocks are 16-aligned; exactly the image's size, so that any read past it shows.
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes]);
    std::memcpy(block.get(), data, bytes);
    kb_load_info info;
    std::memset(&info, 0, sizeof(info));
    std::memcpy(&info.language, block.get() + 8, sizeof(info.language));
    info.ldb = kb_db_info{block.get(), static_cast<uint32_t>(bytes)};
    kb_handle h = nullptr;
    if (iKB_load(&h, &info) != KB_OK)
        return;
    std::vector<kbo_cand_info> ext(KBO_LIST_CANDS);
    auto q = std::make_unique<kbo_query_info>();
    const uint32_t configs[] = {0, KBO_CONFIG_UDB_WORDS | KBO_CONFIG_AUTO_CORRECT, KBO_CONFIG_SKIP_SEGMENTS};
    for (uint32_t config : configs) {
        iKB_set_config(h, config);
        for (uint32_t mode : kModes) {
            for (const char16_t* input : kInputs) {
                std::memset(q.get(), 0, sizeof(*q));
                q->mode = mode;
                for (size_t i = 0; input[i] != 0 && i + 1 < KBO_INPUT_UNITS; ++i)
                    q->input[i] = input[i];
                query(h, *q, ext);
            }
        }
    }
    // A gesture over the image's first keys, anchored at both ends.
    auto keymap = std::make_unique<kb_keymap>();
    if (iKB_get_keymap(h, 0, keymap.get()) == KB_OK && keymap->count > 0) {
        std::vector<kbo_slide_point> points;
        for (uint32_t i = 0; i < keymap->count && i < 12; ++i)
            points.push_back({keymap->keys[i].key, static_cast<uint8_t>(i % 3 == 0), static_cast<uint8_t>(10 + i)});
        points.back().anchor = 1;
        std::memset(q.get(), 0, sizeof(*q));
        q->mode = KBO_MODE_AS_STORED;
        q->slide_magic = KBO_SLIDE_MAGIC;
        q->slide_points = points.data();
        q->slide_count = static_cast<uint32_t>(points.size());
        query(h, *q, ext);
        // The keys set back with the first one's symbols all primary.
        keymap->keys[0].primary = 31;
        iKB_set_keymap(h, 0, keymap.get());
        query(h, *q, ext);
    }
    iKB_reset_keymap(h, 0);
    iKB_unload(h);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    const char16_t* groups[] = {u"abc", u"def", u"ghi", u"jkl", u"mno", u"pqrs", u"tuv", u"wxyz"};
    AlphaSource source;
    source.language = 1;
    source.description = "fuzz seed";
    source.punctuation = u"'-";
    source.keys.push_back({0xE031, u"'-"});
    for (int d = 2; d <= 9; ++d)
        source.keys.push_back({static_cast<uint16_t>(0xE030 + d), groups[d - 2]});
    for (const char16_t* w : {u"the", u"then", u"thee", u"They", u"don't", u"done", u"o'clock", u"ocean",
                              u"New-York", u"newt", u"ab", u"Abbey", u"tie", u"tHeir", u"abcdefghijklmnopqrstuvwxyzabcde"})
        source.words.push_back({w, -1});
    source.words.push_back({u"thy", 0});
    source.words.push_back({u"thud", 2047});
    std::vector<FuzzSeed> seeds;
    seeds.push_back({"alpha_keys_cases.bin", alpha_ldb_write(source)});
    // No case bits, no keymap: a 32-letter alphabet of 6-bit symbols.
    AlphaSource plain = source;
    plain.case_bits = false;
    plain.keys.clear();
    plain.language = 7;
    plain.alphabet = u"'-abcdefghijklmnopqrstuvwxyzäöüß";
    seeds.push_back({"alpha_plain_32.bin", alpha_ldb_write(plain)});
    // 26 letters, 5-bit symbols, one key per letter.
    AlphaSource letters = source;
    letters.punctuation.clear();
    letters.keys.clear();
    letters.words.clear();
    letters.language = 54;
    letters.alphabet = u"abcdefghijklmnopqrstuvwxyz";
    for (char16_t c = u'a'; c <= u'z'; ++c)
        letters.keys.push_back({static_cast<uint16_t>(0xE061 + (c - u'a')), std::u16string(1, c)});
    for (const char16_t* w : {u"book", u"bok", u"bo", u"ac", u"abcdefghijk", u"zebra", u"Zulu"})
        letters.words.push_back({w, -1});
    seeds.push_back({"alpha_letters_26.bin", alpha_ldb_write(letters)});
    return seeds;
}
