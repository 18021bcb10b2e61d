// make-chinese-ldb: writes the Chinese dictionary image of the keypads
// (language 135, a main dictionary of format 2.8.0): the alphabets and keymaps
// of pinyin (mode 1) and wubi (mode 9) input, the pinyin syllables, the
// characters with their readings, classes, reverse index and first-letter
// groups, and the two-letter (ZiRanMa) syllables of mode 10. The characters
// and readings come from the one-character lines of rime's pinyin_simp
// dictionary (character, toneless reading, weight); the phrases from its lines
// of two to four characters and from jieba's words of five to eight
// characters, read by the longest pinyin_simp phrases they hold; the link
// phrases of the whole-sentence conversion from jieba's entries that join two
// words of the image.
//
// With --with-lgpl-shape-tables it adds the stroke tables (rime-data-stroke,
// with our own radicals placed by Unihan's kRSUnicode) and the wubi codes
// (rime-data-wubi); with --cangjie it writes the cangjie test image of
// language 137 instead: the pinyin tables as mode 3 with Unihan's tones, the
// cangjie codes of the list given, and no table of modes 1, 9 or 10.
#include "tools/dict/chinese_radicals.h"
#include "tools/dict/ftd_writer.h"
#include "tools/dict/unihan.h"
#include "tools/whole_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <map>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kLanguage = 135;
constexpr uint32_t kModePinyin = 1;
constexpr uint32_t kModeWubi = 9;
constexpr uint32_t kModeTwoLetter = 10;
constexpr const char* kDefaultSource = "/usr/share/rime-data/pinyin_simp.dict.yaml";
constexpr const char* kDefaultJieba = "/usr/lib/python3/dist-packages/jieba/dict.txt";
constexpr const char* kDefaultStroke = "/usr/share/rime-data/stroke.dict.yaml";
constexpr const char* kDefaultWubi = "/usr/share/rime-data/wubi86.dict.yaml";
constexpr const char* kDefaultUnihan = "/usr/share/unicode";
constexpr uint32_t kModeStroke = 2;
constexpr size_t kMaxStrokes = 20;
constexpr uint32_t kCangjieLanguage = 137;
constexpr uint32_t kModeBopomofo = 3, kModeCangjie = 4;
constexpr size_t kMaxCangjieLetters = 5, kMaxCangjieCodes = 63;
// jieba's words of these lengths and counts become phrases; shorter ones come from pinyin_simp.
constexpr size_t kJiebaMinChars = 5, kJiebaMaxChars = 8;
constexpr long kJiebaMinCount = 50;
constexpr size_t kPhraseMinChars = 2, kPhraseMaxChars = 4;
// jieba's entries that link two words of the image: their lengths, and how many are kept.
constexpr size_t kLinkMinChars = 3, kLinkMaxChars = 8;
constexpr size_t kMaxLinks = 20000;
constexpr uint32_t kLinkBuckets = 4096;
// A head's items must lie within the 15 bits of a phrase id's offset.
constexpr size_t kMaxHeadUnits = 32768;
constexpr uint32_t kMaxPhraseFreq = 4095;
// Readings of the source that are no syllable of ours: interjections written
// as bare consonants.
const std::set<std::string> kNotSyllables = {"n", "ng", "hm"};
constexpr uint16_t kIndexFirstCode = 0x2D;  // the hyphen, the lowest code of the image
constexpr size_t kMaxEntries = 0xFFFF;

using Keys = std::vector<std::pair<uint16_t, std::u16string>>;

// The 12-key pad: U+E030 + d is the key of digit d.
constexpr uint16_t key_of_digit(int d)
{
    return static_cast<uint16_t>(0xE030 + d);
}

// The letter groups of keys 2..9 on a telephone pad.
const char16_t* const kPadLetters[] = {u"abc", u"def", u"ghi", u"jkl", u"mno", u"pqrs", u"tuv", u"wxyz"};
// Every symbol the pinyin keys carry, in ascending code.
const std::u16string kPinyinAlphabet = u"-.0123456789@_abcdefghijklmnopqrstuvwxyz";

// The ZiRanMa double-pinyin chart: the key of each initial and final.
const std::map<std::string, std::string> kZrmInitials = {{"zh", "v"}, {"ch", "i"}, {"sh", "u"}};
const std::map<std::string, std::string> kZrmFinals = {
    {"a", "a"},    {"o", "o"},   {"e", "e"},   {"i", "i"},    {"u", "u"},    {"v", "v"},   {"ai", "l"},
    {"ei", "z"},   {"ao", "k"},  {"ou", "b"},  {"an", "j"},   {"en", "f"},   {"ang", "h"}, {"eng", "g"},
    {"ong", "s"},  {"er", "r"},  {"ia", "w"},  {"ie", "x"},   {"iao", "c"},  {"iu", "q"},  {"ian", "m"},
    {"in", "n"},   {"iang", "d"}, {"ing", "y"}, {"iong", "s"}, {"ua", "w"},   {"uo", "o"},  {"uai", "y"},
    {"ui", "v"},   {"uan", "r"}, {"un", "p"},  {"uang", "d"}, {"ue", "t"},   {"ve", "t"},  {"van", "r"},
    {"vn", "p"},
};

struct Reading {
    std::string spelling;
    long weight;
};

struct Character {
    uint16_t code;
    long total = 0;
    std::vector<Reading> readings;
};

// A phrase of a source: its characters, readings and weight.
struct SourcePhrase {
    std::u16string text;
    std::vector<std::string> readings;
    long weight;
};

struct Syllable {
    std::string letters;
    uint8_t initial_length;
    bool symbol_only;
};

struct Options {
    std::string output;
    std::string source = kDefaultSource;
    std::string jieba = kDefaultJieba;
    std::string stroke = kDefaultStroke;
    std::string wubi = kDefaultWubi;
    std::string unihan = kDefaultUnihan;
    std::string cangjie;        // a cangjie code list: the language-137 test image
    bool shape_tables = false;  // the (L)GPL stroke and wubi tables, kept out of the shipped image
    bool verbose = false;
};

void fail(const std::string& message)
{
    std::fprintf(stderr, "make-chinese-ldb: %s\n", message.c_str());
    std::exit(1);
}

// The whole of a source file, to be read line by line; the run ends on one
// that cannot be read.
std::istringstream source_text(const std::string& path)
{
    std::string bytes;
    if (!read_whole_file("make-chinese-ldb", path, &bytes))
        std::exit(1);
    return std::istringstream(bytes);
}

// CRC-8/MAXIM: reflected polynomial 0x8C, initial 0, no final XOR.
uint8_t crc8_maxim(const std::string& letters)
{
    uint8_t crc = 0;
    for (unsigned char c : letters) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
    }
    return crc;
}

uint8_t initial_length_of(const std::string& s)
{
    if (s.compare(0, 2, "ch") == 0 || s.compare(0, 2, "sh") == 0 || s.compare(0, 2, "zh") == 0)
        return 2;
    if (s[0] == 'a' || s[0] == 'e' || s[0] == 'o')
        return 0;
    return 1;
}

// A syllable's two-letter code: the initial's key and the final's key; a
// syllable without an initial doubles a one-letter final, keeps a two-letter
// one as spelt and types a longer one's first letter with its key.
std::string two_letter_code(const std::string& s)
{
    if (s == "m")
        return s;
    size_t initial = initial_length_of(s);
    std::string final_part = s.substr(initial);
    if (initial == 0) {
        if (final_part.size() == 1)
            return final_part + final_part;
        if (final_part.size() == 2)
            return final_part;
        auto f = kZrmFinals.find(final_part);
        if (f == kZrmFinals.end())
            fail("no two-letter code for \"" + s + "\"");
        return final_part.substr(0, 1) + f->second;
    }
    std::string head = s.substr(0, initial);
    auto i = kZrmInitials.find(head);
    std::string key = i != kZrmInitials.end() ? i->second : head;
    auto f = kZrmFinals.find(final_part);
    if (f == kZrmFinals.end())
        fail("no two-letter code for \"" + s + "\"");
    return key + f->second;
}

// The one code point of a UTF-8 field, or 0 when it is not exactly one BMP character.
uint16_t single_character(const std::string& field)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(field.data());
    size_t n = field.size();
    if (n == 1 && p[0] < 0x80)
        return p[0];
    if (n == 2 && (p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80)
        return static_cast<uint16_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
    if (n == 3 && (p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80)
        return static_cast<uint16_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
    return 0;
}

std::string utf8_of(uint16_t code)
{
    std::string s;
    if (code < 0x80) {
        s.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        s.push_back(static_cast<char>(0xC0 | code >> 6));
        s.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xE0 | code >> 12));
        s.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return s;
}

// True when glibc's iconv writes the character in the charset.
bool encodes_in(const char* charset, uint16_t code)
{
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        fail(std::string("iconv has no ") + charset);
    std::string in = utf8_of(code);
    char out[16];
    char* inp = &in[0];
    size_t inleft = in.size();
    char* outp = out;
    size_t outleft = sizeof(out);
    bool ok = iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<size_t>(-1) && inleft == 0;
    iconv_close(cd);
    return ok;
}

// The characters of a UTF-8 text, empty when it is malformed or leaves the BMP.
std::u16string utf16_of(const std::string& text)
{
    std::u16string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        size_t len = p[i] < 0x80 ? 1 : (p[i] & 0xE0) == 0xC0 ? 2 : (p[i] & 0xF0) == 0xE0 ? 3 : 0;
        if (len == 0 || i + len > n)
            return {};
        uint16_t c = single_character(text.substr(i, len));
        if (c == 0)
            return {};
        out.push_back(static_cast<char16_t>(c));
        i += len;
    }
    return out;
}

std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream split(text);
    std::string w;
    while (split >> w)
        out.push_back(w);
    return out;
}

std::vector<Character> read_source(const std::string& path, std::vector<SourcePhrase>* phrases)
{
    std::istringstream in = source_text(path);
    std::string line;
    bool body = false;
    std::map<uint16_t, Character> by_code;
    long skipped_wide = 0;
    while (std::getline(in, line)) {
        if (!body) {
            body = line == "...";
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string f;
        while (std::getline(split, f, '\t'))
            fields.push_back(f);
        if (fields.size() < 3)
            continue;
        uint16_t code = single_character(fields[0]);
        std::u16string text = code == 0 ? utf16_of(fields[0]) : std::u16string();
        if (text.size() >= kPhraseMinChars && text.size() <= kPhraseMaxChars) {
            std::vector<std::string> readings = words_of(fields[1]);
            if (readings.size() == text.size())
                phrases->push_back({text, readings, std::atol(fields[2].c_str())});
            continue;
        }
        if (code == 0) {
            // Words, and characters beyond the 16-bit units the engine reads.
            if (fields[0].size() == 4)
                ++skipped_wide;
            continue;
        }
        if (code < 0x80 || kNotSyllables.count(fields[1]) != 0)
            continue;
        const std::string& reading = fields[1];
        if (reading.empty() || reading.size() > 7 ||
            !std::all_of(reading.begin(), reading.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            fail(path + ": the reading \"" + reading + "\" is no pinyin syllable");
        Character& c = by_code[code];
        c.code = code;
        c.total += std::atol(fields[2].c_str());
        c.readings.push_back({reading, std::atol(fields[2].c_str())});
    }
    if (!body)
        fail(path + ": no \"...\" line before the entries");
    std::vector<Character> chars;
    for (auto& [code, c] : by_code)
        chars.push_back(c);
    // The most frequent characters first, then by code; a character's readings by weight, then by spelling.
    std::stable_sort(chars.begin(), chars.end(), [](const Character& a, const Character& b) {
        return a.total != b.total ? a.total > b.total : a.code < b.code;
    });
    for (Character& c : chars)
        std::stable_sort(c.readings.begin(), c.readings.end(), [](const Reading& a, const Reading& b) {
            return a.weight != b.weight ? a.weight > b.weight : a.spelling < b.spelling;
        });
    return chars;
}

// jieba's words of five to eight characters counted often enough.
std::vector<std::pair<std::u16string, long>> read_jieba(const std::string& path)
{
    std::istringstream in = source_text(path);
    std::vector<std::pair<std::u16string, long>> words;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = words_of(line);
        if (fields.size() < 2)
            continue;
        std::u16string text = utf16_of(fields[0]);
        long count = std::atol(fields[1].c_str());
        if (text.size() >= kJiebaMinChars && text.size() <= kJiebaMaxChars && count >= kJiebaMinCount)
            words.push_back({text, count});
    }
    return words;
}

void append_u16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

FtdTable syllable_table(uint32_t mode, const std::vector<Syllable>& syllables, bool two_letter)
{
    FtdTable t;
    t.type = 0x1002;
    t.mode = mode;
    t.count = static_cast<uint32_t>(syllables.size());
    for (const Syllable& s : syllables) {
        std::string letters = s.symbol_only || !two_letter ? s.letters : two_letter_code(s.letters);
        for (size_t i = 0; i < 8; ++i)
            append_u16(t.data, i < letters.size() ? static_cast<uint8_t>(letters[i]) : 0);
        t.data.push_back(static_cast<char>(letters.size()));
        t.data.push_back(static_cast<char>(s.symbol_only ? 0 : crc8_maxim(letters)));
        uint8_t initial = s.symbol_only ? 0 : (two_letter ? 1 : s.initial_length);
        t.data.push_back(static_cast<char>(initial));
        t.data.push_back(static_cast<char>(s.symbol_only ? 1 : 0));
    }
    return t;
}

// A frequency 1..4095 on a log scale of a source's weights, its top at 4095.
uint32_t log_freq(long weight, long top)
{
    if (weight <= 0 || top <= 0)
        return 1;
    double f = std::round(kMaxPhraseFreq * std::log1p(static_cast<double>(weight)) / std::log1p(static_cast<double>(top)));
    return static_cast<uint32_t>(std::clamp(f, 1.0, static_cast<double>(kMaxPhraseFreq)));
}

// A letter-group pair of pinyin tables: the members (item numbers grouped by
// their first letter, in alphabet order) and the starts (each letter's first
// member, then the end).
std::pair<FtdTable, FtdTable> letter_groups(uint32_t starts_type, uint32_t members_type,
                                            const std::u16string& alphabet, const std::vector<char>& first_letters)
{
    FtdTable starts{.type = starts_type, .mode = kModePinyin, .count = static_cast<uint32_t>(alphabet.size() + 1), .data = {}};
    FtdTable members{.type = members_type, .mode = kModePinyin, .count = static_cast<uint32_t>(first_letters.size()), .data = {}};
    std::vector<std::vector<uint16_t>> groups(alphabet.size());
    for (size_t i = 0; i < first_letters.size(); ++i)
        groups[alphabet.find(static_cast<char16_t>(first_letters[i]))].push_back(static_cast<uint16_t>(i));
    uint16_t at = 0;
    for (const auto& g : groups) {
        append_u16(starts.data, at);
        for (uint16_t i : g)
            append_u16(members.data, i);
        at = static_cast<uint16_t>(at + g.size());
    }
    append_u16(starts.data, at);
    return {starts, members};
}

struct PhraseItem {
    std::vector<uint16_t> indexes;  // one word index per character
    uint32_t freq;
    long weight;
    std::u16string text;
};

// The word indexes of the entries and their syllables, to read a phrase by.
struct Entries {
    const std::vector<uint16_t>& codes;
    const std::vector<uint16_t>& readings;
    const std::vector<Syllable>& syllables;
    std::map<uint16_t, std::vector<uint16_t>> of_code;
};

// The entry of a character with this reading; its first entry when it has none (listed with -v).
bool entry_of(const Entries& e, char16_t c, const std::string& reading, uint16_t* w)
{
    auto found = e.of_code.find(static_cast<uint16_t>(c));
    if (found == e.of_code.end())
        return false;
    for (uint16_t candidate : found->second)
        if (e.syllables[e.readings[candidate] & 0x3FF].letters == reading) {
            *w = candidate;
            return true;
        }
    *w = found->second.front();
    return true;
}

// Tables 0x1018, 0x1017, 0x100c and 0x100d: pinyin_simp's phrases and jieba's
// longer words, under the word index of their first character.
std::vector<FtdTable> phrase_tables(const Options& options, const std::vector<SourcePhrase>& phrases,
                                    const Entries& e, const std::u16string& alphabet,
                                    std::set<std::u16string>* texts)
{
    long top = 0;
    for (const SourcePhrase& p : phrases)
        top = std::max(top, p.weight);
    std::vector<PhraseItem> items;
    // pinyin_simp's reading of a text for the longest match: its heaviest line, the first of equals.
    std::map<std::u16string, const SourcePhrase*> best;
    for (const SourcePhrase& p : phrases) {
        PhraseItem item{{}, log_freq(p.weight, top), p.weight, p.text};
        bool whole = true;
        for (size_t i = 0; i < p.text.size() && whole; ++i) {
            uint16_t w;
            whole = entry_of(e, p.text[i], p.readings[i], &w);
            if (whole && e.syllables[e.readings[w] & 0x3FF].letters != p.readings[i] && options.verbose) {
                std::string text;
                for (char16_t c : p.text)
                    text += utf8_of(static_cast<uint16_t>(c));
                std::fprintf(stderr, "make-chinese-ldb: %s: %s %s is no entry, its first reading stands in\n",
                             text.c_str(), utf8_of(static_cast<uint16_t>(p.text[i])).c_str(), p.readings[i].c_str());
            }
            item.indexes.push_back(w);
        }
        if (!whole)
            continue;
        items.push_back(item);
        auto b = best.find(p.text);
        if (b == best.end() || b->second->weight < p.weight)
            best[p.text] = &p;
    }
    std::vector<std::pair<std::u16string, long>> words = read_jieba(options.jieba);
    long jieba_top = 0;
    for (const auto& [text, count] : words)
        jieba_top = std::max(jieba_top, count);
    for (const auto& [text, count] : words) {
        PhraseItem item{{}, log_freq(count, jieba_top), count, text};
        bool whole = true;
        for (size_t i = 0; i < text.size() && whole;) {
            size_t taken = 0;
            for (size_t n = kPhraseMaxChars; n >= kPhraseMinChars && taken == 0; --n) {
                auto b = i + n <= text.size() ? best.find(text.substr(i, n)) : best.end();
                if (b == best.end())
                    continue;
                for (size_t k = 0; k < n; ++k) {
                    uint16_t w;
                    entry_of(e, text[i + k], b->second->readings[k], &w);
                    item.indexes.push_back(w);
                }
                taken = n;
            }
            if (taken == 0) {
                auto found = e.of_code.find(static_cast<uint16_t>(text[i]));
                whole = found != e.of_code.end();
                if (whole)
                    item.indexes.push_back(found->second.front());
                taken = 1;
            }
            i += taken;
        }
        if (whole)
            items.push_back(item);
    }

    for (const PhraseItem& item : items)
        texts->insert(item.text);
    // Heads by first word index; a head's items by falling frequency, then weight, then text.
    std::map<uint16_t, std::vector<const PhraseItem*>> heads;
    for (const PhraseItem& item : items)
        heads[item.indexes[0]].push_back(&item);
    FtdTable head_table{.type = 0x100c, .mode = 0, .count = static_cast<uint32_t>(heads.size() + 1), .data = {}};
    FtdTable phrase_table{.type = 0x100d, .mode = 0, .count = static_cast<uint32_t>(items.size()), .data = {}};
    uint32_t units = 0;
    std::vector<uint16_t> head_firsts;
    for (auto& [first, list] : heads) {
        std::stable_sort(list.begin(), list.end(), [](const PhraseItem* a, const PhraseItem* b) {
            if (a->freq != b->freq)
                return a->freq > b->freq;
            if (a->weight != b->weight)
                return a->weight > b->weight;
            return a->text < b->text;
        });
        append_u16(head_table.data, first);
        for (int shift = 0; shift < 32; shift += 8)
            head_table.data.push_back(static_cast<char>(units >> shift));
        uint32_t span = 0;
        for (const PhraseItem* item : list) {
            append_u16(phrase_table.data, static_cast<uint16_t>(item->freq << 4 | item->indexes.size()));
            for (size_t k = 1; k < item->indexes.size(); ++k)
                append_u16(phrase_table.data, item->indexes[k]);
            span += static_cast<uint32_t>(item->indexes.size());
        }
        if (span >= kMaxHeadUnits)
            fail("the phrases of " + utf8_of(e.codes[first]) + " span more than a phrase id can name");
        units += span;
        head_firsts.push_back(first);
    }
    append_u16(head_table.data, 0xFFFF);
    for (int shift = 0; shift < 32; shift += 8)
        head_table.data.push_back(static_cast<char>(units >> shift));

    // The heads grouped by the first letter of their first character's syllable.
    std::vector<char> head_letters;
    for (uint16_t first : head_firsts)
        head_letters.push_back(e.syllables[e.readings[first] & 0x3FF].letters[0]);
    auto [starts, members] = letter_groups(0x1018, 0x1017, alphabet, head_letters);
    if (options.verbose)
        std::fprintf(stderr, "make-chinese-ldb: %zu phrases under %zu heads in %u units\n", items.size(),
                     heads.size(), units);
    return {starts, members, head_table, phrase_table};
}

// The link key of a text: CRC-32 (reflected 0xEDB88320, initial 0, no final
// XOR) of its UTF-16LE bytes; the top 12 bits pick the bucket.
uint32_t link_key(const std::u16string& text)
{
    uint32_t crc = 0;
    for (char16_t unit : text)
        for (int byte : {unit & 0xFF, unit >> 8}) {
            crc ^= static_cast<uint32_t>(byte);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    return crc;
}

// Tables 0x100e and 0x100f: jieba's entries of three to eight CJK characters
// that are no phrase of the image but join two of its words (characters or
// phrases), the most frequent ones, with a link level 1..15 on a log scale of
// their counts, filed by their link key.
std::vector<FtdTable> link_tables(const Options& options, const Entries& e, const std::set<std::u16string>& phrases)
{
    std::istringstream in = source_text(options.jieba);
    auto is_word = [&](const std::u16string& w) {
        return w.size() == 1 ? e.of_code.count(static_cast<uint16_t>(w[0])) != 0 : phrases.count(w) != 0;
    };
    std::vector<std::pair<long, std::u16string>> links;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = words_of(line);
        if (fields.size() < 2)
            continue;
        std::u16string text = utf16_of(fields[0]);
        if (text.size() < kLinkMinChars || text.size() > kLinkMaxChars || phrases.count(text) != 0)
            continue;
        if (std::any_of(text.begin(), text.end(), [](char16_t c) { return c < 0x4E00 || c > 0x9FFF; }))
            continue;
        bool joins = false;
        for (size_t cut = 1; cut < text.size() && !joins; ++cut)
            joins = is_word(text.substr(0, cut)) && is_word(text.substr(cut));
        if (joins)
            links.push_back({std::atol(fields[1].c_str()), text});
    }
    std::stable_sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (links.size() > kMaxLinks)
        links.resize(kMaxLinks);
    long top = links.empty() ? 1 : std::max(1L, links.front().first);
    // By key; two texts of one key keep the higher level.
    std::map<uint32_t, std::pair<uint32_t, std::u16string>> by_key;
    for (const auto& [count, text] : links) {
        double scaled = 1 + 14 * std::log1p(static_cast<double>(std::max(count, 0L))) / std::log1p(static_cast<double>(top));
        uint32_t level = static_cast<uint32_t>(std::clamp(std::floor(scaled), 1.0, 15.0));
        uint32_t key = link_key(text);
        auto found = by_key.find(key);
        if (found == by_key.end()) {
            by_key[key] = {level, text};
            continue;
        }
        if (options.verbose) {
            std::string a, b;
            for (char16_t c : found->second.second)
                a += utf8_of(static_cast<uint16_t>(c));
            for (char16_t c : text)
                b += utf8_of(static_cast<uint16_t>(c));
            std::fprintf(stderr, "make-chinese-ldb: %s and %s share the link key 0x%08x\n", a.c_str(), b.c_str(), key);
        }
        found->second.first = std::max(found->second.first, level);
    }
    FtdTable index{.type = 0x100e, .mode = 0, .count = kLinkBuckets + 1, .data = {}};
    FtdTable records{.type = 0x100f, .mode = 0, .count = static_cast<uint32_t>(by_key.size()), .data = {}};
    uint32_t bucket = 0;
    auto put_u32 = [](std::string& out, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    for (const auto& [key, entry] : by_key) {
        for (; bucket <= key >> 20; ++bucket)
            put_u32(index.data, static_cast<uint32_t>(records.data.size()));
        records.data.push_back(static_cast<char>(key & 0xFF));
        records.data.push_back(static_cast<char>((key >> 8) & 0xFF));
        records.data.push_back(static_cast<char>(((key >> 16) & 0x0F) | entry.first << 4));
    }
    for (; bucket <= kLinkBuckets; ++bucket)
        put_u32(index.data, static_cast<uint32_t>(records.data.size()));
    while (records.data.size() % 4 != 0)
        records.data.push_back('\0');
    return {index, records};
}

// One entry of a rime table: a single character and its code, in file order.
struct RimeCode {
    uint16_t character;
    std::string code;
    long weight;
};

std::vector<RimeCode> read_rime_codes(const std::string& path)
{
    std::istringstream in = source_text(path);
    std::vector<RimeCode> out;
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (!body) {
            body = line == "...";
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string f;
        while (std::getline(split, f, '\t'))
            fields.push_back(f);
        uint16_t c = fields.size() >= 2 ? single_character(fields[0]) : 0;
        if (c != 0)
            out.push_back({c, fields[1], fields.size() >= 3 ? std::atol(fields[2].c_str()) : 0});
    }
    if (!body)
        fail(path + ": no \"...\" line before the entries");
    return out;
}

void put_u32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// Per character its last sequence in stroke.dict.yaml (its mainland-order
// table), cut to 20 strokes.
std::map<uint16_t, std::string> stroke_sequences(const Options& options)
{
    std::map<uint16_t, std::string> last;
    for (const RimeCode& r : read_rime_codes(options.stroke))
        if (!r.code.empty() && r.code.find_first_not_of("hspnz") == std::string::npos)
            last[r.character] = r.code.substr(0, kMaxStrokes);
    return last;
}

// Tables 0x1007 and 0x1008 and the stroke alphabet: per word index the
// character's sequence; sequences of more than ten strokes are shared.
std::vector<FtdTable> stroke_tables(const std::map<uint16_t, std::string>& last, const std::vector<uint16_t>& codes)
{
    FtdTable strokes{.type = 0x1007, .mode = kModeStroke, .count = static_cast<uint32_t>(codes.size()), .data = {}};
    FtdTable ext{.type = 0x1008, .mode = kModeStroke, .count = 0, .data = {}};
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> shared;
    for (uint16_t code : codes) {
        auto found = last.find(code);
        uint32_t words[2];
        std::string sequence = found != last.end() ? found->second : std::string();
        chinese_stroke_words(sequence, words);
        if (sequence.size() <= 10) {
            put_u32(strokes.data, words[0]);
            continue;
        }
        auto [at, fresh] = shared.emplace(std::make_pair(words[0], words[1]), 2 * ext.count);
        if (fresh) {
            put_u32(ext.data, words[0]);
            put_u32(ext.data, words[1]);
            ++ext.count;
        }
        put_u32(strokes.data, 0x80000000u | at->second);
    }
    return {ftd_alphabet_table(kModeStroke, u"\u4E00\u4E28\u4E3F\u4E36\u4E5B"), strokes, ext};
}

std::string unihan_file(const Options& options, const char* name)
{
    return options.unihan + "/" + name;
}

std::map<uint16_t, std::string> read_unihan(const Options& options, const char* file, const char* field)
{
    try {
        return unihan_field(unihan_file(options, file), field);
    } catch (const std::runtime_error& e) {
        fail(e.what());
    }
    return {};
}

// Tables 0x1003 and 0x1009: our radicals, and per word index the radical
// position byte of the character's Kangxi radical (Unihan's kRSUnicode, its
// first value) among the strokes of its sequence.
std::vector<FtdTable> radical_tables(const Options& options, const std::map<uint16_t, std::string>& sequences,
                                     const std::vector<uint16_t>& codes)
{
    const std::vector<ChineseRadical>& radicals = chinese_radicals();
    FtdTable records{.type = 0x1003, .mode = kModeStroke, .count = static_cast<uint32_t>(radicals.size() + 1), .data = {}};
    records.data.assign(60, '\0');
    for (const ChineseRadical& r : radicals)
        records.data += chinese_radical_record(r);
    std::map<uint16_t, std::string> rs = read_unihan(options, "Unihan_IRGSources.txt.bz2", "kRSUnicode");
    FtdTable positions{.type = 0x1009, .mode = kModeStroke, .count = static_cast<uint32_t>(codes.size()), .data = {}};
    for (uint16_t code : codes) {
        auto found = rs.find(code);
        auto strokes = sequences.find(code);
        int kangxi = found != rs.end() ? std::atoi(found->second.c_str()) : 0;
        positions.data.push_back(static_cast<char>(
            strokes != sequences.end() ? chinese_radical_position(kangxi, strokes->second) : 0));
    }
    return {records, positions};
}

// The toneless spelling and the tone bit (1, 2, 4, 8 for the four tones, 16
// for the neutral one) of a Unihan pinyin syllable; false for one we cannot
// spell. Unihan writes ü where the source writes v, and üe where it writes ue.
bool toneless(const std::string& syllable, std::string* spelling, uint8_t* tone)
{
    struct Mark {
        uint16_t code;
        char base;
        int tone;
    };
    static const Mark kMarks[] = {
        {0x0101, 'a', 1}, {0x00E1, 'a', 2}, {0x01CE, 'a', 3}, {0x00E0, 'a', 4}, {0x0113, 'e', 1}, {0x00E9, 'e', 2},
        {0x011B, 'e', 3}, {0x00E8, 'e', 4}, {0x012B, 'i', 1}, {0x00ED, 'i', 2}, {0x01D0, 'i', 3}, {0x00EC, 'i', 4},
        {0x014D, 'o', 1}, {0x00F3, 'o', 2}, {0x01D2, 'o', 3}, {0x00F2, 'o', 4}, {0x016B, 'u', 1}, {0x00FA, 'u', 2},
        {0x01D4, 'u', 3}, {0x00F9, 'u', 4}, {0x01D6, 'v', 1}, {0x01D8, 'v', 2}, {0x01DA, 'v', 3}, {0x01DC, 'v', 4},
        {0x00FC, 'v', 0}, {0x0144, 'n', 2}, {0x0148, 'n', 3}, {0x01F9, 'n', 4}, {0x1E3F, 'm', 2},
    };
    std::u16string units = utf16_of(syllable);
    if (units.empty())
        return false;
    int t = 0;
    spelling->clear();
    for (char16_t u : units) {
        if (u >= 'a' && u <= 'z') {
            spelling->push_back(static_cast<char>(u));
            continue;
        }
        const Mark* m = std::find_if(std::begin(kMarks), std::end(kMarks), [u](const Mark& k) { return k.code == u; });
        if (m == std::end(kMarks) || (m->tone != 0 && t != 0))
            return false;
        spelling->push_back(m->base);
        t = m->tone != 0 ? m->tone : t;
    }
    *tone = static_cast<uint8_t>(t == 0 ? 16 : 1 << (t - 1));
    return true;
}

// Per character the tone bits of each toneless reading that Unihan's
// kMandarin or kHanyuPinyin gives it.
std::map<uint16_t, std::map<std::string, uint8_t>> unihan_tones(const Options& options)
{
    std::map<uint16_t, std::map<std::string, uint8_t>> out;
    auto add = [&](uint16_t code, const std::string& syllable) {
        std::string spelling;
        uint8_t tone;
        if (!toneless(syllable, &spelling, &tone))
            return;
        out[code][spelling] |= tone;
        size_t ve = spelling.find("ve");
        if (ve != std::string::npos)
            out[code][spelling.substr(0, ve) + "ue" + spelling.substr(ve + 2)] |= tone;
    };
    for (const auto& [code, value] : read_unihan(options, "Unihan_Readings.txt.bz2", "kMandarin"))
        for (const std::string& syllable : words_of(value))
            add(code, syllable);
    // Groups of "locations:reading,reading".
    for (const auto& [code, value] : read_unihan(options, "Unihan_Readings.txt.bz2", "kHanyuPinyin"))
        for (const std::string& group : words_of(value)) {
            size_t colon = group.find(':');
            std::istringstream split(colon == std::string::npos ? std::string() : group.substr(colon + 1));
            std::string syllable;
            while (std::getline(split, syllable, ','))
                add(code, syllable);
        }
    return out;
}

// Tables 0x100a and 0x100b: per word index the character's cangjie codes of
// the list (lines of a character and a code of one to five letters a-z, its
// main code first): one code word itself, or the offset and number of its
// code words in 0x100b.
std::vector<FtdTable> cangjie_tables(const Options& options, const std::vector<uint16_t>& codes)
{
    std::istringstream in = source_text(options.cangjie);
    std::map<uint16_t, std::vector<uint32_t>> words_of_char;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::vector<std::string> fields = words_of(line);
        if (fields.empty())
            continue;
        uint16_t c = fields.size() == 2 ? single_character(fields[0]) : 0;
        const std::string& code = fields.back();
        if (c == 0 || code.empty() || code.size() > kMaxCangjieLetters ||
            code.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos)
            fail(options.cangjie + ":" + std::to_string(number) + ": not a character and a code of 1 to 5 letters");
        uint32_t word = static_cast<uint32_t>(code.size()) << 25;
        for (size_t i = 0; i < code.size(); ++i)
            word |= static_cast<uint32_t>(code[i] - 'a') << (5 * i);
        std::vector<uint32_t>& list = words_of_char[c];
        if (std::find(list.begin(), list.end(), word) == list.end() && list.size() < kMaxCangjieCodes)
            list.push_back(word);
    }
    FtdTable entries{.type = 0x100a, .mode = kModeCangjie, .count = static_cast<uint32_t>(codes.size()), .data = {}};
    FtdTable ext{.type = 0x100b, .mode = kModeCangjie, .count = 0, .data = {}};
    std::map<uint16_t, uint32_t> run_of;
    for (uint16_t code : codes) {
        auto found = words_of_char.find(code);
        if (found == words_of_char.end()) {
            put_u32(entries.data, 0);
            continue;
        }
        const std::vector<uint32_t>& list = found->second;
        if (list.size() == 1) {
            put_u32(entries.data, list[0]);
            continue;
        }
        auto [at, fresh] = run_of.emplace(code, ext.count);
        if (fresh) {
            for (uint32_t w : list)
                put_u32(ext.data, w);
            ext.count += static_cast<uint32_t>(list.size());
        }
        put_u32(entries.data, 0x80000000u | static_cast<uint32_t>(list.size()) << 25 | at->second);
    }
    if (ext.count >= 1u << 25)
        fail("too many cangjie codes for the offsets of an entry");
    Keys keys;
    for (int d = 2; d <= 9; ++d)
        keys.push_back({key_of_digit(d), kPadLetters[d - 2]});
    return {ftd_alphabet_table(kModeCangjie, u"abcdefghijklmnopqrstuvwxyz"), ftd_keymap_table(kModeCangjie, 0, keys),
            entries, ext};
}

// Table 0x1019: per word index the character's longest wubi86 code (the
// highest weight among equals; codes holding z, the wildcard key, skipped),
// the mask bits of its two- and three-letter codes that begin it, and its
// one-letter code.
FtdTable wubi_table(const Options& options, const std::vector<uint16_t>& codes)
{
    struct Codes {
        std::string full;
        long weight = -1;
        std::set<std::string> shorter;
    };
    std::map<uint16_t, Codes> by_char;
    for (const RimeCode& r : read_rime_codes(options.wubi)) {
        if (r.code.empty() || r.code.size() > 4 || r.code.find_first_not_of("abcdefghijklmnopqrstuvwxy") != std::string::npos)
            continue;
        Codes& c = by_char[r.character];
        c.shorter.insert(r.code);
        if (r.code.size() > c.full.size() || (r.code.size() == c.full.size() && r.weight > c.weight)) {
            c.full = r.code;
            c.weight = r.weight;
        }
    }
    FtdTable table{.type = 0x1019, .mode = kModeWubi, .count = static_cast<uint32_t>(codes.size()), .data = {}};
    for (uint16_t code : codes) {
        auto found = by_char.find(code);
        uint32_t word = 0;
        if (found != by_char.end() && found->second.full.size() >= 3) {
            const Codes& c = found->second;
            for (size_t i = 0; i < c.full.size(); ++i)
                word |= static_cast<uint32_t>(c.full[i] - 'a' + 1) << (5 * i);
            for (const std::string& s : c.shorter) {
                if (s.size() == 1)
                    word |= static_cast<uint32_t>(s[0] - 'a' + 1) << 20 | 1u << 29;
                else if (s.size() < c.full.size() && c.full.compare(0, s.size(), s) == 0)
                    word |= 1u << (28 + s.size());
            }
        }
        put_u32(table.data, word);
    }
    return table;
}

FtdImage chinese_image(const Options& options)
{
    FtdImage image;
    bool cangjie = !options.cangjie.empty();
    image.language = cangjie ? kCangjieLanguage : kLanguage;
    image.kind = 1;
    image.ver_major = 2;
    image.ver_minor = 8;
    image.ver_patch = 0;
    image.description = "kqplayer Chinese dictionary";

    Keys pinyin_keys = {{key_of_digit(0), u"0"}, {key_of_digit(1), u"1.@_-"}};
    for (int d = 2; d <= 9; ++d)
        pinyin_keys.push_back({key_of_digit(d), std::u16string(kPadLetters[d - 2]) + static_cast<char16_t>(u'0' + d)});
    // Wubi codes use 25 letters: the pad's groups without digits and without z.
    std::u16string wubi = u"abcdefghijklmnopqrstuvwxy";
    Keys wubi_keys;
    for (int d = 2; d <= 9; ++d) {
        std::u16string letters = kPadLetters[d - 2];
        if (letters.back() == u'z')
            letters.pop_back();
        wubi_keys.push_back({key_of_digit(d), letters});
    }

    std::vector<SourcePhrase> phrases;
    std::vector<Character> chars = read_source(options.source, &phrases);

    // The syllables ascending, then one entry per symbol and per letter that is no syllable.
    std::set<std::string> spellings;
    for (const Character& c : chars)
        for (const Reading& r : c.readings)
            spellings.insert(r.spelling);
    std::vector<Syllable> syllables;
    std::map<std::string, uint16_t> index_of;
    for (const std::string& s : spellings) {
        index_of[s] = static_cast<uint16_t>(syllables.size());
        syllables.push_back({s, initial_length_of(s), false});
    }
    std::map<char, uint16_t> symbol_index;
    for (char16_t c : kPinyinAlphabet) {
        std::string letter(1, static_cast<char>(c));
        if (spellings.count(letter) != 0) {
            symbol_index[static_cast<char>(c)] = index_of[letter];
            continue;
        }
        symbol_index[static_cast<char>(c)] = static_cast<uint16_t>(syllables.size());
        syllables.push_back({letter, 0, true});
    }

    // The entries: a character's later readings whose check byte is 0 or
    // repeats an earlier one's are dropped, since the check names a reading.
    // The cangjie image's readings carry their tones (mode 3).
    std::map<uint16_t, std::map<std::string, uint8_t>> tones;
    if (cangjie)
        tones = unihan_tones(options);
    std::vector<uint16_t> codes, readings;
    for (const Character& c : chars) {
        std::set<uint8_t> checks;
        for (size_t i = 0; i < c.readings.size(); ++i) {
            const std::string& s = c.readings[i].spelling;
            uint8_t check = crc8_maxim(s);
            if (i > 0 && (check == 0 || checks.count(check) != 0)) {
                if (options.verbose)
                    std::fprintf(stderr, "make-chinese-ldb: dropped %s %s (check 0x%02x)\n", utf8_of(c.code).c_str(),
                                 s.c_str(), check);
                continue;
            }
            checks.insert(check);
            codes.push_back(c.code);
            uint16_t tone_bits = 0;
            auto of_char = tones.find(c.code);
            if (of_char != tones.end() && of_char->second.count(s) != 0)
                tone_bits = of_char->second.at(s);
            readings.push_back(static_cast<uint16_t>(index_of[s] | tone_bits << 10 | (i > 0 ? 0x8000 : 0)));
        }
    }
    // Letters, digits and the keys' symbols last, each read as its symbol entry
    // or as its own syllable (a, e, m, o); capitals as their small letter.
    std::string ascii;
    for (char c = 'a'; c <= 'z'; ++c)
        ascii.push_back(c);
    for (char c = 'A'; c <= 'Z'; ++c)
        ascii.push_back(c);
    for (char c = '0'; c <= '9'; ++c)
        ascii.push_back(c);
    ascii += "-.@_";
    for (char c : ascii) {
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        codes.push_back(static_cast<uint8_t>(c));
        readings.push_back(symbol_index.at(lower));
    }
    if (codes.size() >= kMaxEntries)
        fail("too many entries for 16-bit word indexes");

    FtdTable char_table{.type = 0x1004, .mode = 0, .count = static_cast<uint32_t>(codes.size()), .data = {}};
    FtdTable reading_table{.type = 0x1006, .mode = kModePinyin, .count = static_cast<uint32_t>(codes.size()), .data = {}};
    FtdTable class_table{.type = 0x1001, .mode = 0, .count = static_cast<uint32_t>(codes.size()), .data = {}};
    std::map<uint16_t, uint8_t> class_of;
    for (size_t w = 0; w < codes.size(); ++w) {
        append_u16(char_table.data, codes[w]);
        append_u16(reading_table.data, readings[w]);
        uint16_t code = codes[w];
        if (class_of.count(code) == 0) {
            uint8_t cls = 0;
            if (code >= 0x80) {
                cls = 0x0C;
                if (encodes_in("GB2312", code))
                    cls |= 0x01;
                if (encodes_in("BIG5", code))
                    cls |= 0x02;
            }
            class_of[code] = cls;
        }
        class_table.data.push_back(static_cast<char>(class_of[code]));
    }

    uint16_t highest = *std::max_element(codes.begin(), codes.end());
    FtdTable index_table{.type = 0x1005, .mode = 0, .count = static_cast<uint32_t>(highest - kIndexFirstCode),
                         .aux = 1, .used = kIndexFirstCode, .data = {}};
    std::vector<uint16_t> first(highest - kIndexFirstCode + 1, 0);
    for (size_t w = codes.size(); w-- > 0;)
        first[codes[w] - kIndexFirstCode] = static_cast<uint16_t>(w + 1);
    for (uint16_t v : first)
        append_u16(index_table.data, v);

    // Word indexes grouped by the first letter of their reading.
    std::vector<char> word_letters;
    for (size_t w = 0; w < codes.size(); ++w)
        word_letters.push_back(syllables[readings[w] & 0x3FF].letters[0]);
    auto [starts, members] = letter_groups(0x1016, 0x1015, kPinyinAlphabet, word_letters);

    image.tables.push_back(ftd_alphabet_table(kModePinyin, kPinyinAlphabet));
    image.tables.push_back(ftd_keymap_table(kModePinyin, 0, pinyin_keys));
    image.tables.push_back(syllable_table(kModePinyin, syllables, false));
    image.tables.push_back(reading_table);
    image.tables.push_back(ftd_alphabet_table(kModeWubi, wubi));
    image.tables.push_back(ftd_keymap_table(kModeWubi, 0, wubi_keys));
    if (options.shape_tables && !cangjie)
        image.tables.push_back(wubi_table(options, codes));
    image.tables.push_back(char_table);
    image.tables.push_back(class_table);
    image.tables.push_back(index_table);
    image.tables.push_back(starts);
    image.tables.push_back(members);
    image.tables.push_back(syllable_table(kModeTwoLetter, syllables, true));
    if (options.shape_tables) {
        std::map<uint16_t, std::string> sequences = stroke_sequences(options);
        for (FtdTable& t : stroke_tables(sequences, codes))
            image.tables.push_back(t);
        for (FtdTable& t : radical_tables(options, sequences, codes))
            image.tables.push_back(t);
    }
    if (cangjie)
        for (FtdTable& t : cangjie_tables(options, codes))
            image.tables.push_back(t);
    Entries entries{codes, readings, syllables, {}};
    for (size_t w = 0; w < codes.size(); ++w)
        entries.of_code[codes[w]].push_back(static_cast<uint16_t>(w));
    std::set<std::u16string> phrase_texts;
    for (FtdTable& t : phrase_tables(options, phrases, entries, kPinyinAlphabet, &phrase_texts))
        image.tables.push_back(t);
    for (FtdTable& t : link_tables(options, entries, phrase_texts))
        image.tables.push_back(t);
    if (cangjie) {
        // Language 137 has no modes 1, 9 and 10: the pinyin tables serve mode 3.
        std::vector<FtdTable> kept;
        for (FtdTable& t : image.tables) {
            if (t.mode == kModePinyin)
                t.mode = kModeBopomofo;
            if (t.mode != kModeWubi && t.mode != kModeTwoLetter)
                kept.push_back(t);
        }
        image.tables = kept;
    }
    return image;
}

void usage(FILE* to)
{
    std::fputs("Usage: make-chinese-ldb [OPTION]... OUTPUT\n"
               "Writes the keypads' Chinese dictionary image (an \"FTD\" image of language 135)\n"
               "to OUTPUT, replacing it whole.\n"
               "\n"
               "  --source FILE  the rime pinyin_simp dictionary to read\n"
               "                 (default /usr/share/rime-data/pinyin_simp.dict.yaml)\n"
               "  --jieba FILE   jieba's dictionary, for phrases of five to eight characters\n"
               "                 (default /usr/lib/python3/dist-packages/jieba/dict.txt)\n"
               "  --with-lgpl-shape-tables\n"
               "                 add the stroke tables of rime-data-stroke with our radicals\n"
               "                 (placed by Unihan's kRSUnicode) and the wubi codes of\n"
               "                 rime-data-wubi (LGPL-3 data: never in the shipped image)\n"
               "  --stroke FILE  the rime stroke dictionary to read\n"
               "                 (default /usr/share/rime-data/stroke.dict.yaml)\n"
               "  --wubi FILE    the rime wubi86 dictionary to read\n"
               "                 (default /usr/share/rime-data/wubi86.dict.yaml)\n"
               "  --unihan DIR   where Unicode's Unihan_*.txt.bz2 files are, for the radicals\n"
               "                 and the tones (default /usr/share/unicode)\n"
               "  --cangjie FILE write the cangjie test image (language 137) instead: the\n"
               "                 cangjie codes of FILE (lines of a character and a code, its\n"
               "                 main code first), the pinyin tables as mode 3 with Unihan's\n"
               "                 tones; never shipped\n"
               "  -v, --verbose  list every reading left out on stderr\n"
               "  -h, --help     show this help and exit\n",
               to);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        }
        if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (arg == "--with-lgpl-shape-tables") {
            options.shape_tables = true;
            continue;
        }
        if (arg == "--source" || arg == "--jieba" || arg == "--stroke" || arg == "--wubi" || arg == "--unihan" ||
            arg == "--cangjie") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "make-chinese-ldb: %s needs a FILE\n", arg.c_str());
                return 2;
            }
            std::string& file = arg == "--source"   ? options.source
                                : arg == "--jieba"  ? options.jieba
                                : arg == "--stroke" ? options.stroke
                                : arg == "--unihan" ? options.unihan
                                : arg == "--cangjie" ? options.cangjie
                                                    : options.wubi;
            file = argv[++i];
            continue;
        }
        if (arg == "--") {
            for (++i; i < argc; ++i)
                operands.push_back(argv[i]);
            break;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "make-chinese-ldb: unknown option \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        operands.push_back(arg);
    }
    if (operands.size() != 1) {
        std::fprintf(stderr, "make-chinese-ldb: %s\n", operands.empty() ? "no OUTPUT named" : "more than one OUTPUT");
        usage(stderr);
        return 2;
    }
    return ftd_write_file("make-chinese-ldb", operands[0], ftd_write(chinese_image(options))) ? 0 : 1;
}
