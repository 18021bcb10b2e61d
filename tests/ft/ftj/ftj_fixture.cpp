/*
 * Builds the small Japanese dictionary the tests share and wraps the engine interface for them.
 * small_japanese writes slots 0 to 6 and takes its grammar from small_rule; ftj_container packs
 * the result, and FtjEngine loads it and unloads it again. Queries start from kana_query, and
 * words and query differ in how they collect the answer, page by page or in one large page.
 */
#include "tests/ft/ftj/ftj_fixture.h"

#include "tests/ft/ftj/kj_fixtures.h"

#include <cstring>

// A connection names the earlier word's part first and the part that may follow second. The loops
// let nouns, particles and the default part stand before each of the three follow parts, which
// makes nine connections; a part left out of them, like the stem, gets only what is added by hand.
KjRule small_rule()
{
    KjRule rule;
    rule.fore_count = POS_COUNT;
    rule.rear_count = POS_COUNT;
    rule.specials = {{0, POS_FOLLOW_SINGLE}, {15, POS_FOLLOW_INNER}, {16, POS_FOLLOW_LAST},
                     {6, POS_DEFAULT},       {7, POS_DEFAULT},       {4, 7},
                     {5, 8}};
    for (uint16_t end : {POS_NOUN, POS_PARTICLE, POS_DEFAULT})
        for (uint16_t f : {POS_FOLLOW_INNER, POS_FOLLOW_SINGLE, POS_FOLLOW_LAST})
            rule.connects.push_back({end, f});
    // Nouns take particles, particles chain; a stem may stand inside a
    // sentence but neither alone nor at its end.
    rule.connects.push_back({POS_NOUN, POS_PARTICLE});
    rule.connects.push_back({POS_PARTICLE, POS_PARTICLE});
    rule.connects.push_back({POS_STEM, POS_FOLLOW_INNER});
    return rule;
}

FtjImage small_japanese()
{
    // kw takes the part a word shows to its left before the one it shows to its right; a noun has
    // the same on both sides.
    auto noun = [](const std::u16string& r, const std::u16string& n, uint8_t v) {
        return kw(r, n, POS_NOUN, POS_NOUN, v);
    };
    KjBasicOptions pred;
    pred.type = 4;
    FtjImage im;
    im.slots[0] = kj_write_basic({noun(u"かんじる", u"感じる", 63), noun(u"かんたん", u"簡単", 40),
                                  noun(u"かんじ", u"漢字", 20)},
                                 pred);
    im.slots[1] = kj_write_basic({noun(u"かんこく", u"韓国", 50)}, pred);
    im.slots[2] = kj_write_queue({noun(u"かんじ", u"幹事", 0)});
    // A counter: it follows a noun.
    im.slots[3] = kj_write_next({kw(u"かい", u"回", POS_PARTICLE, POS_NOUN, 30)});
    KjBasicOptions kanji;
    kanji.type = 2;
    im.slots[4] = kj_write_basic({noun(u"かん", u"漢", 63), noun(u"き", u"木", 63)}, kanji);
    // The tests of the access layer count on this slot: exactly three words read かん, and 私 at 63.
    im.slots[5] = kj_write_basic({noun(u"かんじ", u"漢字", 63), noun(u"かんじ", u"感じ", 31), noun(u"かん", u"缶", 50), noun(u"かんが", u"閑雅", 50),
                                  noun(u"かん", u"巻", 10), kw(u"かん", u"勘", POS_NOUN, POS_PARTICLE, 5),
                                  noun(u"わたし", u"私", 63), noun(u"がっこう", u"学校", 60),
                                  noun(u"き", u"気", 40), kw(u"たべ", u"食べ", POS_STEM, POS_STEM, 40)});
    KjBasicOptions anc;
    anc.type = 1;
    im.slots[6] = kj_write_basic({kw(u"が", u"", POS_PARTICLE, POS_PARTICLE, 63),
                                  kw(u"は", u"", POS_PARTICLE, POS_PARTICLE, 63),
                                  kw(u"に", u"", POS_PARTICLE, POS_PARTICLE, 63),
                                  kw(u"の", u"", POS_PARTICLE, POS_PARTICLE, 63),
                                  kw(u"こう", u"", POS_PARTICLE, POS_PARTICLE, 63)},
                                 anc);
    im.rules[0] = kj_write_rule(small_rule());
    return im;
}

std::string ftj_container(const FtjImage& image)
{
    return kj_write_japanese_container(std::vector<std::string>(image.slots.begin(), image.slots.end()),
                                       std::vector<std::string>(image.rules.begin(), image.rules.end()));
}

// The load result is kept, not asserted, so a test can also look at a load that fails; handle_
// starts null for the destructor's check.
FtjEngine::FtjEngine(const std::string& container) : block_(container)
{
    kb_load_info info{};
    info.language = 53;
    info.ldb = block_.info();
    load_result_ = iKB_load(&handle_, &info);
}

FtjEngine::~FtjEngine()
{
    if (handle_ != nullptr)
        iKB_unload(handle_);
}

// Each page starts where the last one ended, for example at 0, 10 and 20 for 23 words. A failing
// query ends the loop and keeps the words gathered so far, so an empty list may also mean failure.
std::vector<std::u16string> FtjEngine::words(const std::u16string& input, bool convert)
{
    std::vector<std::u16string> out;
    iKB_set_config(handle_, convert ? 1 : 0);
    kbj_query_info q = kana_query(input);
    for (;;) {
        kbj_result_info r{};
        if (iKBJ_query(handle_, &q, &r) != KB_OK)
            break;
        for (int i = 0; i < r.count; ++i)
            out.push_back(text(r.cands[i].word));
        if (!r.more)
            break;
        q.start += static_cast<uint32_t>(r.count);
    }
    return out;
}

int FtjEngine::query(const std::u16string& input, bool convert, std::vector<kbj_cand_info>* cands,
                     kbj_sentence_info* sentence)
{
    iKB_set_config(handle_, convert ? 1 : 0);
    kbj_query_info q = kana_query(input, 0, 200);
    // The array must have its full size before its address goes into the result, and is cut to the
    // real count only after the query.
    cands->assign(200, kbj_cand_info{});
    auto r = std::make_unique<kbj_result_info>();
    r->magic = KBJ_RESULT_MAGIC;
    r->ext_cands = cands->data();
    int code = iKBJ_query(handle_, &q, r.get());
    cands->resize(code == KB_OK ? static_cast<size_t>(r->count) : 0);
    // The sentence is copied even when the query fails, so check the returned code before using
    // it.
    if (sentence != nullptr)
        *sentence = r->sentence;
    return code;
}

// Input beyond 32 units is dropped without notice; shorter input is followed by the zeros of q{}.
kbj_query_info kana_query(const std::u16string& input, uint32_t start, uint32_t count)
{
    kbj_query_info q{};
    q.mode = 14;
    for (size_t i = 0; i < input.size() && i < 32; ++i)
        q.input[i] = input[i];
    q.start = start;
    q.count = count;
    return q;
}

// s must not be null, so pass on a getter's result only after a successful fetch.
std::u16string text(const uint16_t* s)
{
    std::u16string out;
    for (; *s != 0; ++s)
        out.push_back(static_cast<char16_t>(*s));
    return out;
}

int cache_entries(const ft_hash* cache)
{
    int n = 0;
    for (uint32_t i = 0; i < cache->bucket_count; ++i)
        for (const ft_node* node = cache->buckets[i]; node != nullptr; node = node->next)
            ++n;
    return n;
}
