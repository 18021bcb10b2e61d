// KJ dictionary images searched through the kjx_ operations. The leading
// bytes choose what the image is (a word dictionary in slot 0, or the rule
// dictionary beside a small word list), the slot's frequency window, whether
// the slot has a search cache (and approximate patterns), a selected word,
// the operation, the mode and the reading; the rest is the image, placed at
// an odd address in a block of exactly its size. The reading is typed one
// character at a time (the cached path reuses the shorter readings' states),
// up to 500 words are read with their strokes and candidates, and the rule
// dictionary's queries run over the same image.
#include "fuzz/fuzz_support.h"
#include "ft/ftj/kjx.h"
#include "tools/dict/kj_writer.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

enum Header : size_t {
    KIND,       // bit 0: the image is the rule dictionary
    WINDOW,     // kWindows index
    CACHE,      // bit 0 a search cache, bit 1 approximate patterns
    SELECTED,   // 0 nothing selected, else the selected word's rear part of speech
    OPERATION,  // modulo 3
    MODE,       // modulo 2
    READING,    // units (modulo 9), then one byte per unit
    HEADER_BYTES,
};

struct Window {
    int16_t base, high;
};
// The windows the player uses, ones that scale values alike, and refused ones.
const Window kWindows[] = {{100, 400}, {0, 0}, {245, 245}, {0, 10}, {400, 500}, {0, 1000}, {0, 1001}, {500, 400}};

// Reading units: kana, the long vowel mark, ヴ, a surrogate pair's halves, 0.
char16_t unit_of(uint8_t b)
{
    if (b < 0x56)
        return static_cast<char16_t>(0x3041 + b);
    switch (b) {
    case 0xF0: return u'\u30FC';
    case 0xF1: return u'\u30F4';
    case 0xF2: return static_cast<char16_t>(0xD840);
    case 0xF3: return static_cast<char16_t>(0xDC0B);
    case 0xF4: return u'\u0000';
    default: return static_cast<char16_t>(0x3041 + b % 0x56);
    }
}

kj_char big_endian(char16_t c)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
    kj_char u;
    std::memcpy(&u, bytes, 2);
    return u;
}

// An image at an odd address, in a block of exactly its size.
struct OddBlock {
    explicit OddBlock(const uint8_t* data, size_t size) : bytes(new uint8_t[size + 1]), size(size)
    {
        if (size > 0)
            std::memcpy(bytes.get() + 1, data, size);
    }
    const uint8_t* data() const { return bytes.get() + 1; }
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

const std::string& small_words()
{
    static const std::string image = kj_write_basic(
        {{u"か", u"下", 1, 2, 40}, {u"かん", u"感", 2, 3, 55}, {u"き", u"", 3, 1, 25, true}});
    return image;
}

const std::string& small_rule()
{
    static const std::string image = kj_write_rule(KjRule{8, 8, {{1, 2}, {3, 3}, {8, 1}}, {{5, 3}, {11, 4}}});
    return image;
}

uint32_t type_word(const uint8_t* image, size_t size)
{
    if (size < 12)
        return 0xFFFFFFFF;
    return uint32_t{image[8]} << 24 | uint32_t{image[9]} << 16 | uint32_t{image[10]} << 8 | image[11];
}

// Reads every byte of a rule row the engine handed out.
void touch_row(const uint8_t* row, uint16_t bits)
{
    volatile uint8_t sum = 0;
    if (row != nullptr)
        for (uint16_t i = 0; i < (bits + 7) / 8; ++i)
            sum = static_cast<uint8_t>(sum + row[i]);
}

void rule_queries(const uint8_t* rule, uint32_t size, uint8_t p)
{
    uint16_t fore = 0, rear = 0;
    kjd_r_get_count(rule, size, &fore, &rear);
    for (uint16_t index : {0, 3, 5, 11, 16, 17, 260})
        kjd_r_get_hinsi(rule, size, index);
    for (uint16_t q : {uint16_t{p}, uint16_t{1}, fore, rear, uint16_t(rear + 1)}) {
        const uint8_t* row = nullptr;
        kjd_r_get_connect(rule, size, q, 0, &row);
        touch_row(row, fore);
        row = nullptr;
        kjd_r_get_connect(rule, size, q, 1, &row);
        touch_row(row, rear);
    }
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size < HEADER_BYTES)
        return;
    const size_t units = data[READING] % 9;
    if (size < HEADER_BYTES + units)
        return;
    const uint8_t* header = data;
    OddBlock image(data + HEADER_BYTES + units, size - HEADER_BYTES - units);
    const bool is_rule = header[KIND] & 1;
    OddBlock words(reinterpret_cast<const uint8_t*>(small_words().data()), small_words().size());
    OddBlock fixed_rule(reinterpret_cast<const uint8_t*>(small_rule().data()), small_rule().size());
    const OddBlock& dictionary = is_rule ? words : image;
    const OddBlock& rule = is_rule ? image : fixed_rule;

    auto set = std::make_unique<conv_dic_set>();
    auto cache = std::make_unique<kj_search_cache>();
    auto approx = std::make_unique<kj_approx_set>();
    auto state = std::make_unique<kj_engine_state>();
    auto cursor = std::make_unique<kj_search_cursor>();
    std::memset(set.get(), 0, sizeof *set);
    std::memset(cache.get(), 0, sizeof *cache);
    std::memset(approx.get(), 0, sizeof *approx);
    const Window w = kWindows[header[WINDOW] % (sizeof kWindows / sizeof kWindows[0])];
    conv_dic_entry& slot = set->entries[0];
    slot.handle = dictionary.data();
    slot.size = static_cast<uint32_t>(dictionary.size);
    slot.type = static_cast<uint8_t>(type_word(dictionary.data(), dictionary.size));
    slot.base_freq = w.base;
    slot.high_freq = w.high;
    slot.cache = header[CACHE] & 1 ? cache.get() : nullptr;
    set->rule = rule.data();
    set->rule_size = static_cast<uint32_t>(rule.size);
    // Patterns: か may stand for が, ん for ー.
    static const kj_char ka[] = {big_endian(u'か'), 0}, ga[] = {big_endian(u'が'), 0};
    static const kj_char n[] = {big_endian(u'ん'), 0}, bar[] = {big_endian(u'ー'), 0};
    if (header[CACHE] & 2) {
        approx->count = 2;
        approx->from[0] = ka;
        approx->to[0] = ga;
        approx->from[1] = n;
        approx->to[1] = bar;
    }

    kj_char reading[KJ_BUFFER_UNITS] = {};
    for (size_t i = 0; i < units; ++i)
        reading[i] = big_endian(unit_of(data[HEADER_BYTES + i]));
    kj_char notation[KJ_BUFFER_UNITS] = {big_endian(u'感'), 0};

    kjx_init(state.get());
    state->dic_set_copy = *set;
    if (header[SELECTED] != 0) {
        kj_result selected{};
        selected.word.rear_info = static_cast<uint16_t>(header[SELECTED] << 7);
        kjx_select(state.get(), &selected);
    }
    kj_char typed[KJ_BUFFER_UNITS] = {};
    kj_result result{};
    kj_char buffer[KJ_BUFFER_UNITS];
    int read = 0;
    // One search per typed unit (at least one, for the empty reading).
    for (size_t typed_units = units == 0 ? 0 : 1; typed_units <= units && read < 500; ++typed_units) {
        std::memcpy(typed, reading, typed_units * sizeof(kj_char));
        typed[typed_units] = 0;
        std::memset(cursor.get(), 0, sizeof *cursor);
        cursor->operation = header[OPERATION] % 3;
        cursor->mode = header[MODE] % 2;
        cursor->dic_set = set.get();
        cursor->reading = typed;
        cursor->notation = cursor->operation == KJ_OP_NEXT_WORD ? notation : nullptr;
        cursor->approx = approx.get();
        state->dic_set_copy = *set;
        if (kjx_search_word(state.get(), cursor.get()) <= 0)
            continue;
        // The shorter readings take a page; the full one up to the rest.
        const int page = typed_units == units ? 500 : 20;
        for (int i = 0; i < page && read < 500; ++i, ++read) {
            if (kjx_get_word(state.get(), cursor.get(), &result) <= 0)
                break;
            kjx_get_stroke(state.get(), &result, buffer, sizeof buffer);
            kjx_get_candidate(state.get(), &result, buffer, sizeof buffer);
            kjx_get_candidate(state.get(), &result, buffer, 6);
        }
    }
    if (read > 0) {
        // The last word selected steers a search of the words that follow it.
        state->dic_set_copy = *set;
        kjx_select(state.get(), &result);
        std::memset(cursor.get(), 0, sizeof *cursor);
        cursor->operation = KJ_OP_NEXT_WORD;
        cursor->dic_set = set.get();
        cursor->reading = reading;
        cursor->notation = notation;
        cursor->approx = approx.get();
        if (kjx_search_word(state.get(), cursor.get()) > 0)
            for (int i = 0; i < 50 && kjx_get_word(state.get(), cursor.get(), &result) > 0; ++i)
                kjx_get_candidate(state.get(), &result, buffer, sizeof buffer);
    }
    rule_queries(rule.data(), static_cast<uint32_t>(rule.size), header[SELECTED]);
}

namespace {

std::string seed(uint8_t kind, uint8_t window, uint8_t cache, uint8_t selected, uint8_t operation, uint8_t mode,
                 const std::u16string& reading, const std::string& image)
{
    std::string s{static_cast<char>(kind),      static_cast<char>(window), static_cast<char>(cache),
                  static_cast<char>(selected),  static_cast<char>(operation), static_cast<char>(mode),
                  static_cast<char>(reading.size())};
    for (char16_t c : reading) {
        uint8_t b = 0;
        for (int v = 0; v < 256; ++v)
            if (unit_of(static_cast<uint8_t>(v)) == c) {
                b = static_cast<uint8_t>(v);
                break;
            }
        s.push_back(static_cast<char>(b));
    }
    return s + image;
}

std::vector<KjWord> listing()
{
    return {{u"か", u"下", 1, 300, 40},         {u"か", u"可", 2, 2, 50},          {u"かん", u"感", 2, 2, 55},
            {u"かんじ", u"漢字", 3, 3, 45},     {u"かんじ", u"", 4, 4, 60, true},   {u"がっこう", u"学校", 7, 3, 9},
            {u"き", u"キ", 5, 1, 25},           {u"きかい", u"機械", 8, 2, 50},     {u"ご", u"碁", 3, 3, 5},
            {u"は", u"は", 2, 3, 0, false, true}, {u"\u3094", u"ヴ", 1, 1, 63},    {u"らーめん", u"ラーメン", 6, 6, 33}};
}

}  // namespace

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    const std::vector<KjWord> words = listing();
    KjBasicOptions raw;
    raw.reading_table = false;
    raw.multi_code = false;
    raw.root_split = 0;
    KjBasicOptions low;
    low.type = 2;
    low.low_flags = 2;
    low.after_stems = std::string(16, '\0');
    KjBasicOptions exact_only;
    exact_only.readings_in_stems = false;
    KjQueueOptions wrapped;
    wrapped.entry_size = 9;
    wrapped.oldest = 7;
    KjQueueOptions flat;
    flat.type = 0x80030000;
    KjNextOptions raw_next;
    raw_next.reading_table = false;
    const std::string basic = kj_write_basic(words);
    seeds.push_back({"basic_exact", seed(0, 0, 0, 0, 0, 0, u"かんじ", basic)});
    seeds.push_back({"basic_forward_cached", seed(0, 0, 1, 0, 1, 0, u"かん", basic)});
    seeds.push_back({"basic_forward_patterns", seed(0, 2, 3, 0, 1, 0, u"か", basic)});
    seeds.push_back({"basic_reading_order", seed(0, 1, 0, 0, 1, 1, u"か", basic)});
    seeds.push_back({"basic_raw", seed(0, 0, 1, 0, 1, 0, u"き", kj_write_basic(words, raw))});
    seeds.push_back({"basic_low_flags", seed(0, 4, 0, 0, 1, 0, u"か", kj_write_basic(words, low))});
    seeds.push_back({"basic_exact_only", seed(0, 0, 0, 0, 0, 0, u"は", kj_write_basic(words, exact_only))});
    const std::string queue = kj_write_queue(words, wrapped);
    seeds.push_back({"queue_forward", seed(0, 0, 1, 0, 1, 0, u"か", queue)});
    seeds.push_back({"queue_exact", seed(0, 3, 0, 0, 0, 0, u"かんじ", queue)});
    seeds.push_back({"queue_followers", seed(0, 0, 0, 0, 2, 0, u"かん", queue)});
    seeds.push_back({"queue_flat", seed(0, 0, 1, 0, 1, 1, u"か", kj_write_queue(words, flat))});
    seeds.push_back({"next", seed(0, 0, 0, 3, 2, 0, u"", kj_write_next(words))});
    seeds.push_back({"next_raw", seed(0, 0, 0, 8, 2, 0, u"", kj_write_next(words, raw_next))});
    KjRule rule{300, 200, {{1, 1}, {1, 300}, {200, 8}, {37, 101}}, {{0, 1}, {5, 32}, {11, 37}, {16, 3}}};
    seeds.push_back({"rule", seed(1, 0, 0, 5, 2, 0, u"か", kj_write_rule(rule))});

    // A cut of the real-data listing the build makes from NAIST-jdic (when
    // the package is there): its first 3,000 words as a prediction list.
    std::ifstream naist(std::string(KQ_BUILD_DIR) + "/dict/naist-words.txt", std::ios::binary);
    if (naist) {
        std::ostringstream cut;
        std::string line;
        for (int i = 0; i < 3000 && std::getline(naist, line); ++i)
            cut << line << "\n";
        std::istringstream in(cut.str());
        KjBasicOptions prediction;
        prediction.type = 4;
        const std::string real = kj_write_basic(kj_read_listing(in), prediction);
        seeds.push_back({"naist_forward_cached", seed(0, 0, 1, 0, 1, 0, u"しめ", real)});
        seeds.push_back({"naist_exact", seed(0, 0, 0, 0, 0, 0, u"かぶしき", real)});
    }
    return seeds;
}
