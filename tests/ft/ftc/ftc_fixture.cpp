/*
 * Builds small dictionary images in memory, checks them with the Python dumper and runs an engine
 * on them. fixture_image turns a list of syllables and characters into tables that refer to each
 * other by position, and add_phrase_tables appends phrases written as those word positions. The
 * finished bytes go either to run_dumper, through a temporary file, or to Engine, which loads them
 * and keeps one query record and one result record for its lifetime. Fields set in the query
 * record carry over to later queries, apart from the input and paging, which query() rewrites.
 */
#include "tests/ft/ftc/ftc_fixture.h"

#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace {

// The 40 characters are in ascending code order. The letter groups in fixture_image follow this
// order, one group for each character.
const std::u16string kAlphabet = u"-.0123456789@_abcdefghijklmnopqrstuvwxyz";
// Letters and digit of the keys 2 to 9, so key d is at d - 2.
const char16_t* const kPad[] = {u"abc2", u"def3", u"ghi4", u"jkl5", u"mno6", u"pqrs7", u"tuv8", u"wxyz9"};

// Writes the low byte first, whatever the host's byte order.
void put16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// An eight-bit CRC taken lowest bit first, starting from 0 with polynomial 0x8C. The single byte
// 0x01 gives 0x5E, and an empty string gives 0.
uint8_t crc8(const std::string& s)
{
    uint8_t crc = 0;
    for (unsigned char c : s) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
    }
    return crc;
}

// Length of the syllable's initial in letters: 2 for "zhong", 1 for "guo", 0 for "an". The
// two-letter initials are tested first, or "zhong" would count as 1.
uint8_t initial_of(const std::string& s)
{
    if (s.size() >= 2 && (s.compare(0, 2, "zh") == 0 || s.compare(0, 2, "ch") == 0 || s.compare(0, 2, "sh") == 0))
        return 2;
    return (s[0] == 'a' || s[0] == 'e' || s[0] == 'o') ? 0 : 1;
}

}  // namespace

FtdImage fixture_image(const FixtureTables& wanted)
{
    FtdImage image;
    image.language = wanted.language;
    image.description = "fixture";
    std::vector<std::pair<uint16_t, std::u16string>> keys = {{key_of(0), u"0"}, {key_of(1), u"1.@_-"}};
    for (int d = 2; d <= 9; ++d)
        keys.push_back({key_of(d), kPad[d - 2]});
    image.tables.push_back(ftd_alphabet_table(wanted.mode, kAlphabet));
    image.tables.push_back(ftd_keymap_table(wanted.mode, wanted.keymap_flags, keys));

    FtdTable syllables{.type = 0x1002, .mode = wanted.mode, .count = static_cast<uint32_t>(wanted.syllables.size())};
    std::map<std::string, uint16_t> index_of;
    for (const std::string& s : wanted.syllables) {
        // The size on the right is taken before the subscript inserts the name, so the first
        // syllable gets 0. A repeated name would add no entry and leave later numbers behind their
        // positions in the table, so the list must hold distinct names.
        index_of[s] = static_cast<uint16_t>(index_of.size());
        // A record is 20 bytes: eight 16-bit letters padded with zeros, then length, checksum,
        // initial length and a zero byte. Letters past the eighth are dropped, although the length
        // byte still counts them.
        for (size_t i = 0; i < 8; ++i)
            put16(syllables.data, i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        syllables.data += static_cast<char>(s.size());
        syllables.data += static_cast<char>(crc8(s));
        syllables.data += static_cast<char>(initial_of(s));
        syllables.data += '\0';
    }
    FtdTable readings{.type = 0x1006, .mode = wanted.mode};
    FtdTable chars{.type = 0x1004};
    FtdTable classes{.type = 0x1001};
    uint16_t highest = 0x2D;
    std::vector<std::pair<uint16_t, uint16_t>> entries;  // code, reading
    for (const FixtureChar& c : wanted.chars) {
        // Each reading makes an entry of its own, so a character with two readings takes two
        // consecutive word indexes.
        for (size_t i = 0; i < c.readings.size(); ++i) {
            std::string r = c.readings[i];
            uint16_t tone = 0;
            if (!r.empty() && r.back() >= '1' && r.back() <= '5') {
                // Tones 1 to 5 become one bit each, so a reading without a digit has no bit set.
                // For "zhong4" the tone is 1 << 3 = 8, which lands in the reading as 0x2000.
                tone = static_cast<uint16_t>(1u << (r.back() - '1'));
                r.pop_back();
            }
            // Checked before index_of[r] is read, because the subscript would otherwise add the
            // missing name as a new syllable.
            if (index_of.count(r) == 0)
                throw std::invalid_argument("no syllable " + r);
            // Bits 0 to 9 hold the syllable, bits 10 to 14 the tone, and bit 15 marks readings
            // after the first. The syllable list therefore has to stay within 1024.
            entries.push_back({c.code, static_cast<uint16_t>(index_of[r] | tone << 10 | (i > 0 ? 0x8000 : 0))});
        }
        if (c.code > highest)
            highest = c.code;
    }
    // Characters, readings and classes are written in step, so one word index addresses the same
    // entry in all three.
    for (auto [code, reading] : entries) {
        put16(chars.data, code);
        put16(readings.data, reading);
        classes.data += static_cast<char>(code >= 0x80 ? 0x0D : 0);
    }
    chars.count = readings.count = classes.count = static_cast<uint32_t>(entries.size());
    // The index covers codes from 0x2D to the highest one. For 0x4E2D that is a count of 0x4E00
    // with 0x4E01 slots written, the last for the highest code itself. Characters below 0x2D can't
    // be used in a fixture.
    FtdTable index{.type = 0x1005, .count = static_cast<uint32_t>(highest - 0x2D), .aux = 1, .used = 0x2D};
    std::vector<uint16_t> first(highest - 0x2D + 1, 0);
    // Slots hold the word index plus one, so 0 means no such character. Going backwards lets the
    // first reading win: with entries at 5 and 6 the slot gets 7 and then 6.
    for (size_t w = entries.size(); w-- > 0;)
        first[entries[w].first - 0x2D] = static_cast<uint16_t>(w + 1);
    for (uint16_t v : first)
        put16(index.data, v);
    image.tables.push_back(syllables);
    image.tables.push_back(readings);
    image.tables.push_back(chars);
    if (wanted.classes)
        image.tables.push_back(classes);
    image.tables.push_back(index);
    if (wanted.letter_groups) {
        // There is one start more than there are letters, so the group of letter i runs from start
        // i to start i + 1, even for the last letter. An empty group has two equal starts.
        FtdTable starts{.type = 0x1016, .mode = wanted.mode, .count = static_cast<uint32_t>(kAlphabet.size() + 1)};
        FtdTable members{.type = 0x1015, .mode = wanted.mode, .count = static_cast<uint32_t>(entries.size())};
        uint16_t at = 0;
        for (char16_t letter : kAlphabet) {
            put16(starts.data, at);
            for (size_t w = 0; w < entries.size(); ++w) {
                // The mask removes the tone and the further-reading bit. Each syllable must begin
                // with a character of kAlphabet, or the members written would fall short of the
                // count set above.
                const std::string& s = wanted.syllables[entries[w].second & 0x3FF];
                if (static_cast<char16_t>(s[0]) == letter) {
                    put16(members.data, static_cast<uint16_t>(w));
                    ++at;
                }
            }
        }
        put16(starts.data, at);
        image.tables.push_back(starts);
        image.tables.push_back(members);
    }
    return image;
}

namespace {

ToolResult run_dumper(const std::string& bytes, uint32_t language, bool decode)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array. Each run
    // gets its own folder, so parallel tests don't share a file.
    char folder[] = "/tmp/kq-ftc-dump-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return {};
    std::string path = std::string(folder) + "/image.bin";
    write_file(path, bytes);
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tools/dict/ftd_dump.py",
                                     "--chinese", "--language", std::to_string(language), path};
    if (decode)
        argv.push_back("--decode");
    ToolResult r = run_tool(argv);
    std::filesystem::remove_all(folder);
    return r;
}

}  // namespace

int dumper_status(const std::string& bytes, uint32_t language)
{
    return run_dumper(bytes, language, false).status;
}

// Returns what the tool printed without looking at its status, so check dumper_status separately
// when the image may be refused.
std::string dumper_decode(const std::string& bytes, uint32_t language)
{
    return run_dumper(bytes, language, true).out;
}

void append_u16(std::string& out, uint16_t v)
{
    put16(out, v);
}

void append_u32(std::string& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// Writes a head for each distinct first word and an item for each phrase. Phrases must not be
// empty, their length must fit in four bits and the frequency in twelve. The list is taken by
// value because it is sorted here.
void add_phrase_tables(FtdImage& image, std::vector<std::vector<uint16_t>> phrases, uint16_t freq)
{
    // Sorting brings phrases with the same first word together, so they share one head. The stable
    // sort keeps the caller's order among them.
    std::stable_sort(phrases.begin(), phrases.end(),
                     [](const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) { return a[0] < b[0]; });
    FtdTable heads{.type = 0x100c};
    FtdTable items{.type = 0x100d};
    uint32_t units = 0;
    for (size_t i = 0; i < phrases.size(); ++i) {
        if (i == 0 || phrases[i][0] != phrases[i - 1][0]) {
            put16(heads.data, phrases[i][0]);
            append_u32(heads.data, units);
            ++heads.count;
        }
        // An item is this header followed by the words after the first, so it takes as many units
        // as the phrase has words. Phrases of 2, 3, 4 and 5 words, the last three sharing a first
        // word, give heads at 0 and 2 and an end at 14.
        put16(items.data, static_cast<uint16_t>(phrases[i].size() | freq << 4));
        for (size_t k = 1; k < phrases[i].size(); ++k)
            put16(items.data, phrases[i][k]);
        units += static_cast<uint32_t>(phrases[i].size());
        ++items.count;
    }
    // The closing head carries the total number of units, so the last real head has an end like
    // the others. It is included in the count.
    put16(heads.data, 0xFFFF);
    append_u32(heads.data, units);
    ++heads.count;
    image.tables.push_back(heads);
    image.tables.push_back(items);
}

// Finds the first table of this type, where mode ~0u accepts any mode. It throws when there is
// none, so a test can't go on to change the wrong table.
size_t table_index(const FtdImage& image, uint32_t type, uint32_t mode)
{
    for (size_t i = 0; i < image.tables.size(); ++i)
        if (image.tables[i].type == type && (mode == ~0u || image.tables[i].mode == mode))
            return i;
    throw std::invalid_argument("no such table");
}

// Turns digits into keypad key codes and leaves other characters as they are, so "9" stands for
// the key of w, x, y and z.
std::u16string typed(const std::u16string& text)
{
    std::u16string out;
    for (char16_t c : text)
        out.push_back(c >= u'0' && c <= u'9' ? key_of(c - u'0') : c);
    return out;
}

// Reads up to the first zero unit, so the text must be terminated.
std::u16string text_of(const uint16_t* units)
{
    std::u16string s;
    for (; *units != 0; ++units)
        s.push_back(static_cast<char16_t>(*units));
    return s;
}

// Loads the image and keeps the result for code(); a failed load doesn't throw, so tests must
// check it. The query record is zeroed here once, which leaves mode 0 for query() to replace with
// its default.
Engine::Engine(const std::string& image_bytes, uint32_t language)
    : image_(image_bytes), query_(new kbc_query_info), result_(new kbc_result_info), ext_(KBC_MAX_RESULTS)
{
    kb_load_info info = load_record(static_cast<int32_t>(language), &image_);
    code_ = iKB_load(&handle_, &info);
    std::memset(query_.get(), 0, sizeof(*query_));
}

Engine::~Engine()
{
    if (handle_ != nullptr)
        iKB_unload(handle_);
}

// Runs one query and keeps a copy of its page. A mode set beforehand stays in force for later
// calls, since only 0 is replaced by 1. Input past 32 units is dropped.
int Engine::query(const std::u16string& input, uint32_t start, uint32_t count, bool magic)
{
    kbc_query_info& q = *query_;
    std::memset(q.input, 0, sizeof(q.input));
    for (size_t i = 0; i < input.size() && i < 32; ++i)
        q.input[i] = input[i];
    if (q.mode == 0)
        q.mode = 1;
    q.start = start;
    q.count = count;
    std::memset(result_.get(), 0, sizeof(*result_));
    // Both fields must be set before the call, since they tell the engine to write candidates to
    // ext_ and not to the page inside the result. ext_ has room for KBC_MAX_RESULTS.
    if (magic) {
        result_->magic = KBC_EXT_CANDS_MAGIC;
        result_->ext_cands = ext_.data();
    }
    int code = iKBC_query(handle_, &q, result_.get());
    const kbc_cand_info* page = magic ? ext_.data() : result_->cands;
    // A failed query leaves an empty list, so candidates of an earlier query are never mistaken
    // for its results.
    cands_.assign(page, page + (code == KB_OK ? result_->count : 0));
    return code;
}

// Asks for as many candidates as ext_ can hold. The status is dropped, so a failure looks like an
// empty list.
std::vector<kbc_cand_info> Engine::all(const std::u16string& input)
{
    query(input, 0, KBC_MAX_RESULTS, true);
    return cands_;
}

std::vector<std::u16string> Engine::texts() const
{
    std::vector<std::u16string> out;
    for (const kbc_cand_info& c : cands_)
        out.push_back(text_of(c.text));
    return out;
}
