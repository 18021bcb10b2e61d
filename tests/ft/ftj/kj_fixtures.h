// The KJ engine's tests: KJ strings from UTF-16, and a dictionary set of
// writer-made images (each at an odd address, in a block of exactly its size)
// searched through the kjx_ operations.
#pragma once

#include "ft/ftj/kjd.h"
#include "tests/ft/ft_images.h"
#include "tools/dict/kj_writer.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// A KJ string (big-endian units and a terminator).
std::vector<kj_char> kjs(const std::u16string& text);
std::u16string from_kj(const kj_char* s);

// One word as a search delivers it.
struct KjHit {
    std::u16string notation;
    std::u16string reading;  // empty when the stroke step refuses it
    uint16_t fore = 0;
    uint16_t rear = 0;
    int16_t freq = 0;
    uint16_t op_id = 0;
    bool operator==(const KjHit& o) const
    {
        return notation == o.notation && reading == o.reading && fore == o.fore && rear == o.rear && freq == o.freq;
    }
};
std::string describe(const std::vector<KjHit>& hits);
void PrintTo(const KjHit& hit, std::ostream* out);

// A word of a listing (notation empty: the reading).
KjWord kw(const std::u16string& reading, const std::u16string& notation, uint16_t fore, uint16_t rear, uint8_t value,
          bool continued = false);

class KjEngine {
public:
    KjEngine();
    // Lends the image to a slot (with its own search cache when asked).
    void add(int slot, const std::string& image, int16_t base, int16_t high, bool cache = false);
    void set_rule(const std::string& image);
    int16_t search(uint8_t operation, uint8_t mode, const std::u16string& reading,
                   const std::u16string* notation = nullptr);
    // One kjx_get_word, then the word's candidate and stroke; the merge's result.
    int16_t next(KjHit* hit);
    // Every word up to the limit; *last gets the last fetch's result.
    std::vector<KjHit> all(int limit = 100000, int16_t* last = nullptr);
    std::vector<KjHit> run(uint8_t operation, uint8_t mode, const std::u16string& reading, int limit = 100000);
    int16_t select_last();

    kj_engine_state state{};
    kj_search_cursor cursor{};
    conv_dic_set set{};
    kj_search_cache caches[KJ_SLOTS]{};
    kj_approx_set approx{};
    kj_result result{};

private:
    std::vector<kj_char> reading_, notation_;
    std::vector<std::unique_ptr<ImageBlock>> blocks_;
};

std::unique_ptr<KjEngine> kj_engine();

// A position standing on a slot's image, for calling one kind's steps directly.
kj_search_position position_of(const ImageBlock& block, uint16_t base, uint16_t high);
