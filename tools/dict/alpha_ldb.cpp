/*
 * Turns a word list into the tables of a dictionary image and, on request, into its bytes. Words
 * are first lower-cased into entries while their letters are collected; only then is the alphabet
 * settled, because its size fixes both the number of buckets and the width of a letter code. The
 * entries are then sorted into buckets by their first two letters and packed into one bit stream,
 * with the start of each bucket noted in the index.
 */
#include "tools/dict/alpha_ldb.h"

#include <cwctype>
#include <locale.h>
#include <set>
#include <stdexcept>

namespace {

constexpr uint32_t kTableWords = 0x2002;
constexpr uint32_t kTableIndex = 0x2004;
constexpr uint32_t kTablePunct = 0x2005;
constexpr uint32_t kModeLower = 6;
constexpr uint32_t kModeUpper = 7;
constexpr size_t kMaxLetters = 127;
constexpr size_t kMinWord = 2;
constexpr size_t kMaxWord = 31;
// The limits follow the record's fields: a length up to 31 fits 5 bits and a frequency up to 2047
// fits 11.
constexpr int kMaxFreq = 2047;

// Case follows glibc's C.UTF-8 tables, the same on every run and host.
locale_t utf8_locale()
{
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        throw std::runtime_error("no C.UTF-8 locale");
    return loc;
}

// Packs values lowest bit first into 32-bit words, which bytes() gives out in little-endian order
// with the last word filled up with zeros. A 5 in 5 bits and then a 3 in 11 bits make the word
// 0x65.
class BitWriter {
public:
    void put(uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i, ++pos_) {
            if (pos_ / 32 >= words_.size())
                words_.push_back(0);
            if ((value >> i) & 1)
                words_[pos_ / 32] |= 1u << (pos_ % 32);
        }
    }
    uint64_t pos() const { return pos_; }
    std::string bytes() const
    {
        std::string out;
        for (uint32_t w : words_)
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
        return out;
    }

private:
    std::vector<uint32_t> words_;
    uint64_t pos_ = 0;
};

// Given the number of letters, not the highest position, so 31 letters take 5 bits and 32 take 6.
// A reader has to derive the same width.
int bit_length(size_t n)
{
    int bits = 0;
    for (; n != 0; n >>= 1)
        ++bits;
    return bits;
}

struct Entry {
    std::u16string lower;
    uint32_t cases;
    uint32_t freq;
};

}  // namespace

char16_t alpha_lower(char16_t ch)
{
    return static_cast<char16_t>(towlower_l(static_cast<wint_t>(ch), utf8_locale()));
}

char16_t alpha_upper(char16_t ch)
{
    return static_cast<char16_t>(towupper_l(static_cast<wint_t>(ch), utf8_locale()));
}

uint32_t alpha_crc32(const std::string& bytes)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

uint32_t alpha_rule_freq(const std::u16string& word)
{
    // The word is hashed as written, before lower-casing, and the added 1 keeps the result within
    // 1..2047.
    return 1 + alpha_crc32(ftd_utf8(word)) % kMaxFreq;
}

FtdImage alpha_ldb_image(const AlphaSource& source, AlphaStats* stats)
{
    AlphaStats counts;
    std::vector<Entry> entries;
    std::set<char16_t> used;
    for (const AlphaWord& w : source.words) {
        // Dropped words leave before their letters are collected, so they add nothing to the
        // alphabet.
        if (w.text.size() < kMinWord || w.text.size() > kMaxWord) {
            ++counts.dropped;
            continue;
        }
        if (w.freq > kMaxFreq)
            throw std::invalid_argument("a frequency above 2047");
        Entry e{std::u16string(), 0, w.freq < 0 ? alpha_rule_freq(w.text) : static_cast<uint32_t>(w.freq)};
        for (size_t i = 0; i < w.text.size(); ++i) {
            char16_t lower = alpha_lower(w.text[i]);
            // Bit i marks a letter that lower-casing changed: "McA" gives 5, bits 0 and 2.
            if (lower != w.text[i])
                e.cases |= 1u << i;
            e.lower.push_back(lower);
            used.insert(lower);
        }
        if (!source.case_bits)
            e.cases = 0;
        entries.push_back(std::move(e));
        ++counts.kept;
    }

    std::u16string lower = source.alphabet;
    // The set yields the letters in ascending order. A given alphabet keeps its own order but must
    // hold every letter used, which is why the find() calls further down always succeed.
    if (lower.empty()) {
        lower.assign(used.begin(), used.end());
    } else {
        for (char16_t c : used)
            if (lower.find(c) == std::u16string::npos)
                throw std::invalid_argument("a word letter outside the given alphabet");
    }
    if (lower.size() > kMaxLetters)
        throw std::invalid_argument("more than 127 letters");
    std::u16string upper;
    for (char16_t c : lower)
        upper.push_back(alpha_upper(c));

    const size_t n = lower.size();
    const int symbol_bits = bit_length(n);
    std::vector<std::vector<const Entry*>> buckets(n * n);
    // With the letters a to z, "cat" goes to bucket 2 * 26 + 0 = 52. The buckets keep pointers
    // into entries, which must not grow from here on. Words stay in list order, duplicates
    // included.
    for (const Entry& e : entries)
        buckets[lower.find(e.lower[0]) * n + lower.find(e.lower[1])].push_back(&e);

    BitWriter stream;
    std::vector<uint32_t> index;
    for (const auto& bucket : buckets) {
        // Bucket b runs from index[b] to index[b + 1], which are equal when it is empty; the extra
        // value after the loop closes the last one.
        index.push_back(static_cast<uint32_t>(stream.pos()));
        for (const Entry* e : bucket) {
            size_t L = e->lower.size();
            stream.put(static_cast<uint32_t>(L), 5);
            stream.put(e->freq, 11);
            // The first two letters are left out because the bucket gives them. With 26 letters
            // and case bits, "cat" takes 5 + 11 + 5 + 1 = 22 bits and "Cat" 3 more.
            for (size_t i = 2; i < L; ++i)
                stream.put(static_cast<uint32_t>(lower.find(e->lower[i])), symbol_bits);
            if (source.case_bits) {
                stream.put(e->cases != 0, 1);
                if (e->cases != 0)
                    stream.put(e->cases, static_cast<int>(L));
            }
        }
    }
    index.push_back(static_cast<uint32_t>(stream.pos()));
    if (stream.pos() > (uint64_t{1} << 29))
        throw std::invalid_argument("more than 2^29 bits of words");

    FtdImage image;
    image.language = source.language;
    image.kind = 1;
    image.ver_major = 2;
    image.ver_minor = 8;
    image.ver_patch = 2;
    image.description = source.description;
    image.tables.push_back(ftd_alphabet_table(kModeLower, lower));
    image.tables.push_back(ftd_alphabet_table(kModeUpper, upper));
    if (!source.keys.empty())
        image.tables.push_back(ftd_keymap_table(0, source.keymap_flags, source.keys));
    FtdTable words;
    words.type = kTableWords;
    words.count = static_cast<uint32_t>(counts.kept);
    words.aux = source.case_bits ? 1 : 0;
    words.data = stream.bytes();
    image.tables.push_back(words);
    FtdTable idx;
    idx.type = kTableIndex;
    idx.count = static_cast<uint32_t>(index.size());
    for (uint32_t v : index)
        for (int i = 0; i < 4; ++i)
            idx.data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    image.tables.push_back(idx);
    if (!source.punctuation.empty()) {
        FtdTable punct = ftd_alphabet_table(0, source.punctuation);
        punct.type = kTablePunct;
        image.tables.push_back(punct);
    }
    // Reached only on success, so a source that throws leaves the caller's stats as they were.
    if (stats != nullptr)
        *stats = counts;
    return image;
}

std::string alpha_ldb_write(const AlphaSource& source, AlphaStats* stats)
{
    return ftd_write(alpha_ldb_image(source, stats));
}
