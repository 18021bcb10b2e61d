/*
 * Converts between UTF-16 and KJ strings and drives dictionary searches over images that the
 * engine object owns. Images are lent to `set` first; a search then rebuilds the cursor, copies
 * `set` into the state and starts, and words are fetched one by one into `result` and unpacked
 * into hits. The cursor points into the object's own members, so the object must not move between
 * calls.
 */
#include "tests/ft/ftj/kj_fixtures.h"

#include <sstream>

std::vector<kj_char> kjs(const std::u16string& text)
{
    std::vector<kj_char> s;
    for (char16_t c : text)
        s.push_back(kj_unit(c));
    s.push_back(0);
    return s;
}

// Reads to the first zero unit with no length limit, so the string must be terminated; a U+0000
// inside a text cuts it there.
std::u16string from_kj(const kj_char* s)
{
    std::u16string out;
    for (; *s != 0; ++s)
        out.push_back(static_cast<char16_t>(kj_value(*s)));
    return out;
}

std::string describe(const std::vector<KjHit>& hits)
{
    std::ostringstream o;
    for (const KjHit& h : hits)
        o << kj_utf8(h.reading) << " " << kj_utf8(h.notation) << " " << h.fore << "/" << h.rear << " " << h.freq
          << "\n";
    return o.str();
}

void PrintTo(const KjHit& h, std::ostream* out)
{
    *out << kj_utf8(h.reading) << " " << kj_utf8(h.notation) << " " << h.fore << "/" << h.rear << " " << h.freq;
}

KjWord kw(const std::u16string& reading, const std::u16string& notation, uint16_t fore, uint16_t rear, uint8_t value,
          bool continued)
{
    KjWord w;
    w.reading = reading;
    w.notation = notation;
    w.fore = fore;
    w.rear = rear;
    w.value = value;
    w.continued = continued;
    return w;
}

KjEngine::KjEngine()
{
    kjx_init(&state);
    cursor.dic_set = &set;
    cursor.approx = &approx;
}

std::unique_ptr<KjEngine> kj_engine()
{
    return std::make_unique<KjEngine>();
}

void KjEngine::add(int slot, const std::string& image, int16_t base, int16_t high, bool cache)
{
    // Odd addresses: the engine reads images at any byte.
    blocks_.push_back(std::make_unique<ImageBlock>(image, 1));
    conv_dic_entry& e = set.entries[slot];
    // The vector holds pointers to blocks, so its growth leaves these bytes in place; refilling a
    // slot keeps the older block alive too.
    e.handle = blocks_.back()->data();
    e.size = blocks_.back()->size();
    // Only the low byte of the 32-bit field is kept, so 0x80030000 gives 0; an image too short for
    // the field also gets 0.
    e.type = image.size() >= KJ_TYPE_AT + 4 ? static_cast<uint8_t>(kj_get_u32(image, KJ_TYPE_AT)) : 0;
    e.base_freq = base;
    e.high_freq = high;
    e.cache = cache ? &caches[slot] : nullptr;
}

void KjEngine::set_rule(const std::string& image)
{
    blocks_.push_back(std::make_unique<ImageBlock>(image, 3));
    set.rule = blocks_.back()->data();
    set.rule_size = blocks_.back()->size();
}

int16_t KjEngine::search(uint8_t operation, uint8_t mode, const std::u16string& reading,
                         const std::u16string* notation)
{
    // A fresh cursor for every search, as the engine's caller makes it.
    conv_dic_set* dic_set = cursor.dic_set;
    cursor = kj_search_cursor{};
    cursor.dic_set = dic_set;
    cursor.approx = &approx;
    // Kept in a member because the cursor stores only the address, and the fetches after this call
    // still use that cursor.
    reading_ = kjs(reading);
    cursor.operation = operation;
    cursor.mode = mode;
    cursor.reading = reading_.data();
    cursor.notation = nullptr;
    if (notation != nullptr) {
        notation_ = kjs(*notation);
        cursor.notation = notation_.data();
    }
    state.dic_set_copy = set;
    return kjx_search_word(&state, &cursor);
}

// A fetch result of 0 or below leaves *hit untouched; a negative candidate result is returned in
// its place, while a refused stroke only leaves the reading empty.
int16_t KjEngine::next(KjHit* hit)
{
    int16_t r = kjx_get_word(&state, &cursor, &result);
    if (r <= 0)
        return r;
    kj_char buffer[KJ_BUFFER_UNITS];
    *hit = KjHit{};
    int16_t n = kjx_get_candidate(&state, &result, buffer, sizeof buffer);
    if (n < 0)
        return n;
    hit->notation = from_kj(buffer);
    if (kjx_get_stroke(&state, &result, buffer, sizeof buffer) > 0)
        hit->reading = from_kj(buffer);
    // The number sits above seven low bits, which the shift drops: 0x9600 >> 7 is 300.
    hit->fore = static_cast<uint16_t>(result.word.fore_info >> 7);
    hit->rear = static_cast<uint16_t>(result.word.rear_info >> 7);
    hit->freq = result.word.freq;
    hit->op_id = result.op_id;
    return r;
}

std::vector<KjHit> KjEngine::all(int limit, int16_t* last)
{
    std::vector<KjHit> hits;
    int16_t r = 0;
    for (int i = 0; i < limit; ++i) {
        KjHit h;
        r = next(&h);
        if (r <= 0)
            break;
        hits.push_back(h);
    }
    // A positive result here means the limit cut the list short; otherwise the words ended or a
    // fetch failed.
    if (last != nullptr)
        *last = r;
    return hits;
}

std::vector<KjHit> KjEngine::run(uint8_t operation, uint8_t mode, const std::u16string& reading, int limit)
{
    if (search(operation, mode, reading) < 0)
        return {};
    return all(limit);
}

int16_t KjEngine::select_last()
{
    state.dic_set_copy = set;
    return kjx_select(&state, &result);
}

kj_search_position position_of(const ImageBlock& block, uint16_t base, uint16_t high)
{
    kj_search_position p;
    // Comes before the assignments so that it cannot undo them; the position borrows the block's
    // bytes, so the block must outlive it.
    kjd_init_search_location_set(&p);
    p.image = static_cast<const uint8_t*>(const_cast<ImageBlock&>(block).data());
    p.size = block.size();
    p.freq_base = base;
    p.freq_high = high;
    return p;
}
